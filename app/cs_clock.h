// The centisecond clock every wait and time-out of the terminal is measured on.
#pragma once
#include <stdint.h>

// Centiseconds since midnight, modulo 65536. Elapsed time is always the
// unsigned 16-bit difference now - start.
using TimeOfDayCs = uint16_t;

TimeOfDayCs NowCs();
inline uint16_t ElapsedCs(TimeOfDayCs start) { return static_cast<uint16_t>(NowCs() - start); }
// The BIOS timer tick count (18.2 a second, 0 at midnight): a memory read,
// for a time stamp taken often.
uint32_t BiosTicks();
// Busy wait until cs centiseconds have passed; looks at nothing else.
void WaitCs(uint16_t cs);
