// The textphone modes the sound line speaks: for each, its tones and rates
// by side, its duplex, how a character is framed and what it can carry. The
// frequencies are the project's own (V.18 Annex A and the modes' own
// recommendations), not the DSP library's preset names, whose Bell 103
// channels changed meaning between versions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace modem {

constexpr uint32_t AudioRate = 8000;  // samples a second, mono, 16 bits
constexpr size_t AudioBlock = 160;    // 20 ms: what Process takes at most

// The first three keep their values (saved choices, fuzz inputs).
enum class TextMode : uint8_t { Baudot45, Baudot50, Bell103, Edt, Dtmf, V21, V23, Auto };

// What a character frame holds: Baudot's five bits, seven bits with even
// parity, or seven bits with the eighth clear (Bell 103 as today's ASCII
// modems send it).
enum class Framing : uint8_t { Baudot, Even, Plain };

// One FSK channel: the tones of a one and a zero, and the bit rate.
struct FskChannel {
    int Mark;       // Hz, a one (and the idle line)
    int Space;      // Hz, a zero
    int Centibaud;  // bit/s in hundredths
};

struct ModeEntry {
    TextMode Mode;
    const char* Option;  // --textphone's word
    const char* Name;    // "Baudot 45.45 baud"
    const char* Device;  // the terminal's name for the far end: "BAUDOT"
    const char* Rate;    // and its rate: "45.45" ("" for tone pairs)
    bool HalfDuplex;
    Framing Frame;
    // Stop bits this side sends after each character.
    uint8_t StopBits;
    // What the caller and the answerer send (a half-duplex mode: the same
    // channel both ways). DTMF has none.
    FskChannel Caller;
    FskChannel Answerer;
};

// Every mode but Auto, in TextMode's order.
const ModeEntry& ModeOf(TextMode mode);
// The channel a side sends on, and the one it hears.
const FskChannel& TransmitChannel(TextMode mode, bool calling);
const FskChannel& ReceiveChannel(TextMode mode, bool calling);

inline bool HalfDuplex(TextMode mode) { return mode != TextMode::Auto && ModeOf(mode).HalfDuplex; }
inline bool IsBaudotMode(TextMode mode) {
    return mode == TextMode::Baudot45 || mode == TextMode::Baudot50;
}
inline Framing FramingOf(TextMode mode) { return ModeOf(mode).Frame; }

const char* TextModeName(TextMode mode);  // "Baudot 45.45 baud", "EDT 110 baud", ...
// What the terminal's screen calls the far end and its rate: "BAUDOT" and
// "45.45", "EDT" and "110", "DTMF" and "" (tone pairs have no baud rate).
const char* TextModeDevice(TextMode mode);
const char* TextModeRate(TextMode mode);
// Whether the mode carries the character (lower case counts as carried
// where the mode sends it as upper case). Auto: whatever some mode carries.
bool TextModeCarries(TextMode mode, uint8_t ascii);
// "auto", "baudot45", "baudot50", "edt", "dtmf", "v21", "bell103", "v23".
bool ParseTextMode(const std::string& text, TextMode& mode);

}  // namespace modem
