#include "host/transcript.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace host {
namespace {

constexpr uint8_t CarriageReturn = 13, LineFeed = 10;
const std::string Escape = "+++";
constexpr std::time_t EchoSeconds = 2;
// The escape as the program sends it: "+++", up to four times.
constexpr size_t EscapeTail = 12;

bool LineEnd(uint8_t c) { return c == CarriageReturn || c == LineFeed; }

int Index(Talker side) { return side == Talker::Me ? 0 : 1; }
Talker Other(Talker side) { return side == Talker::Me ? Talker::Them : Talker::Me; }

// The text ends a sentence: ".", "?" or "!", or the words GA (go ahead) or
// SK (stop keying), as text telephone users end them, once a space or a line
// end (lineEnd) follows: "24." may go on as "24.68", "GA" as "GAME".
bool EndsSentence(const std::string& text, bool lineEnd) {
    size_t end = text.find_last_not_of(' ');
    if (end == std::string::npos || (end + 1 == text.size() && !lineEnd)) return false;
    const char last = text[end];
    if (last == '.' || last == '?' || last == '!') return true;
    const size_t start = text.find_last_of(' ', end);
    const std::string word = text.substr(start == std::string::npos ? 0 : start + 1,
                                         end - (start == std::string::npos ? 0 : start + 1) + 1);
    std::string upper;
    for (char c : word) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper == "GA" || upper == "SK";
}

bool EndsInEscape(const std::string& text) {
    return text.size() >= Escape.size() &&
           text.compare(text.size() - Escape.size(), Escape.size(), Escape) == 0;
}

// A turn without the escape (one "+++" or more, sent again when the modem
// did not answer) it ends in, nor the line end or break before it.
std::string WithoutEscape(std::string text) {
    if (!EndsInEscape(text)) return text;
    while (EndsInEscape(text)) text.resize(text.size() - Escape.size());
    while (!text.empty() && (text.back() == ' ' || LineEnd(static_cast<uint8_t>(text.back()))))
        text.pop_back();
    return text;
}

std::string LocalTime(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = local.tm_gmtoff;
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char zone[8];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60 % 100,
                  minutes % 60);
    return std::string(text) + zone;
}

}  // namespace

std::string FormatTurn(const Turn& turn) {
    std::string line = LocalTime(turn.Started) + (turn.Side == Talker::Me ? " me: " : " them: ");
    for (unsigned char c : turn.Text) {
        if (c == '\\') {
            line += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            line += static_cast<char>(c);
        } else {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02X", c);
            line += code;
        }
    }
    if (turn.Continues) line += '\\';
    return line;
}

ConversationTap::ConversationTap(Writer writer, Clock clock, EchoState echo)
    : writer_(std::move(writer)), clock_(std::move(clock)), echo_(std::move(echo)) {}

void ConversationTap::Oracle(std::optional<bool> modemOnLine) {
    if (!modemOnLine) return;
    known_ = true;
    if (!*modemOnLine && onLine_) EndConversation();
}

void ConversationTap::KeyTyped(uint8_t c) {
    // ESC hangs up and an extended key's code is not sent: the program
    // sends every other key, in upper case.
    if (!onLine_ || c == 0 || c == 27) return;
    if (typed_.size() >= 256) typed_.pop_front();
    typed_.push_back(static_cast<uint8_t>(std::toupper(c)));
}

size_t ConversationTap::Held() const {
    size_t held = heldSize_ + undecided_.size() + unechoed_.size() + typed_.size();
    for (const OpenTurn& turn : open_) held += turn.Text.Text.size();
    for (const EndedTurn& turn : ended_) held += turn.Text.Text.size();
    return held;
}

void ConversationTap::FromComputer(uint8_t c, std::optional<bool> modemOnLine) {
    Oracle(modemOnLine);
    SettleEcho();
    if (onLine_) Mine(c);
}

void ConversationTap::ToComputer(uint8_t c, std::optional<bool> modemOnLine) {
    Oracle(modemOnLine);
    SettleEcho();
    if (onLine_) {
        Theirs(c);
        return;
    }
    // Off line the modem speaks in result lines; CONNECT starts a call.
    if (!LineEnd(c)) {
        if (modemLine_.size() < 80) modemLine_ += static_cast<char>(c);
        return;
    }
    const std::string line = std::move(modemLine_);
    modemLine_.clear();
    if (line.rfind("CONNECT", 0) == 0 && modemOnLine.value_or(true)) onLine_ = true;
}

// Our bytes. The display breaks a line of ours by sending CR LF right after
// the character it breaks at; the return key sends a CR alone.
void ConversationTap::Mine(uint8_t c) {
    if (unechoed_.size() >= 256) unechoed_.pop_front();
    unechoed_.emplace_back(c, clock_());
    MineText(c, Typed(c));
}

// Whether the byte is the user's next key: the keys go out in the order they
// were typed, the display's line breaks between them (also before keys still
// waiting to go). A key that never went (the call had not reached the
// program yet) is passed over by the next character, never by a line end.
bool ConversationTap::Typed(uint8_t c) {
    const auto key = static_cast<uint8_t>(std::toupper(c));
    const size_t ahead = LineEnd(c) ? 1 : std::min<size_t>(typed_.size(), 4);
    for (size_t i = 0; i < ahead && i < typed_.size(); ++i)
        if (typed_[i] == key) {
            typed_.erase(typed_.begin(), typed_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            return true;
        }
    return false;
}

void ConversationTap::MineText(uint8_t c, bool typed) {
    // A run of "+" may be the escape to our modem: it waits, without ending
    // the far end's turn, until our next character shows it was text.
    if (c == '+' && command_.empty() && static_cast<size_t>(pluses_) < EscapeTail) {
        ++pluses_;
        return;
    }
    // After an escape the modem did not answer, the program tries a command
    // line ("AT"): it waits with the escape for what the modem says.
    const bool commandGoesOn = !command_.empty() && command_.back() != CarriageReturn;
    const bool commandStarts = command_.empty() && (c == 'A' || c == 'a');
    if (pluses_ >= static_cast<int>(Escape.size()) && (commandGoesOn || commandStarts) &&
        command_.size() < CommandLimit) {
        command_ += static_cast<char>(c);
        return;
    }
    FlushPluses();
    if (crPending_) {
        crPending_ = false;
        if (c == LineFeed && !typed) return;  // the display's break
        Add(Talker::Me, CarriageReturn);
        if (!onLine_) return;
    }
    if (c == CarriageReturn) {
        // A return the user typed is a line end; any other CR may begin
        // the display's CR LF.
        if (!typed) {
            crPending_ = true;
            return;
        }
    }
    Add(Talker::Me, c);
}

// Their bytes, less the echo of ours where the far end echoes.
void ConversationTap::Theirs(uint8_t c) {
    // The modem in command mode echoes the command line we are holding.
    if (commandEcho_ < command_.size() &&
        std::toupper(static_cast<unsigned char>(command_[commandEcho_])) == std::toupper(c)) {
        ++commandEcho_;
        return;
    }
    const std::time_t now = clock_();
    while (!unechoed_.empty() && now - unechoed_.front().second > EchoSeconds)
        unechoed_.pop_front();
    const bool matches =
        !unechoed_.empty() && std::toupper(unechoed_.front().first) == std::toupper(c);
    if (matches) unechoed_.pop_front();
    // No word from the program: a match is an echo.
    const std::optional<bool> echoes = echo_ ? echo_() : std::optional<bool>(matches);
    if (!echoes.has_value() && (matches || !undecided_.empty())) {
        // The echo test is running: hold what may be an echo, and what comes
        // after it, until it decides (or so much came that it was no echo).
        undecided_.emplace_back(c, matches);
        if (undecided_.size() >= 256) SettleEcho(false);
        return;
    }
    if (echoes.value_or(false) && matches) return;
    unechoed_.clear();  // the far end types its own text
    // Their "+" run (and the line ends after it) may be their escape before
    // they hang up: it waits, without ending our turn, for what comes next.
    if (c == '+' && theirLineEnds_.empty() && static_cast<size_t>(theirPluses_) < EscapeTail) {
        ++theirPluses_;
        return;
    }
    if (LineEnd(c) && theirPluses_ > 0 && theirLineEnds_.size() < 4) {
        theirLineEnds_ += static_cast<char>(c);
        return;
    }
    FlushTheirPluses();
    Add(Talker::Them, c);
}

void ConversationTap::FlushTheirPluses() {
    const int pluses = theirPluses_;
    const std::string lineEnds = std::move(theirLineEnds_);
    theirPluses_ = 0;
    theirLineEnds_.clear();
    for (int i = 0; i < pluses && onLine_; ++i) Add(Talker::Them, '+');
    for (char c : lineEnds)
        if (onLine_) Add(Talker::Them, static_cast<uint8_t>(c));
}

void ConversationTap::FlushPluses() {
    const int pluses = pluses_;
    const std::string command = std::move(command_);
    pluses_ = 0;
    command_.clear();
    commandEcho_ = 0;
    for (int i = 0; i < pluses && onLine_; ++i) Add(Talker::Me, '+');
    // What looked like a command after the escape was text too.
    for (char c : command)
        if (onLine_) MineText(static_cast<uint8_t>(c), false);
}

// The echo test has decided (or the call ends): what was held as a possible
// echo goes, the rest is their text.
void ConversationTap::SettleEcho(std::optional<bool> echoes) {
    if (undecided_.empty()) return;
    if (!echoes.has_value()) echoes = echo_ ? echo_() : std::optional<bool>(false);
    if (!echoes.has_value() && onLine_) return;
    const auto held = std::move(undecided_);
    undecided_.clear();
    for (const auto& [c, matched] : held)
        if (!(matched && echoes.value_or(false))) Add(Talker::Them, c);
}

// Where a side's turn may end while the other types too: at a line end it
// typed, or a sentence's end. A screen's line break is only a space between
// words, and a CR that may still turn out to be one (the display's CR LF,
// theirs or ours) is not known to end anything yet.
bool ConversationTap::AtBreak(Talker side) const {
    const OpenTurn& turn = open_[Index(side)];
    if (!turn.Open) return true;
    const bool crUndecided = side == Talker::Me ? crPending_ : theirCr_;
    size_t typedEnds = turn.LineEnds.size();
    if (side == Talker::Them && theirCr_ && typedEnds > 0 && turn.LineEnds.back() == '\r')
        --typedEnds;
    if (typedEnds > 0) return true;
    return EndsSentence(turn.Text.Text, !turn.LineEnds.empty() || turn.ScreenBreak || crUndecided);
}

void ConversationTap::Add(Talker side, uint8_t c) {
    if (!onLine_) return;
    OpenTurn& mine = open_[Index(side)];
    if (LineEnd(c)) {
        if (side == Talker::Them) return TheirLineEnd(c);
        if (mine.Open && mine.LineEnds.size() < 8) mine.LineEnds += static_cast<char>(c);
        return;
    }
    if (side == Talker::Them) {
        theirCr_ = false;
        if (theirLine_.size() < 80) theirLine_ += static_cast<char>(c);
    }
    const std::time_t now = clock_();
    const Talker other = Other(side);
    const OpenTurn& theirs = open_[Index(other)];
    // The other side's turn is over when it was at an end or has paused.
    if (theirs.Open && (AtBreak(other) || now - theirs.LastAt >= PauseSeconds))
        Close(other, mine.Open || theirs.Together);
    // Both type at once: each side's sentence, or what came before a pause,
    // is a turn of its own.
    if (mine.Open && lastSeq_[Index(other)] > mine.Seq &&
        (AtBreak(side) || now - mine.LastAt >= PauseSeconds))
        Close(side, true);
    if (!mine.Open) {
        // A sentence split from the rest: the blanks between them go.
        if (c == ' ' && split_[Index(side)]) return;
        split_[Index(side)] = false;
        mine = OpenTurn{};
        mine.Open = true;
        mine.Together = open_[Index(other)].Open;
        if (mine.Together) open_[Index(other)].Together = true;
        mine.Text = Turn{side, {}, now, false};
        mine.Seq = nextSeq_++;
        lastSeq_[Index(side)] = mine.Seq;
    } else if (!mine.LineEnds.empty() || mine.ScreenBreak) {
        // A line end inside the turn: typed ones stay, escaped; the far
        // end's screen break is a space between words.
        std::string& text = mine.Text.Text;
        mine.LineStart = text.size();
        if (!mine.LineEnds.empty())
            text += mine.LineEnds;
        else if (!text.empty() && text.back() != ' ')
            text += ' ';
        mine.LineEnds.clear();
        mine.ScreenBreak = false;
    }
    mine.LastAt = now;
    mine.Text.Text += static_cast<char>(c);
    if (!held_.empty() && heldSize_ + mine.Text.Text.size() > HeldLimit) Release();
    // A long turn goes out in pieces, once it is the first one waiting. The
    // last few characters stay, so that a turn that ends in an escape (up to
    // four "+++") keeps all of it.
    if (mine.Text.Text.size() < PieceLength + EscapeTail) return;
    if (open_[Index(other)].Open && open_[Index(other)].Seq < mine.Seq) Close(other);
    if (!held_.empty() || !ended_.empty() || !mine.Open) return;
    Turn piece{side, mine.Text.Text.substr(0, PieceLength), mine.Text.Started, true};
    mine.Text.Text.erase(0, PieceLength);
    mine.LineStart -= std::min(mine.LineStart, PieceLength);
    mine.Text.Started = clock_();
    Emit(piece);
}

// Their line ends: CR LF is their screen's break, CR or LF alone a line end
// they typed. A line that is one of the modem's own results ends the call.
void ConversationTap::TheirLineEnd(uint8_t c) {
    OpenTurn& turn = open_[Index(Talker::Them)];
    if (c == LineFeed && theirCr_) {
        theirCr_ = false;
        if (!turn.Open) return;
        if (!turn.LineEnds.empty()) turn.LineEnds.pop_back();
        turn.ScreenBreak = turn.LineEnds.empty();
        return;
    }
    theirCr_ = c == CarriageReturn;
    if (ModemResult()) return;
    theirLine_.clear();
    if (turn.Open && turn.LineEnds.size() < 8) turn.LineEnds += static_cast<char>(c);
}

bool ConversationTap::ModemResult() {
    // Where the modem cannot tell, its words end the call: NO CARRIER, or
    // the OK that answers a "+++" escape of ours.
    const bool carrierLost = !known_ && theirLine_ == "NO CARRIER";
    const bool escaped = pluses_ >= static_cast<int>(Escape.size()) && theirLine_ == "OK";
    theirLine_.clear();
    if (!carrierLost && !escaped) return false;
    OpenTurn& turn = open_[Index(Talker::Them)];
    if (turn.Open) {
        turn.Text.Text.resize(std::min(turn.LineStart, turn.Text.Text.size()));
        turn.LineEnds.clear();
        turn.ScreenBreak = false;
    }
    EndConversation();
    return true;
}

void ConversationTap::Close(Talker side, bool trim) {
    OpenTurn& turn = open_[Index(side)];
    if (!turn.Open) return;
    // Split from the other side's text: the blanks after its sentence go.
    std::string& text = turn.Text.Text;
    if (trim) text.erase(text.find_last_not_of(' ') + 1);
    split_[Index(side)] = trim;
    ended_.push_back({turn.Seq, std::move(turn.Text)});
    turn = OpenTurn{};
    WriteEnded();
}

// Ended turns go on in the order they began: each waits for the turns that
// began before it.
void ConversationTap::WriteEnded() {
    std::stable_sort(ended_.begin(), ended_.end(),
                     [](const EndedTurn& a, const EndedTurn& b) { return a.Seq < b.Seq; });
    size_t waiting = 0;
    for (const EndedTurn& turn : ended_) waiting += turn.Text.Text.size();
    while (!ended_.empty()) {
        const uint64_t first = ended_.front().Seq;
        for (Talker side : {Talker::Me, Talker::Them}) {
            const OpenTurn& open = open_[Index(side)];
            // A turn that holds up too much has gone on long enough.
            if (open.Open && open.Seq < first && waiting > HeldLimit) {
                ended_.push_back({open.Seq, std::move(open_[Index(side)].Text)});
                open_[Index(side)] = OpenTurn{};
                return WriteEnded();
            }
            if (open.Open && open.Seq < first) return;
        }
        Turn turn = std::move(ended_.front().Text);
        ended_.erase(ended_.begin());
        waiting -= turn.Text.size();
        Finished(std::move(turn));
    }
}

void ConversationTap::Finished(Turn turn) {
    if (turn.Text.empty()) return;
    const bool escape = EndsInEscape(turn.Text);
    if (held_.empty() && !escape) return Emit(turn);
    // After a turn that ends in "+++" everything waits: more text from the
    // same side shows the "+++" was text too; the end of the call shows it
    // was that side's escape to its modem.
    const bool sameSideEscaped = std::any_of(held_.begin(), held_.end(), [&turn](const Turn& t) {
        return t.Side == turn.Side && EndsInEscape(t.Text);
    });
    Hold(std::move(turn));
    if (!escape && sameSideEscaped) Release();
}

void ConversationTap::Hold(Turn turn) {
    heldSize_ += turn.Text.size();
    held_.push_back(std::move(turn));
    if (heldSize_ > HeldLimit) Release();
}

// What waited after a "+++" was conversation, the "+++" with it.
void ConversationTap::Release() {
    std::vector<Turn> held = std::move(held_);
    held_.clear();
    heldSize_ = 0;
    for (const Turn& turn : held) Emit(turn);
}

void ConversationTap::EndConversation() {
    // What was held as a possible echo belongs before the end; so do one or
    // two "+" of ours (text: an escape is three).
    SettleEcho();
    if (pluses_ < static_cast<int>(Escape.size())) FlushPluses();
    if (theirPluses_ < static_cast<int>(Escape.size())) FlushTheirPluses();
    pluses_ = theirPluses_ = 0;
    command_.clear();
    commandEcho_ = 0;
    theirLineEnds_.clear();
    onLine_ = false;
    modemLine_.clear();
    unechoed_.clear();
    undecided_.clear();
    crPending_ = false;
    typed_.clear();
    theirLine_.clear();
    theirCr_ = false;
    split_[0] = split_[1] = false;
    // Every turn still open or waiting, in the order they began.
    for (OpenTurn& turn : open_) {
        if (turn.Open) ended_.push_back({turn.Seq, std::move(turn.Text)});
        turn = OpenTurn{};
    }
    std::stable_sort(ended_.begin(), ended_.end(),
                     [](const EndedTurn& a, const EndedTurn& b) { return a.Seq < b.Seq; });
    for (EndedTurn& turn : ended_) {
        if (turn.Text.Text.empty()) continue;
        heldSize_ += turn.Text.Text.size();
        held_.push_back(std::move(turn.Text));
    }
    ended_.clear();
    // The call ends after a "+++": that was the escape.
    for (Turn& held : held_) {
        held.Text = WithoutEscape(held.Text);
        if (!held.Text.empty()) Emit(held);
    }
    held_.clear();
    heldSize_ = 0;
}

void ConversationTap::Finish() { EndConversation(); }

void ConversationTap::Emit(const Turn& turn) {
    if (writer_) writer_(FormatTurn(turn));
}

bool TranscriptFile::Open(const std::string& path, std::string& error) {
    file_ = std::fopen(path.c_str(), "a");
    if (file_ == nullptr) {
        error = "--transcript " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void TranscriptFile::Write(const std::string& line) {
    if (file_ == nullptr) return;
    std::fputs(line.c_str(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
}

TranscriptFile::~TranscriptFile() {
    if (file_ != nullptr) std::fclose(file_);
}

}  // namespace host
