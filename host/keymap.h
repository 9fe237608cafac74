// Keys of the Linux terminal as the PC keyboard's codes: the character code
// and scan code that the BIOS would put into its keyboard buffer.
#pragma once
#include <cstddef>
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

// The keys in what curses reads from the terminal one code at a time (a
// byte, or a KEY_ code for a sequence it knows). A character's UTF-8 may
// come in pieces, a read apart: the bytes read so far wait here for the
// rest. A byte that cannot continue them ends them unused (no key from part
// of a character) and is then taken on its own; a KEY_ code ends them too.
class KeyDecoder {
   public:
    std::optional<PcKey> Take(int code);

   private:
    uint8_t pending_[4] = {};
    size_t count_ = 0;
};

}  // namespace host
