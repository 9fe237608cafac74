// The simulated 8250 UART and its cable.
#include <algorithm>
#include <bit>

#include "platform/sim/sim_internal.h"
#include "platform/uart8250.h"

namespace sim {

namespace {
uint8_t WordMask(uint8_t dataBits) { return static_cast<uint8_t>((1u << dataBits) - 1u); }

// The parity bit a sender of this format puts after the data bits.
int ParityBit(uint8_t data, const LineFormat& f) {
    const int ones = std::popcount(static_cast<unsigned>(data & WordMask(f.DataBits))) & 1;
    switch (f.Parity) {
        case 'E': return ones;
        case 'O': return ones ^ 1;
        case 'M': return 1;
        case 'S': return 0;
        default: return -1;
    }
}

// Level of the sender's line during its bit cell number `cell` (0 is the
// start bit); idle (mark) after the frame.
int SenderLevel(uint8_t data, const LineFormat& f, uint64_t cell) {
    if (cell == 0) return 0;
    if (cell <= f.DataBits) return (data >> (cell - 1)) & 1;
    cell -= f.DataBits + 1u;
    if (f.Parity != 'N') {
        if (cell == 0) return ParityBit(data, f);
    }
    return 1;
}
}  // namespace

// The computer's side of the cable, as the device at the far end sees it.
class Uart8250::Cable : public SerialCable {
   public:
    explicit Cable(Uart8250& uart) : uart_(uart) {}
    void ToComputer(uint8_t data, const LineFormat& format) override {
        uart_.QueueFromDevice(data, format);
    }
    size_t PendingToComputer() const override { return uart_.PendingFromDevice(); }
    void SetCarrier(bool dcd) override { uart_.SetCarrier(dcd); }
    void SetRing(bool ri) override { uart_.SetRing(ri); }

   private:
    Uart8250& uart_;
};

Uart8250::Uart8250(Machine& pc, int slot)
    : pc_(pc), slot_(slot), CableEnd(std::make_unique<Cable>(*this)) {}

void Uart8250::Reset() {
    // Power-on values of the 8250: everything off, transmitter empty. The
    // divisor latch is not reset by the chip; zero here.
    rbr_ = thr_ = tsr_ = 0;
    ier_ = 0;
    iir_ = Uart::IirNoInterrupt;
    lcr_ = 0;
    mcr_ = 0;
    lsr_ = Uart::LsrTransmitHoldingEmpty | Uart::LsrTransmitterEmpty;
    msr_ &= 0xF0;
    scr_ = 0;
    dll_ = dlm_ = 0;
    transmitting_ = false;
    thrEmptyPending_ = false;
    rbrAwaited_ = false;
    ++txGeneration_;
    UpdateIrq();
}

LineFormat Uart8250::CurrentFormat() const {
    return FormatFromRegisters(lcr_, static_cast<uint16_t>(dlm_ << 8 | dll_));
}

UartView Uart8250::View() const {
    return UartView{ier_, iir_, lcr_, mcr_,
                    lsr_, msr_, scr_, static_cast<uint16_t>(dlm_ << 8 | dll_)};
}

void Uart8250::UpdateIrq() {
    if ((ier_ & Uart::IerLineStatus) &&
        (lsr_ & (Uart::LsrOverrun | Uart::LsrParityError | Uart::LsrFramingError | Uart::LsrBreak)))
        iir_ = Uart::IirLineStatus;
    else if ((ier_ & Uart::IerReceivedData) && (lsr_ & Uart::LsrDataReady))
        iir_ = Uart::IirReceivedData;
    else if ((ier_ & Uart::IerTransmitEmpty) && thrEmptyPending_)
        iir_ = Uart::IirTransmitEmpty;
    else if ((ier_ & Uart::IerModemStatus) && (msr_ & 0x0F))
        iir_ = Uart::IirModemStatus;
    else
        iir_ = Uart::IirNoInterrupt;
    const bool intr = iir_ != Uart::IirNoInterrupt;
    // OUT2 gates INTR onto the bus; in loop mode OUT2 is cut off from its pin.
    const bool out = intr && (mcr_ & Uart::McrOut2) && !(mcr_ & Uart::McrLoop);
    if (out != irqOutput_) {
        irqOutput_ = out;
        pc_.UpdateIrqLine(Irq);
    }
}

uint8_t Uart8250::Read(uint16_t offset) {
    const bool dlab = lcr_ & Uart::LcrDivisorLatch;
    uint8_t v = 0xFF;
    switch (offset) {
        case Uart::Data:
            if (dlab) return dll_;
            v = rbr_;
            lsr_ &= static_cast<uint8_t>(~Uart::LsrDataReady);
            break;
        case Uart::InterruptEnable: return dlab ? dlm_ : ier_;
        case Uart::InterruptId:
            v = iir_;
            // Reading IIR acknowledges a THR-empty interrupt.
            if (iir_ == Uart::IirTransmitEmpty) thrEmptyPending_ = false;
            break;
        case Uart::LineControl: return lcr_;
        case Uart::ModemControl: return mcr_;
        case Uart::LineStatus:
            v = lsr_;
            lsr_ &= static_cast<uint8_t>(~(Uart::LsrOverrun | Uart::LsrParityError |
                                           Uart::LsrFramingError | Uart::LsrBreak));
            break;
        case Uart::ModemStatus:
            v = msr_;
            msr_ &= 0xF0;
            break;
        case Uart::Scratch: return scr_;
        default: return 0xFF;
    }
    UpdateIrq();
    return v;
}

void Uart8250::Write(uint16_t offset, uint8_t value) {
    const bool dlab = lcr_ & Uart::LcrDivisorLatch;
    switch (offset) {
        case Uart::Data:
            if (dlab) {
                dll_ = value;
                break;
            }
            thr_ = value;
            thrEmptyPending_ = false;
            lsr_ &=
                static_cast<uint8_t>(~(Uart::LsrTransmitHoldingEmpty | Uart::LsrTransmitterEmpty));
            if (!transmitting_) StartFrame();
            break;
        case Uart::InterruptEnable:
            if (dlab) {
                dlm_ = value;
                break;
            }
            // Enabling the THR-empty interrupt while THR is empty raises it at once.
            if ((value & Uart::IerTransmitEmpty) && !(ier_ & Uart::IerTransmitEmpty) &&
                (lsr_ & Uart::LsrTransmitHoldingEmpty))
                thrEmptyPending_ = true;
            ier_ = value & 0x0F;
            break;
        case Uart::LineControl: lcr_ = value; break;
        case Uart::ModemControl: {
            const uint8_t old = mcr_;
            mcr_ = value & 0x1F;
            if ((old ^ mcr_) & Uart::McrLoop)
                SetModemInputs(0);
            else if (mcr_ & Uart::McrLoop)
                SetModemInputs(0);
            ReportControlLines();
            break;
        }
        case Uart::Scratch: scr_ = value; break;
        default:  // LSR, MSR: factory test registers, ignored
            break;
    }
    UpdateIrq();
}

// ---- transmit ----

void Uart8250::StartFrame() {
    // THR moves into the shift register; THR is empty again at once.
    tsr_ = thr_;
    transmitting_ = true;
    txFormat_ = CurrentFormat();
    lsr_ |= Uart::LsrTransmitHoldingEmpty;
    lsr_ &= static_cast<uint8_t>(~Uart::LsrTransmitterEmpty);
    thrEmptyPending_ = true;
    const uint64_t generation = txGeneration_;
    pc_.Schedule(pc_.Now + txFormat_.FrameMicros(), [this, generation] {
        if (generation == txGeneration_) FinishFrame();
    });
}

void Uart8250::FinishFrame() {
    const LineFormat f = txFormat_;
    const auto data = static_cast<uint8_t>(tsr_ & WordMask(f.DataBits));
    transmitting_ = false;
    if (mcr_ & Uart::McrLoop) {
        Arrive(data, f);
    } else {
        Sent.push_back(LineByte{data, f, pc_.Now});
        if (device_) device_->FromComputer(data, f, pc_.Now);
    }
    if (!(lsr_ & Uart::LsrTransmitHoldingEmpty))
        StartFrame();
    else
        lsr_ |= Uart::LsrTransmitterEmpty;
    UpdateIrq();
}

// ---- receive ----

void Uart8250::QueueFromDevice(uint8_t data, const LineFormat& format) {
    const uint64_t start = std::max(pc_.Now, lineFreeAt_);
    lineFreeAt_ = start + format.FrameMicros();
    ++pendingRx_;
    pc_.Schedule(lineFreeAt_, [this, data, format] {
        --pendingRx_;
        if (!(mcr_ & Uart::McrLoop)) Arrive(data, format);
    });
}

void Uart8250::Arrive(uint8_t data, const LineFormat& sent) {
    if (!Present) return;
    const LineFormat own = CurrentFormat();
    // The receiver samples the sender's waveform in the middle of each of
    // its own bit cells, timed from the start bit's falling edge. With equal
    // formats that is exactly the data; otherwise a garbled character.
    auto sample = [&](uint64_t cell) {
        const uint64_t senderCell = ((2 * cell + 1) * sent.Baud) / (2 * uint64_t(own.Baud));
        return SenderLevel(data, sent, senderCell);
    };
    uint8_t value = 0;
    for (uint8_t i = 0; i < own.DataBits; ++i)
        value = static_cast<uint8_t>(value | (sample(1u + i) << i));
    uint64_t cell = 1u + own.DataBits;
    bool parityError = false;
    if (own.Parity != 'N') {
        parityError = sample(cell) != ParityBit(value, own);
        ++cell;
    }
    bool framingError = sample(cell) == 0;
    if (sent.Baud != own.Baud || sent.DataBits != own.DataBits) framingError = true;

    if (lsr_ & Uart::LsrDataReady) {
        lsr_ |= Uart::LsrOverrun;
        if (rbrAwaited_) ++Overruns;
    }
    rbr_ = value;
    // A character counts as lost when the program was taking characters
    // by interrupt as it came, not when the port was closed.
    rbrAwaited_ = (ier_ & Uart::IerReceivedData) && (mcr_ & Uart::McrOut2);
    lsr_ |= Uart::LsrDataReady;
    if (parityError) lsr_ |= Uart::LsrParityError;
    if (framingError) lsr_ |= Uart::LsrFramingError;
    UpdateIrq();
}

// ---- modem lines ----

void Uart8250::SetModemInputs(uint8_t) {
    uint8_t high;
    if (mcr_ & Uart::McrLoop) {
        // Loop mode: the outputs feed the inputs inside the chip.
        high = static_cast<uint8_t>(((mcr_ & Uart::McrRts) ? Uart::MsrCts : 0) |
                                    ((mcr_ & Uart::McrDtr) ? Uart::MsrDsr : 0) |
                                    ((mcr_ & Uart::McrOut1) ? Uart::MsrRi : 0) |
                                    ((mcr_ & Uart::McrOut2) ? Uart::MsrDcd : 0));
    } else {
        high = static_cast<uint8_t>((powered_ ? Uart::MsrCts | Uart::MsrDsr : 0) |
                                    (ring_ ? Uart::MsrRi : 0) | (carrier_ ? Uart::MsrDcd : 0));
    }
    const uint8_t old = msr_ & 0xF0;
    uint8_t delta = msr_ & 0x0F;
    if ((old ^ high) & Uart::MsrCts) delta |= Uart::MsrDeltaCts;
    if ((old ^ high) & Uart::MsrDsr) delta |= Uart::MsrDeltaDsr;
    if ((old & Uart::MsrRi) && !(high & Uart::MsrRi)) delta |= Uart::MsrTrailingRi;
    if ((old ^ high) & Uart::MsrDcd) delta |= Uart::MsrDeltaDcd;
    msr_ = static_cast<uint8_t>(high | delta);
}

void Uart8250::SetCarrier(bool on) {
    carrier_ = on;
    SetModemInputs(0);
    UpdateIrq();
    pc_.DeliverInterrupts();
}

void Uart8250::SetRing(bool on) {
    ring_ = on;
    SetModemInputs(0);
    UpdateIrq();
    pc_.DeliverInterrupts();
}

void Uart8250::Attach(SerialDevice* device) {
    device_ = device;
    powered_ = device != nullptr;
    SetModemInputs(0);
    UpdateIrq();
    // The new device learns the state of DTR and RTS at once.
    const bool loop = mcr_ & Uart::McrLoop;
    lastDtr_ = !loop && (mcr_ & Uart::McrDtr);
    lastRts_ = !loop && (mcr_ & Uart::McrRts);
    if (device_) device_->ControlLines(lastDtr_, lastRts_, pc_.Now);
}

void Uart8250::ReportControlLines() {
    // In loop mode the DTR and RTS pins are held inactive.
    const bool loop = mcr_ & Uart::McrLoop;
    const bool dtr = !loop && (mcr_ & Uart::McrDtr);
    const bool rts = !loop && (mcr_ & Uart::McrRts);
    if (dtr == lastDtr_ && rts == lastRts_) return;
    lastDtr_ = dtr;
    lastRts_ = rts;
    if (device_) device_->ControlLines(dtr, rts, pc_.Now);
}

}  // namespace sim
