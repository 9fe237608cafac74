#include "textphone/receivers.h"

#include <algorithm>
#include <cmath>

namespace modem {

ToneCorrelator::ToneCorrelator(const FskChannel& channel, size_t window)
    : window_(window), ring_(window * 5, 0.0) {
    step_[0] = 2 * M_PI * channel.Mark / AudioRate;
    step_[1] = 2 * M_PI * channel.Space / AudioRate;
}

double ToneCorrelator::Sample(int16_t sample) {
    const double x = sample;
    // The new products, and the sliding sums over the window.
    const double products[5] = {x * std::cos(phase_[0]), x * std::sin(phase_[0]),
                                x * std::cos(phase_[1]), x * std::sin(phase_[1]), x * x};
    for (int k = 0; k < 2; ++k) {
        phase_[k] += step_[k];
        if (phase_[k] > 2 * M_PI) phase_[k] -= 2 * M_PI;
    }
    for (int k = 0; k < 5; ++k) {
        double& old = ring_[at_ * 5 + size_t(k)];
        sums_[k] += products[k] - old;
        old = products[k];
    }
    at_ = (at_ + 1) % window_;
    const double mark = sums_[0] * sums_[0] + sums_[1] * sums_[1];
    const double space = sums_[2] * sums_[2] + sums_[3] * sums_[3];
    const double share = sums_[4] > 0 ? 2 * (mark + space) / (double(window_) * sums_[4]) : 0;
    tones_ = share > 0.3 && sums_[4] / double(window_) > 60.0 * 60.0;
    return (mark - space) / (mark + space + 1e-9);
}

void FskReceiver::Sample(int16_t sample) {
    const double level = correlator_.Sample(sample);
    const bool tones = correlator_.Tones();
    Carrier(tones);
    history_[now_ % 5] = level;
    const bool one = level >= 0;
    ++now_;
    // Where between this sample and the last the level crossed zero.
    const double crossing =
        double(now_) - level / (level - lastLevel_ + (level == lastLevel_ ? 1e-9 : 0.0));
    const bool turned = one != (lastLevel_ >= 0);
    lastLevel_ = level;
    if (!inFrame_) {
        if (tones && lastOne_ && !one) {
            inFrame_ = true;
            edge_ = crossing;
            bits_ = 0;
            byte_ = 0;
        }
        lastOne_ = one;
        return;
    }
    // Every turn inside the frame lies on a bit boundary: the timing
    // follows it halfway.
    if (turned) {
        const double boundary = std::round((crossing - edge_) / bit_);
        if (boundary >= 1) edge_ += 0.5 * (crossing - boundary * bit_ - edge_);
    }
    // Bit k is read half a bit into it, from the three samples there.
    const double due = edge_ + (bits_ + 0.5) * bit_ + Lag();
    if (double(now_) < due) return;
    const bool bit = Decide();
    if (bits_ == 0) {
        if (bit) inFrame_ = false;  // no start bit after all: a spike
    } else if (bits_ <= 8) {
        byte_ |= (bit ? 1 : 0) << (bits_ - 1);
    } else {
        inFrame_ = false;
        lastOne_ = one;
        if (bit) put_(user_, byte_);  // a stop bit: a character
        return;
    }
    ++bits_;
}

BaudotReceiver::BaudotReceiver(const FskChannel& channel, Put put, void* user)
    : put_(put), user_(user), correlator_(channel, Window), levels_(History, 0.0) {
    for (size_t i = 0; i < Rates; ++i) {
        Reader& r = readers_[i];
        r.bit = double(AudioRate) * 100.0 / BaudotReceiveCentibauds[i];
        // The levels wholly inside the bit, less some for the timing.
        r.half = std::max(4.0, 0.4 * (r.bit - double(Window)));
    }
}

void BaudotReceiver::Sample(int16_t sample) {
    const double level = correlator_.Sample(sample);
    levels_[now_ % History] = level;
    ++now_;
    const double crossing =
        double(now_) - level / (level - lastLevel_ + (level == lastLevel_ ? 1e-9 : 0.0));
    const bool fell = lastLevel_ >= 0 && level < 0;
    const bool rose = lastLevel_ < 0 && level >= 0;
    lastLevel_ = level;

    if (!correlator_.Tones()) {
        spaceFrom_ = -1;
        ++quiet_;
        // The transmission has ended: a rate not yet fixed is the best so
        // far; after a longer pause the next transmission finds its own.
        if (quiet_ == AudioRate / 16 && chosen_ < 0 && !runs_.empty()) Decide();
        if (quiet_ == AudioRate / 2) Forget();
    } else {
        quiet_ = 0;
        if (fell) spaceFrom_ = crossing;
        if (rose && spaceFrom_ >= 0) {
            const double run = crossing - spaceFrom_;
            // Under half a bit at the fastest rate, noise; over six bits at
            // the slowest, no character's.
            if (run > 0.6 * readers_[Rates - 1].bit && run < 6.5 * readers_[0].bit)
                runs_.push_back(run);
            spaceFrom_ = -1;
            if (chosen_ < 0 && runs_.size() >= RunsToDecide) Decide();
        }
    }
    for (size_t i = 0; i < Rates; ++i) {
        Reader& r = readers_[i];
        // A fall before the start bit is read: the one before was a spike.
        // No squelch here: at a turn each tone holds half the window, and in
        // noise the share dips under it. Characters go out only while a
        // transmission's rate is known, which the squelched runs decide.
        if (fell && (!r.inFrame || r.bits == 0)) {
            r.inFrame = true;
            r.edge = crossing;
            r.bits = 0;
            r.code = 0;
            continue;
        }
        if (r.inFrame) Read(r, i);
    }
}

// The mean level over a span of samples, at most History back.
double BaudotReceiver::Mean(double from, double to) const {
    const auto first = static_cast<uint64_t>(std::max(0.0, std::ceil(from)));
    const auto last = static_cast<uint64_t>(std::max(0.0, std::floor(to)));
    double sum = 0;
    size_t count = 0;
    for (uint64_t t = first; t <= last && t < now_; ++t)
        if (now_ - t <= History) {
            sum += levels_[(t - 1) % History];
            ++count;
        }
    return count ? sum / double(count) : 0.0;
}

void BaudotReceiver::Read(Reader& r, size_t index) {
    // The level crossing lies half a window after the edge; bit k's levels
    // are wholly its own around half a window past its centre.
    const double centre = r.edge + (r.bits + 0.5) * r.bit;
    if (double(now_) < centre + r.half) return;
    const bool one = Mean(centre - r.half, centre + r.half) >= 0;
    if (r.bits == 0) {
        if (one) r.inFrame = false;  // no start bit after all: a spike
    } else if (r.bits <= 5) {
        r.code |= (one ? 1 : 0) << (r.bits - 1);
    } else {
        // The first half of the stop bits: a mark, or no character.
        r.inFrame = false;
        if (!one) return;
        if (chosen_ == static_cast<int>(index)) {
            put_(user_, r.code);
        } else if (chosen_ < 0 && r.kept.size() < MaxKept) {
            r.kept.push_back(static_cast<uint8_t>(r.code));
        }
        return;
    }
    ++r.bits;
}

void BaudotReceiver::Decide() {
    // Each rate's misfit: how far the runs lie from whole numbers of its
    // bits. A 50 bit/s run is a whole number of 100 bit/s bits too, but its
    // jitter weighs twice as much against the shorter bit.
    size_t pick = 0;
    double best = 1e9;
    for (size_t i = 0; i < Rates; ++i) {
        double misfit = 0;
        for (double run : runs_) {
            const double bits = run / readers_[i].bit;
            const double whole = std::max(1.0, std::round(bits));
            // A run that noise cut or joined counts against every rate alike.
            misfit += std::min(0.0625, (bits - whole) * (bits - whole));
        }
        if (misfit < best) {
            best = misfit;
            pick = i;
        }
    }
    chosen_ = static_cast<int>(pick);
    centibaud_ = BaudotReceiveCentibauds[pick];
    for (uint8_t code : readers_[pick].kept) put_(user_, code);
    for (Reader& r : readers_) r.kept.clear();
}

void BaudotReceiver::Forget() {
    chosen_ = -1;
    runs_.clear();
    for (Reader& r : readers_) r.kept.clear();
}

void DtmfReceiver::Process(const int16_t* in, size_t n) {
    float energy = 0;
    for (size_t i = 0; i < n; ++i) energy += static_cast<float>(in[i]) * in[i];
    float share[8];
    for (size_t i = 0; i < 8; ++i) share[i] = meters_[i].Share(in, n, energy);
    const char key = n > 0 && energy / static_cast<float>(n) >= ToneFloor ? Find(share) : 0;
    tone_ = key != 0;
    // The key held goes on across a block without it (a dropout); two
    // blocks without it end it.
    if (key == 0) {
        if (++gap_ >= 2) held_ = 0;
    } else {
        gap_ = 0;
        if (key != held_ && key == last_) {
            held_ = key;
            key_(user_, key);
        }
    }
    last_ = key;
}

char DtmfReceiver::Find(const float* share) {
    static constexpr char Keys[4][4] = {
        {'1', '2', '3', 'A'}, {'4', '5', '6', 'B'}, {'7', '8', '9', 'C'}, {'*', '0', '#', 'D'}};
    const auto strongest = [](const float* group, size_t& which) {
        which = 0;
        for (size_t i = 1; i < 4; ++i)
            if (group[i] > group[which]) which = i;
        float next = 0;
        for (size_t i = 0; i < 4; ++i)
            if (i != which) next = std::max(next, group[i]);
        return group[which] >= 4 * next;  // 6 dB above the rest of its group
    };
    size_t row = 0, column = 0;
    if (!strongest(share, row) || !strongest(share + 4, column)) return 0;
    const float low = share[row], high = share[4 + column];
    // Twist within 8 dB, and the pair a fair share of the block.
    if (low > 6.3f * high || high > 6.3f * low || low + high < 0.3f) return 0;
    return Keys[row][column];
}

namespace {
// 390 Hz, then the network tones; their shares of a window (1: a clean tone).
constexpr double LowFreqs[8] = {390, 350, 400, 425, 440, 450, 480, 620};
}  // namespace

LowToneMeter::LowToneMeter() {
    for (size_t i = 0; i < Count; ++i) coeff_[i] = 2 * std::cos(2 * M_PI * LowFreqs[i] / AudioRate);
}

void LowToneMeter::Process(const int16_t* in, size_t n) {
    for (size_t k = 0; k < n; ++k) {
        const double x = in[k];
        energy_ += x * x;
        for (size_t i = 0; i < Count; ++i) {
            const double s = x + coeff_[i] * s1_[i] - s2_[i];
            s2_[i] = s1_[i];
            s1_[i] = s;
        }
        if (++filled_ == Window) Decide();
    }
}

void LowToneMeter::Decide() {
    double share[Count];
    for (size_t i = 0; i < Count; ++i) {
        const double power = s1_[i] * s1_[i] + s2_[i] * s2_[i] - coeff_[i] * s1_[i] * s2_[i];
        share[i] = energy_ > 0 ? 2 * power / (double(Window) * energy_) : 0;
        s1_[i] = s2_[i] = 0;
    }
    quiet_ = energy_ / double(Window) < ToneFloor;
    energy_ = 0;
    filled_ = 0;
    ++windows_;
    // 390 clean, 400 Hz (one bin away) nowhere.
    v23_ = !quiet_ && share[0] >= 0.5 && share[2] < 0.1 * share[0];
    const double single = std::max({share[2], share[3], share[4]});
    const double pairs = std::max({share[1] + share[4], share[4] + share[6], share[6] + share[7]});
    network_ = !quiet_ && !v23_ && std::max(single, pairs) >= 0.5;
    partly_ = !quiet_ && !v23_ && !network_ && std::max(single, pairs) >= 0.15;
}

void BusyDetector::Window(const LowToneMeter& meter) {
    constexpr unsigned Shortest = 2, Longest = 7;  // windows of 100 ms
    if (meter.PartlyNetwork()) return;             // a burst's edge
    const bool network = meter.Network(), quiet = meter.Quiet();
    if (network) {
        if (off_ > 0 && (off_ < Shortest || off_ > Longest)) bursts_ = 0;
        off_ = 0;
        if (++on_ > Longest) bursts_ = 0;  // steady: a dial tone
        return;
    }
    if (on_ > 0) {
        bursts_ = on_ >= Shortest && on_ <= Longest ? bursts_ + 1 : 0;
        on_ = 0;
    }
    if (!quiet) {  // other sound between the bursts: no cadence
        bursts_ = 0;
        off_ = 0;
        return;
    }
    if (++off_ > Longest) bursts_ = 0;
}

}  // namespace modem
