// The cable between a simulated UART and the device at its far end.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/uart8250.h"

namespace sim {

// A character frame as it travels on the wire.
struct LineFormat {
    uint32_t Baud = 300;
    uint8_t DataBits = 7;
    char Parity = 'S';  // 'N' none, 'E' even, 'O' odd, 'M' mark, 'S' space
    uint8_t StopBits = 1;

    bool operator==(const LineFormat&) const = default;
    // Bits on the wire per character, start bit included.
    uint32_t FrameBits() const { return 1u + DataBits + (Parity == 'N' ? 0u : 1u) + StopBits; }
    uint64_t FrameMicros() const { return (uint64_t(FrameBits()) * 1000000u + Baud - 1) / Baud; }
    // "300 7S1"
    std::string ToString() const {
        return std::to_string(Baud) + " " + std::to_string(DataBits) + Parity +
               std::to_string(StopBits);
    }
};

// The frame a UART sends and expects, from its line control register and
// divisor latch (a divisor of 0 counts as 65536). The simulated UART and the
// Linux line both take it from here.
inline LineFormat FormatFromRegisters(uint8_t lcr, uint16_t divisor) {
    LineFormat f;
    const uint32_t d = divisor == 0 ? 0x10000u : divisor;
    f.Baud = std::max<uint32_t>(1, Uart::ReferenceHz / d);
    f.DataBits = static_cast<uint8_t>(5 + (lcr & Uart::LcrWordLengthMask));
    if (!(lcr & Uart::LcrParityEnable))
        f.Parity = 'N';
    else if (lcr & Uart::LcrStickParity)
        f.Parity = (lcr & Uart::LcrEvenParity) ? 'S' : 'M';
    else
        f.Parity = (lcr & Uart::LcrEvenParity) ? 'E' : 'O';
    // Two stop bits (one and a half with a 5-bit word, counted as two).
    f.StopBits = (lcr & Uart::LcrTwoStopBits) ? 2 : 1;
    return f;
}

// What sits at the far end of a UART: a modem, a loopback plug, a test probe.
class SerialDevice {
   public:
    virtual ~SerialDevice() = default;
    // A character the UART has finished sending. data holds only the data
    // bits of the frame (a 7-bit word arrives with bit 7 clear).
    virtual void FromComputer(uint8_t data, const LineFormat& format, uint64_t nowMicros) = 0;
    // DTR or RTS changed.
    virtual void ControlLines(bool dtr, bool rts, uint64_t nowMicros) = 0;
};

// The computer's side of the cable, as the device sees it.
class SerialCable {
   public:
    virtual ~SerialCable() = default;
    // Queues a character for the UART; it arrives one frame time after the
    // line is free, framed as format (a mismatch with the UART's own setting
    // arrives garbled, with a framing error).
    virtual void ToComputer(uint8_t data, const LineFormat& format) = 0;
    // Characters queued but not yet received by the UART.
    virtual size_t PendingToComputer() const = 0;
    virtual void SetCarrier(bool dcd) = 0;
    virtual void SetRing(bool ri) = 0;
};

}  // namespace sim
