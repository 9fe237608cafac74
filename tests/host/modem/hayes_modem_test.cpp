// The modem's command interpreter on a fake clock: what the computer would
// receive for what it sends.
#include "modem/hayes_modem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modem/profile.h"

namespace {

using modem::HayesModem;
using modem::Profile;
using modem::Result;

constexpr uint64_t CharMicros = 33334;  // one 7S1 frame at 300 baud

Profile Named(const std::string& name) {
    Profile p;
    EXPECT_TRUE(modem::FindProfile(name, p)) << name;
    return p;
}

// A modem with DTR up and settled; Type sends characters a frame apart and
// returns what came back.
struct Bench {
    explicit Bench(Profile p = modem::StandardProfile()) : m(std::move(p)) {
        m.ToComputer = [this](uint8_t c) { out += static_cast<char>(c); };
        m.CarrierChanged = [this](bool on) { carrier = on; };
        m.SetDtr(true, now);
        now += m.GetProfile().SettleMicros;
    }
    std::string Type(const std::string& s) {
        out.clear();
        for (char c : s) {
            now += CharMicros;
            m.FromComputer(static_cast<uint8_t>(c), now);
        }
        return out;
    }
    // Sends a line and tells whether the modem said OK (true) or ERROR (false).
    testing::AssertionResult Accepts(const std::string& line) {
        const std::string got = Type(line + "\r");
        const std::string echoed = m.Echo() ? line + "\r" : "";
        if (got == echoed + "\r\nOK\r\n") return testing::AssertionSuccess();
        return testing::AssertionFailure()
               << line << " gave \"" << testing::PrintToString(got) << "\"";
    }
    HayesModem m;
    std::string out;
    uint64_t now = 1000;
    bool carrier = false;
};

// A phone line that records what the modem asks of it; a test plays the
// exchange's part through the modem's line events.
struct FakeLine : modem::PhoneLine {
    void Dial(HayesModem&, const std::string& number, char method) override {
        dialled = number;
        dialMethod = method;
    }
    void Answer(HayesModem&) override { ++answers; }
    void HangUp(HayesModem&) override { ++hangUps; }
    void Send(HayesModem&, uint8_t c) override { sent += static_cast<char>(c); }
    std::string dialled, sent;
    char dialMethod = 0;
    int answers = 0, hangUps = 0;
};

TEST(HayesModem, EchoesEachCharacterAndFramesVerboseResults) {
    Bench b;
    // Echo comes character by character, before the line is complete.
    EXPECT_EQ(b.Type("A"), "A");
    EXPECT_EQ(b.Type("T"), "T");
    EXPECT_EQ(b.Type("\r"), "\r\r\nOK\r\n");
    // E0 takes effect for the next line; its own line is echoed.
    EXPECT_EQ(b.Type("ATE0\r"), "ATE0\r\r\nOK\r\n");
    EXPECT_EQ(b.Type("AT\r"), "\r\nOK\r\n");
    EXPECT_EQ(b.Type("ATE1\r"), "\r\nOK\r\n");
    EXPECT_EQ(b.Type("at\r"), "at\r\r\nOK\r\n");
}

TEST(HayesModem, NumericResultsAreDigitAndCarriageReturn) {
    Bench b;
    b.Type("ATE0V0\r");
    EXPECT_EQ(b.Type("AT\r"), "0\r");
    EXPECT_EQ(b.Type("ATX99\r"), "4\r");
    EXPECT_EQ(b.Type("ATD5551234\r"), "3\r");  // no phone line yet: NO CARRIER
    EXPECT_EQ(b.Type("ATV1\r"), "\r\nOK\r\n");
}

TEST(HayesModem, QuietModeSuppressesResultsButNotEcho) {
    Bench b;
    EXPECT_EQ(b.Type("ATQ1\r"), "ATQ1\r");
    EXPECT_EQ(b.Type("ATX99\r"), "ATX99\r");
    EXPECT_EQ(b.Type("ATQ0\r"), "ATQ0\r\r\nOK\r\n");
}

TEST(HayesModem, IgnoresTextOutsideCommandLines) {
    Bench b;
    // A lone carriage return and noise before the prefix give no result.
    EXPECT_EQ(b.Type("\r"), "\r");
    EXPECT_EQ(b.Type("xyzAT\r"), "xyzAT\r\r\nOK\r\n");
    EXPECT_EQ(b.Type("\x1b"), "\x1b");
    ASSERT_EQ(b.m.CommandLines().size(), 1u);
    EXPECT_EQ(b.m.CommandLines()[0], "AT");
}

TEST(HayesModem, StoresAndReportsRegisters) {
    Bench b;
    EXPECT_TRUE(b.Accepts("ATE1V1Q0S9=8S0=0S7=255S10=35X7"));
    EXPECT_EQ(b.m.Register(9), 8);
    EXPECT_EQ(b.m.Register(0), 0);
    EXPECT_EQ(b.m.Register(7), 255);
    EXPECT_EQ(b.m.Register(10), 35);
    EXPECT_EQ(b.m.ResultSet(), 7);
    EXPECT_EQ(b.Type("ATS7?S9?\r"), "ATS7?S9?\r\r\n255\r\n\r\n008\r\n\r\nOK\r\n");
    b.Type("ATE0V0\r");
    EXPECT_EQ(b.Type("ATS10?\r"), "035\r\n0\r");
    // Out of range: ERROR, the register keeps its value.
    EXPECT_EQ(b.Type("ATS7=256\r"), "4\r");
    EXPECT_EQ(b.Type("ATS99=1\r"), "4\r");
    EXPECT_EQ(b.m.Register(7), 255);
}

TEST(HayesModem, ErrorStopsTheLineAfterTheCommandsBeforeIt) {
    Bench b;
    EXPECT_EQ(b.Type("ATE0 X99 V0\r"), "ATE0 X99 V0\r\r\nERROR\r\n");
    EXPECT_FALSE(b.m.Echo());
    EXPECT_TRUE(b.m.Verbose());
    EXPECT_EQ(b.Type("ATK\r"), "\r\nERROR\r\n");
    EXPECT_EQ(b.Type("ATS\r"), "\r\nERROR\r\n");
}

TEST(HayesModem, BackspaceEditsTheLine) {
    Bench b;
    EXPECT_EQ(b.Type("ATX9\b7\r"), "ATX9\b7\r\r\nOK\r\n");
    EXPECT_EQ(b.m.ResultSet(), 7);
    // Rubbing out the T waits for another T.
    EXPECT_EQ(b.Type("AT\bTX3\r"), "AT\bTX3\r\r\nOK\r\n");
    EXPECT_EQ(b.m.ResultSet(), 3);
    EXPECT_EQ(b.m.CommandLines().back(), "ATX3");
    // S5 names the editing character.
    b.Type("ATS5=127\r");
    EXPECT_EQ(b.Type("ATX9\x7f"
                     "2\r"),
              "ATX9\x7f"
              "2\r\r\nOK\r\n");
    EXPECT_EQ(b.m.ResultSet(), 2);
}

TEST(HayesModem, RepeatsTheLastLineOnAslash) {
    Bench b;
    b.Type("ATS7=40\r");
    b.Type("ATS7=41\r");
    EXPECT_EQ(b.Type("A/"), "A/\r\nOK\r\n");
    EXPECT_EQ(b.m.Register(7), 41);
}

TEST(HayesModem, ResetRestoresTheDefaultsAndAnswersInThem) {
    Bench b;
    b.Type("ATE0V0X2S7=9S12=1\r");
    b.Type("ATQ1\r");
    EXPECT_EQ(b.Type("ATZ\r"), "\r\nOK\r\n");
    EXPECT_TRUE(b.m.Echo());
    EXPECT_TRUE(b.m.Verbose());
    EXPECT_FALSE(b.m.Quiet());
    EXPECT_EQ(b.m.ResultSet(), 4);
    EXPECT_EQ(b.m.Register(7), 50);
    EXPECT_EQ(b.m.Register(12), 50);
    EXPECT_EQ(b.Type("AT\r"), "AT\r\r\nOK\r\n");
}

// The probe's lines, in its order, and what each profile answers.
TEST(HayesModem, ProfilesRejectTheirCommands) {
    const std::vector<std::string> probe{"ATE1",     "ATQ0",   "ATV1",     "ATS9=8",
                                         "ATS7=255", "ATS0=0", "ATS10=35", "ATX4",
                                         "ATX99",    "ATX7",   "ATZ"};
    struct Case {
        const char* profile;
        const char* accepted;  // one letter per probe line: y OK, n ERROR
        bool atOk;
    };
    const Case cases[] = {
        {"standard", "yyyyyyyynyy", true},     {"accepts-everything", "yyyyyyyyyyy", true},
        {"rejects-x7", "yyyyyyyynny", true},   {"rejects-s7", "yyyynyyynyy", true},
        {"error-to-at", "yyyyyyyynyy", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        Bench b(Named(c.profile));
        EXPECT_EQ(b.Type("AT\r"), c.atOk ? "AT\r\r\nOK\r\n" : "AT\r\r\nERROR\r\n");
        std::string got;
        for (const auto& line : probe) got += b.Accepts(line) ? 'y' : 'n';
        EXPECT_EQ(got, c.accepted);
    }
}

TEST(HayesModem, RejectsRegisterAccessAndBareLetters) {
    Profile p;
    p.Rejects = {"S7", "S9=8", "D", "&D"};
    Bench b(p);
    EXPECT_FALSE(b.Accepts("ATS7?"));
    EXPECT_FALSE(b.Accepts("ATS7=50"));
    EXPECT_FALSE(b.Accepts("ATS9=8"));
    EXPECT_TRUE(b.Accepts("ATS9=6"));
    EXPECT_FALSE(b.Accepts("ATDT123"));
    EXPECT_FALSE(b.Accepts("AT&D2"));
    EXPECT_TRUE(b.Accepts("AT&C1"));
}

TEST(HayesModem, SilentModemHearsButNeverSpeaks) {
    Bench b(Named("silent"));
    EXPECT_EQ(b.Type("AT\r"), "");
    EXPECT_EQ(b.Type("ATE1V1Q0\r"), "");
    ASSERT_EQ(b.m.CommandLines().size(), 2u);
    EXPECT_EQ(b.m.CommandLines()[1], "ATE1V1Q0");
}

TEST(HayesModem, SwitchedOffModemIsDeafUntilSwitchedOnAndSettled) {
    Profile p = Named("switched-off");
    p.SettleMicros = 500000;
    Bench b(p);
    EXPECT_EQ(b.Type("AT\r"), "");
    b.m.SwitchOn(b.now);
    EXPECT_EQ(b.Type("AT\r"), "");  // still settling
    b.now += 500000;
    EXPECT_EQ(b.Type("AT\r"), "AT\r\r\nOK\r\n");
    b.m.SwitchOff();
    EXPECT_EQ(b.Type("AT\r"), "");
    EXPECT_EQ(b.m.CommandLines().size(), 1u);
}

TEST(HayesModem, IgnoresCommandsUntilSettledAfterDtrRises) {
    Bench b(Named("slow-start"));
    const uint64_t settle = b.m.GetProfile().SettleMicros;
    ASSERT_EQ(settle, 1000000u);
    b.m.SetDtr(false, b.now);
    EXPECT_EQ(b.Type("AT\r"), "");  // DTR low
    b.m.SetDtr(true, b.now);
    const uint64_t rose = b.now;
    EXPECT_EQ(b.Type("AT\r"), "");
    b.now = rose + settle - 2 * CharMicros;  // 'A' still too early, "T\r" after
    EXPECT_EQ(b.Type("AT\r"), "T\r");
    EXPECT_TRUE(b.m.CommandLines().empty());
    EXPECT_EQ(b.Type("AT\r"), "AT\r\r\nOK\r\n");
    // Every rise starts the settle time again.
    b.m.SetDtr(false, b.now);
    b.m.SetDtr(true, b.now);
    EXPECT_EQ(b.Type("AT\r"), "");
}

TEST(HayesModem, StripsBitSeven) {
    Bench b;
    EXPECT_EQ(b.Type("\xC1\xD4\x8D"), "AT\r\r\nOK\r\n");
}

TEST(HayesModem, DialAndAnswerWithoutALineGiveNoCarrier) {
    Bench b;
    EXPECT_EQ(b.Type("ATDP 555-1234\r"), "ATDP 555-1234\r\r\nNO CARRIER\r\n");
    EXPECT_EQ(b.Type("ATA\r"), "ATA\r\r\nNO CARRIER\r\n");
    EXPECT_EQ(b.m.CommandLines()[0], "ATDP 555-1234");
}

// Each result through the line events, in each result set, verbose and numeric.
TEST(HayesModem, LineResultsFollowTheResultSet) {
    struct Case {
        const char* name;
        int set;
        const char* verbose;
        const char* numeric;
    };
    const Case cases[] = {
        {"busy", 4, "BUSY", "7"},
        {"busy", 2, "NO CARRIER", "3"},
        {"dialtone", 4, "NO DIALTONE", "6"},
        {"dialtone", 3, "NO CARRIER", "3"},
        {"dialtone", 2, "NO DIALTONE", "6"},
        {"ringing", 7, "RINGING", "11"},
        {"connect1200", 4, "CONNECT 1200", "5"},
        {"connect1200", 0, "CONNECT", "1"},
        {"connect300", 4, "CONNECT", "1"},
        {"ring", 0, "RING", "2"},
        {"noanswer", 4, "NO ANSWER", "8"},
    };
    for (bool verbose : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " X" + std::to_string(c.set) +
                         (verbose ? " V1" : " V0"));
            Bench b;
            FakeLine line;
            b.m.AttachLine(&line);
            b.Type("ATE0V" + std::string(verbose ? "1" : "0") + "X" + std::to_string(c.set) + "\r");
            const std::string name = c.name;
            if (name == "ring") {
                b.out.clear();
                b.m.IncomingRing();
            } else {
                b.Type("ATDT5551234\r");
                EXPECT_EQ(line.dialled, "5551234");
                b.out.clear();
                if (name == "busy") b.m.LineFailed(Result::Busy);
                if (name == "dialtone") b.m.LineFailed(Result::NoDialtone);
                if (name == "noanswer") b.m.LineFailed(Result::NoAnswer);
                if (name == "ringing") b.m.LineRinging();
                if (name == "connect1200") b.m.LineConnected(1200, b.now);
                if (name == "connect300") b.m.LineConnected(300, b.now);
            }
            const std::string expected =
                verbose ? std::string("\r\n") + c.verbose + "\r\n" : std::string(c.numeric) + "\r";
            EXPECT_EQ(b.out, expected);
        }
    }
    // Below X5 the called side's ringing is not reported.
    Bench b;
    FakeLine line;
    b.m.AttachLine(&line);
    b.Type("ATX4DT1\r");
    b.out.clear();
    b.m.LineRinging();
    EXPECT_EQ(b.out, "");
}

struct OnLineBench : Bench {
    OnLineBench() {
        m.AttachLine(&line);
        Type("ATDT5551234\r");
        m.LineConnected(1200, now);
        out.clear();
    }
    // Moves the clock on and runs the modem's timers.
    void Wait(uint64_t micros) {
        now += micros;
        if (auto d = m.NextDeadline(); d && *d <= now) m.Advance(now);
    }
    FakeLine line;
};

TEST(HayesModem, OnLineDataGoesToTheLineAndBack) {
    OnLineBench b;
    EXPECT_TRUE(b.carrier);
    EXPECT_TRUE(b.m.OnLine());
    EXPECT_EQ(b.Type("Hi AT\r"), "");  // no echo, no commands
    EXPECT_EQ(b.line.sent, "Hi AT\r");
    b.m.FromLine('G');
    b.m.FromLine('A');
    EXPECT_EQ(b.out, "GA");
    b.m.CarrierLost();
    EXPECT_EQ(b.out, "GA\r\nNO CARRIER\r\n");
    EXPECT_FALSE(b.carrier);
    EXPECT_EQ(b.Type("AT\r"), "AT\r\r\nOK\r\n");
}

TEST(HayesModem, EscapeNeedsGuardTimeOnBothSides) {
    OnLineBench b;
    const uint64_t guard = 50 * 20000;  // S12 default: one second
    // Too soon after data: no escape.
    b.Type("x+++");
    b.Wait(2 * guard);
    EXPECT_TRUE(b.m.OnLine());
    EXPECT_EQ(b.out, "");
    // Silence, "+++", then data within the guard time: no escape.
    b.Type("+++");
    b.Wait(guard / 2);
    b.Type("y");
    b.Wait(2 * guard);
    EXPECT_TRUE(b.m.OnLine());
    // Pluses a guard time apart are not an escape.
    b.Type("+");
    b.Wait(guard);
    b.Type("+");
    b.Wait(guard);
    b.Type("+");
    b.Wait(2 * guard);
    EXPECT_TRUE(b.m.OnLine());
    // Silence, "+++", silence: OK exactly one guard time after the last plus.
    b.out.clear();
    b.Type("+++");
    const uint64_t lastPlus = b.now;
    ASSERT_TRUE(b.m.NextDeadline().has_value());
    EXPECT_EQ(*b.m.NextDeadline(), lastPlus + guard);
    b.Wait(guard - 1);
    EXPECT_EQ(b.out, "");
    b.Wait(1);
    EXPECT_EQ(b.out, "\r\nOK\r\n");
    EXPECT_FALSE(b.m.OnLine());
    EXPECT_TRUE(b.m.Connected());
    EXPECT_EQ(b.line.sent, "x++++++y++++++");  // the pluses went down the line as data
    // Back on line with O, then escape again and hang up.
    EXPECT_EQ(b.Type("ATO\r"), "ATO\r\r\nCONNECT 1200\r\n");
    EXPECT_TRUE(b.m.OnLine());
    b.Wait(guard);
    b.Type("+++");
    b.out.clear();
    b.Wait(guard);
    EXPECT_EQ(b.out, "\r\nOK\r\n");
    EXPECT_EQ(b.Type("ATH\r"), "ATH\r\r\nOK\r\n");
    EXPECT_EQ(b.line.hangUps, 1);
    EXPECT_FALSE(b.carrier);
    EXPECT_FALSE(b.m.Connected());
}

TEST(HayesModem, AnyCharacterStopsACallBeingSetUp) {
    Bench b;
    FakeLine line;
    b.m.AttachLine(&line);
    EXPECT_EQ(b.Type("ATDT123\r"), "ATDT123\r");
    EXPECT_EQ(line.dialMethod, 'T');
    EXPECT_EQ(b.Type("\x1b"), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(line.hangUps, 1);
    // A late connect from the line is ignored.
    b.out.clear();
    b.m.LineConnected(1200, b.now);
    EXPECT_EQ(b.out, "");
    EXPECT_FALSE(b.m.Connected());
}

TEST(HayesModem, DtrDropHangsUp) {
    OnLineBench b;
    b.m.SetDtr(false, b.now);
    EXPECT_EQ(b.out, "\r\nNO CARRIER\r\n");
    EXPECT_EQ(b.line.hangUps, 1);
    EXPECT_FALSE(b.carrier);
}

TEST(HayesModem, AutoAnswersAfterS0Rings) {
    Bench b;
    FakeLine line;
    b.m.AttachLine(&line);
    b.Type("ATS0=2\r");
    b.out.clear();
    b.m.IncomingRing();
    EXPECT_EQ(line.answers, 0);
    b.m.IncomingRing();
    EXPECT_EQ(line.answers, 1);
    EXPECT_EQ(b.out, "\r\nRING\r\n\r\nRING\r\n");
    // Not with the computer gone (DTR low).
    b.m.LineFailed(Result::NoCarrier);
    b.m.SetDtr(false, b.now);
    for (int i = 0; i < 3; ++i) b.m.IncomingRing();
    EXPECT_EQ(line.answers, 1);
}

}  // namespace
