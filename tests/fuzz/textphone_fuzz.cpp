// The audio line's textphones. The first byte chooses:
//  - two textphones back to back (Baudot at either rate and EDT, both sides
//    in the mode; or an answerer in V.21, Bell 103 or V.23 that an automatic
//    caller follows), each side typing part of the input: exactly what was
//    typed comes out at the other side, as the mode carries it;
//  - sound from the input into a textphone's demodulators, in a fixed mode
//    or finding one (tones of the modes' frequencies that the input puts
//    together, or its bytes as samples): what comes out is 7-bit
//    characters, Baudot's only in Baudot, no more of them than the sound's
//    length can carry in the modes they came in.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "textphone/baudot.h"
#include "textphone/textphone.h"

namespace {

using modem::AudioBlock;
using modem::AudioRate;
using modem::TextMode;
using modem::Textphone;

// What the far side shows of a typed character; -1 when the mode drops it.
int Carried(TextMode mode, uint8_t typed) {
    const auto c = static_cast<uint8_t>(typed & 0x7F);
    if (!modem::TextModeCarries(mode, c)) return -1;
    if (!modem::IsBaudotMode(mode)) return c;
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

bool HalfDuplexFsk(TextMode mode) { return modem::IsBaudotMode(mode) || mode == TextMode::Edt; }

// The fewest samples a character takes in a mode, as the receiving side
// hears it.
size_t SamplesPerChar(TextMode mode, bool calling) {
    switch (mode) {
        case TextMode::Baudot45:
        case TextMode::Baudot50:
            return AudioRate * 75 / 1000;  // 7.5 bits at 100 baud, the fastest taken in
        case TextMode::Edt: return AudioRate * 10 / 110;
        case TextMode::V21:
        case TextMode::Bell103: return AudioRate * 10 / 300;
        case TextMode::V23: return calling ? AudioRate * 10 / 1200 : AudioRate * 10 / 75;
        case TextMode::Dtmf: return 2 * AudioBlock;  // a key: two blocks
        case TextMode::Auto: break;
    }
    return 1;
}

void BackToBack(const uint8_t* data, size_t size) {
    const uint8_t choice = data[0];
    static constexpr TextMode Answerers[] = {TextMode::Baudot45, TextMode::Baudot50, TextMode::Edt,
                                             TextMode::V21,      TextMode::Bell103,  TextMode::V23};
    const TextMode answererMode = Answerers[(choice >> 1) % 6];
    // A half-duplex answerer says nothing until its user types: the caller
    // speaks its mode; a full-duplex one's answer tone leads an automatic caller.
    const TextMode callerMode = HalfDuplexFsk(answererMode) ? answererMode : TextMode::Auto;
    Textphone caller(callerMode), answerer(answererMode);
    std::string atCaller, atAnswerer;
    caller.OnReceived = [&](uint8_t c) { atCaller += static_cast<char>(c); };
    answerer.OnReceived = [&](uint8_t c) { atAnswerer += static_cast<char>(c); };
    std::vector<int16_t> toCaller(AudioBlock), toAnswerer(AudioBlock), a(AudioBlock), b(AudioBlock);
    auto run = [&](double seconds) {
        for (size_t i = 0; i < seconds * AudioRate / AudioBlock; ++i) {
            caller.Process(toCaller.data(), a.data(), AudioBlock);
            answerer.Process(toAnswerer.data(), b.data(), AudioBlock);
            toAnswerer = a;
            toCaller = b;
        }
    };
    answerer.Start(false);
    caller.Start(true);
    run(2.5);  // the caller settles on its mode
    if (!caller.Connected() || !answerer.Connected()) fuzz::Fail("no call between textphones");
    const TextMode mode = caller.Mode();
    if (mode != answererMode) fuzz::Fail("the caller speaks another mode than the answerer");
    // Bytes with the top bit set are the answerer's typing, the others the
    // caller's (a byte's low seven bits are the character). In a half-duplex
    // mode the caller types first and the answerer once the line is quiet
    // again, as in a conversation ("GA"); in full duplex both type at once.
    std::string fromCaller, fromAnswerer;
    const size_t typed = std::min<size_t>(size - 1, 40);
    std::vector<uint8_t> answererTyping;
    for (size_t i = 1; i <= typed; ++i) {
        const int shown = Carried(mode, data[i]);
        if (data[i] & 0x80) {
            answererTyping.push_back(data[i]);
            if (shown >= 0) fromAnswerer += static_cast<char>(shown);
        } else {
            caller.Send(data[i]);
            if (shown >= 0) fromCaller += static_cast<char>(shown);
        }
    }
    // Until both have sent everything and the line is quiet: at most two
    // codes a character (a shift and the character), 22 ms a bit at 45.45
    // baud (V.23's caller: 133 ms a character), and the lead and hold times
    // around each transmission. A full-duplex carrier never goes quiet.
    auto quiet = [&] {
        const bool half = HalfDuplexFsk(mode);
        return !caller.Waiting() && !answerer.Waiting() &&
               (!half || (!caller.Transmitting() && !answerer.Transmitting() &&
                          !caller.FarEndSending() && !answerer.FarEndSending()));
    };
    const double longest = 2 + 0.4 * static_cast<double>(typed);
    auto runUntilQuiet = [&] {
        for (double t = 0; t < longest && !quiet(); t += 0.1) run(0.1);
        run(0.5);
    };
    if (HalfDuplexFsk(mode)) {
        runUntilQuiet();
        if (caller.Waiting() || caller.Transmitting()) fuzz::Fail("the caller's text never sent");
    }
    for (uint8_t c : answererTyping) answerer.Send(c);
    runUntilQuiet();
    if (caller.Waiting() || answerer.Waiting()) fuzz::Fail("typed characters never sent");
    if (atAnswerer != fromCaller || atCaller != fromAnswerer) {
        std::fprintf(stderr, "caller typed   '%s'\nanswerer got   '%s'\n", fromCaller.c_str(),
                     atAnswerer.c_str());
        std::fprintf(stderr, "answerer typed '%s'\ncaller got     '%s'\n", fromAnswerer.c_str(),
                     atCaller.c_str());
        fuzz::Fail("the text that came out is not the text typed");
    }
}

void Demodulate(const uint8_t* data, size_t size) {
    const uint8_t choice = data[0];
    const bool calling = (choice & 2) != 0;
    static constexpr TextMode Modes[] = {TextMode::Baudot45, TextMode::Baudot50, TextMode::Bell103,
                                         TextMode::Edt,      TextMode::Dtmf,     TextMode::V21,
                                         TextMode::V23,      TextMode::Auto};
    const TextMode preferred = Modes[(choice >> 2) & 7];
    std::vector<int16_t> sound;
    if (choice & 32) {
        // The input's bytes as samples.
        for (size_t i = 1; i + 1 < size; i += 2)
            sound.push_back(static_cast<int16_t>(data[i] | data[i + 1] << 8));
    } else {
        // A tone program: each byte one of the modes' frequencies, silence
        // or a DTMF pair, or a click, and a length of 20 to 320 samples.
        const double tones[] = {0,    1400, 1800, 1070, 1270, 2025, 2225, 980,
                                1180, 1650, 1850, 1300, 2100, 390,  450,  0};
        double phase = 0, low = 0, high = 0;
        for (size_t i = 1; i < size && sound.size() < 30 * AudioRate; ++i) {
            const uint8_t kind = data[i] & 15;
            const size_t length = ((data[i] >> 4) + 1u) * 20u;
            for (size_t n = 0; n < length; ++n) {
                phase += 2 * M_PI * tones[kind] / AudioRate;
                low += 2 * M_PI * 852 / AudioRate;
                high += 2 * M_PI * 1477 / AudioRate;
                const bool pair = kind == 0 && (data[i] & 16) != 0;
                sound.push_back(kind == 15 ? static_cast<int16_t>(n == 0 ? 20000 : 0)
                                : pair
                                    ? static_cast<int16_t>(5000 * (std::sin(low) + std::sin(high)))
                                    : static_cast<int16_t>(8000 * std::sin(phase)));
            }
        }
    }
    Textphone phone(preferred);
    // Each character is judged by the mode the call is in when it comes.
    size_t needed = 0;  // the samples the characters take at the least
    phone.OnReceived = [&](uint8_t u) {
        const TextMode mode = phone.Mode();
        needed += SamplesPerChar(mode, calling);
        if (u > 0x7F) fuzz::Fail("a character of more than seven bits");
        if (mode == TextMode::Auto) fuzz::Fail("a character before the mode is known");
        if (modem::IsBaudotMode(mode) &&
            (Carried(TextMode::Baudot45, u) != u || (u >= 'a' && u <= 'z')))
            fuzz::Fail("a character that Baudot does not have");
    };
    phone.Start(calling);
    std::vector<int16_t> out(AudioBlock);
    for (size_t at = 0; at < sound.size(); at += AudioBlock) {
        const size_t n = std::min(AudioBlock, sound.size() - at);
        phone.Process(sound.data() + at, out.data(), n);
    }
    // A run of characters found the mode before it was known (counted in
    // it), and one may be under way at either end.
    if (needed > sound.size() + 4 * SamplesPerChar(phone.Mode(), calling) + 4 * AudioBlock)
        fuzz::Fail("more characters than the sound can carry");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (data[0] & 1)
        Demodulate(data, size);
    else
        BackToBack(data, size);
    return 0;
}
