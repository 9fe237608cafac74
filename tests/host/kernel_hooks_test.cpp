// The kernel's hooks on the simulated PC: the system state InitialiseKernel
// records, the VectorSlot table, and the wrapping handlers' BusyFlags.
#include <cstring>

#include "fixture.h"
#include "platform/interrupt_frame.h"
#include "platform/sim/foreground.h"
#include "popup/video_state.h"
#include "resident/hooks.h"
#include "resident/kernel_data.h"
#include "resident/manager/hook_table.h"
#include "startup/program_globals.h"

namespace {

class KernelHooks : public ::testing::Test {
   protected:
    // The globals outlive a single test, so they are reset before each one; the simulated PC is a
    // member and already exists by then.
    void SetUp() override { ResetProgramGlobals(); }
    sim::SimPc pc;
};

struct VersionCase {
    uint8_t Major, Minor;
    // Both addresses are offsets in segment 0070h, the segment the checks below expect.
    uint16_t InDos;
    uint16_t CriticalError;
    uint8_t Known, Dos3;
};

// A plain test without the fixture, because each case needs a machine built with its own DOS
// version and InDOS offset.
TEST(InitialiseKernel, CriticalErrorByteByDosVersion) {
    const VersionCase cases[] = {
        {2, 11, 0x0100, 0x0101, 1, 0},  // DOS 2: the byte after InDOS
        {3, 0, 0x019C, 0x019B, 1, 1},   // 3.00 with InDOS at 019Ch
        {3, 0, 0x0300, 0x0156, 1, 1},   // 3.00 elsewhere: 1AAh below
        {3, 5, 0x0100, 0x0100, 0, 1},   // 3.01 to 3.09: not known
        {3, 30, 0x0100, 0x00FF, 1, 1},  // 3.10 to 5.x: the byte before
        {5, 0, 0x0100, 0x00FF, 1, 1},  {6, 20, 0x0100, 0x0100, 0, 1},  // above 5.99: not known
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.Major) << "." << int(c.Minor));
        sim::MachineConfig config;
        config.DosMajor = c.Major;
        config.DosMinor = c.Minor;
        config.InDosOffset = c.InDos;
        // Built inside the loop, after its configuration is filled in and before the kernel reads
        // it; it is gone again before the next case begins.
        sim::SimPc pc(config);
        ResetProgramGlobals();
        InitialiseKernel();
        // Major in the high byte, minor in the low one: 3.30 is 0x031E.
        EXPECT_EQ(Kernel.DosVersion, c.Major << 8 | c.Minor);
        EXPECT_EQ(Kernel.InDosAddress, (FarPointer{c.InDos, 0x0070}));
        // In the cases marked not known, the expected address is that of InDOS itself, so
        // CritErrKnown is what tells the two situations apart.
        EXPECT_EQ(Kernel.CriticalErrorAddress, (FarPointer{c.CriticalError, 0x0070}));
        EXPECT_EQ(Kernel.CritErrKnown, c.Known);
        EXPECT_EQ(Kernel.Dos3OrLater, c.Dos3);
        // The program's own PSP, also where DOS has no call that gives it.
        EXPECT_EQ(Kernel.ProgramPsp, sim::ProgramSegment);
        // The word at offset 2 of a PSP is the segment just past the program's memory, so the
        // difference is a size in paragraphs.
        EXPECT_EQ(Kernel.ProgramBlockSize, PeekWord(sim::ProgramSegment, 2) - sim::ProgramSegment);
    }
}

TEST_F(KernelHooks, InitialiseKernelRecordsTheSystem) {
    pc.Memory()[0x496] = 0x10;  // enhanced keyboard
    SetVector(0x13, FarPointer{0x1234, 0x5678});
    // The vectors a popup puts back, each with a handler of its own (an
    // emulator's, a network's), as the machine has them before the start.
    std::vector<FarPointer> popupVectors;
    for (uint8_t i = 0; i < PopupVectorCount; ++i) {
        SetVector(PopupVectorNumbers[i], FarPointer{static_cast<uint16_t>(0x0100 + 4 * i), 0x2345});
        popupVectors.push_back(pc.Vector(PopupVectorNumbers[i]));
    }
    DetectMouse();
    InitialiseKernel();
    EXPECT_EQ(Kernel.EnhancedKeyboard, 1);
    EXPECT_EQ(Kernel.ProgramPsp, sim::ProgramSegment);
    EXPECT_EQ(Kernel.ProgramMemoryBlock, sim::ProgramSegment - 1);
    EXPECT_EQ(Kernel.ProgramBlockSize, 0xA000 - sim::ProgramSegment);
    EXPECT_EQ(Kernel.ProgramDta, (FarPointer{0x0080, sim::ProgramSegment}));
    EXPECT_TRUE(Kernel.OptionWord & Option::MousePresent);
    EXPECT_EQ(Kernel.NetWareAtInstall, 0);
    EXPECT_EQ(Kernel.ChainPointers[4], (FarPointer{0x1234, 0x5678}));  // int 13h
    for (uint8_t i = 0; i < PopupVectorCount; ++i)
        EXPECT_EQ(Kernel.PopupVectors[i], popupVectors[i]) << int(PopupVectorNumbers[i]);
}

TEST_F(KernelHooks, NoMouseWithoutADriver) {
    sim::MachineConfig config;
    config.MousePresent = false;
    // The fixture's own machine has the default configuration, so one without a mouse driver is
    // built here.
    sim::SimPc bare(config);
    DetectMouse();
    InitialiseKernel();
    EXPECT_FALSE(Kernel.OptionWord & Option::MousePresent);
}

TEST_F(KernelHooks, HookVectorRefusesBadAndTakenSlots) {
    const FarPointer mine{0x0010, 0x2000}, other{0x0020, 0x2000};
    const FarPointer before = pc.Vector(0x60);
    // The slot numbers on either side of the valid range are refused, and the vector must be
    // untouched afterwards.
    EXPECT_FALSE(HookVector(0, 0x60, mine));
    EXPECT_FALSE(HookVector(16, 0x60, mine));
    EXPECT_EQ(pc.Vector(0x60), before);
    EXPECT_TRUE(HookVector(3, 0x60, mine));
    EXPECT_EQ(pc.Vector(0x60), mine);
    // Slot 3 is already in use, so it is refused even for a different vector, and neither vector
    // may change.
    EXPECT_FALSE(HookVector(3, 0x61, other));
    EXPECT_EQ(pc.Vector(0x60), mine);
    EXPECT_EQ(pc.Vector(0x61), before);
}

TEST_F(KernelHooks, UnhookAllPutsVectorsBackInReverseSlotOrder) {
    const FarPointer original = pc.Vector(0x60);
    const FarPointer first{0x0010, 0x2000}, second{0x0020, 0x2000};
    ASSERT_TRUE(HookVector(1, 0x60, first));
    ASSERT_TRUE(HookVector(2, 0x60, second));  // the same vector again, in front
    ASSERT_TRUE(HookVector(4, 0x61, first));
    // Slot 1 saved the original and slot 2 saved slot 1's handler. Undoing 2 and then 1 ends at
    // the original; the other order would leave vector 60h pointing at the first handler.
    UnhookAll();
    EXPECT_EQ(pc.Vector(0x60), original);
    EXPECT_EQ(pc.Vector(0x61), original);
    // Restoring a second time would write the first handler back into vector 60h, which the next
    // check would catch.
    UnhookVector(2);  // already unhooked: nothing happens
    EXPECT_EQ(pc.Vector(0x60), original);
}

// Installs the hooks in the order the manager uses, as a resident program
// whose saved vector table is the live one.
void HookAsResident() {
    // This has to precede the hooking: it records the current vectors as chain pointers, which
    // must be the handlers to be wrapped, not the hooks themselves.
    InitialiseKernel();
    // Each row is the interrupt number, the slot and the index of the kernel handler.
    const uint8_t order[][3] = {{0x05, 1, 0}, {0x08, 2, 1}, {0x09, 3, 2},  {0x13, 5, 3},
                                {0x16, 7, 4}, {0x25, 9, 5}, {0x26, 10, 6}, {0x28, 11, 7}};
    for (const auto& o : order) ASSERT_TRUE(HookVector(o[1], o[0], KernelHandler(o[2])));
    ManagerFlags.WentResident = true;
    // Copied after the hooks are in, so the table holds our handlers. The tests then imitate a
    // later program by changing entries of this copy alone.
    for (int v = 0; v < 256; ++v) Kernel.VectorTableCopy[v] = ReadVector(static_cast<uint8_t>(v));
}

TEST_F(KernelHooks, VectorsStillOursUnlessALaterProgramTookOneOtherThanPrintScreen) {
    EXPECT_FALSE(VectorsStillOurs()) << "not resident";
    HookAsResident();
    EXPECT_TRUE(VectorsStillOurs());
    Kernel.VectorTableCopy[0x05] = FarPointer{0x0100, 0x3000};  // a later print-screen hook
    EXPECT_TRUE(VectorsStillOurs());
    Kernel.VectorTableCopy[0x09] = FarPointer{0x0200, 0x3000};  // a later keyboard hook
    EXPECT_FALSE(VectorsStillOurs());
    UnhookInSavedTable();
    // Slots are numbered from 1 but stored from 0: the keyboard hook went into slot 3, so its
    // record is entry 2.
    EXPECT_EQ(Kernel.VectorTableCopy[0x09], Kernel.VectorSlots[2].PreviousHandler);
    EXPECT_EQ(pc.Vector(0x09), KernelHandler(2)) << "the live table keeps the hook";
}

// A disk service that calls itself once, as a disk BIOS extension may.
int DiskDepth;
// One entry for each nesting level, the outer call first.
uint16_t DiskBusySeen[2];
void NestingDisk(InterruptFrame& f) {
    // The counter is not lowered on return, so it also gives the number of calls made. It must be
    // 0 before a run, as it indexes the two-entry array above.
    const int depth = DiskDepth++;
    DiskBusySeen[depth] = Kernel.BusyFlags;
    // Only the first call nests. It goes through the vector, and so through the installed hook
    // again, with registers of its own that leave the outer frame alone.
    if (depth == 0) {
        Registers inner{};
        inner.AX = 0x0800;
        CallInterrupt(0x13, inner);
    }
    f.Regs.AX = 0x0100;
    f.Regs.Flags |= CarryFlag;
}

TEST_F(KernelHooks, ANestedDiskCallIsPassedOnAndTheBitStaysSetUntilTheOuterReturns) {
    // Installed before the hooks, so that it becomes the previous handler they pass the call to.
    SetVector(0x13, HandlerAddress(NestingDisk));
    HookAsResident();
    DiskDepth = 0;
    sim::ForegroundProgram fg(pc, 0x3000);
    Registers result{};
    fg.Run([&](sim::ForegroundProgram& p) {
        p.Regs().AX = 0x0201;
        // Interrupts enabled and carry clear, so a carry seen afterwards can only have come from
        // the handler.
        p.Regs().Flags = 0x0202;
        p.Int(0x13);
        result = p.Regs();
        EXPECT_EQ(p.StackPointer(), 0xFFFE);
    });
    EXPECT_EQ(DiskDepth, 2);
    EXPECT_EQ(DiskBusySeen[0] & Busy::Disk, Busy::Disk);
    EXPECT_EQ(DiskBusySeen[1] & Busy::Disk, Busy::Disk) << "still set in the nested call";
    EXPECT_EQ(Kernel.BusyFlags, 0);
    EXPECT_EQ(result.AX, 0x0100);
    EXPECT_TRUE(result.Flags & CarryFlag) << "the previous handler's carry";
}

// DOS's absolute disk read: returns by retf with the carry, leaving the
// caller's flags word.
void FailingAbsoluteRead(InterruptFrame& f) {
    f.Regs.AX = 0x0207;
    f.Regs.Flags |= CarryFlag;
    // A far return pops IP and CS but not the flags that the interrupt pushed.
    f.Action = HandlerAction::ReturnFar;
}

TEST_F(KernelHooks, AnAbsoluteReadLeavesTheCallersFlagsWordAndGivesTheCarry) {
    SetVector(0x25, HandlerAddress(FailingAbsoluteRead));
    HookAsResident();
    sim::ForegroundProgram fg(pc, 0x3000);
    fg.Run([&](sim::ForegroundProgram& p) {
        p.Regs().AX = 0x0002;
        p.Regs().Flags = 0x0202;
        p.Int(0x25);
        EXPECT_EQ(p.Regs().AX, 0x0207);
        EXPECT_TRUE(p.Regs().Flags & CarryFlag);
        // The interrupt pushes six bytes from FFFEh down and the far return takes four, leaving
        // the flags at FFFCh. That word still has carry clear, although the live flags have it
        // set.
        EXPECT_EQ(p.StackPointer(), 0xFFFE - 2) << "its flags word left for it to pop";
        EXPECT_EQ(PeekWord(0x3000, 0xFFFC), 0x0202) << "the word it had";
    });
    EXPECT_EQ(Kernel.BusyFlags, 0);
}

TEST_F(KernelHooks, TheHooksAreTransparentToTimerAndKeyboard) {
    HookAsResident();
    // The key arrives during the computing below, so it passes through the keyboard hook and then
    // waits in the buffer for the int 16h call.
    pc.PressKeyAt(pc.NowMicros() + 100000, 'q', 0x10);
    sim::ForegroundProgram fg(pc, 0x3000);
    uint16_t key = 0;
    const uint16_t ticks = PeekWord(0x40, 0x6C);
    fg.Run([&](sim::ForegroundProgram& p) {
        p.Compute(300000);
        p.Regs().AX = 0x0000;
        p.Int(0x16);
        key = p.Regs().AX;
    });
    // Scan code 10h in the high byte, 'q' (71h) in the low one.
    EXPECT_EQ(key, 0x1071);
    // A tick is about 55 ms, so 300 ms hold five whole ones. The cast keeps the difference right
    // if the counter's low word wraps.
    EXPECT_GE(static_cast<uint16_t>(PeekWord(0x40, 0x6C) - ticks), 5);
    EXPECT_EQ(Kernel.BusyFlags, 0);
}

}  // namespace
