// The automatic answerer (V.18's automoding answering): it listens; after
// Ta of silence it probes the far end in each mode of its country's order,
// text probes (the stored message) in the modes without a carrier and
// carrier probes for the full-duplex ones, listening all the time; a
// caller's carrier or calling tone that it hears names the mode or starts
// the probes at once. Times from V.18's implementation tests (Appendix III).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "textphone/timing.h"

namespace modem {

namespace answerer {
constexpr uint32_t Ta = Ms(3000);         // silence before the probes [III.5.4.3.1]
constexpr uint32_t Tm = Ms(3000);         // listening after each text probe [III.5.4.3.24]
constexpr uint32_t Tc = Ms(6000);         // each carrier probe [III.5.4.3.26]
constexpr uint32_t AnsLength = Ms(1000);  // 2100 Hz before the carrier probes [III.5.4.3.26]
constexpr uint32_t AnsGap = Ms(75);       // and the silence after it
// A carrier probe is held this much longer while the caller's reply is
// heard (390 Hz under the 1300 Hz probe) [III.5.4.3.27].
constexpr uint32_t ReplyHold = Ms(4000);
// After a false start (far-end sound that named no mode) probing resumes
// where it was, within 20 s in the text modes [III.5.4.3.25].
// This side never stops a carrier probe for a suspicion: nothing is left
// to resume there.
constexpr uint32_t TextResume = Ms(20000);
// A caller's tones and how long each is heard before it names a mode:
// 980 Hz (V.21) 1.5 s [III.5.4.3.10], 1270 Hz (Bell 103) 0.7 s
// [III.5.4.2.19], 390 Hz (V.23) 3 s [III.5.4.3.27], 1650 Hz (a V.21
// caller on the answer channel, answered on the calling channel) 0.4 s
// [III.5.4.3.19].
constexpr uint32_t V21Tone = Ms(1500);
constexpr uint32_t Bell103Tone = Ms(700);
constexpr uint32_t V23Tone = Ms(3000);
constexpr uint32_t ReverseV21Tone = Ms(400);
// A burst in V.21's low channel this long is a calling tone (or a CI), not
// V.21: it starts the probes at once [III.5.4.3.9].
constexpr uint32_t CallBurstMin = Ms(300);
constexpr uint32_t CallBurstMax = Ms(700);
}  // namespace answerer

// The probe order of a country (V.18 Appendix I). The modes are the
// textphone's: Baudot45 stands for the 5-bit probe (sent at 47.6 bit/s, which
// 45.45 and 50 bit/s receivers both take).
struct ProbeOrder {
    const char* Codes;  // the --country codes, space-separated
    std::vector<TextMode> Modes;
};
// Every order, the global default first.
const std::vector<ProbeOrder>& ProbeOrders();
// The order of a --country code (lower case), or nullptr.
const ProbeOrder* FindProbeOrder(const std::string& code);

class AnswererAutomode {
   public:
    void Start(uint64_t now, const std::vector<TextMode>& order);
    // One block heard at now (samples since off hook); what to do next.
    // probeSent: the last text probe is out and its carrier gone.
    AutomodeAction Advance(uint64_t now, const LineHearing& heard, bool probeSent);
    bool Probing() const { return step_ != Step::Listen; }

   private:
    enum class Step { Listen, Text, TextListen, Ans, AnsGap, Carrier };
    AutomodeAction Next(uint64_t now);
    AutomodeAction Probe(uint64_t now);
    AutomodeAction Tones(uint64_t now);

    const std::vector<TextMode>* order_ = nullptr;
    Step step_ = Step::Listen;
    uint64_t stepAt_ = 0;
    uint64_t due_ = 0;  // when the step ends
    size_t at_ = 0;     // the mode of the order being probed
    bool ansSent_ = false;
    uint64_t silentSince_ = 0;
    uint64_t soundSince_ = 0;  // a false start's beginning; 0: none
    uint64_t lastNow_ = 0;
    int tone_ = 0;
    uint64_t toneSince_ = 0;
    uint64_t callBandSince_ = 0;
    bool callBand_ = false;
};

}  // namespace modem
