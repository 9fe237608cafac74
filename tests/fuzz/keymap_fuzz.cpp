// The terminal's keys: any bytes (and keys curses decoded among them) as
// the program reads them. Each key is the character of a whole, valid UTF-8
// sequence in the bytes, in order, and none is missing: the bytes decoded by
// the C library's own UTF-8 (made strict: nothing past U+10FFFF), a byte
// that begins no character dropped alone. A character key shows on the PC
// as the character the terminal sent.
#include <clocale>
#include <cwchar>
#include <optional>
#include <vector>

#include "host/cp437.h"
#include "host/keymap.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// In the input, FFh and a byte b stand for the curses key code 0401 + b.
constexpr uint8_t CursesKeyMark = 0xFF;
constexpr int FirstCursesKey = 0401;

struct Expected {
    std::vector<host::PcKey> Keys;
    std::vector<char32_t> Chars;  // each key's character; 0 for a curses key
};

// What the decoder must give for bytes, by the C library's decoder.
void Reference(const std::vector<uint8_t>& bytes, Expected& out) {
    for (size_t at = 0; at < bytes.size();) {
        std::mbstate_t state{};
        wchar_t ch = 0;
        const size_t n = std::mbrtowc(&ch, reinterpret_cast<const char*>(bytes.data() + at),
                                      bytes.size() - at, &state);
        if (n == static_cast<size_t>(-2)) return;  // cut off: no key yet
        if (n == static_cast<size_t>(-1) || n > 4 || static_cast<uint32_t>(ch) > 0x10FFFF) {
            ++at;
            continue;
        }
        const size_t used = n == 0 ? 1 : n;  // a NUL byte is Ctrl-@
        if (const auto key = host::PcKeyForChar(static_cast<char32_t>(ch))) {
            out.Keys.push_back(*key);
            out.Chars.push_back(static_cast<char32_t>(ch));
        }
        at += used;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool utf8 = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    if (!utf8) fuzz::Fail("no C.UTF-8 locale for the reference decoder");
    host::KeyDecoder decoder;
    std::vector<host::PcKey> got;
    Expected want;
    std::vector<uint8_t> run;  // bytes since the last curses key
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == CursesKeyMark && i + 1 < size) {
            const int code = FirstCursesKey + data[++i];
            Reference(run, want);
            run.clear();
            if (const auto key = host::PcKeyForCursesKey(code)) {
                want.Keys.push_back(*key);
                want.Chars.push_back(0);
            }
            if (const auto key = decoder.Take(code)) got.push_back(*key);
            continue;
        }
        run.push_back(data[i]);
        if (const auto key = decoder.Take(data[i])) got.push_back(*key);
    }
    Reference(run, want);
    if (got.size() != want.Keys.size()) fuzz::Fail("keys lost or made up");
    for (size_t k = 0; k < got.size(); ++k) {
        if (got[k].Ascii != want.Keys[k].Ascii || got[k].Scan != want.Keys[k].Scan)
            fuzz::Fail("a key other than the terminal sent");
        const char32_t ch = want.Chars[k];
        if (ch >= 0x80 && host::Cp437ToUnicode(got[k].Ascii) != ch)
            fuzz::Fail("a character key the PC shows as another character");
        if (ch >= 0x20 && ch < 0x7F && got[k].Ascii != ch) fuzz::Fail("a letter typed as another");
    }
    return 0;
}
