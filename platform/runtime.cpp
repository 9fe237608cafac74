// Run-time support: program end and DOS file calls.
#include "platform/runtime.h"

#include "platform/console.h"
#include "platform/critical_error.h"
#include "platform/heap.h"
#include "platform/install_only.h"
#include "platform/interrupt_frame.h"
#include "platform/start_record.h"

uint16_t IoResult;

namespace {

constexpr uint8_t CriticalErrorVector = 0x24;
constexpr uint8_t CtrlBreakVector = 0x23;
bool RuntimeInstalled;

// Calls DOS and sets IoResult from the outcome.
bool DosCall(Registers& r) {
    CriticalErrorCode = 0xFF;
    CallInterrupt(0x21, r);
    if ((r.Flags & CarryFlag) == 0) {
        IoResult = 0;
        return true;
    }
    IoResult = CriticalErrorCode != 0xFF ? static_cast<uint16_t>(150 + CriticalErrorCode) : r.AX;
    return false;
}

void PointDsDx(Registers& r, const void* data) {
    const FarPointer p = ProgramAddress(data);
    r.DS = p.Segment;
    r.DX = p.Offset;
}

// Ctrl-C and Ctrl-Break: DOS would end the program inside any call (with
// BREAK=ON) with the serial port hooked. The program ends only through its
// own exit path, so the handler returns and DOS goes on with the call.
void CtrlBreakHandler(InterruptFrame&) {}

}  // namespace

FarPointer GetVector(uint8_t number) {
    Registers r{};
    r.AX = MakeWord(0x35, number);
    CallInterrupt(0x21, r);
    return FarPointer{r.BX, r.ES};
}

void SetVector(uint8_t number, FarPointer handler) {
    Registers r{};
    r.AX = MakeWord(0x25, number);
    r.DS = handler.Segment;
    r.DX = handler.Offset;
    CallInterrupt(0x21, r);
}

ExitProcedure ExitProc;

void ResetRuntime() {
    ExitProc = nullptr;
    IoResult = 0;
    RuntimeInstalled = false;
    CriticalErrorCode = 0xFF;
}

INSTALL_ONLY void InitialiseRuntime() {
    RecordStartVectors();
    InitialiseHeap();
    IoResult = 0;
    CriticalErrorCode = 0xFF;
    SetVector(CriticalErrorVector, HandlerAddress(CriticalErrorHandler));
    SetVector(CtrlBreakVector, HandlerAddress(CtrlBreakHandler));
    RuntimeInstalled = true;
}

void EndProgram(uint8_t exitCode) {
    while (ExitProc) {
        const ExitProcedure procedure = ExitProc;
        ExitProc = nullptr;
        procedure();
    }
    if (RuntimeInstalled) {
        RestoreStartVectors();
        RuntimeInstalled = false;
    }
    Registers r{};
    r.AX = MakeWord(0x4C, exitCode);
    CallInterrupt(0x21, r);
    for (;;) {
    }
}

void IoErrorStop(uint16_t code, const char* fileName, const char* advice) {
    NewLine();
    WriteText("I/O error ");
    WriteNumber(code);
    WriteText(" on ");
    WriteText(fileName);
    NewLine();
    if (advice) {
        WriteText(advice);
        NewLine();
    }
    EndProgram(static_cast<uint8_t>(code > 255 ? 255 : code));
}

bool DosCreate(const char* name, uint16_t& handle) {
    Registers r{};
    r.AX = 0x3C00;
    r.CX = 0;  // normal attributes
    PointDsDx(r, name);
    if (!DosCall(r)) return false;
    handle = r.AX;
    return true;
}

bool DosOpenRead(const char* name, uint16_t& handle) {
    Registers r{};
    r.AX = 0x3D00;
    PointDsDx(r, name);
    if (!DosCall(r)) return false;
    handle = r.AX;
    return true;
}

namespace {
// Read (3Fh) or write (40h) through a handle; done is the count moved.
bool Transfer(uint8_t function, uint16_t handle, const void* buffer, uint16_t count,
              uint16_t& done) {
    Registers r{};
    r.AX = MakeWord(function, 0);
    r.BX = handle;
    r.CX = count;
    PointDsDx(r, buffer);
    if (!DosCall(r)) return false;
    done = r.AX;
    return true;
}
}  // namespace

bool DosRead(uint16_t handle, void* buffer, uint16_t count, uint16_t& done) {
    return Transfer(0x3F, handle, buffer, count, done);
}

bool DosWrite(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done) {
    return Transfer(0x40, handle, buffer, count, done);
}

bool DosClose(uint16_t handle) {
    Registers r{};
    r.AX = 0x3E00;
    r.BX = handle;
    return DosCall(r);
}

bool DosFindFirst(const char* pattern, uint8_t attributes, FindRecord& record) {
    Registers r{};
    r.AX = 0x1A00;  // the search result goes into record
    PointDsDx(r, &record);
    CallInterrupt(0x21, r);
    r = {};
    r.AX = 0x4E00;
    r.CX = attributes;
    PointDsDx(r, pattern);
    return DosCall(r);
}

INSTALL_ONLY uint16_t DosVersion() {
    Registers r{};
    r.AX = 0x3000;
    CallInterrupt(0x21, r);
    return r.AX;
}

DosTime DosTimeOfDay() {
    Registers r{};
    r.AX = 0x2C00;
    CallInterrupt(0x21, r);
    return DosTime{HighByte(r.CX), LowByte(r.CX), HighByte(r.DX), LowByte(r.DX)};
}

namespace {
constexpr uint8_t CtrlZ = 26;

// Makes sure a character is buffered; false at the end of the file.
bool FillText(TextFile& f) {
    if (f.AtEnd) return false;
    if (f.Position < f.Count) return true;
    uint16_t done = 0;
    if (!DosRead(f.Handle, f.Buffer, sizeof f.Buffer, done) || done == 0) {
        f.AtEnd = true;
        return false;
    }
    f.Position = 0;
    f.Count = done;
    return true;
}

}  // namespace

bool PeekTextChar(TextFile& f, uint8_t& c) {
    if (!FillText(f)) return false;
    c = f.Buffer[f.Position];
    if (c == CtrlZ) {
        f.AtEnd = true;
        return false;
    }
    return true;
}

bool OpenTextFile(const char* name, TextFile& file) {
    file.Position = 0;
    file.Count = 0;
    file.AtEnd = false;
    return DosOpenRead(name, file.Handle);
}

bool TextFileAtEnd(TextFile& file) {
    uint8_t c = 0;
    return !PeekTextChar(file, c);
}

bool ReadTextPiece(TextFile& file, char* line, uint8_t capacity, uint8_t& length) {
    uint8_t c = 0;
    while (PeekTextChar(file, c)) {
        if (c == '\n' || c == '\r') {
            ++file.Position;
            if (c == '\r' && PeekTextChar(file, c) && c == '\n') ++file.Position;
            return true;
        }
        if (length >= capacity) return false;
        line[length++] = static_cast<char>(c);
        ++file.Position;
    }
    return true;
}

void CloseTextFile(TextFile& file) { (void)DosClose(file.Handle); }
