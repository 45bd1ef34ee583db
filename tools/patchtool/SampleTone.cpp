/*
 * Adds up the harmonics of one second of a 110 Hz sawtooth in doubles, builds the complete WAV
 * image in a byte vector and writes it out in one piece. The Put helpers append little-endian
 * fields, so the order of calls in WriteSawTone is the file layout.
 */
#include "SampleTone.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "AtomicFile.h"

namespace {

constexpr int kRate = 44100;
constexpr int kFrames = 44100;
constexpr double kHz = 110.0;
constexpr double kAmplitude = 0.5;
constexpr uint32_t kLoopStart = 39689;   // 11 cycles of 400.9 frames: 4410 frames
constexpr uint32_t kLoopEnd = 44099;

void Put16(std::vector<uint8_t>& v, uint32_t x)
{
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

bool WriteSawTone(const std::string& path, std::string* error)
{
    // A rising sawtooth as the sum of its harmonics: (2/pi) sum (-1)^(k+1) sin(k w t) / k.
    const int harmonics = (int)(20000.0 / kHz);
    std::vector<double> x(kFrames, 0.0);
    // 20000 / 110 truncates to 181, so the last harmonic lies at 19910 Hz, below half the sample
    // rate.
    for (int k = 1; k <= harmonics; ++k) {
        const double a = kAmplitude * 2.0 / M_PI / k * ((k & 1) ? 1.0 : -1.0);
        for (int i = 0; i < kFrames; ++i) x[(size_t)i] += a * std::sin(2.0 * M_PI * kHz * k * i / kRate);
    }
    std::vector<uint8_t> v;
    PutId(v, "RIFF");
    // Placeholder for the RIFF size, patched at offset 4 once everything is appended: 88312 bytes
    // in all, less 8.
    Put32(v, 0);
    PutId(v, "WAVE");
    PutId(v, "fmt ");
    Put32(v, 16);
    Put16(v, 1);
    Put16(v, 1);
    Put32(v, kRate);
    Put32(v, kRate * 2);
    Put16(v, 2);
    Put16(v, 16);
    PutId(v, "smpl");
    Put32(v, 60);
    const uint32_t smpl[15] = {0, 0, (uint32_t)(1000000000.0 / kRate), 45, 0, 0, 0, 1, 0, 0, 0, kLoopStart, kLoopEnd,
                               0, 0};
    for (uint32_t w : smpl) Put32(v, w);
    PutId(v, "data");
    Put32(v, kFrames * 2);
    // Put16 keeps the low two bytes, which for a negative sample are its two's complement form: -1
    // becomes FF FF.
    for (double s : x) Put16(v, (uint32_t)(int32_t)std::lround(s * 32767.0));
    const uint32_t riff = (uint32_t)(v.size() - 8);
    std::memcpy(&v[4], &riff, 4);

    KAtomicFile out;
    if (!out.Open(path.c_str(), KAtomicFile::kAllowStream) || !out.Write(v.data(), v.size()) || !out.Commit()) {
        if (error) *error = path + ": cannot be written: " + out.Problem();
        return false;
    }
    return true;
}
