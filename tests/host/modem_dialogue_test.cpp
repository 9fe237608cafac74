// Reply lines, result recognition, commands and the centisecond clock.
#include "app/modem_dialogue.h"

#include <chrono>

#include "fixture.h"

namespace {

using enum ModemResult;

class ModemDialogue : public ::testing::Test {
   protected:
    void SetUp() override {
        pc.Attach(0, &probe);
        test::StartProgram(pc);
        Settings.Port = '1';
        OpenPort();
    }
    void Deliver(const std::string& bytes) {
        for (char c : bytes) pc.Cable(0).ToComputer(static_cast<uint8_t>(c), sim::LineFormat{});
        pc.Advance((bytes.size() + 1) * sim::LineFormat{}.FrameMicros());
    }
    // Feeds the characters through PollModem one at a time.
    ModemResult Feed(const std::string& bytes) {
        TerminalState.LastResult = None;
        Deliver(bytes);
        while (!RingIsEmpty()) PollModem(false);
        return TerminalState.LastResult;
    }
    sim::SimPc pc{test::Config(test::FreshFolder())};
    test::LineProbe probe;
};

struct FramingCase {
    const char* Input;
    ModemResult Expected;
};

TEST_F(ModemDialogue, ResultRecognitionByFraming) {
    const std::string long80(80, 'K');
    const FramingCase cases[] = {
        {"\r\nCONNECT 1200\r\n", Connect1200},
        {"CONNECT 1200\r\n", None},  // no line feed before it: never collected
        {"\r\nCONNECT\r\n", Connect},
        {"\r\nCONNECT TDD\r\n", ConnectTdd},
        // Any other speed is a connection at 300 baud; 1200 with a suffix is 1200.
        {"\r\nCONNECT 2400\r\n", Connect},
        {"\r\nCONNECT 57600\r\n", Connect},
        {"\r\nCONNECT 12000\r\n", Connect},
        {"\r\nCONNECT 1200/REL\r\n", Connect1200},
        {"\r\nCONNECTED\r\n", None},
        {"\r\nCONNEC\r\n", None},
        {"\r\nconnect\r\n", None},
        {"\r\nOK\r\n", Ok},
        {"\n0\r", Ok},
        {"\n1\r", None},
        {"\r\nERROR\r\n", Error},
        {"\r\nBUSY\r\n", Busy},
        {"\r\nNO CARRIER\r\n", NoCarrier},
        {"\r\nNO DIALTONE\r\n", NoDialtone},
        {"\r\nNO ANSWER\r\n", None},
        {"\r\nRING\r\n", Ring},
        {"\r\nRINGING\r\n", Ringing},
        {"\r\nOK \r\n", None},
        {"ATZ\r\r\nOK\r\n", Ok},        // command echo first: collected only after a line feed
        {"\r\nOK\r\nGARBAGE\r", None},  // an unrecognised line clears the pending result
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.Input)));
        EXPECT_EQ(Feed(c.Input), c.Expected);
        TerminalState.ResponseLine.Clear();
        TerminalState.Collecting = false;
    }
}

// A length-prefixed string that holds a NUL is not equal to the literal that
// ends there, and the literal is never read past its end.
TEST(PString, ANulInsideIsACharacterLikeAnyOther) {
    String255 s;
    s.Append('?');
    s.Append('\0');
    const char literal[3] = {'?', 0, 0};  // a zero after the literal's end, as in rodata
    EXPECT_FALSE(s.Equals(literal));
    EXPECT_TRUE(s.Equals(String255("?")) == false);
    s.Length = 1;
    EXPECT_TRUE(s.Equals(literal));
    for (const char* word : {"0", "OK"}) {
        String255 line(word);
        line.Append('\0');
        EXPECT_EQ(LookUpResult(line), None) << word;
        line.Length = static_cast<uint8_t>(line.Length - 1);
        EXPECT_EQ(LookUpResult(line), Ok) << word;
    }
}

TEST_F(ModemDialogue, ZeroAndAllOnesAreDropped) {
    // An 8-bit line (DOSBox's UART does not clear bit 7) can deliver 255.
    RingReset();
    for (uint8_t c : {uint8_t('\r'), uint8_t('\n'), uint8_t('O'), uint8_t(0), uint8_t('K'),
                      uint8_t(255), uint8_t('\r')}) {
        ReceiveRing.WriteIndex =
            static_cast<uint16_t>((ReceiveRing.WriteIndex + 1) % ReceiveRingSize);
        ReceiveRing.Buffer[ReceiveRing.WriteIndex] = c;
    }
    TerminalState.LastResult = None;
    while (!RingIsEmpty()) PollModem(false);
    EXPECT_EQ(TerminalState.LastResult, Ok);
}

TEST_F(ModemDialogue, ReplyLineLongerThanEightyIsThrownAway) {
    // 80 collected, one more is appended: 81 characters, but no result.
    EXPECT_EQ(Feed("\n" + std::string(80, 'x') + "K\r"), None);
    // An 80-character line still counts (it matches nothing, but is looked up).
    Feed("\n" + std::string(80, 'x'));
    EXPECT_EQ(TerminalState.ResponseLine.Length, 80);
    Feed("y");
    EXPECT_EQ(TerminalState.ResponseLine.Length, 81);
    // With 81 collected, the next character (here the carriage return) first
    // discards the line and leaves collecting, so OK after it is not collected.
    EXPECT_EQ(Feed("\rOK\r"), None);
    EXPECT_EQ(TerminalState.ResponseLine.Length, 0);
    EXPECT_EQ(Feed("\nOK\r"), Ok);
}

TEST_F(ModemDialogue, SendCommandToASilentModem) {
    Deliver("stray");  // pending output is consumed, then thrown away
    const uint64_t start = pc.NowMicros();
    const auto wallStart = std::chrono::steady_clock::now();
    EXPECT_EQ(SendCommand("AT\r"), None);
    const auto wall = std::chrono::steady_clock::now() - wallStart;
    const double cs = test::VirtualCs(pc.NowMicros() - start);
    // 20 + 200 centiseconds of waiting, plus sending three characters at 300 baud.
    EXPECT_GE(cs, 220);
    EXPECT_LE(cs, 232);
    // What the 2.2 virtual seconds took on this host, as a figure (virtual
    // time never reads the host's clock: Clock.LongBusyWaitOnTheDosClockIsFastAndExact).
    const auto wallMicros = std::chrono::duration_cast<std::chrono::microseconds>(wall).count();
    RecordProperty("real_microseconds", static_cast<int>(wallMicros));
    EXPECT_EQ(probe.received, "AT\r");
    EXPECT_TRUE(RingIsEmpty());
    EXPECT_EQ(TerminalState.LastResult, None);
}

TEST_F(ModemDialogue, SendCommandReturnsTheReplyAndClears) {
    probe.onByte = [&](uint8_t b) {
        if (b == '\r')
            for (char c : std::string("\r\nOK\r\nextra"))
                pc.Cable(0).ToComputer(static_cast<uint8_t>(c), sim::LineFormat{});
    };
    const uint64_t start = pc.NowMicros();
    EXPECT_EQ(SendCommand("ATZ\r"), Ok);
    EXPECT_LT(test::VirtualCs(pc.NowMicros() - start), 60);
    EXPECT_EQ(TerminalState.LastResult, None);
    pc.Advance(100000);
    EXPECT_EQ(probe.received, "ATZ\r");
}

TEST_F(ModemDialogue, ResultArrivingBeforeTheCommandIsReturnedForIt) {
    Deliver("\r\nNO CARRIER\r\n");
    const uint64_t start = pc.NowMicros();
    EXPECT_EQ(SendCommand("ATH\r"), NoCarrier);
    // Recognised in the first pause: the reply wait ends at once.
    EXPECT_LT(test::VirtualCs(pc.NowMicros() - start), 15);
    pc.Advance(200000);
    EXPECT_EQ(probe.received, "ATH\r");
}

// The phone rings while the terminal talks to the modem (the answer popup
// initialises it then): a RING before the command or before its reply is
// not taken for the reply.
TEST_F(ModemDialogue, ARingIsNotTheCommandsReply) {
    Deliver("\r\nRING\r\n");
    probe.onByte = [&](uint8_t b) {
        if (b == '\r')
            for (char c : std::string("\r\nRING\r\n\r\nOK\r\n"))
                pc.Cable(0).ToComputer(static_cast<uint8_t>(c), sim::LineFormat{});
    };
    EXPECT_EQ(SendCommand("ATE1V1\r"), Ok);
    probe.onByte = [&](uint8_t b) {
        if (b == '\r')
            for (char c : std::string("\r\nRING\r\n"))
                pc.Cable(0).ToComputer(static_cast<uint8_t>(c), sim::LineFormat{});
    };
    const uint64_t start = pc.NowMicros();
    EXPECT_EQ(SendCommand("AT\r"), None) << "a modem that only rings gives no reply";
    EXPECT_GE(test::VirtualCs(pc.NowMicros() - start), 200);
}

TEST_F(ModemDialogue, WaitForResultWithAResultPendingTakesNothing) {
    Deliver("\r\nOK\r\n");
    TerminalState.LastResult = Busy;
    const uint64_t start = pc.NowMicros();
    WaitForResult(200);
    EXPECT_EQ(TerminalState.LastResult, Busy);
    EXPECT_EQ(RingPeek(), '\r');
    EXPECT_LT(pc.NowMicros() - start, 5000u);
}

TEST_F(ModemDialogue, SendStringSendsEachCharacter) {
    SendString("ATDT5551234\r");
    SendString("");
    pc.Advance(600000);
    EXPECT_EQ(probe.received, "ATDT5551234\r");
}

TEST(Clock, CentisecondsModulo65536) {
    sim::SimPc pc(test::Config(test::FreshFolder()));
    test::StartProgram(pc);
    pc.SetTimeOfDayCs(23 * 360000u + 59 * 6000u + 59 * 100u + 50);
    EXPECT_EQ(NowCs(), static_cast<uint16_t>((23u * 3600 + 59 * 60 + 59) * 100 + 50));
    pc.SetTimeOfDayCs(0);
    EXPECT_EQ(NowCs(), 0);
}

TEST(Clock, WaitAcrossMidnightEndsEarly) {
    sim::SimPc pc(test::Config(test::FreshFolder()));
    test::StartProgram(pc);
    // One second before midnight the clock reads 54,684; at midnight it
    // jumps to 0, so the difference grows by 10,752 at once.
    pc.SetTimeOfDayCs(8640000u - 100u);
    uint64_t start = pc.NowMicros();
    WaitCs(200);
    EXPECT_NEAR(test::VirtualCs(pc.NowMicros() - start), 100, 2);
    // The same wait away from midnight lasts its full time.
    pc.SetTimeOfDayCs(360000u);
    start = pc.NowMicros();
    WaitCs(200);
    EXPECT_NEAR(test::VirtualCs(pc.NowMicros() - start), 200, 2);
}

}  // namespace
