// Run-time support: program end, DOS file calls with I/O
// result codes, and the critical-error handler that turns DOS's abort/retry
// prompt into a failed call.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "platform/machine.h"

// Notes the vectors found at start (platform/start_record.h), makes the heap
// empty and installs the critical-error handler.
void InitialiseRuntime();
// The run-time's state as at program load (ResetProgramGlobals).
void ResetRuntime();

// Puts back the vectors noted at start and ends the program with the exit
// code.
[[noreturn]] void EndProgram(uint8_t exitCode);

// The procedure that every program end runs first (a normal end, an I/O
// error's, a halt). One that installs itself keeps the one it replaces and
// puts it back when it runs, so that every installed procedure runs, the
// last installed first.
using ExitProcedure = void (*)();
extern ExitProcedure ExitProc;

// Reports an unexpected file error (and, when given, a line that says what to
// do) and ends the program with that code.
[[noreturn]] void IoErrorStop(uint16_t code, const char* fileName, const char* advice = nullptr);

// Result of the last DOS file call: 0 on success, the DOS error code, or
// 150 plus the critical-error code when DOS met a critical error (150 is a
// write-protected disk).
extern uint16_t IoResult;
constexpr uint16_t IoWriteProtected = 150;

// DOS file handles. Names are zero-terminated.
bool DosCreate(const char* name, uint16_t& handle);
bool DosOpenRead(const char* name, uint16_t& handle);
bool DosRead(uint16_t handle, void* buffer, uint16_t count, uint16_t& done);
bool DosWrite(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done);
bool DosClose(uint16_t handle);

// The DTA record of a directory search.
struct [[gnu::packed]] FindRecord {
    uint8_t Reserved[21];
    uint8_t Attribute;
    uint16_t Time;
    uint16_t Date;
    uint32_t Size;
    char Name[13];
};
static_assert(sizeof(FindRecord) == 43, "DOS DTA layout");
static_assert(offsetof(FindRecord, Attribute) == 21 && offsetof(FindRecord, Size) == 26 &&
                  offsetof(FindRecord, Name) == 30,
              "DOS DTA layout");

// Find first with an attribute mask; the result goes into record.
bool DosFindFirst(const char* pattern, uint8_t attributes, FindRecord& record);

// DOS version: major in the low byte, minor in the high byte (as AX of 30h).
uint16_t DosVersion();

// Time of day from DOS.
struct DosTime {
    uint8_t Hours, Minutes, Seconds, Hundredths;
};
DosTime DosTimeOfDay();

// Vectors through DOS.
FarPointer GetVector(uint8_t number);
void SetVector(uint8_t number, FarPointer handler);

// A text file read line by line through a small buffer. A line ends at CR LF,
// LF or CR; Ctrl-Z ends the file.
struct TextFile {
    uint16_t Handle;
    uint16_t Position, Count;
    bool AtEnd;
    uint8_t Buffer[128];
};
bool OpenTextFile(const char* name, TextFile& file);
bool TextFileAtEnd(TextFile& file);
// The next character without reading it; false at the end of the file.
bool PeekTextChar(TextFile& file, uint8_t& c);
// Reads on in the current line into line from length on, until the line
// ends (true; its line end is read too) or line holds capacity characters
// (false; more of the line follows and is read by the next call).
bool ReadTextPiece(TextFile& file, char* line, uint8_t capacity, uint8_t& length);
void CloseTextFile(TextFile& file);
