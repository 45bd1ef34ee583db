// "Osc 1" as a module: its parameters, waveform numbers, saving and loading with the format
// version, the waveform preview, block lengths and hostile values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "GeneratorRig.h"
#include "Storage.h"
#include "TestSupport.h"

using namespace osc_test;
using testsupport::LoadModule;
using testsupport::SaveModule;

TEST(Osc1Module, ParametersAndSettings)
{
    COscillator osc;
    struct Row {
        const char* name;
        const char* longName;
        unsigned flags;
        float min, max, def;
    } rows[] = {
        {"Out", "Out", 49, 0.0f, 1.0f, 1.0f},          {"PW", "Pulse Width", 0x11, -1.0f, 1.0f, 0.0f},
        {"Phase", "Phase", 0x18011, 0.0f, 1.0f, 0.0f}, {"Detune", "Detune", 0x11, -1.0f, 1.0f, 0.0f},
        {"Freq", "Freq", 0x1D1, -1.0f, 1.0f, 0.0f},    {"Waveform", "Waveform", 4, 0.0f, 4.0f, 0.0f},
        {"Trigger", "Trigger", 4, 0.0f, 1.0f, 0.0f},
    };
    ASSERT_EQ(osc.m_iParamCount, 7);
    for (int i = 0; i < 7; ++i) {
        const CParam* p = osc.m_pParams[i];
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->m_pszName, rows[i].name);
        EXPECT_STREQ(p->m_pszLongName, rows[i].longName);
        EXPECT_EQ(p->m_iFlags, rows[i].flags) << rows[i].name;
        EXPECT_EQ(p->m_fMin, rows[i].min) << rows[i].name;
        EXPECT_EQ(p->m_fMax, rows[i].max) << rows[i].name;
        EXPECT_EQ(p->m_fDefault, rows[i].def) << rows[i].name;
        EXPECT_EQ(p->m_fValue, rows[i].def) << rows[i].name;
        EXPECT_EQ(p->m_iFlags2, 0) << rows[i].name;
    }
    EXPECT_EQ(osc.m_pPW, osc.m_pParams[kPW]);
    EXPECT_EQ(osc.m_pPhase, osc.m_pParams[kPhase]);
    EXPECT_EQ(osc.m_pDetune, osc.m_pParams[kDetune]);
    EXPECT_EQ(osc.m_pFreq, osc.m_pParams[kFreq]);
    EXPECT_EQ(osc.m_pWaveform, osc.m_pParams[kWaveform]);
    EXPECT_EQ(osc.m_pTrigger, osc.m_pParams[kTrigger]);
    EXPECT_EQ(osc.m_pPhase->m_bClamp, 0);

    // Freq shows cents of its one-octave range.
    CParam* freq = osc.m_pFreq;
    EXPECT_EQ(freq->m_iDisplay, 0x210);
    EXPECT_EQ(freq->m_fDisplayMin, 0.0f);
    EXPECT_EQ(freq->m_fDisplayMax, 1200.0f);
    for (auto [value, text] :
         {std::pair<float, const char*>{0.5f, "600cents"}, {-1.0f, "-1200cents"}, {0.0f, "0cents"}}) {
        freq->SetValue(value);
        EXPECT_STREQ(freq->GetValueText(), text);
    }

    const char* names[] = {"Saw", "Square", "Tri", "Ramp", "Sine"};
    for (int i = 0; i < kOscWaveformCount; ++i) EXPECT_STREQ(g_pszOscWaveformNames[i], names[i]);

    EXPECT_STREQ(osc.m_pszType, "Osc 1");
    EXPECT_STREQ(osc.m_pszCaption, "Osc 1");
    EXPECT_STREQ(osc.m_pszInfo, "");
    EXPECT_EQ(osc.m_iVersion, 2);
    EXPECT_TRUE(osc.m_iFlags & kMachineGenerator);
    EXPECT_EQ(osc.m_bSource, 1);
    EXPECT_EQ(osc.m_bNoHistory, 1);
    EXPECT_EQ(osc.m_iChannels, 1);
    EXPECT_EQ(osc.m_iPreviewFrames, 256);
    ASSERT_NE(osc.m_pPreview, nullptr);
    EXPECT_EQ(osc.m_pPreview->m_iCapacity, 256);
    EXPECT_NE(osc.m_pPreview->m_pChannel[1], nullptr);   // two channels
    EXPECT_EQ(osc.m_bPreviewRequest, 1);
    EXPECT_EQ(osc.m_bRestartPending, 1);
    EXPECT_EQ(osc.m_iRandomPolyPhase, -1);
    EXPECT_EQ(osc.m_iSeed, 1u);
}

// The Waveform value picks the waveform by its integer part (4 and 5 the sine); values
// outside 0..5 render nothing.
TEST(Osc1Module, WaveformNumbers)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float value;
        int number;
    } cases[] = {{0.0f, 0},  {-0.5f, 0}, {1.0f, 1},  {1.9f, 1},   {2.0f, 2},   {3.0f, 3}, {4.0f, 5},
                 {4.99f, 5}, {5.5f, 5},  {6.0f, -1}, {-1.0f, -1}, {1e30f, -1}, {nan, -1}};
    for (const Case& c : cases) {
        OscRig rig;
        rig.osc->m_pWaveform->m_fValue = c.value;
        EXPECT_EQ(rig.osc->WaveformNumber(), c.number) << c.value;
        rig.NextBlock();
        const float* x = rig.Pull();
        EXPECT_EQ(x == nullptr, c.number < 0) << c.value;
        if (x) {
            EXPECT_EQ(rig.osc->m_Osc.m_iWaveform, c.number);
        }
    }
    // A Waveform value of 4 sounds as the sine.
    OscRig a, b;
    a.Param(kWaveform, 4.0f);
    b.osc->m_pWaveform->m_fValue = 5.0f;
    const std::vector<float> x = a.Render(4), y = b.Render(4);
    EXPECT_EQ(x, y);
    EXPECT_NEAR(testsupport::Rms(std::vector<float>(x.begin() + 256, x.end())), std::sqrt(0.5), 0.02);
}

TEST(Osc1Module, SaveAndLoadKeepEverySetting)
{
    COscillator a;
    const float values[7] = {0.5f, -0.25f, 0.75f, 0.125f, -0.5f, 3.0f, 1.0f};
    for (int i = 0; i < 7; ++i) a.m_pParams[i]->SetValue(values[i]);
    a.m_pPhase->m_iFlags2 = kPhaseInitOnly | kRandomPolyPhase;
    a.m_pFreq->m_iPower = 2;
    const std::vector<unsigned char> bytes = SaveModule(a);
    ASSERT_GE(bytes.size(), 12u);
    int header;
    std::memcpy(&header, bytes.data() + 4, 4);
    EXPECT_EQ(header & 0xFF, 2);   // the format version

    COscillator b;
    ASSERT_TRUE(LoadModule(b, bytes));
    EXPECT_EQ(b.m_iLoadedVersion, 2);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(b.m_pParams[i]->m_fValue, values[i]) << i;
    EXPECT_EQ(b.m_pPhase->m_iFlags2, kPhaseInitOnly | kRandomPolyPhase);
    EXPECT_EQ(b.m_pFreq->m_iPower, 2);
    EXPECT_EQ(b.m_bRestartPending, 1);   // loading resets: the next block restarts
    EXPECT_EQ(b.m_bPreviewRequest, 1);
}

// Data older than version 2 of a free-running oscillator turns "Random Poly Phase" on.
TEST(Osc1Module, OldFreeRunningDataGetsRandomPolyPhase)
{
    struct Case {
        int version;
        float trigger;
        int flags2;
        int expected;
    } cases[] = {
        {1, 0.0f, 0, kRandomPolyPhase},
        {0, 0.0f, kPhaseInitOnly, kPhaseInitOnly | kRandomPolyPhase},
        {1, 1.0f, 0, 0},
        {2, 0.0f, 0, 0},
        {2, 0.0f, kPhaseInitOnly, kPhaseInitOnly},
    };
    for (const Case& c : cases) {
        COscillator a;
        a.m_iVersion = c.version;
        a.m_pTrigger->SetValue(c.trigger);
        a.m_pPhase->m_iFlags2 = c.flags2;
        COscillator b;
        ASSERT_TRUE(LoadModule(b, SaveModule(a)));
        EXPECT_EQ(b.m_pPhase->m_iFlags2, c.expected) << "version " << c.version << ", trigger " << c.trigger;
    }
}

// A reset (and every load) restarts the waveform with the fade at the next block.
TEST(Osc1Module, ResetRestartsWithTheFade)
{
    OscRig rig;
    rig.SetPitch(441.0f);
    rig.Render(3);
    rig.osc->Reset();
    const std::vector<float> x = rig.Render(1);
    const float fade[5] = {0.0f, -0.49f, -0.735f, -0.8575f, -0.98f};
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(x[k], fade[k], 2e-5) << k;

    rig.Render(3);
    ASSERT_TRUE(LoadModule(*rig.osc, SaveModule(*rig.osc)));
    const std::vector<float> y = rig.Render(1);
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(y[k], fade[k], 2e-5) << k;
}

// The preview holds one cycle of the current waveform (starting at phase 0.025, four samples
// late), rendered when asked for.
TEST(Osc1Module, PreviewShowsOneCycle)
{
    OscRig rig;
    rig.Param(kWaveform, 4.0f);
    rig.Render(1);
    EXPECT_EQ(rig.osc->m_bPreviewRequest, 0);
    const CSignalBuffer* p = rig.osc->m_pPreview;
    ASSERT_EQ(p->m_iLength, 256);
    for (int k = 4; k < 256; ++k)
        ASSERT_NEAR(p->m_pLeft[k], std::sin(2.0 * M_PI * (0.025 + (k - 3) / 256.0)), 1e-5) << k;

    // A waveform change shows only once the panel asks for a new preview.
    const std::vector<float> sine(p->m_pLeft, p->m_pLeft + 256);
    rig.Param(kWaveform, 1.0f);
    rig.Param(kPW, 0.5f);
    rig.Render(1);
    EXPECT_EQ(std::vector<float>(p->m_pLeft, p->m_pLeft + 256), sine);
    rig.osc->m_bPreviewRequest = 1;
    rig.Render(1);
    EXPECT_EQ(rig.osc->m_bPreviewRequest, 0);
    // A square of pulse width 0.75 (the sine's pulse limit applies to this first square
    // preview): low for the first three quarters of the cycle after phase 0.025.
    int low = 0, high = 0;
    for (int k = 20; k < 256; ++k) {
        if (p->m_pLeft[k] < -0.9f) ++low;
        if (p->m_pLeft[k] > 0.9f) ++high;
    }
    EXPECT_NEAR(low, 0.75 * 256 - 23, 6);
    EXPECT_NEAR(high, 0.25 * 256, 6);
}

// Blocks of any length up to 256 continue one another seamlessly.
TEST(Osc1Module, BlockLengthsDoNotChangeTheSound)
{
    for (int waveform : {0, 1, 2, 4}) {
        OscRig whole, parts;
        whole.Param(kWaveform, (float)waveform);
        parts.Param(kWaveform, (float)waveform);
        whole.Param(kTrigger, 1.0f);
        parts.Param(kTrigger, 1.0f);
        const std::vector<float> ref = whole.Render(4);
        std::vector<float> got;
        for (int n : {1, 63, 64, 128, 255, 256, 47, 1, 1, 208}) {
            parts.NextBlock();
            parts.drivers[0].PropagateTriggerSignals(&parts.pitch, nullptr, false, -1);
            CSignalBuffer* out = parts.osc->GetData(n);
            ASSERT_NE(out, nullptr);
            ASSERT_EQ(out->m_iLength, n);
            got.insert(got.end(), out->m_pLeft, out->m_pLeft + n);
        }
        ASSERT_EQ(got.size(), ref.size());
        for (size_t i = 0; i < ref.size(); ++i) ASSERT_EQ(got[i], ref[i]) << "waveform " << waveform << " sample " << i;
    }
    // A block longer than the buffers renders nothing and leaves the buffer silent.
    OscRig rig;
    rig.NextBlock();
    rig.drivers[0].PropagateTriggerSignals(&rig.pitch, nullptr, false, -1);
    CSignalBuffer* out = rig.osc->GetData(300);
    ASSERT_NE(out, nullptr);
    EXPECT_LE(out->m_iLength, 256);
    EXPECT_EQ(testsupport::Peak(out->m_pLeft, (size_t)out->m_iLength), 0.0);
}

// Pitches, phases and settings that are not numbers or far out of range keep the output
// finite and bounded (a phase thrown across several cycles per sample may leave the
// triangle's formula range, up to three times full scale), and the module keeps running.
TEST(Osc1Module, HostileValuesStayFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        float hz, phaseSignal;
        int param;
        float value;
    } cases[] = {
        {"pitch NaN", nan, 0.0f, -1, 0.0f},      {"pitch infinite", inf, 0.0f, -1, 0.0f},
        {"pitch -1e30", -1e30f, 0.0f, -1, 0.0f}, {"pitch 1e6", 1e6f, 0.0f, -1, 0.0f},
        {"phase NaN", 440.0f, nan, -1, 0.0f},    {"phase 1e30", 440.0f, 1e30f, -1, 0.0f},
        {"phase -inf", 440.0f, -inf, -1, 0.0f},  {"Freq NaN", 440.0f, 0.0f, kFreq, nan},
        {"Freq 1e9", 440.0f, 0.0f, kFreq, 1e9f}, {"Detune infinite", 440.0f, 0.0f, kDetune, inf},
        {"PW NaN", 440.0f, 0.0f, kPW, nan},      {"Phase NaN", 440.0f, 0.0f, kPhase, nan},
    };
    for (int waveform : {0, 1, 2, 4})
        for (int oversampling : {1, 16})
            for (const Case& c : cases) {
                OscRig rig(oversampling);
                rig.withPhase = true;
                rig.Param(kWaveform, (float)waveform);
                rig.SetPitch(c.hz);
                rig.SetPhaseSignal(c.phaseSignal);
                if (c.param >= 0) rig.osc->m_pParams[c.param]->m_fValue = c.value;
                const std::vector<float> x = rig.Render(8);
                ASSERT_EQ(x.size(), 8u * kBlock) << c.what;
                double peak = 0.0;
                bool finite = true;
                for (float v : x) {
                    finite = finite && std::isfinite(v);
                    peak = std::fmax(peak, std::fabs(v));
                }
                EXPECT_TRUE(finite) << c.what << ", waveform " << waveform << " x" << oversampling;
                EXPECT_LT(peak, 5.0) << c.what << ", waveform " << waveform << " x" << oversampling;
                EXPECT_EQ(rig.osc->m_bBroken, 0) << c.what;
            }
}

// The steady saw and ramp run as AVX code where the processor has it and as SSE2 code
// elsewhere: both give every output bit the same, at pitches that wrap rarely and every few
// samples, with and without a phase offset.
TEST(Osc1Module, AvxAndSse2SteadyRunsGiveTheSameBits)
{
    // The processor's AVX is used when it has it.
    EXPECT_EQ(COscillator::AvxSupported(), COscillator::s_bAvx);
    if (!COscillator::AvxSupported()) GTEST_SKIP() << "this processor has no AVX";
    struct Restore {
        bool avx = COscillator::s_bAvx;
        ~Restore() { COscillator::s_bAvx = avx; }
    } restore;
    for (int waveform : {0, 3}) {   // "Saw", "Ramp"
        for (float hz : {55.0f, 440.0f, 3520.0f, 13000.0f}) {
            for (float phase : {0.0f, 0.3f}) {
                SCOPED_TRACE(testing::Message() << "waveform " << waveform << " at " << hz << " Hz, phase " << phase);
                std::vector<float> y[2];
                for (int avx : {0, 1}) {
                    COscillator::s_bAvx = avx != 0;
                    OscRig rig;
                    rig.Param(kWaveform, (float)waveform);
                    rig.Param(kPhase, phase);
                    rig.SetPitch(hz);
                    y[avx] = rig.Render(12);
                }
                ASSERT_EQ(y[0].size(), y[1].size());
                EXPECT_EQ(0, std::memcmp(y[0].data(), y[1].data(), y[0].size() * sizeof(float)));
                EXPECT_GT(testsupport::Rms(y[1]), 0.1);
            }
        }
    }
}
