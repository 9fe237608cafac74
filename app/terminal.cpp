// The terminal's entry and main loop.
#include "app/terminal.h"

#include "app/call_control.h"
#include "app/conversation.h"
#include "app/info_screens.h"
#include "app/main_menu.h"
#include "app/modem_dialogue.h"
#include "app/modem_init.h"
#include "app/screen_frame.h"
#include "app/serial_port.h"
#include "app/settings_file.h"
#include "app/setup.h"
#include "platform/console.h"

namespace {
constexpr uint16_t MenuReturnCs = 1000;  // idle time after a ring alert before the menu comes back
constexpr char Escape = 27;

}  // namespace

void HandleKey() {
    TerminalStateRecord& t = TerminalState;
    // AnswerNow stands in for a pressed 'A', so the keyboard is neither waited for nor read while
    // it is set.
    if (!KeyWaiting() && !t.AnswerNow) return;
    char key = 'A';
    if (!t.AnswerNow) key = UpperCase(ReadKey());
    if (key == 0) {
        (void)ReadKey();  // the scan code of an extended key
        return;
    }
    // During a call the letters are conversation, not menu commands; ESC alone keeps its meaning
    // and hangs up. Letters have already been turned into capitals here.
    if (key != Escape && t.OnLine) {
        SendTypedChar(key);
        return;
    }
    switch (key) {
        case 'A': Answer(); break;
        case 'D': Dial(); break;
        case 'S':
            t.MenuCurrent = true;
            // The port is closed first because set-up writes test values into the UART's
            // registers. It is opened again even after a cancelled dialogue, and the modem is
            // initialised last because that needs an open port.
            ClosePort();
            RunSetup(true);
            OpenPort();
            InitialiseModem();
            break;
        case 'T':
            if (t.ReadmePresent) ShowInformation();
            break;
        case 'X':
            ClearWindow();
            // The main loop finishes its current round before it sees this.
            t.ExitRequested = true;
            break;
        case Escape:
            if (t.OnLine)
                HangUp();
            else
                ShowMainMenu();
            break;
        default: break;
    }
}

void ShutdownModem() {
    TerminalStateRecord& t = TerminalState;
    if (t.OnLine) HangUp();
    // Clears an earlier result before the reset command is sent.
    t.LastResult = ModemResult::None;
    if (Settings.AcceptsAtz) {
        if (SendCommand("ATZ\r") != ModemResult::Ok) {
            t.LastResult = ModemResult::Error;
            ReportResult();
            // Leaves two seconds to read the report before RunTerminal clears the screen.
            WaitCs(200);
        }
    }
    // Discards whatever the modem sent that nobody has read.
    RingReset();
}

void RunTerminal(RunMode mode) {
    constexpr uint8_t CursorCatchUpChars = 76;
    uint8_t charsBehind = 0;
    TerminalStateRecord& t = TerminalState;
    // '0' stands for no port chosen: if no settings are loaded, the dialogue then refuses ESC.
    Settings.Port = '0';
    t.AnswerNow = mode == RunMode::AnswerPopup;
    // Needed before RunSetup, as the addresses and interrupt lines of ports 3 and 4 depend on it.
    t.MicroChannel = DetectMicroChannel();
    t.AnswerInProgress = false;
    t.ReadmePresent = FileExists(ReadmeFileName);
    if (mode == RunMode::Direct) ShowAboutScreen();
    t.OnLine = false;
    DrawDesktop();
    RunSetup(false);
    OpenPort();
    InitialiseModem();
    ShowMainMenu();
    while (!t.ExitRequested) {
        HandleKey();
        if (t.OnLine) {
            PollModem(true);
            // The cursor moves once a burst (and once a row in a long one),
            // not after every character.
            if (RingIsEmpty() || ++charsBehind == CursorCatchUpChars) {
                // The limit of 76 is the width of the work window. The count grows only while more
                // bytes are waiting, and an emptied ring starts it afresh.
                CatchUpCursor();
                charsBehind = 0;
            }
        } else {
            PollModem(false);
            // Ten seconds after the alert the menu returns; setting MenuCurrent keeps it from
            // being redrawn in every later round.
            if (!t.MenuCurrent && ElapsedCs(t.RingAlertEnd) > MenuReturnCs) {
                t.MenuCurrent = true;
                ShowMainMenu();
            }
        }
        if (t.LastResult != ModemResult::None) ReportResult();
        // The new modem is initialised once no call is up and no result is pending, so the
        // commands do not disturb either.
        if (t.ModemReplaced && !t.OnLine && t.LastResult == ModemResult::None) {
            t.ModemReplaced = false;
            InitialiseModem();
        }
    }
    // Comes before ClosePort because hanging up and ATZ need the open port. The pop-up mode leaves
    // the modem as it is.
    if (mode == RunMode::Direct) ShutdownModem();
    ClosePort();
    RestoreDosScreen();
}
