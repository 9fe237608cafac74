"""The resident copy (EMS store) under foreground programs that the resident
course does not run: FGCHECK.COM in a 40-column text mode, on a monochrome
adapter, with the mouse, and behind a resident program that hooks int 09h,
16h, 21h and 28h after TALVORIN. In each, FGCHECK checks its screen, memory
and video state (mode, cursor, colours, mouse) before and after every popup,
Ctrl-M pops the main menu up, X gives back the foreground's screen pixel for
pixel (the cursor's blinking cell aside), and FGCHECK finds everything as it
was.

Run one: test_foregrounds.py ... Foregrounds.test_hercules"""

import os
import struct
import sys
import time

import dosbox_test
import harness
import resident
from resident import STORES
from terminal_screens import settings_record, shows

FG_OK = "VIDEO OK SCREEN OK MEMORY OK"
UNABLE = "Unable to unload TALVORIN"
# With no ability in the settings the modem's initialisation line is "AT".
INIT_LINE = b"AT\r"


def fg_log(folder):
    path = os.path.join(folder, "FGCHECK.LOG")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return f.read().splitlines()


def without_cursor(frame):
    """The pixels of a window but those of the start of row 25, where
    FGCHECK's cursor blinks (its first cell in 40 columns)."""
    width = frame.width // 40
    top = frame.height * 24 // 25
    rows = []
    for y in range(frame.height):
        line = frame.pixels[y * frame.width:(y + 1) * frame.width]
        rows.append(bytes(width) + line[width:] if y >= top else line)
    return (frame.width, frame.height, b"".join(rows))


def wait_pixels(box, check, timeout, what):
    """Poll the window until check(pixels) holds on two shots in a row that
    agree (a shot taken mid-redraw or mid-mode-change is never judged);
    returns those pixels."""
    end = time.monotonic() + timeout
    last = None
    while True:
        try:
            now = without_cursor(box.frame(any_size=True))
        except harness.HarnessError:
            if not box.running():
                raise
            now = None
        if now is not None and now == last and check(now):
            return now
        last = now
        if time.monotonic() > end:
            raise harness.HarnessError("the window did not show %s in %.0f s" % (what, timeout))
        if not box.running():
            raise harness.HarnessError("DOSBox ended while waiting for %s" % what)
        time.sleep(0.1)


class Foregrounds(dosbox_test.TestCase):

    def start(self, lines, machine="svga_s3"):
        self.logged = 0   # lines FGCHECK has logged so far
        self.modem_ = self.modem(max_seconds=280)
        folder = self.session.folder(resident.files(
            self.args, **{"TALVORIN.DAT": settings_record(set()),
                          "HOOKALL.COM": resident.program(self.args, "hookall")}))
        box = self.session.run(folder, "\r\n".join(lines), hold=True, limit=280,
                               serial=[harness.nullmodem(self.modem_.port)],
                               dos=STORES["ems"].dos, machine=machine)
        self.addCleanup(box.stop)
        box.find_window()
        return box, folder

    def checked(self, box, folder, what):
        """A key for FGCHECK; its check is the next line of its log, and
        finds everything as it was set."""
        self.logged += 1
        box.key("k")
        self.wait_log(box, folder, what)
        line = fg_log(folder)[self.logged - 1]
        self.assertTrue(line.endswith(FG_OK), "%s: %s" % (what, line))

    def wait_log(self, box, folder, what):
        end = time.monotonic() + 60
        while len(fg_log(folder)) < self.logged:
            if time.monotonic() > end or not box.running():
                self.fail("FGCHECK did not log %s: its log has %r" % (what, fg_log(folder)))
            time.sleep(0.1)

    def popup(self, box, folder, menu_readable=True):
        """Ctrl-M over FGCHECK: the main menu (on a screen the harness can
        read, else a changed window and the terminal's initialisation line
        to the modem); X, the foreground's window as before; FGCHECK's
        check after it."""
        before = wait_pixels(box, lambda p: True, 20, "a settled foreground")
        at = len(self.modem_.received())
        if menu_readable:
            resident.pop_up_main_menu(box)
        else:
            box.key("ctrl+m")
            end = time.monotonic() + 40
            while len(self.modem_.received()) < at + len(INIT_LINE):
                if time.monotonic() > end:
                    self.fail("no initialisation line after Ctrl-M: the modem has %r"
                              % self.modem_.received())
                time.sleep(0.05)
            self.assertEqual(self.modem_.received()[at:], INIT_LINE)
            wait_pixels(box, lambda p: p != before, 20, "the popup")
        box.key("x")
        wait_pixels(box, lambda p: p == before, 40, "the foreground's screen back as it was")
        self.checked(box, folder, "after popup")

    def ready(self, box, folder, columns=80):
        """FGCHECK started and its first check passed."""
        if columns:
            box.wait_for(shows(resident.FG_READY), timeout=60, columns=columns,
                         what="FGCHECK's first screen")
        else:
            # A screen the harness cannot read: FGCHECK logs its READY line.
            self.logged += 1
            self.wait_log(box, folder, "its start")
            self.assertEqual(fg_log(folder)[self.logged - 1], resident.FG_READY)
        self.checked(box, folder, "before the popup")

    def finish(self, box, folder):
        box.key("q")
        self.assertEqual(box.wait_exit_code(timeout=60), 0, "FGCHECK's exit code")
        box.release()
        box.wait()
        log = fg_log(folder)
        self.assertEqual(len(log), self.logged, log)
        self.assertTrue(all(line.endswith(FG_OK) or line == resident.FG_READY
                            for line in log), log)

    def test_forty_columns(self):
        """FGCHECK in mode 1, then in mode 0, each with colours of its own
        (a palette register, a colour register, the border): the main menu
        in 80 columns, and X gives back the 40-column screen, mode, cursor
        and colours."""
        box, folder = self.start(["TALVORIN /TSR", "FGCHECK 1", "FGCHECK 0"])
        self.ready(box, folder, columns=40)
        self.popup(box, folder)
        self.popup(box, folder)
        box.key("q")
        self.ready(box, folder, columns=40)
        self.popup(box, folder)
        self.finish(box, folder)

    def test_hercules(self):
        """A Hercules card: FGCHECK in mode 7 at B000h."""
        box, folder = self.start(["TALVORIN /TSR", "FGCHECK M"], machine="hercules")
        self.ready(box, folder, columns=None)
        self.popup(box, folder, menu_readable=False)
        self.popup(box, folder, menu_readable=False)
        self.finish(box, folder)

    def test_mouse(self):
        """FGCHECK with the mouse driver: its event handler, pointer shown
        and placed; after X all three as they were."""
        box, folder = self.start(["TALVORIN /TSR", "FGCHECK R"])
        self.ready(box, folder)
        self.popup(box, folder)
        self.popup(box, folder)
        self.finish(box, folder)

    def test_hooks_after_talvorin(self):
        """HOOKALL loaded after TALVORIN takes int 09h, 16h, 21h and 28h:
        popups work over FGCHECK; /U says it is unable to unload and
        changes nothing (memory, EMS, XMS, files, chain, vectors), and the
        popups still work after it."""
        box, folder = self.start(["TALVORIN /TSR", "HOOKALL", "FGCHECK", "MEMREC 1",
                                  "TALVORIN /U", "WAITKEY", "MEMREC 2", "FGCHECK"])
        self.ready(box, folder)
        self.popup(box, folder)
        box.key("q")
        box.wait_for(shows(UNABLE), timeout=60, what="the refused unload")
        box.key("space")
        self.ready(box, folder)
        self.popup(box, folder)
        self.finish(box, folder)

        before, after = (resident.MemRecord.load(folder, n) for n in "12")
        self.assertEqual(resident.record_differences(before, after), [])
        self.assertTrue(before.block_named("TALVORIN"), before.chain())
        hookall = before.block_named("HOOKALL")
        self.assertTrue(hookall, before.chain())
        psp = hookall[0][1]
        for vector in (0x09, 0x16, 0x21, 0x28):
            _, segment = struct.unpack("<2H", before.vectors[vector])
            self.assertEqual(segment, psp, "int %02Xh is HOOKALL's" % vector)


if __name__ == "__main__":
    sys.exit(dosbox_test.main())
