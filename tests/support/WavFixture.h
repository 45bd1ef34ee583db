#pragma once
// WAV files made by the tests themselves: any bit depth and channel count, an optional
// sampler chunk with one loop, and sizes that may lie (a data chunk claiming more bytes than
// follow, a short sampler chunk), so that loaders meet good and damaged files alike.
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct WavFixture {
    int channels = 1;
    int bits = 16;   // 8, 16, 24 or 32 (32 is written as float unless integer32)
    int rate = 44100;
    int formatTag = -1;   // -1: 3 for 32 bits (1 with integer32), else 1
    bool integer32 = false;   // 32 bits as signed integers of full scale 2^31
    // 0 and up: a 40-byte extensible "fmt " (format tag 0xFFFE) whose sub-format GUID names this
    // format; otherTail writes a GUID outside the standard audio family.
    int extensibleFormat = -1;
    bool otherTail = false;
    bool loop = false;   // a "smpl" chunk with one loop
    uint32_t loopStart = 0, loopEnd = 0;
    int smplBytes = 60;   // size of the "smpl" body (60 holds the first loop whole)
    int64_t dataSizeField = -1;   // what the "data" header says (-1: the bytes written)
    bool omitFormat = false;   // no "fmt " chunk

    // The file image of the interleaved samples (full scale +-1), converted to the bit depth
    // (integers rounded and clamped).
    std::vector<uint8_t> Image(const std::vector<float>& samples) const;
    // The file image around sample bytes given as they are.
    std::vector<uint8_t> ImageOfBytes(const std::vector<uint8_t>& data) const;
};

// One channel of a sine (amplitude, Hz) of `frames` frames at `rate`.
std::vector<float> SineSamples(double hz, double amplitude, size_t frames, double rate);

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}   // namespace testsupport
