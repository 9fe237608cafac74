"""A direct run of TALVORIN.COM in DOSBox leaves the interrupt vector table
exactly as it found it: POPTEST.COM writes the table to a file before and
after the run, for the three ways a direct run ends: X at the main menu, X
in the warning box of a modem that does not answer, and an I/O error's end
(a settings file too short)."""

import os
import sys

import dosbox_test
import harness
from frame_checks import plain_screen_problems, satisfied
from terminal_screens import (ALL_BUT_X99, about_problems, main_menu_problems,
                              settings_record, warning_problems)

COMMAND = "POPTEST V1\r\nTALVORIN.COM\r\nPOPTEST V2"


class Vectors(dosbox_test.TestCase):

    def run_case(self, settings, profile, steps):
        poptest = os.path.join(os.path.dirname(self.args.com), "POPTEST.COM")
        modem = self.modem(profile=profile)
        folder = self.session.folder({"TALVORIN.COM": self.args.com,
                                      "POPTEST.COM": poptest,
                                      "TALVORIN.DAT": settings})
        box = self.session.run(folder, COMMAND, hold=True, limit=60,
                               serial=[harness.nullmodem(modem.port)])
        self.addCleanup(box.stop)
        box.wait_for(satisfied(about_problems, readme=False), timeout=30,
                     what="the about screen")
        box.key("space")
        steps(box)
        self.assertEqual(box.wait_exit_code(timeout=30), 0, "POPTEST V2 wrote the table")
        box.release()
        box.wait()
        with open(os.path.join(folder, "IVT1.BIN"), "rb") as f:
            before = f.read()
        with open(os.path.join(folder, "IVT2.BIN"), "rb") as f:
            after = f.read()
        self.assertEqual(len(before), 1024)
        changed = [v for v in range(256) if before[4 * v:4 * v + 4] != after[4 * v:4 * v + 4]]
        self.assertEqual(changed, [], "vectors left changed: %s"
                         % ", ".join("%02Xh" % v for v in changed))

    def test_after_x_at_the_main_menu(self):
        def steps(box):
            box.wait_for(satisfied(main_menu_problems, readme=False), timeout=15,
                         what="the main menu")
            box.key("x")
            box.wait_for(satisfied(plain_screen_problems), timeout=20, what="a plain screen")
        self.run_case(settings_record(ALL_BUT_X99), "standard", steps)

    def test_after_x_in_the_modem_warning(self):
        def steps(box):
            box.wait_for(satisfied(warning_problems), timeout=20, what="the warning box")
            box.key("x")
        self.run_case(settings_record(ALL_BUT_X99), "silent", steps)

    def test_after_an_io_errors_end(self):
        def steps(box):
            box.wait_for(lambda s: s.find("I/O error 100"), timeout=20,
                         what="the I/O error's report")
        self.run_case(b"\x01\x01\x01\x01\x01", "standard", steps)


if __name__ == "__main__":
    sys.exit(dosbox_test.main())
