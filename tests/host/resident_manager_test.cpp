// The resident manager on the simulated PC with two copies of the program:
// the first registers and stays resident, the second starts at its own PSP,
// registers in front of it, finds it through the chain, and asks it to
// unload.
#include <chrono>
#include <cstdlib>
#include <future>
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
        uint8_t ExitCode;
    };
    const UnloadCase cases[] = {
        {"nothing hooked after it", 0, "TALVORIN unloaded", 1, 0},
        {"a later print-screen hook", 0x05, "TALVORIN unloaded", 1, 0},
        {"a later keyboard hook", 0x09, "Unable to unload TALVORIN", 0, UnloadRefused},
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
        EXPECT_EQ(test::RunToEnd([] { UnloadCommand(); }), c.ExitCode);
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

// Blocks laid out in memory the program does not use, as a damaged or
// hostile program could leave them: each at Segment:0, 16 bytes apart at the
// least (a block's own fields fit in its first 16).
struct ForeignChain {
    uint16_t Names;  // "OTHER" at Names:0000, "TALVORIN" at Names:0020
    uint16_t Block(uint16_t n) const { return static_cast<uint16_t>(Names + 4 + n); }
};

ForeignChain LayOutForeignChain() {
    ForeignChain chain{0x3000};  // above the program's 64 KB, below the video memory
    auto name = [&](uint16_t offset, const char* text) {
        const ResidentIdentifier id(text);
        for (uint16_t i = 0; i < sizeof id; ++i)
            PokeByte(chain.Names, static_cast<uint16_t>(offset + i),
                     reinterpret_cast<const uint8_t*>(&id)[i]);
    };
    name(0x00, "OTHER");
    name(0x20, "TALVORIN");
    return chain;
}

void WriteBlock(FarPointer at, FarPointer name, FarPointer next) {
    auto put = [&](uint16_t field, FarPointer value) {
        PokeWord(at.Segment, static_cast<uint16_t>(at.Offset + field), value.Offset);
        PokeWord(at.Segment, static_cast<uint16_t>(at.Offset + field + 2), value.Segment);
    };
    put(offsetof(ResidentInfoBlock, IdentifierPointer), name);
    PokeWord(at.Segment, static_cast<uint16_t>(at.Offset + offsetof(ResidentInfoBlock, Signature)),
             0x0400);
    put(offsetof(ResidentInfoBlock, Next), next);
}

TEST_F(ResidentManager, ADamagedChainEndsTheWalkWithNothingFound) {
    struct ChainCase {
        const char* Name;
        uint16_t Blocks;  // blocks 0 .. Blocks-1, each linked to the next
        int16_t LoopTo;   // the last block's next: this block (-1: nil)
        bool AliasLoop;   // the loop's link names its block by another segment:offset
        int16_t Wanted;   // the block named TALVORIN (-1: none)
        bool Found;
    };
    const ChainCase cases[] = {
        {"a block that names itself as next", 1, 0, false, -1, false},
        {"three blocks back to the second", 3, 1, false, -1, false},
        {"a loop through another name for the first block", 2, 0, true, -1, false},
        {"a long loop back to the first", 1000, 0, false, -1, false},
        {"the wanted copy inside a loop is still found", 4, 1, false, 3, true},
        {"the wanted copy at the end of a short chain", 5, -1, false, 4, true},
        {"more blocks than conventional memory holds", 14000, -1, false, 13999, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto caseDir = test::FreshFolder();
        sim::SimPc machine{test::Config(caseDir)};
        StartCopy(machine);
        RegisterResident("SECOND", Nil);
        const ForeignChain chain = LayOutForeignChain();
        for (uint16_t n = 0; n < c.Blocks; ++n) {
            FarPointer next{0, 0};
            if (n + 1 < c.Blocks) {
                next = FarPointer{0, chain.Block(static_cast<uint16_t>(n + 1))};
            } else if (c.LoopTo >= 0) {
                next = FarPointer{0, chain.Block(static_cast<uint16_t>(c.LoopTo))};
                if (c.AliasLoop) next = FarPointer{0x10, static_cast<uint16_t>(next.Segment - 1)};
            }
            const FarPointer name{static_cast<uint16_t>(n == c.Wanted ? 0x20 : 0), chain.Names};
            WriteBlock(FarPointer{0, chain.Block(n)}, name, next);
        }
        ResidentInfo.Next = FarPointer{0, chain.Block(0)};

        // A walk without end would hang the suite: it gets a minute, far
        // more than a bounded walk takes, and the test run ends if it runs out.
        auto walk = std::async(std::launch::async, [] { return FindResident("TALVORIN"); });
        if (walk.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the walk along the chain does not end";
            std::_Exit(1);
        }
        const FarPointer found = walk.get();
        if (c.Found)
            EXPECT_EQ(found, (FarPointer{0, chain.Block(static_cast<uint16_t>(c.Wanted))}));
        else
            EXPECT_EQ(found, Nil);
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
