#include "textphone/caller.h"

namespace modem {

using namespace caller;

namespace {
constexpr TextMode Probes[] = {TextMode::Baudot45, TextMode::Edt};
constexpr unsigned ProbeCount = sizeof Probes / sizeof Probes[0];
}  // namespace

void CallerAutomode::Start(uint64_t now) {
    step_ = Step::Pause;
    due_ = now + Pause;
    count_ = 0;
    tone_ = 0;
    toneSince_ = lastNow_ = now_ = now;
}

TextMode CallerAutomode::ListeningAfter() const {
    return step_ == Step::TextListen ? Probes[count_] : TextMode::Auto;
}

AutomodeAction CallerAutomode::Enter(Step step, uint64_t now, uint32_t length) {
    step_ = step;
    due_ = now + length;
    switch (step) {
        case Step::Ci: return {AutomodeAction::CallIndicator};
        case Step::Xci: return {AutomodeAction::ExtendedCallIndicator};
        case Step::Text: return {AutomodeAction::TextProbe, Probes[count_]};
        default: return {AutomodeAction::Quiet};
    }
}

AutomodeAction CallerAutomode::Advance(uint64_t now, const LineHearing& heard, bool probeSent) {
    const uint64_t blockAt = lastNow_;
    lastNow_ = now_ = now;
    if (heard.Tone != tone_) {
        tone_ = heard.Tone;
        toneSince_ = blockAt;
    }
    const AutomodeAction named = Tones();
    if (named.What != AutomodeAction::None) return named;
    if (tone_ == 2100 && now - toneSince_ >= AnsTone && step_ != Step::Ans)
        return Enter(Step::Ans, now, AnsSilence);

    switch (step_) {
        case Step::Ans:
            // After the answer tone: its end and then silence.
            if (heard.Sound) due_ = now + AnsSilence;
            if (now < due_ || heard.Signal) return {};
            count_ = 0;
            return Enter(Step::Ci, now, CiLength);
        case Step::Pause:
            if (now < due_ || heard.Signal) return {};
            count_ = 0;
            return Enter(Step::Ci, now, CiLength);
        case Step::Ci:
            if (now < due_) return {};
            return Enter(Step::CiGap, now, CiGap);
        case Step::CiGap:
            if (now < due_ || heard.Signal) return {};
            if (++count_ < CiCount) return Enter(Step::Ci, now, CiLength);
            return Enter(Step::Xci, now, XciLength);
        case Step::Xci:
            if (now < due_) return {};
            return Enter(Step::XciPause, now, Pause);
        case Step::XciPause:
            if (now < due_ || heard.Signal) return {};
            count_ = 0;
            return Enter(Step::Text, now, 0);
        case Step::Text:
            if (!probeSent) return {};
            step_ = Step::TextListen;
            due_ = now + ProbeListen;
            return {AutomodeAction::Quiet};
        case Step::TextListen:
            if (now < due_ || heard.Signal) return {};
            if (++count_ < ProbeCount) return Enter(Step::Text, now, 0);
            return Enter(Step::Pause, now, Pause);
    }
    return {};
}

AutomodeAction CallerAutomode::Tones() {
    const uint64_t held = now_ - toneSince_;
    switch (tone_) {
        case 2225:
            if (held >= Bell103Tone) return {AutomodeAction::Connect, TextMode::Bell103};
            break;
        case 1650:
            if (held >= V21Tone) return {AutomodeAction::Connect, TextMode::V21};
            break;
        case 1300:
            if (held >= V23Tone) return {AutomodeAction::Connect, TextMode::V23};
            break;
        case 390:
            // A V.23 terminal answers XCI on the back channel: this side
            // takes the forward one.
            if (step_ == Step::Xci && held >= XciReply)
                return {AutomodeAction::Connect, TextMode::V23, true};
            break;
        case 980:
            // A Baudot far end's carrier names no rate (its characters do);
            // an EDT one's, after the EDT probe, answers it.
            if (ListeningAfter() == TextMode::Edt && held >= CarrierReply)
                return {AutomodeAction::Connect, TextMode::Edt};
            break;
    }
    return {};
}

}  // namespace modem
