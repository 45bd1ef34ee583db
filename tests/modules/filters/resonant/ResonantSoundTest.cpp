// The "SVF" module's sound, measured from rendered blocks: responses per mode against the
// state-variable prototype, key tracking from the voice pitch, the cutoff's modulation depth,
// mode switching, stereo, the silence gate and hostile values.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "FilterModuleRig.h"
#include "Box.h"
#include "Instrument.h"
#include "modules/filters/kernels/StatevarFilter.h"

using namespace filtermod;
using testsupport::ModuleHarness;
using testsupport::Signal;

namespace {

bool AllFinite(const std::vector<float>& v)
{
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

}   // namespace

// One row per mode and distance from the cutoff: the module's gain against the analogue
// prototype (12 dB per octave and stage, -6 dB at the cutoff without resonance, peak 1/q).
TEST(SvfModuleSound, ResponsePerModeFollowsThePrototype)
{
    struct Row {
        int mode, type;
        float reso;
        int resoOption, curve;
        float position;
        double w, tolDb;
    };
    const Row rows[] = {
        // at the cutoff: -6 dB in every pass mode
        {LP, 0, 0.0f, 1, 0, 0.5f, 1.0, 0.1},
        {HP, 0, 0.0f, 1, 0, 0.5f, 1.0, 0.1},
        {BP, 0, 0.0f, 1, 0, 0.5f, 1.0, 0.1},
        // pass band and stop band two octaves away
        {LP, 0, 0.0f, 1, 0, 0.5f, 0.25, 0.1},
        {LP, 0, 0.0f, 1, 0, 0.5f, 4.0, 0.25},
        {HP, 0, 0.0f, 1, 0, 0.5f, 4.0, 0.25},
        {HP, 0, 0.0f, 1, 0, 0.5f, 0.25, 0.25},
        {BP, 0, 0.0f, 1, 0, 0.5f, 0.25, 0.2},
        {BP, 0, 0.0f, 1, 0, 0.5f, 4.0, 0.25},
        {NOTCH, 0, 0.0f, 1, 0, 0.5f, 0.25, 0.1},
        {NOTCH, 0, 0.0f, 1, 0, 0.5f, 4.0, 0.25},
        // "Reso" and its "Fixed Q" / "Analog Q" option reach the kernel
        {BP, 0, 0.5f, 0, 0, 0.5f, 1.0, 0.1},
        {LP, 0, 0.9f, 1, 0, 0.5f, 1.0, 0.1},
        // "Type": "4 Pole" doubles the slope and scales the resonance by 2/3
        {LP, 1, 0.0f, 1, 0, 0.5f, 1.0, 0.15},
        {LP, 1, 0.0f, 1, 0, 0.5f, 4.0, 0.5},
        {LP, 1, 0.6f, 0, 0, 0.5f, 1.0, 0.15},
        // "Parabolic" cutoff curve: position^2 x 22000 Hz
        {LP, 0, 0.0f, 1, 1, 0.2f, 1.0, 0.1},
        {HP, 0, 0.0f, 1, 1, 0.2f, 0.25, 0.25},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << r.mode << " type " << r.type << " reso " << r.reso << " option "
                                        << r.resoOption << " curve " << r.curve << " at " << r.w << " x cutoff");
        ModuleHarness h(new CStatevarFilter);
        h.Set("Mode", (float)r.mode);
        h.Set("Type", (float)r.type);
        h.Set("Cutoff", r.position);
        h.Set("Reso", r.reso);
        h.SetOption("Reso", r.resoOption);
        h.SetOption("Cutoff", r.curve);
        const double fc = r.curve == 0 ? ExpHz(r.position) : r.position * r.position * 22000.0;
        const double q = Damping(r.position, r.type == 1 ? r.reso * 0.6666667 : r.reso, r.resoOption);
        EXPECT_NEAR(GainDb(h, fc * r.w), PrototypeDb(r.mode, r.w, q, r.type != 0), r.tolDb);
    }
}

TEST(SvfModuleSound, NotchIsDeepAtTheCutoff)
{
    for (float position : {0.35f, 0.5f, 0.65f}) {
        ModuleHarness h(new CStatevarFilter);
        h.Set("Mode", NOTCH);
        h.Set("Cutoff", position);
        EXPECT_LT(GainDb(h, ExpHz(position)), -40.0) << "position " << position;
    }
}

// "Kybd" with the voice pitch: 1 moves the cutoff an octave per octave away from the base note
// ("Base Key" and "Base Octave", C1 = 32.70 Hz by default).
TEST(SvfModuleSound, KeyTrackingMovesTheCutoffWithThePitch)
{
    struct Row {
        float kybd;
        double pitch;
        int key, octave;
        double octaves;
    };
    const Row rows[] = {
        {1.0f, 65.406, 0, 0, 1.0},   // an octave above C1: an octave up
        {1.0f, 440.0, 9, 3, 0.0},   // the base note itself (A4)
        {-1.0f, 65.406, 0, 0, -1.0},   // negative tracking
        {0.5f, 130.81, 0, 0, 1.0},   // two octaves at half strength
        {1.0f, 130.81, 0, 3, -1.0},   // base C4: an octave below it
        {1.0f, 220.0, 9, 1, 1.0},   // base A2 (110 Hz)
        {2.0f, 65.406, 0, 0, 2.0},   // the top of the range: two octaves per octave
        {0.0f, 523.25, 0, 0, 0.0},   // no tracking
    };
    const float base = 0.4f;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "kybd " << r.kybd << " pitch " << r.pitch << " key " << r.key << " octave "
                                        << r.octave);
        ModuleHarness h(new CStatevarFilter);
        h.Set("Cutoff", base);
        h.Set("Kybd", r.kybd);
        h.SetOption("Kybd", r.key);
        h.SetSecondOption("Kybd", r.octave);
        h.SetPitchHz((float)r.pitch);
        EXPECT_NEAR(GainDb(h, ExpHz(base) * std::pow(2.0, r.octaves)), -6.02, 0.3);
    }
    // Without a pitch signal the amount does nothing.
    ModuleHarness h(new CStatevarFilter);
    h.Set("Cutoff", base);
    h.Set("Kybd", 1.0f);
    EXPECT_NEAR(GainDb(h, ExpHz(base)), -6.02, 0.1);
}

// "Mod" is the depth of the cutoff's modulation sources: a source level x with amount a moves
// the cutoff by x a Mod (range factor) times half the range.
TEST(SvfModuleSound, ModScalesTheCutoffModulation)
{
    struct Row {
        float mod;
        int factor;   // "Mod" first option: 1, 2, 4, 8
        float level, amount;
        float offset;
    };
    const Row rows[] = {
        {0.5f, 0, 0.4f, 1.0f, 0.1f},  {1.0f, 0, 0.4f, 1.0f, 0.2f},   {0.5f, 1, 0.4f, 1.0f, 0.2f},
        {0.25f, 2, 0.4f, 1.0f, 0.2f}, {0.5f, 0, 0.4f, -1.0f, -0.1f}, {0.0f, 0, 0.4f, 1.0f, 0.0f},
    };
    const float base = 0.4f;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "mod " << r.mod << " factor " << r.factor << " amount " << r.amount);
        ModuleHarness h(new CStatevarFilter);
        CLevel source(r.level);
        source.m_pInstrument = h.Module()->m_pInstrument;
        CBox box;
        box.m_pMachine = &source;
        CParam* cutoff = h.Param("Cutoff");
        cutoff->m_iSourceCount = 1;
        cutoff->SetModSource(0, &box, r.amount);
        h.Set("Cutoff", base);
        h.Set("Mod", r.mod);
        h.SetOption("Mod", r.factor);
        EXPECT_NEAR(GainDb(h, ExpHz(base + r.offset)), -6.02, 0.15);
        cutoff->SetModSource(-1, nullptr, 0.0f);   // the source goes before the harness
    }
}

// Switching "Mode" moves to the other kernel without clearing it; a reset clears the one in use.
TEST(SvfModuleSound, ModeSwitchKeepsKernelStateAndResetClearsIt)
{
    ModuleHarness h(new CStatevarFilter);
    h.Module()->m_pInstrument->m_bEditorAttached = 1;   // no silence gate: the ringing is heard
    h.Set("Cutoff", 0.5f);
    h.Set("Reso", 1.0f);
    h.SetOption("Reso", 0);
    h.Set("Mode", BP);
    h.SetInput(Signal::Sine(ExpHz(0.5f)));
    h.Render(8);
    h.SetInput(Signal::Silence());
    h.Set("Mode", LP);   // the band-pass kernel stops where it is
    h.Render(1);
    h.Set("Mode", BP);
    size_t from = h.Frames();
    h.Render(1);
    EXPECT_GT(testsupport::PeakOf(h.Left(), from, h.Frames()), 0.1);   // it rings on

    h.Module()->Reset();
    from = h.Frames();
    h.Render(1);
    EXPECT_EQ(testsupport::PeakOf(h.Left(), from, h.Frames()), 0.0);
}

// With two output channels the clone filters the second channel with the second values.
TEST(SvfModuleSound, StereoOutputRunsTheCloneWithSecondValues)
{
    ModuleHarness h(new CStatevarFilter);
    CResonantFilter* m = static_cast<CResonantFilter*>(h.Module());
    m->m_iChannels = 2;
    h.SetInput(Signal::Sine(2000.0, 0.5f), Signal::Sine(2000.0, 0.5f));
    m->m_pCutoff->m_fValue = 0.6f;   // left: about 1 kHz
    m->m_pCutoff->m_fValue2 = 0.3f;   // right: about 100 Hz
    h.Render(24);
    const size_t from = 8 * 256, to = h.Frames();
    const double left = testsupport::ToneOf(h.Left(), from, to, 2000.0, 44100.0) / 0.5;
    const double right = testsupport::ToneOf(h.Right(), from, to, 2000.0, 44100.0) / 0.5;
    EXPECT_NEAR(testsupport::ToDb(left), PrototypeDb(LP, 2000.0 / ExpHz(0.6f), 2.0, false), 0.2);
    EXPECT_NEAR(testsupport::ToDb(right), PrototypeDb(LP, 2000.0 / ExpHz(0.3f), 2.0, false), 0.3);
    // Both kernels ran: the selected entry's kernel and its clone each built their map.
    EXPECT_EQ(m->Kernel(0, 0)->GetFilterUtil()->m_iMapMode, 1);
    EXPECT_EQ(m->Kernel(0, 1)->GetFilterUtil()->m_iMapMode, 1);

    // A mono module filters the first channel only and leaves the clone idle.
    ModuleHarness mono(new CStatevarFilter);
    mono.SetInput(Signal::Sine(2000.0, 0.5f), Signal::Sine(300.0, 0.5f));
    mono.Render(4);
    CResonantFilter* mm = static_cast<CResonantFilter*>(mono.Module());
    EXPECT_EQ(mm->m_pOutput->m_iChannels, 1);
    EXPECT_EQ(mm->Kernel(0, 1)->GetFilterUtil()->m_iMapMode, -1);
}

// Silent input after silent output: the kernels stop, unless an event comes in the block.
TEST(SvfModuleSound, SilenceGateStopsTheKernelsUntilAnEvent)
{
    ModuleHarness h(new CStatevarFilter);
    CResonantFilter* m = static_cast<CResonantFilter*>(h.Module());
    h.SetInput(Signal::Silence());
    h.Render(4);
    KFilterUtil* u = m->Kernel(0, 0)->GetFilterUtil();
    EXPECT_EQ(u->m_iMapMode, 1);
    // A new cutoff curve would rebuild the map at the next processed block.
    h.SetOption("Cutoff", 1);
    h.Render(4);
    EXPECT_EQ(u->m_iMapMode, 1);
    EXPECT_TRUE(m->m_pOutput->m_bSilent);
    h.NoteOn((long)h.Frames() + 100, 60, 100);
    h.Render(1);
    EXPECT_EQ(u->m_iMapMode, 0);

    // Without an input the module outputs silence and runs no kernel.
    ModuleHarness none(new CStatevarFilter);
    none.Render(2);
    EXPECT_EQ(testsupport::PeakOf(none.Left(), 0, none.Frames()), 0.0);
    EXPECT_EQ(static_cast<CResonantFilter*>(none.Module())->Kernel(0, 0)->GetFilterUtil()->m_iMapMode, -1);
}

// Values no editor sets stay harmless: "Mode" beyond the entries uses the last, not a number
// the first; a huge "Type" acts as type 10; "Sat/Mod" changes nothing; a block above the
// sanity limit is marked broken and silenced.
TEST(SvfModuleSound, HostileValuesStayHarmless)
{
    auto render = [](void (*setup)(ModuleHarness&)) {
        ModuleHarness h(new CStatevarFilter);
        h.Set("Cutoff", 0.6f);
        h.Set("Reso", 0.7f);
        h.SetInput(Signal::Noise(0.5f));
        setup(h);
        h.Render(8);
        return h.Left();
    };
    const std::vector<float> notch = render([](ModuleHarness& h) { h.Set("Mode", 3.0f); });
    const std::vector<float> beyond = render([](ModuleHarness& h) { h.Param("Mode")->m_fValue = 7.0f; });
    EXPECT_EQ(beyond, notch);
    const std::vector<float> lp = render([](ModuleHarness& h) { h.Set("Mode", 0.0f); });
    const std::vector<float> nan = render([](ModuleHarness& h) { h.Param("Mode")->m_fValue = NAN; });
    EXPECT_EQ(nan, lp);
    const std::vector<float> ten = render([](ModuleHarness& h) { h.Set("Type", 10.0f); });
    const std::vector<float> huge = render([](ModuleHarness& h) { h.Param("Type")->m_fValue = 3e9f; });
    EXPECT_EQ(huge, ten);
    EXPECT_TRUE(AllFinite(huge));
    const std::vector<float> satmod = render([](ModuleHarness& h) {
        h.Set("Sat", 0.5f);
        h.Set("Sat/Mod", 1.0f);
    });
    const std::vector<float> sat = render([](ModuleHarness& h) { h.Set("Sat", 0.5f); });
    EXPECT_EQ(satmod, sat);

    ModuleHarness loud(new CStatevarFilter);   // a resonance of about 126 at the cutoff
    loud.Set("Cutoff", 0.5f);
    loud.Set("Reso", 1.0f);
    loud.SetOption("Reso", 0);
    loud.SetInput(Signal::Sine(ExpHz(0.5f), 1000.0f));
    loud.Render(40);
    EXPECT_TRUE(loud.Module()->m_bBroken);
    EXPECT_LT(testsupport::PeakOf(loud.Left(), 0, loud.Frames()), 10000.0);
    EXPECT_EQ(testsupport::PeakOf(loud.Left(), loud.Frames() - 256, loud.Frames()), 0.0);
}
