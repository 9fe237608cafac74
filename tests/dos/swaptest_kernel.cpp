// SWAPTEST's part in the resident kernel: exchanges the image in and out
// with the store and checks a buffer of the image while the image is in
// and after it is out again. It runs on the kernel stack, below the image,
// as a popup's exchange does.
#include "tests/dos/swaptest_kernel.h"

#include "resident/swap_exchange.h"

ExchangeCheckRecord ExchangeCheck;

namespace {

uint16_t Mismatches(uint8_t seed) {
    uint16_t wrong = 0;
    const FarPointer at = ExchangeCheck.Buffer;
    for (uint16_t i = 0; i < ExchangeCheck.Bytes; ++i)
        if (PeekByte(at.Segment, static_cast<uint16_t>(at.Offset + i)) !=
            static_cast<uint8_t>(seed + i))
            ++wrong;
    return wrong;
}

uint32_t Ticks() { return uint32_t{PeekWord(0x40, 0x6E)} << 16 | PeekWord(0x40, 0x6C); }

}  // namespace

void ExchangeAndCheck(InterruptFrame&) {
    EnableInterrupts();
    const uint32_t start = Ticks();
    for (uint16_t pair = 0; pair < ExchangeCheck.Pairs; ++pair) {
        ExchangeImage(true);
        ExchangeCheck.WrongIn += Mismatches(ExchangeCheck.ImageSeed);
        ExchangeImage(false);
        ExchangeCheck.WrongOut += Mismatches(ExchangeCheck.ForegroundSeed);
    }
    ExchangeCheck.Ticks = Ticks() - start;
}
