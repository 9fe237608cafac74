// The simulated 8250: frame timing and format, receive masking and errors,
// absent ports, the interrupt output.
#include <gtest/gtest.h>

#include "sim_test_support.h"

using namespace simtest;

namespace {
constexpr uint16_t Com1 = 0x3F8;

// Every test starts with a new PC whose first serial port is cabled to the probe, which records
// the characters and control line changes that reach the far end.
struct UartTest : ::testing::Test {
    sim::SimPc pc;
    Probe probe;
    UartTest() { pc.Attach(0, &probe); }
};

// The bit rate is 115200 / Divisor: 0x0180 is 384, giving 300. FrameMicros counts start, data,
// parity and stop bits, rounded up: 7S1 has 10 bits, so at 300 baud it takes 33333.3, or 33334.
struct FormatCase {
    uint16_t Divisor;
    uint8_t Lcr;
    const char* Format;
    uint64_t FrameMicros;
};

TEST_F(UartTest, FramesGoOutOneFrameTimeAfterTheWriteInTheLineControlFormat) {
    const FormatCase cases[] = {
        {0x0180, 0x3A, "300 7S1", 33334},  // the terminal's line
        {0x0060, 0x3A, "1200 7S1", 8334}, {0x000C, 0x03, "9600 8N1", 1042},
        {0x0180, 0x1B, "300 8E1", 36667}, {0x0060, 0x06, "1200 7N2", 8334},
        {0x0060, 0x0E, "1200 7O2", 9167}, {0x0060, 0x2A, "1200 7M1", 8334},
        {0x0060, 0x0A, "1200 7O1", 8334},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.Format);
        // The machine and the probe each keep their own record, and both must be empty for the
        // counts of one in each case.
        pc.ClearSentBytes(0);
        probe.Received.clear();
        ProgramUart(Com1, c.Divisor, c.Lcr);
        const uint64_t start = pc.NowMicros();
        OutPort(Com1 + Uart::Data, 0xC1);
        // Taken after the write because port accesses can themselves move the simulated clock; the
        // frame is timed from here.
        const uint64_t written = pc.NowMicros();
        ASSERT_TRUE(probe.Received.empty());
        pc.Advance(c.FrameMicros + 10);
        ASSERT_EQ(probe.Received.size(), 1u);
        EXPECT_EQ(probe.Received[0].Format.ToString(), c.Format);
        EXPECT_EQ(probe.Received[0].Format.FrameMicros(), c.FrameMicros);
        EXPECT_EQ(probe.Received[0].At, written + c.FrameMicros);
        EXPECT_GE(written, start);
        // With seven data bits the top bit is lost: 0xC1 & 0x7F is 0x41.
        const uint8_t expected = (c.Lcr & 3) == 3 ? 0xC1 : 0x41;  // only the data bits travel
        EXPECT_EQ(probe.Received[0].Data, expected);
        ASSERT_EQ(pc.SentBytes(0).size(), 1u);
        EXPECT_EQ(pc.SentBytes(0)[0].Data, expected);
        EXPECT_EQ(pc.SentBytes(0)[0].Format.ToString(), c.Format);
    }
}

TEST_F(UartTest, LineStatusShowsHoldingRegisterAndShiftRegisterSeparately) {
    ProgramUart(Com1, 0x0180, 0x3A);
    const uint8_t idle = InPort(Com1 + Uart::LineStatus);
    // 0x20 is the empty holding register and 0x40 the whole transmitter idle. The test follows the
    // pair through 0x60, 0x20, 0x00, 0x20 and back to 0x60.
    EXPECT_EQ(idle & 0x60, 0x60);
    OutPort(Com1 + Uart::Data, 'A');
    // 'A' moved into the shift register: THR is free, the transmitter busy.
    EXPECT_EQ(pc.Uart(0).Lsr & 0x60, 0x20);
    OutPort(Com1 + Uart::Data, 'B');
    EXPECT_EQ(pc.Uart(0).Lsr & 0x60, 0x00);
    // A poll for THR empty returns when 'A' has finished and 'B' moved on.
    const uint64_t before = pc.NowMicros();
    // Nothing in the loop advances the time except the port read itself, so it ends only because
    // reading the status register lets simulated time pass.
    while (!(InPort(Com1 + Uart::LineStatus) & Uart::LsrTransmitHoldingEmpty)) {
    }
    EXPECT_EQ(pc.SentText(0), "A");
    EXPECT_LT(pc.NowMicros() - before, 33334u + 100u);
    EXPECT_EQ(pc.Uart(0).Lsr & 0x60, 0x20);
    pc.Advance(40000);
    EXPECT_EQ(pc.SentText(0), "AB");
    EXPECT_EQ(pc.Uart(0).Lsr & 0x60, 0x60);
    ASSERT_EQ(probe.Received.size(), 2u);
    // 'B' was waiting in the holding register, so its frame follows that of 'A' without a gap.
    EXPECT_EQ(probe.Received[1].At - probe.Received[0].At, 33334u);
}

TEST_F(UartTest, ReceivedCharactersAreMaskedToTheWordLengthAndSpacedByFrames) {
    ProgramUart(Com1, 0x0180, 0x3A);
    const sim::LineFormat line{300, 7, 'S', 1};
    const uint64_t start = pc.NowMicros();
    pc.Cable(0).ToComputer(0xC1, line);
    pc.Cable(0).ToComputer('K', line);
    EXPECT_EQ(pc.Cable(0).PendingToComputer(), 2u);
    // Stops one microsecond short of the frame's end. The flag is then read from the chip's state
    // and not through the port, which could move the clock past the moment being tested.
    pc.Advance(line.FrameMicros() - 1);
    EXPECT_EQ(pc.Uart(0).Lsr & Uart::LsrDataReady, 0);
    pc.Advance(1);
    EXPECT_EQ(pc.Uart(0).Lsr & Uart::LsrDataReady, Uart::LsrDataReady);
    EXPECT_EQ(pc.Cable(0).PendingToComputer(), 1u);
    EXPECT_EQ(InPort(Com1 + Uart::LineStatus) & 0x0F, Uart::LsrDataReady);
    EXPECT_EQ(InPort(Com1 + Uart::Data), 0x41);
    EXPECT_EQ(InPort(Com1 + Uart::LineStatus) & Uart::LsrDataReady, 0);
    while (pc.NowMicros() < start + 2 * line.FrameMicros()) pc.Advance(100);
    EXPECT_EQ(InPort(Com1 + Uart::Data), 'K');
}

TEST_F(UartTest, UnreadCharacterIsOverrunAndForeignFormatArrivesAsFramingError) {
    ProgramUart(Com1, 0x0180, 0x3A);
    const sim::LineFormat line{300, 7, 'S', 1};
    pc.Cable(0).ToComputer('A', line);
    pc.Cable(0).ToComputer('B', line);
    // Long enough for both characters to arrive with no read between them. 'B' replaces 'A' in the
    // receive register, and the overrun bit reports the loss.
    pc.Advance(3 * line.FrameMicros());
    EXPECT_EQ(InPort(Com1 + Uart::LineStatus) & 0x0F, Uart::LsrDataReady | Uart::LsrOverrun);
    EXPECT_EQ(InPort(Com1 + Uart::Data), 'B');
    EXPECT_EQ(InPort(Com1 + Uart::LineStatus) & 0x0F, 0);  // errors clear when read

    // A 1200-baud 8N1 character on a 300-baud 7S1 receiver: garbled, every time alike.
    uint8_t garbled[2];
    for (uint8_t& g : garbled) {
        pc.Cable(0).ToComputer('H', sim::LineFormat{1200, 8, 'N', 1});
        // A 1200-baud 8N1 frame takes 8334 microseconds, so one 300-baud frame time of 33334 is
        // ample.
        pc.Advance(line.FrameMicros());
        EXPECT_NE(InPort(Com1 + Uart::LineStatus) & Uart::LsrFramingError, 0);
        // Reading the character also empties the receiver, so the second round starts without an
        // overrun.
        g = InPort(Com1 + Uart::Data);
    }
    EXPECT_NE(garbled[0], 'H');
    EXPECT_EQ(garbled[0], garbled[1]);
}

TEST_F(UartTest, AbsentSlotsReadAllOnesAndPresentOnesHoldTheDivisorLatch) {
    // COM3 is absent in the default machine.
    for (uint16_t port = 0x3E8; port < 0x3F0; ++port) {
        OutPort(port, 0x1B);
        EXPECT_EQ(InPort(port), 0xFF) << std::hex << port;
    }
    // The presence test: the divisor latch keeps what is written to it.
    OutPort(Com1 + Uart::LineControl, Uart::LcrDivisorLatch);
    // While the latch bit is set, this address is the low divisor byte and not the data register,
    // so the write sends no character.
    OutPort(Com1 + Uart::DivisorLow, 0x1B);
    EXPECT_EQ(InPort(Com1 + Uart::DivisorLow), 0x1B);
    // The BIOS lists the present ports only, positionally.
    EXPECT_EQ(PeekWord(0x40, 0), 0x3F8);
    EXPECT_EQ(PeekWord(0x40, 2), 0x2F8);
    EXPECT_EQ(PeekWord(0x40, 4), 0);
}

TEST(UartMachine, MicroChannelPortsAndPositionalTable) {
    sim::MachineConfig config;
    config.BusKind = sim::Bus::MicroChannel;
    config.ComPresent = {true, false, false, true};
    sim::SimPc pc(config);
    EXPECT_EQ(pc.UartBase(3), 0x3228);
    EXPECT_EQ(PeekWord(0x40, 0), 0x3F8);
    // The fourth port takes the second entry: the table closes up over absent ports, and an
    // entry's position does not tell the slot number.
    EXPECT_EQ(PeekWord(0x40, 2), 0x3228);
    EXPECT_EQ(InPort(0x2F8 + Uart::Scratch), 0xFF);
    OutPort(0x3228 + Uart::Scratch, 0x5A);
    EXPECT_EQ(InPort(0x3228 + Uart::Scratch), 0x5A);
}

TEST_F(UartTest, ControlLineChangesReachTheDevice) {
    // Drops whatever was reported before, so the count below covers these three writes alone.
    probe.Lines.clear();
    // 0x0B sets DTR, RTS and OUT2; the probe is told of the first two.
    OutPort(Com1 + Uart::ModemControl, 0x0B);
    OutPort(Com1 + Uart::ModemControl, 0x0B);  // no change, no report
    OutPort(Com1 + Uart::ModemControl, 0x00);
    ASSERT_EQ(probe.Lines.size(), 2u);
    EXPECT_EQ(probe.Lines[0], std::make_pair(true, true));
    EXPECT_EQ(probe.Lines[1], std::make_pair(false, false));
}

TEST_F(UartTest, CarrierChangeShowsInModemStatusWithItsDelta) {
    // Reading the register clears its delta bits, so the delta seen next can come only from the
    // carrier change. For the same reason the next value is read once and kept.
    InPort(Com1 + Uart::ModemStatus);
    pc.Cable(0).SetCarrier(true);
    const uint8_t msr = InPort(Com1 + Uart::ModemStatus);
    EXPECT_EQ(msr & (Uart::MsrDcd | Uart::MsrDeltaDcd), Uart::MsrDcd | Uart::MsrDeltaDcd);
    EXPECT_EQ(InPort(Com1 + Uart::ModemStatus) & Uart::MsrDeltaDcd, 0);
}

TEST_F(UartTest, LoopModeReturnsTransmittedCharacters) {
    ProgramUart(Com1, 0x0060, 0x03);
    OutPort(Com1 + Uart::ModemControl, Uart::McrLoop);
    OutPort(Com1 + Uart::Data, 0x5A);
    // At 1200 baud 8N1 a frame takes 8334 microseconds, so the character has come round by then.
    // In loop mode it must not reach the cable, which the empty probe shows.
    pc.Advance(10000);
    EXPECT_EQ(InPort(Com1 + Uart::Data), 0x5A);
    EXPECT_TRUE(probe.Received.empty());
}

}  // namespace
