// The simulated PC's text screen and keyboard in a Linux terminal (ncursesw).
#pragma once
#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "host/keymap.h"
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
    // The last Update did not look, too soon after the one before: what the
    // PC shows may be waiting to be drawn, in 20 ms at most.
    bool Held() const { return held_; }

    // Types every key the terminal has delivered into the PC. Returns the
    // number of keys typed. beforeKey sees each key's character before it is
    // typed (and may drop the keys still queued ahead of it); a key for which
    // it returns false is not typed.
    int ReadKeys(sim::SimPc& pc, const std::function<bool(uint8_t)>& beforeKey = {});
    // The terminal's bell (or its flash).
    void Beep();

    // A line across the top of the screen about the Linux side of things (a
    // lost line); empty: none.
    void SetNotice(const std::string& text);
    // A line about the call that the PC's screen does not say (the sound
    // line still looking for a mode): below the PC's screen where the
    // terminal has a line to spare, else across its top unless a notice is
    // there; empty: none.
    void SetStatus(const std::string& text);

    // The PC's rows as a terminal of this size shows them: all 25, or at
    // 24 lines all but one decoration row (a row of one character in one
    // colour: the desktop's top row), or on a smaller terminal as many of
    // those as fit above the line that says what is cut. Index: terminal
    // line; value: PC row (1-based).
    static std::vector<int> RowsShown(const std::array<sim::ScreenCell, Columns * Rows>& cells,
                                      int lines, int cols);

   private:
    struct Frame {
        std::array<sim::ScreenCell, Columns * Rows> Cells{};
        int CursorColumn = 0, CursorRow = 0;
        bool CursorVisible = false;
        int Lines = 0, Cols = 0;
        std::string Notice, Status;
        bool operator==(const Frame& other) const;
    };
    void Draw(const Frame& frame);
    int PairFor(uint8_t attribute) const;
    int AttrsFor(uint8_t attribute) const;

    ::screen* screen_ = nullptr;
    bool open_ = false;
    bool colours_ = false;
    bool sixteen_ = false;  // the terminal has 16 colours: bright text without bold
    std::string notice_, status_;
    bool explicitPairs_ = false;
    bool haveFrame_ = false;
    bool forceNext_ = true;
    KeyDecoder keys_;  // holds a character read in part
    bool held_ = false;
    Frame shown_;
    // The video memory behind the shown frame, for a quick look whether
    // anything changed.
    std::array<uint8_t, Columns * Rows * 2> shownMemory_{};
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace host
