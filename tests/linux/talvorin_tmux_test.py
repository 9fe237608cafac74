#!/usr/bin/env python3
"""The Linux program end to end: `talvorin` in a tmux pane, keys by send-keys,
the screen read back with capture-pane, cell by cell with its colours.

Usage: talvorin_tmux_test.py PATH_TO_TALVORIN [options|tmux|line|faithful]
       talvorin_tmux_test.py PATH_TO_TALVORIN install BUILD_DIR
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
import wave

from fake_modem import FakeModem

TALVORIN = None
WAIT_SECONDS = 15
# For sanitizer builds: what ncurses itself keeps is no leak of ours.
LSAN_OPTIONS = "print_suppressions=0:suppressions=" + os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan.supp")

# Tests whose only peer is the built-in modem run its machine ten times as
# fast: its waits (the modem's, the practice line's, the program's own) pass
# in a tenth of the time. Tests with a peer of their own keep real time.
FAST = "TALVORIN_CLOCK_RATE=10"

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
    __slots__ = ("char", "fg", "bg", "blink", "underline")

    def __init__(self, char, fg, bg, blink, underline=False):
        self.char, self.fg, self.bg, self.blink, self.underline = char, fg, bg, blink, underline

    def __repr__(self):
        return "%r fg=%s bg=%s" % (self.char, self.fg, self.bg)


def parse_screen(text):
    """capture-pane -e output as rows of cells. Colours are the PC's numbers;
    bright (90-97) or bold text counts 8 more; None is the terminal default."""
    rows = []
    fg = bg = None
    bold = blink = underline = False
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
                        bold = blink = underline = False
                    elif p == 4:
                        underline = True
                    elif p == 24:
                        underline = False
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
            row.append(Cell(line[i], shown_fg, bg, blink, underline))
            i += 1
        rows.append(row)
    return rows


class Pane:
    """A private tmux server with one pane of the given size running a shell
    command; the command's exit code and the terminal settings before and after
    it land in files."""

    def __init__(self, command, width=80, height=26, term="tmux-256color", env=""):
        self.dir = tempfile.mkdtemp(prefix="talvorin-pane-")
        self.socket = "talvorin-test-%d-%d" % (os.getpid(), id(self))
        self.rc_file = os.path.join(self.dir, "rc")
        self.env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        script = (
            "trap : INT; clear; stty -g > {d}/before; LSAN_OPTIONS={lsan} TERM={term} {env} {cmd}; rc=$?; stty -g > {d}/after; "
            "echo $rc > {d}/rc.tmp; mv {d}/rc.tmp {d}/rc; echo __END__; sleep 120"
        ).format(d=self.dir, term=term, cmd=command, lsan=LSAN_OPTIONS, env=env)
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

    def tty(self):
        return self.tmux("display-message", "-p", "#{pane_tty}").strip()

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


def after_line_end(pane, text):
    """The far end's line end after its text has come: the display shows it as
    a space, and the cursor moves past it."""
    rows = pane.text().split("\n")
    found = [(i, r.index(text)) for i, r in enumerate(rows) if text in r]
    if not found:
        return False
    row, column = found[-1]
    x, y = pane.tmux("display-message", "-p", "#{cursor_x} #{cursor_y}").split()
    return (int(x), int(y)) == (column + len(text) + 1, row)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def context_switches(pid):
    """How often every thread of the process has stopped running so far:
    each sleep that ends, and each time the kernel took the processor."""
    count = 0
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/status" % (pid, task)) as f:
            for line in f:
                if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                    count += int(line.split()[1])
    return count


def program_pid(pane):
    """The talvorin process that the pane's shell runs, or None."""
    shell = int(pane.tmux("display-message", "-p", "#{pane_pid}").strip())
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    stat = f.read()
            except OSError:
                continue
            name, rest = stat.split("(", 1)[1].rsplit(")", 1)
            if name == "talvorin" and int(rest.split()[1]) == shell:
                return int(entry)
    return None


class TmuxTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="talvorin-dir-")
        self.panes = []

    def tearDown(self):
        for pane in self.panes:
            pane.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def run_talvorin(self, args="", fast=True, **pane_options):
        if fast:
            pane_options["env"] = FAST + " " + pane_options.get("env", "")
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
        # No README in the folder: the project's, as the binary in the build
        # folder finds it; X after T.
        for row, entry in ((12, "  A    Answer the phone. "), (13, "  D    Dial the phone.       "),
                           (14, "  S    Set up this program."), (15, "  T    TDD/ASCII information."),
                           (16, "  X    Exit this program.")):
            self.assertEqual(text[row - 1][26:26 + len(entry)], entry, "menu row %d" % row)
            self.assertEqual((rows[row - 1][28].fg, rows[row - 1][28].bg), (1, 7), "menu row %d" % row)
        self.assertEqual(text[17][24:57], "\u255a" + "\u2550" * 31 + "\u255d")

    def test_about_screen_a_key_then_the_menu_and_x_exits(self):
        settings_file(self.folder)
        # A terminal with 16 colours, and one with 8 where bright text is bold.
        for term in ("tmux-256color", "screen"):
            with self.subTest(term=term):
                # The idle program on the host's own clock, as users run it.
                pane = self.run_talvorin(term=term, fast=term != "tmux-256color")
                pane.wait_for(lambda: about_shown(pane.cells()), "the about screen")
                rows = pane.cells()
                self.assertIn("TALVORIN Version 1.2", row_texts(rows)[2])
                # What an ASCII modem's line speaks, as in the DOS program.
                self.assertEqual(row_texts(rows)[12][2:75],
                                 "Most TDDs communicate in Baudot code.  This software will not communicate")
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

    def test_a_key_typed_a_moment_after_the_about_screens_is_the_menus(self):
        """The about screen drops keys typed ahead of its own, and no more: a
        D typed 0.4 s after the Space, before the menu is drawn, dials (a
        drain that waited on the keyboard took it, and the menu stayed).
        The about screen is read a moment first, as a user would."""
        settings_file(self.folder)
        pane = self.run_talvorin()
        pane.wait_for(lambda: about_shown(pane.cells()), "the about screen")
        time.sleep(0.5)
        pane.keys("Space")
        time.sleep(0.4)
        pane.keys("D")
        pane.wait_for(lambda: "Type the phone number now > " in pane.text(), "the dialling prompt")
        self.assertFalse(menu_shown(pane.cells()))

    def check_idle_cpu(self, pane):
        """At the main menu the program waits for keys: under 2% of a core."""
        program = program_pid(pane)
        self.assertIsNotNone(program, "the talvorin process")
        time.sleep(0.5)
        cpu0, wall0 = cpu_seconds(program), time.monotonic()
        time.sleep(5)
        share = (cpu_seconds(program) - cpu0) / (time.monotonic() - wall0)
        print("idle CPU at the main menu: %.2f%% of a core" % (100 * share), file=sys.stderr)
        self.assertLess(share, 0.02)

    def test_a_waiting_program_sleeps_at_the_menu_in_a_quiet_call_and_on_a_sound_line(self):
        """Waiting for a key or the line, the program wakes when there is
        something to do, not at the simulated PC's timer ticks or the sound
        line's pump while it is on hook: far fewer than 10 wake-ups a second
        (polling, it woke 50 times a second on the host's own clock, hundreds
        on the tests' faster one)."""
        settings_file(self.folder)
        incoming = os.path.join(self.folder, "in.wav")
        with wave.open(incoming, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(8000)
            w.writeframes(bytes(2 * 8000 * 60))
        sound = "--audio-file %s,%s" % (incoming, os.path.join(self.folder, "out.wav"))
        for line, args, call in (("practice line", "", "555-0101"), ("sound line", sound, None)):
            pane = self.run_talvorin(args)
            self.past_about_screen(pane)
            pane.wait_for(lambda: menu_shown(pane.cells()), "the main menu", seconds=30)
            program = program_pid(pane)
            self.assertIsNotNone(program, "the talvorin process")
            states = [("the main menu", None)]
            if call:
                states.append(("a quiet call", call))
            for state, number in states:
                with self.subTest(line=line, state=state):
                    if number:
                        pane.keys("D")
                        pane.wait_for(lambda: "Type the phone number now > " in pane.text(),
                                      "the dialling prompt")
                        pane.keys(number, "Enter")
                        pane.wait_for(lambda: "ON LINE" in pane.text(), "on line", seconds=40)
                    time.sleep(0.5)
                    before, wall = context_switches(program), time.monotonic()
                    time.sleep(2.5)
                    rate = (context_switches(program) - before) / (time.monotonic() - wall)
                    print("%s, %s: %.1f wake-ups a second" % (line, state, rate), file=sys.stderr)
                    self.assertLess(rate, 10)
            pane.close()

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
        self.assertIn("* The TALVORIN software is probably fully compatible with this modem.", text)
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

        # The next run asks nothing: it initialises the modem and shows the
        # menu. A modem of the test's own shows what it was sent: the
        # initialisation line from the saved abilities first, and no probe.
        modem = FakeModem("tcp")
        try:
            pane = self.run_talvorin("--line tcp:127.0.0.1:%d" % modem.port, fast=False)
            self.past_about_screen(pane)
            frames = []
            pane.wait_for(lambda: frames.append(pane.text()) or menu_shown(pane.cells()), "the main menu")
            self.assertFalse([f for f in frames if "SET UP MENU" in f])
            self.assertEqual(modem.snapshot()[1], [INIT_LINE.decode().rstrip("\r")])
            pane.keys("X")
            self.assertEqual(pane.exit_code(), 0)
        finally:
            modem.close()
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
        pane.wait_for(lambda: "Needs 80x24" in pane.text(), "the size note")
        text = pane.text().split("\n")
        # What is cut: the PC's 25 rows less a decoration row, in 19 lines;
        # 80 columns in 60.
        self.assertEqual(text[19].rstrip(), "Needs 80x24, here 60x20: bottom 5 rows, right 20 columns cut")
        self.assertIn("TALVORIN Version 1.2", "".join(text[1:3]))  # the top of the about screen
        self.assertEqual(len(pane.cells()[0]), 60)
        pane.tmux("resize-window", "-x", "80", "-y", "22")  # 21 of the PC's rows and the note
        pane.wait_for(lambda: "this terminal is 80x22: the bottom 3 rows cut off" in pane.text(),
                      "the note for 80x22")
        # A very small pane: the note still says what is cut, in its shortest form.
        pane.tmux("resize-window", "-x", "30", "-y", "8")
        pane.wait_for(lambda: pane.text().split("\n")[7].rstrip() == "17 rows, 50 cols cut",
                      "the note for 30x8")
        # Grown to full size, the whole screen shows and the note goes.
        pane.tmux("resize-window", "-x", "80", "-y", "26")
        pane.wait_for(lambda: about_shown(pane.cells()), "the whole about screen")
        self.assertNotIn("80x24", pane.text())
        pane.keys("Space")
        pane.wait_for(lambda: menu_shown(pane.cells()), "the main menu")
        self.check_desktop(pane.cells())
        pane.keys("X")
        self.assertEqual(pane.exit_code(), 0)

    def test_80x24_leaves_out_the_desktops_top_row_and_keeps_the_hints(self):
        settings_file(self.folder)
        pane = self.run_talvorin(height=24)

        def menu_at_24(rows):
            text = row_texts(rows)
            return len(rows) >= 24 and text[6][24:57] == MENU_TOP and "See MAIN MENU above" in text[23]
        pane.wait_for(lambda: "Press any key to continue" in pane.text(), "the about screen")
        pane.keys("Space")
        pane.wait_for(lambda: menu_at_24(pane.cells()), "the main menu in 24 lines")
        rows = pane.cells()
        text = row_texts(rows)
        # The PC's rows 2 to 25: the pattern on top, the status bar whole at the bottom.
        self.assertEqual(text[0][:80], "\u2593" * 80)
        self.assertEqual(text[21][:80], "\u2593" * 3 + "\u2591" * 76 + "\u2593")  # the shadow, PC row 23
        self.assertEqual(text[23].index("\u2551 Person-to-Person Calls Only"), 25)
        self.assertEqual((rows[23][0].fg, rows[23][0].bg), (0, 7))
        self.assertNotIn("needs", pane.text())
        # In a call the hang-up hint shows.
        pane.keys("D")
        pane.wait_for(lambda: "Type the phone number now > " in pane.text(), "the dialling prompt")
        pane.keys("555-0103", "Enter")
        pane.wait_for(lambda: "Press ESC to HANG UP" in row_texts(pane.cells())[23], "the hang-up hint")
        pane.keys("Escape")
        pane.wait_for(lambda: "Press ESC for MAIN MENU" in row_texts(pane.cells())[23], "the call ended",
                      seconds=40)
        # The keys of the moment after a hang-up are dropped: ESC until the menu shows.
        pane.wait_for(lambda: pane.keys("Escape") or "See MAIN MENU above" in row_texts(pane.cells())[23],
                      "the main menu", seconds=30)
        pane.keys("X")
        self.assertEqual(pane.exit_code(), 0)

    def stty(self, pane):
        return subprocess.run(["stty", "-a", "-F", pane.tty()], capture_output=True, text=True,
                              check=True).stdout.replace(";", " ").split()

    def test_flow_control_is_off_for_the_whole_run_also_after_ctrl_z_and_fg(self):
        settings_file(self.folder)
        pane = Pane("bash --norc --noprofile -i", env="PS1='$ '")
        self.panes.append(pane)
        pane.wait_for(lambda: "$" in pane.text(), "the shell")
        self.assertIn("ixon", self.stty(pane))
        pane.keys("%s --dir %s" % (TALVORIN, self.folder), "Enter")
        pane.wait_for(lambda: about_shown(pane.cells()), "the about screen")
        self.assertIn("-ixon", self.stty(pane))
        # Ctrl-S is a key like any other: the screen goes on.
        pane.keys("C-s")
        pane.keys("Space")
        pane.wait_for(lambda: menu_shown(pane.cells()), "the main menu after Ctrl-S")
        pane.keys("C-z")
        pane.wait_for(lambda: "Stopped" in pane.text(), "the program stopped")
        self.assertIn("ixon", self.stty(pane))  # the shell has its flow control back
        pane.keys("fg", "Enter")
        pane.wait_for(lambda: menu_shown(pane.cells()), "the main menu after fg")
        self.assertIn("-ixon", self.stty(pane))
        pane.keys("C-s")
        pane.keys("D")
        pane.wait_for(lambda: "Type the phone number now > " in pane.text(), "the dialling prompt after Ctrl-S")
        pane.keys("Enter")
        pane.wait_for(lambda: menu_shown(pane.cells()), "the main menu")
        pane.keys("X")
        pane.wait_for(lambda: "$" in pane.text().split("\n")[-2] or pane.text().rstrip().endswith("$"),
                      "the shell again")
        self.assertIn("ixon", self.stty(pane))
        pane.keys("exit", "Enter")
        self.assertEqual(pane.exit_code(), 0)
        self.assertTrue(pane.terminal_restored())

    def test_a_terminal_without_cursor_addressing_is_refused(self):
        settings_file(self.folder)
        pane = self.run_talvorin(term="dumb")
        self.assertEqual(pane.exit_code(), 2)
        lines = pane.output_lines()
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("TERM=dumb", lines[0])
        self.assertIn("cannot place the cursor", lines[0])

    def test_without_colours_our_side_is_underlined(self):
        settings_file(self.folder)
        pane = self.run_talvorin(term="vt100")
        pane.wait_for(lambda: "Press any key to continue" in pane.text(), "the about screen")
        pane.keys("Space")
        pane.wait_for(lambda: menu_shown(pane.cells()), "the main menu")
        pane.keys("D")
        pane.wait_for(lambda: "Type the phone number now > " in pane.text(), "the dialling prompt")
        pane.keys("555-0100", "Enter")
        pane.wait_for(lambda: "PRACTICE LINE GA" in pane.text(), "the greeting", seconds=40)
        pane.wait_for(lambda: after_line_end(pane, "PRACTICE LINE GA"), "the greeting's line end")
        pane.keys("ok ga", "Enter")
        pane.wait_for(lambda: "OK GA" in pane.text(), "our text")
        rows = pane.cells()
        text = row_texts(rows)
        theirs = next(i for i, t in enumerate(text) if "PRACTICE LINE GA" in t)
        ours = next(i for i, t in enumerate(text) if "OK GA" in t)
        at = text[theirs].index("PRACTICE")
        self.assertFalse([c for c in rows[theirs][at:at + 8] if c.underline])
        at = text[ours].index("OK GA")
        self.assertEqual([c.underline for c in rows[ours][at:at + 5]], [True] * 5)
        pane.keys("Escape")
        pane.wait_for(lambda: "Hung up." in pane.text(), "the hang-up", seconds=30)
        pane.keys("X")
        self.assertEqual(pane.exit_code(), 0)

    def test_settings_in_the_configuration_folder_and_readme_beside_them(self):
        # XDG_CONFIG_HOME set: its talvorin folder, with the settings and a README.
        xdg = os.path.join(self.folder, "xdg")
        os.makedirs(os.path.join(xdg, "talvorin"))
        settings_file(os.path.join(xdg, "talvorin"))
        with open(os.path.join(xdg, "talvorin", "README."), "w") as f:
            f.write("OUR OWN NOTES\n")
        home = os.path.join(self.folder, "home")
        os.makedirs(home)
        pane = Pane(TALVORIN, env="%s HOME=%s XDG_CONFIG_HOME=%s" % (FAST, home, xdg))
        self.panes.append(pane)
        self.past_about_screen(pane)
        pane.wait_for(lambda: "T    TDD/ASCII information." in pane.text(), "the menu with T")
        pane.keys("T")
        pane.wait_for(lambda: "OUR OWN NOTES" in pane.text(), "the README")
        pane.keys("Space")
        pane.wait_for(lambda: "MAIN MENU" in pane.text(), "the menu again")
        pane.keys("X")
        self.assertEqual(pane.exit_code(), 0)
        self.assertEqual(os.listdir(home), [])

        # Without XDG_CONFIG_HOME: ~/.config/talvorin, made for the first start's set-up.
        pane = Pane(TALVORIN, env="%s HOME=%s XDG_CONFIG_HOME=" % (FAST, home))
        self.panes.append(pane)
        self.past_about_screen(pane)
        pane.wait_for(lambda: "Type 1, 2  > " in pane.text(), "the set-up's port question")
        folder = os.path.join(home, ".config", "talvorin")
        self.assertTrue(os.path.isdir(folder))
        self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700)
        pane.keys("C-c")
        self.assertEqual(pane.exit_code(), 130)

    def test_the_binary_in_the_build_folder_shows_the_projects_readme(self):
        """Without a README. of the drive's own: the source tree's doc/README.
        for the binary in its build folder; none for a copy of it elsewhere,
        whose installed documentation is not there."""
        settings_file(self.folder)
        pane = self.run_talvorin()
        self.past_about_screen(pane)
        pane.wait_for(lambda: "T    TDD/ASCII information." in pane.text(), "the menu with T")
        pane.keys("T")
        pane.wait_for(lambda: "TO CALL SOMEONE" in pane.text(), "the project's README.")
        pane.wait_for(lambda: pane.keys("Escape") or menu_shown(pane.cells()), "the main menu")
        pane.keys("X")
        self.assertEqual(pane.exit_code(), 0)
        self.assertEqual(sorted(os.listdir(self.folder)), ["TALVORIN.DAT"])

        elsewhere = os.path.join(self.folder, "bin")
        os.makedirs(elsewhere)
        shutil.copy(TALVORIN, elsewhere)
        pane = Pane("%s/talvorin --dir %s" % (elsewhere, self.folder), env=FAST)
        self.panes.append(pane)
        self.past_about_screen(pane)
        pane.wait_for(lambda: menu_shown(pane.cells()), "the main menu")
        self.assertNotIn("TDD/ASCII information", pane.text())
        pane.keys("X")
        self.assertEqual(pane.exit_code(), 0)

    def test_a_linux_readme_with_tabs_utf8_and_long_lines(self):
        settings_file(self.folder)
        words = " ".join("word%d" % i for i in range(30))  # 228 characters
        with open(os.path.join(self.folder, "README."), "w", encoding="utf-8") as f:
            f.write("\tTABBED\tTWICE\n" + "caf\u00e9 \u00bd \u4e2d\u6587 end\n" + words + "\n")
        pane = self.run_talvorin()
        self.past_about_screen(pane)
        pane.wait_for(lambda: "T    TDD/ASCII information." in pane.text(), "the menu with T")
        pane.keys("T")
        pane.wait_for(lambda: "Press any key to continue or ESC to quit reading" in pane.text(), "the README")
        rows = [row[2:78].rstrip() for row in pane.text().split("\n")[5:20]]
        # Tabs to the next multiple of 8, the text in the PC's character set
        # ('?' for what it lacks), and the long line whole in the rows below.
        self.assertEqual(rows[0], "     " + " " * 8 + "TABBED  TWICE")
        self.assertEqual(rows[1], "     caf\u00e9 \u00bd ?? end")
        shown = " ".join(r.strip() for r in rows[2:] if r.strip() and "Press any key" not in r)
        self.assertEqual(shown, words)
        pane.keys("Space")
        pane.wait_for(lambda: "See MAIN MENU above" in pane.text(), "the menu again")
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


class FaithfulLineTest(unittest.TestCase):
    """What the transcript keeps; a lost TCP peer."""
    setUp, tearDown, start, wait_modem, dial = LineTest.setUp, LineTest.tearDown, LineTest.start, \
        LineTest.wait_modem, LineTest.dial
    check_frame_intact = LineTest.check_frame_intact

    def test_the_transcript_is_what_each_side_typed(self):
        modem = FakeModem("tcp")
        pane = self.start(modem, "tcp:127.0.0.1:%d" % modem.port)
        self.dial(pane, modem, "5550100")
        pane.wait_for(lambda: "ON LINE" in pane.text(), "on line")
        pane.keys("hello again ga", "Enter")
        self.wait_modem(pane, lambda r, l, data, o: data.endswith(b"HELLO AGAIN GA\r"), "our line")
        # Their reply starts with the letter ours did, within two seconds.
        modem.send(b"HI THERE GA\r\n")
        pane.wait_for(lambda: "HI THERE GA" in pane.text(), "their reply")
        # A turn longer than a screen line: the display breaks it and sends
        # the break, the transcript keeps the words.
        words = " ".join("WORD%d" % n for n in range(1, 26))
        pane.keys("-l", words.lower())
        pane.keys("Enter")
        self.wait_modem(pane, lambda r, l, data, o: data.endswith(b"WORD25\r"), "the long line")
        modem.send(b"BYE GA\r\n")
        pane.wait_for(lambda: "BYE GA" in pane.text(), "their goodbye")
        # The far end hangs up: its escape to its modem comes first, as data.
        time.sleep(1.1)
        modem.send(b"+++")
        time.sleep(1.1)
        modem.carrier_lost()
        pane.wait_for(lambda: "DISCONNECTED BY OTHER ASCII DEVICE" in pane.text(), "the hang-up")
        pane.keys("X")
        self.assertEqual(pane.exit_code(), 0)
        sent = modem.snapshot()[2]
        self.assertGreaterEqual(sent.count(b" \r\n"), 1, sent)  # the display's breaks went to the far end
        self.assertEqual([(side, text) for _, side, text in read_transcript(self.transcript)], [
            ("me", "HELLO AGAIN GA"),
            ("them", "HI THERE GA"),
            ("me", words),
            ("them", "BYE GA"),
        ])

    def test_a_lost_peer_is_shown_at_once_and_used_again_when_it_is_back(self):
        modem = FakeModem("tcp")
        port = modem.port
        pane = self.start(modem, "tcp:127.0.0.1:%d" % port)
        self.dial(pane, modem, "5550100")
        pane.wait_for(lambda: "ON LINE" in pane.text(), "on line")
        modem.close()
        lost = "LINE LOST, TRYING AGAIN: tcp:127.0.0.1:%d" % port
        pane.wait_for(lambda: lost in pane.text().split("\n")[0], "the lost line on the top row")
        # The modem went with the line: the call has ended as a hang-up of
        # the far end would end it.
        pane.wait_for(lambda: "DISCONNECTED BY OTHER ASCII DEVICE. HUNG UP" in pane.text(), "the call's end")
        self.assertNotIn("Press ESC to HANG UP", row_texts(pane.cells())[24])
        # The peer is back: the program connects again by itself and
        # initialises the modem it finds there.
        modem = FakeModem("tcp", port=port)
        self.modems.append(modem)
        pane.wait_for(modem.connected, "a new connection", seconds=10)
        pane.wait_for(lambda: lost not in pane.text(), "the notice gone")
        self.wait_modem(pane, lambda received, l, d, o: INIT_LINE in received, "the initialisation")
        pane.wait_for(lambda: menu_shown(pane.cells()), "the main menu")
        # Gone again, and the program ends that way: not a success.
        modem.close()
        pane.wait_for(lambda: lost in pane.text(), "the lost line again")
        pane.keys("X")
        self.assertEqual(pane.exit_code(), 3)
        self.assertTrue(pane.terminal_restored())
        self.assertTrue([line for line in pane.output_lines() if "talvorin: tcp:127.0.0.1:%d" % port in line],
                        pane.output_lines())


def modem_server_path():
    """talvorin-modem of the same build as the program."""
    return os.path.join(os.path.dirname(TALVORIN), os.pardir, "modem", "talvorin-modem")


class ExchangeServer:
    """talvorin-modem --exchange on a given loopback port, its logs in a folder."""

    def __init__(self, port, log_dir):
        self.process = subprocess.Popen(
            [modem_server_path(), "--exchange", "--port", str(port), "--max-seconds", "280",
             "--log-dir", log_dir], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            env=dict(os.environ, LSAN_OPTIONS=LSAN_OPTIONS))
        line = self.process.stdout.readline().decode()
        assert line.startswith("listening on"), line

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)
        self.process.stdout.close()


class ExchangeLineTest(unittest.TestCase):
    """Two programs in a call through talvorin-modem --exchange, whose
    server goes away in the middle of it and comes back."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="talvorin-exchange-")
        self.panes, self.servers = [], []

    def tearDown(self):
        for pane in self.panes:
            pane.close()
        for server in self.servers:
            server.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def server(self, port, logs):
        server = ExchangeServer(port, os.path.join(self.folder, logs))
        self.servers.append(server)
        return server

    def program(self, name, port):
        folder = os.path.join(self.folder, name)
        os.mkdir(folder)
        settings_file(folder)
        pane = Pane("%s --dir %s --line tcp:127.0.0.1:%d --transcript %s" % (
            TALVORIN, folder, port, os.path.join(folder, "talk.txt")))
        self.panes.append(pane)
        pane.wait_for(lambda: about_shown(pane.cells()), "the about screen")
        pane.keys("Space")
        pane.wait_for(lambda: menu_shown(pane.cells()), "the main menu")
        return pane

    def call(self, a, b):
        """a calls b; the numbers follow the order of connecting, so a dials
        555-0002 and, when that is itself (busy), 555-0001."""
        for number in ("555-0002", "555-0001"):
            a.keys("D")
            a.wait_for(lambda: "Type the phone number now > " in a.text(), "the dialling prompt")
            a.keys(number, "Enter")
            busy = "*** %s IS BUSY, TRY LATER ***" % number
            a.wait_for(lambda: busy in a.text() or "Your phone is ringing" in b.text(), "the ring", seconds=30)
            if busy not in a.text():
                break
        b.keys("a")
        for pane in (a, b):
            pane.wait_for(lambda: "ON LINE WITH OTHER ASCII DEVICE" in pane.text(), "on line", seconds=30)

    def transcript(self, name):
        return [(side, text) for _, side, text in read_transcript(os.path.join(self.folder, name, "talk.txt"))]

    def test_a_call_that_the_line_takes_with_it_ends_and_the_new_modem_is_initialised(self):
        port = unused_port()
        server = self.server(port, "first")
        a = self.program("a", port)  # 555-0001
        b = self.program("b", port)  # 555-0002
        self.call(a, b)
        a.keys("hello ga", "Enter")
        b.wait_for(lambda: "HELLO GA" in b.text(), "our words at the far end")

        server.stop()
        for pane in (a, b):
            pane.wait_for(lambda: "DISCONNECTED BY OTHER ASCII DEVICE. HUNG UP" in pane.text(), "the call's end")
            pane.wait_for(lambda: "LINE LOST" in pane.text(), "the lost line")
            self.assertNotIn("Press ESC to HANG UP", row_texts(pane.cells())[24])
        self.server(port, "second")
        logs = os.path.join(self.folder, "second")

        def initialised():
            found = []
            for number in ("555-0001", "555-0002"):
                try:
                    with open(os.path.join(logs, number + ".log"), "rb") as f:
                        found.append(INIT_LINE in f.read())
                except OSError:
                    found.append(False)
            return all(found)
        a.wait_for(initialised, "both new modems initialised", seconds=30)
        for pane in (a, b):
            pane.wait_for(lambda: "LINE LOST" not in pane.text() and menu_shown(pane.cells()), "the main menu")

        # A call on the new modems works as the first did.
        self.call(a, b)
        a.keys("again ga", "Enter")
        b.wait_for(lambda: "AGAIN GA" in b.text(), "the second call's words")
        time.sleep(1.2)  # the escape's guard time
        a.keys("Escape")
        a.wait_for(lambda: "Hung up." in a.text(), "the hang-up", seconds=30)
        b.wait_for(lambda: "DISCONNECTED BY OTHER ASCII DEVICE" in b.text().split("AGAIN GA")[-1],
                   "the far end's hang-up")
        for pane in (a, b):
            pane.keys("X")
            self.assertEqual(pane.exit_code(), 0)
        # Only the conversation: no command, result or escape of a modem.
        self.assertEqual(self.transcript("a"), [("me", "HELLO GA"), ("me", "AGAIN GA")])
        self.assertEqual(self.transcript("b"), [("them", "HELLO GA"), ("them", "AGAIN GA")])


def lock_folder():
    """Where the program keeps a device's lock file: the first writable one."""
    for folder in ("/run/lock", "/var/lock"):
        if os.path.isdir(folder) and os.access(folder, os.W_OK):
            return folder
    return None


def lock_file_of(device):
    folder = lock_folder()
    name = os.path.realpath(device)
    name = name[5:] if name.startswith("/dev/") else name.lstrip("/")
    return os.path.join(folder, "LCK.." + name.replace("/", "_")) if folder else None


def process_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return None


class DeviceLockTest(unittest.TestCase):
    """A serial device (a pseudo-terminal here) held by one program at a time."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="talvorin-dir-")
        settings_file(self.folder)
        self.modem = FakeModem("pty")
        self.lock = lock_file_of(self.modem.device)
        self.panes = []

    def tearDown(self):
        for pane in self.panes:
            pane.close()
        left = self.lock is not None and os.path.exists(self.lock)
        if left:
            os.unlink(self.lock)
        self.modem.close()
        shutil.rmtree(self.folder, ignore_errors=True)
        self.assertFalse(left, "a lock file was left behind")

    def start(self):
        pane = Pane("%s --dir %s --line %s" % (TALVORIN, self.folder, self.modem.device))
        self.panes.append(pane)
        pane.wait_for(lambda: about_shown(pane.cells()), "the about screen")
        return pane

    def second(self):
        return subprocess.run([TALVORIN, "--dir", self.folder, "--line", self.modem.device], capture_output=True,
                              text=True, timeout=10, stdin=subprocess.DEVNULL,
                              env=dict(os.environ, LSAN_OPTIONS=LSAN_OPTIONS))

    def holder(self):
        with open(self.lock) as f:
            return int(f.read())

    def test_a_second_program_is_refused_and_told_who_holds_the_device(self):
        pane = self.start()
        first = None
        if self.lock:
            first = self.holder()
            self.assertEqual(process_name(first), "talvorin")
        result = self.second()
        self.assertEqual(result.returncode, 2, result.stderr)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("in use by process ", lines[0])
        named = int(re.search(r"in use by process (\d+)", lines[0]).group(1))
        self.assertEqual(process_name(named), "talvorin")
        if first is not None:
            self.assertEqual(named, first)
        pane.keys("Space")
        pane.wait_for(lambda: menu_shown(pane.cells()), "the main menu")
        pane.keys("X")
        self.assertEqual(pane.exit_code(), 0)
        if self.lock:
            self.assertFalse(os.path.exists(self.lock))

    def test_a_stale_lock_is_replaced_and_a_lock_on_the_device_is_respected(self):
        if self.lock:
            gone = subprocess.Popen(["true"])
            gone.wait()
            with open(self.lock, "w") as f:
                f.write("%10d\n" % gone.pid)
            pane = self.start()
            self.assertEqual(process_name(self.holder()), "talvorin")
            pane.keys("Space")
            pane.wait_for(lambda: menu_shown(pane.cells()), "the main menu")
            pane.keys("C-c")  # a run ended by a signal gives its lock back too
            self.assertEqual(pane.exit_code(), 130)
            self.assertFalse(os.path.exists(self.lock))
        # Another program that holds the device with flock, without a lock file.
        import fcntl
        fd = os.open(self.modem.device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            result = self.second()
        finally:
            os.close(fd)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("in use by process %d" % os.getpid(), result.stderr)


class PracticeLineTest(unittest.TestCase):
    """The built-in modem on the exchange: the practice line's numbers."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="talvorin-dir-")
        self.transcript = os.path.join(self.folder, "talk.txt")
        settings_file(self.folder)
        self.pane = Pane("%s --dir %s --transcript %s" % (TALVORIN, self.folder, self.transcript),
                         env=FAST)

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
        pane.wait_for(lambda: "I AM FINE THANK YOU" in pane.text(), "the answer", seconds=40)
        # A turn is written when the other side starts one: ours and the
        # greeting are there, the answer follows with the end of the call.
        self.assertEqual(len(read_transcript(self.transcript)), 2)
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


class PasteTest(unittest.TestCase):
    """The echoing device on the practice line: its echo shown once and
    unbroken, and ESC in the middle of a long paste."""

    def setUp(self):
        PracticeLineTest.setUp(self)

    def tearDown(self):
        PracticeLineTest.tearDown(self)

    def test_echoed_words_stay_whole_and_esc_ends_a_paste_at_once(self):
        pane = self.pane
        pane.wait_for(lambda: about_shown(pane.cells()), "the about screen")
        pane.keys("Space")
        pane.wait_for(lambda: menu_shown(pane.cells()), "the main menu")
        pane.keys("D")
        pane.wait_for(lambda: "Type the phone number now > " in pane.text(), "the dialling prompt")
        pane.keys("555-0101", "Enter")
        pane.wait_for(lambda: "ON LINE" in pane.text(), "on line", seconds=40)
        # A key typed the moment the call is up can meet the echo test with
        # the modem's last line end still unread (its test then misses the
        # echo, and the key shows twice): one key first, until its echo shows.
        pane.keys("q", "Enter")
        pane.wait_for(lambda: "Q" in "".join(t[2:78] for t in pane.text().split("\n")[4:22]),
                      "the first key's echo")
        # Words across more than two lines, typed at once: the echo shows them
        # (the display breaks its lines at spaces) and no break goes back out
        # to come home as a space inside a word.
        words = ["ALPHA", "BRAVO", "CHARLIE", "DELTA", "ECHO", "FOXTROT", "GOLF", "HOTEL", "INDIA",
                 "JULIETT", "KILO", "LIMA", "MIKE", "NOVEMBER", "OSCAR", "PAPA", "QUEBEC", "ROMEO",
                 "SIERRA", "TANGO", "UNIFORM", "VICTOR", "WHISKEY", "XRAY", "YANKEE", "ZULU"]
        pane.keys("-l", " ".join(words).lower())
        pane.keys("Enter")
        pane.wait_for(lambda: "ZULU" in pane.text(), "the echo of the last word", seconds=40)

        def shown_words():
            rows = [t[2:78] for t in row_texts(pane.cells())[2:22]]
            shown = " ".join(rows)
            return shown[shown.index("ALPHA"):].split()[:len(words)] if "ALPHA" in shown else []
        pane.wait_for(lambda: shown_words() == words, "every word whole, once")

        # A paste of 5,000 characters with every menu key in it, and ESC.
        paste = os.path.join(self.folder, "paste.txt")
        with open(paste, "w") as f:
            f.write(("DXSTA paste " * 500)[:5000])
        pane.tmux("load-buffer", paste)
        pane.tmux("paste-buffer")
        pane.keys("Escape")
        started = time.monotonic()
        pane.wait_for(lambda: "Hanging up...." in pane.text(), "the hang-up", seconds=10)
        print("ESC after a 5,000-character paste: hanging up after %.1f s" % (time.monotonic() - started),
              file=sys.stderr)
        pane.wait_for(lambda: "Hung up." in pane.text(), "hung up", seconds=30)
        # What was left of the paste went nowhere: no menu key acted before
        # the ESC pressed now (keys act in order) brings the menu back.
        frames = []
        pane.wait_for(lambda: pane.keys("Escape") or frames.append(pane.text()) or menu_shown(pane.cells()),
                      "the main menu", seconds=30)
        self.assertFalse(os.path.exists(pane.rc_file))
        self.assertFalse([f for f in frames if "Type the phone number now" in f or "SET UP" in f])
        pane.keys("X")
        self.assertEqual(pane.exit_code(), 0)
        turns = [(side, text) for _, side, text in read_transcript(self.transcript)]
        # Ours is one turn: the first key, its line end (escaped), our words
        # whole and once, and of the paste after our return at most what
        # went out before the ESC was read. The device's echo is not its
        # turn (the first key's may be, where the echo test missed it; it
        # then splits ours in two).
        if ("them", "Q") in turns:
            turns.remove(("them", "Q"))
        self.assertTrue(turns and all(side == "me" for side, _ in turns), turns)
        text = "".join(t for _, t in turns)
        head = "Q\\x0D" + " ".join(words)
        self.assertTrue(text.startswith(head), text)
        rest = text[len(head):]
        if rest:
            self.assertTrue(rest.startswith("\\x0D"), rest)
            self.assertTrue(("DXSTA PASTE " * 500).startswith(rest[4:]), rest)  # sent in capitals
            self.assertLess(len(rest), 1000)


class BusyLoops:
    """As many busy loops as the machine has processors, beside the program
    while it works: a loaded host may make it slower, never lose a character."""

    def __enter__(self):
        self.loops = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(os.cpu_count() or 1)]
        return self

    def __exit__(self, *exc):
        for loop in self.loops:
            loop.kill()
        for loop in self.loops:
            loop.wait()


def turn_text(turns, side):
    """A side's turns as one text: the pieces of a long turn joined, turns
    apart by a space."""
    text, joined = "", True
    for _, who, line in turns:
        if who != side:
            continue
        piece = line[:-1] if line.endswith("\\") and not line.endswith("\\\\") else line
        text += ("" if joined else " ") + piece
        joined = piece is not line
    return text


def numbered_words(letter, length):
    """Words that tell where they stand (A00001 A00002 ...), length
    characters in all: a lost, doubled or changed character shows."""
    text = " ".join("%s%05d" % (letter, n) for n in range(1, length // 7 + 2))
    return text[:length].rsplit(" ", 1)[0]


def last_words_shown(pane, count):
    rows = [t[2:78] for t in row_texts(pane.cells())[2:22]]
    return " ".join(rows).split()[-count:]


class BusyHostTest(unittest.TestCase):
    """Long runs of characters with the machine's processors kept busy beside
    the program: every character arrives, and the program reports none lost."""

    def setUp(self):
        PracticeLineTest.setUp(self)
        self.modems = []

    def tearDown(self):
        PracticeLineTest.tearDown(self)
        for modem in self.modems:
            modem.close()

    def dial(self, pane, number, on_line="ON LINE"):
        pane.wait_for(lambda: about_shown(pane.cells()), "the about screen")
        pane.keys("Space")
        pane.wait_for(lambda: menu_shown(pane.cells()), "the main menu")
        pane.keys("D")
        pane.wait_for(lambda: "Type the phone number now > " in pane.text(), "the dialling prompt")
        pane.keys(number, "Enter")
        pane.wait_for(lambda: on_line in pane.text(), "on line", seconds=40)

    def hang_up_and_leave(self, pane):
        pane.keys("Escape")
        pane.wait_for(lambda: "Hung up." in pane.text(), "the hang-up", seconds=60)
        pane.wait_for(lambda: pane.keys("Escape") or menu_shown(pane.cells()), "the main menu", seconds=30)
        pane.keys("X")
        self.assertEqual(pane.exit_code(), 0)
        # Nothing said at the end: no character was lost on the way in.
        self.assertEqual(pane.output_lines(), [])

    def test_a_5000_character_paste_to_the_echoing_device_comes_back_whole(self):
        pane = self.pane
        self.dial(pane, "555-0101")
        pane.keys("q", "Enter")  # the first key meets the echo test (PasteTest)
        pane.wait_for(lambda: "Q" in "".join(t[2:78] for t in pane.text().split("\n")[4:22]),
                      "the first key's echo")
        paste = numbered_words("P", 5000) + " END"
        path = os.path.join(self.folder, "paste.txt")
        with open(path, "w") as f:
            f.write(paste)
        with BusyLoops():
            pane.tmux("load-buffer", path)
            pane.tmux("paste-buffer")
            pane.wait_for(lambda: last_words_shown(pane, 1) == ["END"], "the echo of the whole paste",
                          seconds=240)
        self.assertEqual(last_words_shown(pane, 40), paste.split()[-40:])
        self.hang_up_and_leave(pane)
        turns = read_transcript(self.transcript)
        # The first key's line end is in our turn (escaped); every word of
        # the paste follows it whole and in order.
        self.assertEqual(turn_text(turns, "me").replace("\\x0D", " ").split(),
                         ("Q " + paste).split())
        self.assertLessEqual({text for _, side, text in turns if side == "them"}, {"Q"})

    def test_a_20000_character_burst_from_the_far_end_arrives_whole(self):
        modem = FakeModem("tcp", connect_word=b"CONNECT 1200")
        self.modems.append(modem)
        self.pane.close()
        pane = self.pane = Pane("%s --dir %s --line tcp:127.0.0.1:%d --transcript %s"
                                % (TALVORIN, self.folder, modem.port, self.transcript), env=FAST)
        self.dial(pane, "5550100", "AT 1200 BAUD")
        burst = numbered_words("B", 20000) + " END GA"
        with BusyLoops():
            modem.send(burst.encode() + b"\r\n")
            pane.wait_for(lambda: last_words_shown(pane, 2) == ["END", "GA"], "the end of the burst",
                          seconds=240)
        self.assertEqual(last_words_shown(pane, 40), burst.split()[-40:])
        modem.carrier_lost()
        pane.wait_for(lambda: "DISCONNECTED BY OTHER ASCII DEVICE" in pane.text(), "the lost carrier")
        pane.wait_for(lambda: pane.keys("Escape") or menu_shown(pane.cells()), "the main menu", seconds=30)
        pane.keys("X")
        self.assertEqual(pane.exit_code(), 0)
        self.assertEqual(pane.output_lines(), [])
        self.assertEqual(turn_text(read_transcript(self.transcript), "them"), burst)


BUILD_DIR = None


class InstallTest(unittest.TestCase):
    """`cmake --install` into a folder of its own: both programs, the manual
    page and the README. that the installed program shows."""

    def setUp(self):
        self.prefix = tempfile.mkdtemp(prefix="talvorin-prefix-")
        self.folder = tempfile.mkdtemp(prefix="talvorin-dir-")
        self.panes = []

    def tearDown(self):
        for pane in self.panes:
            pane.close()
        shutil.rmtree(self.prefix, ignore_errors=True)
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_install_puts_the_programs_the_manual_and_the_readme_in_place(self):
        result = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", self.prefix], capture_output=True,
                                text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        for path in ("bin/talvorin", "bin/talvorin-modem"):
            self.assertTrue(os.access(os.path.join(self.prefix, path), os.X_OK), path)
        with open(os.path.join(self.prefix, "share/man/man1/talvorin.1")) as f:
            self.assertTrue(f.read().startswith(".TH TALVORIN 1"))
        for program in ("talvorin", "talvorin-modem"):
            out = subprocess.run([os.path.join(self.prefix, "bin", program), "--version"], capture_output=True,
                                 text=True, timeout=10)
            self.assertEqual((out.returncode, out.stdout), (0, "%s 1.2\n" % program))
        # No README. in the settings folder: the installed one shows under T.
        settings_file(self.folder)
        pane = Pane("%s/bin/talvorin --dir %s" % (self.prefix, self.folder), env=FAST)
        self.panes.append(pane)
        pane.wait_for(lambda: about_shown(pane.cells()), "the about screen")
        pane.keys("Space")
        pane.wait_for(lambda: "T    TDD/ASCII information." in pane.text(), "the menu with T")
        pane.keys("T")
        pane.wait_for(lambda: "TO CALL SOMEONE" in pane.text(), "the installed README.")
        pane.wait_for(lambda: pane.keys("Space") or menu_shown(pane.cells()), "the main menu")
        pane.keys("X")
        self.assertEqual(pane.exit_code(), 0)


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

    def test_a_test_clock_rate_out_of_range_is_refused(self):
        for rate in ("0", "101", "ten"):
            with self.subTest(rate=rate):
                result = subprocess.run([TALVORIN, "--version"], capture_output=True, text=True, timeout=10,
                                        stdin=subprocess.DEVNULL,
                                        env=dict(os.environ, LSAN_OPTIONS=LSAN_OPTIONS, TALVORIN_CLOCK_RATE=rate))
                self.assertEqual(result.returncode, 0)  # --version answers before the machine
                result = subprocess.run([TALVORIN, "--dir", "/nonexistent"], capture_output=True, text=True,
                                        timeout=10, stdin=subprocess.DEVNULL,
                                        env=dict(os.environ, LSAN_OPTIONS=LSAN_OPTIONS, TALVORIN_CLOCK_RATE=rate))
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stderr.splitlines(),
                                 ["talvorin: TALVORIN_CLOCK_RATE=%s: a whole number from 1 to 100" % rate])

    def test_help(self):
        result = self.run_options("--help")
        self.assertEqual(result.returncode, 0)
        for words in ("--dir", "--line", "tcp:HOST:PORT", "/dev/", "--profile", "--transcript",
                      "555-0100", "555-0101", "555-0102", "555-0103"):
            self.assertIn(words, result.stdout)
        # Every modem profile that the README names, each a value --profile takes.
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")) as f:
            readme = f.read()
        item = readme[readme.index("- `--profile NAME`"):]
        profiles = re.findall(r"`([a-z0-9-]+)`", item[:item.index("\n- ")])
        self.assertGreaterEqual(len(profiles), 10, profiles)
        listed = result.stdout[result.stdout.index("--profile NAME  "):result.stdout.index("--transcript FILE\n")]
        for name in profiles:
            with self.subTest(profile=name):
                self.assertRegex(listed, r"[ ,]%s[ ,\n]" % re.escape(name))
                with tempfile.TemporaryDirectory() as folder:
                    self.assertNotIn("no such modem profile",
                                     self.run_options("--dir", folder, "--profile", name).stderr)

    def test_version(self):
        result = self.run_options("--version")
        self.assertEqual((result.returncode, result.stdout), (0, "talvorin 1.2\n"))

    def test_run_gives_drive_c_the_projects_readme_when_it_has_none(self):
        # ./run in a copy of the project, with a cmake and a talvorin that
        # only say they ran: what lands in build/drive-c.
        project = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
        top = tempfile.mkdtemp(prefix="talvorin-run-")
        try:
            shutil.copy(os.path.join(project, "run"), top)
            shutil.copytree(os.path.join(project, ".ci"), os.path.join(top, ".ci"))
            os.makedirs(os.path.join(top, "doc"))
            shutil.copy(os.path.join(project, "doc", "README."), os.path.join(top, "doc"))
            os.makedirs(os.path.join(top, "build", "default", "host"))
            open(os.path.join(top, "build", "default", "build.ninja"), "w").close()
            tools = os.path.join(top, "tools")
            os.makedirs(tools)
            for path, text in ((os.path.join(tools, "cmake"), "#!/bin/sh\nexit 0\n"),
                               (os.path.join(top, "build", "default", "host", "talvorin"),
                                "#!/bin/sh\necho \"talvorin $*\"\n")):
                with open(path, "w") as f:
                    f.write(text)
                os.chmod(path, 0o755)
            env = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"])
            drive = os.path.join(top, "build", "drive-c")
            with open(os.path.join(project, "doc", "README."), "rb") as f:
                ours = f.read()
            self.assertIn(b"TO CALL SOMEONE", ours)  # a text a newcomer can follow
            # None there: the project's is put in; a README. of the user's own
            # (in any case of its name) is left alone, and nothing is added.
            for own in (None, "readme", "README."):
                with self.subTest(own=own):
                    shutil.rmtree(drive, ignore_errors=True)
                    if own:
                        os.makedirs(drive)
                        with open(os.path.join(drive, own), "w") as f:
                            f.write("MY OWN NOTES\n")
                    result = subprocess.run([os.path.join(top, "run")], capture_output=True, text=True,
                                            timeout=30, env=env, stdin=subprocess.DEVNULL)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stdout, "talvorin --dir build/drive-c\n")
                    self.assertEqual(os.listdir(drive), [own or "README."])
                    with open(os.path.join(drive, own or "README."), "rb") as f:
                        self.assertEqual(f.read(), b"MY OWN NOTES\n" if own else ours)
        finally:
            shutil.rmtree(top, ignore_errors=True)

    def test_a_folder_that_cannot_take_the_settings_is_refused_before_the_set_up(self):
        parent = tempfile.mkdtemp(prefix="talvorin-ro-")
        try:
            os.chmod(parent, 0o755)
            folder = os.path.join(parent, "settings")
            os.mkdir(folder, 0o555)
            os.chmod(folder, 0o555)

            # As root, the check runs as nobody: root writes anywhere.
            def as_nobody():
                if os.getuid() == 0:
                    os.setgid(65534)
                    os.setuid(65534)
            result = subprocess.run([TALVORIN, "--dir", folder], capture_output=True, text=True, timeout=10,
                                    stdin=subprocess.DEVNULL, preexec_fn=as_nobody,
                                    env=dict(os.environ, LSAN_OPTIONS=LSAN_OPTIONS))
            self.assertEqual(result.returncode, 2, result.stderr)
            lines = result.stderr.splitlines()
            self.assertEqual(len(lines), 1, lines)
            self.assertIn(folder, lines[0])
            self.assertIn("Permission denied", lines[0])
            self.assertIn("TALVORIN.DAT", lines[0])
            self.assertEqual(os.listdir(folder), [])
        finally:
            os.chmod(os.path.join(parent, "settings"), 0o755)
            shutil.rmtree(parent, ignore_errors=True)

    def test_needs_a_terminal(self):
        with tempfile.TemporaryDirectory() as folder:
            settings_file(folder)
            result = self.run_options("--dir", folder)
            self.assertEqual(result.returncode, 2)
            self.assertIn("terminal", result.stderr)


PARTS = {"options": ["OptionsTest"], "tmux": ["TmuxTest"],
         "line": ["LineTest", "PracticeLineTest"],
         "faithful": ["FaithfulLineTest", "PasteTest", "DeviceLockTest", "BusyHostTest",
                      "ExchangeLineTest"]}


def main():
    global TALVORIN
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    loader = unittest.TestLoader()
    if sys.argv[1] == "--list":
        # One name a line, for the build to register each test of a part
        # as a test of its own.
        for case in PARTS[sys.argv[2]]:
            for name in loader.getTestCaseNames(globals()[case]):
                print("%s.%s" % (case, name))
        return 0
    TALVORIN = os.path.abspath(sys.argv[1])
    # The program keeps its settings in the user's configuration folder
    # unless told otherwise: never the real one in a test.
    home = tempfile.mkdtemp(prefix="talvorin-home-")
    os.environ["HOME"] = home
    os.environ["XDG_CONFIG_HOME"] = os.path.join(home, ".config")
    try:
        return run_part(part_of(sys.argv))
    finally:
        shutil.rmtree(home, ignore_errors=True)


def part_of(argv):
    return argv[2] if len(argv) > 2 else "all"


def run_part(part):
    loader = unittest.TestLoader()
    suite = unittest.TestSuite()
    if "." in part:  # one test, Class.method
        if part.split(".")[0] != "OptionsTest" and shutil.which("tmux") is None:
            print("tmux is missing: skipped")
            return 77
        suite.addTests(loader.loadTestsFromName(part, sys.modules[__name__]))
        result = unittest.TextTestRunner(verbosity=2).run(suite)
        return 0 if result.wasSuccessful() else 1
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
    if part in ("faithful", "all"):
        if shutil.which("tmux") is None:
            print("tmux is missing: skipped")
            return 77
        suite.addTests(loader.loadTestsFromTestCase(FaithfulLineTest))
        suite.addTests(loader.loadTestsFromTestCase(PasteTest))
        suite.addTests(loader.loadTestsFromTestCase(DeviceLockTest))
        suite.addTests(loader.loadTestsFromTestCase(BusyHostTest))
        suite.addTests(loader.loadTestsFromTestCase(ExchangeLineTest))
    if part == "install":
        global BUILD_DIR
        BUILD_DIR = os.path.abspath(sys.argv[3])
        if shutil.which("tmux") is None:
            print("tmux is missing: skipped")
            return 77
        suite.addTests(loader.loadTestsFromTestCase(InstallTest))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
