"""A live sound line between two programs, without sound hardware.

Each side is an ALSA device made of ALSA's file plugin: its capture reads a
FIFO and its playback writes another, over the null plugin. The null plugin
keeps no time of its own, so a relay here plays the line: on its own clock it
moves one 20 ms block every 20 ms from each side's playback FIFO to the other
side's capture FIFO. A side whose program has played nothing for a block (it
is busy or stopped) sends silence for it; a side whose capture FIFO is full
(its program does not read) loses the block, as a real device overruns.

The ALSA configuration goes in the scratch folder and reaches the programs
through ALSA_CONFIG_PATH, never the user's own.
"""
import array
import errno
import fcntl
import os
import struct
import termios
import threading
import time

RATE = 8000
BLOCK = RATE // 50  # samples a block: 20 ms
BYTES = 2 * BLOCK
# What a side may have played ahead of the line before the oldest of it is
# dropped, in bytes: half a second, as a device's playback buffer holds.
MAX_AHEAD = RATE


class Side:
    """One end of the line: the device `name`, its two FIFOs, what it sent."""

    def __init__(self, folder, name):
        self.name = name
        self.capture = os.path.join(folder, name + ".capture")
        self.playback = os.path.join(folder, name + ".playback")
        for path in (self.capture, self.playback):
            os.mkfifo(path)
        # The playback FIFO is read from the start, so that ALSA's open for
        # writing never waits. The capture FIFO is written once a program has
        # opened it (its open for reading waits for this one): a device
        # captures only while it is open.
        self.playback_fd = os.open(self.playback, os.O_RDONLY | os.O_NONBLOCK)
        self.capture_fd = None
        self.pending = bytearray()  # played, not yet on the line
        self.sent = bytearray()     # on the line, a block every 20 ms
        self.held_until = 0.0       # the device stopped until then
        self.lost_blocks = 0        # blocks this side's capture could not take
        self.playing = False        # its program has played something
        self.short_blocks = 0       # blocks it had not played in time since

    def config(self):
        return """pcm.%s {
    type asym
    playback.pcm { type file slave.pcm null file "%s" format raw }
    capture.pcm { type file slave.pcm null file "/dev/null" infile "%s" format raw }
}
""" % (self.name, self.playback, self.capture)

    def take_played(self):
        while True:
            try:
                data = os.read(self.playback_fd, 65536)
            except BlockingIOError:
                break
            if not data:
                break
            self.pending += data
            self.playing = True
        # More played than the line carries: the oldest goes.
        if len(self.pending) > MAX_AHEAD:
            del self.pending[:len(self.pending) - MAX_AHEAD]

    def next_block(self):
        block = bytes(self.pending[:BYTES])
        del self.pending[:BYTES]
        if len(block) < BYTES and self.playing:
            self.short_blocks += 1
        return block + bytes(BYTES - len(block))

    def hear(self, block):
        if self.capture_fd is None:
            try:
                self.capture_fd = os.open(self.capture, os.O_WRONLY | os.O_NONBLOCK)
            except OSError as e:
                if e.errno != errno.ENXIO:  # no reader yet
                    raise
                return
        try:
            os.write(self.capture_fd, block)
        except BlockingIOError:
            self.lost_blocks += 1
        except BrokenPipeError:  # the program has closed it
            os.close(self.capture_fd)
            self.capture_fd = None

    def backlog(self):
        """Seconds of sound in the capture FIFO that the program has not read."""
        count = array.array("i", [0])
        try:
            fcntl.ioctl(self.capture_fd, termios.FIONREAD, count, True)
        except (OSError, TypeError):  # not open (yet, or any more)
            return 0.0
        return count[0] / 2 / RATE

    def close(self):
        if self.capture_fd is not None:
            os.close(self.capture_fd)
        os.close(self.playback_fd)


class LiveLine:
    """Two sides, `left` and `right`, and the relay between them. env() is
    what a program's environment needs to find the devices."""

    def __init__(self, folder, names=("left", "right")):
        self.folder = folder
        self.sides = [Side(folder, name) for name in names]
        self.config = os.path.join(folder, "asoundrc")
        with open(self.config, "w") as f:
            f.write("".join(side.config() for side in self.sides))
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def env(self):
        return "ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:%s" % self.config

    def side(self, name):
        return next(side for side in self.sides if side.name == name)

    def hold(self, name, seconds):
        """The device of one side stops for a while: its program hears
        nothing and what it plays goes nowhere; the other side hears silence."""
        with self.lock:
            self.side(name).held_until = time.monotonic() + seconds

    def samples_sent(self, name):
        """What one side has sent on the line so far, as samples."""
        with self.lock:
            data = bytes(self.side(name).sent)
        return list(struct.unpack("<%dh" % (len(data) // 2), data))

    def run(self):
        period = BLOCK / RATE
        due = time.monotonic()
        while not self.stopping.is_set():
            now = time.monotonic()
            if due > now:
                time.sleep(due - now)
                now = time.monotonic()
            # A relay held up by a loaded machine moves the blocks it owes at
            # once, as a device keeps its time; held up for longer than a
            # second, it goes on from now.
            owed = int((now - due) / period) + 1
            if owed > 50:
                owed, due = 1, now
            due += owed * period
            with self.lock:
                for _ in range(owed):
                    self.move(now)

    def move(self, now):
        """One block each way."""
        blocks = []
        for side in self.sides:
            if side.held_until > now:
                blocks.append(bytes(BYTES))
                continue
            side.take_played()
            blocks.append(side.next_block())
        for side, block in zip(self.sides, blocks):
            side.sent += block
        for side, block in zip(self.sides, reversed(blocks)):
            if side.held_until <= now:
                side.hear(block)

    def close(self):
        self.stopping.set()
        self.thread.join(timeout=5)
        for side in self.sides:
            side.close()
