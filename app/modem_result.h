// Result codes recognised from the modem's reply lines.
#pragma once
#include <stdint.h>

enum class ModemResult : uint8_t {
    NoCarrier = 0,
    Busy = 1,
    Connect = 2,
    ConnectTdd = 3,
    Connect1200 = 4,
    NoDialtone = 5,
    Ok = 6,
    Error = 7,
    None = 8,
    Ring = 9,
    Ringing = 10,
};
