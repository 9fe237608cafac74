// A foreground program's screen as the input chooses it (adapter, video
// mode, font and so rows, display page, cursors and their shape, colours,
// contents), and what of it must come back after a popup.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/sim/sim_pc.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzz {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint16_t Word() {
        const uint8_t low = Byte();
        return MakeWord(Byte(), low);
    }
    bool Left() const { return at < size; }
};

constexpr uint32_t VideoMemory = 0xB0000, VideoMemoryBytes = 0x10000;

inline sim::VideoAdapter AdapterFrom(uint8_t byte) {
    static const sim::VideoAdapter adapters[] = {sim::VideoAdapter::Mono, sim::VideoAdapter::Cga,
                                                 sim::VideoAdapter::Ega, sim::VideoAdapter::Mcga,
                                                 sim::VideoAdapter::Vga};
    return adapters[byte % 5];
}

inline bool TextMode(uint8_t mode) { return mode <= 3 || mode == 7; }

inline void Video(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    Registers r{};
    r.AX = ax;
    r.BX = bx;
    r.CX = cx;
    r.DX = dx;
    CallInterrupt(0x10, r);
}

// Sets the screen up through the video BIOS, as a foreground program would,
// on the current machine (whose adapter the input chose before).
inline void SetForegroundScreen(Input& in, sim::SimPc& pc) {
    const sim::VideoAdapter adapter = pc.Config().Adapter;
    const bool ega = adapter == sim::VideoAdapter::Ega || adapter == sim::VideoAdapter::Vga;
    // The modes each adapter has (text and a few graphics ones).
    std::vector<uint8_t> modes;
    switch (adapter) {
        case sim::VideoAdapter::Mono: modes = {7}; break;
        case sim::VideoAdapter::Cga: modes = {0, 1, 2, 3, 4, 5, 6}; break;
        case sim::VideoAdapter::Ega: modes = {0, 1, 2, 3, 4, 5, 6, 7, 0x0D, 0x10}; break;
        case sim::VideoAdapter::Mcga: modes = {0, 1, 2, 3, 4, 5, 6, 0x11, 0x13}; break;
        case sim::VideoAdapter::Vga: modes = {0, 1, 2, 3, 4, 5, 6, 7, 0x12, 0x13}; break;
    }
    const uint8_t modeByte = in.Byte();
    const uint8_t mode = modes[modeByte % modes.size()];
    // Now and then a mode set that keeps the memory (bit 7).
    Video(static_cast<uint16_t>(mode | (modeByte & 0x80)));
    const uint8_t font = in.Byte();
    if (ega && TextMode(mode) && (font & 3) != 0) {
        static const uint8_t fonts[] = {0, 0x11, 0x12, 0x14};  // 8x14, 8x8, 8x16
        Video(static_cast<uint16_t>(0x1100 | fonts[font & 3]));
    }
    uint8_t* memory = pc.Memory();
    // Pages as many as the adapter's memory holds (a monochrome card: one).
    const uint32_t pageBytes = pc.Read16(0x44C);
    const uint32_t videoBytes = adapter == sim::VideoAdapter::Mono  ? 0x1000
                                : adapter == sim::VideoAdapter::Cga ? 0x4000
                                                                    : 0x8000;
    uint32_t pages = pageBytes ? videoBytes / pageBytes : 1;
    if (pages > 8) pages = 8;
    if (pages == 0) pages = 1;
    const uint8_t page = static_cast<uint8_t>(in.Byte() % pages);
    if (TextMode(mode) && page) Video(static_cast<uint16_t>(0x0500 | page));
    // Colours of its own: the border, a palette register, the colour select.
    const uint8_t border = in.Byte() & 0x0F;
    if (ega || adapter == sim::VideoAdapter::Mcga)
        Video(0x1001, static_cast<uint16_t>(border << 8));
    if (adapter != sim::VideoAdapter::Mono) Video(0x0B00, border);
    if (ega) Video(0x1000, static_cast<uint16_t>((in.Byte() & 0x3F) << 8 | 0x01));
    // A cursor on every page, now and then on the row below the screen (a
    // common way to hide it), and a shape (20h in the start line hides it).
    const uint8_t columns = pc.Read8(0x44A), rows = static_cast<uint8_t>(pc.Read8(0x484) + 1);
    if (TextMode(mode)) {
        for (uint8_t p = 0; p < pages; ++p) {
            const uint8_t row = static_cast<uint8_t>(in.Byte() % (rows + 1));
            const uint8_t column = static_cast<uint8_t>(in.Byte() % columns);
            Video(0x0200, static_cast<uint16_t>(p << 8), 0, MakeWord(row, column));
        }
        Video(0x0100, 0, in.Word() & 0x3F1F);
    }
    // Contents: every byte of the video memory from a seed.
    uint32_t seed = in.Byte() * 2654435761u + 1;
    for (uint32_t i = 0; i < VideoMemoryBytes; ++i) {
        seed = seed * 1103515245u + 12345u;
        memory[VideoMemory + i] = static_cast<uint8_t>(seed >> 16);
    }
}

// The shown screen on stderr, row by row: what a finding looked like.
inline void DumpScreen(const sim::SimPc& pc) {
    std::fprintf(stderr, "mode %02Xh, page %u, %u x %u:\n", pc.VideoMode(), pc.Read8(0x462),
                 pc.Read8(0x44A), pc.Read8(0x484) + 1u);
    for (int row = 1; row <= pc.Read8(0x484) + 1; ++row) {
        std::string text = pc.RowText(row);
        for (char& c : text)
            if (static_cast<uint8_t>(c) < 32 || static_cast<uint8_t>(c) > 126) c = '.';
        std::fprintf(stderr, "|%s|\n", text.c_str());
    }
}

// What a popup must leave as it found it.
struct ScreenSnapshot {
    std::vector<uint8_t> Bda;     // the video data at 0040:0049 to 0040:0066 and 0084 to 008A
    std::vector<uint8_t> Memory;  // the whole video memory
    std::vector<uint8_t> Shown;   // the cells of the shown page
    uint8_t Border = 0;
    uint8_t Palette[16] = {};
    uint16_t CrtcCursor = 0, CursorShape = 0;
    uint8_t Mode = 0;

    static ScreenSnapshot Take(const sim::SimPc& pc) {
        ScreenSnapshot s;
        for (uint32_t a = 0x449; a <= 0x466; ++a) s.Bda.push_back(pc.Read8(a));
        for (uint32_t a = 0x484; a <= 0x48A; ++a) s.Bda.push_back(pc.Read8(a));
        const uint8_t* memory = const_cast<sim::SimPc&>(pc).Memory();
        s.Memory.assign(memory + VideoMemory, memory + VideoMemory + VideoMemoryBytes);
        s.Mode = pc.VideoMode();
        if (TextMode(s.Mode)) {
            const uint32_t base = (s.Mode == 7 ? 0xB0000u : 0xB8000u) + pc.Read16(0x44E);
            const uint32_t bytes = pc.Read16(0x44A) * (pc.Read8(0x484) + 1u) * 2;
            s.Shown.assign(memory + base, memory + base + bytes);
        }
        s.Border = pc.BorderColour();
        for (int i = 0; i < 16; ++i) s.Palette[i] = pc.PaletteRegister(i);
        s.CrtcCursor = pc.CrtcCursorAddress();
        s.CursorShape = pc.CursorShape();
        return s;
    }
};

// Fails unless the screen is back: mode, BIOS video data (every page's
// cursor, the page, the rows), the shown page's cells, cursor and colours.
// Where the popup had to set another mode (over 40 columns), the rest of the
// video memory is cleared, and an EGA's palette is lost (its registers
// cannot be read back, nor its border ever).
inline void ExpectScreenBack(const ScreenSnapshot& before, const ScreenSnapshot& after,
                             sim::VideoAdapter adapter, bool modeSet) {
    auto fail = [](const char* what) {
        std::fprintf(stderr, "after the popup: %s\n", what);
        Fail("the foreground's screen did not come back");
    };
    if (after.Mode != before.Mode) fail("another video mode");
    for (size_t i = 0; i < before.Bda.size(); ++i)
        if (after.Bda[i] != before.Bda[i]) {
            std::fprintf(stderr, "BIOS video data byte %zu: %02X, was %02X\n", i, after.Bda[i],
                         before.Bda[i]);
            fail("the BIOS's video data");
        }
    if (after.Shown != before.Shown) fail("the shown page's cells");
    if (!modeSet && after.Memory != before.Memory) fail("video memory beside the shown page");
    if (after.CrtcCursor != before.CrtcCursor) fail("the CRT controller's cursor");
    if (after.CursorShape != before.CursorShape) fail("the cursor's shape");
    if (adapter != sim::VideoAdapter::Ega && after.Border != before.Border) fail("the border");
    const bool paletteKept = adapter != sim::VideoAdapter::Ega || !modeSet;
    if (paletteKept && std::memcmp(after.Palette, before.Palette, sizeof before.Palette) != 0)
        fail("the palette");
}

}  // namespace fuzz
