"""Many popups in a row over FGCHECK.COM, for each swap store: Ctrl-M, the
main menu, X, the screen exactly as before, each time; every tenth popup a
key makes FGCHECK check its screen and memory. MEMREC.COM's records taken
while resident before and after the popups are equal (largest free block,
EMS handles and pages, XMS, files, memory chain, vectors) and no handle is
open in the resident copy; after /U the record equals the one from before
going resident. RESDUMP.COM, run while resident after the popups, shows how
deep the kernel's stack went (the timer and keyboard interrupts that come
during the exchanges nest on it): the deepest use keeps a margin below its
size.

TALVORIN_POPUPS sets the number of popups (100 by default; the benchmark
runs 1,000). A settings file with no ability keeps the modem's
initialisation line at "AT" and each popup short.

Run one store: test_resident_popups.py ... Popups.test_disk"""

import os
import sys
import time

import dosbox_test
import harness
import resident
from resident import STORES
from terminal_screens import settings_record, shows

POPUPS = int(os.environ.get("TALVORIN_POPUPS", "100"))
CHECK_EVERY = 10
# The deepest use of the kernel's stack may take at most this share of it:
# a real PC's BIOS handlers, which the hooks call on it, use more than
# DOSBox's.
KERNEL_STACK_MOST = 0.75


def course(options):
    lines = ["MEMREC 1"]
    lines += resident.keep_code("TALVORIN " + options, "TSR")
    # A failed start waits, so that its line can be read.
    lines += ["if errorlevel 1 WAITKEY", "MEMREC 2"]
    lines += resident.keep_code("FGCHECK", "FG")
    lines += ["MEMREC 4"]
    lines += resident.keep_code("RESDUMP", "RD")
    lines += resident.keep_code("TALVORIN /U", "UNLOAD")
    lines += ["MEMREC 3"]
    return "\r\n".join(lines)


class Popups(dosbox_test.TestCase):

    def test_ems(self):
        self.popups(STORES["ems"])

    def test_xms(self):
        self.popups(STORES["xms"])

    def test_disk(self):
        self.popups(STORES["disk"])

    def popups(self, store, count=POPUPS):
        modem = self.modem(max_seconds=120 + 10 * count)
        sym = harness.elf_symbols(self.args.com)
        folder = self.session.folder(resident.files(
            self.args, **{"TALVORIN.DAT": settings_record(set()),
                          "RESDUMP.COM": harness.helper_com("resdump", self.args.build_dir)}))
        box = self.session.run(folder, course(store.options), hold=True,
                               limit=120 + 10 * count,
                               serial=[harness.nullmodem(modem.port)],
                               dos=store.dos, autoexec=store.autoexec(folder))
        self.addCleanup(box.stop)
        screen = box.wait_for(lambda s: s.contains(resident.FG_READY)
                              or resident.read_code(folder, "TSR") not in (None, 0),
                              timeout=90, what="FGCHECK's first screen")
        if not screen.contains(resident.FG_READY):
            screen = box.wait_stable()
            self.fail("TALVORIN %s ended with a non-zero exit code:\n%s"
                      % (store.options, screen.dump()))
        box.key("a")
        box.wait_for(resident.fg_status(1), timeout=20, what="FGCHECK's first check")
        turn = 1
        started = time.monotonic()
        before = box.wait_stable()
        for n in range(1, count + 1):
            try:
                resident.pop_up_main_menu(box)
                resident.leave_popup(box, before)
            except harness.HarnessError as e:
                raise AssertionError("popup %d of %d: %s" % (n, count, e)) from e
            if n % CHECK_EVERY == 0 or n == count:
                turn += 1
                box.key("k")
                before = box.wait_for(resident.fg_status(turn), timeout=20,
                                      what="FGCHECK's checks after popup %d" % n)
                self.assertTrue(resident.fg_intact(before),
                                "after popup %d: %s" % (n, before.text(25)))
        elapsed = time.monotonic() - started
        self.note("%s: %d popups in %.0f s, %.2f s each"
                  % (store.name, count, elapsed, elapsed / count))
        box.key("q")
        box.wait_for(shows(resident.UNLOADED), timeout=60, what="the unload's line")
        self.assertEqual(box.wait_exit_code(timeout=60), 0, "MEMREC 3 wrote its record")
        box.release()
        box.wait()

        codes = {name: resident.read_code(folder, name)
                 for name in ("TSR", "FG", "RD", "UNLOAD")}
        self.assertEqual(codes, {"TSR": 0, "FG": 0, "RD": 0, "UNLOAD": 0})
        with open(os.path.join(folder, "RES.BIN"), "rb") as f:
            kernel_stack = f.read()[sym["KernelStackBottom"]:sym["KernelStackTop"]]
        used = harness.stack_bytes_used(kernel_stack)
        self.note("%s: kernel stack %d of %d bytes used after %d popups"
                  % (store.name, used, len(kernel_stack), count))
        self.assertGreater(used, 0, "the mark was written and the interrupts used the stack")
        self.assertLessEqual(used, KERNEL_STACK_MOST * len(kernel_stack))
        first, resident_before, last, resident_after = (
            resident.MemRecord.load(folder, n) for n in "1234")
        self.assertEqual(resident.record_differences(resident_before, resident_after), [],
                         "while resident, before and after %d popups" % count)
        self.assertEqual(resident.open_handles(resident_after), [],
                         "handles open in the resident copy")
        self.assertEqual(resident.record_differences(first, last), [],
                         "before going resident and after /U")
        if store.floppy:
            self.assertEqual([e for e in store.floppy_files(folder)
                              if e[0].startswith("TALVO")], [])
        with open(os.path.join(folder, "FGCHECK.LOG")) as f:
            log = f.read().splitlines()
        self.assertEqual(len(log), turn)
        self.assertTrue(all(line.endswith("SCREEN OK MEMORY OK") for line in log), log)


if __name__ == "__main__":
    sys.exit(dosbox_test.main())
