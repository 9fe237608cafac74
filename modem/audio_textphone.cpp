#include "modem/audio_textphone.h"

#include <spandsp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

#include "modem/baudot.h"

namespace modem {

namespace {

// A tone is in a block when this share of the block's energy lies at its
// frequency (white noise puts about 1/80 there, a clean tone all of it), and
// the block is not near silence. A half-duplex far end is sending when its
// two frequencies together hold FarToneShare.
constexpr float ToneShare = 0.4f;
constexpr float FarToneShare = 0.25f;
// While finding the far end's mode, a receiver's characters count only where
// the block has this share at its two frequencies: a band far from them
// (Baudot's tones in the V.21 receiver) gives next to nothing, data in the
// band 0.15 and more.
constexpr float BandShare = 0.1f;
constexpr float ToneFloor = 60.0f * 60.0f;  // mean square of a block
constexpr size_t MaxWaiting = 4096;
// What the caller sends in each mode while it probes for the far end's.
constexpr char ProbeText[] = "\r\nGA\r\n";
// Own sound this close to a receiver's frequency is heard back on a real
// line (a hybrid's echo): such a receiver is not believed while it plays.
constexpr int EchoBand = 260;

bool HalfDuplex(TextMode mode) {
    return mode == TextMode::Baudot45 || mode == TextMode::Baudot50 || mode == TextMode::Edt ||
           mode == TextMode::Dtmf;
}
bool IsBaudot(TextMode mode) { return mode == TextMode::Baudot45 || mode == TextMode::Baudot50; }

// The spandsp FSK preset a mode sends or hears with, by side; -1: none.
int TransmitSpec(TextMode mode, bool calling) {
    switch (mode) {
        case TextMode::Baudot45: return FSK_WEITBRECHT;
        case TextMode::Baudot50: return FSK_WEITBRECHT50;
        case TextMode::Edt: return FSK_V21CH1_110;
        // The caller on the low channel, the answerer on the high one.
        case TextMode::V21: return calling ? FSK_V21CH1 : FSK_V21CH2;
        case TextMode::Bell103: return calling ? FSK_BELL103CH2 : FSK_BELL103CH1;
        // The answerer sends at 1200 bit/s, the caller on the 75 bit/s back channel.
        case TextMode::V23: return calling ? FSK_V23CH2 : FSK_V23CH1;
        default: return -1;
    }
}
int ReceiveSpec(TextMode mode, bool calling) {
    return HalfDuplex(mode) ? TransmitSpec(mode, calling) : TransmitSpec(mode, !calling);
}

// What a character frame holds: Baudot's five bits, seven bits with even
// parity, or seven bits with the eighth clear (Bell 103 as today's ASCII
// modems send it).
enum class Framing : uint8_t { Baudot, Even, Plain };
Framing FramingOf(TextMode mode) {
    if (IsBaudot(mode)) return Framing::Baudot;
    return mode == TextMode::Bell103 ? Framing::Plain : Framing::Even;
}

bool EvenParity(uint32_t byte) { return (__builtin_popcount(byte & 0xFF) & 1) == 0; }
uint32_t WithParity(uint8_t c) {
    c &= 0x7F;
    return c | (EvenParity(c) ? 0u : 0x80u);
}

bool Plausible(uint8_t c) { return (c >= 0x20 && c < 0x7F) || c == '\r' || c == '\n' || c == 8; }

// ---- DTMF textphones ----
// spandsp's V.18 tables give a character's key sequence and read one back.
// Its reader lacks "!" (###0), which its writer sends; and its writer maps
// characters the table does not have onto others ("@" as "X", "&" as "+"):
// those are taken as not carried. A line end is "**9".
v18_state_t* DtmfTables() {
    static v18_state_t* tables = v18_init(
        nullptr, 1, V18_MODE_DTMF, [](void*, const uint8_t*, int) {}, nullptr);
    return tables;
}

std::string DtmfDecode(const std::string& keys) {
    if (keys == "###0") return "!";
    char text[8] = {};
    const int n = v18_decode_dtmf(DtmfTables(), text, keys.c_str());
    std::string out;
    for (int i = 0; i < n && i < 4; ++i) {
        const auto c = static_cast<uint8_t>(text[i]);
        // The Nordic letters of the table have no place in 7-bit ASCII.
        out += c == '\n' ? std::string("\r\n") : std::string(1, c < 0x80 ? char(c) : '?');
    }
    return out;
}

std::string DtmfEncode(uint8_t c) {
    if (c == '\r' || c == '\n') return "**9";
    if (c < 0x20 && c != 8) return {};
    const char text[2] = {static_cast<char>(c), 0};
    char keys[16] = {};
    const int n = v18_encode_dtmf(DtmfTables(), keys, text);
    if (n <= 0 || n > 4) return {};
    const std::string sequence(keys, static_cast<size_t>(n));
    const std::string back = DtmfDecode(sequence);
    return back.size() == 1 && static_cast<uint8_t>(back[0]) == c ? sequence : std::string();
}

// A tone meter: the share of a block's energy at one frequency.
struct ToneMeter {
    explicit ToneMeter(float hz = 0) : freq(hz) {
        make_goertzel_descriptor(&descriptor, hz, AudioBlock);
        goertzel_init(&state, &descriptor);
    }
    float Share(const int16_t* in, size_t n, float energy) {
        goertzel_update(&state, in, static_cast<int>(n));
        const float power = goertzel_result(&state);
        return energy > 0 ? power / (energy * static_cast<float>(n)) : 0.0f;
    }
    float freq;
    goertzel_descriptor_t descriptor{};
    goertzel_state_t state{};
};

// A receiver for FSK at 1200 bit/s (the V.23 forward channel): spandsp's
// own loses the bit timing at that rate (8000/1200 samples a bit is no whole
// number): it reads garbage after the first few characters, even of its own
// transmitter, and its bit-synchronous mode slips bits. This one correlates
// the input with both tones over a sliding window, finds the start bit's
// edge between two samples and takes each bit at its centre, with the bit
// time kept as a fraction and following the turns inside the frame.
// Frames of ten bits: start, eight, stop; put gets the eight bits, or
// spandsp's carrier codes.
class FskReceiver {
   public:
    using Put = void (*)(void* user, int byte);
    FskReceiver(const fsk_spec_t& preset, Put put, void* user)
        : put_(put), user_(user), bit_(double(AudioRate) * 100.0 / preset.baud_rate) {
        // Over 1.4 bits the two tones are nearly orthogonal, at the cost of
        // some of the neighbouring bits: the best error rate in noise.
        window_ = static_cast<size_t>(bit_ * 1.4 + 0.5);
        step_[0] = 2 * M_PI * preset.freq_one / AudioRate;
        step_[1] = 2 * M_PI * preset.freq_zero / AudioRate;
        ring_.assign(window_ * 5, 0.0);
    }

    void Process(const int16_t* in, size_t n) {
        for (size_t i = 0; i < n; ++i) Sample(in[i]);
    }

   private:
    void Sample(int16_t sample) {
        const double x = sample;
        // The new products, and the sliding sums over one bit.
        const double products[5] = {x * std::cos(phase_[0]), x * std::sin(phase_[0]),
                                    x * std::cos(phase_[1]), x * std::sin(phase_[1]), x * x};
        for (int k = 0; k < 2; ++k) {
            phase_[k] += step_[k];
            if (phase_[k] > 2 * M_PI) phase_[k] -= 2 * M_PI;
        }
        for (int k = 0; k < 5; ++k) {
            double& old = ring_[at_ * 5 + size_t(k)];
            sums_[k] += products[k] - old;
            old = products[k];
        }
        at_ = (at_ + 1) % window_;
        const double mark = sums_[0] * sums_[0] + sums_[1] * sums_[1];
        const double space = sums_[2] * sums_[2] + sums_[3] * sums_[3];
        // Squelch: most of the energy in the window lies at the two tones.
        const double share = sums_[4] > 0 ? 2 * (mark + space) / (double(window_) * sums_[4]) : 0;
        const bool tones = share > 0.3 && sums_[4] / double(window_) > 60.0 * 60.0;
        Carrier(tones);
        const double level = (mark - space) / (mark + space + 1e-9);
        history_[now_ % 5] = level;
        const bool one = level >= 0;
        ++now_;
        // Where between this sample and the last the level crossed zero.
        const double crossing =
            double(now_) - level / (level - lastLevel_ + (level == lastLevel_ ? 1e-9 : 0.0));
        const bool turned = one != (lastLevel_ >= 0);
        lastLevel_ = level;
        if (!inFrame_) {
            if (tones && lastOne_ && !one) {
                inFrame_ = true;
                edge_ = crossing;
                bits_ = 0;
                byte_ = 0;
            }
            lastOne_ = one;
            return;
        }
        // Every turn inside the frame lies on a bit boundary: the timing
        // follows it halfway.
        if (turned) {
            const double boundary = std::round((crossing - edge_) / bit_);
            if (boundary >= 1) edge_ += 0.5 * (crossing - boundary * bit_ - edge_);
        }
        // Bit k is read half a bit into it, from the three samples there.
        const double due = edge_ + (bits_ + 0.5) * bit_ + Lag();
        if (double(now_) < due) return;
        const bool bit = Decide();
        if (bits_ == 0) {
            if (bit) inFrame_ = false;  // no start bit after all: a spike
        } else if (bits_ <= 8) {
            byte_ |= (bit ? 1 : 0) << (bits_ - 1);
        } else {
            inFrame_ = false;
            lastOne_ = one;
            if (bit) put_(user_, byte_);  // a stop bit: a character
            return;
        }
        ++bits_;
    }

    // A bit is the sum of the level at its centre and either side.
    static double Lag() { return 1; }
    bool Decide() const {
        double sum = 0;
        for (uint64_t i = 0; i < 3; ++i) sum += history_[(now_ + 4 - i) % 5];
        return sum >= 0;
    }

    void Carrier(bool up) {
        if (up == carrier_) return;
        carrier_ = up;
        put_(user_, up ? SIG_STATUS_CARRIER_UP : SIG_STATUS_CARRIER_DOWN);
    }

    Put put_;
    void* user_;
    double bit_;
    size_t window_;
    double step_[2];
    double phase_[2] = {0, 0};
    std::vector<double> ring_;
    double sums_[5] = {0, 0, 0, 0, 0};
    double history_[5] = {1, 1, 1, 1, 1};
    double lastLevel_ = 1;
    size_t at_ = 0;
    uint64_t now_ = 0;
    bool carrier_ = false;
    bool lastOne_ = true;
    bool inFrame_ = false;
    double edge_ = 0;
    int bits_ = 0;
    int byte_ = 0;
};

// A DTMF key detector. spandsp's takes a key only where the two tones hold
// nearly all of the energy: with white noise 10 dB below the tones it missed
// one character in thirty, at 5 dB all of them. This one measures the eight
// tones in each 20 ms block and takes a key where one row tone and one
// column tone stand well above the others of their group and together hold
// a fair share of the block; a key is reported once, when two blocks in a
// row agree, and ends with a block without it.
class DtmfReceiver {
   public:
    using Key = void (*)(void* user, char key);
    DtmfReceiver(Key key, void* user) : key_(key), user_(user) {
        static constexpr float Freqs[8] = {697, 770, 852, 941, 1209, 1336, 1477, 1633};
        for (size_t i = 0; i < 8; ++i) meters_[i] = ToneMeter(Freqs[i]);
    }
    void Process(const int16_t* in, size_t n) {
        float energy = 0;
        for (size_t i = 0; i < n; ++i) energy += static_cast<float>(in[i]) * in[i];
        float share[8];
        for (size_t i = 0; i < 8; ++i) share[i] = meters_[i].Share(in, n, energy);
        const char key = n > 0 && energy / static_cast<float>(n) >= ToneFloor ? Find(share) : 0;
        if (key != last_) reported_ = false;
        if (key != 0 && key == last_ && !reported_) {
            reported_ = true;
            key_(user_, key);
        }
        last_ = key;
        tone_ = key != 0;
    }
    bool Tone() const { return tone_; }

   private:
    static char Find(const float* share) {
        static constexpr char Keys[4][4] = {
            {'1', '2', '3', 'A'}, {'4', '5', '6', 'B'}, {'7', '8', '9', 'C'}, {'*', '0', '#', 'D'}};
        const auto strongest = [](const float* group, size_t& which) {
            which = 0;
            for (size_t i = 1; i < 4; ++i)
                if (group[i] > group[which]) which = i;
            float next = 0;
            for (size_t i = 0; i < 4; ++i)
                if (i != which) next = std::max(next, group[i]);
            return group[which] >= 4 * next;  // 6 dB above the rest of its group
        };
        size_t row = 0, column = 0;
        if (!strongest(share, row) || !strongest(share + 4, column)) return 0;
        const float low = share[row], high = share[4 + column];
        // Twist within 8 dB, and the pair a fair share of the block.
        if (low > 6.3f * high || high > 6.3f * low || low + high < 0.3f) return 0;
        return Keys[row][column];
    }

    Key key_;
    void* user_;
    ToneMeter meters_[8];
    char last_ = 0;
    bool reported_ = false;
    bool tone_ = false;
};

}  // namespace

const char* TextModeName(TextMode mode) {
    switch (mode) {
        case TextMode::Baudot45: return "Baudot 45.45 baud";
        case TextMode::Baudot50: return "Baudot 50 baud";
        case TextMode::Bell103: return "Bell 103 300 baud";
        case TextMode::Edt: return "EDT 110 baud";
        case TextMode::Dtmf: return "DTMF";
        case TextMode::V21: return "V.21 300 baud";
        case TextMode::V23: return "V.23 1200/75 baud";
        case TextMode::Auto: return "automatic";
    }
    return "";
}

const char* TextModeDevice(TextMode mode) {
    switch (mode) {
        case TextMode::Baudot45:
        case TextMode::Baudot50: return "BAUDOT";
        case TextMode::Bell103: return "ASCII";
        case TextMode::Edt: return "EDT";
        case TextMode::Dtmf: return "DTMF";
        case TextMode::V21: return "V.21";
        case TextMode::V23: return "V.23";
        case TextMode::Auto: return "TEXTPHONE";
    }
    return "";
}

const char* TextModeRate(TextMode mode) {
    switch (mode) {
        case TextMode::Baudot45: return "45.45";
        case TextMode::Baudot50: return "50";
        case TextMode::Bell103:
        case TextMode::V21: return "300";
        case TextMode::Edt: return "110";
        case TextMode::V23: return "1200/75";
        default: return "";
    }
}

bool TextModeCarries(TextMode mode, uint8_t c) {
    switch (mode) {
        case TextMode::Baudot45:
        case TextMode::Baudot50: return BaudotEncoder::Carries(c);
        case TextMode::Dtmf: return !DtmfEncode(c).empty();
        case TextMode::Auto:
        case TextMode::Bell103:
        case TextMode::Edt:
        case TextMode::V21:
        case TextMode::V23: return Plausible(c);
    }
    return false;
}

bool ParseTextMode(const std::string& text, TextMode& mode) {
    static const struct {
        const char* Name;
        TextMode Mode;
    } names[] = {{"auto", TextMode::Auto},         {"baudot45", TextMode::Baudot45},
                 {"baudot50", TextMode::Baudot50}, {"edt", TextMode::Edt},
                 {"dtmf", TextMode::Dtmf},         {"v21", TextMode::V21},
                 {"bell103", TextMode::Bell103},   {"v23", TextMode::V23}};
    for (const auto& entry : names)
        if (text == entry.Name) {
            mode = entry.Mode;
            return true;
        }
    return false;
}

struct Textphone::Impl {
    enum class Phase { Idle, Finding, Connected };
    // What an automatic side does while it finds the far end's mode.
    enum class Step { Listen, Probe, ProbeListen, AnswerQuiet, AnswerTone };

    // One demodulator and what it has made of the far end so far.
    struct Receiver {
        Impl* owner = nullptr;
        TextMode mode = TextMode::Baudot45;
        fsk_rx_state_t* fsk = nullptr;
        std::unique_ptr<FskReceiver> own;  // where spandsp's is not sound
        int freqs[2] = {0, 0};
        BaudotDecoder decoder;
        std::string heard;  // while finding: the run of plausible characters
        size_t run = 0;
        // While finding: the share of the last block's energy at its two
        // frequencies; a character counts only where its tones are.
        ToneMeter meters[2];
        float shares[3] = {0, 0, 0};
        unsigned block = 0;
        float share = 0;
        int64_t lostAt = -1;  // when its carrier went, if it has

        Receiver() = default;
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;
        ~Receiver() {
            if (fsk) fsk_rx_free(fsk);
        }
    };

    Impl(Textphone& textphone, TextMode asked, TextphoneTiming times)
        : owner(textphone), wanted(asked), timing(times), mode(asked) {}
    ~Impl() { Release(); }

    void Release() {
        receivers.clear();
        dtmfRx.reset();
        if (tx) fsk_tx_free(tx);
        if (dtmfTx) dtmf_tx_free(dtmfTx);
        tx = nullptr;
        dtmfTx = nullptr;
    }

    // ---- starting and finding the mode ----
    void Start(bool asCaller) {
        Release();
        calling = asCaller;
        samples = 0;
        waiting.clear();
        ClearSending();
        farHeardUntil = 0;
        echoUntil = 0;
        pendingMode = TextMode::Auto;
        lastSentCr = false;
        toneRuns.clear();
        dtmfHeard.clear();
        dtmfFound.clear();
        dtmfRun = 0;
        if (wanted != TextMode::Auto) {
            AddReceiver(wanted);
            Connect(wanted, {});
            return;
        }
        phase = Phase::Finding;
        mode = TextMode::Auto;
        for (TextMode m : {TextMode::Baudot45, TextMode::Baudot50, TextMode::Edt, TextMode::V21,
                           TextMode::Bell103, TextMode::V23, TextMode::Dtmf})
            AddReceiver(m);
        // The tones that name a mode: a caller hears the answer tones (and,
        // after its probes, a half-duplex far end's carrier); an answerer
        // hears a full-duplex caller's carrier.
        meters.clear();
        for (int f : calling ? std::vector<int>{2225, 1650, 1300, 1400, 980}
                             : std::vector<int>{980, 1270, 390})
            meters.emplace_back(static_cast<float>(f));
        toneRuns.assign(meters.size(), 0);
        step = calling ? Step::Listen : Step::AnswerQuiet;
        stepAt = 0;
        probe = 0;
    }

    void AddReceiver(TextMode m) {
        if (m == TextMode::Dtmf) {
            dtmfRx = std::make_unique<DtmfReceiver>(&Impl::DtmfHeard, this);
            return;
        }
        auto owned = std::make_unique<Receiver>();
        Receiver* r = owned.get();
        r->owner = this;
        r->mode = m;
        const fsk_spec_t& preset = preset_fsk_specs[ReceiveSpec(m, calling)];
        r->freqs[0] = preset.freq_one;
        r->freqs[1] = preset.freq_zero;
        r->meters[0] = ToneMeter(static_cast<float>(preset.freq_one));
        r->meters[1] = ToneMeter(static_cast<float>(preset.freq_zero));
        if (preset.baud_rate >= 120000)
            r->own = std::make_unique<FskReceiver>(preset, &Impl::Bits, r);
        else
            r->fsk =
                fsk_rx_init(nullptr, &preset,
                            IsBaudot(m) ? FSK_FRAME_MODE_5N1_FRAMES : FSK_FRAME_MODE_7E1_FRAMES,
                            &Impl::Bits, r);
        receivers.push_back(std::move(owned));
    }

    // The far end's mode is known: this side speaks it from now on.
    void Connect(TextMode connected, const std::string& heard) {
        mode = connected;
        phase = Phase::Connected;
        ClearSending();
        for (auto it = receivers.begin(); it != receivers.end();) {
            if ((*it)->mode == connected) {
                (*it)->heard.clear();
                ++it;
                continue;
            }
            it = receivers.erase(it);
        }
        if (connected != TextMode::Dtmf) dtmfRx.reset();
        Speak(connected);
        if (!HalfDuplex(connected)) carrier = true;  // full duplex: carrier all call long
        const fsk_spec_t* farSpec = connected == TextMode::Dtmf
                                        ? nullptr
                                        : &preset_fsk_specs[ReceiveSpec(connected, calling)];
        farMeters.clear();
        if (farSpec && HalfDuplex(connected)) {
            farMeters.emplace_back(static_cast<float>(farSpec->freq_one));
            farMeters.emplace_back(static_cast<float>(farSpec->freq_zero));
        }
        if (owner.OnConnected) owner.OnConnected(connected);
        for (char c : heard)
            if (phase == Phase::Connected && owner.OnReceived)
                owner.OnReceived(static_cast<uint8_t>(c));
    }

    // The transmitter for a mode (or, with tone, a steady tone of that
    // preset's mark).
    void Speak(TextMode m, int toneSpec = -1) {
        if (tx) fsk_tx_free(tx);
        if (dtmfTx) dtmf_tx_free(dtmfTx);
        tx = nullptr;
        dtmfTx = nullptr;
        txMode = m;
        toneOnly = toneSpec >= 0;
        ownFreqs[0] = ownFreqs[1] = 0;
        if (m == TextMode::Dtmf && !toneOnly) {
            dtmfTx = dtmf_tx_init(nullptr);
            return;
        }
        const fsk_spec_t& preset = preset_fsk_specs[toneOnly ? toneSpec : TransmitSpec(m, calling)];
        baud = preset.baud_rate / 100.0;
        ownFreqs[0] = preset.freq_one;
        ownFreqs[1] = toneOnly ? preset.freq_one : preset.freq_zero;
        tx = fsk_tx_init(nullptr, &preset, &Impl::NextBit, this);
    }

    void ClearSending() {
        probeQueue.clear();
        codes.clear();
        frameBits = 0;
        leadBits = 0;
        idleBits = 0;
        carrier = false;
        toneOnly = false;
    }

    // One step of the automatic mode's schedule, as time passes.
    void Schedule() {
        const uint64_t since = samples - stepAt;
        const auto next = [this](Step s) {
            step = s;
            stepAt = samples;
        };
        static constexpr TextMode Probes[] = {TextMode::Baudot45, TextMode::Edt, TextMode::V21,
                                              TextMode::Bell103};
        switch (step) {
            case Step::Listen:
                if (since < timing.ProbeSamples) return;
                probe = 0;
                StartProbe(Probes[probe]);
                next(Step::Probe);
                return;
            case Step::Probe:
                // Sent once the text is out (and a half-duplex carrier has gone).
                if (!probeQueue.empty() || !codes.empty() || frameBits != 0 ||
                    (HalfDuplex(txMode) && carrier))
                    return;
                next(Step::ProbeListen);
                return;
            case Step::ProbeListen:
                if (since < timing.ProbeListenSamples) return;
                carrier = false;
                echoUntil = samples + timing.EchoSamples;
                if (++probe < sizeof Probes / sizeof Probes[0]) {
                    StartProbe(Probes[probe]);
                    next(Step::Probe);
                } else {
                    next(Step::Listen);
                }
                return;
            case Step::AnswerQuiet:
                if (since < timing.AnswerQuietSamples) return;
                probe = 0;
                StartAnswerTone();
                next(Step::AnswerTone);
                return;
            case Step::AnswerTone:
                if (since < timing.AnswerToneSamples) return;
                if (++probe < 3) {
                    StartAnswerTone();
                    next(Step::AnswerTone);
                } else {
                    carrier = false;
                    toneOnly = false;
                    echoUntil = samples + timing.EchoSamples;
                    next(Step::AnswerQuiet);
                }
                return;
        }
    }

    void StartProbe(TextMode m) {
        ClearSending();
        Speak(m);
        for (const char* p = ProbeText; *p; ++p) probeQueue.push_back(static_cast<uint8_t>(*p));
        carrier = true;
        encoder.StartBurst();
        leadBits = BitsOf(timing.LeadSamples);
    }

    // The answer tones in turn: Bell 103's 2225 Hz, the V.21 answerer's
    // 1650 Hz, the V.23 answerer's 1300 Hz.
    void StartAnswerTone() {
        static constexpr int Tones[] = {FSK_BELL103CH1, FSK_V21CH2, FSK_V23CH1};
        static constexpr TextMode Modes[] = {TextMode::Bell103, TextMode::V21, TextMode::V23};
        ClearSending();
        Speak(Modes[probe], Tones[probe]);
        carrier = true;
    }

    // Whether what a receiver at these frequencies hears may be this side's
    // own sound.
    bool OwnEcho(const int* freqs) const {
        if (!carrier && samples >= echoUntil) return false;
        for (int own : ownFreqs)
            for (int i = 0; i < 2; ++i)
                if (own != 0 && std::abs(own - freqs[i]) < EchoBand) return true;
        return txMode == TextMode::Dtmf && carrier;
    }

    // ---- receiving ----
    static void Bits(void* user, int byte) {
        auto* r = static_cast<Receiver*>(user);
        r->owner->Heard(*r, byte);
    }

    void Heard(Receiver& r, int byte) {
        if (byte == SIG_STATUS_CARRIER_DOWN) {
            if (r.lostAt < 0) r.lostAt = static_cast<int64_t>(samples);
            return;
        }
        if (byte == SIG_STATUS_CARRIER_UP) {
            r.lostAt = -1;
            return;
        }
        if (byte < 0 || phase == Phase::Idle) return;
        uint8_t c = 0;
        bool good = true;
        const bool toned = r.share >= BandShare;
        if (phase == Phase::Finding && !toned) {
            // Not the far end in this mode: whatever the receiver made of it
            // (a shift included) is forgotten.
            r.decoder.Reset();
            Found(r.mode, r.heard, r.run, false, 0);
            return;
        }
        switch (FramingOf(r.mode)) {
            case Framing::Baudot:
                if (phase == Phase::Connected && Muted()) return;  // the own transmission
                c = r.decoder.Decode(static_cast<uint8_t>(byte));
                if (c == 0) return;  // a shift
                break;
            case Framing::Even:
                good = EvenParity(static_cast<uint32_t>(byte));
                c = static_cast<uint8_t>(byte & 0x7F);
                break;
            case Framing::Plain: c = static_cast<uint8_t>(byte & 0x7F); break;
        }
        if (phase == Phase::Connected) {
            if (r.mode != mode || (HalfDuplex(mode) && Muted())) return;
            // A character with a wrong parity bit is noise, not text.
            if (good && owner.OnReceived) owner.OnReceived(c);
            return;
        }
        Found(r.mode, r.heard, r.run, good && Plausible(c) && !OwnEcho(r.freqs), c);
    }

    // Finding: a run of plausible characters in one mode names it.
    void Found(TextMode m, std::string& heard, size_t& run, bool good, uint8_t c) {
        if (!good) {
            heard.clear();
            run = 0;
            return;
        }
        heard += static_cast<char>(c);
        ++run;
        const size_t needed = m == TextMode::Dtmf      ? 1
                              : IsBaudot(m)            ? 3
                              : m == TextMode::Bell103 ? 3
                                                       : 2;
        if (run >= needed && pendingMode == TextMode::Auto) pendingMode = m;
    }

    static void DtmfHeard(void* user, char key) { static_cast<Impl*>(user)->DtmfKey(key); }

    void DtmfKey(char key) {
        if (phase == Phase::Idle) return;
        if (txMode == TextMode::Dtmf && Muted()) return;
        dtmfHeard += key;
        if (key == '*' || key == '#') {
            if (dtmfHeard.size() > 3) dtmfHeard.erase(0, 1);
            return;
        }
        if (key < '0' || key > '9') {
            dtmfHeard.clear();
            return;
        }
        const std::string text = DtmfDecode(dtmfHeard);
        dtmfHeard.clear();
        for (char ch : text) {
            const auto c = static_cast<uint8_t>(ch);
            if (phase == Phase::Connected) {
                if (mode == TextMode::Dtmf && owner.OnReceived) owner.OnReceived(c);
            } else {
                Found(TextMode::Dtmf, dtmfFound, dtmfRun, true, c);
            }
        }
    }

    bool Muted() const { return HalfDuplex(txMode) && (carrier || samples < echoUntil); }

    // Tones that name a mode while finding it.
    void Meter(const int16_t* in, size_t n) {
        float energy = 0;
        for (size_t i = 0; i < n; ++i) energy += static_cast<float>(in[i]) * in[i];
        const bool loud = n > 0 && energy / static_cast<float>(n) >= ToneFloor;
        // The best of the last three blocks: data spreads a block's energy
        // over the band, and a character's bits fall across blocks.
        for (const auto& r : receivers) {
            const float now =
                loud ? r->meters[0].Share(in, n, energy) + r->meters[1].Share(in, n, energy) : 0.0f;
            r->shares[r->block++ % 3] = now;
            r->share = std::max({r->shares[0], r->shares[1], r->shares[2]});
        }

        for (size_t i = 0; i < meters.size(); ++i) {
            const float share = meters[i].Share(in, n, energy);
            const int f = static_cast<int>(meters[i].freq);
            const int pair[2] = {f, f};
            toneRuns[i] = loud && share >= ToneShare && !OwnEcho(pair) ? toneRuns[i] + n : 0;
            if (pendingMode != TextMode::Auto) continue;
            const TextMode named = ToneMode(f);
            // A far carrier without text on a frequency that a half-duplex
            // mode's start shares waits longer for that mode's characters.
            const uint32_t needed =
                f == 980 && !calling ? timing.CarrierOnlySamples : timing.ToneSamples;
            if (toneRuns[i] >= needed && named != TextMode::Auto) pendingMode = named;
        }
    }

    TextMode ToneMode(int f) const {
        if (calling) {
            switch (f) {
                case 2225: return TextMode::Bell103;
                case 1650: return TextMode::V21;
                case 1300: return TextMode::V23;
                // A half-duplex answerer's carrier counts only after that
                // mode's probe: it answers it.
                case 1400:
                    return step == Step::ProbeListen && txMode == TextMode::Baudot45
                               ? TextMode::Baudot45
                               : TextMode::Auto;
                case 980:
                    return step == Step::ProbeListen && txMode == TextMode::Edt ? TextMode::Edt
                                                                                : TextMode::Auto;
            }
            return TextMode::Auto;
        }
        switch (f) {
            case 980: return TextMode::V21;
            case 1270: return TextMode::Bell103;
            case 390: return TextMode::V23;
        }
        return TextMode::Auto;
    }

    // Whether a block carries the half-duplex far end's tone.
    bool FarTone(const int16_t* in, size_t n) {
        float energy = 0;
        for (size_t i = 0; i < n; ++i) energy += static_cast<float>(in[i]) * in[i];
        float share = 0;
        for (ToneMeter& m : farMeters) share += m.Share(in, n, energy);
        if (n == 0 || energy / static_cast<float>(n) < ToneFloor) return false;
        return share >= FarToneShare;
    }

    // ---- sending ----
    // The bit source of the transmitter: frames of the waiting characters,
    // mark in between.
    static int NextBit(void* user) {
        auto* self = static_cast<Impl*>(user);
        if (self->toneOnly) return 1;
        if (self->frameBits == 0) {
            if (self->leadBits > 0) {
                --self->leadBits;
                return 1;
            }
            if (!self->LoadFrame()) {
                ++self->idleBits;
                return 1;
            }
            self->idleBits = 0;
        }
        const int bit = static_cast<int>(self->frame & 1u);
        self->frame >>= 1;
        --self->frameBits;
        return bit;
    }

    std::deque<uint8_t>& Source() { return phase == Phase::Connected ? waiting : probeQueue; }

    bool LoadFrame() {
        std::deque<uint8_t>& source = Source();
        while (codes.empty() && !source.empty()) {
            const uint8_t c = source.front();
            source.pop_front();
            if (IsBaudot(txMode)) {
                std::vector<uint8_t> out;
                encoder.Encode(c, out);
                codes.insert(codes.end(), out.begin(), out.end());
            } else if (Plausible(c)) {
                codes.push_back(c & 0x7F);
            }
        }
        if (codes.empty()) return false;
        const uint32_t code = codes.front();
        codes.pop_front();
        switch (FramingOf(txMode)) {
            case Framing::Baudot:  // start, 5 bits, 2 stop bits
                frame = (code << 1) | (3u << 6);
                frameBits = 8;
                break;
            case Framing::Even:  // start, 7 bits, parity, 1 stop bit (EDT: 2)
                frame = (WithParity(static_cast<uint8_t>(code)) << 1) | (3u << 9);
                frameBits = txMode == TextMode::Edt ? 11 : 10;
                break;
            case Framing::Plain:  // start, 7 bits, a clear eighth, stop bit
                frame = (code << 1) | (1u << 9);
                frameBits = 10;
                break;
        }
        return true;
    }

    // DTMF: the key sequences of the waiting characters, one after another.
    size_t DtmfOut(int16_t* out, size_t n) {
        size_t done = 0;
        std::deque<uint8_t>& source = Source();
        while (done < n) {
            done += static_cast<size_t>(dtmf_tx(dtmfTx, out + done, static_cast<int>(n - done)));
            if (done >= n) break;
            std::string keys;
            while (keys.empty() && !source.empty()) {
                const uint8_t c = source.front();
                source.pop_front();
                // CR LF is one line end.
                const bool joined = c == '\n' && lastSentCr;
                lastSentCr = c == '\r';
                if (!joined) keys = DtmfEncode(c);
            }
            if (keys.empty()) break;
            dtmf_tx_put(dtmfTx, keys.c_str(), static_cast<int>(keys.size()));
        }
        std::fill(out + done, out + n, int16_t{0});
        return done;
    }

    uint32_t BitsOf(uint32_t samplesCount) const {
        return static_cast<uint32_t>(samplesCount * baud / AudioRate + 0.5);
    }

    void Process(const int16_t* in, int16_t* out, size_t n) {
        n = std::min(n, AudioBlock);
        if (phase == Phase::Idle) {
            std::memset(out, 0, n * sizeof *out);
            return;
        }
        if (phase == Phase::Connected && HalfDuplex(mode) && !Muted() && FarTone(in, n))
            farHeardUntil = samples + n + timing.FarQuietSamples;
        if (phase == Phase::Finding) Meter(in, n);
        for (const auto& r : receivers) {
            if (r->fsk) fsk_rx(r->fsk, in, static_cast<int>(n));
            if (r->own) r->own->Process(in, n);
        }
        if (dtmfRx) {
            dtmfRx->Process(in, n);
            if (dtmfRx && dtmfRx->Tone() && !Muted())
                farHeardUntil = samples + n + timing.FarQuietSamples;
        }
        if (phase == Phase::Finding && pendingMode != TextMode::Auto) {
            // What the mode's receiver has heard so far is the far end's
            // first text.
            const TextMode m = pendingMode;
            std::string heard = m == TextMode::Dtmf ? dtmfFound : std::string();
            for (const auto& r : receivers)
                if (r->mode == m) heard = r->heard;
            Connect(m, heard);
        }
        if (phase == Phase::Finding) Schedule();
        if (phase == Phase::Idle) {
            std::memset(out, 0, n * sizeof *out);
            return;
        }

        if (phase == Phase::Connected && HalfDuplex(mode) && !carrier && !waiting.empty() &&
            !FarEndSending()) {
            carrier = true;
            encoder.StartBurst();
            leadBits = BitsOf(timing.LeadSamples);
            idleBits = 0;
        }
        size_t made = 0;
        if (carrier && dtmfTx) {
            made = DtmfOut(out, n);
        } else if (carrier && tx) {
            fsk_tx(tx, out, static_cast<int>(n));
            made = n;
        } else {
            std::memset(out, 0, n * sizeof *out);
        }
        samples += n;
        if (carrier && HalfDuplex(txMode) && !toneOnly) {
            const bool done =
                dtmfTx ? made < n && Source().empty()
                       : frameBits == 0 && leadBits == 0 && idleBits >= BitsOf(timing.HoldSamples);
            if (done) {
                carrier = false;
                echoUntil = samples + timing.EchoSamples;
            }
        }
        if (phase == Phase::Connected && !HalfDuplex(mode) && !receivers.empty()) {
            const int64_t lost = receivers.front()->lostAt;
            if (lost >= 0 && samples - static_cast<uint64_t>(lost) >= timing.CarrierLossSamples) {
                Stop();
                if (owner.OnCarrierLost) owner.OnCarrierLost();
            }
        }
    }

    bool FarEndSending() const { return HalfDuplex(mode) && samples < farHeardUntil; }

    void Stop() {
        phase = Phase::Idle;
        waiting.clear();
        ClearSending();
        Release();
    }

    Textphone& owner;
    TextMode wanted;
    TextphoneTiming timing;
    Phase phase = Phase::Idle;
    TextMode mode;
    bool calling = false;
    uint64_t samples = 0;

    std::vector<std::unique_ptr<Receiver>> receivers;
    std::unique_ptr<DtmfReceiver> dtmfRx;
    std::string dtmfHeard;  // keys of a character not yet complete
    std::string dtmfFound;  // while finding
    size_t dtmfRun = 0;
    std::vector<ToneMeter> meters;
    std::vector<uint32_t> toneRuns;
    std::vector<ToneMeter> farMeters;
    uint64_t farHeardUntil = 0;
    uint64_t echoUntil = 0;
    TextMode pendingMode = TextMode::Auto;
    Step step = Step::Listen;
    uint64_t stepAt = 0;
    unsigned probe = 0;

    fsk_tx_state_t* tx = nullptr;
    dtmf_tx_state_t* dtmfTx = nullptr;
    TextMode txMode = TextMode::Baudot45;
    int ownFreqs[2] = {0, 0};
    double baud = 45.45;
    bool toneOnly = false;
    BaudotEncoder encoder;
    std::deque<uint8_t> waiting;
    std::deque<uint8_t> probeQueue;
    std::deque<uint8_t> codes;
    bool lastSentCr = false;
    uint32_t frame = 0;
    int frameBits = 0;
    uint32_t leadBits = 0;
    uint32_t idleBits = 0;
    bool carrier = false;
};

Textphone::Textphone(TextMode mode, TextphoneTiming timing)
    : impl_(std::make_unique<Impl>(*this, mode, timing)) {}

Textphone::~Textphone() = default;

void Textphone::Start(bool calling) { impl_->Start(calling); }
void Textphone::Stop() { impl_->Stop(); }
void Textphone::Process(const int16_t* in, int16_t* out, size_t n) { impl_->Process(in, out, n); }

void Textphone::Send(uint8_t ascii) {
    if (impl_->phase == Impl::Phase::Idle || impl_->waiting.size() >= MaxWaiting) return;
    ascii &= 0x7F;
    if (!TextModeCarries(impl_->mode, ascii)) return;
    impl_->waiting.push_back(ascii);
}

bool Textphone::Active() const { return impl_->phase != Impl::Phase::Idle; }
bool Textphone::Connected() const { return impl_->phase == Impl::Phase::Connected; }
TextMode Textphone::Mode() const { return impl_->mode; }
size_t Textphone::Waiting() const { return impl_->waiting.size() + impl_->codes.size(); }
bool Textphone::Transmitting() const { return impl_->carrier; }
bool Textphone::FarEndSending() const { return impl_->FarEndSending(); }
TextphoneTiming& Textphone::Timing() { return impl_->timing; }

}  // namespace modem
