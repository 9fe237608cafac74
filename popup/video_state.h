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

// What the popup keeps of the foreground's video beyond its screen and its
// cursor: the border, which the terminal colours (on a VGA, where it can be
// read back); and, when the popup sets another mode, what that mode set
// resets: on a VGA the whole video state (registers, palette, colour table,
// the BIOS's video data) in the BIOS's save area on the heap, on other
// adapters the colour select (the border of a text mode), the shown page and
// the cursor of every page.
struct KeptVideo {
    uint8_t* SaveArea;  // null when not needed or the adapter has none
    uint16_t SaveAreaBytes;
    bool ModeSet;
    uint8_t ColourSelect;
    uint8_t Page;
    uint8_t Border;
    uint8_t Rows;
    uint8_t CharacterHeight;  // of the ROM font that gives the foreground its rows
    uint16_t Cursors[8];
};
// False, and nothing kept, when the heap has no room for the save area.
bool KeepForegroundVideo(KeptVideo& kept, bool modeSet);
// Puts them back once the foreground's mode is set again, frees the save
// area and reads the video state again.
void PutForegroundVideoBack(KeptVideo& kept);
