// Calls and the conversation display: dialling, answering, the ring alert,
// hanging up, the echo test and line breaks.
#include <cstring>
#include <memory>

#include "app/call_control.h"
#include "app/conversation.h"
#include "app/modem_dialogue.h"
#include "app/screen_frame.h"
#include "app/terminal.h"
#include "fixture.h"

namespace {

using enum ModemResult;

// A modem that answers command lines by a script; "+++" and a lone ESC count
// as lines of their own.
class ScriptedModem : public sim::SerialDevice {
   public:
    explicit ScriptedModem(sim::SimPc& pc) : pc_(pc) {}
    void FromComputer(uint8_t data, const sim::LineFormat& format, uint64_t) override {
        received += static_cast<char>(data);
        formats.push_back(format);
        if (data == 27) return Line("\x1b");
        if (data == '+') {
            if (++pluses == 3) {
                pluses = 0;
                Line("+++");
            }
            return;
        }
        pluses = 0;
        line += static_cast<char>(data);
        if (data == '\r') {
            const std::string l = line;
            line.clear();
            Line(l);
        }
    }
    void ControlLines(bool d, bool, uint64_t at) override {
        if (d != dtr) dtrChanges.push_back({d, at});
        dtr = d;
    }
    // Sends text to the computer at 300 baud (or the given rate), after a delay.
    void Send(const std::string& text, uint32_t baud = 300, uint64_t afterMicros = 0) {
        auto send = [this, text, baud] {
            sim::LineFormat f;
            f.Baud = baud;
            for (char c : text) pc_.Cable(0).ToComputer(static_cast<uint8_t>(c), f);
        };
        if (afterMicros == 0)
            send();
        else
            pc_.Schedule(pc_.NowMicros() + afterMicros, send);
    }
    std::function<void(const std::string&)> onLine;
    std::string received;
    std::vector<sim::LineFormat> formats;
    bool dtr = false;
    std::vector<std::pair<bool, uint64_t>> dtrChanges;

   private:
    void Line(const std::string& l) {
        lines.push_back(l);
        if (onLine) onLine(l);
    }
    sim::SimPc& pc_;
    std::string line;
    int pluses = 0;

   public:
    std::vector<std::string> lines;
};

class Calls : public ::testing::Test {
   protected:
    void SetUp() override {
        pc.Attach(0, &modem);
        test::StartProgram(pc);
        const auto s = test::SettingsBytes();
        std::memcpy(&Settings, s.data(), 16);
        DrawDesktop();
        OpenPort();
        TerminalState.LastResult = None;  // as modem initialisation leaves it
        // By default: OK to everything, NO CARRIER to ESC.
        modem.onLine = [this](const std::string& l) { Reply(l); };
    }
    virtual void Reply(const std::string& l) {
        if (l == "\x1b")
            modem.Send("\r\nNO CARRIER\r\n");
        else if (l == "+++")
            modem.Send("\r\nOK\r\n", baud, 1000000);  // after the guard time
        else if (l.rfind("ATD", 0) == 0)
            modem.Send(connectReply, 300, 500000);
        else
            modem.Send("\r\nOK\r\n", baud);
    }
    bool Shows(const std::string& text) const {
        for (int row = 1; row <= 25; ++row)
            if (pc.RowText(row).find(text) != std::string::npos) return true;
        return false;
    }
    int RowOf(const std::string& text) const {
        for (int row = 1; row <= 25; ++row)
            if (pc.RowText(row).find(text) != std::string::npos) return row;
        return 0;
    }
    // Passes of the main loop while nothing is typed: results are handled
    // and the modem's replies consumed, as between two calls.
    void Idle(uint64_t micros = 300000) {
        const uint64_t until = pc.NowMicros() + micros;
        while (pc.NowMicros() < until) {
            PollModem(TerminalState.OnLine);
            if (TerminalState.LastResult != None) ReportResult();
            DelayMs(1);
        }
    }
    // Dials a number typed at the prompt.
    void DialNumber(const std::string& number) {
        Idle();
        pc.TypeText(number + "\r");
        Dial();
    }
    // Drains the line into the display as the main loop does while on line.
    void Receive(const std::string& text, uint32_t rate = 300) {
        modem.Send(text, rate);
        const uint64_t until =
            pc.NowMicros() + (text.size() + 2) * sim::LineFormat{rate, 7, 'S', 1}.FrameMicros();
        while (pc.NowMicros() < until || !RingIsEmpty()) {
            PollModem(TerminalState.OnLine);
            if (TerminalState.LastResult != None) ReportResult();
            DelayMs(1);
        }
    }
    sim::SimPc pc{test::Config(test::FreshFolder())};
    ScriptedModem modem{pc};
    std::string connectReply = "\r\nCONNECT\r\n";
    uint32_t baud = 300;
};

TEST_F(Calls, DialSendsTheNumberAndConnects) {
    pc.OnKeyWait = [&] { ADD_FAILURE() << "waited for a key"; };
    pc.TypeText("555-1234\r");
    Dial();
    EXPECT_EQ(modem.lines.back(), "ATDT555-1234\r");
    EXPECT_TRUE(TerminalState.OnLine);
    EXPECT_TRUE(Shows("*** ON LINE WITH OTHER ASCII DEVICE AT 300 BAUD ***"));
    EXPECT_EQ(pc.Cell(4, RowOf("*** ON LINE")).Attr, 0x1F);
    EXPECT_EQ(test::Text(pc, 25, 1, 21), " Press ESC to HANG UP");
    EXPECT_TRUE(pc.CursorVisible());
    EXPECT_TRUE(TerminalState.PhoneNumber.Equals("555-1234"));
    EXPECT_TRUE(TerminalState.EchoMode);
    EXPECT_TRUE(TerminalState.EchoTestPending);
}

TEST_F(Calls, DialWithPulseAndTheDiallingMenu) {
    Settings.DialType = 'P';
    pc.OnKeyWait = [&] {
        EXPECT_TRUE(Shows("*** DIALING MENU ***"));
        EXPECT_TRUE(Shows("What is the phone number? To cancel, just press ENTER."));
        EXPECT_EQ(test::Text(pc, pc.CursorRow(), 3, 30), "Type the phone number now > ");
        EXPECT_TRUE(pc.CursorVisible());
        pc.TypeText("9,5551234\r");
    };
    Dial();
    EXPECT_EQ(modem.lines.back(), "ATDP9,5551234\r");
}

TEST_F(Calls, EmptyNumberCancelsWithoutTouchingTheModem) {
    for (const char* typed : {"\r", " \r"}) {
        modem.received.clear();
        pc.TypeText(typed);
        Dial();
        pc.Advance(200000);
        EXPECT_EQ(modem.received, "");
        EXPECT_TRUE(Shows("MAIN MENU"));
    }
}

struct ConnectCase {
    const char* Reply;
    const char* Message;
    uint16_t Divisor;
};

TEST_F(Calls, ConnectSpeedsAndTheHangUpBackTo300) {
    const ConnectCase cases[] = {
        {"\r\nCONNECT 1200\r\n", "*** ON LINE WITH OTHER ASCII DEVICE AT 1200 BAUD ***", 0x0060},
        {"\r\nCONNECT TDD\r\n", "*** ON LINE WITH OTHER BAUDOT DEVICE AT 45.45 BAUD ***", 0x0180},
        {"\r\nCONNECT\r\n", "*** ON LINE WITH OTHER ASCII DEVICE AT 300 BAUD ***", 0x0180},
        // A textphone line names the far end's mode and rate.
        {"\r\nCONNECT TEXTPHONE EDT DEVICE AT 110 BAUD\r\n",
         "*** ON LINE WITH OTHER EDT DEVICE AT 110 BAUD ***", 0x0180},
        {"\r\nCONNECT TEXTPHONE BAUDOT DEVICE AT 50 BAUD\r\n",
         "*** ON LINE WITH OTHER BAUDOT DEVICE AT 50 BAUD ***", 0x0180},
        {"\r\nCONNECT TEXTPHONE V.23 DEVICE AT 1200/75 BAUD\r\n",
         "*** ON LINE WITH OTHER V.23 DEVICE AT 1200/75 BAUD ***", 0x0180},
        {"\r\nCONNECT TEXTPHONE DTMF DEVICE\r\n", "*** ON LINE WITH OTHER DTMF DEVICE ***", 0x0180},
        // Any other CONNECT with words is a standard connection.
        {"\r\nCONNECT FAX\r\n", "*** ON LINE WITH OTHER ASCII DEVICE AT 300 BAUD ***", 0x0180},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Reply);
        connectReply = c.Reply;
        baud = c.Divisor == 0x0060 ? 1200 : 300;
        DialNumber("5550100");
        ASSERT_TRUE(TerminalState.OnLine);
        EXPECT_TRUE(Shows(c.Message));
        EXPECT_EQ(pc.Uart(0).Divisor, c.Divisor);
        EXPECT_EQ(pc.Uart(0).Lcr, 0x3A);
        modem.lines.clear();
        HangUp();
        baud = 300;
        EXPECT_FALSE(TerminalState.OnLine);
        EXPECT_EQ(pc.Uart(0).Divisor, 0x0180);
        pc.Advance(100000);
        EXPECT_EQ(modem.lines, (std::vector<std::string>{"+++", "ATH\r", "AT\r"}));
        EXPECT_TRUE(Shows("Hung up."));
        EXPECT_EQ(test::Text(pc, 25, 1, 24), " Press ESC for MAIN MENU");
    }
}

TEST_F(Calls, EscapeRetriesWithGrowingWaitsThenGivesUp) {
    // Only the dial command gets an answer: the escape and AT never do.
    modem.onLine = [this](const std::string& l) {
        if (l.rfind("ATD", 0) == 0) Reply(l);
    };
    DialNumber("5550100");
    ASSERT_TRUE(TerminalState.OnLine);
    modem.lines.clear();
    const uint64_t start = pc.NowMicros();
    HangUp();
    const double cs = test::VirtualCs(pc.NowMicros() - start);
    // Four escapes of 220 cs each, waits of 160+190+220+250, "AT" 220, then
    // the 100 cs pause: about 2,020 cs.
    EXPECT_GE(cs, 2000);
    EXPECT_LE(cs, 2100);
    pc.Advance(100000);
    EXPECT_EQ(modem.lines, (std::vector<std::string>{"+++", "+++", "+++", "+++", "AT\r", "AT\r"}));
    EXPECT_TRUE(Shows("*** CANNOT COMMUNICATE WITH THE MODEM ***"));
    EXPECT_FALSE(TerminalState.OnLine);
}

TEST_F(Calls, RingingTwiceKeepsWaiting) {
    connectReply = "\r\nRINGING\r\n";
    int ringings = 0;
    modem.onLine = [&](const std::string& l) {
        if (l.rfind("ATD", 0) == 0) {
            modem.Send("\r\nRINGING\r\n", 300, 300000);
            modem.Send("\r\nRINGING\r\n", 300, 3000000);
            modem.Send("\r\nBUSY\r\n", 300, 6000000);
        }
    };
    // Each RINGING shows its message in a cleared window.
    pc.Schedule(pc.NowMicros() + 2000000,
                [&] { ringings += Shows("*** OTHER SIDE IS RINGING ***"); });
    pc.Schedule(pc.NowMicros() + 5000000,
                [&] { ringings += Shows("*** OTHER SIDE IS RINGING ***"); });
    DialNumber("5550102");
    EXPECT_EQ(ringings, 2);
    EXPECT_TRUE(Shows("*** 5550102 IS BUSY, TRY LATER ***"));
    EXPECT_FALSE(Shows("RINGING"));
    EXPECT_FALSE(TerminalState.OnLine);
    EXPECT_FALSE(pc.CursorVisible());
    EXPECT_EQ(test::Text(pc, 25, 1, 24), " Press ESC for MAIN MENU");
}

TEST_F(Calls, MessagesWithTheLongestNumberShowWhole) {
    // The prompt takes 250 characters: every message with the number shows
    // all of it, wrapped in the window from its first column.
    std::string number;
    for (int i = 0; i < 250; ++i) number += static_cast<char>('0' + i % 10);
    const auto window = [this] {
        std::string text;
        for (int row = 3; row <= 22; ++row) text += test::Text(pc, row, 3, 78);
        return text;
    };
    std::string dialling;
    modem.onLine = [&](const std::string& l) {
        if (l.rfind("ATD", 0) != 0) return;
        dialling = window();
        modem.Send("\r\nBUSY\r\n", 300, 300000);
    };
    DialNumber(number);
    EXPECT_EQ(modem.lines.back(), "ATDT" + number + "\r");
    const std::string dialled = "Dialed " + number + ". Waiting for connection...";
    EXPECT_EQ(dialling.find(dialled), 76u) << dialling;  // from the second row's first column
    const std::string busy = "*** " + number + " IS BUSY, TRY LATER ***";
    EXPECT_EQ(window().find(busy), 76u) << window();
    // The bar fills its last row to column 75.
    const int last = 4 + static_cast<int>(busy.size()) / 76;
    EXPECT_EQ(pc.Cell(77, last).Attr, 0x1F);
    EXPECT_EQ(pc.Cell(78, last).Attr, 0x0F);
}

struct OutcomeCase {
    const char* Reply;
    const char* Message;
};

TEST_F(Calls, DialOutcomes) {
    const OutcomeCase cases[] = {
        {"\r\nNO CARRIER\r\n", "*** NO ANSWER. HUNG UP ***"},
        {"\r\nNO DIALTONE\r\n", "*** NO DIALTONE. IS YOUR LINE CONNECTED? ***"},
        {"\r\nERROR\r\n", "*** CANNOT COMMUNICATE WITH THE MODEM ***"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Reply);
        connectReply = c.Reply;
        DialNumber("5550103");
        EXPECT_TRUE(Shows(c.Message));
        EXPECT_FALSE(TerminalState.OnLine);
        EXPECT_EQ(TerminalState.LastResult, None);
    }
}

TEST_F(Calls, AKeyWhileDiallingHangsUpAndIsUsedUp) {
    modem.onLine = [this](const std::string& l) {
        if (l == "\x1b") modem.Send("\r\nNO CARRIER\r\n");  // only the hang-up gets an answer
    };
    pc.Schedule(pc.NowMicros() + 3000000, [this] { pc.TypeKey('x', 0x2D); });
    DialNumber("5550103");
    EXPECT_EQ(modem.lines.back(), "\x1b");
    EXPECT_TRUE(Shows("Hung up."));
    EXPECT_FALSE(KeyWaiting());
    EXPECT_FALSE(TerminalState.OnLine);
}

TEST_F(Calls, AnswerConnectsOrHangsUpOnAKey) {
    modem.onLine = [this](const std::string& l) {
        if (l == "ATA\r")
            modem.Send("\r\nCONNECT 1200\r\n", 300, 2000000);
        else if (l == "\x1b")
            modem.Send("\r\nNO CARRIER\r\n");
    };
    Answer();
    EXPECT_TRUE(TerminalState.OnLine);
    EXPECT_FALSE(TerminalState.AnswerInProgress);
    EXPECT_EQ(pc.Uart(0).Divisor, 0x0060);
    // A key already waiting when the wait starts (an answer popup) hangs up at once.
    SetBaud300();
    TerminalState.OnLine = false;
    TerminalState.AnswerNow = true;
    pc.TypeKey('q', 0x10);
    modem.lines.clear();
    Answer();
    EXPECT_FALSE(TerminalState.AnswerNow);
    EXPECT_EQ(modem.lines.front(), "ATA\r");
    EXPECT_EQ(modem.lines[1], "\x1b");
    EXPECT_FALSE(KeyWaiting());
}

TEST_F(Calls, RingAlertFlashesAndSoundsThenLeavesTheKey) {
    const uint64_t start = pc.NowMicros();
    TerminalState.LastResult = Ring;
    ReportResult();
    const double cs = test::VirtualCs(pc.NowMicros() - start);
    EXPECT_GE(cs, 18 * 8 - 2);
    EXPECT_LE(cs, 18 * 8 + 40);
    // Tones: 900 Hz and 550 Hz in turn, 18 cycles, then silence.
    std::vector<uint32_t> hertz;
    for (const auto& t : pc.Tones()) hertz.push_back(t.Hertz);
    ASSERT_GE(hertz.size(), 36u);
    for (size_t i = 0; i < 36; ++i)
        EXPECT_NEAR(hertz[hertz.size() - 36 + i], i % 2 ? 550 : 900, 3) << i;
    EXPECT_FALSE(pc.SpeakerOn());
    // The message on row 11 of the window; the screen is left black.
    const int row = 3 + 10;
    EXPECT_NE(pc.RowText(row).find("*** Your phone is ringing. Press \"A\" to answer ***"),
              std::string::npos);
    EXPECT_EQ(pc.Cell(3, 5).Attr & 0x70, 0x00);
    EXPECT_FALSE(TerminalState.MenuCurrent);
    EXPECT_EQ(TerminalState.LastResult, None);
}

TEST_F(Calls, RingAlertColoursAndEarlyEnds) {
    // The first frame: white on light grey; the second: black on black.
    std::vector<uint8_t> fills;
    pc.Schedule(pc.NowMicros() + 30000, [&] { fills.push_back(pc.Cell(5, 5).Attr); });
    pc.Schedule(pc.NowMicros() + 65000, [&] { fills.push_back(pc.Cell(5, 5).Attr); });
    // A result during the alert ends all its waits at once.
    modem.Send("\r\nRING\r\n", 300, 400000);
    const uint64_t start = pc.NowMicros();
    RingAlert();
    EXPECT_LT(test::VirtualCs(pc.NowMicros() - start), 100);
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_EQ(fills[0], 0x7F);
    EXPECT_EQ(fills[1], 0x00);
    // A key ends it before the next cycle and is not read.
    pc.TypeKey('a', 0x1E);
    KeyWaiting();
    const size_t tones = pc.Tones().size();
    RingAlert();
    EXPECT_EQ(pc.Tones().size(), tones);
    EXPECT_TRUE(KeyWaiting());
    EXPECT_EQ(ReadKey(), 'a');
    // Suppressed while answering.
    TerminalState.AnswerInProgress = true;
    TerminalState.MenuCurrent = true;
    RingAlert();
    EXPECT_TRUE(TerminalState.MenuCurrent);
}

TEST_F(Calls, NoCarrierWhileIdleAndInTheMiddleOfConversation) {
    TerminalState.LastResult = NoCarrier;
    ReportResult();
    EXPECT_TRUE(Shows("*** NO ANSWER. HUNG UP ***"));
    DialNumber("5550100");
    ASSERT_TRUE(TerminalState.OnLine);
    TerminalState.EchoMode = false;
    modem.lines.clear();
    Receive("I SAID\r\nNO CARRIER\r\nWAIT");
    pc.Advance(200000);
    EXPECT_TRUE(Shows("*** DISCONNECTED BY OTHER ASCII DEVICE. HUNG UP ***"));
    EXPECT_FALSE(TerminalState.OnLine);
    EXPECT_EQ(modem.lines, (std::vector<std::string>{"AT\r"}));

    // After a textphone line's CONNECT the end names its mode; a standard
    // CONNECT after it does not.
    connectReply = "\r\nCONNECT TEXTPHONE BAUDOT DEVICE AT 50 BAUD\r\n";
    DialNumber("5550100");
    ASSERT_TRUE(TerminalState.OnLine);
    Receive("BYE\r\nNO CARRIER\r\n");
    pc.Advance(200000);
    EXPECT_TRUE(Shows("*** DISCONNECTED BY OTHER BAUDOT DEVICE AT 50 BAUD. HUNG UP ***"));
    connectReply = "\r\nCONNECT\r\n";
    DialNumber("5550100");
    ASSERT_TRUE(TerminalState.OnLine);
    Receive("BYE\r\nNO CARRIER\r\n");
    pc.Advance(200000);
    EXPECT_TRUE(Shows("*** DISCONNECTED BY OTHER ASCII DEVICE. HUNG UP ***"));
}

class Conversation : public Calls {
   protected:
    void SetUp() override {
        Calls::SetUp();
        DialNumber("5550100");
        ASSERT_TRUE(TerminalState.OnLine);
        // The main loop takes the line feed that follows CONNECT.
        pc.Advance(100000);
        while (!RingIsEmpty()) PollModem(true);
        TerminalState.EchoMode = false;
        TerminalState.EchoTestPending = false;
        ClearWindow();
        modem.received.clear();
    }
    void Type(const std::string& text) {
        for (char c : text) SendTypedChar(c);
        pc.Advance(200000);
    }
};

TEST_F(Conversation, LocalYellowRemoteWhite) {
    Type("HELLO");
    EXPECT_EQ(modem.received, "HELLO");
    EXPECT_EQ(test::Text(pc, 3, 3, 7), "HELLO");
    EXPECT_EQ(pc.Cell(3, 3).Attr, 0x0E);
    Receive("HI");
    EXPECT_EQ(test::Text(pc, 3, 8, 9), "HI");
    EXPECT_EQ(pc.Cell(8, 3).Attr, 0x0F);
}

TEST_F(Conversation, EnterIsASpaceOrNothing) {
    Type("\r");
    EXPECT_EQ(modem.received, "\r");
    EXPECT_EQ(WhereColumn(), 1);
    Type("A\r");
    EXPECT_EQ(test::Text(pc, 3, 3, 4), "A ");
    EXPECT_EQ(WhereColumn(), 3);
}

TEST_F(Conversation, LineBreaksForLocalAndRemoteText) {
    // A space beyond column 68: sent, then CR LF, and a new line instead of the space.
    GoTo(69, 5);
    Type(" ");
    EXPECT_EQ(modem.received, " \r\n");
    EXPECT_EQ(WhereRow(), 6);
    EXPECT_EQ(WhereColumn(), 1);
    // A letter beyond column 74 (no echo): the letter first, then CR LF, and it starts the new
    // line.
    modem.received.clear();
    GoTo(75, 8);
    Type("Q");
    EXPECT_EQ(modem.received, "Q\r\n");
    EXPECT_EQ(pc.Cell(3, 3 + 8).Char, 'Q');
    EXPECT_EQ(pc.Cell(77, 3 + 7).Char, ' ');
    // Received: the same breaks, and nothing is sent.
    modem.received.clear();
    GoTo(69, 12);
    Receive(" ");
    EXPECT_EQ(WhereRow(), 13);
    GoTo(75, 14);
    Receive("Z");
    EXPECT_EQ(pc.Cell(3, 3 + 14).Char, 'Z');
    pc.Advance(100000);
    EXPECT_EQ(modem.received, "");
    // Column 68 itself does not break.
    GoTo(68, 16);
    Receive(" ");
    EXPECT_EQ(WhereRow(), 16);
    EXPECT_EQ(WhereColumn(), 69);
}

TEST_F(Conversation, ReceivedControlCharacters) {
    Receive(
        "AB\bC\x11\x13"
        "D");
    EXPECT_EQ(test::Text(pc, 3, 3, 6), "ACD ");
    GoTo(1, 4);
    Receive("\b\x7f");
    EXPECT_EQ(WhereColumn(), 1);
    EXPECT_EQ(WhereRow(), 4);
    Receive(" \r");  // no echo: spaces and returns in column 1 are not shown
    EXPECT_EQ(WhereColumn(), 1);
    TerminalState.EchoMode = true;
    Receive(" ");
    EXPECT_EQ(WhereColumn(), 2);
}

TEST_F(Conversation, ALineFeedAloneEndsTheLineAsAReturnDoes) {
    struct Case {
        const char* Received;
        const char* Typed;
        const char* Shown;
    };
    const Case cases[] = {
        {"FIRST LINE\nSECOND LINE", "", "FIRST LINE SECOND LINE"},
        {"ONE\r\nTWO", "", "ONE TWO"},
        {"ONE\n\nTWO", "", "ONE  TWO"},
        {"ONE\r\n\r\nTWO", "", "ONE  TWO"},
        {"\nONE", "", "ONE"},  // in column 1 a line end shows as nothing
        {"", "ONE\nTWO", "ONE TWO"},
        {"", "ONE\r\nTWO", "ONE TWO"},
        // Typed and received text are two streams: our line feed after their
        // return is a line end of its own.
        {"AB\r", "\nC", "AB  C"},
    };
    modem.onLine = nullptr;  // no modem replies to our text
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Received) + "|" + c.Typed);
        ClearWindow();
        TerminalState.TypedCr = TerminalState.ReceivedCr = false;
        modem.received.clear();
        Receive(c.Received);
        Type(c.Typed);
        EXPECT_EQ(test::Text(pc, 3, 3, 2 + static_cast<int>(std::strlen(c.Shown)) + 2),
                  std::string(c.Shown) + "  ");
        EXPECT_EQ(WhereRow(), 1);
        EXPECT_EQ(modem.received, c.Typed);
    }
}

TEST_F(Conversation, EchoTestFindsAnEchoingPartyWithoutRegardToCase) {
    TerminalState.EchoTestPending = true;
    TerminalState.EchoMode = true;
    // The far side echoes each typed character at once, in lower case; two
    // in a row decide.
    modem.onLine = [](const std::string&) {};
    int row = 0;
    for (char typed : {'A', 'B'}) {
        SCOPED_TRACE(typed);
        modem.Send(std::string(1, static_cast<char>(typed + 32)), 300, 10000);
        const uint64_t start = pc.NowMicros();
        SendTypedChar(typed);
        EXPECT_NEAR(test::VirtualCs(pc.NowMicros() - start), 70 + 3, 4);
        EXPECT_TRUE(TerminalState.EchoMode);
        EXPECT_EQ(TerminalState.EchoTestPending, typed == 'A');
        // Not shown until the echo is taken from the ring: then in yellow.
        EXPECT_EQ(pc.Cell(3 + row, 3).Char, ' ');
        PollModem(true);
        EXPECT_EQ(pc.Cell(3 + row, 3).Char, typed + 32);
        EXPECT_EQ(pc.Cell(3 + row, 3).Attr, 0x0E);
        ++row;
    }
    EXPECT_EQ(test::Text(pc, 25, 1, 21), " Press ESC to HANG UP");
    // More than 80 cs after the last key, received text is the other side's.
    pc.Advance(900000);
    Receive("C");
    EXPECT_EQ(pc.Cell(5, 3).Attr, 0x0F);
}

// With an echoing far end the echo of a typed space beyond column 68 breaks
// the line on screen only: a CR LF sent then would come back from the far
// end inside the word typed meanwhile, as a stray space.
TEST_F(Conversation, AnEchoBreaksTheLineOnScreenOnly) {
    TerminalState.EchoMode = true;
    GoTo(69, 5);
    Type("AB CD");  // not shown: the far end's echo shows it
    EXPECT_EQ(modem.received, "AB CD");
    EXPECT_EQ(WhereColumn(), 69);
    modem.received.clear();
    TerminalState.LastTypedAt = NowCs();
    Receive("AB CD");  // the echo, in yellow; the space breaks the line
    EXPECT_EQ(test::Text(pc, 3 + 4, 71, 72), "AB");
    EXPECT_EQ(test::Text(pc, 3 + 5, 3, 4), "CD");
    EXPECT_EQ(pc.Cell(3, 3 + 5).Attr, 0x0E);
    pc.Advance(200000);
    EXPECT_EQ(modem.received, "");
    // A space typed without an echo still sends its break.
    TerminalState.EchoMode = false;
    GoTo(70, 10);
    Type(" ");
    EXPECT_EQ(modem.received, " \r\n");
}

TEST_F(Conversation, EchoTestWithoutAnEcho) {
    TerminalState.EchoTestPending = true;
    TerminalState.EchoMode = true;
    Type("\r");  // a return does not run the test
    EXPECT_TRUE(TerminalState.EchoTestPending);
    Type("K");
    EXPECT_FALSE(TerminalState.EchoMode);
    EXPECT_EQ(pc.Cell(3, 3).Char, 'K');
    EXPECT_EQ(pc.Cell(3, 3).Attr, 0x0E);
}

TEST_F(Conversation, BurstAt1200IsShownWithoutALostCharacter) {
    SetBaud1200();
    std::string burst;
    for (int i = 0; i < 20000; ++i) burst += static_cast<char>('A' + (i * 7) % 26);
    modem.Send(burst, 1200);
    const uint64_t until =
        pc.NowMicros() + (burst.size() + 10) * sim::LineFormat{1200, 7, 'S', 1}.FrameMicros();
    while (pc.NowMicros() < until || !RingIsEmpty()) {
        HandleKey();
        PollModem(true);
        if (TerminalState.LastResult != None) ReportResult();
    }
    EXPECT_EQ(ReceiveRing.Dropped, 0);
    // The rows on screen hold the end of the burst, 74 to a row (without an
    // echo a character beyond column 74 starts a new line).
    std::string tail;
    for (int row = 3; row <= 22; ++row) {
        std::string text = test::Text(pc, row, 3, 78);
        text.erase(text.find_last_not_of(' ') + 1);
        tail += text;
    }
    ASSERT_GE(burst.size(), tail.size());
    EXPECT_EQ(tail, burst.substr(burst.size() - tail.size()));
    EXPECT_GT(tail.size(), 1400u);
}

// Modems report the speed of the carrier (X4 and X7 ask for it): any
// CONNECT is a connection, at 300 baud on the port unless it says 1200.
TEST_F(Calls, ConnectWithAnySpeedIsOnLineAndEscHangsUp) {
    const std::pair<const char*, uint16_t> cases[] = {
        {"\r\nCONNECT 2400\r\n", 0x0180},
        {"\r\nCONNECT 57600\r\n", 0x0180},
        {"\r\nCONNECT 1200/REL\r\n", 0x0060},
    };
    for (const auto& [reply, divisor] : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(reply)));
        connectReply = reply;
        // Should the connection not be seen, a key stops the dialling.
        auto dialled = std::make_shared<bool>(false);
        pc.Schedule(pc.NowMicros() + 10000000, [this, dialled] {
            if (!*dialled) pc.TypeKey(' ', 0x39);
        });
        DialNumber("5550100");
        *dialled = true;
        ASSERT_TRUE(TerminalState.OnLine);
        EXPECT_EQ(pc.Uart(0).Divisor, divisor);
        EXPECT_TRUE(Shows(divisor == 0x0060
                              ? "*** ON LINE WITH OTHER ASCII DEVICE AT 1200 BAUD ***"
                              : "*** ON LINE WITH OTHER ASCII DEVICE AT 300 BAUD ***"));
        Idle();  // the rest of the CONNECT line
        ClearWindow();
        Receive("GOOD DAY", divisor == 0x0060 ? 1200 : 300);
        EXPECT_EQ(test::Text(pc, 3, 3, 10), "GOOD DAY");
        EXPECT_EQ(pc.Cell(3, 3).Attr, 0x0F);
        modem.lines.clear();
        baud = divisor == 0x0060 ? 1200 : 300;  // the modem's replies at the port's speed
        HangUp();
        baud = 300;
        Idle();
        EXPECT_EQ(modem.lines, (std::vector<std::string>{"+++", "ATH\r", "AT\r"}));
        EXPECT_TRUE(Shows("Hung up."));
        EXPECT_FALSE(TerminalState.OnLine);
        Idle();
    }
}

// A modem that no longer answers (the escape lost, a modem in data mode) is
// hung up by DTR: low for the pause before the closing "AT", then up again.
TEST_F(Calls, HangUpThatTheModemIgnoresDropsDtr) {
    for (bool onLine : {true, false}) {
        SCOPED_TRACE(onLine);
        modem.onLine = [this](const std::string& l) { Reply(l); };
        DialNumber("5550100");
        ASSERT_TRUE(TerminalState.OnLine);
        TerminalState.OnLine = onLine;  // off line: as a call still being set up
        modem.onLine = [](const std::string&) {};
        modem.dtrChanges.clear();
        const uint64_t start = pc.NowMicros();
        HangUp();
        Idle();
        EXPECT_TRUE(Shows("*** CANNOT COMMUNICATE WITH THE MODEM ***"));
        ASSERT_EQ(modem.dtrChanges.size(), 2u);
        EXPECT_FALSE(modem.dtrChanges[0].first);
        EXPECT_TRUE(modem.dtrChanges[1].first);
        EXPECT_GT(modem.dtrChanges[0].second, start);
        EXPECT_GE(modem.dtrChanges[1].second - modem.dtrChanges[0].second, 990000u);
        EXPECT_EQ(modem.lines.back(), "AT\r");
        EXPECT_TRUE(modem.dtr);
    }
}

TEST_F(Calls, NumberIsCutSoThatTheDialCommandKeepsItsReturn) {
    std::string number;
    for (int i = 0; i < 270; ++i) number += static_cast<char>('0' + i % 10);
    // Should the command never end, a key stops the dialling.
    pc.Schedule(pc.NowMicros() + 20000000, [this] { pc.TypeKey(' ', 0x39); });
    DialNumber(number);
    ASSERT_FALSE(modem.lines.empty());
    std::string dial;
    for (const auto& l : modem.lines)
        if (l.rfind("ATD", 0) == 0) dial = l;
    EXPECT_EQ(dial, "ATDT" + number.substr(0, 250) + "\r");
    EXPECT_EQ(TerminalState.PhoneNumber.Length, 250);
    EXPECT_TRUE(TerminalState.OnLine);
}

// A bell sounds while the line is read: text with many BELs at 1200 baud
// loses nothing, and a BEL that comes while the bell sounds is dropped.
TEST_F(Conversation, BellsDoNotStopTheReadingOfTheLine) {
    SetBaud1200();
    std::string text, shown;
    for (int i = 0; i < 500; ++i) {
        text += "\aXY";
        shown += "XY";
    }
    text += "END";
    shown += "END";
    modem.Send(text, 1200);
    const uint64_t start = pc.NowMicros();
    const uint64_t until =
        start + (text.size() + 10) * sim::LineFormat{1200, 7, 'S', 1}.FrameMicros();
    while (pc.NowMicros() < until || !RingIsEmpty()) {
        HandleKey();
        PollModem(true);
        if (TerminalState.LastResult != None) ReportResult();
    }
    pc.Advance(300000);
    HandleKey();
    EXPECT_EQ(ReceiveRing.Dropped, 0);
    std::string tail;
    for (int row = 3; row <= 22; ++row) {
        std::string r = test::Text(pc, row, 3, 78);
        r.erase(r.find_last_not_of(' ') + 1);
        tail += r;
    }
    ASSERT_GE(shown.size(), tail.size());
    EXPECT_EQ(tail, shown.substr(shown.size() - tail.size()));
    EXPECT_FALSE(pc.SpeakerOn());
    // One bell at a time, each about 150 ms: the 500 BELs of 12.5 s of text
    // ring about 80 times.
    const auto& tones = pc.Tones();
    ASSERT_GT(tones.size(), 40u);
    EXPECT_LT(tones.size(), 120u);
    for (const auto& t : tones) {
        EXPECT_EQ(t.Hertz, 800u);
        EXPECT_GE(t.ToMicros - t.FromMicros, 100000u);
        EXPECT_LE(t.ToMicros - t.FromMicros, 170000u);
    }
}

}  // namespace
