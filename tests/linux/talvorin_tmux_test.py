#!/usr/bin/env python3
"""The Linux program end to end: `talvorin` in a tmux pane, keys by send-keys,
the screen read back with capture-pane, cell by cell with its colours.

Usage: talvorin_tmux_test.py PATH_TO_TALVORIN [options|tmux|line]
Exit code 77 (skipped) when tmux is missing for the tmux part.
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from fake_modem import FakeModem

TALVORIN = None
WAIT_SECONDS = 15
# For sanitizer builds: what ncurses itself keeps is no leak of ours.
LSAN_OPTIONS = "print_suppressions=0:suppressions=" + os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan.supp")

# SGR colour numbers (red 1, blue 4, ...) as the PC's colour numbers (blue 1, red 4, ...).
SGR_TO_PC = [0, 4, 2, 6, 1, 5, 3, 7]


# Ability flags in record order: E1 V1 Q0 S9 S7 S0 S10 X4 X7 X99 ATZ.
ALL_BUT_X99 = [1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1]
# What the terminal sends first with those abilities.
INIT_LINE = b"ATE1V1Q0S9=8S0=0S7=255S10=35X7\r"


def settings_file(folder, port=b"1", abilities=ALL_BUT_X99):
    """A 16-byte TALVORIN.DAT: the ability flags, tone dialling, the port,
    interrupt line 4 and a settle delay of 0."""
    record = bytes(abilities) + b"T" + port + bytes([4]) + (0).to_bytes(2, "little")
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

    def wait_for(self, predicate, what, seconds=WAIT_SECONDS):
        deadline = time.monotonic() + seconds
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


def row_texts(rows):
    return ["".join(c.char for c in row) for row in rows]


def about_shown(rows):
    """The about panel, all of it: the red field, the grey panel, the prompt."""
    text = row_texts(rows)
    return len(rows) >= 25 and "Press any key to continue" in text[22] and len(rows[0]) >= 80 \
        and rows[0][0].bg == 4 and rows[1][1].bg == 7


MENU_TOP = "\u2554" + "\u2550" * 31 + "\u2557"


def menu_shown(rows):
    text = row_texts(rows)
    return len(rows) >= 25 and text[7][24:57] == MENU_TOP and "Person-to-Person Calls Only" in text[24]


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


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

    def past_about_screen(self, pane):
        pane.wait_for(lambda: about_shown(pane.cells()), "the about screen")
        pane.keys("Space")

    def check_desktop(self, rows):
        dark, light = "\u2593", "\u2591"
        text = row_texts(rows)
        for r in range(1, 25):  # the background pattern, blue on black, around the box
            self.assertEqual(rows[r - 1][0].char, dark, "row %d column 1" % r)
            self.assertEqual((rows[r - 1][0].fg, rows[r - 1][0].bg), (1, 0), "row %d column 1" % r)
        self.assertEqual(text[0][:80], dark * 80)
        self.assertEqual(text[23][:80], dark * 80)
        for r in range(3, 23):
            self.assertEqual(text[r - 1][1], " ", "box row %d" % r)
            self.assertEqual(text[r - 1][79], dark, "row %d column 80" % r)
        # The shadow: row 23 from column 4 to 79, column 79 from row 4 to 23.
        self.assertEqual(text[22][:80], dark * 3 + light * 76 + dark)
        for r in range(4, 24):
            cell = rows[r - 1][78]
            self.assertEqual((cell.char, cell.fg, cell.bg), (light, 1, 0), "shadow row %d" % r)
        self.assertEqual(text[2][78], dark)  # no shadow beside the box's top row
        # The status bar: black on light grey, with its two labels.
        bar = rows[24]
        self.assertEqual(text[24].index("\u2551 Person-to-Person Calls Only"), 25)
        self.assertEqual(text[24].index("\u2551 TAL-VORIN"), 55)
        label = text[24].index("Person")
        self.assertEqual((bar[label].fg, bar[label].bg), (0, 7))
        self.assertEqual(bar[0].bg, 7)

    def check_menu(self, rows):
        text = row_texts(rows)
        self.assertEqual(text[7][24:57], MENU_TOP)
        self.assertEqual((rows[7][24].fg, rows[7][24].bg), (15, 7))
        self.assertEqual(text[8][25:56], " " * 11 + "MAIN MENU" + " " * 11)
        self.assertEqual((rows[8][30].fg, rows[8][30].bg), (15, 4))
        # No README in the folder: no T line, X right after S.
        for row, entry in ((12, "  A    Answer the phone. "), (13, "  D    Dial the phone.       "),
                           (14, "  S    Set up this program."), (15, "  X    Exit this program.")):
            self.assertEqual(text[row - 1][26:26 + len(entry)], entry, "menu row %d" % row)
            self.assertEqual((rows[row - 1][28].fg, rows[row - 1][28].bg), (1, 7), "menu row %d" % row)
        self.assertEqual(text[17][24:57], "\u255a" + "\u2550" * 31 + "\u255d")

    def test_about_screen_a_key_then_the_menu_and_x_exits(self):
        settings_file(self.folder)
        # A terminal with 16 colours, and one with 8 where bright text is bold.
        for term in ("tmux-256color", "screen"):
            with self.subTest(term=term):
                pane = self.run_talvorin(term=term)
                pane.wait_for(lambda: about_shown(pane.cells()), "the about screen")
                rows = pane.cells()
                self.assertIn("TALVORIN Version 1.2", row_texts(rows)[2])
                prompt = row_texts(rows)[22].index("Press any key")
                self.assertEqual((rows[22][prompt].fg, rows[22][prompt].bg), (15, 1))
                self.assertFalse(menu_shown(rows))
                pane.keys("Space")
                pane.wait_for(lambda: menu_shown(pane.cells()), "the main menu")
                self.check_desktop(pane.cells())
                self.check_menu(pane.cells())
                if term == "tmux-256color":
                    self.check_idle_cpu(pane)
                pane.keys("X")
                self.assertEqual(pane.exit_code(), 0)
                self.assertTrue(pane.terminal_restored())
                self.assertEqual(pane.output_lines(), [])
                self.assertNotIn("\u2593", pane.text())

    def check_idle_cpu(self, pane):
        """At the main menu the program waits for keys: under 2% of a core."""
        shell = int(pane.tmux("display-message", "-p", "#{pane_pid}").strip())
        program = None
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open("/proc/%s/stat" % entry) as f:
                        stat = f.read()
                except OSError:
                    continue
                name, rest = stat.split("(", 1)[1].rsplit(")", 1)
                if name == "talvorin" and int(rest.split()[1]) == shell:
                    program = int(entry)
        self.assertIsNotNone(program, "the talvorin process")
        time.sleep(0.5)
        cpu0, wall0 = cpu_seconds(program), time.monotonic()
        time.sleep(5)
        share = (cpu_seconds(program) - cpu0) / (time.monotonic() - wall0)
        print("idle CPU at the main menu: %.2f%% of a core" % (100 * share), file=sys.stderr)
        self.assertLess(share, 0.02)

    def test_first_run_sets_up_and_saves_then_the_next_run_initialises(self):
        pane = self.run_talvorin()
        self.past_about_screen(pane)
        # The simulated PC has COM1 and COM2: the port question, without ESC.
        pane.wait_for(lambda: "Type 1, 2  > " in pane.text(), "the port question")
        text = pane.text()
        self.assertIn("*** SET UP MENU ***", text)
        self.assertIn("Com1 (Standard)", text)
        self.assertIn("Com2 (Standard)", text)
        self.assertNotIn("ESC", text)
        pane.keys("1")
        pane.wait_for(lambda: "then press any key." in pane.text(), "the press-any-key line")
        pane.keys("Space")
        pane.wait_for(lambda: "Press P for Pulse -or- T for Touchtone" in pane.text(), "the dialling question",
                      seconds=90)
        text = pane.text()
        self.assertIn("Processing " + "\u2593" * 11 + ". DONE!", text)
        self.assertIn("* The TALVORIN software is probably fully compatable with this modem.", text)
        self.assertFalse(os.path.exists(os.path.join(self.folder, "TALVORIN.DAT")))
        pane.keys("T")
        pane.wait_for(lambda: menu_shown(pane.cells()), "the main menu")
        self.check_menu(pane.cells())
        with open(os.path.join(self.folder, "TALVORIN.DAT"), "rb") as f:
            record = f.read()
        self.assertEqual(len(record), 16)
        # The built-in modem takes every command but X99; tone dialling; COM1.
        self.assertEqual(record[:13], bytes(ALL_BUT_X99) + b"T1")
        self.assertLess(int.from_bytes(record[14:16], "little"), 5)
        pane.keys("X")
        self.assertEqual(pane.exit_code(), 0)
        self.assertTrue(pane.terminal_restored())

        # The next run asks nothing: it initialises the modem and shows the menu.
        pane = self.run_talvorin()
        self.past_about_screen(pane)
        frames = []
        pane.wait_for(lambda: frames.append(pane.text()) or "Initializing modem..." in frames[-1],
                      "Initializing modem...")
        pane.wait_for(lambda: frames.append(pane.text()) or menu_shown(pane.cells()), "the main menu")
        self.assertFalse([f for f in frames if "SET UP MENU" in f])
        pane.keys("X")
        self.assertEqual(pane.exit_code(), 0)
        with open(os.path.join(self.folder, "TALVORIN.DAT"), "rb") as f:
            self.assertEqual(f.read(), record)

    def test_unreadable_settings_file_is_an_io_error_report(self):
        with open(os.path.join(self.folder, "TALVORIN.DAT"), "wb") as f:
            f.write(b"\x01" * 10)  # short of the 16-byte record
        pane = self.run_talvorin()
        self.past_about_screen(pane)
        self.assertNotEqual(pane.exit_code(), 0)
        self.assertTrue(pane.terminal_restored())
        lines = pane.output_lines()
        self.assertEqual(len(lines), 2, lines)
        self.assertEqual(lines[0], "I/O error 100 on TALVORIN.DAT")
        self.assertIn("delete TALVORIN.DAT", lines[1])  # what to do about it
        self.assertNotIn("\u2593", pane.text())

    def test_small_terminal_shows_what_fits_and_a_note_until_resized(self):
        settings_file(self.folder)
        pane = self.run_talvorin(width=60, height=20)
        pane.wait_for(lambda: "80x25" in pane.text(), "the size note")
        text = pane.text().split("\n")
        self.assertIn("60x20", text[19])
        self.assertIn("TALVORIN Version 1.2", text[2])  # the top of the about screen
        self.assertEqual(len(pane.cells()[0]), 60)
        # Grown to full size, the whole screen shows and the note goes.
        pane.tmux("resize-window", "-x", "80", "-y", "26")
        pane.wait_for(lambda: about_shown(pane.cells()), "the whole about screen")
        self.assertNotIn("80x25", pane.text())
        pane.keys("Space")
        pane.wait_for(lambda: menu_shown(pane.cells()), "the main menu")
        self.check_desktop(pane.cells())
        pane.keys("X")
        self.assertEqual(pane.exit_code(), 0)

    def test_ctrl_c_leaves_at_once_with_the_terminal_restored(self):
        settings_file(self.folder)
        pane = self.run_talvorin()
        self.past_about_screen(pane)
        pane.wait_for(lambda: menu_shown(pane.cells()), "the main menu")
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


TRANSCRIPT_LINE = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d) (me|them): (.*)$")


def read_transcript(path):
    """The transcript as (time, side, text) turns; every line must have the form."""
    if not os.path.exists(path):
        return []
    turns = []
    with open(path, "rb") as f:
        for raw in f.read().split(b"\n")[:-1]:
            line = raw.decode("ascii")  # plain text, whatever came over the line
            m = TRANSCRIPT_LINE.match(line)
            assert m, "transcript line %r" % line
            turns.append(m.groups())
    return turns


class LineTest(unittest.TestCase):
    """COM1 on a TCP peer and on a serial device (a pseudo-terminal), each a
    small fake modem in this process; the conversation in the transcript."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="talvorin-dir-")
        self.transcript = os.path.join(self.folder, "talk.txt")
        self.panes = []
        self.modems = []
        settings_file(self.folder)

    def tearDown(self):
        for pane in self.panes:
            pane.close()
        for modem in self.modems:
            modem.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def start(self, modem, line):
        self.modems.append(modem)
        pane = Pane("%s --dir %s --line %s --transcript %s" % (TALVORIN, self.folder, line, self.transcript))
        self.panes.append(pane)
        pane.wait_for(lambda: about_shown(pane.cells()), "the about screen")
        pane.keys("Space")
        pane.wait_for(lambda: menu_shown(pane.cells()), "the main menu")
        return pane

    def wait_modem(self, pane, predicate, what):
        pane.wait_for(lambda: predicate(*self.modems[-1].snapshot()), what)

    def dial(self, pane, modem, number):
        pane.keys("D")
        pane.wait_for(lambda: "Type the phone number now > " in pane.text(), "the dialling prompt")
        pane.keys(number, "Enter")
        self.wait_modem(pane, lambda received, lines, data, on_line: on_line, "the call")
        self.assertIn("ATDT" + number, modem.snapshot()[1])

    def test_tcp_peer_gets_the_initialisation_line_and_the_call_goes_to_the_transcript(self):
        modem = FakeModem("tcp")
        started = time.time()
        pane = self.start(modem, "tcp:127.0.0.1:%d" % modem.port)
        received, lines, _, _ = modem.snapshot()
        # The first bytes on the line: the initialisation from the settings.
        self.assertEqual(received, INIT_LINE)

        # A call that the far end ends; what it sends is shown, not obeyed.
        self.dial(pane, modem, "5550100")
        pane.wait_for(lambda: "ON LINE WITH OTHER ASCII DEVICE AT 300 BAUD" in pane.text(), "on line")
        pane.keys("hi", "Enter")
        self.wait_modem(pane, lambda r, l, data, o: data == b"HI\r", "HI from the keyboard")
        modem.send(b"\x1b[2J\x1b[1;31mHELLO GA\x07\r\n")
        shown = "\u2190[2J\u2190[1;31mHELLO GA"  # the bell rings, it is not drawn
        pane.wait_for(lambda: shown in pane.text(), "the far end's text as characters")
        rows = pane.cells()
        text = row_texts(rows)
        row = next(i for i, t in enumerate(text) if shown in t)
        self.assertEqual((rows[row][text[row].index(shown)].fg, rows[row][0].fg), (15, 1))
        # The escape sequence cleared nothing and coloured nothing.
        self.assertIn("ON LINE WITH OTHER ASCII DEVICE AT 300 BAUD", pane.text())
        self.check_frame_intact(rows)
        modem.carrier_lost()
        pane.wait_for(lambda: "DISCONNECTED BY OTHER ASCII DEVICE" in pane.text(), "the lost carrier")

        # A second call that this side ends with ESC: "+++", then ATH.
        self.wait_modem(pane, lambda r, lines, d, o: lines[-1:] == ["AT"], "AT after the lost carrier")
        self.dial(pane, modem, "5550101")
        pane.wait_for(lambda: "ON LINE" in pane.text(), "on line again")
        modem.send(b"BYE\\ GA\r\n")
        pane.wait_for(lambda: "BYE\\ GA" in pane.text(), "the far end's goodbye")
        time.sleep(1.2)  # the escape's guard time
        pane.keys("Escape")
        pane.wait_for(lambda: "Hung up." in pane.text(), "the hang-up", seconds=30)
        self.wait_modem(pane, lambda r, lines, d, o: "ATH" in lines, "ATH")
        pane.keys("X")
        self.assertEqual(pane.exit_code(), 0)
        self.assertIn("ATZ", modem.snapshot()[1], modem.snapshot())
        self.assertTrue(pane.terminal_restored())
        self.assertEqual(pane.output_lines(), [])

        turns = read_transcript(self.transcript)
        self.assertEqual([(side, text) for _, side, text in turns], [
            ("me", "HI"),
            ("them", "\\x1B[2J\\x1B[1;31mHELLO GA\\x07"),
            ("them", "BYE\\\\ GA"),
        ])
        for when, _, _ in turns:
            stamp = time.mktime(time.strptime(when[:19], "%Y-%m-%dT%H:%M:%S"))
            self.assertTrue(started - 1 <= stamp <= time.time() + 1, when)

    def check_frame_intact(self, rows):
        self.assertEqual(row_texts(rows)[0][:80], "\u2593" * 80)
        self.assertIn("Person-to-Person Calls Only", row_texts(rows)[24])

    def test_serial_device_follows_the_uart_speed_and_clears_bit_7(self):
        import termios
        modem = FakeModem("pty", connect_word=b"CONNECT 1200")
        pane = self.start(modem, modem.device)
        received = modem.snapshot()[0]
        self.assertEqual(received, INIT_LINE)  # 7 data bits, space parity: bit 7 clear

        def speed():
            mode = termios.tcgetattr(modem.slave)
            return mode[4], mode[5]
        self.assertEqual(speed(), (termios.B300, termios.B300))
        self.dial(pane, modem, "5550100")
        pane.wait_for(lambda: "AT 1200 BAUD" in pane.text(), "on line at 1200")
        pane.wait_for(lambda: speed() == (termios.B1200, termios.B1200), "the device at 1200 baud")
        modem.send(b"HI THERE GA\r\n")
        pane.wait_for(lambda: "HI THERE GA" in pane.text(), "text at 1200 baud")
        modem.carrier_lost()
        pane.wait_for(lambda: "DISCONNECTED BY OTHER ASCII DEVICE" in pane.text(), "the lost carrier")
        pane.wait_for(lambda: speed() == (termios.B300, termios.B300), "the device back at 300 baud")
        pane.keys("X")
        self.assertEqual(pane.exit_code(), 0)
        self.assertEqual([(side, text) for _, side, text in read_transcript(self.transcript)],
                         [("them", "HI THERE GA")])


class PracticeLineTest(unittest.TestCase):
    """The built-in modem on the exchange: the practice line's numbers."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="talvorin-dir-")
        self.transcript = os.path.join(self.folder, "talk.txt")
        settings_file(self.folder)
        self.pane = Pane("%s --dir %s --transcript %s" % (TALVORIN, self.folder, self.transcript))

    def tearDown(self):
        self.pane.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_busy_number_then_a_chat_in_the_transcript(self):
        pane = self.pane
        pane.wait_for(lambda: about_shown(pane.cells()), "the about screen")
        pane.keys("Space")
        pane.wait_for(lambda: menu_shown(pane.cells()), "the main menu")
        pane.keys("D")
        pane.wait_for(lambda: "Type the phone number now > " in pane.text(), "the dialling prompt")
        pane.keys("555-0102", "Enter")
        pane.wait_for(lambda: "*** 555-0102 IS BUSY, TRY LATER ***" in pane.text(), "busy")
        pane.keys("D")
        pane.wait_for(lambda: "Type the phone number now > " in pane.text(), "the dialling prompt")
        pane.keys("555-0100", "Enter")
        pane.wait_for(lambda: "PRACTICE LINE GA" in pane.text(), "the greeting", seconds=40)
        pane.keys("how are you ga", "Enter")
        pane.wait_for(lambda: len(read_transcript(self.transcript)) >= 3, "the answer", seconds=40)
        time.sleep(1.2)
        pane.keys("Escape")
        pane.wait_for(lambda: "Hung up." in pane.text(), "the hang-up", seconds=30)
        pane.keys("X")
        self.assertEqual(pane.exit_code(), 0)
        turns = [(side, text) for _, side, text in read_transcript(self.transcript)]
        self.assertEqual(turns[0], ("them", "HELLO THIS IS THE PRACTICE LINE GA"))
        self.assertEqual(turns[1], ("me", "HOW ARE YOU GA"), turns)
        self.assertEqual(turns[2][0], "them")
        self.assertFalse([t for t in turns if "+++" in t[1] or "CONNECT" in t[1] or "OK" == t[1]], turns)


def unused_port():
    """A loopback port nothing listens on (just bound and let go)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class OptionsTest(unittest.TestCase):
    """The command line, answered before the terminal is touched."""

    def run_options(self, *args):
        return subprocess.run([TALVORIN] + list(args), capture_output=True, text=True, timeout=10,
                              stdin=subprocess.DEVNULL, env=dict(os.environ, LSAN_OPTIONS=LSAN_OPTIONS))

    def test_refusals_are_one_line_with_a_nonzero_code(self):
        closed_port = unused_port()
        cases = [
            (["--line", "tcp:127.0.0.1:%d" % closed_port], 2, "cannot connect"),
            (["--line=tcp:127.0.0.1:%d" % closed_port], 2, "tcp:127.0.0.1:%d" % closed_port),
            (["--line", "tcp:127.0.0.1"], 2, "tcp:HOST:PORT"),
            (["--line", "tcp:127.0.0.1:99999"], 2, "1 to 65535"),
            (["--line", "/nonexistent/ttyUSB0"], 2, "/nonexistent/ttyUSB0"),
            (["--line", "/dev/null"], 2, "not a serial device"),
            (["--line", "tcp:127.0.0.1:%d" % closed_port, "--profile", "standard"], 2, "--profile"),
            (["--transcript", "/nonexistent/talvorin/talk.txt"], 2, "--transcript"),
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
        for words in ("--dir", "--line", "tcp:HOST:PORT", "/dev/", "--profile", "--transcript",
                      "555-0100", "555-0101", "555-0102", "555-0103"):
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
    if part in ("line", "all"):
        if shutil.which("tmux") is None:
            print("tmux is missing: skipped")
            return 77
        suite.addTests(loader.loadTestsFromTestCase(LineTest))
        suite.addTests(loader.loadTestsFromTestCase(PracticeLineTest))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
