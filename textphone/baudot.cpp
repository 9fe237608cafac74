#include "textphone/baudot.h"

namespace modem {

namespace {

// Indexed by code: the letter and the US TTY figure. 0: none (a shift, the
// blank); codes that are the same in both shifts repeat their character.
constexpr char LettersTable[32] = {
    0,   'E', '\n', 'A', ' ', 'S', 'I', 'U', '\r', 'D', 'R', 'J', 'N', 'F', 'C', 'K',
    'T', 'Z', 'L',  'W', 'H', 'Y', 'P', 'Q', 'O',  'B', 'G', 0,   'M', 'X', 'V', 0,
};
constexpr char FiguresTable[32] = {
    0,   '3', '\n', '-', ' ', '\a', '8', '7', '\r', '$', '4', '\'', ',', '!', ':', '(',
    '5', '"', ')',  '2', '#', '6',  '0', '1', '9',  '?', '&', 0,    '.', '/', ';', 0,
};

bool InBoth(uint8_t code) {
    return code == baudot::LineFeed || code == baudot::Space || code == baudot::CarriageReturn;
}

// The code of an ASCII character and whether it is a figure; -1 when none.
int Lookup(uint8_t ascii, bool& figure) {
    if (ascii >= 'a' && ascii <= 'z') ascii = static_cast<uint8_t>(ascii - 'a' + 'A');
    for (uint8_t code = 0; code < 32; ++code) {
        if (LettersTable[code] != 0 && static_cast<uint8_t>(LettersTable[code]) == ascii) {
            figure = false;
            return code;
        }
        if (FiguresTable[code] != 0 && static_cast<uint8_t>(FiguresTable[code]) == ascii) {
            figure = true;
            return code;
        }
    }
    return -1;
}

}  // namespace

bool BaudotEncoder::Carries(uint8_t ascii) {
    bool figure = false;
    return Lookup(ascii, figure) >= 0;
}

bool BaudotEncoder::Encode(uint8_t ascii, std::vector<uint8_t>& codes) {
    bool figure = false;
    const int found = Lookup(ascii, figure);
    if (found < 0) return false;
    const auto code = static_cast<uint8_t>(found);
    if (InBoth(code)) {
        // The same in both shifts: only the start of a transmission and
        // the 72nd character since the last shift say one.
        if (started_ && sinceShift_ < ShiftEvery) {
            codes.push_back(code);
            ++sinceShift_;
        } else {
            const bool inFigures = shift_ == Shift::Figures;
            Put(inFigures ? baudot::Figures : baudot::Letters, codes);
            shift_ = inFigures ? Shift::Figures : Shift::Letters;
            codes.push_back(code);
            ++sinceShift_;
        }
        started_ = true;
        // A receiver that unshifts on space is in letters now, one that does
        // not is still in figures: the next figure or letter says which.
        if (code == baudot::Space && shift_ == Shift::Figures) shift_ = Shift::Unknown;
        return true;
    }
    const Shift wanted = figure ? Shift::Figures : Shift::Letters;
    if (shift_ != wanted || sinceShift_ >= ShiftEvery)
        Put(figure ? baudot::Figures : baudot::Letters, codes);
    shift_ = wanted;
    started_ = true;
    codes.push_back(code);
    ++sinceShift_;
    return true;
}

void BaudotEncoder::Put(uint8_t shift, std::vector<uint8_t>& codes) {
    codes.push_back(shift);
    sinceShift_ = 0;
}

uint8_t BaudotDecoder::Decode(uint8_t code) {
    code &= 0x1F;
    if (code == baudot::Figures) {
        figures_ = true;
        return 0;
    }
    if (code == baudot::Letters) {
        figures_ = false;
        return 0;
    }
    if (code == baudot::Space) figures_ = false;
    return static_cast<uint8_t>(figures_ ? FiguresTable[code] : LettersTable[code]);
}

}  // namespace modem
