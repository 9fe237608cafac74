// The conversation of each call, kept in a plain-text file: one line per
// turn, with the local time and the side.
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace host {

enum class Talker { Me, Them };

// One turn: a run of characters from one side, ended by a line end or by the
// other side's turn.
struct Turn {
    Talker Side = Talker::Me;
    std::string Text;  // the bytes as they went over the line
    std::time_t Started = 0;
};

// "2026-12-22T13:40:05+01:00 me: HELLO GA". Control characters, bytes
// above 7Eh and the backslash are written escaped (\x07, \\), so the file
// stays plain text whatever came over the line.
std::string FormatTurn(const Turn& turn);

// Watches the bytes on COM1's line and writes the conversation as turns.
// Conversation is everything after a CONNECT result and before NO CARRIER
// (or before the "+++" escape the modem answers with OK). The built-in
// modem also says whether it is on line; that settles it where it is known.
// The far end's echo of our characters (within two seconds, letters in any
// case) is left out.
class ConversationTap {
   public:
    using Writer = std::function<void(const std::string& line)>;
    using Clock = std::function<std::time_t()>;

    ConversationTap(Writer writer, Clock clock);

    // A byte the computer sent, and one the modem sent to the computer.
    // modemOnLine: the modem's own word on whether it carries data to the
    // far end; nullopt when nobody knows.
    void FromComputer(uint8_t c, std::optional<bool> modemOnLine = std::nullopt);
    void ToComputer(uint8_t c, std::optional<bool> modemOnLine = std::nullopt);

    // Writes a turn still open (the program ends).
    void Finish();

    bool InConversation() const { return onLine_; }

   private:
    void Oracle(std::optional<bool> modemOnLine);
    void Add(Talker side, uint8_t c);
    void EndTurn();
    void Emit(const Turn& turn);
    void EndConversation();
    void ResultLine(const std::string& line, std::optional<bool> modemOnLine);

    Writer writer_;
    Clock clock_;
    bool onLine_ = false;
    bool known_ = false;  // the modem's word has been given at least once
    Turn current_;
    bool open_ = false;
    // From a "+++" of ours on: the start of an escape to the modem's
    // commands, or text; which one shows by what comes next.
    std::vector<Turn> held_;
    std::string modemLine_;  // the modem's current line, for its results
    // Our characters the far end has not echoed yet, with when we sent them.
    // A far end that echoes (a device, some terminals) sends them back; the
    // echo is not its turn.
    std::deque<std::pair<uint8_t, std::time_t>> unechoed_;
};

// Opens FILE for appending; the tap writes there, line by line.
class TranscriptFile {
   public:
    bool Open(const std::string& path, std::string& error);
    void Write(const std::string& line);
    ~TranscriptFile();

   private:
    std::FILE* file_ = nullptr;
};

}  // namespace host
