// The simulated DOS as a resident program meets it: the memory arena,
// keep-resident, the current PSP, the extended error, the InDOS and
// critical-error bytes, and the idle calls while DOS waits for a key.
#include <gtest/gtest.h>

#include <string>

#include "sim_test_support.h"

using namespace simtest;

namespace {

// Checks the simulated DOS from the side of a program that stays in memory. The first tests walk
// the memory chain by hand, reading the header below a block after int 21h functions 48h, 49h and
// 4Ah have changed it. The BusyFlagsTest tests hook interrupts 24h and 28h with host routines, to
// look at DOS's own flags in the middle of a call. The last tests feed console input. A SimPc has
// to exist before a DOS call is made, and a program's end arrives as a ProgramEnded exception.
constexpr uint16_t Psp = sim::ProgramSegment;

Registers WithEs(uint16_t es, uint16_t bx = 0) {
    Registers r{};
    r.ES = es;
    r.BX = bx;
    return r;
}

Registers WithBx(uint16_t bx) {
    Registers r{};
    r.BX = bx;
    return r;
}

// A block's header is the 16-byte paragraph just below it: the type at 0, 'M' for a link in the
// chain and 'Z' for its end, the owner's PSP at 1 (0 when free) and the size in paragraphs,
// without the header, at 3.
uint8_t McbType(uint16_t block) { return PeekByte(static_cast<uint16_t>(block - 1), 0); }
uint16_t McbOwner(uint16_t block) { return PeekWord(static_cast<uint16_t>(block - 1), 1); }
uint16_t McbSize(uint16_t block) { return PeekWord(static_cast<uint16_t>(block - 1), 3); }

TEST(DosMemory, TheProgramOwnsAllMemoryUpToVideoAtStart) {
    sim::SimPc pc;
    EXPECT_EQ(McbType(Psp), 'Z');
    EXPECT_EQ(McbOwner(Psp), Psp);
    EXPECT_EQ(Psp + McbSize(Psp), 0xA000);
    EXPECT_EQ(PeekWord(Psp, 0x02), 0xA000);         // top of memory in the PSP
    EXPECT_EQ(McbOwner(PeekWord(Psp, 0x2C)), Psp);  // the environment
    EXPECT_EQ(Call(0x21, 0x6200).BX, Psp);

    const Registers r = Call(0x21, 0x4800, WithBx(1));
    EXPECT_TRUE(Carry(r));
    EXPECT_EQ(r.AX, 8);
    EXPECT_EQ(r.BX, 0);
    EXPECT_EQ(pc.LargestFreeParagraphs(), 0);
}

TEST(DosMemory, AllocateResizeAndFreeWorkOnTheChainAndJoinFreeNeighbours) {
    sim::SimPc pc;
    // The program starts with all the memory, so it has to shrink before DOS can give anything
    // out. What is cut off becomes a free block with a header of its own, and the program's type
    // turns from 'Z' to 'M'.
    ASSERT_FALSE(Carry(Call(0x21, 0x4A00, WithEs(Psp, 0x1000))));
    EXPECT_EQ(McbType(Psp), 'M');
    // 7FFFh; the 9000h is the program's size at start and holds only while ProgramSegment is
    // 1000h.
    const uint16_t all = 0x9000 - 0x1000 - 1;  // one MCB for the rest
    // FFFFh paragraphs can never be had; the failed request is the way to ask DOS for the largest
    // free block, returned in BX.
    Registers r = Call(0x21, 0x4800, WithBx(0xFFFF));
    EXPECT_TRUE(Carry(r));
    EXPECT_EQ(r.AX, 8);
    EXPECT_EQ(r.BX, all);
    EXPECT_EQ(pc.LargestFreeParagraphs(), all);

    const uint16_t a = Call(0x21, 0x4800, WithBx(0x100)).AX;
    const uint16_t b = Call(0x21, 0x4800, WithBx(0x100)).AX;
    EXPECT_EQ(a, Psp + 0x1000 + 1);
    EXPECT_EQ(b, a + 0x101);
    EXPECT_EQ(McbOwner(a), Psp);
    EXPECT_EQ(McbSize(b), 0x100);
    // An allocation costs its size plus one header: 7FFFh - 2 * 101h = 7DFDh. Freeing both blocks
    // gives 100h + 1 + 100h + 1 + 7DFDh = 7FFFh again.
    EXPECT_EQ(pc.LargestFreeParagraphs(), all - 2 * 0x101);

    // Freeing a block with a used neighbour leaves the largest as it was;
    // freeing the neighbour joins all three.
    EXPECT_FALSE(Carry(Call(0x21, 0x4900, WithEs(a))));
    EXPECT_EQ(McbOwner(a), 0);
    EXPECT_EQ(pc.LargestFreeParagraphs(), all - 2 * 0x101);
    EXPECT_FALSE(Carry(Call(0x21, 0x4900, WithEs(b))));
    EXPECT_EQ(pc.LargestFreeParagraphs(), all);

    // Growing takes the free memory behind; asking more fails, gives the
    // most, and (as DOS does) leaves the block that large.
    const uint16_t c = Call(0x21, 0x4800, WithBx(0x10)).AX;
    EXPECT_EQ(c, a);  // first fit
    EXPECT_FALSE(Carry(Call(0x21, 0x4A00, WithEs(c, 0x800))));
    EXPECT_EQ(McbSize(c), 0x800);
    r = Call(0x21, 0x4A00, WithEs(c, 0xF000));
    EXPECT_TRUE(Carry(r));
    EXPECT_EQ(r.AX, 8);
    EXPECT_EQ(r.BX, all);
    EXPECT_EQ(McbSize(c), all);

    // The extended error tells what went wrong last: memory, out of resource.
    r = Call(0x21, 0x5900, WithBx(0));
    EXPECT_EQ(r.AX, 8);
    EXPECT_EQ(HighByte(r.BX), 1);  // class: out of resource
    EXPECT_EQ(HighByte(r.CX), 5);  // locus: memory

    // Not a block: error 9, and the chain is left as it was.
    for (uint16_t bad : {uint16_t(c + 1), uint16_t(0x9FFF), uint16_t(0x0500)}) {
        r = Call(0x21, 0x4900, WithEs(bad));
        EXPECT_TRUE(Carry(r)) << std::hex << bad;
        EXPECT_EQ(r.AX, 9) << std::hex << bad;
        EXPECT_EQ(Call(0x21, 0x4A00, WithEs(bad, 1)).AX, 9) << std::hex << bad;
    }
    EXPECT_EQ(McbSize(c), all);
}

TEST(DosMemory, KeepResidentKeepsTheAskedParagraphsAndOtherBlocks) {
    sim::SimPc pc;
    ASSERT_FALSE(Carry(Call(0x21, 0x4A00, WithEs(Psp, 0x1000))));
    const uint16_t buffer = Call(0x21, 0x4800, WithBx(0x20)).AX;
    // Taken after the buffer: 7FFFh - 21h = 7FDEh. Keeping 1A5h paragraphs frees 1000h - 1A5h - 1
    // = E5Ah below the buffer, too few to become the largest.
    const uint16_t before = pc.LargestFreeParagraphs();
    try {
        Registers r{};
        r.DX = 0x1A5;
        Call(0x21, 0x3103, r);
        FAIL() << "the program went on";
    } catch (const sim::ProgramEnded& e) {
        EXPECT_EQ(e.ExitCode, 3);
        EXPECT_EQ(e.Reason, "");
    }
    EXPECT_TRUE(pc.EndedResident());
    EXPECT_EQ(pc.ExitCode(), 3);
    EXPECT_EQ(McbSize(Psp), 0x1A5);
    EXPECT_EQ(McbOwner(buffer), Psp);
    // The rest of the program's block joined nothing: the buffer lies between.
    EXPECT_EQ(pc.LargestFreeParagraphs(), before);
    EXPECT_EQ(Call(0x21, 0x4800, WithBx(0xFFFF)).BX, before);
}

TEST(DosMemory, ExitGivesBackEveryBlockOfTheProgram) {
    sim::SimPc pc;
    ASSERT_FALSE(Carry(Call(0x21, 0x4A00, WithEs(Psp, 0x1000))));
    Call(0x21, 0x4800, WithBx(0x20));
    EXPECT_THROW(Call(0x21, 0x4C00), sim::ProgramEnded);
    EXPECT_FALSE(pc.EndedResident());
    // Environment, program and buffer: the whole arena is one free run.
    EXPECT_EQ(pc.LargestFreeParagraphs(), 0xA000 - PeekWord(Psp, 0x2C));
}

TEST(DosMemory, CurrentPspIsSetAndReadAndOwnsNewBlocks) {
    sim::SimPc pc;
    ASSERT_FALSE(Carry(Call(0x21, 0x4A00, WithEs(Psp, 0x1000))));
    Call(0x21, 0x5000, WithBx(0x3456));
    EXPECT_EQ(Call(0x21, 0x5100).BX, 0x3456);
    EXPECT_EQ(Call(0x21, 0x6200).BX, 0x3456);
    EXPECT_EQ(pc.CurrentPsp(), 0x3456);
    const uint16_t block = Call(0x21, 0x4800, WithBx(0x10)).AX;
    EXPECT_EQ(McbOwner(block), 0x3456);
}

// ---------------------------------------------------------------------------
// InDOS and the critical-error byte

struct DosFlags {
    uint8_t InDos, ErrorMode;
};

// Locate asks function 34h for the address of the InDOS byte and has to run for each new machine
// before Read. Hook writes the vector table directly, offset then segment, without a DOS call.
struct BusyFlagsTest : ::testing::Test {
    uint16_t segment = 0, inDos = 0;
    void Locate() {
        const Registers r = Call(0x21, 0x3400);
        segment = r.ES;
        inDos = r.BX;
    }
    DosFlags Read(int errorModeAt) const {
        return {PeekByte(segment, inDos),
                PeekByte(segment, static_cast<uint16_t>(inDos + errorModeAt))};
    }
    static void Hook(uint8_t vector, FarPointer at) {
        PokeWord(0, static_cast<uint16_t>(vector * 4), at.Offset);
        PokeWord(0, static_cast<uint16_t>(vector * 4 + 2), at.Segment);
    }
};

TEST_F(BusyFlagsTest, CriticalErrorByteIsSetWhileInt24hRunsAndInDosCountsItOut) {
    struct Case {
        uint8_t Major, Minor;
        int ErrorModeAt;  // from the InDOS byte
    };
    for (const Case c : {Case{5, 0, -1}, Case{3, 10, -1}, Case{3, 0, +1}}) {
        SCOPED_TRACE(std::to_string(c.Major) + "." + std::to_string(c.Minor));
        sim::MachineConfig config;
        config.DosMajor = c.Major;
        config.DosMinor = c.Minor;
        sim::SimPc pc(config);
        Locate();
        EXPECT_EQ(Read(c.ErrorModeAt).InDos, 0);
        EXPECT_EQ(Read(c.ErrorModeAt).ErrorMode, 0);
        std::vector<DosFlags> seen;
        Hook(0x24, pc.AddHostRoutine([&](Registers& r) {
            seen.push_back(Read(c.ErrorModeAt));
            // Int 24h answers in AL, where 3 fails the call; AH is kept. DOS then returns carry
            // from the create without trying again, hence the single entry in seen.
            r.AX = MakeWord(HighByte(r.AX), 3);  // fail
        }));
        pc.SetWriteProtected(true);
        const char name[] = "X.DAT";
        Registers r{};
        const FarPointer p = ProgramAddress(name);
        r.DS = p.Segment;
        r.DX = p.Offset;
        EXPECT_TRUE(Carry(Call(0x21, 0x3C00, r)));
        ASSERT_EQ(seen.size(), 1u);
        // DOS takes itself out of the InDOS count while the handler runs, so a resident program
        // that looks at InDOS alone would think DOS idle; the critical-error byte tells it
        // otherwise.
        EXPECT_EQ(seen[0].InDos, 0);
        EXPECT_EQ(seen[0].ErrorMode, 1);
        EXPECT_EQ(Read(c.ErrorModeAt).InDos, 0);
        EXPECT_EQ(Read(c.ErrorModeAt).ErrorMode, 0);
    }
}

TEST_F(BusyFlagsTest, ConsoleInputCallsTheIdleInterruptWithInDosSetUntilTheKeyComes) {
    sim::SimPc pc;
    Locate();
    std::vector<uint8_t> inDosSeen;
    uint64_t lastIdleAt = 0;
    Hook(0x28, pc.AddHostRoutine([&](Registers&) {
        // Read before the nested DOS call below, which has to leave the count at 1 again for the
        // next round.
        inDosSeen.push_back(Read(-1).InDos);
        lastIdleAt = pc.NowMicros();
        // A resident program may use DOS from here: InDOS counts it.
        const Registers v = Call(0x21, 0x3000);
        EXPECT_EQ(LowByte(v.AX), 5);
    }));
    struct Case {
        uint16_t Ax;
        bool Echo;
    };
    for (const Case c : {Case{0x0100, true}, Case{0x0700, false}, Case{0x0800, false}}) {
        SCOPED_TRACE(std::to_string(c.Ax));
        inDosSeen.clear();
        const int column = pc.CursorColumn();
        const uint64_t start = pc.NowMicros();
        pc.TypeKey('q', 0x10, 50000);
        const Registers r = Call(0x21, c.Ax);
        EXPECT_EQ(LowByte(r.AX), 'q');
        EXPECT_GE(pc.NowMicros() - start, 50000u);
        // Called again and again while waiting, up to the key.
        EXPECT_GT(inDosSeen.size(), 10u);
        for (uint8_t v : inDosSeen) EXPECT_EQ(v, 1);
        EXPECT_GE(lastIdleAt, start + 49000);
        EXPECT_EQ(pc.CursorColumn(), column + (c.Echo ? 1 : 0));
    }
    EXPECT_EQ(Read(-1).InDos, 0);
}

TEST_F(BusyFlagsTest, StatusAndDirectInputIdleOnceWithoutWaiting) {
    sim::SimPc pc;
    int idles = 0;
    Hook(0x28, pc.AddHostRoutine([&](Registers&) { ++idles; }));
    Registers r = Call(0x21, 0x0B00);
    EXPECT_EQ(LowByte(r.AX), 0x00);
    // Both functions return at once without a key, after one idle call each; with a key waiting
    // they skip it, and the count stays at 2. Function 0Bh leaves the key for 06h to fetch.
    EXPECT_EQ(idles, 1);
    Registers d{};
    d.DX = 0x00FF;
    r = Call(0x21, 0x0600, d);
    EXPECT_NE(r.Flags & ZeroFlag, 0);
    EXPECT_EQ(idles, 2);

    pc.TypeText("k");
    EXPECT_EQ(LowByte(Call(0x21, 0x0B00).AX), 0xFF);
    r = Call(0x21, 0x0600, d);
    EXPECT_EQ(r.Flags & ZeroFlag, 0);
    EXPECT_EQ(LowByte(r.AX), 'k');
    EXPECT_EQ(idles, 2);
}

TEST(DosConsole, ReadsGoThroughTheKeyboardServiceAndExtendedKeysComeInTwo) {
    sim::SimPc pc;
    int keyboardCalls = 0;
    // Saved before the hook goes in: the hook chains to this address, and going through int 16h
    // again would call itself without end.
    const FarPointer bios = pc.Vector(0x16);
    const FarPointer hook = pc.AddHostRoutine([&](Registers& r) {
        ++keyboardCalls;
        CallFar(bios, r);
    });
    PokeWord(0, 0x16 * 4, hook.Offset);
    PokeWord(0, 0x16 * 4 + 2, hook.Segment);
    pc.TypeExtended(0x48);  // Up
    EXPECT_EQ(LowByte(Call(0x21, 0x0700).AX), 0);
    EXPECT_EQ(LowByte(Call(0x21, 0x0700).AX), 0x48);
    EXPECT_GT(keyboardCalls, 0);
}

TEST(DosConsole, BufferedInputEditsEchoesAndStopsAtTheRoom) {
    sim::SimPc pc;
    uint8_t line[8] = {5};  // room for four characters and the return
    Registers r{};
    const FarPointer p = ProgramAddress(line);
    r.DS = p.Segment;
    r.DX = p.Offset;
    // b is erased, then c, d and e fill the four places, f and g are refused and the return ends
    // the line. The count in line[1] leaves out the return, and the blank on the screen shows that
    // f was not echoed.
    pc.TypeText("ab\bcdefg\r");
    Call(0x21, 0x0A00, r);
    EXPECT_EQ(line[1], 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(line + 2), 5), "acde\r");
    EXPECT_EQ(pc.RowText(1).substr(0, 5), "acde ");
}

TEST(DosConsole, AKeyWaitNobodyAnswersEndsTheRunAndOnKeyWaitCanType) {
    sim::SimPc pc;
    int asked = 0;
    pc.OnKeyWait = [&] {
        if (++asked == 1) pc.TypeText("z");
    };
    EXPECT_EQ(LowByte(Call(0x21, 0x0800).AX), 'z');
    try {
        Call(0x21, 0x0800);
        FAIL();
    } catch (const sim::ProgramEnded& e) {
        EXPECT_EQ(e.ExitCode, -1);
        EXPECT_NE(e.Reason.find("key"), std::string::npos);
    }
    EXPECT_EQ(asked, 2);
}

}  // namespace
