// The heap: a free list in address order, kept inside the free blocks
// themselves, below the heap top; above the top everything up to the heap
// end is free.
#include "platform/heap.h"

#include "platform/install_only.h"

namespace {

constexpr uint16_t NoBlock = 0xFFFF;

// Offsets are counted from the heap's first byte.
struct HeapRecord {
    uint8_t* Start;
    uint16_t AreaBytes;  // the furthest the end may go
    uint16_t End;
    uint16_t Top;
    uint16_t FirstFree;  // lowest free block below the top, or NoBlock
};
// At program load there is no area: every request is refused.
constexpr HeapRecord NoHeap = {nullptr, 0, 0, 0, NoBlock};
HeapRecord Heap = NoHeap;

// A free block holds the offset of the next free block in its first word and
// its own size in the second (little-endian bytes, whatever the host).
uint16_t Word(uint16_t at) {
    return static_cast<uint16_t>(Heap.Start[at] | (Heap.Start[at + 1] << 8));
}
void SetWord(uint16_t at, uint16_t value) {
    Heap.Start[at] = static_cast<uint8_t>(value & 0xFF);
    Heap.Start[at + 1] = static_cast<uint8_t>(value >> 8);
}
uint16_t NextFree(uint16_t block) { return Word(block); }
uint16_t FreeSize(uint16_t block) { return Word(static_cast<uint16_t>(block + 2)); }
void SetFree(uint16_t block, uint16_t next, uint16_t size) {
    SetWord(block, next);
    SetWord(static_cast<uint16_t>(block + 2), size);
}
// Points the link before a block (the list head or a free block) elsewhere.
void Link(uint16_t before, uint16_t to) {
    if (before == NoBlock)
        Heap.FirstFree = to;
    else
        SetWord(before, to);
}

// Size in whole granules; 0 when it does not fit a 16-bit count.
uint16_t Granules(uint16_t bytes) {
    const uint32_t rounded = (uint32_t{bytes} + HeapGranule - 1) / HeapGranule * HeapGranule;
    return rounded > 0xFFFF ? 0 : static_cast<uint16_t>(rounded);
}

}  // namespace

INSTALL_ONLY void InitialiseHeap() {
    uint16_t startupBytes = 0;
    GetHeapArea(Heap.Start, Heap.AreaBytes, startupBytes);
    Heap.AreaBytes = static_cast<uint16_t>(Heap.AreaBytes / HeapGranule * HeapGranule);
    Heap.End = startupBytes < Heap.AreaBytes
                   ? static_cast<uint16_t>(startupBytes / HeapGranule * HeapGranule)
                   : Heap.AreaBytes;
    Heap.Top = 0;
    Heap.FirstFree = NoBlock;
}

void ResetHeap() { Heap = NoHeap; }

void* HeapAllocate(uint16_t bytes) {
    const uint16_t size = Granules(bytes);
    if (size == 0) return nullptr;
    uint16_t before = NoBlock;
    for (uint16_t block = Heap.FirstFree; block != NoBlock;
         before = block, block = NextFree(block)) {
        const uint16_t have = FreeSize(block);
        if (have < size) continue;
        if (have == size) {
            Link(before, NextFree(block));
        } else {
            const auto rest = static_cast<uint16_t>(block + size);
            SetFree(rest, NextFree(block), static_cast<uint16_t>(have - size));
            Link(before, rest);
        }
        return Heap.Start + block;
    }
    if (Heap.End - Heap.Top < size) return nullptr;
    uint8_t* const block = Heap.Start + Heap.Top;
    Heap.Top = static_cast<uint16_t>(Heap.Top + size);
    return block;
}

bool HeapFree(void* block, uint16_t bytes) {
    const uint16_t size = Granules(bytes);
    if (!block || size == 0) return false;
    const auto address = reinterpret_cast<uintptr_t>(block);
    const auto start = reinterpret_cast<uintptr_t>(Heap.Start);
    if (address < start || address - start >= Heap.Top || (address - start) % HeapGranule != 0)
        return false;
    auto at = static_cast<uint16_t>(address - start);
    if (Heap.Top - at < size) return false;

    // The free blocks around it, in address order; neither may overlap it.
    uint16_t twoBefore = NoBlock, before = NoBlock;
    uint16_t after = Heap.FirstFree;
    while (after != NoBlock && after < at) {
        twoBefore = before;
        before = after;
        after = NextFree(after);
    }
    if (before != NoBlock && before + FreeSize(before) > at) return false;
    if (after != NoBlock && at + size > after) return false;

    uint16_t merged = size;
    uint16_t next = after;
    if (after != NoBlock && at + size == after) {
        merged = static_cast<uint16_t>(merged + FreeSize(after));
        next = NextFree(after);
    }
    if (before != NoBlock && before + FreeSize(before) == at) {
        merged = static_cast<uint16_t>(merged + FreeSize(before));
        at = before;
        before = twoBefore;
    }
    if (at + merged == Heap.Top) {
        // The highest free block gives its room back to the top.
        Link(before, NoBlock);
        Heap.Top = at;
    } else {
        SetFree(at, next, merged);
        Link(before, at);
    }
    return true;
}

uint16_t LargestFreeBlock() {
    // The end need not lie on a granule; what lies above the last whole one is no use.
    auto largest = static_cast<uint16_t>((Heap.End - Heap.Top) / HeapGranule * HeapGranule);
    for (uint16_t block = Heap.FirstFree; block != NoBlock; block = NextFree(block))
        if (FreeSize(block) > largest) largest = FreeSize(block);
    return largest;
}

uint8_t* HeapBottom() { return Heap.Start; }
uint8_t* HeapTop() { return Heap.Start + Heap.Top; }
INSTALL_ONLY uint8_t* HeapEnd() { return Heap.Start + Heap.End; }

INSTALL_ONLY bool SetHeapEnd(uint8_t* end) {
    const auto address = reinterpret_cast<uintptr_t>(end);
    const auto start = reinterpret_cast<uintptr_t>(Heap.Start);
    if (address < start + Heap.Top || address - start > Heap.AreaBytes) return false;
    Heap.End = static_cast<uint16_t>(address - start);
    return true;
}
