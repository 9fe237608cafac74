// How a particular simulated modem behaves: which commands it refuses, how
// long it needs after DTR, how fast it connects, whether it talks at all.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace modem {

// The terminal learns the settle time in steps of 20 centiseconds.
constexpr uint64_t SettleStepMicros = 200000;

struct Profile {
    std::string Name = "standard";
    // Commands answered with ERROR. An entry names a command with its value
    // ("X7", "E1", "S7=255", "&D2"), a register, which covers every access
    // to it ("S7"), or a bare letter, which covers the command with any
    // value ("X", "D", "A", "Z").
    std::set<std::string> Rejects{"X99"};
    // Every command letter with any value and every register is accepted
    // (X99 included), unless Rejects names it.
    bool AcceptsAnything = false;
    // A line holding only "AT" is answered with ERROR.
    bool AtGivesError = false;
    // Commands arriving sooner than this after DTR rises (or after power-on
    // with DTR high) are ignored: no echo, no result.
    uint64_t SettleMicros = 0;
    // The fastest speed it connects at on the phone line: 300 or 1200.
    uint32_t ConnectBaud = 1200;
    // A text-telephone modem: reports "CONNECT TDD" and carries the call in
    // the slow Baudot rhythm of a TDD line (45.45 baud).
    bool ConnectsTdd = false;
    // Reports the carrier's speed, "CONNECT 2400", while its computer side
    // stays at the connection's speed (ConnectBaud).
    bool ReportsCarrier2400 = false;
    // Never sends anything to the computer.
    bool Silent = false;
    // Power at the start; a modem switched off hears and says nothing
    // until it is switched on.
    bool SwitchedOn = true;
};

Profile StandardProfile();
// The named profiles: "standard", "accepts-everything", "rejects-x7",
// "rejects-s7", "error-to-at", "silent", "slow-start", "switched-off",
// "300-only", "tdd", "reports-2400". Returns false for an unknown name.
bool FindProfile(const std::string& name, Profile& out);
std::vector<std::string> ProfileNames();

}  // namespace modem
