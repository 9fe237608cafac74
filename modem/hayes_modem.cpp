/*
 * Turns characters from the computer into modem actions, and events on the phone line into result
 * codes. FromComputer passes each character on by mode_: CommandChar gathers a line for Execute,
 * Waiting gives up the call, and DataChar sends it down the line. Dialling and answering just
 * enter Waiting; the line reports the outcome later through LineConnected, LineFailed or
 * CarrierLost. Output to the computer leaves through Put, which checks power and the Silent
 * profile. No timer runs here, so the owner must call Advance at the time NextDeadline gives, or
 * the escape completes no sooner than the next character.
 */
#include "modem/hayes_modem.h"

#include <algorithm>
#include <cctype>

namespace modem {

namespace {

// Register defaults after power-on and Z.
constexpr uint8_t DefaultRegisters[] = {
    0,   // S0 rings before answering (0: never)
    0,   // S1 ring count
    43,  // S2 escape character '+'
    13,  // S3 carriage return
    10,  // S4 line feed
    8,   // S5 backspace
    2,   // S6 wait for dial tone, s
    50,  // S7 wait for carrier, s
    2,   // S8 comma pause, s
    6,   // S9 carrier detect time, 1/10 s
    14,  // S10 lost carrier delay, 1/10 s
    95,  // S11 tone duration, ms
    50,  // S12 escape guard time, 1/50 s
};
// Upper limit for S commands unless the profile accepts anything, when it is 255. S13 to S27 have
// no entry in DefaultRegisters and start at 0.
constexpr int HighestStandardRegister = 27;
// One S12 unit in microseconds: the default of 50 gives a guard time of 1,000,000, one second.
constexpr uint64_t GuardUnitMicros = 20000;

// What a result becomes under the result set X0..X7.
std::optional<Result> Shown(Result r, int set) {
    // A profile that accepts anything can store a higher X value, so X9 behaves like X7 here.
    set = std::clamp(set, 0, 7);
    switch (r) {
        case Result::Connect1200:
        case Result::Connect2400: return set >= 1 ? r : Result::Connect;
        // Not a simple threshold: X3 reports BUSY but still turns NO DIALTONE into NO CARRIER.
        case Result::NoDialtone: return set == 2 || set >= 4 ? r : Result::NoCarrier;
        case Result::Busy: return set >= 3 ? r : Result::NoCarrier;
        case Result::NoAnswer: return set >= 4 ? r : Result::NoCarrier;
        // Below X5 the report is dropped, not replaced; under the default X4 the caller sees
        // nothing while the far side rings.
        case Result::Ringing: return set >= 5 ? std::optional<Result>(r) : std::nullopt;
        default: return r;
    }
}

// std::toupper is undefined for negative values, hence the cast to unsigned char first.
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads decimal digits at body[i]; false when there are too many to be a value.
bool ReadNumber(const std::string& body, size_t& i, bool& present, unsigned& value) {
    // No digits at all counts as success with value 0 and present false, which is how a bare H
    // comes to mean H0.
    present = false;
    value = 0;
    size_t start = i;
    while (i < body.size() && IsDigit(body[i])) {
        // Six digits at most, so a value stays within 999999 and converts to int without overflow;
        // a seventh digit fails the command.
        if (i - start >= 6) return false;
        value = value * 10 + static_cast<unsigned>(body[i] - '0');
        present = true;
        ++i;
    }
    return true;
}

// Highest value each single-letter command takes on a standard modem.
int HighestValue(char letter) {
    // -1 marks a letter that is unknown here. D, A, S and & don't reach this table because Execute
    // handles them first.
    switch (letter) {
        case 'E':
        case 'V':
        case 'Q':
        case 'H':
        case 'Z':
        case 'B':
        case 'O': return 1;
        case 'X': return 7;
        case 'L':
        case 'M': return 3;
        case 'I': return 9;
        case 'P':
        case 'T': return 0;
        default: return -1;
    }
}

}  // namespace

const char* ResultWord(Result r) {
    switch (r) {
        case Result::Ok: return "OK";
        case Result::Connect: return "CONNECT";
        case Result::Ring: return "RING";
        case Result::NoCarrier: return "NO CARRIER";
        case Result::Error: return "ERROR";
        case Result::Connect1200: return "CONNECT 1200";
        case Result::Connect2400: return "CONNECT 2400";
        case Result::NoDialtone: return "NO DIALTONE";
        case Result::Busy: return "BUSY";
        case Result::NoAnswer: return "NO ANSWER";
        case Result::Ringing: return "RINGING";
        case Result::ConnectTdd: return "CONNECT TDD";
    }
    return "ERROR";
}

// powered_ reads profile_, since the parameter has been moved from by then; this relies on
// profile_ being declared before powered_.
HayesModem::HayesModem(Profile profile)
    : profile_(std::move(profile)), powered_(profile_.SwitchedOn) {
    ResetSettings();
}

// Restores settings and registers but leaves mode_, connected_ and lastLine_ alone, so a call
// survives Z or &F and A/ still has a line to repeat.
void HayesModem::ResetSettings() {
    std::fill(std::begin(regs_), std::end(regs_), uint8_t{0});
    std::copy(std::begin(DefaultRegisters), std::end(DefaultRegisters), regs_);
    echo_ = true;
    verbose_ = true;
    quiet_ = false;
    resultSet_ = 4;
    dialMethod_ = 'T';
    dtrMode_ = 2;
}

// Under &D0 the DTR line is ignored, but the settling time after power-on or a rise of DTR still
// applies.
bool HayesModem::Ready(uint64_t nowMicros) const {
    return powered_ && (dtr_ || dtrMode_ == 0) && nowMicros >= readyAt_;
}

void HayesModem::SetDtr(bool on, uint64_t nowMicros) {
    // Repeating the same level must not restart the settling time or end a call.
    if (on == dtr_) return;
    dtr_ = on;
    if (on) {
        readyAt_ = nowMicros + profile_.SettleMicros;
        sawA_ = inLine_ = false;
        return;
    }
    // &D0 and &D1 leave a call up when DTR drops; &D2 hangs up, and &D3 also resets the settings.
    if (dtrMode_ < 2) return;
    if (connected_ || mode_ == Mode::Waiting) {
        EndCall(true);
        Emit(Result::NoCarrier);
    }
    // The reset follows the result so that NO CARRIER still goes out under the V, Q and X settings
    // in force during the call.
    if (dtrMode_ == 3) ResetSettings();
}

void HayesModem::SwitchOn(uint64_t nowMicros) {
    if (powered_) return;
    powered_ = true;
    ResetSettings();
    sawA_ = inLine_ = false;
    readyAt_ = nowMicros + profile_.SettleMicros;
}

void HayesModem::SwitchOff() {
    if (!powered_) return;
    // The call ends without a result code, though the line and the carrier callback are still
    // told.
    if (connected_ || mode_ == Mode::Waiting) EndCall(true);
    powered_ = false;
}

std::optional<uint64_t> HayesModem::NextDeadline() const {
    if (mode_ == Mode::Data && pluses_ == 3) return escapeAt_;
    return std::nullopt;
}

void HayesModem::Advance(uint64_t nowMicros) {
    if (mode_ == Mode::Data && pluses_ == 3 && nowMicros >= escapeAt_) {
        // The escape: back to commands, the call stays up.
        pluses_ = 0;
        mode_ = Mode::Command;
        sawA_ = inLine_ = false;
        Emit(Result::Ok);
    }
}

void HayesModem::FromComputer(uint8_t data, uint64_t nowMicros) {
    // Must come first: if the guard time has already run out, this character belongs to a command
    // and must not go down the line as data.
    Advance(nowMicros);
    // The top bit is dropped, so both commands and call data are seven bits wide.
    const uint8_t c = data & 0x7F;
    if (!Ready(nowMicros)) return;
    switch (mode_) {
        case Mode::Command: CommandChar(c); break;
        case Mode::Waiting:
            // Any character stops a call being set up.
            EndCall(true);
            Emit(Result::NoCarrier);
            break;
        case Mode::Data: DataChar(c, nowMicros); break;
    }
}

// Waits for A then T, then collects the body until the S3 character. The echo comes before any
// decision, so ignored characters are echoed too.
void HayesModem::CommandChar(uint8_t c) {
    if (echo_) Put(c);
    const char ch = static_cast<char>(c);
    if (!inLine_) {
        if (sawA_ && (ch == 'T' || ch == 't')) {
            prefix_ += ch;
            body_.clear();
            overflow_ = false;
            inLine_ = true;
            sawA_ = false;
            return;
        }
        // A/ runs at once, without waiting for a carriage return.
        if (sawA_ && ch == '/') {
            sawA_ = false;
            Execute("A/", lastLine_);
            return;
        }
        // A second A keeps the wait for T alive, so "AAT" starts a line; any other character
        // starts over.
        sawA_ = (ch == 'A' || ch == 'a');
        if (sawA_) prefix_ = std::string(1, ch);
        return;
    }
    if (c == regs_[3]) {
        inLine_ = false;
        // An overlong line is refused whole and isn't stored in lastLine_, so A/ repeats the line
        // before it.
        if (overflow_) {
            lines_.push_back(prefix_ + body_);
            Emit(Result::Error);
            return;
        }
        Execute(prefix_, body_);
        return;
    }
    if (c == regs_[5]) {
        if (!body_.empty()) {
            body_.pop_back();
        } else {
            // Rubbed out the T: waiting for it again.
            inLine_ = false;
            sawA_ = true;
            prefix_.resize(1);
        }
        return;
    }
    if (c < 32 || c == 127) return;
    if (body_.size() < 255)
        body_ += ch;
    else
        overflow_ = true;
}

// A profile can refuse one exact command ("S7=60"), one register ("S7") or a whole letter ("S").
bool HayesModem::Rejected(const std::string& token, char letter, const std::string& reg) const {
    const auto& r = profile_.Rejects;
    return r.count(token) || r.count(std::string(1, letter)) || (!reg.empty() && r.count(reg));
}

// Commands take effect one by one from the left, and an error stops the line without undoing
// earlier ones: "E0V9" on a standard profile turns echo off, then gives ERROR. On A/, body refers
// to lastLine_ itself, so nothing in the loop may change lastLine_.
void HayesModem::Execute(const std::string& prefix, const std::string& body) {
    lines_.push_back(prefix + body);
    lastLine_ = body;
    if (std::all_of(body.begin(), body.end(), [](char ch) { return ch == ' '; })) {
        Emit(profile_.AtGivesError ? Result::Error : Result::Ok);
        return;
    }
    size_t i = 0;
    while (i < body.size()) {
        const char letter = Upper(body[i++]);
        if (letter == ' ') continue;
        bool present = false;
        unsigned n = 0;
        if (letter == 'D') {
            if (Rejected("D", 'D', "") || connected_) return Emit(Result::Error);
            // Everything after D belongs to the number, so no further command on the line is read.
            StartDial(body.substr(i));
            return;
        }
        if (letter == 'A') {
            if (Rejected("A", 'A', "") || connected_) return Emit(Result::Error);
            StartAnswer();
            return;
        }
        if (letter == 'S') {
            if (!ReadNumber(body, i, present, n) || !present) return Emit(Result::Error);
            const unsigned reg = n;
            std::string regName(1, 'S');
            regName += std::to_string(reg);
            const unsigned highest = profile_.AcceptsAnything ? 255u : HighestStandardRegister;
            if (reg > highest) return Emit(Result::Error);
            if (i < body.size() && body[i] == '=') {
                ++i;
                unsigned value = 0;
                // "S0=" without digits stores 0, because present isn't tested here.
                if (!ReadNumber(body, i, present, value) || value > 255) return Emit(Result::Error);
                if (Rejected(regName + "=" + std::to_string(value), 'S', regName))
                    return Emit(Result::Error);
                regs_[reg] = static_cast<uint8_t>(value);
            } else if (i < body.size() && body[i] == '?') {
                ++i;
                if (Rejected(regName + "?", 'S', regName)) return Emit(Result::Error);
                std::string digits = std::to_string(regs_[reg]);
                // Padded to three digits, 7 becoming "007"; a register holds at most 255, so the
                // padding length can't go negative.
                EmitInfo(std::string(3 - digits.size(), '0') + digits);
            } else if (Rejected(regName, 'S', regName)) {
                return Emit(Result::Error);
            }
            continue;
        }
        if (letter == '&') {
            if (i >= body.size()) return Emit(Result::Error);
            const char sub = Upper(body[i++]);
            if (!ReadNumber(body, i, present, n)) return Emit(Result::Error);
            const std::string token = std::string("&") + sub + std::to_string(n);
            if (profile_.Rejects.count(token) || profile_.Rejects.count(std::string("&") + sub))
                return Emit(Result::Error);
            // With -1 even a value of 0 is out of range, which refuses unknown letters. &D stays
            // capped at 3 even when the profile accepts anything, so dtrMode_ keeps to 0 to 3.
            int highest = sub == 'C' || sub == 'W' ? 1 : sub == 'D' ? 3 : sub == 'F' ? 0 : -1;
            if (highest < 0 && profile_.AcceptsAnything) highest = 255;
            if (static_cast<int>(n) > highest) return Emit(Result::Error);
            if (sub == 'D') dtrMode_ = static_cast<int>(n);
            if (sub == 'F') ResetSettings();
            continue;
        }
        if (!ReadNumber(body, i, present, n)) return Emit(Result::Error);
        const std::string token = std::string(1, letter) + std::to_string(n);
        int highest = HighestValue(letter);
        const bool isLetter = letter >= 'A' && letter <= 'Z';
        if (highest < 0 && !(profile_.AcceptsAnything && isLetter)) return Emit(Result::Error);
        // 1048576 lies above the 999999 that ReadNumber can return, so no value is out of range
        // for such a profile.
        if (profile_.AcceptsAnything) highest = 1 << 20;
        if (static_cast<int>(n) > highest || Rejected(token, letter, ""))
            return Emit(Result::Error);
        switch (letter) {
            case 'E': echo_ = n != 0; break;
            case 'V': verbose_ = n != 0; break;
            case 'Q': quiet_ = n != 0; break;
            case 'X': resultSet_ = static_cast<int>(n); break;
            case 'P':
            case 'T': dialMethod_ = letter; break;
            case 'H':
                // H1 is accepted and does nothing.
                if (n == 0 && connected_) EndCall(true);
                break;
            case 'Z':
                // Resetting first means the OK appears under the defaults, even if Q1 or V0 was
                // set.
                ResetSettings();
                Emit(Result::Ok);
                return;  // the rest of the line is not read
            case 'I': EmitInfo("TALVORIN SIMULATED MODEM (" + profile_.Name + ")"); break;
            case 'O':
                if (!connected_) return Emit(Result::NoCarrier);
                mode_ = Mode::Data;
                pluses_ = 0;
                return Emit(ConnectResult());
            default: break;  // L, M, B and the letters only "accepts everything" knows
        }
    }
    Emit(Result::Ok);
}

// P or T anywhere in the string sets the method for this call alone, the last one winning:
// "T555-0100" dials 5550100 by tone. Commas stay in the number for the line to handle.
void HayesModem::StartDial(const std::string& rest) {
    std::string number;
    char method = dialMethod_;
    for (char ch : rest) {
        const char u = Upper(ch);
        if (u == 'P' || u == 'T')
            method = u;
        else if (ch != ' ' && ch != '-' && ch != '(' && ch != ')')
            number += ch;
    }
    if (!line_) return Emit(Result::NoCarrier);
    // Set before calling the line, because LineRinging, LineConnected and LineFailed ignore
    // reports outside Waiting and one could arrive during Dial.
    mode_ = Mode::Waiting;
    line_->Dial(*this, number, method);
}

void HayesModem::StartAnswer() {
    if (!line_) return Emit(Result::NoCarrier);
    mode_ = Mode::Waiting;
    line_->Answer(*this);
}

// State is cleared before the line is told, so a CarrierLost arriving from within HangUp finds no
// call and returns. The result code is left to the caller; tellLine is false when the line itself
// reported the loss.
void HayesModem::EndCall(bool tellLine) {
    const bool hadCarrier = connected_;
    const bool wasActive = connected_ || mode_ == Mode::Waiting;
    connected_ = false;
    mode_ = Mode::Command;
    pluses_ = 0;
    sawA_ = inLine_ = false;
    if (tellLine && wasActive && line_) line_->HangUp(*this);
    if (hadCarrier && CarrierChanged) CarrierChanged(false);
}

// The first escape character needs a guard time of silence before it, and the next two must each
// follow within the guard time. With the default second and earlier data at 0.5 s, pluses at 2.0,
// 2.1 and 2.2 s set escapeAt_ to 3.2 s. Anything sent before then cancels the escape.
void HayesModem::DataChar(uint8_t c, uint64_t nowMicros) {
    const uint64_t guard = uint64_t(regs_[12]) * GuardUnitMicros;
    const bool quietBefore = nowMicros >= lastDataAt_ + guard;
    const uint8_t escape = regs_[2];
    // An S2 value above 127 turns the escape off.
    if (escape <= 127 && c == escape) {
        if (pluses_ > 0 && pluses_ < 3 && !quietBefore)
            ++pluses_;
        else
            pluses_ = quietBefore ? 1 : 0;
        if (pluses_ == 3) escapeAt_ = nowMicros + guard;
    } else {
        pluses_ = 0;
    }
    lastDataAt_ = nowMicros;
    // Escape characters also travel to the far side, as they can't be told from data until the
    // guard time has passed.
    if (line_) line_->Send(*this, c);
}

void HayesModem::LineRinging() {
    if (mode_ == Mode::Waiting) Emit(Result::Ringing);
}

void HayesModem::LineConnected(uint32_t baud, uint64_t nowMicros, bool tdd,
                               const std::string& words) {
    if (mode_ != Mode::Waiting) return;
    connected_ = true;
    connectBaud_ = baud;
    tddCall_ = tdd;
    connectWords_ = words;
    mode_ = Mode::Data;
    pluses_ = 0;
    // Silence before the first escape character is counted from the connection.
    lastDataAt_ = nowMicros;
    regs_[1] = 0;
    if (CarrierChanged) CarrierChanged(true);
    // CONNECT is handed over before SpeedChanged is called, so it precedes the change of speed.
    Emit(ConnectResult());
    if (SpeedChanged) SpeedChanged(baud);
}

// The profile and a TDD call take precedence over the actual speed; otherwise 300 baud gives plain
// CONNECT and 1200 or more gives CONNECT 1200.
Result HayesModem::ConnectResult() const {
    if (profile_.ConnectsTdd || tddCall_) return Result::ConnectTdd;
    if (profile_.ReportsCarrier2400) return Result::Connect2400;
    return connectBaud_ >= 1200 ? Result::Connect1200 : Result::Connect;
}

void HayesModem::LineFailed(Result result) {
    if (mode_ != Mode::Waiting) return;
    mode_ = Mode::Command;
    Emit(result);
}

// connected_ is tested as well as mode_, because after an escape the modem is in command mode with
// a call still up.
void HayesModem::IncomingRing() {
    if (!powered_ || connected_ || mode_ != Mode::Command) return;
    if (RingChanged) {
        RingChanged(true);
        RingChanged(false);
    }
    Emit(Result::Ring);
    // Stops at 255 instead of wrapping to 0. With S0 at 2 and a count starting from 0, the second
    // ring answers.
    if (regs_[1] < 255) ++regs_[1];
    // Auto-answer needs the computer there (DTR up, unless &D0).
    if (regs_[0] > 0 && regs_[1] >= regs_[0] && (dtr_ || dtrMode_ == 0)) StartAnswer();
}

void HayesModem::FromLine(uint8_t data) {
    // After an escape, characters from the far side are dropped until O returns to data mode.
    if (mode_ == Mode::Data) Put(data);
}

void HayesModem::CarrierLost() {
    if (!connected_ && mode_ != Mode::Waiting) return;
    EndCall(false);
    Emit(Result::NoCarrier);
}

void HayesModem::Put(uint8_t c) {
    if (!powered_ || profile_.Silent || !ToComputer) return;
    ToComputer(c);
}

void HayesModem::PutText(const std::string& s) {
    for (char ch : s) Put(static_cast<uint8_t>(ch));
}

void HayesModem::Emit(Result r) {
    if (quiet_) return;
    const auto shown = Shown(r, resultSet_);
    if (!shown) return;
    if (verbose_) {
        Put(regs_[3]);
        Put(regs_[4]);
        // The line's own words replace CONNECT and CONNECT TDD, but not the forms with a speed,
        // and not under X0 or in numeric form.
        const bool named = (*shown == Result::Connect || *shown == Result::ConnectTdd) &&
                           !connectWords_.empty() && resultSet_ > 0;
        PutText(named ? connectWords_ : std::string(ResultWord(*shown)));
        Put(regs_[3]);
        Put(regs_[4]);
    } else {
        PutText(std::to_string(ResultNumber(*shown)));
        Put(regs_[3]);
    }
}

void HayesModem::EmitInfo(const std::string& text) {
    if (verbose_) {
        Put(regs_[3]);
        Put(regs_[4]);
    }
    PutText(text);
    Put(regs_[3]);
    Put(regs_[4]);
}

}  // namespace modem
