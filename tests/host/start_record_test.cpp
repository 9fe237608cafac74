// The vectors noted at start come back at program end, and nothing else does.
#include "platform/start_record.h"

#include "fixture.h"

namespace {

// The vectors the run-time answers for.
constexpr uint8_t Noted[] = {0x00, 0x02, 0x1B, 0x23, 0x24, 0x34, 0x35, 0x36, 0x37,
                             0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x75};

void SetTableVector(sim::SimPc& pc, uint8_t number, FarPointer p) {
    uint8_t* m = pc.Memory() + number * 4u;
    m[0] = LowByte(p.Offset);
    m[1] = HighByte(p.Offset);
    m[2] = LowByte(p.Segment);
    m[3] = HighByte(p.Segment);
}

FarPointer Foreign(uint8_t number) {
    return FarPointer{static_cast<uint16_t>(0x100 + number), 0x2345};
}
FarPointer Stranger(uint8_t number) {
    return FarPointer{static_cast<uint16_t>(0x500 + number), 0x3456};
}

class StartVectors : public ::testing::Test {
   protected:
    void SetUp() override {
        // What other programs left in the table before this one started.
        for (uint8_t n : Noted) SetTableVector(pc, n, Foreign(n));
        SetTableVector(pc, 0x60, Foreign(0x60));
        test::StartProgram(pc);
    }
    sim::SimPc pc{test::Config(test::FreshFolder())};
};

TEST_F(StartVectors, ProgramEndPutsBackAllEighteenAsFoundAtStart) {
    // The run-time's own critical-error handler is in place during the run.
    EXPECT_NE(pc.Vector(0x24), Foreign(0x24));
    // Something of the program's takes over every one of them, and int 60h.
    for (uint8_t n : Noted) SetTableVector(pc, n, Stranger(n));
    SetTableVector(pc, 0x60, Stranger(0x60));
    EXPECT_EQ(test::RunToEnd([] { EndProgram(0); }), 0);
    for (uint8_t n : Noted) EXPECT_EQ(pc.Vector(n), Foreign(n)) << "vector " << int(n);
    EXPECT_EQ(pc.Vector(0x60), Stranger(0x60));  // not the run-time's to put back
}

TEST_F(StartVectors, CanBePutBackBeforeTheProgramEnds) {
    for (uint8_t n : Noted) SetTableVector(pc, n, Stranger(n));
    RestoreStartVectors();
    for (uint8_t n : Noted) EXPECT_EQ(pc.Vector(n), Foreign(n)) << "vector " << int(n);
}

}  // namespace
