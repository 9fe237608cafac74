// Modem initialisation: the command line, the settle wait and the warning box.
#include "app/modem_init.h"

#include <algorithm>
#include <cstring>

#include "app/screen_frame.h"
#include "fixture.h"

namespace {

using enum ModemResult;

// One set of stored ability bytes with the exact command line expected for it, ending carriage
// return included.
struct AbilityCase {
    // Bytes 7 to 9, counted from 0, decide the X command: X7 needs byte 8 set and byte 9 clear,
    // otherwise byte 7 gives X4. So 1,1,1 ends in X4, 1,1,0 in X7 and 0,1,1 in no X command at
    // all.
    std::vector<uint8_t> Flags;  // the eleven ability bytes
    const char* Line;
};

class ModemInit : public ::testing::Test {
   protected:
    void SetUp() override {
        pc.Attach(0, &modem);
        test::StartProgram(pc);
        // The modem answers every command line with the reply of the moment.
        modem.onByte = [this](uint8_t b) {
            if (b != '\r') return;
            ++lines;
            // The hook runs before the reply is sent, so an Answer() made inside it already
            // applies to the line just counted.
            if (onLine) onLine(lines);
            for (char c : reply) pc.Cable(0).ToComputer(static_cast<uint8_t>(c), sim::LineFormat{});
        };
    }
    void Answer(const std::string& text) { reply = text; }
    // The vector must hold at least sixteen bytes, as that many are copied without a check. The
    // port is left open, so a test that prepares again closes it first or lets the program's exit
    // do so.
    void Prepare(const std::vector<uint8_t>& settings) {
        std::memcpy(&Settings, settings.data(), 16);
        DrawDesktop();
        OpenPort();
    }
    bool Shows(const std::string& text) const {
        for (int row = 1; row <= 25; ++row)
            if (pc.RowText(row).find(text) != std::string::npos) return true;
        return false;
    }
    sim::SimPc pc{test::Config(test::FreshFolder())};
    test::LineProbe modem;
    std::string reply = "\r\nOK\r\n";
    // Carriage returns received so far, which equals the number of attempts; it is not set back
    // between attempts.
    int lines = 0;
    std::function<void(int)> onLine;
};

TEST_F(ModemInit, CommandLineFromTheRecordedAbilities) {
    const AbilityCase cases[] = {
        {{1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1}, "ATE1V1Q0S9=8S0=0S7=255S10=35X7\r"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "AT\r"},
        {{0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0}, "ATX4\r"},  // X99 accepted: X7 not trusted
        {{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0}, "AT\r"},    // ... and no X4 to fall back on
        {{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, "ATX4\r"},
        {{0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 0}, "ATS0=0S7=255X7\r"},  // S0 before S7
        {{1, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0}, "ATE1Q0S10=35\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        auto settings = c.Flags;
        // Eleven flags and these five bytes make up the sixteen that Prepare copies.
        settings.insert(settings.end(), {'T', '1', 4, 0, 0});
        Prepare(settings);
        // The probe is shared by all cases, so what the previous one received has to go before the
        // exact comparison.
        modem.received.clear();
        InitialiseModem();
        // The simulated clock runs on first, so bytes still on the line reach the probe, and
        // anything sent after the command line would fail the comparison too.
        pc.Advance(100000);
        EXPECT_EQ(modem.received, c.Line);
        ClosePort();
    }
}

TEST_F(ModemInit, SettleWaitBeforeTheLine) {
    // A stored delay is used capped at the longest the probe can learn (999
    // steps): 3000 would be a silent ten-minute wait before every attempt.
    for (uint16_t settle : {uint16_t(0), uint16_t(7), uint16_t(999), uint16_t(1000), uint16_t(3000),
                            uint16_t(65535)}) {
        SCOPED_TRACE(settle);
        Prepare(test::SettingsBytes(true, '1', 4, settle));
        pc.ClearSentBytes(0);
        const uint64_t start = pc.NowMicros();
        InitialiseModem();
        ASSERT_FALSE(pc.SentBytes(0).empty());
        const double waited = test::VirtualCs(pc.SentBytes(0)[0].AtMicros - start);
        // In hundredths of a second: 7 gives (7 + 1) * 20 + 20 = 180, while 1000, 3000 and 65535
        // are all capped at 999 and give 20020.
        const double expected =
            (std::min<uint16_t>(settle, 999) + 1) * 20.0 + 20.0;  // and the command's first pause
        EXPECT_GE(waited, expected);
        EXPECT_LE(waited, expected + 5);
        ClosePort();
    }
}

TEST_F(ModemInit, AnsweredResetsTheStateAndShowsTheMenu) {
    Prepare(test::SettingsBytes());
    // The state is made stale on purpose, each value the opposite of the one expected later, so
    // the checks can't pass on leftovers.
    TerminalState.PhoneNumber.Assign("5551234");
    TerminalState.OnLine = true;
    TerminalState.MenuCurrent = false;
    InitialiseModem();
    EXPECT_TRUE(TerminalState.PhoneNumber.Empty());
    EXPECT_FALSE(TerminalState.OnLine);
    EXPECT_TRUE(TerminalState.MenuCurrent);
    EXPECT_EQ(TerminalState.LastResult, None);
    // The modem's reply must have been taken out of the receive ring, not left for the menu to
    // read.
    EXPECT_TRUE(RingIsEmpty());
    EXPECT_TRUE(Shows("MAIN MENU"));
    EXPECT_FALSE(Shows("WARNING"));
}

TEST_F(ModemInit, ErrorAnswerGoesStraightToTheMenu) {
    Answer("\r\nERROR\r\n");
    Prepare(test::SettingsBytes());
    pc.OnKeyWait = [] { ADD_FAILURE() << "asked the user"; };
    InitialiseModem();
    // ERROR still proves that a modem is there, so one line is enough and no retry follows.
    EXPECT_EQ(lines, 1);
    EXPECT_TRUE(Shows("MAIN MENU"));
}

// The leading blanks count: the rows are read from column 3 and only their trailing blanks are
// trimmed.
const char* const Box[] = {
    "     WARNING. Your modem is not responding. You can either press",
    "              \"S\" for set up -or-",
    "              \"R\" to retry (maybe modem is off)",
    "              \"X\" to exit this program",
};

TEST_F(ModemInit, SilentModemShowsTheWarningAndRetriesOnR) {
    Answer("");
    Prepare(test::SettingsBytes());
    int waits = 0;
    onLine = [&](int line) {
        // While the next attempt waits for its answer, the box has gone.
        if (line > 1) {
            EXPECT_FALSE(Shows("WARNING"));
            EXPECT_TRUE(Shows("Initializing modem..."));
        }
        if (line == 4) Answer("\r\nOK\r\n");
    };
    pc.OnKeyWait = [&] {
        ++waits;
        // The box, light red, with the cursor after its last line.
        for (int i = 0; i < 4; ++i) {
            std::string row = test::Text(pc, 6 + i, 3, 78);
            row.erase(row.find_last_not_of(' ') + 1);
            EXPECT_EQ(row, Box[i]);
            EXPECT_EQ(pc.Cell(8, 6 + i).Attr, 0x0C);
        }
        EXPECT_TRUE(pc.CursorVisible());
        EXPECT_EQ(pc.CursorRow(), 9);
        EXPECT_EQ(pc.CursorColumn(), 3 + 40);
        // Keys that are no choice are ignored without echo, then a retry.
        pc.TypeText("q1\r");
        pc.TypeExtended(0x52);  // Insert: an extended key
        // Waits 1 and 3 type the small letter and wait 2 the capital, so both are shown to be
        // accepted.
        pc.TypeKey(waits % 2 ? 'r' : 'R', 0x13);
    };
    InitialiseModem();
    EXPECT_EQ(waits, 3);
    EXPECT_EQ(lines, 4);
    EXPECT_TRUE(Shows("MAIN MENU"));
    // An empty queue shows that the ignored keys were really read and not left for the menu.
    EXPECT_EQ(pc.KeysQueued(), 0u);
}

TEST_F(ModemInit, XEndsTheProgramWithAPlainScreen) {
    for (char x : {'X', 'x'}) {
        Answer("");
        Prepare(test::SettingsBytes());
        pc.OnKeyWait = [&] { pc.TypeKey(static_cast<uint8_t>(x), 0x2D); };
        EXPECT_EQ(test::RunToEnd([] { InitialiseModem(); }), 1);
        for (int row = 1; row <= 25; ++row) EXPECT_EQ(pc.RowText(row), std::string(80, ' '));
        EXPECT_EQ(pc.Uart(0).Mcr, 0);  // the port was closed
        EXPECT_EQ(pc.BorderColour(), 0);
        // The program has just ended, so it is started afresh before the next letter is tried.
        test::StartProgram(pc);
    }
}

TEST_F(ModemInit, SRunsSetUpAndTriesAgainWithWhatItLearned) {
    Answer("");
    Prepare(test::SettingsBytes(true, '1', 4, 0));
    // Set to T so that the P found at the end can only come from the answer given in set-up.
    Settings.DialType = 'T';
    onLine = [&](int line) {
        if (line == 2) Answer("\r\nOK\r\n");  // switched on now: set-up's first contact finds it
    };
    std::vector<std::string> asked;
    // Each wait for a key is recognised by the text on the screen, answered, and logged, so the
    // list checked below also proves the order of the questions.
    pc.OnKeyWait = [&] {
        if (Shows("WARNING")) {
            asked.push_back("warning");
            pc.TypeKey('s', 0x1F);
        } else if (Shows("then press any key.")) {
            asked.push_back("probe");
            pc.TypeKey(' ', 0x39);
        } else if (Shows("or ESC to cancel>")) {
            asked.push_back("port");
            pc.TypeKey('1', 0x02);
        } else if (Shows("Press P for Pulse")) {
            asked.push_back("dialling");
            pc.TypeKey('p', 0x19);
        } else {
            ADD_FAILURE() << "unexpected question";
            // Without a key to offer, the run is ended here instead of waiting on.
            throw sim::ProgramEnded{-3, ""};
        }
    };
    InitialiseModem();
    EXPECT_EQ(asked, (std::vector<std::string>{"warning", "port", "probe", "dialling"}));
    EXPECT_EQ(Settings.DialType, 'P');
    EXPECT_EQ(test::ReadFile(std::filesystem::path(pc.Config().DiskFolder) / "TALVORIN.DAT").size(),
              16u);
    EXPECT_TRUE(modem.dtr);
    EXPECT_EQ(pc.Uart(0).Lcr, 0x3A);
    EXPECT_TRUE(Shows("MAIN MENU"));
}

}  // namespace
