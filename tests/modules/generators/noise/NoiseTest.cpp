// "Noise": its parameters and frequency maps, the level and spectral slope of each colour,
// the filters measured from rendered noise, restarts by notes and by cycles (exact values of
// the engine's random step), stereo, oversampled driving signals and saving and loading.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "GeneratorRig.h"
#include "ModuleHarness.h"
#include "NoiseRig.h"
#include "Storage.h"
#include "TestSupport.h"

using namespace noise_test;
using testsupport::LoadModule;
using testsupport::SaveModule;
using testsupport::ModuleHarness;
using testsupport::PeakOf;
using testsupport::RmsOf;
using testsupport::Signal;

namespace {

CNoise& NoiseOf(ModuleHarness& h)
{
    return *static_cast<CNoise*>(h.Module());
}

}   // namespace

TEST(NoiseModule, ParametersAndSettings)
{
    CNoise m;
    struct Row {
        const char* name;
        const char* longName;
        unsigned flags;
        float min, max, def;
    } rows[] = {
        {"Out", "Out", 49, 0.0f, 1.0f, 1.0f},       {"Amp", "Amp", 0x11, 0.0f, 2.0f, 1.0f},
        {"Seed", "Seed", 0x11, 0.0f, 1.0f, 0.0f},   {"LP", "Lowpass", 0x51, 0.0f, 1.0f, 1.0f},
        {"HP", "Highpass", 0x51, 0.0f, 1.0f, 0.0f}, {"Waveform", "Waveform", 4, 0.0f, 3.0f, 1.0f},
        {"Trig", "Trigger", 4, 0.0f, 1.0f, 0.0f},   {"Filter", "Filter", 4, 0.0f, 1.0f, 1.0f},
        {"Cycle", "Cycle", 4, 0.0f, 1.0f, 0.0f},
    };
    ASSERT_EQ(m.m_iParamCount, 9);
    for (int i = 0; i < 9; ++i) {
        const CParam* p = m.m_pParams[i];
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->m_pszName, rows[i].name);
        EXPECT_STREQ(p->m_pszLongName, rows[i].longName);
        EXPECT_EQ(p->m_iFlags, rows[i].flags) << rows[i].name;
        EXPECT_EQ(p->m_fMin, rows[i].min) << rows[i].name;
        EXPECT_EQ(p->m_fMax, rows[i].max) << rows[i].name;
        EXPECT_EQ(p->m_fDefault, rows[i].def) << rows[i].name;
    }
    EXPECT_EQ(m.m_pParams[kAmp]->m_iDisplay, kDisplayDb);
    for (int i : {kLP, kHP}) {
        EXPECT_EQ(m.m_pParams[i]->m_iDisplay, kDisplayHz);
        EXPECT_EQ(m.m_pParams[i]->m_pMachine, &m);
        EXPECT_EQ(m.m_pParams[i]->m_iRangeKind, 6);
        EXPECT_EQ(m.m_pParams[i]->m_iRangeIndex, 0);
    }
    EXPECT_STREQ(m.m_pszType, "Noise");
    EXPECT_STREQ(m.m_pszCaption, "Noise");
    EXPECT_EQ(m.m_iVersion, 0);
    EXPECT_EQ(m.m_iFlags & 3u, 3u);
    EXPECT_EQ(m.m_bSource, 1);
    EXPECT_STREQ(g_pszNoiseWaveformNames[0], "Pink");
    EXPECT_STREQ(g_pszNoiseWaveformNames[1], "White");
    EXPECT_STREQ(g_pszNoiseWaveformNames[2], "Brown");

    // The cutoff maps: LP fully open is 22 kHz, HP closed 10 Hz; Hz and position round-trip.
    EXPECT_NEAR(m.ParamToFrequency(m.m_pParams[kLP], 1.0f), 22000.0f, 1.0f);
    EXPECT_NEAR(m.ParamToFrequency(m.m_pParams[kHP], 0.0f), 10.0f, 0.01f);
    EXPECT_STREQ(m.m_pParams[kLP]->GetValueText(), "22000Hz");
    EXPECT_EQ(m.ParamToFrequency(m.m_pParams[kAmp], 0.5f), 0.0f);
    EXPECT_EQ(m.FrequencyToParam(m.m_pParams[kSeed], -1, 1000.0f), 0.0f);
    for (int mode : {KFilterUtil::MapExponential, KFilterUtil::MapQuadratic}) {
        CNoise n;
        n.m_Section[1].RebuildMap(mode, true);
        n.m_Section[1].m_fQuadOffset = 10.0f;
        n.m_Section[1].m_fQuadRange = n.m_Section[1].m_fMaxFreq - 10.0f;
        for (float hz : {50.0f, 1000.0f, 12000.0f}) {
            const float p = n.FrequencyToParam(n.m_pParams[kHP], -1, hz);
            EXPECT_NEAR(n.ParamToFrequency(n.m_pParams[kHP], p) / hz, 1.0, 0.13) << mode << " " << hz;
        }
    }
}

// Level and spectral slope of each colour, filters off: white uniform in [-1, 1) (RMS
// 1/sqrt 3, flat), pink about -3 dB per octave (its sum of rows within -4..4, so at most
// 4.5 x 0.125 x 2), brown about -6 dB per octave within its bound (-0.5..0.5 x 2).
TEST(NoiseSound, LevelAndSlopeOfEachColour)
{
    struct Case {
        int waveform;
        double rms, rmsTolerance;
        double slope, slopeTolerance;
        double peakLimit;
    } cases[] = {
        {kNoiseWhite, 0.5774, 0.02, 0.0, 0.4, 1.0},
        {kNoisePink, 0.2976, 0.045, -3.0, 0.6, 1.125},
        {kNoiseBrown, 0.5774, 0.12, -6.0, 0.8, 1.0},
    };
    for (const Case& c : cases) {
        ModuleHarness h(new CNoise);
        h.Set("Waveform", (float)c.waveform);
        h.Set("Filter", 0.0f);
        h.Render(1200);
        const std::vector<float>& x = h.Left();
        EXPECT_NEAR(RmsOf(x, 0, x.size()), c.rms, c.rmsTolerance) << "waveform " << c.waveform;
        EXPECT_LE(PeakOf(x, 0, x.size()), c.peakLimit) << "waveform " << c.waveform;
        const std::vector<double> p = PowerSpectrum(x, 0, x.size());
        EXPECT_NEAR(SlopePerOctave(p, 100.0, 5), c.slope, c.slopeTolerance) << "waveform " << c.waveform;
    }
}

// A level of 0.5 halves every colour; "Out" multiplies on top.
TEST(NoiseSound, AmpScalesTheLevel)
{
    ModuleHarness h(new CNoise);
    h.Set("Filter", 0.0f);
    h.Set("Amp", 0.5f);
    h.Render(200);
    EXPECT_NEAR(RmsOf(h.Left(), 0, h.Frames()), 0.5774 * 0.5, 0.01);
    EXPECT_LE(PeakOf(h.Left(), 0, h.Frames()), 0.5);
}

// The filters measured on white noise: the default pair is nearly transparent; a lowpass or
// highpass at 1 kHz keeps the pass band and cuts two octaves beyond the corner by about
// 24 dB (second-order Butterworth), with -3 dB at the corner.
TEST(NoiseSound, FiltersShapeTheSpectrum)
{
    struct Case {
        const char* name;
        float lpHz, hpHz;   // 0: leave at the default
        double probeHz;   // band centre measured against the reference band
        double refHz;
        double expectDb, tolerance;
    } cases[] = {
        {"default pass band", 0, 0, 8000.0, 500.0, 0.0, 0.7},
        {"default low end", 0, 0, 60.0, 500.0, 0.0, 0.9},
        {"lowpass corner", 1000.0f, 0, 1000.0, 200.0, -3.0, 1.0},
        {"lowpass stop", 1000.0f, 0, 4000.0, 200.0, -24.5, 2.0},
        {"highpass corner", 0, 1000.0f, 1000.0, 5000.0, -3.0, 1.0},
        {"highpass stop", 0, 1000.0f, 250.0, 5000.0, -24.0, 2.0},
    };
    for (const Case& c : cases) {
        ModuleHarness h(new CNoise);
        CNoise& m = NoiseOf(h);
        if (c.lpHz > 0) h.Set("LP", m.FrequencyToParam(m.m_pParams[kLP], -1, c.lpHz));
        if (c.hpHz > 0) h.Set("HP", m.FrequencyToParam(m.m_pParams[kHP], -1, c.hpHz));
        h.Render(1000);
        const std::vector<double> p = PowerSpectrum(h.Left(), 2048, h.Frames());
        const double half = c.probeHz * 0.06 > 16.0 ? c.probeHz * 0.06 : 16.0;
        const double probe = BandDb(p, c.probeHz - half, c.probeHz + half);
        const double ref = BandDb(p, c.refHz * 0.9, c.refHz * 1.1);
        EXPECT_NEAR(probe - ref, c.expectDb, c.tolerance) << c.name;
    }
}

// The parabolic range maps the same position to another cutoff: at position 0.5 the lowpass
// sits at 0.25 x (22000 - 10) + 10 Hz, about 5.5 kHz (-3 dB there).
TEST(NoiseSound, ParabolicRangeMovesTheCutoff)
{
    ModuleHarness h(new CNoise);
    h.Set("LP", 0.5f);
    h.SetOption("LP", 1);
    h.Render(1000);
    const std::vector<double> p = PowerSpectrum(h.Left(), 2048, h.Frames());
    EXPECT_NEAR(BandDb(p, 5300, 5700) - BandDb(p, 300, 700), -3.0, 1.2);
    EXPECT_NEAR(NoiseOf(h).ParamToFrequency(NoiseOf(h).m_pParams[kLP], 0.5f), 5507.5f, 1.0f);
}

// "Trig" with Seed 0.5: every own note restarts the generator from state 32767, so white noise
// after each note is exactly 2 x the random step's values from that state; pink repeats too.
TEST(NoiseSound, NotesRestartFromTheSeed)
{
    for (int w : {kNoiseWhite, kNoisePink}) {
        ModuleHarness h(new CNoise);
        h.Set("Waveform", (float)w);
        h.Set("Filter", 0.0f);
        h.Set("Trig", 1.0f);
        h.Set("Seed", 0.5f);
        h.NoteOn(300, 60, 100);
        h.NoteOn(2000, 64, 100);
        h.NoteOn(2500, 64, 0);   // note-offs and foreign voices do not restart
        h.NoteOn(2600, 64, 100, 3);
        h.Render(16);
        const std::vector<float>& x = h.Left();
        for (int k = 0; k < 600; ++k) ASSERT_EQ(x[300 + k], x[2000 + k]) << "waveform " << w << " sample " << k;
        EXPECT_NE(x[299], x[1999]);
        if (w == kNoiseWhite) {
            uint32_t s = 32767;
            for (int k = 0; k < 1000; ++k) ASSERT_FLOAT_EQ(x[2000 + k], 2.0f * StepValue(s)) << k;
        }
    }
}

// "Cycle" with a 100 Hz pitch at 44.1 kHz: the generator restarts every 441 samples (the first
// value after each restart is the seed's), a pitched waveform with its fundamental at 100 Hz.
TEST(NoiseSound, CycleRepeatsAtThePitch)
{
    ModuleHarness h(new CNoise);
    h.Set("Filter", 0.0f);
    h.Set("Cycle", 1.0f);
    h.SetPitchHz(100.0f);
    h.Render(40);
    const std::vector<float>& x = h.Left();
    uint32_t s = 0;
    std::vector<float> cycle;
    for (int k = 0; k < 8; ++k) cycle.push_back(2.0f * StepValue(s));
    std::vector<long> starts;
    for (size_t i = 0; i + 8 < x.size(); ++i)
        if (std::equal(cycle.begin(), cycle.end(), x.begin() + i)) starts.push_back((long)i);
    ASSERT_GE(starts.size(), 20u);
    for (size_t k = 1; k < starts.size(); ++k) {
        const long gap = starts[k] - starts[k - 1];
        EXPECT_TRUE(gap == 441 || gap == 442) << gap;
    }
    // Harmonics of 100 Hz carry the energy: the spectrum between them is far lower.
    const double onHarmonic = testsupport::ToneOf(x, 4410, x.size(), 1000.0, kRate);
    const double between = testsupport::ToneOf(x, 4410, x.size(), 1050.0, kRate);
    EXPECT_GT(onHarmonic, 8.0 * between);
}

// A stereo output carries two different (consecutive) values of one stream per sample.
TEST(NoiseSound, StereoCarriesConsecutiveValues)
{
    ModuleHarness h(new CNoise);
    NoiseOf(h).m_iChannels = 2;
    h.Set("Filter", 0.0f);
    h.Set("Trig", 1.0f);
    h.NoteOn(0, 60, 100);
    h.Render(40);
    const std::vector<float>&l = h.Left(), &r = h.Right();
    uint32_t s = 0;
    for (int k = 0; k < 500; ++k) {
        ASSERT_FLOAT_EQ(l[k], 2.0f * StepValue(s)) << k;
        ASSERT_FLOAT_EQ(r[k], 2.0f * StepValue(s)) << k;
    }
    double c = 0;
    for (size_t i = 0; i < l.size(); ++i) c += (double)l[i] * r[i];
    EXPECT_LT(std::fabs(c / (double)l.size()) / (RmsOf(l, 0, l.size()) * RmsOf(r, 0, r.size())), 0.03);
}

// Waveform 3 has no generator: the module returns silent blocks, not none.
TEST(NoiseSound, WaveformThreeIsSilent)
{
    ModuleHarness h(new CNoise);
    h.Set("Waveform", 3.0f);
    h.Render(4);
    EXPECT_EQ(h.NullBlocks(), 0);
    EXPECT_EQ(PeakOf(h.Left(), 0, h.Frames()), 0.0);
}

// Driven by 16 times oversampled signals (the pitch signal alone, or only the phase-offset
// signal with a plain pitch signal), the module renders at 16 x and decimates: the level and
// the flat spectrum of white noise stay, and each signal is read within its own length.
TEST(NoiseSound, OversampledDrivingSignals)
{
    struct Case {
        int pitchFactor, phaseFactor;
    } cases[] = {{16, 16}, {1, 16}, {16, 1}};
    for (const Case& c : cases) {
        NoiseRig rig(c.pitchFactor, c.phaseFactor);
        rig.noise->m_pParams[kFilter]->SetValue(0.0f);
        rig.noise->m_pParams[kCycle]->SetValue(1.0f);
        const std::vector<float> x = rig.Render(400);
        ASSERT_EQ(x.size(), 400u * kBlock);
        const double rms = RmsOf(x, kBlock, x.size());
        EXPECT_GT(rms, 0.45) << c.pitchFactor << "/" << c.phaseFactor;
        EXPECT_LT(rms, 0.62) << c.pitchFactor << "/" << c.phaseFactor;
        EXPECT_LT(PeakOf(x, 0, x.size()), 2.5);   // the decimator's ringing on the held steps
        // Cycle restarts at 100 Hz make harmonics of 100 Hz.
        const double onHarmonic = testsupport::ToneOf(x, 4410, x.size(), 1000.0, kRate);
        const double between = testsupport::ToneOf(x, 4410, x.size(), 1050.0, kRate);
        EXPECT_GT(onHarmonic, 8.0 * between) << c.pitchFactor << "/" << c.phaseFactor;
    }
    NoiseRig rig(16, 16);
    rig.noise->m_pParams[kFilter]->SetValue(0.0f);
    const std::vector<float> x = rig.Render(600);
    EXPECT_NEAR(SlopePerOctave(PowerSpectrum(x, 0, x.size()), 100.0, 6), 0.0, 0.4);
}

// Every setting comes back after saving and loading, the LP range choice included.
TEST(NoiseModule, SaveAndLoadKeepEverySetting)
{
    CNoise a;
    const float values[] = {0.7f, 1.5f, 0.25f, 0.4f, 0.3f, 2.0f, 1.0f, 0.0f, 1.0f};
    for (int i = 0; i < 9; ++i) a.m_pParams[i]->SetValue(values[i]);
    a.m_pParams[kLP]->m_iRangeIndex = 1;
    CNoise b;
    ASSERT_TRUE(LoadModule(b, SaveModule(a)));
    for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(b.m_pParams[i]->m_fValue, values[i]) << i;
    EXPECT_EQ(b.m_pParams[kLP]->m_iRangeIndex, 1);
    EXPECT_EQ(b.m_pParams[kHP]->m_iRangeIndex, 0);
}
