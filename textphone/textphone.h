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

#include "textphone/mode_table.h"
#include "textphone/timing.h"

namespace modem {

// The stored message the automatic answerer probes with unless told.
constexpr char DefaultProbeMessage[] = "HELLO, PLEASE TYPE NOW GA";
bool ValidProbeMessage(const std::string& message);

class Textphone {
   public:
    // mode: the one mode this side speaks, or Auto to find the far end's.
    explicit Textphone(TextMode mode = TextMode::Baudot45, TextphoneTiming timing = {});
    ~Textphone();
    Textphone(const Textphone&) = delete;
    Textphone& operator=(const Textphone&) = delete;

    // Off hook. A fixed mode is on line at once. Auto: a caller sends CI and
    // XCI and then its text probes (caller.h), an answerer probes after a
    // silence (answerer.h); both listen all the time.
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
    // On line in a full-duplex mode whose far carrier has gone (reported
    // through OnCarrierLost) and has not come back.
    bool CarrierAway() const;
    TextphoneTiming& Timing();
    // The automatic answerer's probe: the stored message (printable ASCII,
    // 1 to 80 characters) and the country whose probe order it follows (a
    // --country code; empty: the global order). False, and nothing
    // changed, when either is not one.
    bool SetProbe(const std::string& message, const std::string& country);

    std::function<void(TextMode)> OnConnected;
    std::function<void(uint8_t)> OnReceived;  // ASCII, 7 bits
    // Full-duplex modes: the far carrier has gone (the call is kept; after
    // 10 s an automatic side looks for the mode again), and is back.
    std::function<void()> OnCarrierLost;
    std::function<void()> OnCarrierBack;
    // Busy or congestion tones after the call was on line: the far end has
    // gone. The textphone is on hook.
    std::function<void()> OnHungUp;

   private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace modem
