"""The disk swap store of TALVORIN.COM in DOSBox, on a FAT floppy image
(imgmount), where files keep their attributes:

- right after `/S A:\\` has gone resident, before any popup, the floppy
  holds one swap file, TALVO1.$$$, hidden and system (attribute 06h), of the
  swap image's size; so it is also when an ordinary TALVO1.$$$ was there
  before (DOSBox, as DOS may, keeps an existing file's attributes when a
  program creates it anew)."""

import sys

import dosbox_test
import harness
import resident
from resident import STORES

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
        for before in ([], ["echo left>A:\\TALVO1.$$$"]):
            with self.subTest(before=before):
                files = self.swap_files_after("\r\n".join(before + ["TALVORIN /S A:\\"]))
                self.assertEqual(len(files), 1, files)
                name, attributes, size = files[0]
                self.assertEqual((name, attributes), ("TALVO1.$$$", HIDDEN_SYSTEM), files)
                self.assertGreater(size, 40000)


if __name__ == "__main__":
    sys.exit(dosbox_test.main())
