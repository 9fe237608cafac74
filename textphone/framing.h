// Characters as bit frames: Baudot's five bits and ASCII's seven, with the
// eighth bit each mode gives them, and what a received frame holds.
#pragma once

#include <cstdint>

#include "textphone/mode_table.h"

namespace modem {

inline bool EvenParity(uint32_t byte) { return (__builtin_popcount(byte & 0xFF) & 1) == 0; }
inline uint32_t WithParity(uint8_t c) {
    c &= 0x7F;
    return c | (EvenParity(c) ? 0u : 0x80u);
}

// Text a textphone shows: printable ASCII, CR, LF and backspace.
inline bool Plausible(uint8_t c) {
    return (c >= 0x20 && c < 0x7F) || c == '\r' || c == '\n' || c == 8;
}

// One character's frame as sent, least significant bit first: a start bit,
// the code and its eighth bit, the mode's stop bits.
struct BitFrame {
    uint32_t Bits = 0;
    int Count = 0;
};
BitFrame FrameOf(TextMode mode, uint32_t code);

}  // namespace modem
