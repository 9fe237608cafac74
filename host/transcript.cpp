#include "host/transcript.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace host {
namespace {

constexpr uint8_t CarriageReturn = 13, LineFeed = 10;
const std::string Escape = "+++";
constexpr std::time_t EchoSeconds = 2;

bool LineEnd(uint8_t c) { return c == CarriageReturn || c == LineFeed; }

bool EndsInEscape(const std::string& text) {
    return text.size() >= Escape.size() &&
           text.compare(text.size() - Escape.size(), Escape.size(), Escape) == 0;
}

// Our turn without the escape (one "+++" or more, sent again when the modem
// did not answer) it ends in.
std::string WithoutEscape(std::string text) {
    while (EndsInEscape(text)) text.resize(text.size() - Escape.size());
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
    return line;
}

ConversationTap::ConversationTap(Writer writer, Clock clock)
    : writer_(std::move(writer)), clock_(std::move(clock)) {}

void ConversationTap::Oracle(std::optional<bool> modemOnLine) {
    if (!modemOnLine) return;
    known_ = true;
    if (!*modemOnLine && onLine_) EndConversation();
}

void ConversationTap::FromComputer(uint8_t c, std::optional<bool> modemOnLine) {
    Oracle(modemOnLine);
    if (onLine_) Add(Talker::Me, c);
}

void ConversationTap::ToComputer(uint8_t c, std::optional<bool> modemOnLine) {
    Oracle(modemOnLine);
    if (onLine_) {
        Add(Talker::Them, c);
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

void ConversationTap::Add(Talker side, uint8_t c) {
    if (side == Talker::Me) {
        if (unechoed_.size() >= 256) unechoed_.pop_front();
        unechoed_.emplace_back(c, clock_());
    } else if (!unechoed_.empty()) {
        const std::time_t now = clock_();
        while (!unechoed_.empty() && now - unechoed_.front().second > EchoSeconds)
            unechoed_.pop_front();
        if (!unechoed_.empty() && std::toupper(unechoed_.front().first) == std::toupper(c)) {
            unechoed_.pop_front();
            return;
        }
        unechoed_.clear();  // the far end types its own text
    }
    if (LineEnd(c)) {
        // A line end ends its own side's turn; the other side's turn was
        // ended by the first character of this one.
        if (open_ && current_.Side == side) EndTurn();
        return;
    }
    if (open_ && current_.Side != side) EndTurn();
    if (!onLine_) return;  // the turn just ended the conversation
    if (!open_) {
        current_ = Turn{side, {}, clock_()};
        open_ = true;
    }
    current_.Text += static_cast<char>(c);
}

void ConversationTap::EndTurn() {
    if (!open_) return;
    open_ = false;
    Turn turn = std::move(current_);
    current_ = Turn{};
    if (turn.Text.empty()) return;
    if (turn.Side == Talker::Them) {
        // Where the modem cannot tell, its words end the call: NO CARRIER,
        // or the OK that answers a "+++" escape.
        const bool carrierLost = !known_ && turn.Text == "NO CARRIER";
        const bool escaped = !held_.empty() && turn.Text == "OK";
        if (carrierLost || escaped) return EndConversation();
    }
    const bool escape = turn.Side == Talker::Me && EndsInEscape(turn.Text);
    if (held_.empty() && !escape) return Emit(turn);
    // After a turn of ours that ends in "+++" everything waits: our next
    // text shows the "+++" was text too; the end of the call shows it was
    // the escape.
    const bool ours = turn.Side == Talker::Me && !escape;
    held_.push_back(std::move(turn));
    if (ours) {
        for (const Turn& held : held_) Emit(held);
        held_.clear();
    }
}

void ConversationTap::EndConversation() {
    onLine_ = false;
    modemLine_.clear();
    unechoed_.clear();
    if (open_) {
        open_ = false;
        if (!current_.Text.empty()) held_.push_back(std::move(current_));
        current_ = Turn{};
    }
    // The call ends after a "+++" of ours: that was the escape.
    for (Turn& held : held_) {
        if (held.Side == Talker::Me) held.Text = WithoutEscape(held.Text);
        if (!held.Text.empty()) Emit(held);
    }
    held_.clear();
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
