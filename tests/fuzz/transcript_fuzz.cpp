// The Linux transcript writer: any bytes in both directions. Every line it
// writes is one line, with the line's control characters escaped.
#include <string>

#include "host/transcript.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::time_t clock = 1000;
    auto check = [](const std::string& line) {
        for (size_t i = 0; i < line.size(); ++i) {
            const auto c = static_cast<unsigned char>(line[i]);
            const bool end = i + 1 == line.size() && c == '\n';
            if ((c < 32 || c == 127) && !end)
                fuzz::Fail("a raw control character in the transcript");
        }
    };
    host::ConversationTap tap(check, [&] { return clock++; });
    for (size_t i = 0; i < size; ++i) {
        const uint8_t c = data[i];
        // The top bit says who sent the byte; the modem's word on line now and then.
        const std::optional<bool> onLine =
            (c & 0x60) == 0x60 ? std::optional<bool>((c & 1) != 0) : std::nullopt;
        if (i % 2)
            tap.FromComputer(c, onLine);
        else
            tap.ToComputer(c, onLine);
    }
    tap.Finish();
    return 0;
}
