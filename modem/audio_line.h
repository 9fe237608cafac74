// The built-in modem's phone line as sound: instead of the simulated
// exchange, ATD and ATA take the modem off hook onto an audio device, where
// it speaks to a text telephone in its mode (Baudot, EDT, DTMF, V.21,
// Bell 103, V.23), found by itself or chosen with --textphone. The number
// dialled is not dialled: the call is placed with the phone, the coupler or
// the voice modem that the sound device is connected to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "modem/audio_device.h"
#include "modem/clock.h"
#include "modem/hayes_modem.h"
#include "textphone/textphone.h"

namespace modem {

// What the command line asks for: a sound device, or two WAV files.
struct AudioChoice {
    std::string Device;                              // --audio
    std::string InFile;                              // --audio-file IN.wav,OUT.wav
    std::string OutFile;                             //
    TextMode Mode = TextMode::Auto;                  // --textphone, --baudot
    int OutRate = 8000;                              // --audio-rate: OUT.wav's samples a second
    std::string ProbeMessage = DefaultProbeMessage;  // --probe-message
    std::string Country;                             // --country ("": the global order)
    std::string Tuning;                              // the last of those options given, if any
    bool Wanted() const { return !Device.empty() || !InFile.empty(); }
};

// --audio, --audio-file, --audio-rate, --textphone, --baudot, --probe-message and --country
// with their value; false with a
// reason when the value is wrong. Returns true without touching choice for any other option name
// (handled says which).
bool ParseAudioOption(const std::string& name, const std::string& value, AudioChoice& choice,
                      bool& handled, std::string& error);
// The option names that take a value.
bool IsAudioOption(const std::string& name);

class AudioLine : public PhoneLine {
   public:
    AudioLine(Clock& clock, std::unique_ptr<AudioDevice> device, TextMode mode = TextMode::Auto);
    ~AudioLine() override;
    AudioLine(const AudioLine&) = delete;
    AudioLine& operator=(const AudioLine&) = delete;

    // Becomes the modem's phone line; the modem must outlive the line or
    // be detached first.
    void Attach(HayesModem& modem);

    void Dial(HayesModem& modem, const std::string& number, char method) override;
    void Answer(HayesModem& modem) override;
    void HangUp(HayesModem& modem) override;
    void Send(HayesModem& modem, uint8_t data) override;

    bool OffHook() const { return offHook_; }
    // Whether the line can carry the character now: in the call's mode once
    // it is known, else in some mode.
    bool Carries(uint8_t c) const;
    Textphone& Pump() { return phone_; }
    AudioDevice& Device() { return *device_; }

   private:
    void Tick();
    void Schedule();
    void PickUp(bool calling);
    void PutDown();
    void SendPluses();

    Clock& clock_;
    std::unique_ptr<AudioDevice> device_;
    Textphone phone_;
    HayesModem* modem_ = nullptr;
    bool offHook_ = false;
    uint64_t openedAt_;
    uint64_t samplesDone_ = 0;  // since the line was made, on hook or off
    uint64_t endedAt_ = 0;      // when the far end's audio ended, if it has
    bool endSeen_ = false;
    bool wasConnected_ = false;
    bool ticking_ = false;  // a tick is scheduled
    int pluses_ = 0;        // "+" typed and held back: maybe the modem's escape
    std::shared_ptr<bool> alive_;
};

// The line that choice asks for, or nullptr with a reason.
std::unique_ptr<AudioLine> OpenAudioLine(Clock& clock, const AudioChoice& choice,
                                         std::string& error);

}  // namespace modem
