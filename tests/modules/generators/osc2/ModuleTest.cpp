// "Osc 2" as a module: its parameters and settings, the registry row, waveform numbers, saving
// and loading with the format version and damaged stored values, the preview, block lengths and
// hostile values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "GeneratorRig.h"
#include "MachineRegistry.h"
#include "Storage.h"
#include "TestSupport.h"

using namespace osc2_test;
using testsupport::LoadModule;
using testsupport::SaveModule;

TEST(Osc2Module, ParametersAndSettings)
{
    COscillator2 osc;
    struct Row {
        const char* name;
        const char* longName;
        unsigned flags;
        float min, max;
    } rows[kParamCount] = {
        {"Out", "Out", 49, 0.0f, 1.0f},
        {"PW", "Pulse Width", 0x11, -1.0f, 1.0f},
        {"Phase", "Phase", 0x18011, 0.0f, 1.0f},
        {"Tune", "Tune", 0x11, -1.0f, 1.0f},
        {"Freq", "Freq", 0x1D1, -1.0f, 1.0f},
        {"Mix", "Osc Mix", 0x11, -1.0f, 1.0f},
        {"Tune2", "Tune2", 0x11, -1.0f, 1.0f},
        {"Freq2", "Freq2", 0x1D1, 0.0f, 1.0f},
        {"Ringmod", "Ringmod", 0x11, 0.0f, 1.0f},
        {"Waveform", "Waveform", 4, 0.0f, 4.0f},
        {"Waveform2", "Waveform2", 4, 0.0f, 4.0f},
        {"Trigger", "Trigger", 4, 0.0f, 1.0f},
        {"HardSync", "HardSync", 4, 0.0f, 1.0f},
    };
    ASSERT_EQ(osc.m_iParamCount, (int)kParamCount);
    for (int i = 0; i < kParamCount; ++i) {
        const CParam* p = osc.m_pParams[i];
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->m_pszName, rows[i].name);
        EXPECT_STREQ(p->m_pszLongName, rows[i].longName);
        EXPECT_EQ(p->m_iFlags, rows[i].flags) << rows[i].name;
        EXPECT_EQ(p->m_fMin, rows[i].min) << rows[i].name;
        EXPECT_EQ(p->m_fMax, rows[i].max) << rows[i].name;
        EXPECT_EQ(p->m_fDefault, i == kOut ? 1.0f : 0.0f) << rows[i].name;
        EXPECT_EQ(p->m_iFlags2, 0) << rows[i].name;
    }
    CParam* const fields[kParamCount] = {
        osc.m_pOut,   osc.m_pPW,      osc.m_pPhase,    osc.m_pTune,      osc.m_pFreq,    osc.m_pMix,     osc.m_pTune2,
        osc.m_pFreq2, osc.m_pRingmod, osc.m_pWaveform, osc.m_pWaveform2, osc.m_pTrigger, osc.m_pHardSync};
    for (int i = 0; i < kParamCount; ++i) EXPECT_EQ(fields[i], osc.m_pParams[i]) << i;
    EXPECT_EQ(osc.m_pPhase->m_bClamp, 0);

    // Freq spans one octave either way, Freq2 0 to 4 octaves (range 2 x scale 2), shown in cents.
    for (CParam* p : {osc.m_pFreq, osc.m_pFreq2}) {
        EXPECT_EQ(p->m_iDisplay, 0x210);
        EXPECT_EQ(p->m_fDisplayMin, 0.0f);
        EXPECT_EQ(p->m_pszText, nullptr);
    }
    EXPECT_EQ(osc.m_pFreq->m_fDisplayMax, 1200.0f);
    EXPECT_EQ(osc.m_pFreq2->m_fDisplayMax, 4800.0f);
    EXPECT_EQ(osc.m_pFreq2->m_iRangeIndex, 1);
    EXPECT_EQ(osc.m_pFreq2->m_fRangeScale, 2.0f);
    EXPECT_EQ(COscillator2::FreqScale(osc.m_pFreq), 1.0f);
    EXPECT_EQ(COscillator2::FreqScale(osc.m_pFreq2), 4.0f);
    osc.m_pFreq->SetValue(0.5f);
    EXPECT_STREQ(osc.m_pFreq->GetValueText(), "600cents");

    EXPECT_STREQ(osc.m_pszType, "Osc 2");
    EXPECT_STREQ(osc.m_pszCaption, "Osc 2");
    EXPECT_STREQ(osc.m_pszInfo, "");
    EXPECT_EQ(osc.m_iVersion, 3);
    EXPECT_TRUE(osc.m_iFlags & kMachineGenerator);
    EXPECT_EQ(osc.m_bSource, 1);
    EXPECT_EQ(osc.m_bNoHistory, 1);
    EXPECT_EQ(osc.m_iBlockSize, 512);
    EXPECT_EQ(osc.m_iChannels, 1);
    EXPECT_EQ(osc.m_iPreviewFrames, 256);
    ASSERT_NE(osc.m_pPreview, nullptr);
    EXPECT_EQ(osc.m_pPreview->m_iCapacity, 256);
    EXPECT_NE(osc.m_pPreview->m_pChannel[1], nullptr);   // two channels
    EXPECT_EQ(osc.m_bPreviewRequest, 1);
    EXPECT_EQ(osc.m_bPreviewRestart, 1);
    EXPECT_EQ(osc.m_bRestartPending, 1);
    EXPECT_EQ(osc.m_iRandomPolyPhase, -1);
    EXPECT_EQ(osc.m_iSeed, 1u);
    for (const KRamp* r : {&osc.m_MixRamp, &osc.m_RingRamp, &osc.m_Freq2Ramp, &osc.m_PhaseRamp, &osc.m_FreqRamp,
                           &osc.m_Tune2Ramp, &osc.m_TuneRamp}) {
        EXPECT_EQ(r->m_iSteps, 64);
        EXPECT_TRUE(r->IsIdle());
    }
}

// The registry row "Osc 2" creates this module, 64-byte aligned; its output is 512 frames deep.
TEST(Osc2Module, RegistryRowCreatesTheModule)
{
    const int row = MachineRegistry.Find("Osc 2", "Generator");
    ASSERT_EQ(row, 17);
    std::unique_ptr<CMachine> m(MachineRegistry.Get(row)->CreateMachine());
    ASSERT_NE(dynamic_cast<COscillator2*>(m.get()), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m.get()) % 64, 0u);
    CSignalBuffer* out = m->GetData(256);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->m_iCapacity, 512);
    EXPECT_EQ(out->m_iLength, 256);
    // Without a pitch signal it plays a rising saw at about 2 Hz from its fade-in on.
    EXPECT_EQ(out->m_pLeft[0], 0.0f);
    EXPECT_LT(out->m_pLeft[100], -0.9f);
    EXPECT_GT(out->m_pLeft[255], out->m_pLeft[100]);
}

// A Waveform value picks its waveform by its integer part (4 and 5 the sine); values outside
// that range render silence.
TEST(Osc2Module, WaveformNumbers)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float value;
        int number;
    } cases[] = {{0.0f, 0},  {-0.5f, 0}, {1.0f, 1},  {1.9f, 1},   {2.0f, 2},   {3.0f, 3}, {4.0f, 4},
                 {4.99f, 4}, {5.5f, 5},  {6.0f, -1}, {-1.0f, -1}, {1e30f, -1}, {nan, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(COscillator2::WaveformNumber(c.value), c.number) << c.value;
        for (int which : {kWaveform, kWaveform2}) {
            Osc2Rig rig;
            rig.Solo(which == kWaveform ? 1 : 2);
            rig.Render(2);
            rig.osc->m_pParams[which]->m_fValue = c.value;
            rig.NextBlock();
            const float* x = rig.Pull();
            ASSERT_NE(x, nullptr);
            if (c.number < 0) {
                EXPECT_EQ(testsupport::Peak(x, kBlock), 0.0) << c.value;
                EXPECT_TRUE(rig.osc->m_pOutput->m_bSilent) << c.value;
            } else {
                EXPECT_GT(testsupport::Peak(x, kBlock), 0.5) << c.value;
                const MinBlepSync& o = which == kWaveform ? rig.osc->m_Osc1 : rig.osc->m_Osc2;
                EXPECT_EQ(o.m_iWaveform, c.number);
            }
        }
    }
    // 5 sounds as 4, the sine.
    Osc2Rig a, b;
    a.Param(kWaveform, 4.0f);
    a.Param(kWaveform2, 4.0f);
    b.osc->m_pWaveform->m_fValue = 5.0f;
    b.osc->m_pWaveform2->m_fValue = 5.0f;
    EXPECT_EQ(a.Render(4), b.Render(4));
}

TEST(Osc2Module, SaveAndLoadKeepEverySetting)
{
    COscillator2 a;
    const float values[kParamCount] = {0.5f, -0.25f, 0.75f, 0.125f, -0.5f, 0.3f, -0.7f,
                                       0.6f, 0.4f,   3.0f,  2.0f,   1.0f,  1.0f};
    for (int i = 0; i < kParamCount; ++i) a.m_pParams[i]->SetValue(values[i]);
    a.m_pPhase->m_iFlags2 = kPhaseInitOnly | kRandomPolyPhase;
    a.m_pFreq->m_iPower = 2;
    a.m_pFreq2->m_iRangeIndex = 2;
    const std::vector<unsigned char> bytes = SaveModule(a);
    ASSERT_GE(bytes.size(), 12u);
    int header;
    std::memcpy(&header, bytes.data() + 4, 4);
    EXPECT_EQ(header & 0xFF, 3);   // the format version

    Osc2Rig rig;
    rig.Render(3);
    COscillator2& b = *rig.osc;
    ASSERT_TRUE(LoadModule(b, bytes));
    EXPECT_EQ(b.m_iLoadedVersion, 3);
    for (int i = 0; i < kParamCount; ++i) EXPECT_EQ(b.m_pParams[i]->m_fValue, values[i]) << i;
    EXPECT_EQ(b.m_pPhase->m_iFlags2, kPhaseInitOnly | kRandomPolyPhase);
    EXPECT_EQ(b.m_pFreq->m_iPower, 2);
    EXPECT_EQ(b.m_pFreq2->m_iRangeIndex, 2);
    EXPECT_EQ(b.m_pFreq2->m_fRangeScale, 2.0f);   // kept from construction
    // Loading resets: the next block restarts both oscillators and renders the preview.
    EXPECT_EQ(b.m_bRestartPending, 1);
    EXPECT_EQ(b.m_bPreviewRequest, 1);
    EXPECT_EQ(b.m_bPreviewRestart, 1);
    EXPECT_EQ(SaveModule(b), bytes);
}

// Data older than version 3 of an oscillator that was not retriggered turns "Random Poly
// Phase" on; other data keeps its option bits.
TEST(Osc2Module, OldFreeRunningDataGetsRandomPolyPhase)
{
    struct Case {
        int version;
        float trigger;
        int flags2;
        int expected;
    } cases[] = {
        {2, 0.0f, 0, kRandomPolyPhase},
        {0, 0.0f, kPhaseInitOnly, kPhaseInitOnly | kRandomPolyPhase},
        {2, 1.0f, 0, 0},
        {1, 0.5f, 0, 0},
        {3, 0.0f, 0, 0},
        {3, 0.0f, kPhaseInitOnly, kPhaseInitOnly},
    };
    for (const Case& c : cases) {
        COscillator2 a;
        a.m_iVersion = c.version;
        a.m_pTrigger->SetValue(c.trigger);
        a.m_pPhase->m_iFlags2 = c.flags2;
        COscillator2 b;
        ASSERT_TRUE(LoadModule(b, SaveModule(a)));
        EXPECT_EQ(b.m_pPhase->m_iFlags2, c.expected) << "version " << c.version << ", trigger " << c.trigger;
    }
}

// Stored values far outside their ranges, range and power indices from a damaged file and
// data cut anywhere load without harm: every block keeps its length and stays finite, at the
// engine rate and oversampled, master and clone.
TEST(Osc2Module, DamagedStoredValuesStayBounded)
{
    struct Case {
        const char* what;
        int param;
        float value;
    } cases[] = {
        {"Waveform huge", kWaveform, 1e30f}, {"Waveform2 negative", kWaveform2, -7.0f},
        {"Freq huge", kFreq, 1e30f},         {"Freq2 huge", kFreq2, 3e38f},
        {"Freq2 very low", kFreq2, -1e30f},  {"Tune huge", kTune, 1e30f},
        {"Tune2 low", kTune2, -3e38f},       {"PW huge", kPW, 1e30f},
        {"Phase huge", kPhase, 1e30f},       {"Mix huge", kMix, 3e38f},
        {"Ringmod huge", kRingmod, -3e38f},  {"Trigger 2", kTrigger, 2.0f},
        {"HardSync 0.5", kHardSync, 0.5f},
    };
    for (const Case& c : cases)
        for (int oversampling : {1, 16}) {
            COscillator2 a;
            a.m_pParams[c.param]->m_fValue = c.value;
            a.m_pHardSync->m_fValue = c.param == kHardSync ? c.value : 1.0f;
            a.m_pFreq->m_iRangeIndex = 255;
            a.m_pFreq->m_iPower = 2;
            a.m_pFreq2->m_iRangeIndex = 200;
            a.m_pFreq2->m_iPower = -5;
            const std::vector<unsigned char> bytes = SaveModule(a);
            Osc2Rig rig(oversampling);
            ASSERT_TRUE(LoadModule(*rig.osc, bytes)) << c.what;
            EXPECT_EQ(rig.osc->m_pParams[c.param]->m_fValue, c.value);
            EXPECT_EQ(COscillator2::FreqScale(rig.osc->m_pFreq2), 2.0f);   // an index past the table: 1 x 2
            rig.osc->SetVoiceCount(1);
            for (int block = 0; block < 6; ++block) {
                rig.NextBlock();
                for (int v = 0; v < 2; ++v) {
                    const float* x = rig.Pull(v);
                    ASSERT_NE(x, nullptr) << c.what;
                    EXPECT_EQ(rig.Voice(v)->m_pOutput->m_iLength, kBlock);
                    for (int i = 0; i < kBlock; ++i) ASSERT_TRUE(std::isfinite(x[i])) << c.what << " sample " << i;
                    // Either a bounded sound or silenced as broken by the module base.
                    if (!rig.Voice(v)->m_bBroken) {
                        EXPECT_LT(testsupport::Peak(x, kBlock), 4.0) << c.what;
                    }
                }
            }
            const CSignalBuffer* p = rig.osc->m_pPreview;
            for (int i = 0; i < p->m_iLength; ++i)
                ASSERT_TRUE(std::isfinite(p->m_pLeft[i]) || c.param == kMix) << c.what;
        }

    // Data cut at every length loads what it holds and renders.
    COscillator2 full;
    for (int i = 1; i < kParamCount; ++i) full.m_pParams[i]->SetValue(full.m_pParams[i]->m_fMax);
    const std::vector<unsigned char> bytes = SaveModule(full);
    for (size_t len = 4; len < bytes.size(); len += 5) {
        std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + (long)len);
        const uint32_t size = (uint32_t)len;   // the chunk ends where the data was cut
        std::memcpy(cut.data(), &size, 4);
        Osc2Rig rig;
        LoadModule(*rig.osc, cut);
        const std::vector<float> x = rig.Render(2);
        ASSERT_EQ(x.size(), 2u * kBlock) << len;
        for (float v : x) ASSERT_TRUE(std::isfinite(v)) << len;
    }
}

// A reset (and every load) restarts both oscillators with the fade at the next block.
TEST(Osc2Module, ResetRestartsWithTheFade)
{
    Osc2Rig rig;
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

// The preview holds one cycle of oscillator 1 (starting at phase 3/128, four points late) mixed
// with oscillator 2 as set; it is rendered when asked for, by the master only.
TEST(Osc2Module, PreviewShowsOneCycleOfTheSettings)
{
    Osc2Rig rig;
    rig.Param(kWaveform, 4.0f);
    rig.Param(kWaveform2, 1.0f);
    rig.Param(kMix, -1.0f);
    rig.Render(1);
    EXPECT_EQ(rig.osc->m_bPreviewRequest, 0);
    const CSignalBuffer* p = rig.osc->m_pPreview;
    ASSERT_EQ(p->m_iLength, 256);
    for (int k = 4; k < 256; ++k)
        ASSERT_NEAR(p->m_pLeft[k], std::sin(2.0 * M_PI * (0.0234375 + (k - 3) / 256.0)), 1e-5) << k;

    // Nothing changes until the panel asks again.
    const std::vector<float> sine(p->m_pLeft, p->m_pLeft + 256);
    rig.Param(kMix, 1.0f);
    rig.Render(1);
    EXPECT_EQ(std::vector<float>(p->m_pLeft, p->m_pLeft + 256), sine);

    // Oscillator 2 alone: a square of pulse width 0.5 after a Reset holds one low and one high
    // part of about 128 points each.
    rig.osc->Reset();
    rig.Render(1);
    int low = 0, high = 0;
    for (int k = 8; k < 256; ++k) {
        if (p->m_pLeft[k] < -0.9f) ++low;
        if (p->m_pLeft[k] > 0.9f) ++high;
    }
    EXPECT_NEAR(low, 128 - 8, 8);
    EXPECT_NEAR(high, 128 - 6, 8);

    // Two cycles of oscillator 2 with Freq2 at one octave; the ring blend shows their product.
    Osc2Rig ring;
    ring.Param(kWaveform, 4.0f);
    ring.Param(kWaveform2, 4.0f);
    ring.Param(kFreq2, 0.25f);
    ring.Param(kRingmod, 1.0f);
    ring.Render(1);
    const float* q = ring.osc->m_pPreview->m_pLeft;
    for (int k = 4; k < 256; ++k) {
        const double ph = 0.0234375 + (k - 3) / 256.0, ph2 = 0.0234375 + 2.0 * (k - 3) / 256.0;
        ASSERT_NEAR(q[k], std::sin(2.0 * M_PI * ph) * std::sin(2.0 * M_PI * ph2), 1e-5) << k;
    }

    // A clone never renders a preview.
    rig.osc->SetVoiceCount(1);
    rig.NextBlock();
    rig.Pull(0);
    rig.Pull(1);
    EXPECT_EQ(rig.Voice(1)->m_bPreviewRequest, 1);
    EXPECT_EQ(rig.Voice(1)->m_pPreview->m_iLength, 256);
    EXPECT_EQ(testsupport::Peak(rig.Voice(1)->m_pPreview->m_pLeft, 256), 0.0);
}

// Blocks of any length continue one another seamlessly, also past the 256 frames the pitch
// and parameter signals hold (up to the 512 of the output); longer blocks render nothing.
TEST(Osc2Module, BlockLengthsDoNotChangeTheSound)
{
    for (int waveform : {0, 1, 2, 4})
        for (bool sync : {false, true}) {
            Osc2Rig whole, parts;
            for (Osc2Rig* r : {&whole, &parts}) {
                r->Param(kWaveform, (float)waveform);
                r->Param(kWaveform2, (float)((waveform + 1) % 5));
                r->Param(kFreq2, 0.3f);
                r->Param(kTrigger, 1.0f);
                r->Param(kHardSync, sync ? 1.0f : 0.0f);
                r->SetPitch(300.0f);
            }
            const std::vector<float> ref = whole.Render(6);
            std::vector<float> got;
            for (int n : {1, 63, 64, 128, 255, 256, 47, 1, 1, 208, 400, 112}) {
                parts.NextBlock();
                const float* x = parts.Pull(0, n);
                ASSERT_NE(x, nullptr);
                ASSERT_EQ(parts.osc->m_pOutput->m_iLength, n);
                got.insert(got.end(), x, x + n);
            }
            ASSERT_EQ(got.size(), ref.size());
            for (size_t i = 0; i < ref.size(); ++i)
                ASSERT_EQ(got[i], ref[i]) << "waveform " << waveform << " sync " << sync << " sample " << i;
        }
    Osc2Rig rig;
    rig.NextBlock();
    const float* x = rig.Pull(0, 600);
    ASSERT_NE(x, nullptr);
    EXPECT_LE(rig.osc->m_pOutput->m_iLength, 512);
    EXPECT_EQ(testsupport::Peak(x, (size_t)rig.osc->m_pOutput->m_iLength), 0.0);
}

// Pitches, phases and settings that are not numbers or far out of range keep the output finite
// and bounded, and the module keeps running.
TEST(Osc2Module, HostileValuesStayFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        float hz, phaseSignal;
        int param;
        float value;
    } cases[] = {
        {"pitch NaN", nan, 0.0f, -1, 0.0f},        {"pitch infinite", inf, 0.0f, -1, 0.0f},
        {"pitch -1e30", -1e30f, 0.0f, -1, 0.0f},   {"pitch 1e6", 1e6f, 0.0f, -1, 0.0f},
        {"pitch -440", -440.0f, 0.0f, -1, 0.0f},   {"pitch 0", 0.0f, 0.0f, -1, 0.0f},
        {"phase NaN", 440.0f, nan, -1, 0.0f},      {"phase 1e30", 440.0f, 1e30f, -1, 0.0f},
        {"phase -inf", 440.0f, -inf, -1, 0.0f},    {"Freq NaN", 440.0f, 0.0f, kFreq, nan},
        {"Freq 1e9", 440.0f, 0.0f, kFreq, 1e9f},   {"Tune infinite", 440.0f, 0.0f, kTune, inf},
        {"Freq2 1e9", 440.0f, 0.0f, kFreq2, 1e9f}, {"Tune2 -inf", 440.0f, 0.0f, kTune2, -inf},
        {"PW NaN", 440.0f, 0.0f, kPW, nan},        {"Phase NaN", 440.0f, 0.0f, kPhase, nan},
    };
    for (int waveform : {0, 1, 2, 4})
        for (int oversampling : {1, 16})
            for (const Case& c : cases) {
                Osc2Rig rig(oversampling);
                rig.withPhase = true;
                rig.Param(kWaveform, (float)waveform);
                rig.Param(kWaveform2, (float)((waveform + 2) % 5));
                rig.Param(kFreq2, 0.4f);
                rig.Param(kHardSync, 1.0f);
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
                // A hard-synced triangle run backward at many times the Nyquist frequency (only
                // the oversampled render allows that) piles its corners up to about 17.
                EXPECT_LT(peak, oversampling > 1 ? 20.0 : 5.0)
                    << c.what << ", waveform " << waveform << " x" << oversampling;
                EXPECT_EQ(rig.osc->m_bBroken, 0) << c.what << ", waveform " << waveform << " x" << oversampling;
            }
}
