// A foreign DOS program in the foreground of the simulated PC: a C++ routine
// with registers, a stack and memory of its own at its own segment, calling
// BIOS and DOS services as a program does. While it runs, it is the code
// that interrupts find: timer ticks and key presses enter the handlers in the
// vector table with its registers, and push their three words on its stack.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/sim/sim_pc.h"

namespace sim {

class ForegroundProgram {
   public:
    // Its PSP at segment, its stack at segment:FFFEh, every register set to
    // a value of its own.
    ForegroundProgram(SimPc& pc, uint16_t segment);

    Registers& Regs() { return regs_; }
    uint16_t Segment() const { return segment_; }
    uint16_t StackPointer() const { return sp_; }

    // Runs script as this program: for its duration the program is the
    // interrupted code; the machine's own state comes back afterwards.
    void Run(const std::function<void(ForegroundProgram&)>& script);

    // `int number` with the registers as they stand; the results stay in
    // Regs(). Only inside Run.
    void Int(uint8_t number);
    // Computes for a while without calling anything: time passes and
    // interrupts come; whatever their handlers leave in the registers is
    // what the program has afterwards. Only inside Run.
    void Compute(uint64_t micros);

   private:
    SimPc& pc_;
    uint16_t segment_;
    uint16_t sp_ = 0xFFFE;
    uint16_t ip_ = 0x0100;
    Registers regs_;
    bool running_ = false;
};

}  // namespace sim
