// Putting the modem into the state the terminal relies on.
#include "app/modem_init.h"

#include "app/main_menu.h"
#include "app/modem_dialogue.h"
#include "app/screen_frame.h"
#include "app/serial_port.h"
#include "app/settings_file.h"
#include "app/setup.h"
#include "app/terminal_state.h"
#include "platform/console.h"
#include "platform/runtime.h"

namespace {

// The one command line, from the commands the modem accepted at set-up.
String255 InitialisationLine() {
    const SettingsRecord& s = Settings;
    String255 line("AT");
    if (s.AcceptsE1) line.Append("E1");
    if (s.AcceptsV1) line.Append("V1");
    if (s.AcceptsQ0) line.Append("Q0");
    if (s.AcceptsS9) line.Append("S9=8");
    if (s.AcceptsS0) line.Append("S0=0");
    if (s.AcceptsS7) line.Append("S7=255");
    if (s.AcceptsS10) line.Append("S10=35");
    // A modem that accepts the meaningless X99 is not trusted with X7.
    if (s.AcceptsX7 && !s.AcceptsX99)
        line.Append("X7");
    else if (s.AcceptsX4)
        line.Append("X4");
    line.Append('\r');
    return line;
}

void ShowWarningBox() {
    NewLine();
    NewLine();
    SetCursorHidden(false);
    SetTextColour(Colour::LightRed);
    WriteText("     WARNING. Your modem is not responding. You can either press ");
    NewLine();
    WriteText("              \"S\" for set up -or-");
    NewLine();
    WriteText("              \"R\" to retry (maybe modem is off)");
    NewLine();
    WriteText("              \"X\" to exit this program  ");
}

// R, S or X, in upper case; every other key is ignored.
char WarningChoice() {
    for (;;) {
        const char key = UpperCase(ReadKey());
        if (key == 0) {
            (void)ReadKey();  // an extended key's scan code is no choice
            continue;
        }
        if (key == 'R' || key == 'S' || key == 'X') return key;
    }
}
}  // namespace

void InitialiseModem() {
    TerminalStateRecord& t = TerminalState;
    t.PhoneNumber.Clear();
    t.OnLine = false;
    t.MenuCurrent = true;
    bool answered = false;
    while (!answered) {
        SetTextColour(Colour::White);
        SetBackground(Colour::Black);
        ClearWindow();
        SetCursorHidden(true);
        NewLine();
        t.LastResult = ModemResult::None;
        t.ResponseLine.Clear();
        StatusBar(StatusHint::NoHint);
        CenteredLine("Initializing modem...", true);
        WaitCs(static_cast<uint16_t>((UsableSettleDelay() + 1) * SettleStepCs));
        const ModemResult r = SendCommand(InitialisationLine());
        answered = r == ModemResult::Ok || r == ModemResult::Error;
        if (!answered) {
            ShowWarningBox();
            const char choice = WarningChoice();
            if (choice == 'S') {
                ClosePort();
                RunSetup(true);
                OpenPort();
            } else if (choice == 'X') {
                ClosePort();
                RestoreDosScreen();
                EndProgram(1);
            }
            NewLine();
        }
        RingReset();
    }
    ShowMainMenu();
}
