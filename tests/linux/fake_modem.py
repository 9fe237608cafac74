"""A Hayes modem at the far end of the Linux program's line, small enough to
read: a TCP peer on 127.0.0.1, or the master side of a pseudo-terminal that
the program opens as its serial device. It echoes commands, answers OK to AT
lines and CONNECT to ATD and ATA, goes back to commands after "+++" and a
second of quiet, and records every byte it got. The test speaks for the far
end (send) and can drop the carrier."""
import os
import select
import socket
import threading
import time

GUARD_SECONDS = 1.0


class FakeModem:
    def __init__(self, transport="tcp", connect_word=b"CONNECT", connect_delay=0.3, port=0):
        self.connect_word = connect_word
        self.connect_delay = connect_delay
        self.lock = threading.Lock()
        self.received = bytearray()   # everything from the computer
        self.lines = []               # command lines, without the carriage return
        self.data = bytearray()       # what the computer sent while on line
        self.on_line = False
        self.stop = threading.Event()
        self.listener = self.conn = None
        self.master = self.slave = None
        if transport == "tcp":
            self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.listener.bind(("127.0.0.1", port))
            self.listener.listen(1)
            self.listener.settimeout(0.1)
            self.port = self.listener.getsockname()[1]
        else:
            # The slave stays open here too, so the master never sees a hang-up.
            self.master, self.slave = os.openpty()
            self.device = os.ttyname(self.slave)
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    # ---- the far end, for the test ----
    def send(self, data):
        # The program may have ended and closed the line while a reply was on
        # its way: what it sent last must still be parsed.
        with self.lock:
            try:
                if self.master is not None:
                    os.write(self.master, data)
                elif self.conn is not None:
                    self.conn.sendall(data)
            except OSError:
                pass

    def carrier_lost(self):
        with self.lock:
            self.on_line = False
        self.send(b"\r\nNO CARRIER\r\n")

    def close(self):
        self.stop.set()
        self.thread.join(timeout=5)
        for closer in (self.listener, self.conn):
            if closer is not None:
                closer.close()
        for fd in (self.master, self.slave):
            if fd is not None:
                os.close(fd)

    def connected(self):
        with self.lock:
            return self.conn is not None

    def snapshot(self):
        with self.lock:
            return bytes(self.received), list(self.lines), bytes(self.data), self.on_line

    # ---- the modem ----
    def _read(self):
        """Bytes from the computer within 50 ms; None when the line is gone."""
        if self.master is not None:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if not ready:
                return b""
            try:
                return os.read(self.master, 256)
            except OSError:
                return b""
        if self.conn is None:
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                return b""
            conn.settimeout(0.05)
            with self.lock:
                self.conn = conn
        try:
            chunk = self.conn.recv(256)
            return chunk if chunk else None
        except socket.timeout:
            return b""
        except OSError:
            return None

    def _run(self):
        line = bytearray()
        pluses, last_data = 0, time.monotonic()
        while not self.stop.is_set():
            chunk = self._read()
            if chunk is None:
                break
            now = time.monotonic()
            if pluses == 3 and now - last_data >= GUARD_SECONDS and self.on_line:
                with self.lock:
                    self.on_line = False
                pluses = 0
                self.send(b"\r\nOK\r\n")
            for c in chunk:
                with self.lock:
                    self.received.append(c)
                    on_line = self.on_line
                    if on_line:
                        self.data.append(c)
                if on_line:
                    quiet_before = now - last_data >= GUARD_SECONDS
                    pluses = pluses + 1 if c == ord("+") and (pluses or quiet_before) else 0
                    last_data = now
                    continue
                self.send(bytes([c]))  # command echo
                if c == 13:
                    self._command(line.decode("ascii", "replace"))
                    line.clear()
                elif c != 10:
                    line.append(c)
            if chunk:
                last_data = now

    def _command(self, text):
        with self.lock:
            self.lines.append(text)
        body = text.upper()
        start = body.find("AT")
        if start < 0:
            return
        body = body[start + 2:]
        if body.startswith("D") or body.startswith("A"):
            time.sleep(self.connect_delay)
            with self.lock:
                self.on_line = True
            self.send(b"\r\n" + self.connect_word + b"\r\n")
        else:
            self.send(b"\r\nOK\r\n")
