#include "textphone/framing.h"

namespace modem {

BitFrame FrameOf(TextMode mode, uint32_t code) {
    const int stops = ModeOf(mode).StopBits;
    const uint32_t stopBits = (1u << stops) - 1;
    switch (FramingOf(mode)) {
        case Framing::Baudot: return {(code << 1) | (stopBits << 6), 6 + stops};
        case Framing::Even:
            return {(WithParity(static_cast<uint8_t>(code)) << 1) | (stopBits << 9), 9 + stops};
        case Framing::None: break;
    }
    return {};
}

}  // namespace modem
