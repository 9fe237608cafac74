#!/usr/bin/env python3
"""The Linux program's built-in modem on a sound line, end to end: `talvorin
--audio-file IN.wav,OUT.wav` in a tmux pane, the far end a text telephone
played by minimodem (Debian's, written by nobody here), whose audio is fed
to the modem during the call and whose decoder reads what the modem sent.

Usage: talvorin_audio_test.py PATH_TO_TALVORIN [calls|options|CallTest.NAME]
       talvorin_audio_test.py --list calls
Exit code 77 (skipped) when tmux or minimodem is missing.
"""
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import wave

from talvorin_tmux_test import FAST, LSAN_OPTIONS, Pane, about_shown, menu_shown, row_texts, settings_file

TALVORIN = None
RATE = 8000
# minimodem's modes for the far ends: a TTY at 45.45 and 50 baud, and a
# Bell 103 modem that answers (the high band).
BAUDOT_45 = ["tdd"]
BAUDOT_50 = ["50", "--baudot", "-M", "1400", "-S", "1800", "--stopbits", "2"]
BELL_ANSWER = ["300", "-M", "2225", "-S", "2025"]
BELL_ORIGINATE = ["300"]
# EDT: 110 bit/s on the V.21 low channel, 7 bits, even parity, 2 stop bits.
EDT = ["110", "-M", "980", "-S", "1180", "--stopbits", "2"]
# V.23: the caller on the 75 bit/s back channel, the answerer at 1200 bit/s.
V23_CALLER = ["75", "-M", "390", "-S", "450"]
V23_ANSWERER = ["1200", "-M", "1300", "-S", "2100"]
# What the line under the PC's screen says while the sound line waits.
LOOKING = "Looking for the far end's textphone mode..."
CARRIER_AWAY = "Carrier lost: waiting for it to come back"


def minimodem_tx(mode, text, path, rate=RATE):
    subprocess.run(["minimodem", "--tx"] + mode + ["-R", str(rate), "-v", "0.3", "-f", path],
                   input=text.encode("latin-1"), check=True, timeout=60)
    return read_samples(path) if rate == RATE else None


def with_parity(text):
    """Seven-bit text with an even parity bit as the eighth."""
    return "".join(chr(ord(c) | (0x80 if bin(ord(c)).count("1") % 2 else 0)) for c in text)


def without_parity(text):
    """What minimodem heard in 8 bits, the parity checked: a wrong one shows as "~"."""
    return "".join(chr(ord(c) & 0x7F) if bin(ord(c)).count("1") % 2 == 0 else "~" for c in text)


def minimodem_rx(mode, path):
    return subprocess.run(["minimodem", "--rx"] + mode + ["-q", "-f", path], capture_output=True,
                          check=True, timeout=60).stdout.decode("latin-1")


def read_samples(path):
    with wave.open(path, "rb") as w:
        assert (w.getframerate(), w.getnchannels(), w.getsampwidth()) == (RATE, 1, 2)
        data = w.readframes(w.getnframes())
    return list(struct.unpack("<%dh" % (len(data) // 2), data))


def written_samples(path):
    """The samples of a WAV file still being written (its header not yet
    final): whatever follows the data chunk's header."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return []
    at = data.find(b"data")
    if at < 0:
        return []
    body = data[at + 8:]
    return list(struct.unpack("<%dh" % (len(body) // 2), body[:len(body) // 2 * 2]))


def write_samples(path, samples, rate=RATE):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(struct.pack("<%dh" % len(samples), *samples))


# The DTMF textphones' keys for each character (V.18): lower case letters by
# the key of their group with "*", nothing or "#" for the first, second or
# third; capitals after "##"; figures after "*#"; signs after "**".
DTMF_TABLE = {" ": "0", "?": "#0", "!": "###0", "\b": "*0", "\n": "**9",
              "+": "**1", "-": "**2", "=": "**3", ":": "**4", "%": "**5", "(": "**6", ")": "**7",
              ",": "**8", ".": "#9", ";": "###9"}
for n, group in enumerate(["abc", "def", "ghi", "jkl", "mno", "pqr", "stu", "vwx", "yz"]):
    for prefix, c in zip(["*", "", "#"], group):
        DTMF_TABLE[c] = prefix + str(n + 1)
        DTMF_TABLE[c.upper()] = "##" + DTMF_TABLE[c]
for d in range(10):
    DTMF_TABLE[str(d)] = "*#%d" % d
DTMF_TONES = {"1": (697, 1209), "2": (697, 1336), "3": (697, 1477), "4": (770, 1209),
              "5": (770, 1336), "6": (770, 1477), "7": (852, 1209), "8": (852, 1336),
              "9": (852, 1477), "*": (941, 1209), "0": (941, 1336), "#": (941, 1477)}


def dtmf_speech(text, rate=RATE):
    """Tone pairs of 60 ms with 60 ms between them."""
    out = []
    for key in "".join(DTMF_TABLE[c] for c in text):
        low, high = DTMF_TONES[key]
        out += [int(6000 * (math.sin(2 * math.pi * low * i / rate) + math.sin(2 * math.pi * high * i / rate)))
                for i in range(int(0.06 * rate))]
        out += [0] * int(0.06 * rate)
    return out


def dtmf_text(keys):
    back = {v: k for k, v in DTMF_TABLE.items()}
    text, group = "", ""
    for key in keys:
        group += key
        if key.isdigit():
            text += back.get(group, "~")
            group = ""
    return text


def multimon_dtmf(path):
    """The keys multimon-ng hears in a 22,050 Hz WAV file."""
    with wave.open(path, "rb") as w:
        assert w.getframerate() == 22050
        raw = w.readframes(w.getnframes())
    result = subprocess.run(["multimon-ng", "-t", "raw", "-q", "-a", "DTMF", "-"], input=raw,
                            capture_output=True, check=True, timeout=60)
    return "".join(line.split(":")[1].strip() for line in result.stdout.decode().splitlines()
                   if line.startswith("DTMF:"))


def silence(seconds):
    return [0] * int(seconds * RATE)


def tone(hz, seconds, amplitude=9000):
    return [int(amplitude * math.sin(2 * math.pi * hz * i / RATE)) for i in range(int(seconds * RATE))]


def loud(samples):
    return [i for i, s in enumerate(samples) if abs(s) > 300]


class CallTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="talvorin-audio-")
        self.incoming = os.path.join(self.folder, "in.wav")
        self.outgoing = os.path.join(self.folder, "out.wav")
        settings_file(self.folder)
        self.panes = []

    def tearDown(self):
        for pane in self.panes:
            pane.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def start(self, args="", height=26, real_time=False):
        """The program on IN.wav and OUT.wav, on the tests' faster clock
        unless asked for real time: a file's sound is made and read as fast
        as the clock runs, and every time in it is a count of samples. A far
        end's sound that the test answers by typing lasts long enough for
        the typing at that pace too."""
        pane = Pane("%s --dir %s --audio-file %s,%s %s" % (TALVORIN, self.folder, self.incoming,
                                                            self.outgoing, args), height=height,
                    env="" if real_time else FAST)
        self.panes.append(pane)
        pane.wait_for(lambda: about_shown(pane.cells()), "the about screen")
        pane.keys("Space")
        pane.wait_for(lambda: menu_shown(pane.cells()), "the main menu")
        return pane

    def dial(self, pane):
        pane.keys("D")
        pane.wait_for(lambda: "Type the phone number now > " in pane.text(), "the dialling prompt")
        pane.keys("5550123", "Enter")

    def wait_sent(self, pane, rate=RATE):
        """Until the modem has sent something and been quiet for half a second."""
        def done():
            out = written_samples(self.outgoing)
            heard = loud(out)
            return heard and len(out) - heard[-1] > rate // 2
        pane.wait_for(done, "the modem's transmission", seconds=60)

    def wait_heard(self, pane, peer_mode, text, parity=False, rate=RATE):
        """Until the peer hears text in what the modem has sent so far (a
        full-duplex carrier never falls quiet)."""
        snapshot = os.path.join(self.folder, "so-far.wav")

        def heard():
            # Silence after it: minimodem gives its last characters when the
            # carrier ends.
            write_samples(snapshot, written_samples(self.outgoing) + silence(1), rate)
            got = minimodem_rx(peer_mode, snapshot)
            return text in (without_parity(got) if parity else got)
        pane.wait_for(heard, "the peer to hear %r" % text, seconds=60)

    def in_colour(self, pane, fg):
        """The letters, figures and marks of the conversation (the work box
        below the on-line message) in one colour, in reading order: the two
        sides' text runs together on screen."""
        return "".join(c.char for row in pane.cells()[4:22] for c in row[2:78]
                       if c.fg == fg and c.char != " ")

    def hang_up_and_leave(self, pane):
        pane.keys("Escape")
        pane.wait_for(lambda: "Hung up." in pane.text(), "the hang-up", seconds=30)
        pane.keys("X")
        self.assertEqual(pane.exit_code(), 0)
        self.assertTrue(pane.terminal_restored())
        self.assertEqual(pane.output_lines(), [])

    def test_answering_a_baudot_tty_both_ways_half_duplex(self):
        far = "HELLO FROM THE FAR END, CALL ME AT 5:30? GA"
        speech = minimodem_tx(BAUDOT_45, far + "\n", os.path.join(self.folder, "far.wav"))
        write_samples(self.incoming, silence(1) + speech + silence(300))
        far_ends = RATE + loud(speech)[-1]  # the far end's last sound, from the pick-up

        pane = self.start()
        pane.keys("A")
        pane.wait_for(lambda: "*** ON LINE WITH OTHER BAUDOT DEVICE AT 45.45 BAUD ***" in pane.text(),
                      "on line")
        # Typed while the far end is still sending: it waits its turn.
        pane.wait_for(lambda: "HELLO" in pane.text(), "the far end's first word")
        typed = "Yes, it's me. 42 ga"
        pane.keys(typed, "Enter")
        # The far end's text in white, the typed text in yellow, interleaved.
        pane.wait_for(lambda: self.in_colour(pane, 15) == far.replace(" ", ""), "the far end's text",
                      seconds=30)
        self.assertEqual(self.in_colour(pane, 14), typed.upper().replace(" ", ""))
        self.wait_sent(pane)
        self.hang_up_and_leave(pane)

        self.assertEqual(minimodem_rx(BAUDOT_45, self.outgoing), typed.upper() + "\r")
        sent = loud(read_samples(self.outgoing))
        self.assertGreater(sent[0], far_ends)

    def test_dialling_at_50_baud_until_the_far_end_hangs_up(self):
        far = "FIFTY BAUD HERE 50 GA"
        speech = minimodem_tx(BAUDOT_50, far + "\n", os.path.join(self.folder, "far.wav"))
        # The far end's audio ends two minutes after its text: it hung up.
        write_samples(self.incoming, silence(3) + speech + silence(120))

        pane = self.start("--baudot 50")
        self.dial(pane)
        # A fixed mode is on line at once.
        pane.wait_for(lambda: "*** ON LINE WITH OTHER BAUDOT DEVICE AT 50 BAUD ***" in pane.text(),
                      "on line")
        pane.wait_for(lambda: far in pane.text(), "the far end's text", seconds=30)
        typed = "ok (50) baud ga"
        pane.keys(typed, "Enter")
        pane.wait_for(lambda: "*** DISCONNECTED BY OTHER BAUDOT DEVICE AT 50 BAUD. HUNG UP ***"
                      in pane.text(), "the far end's hang-up", seconds=60)
        self.assertNotIn("45.45", pane.text())
        pane.keys("X")
        self.assertEqual(pane.exit_code(), 0)
        self.assertEqual(minimodem_rx(BAUDOT_50, self.outgoing), typed.upper() + "\r")

    def test_dialling_a_bell_103_answer_is_an_ascii_call_until_its_carrier_goes(self):
        far = "Welcome to the <ASCII> line GA"
        speech = minimodem_tx(BELL_ANSWER, far + "\r\n", os.path.join(self.folder, "far.wav"))
        # The answer tone, the text, the carrier held for a while, then gone;
        # the call ends with the input.
        write_samples(self.incoming, tone(2225, 1.5) + speech + tone(2225, 80) + silence(10))

        pane = self.start()
        self.dial(pane)
        pane.wait_for(lambda: "*** ON LINE WITH OTHER ASCII DEVICE AT 300 BAUD ***" in pane.text(),
                      "on line")
        pane.wait_for(lambda: far in pane.text(), "the far end's text", seconds=30)
        typed = "a+b=c @ #1 ga"
        pane.keys(typed, "Enter")
        pane.wait_for(lambda: "*** DISCONNECTED BY OTHER ASCII DEVICE AT 300 BAUD. HUNG UP ***"
                      in pane.text(), "the lost carrier", seconds=40)
        pane.keys("X")
        self.assertEqual(pane.exit_code(), 0)
        # After the call's text: the carrier gone 10 s, this side looks for
        # the mode again (its CI is no Bell 103 text) until the input ends.
        # Bell 103 goes with even parity, as V.21.
        heard = without_parity(minimodem_rx(BELL_ORIGINATE, self.outgoing))
        self.assertEqual(heard[:len(typed) + 1], typed.upper() + "\r")

    def test_dialling_a_v23_answerer_found_from_its_answer_tone(self):
        """The far end answers with V.23's 1300 Hz and sends at 1200 bit/s in a
        48 kHz file; this side finds the mode from the tone and answers on the
        75 bit/s back channel."""
        far = "Videotex 1200 GA"
        minimodem_tx(V23_ANSWERER, with_parity(far + "\r\n"), os.path.join(self.folder, "far48.wav"),
                     rate=48000)
        with wave.open(os.path.join(self.folder, "far48.wav"), "rb") as w:
            speech = w.readframes(w.getnframes())
        # 1300 Hz makes 13 whole periods in 10 ms at 48 kHz: the tone is
        # that piece again and again, a second before the text, five minutes
        # after it.
        piece = struct.pack("<480h", *[int(9000 * math.sin(2 * math.pi * 1300 * i / 48000))
                                       for i in range(480)])
        with wave.open(self.incoming, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(48000)
            w.writeframes(piece * 100 + speech + piece * 100 * 300)
        pane = self.start()
        self.dial(pane)
        pane.wait_for(lambda: "*** ON LINE WITH OTHER V.23 DEVICE AT 1200/75 BAUD ***" in pane.text(),
                      "on line", seconds=30)
        pane.wait_for(lambda: far.replace(" ", "") in self.in_colour(pane, 15), "the far end's text",
                      seconds=30)
        typed = "75 back ga"
        pane.keys(typed, "Enter")
        self.wait_heard(pane, V23_CALLER, typed.upper() + "\r", parity=True)
        self.hang_up_and_leave(pane)

    def test_keys_the_line_cannot_carry_are_not_shown_sent_or_logged(self):
        speech = minimodem_tx(BAUDOT_45, "GA\n", os.path.join(self.folder, "far.wav"))
        write_samples(self.incoming, silence(1) + speech + silence(300))
        transcript = os.path.join(self.folder, "talk.txt")
        pane = self.start("--transcript " + transcript)
        pane.keys("A")
        pane.wait_for(lambda: "*** ON LINE WITH OTHER BAUDOT DEVICE AT 45.45 BAUD ***" in pane.text(),
                      "on line")
        pane.wait_for(lambda: "GA" in self.in_colour(pane, 15), "the far end's GA", seconds=30)
        pane.keys("-l", "a@b+c=d*e<f>g[h]i\\j_k^l~m{n}o|p 1@2 GA")
        pane.keys("Enter")
        # What shows as ours is what Baudot carries.
        pane.wait_for(lambda: self.in_colour(pane, 14) == "ABCDEFGHIJKLMNOP12GA", "the typed text",
                      seconds=30)
        self.wait_sent(pane)
        self.hang_up_and_leave(pane)
        self.assertEqual(minimodem_rx(BAUDOT_45, self.outgoing), "ABCDEFGHIJKLMNOP 12 GA\r")
        with open(transcript, encoding="utf-8") as f:
            logged = [line.split(" ", 1)[1] for line in f.read().splitlines()]
        self.assertEqual(logged, ["them: GA", "me: ABCDEFGHIJKLMNOP 12 GA"])

    def answer_automatically(self, far_mode, far, our_mode, message, peer_hears, parity=False,
                             half_duplex=False, carrier=None, out_rate=RATE):
        """The far end calls in its mode and types at once; this side answers
        in automatic mode, says what it found, shows the far end's text and
        replies in the mode."""
        speech = minimodem_tx(far_mode, with_parity(far + "\r\n") if parity else far + "\r\n",
                              os.path.join(self.folder, "far.wav"))
        # A full-duplex far end holds its carrier (its mark) after the text.
        held = tone(carrier, 200) if carrier else []
        write_samples(self.incoming, silence(1) + speech + held + silence(200))
        pane = self.start("--audio-rate %d" % out_rate)
        pane.keys("A")
        pane.wait_for(lambda: message in pane.text(), "the on-line message", seconds=30)
        pane.wait_for(lambda: self.in_colour(pane, 15) == far.upper().replace(" ", "")
                      if our_mode == "baudot" else far.replace(" ", "") in pane.text().replace(" ", ""),
                      "the far end's text", seconds=40)
        typed = "Got it: 73 (ok) ga"
        pane.keys(typed, "Enter")
        if half_duplex:
            self.wait_sent(pane)
        else:
            self.wait_heard(pane, peer_hears, typed.upper() + "\r", parity, out_rate)
        self.hang_up_and_leave(pane)
        heard = minimodem_rx(peer_hears, self.outgoing)
        self.assertEqual(without_parity(heard) if parity else heard, typed.upper() + "\r")

    def test_answering_edt_found_from_its_first_characters(self):
        self.answer_automatically(EDT, "EDT CALLING 110 GA", "ascii",
                                  "*** ON LINE WITH OTHER EDT DEVICE AT 110 BAUD ***", EDT, parity=True,
                                  half_duplex=True)

    def test_answering_v21_found_from_its_first_characters(self):
        self.answer_automatically(["300", "-M", "980", "-S", "1180"], "V21 CALLING GA", "ascii",
                                  "*** ON LINE WITH OTHER V.21 DEVICE AT 300 BAUD ***",
                                  ["300", "-M", "1650", "-S", "1850"], parity=True, carrier=980)

    def test_answering_bell_103_found_from_its_first_characters(self):
        # Bell 103 with even parity both ways, as V.21. At 8 kHz minimodem
        # misreads a character now and then, by where in the file the turn
        # begins; at 48 kHz it reads every one.
        self.answer_automatically(BELL_ORIGINATE, "Bell calling GA", "ascii",
                                  "*** ON LINE WITH OTHER ASCII DEVICE AT 300 BAUD ***", BELL_ANSWER,
                                  parity=True, carrier=1270, out_rate=48000)

    def test_answering_v23_found_from_its_first_characters(self):
        self.answer_automatically(V23_CALLER, "V23 GA", "ascii",
                                  "*** ON LINE WITH OTHER V.23 DEVICE AT 1200/75 BAUD ***",
                                  V23_ANSWERER, parity=True, carrier=390,
                                  # minimodem reads 1200 bit/s better at 48 kHz.
                                  out_rate=48000)

    def test_answering_baudot_50_found_from_its_first_characters(self):
        self.answer_automatically(BAUDOT_50, "FIFTY CALLING GA", "baudot",
                                  "*** ON LINE WITH OTHER BAUDOT DEVICE AT 50 BAUD ***", BAUDOT_50,
                                  half_duplex=True)

    def status_line(self, pane, line=25):
        """The sound line's own line (below the PC's 25 rows, or the top line
        of a terminal without one to spare), when two shots agree; it is on
        no other line."""
        while True:
            first = pane.text().split("\n")
            if first == pane.text().split("\n"):
                rest = first[:line] + first[line + 1:]
                self.assertFalse(any(LOOKING in row or CARRIER_AWAY in row for row in rest))
                return first[line].strip() if len(first) > line else ""

    def test_the_screen_says_while_the_mode_is_looked_for_and_while_the_carrier_is_away(self):
        """A V.21 caller that waits before it sends, loses its carrier for a
        while, and comes back: the line under the PC's screen says what the
        sound line is doing and clears; the call, its mode and the far end's
        text are kept."""
        v21 = ["300", "-M", "980", "-S", "1180"]
        first = minimodem_tx(v21, with_parity("FIRST GA\r\n"), os.path.join(self.folder, "a.wav"))
        again = minimodem_tx(v21, with_parity("BACK AGAIN GA\r\n"), os.path.join(self.folder, "b.wav"))
        write_samples(self.incoming, silence(2.5) + first + tone(980, 3) + silence(6) + again +
                      tone(980, 30) + silence(5))
        # In real time: the screen's lines last seconds of V.18's timings
        # (the carrier away for less than the 10 s after which the mode is
        # looked for again), for a test to see them.
        pane = self.start(real_time=True)
        pane.keys("A")
        pane.wait_for(lambda: self.status_line(pane) == LOOKING, "the search for a mode shown")
        pane.wait_for(lambda: "*** ON LINE WITH OTHER V.21 DEVICE AT 300 BAUD ***" in pane.text(),
                      "on line", seconds=30)
        pane.wait_for(lambda: self.status_line(pane) == "", "the search's line cleared")
        pane.wait_for(lambda: "FIRSTGA" in self.in_colour(pane, 15), "the first text")
        pane.wait_for(lambda: self.status_line(pane) == CARRIER_AWAY, "the lost carrier shown",
                      seconds=30)
        pane.wait_for(lambda: self.status_line(pane) == "", "the carrier back", seconds=30)
        pane.wait_for(lambda: "BACKAGAINGA" in self.in_colour(pane, 15), "the text after the gap",
                      seconds=30)
        self.assertEqual(self.in_colour(pane, 15), "FIRSTGABACKAGAINGA")
        self.assertEqual(pane.text().count("*** ON LINE WITH"), 1)
        self.hang_up_and_leave(pane)

    def test_a_far_end_never_found_is_looked_for_on_the_top_line_until_the_hang_up(self):
        """Only silence from the far end, on a terminal of 25 lines: the
        answerer probes, the top line says it is still looking, and the
        hang-up clears it."""
        write_samples(self.incoming, silence(600))
        pane = self.start(height=25)
        pane.keys("A")
        pane.wait_for(lambda: loud(written_samples(self.outgoing)), "the first probe")
        self.assertEqual(self.status_line(pane, 0), LOOKING)
        pane.keys("Escape")
        pane.wait_for(lambda: "Hung up." in pane.text(), "the hang-up", seconds=30)
        pane.wait_for(lambda: self.status_line(pane, 0) != LOOKING, "the top line cleared")
        # ESC takes the menu back once the modem has hung up.
        pane.wait_for(lambda: pane.keys("Escape") or menu_shown(pane.cells()), "the main menu",
                      seconds=30)
        pane.keys("X")
        self.assertEqual(pane.exit_code(), 0)

    def test_dtmf_found_and_heard_by_multimon(self):
        """A DTMF textphone's keys, made here from the V.18 table, in a 48 kHz
        stereo file; what this side sends, read back by multimon-ng."""
        if shutil.which("multimon-ng") is None:
            self.skipTest("multimon-ng is missing")
        far = "Dtmf 12 GA"
        # At 48 kHz in stereo: the line mixes and resamples it.
        wide = [0] * 48000 + dtmf_speech(far + "\n", rate=48000)
        with wave.open(self.incoming, "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(48000)
            w.writeframes(struct.pack("<%dh" % (2 * len(wide)), *[v for s in wide for v in (s, s)]) +
                          bytes(4 * 48000 * 300))  # five minutes of silence after the keys
        pane = self.start("--audio-rate 22050")
        pane.keys("A")
        pane.wait_for(lambda: "*** ON LINE WITH OTHER DTMF DEVICE ***" in pane.text(), "on line",
                      seconds=30)
        pane.wait_for(lambda: far.replace(" ", "") in self.in_colour(pane, 15),
                      "the far end's text", seconds=30)
        pane.keys("ok 73 ga", "Enter")
        self.wait_sent(pane, rate=22050)
        self.hang_up_and_leave(pane)
        keys = multimon_dtmf(self.outgoing)
        self.assertEqual(dtmf_text(keys), "OK 73 GA\n")

    def test_truncated_noisy_file_ends_as_a_hang_up(self):
        """Noise, then a Baudot TTY cut off in the middle of a character: the
        text up to the cut shows (its first word may show in figures, as on a
        TTY, when the noise ended in a figure shift), and the file's end is
        the far end hanging up."""
        speech = minimodem_tx(BAUDOT_45, "CUT OFF HERE AND NEVER", os.path.join(self.folder, "far.wav"))
        random.seed(5)
        noise = [int(random.gauss(0, 3000)) for _ in range(2 * RATE)]
        write_samples(self.incoming, noise + speech[:int(len(speech) * 0.6)])
        with open(self.incoming, "rb") as f:
            data = f.read()
        with open(self.incoming, "wb") as f:
            f.write(data[:len(data) - 1001])  # the header promises more than is there
        pane = self.start()
        pane.keys("A")
        pane.wait_for(lambda: "*** DISCONNECTED BY OTHER BAUDOT DEVICE AT 45.45 BAUD. HUNG UP ***"
                      in pane.text(), "the hang-up", seconds=60)
        self.assertIn("OFF HERE", pane.text())
        pane.keys("X")
        self.assertEqual(pane.exit_code(), 0)

    def test_the_about_screen_says_what_the_sound_line_speaks(self):
        """Not the ASCII modem's "will not communicate with a Baudot TDD":
        the modes of the sound line, or the one chosen."""
        write_samples(self.incoming, silence(1))
        for args, second in (("", ["It speaks Baudot (45.45 and 50 baud), EDT (110 baud), DTMF, V.21, Bell 103",
                                   "and V.23, and finds by itself which one the other side uses. A key that"]),
                             ("--textphone v23", ["It speaks V.23 1200/75 baud only, the mode chosen when it was started;"]),
                             ("--baudot 45.45", ["It speaks Baudot 45.45 baud only, the mode chosen when it was started;"])):
            with self.subTest(args=args):
                pane = Pane("%s --dir %s --audio-file %s,%s %s" % (TALVORIN, self.folder, self.incoming,
                                                                    self.outgoing, args))
                self.panes.append(pane)
                pane.wait_for(lambda: about_shown(pane.cells()), "the about screen")
                rows = [row[2:78].rstrip() for row in row_texts(pane.cells())]
                # The panel's rows 9 to 15 hold the two paragraphs; the rest is as on any line.
                self.assertEqual(rows[8:12], ["On this line the built-in modem is a text telephone (TDD): it speaks as",
                                              "sound, through a sound device or sound files, to other text telephones",
                                              "for person-to-person conversation.", ""])
                self.assertEqual(rows[12:12 + len(second)], second)
                self.assertTrue(rows[14].endswith("the program beeps instead."), rows[14])
                self.assertEqual(rows[15], "")
                self.assertTrue(rows[16].startswith("You will not have to worry"), rows[16])
                self.assertNotIn("Baudot TDD", pane.text())
                pane.keys("Space")
                pane.wait_for(lambda: menu_shown(pane.cells()), "the main menu")
                pane.keys("X")
                self.assertEqual(pane.exit_code(), 0)

    def test_an_out_wav_that_can_no_longer_be_written_ends_the_call(self):
        """OUT.wav on a disk that fills during the call (a file size limit,
        its signal ignored: a write then fails as on a full disk): the top
        row says so, the call ends as a lost line does, no call after it
        goes off hook, the run ends with 3, and OUT.wav keeps the sound up to
        there as a whole WAV file."""
        write_samples(self.incoming, silence(60))
        limit = 100 * 512  # about 3 s of this side's sound
        pane = Pane("sh -c \"trap '' XFSZ; ulimit -f %d; exec %s --dir %s --audio-file %s,%s --baudot 45\"" %
                    (limit // 512, TALVORIN, self.folder, self.incoming, self.outgoing), height=25)
        self.panes.append(pane)
        pane.wait_for(lambda: about_shown(pane.cells()), "the about screen")
        pane.keys("Space")
        pane.wait_for(lambda: menu_shown(pane.cells()), "the main menu")
        pane.keys("A")
        pane.wait_for(lambda: "*** ON LINE WITH OTHER BAUDOT DEVICE AT 45.45 BAUD ***" in pane.text(), "on line")
        pane.wait_for(lambda: "HUNG UP" in pane.text(), "the call's end", seconds=30)
        top = pane.text().split("\n")[0]
        self.assertTrue(top.strip().startswith("SOUND LINE LOST: cannot write " + self.outgoing[:20]), top)
        pane.wait_for(lambda: pane.keys("Escape") or menu_shown(pane.cells()), "the main menu", seconds=30)
        written = os.path.getsize(self.outgoing)
        pane.keys("A")
        pane.wait_for(lambda: "*** NO ANSWER. HUNG UP ***" in pane.text(), "the next call refused")
        self.assertEqual(os.path.getsize(self.outgoing), written)
        pane.wait_for(lambda: pane.keys("Escape") or menu_shown(pane.cells()), "the main menu", seconds=30)
        pane.keys("X")
        self.assertEqual(pane.exit_code(), 3)
        self.assertTrue(any("cannot write %s (File too large)" % self.outgoing in line
                            for line in pane.output_lines()), pane.output_lines())
        self.assertLessEqual(os.path.getsize(self.outgoing), limit)
        with wave.open(self.outgoing, "rb") as w:
            self.assertGreater(w.getnframes(), RATE)
            self.assertEqual(w.getnframes() * 2 + 44, os.path.getsize(self.outgoing))

    def test_alsa_device_both_ways(self):
        """An ALSA device without sound hardware: ALSA's file plugin, which
        captures from one raw file and plays into another."""
        far = "HELLO VIA ALSA GA"
        speech = minimodem_tx(BAUDOT_45, far + "\n", os.path.join(self.folder, "far.wav"))
        # Capture runs from the start, and what comes before the pick-up is
        # lost: the far end says it again and again, in the device's time
        # (the host's), with room between for this side's turn however slow
        # a loaded machine makes the program.
        with open(os.path.join(self.folder, "in.raw"), "wb") as f:
            f.write(struct.pack("<%dh" % (len(speech) + 10 * RATE), *(speech + silence(10))) * 8)
        played = os.path.join(self.folder, "out.raw")
        config = os.path.join(self.folder, "asoundrc")
        with open(config, "w") as f:
            f.write("""pcm.testline {
    type asym
    playback.pcm { type file slave.pcm null file "%s" format raw }
    capture.pcm { type file slave.pcm null file "/dev/null" infile "%s" format raw }
}
""" % (played, os.path.join(self.folder, "in.raw")))
        pane = Pane("ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:%s %s --dir %s --audio testline" %
                    (config, TALVORIN, self.folder))
        self.panes.append(pane)
        pane.wait_for(lambda: about_shown(pane.cells()), "the about screen")
        pane.keys("Space")
        pane.wait_for(lambda: menu_shown(pane.cells()), "the main menu")
        pane.keys("A")
        pane.wait_for(lambda: "ON LINE WITH OTHER BAUDOT DEVICE" in pane.text(), "on line", seconds=40)
        pane.wait_for(lambda: far.replace(" ", "") in self.in_colour(pane, 15), "the far end's text",
                      seconds=40)
        typed = "alsa ok ga"
        pane.keys(typed, "Enter")

        # The answerer may have sent its probe before the far end was heard:
        # the typed turn then follows it, so wait for the turn itself.
        def decoded():
            with open(played, "rb") as f:
                data = f.read()
            write_samples(self.outgoing, list(struct.unpack("<%dh" % (len(data) // 2),
                                                            data[:len(data) // 2 * 2])))
            return minimodem_rx(BAUDOT_45, self.outgoing)
        pane.wait_for(lambda: typed.upper() + "\r" in decoded(), "the modem's transmission",
                      seconds=60)
        self.hang_up_and_leave(pane)
        heard = decoded()
        self.assertTrue(heard.endswith(typed.upper() + "\r"), heard)
        self.assertEqual(heard.count(typed.upper()), 1, heard)


class OptionsTest(unittest.TestCase):
    def run_options(self, *args):
        return subprocess.run([TALVORIN] + list(args), capture_output=True, text=True, timeout=10,
                              stdin=subprocess.DEVNULL, env=dict(os.environ, LSAN_OPTIONS=LSAN_OPTIONS))

    def test_refusals_are_one_line(self):
        with tempfile.TemporaryDirectory() as folder:
            fast = os.path.join(folder, "fast.wav")
            with wave.open(fast, "wb") as w:
                w.setnchannels(2)
                w.setsampwidth(2)
                w.setframerate(48000)
                w.writeframes(b"\0\0" * 960)
            garbage = os.path.join(folder, "garbage.wav")
            with open(garbage, "wb") as f:
                f.write(b"RIFF\x10\0\0\0WAVEfmt " + bytes(range(200)))
            text = os.path.join(folder, "notes.wav")
            with open(text, "w") as f:
                f.write("not a recording\n")
            out = os.path.join(folder, "out.wav")
            # A file the program cannot use: which one, what is wrong with it
            # and what to do, in the program's words.
            cases = [
                (["--audio-file", "in.wav"], "IN.wav,OUT.wav"),
                (["--audio-file", "/nonexistent/in.wav," + out],
                 ("cannot read /nonexistent/in.wav, the far end's sound (No such file or directory)",
                  "give a sound file")),
                (["--audio-file", folder + "," + out], ("cannot read " + folder, "it is a folder")),
                (["--audio-file", garbage + "," + out], (garbage + ", the far end's sound, is not a sound file",
                                                          "give a recording")),
                (["--audio-file", text + "," + out], (text + ", the far end's sound, is not a sound file",)),
                (["--audio-file", fast + ",/nonexistent/out.wav"],
                 ("cannot write /nonexistent/out.wav, this side's sound (No such file or directory)",
                  "give a file that can be written")),
                (["--audio-file", fast + "," + folder], ("cannot write " + folder, "Is a directory")),
                (["--audio-file", fast + ",/dev/full"], ("cannot write /dev/full", "No space left")),
                (["--line", "tcp:127.0.0.1:9", "--audio-file", "a.wav,b.wav"], "--line sim"),
                (["--audio", "default", "--audio-file", "a.wav,b.wav"], "choose one"),
                (["--baudot", "75"], "45.45 or 50"),
                (["--baudot", "50"], "--audio"),
                (["--textphone", "v22"], "auto, baudot45, baudot50, edt, dtmf, v21, bell103 or v23"),
                (["--textphone", "edt"], "--textphone belongs to the sound line"),
                (["--audio-rate", "44.1"], "8000 to 768000"),
                (["--audio-rate", "4000"], "8000 to 768000"),
                (["--audio", "default", "--audio-rate", "48000"], "--audio-rate belongs to --audio-file"),
                (["--audio", "no-such-pcm"], "no-such-pcm"),
                (["--audio"], "--audio"),
            ]
            for args, words in cases:
                with self.subTest(args=args):
                    result = self.run_options(*args)
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertEqual(result.stdout, "")
                    lines = result.stderr.splitlines()
                    self.assertEqual(len(lines), 1, lines)
                    for part in (words,) if isinstance(words, str) else words:
                        self.assertIn(part, lines[0])
                    # Never the sound library's own words, which name no file.
                    for theirs in ("System error", "Format not recognised", "rror :"):
                        self.assertNotIn(theirs, lines[0])

    def test_the_input_file_as_the_output_too_is_refused_and_left_alone(self):
        with tempfile.TemporaryDirectory() as folder:
            incoming = os.path.join(folder, "call.wav")
            write_samples(incoming, tone(1400, 0.5) + silence(0.5))
            with open(incoming, "rb") as f:
                before = f.read()
            os.symlink(incoming, os.path.join(folder, "link.wav"))
            os.link(incoming, os.path.join(folder, "hard.wav"))
            os.mkdir(os.path.join(folder, "sub"))
            for out in ("call.wav", "./sub/../call.wav", "link.wav", "hard.wav"):
                with self.subTest(out=out):
                    result = subprocess.run(
                        [TALVORIN, "--dir", folder, "--audio-file", "call.wav," + out], cwd=folder,
                        capture_output=True, text=True, timeout=10, stdin=subprocess.DEVNULL,
                        env=dict(os.environ, LSAN_OPTIONS=LSAN_OPTIONS))
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertEqual(result.stdout, "")
                    lines = result.stderr.splitlines()
                    self.assertEqual(len(lines), 1, lines)
                    self.assertIn(out + " is the input file itself", lines[0])
                    self.assertTrue(lines[0].endswith("give another file for this side's sound"), lines[0])
                    with open(incoming, "rb") as f:
                        self.assertEqual(f.read(), before)

    def test_help_names_the_sound_line(self):
        result = self.run_options("--help")
        self.assertEqual(result.returncode, 0)
        for words in ("--audio DEVICE", "--audio-file IN.wav,OUT.wav", "--baudot 45.45|50",
                      "--textphone auto|baudot45|baudot50|edt|dtmf|v21|bell103|v23",
                      "--audio-rate HZ"):
            self.assertIn(words, result.stdout)


def main():
    global TALVORIN
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    loader = unittest.TestLoader()
    if sys.argv[1] == "--list":
        # One name a line, for the build to register each call as a test.
        for name in loader.getTestCaseNames(CallTest):
            print("CallTest.%s" % name)
        return 0
    TALVORIN = os.path.abspath(sys.argv[1])
    part = sys.argv[2] if len(sys.argv) > 2 else "all"
    suite = unittest.TestSuite()
    if part in ("options", "all"):
        suite.addTests(loader.loadTestsFromTestCase(OptionsTest))
    if part == "calls" or part == "all" or part.startswith("CallTest."):
        for tool in ("tmux", "minimodem"):
            if shutil.which(tool) is None:
                print("%s is missing: skipped" % tool)
                return 77
        if part.startswith("CallTest."):
            suite.addTests(loader.loadTestsFromName(part, sys.modules[__name__]))
        else:
            suite.addTests(loader.loadTestsFromTestCase(CallTest))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
