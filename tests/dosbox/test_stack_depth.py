"""How deep TALVORIN.COM's own stack goes, measured: the start-up code fills
the stack with a mark, a direct run without TALVORIN.DAT runs the set-up
dialogue (the modem probe) and makes a call (the dialling menu, the
practice person's greeting, a typed turn and the reply, ESC, X), and
MEMDUMP.COM, started at the same segment right after it, writes what the
program left in memory. And from popups of a resident copy whose store is
a swap file in the mounted folder, without TALVORIN.DAT: the first popup
runs the set-up dialogue (the modem probe) and the next the same call;
between popups that file holds the image, the stack with it: going resident
is read from it, then the stack's room in it is marked afresh (nothing on
it lives from one popup to the next, and a popup starts at its top; the
top double word is chosen so that the image keeps its check word, which
the exchange compares before it lets a popup run), and
after the popups it shows how deep they went (their interrupts nest on this
stack). The
deepest use must stay well inside the space the linker reserves (StackBytes
in platform/dos/talvorin.ld), with room for the interrupts that run on it."""

import os
import struct
import sys

import dosbox_test
import harness
import resident
from frame_checks import TO_HANG_UP, satisfied
from resident import STORES
from terminal_screens import (ALL_BUT_X99, about_problems, main_menu_problems,
                              settings_record, shows, work_window_problems)
import test_first_start
import test_resident

DUMP_FROM = 0x0800  # MEMDUMP.COM writes its segment from here on
# The deepest use may take at most this share of the reserved stack.
MOST = 0.7


WORD_MASK = 0xFFFFFFFF


def check_sum(data, state=0):
    """The exchange's 32-bit sum over data's double words (before the two
    halves are added into the check word): rotated left by one, plus each."""
    for (word,) in struct.iter_unpack("<I", data[:len(data) // 4 * 4]):
        state = (((state << 1) | (state >> 31)) + word) & WORD_MASK
    return state


def marked_keeping_check_word(image, bottom, top):
    """The image with the stack between bottom and top (both on double
    words) marked, and the stack's top double word set so that the sum
    over the whole image is what it was: the sum after that word is found
    by undoing the later words from the end."""
    marked = bytearray(image)
    marked[bottom:top] = bytes([harness.STACK_MARK]) * (top - bottom)
    at = top - 4
    wanted = check_sum(image)
    for i in range(len(image) // 4 - 1, at // 4, -1):
        (word,) = struct.unpack_from("<I", marked, 4 * i)
        wanted = (wanted - word) & WORD_MASK
        wanted = ((wanted >> 1) | (wanted << 31)) & WORD_MASK
    before = check_sum(bytes(marked[:at]))
    rotated = ((before << 1) | (before >> 31)) & WORD_MASK
    struct.pack_into("<I", marked, at, (wanted - rotated) & WORD_MASK)
    assert check_sum(bytes(marked)) == check_sum(image)
    return bytes(marked)


class StackDepth(dosbox_test.TestCase):

    def test_a_direct_run_stays_well_inside_the_stack(self):
        if not self.args.modem:
            self.skipTest("needs talvorin-modem for the exchange")
        sym = harness.elf_symbols(self.args.com)
        bottom, top = sym["StackBottom"], sym["StackTop"]
        exchange = harness.ExchangeProcess(self.args.modem, self.session.work)
        self.addCleanup(exchange.stop)
        folder = self.session.folder({
            "TALVORIN.COM": self.args.com,
            "MEMDUMP.COM": harness.helper_com("memdump", self.args.build_dir)})
        box = self.session.run(folder, "TALVORIN.COM\r\nMEMDUMP.COM",
                               serial=[harness.nullmodem(exchange.port)], limit=150)
        self.addCleanup(box.stop)
        box.wait_for(satisfied(about_problems, readme=False), timeout=30,
                     what="the about screen")
        box.key("space")
        self.set_up(box)
        box.key("d")
        box.wait_for(shows("Type the phone number now > "), timeout=10,
                     what="the dialling prompt")
        box.type_text("555-0100\r")
        box.wait_for(shows("HELLO THIS IS THE PRACTICE LINE GA"), timeout=40,
                     what="the greeting")
        box.type_text("ok ga\r")
        box.wait_for(shows("I READ YOU. YOU SAID OK GA"), timeout=30, what="the reply")
        box.key("Escape")
        box.wait_for(shows("Hung up."), timeout=30, what="Hung up.")
        box.key("Escape")
        box.wait_for(satisfied(main_menu_problems, readme=False), timeout=30,
                     what="the main menu after the call")
        box.key("x")
        self.assertEqual(box.wait_exit_code(timeout=60), 0, "MEMDUMP wrote its file")
        with open(os.path.join(folder, "MEM.BIN"), "rb") as f:
            memory = f.read()
        self.check_depth("a direct run's set-up and call",
                         memory[bottom - DUMP_FROM:top - DUMP_FROM])

    def test_unload_command_stays_well_inside_the_stack(self):
        """/U with no copy resident: the options, the walk of the chain of
        resident programs and the message (its deepest path, found by the
        frames the compiler reports)."""
        sym = harness.elf_symbols(self.args.com)
        folder = self.session.folder({
            "TALVORIN.COM": self.args.com,
            "MEMDUMP.COM": harness.helper_com("memdump", self.args.build_dir)})
        box = self.session.run(folder, "TALVORIN /U\r\nMEMDUMP.COM", display=False, limit=60)
        self.addCleanup(box.stop)
        self.assertEqual(box.wait_exit_code(timeout=60), 0, "MEMDUMP wrote its file")
        with open(os.path.join(folder, "MEM.BIN"), "rb") as f:
            memory = f.read()
        self.check_depth("/U", memory[sym["StackBottom"] - DUMP_FROM:sym["StackTop"] - DUMP_FROM])

    def test_popups_stay_well_inside_the_stack(self):
        if not self.args.modem:
            self.skipTest("needs talvorin-modem for the exchange")
        sym = harness.elf_symbols(self.args.com)
        start = sym["SwapImageStart"]
        bottom, top = sym["StackBottom"] - start, sym["StackTop"] - start
        exchange = harness.ExchangeProcess(self.args.modem, self.session.work)
        self.addCleanup(exchange.stop)
        folder = self.session.folder(resident.files(self.args))
        box = self.session.run(folder, "TALVORIN /D\r\nFGCHECK", hold=True, limit=200,
                               serial=[harness.nullmodem(exchange.port)],
                               dos=STORES["disk"].dos)
        self.addCleanup(box.stop)
        box.wait_for(shows(resident.FG_READY), timeout=60, what="FGCHECK's first screen")
        before = box.wait_stable()
        swap_file = os.path.join(folder, "TALVO1.$$$")
        with open(swap_file, "r+b") as f:
            image = f.read()
            self.check_depth("going resident", image[bottom:top])
            f.seek(0)
            f.write(marked_keeping_check_word(image, bottom, top))
        box.key("ctrl+m")
        self.set_up(box)
        resident.leave_popup(box, before)
        test_resident.Resident.call_from_the_main_menu(self, box, exchange)
        with open(swap_file, "rb") as f:
            image = f.read()
        self.check_depth("a popup's set-up and a popup's call", image[bottom:top])
        box.key("q")

    def set_up(self, box):
        """The set-up dialogue of a first start, from the modem check's key
        prompt to the main menu."""
        box.wait_for(shows(test_first_start.CHECK_2), timeout=40,
                     what="the set-up's modem check")
        box.key("space")
        box.wait_for(shows(test_first_start.DIAL_2.rstrip()), timeout=60,
                     what="the end of the probe")
        box.key("t")
        box.wait_for(satisfied(main_menu_problems, readme=False), timeout=30,
                     what="the main menu after set-up")

    def check_depth(self, what, stack):
        used = harness.stack_bytes_used(stack)
        self.note("stack after %s: %d of %d bytes used (%.0f %%)"
                  % (what, used, len(stack), 100.0 * used / len(stack)))
        self.assertGreater(used, 0, "the mark was written and the run used the stack")
        self.assertLessEqual(used, MOST * len(stack))


if __name__ == "__main__":
    sys.exit(dosbox_test.main())
