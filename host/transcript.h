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

// One turn: a run of characters from one side, with the line ends inside it,
// ended by the other side's turn (or by a sentence's end or a pause once both
// type at once). A long one is written in pieces.
struct Turn {
    Talker Side = Talker::Me;
    std::string Text;  // the bytes as the side typed them
    std::time_t Started = 0;
    bool Continues = false;  // a piece: the turn goes on in the next line
};

// "2026-12-22T13:40:05+01:00 me: HELLO GA". Control characters (a typed
// line end inside a turn among them), bytes above 7Eh and the backslash are
// written escaped (\x0D, \\), so the file stays plain text whatever came
// over the line. A piece that the next line
// continues ends in one backslash of its own (an escaped one is two).
std::string FormatTurn(const Turn& turn);

// Watches the bytes on COM1's line and writes the conversation as turns:
// exactly what each side typed, a turn a line. Conversation is everything
// after a CONNECT result and before NO CARRIER (or before the "+++" escape
// the modem answers with OK). The built-in modem also says whether it is on
// line; that settles it where it is known. Left out: the line breaks the
// display sends with our text (CR LF right after a typed character; a CR the
// user types is sent alone), the far end's echo of our typing, and a "+++"
// of either side that the end of the call shows to have been an escape to
// its modem. A CR LF from the far end (its screen's line break) is a space;
// other line ends inside a turn stay in it, escaped.
//
// A turn ends when the other side starts one. When both type at once, each
// side's text goes on in its own turn, and a turn ends only at the end of a
// sentence (a line end typed, or ".", "?", "!", GA or SK before a space or a
// line end) or after a pause of PauseSeconds once the other side has begun
// one since; turns are written in the order they began.
class ConversationTap {
   public:
    using Writer = std::function<void(const std::string& line)>;
    using Clock = std::function<std::time_t()>;
    // Whether the far end echoes our typing, as the program's echo test
    // found; nullopt while the test has not decided. Without it the tap
    // takes a character that matches one of ours of the last two seconds
    // for its echo.
    using EchoState = std::function<std::optional<bool>()>;

    // The longest piece of a turn held in memory: a longer turn is written
    // out in pieces of this many characters.
    static constexpr size_t PieceLength = 1024;
    // What turns may wait after a "+++" until the end of the call or more
    // text shows what it was: a modem that took the escape passes no more
    // text, so beyond this it was text.
    static constexpr size_t HeldLimit = 4096;
    // A side quiet this long has ended its turn, once both have typed.
    static constexpr std::time_t PauseSeconds = 3;

    ConversationTap(Writer writer, Clock clock, EchoState echo = {});

    // A byte the computer sent, and one the modem sent to the computer.
    // modemOnLine: the modem's own word on whether it carries data to the
    // far end; nullopt when nobody knows.
    void FromComputer(uint8_t c, std::optional<bool> modemOnLine = std::nullopt);
    void ToComputer(uint8_t c, std::optional<bool> modemOnLine = std::nullopt);
    // A key the user typed (its character): a return, and a line feed
    // typed after one, is the user's line end, not the display's line break.
    void KeyTyped(uint8_t c);

    // Writes a turn still open (the program ends).
    void Finish();
    // The line went, and the modem with it: the call has ended.
    void LineLost() { EndConversation(); }

    bool InConversation() const { return onLine_; }
    // Characters the tap holds now (for the bound on memory).
    size_t Held() const;

   private:
    void Oracle(std::optional<bool> modemOnLine);
    void Mine(uint8_t c);
    bool Typed(uint8_t c);
    void MineText(uint8_t c, bool typed);
    void Theirs(uint8_t c);
    void SettleEcho(std::optional<bool> echoes = std::nullopt);
    void FlushPluses();
    void FlushTheirPluses();
    // A turn being typed by one side.
    struct OpenTurn {
        bool Open = false;
        Turn Text;
        uint64_t Seq = 0;  // the order turns began in
        std::time_t LastAt = 0;
        std::string LineEnds;      // typed line ends not yet in the text
        bool ScreenBreak = false;  // the far end's screen broke the line
        size_t LineStart = 0;      // where the line being typed begins
        bool Together = false;     // the other side typed a turn of its own meanwhile
    };
    struct EndedTurn {
        uint64_t Seq;
        Turn Text;
    };
    void Add(Talker side, uint8_t c);
    void TheirLineEnd(uint8_t c);
    bool ModemResult();
    bool AtBreak(Talker side) const;
    void Close(Talker side, bool trim = false);
    void WriteEnded();
    void Finished(Turn turn);
    void Hold(Turn turn);
    void Release();
    void Emit(const Turn& turn);
    void EndConversation();

    Writer writer_;
    Clock clock_;
    EchoState echo_;
    bool onLine_ = false;
    bool known_ = false;  // the modem's word has been given at least once
    OpenTurn open_[2];
    std::vector<EndedTurn> ended_;  // ended, waiting for a turn that began before them
    uint64_t nextSeq_ = 1;
    uint64_t lastSeq_[2]{0, 0};  // each side's latest turn
    std::string theirLine_;      // their line being typed, for the modem's results
    bool theirCr_ = false;
    bool split_[2]{false, false};  // each side's last turn was split from the other's text
    // From a turn of theirs that ends in "+++" on: the start of their escape
    // to their modem, or text; which one shows by what comes next. (Our own
    // "+" run waits in pluses_, so that it does not end their turn.)
    std::vector<Turn> held_;
    size_t heldSize_ = 0;
    std::string modemLine_;   // the modem's current line, for its results
    bool crPending_ = false;  // our CR: a line end, or the display's CR LF
    int pluses_ = 0;          // our "+" run: the escape to our modem, or text
    std::string command_;     // a command line of ours after the escape, or text
    size_t commandEcho_ = 0;  // how much of it the modem has echoed
    static constexpr size_t CommandLimit = 40;
    int theirPluses_ = 0;  // theirs, and the line ends that followed it
    std::string theirLineEnds_;
    std::deque<uint8_t> typed_;  // keys the user typed, not yet sent
    // Our characters the far end has not echoed yet, with when we sent them.
    // A far end that echoes (a device, some terminals) sends them back; the
    // echo is not its turn.
    std::deque<std::pair<uint8_t, std::time_t>> unechoed_;
    // Their characters that may be an echo, while the echo test decides.
    // Their characters while the echo test decides, each with whether it
    // matched one of ours.
    std::vector<std::pair<uint8_t, bool>> undecided_;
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
