// Hot keys and popup scheduling on the simulated PC: a foreground program
// runs with the kernel's hooks in place, the user presses a hot key, and the
// popup's procedure runs at the first safe moment; the key never reaches
// the foreground.
#include <algorithm>

#include "fixture.h"
#include "platform/interrupt_frame.h"
#include "platform/sim/foreground.h"
#include "resident/hooks.h"
#include "resident/kernel_data.h"
#include "resident/manager/hook_table.h"
#include "resident/manager/popup_image.h"
#include "resident/manager/popups.h"
#include "resident/scheduler.h"
#include "startup/program_globals.h"

namespace {

struct PopupRun {
    int Slot;
    uint8_t InDos;
    uint16_t Busy;
    // No key code waits unread at the keyboard controller, and no keyboard
    // interrupt is in service: keys can reach the popup.
    bool KeyboardFree;
};
std::vector<PopupRun> Runs;

void Record(int slot) {
    const bool free = !(InPort(0x64) & 0x01) && !(sim::SimPc::Current().PicInService() & (1u << 1));
    Runs.push_back({slot, PeekByte(Kernel.InDosAddress.Segment, Kernel.InDosAddress.Offset),
                    Kernel.BusyFlags, free});
}
void MainMenuPopup() { Record(1); }
void AnswerPopup() { Record(2); }

constexpr uint8_t MScan = 0x32, AScan = 0x1E;
constexpr uint8_t Ctrl = 0x04, LeftShift = 0x02;

class PopupScheduling : public ::testing::Test {
   protected:
    void SetUp() override {
        ResetProgramGlobals();
        Runs.clear();
        InitialiseKernel();
        const uint8_t order[][3] = {{0x05, 1, 0}, {0x08, 2, 1}, {0x09, 3, 2},  {0x13, 5, 3},
                                    {0x16, 7, 4}, {0x25, 9, 5}, {0x26, 10, 6}, {0x28, 11, 7}};
        for (const auto& o : order) ASSERT_TRUE(HookVector(o[1], o[0], KernelHandler(o[2])));
        const FarPointer stack{0xFFF0, sim::ProgramSegment};
        InstallPopupSwitch();
        ASSERT_TRUE(DefinePopup(MainMenuHotKey, ProcedureAddress(MainMenuPopup), stack));
        ASSERT_TRUE(DefinePopup(AnswerHotKey, ProcedureAddress(AnswerPopup), stack));
        EnablePopups();
    }
    // The foreground computes for a while, then takes whatever keys the BIOS
    // holds.
    std::vector<uint16_t> ComputeThenReadKeys(uint64_t micros) {
        std::vector<uint16_t> keys;
        fg.Run([&](sim::ForegroundProgram& p) {
            p.Compute(micros);
            for (;;) {
                p.Regs().AX = 0x0100;
                p.Int(0x16);
                if (p.Regs().Flags & ZeroFlag) break;
                p.Regs().AX = 0x0000;
                p.Int(0x16);
                keys.push_back(p.Regs().AX);
            }
        });
        return keys;
    }
    void SetInDos(uint8_t value) { PokeByte(0x0070, Kernel.InDosAddress.Offset, value); }
    sim::SimPc pc;
    sim::ForegroundProgram fg{pc, 0x3000};
};

TEST_F(PopupScheduling, DefinePopupRefusals) {
    const FarPointer p{0x0100, 0x2000}, s{0xFFF0, 0x2000};
    EXPECT_FALSE(DefinePopup(0x0459, p, s)) << "scan code 59h";
    EXPECT_FALSE(DefinePopup(0x0400, p, s)) << "scan code 0";
    EXPECT_FALSE(DefinePopup(0x0232, p, s)) << "32h bound already, whatever the shift";
    for (uint8_t scan = 0x10; scan < 0x16; ++scan) EXPECT_TRUE(DefinePopup(scan, p, s));
    EXPECT_FALSE(DefinePopup(0x0017, p, s)) << "a ninth popup";
}

struct MatchCase {
    const char* Name;
    uint8_t Scan;
    uint8_t Shift;
    bool CapsLock;
    bool Popup;
};

TEST_F(PopupScheduling, HotKeyMatchesTheShiftStateExactlyLockKeysAside) {
    const MatchCase cases[] = {
        {"Ctrl-M", MScan, Ctrl, false, true},
        {"Ctrl-Shift-M", MScan, Ctrl | LeftShift, false, false},
        {"Ctrl-M with Caps Lock", MScan, Ctrl, true, true},
        {"M alone", MScan, 0, false, false},
        // Six of the eight slots are free: code 00h (a keyboard overrun)
        // with no shift held matches none of them.
        {"code 00h, no shift", 0x00, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Runs.clear();
        pc.Memory()[0x417] = c.CapsLock ? 0x40 : 0x00;
        pc.PressKeyAt(pc.NowMicros() + 50000, c.Scan ? 0x0D : 0x00, c.Scan, c.Shift);
        const auto keys = ComputeThenReadKeys(300000);
        if (c.Popup) {
            ASSERT_EQ(Runs.size(), 1u);
            EXPECT_EQ(Runs[0].Slot, 1);
            EXPECT_TRUE(Runs[0].Busy & Busy::Popup);
            EXPECT_TRUE(keys.empty()) << "the hot key never reaches the foreground";
        } else {
            EXPECT_TRUE(Runs.empty());
            EXPECT_EQ(keys.size(), 1u) << "the key goes to the BIOS as usual";
        }
        EXPECT_EQ(Kernel.PopupGate, 1);
        EXPECT_EQ(Kernel.BusyFlags, 0);
    }
}

TEST_F(PopupScheduling, AHotKeyWhileDisabledOrWhileARequestWaitsIsConsumed) {
    DisablePopups();
    pc.PressKeyAt(pc.NowMicros() + 50000, 0x0D, MScan, Ctrl);
    EXPECT_TRUE(ComputeThenReadKeys(300000).empty());
    EXPECT_TRUE(Runs.empty());

    EnablePopups();
    SetInDos(1);  // DOS busy: the request waits
    pc.PressKeyAt(pc.NowMicros() + 50000, 0x0D, MScan, Ctrl);
    pc.PressKeyAt(pc.NowMicros() + 150000, 0x01, AScan, Ctrl);
    EXPECT_TRUE(ComputeThenReadKeys(300000).empty());
    EXPECT_TRUE(Runs.empty());
    EXPECT_EQ(Kernel.Request.Slot, 1);
    SetInDos(0);
    ComputeThenReadKeys(100000);
    ASSERT_EQ(Runs.size(), 1u);
    EXPECT_EQ(Runs[0].Slot, 1) << "the second hot key made no request";
}

// A disk call that lasts three seconds: every tick meanwhile finds it busy.
void LongDiskCall(InterruptFrame&) {
    EnableInterrupts();
    sim::SimPc::Current().Advance(3000000);
}

TEST_F(PopupScheduling, ARequestThatFindsEveryTickBusyIsDroppedAfter36) {
    Kernel.ChainPointers[4] = HandlerAddress(LongDiskCall);  // int 13h's chain
    pc.PressKeyAt(pc.NowMicros() + 50000, 0x0D, MScan, Ctrl);
    fg.Run([&](sim::ForegroundProgram& p) {
        p.Compute(20000);  // the hot key arrives during the disk call
        p.Regs().AX = 0x0201;
        p.Int(0x13);
        p.Compute(200000);
    });
    EXPECT_TRUE(Runs.empty());
    EXPECT_EQ(Kernel.Request.Countdown, 0);
    EXPECT_EQ(Kernel.PopupSlots[0].Active, 0) << "dropped: the slot is free again";

    pc.PressKeyAt(pc.NowMicros() + 50000, 0x0D, MScan, Ctrl);
    ComputeThenReadKeys(300000);
    EXPECT_EQ(Runs.size(), 1u) << "a new press makes a new request";
}

// A popup never starts inside the keyboard interrupt, where a timer tick
// may come before the handler has read its key's code (the hot key's own
// release codes follow it at once): the hot key pressed at moments that
// walk through the timer's period always gives a popup with the keyboard
// free, and the next hot key still comes through.
TEST_F(PopupScheduling, APopupNeverStartsInsideTheKeyboardInterrupt) {
    constexpr int Presses = 2000;
    for (int i = 0; i < Presses; ++i) {
        pc.PressKeyAt(pc.NowMicros() + 1000 + static_cast<uint64_t>(i) * 7, 0x0D, MScan, Ctrl);
        ComputeThenReadKeys(60000);
    }
    ASSERT_EQ(Runs.size(), static_cast<size_t>(Presses));
    EXPECT_TRUE(std::all_of(Runs.begin(), Runs.end(), [](const PopupRun& r) {
        return r.KeyboardFree && r.Busy == Busy::Popup;
    }));
}

TEST_F(PopupScheduling, AtTheDosPromptThePopupStartsFromTheIdleCall) {
    struct PromptCase {
        const char* Name;
        uint8_t CriticalError;  // DOS's critical-error byte during the line input
        size_t Runs;
    };
    const PromptCase cases[] = {
        {"the prompt's line input", 0, 1},
        {"inside a critical error (DOS counts itself out of InDOS)", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Runs.clear();
        PokeByte(Kernel.CriticalErrorAddress.Segment, Kernel.CriticalErrorAddress.Offset,
                 c.CriticalError);
        pc.PressKeyAt(pc.NowMicros() + 100000, 0x0D, MScan, Ctrl);
        pc.TypeKey('\r', 0x1C, 400000);
        fg.Run([&](sim::ForegroundProgram& p) {
            // A line of input through DOS, as COMMAND.COM reads one.
            const uint16_t buffer = 0x0200;
            PokeByte(0x3000, buffer, 80);
            p.Regs().AX = 0x0A00;
            p.Regs().DS = 0x3000;
            p.Regs().DX = buffer;
            p.Int(0x21);
        });
        ASSERT_EQ(Runs.size(), c.Runs);
        if (c.Runs) EXPECT_EQ(Runs[0].InDos, 1) << "inside DOS's wait for the line";
        PokeByte(Kernel.CriticalErrorAddress.Segment, Kernel.CriticalErrorAddress.Offset, 0);
        ComputeThenReadKeys(100000);
        EXPECT_EQ(Runs.size(), 1u) << "a waiting request runs once the error is over";
    }
}

// The BIOS's keyboard service as the kernel's hook calls it: the functions
// it gets are recorded, then passed on.
std::vector<uint8_t> BiosFunctions;
FarPointer RealKeyboardBios;
void RecordingKeyboardBios(InterruptFrame& frame) {
    BiosFunctions.push_back(HighByte(frame.Regs.AX));
    PassOnTo(frame, RealKeyboardBios);
}

TEST_F(PopupScheduling, BetweenThePollsOfABiosKeyWait) {
    struct WaitCase {
        const char* Name;
        uint8_t Function;
        bool Enhanced;
        uint8_t CriticalError;  // as while a critical-error handler asks its question
        uint8_t Poll;           // the poll the BIOS sees during the wait (0: none)
        size_t RunsInCall;
    };
    const WaitCase cases[] = {
        {"function 00h", 0x00, false, 0, 0x01, 1},
        {"function 10h, enhanced keyboard", 0x10, true, 0, 0x11, 1},
        // A BIOS without the enhanced keyboard may not know function 11h: the
        // call goes to it whole, and the popup starts after it.
        {"function 10h, no enhanced keyboard", 0x10, false, 0, 0, 1},
        {"function 00h inside a critical error", 0x00, false, 1, 0x01, 0},
    };
    RealKeyboardBios = Kernel.ChainPointers[ChainKeyboardBios];
    Kernel.ChainPointers[ChainKeyboardBios] = HandlerAddress(RecordingKeyboardBios);
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Runs.clear();
        BiosFunctions.clear();
        Kernel.EnhancedKeyboard = c.Enhanced ? 1 : 0;
        PokeByte(Kernel.CriticalErrorAddress.Segment, Kernel.CriticalErrorAddress.Offset,
                 c.CriticalError);
        pc.PressKeyAt(pc.NowMicros() + 100000, 0x0D, MScan, Ctrl);
        pc.TypeKey('x', 0x2D, 500000);
        uint16_t key = 0;
        fg.Run([&](sim::ForegroundProgram& p) {
            p.Regs().AX = MakeWord(c.Function, 0);
            p.Int(0x16);
            key = p.Regs().AX;
        });
        ASSERT_EQ(Runs.size(), c.RunsInCall);
        EXPECT_EQ(key, 0x2D78) << "the wait then returns the next real key";
        ASSERT_FALSE(BiosFunctions.empty());
        EXPECT_EQ(BiosFunctions.back(), c.Function) << "the call itself last";
        const std::vector<uint8_t> polls(BiosFunctions.begin(), BiosFunctions.end() - 1);
        if (c.Poll) EXPECT_FALSE(polls.empty());
        EXPECT_EQ(std::count_if(polls.begin(), polls.end(), [&](uint8_t f) { return f != c.Poll; }),
                  0)
            << "polls with another function";
        PokeByte(Kernel.CriticalErrorAddress.Segment, Kernel.CriticalErrorAddress.Offset, 0);
        ComputeThenReadKeys(100000);
        EXPECT_EQ(Runs.size(), 1u) << "a waiting request runs once the error is over";
    }
}

}  // namespace
