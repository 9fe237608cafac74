// Set-up at every entry: the settings file, or the dialogue.
#include "app/setup.h"

#include "app/serial_port.h"
#include "app/settings_file.h"
#include "app/terminal_state.h"
#include "platform/machine.h"
#include "platform/uart8250.h"

bool PortInUse[4];

void RunSetup(bool forced) {
    if (!forced && FileExists(SettingsFileName)) {
        LoadSettings();
        if (Settings.Port >= '1' && Settings.Port <= '4' && ProbeSerialPort(Settings.Port)) return;
    }
    if (!SetUpDialogue()) return;
    SaveSettings();
}

bool ProbeSerialPort(char port) {
    const uint16_t base = PortBase(port, TerminalState.MicroChannel);
    const uint16_t lineControl = static_cast<uint16_t>(base + Uart::LineControl);
    const uint16_t latchLow = static_cast<uint16_t>(base + Uart::DivisorLow);
    PortInUse[(port - '1') & 3] = InPort(static_cast<uint16_t>(base + Uart::InterruptEnable)) != 0;
    OutPort(lineControl, static_cast<uint8_t>(InPort(lineControl) | Uart::LcrDivisorLatch));
    const uint8_t kept = InPort(latchLow);
    constexpr uint8_t TestPattern = 0x1B;
    OutPort(latchLow, TestPattern);
    const bool present = InPort(latchLow) == TestPattern;
    OutPort(latchLow, kept);
    OutPort(lineControl, static_cast<uint8_t>(InPort(lineControl) & ~Uart::LcrDivisorLatch));
    return present;
}
