/*
 * Builds WAV images in memory, byte by byte, and can write them to disk. Image turns float samples
 * into bytes of the chosen depth and hands them to ImageOfBytes, which puts the chunks around them
 * in the order format, sampler, data. The fixture's fields are read but not checked against each
 * other, so a contradictory header comes out as described.
 */
#include "WavFixture.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace testsupport {

namespace {

void Put16(std::vector<uint8_t>& v, uint32_t x)
{
    // Only the low 16 bits are kept, low byte first, so Put32 and negative samples can pass wider
    // values.
    v.push_back((uint8_t)x);
    v.push_back((uint8_t)(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x)
{
    Put16(v, x);
    Put16(v, x >> 16);
}
void PutId(std::vector<uint8_t>& v, const char* id)
{
    v.insert(v.end(), id, id + 4);
}

}   // namespace

std::vector<uint8_t> WavFixture::Image(const std::vector<float>& samples) const
{
    std::vector<uint8_t> data;
    for (float s : samples) {
        const double x = s < -1.0f ? -1.0 : (s > 1.0f ? 1.0 : (double)s);
        if (bits == 8) {
            // 8-bit samples are unsigned around 128: -1, 0 and 1 become 1, 128 and 255.
            data.push_back((uint8_t)(int)std::lround(x * 127.0 + 128.0));
        } else if (bits == 16) {
            Put16(data, (uint32_t)(int32_t)std::lround(x * 32767.0));
        } else if (bits == 24) {
            const int32_t v = (int32_t)std::lround(x * 8388607.0);
            data.push_back((uint8_t)v);
            data.push_back((uint8_t)(v >> 8));
            data.push_back((uint8_t)(v >> 16));
        } else if (integer32) {
            const double scaled = std::round(x * 2147483648.0);
            // Full scale +1 gives 2147483648, one more than an int32_t holds, so it is lowered by
            // one; -1 fits exactly.
            const int64_t v = scaled > 2147483647.0 ? 2147483647 : (int64_t)scaled;
            Put32(data, (uint32_t)(int32_t)v);
        } else {
            // Floats take the original sample, not the clamped x, so values beyond full scale
            // survive.
            float f = s;
            uint32_t u;
            std::memcpy(&u, &f, 4);
            Put32(data, u);
        }
    }
    return ImageOfBytes(data);
}

std::vector<uint8_t> WavFixture::ImageOfBytes(const std::vector<uint8_t>& data) const
{
    std::vector<uint8_t> v;
    PutId(v, "RIFF");
    // Placeholder, filled in once the total length is known.
    Put32(v, 0);
    PutId(v, "WAVE");
    if (!omitFormat) {
        const bool extensible = extensibleFormat >= 0;
        PutId(v, "fmt ");
        Put32(v, extensible ? 40 : 16);
        const int tag = formatTag >= 0 ? formatTag : (bits == 32 && !integer32 ? 3 : 1);
        Put16(v, (uint32_t)(extensible ? 0xFFFE : tag));
        Put16(v, (uint32_t)channels);
        Put32(v, (uint32_t)rate);
        // Bytes per frame, with bits rounded up to whole bytes: 24-bit stereo gives 6.
        const uint32_t align = (uint32_t)(channels * ((bits + 7) / 8));
        Put32(v, (uint32_t)rate * align);
        Put16(v, align);
        Put16(v, (uint32_t)bits);
        if (extensible) {
            // Valid bits (2), speaker mask (4) and the sub-format GUID (16) make up these 22
            // bytes.
            Put16(v, 22);   // the extension's size
            Put16(v, (uint32_t)bits);   // valid bits
            Put32(v, channels == 2 ? 3u : 4u);   // speaker mask
            static const uint8_t kTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
            Put16(v, (uint32_t)extensibleFormat);
            for (uint8_t b : kTail) v.push_back(otherTail ? (uint8_t)(b ^ 0x5A) : b);
        }
    }
    if (loop) {
        PutId(v, "smpl");
        Put32(v, (uint32_t)smplBytes);
        // A 36-byte header and one 24-byte loop, whose start and end sit at offsets 44 and 48. A
        // smaller smplBytes cuts this body: 40 keeps the loop count but loses the points.
        std::vector<uint8_t> body(60, 0);
        body[28] = 1;   // one loop
        for (int i = 0; i < 4; ++i) {
            body[44 + i] = (uint8_t)(loopStart >> (8 * i));
            body[48 + i] = (uint8_t)(loopEnd >> (8 * i));
        }
        body.resize((size_t)smplBytes, 0);
        v.insert(v.end(), body.begin(), body.end());
        // The pad byte keeps the next chunk on an even offset and isn't counted in the chunk's
        // size.
        if (smplBytes & 1) v.push_back(0);
    }
    PutId(v, "data");
    Put32(v, dataSizeField >= 0 ? (uint32_t)dataSizeField : (uint32_t)data.size());
    v.insert(v.end(), data.begin(), data.end());
    // Counts the bytes really present after this field, even when the data header claims
    // otherwise: 100 mono 16-bit samples without a loop give 236.
    const uint32_t riff = (uint32_t)(v.size() - 8);
    std::memcpy(&v[4], &riff, 4);
    return v;
}

std::vector<float> SineSamples(double hz, double amplitude, size_t frames, double rate)
{
    std::vector<float> x(frames);
    for (size_t i = 0; i < frames; ++i) x[i] = (float)(amplitude * std::sin(2.0 * M_PI * hz * (double)i / rate));
    return x;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write, and its own failure
    // to flush counts as well.
    return std::fclose(f) == 0 && ok;
}

}   // namespace testsupport
