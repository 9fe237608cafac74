"""Two TALVORIN.COM in two DOSBox instances, each on its own Xvfb and with
its own TALVORIN.DAT, on one phone exchange: A (555-0001) dials B
(555-0002); B shows the ring alert and answers with A; both go on line;
each side's typing shows yellow at home (the other terminal does not echo)
and white on the other side, and reaches the other modem's line; ESC on A
hangs up, and B reports the disconnection."""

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
RING_ALERT = '*** Your phone is ringing. Press "A" to answer ***'
ON_LINE = [(2, "*** ON LINE WITH OTHER ASCII DEVICE AT 1200 BAUD ***")]
DISCONNECTED = "*** DISCONNECTED BY OTHER ASCII DEVICE. HUNG UP ***"
# Typed in lower case, each turn ended with ENTER (a space on both screens).
A_TYPES, A_TEXT = "hello from a\r", "HELLO FROM A"
B_TYPES, B_TEXT = "hi from b\r", "HI FROM B"


class TwoTerminals(dosbox_test.TestCase):

    def start(self, exchange, number, xvfb):
        folder = self.session.folder({
            "TALVORIN.COM": self.args.com,
            "TALVORIN.DAT": settings_record(ALL_BUT_X99)})
        box = self.session.run(folder, "TALVORIN.COM", hold=True, xvfb=xvfb,
                               serial=[harness.nullmodem(exchange.port)],
                               limit=150)
        self.addCleanup(box.stop)
        # DOSBox connects to the exchange as it starts: the first one to
        # connect gets 555-0001. Waiting for the window first lets the
        # harness start DOSBox again when X was not ready for it.
        box.find_window()
        exchange.wait_line(number + " connected")
        return box

    def to_menu(self, box):
        box.wait_for(satisfied(about_problems, readme=False), timeout=30,
                     what="the about screen")
        box.key("space")
        box.wait_for(satisfied(main_menu_problems, readme=False), timeout=15,
                     what="the main menu")

    def test_call_between_two_terminals(self):
        if not self.args.modem:
            self.skipTest("needs talvorin-modem for the exchange")
        exchange = harness.ExchangeProcess(self.args.modem, self.session.work)
        self.addCleanup(exchange.stop)
        a = self.start(exchange, "555-0001", self.session.xvfb)
        b = self.start(exchange, "555-0002", self.session.extra_xvfb())
        self.to_menu(a)
        self.to_menu(b)
        self.assertEqual(exchange.received("555-0001"), INIT_LINE)
        self.assertEqual(exchange.received("555-0002"), INIT_LINE)

        a.key("d")
        a.wait_for(shows("Type the phone number now > "), timeout=10,
                   what="A's dialling menu")
        a.type_text("555-0002\r")
        harness.wait_received(exchange, INIT_LINE + b"ATDT555-0002\r",
                              timeout=5)

        # The alert flashes the window; its message bar stays highlighted
        # on window row 11 and the window is black when it has ended.
        b.wait_for(shows(RING_ALERT), timeout=20, what="the ring alert on B")
        b.wait_for(satisfied(work_window_problems, [], [(11, RING_ALERT)],
                             SEE_MAIN_MENU),
                   timeout=10, what="the ring alert's last screen on B")
        b.key("a")
        for box in (a, b):
            box.wait_for(satisfied(work_window_problems, [], ON_LINE, TO_HANG_UP),
                         timeout=20, what="the on-line message")
        self.assertEqual(exchange.received("555-0002"), INIT_LINE + b"ATA\r")

        # A's turn: yellow on A, white on B; then B's.
        a.type_text(A_TYPES)
        a.wait_for(satisfied(work_window_problems, [(4, 1, A_TEXT, YELLOW)],
                             ON_LINE, TO_HANG_UP),
                   timeout=15, what="A's text in yellow on A")
        # A's ENTER shows as a space on B: B types once the cursor stands
        # behind it.
        b.wait_for(lambda s: work_window_problems(s, [(4, 1, A_TEXT, WHITE)],
                                                  ON_LINE, TO_HANG_UP)
                   + cursor_problems(s, *screen_pos(len(A_TEXT) + 2, 4)) == [],
                   timeout=15, what="A's text in white on B, the cursor after it")
        b.type_text(B_TYPES)
        col = len(A_TEXT) + 2
        b_screen = [(4, 1, A_TEXT, WHITE), (4, col, B_TEXT, YELLOW)]
        a_screen = [(4, 1, A_TEXT, YELLOW), (4, col, B_TEXT, WHITE)]
        b.wait_for(satisfied(work_window_problems, b_screen, ON_LINE, TO_HANG_UP),
                   timeout=15, what="B's text in yellow on B")
        a.wait_for(satisfied(work_window_problems, a_screen, ON_LINE, TO_HANG_UP),
                   timeout=15, what="B's text in white on A")
        for number, line in (("555-0001", INIT_LINE + b"ATDT555-0002\r" + A_TEXT.encode()),
                             ("555-0002", INIT_LINE + b"ATA\r" + B_TEXT.encode())):
            harness.wait_received(exchange, line + b"\r", timeout=5, number=number)
            self.assertEqual(exchange.received(number), line + b"\r")

        a.key("Escape")
        a.wait_for(satisfied(work_window_problems, a_screen,
                             ON_LINE + [(6, "Hung up.")], FOR_MAIN_MENU),
                   timeout=30, what="Hung up. on A")
        # B sees the escape itself (the modem carries "+++" as data until
        # its guard time has passed), then its own modem's NO CARRIER as
        # conversation text before the message: CR a space, LF dropped. An
        # ESC less than the guard time (1 s) after A's last character makes
        # the first escape data, and A tries again: B sees each.
        harness.wait_received(exchange, b"ATH\r", timeout=10, number="555-0001")
        escapes = re.search(rb"((?:\+\+\+)+)ATH\r", exchange.received("555-0001")).group(1)
        self.assertLessEqual(len(escapes), 12)
        plus = col + len(B_TEXT) + 1
        b_screen += [(4, plus, escapes.decode(), WHITE),
                     (4, plus + len(escapes) + 1, "NO CARRIER", WHITE)]
        b.wait_for(satisfied(work_window_problems, b_screen,
                             ON_LINE + [(6, DISCONNECTED)], FOR_MAIN_MENU),
                   timeout=30, what="the disconnection on B")
        # After a lost carrier B leaves the modem in command mode.
        harness.wait_received(exchange, B_TEXT.encode() + b"\rAT\r", timeout=10,
                              number="555-0002")

        for box in (a, b):
            box.key("Escape")
            box.wait_for(satisfied(main_menu_problems, readme=False),
                         timeout=10, what="the main menu")
            box.key("x")
            self.assertEqual(box.wait_exit_code(), 0)
            box.release()
            box.wait()
        self.assertRegex(exchange.received("555-0001"),
                         rb"\r(\+\+\+){1,4}ATH\rAT\rATZ\r\Z")
        self.assertEqual(exchange.received("555-0002"),
                         INIT_LINE + b"ATA\r" + B_TEXT.encode() + b"\rAT\rATZ\r")
        self.note("two terminals: %.1f s and %.1f s" % (a.duration(), b.duration()))


if __name__ == "__main__":
    sys.exit(dosbox_test.main())
