// The windowed text console, on text video memory and the BIOS.
#include "platform/console.h"

#include "platform/bios_data.h"
#include "platform/install_only.h"
#include "platform/machine.h"
#include "platform/pit8253.h"

namespace {

struct ConsoleRecord {
    uint8_t Left, Top, Right, Bottom;  // window, screen coordinates
    uint8_t LimitColumns, LimitRows;
    uint8_t Attribute;
    uint8_t Column, Row;    // cursor, window coordinates
    uint16_t Stride;        // screen columns in video memory
    uint16_t VideoSegment;  // of the shown page
    uint8_t Page;           // the shown page, for the BIOS cursor
    uint8_t PendingScan;    // scan code of an extended key, for the next ReadKey
    bool ScanPending;
    uint32_t LoopsPerMs;
    bool BellSounding;
    uint16_t BellStart;  // timer tick at which the bell began
};

ConsoleRecord Console;

uint8_t Width() { return static_cast<uint8_t>(Console.Right - Console.Left + 1); }
uint8_t Height() { return static_cast<uint8_t>(Console.Bottom - Console.Top + 1); }

uint16_t CellOffset(uint8_t screenColumn, uint8_t screenRow) {
    return static_cast<uint16_t>(((screenRow - 1) * Console.Stride + (screenColumn - 1)) * 2);
}

void PutCell(uint8_t screenColumn, uint8_t screenRow, uint8_t c, uint8_t attribute) {
    PokeWord(Console.VideoSegment, CellOffset(screenColumn, screenRow), MakeWord(attribute, c));
}

void ClearRow(uint8_t screenRow) {
    const uint16_t blank = MakeWord(Console.Attribute, ' ');
    uint16_t at = CellOffset(Console.Left, screenRow);
    for (uint8_t n = Width(); n != 0; --n, at = static_cast<uint16_t>(at + 2))
        PokeWord(Console.VideoSegment, at, blank);
}

// The hardware cursor lags behind the text written by WriteCharDeferred.
bool CursorBehind;

void SyncCursor() {
    CursorBehind = false;
    Registers r{};
    r.AX = 0x0200;
    r.BX = MakeWord(Console.Page, 0);
    r.DX = MakeWord(static_cast<uint8_t>(Console.Top + Console.Row - 2),
                    static_cast<uint8_t>(Console.Left + Console.Column - 2));
    CallInterrupt(0x10, r);
}

// Row by row, each a block move of the window's width.
void ScrollUp() {
    const auto bytes = static_cast<uint16_t>(Width() * 2);
    const uint16_t stride = static_cast<uint16_t>(Console.Stride * 2);
    uint16_t at = CellOffset(Console.Left, Console.Top);
    for (uint8_t y = Console.Top; y < Console.Bottom; ++y, at = static_cast<uint16_t>(at + stride))
        FarCopy(FarPointer{at, Console.VideoSegment},
                FarPointer{static_cast<uint16_t>(at + stride), Console.VideoSegment}, bytes);
    ClearRow(Console.Bottom);
}

void LineFeed() {
    if (Console.Row < Height())
        ++Console.Row;
    else
        ScrollUp();
}

// The bell sounds for about 150 ms (three timer ticks) while the program
// goes on: writing a BEL never stops the reading of the line. One bell at a
// time; a BEL while it sounds is dropped.
constexpr uint16_t BellTicks = 3;

uint16_t Ticks() { return PeekWord(Bios::DataSegment, Bios::TimerTicks); }

void ServiceBell() {
    if (Console.BellSounding && static_cast<uint16_t>(Ticks() - Console.BellStart) >= BellTicks)
        ToneOff();
}

void Bell() {
    ServiceBell();
    if (Console.BellSounding) return;
    Tone(800);
    Console.BellSounding = true;
    Console.BellStart = Ticks();
}

// Stores one character without moving the hardware cursor.
void Put(char ch) {
    const uint8_t c = static_cast<uint8_t>(ch);
    switch (c) {
        case 7: Bell(); break;
        case 8:
            if (Console.Column > 1) --Console.Column;
            break;
        case 13: Console.Column = 1; break;
        case 10: LineFeed(); break;
        default:
            PutCell(static_cast<uint8_t>(Console.Left + Console.Column - 1),
                    static_cast<uint8_t>(Console.Top + Console.Row - 1), c, Console.Attribute);
            if (Console.Column < Width()) {
                ++Console.Column;
            } else {
                Console.Column = 1;
                LineFeed();
            }
    }
}

void ReadScreenGeometry() {
    Console.Stride = PeekWord(Bios::DataSegment, Bios::ScreenColumns);
    if (Console.Stride == 0) Console.Stride = 80;
    Console.VideoSegment = PeekByte(Bios::DataSegment, Bios::VideoMode) == 7
                               ? Bios::MonoTextSegment
                               : Bios::ColourTextSegment;
    Console.VideoSegment = static_cast<uint16_t>(
        Console.VideoSegment + PeekWord(Bios::DataSegment, Bios::ActivePageStart) / 16);
    Console.Page = PeekByte(Bios::DataSegment, Bios::ActivePage);
}

// The delay loop's body: an I/O read takes about the same time on every bus.
inline void DelayStep() { (void)InPort(Pit::SystemControl); }

void CalibrateDelay() {
    const uint16_t start = PeekWord(Bios::DataSegment, Bios::TimerTicks);
    while (PeekWord(Bios::DataSegment, Bios::TimerTicks) == start) DelayStep();
    const uint16_t tick = PeekWord(Bios::DataSegment, Bios::TimerTicks);
    uint32_t count = 0;
    while (PeekWord(Bios::DataSegment, Bios::TimerTicks) == tick) {
        DelayStep();
        ++count;
    }
    // One timer tick is 54.9 ms.
    Console.LoopsPerMs = count / 55;
    if (Console.LoopsPerMs == 0) Console.LoopsPerMs = 1;
}

}  // namespace

INSTALL_ONLY void InitialiseConsole() {
    ReadScreenGeometry();
    Console.LimitColumns = 80;
    Console.LimitRows = 25;
    Console.Left = 1;
    Console.Top = 1;
    Console.Right = 80;
    Console.Bottom = 25;
    Registers r{};
    r.AX = 0x0300;  // cursor position of page 0
    CallInterrupt(0x10, r);
    Console.Column = static_cast<uint8_t>(LowByte(r.DX) + 1);
    Console.Row = static_cast<uint8_t>(HighByte(r.DX) + 1);
    if (Console.Column > 80) Console.Column = 1;
    if (Console.Row > 25) Console.Row = 1;
    r = {};
    r.AX = 0x0800;  // character and attribute under the cursor
    CallInterrupt(0x10, r);
    Console.Attribute = static_cast<uint8_t>(HighByte(r.AX) & 0x7F);
    Console.ScanPending = false;
    CalibrateDelay();
}

void ResetConsole() { Console = {}; }

void SetWindow(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom) {
    if (left < 1 || top < 1 || left > right || top > bottom) return;
    if (right > Console.LimitColumns || bottom > Console.LimitRows) return;
    Console.Left = left;
    Console.Top = top;
    Console.Right = right;
    Console.Bottom = bottom;
    Console.Column = 1;
    Console.Row = 1;
    SyncCursor();
}

void SetScreenLimit(uint8_t columns, uint8_t rows) {
    ReadScreenGeometry();
    Console.LimitColumns = columns;
    Console.LimitRows = rows;
    Console.Right = columns;
    Console.Bottom = rows;
}

void SetTextMode(uint8_t mode) {
    Registers r{};
    r.AX = mode;
    CallInterrupt(0x10, r);
    ReadScreenGeometry();
}

uint8_t WindowLeft() { return Console.Left; }
uint8_t WindowTop() { return Console.Top; }
uint8_t WindowRight() { return Console.Right; }
uint8_t WindowBottom() { return Console.Bottom; }

void SetTextColour(uint8_t colour) {
    // A colour above 15 sets the blink bit.
    uint8_t a = static_cast<uint8_t>((Console.Attribute & 0x70) | (colour & 0x0F));
    if (colour > 15) a = static_cast<uint8_t>(a | 0x80);
    Console.Attribute = a;
}

void SetBackground(uint8_t colour) {
    Console.Attribute = static_cast<uint8_t>((Console.Attribute & 0x8F) | ((colour & 0x07) << 4));
}

uint8_t TextAttribute() { return Console.Attribute; }
void SetTextAttribute(uint8_t attribute) { Console.Attribute = attribute; }

void ClearWindow() {
    for (uint8_t y = Console.Top; y <= Console.Bottom; ++y) ClearRow(y);
    Console.Column = 1;
    Console.Row = 1;
    SyncCursor();
}

void GoTo(uint8_t column, uint8_t row) {
    if (column < 1 || row < 1 || column > Width() || row > Height()) return;
    Console.Column = column;
    Console.Row = row;
    SyncCursor();
}

uint8_t WhereColumn() { return Console.Column; }
uint8_t WhereRow() { return Console.Row; }

void WriteChar(char c) {
    Put(c);
    SyncCursor();
}

void WriteCharDeferred(char c) {
    Put(c);
    CursorBehind = true;
}

void CatchUpCursor() {
    if (CursorBehind) SyncCursor();
}

void WriteText(const char* text) {
    while (*text) Put(*text++);
    SyncCursor();
}

void WriteRepeated(char c, uint16_t count) {
    while (count--) Put(c);
    SyncCursor();
}

void WriteNumber(uint32_t value) {
    char digits[10];
    uint8_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    while (n) Put(digits[--n]);
    SyncCursor();
}

void NewLine() {
    Put(13);
    Put(10);
    SyncCursor();
}

bool KeyWaiting() {
    ServiceBell();
    if (Console.ScanPending) return true;
    Registers r{};
    r.AX = 0x0100;
    CallInterrupt(0x16, r);
    return (r.Flags & ZeroFlag) == 0;
}

char ReadKey() {
    if (Console.ScanPending) {
        Console.ScanPending = false;
        return static_cast<char>(Console.PendingScan);
    }
    while (Console.BellSounding && !KeyWaiting()) {
    }
    Registers r{};
    r.AX = 0x0000;
    CallInterrupt(0x16, r);
    const uint8_t ascii = LowByte(r.AX);
    if (ascii == 0) {
        Console.PendingScan = HighByte(r.AX);
        Console.ScanPending = true;
    }
    return static_cast<char>(ascii);
}

void ReadLine(String255& line, uint8_t longest) {
    line.Clear();
    for (;;) {
        const uint8_t c = static_cast<uint8_t>(ReadKey());
        if (c == 0) {
            (void)ReadKey();  // the scan code of an extended key
        } else if (c == 13) {
            NewLine();
            return;
        } else if (c == 8) {
            if (!line.Empty()) {
                --line.Length;
                WriteText("\b \b");
            }
        } else if (c == 27) {
            while (!line.Empty()) {
                --line.Length;
                WriteText("\b \b");
            }
        } else if (c >= 32 && c != 127 && line.Length < longest) {
            line.Append(static_cast<char>(c));
            WriteChar(static_cast<char>(c));
        }
    }
}

void Tone(uint16_t hertz) {
    Console.BellSounding = false;
    if (hertz < 19) hertz = 19;  // the divisor must fit in 16 bits
    const uint16_t divisor = static_cast<uint16_t>(Pit::InputHz / hertz);
    OutPort(Pit::ModeControl, Pit::Channel2SquareWave);
    OutPort(Pit::Channel2, LowByte(divisor));
    OutPort(Pit::Channel2, HighByte(divisor));
    OutPort(Pit::SystemControl,
            static_cast<uint8_t>(InPort(Pit::SystemControl) | Pit::SpeakerGate | Pit::SpeakerData));
}

void ToneOff() {
    Console.BellSounding = false;
    OutPort(Pit::SystemControl, static_cast<uint8_t>(InPort(Pit::SystemControl) &
                                                     ~(Pit::SpeakerGate | Pit::SpeakerData)));
}

void DelayMs(uint16_t ms) {
    while (ms--)
        for (uint32_t i = 0; i < Console.LoopsPerMs; ++i) DelayStep();
}
