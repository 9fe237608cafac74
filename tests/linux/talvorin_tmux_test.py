#!/usr/bin/env python3
"""The Linux program end to end: `talvorin` in a tmux pane, keys by send-keys,
the screen read back with capture-pane, cell by cell with its colours.

Usage: talvorin_tmux_test.py PATH_TO_TALVORIN [options|tmux]
Exit code 77 (skipped) when tmux is missing for the tmux part.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

TALVORIN = None
WAIT_SECONDS = 15
# For sanitizer builds: what ncurses itself keeps is no leak of ours.
LSAN_OPTIONS = "print_suppressions=0:suppressions=" + os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan.supp")

# SGR colour numbers (red 1, blue 4, ...) as the PC's colour numbers (blue 1, red 4, ...).
SGR_TO_PC = [0, 4, 2, 6, 1, 5, 3, 7]


def settings_file(folder, port=b"1"):
    """A 16-byte TALVORIN.DAT: eleven ability flags, tone dialling, the port,
    interrupt line 4 and a settle delay of 0."""
    record = bytes([1] * 11) + b"T" + port + bytes([4]) + (0).to_bytes(2, "little")
    assert len(record) == 16
    with open(os.path.join(folder, "TALVORIN.DAT"), "wb") as f:
        f.write(record)


class Cell:
    __slots__ = ("char", "fg", "bg", "blink")

    def __init__(self, char, fg, bg, blink):
        self.char, self.fg, self.bg, self.blink = char, fg, bg, blink

    def __repr__(self):
        return "%r fg=%s bg=%s" % (self.char, self.fg, self.bg)


def parse_screen(text):
    """capture-pane -e output as rows of cells. Colours are the PC's numbers;
    bright (90-97) or bold text counts 8 more; None is the terminal default."""
    rows = []
    fg = bg = None
    bold = blink = False
    for line in text.split("\n"):
        row = []
        i = 0
        while i < len(line):
            m = re.match(r"\x1b\[([0-9;]*)m", line[i:])
            if m:
                params = [int(p) if p else 0 for p in m.group(1).split(";")]
                j = 0
                while j < len(params):
                    p = params[j]
                    if p == 0:
                        fg = bg = None
                        bold = blink = False
                    elif p == 1:
                        bold = True
                    elif p == 22:
                        bold = False
                    elif p == 5:
                        blink = True
                    elif p == 25:
                        blink = False
                    elif 30 <= p <= 37:
                        fg = SGR_TO_PC[p - 30]
                    elif 90 <= p <= 97:
                        fg = SGR_TO_PC[p - 90] + 8
                    elif p == 39:
                        fg = None
                    elif 40 <= p <= 47:
                        bg = SGR_TO_PC[p - 40]
                    elif 100 <= p <= 107:
                        bg = SGR_TO_PC[p - 100] + 8
                    elif p == 49:
                        bg = None
                    elif p in (38, 48) and j + 2 < len(params) and params[j + 1] == 5:
                        n = params[j + 2]
                        value = (SGR_TO_PC[n % 8] + (8 if n >= 8 else 0)) if n < 16 else n
                        if p == 38:
                            fg = value
                        else:
                            bg = value
                        j += 2
                    j += 1
                i += len(m.group(0))
                continue
            if line[i] == "\x1b":  # another sequence: skip it
                m = re.match(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b.", line[i:])
                i += len(m.group(0)) if m else 1
                continue
            shown_fg = fg + 8 if (bold and fg is not None and fg < 8) else fg
            row.append(Cell(line[i], shown_fg, bg, blink))
            i += 1
        rows.append(row)
    return rows


class Pane:
    """A private tmux server with one pane of the given size running a shell
    command; the command's exit code and the terminal settings before and after
    it land in files."""

    def __init__(self, command, width=80, height=26, term="tmux-256color"):
        self.dir = tempfile.mkdtemp(prefix="talvorin-pane-")
        self.socket = "talvorin-test-%d-%d" % (os.getpid(), id(self))
        self.rc_file = os.path.join(self.dir, "rc")
        self.env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        script = (
            "trap : INT; clear; stty -g > {d}/before; LSAN_OPTIONS={lsan} TERM={term} {cmd}; rc=$?; stty -g > {d}/after; "
            "echo $rc > {d}/rc.tmp; mv {d}/rc.tmp {d}/rc; echo __END__; sleep 120"
        ).format(d=self.dir, term=term, cmd=command, lsan=LSAN_OPTIONS)
        self.tmux("new-session", "-d", "-x", str(width), "-y", str(height), "sh", "-c", script)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null"] + list(args), env=self.env,
                              check=True, capture_output=True, text=True, timeout=10).stdout

    def text(self):
        return self.tmux("capture-pane", "-p", "-N")

    def cells(self):
        return parse_screen(self.tmux("capture-pane", "-p", "-e", "-N"))

    def keys(self, *keys):
        self.tmux("send-keys", *keys)

    def wait_for(self, predicate, what):
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline:
            if predicate():
                return
            time.sleep(0.05)
        raise AssertionError("timed out waiting for %s; the pane shows:\n%s" % (what, self.text()))

    def exit_code(self):
        self.wait_for(lambda: os.path.exists(self.rc_file), "the program to end")
        with open(self.rc_file) as f:
            return int(f.read())

    def terminal_restored(self):
        with open(os.path.join(self.dir, "before")) as a, open(os.path.join(self.dir, "after")) as b:
            return a.read() == b.read()

    def output_lines(self):
        """What the program left in the terminal after it ended."""
        lines = self.text().split("__END__")[0].rstrip("\n").split("\n")
        return [line.rstrip() for line in lines if line.strip()]

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], env=self.env, capture_output=True, timeout=10)
        shutil.rmtree(self.dir, ignore_errors=True)


def desktop_drawn(rows):
    return len(rows) >= 25 and "Person-to-Person Calls Only" in "".join(c.char for c in rows[24]) \
        and all(c.char == "\u2593" for c in rows[0][:80])


class TmuxTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="talvorin-dir-")
        self.panes = []

    def tearDown(self):
        for pane in self.panes:
            pane.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def run_talvorin(self, args="", **pane_options):
        pane = Pane("%s --dir %s %s" % (TALVORIN, self.folder, args), **pane_options)
        self.panes.append(pane)
        return pane

    def check_desktop(self, rows):
        dark, light = "\u2593", "\u2591"
        row_text = ["".join(c.char for c in row) for row in rows]
        for r in range(1, 25):  # the background pattern, blue on black, around the box
            self.assertEqual(rows[r - 1][0].char, dark, "row %d column 1" % r)
            self.assertEqual((rows[r - 1][0].fg, rows[r - 1][0].bg), (1, 0), "row %d column 1" % r)
        self.assertEqual(row_text[0][:80], dark * 80)
        self.assertEqual(row_text[23][:80], dark * 80)
        # The box: blank from column 2 to 78, rows 3 to 22.
        for r in range(3, 23):
            self.assertEqual(row_text[r - 1][1:78], " " * 77, "box row %d" % r)
            self.assertEqual(row_text[r - 1][79], dark, "row %d column 80" % r)
        # The shadow: row 23 from column 4 to 79, column 79 from row 4 to 23.
        self.assertEqual(row_text[22][:80], dark * 3 + light * 76 + dark)
        for r in range(4, 24):
            cell = rows[r - 1][78]
            self.assertEqual((cell.char, cell.fg, cell.bg), (light, 1, 0), "shadow row %d" % r)
        self.assertEqual(row_text[2][78], dark)  # no shadow beside the box's top row
        # The status bar: black on light grey, with its two labels.
        bar = rows[24]
        self.assertIn("\u2551 Person-to-Person Calls Only", row_text[24])
        self.assertIn("\u2551 TAL-VORIN", row_text[24])
        self.assertEqual(row_text[24].index("\u2551 Person"), 25)
        self.assertEqual(row_text[24].index("\u2551 TAL-VORIN"), 55)
        label = row_text[24].index("Person")
        self.assertEqual((bar[label].fg, bar[label].bg), (0, 7))
        self.assertEqual(bar[0].bg, 7)

    def test_desktop_then_x_exits(self):
        settings_file(self.folder)
        # A terminal with 16 colours, and one with 8 where bright text is bold.
        for term in ("tmux-256color", "screen"):
            with self.subTest(term=term):
                pane = self.run_talvorin(term=term)
                pane.wait_for(lambda: desktop_drawn(pane.cells()), "the desktop")
                self.check_desktop(pane.cells())
                pane.keys("X")
                self.assertEqual(pane.exit_code(), 0)
                self.assertTrue(pane.terminal_restored())
                self.assertEqual(pane.output_lines(), [])
                self.assertNotIn("\u2593", pane.text())

    def test_without_settings_file_one_line_and_exit_code_1(self):
        pane = self.run_talvorin()
        self.assertEqual(pane.exit_code(), 1)
        self.assertTrue(pane.terminal_restored())
        lines = pane.output_lines()
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("TALVORIN.DAT", lines[0])

    def test_unreadable_settings_file_is_an_io_error_report(self):
        with open(os.path.join(self.folder, "TALVORIN.DAT"), "wb") as f:
            f.write(b"\x01" * 10)  # short of the 16-byte record
        pane = self.run_talvorin()
        self.assertNotEqual(pane.exit_code(), 0)
        self.assertTrue(pane.terminal_restored())
        lines = pane.output_lines()
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("TALVORIN.DAT", lines[0])
        self.assertNotIn("\u2593", pane.text())

    def test_small_terminal_shows_what_fits_and_a_note_until_resized(self):
        settings_file(self.folder)
        pane = self.run_talvorin(width=60, height=20)
        pane.wait_for(lambda: "80x25" in pane.text(), "the size note")
        text = pane.text().split("\n")
        self.assertEqual(text[0][:60], "\u2593" * 60)
        self.assertIn("60x20", text[19])
        self.assertEqual(text[18][:60], "\u2593" + " " * 59)  # screen row 19, inside the box
        # Grown to full size, the whole desktop shows and the note goes.
        pane.tmux("resize-window", "-x", "80", "-y", "26")
        pane.wait_for(lambda: desktop_drawn(pane.cells()), "the whole desktop")
        self.check_desktop(pane.cells())
        self.assertNotIn("80x25", pane.text())
        pane.keys("X")
        self.assertEqual(pane.exit_code(), 0)

    def test_ctrl_c_leaves_at_once_with_the_terminal_restored(self):
        settings_file(self.folder)
        pane = self.run_talvorin()
        pane.wait_for(lambda: desktop_drawn(pane.cells()), "the desktop")
        pane.keys("C-c")
        self.assertEqual(pane.exit_code(), 130)
        self.assertTrue(pane.terminal_restored())
        self.assertEqual(pane.output_lines(), ["talvorin: interrupted"])

    def test_unknown_terminal_type_is_one_line(self):
        settings_file(self.folder)
        pane = self.run_talvorin(term="no-such-terminal")
        self.assertEqual(pane.exit_code(), 2)
        lines = pane.output_lines()
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("TERM=no-such-terminal", lines[0])


class OptionsTest(unittest.TestCase):
    """The command line, answered before the terminal is touched."""

    def run_options(self, *args):
        return subprocess.run([TALVORIN] + list(args), capture_output=True, text=True, timeout=10,
                              stdin=subprocess.DEVNULL, env=dict(os.environ, LSAN_OPTIONS=LSAN_OPTIONS))

    def test_refusals_are_one_line_with_a_nonzero_code(self):
        cases = [
            (["--line", "tcp:127.0.0.1:2300"], 2, "not available yet"),
            (["--line", "/dev/ttyUSB0"], 2, "not available yet"),
            (["--line=tcp:127.0.0.1:2300"], 2, "not available yet"),
            (["--line", "carrier-pigeon"], 2, "--line carrier-pigeon"),
            (["/TSR"], 2, "/TSR"),
            (["/u"], 2, "/u"),
            (["/S", "C:\\TEMP"], 2, "/S"),
            (["--bogus"], 2, "--bogus"),
            (["--dir"], 2, "--dir"),
            (["--dir", "/nonexistent/talvorin"], 2, "/nonexistent/talvorin"),
            (["--profile", "no-such-modem"], 2, "no-such-modem"),
        ]
        for args, code, words in cases:
            with self.subTest(args=args):
                result = self.run_options(*args)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertEqual(result.stdout, "")
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, lines)
                self.assertIn(words, lines[0])

    def test_help(self):
        result = self.run_options("--help")
        self.assertEqual(result.returncode, 0)
        for words in ("--dir", "--line", "--profile"):
            self.assertIn(words, result.stdout)

    def test_needs_a_terminal(self):
        with tempfile.TemporaryDirectory() as folder:
            settings_file(folder)
            result = self.run_options("--dir", folder)
            self.assertEqual(result.returncode, 2)
            self.assertIn("terminal", result.stderr)


def main():
    global TALVORIN
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    TALVORIN = os.path.abspath(sys.argv[1])
    part = sys.argv[2] if len(sys.argv) > 2 else "all"
    loader = unittest.TestLoader()
    suite = unittest.TestSuite()
    if part in ("options", "all"):
        suite.addTests(loader.loadTestsFromTestCase(OptionsTest))
    if part in ("tmux", "all"):
        if shutil.which("tmux") is None:
            print("tmux is missing: skipped")
            return 77
        suite.addTests(loader.loadTestsFromTestCase(TmuxTest))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
