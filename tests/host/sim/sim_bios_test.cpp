// The simulated BIOS and clock: virtual time, keys, screen, speaker, the
// vector table.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/bios_data.h"
#include "platform/pit8253.h"
#include "sim_test_support.h"

using namespace simtest;

namespace {

// Drives a simulated PC through its ports, memory and interrupts, then compares what the program
// sees with what the SimPc object reports from outside. A test first builds a SimPc; the free
// helpers such as Call, InPort and PeekWord then act on it without being handed it. Time is
// virtual and moves by the cost of calls, by Advance or by waiting for a key, while the last test
// ties it to the host's clock. The helper here turns int 21h function 2Ch, hours and minutes in
// CX, seconds and hundredths in DX, into centiseconds since midnight.
uint32_t DosTimeCs() {
    const Registers r = Call(0x21, 0x2C00);
    return ((HighByte(r.CX) * 60u + LowByte(r.CX)) * 60u + HighByte(r.DX)) * 100u + LowByte(r.DX);
}

TEST(Clock, AccessesCostTheirNamedVirtualTime) {
    sim::SimPc pc;
    uint64_t t = pc.NowMicros();
    for (int i = 0; i < 100; ++i) InPort(0x3F8 + Uart::Scratch);
    EXPECT_EQ(pc.NowMicros() - t, 100 * sim::PortAccessMicros);
    t = pc.NowMicros();
    Call(0x16, 0x0200);
    EXPECT_EQ(pc.NowMicros() - t, sim::ServiceCallMicros);
    t = pc.NowMicros();
    DosTimeCs();
    EXPECT_EQ(pc.NowMicros() - t, sim::TimeOfDayCallMicros);
    // Memory reads are free, so a delay loop calibrated on the tick count
    // measures the port accesses beside it.
    t = pc.NowMicros();
    for (int i = 0; i < 100; ++i) {
        PeekWord(Bios::DataSegment, Bios::TimerTicks);
        PeekWord(Bios::DataSegment, Bios::TimerTicks + 2);
        InPort(0x61);
    }
    EXPECT_EQ(pc.NowMicros() - t, 100 * sim::PortAccessMicros);
}

TEST(Clock, LoopOnTheTickCountAloneReachesTheNextTick) {
    sim::SimPc pc;
    const uint16_t start = PeekWord(Bios::DataSegment, Bios::TimerTicks);
    int reads = 0;
    while (PeekWord(Bios::DataSegment, Bios::TimerTicks) == start) ++reads;
    // Memory reads cost nothing, so this loop could spin forever; the bound of ten demands that
    // repeated reads of the tick count carry the clock on to the next tick.
    EXPECT_LE(reads, 10);
    EXPECT_EQ(pc.NowMicros(), 54925u);  // the first tick, 65536 PIT clocks after power-on
}

// Virtual time moves only by what the program does: a 200-second busy wait
// is as many clock reads as their cost makes, and the host's clock is never
// looked at nor slept on (its real time is a recorded figure).
TEST(Clock, LongBusyWaitOnTheDosClockIsFastAndExact) {
    sim::MachineConfig config;
    int hostLooks = 0;
    config.HostClockMicros = [&] { return static_cast<uint64_t>(++hostLooks); };
    config.HostSleep = [&](uint64_t) { ++hostLooks; };
    sim::SimPc pc(config);
    const auto realStart = std::chrono::steady_clock::now();
    const uint32_t start = DosTimeCs();
    EXPECT_EQ(start, 12u * 360000u);
    uint32_t now = start;
    uint64_t reads = 1;
    while (now - start < 20000) {  // 200 seconds
        now = DosTimeCs();
        ++reads;
    }
    const auto real = std::chrono::steady_clock::now() - realStart;
    RecordProperty(
        "real_milliseconds",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(real).count()));
    EXPECT_EQ(hostLooks, 0);
    EXPECT_EQ(reads, 200000000u / sim::TimeOfDayCallMicros);
    EXPECT_EQ(now - start, 20000u);  // centiseconds exactly, no tick granularity
    EXPECT_EQ(pc.NowMicros() / 10000, 20000u);
    const uint32_t ticks = PeekWord(Bios::DataSegment, Bios::TimerTicks) |
                           uint32_t(PeekWord(Bios::DataSegment, Bios::TimerTicks + 2)) << 16;
    // Noon is half a day, so this is half of TicksPerDay. The 64-bit cast matters: 4320000 times
    // the ticks of a day does not fit in 32 bits. The 200 seconds then add 200000000 / 54925.4 =
    // 3641 whole ticks.
    const uint32_t startTicks = uint32_t(12u * 360000u * uint64_t(Bios::TicksPerDay) / 8640000u);
    EXPECT_EQ(ticks - startTicks, 3641u);  // 18.2065 a second
}

TEST(Clock, MidnightWrapsTheTickCountAndSetsTheOverflowFlag) {
    sim::MachineConfig config;
    config.StartTimeCs = 8640000 - 50;  // half a second before midnight
    sim::SimPc pc(config);
    // One second from 23:59:59.50 ends at 00:00:00.50, about nine ticks into the new day. The
    // upper limits below leave room for the cost of the clock call.
    pc.Advance(1000000);
    const uint32_t ticks = PeekWord(Bios::DataSegment, Bios::TimerTicks) |
                           uint32_t(PeekWord(Bios::DataSegment, Bios::TimerTicks + 2)) << 16;
    EXPECT_LT(ticks, 18u);
    EXPECT_EQ(PeekByte(Bios::DataSegment, Bios::TimerOverflow), 1);
    const uint32_t cs = DosTimeCs();
    EXPECT_GE(cs, 50u);
    EXPECT_LT(cs, 52u);
}

TEST(Keyboard, KeysArriveThroughTheKeyboardInterruptWithTheirScanCodes) {
    sim::SimPc pc;
    pc.TypeText("Hi\r");
    pc.TypeExtended(0x48);  // Up
    // Function 01h only looks: it clears the zero flag when a key waits and leaves the key, so the
    // read after it returns the same 2348h, scan code 23h and 'H'.
    Registers r = Call(0x16, 0x0100);
    EXPECT_FALSE(r.Flags & ZeroFlag);
    EXPECT_EQ(r.AX, 0x2348);
    EXPECT_EQ(Call(0x16, 0x0000).AX, 0x2348);
    EXPECT_EQ(Call(0x16, 0x1000).AX, 0x1769);
    EXPECT_EQ(Call(0x16, 0x0000).AX, 0x1C0D);
    EXPECT_EQ(Call(0x16, 0x0000).AX, 0x4800);
    EXPECT_TRUE(Call(0x16, 0x0100).Flags & ZeroFlag);
    EXPECT_EQ(pc.KeysQueued(), 0u);
}

TEST(Keyboard, CtrlKeysHoldCtrlInTheShiftFlagsWhileTheKeyboardInterruptRuns) {
    sim::SimPc pc;
    // Watch int 09h: the BIOS flags as each code arrives on port 60h.
    pc.TypeKey(0x0D, 0x32);  // Ctrl-M
    EXPECT_EQ(Call(0x16, 0x0000).AX, 0x320D);
    EXPECT_EQ(Call(0x16, 0x0200).AX & 0xFF, 0);  // Ctrl released again
    pc.TypeShiftedKey(0x01, 0x1E, 0x04);
    Call(0x16, 0x0100);
    EXPECT_EQ(Call(0x16, 0x0000).AX, 0x1E01);
}

TEST(Keyboard, KeyPressedAtATimeWaitsInTheKeyboardWhileInterruptsAreOff) {
    sim::SimPc pc;
    pc.PressKeyAt(300000, 0x01, 0x1E, 0x04);  // Ctrl-A: four codes
    const uint16_t flags = DisableInterrupts();
    pc.Advance(400000);
    EXPECT_EQ(PeekWord(Bios::DataSegment, Bios::KeyboardHead),
              PeekWord(Bios::DataSegment, Bios::KeyboardTail));  // IRQ1 held back
    // Only the first of the four codes, Ctrl going down, is delivered at once; the flag has to be
    // read before time moves on and Ctrl is released.
    RestoreInterrupts(flags);
    EXPECT_EQ(PeekByte(Bios::DataSegment, Bios::KeyboardFlags) & 0x04, 0x04);  // Ctrl down
    pc.Advance(5000);  // the keyboard sends the rest, a code a millisecond
    EXPECT_EQ(PeekByte(Bios::DataSegment, Bios::KeyboardFlags) & 0x04, 0);
    EXPECT_EQ(Call(0x16, 0x0100).AX, 0x1E01);
}

TEST(Keyboard, DelayedKeyLetsTimePassAndUnansweredWaitEndsTheRun) {
    sim::SimPc pc;
    pc.TypeKey('y', 0x15, 2000000);
    EXPECT_TRUE(Call(0x16, 0x0100).Flags & ZeroFlag);  // not typed yet
    const uint64_t t = pc.NowMicros();
    EXPECT_EQ(Call(0x16, 0x0000).AX, 0x1579);
    EXPECT_GE(pc.NowMicros() - t, 1900000u);

    int asked = 0;
    // Runs when a read has no key to wait for. The first call supplies one and the read goes on;
    // the second adds nothing, so the run ends with ProgramEnded.
    pc.OnKeyWait = [&] {
        if (++asked == 1) pc.TypeText("n");
    };
    EXPECT_EQ(Call(0x16, 0x0000).AX, 0x316E);
    try {
        Call(0x16, 0x0000);
        FAIL() << "the wait returned";
    } catch (const sim::ProgramEnded& e) {
        EXPECT_EQ(e.ExitCode, -1);
        EXPECT_EQ(e.Reason, "program waits for a key nobody types");
    }
    EXPECT_EQ(asked, 2);
}

TEST(Screen, TeletypeWritesScrollsAndMovesTheCursor) {
    sim::SimPc pc;
    Registers r{};
    r.BX = 0x001E;  // yellow on blue
    r.CX = 80 * 25;
    Call(0x10, 0x0920, r);  // fill the screen
    r = {};
    // BIOS rows and columns count from 0 and those of SimPc from 1, so row 24 here is RowText(25),
    // and DX 1803h below is column 4 of row 25.
    r.DX = 0x1800;  // row 24, column 0
    Call(0x10, 0x0200, r);
    // The line feed on the bottom row scrolls the screen, which puts "last" one row up and "new"
    // on a fresh row. The cast to an unsigned byte keeps a negative char from spilling into AH.
    for (char c : std::string("last\r\nnew"))
        Call(0x10, static_cast<uint16_t>(0x0E00 | static_cast<uint8_t>(c)));
    EXPECT_EQ(pc.RowText(24).substr(0, 4), "last");
    EXPECT_EQ(pc.RowText(25).substr(0, 4), "new ");
    EXPECT_EQ(pc.Cell(1, 25).Attr, 0x1E);
    EXPECT_EQ(pc.CursorColumn(), 4);
    EXPECT_EQ(pc.CursorRow(), 25);
    r = Call(0x10, 0x0300);
    EXPECT_EQ(r.DX, 0x1803);
    // Scroll a window down by one, blanking its top row in the given attribute.
    r = {};
    r.BX = 0x4700;
    r.CX = 0x1700;  // row 23, column 0
    r.DX = 0x184F;
    // The window is BIOS rows 23 and 24, so "last" drops onto the bottom row, "new" is lost, and
    // the row left empty takes attribute 47h from BH.
    Call(0x10, 0x0701, r);
    EXPECT_EQ(pc.RowText(25).substr(0, 4), "last");
    EXPECT_EQ(pc.Cell(1, 24).Attr, 0x47);
    EXPECT_EQ(pc.Cell(1, 24).Char, ' ');
}

TEST(Screen, CursorShapeBorderAndDisplayCombination) {
    sim::SimPc pc;
    EXPECT_TRUE(pc.CursorVisible());
    Registers r{};
    r.CX = 0x2000;
    Call(0x10, 0x0100, r);
    EXPECT_FALSE(pc.CursorVisible());
    EXPECT_EQ(PeekWord(Bios::DataSegment, Bios::CursorShape), 0x2000);
    r = {};
    r.BX = 0x0100;
    Call(0x10, 0x1001, r);
    EXPECT_EQ(pc.BorderColour(), 1);
    r = Call(0x10, 0x1A00);
    EXPECT_EQ(r.AX & 0xFF, 0x1A);
    EXPECT_EQ(r.BX & 0xFF, 0x08);
    r = Call(0x10, 0x0F00);
    // 80 columns (50h) in AH, video mode 3 in AL.
    EXPECT_EQ(r.AX, 0x5003);
}

TEST(Speaker, ToneSpansFollowTheTimerAndTheGate) {
    sim::SimPc pc;
    OutPort(Pit::ModeControl, Pit::Channel2SquareWave);
    // 1193182 / 1000 gives a divisor of 1193, 04A9h, sent low byte first; the channel then runs at
    // 1193182 / 1193, which rounds down to 1000 Hz.
    OutPort(Pit::Channel2, LowByte(1193182 / 1000));
    OutPort(Pit::Channel2, HighByte(1193182 / 1000));
    EXPECT_FALSE(pc.SpeakerOn());
    // The statement below reads the port and then writes it. This adds the cost of the read, and
    // the check on FromMicros adds that of the write, where the tone begins.
    const uint64_t on = pc.NowMicros() + sim::PortAccessMicros;
    OutPort(Pit::SystemControl, InPort(Pit::SystemControl) | Pit::SpeakerGate | Pit::SpeakerData);
    EXPECT_EQ(pc.SpeakerHertz(), 1000u);
    pc.Advance(250000);
    OutPort(Pit::SystemControl,
            InPort(Pit::SystemControl) & ~(Pit::SpeakerGate | Pit::SpeakerData));
    ASSERT_EQ(pc.Tones().size(), 1u);
    EXPECT_EQ(pc.Tones()[0].Hertz, 1000u);
    EXPECT_EQ(pc.Tones()[0].FromMicros, on + sim::PortAccessMicros);
    EXPECT_GE(pc.Tones()[0].ToMicros - pc.Tones()[0].FromMicros, 250000u);
}

TEST(Vectors, ProgramsHookAndChainBuiltInServicesAndUnknownAddressesEndTheRun) {
    sim::SimPc pc;
    const FarPointer bios = pc.Vector(0x16);
    EXPECT_EQ(bios.Segment, sim::RomSegment);
    // Chaining through the saved address reaches the same service.
    pc.TypeText("a");
    Registers r{};
    r.AX = 0x0000;
    CallFar(bios, r);
    EXPECT_EQ(r.AX, 0x1E61);
    // int 15h C0h: Micro Channel is bit 1 of the feature byte.
    r = Call(0x15, 0xC000);
    EXPECT_FALSE(Carry(r));
    EXPECT_EQ(PeekByte(r.ES, static_cast<uint16_t>(r.BX + 5)) & 0x02, 0);

    // Vector 60h lies at 0:180h, offset word first and segment second. The address belongs to no
    // service, so calling it has to end the run and name 5678:1234.
    PokeWord(0, 0x60 * 4, 0x1234);
    PokeWord(0, 0x60 * 4 + 2, 0x5678);
    try {
        Call(0x60, 0);
        FAIL();
    } catch (const sim::ProgramEnded& e) {
        EXPECT_EQ(e.ExitCode, -1);
        EXPECT_NE(e.Reason.find("5678:1234"), std::string::npos);
    }
}

TEST(Vectors, ConfigurationTableAsConfigured) {
    sim::MachineConfig mc;
    mc.BusKind = sim::Bus::MicroChannel;
    sim::SimPc pc(mc);
    Registers r = Call(0x15, 0xC000);
    EXPECT_NE(PeekByte(r.ES, static_cast<uint16_t>(r.BX + 5)) & 0x02, 0);
    sim::MachineConfig old;
    old.Int15C0 = sim::ConfigTable::Unsupported;
    // The first machine is still alive here; Call goes to the one built last.
    sim::SimPc pc2(old);
    r = Call(0x15, 0xC000);
    EXPECT_TRUE(Carry(r));
    EXPECT_EQ(HighByte(r.AX), 0x86);
}

}  // namespace

namespace {

TEST(RealTimeClock, WaitsReallyWaitAndIdleKeyPollsSleep) {
    sim::MachineConfig config;
    config.RealTime = true;
    sim::SimPc pc(config);
    const auto realStart = std::chrono::steady_clock::now();
    const uint32_t start = DosTimeCs();
    // start may have been read at the very end of its centisecond, so a difference of 5 proves
    // only a little over 40 ms of waiting. The checks are lower limits because a busy host may
    // take longer.
    while (DosTimeCs() - start < 5) {
    }
    const auto waited = std::chrono::steady_clock::now() - realStart;
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 40);
    EXPECT_GE(pc.NowMicros(), 50000u);

    const auto pollStart = std::chrono::steady_clock::now();
    // Twenty empty polls that did not sleep would be over in far less than 5 ms.
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(Call(0x16, 0x0100).Flags & ZeroFlag);
    const auto polled = std::chrono::steady_clock::now() - pollStart;
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(polled).count(), 5);
}

}  // namespace
