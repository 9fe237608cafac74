// The centisecond clock on the DOS time of day.
#include "app/cs_clock.h"

#include "platform/bios_data.h"
#include "platform/machine.h"
#include "platform/runtime.h"

TimeOfDayCs NowCs() {
    const DosTime t = DosTimeOfDay();
    // Every product and sum modulo 65536.
    const uint32_t seconds = t.Hours * 3600u + t.Minutes * 60u + t.Seconds;
    return static_cast<TimeOfDayCs>(seconds * 100u + t.Hundredths);
}

void WaitCs(uint16_t cs) {
    const TimeOfDayCs start = NowCs();
    while (ElapsedCs(start) < cs) {
    }
}

uint32_t BiosTicks() {
    return uint32_t{PeekWord(Bios::DataSegment, Bios::TimerTicks + 2)} << 16 |
           PeekWord(Bios::DataSegment, Bios::TimerTicks);
}
