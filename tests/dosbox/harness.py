"""DOSBox end-to-end test harness.

Runs a DOS program in DOSBox 0.74 with a host folder mounted as C:, types keys
into it through Xvfb and xdotool, reads its text screen back from screenshots
cell by cell, records its exit code, and points its serial ports at a modem on
loopback TCP.

Python standard library only. Everything a test starts (Xvfb, DOSBox, modem
servers) is bounded in time and stopped when the test ends.

Screen decoding
---------------
DOSBox draws the 80x25 text screen as a 640x400 surface: cells of 8x16 pixels
in the exact VGA palette, no overscan. A cell is decoded against a glyph table
taken once from a calibration screen (calib.S) and cached under the build
folder. Pixels cannot tell every cell apart, so some decode to one canonical
form:
  * codes 00h, 20h and FFh (all blank) decode as 20h;
  * a cell of one colour decodes as a blank (20h) with that background and an
    unknown foreground (None) when the colour is 0..7, else as the full block
    DBh with that foreground and an unknown background;
  * inverse pairs (DCh/DFh, DDh/DEh, ...) shown with colours swapped: the
    reading with a background of 0..7 is taken, and of two such readings the
    lower code;
  * a cell whose pixels match no glyph decodes with ch None; a cell that
    matches a glyph only when full rows in its foreground colour are ignored
    is the text cursor over that glyph (cursor True).
Blinking characters (attribute bit 7) show their background in place of the
glyph half of the time, so two screenshots may differ.
"""

import array
import atexit
import collections
import fcntl
import json
import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))

COLS, ROWS = 80, 25
CELL_W, CELL_H = 8, 16
SCREEN_W, SCREEN_H = COLS * CELL_W, ROWS * CELL_H

# The 16 text colours as DOSBox draws them (6-bit DAC values scaled to 8 bits).
VGA_PALETTE = [
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
]
COLOUR_NAMES = ["black", "blue", "green", "cyan", "red", "magenta", "brown",
                "light grey", "dark grey", "light blue", "light green",
                "light cyan", "light red", "light magenta", "yellow", "white"]

BLANK = 0x20
FULL_BLOCK = 0xDB

# Calibration screen layout (must match calib.S).
CALIB_GLYPH_ATTR_FG = 15
CALIB_PALETTE_ROW = 10

SKIP = 77


class HarnessError(Exception):
    pass


class ScreenTimeout(HarnessError):
    pass


# --------------------------------------------------------------------------
# Tools

# Without these the DOSBox tests are skipped (exit code 77).
SKIP_TOOLS = ("dosbox", "Xvfb", "xdotool")
# These must be there wherever the three above are: xwd (Debian's x11-apps)
# takes the screenshots, timeout (coreutils) bounds DOSBox, as and ld
# (binutils) build the helper programs.
REQUIRED_TOOLS = ("xwd", "timeout", "as", "ld")


def missing_tools(tools=SKIP_TOOLS):
    """Names of the given programs that are not on PATH."""
    return [t for t in tools if shutil.which(t) is None]


def _deadline(seconds):
    return time.monotonic() + seconds


def _listening_port(proc, seconds=10):
    """The port of a talvorin-modem's first line "listening on 127.0.0.1:PORT",
    or None; with the last line read."""
    end = _deadline(seconds)
    line = b""
    while time.monotonic() < end:
        ready, _, _ = select.select([proc.stdout], [], [], 0.2)
        if ready:
            line = proc.stdout.readline()
            if b"listening on 127.0.0.1:" in line:
                return int(line.rsplit(b":", 1)[1]), line
            if not line:
                break
    return None, line


# --------------------------------------------------------------------------
# Xvfb

class Xvfb:
    """An Xvfb server on a free display :N (N from FIRST_DISPLAY up).

    Xvfb here writes no /tmp/.XN-lock, so two servers started at once can
    take the same number. The harness therefore holds a lock of its own on
    each number it uses (flock, released when the process ends), skips
    numbers whose socket exists, and waits for readiness through -displayfd.
    """

    FIRST_DISPLAY = 50
    DISPLAYS = 400

    def __init__(self, width=1024, height=768, start_timeout=30, log_path=None):
        self.proc = None
        self.display = None
        self._lock = None
        self.log_path = log_path
        try:
            for n in range(self.FIRST_DISPLAY, self.FIRST_DISPLAY + self.DISPLAYS):
                if self._try_display(n, width, height, start_timeout):
                    atexit.register(self.stop)
                    return
            raise HarnessError("no free X display")
        except BaseException:
            self.stop()
            raise

    def _try_display(self, n, width, height, start_timeout):
        if os.path.exists("/tmp/.X11-unix/X%d" % n) or \
                os.path.exists("/tmp/.X%d-lock" % n):
            return False
        lock = open("/tmp/.talvorin-xvfb-%d.lock" % n, "w")
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            lock.close()
            return False
        if os.path.exists("/tmp/.X11-unix/X%d" % n):
            lock.close()
            return False
        r, w = os.pipe()
        log = open(self.log_path, "ab") if self.log_path else subprocess.DEVNULL
        try:
            proc = subprocess.Popen(
                ["Xvfb", ":%d" % n, "-displayfd", str(w), "-screen", "0",
                 "%dx%d%s" % (width, height, "x24"), "-nolisten", "tcp"],
                pass_fds=(w,), stdout=subprocess.DEVNULL,
                stderr=log, start_new_session=True)
            os.close(w)
            w = None
            data = b""
            end = _deadline(start_timeout)
            while not data.endswith(b"\n"):
                left = end - time.monotonic()
                if left <= 0:
                    proc.kill()
                    proc.wait()
                    raise HarnessError("Xvfb did not start")
                ready, _, _ = select.select([r], [], [], min(left, 0.2))
                if ready:
                    chunk = os.read(r, 64)
                    if not chunk:
                        break
                    data += chunk
                elif proc.poll() is not None:
                    break
            if not data.endswith(b"\n"):
                # It could not take the display: another server has it.
                proc.wait()
                lock.close()
                return False
        finally:
            if w is not None:
                os.close(w)
            os.close(r)
            if log is not subprocess.DEVNULL:
                log.close()
        self.proc, self._lock = proc, lock
        self.display = ":%d" % n
        return True

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        # X11 only: without it, SDL that cannot reach the display falls back
        # to drawing the screen as text on its output, and no window ever
        # comes; with it, DOSBox ends with "Can't init SDL" and is started
        # again.
        env["SDL_VIDEODRIVER"] = "x11"
        env["SDL_AUDIODRIVER"] = "dummy"
        return env

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None
        if self._lock is not None:
            self._lock.close()
            self._lock = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


# --------------------------------------------------------------------------
# DOSBox configuration

EXIT_CODE_FILE = "EXITCODE.TXT"
RUN_BATCH = "HRUN.BAT"


def nullmodem(port, irq=None):
    """A serial port that is a TCP client of a server on 127.0.0.1:port;
    irq: its interrupt line when not DOSBox's default for the slot (4 for
    serial1 and serial3, 3 for serial2 and serial4)."""
    text = "nullmodem server:127.0.0.1 port:%d transparent:1" % port
    return text + (" irq:%d" % irq if irq is not None else "")


def _check_serial(value):
    if value in ("dummy", "disabled"):
        return value
    if value.startswith("nullmodem ") and "server:127.0.0.1 " in value:
        return value
    # Never DOSBox's softmodem: it dials numbers as internet addresses.
    raise HarnessError("serial setting not allowed: %r" % value)


HOLD_COM = "HHOLD.COM"


def run_batch(command, hold=False):
    """The batch file that runs the command and writes its exit code (0..255)
    to EXIT_CODE_FILE. %ERRORLEVEL% does not expand in DOSBox's shell, so the
    code is found with IF ERRORLEVEL n, which means 'at least n'. With hold,
    HOLD_COM then waits for a key before DOSBox exits."""
    lines = ["@echo off", command]
    for n in range(255, 0, -1):
        lines.append("if errorlevel %d goto r%d" % (n, n))
    lines.append("echo 0>%s" % EXIT_CODE_FILE)
    lines.append("goto done")
    for n in range(255, 0, -1):
        lines.append(":r%d" % n)
        lines.append("echo %d>%s" % (n, EXIT_CODE_FILE))
        lines.append("goto done")
    lines.append(":done")
    if hold:
        lines.append(HOLD_COM)
    return "\r\n".join(lines) + "\r\n"


def dosbox_config(mount_dir, cycles="max", serial=None, machine="svga_s3", dos=None,
                  autoexec=None):
    """The text of a DOSBox configuration that mounts mount_dir as C:, runs
    RUN_BATCH there and exits. serial: up to four settings for serial1..4
    (nullmodem(port), 'dummy' or 'disabled'); missing ones are disabled.
    dos: settings of the [dos] section ({"ems": "false"}); autoexec: lines
    run after the mount, before the batch file (an imgmount)."""
    serial = list(serial or [])
    if len(serial) > 4:
        raise HarnessError("at most four serial ports")
    serial += ["disabled"] * (4 - len(serial))
    lines = [
        "[sdl]", "fullscreen=false", "output=surface", "autolock=false",
        "[dosbox]", "machine=%s" % machine,
        "[render]", "frameskip=0", "aspect=false", "scaler=none",
        "[cpu]", "cycles=%s" % cycles,
        "[mixer]", "nosound=true",
    ]
    if dos:
        lines.append("[dos]")
        lines += ["%s=%s" % kv for kv in sorted(dos.items())]
    lines += [
        "[serial]",
    ]
    for i, s in enumerate(serial):
        lines.append("serial%d=%s" % (i + 1, _check_serial(s)))
    lines += [
        "[autoexec]",
        "@echo off",
        'mount c "%s" >nul' % mount_dir,
    ] + list(autoexec or []) + [
        "c:",
        "call %s" % RUN_BATCH,
        "exit",
    ]
    return "\n".join(lines) + "\n"


# --------------------------------------------------------------------------
# One DOSBox run

class DosBox:
    """One run of DOSBox: mounts `folder` as C: and runs `command` there.
    With hold_com (the built hold.S) DOSBox stays after the command has
    ended, its screen as the program left it, until a key (release()).

    With an Xvfb the run has a window (keys, screenshots); without one it runs
    headless with SDL's dummy drivers. DOSBox always runs under
    `timeout -k 5 limit`: a DOSBox hung in a guest loop ignores SIGTERM.
    """

    def __init__(self, folder, command, xvfb=None, serial=None, cycles="max",
                 limit=60, glyphs=None, machine="svga_s3", hold_com=None,
                 other_windows=None, dos=None, autoexec=None):
        self.folder = os.path.abspath(folder)
        self.command = command
        self.xvfb = xvfb
        self.glyphs = glyphs
        self.limit = limit
        self.window = None
        self.started_at = None
        self.ended_at = None
        for name in os.listdir(self.folder):
            if name.upper() == EXIT_CODE_FILE:
                os.remove(os.path.join(self.folder, name))
        if hold_com:
            shutil.copyfile(hold_com, os.path.join(self.folder, HOLD_COM))
        with open(os.path.join(self.folder, RUN_BATCH), "w", newline="") as f:
            f.write(run_batch(command, hold=bool(hold_com)))
        self.conf = os.path.join(self.folder, "..", "dosbox-%d.conf" % id(self))
        self.conf = os.path.abspath(self.conf)
        with open(self.conf, "w") as f:
            f.write(dosbox_config(self.folder, cycles, serial, machine, dos, autoexec))
        self.log_path = self.conf[:-5] + ".log"
        self._windows_before = set()
        if xvfb is not None:
            env = xvfb.env()
            # Windows that are not this run's: those of the other runs still
            # going on this display when the caller knows them, else every
            # window there now. (A window of an ended run must not be in the
            # set: X gives the next DOSBox window the same id.)
            self._windows_before = set(other_windows) if other_windows is not None \
                else set(self._search_windows())
        else:
            env = dict(os.environ)
            env["SDL_VIDEODRIVER"] = "dummy"
            env["SDL_AUDIODRIVER"] = "dummy"
        self._env = env
        self._log = None
        self._starts = 0
        self._unpainted_since = None
        self._start()

    def _start(self):
        if self._log is not None:
            self._log.close()
        self._log = open(self.log_path, "wb")
        self._starts += 1
        self.started_at = time.monotonic()
        self.proc = subprocess.Popen(
            ["timeout", "-k", "5", str(self.limit), "dosbox", "-conf", self.conf],
            env=self._env, stdin=subprocess.DEVNULL, stdout=self._log,
            stderr=subprocess.STDOUT, cwd=self.folder, start_new_session=True)

    # -- life

    def _restart_after_sdl_failure(self):
        """Start DOSBox again when it ended because SDL could not open the
        display (seen when another test's X server starts at the same
        moment, or on a loaded machine); the guest has not run yet. Each
        time it waits until the display answers a client again (up to 10 s),
        and a little longer each time; at most fifteen starts."""
        if self.running() or self._starts >= 15 or self.exit_code() is not None:
            return False
        if "Can't init SDL" not in self.log():
            return False
        end = _deadline(10)
        while time.monotonic() < end:
            try:
                if self._x("xdotool", "getdisplaygeometry", check=False).returncode == 0:
                    break
            except subprocess.TimeoutExpired:
                pass
            time.sleep(0.2)
        time.sleep(min(0.5 * self._starts, 3.0))
        self._start()
        return True

    def running(self):
        return self.proc.poll() is None

    def wait(self, timeout=None):
        """Wait for DOSBox to end; returns the guest command's exit code, or
        None when DOSBox ended without one being recorded."""
        if timeout is None:
            timeout = self.limit + 10
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError("DOSBox still running after %.0f s" % timeout)
        if self.ended_at is None:
            self.ended_at = time.monotonic()
        return self.exit_code()

    def exit_code(self):
        for name in os.listdir(self.folder):
            if name.upper() == EXIT_CODE_FILE:
                with open(os.path.join(self.folder, name)) as f:
                    text = f.read().strip()
                return int(text) if text.isdigit() else None
        return None

    def wait_exit_code(self, timeout=60):
        """Poll until the command's exit code is recorded (the run may still
        be held); returns it."""
        end = _deadline(timeout)
        while True:
            code = self.exit_code()
            if code is not None:
                return code
            if not self.running() and self._restart_after_sdl_failure():
                continue
            if not self.running():
                return self.exit_code()
            if time.monotonic() > end:
                raise HarnessError("no exit code after %.0f s" % timeout)
            time.sleep(0.05)

    def release(self):
        """Let a held run end."""
        self.key("space")

    def duration(self):
        if self.ended_at is None:
            return None
        return self.ended_at - self.started_at

    def stop(self):
        """End the run if it is still going (its own process group only)."""
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait()
        if self.ended_at is None:
            self.ended_at = time.monotonic()
        if not self._log.closed:
            self._log.close()

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("latin-1")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    # -- window and keys

    def _x(self, *args, check=True):
        if self.xvfb is None:
            raise HarnessError("this run has no display")
        r = subprocess.run(list(args), env=self.xvfb.env(),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=20)
        if check and r.returncode != 0:
            raise HarnessError("%s failed: %s" % (args[0], r.stderr.decode()))
        return r

    def _search_windows(self):
        r = self._x("xdotool", "search", "--class", "dosbox", check=False)
        return [w.decode() for w in r.stdout.split()]

    def find_window(self, timeout=120):
        """Poll until this run's DOSBox window exists; focus it; returns its
        id."""
        end = _deadline(timeout)
        while True:
            for w in self._search_windows():
                if w in self._windows_before:
                    continue
                g = self.geometry(w)
                if g and g[2:] == (SCREEN_W, SCREEN_H):
                    self.window = w
                    self._x("xdotool", "windowfocus", self.window,
                            check=False)
                    return self.window
            if not self.running() and self._restart_after_sdl_failure():
                continue
            if not self.running():
                raise HarnessError(
                    "DOSBox ended before its window appeared on %s (started %d "
                    "times, exit code %s, Xvfb %s, socket %s):\n%s"
                    % (self.xvfb.display, self._starts, self.exit_code(),
                       "running" if self.xvfb.proc and self.xvfb.proc.poll() is None
                       else "gone",
                       os.path.exists("/tmp/.X11-unix/X" + self.xvfb.display[1:]),
                       self.log()))
            if time.monotonic() > end:
                raise HarnessError(
                    "no DOSBox window after %d s (windows %s, not this run's %s, "
                    "started %d times); DOSBox log:\n%s"
                    % (timeout, self._search_windows(), sorted(self._windows_before),
                       self._starts, self.log()[-2000:]))
            time.sleep(0.05)

    def geometry(self, window=None):
        """(x, y, width, height) of the window, or None."""
        r = self._x("xdotool", "getwindowgeometry", window or self.window,
                    check=False)
        text = r.stdout.decode()
        try:
            pos = text.split("Position:")[1].split()[0]
            size = text.split("Geometry:")[1].split()[0]
            x, y = (int(v) for v in pos.split(","))
            w, h = (int(v) for v in size.split("x"))
        except (IndexError, ValueError):
            return None
        return x, y, w, h

    def key(self, *keys, delay_ms=40):
        """Press keys given as xdotool key names: 'x', 'X', 'Escape',
        'Return', 'F1', 'ctrl+m', 'Up' ..."""
        if self.window is None:
            self.find_window()
        self._x("xdotool", "windowfocus", self.window, check=False)
        self._x("xdotool", "key", "--delay", str(delay_ms), *keys)

    def type_text(self, text, delay_ms=40):
        """Type printable ASCII text; '\\r' or '\\n' press Return, '\\x1b'
        Escape."""
        keys = []
        for ch in text:
            if ch in "\r\n":
                keys.append("Return")
            elif ch == "\x1b":
                keys.append("Escape")
            elif ch in _KEYSYMS:
                keys.append(_KEYSYMS[ch])
            elif ch.isalnum() and ch.isascii():
                keys.append(ch)
            else:
                raise HarnessError("no key for %r" % ch)
        if keys:
            self.key(*keys, delay_ms=delay_ms)

    # -- screen

    def frame(self, root=False, any_size=False):
        """The window content as a Frame of palette indices: a shot of the
        window itself, or (root) of the whole display cropped to where
        xdotool says the window is. any_size: also a window that is not
        DOSBox's 80x25 VGA text screen (a monochrome adapter's)."""
        if self.window is None:
            self.find_window()
        x, y, w, h = self.geometry() or (0, 0, 0, 0)
        if (w, h) != (SCREEN_W, SCREEN_H) and not (any_size and w and h):
            raise HarnessError("DOSBox window is %dx%d, not %dx%d"
                               % (w, h, SCREEN_W, SCREEN_H))
        if root:
            r = self._x("xwd", "-root", "-silent")
            return parse_xwd(r.stdout, (x, y, w, h))
        r = self._x("xwd", "-id", self.window, "-silent")
        return parse_xwd(r.stdout)

    def screen(self, columns=80):
        """The decoded text screen (needs a glyph table); a 40-column one
        (columns=40) in columns 1 to 40. A window that shows no cell of
        DOSBox's at all for a second (it was drawn before X had mapped it,
        and DOSBox only draws what changes) is made to draw itself again."""
        if self.glyphs is None:
            raise HarnessError("no glyph table for this run")
        frame = self.frame()
        screen = self.glyphs.decode(frame.halved() if columns == 40 else frame)
        if all(c.ch is None for line in screen.cells for c in line):
            now = time.monotonic()
            if self._unpainted_since is None:
                self._unpainted_since = now
            elif now - self._unpainted_since > 1.0:
                self.repaint()
                self._unpainted_since = None
        else:
            self._unpainted_since = None
        return screen

    def repaint(self):
        """Unmap and map the window: the expose makes DOSBox draw the whole
        screen."""
        self._x("xdotool", "windowunmap", "--sync", self.window, check=False)
        self._x("xdotool", "windowmap", "--sync", self.window, check=False)

    def wait_for(self, predicate, timeout=15, what=None, interval=0.05, agree=True,
                 columns=80):
        """Poll the screen until predicate(screen) is true; returns that
        screen. predicate may return a true value, or a false value, or a
        string that says what is still wrong (an empty string counts as
        true). With agree (the default) a screen counts only when the next
        screenshot decodes the same, so that a shot torn by a redraw is
        never judged; a screen that keeps moving (a burst) needs
        agree=False. columns=40 reads a 40-column screen. On time-out raises
        ScreenTimeout with the last screen."""
        end = _deadline(timeout)
        last = None
        reason = ""
        while True:
            try:
                last = self.screen(columns)
            except HarnessError as e:
                if not self.running():
                    raise
                last = None
                reason = "no screenshot: %s" % e
            if last is not None:
                result = predicate(last)
                if isinstance(result, str):
                    ok = result == ""
                    reason = result
                else:
                    ok = bool(result)
                if ok and not agree:
                    return last
                if ok:
                    try:
                        again = self.screen(columns)
                    except HarnessError:
                        again = None
                    if again is not None and not again.differences(last):
                        return again
                    reason = "the screen was still changing"
            if time.monotonic() > end:
                text = last.dump() if last is not None else "(no screen)"
                raise ScreenTimeout(
                    "screen did not reach %s in %.0f s%s\n%s"
                    % (what or "the expected state", timeout,
                       (": " + reason) if reason else "", text))
            if not self.running():
                raise HarnessError(
                    "DOSBox ended while waiting for %s (exit code %s)\n%s"
                    % (what or "the screen", self.exit_code(),
                       last.dump() if last is not None else ""))
            time.sleep(interval)

    def wait_stable(self, timeout=15, shots=3):
        """Wait until `shots` screenshots in a row decode alike (the cursor
        aside). A window that shows nothing of DOSBox's is not stable."""
        end = _deadline(timeout)
        same, prev = 0, None
        while True:
            s = self.screen()
            if all(c.ch is None for line in s.cells for c in line):
                same = 0
            else:
                same = same + 1 if prev is not None and not s.differences(prev) else 1
            prev = s
            if same >= shots:
                return s
            if time.monotonic() > end:
                raise ScreenTimeout("screen not stable after %.0f s\n%s"
                                    % (timeout, s.dump()))
            time.sleep(0.05)


_KEYSYMS = {
    " ": "space", "!": "exclam", '"': "quotedbl", "#": "numbersign",
    "$": "dollar", "%": "percent", "&": "ampersand", "'": "apostrophe",
    "(": "parenleft", ")": "parenright", "*": "asterisk", "+": "plus",
    ",": "comma", "-": "minus", ".": "period", "/": "slash", ":": "colon",
    ";": "semicolon", "<": "less", "=": "equal", ">": "greater",
    "?": "question", "@": "at", "[": "bracketleft", "\\": "backslash",
    "]": "bracketright", "^": "asciicircum", "_": "underscore",
    "`": "grave", "{": "braceleft", "|": "bar", "}": "braceright",
    "~": "asciitilde",
}


# --------------------------------------------------------------------------
# XWD screenshots

class Frame:
    """A picture as palette indices (0..15), one byte a pixel, rows top down."""

    def __init__(self, width, height, pixels):
        self.width, self.height, self.pixels = width, height, pixels

    def crop(self, x, y, w, h):
        if x < 0 or y < 0 or x + w > self.width or y + h > self.height:
            raise HarnessError("crop outside the picture")
        rows = [self.pixels[(y + r) * self.width + x:(y + r) * self.width + x + w]
                for r in range(h)]
        return Frame(w, h, b"".join(rows))

    def halved(self):
        """A 40-column screen, which DOSBox draws with every pixel twice as
        wide, as the left half of an 80-column one (the right half black)."""
        half = self.width // 2
        rows = [self.pixels[y * self.width:(y + 1) * self.width:2] + bytes(self.width - half)
                for y in range(self.height)]
        return Frame(self.width, self.height, b"".join(rows))

    def cell_pixels(self, col, row):
        """The 128 palette indices of a cell (0-based), row by row."""
        x, y = col * CELL_W, row * CELL_H
        return b"".join(
            self.pixels[(y + r) * self.width + x:(y + r) * self.width + x + CELL_W]
            for r in range(CELL_H))


_RGB_TO_INDEX = {rgb: i for i, rgb in enumerate(VGA_PALETTE)}


UNKNOWN_COLOUR = 0xFF


def parse_xwd(data, region=None):
    """Parse an XWD (X Window Dump) file of a TrueColor visual with 24 or 32
    bits a pixel into a Frame of VGA palette indices; region (x, y, w, h)
    crops it. A pixel that is not one of the 16 text colours becomes
    UNKNOWN_COLOUR."""
    if len(data) < 100:
        raise HarnessError("short XWD file")
    h = struct.unpack(">25I", data[:100])
    (header_size, version, pixmap_format, _depth, width, height, _xoff,
     byte_order, _bitmap_unit, _bit_order, _pad, bpp, bytes_per_line,
     _visual, red_mask, green_mask, blue_mask, _bits_rgb, _cmap_entries,
     ncolors) = h[:20]
    if version != 7 or pixmap_format != 2:
        raise HarnessError("unsupported XWD file (version %d, format %d)"
                           % (version, pixmap_format))
    if bpp not in (24, 32):
        raise HarnessError("unsupported XWD pixel size %d" % bpp)
    offset = header_size + ncolors * 12
    image = data[offset:offset + bytes_per_line * height]
    if len(image) < bytes_per_line * height:
        raise HarnessError("truncated XWD file")
    x0, y0, w, hgt = region or (0, 0, width, height)
    if x0 < 0 or y0 < 0 or x0 + w > width or y0 + hgt > height:
        raise HarnessError("region outside the picture")

    def shift_of(mask):
        s = 0
        while mask and not (mask >> s) & 1:
            s += 1
        return s

    rs, gs, bs = shift_of(red_mask), shift_of(green_mask), shift_of(blue_mask)

    class Lut(dict):
        def __missing__(self, v):
            rgb = ((((v & red_mask) >> rs) & 0xFF) << 16
                   | (((v & green_mask) >> gs) & 0xFF) << 8
                   | (((v & blue_mask) >> bs) & 0xFF))
            i = self[v] = _RGB_TO_INDEX.get(rgb, UNKNOWN_COLOUR)
            return i

    lut = Lut()

    swap = (byte_order == 1) != (struct.pack("=I", 1) == b"\0\0\0\1")
    out = bytearray()
    step = bpp // 8
    for y in range(y0, y0 + hgt):
        start = y * bytes_per_line + x0 * step
        line = image[start:start + w * step]
        if bpp == 32:
            values = array.array("I")
            values.frombytes(line)
            if swap:
                values.byteswap()
        else:
            values = [int.from_bytes(line[i:i + 3],
                                     "big" if byte_order == 1 else "little")
                      for i in range(0, len(line), 3)]
        out += bytes(map(lut.__getitem__, values))
    return Frame(w, hgt, bytes(out))


# --------------------------------------------------------------------------
# The text screen

Cell = collections.namedtuple("Cell", "ch fg bg cursor")
Cell.__new__.__defaults__ = (False,)


class Screen:
    """An 80x25 text screen of Cells. Positions are 1-based, column first,
    as the program's own screen positions are."""

    def __init__(self, cells):
        self.cells = cells  # 25 lists of 80 Cells

    def __eq__(self, other):
        return isinstance(other, Screen) and self.cells == other.cells

    def differences(self, other):
        """(col, row) of the cells that show differently on the two screens,
        the blinking text cursor aside: the characters, the backgrounds, and
        the foregrounds where both screens show one."""
        out = []
        for r in range(ROWS):
            for c in range(COLS):
                a, b = self.cells[r][c], other.cells[r][c]
                if (a.ch != b.ch or a.bg != b.bg
                        or (a.fg != b.fg and a.fg is not None
                            and b.fg is not None)):
                    out.append((c + 1, r + 1))
        return out

    def cell(self, col, row):
        if not (1 <= col <= COLS and 1 <= row <= ROWS):
            raise IndexError("cell (%d,%d) off the screen" % (col, row))
        return self.cells[row - 1][col - 1]

    def codes(self, row, col_from=1, col_to=COLS):
        """The character codes of columns col_from..col_to (inclusive) of a
        row; a cell that decodes to no glyph gives '?' (3Fh)."""
        return bytes(c.ch if c.ch is not None else 0x3F
                     for c in self.cells[row - 1][col_from - 1:col_to])

    def text(self, row, col_from=1, col_to=COLS):
        """The same as text, code page 437 ('\u2593' for B2h, '\u2551' for
        BAh, ...)."""
        return self.codes(row, col_from, col_to).decode("cp437")

    def find(self, text):
        """(col, row) of the first place where text is shown, or None."""
        for row in range(1, ROWS + 1):
            i = self.text(row).find(text)
            if i >= 0:
                return i + 1, row
        return None

    def contains(self, text):
        return self.find(text) is not None

    def cursor(self):
        """(col, row) of the visible text cursor, or None."""
        for r, line in enumerate(self.cells):
            for c, cell in enumerate(line):
                if cell.cursor:
                    return c + 1, r + 1
        return None

    def dump(self):
        """The screen as text, then its colours: per row, one hex digit of
        foreground and one of background a cell ('.' when unknown)."""
        lines = ["+" + "-" * COLS + "+"]
        for r in range(1, ROWS + 1):
            lines.append("|" + _printable(self.text(r)) + "|")
        lines.append("+" + "-" * COLS + "+")
        lines.append("foreground / background:")
        for line in self.cells:
            lines.append("".join(_hex(c.fg) for c in line) + "  "
                         + "".join(_hex(c.bg) for c in line))
        return "\n".join(lines)


def _hex(v):
    return "." if v is None else "%X" % v


def _printable(s):
    return "".join(ch if ch.isprintable() else "\u00b7" for ch in s)


# --------------------------------------------------------------------------
# The glyph table

class GlyphTable:
    """Character bitmaps of the DOSBox font: 128 bytes (0 or 1) a glyph."""

    def __init__(self, bitmaps):
        if len(bitmaps) != 256:
            raise HarnessError("a glyph table has 256 glyphs")
        self.bitmaps = bitmaps
        self.lookup = {}
        # Duplicates map to one canonical code: blank as 20h, else the lowest.
        for code in [BLANK] + [c for c in range(256) if c != BLANK]:
            self.lookup.setdefault(bitmaps[code], code)
        # Rows of glyphs with whole rows blanked out, for cursor matching.
        self._ones = bytes([1] * (CELL_W * CELL_H))

    @classmethod
    def from_calibration(cls, frame):
        bitmaps = []
        for code in range(256):
            px = frame.cell_pixels(code % 32, code // 32)
            bitmaps.append(bytes(1 if p == CALIB_GLYPH_ATTR_FG else 0
                                 for p in px))
        table = cls(bitmaps)
        table.check_calibration(frame)
        return table

    def check_calibration(self, frame):
        """Sanity checks of a calibration screen: a blank space, distinct
        letters, and the colour block decoding to its attributes."""
        if any(self.bitmaps[BLANK]):
            raise HarnessError("calibration: space is not blank")
        if len(set(self.bitmaps[0x21:0x7F])) != 0x7F - 0x21:
            raise HarnessError("calibration: printable characters not distinct")
        for attr in range(128):
            fg, bg = attr & 15, attr >> 4
            cell = self.decode_cell(frame.cell_pixels(attr % 16,
                                                      CALIB_PALETTE_ROW + attr // 16))
            want = (0xDC, fg, bg) if fg != bg else (
                (BLANK, None, bg) if bg < 8 else (FULL_BLOCK, fg, None))
            if (cell.ch, cell.fg, cell.bg) != want:
                raise HarnessError("calibration: attribute %02X decodes as %r"
                                   % (attr, cell))

    def save(self, path):
        tmp = path + ".tmp%d" % os.getpid()
        with open(tmp, "w") as f:
            json.dump({"cell": [CELL_W, CELL_H],
                       "glyphs": [b.hex() for b in self.bitmaps]}, f)
        os.replace(tmp, path)

    @classmethod
    def load(cls, path):
        with open(path) as f:
            data = json.load(f)
        return cls([bytes.fromhex(h) for h in data["glyphs"]])

    def _match(self, bitmap):
        return self.lookup.get(bitmap)

    def _match_under_cursor(self, bitmap):
        """A glyph that equals bitmap apart from rows that are all on."""
        full = [r for r in range(CELL_H)
                if bitmap[r * CELL_W:(r + 1) * CELL_W] == b"\1" * CELL_W]
        if not full:
            return None
        # The cursor is a run of consecutive rows.
        if full != list(range(full[0], full[-1] + 1)):
            return None
        best = None
        for code in sorted(set(self.lookup.values())):
            g = self.bitmaps[code]
            if all(g[i] == bitmap[i] for i in range(len(g))
                   if i // CELL_W not in full):
                if best is None:
                    best = code
        return best

    def decode_cell(self, px):
        colours = sorted(set(px))
        if UNKNOWN_COLOUR in colours:
            return Cell(None, None, None)
        if len(colours) == 1:
            c = colours[0]
            if c < 8:
                return Cell(BLANK, None, c)
            return Cell(FULL_BLOCK, c, None)
        if len(colours) > 2:
            return Cell(None, None, None)
        found = []
        for fg, bg in ((colours[0], colours[1]), (colours[1], colours[0])):
            bitmap = bytes(1 if p == fg else 0 for p in px)
            code = self._match(bitmap)
            if code is not None:
                found.append((bg >= 8, code, Cell(code, fg, bg)))
        if found:
            return min(found, key=lambda t: (t[0], t[1]))[2]
        for fg, bg in ((colours[0], colours[1]), (colours[1], colours[0])):
            bitmap = bytes(1 if p == fg else 0 for p in px)
            code = self._match_under_cursor(bitmap)
            if code is not None and bg < 8:
                return Cell(code, fg, bg, True)
        return Cell(None, None, None)

    def decode(self, frame):
        if (frame.width, frame.height) != (SCREEN_W, SCREEN_H):
            raise HarnessError("a text screen is %dx%d pixels"
                               % (SCREEN_W, SCREEN_H))
        memo = {}
        cells = []
        for row in range(ROWS):
            line = []
            for col in range(COLS):
                px = frame.cell_pixels(col, row)
                cell = memo.get(px)
                if cell is None:
                    cell = memo[px] = self.decode_cell(px)
                line.append(cell)
            cells.append(line)
        return Screen(cells)


def assemble_com(source, output):
    """Build a .COM from GNU assembler source (.code16, origin 100h)."""
    obj = output + ".o"
    subprocess.run(["as", "--32", source, "-o", obj], check=True)
    subprocess.run(["ld", "-m", "elf_i386", "--oformat", "binary",
                    "-Ttext", "0x100", obj, "-o", output], check=True)
    os.remove(obj)
    return output


def glyph_table(build_dir, xvfb, calib_com=None, timeout=30):
    """The glyph table, from the cache in build_dir or, the first time, from
    a calibration run of calib.COM under the given Xvfb."""
    os.makedirs(build_dir, exist_ok=True)
    cache = os.path.join(build_dir, "dosbox_glyphs.json")
    if os.path.exists(cache) and \
            os.path.getmtime(cache) >= os.path.getmtime(os.path.join(HERE, "calib.S")):
        return GlyphTable.load(cache)
    work = tempfile.mkdtemp(prefix="calib-", dir=build_dir)
    try:
        folder = os.path.join(work, "c")
        os.mkdir(folder)
        target = os.path.join(folder, "CALIB.COM")
        if calib_com and os.path.exists(calib_com):
            shutil.copyfile(calib_com, target)
        else:
            assemble_com(os.path.join(HERE, "calib.S"), target)
        with DosBox(folder, "CALIB.COM", xvfb=xvfb, limit=timeout) as box:
            box.find_window()
            end = _deadline(timeout)
            table = None
            while table is None:
                try:
                    table = GlyphTable.from_calibration(box.frame())
                except HarnessError:
                    if time.monotonic() > end or not box.running():
                        raise
                    time.sleep(0.1)
            box.key("space")
            code = box.wait(timeout)
            if code != 0:
                raise HarnessError("calibration program ended with %r" % code)
        table.save(cache)
        return table
    finally:
        shutil.rmtree(work, ignore_errors=True)


# --------------------------------------------------------------------------
# Modems on loopback

class FakeModem:
    """A tiny stand-in for the simulated modem: a TCP server on 127.0.0.1
    that records every byte it receives and answers each command line that
    ends in a carriage return with CR LF "OK" CR LF (or nothing, when
    answer is False). It accepts one connection at a time and stops by
    itself after max_seconds."""

    def __init__(self, answer=True, max_seconds=120):
        self.answer = answer
        self._received = bytearray()
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(2)
        self.server.settimeout(0.1)
        self.port = self.server.getsockname()[1]
        self._end = _deadline(max_seconds)
        self.connections = 0
        self.connected = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self._stop.is_set() and time.monotonic() < self._end:
            try:
                conn, _ = self.server.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            conn.settimeout(0.1)
            line = bytearray()
            self.connections += 1
            self.connected = True
            with conn:
                while not self._stop.is_set() and time.monotonic() < self._end:
                    try:
                        data = conn.recv(4096)
                    except socket.timeout:
                        continue
                    except OSError:
                        break
                    if not data:
                        break
                    with self._lock:
                        self._received += data
                    for b in data:
                        if b == 13:
                            if self.answer and line.strip().upper().startswith(b"AT"):
                                try:
                                    conn.sendall(b"\r\nOK\r\n")
                                except OSError:
                                    break
                            line.clear()
                        elif b != 10:
                            line.append(b)
            self.connected = False

    def received(self):
        """Every byte received from the computer so far."""
        with self._lock:
            return bytes(self._received)

    def settle(self, timeout=5):
        """After DOSBox has ended: wait until its connection is closed, so
        that everything it sent has been read."""
        end = _deadline(timeout)
        while self.connected and time.monotonic() < end:
            time.sleep(0.02)

    def stop(self):
        self._stop.set()
        self.thread.join(5)
        self.server.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class ModemProcess:
    """The project's simulated modem (talvorin-modem) as a TCP server for
    DOSBox. Its log records the bytes received from the computer."""

    def __init__(self, program, log_path, profile="standard", max_seconds=120):
        self.log_path = log_path
        self.stderr_path = log_path + ".stderr"
        with open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen(
                [program, "--port", "0", "--profile", profile, "--log", log_path,
                 "--max-seconds", str(max_seconds)],
                stdout=subprocess.PIPE, stderr=err,
                stdin=subprocess.DEVNULL, start_new_session=True)
        self.port = None
        self.port, line = _listening_port(self.proc)
        if self.port is None:
            self.stop()
            raise HarnessError("talvorin-modem did not start: %r" % line)

    def received(self):
        """Every byte received from the computer so far (the modem's log
        holds them as they came, with bit 7 cleared)."""
        try:
            with open(self.log_path, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def settle(self, timeout=3):
        """After DOSBox has ended: wait until the log stops growing (the modem
        writes what is left in its socket as soon as it polls)."""
        end = _deadline(timeout)
        size, same = -1, 0
        while same < 3 and time.monotonic() < end:
            now = len(self.received())
            same = same + 1 if now == size else 0
            size = now
            time.sleep(0.05)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if not self.proc.stdout.closed:
            self.proc.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class ExchangeProcess:
    """talvorin-modem --exchange: every TCP connection is a modem of its own
    on one phone exchange (555-0001, 555-0002, ... in the order of
    connecting), with the practice line beside them. Each number's bytes
    from its computer go to a log of its own."""

    def __init__(self, program, work_dir, profile="standard", max_seconds=300):
        self.log_dir = tempfile.mkdtemp(prefix="exchange-", dir=work_dir)
        self.stderr_path = os.path.join(self.log_dir, "stderr.txt")
        with open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen(
                [program, "--exchange", "--port", "0", "--profile", profile,
                 "--log-dir", self.log_dir, "--max-seconds", str(max_seconds)],
                stdout=subprocess.PIPE, stderr=err,
                stdin=subprocess.DEVNULL, start_new_session=True)
        self.port = None
        self._lines = []
        self._cond = threading.Condition()
        self.port, line = _listening_port(self.proc)
        if self.port is None:
            self.stop()
            raise HarnessError("talvorin-modem --exchange did not start: %r" % line)
        # "555-0001 connected" and the like, read as they come so that the
        # pipe never fills.
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in iter(self.proc.stdout.readline, b""):
            with self._cond:
                self._lines.append(line.decode("latin-1").strip())
                self._cond.notify_all()

    def wait_line(self, text, timeout=20):
        """Wait until the server has printed the line text (for instance
        "555-0001 connected")."""
        end = _deadline(timeout)
        with self._cond:
            while text not in self._lines:
                left = end - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    raise HarnessError("exchange did not print %r; it printed %r"
                                       % (text, self._lines))
                self._cond.wait(min(left, 0.2))

    def log_path(self, number):
        return os.path.join(self.log_dir, number + ".log")

    def received(self, number="555-0001"):
        """Every byte the computer on `number` has sent (bit 7 cleared)."""
        try:
            with open(self.log_path(number), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def settle(self, timeout=3, number="555-0001"):
        end = _deadline(timeout)
        size, same = -1, 0
        while same < 3 and time.monotonic() < end:
            now = len(self.received(number))
            same = same + 1 if now == size else 0
            size = now
            time.sleep(0.05)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if not self.proc.stdout.closed:
            try:
                self.proc.stdout.close()
            except OSError:
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class ByteClock:
    """Watches a growing log file from a thread and records when each of its
    bytes first showed up: arrival(i) is the monotonic time of byte i. It
    polls every millisecond, so gaps of a few milliseconds are resolved."""

    def __init__(self, path, max_seconds=600):
        self.path = path
        self._times = []
        self._stop = threading.Event()
        self._end = _deadline(max_seconds)
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self):
        while not self._stop.is_set() and time.monotonic() < self._end:
            try:
                size = os.stat(self.path).st_size
            except FileNotFoundError:
                size = 0
            now = time.monotonic()
            if size > len(self._times):
                self._times.extend([now] * (size - len(self._times)))
            time.sleep(0.001)

    def arrivals(self):
        return list(self._times)

    def wait_count(self, count, timeout=10):
        """The arrivals once at least `count` bytes have been seen (the log
        can be ahead of the watching thread on a loaded machine); fewer only
        after the time-out."""
        end = _deadline(timeout)
        while len(self._times) < count and time.monotonic() < end:
            time.sleep(0.01)
        return list(self._times)

    def stop(self):
        self._stop.set()
        self._thread.join(2)


def wait_received(modem, data, timeout=10, interval=0.01, number=None):
    """Poll a modem (FakeModem, ModemProcess, or the modem on `number` of an
    ExchangeProcess) until the bytes it received contain data; returns the
    monotonic time it was first seen."""
    def received():
        return modem.received() if number is None else modem.received(number)
    end = _deadline(timeout)
    while True:
        if data in received():
            return time.monotonic()
        if time.monotonic() > end:
            raise HarnessError("modem did not receive %r in %.0f s; it has %r"
                               % (data, timeout, received()))
        time.sleep(interval)


def start_modem(modem_program=None, work_dir=None, **kw):
    """The project's simulated modem when its program exists, else the
    stand-in FakeModem."""
    if modem_program and os.path.exists(modem_program):
        log = tempfile.mktemp(prefix="modem-", suffix=".log",
                              dir=work_dir or tempfile.gettempdir())
        return ModemProcess(modem_program, log, **kw)
    return FakeModem(**{k: v for k, v in kw.items() if k == "max_seconds"})


# --------------------------------------------------------------------------
# A test session

STACK_MARK = 0x5A  # what crt0.S fills the program's and the kernel's stacks with


def elf_symbols(com):
    """The addresses of the symbols in the ELF that the build wrote beside
    a .COM (its offsets in the program's segment)."""
    elf = os.path.splitext(com)[0] + ".elf"
    out = subprocess.run(["nm", elf], capture_output=True, text=True, check=True).stdout
    return {parts[2]: int(parts[0], 16) for parts in map(str.split, out.splitlines())
            if len(parts) == 3}


def stack_bytes_used(stack):
    """How much of a stack's memory (lowest byte first) a run wrote over
    its start-up mark: it grows down, so from the first changed byte up."""
    untouched = next((i for i, b in enumerate(stack) if b != STACK_MARK), len(stack))
    return len(stack) - untouched


def helper_com(name, build_dir):
    """Path of a helper program built from tests/dosbox/<name>.S: the one the
    build made (build_dir/<NAME>.COM), else assembled now into build_dir."""
    path = os.path.join(build_dir, name.upper() + ".COM")
    source = os.path.join(HERE, name + ".S")
    if not os.path.exists(path) or \
            os.path.getmtime(path) < os.path.getmtime(source):
        os.makedirs(build_dir, exist_ok=True)
        tmp = path + ".tmp%d" % os.getpid()
        assemble_com(source, tmp)
        os.replace(tmp, path)
    return path


class Session:
    """What the tests of one file share: a build folder for caches and
    helper programs, one Xvfb (started on first use), the glyph table, and
    scratch folders that are removed at the end."""

    def __init__(self, build_dir, keep=False):
        self.build_dir = os.path.abspath(build_dir)
        os.makedirs(self.build_dir, exist_ok=True)
        self.keep = keep
        self.work = tempfile.mkdtemp(prefix="dosbox-", dir=self.build_dir)
        self._xvfb = None
        self._glyphs = None
        self._runs = []
        self._serials = 0
        self._extra_xvfbs = []

    @property
    def xvfb(self):
        if self._xvfb is None:
            self._xvfb = Xvfb(log_path=os.path.join(self.work, "xvfb.log"))
        return self._xvfb

    @property
    def glyphs(self):
        if self._glyphs is None:
            self._glyphs = glyph_table(self.build_dir, self.xvfb,
                                       helper_com("calib", self.build_dir))
        return self._glyphs

    def folder(self, files=None):
        """A new folder to mount as C:, holding files {name: bytes or a host
        path to copy}."""
        self._serials += 1
        run_dir = os.path.join(self.work, "run%d" % self._serials)
        folder = os.path.join(run_dir, "c")
        os.makedirs(folder)
        for name, content in (files or {}).items():
            target = os.path.join(folder, name)
            if isinstance(content, (bytes, bytearray)):
                with open(target, "wb") as f:
                    f.write(content)
            else:
                shutil.copyfile(content, target)
        return folder

    def extra_xvfb(self):
        """Another Xvfb of this session, for a second DOSBox window that no
        other window may cover."""
        xvfb = Xvfb(log_path=os.path.join(self.work, "xvfb-%d.log"
                                          % (len(self._extra_xvfbs) + 2)))
        self._extra_xvfbs.append(xvfb)
        return xvfb

    def _settle_display(self, xvfb, timeout=5):
        """Wait until the windows of ended runs have left the display. X
        gives a new client the lowest free resource base, so the next
        DOSBox window gets the id of the last one: while that one is still
        listed, the new window would be taken for it and never found (and
        it could cover the new one)."""
        live = self._live_windows(xvfb)
        end = _deadline(timeout)
        while True:
            r = subprocess.run(["xdotool", "search", "--class", "dosbox"],
                               env=xvfb.env(), stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, timeout=20)
            stale = {w.decode() for w in r.stdout.split()} - live
            if not stale or time.monotonic() > end:
                return
            time.sleep(0.05)

    def _live_windows(self, xvfb):
        return {b.window for b in self._runs
                if b.xvfb is xvfb and b.running() and b.window}

    def run(self, folder, command, display=True, hold=False, xvfb=None, **kw):
        """Start DOSBox on folder. display: with a window under Xvfb (keys and
        the screen; the session's own, or the given one), else headless.
        hold: stay after the command ends."""
        other = None
        if display:
            self._settle_display(xvfb or self.xvfb)
            other = self._live_windows(xvfb or self.xvfb)
        box = DosBox(folder, command, other_windows=other,
                     xvfb=(xvfb or self.xvfb) if display else None,
                     glyphs=self.glyphs if display else None,
                     hold_com=helper_com("hold", self.build_dir) if hold else None,
                     **kw)
        self._runs.append(box)
        return box

    def close(self):
        for box in self._runs:
            box.stop()
        if self._xvfb is not None:
            self._xvfb.stop()
        for xvfb in self._extra_xvfbs:
            xvfb.stop()
        if not self.keep:
            shutil.rmtree(self.work, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
