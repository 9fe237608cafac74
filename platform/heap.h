// The program's heap: a few blocks (the mouse state buffer, a popup's screen
// copy) taken from the area above the stack. A block is reserved with its
// size and freed with the same size; nothing is stored beside it, so the
// largest free block is exactly the largest request that succeeds. Sizes are
// rounded up to whole granules. Freed neighbours merge, and freeing the
// highest block lowers the heap top.
#pragma once
#include <stdint.h>

// Sizes are counted in granules of this many bytes.
constexpr uint16_t HeapGranule = 4;

// The area the platform gives the heap: on DOS from HeapStart to the end of
// the program's memory block (at most the end of its 64 KiB segment), on the
// host a fixed area. startupBytes is the part of it that the heap may use
// while the start-up runs: on DOS the install-only code lies above it, on
// the host it is the whole area. Supplied by platform/dos and platform/sim.
void GetHeapArea(uint8_t*& start, uint16_t& bytes, uint16_t& startupBytes);

// Whether the program's memory block holds all that a run of the terminal
// or the resident course needs (the minimum heap above the stack, and the
// install-only code). On DOS the program also starts in less, as long as
// its block holds what a command that ends at once needs (the file, its
// bss, its stack and the install-only code above the start-up's heap:
// CommandParagraphs, counted from the PSP); the heap area is short then.
bool ProgramMemoryComplete();
uint16_t CommandParagraphs();

// Makes the whole area free, with the heap end where the start-up's part of
// it ends; going resident moves the end up (SetHeapEnd).
void InitialiseHeap();
// No area at all, as at program load (ResetProgramGlobals).
void ResetHeap();

// A block of at least bytes bytes, or null (and nothing changed) when no
// free block holds it or bytes is 0.
void* HeapAllocate(uint16_t bytes);

// Gives back a block with the size it was reserved with. False, and nothing
// changed, for null, a block outside the used heap, or one that overlaps a
// free block (freed twice).
bool HeapFree(void* block, uint16_t bytes);

// The largest request HeapAllocate grants now.
uint16_t LargestFreeBlock();

// The first byte of the heap; the heap top, the first byte above the highest
// block in use (the bottom while nothing is in use); and the heap end, the
// limit below which blocks are taken.
uint8_t* HeapBottom();
uint8_t* HeapTop();
uint8_t* HeapEnd();

// Moves the heap end (going resident keeps only a little room above the
// top). False, and nothing changed, below the heap top or beyond the area.
bool SetHeapEnd(uint8_t* end);
