// The master 8259 interrupt controller, and the CPU's side of an interrupt:
// delivery through the vector table with the interrupted code's registers.
#include "platform/pic8259.h"
#include "platform/sim/sim_internal.h"

namespace sim {

namespace {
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

void Pic8259::SetLine(int irq, bool level) {
    const auto bit = static_cast<uint8_t>(1u << irq);
    const bool was = Lines & bit;
    if (level && !was) Irr |= bit;  // edge-triggered: a rising edge requests
    // A request whose line falls before it is acknowledged goes away.
    if (!level && was) Irr &= static_cast<uint8_t>(~bit);
    Lines = level ? static_cast<uint8_t>(Lines | bit) : static_cast<uint8_t>(Lines & ~bit);
}

int Pic8259::Pending() const {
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
    return ReadIsrNext ? Isr : Irr;
}

void Pic8259::Write(uint16_t port, uint8_t value) {
    if (port == Pic::Command) {
        if (value & Icw1) {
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
    bool level = false;
    for (const auto& u : Uarts)
        if (u->Present && u->Irq == irq && u->IrqOutput()) level = true;
    Pic.SetLine(irq, level);
}

void Machine::DeliverInterrupts() {
    while (InterruptFlag) {
        const int irq = Pic.Pending();
        if (irq < 0) return;
        Pic.Acknowledge(irq);
        // The CPU takes the interrupt: IF off until the handler's IRET.
        // The handler gets the interrupted code's registers, and the flags,
        // CS and IP go on its stack.
        InterruptFlag = false;
        Registers regs = Cpu.Regs;
        regs.Flags = static_cast<uint16_t>(Cpu.Regs.Flags | ::InterruptFlag);
        EnterInterrupt(regs.Flags);
        struct Restore {
            Machine& m;
            ~Restore() {
                m.LeaveInterrupt(false);
                m.InterruptFlag = true;
            }
        } restore{*this};
        ++DeliveryDepth;
        RunInterrupt(static_cast<uint8_t>(Pic.VectorBase + irq), regs);
        --DeliveryDepth;
        Cpu.Regs = regs;
    }
}

void Machine::EnterInterrupt(uint16_t flags) {
    const uint32_t base = uint32_t(Cpu.SS) * 16u;
    Cpu.SP = static_cast<uint16_t>(Cpu.SP - 6);
    Poke16(base + Cpu.SP, Cpu.IP);
    Poke16(base + static_cast<uint16_t>(Cpu.SP + 2), Cpu.CS);
    Poke16(base + static_cast<uint16_t>(Cpu.SP + 4), flags);
    LastReturnLeftFlags = false;
}

void Machine::LeaveInterrupt(bool keepLeftWord) {
    const uint32_t base = uint32_t(Cpu.SS) * 16u;
    Cpu.IP = Peek16(base + Cpu.SP);
    Cpu.CS = Peek16(base + static_cast<uint16_t>(Cpu.SP + 2));
    Cpu.SP = static_cast<uint16_t>(Cpu.SP + (keepLeftWord && LastReturnLeftFlags ? 4 : 6));
    LastReturnLeftFlags = false;
}

}  // namespace sim
