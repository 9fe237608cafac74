// The simulated Hayes modem's command parser: any bytes from the computer,
// with time passing, under every profile.
#include <string>

#include "modem/hayes_modem.h"
#include "modem/profile.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const auto names = modem::ProfileNames();
    modem::Profile profile;
    if (!modem::FindProfile(names[data[0] % names.size()], profile)) fuzz::Fail("profile");
    modem::HayesModem m(profile);
    size_t out = 0;
    m.ToComputer = [&](uint8_t) { ++out; };
    uint64_t now = 0;
    m.SwitchOn(now);
    m.SetDtr(true, now);
    for (size_t i = 1; i < size; ++i) {
        now += 1000 + (data[i] & 0x0F) * 100000u;  // now and then a guard time
        m.Advance(now);
        m.FromComputer(data[i], now);
        if (data[i] == 0xFF) m.SetDtr(false, now);
        if (data[i] == 0xFE) m.SetDtr(true, now);
    }
    if (const auto next = m.NextDeadline()) m.Advance(*next);
    // What the input can rightly cause: the echo of every byte, and a word
    // that a byte may bring (a call set up stopped, an escape); then for each
    // command line executed (A/ executes the last one again) a reply to each
    // of its characters, the longest (to I) under 128, and its result.
    size_t allowed = 64 + size * 17;
    for (const std::string& line : m.CommandLines()) allowed += 64 + 128 * line.size();
    if (out > allowed) fuzz::Fail("the modem says more than its input asked for");
    return 0;
}
