"""The kernel's hooks and a popup in DOSBox: POPTEST.COM (built beside
TALVORIN.COM) installs the hooks, defines a popup on Ctrl-M that writes
"POPUP n" at the top right of the screen, and stays resident whole (no
swapping). Ctrl-M then runs the popup inside a program that waits for a key
through the BIOS, and at the prompt of a command shell; the key never
reaches either of them."""

import os
import sys

import dosbox_test

WAIT_PROGRAM_KEY = "KEY 2D78"  # the x typed after Ctrl-M, and not Ctrl-M (320D)


def popup_shown(count):
    def check(screen):
        shown = screen.text(1, 74, 80)
        return "" if shown == "POPUP %d" % count else "top right shows %r" % shown
    return check


def without_popup_corner(screen):
    return [screen.text(row) if row > 1 else screen.text(1, 1, 73) for row in range(1, 26)]


class Popup(dosbox_test.TestCase):

    def test_hot_key_in_a_bios_key_wait_and_at_the_prompt(self):
        poptest = os.path.join(os.path.dirname(self.args.com), "POPTEST.COM")
        folder = self.session.folder({"POPTEST.COM": poptest})
        box = self.session.run(folder, "POPTEST R\r\nPOPTEST W\r\nZ:\\COMMAND.COM", limit=60)
        self.addCleanup(box.stop)
        box.wait_for(lambda s: s.find("resident"), timeout=30, what="the resident copy")

        # POPTEST W sits in int 16h function 00h.
        box.key("ctrl+m")
        box.wait_for(popup_shown(1), timeout=10, what="the popup inside the key wait")
        box.key("x")
        box.wait_for(lambda s: s.find(WAIT_PROGRAM_KEY), timeout=10,
                     what="the wait program's key")
        screen = box.wait_for(lambda s: s.find("KEY 320D") is None and s.find("C:\\>"),
                              timeout=10, what="the shell's prompt")

        # The shell waits for a line at its prompt.
        before = without_popup_corner(box.wait_for(lambda s: s.find("C:\\>"), timeout=5))
        box.key("ctrl+m")
        after = without_popup_corner(box.wait_for(popup_shown(2), timeout=10,
                                                  what="the popup at the prompt"))
        self.assertEqual(after, before, "the hot key reached the shell")
        box.type_text("exit\r")
        self.assertEqual(box.wait_exit_code(timeout=20), 0)
        del screen


if __name__ == "__main__":
    sys.exit(dosbox_test.main())
