// The 8253 timer's channels 0 and 2, port 61h and the speaker they drive.
#include "platform/pit8253.h"
#include "platform/sim/sim_internal.h"

namespace sim {

// ---------------------------------------------------------------------------
// Speaker

uint32_t Machine::CurrentSpeakerHertz() const {
    // A count of 0 stands for 65536, so the division below never sees zero.
    const uint32_t count = Pit2Count ? Pit2Count : 0x10000u;
    // Adding half the count rounds to the nearest hertz instead of down.
    return (Pit::InputHz + count / 2) / count;
}

void Machine::SpeakerChanged() {
    const bool on =
        (Port61 & (Pit::SpeakerGate | Pit::SpeakerData)) == (Pit::SpeakerGate | Pit::SpeakerData);
    const uint32_t hz = on ? CurrentSpeakerHertz() : 0;
    // Silence counts as 0 Hz, so a new count written while the speaker is off changes nothing
    // here, and rewriting the same pitch doesn't split a sounding tone.
    if (on == SpeakerWasOn && hz == SpeakerWasHertz) return;
    // A change of pitch closes the old span and opens the next at the same Now, leaving no gap
    // between them.
    if (ToneOpen) {
        ToneList.back().ToMicros = Now;
        ToneOpen = false;
    }
    if (on) {
        ToneList.push_back(SimPc::ToneSpan{hz, Now, Now});
        ToneOpen = true;
    }
    SpeakerWasOn = on;
    SpeakerWasHertz = hz;
}

uint16_t Machine::Pit0Counter() const {
    // Channel 0 counts down from 65536 once per tick.
    const uint64_t sinceTick = Now - TickTime(TickIndex);
    // Multiplying before dividing keeps the fraction of a clock per microsecond.
    const uint64_t clocks = sinceTick * Pit::InputHz / 1000000u;
    // At the tick itself clocks is 0 and 0x10000 wraps to 0; one clock later the counter reads
    // 0xFFFF.
    return static_cast<uint16_t>(0x10000u - (clocks & 0xFFFF));
}

uint8_t Machine::PitIn(uint16_t port) {
    switch (port) {
        case Pit::Channel0: {
            const uint16_t v = Pit0Latched ? Pit0Latch : Pit0Counter();
            const uint8_t b = Pit0HighNext ? HighByte(v) : LowByte(v);
            // The latch holds until its high byte is read, so both bytes come from one moment.
            if (Pit0HighNext) Pit0Latched = false;
            Pit0HighNext = !Pit0HighNext;
            return b;
        }
        case Pit::Channel2: return LowByte(Pit2Count);
        case Pit::SystemControl: {
            // Bit 4 toggles with memory refresh (every 15 us); bit 5 is
            // timer 2's output.
            uint8_t v = Port61 & 0x0F;
            if ((Now / 15) & 1) v |= 0x10;
            // Half a period in microseconds: 1000 Hz gives 500. Above 500000 Hz it is 0, which the
            // test below checks before dividing.
            const uint64_t half = 500000u / (CurrentSpeakerHertz() ? CurrentSpeakerHertz() : 1);
            if ((Port61 & Pit::SpeakerGate) && half && ((Now / half) & 1)) v |= 0x20;
            return v;
        }
        default: return 0xFF;
    }
}

void Machine::PitOut(uint16_t port, uint8_t value) {
    switch (port) {
        case Pit::ModeControl: {
            const uint8_t channel = value >> 6;
            const uint8_t access = (value >> 4) & 3;
            if (channel == 0 && access == 0) {
                Pit0Latch = Pit0Counter();
                Pit0Latched = true;
                // The next read of channel 0 starts with the latched low byte.
                Pit0HighNext = false;
            } else if (channel == 2 && access != 0) {
                Pit2Access = access;
                Pit2HighNext = false;
            }
            break;
        }
        case Pit::Channel2:
            // The counter takes a new count only when all its bytes are written.
            if (Pit2Access == 3 && !Pit2HighNext) {
                Pit2LowPending = value;
                Pit2HighNext = true;
                break;
            }
            if (Pit2Access == 3)
                Pit2Count = MakeWord(value, Pit2LowPending);
            else if (Pit2Access == 2)
                Pit2Count = MakeWord(value, 0);
            else
                Pit2Count = value;
            if (Pit2Access == 3) Pit2HighNext = false;
            SpeakerChanged();
            break;
        case Pit::SystemControl:
            Port61 = value;
            SpeakerChanged();
            break;
        default: break;
    }
}

}  // namespace sim
