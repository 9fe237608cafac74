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
    // The far end as the on-line message names it since the last CONNECT
    // ("ASCII DEVICE AT 300 BAUD"); named: a textphone modem's CONNECT line
    // named it ("EDT DEVICE AT 110 BAUD"), and the call's end names it too.
    String255 LineMode;
    bool LineNamed;
    bool MicroChannel;
    bool ReadmePresent;
    // The modem on the line is not the one initialised: the line to it was
    // lost and is back (set by a host whose modem is at the far end of a
    // connection). The main menu initialises it again.
    bool ModemReplaced;
};

extern TerminalStateRecord TerminalState;
