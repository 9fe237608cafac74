// The main menu box.
#include "app/main_menu.h"

#include "app/screen_frame.h"
#include "app/terminal_state.h"
#include "platform/console.h"

namespace {
// The box spans columns 23 to 55, two borders around 31 characters, and rows 6 to 16. The title
// text is padded to exactly InnerWidth.
constexpr uint8_t BoxColumn = 23, BoxTop = 6, BoxBottom = 16, InnerWidth = 31;
constexpr uint8_t EntryColumn = 25;

void BoxLine(uint8_t row, char left, char fill, char right) {
    GoTo(BoxColumn, row);
    WriteChar(left);
    WriteRepeated(fill, InnerWidth);
    WriteChar(right);
}
}  // namespace

void ShowMainMenu() {
    StatusBar(StatusHint::SeeMainMenu);
    // With an answer pending only the status bar is renewed; the window is left as it is.
    if (TerminalState.AnswerNow) return;
    ClearWindow();
    SetTextColour(Colour::White);
    SetBackground(Colour::White);
    BoxLine(BoxTop, '\xC9', '\xCD', '\xBB');
    for (uint8_t row = BoxTop + 1; row < BoxBottom; ++row) BoxLine(row, '\xBA', ' ', '\xBA');
    BoxLine(BoxBottom, '\xC8', '\xCD', '\xBC');
    GoTo(BoxColumn + 1, BoxTop + 1);
    SetBackground(Colour::Red);
    SetTextColour(Colour::White);
    WriteText("           MAIN MENU           ");
    SetTextColour(Colour::Black);
    SetBackground(Colour::White);
    GoTo(EntryColumn, 9);
    WriteText("KEY\xCD\xCD  FUNCTION\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD");
    SetTextColour(Colour::Blue);
    // Without a README its entry is null and is skipped without a gap, because the row advances
    // only for entries drawn. Five entries fill rows 10 to 14, which leaves row 15 for the cursor
    // inside the box.
    const char* entries[] = {
        "  A    Answer the phone. ",
        "  D    Dial the phone.       ",
        "  S    Set up this program.",
        TerminalState.ReadmePresent ? "  T    TDD/ASCII information." : nullptr,
        "  X    Exit this program.",
    };
    uint8_t row = 10;
    for (const char* entry : entries) {
        if (!entry) continue;
        GoTo(EntryColumn, row++);
        WriteText(entry);
    }
    GoTo(EntryColumn, row);
    // Text written after the menu starts on black again.
    SetBackground(Colour::Black);
}
