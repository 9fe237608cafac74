// Set-up at every entry: the settings file, or the dialogue that finds the
// serial ports and lets the user choose one.
#include "app/setup.h"

#include "app/modem_probe.h"
#include "app/screen_frame.h"
#include "app/serial_port.h"
#include "app/settings_file.h"
#include "app/terminal_state.h"
#include "platform/console.h"
#include "platform/machine.h"
#include "platform/runtime.h"
#include "platform/uart8250.h"

// Filled by ProbeSerialPort and shown by PortStatusLine; an entry means something only for a port
// that was found.
bool PortInUse[4];

namespace {
constexpr char Escape = 27;
// "Serial ports found: " ends at column 20, so the first name fits on the same row. The longest
// name has 28 characters and leaves the cursor at column 50, short of the status column.
constexpr uint8_t NameColumn = 22;
constexpr uint8_t StatusColumn = 52;

uint8_t Index(char port) { return static_cast<uint8_t>((port - '1') & 3); }

void WritePortName(char port) {
    const bool mca = TerminalState.MicroChannel;
    switch (port) {
        case '1': WriteText("Com1 (Standard)"); break;
        case '2': WriteText("Com2 (Standard)"); break;
        case '3':
            WriteText(mca ? "Com3 (PS/2 Microchannel)" : "Com3 (Non PS/2 Microchannel)");
            break;
        default:
            WriteText(mca ? "Com4 (PS/2 Microchannel)" : "Com4 (Non PS/2 Microchannel)");
            break;
    }
}

// Reads keys until one is a found port's digit, or ESC when allowed (0).
char AskPort(const bool found[4], bool escAllowed) {
    for (;;) {
        char key = ReadKey();
        if (key == 0) key = ReadKey();  // an extended key: its scan code is tested instead
        // Where ESC is not allowed, it falls through to the digit test and is ignored.
        if (key == Escape && escAllowed) return 0;
        // The range is tested before Index is called, because Index would fold other characters
        // onto one of the four ports.
        if (key >= '1' && key <= '4' && found[Index(key)]) return key;
    }
}

void AskIrq() {
    WriteText("What is Interrupt Number? (SEE SERIAL CARD MANUAL)");
    NewLine();
    WriteText("Type 2,3,4, or 5> ");
    for (;;) {
        const char key = ReadKey();
        if (key == 0) {
            (void)ReadKey();  // an extended key is no answer
            continue;
        }
        // '4' gives 4. A character below '0' wraps to a large number, as a space does to 240, and
        // fails the range test.
        const uint8_t n = static_cast<uint8_t>(static_cast<uint8_t>(key) - 0x30);
        if (n >= 2 && n <= 5) {
            Settings.Irq = n;
            WriteNumber(n);
            NewLine();
            return;
        }
    }
}
}  // namespace

// Returns early when the stored settings are usable and their port responds; otherwise the
// dialogue runs and its result is saved. A forced run skips the file and starts from the settings
// in memory.
void RunSetup(bool forced) {
    const bool exists = FileExists(SettingsFileName);
    if (!exists) RefuseSettingsFolder();
    if (!forced && exists) {
        LoadSettings();
        // A damaged record is no record: the dialogue runs without ESC and
        // writes a sound one.
        if (!SettingsUsable(TerminalState.MicroChannel)) Settings.Port = '0';
        if (Settings.Port != '0' && ProbeSerialPort(Settings.Port)) return;
    }
    // False means ESC: nothing is written to the file.
    if (!SetUpDialogue()) return;
    SaveSettings();
}

bool ProbeSerialPort(char port) {
    const uint16_t base = PortBase(port, TerminalState.MicroChannel);
    const uint16_t lineControl = static_cast<uint16_t>(base + Uart::LineControl);
    const uint16_t latchLow = static_cast<uint16_t>(base + Uart::DivisorLow);
    // Must be read before the latch bit is set, since the same address then shows the divisor's
    // high byte. A value other than 0 means that some driver has enabled interrupts on this port,
    // as one for a serial mouse does.
    PortInUse[Index(port)] = InPort(static_cast<uint16_t>(base + Uart::InterruptEnable)) != 0;
    OutPort(lineControl, static_cast<uint8_t>(InPort(lineControl) | Uart::LcrDivisorLatch));
    // The divisor is kept and put back, so a port in use by another driver keeps its speed.
    const uint8_t kept = InPort(latchLow);
    constexpr uint8_t TestPattern = 0x1B;
    // A UART's divisor latch returns what was written to it; an address without a UART is not
    // expected to. The test sends nothing down the line.
    OutPort(latchLow, TestPattern);
    const bool present = InPort(latchLow) == TestPattern;
    OutPort(latchLow, kept);
    OutPort(lineControl, static_cast<uint8_t>(InPort(lineControl) & ~Uart::LcrDivisorLatch));
    return present;
}

void PortStatusLine(uint8_t n) {
    // The cursor must not be past column 52, or the difference would turn into a huge count. After
    // "Com1 (Standard)" it stands at 37, which gives 15 dashes.
    WriteRepeated('-', static_cast<uint16_t>(StatusColumn - WhereColumn()));
    const char port = static_cast<char>('0' + n);
    // Tested first, so the program's own port is not reported as a mouse.
    if (port == Settings.Port)
        WriteText("TALVORIN uses this port.");
    else if (PortInUse[Index(port)])
        WriteText("Used by a serial mouse?");
    else
        WriteText("Available");
    NewLine();
}

bool SetUpDialogue() {
    // Decided once, before the loop stores a choice in Settings.Port. Without a usable port at the
    // start, ESC stays refused in later rounds too.
    const bool escAllowed = static_cast<uint8_t>(Settings.Port) > static_cast<uint8_t>('0');
    StatusBar(StatusHint::NoHint);
    // Each round searches the ports afresh, and the rounds go on until ProbeModem succeeds, the
    // user cancels or no port is found.
    for (;;) {
        ClearWindow();
        SetCursorHidden(false);
        NewLine();
        CenteredLine("*** SET UP MENU ***", true);
        NewLine();
        NewLine();
        bool found[4];
        uint8_t count = 0;
        // Holds the last port found, which is the sole one when count is 1.
        char only = '0';
        for (uint8_t i = 0; i < 4; ++i) {
            const char port = static_cast<char>('1' + i);
            found[i] = ProbeSerialPort(port);
            if (found[i]) {
                ++count;
                only = port;
            }
        }
        if (count == 0) {
            // The frame is removed first, so the message stays readable on the plain DOS screen
            // after the program ends.
            RestoreDosScreen();
            WriteText("No serial port was found in your system. Can not run.");
            NewLine();
            EndProgram(1);
        }
        // With one port there is nothing to choose, so neither the question nor ESC is offered in
        // this round.
        if (count == 1) {
            Settings.Port = only;
            WriteText("Serial port is set for ");
            WriteChar(only);
            WriteText(" because it is the only port.");
            NewLine();
        } else {
            WriteText("Serial ports found: ");
            SetTextColour(Colour::Yellow);
            for (uint8_t i = 0; i < 4; ++i) {
                if (!found[i]) continue;
                GoTo(NameColumn, WhereRow());
                WritePortName(static_cast<char>('1' + i));
                PortStatusLine(static_cast<uint8_t>(i + 1));
            }
            NewLine();
            SetTextColour(Colour::White);
            WriteText(
                "Which serial port is the modem connected to now? (Guess if you do not know)");
            NewLine();
            NewLine();
            WriteText("Type ");
            for (uint8_t i = 0; i < 4; ++i) {
                if (!found[i]) continue;
                WriteChar(static_cast<char>('1' + i));
                WriteText(", ");
            }
            // Steps back over the last comma and space and blanks them: "Type 1, 3, " becomes
            // "Type 1, 3  ".
            WriteText("\b\b  ");
            if (escAllowed) WriteText("or ESC to cancel");
            WriteText("> ");
            const char choice = AskPort(found, escAllowed);
            if (choice == 0) return false;
            Settings.Port = choice;
            WriteChar(choice);
            NewLine();
            NewLine();
        }
        // PortIrq returns Settings.Irq for these ports, so the answer has to be stored before the
        // port is opened.
        if ((Settings.Port == '3' || Settings.Port == '4') && !TerminalState.MicroChannel) AskIrq();
        if (ProbeModem()) break;
    }
    AskDialType();
    // The interrupt line is asked only for some ports; a value no port could
    // use (left from a damaged record) is not written back.
    if (Settings.Irq < 2 || Settings.Irq > 5) Settings.Irq = 0;
    return true;
}
