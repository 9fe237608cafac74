// Fixed places in low memory: the vector table and the BIOS data area.
#pragma once
#include <stdint.h>

namespace Bios {
constexpr uint16_t DataSegment = 0x0040;
constexpr uint16_t ComPortTable = 0x0000;    // four words, COM1..COM4 base addresses
constexpr uint16_t KeyboardFlags = 0x0017;   // shift state
constexpr uint16_t KeyboardHead = 0x001A;    // offset (in segment 40h) of the next key
constexpr uint16_t KeyboardTail = 0x001C;    // offset of the next free slot
constexpr uint16_t KeyboardBuffer = 0x001E;  // 16 words
constexpr uint16_t KeyboardBufferEnd = 0x003E;
constexpr uint16_t VideoMode = 0x0049;
constexpr uint16_t ScreenColumns = 0x004A;
constexpr uint16_t PageBytes = 0x004C;        // size of one display page
constexpr uint16_t ActivePageStart = 0x004E;  // offset of the active page in video memory
constexpr uint16_t CursorPositions = 0x0050;  // eight words, one per page
constexpr uint16_t CursorShape = 0x0060;      // word: end line, then start line
constexpr uint16_t ActivePage = 0x0062;
constexpr uint16_t CrtcBase = 0x0063;
constexpr uint16_t ColourSelect = 0x0066;   // the CGA's colour-select register, as last set
constexpr uint16_t TimerTicks = 0x006C;     // dword, ticks since midnight
constexpr uint16_t TimerOverflow = 0x0070;  // byte, set when midnight passed
constexpr uint16_t ScreenRowsLess1 = 0x0084;
constexpr uint16_t CharacterHeight = 0x0085;  // word: scan lines of a character (EGA, VGA)
constexpr uint32_t TicksPerDay = 0x1800B0;
constexpr uint16_t ColourTextSegment = 0xB800;
constexpr uint16_t MonoTextSegment = 0xB000;
}  // namespace Bios
