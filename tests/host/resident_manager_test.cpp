// The resident manager on the simulated PC with two copies of the program:
// the first registers and stays resident, the second starts at its own PSP,
// registers in front of it, finds it through the chain, and asks it to
// unload.
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/interrupt_frame.h"
#include "popup/video_state.h"
#include "resident/kernel_data.h"
#include "resident/manager/hook_table.h"
#include "resident/manager/manager.h"
#include "startup/options.h"
#include "startup/program_globals.h"

namespace {

constexpr FarPointer Nil{0, 0};

// A copy's start as far as the kernel goes: run-time, console, hooks.
void StartCopy(sim::SimPc& pc) {
    test::StartProgram(pc);
    DetectMouse();
    InitialiseManager();
    InitialiseKernel();
    InstallManager();
}

// The running copy stays resident, as going resident leaves it: its
// vector table saved, the image kept whole (no swap store here).
void StayResident(sim::SimPc& pc) {
    ManagerFlags.WentResident = true;
    ManagerFlags.SwapRequested = true;
    for (int v = 0; v < 256; ++v) Kernel.VectorTableCopy[v] = ReadVector(static_cast<uint8_t>(v));
    const auto image = pc.Image();
    Registers r{};
    r.AX = 0x3100;
    r.DX = static_cast<uint16_t>((image.Start.Offset + image.Bytes + 15) / 16);
    ASSERT_EQ(test::RunToEnd([&] { CallInterrupt(0x21, r); }), 0);
    ASSERT_TRUE(pc.EndedResident());
}

FarPointer Far(FarPointer block, uint16_t field) {
    return FarPointer{PeekWord(block.Segment, static_cast<uint16_t>(block.Offset + field)),
                      PeekWord(block.Segment, static_cast<uint16_t>(block.Offset + field + 2))};
}

std::vector<std::string> ScreenLines(const sim::SimPc& pc) {
    std::vector<std::string> lines;
    for (int row = 1; row <= 25; ++row) {
        std::string line = pc.RowText(row);
        line.erase(line.find_last_not_of(' ') + 1);
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

class ResidentManager : public ::testing::Test {
   protected:
    std::filesystem::path dir = test::FreshFolder();
    sim::SimPc pc{test::Config(dir)};
};

TEST_F(ResidentManager, NoCopyFoundLeavesTheCommonAreaAsItWas) {
    StartCopy(pc);
    PokeWord(0x40, 0xF0, 0x1234);
    PokeWord(0x40, 0xF2, 0x5678);
    EXPECT_EQ(FindChainHead(), Nil);
    EXPECT_FALSE(IsResident("TALVORIN"));
    EXPECT_EQ(PeekWord(0x40, 0xF0), 0x1234);
    EXPECT_EQ(PeekWord(0x40, 0xF2), 0x5678);
}

TEST_F(ResidentManager, TwoCopiesChainedFoundByExactIdentifierAndUnloaded) {
    StartCopy(pc);
    RegisterResident("FIRST COPY OF THE TERMINAL", ProcedureAddress(UnloadProcedure));
    EXPECT_TRUE(ResidentInfo.Identifier.Equals("FIRST COPY OF THE TE")) << "20 characters kept";
    StayResident(pc);
    const uint16_t first = sim::ProgramSegment;

    const uint16_t second = pc.StartCopy();
    StartCopy(pc);
    RegisterResident("SECOND", Nil);
    const FarPointer secondBlock = ProgramAddress(&ResidentInfo);
    EXPECT_EQ(FindChainHead(), secondBlock) << "the newest copy answers";

    const FarPointer found = FindResident("FIRST COPY OF THE TE");
    ASSERT_EQ(found.Segment, first) << "walked past the newer block";
    EXPECT_EQ(ResidentInfo.Next, found);
    EXPECT_EQ(Far(found, offsetof(ResidentInfoBlock, Previous)), secondBlock);
    EXPECT_EQ(FindResident("first copy of the te"), Nil) << "letter case counts";
    EXPECT_EQ(FindResident("FIRST"), Nil);

    // The first copy unloads on request; the second's next link is nil then.
    Registers r{};
    CallFar(Far(found, offsetof(ResidentInfoBlock, ExternalEntry)), r);
    EXPECT_EQ(
        PeekByte(found.Segment,
                 static_cast<uint16_t>(found.Offset + offsetof(ResidentInfoBlock, ExternalResult))),
        1);
    EXPECT_EQ(pc.CopySegment(), second);
    EXPECT_EQ(ResidentInfo.Next, Nil);
    EXPECT_EQ(FindResident("FIRST COPY OF THE TE"), Nil);
}

TEST_F(ResidentManager, UnloadCommandFromASecondCopy) {
    struct UnloadCase {
        const char* Name;
        uint8_t LaterHook;  // a vector another program takes after the first copy (0: none)
        const char* Line;
        uint8_t Result;
    };
    const UnloadCase cases[] = {
        {"nothing hooked after it", 0, "TALVORIN unloaded", 1},
        {"a later print-screen hook", 0x05, "TALVORIN unloaded", 1},
        {"a later keyboard hook", 0x09, "Unable to unload TALVORIN", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto caseDir = test::FreshFolder();
        sim::SimPc machine{test::Config(caseDir)};
        StartCopy(machine);
        RegisterResident("TALVORIN", ProcedureAddress(UnloadProcedure));
        const FarPointer firstKernel = ProgramAddress(&Kernel);
        StayResident(machine);
        if (c.LaterHook)  // as seen from inside its popup: the foreground's table
            PokeWord(
                firstKernel.Segment,
                static_cast<uint16_t>(firstKernel.Offset +
                                      offsetof(KernelDataBlock, VectorTableCopy) + 4 * c.LaterHook),
                0x4321);

        machine.StartCopy();
        StartCopy(machine);
        const FarPointer block = FindResident("TALVORIN");
        ASSERT_EQ(block.Segment, sim::ProgramSegment);
        EXPECT_EQ(test::RunToEnd([] { UnloadCommand(); }), 0);
        EXPECT_EQ(ScreenLines(machine).back(), c.Line);
        EXPECT_EQ(
            PeekByte(block.Segment, static_cast<uint16_t>(block.Offset + offsetof(ResidentInfoBlock,
                                                                                  ExternalResult))),
            c.Result);
        EXPECT_EQ(PeekByte(firstKernel.Segment,
                           static_cast<uint16_t>(firstKernel.Offset +
                                                 offsetof(KernelDataBlock, SwapMessages))),
                  0)
            << "swap messages off for the unload";
    }
}

TEST_F(ResidentManager, ADirectRunPutsEveryVectorBackAtItsEnd) {
    std::vector<FarPointer> before;
    for (int v = 0; v < 256; ++v) before.push_back(pc.Vector(static_cast<uint8_t>(v)));
    EXPECT_EQ(test::RunToEnd([&] {
                  StartCopy(pc);
                  EXPECT_EQ(pc.Vector(0x09), KernelHandler(2)) << "hooked while it runs";
                  EndProgram(0);
              }),
              0);
    for (int v = 0; v < 256; ++v) EXPECT_EQ(pc.Vector(static_cast<uint8_t>(v)), before[v]) << v;
}

}  // namespace
