// The about screen and the README pager.
#include "app/info_screens.h"

#include "app/main_menu.h"
#include "app/screen_frame.h"
#include "app/settings_file.h"
#include "app/terminal_state.h"
#include "platform/console.h"
#include "platform/runtime.h"

namespace {
constexpr char Escape = 27;
constexpr char LowerHalfBlock = static_cast<char>(0xDC);
constexpr int16_t PageLines = 14;
// A row of the page: five spaces of indent and 71 characters fill the
// window's 76 columns (fewer in a narrower window). A longer line goes on in
// the rows below it.
constexpr uint8_t Indent = 5;
constexpr uint8_t RowChars = 71;

uint8_t RowWidth() {
    const auto width = static_cast<uint8_t>(WindowRight() - WindowLeft() + 1);
    if (width > Indent + RowChars) return RowChars;
    return width > Indent + 1 ? static_cast<uint8_t>(width - Indent) : 1;
}

struct PagerRecord {
    int16_t LineCount;  // rows shown on this page
    bool Quit;
    bool Shown;  // any row of the file shown at all
};
PagerRecord Pager;

void PageBreakPrompt() {
    NewLine();
    CenteredLine("Press any key to continue or ESC to quit reading", true);
    const char key = ReadKey();
    if (key == 0) (void)ReadKey();
    if (key == Escape) Pager.Quit = true;
    ClearWindow();
    Pager.LineCount = 0;
}

void StartPage() {
    ClearWindow();
    NewLine();
    CenteredLine("ADDITIONAL INFORMATION TO GET STARTED", true);
    NewLine();
    NewLine();
}

void ShowRow(const char* chars, uint8_t length) {
    ++Pager.LineCount;
    Pager.Shown = true;
    WriteText("     ");
    for (uint8_t i = 0; i < length; ++i) WriteChar(chars[i]);
    // A full row has already taken the cursor to the next one.
    if (WhereColumn() != 1) NewLine();
    if (Pager.LineCount == PageLines) PageBreakPrompt();
}

// Of a full row whose line goes on, the part to show: up to its last space,
// so that a word is not split across rows (unless it fills the row alone).
// A space right after the row is where it breaks: it is not carried to the
// start of the next row.
uint8_t RowBreak(const PString<RowChars>& row, TextFile& file) {
    uint8_t next = 0;
    if (PeekTextChar(file, next) && next == ' ') {
        ++file.Position;
        return row.Length;
    }
    for (uint8_t i = row.Length; i > 1; --i)
        if (row.Chars[i - 1] == ' ') return i;
    return row.Length;
}

const char* const ModemLineText[] = {
    "This software will allow a Hayes-compatible ASCII modem to function as an",
    "ASCII Telecommunication Device for the Deaf (TDD).  It will communicate",
    "only with other ASCII devices for person-to-person conversation.",
    "",
    "Most TDDs communicate in Baudot code.  This software will not communicate",
    "with a Baudot TDD unless the Baudot TDD has a 300-baud ASCII feature and",
    "the feature is turned on. (It will not work at 110 baud.)",
    nullptr,
};
}  // namespace

const char* const* AboutLineText = ModemLineText;

void ResetPager() { Pager = {}; }

void ShowAboutScreen() {
    SetBorderColour(Colour::Red);
    SetWindow(1, 1, 80, 25);
    SetBackground(Colour::Red);
    SetTextColour(Colour::Yellow);
    ClearWindow();
    SetCursorHidden(true);
    SetWindow(2, 2, 78, 24);
    SetBackground(Colour::White);
    SetTextColour(Colour::Black);
    ClearWindow();
    SetWindow(3, 2, 78, 23);
    SetTextColour(Colour::Black);
    NewLine();
    CenteredLine("TALVORIN Version 1.2: a text telephone", false);
    CenteredLine("By the TALVORIN project, 2026", false);
    CenteredLine("", false);
    CenteredLine("Free software for deaf and hard-of-hearing people", false);
    CenteredLine("Source code and documentation: the TALVORIN project repository", false);
    NewLine();
    NewLine();
    SetTextColour(Colour::Blue);
    SetBackground(Colour::White);
    for (const char* const* line = AboutLineText; *line != nullptr; ++line) {
        WriteText(*line);
        NewLine();
    }
    const char* settings[] = {
        "",
        "You will not have to worry about the complex settings, such as half/full",
        "duplex, 7 or 8 bits, parity, and stop bits. This program handles these",
    };
    for (const char* line : settings) {
        WriteText(line);
        NewLine();
    }
    WriteText("settings automatically. ");
    if (TerminalState.ReadmePresent) WriteText("More information is available in the MAIN MENU.");
    NewLine();
    NewLine();
    CenteredLine("This is a freeware program.  Please distribute it.", false);
    NewLine();
    NewLine();
    CenteredLine("Press any key to continue", true);
    SetWindow(1, 1, 80, 25);
    SetBackground(Colour::Black);
    SetTextColour(Colour::Red);
    GoTo(4, 25);
    WriteRepeated(LowerHalfBlock, 76);
    for (uint8_t row = 3; row <= 24; ++row) {
        GoTo(79, row);
        WriteChar(' ');
    }
    // No key of this screen may reach the menu.
    (void)ReadKey();
    while (KeyWaiting()) (void)ReadKey();
}

void ShowInformation() {
    StatusBar(StatusHint::NoHint);
    SetTextColour(Colour::White);
    NewLine();
    TextFile file;
    if (!OpenTextFile(ReadmeFileName, file)) {
        ShowMainMenu();
        return;
    }
    Pager.LineCount = 0;
    Pager.Quit = false;
    Pager.Shown = false;
    // The row being filled; after a break it holds the start of the next row.
    PString<RowChars> row;
    const uint8_t rowWidth = RowWidth();
    bool broken = false;  // the line goes on from the row above
    while (!Pager.Quit && (!row.Empty() || !TextFileAtEnd(file))) {
        if (Pager.LineCount == 0) StartPage();
        const bool ended = ReadTextPiece(file, row.Chars, rowWidth, row.Length);
        const uint8_t shown = ended ? row.Length : RowBreak(row, file);
        if (!row.Empty() || (Pager.LineCount > 0 && !broken)) ShowRow(row.Chars, shown);
        broken = !ended;
        row.Length = static_cast<uint8_t>(row.Length - shown);
        for (uint8_t i = 0; i < row.Length; ++i) row.Chars[i] = row.Chars[shown + i];
    }
    if (!Pager.Quit) {
        if (!Pager.Shown) {
            StartPage();
            WriteText("     README. is empty: there is nothing in it to show.");
            NewLine();
        }
        PageBreakPrompt();
    }
    CloseTextFile(file);
    ShowMainMenu();
}
