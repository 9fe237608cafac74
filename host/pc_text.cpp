#include "host/pc_text.h"

#include <optional>
#include <vector>

#include "host/cp437.h"

namespace host {
namespace {

// The code points of valid UTF-8, or nothing.
std::optional<std::vector<char32_t>> DecodeUtf8(const std::string& bytes) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        int more = 0;
        char32_t c = 0, least = 0;
        if (b < 0x80) {
            c = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            c = b & 0x1F;
            more = 1;
            least = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            c = b & 0x0F;
            more = 2;
            least = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            c = b & 0x07;
            more = 3;
            least = 0x10000;
        } else {
            return std::nullopt;
        }
        if (i + static_cast<size_t>(more) >= bytes.size()) return std::nullopt;
        for (int k = 1; k <= more; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + static_cast<size_t>(k)]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and code points past Unicode's end are not UTF-8.
        if (c < least || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return std::nullopt;
        out.push_back(c);
        i += static_cast<size_t>(more) + 1;
    }
    return out;
}

// The PC's code for a character of the text. Control characters stay
// themselves (line ends, the end-of-file mark); a picture that the PC shows
// for a control code is taken only where writing that code shows it.
char PcCode(char32_t c) {
    if (c < 0x80) return static_cast<char>(c);
    const int code = UnicodeToCp437(c);
    if (code >= 0) return static_cast<char>(code);
    for (int i = 1; i < 0x20; ++i)
        if (Cp437ToUnicode(static_cast<uint8_t>(i)) == c)
            return i == 7 || i == 8 || i == 9 || i == 10 || i == 13 || i == 26
                       ? '?'
                       : static_cast<char>(i);
    return '?';
}

}  // namespace

std::string PcText(const std::string& bytes) {
    std::string codes;
    if (auto decoded = DecodeUtf8(bytes)) {
        const size_t from = !decoded->empty() && (*decoded)[0] == 0xFEFF ? 1 : 0;
        for (size_t i = from; i < decoded->size(); ++i) codes += PcCode((*decoded)[i]);
    } else {
        codes = bytes;
    }
    std::string out;
    size_t column = 0;
    for (char c : codes) {
        if (c == '\t') {
            do out += ' ';
            while (++column % 8 != 0);
            continue;
        }
        out += c;
        column = c == '\r' || c == '\n' ? 0 : column + 1;
    }
    return out;
}

}  // namespace host
