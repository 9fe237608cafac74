// The command line: options, usage text, one-line stops and exit codes.
#include "startup/options.h"

#include <stddef.h>

#include "platform/console.h"
#include "platform/machine.h"
#include "platform/runtime.h"
#include "resident/kernel_data.h"
#include "resident/manager/hook_table.h"
#include "resident/manager/manager.h"
#include "startup/resident_course.h"

constinit CommandOptionsRecord CommandOptions = {false, false, false, SwapPathText("C:\\")};

namespace {
constexpr uint16_t CommandTailOffset = 0x80;  // in the PSP: length byte, then the text
constexpr uint8_t LongestSwapPath = 66;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

void SplitCommandTail(const char* text, uint8_t length, CommandTail& tail) {
    if (length > 127) length = 127;
    tail.Count = 0;
    for (uint8_t i = 0; i < length; ++i) tail.Text[i] = text[i];
    uint8_t i = 0;
    while (i < length && tail.Count < 64) {
        while (i < length && IsBlank(tail.Text[i])) ++i;
        if (i >= length || tail.Text[i] == '\r') break;
        const uint8_t start = i;
        while (i < length && !IsBlank(tail.Text[i]) && tail.Text[i] != '\r') ++i;
        tail.Start[tail.Count] = start;
        tail.Length[tail.Count] = static_cast<uint8_t>(i - start);
        ++tail.Count;
    }
}

void ReadCommandTail(CommandTail& tail) {
    // The PSP the program was started with: a .COM's segment begins with it.
    // (DOS 2 has no call that gives it.)
    const uint16_t psp = ProgramAddress(&CommandOptions).Segment;
    char text[128];
    const uint8_t length = PeekByte(psp, CommandTailOffset);
    for (uint8_t i = 0; i < 127; ++i)
        text[i] =
            static_cast<char>(PeekByte(psp, static_cast<uint16_t>(CommandTailOffset + 1 + i)));
    SplitCommandTail(text, length, tail);
}

Argument GetArgument(const CommandTail& tail, uint8_t i) {
    Argument a;
    if (i < 1 || i > tail.Count) return a;
    for (uint8_t k = 0; k < tail.Length[i - 1]; ++k) a.Append(tail.Text[tail.Start[i - 1] + k]);
    return a;
}

SwapPathText AddTrailingBackslash(const SwapPathText& path) {
    SwapPathText result = path;
    if (path.Empty()) return result;
    const char last = path[static_cast<uint8_t>(path.Length - 1)];
    if (last != ':' && last != '\\') result.Append('\\');
    return result;
}

void ShowUsage() {
    NewLine();
    WriteText("Usage: TALVORIN [options]");
    NewLine();
    WriteText("  /TSR      TSR: Turn on Terminate and Stay Resident mode.");
    NewLine();
    WriteText("  /X        TSR: Use XMS memory for swap");
    NewLine();
    WriteText("  /E        TSR: Use EMS memory for swap");
    NewLine();
    WriteText("  /D        TSR: Use DISK space for swap");
    NewLine();
    WriteText("  /S path   TSR: Use PATH for swap files");
    NewLine();
    WriteText("  /U        TSR: Unload this program");
    NewLine();
}

void RejectOption(const Argument& text, bool showLine) {
    if (showLine) {
        WriteText(text);
        WriteText(" is an invalid option");
        NewLine();
    }
    ShowUsage();
    EndProgram(1);
}

void StopWithMessage(const char* text, uint8_t exitCode) {
    WriteText(text);
    NewLine();
    EndProgram(exitCode);
}

void StopWithMessage(const String255& text, uint8_t exitCode) {
    WriteText(text);
    NewLine();
    EndProgram(exitCode);
}

void UnloadCommand() {
    const FarPointer block = FindResident(ResidentId);
    if (block == FarPointer{0, 0}) {
        String255 message(ResidentId);
        message.Append(" is not currently resident");
        StopWithMessage(message, 0);
    }
    UnhookAll();
    ResidentInfoBlock resident;
    FarCopy(ProgramAddress(&resident), block, sizeof resident);
    // The resident copy's swap messages off, through its kernel data.
    const FarPointer kernel = resident.KernelData;
    PokeByte(kernel.Segment,
             static_cast<uint16_t>(kernel.Offset + offsetof(KernelDataBlock, SwapMessages)), 0);
    const FarPointer result{
        static_cast<uint16_t>(block.Offset + offsetof(ResidentInfoBlock, ExternalResult)),
        block.Segment};
    if (resident.Resident0 == 0) {
        Registers r{};
        CallFar(resident.ExternalEntry, r);
    } else {
        PokeByte(result.Segment, result.Offset, 0);
    }
    String255 message;
    if (PeekByte(result.Segment, result.Offset) != 0) {
        message.Assign(ResidentId);
        message.Append(" unloaded");
        StopWithMessage(message, 0);
    }
    message.Assign("Unable to unload ");
    message.Append(ResidentId);
    StopWithMessage(message, UnloadRefused);
}

bool ParseOptions(const CommandTail& tail) {
    CommandOptions.ForceEms = false;
    CommandOptions.ForceXms = false;
    CommandOptions.ForceDisk = false;
    bool runDirect = true;
    for (uint8_t i = 1; i <= tail.Count; ++i) {
        Argument a = GetArgument(tail, i);
        UpperCaseText(a);
        if (a.Equals("-?") || a.Equals("?")) RejectOption(a, false);
        if (a.Length < 2 || a[0] != '/') continue;
        const char option = a[1];
        switch (option) {
            case 'D':
            case 'E':
            case 'S':
            case 'T':
            case 'U':
            case 'X': runDirect = false; break;
            default: break;
        }
        switch (option) {
            case 'T': break;
            case 'D': CommandOptions.ForceDisk = true; break;
            case 'E': CommandOptions.ForceEms = true; break;
            case 'X': CommandOptions.ForceXms = true; break;
            case 'S': {
                if (i == tail.Count) RejectOption(a, true);
                CommandOptions.ForceDisk = true;
                ++i;
                Argument p = GetArgument(tail, i);
                UpperCaseText(p);
                if (p.Length > LongestSwapPath) RejectOption(p, true);
                SwapPathText path;
                path.Append(p);
                CommandOptions.SwapPath = AddTrailingBackslash(path);
                break;
            }
            case 'U': UnloadCommand();
            case '?': RejectOption(a, false);
            default: RejectOption(a, true);
        }
    }
    return runDirect;
}
