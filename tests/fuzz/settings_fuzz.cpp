// The settings file and what uses its values: any TALVORIN.DAT, then set-up
// (which runs when the record cannot be used) and the port it leads to.
#include <filesystem>
#include <fstream>
#include <string>

#include "app/screen_frame.h"
#include "app/serial_port.h"
#include "app/settings_file.h"
#include "app/setup.h"
#include "app/terminal_state.h"
#include "modem/sim_modem.h"
#include "tests/fuzz/fuzz_support.h"

namespace {
bool Shows(const sim::SimPc& pc, const std::string& text) {
    for (int row = 1; row <= 25; ++row)
        if (pc.RowText(row).find(text) != std::string::npos) return true;
    return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim::MachineConfig config;
    config.ComPresent = {true, false, true, false};
    auto pc = fuzz::StartMachine(config);
    modem::SimModem modem(*pc, 0);
    pc->Attach(0, &modem);
    {
        std::ofstream f(std::filesystem::path(fuzz::DiskFolder()) / "TALVORIN.DAT",
                        std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data),
                static_cast<std::streamsize>(size < 40 ? size : 40));
    }
    // A user who answers set-up: the modem is on COM1.
    int waits = 0;
    pc->OnKeyWait = [&] {
        if (++waits > 20) throw sim::ProgramEnded{-3, "too many questions"};
        if (Shows(*pc, "Type 2,3,4, or 5>"))
            pc->TypeKey('4', 0x05);
        else if (Shows(*pc, "Press P for Pulse"))
            pc->TypeKey('t', 0x14);
        else if (Shows(*pc, "or ESC to exit"))
            pc->TypeKey(27, 0x01);
        else if (Shows(*pc, "then press any key"))
            pc->TypeKey(' ', 0x39);
        else
            pc->TypeKey('1', 0x02);
    };
    fuzz::RunProgram([&] {
        Settings.Port = '0';
        TerminalState.MicroChannel = DetectMicroChannel();
        DrawDesktop();
        RunSetup(false);
        if (!SettingsUsable(TerminalState.MicroChannel))
            fuzz::Fail("set-up left an unusable record");
        if (UsableSettleDelay() >= LongestSettleDelay) fuzz::Fail("an uncapped settle delay");
        const uint8_t mask = pc->PicMask();
        OpenPort();
        if ((pc->PicMask() & 0x03) != (mask & 0x03)) fuzz::Fail("the timer or keyboard unmasked");
        ClosePort();
        if (pc->PicMask() != mask) fuzz::Fail("the mask not put back");
    });
    return 0;
}
