"""Second starts of TALVORIN.COM while a copy is resident, in DOSBox.

- A direct run while a copy is resident says so in one line and ends
  (exit code 1) without touching the modem; the resident copy keeps
  working after it (Ctrl-M at the prompt, X, /U) and every record after /U
  equals the one from before going resident.
- The exit codes of the resident commands: 0 when a copy is resident after
  /TSR (also "already installed"), 120 for every refused installation, 121
  for a refused unload; each line as it was.
- Little memory (LEAVE.COM leaves a block of a given size): with room for
  /U once the copy is resident, /TSR goes resident, an invalid option gives
  its usage text and /U unloads; with less, /TSR refuses in one line and
  nothing stays; a paragraph short of the terminal's heap, a direct run
  and /TSR say "Not enough memory" (8 and 120), an invalid option and /U
  run as usual.

Run one: test_second_start.py ... SecondStart.test_direct_run_beside_ems"""

import sys

import dosbox_test
import harness
import resident
from frame_checks import satisfied
from resident import STORES
from terminal_screens import settings_record, ALL_BUT_X99
from test_options import BAD_PATH, NO_EMS, USAGE

CODES = (0, 1, 8, 120, 121)
BESIDE = "TALVORIN is already resident: use Ctrl-M, or unload it with /U"
UNLOAD_ROOM = "Not enough memory to unload TALVORIN once resident"
POPUP_ROOM = 80 * 50 * 2 // 16  # paragraphs /TSR keeps for a VGA's 50-row screen copy
# (step, command, line it shows, exit code), in one run with EMS and XMS.
RESIDENT_STEPS = [
    ("TSR1", "TALVORIN /TSR", None, 0),
    ("TSR2", "TALVORIN /TSR", resident.ALREADY, 0),
    ("PATH", "TALVORIN /S Z:\\NOWHERE", BAD_PATH, 120),
    ("EX", "TALVORIN /E /X", NO_EMS, 120),
    ("LATER", "TICKPROB", None, 0),   # a later program on the timer and keyboard
    ("UNLOAD", "TALVORIN /U", "Unable to unload TALVORIN", 121),
]


def lines_in_order(screen, texts):
    """"" when the texts show on the screen in this order, row after row."""
    row = 0
    for text in texts:
        at = next((r for r in range(row + 1, 26) if screen.text(r).rstrip() == text), None)
        if at is None:
            return "no %r below row %d" % (text, row)
        row = at
    return ""


def direct_course(options):
    lines = ["MEMREC 1"]
    lines += resident.keep_code("TALVORIN " + options, "TSR")
    lines += ["WAITKEY"]
    lines += resident.keep_code("TALVORIN", "DIRECT")
    lines += ["Z:\\COMMAND.COM"]
    lines += resident.keep_code("TALVORIN /U", "UNLOAD")
    lines += ["MEMREC 3"]
    return "\r\n".join(lines)


class SecondStart(dosbox_test.TestCase):

    def test_direct_run_beside_ems(self):
        self.direct_run_beside(STORES["ems"])

    def test_direct_run_beside_disk(self):
        self.direct_run_beside(STORES["disk"])

    def direct_run_beside(self, store):
        modem = self.modem(max_seconds=240)
        folder = self.session.folder(resident.files(
            self.args, **{"TALVORIN.DAT": settings_record(ALL_BUT_X99)}))
        box = self.session.run(folder, direct_course(store.options), hold=True, limit=200,
                               serial=[harness.nullmodem(modem.port)],
                               dos=store.dos, autoexec=store.autoexec(folder))
        self.addCleanup(box.stop)
        box.wait_for(satisfied(resident.banner_problems, store.storage), timeout=90,
                     what="the banner")
        box.key("space")
        box.wait_for(lambda s: lines_in_order(s, [BESIDE]), timeout=30,
                     what="the direct run's one line")
        prompt = box.wait_for(lambda s: s.find("C:\\>") is not None, timeout=20,
                              what="the prompt after the direct run")
        self.assertEqual(resident.read_code(folder, "DIRECT"), 1)
        self.assertFalse(modem.received(), "the direct run left the modem alone")

        # The resident copy still pops up, and unloads.
        prompt = box.wait_stable()
        resident.pop_up_main_menu(box)
        resident.leave_popup(box, prompt)
        box.type_text("exit\r")
        box.wait_for(lambda s: s.find(resident.UNLOADED) is not None, timeout=30,
                     what="the unload's line")
        self.assertEqual(box.wait_exit_code(timeout=60), 0, "MEMREC 3 wrote its record")
        box.release()
        box.wait()
        codes = {name: resident.read_code(folder, name) for name in ("TSR", "DIRECT", "UNLOAD")}
        self.assertEqual(codes, {"TSR": 0, "DIRECT": 1, "UNLOAD": 0})
        first, last = (resident.MemRecord.load(folder, n) for n in "13")
        self.assertEqual(resident.record_differences(first, last), [])

    def run_steps(self, folder, steps, before=(), after=(), **kw):
        """The steps in one run; their exit codes and the final screen."""
        lines = list(before)
        for name, command, _, _ in steps:
            lines += resident.keep_exact_code(command, name, CODES)
        lines += list(after)
        box = self.session.run(folder, "\r\n".join(lines), hold=True, limit=120, **kw)
        self.addCleanup(box.stop)
        self.assertIsNotNone(box.wait_exit_code(timeout=90), "the run ended")
        shown = [text for _, _, text, _ in steps if text is not None]
        screen = box.wait_for(lambda s: lines_in_order(s, shown), timeout=30,
                              what="the lines of the steps")
        box.release()
        box.wait()
        codes = {name: resident.read_code(folder, name) for name, _, _, _ in steps}
        self.assertEqual(codes, {name: code for name, _, _, code in steps}, screen.dump())
        return screen

    def test_exit_codes_of_the_resident_commands(self):
        folder = self.session.folder(resident.files(
            self.args, **{"TICKPROB.COM": resident.program(self.args, "tickprobe")}))
        self.run_steps(folder, RESIDENT_STEPS, dos=STORES["ems"].dos)

    def little_memory(self, paragraphs, steps):
        """LEAVE, then the steps; the memory records before the first and
        after the last step are equal."""
        folder = self.session.folder(resident.files(
            self.args, **{"LEAVE.COM": resident.program(self.args, "leave")}))
        screen = self.run_steps(folder, steps, before=["LEAVE %d" % paragraphs, "MEMREC 1"],
                                after=["MEMREC 2"], dos=STORES["ems"].dos)
        first, last = (resident.MemRecord.load(folder, n) for n in "12")
        self.assertEqual(resident.record_differences(first, last), [])
        return screen

    def layout(self):
        sym = harness.elf_symbols(self.args.com)
        kept = (sym["SwapImageStart"] + 15) // 16
        return kept, sym["CommandParagraphs"], sym["MinimumParagraphs"]

    def test_unload_in_the_memory_a_resident_copy_leaves(self):
        """A block with room for /TSR's popup heap and, once the copy is
        resident, for the kept kernel, an environment and a /U (LOADFIX
        -573 gives about as much)."""
        kept, command, _ = self.layout()
        paragraphs = command + max(kept, POPUP_ROOM) + 64
        self.little_memory(paragraphs, [
            ("TSR", "TALVORIN /TSR", None, 0),
            ("BESIDE", "TALVORIN", BESIDE, 1),
            ("BADOPT", "TALVORIN /Q", "/Q is an invalid option", 1),
            ("UNLOAD", "TALVORIN /U", resident.UNLOADED, 0),
        ])

    def test_a_block_short_of_what_a_command_needs(self):
        """A block a paragraph short of what a command that ends at once
        needs: the start-up code runs above the start-up's heap, past the
        terminal's heap, so the terminal and the resident course need no
        more than these commands do. Every command says so, with DOS's code
        for it, and no copy of the program's start-up code lands beyond the
        block (the records after it are as before)."""
        _, command, minimum = self.layout()
        self.assertEqual(command, minimum)
        self.little_memory(command - 1, [
            ("DIRECT", "TALVORIN", "Not enough memory", 8),
            ("TSR", "TALVORIN /TSR", "Not enough memory", 8),
            ("BADOPT", "TALVORIN /Q", "Not enough memory", 8),
            ("UNLOAD", "TALVORIN /U", "Not enough memory", 8),
        ])

    def test_no_copy_stays_that_could_not_be_unloaded(self):
        _, _, minimum = self.layout()
        self.little_memory(minimum, [
            ("TSR", "TALVORIN /TSR", UNLOAD_ROOM, 120),
            ("UNLOAD", "TALVORIN /U", "TALVORIN is not currently resident", 0),
        ])


if __name__ == "__main__":
    sys.exit(dosbox_test.main())
