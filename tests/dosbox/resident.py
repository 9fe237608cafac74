"""What the resident tests and benchmarks share: the three swap stores as
DOSBox machines, the banner, the records MEMREC.COM writes (free memory,
EMS, XMS, files, the memory chain, the vector table) and their comparison,
the foreground program FGCHECK.COM, batch lines that keep each step's exit
code, and a caller on the exchange that rings the terminal's line."""

import os
import socket
import struct
import subprocess
import sys
import threading
import time

import harness
from frame_checks import BLACK, BLUE, LIGHT_GREY, WHITE, cell_problem
from terminal_screens import main_menu_problems

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "dos"))
from run_swaptest import blank_floppy, root_entries  # noqa: E402

CYAN = 3
TITLE = " " * 16 + "TAL-VORIN TSR" + " " * 17
BANNER_LINES = ["Use Ctrl-M to go to MAIN MENU.",
                "Use Ctrl-A to answer the phone now.",
                "",
                'Type "TALVORIN /U" to unload.']
ALREADY = "TALVORIN already installed"
UNLOADED = "TALVORIN unloaded"
INIT_LINE = b"ATE1V1Q0S9=8S0=0S7=255S10=35X7\r"
FLOPPY = "SWAP.IMG"


class Store:
    """A DOSBox machine for one swap store and the options that choose it."""

    def __init__(self, name, dos, options, storage, floppy=False):
        self.name, self.dos, self.options = name, dos, options
        self.storage, self.floppy = storage, floppy

    def autoexec(self, folder):
        if not self.floppy:
            return []
        image = os.path.join(os.path.dirname(folder), FLOPPY)
        blank_floppy(image)
        return ['imgmount a "%s" -t floppy >nul' % image]

    def floppy_files(self, folder):
        return root_entries(os.path.join(os.path.dirname(folder), FLOPPY))


STORES = {
    "ems": Store("EMS", {"xms": "true", "ems": "true"}, "/TSR",
                 "Using EMS memory for swap."),
    "xms": Store("XMS", {"xms": "true", "ems": "false"}, "/X",
                 "Using XMS memory for swap."),
    # The swap file on a FAT floppy image, where its attributes are real.
    "disk": Store("DISK", {"xms": "false", "ems": "false"}, "/S A:\\",
                  "Swapping to A:\\TALVO1.$$$.", floppy=True),
}


def program(args, name):
    """Path of one of the programs from tests/dos (FGCHECK, MEMREC,
    TICKPROB): the build's, else assembled now."""
    path = os.path.join(args.build_dir, name.upper() + ".COM")
    source = os.path.join(HERE, "..", "dos", name.lower() + ".S")
    if not os.path.exists(path) or os.path.getmtime(path) < os.path.getmtime(source):
        os.makedirs(args.build_dir, exist_ok=True)
        tmp = path + ".tmp%d" % os.getpid()
        harness.assemble_com(source, tmp)
        os.replace(tmp, path)
    return path


def files(args, **extra):
    """The folder's files for a resident run."""
    out = {"TALVORIN.COM": args.com,
           "FGCHECK.COM": program(args, "fgcheck"),
           "MEMREC.COM": program(args, "memrec"),
           "WAITKEY.COM": harness.helper_com("hold", args.build_dir)}
    out.update(extra)
    return out


def keep_code(command, name):
    """Batch lines that run command and write 0, or 1 for any non-zero
    exit code, to NAME.TXT (at most six characters). DOSBox's shell opens a
    line's redirection before it tests the IF, so each echo has a line of
    its own that a jump skips."""
    return [command,
            "if errorlevel 1 goto %sb" % name,
            "echo 0>%s.TXT" % name,
            "goto %se" % name,
            ":%sb" % name,
            "echo 1>%s.TXT" % name,
            ":%se" % name]


def keep_exact_code(command, name, codes):
    """Batch lines that run command and write its exit code to NAME.TXT
    when it is one of codes (0 among them), else -1."""
    lines = [command]
    for code in sorted(set(codes) - {0}, reverse=True):
        lines += ["if errorlevel %d goto %s%d" % (code, name, code)]
    lines += ["goto %s0" % name]
    for code in sorted(set(codes) | {0}):
        # errorlevel n means n or more: above the code found is another.
        lines += [":%s%d" % (name, code), "if errorlevel %d goto %sx" % (code + 1, name),
                  "echo %d>%s.TXT" % (code, name), "goto %se" % name]
    lines += [":%sx" % name, "echo -1>%s.TXT" % name, ":%se" % name]
    return lines


def read_code(folder, name):
    path = os.path.join(folder, name + ".TXT")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        text = f.read().strip()
    return int(text) if text.lstrip("-").isdigit() else None   # None while being written


# --------------------------------------------------------------------------
# The banner

def banner_problems(screen, storage):
    """The banner on a cleared screen: the title white on blue at columns
    18 to 63 of row 1, five bars black on cyan from column 18 (a blank, the
    text, blanks up to column 63), an empty line, and nothing else."""
    expected = {}
    for i, ch in enumerate(TITLE.encode("cp437")):
        expected[(18 + i, 1)] = (ch, WHITE, BLUE)
    for row, text in enumerate(BANNER_LINES + [storage], start=2):
        bar = (" " + text).ljust(63 - 18 + 1).encode("cp437")
        for i, ch in enumerate(bar):
            expected[(18 + i, row)] = (ch, BLACK, CYAN)
    out = []
    for row in range(1, 26):
        for col in range(1, 81):
            ch, fg, bg = expected.get((col, row), (0x20, LIGHT_GREY, BLACK))
            p = cell_problem(screen, col, row, ch, fg, bg)
            if p:
                out.append(p)
    return out


# --------------------------------------------------------------------------
# MEMREC.COM's records

class MemRecord:
    """One MEMn.BIN (see memrec.S)."""

    def __init__(self, data):
        if len(data) < 1046:
            raise AssertionError("short memory record: %d bytes" % len(data))
        self.vectors = [data[4 * v:4 * v + 4] for v in range(256)]
        (self.free, self.ems, self.ems_handles, self.ems_free, self.ems_total,
         self.xms, self.xms_largest, self.xms_free, self.files, count,
         self.first) = struct.unpack_from("<11H", data, 1024)
        self.blocks = []
        for i in range(count):
            entry = data[1046 + 32 * i:1046 + 32 * (i + 1)]
            seg, owner, paras = struct.unpack_from("<3H", entry)
            name = entry[6:14].split(b"\0")[0].decode("latin-1")
            self.blocks.append((seg, owner, paras, name, entry[14:34]))

    @classmethod
    def load(cls, folder, n):
        with open(os.path.join(folder, "MEM%s.BIN" % n), "rb") as f:
            return cls(f.read())

    def free_bytes(self):
        return 16 * self.free

    def chain(self):
        """The blocks as text; the name field of a free block is whatever
        was there before, so only owned blocks show theirs."""
        return ["%04X owner %04X %d paragraphs %s" % (seg, owner, paras, name if owner else "")
                for seg, owner, paras, name, _ in self.blocks]

    def block_named(self, name):
        return [b for b in self.blocks if b[3] == name]


def record_differences(before, after):
    """What a resident copy left behind: every way after differs from
    before, as messages."""
    out = []
    changed = [v for v in range(256) if before.vectors[v] != after.vectors[v]]
    if changed:
        out.append("vectors changed: " + ", ".join(
            "%02Xh %s -> %s" % (v, before.vectors[v].hex(), after.vectors[v].hex())
            for v in changed))
    for field, what in (("free", "largest free block (paragraphs)"),
                        ("ems_handles", "EMS handles"), ("ems_free", "free EMS pages"),
                        ("xms_largest", "largest free XMS block (KB)"),
                        ("xms_free", "free XMS (KB)"), ("files", "files that open")):
        a, b = getattr(before, field), getattr(after, field)
        if a != b:
            out.append("%s: %d before, %d after" % (what, a, b))
    if before.chain() != after.chain():
        out.append("memory chain before:\n  %s\nafter:\n  %s"
                   % ("\n  ".join(before.chain()), "\n  ".join(after.chain())))
    return out


def resident_part(com):
    """Bytes that the build check counts as the resident part: PSP to
    SwapImageStart, rounded up to a paragraph."""
    return (harness.elf_symbols(com)["SwapImageStart"] + 15) // 16 * 16


def kept_blocks(record, name="TALVORIN"):
    """The resident copy's memory blocks: its program block (PSP first) and
    the others it owns (its environment), each as (segment, owner,
    paragraphs, name, handles)."""
    program = [b for b in record.blocks if b[3] == name and b[1] == b[0] + 1]
    if len(program) != 1:
        raise AssertionError("want one program block named %s:\n  %s"
                             % (name, "\n  ".join(record.chain())))
    others = [b for b in record.blocks if b[1] == program[0][1] and b is not program[0]]
    return program[0], others


def open_handles(record, name="TALVORIN"):
    """Handles open in the handle table of the resident copy's PSP."""
    out = []
    for seg, owner, _, block_name, table in record.blocks:
        if block_name == name and owner == seg + 1:
            out += [h for h in table[5:] if h != 0xFF]
    return out


# --------------------------------------------------------------------------
# The foreground program's screen

FG_READY = "FGCHECK TURN 00000 READY"


def fg_status(turn):
    """A wait_for predicate: row 25 reports the checks of key `turn`."""
    prefix = "FGCHECK TURN %05d KEY " % turn

    def check(screen):
        row = screen.text(25).rstrip()
        if not row.startswith(prefix):
            return "row 25 shows %r" % row
        return ""
    return check


def fg_intact(screen):
    """Row 25 says the last checks found screen and memory as written."""
    row = screen.text(25).rstrip()
    return row.endswith("SCREEN OK MEMORY OK")


def same_screen(before):
    def check(screen):
        diff = screen.differences(before)
        return "" if not diff else "%d cells differ, first %s" % (len(diff), diff[:5])
    return check


def pop_up_main_menu(box, timeout=40):
    """Ctrl-M and the main menu drawn over the whole screen."""
    box.key("ctrl+m")
    return box.wait_for(lambda s: "; ".join(main_menu_problems(s, readme=False)[:5]),
                        timeout=timeout, what="the main menu popped up")


def leave_popup(box, before, timeout=40):
    """X at the main menu, and the screen exactly as it was before."""
    box.key("x")
    return box.wait_for(same_screen(before), timeout=timeout,
                        what="the foreground's screen back as it was")


# --------------------------------------------------------------------------
# A caller on the exchange

class Caller:
    """A modem of the exchange driven from the test over loopback: the far
    side of a call to the terminal."""

    def __init__(self, port, max_seconds=300):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.settimeout(0.1)
        self._data = bytearray()
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._end = time.monotonic() + max_seconds
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        while not self._stop.is_set() and time.monotonic() < self._end:
            try:
                chunk = self.sock.recv(4096)
            except socket.timeout:
                continue
            except OSError:
                return
            if not chunk:
                return
            with self._lock:
                self._data += chunk

    def received(self):
        with self._lock:
            return bytes(self._data)

    def send(self, data):
        self.sock.sendall(data)

    def wait_for(self, data, after=0, timeout=20):
        """Wait until data has come after offset `after`; returns the
        offset just past it."""
        end = time.monotonic() + timeout
        while True:
            got = self.received()
            i = got.find(data, after)
            if i >= 0:
                return i + len(data)
            if time.monotonic() > end:
                raise harness.HarnessError("caller did not get %r in %.0f s; it has %r"
                                           % (data, timeout, got))
            time.sleep(0.02)

    def command(self, line, result=b"OK", timeout=20):
        at = len(self.received())
        self.send(line)
        return self.wait_for(result, at, timeout)

    def stop(self):
        self._stop.set()
        try:
            self.sock.close()
        except OSError:
            pass
        self._thread.join(2)
