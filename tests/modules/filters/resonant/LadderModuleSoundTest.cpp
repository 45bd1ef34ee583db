// The "Moog", "Moog2" and "Acid" modules' sound, measured from rendered blocks: default
// settings, "Mode" and "Type" reaching the kernels, resonance, the voice pitch, stereo and
// the registry rows.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "FilterModuleRig.h"
#include "MachineRegistry.h"
#include "modules/filters/kernels/Filter303.h"
#include "modules/filters/kernels/MoogFilter.h"
#include "modules/filters/kernels/MoogFilter2.h"

using namespace filtermod;
using testsupport::ModuleHarness;
using testsupport::Signal;
using testsupport::ToDb;

namespace {

// The position of hz on the exponential map between 10 Hz and 22000 Hz.
float PositionOf(double hz)
{
    return (float)(std::log2(hz / 10.0) / 11.1066256);
}

double Gain(int kind, void (*setup)(ModuleHarness&), double hz)
{
    ModuleHarness h(MakeResonant(kind));
    setup(h);
    return GainDb(h, hz);
}

}   // namespace

// Each module installs its own kernel in every mode, with a clone for the second channel.
TEST(LadderModules, KernelsPerMode)
{
    struct Row {
        int kind, modes;
        const char* names[2];
    };
    const Row rows[] = {{kResonantMoog, 4, {"4 Pole", "8 Pole"}},
                        {kResonantMoog2, 4, {"2 Pole", "4 Pole"}},
                        {kResonantAcid, 2, {"2 Pole", "4 Pole"}}};
    for (const Row& r : rows) {
        std::unique_ptr<CResonantFilter> m(MakeResonant(r.kind));
        EXPECT_EQ(m->m_iFilterCount, r.modes);
        for (int e = 0; e < r.modes; e++)
            for (int c = 0; c < 2; c++) {
                FilterCode* k = m->Kernel(e, c);
                ASSERT_NE(k, nullptr);
                EXPECT_EQ(k->m_iMode, e);
                const bool right = r.kind == kResonantMoog ? dynamic_cast<MoogFilter*>(k) != nullptr
                    : r.kind == kResonantMoog2             ? dynamic_cast<MoogFilter2*>(k) != nullptr
                                                           : dynamic_cast<Filter303<K303Filter2>*>(k) != nullptr;
                EXPECT_TRUE(right) << "entry " << e << " channel " << c;
            }
        EXPECT_STREQ(m->m_pszTypeNames[0], r.names[0]);
        EXPECT_STREQ(m->m_pszTypeNames[1], r.names[1]);
    }
}

// Default settings (cutoff fully open, no resonance, "Lowpass"): the pass-band gain of each
// ladder, 1.6 for "Moog" and 1 for the others.
TEST(LadderModules, DefaultSettingsPassTheBand)
{
    for (double hz : {100.0, 1000.0}) {
        EXPECT_NEAR(Gain(
                        kResonantMoog, [](ModuleHarness&) {}, hz),
                    ToDb(1.6), 0.05)
            << hz;
        EXPECT_NEAR(Gain(
                        kResonantMoog2, [](ModuleHarness&) {}, hz),
                    0.0, 0.05)
            << hz;
        EXPECT_NEAR(Gain(
                        kResonantAcid, [](ModuleHarness&) {}, hz),
                    0.0, 0.1)
            << hz;
    }
}

// "Cutoff", "Reso", "Mode" and "Type" reach the kernels: slopes above a 500 Hz cutoff per
// type, the highpass of "Acid", and the resonance peak at the cutoff.
TEST(LadderModules, ModeTypeAndResonanceReachTheKernels)
{
    struct Row {
        int kind, mode, type;
        float reso;
        double lowHz, highHz, dropDb, tolDb;
    };
    const float cutoff = PositionOf(500.0);
    const Row rows[] = {
        {kResonantMoog, LP, 0, 0.0f, 2000.0, 4000.0, 24.0, 1.5},
        {kResonantMoog, LP, 1, 0.0f, 2000.0, 4000.0, 48.0, 3.0},
        {kResonantMoog2, LP, 0, 0.0f, 2000.0, 4000.0, 12.0, 1.0},
        {kResonantMoog2, LP, 1, 0.0f, 2000.0, 4000.0, 24.0, 1.5},
        {kResonantAcid, LP, 0, 0.0f, 2000.0, 4000.0, 12.0, 0.6},
        {kResonantAcid, LP, 1, 0.0f, 2000.0, 4000.0, 24.0, 1.0},
        {kResonantAcid, HP, 0, 0.0f, 62.5, 31.25, 6.0, 0.4},
        {kResonantMoog2, HP, 1, 0.0f, 125.0, 62.5, 24.0, 1.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "kind " << r.kind << " mode " << r.mode << " type " << r.type);
        auto gain = [&](double hz) {
            ModuleHarness h(MakeResonant(r.kind));
            h.Set("Cutoff", cutoff);
            h.Set("Mode", (float)r.mode);
            h.Set("Type", (float)r.type);
            h.Set("Reso", r.reso);
            return GainDb(h, hz);
        };
        EXPECT_NEAR(gain(r.lowHz) - gain(r.highHz), r.dropDb, r.tolDb);
    }
    // Full resonance with "Fixed Q": a peak at the cutoff well above the pass band.
    for (int kind : {kResonantMoog, kResonantMoog2, kResonantAcid}) {
        auto gain = [&](double hz, float reso) {
            ModuleHarness h(MakeResonant(kind));
            h.Set("Cutoff", cutoff);
            h.Set("Reso", reso);
            h.SetOption("Reso", 0);
            return ToDb(h.GainAt(hz, 200, 32));
        };
        double best = -1e9;
        for (double hz = 400.0; hz < 620.0; hz += 10.0) best = std::max(best, gain(hz, 1.0f));
        EXPECT_GT(best - gain(50.0, 1.0f), 20.0) << kind;
        EXPECT_LT(best, 80.0) << kind;
    }
}

// "Acid" damps its resonance by the voice pitch in Hz.
TEST(LadderModules, AcidResonanceFallsWithTheVoicePitch)
{
    auto peak = [](float pitch) {
        ModuleHarness h(new C303Filter);
        h.Set("Cutoff", PositionOf(1000.0));
        h.Set("Reso", 1.0f);
        h.SetOption("Reso", 0);
        if (pitch > 0.0f) h.SetPitchHz(pitch);
        return ToDb(h.GainAt(1000.0, 100, 32));
    };
    const double none = peak(0.0f), mid = peak(1000.0f), high = peak(8000.0f);
    EXPECT_GT(none, 25.0);
    EXPECT_LT(mid, none - 2.0);
    EXPECT_LT(high, mid - 5.0);
}

// With two output channels the clone filters the second channel with the second values.
TEST(LadderModules, StereoOutputRunsTheCloneWithSecondValues)
{
    for (int kind : {kResonantMoog, kResonantMoog2, kResonantAcid}) {
        SCOPED_TRACE(kind);
        ModuleHarness h(MakeResonant(kind));
        CResonantFilter* m = static_cast<CResonantFilter*>(h.Module());
        m->m_iChannels = 2;
        h.SetInput(Signal::Sine(3000.0, 0.5f), Signal::Sine(3000.0, 0.5f));
        m->m_pCutoff->m_fValue = PositionOf(12000.0);
        m->m_pCutoff->m_fValue2 = PositionOf(300.0);
        h.Render(40);
        const size_t from = 20 * 256, to = h.Frames();
        const double left = testsupport::ToneOf(h.Left(), from, to, 3000.0, 44100.0) / 0.5;
        const double right = testsupport::ToneOf(h.Right(), from, to, 3000.0, 44100.0) / 0.5;
        EXPECT_GT(ToDb(left), -3.0);
        EXPECT_LT(ToDb(right), -30.0);
    }
}

// The three types are real modules in the registry, under their names in category "Filter".
TEST(LadderModules, RegistryRowsAreReal)
{
    if (MachineRegistry.GetCount() == 0) RegisterModules(MachineRegistry);
    for (const char* name : {"Moog", "Moog2", "Acid"}) {
        const int row = MachineRegistry.Find(name, "Filter");
        ASSERT_GE(row, 0) << name;
        std::unique_ptr<CMachine> m(MachineRegistry.Get(row)->CreateMachine());
        ASSERT_NE(m, nullptr) << name;
        CResonantFilter* f = dynamic_cast<CResonantFilter*>(m.get());
        ASSERT_NE(f, nullptr) << name;
        EXPECT_STREQ(f->m_pszType, name);
    }
}
