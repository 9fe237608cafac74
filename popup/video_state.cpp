// The video state and mouse detection; the screen copy, the cursor.
#include "popup/video_state.h"

#include "platform/bios_data.h"
#include "platform/crtc6845.h"
#include "platform/heap.h"
#include "platform/machine.h"
#include "platform/pit8253.h"
#include "platform/runtime.h"

VideoStateRecord VideoState;
bool SnowCheck;
bool MousePresent;

namespace {

Registers Video(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0) {
    Registers r{};
    r.AX = ax;
    r.BX = bx;
    r.CX = cx;
    CallInterrupt(0x10, r);
    return r;
}

uint8_t BiosRows() {
    return static_cast<uint8_t>(PeekByte(Bios::DataSegment, Bios::ScreenRowsLess1) + 1);
}

}  // namespace

void QueryVideoState() {
    const Registers mode = Video(0x0F00);
    VideoState.Mode = LowByte(mode.AX);
    VideoState.Columns = HighByte(mode.AX);
    VideoState.Page = HighByte(mode.BX);
    VideoState.Rows = 25;
    VideoState.TextModeOk = true;
    SnowCheck = false;
    const bool mono = VideoState.Mode == 7;
    // The shown page: in mode 7 too, where an EGA or VGA has eight (a
    // monochrome card's one starts at 0).
    VideoState.ScreenSegment = static_cast<uint16_t>(
        (mono ? 0xB000 : 0xB800) + PeekWord(Bios::DataSegment, Bios::ActivePageStart) / 16);
    if (!mono && VideoState.Mode > 3) VideoState.TextModeOk = false;

    if (LowByte(Video(0x1C00, 0, 0xFFFF).AX) == 0x1C) {
        VideoState.Adapter = AdapterType::Vga;
        VideoState.Rows = BiosRows();
    } else if (LowByte(Video(0x1200, 0x0032).AX) == 0x12) {
        VideoState.Adapter = AdapterType::Mcga;
    } else {
        const Registers ega = Video(0x1200, 0xFF10, 0xFFFF);
        const uint8_t bh = HighByte(ega.BX);
        if (ega.CX != 0xFFFF && bh <= 1 && ((bh == 1) == mono)) {
            VideoState.Adapter = AdapterType::Ega;
            VideoState.Rows = BiosRows();
        } else if (mono) {
            VideoState.Adapter = AdapterType::Mono;
        } else {
            VideoState.Adapter = AdapterType::Cga;
            SnowCheck = true;
        }
    }
}

void DetectMouse() {
    MousePresent = false;
    if (GetVector(0x33) == FarPointer{0, 0}) return;
    Registers r{};
    r.AX = 0x0000;
    CallInterrupt(0x33, r);
    MousePresent = r.AX == 0xFFFF;
}

void MoveScreenWords(FarPointer source, FarPointer destination, uint16_t words) {
    if (!SnowCheck || (HighByte(source.Segment) != 0xB8 && HighByte(destination.Segment) != 0xB8)) {
        // FarCopy runs backwards itself where the areas overlap so.
        FarCopy(destination, source, static_cast<uint16_t>(words * 2));
        return;
    }
    const bool sameSegment = source.Segment == destination.Segment;
    int16_t step = 2;
    if (sameSegment && source.Offset < destination.Offset) {
        step = -2;
        const auto last = static_cast<uint16_t>((words - 1) * 2);
        source.Offset = static_cast<uint16_t>(source.Offset + last);
        destination.Offset = static_cast<uint16_t>(destination.Offset + last);
    }
    // Between two segments a vertical retrace lasts long enough for a word
    // at once; otherwise wait for the display to go on, then off again.
    const uint8_t atOnce = sameSegment ? 0 : Cga::VerticalRetrace;
    for (; words != 0; --words) {
        const uint16_t flags = DisableInterrupts();
        uint8_t status;
        do status = InPort(Cga::StatusPort);
        while ((status & Cga::DisplayInactive) && !(status & atOnce));
        if (!(status & atOnce))
            while (!(InPort(Cga::StatusPort) & Cga::DisplayInactive)) {
            }
        PokeWord(destination.Segment, destination.Offset, PeekWord(source.Segment, source.Offset));
        RestoreInterrupts(flags);
        source.Offset = static_cast<uint16_t>(source.Offset + step);
        destination.Offset = static_cast<uint16_t>(destination.Offset + step);
    }
}

namespace {

uint16_t RectBytes(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2) {
    return static_cast<uint16_t>((x2 - x1 + 1) * (y2 - y1 + 1) * 2);
}

// Row by row between the screen and the buffer, either way.
void CopyRect(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, uint8_t* buffer, bool toScreen) {
    const auto rowWords = static_cast<uint16_t>(x2 - x1 + 1);
    FarPointer screen{static_cast<uint16_t>(((y1 - 1) * VideoState.Columns + (x1 - 1)) * 2),
                      VideoState.ScreenSegment};
    FarPointer copy = ProgramAddress(buffer);
    for (uint8_t y = y1; y <= y2; ++y) {
        if (toScreen)
            MoveScreenWords(copy, screen, rowWords);
        else
            MoveScreenWords(screen, copy, rowWords);
        screen.Offset = static_cast<uint16_t>(screen.Offset + VideoState.Columns * 2);
        copy.Offset = static_cast<uint16_t>(copy.Offset + rowWords * 2);
    }
}

}  // namespace

bool SaveScreenRect(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, bool allocate,
                    uint8_t*& buffer) {
    if (allocate) {
        buffer = static_cast<uint8_t*>(HeapAllocate(RectBytes(x1, y1, x2, y2)));
        if (!buffer) return false;
    }
    CopyRect(x1, y1, x2, y2, buffer, false);
    return true;
}

void RestoreScreenRect(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, bool release,
                       uint8_t*& buffer) {
    CopyRect(x1, y1, x2, y2, buffer, true);
    if (release) {
        (void)HeapFree(buffer, RectBytes(x1, y1, x2, y2));
        buffer = nullptr;
    }
}

namespace {

uint16_t CrtcPort() { return PeekWord(Bios::DataSegment, Bios::CrtcBase); }

uint8_t ReadCrtc(uint8_t index) {
    OutPort(CrtcPort(), index);
    return InPort(static_cast<uint16_t>(CrtcPort() + 1));
}

// A port write, then a moment for the bus to settle before the next one.
void OutPortSlowly(uint16_t port, uint8_t value) {
    OutPort(port, value);
    (void)InPort(Pit::SystemControl);
}

void WriteCrtc(uint8_t index, uint8_t value) {
    OutPortSlowly(CrtcPort(), index);
    OutPortSlowly(static_cast<uint16_t>(CrtcPort() + 1), value);
}

}  // namespace

CursorPlace ReadCursorPosition() {
    const uint16_t address = MakeWord(ReadCrtc(Crtc::CursorHigh), ReadCrtc(Crtc::CursorLow));
    // The cell counted from the shown page's start, so that a cursor put
    // below the last row (a common way to hide it) comes back there; an
    // address below the page is taken modulo the page's size.
    const uint16_t start = PeekWord(Bios::DataSegment, Bios::ActivePageStart) / 2;
    const uint16_t cell =
        address >= start
            ? static_cast<uint16_t>(address - start)
            : static_cast<uint16_t>(address % (PeekWord(Bios::DataSegment, Bios::PageBytes) / 2));
    const uint16_t width = PeekWord(Bios::DataSegment, Bios::ScreenColumns);
    return CursorPlace{static_cast<uint8_t>(cell % width + 1),
                       static_cast<uint8_t>(cell / width + 1)};
}

void SetCursorPosition(CursorPlace place) {
    PokeWord(Bios::DataSegment, static_cast<uint16_t>(Bios::CursorPositions + 2 * VideoState.Page),
             MakeWord(static_cast<uint8_t>(place.Row - 1), static_cast<uint8_t>(place.Column - 1)));
    const auto address =
        static_cast<uint16_t>((((place.Row - 1) * VideoState.Columns + (place.Column - 1)) * 2 +
                               PeekWord(Bios::DataSegment, Bios::ActivePageStart)) /
                              2);
    WriteCrtc(Crtc::CursorHigh, HighByte(address));
    WriteCrtc(Crtc::CursorLow, LowByte(address));
}

CursorLines GetCursorShape() {
    const uint16_t shape = PeekWord(Bios::DataSegment, Bios::CursorShape);
    return CursorLines{HighByte(shape), LowByte(shape)};
}

void SetCursorShape(CursorLines lines) { (void)Video(0x0100, 0, MakeWord(lines.Start, lines.End)); }

void SetNormalCursor() {
    CursorLines lines{6, 7};
    if (VideoState.Rows > 25)
        lines = CursorLines{5, 7};
    else if (VideoState.Mode == 7)
        lines = CursorLines{11, 12};
    SetCursorShape(lines);
}

namespace {
constexpr uint16_t WholeVideoState = 0x0007;  // registers, BIOS data, colour table
constexpr uint16_t SaveAreaBlock = 64;

Registers VideoSaveArea(uint8_t function, uint8_t* area) {
    const FarPointer p = ProgramAddress(area);
    Registers r{};
    r.AX = MakeWord(0x1C, function);
    r.CX = WholeVideoState;
    r.ES = p.Segment;
    r.BX = p.Offset;
    CallInterrupt(0x10, r);
    return r;
}
}  // namespace

bool KeepForegroundVideo(KeptVideo& kept, bool modeSet) {
    kept = {};
    kept.ModeSet = modeSet;
    kept.ColourSelect = PeekByte(Bios::DataSegment, Bios::ColourSelect);
    kept.Page = VideoState.Page;
    kept.Rows = VideoState.Rows;
    kept.CharacterHeight = PeekByte(Bios::DataSegment, Bios::CharacterHeight);
    FarCopy(ProgramAddress(kept.Cursors), FarPointer{Bios::CursorPositions, Bios::DataSegment},
            sizeof kept.Cursors);
    if (VideoState.Adapter != AdapterType::Vga) return true;
    kept.Border = HighByte(Video(0x1008).BX);
    if (!modeSet) return true;
    const Registers size = VideoSaveArea(0x00, nullptr);
    if (LowByte(size.AX) != 0x1C) return true;
    kept.SaveAreaBytes = static_cast<uint16_t>(size.BX * SaveAreaBlock);
    kept.SaveArea = static_cast<uint8_t*>(HeapAllocate(kept.SaveAreaBytes));
    if (!kept.SaveArea) return false;
    (void)VideoSaveArea(0x01, kept.SaveArea);
    return true;
}

void PutForegroundVideoBack(KeptVideo& kept) {
    if (kept.SaveArea) {
        (void)VideoSaveArea(0x02, kept.SaveArea);
        (void)HeapFree(kept.SaveArea, kept.SaveAreaBytes);
        kept.SaveArea = nullptr;
    } else if (kept.ModeSet) {
        // An EGA's mode set brings its 25-row font: the foreground's 43 rows
        // come back with its ROM font (before the page, whose size they set).
        if (VideoState.Adapter == AdapterType::Ega && VideoState.Rows != kept.Rows) {
            const uint8_t font = kept.CharacterHeight == 8    ? 0x12
                                 : kept.CharacterHeight == 14 ? 0x11
                                                              : 0;
            if (font) (void)Video(MakeWord(0x11, font));
        }
        (void)Video(0x0B00, static_cast<uint16_t>(kept.ColourSelect & 0x1F));
        (void)Video(static_cast<uint16_t>(0x0500 | kept.Page));
        FarCopy(FarPointer{Bios::CursorPositions, Bios::DataSegment}, ProgramAddress(kept.Cursors),
                sizeof kept.Cursors);
    }
    if (VideoState.Adapter == AdapterType::Vga) (void)Video(0x1001, MakeWord(kept.Border, 0));
    QueryVideoState();
}
