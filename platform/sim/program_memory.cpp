// The simulated program's heap area and main stack (platform/heap.h,
// platform/start_record.h). The shared code's data lives in the host
// process, so the heap is a fixed host array. The main stack is an array of
// the image too, below the heap as on DOS, so that what interrupts push on
// it during a popup is swapped with the rest of the image; the host's code
// itself runs on the host's stack.
#include "platform/heap.h"
#include "platform/sim/sim_pc.h"
#include "platform/start_record.h"

FarPointer MainStack = {sim::ProgramStackOffset, sim::ProgramSegment};

namespace {
constexpr uint16_t HostStackBytes = 1024;
alignas(16) uint8_t HostStack[HostStackBytes];
// Room for what a resident copy keeps on a VGA (an 80 x 50 screen copy of
// 8,000 bytes) beside the mouse state buffer, as on DOS, where a direct run
// has the rest of the segment.
constexpr uint16_t HostHeapBytes = 8704;
alignas(16) uint8_t HostHeap[HostHeapBytes];
}  // namespace

void GetHeapArea(uint8_t*& start, uint16_t& bytes, uint16_t& startupBytes) {
    start = HostHeap;
    bytes = startupBytes = HostHeapBytes;
}

// The simulated program always has its 64 KiB segment.
bool ProgramMemoryComplete() { return true; }
uint16_t CommandParagraphs() { return 0x1000; }

void ResetMainStack() { MainStack = ProgramAddress(HostStack + HostStackBytes); }
