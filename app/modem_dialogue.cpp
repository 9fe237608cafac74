// Commands to the modem, reply lines from it, result codes.
#include "app/modem_dialogue.h"

#include "app/conversation.h"
#include "app/serial_port.h"
#include "app/terminal_state.h"
#include "platform/console.h"

namespace {

struct ResultEntry {
    const char* Text;
    ModemResult Result;
};

// Rows by first character; within a row the last whole-line match wins.
constexpr ResultEntry ResultsB[] = {{"BUSY", ModemResult::Busy}};
constexpr ResultEntry ResultsC[] = {{"CONNECT", ModemResult::Connect},
                                    {"CONNECT 1200", ModemResult::Connect1200},
                                    {"CONNECT TDD", ModemResult::ConnectTdd}};
constexpr ResultEntry ResultsE[] = {{"ERROR", ModemResult::Error}};
constexpr ResultEntry ResultsN[] = {{"NO CARRIER", ModemResult::NoCarrier},
                                    {"NO DIALTONE", ModemResult::NoDialtone}};
constexpr ResultEntry ResultsO[] = {{"OK", ModemResult::Ok}};
constexpr ResultEntry ResultsR[] = {{"RING", ModemResult::Ring}, {"RINGING", ModemResult::Ringing}};
constexpr ResultEntry Results0[] = {{"0", ModemResult::Ok}};

struct ResultRow {
    char First;
    const ResultEntry* Entries;
    uint8_t Count;
};

template <unsigned N>
constexpr ResultRow Row(char first, const ResultEntry (&entries)[N]) {
    return ResultRow{first, entries, static_cast<uint8_t>(N)};
}

constexpr ResultRow ResultTable[] = {
    Row('B', ResultsB), Row('C', ResultsC), Row('E', ResultsE), Row('N', ResultsN),
    Row('O', ResultsO), Row('R', ResultsR), Row('0', Results0),
};

constexpr const char* ConnectSpeed = "CONNECT ";
constexpr const char* ConnectSpeed1200 = "CONNECT 1200";

bool StartsWith(const String255& line, const char* prefix) {
    uint8_t i = 0;
    for (; prefix[i]; ++i)
        if (i >= line.Length || line[i] != prefix[i]) return false;
    return true;
}

// The far end for the call's messages. A textphone modem names it:
// "CONNECT TEXTPHONE EDT DEVICE AT 110 BAUD".
constexpr char ConnectTextphone[] = "CONNECT TEXTPHONE ";

void NoteLineMode(const String255& line, ModemResult result) {
    TerminalStateRecord& t = TerminalState;
    t.LineNamed = result == ModemResult::Connect && StartsWith(line, ConnectTextphone);
    if (t.LineNamed) {
        t.LineMode.Clear();
        for (uint8_t i = sizeof ConnectTextphone - 1; i < line.Length; ++i)
            t.LineMode.Append(line[i]);
        return;
    }
    t.LineMode.Assign(result == ModemResult::ConnectTdd    ? "BAUDOT DEVICE AT 45.45 BAUD"
                      : result == ModemResult::Connect1200 ? "ASCII DEVICE AT 1200 BAUD"
                                                           : "ASCII DEVICE AT 300 BAUD");
}

constexpr uint8_t LongestReplyLine = 80;
constexpr uint16_t EchoWindowCs = 80;

}  // namespace

ModemResult LookUpResult(const String255& line) {
    ModemResult result = ModemResult::None;
    if (line.Empty()) return result;
    for (const ResultRow& row : ResultTable) {
        if (row.First != line[0]) continue;
        for (uint8_t i = 0; i < row.Count; ++i)
            if (line.Equals(row.Entries[i].Text)) result = row.Entries[i].Result;
    }
    // Any other "CONNECT" with a speed (X4 and X7 report 2400, 9600 ...) is a
    // connection too: the port stays at 300 baud unless the speed is 1200
    // ("CONNECT 1200/REL").
    if (result == ModemResult::None && StartsWith(line, ConnectSpeed)) {
        result = ModemResult::Connect;
        if (StartsWith(line, ConnectSpeed1200) &&
            (line.Length == 12 || line[12] < '0' || line[12] > '9'))
            result = ModemResult::Connect1200;
    }
    return result;
}

void SendString(const char* text) {
    while (*text) SendByte(static_cast<uint8_t>(*text++));
}

void SendString(const String255& text) {
    for (uint8_t i = 0; i < text.Length; ++i) SendByte(static_cast<uint8_t>(text[i]));
}

namespace {
// Whether a character arrives within the echo window of our last key (an
// echoing far end's copy of it). The clock is read only while that window
// may still be open.
bool InEchoWindow() {
    TerminalStateRecord& t = TerminalState;
    if (!t.EchoWindowOpen) return false;
    if (ElapsedCs(t.LastTypedAt) < EchoWindowCs) return true;
    t.EchoWindowOpen = false;
    return false;
}
}  // namespace

void PollModem(bool show) {
    if (RingIsEmpty()) return;
    const uint8_t c = RingGet();
    if (c == 0 || c == 255) return;
    TerminalStateRecord& t = TerminalState;
    if (t.ResponseLine.Length > LongestReplyLine) {
        t.ResponseLine.Clear();
        t.Collecting = false;
    }
    if (c == 10) {
        t.Collecting = true;
    } else if (c == 13) {
        t.LastResult = LookUpResult(t.ResponseLine);
        if (t.LastResult >= ModemResult::Connect && t.LastResult <= ModemResult::Connect1200)
            NoteLineMode(t.ResponseLine, t.LastResult);
        t.ResponseLine.Clear();
        t.Collecting = false;
    } else if (t.Collecting) {
        t.ResponseLine.Append(static_cast<char>(c));
    }
    if (show) {
        const bool sinceKey = InEchoWindow();
        // The other side's own text (not a result's framing, not what may be
        // the echo of a key just typed), for the echo test while it waits
        // for a quiet line: the BIOS tick count, a memory read.
        if (t.EchoTestPending && c >= 32 && !sinceKey) t.LastReceivedTick = BiosTicks();
        const bool echo = t.EchoMode && sinceKey;
        ShowConversationChar(static_cast<char>(c), echo ? Side::Echo : Side::Remote);
    }
}

void WaitForResult(uint16_t timeout) {
    const TimeOfDayCs start = NowCs();
    while (TerminalState.LastResult == ModemResult::None && ElapsedCs(start) < timeout) {
        DelayMs(1);
        PollModem(false);
    }
}

namespace {
constexpr uint16_t ReplyCs = 200;

// An incoming call's RING is no command's reply: the wait goes on for the
// reply (a modem that is rung while the terminal initialises it).
void SkipRing() {
    if (TerminalState.LastResult == ModemResult::Ring) TerminalState.LastResult = ModemResult::None;
}

template <typename Text>
ModemResult Command(const Text& text) {
    TerminalState.LastResult = ModemResult::None;
    WaitForResult(20);
    SkipRing();
    SendString(text);
    const TimeOfDayCs sent = NowCs();
    for (uint16_t waited = 0; waited < ReplyCs; waited = ElapsedCs(sent)) {
        WaitForResult(static_cast<uint16_t>(ReplyCs - waited));
        if (TerminalState.LastResult != ModemResult::Ring) break;
        SkipRing();
    }
    const ModemResult r = TerminalState.LastResult;
    RingReset();
    TerminalState.LastResult = ModemResult::None;
    return r;
}
}  // namespace

ModemResult SendCommand(const char* text) { return Command(text); }
ModemResult SendCommand(const String255& text) { return Command(text); }
