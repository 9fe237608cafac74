// The textphone's times, in samples (AudioRate a second): what a caller and
// an answerer wait for while they find the far end's mode, and the half- and
// full-duplex modes' carrier times.
#pragma once

#include <cstdint>

#include "textphone/mode_table.h"

namespace modem {

struct TextphoneTiming {
    // Automatic mode, calling: how long the caller listens for the far end's
    // answer tones or characters before it probes; how long it listens
    // after each probe.
    uint32_t ProbeSamples = 3 * AudioRate;
    uint32_t ProbeListenSamples = 3 * AudioRate;
    // Automatic mode, answering: silence before the answer tones, and each
    // answer tone's length.
    uint32_t AnswerQuietSamples = 2 * AudioRate;
    uint32_t AnswerToneSamples = AudioRate * 3 / 2;
    // A tone (an answer tone, a far carrier without text) is there when it
    // has been heard this long.
    uint32_t ToneSamples = AudioRate / 2;
    uint32_t CarrierOnlySamples = AudioRate * 6 / 5;
    // Half duplex: carrier held after the last character before the carrier
    // goes (the mode table has the carrier before the first one).
    uint32_t HoldSamples = AudioRate * 30 / 100;
    // Half duplex: the far end's tone must have been gone this long before
    // this side may start to send.
    uint32_t FarQuietSamples = AudioRate * 30 / 100;
    // Half duplex: what the receiver hears this soon after the own carrier
    // went is the own echo, not the far end.
    uint32_t EchoSamples = AudioRate / 10;
    // Full duplex: the far carrier gone this long ends the call.
    uint32_t CarrierLossSamples = AudioRate * 14 / 10;
};

// What an automatic side's schedule asks of the textphone.
struct AutomodeAction {
    enum Kind : uint8_t {
        None,
        Probe,  // fall silent, then send the probe text in Mode
        Tone,   // play Mode's answer tone (its answerer's mark)
        Quiet,  // fall silent and listen
    };
    Kind What = None;
    TextMode Mode = TextMode::Auto;
};

}  // namespace modem
