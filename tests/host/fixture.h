// A simulated PC with the shared code's run-time and console started on it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "app/serial_port.h"
#include "app/settings_file.h"
#include "app/terminal_state.h"
#include "platform/console.h"
#include "platform/runtime.h"
#include "platform/sim/serial_line.h"
#include "platform/sim/sim_pc.h"
#include "startup/program_globals.h"

namespace test {

// A device at the far end of a cable that records what it gets and sends
// whatever a test gives it.
class LineProbe : public sim::SerialDevice {
   public:
    void FromComputer(uint8_t data, const sim::LineFormat& format, uint64_t) override {
        received += static_cast<char>(data);
        formats.push_back(format);
        if (onByte) onByte(data);
    }
    void ControlLines(bool d, bool r, uint64_t) override {
        dtr = d;
        rts = r;
    }
    std::string received;
    std::vector<sim::LineFormat> formats;
    std::function<void(uint8_t)> onByte;
    bool dtr = false, rts = false;
};

// A fresh folder for drive C:.
inline std::filesystem::path FreshFolder() {
    static int counter = 0;
    auto dir = std::filesystem::temp_directory_path() /
               ("talvorin-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline void WriteFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The settings of a modem that accepts everything but X99, on COM1.
inline std::vector<uint8_t> SettingsBytes(bool atz = true, char port = '1', uint8_t irq = 4,
                                          uint16_t settle = 0) {
    return {1,
            1,
            1,
            1,
            1,
            1,
            1,
            1,
            1,
            0,
            static_cast<uint8_t>(atz ? 1 : 0),
            'T',
            static_cast<uint8_t>(port),
            irq,
            static_cast<uint8_t>(settle & 0xFF),
            static_cast<uint8_t>(settle >> 8)};
}

inline sim::MachineConfig Config(const std::filesystem::path& dir) {
    sim::MachineConfig c;
    c.DiskFolder = dir.string();
    return c;
}

// Starts the program's run-time and console on a machine, with every global
// of the program as at program load.
inline void StartProgram(sim::SimPc& pc) {
    pc.MakeCurrent();
    ResetProgramGlobals();
    InitialiseRuntime();
    InitialiseConsole();
}

// Runs f, which may end the program; returns the exit code, or -2 when f
// returned normally.
template <typename F>
int RunToEnd(F f) {
    try {
        f();
    } catch (const sim::ProgramEnded& e) {
        if (!e.Reason.empty()) ADD_FAILURE() << "run ended abnormally: " << e.Reason;
        return e.ExitCode;
    }
    return -2;
}

// Screen text of a row between two columns, 1-based inclusive.
inline std::string Text(const sim::SimPc& pc, int row, int from = 1, int to = 80) {
    return pc.RowText(row).substr(static_cast<size_t>(from - 1),
                                  static_cast<size_t>(to - from + 1));
}

// Whether any row of the screen shows the text.
inline bool Shows(const sim::SimPc& pc, const std::string& text) {
    for (int row = 1; row <= 25; ++row)
        if (pc.RowText(row).find(text) != std::string::npos) return true;
    return false;
}

// Steps of a scripted user: each runs once its condition holds, checked
// every 10 ms of virtual time.
class Watchers {
   public:
    explicit Watchers(sim::SimPc& pc) : pc_(pc) {}
    void When(std::function<bool()> cond, std::function<void()> then) {
        std::function<void()>* step = &steps_.emplace_back();
        *step = [this, cond, then, step] {
            if (cond())
                then();
            else
                pc_.Schedule(pc_.NowMicros() + 10000, [step] { (*step)(); });
        };
        pc_.Schedule(pc_.NowMicros() + 10000, [step] { (*step)(); });
    }

   private:
    sim::SimPc& pc_;
    std::list<std::function<void()>> steps_;  // alive as long as the test
};

inline double VirtualCs(uint64_t micros) { return static_cast<double>(micros) / 10000.0; }

}  // namespace test
