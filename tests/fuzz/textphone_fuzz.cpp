// The audio line's textphones. The first byte chooses:
//  - two textphones back to back (Baudot at either rate, or a Baudot caller
//    that an answerer in Bell 103 ASCII takes over), each side typing part
//    of the input: exactly what was typed comes out at the other side, as the
//    mode carries it;
//  - sound from the input into a textphone's demodulator (tones of the
//    Baudot and Bell 103 frequencies that the input puts together, or its
//    bytes as samples): what comes out is characters of the mode, no more of
//    them than the sound's length can carry.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "modem/audio_textphone.h"
#include "modem/baudot.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using modem::AudioBlock;
using modem::AudioRate;
using modem::TextMode;
using modem::Textphone;

// What the far side shows of a typed character; -1 when the mode drops it.
int Carried(TextMode mode, uint8_t typed) {
    const auto c = static_cast<uint8_t>(typed & 0x7F);
    if (mode == TextMode::Bell103) return c;
    if (!modem::BaudotEncoder::Carries(c)) return -1;
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

void BackToBack(const uint8_t* data, size_t size) {
    const uint8_t choice = data[0];
    const TextMode callerMode = (choice & 2) ? TextMode::Baudot50 : TextMode::Baudot45;
    const TextMode answererMode = (choice & 4) ? TextMode::Bell103 : callerMode;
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
    // caller's (a byte's low seven bits are the character). Baudot is half
    // duplex: the caller types first and the answerer once the line is quiet
    // again, as in a conversation ("GA"); in Bell 103 both type at once.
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
    // baud, and the lead and hold times around each transmission.
    auto quiet = [&] {
        return !caller.Waiting() && !answerer.Waiting() && !caller.Transmitting() &&
               !answerer.Transmitting() && !caller.FarEndSending() && !answerer.FarEndSending();
    };
    const double longest = 2 + 0.4 * static_cast<double>(typed);
    auto runUntilQuiet = [&] {
        for (double t = 0; t < longest && !quiet(); t += 0.1) run(0.1);
        run(0.5);
    };
    if (mode != TextMode::Bell103) {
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
    const TextMode preferred = (choice & 4)   ? TextMode::Bell103
                               : (choice & 8) ? TextMode::Baudot50
                                              : TextMode::Baudot45;
    std::vector<int16_t> sound;
    if (choice & 16) {
        // The input's bytes as samples.
        for (size_t i = 1; i + 1 < size; i += 2)
            sound.push_back(static_cast<int16_t>(data[i] | data[i + 1] << 8));
    } else {
        // A tone program: each byte a frequency (or silence, or a click) and
        // a length of 20 to 640 samples.
        const double tones[] = {0, 1400, 1800, 1070, 1270, 2025, 2225, 0};
        double phase = 0;
        for (size_t i = 1; i < size && sound.size() < 30 * AudioRate; ++i) {
            const uint8_t kind = data[i] & 7;
            const size_t length = ((data[i] >> 3) + 1u) * 20u;
            for (size_t n = 0; n < length; ++n) {
                phase += 2 * M_PI * tones[kind] / AudioRate;
                sound.push_back(kind == 7 ? static_cast<int16_t>(n == 0 ? 20000 : 0)
                                          : static_cast<int16_t>(8000 * std::sin(phase)));
            }
        }
    }
    Textphone phone(preferred);
    // Each character is judged by the mode the call is in when it comes.
    std::string heard;
    bool ascii = false;
    phone.OnReceived = [&](uint8_t u) {
        heard += static_cast<char>(u);
        ascii = ascii || phone.Mode() == TextMode::Bell103;
        if (u > 0x7F) fuzz::Fail("a character of more than seven bits");
        if (phone.Mode() != TextMode::Bell103 &&
            (Carried(TextMode::Baudot45, u) != u || (u >= 'a' && u <= 'z')))
            fuzz::Fail("a character that Baudot does not have");
    };
    phone.Start(calling);
    std::vector<int16_t> out(AudioBlock);
    for (size_t at = 0; at < sound.size(); at += AudioBlock) {
        const size_t n = std::min(AudioBlock, sound.size() - at);
        phone.Process(sound.data() + at, out.data(), n);
    }
    // The shortest character: ten bits at 300 baud, or seven and a half at 50.
    const size_t samplesPerChar = ascii ? AudioRate * 10 / 300 : AudioRate * 75 / 500;
    if (heard.size() > sound.size() / samplesPerChar + 1)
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
