// patchtool waveforms: the six shipped single-cycle waveforms as files (mono 32-bit float,
// 4096 frames at 44.1 kHz, peak 0.95) and their harmonics measured from the files.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FFT.h"
#include "KWavFile.h"
#include "TestSupport.h"
#include "Waveforms.h"

namespace {

// Harmonic amplitudes 1..64 of one period.
std::vector<double> Harmonics(const std::vector<float>& x)
{
    KFFT<double> fft(4096);
    std::vector<double> in(x.begin(), x.end()), out(4096);
    fft.DoFFT(in.data(), out.data());
    std::vector<double> a(65, 0.0);
    // The transform puts the real part of harmonic k at k and the imaginary part at 2048 + k, so
    // their hypotenuse is its strength whatever the phase. Dividing by 2048, half the period,
    // scales it to the amplitude. Entry 0 stays 0, which lets the index be the harmonic's number.
    for (int k = 1; k <= 64; k++) a[size_t(k)] = std::hypot(out[size_t(k)], out[size_t(2048 + k)]) / 2048.0;
    return a;
}

}   // namespace

TEST(PatchToolWaveforms, SixFloatPeriodsWithTheirHarmonics)
{
    testsupport::TempDir dir;
    const std::string folder = dir.file("Waveforms");
    const int raw = std::system(("'" PATCHTOOL_PROGRAM "' waveforms '" + folder + "'").c_str());
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
    // A pulse of width d has harmonics in proportion to |sin(pi k d)| / k. With d = 1/4 every
    // fourth one vanishes, the second is 1 / (2 * 0.7071) = 0.7071 of the first and the third is
    // 1/3. "Pulse 12" and "Pulse 37" follow the same rule with 1/8 and 3/8, so their gaps fall at
    // multiples of 8.
    struct Want {
        const char* name;
        std::vector<int> zero;   // harmonics that must be absent
        std::vector<std::pair<int, double>> ratio;   // harmonic k against harmonic 1
    } wants[] = {
        {"Pulse 12", {8, 16, 24}, {{2, std::sin(M_PI / 4) / (2 * std::sin(M_PI / 8))}}},
        {"Pulse 25", {4, 8, 12}, {{2, 0.70710678}, {3, 1.0 / 3.0}}},
        {"Pulse 37", {8, 16}, {{2, std::fabs(std::sin(M_PI * 0.75)) / (2 * std::sin(M_PI * 0.375))}}},
        {"Organ", {5, 7, 9, 10, 16}, {{2, 0.8}, {3, 0.6}, {4, 0.5}, {6, 0.3}, {8, 0.25}}},
        {"Formant A", {}, {}},
        {"Formant O", {}, {}},
    };
    for (const Want& w : wants) {
        std::ifstream in(folder + "/" + w.name + ".wav", std::ios::binary);
        ASSERT_TRUE(in) << w.name;
        const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        KWavFile f;
        f.OpenFromMemory(image.data(), unsigned(image.size()));
        // Tag 3 marks floating-point samples in a WAV file; plain integer samples would have 1.
        EXPECT_EQ(f.GetFormatTag(), 3) << w.name;
        EXPECT_EQ(f.GetChannels(), 1) << w.name;
        EXPECT_EQ(f.GetBits(), 32) << w.name;
        EXPECT_EQ(f.GetSampleRate(), 44100) << w.name;
        // The size must be exact before reading, as the buffer below holds just 4096 floats.
        ASSERT_EQ(f.GetDataSize(), 4096u * 4u) << w.name;
        std::vector<float> x(4096);
        f.ReadData(x.data(), 4096 * 4);
        double peak = 0.0;
        for (float v : x) peak = std::max(peak, double(std::fabs(v)));
        EXPECT_NEAR(peak, 0.95, 1e-6) << w.name;
        const std::vector<double> a = Harmonics(x);
        // The checks that follow are relative to the first harmonic, so it must not be close to
        // zero.
        ASSERT_GT(a[1], 0.01) << w.name;
        for (int k : w.zero) EXPECT_LT(a[size_t(k)], 1e-5 * a[1]) << w.name << " harmonic " << k;
        for (const auto& r : w.ratio) EXPECT_NEAR(a[size_t(r.first)] / a[1], r.second, 1e-4) << w.name << " " << r.first;
    }
    // The vowels: "A" has its strongest harmonic near 800 Hz of the 100 Hz period, "O" lower.
    for (const auto& v : {std::make_pair("Formant A", 8), std::make_pair("Formant O", 5)}) {
        // Character 8 of the name is the vowel's letter. Entries 4 and 5 are the places of the two
        // vowels in the table above.
        const std::vector<float> x = RenderWaveform(ShippedWaveforms()[v.first[8] == 'A' ? 4 : 5]);
        const std::vector<double> a = Harmonics(x);
        int best = 1;
        for (int k = 2; k <= 64; k++)
            if (a[size_t(k)] > a[size_t(best)]) best = k;
        EXPECT_NEAR(best, v.second, 1) << v.first;
    }
    // A folder that cannot be made is refused with a message.
    dir.write("file", "x");
    // The parent of "sub" is a regular file, so the folder cannot be made whatever rights the test
    // runs with.
    const int bad = std::system(("'" PATCHTOOL_PROGRAM "' waveforms '" + dir.file("file") + "/sub' 2>/dev/null").c_str());
    EXPECT_TRUE(WIFEXITED(bad) && WEXITSTATUS(bad) == 1);
}
