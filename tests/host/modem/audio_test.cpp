// The built-in modem's audio line: the Baudot code, the textphone pump
// against a peer nobody here wrote (minimodem, when installed) and against
// itself, on clean and noisy lines, and the line under the modem's commands.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "modem/audio_line.h"
#include "modem/clock.h"
#include "modem/hayes_modem.h"
#include "textphone/baudot.h"
#include "textphone/framing.h"
#include "textphone/receivers.h"
#include "textphone/textphone.h"

namespace modem {
// Test names and messages give the mode by name.
void PrintTo(TextMode mode, std::ostream* out) { *out << TextModeName(mode); }
}  // namespace modem

namespace {

using modem::AudioBlock;
using modem::AudioRate;
using modem::TextMode;
using modem::Textphone;
using Samples = std::vector<int16_t>;

// ---- the Baudot code ----

std::vector<uint8_t> Codes(const std::string& text) {
    modem::BaudotEncoder encoder;
    encoder.StartBurst();
    std::vector<uint8_t> codes;
    for (char c : text) encoder.Encode(static_cast<uint8_t>(c), codes);
    return codes;
}

std::string Decoded(const std::vector<uint8_t>& codes) {
    modem::BaudotDecoder decoder;
    std::string text;
    for (uint8_t code : codes)
        if (uint8_t c = decoder.Decode(code)) text += static_cast<char>(c);
    return text;
}

TEST(Baudot, ShiftsDropsAndUnshiftOnSpace) {
    constexpr uint8_t L = modem::baudot::Letters, F = modem::baudot::Figures,
                      S = modem::baudot::Space;
    struct Case {
        std::string text;
        std::vector<uint8_t> codes;
        std::string heard;
    } cases[] = {
        {"HI", {L, 0x14, 0x06}, "HI"},
        {"hi", {L, 0x14, 0x06}, "HI"},  // lower case goes as upper case
        // After a space in figures the next figure says its shift again, for
        // receivers that unshift on space; letters after a space in letters
        // need none.
        {"12 34", {F, 0x17, 0x13, S, F, 0x01, 0x0A}, "12 34"},
        {"A B", {L, 0x03, S, 0x19}, "A B"},
        {"1 A", {F, 0x17, S, L, 0x03}, "1 A"},
        // Characters Baudot does not carry are dropped.
        {"A+B=C@*<>", {L, 0x03, 0x19, 0x0E}, "ABC"},
        {"#$&?!\a", {F, 0x14, 0x09, 0x1A, 0x19, 0x0D, 0x05}, "#$&?!\a"},
        {"GA\r\n", {L, 0x1A, 0x03, 0x08, 0x02}, "GA\r\n"},
        // A transmission's first character carries its shift, a space too.
        {" A", {L, S, 0x03}, " A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Codes(c.text), c.codes);
        EXPECT_EQ(Decoded(c.codes), c.heard);
    }
    // The shift in force goes again after every 72 characters.
    const std::vector<uint8_t> line = Codes(std::string(72, 'E') + "E 1" + std::string(72, '2'));
    std::vector<uint8_t> expected = {L};
    expected.insert(expected.end(), 72, 0x01);
    expected.insert(expected.end(), {L, 0x01, S, F, 0x17});
    expected.insert(expected.end(), 71, 0x13);
    expected.insert(expected.end(), {F, 0x13});
    EXPECT_EQ(line, expected);
    // A receiver unshifts on space: a figure after it without a shift is a letter.
    EXPECT_EQ(Decoded({F, 0x17, S, 0x13}), "1 W");
}

// ---- audio helpers ----

void WriteWav(const std::filesystem::path& path, const Samples& samples) {
    SF_INFO info{};
    info.samplerate = AudioRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << path;
    sf_write_short(f, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(f);
}

Samples ReadWav(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    Samples samples(static_cast<size_t>(info.frames));
    sf_read_short(f, samples.data(), info.frames);
    sf_close(f);
    return samples;
}

// White noise at snrDb below the signal's power, measured where the signal
// is on (not over its silences).
Samples WithNoise(Samples samples, double snrDb, unsigned seed) {
    double power = 0;
    size_t on = 0;
    for (int16_t s : samples)
        if (s != 0) {
            power += double(s) * s;
            ++on;
        }
    power /= std::max<size_t>(on, 1);
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, std::sqrt(power / std::pow(10.0, snrDb / 10)));
    for (int16_t& s : samples)
        s = static_cast<int16_t>(std::clamp(std::lround(s + noise(random)), -32768L, 32767L));
    return samples;
}

// What a textphone hears from the samples (the far end's audio), fed in
// blocks, with a second of silence after; and everything it sends meanwhile.
struct Heard {
    std::string text;
    Samples sent;
    bool connected = false;
    TextMode mode = TextMode::Baudot45;
};

Heard Listen(Textphone& phone, const Samples& audio, bool calling,
             size_t extraSamples = AudioRate) {
    Heard heard;
    phone.OnReceived = [&](uint8_t c) { heard.text += static_cast<char>(c); };
    phone.OnConnected = [&](TextMode mode) {
        heard.connected = true;
        heard.mode = mode;
    };
    phone.Start(calling);
    Samples in = audio;
    in.resize(in.size() + extraSamples, 0);
    int16_t out[AudioBlock];
    for (size_t at = 0; at < in.size(); at += AudioBlock) {
        const size_t n = std::min(AudioBlock, in.size() - at);
        phone.Process(in.data() + at, out, n);
        heard.sent.insert(heard.sent.end(), out, out + n);
    }
    return heard;
}

// What a textphone sends for text, till it falls silent (a full-duplex
// one: till its text is out and half a second of carrier after).
Samples Speak(TextMode mode, const std::string& text, bool calling = false) {
    Textphone phone(mode);
    phone.Start(calling);
    for (char c : text) phone.Send(static_cast<uint8_t>(c));
    Samples out;
    const Samples silence(AudioBlock, 0);
    int16_t block[AudioBlock];
    size_t tail = 0;
    while (out.size() < AudioRate || phone.Waiting() > 0 ||
           (phone.Transmitting() && tail < AudioRate / 2)) {
        phone.Process(silence.data(), block, AudioBlock);
        out.insert(out.end(), block, block + AudioBlock);
        if (phone.Waiting() == 0) tail += AudioBlock;
    }
    return out;
}

// The edit distance between what was sent and what arrived, over the
// length sent: the character error rate.
double ErrorRate(const std::string& sent, const std::string& got) {
    std::vector<size_t> row(got.size() + 1);
    for (size_t j = 0; j <= got.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= sent.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= got.size(); ++j) {
            const size_t up = row[j];
            row[j] = std::min(
                {row[j] + 1, row[j - 1] + 1, diagonal + (sent[i - 1] == got[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return double(row[got.size()]) / double(sent.size());
}

std::filesystem::path TempFolder() {
    auto dir = std::filesystem::temp_directory_path() /
               ("talvorin-audio-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    return dir;
}

std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

bool HaveMinimodem() { return std::system("command -v minimodem >/dev/null 2>&1") == 0; }

// The far end's typing: every character Baudot carries, often, and lower
// case and the signs that only ASCII carries.
std::string PeerText(size_t length) {
    const std::string words[] = {
        "THE", "quick", "BROWN", "fox", "JUMPS", "OVER", "lazy", "DOG",  "123",  "4567", "89",
        "0",   "CALL",  "me",    "AT",  "5:30",  "OK?",  "YES!", "$20,", "(NO)", "IT'S", "A/B;",
        "C-D", "\"Q\"", "a+b=c", "<x>", "@home", "[1]",  "{2}",  "50%",  "x_y",  "GA"};
    constexpr size_t Count = sizeof words / sizeof words[0];
    std::string text;
    for (size_t i = 0; text.size() < length; ++i) text += words[(i * 7) % Count] + " ";
    return text;
}

// A far end played by minimodem: the options of its transmitter and of its
// receiver (which hears this side), by mode and by who calls.
struct Peer {
    const char* Name;
    TextMode Mode;
    bool WeCall;
    const char* TheirSending;
    const char* TheirHearing;
    bool Parity;   // seven bits and even parity: minimodem sends and hears 8 bits
    size_t Chars;  // how much text the error rate is measured over
};

const Peer Peers[] = {
    {"Baudot45", TextMode::Baudot45, false, "tdd", "tdd", false, 1500},
    {"Baudot50", TextMode::Baudot50, true, "50 --baudot -M 1400 -S 1800 --stopbits 2",
     "50 --baudot -M 1400 -S 1800 --stopbits 2", false, 1500},
    {"Edt", TextMode::Edt, false, "110 -M 980 -S 1180 --stopbits 2",
     "110 -M 980 -S 1180 --stopbits 2", true, 1500},
    {"V21Answering", TextMode::V21, false, "300 -M 980 -S 1180", "300 -M 1650 -S 1850", true, 1500},
    {"V21Calling", TextMode::V21, true, "300 -M 1650 -S 1850", "300 -M 980 -S 1180", true, 1500},
    {"Bell103Answering", TextMode::Bell103, false, "300", "300 -M 2225 -S 2025", true, 1500},
    {"Bell103Calling", TextMode::Bell103, true, "300 -M 2225 -S 2025", "300", true, 1500},
    // V.23: the answerer sends at 1200 bit/s, the caller at 75.
    {"V23Answering", TextMode::V23, false, "75 -M 390 -S 450", "1200 -M 1300 -S 2100", true, 400},
    {"V23Calling", TextMode::V23, true, "1200 -M 1300 -S 2100", "75 -M 390 -S 450", true, 400},
};

void PrintTo(const Peer& peer, std::ostream* out) { *out << peer.Name; }

bool EvenParity(unsigned char c) { return __builtin_popcount(c) % 2 == 0; }

class PeerTest : public ::testing::TestWithParam<Peer> {
   protected:
    void SetUp() override {
        if (!HaveMinimodem()) GTEST_SKIP() << "minimodem is not installed";
        dir = TempFolder();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // The peer's audio for text, at a rate: with the parity bit where the
    // mode has one.
    std::string PeerWav(const std::string& text, int rate, const char* options = nullptr) {
        std::string bytes = text;
        if (GetParam().Parity)
            for (char& c : bytes)
                if (!EvenParity(static_cast<unsigned char>(c))) c = static_cast<char>(c | 0x80);
        std::ofstream(dir / "text.txt", std::ios::binary) << bytes;
        const std::string wav = (dir / ("peer" + std::to_string(rate) + ".wav")).string();
        Shell(std::string("minimodem --tx ") + (options ? options : GetParam().TheirSending) +
              " -R " + std::to_string(rate) + " -v 0.3 -f " + wav + " < " +
              (dir / "text.txt").string());
        return wav;
    }
    Samples PeerSays(const std::string& text) { return ReadWav(PeerWav(text, AudioRate)); }
    // What the peer makes of a WAV file; where the mode has parity, a
    // character with a wrong parity bit shows as "~".
    std::string PeerHearsFile(const std::string& wav, const char* options = nullptr) {
        std::string heard =
            Shell(std::string("minimodem --rx ") + (options ? options : GetParam().TheirHearing) +
                  " -q -f " + wav + " 2>/dev/null");
        if (GetParam().Parity)
            for (char& c : heard)
                c = EvenParity(static_cast<unsigned char>(c)) ? static_cast<char>(c & 0x7F) : '~';
        return heard;
    }
    std::string PeerHears(const Samples& audio, const char* options = nullptr) {
        WriteWav(dir / "ours.wav", audio);
        return PeerHearsFile((dir / "ours.wav").string(), options);
    }
    Heard WeHear(const Samples& audio) {
        Textphone phone(GetParam().Mode);
        return Listen(phone, audio, GetParam().WeCall);
    }
    Samples WeSay(const std::string& text) {
        return Speak(GetParam().Mode, text, GetParam().WeCall);
    }
    std::filesystem::path dir;
};

// What a mode carries of a text: Baudot upper case and its figures.
std::string Carried(TextMode mode, const std::string& text) {
    std::string out;
    for (char c : text)
        if (modem::TextModeCarries(mode, static_cast<uint8_t>(c)))
            out += modem::IsBaudotMode(mode) ? static_cast<char>(std::toupper(c)) : c;
    return out;
}

TEST_P(PeerTest, TextBothWaysOnACleanLine) {
    const bool ascii = !modem::IsBaudotMode(GetParam().Mode);
    const std::string text = ascii ? "Hello from the far end: 123 <ok>? {a|b} ~x @5 GA\r\n"
                                   : "HELLO FROM THE FAR END 123 GA\r\n";
    const Heard heard = WeHear(PeerSays(text));
    EXPECT_TRUE(heard.connected);
    EXPECT_EQ(heard.text, text);

    const std::string typed =
        ascii ? "Hi there, it's me: 42 (forty-two)? yes! $5 & \"ok\" 7/8; a+b=c@d [x] GA\r"
              : "HI THERE, IT'S ME: 42 (FORTY-TWO)? YES! $5 & \"OK\" 7/8; GA\r";
    EXPECT_EQ(PeerHears(WeSay(typed)), typed);
    // Characters the mode does not carry are not sent; Baudot sends lower
    // case as upper case.
    EXPECT_EQ(PeerHears(WeSay("a+b=c@d\r")), Carried(GetParam().Mode, "a+b=c@d\r"));
}

// The far end's audio at 48 kHz, as minimodem writes it by default, goes
// through the sound line's resampler; this side's audio is written at 48 kHz.
TEST_P(PeerTest, TextBothWaysThroughFilesAt48Kilohertz) {
    const std::string text = Carried(GetParam().Mode, "Forty-eight kHz, 48000 Hz GA\r\n");
    std::string error;
    auto files =
        modem::OpenAudioFiles(PeerWav(text, 48000), (dir / "ours48.wav").string(), error, 48000);
    ASSERT_TRUE(files) << error;
    Samples in;
    int16_t block[AudioBlock];
    while (!files->Ended()) {
        const size_t n = files->Capture(block, AudioBlock, AudioBlock);
        in.insert(in.end(), block, block + n);
    }
    EXPECT_EQ(WeHear(in).text, text);

    const std::string typed = Carried(GetParam().Mode, "Sent at 48 kHz, 1-2-3 GA\r");
    const Samples ours = WeSay(typed);
    files->Play(ours.data(), ours.size());
    files.reset();
    SF_INFO info{};
    SNDFILE* f = sf_open((dir / "ours48.wav").string().c_str(), SFM_READ, &info);
    ASSERT_TRUE(f);
    sf_close(f);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(PeerHearsFile((dir / "ours48.wav").string()), typed);
}

// The character error rate both ways at 0, 5, 10 and 20 dB signal to noise:
// under 1 % from 10 dB up.
TEST_P(PeerTest, CharacterErrorRateWithNoise) {
    const std::string text = Carried(GetParam().Mode, PeerText(GetParam().Chars));
    const Samples theirs = PeerSays(text);
    const Samples ours = WeSay(text);
    const Samples theirsInOurChannel = ReadWav(PeerWav(text, AudioRate, GetParam().TheirHearing));
    for (double snr : {20.0, 10.0, 5.0, 0.0}) {
        const double received = ErrorRate(text, WeHear(WithNoise(theirs, snr, 1)).text);
        const double sent = ErrorRate(text, PeerHears(WithNoise(ours, snr, 2)));
        // What the peer makes of its own sound in this side's channel at
        // that noise: the best that the sent direction can be judged by it.
        const double own = ErrorRate(text, PeerHears(WithNoise(theirsInOurChannel, snr, 2)));
        std::printf(
            "%s at %2.0f dB SNR over %zu characters: character error rate %.2f%% "
            "received, %.2f%% sent (minimodem on its own sound: %.2f%%)\n",
            GetParam().Name, snr, text.size(), 100 * received, 100 * sent, 100 * own);
        if (snr >= 10) {
            EXPECT_LT(received, 0.01) << snr << " dB";
            EXPECT_LT(sent, std::max(0.01, own + 0.01)) << snr << " dB";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, PeerTest, ::testing::ValuesIn(Peers),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- two textphones on one line ----

// Two textphones joined back to back, each hearing what the other sent in
// the block before.
struct Pair {
    Pair(TextMode callerMode, TextMode answererMode) : caller(callerMode), answerer(answererMode) {
        caller.OnReceived = [this](uint8_t c) { atCaller += static_cast<char>(c); };
        answerer.OnReceived = [this](uint8_t c) { atAnswerer += static_cast<char>(c); };
        caller.OnConnected = [this](TextMode mode) { callerMode_ = mode; };
        caller.OnCarrierLost = [this] { callerLost = true; };
    }
    void Start() {
        answerer.Start(false);
        caller.Start(true);
    }
    // Runs for seconds; returns the block counts at which each first sent.
    void Run(double seconds) {
        for (size_t i = 0; i < seconds * AudioRate / AudioBlock; ++i) {
            int16_t a[AudioBlock], b[AudioBlock];
            caller.Process(toCaller, a, AudioBlock);
            answerer.Process(toAnswerer, b, AudioBlock);
            std::copy(a, a + AudioBlock, toAnswerer);
            std::copy(b, b + AudioBlock, toCaller);
            const auto loud = [](const int16_t* s) {
                return std::any_of(s, s + AudioBlock, [](int16_t v) { return v != 0; });
            };
            if (loud(a)) callerSpoke.push_back(block);
            if (loud(b)) answererSpoke.push_back(block);
            ++block;
        }
    }
    Textphone caller, answerer;
    int16_t toCaller[AudioBlock]{}, toAnswerer[AudioBlock]{};
    std::string atCaller, atAnswerer;
    std::optional<TextMode> callerMode_;
    bool callerLost = false;
    std::vector<size_t> callerSpoke, answererSpoke;
    size_t block = 0;
};

TEST(TextphonePair, HalfDuplexWhatIsTypedWaitsWhileTheFarEndSends) {
    Pair line(TextMode::Baudot45, TextMode::Baudot45);
    line.Start();
    line.Run(2.5);  // the caller hears nothing and settles on Baudot
    ASSERT_EQ(line.callerMode_, TextMode::Baudot45);
    for (char c : std::string("GOOD MORNING, HOW CAN I HELP? GA\r\n")) line.answerer.Send(c);
    line.Run(0.5);
    ASSERT_TRUE(line.answerer.Transmitting());
    ASSERT_TRUE(line.caller.FarEndSending());
    for (char c : std::string("HI GA\r\n")) line.caller.Send(c);
    line.Run(10);
    EXPECT_EQ(line.atCaller, "GOOD MORNING, HOW CAN I HELP? GA\r\n");
    EXPECT_EQ(line.atAnswerer, "HI GA\r\n");
    // The caller began after the answerer's carrier had gone.
    ASSERT_FALSE(line.callerSpoke.empty());
    ASSERT_FALSE(line.answererSpoke.empty());
    EXPECT_GT(line.callerSpoke.front(), line.answererSpoke.back());
}

TEST(TextphonePair, CallerFollowsABell103AnswerAndLosesItsCarrier) {
    Pair line(TextMode::Auto, TextMode::Bell103);
    line.Start();
    line.Run(1.5);
    ASSERT_EQ(line.callerMode_, TextMode::Bell103);
    // Full duplex: both type at once; ASCII carries what Baudot cannot.
    for (char c : std::string("a+b=c@d GA\r\n")) line.caller.Send(c);
    for (char c : std::string("Hello <world> GA\r\n")) line.answerer.Send(c);
    line.Run(2);
    EXPECT_EQ(line.atAnswerer, "a+b=c@d GA\r\n");
    EXPECT_EQ(line.atCaller, "Hello <world> GA\r\n");
    // The answerer's carrier goes: after S10 the loss is reported and the
    // call kept; 10 s away, the caller looks for the mode again.
    line.caller.Timing().CarrierLossSamples = AudioRate;  // 1 s
    line.answerer.Stop();
    line.Run(0.5);
    EXPECT_FALSE(line.callerLost);
    line.Run(1.5);
    EXPECT_TRUE(line.callerLost);
    EXPECT_TRUE(line.caller.Connected());
    line.Run(8.5);
    EXPECT_FALSE(line.caller.Connected());
    EXPECT_TRUE(line.caller.Active());
}

TEST(Textphone, NoiseAloneIsNoText) {
    // A caller on a line with nothing but noise (and a hum off the Baudot
    // tones): no Bell 103 answer, no characters, a Baudot call.
    Samples noise(10 * AudioRate, 0);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<int16_t>(3000 * std::sin(2 * M_PI * 600 * double(i) / AudioRate));
    noise = WithNoise(noise, 0.0, 3);
    Textphone phone(TextMode::Baudot45);
    const Heard heard = Listen(phone, noise, true);
    EXPECT_TRUE(heard.connected);
    EXPECT_EQ(heard.mode, TextMode::Baudot45);
    EXPECT_EQ(heard.text, "");
    EXPECT_FALSE(phone.FarEndSending());
}

// ---- the line under the modem's commands ----

class AudioLineTest : public ::testing::Test {
   protected:
    void SetUp() override {
        dir = TempFolder();
        modem.ToComputer = [this](uint8_t c) { out += static_cast<char>(c); };
        modem.SwitchOn(0);
        modem.SetDtr(true, 0);
    }
    void TearDown() override {
        line.reset();
        std::filesystem::remove_all(dir);
    }
    void Open(const Samples& farEnd) {
        WriteWav(dir / "in.wav", farEnd);
        std::string error;
        modem::AudioChoice choice;
        choice.InFile = (dir / "in.wav").string();
        choice.OutFile = (dir / "out.wav").string();
        line = modem::OpenAudioLine(clock, choice, error);
        ASSERT_TRUE(line) << error;
        line->Attach(modem);
    }
    void Type(const std::string& text) {
        for (char c : text) modem.FromComputer(static_cast<uint8_t>(c), clock.NowMicros());
    }
    void Seconds(double s) {
        const uint64_t until = clock.NowMicros() + static_cast<uint64_t>(s * 1000000);
        // The escape's guard time ends on the line's clock, as the modem on
        // the simulated PC has it scheduled there.
        if (const auto due = modem.NextDeadline(); due && *due < until) {
            clock.Advance(*due - clock.NowMicros());
            modem.Advance(*due);
        }
        clock.Advance(until - clock.NowMicros());
        modem.Advance(clock.NowMicros());
    }
    // What the modem said to the computer since the last call.
    std::string Said() { return std::exchange(out, {}); }
    // A far end that answers in Bell 103 (its carrier from the start) for
    // `seconds`, typing `text` at block `typeAt`; dialled with echo off.
    // Returns what the modem said to the dialling.
    std::string DialBell103Answerer(size_t seconds, size_t typeAt = 0,
                                    const std::string& text = "") {
        Textphone answerer(TextMode::Bell103);
        answerer.Start(false);
        Samples farEnd;
        const Samples silence(AudioBlock, 0);
        int16_t block[AudioBlock];
        for (size_t i = 0; i < seconds * AudioRate / AudioBlock; ++i) {
            if (i == typeAt)
                for (char c : text) answerer.Send(c);
            answerer.Process(silence.data(), block, AudioBlock);
            farEnd.insert(farEnd.end(), block, block + AudioBlock);
        }
        Open(farEnd);
        Type("ATE0\r");
        Seconds(0.1);
        Said();
        Type("ATDT5550199\r");
        Seconds(1.5);
        return Said();
    }

    std::filesystem::path dir;
    modem::EventClock clock;
    modem::HayesModem modem;
    std::unique_ptr<modem::AudioLine> line;
    std::string out;
};

TEST_F(AudioLineTest, AnswerConverseAndTheFarEndHangsUp) {
    Samples farEnd(AudioRate, 0);  // a second of silence, then the far end types
    const Samples words = Speak(TextMode::Baudot45, "HELLO GA\r\n");
    farEnd.insert(farEnd.end(), words.begin(), words.end());
    farEnd.resize(farEnd.size() + 6 * AudioRate, 0);
    Open(farEnd);
    Type("ATE0S10=20\r");
    Seconds(0.1);
    ASSERT_EQ(Said(), "ATE0S10=20\r\r\nOK\r\n");
    Type("ATA\r");
    Seconds(0.1);
    // The far end's mode is found from its first characters.
    EXPECT_EQ(Said(), "");
    Seconds(4);
    EXPECT_EQ(Said(), "\r\nCONNECT TEXTPHONE BAUDOT DEVICE AT 45.45 BAUD\r\nHELLO GA\r\n");
    Type("hi ga\r");
    Seconds(4);
    // The far end's audio ends: NO CARRIER after S10 (2 s).
    const double rest = double(farEnd.size()) / AudioRate - 8.2;
    Seconds(rest + 1.5);
    EXPECT_EQ(Said(), "");
    Seconds(1);
    EXPECT_EQ(Said(), "\r\nNO CARRIER\r\n");
    EXPECT_FALSE(line->OffHook());
    // A far end that has gone gives no call.
    Type("ATDT5551234\r");
    Seconds(0.1);
    EXPECT_EQ(Said(), "\r\nNO CARRIER\r\n");

    // What was sent, as a peer hears it: the typed line, in upper case.
    Textphone peer(TextMode::Baudot45);
    line.reset();
    const Heard heard = Listen(peer, ReadWav(dir / "out.wav"), false);
    EXPECT_EQ(heard.text, "HI GA\r");
}

TEST_F(AudioLineTest, DialledFarEndAnsweringInBell103IsAnAsciiCall) {
    // The far end answers with its carrier (the answer tone), and types
    // after a second and a half.
    EXPECT_EQ(DialBell103Answerer(4, 75, "Welcome GA\r\n"),
              "\r\nCONNECT TEXTPHONE ASCII DEVICE AT 300 BAUD\r\n");
    Seconds(2.4);
    EXPECT_EQ(Said(), "Welcome GA\r\n");
    Type("+++");
    Seconds(1.2);
    EXPECT_EQ(Said(), "\r\nOK\r\n");
    Type("ATH\r");
    Seconds(0.1);
    EXPECT_EQ(Said(), "\r\nOK\r\n");
    EXPECT_FALSE(line->OffHook());
}

// The modem's escape never reaches the far end. A "+" is held until what
// follows shows it was text, and a "+++" that the modem takes as its escape
// is dropped: back on line with ATO, the far end hears the text before and
// after it, pluses that were text among it, and no "+++".
TEST_F(AudioLineTest, TheEscapeNeverReachesTheFarEnd) {
    // The far end answers with its carrier and stays on line, silent.
    ASSERT_EQ(DialBell103Answerer(12), "\r\nCONNECT TEXTPHONE ASCII DEVICE AT 300 BAUD\r\n");
    Type("1+1=2 ");
    Seconds(1.5);
    Type("+++");
    Seconds(1.2);
    EXPECT_EQ(Said(), "\r\nOK\r\n");
    Type("ATO\r");
    Seconds(0.1);
    EXPECT_EQ(Said().rfind("\r\nCONNECT", 0), 0u);
    Type("MORE GA\r");
    Seconds(2);
    Type("+++");
    Seconds(1.2);
    Type("ATH\r");
    Seconds(0.1);
    EXPECT_EQ(Said(), "\r\nOK\r\n\r\nOK\r\n");
    line.reset();
    Textphone peer(TextMode::Bell103);
    EXPECT_EQ(Listen(peer, ReadWav(dir / "out.wav"), false).text, "1+1=2 MORE GA\r");
}

// A far end whose mode is never found is probed until the user gives up
// (any key while the call is set up), S7 or not.
TEST_F(AudioLineTest, AFarEndNeverFoundIsProbedUntilTheUserGivesUp) {
    Open(Samples(60 * AudioRate, 0));
    Type("ATE0S7=20\r");
    Seconds(0.1);
    Said();
    Type("ATDT5550100\r");
    Seconds(40);
    EXPECT_EQ(Said(), "");
    EXPECT_TRUE(line->OffHook());
    Type("\r");
    Seconds(0.1);
    EXPECT_EQ(Said(), "\r\nNO CARRIER\r\n");
    EXPECT_FALSE(line->OffHook());
}

TEST(AudioOptions, ValuesAndRefusals) {
    struct Case {
        std::string name, value;
        bool ok;
        std::string words;
    } cases[] = {
        {"--audio-file", "in.wav,out.wav", true, ""},
        {"--audio-file", "in.wav", false, "IN.wav,OUT.wav"},
        {"--audio-file", ",out.wav", false, "IN.wav,OUT.wav"},
        {"--audio-file", "a,b,c", false, "IN.wav,OUT.wav"},
        {"--baudot", "50", true, ""},
        {"--baudot", "45.45", true, ""},
        {"--baudot", "110", false, "45.45 or 50"},
        {"--textphone", "edt", true, ""},
        {"--textphone", "EDT", false, "auto, baudot45"},
        {"--audio-rate", "48000", true, ""},
        {"--audio-rate", "-1", false, "8000 to 768000"},
        {"--audio-rate", "99999999999", false, "8000 to 768000"},
        {"--probe-message", "THIS IS ANN, PLEASE TYPE GA", true, ""},
        {"--probe-message", std::string(80, 'X'), true, ""},
        {"--probe-message", std::string(81, 'X'), false, "1 to 80"},
        {"--probe-message", "BELL\a", false, "printable"},
        {"--probe-message", "caf\xc3\xa9", false, "printable"},
        {"--country", "SE", true, ""},
        {"--country", "uk", false, "us gb"},
        {"--country", "", false, "fr be"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.value);
        modem::AudioChoice choice;
        bool handled = false;
        std::string error;
        EXPECT_EQ(modem::ParseAudioOption(c.name, c.value, choice, handled, error), c.ok);
        EXPECT_TRUE(handled);
        EXPECT_NE(error.find(c.words), std::string::npos) << error;
    }
    modem::AudioChoice both;
    bool handled = false;
    std::string error;
    ASSERT_TRUE(modem::ParseAudioOption("--audio", "default", both, handled, error));
    EXPECT_FALSE(modem::ParseAudioOption("--audio-file", "a.wav,b.wav", both, handled, error));
    EXPECT_NE(error.find("choose one"), std::string::npos);

    std::string openError;
    modem::EventClock clock;
    modem::AudioChoice missing;
    missing.InFile = "/nonexistent/in.wav";
    missing.OutFile = "/tmp/out.wav";
    EXPECT_FALSE(modem::OpenAudioLine(clock, missing, openError));
    EXPECT_NE(openError.find("/nonexistent/in.wav"), std::string::npos);
}

// ---- the sound files ----

struct WavData {
    int rate = 0;
    int channels = 0;
    std::vector<float> samples;  // interleaved, from -1 to 1
};

WavData ReadWavFloat(const std::filesystem::path& path) {
    WavData wav;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return wav;
    wav.rate = info.samplerate;
    wav.channels = info.channels;
    wav.samples.resize(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(f, wav.samples.data(), info.frames);
    sf_close(f);
    return wav;
}

void WriteWavAt(const std::filesystem::path& path, int rate, int channels,
                const std::vector<int16_t>& interleaved) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << path;
    sf_writef_short(f, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / channels));
    sf_close(f);
}

// The loudness of samples [from, to) of a mono file, as a fraction of full scale.
double Rms(const std::vector<float>& samples, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(std::max<size_t>(1, to - from)));
}

// This side's sound in OUT.wav at any rate: every sample played is there,
// as many frames as the line's samples times the ratio, up to the end of a
// tone that runs to the very end of a call, and a second call after it.
TEST(SoundFiles, EverySamplePlayedReachesTheFileAtAnyRate) {
    const auto dir = TempFolder();
    WriteWav(dir / "in.wav", Samples(AudioBlock, 0));
    // A call: a second of silence, then half a second of 1000 Hz to its end.
    Samples call(AudioRate, 0);
    for (size_t i = 0; i < AudioRate / 2; ++i)
        call.push_back(
            static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000 * double(i) / AudioRate)));
    for (int rate : {8000, 11025, 22050, 48000, 768000}) {
        SCOPED_TRACE(rate);
        std::string error;
        auto files = modem::OpenAudioFiles((dir / "in.wav").string(), (dir / "out.wav").string(),
                                           error, rate);
        ASSERT_TRUE(files) << error;
        for (int calls = 0; calls < 2; ++calls) {
            // In the blocks of the line, and one shorter at the end.
            for (size_t at = 0; at < call.size(); at += AudioBlock - 7)
                files->Play(call.data() + at, std::min(AudioBlock - 7, call.size() - at));
            files->Flush();
        }
        files.reset();
        const WavData out = ReadWavFloat(dir / "out.wav");
        ASSERT_EQ(out.rate, rate);
        ASSERT_EQ(out.channels, 1);
        const size_t perCall = call.size() * size_t(rate) / AudioRate;
        ASSERT_EQ(out.samples.size(), 2 * perCall);
        const size_t ms = size_t(rate) / 1000;
        for (size_t end : {perCall, 2 * perCall}) {
            // The tone lasts to the call's last millisecond, silence before it.
            EXPECT_GT(Rms(out.samples, end - ms, end), 0.3);
            EXPECT_LT(Rms(out.samples, end - perCall + ms, end - perCall + 900 * ms), 0.001);
        }
    }
    std::filesystem::remove_all(dir);
}

// A stereo file whose channels are each near full scale is heard as their
// average: no sample clipped where no channel is.
TEST(SoundFiles, StereoInputIsAveragedWithoutClipping) {
    const auto dir = TempFolder();
    for (int rate : {8000, 48000}) {
        SCOPED_TRACE(rate);
        // The same tone at 97 % of full scale in both channels, and one
        // channel silent for the second half.
        const size_t frames = size_t(rate);
        std::vector<int16_t> stereo;
        for (size_t i = 0; i < frames; ++i) {
            const auto v =
                static_cast<int16_t>(0.97 * 32767 * std::sin(2 * M_PI * 1400 * double(i) / rate));
            stereo.push_back(v);
            stereo.push_back(i < frames / 2 ? v : int16_t{0});
        }
        WriteWavAt(dir / "stereo.wav", rate, 2, stereo);
        std::string error;
        auto files =
            modem::OpenAudioFiles((dir / "stereo.wav").string(), (dir / "out.wav").string(), error);
        ASSERT_TRUE(files) << error;
        Samples heard(AudioRate);
        ASSERT_EQ(files->Capture(heard.data(), heard.size(), heard.size()), heard.size());
        int16_t peak = 0, peakSecond = 0;
        size_t clipped = 0;
        for (size_t i = 0; i < heard.size(); ++i) {
            const int16_t a = static_cast<int16_t>(std::abs(heard[i]));
            if (a >= 32767) ++clipped;
            // Away from the step, where the resampler rings.
            if (i > AudioRate / 20 && i < AudioRate * 9 / 20) peak = std::max(peak, a);
            if (i > AudioRate * 11 / 20 && i < AudioRate * 19 / 20)
                peakSecond = std::max(peakSecond, a);
        }
        EXPECT_EQ(clipped, 0u);
        EXPECT_NEAR(peak, 0.97 * 32767, 0.02 * 32767);
        EXPECT_NEAR(peakSecond, 0.97 * 32767 / 2, 0.02 * 32767);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

namespace {
// ---- automatic mode ----

// The first block from `from` on in which the tone holds over `share` of
// the block's energy; the end of the audio where none does.
size_t ToneFrom(const Samples& audio, double hz, size_t from, double share) {
    for (size_t at = from; at + AudioBlock <= audio.size(); at += AudioBlock) {
        double re = 0, im = 0, energy = 0;
        for (size_t i = 0; i < AudioBlock; ++i) {
            const double x = audio[at + i];
            re += x * std::cos(2 * M_PI * hz * double(i) / AudioRate);
            im += x * std::sin(2 * M_PI * hz * double(i) / AudioRate);
            energy += x * x;
        }
        if (energy > 0 && 2 * (re * re + im * im) / (AudioBlock * energy) > share) return at;
    }
    return audio.size();
}

// What minimodem reads in a WAV file; with parity, the text without it.
std::string MinimodemReads(const std::filesystem::path& wav, const char* options, bool parity) {
    std::string got =
        Shell(std::string("minimodem --rx ") + options + " -q -f " + wav.string() + " 2>/dev/null");
    if (parity)
        for (char& c : got) c = static_cast<char>(c & 0x7F);
    return got;
}

// The answerer in automatic mode finds each caller's mode from its first
// characters; how long it took, from the far end's first sound.
class AnswerTest : public PeerTest {};

std::vector<Peer> Callers() {
    std::vector<Peer> callers;
    for (const Peer& peer : Peers)
        if (!peer.WeCall || modem::IsBaudotMode(peer.Mode)) callers.push_back(peer);
    return callers;
}

TEST_P(AnswerTest, AnswererFindsTheModeFromTheFirstCharacters) {
    const std::string text = Carried(GetParam().Mode, "Calling you now 42 GA\r\n");
    Samples audio(AudioRate, 0);
    const Samples theirs = PeerSays(text);
    audio.insert(audio.end(), theirs.begin(), theirs.end());
    size_t first = 0;
    while (first < audio.size() && std::abs(audio[first]) < 300) ++first;
    Textphone phone(TextMode::Auto);
    size_t connectedAt = 0;
    std::string heard;
    bool connected = false;
    TextMode mode = TextMode::Auto;
    phone.OnConnected = [&](TextMode m) {
        connected = true;
        mode = m;
    };
    phone.OnReceived = [&](uint8_t c) { heard += static_cast<char>(c); };
    phone.Start(false);
    audio.resize(audio.size() + AudioRate, 0);
    int16_t out[AudioBlock];
    for (size_t at = 0; at < audio.size(); at += AudioBlock) {
        phone.Process(audio.data() + at, out, std::min(AudioBlock, audio.size() - at));
        if (connected && connectedAt == 0) connectedAt = at + AudioBlock;
    }
    ASSERT_TRUE(connected);
    EXPECT_EQ(mode, GetParam().Mode);
    EXPECT_EQ(heard, text);
    std::printf("%s found by the answerer %.2f s after the far end's first sound\n",
                GetParam().Name, double(connectedAt - first) / AudioRate);
}

INSTANTIATE_TEST_SUITE_P(Modes, AnswerTest, ::testing::ValuesIn(Callers()),
                         [](const auto& info) { return std::string(info.param.Name); });

// Two textphones back to back, the caller in automatic mode: it follows the
// answer tone of each full-duplex answerer, and the text goes both ways.
TEST(Automatic, CallerFollowsEachAnswerTone) {
    for (TextMode mode : {TextMode::Bell103, TextMode::V21, TextMode::V23}) {
        SCOPED_TRACE(modem::TextModeName(mode));
        Pair line(TextMode::Auto, mode);
        line.Start();
        line.Run(2);  // V.23's 1300 Hz counts after 1.7 s
        ASSERT_EQ(line.callerMode_, mode);
        for (char c : std::string("Caller: a+b=c GA\r\n")) line.caller.Send(c);
        for (char c : std::string("Answerer <here> GA\r\n")) line.answerer.Send(c);
        line.Run(mode == TextMode::V23 ? 4 : 1.5);  // the caller's 75 bit/s
        EXPECT_EQ(line.atAnswerer, "Caller: a+b=c GA\r\n");
        EXPECT_EQ(line.atCaller, "Answerer <here> GA\r\n");
    }
}

// A half-duplex answerer says nothing until its user types: the caller
// finds the mode from those characters.
TEST(Automatic, CallerFindsATypingAnswerer) {
    for (TextMode mode : {TextMode::Baudot45, TextMode::Baudot50, TextMode::Edt, TextMode::Dtmf}) {
        SCOPED_TRACE(modem::TextModeName(mode));
        Pair line(TextMode::Auto, mode);
        line.Start();
        line.Run(1);
        EXPECT_FALSE(line.callerMode_);
        for (char c : std::string("HELLO GA\r\n")) line.answerer.Send(c);
        line.Run(4);
        ASSERT_EQ(line.callerMode_, mode);
        EXPECT_EQ(line.atCaller, "HELLO GA\r\n");
    }
}

// A far end that says nothing: after 1 s of silence the caller sends CI
// three times (V.21's low channel) and XCI (V.23's forward channel), then
// its text probes in Baudot and EDT, listening after each; minimodem reads
// the text probes. Nothing is found.
TEST(Automatic, ACallerProbesASilentLineInTurn) {
    if (!HaveMinimodem()) GTEST_SKIP() << "minimodem is not installed";
    Textphone phone(TextMode::Auto);
    const Heard heard = Listen(phone, Samples(40 * AudioRate, 0), true, 0);
    EXPECT_FALSE(heard.connected);
    EXPECT_TRUE(phone.Active());
    size_t first = 0;
    while (first < heard.sent.size() && heard.sent[first] == 0) ++first;
    EXPECT_GE(first, AudioRate);
    EXPECT_LT(first, AudioRate + AudioBlock);
    // Where each band is loudest, in seconds from the start.
    const auto dir = TempFolder();
    struct Probe {
        const char* options;
        bool parity;
    } probes[] = {{"tdd", false}, {"110 -M 980 -S 1180 --stopbits 2", true}};
    WriteWav(dir / "probes.wav", heard.sent);
    for (const Probe& probe : probes) {
        SCOPED_TRACE(probe.options);
        const std::string got = MinimodemReads(dir / "probes.wav", probe.options, probe.parity);
        EXPECT_NE(got.find("GA"), std::string::npos) << got;
    }
    // In order: each probe's first sound after the one before.
    const auto loudAt = [&](double hz, size_t from) { return ToneFrom(heard.sent, hz, from, 0.3); };
    const size_t ci = loudAt(980, 0), xci = loudAt(1300, ci), baudot = loudAt(1400, xci),
                 edt = loudAt(980, baudot);
    EXPECT_EQ(ci / AudioBlock, first / AudioBlock);
    EXPECT_NEAR(double(xci) / AudioRate, 8.2, 0.05);
    EXPECT_LT(xci, baudot);
    EXPECT_LT(baudot, edt);
    EXPECT_LT(edt, heard.sent.size());
    std::filesystem::remove_all(dir);
}

// A caller that says nothing: after 3 s of silence the answerer sends its
// stored message in Baudot at 47.6 bit/s, 2100 Hz for 1 s, the carriers of
// Bell 103, V.21 and V.23 for 6 s each, then the message in EDT and DTMF
// (the global order); minimodem reads the message in Baudot at 47.6 bit/s
// and in EDT.
TEST(Automatic, AnAnswererProbesASilentLineWithItsMessage) {
    if (!HaveMinimodem()) GTEST_SKIP() << "minimodem is not installed";
    const std::string message = "THIS IS ANN 42, TYPE PLEASE GA";
    Textphone phone(TextMode::Auto);
    ASSERT_TRUE(phone.SetProbe(message, "us"));
    const Heard heard = Listen(phone, Samples(40 * AudioRate, 0), false, 0);
    EXPECT_FALSE(heard.connected);
    size_t first = 0;
    while (first < heard.sent.size() && heard.sent[first] == 0) ++first;
    EXPECT_EQ(first / AudioBlock, 3 * AudioRate / AudioBlock);
    const auto dir = TempFolder();
    WriteWav(dir / "probes.wav", heard.sent);
    struct Reader {
        const char* options;
        bool parity;
    } readers[] = {{"47.6 --baudot -M 1400 -S 1800 --stopbits 2", false},
                   {"110 -M 980 -S 1180 --stopbits 2", true}};
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.options);
        const std::string got = MinimodemReads(dir / "probes.wav", reader.options, reader.parity);
        EXPECT_NE(got.find(message), std::string::npos) << got;
    }
    // The carrier probes in order, each where the last one ended.
    const auto toneAt = [&](double hz, size_t from) { return ToneFrom(heard.sent, hz, from, 0.8); };
    const size_t ans = toneAt(2100, first), bell = toneAt(2225, ans), v21 = toneAt(1650, bell),
                 v23 = toneAt(1300, v21);
    EXPECT_NEAR(double(bell - ans) / AudioRate, 1.075, 0.03);
    EXPECT_NEAR(double(v21 - bell) / AudioRate, 6.0, 0.03);
    EXPECT_NEAR(double(v23 - v21) / AudioRate, 6.0, 0.03);
    std::filesystem::remove_all(dir);
}

// Bad input: noise, hum, clicks and a mode that changes in the middle of a
// call give no text and no crash; the automatic side finds nothing in noise.
TEST(Automatic, NoiseHumAndClicksAreNoCall) {
    Samples noise(12 * AudioRate, 0);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<int16_t>(3000 * std::sin(2 * M_PI * 600 * double(i) / AudioRate) +
                                        (i % 4000 == 0 ? 30000 : 0));
    noise = WithNoise(noise, 0.0, 3);
    for (bool calling : {false, true}) {
        Textphone phone(TextMode::Auto);
        const Heard heard = Listen(phone, noise, calling);
        EXPECT_FALSE(heard.connected) << calling;
        EXPECT_EQ(heard.text, "") << calling;
    }
}

TEST(Automatic, AModeThatChangesMidCallIsNoText) {
    // A Baudot call, then the far end speaks V.21 and Bell 103 instead.
    Samples far = Speak(TextMode::Baudot45, "HELLO GA\r\n");
    for (TextMode other : {TextMode::V21, TextMode::Bell103, TextMode::V23}) {
        const Samples more = Speak(other, "now in another mode\r\n", true);
        far.insert(far.end(), more.begin(), more.end());
    }
    Textphone phone(TextMode::Auto);
    const Heard heard = Listen(phone, far, false);
    EXPECT_EQ(heard.mode, TextMode::Baudot45);
    EXPECT_EQ(heard.text.substr(0, 10), "HELLO GA\r\n");
    EXPECT_EQ(heard.text.find("another"), std::string::npos);
}
}  // namespace

namespace {
// ---- DTMF textphones ----

// What multimon-ng (written by nobody here) hears in DTMF audio: the keys.
std::string MultimonKeys(const Samples& audio, const std::filesystem::path& dir) {
    // multimon-ng reads raw samples at 22,050 Hz: the sound line's own
    // resampler makes them.
    std::string error;
    auto files = modem::OpenAudioFiles("/dev/null", (dir / "dtmf.wav").string(), error, 22050);
    if (!files) {
        // /dev/null is no sound file: play into a file made from silence.
        WriteWav(dir / "quiet.wav", Samples(AudioBlock, 0));
        files = modem::OpenAudioFiles((dir / "quiet.wav").string(), (dir / "dtmf.wav").string(),
                                      error, 22050);
    }
    if (!files) return "error: " + error;
    files->Play(audio.data(), audio.size());
    files.reset();
    SF_INFO info{};
    SNDFILE* f = sf_open((dir / "dtmf.wav").string().c_str(), SFM_READ, &info);
    if (!f) return "error: no file";
    Samples wide(static_cast<size_t>(info.frames));
    sf_read_short(f, wide.data(), info.frames);
    sf_close(f);
    if (info.samplerate != 22050) return "error: rate";
    {
        std::ofstream raw(dir / "dtmf.raw", std::ios::binary);
        raw.write(reinterpret_cast<const char*>(wide.data()),
                  static_cast<std::streamsize>(wide.size() * 2));
    }
    const std::string lines =
        Shell("multimon-ng -t raw -q -a DTMF " + (dir / "dtmf.raw").string() + " 2>/dev/null");
    std::string keys;
    for (size_t at = lines.find("DTMF: "); at != std::string::npos;
         at = lines.find("DTMF: ", at + 1))
        keys += lines[at + 6];
    return keys;
}

TEST(Dtmf, WhatIsSentIsTheTableKeysAndComesBackAsText) {
    if (std::system("command -v multimon-ng >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "multimon-ng is not installed";
    const auto dir = TempFolder();
    // Capitals after ##, figures after *#, a line end as **9; what DTMF
    // textphones lack ("@", "&", "$") is not sent.
    const std::string typed = "Hi Bo, 42? yes! (a+b=c) @&$\r\n";
    const Samples ours = Speak(TextMode::Dtmf, typed);
    EXPECT_EQ(MultimonKeys(ours, dir),
              "##3#3"
              "0"
              "##1#5**8"
              "0"
              "*#4*#2#0"
              "0"
              "*92*7###0"
              "0"
              "**6*1**11**3#1**7"
              "0"
              "**9");
    Textphone phone(TextMode::Dtmf);
    EXPECT_EQ(Listen(phone, ours, true).text, "Hi Bo, 42? yes! (a+b=c) \r\n");
    std::filesystem::remove_all(dir);
}

TEST(Dtmf, AnAutomaticAnswererFindsItFromTheFirstKeys) {
    Textphone phone(TextMode::Auto);
    const Heard heard = Listen(phone, Speak(TextMode::Dtmf, "Hello GA\n"), false);
    EXPECT_TRUE(heard.connected);
    EXPECT_EQ(heard.mode, TextMode::Dtmf);
    EXPECT_EQ(heard.text, "Hello GA\r\n");
}
}  // namespace

namespace {
// DTMF at 20, 10, 5 and 0 dB signal to noise: what this side makes of the
// keys, and what multimon-ng makes of them (read back through the table).
TEST(Dtmf, CharacterErrorRateWithNoise) {
    if (std::system("command -v multimon-ng >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "multimon-ng is not installed";
    const auto dir = TempFolder();
    std::string text;
    for (char c : PeerText(300))
        if (modem::TextModeCarries(TextMode::Dtmf, static_cast<uint8_t>(c))) text += c;
    const Samples ours = Speak(TextMode::Dtmf, text);
    // The keys sent, as multimon-ng hears them on a clean line.
    const std::string clean = MultimonKeys(ours, dir);
    for (double snr : {20.0, 10.0, 5.0, 0.0}) {
        Textphone phone(TextMode::Dtmf);
        const double received = ErrorRate(text, Listen(phone, WithNoise(ours, snr, 4), false).text);
        const double sent = ErrorRate(clean, MultimonKeys(WithNoise(ours, snr, 5), dir));
        std::printf(
            "Dtmf at %2.0f dB SNR over %zu characters (%zu keys): character error rate "
            "%.2f%% received, key error rate %.2f%% sent (multimon-ng)\n",
            snr, text.size(), clean.size(), 100 * received, 100 * sent);
        if (snr >= 10) {
            EXPECT_LT(received, 0.01) << snr << " dB";
            EXPECT_LT(sent, 0.01) << snr << " dB";
        }
    }
    std::filesystem::remove_all(dir);
}
}  // namespace

namespace {
// ---- what the receivers take and refuse ----

// Continuous-phase FSK of a bit string ('1' mark, '0' space) at a rate,
// after lead seconds of mark.
Samples Fsk(int mark, int space, double baud, const std::string& bits, double lead = 0.2) {
    Samples out;
    double phase = 0, clock = 0;
    const auto tone = [&](int hz, double seconds) {
        for (clock += seconds * AudioRate; clock >= 1; clock -= 1) {
            phase += 2 * M_PI * hz / AudioRate;
            out.push_back(static_cast<int16_t>(8000 * std::sin(phase)));
        }
    };
    tone(mark, lead);
    for (char b : bits) tone(b == '1' ? mark : space, 1 / baud);
    tone(mark, 0.1);
    return out;
}

// A frame's bits, least significant first: a start bit, the data bits, the
// stop bits (halves where stops is 1.5).
std::string Frame(unsigned code, int dataBits, const std::string& stops = "1") {
    std::string bits = "0";
    for (int i = 0; i < dataBits; ++i) bits += (code >> i) & 1 ? '1' : '0';
    return bits + stops;
}

// Baudot codes as frames at a rate; stops "1" and a half bit given as
// "1h" by drawing the frame at twice the rate.
Samples BaudotSound(const std::vector<uint8_t>& codes, double baud, bool halfStop) {
    std::string bits;
    for (uint8_t code : codes) {
        std::string frame = Frame(code, 5, halfStop ? "" : "11");
        for (char b : frame) bits += std::string(halfStop ? 2 : 1, b);
        if (halfStop) bits += "111";  // 1.5 stop bits at twice the rate
    }
    return Fsk(1400, 1800, halfStop ? 2 * baud : baud, bits);
}

// What an automatic answerer makes of a far end's sound: the mode, or Auto.
Heard Answer(const Samples& far) {
    Textphone phone(TextMode::Auto);
    Heard heard = Listen(phone, far, false);
    if (!heard.connected) heard.mode = TextMode::Auto;
    return heard;
}

// Every Baudot rate V.18 names, with 1.5 and 2 stop bits: the rate comes
// from the characters, and names the mode this side answers in.
TEST(Receivers, BaudotAtEveryRateAndStopLength) {
    const struct {
        double baud;
        TextMode mode;
    } cases[] = {{45.45, TextMode::Baudot45},
                 {47.6, TextMode::Baudot45},
                 {50, TextMode::Baudot50},
                 {100, TextMode::Baudot50}};
    // Runs of every length; and one-bit runs only at first (LTRS, F, I),
    // which fit a neighbouring rate nearly as well.
    for (const std::string text : {"0123456789 ABCDEF", "FIFTY CALLING GA"})
        for (const auto& c : cases)
            for (bool halfStop : {true, false}) {
                SCOPED_TRACE(text + " at " + std::to_string(c.baud) +
                             (halfStop ? " baud, 1.5 stop bits" : " baud"));
                const Samples far = BaudotSound(Codes(text), c.baud, halfStop);
                for (unsigned seed : {0u, 1u, 2u}) {
                    // Clean, and at 10 dB signal to noise.
                    const Heard found = Answer(seed == 0 ? far : WithNoise(far, 10, seed));
                    EXPECT_EQ(found.mode, c.mode) << seed;
                    EXPECT_EQ(found.text, text) << seed;
                }
                // A fixed mode takes every rate too.
                Textphone fixed(TextMode::Baudot45);
                EXPECT_EQ(Listen(fixed, far, true).text, text);
            }
}

// The rate is found for each transmission, a one-character one too.
TEST(Receivers, EachTransmissionAtItsOwnRate) {
    Samples far;
    for (const auto& [baud, text] : {std::pair{45.45, "T"}, {100.0, "TEST"}, {47.6, "T"}}) {
        const Samples sound = BaudotSound(Codes(text), baud, true);
        far.insert(far.end(), sound.begin(), sound.end());
        far.insert(far.end(), AudioRate, 0);
    }
    Textphone phone(TextMode::Baudot50);
    EXPECT_EQ(Listen(phone, far, true).text, "TTESTT");
}

// Frames whose stop bit is a space are no characters, at 1200 bit/s and in
// Baudot; nor is another half-duplex mode's signal (an answerer's Baudot
// probe heard by an EDT textphone).
TEST(Receivers, AStopBitThatIsASpaceOrAnotherModesSignalIsNoCharacter) {
    const struct {
        TextMode mode;
        Samples sound;
        std::string text;
    } cases[] = {
        {TextMode::V23, Fsk(1300, 2100, 1200, Frame(0x41, 8) + Frame(0x42, 8)), "AB"},
        {TextMode::V23, Fsk(1300, 2100, 1200, Frame(0x41, 8, "0") + "11" + Frame(0x42, 8)), "B"},
        {TextMode::V23, Fsk(1300, 2100, 1200, Frame(0x41, 8) + Frame(0x42, 8, "0")), "A"},
        {TextMode::Baudot45, Fsk(1400, 1800, 45.45, Frame(0x1F, 5, "11") + Frame(0x03, 5, "11")),
         "A"},
        {TextMode::Baudot45, Fsk(1400, 1800, 45.45, Frame(0x1F, 5, "11") + Frame(0x03, 5, "0")),
         ""},
        {TextMode::Edt, BaudotSound(Codes("HELLO, PLEASE TYPE NOW GA"), 47.6, false), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(modem::TextModeName(c.mode) + std::string(" ") + c.text);
        Textphone phone(c.mode);
        EXPECT_EQ(Listen(phone, c.sound, true).text, c.text);
    }
}

// Seven bits and their eighth: even, odd, mark and space. Connected, every
// ASCII mode shows the seven bits, whatever the parity bit says.
TEST(Receivers, AWrongParityBitIsShownAsSevenBits) {
    const std::string text = "abc123";
    const auto framed = [&](unsigned (*eighth)(uint8_t), int stops) {
        std::string bits;
        for (char ch : text) {
            const auto c = static_cast<uint8_t>(ch);
            bits += Frame(c | eighth(c), 8, std::string(size_t(stops), '1'));
        }
        return bits;
    };
    const auto even = [](uint8_t c) { return modem::WithParity(c) & 0x80u; };
    const auto odd = [](uint8_t c) { return (modem::WithParity(c) & 0x80u) ^ 0x80u; };
    const auto markBit = [](uint8_t) { return 0x80u; };
    const auto spaceBit = [](uint8_t) { return 0u; };
    const struct {
        TextMode mode;
        bool calling;
        int mark, space;
        double baud;
        int stops;
    } modes[] = {
        {TextMode::V21, false, 980, 1180, 300, 1},
        {TextMode::V21, true, 1650, 1850, 300, 1},
        {TextMode::V23, true, 1300, 2100, 1200, 1},
        {TextMode::V23, false, 390, 450, 75, 1},
        {TextMode::Edt, false, 980, 1180, 110, 2},
        {TextMode::Bell103, false, 1270, 1070, 300, 1},
        {TextMode::Bell103, true, 2225, 2025, 300, 1},
    };
    for (const auto& m : modes)
        for (auto eighth : {+even, +odd, +markBit, +spaceBit}) {
            SCOPED_TRACE(std::string(modem::TextModeName(m.mode)) + (m.calling ? " calling" : ""));
            Textphone phone(m.mode);
            const Samples sound = Fsk(m.mark, m.space, m.baud, framed(eighth, m.stops));
            EXPECT_EQ(Listen(phone, sound, m.calling).text, text);
        }
    // Finding the mode: a Bell 103 caller with mark parity (no carrier long
    // enough to name it) is found from its characters, as 7-bit text; a V.21
    // caller's wrong parity bits name nothing.
    const Heard bell = Answer(Fsk(1270, 1070, 300, framed(+markBit, 1)));
    EXPECT_EQ(bell.mode, TextMode::Bell103);
    EXPECT_EQ(bell.text, text);
    EXPECT_EQ(Answer(Fsk(980, 1180, 300, framed(+odd, 1))).mode, TextMode::Auto);
}

// Characters from a far end that types without a carrier of its own long
// enough to name the mode: one fewer than a mode needs names none.
TEST(Receivers, OneCharacterFewerThanAModeNeedsNamesNoMode) {
    const auto ascii = [](const std::string& text, int stops) {
        std::string bits;
        for (char c : text)
            bits += Frame(modem::WithParity(static_cast<uint8_t>(c)), 8,
                          std::string(size_t(stops), '1'));
        return bits;
    };
    const struct {
        TextMode mode;
        std::function<Samples(const std::string&)> sound;
        size_t needed;
    } cases[] = {
        {TextMode::Baudot45,
         [](const std::string& t) { return BaudotSound(Codes(t), 45.45, false); }, 3},
        {TextMode::Edt, [&](const std::string& t) { return Fsk(980, 1180, 110, ascii(t, 2)); }, 2},
        {TextMode::V21, [&](const std::string& t) { return Fsk(980, 1180, 300, ascii(t, 1)); }, 2},
        {TextMode::Bell103, [&](const std::string& t) { return Fsk(1270, 1070, 300, ascii(t, 1)); },
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(modem::TextModeName(c.mode));
        EXPECT_EQ(Answer(c.sound(std::string(c.needed - 1, 'E'))).mode, TextMode::Auto);
        const Heard found = Answer(c.sound(std::string(c.needed, 'E')));
        EXPECT_EQ(found.mode, c.mode);
        EXPECT_EQ(found.text, std::string(c.needed, 'E'));
    }
}

// Half duplex: this side's own sound heard back, delayed within the time
// its receiver stays off (the echo time after the carrier; DTMF's 300 ms
// after the last key), is not shown.
TEST(Receivers, OwnEchoWithinTheEchoTimeIsNotShown) {
    const struct {
        TextMode mode;
        double delay;  // seconds
    } cases[] = {{TextMode::Baudot45, 0.0}, {TextMode::Baudot45, 0.09}, {TextMode::Edt, 0.0},
                 {TextMode::Edt, 0.09},     {TextMode::Dtmf, 0.0},      {TextMode::Dtmf, 0.28}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(modem::TextModeName(c.mode)) + " " + std::to_string(c.delay));
        Textphone phone(c.mode);
        std::string shown;
        phone.OnReceived = [&](uint8_t ch) { shown += static_cast<char>(ch); };
        phone.Start(false);
        for (char ch : std::string("HELLO GA\r\n")) phone.Send(static_cast<uint8_t>(ch));
        const auto delay = static_cast<size_t>(c.delay * AudioRate);
        Samples line(delay + AudioBlock, 0);
        int16_t out[AudioBlock];
        for (size_t at = 0; at < 10 * AudioRate; at += AudioBlock) {
            phone.Process(line.data() + at, out, AudioBlock);
            for (int16_t s : out) line.push_back(static_cast<int16_t>(s / 2));
        }
        EXPECT_EQ(shown, "");
    }
}

// What this side sends: Baudot with 2 stop bits, EDT with even parity and 2,
// V.21 and Bell 103 with even parity and 1; EDT's carrier leads by 300 ms,
// Baudot's by 150 ms.
TEST(Framing, FramesAndLeads) {
    const struct {
        TextMode mode;
        uint32_t code, bits;
        int count;
    } frames[] = {
        {TextMode::Baudot45, 0x03, 0b11000110, 8},
        {TextMode::Edt, 'A', 0b11'0'1000001'0, 11},
        {TextMode::Edt, 'C', 0b11'1'1000011'0, 11},
        {TextMode::V21, 'C', 0b1'1'1000011'0, 10},
        {TextMode::Bell103, 'C', 0b1'1'1000011'0, 10},
        {TextMode::Bell103, 'A', 0b1'0'1000001'0, 10},
    };
    for (const auto& f : frames) {
        SCOPED_TRACE(modem::TextModeName(f.mode));
        const modem::BitFrame frame = modem::FrameOf(f.mode, f.code);
        EXPECT_EQ(frame.Bits, f.bits);
        EXPECT_EQ(frame.Count, f.count);
    }
    // The lead: from the first sound to the first space tone.
    const struct {
        TextMode mode;
        int space;
        double lead, bit;
    } leads[] = {{TextMode::Baudot45, 1800, 0.15, 1 / 45.45},
                 {TextMode::Edt, 1180, 0.3, 1 / 110.0}};
    for (const auto& l : leads) {
        SCOPED_TRACE(modem::TextModeName(l.mode));
        const Samples sent = Speak(l.mode, "T");
        size_t first = 0;
        while (first < sent.size() && sent[first] == 0) ++first;
        size_t at = first;
        for (; at + 40 < sent.size(); ++at) {
            double re = 0, im = 0, energy = 0;
            for (size_t i = 0; i < 40; ++i) {
                re += sent[at + i] * std::cos(2 * M_PI * l.space * double(i) / AudioRate);
                im += sent[at + i] * std::sin(2 * M_PI * l.space * double(i) / AudioRate);
                energy += double(sent[at + i]) * sent[at + i];
            }
            if (energy > 0 && 2 * (re * re + im * im) / (40 * energy) > 0.8) break;
        }
        const double lead = double(at - first) / AudioRate;
        // At least the lead asked, and at most a bit or two more (the
        // modulator takes its first bit before the lead counts).
        EXPECT_GE(lead, l.lead - 0.005);
        EXPECT_LT(lead, l.lead + 2 * l.bit);
    }
}
}  // namespace

namespace {
// A DTMF key as sound: bursts of a tone pair (row, column, each off its
// frequency by a share), with gaps, after a silence that sets where the
// first burst falls in the receiver's blocks.
Samples KeyTones(double row, double column, double off, const std::vector<double>& burstsAndGaps,
                 double start) {
    Samples out(static_cast<size_t>(start * AudioRate), 0);
    double a = 0, b = 0;
    for (size_t i = 0; i < burstsAndGaps.size(); ++i) {
        const auto n = static_cast<size_t>(burstsAndGaps[i] * AudioRate);
        for (size_t k = 0; k < n; ++k) {
            a += 2 * M_PI * row * (1 + off) / AudioRate;
            b += 2 * M_PI * column * (1 + off) / AudioRate;
            out.push_back(i % 2 ? int16_t{0}
                                : static_cast<int16_t>(5000 * std::sin(a) + 4000 * std::sin(b)));
        }
    }
    out.resize(out.size() + AudioRate / 5, 0);
    return out;
}

// The keys a DTMF receiver reports for a sound, fed in 20 ms blocks.
std::string KeysOf(const Samples& sound) {
    std::string keys;
    modem::DtmfReceiver rx([](void* user, char key) { *static_cast<std::string*>(user) += key; },
                           &keys);
    for (size_t at = 0; at < sound.size(); at += AudioBlock)
        rx.Process(sound.data() + at, std::min(AudioBlock, sound.size() - at));
    return keys;
}

// A tone 1.5 % off its frequency is a key, 3.5 % off none; a 20 ms burst is
// no key, 40 ms one; a dropout of one block inside a key is not two keys, a
// pause between two is.
TEST(Receivers, DtmfKeysByFrequencyAndTime) {
    const struct {
        char key;
        double row, column, off;
        std::vector<double> bursts;
        const char* keys;
    } cases[] = {
        {'1', 697, 1209, 0.0, {0.04}, "1"},
        {'1', 697, 1209, 0.015, {0.04}, "1"},
        {'1', 697, 1209, -0.015, {0.04}, "1"},
        {'1', 697, 1209, 0.035, {0.04}, ""},
        {'1', 697, 1209, -0.035, {0.04}, ""},
        {'D', 941, 1633, 0.015, {0.04}, "D"},
        {'D', 941, 1633, -0.015, {0.04}, "D"},
        {'D', 941, 1633, 0.035, {0.04}, ""},
        {'D', 941, 1633, -0.035, {0.04}, ""},
        {'5', 770, 1336, 0.0, {0.02}, ""},
        {'5', 770, 1336, 0.0, {0.04, 0.02, 0.04}, "5"},
        {'5', 770, 1336, 0.0, {0.06, 0.02, 0.06}, "5"},
        {'5', 770, 1336, 0.0, {0.05, 0.05, 0.05}, "55"},
    };
    // Every key, each way off.
    const char keys[4][5] = {"123A", "456B", "789C", "*0#D"};
    const double rows[] = {697, 770, 852, 941}, columns[] = {1209, 1336, 1477, 1633};
    for (size_t r = 0; r < 4; ++r)
        for (size_t k = 0; k < 4; ++k)
            for (double off : {-0.035, -0.015, 0.015, 0.035}) {
                SCOPED_TRACE(std::string(1, keys[r][k]) + " off " + std::to_string(off));
                EXPECT_EQ(KeysOf(KeyTones(rows[r], columns[k], off, {0.04}, 0.005)),
                          std::abs(off) < 0.02 ? std::string(1, keys[r][k]) : "");
            }
    for (const auto& c : cases)
        for (double start : {0.0, 0.007, 0.013}) {
            SCOPED_TRACE(std::string(1, c.key) + " off " + std::to_string(c.off) + ", " +
                         std::to_string(c.bursts.size()) + " bursts of " +
                         std::to_string(c.bursts[0]) + " s, from " + std::to_string(start));
            EXPECT_EQ(KeysOf(KeyTones(c.row, c.column, c.off, c.bursts, start)), c.keys);
        }
}
}  // namespace
