// The simulated PC's memory and mouse drivers, through the calls a program
// makes: EMS on int 67h and its device, XMS through its far entry, the
// mouse on int 33h.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sim_test_support.h"

using namespace simtest;

namespace {

// Segment of the page frame, which function 41h must report. A page is 16 KiB, so physical page n
// starts at n * Page: page 3 begins at 0xC000 and ends with the segment.
constexpr uint16_t Frame = 0xE000;
constexpr uint16_t Page = 0x4000;

// BX carries a page count or a logical page and DX a handle, depending on the function. For 44h
// the low byte of AX is the physical page, so 0x4403 maps at page 3.
Registers Ems(uint16_t ax, uint16_t bx = 0, uint16_t dx = 0) {
    Registers r{};
    r.BX = bx;
    r.DX = dx;
    return Call(0x67, ax, r);
}

uint8_t Status(const Registers& r) { return HighByte(r.AX); }

// Byte i is seed + i * 7, cut to eight bits: seed 0x11 gives 0x11, 0x18, 0x1F. As 7 is odd, the
// pattern repeats only after 256 bytes, so data shifted by less than that does not match.
void Fill(uint16_t segment, uint16_t offset, uint16_t count, uint8_t seed) {
    for (uint16_t i = 0; i < count; ++i)
        PokeByte(segment, static_cast<uint16_t>(offset + i), static_cast<uint8_t>(seed + i * 7));
}

// Must use the same formula as Fill, counted from the given offset. A range can therefore be
// checked only from where its Fill began, or from a point whose seed has been worked out.
bool Holds(uint16_t segment, uint16_t offset, uint16_t count, uint8_t seed) {
    for (uint16_t i = 0; i < count; ++i)
        if (PeekByte(segment, static_cast<uint16_t>(offset + i)) !=
            static_cast<uint8_t>(seed + i * 7))
            return false;
    return true;
}

TEST(Ems, PagesWrittenThroughTheFrameComeBackWhenMappedAgain) {
    sim::SimPc pc;
    EXPECT_EQ(Status(Ems(0x4000)), 0);
    EXPECT_EQ(Ems(0x4100).BX, Frame);
    EXPECT_EQ(LowByte(Ems(0x4600).AX), 0x40);
    // The counts are compared with this reading, so the test does not depend on the size of the
    // default machine.
    const Registers before = Ems(0x4200);
    const Registers a = Ems(0x4300, 3);
    ASSERT_EQ(Status(a), 0);
    const uint16_t h = a.DX;
    EXPECT_EQ(Ems(0x4200).BX, before.BX - 3);
    EXPECT_EQ(Ems(0x4200).DX, before.DX);

    ASSERT_EQ(Status(Ems(0x4400, 0, h)), 0);
    Fill(Frame, 0, Page, 0x11);  // all of physical page 0
    ASSERT_EQ(Status(Ems(0x4400, 1, h)), 0);
    EXPECT_EQ(PeekByte(Frame, 0), 0);  // a fresh page
    Fill(Frame, 0, 64, 0x55);
    // Logical page 1 stays at physical page 0 meanwhile, so the pattern found at page 3 must come
    // from the handle's memory and not from what the frame held.
    ASSERT_EQ(Status(Ems(0x4403, 0, h)), 0);  // page 0 at physical page 3
    EXPECT_TRUE(Holds(Frame, 3 * Page, Page, 0x11));
    // Written through physical page 3, then looked for at offset 100 of physical page 0: the bytes
    // belong to the logical page, wherever it is mapped.
    Fill(Frame, 3 * Page + 100, 10, 0x99);
    ASSERT_EQ(Status(Ems(0x4403, 0xFFFF, h)), 0);  // unmap: the bytes go home
    ASSERT_EQ(Status(Ems(0x4400, 0, h)), 0);
    EXPECT_TRUE(Holds(Frame, 100, 10, 0x99));
    EXPECT_TRUE(Holds(Frame, 0, 100, 0x11));
    // Page 1 was never unmapped, just replaced when page 0 was mapped over it. Its bytes must have
    // been kept in that case too.
    ASSERT_EQ(Status(Ems(0x4400, 1, h)), 0);
    EXPECT_TRUE(Holds(Frame, 0, 64, 0x55));

    EXPECT_EQ(Ems(0x4B00).BX, 2);  // the system's handle and ours
    // Page 1 is still mapped at this point, and the handle must be freed all the same.
    EXPECT_EQ(Status(Ems(0x4500, 0, h)), 0);
    EXPECT_EQ(Ems(0x4200).BX, before.BX);
    EXPECT_EQ(Ems(0x4B00).BX, 1);
}

TEST(Ems, SavedPageMapIsRestoredWithItsBytes) {
    sim::SimPc pc;
    const uint16_t mine = Ems(0x4300, 2).DX;
    const uint16_t other = Ems(0x4300, 1).DX;
    Ems(0x4400, 0, other);
    Fill(Frame, 0, 32, 0x21);  // the foreground's page in the frame
    // The map is saved under the handle of the program that interrupts, though the page in the
    // frame belongs to the other handle. Each handle has room for one saved map, hence 0x8D for a
    // second save.
    ASSERT_EQ(Status(Ems(0x4700, 0, mine)), 0);
    EXPECT_EQ(Status(Ems(0x4700, 0, mine)), 0x8D);  // saved already
    Ems(0x4400, 1, mine);
    Fill(Frame, 0, 32, 0x77);
    ASSERT_EQ(Status(Ems(0x4800, 0, mine)), 0);
    EXPECT_TRUE(Holds(Frame, 0, 32, 0x21));
    EXPECT_EQ(Status(Ems(0x4800, 0, mine)), 0x8E);  // nothing saved now
    // The restore must also have put away what was in the frame: the 0x77 pattern belongs to this
    // page and has to be there when it is mapped again.
    Ems(0x4400, 1, mine);
    EXPECT_TRUE(Holds(Frame, 0, 32, 0x77));
}

TEST(Ems, ErrorsComeBackInAh) {
    sim::MachineConfig config;
    config.EmsKb = 1024;  // 64 pages
    // With a pool of its own, EMS has exactly 1024 / 16 = 64 pages, and the limits below can be
    // exact.
    config.SharedEmsXmsPool = false;
    sim::SimPc pc(config);
    // Leaves 4 of the 64 pages free. A request for 5 then fails for want of free pages (0x88),
    // while 65 exceeds the total (0x87). The handle's logical pages run from 0 to 59, so 60 is the
    // first bad one.
    const uint16_t h = Ems(0x4300, 60).DX;
    struct Case {
        const char* What;
        uint16_t Ax, Bx, Dx;
        uint8_t Status;
    };
    const Case cases[] = {
        {"more pages than there are", 0x4300, 65, 0, 0x87},
        {"more pages than are free", 0x4300, 5, 0, 0x88},
        {"no pages", 0x4300, 0, 0, 0x89},
        {"map with a bad handle", 0x4400, 0, 0x77, 0x83},
        {"logical page out of range", 0x4400, 60, h, 0x8A},
        {"physical page out of range", 0x4404, 0, h, 0x8B},
        {"free a bad handle", 0x4500, 0, 0x77, 0x83},
        {"save with a bad handle", 0x4700, 0, 0x77, 0x83},
        {"unknown function", 0x7000, 0, 0, 0x84},
        {"four pages still free", 0x4300, 4, 0, 0x00},
    };
    for (const Case& c : cases) EXPECT_EQ(Status(Ems(c.Ax, c.Bx, c.Dx)), c.Status) << c.What;
    // The last case in the table really took the remaining four pages, so the rows are not
    // independent of this check.
    EXPECT_EQ(Ems(0x4200).BX, 0);
    EXPECT_EQ(Ems(0x4200).DX, 64);
    Ems(0x4700, 0, h);
    EXPECT_EQ(Status(Ems(0x4500, 0, h)), 0x86);  // its page map is saved
}

// The presence test a program makes: the vector, the device and its IOCTL answers.
struct DeviceAnswers {
    bool NameInHeader, HandlerIsIret, Opened;
    // OpenError is filled in when the open fails, Info and RemoteBits when it succeeds; the others
    // stay zero.
    uint16_t OpenError, Info, RemoteBits;
    uint8_t OutputStatus;
};

// Looks for the driver in two ways: by the device name at offset 0x0A of the segment that int 67h
// points to, and by opening the device through DOS. Only the vector's segment counts for the name,
// because the device header lies at the start of the driver's segment.
DeviceAnswers AskForTheDevice() {
    DeviceAnswers a{};
    const Registers v = Call(0x21, 0x3567);
    char name[9] = {};
    for (uint16_t i = 0; i < 8; ++i)
        name[i] = static_cast<char>(PeekByte(v.ES, static_cast<uint16_t>(0x0A + i)));
    a.NameInHeader = std::string(name) == "EMMXXXX0";
    // A nil vector is ruled out first, or the byte would be read from the interrupt table at 0:0.
    // 0xCF is the IRET opcode, a handler that does nothing.
    a.HandlerIsIret = (v.ES || v.BX) && PeekByte(v.ES, v.BX) == 0xCF;
    static const char device[] = "EMMXXXX0";
    Registers o{};
    const FarPointer p = ProgramAddress(device);
    o.DS = p.Segment;
    o.DX = p.Offset;
    o = Call(0x21, 0x3D02, o);
    a.Opened = !Carry(o);
    // Without a handle the IOCTL calls have nothing to ask about, so their answers stay zero.
    if (!a.Opened) {
        a.OpenError = o.AX;
        return a;
    }
    Registers q{};
    q.BX = o.AX;
    a.Info = Call(0x21, 0x4400, q).DX;
    a.OutputStatus = LowByte(Call(0x21, 0x4407, q).AX);
    const Registers remote = Call(0x21, 0x440A, q);
    a.RemoteBits = Carry(remote) ? 0 : static_cast<uint16_t>(remote.DX & 0x8000);
    // Call takes its registers by value, so q still has the handle in BX after the three IOCTL
    // calls.
    EXPECT_FALSE(Carry(Call(0x21, 0x3E00, q)));
    return a;
}

TEST(Ems, TheDeviceAnswersOnlyWhenTheDriverIsThere) {
    {
        sim::SimPc pc;
        const DeviceAnswers a = AskForTheDevice();
        EXPECT_TRUE(a.NameInHeader);
        EXPECT_FALSE(a.HandlerIsIret);
        ASSERT_TRUE(a.Opened);
        EXPECT_NE(a.Info & 0x80, 0);  // a character device
        EXPECT_EQ(a.OutputStatus, 0xFF);
        EXPECT_EQ(a.RemoteBits, 0);
    }
    {
        sim::MachineConfig config;
        config.EmsKb = 0;
        sim::SimPc pc(config);
        const DeviceAnswers a = AskForTheDevice();
        EXPECT_FALSE(a.NameInHeader);
        EXPECT_TRUE(a.HandlerIsIret);
        EXPECT_FALSE(a.Opened);
        EXPECT_EQ(a.OpenError, 2);
    }
}

// ---------------------------------------------------------------------------
// XMS

#pragma pack(push, 1)
struct MoveRecord {
    // The driver reads this record from memory by fixed offsets, hence the packing. With natural
    // alignment SourceOffset would move from 6 to 8. A handle of 0 means that the offset beside it
    // is a real-mode segment:offset address.
    uint32_t Length;
    uint16_t SourceHandle;
    uint32_t SourceOffset;
    uint16_t DestHandle;
    uint32_t DestOffset;
};
#pragma pack(pop)
static_assert(sizeof(MoveRecord) == 16, "XMS move record");
static_assert(offsetof(MoveRecord, SourceHandle) == 4 && offsetof(MoveRecord, SourceOffset) == 6 &&
                  offsetof(MoveRecord, DestHandle) == 10 && offsetof(MoveRecord, DestOffset) == 12,
              "XMS move record fields");

// Find must succeed before Driver or Move is used, since both call through the entry it stores.
// The tests create the PC themselves because their configurations differ.
struct Xms : ::testing::Test {
    FarPointer entry{0, 0};
    bool Find() {
        if (LowByte(Call(0x2F, 0x4300).AX) != 0x80) return false;
        const Registers r = Call(0x2F, 0x4310);
        entry = FarPointer{r.BX, r.ES};
        return true;
    }
    // The function number goes in AH, and DX is a size in KiB or a handle. AX comes back as 1 for
    // success or 0 for failure with the error in BL; function 08h instead returns the largest free
    // block in AX and the total in DX.
    Registers Driver(uint8_t function, uint16_t dx = 0) {
        Registers r{};
        r.AX = MakeWord(function, 0);
        r.DX = dx;
        CallFar(entry, r);
        return r;
    }
    Registers Move(const MoveRecord& m) {
        Registers r{};
        const FarPointer p = ProgramAddress(&m);
        r.AX = 0x0B00;
        r.DS = p.Segment;
        r.SI = p.Offset;
        CallFar(entry, r);
        return r;
    }
    // Segment in the high word, offset in the low one: 0x3000:0xFF00 becomes 0x3000FF00. This is
    // not a linear address.
    static uint32_t Conventional(uint16_t segment, uint16_t offset) {
        return uint32_t(segment) << 16 | offset;
    }
};

TEST_F(Xms, FoundThroughTheMultiplexInterruptOnlyWhenPresent) {
    {
        sim::SimPc pc;
        ASSERT_TRUE(Find());
        EXPECT_EQ(Driver(0x00).AX, 0x0300);
    }
    {
        sim::MachineConfig config;
        config.XmsKb = 0;
        sim::SimPc pc(config);
        EXPECT_FALSE(Find());
    }
}

TEST_F(Xms, OddLengthMovesCarryRealBytesBothWays) {
    sim::SimPc pc;
    ASSERT_TRUE(Find());
    const Registers free0 = Driver(0x08);
    const Registers a = Driver(0x09, 64);
    ASSERT_EQ(a.AX, 1);
    const uint16_t h = a.DX;
    EXPECT_EQ(Driver(0x08).DX, free0.DX - 64);

    // Across a segment's end, to the block, and back elsewhere.
    Fill(0x3000, 0xFF00, 0x100, 0x31);
    // Continues the pattern where the first 0x100 bytes stop, 64 KiB above segment 0x3000. 0x100 *
    // 7 is 0x700, whose low byte is 0, so the seed is 0x31 again.
    Fill(0x3000 + 0x1000, 0, 0x2AB, static_cast<uint8_t>(0x31 + 0x100 * 7));
    const uint32_t length = 0x100 + 0x2AB;  // odd
    EXPECT_EQ(Move({length, 0, Conventional(0x3000, 0xFF00), h, 0x101}).AX, 1);
    EXPECT_EQ(Move({length, h, 0x101, 0, Conventional(0x5000, 0x0001)}).AX, 1);
    for (uint32_t i = 0; i < length; ++i)
        ASSERT_EQ(PeekByte(0x5000, static_cast<uint16_t>(1 + i)),
                  static_cast<uint8_t>(0x31 + i * 7))
            << i;
    EXPECT_EQ(PeekByte(0x5000, static_cast<uint16_t>(1 + length)), 0);  // nothing beyond

    // Block to block, and from the program's own data.
    const uint16_t h2 = Driver(0x09, 1).DX;
    // Offset 0x101 of the first block holds the start of the pattern, so the five bytes are found
    // with seed 0x31. They end at 1005, inside the 1 KiB block.
    EXPECT_EQ(Move({5, h, 0x101, h2, 1000}).AX, 1);
    EXPECT_EQ(Move({5, h2, 1000, 0, Conventional(0x6000, 0)}).AX, 1);
    EXPECT_TRUE(Holds(0x6000, 0, 5, 0x31));

    EXPECT_EQ(Driver(0x0A, h).AX, 1);
    EXPECT_EQ(Driver(0x0A, h2).AX, 1);
    EXPECT_EQ(Driver(0x08).DX, free0.DX);
}

TEST_F(Xms, ErrorsComeBackInBlWithAxZero) {
    sim::MachineConfig config;
    config.XmsKb = 100;
    config.SharedEmsXmsPool = false;
    sim::SimPc pc(config);
    ASSERT_TRUE(Find());
    const uint16_t h = Driver(0x09, 10).DX;
    // Allocated and freed at once, to get a handle that was valid but is no longer.
    const uint16_t gone = Driver(0x09, 1).DX;
    ASSERT_EQ(Driver(0x0A, gone).AX, 1);
    struct Case {
        const char* What;
        MoveRecord Record;
        uint8_t Error;
    };
    // The block is 10 KiB, or 10240 bytes. An offset of 10241 is itself out of range (0xA4 or
    // 0xA6), while 10239 is a good offset from which 3 bytes run to 10242, a length error (0xA7).
    const Case cases[] = {
        {"freed source handle", {2, gone, 0, h, 0}, 0xA3},
        {"freed destination handle", {2, h, 0, gone, 0}, 0xA5},
        {"source offset beyond the block", {2, h, 10241, 0, Conventional(0x3000, 0)}, 0xA4},
        {"destination offset beyond the block", {2, 0, Conventional(0x3000, 0), h, 10241}, 0xA6},
        {"longer than the block", {10241, 0, Conventional(0x3000, 0), h, 0}, 0xA7},
        {"runs past the block's end", {3, h, 10239, 0, Conventional(0x3000, 0)}, 0xA7},
    };
    for (const Case& c : cases) {
        const Registers r = Move(c.Record);
        EXPECT_EQ(r.AX, 0) << c.What;
        EXPECT_EQ(LowByte(r.BX), c.Error) << c.What;
    }
    Registers r = Driver(0x0A, gone);
    EXPECT_EQ(r.AX, 0);
    EXPECT_EQ(LowByte(r.BX), 0xA2);
    // 100 KiB less the 10 still held leaves 90, as the freed block's 1 KiB has come back. 91 is
    // thus the smallest request that fails.
    r = Driver(0x09, 91);
    EXPECT_EQ(r.AX, 0);
    EXPECT_EQ(LowByte(r.BX), 0xA0);
    r = Driver(0x08);
    EXPECT_EQ(r.AX, 90);
    EXPECT_EQ(r.DX, 90);
}

TEST_F(Xms, EmsAndXmsShareOnePoolWhenConfiguredSo) {
    for (const bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "shared" : "apart");
        sim::MachineConfig config;
        config.EmsKb = 1024;
        config.XmsKb = 1024;
        config.SharedEmsXmsPool = shared;
        sim::SimPc pc(config);
        ASSERT_TRUE(Find());
        ASSERT_EQ(Status(Ems(0x4300, 16)), 0);  // 256 KiB
        // 16 pages take 256 KiB, leaving 1024 - 256 = 768 in a common pool. The 512 KiB taken next
        // leave 256 there, or 16 pages; apart, EMS still has 64 - 16 = 48.
        EXPECT_EQ(Driver(0x08).DX, shared ? 768 : 1024);
        ASSERT_EQ(Driver(0x09, 512).AX, 1);
        EXPECT_EQ(Ems(0x4200).BX, shared ? 16 : 48);
    }
}

// ---------------------------------------------------------------------------
// Mouse

TEST(Mouse, ResetAnswersWhenPresentAndTheVectorIsNilWhenNot) {
    {
        sim::SimPc pc;
        ASSERT_NE(pc.Vector(0x33), (FarPointer{0, 0}));
        const Registers r = Call(0x33, 0x0000);
        EXPECT_EQ(r.AX, 0xFFFF);
        EXPECT_EQ(r.BX, 2);
        EXPECT_FALSE(pc.MouseCursorVisible());
        Call(0x33, 0x0001);
        EXPECT_TRUE(pc.MouseCursorVisible());
        Call(0x33, 0x0002);
        // Show and hide are counted, not switched: after the second hide, one show is not enough
        // to bring the cursor back.
        Call(0x33, 0x0002);
        Call(0x33, 0x0001);
        EXPECT_FALSE(pc.MouseCursorVisible());  // hidden twice, shown once
    }
    {
        sim::MachineConfig config;
        config.MousePresent = false;
        sim::SimPc pc(config);
        EXPECT_EQ(pc.Vector(0x33), (FarPointer{0, 0}));
    }
}

TEST(Mouse, SavedStateBringsBackTheCursorAndTheEventHandler) {
    for (const uint16_t size : {uint16_t(496), uint16_t(999)}) {
        SCOPED_TRACE(size);
        sim::MachineConfig config;
        config.MouseStateSize = size;
        sim::SimPc pc(config);
        Call(0x33, 0x0000);
        EXPECT_EQ(Call(0x33, 0x0015).BX, size);
        Registers set{};
        // CX is the event mask and ES:DX the handler's address. The address is arbitrary, as it is
        // just compared later.
        set.CX = 0x001F;
        set.ES = 0x2345;
        set.DX = 0x0067;
        Call(0x33, 0x0014, set);
        Call(0x33, 0x0001);

        // The 16 extra bytes keep their 0xEE unless the driver writes more than the size it
        // reported.
        std::vector<uint8_t> buffer(size + 16u, 0xEE);
        Registers save{};
        const FarPointer p = ProgramAddress(buffer.data());
        save.ES = p.Segment;
        save.DX = p.Offset;
        Call(0x33, 0x0016, save);
        EXPECT_EQ(buffer[size], 0xEE);  // not a byte beyond its size

        // The popup takes the mouse over...
        Registers none{};
        // Function 14h exchanges handlers: it installs the empty one and returns the previous one.
        // That makes it the way to read the handler back after the restore as well.
        const Registers old = Call(0x33, 0x0014, none);
        EXPECT_EQ(old.CX, 0x001F);
        EXPECT_EQ(old.ES, 0x2345);
        EXPECT_EQ(old.DX, 0x0067);
        Call(0x33, 0x0002);
        EXPECT_FALSE(pc.MouseCursorVisible());
        // ...and gives it back as it was.
        Call(0x33, 0x0017, save);
        EXPECT_TRUE(pc.MouseCursorVisible());
        const Registers back = Call(0x33, 0x0014, none);
        EXPECT_EQ(back.CX, 0x001F);
        EXPECT_EQ(back.ES, 0x2345);
        EXPECT_EQ(back.DX, 0x0067);
    }
}

}  // namespace
