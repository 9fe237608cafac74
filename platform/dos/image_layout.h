// Addresses that talvorin.ld gives the DOS image, for DOS-only code (the
// kernel's entry glue, start-up checks). Each names a place in the program's
// one segment, not a variable: use its address (the array name converts to
// it), never its contents.
#pragma once
#include <stdint.h>

extern "C" {
extern char KernelStart[];     // first byte of the resident kernel, after the entry stub
extern char SwapImageStart[];  // end of the kernel, paragraph-aligned: the swap image starts here
extern char ImageEnd[];        // end of the loaded file's contents
extern char BssStart[];        // bss, cleared by start-up
extern char BssEnd[];
extern char StackBottom[];  // the program's stack, 8 KiB, between bss and heap
extern char StackTop[];
extern char HeapStart[];       // the heap; at least 4,000 bytes are there
extern char HeapMinimumEnd[];  // the heap's end at least, with no install-only section
extern char InstallStart[];    // install-only code and data, above the heap's start-up room
extern char InstallEnd[];
extern char MinimumEnd[];  // start-up refuses to run without memory up to here
}
