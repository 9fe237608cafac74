// The modem's reply lines: any bytes through the receive ring and the result
// recognition, and any line looked up directly.
#include "app/modem_dialogue.h"
#include "app/serial_port.h"
#include "app/settings_file.h"
#include "app/terminal_state.h"
#include "tests/fuzz/fuzz_support.h"

// Tries the input two ways: its first 255 bytes as one line looked up directly, then all of it
// through the receive ring, with the result and reply length checked after each poll.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto pc = fuzz::StartMachine();
    fuzz::RunProgram([&] {
        Settings.Port = '1';
        OpenPort();
        String255 line;
        for (size_t i = 0; i < size && i < 255; ++i) line.Append(static_cast<char>(data[i]));
        if (LookUpResult(line) > ModemResult::Ringing) fuzz::Fail("no such result");
        size_t at = 0;
        while (at < size) {
            RingReset();
            // At most 1000 bytes go in before the ring is drained: 2500 make rounds of 1000, 1000
            // and 500.
            for (int n = 0; n < 1000 && at < size; ++n, ++at) {
                // The index moves before the store, so it rests on the newest byte.
                ReceiveRing.WriteIndex =
                    static_cast<uint16_t>((ReceiveRing.WriteIndex + 1) % ReceiveRingSize);
                ReceiveRing.Buffer[ReceiveRing.WriteIndex] = data[at];
            }
            while (!RingIsEmpty()) {
                PollModem(false);
                if (TerminalState.LastResult > ModemResult::Ringing) fuzz::Fail("no such result");
                if (TerminalState.ResponseLine.Length > 81) fuzz::Fail("a reply line over 81");
            }
        }
        ClosePort();
    });
    return 0;
}
