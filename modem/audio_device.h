// Where the audio line's sound comes from and goes to: a sound device (ALSA
// capture and playback, 8 kHz mono) or a pair of WAV files, the far end's
// audio read from one, this side's written to the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace modem {

class AudioDevice {
   public:
    virtual ~AudioDevice() = default;
    // The far end's samples that are there now, at most max: a sound device
    // gives what it has captured, a file gives `due`, the samples the clock
    // says have passed. The line then plays as many samples of its own.
    virtual size_t Capture(int16_t* in, size_t max, size_t due) = 0;
    virtual void Play(const int16_t* out, size_t n) = 0;
    // On hook for `due` samples of the clock: a sound device keeps its
    // streams running (it drops what it captures and plays silence), a file
    // waits. Returns the samples it went through.
    virtual size_t Idle(size_t due) { return due; }
    // Whether the device keeps the line's time itself: the line takes what
    // it has captured, whatever the program's clock says.
    virtual bool OwnClock() const { return false; }
    // A call has ended: what was played is on disk.
    virtual void Flush() {}
    // The far end's audio is gone for good: the file has been played to its
    // end, the device failed.
    virtual bool Ended() const = 0;
    // What went wrong, for one line at the end; empty when nothing did.
    virtual std::string Problem() const { return {}; }
};

// The far end's audio from in (any rate, channels and format libsndfile
// reads: mixed to mono and resampled to the line's rate), this side's to out
// (a new 16-bit mono WAV file at outRate). Playing starts at the first call;
// in goes on where the last call left it.
std::unique_ptr<AudioDevice> OpenAudioFiles(const std::string& in, const std::string& out,
                                            std::string& error, int outRate = 8000);
// An ALSA device ("default", "plughw:1,0", ...), captured and played at 8 kHz,
// its capture read on a thread of its own.
std::unique_ptr<AudioDevice> OpenAlsaDevice(const std::string& name, std::string& error);

}  // namespace modem
