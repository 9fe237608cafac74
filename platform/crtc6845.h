// The 6845 CRT controller of the text adapters and the CGA status port.
#pragma once
#include <stdint.h>

namespace Crtc {
// Index and data ports; the BIOS word 0040:0063 gives the index port of the
// one in use, and the data port is the next.
constexpr uint16_t ColourIndexPort = 0x3D4;
constexpr uint16_t MonoIndexPort = 0x3B4;
// Registers.
constexpr uint8_t CursorStart = 0x0A;  // first scan line of the cursor
constexpr uint8_t CursorEnd = 0x0B;    // last scan line
constexpr uint8_t StartHigh = 0x0C;    // start address of the shown page, in cells
constexpr uint8_t StartLow = 0x0D;
constexpr uint8_t CursorHigh = 0x0E;  // cursor address, in cells from the start of video memory
constexpr uint8_t CursorLow = 0x0F;
}  // namespace Crtc

namespace Cga {
constexpr uint16_t StatusPort = 0x3DA;
constexpr uint8_t DisplayInactive = 0x01;  // horizontal or vertical retrace: memory is safe
constexpr uint8_t VerticalRetrace = 0x08;
}  // namespace Cga
