// The screen and mouse as a popup finds them: the video mode, the adapter,
// where the visible text page is, and whether a mouse driver answers.
#pragma once
#include <stdint.h>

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
