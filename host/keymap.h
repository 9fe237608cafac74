// Keys of the Linux terminal as the PC keyboard's codes: the character code
// and scan code that the BIOS would put into its keyboard buffer.
#pragma once
#include <cstdint>
#include <optional>

namespace host {

struct PcKey {
    uint8_t Ascii;  // 0 for an extended key (arrows, function keys)
    uint8_t Scan;
};

// A character the terminal delivered (ASCII, control codes, or a Unicode
// letter the PC's character set has).
std::optional<PcKey> PcKeyForChar(char32_t ch);

// A key ncurses decoded (KEY_UP, KEY_F(1), KEY_BACKSPACE, ...).
std::optional<PcKey> PcKeyForCursesKey(int key);

}  // namespace host
