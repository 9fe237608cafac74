// A foreign program in the foreground, interrupted by timer ticks and key
// presses through hooks of the program's own (handler bodies entered through
// HandlerAddress): the hooks see its registers and stack, and it finds its
// registers, stack, memory, screen and vectors as they were.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/interrupt_frame.h"
#include "platform/sim/foreground.h"
#include "sim_test_support.h"

namespace {

struct HookLog {
    int Calls = 0;
    InterruptFrame First{};
    FarPointer Previous{};
};
HookLog TimerLog, KeyLog;

void PassOnTo(InterruptFrame& f, FarPointer previous) {
    f.NextOffset = previous.Offset;
    f.NextSegment = previous.Segment;
    f.Action = HandlerAction::PassOn;
}

void TimerHook(InterruptFrame& f) {
    if (TimerLog.Calls++ == 0) TimerLog.First = f;
    PassOnTo(f, TimerLog.Previous);
}

void KeyHook(InterruptFrame& f) {
    if (KeyLog.Calls++ == 0) KeyLog.First = f;
    PassOnTo(f, KeyLog.Previous);
}

bool SameRegisters(const Registers& a, const Registers& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

constexpr uint16_t Segment = 0x3000;

TEST(ForegroundProgram, TicksAndKeysThroughHooksLeaveItAsItWas) {
    sim::SimPc pc;
    TimerLog = {};
    KeyLog = {};
    TimerLog.Previous = ReadVector(0x08);
    KeyLog.Previous = ReadVector(0x09);
    WriteVector(0x08, HandlerAddress(TimerHook));
    WriteVector(0x09, HandlerAddress(KeyHook));

    sim::ForegroundProgram fg(pc, Segment);
    uint8_t* memory = pc.Memory() + Segment * 16u;
    for (uint32_t i = 0x100; i < 0xF000; ++i) memory[i] = static_cast<uint8_t>(i * 7);
    const std::vector<uint8_t> before(memory, memory + 0xFFF8);  // all below the CPU's words
    const FarPointer ownVector{0x0200, Segment};
    WriteVector(0x60, ownVector);

    pc.PressKeyAt(pc.NowMicros() + 150000, 'q', 0x10);
    Registers atCompute{};
    uint16_t key = 0;
    fg.Run([&](sim::ForegroundProgram& p) {
        // Its screen: a word at the top left through the BIOS.
        for (char c : std::string("FOREGROUND")) {
            p.Regs().AX = static_cast<uint16_t>(0x0E00 | static_cast<uint8_t>(c));
            p.Regs().BX = 0x0007;
            p.Int(0x10);
        }
        p.Regs() = Registers{0x1234, 0x2345, 0x3456, 0x4567, 0x5678,
                             0x6789, 0x789A, 0x4000, 0x5000, 0x0203};
        atCompute = p.Regs();
        p.Compute(300000);  // about five ticks and the key's make and break codes
        EXPECT_TRUE(SameRegisters(p.Regs(), atCompute));
        EXPECT_EQ(p.StackPointer(), 0xFFFE);
        p.Regs().AX = 0x0000;
        p.Int(0x16);
        key = p.Regs().AX;
    });

    EXPECT_GE(TimerLog.Calls, 5);
    EXPECT_GE(KeyLog.Calls, 2);
    EXPECT_EQ(key, 0x1071);
    for (const HookLog* log : {&TimerLog, &KeyLog}) {
        const InterruptFrame& f = log->First;
        EXPECT_TRUE(SameRegisters(f.Regs, atCompute)) << "the hook sees the interrupted registers";
        EXPECT_EQ(f.CS, Segment);
        EXPECT_EQ(f.SS, Segment);
        EXPECT_EQ(f.SP, 0xFFFE - 6) << "its three words on the foreground's stack";
    }
    EXPECT_TRUE(std::equal(before.begin(), before.end(), memory)) << "its memory untouched";
    EXPECT_EQ(pc.RowText(1).substr(0, 10), "FOREGROUND");
    EXPECT_EQ(pc.Vector(0x60), ownVector);
}

}  // namespace
