// The automatic answerer's schedule: it listens, then plays the answer tones
// of the full-duplex modes in turn, and starts over.
#pragma once

#include <cstdint>

#include "textphone/timing.h"

namespace modem {

class AnswererAutomode {
   public:
    explicit AnswererAutomode(const TextphoneTiming& timing) : timing_(timing) {}
    void Start(uint64_t now);
    // now: samples since off hook.
    AutomodeAction Advance(uint64_t now);

   private:
    enum class Step { Quiet, Tone };
    const TextphoneTiming& timing_;
    Step step_ = Step::Quiet;
    uint64_t stepAt_ = 0;
    unsigned tone_ = 0;
};

}  // namespace modem
