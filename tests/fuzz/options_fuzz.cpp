// The command line: any command tail in the PSP, read and parsed.
#include <string>

#include "startup/options.h"
#include "tests/fuzz/fuzz_support.h"

// Puts the input in the simulated PSP as a command tail, reads it into an argument table and
// parses that, checking the table's limits before the parse and the swap path's length after it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto pc = fuzz::StartMachine();
    std::string tail(reinterpret_cast<const char*>(data), size < 126 ? size : 126);
    pc->SetCommandLine(tail);
    fuzz::RunProgram([] {
        CommandTail t;
        ReadCommandTail(t);
        if (t.Count > 64) fuzz::Fail("more arguments than the table holds");
        // Arguments count from 1, so t.Count itself is the last.
        for (uint8_t i = 1; i <= t.Count; ++i)
            if (GetArgument(t, i).Length > 127) fuzz::Fail("an argument over 127 characters");
        (void)ParseOptions(t);
        if (CommandOptions.SwapPath.Length > 67) fuzz::Fail("a swap path over 67 characters");
    });
    return 0;
}
