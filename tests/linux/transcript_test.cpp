// The transcript as the bytes on COM1's line make it, and frames on lines
// that carry plain bytes.
#include "host/transcript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "host/wire.h"
#include "platform/machine.h"
#include "platform/sim/sim_pc.h"
#include "platform/uart8250.h"

namespace {

// Runs with the time zone set, and puts the old one back.
class TimeZone {
   public:
    explicit TimeZone(const char* zone) {
        const char* old = std::getenv("TZ");
        if (old != nullptr) saved_ = old, hadOne_ = true;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone() {
        if (hadOne_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

   private:
    std::string saved_;
    bool hadOne_ = false;
};

TEST(TranscriptLine, LocalTimeWithItsOffsetTheSideAndTheTextEscaped) {
    const std::time_t when = 24 * 3600 + 3 * 3600 + 4 * 60 + 5;  // 1970-01-02 03:04:05 UTC
    struct Case {
        const char* Zone;
        host::Talker Side;
        std::string Text;
        std::string Line;
    };
    const std::vector<Case> cases = {
        {"UTC0", host::Talker::Me, "HELLO GA", "1970-01-02T03:04:05+00:00 me: HELLO GA"},
        {"IST-05:30", host::Talker::Them, "HI", "1970-01-02T08:34:05+05:30 them: HI"},
        {"EST+5", host::Talker::Them, "HI", "1970-01-01T22:04:05-05:00 them: HI"},
        // What came over the line can never act on whoever reads the file.
        {"UTC0", host::Talker::Them, std::string("\x1b[2J\a\\ \x7f\xc3\x08", 10),
         "1970-01-02T03:04:05+00:00 them: \\x1B[2J\\x07\\\\ \\x7F\\xC3\\x08"},
    };
    for (const Case& c : cases) {
        TimeZone zone(c.Zone);
        EXPECT_EQ(host::FormatTurn(host::Turn{c.Side, c.Text, when}), c.Line) << c.Zone;
    }
}

// Our bytes as the program sends them: a CR alone is a return the user typed
// (the tap hears of the key first); CR LF right after a character is the
// display's line break.
void SendOurs(host::ConversationTap& tap, const std::string& bytes,
              std::optional<bool> onLine = std::nullopt) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<uint8_t>(bytes[i]);
        if (c == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) tap.KeyTyped(c);
        tap.FromComputer(c, onLine);
    }
}

// A tap writing into a list, on a clock the test sets.
class Tap : public ::testing::Test {
   protected:
    std::vector<std::string> lines;
    std::time_t now = 100;
    host::ConversationTap tap{
        [this](const std::string& line) { lines.push_back(line.substr(line.find(' ') + 1)); },
        [this] { return now; }};

    // Bytes from the modem (them) and from the computer (me); modemOnLine as
    // the built-in modem would say it, nullopt for a line that cannot.
    void Them(const std::string& bytes, std::optional<bool> onLine = std::nullopt) {
        for (unsigned char c : bytes) tap.ToComputer(c, onLine);
    }
    void Me(const std::string& bytes, std::optional<bool> onLine = std::nullopt) {
        SendOurs(tap, bytes, onLine);
    }
    // A dial as a modem echoes and answers it.
    void Dial() {
        Me("ATDT5550100\r");
        Them("ATDT5550100\r\r\nRINGING\r\n\r\nCONNECT 1200\r\n");
    }
};

TEST_F(Tap, OnlyTheConversationBetweenConnectAndNoCarrierOneLinePerTurn) {
    Me("ATE1V1Q0\r");
    Them("ATE1V1Q0\r\r\nOK\r\n");
    Dial();
    EXPECT_TRUE(tap.InConversation());
    Them("HELLO THIS IS\r\nTHE PRACTICE LINE GA\r\n");  // their screen's break: a space
    Me("HI");                                           // the other side's turn is over: a new turn
    Them("\r\n");                                       // their line end does not end ours
    Me(" THERE GA\r");
    Them("BYE");
    Me("X");  // a change of side ends a turn without a line end
    Them("\r\nNO CARRIER\r\n");
    EXPECT_FALSE(tap.InConversation());
    Me("AT\r");
    Them("AT\r\r\nOK\r\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"them: HELLO THIS IS THE PRACTICE LINE GA",
                                               "me: HI THERE GA", "them: BYE", "me: X"}));
}

TEST_F(Tap, TheEscapeAnsweredWithOkIsNotConversationButAPlusRunFollowedByTextIs) {
    Dial();
    Me("+++");
    Them("WHAT");  // the far end typed during the guard time
    Them("\r\nOK\r\n");
    EXPECT_FALSE(tap.InConversation());
    Me("ATH\r");
    Them("ATH\r\r\nOK\r\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"them: WHAT"}));

    lines.clear();
    Dial();
    Me("+++\r");
    Them("PARDON Q GA\r\n");
    Me("NOTHING GA\r");  // our text after it: the "+++" was text too, in its place
    Them("O");
    EXPECT_EQ(lines, (std::vector<std::string>{"me: +++", "them: PARDON Q GA", "me: NOTHING GA"}));

    // Typed text without a line end, then the escape twice (the modem was
    // slow to answer the first): the text stays, the escapes go.
    lines.clear();
    Them("\r\n");
    Me("SK SK");
    Me("+++");
    Me("+++");
    Them("\r\nOK\r\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"them: O", "me: SK SK"}));
}

// The modem did not answer the escape four times; the program tries "AT"
// and then hangs up: none of it, nor the modem's echo and OKs, is talk. The
// same characters followed by more of ours were text.
TEST_F(Tap, TheHangUpsCommandAfterAnUnansweredEscapeIsNotConversation) {
    Dial();
    Me("HELLO GA\r");
    Them("BYE GA\r\n");
    for (int attempt = 0; attempt < 4; ++attempt) Me("+++");
    Me("AT\r");
    Them("AT\r\r\nOK\r\n");
    EXPECT_FALSE(tap.InConversation());
    Me("ATH\r");
    Them("ATH\r\r\nOK\r\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"me: HELLO GA", "them: BYE GA"}));

    lines.clear();
    Dial();
    Me("+++AT\rSO I SAID GA\r");
    Them("OK");
    EXPECT_EQ(lines, (std::vector<std::string>{"me: +++AT\\x0DSO I SAID GA"}));
}

// We hang up while the far end types: our escape does not cut their turn.
TEST_F(Tap, OurEscapeWhileTheyTypeLeavesTheirTurnWhole) {
    Dial();
    Them("HI THERE. NICE TO MEET YOU. TYP");
    Me("+++");
    Them("E GA WHE");
    Them("\r\nOK\r\n");
    EXPECT_FALSE(tap.InConversation());
    EXPECT_EQ(lines, (std::vector<std::string>{"them: HI THERE. NICE TO MEET YOU. TYPE GA WHE"}));
}

TEST_F(Tap, TheBuiltInModemsWordSettlesWhatTheTextCannot) {
    Me("ATDT5550100\r", false);
    Them("ATDT5550100\r\r\nCONNECT 1200\r\n", true);  // the result comes with the modem on line
    Them("NO CARRIER\r\n", true);                     // typed by the far end: text
    Me("HI", true);
    // The escape: the modem is back at commands before its OK.
    Me("+++", true);
    Them("\r\nOK\r\n", false);
    Me("ATH\r", false);
    Them("ATH\r\r\nOK\r\n", false);
    EXPECT_EQ(lines, (std::vector<std::string>{"them: NO CARRIER", "me: HI"}));
    // A call that ends while a turn is open: the turn is kept.
    Them("\r\nCONNECT\r\n", true);
    Them("SK SK", true);
    Me("A", false);
    EXPECT_EQ(lines.back(), "them: SK SK");
}

TEST_F(Tap, TheFarEndsEchoOfOurTypingIsNotItsTurn) {
    Dial();
    // An echoing device sends every character back, a moment later.
    for (char c : std::string("hi ga\r")) {
        Me(std::string(1, static_cast<char>(std::toupper(c))));
        Them(std::string(1, c));
    }
    Them("WHAT");  // its own text
    Me("OK\r");
    now += 5;
    Them("OK\r\n");  // too late for an echo: text of its own
    tap.Finish();
    EXPECT_EQ(lines, (std::vector<std::string>{"me: HI GA", "them: WHAT", "me: OK", "them: OK"}));
}

TEST_F(Tap, ATurnStillOpenAtTheEndIsWrittenWithTheTimeItStarted) {
    Dial();
    now = 500;
    Them("GOODBYE");
    now = 900;
    tap.Finish();
    EXPECT_EQ(lines, (std::vector<std::string>{"them: GOODBYE"}));
}

// The program's echo test says whether the far end echoes: a person's reply
// that starts with the letter we started with is theirs, whole.
TEST_F(Tap, TheProgramsEchoTestDecidesWhatIsAnEcho) {
    std::optional<bool> echoes;
    host::ConversationTap decided(
        [this](const std::string& line) { lines.push_back(line.substr(line.find(' ') + 1)); },
        [this] { return now; }, [&echoes] { return echoes; });
    const auto me = [&](const std::string& bytes) { SendOurs(decided, bytes); };
    const auto them = [&](const std::string& bytes) {
        for (unsigned char c : bytes) decided.ToComputer(c);
    };
    me("ATDT5550100\r");
    them("ATDT5550100\r\r\nCONNECT\r\n");
    // A person: the test found no echo.
    me("H");
    echoes = false;
    me("ELLO AGAIN GA\r");
    them("HI THERE GA\r\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"me: HELLO AGAIN GA"}));  // theirs goes on

    // A device that echoes: its echo arrives while the test still runs.
    lines.clear();
    echoes = std::nullopt;
    me("O");
    them("o");  // the echo of O
    echoes = true;
    me("K\r");
    them("k\r");
    them("READY GA\r\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"them: HI THERE GA", "me: OK"}));

    // The same, decided the other way: everything that came is theirs.
    lines.clear();
    echoes = std::nullopt;
    me("N");
    them("NO");
    echoes = false;
    me("\r");
    decided.Finish();
    EXPECT_EQ(lines, (std::vector<std::string>{"them: READY GA", "me: N", "them: NO"}));
}

TEST_F(Tap, TheDisplaysLineBreaksAreLeftOutTheUsersLineEndsStayInTheTurn) {
    Dial();
    // The display breaks after a space beyond column 68 and after a letter
    // beyond column 74: CR LF right after the character.
    Me("HELLO AGAIN \r\nAND A LONGX\r\nWORD GA\r");
    Them("OK GA\r\n");
    // A return the user types is a line end; so is a line feed typed after
    // it: both stay in the turn, escaped, and the turn goes on.
    Me("ONE\rTWO\r");
    tap.KeyTyped('\n');
    Me("\nTHREE\r");
    Them("BYE");
    EXPECT_EQ(lines, (std::vector<std::string>{"me: HELLO AGAIN AND A LONGXWORD GA", "them: OK GA",
                                               "me: ONE\\x0DTWO\\x0D\\x0ATHREE"}));
}

// The same turn in the sender's file and the receiver's: one line each,
// with the same text, whatever line ends the sender's display put in it.
TEST(TapPair, ATurnIsOneLineInBothFiles) {
    std::time_t now = 100;
    std::vector<std::string> sender, receiver;
    const auto clock = [&now] { return now; };
    const auto into = [](std::vector<std::string>& lines) {
        return
            [&lines](const std::string& line) { lines.push_back(line.substr(line.find(' ') + 1)); };
    };
    host::ConversationTap a(into(sender), clock), b(into(receiver), clock);
    const std::string dial = "ATDT5550100\r", answer = "ATDT5550100\r\r\nCONNECT 1200\r\n";
    for (unsigned char c : dial) a.FromComputer(c), b.FromComputer(c);
    for (unsigned char c : answer) a.ToComputer(c), b.ToComputer(c);

    // 90 words (over 600 characters) as the display sends them: a break
    // (CR LF) after a space beyond column 68, and a return typed inside.
    std::string words, typed;
    for (int n = 1; n <= 90; ++n) words += "WORD" + std::to_string(n) + (n < 90 ? " " : "");
    typed = words + "\rAND MORE GA\r";
    std::string line;
    int column = 0;
    for (char c : typed) {
        line += c;
        column = c == '\r' ? 0 : column + 1;
        if (c == ' ' && column > 68) line += "\r\n", column = 0;
    }
    ASSERT_GE(std::count(line.begin(), line.end(), '\n'), 8);
    SendOurs(a, line);
    for (unsigned char c : line) b.ToComputer(c);
    const std::string reply = "OK GA\r";
    SendOurs(b, reply);
    for (unsigned char c : reply) a.ToComputer(c);
    a.Finish();
    b.Finish();
    const std::string text = words + "\\x0DAND MORE GA";
    EXPECT_EQ(sender, (std::vector<std::string>{"me: " + text, "them: OK GA"}));
    EXPECT_EQ(receiver, (std::vector<std::string>{"them: " + text, "me: OK GA"}));
}

// Both type at once, a character each in turn: each side's text stays
// together, a line per sentence, in the order the sentences began; and a
// side that pauses while the other goes on starts a new line.
TEST_F(Tap, BothTypingAtOnceKeepEachSidesSentencesWhole) {
    // The program's echo test found no echo: a letter of theirs that is the
    // same as ours is theirs.
    host::ConversationTap decided(
        [this](const std::string& line) { lines.push_back(line.substr(line.find(' ') + 1)); },
        [this] { return now; }, [] { return std::optional<bool>(false); });
    const auto me = [&](const std::string& bytes) { SendOurs(decided, bytes); };
    const auto them = [&](const std::string& bytes) {
        for (unsigned char c : bytes) decided.ToComputer(c);
    };
    me("ATDT5550100\r");
    them("ATDT5550100\r\r\nCONNECT\r\n");
    const std::string mine = "HELLO THERE. HOW ARE YOU Q GA\r";
    const std::string theirs = "HI. I AM FINE. AND YOU Q GA\r\n";
    for (size_t i = 0; i < std::max(mine.size(), theirs.size()); ++i) {
        if (i < mine.size()) me(mine.substr(i, 1));
        if (i < theirs.size()) them(theirs.substr(i, 1));
    }
    me("SO");
    them("WELL");
    now += host::ConversationTap::PauseSeconds;
    me(" ON");
    them(" THEN");
    decided.Finish();
    EXPECT_EQ(lines, (std::vector<std::string>{"me: HELLO THERE.", "them: HI.", "them: I AM FINE.",
                                               "me: HOW ARE YOU Q GA", "them: AND YOU Q GA",
                                               "me: SO", "them: WELL", "me: ON", "them: THEN"}));
}

// Both type at once, in runs: a side's turn is split only where a sentence
// ends, never inside "24.68" nor at a line break that a screen made (their
// CR LF, our display's), whichever byte of the other side comes between.
TEST_F(Tap, BothTypingAtOnceSplitOnlyAtASentencesEnd) {
    Dial();
    Me("I PAID 24.");
    Them("THAT IS \r");  // the CR of their screen's CR LF
    Me("68 FOR ");
    tap.FromComputer('\r');  // the CR of our display's CR LF
    Them("\nA LOT");
    Me("\nIT. ");
    Them(". ");
    Me("SO");
    Them("OK GA\r\n");
    Me(" THERE GA\r");
    tap.Finish();
    EXPECT_EQ(lines, (std::vector<std::string>{"me: I PAID 24.68 FOR IT.", "them: THAT IS A LOT.",
                                               "me: SO THERE GA", "them: OK GA"}));
}

TEST_F(Tap, TheFarEndsEscapeBeforeItHangsUpIsNotText) {
    Dial();
    Them("BYE GA\r\n");
    Me("BYE");
    Them("+++");  // the far end's escape to its modem, sent on as data
    Me(" SK");
    Them("\r\nNO CARRIER\r\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"them: BYE GA", "me: BYE SK"}));

    // A "+++" the far end goes on from was text.
    lines.clear();
    Dial();
    Them("+++\r\n");
    Them("SORRY GA\r\n");
    tap.Finish();
    EXPECT_EQ(lines, (std::vector<std::string>{"them: +++ SORRY GA"}));
}

// A turn without a line end is written as it grows, in pieces that each but
// the last end in one backslash; the tap holds no more than a piece of it.
TEST_F(Tap, ALongTurnIsWrittenInPiecesAndHoldsLittle) {
    Dial();
    std::string sent;
    for (int i = 0; i < 5000; ++i) sent += static_cast<char>('A' + i % 26);
    size_t most = 0;
    for (char c : sent) {
        Them(std::string(1, c));
        most = std::max(most, tap.Held());
    }
    EXPECT_LE(most, host::ConversationTap::PieceLength + 12);
    EXPECT_EQ(lines.size(), 4u);  // written before the turn ends
    tap.Finish();
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].rfind("them: ", 0), 0u) << i;
        std::string text = lines[i].substr(6);
        const bool last = i + 1 == lines.size();
        EXPECT_EQ(!text.empty() && text.back() == '\\', !last) << i;
        if (!last) text.pop_back();
        joined += text;
    }
    EXPECT_EQ(joined, sent);

    // After their "+++" (an escape, or text) our text is written as it
    // comes; their "+++" shows up once they go on.
    lines.clear();
    Dial();
    Them("+++\r\n");
    most = 0;
    for (char c : sent) {
        Me(std::string(1, c));
        most = std::max(most, tap.Held());
    }
    // A piece, and the last 256 of ours that an echo could still match.
    EXPECT_LE(most, host::ConversationTap::PieceLength + 12 + 256);
    EXPECT_EQ(lines.size(), 4u);
    Them("OK GA\r\n");
    tap.Finish();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[5], "them: +++ OK GA");
}

TEST(PlainBytes, AFrameAndItsParityBitAsOneByte) {
    struct Case {
        uint8_t Data;
        sim::LineFormat Format;
        uint8_t Byte;
    };
    const std::vector<Case> cases = {
        {'A', {300, 7, 'S', 1}, 0x41},  // space parity: bit 7 clear
        {'A', {300, 7, 'M', 1}, 0xC1},  // mark parity: bit 7 set
        {'A', {300, 7, 'E', 1}, 0x41},  // two ones: even parity 0
        {'C', {300, 7, 'E', 1}, 0xC3},  // three ones: even parity 1
        {'C', {300, 7, 'O', 1}, 0x43},
        {'A', {300, 7, 'N', 1}, 0xC1},  // no parity: the stop bit (mark) in bit 7
        {0xE9, {1200, 8, 'N', 1}, 0xE9},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::ToPlainByte(c.Data, c.Format), c.Byte)
            << c.Format.ToString() << " " << int(c.Data);
}

// Plain bytes into a simulated UART set to 7 data bits with space parity:
// bit 7 clear is the right parity bit, bit 7 set a parity error.
TEST(PlainBytes, ReachTheUartWithTheParityBitTheyCarried) {
    sim::SimPc pc;
    pc.MakeCurrent();
    const uint16_t base = pc.UartBase(0);
    OutPort(base + Uart::LineControl, Uart::LcrDivisorLatch);
    OutPort(base + Uart::DivisorLow, 0x80);  // 384: 300 baud
    OutPort(base + Uart::DivisorHigh, 0x01);
    OutPort(base + Uart::LineControl,
            0x02 | Uart::LcrParityEnable | Uart::LcrEvenParity | Uart::LcrStickParity);
    const sim::LineFormat own = host::FormatOf(pc.Uart(0));
    EXPECT_EQ(own.ToString(), "300 7S1");
    for (const uint8_t byte : {uint8_t{0x41}, uint8_t{0xC1}}) {
        const host::FrameForUart frame = host::FromPlainByte(byte, own);
        pc.Cable(0).ToComputer(frame.Data, frame.Format);
        pc.Advance(own.FrameMicros() + 1000);
        const uint8_t status = InPort(base + Uart::LineStatus);
        EXPECT_EQ(InPort(base + Uart::Data), 0x41) << int(byte);
        EXPECT_EQ((status & Uart::LsrParityError) != 0, byte == 0xC1) << int(byte);
        EXPECT_EQ(status & Uart::LsrFramingError, 0) << int(byte);
    }
}

}  // namespace
