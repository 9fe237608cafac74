// The serial driver on the simulated 8250 and 8259.
#include "app/serial_port.h"

#include "app/cs_clock.h"
#include "fixture.h"

namespace {

// These tests drive the serial code against simulated UARTs and an interrupt controller, checking
// both the registers and the characters that pass. Incoming characters go onto a simulated cable,
// the receive interrupt puts them into the ring as machine time advances, and the test takes them
// out; outgoing ones are caught by a line probe. The port settings must be in place before the
// port is opened, since opening picks the base address, interrupt line and vector from them. The
// last test replaces the host's clock to show that delays outside the machine cost no characters.
struct PortCase {
    char Port;
    sim::Bus BusKind;
    uint8_t SettingsIrq;
    uint16_t Base;
    uint8_t Irq;
};

TEST(PortTable, BaseAndInterruptLineByBusKind) {
    const PortCase cases[] = {
        {'1', sim::Bus::Isa, 5, 0x3F8, 4},           {'2', sim::Bus::Isa, 5, 0x2F8, 3},
        {'3', sim::Bus::Isa, 5, 0x3E8, 5},           {'4', sim::Bus::Isa, 2, 0x2E8, 2},
        {'1', sim::Bus::MicroChannel, 5, 0x3F8, 4},  {'2', sim::Bus::MicroChannel, 5, 0x2F8, 3},
        {'3', sim::Bus::MicroChannel, 5, 0x3220, 3}, {'4', sim::Bus::MicroChannel, 5, 0x3228, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.Port) + (c.BusKind == sim::Bus::Isa ? " ISA" : " MCA"));
        auto config = test::Config(test::FreshFolder());
        config.ComPresent = {true, true, true, true};
        config.BusKind = c.BusKind;
        sim::SimPc pc(config);
        test::StartProgram(pc);
        // Must come before OpenPort, which chooses between the two sets of addresses for ports 3
        // and 4 by this flag.
        TerminalState.MicroChannel = DetectMicroChannel();
        Settings.Port = c.Port;
        Settings.Irq = c.SettingsIrq;
        OpenPort();
        const int slot = c.Port - '1';
        EXPECT_EQ(pc.UartBase(slot), c.Base);
        EXPECT_EQ(SerialPort.Base, c.Base);
        EXPECT_EQ(pc.Uart(slot).Ier, 0x01);
        // A clear bit in the controller's mask lets the line through.
        EXPECT_EQ(pc.PicMask() & (1 << c.Irq), 0);
        EXPECT_EQ(pc.Vector(static_cast<uint8_t>(8 + c.Irq)), HandlerAddress(SerialReceive));
        ClosePort();
    }
}

struct ConfigCase {
    sim::ConfigTable Table;
    sim::Bus BusKind;
    bool Expected;
};

TEST(PortTable, MicroChannelDetection) {
    // Both conditions are needed: without the BIOS configuration table the answer is false even on
    // a Micro Channel machine.
    const ConfigCase cases[] = {
        {sim::ConfigTable::Unsupported, sim::Bus::MicroChannel, false},
        {sim::ConfigTable::Present, sim::Bus::Isa, false},
        {sim::ConfigTable::Present, sim::Bus::MicroChannel, true},
    };
    for (const auto& c : cases) {
        auto config = test::Config(test::FreshFolder());
        config.Int15C0 = c.Table;
        config.BusKind = c.BusKind;
        sim::SimPc pc(config);
        test::StartProgram(pc);
        EXPECT_EQ(DetectMicroChannel(), c.Expected);
    }
}

class SerialPortTest : public ::testing::Test {
   protected:
    void SetUp() override {
        pc.Attach(0, &probe);
        test::StartProgram(pc);
        Settings.Port = '1';
        oldVector = pc.Vector(0x0C);
        maskBefore = pc.PicMask();
    }
    // Sends the bytes down the cable and runs the machine for one frame time more than they need,
    // so the last one is also received and handled.
    void Deliver(const std::string& bytes) {
        for (char c : bytes) pc.Cable(0).ToComputer(static_cast<uint8_t>(c), sim::LineFormat{});
        pc.Advance((bytes.size() + 1) * sim::LineFormat{}.FrameMicros());
    }
    sim::SimPc pc{test::Config(test::FreshFolder())};
    test::LineProbe probe;
    FarPointer oldVector{};
    uint8_t maskBefore = 0;
};

TEST_F(SerialPortTest, OpenProgramsUartAndController) {
    // Set beforehand so that the checks below prove OpenPort clears them, not that they were clear
    // already.
    TerminalState.ExitRequested = true;
    TerminalState.OnLine = true;
    TerminalState.Collecting = true;
    const int eoiBefore = pc.EndOfInterruptCount();
    OpenPort();
    const auto u = pc.Uart(0);
    // Seven data bits, one stop bit and a parity bit fixed at 0 (space parity), with the divisor
    // latch closed.
    EXPECT_EQ(u.Lcr, 0x3A);
    // DTR, RTS and OUT2; on a PC the UART's interrupt reaches the controller only with OUT2 on.
    EXPECT_EQ(u.Mcr, 0x0B);
    EXPECT_EQ(u.Ier, 0x01);
    // 115200 / 384 = 300 baud, the speed a freshly opened port has.
    EXPECT_EQ(u.Divisor, 0x0180);
    EXPECT_EQ(pc.PicMask(), maskBefore & ~0x10);
    EXPECT_GT(pc.EndOfInterruptCount(), eoiBefore);
    EXPECT_EQ(pc.Vector(0x0C), HandlerAddress(SerialReceive));
    EXPECT_TRUE(probe.dtr);
    EXPECT_FALSE(TerminalState.ExitRequested);
    EXPECT_FALSE(TerminalState.OnLine);
    EXPECT_FALSE(TerminalState.Collecting);
    EXPECT_TRUE(TerminalState.EchoMode);
    EXPECT_TRUE(TerminalState.EchoTestPending);
    EXPECT_TRUE(RingIsEmpty());
    // An empty ring gives 0, the same as a received NUL, so callers that must tell them apart ask
    // RingIsEmpty first.
    EXPECT_EQ(RingGet(), 0);
}

TEST_F(SerialPortTest, CloseRestoresEverything) {
    OpenPort();
    ClosePort();
    const auto u = pc.Uart(0);
    EXPECT_EQ(u.Mcr, 0x00);
    EXPECT_EQ(u.Ier, 0x00);
    // The line is masked again, so no interrupt can arrive for a handler that is no longer
    // installed.
    EXPECT_NE(pc.PicMask() & 0x10, 0);
    EXPECT_EQ(pc.Vector(0x0C), oldVector);
    EXPECT_FALSE(probe.dtr);
}

TEST_F(SerialPortTest, BaudSwitchesWriteTheDivisorAndKeepTheLineFormat) {
    struct RateCase {
        void (*Switch)();
        uint16_t Divisor;
        uint32_t Baud;
    };
    // 1200 comes twice, to cover the switch up from 300 as well; 115200 / 96 = 1200.
    const RateCase cases[] = {
        {SetBaud1200, 0x0060, 1200}, {SetBaud300, 0x0180, 300}, {SetBaud1200, 0x0060, 1200}};
    OpenPort();
    for (const auto& c : cases) {
        c.Switch();
        const auto u = pc.Uart(0);
        EXPECT_EQ(u.Divisor, c.Divisor);
        // Bit 7 opens the divisor latch for the change; left set, the next data byte would go into
        // the divisor instead of out on the line.
        EXPECT_EQ(u.Lcr, 0x3A);
        probe.formats.clear();
        SendByte('A');
        // Ten bits at 300 baud take about 33 ms, so 40 ms is enough at either speed.
        pc.Advance(40000);
        ASSERT_EQ(probe.formats.size(), 1u);
        EXPECT_EQ(probe.formats[0].ToString(), std::to_string(c.Baud) + " 7S1");
    }
}

TEST_F(SerialPortTest, SendByteGoesOutSevenBitsWide) {
    OpenPort();
    for (uint8_t b : {uint8_t('A'), uint8_t(0xC1), uint8_t('\r')}) SendByte(b);
    pc.Advance(200000);
    EXPECT_EQ(probe.received, std::string("AA\r"));
    ASSERT_EQ(pc.SentBytes(0).size(), 3u);
    // 0xC1 loses its top bit on the way and leaves as 0x41, a second 'A'.
    EXPECT_EQ(pc.SentBytes(0)[1].Data, 0x41);
}

TEST_F(SerialPortTest, RingPeekGetAndWrap) {
    OpenPort();
    Deliver("Z");
    EXPECT_EQ(RingPeek(), 'Z');
    EXPECT_EQ(RingPeek(), 'Z');
    EXPECT_EQ(RingGet(), 'Z');
    EXPECT_TRUE(RingIsEmpty());
    EXPECT_EQ(RingGet(), 0);
    // 1024 arrivals, each taken: the indices wrap and the ring reads empty.
    std::string got;
    // More arrivals than can wait at once, so both indices must pass the end of the ring.
    for (int i = 0; i < 1024; ++i) {
        Deliver(std::string(1, static_cast<char>('a' + i % 26)));
        got += static_cast<char>(RingGet());
    }
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(got[static_cast<size_t>(i)], 'a' + i % 26) << i;
    EXPECT_TRUE(RingIsEmpty());
    EXPECT_EQ(ReceiveRing.WriteIndex, ReceiveRing.ReadIndex);
}

TEST_F(SerialPortTest, FullRingDropsTheNewestAndNeverRepeats) {
    OpenPort();
    std::string sent;
    // Codes 32 to 121 fit in seven bits and are never 0, so each one comes back unchanged.
    for (int i = 0; i < 1030; ++i) sent += static_cast<char>(32 + i % 90);
    Deliver(sent);
    std::string got;
    while (!RingIsEmpty()) got += static_cast<char>(RingGet());
    // 1023 characters wait at most; those after them were dropped.
    EXPECT_EQ(got, sent.substr(0, 1023));
    // 1030 sent less 1023 kept.
    EXPECT_EQ(ReceiveRing.Dropped, 7);
    // A full ring must recover once it is emptied.
    Deliver("!");
    EXPECT_EQ(RingGet(), '!');
    EXPECT_TRUE(RingIsEmpty());
}

TEST_F(SerialPortTest, ReceivedSevenBitWordHasBitSevenClear) {
    OpenPort();
    Deliver("\xC1");
    EXPECT_EQ(RingGet(), 0x41);
}

}  // namespace

// The Linux program runs the machine on the host's clock. Here the host is
// a scripted clock that jumps at the moment each case names, as a loaded or
// stopped host would make it jump; a burst at 1200 baud must arrive whole
// whatever the host does, only later.
struct SlowHostCase {
    const char* What;
    // How much host time a look at the clock finds gone, given the machine.
    uint64_t (*Jump)(const sim::SimPc& pc, int look);
};

// Each case lets host time leap at a different moment. 100 ms is about 12 characters at 1200 baud,
// while the 8250 holds just one unread, so characters would be lost if the machine ran through the
// whole leap before the handler could read.
TEST(SlowHost, ABurstArrivesWholeWhereverTheHostFallsBehind) {
    static const SlowHostCase cases[] = {
        {"a BIOS call with interrupts off, as through a wrapping hook",
         [](const sim::SimPc& pc, int) -> uint64_t { return pc.InterruptsEnabled() ? 0 : 100000; }},
        {"the receive handler between its interrupt and its read",
         [](const sim::SimPc& pc, int) -> uint64_t {
             return (pc.PicInService() & 0x10) ? 100000 : 0;
         }},
        {"every look at the clock, 20 ms each",
         [](const sim::SimPc&, int) -> uint64_t { return 20000; }},
        {"a process stopped for a minute",
         [](const sim::SimPc&, int look) -> uint64_t { return look == 50 ? 60000000 : 0; }},
    };
    std::string sent;
    for (int i = 0; i < 600; ++i) sent += static_cast<char>('!' + i % 90);
    for (const SlowHostCase& c : cases) {
        SCOPED_TRACE(c.What);
        uint64_t host = 0;
        int looks = 0;
        auto config = test::Config(test::FreshFolder());
        config.RealTime = true;
        // Null while the machine is being built and set up, so the clock neither asks an
        // unfinished machine for its state nor counts those looks.
        sim::SimPc* machine = nullptr;
        config.HostClockMicros = [&] {
            // A few microseconds at every look, and the case's jumps.
            host += 5;
            if (machine) host += c.Jump(*machine, ++looks);
            return host;
        };
        // Sleeping only moves the scripted clock on, so the test does not really wait.
        config.HostSleep = [&](uint64_t micros) { host += micros; };
        sim::SimPc pc(config);
        test::LineProbe probe;
        pc.Attach(0, &probe);
        test::StartProgram(pc);
        Settings.Port = '1';
        OpenPort();
        SetBaud1200();
        // From here on the jumps apply, and look 50 is counted from this point.
        machine = &pc;
        sim::LineFormat format;
        format.Baud = 1200;
        // All 600 characters are queued at once but take about 8.3 ms each on the line, some 5
        // seconds of machine time.
        for (char ch : sent) pc.Cable(0).ToComputer(static_cast<uint8_t>(ch), format);
        // The terminal's loop, cut down: a wrapped BIOS call, a look at the
        // clock, a key poll (the host sleeps there a little), the ring emptied.
        std::string got;
        // The limit on rounds turns a lost character into a failed comparison instead of an
        // endless loop.
        for (int round = 0; round < 100000 && got.size() < sent.size(); ++round) {
            const uint16_t flags = DisableInterrupts();
            Registers r{};
            r.AX = 0x0300;
            CallInterrupt(0x10, r);
            RestoreInterrupts(flags);
            (void)NowCs();
            r.AX = 0x0100;
            CallInterrupt(0x16, r);
            while (!RingIsEmpty()) got += static_cast<char>(RingGet());
        }
        // Stops the jumps before the port is closed and the machine is destroyed, when the clock
        // must no longer look into it.
        machine = nullptr;
        EXPECT_EQ(got, sent);
        // Losses are checked in both places they can happen: in the UART before the handler reads,
        // and in a full ring.
        EXPECT_EQ(pc.Overruns(0), 0u);
        EXPECT_EQ(ReceiveRing.Dropped, 0);
        ClosePort();
    }
}
