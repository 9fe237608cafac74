// The video state and mouse detection.
#include "popup/video_state.h"

#include "platform/bios_data.h"
#include "platform/machine.h"
#include "platform/runtime.h"

VideoStateRecord VideoState;
bool SnowCheck;
bool MousePresent;

namespace {

constexpr uint16_t ActivePageStart = 0x004E;  // BIOS word: offset of the active page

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
    if (mono) {
        VideoState.ScreenSegment = 0xB000;
    } else {
        VideoState.ScreenSegment =
            static_cast<uint16_t>(0xB800 + PeekWord(Bios::DataSegment, ActivePageStart) / 16);
        if (VideoState.Mode > 3) VideoState.TextModeOk = false;
    }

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
