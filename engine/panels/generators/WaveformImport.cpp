/*
 * Turns a WAV image into harmonic amplitudes and phases. ImportWavefile loads a file and hands its
 * bytes to ImportWaveImage, which checks the format, converts the first channel to floats,
 * stretches or squeezes it to the transform's length and reads the harmonics from the spectrum.
 * Each check relies on the ones before it, so their order matters. The caller's arrays are written
 * in the last step only, after everything that can fail.
 */
#include "panels/generators/WaveformImport.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "Containers.h"
#include "FFT.h"
#include "KFile.h"
#include "KWavFile.h"
#include "MsgBox.h"

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

// Puts the bytes together in little-endian order, whatever the alignment of p.
uint32_t Rd32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// True when a "fmt " chunk of at least 16 bytes comes before the first "data" chunk. The walk
// follows the same bounded steps as the WAV reader and stops at the first chunk that does not fit.
bool FormatBeforeData(const unsigned char* img, uint64_t total)
{
    if (total < 12) return false;
    uint64_t pos = 12;
    while (pos < total) {
        // Zero bytes between chunks are stepped over one at a time, which covers padding: a 5-byte
        // chunk at 12 ends at 25, and a pad byte there moves the walk on to 26.
        if (img[pos] == 0) {
            ++pos;
            continue;
        }
        if (total - pos < 8) return false;
        const uint32_t size = Rd32(img + pos + 4);
        if (std::memcmp(img + pos, "data", 4) == 0) return false;
        const uint64_t start = pos + 8;
        // Compared with the bytes left rather than by adding to start; start cannot exceed total,
        // as 8 bytes were just found to remain.
        if (size > total - start) return false;
        if (std::memcmp(img + pos, "fmt ", 4) == 0 && size >= 16) return true;
        pos = start + size;
    }
    return false;
}

// The first channel of frame i as a float; false for a value that is not finite.
bool Sample(const KWavFile& wav, unsigned frameBytes, unsigned i, float* out)
{
    // The product is formed in size_t, and the first channel lies at the start of the frame. The
    // caller has already made sure that all frames fit in the data.
    const unsigned char* p = wav.GetData() + size_t(i) * frameBytes;
    switch (wav.GetBits()) {
        case 16: {
            const int16_t v = int16_t(uint16_t(p[0] | p[1] << 8));
            *out = float(v) * (1.0f / 32768.0f);
            return true;
        }
        case 24: {
            // The three bytes fill the top of the word and the shift down by 8 carries the sign
            // along: FF FF FF becomes FFFFFF00 and then -1.
            int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
            *out = float(v) * 1.1920929e-07f;
            return true;
        }
        default: {
            const uint32_t bits = Rd32(p);
            // Anything but format 1 is read as float here, which holds because ImportWaveImage
            // lets format 3 through at 32 bits only.
            if (wav.GetSampleFormat() == 1) {
                *out = float(double(int32_t(bits)) * (1.0 / 2147483648.0));
                return true;
            }
            float f;
            std::memcpy(&f, &bits, 4);
            *out = f;
            return std::isfinite(f);
        }
    }
}

}   // namespace

bool ImportWaveImage(const void* image, size_t size, CStickData* data)
{
    if (!data || !data->m_pValuesA || !data->m_pValuesB || data->m_iCount < 1) return false;
    const unsigned char* img = static_cast<const unsigned char*>(image);
    if (!img || size < 12 || size > size_t(KFile::kMaxFileSize)) {
        MsgBox(0, "Unable to read Wavefile");
        return false;
    }
    KWavFile wav;
    wav.OpenFromMemory(img, unsigned(size));
    if (wav.GetBits() == 0 || !wav.GetData() || wav.IsTruncated() || !FormatBeforeData(img, size)) {
        MsgBox(0, "Unable to read Wavefile");
        return false;
    }
    const int channels = wav.GetChannels();
    if (channels != 1 && channels != 2) {
        MsgBox(0, "Sorry, only mono or stereo samples are supported");
        return false;
    }
    const int bits = wav.GetBits();
    if (bits != 16 && bits != 24 && bits != 32) {
        MsgBox(0, "sorry, only 16, 24 and 32 bit samples are supported");
        return false;
    }
    const int format = wav.GetSampleFormat();
    if (format != 1 && !(format == 3 && bits == 32)) {
        MsgBox(0, "Wavefile has unsupported format");
        return false;
    }
    const unsigned frameBytes = wav.GetFrameBytes();
    const unsigned frames = wav.GetFrames();
    if (frames > kImportMaxFrames) {
        MsgBox(0, "sorry, wavefile too big for importing!");
        return false;
    }
    // The product is taken in 64 bits so that it cannot wrap and pass the comparison.
    if (frames < kImportMinFrames || frameBytes == 0 || uint64_t(frames) * frameBytes > wav.GetDataSize()) {
        MsgBox(0, "Unable to read Wavefile");
        return false;
    }

    std::unique_ptr<float[]> samples(new (std::nothrow) float[frames]);
    std::unique_ptr<double[]> work(new (std::nothrow) double[2 * kImportPoints]);
    std::unique_ptr<float[]> result(new (std::nothrow) float[2 * kImportHarmonics]);
    KFFT<double> fft(kImportPoints);
    // One work block holds the 4096 input points and the 4096 spectrum values after them. A
    // transform of the wrong length is treated like a failed allocation.
    if (!samples || !work || !result || fft.GetLength() != kImportPoints) {
        MsgBox(0, "Out of memory while trying to read %d MB", int((uint64_t(frames) * frameBytes) >> 20));
        return false;
    }
    for (unsigned i = 0; i < frames; i++) {
        if (!Sample(wav, frameBytes, i, &samples[i])) {
            MsgBox(0, "Wavefile has unsupported format");
            return false;
        }
    }

    // One period resampled to 4096 points: a 32.32 fixed-point position advancing by
    // frames / 4096, four-point Hermite between the second and third of four neighbours, whose
    // indices wrap to the start of the file.
    double* wave = work.get();
    double* spectrum = work.get() + kImportPoints;
    // frames * 2^32 / 4096 is frames shifted left by 20. For 8192 frames this is 2^33, a step of
    // two frames per point.
    const uint64_t step = uint64_t(frames) << 20;
    uint64_t phase = 0;
    for (int k = 0; k < kImportPoints; k++, phase += step) {
        // The last position is 4095/4096 of the file, so n stays below frames and only the
        // neighbours after it can wrap.
        const unsigned n = unsigned(phase >> 32);
        const double u = double(uint32_t(phase)) * (1.0 / 4294967296.0);
        const double x0 = samples[n % frames], x1 = samples[(n + 1) % frames];
        const double x2 = samples[(n + 2) % frames], x3 = samples[(n + 3) % frames];
        // The cubic passes through x1 at u = 0 and reaches x2 at u = 1, with slopes (x2 - x0) / 2
        // and (x3 - x1) / 2 there, so neighbouring pieces join smoothly.
        const double c1 = (x2 - x0) * 0.5;
        const double c3 = (x3 - x0) * 0.5 + 1.5 * (x1 - x2);
        const double c2 = x0 - x1 + c1 - c3;
        wave[k] = ((c3 * u + c2) * u + c1) * u + x1;
    }
    fft.DoFFT(wave, spectrum);

    float* amplitudes = result.get();
    float* phases = result.get() + kImportHarmonics;
    for (int i = 0; i < kImportHarmonics; i++) {
        // Entry i is harmonic i + 1, so the constant part at index 0 is left out. Imaginary parts
        // are read from index 2048 on, and both are scaled by half the transform length.
        const double re = spectrum[i + 1] * (1.0 / 2048.0);
        const double im = spectrum[kImportPoints / 2 + i + 1] * (1.0 / 2048.0);
        const double a = std::sqrt(re * re + im * im);
        double p = 0.0;
        if (a > 0.0 && std::isfinite(a)) {
            double c = im / a;
            // Rounding can push the quotient just past 1, where acos would give NaN. The sign of
            // re then picks the half turn: re = -a with im = 0 gives -0.25 cycles, stored as 0.75.
            c = c > 1.0 ? 1.0 : c < -1.0 ? -1.0 : c;
            p = std::acos(c);
            if (re < 0.0) p = -p;
            p /= kTwoPi;
            if (p < 0.0) p += 1.0;
        }
        amplitudes[i] = std::isfinite(a) ? float(a) : 0.0f;
        phases[i] = float(p);
    }

    const int count = data->m_iCount;
    // Data with 512 entries take the first 512 harmonics; with 2048, entries from 1024 on become
    // 0.
    for (int i = 0; i < count; i++) {
        data->m_pValuesA[i] = i < kImportHarmonics ? amplitudes[i] : 0.0f;
        data->m_pValuesB[i] = i < kImportHarmonics ? phases[i] : 0.0f;
    }
    data->m_bChanged = 1;
    return true;
}

bool ImportWavefile(const char* path, CStickData* data)
{
    // Must outlive the import, which reads straight from this buffer.
    KFile file;
    if (!path || !file.OpenPlain(path) || !file.GetBuffer()) {
        MsgBox(0, "Unable to read Wavefile");
        return false;
    }
    return ImportWaveImage(file.GetBuffer(), size_t(file.GetLength()), data);
}
