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

// What a character frame holds: Baudot's five bits, or seven bits with even
// parity (V.18 Annexes C, D, E and F). DTMF has no frames.
enum class Framing : uint8_t { Baudot, Even, None };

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
    // Half duplex: carrier before the first character of a transmission.
    uint16_t LeadMs;
    // While the mode is being found, a wrong parity bit says the characters
    // are not this mode's. Bell 103's ASCII peers send the eighth bit clear,
    // set or even: it names nothing there. Once connected, every mode shows a
    // character whatever its parity bit.
    bool ParityNamesMode;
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

// The Baudot rates a receiver takes, in hundredths of bit/s: 45.45 and 50,
// 47.6 from a V.18 answerer's probe, 100 from faster textphones (V.18
// III.5.4.2.12, III.5.4.3.15).
constexpr int BaudotReceiveCentibauds[] = {4545, 4760, 5000, 10000};
// The mode this side answers a Baudot far end in: 45.45 or 50 bit/s, which
// the faster textphones fall back to (III.5.4.2.12).
TextMode BaudotModeAt(int centibaud);

// DTMF: the receiver stays off this long after this side's last key
// (III.5.4.5.5), for the echo of the own keys.
constexpr uint32_t DtmfReceiverOffSamples = AudioRate * 300 / 1000;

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
