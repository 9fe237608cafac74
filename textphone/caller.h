// The automatic caller (V.18's automoding originating): it sends its
// identification, CI three times and XCI, with silences between, and then
// the text probes of the modes whose textphones wait for the caller to type,
// while it listens for the answer tones and for text. Times from V.18's
// implementation tests (Appendix III).
#pragma once

#include <cstdint>

#include "textphone/timing.h"

namespace modem {

namespace caller {
// 1 s of silence; CI for 400 ms and 2 s of silence, three times; XCI for
// 3 s; 1 s of silence; again [III.5.4.2.1].
constexpr uint32_t Pause = Ms(1000);
constexpr uint32_t CiLength = Ms(400);
constexpr uint32_t CiGap = Ms(2000);
constexpr unsigned CiCount = 3;
constexpr uint32_t XciLength = Ms(3000);
// The answer tones and how long each is heard before it names a mode:
// 2225 Hz (Bell 103) 0.5 +- 0.1 s [III.5.4.2.8], 1650 Hz (V.21) 0.5
// (+0.2) s [III.5.4.2.5, 9], 1300 Hz (V.23) 1.7 +- 0.1 s [III.5.4.2.10].
constexpr uint32_t Bell103Tone = Ms(500);
constexpr uint32_t V21Tone = Ms(500);
constexpr uint32_t V23Tone = Ms(1700);
// A 2100 Hz answer tone is answered after 0.5 s of silence [III.5.4.2.2]:
// this side starts its identification again.
constexpr uint32_t AnsTone = Ms(500);
constexpr uint32_t AnsSilence = Ms(500);
// This side's own choices where V.18 leaves one: the text probes after each
// identification (Baudot at 45.45 bit/s and EDT, the textphones that wait
// for the caller to type), the listening after each, the V.23 terminal's
// 390 Hz reply to XCI, an EDT far end's carrier after the EDT probe.
constexpr uint32_t ProbeListen = Ms(3000);
constexpr uint32_t XciReply = Ms(500);
constexpr uint32_t CarrierReply = Ms(500);
}  // namespace caller

class CallerAutomode {
   public:
    void Start(uint64_t now);
    // One block heard at now (samples since off hook); what to do next.
    // probeSent: the last text probe is out and its carrier gone.
    AutomodeAction Advance(uint64_t now, const LineHearing& heard, bool probeSent);
    // The mode of the probe this side listens after, Auto while it does not.
    TextMode ListeningAfter() const;

   private:
    enum class Step { Pause, Ci, CiGap, Xci, XciPause, Text, TextListen, Ans };
    AutomodeAction Tones();
    AutomodeAction Enter(Step step, uint64_t now, uint32_t length);

    Step step_ = Step::Pause;
    uint64_t due_ = 0;
    unsigned count_ = 0;  // CIs sent, or text probes
    int tone_ = 0;
    uint64_t toneSince_ = 0;
    uint64_t lastNow_ = 0;
    uint64_t now_ = 0;
};

}  // namespace modem
