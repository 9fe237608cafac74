#include "textphone/answerer.h"

namespace modem {

namespace {
// The answer tones in turn: Bell 103's 2225 Hz, the V.21 answerer's 1650 Hz,
// the V.23 answerer's 1300 Hz.
constexpr TextMode Tones[] = {TextMode::Bell103, TextMode::V21, TextMode::V23};
constexpr unsigned ToneCount = sizeof Tones / sizeof Tones[0];
}  // namespace

void AnswererAutomode::Start(uint64_t now) {
    step_ = Step::Quiet;
    stepAt_ = now;
    tone_ = 0;
}

AutomodeAction AnswererAutomode::Advance(uint64_t now) {
    const uint64_t since = now - stepAt_;
    switch (step_) {
        case Step::Quiet:
            if (since < timing_.AnswerQuietSamples) return {};
            tone_ = 0;
            step_ = Step::Tone;
            stepAt_ = now;
            return {AutomodeAction::Tone, Tones[tone_]};
        case Step::Tone:
            if (since < timing_.AnswerToneSamples) return {};
            stepAt_ = now;
            if (++tone_ < ToneCount) return {AutomodeAction::Tone, Tones[tone_]};
            step_ = Step::Quiet;
            return {AutomodeAction::Quiet};
    }
    return {};
}

}  // namespace modem
