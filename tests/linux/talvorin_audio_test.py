#!/usr/bin/env python3
"""The Linux program's built-in modem on a sound line, end to end: `talvorin
--audio-file IN.wav,OUT.wav` in a tmux pane, the far end a text telephone
played by minimodem (Debian's, written by nobody here), whose audio is fed
to the modem during the call and whose decoder reads what the modem sent.

Usage: talvorin_audio_test.py PATH_TO_TALVORIN [calls|options]
Exit code 77 (skipped) when tmux or minimodem is missing.
"""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import wave

from talvorin_tmux_test import LSAN_OPTIONS, Pane, about_shown, menu_shown, row_texts, settings_file

TALVORIN = None
RATE = 8000
# minimodem's modes for the far ends: a TTY at 45.45 and 50 baud, and a
# Bell 103 modem that answers (the high band).
BAUDOT_45 = ["tdd"]
BAUDOT_50 = ["50", "--baudot", "-M", "1400", "-S", "1800", "--stopbits", "2"]
BELL_ANSWER = ["300", "-M", "2225", "-S", "2025"]
BELL_ORIGINATE = ["300"]


def minimodem_tx(mode, text, path):
    subprocess.run(["minimodem", "--tx"] + mode + ["-R", str(RATE), "-v", "0.3", "-f", path],
                   input=text.encode("ascii"), check=True, timeout=60)
    return read_samples(path)


def minimodem_rx(mode, path):
    return subprocess.run(["minimodem", "--rx"] + mode + ["-q", "-f", path], capture_output=True,
                          check=True, timeout=60).stdout.decode("ascii")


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


def write_samples(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(struct.pack("<%dh" % len(samples), *samples))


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

    def start(self, args=""):
        pane = Pane("%s --dir %s --audio-file %s,%s %s" % (TALVORIN, self.folder, self.incoming,
                                                            self.outgoing, args))
        self.panes.append(pane)
        pane.wait_for(lambda: about_shown(pane.cells()), "the about screen")
        pane.keys("Space")
        pane.wait_for(lambda: menu_shown(pane.cells()), "the main menu")
        return pane

    def dial(self, pane):
        pane.keys("D")
        pane.wait_for(lambda: "Type the phone number now > " in pane.text(), "the dialling prompt")
        pane.keys("5550123", "Enter")

    def wait_sent(self, pane):
        """Until the modem has sent something and been quiet for half a second."""
        def done():
            out = written_samples(self.outgoing)
            heard = loud(out)
            return heard and len(out) - heard[-1] > RATE // 2
        pane.wait_for(done, "the modem's transmission", seconds=60)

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
        write_samples(self.incoming, silence(1) + speech + silence(40))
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

    def test_dialling_at_50_baud(self):
        far = "FIFTY BAUD HERE 50 GA"
        speech = minimodem_tx(BAUDOT_50, far + "\n", os.path.join(self.folder, "far.wav"))
        write_samples(self.incoming, silence(3) + speech + silence(40))

        pane = self.start("--baudot 50")
        self.dial(pane)
        pane.wait_for(lambda: "*** ON LINE WITH OTHER BAUDOT DEVICE" in pane.text(), "on line")
        pane.wait_for(lambda: far in pane.text(), "the far end's text", seconds=30)
        typed = "ok (50) baud ga"
        pane.keys(typed, "Enter")
        self.wait_sent(pane)
        self.hang_up_and_leave(pane)
        self.assertEqual(minimodem_rx(BAUDOT_50, self.outgoing), typed.upper() + "\r")

    def test_dialling_a_bell_103_answer_is_an_ascii_call_until_its_carrier_goes(self):
        far = "Welcome to the <ASCII> line GA"
        speech = minimodem_tx(BELL_ANSWER, far + "\r\n", os.path.join(self.folder, "far.wav"))
        # The answer tone, the text, the carrier held for a while, then gone.
        write_samples(self.incoming, tone(2225, 1.5) + speech + tone(2225, 8) + silence(10))

        pane = self.start()
        self.dial(pane)
        pane.wait_for(lambda: "*** ON LINE WITH OTHER ASCII DEVICE AT 300 BAUD ***" in pane.text(),
                      "on line")
        pane.wait_for(lambda: far in pane.text(), "the far end's text", seconds=30)
        typed = "a+b=c @ #1 ga"
        pane.keys(typed, "Enter")
        pane.wait_for(lambda: "DISCONNECTED BY OTHER ASCII DEVICE" in pane.text(), "the lost carrier",
                      seconds=40)
        pane.keys("X")
        self.assertEqual(pane.exit_code(), 0)
        self.assertEqual(minimodem_rx(BELL_ORIGINATE, self.outgoing), typed.upper() + "\r")

    def test_alsa_device_both_ways(self):
        """An ALSA device without sound hardware: ALSA's file plugin, which
        captures from one raw file and plays into another."""
        far = "HELLO VIA ALSA GA"
        speech = minimodem_tx(BAUDOT_45, far + "\n", os.path.join(self.folder, "far.wav"))
        # Capture runs from the start, and what comes before the pick-up is
        # lost: the far end says it again and again.
        with open(os.path.join(self.folder, "in.raw"), "wb") as f:
            f.write(struct.pack("<%dh" % (len(speech) + 4 * RATE), *(speech + silence(4))) * 10)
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
        pane.wait_for(lambda: "ON LINE WITH OTHER BAUDOT DEVICE" in pane.text(), "on line")
        pane.wait_for(lambda: far.replace(" ", "") in self.in_colour(pane, 15), "the far end's text",
                      seconds=40)
        typed = "alsa ok ga"
        pane.keys(typed, "Enter")

        def sent():
            with open(played, "rb") as f:
                data = f.read()
            out = struct.unpack("<%dh" % (len(data) // 2), data[:len(data) // 2 * 2])
            heard = loud(out)
            return heard and len(out) - heard[-1] > RATE // 2
        pane.wait_for(sent, "the modem's transmission", seconds=60)
        self.hang_up_and_leave(pane)
        with open(played, "rb") as f:
            data = f.read()
        write_samples(self.outgoing, list(struct.unpack("<%dh" % (len(data) // 2), data)))
        self.assertEqual(minimodem_rx(BAUDOT_45, self.outgoing), typed.upper() + "\r")


class OptionsTest(unittest.TestCase):
    def run_options(self, *args):
        return subprocess.run([TALVORIN] + list(args), capture_output=True, text=True, timeout=10,
                              stdin=subprocess.DEVNULL, env=dict(os.environ, LSAN_OPTIONS=LSAN_OPTIONS))

    def test_refusals_are_one_line(self):
        with tempfile.TemporaryDirectory() as folder:
            stereo = os.path.join(folder, "fast.wav")
            with wave.open(stereo, "wb") as w:
                w.setnchannels(1)
                w.setsampwidth(2)
                w.setframerate(48000)
                w.writeframes(b"\0\0" * 480)
            out = os.path.join(folder, "out.wav")
            cases = [
                (["--audio-file", "in.wav"], "IN.wav,OUT.wav"),
                (["--audio-file", "/nonexistent/in.wav," + out], "/nonexistent/in.wav"),
                (["--audio-file", stereo + "," + out], "8000 Hz mono"),
                (["--audio-file", stereo + ",/nonexistent/out.wav"], "8000 Hz mono"),
                (["--line", "tcp:127.0.0.1:9", "--audio-file", "a.wav,b.wav"], "--line sim"),
                (["--audio", "default", "--audio-file", "a.wav,b.wav"], "choose one"),
                (["--baudot", "75"], "45.45 or 50"),
                (["--baudot", "50"], "--audio"),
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
                    self.assertIn(words, lines[0])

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
                    with open(incoming, "rb") as f:
                        self.assertEqual(f.read(), before)

    def test_help_names_the_sound_line(self):
        result = self.run_options("--help")
        self.assertEqual(result.returncode, 0)
        for words in ("--audio DEVICE", "--audio-file IN.wav,OUT.wav", "--baudot 45.45|50"):
            self.assertIn(words, result.stdout)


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
    if part in ("calls", "all"):
        for tool in ("tmux", "minimodem"):
            if shutil.which(tool) is None:
                print("%s is missing: skipped" % tool)
                return 77
        suite.addTests(loader.loadTestsFromTestCase(CallTest))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
