// The first 8259 interrupt controller of a PC.
#pragma once
#include <stdint.h>

namespace Pic {
constexpr uint16_t Command = 0x20;  // ICW1, OCW2 (EOI), OCW3
constexpr uint16_t Mask = 0x21;     // interrupt mask register (OCW1), ICW2-4
constexpr uint8_t NonSpecificEoi = 0x20;
constexpr uint8_t ReadIrr = 0x0A;  // OCW3: next read of Command gives IRR
constexpr uint8_t ReadIsr = 0x0B;  // OCW3: next read of Command gives ISR
constexpr uint8_t VectorBase = 8;  // IRQ n is vector 8 + n on a PC
}  // namespace Pic
