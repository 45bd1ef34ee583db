// "Pad" and KPadSynth: the table synthesis, the band sets of the four qualities, the sound of
// a note measured from rendered buffers, saving and loading, copies and hostile stored data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "FastMath.h"
#include "HostTiming.h"
#include "GeneratorRig.h"
#include "PadRig.h"
#include "Storage.h"
#include "TestSupport.h"
#include "modules/generators/PadSynth.h"

using namespace pad_test;

using testsupport::LoadModule;
using testsupport::SaveModule;

namespace {

std::vector<float> Gaussian()
{
    std::vector<float> p(128);
    for (int t = 0; t < 128; ++t) {
        const double u = t / 8.0 - 8.0;
        p[t] = u * u <= 14.712806 ? (float)std::exp(-u * u) : 0.0f;
    }
    return p;
}

}   // namespace

// Every object of a size has the same phases, drawn from its own generator; a silent spectrum
// gives silence; every table peaks at exactly 2.0; bandwidth 0 acts as 0.3 cents; a curve of 0.5
// as noise adds 10^1.2 to every bin from the fundamental (or 20 Hz) to 20 kHz.
TEST(PadSynth, PhasesSilencePeakAndCurve)
{
    const int N = 1 << 16;
    KPadSynth a(N, 44100, 2048), b(N, 44100, 2048);
    ASSERT_TRUE(a.Ok());
    EXPECT_EQ(std::memcmp(a.m_pPhases, b.m_pPhases, sizeof(float) * N / 2), 0);
    EXPECT_FLOAT_EQ(a.m_pPhases[0], FloatFromBits((907633515u >> 9) | 0x40000000u) * 3.14159265f - 2.0f * 3.14159265f);
    for (int i = 0; i < N / 2; i += 97) {
        EXPECT_GE(a.m_pPhases[i], 0.0f);
        EXPECT_LT(a.m_pPhases[i], 6.2832f);
    }

    const std::vector<float> profile = Gaussian();
    const std::vector<float> half(128, 0.5f);
    std::vector<float> t(N + 5, 1.0f);
    a.Synthesize(33, t.data(), profile.data(), half.data(), 128, 146.0f, 21.875f, 1.0f, true, false);
    for (int i = 0; i < N; i += 31) ASSERT_EQ(t[i], 0.0f) << "silent spectrum, sample " << i;

    for (int k = 1; k < 33; ++k) a.m_pAmps[k] = b.m_pAmps[k] = 0.7f / k;
    a.Synthesize(33, t.data(), profile.data(), half.data(), 128, 146.0f, 21.875f, 1.0f, true, false);
    double peak = 0.0;
    for (int i = 0; i < N; ++i) peak = std::max(peak, (double)std::fabs(t[i]));
    EXPECT_EQ(peak, 2.0);
    // The table's spectrum: the fundamental's band around bin 146 x N / 44100 = 217.
    std::vector<float> u(N + 5);
    b.Synthesize(33, u.data(), profile.data(), half.data(), 128, 146.0f, 0.0f, 1.0f, true, false);
    std::vector<float> v(N + 5);
    b.Synthesize(33, v.data(), profile.data(), half.data(), 128, 146.0f, 0.3f, 1.0f, true, false);
    EXPECT_EQ(std::memcmp(u.data(), v.data(), sizeof(float) * N), 0) << "bandwidth 0 is 0.3 cents";

    // Noise floor: all amplitudes 0, curve 0.5 added.
    KPadSynth c(N, 44100, 2048);
    c.Synthesize(33, t.data(), profile.data(), half.data(), 128, 146.0f, 21.875f, 1.0f, false, true);
    const int lo = (int)(20.0 * N / 44100 + 0.5), hi = (int)(20000.0 * N / 44100 + 0.5);
    EXPECT_FLOAT_EQ(c.m_pSpectrum[lo], 15.848932f);
    EXPECT_FLOAT_EQ(c.m_pSpectrum[hi - 1], 15.848932f);
    EXPECT_EQ(c.m_pSpectrum[lo - 1], 0.0f);
    EXPECT_EQ(c.m_pSpectrum[hi], 0.0f);
    c.Synthesize(33, t.data(), profile.data(), half.data(), 128, 146.0f, 21.875f, 1.0f, true, true);
    EXPECT_EQ(c.m_pSpectrum[(int)(146.0 * N / 44100 + 0.5) - 1], 0.0f) << "the curve starts at the fundamental";
}

// A harmonic's band: centred on its bin, 4W + 3 bins each side, shaped by the profile; a
// harmonic above 22049.559 Hz ends the walk.
TEST(PadSynth, HarmonicBandsAndTheirEnd)
{
    const int N = 1 << 16;
    KPadSynth s(N, 44100, 2048);
    const std::vector<float> profile = Gaussian();
    const std::vector<float> half(128, 0.5f);
    std::vector<float> t(N + 5);
    s.m_pAmps[1] = 1.0f;
    s.Synthesize(2, t.data(), profile.data(), half.data(), 128, 1000.0f, 21.875f, 1.0f, true, false);
    const int D = (int)(1000.0 * N / 44100 + 0.5);
    int first = -1, last = -1, peakBin = 0;
    for (int j = 0; j < N / 2; ++j) {
        if (s.m_pSpectrum[j] > 0.0f) {
            if (first < 0) first = j;
            last = j;
        }
        if (s.m_pSpectrum[j] > s.m_pSpectrum[peakBin]) peakBin = j;
    }
    EXPECT_EQ(peakBin, D);
    const double B = (std::pow(2.0, 21.875 / 1200.0) - 1.0) * 1000.0;
    const int W = (int)(B * N / 44100);
    EXPECT_LE(last - D, 4 * W + 3);
    EXPECT_LE(D - first, 4 * W + 3);
    EXPECT_GT(last - D, W);   // the Gaussian reaches beyond the nominal width

    // Harmonics 1..3 of 12 kHz: only the first fits below 22049.559 Hz.
    KPadSynth h(N, 44100, 2048);
    for (int k = 1; k < 4; ++k) h.m_pAmps[k] = 1.0f;
    h.Synthesize(4, t.data(), profile.data(), half.data(), 128, 12000.0f, 21.875f, 1.0f, true, false);
    const int bin2 = (int)(20000.0 * N / 44100 + 0.5);
    EXPECT_GT(h.m_pSpectrum[(int)(12000.0 * N / 44100 + 0.5)], 0.0f);
    EXPECT_EQ(h.m_pSpectrum[bin2], 0.0f) << "the loop ends at the first harmonic above the limit";
}

// The four qualities: table sizes, band counts and bases; every built table peaks at exactly
// 2.0 and repeats its first five samples after its end; FindBand picks the nearest base in log
// frequency, the lower one on a tie; values beyond 0..3 are clamped.
TEST(PadBands, QualitiesAndBandChoice)
{
    struct Case {
        float precalc;
        int size, bands;
        float base1, baseLast;
    } cases[] = {
        {0.0f, 1 << 16, 9, 146.0f, 18688.0f},
        {1.0f, 1 << 17, 9, 146.0f, 18688.0f},
        {2.0f, 1 << 19, 9, 146.0f, 18688.0f},
        {3.0f, 1 << 19, 18, 54.75f, 14016.0f},
        {7.5f, 1 << 19, 18, 54.75f, 14016.0f},
        {-2.0f, 1 << 16, 9, 146.0f, 18688.0f},
        {std::numeric_limits<float>::quiet_NaN(), 1 << 16, 9, 146.0f, 18688.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Precalc " << c.precalc);
        PadRig rig;
        rig.osc->m_pPrecalc->m_fValue = c.precalc;
        ASSERT_TRUE(rig.Settle());
        const KPadBandSet* set = rig.Set();
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->iSize, c.size);
        EXPECT_EQ(set->iBands, c.bands);
        EXPECT_EQ(set->fBase[1], c.base1);
        EXPECT_EQ(set->fBase[c.bands - 1], c.baseLast);
        if (c.precalc != 0.0f && c.precalc != 3.0f) continue;
        for (int b = 0; b < set->iBands; ++b) {
            const float* t = set->pTable[b].load();
            ASSERT_NE(t, nullptr) << "band " << b;
            double peak = 0.0;
            for (int i = 0; i < set->iSize; ++i) peak = std::max(peak, (double)std::fabs(t[i]));
            EXPECT_EQ(peak, 2.0) << "band " << b;
            for (int g = 0; g < 5; ++g) EXPECT_EQ(t[set->iSize + g], t[g]);
        }
        if (c.precalc == 0.0f) {
            EXPECT_EQ(rig.osc->FindBand(110.0f), 1);
            EXPECT_EQ(rig.osc->FindBand(100.0f), 0);
            EXPECT_EQ(rig.osc->FindBand(20000.0f), 8);
            EXPECT_EQ(rig.osc->FindBand(0.0f), 0);
        }
    }
    KPadBandSet tie;
    tie.iBands = 2;
    tie.fLogBase[0] = -1.0f;
    tie.fLogBase[1] = 1.0f;
    EXPECT_EQ(CPad::FindBand(&tie, 1.0f), 0) << "midway the lower band wins";
    EXPECT_EQ(CPad::FindBand(&tie, 1.01f), 1);
}

// A note at 440 Hz: the pitch within 5 Hz once the tables are built, every sample finite, the
// two channels different (read at the "Stereo" offset); "HQ" and the 16 times oversampled path
// play the same pitch; before the first table is built the module is silent.
TEST(PadSound, NotePitchStereoAndRates)
{
    struct Case {
        int oversampling;
        float hq;
        float hz;
    } cases[] = {{1, 0.0f, 440.0f}, {1, 1.0f, 440.0f}, {16, 0.0f, 440.0f}, {16, 1.0f, 440.0f}, {1, 0.0f, 110.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz, oversampling " << c.oversampling << ", HQ " << c.hq);
        PadRig rig(c.oversampling, c.hz);
        rig.Param(kHQ, c.hq);
        std::vector<float> left, right;
        rig.NextBlock();
        rig.Note(0, 100);
        const float* first = rig.Pull(0);
        ASSERT_NE(first, nullptr);
        if (c.oversampling == 1 && c.hq == 0.0f) {
            for (int i = 0; i < kBlock; ++i) EXPECT_EQ(first[i], 0.0f) << "no table yet";
        }
        ASSERT_TRUE(rig.WaitIdle());
        rig.RenderStereo(345, left, right);   // 2 s
        for (size_t i = 0; i < left.size(); ++i) {
            ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << i;
        }
        const std::vector<float> tail(left.end() - 44100, left.end());
        EXPECT_NEAR(testsupport::DominantFrequency(tail.data(), tail.size(), kRate), c.hz, 5.0);
        EXPECT_GT(testsupport::Rms(tail), 0.1);
        double diff = 0.0;
        for (size_t i = left.size() - 44100; i < left.size(); ++i) diff += std::fabs(left[i] - right[i]);
        EXPECT_GT(diff / 44100.0, 0.05) << "left and right differ";
    }
}

// Rendered offline (the host told the engine so), the block that needs a table waits for it: the
// band the first note plays is built when the first block returns, and the note sounds from its
// start, as loud as once every table is there; a change of the spectrum is heard from the block
// that asked for it. (A live render plays silence until the worker is done: the test above.)
TEST(PadSound, AnOfflineRenderWaitsForTheTablesItsBlocksNeed)
{
    struct Offline {
        Offline() { g_iOfflineRender = 1; }
        ~Offline() { g_iOfflineRender = 0; }
    } offline;
    PadRig rig(1, 440.0f);
    rig.NextBlock();
    rig.Note(0, 100);
    ASSERT_NE(rig.Pull(0), nullptr);
    const KPadBandSet* set = rig.Set();
    ASSERT_NE(set, nullptr);
    ASSERT_GE(rig.osc->m_iBand, 0);
    EXPECT_NE(set->pTable[rig.osc->m_iBand].load(), nullptr) << "the band the note plays";
    std::vector<float> left, right;
    rig.RenderStereo(20, left, right);   // 0.12 s: the 25 ms fade-in and more
    const double early = testsupport::Rms(std::vector<float>(left.begin() + 10 * kBlock, left.end()));
    ASSERT_TRUE(rig.WaitIdle());
    std::vector<float> later, laterRight;
    rig.RenderStereo(10, later, laterRight);
    const double steady = testsupport::Rms(later);
    EXPECT_GT(steady, 0.1);
    EXPECT_NEAR(20.0 * std::log10(std::max(early, 1e-9) / steady), 0.0, 3.0);

    // The "Sine" preset: the next block waits for its table and plays one tone.
    rig.osc->SetHarmonicPreset(4);
    rig.NextBlock();
    ASSERT_NE(rig.Pull(0), nullptr);
    ASSERT_EQ(rig.Set(), set);
    EXPECT_EQ(set->uBuilt[rig.osc->m_iBand].load(), rig.osc->Worker()->Posted()) << "built from the new spectrum";
    std::vector<float> sine, sineRight;
    rig.RenderStereo(40, sine, sineRight);
    const std::vector<float> tail(sine.end() - 8192, sine.end());
    std::vector<double> power = testsupport::PowerSpectrum(tail, 0, tail.size());
    EXPECT_LT(testsupport::BandDb(power, 860.0, 900.0) - testsupport::BandDb(power, 420.0, 460.0), -40.0)
        << "no second harmonic left";
}

// The declick: with "Ramp" on a note-on while sounding fades out (15 ms for a master without
// clones), restarts and fades in over 25 ms.
TEST(PadSound, DeclickFadesOutAndIn)
{
    PadRig rig;
    rig.Param(kStart, 0.25f);
    ASSERT_TRUE(rig.Settle());
    rig.NextBlock();
    rig.Note(0, 100);   // from silence: a fade-in
    rig.Pull(0);
    EXPECT_EQ(rig.osc->m_iDeclickDir, 1);
    std::vector<float> left, right;
    rig.RenderStereo(40, left, right);
    EXPECT_EQ(rig.osc->m_iDeclickDir, 0);
    EXPECT_EQ(rig.osc->m_fDeclickLevel, 1.0f);
    rig.NextBlock();
    rig.Note(0, 100);
    rig.Pull(0);
    EXPECT_EQ(rig.osc->m_iDeclickDir, -1);
    const float level = rig.osc->m_fDeclickLevel;
    EXPECT_NEAR(level, 1.0f - 256.0f / (0.015f * 44100.0f), 1e-3);
    // 15 ms down, then 25 ms up: at 40 ms (1764 samples) from the note it is back at rest.
    for (int b = 0; b < 5; ++b) {
        rig.NextBlock();
        rig.Pull(0);
        if (b == 1) {
            EXPECT_EQ(rig.osc->m_iDeclickDir, 1) << "fading in after 15 ms";
        }
    }
    EXPECT_EQ(rig.osc->m_iDeclickDir, 1);
    rig.NextBlock();
    rig.Pull(0);
    EXPECT_EQ(rig.osc->m_iDeclickDir, 0);
    EXPECT_EQ(rig.osc->m_fDeclickLevel, 1.0f);
}

// Saving: a preset writes neither data nor curves; custom data write the data and the 1034-byte
// block of the curves. Loading a preset restores the default curves; a copy keeps its spectrum.
TEST(PadModule, SavingPresetsCurvesAndCopies)
{
    CPad a;
    const std::vector<unsigned char> preset = SaveModule(a);
    a.m_iPreset = -1;
    a.m_Data.m_pValuesA[4] = 0.5f;
    a.EditHarmonics(1);   // rectangle profile
    a.m_fCurves[128 + 10] = 0.8f;
    const std::vector<unsigned char> custom = SaveModule(a);
    EXPECT_EQ(custom.size() - preset.size(), 4u + 4u + 1024u * 8u + 4u + 1034u);

    CPad b;
    ASSERT_TRUE(LoadModule(b, custom));
    EXPECT_EQ(b.m_iPreset, -1);
    EXPECT_EQ(b.m_Data.m_pValuesA[4], 0.5f);
    EXPECT_EQ(std::memcmp(b.m_fCurves, a.m_fCurves, sizeof a.m_fCurves), 0);
    EXPECT_EQ(b.m_fCurves[60], 1.0f);
    EXPECT_EQ(b.m_fCurves[40], 0.0f);
    EXPECT_EQ(b.m_iLastQuality, -1);
    ASSERT_TRUE(LoadModule(b, preset));
    EXPECT_EQ(b.m_iPreset, 0);
    EXPECT_FLOAT_EQ(b.m_Data.m_pValuesA[4], 0.7f / 5);
    const std::vector<float> g = Gaussian();
    for (int t = 0; t < 128; ++t) EXPECT_NEAR(b.m_fCurves[t], g[t], 1e-6) << t;
    EXPECT_EQ(b.m_fCurves[128 + 10], 0.5f);

    CPad c;
    c.CopyParams(&a);
    EXPECT_EQ(c.m_iPreset, -1);
    EXPECT_EQ(c.m_bRebuild, 1);
    CPad d;
    ASSERT_TRUE(LoadModule(d, SaveModule(c)));
    EXPECT_EQ(d.m_Data.m_pValuesA[4], 0.5f);

    // The profile edits.
    CPad e;
    e.EditHarmonics(-3);   // mirror (the Gaussian is symmetric about 64, so 127 - t takes t's)
    EXPECT_EQ(e.m_fCurves[127], e.m_fCurves[0]);
    EXPECT_EQ(e.m_fCurves[70], e.m_fCurves[57]);
    e.EditHarmonics(-1);
    for (int t = 0; t < 128; ++t) EXPECT_EQ(e.m_fCurves[t], 0.0f);
    e.m_fCurves[64] = 0.25f;
    e.EditHarmonics(-4);
    EXPECT_EQ(e.m_fCurves[64], 1.0f);
    e.EditHarmonics(-2);
    EXPECT_NEAR(e.m_fCurves[64], 19.0f / 81.0f, 1e-6);
}

// A stored "Precalc" beyond the qualities is clamped at load; stored curves and amplitudes that
// are not numbers do not reach the tables; a memory block of another length keeps the rest.
TEST(PadModule, HostileStoredData)
{
    CPad a;
    a.m_iPreset = -1;
    a.m_pPrecalc->m_fValue = 9.0f;
    a.m_fCurves[3] = std::numeric_limits<float>::quiet_NaN();
    a.m_Data.m_pValuesA[0] = std::numeric_limits<float>::infinity();
    PadRig rig;
    ASSERT_TRUE(LoadModule(*rig.osc, SaveModule(a)));
    EXPECT_EQ(rig.osc->m_pPrecalc->m_fValue, 3.0f);
    EXPECT_EQ(rig.osc->m_fCurves[3], 0.0f);
    ASSERT_TRUE(rig.Settle());
    const KPadBandSet* set = rig.Set();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->iBands, 18);
    std::vector<float> left, right;
    rig.RenderStereo(20, left, right);
    for (float v : left) ASSERT_TRUE(std::isfinite(v));
}
