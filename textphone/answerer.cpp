#include "textphone/answerer.h"

#include <algorithm>

namespace modem {

using namespace answerer;

namespace {

bool TextProbeMode(TextMode m) { return HalfDuplex(m); }

}  // namespace

const std::vector<ProbeOrder>& ProbeOrders() {
    using M = TextMode;
    static const std::vector<ProbeOrder> orders = {
        {"us", {M::Baudot45, M::Bell103, M::V21, M::V23, M::Edt, M::Dtmf}},
        {"gb", {M::V21, M::Baudot50, M::V23, M::Edt, M::Dtmf, M::Bell103}},
        {"au ie", {M::Baudot50, M::V21, M::V23, M::Edt, M::Dtmf, M::Bell103}},
        {"de ch it es at", {M::Edt, M::V21, M::V23, M::Baudot50, M::Dtmf, M::Bell103}},
        {"nl", {M::Dtmf, M::V21, M::V23, M::Baudot50, M::Edt, M::Bell103}},
        {"se no dk fi is", {M::V21, M::Dtmf, M::Baudot50, M::Edt, M::V23, M::Bell103}},
        {"fr be", {M::V23, M::Edt, M::Dtmf, M::Baudot50, M::V21, M::Bell103}},
    };
    return orders;
}

const ProbeOrder* FindProbeOrder(const std::string& code) {
    if (code.size() != 2) return nullptr;
    for (const ProbeOrder& order : ProbeOrders()) {
        const std::string codes = std::string(" ") + order.Codes + " ";
        if (codes.find(" " + code + " ") != std::string::npos) return &order;
    }
    return nullptr;
}

void AnswererAutomode::Start(uint64_t now, const std::vector<TextMode>& order) {
    order_ = &order;
    step_ = Step::Listen;
    stepAt_ = due_ = now;
    at_ = 0;
    ansSent_ = false;
    silentSince_ = now;
    soundSince_ = 0;
    tone_ = 0;
    toneSince_ = now;
    callBand_ = false;
    callBandSince_ = now;
    lastNow_ = now;
}

AutomodeAction AnswererAutomode::Advance(uint64_t now, const LineHearing& heard, bool probeSent) {
    const uint64_t blockAt = lastNow_;
    lastNow_ = now;
    if (heard.Sound) silentSince_ = now;

    if (heard.Tone != tone_) {
        tone_ = heard.Tone;
        toneSince_ = blockAt;
    }
    const AutomodeAction named = Tones(now);
    if (named.What != AutomodeAction::None) return named;

    // A short burst in V.21's low channel is a caller's calling signal.
    bool callBurst = false;
    if (heard.CallBand != callBand_) {
        const uint64_t length = blockAt - callBandSince_;
        callBurst = callBand_ && length >= CallBurstMin && length <= CallBurstMax;
        callBand_ = heard.CallBand;
        callBandSince_ = blockAt;
    }

    switch (step_) {
        case Step::Listen:
            if (callBurst || now - silentSince_ >= Ta) {
                at_ = 0;
                ansSent_ = false;
                return Probe(now);
            }
            return {};
        case Step::Text:
            if (!probeSent) return {};
            step_ = Step::TextListen;
            stepAt_ = now;
            due_ = now + Tm;
            soundSince_ = 0;
            return {};
        case Step::TextListen:
            // A far end heard while listening holds the probes (a caller
            // starting to type), up to TextResume.
            if (heard.Sound) {
                if (soundSince_ == 0) soundSince_ = now;
                due_ = std::max(due_, std::min(now + Tm, soundSince_ + TextResume));
            }
            return now >= due_ ? Next(now) : AutomodeAction{};
        case Step::Ans:
            if (now < due_) return {};
            step_ = Step::AnsGap;
            due_ = now + AnsGap;
            return {AutomodeAction::Quiet};
        case Step::AnsGap:
            if (now < due_) return {};
            step_ = Step::Carrier;
            stepAt_ = now;
            due_ = now + Tc;
            return {AutomodeAction::CarrierProbe, (*order_)[at_]};
        case Step::Carrier:
            if ((*order_)[at_] == TextMode::V23 && tone_ == 390)
                due_ = std::max(due_, stepAt_ + Tc + ReplyHold);
            return now >= due_ ? Next(now) : AutomodeAction{};
    }
    return {};
}

AutomodeAction AnswererAutomode::Tones(uint64_t now) {
    const uint64_t held = now - toneSince_;
    switch (tone_) {
        case 980:
            if (held >= V21Tone) return {AutomodeAction::Connect, TextMode::V21};
            break;
        case 1270:
            if (held >= Bell103Tone) return {AutomodeAction::Connect, TextMode::Bell103};
            break;
        case 390:
            if (held >= V23Tone) return {AutomodeAction::Connect, TextMode::V23};
            break;
        case 1650:
            if (held >= ReverseV21Tone) return {AutomodeAction::Connect, TextMode::V21, true};
            break;
    }
    return {};
}

AutomodeAction AnswererAutomode::Next(uint64_t now) {
    if (++at_ >= order_->size()) {
        at_ = 0;
        ansSent_ = false;
    }
    return Probe(now);
}

AutomodeAction AnswererAutomode::Probe(uint64_t now) {
    const TextMode m = (*order_)[at_];
    stepAt_ = now;
    if (TextProbeMode(m)) {
        step_ = Step::Text;
        return {AutomodeAction::TextProbe, m};
    }
    if (!ansSent_) {
        ansSent_ = true;
        step_ = Step::Ans;
        due_ = now + AnsLength;
        return {AutomodeAction::AnswerTone};
    }
    step_ = Step::Carrier;
    due_ = now + Tc;
    return {AutomodeAction::CarrierProbe, m};
}

}  // namespace modem
