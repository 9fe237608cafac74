// Set-up's modem probe: first contact, the settle delay, the eleven
// abilities with their progress bar and report, and the dialling question.
#include "app/modem_probe.h"

#include "app/modem_dialogue.h"
#include "app/screen_frame.h"
#include "app/serial_port.h"
#include "app/settings_file.h"
#include "app/terminal_state.h"
#include "platform/console.h"
#include "platform/runtime.h"

namespace {
constexpr char Escape = 27;
constexpr char LightShade = static_cast<char>(0xB0);
constexpr char DarkShade = static_cast<char>(0xB2);

// Pairs a command with the settings field that records whether the modem accepted it, so one loop
// can run the whole table.
struct AbilityTest {
    const char* Line;
    uint8_t SettingsRecord::*Flag;
};

// Tried in this order, which is not the order of the record.
constexpr AbilityTest AbilityTests[] = {
    {"ATE1\r", &SettingsRecord::AcceptsE1},      {"ATQ0\r", &SettingsRecord::AcceptsQ0},
    {"ATV1\r", &SettingsRecord::AcceptsV1},      {"ATS9=8\r", &SettingsRecord::AcceptsS9},
    {"ATS7=255\r", &SettingsRecord::AcceptsS7},  {"ATS0=0\r", &SettingsRecord::AcceptsS0},
    {"ATS10=35\r", &SettingsRecord::AcceptsS10}, {"ATX4\r", &SettingsRecord::AcceptsX4},
    {"ATX99\r", &SettingsRecord::AcceptsX99},    {"ATX7\r", &SettingsRecord::AcceptsX7},
    {"ATZ\r", &SettingsRecord::AcceptsAtz},
};

// ERROR counts too: it shows that the modem heard the command and can reply, which is what first
// contact asks.
bool Answered(ModemResult r) { return r == ModemResult::Ok || r == ModemResult::Error; }

// Any key; an extended key is read whole.
void WaitForKey() {
    if (ReadKey() == 0) (void)ReadKey();
}

// Opens the port and leaves it open, whether or not the modem answers.
bool FirstContact() {
    OpenPort();
    WaitCs(200);
    SendString("\r");
    WaitForResult(100);
    // Whatever the bare carriage return brought is dropped; contact is judged by the replies to
    // the commands below.
    TerminalState.LastResult = ModemResult::None;
    if (Answered(SendCommand("AT\r"))) return true;
    WaitForResult(100);
    // A modem set to send no result codes, or to send them as digits, may have seemed silent. Q0
    // turns the replies on and V1 makes them words that LookUpResult knows.
    return Answered(SendCommand("ATE1V1Q0\r"));
}

// One try for each delay from 0 to LongestSettleDelay - 1 steps; the port
// is left open.
bool LearnSettleDelay() {
    // Finds how long the modem needs after the port opens before it takes a command. If the tries
    // at 0 and 1 steps fail and the one at 2 gets OK, SettleDelay stays at 2. When no try succeeds
    // it ends at LongestSettleDelay.
    Settings.SettleDelay = 0;
    ClosePort();
    WaitCs(200);
    while (Settings.SettleDelay < LongestSettleDelay) {
        OpenPort();
        WaitCs(static_cast<uint16_t>(Settings.SettleDelay * SettleStepCs));
        if (SendCommand("AT\r") == ModemResult::Ok) return true;
        ++Settings.SettleDelay;
        ClosePort();
        // The port stays closed for two seconds so that the next try again measures from a fresh
        // opening.
        WaitCs(200);
    }
    OpenPort();  // for the ability tests
    return false;
}

void Report(const char* line) {
    WriteText(line);
    NewLine();
}

// Tells the user what the missing abilities mean in use. E1, Q0, V1, S7, X7 and ATZ are tested but
// not mentioned.
void WriteReport() {
    const SettingsRecord& s = Settings;
    if (!s.AcceptsS0) Report("  * WARNING: May answer ringing lines itself. (No S0)");
    if (!s.AcceptsS9) Report("  * WARNING: May make a false ASCII connection. (No S9)");
    if (!s.AcceptsS10) Report("  * WARNING: May disconnect easily when noise occurs. (No S10)");
    if (!s.AcceptsX4) Report("  * May not detect busy calls or dialtone. (No X4)");
    if (s.AcceptsX99) Report("  * May not detect busy calls or dialtone. (Modem accepts X99)");
    // The condition is the exact opposite of the five warnings above, so a new warning needs its
    // flag added here as well.
    if (s.AcceptsS0 && s.AcceptsS9 && s.AcceptsS10 && s.AcceptsX4 && !s.AcceptsX99)
        Report("  * The TALVORIN software is probably fully compatible with this modem.");
}
}  // namespace

// Returns true only when the modem answered and a settle delay was found. Without first contact
// the ability flags keep their old values. The port is closed again before returning.
bool ProbeModem() {
    NewLine();
    WriteText("I am going to check to see if I can communicate with your modem.");
    NewLine();
    WriteText("Make sure that your modem is turned on, then press any key.");
    WaitForKey();
    NewLine();
    NewLine();
    WriteText("Checking your modem...");
    const bool answered = FirstContact();
    ClearWindow();
    NewLine();
    CenteredLine("*** SET UP MENU ***", true);
    NewLine();
    NewLine();
    bool learned = false;
    if (answered) {
        WriteText("Yes! I successfully communicated with this modem. I am going to");
        NewLine();
        WriteText("learn about the modem's capacity. Wait for a few seconds.");
        NewLine();
        NewLine();
        WriteText("Processing ");
        WriteRepeated(LightShade, 11);
        WriteChar('.');
        // "Processing " takes 11 columns, so the bar begins at column 12 and the dark shades
        // overwrite the light ones.
        GoTo(12, WhereRow());
        // This comes before the ability tests because it closes and reopens the port; it leaves
        // the port open for them even when it fails.
        learned = LearnSettleDelay();
        uint8_t n = 0;
        for (const AbilityTest& t : AbilityTests) {
            // ERROR, silence or any other reply records 0, so a flag from an earlier set-up does
            // not survive.
            Settings.*t.Flag = SendCommand(t.Line) == ModemResult::Ok ? 1 : 0;
            WriteChar(DarkShade);
            // The 11 must match both the number of tests in the table and the width of the bar.
            if (++n == 11) {
                WriteText(". DONE!");
                NewLine();
            }
        }
        WriteReport();
    } else {
        WriteText("No. I can not communicate with your modem. Try a different serial port.");
        NewLine();
        WriteText("Press any key to try again or ESC to exit.");
        NewLine();
        const char key = ReadKey();
        if (key == Escape) {
            ClosePort();
            RestoreDosScreen();
            EndProgram(1);
        }
        // The second half of an extended key is read here, or it would be taken as the answer to
        // the next question.
        if (key == 0) (void)ReadKey();
    }
    TerminalState.LastResult = ModemResult::None;
    ClosePort();
    return answered && learned;
}

// Repeats until P or T is pressed in either case; there is no way to leave the question
// unanswered.
void AskDialType() {
    NewLine();
    WriteText("What kind of telephone dialing do you have? Pulse or Touchtone?");
    NewLine();
    WriteText("Press P for Pulse -or- T for Touchtone. If not sure, use P. > ");
    for (;;) {
        const char key = UpperCase(ReadKey());
        if (key == 0) {
            (void)ReadKey();  // an extended key is no answer (Down would read as 'P')
            continue;
        }
        if (key == 'P' || key == 'T') {
            // Stored as the letter itself, because Dial appends it straight after "ATD": P gives
            // "ATDP".
            Settings.DialType = key;
            WriteChar(key);
            NewLine();
            return;
        }
    }
}
