#include "textphone/textphone.h"

#include <spandsp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

#include "textphone/answerer.h"
#include "textphone/baudot.h"
#include "textphone/caller.h"
#include "textphone/dtmf_code.h"
#include "textphone/framing.h"
#include "textphone/receivers.h"

namespace modem {

namespace {

// A half-duplex far end is sending when its two frequencies together hold
// FarToneShare of a block.
constexpr float FarToneShare = 0.25f;
// While finding the far end's mode, a receiver's characters count only where
// the block has this share at its two frequencies: a band far from them
// (Baudot's tones in the V.21 receiver) gives next to nothing, data in the
// band 0.15 and more.
constexpr float BandShare = 0.1f;
constexpr size_t MaxWaiting = 4096;
constexpr size_t MaxProbeMessage = 80;
// The longest pause between two keys of one DTMF character.
constexpr uint64_t DtmfKeyGap = Ms(500);
// What the caller sends in each mode while it probes for the far end's.
constexpr char ProbeText[] = "\r\nGA\r\n";
// A steady own tone this close to a meter's frequency is that meter's echo.
constexpr int ToneEchoBand = 15;
// Baudot's probe goes at 47.6 bit/s: 45.45 and 50 bit/s receivers take it.
constexpr FskChannel BaudotProbeChannel = {1400, 1800, 4760};
// The 2100 Hz answer tone (V.25's ANS) before the carrier probes.
constexpr FskChannel AnsChannel = {2100, 2100, 30000};
// V.8's CI with the text telephone call function, sent over and over: ten
// ones, the ten synchronisation bits, the call function octet in a start
// and stop bit.
constexpr uint8_t CallFunctionTextphone = 0x41;
// What a receiver of V.21's low channel (or EDT's) reads in a CI: the call
// function octet, framed as a character.
constexpr uint8_t CiReadsAs = 'A';
// A character this side sent is echoed back within this time (the
// character's own length and the line's echo delay).
constexpr uint64_t SentEchoSamples = Ms(1500);
// XCI on V.23's forward channel: 400 ms of mark, then four times the marker
// 0111111111, each followed by 800 ms of mark, the last by 100 ms.
constexpr uint32_t XciBaud = 1200;
// Carrier lost in a full-duplex call for this long: automoding starts again
// [III.5.4.1.2].
constexpr uint32_t RestartSamples = Ms(10000);

std::vector<uint8_t> CiBits() {
    std::vector<uint8_t> bits(10, 1);
    for (int i = 0; i < 9; ++i) bits.push_back(0);
    bits.push_back(1);
    bits.push_back(0);
    for (int i = 0; i < 8; ++i) bits.push_back((CallFunctionTextphone >> i) & 1);
    bits.push_back(1);
    return bits;
}

std::vector<uint8_t> XciBits() {
    const auto mark = [](std::vector<uint8_t>& bits, uint32_t ms) {
        bits.insert(bits.end(), XciBaud * ms / 1000, 1);
    };
    std::vector<uint8_t> bits;
    mark(bits, 400);
    for (int i = 0; i < 4; ++i) {
        bits.push_back(0);
        bits.insert(bits.end(), 9, 1);
        mark(bits, i < 3 ? 800 : 100);
    }
    return bits;
}

// The DSP library's FSK description of one of the mode table's channels.
fsk_spec_t FskSpec(const FskChannel& channel) {
    return {.name = "textphone",
            .freq_zero = channel.Space,
            .freq_one = channel.Mark,
            .tx_level = -14,
            .min_level = -30,
            .baud_rate = channel.Centibaud};
}

}  // namespace

struct Textphone::Impl {
    enum class Phase { Idle, Finding, Connected };

    // One demodulator and what it has made of the far end so far.
    struct Receiver {
        Impl* owner = nullptr;
        TextMode mode = TextMode::Baudot45;
        fsk_rx_state_t* fsk = nullptr;
        fsk_spec_t channelTones{};
        std::unique_ptr<FskReceiver> own;  // where spandsp's is not sound
        std::unique_ptr<BaudotReceiver> baudot;
        int freqs[2] = {0, 0};
        BaudotDecoder decoder;
        std::string heard;  // while finding: the run of plausible characters
        size_t run = 0;
        // While finding, and in a half-duplex call: the share of the last
        // blocks' energy at its two frequencies; a character counts only
        // where its tones are.
        ToneMeter meters[2];
        float shares[3] = {0, 0, 0};
        unsigned block = 0;
        float share = 0;
        ToneMeter markMeter;  // its mark alone
        float marks[3] = {0, 0, 0};
        float mark = 0;
        int64_t lostAt = -1;  // when its carrier went, if it has

        // One block: the shares of the far end's energy at its tones; the
        // best of the last three blocks counts (data spreads a block's
        // energy over the band, and a character's bits fall across blocks).
        void Measure(const int16_t* in, size_t n, float far, bool loud) {
            const float now =
                loud ? meters[0].Share(in, n, far) + meters[1].Share(in, n, far) : 0.0f;
            marks[block % 3] = loud ? markMeter.Share(in, n, far) : 0.0f;
            shares[block++ % 3] = now;
            share = std::max({shares[0], shares[1], shares[2]});
            mark = std::max({marks[0], marks[1], marks[2]});
        }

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
        dtmfHeard.clear();
        sentLog.clear();
        patternUntil = 0;
        reversed = false;
        lowTones = LowToneMeter();
        busy = BusyDetector();
        lostShown = false;
        dtmfFound.clear();
        dtmfRun = 0;
        if (wanted != TextMode::Auto) {
            AddReceiver(wanted);
            Connect(wanted, {});
            return;
        }
        phase = Phase::Finding;
        mode = TextMode::Auto;
        // One Baudot receiver takes every rate: the rate found names the mode.
        for (TextMode m : {TextMode::Baudot45, TextMode::Edt, TextMode::V21, TextMode::Bell103,
                           TextMode::V23, TextMode::Dtmf})
            AddReceiver(m);
        // The tones that name a mode: a caller hears the answer tones (and,
        // after its EDT probe, an EDT far end's carrier; a Baudot carrier
        // names no rate: its characters do); an answerer hears a
        // full-duplex caller's carrier or calling tone. 390 Hz is the low
        // tone meter's.
        meters.clear();
        for (int f : calling ? std::vector<int>{2225, 1650, 1300, 2100, 980}
                             : std::vector<int>{980, 1270, 1650})
            meters.emplace_back(static_cast<float>(f));
        if (calling)
            caller.Start(0);
        else
            answerer.Start(0, *order);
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
        const FskChannel& channel = ReceiveChannel(m, calling != reversed);
        r->channelTones = FskSpec(channel);
        r->freqs[0] = channel.Mark;
        r->freqs[1] = channel.Space;
        r->meters[0] = ToneMeter(static_cast<float>(channel.Mark));
        r->meters[1] = ToneMeter(static_cast<float>(channel.Space));
        r->markMeter = ToneMeter(static_cast<float>(channel.Mark));
        if (IsBaudotMode(m))
            r->baudot = std::make_unique<BaudotReceiver>(channel, &Impl::Bits, r);
        else if (channel.Centibaud >= 120000)
            r->own = std::make_unique<FskReceiver>(channel, &Impl::Bits, r);
        else
            r->fsk =
                fsk_rx_init(nullptr, &r->channelTones, FSK_FRAME_MODE_7E1_FRAMES, &Impl::Bits, r);
        receivers.push_back(std::move(owned));
    }

    // The far end's mode is known: this side speaks it from now on.
    void Connect(TextMode connected, const std::string& heard, bool reverse = false) {
        mode = connected;
        phase = Phase::Connected;
        ClearSending();
        if (reverse != reversed) {
            // The far end is on the other side's channels: so is this side's
            // receiver.
            reversed = reverse;
            receivers.clear();
            AddReceiver(connected);
        }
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
        farMeters.clear();
        if (connected != TextMode::Dtmf && HalfDuplex(connected)) {
            const FskChannel& far = ReceiveChannel(connected, calling != reversed);
            farMeters.emplace_back(static_cast<float>(far.Mark));
            farMeters.emplace_back(static_cast<float>(far.Space));
        }
        if (owner.OnConnected) owner.OnConnected(connected);
        for (char c : heard)
            if (phase == Phase::Connected && owner.OnReceived)
                owner.OnReceived(static_cast<uint8_t>(c));
    }

    // The transmitter for a mode (or, with tone, a steady tone of its mark),
    // on the mode's channel or the one given.
    void Speak(TextMode m, bool tone = false, const FskChannel* on = nullptr) {
        if (tx) fsk_tx_free(tx);
        if (dtmfTx) dtmf_tx_free(dtmfTx);
        tx = nullptr;
        dtmfTx = nullptr;
        txMode = m;
        toneOnly = tone;
        ownFreqs[0] = ownFreqs[1] = 0;
        if (m == TextMode::Dtmf && !toneOnly) {
            dtmfTx = dtmf_tx_init(nullptr);
            return;
        }
        const FskChannel& channel = on ? *on : TransmitChannel(m, calling != reversed);
        txSpec = FskSpec(channel);
        baud = channel.Centibaud / 100.0;
        ownFreqs[0] = channel.Mark;
        ownFreqs[1] = toneOnly ? channel.Mark : channel.Space;
        ownMeters[0] = ToneMeter(static_cast<float>(ownFreqs[0]));
        ownMeters[1] = ToneMeter(static_cast<float>(ownFreqs[1]));
        tx = fsk_tx_init(nullptr, &txSpec, &Impl::NextBit, this);
    }

    void ClearSending() {
        probeQueue.clear();
        if (!pattern.empty()) patternUntil = samples + timing.EchoSamples;
        pattern.clear();
        codes.clear();
        frameBits = 0;
        leadBits = 0;
        idleBits = 0;
        carrier = false;
        toneOnly = false;
    }

    // One step of the automatic mode's schedule, as time passes.
    void Schedule(const LineHearing& heard) {
        const AutomodeAction action = calling ? caller.Advance(samples, heard, ProbeSent())
                                              : answerer.Advance(samples, heard, ProbeSent());
        switch (action.What) {
            case AutomodeAction::None: return;
            case AutomodeAction::Quiet: Quiet(); return;
            case AutomodeAction::TextProbe:
                Quiet();
                StartProbe(action.Mode);
                return;
            case AutomodeAction::CarrierProbe:
                ClearSending();
                Speak(action.Mode, true);
                carrier = true;
                return;
            case AutomodeAction::AnswerTone:
                ClearSending();
                Speak(TextMode::V21, true, &AnsChannel);
                carrier = true;
                return;
            case AutomodeAction::CallIndicator:
                Signal(TransmitChannel(TextMode::V21, true), CiBits(), true);
                return;
            case AutomodeAction::ExtendedCallIndicator:
                Signal(TransmitChannel(TextMode::V23, false), XciBits(), false);
                return;
            case AutomodeAction::Connect:
                Connect(action.Mode, HeardIn(action.Mode), action.Reversed);
                return;
        }
    }

    // A signal of bits (CI, XCI) on a channel, once or over and over.
    void Signal(const FskChannel& channel, std::vector<uint8_t> bits, bool repeat) {
        ClearSending();
        Speak(TextMode::V21, false, &channel);
        pattern = std::move(bits);
        patternAt = 0;
        patternRepeat = repeat;
        carrier = true;
    }

    // The probe's text is out (and a half-duplex carrier has gone).
    bool ProbeSent() const {
        return probeQueue.empty() && codes.empty() && frameBits == 0 &&
               !(HalfDuplex(txMode) && carrier);
    }

    void Quiet() {
        if (!pattern.empty()) patternUntil = samples + timing.EchoSamples;
        pattern.clear();
        carrier = false;
        toneOnly = false;
        echoUntil = samples + timing.EchoSamples;
    }

    void StartProbe(TextMode m) {
        ClearSending();
        if (IsBaudotMode(m))
            Speak(TextMode::Baudot45, false, calling ? nullptr : &BaudotProbeChannel);
        else
            Speak(m);
        const std::string text = calling ? std::string(ProbeText) : "\r\n" + probeMessage + "\r\n";
        for (char ch : text) probeQueue.push_back(static_cast<uint8_t>(ch));
        carrier = true;
        encoder.StartBurst();
        leadBits = BitsOf(LeadSamples(m));
    }

    // Whether what a receiver on this channel hears may be this side's own
    // sound, or its echo within the echo time: only where this side sends on
    // the very tones the receiver takes. A far end on other tones is heard
    // whatever this side plays.
    bool OwnEcho(const int* freqs) const {
        if (!carrier && samples >= echoUntil) return false;
        if (txMode == TextMode::Dtmf && !toneOnly) return false;
        if (toneOnly) return OwnTone(freqs[0]) || OwnTone(freqs[1]);
        return ownFreqs[0] == freqs[0] && ownFreqs[1] == freqs[1];
    }
    // Whether a character a receiver on this channel made is this side's
    // own: its own channel, and what this side sent (a character of its text
    // lately, or what its CI or XCI reads as). Anything else is the far end,
    // even while this side sends.
    bool OwnEcho(const int* freqs, uint8_t c) const {
        if (!OwnEcho(freqs)) return false;
        if (!pattern.empty() || samples < patternUntil)
            return c == CiReadsAs || c == 0 || c == 0x7F;
        const uint8_t upper = c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c;
        for (const auto& [at, sent] : sentLog)
            if (sent == upper && samples <= at + SentEchoSamples) return true;
        return false;
    }
    // Whether a steady tone at f may be this side's own.
    bool OwnTone(int f) const {
        if (!carrier && samples >= echoUntil) return false;
        for (int own : ownFreqs)
            if (own != 0 && std::abs(own - f) < ToneEchoBand) return true;
        return false;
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
        // V.21's low channel (a caller's CI) decodes as text in the Bell 103
        // originate receiver next to it: there it counts only where Bell
        // 103's mark (1270 Hz) holds more of the block than V.21's (980 Hz;
        // the spaces lie too close together to tell).
        float v21 = 0;
        for (const auto& other : receivers)
            if (other->mode == TextMode::V21) v21 = other->mark;
        const bool toned =
            r.share >= BandShare && (calling || r.mode != TextMode::Bell103 || r.mark >= v21);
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
            case Framing::None: return;
        }
        if (phase == Phase::Connected) {
            if (r.mode != mode || (HalfDuplex(mode) && Muted())) return;
            // Another mode's signal (an answerer's Baudot probe in an EDT
            // receiver) is no text: spandsp's receiver has no squelch of its
            // own, so its half-duplex character counts only where the band
            // holds a fair part of the sound, as while finding. (Ours for
            // Baudot has one, and may hand out a short transmission's
            // characters after its carrier went.)
            if (HalfDuplex(mode) && r.fsk && r.share < BandShare) return;
            // A character with a wrong parity bit is shown as its seven bits
            // (V.18 III.5.4.5.9-11): the user can read past a wrong letter,
            // not a missing one.
            if (owner.OnReceived) owner.OnReceived(c);
            return;
        }
        if (!ModeOf(r.mode).ParityNamesMode) good = true;
        if (r.baudot) r.mode = BaudotModeAt(r.baudot->Centibaud());
        Found(r.mode, r.heard, r.run, good && Plausible(c) && !OwnEcho(r.freqs, c), c);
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
                              : IsBaudotMode(m)        ? 3
                              : m == TextMode::Bell103 ? 3
                                                       : 2;
        if (run >= needed && pendingMode == TextMode::Auto) pendingMode = m;
    }

    static void DtmfHeard(void* user, char key) { static_cast<Impl*>(user)->DtmfKey(key); }

    void DtmfKey(char key) {
        if (phase == Phase::Idle) return;
        if (txMode == TextMode::Dtmf && Muted()) return;
        // A character's keys follow each other closely: a lone shift key
        // long before (a false key out of another mode's tones) is no part
        // of the next character.
        if (samples > dtmfKeyAt + DtmfKeyGap) dtmfHeard.clear();
        dtmfKeyAt = samples;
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

    // What a block holds while finding the mode: the receivers' band
    // shares and the tones that name a mode, this side's own sound left out.
    LineHearing Meter(const int16_t* in, size_t n) {
        const float energy = EnergyOf(in, n);
        // This side's steady tone or FSK signal heard back: its share of the
        // block is not the far end's.
        float own = 0;
        if (carrier && txMode != TextMode::Dtmf)
            for (size_t i = 0; i < 2; ++i)
                if (i == 0 || ownFreqs[1] != ownFreqs[0])
                    own += ownMeters[i].Share(in, n, energy) * energy;
        const float far = std::max(energy - own, 0.0f);
        const bool loud = n > 0 && far / static_cast<float>(n) >= ToneFloor;
        LineHearing heard;
        heard.Sound = loud;
        for (const auto& r : receivers) {
            r->Measure(in, n, far, loud);
            if (!calling && r->mode == TextMode::V21 && r->share >= FarToneShare)
                heard.CallBand = true;
            if (HalfDuplex(r->mode) && r->share >= FarToneShare && !OwnEcho(r->freqs))
                heard.Signal = true;
        }
        for (ToneMeter& meter : meters) {
            const float share = meter.Share(in, n, far);
            const int f = static_cast<int>(meter.freq);
            if (loud && share >= ToneShare && !OwnTone(f)) heard.Tone = f;
        }
        lowTones.Process(in, n);
        if (lowTones.V23Back() && !OwnTone(390)) heard.Tone = 390;
        if (lowTones.Network()) heard.Tone = 0;
        return heard;
    }

    // Busy or congestion tones, once the call is on line, end it.
    void WatchNetwork(const int16_t* in, size_t n) {
        const uint64_t windows = lowTones.Windows();
        lowTones.Process(in, n);
        if (lowTones.Windows() == windows) return;
        busy.Window(lowTones);
        if (!busy.Busy()) return;
        Stop();
        if (owner.OnHungUp) owner.OnHungUp();
    }

    // What the mode's receiver has heard so far: the far end's first text.
    std::string HeardIn(TextMode m) const {
        std::string heard = m == TextMode::Dtmf ? dtmfFound : std::string();
        for (const auto& r : receivers)
            if (r->mode == m) heard = r->heard;
        return heard;
    }

    static float EnergyOf(const int16_t* in, size_t n) {
        float energy = 0;
        for (size_t i = 0; i < n; ++i) energy += static_cast<float>(in[i]) * in[i];
        return energy;
    }

    // Whether a block carries the half-duplex far end's tone.
    bool FarTone(const int16_t* in, size_t n) {
        const float energy = EnergyOf(in, n);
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
        if (!self->pattern.empty()) {
            const int bit = self->pattern[self->patternAt++];
            if (self->patternAt == self->pattern.size()) {
                self->patternAt = 0;
                if (!self->patternRepeat) self->pattern.clear();
            }
            return bit;
        }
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
            if (phase == Phase::Finding) {
                sentLog.emplace_back(samples, c >= 'a' && c <= 'z' ? c - 32 : c);
                if (sentLog.size() > 16) sentLog.pop_front();
            }
            if (IsBaudotMode(txMode)) {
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
        const BitFrame next = FrameOf(txMode, code);
        frame = next.Bits;
        frameBits = next.Count;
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

    static uint32_t LeadSamples(TextMode m) { return AudioRate * ModeOf(m).LeadMs / 1000; }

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
        LineHearing heard;
        if (phase == Phase::Finding) heard = Meter(in, n);
        if (phase == Phase::Connected) WatchNetwork(in, n);
        if (phase == Phase::Connected && HalfDuplex(mode) && !receivers.empty()) {
            const float energy = EnergyOf(in, n);
            for (const auto& r : receivers) r->Measure(in, n, energy, energy > 0);
        }
        if (phase == Phase::Idle) {
            std::memset(out, 0, n * sizeof *out);
            return;
        }
        for (const auto& r : receivers) {
            if (r->fsk) fsk_rx(r->fsk, in, static_cast<int>(n));
            if (r->own) r->own->Process(in, n);
            if (r->baudot) r->baudot->Process(in, n);
        }
        if (dtmfRx) {
            dtmfRx->Process(in, n);
            if (dtmfRx && dtmfRx->Tone() && !Muted())
                farHeardUntil = samples + n + timing.FarQuietSamples;
            if (dtmfRx && dtmfRx->Tone()) heard.Signal = true;
        }
        if (phase == Phase::Finding && pendingMode != TextMode::Auto) {
            // What the mode's receiver has heard so far is the far end's
            // first text.
            Connect(pendingMode, HeardIn(pendingMode));
        }
        if (phase == Phase::Finding) Schedule(heard);
        if (phase == Phase::Idle) {
            std::memset(out, 0, n * sizeof *out);
            return;
        }

        if (phase == Phase::Connected && HalfDuplex(mode) && !carrier && !waiting.empty() &&
            !FarEndSending()) {
            carrier = true;
            encoder.StartBurst();
            leadBits = BitsOf(LeadSamples(mode));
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
                echoUntil = samples + (dtmfTx ? std::max(timing.EchoSamples, DtmfReceiverOffSamples)
                                              : timing.EchoSamples);
            }
        }
        if (phase == Phase::Connected && !HalfDuplex(mode) && !receivers.empty()) {
            // A lost carrier is shown and the call kept; one away for long
            // starts automoding again.
            const int64_t lost = receivers.front()->lostAt;
            const uint64_t away = lost >= 0 ? samples - static_cast<uint64_t>(lost) : 0;
            if (lost < 0 && lostShown) {
                lostShown = false;
                if (owner.OnCarrierBack) owner.OnCarrierBack();
            }
            if (away >= timing.CarrierLossSamples && !lostShown) {
                lostShown = true;
                if (owner.OnCarrierLost) owner.OnCarrierLost();
            }
            if (away >= RestartSamples && wanted == TextMode::Auto && phase == Phase::Connected)
                Start(calling);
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
    uint64_t dtmfKeyAt = 0;
    std::string dtmfFound;  // while finding
    size_t dtmfRun = 0;
    std::vector<ToneMeter> meters;
    LowToneMeter lowTones;
    BusyDetector busy;
    bool lostShown = false;
    std::vector<ToneMeter> farMeters;
    uint64_t farHeardUntil = 0;
    uint64_t echoUntil = 0;
    TextMode pendingMode = TextMode::Auto;
    CallerAutomode caller;
    AnswererAutomode answerer;
    const std::vector<TextMode>* order = &ProbeOrders().front().Modes;
    std::string probeMessage = DefaultProbeMessage;
    bool reversed = false;  // on the other side's channels

    fsk_tx_state_t* tx = nullptr;
    dtmf_tx_state_t* dtmfTx = nullptr;
    TextMode txMode = TextMode::Baudot45;
    fsk_spec_t txSpec{};
    int ownFreqs[2] = {0, 0};
    ToneMeter ownMeters[2];
    std::vector<uint8_t> pattern;                      // CI or XCI bits, before any frame
    uint64_t patternUntil = 0;                         // and its echo
    std::deque<std::pair<uint64_t, uint8_t>> sentLog;  // while finding: what was sent, when
    size_t patternAt = 0;
    bool patternRepeat = false;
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
bool Textphone::CarrierAway() const { return Connected() && impl_->lostShown; }
TextphoneTiming& Textphone::Timing() { return impl_->timing; }

bool Textphone::SetProbe(const std::string& message, const std::string& country) {
    const ProbeOrder* found = country.empty() ? &ProbeOrders().front() : FindProbeOrder(country);
    if (!found || !ValidProbeMessage(message)) return false;
    impl_->order = &found->Modes;
    impl_->probeMessage = message;
    return true;
}

bool ValidProbeMessage(const std::string& message) {
    if (message.empty() || message.size() > MaxProbeMessage) return false;
    return std::all_of(message.begin(), message.end(),
                       [](char ch) { return ch >= 0x20 && ch < 0x7F; });
}

}  // namespace modem
