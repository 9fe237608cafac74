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
        case CgaStatusPort: {
            uint8_t v = 0;
            if (Now % FrameMicros < VerticalRetraceMicros) v |= 0x09;
            if (Now % LineMicros >= LineMicros - HorizontalBlankMicros) v |= 0x01;
            return v;
        }
        default: return 0xFF;
    }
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
