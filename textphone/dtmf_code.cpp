#include "textphone/dtmf_code.h"

#include <spandsp.h>

namespace modem {

namespace {

// spandsp's V.18 tables give a character's key sequence and read one back.
// Its reader lacks "!" (###0), which its writer sends; and its writer maps
// characters the table does not have onto others ("@" as "X", "&" as "+"):
// those are taken as not carried.
v18_state_t* DtmfTables() {
    static v18_state_t* tables = v18_init(
        nullptr, 1, V18_MODE_DTMF, [](void*, const uint8_t*, int) {}, nullptr);
    return tables;
}

}  // namespace

std::string DtmfDecode(const std::string& keys) {
    if (keys == "###0") return "!";
    char text[8] = {};
    const int n = v18_decode_dtmf(DtmfTables(), text, keys.c_str());
    std::string out;
    for (int i = 0; i < n && i < 4; ++i) {
        const auto c = static_cast<uint8_t>(text[i]);
        out += c == '\n' ? std::string("\r\n") : std::string(1, c < 0x80 ? char(c) : '?');
    }
    return out;
}

std::string DtmfEncode(uint8_t c) {
    if (c == '\r' || c == '\n') return "**9";
    if (c < 0x20 && c != 8) return {};
    const char text[2] = {static_cast<char>(c), 0};
    char keys[16] = {};
    const int n = v18_encode_dtmf(DtmfTables(), keys, text);
    if (n <= 0 || n > 4) return {};
    const std::string sequence(keys, static_cast<size_t>(n));
    const std::string back = DtmfDecode(sequence);
    return back.size() == 1 && static_cast<uint8_t>(back[0]) == c ? sequence : std::string();
}

}  // namespace modem
