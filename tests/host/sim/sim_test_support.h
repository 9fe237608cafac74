// Small helpers for the simulated PC's own tests.
#pragma once
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/sim/serial_line.h"
#include "platform/sim/sim_pc.h"
#include "platform/uart8250.h"

namespace simtest {

// The far end of a cable that records what the computer sent.
struct Probe : sim::SerialDevice {
    struct Got {
        uint8_t Data;
        sim::LineFormat Format;
        uint64_t At;
    };
    std::vector<Got> Received;
    std::vector<std::pair<bool, bool>> Lines;  // DTR, RTS
    void FromComputer(uint8_t data, const sim::LineFormat& format, uint64_t now) override {
        Received.push_back({data, format, now});
    }
    void ControlLines(bool dtr, bool rts, uint64_t) override { Lines.push_back({dtr, rts}); }
};

// Programs a UART as the terminal does: divisor, then line control.
inline void ProgramUart(uint16_t base, uint16_t divisor, uint8_t lcr) {
    OutPort(base + Uart::LineControl, Uart::LcrDivisorLatch);
    OutPort(base + Uart::DivisorLow, LowByte(divisor));
    OutPort(base + Uart::DivisorHigh, HighByte(divisor));
    OutPort(base + Uart::LineControl, lcr);
}

inline Registers Call(uint8_t number, uint16_t ax, Registers r = {}) {
    r.AX = ax;
    CallInterrupt(number, r);
    return r;
}

inline bool Carry(const Registers& r) { return (r.Flags & CarryFlag) != 0; }

}  // namespace simtest
