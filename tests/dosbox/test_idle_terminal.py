"""TALVORIN.COM in DOSBox, a direct run from a settings file with every
ability but X99: the one initialisation line after the settle wait, the main
menu with its T line, the README pager and ESC back to the menu; a silent
modem: the warning box, R to retry, X to leave with exit code 1.

The menu without a README (no T line, X one row higher, T ignored) is
checked cell for cell by test_desktop.py."""

import sys
import time

import dosbox_test
import harness
from frame_checks import plain_screen_problems, satisfied
from terminal_screens import (ALL_BUT_X99, about_problems, initialising_problems,
                              main_menu_problems, pager_problems, settings_record,
                              warning_problems)

INIT_LINE = b"ATE1V1Q0S9=8S0=0S7=255S10=35X7\r"
SETTLE_STEPS = 9                    # waits (9 + 1) x 20 cs = 2 s
SETTLE_SECONDS = (SETTLE_STEPS + 1) * 0.2

WINDOW_WIDTH = 76
README_LINES = (["", ""]                       # skipped at the top of a page
                + ["Line %02d of the getting-started notes." % n for n in range(1, 6)]
                + [""]                         # shown and counted inside a page
                + ["Line %02d of the getting-started notes." % n for n in range(7, 17)]
                + ["L17 " + "0123456789" * 9 + "TAIL!!"]   # 100 characters
                + ["Line %02d of the getting-started notes." % n for n in range(18, 40)])


def readme_bytes():
    return "".join(line + "\r\n" for line in README_LINES).encode("ascii")


ROW_CHARS = WINDOW_WIDTH - 5   # a row of the pager: five spaces and 71 characters
PAGE_ROWS = 14


def line_rows(line):
    """The rows a line takes: 71 characters each, a longer line broken after
    its last space; a space right after a full row is where it breaks, and a
    word that fills the row alone is cut at the edge."""
    rows = []
    while len(line) > ROW_CHARS:
        if line[ROW_CHARS] == " ":
            rows.append(line[:ROW_CHARS])
            line = line[ROW_CHARS + 1:]
            continue
        space = line[:ROW_CHARS].rfind(" ")
        cut = space + 1 if space >= 1 else ROW_CHARS
        rows.append(line[:cut])
        line = line[cut:]
    return rows + [line] if line or not rows else rows


def readme_pages(lines):
    """The pages of rows the pager shows: 14 rows a page, empty lines at the
    top of a page skipped."""
    pages, page = [], []
    for line in lines:
        for row in line_rows(line):
            if not page and not row:
                continue
            page.append(row)
            if len(page) == PAGE_ROWS:
                pages.append(page)
                page = []
    return pages + [page]


def page_rows(rows):
    """{window row: text} of a page showing rows (from row 4), each after
    five spaces, and the row after them."""
    return {4 + i: ("     " + row).rstrip() for i, row in enumerate(rows)}, 4 + len(rows)


class IdleTerminal(dosbox_test.TestCase):

    def start(self, modem, files, readme):
        folder = self.session.folder(dict(files, **{"TALVORIN.COM": self.args.com}))
        box = self.session.run(folder, "TALVORIN.COM", hold=True,
                               serial=[harness.nullmodem(modem.port)], limit=90)
        self.addCleanup(box.stop)
        box.wait_for(satisfied(about_problems, readme=readme), timeout=30,
                     what="the about screen")
        return box

    def test_settle_wait_init_line_menu_and_readme(self):
        modem = self.modem()
        box = self.start(modem, {
            "TALVORIN.DAT": settings_record(ALL_BUT_X99, settle=SETTLE_STEPS),
            "README.": readme_bytes()}, readme=True)
        box.key("space")
        box.wait_for(satisfied(initialising_problems), timeout=10,
                     what="Initializing modem...")
        shown_at = time.monotonic()
        self.assertEqual(modem.received(), b"",
                         "nothing reaches the modem before the settle wait")
        # The first byte of the line: at 300 baud the whole line takes
        # another second.
        sent_at = harness.wait_received(modem, b"A", timeout=10 * SETTLE_SECONDS)
        waited = sent_at - shown_at
        self.note("settle wait of %d steps: command %.2f s after the screen"
                  % (SETTLE_STEPS, waited))
        # The screenshot lags the screen a little, and the command may wait
        # up to 20 cs for an earlier result: a rough ratio, not a stopwatch.
        ratio = waited / SETTLE_SECONDS
        self.assertGreater(ratio, 0.8, "command came %.2f s after the screen" % waited)
        self.assertLess(ratio, 1.5, "command came %.2f s after the screen" % waited)

        box.wait_for(satisfied(main_menu_problems, readme=True), timeout=10,
                     what="the main menu with T")
        self.assertEqual(modem.received(), INIT_LINE)

        # T pages the README: blank lines at the top skipped, 14 rows a
        # page with five leading spaces, a line of 100 characters on the
        # rows below it, broken after its space and at the window's edge.
        pages = readme_pages(README_LINES)
        self.assertEqual([len(r) for r in line_rows(README_LINES[18])], [4, 71, 25])
        box.key("t")
        rows, end = page_rows(pages[0])
        box.wait_for(satisfied(pager_problems, rows, end + 1), timeout=10,
                     what="the first README page")
        box.key("space")
        rows, end = page_rows(pages[1])
        self.assertIn("     " + README_LINES[18][4:75], rows.values())
        box.wait_for(satisfied(pager_problems, rows, end + 1), timeout=10,
                     what="the second README page, with the long line whole")
        # ESC leaves at once, with a page still to come.
        box.key("Escape")
        box.wait_for(satisfied(main_menu_problems, readme=True), timeout=10,
                     what="the main menu after ESC")

        box.key("x")
        box.wait_for(satisfied(plain_screen_problems), timeout=20,
                     what="a plain screen after X")
        self.assertEqual(box.wait_exit_code(), 0)
        box.release()
        box.wait()
        modem.settle()
        self.assertEqual(modem.received(), INIT_LINE + b"ATZ\r",
                         "the pager sends nothing to the modem")
        self.note("run with settle wait and README: %.1f s" % box.duration())

    def test_silent_modem_warning_retry_and_exit(self):
        modem = self.modem(profile="silent")
        box = self.start(modem, {"TALVORIN.DAT": settings_record(ALL_BUT_X99)},
                         readme=False)
        box.key("space")
        warning = box.wait_for(satisfied(warning_problems), timeout=15,
                               what="the warning box")
        self.assertEqual(modem.received(), INIT_LINE)
        # Only R, S and X answer it, without echo for the others.
        box.key("q", "Return", "Escape", "1")
        self.assert_screen_stays(box, warning, seconds=1.0)
        self.assertEqual(modem.received(), INIT_LINE)

        # R retries: the screen is drawn again without the box, the same
        # line goes out once more, and the box comes back.
        box.key("r")
        box.wait_for(satisfied(initialising_problems), timeout=10,
                     what="Initializing modem... again")
        box.wait_for(satisfied(warning_problems), timeout=15,
                     what="the warning box again")
        self.assertEqual(modem.received(), INIT_LINE * 2)

        box.key("x")
        box.wait_for(satisfied(plain_screen_problems), timeout=20,
                     what="a plain screen after X")
        self.assertEqual(box.wait_exit_code(), 1)
        box.release()
        box.wait()
        modem.settle()
        self.assertEqual(modem.received(), INIT_LINE * 2,
                         "X in the warning box sends no ATZ")
        self.note("run with a silent modem: %.1f s" % box.duration())


if __name__ == "__main__":
    sys.exit(dosbox_test.main())
