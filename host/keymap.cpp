#include "host/keymap.h"

#include <curses.h>

#include "host/cp437.h"

namespace host {
namespace {

// Scan codes of the US keyboard for the printable ASCII characters 20h-7Eh
// (shifted characters share the scan code of their key).
constexpr uint8_t PrintableScan[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //  !"#$%&'
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ()*+,-./
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 01234567
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 89:;<=>?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ABCDEFG
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // HIJKLMNO
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // PQRSTUVW
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // XYZ[\]^_
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // `abcdefg
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // hijklmno
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // pqrstuvw
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // xyz{|}~
};

constexpr uint8_t ScanEnter = 0x1C, ScanEscape = 0x01, ScanBackspace = 0x0E, ScanTab = 0x0F;

PcKey Extended(uint8_t scan) { return PcKey{0, scan}; }

// UTF-8 as Unicode defines it (no overlong forms, no surrogates, nothing
// past U+10FFFF): the length a lead byte starts, 0 for a byte that starts
// nothing.
size_t SequenceLength(uint8_t lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Whether byte may follow lead at position 1, 2 or 3 of its sequence.
bool Continues(uint8_t lead, size_t position, uint8_t byte) {
    uint8_t low = 0x80, high = 0xBF;
    if (position == 1) {
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    }
    return byte >= low && byte <= high;
}

}  // namespace

std::optional<PcKey> PcKeyForChar(char32_t ch) {
    switch (ch) {
        case '\r':
        case '\n': return PcKey{0x0D, ScanEnter};
        case 0x1B: return PcKey{0x1B, ScanEscape};
        case 0x08:
        case 0x7F: return PcKey{0x08, ScanBackspace};
        case '\t': return PcKey{0x09, ScanTab};
        default: break;
    }
    if (ch >= 0x20 && ch < 0x7F) return PcKey{static_cast<uint8_t>(ch), PrintableScan[ch - 0x20]};
    if (ch >= 1 && ch <= 26) {
        // Ctrl and a letter: the letter's key.
        return PcKey{static_cast<uint8_t>(ch), PrintableScan['a' + ch - 1 - 0x20]};
    }
    if (ch >= 0x80) {
        const int code = UnicodeToCp437(ch);
        if (code >= 0x80 && code != 0xFF) return PcKey{static_cast<uint8_t>(code), 0};
    }
    return std::nullopt;
}

std::optional<PcKey> PcKeyForCursesKey(int key) {
    if (key >= KEY_F(1) && key <= KEY_F(10))
        return Extended(static_cast<uint8_t>(0x3B + (key - KEY_F(1))));
    switch (key) {
        case KEY_F(11): return Extended(0x85);
        case KEY_F(12): return Extended(0x86);
        case KEY_UP: return Extended(0x48);
        case KEY_DOWN: return Extended(0x50);
        case KEY_LEFT: return Extended(0x4B);
        case KEY_RIGHT: return Extended(0x4D);
        case KEY_HOME: return Extended(0x47);
        case KEY_END: return Extended(0x4F);
        case KEY_PPAGE: return Extended(0x49);
        case KEY_NPAGE: return Extended(0x51);
        case KEY_IC: return Extended(0x52);
        case KEY_DC: return Extended(0x53);
        case KEY_BACKSPACE: return PcKey{0x08, ScanBackspace};
        case KEY_ENTER: return PcKey{0x0D, ScanEnter};
        default: return std::nullopt;
    }
}

std::optional<PcKey> KeyDecoder::Take(int code) {
    if (code < 0 || code > 0xFF) {
        count_ = 0;
        return PcKeyForCursesKey(code);
    }
    const auto byte = static_cast<uint8_t>(code);
    if (count_ > 0 && !Continues(pending_[0], count_, byte)) count_ = 0;
    if (count_ == 0 && SequenceLength(byte) == 0) return std::nullopt;
    if (count_ >= sizeof pending_) count_ = 0;  // never: a whole sequence empties it first
    pending_[count_++] = byte;
    const size_t length = SequenceLength(pending_[0]);
    if (count_ < length) return std::nullopt;
    char32_t ch = length == 1 ? pending_[0] : pending_[0] & (0x7Fu >> length);
    for (size_t i = 1; i < length; ++i) ch = ch << 6 | (pending_[i] & 0x3Fu);
    count_ = 0;
    return PcKeyForChar(ch);
}

}  // namespace host
