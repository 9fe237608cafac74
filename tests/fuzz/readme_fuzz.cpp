// The README pager: any "README." file, paged with keys that the input
// also chooses (ESC now and then).
#include <filesystem>
#include <fstream>

#include "app/info_screens.h"
#include "app/screen_frame.h"
#include "app/terminal_state.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto pc = fuzz::StartMachine();
    {
        std::ofstream f(std::filesystem::path(fuzz::DiskFolder()) / "README",
                        std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    size_t key = 0;
    int waits = 0;
    pc->OnKeyWait = [&] {
        if (++waits > 2000) throw sim::ProgramEnded{-3, "too many pages"};
        const uint8_t pick = size ? data[key++ % size] : 0;
        pc->TypeKey(pick % 17 == 0 ? 27 : ' ', pick % 17 == 0 ? 0x01 : 0x39);
    };
    fuzz::RunProgram([] {
        TerminalState.ReadmePresent = true;
        DrawDesktop();
        ShowInformation();
    });
    return 0;
}
