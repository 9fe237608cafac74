// The textphone's times, in samples (AudioRate a second), and what an
// automatic side hears and does while it finds the far end's mode.
#pragma once

#include <cstdint>

#include "textphone/mode_table.h"

namespace modem {

constexpr uint32_t Ms(uint32_t ms) { return ms * (AudioRate / 1000); }

// The half- and full-duplex modes' carrier times; the automatic caller's and
// answerer's own times are named constants in caller.h and answerer.h.
struct TextphoneTiming {
    // Half duplex: carrier held after the last character before the carrier
    // goes (the mode table has the carrier before the first one).
    uint32_t HoldSamples = Ms(300);
    // Half duplex: the far end's tone must have been gone this long before
    // this side may start to send.
    uint32_t FarQuietSamples = Ms(300);
    // What the receiver hears this soon after the own sound went is the own
    // echo, not the far end.
    uint32_t EchoSamples = Ms(100);
    // Full duplex: the far carrier gone this long is reported lost.
    uint32_t CarrierLossSamples = Ms(1400);
};

// What one block of the line held, as an automatic side judges it: this
// side's own sound and its echo left out.
struct LineHearing {
    bool Sound = false;  // the far end made some sound above the floor
    int Tone = 0;        // Hz of the one steady tone that filled the block, 0: none
    // The far end's sound lies in V.21's low channel (980/1180 Hz): a
    // calling tone, a CI or V.21 data.
    bool CallBand = false;
    // A textphone's signal fills some receiver's band (a half-duplex far
    // end typing).
    bool Signal = false;
};

// What an automatic side's schedule asks of the textphone.
struct AutomodeAction {
    enum Kind : uint8_t {
        None,
        Quiet,         // fall silent and listen
        TextProbe,     // send the probe text in Mode
        CarrierProbe,  // play Mode's carrier (its mark) on this side's channel
        AnswerTone,    // 2100 Hz
        CallIndicator,
        ExtendedCallIndicator,
        Connect,  // the far end speaks Mode (Reversed: on the other side's channels)
    };
    Kind What = None;
    TextMode Mode = TextMode::Auto;
    bool Reversed = false;
};

}  // namespace modem
