"""The disk swap store of TALVORIN.COM in DOSBox, on a FAT floppy image
(imgmount), where files keep their attributes:

- right after `/S A:\\` has gone resident, before any popup, the floppy
  holds one swap file, TALVO1.$$$, hidden and system (attribute 06h), of the
  swap image's size; so it is also when an ordinary TALVO1.$$$ was there
  before (DOSBox, as DOS may, keeps an existing file's attributes when a
  program creates it anew);
- over FGCHECK.COM, a hot key whose image cannot come back from the floppy
  (the disk filled up to 3,584 bytes free, so that TALVO2.$$$ cannot be
  written; TALVO1.$$$ written over with its size kept; TALVO1.$$$ cut to
  1,024 bytes) brings no popup and no fatal stop: FGCHECK goes on and finds
  its screen and memory intact, and TALVO1.$$$ stays as it was; with room on
  the disk again, Ctrl-M pops the main menu up as before."""

import os
import sys
import time

import dosbox_test
import harness
import resident
from resident import STORES
from terminal_screens import settings_record, shows

HIDDEN_SYSTEM = 0x06


class SwapDisk(dosbox_test.TestCase):

    def swap_files_after(self, command):
        store = STORES["disk"]
        folder = self.session.folder(resident.files(self.args))
        box = self.session.run(folder, command, display=False, limit=60, dos=store.dos,
                               autoexec=store.autoexec(folder))
        self.addCleanup(box.stop)
        self.assertEqual(box.wait(), 0, "TALVORIN /S A:\\ went resident")
        return [e for e in store.floppy_files(folder) if e[0].startswith("TALVO")]

    def test_the_swap_file_is_hidden_from_its_first_write(self):
        # The image as the build check counts it; DOSBox's VGA and mouse
        # driver make it larger.
        image_bytes = (harness.elf_symbols(self.args.com)["HeapMinimumEnd"]
                       - resident.resident_part(self.args.com))
        for before in ([], ["echo left>A:\\TALVO1.$$$"]):
            with self.subTest(before=before):
                files = self.swap_files_after("\r\n".join(before + ["TALVORIN /S A:\\"]))
                self.assertEqual(len(files), 1, files)
                name, attributes, size = files[0]
                self.assertEqual((name, attributes), ("TALVO1.$$$", HIDDEN_SYSTEM), files)
                self.assertGreaterEqual(size, image_bytes)
                self.note("swap file %d bytes (the build check's image %d)" % (size, image_bytes))

    def test_a_hot_key_whose_image_cannot_come_back_leaves_the_foreground_running(self):
        store = STORES["disk"]
        modem = self.modem(max_seconds=300)
        folder = self.session.folder(resident.files(
            self.args, **{"TALVORIN.DAT": settings_record(set()),
                          "SWAPHIT.COM": resident.program(self.args, "swaphit")}))
        lines = ["TALVORIN /S A:\\"]
        lines += resident.keep_code("SWAPHIT F", "HITF") + ["FGCHECK", "DEL A:\\FILL.DAT",
                                                           "FGCHECK"]
        lines += resident.keep_code("SWAPHIT X", "HITX") + ["FGCHECK"]
        lines += resident.keep_code("SWAPHIT C", "HITC") + ["FGCHECK"]
        box = self.session.run(folder, "\r\n".join(lines), hold=True, limit=240,
                               serial=[harness.nullmodem(modem.port)], dos=store.dos,
                               autoexec=store.autoexec(folder))
        self.addCleanup(box.stop)
        box.find_window()

        def refused():
            """FGCHECK's first key, Ctrl-M, and its second key and checks."""
            box.wait_for(shows(resident.FG_READY), timeout=60, what="FGCHECK's first screen")
            box.key("a")
            box.wait_for(resident.fg_status(1), timeout=20, what="FGCHECK's first check")
            box.key("ctrl+m")
            # The request lives 36 ticks: by then it has been taken.
            time.sleep(2.5)
            box.key("b")
            checked = box.wait_for(resident.fg_status(2), timeout=30,
                                   what="FGCHECK's checks after the hot key")
            self.assertTrue(resident.fg_intact(checked), checked.text(25))
            box.key("q")

        refused()                       # the disk full
        box.wait_for(shows(resident.FG_READY), timeout=60, what="FGCHECK's first screen")
        before = box.wait_stable()
        resident.pop_up_main_menu(box)  # room again
        resident.leave_popup(box, before)
        box.key("a")
        checked = box.wait_for(resident.fg_status(1), timeout=20, what="FGCHECK's checks")
        self.assertTrue(resident.fg_intact(checked), checked.text(25))
        box.key("q")
        refused()                       # the image written over
        refused()                       # the image cut short
        box.release()
        box.wait()

        self.assertEqual({name: resident.read_code(folder, name)
                          for name in ("HITF", "HITX", "HITC")},
                         {"HITF": 0, "HITX": 0, "HITC": 0})
        with open(os.path.join(folder, "FGCHECK.LOG")) as f:
            log = f.read().splitlines()
        self.assertEqual(len(log), 7, log)
        self.assertTrue(all(line.endswith("SCREEN OK MEMORY OK") for line in log), log)
        self.assertEqual([e for e in store.floppy_files(folder) if e[0].startswith("TALVO")],
                         [("TALVO1.$$$", HIDDEN_SYSTEM, 1024)])


if __name__ == "__main__":
    sys.exit(dosbox_test.main())
