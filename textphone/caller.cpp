#include "textphone/caller.h"

namespace modem {

namespace {
constexpr TextMode Probes[] = {TextMode::Baudot45, TextMode::Edt, TextMode::V21, TextMode::Bell103};
constexpr unsigned ProbeCount = sizeof Probes / sizeof Probes[0];
}  // namespace

void CallerAutomode::Start(uint64_t now) {
    step_ = Step::Listen;
    stepAt_ = now;
    probe_ = 0;
}

TextMode CallerAutomode::ListeningAfter() const {
    return step_ == Step::ProbeListen ? Probes[probe_] : TextMode::Auto;
}

AutomodeAction CallerAutomode::Advance(uint64_t now, bool probeSent) {
    const uint64_t since = now - stepAt_;
    const auto next = [&](Step s) {
        step_ = s;
        stepAt_ = now;
    };
    switch (step_) {
        case Step::Listen:
            if (since < timing_.ProbeSamples) return {};
            probe_ = 0;
            next(Step::Probe);
            return {AutomodeAction::Probe, Probes[probe_]};
        case Step::Probe:
            if (probeSent) next(Step::ProbeListen);
            return {};
        case Step::ProbeListen:
            if (since < timing_.ProbeListenSamples) return {};
            if (++probe_ < ProbeCount) {
                next(Step::Probe);
                return {AutomodeAction::Probe, Probes[probe_]};
            }
            next(Step::Listen);
            return {AutomodeAction::Quiet};
    }
    return {};
}

}  // namespace modem
