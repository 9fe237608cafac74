// The simulated PC's ROM BIOS: timer and keyboard interrupts, video,
// keyboard service, system configuration; the ROM's entry points.
#include <algorithm>
#include <iterator>
#include <thread>

#include "platform/bios_data.h"
#include "platform/pic8259.h"
#include "platform/sim/sim_internal.h"

namespace sim {

namespace {
// Entry points in the ROM segment (those of the IBM BIOS where it had one).
constexpr uint16_t Int08Entry = 0xFEA5;
constexpr uint16_t Int09Entry = 0xE987;
constexpr uint16_t Int10Entry = 0xF065;
constexpr uint16_t Int11Entry = 0xF84D;
constexpr uint16_t Int12Entry = 0xF841;
constexpr uint16_t Int15Entry = 0xF859;
constexpr uint16_t Int16Entry = 0xE82E;
constexpr uint16_t Int1AEntry = 0xFE6E;
constexpr uint16_t IretEntry = 0xFF53;
constexpr uint16_t UnexpectedIrqEntry = 0xFF23;
// DOS's own entries, kept in the same ROM segment.
constexpr uint16_t Int21Entry = 0xC000;
constexpr uint16_t Int24Entry = 0xC010;
constexpr uint16_t Int2FEntry = 0xC020;
constexpr uint16_t Int23Entry = 0xC030;
constexpr uint16_t Int1BEntry = 0xC040;

constexpr uint8_t ConfigTableLength = 8;
constexpr uint8_t FeatureMicroChannel = 0x02;
constexpr uint8_t FeatureIsa = 0x70;  // second PIC, RTC, int 15h 4Fh from int 09h
constexpr uint8_t UnsupportedFunction = 0x86;

constexpr uint16_t Int1CVector = 0x1C;
constexpr uint8_t ShiftRight = 0x01, ShiftLeft = 0x02, ShiftCtrl = 0x04, ShiftAlt = 0x08;

struct ModeInfo {
    uint8_t Mode, Columns;
    uint16_t Segment;
};
ModeInfo InfoFor(uint8_t mode) {
    switch (mode) {
        case 0:
        case 1: return {mode, 40, Bios::ColourTextSegment};
        case 7: return {mode, 80, Bios::MonoTextSegment};
        default: return {mode, 80, Bios::ColourTextSegment};
    }
}

void SetFlag(Registers& r, uint16_t flag, bool on) {
    r.Flags = on ? static_cast<uint16_t>(r.Flags | flag) : static_cast<uint16_t>(r.Flags & ~flag);
}
}  // namespace

void Machine::InstallRom() {
    RomServices = {
        {Int08Entry, &Machine::Int08},   {Int09Entry, &Machine::Int09},
        {Int10Entry, &Machine::Int10},   {Int11Entry, &Machine::Int11},
        {Int12Entry, &Machine::Int12},   {Int15Entry, &Machine::Int15},
        {Int16Entry, &Machine::Int16},   {Int1AEntry, &Machine::Int1A},
        {IretEntry, &Machine::IretOnly}, {UnexpectedIrqEntry, &Machine::UnexpectedIrq},
        {Int21Entry, &Machine::Int21},   {Int24Entry, &Machine::Int24},
        {Int2FEntry, &Machine::Int2F},   {Int23Entry, &Machine::Int23},
        {Int1BEntry, &Machine::Int1B},
    };
    // An IRET byte at every entry, so the ROM looks like code.
    for (const auto& [offset, service] : RomServices) Mem[RomSegment * 16u + offset] = 0xCF;

    for (int n = 0; n < 256; ++n) SetVectorAt(static_cast<uint8_t>(n), {IretEntry, RomSegment});
    for (uint8_t irq = 2; irq < 8; ++irq)
        SetVectorAt(static_cast<uint8_t>(Pic::VectorBase + irq), {UnexpectedIrqEntry, RomSegment});
    SetVectorAt(0x08, {Int08Entry, RomSegment});
    SetVectorAt(0x09, {Int09Entry, RomSegment});
    SetVectorAt(0x10, {Int10Entry, RomSegment});
    SetVectorAt(0x11, {Int11Entry, RomSegment});
    SetVectorAt(0x12, {Int12Entry, RomSegment});
    SetVectorAt(0x15, {Int15Entry, RomSegment});
    SetVectorAt(0x16, {Int16Entry, RomSegment});
    SetVectorAt(0x1A, {Int1AEntry, RomSegment});
    SetVectorAt(0x21, {Int21Entry, RomSegment});
    SetVectorAt(0x1B, {Int1BEntry, RomSegment});
    SetVectorAt(0x23, {Int23Entry, RomSegment});
    SetVectorAt(0x24, {Int24Entry, RomSegment});
    SetVectorAt(0x2F, {Int2FEntry, RomSegment});

    // System configuration table for int 15h C0h.
    const uint32_t t = RomSegment * 16u + ConfigTableOffset;
    Mem[t] = ConfigTableLength;
    Mem[t + 1] = 0;
    Mem[t + 2] = 0xFC;  // model: AT class
    Mem[t + 3] = Config.BusKind == Bus::MicroChannel ? 0x04 : 0x01;
    Mem[t + 4] = 0;
    Mem[t + 5] = static_cast<uint8_t>(
        FeatureIsa | (Config.BusKind == Bus::MicroChannel ? FeatureMicroChannel : 0));

    InstallDos();
    InstallEms();
    InstallXms();
    InstallMouse();
    InstallHostRoutines();
}

void Machine::IretOnly(Registers&) {}

void Machine::UnexpectedIrq(Registers&) {
    // As the IBM BIOS does with a hardware interrupt nobody claimed: mask
    // the line and end the interrupt.
    const uint8_t isr = Pic.Isr;
    for (int i = 0; i < 8; ++i)
        if (isr & (1u << i)) {
            Pic.Imr |= static_cast<uint8_t>(1u << i);
            break;
        }
    Pic.Write(Pic::Command, Pic::NonSpecificEoi);
}

// ---------------------------------------------------------------------------
// Timer

void Machine::Int08(Registers&) {
    uint32_t ticks = uint32_t(Bda16(Bios::TimerTicks + 2)) << 16 | Bda16(Bios::TimerTicks);
    if (++ticks >= Bios::TicksPerDay) {
        ticks = 0;
        SetBda8(Bios::TimerOverflow, 1);
    }
    SetBda16(Bios::TimerTicks, static_cast<uint16_t>(ticks));
    SetBda16(Bios::TimerTicks + 2, static_cast<uint16_t>(ticks >> 16));
    Registers r{};
    RunInterrupt(Int1CVector, r);
    Pic.Write(Pic::Command, Pic::NonSpecificEoi);
}

void Machine::Int1A(Registers& r) {
    switch (HighByte(r.AX)) {
        case 0x00:
            r.CX = Bda16(Bios::TimerTicks + 2);
            r.DX = Bda16(Bios::TimerTicks);
            r.AX = MakeWord(0, Bda8(Bios::TimerOverflow));
            SetBda8(Bios::TimerOverflow, 0);
            break;
        case 0x01:
            SetBda16(Bios::TimerTicks + 2, r.CX);
            SetBda16(Bios::TimerTicks, r.DX);
            SetBda8(Bios::TimerOverflow, 0);
            break;
        default: SetFlag(r, CarryFlag, true);
    }
}

// ---------------------------------------------------------------------------
// Keyboard

void Machine::Int09(Registers&) {
    // As a program's handler would: the code comes from port 60h.
    const uint8_t code = ::InPort(0x60);
    const bool release = code & 0x80;
    const uint8_t scan = code & 0x7F;
    uint8_t flags = Bda8(Bios::KeyboardFlags);
    uint8_t bit = 0;
    switch (scan) {
        case 0x1D: bit = ShiftCtrl; break;
        case 0x38: bit = ShiftAlt; break;
        case 0x2A: bit = ShiftLeft; break;
        case 0x36: bit = ShiftRight; break;
        default: break;
    }
    if (bit) {
        flags = release ? static_cast<uint8_t>(flags & ~bit) : static_cast<uint8_t>(flags | bit);
        SetBda8(Bios::KeyboardFlags, flags);
    } else if (!release) {
        BufferPut(MakeWord(scan, KeyboardAscii));
    }
    ::OutPort(Pic::Command, Pic::NonSpecificEoi);
}

void Machine::Idle() {
    if (Owner.OnIdle) {
        Owner.OnIdle();
        if (Config.RealTime) SyncRealTime();
    } else if (Config.RealTime) {
        IdleRealTime(1000);
    }
}

void Machine::Int16(Registers& r) {
    const uint8_t function = HighByte(r.AX);
    // The BIOS waits and polls with interrupts enabled.
    const bool savedIf = InterruptFlag;
    InterruptFlag = true;
    struct Restore {
        Machine& m;
        bool flag;
        ~Restore() { m.InterruptFlag = flag; }
    } restore{*this, savedIf};
    DeliverInterrupts();

    switch (function) {
        case 0x00:
        case 0x10:
            for (;;) {
                if (!BufferEmpty()) {
                    r.AX = BufferTake();
                    return;
                }
                if (PressNextKey(true)) continue;
                if (Config.RealTime) {
                    if (Owner.OnKeyWait)
                        Owner.OnKeyWait();
                    else
                        Idle();
                    SyncRealTime();
                    continue;
                }
                if (Owner.OnKeyWait) {
                    Owner.OnKeyWait();
                    if (!Keys.empty() || !BufferEmpty()) continue;
                }
                throw ProgramEnded{-1, "program waits for a key nobody types"};
            }
        case 0x01:
        case 0x11:
            if (BufferEmpty()) PressNextKey(false);
            if (BufferEmpty()) {
                if (Owner.OnKeyPoll)
                    Owner.OnKeyPoll();
                else
                    Idle();
                if (Config.RealTime) SyncRealTime();
                if (BufferEmpty()) PressNextKey(false);
            }
            if (BufferEmpty()) {
                SetFlag(r, ZeroFlag, true);
            } else {
                r.AX = BufferPeek();
                SetFlag(r, ZeroFlag, false);
            }
            return;
        case 0x02:
        case 0x12: r.AX = MakeWord(HighByte(r.AX), Bda8(Bios::KeyboardFlags)); return;
        case 0x05: r.AX = MakeWord(HighByte(r.AX), BufferPut(r.CX) ? 0 : 1); return;
        default: return;  // unknown functions come back unchanged
    }
}

// ---------------------------------------------------------------------------
// Video

uint16_t Machine::VideoSegment() const { return InfoFor(Bda8(Bios::VideoMode)).Segment; }

void Machine::SetMode(uint8_t mode, bool clear) {
    const ModeInfo info = InfoFor(mode & 0x7F);
    mode &= 0x7F;
    SetBda8(Bios::VideoMode, mode);
    SetBda16(Bios::ScreenColumns, info.Columns);
    SetBda8(Bios::ScreenRowsLess1, 24);
    // The page size as the BIOS gives it: 25 rows in a whole 2 or 4 KiB.
    SetBda16(Bios::PageBytes, info.Columns == 40 ? 0x0800 : 0x1000);
    SetBda16(Bios::ActivePageStart, 0);
    SetBda8(Bios::ActivePage, 0);
    for (uint16_t p = 0; p < 8; ++p)
        SetBda16(static_cast<uint16_t>(Bios::CursorPositions + 2 * p), 0);
    SetBda16(Bios::CrtcBase, mode == 7 ? Crtc::MonoIndexPort : Crtc::ColourIndexPort);
    const uint16_t shape = mode == 7 ? 0x0B0C : 0x0607;
    SetBda16(Bios::CursorShape, shape);
    Crtc[Crtc::CursorStart] = HighByte(shape);
    Crtc[Crtc::CursorEnd] = LowByte(shape);
    Crtc[Crtc::StartHigh] = Crtc[Crtc::StartLow] = 0;
    Crtc[Crtc::CursorHigh] = Crtc[Crtc::CursorLow] = 0;
    // A mode set puts the colours back as the BIOS has them.
    static constexpr uint8_t DefaultPalette[16] = {0,    1,    2,    3,    4,    5,    0x14, 7,
                                                   0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
    std::copy(std::begin(DefaultPalette), std::end(DefaultPalette), Palette);
    Border = 0;
    SetBda8(Bios::ColourSelect, mode == 6 ? 0x3F : 0x30);
    if (clear) {
        const uint32_t base = info.Segment * 16u;
        for (uint32_t i = 0; i < 0x4000u; i += 2) {
            Mem[base + i] = ' ';
            Mem[base + i + 1] = 0x07;
        }
    }
}

namespace {
// The BIOS's video data saved with the state: mode to colour select, rows to
// character height.
constexpr uint16_t VideoDataStart = Bios::VideoMode, VideoDataEnd = Bios::ColourSelect + 1;
constexpr uint16_t FontDataStart = Bios::ScreenRowsLess1, FontDataEnd = Bios::CharacterHeight + 2;
}  // namespace

void Machine::SaveVideoState(uint32_t at) {
    for (uint8_t c : Palette) Mem[at++] = c;
    Mem[at++] = Border;
    for (uint8_t c : Crtc) Mem[at++] = c;
    for (uint16_t o = VideoDataStart; o < VideoDataEnd; ++o) Mem[at++] = Bda8(o);
    for (uint16_t o = FontDataStart; o < FontDataEnd; ++o) Mem[at++] = Bda8(o);
}

void Machine::RestoreVideoState(uint32_t at) {
    for (uint8_t& c : Palette) c = Mem[at++];
    Border = Mem[at++];
    for (uint8_t& c : Crtc) c = Mem[at++];
    for (uint16_t o = VideoDataStart; o < VideoDataEnd; ++o) SetBda8(o, Mem[at++]);
    for (uint16_t o = FontDataStart; o < FontDataEnd; ++o) SetBda8(o, Mem[at++]);
}

void Machine::SetCursor(uint8_t page, uint8_t row, uint8_t column) {
    SetBda16(static_cast<uint16_t>(Bios::CursorPositions + 2 * (page & 7)), MakeWord(row, column));
    if (page == Bda8(Bios::ActivePage)) {
        const auto at =
            static_cast<uint16_t>(Bda16(Bios::ActivePageStart) / 2 + row * Columns() + column);
        Crtc[Crtc::CursorHigh] = HighByte(at);
        Crtc[Crtc::CursorLow] = LowByte(at);
    }
}

void Machine::SelectPage(uint8_t page) {
    page &= 7;
    const auto start = static_cast<uint16_t>(page * Bda16(Bios::PageBytes));
    SetBda8(Bios::ActivePage, page);
    SetBda16(Bios::ActivePageStart, start);
    Crtc[Crtc::StartHigh] = HighByte(static_cast<uint16_t>(start / 2));
    Crtc[Crtc::StartLow] = LowByte(static_cast<uint16_t>(start / 2));
    const uint16_t pos = Bda16(static_cast<uint16_t>(Bios::CursorPositions + 2 * page));
    SetCursor(page, HighByte(pos), LowByte(pos));
}

// A ROM font of an EGA or VGA loaded into a text mode: as many rows as fit
// the screen's scan lines (350 on an EGA, 400 on a VGA).
void Machine::LoadFont(uint8_t scanLines) {
    const int lines = Config.Adapter == VideoAdapter::Vga ? 400 : 350;
    const auto rows = static_cast<uint8_t>(lines / scanLines);
    SetBda8(Bios::ScreenRowsLess1, static_cast<uint8_t>(rows - 1));
    SetBda16(Bios::CharacterHeight, scanLines);
    const uint32_t bytes = uint32_t(Columns()) * rows * 2;
    SetBda16(Bios::PageBytes, static_cast<uint16_t>((bytes + 0xFF) & ~0xFFu));
}

void Machine::Scroll(bool up, uint8_t lines, uint8_t attr, uint8_t top, uint8_t left,
                     uint8_t bottom, uint8_t right) {
    const int cols = Columns(), rows = Rows();
    if (right >= cols) right = static_cast<uint8_t>(cols - 1);
    if (bottom >= rows) bottom = static_cast<uint8_t>(rows - 1);
    if (top > bottom || left > right) return;
    const int height = bottom - top + 1;
    if (lines == 0 || lines > height) lines = static_cast<uint8_t>(height);
    const uint32_t base = PageBase();
    auto cell = [&](int row, int col) {
        return base + static_cast<uint32_t>((row * cols + col) * 2);
    };
    for (int i = 0; i < height; ++i) {
        const int row = up ? top + i : bottom - i;
        const int from = up ? row + lines : row - lines;
        const bool blank = up ? from > bottom : from < top;
        for (int col = left; col <= right; ++col) {
            if (blank) {
                Mem[cell(row, col)] = ' ';
                Mem[cell(row, col) + 1] = attr;
            } else {
                Mem[cell(row, col)] = Mem[cell(from, col)];
                Mem[cell(row, col) + 1] = Mem[cell(from, col) + 1];
            }
        }
    }
}

void Machine::Teletype(uint8_t c) {
    const uint8_t page = Bda8(Bios::ActivePage);
    const uint16_t pos = Bda16(static_cast<uint16_t>(Bios::CursorPositions + 2 * page));
    int row = HighByte(pos), col = LowByte(pos);
    const int cols = Columns(), rows = Rows();
    const uint32_t base = PageBase();
    switch (c) {
        case 7: ++ConsoleBells; break;  // the bell: the console sounds its own
        case 8:
            if (col > 0) --col;
            break;
        case 13: col = 0; break;
        case 10: ++row; break;
        default:
            Mem[base + static_cast<uint32_t>((row * cols + col) * 2)] = c;
            if (++col >= cols) {
                col = 0;
                ++row;
            }
    }
    if (row >= rows) {
        // The new line takes the attribute of the cell under the cursor.
        const uint8_t attr = Mem[base + static_cast<uint32_t>(((rows - 1) * cols + col) * 2) + 1];
        Scroll(true, 1, attr, 0, 0, static_cast<uint8_t>(rows - 1), static_cast<uint8_t>(cols - 1));
        row = rows - 1;
    }
    SetCursor(page, static_cast<uint8_t>(row), static_cast<uint8_t>(col));
}

void Machine::Int10(Registers& r) {
    const uint8_t ah = HighByte(r.AX), al = LowByte(r.AX);
    const bool ega = Config.Adapter == VideoAdapter::Ega || Config.Adapter == VideoAdapter::Vga;
    const uint8_t page = Bda8(Bios::ActivePage);
    const uint16_t pos = Bda16(static_cast<uint16_t>(Bios::CursorPositions + 2 * page));
    const uint32_t at =
        PageBase() + static_cast<uint32_t>((HighByte(pos) * Columns() + LowByte(pos)) * 2);
    switch (ah) {
        case 0x00: SetMode(al, !(al & 0x80)); break;
        case 0x01:
            SetBda16(Bios::CursorShape, r.CX);
            Crtc[Crtc::CursorStart] = HighByte(r.CX);
            Crtc[Crtc::CursorEnd] = LowByte(r.CX);
            break;
        case 0x02: SetCursor(HighByte(r.BX), HighByte(r.DX), LowByte(r.DX)); break;
        case 0x03: {
            const uint16_t p =
                Bda16(static_cast<uint16_t>(Bios::CursorPositions + 2 * (HighByte(r.BX) & 7)));
            r.DX = p;
            r.CX = Bda16(Bios::CursorShape);
            break;
        }
        case 0x05: SelectPage(al); break;
        case 0x06:
        case 0x07:
            Scroll(ah == 0x06, al, HighByte(r.BX), HighByte(r.CX), LowByte(r.CX), HighByte(r.DX),
                   LowByte(r.DX));
            break;
        case 0x08: r.AX = MakeWord(Mem[at + 1], Mem[at]); break;
        case 0x09:
        case 0x0A: {
            const uint32_t end = PageBase() + static_cast<uint32_t>(Columns() * Rows() * 2);
            uint32_t p = at;
            for (uint16_t i = 0; i < r.CX && p < end; ++i, p += 2) {
                Mem[p] = al;
                if (ah == 0x09) Mem[p + 1] = LowByte(r.BX);
            }
            break;
        }
        case 0x0B:
            if (HighByte(r.BX) == 0) {
                Border = LowByte(r.BX) & 0x0F;
                SetBda8(Bios::ColourSelect, static_cast<uint8_t>((Bda8(Bios::ColourSelect) & 0xE0) |
                                                                 (LowByte(r.BX) & 0x1F)));
            }
            break;
        case 0x0E: Teletype(al); break;
        case 0x0F:
            r.AX = MakeWord(static_cast<uint8_t>(Columns()), Bda8(Bios::VideoMode));
            r.BX = MakeWord(page, LowByte(r.BX));
            break;
        case 0x10:
            if (al == 0x00 && ega) Palette[LowByte(r.BX) & 15] = HighByte(r.BX);
            if (al == 0x07 && ega) r.BX = MakeWord(Palette[LowByte(r.BX) & 15], LowByte(r.BX));
            if (al == 0x01 && ega) Border = HighByte(r.BX);
            if (al == 0x08 && ega) r.BX = MakeWord(Border, LowByte(r.BX));
            break;
        case 0x11:  // load a ROM font into the text mode: 8x14, 8x8 or 8x16
            if (ega) {
                if (al == 0x11) LoadFont(14);
                if (al == 0x12) LoadFont(8);
                if (al == 0x14 && Config.Adapter == VideoAdapter::Vga) LoadFont(16);
            }
            break;
        case 0x12:
            // EGA information (an EGA or VGA BIOS): the display is
            // monochrome in mode 7. BL = 32h is the VGA's and MCGA's video
            // access switch.
            if (LowByte(r.BX) == 0x10 && ega) {
                r.BX = Bda8(Bios::VideoMode) == 7 ? 0x0103 : 0x0003;  // 256 KiB
                r.CX = 0x0009;
            } else if (LowByte(r.BX) == 0x32 && (Config.Adapter == VideoAdapter::Vga ||
                                                 Config.Adapter == VideoAdapter::Mcga)) {
                r.AX = MakeWord(ah, 0x12);
            }
            break;
        case 0x1A:
            if (al == 0x00 &&
                (Config.Adapter == VideoAdapter::Vga || Config.Adapter == VideoAdapter::Mcga)) {
                r.AX = MakeWord(ah, 0x1A);
                // VGA or MCGA with colour display
                r.BX = Config.Adapter == VideoAdapter::Vga ? 0x0008 : 0x000C;
            }
            break;
        case 0x1C:  // video state save area (VGA only)
            if (Config.Adapter != VideoAdapter::Vga) break;
            if (al == 0x00) r.BX = 0x0002;
            if (al == 0x01) SaveVideoState(r.ES * 16u + r.BX);
            if (al == 0x02) RestoreVideoState(r.ES * 16u + r.BX);
            if (al <= 0x02) r.AX = MakeWord(ah, 0x1C);
            break;
        default: break;
    }
}

void Machine::Int11(Registers& r) { r.AX = Bda16(0x0010); }
void Machine::Int12(Registers& r) { r.AX = Bda16(0x0013); }

// ---------------------------------------------------------------------------
// System services

void Machine::Int15(Registers& r) {
    if (HighByte(r.AX) == 0xC0 && Config.Int15C0 == ConfigTable::Present) {
        r.ES = RomSegment;
        r.BX = ConfigTableOffset;
        r.AX = MakeWord(0, LowByte(r.AX));
        SetFlag(r, CarryFlag, false);
        return;
    }
    if (HighByte(r.AX) == 0x4F) {  // keyboard intercept: keep the key
        SetFlag(r, CarryFlag, true);
        return;
    }
    r.AX = MakeWord(UnsupportedFunction, LowByte(r.AX));
    SetFlag(r, CarryFlag, true);
}

void Machine::Int2F(Registers& r) {
    // Other queries come back unchanged, which reads as "not installed".
    if (HighByte(r.AX) == 0x43) XmsMultiplex(r);
}

}  // namespace sim
