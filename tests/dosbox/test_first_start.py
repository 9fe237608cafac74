"""TALVORIN.COM in DOSBox without TALVORIN.DAT: the set-up dialogue of a
first start. One serial port gives the one-port sentence, two give the port
list and the question; then the modem probe with its progress bar, the
report for the modem's profile, the dialling question, the 16-byte settings
file, and a next start that goes straight to the modem initialisation."""

import os
import sys

import dosbox_test
import harness
from frame_checks import satisfied
from terminal_screens import (ABILITIES, WHITE, YELLOW, initialising_problems,
                              main_menu_problems, settings_record,
                              work_window_problems, about_problems)

SETUP_TITLE = "*** SET UP MENU ***"
CHECK_1 = "I am going to check to see if I can communicate with your modem."
CHECK_2 = "Make sure that your modem is turned on, then press any key."
CHECKING = "Checking your modem..."
YES_1 = "Yes! I successfully communicated with this modem. I am going to"
YES_2 = "learn about the modem's capacity. Wait for a few seconds."
DIAL_1 = "What kind of telephone dialing do you have? Pulse or Touchtone?"
DIAL_2 = "Press P for Pulse -or- T for Touchtone. If not sure, use P. > "
COMPATIBLE = "  * The TALVORIN software is probably fully compatible with this modem."
X99_LINE = "  * May not detect busy calls or dialtone. (Modem accepts X99)"

LIGHT, DARK = "\u2591", "\u2593"            # B0h, B2h
BAR_ROW, BAR_COL = 7, 12                   # window row, column of the first shade

# The probe's lines in the order they go out: the lone carriage return and
# "AT" of the first contact, "AT" of the settle delay, then the abilities.
PROBE_LINES = [b"\r", b"AT\r", b"AT\r"] + [b"AT" + c + b"\r" for c in (
    b"E1", b"Q0", b"V1", b"S9=8", b"S7=255", b"S0=0", b"S10=35", b"X4",
    b"X99", b"X7", b"Z")]

# Profiles of the simulated modem: what it accepts, the report it earns,
# the line the initialisation sends then.
PROFILES = {
    "standard": (frozenset(ABILITIES) - {"X99"}, [COMPATIBLE],
                 b"ATE1V1Q0S9=8S0=0S7=255S10=35X7\r"),
    "accepts-everything": (frozenset(ABILITIES), [X99_LINE],
                           b"ATE1V1Q0S9=8S0=0S7=255S10=35X4\r"),
}


class FirstStart(dosbox_test.TestCase):

    def test_one_port_standard_modem_then_next_start(self):
        folder = self.first_start(serial_extra=[], profile="standard",
                                  port_rows=self.one_port_rows)
        self.next_start(folder, PROFILES["standard"][2])

    def test_two_ports_question_accepts_everything(self):
        self.first_start(serial_extra=["dummy"], profile="accepts-everything",
                         port_rows=self.two_port_rows)

    def test_only_com3_irq_question(self):
        # COM3 alone, on IRQ 5: the sentence names port 3, the IRQ is asked,
        # and the probe only hears the modem through that interrupt line.
        self.first_start(serial_extra=[], profile="standard",
                         port_rows=self.com3_rows, slot=3, irq=5)

    # -- the port part of the dialogue

    def one_port_rows(self, box):
        """The one-port sentence; returns the work-window segments so far
        and the row the modem check starts on."""
        return [(4, 1, "Serial port is set for 1 because it is the only port.", WHITE)], 6

    def com3_rows(self, box):
        asked = [(4, 1, "Serial port is set for 3 because it is the only port.", WHITE),
                 (5, 1, "What is Interrupt Number? (SEE SERIAL CARD MANUAL)", WHITE)]
        box.wait_for(satisfied(work_window_problems,
                               asked + [(6, 1, "Type 2,3,4, or 5> ", WHITE)],
                               [(2, SETUP_TITLE)]),
                     timeout=15, what="the IRQ question")
        # Only 2 to 5 answer it; no ESC.
        box.key("1", "6", "Escape", "5")
        return asked + [(6, 1, "Type 2,3,4, or 5> 5", WHITE)], 8

    def two_port_rows(self, box):
        dashes = "-" * (52 - 37)
        ports = [(4, 1, "Serial ports found: ", WHITE),
                 (4, 22, "Com1 (Standard)" + dashes + "Available", YELLOW),
                 (5, 22, "Com2 (Standard)" + dashes + "Available", YELLOW),
                 (7, 1, "Which serial port is the modem connected to now? "
                  "(Guess if you do not know)", WHITE)]
        # "Type 1, 2, ", two backspaces and two spaces blank the last ", ";
        # no ESC at a first start.
        prompt = [(9, 1, "Type 1, 2  > ", WHITE)]
        box.wait_for(satisfied(work_window_problems, ports + prompt,
                               [(2, SETUP_TITLE)]),
                     timeout=15, what="the port list and question")
        # ESC is not offered and a port that is not there is refused: the
        # screen waits for 1 or 2.
        box.key("Escape", "3", "9")
        box.key("1")
        return ports + [(9, 1, "Type 1, 2  > 1", WHITE)], 12

    # -- the runs

    def first_start(self, serial_extra, profile, port_rows, slot=1, irq=None):
        """A first start with the modem on serial<slot>, serial_extra in
        the slots after it, the slots before it disabled."""
        accepts, report, init_line = PROFILES[profile]
        modem = self.modem(profile=profile)
        folder = self.session.folder({"TALVORIN.COM": self.args.com})
        serial = ["disabled"] * (slot - 1) + [harness.nullmodem(modem.port, irq)]
        box = self.session.run(folder, "TALVORIN.COM", hold=True,
                               serial=serial + serial_extra, limit=120)
        self.addCleanup(box.stop)
        box.wait_for(satisfied(about_problems, readme=False), timeout=30,
                     what="the about screen")
        box.key("space")

        segments, row = port_rows(box)
        segments = segments + [(row, 1, CHECK_1, WHITE), (row + 1, 1, CHECK_2, WHITE)]
        box.wait_for(satisfied(work_window_problems, segments, [(2, SETUP_TITLE)]),
                     timeout=15, what="the modem check's key prompt")
        self.assertEqual(modem.received(), b"", "nothing before the key")
        box.key("space")
        box.wait_for(satisfied(work_window_problems,
                               segments + [(row + 3, 1, CHECKING, WHITE)],
                               [(2, SETUP_TITLE)]),
                     timeout=10, what="Checking your modem...")

        # The progress bar: eleven light shades turn dark one by one.
        seen = []

        def bar(screen):
            if screen.contains("No. I can not communicate"):
                self.fail("the probe did not hear the modem:\n" + screen.dump())
            text = screen.text(BAR_ROW + 2, 3, 78)
            if not text.startswith("Processing "):
                return "no progress bar"
            shades = text[BAR_COL - 1:BAR_COL + 10]
            dark = len(shades) - len(shades.lstrip(DARK))
            if shades != DARK * dark + LIGHT * (11 - dark):
                self.fail("progress bar %r" % text)
            if not seen or seen[-1] != dark:
                seen.append(dark)
            return "" if screen.contains(DIAL_2.rstrip()) else "still probing"

        box.wait_for(bar, timeout=60, what="the end of the probe",
                     interval=0.02)
        self.assertEqual(seen, sorted(seen), "shades turned back: %s" % seen)
        self.assertEqual(seen[0], 0, "the bar starts all light: %s" % seen)
        self.assertEqual(seen[-1], 11, seen)
        self.assertTrue(any(0 < k < 11 for k in seen),
                        "no bar half done was seen: %s" % seen)
        self.note("%s: dark shades seen %s" % (profile, seen))

        done = [(4, 1, YES_1, WHITE), (5, 1, YES_2, WHITE),
                (BAR_ROW, 1, "Processing " + DARK * 11 + ". DONE!", WHITE)]
        done += [(BAR_ROW + 1 + i, 1, line, WHITE) for i, line in enumerate(report)]
        ask = BAR_ROW + len(report) + 2
        question = done + [(ask, 1, DIAL_1, WHITE), (ask + 1, 1, DIAL_2, WHITE)]
        box.wait_for(satisfied(work_window_problems, question, [(2, SETUP_TITLE)]),
                     timeout=10, what="the report and the dialling question")
        self.assertEqual(modem.received(), b"".join(PROBE_LINES))
        # Only P or T answers; lower case counts.
        box.key("x", "Escape", "t")

        # The file is written, then the initialisation and the menu follow.
        # "Saving configuration..." stands for far less than a frame before
        # the initialisation clears the window: no screenshot can catch it.
        box.wait_for(satisfied(main_menu_problems, readme=False), timeout=20,
                     what="the main menu after set-up")
        with open(os.path.join(folder, self.dat_name(folder)), "rb") as f:
            saved = f.read()
        # The IRQ byte keeps its 0 from program load unless it was asked.
        self.assertEqual(saved, settings_record(accepts, dial="T", port=str(slot),
                                                irq=irq or 0, settle=0),
                         "TALVORIN.DAT after a first start")
        self.assertEqual(modem.received(), b"".join(PROBE_LINES) + init_line)

        box.key("x")
        self.assertEqual(box.wait_exit_code(), 0)
        box.release()
        box.wait()
        self.note("first start, %s modem: %.1f s" % (profile, box.duration()))
        return folder

    def next_start(self, folder, init_line):
        """A start with the file just written: the about screen, then
        "Initializing modem..." with no set-up screen in between."""
        modem = self.modem()
        box = self.session.run(folder, "TALVORIN.COM", hold=True,
                               serial=[harness.nullmodem(modem.port)], limit=60)
        self.addCleanup(box.stop)
        box.wait_for(satisfied(about_problems, readme=False), timeout=30,
                     what="the about screen")
        box.key("space")

        def initialising(screen):
            if screen.contains(SETUP_TITLE):
                self.fail("set-up ran again:\n" + screen.dump())
            return "".join(initialising_problems(screen)[:1])

        box.wait_for(initialising, timeout=10, what="Initializing modem...",
                     interval=0.02)
        box.wait_for(satisfied(main_menu_problems, readme=False), timeout=10,
                     what="the main menu")
        self.assertEqual(modem.received(), init_line)
        box.key("x")
        self.assertEqual(box.wait_exit_code(), 0)
        box.release()
        box.wait()

    @staticmethod
    def dat_name(folder):
        names = [n for n in os.listdir(folder) if n.upper() == "TALVORIN.DAT"]
        if not names:
            raise AssertionError("no TALVORIN.DAT in %s" % os.listdir(folder))
        return names[0]


if __name__ == "__main__":
    sys.exit(dosbox_test.main())
