"""TALVORIN.COM in DOSBox: the desktop after start, keys that are not
commands, leaving with X (clean screen, exit code 0, ATZ to the modem only
when the settings say the modem accepts it), and a start without a settings
file."""

import sys
import time
import unittest

import dosbox_test
import harness
from frame_checks import (NO_HINT, cursor_problems, frame_problems,
                          plain_screen_problems, satisfied)

ACCEPTS_ATZ = 10


def settings(accepts_atz, dial="T", port="1", irq=4, settle=0):
    """A 16-byte TALVORIN.DAT: eleven ability flags, dial type, port digit,
    IRQ, settle delay (little-endian)."""
    flags = [1] * 9 + [0, 0]          # E1 V1 Q0 S9 S7 S0 S10 X4 X7; no X99
    flags[ACCEPTS_ATZ] = accepts_atz
    data = bytes(flags) + dial.encode() + port.encode() + bytes([irq]) \
        + settle.to_bytes(2, "little")
    assert len(data) == 16
    return data


class Desktop(dosbox_test.TestCase):

    def test_desktop_ignored_keys_and_exit(self):
        # (AcceptsAtz, exit key, bytes the modem gets after the exit key)
        cases = [(1, "X", b"ATZ\r"), (0, "x", b"")]
        for accepts_atz, exit_key, after_exit in cases:
            with self.subTest(accepts_atz=accepts_atz):
                modem = self.modem()
                folder = self.session.folder({
                    "TALVORIN.COM": self.args.com,
                    "TALVORIN.DAT": settings(accepts_atz)})
                box = self.session.run(
                    folder, "TALVORIN.COM", hold=True,
                    serial=[harness.nullmodem(modem.port)], limit=60)
                self.addCleanup(box.stop)
                desktop = box.wait_for(satisfied(frame_problems, NO_HINT),
                                       timeout=30, what="the desktop")
                self.assertEqual(frame_problems(desktop), [])

                # Not commands: a letter, a digit, an extended key. They
                # change nothing and send nothing.
                at_desktop = modem.received()
                box.key("Q", "7", "F1", "q")
                self.assert_screen_stays(box, desktop, seconds=1.5)
                before_exit = modem.received()
                self.assertEqual(before_exit, at_desktop)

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

    def test_without_settings_file_exit_code_1(self):
        folder = self.session.folder({"TALVORIN.COM": self.args.com})
        box = self.session.run(folder, "TALVORIN.COM", display=False,
                               serial=["dummy"], limit=30)
        self.assertEqual(box.wait(), 1, box.log())
        self.note("headless run without TALVORIN.DAT: %.1f s" % box.duration())

    # -- helpers

    def assert_screen_stays(self, box, expected, seconds):
        """Watch the screen for a while: every shot must show what expected
        shows (the blinking cursor aside)."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            now = box.screen()
            changed = now.differences(expected)
            if changed:
                self.fail("screen changed at %s:\n%s" % (changed[:10], now.dump()))


if __name__ == "__main__":
    sys.exit(dosbox_test.main())
