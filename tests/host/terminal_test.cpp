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
    int Run() {
        return test::RunToEnd([] {
            RunTerminal(Direct);
            EndProgram(0);
        });
    }
    std::filesystem::path dir = test::FreshFolder();
    sim::SimPc pc{test::Config(dir)};
    test::LineProbe modem;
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
    pc.OnKeyWait = [&] { ADD_FAILURE() << "the main loop waited for a key"; };
    const uint64_t t0 = pc.NowMicros();
    std::string before, after;
    pc.Schedule(t0 + 1000000, [&] { before = Snapshot(pc); });
    uint64_t t = t0 + 1100000;
    for (char k : std::string("Q7 z,\r")) {
        pc.Schedule(t, [this, k] { pc.TypeKey(static_cast<uint8_t>(k), 0x10); });
        t += 100000;
    }
    pc.Schedule(t, [this] { pc.TypeExtended(0x3B); });  // F1
    pc.Schedule(t + 100000, [this] { pc.TypeExtended(0x48); });  // up arrow
    pc.Schedule(t + 500000, [&] { after = Snapshot(pc); });
    pc.Schedule(t + 600000, [this] { pc.TypeKey('x', 0x2D); });
    EXPECT_EQ(Run(), 0);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before, after);
    EXPECT_EQ(pc.KeysQueued(), 0u);
    // The desktop stood there: the status bar's labels.
    EXPECT_NE(before.find("P\x70" "e\x70" "r\x70" "s\x70" "o\x70" "n\x70"), std::string::npos);
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(pc.RowText(row), std::string(80, ' ')) << row;
    EXPECT_EQ(pc.Cell(1, 1).Attr, 0x07);
    EXPECT_EQ(pc.BorderColour(), 0);
    EXPECT_TRUE(pc.CursorVisible());
    // Closed port: interrupts off, line masked, DTR down.
    EXPECT_EQ(pc.Uart(0).Ier, 0);
    EXPECT_EQ(pc.Uart(0).Mcr, 0);
    EXPECT_NE(pc.PicMask() & 0x10, 0);
    EXPECT_EQ(modem.received, "");  // no ATZ without AcceptsAtz
}

TEST_F(Terminal, ResetCommandOnExitOnlyWhenTheModemAcceptsIt) {
    for (bool atz : {true, false}) {
        SCOPED_TRACE(atz);
        test::WriteFile(dir / "TALVORIN.DAT", test::SettingsBytes(atz));
        modem.received.clear();
        test::StartProgram(pc);
        pc.Schedule(pc.NowMicros() + 1000000, [this] { pc.TypeKey('X', 0x2D); });
        EXPECT_EQ(Run(), 0);
        pc.Advance(100000);
        EXPECT_EQ(modem.received, atz ? "ATZ\r" : "");
    }
}

TEST_F(Terminal, SilentModemAtExitCostsTheWaitAndStillEnds) {
    test::WriteFile(dir / "TALVORIN.DAT", test::SettingsBytes(true));
    modem.onByte = nullptr;  // says nothing
    pc.Schedule(pc.NowMicros() + 1000000, [this] { pc.TypeKey('X', 0x2D); });
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(modem.received, "ATZ\r");
}

TEST_F(Terminal, WithoutSettingsTheRunEndsWithOneLine) {
    EXPECT_EQ(Run(), 1);
    EXPECT_NE(pc.RowText(1).find("TALVORIN.DAT"), std::string::npos);
    EXPECT_EQ(pc.RowText(2), std::string(80, ' '));
    EXPECT_EQ(pc.BorderColour(), 0);
}

}  // namespace
