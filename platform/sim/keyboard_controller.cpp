// The keyboard controller's ports: the code the keyboard sent (60h) and the
// status (64h). Reading the code frees the controller for the next one.
#include "platform/sim/sim_internal.h"

namespace sim {

namespace {
constexpr uint64_t KeyCodeGapMicros = 1000;  // one code on the keyboard's serial link
}  // namespace

uint8_t Machine::KeyboardControllerIn(uint16_t port) {
    if (port == KeyboardStatusPort) return KeyboardFull ? 0x1D : 0x1C;
    if (KeyboardFull) {
        KeyboardFull = false;
        Pic.SetLine(1, false);
        if (!KeyboardQueue.empty() && !KeyboardSendScheduled) {
            KeyboardSendScheduled = true;
            Schedule(Now + KeyCodeGapMicros, [this] { SendNextKeyCode(); });
        }
    }
    return KeyboardData;
}

}  // namespace sim
