// The README pager: any "README." text, paged with keys that the input also
// chooses (ESC now and then). What the pages show is the file's text: read
// to its end, every character of it appears, in order; after an ESC, what
// appeared is the start of it.
#include <filesystem>
#include <fstream>
#include <string>

#include "app/info_screens.h"
#include "app/screen_frame.h"
#include "app/terminal_state.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The file's characters: lower case, digits, punctuation, spaces and line
// ends, so that a row with a capital letter is the pager's own (heading,
// prompt, notes) and spaces and line breaks are left to the pager's layout.
char FileChar(uint8_t b) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789.,;:!?-'()/";
    if (b < 0x80) return alphabet[b % (sizeof alphabet - 1)];
    if (b < 0xC0) return ' ';
    if (b < 0xE0) return '\n';
    return '\r';
}

bool Printed(char c) { return c > ' ' && c < 127; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    auto pc = fuzz::StartMachine();
    std::string text, expected;
    for (size_t i = 1; i < size; ++i) text += FileChar(data[i]);
    for (char c : text)
        if (Printed(c)) expected += c;
    {
        std::ofstream f(std::filesystem::path(fuzz::DiskFolder()) / "README",
                        std::ios::binary | std::ios::trunc);
        f.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    std::string shown;
    bool quit = false;
    size_t key = 0;
    int waits = 0;
    pc->OnKeyWait = [&] {
        bool prompt = false;
        std::string page;
        for (int row = WorkTop; row <= WorkBottom; ++row) {
            const std::string line =
                pc->RowText(row).substr(WorkLeft - 1, WorkRight - WorkLeft + 1);
            if (line.find("Press any key to continue or ESC to quit reading") != std::string::npos)
                prompt = true;
            bool own = false;
            for (char c : line) own = own || (c >= 'A' && c <= 'Z');
            if (own) continue;
            for (char c : line)
                if (Printed(c)) page += c;
        }
        // A wait without the pager's prompt is the menu after it.
        if (!prompt || quit) throw sim::ProgramEnded{-4, "the pager has ended"};
        if (++waits > 5000) fuzz::Fail("more pages than the file has lines");
        shown += page;
        // The first byte says how often the reader gives up.
        const uint8_t pick = data[key++ % size];
        quit = data[0] % 4 == 0 && pick % 17 == 0;
        pc->TypeKey(quit ? 27 : ' ', quit ? 0x01 : 0x39);
    };
    fuzz::RunProgram([] {
        TerminalState.ReadmePresent = true;
        DrawDesktop();
        ShowInformation();
    });
    if (quit ? expected.compare(0, shown.size(), shown) != 0 : shown != expected) {
        std::fprintf(stderr, "file:  %s\nshown: %s\n", expected.c_str(), shown.c_str());
        fuzz::Fail("the pages do not show the file's text");
    }
    return 0;
}
