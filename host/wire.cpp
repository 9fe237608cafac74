#include "host/wire.h"

#include <algorithm>
#include <bit>

#include "platform/uart8250.h"

namespace host {
namespace {
uint8_t WordMask(uint8_t dataBits) { return static_cast<uint8_t>((1u << dataBits) - 1u); }
}  // namespace

sim::LineFormat FormatOf(const sim::UartView& uart) {
    return sim::FormatFromRegisters(uart.Lcr, uart.Divisor);
}

int ParityBit(uint8_t data, const sim::LineFormat& f) {
    const int ones = std::popcount(static_cast<unsigned>(data & WordMask(f.DataBits))) & 1;
    switch (f.Parity) {
        case 'E': return ones;
        case 'O': return ones ^ 1;
        case 'M': return 1;
        case 'S': return 0;
        default: return -1;
    }
}

uint8_t ToPlainByte(uint8_t data, const sim::LineFormat& f) {
    if (f.DataBits >= 8) return data;
    uint8_t byte = data & WordMask(f.DataBits);
    // The bit after the data: the parity bit, or the stop bit (mark).
    const int next = ParityBit(byte, f);
    if (next != 0) byte = static_cast<uint8_t>(byte | (1u << f.DataBits));
    // Bits beyond: stop bits and idle line, all mark.
    for (uint8_t bit = static_cast<uint8_t>(f.DataBits + 1); bit < 8; ++bit)
        byte = static_cast<uint8_t>(byte | (1u << bit));
    return byte;
}

FrameForUart FromPlainByte(uint8_t byte, const sim::LineFormat& own) {
    FrameForUart frame{byte, own};
    if (own.DataBits >= 8 || own.Parity == 'N') {
        frame.Data = static_cast<uint8_t>(byte & WordMask(std::min<uint8_t>(own.DataBits, 8)));
        return frame;
    }
    frame.Data = byte & WordMask(own.DataBits);
    const int carried = (byte >> own.DataBits) & 1;
    if (carried != ParityBit(frame.Data, own)) {
        // The sender's parity that gives this bit: the other fixed value,
        // or the other sense.
        switch (own.Parity) {
            case 'S': frame.Format.Parity = 'M'; break;
            case 'M': frame.Format.Parity = 'S'; break;
            case 'E': frame.Format.Parity = 'O'; break;
            default: frame.Format.Parity = 'E'; break;
        }
    }
    return frame;
}

}  // namespace host
