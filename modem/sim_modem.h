// The simulated modem on a simulated PC's serial port. Attach it with
// pc.Attach(slot, &modem); it answers on pc.Cable(slot), paced by the cable,
// in the line format the computer last used (a modem's autobaud), and runs
// its timers on the PC's virtual clock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "modem/clock.h"
#include "modem/exchange.h"
#include "modem/hayes_modem.h"
#include "platform/sim/serial_line.h"

namespace sim {
class SimPc;
}

namespace modem {

// The simulated PC's virtual time as the exchange's clock. In the Linux
// program the PC runs on the real clock, and so does the exchange.
class SimPcClock : public Clock {
   public:
    explicit SimPcClock(sim::SimPc& pc) : pc_(pc) {}
    uint64_t NowMicros() const override;
    void Schedule(uint64_t atMicros, std::function<void()> action) override;

   private:
    sim::SimPc& pc_;
};

class SimModem : public sim::SerialDevice {
   public:
    SimModem(sim::SimPc& pc, int slot, Profile profile = StandardProfile());
    ~SimModem() override;
    SimModem(const SimModem&) = delete;
    SimModem& operator=(const SimModem&) = delete;

    void FromComputer(uint8_t data, const sim::LineFormat& format, uint64_t nowMicros) override;
    void ControlLines(bool dtr, bool rts, uint64_t nowMicros) override;

    // Puts the modem on an exchange under a number (false when it is
    // taken); it leaves again when destroyed (or when the exchange ends).
    bool Join(Exchange& exchange, const std::string& number);
    void Leave();

    HayesModem& Core() { return core_; }
    const HayesModem& Core() const { return core_; }
    // Power switch, at the PC's current time.
    void SwitchOn();
    void SwitchOff();
    // Every character received from the computer (7 bits), in order.
    const std::string& Received() const { return received_; }
    void ClearReceived() { received_.clear(); }
    // Everything sent to the computer so far.
    const std::string& Sent() const { return sent_; }
    // The frame it answers in.
    const sim::LineFormat& Format() const { return format_; }

   private:
    void Rearm();

    sim::SimPc& pc_;
    int slot_;
    HayesModem core_;
    sim::LineFormat format_;
    std::string received_;
    std::string sent_;
    std::shared_ptr<bool> alive_;
    uint64_t generation_ = 0;
    uint64_t armedFor_ = 0;
    bool armed_ = false;
    Exchange* exchange_ = nullptr;
    std::weak_ptr<bool> exchangeAlive_;
};

}  // namespace modem
