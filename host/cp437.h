// The PC's character set (code page 437) as Unicode, for drawing the
// simulated screen in a Linux terminal.
#pragma once
#include <cstdint>
#include <string>

namespace host {

// The glyph a PC shows for a character code; control codes 0-31 and 127 are
// their pictures, 0 and 255 are blanks.
char32_t Cp437ToUnicode(uint8_t code);

// The character code whose glyph is this code point, or -1 when the PC has none.
int UnicodeToCp437(char32_t codePoint);

// UTF-8 of one code point.
std::string Utf8(char32_t codePoint);

// A row of screen characters as UTF-8, trailing blanks dropped.
std::string Cp437RowToUtf8(const std::string& codes);

}  // namespace host
