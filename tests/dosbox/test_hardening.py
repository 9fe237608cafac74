"""TALVORIN.COM in DOSBox with what used to break it.

A settings file for COM3 whose IRQ byte is 200 (200 & 7 is the timer's
line) or 201 (the keyboard's): the record is no record, so the set-up runs
(COM1 with the modem and COM3 present: the port list, without ESC), saves a
sound file, and the terminal reaches the main menu and leaves with X.

A modem that reports "CONNECT 2400" (its computer side at 300 baud), calling
the practice person: the terminal is on line at 300 baud, the greeting shows,
and ESC hangs up for real: "+++", "ATH", "Hung up.", and the next call (the
busy number) is a command again, not data in a call left up.

A 270-digit number: the dialling prompt takes 250, and the dial command on
the line ends in its carriage return.

A folder named TALVORIN.DAT: refused before the set-up asks anything, with
what to do about it and DOS's error code as the exit code."""

import os
import sys

import dosbox_test
import harness
from frame_checks import FOR_MAIN_MENU, TO_HANG_UP, satisfied, status_bar_problems
from terminal_screens import (ALL_BUT_X99, WHITE, about_problems, main_menu_problems,
                              settings_record, shows, work_window_problems)

ON_LINE_300 = "*** ON LINE WITH OTHER ASCII DEVICE AT 300 BAUD ***"
GREETING = "HELLO THIS IS THE PRACTICE LINE GA"


class Hardening(dosbox_test.TestCase):

    def exchange(self, profile="standard"):
        if not self.args.modem:
            self.skipTest("needs talvorin-modem for the exchange")
        exchange = harness.ExchangeProcess(self.args.modem, self.session.work,
                                           profile=profile)
        self.addCleanup(exchange.stop)
        return exchange

    def start(self, folder, serial):
        box = self.session.run(folder, "TALVORIN.COM", hold=True, serial=serial,
                               limit=200)
        self.addCleanup(box.stop)
        box.wait_for(satisfied(about_problems, readme=False), timeout=30,
                     what="the about screen")
        box.key("space")
        return box

    def leave(self, box):
        box.wait_for(satisfied(main_menu_problems, readme=False), timeout=20,
                     what="the main menu")
        box.key("x")
        self.assertEqual(box.wait_exit_code(), 0)
        box.release()
        box.wait()

    def test_com3_irq_200_and_201_run_the_setup_then_work(self):
        for irq in (200, 201):
            with self.subTest(irq=irq):
                modem = self.modem(profile="standard")
                folder = self.session.folder({
                    "TALVORIN.COM": self.args.com,
                    "TALVORIN.DAT": settings_record(ALL_BUT_X99, port="3", irq=irq)})
                box = self.start(folder, [harness.nullmodem(modem.port), "disabled",
                                          "dummy"])
                # The port list without ESC: the stored record is no record.
                box.wait_for(shows("Which serial port is the modem connected to now?"),
                             timeout=20, what="the port question")
                box.wait_for(shows("Type 1, 3  > "), timeout=5, what="the prompt without ESC")
                box.key("1")
                box.wait_for(shows("then press any key."), timeout=15,
                             what="the modem check's key prompt")
                box.key("space")
                box.wait_for(shows("If not sure, use P. > "), timeout=60,
                             what="the dialling question")
                box.key("t")
                box.wait_for(shows("Initializing modem..."), timeout=20,
                             what="the modem initialisation")
                self.leave(box)
                with open(folder + "/TALVORIN.DAT", "rb") as f:
                    saved = f.read()
                self.assertEqual(len(saved), 16)
                self.assertEqual(saved[11:13], b"T1")

    def test_connect_2400_is_on_line_and_esc_hangs_up(self):
        exchange = self.exchange(profile="reports-2400")
        folder = self.session.folder({
            "TALVORIN.COM": self.args.com,
            "TALVORIN.DAT": settings_record(ALL_BUT_X99)})
        box = self.start(folder, [harness.nullmodem(exchange.port)])
        box.wait_for(satisfied(main_menu_problems, readme=False), timeout=20,
                     what="the main menu")
        box.key("d")
        box.wait_for(shows("Type the phone number now > "), timeout=10,
                     what="the dialling prompt")
        box.type_text("555-0100\r")
        greeted = [(4, 1, GREETING, WHITE)]
        box.wait_for(satisfied(work_window_problems, greeted, [(2, ON_LINE_300)], TO_HANG_UP),
                     timeout=40, what="on line at 300 baud, the greeting in white")
        before = len(exchange.received())
        box.key("Escape")
        box.wait_for(shows("Hung up."), timeout=30, what="Hung up.")
        box.wait_for(satisfied(status_bar_problems, FOR_MAIN_MENU), timeout=10,
                     what="the status bar for the main menu")
        harness.wait_received(exchange, b"ATH\rAT\r", timeout=10)
        self.assertRegex(exchange.received()[before:], rb"\A(\+\+\+){1,4}ATH\rAT\r\Z")
        # The modem takes commands again: the busy number answers BUSY.
        box.key("Escape")
        box.wait_for(satisfied(main_menu_problems, readme=False), timeout=10,
                     what="the main menu after the call")
        box.key("d")
        box.wait_for(shows("Type the phone number now > "), timeout=10,
                     what="the dialling prompt")
        box.type_text("555-0102\r")
        box.wait_for(shows("*** 555-0102 IS BUSY, TRY LATER ***"), timeout=20,
                     what="the busy message")
        box.key("Escape")
        self.leave(box)

    def test_270_digit_number_keeps_the_dial_commands_return(self):
        exchange = self.exchange()
        folder = self.session.folder({
            "TALVORIN.COM": self.args.com,
            "TALVORIN.DAT": settings_record(ALL_BUT_X99)})
        box = self.start(folder, [harness.nullmodem(exchange.port)])
        box.wait_for(satisfied(main_menu_problems, readme=False), timeout=20,
                     what="the main menu")
        before = len(exchange.received())
        box.key("d")
        box.wait_for(shows("Type the phone number now > "), timeout=10,
                     what="the dialling prompt")
        digits = "".join(str(i % 10) for i in range(270))
        box.type_text(digits + "\r", delay_ms=20)
        command = b"ATDT" + digits[:250].encode() + b"\r"
        harness.wait_received(exchange, command, timeout=30)
        self.assertEqual(exchange.received()[before:before + len(command)], command)
        # Whatever the exchange makes of it, the terminal is not left
        # waiting: a key stops the dialling, ESC the outcome.
        box.key("space")
        box.wait_for(satisfied(status_bar_problems, FOR_MAIN_MENU), timeout=30,
                     what="the status bar for the main menu")
        harness.wait_received(exchange, command + b"\x1bAT\r", timeout=10)
        box.key("Escape")
        self.leave(box)

    def test_a_folder_named_talvorin_dat_is_refused_before_any_question(self):
        modem = self.modem(profile="standard")
        folder = self.session.folder({"TALVORIN.COM": self.args.com})
        os.makedirs(os.path.join(folder, "TALVORIN.DAT"))
        box = self.start(folder, [harness.nullmodem(modem.port)])
        box.wait_for(shows("Rename or remove that folder, then start again."), timeout=20,
                     what="the refusal")
        code = box.wait_exit_code()
        self.note("exit code %d" % code)
        self.assertNotEqual(code, 0)
        for line in ("I/O error %d on TALVORIN.DAT" % code,
                     "TALVORIN.DAT is a folder, not a file: the settings cannot be saved in it."):
            box.wait_for(shows(line), timeout=5, what=line)
        box.wait_for(lambda s: "asked" if s.contains("SET UP MENU") else "", timeout=5,
                     what="no set-up on the screen")
        box.release()
        box.wait()
        self.assertEqual(modem.received(), b"", "nothing reached the modem")
        self.assertTrue(os.path.isdir(os.path.join(folder, "TALVORIN.DAT")))


if __name__ == "__main__":
    sys.exit(dosbox_test.main())
