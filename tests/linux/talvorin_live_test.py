#!/usr/bin/env python3
"""Two `talvorin` programs on a live sound line: each in a tmux pane with
`--audio` on an ALSA device that is no hardware (live_line.py: ALSA's file
plugin on FIFOs, a relay moving 20 ms blocks each way on its own clock), so
that each side's automoding meets a far end that reacts.

A pairing is a line of PAIRINGS: the options of the caller and of the
answerer, what each screen says once on line, and who types first and when.
Each pairing is a test of its own (LiveTest.test_NAME); the time from the
pick-up to each side's on-line message is printed.

Usage: talvorin_live_test.py PATH_TO_TALVORIN [all|LiveTest.NAME]
       talvorin_live_test.py --list
Exit code 77 (skipped) when tmux is missing.
"""
import collections
import os
import shutil
import signal
import sys
import tempfile
import threading
import time
import unittest

from live_line import LiveLine
from talvorin_tmux_test import Pane, about_shown, menu_shown, settings_file

TALVORIN = None
# Generous: two programs, a relay and tmux on a loaded machine.
ON_LINE_SECONDS = 90
TEXT_SECONDS = 60
RETRY_SECONDS = 20

BAUDOT45 = "*** ON LINE WITH OTHER BAUDOT DEVICE AT 45.45 BAUD ***"
BAUDOT50 = "*** ON LINE WITH OTHER BAUDOT DEVICE AT 50 BAUD ***"
EDT = "*** ON LINE WITH OTHER EDT DEVICE AT 110 BAUD ***"
DTMF = "*** ON LINE WITH OTHER DTMF DEVICE ***"
V21 = "*** ON LINE WITH OTHER V.21 DEVICE AT 300 BAUD ***"
BELL103 = "*** ON LINE WITH OTHER ASCII DEVICE AT 300 BAUD ***"
V23 = "*** ON LINE WITH OTHER V.23 DEVICE AT 1200/75 BAUD ***"

# caller, answerer: their options. caller_sees, answerer_sees: their on-line
# messages. first: who types first, "caller" or "answerer", or "probe": the
# caller, once the answerer's probe (any text of the far end's) is on its
# screen; typing_at: seconds after the pick-up at which that side starts,
# once it is on line (None: at once); tries: how often the first side types
# its text when the far end has not shown it (an automatic side may not hear
# a half-duplex far end while it plays its own tones, which a loaded machine
# may shift under the text). The other side answers once the first side's
# text has come.
Pairing = collections.namedtuple(
    "Pairing", "caller answerer caller_sees answerer_sees first typing_at tries",
    defaults=("caller", None, 3))

PAIRINGS = {
    # The caller's CI starts the answerer's probes at once; the caller reads
    # the first (Baudot in the global order) and its user answers it.
    "automatic_caller_and_answerer": Pairing("", "", BAUDOT45, BAUDOT45, first="probe"),
    "baudot45_caller": Pairing("--textphone baudot45", "", BAUDOT45, BAUDOT45),
    "baudot50_caller": Pairing("--textphone baudot50", "", BAUDOT50, BAUDOT50),
    "edt_caller": Pairing("--textphone edt", "", EDT, EDT),
    "dtmf_caller": Pairing("--textphone dtmf", "", DTMF, DTMF),
    "v21_caller": Pairing("--textphone v21", "", V21, V21),
    "bell103_caller": Pairing("--textphone bell103", "", BELL103, BELL103),
    "v23_caller": Pairing("--textphone v23", "", V23, V23),
    # A DTMF textphone whose user types while the answerer plays its first answer tone.
    "dtmf_caller_typing_at_4_s": Pairing("--textphone dtmf", "", DTMF, DTMF, typing_at=4),
    # A TTY whose user waits for the answerer to type first: the answerer's
    # probe asks, and the caller answers it.
    "baudot45_caller_waits_for_the_probe": Pairing("--textphone baudot45", "", BAUDOT45,
                                                   BAUDOT45, first="probe", tries=1),
    # Far ends that start typing while the other side plays its tones or
    # probes (the pairs of textphones in the host tests hold each moment to
    # the whole text at once; here a loaded machine may cost a turn its
    # sound, so it may be typed once more).
    "baudot45_caller_typing_at_4_s": Pairing("--textphone baudot45", "", BAUDOT45, BAUDOT45,
                                             typing_at=4, tries=2),
    "baudot50_caller_typing_at_16_s": Pairing("--textphone baudot50", "", BAUDOT50, BAUDOT50,
                                              typing_at=16, tries=2),
    "edt_caller_typing_at_10_s": Pairing("--textphone edt", "", EDT, EDT, typing_at=10,
                                         tries=2),
    "baudot45_answerer_typing_at_12_s": Pairing("", "--textphone baudot45", BAUDOT45,
                                                BAUDOT45, first="answerer", typing_at=12,
                                                tries=2),
    # A TTY that answers and types first: the automatic caller finds it.
    "baudot45_answerer_types_first": Pairing("", "--textphone baudot45", BAUDOT45, BAUDOT45,
                                             first="answerer"),
}

# What each side types: what every mode carries.
TEXT = {"caller": "CALLER HERE 42 GA", "answerer": "ANSWER 73 OK GA"}
OTHER = {"caller": "answerer", "answerer": "caller"}


def program_pid(folder):
    """The process ID of the talvorin whose --dir is folder."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                args = f.read().decode(errors="replace").split("\0")
        except OSError:
            continue
        if os.path.basename(args[0]) == "talvorin" and folder in args:
            return int(entry)
    raise AssertionError("no talvorin runs with --dir " + folder)


def in_colour(pane, fg):
    """The conversation's letters, figures and marks in one colour (the far
    end's white 15, our yellow 14), in reading order."""
    return "".join(c.char for row in pane.cells()[4:22] for c in row[2:78]
                   if c.fg == fg and c.char != " ")


class LiveCall:
    """A call between two programs on a live line: the caller in pane
    "caller" on device "caller", the answerer likewise."""

    def __init__(self, folder, caller="", answerer=""):
        self.line = LiveLine(folder, names=("caller", "answerer"))
        self.panes, self.dirs = {}, {}
        for side, options in (("caller", caller), ("answerer", answerer)):
            self.dirs[side] = os.path.join(folder, side)
            os.mkdir(self.dirs[side])
            settings_file(self.dirs[side])
            self.panes[side] = Pane("%s %s --dir %s --audio %s %s" % (
                self.line.env(), TALVORIN, self.dirs[side], side, options))
        for pane in self.panes.values():
            pane.wait_for(lambda: about_shown(pane.cells()), "the about screen", seconds=60)
            pane.keys("Space")
            pane.wait_for(lambda: menu_shown(pane.cells()), "the main menu", seconds=60)
        self.picked_up = None
        self.on_line_at = {}
        self.watcher = None

    def watch_on_line(self):
        """Notes when each side's screen first says it is on line."""
        while len(self.on_line_at) < 2 and not self.line.stopping.is_set():
            for side, pane in self.panes.items():
                if side not in self.on_line_at and self.on_line(side):
                    self.on_line_at[side] = self.since_pick_up()
            time.sleep(0.1)

    def pick_up(self):
        """The answerer answers and the caller goes off hook at once (the
        call was placed with the phone)."""
        caller = self.panes["caller"]
        caller.keys("D")
        caller.wait_for(lambda: "Type the phone number now > " in caller.text(), "the dialling prompt")
        self.panes["answerer"].keys("A")
        caller.keys("5550123", "Enter")
        self.picked_up = time.monotonic()
        self.watcher = threading.Thread(target=self.watch_on_line, daemon=True)
        self.watcher.start()

    def since_pick_up(self):
        return time.monotonic() - self.picked_up

    def wait_on_line(self, side, message):
        pane = self.panes[side]
        pane.wait_for(lambda: message in pane.text(), "the %s on line" % side, seconds=ON_LINE_SECONDS)

    def on_line(self, side):
        return "*** ON LINE WITH" in self.panes[side].text()

    def say(self, side, text, tries=3):
        """side types text and a line end; the other side shows it as the
        far end's, and side shows it as its own. Side types it again, as a
        user would, when the far end has not shown it after a while: a
        program that a loaded machine (or a sanitizer) holds up for longer
        than its device keeps loses sound, as on a real device."""
        pane, far = self.panes[side], self.panes[OTHER[side]]
        words = text.replace(" ", "")
        for attempt in range(tries, 0, -1):
            shown = in_colour(pane, 14).count(words)
            pane.keys(text, "Enter")
            pane.wait_for(lambda: in_colour(pane, 14).count(words) > shown, "%s's own text" % side)
            try:
                far.wait_for(lambda: words in in_colour(far, 15),
                             "%s's text at the %s" % (side, OTHER[side]),
                             seconds=TEXT_SECONDS if attempt == 1 else RETRY_SECONDS)
                return
            except AssertionError:
                if attempt == 1:
                    raise

    def pid(self, side):
        return program_pid(self.dirs[side])

    def hang_up_and_leave(self):
        """Both hang up and leave; a side whose far end was quicker (its
        carrier gone) shows that, or the menu its ESC then led to, and
        leaves as well."""
        for side, pane in self.panes.items():
            pane.keys("Escape")
        for side, pane in self.panes.items():
            pane.wait_for(lambda: "Hung up." in pane.text() or "HUNG UP ***" in pane.text()
                          or menu_shown(pane.cells()), "the %s's hang-up" % side, seconds=30)
            pane.keys("X")
        return {side: pane.exit_code() for side, pane in self.panes.items()}

    def close(self):
        self.line.stopping.set()
        if self.watcher:
            self.watcher.join(timeout=5)
        for pane in self.panes.values():
            pane.close()
        self.line.close()


class LiveTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="talvorin-live-")
        self.call = None

    def tearDown(self):
        if self.call:
            self.call.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def start(self, caller="", answerer=""):
        self.call = LiveCall(self.folder, caller, answerer)
        self.call.pick_up()
        return self.call

    def converse(self, pairing):
        call = self.start(pairing.caller, pairing.answerer)
        first = pairing.first
        if first == "probe":
            caller = call.panes["caller"]
            call.wait_on_line("caller", pairing.caller_sees)
            caller.wait_for(lambda: in_colour(caller, 15), "the answerer's probe", seconds=ON_LINE_SECONDS)
            first = "caller"
        # A side types only once it is on line: keys before that end the
        # dialling or the answering. A fixed mode is on line at once.
        call.wait_on_line(first, pairing.caller_sees if first == "caller" else pairing.answerer_sees)
        if pairing.typing_at is not None:
            time.sleep(max(0.0, pairing.typing_at - call.since_pick_up()))
        call.say(first, TEXT[first], pairing.tries)
        call.wait_on_line("caller", pairing.caller_sees)
        call.wait_on_line("answerer", pairing.answerer_sees)
        call.say(OTHER[first], TEXT[OTHER[first]])
        call.watcher.join(timeout=5)
        print("%s: on line %.1f s after the pick-up at the caller, %.1f s at the answerer" % (
            self.id().split(".")[-1], call.on_line_at.get("caller", -1),
            call.on_line_at.get("answerer", -1)))
        self.assertEqual(call.hang_up_and_leave(), {"caller": 0, "answerer": 0})

    def on_line_in_edt(self):
        """An EDT caller and an automatic answerer on line, one turn each. A
        half-duplex call: a carrier that is gone while a side is stalled
        ends no call."""
        call = self.start("--textphone edt")
        call.wait_on_line("caller", EDT)
        call.say("caller", TEXT["caller"])
        call.wait_on_line("answerer", EDT)
        call.say("answerer", TEXT["answerer"])
        return call

    def test_a_program_stopped_and_continued_takes_keys_and_catches_up(self):
        """Ctrl-Z and fg, as SIGSTOP and SIGCONT: the device's reads block, and
        what it captured meanwhile is not made up sample by sample: the
        program is back at the line's present, its keys at once."""
        call = self.on_line_in_edt()
        pid = call.pid("caller")
        os.kill(pid, signal.SIGSTOP)
        try:
            time.sleep(3)
        finally:
            os.kill(pid, signal.SIGCONT)
        call.say("caller", "BACK AGAIN GA")
        side = call.line.side("caller")
        call.panes["caller"].wait_for(lambda: side.backlog() < 0.5,
                                      "the caller to take what its device captured", seconds=30)
        call.say("answerer", "STILL HERE GA")
        self.assertEqual(call.hang_up_and_leave(), {"caller": 0, "answerer": 0})

    def test_a_stopped_device_never_holds_up_the_keys(self):
        """The caller's device stops (its reads block) and comes back: keys
        typed meanwhile are taken and shown, and text flows afterwards."""
        call = self.on_line_in_edt()
        call.line.hold("caller", 3600)
        pane = call.panes["caller"]
        pane.keys("WAIT")
        pane.wait_for(lambda: "WAIT" in in_colour(pane, 14), "the keys typed while the device stopped")
        call.line.hold("caller", 0)
        pane.keys(" GA", "Enter")
        far = call.panes["answerer"]
        far.wait_for(lambda: "WAITGA" in in_colour(far, 15), "the text after the device came back",
                     seconds=TEXT_SECONDS)
        call.say("answerer", "THEN ME GA")
        self.assertEqual(call.hang_up_and_leave(), {"caller": 0, "answerer": 0})


def add_pairing(name, pairing):
    setattr(LiveTest, "test_" + name, lambda self: self.converse(pairing))


for _name, _pairing in PAIRINGS.items():
    add_pairing(_name, _pairing)


def main():
    global TALVORIN
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    loader = unittest.TestLoader()
    if sys.argv[1] == "--list":
        for name in loader.getTestCaseNames(LiveTest):
            print("LiveTest.%s" % name)
        return 0
    TALVORIN = os.path.abspath(sys.argv[1])
    if shutil.which("tmux") is None:
        print("tmux is missing: skipped")
        return 77
    part = sys.argv[2] if len(sys.argv) > 2 else "all"
    if part == "all":
        suite = loader.loadTestsFromTestCase(LiveTest)
    else:
        suite = loader.loadTestsFromName(part, sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
