"""The resident course of TALVORIN.COM in DOSBox, once for each swap store
(EMS; XMS with DOSBox's EMS off; the disk, on a FAT floppy image):

- MEMREC.COM records the largest free block, EMS, XMS, files, the memory
  chain and the vector table; the resident options show the banner with
  the store's line; MEMREC again (the resident footprint is the drop of
  the largest free block);
- over FGCHECK.COM (a screen and memory pattern, checked after every key):
  Ctrl-M pops the main menu up, D calls the practice person for a short
  conversation, ESC hangs up, X leaves, and the screen is exactly as before
  and the program finds its screen and memory intact; then a caller on the
  exchange rings the line and Ctrl-A answers at once;
- a second start with the same options says "TALVORIN already installed";
- at DOSBox's own command prompt Ctrl-M and X leave the prompt as it was;
- /U says "TALVORIN unloaded", and the last record equals the first:
  largest free block, EMS handles and pages, XMS, files, memory chain and
  every vector; nothing is left on the floppy.

And Ctrl-A pressed just before the next ring still answers.

Run one store: test_resident.py ... Resident.test_xms."""

import os
import sys
import time

import dosbox_test
import harness
import resident
from frame_checks import FOR_MAIN_MENU, SEE_MAIN_MENU, TO_HANG_UP, satisfied
from resident import STORES
from terminal_screens import (ALL_BUT_X99, WHITE, YELLOW, main_menu_problems,
                              settings_record, shows, work_window_problems)
from test_calls import (DIAL_ASK, DIAL_PROMPT, DIAL_TITLE, GREETING, ON_LINE, REPLY,
                        RINGING, SENT, TYPED, waiting)

PRACTICE = "555-0100"
ON_LINE_1200 = [(2, ON_LINE % 1200)]
RING_TO_KEY = 2.0       # seconds from the caller's RINGING to Ctrl-A


def course(options):
    lines = ["MEMREC 1"]
    lines += resident.keep_code("TALVORIN " + options, "TSR1")
    lines += ["WAITKEY", "MEMREC 2"]
    lines += resident.keep_code("FGCHECK", "FG")
    lines += resident.keep_code("TALVORIN " + options, "TSR2")
    lines += ["Z:\\COMMAND.COM"]
    lines += resident.keep_code("TALVORIN /U", "UNLOAD")
    lines += ["MEMREC 3"]
    return "\r\n".join(lines)


class Resident(dosbox_test.TestCase):

    def test_ems(self):
        self.course(STORES["ems"])

    def test_xms(self):
        self.course(STORES["xms"])

    def test_disk(self):
        self.course(STORES["disk"])

    def test_ctrl_a_just_before_the_next_ring(self):
        """Ctrl-A 5.2 s after a ring, so that the next ring (6 s after the
        last) reaches the terminal while it initialises the modem: the
        answer popup answers all the same (a RING is not the reply to the
        initialisation line)."""
        if not self.args.modem:
            self.skipTest("needs talvorin-modem for the exchange")
        exchange = harness.ExchangeProcess(self.args.modem, self.session.work)
        self.addCleanup(exchange.stop)
        folder = self.session.folder(resident.files(
            self.args, **{"TALVORIN.DAT": settings_record(ALL_BUT_X99)}))
        box = self.session.run(folder, "TALVORIN /TSR\r\nFGCHECK", hold=True, limit=120,
                               serial=[harness.nullmodem(exchange.port)],
                               dos=STORES["ems"].dos)
        self.addCleanup(box.stop)
        box.find_window()
        exchange.wait_line("555-0001 connected")
        caller = resident.Caller(exchange.port)
        self.addCleanup(caller.stop)
        exchange.wait_line("555-0002 connected")
        box.wait_for(shows(resident.FG_READY), timeout=60, what="FGCHECK's first screen")
        caller.command(b"ATX7S7=90\r")
        caller.command(b"ATDT555-0001\r", b"RINGING")
        time.sleep(5.2)
        box.key("ctrl+a")
        box.wait_for(satisfied(work_window_problems, [], ON_LINE_1200, TO_HANG_UP),
                     timeout=40, what="the on-line message after Ctrl-A")
        caller.wait_for(b"CONNECT", timeout=10)

    def course(self, store):
        if not self.args.modem:
            self.skipTest("needs talvorin-modem for the exchange")
        exchange = harness.ExchangeProcess(self.args.modem, self.session.work,
                                           max_seconds=400)
        self.addCleanup(exchange.stop)
        folder = self.session.folder(resident.files(
            self.args, **{"TALVORIN.DAT": settings_record(ALL_BUT_X99)}))
        box = self.session.run(folder, course(store.options), hold=True, limit=360,
                               serial=[harness.nullmodem(exchange.port)],
                               dos=store.dos, autoexec=store.autoexec(folder))
        self.addCleanup(box.stop)
        box.find_window()
        exchange.wait_line("555-0001 connected")
        caller = resident.Caller(exchange.port)
        self.addCleanup(caller.stop)
        exchange.wait_line("555-0002 connected")

        box.wait_for(satisfied(resident.banner_problems, store.storage), timeout=90,
                     what="the banner")
        box.key("space")
        box.wait_for(shows(resident.FG_READY), timeout=30, what="FGCHECK's first screen")
        box.key("a")
        box.wait_for(resident.fg_status(1), timeout=20, what="FGCHECK's first check")

        self.call_from_the_main_menu(box, exchange)
        box.key("b")
        checked = box.wait_for(resident.fg_status(2), timeout=20, what="FGCHECK's checks")
        self.assertTrue(resident.fg_intact(checked), checked.text(25))

        self.answer_at_once(box, exchange, caller)
        box.key("c")
        checked = box.wait_for(resident.fg_status(3), timeout=20, what="FGCHECK's checks")
        self.assertTrue(resident.fg_intact(checked), checked.text(25))
        box.key("q")

        # The second start, then the popup at DOSBox's own prompt.
        def already_then_prompt(screen):
            line, prompt = screen.find(resident.ALREADY), screen.find("C:\\>")
            if line is None or prompt is None or prompt[1] <= line[1]:
                return "want %r, then the prompt below it" % resident.ALREADY
            return ""
        at_prompt = box.wait_for(already_then_prompt, timeout=30,
                                 what="the second start's line and the prompt")
        resident.pop_up_main_menu(box)
        resident.leave_popup(box, at_prompt)
        box.type_text("exit\r")
        box.wait_for(shows(resident.UNLOADED), timeout=30, what="the unload's line")
        self.assertEqual(box.wait_exit_code(timeout=60), 0, "MEMREC 3 wrote its record")
        box.release()
        box.wait()

        codes = {name: resident.read_code(folder, name)
                 for name in ("TSR1", "FG", "TSR2", "UNLOAD")}
        self.assertEqual(codes, {"TSR1": 0, "FG": 0, "TSR2": 0, "UNLOAD": 0})
        with open(os.path.join(folder, "FGCHECK.LOG")) as f:
            log = f.read().splitlines()
        self.assertEqual(len(log), 3, log)
        self.assertTrue(all(line.endswith("SCREEN OK MEMORY OK") for line in log), log)

        first, resident_now, last = (resident.MemRecord.load(folder, n) for n in "123")
        footprint = first.free_bytes() - resident_now.free_bytes()
        self.note("%s: resident footprint %d bytes (largest free block %d -> %d)"
                  % (store.name, footprint, first.free_bytes(), resident_now.free_bytes()))
        # DOS keeps exactly the resident part, and the drop is that, the
        # environment and the two blocks' headers: nothing else stays.
        program, environment = resident.kept_blocks(resident_now)
        kept = resident.resident_part(self.args.com)
        self.assertEqual(16 * program[2], kept, "the program block is the resident part")
        self.assertEqual(footprint, 16 + kept + sum(16 + 16 * b[2] for b in environment),
                         resident_now.chain())
        if store.name == "EMS":
            self.assertEqual(resident_now.ems_handles, first.ems_handles + 1,
                             "the image is in an EMS handle of its own")
            self.note("EMS: the image takes %d pages" % (first.ems_free - resident_now.ems_free))
        elif store.name == "XMS":
            self.assertLess(resident_now.xms_free, first.xms_free, "the image is in XMS")
            self.note("XMS: two images take %d KB" % (first.xms_free - resident_now.xms_free))
        else:
            self.assertEqual((resident_now.ems_handles, resident_now.xms_free),
                             (first.ems_handles, first.xms_free))
        self.assertEqual(resident.record_differences(first, last), [])
        if store.floppy:
            self.assertEqual([e for e in store.floppy_files(folder)
                              if e[0].startswith("TALVO")], [])
        self.note("%s course: %.1f s" % (store.name, box.duration()))

    def call_from_the_main_menu(self, box, exchange):
        """Ctrl-M over FGCHECK, D and a call to the practice person, ESC,
        X: the screen as before."""
        before = box.wait_stable()
        resident.pop_up_main_menu(box)
        box.key("d")
        box.wait_for(satisfied(work_window_problems,
                               [(4, 1, DIAL_ASK, WHITE), (5, 1, DIAL_PROMPT, WHITE)],
                               [(2, DIAL_TITLE)], SEE_MAIN_MENU),
                     timeout=15, what="the dialling menu")
        at = len(exchange.received())
        box.type_text(PRACTICE + "\r")
        box.wait_for(satisfied(work_window_problems, [], [(2, waiting(PRACTICE))],
                               TO_HANG_UP),
                     timeout=15, what="the waiting message")
        harness.wait_received(exchange, b"ATDT" + PRACTICE.encode() + b"\r", timeout=10)
        box.wait_for(shows(RINGING), timeout=20, what="the ringing message")
        greeted = [(4, 1, GREETING, WHITE)]
        box.wait_for(satisfied(work_window_problems, greeted, ON_LINE_1200, TO_HANG_UP),
                     timeout=40, what="the greeting")
        # The greeting's line end is the space behind it: type once the
        # screen has settled there.
        box.wait_stable()
        box.type_text(TYPED)
        conversation = greeted + [(4, 36, "OK GA", YELLOW), (4, 42, REPLY, WHITE)]
        box.wait_for(satisfied(work_window_problems, conversation, ON_LINE_1200,
                               TO_HANG_UP),
                     timeout=30, what="the typed turn and the reply")
        box.key("Escape")
        box.wait_for(satisfied(work_window_problems, conversation,
                               ON_LINE_1200 + [(6, "Hung up.")], FOR_MAIN_MENU),
                     timeout=30, what="Hung up.")
        harness.wait_received(exchange, b"ATH\rAT\r", timeout=10)
        self.assertRegex(exchange.received()[at:],
                         rb"\AATDT555-0100\r" + SENT + rb"\+\+\+ATH\rAT\r\Z")
        box.key("Escape")
        box.wait_for(satisfied(main_menu_problems, readme=False), timeout=15,
                     what="the main menu after the call")
        resident.leave_popup(box, before)

    def answer_at_once(self, box, exchange, caller):
        """A caller rings the line; Ctrl-A over FGCHECK answers without a
        key; text both ways; ESC, ESC, X: the screen as before."""
        before = box.wait_stable()
        caller.command(b"ATX7S7=90\r")
        caller.command(b"ATDT555-0001\r", b"RINGING")
        # The modem rings every 6 s. A RING that reaches the terminal while
        # it initialises the modem is taken as the reply to the
        # initialisation line, and the modem counts as not answering; so
        # the key comes well after this ring has reached the terminal and
        # well before the next.
        time.sleep(RING_TO_KEY)
        at = len(exchange.received())
        box.key("ctrl+a")
        box.wait_for(satisfied(work_window_problems, [], ON_LINE_1200, TO_HANG_UP),
                     timeout=40, what="the on-line message after Ctrl-A")
        caller.wait_for(b"CONNECT", timeout=10)
        self.assertEqual(exchange.received()[at:], resident.INIT_LINE + b"ATA\r",
                         "the answer popup answers without a key")
        caller.send(b"HELLO GA\r")
        box.wait_for(satisfied(work_window_problems, [(4, 1, "HELLO GA", WHITE)],
                               ON_LINE_1200, TO_HANG_UP),
                     timeout=20, what="the caller's text in white")
        box.wait_stable()
        box.type_text("hi ga\r")
        caller.wait_for(b"HI GA\r", timeout=20)
        box.key("Escape")
        box.wait_for(shows("Hung up."), timeout=30, what="Hung up.")
        caller.wait_for(b"NO CARRIER", timeout=20)
        box.key("Escape")
        box.wait_for(satisfied(main_menu_problems, readme=False), timeout=15,
                     what="the main menu after the answered call")
        resident.leave_popup(box, before)


if __name__ == "__main__":
    sys.exit(dosbox_test.main())
