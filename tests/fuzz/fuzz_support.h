// What every fuzz target shares: a fresh simulated PC with the program's
// run-time and console started, and the checks that the linker's --wrap
// puts in front of the far-memory and vector primitives: every screen write
// stays in the shown text page, every vector set is one the program owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>

#include "platform/sim/sim_pc.h"

namespace fuzz {

// The vectors a target may set (by int 21h AH=25h or directly). The default:
// the serial port's lines 2 to 5 (0Ah-0Dh) and the run-time's own (00h, 02h,
// 1Bh, 23h, 24h, 34h-3Fh, 75h), never the timer's or the keyboard's.
std::set<uint8_t>& AllowedVectors();

// When set, sees every int and far call that the program's code makes
// (far: the interrupt number is 0); true when it answered the call itself,
// in place of the simulated PC.
std::function<bool(uint8_t number, Registers& regs)>& Answer();

// A fresh machine (folder for drive C: included) with the program started
// on it. The checks are on while it lives.
std::unique_ptr<sim::SimPc> StartMachine(sim::MachineConfig config = {});

// A fresh folder for drive C:, the same for every run of this process.
const char* DiskFolder();

// Runs f, which may end the program (sim::ProgramEnded); true when it
// returned normally.
template <typename F>
bool RunProgram(F f) {
    try {
        f();
        return true;
    } catch (const sim::ProgramEnded&) {
        return false;
    }
}

[[noreturn]] void Fail(const char* what);

}  // namespace fuzz
