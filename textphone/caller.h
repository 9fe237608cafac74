// The automatic caller's schedule: it listens for the far end's answer tones
// or text, then probes in each mode in turn with a short text, listening
// after each probe, and starts over.
#pragma once

#include <cstdint>

#include "textphone/timing.h"

namespace modem {

class CallerAutomode {
   public:
    explicit CallerAutomode(const TextphoneTiming& timing) : timing_(timing) {}
    void Start(uint64_t now);
    // now: samples since off hook; probeSent: the last probe's text is out
    // (and a half-duplex probe's carrier has gone).
    AutomodeAction Advance(uint64_t now, bool probeSent);
    // The mode of the probe this side listens after, Auto while it does not.
    TextMode ListeningAfter() const;

   private:
    enum class Step { Listen, Probe, ProbeListen };
    const TextphoneTiming& timing_;
    Step step_ = Step::Listen;
    uint64_t stepAt_ = 0;
    unsigned probe_ = 0;
};

}  // namespace modem
