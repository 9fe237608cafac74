// The simulated PC's I/O ports: the 8259, the PIT and speaker, the keyboard
// controller, the CRT controller, and interrupt delivery.
#include "platform/pic8259.h"
#include "platform/pit8253.h"
#include "platform/sim/sim_internal.h"

namespace sim {

namespace {
constexpr uint16_t KeyboardDataPort = 0x60;
constexpr uint16_t KeyboardStatusPort = 0x64;
constexpr uint64_t KeyCodeGapMicros = 1000;  // one code on the keyboard's serial link
constexpr uint16_t CrtcIndexPort = 0x3D4;
constexpr uint16_t CrtcDataPort = 0x3D5;
constexpr uint16_t MonoCrtcIndexPort = 0x3B4;
constexpr uint16_t MonoCrtcDataPort = 0x3B5;
constexpr uint16_t CgaStatusPort = 0x3DA;
constexpr uint8_t Icw1 = 0x10;  // bit 4 marks ICW1 on the command port
constexpr uint8_t Ocw3 = 0x08;  // bit 3 (with bit 4 clear) marks OCW3
constexpr uint8_t SpecificEoi = 0x60;
}  // namespace

// ---------------------------------------------------------------------------
// 8259

void Pic8259::Reset() {
    Irr = Isr = 0;
    Imr = 0xB8;  // as DOS leaves it: timer, keyboard, cascade and floppy open
    VectorBase = Pic::VectorBase;
    ReadIsrNext = false;
    InitStep = 0;
}

// Lines remembers the last level, so raising a line that is already high makes no second request.
// A device must let its line fall before it can ask again.
void Pic8259::SetLine(int irq, bool level) {
    const auto bit = static_cast<uint8_t>(1u << irq);
    const bool was = Lines & bit;
    if (level && !was) Irr |= bit;  // edge-triggered: a rising edge requests
    // A request whose line falls before it is acknowledged goes away.
    if (!level && was) Irr &= static_cast<uint8_t>(~bit);
    Lines = level ? static_cast<uint8_t>(Lines | bit) : static_cast<uint8_t>(Lines & ~bit);
}

int Pic8259::Pending() const {
    // No interrupt is offered halfway through an initialisation sequence, when the vector base may
    // not be set yet.
    if (InitStep) return -1;
    for (int i = 0; i < 8; ++i) {
        const auto bit = static_cast<uint8_t>(1u << i);
        if (Isr & bit) return -1;  // same or lower priority waits for the EOI
        if (Irr & ~Imr & bit) return i;
    }
    return -1;
}

void Pic8259::Acknowledge(int irq) {
    const auto bit = static_cast<uint8_t>(1u << irq);
    Irr &= static_cast<uint8_t>(~bit);
    Isr |= bit;
}

uint8_t Pic8259::Read(uint16_t port) const {
    if (port == Pic::Mask) return Imr;
    // The choice of register lasts until another OCW3 or an ICW1 changes it, not just for one
    // read.
    return ReadIsrNext ? Isr : Irr;
}

void Pic8259::Write(uint16_t port, uint8_t value) {
    if (port == Pic::Command) {
        // The order of the tests follows the bit layout: bit 4 marks ICW1 whatever bit 3 holds,
        // and only a value with both clear is an OCW2.
        if (value & Icw1) {
            // Bit 1 set means a single controller, which gets no ICW3; bit 0 announces an ICW4.
            ExpectIcw3 = !(value & 0x02);
            ExpectIcw4 = value & 0x01;
            InitStep = 2;
            Imr = 0;
            Isr = 0;
            Irr = 0;
            ReadIsrNext = false;
        } else if (value & Ocw3) {
            if ((value & 0x03) == 0x02) ReadIsrNext = false;
            if ((value & 0x03) == 0x03) ReadIsrNext = true;
        } else if ((value & 0xE0) == Pic::NonSpecificEoi) {
            // Without a line number, the EOI ends the highest-priority interrupt in service.
            // Handlers nest by priority, so that is the innermost one.
            for (int i = 0; i < 8; ++i)
                if (Isr & (1u << i)) {
                    Isr &= static_cast<uint8_t>(~(1u << i));
                    break;
                }
            ++EoiCount;
        } else if ((value & 0xE0) == SpecificEoi) {
            Isr &= static_cast<uint8_t>(~(1u << (value & 7)));
            ++EoiCount;
        }
        return;
    }
    // InitStep decides what a write to the mask port means. After 11h on the command port come
    // ICW2 (08h sets the vector base to 8), ICW3 and ICW4; the fourth write is an ordinary mask
    // again.
    switch (InitStep) {
        case 2:
            VectorBase = value & 0xF8;
            InitStep = ExpectIcw3 ? 3 : (ExpectIcw4 ? 4 : 0);
            break;
        case 3: InitStep = ExpectIcw4 ? 4 : 0; break;
        case 4: InitStep = 0; break;
        default: Imr = value;
    }
}

// ---------------------------------------------------------------------------
// Interrupt delivery

void Machine::UpdateIrqLine(int irq) {
    // Several UARTs may share a line, so its level is worked out afresh from all of them: it falls
    // only when none of them asks any more.
    bool level = false;
    for (const auto& u : Uarts)
        if (u->Present && u->Irq == irq && u->IrqOutput()) level = true;
    Pic.SetLine(irq, level);
}

void Machine::DeliverInterrupts() {
    // The flag is on again after each handler, so the loop goes on until nothing is pending. A
    // handler that enables interrupts and gets back here nests in the same way.
    while (InterruptFlag) {
        const int irq = Pic.Pending();
        if (irq < 0) return;
        Pic.Acknowledge(irq);
        // The CPU takes the interrupt: IF off until the handler's IRET.
        // The handler gets the interrupted code's registers, and the flags,
        // CS and IP go on its stack.
        InterruptFlag = false;
        Registers regs = Cpu.Regs;
        // Here ::InterruptFlag is the bit in the CPU's flags word, while the plain name is the
        // machine's own member. The bit is set because the interrupted code was running with
        // interrupts on.
        regs.Flags = static_cast<uint16_t>(Cpu.Regs.Flags | ::InterruptFlag);
        PushInterruptFrame(regs.Flags);
        // A destructor does the part of the IRET, so the stack frame is taken off and interrupts
        // come back on even when the handler leaves by an exception.
        struct Restore {
            Machine& m;
            ~Restore() {
                m.PopInterruptFrame();
                m.InterruptFlag = true;
            }
        } restore{*this};
        ++DeliveryDepth;
        HardwareEntry = true;
        RunInterrupt(static_cast<uint8_t>(Pic.VectorBase + irq), regs);
        --DeliveryDepth;
        // What the handler leaves in the registers reaches the interrupted code, so a handler has
        // to preserve those it uses.
        Cpu.Regs = regs;
    }
}

void Machine::PushInterruptFrame(uint16_t flags) {
    const uint32_t base = uint32_t(Cpu.SS) * 16u;
    // From SP upwards the frame holds IP, CS and the flags, as the CPU pushes them. The casts keep
    // each offset at 16 bits, so it wraps within the stack segment.
    Cpu.SP = static_cast<uint16_t>(Cpu.SP - 6);
    Poke16(base + Cpu.SP, Cpu.IP);
    Poke16(base + static_cast<uint16_t>(Cpu.SP + 2), Cpu.CS);
    Poke16(base + static_cast<uint16_t>(Cpu.SP + 4), flags);
}

// CS and IP are read from the stack, so a return address changed by the handler takes effect. The
// flags word is only skipped; DeliverInterrupts turns interrupts back on itself.
void Machine::PopInterruptFrame() {
    const uint32_t base = uint32_t(Cpu.SS) * 16u;
    Cpu.IP = Peek16(base + Cpu.SP);
    Cpu.CS = Peek16(base + static_cast<uint16_t>(Cpu.SP + 2));
    Cpu.SP = static_cast<uint16_t>(Cpu.SP + 6);
}

// ---------------------------------------------------------------------------
// Speaker

uint32_t Machine::CurrentSpeakerHertz() const {
    // A count of 0 stands for 65536, the longest period. Adding half the count rounds to the
    // nearest hertz: 2712 is 439.96 Hz and gives 440, where plain division would give 439.
    const uint32_t count = Pit2Count ? Pit2Count : 0x10000u;
    return (Pit::InputHz + count / 2) / count;
}

void Machine::SpeakerChanged() {
    // The speaker sounds only with both the timer gate and the data bit set.
    const bool on =
        (Port61 & (Pit::SpeakerGate | Pit::SpeakerData)) == (Pit::SpeakerGate | Pit::SpeakerData);
    const uint32_t hz = on ? CurrentSpeakerHertz() : 0;
    // Writing the same count or port value again does not split a tone. A change of pitch closes
    // the open span and starts a new one at the same moment.
    if (on == SpeakerWasOn && hz == SpeakerWasHertz) return;
    if (ToneOpen) {
        ToneList.back().ToMicros = Now;
        ToneOpen = false;
    }
    if (on) {
        // The end time is provisional and equals the start until the tone is closed.
        ToneList.push_back(SimPc::ToneSpan{hz, Now, Now});
        ToneOpen = true;
    }
    SpeakerWasOn = on;
    SpeakerWasHertz = hz;
}

uint16_t Machine::Pit0Counter() const {
    // Channel 0 counts down from 65536 once per tick.
    const uint64_t sinceTick = Now - TickTime(TickIndex);
    const uint64_t clocks = sinceTick * Pit::InputHz / 1000000u;
    // 1000 microseconds after a tick, 1193 clocks have passed and the counter reads 64343. Right
    // at the tick the value 65536 does not fit 16 bits and reads as 0, as on the chip.
    return static_cast<uint16_t>(0x10000u - (clocks & 0xFFFF));
}

// ---------------------------------------------------------------------------
// Port dispatch

uint8_t Machine::In(uint16_t port) {
    for (const auto& u : Uarts)
        if (port >= u->Base && port < u->Base + 8)
            return u->Present ? u->Read(static_cast<uint16_t>(port - u->Base)) : 0xFF;
    switch (port) {
        case Pic::Command:
        case Pic::Mask: return Pic.Read(port);
        case Pit::Channel0: {
            // The two bytes are read low first, then high. A latched value holds for both and is
            // released after the high byte; without a latch each read samples the running counter
            // anew.
            const uint16_t v = Pit0Latched ? Pit0Latch : Pit0Counter();
            const uint8_t b = Pit0HighNext ? HighByte(v) : LowByte(v);
            if (Pit0HighNext) Pit0Latched = false;
            Pit0HighNext = !Pit0HighNext;
            return b;
        }
        case Pit::Channel2: return LowByte(Pit2Count);
        case KeyboardDataPort:
            // Reading the code frees the controller and drops IRQ 1, which must fall before the
            // next code can raise it. The next code follows after the gap, and the flag prevents
            // two sends from being scheduled at once. Reading again returns the same code.
            if (KeyboardFull) {
                KeyboardFull = false;
                Pic.SetLine(1, false);
                if (!KeyboardQueue.empty() && !KeyboardSendScheduled) {
                    KeyboardSendScheduled = true;
                    Schedule(Now + KeyCodeGapMicros, [this] { SendNextKeyCode(); });
                }
            }
            return KeyboardData;
        case KeyboardStatusPort: return KeyboardFull ? 0x1D : 0x1C;
        case Pit::SystemControl: {
            // Bit 4 toggles with memory refresh (every 15 us); bit 5 is
            // timer 2's output.
            uint8_t v = Port61 & 0x0F;
            if ((Now / 15) & 1) v |= 0x10;
            // Half a period in microseconds: 500 at 1000 Hz. Above 500000 Hz it comes out as 0,
            // and the test below then leaves the output bit low instead of dividing by 0.
            const uint64_t half = 500000u / (CurrentSpeakerHertz() ? CurrentSpeakerHertz() : 1);
            if ((Port61 & Pit::SpeakerGate) && half && ((Now / half) & 1)) v |= 0x20;
            return v;
        }
        case CrtcIndexPort:
        case MonoCrtcIndexPort: return CrtcIndex;
        case CrtcDataPort:
        case MonoCrtcDataPort: return Crtc[CrtcIndex & 31];
        case CgaStatusPort: {
            uint8_t v = 0;
            // Vertical retrace sets bit 3 together with bit 0, while horizontal blanking sets bit
            // 0 alone. Both follow from Now, so a program polling for a change depends on
            // simulated time moving on.
            if (Now % FrameMicros < VerticalRetraceMicros) v |= 0x09;
            if (Now % LineMicros >= LineMicros - HorizontalBlankMicros) v |= 0x01;
            return v;
        }
        default: return 0xFF;
    }
}

void Machine::Out(uint16_t port, uint8_t value) {
    for (const auto& u : Uarts)
        if (port >= u->Base && port < u->Base + 8) {
            if (u->Present) u->Write(static_cast<uint16_t>(port - u->Base), value);
            return;
        }
    switch (port) {
        case Pic::Command:
        case Pic::Mask: Pic.Write(port, value); break;
        case Pit::ModeControl: {
            const uint8_t channel = value >> 6;
            const uint8_t access = (value >> 4) & 3;
            // Access bits of 0 are the latch command: the count is frozen for the next two reads,
            // starting with the low byte.
            if (channel == 0 && access == 0) {
                Pit0Latch = Pit0Counter();
                Pit0Latched = true;
                Pit0HighNext = false;
            } else if (channel == 2 && access != 0) {
                // B6h is 10110110b: channel 2 with access 3, low then high byte. The next byte
                // written counts as the low one, even if an earlier pair was left half done.
                Pit2Access = access;
                Pit2HighNext = false;
            }
            break;
        }
        case Pit::Channel2:
            // The counter takes a new count only when all its bytes are written.
            if (Pit2Access == 3 && !Pit2HighNext) {
                Pit2LowPending = value;
                Pit2HighNext = true;
                break;
            }
            if (Pit2Access == 3)
                Pit2Count = MakeWord(value, Pit2LowPending);
            else if (Pit2Access == 2)
                Pit2Count = MakeWord(value, 0);
            else
                Pit2Count = value;
            if (Pit2Access == 3) Pit2HighNext = false;
            SpeakerChanged();
            break;
        case Pit::SystemControl:
            Port61 = value;
            SpeakerChanged();
            break;
        case CrtcIndexPort:
        case MonoCrtcIndexPort: CrtcIndex = value; break;
        case CrtcDataPort:
        case MonoCrtcDataPort: Crtc[CrtcIndex & 31] = value; break;
        default: break;
    }
}

}  // namespace sim
