// The textphone data pump of the built-in modem's audio line: 8 kHz audio in
// and out, characters in and out, in the modes text telephones speak:
// Baudot at 45.45 or 50 baud and EDT at 110 bit/s (half duplex: nobody
// speaks while the other side does), DTMF textphones (characters as tone
// pairs, half duplex), and V.21, Bell 103 and V.23 (1200/75 bit/s) full
// duplex. In the automatic mode it finds the far end's mode by itself.
// spandsp modulates and demodulates; this decides who speaks when and what a
// character becomes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace modem {

constexpr uint32_t AudioRate = 8000;  // samples a second, mono, 16 bits
constexpr size_t AudioBlock = 160;    // 20 ms: what Process takes at most

// The first three keep their values (saved choices, fuzz inputs).
enum class TextMode : uint8_t { Baudot45, Baudot50, Bell103, Edt, Dtmf, V21, V23, Auto };
const char* TextModeName(TextMode mode);
inline bool IsBaudotMode(TextMode mode) {
    return mode == TextMode::Baudot45 || mode == TextMode::Baudot50;
}  // "Baudot 45.45 baud", "EDT 110 bit/s", ...
// What the terminal's screen calls the far end and its rate: "BAUDOT" and
// "45.45", "EDT" and "110", "DTMF" and "" (tone pairs have no baud rate).
const char* TextModeDevice(TextMode mode);
const char* TextModeRate(TextMode mode);
// Whether the mode carries the character (lower case counts as carried
// where the mode sends it as upper case). Auto: whatever some mode carries.
bool TextModeCarries(TextMode mode, uint8_t ascii);
// "auto", "baudot45", "baudot50", "edt", "dtmf", "v21", "bell103", "v23".
bool ParseTextMode(const std::string& text, TextMode& mode);

// Times in samples (AudioRate a second).
struct TextphoneTiming {
    // Automatic mode, calling: how long the caller listens for the far end's
    // answer tones or characters before it probes; how long it listens
    // after each probe.
    uint32_t ProbeSamples = 3 * AudioRate;
    uint32_t ProbeListenSamples = 3 * AudioRate;
    // Automatic mode, answering: silence before the answer tones, and each
    // answer tone's length.
    uint32_t AnswerQuietSamples = 2 * AudioRate;
    uint32_t AnswerToneSamples = AudioRate * 3 / 2;
    // A tone (an answer tone, a far carrier without text) is there when it
    // has been heard this long.
    uint32_t ToneSamples = AudioRate / 2;
    uint32_t CarrierOnlySamples = AudioRate * 6 / 5;
    // Half duplex: carrier before the first character of a transmission,
    // and held after the last one before the carrier goes.
    uint32_t LeadSamples = AudioRate * 15 / 100;
    uint32_t HoldSamples = AudioRate * 30 / 100;
    // Half duplex: the far end's tone must have been gone this long before
    // this side may start to send.
    uint32_t FarQuietSamples = AudioRate * 30 / 100;
    // Half duplex: what the receiver hears this soon after the own carrier
    // went is the own echo, not the far end.
    uint32_t EchoSamples = AudioRate / 10;
    // Full duplex: the far carrier gone this long ends the call.
    uint32_t CarrierLossSamples = AudioRate * 14 / 10;
};

class Textphone {
   public:
    // mode: the one mode this side speaks, or Auto to find the far end's.
    explicit Textphone(TextMode mode = TextMode::Baudot45, TextphoneTiming timing = {});
    ~Textphone();
    Textphone(const Textphone&) = delete;
    Textphone& operator=(const Textphone&) = delete;

    // Off hook. A fixed mode is on line at once. Auto: a caller listens for
    // the far end's mode and then probes; an answerer listens, then sends
    // the answer tones of the full-duplex modes in turn.
    void Start(bool calling);
    // On hook: everything still waiting to be sent is dropped.
    void Stop();
    // One block of at most AudioBlock samples: the far end's audio in, this
    // side's audio out (silence while it does not speak).
    void Process(const int16_t* in, int16_t* out, size_t n);
    // One ASCII character to send; it waits while the far end speaks, and
    // until the mode is known. One the mode cannot carry is dropped.
    void Send(uint8_t ascii);

    bool Active() const;
    bool Connected() const;
    TextMode Mode() const;   // once connected; before: the mode asked for
    size_t Waiting() const;  // characters not yet sent
    bool Transmitting() const;
    bool FarEndSending() const;
    TextphoneTiming& Timing();

    std::function<void(TextMode)> OnConnected;
    std::function<void(uint8_t)> OnReceived;  // ASCII, 7 bits
    std::function<void()> OnCarrierLost;      // full-duplex modes only

   private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace modem
