// The textphone data pump of the built-in modem's audio line: 8 kHz audio in
// and out, characters in and out, in the text telephone modes a TTY speaks:
// Baudot at 45.45 or 50 baud (half duplex: nobody speaks while the other side
// does) and Bell 103 ASCII at 300 baud (full duplex). spandsp modulates and
// demodulates; this decides who speaks when and what a character becomes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace modem {

constexpr uint32_t AudioRate = 8000;  // samples a second, mono, 16 bits
constexpr size_t AudioBlock = 160;    // 20 ms: what Process takes at most

enum class TextMode : uint8_t { Baudot45, Baudot50, Bell103 };
const char* TextModeName(TextMode mode);

// Times in samples (AudioRate a second).
struct TextphoneTiming {
    // A caller listens this long for a far end that answers with the Bell
    // 103 answer tone before it settles on Baudot.
    uint32_t ProbeSamples = 2 * AudioRate;
    // Baudot: mark tone before the first character of a transmission, and
    // held after the last one before the carrier goes.
    uint32_t LeadSamples = AudioRate * 15 / 100;
    uint32_t HoldSamples = AudioRate * 30 / 100;
    // Baudot: the far end's tone must have been gone this long before this
    // side may start to send.
    uint32_t FarQuietSamples = AudioRate * 30 / 100;
    // Baudot: what the receiver hears this soon after the own carrier went
    // is the own echo, not the far end.
    uint32_t EchoSamples = AudioRate / 10;
    // Bell 103: the far carrier gone this long ends the call.
    uint32_t CarrierLossSamples = AudioRate * 14 / 10;
};

class Textphone {
   public:
    // preferred: the Baudot rate this side speaks (Baudot45 or Baudot50),
    // or Bell103 to speak nothing else.
    explicit Textphone(TextMode preferred = TextMode::Baudot45, TextphoneTiming timing = {});
    ~Textphone();
    Textphone(const Textphone&) = delete;
    Textphone& operator=(const Textphone&) = delete;

    // Off hook: a caller first listens for the far end's mode (a Bell 103
    // answer tone), an answerer speaks its own mode at once.
    void Start(bool calling);
    // On hook: everything still waiting to be sent is dropped.
    void Stop();
    // One block of at most AudioBlock samples: the far end's audio in, this
    // side's audio out (silence while it does not speak).
    void Process(const int16_t* in, int16_t* out, size_t n);
    // One ASCII character to send; it waits while the far end speaks.
    void Send(uint8_t ascii);

    bool Active() const;
    bool Connected() const;
    TextMode Mode() const;   // once connected
    size_t Waiting() const;  // characters not yet sent
    bool Transmitting() const;
    bool FarEndSending() const;
    TextphoneTiming& Timing();

    std::function<void(TextMode)> OnConnected;
    std::function<void(uint8_t)> OnReceived;  // ASCII, 7 bits
    std::function<void()> OnCarrierLost;      // Bell 103 only

   private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace modem
