// The screen and mouse as a popup finds them: the video mode, the adapter,
// where the visible text page is, and whether a mouse driver answers; and
// the screen, cursor and video services a popup saves and restores with.
#pragma once
#include <stdint.h>

#include "platform/machine.h"

enum class AdapterType : uint8_t { Mono = 0, Cga = 1, Ega = 2, Mcga = 3, Vga = 4 };

struct VideoStateRecord {
    uint16_t ScreenSegment;
    uint8_t Columns;
    uint8_t Rows;
    uint8_t Mode;
    uint8_t Page;
    AdapterType Adapter;
    bool TextModeOk;  // mode 7 or at most 3: a text screen the popup can save
};
extern VideoStateRecord VideoState;
// True only on a CGA, whose screen shows snow when written outside retrace.
extern bool SnowCheck;
extern bool MousePresent;

void QueryVideoState();
void DetectMouse();

// Copies words between far areas; on a CGA (SnowCheck) one word at a time in
// the display's retrace, where the video memory is read or written.
void MoveScreenWords(FarPointer source, FarPointer destination, uint16_t words);

// The cells of a rectangle (1-based columns and rows, corners included) of
// the visible page, characters and attributes, row after row. With allocate
// the buffer is first reserved on the heap; false, and nothing copied, when
// the heap has no block of that size.
bool SaveScreenRect(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, bool allocate,
                    uint8_t*& buffer);
// Puts the rectangle back; with release the buffer is then freed and null.
void RestoreScreenRect(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, bool release,
                       uint8_t*& buffer);

struct CursorPlace {
    uint8_t Column, Row;  // 1-based
};
struct CursorLines {
    uint8_t Start, End;  // scan lines
};
// The hardware cursor as the CRT controller has it, within the visible page.
CursorPlace ReadCursorPosition();
// In the BIOS data area (for the active page) and in the CRT controller.
void SetCursorPosition(CursorPlace place);
CursorLines GetCursorShape();
void SetCursorShape(CursorLines lines);
// The usual underline cursor of the current screen.
void SetNormalCursor();
