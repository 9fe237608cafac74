#include "modem/audio_textphone.h"

#include <spandsp.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "modem/baudot.h"

namespace modem {

namespace {

constexpr int BaudotFrameBits = 8;  // start, 5 data bits, 2 stop bits
constexpr int AsciiFrameBits = 10;  // start, 7 data bits, bit 7 clear, stop
// The far end's Baudot tone is there when this share of a block's energy
// lies at its two frequencies (white noise puts about 1/80 there), and the
// block is not near silence.
constexpr float ToneShare = 0.25f;
constexpr float ToneFloor = 60.0f * 60.0f;  // mean square of a block
constexpr size_t MaxWaiting = 4096;

bool IsBaudot(TextMode mode) { return mode != TextMode::Bell103; }

}  // namespace

const char* TextModeName(TextMode mode) {
    switch (mode) {
        case TextMode::Baudot45: return "Baudot 45.45 baud";
        case TextMode::Baudot50: return "Baudot 50 baud";
        case TextMode::Bell103: return "Bell 103 300 baud";
    }
    return "";
}

namespace {
// spandsp's FSK preset of a Baudot rate (45.45 unless 50).
const fsk_spec_t* BaudotModem(TextMode mode) {
    return &preset_fsk_specs[mode == TextMode::Baudot50 ? FSK_WEITBRECHT50 : FSK_WEITBRECHT];
}
}  // namespace

struct Textphone::Impl {
    enum class Phase { Idle, Probing, Connected };

    Impl(Textphone& textphone, TextMode preferredMode, TextphoneTiming times)
        : owner(textphone), preferred(preferredMode), timing(times) {
        const fsk_spec_t& modem = *BaudotModem(preferred);
        baud = modem.baud_rate / 100.0;
        make_goertzel_descriptor(&markDescriptor, static_cast<float>(modem.freq_one), AudioBlock);
        make_goertzel_descriptor(&spaceDescriptor, static_cast<float>(modem.freq_zero), AudioBlock);
        goertzel_init(&mark, &markDescriptor);
        goertzel_init(&space, &spaceDescriptor);
    }
    ~Impl() { Release(); }

    void Release() {
        if (rx) fsk_rx_free(rx);
        if (tx) fsk_tx_free(tx);
        if (answerTone) modem_connect_tones_rx_free(answerTone);
        rx = nullptr;
        tx = nullptr;
        answerTone = nullptr;
    }

    void Start(bool asCaller) {
        Release();
        calling = asCaller;
        samples = 0;
        waiting.clear();
        codes.clear();
        frameBits = 0;
        carrier = false;
        farHeardUntil = 0;
        echoUntil = 0;
        carrierLostAt = -1;
        answerToneHeard = false;
        decoder.Reset();
        phase = Phase::Probing;
        mode = preferred;
        if (preferred == TextMode::Bell103 || !calling) {
            Connect(preferred);
            return;
        }
        // Listen for both: Baudot characters or the Bell 103 answer tone.
        StartBaudotReceiver();
        answerTone = modem_connect_tones_rx_init(nullptr, MODEM_CONNECT_TONES_BELL_ANS,
                                                 &Impl::ToneHeard, this);
    }

    void StartBaudotReceiver() {
        if (rx) fsk_rx_free(rx);
        rx = fsk_rx_init(nullptr, BaudotModem(preferred), FSK_FRAME_MODE_5N1_FRAMES,
                         &Impl::BaudotByte, this);
    }

    void Connect(TextMode connectedMode) {
        mode = connectedMode;
        phase = Phase::Connected;
        if (answerTone) modem_connect_tones_rx_free(answerTone);
        answerTone = nullptr;
        if (IsBaudot(mode)) {
            if (!rx) StartBaudotReceiver();
            tx = fsk_tx_init(nullptr, BaudotModem(mode), &Impl::NextBit, this);
        } else {
            // The caller sends in the low band (1070/1270 Hz) and hears the
            // high band (2025/2225 Hz); the answerer the other way round.
            if (rx) fsk_rx_free(rx);
            rx = fsk_rx_init(nullptr, &preset_fsk_specs[calling ? FSK_BELL103CH1 : FSK_BELL103CH2],
                             AsciiFrameBits, &Impl::AsciiByte, this);
            tx = fsk_tx_init(nullptr, &preset_fsk_specs[calling ? FSK_BELL103CH2 : FSK_BELL103CH1],
                             &Impl::NextBit, this);
            carrier = true;
        }
        if (owner.OnConnected) owner.OnConnected(mode);
    }

    // ---- receiving ----
    static void ToneHeard(void* user, int tone, int, int) {
        auto* self = static_cast<Impl*>(user);
        // Acted on once the detector has returned: connecting releases it.
        if (tone == MODEM_CONNECT_TONES_BELL_ANS) self->answerToneHeard = true;
    }

    static void BaudotByte(void* user, int byte) {
        auto* self = static_cast<Impl*>(user);
        if (byte < 0 || self->phase == Phase::Idle) return;
        if (self->Muted()) return;  // the own transmission, heard back
        const uint8_t c = self->decoder.Decode(static_cast<uint8_t>(byte));
        if (c == 0) return;
        if (self->phase == Phase::Probing) self->Connect(self->preferred);
        if (self->owner.OnReceived) self->owner.OnReceived(c);
    }

    static void AsciiByte(void* user, int byte) {
        auto* self = static_cast<Impl*>(user);
        if (byte == SIG_STATUS_CARRIER_DOWN) {
            if (self->carrierLostAt < 0) self->carrierLostAt = static_cast<int64_t>(self->samples);
            return;
        }
        if (byte == SIG_STATUS_CARRIER_UP) {
            self->carrierLostAt = -1;
            return;
        }
        if (byte < 0 || self->phase != Phase::Connected) return;
        if (self->owner.OnReceived) self->owner.OnReceived(static_cast<uint8_t>(byte & 0x7F));
    }

    bool Muted() const { return IsBaudot(mode) && (carrier || samples < echoUntil); }

    // Whether a block carries the far end's Baudot tone.
    bool ToneIn(const int16_t* in, size_t n) {
        float energy = 0;
        for (size_t i = 0; i < n; ++i) energy += static_cast<float>(in[i]) * in[i];
        goertzel_update(&mark, in, static_cast<int>(n));
        goertzel_update(&space, in, static_cast<int>(n));
        const float atTones = goertzel_result(&mark) + goertzel_result(&space);
        if (n == 0 || energy / static_cast<float>(n) < ToneFloor) return false;
        return atTones >= ToneShare * energy * static_cast<float>(n);
    }

    // ---- sending ----
    // The bit source of the transmitter: frames of the waiting characters,
    // mark in between.
    static int NextBit(void* user) {
        auto* self = static_cast<Impl*>(user);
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

    bool LoadFrame() {
        while (codes.empty() && !waiting.empty()) {
            const uint8_t c = waiting.front();
            waiting.pop_front();
            if (IsBaudot(mode)) {
                std::vector<uint8_t> out;
                encoder.Encode(c, out);
                codes.insert(codes.end(), out.begin(), out.end());
            } else {
                codes.push_back(c & 0x7F);
            }
        }
        if (codes.empty()) return false;
        const uint32_t code = codes.front();
        codes.pop_front();
        if (IsBaudot(mode)) {
            frame = (code << 1) | (3u << 6);
            frameBits = BaudotFrameBits;
        } else {
            frame = (code << 1) | (1u << 9);
            frameBits = AsciiFrameBits;
        }
        return true;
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
        const bool tone = ToneIn(in, n);
        if (IsBaudot(mode) && !Muted() && tone)
            farHeardUntil = samples + n + timing.FarQuietSamples;
        if (answerTone) {
            modem_connect_tones_rx(answerTone, in, static_cast<int>(n));
            if (answerToneHeard && phase == Phase::Probing) Connect(TextMode::Bell103);
        }
        if (rx) fsk_rx(rx, in, static_cast<int>(n));
        if (phase == Phase::Probing && samples + n >= timing.ProbeSamples) Connect(preferred);
        if (phase == Phase::Idle) {
            std::memset(out, 0, n * sizeof *out);
            return;
        }

        if (phase == Phase::Connected && IsBaudot(mode) && !carrier && !waiting.empty() &&
            !FarEndSending()) {
            carrier = true;
            encoder.StartBurst();
            leadBits = BitsOf(timing.LeadSamples);
            idleBits = 0;
        }
        if (carrier && tx) {
            fsk_tx(tx, out, static_cast<int>(n));
        } else {
            std::memset(out, 0, n * sizeof *out);
        }
        samples += n;
        if (carrier && IsBaudot(mode) && frameBits == 0 && leadBits == 0 &&
            idleBits >= BitsOf(timing.HoldSamples)) {
            carrier = false;
            echoUntil = samples + timing.EchoSamples;
        }
        if (phase == Phase::Connected && !IsBaudot(mode) && carrierLostAt >= 0 &&
            samples - static_cast<uint64_t>(carrierLostAt) >= timing.CarrierLossSamples) {
            Stop();
            if (owner.OnCarrierLost) owner.OnCarrierLost();
        }
    }

    bool FarEndSending() const { return IsBaudot(mode) && samples < farHeardUntil; }

    void Stop() {
        phase = Phase::Idle;
        carrier = false;
        waiting.clear();
        codes.clear();
        frameBits = 0;
        Release();
    }

    Textphone& owner;
    TextMode preferred;
    TextphoneTiming timing;
    double baud = 45.45;
    Phase phase = Phase::Idle;
    TextMode mode = TextMode::Baudot45;
    bool calling = false;
    uint64_t samples = 0;

    fsk_rx_state_t* rx = nullptr;
    fsk_tx_state_t* tx = nullptr;
    modem_connect_tones_rx_state_t* answerTone = nullptr;
    bool answerToneHeard = false;
    goertzel_descriptor_t markDescriptor{};
    goertzel_descriptor_t spaceDescriptor{};
    goertzel_state_t mark{};
    goertzel_state_t space{};
    uint64_t farHeardUntil = 0;
    uint64_t echoUntil = 0;
    int64_t carrierLostAt = -1;
    BaudotDecoder decoder;

    BaudotEncoder encoder;
    std::deque<uint8_t> waiting;
    std::deque<uint8_t> codes;
    uint32_t frame = 0;
    int frameBits = 0;
    uint32_t leadBits = 0;
    uint32_t idleBits = 0;
    bool carrier = false;
};

Textphone::Textphone(TextMode preferred, TextphoneTiming timing)
    : impl_(std::make_unique<Impl>(*this, preferred, timing)) {}

Textphone::~Textphone() = default;

void Textphone::Start(bool calling) { impl_->Start(calling); }
void Textphone::Stop() { impl_->Stop(); }
void Textphone::Process(const int16_t* in, int16_t* out, size_t n) { impl_->Process(in, out, n); }

void Textphone::Send(uint8_t ascii) {
    if (impl_->phase == Impl::Phase::Idle || impl_->waiting.size() >= MaxWaiting) return;
    impl_->waiting.push_back(ascii & 0x7F);
}

bool Textphone::Active() const { return impl_->phase != Impl::Phase::Idle; }
bool Textphone::Connected() const { return impl_->phase == Impl::Phase::Connected; }
TextMode Textphone::Mode() const { return impl_->mode; }
size_t Textphone::Waiting() const { return impl_->waiting.size() + impl_->codes.size(); }
bool Textphone::Transmitting() const { return impl_->carrier; }
bool Textphone::FarEndSending() const { return impl_->FarEndSending(); }
TextphoneTiming& Textphone::Timing() { return impl_->timing; }

}  // namespace modem
