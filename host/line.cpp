#include "host/line.h"

#include <sys/stat.h>

#include "host/fd_line.h"
#include "modem/audio_line.h"
#include "modem/exchange.h"
#include "modem/practice_line.h"
#include "modem/profile.h"
#include "modem/sim_modem.h"

namespace host {
namespace {

// Two names of one file (a link, another path): the same device and inode.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {
    }, second{};
    if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::string KnownProfiles() {
    std::string names;
    for (const std::string& name : modem::ProfileNames())
        names += (names.empty() ? "" : ", ") + name;
    return names;
}

// The built-in simulated modem on COM1, on a phone exchange with the
// practice line, all on the PC's clock. It sits between the cable and the
// modem so the tap sees both directions, with the modem's word on whether
// it is on line.
class SimulatedModemLine : public LineEndpoint, public sim::SerialDevice {
   public:
    SimulatedModemLine(sim::SimPc& pc, const modem::Profile& profile, ConversationTap* tap)
        : clock_(pc), exchange_(clock_), modem_(pc, 0, profile), tap_(tap) {
        modem::practice::AddPracticeLine(exchange_);
        modem_.Join(exchange_, OwnNumber);
        auto toComputer = modem_.Core().ToComputer;
        modem_.Core().ToComputer = [this, toComputer](uint8_t c) {
            ++traffic_;
            if (tap_ != nullptr) tap_->ToComputer(c, modem_.Core().OnLine());
            toComputer(c);
        };
        pc.Attach(0, this);
    }

    void FromComputer(uint8_t data, const sim::LineFormat& format, uint64_t nowMicros) override {
        ++traffic_;
        if (tap_ != nullptr) tap_->FromComputer(data, modem_.Core().OnLine());
        modem_.FromComputer(data, format, nowMicros);
    }
    void ControlLines(bool dtr, bool rts, uint64_t nowMicros) override {
        modem_.ControlLines(dtr, rts, nowMicros);
    }
    uint64_t Traffic() const override { return traffic_; }
    std::string Problem() const override { return audio_ ? audio_->Device().Problem() : ""; }
    // The sound line's device or OUT.wav failed: its call ended, and no
    // other can be made.
    std::string Notice() const override {
        return Problem().empty() ? std::string() : "SOUND LINE LOST: " + Problem();
    }
    bool LostForGood() const override { return !Problem().empty(); }
    bool Carries(uint8_t c) const override {
        return !audio_ || !modem_.Core().OnLine() || audio_->Carries(c);
    }
    std::string Status() const override {
        if (!audio_ || !audio_->OffHook()) return {};
        const modem::Textphone& phone = audio_->Pump();
        if (phone.CarrierAway()) return "Carrier lost: waiting for it to come back";
        if (phone.Active() && !phone.Connected())
            return "Looking for the far end's textphone mode...";
        return {};
    }

    // The modem's phone line becomes sound (a device or WAV files) instead
    // of the exchange.
    bool UseAudio(const modem::AudioChoice& choice, std::string& error) {
        audio_ = modem::OpenAudioLine(clock_, choice, error);
        if (!audio_) return false;
        modem_.Leave();
        audio_->Attach(modem_.Core());
        return true;
    }

    // The number of the user's own modem on the exchange.
    static constexpr const char* OwnNumber = "555-0001";

   private:
    // The modem leaves the exchange before the exchange goes.
    modem::SimPcClock clock_;
    modem::Exchange exchange_;
    modem::SimModem modem_;
    std::unique_ptr<modem::AudioLine> audio_;  // ends before the modem does
    ConversationTap* tap_;
    uint64_t traffic_ = 0;
};

}  // namespace

std::unique_ptr<LineEndpoint> OpenLine(const HostOptions& options, sim::SimPc& pc,
                                       ConversationTap* tap, std::string& error) {
    const LineChoice& line = options.LineTarget;
    if (line.Kind != LineKind::Simulated && options.Audio.Wanted()) {
        error = "--audio and --audio-file belong to the built-in modem (--line sim)";
        return nullptr;
    }
    if (!options.Audio.Tuning.empty() && !options.Audio.Wanted()) {
        error = options.Audio.Tuning + " belongs to the sound line (--audio or --audio-file)";
        return nullptr;
    }
    if (line.Kind != LineKind::Simulated) {
        if (!options.Profile.empty()) {
            error = "--profile belongs to the built-in modem (--line sim); the modem on " +
                    options.Line + " has its own ways";
            return nullptr;
        }
        if (line.Kind == LineKind::Tcp) return OpenTcpLine(line.Host, line.Port, pc, tap, error);
        return OpenSerialDeviceLine(line.Device, pc, tap, error);
    }
    modem::Profile profile = modem::StandardProfile();
    if (!options.Profile.empty() && !modem::FindProfile(options.Profile, profile)) {
        error = "--profile " + options.Profile +
                ": no such modem profile (known: " + KnownProfiles() + ")";
        return nullptr;
    }
    const modem::AudioChoice& audio = options.Audio;
    if (!audio.InFile.empty() && SameFile(audio.InFile, audio.OutFile)) {
        error = "--audio-file " + audio.InFile + "," + audio.OutFile + ": " + audio.OutFile +
                " is the input file itself; writing it would destroy the far end's sound: give "
                "another file for this side's sound";
        return nullptr;
    }
    auto simulated = std::make_unique<SimulatedModemLine>(pc, profile, tap);
    if (options.Audio.Wanted() && !simulated->UseAudio(options.Audio, error)) return nullptr;
    return simulated;
}

}  // namespace host
