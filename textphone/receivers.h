// The receivers the DSP library's own do not serve well: a tone meter,
// FSK at 1200 bit/s and DTMF keys.
#pragma once

#include <spandsp.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "textphone/mode_table.h"

namespace modem {

// A tone is in a block when this share of the block's energy lies at its
// frequency (white noise puts about 1/80 there, a clean tone all of it), and
// the block is not near silence.
constexpr float ToneShare = 0.4f;
constexpr float ToneFloor = 60.0f * 60.0f;  // mean square of a block

// A tone meter: the share of a block's energy at one frequency.
struct ToneMeter {
    explicit ToneMeter(float hz = 0) : freq(hz) {
        make_goertzel_descriptor(&descriptor, hz, AudioBlock);
        goertzel_init(&state, &descriptor);
    }
    float Share(const int16_t* in, size_t n, float energy) {
        goertzel_update(&state, in, static_cast<int>(n));
        const float power = goertzel_result(&state);
        return energy > 0 ? power / (energy * static_cast<float>(n)) : 0.0f;
    }
    float freq;
    goertzel_descriptor_t descriptor{};
    goertzel_state_t state{};
};

// The input correlated with a channel's two tones over a sliding window:
// the level, mark against space, and a squelch on both tones.
class ToneCorrelator {
   public:
    ToneCorrelator(const FskChannel& channel, size_t window);
    // Takes a sample; returns the level from -1 (all space) to 1 (all mark).
    double Sample(int16_t sample);
    // Most of the energy in the window lies at the two tones, and the
    // window is not near silence.
    bool Tones() const { return tones_; }

   private:
    size_t window_;
    double step_[2];
    double phase_[2] = {0, 0};
    std::vector<double> ring_;          // each sample's products, a window back
    double sums_[5] = {0, 0, 0, 0, 0};  // mark cos, sin; space cos, sin; energy
    size_t at_ = 0;
    bool tones_ = false;
};

// A receiver for FSK at 1200 bit/s (the V.23 forward channel): spandsp's
// own loses the bit timing at that rate (8000/1200 samples a bit is no whole
// number): it reads garbage after the first few characters, even of its own
// transmitter, and its bit-synchronous mode slips bits. This one correlates
// the input with both tones over a sliding window, finds the start bit's
// edge between two samples and takes each bit at its centre, with the bit
// time kept as a fraction and following the turns inside the frame.
// Frames of ten bits: start, eight, stop; put gets the eight bits, or
// spandsp's carrier codes.
class FskReceiver {
   public:
    using Put = void (*)(void* user, int byte);
    FskReceiver(const FskChannel& channel, Put put, void* user)
        : put_(put),
          user_(user),
          bit_(double(AudioRate) * 100.0 / channel.Centibaud),
          // Over 1.4 bits the two tones are nearly orthogonal, at the cost
          // of some of the neighbouring bits: the best error rate in noise.
          correlator_(channel, static_cast<size_t>(bit_ * 1.4 + 0.5)) {}

    void Process(const int16_t* in, size_t n) {
        for (size_t i = 0; i < n; ++i) Sample(in[i]);
    }

   private:
    void Sample(int16_t sample);

    // A bit is the sum of the level at its centre and either side.
    static double Lag() { return 1; }
    bool Decide() const {
        double sum = 0;
        for (uint64_t i = 0; i < 3; ++i) sum += history_[(now_ + 4 - i) % 5];
        return sum >= 0;
    }

    void Carrier(bool up) {
        if (up == carrier_) return;
        carrier_ = up;
        put_(user_, up ? SIG_STATUS_CARRIER_UP : SIG_STATUS_CARRIER_DOWN);
    }

    Put put_;
    void* user_;
    double bit_;
    ToneCorrelator correlator_;
    double history_[5] = {1, 1, 1, 1, 1};
    double lastLevel_ = 1;
    uint64_t now_ = 0;
    bool carrier_ = false;
    bool lastOne_ = true;
    bool inFrame_ = false;
    double edge_ = 0;
    int bits_ = 0;
    int byte_ = 0;
};

// A Baudot receiver at every rate of BaudotReceiveCentibauds. One
// discriminator (mark against space over a window shorter than a bit at
// the fastest rate) feeds a frame reader per rate; the rate is the one whose
// bit time fits the lengths of the first characters' space runs (a space run,
// the start bit and the zeros after it, is a whole number of bits; a mark
// run may hold the 1.5 stop bits). Until the rate is known each reader keeps
// its characters; then the chosen reader's go out, and its characters from
// then on. The rate is found again for each transmission. put gets 5-bit
// codes.
class BaudotReceiver {
   public:
    using Put = void (*)(void* user, int code);
    BaudotReceiver(const FskChannel& channel, Put put, void* user);
    void Process(const int16_t* in, size_t n) {
        for (size_t i = 0; i < n; ++i) Sample(in[i]);
    }
    // The rate of the last transmission, hundredths of bit/s; 0 before one.
    int Centibaud() const { return centibaud_; }

   private:
    static constexpr size_t Window = 64;    // samples
    static constexpr size_t History = 512;  // levels kept for the readers
    static constexpr size_t Rates = sizeof BaudotReceiveCentibauds / sizeof(int);
    static constexpr size_t MaxKept = 16;      // characters held per reader
    static constexpr size_t RunsToDecide = 3;  // space runs that fix the rate

    struct Reader {
        double bit = 0;   // samples
        double half = 0;  // half the span of a bit's levels that decides it
        bool inFrame = false;
        double edge = 0;  // the start bit's level crossing
        int bits = 0;
        int code = 0;
        std::vector<uint8_t> kept;
    };

    void Sample(int16_t sample);
    void Read(Reader& reader, size_t index);
    double Mean(double from, double to) const;
    void Decide();
    void Forget();

    Put put_;
    void* user_;
    ToneCorrelator correlator_;
    std::vector<double> levels_;
    uint64_t now_ = 0;
    double lastLevel_ = 1;
    double spaceFrom_ = -1;     // where the current space run began
    std::vector<double> runs_;  // this transmission's space runs, samples
    uint64_t quiet_ = 0;        // samples without the tones
    Reader readers_[Rates];
    int chosen_ = -1;  // the reader whose characters go out
    int centibaud_ = 0;
};

// A DTMF key detector. spandsp's takes a key only where the two tones hold
// nearly all of the energy: with white noise 10 dB below the tones it missed
// one character in thirty, at 5 dB all of them. This one measures the eight
// tones in each 20 ms block and takes a key where one row tone and one
// column tone stand well above the others of their group and together hold
// a fair share of the block; a key is reported once, when two blocks in a
// row agree (40 ms: a 20 ms burst is no key), and ends after two blocks
// without it: a one-block dropout is not two keys.
class DtmfReceiver {
   public:
    using Key = void (*)(void* user, char key);
    DtmfReceiver(Key key, void* user) : key_(key), user_(user) {
        static constexpr float Freqs[8] = {697, 770, 852, 941, 1209, 1336, 1477, 1633};
        for (size_t i = 0; i < 8; ++i) meters_[i] = ToneMeter(Freqs[i]);
    }
    void Process(const int16_t* in, size_t n);
    bool Tone() const { return tone_; }

   private:
    static char Find(const float* share);

    Key key_;
    void* user_;
    ToneMeter meters_[8];
    char last_ = 0;     // the last block's key
    char held_ = 0;     // the key reported and not yet ended
    unsigned gap_ = 0;  // blocks without the held key
    bool tone_ = false;
};
// The tones below 700 Hz, told apart over 100 ms windows (a 20 ms block
// cannot): V.23's 390 Hz back channel from the networks' 400 and 425 Hz
// tones and the North American pairs (350+440 dial, 440+480 ringing,
// 480+620 busy). Each window's verdict holds until the next one.
class LowToneMeter {
   public:
    LowToneMeter();
    void Process(const int16_t* in, size_t n);
    bool V23Back() const { return v23_; }  // 390 Hz fills the window
    bool Network() const { return network_; }
    bool Quiet() const { return quiet_; }  // the window was near silence
    // Part of the window held a network tone (a burst began or ended in it).
    bool PartlyNetwork() const { return partly_; }
    uint64_t Windows() const { return windows_; }

    static constexpr size_t Window = 800;

   private:
    void Decide();
    static constexpr size_t Count = 8;
    double coeff_[Count];
    double s1_[Count] = {}, s2_[Count] = {};
    double energy_ = 0;
    size_t filled_ = 0;
    uint64_t windows_ = 0;
    bool v23_ = false, network_ = false, quiet_ = true, partly_ = false;
};

// Busy and congestion tones: a network tone in bursts of 0.2 to 0.7 s with
// silences of the same length, three bursts in a row (a dial tone is steady,
// a ringing tone's silences are longer).
class BusyDetector {
   public:
    // One window's verdict of the meter.
    void Window(const LowToneMeter& meter);
    bool Busy() const { return bursts_ >= 3; }

   private:
    unsigned on_ = 0, off_ = 0;  // windows of the current burst and silence
    unsigned bursts_ = 0;
};

}  // namespace modem
