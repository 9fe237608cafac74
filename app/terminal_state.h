// The terminal's shared flags and values.
#pragma once
#include <stdint.h>

#include "app/cs_clock.h"
#include "app/modem_result.h"
#include "platform/pstring.h"

enum class RunMode : uint8_t {
    Direct = 0,
    MenuPopup = 1,
    AnswerPopup = 2,
};

struct TerminalStateRecord {
    bool AnswerNow;
    bool ExitRequested;
    bool OnLine;
    bool MenuCurrent;
    bool AnswerInProgress;
    TimeOfDayCs RingAlertEnd;
    TimeOfDayCs LastTypedAt;
    bool EchoWindowOpen;  // the window after LastTypedAt has not been seen to end
    bool EchoMode;
    bool EchoTestPending;
    uint8_t EchoesSeen;         // typed characters of this call that came back
    uint32_t LastReceivedTick;  // BIOS tick when the other side's own text last arrived
    // The last character typed, and the last received, was a carriage
    // return: a line feed right after it belongs to that line end.
    bool TypedCr;
    bool ReceivedCr;
    String255 PhoneNumber;
    String255 ResponseLine;
    bool Collecting;
    ModemResult LastResult;
    bool MicroChannel;
    bool ReadmePresent;
};

extern TerminalStateRecord TerminalState;
