// The program's image (its data and bss) is the simulated memory above its
// PSP: copied out into EMS and XMS, overwritten, and copied back, the
// terminal carries on with the call it was about to make.
#include <cstring>

#include "app/terminal.h"
#include "practice_line_fixture.h"

namespace {

// The size of one EMS page in bytes, and so the most that is copied through the page frame at a
// time.
constexpr uint16_t EmsPage = 16384;

// Registers not passed in are zero on entry. The result is the register set as the handler left
// it, which is where EMS returns its status, handle and frame.
Registers Call(uint8_t number, uint16_t ax, uint16_t bx = 0, uint16_t dx = 0) {
    Registers r{};
    r.AX = ax;
    r.BX = bx;
    r.DX = dx;
    CallInterrupt(number, r);
    return r;
}

// The snapshot goes through simulated memory, not through the program's variables, so comparing
// two of them covers every byte of the area.
std::vector<uint8_t> ReadImage(const sim::SimPc::ImageArea& image) {
    std::vector<uint8_t> bytes(image.Bytes);
    for (uint32_t i = 0; i < image.Bytes; ++i)
        bytes[i] = PeekByte(image.Start.Segment, static_cast<uint16_t>(image.Start.Offset + i));
    return bytes;
}

// The fill makes the copy back provable: if a later copy moved nothing, the image would still hold
// 0xCC and differ from the snapshot.
void Overwrite(const sim::SimPc::ImageArea& image) {
    for (uint32_t i = 0; i < image.Bytes; ++i)
        PokeByte(image.Start.Segment, static_cast<uint16_t>(image.Start.Offset + i), 0xCC);
}

// Only the offset moves and the segment stays, so start plus offset must remain below 64 KB or the
// cast would wrap to the segment's beginning.
FarPointer At(const sim::SimPc::ImageArea& image, uint32_t offset) {
    return FarPointer{static_cast<uint16_t>(image.Start.Offset + offset), image.Start.Segment};
}

// The XMS move record.
struct [[gnu::packed]] XmsMove {
    // In bytes. A handle of 0 below means conventional memory, and the offset beside it is then a
    // segment:offset pointer instead of a position in a block.
    uint32_t Length;
    uint16_t SourceHandle;
    uint32_t SourceOffset;
    uint16_t DestHandle;
    uint32_t DestOffset;
};
// 4 + 2 + 4 + 2 + 4 bytes. Without packing, two bytes of padding would follow each handle, giving
// 20 and moving the fields from where the driver reads them.
static_assert(sizeof(XmsMove) == 16);

// The segment goes in the high word, so 1234:0010 becomes 0x12340010. It is not a linear address.
uint32_t Real(FarPointer p) { return uint32_t(p.Segment) << 16 | p.Offset; }

// Function 0Bh takes the record's address in DS:SI and answers with AX = 1 on success.
bool XmsMoveOnce(FarPointer entry, const XmsMove& move) {
    Registers r{};
    r.AX = 0x0B00;
    const FarPointer record = ProgramAddress(&move);
    r.DS = record.Segment;
    r.SI = record.Offset;
    CallFar(entry, r);
    return r.AX == 1;
}

// Out into EMS, overwritten, back from EMS; out into XMS, overwritten,
// back from XMS. Returns what went wrong, or an empty string.
std::string SwapOutAndIn(const sim::SimPc::ImageArea& image, const std::vector<uint8_t>& original) {
    // Rounded up, so 16385 bytes take two pages.
    const auto pages = static_cast<uint16_t>((image.Bytes + EmsPage - 1) / EmsPage);
    Registers r = Call(0x67, 0x4300, pages);
    if (HighByte(r.AX) != 0) return "EMS allocation refused";
    const uint16_t handle = r.DX;
    const uint16_t frame = Call(0x67, 0x4100).BX;
    auto each = [&](bool out) {
        for (uint16_t page = 0; page < pages; ++page) {
            // Each logical page is mapped in turn to physical page 0 (AL = 0), so offset 0 of the
            // frame serves them all. The mapping has to come before the copy, or the data would go
            // to or from the previous page.
            Call(0x67, 0x4400, page, handle);
            const uint32_t from = uint32_t(page) * EmsPage;
            // The last page is cut to what is left: 40000 bytes go as 16384, 16384 and 7232. A
            // full page there would run past the image.
            const auto length =
                static_cast<uint16_t>(std::min<uint32_t>(EmsPage, image.Bytes - from));
            if (out)
                FarCopy(FarPointer{0, frame}, At(image, from), length);
            else
                FarCopy(At(image, from), FarPointer{0, frame}, length);
        }
    };
    each(true);
    Overwrite(image);
    each(false);
    // The pages are released before the comparison, so a mismatch does not return with them still
    // allocated.
    Call(0x67, 0x4500, 0, handle);
    if (ReadImage(image) != original) return "the image came back from EMS changed";

    // The XMS driver is reached by a far call, not an interrupt; this asks for its entry point,
    // returned in ES:BX.
    r = Call(0x2F, 0x4310);
    const FarPointer entry{r.BX, r.ES};
    r = Registers{};
    r.AX = 0x0900;
    // XMS blocks are sized in kilobytes, rounded up here so that a partial one still fits.
    r.DX = static_cast<uint16_t>((image.Bytes + 1023) / 1024);
    CallFar(entry, r);
    if (r.AX != 1) return "XMS allocation refused";
    const uint16_t block = r.DX;
    if (!XmsMoveOnce(entry, XmsMove{image.Bytes, 0, Real(image.Start), block, 0}))
        return "XMS move out failed";
    Overwrite(image);
    if (!XmsMoveOnce(entry, XmsMove{image.Bytes, block, 0, 0, Real(image.Start)}))
        return "XMS move in failed";
    r = Registers{};
    r.AX = 0x0A00;
    r.DX = block;
    CallFar(entry, r);
    if (ReadImage(image) != original) return "the image came back from XMS changed";
    return "";
}

using ImageSwap = test::PracticeLineTest;

TEST_F(ImageSwap, TheProgramsVariablesAreItsMemory) {
    const auto image = pc.Image();
    ASSERT_GT(image.Bytes, sizeof(ReceiveRingRecord));
    // This bound is what lets the helpers above address the image with 16-bit offsets in a single
    // segment.
    ASSERT_LE(image.Bytes, 0x10000u - sim::ImageOffset);
    const FarPointer ring = ProgramAddress(&ReceiveRing.Dropped);
    EXPECT_EQ(ring.Segment, sim::ProgramSegment);
    ReceiveRing.Dropped = 0;
    PokeWord(ring.Segment, ring.Offset, 0x1234);
    EXPECT_EQ(ReceiveRing.Dropped, 0x1234);
    ReceiveRing.Dropped = 0x4321;
    EXPECT_EQ(PeekWord(ring.Segment, ring.Offset), 0x4321);
}

TEST_F(ImageSwap, OutToEmsAndXmsAndBackAtTheMenuThenACall) {
    // If the menu never appears, this text remains and the final comparison with the empty string
    // fails.
    std::string swapped = "not run";
    bool greeted = false;
    When([this] { return Shows("MAIN MENU"); },
         [&] {
             const auto image = pc.Image();
             // The snapshot is taken as an argument, before the swap touches anything, and no
             // program code runs between it and the copy out.
             swapped = SwapOutAndIn(image, ReadImage(image));
             pc.TypeKey('d', 0x20);
             When([this] { return Shows("PRACTICE LINE GA"); },
                  [&] {
                      greeted = true;
                      // 27 is Escape, which leaves the call; the next step waits for the screen to
                      // say so.
                      pc.TypeKey(27, 0x01);
                      When([this] { return Shows("Hung up."); },
                           [this] {
                               pc.Schedule(pc.NowMicros() + 2000000,
                                           [this] { pc.TypeKey('x', 0x2D); });
                           });
                  });
         });
    EXPECT_EQ(test::RunToEnd([] {
                  RunTerminal(RunMode::Direct);
                  EndProgram(0);
              }),
              0);
    EXPECT_EQ(swapped, "");
    EXPECT_TRUE(greeted);
    EXPECT_NE(modem.Received().find("ATDT555-0100\r"), std::string::npos);
}

}  // namespace
