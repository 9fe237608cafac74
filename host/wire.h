// A UART's character frames on lines that carry plain bytes: a TCP peer, or
// a serial device that cannot frame 7 data bits with a fixed parity bit.
// There a 7-bit frame with its parity bit travels as one 8N1 byte, the
// parity bit in bit 7 (space parity: bit 7 clear).
#pragma once
#include <cstdint>

#include "platform/sim/serial_line.h"
#include "platform/sim/sim_pc.h"

namespace host {

// The frame the UART's registers set up (divisor latch and line control).
sim::LineFormat FormatOf(const sim::UartView& uart);

// The parity bit a sender of this format puts after the data; -1 for none.
int ParityBit(uint8_t data, const sim::LineFormat& format);

// A character the UART sent, as the byte an 8N1 line carries.
uint8_t ToPlainByte(uint8_t data, const sim::LineFormat& format);

// A byte from an 8N1 line, as the frame it is for the UART: its data bits,
// and a sender's format that reproduces the parity bit it carried (a bit 7
// that does not fit the UART's parity arrives with a parity error).
struct FrameForUart {
    uint8_t Data;
    sim::LineFormat Format;
};
FrameForUart FromPlainByte(uint8_t byte, const sim::LineFormat& uartFormat);

}  // namespace host
