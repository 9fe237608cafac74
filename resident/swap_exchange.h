// The swap image and its store while the program is resident: the first
// write of the image, the exchange with the foreground's memory at every
// popup, the messages on the screen's message row, and the release after an
// unload. All of it is kernel code: while it runs, the image may be anything.
#pragma once
#include <stdint.h>

#include "platform/interrupt_frame.h"

// Exchanges the swap image (SwapByteCount bytes from Kernel.ImageStart) with
// the store: EMS if option bit 3, else XMS if bit 4, else the disk; `in`
// when the image comes into memory. Going out it keeps the image's check
// word. Coming in, an image that cannot be brought in whole or that comes
// in with another check word is refused: the foreground's memory and the
// store are put back as they were and the result is false. A failure that
// leaves the foreground's memory overwritten for good ends in
// FatalSwapError.
bool ExchangeImage(bool in);
// The check word of the swap image as the memory holds it now.
uint16_t ImageCheckWord();

// Shows a message on the message row in the message attribute (text modes
// only), keeping the row; RestoreMessageRow puts it back.
void ShowSwapMessage(const char* message);
void RestoreMessageRow();

// Shows the fatal message and stops the machine: memory is half exchanged.
[[noreturn]] void FatalSwapError();

// After an agreed unload, with the foreground's memory back: frees the
// program's environment, its swap store and its memory block.
void ReleaseResident();
// The swap store alone: the EMS handle, the XMS block or the swap files.
void ReleaseSwapStore();

// How a transfer of the image ended.
enum Outcome : uint8_t {
    Moved,        // the whole image moved
    Untouched,    // failed before the memory was written
    Overwritten,  // failed after: the store's copy of the foreground can put it back
    Broken,       // failed where nothing can put the foreground's memory back
};

// The transfers that the exchange is made of, shared with the first write
// of the image (swap/initial_image.cpp).
// Every EMS page of the image through physical page 0, with the page map
// saved and put back: the image copied into the pages, or exchanged with
// them. A map that cannot be saved, or a page not mapped, ends it.
Outcome EmsTransfer(bool exchange);
// One XMS move of the image's length rounded up to even; handle 0 is
// conventional memory at a segment:offset. The driver's AX: 1 for a move made.
uint16_t XmsMoveImage(uint16_t fromHandle, uint32_t from, uint16_t toHandle, uint32_t to);
// The image's first byte as a segment:offset for an XMS move.
uint32_t ImageConventionalAddress();
// The image read from (3Fh) or written to (40h) an open file in 32 KB
// chunks straight from memory; false at an error or a short transfer.
bool FileTransfer(uint8_t function, uint16_t handle);
// A DOS call on a zero-terminated file name at DS:DX with CX; AX, or -1
// when it failed.
int32_t FileCall(uint16_t ax, const char* name, uint16_t cx = 0);
void CloseFile(uint16_t handle);

// The messages of the exchange.
extern const char SwappingInMessage[];
extern const char SwappingOutMessage[];
