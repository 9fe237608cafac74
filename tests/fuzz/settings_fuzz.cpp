// The settings file and what uses its values: any TALVORIN.DAT, of any
// length (some stretched past 64 KiB, 16 MiB and 4 GiB), then set-up (which
// runs when the record cannot be used) and the port it leads to. No read
// asks for more than the 16 bytes of the record, and a usable record on a
// port that is there is taken as it is, whatever follows it, and the file
// left alone. A file that set-up wrote, read again, is a sound record: the
// answers given, and no byte that set-up did not choose or check.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
    const auto file = std::filesystem::path(fuzz::DiskFolder()) / "TALVORIN.DAT";
    const std::vector<uint8_t> written(data, data + size);
    {
        std::ofstream f(file, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(written.data()),
                static_cast<std::streamsize>(written.size()));
    }
    // Some files go on past what the input holds, as zeros (a sparse file).
    constexpr uint64_t Stretches[] = {
        0, 0, 0, 0, 65535, 65536 + 16, (16u << 20) + 1, (uint64_t(1) << 32) + 16};
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    const uint64_t length = std::max<uint64_t>(size, Stretches[hash % std::size(Stretches)]);
    std::filesystem::resize_file(file, length);
    SettingsRecord record{};
    if (size >= sizeof record) std::memcpy(&record, data, sizeof record);
    fuzz::Answer() = [](uint8_t number, Registers& r) {
        if (number == 0x21 && r.AX >> 8 == 0x3F && r.CX > sizeof(SettingsRecord))
            fuzz::Fail("a read of more than the settings record");
        return false;
    };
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
        // The file as it is now: its length, and its bytes where the input put them.
        const uint64_t now = std::filesystem::file_size(file);
        std::vector<uint8_t> saved(std::min<uint64_t>(now, 65536 + 16));
        std::ifstream(file, std::ios::binary)
            .read(reinterpret_cast<char*>(saved.data()),
                  static_cast<std::streamsize>(saved.size()));
        const bool unchanged =
            now == length && std::equal(written.begin(), written.end(), saved.begin());
        if (size >= sizeof record) {
            const SettingsRecord held = Settings;
            Settings = record;
            const bool taken = SettingsUsable(TerminalState.MicroChannel) &&
                               (record.Port == '1' || record.Port == '3');
            Settings = held;
            if (taken && (!unchanged || std::memcmp(&held, &record, sizeof record) != 0))
                fuzz::Fail("a usable record not taken as it is");
        }
        if (!unchanged) {
            // Set-up saved a record: read it back as the next start will.
            if (saved.size() != sizeof(SettingsRecord)) fuzz::Fail("a saved record of odd size");
            const SettingsRecord kept = Settings;
            Settings = SettingsRecord{};
            LoadSettings();
            if (std::memcmp(&kept, &Settings, sizeof Settings) != 0)
                fuzz::Fail("the saved record is not what set-up held");
            if (!SettingsUsable(TerminalState.MicroChannel))
                fuzz::Fail("the saved record cannot be used");
            const uint8_t* flag = &Settings.AcceptsE1;
            for (; flag <= &Settings.AcceptsAtz; ++flag)
                if (*flag > 1) fuzz::Fail("a modem answer other than yes or no");
            if (Settings.Port != '1') fuzz::Fail("not the port the user chose");
            if (Settings.Irq != 0 && (Settings.Irq < 2 || Settings.Irq > 5))
                fuzz::Fail("an interrupt line that set-up never offers");
            if (Settings.SettleDelay >= LongestSettleDelay)
                fuzz::Fail("a settle delay set-up cannot have measured");
        }
        const uint8_t mask = pc->PicMask();
        OpenPort();
        if ((pc->PicMask() & 0x03) != (mask & 0x03)) fuzz::Fail("the timer or keyboard unmasked");
        ClosePort();
        if (pc->PicMask() != mask) fuzz::Fail("the mask not put back");
    });
    return 0;
}
