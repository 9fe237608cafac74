"""A Hayes modem as a TCP peer on 127.0.0.1, small enough to read: it echoes
commands, answers OK to AT lines, CONNECT to ATD and ATA, goes back to
commands after "+++" and a second of quiet, and records every byte it got.
The test side can send text as the far end and drop the carrier."""
import socket
import threading
import time

GUARD_SECONDS = 1.0


class FakeModem:
    def __init__(self, connect_delay=0.3):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(30)
        self.port = self.listener.getsockname()[1]
        self.connect_delay = connect_delay
        self.lock = threading.Lock()
        self.received = bytearray()   # everything from the computer
        self.lines = []               # command lines, without the carriage return
        self.data = bytearray()       # what the computer sent while on line
        self.on_line = False
        self.conn = None
        self.closed = threading.Event()
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    # ---- the far end, for the test ----
    def send(self, data):
        with self.lock:
            if self.conn is not None:
                self.conn.sendall(data)

    def carrier_lost(self):
        with self.lock:
            self.on_line = False
        self.send(b"\r\nNO CARRIER\r\n")

    def close(self):
        self.stop.set()
        self.thread.join(timeout=5)
        self.listener.close()

    def snapshot(self):
        with self.lock:
            return bytes(self.received), list(self.lines), bytes(self.data), self.on_line

    # ---- the modem ----
    def _run(self):
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        conn.settimeout(0.05)
        with self.lock:
            self.conn = conn
        line = bytearray()
        pluses, last_data = 0, time.monotonic()
        while not self.stop.is_set():
            try:
                chunk = conn.recv(256)
                if not chunk:
                    break
            except socket.timeout:
                chunk = b""
            except OSError:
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
                    pluses = pluses + 1 if c == ord("+") and (pluses or now - last_data >= GUARD_SECONDS) else 0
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
        with self.lock:
            self.conn = None
        conn.close()
        self.closed.set()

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
            self.send(b"\r\nCONNECT\r\n")
        else:
            self.send(b"\r\nOK\r\n")
