"""TALVORIN.COM in DOSBox from a settings file: the about screen after start,
a key, the desktop with "Initializing modem...", then the main menu; keys
that are not commands; leaving with X (clean screen, exit code 0, ATZ to the
modem only when the settings say the modem accepts it)."""

import sys

import dosbox_test
import harness
from frame_checks import cursor_problems, plain_screen_problems, satisfied
from terminal_screens import (ALL_BUT_X99, about_problems, initialising_problems,
                              main_menu_problems, settings_record)

INIT_LINE = b"ATE1V1Q0S9=8S0=0S7=255S10=35X7\r"


class Desktop(dosbox_test.TestCase):

    def test_start_menu_ignored_keys_and_exit(self):
        # (AcceptsAtz, exit key, bytes the modem gets after the exit key)
        cases = [(True, "X", b"ATZ\r"), (False, "x", b"")]
        for accepts_atz, exit_key, after_exit in cases:
            with self.subTest(accepts_atz=accepts_atz):
                abilities = ALL_BUT_X99 if accepts_atz else ALL_BUT_X99 - {"ATZ"}
                modem = self.modem()
                folder = self.session.folder({
                    "TALVORIN.COM": self.args.com,
                    # Two settle steps keep "Initializing modem..." up for
                    # 0.6 s, long enough for screenshots to see it.
                    "TALVORIN.DAT": settings_record(abilities, settle=2)})
                box = self.session.run(
                    folder, "TALVORIN.COM", hold=True,
                    serial=[harness.nullmodem(modem.port)], limit=60)
                self.addCleanup(box.stop)

                # The border is set to red too, but DOSBox draws no
                # overscan: only the field, panel and shadow can be seen.
                box.wait_for(satisfied(about_problems, readme=False),
                             timeout=30, what="the about screen")
                self.assertEqual(modem.received(), b"",
                                 "nothing goes to the modem before the key")
                box.key("space")
                box.wait_for(satisfied(initialising_problems), timeout=10,
                             what="Initializing modem...")
                menu = box.wait_for(satisfied(main_menu_problems, readme=False),
                                    timeout=10, what="the main menu")
                self.assertEqual(modem.received(), INIT_LINE)

                # Not commands: a letter, a digit, an extended key, T
                # without a README; ESC off line draws the same menu again.
                # They change nothing and send nothing.
                box.key("Q", "7", "F1", "q", "t", "Escape")
                self.assert_screen_stays(box, menu, seconds=1.5)
                before_exit = modem.received()
                self.assertEqual(before_exit, INIT_LINE)

                box.key(exit_key)
                box.wait_for(satisfied(plain_screen_problems), timeout=20,
                             what="a plain screen after X")
                box.wait_for(satisfied(cursor_problems, 1, 1), timeout=5,
                             what="the cursor at the top left")
                self.assertEqual(box.wait_exit_code(), 0)
                box.release()
                box.wait()
                modem.settle()
                got = modem.received()
                self.assertTrue(got.startswith(before_exit))
                self.assertEqual(got[len(before_exit):], after_exit,
                                 "bytes to the modem after %s" % exit_key)
                self.note("run with AcceptsAtz=%d: %.1f s"
                          % (accepts_atz, box.duration()))


if __name__ == "__main__":
    sys.exit(dosbox_test.main())
