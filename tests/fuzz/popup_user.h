// The user inside a popup, who looks at the screen every 10 ms of virtual
// time: q while the answer popup waits for a call, ESC once the call is
// over (the status bar says ESC leads to the main menu; again after a
// second: the terminal drops the keys typed while it hangs up), X at the
// main menu.
#pragma once

#include <functional>
#include <string>

#include "modem/sim_modem.h"
#include "platform/sim/sim_pc.h"

namespace fuzz {

inline bool Shows(const sim::SimPc& pc, const char* text) {
    const int rows = pc.Read8(0x484) + 1;
    for (int row = 1; row <= rows; ++row)
        if (pc.RowText(row).find(text) != std::string::npos) return true;
    return false;
}

struct PopupUser {
    PopupUser(sim::SimPc& pc, const modem::SimModem& modem) : Pc(pc), Modem(modem) {}
    sim::SimPc& Pc;
    const modem::SimModem& Modem;
    bool Menu = false, Answered = false, Left = false;
    std::function<void()> AtMenu;  // what the user does at the menu before X

    // A new popup: the modem's words from here on are its.
    void Start() {
        Menu = Answered = Left = false;
        heard_ = Modem.Received().size();
        lastLook_ = lastEscape_ = 0;
    }

    // True when the user typed a key; `waiting`: the program waits for one
    // (the user looks at once).
    bool Act(bool waiting = false) {
        const uint64_t now = Pc.NowMicros();
        if (!waiting && now < lastLook_ + 10000) return false;
        lastLook_ = now;
        if (!Left && Shows(Pc, "Exit this program.")) {
            Menu = Left = true;
            if (AtMenu) AtMenu();
            Pc.TypeKey('X', 0x2D);
            return true;
        }
        if (!Answered && Modem.Received().find("ATA\r", heard_) != std::string::npos) {
            Answered = true;
            Pc.TypeKey('q', 0x10);
            return true;
        }
        if (Answered && !Left && now > lastEscape_ + 1000000 && Shows(Pc, " for MAIN MENU")) {
            lastEscape_ = now;
            Pc.TypeKey(0x1B, 0x01);
            return true;
        }
        return false;
    }

   private:
    size_t heard_ = 0;
    uint64_t lastLook_ = 0, lastEscape_ = 0;
};

}  // namespace fuzz
