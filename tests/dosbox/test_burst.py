"""A burst of 20,000 characters from the far side at 1200 baud, shown
without a character lost.

TALVORIN.COM in DOSBox (555-0001 on the exchange) dials 555-0002, which is
this test itself: a TCP client of the exchange that speaks Hayes to its own
modem (waits for RING, sends ATA, reads CONNECT 1200) and then sends the
burst in one go; the exchange paces it at 1200 baud, about 120 characters
a second, so the burst takes close to three minutes.

The burst is blocks of a letter and a four-digit count ("A0000B0001...",
no spaces), so any 76 characters in a row occur once in it. After a call
just dialled the terminal is in echo mode and nothing is typed: only the
console's own wrap at window column 76 breaks lines, and the burst starts
at window row 4, column 1, under the on-line message. Row m of the text
(from 0) is therefore burst[76m:76m + 76]. While the burst runs, every
screenshot's rows are located in the burst: each must start at a multiple
of 76, and by the end every row must have been seen; then the final 20
rows of the window are compared exactly. A character lost anywhere shifts
every later row.

A screenshot taken while the window scrolls can show a torn row (the
start of the next row copied over the end of the one it replaces; at low
cycles a scroll is slow enough to be caught twice): such rows are told
apart from a loss, which leaves a row out of place for good.

Measured by hand (python3 test_burst.py ... --cycles=N, DOSBox 0.74-3 on
this machine, three runs each): cycles=85 is the lowest fixed setting that
holds the burst (85, 100, 120 and 150 held it 3 of 3); at 70 and 50
characters go, 3 of 3. Before the console scrolled by block moves and the
cursor moved once a burst, 250 was the lowest (200 lost characters 3 of 3).
--length=N gives a shorter burst. The test runs with the harness's cycles=max.
"""

import socket
import sys
import threading
import time

import dosbox_test
import harness
from frame_checks import TO_HANG_UP, satisfied
from terminal_screens import (ALL_BUT_X99, WHITE, about_problems,
                              main_menu_problems, settings_record, shows,
                              work_window_problems, screen_pos)

INIT_LINE = b"ATE1V1Q0S9=8S0=0S7=255S10=35X7\r"
ON_LINE = "*** ON LINE WITH OTHER ASCII DEVICE AT 1200 BAUD ***"
WIDTH, HEIGHT = 76, 20              # the work window
FIRST_ROW = 4                       # the burst's first row, under the message
LENGTH = 20000
CYCLES = "max"


def burst(length):
    blocks = (chr(ord("A") + j % 26) + "%04d" % j for j in range(length // 5 + 1))
    return "".join(blocks)[:length]


def torn(row, text):
    """Whether a full row is one caught while the window scrolls: the start
    of a row of the burst already copied over the end of the row it
    replaces (row k + 1 up to some column, row k after it)."""
    for c in range(1, WIDTH):
        left, right = row[:c], row[c:]
        probe, offset = (right, c) if len(right) >= 10 else (left, 0)
        at = text.find(probe)
        if at < 0 or (at - offset) % WIDTH:
            continue
        k = (at - offset) // WIDTH if probe is right else (at // WIDTH) - 1
        if text[(k + 1) * WIDTH:(k + 1) * WIDTH + c] == left and \
                text[k * WIDTH + c:(k + 1) * WIDTH] == right:
            return True
    return False


def final_rows(text):
    """{window row: text} of the last HEIGHT rows once all of text is shown
    from (1, FIRST_ROW)."""
    rows = [text[i:i + WIDTH] for i in range(0, len(text), WIDTH)]
    # The lines above the burst: the empty first row, the message, an
    # empty row; they scroll away first.
    lines = [""] * (FIRST_ROW - 1) + rows
    shown = lines[-HEIGHT:]
    return {r + 1: t for r, t in enumerate(shown)}


class FarSide:
    """The second computer on the exchange: answers the call, sends the
    burst, and keeps the line until closed."""

    def __init__(self, port, data, timeout=120):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.sock.settimeout(0.2)
        self.data = data
        self.heard = bytearray()
        self.sent_at = None
        self.error = None
        self.go = threading.Event()
        self._stop = threading.Event()
        self._end = time.monotonic() + timeout
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _wait_for(self, text):
        while text not in self.heard:
            if self._stop.is_set() or time.monotonic() > self._end:
                raise RuntimeError("far side did not hear %r; it heard %r"
                                   % (text, bytes(self.heard)))
            try:
                chunk = self.sock.recv(4096)
            except socket.timeout:
                continue
            if not chunk:
                raise RuntimeError("exchange closed the far side's line")
            self.heard += chunk

    def _run(self):
        try:
            self._wait_for(b"RING")
            self.sock.sendall(b"ATA\r")
            self._wait_for(b"CONNECT 1200\r\n")
            # The burst starts once the terminal shows it is on line: the
            # terminal empties its ring after it has reported a result, so
            # characters that arrive right behind its CONNECT go (by
            # design) and, at low cycles, the first few would.
            while not self.go.wait(0.2):
                if self._stop.is_set() or time.monotonic() > self._end:
                    raise RuntimeError("the burst was never started")
            self.sock.sendall(self.data)
            self.sent_at = time.monotonic()
            # Keep reading: the terminal sends nothing, but the line stays
            # open until the test is done.
            while not self._stop.is_set():
                try:
                    chunk = self.sock.recv(4096)
                except socket.timeout:
                    continue
                if not chunk:
                    break
                self.heard += chunk
        except (RuntimeError, OSError) as e:
            self.error = e

    def close(self):
        self._stop.set()
        self.thread.join(5)
        self.sock.close()


class Burst(dosbox_test.TestCase):

    def test_burst_at_1200_baud_without_loss(self):
        if not self.args.modem:
            self.skipTest("needs talvorin-modem for the exchange")
        text = burst(LENGTH)
        exchange = harness.ExchangeProcess(self.args.modem, self.session.work,
                                           max_seconds=600)
        self.addCleanup(exchange.stop)
        folder = self.session.folder({
            "TALVORIN.COM": self.args.com,
            "TALVORIN.DAT": settings_record(ALL_BUT_X99)})
        box = self.session.run(folder, "TALVORIN.COM", hold=True,
                               serial=[harness.nullmodem(exchange.port)],
                               cycles=CYCLES, limit=LENGTH // 100 + 200)
        self.addCleanup(box.stop)
        box.find_window()           # starts DOSBox again if X was not ready
        exchange.wait_line("555-0001 connected")
        far = FarSide(exchange.port, text.encode("ascii"))
        self.addCleanup(far.close)
        exchange.wait_line("555-0002 connected")

        box.wait_for(satisfied(about_problems, readme=False), timeout=60,
                     what="the about screen")
        box.key("space")
        box.wait_for(satisfied(main_menu_problems, readme=False), timeout=30,
                     what="the main menu")
        box.key("d")
        box.wait_for(shows("Type the phone number now > "), timeout=20,
                     what="the dialling menu")
        box.type_text("555-0002\r")
        box.wait_for(satisfied(work_window_problems, [], [(2, ON_LINE)], TO_HANG_UP),
                     timeout=30, what="the on-line message")
        far.go.set()
        started = time.monotonic()

        # Every row seen while the burst runs, located in the burst.
        seen = set()
        bad = {}
        last_row = (len(text) - 1) // WIDTH

        def rows_so_far(screen):
            if far.error:
                self.fail(str(far.error))
            shown = []
            for row in range(1, HEIGHT + 1):
                col, srow = screen_pos(1, row)
                shown.append(screen.text(srow, col, col + WIDTH - 1).rstrip(" "))
            # Rows of the burst: none above the message while it shows.
            if any("***" in t for t in shown):
                shown = shown[[i for i, t in enumerate(shown) if "***" in t][-1] + 1:]
            # A row that starts blank is being cleared by a scroll. A row
            # with an unreadable cell (the text cursor over it, or a glyph
            # caught half drawn) is not judged: a lost character never makes
            # one, it leaves readable text out of place.
            shown = [t for t in shown if t and not t.startswith(" ") and "?" not in t]
            prev = None
            done = False
            for t in shown:
                if len(t) == WIDTH:
                    at = text.find(t)
                elif prev is None and not text.startswith(t):
                    # The row being written, under a torn one: it is checked
                    # when it is full (the last one by the final screen).
                    continue
                else:
                    # The row being written: it carries on from the one above.
                    at = 0 if prev is None else (prev + 1) * WIDTH
                    if text[at:at + len(t)] != t:
                        at = -1
                done = at == last_row * WIDTH and at + len(t) == len(text)
                if (at < 0 or at % WIDTH) and len(t) == WIDTH and torn(t, text):
                    prev = None
                elif at < 0 or at % WIDTH:
                    bad[t] = bad.get(t, 0) + 1
                    prev = None
                else:
                    prev = at // WIDTH
                    if len(t) == WIDTH or done:
                        seen.add(prev)
            # Screenshots taken while the window scrolls may show a torn
            # row (at low cycles a scroll takes long); any other row that
            # is not in its place, seen twice, is a character lost.
            if any(n > 1 for n in bad.values()):
                self.fail("rows not in the burst's layout (a character lost "
                          "or added): %r\n%s" % (
                              [t for t, n in bad.items() if n > 1], screen.dump()))
            if not done:
                return "burst still arriving (%d of %d rows seen)" % (
                    len(seen), last_row + 1)
            return ""

        screen = box.wait_for(rows_so_far, agree=False, timeout=LENGTH / 100 + 60,
                              what="the end of the burst", interval=0.1)
        missing = sorted(set(range(last_row + 1)) - seen)
        self.assertEqual(missing, [], "rows never shown (a loss before them)")

        expected = final_rows(text)
        segments = [(row, 1, t, WHITE) for row, t in expected.items()]
        box.wait_for(satisfied(work_window_problems, segments, (), TO_HANG_UP),
                     timeout=10, what="the last %d rows of the burst" % HEIGHT)
        took = time.monotonic() - started
        self.note("%d characters shown in %.0f s (%.0f a second), cycles=%s"
                  % (LENGTH, took, LENGTH / took, CYCLES))

        # The far side leaves; the terminal hears NO CARRIER.
        far.close()
        box.wait_for(shows("*** DISCONNECTED BY OTHER ASCII DEVICE. HUNG UP ***"),
                     timeout=30, what="the disconnection")
        box.key("Escape")
        box.wait_for(satisfied(main_menu_problems, readme=False), timeout=30,
                     what="the main menu")
        box.key("x")
        self.assertEqual(box.wait_exit_code(timeout=30), 0)
        box.release()
        box.wait()
        self.assertTrue(exchange.received().startswith(INIT_LINE + b"ATDT555-0002\r"),
                        exchange.received())


def main():
    global CYCLES, LENGTH
    argv = []
    for arg in sys.argv[1:]:
        if arg.startswith("--cycles="):
            CYCLES = arg.split("=", 1)[1]
        elif arg.startswith("--length="):
            LENGTH = int(arg.split("=", 1)[1])
        else:
            argv.append(arg)
    return dosbox_test.main(argv)


if __name__ == "__main__":
    sys.exit(main())
