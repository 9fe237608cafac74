#include "modem/audio_line.h"

#include <algorithm>

#include "textphone/answerer.h"

namespace modem {

namespace {

// The pump runs every 20 ms of the clock off hook. On hook a file waits
// and needs no ticks; a sound device's streams are kept running at a
// tenth of a second, well inside its quarter-second buffer.
constexpr uint64_t TickMicros = 1000000 * AudioBlock / AudioRate;
constexpr uint64_t OnHookTickMicros = 100000;
constexpr uint32_t LineBaud = 300;  // the computer side of every connection

}  // namespace

bool IsAudioOption(const std::string& name) {
    return name == "--audio" || name == "--audio-file" || name == "--baudot" ||
           name == "--textphone" || name == "--audio-rate" || name == "--probe-message" ||
           name == "--country";
}

bool ParseAudioOption(const std::string& name, const std::string& value, AudioChoice& choice,
                      bool& handled, std::string& error) {
    handled = IsAudioOption(name);
    if (!handled) return true;
    if (name != "--audio" && name != "--audio-file") choice.Tuning = name;
    if (name == "--audio") {
        choice.Device = value;
    } else if (name == "--audio-file") {
        const size_t comma = value.find(',');
        if (comma == std::string::npos || comma == 0 || comma + 1 == value.size() ||
            value.find(',', comma + 1) != std::string::npos) {
            error = "--audio-file " + value + ": expected IN.wav,OUT.wav";
            return false;
        }
        choice.InFile = value.substr(0, comma);
        choice.OutFile = value.substr(comma + 1);
    } else if (name == "--textphone") {
        if (!ParseTextMode(value, choice.Mode)) {
            error = "--textphone " + value +
                    ": expected auto, baudot45, baudot50, edt, dtmf, v21, bell103 or v23";
            return false;
        }
    } else if (name == "--probe-message") {
        if (!ValidProbeMessage(value)) {
            error = "--probe-message: expected 1 to 80 printable ASCII characters";
            return false;
        }
        choice.ProbeMessage = value;
    } else if (name == "--country") {
        std::string code;
        for (char c : value) code += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (!FindProbeOrder(code)) {
            std::string codes;
            for (const ProbeOrder& order : ProbeOrders()) codes += std::string(" ") + order.Codes;
            error = "--country " + value + ": expected one of" + codes;
            return false;
        }
        choice.Country = code;
    } else if (name == "--audio-rate") {
        long rate = 0;
        for (char c : value) {
            if (c < '0' || c > '9' || rate > 768000) {
                rate = -1;
                break;
            }
            rate = rate * 10 + (c - '0');
        }
        if (rate < 8000 || rate > 768000) {
            error = "--audio-rate " + value + ": expected a rate from 8000 to 768000 (Hz)";
            return false;
        }
        choice.OutRate = static_cast<int>(rate);
    } else if (value == "45" || value == "45.45") {
        choice.Mode = TextMode::Baudot45;
    } else if (value == "50") {
        choice.Mode = TextMode::Baudot50;
    } else {
        error = "--baudot " + value + ": expected 45.45 or 50";
        return false;
    }
    if (!choice.Device.empty() && !choice.InFile.empty()) {
        error = "--audio and --audio-file: choose one";
        return false;
    }
    return true;
}

AudioLine::AudioLine(Clock& clock, std::unique_ptr<AudioDevice> device, TextMode mode)
    : clock_(clock),
      device_(std::move(device)),
      phone_(mode),
      openedAt_(clock.NowMicros()),
      alive_(std::make_shared<bool>(true)) {
    phone_.OnConnected = [this](TextMode connected) {
        wasConnected_ = true;
        // The CONNECT line names the far end as the terminal's screen does:
        // "CONNECT TEXTPHONE EDT DEVICE AT 110 BAUD".
        std::string words =
            std::string("CONNECT TEXTPHONE ") + TextModeDevice(connected) + " DEVICE";
        if (TextModeRate(connected)[0] != 0)
            words += std::string(" AT ") + TextModeRate(connected) + " BAUD";
        if (modem_)
            modem_->LineConnected(LineBaud, clock_.NowMicros(), connected != TextMode::Bell103,
                                  words);
    };
    phone_.OnReceived = [this](uint8_t c) {
        if (modem_) modem_->FromLine(c);
    };
    // A lost carrier keeps the call (the textphone looks for the mode again
    // after 10 s); busy or congestion tones end it.
    phone_.OnHungUp = [this] {
        PutDown();
        if (modem_) modem_->CarrierLost();
    };
    Schedule();
}

AudioLine::~AudioLine() {
    *alive_ = false;
    if (modem_) modem_->AttachLine(nullptr);
    device_->Flush();
}

void AudioLine::Attach(HayesModem& modem) {
    modem_ = &modem;
    modem.AttachLine(this);
}

void AudioLine::Schedule() {
    ticking_ = offHook_ || device_->OwnClock();
    if (!ticking_) return;
    std::weak_ptr<bool> alive = alive_;
    clock_.Schedule(clock_.NowMicros() + (offHook_ ? TickMicros : OnHookTickMicros), [this, alive] {
        auto token = alive.lock();
        if (!token || !*token) return;
        Tick();
        Schedule();
    });
}

void AudioLine::Dial(HayesModem&, const std::string&, char) { PickUp(true); }
void AudioLine::Answer(HayesModem&) { PickUp(false); }
void AudioLine::HangUp(HayesModem&) { PutDown(); }
// A "+" may begin the escape to the modem's commands, which the far end is
// not to see: a run of them is held until a character after it shows that
// it was text. The terminal tries the escape again when the modem missed it
// (its ESC came too soon before): the runs of a hang-up never go out.
void AudioLine::Send(HayesModem&, uint8_t data) {
    if (data == '+' && pluses_ < 64) {
        ++pluses_;
        return;
    }
    SendPluses();
    phone_.Send(data);
}

void AudioLine::SendPluses() {
    for (; pluses_ > 0; --pluses_) phone_.Send('+');
}

bool AudioLine::Carries(uint8_t c) const {
    return TextModeCarries(phone_.Connected() ? phone_.Mode() : TextMode::Auto, c);
}

void AudioLine::PickUp(bool calling) {
    if (offHook_) PutDown();
    offHook_ = true;
    endSeen_ = false;
    wasConnected_ = false;
    // The far carrier gone for the modem's S10 (tenths of a second) ends a
    // Bell 103 call.
    if (modem_)
        phone_.Timing().CarrierLossSamples =
            std::max<uint32_t>(1, modem_->Register(10)) * AudioRate / 10;
    // A far end whose audio has ended is not there: NO CARRIER at the next tick.
    if (!device_->Ended()) phone_.Start(calling);
    // A file waited on hook: its sound goes on from now.
    if (!ticking_) {
        samplesDone_ = (clock_.NowMicros() - openedAt_) * AudioRate / 1000000;
        Schedule();
    }
}

void AudioLine::PutDown() {
    pluses_ = 0;
    if (!offHook_) return;
    offHook_ = false;
    phone_.Stop();
    device_->Flush();
}

void AudioLine::Tick() {
    const uint64_t now = clock_.NowMicros();
    if (pluses_ > 0 && modem_ && !modem_->OnLine()) pluses_ = 0;  // the escape
    // A file is read as the clock goes; a sound device keeps its own time,
    // and what it has captured is taken (a second at most: it holds less).
    const uint64_t elapsed = (now - openedAt_) * AudioRate / 1000000;
    size_t due = device_->OwnClock()      ? AudioRate
                 : elapsed > samplesDone_ ? elapsed - samplesDone_
                                          : 0;
    if (!offHook_) {
        samplesDone_ += device_->Idle(due);
        return;
    }
    int16_t in[AudioBlock];
    int16_t out[AudioBlock];
    while (offHook_ && due > 0) {
        const size_t n = device_->Capture(in, std::min(AudioBlock, due), due);
        if (n == 0) break;
        due -= n;
        samplesDone_ += n;
        phone_.Process(in, out, n);
        if (offHook_) device_->Play(out, n);
    }
    if (!offHook_ || !device_->Ended()) return;
    // The far end's audio is gone: it has hung up. The modem notices after
    // its S10, as it would notice a lost carrier.
    if (!endSeen_) {
        endSeen_ = true;
        endedAt_ = now;
    }
    // A device that failed is gone at once.
    const uint64_t delay =
        modem_ && device_->Problem().empty() ? uint64_t(modem_->Register(10)) * 100000 : 0;
    // A call that was on line (and may be looking for the mode again after
    // its carrier went) ends as a lost carrier.
    const bool connected = phone_.Connected() || wasConnected_;
    if (now < endedAt_ + delay && connected) return;
    PutDown();
    if (!modem_) return;
    if (connected)
        modem_->CarrierLost();
    else
        modem_->LineFailed(Result::NoCarrier);
}

std::unique_ptr<AudioLine> OpenAudioLine(Clock& clock, const AudioChoice& choice,
                                         std::string& error) {
    if (!choice.Device.empty() && choice.OutRate != static_cast<int>(AudioRate)) {
        error = "--audio-rate belongs to --audio-file (ALSA converts a sound device's rate)";
        return nullptr;
    }
    std::unique_ptr<AudioDevice> device =
        choice.Device.empty() ? OpenAudioFiles(choice.InFile, choice.OutFile, error, choice.OutRate)
                              : OpenAlsaDevice(choice.Device, error);
    if (!device) return nullptr;
    auto line = std::make_unique<AudioLine>(clock, std::move(device), choice.Mode);
    line->Pump().SetProbe(choice.ProbeMessage, choice.Country);
    return line;
}

}  // namespace modem
