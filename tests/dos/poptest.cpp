// POPTEST.COM: the kernel's hooks and a popup in DOSBox, without the
// terminal and without swapping.
//   POPTEST R   installs the hooks, defines a popup on Ctrl-M and stays
//               resident whole; each popup writes "POPUP n" at the top
//               right of the screen.
//   POPTEST W   waits for one key through the BIOS (int 16h 00h) and
//               writes "KEY xxxx" with the key's code.
//   POPTEST Vn  writes the interrupt vector table as it finds it to IVTn.BIN.
//   POPTEST B   the timer path's cost: a CPU-bound loop timed in ticks
//               without the hooks and with them (no request pending);
//               writes both counts.
#include <stdint.h>

#include "platform/console.h"
#include "platform/dos/image_layout.h"
#include "platform/interrupt_frame.h"
#include "platform/machine.h"
#include "platform/runtime.h"
#include "popup/video_state.h"
#include "resident/kernel_data.h"
#include "resident/manager/hook_table.h"
#include "resident/manager/manager.h"
#include "resident/manager/popups.h"
#include "tests/dos/test_output.h"

namespace {

uint16_t PopupCount;

// The popup: a word at the top right, straight into text memory.
void Popup() {
    ++PopupCount;
    const char text[] = {'P', 'O', 'P', 'U', 'P', ' ', static_cast<char>('0' + PopupCount % 10)};
    for (uint16_t i = 0; i < sizeof text; ++i)
        PokeWord(0xB800, static_cast<uint16_t>((73 + i) * 2),
                 MakeWord(0x4F, static_cast<uint8_t>(text[i])));
}

// The first two characters of the command tail after blanks.
char Argument(uint8_t which) {
    const FarPointer psp = ProgramAddress(nullptr);
    const uint8_t length = PeekByte(psp.Segment, 0x80);
    for (uint16_t i = 0; i < length; ++i) {
        const uint8_t c = PeekByte(psp.Segment, static_cast<uint16_t>(0x81 + i));
        if (c == ' ') continue;
        if (which == 0) return static_cast<char>(c & ~0x20);
        return i + 1 < length
                   ? static_cast<char>(PeekByte(psp.Segment, static_cast<uint16_t>(0x82 + i)))
                   : 0;
    }
    return 0;
}

FarPointer Vectors[256];

void WriteVectorTable() {
    FarCopy(ProgramAddress(Vectors), FarPointer{0, 0}, sizeof Vectors);
    char name[] = "IVT?.BIN";
    name[3] = Argument(1);
    uint16_t handle = 0, done = 0;
    if (!DosCreate(name, handle) || !DosWrite(handle, Vectors, sizeof Vectors, done) ||
        !DosClose(handle) || done != sizeof Vectors)
        EndProgram(4);
    EndProgram(0);
}

uint16_t Ticks() { return PeekWord(0x40, 0x6C); }

// Iterations of a busy loop until `ticks` timer ticks have passed.
uint32_t LoopsFor(uint16_t ticks) {
    const uint16_t start = Ticks();
    while (Ticks() == start) {
    }
    const uint16_t from = Ticks();
    uint32_t loops = 0;
    while (static_cast<uint16_t>(Ticks() - from) < ticks) {
        for (uint16_t i = 0; i < 100; ++i) asm volatile("" ::: "memory");
        ++loops;
    }
    return loops;
}

}  // namespace

void ProgramMain() {
    if (Argument(0) == 'V') WriteVectorTable();  // before anything of ours is hooked
    InitialiseRuntime();
    switch (Argument(0)) {
        case 'R': {
            DetectMouse();
            InitialiseKernel();
            InstallManager();
            if (!DefinePopup(MainMenuHotKey, ProcedureAddress(Popup), StackPosition()))
                EndProgram(2);
            EnablePopups();
            Write("resident\r\n");
            Registers r{};
            r.AX = 0x3100;
            r.DX = static_cast<uint16_t>((reinterpret_cast<uintptr_t>(MinimumEnd) + 15) / 16);
            CallInterrupt(0x21, r);
            EndProgram(3);
        }
        case 'W': {
            Registers r{};
            r.AX = 0x0000;
            CallInterrupt(0x16, r);
            Write("KEY ");
            WriteHex(r.AX);
            Write("\r\n");
            EndProgram(0);
        }
        case 'B': {
            const uint16_t ticks = 91;  // five seconds
            const uint32_t without = LoopsFor(ticks);
            DetectMouse();
            InitialiseKernel();
            InstallManager();
            const uint32_t with = LoopsFor(ticks);
            UnhookAll();
            Write("WITHOUT ");
            WriteDecimal(without);
            Write(" WITH ");
            WriteDecimal(with);
            Write("\r\n");
            EndProgram(0);
        }
        default: EndProgram(1);
    }
}
