// The simulated PC's text screen and keyboard in a Linux terminal (ncursesw).
#pragma once
#include <array>
#include <chrono>
#include <string>

#include "platform/sim/sim_pc.h"

struct screen;

namespace host {

class TerminalScreen {
   public:
    static constexpr int Columns = 80, Rows = 25;

    // Takes over the terminal; false (with a reason) when it cannot.
    bool Open(std::string& error);
    // Gives the terminal back as it was. Safe to call twice.
    void Close();
    bool IsOpen() const { return open_; }

    // Draws the PC's screen when its cells or cursor changed, at most every
    // 20 ms unless forced. True when it drew.
    bool Update(sim::SimPc& pc, bool force = false);

    // Types every key the terminal has delivered into the PC. Returns the
    // number of keys typed.
    int ReadKeys(sim::SimPc& pc);

   private:
    struct Frame {
        std::array<sim::ScreenCell, Columns * Rows> Cells{};
        int CursorColumn = 0, CursorRow = 0;
        bool CursorVisible = false;
        int Lines = 0, Cols = 0;
        bool operator==(const Frame& other) const;
    };
    void Draw(const Frame& frame);
    int PairFor(uint8_t attribute) const;
    int AttrsFor(uint8_t attribute) const;

    ::screen* screen_ = nullptr;
    bool open_ = false;
    bool colours_ = false;
    bool sixteen_ = false;  // the terminal has 16 colours: bright text without bold
    bool explicitPairs_ = false;
    bool haveFrame_ = false;
    bool forceNext_ = true;
    Frame shown_;
    // The video memory behind the shown frame, for a quick look whether
    // anything changed.
    std::array<uint8_t, Columns * Rows * 2> shownMemory_{};
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace host
