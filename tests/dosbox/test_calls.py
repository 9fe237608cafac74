"""TALVORIN.COM in DOSBox on the phone exchange (talvorin-modem --exchange),
from a settings file with every ability but X99, tone dialling, COM1.

A call to the practice person (555-0100): the dialling menu, exactly the
dial command on the line, the ringing message, the on-line message at the
connection's speed, the greeting in white, typed text on the line and in
yellow (the person does not echo, so the echo test fails), the reply in
white; ESC hangs up with "+++" and "ATH\r", "Hung up." and the status bar
for the main menu. The port is back at 300 baud after the hang-up: the
pace of the "AT\r" sent then is compared with the dial command (300 baud)
and the escape and "ATH\r" (1200 baud) of the same run. Then a call to
the busy number.

A modem that connects at 300 baud at most, calling the echo device: the
300 form of the message, echo mode (every typed character shown once, in
yellow, when its echo comes), the typed text on the line at 300 baud."""

import re
import sys

import dosbox_test
import harness
from frame_checks import (FOR_MAIN_MENU, SEE_MAIN_MENU, TO_HANG_UP, cursor_problems,
                          satisfied)
from terminal_screens import (ALL_BUT_X99, WHITE, YELLOW, about_problems,
                              main_menu_problems, screen_pos, settings_record,
                              shows, work_window_problems)

INIT_LINE = b"ATE1V1Q0S9=8S0=0S7=255S10=35X7\r"
DIAL_TITLE = "*** DIALING MENU ***"
DIAL_ASK = "What is the phone number? To cancel, just press ENTER."
DIAL_PROMPT = "Type the phone number now > "
RINGING = "*** OTHER SIDE IS RINGING ***"
ON_LINE = "*** ON LINE WITH OTHER ASCII DEVICE AT %d BAUD ***"
GREETING = "HELLO THIS IS THE PRACTICE LINE GA"
# Typed in lower case: the terminal sends and shows it in upper case. The
# person answers a turn that ends in GA.
TYPED, SENT = "ok ga\r", b"OK GA\r"
REPLY = "I READ YOU. YOU SAID OK GA"


def waiting(number):
    return "Dialed %s. Waiting for connection..." % number


def pace(times):
    """Seconds a character over a run of arrival times."""
    return (times[-1] - times[0]) / (len(times) - 1)


class Calls(dosbox_test.TestCase):

    def start(self, profile="standard"):
        if not self.args.modem:
            self.skipTest("needs talvorin-modem for the exchange")
        exchange = harness.ExchangeProcess(self.args.modem, self.session.work,
                                           profile=profile)
        self.addCleanup(exchange.stop)
        folder = self.session.folder({
            "TALVORIN.COM": self.args.com,
            "TALVORIN.DAT": settings_record(ALL_BUT_X99)})
        clock = harness.ByteClock(exchange.log_path("555-0001"))
        self.addCleanup(clock.stop)
        box = self.session.run(folder, "TALVORIN.COM", hold=True,
                               serial=[harness.nullmodem(exchange.port)],
                               limit=150)
        self.addCleanup(box.stop)
        box.wait_for(satisfied(about_problems, readme=False), timeout=30,
                     what="the about screen")
        box.key("space")
        box.wait_for(satisfied(main_menu_problems, readme=False), timeout=15,
                     what="the main menu")
        self.assertEqual(exchange.received(), INIT_LINE)
        return exchange, box, clock

    def dial(self, box, exchange, number):
        """D and the number from the main menu; returns the offset of the
        dial command in the log."""
        before = len(exchange.received())
        box.key("d")
        box.wait_for(satisfied(work_window_problems,
                               [(4, 1, DIAL_ASK, WHITE), (5, 1, DIAL_PROMPT, WHITE)],
                               [(2, DIAL_TITLE)], SEE_MAIN_MENU),
                     timeout=10, what="the dialling menu")
        box.type_text(number + "\r")
        box.wait_for(satisfied(work_window_problems, [], [(2, waiting(number))],
                               TO_HANG_UP),
                     timeout=10, what="the waiting message")
        command = b"ATDT" + number.encode() + b"\r"
        harness.wait_received(exchange, command, timeout=5)
        self.assertEqual(exchange.received()[before:], command,
                         "the dial command and nothing else")
        return before

    def test_call_practice_person_hang_up_then_busy(self):
        exchange, box, clock = self.start()
        dial_at = self.dial(box, exchange, "555-0100")
        box.wait_for(shows(RINGING), timeout=15, what="the ringing message")

        # The standard modem connects at 1200 baud.
        on_line = [(2, ON_LINE % 1200)]
        # The greeting's line end shows as a space: wait for the cursor
        # behind it, so that typing comes after it.
        greeted = [(4, 1, GREETING, WHITE)]
        box.wait_for(lambda s: work_window_problems(s, greeted, on_line, TO_HANG_UP)
                     + cursor_problems(s, *screen_pos(len(GREETING) + 2, 4)) == [],
                     timeout=30, what="the greeting in white, the cursor after it")
        after_greeting = len(exchange.received())

        # Off the greeting's line end (a space), the typed turn in yellow,
        # its ENTER a space; then the person's reply in white.
        box.type_text(TYPED)
        conversation = [(4, 1, GREETING, WHITE), (4, 36, "OK GA", YELLOW)]
        box.wait_for(satisfied(work_window_problems, conversation, on_line,
                               TO_HANG_UP),
                     timeout=15, what="the typed text in yellow")
        harness.wait_received(exchange, SENT, timeout=5)
        self.assertEqual(exchange.received()[after_greeting:], SENT)
        conversation.append((4, 42, REPLY, WHITE))
        box.wait_for(satisfied(work_window_problems, conversation, on_line,
                               TO_HANG_UP),
                     timeout=20, what="the reply in white")

        # ESC hangs up: escape, ATH, and after the one-second pause the AT
        # that leaves the modem in command mode.
        after_typing = len(exchange.received())
        box.key("Escape")
        box.wait_for(satisfied(work_window_problems, conversation,
                               on_line + [(6, "Hung up.")], FOR_MAIN_MENU),
                     timeout=30, what="Hung up.")
        harness.wait_received(exchange, b"ATH\rAT\r", timeout=10)
        hang_up = exchange.received()[after_typing:]
        self.assertEqual(hang_up, b"+++ATH\rAT\r")

        # The pace of the line: the dial command went out at 300 baud, ATH
        # at 1200; the AT after the hang-up must be at 300. DOSBox tells the
        # modem no speed, but it sends each character when its UART has
        # shifted it out.
        times = clock.wait_count(after_typing + len(hang_up))
        self.assertGreaterEqual(len(times), after_typing + len(hang_up))
        dial_pace = pace(times[dial_at:dial_at + len(b"ATDT555-0100\r")])
        at = after_typing + len(b"+++ATH\r")
        fast_pace = pace(times[after_typing + 3:at])
        last_pace = pace(times[at:at + 3])
        self.note("ms a character: dial %.1f, ATH %.1f, AT after "
                  "the hang-up %.1f" % (dial_pace * 1e3, fast_pace * 1e3,
                                        last_pace * 1e3))
        self.assertGreater(dial_pace, 2.5 * fast_pace,
                           "the line does not show the two speeds apart")
        self.assertGreater(last_pace, 0.7 * dial_pace,
                           "AT after the hang-up is not paced at 300 baud")

        # ESC brings the main menu back; the busy number.
        box.key("Escape")
        box.wait_for(satisfied(main_menu_problems, readme=False), timeout=10,
                     what="the main menu after the call")
        self.dial(box, exchange, "555-0102")
        box.wait_for(satisfied(work_window_problems, [],
                               [(2, "*** 555-0102 IS BUSY, TRY LATER ***")],
                               FOR_MAIN_MENU),
                     timeout=15, what="the busy message")

        box.key("Escape")
        box.wait_for(satisfied(main_menu_problems, readme=False), timeout=10,
                     what="the main menu after the busy number")
        box.key("x")
        self.assertEqual(box.wait_exit_code(), 0)
        box.release()
        box.wait()
        exchange.settle()
        self.assertTrue(re.fullmatch(
            rb"ATE1.*\rATDT555-0100\rOK GA\r\+\+\+ATH\rAT\rATDT555-0102\rATZ\r",
            exchange.received(), re.S), exchange.received())
        self.note("call, hang-up and busy number: %.1f s" % box.duration())

    def test_echo_device_on_a_300_baud_modem(self):
        # A modem that connects at 300 at most: the 300 form of the
        # message, the port left at 300. The echo device sends every
        # character back within the echo test's pause: echo mode, so each
        # typed character shows once, when its echo comes, in yellow.
        exchange, box, clock = self.start(profile="300-only")
        self.dial(box, exchange, "555-0101")
        on_line = [(2, ON_LINE % 300)]
        box.wait_for(satisfied(work_window_problems, [], on_line, TO_HANG_UP),
                     timeout=20, what="the on-line message at 300 baud")
        after_connect = len(exchange.received())
        box.type_text("echo 0123456789")
        shown = [(4, 1, "ECHO 0123456789", YELLOW)]
        box.wait_for(satisfied(work_window_problems, shown, on_line, TO_HANG_UP),
                     timeout=15, what="the echoed text once, in yellow")
        harness.wait_received(exchange, b"ECHO 0123456789", timeout=5)
        self.assertEqual(exchange.received()[after_connect:], b"ECHO 0123456789")
        # The keys typed during the echo test's pause go out back to back,
        # at the line's pace.
        times = clock.wait_count(after_connect + 15)
        typed_pace = pace(times[after_connect + 1:after_connect + 15])
        self.note("ms a character on line at 300 baud: %.1f" % (typed_pace * 1e3))
        self.assertGreater(typed_pace, 0.020, "typed text not paced at 300 baud")

        after_typing = len(exchange.received())
        box.key("Escape")
        box.wait_for(satisfied(work_window_problems, shown,
                               on_line + [(6, "Hung up.")], FOR_MAIN_MENU),
                     timeout=30, what="Hung up.")
        harness.wait_received(exchange, b"ATH\rAT\r", timeout=10)
        # ESC came less than the modem's guard time (1 s) after the last
        # character: the first escape is taken as data, and the terminal
        # tries again after its pause.
        self.assertRegex(exchange.received()[after_typing:],
                         rb"\A(\+\+\+){1,4}ATH\rAT\r\Z")
        box.key("Escape")
        box.wait_for(satisfied(main_menu_problems, readme=False), timeout=10,
                     what="the main menu after the call")
        box.key("x")
        self.assertEqual(box.wait_exit_code(), 0)
        box.release()
        box.wait()
        self.note("call to the echo at 300 baud: %.1f s" % box.duration())


if __name__ == "__main__":
    sys.exit(dosbox_test.main())
