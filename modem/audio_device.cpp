#include "modem/audio_device.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "textphone/textphone.h"

namespace modem {

namespace {

// A stream of samples at one rate and channel count made into the line's:
// channels mixed to mono, the rate changed by libsamplerate.
class Resampler {
   public:
    Resampler(int fromRate, int toRate, int channels)
        : channels_(std::max(channels, 1)),
          fromRate_(fromRate),
          toRate_(toRate),
          ratio_(double(toRate) / double(fromRate)) {
        if (fromRate != toRate) {
            int error = 0;
            state_ = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &error);
        }
    }
    ~Resampler() {
        if (state_) src_delete(state_);
    }
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // A null state_ means failure only when the rates differ: equal ones divide to exactly 1.0.
    bool Ready() const { return ratio_ == 1.0 || state_ != nullptr; }

    // Interleaved frames in (at most MaxFrames); the mono samples out are
    // appended to out. last: no more input will come.
    void Put(const float* frames, size_t count, bool last, std::vector<float>& out) {
        const size_t before = out.size();
        Convert(frames, count, last, out);
        fed_ += count;
        made_ += out.size() - before;
    }

    // The end of a stream: what the filter still holds comes out, so that
    // the output is as long as the input times the ratio, to the frame; the
    // next Put begins a new stream.
    void Drain(std::vector<float>& out) {
        if (!state_ || fed_ == 0) return;
        const size_t before = out.size();
        Convert(nullptr, 0, true, out);
        const uint64_t want = fed_ * uint64_t(toRate_) / uint64_t(fromRate_);
        const uint64_t have = made_ + (out.size() - before);
        if (have > want)
            out.resize(out.size() - std::min<size_t>(size_t(have - want), out.size() - before));
        else
            out.resize(out.size() + size_t(want - have), 0.0f);
        src_reset(state_);
        fed_ = made_ = 0;
    }

   private:
    void Convert(const float* frames, size_t count, bool last, std::vector<float>& out) {
        mono_.resize(count);
        for (size_t i = 0; i < count; ++i) {
            float sum = 0;
            for (int c = 0; c < channels_; ++c) sum += frames[i * size_t(channels_) + size_t(c)];
            mono_[i] = sum / float(channels_);
        }
        if (!state_) {
            out.insert(out.end(), mono_.begin(), mono_.end());
            return;
        }
        size_t used = 0;
        for (;;) {
            float block[1024];
            SRC_DATA data{};
            data.data_in = mono_.data() + used;
            data.input_frames = static_cast<long>(count - used);
            data.data_out = block;
            data.output_frames = 1024;
            data.src_ratio = ratio_;
            data.end_of_input = last ? 1 : 0;
            if (src_process(state_, &data) != 0) return;
            used += static_cast<size_t>(data.input_frames_used);
            out.insert(out.end(), block, block + data.output_frames_gen);
            if (data.output_frames_gen == 0 && (used >= count || data.input_frames_used == 0))
                break;
            if (used >= count && !last) break;
        }
    }

    int channels_;
    int fromRate_;
    int toRate_;
    double ratio_;
    SRC_STATE* state_ = nullptr;
    std::vector<float> mono_;
    uint64_t fed_ = 0;   // frames in since the stream began
    uint64_t made_ = 0;  // samples out since then
};

// Clamping comes before the cast because 1.0 scales to 32768, one more than int16_t holds: it
// becomes 32767, while -1.0 gives exactly -32768.
int16_t ToSample(float v) {
    return static_cast<int16_t>(std::lround(std::clamp(v * 32768.0f, -32768.0f, 32767.0f)));
}

class WavFiles : public AudioDevice {
   public:
    WavFiles(SNDFILE* in, const SF_INFO& inInfo, SNDFILE* out, std::string outPath, int outRate)
        : in_(in),
          out_(out),
          outPath_(std::move(outPath)),
          channels_(std::max(inInfo.channels, 1)),
          fromFar_(inInfo.samplerate, static_cast<int>(AudioRate), inInfo.channels),
          toFile_(static_cast<int>(AudioRate), outRate, 1) {}
    ~WavFiles() override {
        Flush();
        sf_close(in_);
        sf_close(out_);
    }
    bool Ready() const { return fromFar_.Ready() && toFile_.Ready(); }

    size_t Capture(int16_t* in, size_t max, size_t due) override {
        const size_t n = std::min(max, due);
        // Read the far end's file until n samples at the line's rate are there.
        while (!ended_ && heard_.size() - used_ < n) {
            constexpr size_t Frames = 512;
            frames_.resize(Frames * size_t(channels_));
            const sf_count_t got = sf_readf_float(in_, frames_.data(), Frames);
            const bool last = got < static_cast<sf_count_t>(Frames);
            fromFar_.Put(frames_.data(), got > 0 ? static_cast<size_t>(got) : 0, last, heard_);
            if (last) ended_ = true;
        }
        size_t got = 0;
        for (; got < n && used_ < heard_.size(); ++got) in[got] = ToSample(heard_[used_++]);
        std::fill(in + got, in + n, int16_t{0});
        if (used_ > 65536) {
            heard_.erase(heard_.begin(), heard_.begin() + static_cast<std::ptrdiff_t>(used_));
            used_ = 0;
        }
        // The file is over once what it held has been heard.
        if (ended_ && used_ < heard_.size()) return n;
        endHeard_ = ended_;
        return n;
    }
    void Play(const int16_t* out, size_t n) override {
        float block[AudioBlock];
        for (size_t done = 0; done < n;) {
            const size_t k = std::min(AudioBlock, n - done);
            for (size_t i = 0; i < k; ++i) block[i] = float(out[done + i]) / 32768.0f;
            toFile_.Put(block, k, false, played_);
            done += k;
        }
        Write();
    }
    void Flush() override {
        toFile_.Drain(played_);
        Write();
        sf_write_sync(out_);
    }
    // A file that can no longer be written (a full disk) ends the line:
    // the sound of this side would be cut while the call went on.
    bool Ended() const override { return endHeard_ || !problem_.empty(); }
    std::string Problem() const override { return problem_; }

   private:
    void Write() {
        if (played_.empty()) return;
        const auto frames = static_cast<sf_count_t>(played_.size());
        errno = 0;
        const sf_count_t put = problem_.empty() ? sf_writef_float(out_, played_.data(), frames) : 0;
        if (put < frames && problem_.empty())
            problem_ = "cannot write " + outPath_ + " (" +
                       (errno != 0 ? std::strerror(errno) : "the write failed") +
                       "): this side's sound in it ends there; free some room on its disk or "
                       "give OUT.wav on another";
        played_.clear();
    }

    SNDFILE* in_;
    SNDFILE* out_;
    std::string outPath_;
    std::string problem_;  // why OUT.wav was given up, if it was
    int channels_;
    Resampler fromFar_;
    Resampler toFile_;
    std::vector<float> frames_;
    std::vector<float> heard_;  // the far end at the line's rate, from used_ on
    size_t used_ = 0;
    std::vector<float> played_;
    bool ended_ = false;     // the file has been read to its end
    bool endHeard_ = false;  // ... and all of it heard
};

// What a sound device's capture thread and the program share.
struct Listening {
    snd_pcm_t* Capture;  // the thread's own, closed when it ends
    std::mutex Mutex;    // guards what follows
    std::deque<int16_t> Heard;
    std::string Problem;
    bool Stop = false;
    bool Done = false;
    std::condition_variable Ended;
    std::atomic<bool> Failed{false};

    // An overrun or underrun (the program or the device held up) and a
    // suspended device are recovered; anything else ends the call.
    void Recover(snd_pcm_t* pcm, int error, const char* what) {
        if (snd_pcm_recover(pcm, error, 1) == 0) {
            if (pcm == Capture) snd_pcm_start(Capture);
            return;
        }
        std::lock_guard<std::mutex> lock(Mutex);
        if (Failed.exchange(true)) return;
        Problem = std::string("the sound device's ") + what + " failed: " + snd_strerror(error);
    }
};

// What the program has not taken of the device's capture within this is
// dropped, oldest first: after a stall (the device stopped, the program
// stopped and continued) the line goes on from now instead of lagging
// behind by the stall for the rest of the call.
constexpr size_t MaxLag = AudioRate / 2;

// The capture thread: it reads as fast as the device delivers. A device
// that has never made it wait (a plain file behind ALSA's null plugin, or a
// pipe) may have no clock of its own: it is read no further than a tenth of
// a second ahead of the line's rate by the host's clock, which runs on
// through a stall: what a device held meanwhile is read at once.
void Listen(std::shared_ptr<Listening> shared) {
    using Steady = std::chrono::steady_clock;
    constexpr uint64_t Ahead = AudioRate / 10;
    const auto stopping = [&shared] {
        std::lock_guard<std::mutex> lock(shared->Mutex);
        return shared->Stop;
    };
    snd_pcm_t* pcm = shared->Capture;
    const Steady::time_point start = Steady::now();
    uint64_t taken = 0;
    bool paced = false;
    int16_t block[AudioBlock];
    while (!stopping() && !shared->Failed) {
        if (!paced) {
            // Until the host's clock lets the next block be read: a block's
            // time at most.
            const auto since =
                std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - start);
            const uint64_t readable =
                taken + AudioBlock > Ahead ? (taken + AudioBlock - Ahead) * 1000000 / AudioRate : 0;
            if (uint64_t(since.count()) < readable) {
                std::this_thread::sleep_for(
                    std::chrono::microseconds(readable - uint64_t(since.count())));
                continue;
            }
        }
        const int ready = snd_pcm_wait(pcm, 100);
        if (ready < 0) {
            shared->Recover(pcm, ready, "capture");
            continue;
        }
        if (ready == 0) {
            paced = true;
            continue;
        }
        const snd_pcm_sframes_t got = snd_pcm_readi(pcm, block, AudioBlock);
        if (got == -EAGAIN) {
            paced = true;
            continue;
        }
        if (got < 0) {
            shared->Recover(pcm, static_cast<int>(got), "capture");
            continue;
        }
        if (got == 0) {  // the end of an input file: nothing more comes
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        taken += static_cast<uint64_t>(got);
        std::lock_guard<std::mutex> lock(shared->Mutex);
        std::deque<int16_t>& heard = shared->Heard;
        heard.insert(heard.end(), block, block + got);
        if (heard.size() > MaxLag)
            heard.erase(heard.begin(),
                        heard.begin() + static_cast<std::ptrdiff_t>(heard.size() - MaxLag));
    }
    snd_pcm_close(pcm);
    std::lock_guard<std::mutex> lock(shared->Mutex);
    shared->Done = true;
    shared->Ended.notify_all();
}

// A sound device, which keeps time itself: its capture is read on a thread
// of its own, so that a device whose reads block never holds up the
// program, and the program takes what has come at each of its ticks.
class AlsaDevice : public AudioDevice {
   public:
    AlsaDevice(snd_pcm_t* capture, snd_pcm_t* playback)
        : shared_(std::make_shared<Listening>()), playback_(playback) {
        shared_->Capture = capture;
        Prefill();
        std::thread(Listen, shared_).detach();
    }
    ~AlsaDevice() override {
        // A read that blocks for good (a pipe whose writer is silent) keeps
        // the thread and its device: the program ends anyway.
        std::unique_lock<std::mutex> lock(shared_->Mutex);
        shared_->Stop = true;
        shared_->Ended.wait_for(lock, std::chrono::seconds(1), [this] { return shared_->Done; });
        lock.unlock();
        snd_pcm_close(playback_);
    }

    size_t Capture(int16_t* in, size_t max, size_t) override {
        std::lock_guard<std::mutex> lock(shared_->Mutex);
        std::deque<int16_t>& heard = shared_->Heard;
        const size_t n = std::min(max, heard.size());
        std::copy_n(heard.begin(), n, in);
        heard.erase(heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    }
    void Play(const int16_t* out, size_t n) override {
        if (shared_->Failed) return;
        snd_pcm_sframes_t put = snd_pcm_writei(playback_, out, n);
        if (put == -EPIPE) {  // ran dry: start again with a little silence
            shared_->Recover(playback_, static_cast<int>(put), "playback");
            Prefill();
            put = snd_pcm_writei(playback_, out, n);
        }
        if (put < 0 && put != -EAGAIN)
            shared_->Recover(playback_, static_cast<int>(put), "playback");
    }
    size_t Idle(size_t due) override {
        int16_t block[AudioBlock];
        size_t done = 0;
        while (done < due) {
            const size_t n = Capture(block, std::min(AudioBlock, due - done), 0);
            if (n == 0) break;
            std::fill(block, block + n, int16_t{0});
            Play(block, n);
            done += n;
        }
        return done;
    }
    bool OwnClock() const override { return true; }
    bool Ended() const override { return shared_->Failed; }
    std::string Problem() const override {
        std::lock_guard<std::mutex> lock(shared_->Mutex);
        return shared_->Problem;
    }

   private:
    void Prefill() {
        std::vector<int16_t> silence(AudioRate / 10);
        snd_pcm_writei(playback_, silence.data(), silence.size());
    }

    std::shared_ptr<Listening> shared_;
    snd_pcm_t* playback_;
};

// ALSA's own messages would go to standard error, under the screen: the
// reasons come back as error codes and are reported once.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

snd_pcm_t* OpenPcm(const std::string& name, snd_pcm_stream_t stream, std::string& error) {
    snd_lib_error_set_handler(&Quiet);
    snd_pcm_t* pcm = nullptr;
    const char* what = stream == SND_PCM_STREAM_CAPTURE ? "capture" : "playback";
    // Non-blocking also applies to the open itself: a device in use gives an error at once instead
    // of a wait.
    int rc = snd_pcm_open(&pcm, name.c_str(), stream, SND_PCM_NONBLOCK);
    if (rc == 0) {
        // 8 kHz mono, resampled by ALSA where the device has no such rate;
        // a quarter of a second of buffer.
        rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                                AudioRate, 1, 250000);
        // rc keeps the error of the failed setup for the message below.
        if (rc != 0) snd_pcm_close(pcm);
    }
    if (rc != 0) {
        error = "--audio " + name + ": cannot open it for " + what + ": " + snd_strerror(rc);
        return nullptr;
    }
    return pcm;
}

}  // namespace

// Why a file cannot be opened, in the system's words ("No such file or
// directory"); empty when it can. The sound library's own words name
// neither the file nor what to do.
std::string CannotOpen(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) return std::strerror(errno);
    struct stat info {};
    const bool folder = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    close(fd);
    return folder ? "it is a folder" : "";
}

std::unique_ptr<AudioDevice> OpenAudioFiles(const std::string& in, const std::string& out,
                                            std::string& error, int outRate) {
    const std::string option = "--audio-file " + in + "," + out + ": ";
    constexpr const char* Formats = "WAV, FLAC, AIFF, ...";
    if (const std::string why = CannotOpen(in, O_RDONLY); !why.empty()) {
        error = option + "cannot read " + in + ", the far end's sound (" + why +
                "): give a sound file that can be read (" + Formats + ")";
        return nullptr;
    }
    SF_INFO inInfo{};
    SNDFILE* inFile = sf_open(in.c_str(), SFM_READ, &inInfo);
    if (!inFile) {
        // The library's other codes are its own, format by format.
        const int code = sf_error(nullptr);
        const char* what = code == SF_ERR_UNSUPPORTED_ENCODING
                               ? "holds sound in an encoding the program cannot read"
                           : code == SF_ERR_SYSTEM ? "cannot be read"
                                                   : "is not a sound file that can be read";
        error = option + in + ", the far end's sound, " + what +
                ": give a recording of the far end as a sound file (" + Formats + ")";
        return nullptr;
    }
    if (inInfo.samplerate < 1000 || inInfo.samplerate > 768000 || inInfo.channels < 1 ||
        inInfo.channels > 64) {
        error = option + in + " has " + std::to_string(inInfo.samplerate) + " Hz and " +
                std::to_string(inInfo.channels) +
                " channels; the line takes 1,000 to 768,000 Hz and 1 to 64 channels";
        sf_close(inFile);
        return nullptr;
    }
    // Whatever the file's format, its samples are read as numbers from -1 to 1.
    sf_command(inFile, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    const auto cannotWrite = [&](const std::string& why) {
        error =
            option + "cannot write " + out + ", this side's sound (" + why +
            "): give a file that can be written, in a folder that is there, on a disk with room";
        sf_close(inFile);
        return nullptr;
    };
    if (const std::string why = CannotOpen(out, O_WRONLY | O_CREAT | O_TRUNC); !why.empty())
        return cannotWrite(why);
    SF_INFO outInfo{};
    outInfo.samplerate = outRate;
    outInfo.channels = 1;
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    errno = 0;
    SNDFILE* outFile = sf_open(out.c_str(), SFM_WRITE, &outInfo);
    if (!outFile) return cannotWrite(errno != 0 ? std::strerror(errno) : "its header failed");
    // Samples beyond full scale are clipped, not wrapped.
    sf_command(outFile, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    auto files = std::make_unique<WavFiles>(inFile, inInfo, outFile, out, outRate);
    if (!files->Ready()) {
        error = option + "the resampler could not be made";
        return nullptr;
    }
    return files;
}

// The capture handle is closed here if playback cannot be opened, since no AlsaDevice owns it yet.
std::unique_ptr<AudioDevice> OpenAlsaDevice(const std::string& name, std::string& error) {
    snd_pcm_t* capture = OpenPcm(name, SND_PCM_STREAM_CAPTURE, error);
    if (!capture) return nullptr;
    snd_pcm_t* playback = OpenPcm(name, SND_PCM_STREAM_PLAYBACK, error);
    if (!playback) {
        snd_pcm_close(capture);
        return nullptr;
    }
    snd_pcm_start(capture);
    return std::make_unique<AlsaDevice>(capture, playback);
}

}  // namespace modem
