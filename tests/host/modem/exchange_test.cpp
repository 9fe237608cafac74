// The phone exchange on a fake clock: modem cores calling each other and the
// practice line's parties, seen as the computers behind the modems see them.
#include "modem/exchange.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "modem/parties.h"
#include "modem/practice_line.h"

namespace {

using modem::EventClock;
using modem::Exchange;
using modem::HayesModem;

constexpr uint64_t Ms = 1000;
constexpr uint64_t Second = 1000000;
constexpr uint64_t CharMicros = 33334;  // the computer's side: 300 baud

modem::Profile Named(const std::string& name) {
    modem::Profile p;
    EXPECT_TRUE(modem::FindProfile(name, p)) << name;
    return p;
}

// A computer behind a modem on the exchange: what it types, what it gets
// and when.
struct Computer {
    Computer(EventClock& c, modem::Profile p) : clock(c), m(std::move(p)) {
        m.ToComputer = [this](uint8_t ch) {
            out += static_cast<char>(ch);
            at.push_back(clock.NowMicros());
        };
        m.SetDtr(true, clock.NowMicros());
    }
    // Types characters one frame apart, running the exchange meanwhile.
    void Type(const std::string& s) {
        for (char ch : s) {
            clock.Advance(CharMicros);
            m.FromComputer(static_cast<uint8_t>(ch), clock.NowMicros());
            if (auto d = m.NextDeadline())
                clock.Schedule(*d, [this] { m.Advance(clock.NowMicros()); });
        }
    }
    // Time at which the text first appeared in the output, or 0.
    uint64_t TimeOf(const std::string& text, size_t from = 0) const {
        const size_t pos = out.find(text, from);
        return pos == std::string::npos ? 0 : at[pos + text.size() - 1];
    }
    size_t Count(const std::string& text) const {
        size_t n = 0;
        for (size_t pos = out.find(text); pos != std::string::npos; pos = out.find(text, pos + 1))
            ++n;
        return n;
    }
    EventClock& clock;
    HayesModem m;
    std::string out;
    std::vector<uint64_t> at;
};

class ExchangeTest : public ::testing::Test {
   protected:
    ExchangeTest() { modem::practice::AddPracticeLine(exchange); }
    Computer& Add(const std::string& number, const std::string& profile = "standard") {
        computers.push_back(std::make_unique<Computer>(clock, Named(profile)));
        EXPECT_TRUE(exchange.AddModem(number, computers.back()->m));
        return *computers.back();
    }
    // Runs the clock until the computer has seen text, at most `limit`.
    bool WaitFor(Computer& c, const std::string& text, uint64_t limit = 120 * Second) {
        const uint64_t until = clock.NowMicros() + limit;
        while (c.out.find(text) == std::string::npos) {
            if (clock.NowMicros() >= until) return false;
            clock.Advance(10 * Ms);
        }
        return true;
    }
    // A connected call between two fresh modems: a dials b, b answers.
    void Connect(Computer& a, Computer& b, const std::string& number = "555-0002") {
        a.Type("ATDT" + number + "\r");
        ASSERT_TRUE(WaitFor(b, "RING\r\n"));
        b.Type("ATA\r");
        ASSERT_TRUE(WaitFor(a, "CONNECT"));
        ASSERT_TRUE(WaitFor(b, "CONNECT"));
        clock.Advance(2 * Second);  // the guard time for a later escape
        a.out.clear(), a.at.clear(), b.out.clear(), b.at.clear();
    }

    EventClock clock{1000};
    std::vector<std::unique_ptr<Computer>> computers;  // outlive the exchange
    Exchange exchange{clock};
};

TEST_F(ExchangeTest, ModemsCallEachOtherRingByRingAndTalk) {
    Computer& a = Add("555-0001");
    Computer& b = Add("555-0002");
    a.Type("ATX7\r");
    a.out.clear(), a.at.clear();
    a.Type("ATDT (555) 0002\r");
    const uint64_t dialled = clock.NowMicros();
    ASSERT_TRUE(WaitFor(b, "RING"));
    clock.Advance(13 * Second);
    // The called computer hears RING at once and every 6 seconds; the caller
    // RINGING with each.
    ASSERT_EQ(b.Count("\r\nRING\r\n"), 3u);
    const uint64_t first = b.TimeOf("RING");
    EXPECT_LT(first - dialled, 2 * Second);
    EXPECT_EQ(b.TimeOf("RING", b.out.find("RING") + 1) - first, 6 * Second);
    EXPECT_EQ(a.out, "ATDT (555) 0002\r\r\nRINGING\r\n\r\nRINGING\r\n\r\nRINGING\r\n");
    EXPECT_EQ(b.m.Register(1), 3);  // S1 counts the rings

    b.Type("ATA\r");
    ASSERT_TRUE(WaitFor(a, "CONNECT 1200\r\n", 10 * Second));
    ASSERT_TRUE(WaitFor(b, "ATA\r\r\nCONNECT 1200\r\n", Second));
    EXPECT_TRUE(a.m.OnLine());
    EXPECT_TRUE(b.m.OnLine());
    EXPECT_EQ(exchange.ActiveCalls(), 1u);

    b.out.clear(), b.at.clear();
    a.Type("HELLO GA\r");
    clock.Advance(Second);
    EXPECT_EQ(b.out, "HELLO GA\r");
    a.out.clear();
    b.Type("HI\r");
    clock.Advance(Second);
    EXPECT_EQ(a.out, "HI\r");
}

TEST_F(ExchangeTest, EscapeKeepsTheCallAndHangUpGivesTheFarSideNoCarrier) {
    Computer& a = Add("555-0001");
    Computer& b = Add("555-0002");
    Connect(a, b);
    a.Type("+++");
    ASSERT_TRUE(WaitFor(a, "\r\nOK\r\n", 2 * Second));
    EXPECT_FALSE(a.m.OnLine());
    EXPECT_TRUE(a.m.Connected());
    EXPECT_EQ(b.out, "+++");  // the escape went across as data; b stays on line
    EXPECT_TRUE(b.m.OnLine());
    a.out.clear();
    a.Type("ATH\r");
    EXPECT_EQ(a.out, "ATH\r\r\nOK\r\n");
    const uint64_t hungUp = clock.NowMicros();
    ASSERT_TRUE(WaitFor(b, "\r\nNO CARRIER\r\n", 5 * Second));
    // b notices the lost carrier after its S10 delay (1.4 s).
    EXPECT_NEAR(double(b.TimeOf("NO CARRIER") - hungUp), 1.4e6, 0.05e6);
    EXPECT_FALSE(b.m.Connected());
    EXPECT_EQ(exchange.ActiveCalls(), 0u);
    // Both can call again.
    a.out.clear();
    b.Type("ATDT5550001\r");
    EXPECT_TRUE(WaitFor(a, "RING"));
}

TEST_F(ExchangeTest, DtrDropOnEitherSideEndsTheCall) {
    for (bool callerDrops : {true, false}) {
        SCOPED_TRACE(callerDrops ? "caller drops DTR" : "callee drops DTR");
        Computer& a = Add(callerDrops ? "555-0001" : "555-0011");
        Computer& b = Add(callerDrops ? "555-0002" : "555-0012");
        Connect(a, b, callerDrops ? "555-0002" : "555-0012");
        Computer& dropper = callerDrops ? a : b;
        Computer& other = callerDrops ? b : a;
        dropper.m.SetDtr(false, clock.NowMicros());
        EXPECT_EQ(dropper.out, "\r\nNO CARRIER\r\n");
        EXPECT_TRUE(WaitFor(other, "\r\nNO CARRIER\r\n", 5 * Second));
        EXPECT_EQ(exchange.ActiveCalls(), 0u);
    }
}

TEST_F(ExchangeTest, BusyWhenTheOtherIsInACallOrTheNumberIsBusy) {
    Computer& a = Add("555-0001");
    Computer& b = Add("555-0002");
    Computer& c = Add("555-0003");
    Connect(a, b);
    struct Case {
        const char* dial;
        const char* expected;
    };
    const Case cases[] = {
        {"ATDT5550002\r", "\r\nBUSY\r\n"},           // b is talking to a
        {"ATDT555-0102\r", "\r\nBUSY\r\n"},          // the busy number
        {"ATDT5550003\r", "\r\nBUSY\r\n"},           // itself
        {"ATX0DT555-0102\r", "\r\nNO CARRIER\r\n"},  // a result set without BUSY
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.dial);
        c.out.clear();
        c.Type(k.dial);
        ASSERT_TRUE(WaitFor(c, "\r\n", 5 * Second));
        clock.Advance(Second);
        EXPECT_EQ(c.out, std::string(k.dial) + k.expected);
    }
    EXPECT_TRUE(a.m.OnLine());
    EXPECT_EQ(b.out, "");  // no RING for b while it talks
}

TEST_F(ExchangeTest, NobodyAnsweringEndsWithNoCarrierAfterS7) {
    Computer& a = Add("555-0001");
    Computer& b = Add("555-0002");  // rings, its computer never answers
    for (const char* number : {"555-0103", "555-0002"}) {
        SCOPED_TRACE(number);
        a.out.clear(), a.at.clear();
        b.out.clear();
        a.Type(std::string("ATS7=30X7DT") + number + "\r");
        const uint64_t dialled = clock.NowMicros();
        ASSERT_TRUE(WaitFor(a, "NO CARRIER", 60 * Second));
        EXPECT_NEAR(double(a.TimeOf("NO CARRIER") - dialled), 30e6, 0.1e6);
        EXPECT_EQ(a.Count("RINGING"), 5u);  // 0, 6, ..., 24 s
        EXPECT_FALSE(a.m.Connected());
        // The called modem's ringing stops with the caller's giving up.
        const size_t rings = b.Count("RING");
        clock.Advance(20 * Second);
        EXPECT_EQ(b.Count("RING"), rings);
    }
    EXPECT_EQ(exchange.ActiveCalls(), 0u);
}

// A host that stalls moves the clock over many rings and the wait for
// carrier at once: the actions still run in time order, so the call ends at
// S7 and no ring comes after it, also with the timers of an earlier chat
// call (its idle question, its goodbye after 15 minutes) still queued.
TEST_F(ExchangeTest, AClockThatJumpsStillEndsTheRingingAtS7) {
    Computer& a = Add("555-0001");
    a.Type("ATS7=255X7DT555-0100\r");
    ASSERT_TRUE(WaitFor(a, "PRACTICE LINE GA\r\n", 30 * Second));
    clock.Advance(1100 * Ms);
    a.Type("+++");
    ASSERT_TRUE(WaitFor(a, "\r\nOK\r\n", 2 * Second));
    a.Type("ATH\r");
    ASSERT_EQ(exchange.ActiveCalls(), 0u);
    a.out.clear(), a.at.clear();
    a.Type("ATDT555-0103\r");
    const uint64_t dialled = clock.NowMicros();
    clock.Advance(20 * 60 * Second);  // all at once
    EXPECT_NEAR(double(a.TimeOf("NO CARRIER") - dialled), 255e6, 0.1e6);
    EXPECT_EQ(a.Count("RINGING"), 43u);  // 0, 6, ..., 252 s
    EXPECT_EQ(a.out.substr(a.out.size() - 14), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(exchange.ActiveCalls(), 0u);
}

TEST_F(ExchangeTest, UnknownNumberRingsAFewTimesDeadLineHasNoDialtone) {
    Computer& a = Add("555-0001");
    struct Case {
        const char* dial;
        const char* expected;
        uint64_t within;
    };
    const Case cases[] = {
        {"ATX7DT555-9999\r", "\r\nRINGING\r\n\r\nRINGING\r\n\r\nRINGING\r\n\r\nNO CARRIER\r\n",
         20 * Second},
        {"ATX4DT555-0104\r", "\r\nNO DIALTONE\r\n", 3 * Second},
        {"ATX3DT555-0104\r", "\r\nNO CARRIER\r\n", 3 * Second},
        {"ATX4DT\r", "\r\nNO CARRIER\r\n", 20 * Second},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.dial);
        a.out.clear();
        a.Type(k.dial);
        const uint64_t dialled = clock.NowMicros();
        ASSERT_TRUE(WaitFor(a, "NO ", k.within));
        EXPECT_GT(clock.NowMicros() - dialled, Second);
        clock.Advance(Second);
        EXPECT_EQ(a.out, std::string(k.dial) + k.expected);
    }
}

TEST_F(ExchangeTest, ConnectWordAndLineSpeedFollowBothProfiles) {
    struct Case {
        const char* caller;
        const char* callee;
        const char* callerWord;
        const char* calleeWord;
        uint64_t charMicros;  // on the phone line
    };
    const Case cases[] = {
        {"standard", "standard", "CONNECT 1200", "CONNECT 1200", 8334},
        {"300-only", "standard", "CONNECT", "CONNECT", 33334},
        {"standard", "300-only", "CONNECT", "CONNECT", 33334},
        {"tdd", "tdd", "CONNECT TDD", "CONNECT TDD", 165000},
        {"standard", "tdd", "CONNECT", "CONNECT TDD", 165000},
        {"reports-2400", "standard", "CONNECT 2400", "CONNECT", 33334},
    };
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.caller) + " calls " + k.callee);
        const std::string aNumber = "555-10" + std::to_string(n),
                          bNumber = "555-20" + std::to_string(n);
        ++n;
        Computer& a = Add(aNumber, k.caller);
        Computer& b = Add(bNumber, k.callee);
        a.Type("ATDT" + bNumber + "\r");
        ASSERT_TRUE(WaitFor(b, "RING\r\n"));
        b.Type("ATA\r");
        ASSERT_TRUE(WaitFor(a, "\r\nCONNECT", 5 * Second));
        clock.Advance(Second);
        EXPECT_EQ(a.out.substr(a.out.find("\r\nCONNECT")),
                  std::string("\r\n") + k.callerWord + "\r\n");
        EXPECT_EQ(b.out.substr(b.out.find("\r\nCONNECT")),
                  std::string("\r\n") + k.calleeWord + "\r\n");
        // Characters typed faster than the line carries them arrive a
        // character time apart.
        b.out.clear(), b.at.clear();
        for (char ch : std::string("ABCDE"))
            a.m.FromComputer(static_cast<uint8_t>(ch), clock.NowMicros());
        clock.Advance(2 * Second);
        ASSERT_EQ(b.out, "ABCDE");
        EXPECT_NEAR(double(b.at[4] - b.at[0]) / 4, double(k.charMicros), 2.0);
        a.m.SetDtr(false, clock.NowMicros());
        clock.Advance(5 * Second);
    }
}

TEST_F(ExchangeTest, CallerGivingUpStopsTheRingingAndAnswerWithoutACallFails) {
    Computer& a = Add("555-0001");
    Computer& b = Add("555-0002");
    a.Type("ATDT5550002\r");
    ASSERT_TRUE(WaitFor(b, "RING"));
    a.Type("\x1b");  // any key stops dialling
    EXPECT_EQ(a.out.substr(a.out.size() - 14), "\r\nNO CARRIER\r\n");
    clock.Advance(30 * Second);
    EXPECT_EQ(b.Count("RING"), 1u);
    EXPECT_EQ(exchange.ActiveCalls(), 0u);
    // Answering late, with nobody calling: off hook until S7, then NO CARRIER;
    // meanwhile callers find it busy.
    b.out.clear();
    b.Type("ATS7=10A\r");
    const uint64_t answered = clock.NowMicros();
    a.out.clear();
    a.Type("ATDT5550002\r");
    ASSERT_TRUE(WaitFor(a, "BUSY", 5 * Second));
    ASSERT_TRUE(WaitFor(b, "NO CARRIER", 15 * Second));
    EXPECT_NEAR(double(b.TimeOf("NO CARRIER") - answered), 10e6, 0.1e6);
}

TEST_F(ExchangeTest, AutoAnswerAfterS0Rings) {
    Computer& a = Add("555-0001");
    Computer& b = Add("555-0002");
    b.Type("ATS0=2\r");
    b.out.clear();
    a.Type("ATDT5550002\r");
    ASSERT_TRUE(WaitFor(a, "CONNECT 1200", 20 * Second));
    EXPECT_EQ(b.Count("RING\r\n"), 2u);
    EXPECT_TRUE(WaitFor(b, "CONNECT 1200", Second));
}

TEST_F(ExchangeTest, EchoPartySendsBackEveryCharacter) {
    Computer& a = Add("555-0001");
    a.Type("ATDT555-0101\r");
    ASSERT_TRUE(WaitFor(a, "CONNECT 1200\r\n", 20 * Second));
    a.out.clear(), a.at.clear();
    a.Type("Hello, GA\r\n\x08");
    clock.Advance(Second);
    EXPECT_EQ(a.out, "Hello, GA\r\n\x08");
    // The echoes come back at the pace they were typed.
    for (size_t i = 1; i < a.at.size(); ++i) EXPECT_EQ(a.at[i] - a.at[i - 1], CharMicros);
}

TEST_F(ExchangeTest, ChatPersonGreetsRepliesAndHangsUpAfterSkSk) {
    Computer& a = Add("555-0001");
    a.Type("ATX7DT555-0100\r");
    ASSERT_TRUE(WaitFor(a, "CONNECT 1200\r\n", 30 * Second));
    EXPECT_EQ(a.Count("RINGING"), 2u);  // it answers after two rings
    a.out.clear(), a.at.clear();
    const std::string greeting = "HELLO THIS IS THE PRACTICE LINE GA\r\n";
    ASSERT_TRUE(WaitFor(a, greeting, 20 * Second));
    EXPECT_EQ(a.out, greeting);
    // Typing speed: 8 characters a second.
    const double perChar = double(a.at.back() - a.at.front()) / double(greeting.size() - 1);
    EXPECT_NEAR(perChar / 125000.0, 1.0, 0.02);

    // Each answer on a line of its own: after a turn that ended without a
    // line end, a line end first.
    a.out.clear();
    a.Type("how are you ga ");
    ASSERT_TRUE(WaitFor(a, "GA\r\n", 20 * Second));
    EXPECT_EQ(a.out, "\r\nI AM FINE THANK YOU. HOW ARE YOU Q GA\r\n");
    a.out.clear();
    // A line break from the caller's terminal does not end the turn.
    a.Type("I AM FINE\r\nTOO GA\r");
    ASSERT_TRUE(WaitFor(a, "GA\r\n", 20 * Second));
    EXPECT_EQ(a.out, "I READ YOU. YOU SAID I AM FINE TOO GA\r\n");
    a.out.clear();
    a.Type("BYE SK SK");  // and so does a pause
    ASSERT_TRUE(WaitFor(a, "NO CARRIER", 30 * Second));
    EXPECT_EQ(a.out, "\r\nTHANK YOU FOR CALLING. BYE BYE SK SK\r\n\r\nNO CARRIER\r\n");
    EXPECT_FALSE(a.m.Connected());
    EXPECT_EQ(exchange.ActiveCalls(), 0u);
}

TEST_F(ExchangeTest, ChatPersonAsksThenHangsUpWhenNobodyTypes) {
    Computer& a = Add("555-0001");
    a.Type("ATDT555-0100\r");
    ASSERT_TRUE(WaitFor(a, "PRACTICE LINE GA\r\n", 30 * Second));
    ASSERT_TRUE(WaitFor(a, "NO CARRIER", 200 * Second));
    EXPECT_NE(a.out.find("ARE YOU STILL THERE Q GA\r\n"), std::string::npos);
    EXPECT_NE(a.out.find("SK SK\r\n\r\nNO CARRIER\r\n"), std::string::npos);
}

TEST_F(ExchangeTest, RemovedModemEndsItsCallAndItsNumberIsFree) {
    Computer& a = Add("555-0001");
    Computer& b = Add("555-0002");
    Connect(a, b);
    exchange.RemoveModem(b.m);
    EXPECT_TRUE(WaitFor(a, "NO CARRIER", 5 * Second));
    EXPECT_EQ(exchange.NumberOf(b.m), "");
    a.out.clear();
    a.Type("ATX7DT5550002\r");
    ASSERT_TRUE(WaitFor(a, "RINGING", 5 * Second));  // nobody has the number now
    Computer& c = Add("555-0002");
    EXPECT_EQ(exchange.NumberOf(c.m), "555-0002");
    EXPECT_FALSE(exchange.AddModem("5550002", b.m));
}

// A modem that leaves in any phase of a call is freed, and a new one takes
// its number: the call ends for the other side as a hang-up would, and
// nothing reaches the freed modem (the sanitized build reports a use of it).
TEST_F(ExchangeTest, ModemThatLeavesMidCallIsFreedAndItsNumberTaken) {
    struct Case {
        const char* phase;
        const char* callerSees;  // after the dial line's echo
        bool newOneRings;        // the call rings whoever has the number now
    };
    const Case cases[] = {
        {"dialling", "\r\nRING", true},
        {"ringing", "\r\nNO CARRIER\r\n", false},
        {"connected", "\r\nNO CARRIER\r\n", false},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        const std::string mine = "555-07" + std::to_string(10 + k);
        const std::string theirs = "555-08" + std::to_string(10 + k++);
        Computer& a = Add(mine);
        auto b = std::make_unique<Computer>(clock, Named("standard"));
        ASSERT_TRUE(exchange.AddModem(theirs, b->m));
        if (std::string(c.phase) == "connected") {
            Connect(a, *b, theirs);
        } else {
            a.Type("ATX7DT" + theirs + "\r");
            if (std::string(c.phase) == "ringing") ASSERT_TRUE(WaitFor(*b, "RING"));
        }
        a.out.clear();
        exchange.RemoveModem(b->m);
        b.reset();
        auto next = std::make_unique<Computer>(clock, Named("standard"));
        ASSERT_TRUE(exchange.AddModem(theirs, next->m));
        clock.Advance(20 * Second);
        if (c.newOneRings) {
            EXPECT_EQ(next->out.substr(0, 8), "\r\nRING\r\n");
            EXPECT_EQ(a.out.substr(0, 11), "\r\nRINGING\r\n");
        } else {
            EXPECT_EQ(a.out, c.callerSees);
            EXPECT_EQ(next->out, "");
        }
        a.Type("ATH\r");
        exchange.RemoveModem(next->m);
        clock.Advance(2 * Second);
        EXPECT_EQ(exchange.ActiveCalls(), 0u);
    }
}

// A computer that gives its modem more than the line carries: the line's
// buffer takes what fits (Room says how much), the rest is lost; what was
// taken arrives whole, in order, a character time apart, with one timer for
// the whole run. A held receiver gets nothing until it is released; a
// discarded call carries nothing more.
TEST_F(ExchangeTest, TheLineBuffersWhatItCannotCarryYetAndNoMore) {
    Computer& a = Add("555-0001");
    Computer& b = Add("555-0002");
    Connect(a, b);
    const size_t whole = exchange.Timing().LineBufferBytes + 1;
    EXPECT_EQ(exchange.Room(a.m), whole);
    std::string sent;
    for (size_t i = 0; i < whole + 500; ++i) sent += static_cast<char>('a' + i % 26);
    const uint64_t start = clock.NowMicros();
    for (char ch : sent) a.m.FromComputer(static_cast<uint8_t>(ch), start);
    EXPECT_EQ(exchange.Room(a.m), 0u);
    EXPECT_EQ(exchange.Room(b.m), whole);  // the other direction is free
    EXPECT_EQ(exchange.Buffered(), whole);
    EXPECT_LT(clock.Pending(), 10u);
    const uint64_t charMicros = 8334;  // 1200 baud, ten bits
    clock.Advance(2 * Second);
    EXPECT_EQ(b.out.size(), 2 * Second / charMicros);
    EXPECT_EQ(exchange.Room(a.m), b.out.size());
    while (b.out.size() < whole && clock.NowMicros() - start < 60 * Second) clock.Advance(Second);
    EXPECT_TRUE(b.out == sent.substr(0, whole)) << b.out.size() << " characters";
    EXPECT_EQ(b.at.back() - start, whole * charMicros);
    EXPECT_EQ(exchange.Buffered(), 0u);

    b.out.clear();
    exchange.Hold(b.m, true);
    a.Type("HELD");
    clock.Advance(5 * Second);
    EXPECT_EQ(b.out, "");
    EXPECT_EQ(exchange.Room(a.m), whole - 4);
    exchange.Hold(b.m, false);
    clock.Advance(Second);
    EXPECT_EQ(b.out, "HELD");

    for (char ch : std::string("GONE")) a.m.FromComputer(uint8_t(ch), clock.NowMicros());
    for (char ch : std::string("BACK")) b.m.FromComputer(uint8_t(ch), clock.NowMicros());
    exchange.Discard(a.m);
    EXPECT_EQ(exchange.Buffered(), 0u);
    clock.Advance(5 * Second);
    EXPECT_EQ(b.out, "HELD");
    EXPECT_EQ(a.out, "");
    a.Type("NEXT");
    clock.Advance(Second);
    EXPECT_EQ(b.out, "HELDNEXT");
}

}  // namespace
