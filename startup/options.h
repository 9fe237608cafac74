// The command line: options, usage text, one-line stops and exit codes.
#pragma once
#include <stdint.h>

#include "platform/pstring.h"

using SwapPathText = PString<67>;
using Argument = PString<127>;

struct CommandOptionsRecord {
    bool ForceEms;
    bool ForceXms;
    bool ForceDisk;
    SwapPathText SwapPath;
};
extern CommandOptionsRecord CommandOptions;

// The name of the resident copy in the chain of resident programs.
constexpr const char* ResidentId = "TALVORIN";

// Exit codes besides 0 (what was asked now holds: a direct run ended, a copy
// is resident after /TSR, none after /U) and 1 (usage, an invalid option, a
// fatal stop): one for every refused installation, one for every refused
// unload. Both lie above DOS's error codes, with which an I/O error ends
// the program, and below the critical errors' 150 and up.
constexpr uint8_t InstallRefused = 120;
constexpr uint8_t UnloadRefused = 121;
// A direct run without the memory it needs: DOS's code for it.
constexpr uint8_t NotEnoughMemory = 8;
// A direct run while a copy is resident, which it leaves alone.
constexpr uint8_t DirectRefused = 1;

// The command tail, split at blanks.
struct CommandTail {
    char Text[128];
    uint8_t Count;
    uint8_t Start[64];
    uint8_t Length[64];
};

void SplitCommandTail(const char* text, uint8_t length, CommandTail& tail);
// The command tail from the program's PSP.
void ReadCommandTail(CommandTail& tail);
// Argument i (1-based), cut to 127 characters.
Argument GetArgument(const CommandTail& tail, uint8_t i);

template <uint8_t N>
void UpperCaseText(PString<N>& text) {
    for (uint8_t i = 0; i < text.Length; ++i) text.Chars[i] = UpperCase(text.Chars[i]);
}

// Returns the path with a backslash appended unless it is empty or ends in ':' or '\'.
SwapPathText AddTrailingBackslash(const SwapPathText& path);

// Fills CommandOptions; true when no argument asked for resident operation.
// Does not return for a usage request, /U or an invalid option.
bool ParseOptions(const CommandTail& tail);
void ShowUsage();
[[noreturn]] void RejectOption(const Argument& text, bool showLine);
// Writes the line and ends the program with the exit code.
[[noreturn]] void StopWithMessage(const char* text, uint8_t exitCode);
[[noreturn]] void StopWithMessage(const String255& text, uint8_t exitCode);
[[noreturn]] void UnloadCommand();
