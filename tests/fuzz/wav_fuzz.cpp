// The audio files of --audio-file: any file as the far end's sound, this
// side's written at any --audio-rate. It is refused with a message, or read
// as 8 kHz mono: each capture gives exactly the samples the clock asked for
// (silence once the file has ended, and for good), nothing past them is
// written, and the file of this side's sound holds exactly what was played,
// call by call, at its rate: as many samples as the calls' times give, and
// silence where only silence was played.
#include <sndfile.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "modem/audio_device.h"
#include "tests/fuzz/fuzz_support.h"
#include "textphone/textphone.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto dir = std::filesystem::path(fuzz::DiskFolder());
    const std::string in = (dir / "in.wav").string(), out = (dir / "out.wav").string();
    std::filesystem::remove(out);
    {
        std::ofstream f(in, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // The rate of this side's file, by the input: 8 kHz as often as another.
    constexpr int Rates[] = {8000, 8000, 8000, 11025, 16000, 22050, 44100, 48000, 96000, 768000};
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    const int rate = Rates[hash % std::size(Rates)];
    std::string error;
    auto device = modem::OpenAudioFiles(in, out, error, rate);
    if (!device) {
        if (error.rfind("--audio-file ", 0) != 0) fuzz::Fail("a refusal without its message");
        return 0;
    }
    constexpr int16_t Guard = 0x5A5A;
    std::vector<int16_t> block(modem::AudioBlock + 8);
    // Each call's samples: a call ends half-way, the next goes on.
    size_t played = 0, expected = 0;
    bool ended = false, silent = true;
    const auto endCall = [&] {
        device->Flush();
        expected += static_cast<size_t>(uint64_t(played) * uint64_t(rate) / modem::AudioRate);
        played = 0;
    };
    // Sizes of capture that the line asks for: the clock's due and the block.
    for (size_t round = 0; round < 4000; ++round) {
        const size_t max = 1 + (round * 37) % modem::AudioBlock;
        const size_t due = (round * 11) % (modem::AudioBlock + 40);
        std::fill(block.begin(), block.end(), Guard);
        const size_t n = device->Capture(block.data(), max, due);
        if (n != std::min(max, due)) fuzz::Fail("a capture of another size than asked for");
        for (size_t i = n; i < block.size(); ++i)
            if (block[i] != Guard) fuzz::Fail("a capture wrote past what it gave");
        if (ended)
            for (size_t i = 0; i < n; ++i)
                if (block[i] != 0) fuzz::Fail("sound after the file had ended");
        ended = ended || device->Ended();
        if (!device->Ended() && ended) fuzz::Fail("the file's end undone");
        for (size_t i = 0; i < n; ++i) silent = silent && block[i] == 0;
        device->Play(block.data(), n);
        played += n;
        if (round == 1000) endCall();
        if (ended && round > 200) break;
    }
    endCall();
    device.reset();
    SF_INFO info{};
    SNDFILE* written = sf_open(out.c_str(), SFM_READ, &info);
    if (!written) fuzz::Fail("this side's sound is not a readable file");
    const bool sound = info.samplerate == rate && info.channels == 1 &&
                       info.frames == static_cast<sf_count_t>(expected);
    sf_count_t read = 0, loud = 0;
    std::vector<int16_t> samples(4096);
    for (sf_count_t got; (got = sf_readf_short(written, samples.data(), 4096)) > 0; read += got)
        for (sf_count_t i = 0; i < got; ++i) loud += samples[size_t(i)] != 0;
    sf_close(written);
    if (!sound || read != info.frames) fuzz::Fail("this side's file does not hold what was played");
    if (silent && loud != 0) fuzz::Fail("sound in this side's file where silence was played");
    return 0;
}
