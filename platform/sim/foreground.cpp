// The scripted foreground program.
#include "platform/sim/foreground.h"

#include <stdexcept>

namespace sim {

ForegroundProgram::ForegroundProgram(SimPc& pc, uint16_t segment)
    : pc_(pc), segment_(segment), regs_{0x1111, 0x2222, 0x3333,  0x4444,  0x5555,
                                        0x6666, 0x7777, segment, segment, 0x0202} {
    // int 20h at the start of its PSP, as DOS puts it.
    pc_.Memory()[segment * 16u] = 0xCD;
    pc_.Memory()[segment * 16u + 1] = 0x20;
}

void ForegroundProgram::Run(const std::function<void(ForegroundProgram&)>& script) {
    CpuState& cpu = pc_.Cpu();
    const CpuState machine = cpu;
    cpu = CpuState{regs_, ip_, segment_, sp_, segment_};
    running_ = true;
    struct Restore {
        ForegroundProgram& p;
        CpuState& cpu;
        CpuState machine;
        ~Restore() {
            p.regs_ = cpu.Regs;
            p.sp_ = cpu.SP;
            p.running_ = false;
            cpu = machine;
        }
    } restore{*this, cpu, machine};
    script(*this);
}

void ForegroundProgram::Int(uint8_t number) {
    if (!running_) throw std::logic_error("a foreground program calls only while it runs");
    CpuState& cpu = pc_.Cpu();
    cpu.Regs = regs_;
    ip_ = static_cast<uint16_t>(ip_ + 2);  // each call site a place of its own
    cpu.IP = ip_;
    cpu.SP = sp_;
    // The interrupt's words go on its stack; a handler that returns by retf
    // (int 25h, 26h) leaves the flags word there.
    pc_.IntInstruction(number, regs_);
    sp_ = cpu.SP;
    cpu.Regs = regs_;
}

void ForegroundProgram::Compute(uint64_t micros) {
    if (!running_) throw std::logic_error("a foreground program computes only while it runs");
    CpuState& cpu = pc_.Cpu();
    cpu.Regs = regs_;
    ip_ = static_cast<uint16_t>(ip_ + 2);
    cpu.IP = ip_;
    pc_.Advance(micros);
    regs_ = cpu.Regs;
}

}  // namespace sim
