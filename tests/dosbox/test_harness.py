"""The harness itself, with programs of its own: exit codes recorded through
the batch file, typed text through xdotool arriving as the characters typed,
and the screen decoder reading them back with their colours."""

import sys

import dosbox_test
import harness
from frame_checks import text_problems

YELLOW, BLUE = 14, 1


class Harness(dosbox_test.TestCase):

    def typed_folder(self):
        return self.session.folder({
            "TYPED.COM": harness.helper_com("typed", self.session.build_dir)})

    def test_exit_codes(self):
        for code in (0, 1, 77, 128, 255):
            with self.subTest(code=code):
                box = self.session.run(self.typed_folder(), "TYPED.COM %d" % code,
                                       display=False, limit=20)
                self.assertEqual(box.wait(), code, box.log())

    def test_typed_text_arrives_and_decodes(self):
        text = "Hello, World! 0123456789 <>?_~@#$%^&*()[]{}|\\;:'\",./`+=-"
        box = self.session.run(self.typed_folder(), "TYPED.COM", hold=True,
                               limit=60)
        self.addCleanup(box.stop)
        box.wait_for(lambda s: s.text(25, 1, 5) == "READY", what="READY")
        box.type_text(text)
        screen = box.wait_for(
            lambda s: not text_problems(s, 1, 1, text, YELLOW, BLUE),
            timeout=20, what="the typed text")
        self.assertEqual(screen.find(text), (1, 1))
        box.type_text("\r")
        self.assertEqual(box.wait_exit_code(), len(text))
        box.release()
        box.wait()


if __name__ == "__main__":
    sys.exit(dosbox_test.main(require_com=False))
