// The conversation display: any received and typed characters while on line,
// with or without an echo. Nothing may be written outside the text page, and
// the cursor stays in the work window.
#include "app/conversation.h"
#include "app/screen_frame.h"
#include "app/serial_port.h"
#include "app/settings_file.h"
#include "app/terminal_state.h"
#include "platform/console.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    auto pc = fuzz::StartMachine();
    fuzz::RunProgram([&] {
        Settings.Port = '1';
        DrawDesktop();
        OpenPort();
        TerminalState.OnLine = true;
        TerminalState.EchoMode = (data[0] & 1) != 0;
        TerminalState.EchoTestPending = false;
        for (size_t i = 1; i < size; ++i) {
            const char c = static_cast<char>(data[i]);
            // Every fourth byte from the keyboard, the rest from the line.
            if ((i & 3) == 0 && c != 27 && c != 0)
                SendTypedChar(UpperCase(c));
            else
                ShowConversationChar(c, (data[i] & 0x80) ? Side::Local : Side::Remote);
            if (WhereColumn() < 1 || WhereColumn() > 76 || WhereRow() < 1 || WhereRow() > 20)
                fuzz::Fail("the cursor left the work window");
        }
        ClosePort();
    });
    return 0;
}
