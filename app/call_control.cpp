// Calls: dialling, answering, the ring alert, one message for every
// outcome, the line speed, and hanging up.
#include "app/call_control.h"

#include "app/main_menu.h"
#include "app/modem_dialogue.h"
#include "app/screen_frame.h"
#include "app/serial_port.h"
#include "app/settings_file.h"
#include "app/terminal_state.h"
#include "platform/console.h"

namespace {
// Each cycle waits at most 5 + 3 centiseconds, so 18 cycles give up to 144, about a second and a
// half of alert for one RING.
constexpr uint8_t AlertCycles = 18;
constexpr uint16_t AlertHighHz = 900, AlertLowHz = 550;
constexpr char Escape[] = {27, 0};
// "ATD", the dial type, the number and "\r" fit in one 255-character command.
constexpr uint8_t LongestNumber = String255::MaxLength - 5;

void Message(const char* text) { CenteredLine(text, true); }

void DiscardKeys() {
    while (KeyWaiting()) (void)ReadKey();
}

// NO CARRIER counts as success beside OK, because a modem that drops a call may report the lost
// carrier instead of acknowledging the command.
bool Worked(ModemResult r) { return r == ModemResult::NoCarrier || r == ModemResult::Ok; }

// The modem did not acknowledge: one message in a cleared window.
void CannotCommunicate() {
    // ReportResult takes what it prints from LastResult, so the failure is passed to it as if the
    // modem had replied ERROR.
    TerminalState.LastResult = ModemResult::Error;
    ReportResult();
}

void AlertFrame(uint8_t colour, uint8_t background, uint16_t hertz, uint16_t waitCs) {
    SetTextColour(colour);
    SetBackground(background);
    Tone(hertz);
    ClearWindow();
    GoTo(1, 11);
    Message("*** Your phone is ringing. Press \"A\" to answer ***");
    // This wait goes on reading the modem, unlike WaitCs, and ends early once a result is stored.
    WaitForResult(waitCs);
}
}  // namespace

// Turns the stored result into a message and the matching line state, then consumes it. OK and
// None return at once and leave OnLine, LastResult and the receive ring as they were.
void ReportResult() {
    TerminalStateRecord& t = TerminalState;
    const ModemResult result = t.LastResult;
    if (result == ModemResult::Ok || result == ModemResult::None) return;
    // NO CARRIER leaves the conversation on the screen above its message, and the ring alert
    // clears the window itself.
    if (result != ModemResult::NoCarrier && result != ModemResult::Ring) ClearWindow();
    if (result == ModemResult::NoCarrier) NewLine();
    NewLine();
    switch (result) {
        case ModemResult::NoCarrier:
            // OnLine still holds the state from before this result, which separates a dropped call
            // from a dial that was not answered. After "CONNECT TEXTPHONE EDT DEVICE AT 110 BAUD",
            // LineMode is "EDT DEVICE AT 110 BAUD" and is named in the message.
            if (t.OnLine && t.LineNamed)
                CenteredLine("*** DISCONNECTED BY OTHER ", t.LineMode, ". HUNG UP ***", true);
            else
                Message(t.OnLine ? "*** DISCONNECTED BY OTHER ASCII DEVICE. HUNG UP ***"
                                 : "*** NO ANSWER. HUNG UP ***");
            t.OnLine = false;
            StatusBar(StatusHint::ForMainMenu);
            SetBaud300();
            WaitCs(100);
            SendString("AT\r");
            break;
        case ModemResult::Busy:
            CenteredLine("*** ", t.PhoneNumber, " IS BUSY, TRY LATER ***", true);
            StatusBar(StatusHint::ForMainMenu);
            break;
        // The port was at 300 baud for dialling or answering, so it must change speed before any
        // conversation text passes; the rest is shared with the other connections.
        case ModemResult::Connect1200: SetBaud1200(); [[fallthrough]];
        case ModemResult::Connect:
        case ModemResult::ConnectTdd:
            t.OnLine = true;
            CenteredLine("*** ON LINE WITH OTHER ", t.LineMode, " ***", true);
            StatusBar(StatusHint::ToHangUp);
            break;
        case ModemResult::NoDialtone:
            Message("*** NO DIALTONE. IS YOUR LINE CONNECTED? ***");
            StatusBar(StatusHint::ForMainMenu);
            break;
        case ModemResult::Error: Message("*** CANNOT COMMUNICATE WITH THE MODEM ***"); break;
        case ModemResult::Ring: RingAlert(); break;
        case ModemResult::Ringing: Message("*** OTHER SIDE IS RINGING ***"); break;
        default: break;
    }
    NewLine();
    NewLine();
    // This reads LastResult again, not the copy, because RingAlert clears it and polls the modem
    // meanwhile. The range test depends on the order of the ModemResult values.
    t.OnLine = t.LastResult >= ModemResult::Connect && t.LastResult <= ModemResult::Connect1200;
    SetCursorHidden(!t.OnLine);
    // A result left here would make the next WaitForResult return at once, and Dial's loop would
    // report RINGING over and over.
    t.LastResult = ModemResult::None;
    RingReset();
}

// Asks for a number, sends the dial command and waits until the modem gives a final result or a
// key is pressed. An empty number or a single space goes back to the menu with nothing sent.
void Dial() {
    TerminalStateRecord& t = TerminalState;
    NewLine();
    t.MenuCurrent = true;
    // The echo test starts afresh for each call. EchoesSeen goes back to 0 with the flag, since
    // EchoTest checks for a quiet line only at 0 and counts echoes up from there.
    t.EchoTestPending = true;
    t.EchoesSeen = 0;
    t.OnLine = false;
    t.EchoMode = true;
    SetTextColour(Colour::White);
    SetBackground(Colour::Black);
    ClearWindow();
    NewLine();
    Message("*** DIALING MENU ***");
    NewLine();
    NewLine();
    WriteText("What is the phone number? To cancel, just press ENTER.");
    NewLine();
    WriteText("Type the phone number now > ");
    SetCursorHidden(false);
    ReadLine(t.PhoneNumber, LongestNumber);
    if (t.PhoneNumber.Empty() || t.PhoneNumber.Equals(" ")) {
        ShowMainMenu();
        return;
    }
    ClearWindow();
    StatusBar(StatusHint::ToHangUp);
    // The last call may have left the port at 1200 baud.
    SetBaud300();
    t.LastResult = ModemResult::None;
    NewLine();
    CenteredLine("Dialed ", t.PhoneNumber, ". Waiting for connection...", true);
    SetCursorHidden(true);
    // With dial type T and the number 123 the modem receives "ATDT123" and a carriage return.
    String255 command("ATD");
    command.Append(Settings.DialType);
    command.Append(t.PhoneNumber);
    command.Append('\r');
    SendString(command);
    for (;;) {
        // The short time-out lets the loop look at the keyboard between polls.
        WaitForResult(1);
        // Copied first, because ReportResult resets LastResult and the test below would then miss
        // a busy line or a connection.
        const ModemResult r = t.LastResult;
        ReportResult();
        if ((r != ModemResult::None && r != ModemResult::Ringing) || KeyWaiting()) break;
    }
    // Once on line, a waiting key is left alone as the first typing of the conversation; otherwise
    // it cancels the call.
    if (!t.OnLine && KeyWaiting()) {
        HangUp();
        DiscardKeys();
    }
}

void Answer() {
    TerminalStateRecord& t = TerminalState;
    // While this is set RingAlert returns at once, so a further RING does not draw the alert over
    // the answering screen.
    t.AnswerInProgress = true;
    SetBaud300();
    t.LastResult = ModemResult::None;
    ClearWindow();
    StatusBar(StatusHint::ToHangUp);
    t.MenuCurrent = true;
    t.EchoTestPending = true;
    t.EchoesSeen = 0;
    NewLine();
    SetCursorHidden(true);
    Message("PLEASE WAIT FOR CONNECTION...");
    NewLine();
    if (t.AnswerNow) {
        // Cleared before going on, because ShowMainMenu leaves out the menu box and RingAlert does
        // nothing while it is set.
        t.AnswerNow = false;
        WaitCs(200);
    }
    SendString("ATA\r");
    while (!KeyWaiting() && t.LastResult == ModemResult::None) WaitForResult(1);
    // A key takes precedence over a result that arrived in the same pass: the call is dropped and
    // the result is not reported.
    if (KeyWaiting()) {
        HangUp();
        DiscardKeys();
    } else {
        ReportResult();
    }
    // Reached on both paths; left set, it would silence the alert for later calls.
    t.AnswerInProgress = false;
}

// Ends a call or an attempt at one. Off line, a single character breaks off the dialling or
// answering; on line, the modem must first be brought back to command state. Either way the
// terminal ends off line at 300 baud with DTR raised.
void HangUp() {
    TerminalStateRecord& t = TerminalState;
    NewLine();
    NewLine();
    SetTextColour(Colour::White);
    SetBackground(Colour::Black);
    Message("Hanging up....");
    SetCursorHidden(true);
    t.LastResult = ModemResult::None;
    bool hungUp = false;
    if (!t.OnLine) {
        GoTo(1, WhereRow());
        hungUp = Worked(SendCommand(Escape));
    } else {
        bool worked = false;
        for (uint16_t n = 1; n <= 4 && !worked; ++n) {
            worked = Worked(SendCommand("+++"));
            // The pauses grow from 160 to 190, 220 and 250 centiseconds, giving the silence a
            // Hayes modem needs around "+++".
            if (!worked) WaitForResult(static_cast<uint16_t>(30 * (n + 1) + 100));
        }
        // The modem may have changed state although its reply came too late to count; an answer to
        // a plain AT shows that it is listening.
        if (!worked) worked = Worked(SendCommand("AT\r"));
        // Without command state, ATH would go to the other side as text.
        if (worked) {
            GoTo(1, WhereRow());
            t.LastResult = ModemResult::None;
            hungUp = Worked(SendCommand("ATH\r"));
            RingReset();
        }
    }
    if (hungUp)
        Message("Hung up.");
    else
        CannotCommunicate();
    NewLine();
    t.OnLine = false;
    StatusBar(StatusHint::ForMainMenu);
    SetBaud300();
    // A modem that would not listen is made to hang up by DTR: no call stays
    // up once the terminal has left it.
    if (!hungUp) SetDtr(false);
    // After a failed hang-up this second is how long DTR stays low.
    WaitCs(100);
    SetDtr(true);
    // The reply is not awaited here; ReportResult ignores an OK that is read later.
    SendString("AT\r");
}

void RingAlert() {
    TerminalStateRecord& t = TerminalState;
    if (t.AnswerInProgress || t.AnswerNow) return;
    t.MenuCurrent = false;
    // ReportResult calls this with RING still stored, and WaitForResult would then return at once
    // and the frames would flash past without their pauses.
    t.LastResult = ModemResult::None;
    // A key ends the alert but is not read, so it stays for the caller to act on.
    for (uint8_t cycle = 0; cycle < AlertCycles && !KeyWaiting(); ++cycle) {
        AlertFrame(Colour::White, Colour::White, AlertHighHz, 5);
        AlertFrame(Colour::Black, Colour::Black, AlertLowHz, 3);
    }
    t.RingAlertEnd = NowCs();
    // Each frame leaves its tone sounding, so the last one must be stopped here.
    ToneOff();
}
