// Two copies of the program on one machine: the first stays resident with
// its image in its own memory, a second starts at a PSP of its own, and an
// interrupt into the first copy's handler works on the first copy's
// variables, not on the second's.
#include "fixture.h"
#include "platform/interrupt_frame.h"

namespace {

TEST(SecondCopy, ACallIntoTheResidentCopyRunsOnItsOwnVariables) {
    auto dir = test::FreshFolder();
    sim::SimPc pc{test::Config(dir)};
    test::StartProgram(pc);
    const auto image = pc.Image();
    const FarPointer firstEntry = HandlerAddress(SerialReceive);
    SetVector(0x60, firstEntry);
    SerialPort.DataRegister = 0x3F8;
    RingReset();

    // Keep the PSP and the image, as going resident does.
    const auto keep = static_cast<uint16_t>((image.Start.Offset + image.Bytes + 15) / 16);
    Registers r{};
    r.AX = 0x3100;
    r.DX = keep;
    EXPECT_EQ(test::RunToEnd([&] { CallInterrupt(0x21, r); }), 0);
    ASSERT_TRUE(pc.EndedResident());
    // The resident copy holds exactly what it kept; the rest is one free block.
    EXPECT_EQ(pc.LargestFreeParagraphs(), 0xA000 - (sim::ProgramSegment + keep) - 1);

    const uint16_t second = pc.StartCopy();
    EXPECT_GE(second, sim::ProgramSegment + keep);
    EXPECT_EQ(pc.CurrentPsp(), second);
    test::StartProgram(pc);  // the second copy's start-up
    RingReset();
    EXPECT_EQ(pc.Image().Start.Segment, second);
    const FarPointer secondEntry = HandlerAddress(SerialReceive);
    EXPECT_EQ(secondEntry.Segment, second);
    EXPECT_EQ(secondEntry.Offset, firstEntry.Offset);

    // The first copy's write index, in its own memory.
    const FarPointer index = ProgramAddress(&ReceiveRing.WriteIndex);
    EXPECT_EQ(index.Segment, second);
    const uint16_t before = PeekWord(sim::ProgramSegment, index.Offset);
    r = Registers{};
    CallInterrupt(0x60, r);
    CallInterrupt(0x60, r);
    EXPECT_EQ(PeekWord(sim::ProgramSegment, index.Offset), before + 2);
    EXPECT_EQ(ReceiveRing.WriteIndex, 1) << "the second copy's ring untouched";
    EXPECT_EQ(pc.CopySegment(), second);
}

}  // namespace
