// SWAPTEST's kernel part (tests/dos/swaptest_kernel.cpp).
#pragma once
#include <stdint.h>

#include "platform/interrupt_frame.h"

struct ExchangeCheckRecord {
    FarPointer Buffer;  // a buffer in the image: byte i is seed + i
    uint16_t Bytes;
    uint8_t ImageSeed;       // as the image was written into the store
    uint8_t ForegroundSeed;  // as the memory holds it at the exchange
    uint16_t Pairs;          // exchanges in and out
    uint16_t WrongIn, WrongOut;
    uint32_t Ticks;  // timer ticks for all pairs
};
extern ExchangeCheckRecord ExchangeCheck;

// The handler body: Pairs times the image in, the buffer checked, the image
// out, the buffer checked.
void ExchangeAndCheck(InterruptFrame& frame);
