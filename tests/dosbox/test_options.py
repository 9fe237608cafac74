"""TALVORIN.COM's command line in DOSBox, read back as exit codes and the
text on the screen (the program writes to video memory, so redirecting its
output captures nothing): the usage text, invalid options, /U with no
resident copy, the resident options (the banner with the store each one
chooses, exit code 0, or the one-line refusal, exit code 120), and the
direct run that arguments without a slash leave alone.

The text starts on the row after DOSBox's welcome box, light grey on
black; the hold program keeps the screen after the exit."""

import os
import sys

import dosbox_test
import harness
import resident
from frame_checks import BLACK, LIGHT_GREY, plain_screen_problems, satisfied
from terminal_screens import about_problems, main_menu_problems, settings_record, \
    ALL_BUT_X99

USAGE = [
    "",
    "Usage: TALVORIN [options]",
    "  /TSR      TSR: Turn on Terminate and Stay Resident mode.",
    "  /X        TSR: Use XMS memory for swap",
    "  /E        TSR: Use EMS memory for swap",
    "  /D        TSR: Use DISK space for swap",
    "  /S path   TSR: Use PATH for swap files",
    "  /U        TSR: Unload this program",
]
NOT_RESIDENT = ["TALVORIN is not currently resident"]

# (arguments, lines shown, exit code; None: any non-zero code)
CASES = [
    ("/?", USAGE, 1),
    ("?", USAGE, 1),
    ("-?", USAGE, 1),
    ("/Q", ["/Q is an invalid option"] + USAGE, 1),
    ("/q", ["/Q is an invalid option"] + USAGE, 1),
    ("/S", ["/S is an invalid option"] + USAGE, 1),
    ("/U", NOT_RESIDENT, 0),
    ("/u /q", NOT_RESIDENT, 0),
]

INSTALL_REFUSED = 120
NO_EMS = "Not enough EMS or EMS not present."
NO_XMS = "Not enough XMS or XMS not present."
BAD_PATH = "Swap file path is invalid or drive has insufficient free space"
BOTH = {"ems": "true", "xms": "true"}
LONG_PATH = "C:\\SWAPAREA\\POPUPS\\ONE"     # 23 characters with the backslash
# (arguments, [dos] settings, the storage line of the banner or a refusal)
RESIDENT_CASES = [
    ("/TSR", BOTH, ("banner", "Using EMS memory for swap.")),
    ("/tsr", BOTH, ("banner", "Using EMS memory for swap.")),
    ("/TEST", BOTH, ("banner", "Using EMS memory for swap.")),
    ("/E", BOTH, ("banner", "Using EMS memory for swap.")),
    ("/X", BOTH, ("banner", "Using XMS memory for swap.")),
    ("/TSR", {"ems": "false", "xms": "true"}, ("banner", "Using XMS memory for swap.")),
    ("/D", BOTH, ("banner", "Swapping to C:\\TALVO1.$$$.")),
    ("/s c:\\swap", BOTH, ("banner", "Swapping to C:\\SWAP\\TALVO1.$$$.")),
    # The storage line runs past column 63 without trailing blanks.
    ("/S " + LONG_PATH.lower(), BOTH,
     ("banner", "Swapping to " + LONG_PATH + "\\TALVO1.$$$.")),
    ("/TSR", {"ems": "false", "xms": "false"}, ("banner", "Swapping to C:\\TALVO1.$$$.")),
    ("/E /X", BOTH, ("line", NO_EMS)),
    ("/D /E", BOTH, ("line", NO_EMS)),
    ("/E", {"ems": "false", "xms": "true"}, ("line", NO_EMS)),
    ("/X", {"ems": "true", "xms": "false"}, ("line", NO_XMS)),
    ("/S Z:\\NOWHERE", BOTH, ("line", BAD_PATH)),
]


def lines_after_banner(screen):
    """The rows below DOSBox's welcome box, right blanks cut, up to the last
    row that shows anything."""
    bottom = next((r for r in range(1, 26) if screen.text(r).startswith("\u255a")),
                  None)
    if bottom is None:
        raise AssertionError("no welcome box on the screen:\n" + screen.dump())
    rows = [screen.text(r).rstrip(" ") for r in range(bottom + 1, 26)]
    while rows and not rows[-1]:
        rows.pop()
    return bottom + 1, rows


def colour_problems(screen, first_row, count):
    out = []
    for row in range(first_row, first_row + count):
        for col in range(1, 81):
            c = screen.cell(col, row)
            if c.bg != BLACK or (c.fg is not None and c.fg != LIGHT_GREY):
                out.append("(%d,%d) %r is not light grey on black" % (col, row, c))
    return out


class Options(dosbox_test.TestCase):

    def test_options_text_and_exit_codes(self):
        for args, lines, code in CASES:
            with self.subTest(args=args):
                folder = self.session.folder({"TALVORIN.COM": self.args.com})
                box = self.session.run(folder, "TALVORIN.COM " + args,
                                       hold=True, limit=90)
                # Each case's DOSBox ends with it, also when it fails, so
                # that the next case's window is the only one.
                try:
                    self.check_case(box, args, lines, code)
                finally:
                    box.stop()

    def check_case(self, box, args, lines, code):
        got = box.wait_exit_code()
        screen = box.wait_for(
            lambda s: any(s.text(r).startswith("\u255a") for r in range(1, 26)),
            timeout=30, what="DOSBox's welcome box above the program's lines")
        first, shown = lines_after_banner(screen)
        self.assertEqual(got, code, "exit code of %s" % args)
        self.assertEqual(shown, lines, screen.dump())
        self.assertEqual(colour_problems(screen, first, len(shown)), [])
        box.release()
        box.wait()

    def test_resident_options_banner_or_refusal(self):
        for args, dos, (kind, text) in RESIDENT_CASES:
            with self.subTest(args=args, dos=dos):
                folder = self.session.folder({"TALVORIN.COM": self.args.com})
                for sub in ("SWAP", os.path.join("SWAPAREA", "POPUPS", "ONE")):
                    os.makedirs(os.path.join(folder, sub))
                box = self.session.run(folder, "TALVORIN.COM " + args, hold=True,
                                       limit=90, dos=dos)
                try:
                    if kind == "banner":
                        self.assertEqual(box.wait_exit_code(), 0, "exit code of %s" % args)
                        box.wait_for(satisfied(resident.banner_problems, text), timeout=30,
                                     what="the banner with %r" % text)
                        box.release()
                        box.wait()
                    else:
                        self.check_case(box, args, [text], INSTALL_REFUSED)
                finally:
                    box.stop()

    def test_direct_run_without_or_with_ignored_arguments(self):
        for args in ("", "HELLO"):
            with self.subTest(args=args):
                modem = self.modem()
                folder = self.session.folder({
                    "TALVORIN.COM": self.args.com,
                    "TALVORIN.DAT": settings_record(ALL_BUT_X99)})
                box = self.session.run(folder, ("TALVORIN.COM " + args).strip(),
                                       hold=True, limit=60,
                                       serial=[harness.nullmodem(modem.port)])
                self.addCleanup(box.stop)
                box.wait_for(satisfied(about_problems, readme=False),
                             timeout=30, what="the about screen")
                box.key("space")
                box.wait_for(satisfied(main_menu_problems, readme=False),
                             timeout=15, what="the main menu")
                box.key("x")
                box.wait_for(satisfied(plain_screen_problems), timeout=20,
                             what="a plain screen after X")
                self.assertEqual(box.wait_exit_code(), 0)
                box.release()
                box.wait()


if __name__ == "__main__":
    sys.exit(dosbox_test.main())
