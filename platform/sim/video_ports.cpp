// The CRT controller's index and data ports (colour and monochrome) and the
// CGA status port with its retrace timing.
#include "platform/sim/sim_internal.h"

namespace sim {

uint8_t Machine::VideoPortIn(uint16_t port) {
    switch (port) {
        case CrtcIndexPort:
        case MonoCrtcIndexPort: return CrtcIndex;
        case CrtcDataPort:
        case MonoCrtcDataPort: return Crtc[CrtcIndex & 31];
        case CgaStatusPort: return CgaStatus();
        default: return 0xFF;
    }
}

uint8_t Machine::CgaStatus() const {
    uint8_t v = 0;
    if (Now % FrameMicros < VerticalRetraceMicros) v |= Cga::VerticalRetrace | Cga::DisplayInactive;
    if (Now % LineMicros >= LineMicros - HorizontalBlankMicros) v |= Cga::DisplayInactive;
    return v;
}

void Machine::NoteVideoAccess(uint32_t linear, uint32_t bytes) {
    constexpr uint32_t CgaMemory = Bios::ColourTextSegment * 16u, CgaMemoryEnd = 0xC0000;
    if (Config.Adapter != VideoAdapter::Cga || bytes == 0 || linear >= CgaMemoryEnd ||
        linear + bytes <= CgaMemory)
        return;
    if (!(CgaStatus() & Cga::DisplayInactive)) ++SnowyAccesses;
}

void Machine::VideoPortOut(uint16_t port, uint8_t value) {
    switch (port) {
        case CrtcIndexPort:
        case MonoCrtcIndexPort: CrtcIndex = value; break;
        case CrtcDataPort:
        case MonoCrtcDataPort: Crtc[CrtcIndex & 31] = value; break;
        default: break;
    }
}

}  // namespace sim
