// A direct run of the terminal: start, main loop, keys, exit.
#include "app/terminal.h"

#include "fixture.h"

namespace {

class Terminal : public ::testing::Test {
   protected:
    void SetUp() override {
        pc.Attach(0, &modem);
        // A modem that answers OK to every command line.
        modem.onByte = [this](uint8_t b) {
            if (b == '\r')
                for (char c : std::string("\r\nOK\r\n"))
                    pc.Cable(0).ToComputer(static_cast<uint8_t>(c), sim::LineFormat{});
        };
        test::StartProgram(pc);
    }
    // A key for the about screen, and none expected after it.
    void AboutKey() {
        aboutWaits = 0;
        pc.OnKeyWait = [this] {
            if (++aboutWaits > 1) ADD_FAILURE() << "waited for a key after the about screen";
            pc.TypeKey(' ', 0x39);
        };
    }
    int Run() {
        return test::RunToEnd([] {
            RunTerminal(RunMode::Direct);
            EndProgram(0);
        });
    }
    std::filesystem::path dir = test::FreshFolder();
    sim::SimPc pc{test::Config(dir)};
    test::LineProbe modem;
    int aboutWaits = 0;
};

std::string Snapshot(const sim::SimPc& pc) {
    std::string s;
    for (int row = 1; row <= 25; ++row)
        for (int col = 1; col <= 80; ++col) {
            const auto cell = pc.Cell(col, row);
            s += static_cast<char>(cell.Char);
            s += static_cast<char>(cell.Attr);
        }
    return s;
}

TEST_F(Terminal, OtherKeysDoNothingAndXEndsWithAPlainScreen) {
    test::WriteFile(dir / "TALVORIN.DAT", test::SettingsBytes(false));
    int waits = 0;
    pc.OnKeyWait = [&] {
        // Only the about screen waits for a key.
        if (++waits > 1) ADD_FAILURE() << "the main loop waited for a key";
        pc.TypeKey(' ', 0x39);
    };
    const uint64_t t0 = pc.NowMicros() + 3000000;
    std::string before, after;
    pc.Schedule(t0 + 1000000, [&] { before = Snapshot(pc); });
    uint64_t t = t0 + 1100000;
    for (char k : std::string("Q7 z,\r")) {
        pc.Schedule(t, [this, k] { pc.TypeKey(static_cast<uint8_t>(k), 0x10); });
        t += 100000;
    }
    pc.Schedule(t, [this] { pc.TypeExtended(0x3B); });           // F1
    pc.Schedule(t + 100000, [this] { pc.TypeExtended(0x48); });  // up arrow
    pc.Schedule(t + 500000, [&] { after = Snapshot(pc); });
    pc.Schedule(t + 600000, [this] { pc.TypeKey('x', 0x2D); });
    EXPECT_EQ(Run(), 0);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before, after);
    EXPECT_EQ(pc.KeysQueued(), 0u);
    // The desktop with the main menu stood there.
    EXPECT_NE(before.find("P\x70"
                          "e\x70"
                          "r\x70"
                          "s\x70"
                          "o\x70"
                          "n\x70"),
              std::string::npos);
    EXPECT_NE(before.find("M\x4F"
                          "A\x4F"
                          "I\x4F"
                          "N\x4F"),
              std::string::npos);
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(pc.RowText(row), std::string(80, ' ')) << row;
    EXPECT_EQ(pc.Cell(1, 1).Attr, 0x07);
    EXPECT_EQ(pc.BorderColour(), 0);
    EXPECT_TRUE(pc.CursorVisible());
    // Closed port: interrupts off, line masked, DTR down.
    EXPECT_EQ(pc.Uart(0).Ier, 0);
    EXPECT_EQ(pc.Uart(0).Mcr, 0);
    EXPECT_NE(pc.PicMask() & 0x10, 0);
    // The initialisation line, and no ATZ without AcceptsAtz.
    EXPECT_EQ(modem.received, "ATE1V1Q0S9=8S0=0S7=255S10=35X7\r");
}

TEST_F(Terminal, ResetCommandOnExitOnlyWhenTheModemAcceptsIt) {
    for (bool atz : {true, false}) {
        SCOPED_TRACE(atz);
        test::WriteFile(dir / "TALVORIN.DAT", test::SettingsBytes(atz));
        test::StartProgram(pc);
        AboutKey();
        pc.Schedule(pc.NowMicros() + 2000000, [this] {
            modem.received.clear();
            pc.TypeKey('X', 0x2D);
        });
        EXPECT_EQ(Run(), 0);
        pc.Advance(100000);
        EXPECT_EQ(modem.received, atz ? "ATZ\r" : "");
    }
}

TEST_F(Terminal, SilentModemAtExitCostsTheWaitAndStillEnds) {
    test::WriteFile(dir / "TALVORIN.DAT", test::SettingsBytes(true));
    AboutKey();
    pc.Schedule(pc.NowMicros() + 2000000, [this] {
        modem.onByte = nullptr;  // says nothing from now on
        modem.received.clear();
        pc.TypeKey('X', 0x2D);
    });
    const uint64_t start = pc.NowMicros() + 2000000;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(modem.received, "ATZ\r");
    // The unanswered reset costs its 2.2 seconds and the 2-second pause.
    EXPECT_GE(test::VirtualCs(pc.NowMicros() - start), 420);
}

TEST_F(Terminal, KeysTypedDuringTheAboutScreenNeverReachTheMenu) {
    test::WriteFile(dir / "TALVORIN.DAT", test::SettingsBytes(false));
    int waits = 0;
    pc.OnKeyWait = [&] {
        ASSERT_EQ(++waits, 1);
        pc.TypeText("aXsd");  // X would end the run if it got through
    };
    const uint64_t exitAt = pc.NowMicros() + 5000000;
    pc.Schedule(exitAt, [this] { pc.TypeKey('X', 0x2D); });
    EXPECT_EQ(Run(), 0);
    EXPECT_GE(pc.NowMicros(), exitAt);
}

TEST_F(Terminal, TDoesNothingWithoutReadmeAndPagesWithIt) {
    for (bool readme : {false, true}) {
        SCOPED_TRACE(readme);
        test::StartProgram(pc);
        test::WriteFile(dir / "TALVORIN.DAT", test::SettingsBytes(false));
        if (readme) test::WriteFile(dir / "README", {'h', 'i', '\r', '\n'});
        bool paged = false;
        pc.OnKeyWait = [&] {
            paged |= pc.RowText(4).find("ADDITIONAL INFORMATION") != std::string::npos;
            pc.TypeKey(' ', 0x39);
        };
        pc.Schedule(pc.NowMicros() + 3000000, [this] { pc.TypeKey('t', 0x14); });
        pc.Schedule(pc.NowMicros() + 6000000, [this] { pc.TypeKey('X', 0x2D); });
        EXPECT_EQ(Run(), 0);
        EXPECT_EQ(paged, readme);
    }
}

TEST_F(Terminal, AnswerPopupAnswersAtOnceAndNeverDrawsTheMenu) {
    test::WriteFile(dir / "TALVORIN.DAT", test::SettingsBytes(true));
    std::string commands;
    modem.onByte = [&](uint8_t b) {
        commands += static_cast<char>(b);
        std::string reply = "\r\nOK\r\n";
        if (commands.size() >= 4 && commands.compare(commands.size() - 4, 4, "ATA\r") == 0)
            reply = "\r\nCONNECT\r\n";
        if (b == '\r' ||
            commands.size() >= 3 && commands.compare(commands.size() - 3, 3, "+++") == 0)
            for (char c : reply) pc.Cable(0).ToComputer(static_cast<uint8_t>(c), sim::LineFormat{});
    };
    pc.OnKeyWait = [] { ADD_FAILURE() << "the popup run waited for a key"; };
    // Watch the screen: the menu box (its title in white on red) never shows.
    bool boxSeen = false;
    std::function<void()> watch = [&] {
        for (int row = 1; row <= 25; ++row)
            boxSeen |= pc.RowText(row).find("MAIN MENU   ") != std::string::npos;
        pc.Schedule(pc.NowMicros() + 10000, watch);
    };
    pc.Schedule(pc.NowMicros(), watch);
    pc.Schedule(pc.NowMicros() + 8000000, [this] { pc.TypeKey(27, 0x01); });
    pc.Schedule(pc.NowMicros() + 16000000, [this] { pc.TypeKey('X', 0x2D); });
    EXPECT_EQ(test::RunToEnd([] { RunTerminal(RunMode::AnswerPopup); }), -2);
    EXPECT_FALSE(boxSeen);
    // No about screen, the initialisation line, the answer, the hang-up; no reset.
    EXPECT_EQ(commands, "ATE1V1Q0S9=8S0=0S7=255S10=35X7\rATA\r+++ATH\rAT\r");
    EXPECT_FALSE(TerminalState.AnswerNow);
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(pc.RowText(row), std::string(80, ' '));
}

// With BREAK=ON, DOS would end the program inside any call with the serial
// port hooked: Ctrl-Break is handled, the run goes on and ends through its
// own exit, which puts the port and the vectors back.
TEST_F(Terminal, CtrlBreakNeitherEndsTheRunNorLeavesTheLineHooked) {
    test::WriteFile(dir / "TALVORIN.DAT", test::SettingsBytes(false));
    pc.SetBreak(true);
    const FarPointer serial = pc.Vector(0x0C);
    AboutKey();
    bool menuAfterBreak = false;
    test::Watchers watchers(pc);
    watchers.When([this] { return test::Shows(pc, "MAIN MENU"); },
                  [&] {
                      pc.PressCtrlBreak();
                      pc.Schedule(pc.NowMicros() + 500000, [&] {
                          menuAfterBreak = test::Shows(pc, "MAIN MENU");
                          pc.TypeKey('x', 0x2D);
                      });
                  });
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(pc.CtrlBreaksDelivered(), 1);
    EXPECT_TRUE(menuAfterBreak);
    EXPECT_EQ(pc.KeysQueued(), 0u);  // the X was read: the run ended by its own exit
    EXPECT_EQ(pc.Vector(0x0C), serial);
    EXPECT_EQ(pc.Vector(0x23).Segment, sim::RomSegment);  // DOS's own handler again
    EXPECT_EQ(pc.Uart(0).Ier, 0);
    EXPECT_NE(pc.PicMask() & 0x10, 0);
}

}  // namespace
