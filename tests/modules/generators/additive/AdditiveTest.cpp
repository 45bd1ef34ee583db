// "Additive": the ten harmonic tables, playback measured from rendered sound (pitch, harmonic
// levels, the 16 times oversampled path, note restarts, voice clones), saving and loading
// with presets and custom data, copies, and hostile stored data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "FFT.h"
#include "GeneratorRig.h"
#include "Measure.h"
#include "Storage.h"
#include "TestSupport.h"
#include "VoiceRig.h"
#include "modules/generators/Additive.h"

using testsupport::LoadModule;
using testsupport::SaveModule;

namespace {

constexpr double kRate = 44100.0;
constexpr int kBlock = testsupport::ModuleHarness::kBlock;
using Rig = testsupport::VoiceRig<CAdditive>;

// List indices of the parameters.
enum { kOut, kMonics, kInit, kFreq, kDetune, kTrigger, kPhase, kScale, kGibbs, kWaveform, kOffset };

std::vector<float> Tail(const std::vector<float>& x, size_t n)
{
    return std::vector<float>(x.end() - (long)n, x.end());
}

// The level in dB of the component at hz relative to a full-scale sine.
double LevelDb(const std::vector<float>& x, double hz)
{
    return 20.0 * std::log10(testsupport::ToneAmplitude(x.data(), x.size(), hz, kRate));
}

}   // namespace

// "Monics" 0.9 asks for 512 harmonics; with "Gibbs" 1 (no window) table 0 of the saw is
// -0.7 x the sum of sin(2 pi k n / 4096) / k, and each higher table holds half the harmonics.
TEST(AdditiveTables, SawTableIsTheHarmonicSum)
{
    CAdditive a;
    a.m_pMonics->SetValue(0.9f);
    a.m_pGibbs->SetValue(1.0f);
    EXPECT_EQ(a.HarmonicCount(), 512);
    a.UpdateTables();
    const int tops[kAdditiveTables] = {1023, 511, 255, 127, 63, 31, 15, 7, 3, 1};
    for (int t = 0; t < kAdditiveTables; ++t) EXPECT_EQ(a.m_iTops[t], tops[t]) << "table " << t;

    for (int t : {0, 2, 9}) {
        const int harmonics = t == 0 ? 512 : tops[t] + 1;
        double worst = 0.0;
        for (int n = 0; n < kAdditiveTableSize; n += 7) {
            double sum = 0.0;
            for (int k = 1; k <= harmonics; ++k) sum += std::sin(2.0 * M_PI * k * n / 4096.0) / k;
            worst = std::max(worst, std::fabs(a.Table(t)[n] - (-0.7 * sum)));
        }
        EXPECT_LT(worst, 1e-4) << "table " << t;
    }
    // "Ramp" (phases 0) is the mirror image.
    std::vector<float> saw(a.Table(0), a.Table(0) + kAdditiveTableSize);
    a.SetHarmonicPreset(3);
    a.UpdateTables();
    for (int n = 0; n < kAdditiveTableSize; n += 13) EXPECT_NEAR(a.Table(0)[n], -saw[n], 1e-5) << n;
}

// The harmonic count follows "Monics"; a saw reaching harmonic 1024 takes the continued
// spectrum (tables topped at 2046, 1023, ..., 3); the window weights harmonic j + 1 by
// 0.54 + 0.46 cos(pi j / (L + 1)) unless "Gibbs" blends it away.
TEST(AdditiveTables, HarmonicCountsExtendedPathAndWindow)
{
    CAdditive a;
    struct {
        float monics;
        int h;
    } counts[] = {{0.0f, 1}, {0.5f, 32}, {0.9f, 512}, {1.0f, 1024}, {-1.0f, 1}, {2.0f, 1024}};
    for (auto c : counts) {
        a.m_pMonics->SetValue(c.monics);
        a.m_pMonics->m_fValue = c.monics;   // also beyond the range
        EXPECT_EQ(a.HarmonicCount(), c.h) << c.monics;
    }

    a.m_pMonics->SetValue(1.0f);
    a.UpdateTables();
    const int tops[kAdditiveTables] = {2046, 1023, 511, 255, 127, 63, 31, 15, 7, 3};
    for (int t = 0; t < kAdditiveTables; ++t) EXPECT_EQ(a.m_iTops[t], tops[t]) << "table " << t;

    // The spectrum of table 2 (harmonics 1..512, window refitted to L = 511) by FFT.
    KFFT<float> fft(kAdditiveTableSize);
    std::vector<float> spectrum(kAdditiveTableSize);
    fft.DoFFT(a.Table(2), spectrum.data());
    for (int j : {0, 100, 255, 400, 510}) {
        const int k = j + 1;
        const double mag = std::hypot(spectrum[k], spectrum[2048 + k]) / 2048.0;
        const double w = 0.54 + 0.46 * std::cos(M_PI * j / 512.0);
        EXPECT_NEAR(mag, 0.7 / k * w, 2e-5) << "harmonic " << k;
    }
    EXPECT_LT(std::hypot(spectrum[600], spectrum[2048 + 600]), 1e-3) << "table 2 ends at harmonic 512";

    // "Monics" 0: only the fundamental, a sine.
    a.m_pMonics->SetValue(0.0f);
    a.UpdateTables();
    for (int n = 0; n < kAdditiveTableSize; n += 11)
        EXPECT_NEAR(a.Table(5)[n], -0.7 * std::sin(2.0 * M_PI * n / 4096.0), 1e-5);
}

// Played through the pitch signal: "Monics" 0 is a clean sine at the pitch; the saw with
// "Gibbs" 1 has its harmonics at 1/k (0, -6.02, -9.54 dB); the 16 times oversampled path
// plays the same pitch.
TEST(AdditiveSound, PitchAndHarmonicLevels)
{
    struct Case {
        float monics, gibbs, hz;
        int oversampling;
    } cases[] = {{0.0f, 0.0f, 440.0f, 1}, {0.0f, 0.0f, 440.0f, 16}, {1.0f, 1.0f, 220.0f, 1}, {1.0f, 1.0f, 220.0f, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Monics " << c.monics << ", " << c.hz << " Hz, x" << c.oversampling);
        Rig rig(c.oversampling);
        rig.Param(kMonics, c.monics);
        rig.Param(kGibbs, c.gibbs);
        rig.SetPitch(c.hz);
        const std::vector<float> t = Tail(rig.Render(100), 16384);
        EXPECT_NEAR(testsupport::DominantFrequency(t.data(), t.size(), kRate), c.hz, 0.5);
        for (float v : t) ASSERT_TRUE(std::isfinite(v));
        if (c.monics == 0.0f) {
            EXPECT_NEAR(LevelDb(t, c.hz), 20.0 * std::log10(0.7), 0.1);
            for (int k = 2; k <= 5; ++k) EXPECT_LT(LevelDb(t, c.hz * k), -80.0) << "harmonic " << k;
        } else {
            const double ref = LevelDb(t, c.hz);
            EXPECT_NEAR(ref, 20.0 * std::log10(0.7), 0.3);
            EXPECT_NEAR(LevelDb(t, 2 * c.hz) - ref, -6.02, 0.3);
            EXPECT_NEAR(LevelDb(t, 3 * c.hz) - ref, -9.54, 0.3);
        }
    }
}

// How far below the fundamental anything that is not a harmonic stays, at three pitches
// (reported, and bounded so that aliasing or a broken crossfade fails).
TEST(AdditiveSound, NonHarmonicComponentsStayLow)
{
    for (float hz : {440.0f, 1760.0f, 3520.0f}) {
        Rig rig;
        rig.Param(kGibbs, 1.0f);
        rig.SetPitch(hz);
        const std::vector<float> x = rig.Render(300);
        const std::vector<double> power = testsupport::PowerSpectrum(x, x.size() - 65536, x.size());
        const double binHz = kRate / 4096.0;
        const double fundamental = testsupport::BandDb(power, hz - 3 * binHz, hz + 3 * binHz);
        // Over the whole band, and below 16 kHz (the top octave holds what the halfband FIR
        // lets through of the two-times rendering's images).
        double worst[2] = {-300.0, -300.0}, worstHz[2] = {0.0, 0.0};
        for (size_t b = 4; b < power.size(); ++b) {
            const double f = b * binHz;
            const double h = f / hz;
            if (std::fabs(h - std::round(h)) * hz < 7 * binHz) continue;   // at a harmonic (window skirt)
            const double db = 10.0 * std::log10(power[b] + 1e-30) - fundamental;
            for (int r = 0; r < 2; ++r) {
                if (r == 1 && f > 16000.0) continue;
                if (db > worst[r]) {
                    worst[r] = db;
                    worstHz[r] = f;
                }
            }
        }
        std::printf("Additive saw at %.0f Hz: worst non-harmonic component %.1f dB at %.0f Hz, below 16 kHz %.1f dB "
                    "at %.0f Hz\n",
                    hz, worst[0], worstHz[0], worst[1], worstHz[1]);
        EXPECT_LT(worst[0], -20.0) << hz << " Hz";
        EXPECT_LT(worst[1], -30.0) << hz << " Hz";
    }
}

// Without a pitch signal the oscillator runs at entry 24 of the note table times "Freq" and
// "Detune"; a note-on restarts the phase at "Init", a legato one does not, and with "Trigger"
// off nothing restarts; voice clones start at their own positions.
TEST(AdditiveSound, DefaultPitchNotesAndClones)
{
    {
        Rig rig;
        rig.withPitch = false;
        rig.Param(kMonics, 0.0f);
        rig.Param(kFreq, 1.0f);   // an octave up: 4.09 Hz
        const std::vector<float> x = rig.Render(300);
        // Zero crossings of the falling sine (-0.7 sin) give the period.
        std::vector<double> ups;
        for (size_t i = 1; i < x.size(); ++i)
            if (x[i - 1] > 0.0f && x[i] <= 0.0f) ups.push_back(i - x[i] / (x[i] - x[i - 1]));
        ASSERT_GE(ups.size(), 5u);
        // The first crossings belong to the FIR's start; the period from the later ones.
        const double hz = kRate * (ups.size() - 3) / (ups.back() - ups[2]);
        EXPECT_NEAR(hz, 2.0 * 13.75 * std::pow(2.0, -33.0 / 12.0), 0.01);
    }
    struct Case {
        float init;
        int flags;   // legato bit
        float trigger;
        bool restarts;
    } cases[] = {{0.25f, 0, 1.0f, true}, {0.0f, 0, 1.0f, true}, {0.25f, 1, 1.0f, false}, {0.25f, 0, 0.0f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "init " << c.init << ", flags " << c.flags << ", trigger " << c.trigger);
        Rig rig;
        rig.Param(kMonics, 0.0f);
        rig.Param(kInit, c.init);
        rig.Param(kTrigger, c.trigger);
        rig.SetPitch(100.0f);
        rig.NextBlock();
        rig.Note(0, 100);   // a held note first, so that a legato one finds it
        rig.Pull(0);
        for (int b = 0; b < 4; ++b) {
            rig.NextBlock();
            rig.Pull(0);
        }
        rig.NextBlock();
        rig.Note(100, 100, -1, c.flags);
        const float* x = rig.Pull(0);
        // The restart lands (after the FIR's 3.5 samples) on phase "Init": -0.7 sin(2 pi (init + f t)).
        const double phase = c.init + 100.0 * (120 - 100 - 3.5) / kRate;
        const double expected = -0.7 * std::sin(2.0 * M_PI * phase);
        if (c.restarts)
            EXPECT_NEAR(x[120], expected, 0.01);
        else
            EXPECT_GT(std::fabs(x[120] - expected), 0.05);
    }
    // Clones start at table positions from the engine's random step of their index.
    Rig rig;
    rig.osc->SetVoiceCount(2);
    for (int v = 0; v < 2; ++v) {
        const uint32_t x = (uint32_t)v * 196314165u + 907633515u;
        float f;
        const uint32_t bits = (x >> 9) | 0x40000000u;
        std::memcpy(&f, &bits, 4);
        const int position = (int)(f * 2007.04f - 3973.12f);
        EXPECT_GE(position, 40);
        EXPECT_LE(position, 4055);
        EXPECT_EQ(static_cast<CAdditive*>(rig.osc->m_pVoices[v])->m_lPhase, (uint64_t)position << 32) << v;
        EXPECT_EQ(static_cast<CAdditive*>(rig.osc->m_pVoices[v])->m_pData, &rig.osc->m_Data);
    }
}

// A preset saves no harmonic data and comes back as the preset; custom data travel with the
// patch; a copy keeps its spectrum through saving; "Offset" shifts harmonic phases.
TEST(AdditiveModule, SavingPresetsCustomDataAndCopies)
{
    CAdditive a;
    a.m_pScale->SetValue(1.5f);
    const std::vector<unsigned char> preset = SaveModule(a);
    a.m_Data.m_pValuesA[6] = 0.9f;   // an edit: custom data
    a.m_Data.m_bChanged = 1;
    {
        Rig rig;   // the edit is seen at the next block
        CAdditive& m = *rig.osc;
        rig.Render(1);   // the first block builds the tables anyway
        EXPECT_EQ(m.m_iPreset, 0);
        m.m_Data.m_pValuesA[6] = 0.9f;
        m.m_Data.m_bChanged = 1;
        rig.Render(1);
        EXPECT_EQ(m.m_iPreset, -1);
        EXPECT_EQ(m.m_Data.m_bChanged, 0);
    }
    a.m_iPreset = -1;
    const std::vector<unsigned char> custom = SaveModule(a);
    EXPECT_GE(custom.size(), preset.size() + 2 * 1024 * 4) << "custom data are saved";
    EXPECT_LT(preset.size(), 2000u) << "a preset saves no harmonic data";

    CAdditive b;
    b.SetHarmonicPreset(4);
    ASSERT_TRUE(LoadModule(b, preset));
    EXPECT_EQ(b.m_iPreset, 0);
    EXPECT_FLOAT_EQ(b.m_pScale->m_fValue, 1.5f);
    EXPECT_FLOAT_EQ(b.m_Data.m_pValuesA[6], 0.1f);
    ASSERT_TRUE(LoadModule(b, custom));
    EXPECT_EQ(b.m_iPreset, -1);
    EXPECT_FLOAT_EQ(b.m_Data.m_pValuesA[6], 0.9f);
    EXPECT_FLOAT_EQ(b.m_Data.m_pValuesA[7], 0.7f / 8);

    // A copy of custom data saves them, and a copy of a preset stays that preset.
    CAdditive c;
    c.CopyParams(&b);
    EXPECT_EQ(c.m_bRebuild, 1);
    CAdditive d;
    ASSERT_TRUE(LoadModule(d, SaveModule(c)));
    EXPECT_FLOAT_EQ(d.m_Data.m_pValuesA[6], 0.9f);
    CAdditive e;
    e.SetHarmonicPreset(1);
    c.CopyParams(&e);
    EXPECT_EQ(c.m_iPreset, 1);

    // The presets and the two edits.
    CAdditive p;
    p.SetHarmonicPreset(2);
    EXPECT_FLOAT_EQ(p.m_Data.m_pValuesA[2], 1.0f / 9);
    EXPECT_FLOAT_EQ(p.m_Data.m_pValuesB[2], 0.5f);
    EXPECT_FLOAT_EQ(p.m_Data.m_pValuesA[1], 0.0f);
    p.SetHarmonicPreset(kAdditivePresetShiftPhases);
    EXPECT_FLOAT_EQ(p.m_Data.m_pValuesB[2], 1.0f);
    EXPECT_FLOAT_EQ(p.m_Data.m_pValuesB[0], 0.5f);
    EXPECT_EQ(p.m_iPreset, -3);
    p.SetHarmonicPreset(9);
    EXPECT_EQ(p.m_iPreset, -2);

    // "Offset" 1 shifts harmonic k by 1 + 1/2 + ... + 1/(k - 1) cycles.
    CAdditive o;
    o.SetHarmonicPreset(3);   // phases 0
    o.m_pOffset->SetValue(1.0f);
    o.m_pGibbs->SetValue(1.0f);
    o.m_pMonics->SetValue(0.3f);   // 8 harmonics
    o.UpdateTables();
    KFFT<float> fft(kAdditiveTableSize);
    std::vector<float> s(kAdditiveTableSize);
    fft.DoFFT(o.Table(0), s.data());
    double shift = 0.0;
    for (int k = 1; k <= 4; ++k) {
        // a sin(2 pi k n / N + theta): cosine part a sin(theta), sine part a cos(theta).
        const double theta = std::atan2(s[k], s[2048 + k]) / (2.0 * M_PI);
        const double d = theta - shift;
        EXPECT_NEAR(d - std::round(d), 0.0, 1e-3) << "harmonic " << k;
        shift += 1.0 / k;
    }
}

// Hostile stored data: a count above 1024, a count below 0, a truncated list, values that
// are not numbers, an older format version. Nothing is written past the data, an older
// version loads nothing, and what renders stays finite.
TEST(AdditiveModule, HostileStoredData)
{
    // A module chunk written by hand.
    struct Stored : CObj {
        int version, preset, dataVersion, count, pairs;
        float value;
        void Save(CStorage* s) override
        {
            CAdditive src;
            s->WriteInt(&version);
            src.SaveParams(s);
            s->WriteInt(&preset);
            if (preset >= 0) return;
            s->WriteInt(&dataVersion);
            s->WriteInt(&count);
            for (int i = 0; i < pairs; ++i) {
                s->WriteFloat(&value);
                s->WriteFloat(&value);
            }
        }
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        int version, preset, dataVersion, count, pairs;
        float value;
        float expect0;   // amplitude of harmonic 1 afterwards (NaN: not a number allowed)
    } cases[] = {
        {"count above the capacity", 1, -1, 1, 5000, 5000, 0.25f, 0.25f},
        {"negative count", 1, -1, 1, -3, 0, 0.25f, 0.0f},
        {"truncated list", 1, -1, 1, 1024, 10, 0.25f, 0.7f},
        {"older version", 0, -1, 1, 4, 4, 0.25f, 0.7f},
        {"data of an older version", 1, -1, 0, 4, 4, 0.25f, 0.7f},
        {"preset out of range", 1, 77, 1, 0, 0, 0.0f, 0.7f},
        {"not a number", 1, -1, 1, 1024, 1024, nan, nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stored stored;
        stored.version = c.version;
        stored.preset = c.preset;
        stored.dataVersion = c.dataVersion;
        stored.count = c.count;
        stored.pairs = c.pairs;
        stored.value = c.value;
        CStorage w;
        w.WriteObject(&stored);
        CAdditive a;
        CStorage s;
        s.SetBuffer(w.m_pBuffer, w.m_nPos);
        s.ReadObject(&a);
        EXPECT_EQ(a.m_Data.m_iCount, 1024);
        if (!std::isnan(c.expect0)) {
            EXPECT_FLOAT_EQ(a.m_Data.m_pValuesA[0], c.expect0);
        }
        Rig rig;
        rig.osc->CopyParams(&a);
        const std::vector<float> x = rig.Render(4);
        for (float v : x) ASSERT_FALSE(std::isnan(v) || std::isinf(v));
    }
}
