// The "Shelving" module, measured as sound: the gains of both shelves at both ends and at the
// corners against the analogue shelf through the bilinear transform, the frequency maps of
// "LP" and "HP", smooth gain changes, low sample rates, modulation and the saved form.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <typeinfo>

#include "Box.h"

#include "FastMath.h"
#include "PlainFilterRig.h"
#include "modules/filters/kernels/ShelvingFilter.h"

using namespace plainrig;
using filtermod::ExpHz;

namespace {

// The analogue low shelf (s^2 + sqrt(2A) s + A) / (s^2 + s/Q + 1): A below the corner, 1 above.
cplx ShelfPrototype(cplx s, double a)
{
    const double q = 0.70710677;
    const double root = sqrta((float)(2.0 * (a > 1e-21 ? a : 1e-21)));   // the design's square root
    const double A = a > 1e-21 ? a : 1e-21;
    return (s * s + root * s + A) / (s * s + s / q + 1.0);
}

// Both sections at hz: the "LP" high shelf (corner lpHz, gain A = 1 - lpGain) and the "HP"
// low shelf, each mapped through the bilinear transform with the corner prewarped.
double ExpectedDb(double lpHz, float lpGain, double hpHz, float hpGain, double hz, double rate = kRate)
{
    const double t = std::tan(M_PI * hz / rate);
    const cplx high = ShelfPrototype(cplx(0.0, std::tan(M_PI * lpHz / rate) / t), 1.0 - lpGain);
    const cplx low = ShelfPrototype(cplx(0.0, t / std::tan(M_PI * hpHz / rate)), 1.0 - hpGain);
    return Db(high * low);
}

ModuleHarness* Shelf(float lp, float lpGain, float hp, float hpGain, int rate = 44100)
{
    ModuleHarness* h = new ModuleHarness(new CShelvingFilter, rate);
    h->Set("LP", lp);
    h->Set("LP Gain", lpGain);
    h->Set("HP", hp);
    h->Set("HP Gain", hpGain);
    return h;
}

}   // namespace

TEST(ShelvingModule, ParametersAndKernel)
{
    std::unique_ptr<CShelvingFilter> m(new CShelvingFilter);
    ExpectParams(*m,
                 {
                     {"Out", "Out", 0x31, 0, 1, 1},
                     {"LP", "Lowpass", 0x1800051, 0, 1, 1},
                     {"LP Gain", "LP Gain", 0x1800011, 0, 1, 1},
                     {"HP", "Highpass", 0x1800051, 0, 1, 0},
                     {"HP Gain", "HP Gain", 0x1800011, 0, 1, 1},
                     {"Mode", "Mode", 0x4, 0, 1, 0},
                 });
    for (const CParam* p : {m->m_pLP, m->m_pHP}) {
        EXPECT_EQ(p->m_iRangeKind, 6);
        EXPECT_EQ(p->m_iDisplay, kDisplayHz);
        EXPECT_EQ(p->m_pMachine, m.get());
    }
    EXPECT_EQ(m->m_pLPGain->m_iDisplay, kDisplayDb);
    EXPECT_STREQ(m->m_pszType, "Shelving");
    EXPECT_STREQ(m->m_pszCaption, "ShelvingFilter");
    EXPECT_STREQ(m->Kernel(0, 0)->m_szName, "Shelving");
    ASSERT_NE(m->Kernel(0, 1), nullptr);
}

// Gains at both ends of each shelf and at its corner, alone and together.
TEST(ShelvingModuleSound, ShelfGainsAtTheEndsAndTheCorner)
{
    struct Row {
        float lp, lpGain, hp, hpGain;
        double hz, tol;
    };
    const double c = ExpHz(0.5f);   // about 470 Hz
    const Row rows[] = {
        // defaults: cuts at 22 kHz and 10 Hz, the audible band passes
        {1, 1, 0, 1, 1000, 0.05},
        {1, 1, 0, 1, 100, 0.05},
        {1, 1, 0, 1, 15000, 0.05},
        // "LP" 0.5 cutting fully: a lowpass at about 470 Hz
        {0.5f, 1, 0, 0, c / 8, 0.05},
        {0.5f, 1, 0, 0, c, 0.05},
        {0.5f, 1, 0, 0, c * 2, 0.1},
        {0.5f, 1, 0, 0, c * 6, 0.3},
        // half cuts: -6 dB beyond the corner, the prototype's level at it
        {0.5f, 0.5f, 0, 0, c * 20, 0.05},
        {0.5f, 0.5f, 0, 0, c, 0.05},
        {0.5f, 0.5f, 0, 0, c / 20, 0.05},
        {1, 0, 0.5f, 0.5f, c / 20, 0.05},
        {1, 0, 0.5f, 0.5f, c, 0.05},
        {1, 0, 0.5f, 0.5f, c * 20, 0.05},
        // "HP" 0.5 cutting fully: a highpass
        {1, 0, 0.5f, 1, c * 8, 0.05},
        {1, 0, 0.5f, 1, c, 0.05},
        {1, 0, 0.5f, 1, c / 2, 0.1},
        // no cut: flat at the ends, +0.5 dB at the corner
        {0.5f, 0, 0.5f, 0, c, 0.05},
        {0.5f, 0, 0.5f, 0, c / 30, 0.05},
        {0.5f, 0, 0.5f, 0, c * 30, 0.05},
        // a band between the two shelves
        {0.7f, 0.75f, 0.3f, 0.75f, 1000, 0.05},
        {0.7f, 0.75f, 0.3f, 0.75f, 40, 0.05},
        {0.7f, 0.75f, 0.3f, 0.75f, 12000, 0.05},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "LP " << r.lp << "/" << r.lpGain << " HP " << r.hp << "/" << r.hpGain
                                        << " at " << r.hz);
        std::unique_ptr<ModuleHarness> h(Shelf(r.lp, r.lpGain, r.hp, r.hpGain));
        const double want = ExpectedDb(ExpHz(r.lp), r.lpGain, ExpHz(r.hp), r.hpGain, r.hz);
        EXPECT_NEAR(Db(ResponseAt(*h, r.hz, 24, 16)), want, r.tol);
    }
    // The prototype's plain facts: a half cut is -6 dB far from the corner, no cut is flat.
    EXPECT_NEAR(ExpectedDb(c, 0.5f, 10.0, 0.0f, c * 20), -6.02, 0.1);
    EXPECT_NEAR(ExpectedDb(c, 0.0f, 10.0, 0.0f, c), 0.5, 0.05);
}

// "LP" and "HP" map through their sections: the display and the plot see the same Hz the
// sound uses, on either curve, from construction on.
TEST(ShelvingModule, FrequencyMaps)
{
    ModuleHarness h(new CShelvingFilter);
    CShelvingFilter* m = static_cast<CShelvingFilter*>(h.Module());
    EXPECT_NEAR(m->ParamToFrequency(m->m_pLP, 0.5f), ExpHz(0.5f), 1e-3);   // before any block
    EXPECT_NEAR(m->ParamToValue(m->m_pHP, 1.0f), 22000.0, 1e-2);
    EXPECT_NEAR(m->FrequencyToParam(m->m_pLP, 1, 1000.0f), 0.5985, 0.001);
    EXPECT_NEAR(m->ValueToParam(m->m_pLP, 1000.0f, -1), 0.5985, 0.001);
    EXPECT_EQ(m->ParamToFrequency(m->m_pLPGain, 0.5f), 0.0f);
    EXPECT_EQ(m->FrequencyToParam(m->m_pHPGain, 1, 1000.0f), 0.0f);

    // "Parabolic" on "HP": the next block rebuilds that map, v^2 x 22000 Hz.
    h.SetOption("HP", 1);
    h.Set("HP", 0.2f);
    h.Set("HP Gain", 1.0f);
    h.Set("LP Gain", 0.0f);
    h.SetInput(Signal::Noise(0.1f));
    h.Render(1);
    EXPECT_NEAR(m->ParamToFrequency(m->m_pHP, 0.2f), 880.0, 1e-3);
    EXPECT_NEAR(m->FrequencyToParam(m->m_pHP, -1, 880.0f), 0.2, 0.01);
    EXPECT_NEAR(m->ParamToFrequency(m->m_pLP, 0.5f), ExpHz(0.5f), 1e-3);   // "LP" keeps its curve
    for (double hz : {220.0, 880.0, 3520.0})
        EXPECT_NEAR(Db(ResponseAt(h, hz, 24, 16)), ExpectedDb(22000.0, 0.0f, 880.0, 1.0f, hz), 0.05) << hz;
}

// A gain change glides: the level falls without a jump.
TEST(ShelvingModuleSound, GainChangesGlide)
{
    std::unique_ptr<ModuleHarness> h(Shelf(0.5f, 0.0f, 0.0f, 0.0f));
    h->SetInput(Signal::Sine(3000.0, 0.5f));
    h->Render(16);
    const double steady = LargestStep(h->Left(), 8 * 256, 16 * 256);
    const size_t from = h->Frames();
    h->Set("LP Gain", 1.0f);
    h->Render(8);
    EXPECT_LT(LargestStep(h->Left(), from, h->Frames()), 1.05 * steady);
    EXPECT_LT(testsupport::PeakOf(h->Left(), h->Frames() - 256, h->Frames()), 0.5 * 0.05);   // cut by the end
    EXPECT_TRUE(AllFinite(h->Left()));
}

// At 32 kHz the 22 kHz corner of the defaults lies past half the rate: the shelf is designed
// just below it, stays stable and passes the audible band as at 44.1 kHz.
TEST(ShelvingModuleSound, LowSampleRatesStayStable)
{
    for (int rate : {32000, 22050, 8000}) {
        SCOPED_TRACE(rate);
        std::unique_ptr<ModuleHarness> h(Shelf(1, 1, 0, 1, rate));
        const double hz = rate / 16.0;
        EXPECT_NEAR(Db(ResponseAt(*h, hz, 24, 16)), 0.0, 0.1);
        EXPECT_FALSE(h->Module()->m_bBroken);
        EXPECT_TRUE(AllFinite(h->Left()));
    }
}

// A modulated position updates the coefficients every sample and sounds as the same position
// set by hand.
TEST(ShelvingModuleSound, ModulatedPositionActsAsTheValue)
{
    ModuleHarness h(new CShelvingFilter);
    filtermod::CLevel source(0.4f);
    source.m_pInstrument = h.Module()->m_pInstrument;
    CBox box;
    box.m_pMachine = &source;
    CParam* lp = h.Param("LP");
    lp->m_iSourceCount = 1;
    lp->SetModSource(0, &box, 1.0f);
    h.Set("LP", 0.3f);
    h.Set("LP Gain", 1.0f);
    const double modulated = Db(ResponseAt(h, 1500.0, 24, 16));
    CMachine* m = h.Module();
    ASSERT_TRUE(m->m_bParamModulated[0]);
    const float position = m->m_pParamSignal[0]->m_pLeft[0];
    EXPECT_GT(position, 0.3f);
    lp->SetModSource(-1, nullptr, 0.0f);

    std::unique_ptr<ModuleHarness> plain(Shelf(position, 1.0f, 0.0f, 1.0f));
    EXPECT_NEAR(modulated, Db(ResponseAt(*plain, 1500.0, 24, 16)), 0.05);
    EXPECT_NEAR(modulated, ExpectedDb(ExpHz(position), 1.0f, 10.0, 1.0f, 1500.0), 0.1);
}

// Stored garbage and extreme settings stay finite.
TEST(ShelvingModuleSound, HostileValuesStayFinite)
{
    auto run = [](float lp, float lpGain, float hp, float hpGain, int option) {
        ModuleHarness h(new CShelvingFilter);
        h.Param("LP")->m_fValue = lp;
        h.Param("LP Gain")->m_fValue = lpGain;
        h.Param("HP")->m_fValue = hp;
        h.Param("HP Gain")->m_fValue = hpGain;
        h.SetOption("LP", option);
        h.SetInput(Signal::Noise(0.5f));
        h.Render(8);
        EXPECT_TRUE(AllFinite(h.Left()));
        EXPECT_FALSE(h.Module()->m_bBroken);
    };
    run(NAN, NAN, NAN, NAN, 0);
    run(1e30f, -5.0f, -1e30f, 7.0f, 1);
    run(INFINITY, -INFINITY, 2.0f, 0.0f, 200);
    run(1.0f, 1.0f, 1.0f, 1.0f, 0);   // both corners at the top, both cutting
}

TEST(ShelvingModule, SaveLoadRoundTrip)
{
    ModuleHarness a(new CShelvingFilter);
    a.Set("LP", 0.6f);
    a.SetOption("LP", 1);
    a.Set("LP Gain", 0.3f);
    a.Set("HP", 0.2f);
    a.Set("HP Gain", 0.8f);
    const std::vector<unsigned char> bytes = filtermod::Save(*a.Module());
    ModuleHarness b(new CShelvingFilter);
    ASSERT_TRUE(filtermod::Load(*b.Module(), bytes));
    for (const char* name : {"LP", "LP Gain", "HP", "HP Gain", "Mode"}) EXPECT_EQ(b.Get(name), a.Get(name)) << name;
    EXPECT_EQ(b.Param("LP")->m_iRangeIndex, 1);
    EXPECT_EQ(b.Param("HP")->m_iRangeIndex, 0);
    a.SetInput(Signal::Noise(0.5f));
    b.SetInput(Signal::Noise(0.5f));
    a.Render(6);
    b.Render(6);
    EXPECT_EQ(a.Left(), b.Left());
}

// Every one of the four modules: voice clones are new instances with kernels of their own,
// and a clone renders like its master.
TEST(PlainFilterModules, VoiceClonesHaveTheirOwnKernels)
{
    for (const char* type : {"Comb", "Allpass", "Formant", "Shelving"}) {
        SCOPED_TRACE(type);
        ModuleHarness h(Make(type));
        CFilter* master = static_cast<CFilter*>(h.Module());
        std::unique_ptr<CMachine> voice(master->CreateVoice(master, 0));
        ASSERT_NE(voice, nullptr);
        const CMachine& made = *voice;
        const CMachine& original = *master;
        EXPECT_EQ(typeid(made), typeid(original));
        EXPECT_EQ(voice->m_iVoiceIndex, 0);
        CFilter* v = static_cast<CFilter*>(voice.get());
        EXPECT_NE(v->Kernel(0, 0), master->Kernel(0, 0));
        EXPECT_NE(v->Kernel(0, 0), nullptr);
        EXPECT_STREQ(v->m_pszType, type);
    }
}
