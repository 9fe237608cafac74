// The DOS program's heap area and main stack (platform/heap.h,
// platform/start_record.h), and the machine primitives about the program's
// memory that only code in the swap image uses: they go out with it.
#include "platform/dos/image_layout.h"
#include "platform/heap.h"
#include "platform/install_only.h"
#include "platform/machine.h"
#include "platform/start_record.h"

// Written by crt0.S just before it calls ProgramMain (after clearing the bss).
FarPointer MainStack;

namespace {
constexpr uint16_t PspBlockEnd = 2;  // first segment beyond the program's memory block
}

INSTALL_ONLY FarPointer StackPosition() {
    uint16_t sp;
    asm volatile("movw %%sp, %0" : "=r"(sp));
    return {sp, ProgramAddress(nullptr).Segment};  // SS equals DS in the tiny model
}

FarPointer SwapImageStartAddress() { return ProgramAddress(SwapImageStart); }

INSTALL_ONLY void GetHeapArea(uint8_t*& start, uint16_t& bytes, uint16_t& startupBytes) {
    start = reinterpret_cast<uint8_t*>(HeapStart);
    startupBytes = static_cast<uint16_t>(InstallStart - HeapStart);
    // A .COM's segment starts at its PSP; the heap ends where the memory
    // block does, or at the end of the 64 KiB segment. Start-up has checked
    // that the block reaches what a command that ends at once needs
    // (CommandParagraphs); the heap may be short of its minimum then.
    const uint16_t psp = ProgramAddress(HeapStart).Segment;
    const uint32_t blockBytes =
        uint32_t{static_cast<uint16_t>(PeekWord(psp, PspBlockEnd) - psp)} * 16u;
    const uint32_t end = blockBytes < 0x10000u ? blockBytes : 0x10000u;
    bytes = static_cast<uint16_t>(end - reinterpret_cast<uintptr_t>(HeapStart));
}

namespace {
uint16_t Paragraphs(const char* end) {
    return static_cast<uint16_t>((reinterpret_cast<uintptr_t>(end) + 15) / 16);
}
}  // namespace

bool ProgramMemoryComplete() {
    const uint16_t psp = ProgramAddress(HeapStart).Segment;
    return static_cast<uint16_t>(PeekWord(psp, PspBlockEnd) - psp) >= Paragraphs(MinimumEnd);
}

uint16_t CommandParagraphs() { return Paragraphs(InstallEnd); }

void ResetMainStack() {}  // crt0.S sets it before the main procedure

// Not through CallInterrupt: that marks the kernel stack in use until the
// call comes back (interrupt_entry.S), and this one does not.
extern "C" uint16_t KernelStackNext;
extern "C" char KernelStackTop[];

INSTALL_ONLY void KeepProgram(uint8_t exitCode, uint16_t paragraphs) {
    KernelStackNext = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(KernelStackTop));
    asm volatile("int $0x21" : : "a"(MakeWord(0x31, exitCode)), "d"(paragraphs) : "memory");
    HaltMachine();
}
