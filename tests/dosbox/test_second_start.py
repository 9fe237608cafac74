"""A second start of TALVORIN.COM while a copy is resident, in DOSBox.

A direct run beside the resident copy (its hooks on top of the resident
ones): the about screen, a key, the main menu, X and exit code 0; the
resident copy keeps working after it (Ctrl-M at the prompt, X, /U) and
every record after /U equals the one from before going resident.

Run one: test_second_start.py ... SecondStart.test_direct_run_beside_ems"""

import sys

import dosbox_test
import harness
import resident
from frame_checks import satisfied
from resident import STORES
from terminal_screens import about_problems, main_menu_problems, settings_record, \
    ALL_BUT_X99


def direct_course(options):
    lines = ["MEMREC 1"]
    lines += resident.keep_code("TALVORIN " + options, "TSR")
    lines += ["WAITKEY"]
    lines += resident.keep_code("TALVORIN", "DIRECT")
    lines += ["Z:\\COMMAND.COM"]
    lines += resident.keep_code("TALVORIN /U", "UNLOAD")
    lines += ["MEMREC 3"]
    return "\r\n".join(lines)


class SecondStart(dosbox_test.TestCase):

    def test_direct_run_beside_ems(self):
        self.direct_run_beside(STORES["ems"])

    def test_direct_run_beside_disk(self):
        self.direct_run_beside(STORES["disk"])

    def direct_run_beside(self, store):
        modem = self.modem(max_seconds=240)
        folder = self.session.folder(resident.files(
            self.args, **{"TALVORIN.DAT": settings_record(ALL_BUT_X99)}))
        box = self.session.run(folder, direct_course(store.options), hold=True, limit=200,
                               serial=[harness.nullmodem(modem.port)],
                               dos=store.dos, autoexec=store.autoexec(folder))
        self.addCleanup(box.stop)
        box.wait_for(satisfied(resident.banner_problems, store.storage), timeout=90,
                     what="the banner")
        box.key("space")
        box.wait_for(satisfied(about_problems, readme=False), timeout=30,
                     what="the direct run's about screen")
        box.key("space")
        box.wait_for(satisfied(main_menu_problems, readme=False), timeout=20,
                     what="the direct run's main menu after a key")
        box.key("x")
        box.wait_for(lambda s: s.find("C:\\>") is not None, timeout=20,
                     what="the prompt after the direct run")
        self.assertEqual(resident.read_code(folder, "DIRECT"), 0)

        # The resident copy still pops up, and unloads.
        prompt = box.wait_stable()
        resident.pop_up_main_menu(box)
        resident.leave_popup(box, prompt)
        box.type_text("exit\r")
        box.wait_for(lambda s: s.find(resident.UNLOADED) is not None, timeout=30,
                     what="the unload's line")
        self.assertEqual(box.wait_exit_code(timeout=60), 0, "MEMREC 3 wrote its record")
        box.release()
        box.wait()
        codes = {name: resident.read_code(folder, name) for name in ("TSR", "DIRECT", "UNLOAD")}
        self.assertEqual(codes, {"TSR": 0, "DIRECT": 0, "UNLOAD": 0})
        first, last = (resident.MemRecord.load(folder, n) for n in "13")
        self.assertEqual(resident.record_differences(first, last), [])


if __name__ == "__main__":
    sys.exit(dosbox_test.main())
