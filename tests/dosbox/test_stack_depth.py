"""How deep TALVORIN.COM's own stack goes, measured: the start-up code fills
the stack with a mark, a direct run makes a call (the dialling menu, the
practice person's greeting, a typed turn and the reply, ESC, X), and
MEMDUMP.COM, started at the same segment right after it, writes what the
program left in memory. The deepest use must stay well inside the space the
linker reserves (StackBytes in platform/dos/talvorin.ld), with room for the
interrupts that run on it."""

import os
import sys

import dosbox_test
import harness
from frame_checks import TO_HANG_UP, satisfied
from terminal_screens import (ALL_BUT_X99, about_problems, main_menu_problems,
                              settings_record, shows, work_window_problems)

DUMP_FROM = 0x0800  # MEMDUMP.COM writes its segment from here on
# The deepest use may take at most this share of the reserved stack.
MOST = 0.7


class StackDepth(dosbox_test.TestCase):

    def test_a_call_stays_well_inside_the_stack(self):
        if not self.args.modem:
            self.skipTest("needs talvorin-modem for the exchange")
        sym = harness.elf_symbols(self.args.com)
        bottom, top = sym["StackBottom"], sym["StackTop"]
        exchange = harness.ExchangeProcess(self.args.modem, self.session.work)
        self.addCleanup(exchange.stop)
        folder = self.session.folder({
            "TALVORIN.COM": self.args.com,
            "MEMDUMP.COM": harness.helper_com("memdump", self.args.build_dir),
            "TALVORIN.DAT": settings_record(ALL_BUT_X99)})
        box = self.session.run(folder, "TALVORIN.COM\r\nMEMDUMP.COM",
                               serial=[harness.nullmodem(exchange.port)], limit=150)
        self.addCleanup(box.stop)
        box.wait_for(satisfied(about_problems, readme=False), timeout=30,
                     what="the about screen")
        box.key("space")
        box.wait_for(satisfied(main_menu_problems, readme=False), timeout=15,
                     what="the main menu")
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
        stack = memory[bottom - DUMP_FROM:top - DUMP_FROM]
        used = harness.stack_bytes_used(stack)
        self.note("stack: %d of %d bytes used (%.0f %%)"
                  % (used, len(stack), 100.0 * used / len(stack)))
        self.assertGreater(used, 0, "the mark was written and the run used the stack")
        self.assertLessEqual(used, MOST * len(stack))


if __name__ == "__main__":
    sys.exit(dosbox_test.main())
