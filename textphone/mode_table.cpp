#include "textphone/mode_table.h"

#include "textphone/baudot.h"
#include "textphone/dtmf_code.h"
#include "textphone/framing.h"

namespace modem {

namespace {

// Baudot (V.18 Annex A: 1400 Hz a one, 1800 Hz a zero), EDT (V.21's low
// channel at 110 bit/s), V.21 (caller 980/1180 Hz, answerer 1650/1850 Hz),
// Bell 103 (originate 1270/1070 Hz, answer 2225/2025 Hz) and V.23 (the
// answerer's forward channel 1300/2100 Hz at 1200 bit/s, the caller's back
// channel 390/450 Hz at 75 bit/s).
constexpr FskChannel Baudot45Channel = {1400, 1800, 4545};
constexpr FskChannel Baudot50Channel = {1400, 1800, 5000};
constexpr FskChannel EdtChannel = {980, 1180, 11000};
constexpr FskChannel NoChannel = {0, 0, 0};

// Carrier before a half-duplex transmission's first character: 150 ms in
// Baudot (III.5.4.5.1), 300 ms in EDT (III.5.4.5.7).
constexpr uint16_t BaudotLeadMs = 150;
constexpr uint16_t EdtLeadMs = 300;

constexpr ModeEntry Modes[] = {
    // Baudot: 1 start bit, 5 bits, 2 stop bits out; 1.5 or more taken in
    // (III.5.4.5.1).
    {TextMode::Baudot45, "baudot45", "Baudot 45.45 baud", "BAUDOT", "45.45", true, Framing::Baudot,
     2, BaudotLeadMs, false, Baudot45Channel, Baudot45Channel},
    {TextMode::Baudot50, "baudot50", "Baudot 50 baud", "BAUDOT", "50", true, Framing::Baudot, 2,
     BaudotLeadMs, false, Baudot50Channel, Baudot50Channel},
    {TextMode::Bell103,
     "bell103",
     "Bell 103 300 baud",
     "ASCII",
     "300",
     false,
     // 7 bits, even parity, 1 stop bit, as V.21's (Annex D; the open DSP
     // library's V.18 frames it so too).
     Framing::Even,
     1,
     0,
     false,
     {1270, 1070, 30000},
     {2225, 2025, 30000}},
    // EDT: 7 bits, even parity, 2 stop bits (III.5.4.5.8).
    {TextMode::Edt, "edt", "EDT 110 baud", "EDT", "110", true, Framing::Even, 2, EdtLeadMs, true,
     EdtChannel, EdtChannel},
    {TextMode::Dtmf, "dtmf", "DTMF", "DTMF", "", true, Framing::None, 0, 0, false, NoChannel,
     NoChannel},
    {TextMode::V21,
     "v21",
     "V.21 300 baud",
     "V.21",
     "300",
     false,
     // 7 bits, even parity, 1 stop bit (III.5.4.5.11).
     Framing::Even,
     1,
     0,
     true,
     {980, 1180, 30000},
     {1650, 1850, 30000}},
    {TextMode::V23,
     "v23",
     "V.23 1200/75 baud",
     "V.23",
     "1200/75",
     false,
     Framing::Even,
     1,
     0,
     true,
     {390, 450, 7500},
     {1300, 2100, 120000}},
};
static_assert(sizeof Modes / sizeof Modes[0] == static_cast<size_t>(TextMode::Auto));

}  // namespace

const ModeEntry& ModeOf(TextMode mode) {
    const auto at = static_cast<size_t>(mode);
    return Modes[at < sizeof Modes / sizeof Modes[0] ? at : 0];
}

TextMode BaudotModeAt(int centibaud) {
    return centibaud < 4900 ? TextMode::Baudot45 : TextMode::Baudot50;
}

const FskChannel& TransmitChannel(TextMode mode, bool calling) {
    const ModeEntry& entry = ModeOf(mode);
    return calling ? entry.Caller : entry.Answerer;
}

const FskChannel& ReceiveChannel(TextMode mode, bool calling) {
    return TransmitChannel(mode, HalfDuplex(mode) ? calling : !calling);
}

const char* TextModeName(TextMode mode) {
    return mode == TextMode::Auto ? "automatic" : ModeOf(mode).Name;
}

const char* TextModeDevice(TextMode mode) {
    return mode == TextMode::Auto ? "TEXTPHONE" : ModeOf(mode).Device;
}

const char* TextModeRate(TextMode mode) { return mode == TextMode::Auto ? "" : ModeOf(mode).Rate; }

bool TextModeCarries(TextMode mode, uint8_t c) {
    switch (mode) {
        case TextMode::Baudot45:
        case TextMode::Baudot50: return BaudotEncoder::Carries(c);
        case TextMode::Dtmf: return !DtmfEncode(c).empty();
        case TextMode::Auto:
        case TextMode::Bell103:
        case TextMode::Edt:
        case TextMode::V21:
        case TextMode::V23: return Plausible(c);
    }
    return false;
}

bool ParseTextMode(const std::string& text, TextMode& mode) {
    if (text == "auto") {
        mode = TextMode::Auto;
        return true;
    }
    for (const ModeEntry& entry : Modes)
        if (text == entry.Option) {
            mode = entry.Mode;
            return true;
        }
    return false;
}

}  // namespace modem
