// The 5-bit Baudot code of US text telephones: letters and figures with
// their shift codes, and "unshift on space" (a space puts the receiver back
// into letters), as TTYs do it.
#pragma once

#include <cstdint>
#include <vector>

namespace modem {

namespace baudot {
constexpr uint8_t Blank = 0x00;
constexpr uint8_t LineFeed = 0x02;
constexpr uint8_t Space = 0x04;
constexpr uint8_t CarriageReturn = 0x08;
constexpr uint8_t Figures = 0x1B;
constexpr uint8_t Letters = 0x1F;
}  // namespace baudot

// ASCII to Baudot. Lower case goes as upper case; characters that Baudot
// cannot carry (@, +, =, *, <, ...) are dropped, as a TTY drops them. A
// transmission begins with its shift (LTRS, or FIGS before a figure), and
// the shift in force goes again after every 72 characters (V.18
// III.5.4.5.4), for a receiver that missed it.
class BaudotEncoder {
   public:
    static constexpr unsigned ShiftEvery = 72;
    // A transmission begins: its first character carries its shift,
    // whatever the far end last saw.
    void StartBurst() {
        shift_ = Shift::Unknown;
        started_ = false;
        sinceShift_ = 0;
    }
    // Appends the codes of one character (none when Baudot has no such
    // character); false when it has none.
    bool Encode(uint8_t ascii, std::vector<uint8_t>& codes);
    // Whether Baudot carries the character (in either case).
    static bool Carries(uint8_t ascii);

   private:
    enum class Shift { Unknown, Letters, Figures };
    void Put(uint8_t shift, std::vector<uint8_t>& codes);
    Shift shift_ = Shift::Unknown;
    bool started_ = false;
    unsigned sinceShift_ = 0;  // characters since the last shift code
};

// Baudot to ASCII.
class BaudotDecoder {
   public:
    // A new transmission is heard: letters, until a shift says otherwise.
    void Reset() { figures_ = false; }
    // The ASCII character of one code; 0 for the shift codes and the blank.
    uint8_t Decode(uint8_t code);

   private:
    bool figures_ = false;
};

}  // namespace modem
