// The simulated PC's I/O port map: which device answers a port.
#include "platform/pic8259.h"
#include "platform/pit8253.h"
#include "platform/sim/sim_internal.h"

namespace sim {

// Gives each port access to one device. The UARTs are tried first because their bases depend on
// the machine's configuration; a fixed switch then covers the interrupt controller, timer,
// keyboard and video ports. A read that nothing answers gives 0xFF, and a write that nothing takes
// is dropped.
uint8_t Machine::In(uint16_t port) {
    for (const auto& u : Uarts)
        if (port >= u->Base && port < u->Base + 8)
            return u->Present ? u->Read(static_cast<uint16_t>(port - u->Base)) : 0xFF;
    switch (port) {
        case Pic::Command:
        case Pic::Mask: return Pic.Read(port);
        case Pit::Channel0:
        case Pit::Channel2:
        case Pit::SystemControl: return PitIn(port);
        case KeyboardDataPort:
        case KeyboardStatusPort: return KeyboardControllerIn(port);
        case CrtcIndexPort:
        case MonoCrtcIndexPort:
        case CrtcDataPort:
        case MonoCrtcDataPort:
        case CgaStatusPort: return VideoPortIn(port);
        default: return 0xFF;
    }
}

void Machine::Out(uint16_t port, uint8_t value) {
    for (const auto& u : Uarts)
        if (port >= u->Base && port < u->Base + 8) {
            // An absent UART still claims its eight ports: the write is lost here and does not
            // fall through to the switch, just as In answers 0xFF for it.
            if (u->Present) u->Write(static_cast<uint16_t>(port - u->Base), value);
            return;
        }
    switch (port) {
        case Pic::Command:
        case Pic::Mask: Pic.Write(port, value); break;
        case Pit::ModeControl:
        case Pit::Channel2:
        case Pit::SystemControl: PitOut(port, value); break;
        case CrtcIndexPort:
        case MonoCrtcIndexPort:
        case CrtcDataPort:
        case MonoCrtcDataPort: VideoPortOut(port, value); break;
        default: break;
    }
}

}  // namespace sim
