// The automatic caller and answerer: their schedules driven block by block
// against tables of times, and textphones back to back whose far ends start
// typing at every moment of the other side's tones and probes.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "textphone/answerer.h"
#include "textphone/caller.h"
#include "textphone/textphone.h"

namespace {

using modem::AudioBlock;
using modem::AudioRate;
using modem::AutomodeAction;
using modem::LineHearing;
using modem::TextMode;
using modem::Textphone;
using Kind = AutomodeAction::Kind;

constexpr uint64_t Samples(double seconds) { return static_cast<uint64_t>(seconds * AudioRate); }

// What a schedule did, and when (seconds since off hook).
struct Done {
    double at;
    AutomodeAction action;
};

// Drives a schedule block by block: heard(t) says what the line holds at t;
// a text probe counts as sent 2 s after it began.
template <typename Schedule, typename Heard>
std::vector<Done> Drive(Schedule& schedule, double seconds, Heard heard) {
    std::vector<Done> done;
    std::optional<uint64_t> probeAt;
    for (uint64_t now = AudioBlock; now <= Samples(seconds); now += AudioBlock) {
        const double t = double(now) / AudioRate;
        const bool sent = probeAt && now >= *probeAt + Samples(2);
        const AutomodeAction action = schedule.Advance(now, heard(t), sent);
        if (action.What == Kind::None) continue;
        if (action.What == Kind::TextProbe) probeAt = now;
        done.push_back({t, action});
        if (action.What == Kind::Connect) break;
    }
    return done;
}

LineHearing ToneFrom(double t, int hz, double from, double until) {
    LineHearing heard;
    if (t > from && t <= until) {
        heard.Sound = true;
        heard.Tone = hz;
        heard.CallBand = hz == 980;
    }
    return heard;
}

std::optional<AutomodeAction> Connected(const std::vector<Done>& done) {
    for (const Done& d : done)
        if (d.action.What == Kind::Connect) return d.action;
    return std::nullopt;
}

double FirstProbe(const std::vector<Done>& done) {
    for (const Done& d : done)
        if (d.action.What == Kind::TextProbe || d.action.What == Kind::AnswerTone ||
            d.action.What == Kind::CarrierProbe)
            return d.at;
    return -1;
}

// ---- the answerer's schedule ----

// A caller's tone held just short of its time names no mode; held just past
// it, it names the mode (and 1650 Hz the reversed V.21).
TEST(AnswererSchedule, CallersTonesNameAModeOnlyAfterTheirTime) {
    struct Case {
        int hz;
        double held;
        std::optional<TextMode> mode;
        bool reversed;
    } cases[] = {
        {980, 1.38, std::nullopt, false},
        {980, 1.62, TextMode::V21, false},
        {1270, 0.58, std::nullopt, false},
        {1270, 0.82, TextMode::Bell103, false},
        {390, 2.88, std::nullopt, false},
        {390, 3.12, TextMode::V23, false},
        {1650, 0.18, std::nullopt, false},
        {1650, 0.62, TextMode::V21, true},
        // Network tones never name a mode: the line's classifier gives no
        // tone for them, and a tone the schedule does not know names nothing.
        {400, 5.0, std::nullopt, false},
        {2225, 5.0, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hz) + " Hz for " + std::to_string(c.held) + " s");
        modem::AnswererAutomode answerer;
        answerer.Start(0, modem::ProbeOrders().front().Modes);
        const auto done = Drive(answerer, 0.5 + c.held + 0.1,
                                [&](double t) { return ToneFrom(t, c.hz, 0.5, 0.5 + c.held); });
        const auto connected = Connected(done);
        ASSERT_EQ(connected.has_value(), c.mode.has_value());
        if (!c.mode) continue;
        EXPECT_EQ(connected->Mode, *c.mode);
        EXPECT_EQ(connected->Reversed, c.reversed);
    }
}

// Ta is measured silence: sound at the line puts the probes off; a short
// burst in V.21's low channel (a calling tone or CI) starts them at once,
// a longer one does not.
TEST(AnswererSchedule, ProbesStartAfterTaOfSilenceOrACallingBurst) {
    struct Case {
        const char* what;
        int hz;              // on the line (0: a sound that is no tone)
        double from, until;  //
        double probes;       // when the first probe starts
    } cases[] = {
        {"silence", 0, 0, 0, 3.0},
        {"sound until 2 s", 0, 0, 2.0, 5.0},
        {"a 0.6 s burst of 980 Hz", 980, 1.0, 1.6, 1.62},
        {"a 0.2 s burst", 980, 1.0, 1.2, 4.2},
        {"a 0.8 s burst", 980, 1.0, 1.8, 4.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        modem::AnswererAutomode answerer;
        answerer.Start(0, modem::ProbeOrders().front().Modes);
        const auto done =
            Drive(answerer, 6, [&](double t) { return ToneFrom(t, c.hz, c.from, c.until); });
        EXPECT_FALSE(Connected(done));
        EXPECT_NEAR(FirstProbe(done), c.probes, 0.03);
    }
}

// What goes on the line, in order, for each country: the text probes (T),
// the 2100 Hz answer tone before the first carrier probe of each round (A)
// and the carrier probes (C), each in its mode, and the times between.
TEST(AnswererSchedule, EachCountryProbesInItsOrder) {
    using M = TextMode;
    struct Case {
        const char* country;
        std::vector<M> order;
    } cases[] = {
        {"us", {M::Baudot45, M::Bell103, M::V21, M::V23, M::Edt, M::Dtmf}},
        {"gb", {M::V21, M::Baudot50, M::V23, M::Edt, M::Dtmf, M::Bell103}},
        {"ie", {M::Baudot50, M::V21, M::V23, M::Edt, M::Dtmf, M::Bell103}},
        {"de", {M::Edt, M::V21, M::V23, M::Baudot50, M::Dtmf, M::Bell103}},
        {"nl", {M::Dtmf, M::V21, M::V23, M::Baudot50, M::Edt, M::Bell103}},
        {"se", {M::V21, M::Dtmf, M::Baudot50, M::Edt, M::V23, M::Bell103}},
        {"be", {M::V23, M::Edt, M::Dtmf, M::Baudot50, M::V21, M::Bell103}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.country);
        const modem::ProbeOrder* order = modem::FindProbeOrder(c.country);
        ASSERT_NE(order, nullptr);
        modem::AnswererAutomode answerer;
        answerer.Start(0, order->Modes);
        const auto done = Drive(answerer, 60, [](double) { return LineHearing{}; });
        // One round: what each probe was, and how long after the last.
        std::vector<M> probed;
        std::string kinds;
        double last = 0;
        for (const Done& d : done) {
            if (probed.size() == c.order.size()) break;
            const double gap = d.at - last;
            last = d.at;
            switch (d.action.What) {
                case Kind::TextProbe:
                    kinds += 'T';
                    probed.push_back(d.action.Mode);
                    break;
                case Kind::CarrierProbe:
                    // 75 ms after the answer tone, Tc after another carrier
                    // probe.
                    if (kinds.back() != 'T')
                        EXPECT_NEAR(gap, kinds.back() == 'A' ? 0.075 : 6.0, 0.03);
                    kinds += 'C';
                    probed.push_back(d.action.Mode);
                    break;
                case Kind::AnswerTone: kinds += 'A'; break;
                case Kind::Quiet:
                    if (kinds.back() == 'A') EXPECT_NEAR(gap, 1.0, 0.03);
                    break;
                default: break;
            }
        }
        EXPECT_EQ(probed, c.order);
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 'A'), 1) << kinds;
    }
    EXPECT_EQ(modem::FindProbeOrder("xx"), nullptr);
    EXPECT_EQ(modem::FindProbeOrder(""), nullptr);
}

// After a text probe the answerer listens Tm = 3 s; a caller heard
// starting to type holds it there, but never past 20 s.
TEST(AnswererSchedule, ListeningAfterATextProbeIsHeldByTheFarEndUpTo20Seconds) {
    struct Case {
        double soundFrom, soundUntil;
        double next;  // the second probe, seconds after the first one was sent
    } cases[] = {{0, 0, 3.0}, {1, 5, 8.0}, {1, 40, 21.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.soundUntil);
        modem::AnswererAutomode answerer;
        answerer.Start(0, modem::ProbeOrders().front().Modes);
        // The first probe at 3 s, sent at 5 s.
        const auto done = Drive(answerer, 40, [&](double t) {
            LineHearing heard;
            heard.Sound = t > 5 + c.soundFrom && t <= 5 + c.soundUntil;
            return heard;
        });
        ASSERT_GE(done.size(), 2u);
        EXPECT_NEAR(done[1].at - 5, c.next, 0.05);
    }
}

// ---- the caller's schedule ----

TEST(CallerSchedule, IdentifiesItselfThenProbesInTurn) {
    modem::CallerAutomode caller;
    caller.Start(0);
    const auto done = Drive(caller, 23.5, [](double) { return LineHearing{}; });
    struct Step {
        double at;
        Kind what;
        TextMode mode;
    } expected[] = {
        {1.0, Kind::CallIndicator, TextMode::Auto},
        {1.4, Kind::Quiet, TextMode::Auto},
        {3.4, Kind::CallIndicator, TextMode::Auto},
        {3.8, Kind::Quiet, TextMode::Auto},
        {5.8, Kind::CallIndicator, TextMode::Auto},
        {6.2, Kind::Quiet, TextMode::Auto},
        {8.2, Kind::ExtendedCallIndicator, TextMode::Auto},
        {11.2, Kind::Quiet, TextMode::Auto},
        {12.2, Kind::TextProbe, TextMode::Baudot45},
        {14.2, Kind::Quiet, TextMode::Auto},
        {17.2, Kind::TextProbe, TextMode::Edt},
        {19.2, Kind::Quiet, TextMode::Auto},
        {22.2, Kind::Quiet, TextMode::Auto},  // 1 s of silence, and again
        {23.2, Kind::CallIndicator, TextMode::Auto},
    };
    ASSERT_EQ(done.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(done[i].at, expected[i].at, 0.03);
        EXPECT_EQ(done[i].action.What, expected[i].what);
        if (expected[i].what == Kind::TextProbe) EXPECT_EQ(done[i].action.Mode, expected[i].mode);
    }
}

TEST(CallerSchedule, AnswerTonesNameAModeOnlyAfterTheirTime) {
    struct Case {
        int hz;
        double from, held;
        std::optional<TextMode> mode;
        bool reversed;
    } cases[] = {
        {2225, 0.1, 0.38, std::nullopt, false},
        {2225, 0.1, 0.62, TextMode::Bell103, false},
        {1650, 0.1, 0.45, std::nullopt, false},
        {1650, 0.1, 0.72, TextMode::V21, false},
        {1300, 0.1, 1.58, std::nullopt, false},
        {1300, 0.1, 1.82, TextMode::V23, false},
        // V.23's 390 Hz reply counts only while this side sends XCI (8.2 to
        // 11.2 s): then this side takes the forward channel.
        {390, 0.1, 2.0, std::nullopt, false},
        {390, 8.4, 0.6, TextMode::V23, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hz) + " Hz for " + std::to_string(c.held) + " s");
        modem::CallerAutomode caller;
        caller.Start(0);
        const auto done = Drive(caller, c.from + c.held + 0.1, [&](double t) {
            return ToneFrom(t, c.hz, c.from, c.from + c.held);
        });
        const auto connected = Connected(done);
        ASSERT_EQ(connected.has_value(), c.mode.has_value());
        if (!c.mode) continue;
        EXPECT_EQ(connected->Mode, *c.mode);
        EXPECT_EQ(connected->Reversed, c.reversed);
    }
}

// A 2100 Hz answer tone silences the caller; 0.5 s after it ends the caller
// identifies itself again.
TEST(CallerSchedule, AfterA2100HzAnswerToneAndHalfASecondOfSilenceCiAgain) {
    modem::CallerAutomode caller;
    caller.Start(0);
    const auto done = Drive(caller, 5, [](double t) { return ToneFrom(t, 2100, 1.5, 3.0); });
    std::vector<double> ci;
    bool quiet = false;
    for (const Done& d : done) {
        if (d.action.What == Kind::CallIndicator) ci.push_back(d.at);
        if (d.action.What == Kind::Quiet && d.at > 1.9 && d.at < 2.1) quiet = true;
    }
    EXPECT_TRUE(quiet);  // 0.5 s into the tone
    ASSERT_EQ(ci.size(), 2u);
    EXPECT_NEAR(ci[0], 1.0, 0.03);
    EXPECT_NEAR(ci[1], 3.5, 0.03);
}

// ---- textphones back to back ----

// Two textphones joined back to back, each hearing what the other sent in
// the block before; what each shows, the mode each found and when.
struct Pair {
    Pair(TextMode callerAsked, TextMode answererAsked)
        : caller(callerAsked), answerer(answererAsked) {
        caller.OnReceived = [this](uint8_t c) { atCaller += static_cast<char>(c); };
        answerer.OnReceived = [this](uint8_t c) { atAnswerer += static_cast<char>(c); };
        caller.OnConnected = [this](TextMode mode) {
            callerMode = mode;
            callerAt = Now();
        };
        answerer.OnConnected = [this](TextMode mode) {
            answererMode = mode;
            answererAt = Now();
        };
    }
    void Start() {
        answerer.Start(false);
        caller.Start(true);
    }
    double Now() const { return double(block * AudioBlock) / AudioRate; }
    void Run(double seconds) {
        for (size_t i = 0; i < Samples(seconds) / AudioBlock; ++i) {
            int16_t a[AudioBlock], b[AudioBlock];
            caller.Process(toCaller, a, AudioBlock);
            answerer.Process(toAnswerer, b, AudioBlock);
            std::copy(a, a + AudioBlock, toAnswerer);
            std::copy(b, b + AudioBlock, toCaller);
            ++block;
        }
    }
    // Types text at one side once that side's own sound allows (a fixed
    // half-duplex textphone waits for the far end to finish).
    static void Type(Textphone& side, const std::string& text) {
        for (char c : text) side.Send(static_cast<uint8_t>(c));
    }
    Textphone caller, answerer;
    int16_t toCaller[AudioBlock]{}, toAnswerer[AudioBlock]{};
    std::string atCaller, atAnswerer;
    std::optional<TextMode> callerMode, answererMode;
    double callerAt = 0, answererAt = 0;
    size_t block = 0;
};

// A half-duplex far end that starts typing at any moment of this side's
// identification, tones and probes is heard, its first word included: the
// automatic answerer against TTY, EDT and DTMF callers, the automatic caller
// against such answerers. The times cover more than one round of each
// side's schedule (the answerer's is 35 s long, the caller's 22 s).
TEST(Pairs, AFarEndTypingAtAnyMomentIsHeard) {
    const double starts[] = {0.5,  1.5,  2.5,  3.5,  5.0,  6.5,  8.0,  10.0, 12.0, 14.0,
                             16.0, 18.0, 20.0, 22.0, 24.0, 26.0, 28.0, 30.0, 32.0, 35.0};
    for (bool answering : {true, false})
        for (TextMode mode :
             {TextMode::Baudot45, TextMode::Baudot50, TextMode::Edt, TextMode::Dtmf})
            for (double at : starts) {
                SCOPED_TRACE(std::string(answering ? "answerer, caller " : "caller, answerer ") +
                             modem::TextModeName(mode) + " typing from " + std::to_string(at) +
                             " s");
                Pair line(answering ? mode : TextMode::Auto, answering ? TextMode::Auto : mode);
                line.Start();
                line.Run(at);
                Pair::Type(answering ? line.caller : line.answerer, "HELLO GA\r\n");
                line.Run(12);
                EXPECT_EQ(answering ? line.answererMode : line.callerMode, mode);
                EXPECT_EQ(answering ? line.atAnswerer : line.atCaller, "HELLO GA\r\n");
            }
}

// A TTY caller whose user waits for the answerer to type first reads the
// answerer's stored message; when the user answers it, the answerer finds
// the mode and the text goes both ways.
TEST(Pairs, AWaitingCallerReadsTheProbeAndIsFoundWhenItTypes) {
    for (TextMode mode : {TextMode::Baudot45, TextMode::Edt, TextMode::Dtmf}) {
        SCOPED_TRACE(modem::TextModeName(mode));
        Pair line(mode, TextMode::Auto);
        ASSERT_TRUE(line.answerer.SetProbe("THIS IS ANN, TYPE PLEASE GA", "nl"));
        line.Start();
        line.Run(42);  // one round of the Dutch order
        EXPECT_NE(line.atCaller.find("THIS IS ANN, TYPE PLEASE GA"), std::string::npos)
            << line.atCaller;
        EXPECT_FALSE(line.answererMode);
        Pair::Type(line.caller, "HI ANN GA\r\n");
        line.Run(8);
        ASSERT_EQ(line.answererMode, mode);
        EXPECT_EQ(line.atAnswerer, "HI ANN GA\r\n");
        Pair::Type(line.answerer, "HI GA\r\n");
        line.Run(5);
        EXPECT_NE(line.atCaller.find("HI GA\r\n"), std::string::npos) << line.atCaller;
    }
}

// Full duplex both ways, the automatic side on either end; a V.21 caller
// on the answer channel is answered on the calling one, a V.23 terminal
// that answers XCI on the back channel is sent the forward channel.
TEST(Pairs, FullDuplexFarEndsOnEitherChannel) {
    struct Case {
        const char* what;
        TextMode mode;
        bool autoCalls;   // the automatic side calls (else it answers)
        bool farCalling;  // the far end on the caller's channels
        double within;    // seconds to on line
    } cases[] = {
        {"V.21 caller", TextMode::V21, false, true, 2},
        {"Bell 103 caller", TextMode::Bell103, false, true, 1.5},
        {"V.23 caller", TextMode::V23, false, true, 4},
        {"V.21 caller on the answer channel", TextMode::V21, false, false, 1.5},
        {"V.21 answerer", TextMode::V21, true, false, 1.5},
        {"Bell 103 answerer", TextMode::Bell103, true, false, 1.5},
        {"V.23 answerer", TextMode::V23, true, false, 2.5},
        {"V.23 terminal replying to XCI", TextMode::V23, true, true, 9.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Textphone automatic(TextMode::Auto), far(c.mode);
        std::string atAuto, atFar;
        std::optional<TextMode> found;
        double foundAt = 0;
        size_t block = 0;
        automatic.OnReceived = [&](uint8_t ch) { atAuto += static_cast<char>(ch); };
        far.OnReceived = [&](uint8_t ch) { atFar += static_cast<char>(ch); };
        automatic.OnConnected = [&](TextMode m) {
            found = m;
            foundAt = double(block * AudioBlock) / AudioRate;
        };
        automatic.Start(c.autoCalls);
        far.Start(c.farCalling);
        int16_t toAuto[AudioBlock]{}, toFar[AudioBlock]{};
        const auto run = [&](double seconds) {
            for (uint64_t i = 0; i < Samples(seconds) / AudioBlock; ++i, ++block) {
                int16_t a[AudioBlock], b[AudioBlock];
                automatic.Process(toAuto, a, AudioBlock);
                far.Process(toFar, b, AudioBlock);
                std::copy(a, a + AudioBlock, toFar);
                std::copy(b, b + AudioBlock, toAuto);
            }
        };
        run(c.within);
        ASSERT_EQ(found, c.mode);
        EXPECT_GT(foundAt, c.within - 1.5);
        Pair::Type(automatic, "from auto GA\r\n");
        Pair::Type(far, "from far GA\r\n");
        run(4);
        EXPECT_EQ(atFar, "from auto GA\r\n");
        EXPECT_EQ(atAuto, "from far GA\r\n");
    }
}

// Two automatic sides: the caller's CI starts the answerer's probes at
// once, the caller reads the first one (Baudot at 47.6 bit/s in the global
// order) whole and answers at 45.45; the answerer finds it when the
// caller's user types.
TEST(Pairs, TwoAutomaticSidesAgree) {
    Pair line(TextMode::Auto, TextMode::Auto);
    line.Start();
    line.Run(6);
    ASSERT_EQ(line.callerMode, TextMode::Baudot45);
    EXPECT_LT(line.callerAt, 3.0);
    Pair::Type(line.caller, "ONE GA\r\n");
    line.Run(8);
    ASSERT_EQ(line.answererMode, line.callerMode);
    EXPECT_EQ(line.atAnswerer, "ONE GA\r\n");
    Pair::Type(line.answerer, "TWO GA\r\n");
    line.Run(5);
    EXPECT_NE(line.atCaller.find("TWO GA\r\n"), std::string::npos) << line.atCaller;
    EXPECT_NE(line.atCaller.find(std::string(modem::DefaultProbeMessage) + "\r\n"),
              std::string::npos)
        << line.atCaller;
}

// ---- network tones ----

std::vector<int16_t> Tones(std::initializer_list<int> hz, double seconds, double on = 0,
                           double off = 0) {
    std::vector<int16_t> out(Samples(seconds));
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / AudioRate;
        if (on > 0 && std::fmod(t, on + off) >= on) continue;
        double v = 0;
        for (int f : hz) v += 6000 * std::sin(2 * M_PI * f * t);
        out[i] = static_cast<int16_t>(v);
    }
    return out;
}

// Feeds audio to a textphone; the mode it found, if any, and whether the
// network said the far end was gone.
struct Fed {
    std::optional<TextMode> mode;
    bool hungUp = false;
};
Fed Feed(Textphone& phone, const std::vector<int16_t>& audio) {
    Fed fed;
    phone.OnConnected = [&](TextMode m) { fed.mode = m; };
    phone.OnHungUp = [&] { fed.hungUp = true; };
    int16_t out[AudioBlock];
    for (size_t at = 0; at + AudioBlock <= audio.size(); at += AudioBlock)
        phone.Process(audio.data() + at, out, AudioBlock);
    return fed;
}

// Dial, ringing, busy and congestion tones, steady and in their cadences,
// name no mode (400 Hz lies one bin from V.23's 390 Hz in a 20 ms block),
// while V.23's own 390 Hz does after 3 s.
TEST(NetworkTones, AreNoTextphone) {
    struct Case {
        const char* what;
        std::vector<int16_t> audio;
        std::optional<TextMode> mode;
    } cases[] = {
        {"400 Hz steady", Tones({400}, 8), std::nullopt},
        {"425 Hz steady", Tones({425}, 8), std::nullopt},
        {"350+440 Hz dial tone", Tones({350, 440}, 8), std::nullopt},
        {"440+480 Hz ringing", Tones({440, 480}, 12, 2, 4), std::nullopt},
        {"480+620 Hz busy", Tones({480, 620}, 8, 0.5, 0.5), std::nullopt},
        {"425 Hz congestion", Tones({425}, 8, 0.25, 0.25), std::nullopt},
        {"V.23's 390 Hz", Tones({390}, 4), TextMode::V23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Textphone answerer(TextMode::Auto);
        answerer.Start(false);
        EXPECT_EQ(Feed(answerer, c.audio).mode, c.mode);
    }
}

// Once on line, busy and congestion tones end the call; a dial tone or a
// ringing tone does not, nor does the far end's own carrier.
TEST(NetworkTones, BusyAndCongestionAfterOnLineEndTheCall) {
    struct Case {
        const char* what;
        std::vector<int16_t> audio;
        bool ends;
    } cases[] = {
        {"480+620 Hz busy", Tones({480, 620}, 5, 0.5, 0.5), true},
        {"425 Hz busy", Tones({425}, 5, 0.5, 0.5), true},
        {"480+620 Hz congestion", Tones({480, 620}, 5, 0.25, 0.25), true},
        {"400 Hz steady", Tones({400}, 5), false},
        {"440+480 Hz ringing", Tones({440, 480}, 12, 2, 4), false},
        {"a Baudot carrier", Tones({1400}, 5), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Textphone phone(TextMode::Baudot45);
        phone.Start(true);
        const Fed fed = Feed(phone, c.audio);
        EXPECT_EQ(fed.hungUp, c.ends);
        EXPECT_EQ(phone.Active(), !c.ends);
    }
}

}  // namespace
