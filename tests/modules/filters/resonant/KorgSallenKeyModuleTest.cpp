// The "MS20" and "SKF" modules: their kernel tables, and their sound as modules (the module's
// parameters reaching the kernels: mode, type, resonance and its option, saturation, key
// tracking from the voice pitch, the second channel on the clone).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "FilterModuleRig.h"
#include "modules/filters/kernels/KorgFilter.h"
#include "modules/filters/kernels/SallenKeyFilter.h"

using namespace filtermod;
using testsupport::ModuleHarness;
using testsupport::Signal;

namespace {

// Gain in dB at the cutoff of a two-pole filter with damping d: the peak 1 / d.
double PeakDb(double d)
{
    return testsupport::ToDb(1.0 / d);
}

}   // namespace

// One kernel per mode and a clone of each, every one its own object of the module's class.
TEST(KorgSallenKeyModules, KernelTables)
{
    const char* modeNames[] = {"Lowpass", "Highpass", "Bandpass", "Notch"};
    std::unique_ptr<CResonantFilter> ms20(MakeResonant(kResonantMS20));
    std::unique_ptr<CResonantFilter> skf(MakeResonant(kResonantSKF));
    ASSERT_EQ(ms20->m_iFilterCount, 2);
    ASSERT_EQ(skf->m_iFilterCount, 4);
    for (int e = 0; e < 4; e++)
        for (int c = 0; c < 2; c++) {
            if (e < 2) {
                FilterCode* k = ms20->Kernel(e, c);
                ASSERT_NE(dynamic_cast<KorgFilter*>(k), nullptr) << e << " " << c;
                EXPECT_EQ(k->m_iMode, e);
                EXPECT_STREQ(k->m_szName, modeNames[e]);
            }
            FilterCode* k = skf->Kernel(e, c);
            ASSERT_NE(dynamic_cast<SallenKeyFilter*>(k), nullptr) << e << " " << c;
            EXPECT_EQ(k->m_iMode, e);
            EXPECT_STREQ(k->m_szName, modeNames[e]);
        }
    EXPECT_NE(ms20->Kernel(0, 0), ms20->Kernel(0, 1));
    EXPECT_NE(skf->Kernel(3, 0), skf->Kernel(3, 1));
    EXPECT_EQ(ms20->Kernel(2, 0), nullptr);
    EXPECT_EQ(skf->Kernel(4, 0), nullptr);
}

// The module's knobs reach the kernels: -6 dB at the cutoff without resonance, the slope of
// "Type", and the peak of full "Fixed Q" resonance (MS20: K = 1.988, the 4-pole 0.86 of it;
// SKF: k = 1.98, the second stage 0.707 of it).
TEST(KorgSallenKeyModules, ResponseThroughTheModule)
{
    struct Row {
        int kind, mode, type;
        float reso;
        int resoOption;
        double w, expectedDb, tolDb;
    };
    const double ms20Peak = PeakDb(2.0 - 1.988);
    const double ms20Peak4 = 2.0 * PeakDb(2.0 - 0.86 * 1.988);
    const double skfPeak = PeakDb(2.0 - 1.98);
    const double skfPeak4 = PeakDb(2.0 - 1.98) + PeakDb(2.0 - 0.707 * 1.98);
    const Row rows[] = {
        {kResonantMS20, 0, 0, 0.0f, 1, 1.0, -6.0, 0.15},
        {kResonantMS20, 0, 0, 0.0f, 1, 0.1, 0.0, 0.1},
        {kResonantMS20, 1, 0, 0.0f, 1, 1.0, PeakDb(1.9), 0.15},   // the high pass holds K at 0.1
        {kResonantMS20, 1, 0, 0.0f, 1, 4.0, PrototypeDb(HP, 4.0, 1.9, false), 0.15},
        {kResonantMS20, 0, 1, 0.0f, 1, 1.0, -12.0, 0.3},
        {kResonantMS20, 0, 0, 1.0f, 0, 1.0, ms20Peak, 0.6},
        {kResonantMS20, 0, 1, 1.0f, 0, 1.0, ms20Peak4, 0.6},
        {kResonantSKF, 0, 0, 0.0f, 1, 1.0, -6.02, 0.15},
        {kResonantSKF, 1, 0, 0.0f, 1, 1.0, -6.02, 0.15},
        {kResonantSKF, 2, 0, 0.0f, 1, 1.0, -6.02, 0.15},
        {kResonantSKF, 0, 0, 0.0f, 1, 0.1, 0.0, 0.1},
        {kResonantSKF, 2, 1, 0.0f, 1, 1.0, -12.04, 0.3},
        {kResonantSKF, 0, 0, 1.0f, 0, 1.0, skfPeak, 0.6},
        {kResonantSKF, 0, 1, 1.0f, 0, 1.0, skfPeak4, 0.6},
    };
    const float position = 0.7f;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << (r.kind == kResonantMS20 ? "MS20" : "SKF") << " mode " << r.mode << " type "
                                        << r.type << " reso " << r.reso << " at " << r.w);
        ModuleHarness h(MakeResonant(r.kind));
        h.Set("Mode", (float)r.mode);
        h.Set("Type", (float)r.type);
        h.Set("Cutoff", position);
        h.Set("Reso", r.reso);
        h.SetOption("Reso", r.resoOption);
        EXPECT_NEAR(GainDb(h, ExpHz(position) * r.w), r.expectedDb, r.tolDb);
    }
    // The notch of the SKF is deep at the cutoff.
    ModuleHarness notch(MakeResonant(kResonantSKF));
    notch.Set("Mode", NOTCH);
    notch.Set("Cutoff", 0.5f);
    EXPECT_LT(GainDb(notch, ExpHz(0.5f)), -40.0);
}

// "Sat" and "Drive" reach the kernels: the MS20 loop's small-signal gain 0.495 dr^2 at full Sat
// (dr = 1.5 + 0.75 Drive); the SKF's saturation lowers a loud resonance.
TEST(KorgSallenKeyModules, SaturationThroughTheModule)
{
    const float position = 0.6f;
    const double low = ExpHz(position) / 20.0;
    auto ms20 = [&](float sat, float drive) {
        ModuleHarness h(MakeResonant(kResonantMS20));
        h.Set("Cutoff", position);
        h.Set("Sat", sat);
        h.Set("Drive", drive);
        return testsupport::ToDb(h.GainAt(low, 16, 32, 0.001f));
    };
    const double linear = ms20(0.0f, 0.0f);
    EXPECT_NEAR(ms20(1.0f, 0.0f) - linear, testsupport::ToDb(0.495 * 2.25), 0.02);
    EXPECT_NEAR(ms20(1.0f, 1.0f) - linear, testsupport::ToDb(0.495 * 2.25 * 2.25), 0.02);
    EXPECT_NEAR(ms20(0.0f, 1.0f) - linear, 0.0, 1e-6);

    auto skf = [&](float sat) {
        ModuleHarness h(MakeResonant(kResonantSKF));
        h.Set("Cutoff", position);
        h.Set("Reso", 1.0f);
        h.SetOption("Reso", 0);
        h.Set("Sat", sat);
        h.Set("Drive", 1.0f);
        return testsupport::ToDb(h.GainAt(ExpHz(position), 16, 32, 0.5f));
    };
    EXPECT_LT(skf(1.0f), skf(0.0f) - 6.0);
}

// "Kybd" with the voice pitch moves the cutoff an octave per octave from the base note.
TEST(KorgSallenKeyModules, KeyTrackingFromTheVoicePitch)
{
    for (int kind : {kResonantMS20, kResonantSKF}) {
        SCOPED_TRACE(kind == kResonantMS20 ? "MS20" : "SKF");
        const float base = 0.5f;
        ModuleHarness h(MakeResonant(kind));
        h.Set("Cutoff", base);
        h.Set("Kybd", 1.0f);
        h.SetOption("Kybd", 9);   // base key A
        h.SetSecondOption("Kybd", 2);   // octave 3: A3, 220 Hz
        h.SetPitchHz(440.0f);
        EXPECT_NEAR(GainDb(h, ExpHz(base) * 2.0), -6.0, 0.2);
    }
}

// A stereo module filters the second channel on the clone with the second values.
TEST(KorgSallenKeyModules, StereoRunsTheCloneWithSecondValues)
{
    for (int kind : {kResonantMS20, kResonantSKF}) {
        SCOPED_TRACE(kind == kResonantMS20 ? "MS20" : "SKF");
        ModuleHarness h(MakeResonant(kind));
        CResonantFilter* m = static_cast<CResonantFilter*>(h.Module());
        m->m_iChannels = 2;
        m->m_pCutoff->m_fValue = 0.55f;
        m->m_pCutoff->m_fValue2 = 0.75f;
        const double hzL = ExpHz(0.55f), hzR = ExpHz(0.75f);
        h.SetInput(Signal::Sine(hzL, 0.5f), Signal::Sine(hzR, 0.5f));
        h.Render(40);
        const size_t from = 24 * 256, to = h.Frames();
        const double left = testsupport::ToneOf(h.Left(), from, to, hzL, 44100.0) / 0.5;
        const double right = testsupport::ToneOf(h.Right(), from, to, hzR, 44100.0) / 0.5;
        EXPECT_NEAR(testsupport::ToDb(left), -6.0, 0.2);
        EXPECT_NEAR(testsupport::ToDb(right), -6.0, 0.2);
        EXPECT_EQ(m->Kernel(0, 1)->GetFilterUtil()->m_iMapMode, 1);
    }
}

// Full resonance, full saturation, a loud input and every mode and type: the modules stay
// finite and below the broken-output limit.
TEST(KorgSallenKeyModules, LoudResonantInputStaysFinite)
{
    for (int kind : {kResonantMS20, kResonantSKF})
        for (int mode = 0; mode < (kind == kResonantMS20 ? 2 : 4); mode++)
            for (int type = 0; type < 2; type++) {
                SCOPED_TRACE(testing::Message() << kind << " mode " << mode << " type " << type);
                ModuleHarness h(MakeResonant(kind));
                h.Set("Mode", (float)mode);
                h.Set("Type", (float)type);
                h.Set("Cutoff", 0.95f);
                h.Set("Reso", 1.0f);
                h.SetOption("Reso", 0);
                h.Set("Sat", 1.0f);
                h.Set("Drive", 1.0f);
                h.SetInput(Signal::Noise(4.0f));
                h.Render(16);
                for (float v : h.Left()) ASSERT_TRUE(std::isfinite(v));
                EXPECT_FALSE(h.Module()->m_bBroken);
                EXPECT_GT(testsupport::RmsOf(h.Left(), 256, h.Frames()), 0.01);
            }
}
