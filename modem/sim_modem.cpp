/*
 * Connects a modem core to a simulated PC's serial port. Bytes and DTR from the PC go into the
 * core, and the core's callbacks put its characters, carrier, ring and speed on the cable. After
 * such input or a use of the power switch, Rearm books the core's next deadline on the PC's clock;
 * that event advances the core and books the next one.
 */
#include "modem/sim_modem.h"

#include "platform/sim/sim_pc.h"

namespace modem {

SimModem::SimModem(sim::SimPc& pc, int slot, Profile profile)
    : pc_(pc), slot_(slot), core_(std::move(profile)), alive_(std::make_shared<bool>(true)) {
    core_.ToComputer = [this](uint8_t c) {
        sent_ += static_cast<char>(c);
        pc_.Cable(slot_).ToComputer(c, format_);
    };
    core_.CarrierChanged = [this](bool on) { pc_.Cable(slot_).SetCarrier(on); };
    core_.RingChanged = [this](bool on) { pc_.Cable(slot_).SetRing(on); };
    core_.SpeedChanged = [this](uint32_t baud) { format_.Baud = baud; };
}

uint64_t SimPcClock::NowMicros() const { return pc_.NowMicros(); }

void SimPcClock::Schedule(uint64_t atMicros, std::function<void()> action) {
    // A time already past is moved up to now.
    pc_.Schedule(atMicros < pc_.NowMicros() ? pc_.NowMicros() : atMicros, std::move(action));
}

SimModem::~SimModem() {
    Leave();
    *alive_ = false;
}

bool SimModem::Join(Exchange& exchange, const std::string& number) {
    // The old exchange is left first, even if the new one then refuses the number.
    Leave();
    if (!exchange.AddModem(number, core_)) return false;
    exchange_ = &exchange;
    exchangeAlive_ = exchange.AliveToken();
    return true;
}

void SimModem::Leave() {
    if (!exchange_) return;
    // The token tells whether the exchange still exists; once it has ended, the pointer must not
    // be followed.
    if (auto alive = exchangeAlive_.lock(); alive && *alive) exchange_->RemoveModem(core_);
    exchange_ = nullptr;
}

void SimModem::FromComputer(uint8_t data, const sim::LineFormat& format, uint64_t nowMicros) {
    const uint8_t c = data & 0x7F;
    received_ += static_cast<char>(c);
    format_ = format;  // autobaud: answer in the frame the computer uses
    core_.FromComputer(c, nowMicros);
    Rearm();
}

void SimModem::ControlLines(bool dtr, bool, uint64_t nowMicros) {
    core_.SetDtr(dtr, nowMicros);
    Rearm();
}

void SimModem::SwitchOn() {
    core_.SwitchOn(pc_.NowMicros());
    Rearm();
}

void SimModem::SwitchOff() {
    core_.SwitchOff();
    Rearm();
}

void SimModem::Rearm() {
    const auto deadline = core_.NextDeadline();
    if (!deadline) {
        armed_ = false;
        ++generation_;
        return;
    }
    if (armed_ && armedFor_ == *deadline) return;
    armed_ = true;
    armedFor_ = *deadline;
    // Earlier events stay booked; the raised generation makes them return without acting when
    // their time comes.
    const uint64_t generation = ++generation_;
    std::weak_ptr<bool> alive = alive_;
    pc_.Schedule(*deadline, [this, alive, generation] {
        auto token = alive.lock();
        if (!token || !*token || generation != generation_) return;
        armed_ = false;
        core_.Advance(pc_.NowMicros());
        Rearm();
    });
}

}  // namespace modem
