// A Hayes-compatible modem's command interpreter, independent of any clock:
// every input carries its time, output goes out through a callback and the
// adapter paces it. Timers (the escape guard time) are asked for through
// NextDeadline and run by Advance.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "modem/profile.h"

namespace modem {

// Result codes with their numeric form.
enum class Result : uint8_t {
    Ok = 0,
    Connect = 1,
    Ring = 2,
    NoCarrier = 3,
    Error = 4,
    Connect1200 = 5,
    NoDialtone = 6,
    Busy = 7,
    NoAnswer = 8,
    Connect2400 = 10,
    Ringing = 11,
    ConnectTdd = 20,
};

// "OK", "CONNECT 1200", ...
const char* ResultWord(Result r);
inline int ResultNumber(Result r) { return static_cast<int>(r); }

class HayesModem;

// The telephone side of the modem. The exchange implements it; the modem
// calls it for D, A, H and for data while on line, and the exchange reports
// back through HayesModem's line events (LineRinging, LineConnected, ...).
class PhoneLine {
   public:
    virtual ~PhoneLine() = default;
    // method is 'P' or 'T'; number is the dial string without modifiers.
    virtual void Dial(HayesModem& modem, const std::string& number, char method) = 0;
    virtual void Answer(HayesModem& modem) = 0;
    virtual void HangUp(HayesModem& modem) = 0;
    virtual void Send(HayesModem& modem, uint8_t data) = 0;
};

class HayesModem {
   public:
    explicit HayesModem(Profile profile = StandardProfile());

    // ---- wiring ----
    std::function<void(uint8_t)> ToComputer;   // one character for the computer
    std::function<void(bool)> CarrierChanged;  // DCD
    std::function<void(bool)> RingChanged;     // RI
    // The computer-side speed after a connection: the adapter sends at it.
    std::function<void(uint32_t baud)> SpeedChanged;
    // Without a line, dialling and answering end with NO CARRIER.
    void AttachLine(PhoneLine* line) { line_ = line; }

    // ---- the computer side ----
    void FromComputer(uint8_t data, uint64_t nowMicros);
    void SetDtr(bool on, uint64_t nowMicros);
    void SwitchOn(uint64_t nowMicros);
    void SwitchOff();
    // When Advance must next be called, if a timer is running.
    std::optional<uint64_t> NextDeadline() const;
    void Advance(uint64_t nowMicros);

    // ---- the line side (the exchange calls these) ----
    void LineRinging();  // the called number rings
    // tdd: the far end is a text telephone (CONNECT TDD whatever the profile).
    // words: what the CONNECT line says instead of the standard words (a
    // textphone line names its mode: "CONNECT EDT 110"); empty: standard.
    void LineConnected(uint32_t baud, uint64_t nowMicros, bool tdd = false,
                       const std::string& words = {});
    void LineFailed(Result result);  // BUSY, NO DIALTONE, NO ANSWER, NO CARRIER
    void IncomingRing();             // one ring of an incoming call
    void FromLine(uint8_t data);     // remote party's character
    void CarrierLost();

    // ---- state, for tests and the exchange ----
    const Profile& GetProfile() const { return profile_; }
    uint8_t Register(int n) const { return regs_[static_cast<size_t>(n & 0xFF)]; }
    bool Echo() const { return echo_; }
    bool Verbose() const { return verbose_; }
    bool Quiet() const { return quiet_; }
    int ResultSet() const { return resultSet_; }
    bool Dtr() const { return dtr_; }
    bool PoweredOn() const { return powered_; }
    bool Connected() const { return connected_; }
    bool OnLine() const { return mode_ == Mode::Data; }  // data goes to the remote party
    // Ready for commands at nowMicros (powered, DTR high, settled).
    bool Ready(uint64_t nowMicros) const;
    // Every command line executed, as typed, without the carriage return.
    const std::vector<std::string>& CommandLines() const { return lines_; }

   private:
    enum class Mode { Command, Waiting, Data };

    void ResetSettings();
    void CommandChar(uint8_t c);
    void DataChar(uint8_t c, uint64_t nowMicros);
    void Execute(const std::string& prefix, const std::string& body);
    bool Rejected(const std::string& token, char letter, const std::string& reg) const;
    void Emit(Result r);
    void EmitInfo(const std::string& text);
    void Put(uint8_t c);
    void PutText(const std::string& s);
    void EndCall(bool tellLine);
    void StartDial(const std::string& rest);
    void StartAnswer();
    Result ConnectResult() const;

    Profile profile_;
    PhoneLine* line_ = nullptr;

    bool powered_;
    bool dtr_ = false;
    uint64_t readyAt_ = 0;

    uint8_t regs_[256]{};
    bool echo_ = true, verbose_ = true, quiet_ = false;
    int resultSet_ = 4;
    char dialMethod_ = 'T';
    int dtrMode_ = 2;  // &D

    // Command line assembly.
    bool sawA_ = false;
    bool inLine_ = false;
    std::string prefix_;
    std::string body_;
    bool overflow_ = false;
    std::string lastLine_;  // for A/
    std::vector<std::string> lines_;

    Mode mode_ = Mode::Command;
    bool connected_ = false;
    uint32_t connectBaud_ = 300;
    bool tddCall_ = false;
    std::string connectWords_;

    // Escape detection while on line.
    uint64_t lastDataAt_ = 0;
    int pluses_ = 0;
    uint64_t escapeAt_ = 0;
};

}  // namespace modem
