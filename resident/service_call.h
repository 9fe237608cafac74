// The kernel's one register record for the BIOS, DOS and driver calls of
// its own steps (a popup's switch, the swap exchange, the release after an
// unload). Those steps run one at a time and no interrupt-time body uses the
// record, so one is enough; fields a call does not set keep what the last
// call left.
#pragma once
#include <stdint.h>

#include "platform/machine.h"

extern Registers Service;

// Interrupt `number` with AX = ax and the rest of Service; AX as it returns.
uint16_t Call(uint8_t number, uint16_t ax);
// A DOS call (int 21h); true when carry comes back clear.
bool Dos(uint16_t ax);
// DS:DX for the next call: a far address, or the program's own data.
void PointAt(FarPointer p);
void PointAt(const void* data);
