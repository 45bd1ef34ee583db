// "HFO" measured from its rendered signal: the free frequency curve and its semitone snap, FM
// ratios of the voice pitch (snapped and scaled), the five wave shapes and their start after a
// restart, the unipolar output, the fade-in, restarts with legato and "all notes off", random
// phases of voice clones, the twin's right channel and loading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ModRig.h"
#include "Param.h"
#include "Storage.h"
#include "modules/modulators/Hfo.h"

using testsupport::ModuleHarness;
using namespace modtest;

namespace {

class HfoTest : public ::testing::Test {
protected:
    void SetUp() override { BuildTables(); }
};

// The Rate knob of a free frequency.
float RateFor(double hz)
{
    return (float)((8.0 + std::log2(hz / 65.4064)) / 16.0);
}

CHFO* FreeSine(float rate)
{
    CHFO* o = new CHFO;
    o->m_pRate->SetValue(rate);
    o->m_pWaveform->SetValue((float)CHFO::kSine);
    o->m_pTrigger->SetValue(0.0f);
    return o;
}

double Measure(ModuleHarness& h, double expected)
{
    long frames = (long)std::max(3.0 / expected * h.SampleRate(), 44100.0) + 2048;
    h.RenderUntil(frames);
    return CrossingFrequency(h.Left(), 1024, h.Frames(), h.SampleRate());
}

// ---------------------------------------------------------------------------------------
// Frequencies.

struct FreqCase {
    float rate;
    bool snap;
    double hz;
};

class HfoFree : public HfoTest, public ::testing::WithParamInterface<FreqCase> {};

TEST_P(HfoFree, RateCurveAndSemitoneSnap)
{
    const FreqCase& c = GetParam();
    CHFO* o = FreeSine(c.rate);
    o->m_pSnap->SetValue(c.snap ? 1.0f : 0.0f);
    ModuleHarness h(o);
    // The float phase drifts by about 0.1 % at the slowest rate, where a step is near its ulp.
    const double tolerance = c.hz * (c.hz < 1.0 ? 2e-3 : 5e-4);
    EXPECT_NEAR(Measure(h, c.hz), c.hz, tolerance) << "rate " << c.rate << " snap " << c.snap;
}

const FreqCase kFree[] = {
    {0.0f, false, 0.25549},        {0.25f, false, 4.0879}, {0.5f, false, 65.4064},
    {0.75f, false, 1046.50},       {1.0f, false, 16744.0}, {RateFor(70.0), false, 70.0},
    {RateFor(70.0), true, 69.296}, {0.5f, true, 65.4064},  {RateFor(430.0), true, 440.0},
};
INSTANTIATE_TEST_SUITE_P(Rates, HfoFree, ::testing::ValuesIn(kFree),
                         [](const ::testing::TestParamInfo<FreqCase>& i) { return "case" + std::to_string(i.index); });

struct FmCase {
    float ratio;
    bool snap;
    int scale;
    double factor;   // of the voice pitch
};

class HfoFm : public HfoTest, public ::testing::WithParamInterface<FmCase> {};

TEST_P(HfoFm, RatioOfTheVoicePitch)
{
    const FmCase& c = GetParam();
    CHFO* o = FreeSine(0.5f);
    o->m_pFM->SetValue(1.0f);
    o->m_pRatio->SetValue(c.ratio);
    o->m_pRatio->m_iPower = c.scale;
    o->m_pSnap->SetValue(c.snap ? 1.0f : 0.0f);
    ModuleHarness h(o);
    h.SetPitchHz(100.0f);
    const double hz = 100.0 * c.factor;
    EXPECT_NEAR(Measure(h, hz), hz, hz * 5e-4) << "ratio " << c.ratio << " snap " << c.snap << " scale " << c.scale;
}

const FmCase kFm[] = {
    {0.0f, false, 0, 1.0},  {1.0f, false, 0, 32.0}, {-1.0f, false, 0, 1.0 / 32.0},
    {0.1f, false, 0, 4.1},  {0.1f, true, 0, 4.0},   {-0.1f, false, 0, 1.0 / 4.1},
    {-0.1f, true, 0, 0.25}, {0.0f, false, 2, 0.25}, {1.0f, true, 7, 32.0 / 128.0},
};
INSTANTIATE_TEST_SUITE_P(Ratios, HfoFm, ::testing::ValuesIn(kFm),
                         [](const ::testing::TestParamInfo<FmCase>& i) { return "case" + std::to_string(i.index); });

TEST_F(HfoTest, FmWithoutAVoicePitch)
{
    CHFO* o = FreeSine(0.5f);
    o->m_pFM->SetValue(1.0f);
    o->m_pRatio->SetValue(0.1f);
    ModuleHarness h(o);
    EXPECT_NEAR(Measure(h, 2.04395 * 4.1), 2.04395 * 4.1, 0.005);
}

TEST_F(HfoTest, FrequenciesAboveNyquistPlayAtIt)
{
    // Ratio 32 of a 1 kHz voice: 32 kHz, clamped to half the sample rate (0.5 cycles per frame).
    CHFO* o = FreeSine(0.5f);
    o->m_pWaveform->SetValue((float)CHFO::kSaw);
    o->m_pFM->SetValue(1.0f);
    o->m_pRatio->SetValue(1.0f);
    ModuleHarness h(o);
    h.SetPitchHz(1000.0f);
    h.Render(40);
    bool finite = true;
    for (float v : h.Left()) finite = finite && std::isfinite(v);
    EXPECT_TRUE(finite);
    EXPECT_LE(PeakOf(h.Left(), 0, h.Frames()), 1.0);
    EXPECT_FALSE(o->m_bBroken);
}

// ---------------------------------------------------------------------------------------
// Shapes at 1000 frames per cycle.

struct Span {
    std::vector<float> x;
    double top, bottom, rising;   // largest, smallest, share of rising frames
    int signChanges;   // per cycle
};

Span Render1000(int waveform)
{
    CHFO* o = FreeSine(RateFor(44.1));
    o->m_pWaveform->SetValue((float)waveform);
    ModuleHarness h(o);
    h.RenderUntil(12000);
    Span s;
    s.x.assign(h.Left().begin() + 2000, h.Left().begin() + 12000);   // 10 cycles
    s.top = *std::max_element(s.x.begin(), s.x.end());
    s.bottom = *std::min_element(s.x.begin(), s.x.end());
    int up = 0, changes = 0;
    for (size_t i = 1; i < s.x.size(); i++) {
        if (s.x[i] > s.x[i - 1]) up++;
        if ((s.x[i] < 0.0f) != (s.x[i - 1] < 0.0f)) changes++;
    }
    s.rising = (double)up / (double)(s.x.size() - 1);
    s.signChanges = (int)std::lround(changes / 10.0);
    return s;
}

TEST_F(HfoTest, WaveShapes)
{
    Span saw = Render1000(CHFO::kSaw);
    EXPECT_NEAR(saw.top, 0.933, 0.01);
    EXPECT_NEAR(saw.bottom, -0.933, 0.01);
    EXPECT_GT(saw.rising, 0.95);
    EXPECT_EQ(saw.signChanges, 2);

    Span ramp = Render1000(CHFO::kRamp);
    EXPECT_NEAR(ramp.top, 0.933, 0.01);
    EXPECT_NEAR(ramp.bottom, -0.933, 0.01);
    EXPECT_LT(ramp.rising, 0.05);

    Span sq = Render1000(CHFO::kSquare);
    EXPECT_NEAR(sq.top, 0.933, 0.01);
    EXPECT_NEAR(sq.bottom, -0.933, 0.01);
    EXPECT_EQ(sq.signChanges, 2);
    // Away from its two edges per cycle the square stays between 0.66 and 0.93 in magnitude.
    size_t inside = 0, total = 0;
    for (size_t i = 20; i + 20 < sq.x.size(); i++) {
        bool nearEdge = false;
        for (size_t k = i - 20; k <= i + 20 && !nearEdge; k++) nearEdge = (sq.x[k] < 0.0f) != (sq.x[i] < 0.0f);
        if (nearEdge) continue;
        total++;
        float m = std::fabs(sq.x[i]);
        if (m >= 0.655f && m <= 0.935f) inside++;
    }
    EXPECT_EQ(inside, total);

    // The smoothing rounds the sharp corners of "Tri" a little.
    for (int w : {(int)CHFO::kTri, (int)CHFO::kSine}) {
        Span s = Render1000(w);
        const double tolerance = w == CHFO::kTri ? 0.02 : 0.005;
        EXPECT_NEAR(s.top, 1.0, tolerance) << w;
        EXPECT_NEAR(s.bottom, -1.0, tolerance) << w;
        EXPECT_EQ(s.signChanges, 2) << w;
    }
    // "Tri" is |sin| - |cos| of the half-speed pair: 90 degrees of the cycle apart from "Sine".
    Span tri = Render1000(CHFO::kTri);
    EXPECT_NEAR(CrossingFrequency(tri.x, 0, tri.x.size(), 44100), 44.1, 0.05);
}

TEST_F(HfoTest, TriStartsAtMinusOneAndSineAtZero)
{
    struct Case {
        int waveform;
        double at40;
    } cases[] = {{CHFO::kTri, -1.0}, {CHFO::kSine, 0.0}};
    for (const Case& c : cases) {
        CHFO* o = new CHFO;   // Rate 0: 0.255 Hz, practically still over 40 frames
        o->m_pWaveform->SetValue((float)c.waveform);
        ModuleHarness h(o);
        h.NoteOn(5000, 60, 100);
        h.RenderUntil(6000);
        EXPECT_NEAR(h.Left()[5040], c.at40, 0.005) << c.waveform;
    }
}

TEST_F(HfoTest, UnipolarOutput)
{
    CHFO* o = FreeSine(RateFor(100.0));
    o->m_pBipolar->SetValue(0.0f);
    o->m_pAmount->SetValue(0.8f);
    ModuleHarness h(o);
    h.Render(100);
    EXPECT_NEAR(*std::max_element(h.Left().begin() + 1000, h.Left().end()), 0.0, 0.002);
    EXPECT_NEAR(*std::min_element(h.Left().begin() + 1000, h.Left().end()), -0.8, 0.002);
}

TEST_F(HfoTest, FadeInOverOneFifthSecondAtHalf)
{
    // The fade gain is the ratio to the same module without fade.
    std::vector<float> out[2];
    for (int k = 0; k < 2; k++) {
        CHFO* o = new CHFO;
        o->m_pWaveform->SetValue((float)CHFO::kSine);
        o->m_pPhase->SetValue(0.25f);
        o->m_pFade->SetValue(k == 0 ? 0.5f : 0.0f);
        ModuleHarness h(o);
        h.NoteOn(1000, 60, 100);
        h.RenderUntil(12000);
        out[k] = h.Left();
    }
    for (double x : {0.25, 0.5, 0.75}) {
        size_t f = 1000 + (size_t)std::lround(x * 8820);
        EXPECT_NEAR(out[0][f] / out[1][f], x, 0.003) << x;
    }
    EXPECT_NEAR(out[0][1000 + 8840] / out[1][1000 + 8840], 1.0, 1e-3);
}

// ---------------------------------------------------------------------------------------
// Restarts.

// Whether a sine of f Hz restarted at frame `at`: it then follows sin(2 pi f t) from there.
bool RestartedAt(const std::vector<float>& x, long at, double f)
{
    for (long k = 100; k < 2000; k += 50)
        if (std::fabs(x[(size_t)(at + k)] - std::sin(2.0 * M_PI * f * k / 44100.0)) > 0.01) return false;
    return true;
}

TEST_F(HfoTest, NotesRestartUnlessLegatoWhileHeld)
{
    const double f = 65.4064 * std::exp2(16.0 * 0.25 - 8.0);   // 4.0879 Hz
    struct Case {
        const char* what;
        bool releaseFirst;   // a note-off without a note-on before the legato note
        bool holdFirst;   // a note held before the legato note
        bool restarts;
    } cases[] = {
        {"legato with a held note", false, true, false},
        {"legato after an unmatched note-off", true, false, true},
        {"legato alone", false, false, true},
    };
    for (const Case& c : cases) {
        CHFO* o = new CHFO;
        o->m_pRate->SetValue(0.25f);
        o->m_pWaveform->SetValue((float)CHFO::kSine);
        ModuleHarness h(o);
        h.SetVoiceNumber(0);
        if (c.releaseFirst) h.NoteOff(1000, 60, 0);
        if (c.holdFirst) h.NoteOn(1000, 60, 100, 0);
        h.NoteOn(6000, 62, 100, 0, true);
        h.RenderUntil(9000);
        EXPECT_EQ(RestartedAt(h.Left(), 6000, f), c.restarts) << c.what;
        if (c.holdFirst) {
            EXPECT_TRUE(RestartedAt(h.Left(), 1000, f)) << c.what;
        }
    }
}

TEST_F(HfoTest, AllNotesOffKeepsThePhase)
{
    std::vector<float> out[2];
    for (int k = 0; k < 2; k++) {
        CHFO* o = new CHFO;
        o->m_pRate->SetValue(0.5f);
        o->m_pWaveform->SetValue((float)CHFO::kTri);
        ModuleHarness h(o);
        h.NoteOn(100, 60, 100);
        if (k == 0) h.Controller(5000, 123, 0);
        h.RenderUntil(10000);
        out[k] = h.Left();
    }
    EXPECT_LT(std::fabs(out[0][5001]), std::fabs(out[1][5001]));   // the smoothing starts again from 0
    for (size_t i = 5100; i < 10000; i++) ASSERT_NEAR(out[0][i], out[1][i], 1e-4) << i;
}

// ---------------------------------------------------------------------------------------
// Voices and the second channel.

TEST_F(HfoTest, RandomPolyPhasePerCloneAlsoAfterAReset)
{
    CHFO* o = new CHFO;   // Rate 0: each voice stays near sin(2 pi N) after its restart
    o->m_pWaveform->SetValue((float)CHFO::kSine);
    o->m_pPhase->m_iFlags2 |= CHFO::kRandomPolyPhase;
    VoiceRig rig(o, 3);
    for (int k = 0; k < 3; k++) {
        rig.h.NoteOn(1000, 60, 100, k);
        rig.h.NoteOn(8000, 60, 100, k);
    }
    rig.h.Controller(5000, 123, 0);
    rig.Render(40);
    const double inc = 65.4064 * std::exp2(-8.0) / 44100.0;   // Rate 0: cycles per frame
    for (int k = 0; k < 3; k++) {
        const float N = 0.5f * LcgFloat(Lcg(1303u * (uint32_t)k)) - 1.0f;
        const double want = std::sin(2.0 * M_PI * (N + 200 * inc));   // 200 frames after the note
        EXPECT_NEAR(rig.voice[k][1200], want, 0.002) << "clone " << k;
        // After "all notes off" the clone draws its own sequence again from the start.
        EXPECT_NEAR(rig.voice[k][8200], want, 0.002) << "clone " << k;
    }
    // The master takes no voice's notes and has no random phase: it runs on from frame 0.
    EXPECT_NEAR(rig.h.Left()[1200], std::sin(2.0 * M_PI * 1200 * inc), 0.002);
}

TEST_F(HfoTest, TwinRendersTheRightChannelFromTheSecondValues)
{
    CHFO* o = FreeSine(0.5f);
    o->m_iChannels = 2;
    o->m_pRate->m_fValue2 = 0.75f;
    ModuleHarness h(o);
    h.Render(200);
    ASSERT_NE(o->m_pTwin, nullptr);
    EXPECT_NEAR(CrossingFrequency(h.Left(), 1024, h.Frames(), 44100), 65.4064, 0.05);
    EXPECT_NEAR(CrossingFrequency(h.Right(), 1024, h.Frames(), 44100), 1046.5, 0.5);
}

// ---------------------------------------------------------------------------------------
// Loading.

TEST_F(HfoTest, SavedModuleRendersTheSame)
{
    CHFO* src = new CHFO;
    src->m_pRate->SetValue(0.55f);
    src->m_pWaveform->SetValue(1.0f);
    src->m_pFM->SetValue(1.0f);
    src->m_pRatio->SetValue(0.3f);
    src->m_pRatio->m_iPower = 3;
    src->m_pFade->SetValue(0.4f);
    CStorage s;
    src->Save(&s);
    s.Rewind();
    CHFO* dst = new CHFO;
    dst->Load(&s);
    EXPECT_FALSE(s.m_bError);
    EXPECT_EQ(dst->m_iLoadedVersion, 0);
    EXPECT_EQ(dst->m_pRatio->m_iPower, 3);
    ModuleHarness a(src), b(dst);
    for (ModuleHarness* h : {&a, &b}) {
        h->SetPitchHz(110.0f);
        h->NoteOn(300, 60, 100);
        h->Render(60);
    }
    EXPECT_EQ(a.Left(), b.Left());
}

TEST_F(HfoTest, DamagedValuesStayBounded)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        float waveform, rate, ratio, phase, fade;
        int scale;
        bool fm;
        float pitch;
    } cases[] = {
        {"huge waveform", 1e9f, 0.5f, 0.0f, 0.0f, 0.0f, 0, false, 100.0f},
        {"negative waveform", -3.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0, false, 100.0f},
        {"rate beyond range", 1.0f, 40.0f, 0.0f, 0.0f, 0.0f, 0, false, 100.0f},
        {"huge ratio and phase", 2.0f, 0.5f, -1e30f, 1e30f, 0.0f, 0, true, 100.0f},
        {"scale option", 3.0f, 0.5f, 1.0f, 0.0f, 0.0f, 1000, true, 100.0f},
        {"negative scale option", 0.0f, 0.5f, 1.0f, 0.0f, 0.0f, -4, true, 100.0f},
        {"fade above 1", 4.0f, 0.5f, 0.0f, 0.0f, 7.0f, 0, false, 100.0f},
        {"NaN pitch", 0.0f, 0.5f, 0.5f, 0.0f, 0.0f, 0, true, nan},
        {"zero pitch", 1.0f, 0.5f, 0.5f, 0.0f, 0.0f, 0, true, 0.0f},
    };
    for (const Case& c : cases) {
        CHFO* src = new CHFO;
        src->m_pWaveform->SetValue(c.waveform);
        src->m_pRate->SetValue(c.rate);
        src->m_pRatio->SetValue(c.ratio);
        src->m_pRatio->m_iPower = c.scale;
        src->m_pPhase->SetValue(c.phase);
        src->m_pFade->SetValue(c.fade);
        src->m_pFM->SetValue(c.fm ? 1.0f : 0.0f);
        CStorage s;
        src->Save(&s);
        delete src;
        s.Rewind();
        CHFO* o = new CHFO;
        o->Load(&s);
        ModuleHarness h(o);
        h.SetPitchHz(c.pitch);
        h.NoteOn(300, 60, 100);
        h.Render(40);
        EXPECT_FALSE(o->m_bBroken) << c.what;
        bool finite = true;
        for (float v : h.Left()) finite = finite && std::isfinite(v);
        EXPECT_TRUE(finite) << c.what;
        EXPECT_LE(PeakOf(h.Left(), 0, h.Frames()), 1.0 + 1e-5) << c.what;
    }
}

}   // namespace
