#include "modem/audio_device.h"

#include <alsa/asoundlib.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "modem/audio_textphone.h"

namespace modem {

namespace {

class WavFiles : public AudioDevice {
   public:
    WavFiles(SNDFILE* in, SNDFILE* out) : in_(in), out_(out) {}
    ~WavFiles() override {
        sf_close(in_);
        sf_close(out_);
    }

    size_t Capture(int16_t* in, size_t max, size_t due) override {
        const size_t n = std::min(max, due);
        size_t got = 0;
        if (!ended_) got = static_cast<size_t>(sf_read_short(in_, in, static_cast<sf_count_t>(n)));
        if (got < n) {
            ended_ = true;
            std::fill(in + got, in + n, int16_t{0});
        }
        return n;
    }
    void Play(const int16_t* out, size_t n) override {
        sf_write_short(out_, out, static_cast<sf_count_t>(n));
    }
    void Flush() override { sf_write_sync(out_); }
    bool Ended() const override { return ended_; }

   private:
    SNDFILE* in_;
    SNDFILE* out_;
    bool ended_ = false;
};

class AlsaDevice : public AudioDevice {
   public:
    AlsaDevice(snd_pcm_t* capture, snd_pcm_t* playback) : capture_(capture), playback_(playback) {
        Prefill();
    }
    ~AlsaDevice() override {
        snd_pcm_close(capture_);
        snd_pcm_close(playback_);
    }

    size_t Capture(int16_t* in, size_t max, size_t) override {
        if (failed_) return 0;
        const snd_pcm_sframes_t got = snd_pcm_readi(capture_, in, max);
        if (got >= 0) return static_cast<size_t>(got);
        if (got == -EAGAIN) return 0;
        Recover(capture_, static_cast<int>(got), "capture");
        return 0;
    }
    void Play(const int16_t* out, size_t n) override {
        if (failed_) return;
        snd_pcm_sframes_t put = snd_pcm_writei(playback_, out, n);
        if (put == -EPIPE) {  // ran dry: start again with a little silence
            Recover(playback_, static_cast<int>(put), "playback");
            Prefill();
            put = snd_pcm_writei(playback_, out, n);
        }
        if (put < 0 && put != -EAGAIN) Recover(playback_, static_cast<int>(put), "playback");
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
    bool Ended() const override { return failed_; }
    std::string Problem() const override { return problem_; }

   private:
    void Prefill() {
        std::vector<int16_t> silence(AudioRate / 10);
        snd_pcm_writei(playback_, silence.data(), silence.size());
    }
    void Recover(snd_pcm_t* pcm, int error, const char* what) {
        if (snd_pcm_recover(pcm, error, 1) == 0) {
            if (pcm == capture_) snd_pcm_start(capture_);
            return;
        }
        failed_ = true;
        problem_ = std::string("the sound device's ") + what + " failed: " + snd_strerror(error);
    }

    snd_pcm_t* capture_;
    snd_pcm_t* playback_;
    bool failed_ = false;
    std::string problem_;
};

// ALSA's own messages would go to standard error, under the screen: the
// reasons come back as error codes and are reported once.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

snd_pcm_t* OpenPcm(const std::string& name, snd_pcm_stream_t stream, std::string& error) {
    snd_lib_error_set_handler(&Quiet);
    snd_pcm_t* pcm = nullptr;
    const char* what = stream == SND_PCM_STREAM_CAPTURE ? "capture" : "playback";
    int rc = snd_pcm_open(&pcm, name.c_str(), stream, SND_PCM_NONBLOCK);
    if (rc == 0) {
        // 8 kHz mono, resampled by ALSA where the device has no such rate;
        // a quarter of a second of buffer.
        rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                                AudioRate, 1, 250000);
        if (rc != 0) snd_pcm_close(pcm);
    }
    if (rc != 0) {
        error = "--audio " + name + ": cannot open it for " + what + ": " + snd_strerror(rc);
        return nullptr;
    }
    return pcm;
}

}  // namespace

std::unique_ptr<AudioDevice> OpenAudioFiles(const std::string& in, const std::string& out,
                                            std::string& error) {
    SF_INFO inInfo{};
    SNDFILE* inFile = sf_open(in.c_str(), SFM_READ, &inInfo);
    if (!inFile) {
        error = "--audio-file " + in + ": " + sf_strerror(nullptr);
        return nullptr;
    }
    if (inInfo.samplerate != static_cast<int>(AudioRate) || inInfo.channels != 1) {
        error = "--audio-file " + in + ": " + std::to_string(inInfo.samplerate) + " Hz, " +
                std::to_string(inInfo.channels) + " channels; the line needs 8000 Hz mono";
        sf_close(inFile);
        return nullptr;
    }
    SF_INFO outInfo{};
    outInfo.samplerate = static_cast<int>(AudioRate);
    outInfo.channels = 1;
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* outFile = sf_open(out.c_str(), SFM_WRITE, &outInfo);
    if (!outFile) {
        error = "--audio-file " + out + ": " + sf_strerror(nullptr);
        sf_close(inFile);
        return nullptr;
    }
    return std::make_unique<WavFiles>(inFile, outFile);
}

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
