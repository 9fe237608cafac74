// The desktop, status bar, centred lines, cursor and border.
#include "app/screen_frame.h"

#include "platform/console.h"
#include "platform/machine.h"

namespace {
constexpr char DarkShade = static_cast<char>(0xB2);
constexpr char LightShade = static_cast<char>(0xB0);
constexpr char DoubleBar = static_cast<char>(0xBA);
constexpr uint8_t CentreWidth = 75;

uint8_t TextLength(const char* text) {
    uint8_t length = 0;
    while (text[length] && length < 255) ++length;
    return length;
}

// The text is before, the middle's characters and after, in one line: it may
// be longer than any one string holds (a long number inside a message).
void WriteCentred(const char* before, const char* chars, uint8_t length, const char* after,
                  bool highlight) {
    if (highlight) {
        SetBackground(Colour::Blue);
        SetTextColour(Colour::White);
    }
    if (WhereColumn() != 1) NewLine();
    // Filled up to column 75, or in a narrower window up to the column
    // before its last: the fill never wraps, and the cursor waits after it.
    const auto width = static_cast<uint8_t>(WindowRight() - WindowLeft() + 1);
    const uint8_t centre = width > CentreWidth ? CentreWidth : static_cast<uint8_t>(width - 1);
    const uint16_t total = static_cast<uint16_t>(TextLength(before) + length + TextLength(after));
    const uint8_t lead = static_cast<uint8_t>(total <= centre ? (centre - total) / 2 : 0);
    WriteRepeated(' ', lead);
    WriteText(before);
    for (uint8_t i = 0; i < length; ++i) WriteChar(chars[i]);
    WriteText(after);
    while (WhereColumn() <= centre) WriteChar(' ');
    if (highlight) {
        SetTextColour(Colour::White);
        SetBackground(Colour::Black);
    }
}
}  // namespace

void SelectWorkWindow() { SetWindow(WorkLeft, WorkTop, WorkRight, WorkBottom); }

void SetCursorHidden(bool hidden) {
    Registers r{};
    r.AX = 0x0100;
    r.CX = hidden ? 0x2020 : 0x0607;
    CallInterrupt(0x10, r);
}

void SetBorderColour(uint8_t colour) {
    Registers r{};
    r.AX = 0x1001;
    r.BX = MakeWord(colour, 0);
    CallInterrupt(0x10, r);
}

void DrawDesktop() {
    SetWindow(1, 1, 80, 25);
    SetBackground(Colour::Black);
    SetTextColour(Colour::Blue);
    ClearWindow();
    WriteRepeated(DarkShade, 80 * 24);
    GoTo(4, 23);
    WriteRepeated(LightShade, 76);
    for (uint8_t row = 4; row <= 23; ++row) {
        GoTo(79, row);
        WriteChar(LightShade);
    }
    SetBorderColour(Colour::Brown);
    StatusBar(StatusHint::NoHint);
    SetWindow(2, 3, 78, 22);
    ClearWindow();
    SelectWorkWindow();
    SetTextColour(Colour::White);
}

void StatusBar(StatusHint kind) {
    const uint8_t column = WhereColumn();
    const uint8_t row = WhereRow();
    SetWindow(1, 25, 80, 25);
    SetBackground(Colour::LightGrey);
    SetTextColour(Colour::Black);
    ClearWindow();
    if (kind <= StatusHint::SeeMainMenu) {
        WriteText(kind == StatusHint::SeeMainMenu ? " See " : " Press ");
        SetTextColour(Colour::Red);
        WriteText(kind == StatusHint::SeeMainMenu ? "MAIN MENU" : "ESC");
        SetTextColour(Colour::Black);
        WriteText(kind == StatusHint::ToHangUp      ? " to HANG UP"
                  : kind == StatusHint::ForMainMenu ? " for MAIN MENU"
                                                    : " above");
    }
    GoTo(26, 1);
    WriteChar(DoubleBar);
    WriteText(" Person-to-Person Calls Only");
    GoTo(56, 1);
    WriteChar(DoubleBar);
    WriteText(" TAL-VORIN ");
    SetTextColour(Colour::Blue);
    WriteText(VersionLabel);
    SelectWorkWindow();
    GoTo(column, row);
    SetBackground(Colour::Black);
    SetTextColour(Colour::White);
}

void CenteredLine(const char* text, bool highlight) { WriteCentred(text, "", 0, "", highlight); }

void CenteredLine(const char* before, const String255& middle, const char* after, bool highlight) {
    WriteCentred(before, middle.Chars, middle.Length, after, highlight);
}

void RestoreDosScreen() {
    ToneOff();  // a bell may still sound
    SetWindow(1, 1, 80, 25);
    SetBorderColour(Colour::Black);
    SetBackground(Colour::Black);
    SetTextColour(Colour::LightGrey);
    SetCursorHidden(false);
    ClearWindow();
}
