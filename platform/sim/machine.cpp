// The primitives of platform/machine.h on the simulated PC, and the dispatch
// of far addresses to built-in services and program handlers.
#include "platform/machine.h"

#include <cstdio>

#include "platform/bios_data.h"
#include "platform/interrupt_frame.h"
#include "platform/sim/sim_internal.h"
#include "platform/uart8250.h"

namespace sim {

namespace {
// The program's handler entries, as on DOS: four bytes apart, low in the
// program's segment.
constexpr uint16_t HandlerOffsetBase = 0x0104;
constexpr uint16_t HandlerSpacing = 4;

Machine& M() { return SimAccess::Of(SimPc::Current()); }

std::string Hex(unsigned v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, v);
    return buf;
}
}  // namespace

void Machine::RunAt(FarPointer address, Registers& regs, int interrupt) {
    if (address.Segment == RomSegment) {
        auto it = RomServices.find(address.Offset);
        if (it != RomServices.end()) {
            (this->*(it->second))(regs);
            return;
        }
    }
    ProgramCopy* copy = CopyAt(address.Segment);
    if (copy && address.Offset >= HandlerOffsetBase &&
        (address.Offset - HandlerOffsetBase) % HandlerSpacing == 0 &&
        (address.Offset - HandlerOffsetBase) / HandlerSpacing < HandlerEntryCount) {
        const auto slot =
            static_cast<size_t>((address.Offset - HandlerOffsetBase) / HandlerSpacing);
        if (HandlerBody body = copy->Bodies[slot]) {
            // Another copy's handler runs on that copy's variables.
            struct Back {
                Machine& m;
                uint16_t segment;
                ~Back() { m.SwitchCopy(segment); }
            } back{*this, CopySegment};
            SwitchCopy(address.Segment);
            RunBody(body, regs, interrupt);
            return;
        }
    }
    const std::string what =
        interrupt < 0 ? "far call" : "int " + Hex(static_cast<unsigned>(interrupt), 2) + "h";
    throw ProgramEnded{-1, what + " jumps to unknown address " + Hex(address.Segment, 4) + ":" +
                               Hex(address.Offset, 4)};
}

void Machine::RunBody(HandlerBody body, Registers& regs, int interrupt) {
    InterruptFrame frame{};
    frame.Regs = regs;
    // The interrupt's words are on the stack (EnterInterrupt).
    frame.IP = Peek16(Cpu.SS * 16u + Cpu.SP);
    frame.CS = Peek16(Cpu.SS * 16u + static_cast<uint16_t>(Cpu.SP + 2));
    frame.SP = Cpu.SP;
    frame.SS = Cpu.SS;
    frame.Action = HandlerAction::Return;
    // A far call pushes no flags word: the body finds whatever lies there,
    // here the trace and direction flags, which must never come back.
    if (interrupt < 0) frame.Regs.Flags = FarCallStackWord;
    body(frame);
    LastReturnLeftFlags = frame.Action == HandlerAction::ReturnFar;
    switch (frame.Action) {
        case HandlerAction::Return:
        case HandlerAction::ReturnFar: regs = frame.Regs; return;
        case HandlerAction::PassOn:
            regs = frame.Regs;
            RunAt(FarPointer{frame.NextOffset, frame.NextSegment}, regs, interrupt);
            return;
    }
    throw ProgramEnded{-1, "a handler body chose an unknown action"};
}

void Machine::RunInterrupt(uint8_t number, Registers& regs) {
    RunAt(VectorAt(number), regs, number);
}

}  // namespace sim

using sim::M;
using sim::Machine;

uint8_t InPort(uint16_t port) {
    Machine& m = M();
    uint64_t target = m.Now + sim::PortAccessMicros;
    // A program polling LSR for THR empty sees nothing change before the
    // next event: go straight there.
    if (!m.Config.RealTime && !m.Events.empty())
        for (const auto& u : m.Uarts)
            if (u->Present && port == u->Base + Uart::LineStatus &&
                !(u->View().Lsr & Uart::LsrTransmitHoldingEmpty))
                target = std::max(target, m.Events.top().At);
    if (m.Config.RealTime)
        m.Spend(sim::PortAccessMicros);
    else
        m.AdvanceTo(target);
    const uint8_t v = m.In(port);
    m.DeliverInterrupts();
    return v;
}

void OutPort(uint16_t port, uint8_t value) {
    Machine& m = M();
    m.Spend(sim::PortAccessMicros);
    m.Out(port, value);
    m.DeliverInterrupts();
}

uint16_t DisableInterrupts() {
    Machine& m = M();
    const uint16_t flags = static_cast<uint16_t>(0x0002 | (m.InterruptFlag ? InterruptFlag : 0));
    m.InterruptFlag = false;
    return flags;
}

void RestoreInterrupts(uint16_t flags) {
    Machine& m = M();
    m.InterruptFlag = flags & InterruptFlag;
    m.DeliverInterrupts();
}

void InterruptsOff() { M().InterruptFlag = false; }

void EnableInterrupts() {
    Machine& m = M();
    m.InterruptFlag = true;
    m.DeliverInterrupts();
}

namespace {
uint32_t Linear(uint16_t segment, uint16_t offset) {
    return (uint32_t(segment) * 16u + offset) & 0xFFFFF;
}

bool IsTickCount(uint32_t linear) {
    const uint32_t ticks = Bios::DataSegment * 16u + Bios::TimerTicks;
    return linear >= ticks && linear < ticks + 4;
}

// A time-of-day read, where a waiting program spends its time: in real time
// the Linux program draws, reads the keyboard and sleeps here, and the
// clock catches up with the host.
void ClockRead(Machine& m) {
    if (!m.Config.RealTime) return;
    if (m.Owner.OnIdle) m.Owner.OnIdle();
    m.SyncRealTime();
}

// Memory reads cost nothing. A program that reads the same word of the tick
// count again and again with no other access between is in a loop waiting
// for it to change, which cannot happen before the next event: time goes
// straight there. (A few repeated reads are left alone.)
constexpr int TickLoopReads = 8;

void TickRead(Machine& m, uint32_t linear) {
    if (!IsTickCount(linear)) return;
    if (m.LastTickReadAt == m.Now && m.LastTickReadAddress == linear) {
        if (++m.RepeatedTickReads >= TickLoopReads) {
            if (m.Config.RealTime)
                m.IdleRealTime(1000);
            else if (!m.Events.empty())
                m.AdvanceTo(m.Events.top().At);
        }
    } else {
        m.RepeatedTickReads = 0;
    }
    m.LastTickReadAt = m.Now;
    m.LastTickReadAddress = linear;
}
}  // namespace

uint8_t PeekByte(uint16_t segment, uint16_t offset) {
    Machine& m = M();
    const uint32_t at = Linear(segment, offset);
    TickRead(m, at);
    m.NoteVideoAccess(at, 1);
    return m.Peek8(at);
}

uint16_t PeekWord(uint16_t segment, uint16_t offset) {
    Machine& m = M();
    const uint32_t at = Linear(segment, offset);
    TickRead(m, at);
    m.NoteVideoAccess(at, 2);
    return m.Peek16(at);
}

void PokeByte(uint16_t segment, uint16_t offset, uint8_t value) {
    Machine& m = M();
    m.NoteVideoAccess(Linear(segment, offset), 1);
    m.Poke8(Linear(segment, offset), value);
}
void PokeWord(uint16_t segment, uint16_t offset, uint16_t value) {
    Machine& m = M();
    m.NoteVideoAccess(Linear(segment, offset), 2);
    m.Poke16(Linear(segment, offset), value);
}

namespace {
// An interrupt's way into a handler and back: INT clears IF for the handler
// and IRET puts the caller's flag back (the built-in services behave like a
// BIOS that enables interrupts at entry); the three words on the stack.
void EnterHandler(Machine& m, FarPointer handler, uint8_t number, Registers& regs,
                  bool keepLeftWord) {
    const bool saved = m.InterruptFlag;
    if (handler.Segment != sim::RomSegment) m.InterruptFlag = false;
    struct Restore {
        Machine& m;
        bool flag;
        ~Restore() { m.InterruptFlag = flag; }
    } restore{m, saved};
    m.EnterInterrupt(regs.Flags);
    m.RunAt(handler, regs, number);
    m.LeaveInterrupt(keepLeftWord);
    m.InterruptFlag = saved;
    m.DeliverInterrupts();
}
}  // namespace

void CallInterrupt(uint8_t number, Registers& regs) {
    Machine& m = M();
    const bool raw = m.RawInterrupt;
    m.RawInterrupt = false;
    const bool clockRead = number == 0x21 && HighByte(regs.AX) == 0x2C;
    m.Spend(clockRead ? sim::TimeOfDayCallMicros : sim::ServiceCallMicros);
    if (clockRead) ClockRead(m);
    EnterHandler(m, m.VectorAt(number), number, regs, raw);
}

void CallFar(FarPointer entry, Registers& regs) {
    Machine& m = M();
    m.Spend(sim::ServiceCallMicros);
    m.RunAt(entry, regs, -1);
    m.DeliverInterrupts();
}

FarPointer ProgramAddress(const void* data) { return M().AddressOf(data); }

FarPointer HandlerAddress(HandlerBody body) {
    Machine& m = M();
    HandlerBody* bodies = m.CopyAt(m.CopySegment)->Bodies;
    size_t slot = 0;
    while (slot < HandlerEntryCount && bodies[slot] && bodies[slot] != body) ++slot;
    if (slot == HandlerEntryCount) return FarPointer{0, 0};
    bodies[slot] = body;
    return FarPointer{static_cast<uint16_t>(sim::HandlerOffsetBase + sim::HandlerSpacing * slot),
                      m.CopySegment};
}

void CallHandler(FarPointer handler, uint8_t number, Registers& regs) {
    Machine& m = M();
    m.Spend(sim::ServiceCallMicros);
    EnterHandler(m, handler, number, regs, false);
}

FarPointer StackPosition() {
    const sim::CpuState& cpu = M().Cpu;
    return FarPointer{cpu.SP, cpu.SS};
}

FarPointer SwapImageStartAddress() { return sim::SimPc::Current().SwapImageStart(); }

void HaltMachine() {
    M().Halted = true;
    throw sim::ProgramEnded{-1, "the machine was halted"};
}

void KeepProgram(uint8_t exitCode, uint16_t paragraphs) {
    Registers r{};
    r.AX = MakeWord(0x31, exitCode);
    r.DX = paragraphs;
    CallInterrupt(0x21, r);
    HaltMachine();  // the simulated DOS does not come back from a keep either
}

FarPointer ReadVector(uint8_t number) { return M().VectorAt(number); }
void WriteVector(uint8_t number, FarPointer handler) { M().SetVectorAt(number, handler); }

void FarCopy(FarPointer to, FarPointer from, uint16_t bytes) {
    Machine& m = M();
    m.NoteVideoAccess(Linear(from.Segment, from.Offset), bytes);
    m.NoteVideoAccess(Linear(to.Segment, to.Offset), bytes);
    std::vector<uint8_t> buffer(bytes);
    for (uint16_t i = 0; i < bytes; ++i)
        buffer[i] = *m.Resolve(from.Segment, static_cast<uint16_t>(from.Offset + i));
    for (uint16_t i = 0; i < bytes; ++i)
        *m.Resolve(to.Segment, static_cast<uint16_t>(to.Offset + i)) = buffer[i];
}

void FarExchange(FarPointer a, FarPointer b, uint16_t bytes) {
    Machine& m = M();
    for (uint16_t i = 0; i < bytes; ++i)
        std::swap(*m.Resolve(a.Segment, static_cast<uint16_t>(a.Offset + i)),
                  *m.Resolve(b.Segment, static_cast<uint16_t>(b.Offset + i)));
}

uint16_t FarCheckWord(FarPointer at, uint16_t bytes) {
    Machine& m = M();
    uint32_t sum = 0;
    for (uint16_t i = 0; i + 3 < bytes; i = static_cast<uint16_t>(i + 4)) {
        uint32_t word = 0;
        for (uint16_t b = 4; b-- > 0;)
            word = word << 8 | *m.Resolve(at.Segment, static_cast<uint16_t>(at.Offset + i + b));
        sum = (sum << 1 | sum >> 31) + word;
    }
    return static_cast<uint16_t>(sum + (sum >> 16));
}

namespace sim {
namespace {
// Popup procedures' addresses: four bytes apart, above the handler entries.
constexpr uint16_t ProcedureOffsetBase = 0x0180;

// Thrown by AbandonProcedureCall up to the CallOnStack that runs the
// procedure.
struct AbandonedCall {};
}  // namespace
}  // namespace sim

FarPointer ProcedureAddress(StackProcedure procedure) {
    Machine& m = M();
    StackProcedure* procedures = m.CopyAt(m.CopySegment)->Procedures;
    size_t slot = 0;
    while (slot < Machine::StackProcedureCount && procedures[slot] && procedures[slot] != procedure)
        ++slot;
    if (slot == Machine::StackProcedureCount) return FarPointer{0, 0};
    procedures[slot] = procedure;
    return FarPointer{static_cast<uint16_t>(sim::ProcedureOffsetBase + 4 * slot), m.CopySegment};
}

void CallOnStack(FarPointer procedure, FarPointer stack) {
    Machine& m = M();
    Machine::ProgramCopy* copy = m.CopyAt(procedure.Segment);
    const size_t slot = (procedure.Offset - sim::ProcedureOffsetBase) / 4u;
    if (!copy || procedure.Offset < sim::ProcedureOffsetBase ||
        procedure.Offset % 4 != sim::ProcedureOffsetBase % 4 ||
        slot >= Machine::StackProcedureCount || !copy->Procedures[slot])
        throw sim::ProgramEnded{-1, "a stack call to an address that is no procedure"};
    // Interrupts meanwhile push their words on the procedure's stack.
    struct Back {
        Machine& m;
        uint16_t ss, sp;
        ~Back() {
            m.Cpu.SS = ss;
            m.Cpu.SP = sp;
        }
    } back{m, m.Cpu.SS, m.Cpu.SP};
    m.Cpu.SS = stack.Segment;
    m.Cpu.SP = stack.Offset;
    try {
        copy->Procedures[slot]();
    } catch (const sim::AbandonedCall&) {
    }
}

void AbandonProcedureCall() { throw sim::AbandonedCall{}; }
