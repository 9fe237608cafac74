// The 8253/8254 timer and the speaker gate at port 61h.
#pragma once
#include <stdint.h>

namespace Pit {
constexpr uint16_t Channel0 = 0x40;
constexpr uint16_t Channel2 = 0x42;
constexpr uint16_t ModeControl = 0x43;
constexpr uint8_t Channel2SquareWave = 0xB6;  // channel 2, low then high byte, mode 3
constexpr uint32_t InputHz = 1193182;
constexpr uint16_t SystemControl = 0x61;  // keyboard controller port B
constexpr uint8_t SpeakerGate = 0x01;     // timer 2 gate
constexpr uint8_t SpeakerData = 0x02;     // speaker output enable
}  // namespace Pit
