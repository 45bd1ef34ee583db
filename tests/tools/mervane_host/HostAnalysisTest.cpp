// The host tool's measurements on signals whose figures are known.
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

#include "HostAnalysis.h"

namespace {

std::vector<float> Tone(size_t n, double freq, double rate, double amp, double dc, size_t start = 0)
{
    std::vector<float> x(n, 0.0f);
    for (size_t i = start; i < n; ++i) x[i] = float(dc + amp * std::sin(2.0 * M_PI * freq * double(i - start) / rate));
    return x;
}

}   // namespace

// Level, offset and pitch of tones between bins, including one near the top of the band.
TEST(HostAnalysis, ToneFiguresAreMeasured)
{
    struct Case {
        double freq, rate, amp, dc;
        size_t n;
    } cases[] = {
        {1000.3, 48000, 0.25, 0.1, 48000},
        {55.55, 44100, 0.9, 0.0, 30000},
        {17777.7, 44100, 0.5, -0.05, 70000},
        {440.0, 8000, 0.01, 0.0, 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freq);
        const std::vector<float> x = Tone(c.n, c.freq, c.rate, c.amp, c.dc);
        const ChannelStats s = AnalyseChannel(x.data(), x.size(), c.rate);
        EXPECT_NEAR(s.frequency, c.freq, 0.5);
        EXPECT_NEAR(s.peak, std::fabs(c.dc) + c.amp, 1e-3);
        // A part-cycle at the end moves mean and power by at most this share of the amplitude.
        const double partial = c.rate / (M_PI * c.freq * double(c.n));
        EXPECT_NEAR(s.rms, std::sqrt(c.amp * c.amp / 2.0 + c.dc * c.dc), (partial + 1e-3) * c.amp);
        EXPECT_NEAR(s.dc, c.dc, partial * c.amp + 1e-6);
        EXPECT_EQ(s.nonFinite, 0);
    }
}

// A louder, longer note early in a render outweighs a softer one later, wherever they fall
// in the analysis windows.
TEST(HostAnalysis, DominantFrequencyWeighsTheWholeSignal)
{
    const double rate = 44100.0;
    std::vector<float> x(88200, 0.0f);
    for (size_t i = 257; i < 22307; ++i) x[i] = float(0.39 * std::cos(2.0 * M_PI * 440.0 * double(i) / rate));
    for (size_t i = 26717; i < 44357; ++i) x[i] = float(0.24 * std::cos(2.0 * M_PI * 659.255 * double(i) / rate));
    EXPECT_NEAR(AnalyseChannel(x.data(), x.size(), rate).frequency, 440.0, 0.5);
    std::vector<float> late(x.size(), 0.0f);
    std::copy(x.begin() + 26717, x.begin() + 44357, late.begin() + 60000);
    std::copy(x.begin() + 257, x.begin() + 22307, late.begin() + 257);
    EXPECT_NEAR(AnalyseChannel(late.data(), late.size(), rate).frequency, 440.0, 0.5);
}

// NaN and infinite samples are counted and kept out of every other figure; the onset is the
// first frame above -80 dBFS, and the pitch is measured from there.
TEST(HostAnalysis, BrokenSamplesOnsetAndSilence)
{
    std::vector<float> x = Tone(40000, 3000.0, 48000.0, 0.5, 0.0, 10000);
    x[20000] = std::numeric_limits<float>::quiet_NaN();
    x[20001] = std::numeric_limits<float>::infinity();
    x[30000] = -std::numeric_limits<float>::infinity();
    x[9000] = 0.9e-4f;   // below the onset level
    const ChannelStats s = AnalyseChannel(x.data(), x.size(), 48000.0);
    EXPECT_EQ(s.nonFinite, 3);
    EXPECT_NEAR(s.peak, 0.5, 1e-4);
    EXPECT_NEAR(s.rms, 0.5 / std::sqrt(2.0) * std::sqrt(30000.0 / 39997.0), 2e-3);
    EXPECT_EQ(s.onset, 10001);   // frame 10000 is sin(0)
    EXPECT_NEAR(s.frequency, 3000.0, 0.5);

    const std::vector<float> silence(5000, 0.0f);
    const ChannelStats q = AnalyseChannel(silence.data(), silence.size(), 44100.0);
    EXPECT_EQ(q.peak, 0.0);
    EXPECT_EQ(q.rms, 0.0);
    EXPECT_EQ(q.onset, -1);
    EXPECT_EQ(q.frequency, 0.0);
    EXPECT_TRUE(std::isinf(LinearToDb(q.rms)));
    EXPECT_NEAR(LinearToDb(0.5), -6.0206, 1e-4);

    const std::vector<float> nan(100, std::numeric_limits<float>::quiet_NaN());
    const ChannelStats b = AnalyseChannel(nan.data(), nan.size(), 44100.0);
    EXPECT_EQ(b.nonFinite, 100);
    EXPECT_EQ(b.rms, 0.0);
    EXPECT_EQ(b.dc, 0.0);
}

// The transform itself: an impulse is flat, a bin-centred cosine lands in its bin.
TEST(HostAnalysis, FftOfKnownSignals)
{
    std::vector<double> re(64, 0.0), im(64, 0.0);
    re[0] = 1.0;
    Fft(re, im);
    for (size_t k = 0; k < 64; ++k) {
        EXPECT_NEAR(re[k], 1.0, 1e-12);
        EXPECT_NEAR(im[k], 0.0, 1e-12);
    }
    for (size_t i = 0; i < 64; ++i) {
        re[i] = std::cos(2.0 * M_PI * 5.0 * double(i) / 64.0);
        im[i] = 0.0;
    }
    Fft(re, im);
    for (size_t k = 0; k < 64; ++k) {
        const double mag = std::hypot(re[k], im[k]);
        EXPECT_NEAR(mag, (k == 5 || k == 59) ? 32.0 : 0.0, 1e-9) << k;
    }
}

// Largest magnitudes come largest first with their signed values, equal ones in frame order,
// broken samples left out; the largest difference names its frame and counts broken samples.
TEST(HostAnalysis, PeaksAndDifferences)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> x = {0.1f, -0.9f, nan, 0.5f, 0.9f, -0.2f, 0.0f};
    const std::vector<HostPeak> peaks = LargestPeaks(x.data(), x.size(), 4);
    ASSERT_EQ(peaks.size(), 4u);
    const int64_t frames[] = {1, 4, 3, 5};
    const float values[] = {-0.9f, 0.9f, 0.5f, -0.2f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(peaks[i].frame, frames[i]) << i;
        EXPECT_EQ(peaks[i].value, values[i]) << i;
    }
    EXPECT_EQ(LargestPeaks(x.data(), x.size(), 100).size(), 6u);

    const std::vector<float> a = {0.0f, 1.0f, 0.5f, -1.0f}, b = {0.0f, 2.0f, 1.0f, -1.0f};
    const HostDifference half = LargestDifference(a.data(), b.data(), a.size(), 0.5);
    EXPECT_EQ(half.largest, 0.5);
    EXPECT_EQ(half.frame, 3);
    const HostDifference whole = LargestDifference(a.data(), b.data(), a.size(), 1.0);
    EXPECT_EQ(whole.largest, 1.0);
    EXPECT_EQ(whole.frame, 1);
    const HostDifference broken = LargestDifference(x.data(), x.data(), x.size(), 1.0);
    EXPECT_TRUE(std::isinf(broken.largest));
    EXPECT_EQ(broken.frame, 2);
    EXPECT_EQ(broken.nonFinite, 1);
}

// Noise falling by 60 dB in T seconds has the reverberation time T, whatever its level; a single
// frame and silence have none. The silent end is found to the frame.
TEST(HostAnalysis, DecayTimeAndSilentEnd)
{
    const double rate = 44100.0;
    for (double t : {0.3, 1.0, 2.0, 5.0}) {
        SCOPED_TRACE(t);
        std::vector<float> x(size_t(rate * (t + 0.5)));
        uint32_t seed = 5;
        for (size_t i = 0; i < x.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            const double noise = double(seed >> 8) / 16777216.0 - 0.5;
            x[i] = float(0.3 * noise * std::pow(10.0, -3.0 * double(i) / (t * rate)));
        }
        EXPECT_NEAR(DecayTime(x.data(), x.size(), rate), t, 0.03 * t);
    }
    std::vector<float> quiet(1000, 0.0f), single(1000, 0.0f);
    single[10] = 1.0f;   // all the energy in one frame: no curve to fit
    EXPECT_EQ(DecayTime(single.data(), single.size(), rate), -1.0);
    EXPECT_EQ(DecayTime(quiet.data(), quiet.size(), rate), -1.0);

    const struct {
        std::vector<float> x;
        int64_t from;
    } cases[] = {
        {{1, 2, 0, 0}, 2}, {{0, 0, 0}, 0}, {{0, 0, 1e-30f}, 3}, {{1, 0, -1e-20f, 0, 0}, 3}, {{}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(SilentFrom(c.x.data(), c.x.size()), c.from);
}

// Onsets: a rise above -80 dBFS counts only after 64 frames at or below it; a signal loud from
// frame 0 has its onset there.
TEST(HostAnalysis, OnsetsNeedSixtyFourQuietFrames)
{
    struct Case {
        const char* name;
        std::vector<std::pair<size_t, size_t>> bursts;   // [from, to) at level 0.5
        std::vector<int64_t> expected;
    };
    const Case cases[] = {
        {"from the start", {{0, 100}, {164, 200}}, {0, 164}},
        {"a gap of 63 joins", {{10, 100}, {163, 200}}, {10}},
        {"three notes", {{5512, 8000}, {11025, 13000}, {16537, 17000}}, {5512, 11025, 16537}},
        {"silence", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> x(20000, 0.00005f);
        for (const auto& b : c.bursts)
            for (size_t i = b.first; i < b.second; ++i) x[i] = (i % 2) ? 0.5f : -0.5f;
        EXPECT_EQ(Onsets(x.data(), x.size()), c.expected);
    }
}

// Spectral peaks: three tones between bins come out strongest first at their frequencies and
// levels, above every leakage bin.
TEST(HostAnalysis, SpectrumPeaksFindTheTones)
{
    const double rate = 44100.0;
    std::vector<float> x(88200, 0.0f);
    const double hz[3] = {414.75, 440.0, 465.25}, amp[3] = {0.3, 0.5, 0.2};
    for (size_t i = 0; i < x.size(); ++i)
        for (int k = 0; k < 3; ++k) x[i] += float(amp[k] * std::sin(2.0 * M_PI * hz[k] * double(i) / rate + k));
    const std::vector<HostSpectralPeak> p = SpectrumPeaks(x.data(), x.size(), rate, 3);
    ASSERT_EQ(p.size(), 3u);
    const int order[3] = {1, 0, 2};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(p[size_t(i)].hz, hz[order[i]], 0.5) << i;
        EXPECT_NEAR(p[size_t(i)].db, 20.0 * std::log10(amp[order[i]]), 1.0) << i;
    }
    EXPECT_TRUE(SpectrumPeaks(std::vector<float>(4096, 0.0f).data(), 4096, rate, 3).empty());
}
