// The "EQ3" module, measured as sound: flat at unit gains (a pure delay), each band's gain
// inside its band against the setting, the crossover frequencies against the one-pole chains,
// the frequency maps, stereo parameters, modulation, extreme settings and rates, and the
// saved form.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <typeinfo>
#include <vector>

#include "Box.h"
#include "FastMath.h"
#include "Instrument.h"
#include "ModuleHarness.h"
#include "Param.h"
#include "TestSupport.h"
#include "../resonant/FilterModuleRig.h"
#include "modules/filters/EQ3.h"

using testsupport::ModuleHarness;
using testsupport::Signal;
using cplx = std::complex<double>;

namespace {

std::unique_ptr<ModuleHarness> Eq(float low, float mid, float hi, int mode, int rate = 44100)
{
    std::unique_ptr<ModuleHarness> h(new ModuleHarness(new CEQ3, rate));
    h->Set("Low", low);
    h->Set("Mid", mid);
    h->Set("Hi", hi);
    h->Set("mode", (float)mode);
    return h;
}

// The transfer function of the model: the one-pole chains with coefficients a1, a2 and the
// three gains, for `stages` stages (2 or 4), at hz.
cplx Model(double a1, double a2, double gL, double gM, double gH, int stages, double hz, double rate)
{
    const cplx z1 = std::polar(1.0, -2.0 * M_PI * hz / rate);   // z^-1
    const cplx l1 = std::pow(a1 / (1.0 - (1.0 - a1) * z1), stages);
    const cplx l2 = std::pow(a2 / (1.0 - (1.0 - a2) * z1), stages);
    const cplx delay = std::pow(z1, stages - 1);
    return gM * (l2 - l1) + gL * l1 + gH * (delay - l2);
}

double A(double hz, double rate)
{
    return 1.0 - std::exp(-2.0 * M_PI * hz / rate);
}

double Db(double g)
{
    return testsupport::ToDb(g);
}

// The tone gain at hz of a settled harness.
double GainDb(ModuleHarness& h, double hz)
{
    return Db(h.GainAt(hz, 16, 16));
}

bool AllFinite(const std::vector<float>& v)
{
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

}   // namespace

TEST(EQ3Module, ParametersAndNames)
{
    std::unique_ptr<CEQ3> m(new CEQ3);
    struct Row {
        const char *name, *longName;
        unsigned flags;
        float min, max, def;
    };
    const Row rows[] = {
        {"Out", "Out", 0x31, 0, 1, 1},
        {"Low", "Low Gain", 0x1800011, 0, 2, 1},
        {"Mid", "Mid Gain", 0x1800011, 0, 2, 1},
        {"Hi", "High Gain", 0x1800011, 0, 2, 1},
        {"Amount", "Amount", 0x1800011, 0, 1, 1},
        {"Freq1", "Freq1", 0x1800051, 0, 1, 0.5f},
        {"Freq2", "Freq2", 0x1800051, 0, 1, 0.5f},
        {"FreqLoMid", "FreqLoMid", 0x4, 0, 1, 0},
        {"mode", "mode", 0x4, 0, 1, 0},
    };
    ASSERT_EQ(m->m_iParamCount, 9);
    for (int i = 0; i < 9; i++) {
        SCOPED_TRACE(rows[i].name);
        const CParam* p = m->m_pParams[i];
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->m_pszName, rows[i].name);
        EXPECT_STREQ(p->m_pszLongName, rows[i].longName);
        EXPECT_EQ(p->m_iFlags, rows[i].flags);
        EXPECT_EQ(p->m_fMin, rows[i].min);
        EXPECT_EQ(p->m_fMax, rows[i].max);
        EXPECT_EQ(p->m_fDefault, rows[i].def);
    }
    for (const CParam* p : {m->m_pFreq1, m->m_pFreq2}) {
        EXPECT_EQ(p->m_iRangeKind, 6);
        EXPECT_EQ(p->m_iDisplay, kDisplayHz);
        EXPECT_EQ(p->m_pMachine, m.get());
    }
    EXPECT_EQ(m->m_pLow->m_iDisplay, kDisplayDb);
    EXPECT_STREQ(m->m_pszType, "EQ3");
    EXPECT_STREQ(m->m_pszCaption, "EQ3");
    EXPECT_EQ(m->m_iVersion, 0);
    EXPECT_TRUE(m->m_iFlags & kMachineStereoChoice);
    EXPECT_FALSE(m->m_bSource);
    // The initial records: 880 Hz and 5000 Hz crossovers for the engine rate.
    EXPECT_FLOAT_EQ(m->m_Two[0].a1, (float)A(880.0, 44100.0));
    EXPECT_FLOAT_EQ(m->m_Four[1].a2, (float)A(5000.0, 44100.0));
    EXPECT_EQ(m->m_Four[1].gH, 1.0f);
    EXPECT_EQ(m->m_iStoredRate, -1);
    EXPECT_EQ(m->m_iStoredMode, -1);

    std::unique_ptr<CMachine> voice(m->CreateVoice(m.get(), 3));
    ASSERT_NE(voice, nullptr);
    const CMachine& v = *voice;
    EXPECT_EQ(typeid(v), typeid(CEQ3));
    EXPECT_EQ(voice->m_iVoiceIndex, 3);
}

// The crossover maps: 100..1994.87 Hz and 2000..16000 Hz exponential, or parabolic, and back.
TEST(EQ3Module, FrequencyMaps)
{
    std::unique_ptr<CEQ3> m(new CEQ3);
    EXPECT_NEAR(m->ParamToValue(m->m_pFreq1, 0.0f), 100.0, 0.01);
    EXPECT_NEAR(m->ParamToValue(m->m_pFreq1, 1.0f), 1994.87, 0.05);
    EXPECT_NEAR(m->ParamToValue(m->m_pFreq1, 0.5f), 445.86, 0.05);
    EXPECT_NEAR(m->ParamToValue(m->m_pFreq2, 0.5f), 5660.28, 0.05);
    EXPECT_NEAR(m->ParamToValue(m->m_pFreq2, 1.0f), 16000.0, 0.01);
    EXPECT_NEAR(m->ParamToValue(m->m_pFreq2, 7.0f), 16000.0, 0.01);   // above 1 counts as 1
    EXPECT_NEAR(m->ParamToFrequency(m->m_pFreq1), 445.86, 0.05);
    EXPECT_EQ(m->ParamToValue(m->m_pLow, 0.5f), 0.0f);
    EXPECT_EQ(m->ValueToParam(m->m_pMid, 1000.0f, 1), 0.0f);

    for (float v : {0.15f, 0.37f, 0.8f}) {
        EXPECT_NEAR(m->ValueToParam(m->m_pFreq1, m->ParamToValue(m->m_pFreq1, v), 1), v, 0.003) << v;
        EXPECT_NEAR(m->ValueToParam(m->m_pFreq2, m->ParamToValue(m->m_pFreq2, v), -1), v, 0.003) << v;
    }
    m->m_pFreq2->m_iRangeIndex = 1;   // parabolic
    EXPECT_NEAR(m->ParamToValue(m->m_pFreq2, 0.5f), 2000.0 + 0.25 * 14000.0, 0.01);
    EXPECT_NEAR(m->ValueToParam(m->m_pFreq2, 5500.0f, -1), 0.5, 0.001);
    EXPECT_NEAR(m->ValueToParam(m->m_pFreq2, 5500.0f, 0), 0.5, 0.001);
    EXPECT_EQ(m->ValueToParam(m->m_pFreq2, 2000.0f, 0), 0.0f);
    EXPECT_EQ(m->ValueToParam(m->m_pFreq2, 500.0f, 0), 0.0f);   // below the minimum
    EXPECT_TRUE(std::isfinite(m->ValueToParam(m->m_pFreq1, 0.0f, 1)));
}

// A damaged patch can store any position: the crossovers it shows stay within their ranges in
// both forms (a NaN counts as the top).
TEST(EQ3Module, StoredPositionsOutsideTheRangeShowFrequenciesInRange)
{
    std::unique_ptr<CEQ3> m(new CEQ3);
    const float lo[2] = {100.0f, 2000.0f}, hi[2] = {2000.0f, 16000.0f};
    int c = 0;
    for (CParam* p : {m->m_pFreq1, m->m_pFreq2}) {
        for (int mapping : {0, 1})
            for (float v : {-1e30f, -3e19f, -1.0f, 2.0f, 3e19f, NAN}) {
                p->m_iRangeIndex = mapping;
                p->m_fValue = v;
                const float hz = m->ParamToFrequency(p);
                EXPECT_GE(hz, lo[c] * 0.99f) << p->m_pszName << " " << mapping << " " << v;
                EXPECT_LE(hz, hi[c] * 1.01f) << p->m_pszName << " " << mapping << " " << v;
            }
        ++c;
    }
}

// Unit gains, or "Amount" 0, pass the input delayed by one sample ("2 pole") or three
// ("4 pole"); "FreqLoMid" and "Out" change nothing.
TEST(EQ3ModuleSound, FlatResponseIsAPureDelay)
{
    struct Row {
        float low, mid, hi, amount, out, loMid;
        int mode, delay;
    };
    const Row rows[] = {
        {1, 1, 1, 1, 1, 0, 0, 1},    {1, 1, 1, 1, 1, 0, 1, 3},    {0, 2, 0.3f, 0, 1, 0, 0, 1},
        {2, 0, 1.5f, 0, 1, 1, 1, 3}, {1, 1, 1, 1, 0.2f, 1, 0, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << r.mode << " amount " << r.amount << " out " << r.out);
        std::unique_ptr<ModuleHarness> h(Eq(r.low, r.mid, r.hi, r.mode));
        h->Set("Amount", r.amount);
        h->Set("Out", r.out);
        h->Set("FreqLoMid", r.loMid);
        h->SetInput(Signal::Noise(0.5f, 7));
        h->Render(8);
        const std::vector<float> in = testsupport::Generate(Signal::Noise(0.5f, 7), 0, h->Frames(), 44100.0);
        const std::vector<float>& out = h->Left();
        for (int i = 0; i < r.delay; i++) EXPECT_NEAR(out[i], 0.0f, 1e-6);
        double worst = 0.0;
        for (size_t i = r.delay; i < out.size(); i++)
            worst = std::max(worst, (double)std::fabs(out[i] - in[i - r.delay]));
        EXPECT_LT(worst, 2e-6);
    }
}

// Each band alone at its gain, measured inside its band, for both modes and a range of
// gains: low at 30 Hz, mid at the geometric middle of the crossovers, high at 18 kHz, each
// against the model of the one-pole chains, and the model near the setting.
TEST(EQ3ModuleSound, BandGainsFollowTheSettings)
{
    const double rate = 44100.0;
    const double f1 = 445.86, f2 = 5660.28;   // the default crossovers
    struct Row {
        int band;   // 0 low, 1 mid, 2 high
        float gain;
        int mode;
        double hz, settingTol;
    };
    const Row rows[] = {
        {0, 0.25f, 0, 30, 1.2},    {0, 2.0f, 1, 30, 0.3},    {0, 0.5f, 1, 30, 0.8},
        {1, 0.25f, 1, 1589, 3.5},  {1, 2.0f, 1, 1589, 1.0},  {1, 0.5f, 0, 1589, 2.0},
        {2, 0.25f, 1, 18000, 1.0}, {2, 2.0f, 0, 18000, 1.0}, {2, 0.5f, 1, 18000, 1.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "band " << r.band << " gain " << r.gain << " mode " << r.mode);
        float g[3] = {1, 1, 1};
        g[r.band] = r.gain;
        std::unique_ptr<ModuleHarness> h(Eq(g[0], g[1], g[2], r.mode));
        const double measured = GainDb(*h, r.hz);
        const double model =
            Db(std::abs(Model(A(f1, rate), A(f2, rate), g[0], g[1], g[2], r.mode ? 4 : 2, r.hz, rate)));
        EXPECT_NEAR(measured, model, 0.05);
        EXPECT_NEAR(measured, Db(r.gain), r.settingTol);
    }
}

// A band off shows its crossover: with "Low" 0 the output at f1 is the mid band's share of
// the two chains there; the slope below follows two or four one-pole stages (12 or 24 dB per
// octave far below).
TEST(EQ3ModuleSound, CrossoverFrequenciesAndSlopes)
{
    const double rate = 44100.0;
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        const int stages = mode ? 4 : 2;
        std::unique_ptr<ModuleHarness> h(Eq(0.0f, 1.0f, 1.0f, mode));
        h->Set("Freq1", 0.7f);
        const double f1 = CEQ3().ParamToValue(nullptr, 0.0f) + 100.0 * exp2a(0.7f * 4.320813f);
        const double a1 = A(f1, rate), a2 = A(5660.28, rate);
        for (double hz : {f1, f1 / 4, f1 / 8}) {
            std::unique_ptr<ModuleHarness> k(Eq(0.0f, 1.0f, 1.0f, mode));
            k->Set("Freq1", 0.7f);
            EXPECT_NEAR(GainDb(*k, hz), Db(std::abs(Model(a1, a2, 0, 1, 1, stages, hz, rate))), 0.05) << hz;
        }
        // A one-pole chain is -3 dB per stage at its corner: at f1 the removed lowpass is
        // -6 or -12 dB, so the rest lies close to 0 dB; an octave further down the cut deepens
        // by the chain's slope.
        std::unique_ptr<ModuleHarness> lo(Eq(0.0f, 1.0f, 1.0f, mode));
        lo->Set("Freq1", 0.7f);
        const double at8 = GainDb(*lo, f1 / 8);
        std::unique_ptr<ModuleHarness> lo2(Eq(0.0f, 1.0f, 1.0f, mode));
        lo2->Set("Freq1", 0.7f);
        const double at16 = GainDb(*lo2, f1 / 16);
        EXPECT_NEAR(at8 - at16, 6.0, 0.5);   // the mid band's highpass share: first order
        // The low band alone: -3 dB per stage at f1, and the chain's slope above.
        std::unique_ptr<ModuleHarness> lp(Eq(1.0f, 0.0f, 0.0f, mode));
        lp->Set("Freq1", 0.7f);
        EXPECT_NEAR(GainDb(*lp, f1), -3.01 * stages, 0.3);
        std::unique_ptr<ModuleHarness> lp2(Eq(1.0f, 0.0f, 0.0f, mode));
        lp2->Set("Freq1", 0.7f);
        EXPECT_NEAR(GainDb(*lp2, f1 * 4) - GainDb(*lp2, f1 * 8), 6.0 * stages, 2.0);
        // The high band alone: the delayed input minus the f2 lowpass, near 0 dB far above f2.
        std::unique_ptr<ModuleHarness> hp(Eq(0.0f, 0.0f, 1.0f, mode));
        hp->Set("Freq2", 0.0f);   // 2000 Hz
        EXPECT_NEAR(GainDb(*hp, 2000.0), Db(std::abs(Model(a1, A(2000.0, rate), 0, 0, 1, stages, 2000.0, rate))), 0.05);
        EXPECT_LT(GainDb(*hp, 200.0), -6.0);
    }
}

// The high crossover's parabolic curve moves the sound as the map says.
TEST(EQ3ModuleSound, ParabolicCurveMovesTheCrossover)
{
    const double rate = 44100.0;
    std::unique_ptr<ModuleHarness> h(Eq(1.0f, 1.0f, 0.0f, 1));
    h->SetOption("Freq2", 1);
    h->Set("Freq2", 0.5f);   // 5500 Hz
    const double f2 = 5500.0;
    EXPECT_NEAR(GainDb(*h, 8000.0), Db(std::abs(Model(A(445.86, rate), A(f2, rate), 1, 1, 0, 4, 8000.0, rate))), 0.05);
}

// Gain changes glide over 64 samples rather than jumping.
TEST(EQ3ModuleSound, GainChangesGlide)
{
    std::unique_ptr<ModuleHarness> h(Eq(1.0f, 1.0f, 1.0f, 0));
    h->Module()->m_pInstrument->m_bEditorAttached = 1;
    h->SetInput(Signal::DC(0.5f));
    h->Render(8);
    const size_t from = h->Frames();
    h->Set("Low", 0.0f);
    h->Render(8);
    const std::vector<float>& y = h->Left();
    double step = 0.0;
    for (size_t i = from + 1; i < y.size(); i++) step = std::max(step, (double)std::fabs(y[i] - y[i - 1]));
    EXPECT_LT(step, 0.5 / 32);
    EXPECT_LT(std::fabs(y.back()), 0.01);   // DC is the low band: gone
}

// A two-value gain with different sides: the channels differ from the first block on; the
// same input through two equal sides gives equal channels.
TEST(EQ3ModuleSound, StereoValuesActApart)
{
    std::unique_ptr<ModuleHarness> h(Eq(1.0f, 1.0f, 1.0f, 1));
    h->Module()->m_iChannels = 2;
    CParam* low = h->Param("Low");
    low->m_fValue2 = 0.25f;
    h->SetInput(Signal::Sine(40.0, 0.5f), Signal::Sine(40.0, 0.5f));
    h->Render(24);
    const size_t from = h->Frames() - 8 * 256;
    const double l = testsupport::ToneOf(h->Left(), from, h->Frames(), 40.0, 44100.0);
    const double r = testsupport::ToneOf(h->Right(), from, h->Frames(), 40.0, 44100.0);
    EXPECT_NEAR(Db(l / 0.5), 0.0, 0.3);
    EXPECT_NEAR(Db(r / 0.5), Db(std::abs(Model(A(445.86, 44100), A(5660.28, 44100), 0.25, 1, 1, 4, 40.0, 44100))), 0.2);
    EXPECT_LT(Db(r / 0.5), -7.0);

    std::unique_ptr<ModuleHarness> same(Eq(0.5f, 1.0f, 1.0f, 0));
    same->Module()->m_iChannels = 2;
    same->SetInput(Signal::Noise(0.5f), Signal::Noise(0.5f));
    same->Render(4);
    EXPECT_EQ(same->Left(), same->Right());
}

// A modulated gain sounds as the same value set by hand, and follows a change of its source.
TEST(EQ3ModuleSound, ModulatedGainActsAsTheValue)
{
    ModuleHarness h(new CEQ3);
    filtermod::CLevel source(0.3f);
    source.m_pInstrument = h.Module()->m_pInstrument;
    CBox box;
    box.m_pMachine = &source;
    CParam* low = h.Param("Low");
    low->m_iSourceCount = 1;
    low->SetModSource(0, &box, 1.0f);
    h.Set("Low", 0.2f);
    const double modulated = GainDb(h, 30.0);
    CMachine* m = h.Module();
    ASSERT_TRUE(m->m_bParamModulated[0]);
    const float value = m->m_pParamSignal[0]->m_pLeft[0];
    EXPECT_GT(value, 0.2f);
    const double model = Db(std::abs(Model(A(445.86, 44100), A(5660.28, 44100), value, 1, 1, 2, 30.0, 44100)));
    EXPECT_NEAR(modulated, model, 0.1);
    low->SetModSource(-1, nullptr, 0.0f);
}

// Extreme settings and sample rates stay finite and bounded: crossovers up to and beyond
// half the rate, stored garbage values, both modes.
TEST(EQ3ModuleSound, ExtremeSettingsAndRatesStayStable)
{
    for (int rate : {8000, 22050, 44100, 96000, 192000})
        for (int mode : {0, 1}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz mode " << mode);
            std::unique_ptr<ModuleHarness> h(Eq(2.0f, 0.0f, 2.0f, mode, rate));
            h->Set("Freq1", 1.0f);
            h->Set("Freq2", 1.0f);
            h->SetInput(Signal::Noise(0.5f));
            h->Render(16);
            EXPECT_TRUE(AllFinite(h->Left()));
            EXPECT_LT(testsupport::PeakOf(h->Left(), 0, h->Frames()), 4.0);
            EXPECT_FALSE(h->Module()->m_bBroken);
            // Flat again at unit gains at this rate.
            std::unique_ptr<ModuleHarness> f(Eq(1.0f, 1.0f, 1.0f, mode, rate));
            EXPECT_NEAR(GainDb(*f, rate / 10.0), 0.0, 0.01);
        }
    auto hostile = [](float v, int option) {
        ModuleHarness h(new CEQ3);
        for (const char* name : {"Low", "Mid", "Hi", "Amount", "Freq1", "Freq2"}) h.Param(name)->m_fValue = v;
        h.Param("mode")->m_fValue = v;
        h.SetOption("Freq1", option);
        h.SetInput(Signal::Noise(0.5f));
        h.Render(4);
        EXPECT_TRUE(AllFinite(h.Left())) << v;
    };
    hostile(-1e30f, 1);
    hostile(-1e30f, 0);
    hostile(-INFINITY, 200);
    hostile(NAN, 1);
}

// Switching the mode resets the records at the next block: the new mode starts from silence
// and gives its own delay.
TEST(EQ3ModuleSound, ModeSwitchResetsTheRecords)
{
    ModuleHarness h(new CEQ3);
    CEQ3* m = static_cast<CEQ3*>(h.Module());
    h.SetInput(Signal::Noise(0.5f));
    h.Render(2);
    EXPECT_EQ(m->m_iStoredMode, 0);
    EXPECT_EQ(m->m_iStoredRate, 44100);
    EXPECT_NE(m->m_Two[0].s1, 0.0f);
    h.Set("mode", 1.0f);
    h.Render(1);
    EXPECT_EQ(m->m_iStoredMode, 1);
    EXPECT_EQ(m->m_Two[0].s1, 0.0f);   // the other mode's record was cleared too
    const std::vector<float> in = testsupport::Generate(Signal::Noise(0.5f), 0, h.Frames(), 44100.0);
    const size_t from = 512;
    EXPECT_EQ(h.Left()[from], 0.0f);   // three zero inputs of the fresh history
    EXPECT_NEAR(h.Left()[from + 3], in[from], 1e-6);
    EXPECT_NEAR(h.Left()[from + 100], in[from + 97], 1e-6);
}

// Silent input gives a silent, cleared output after the gate's tail.
TEST(EQ3ModuleSound, SilentInputGoesQuiet)
{
    ModuleHarness h(new CEQ3);
    h.SetInput(Signal::Silence());
    h.Render(4);
    EXPECT_EQ(testsupport::PeakOf(h.Left(), 0, h.Frames()), 0.0);
}

TEST(EQ3Module, SaveLoadRoundTrip)
{
    ModuleHarness a(new CEQ3);
    a.Set("Low", 0.4f);
    a.Set("Mid", 1.7f);
    a.Set("Hi", 0.1f);
    a.Set("Amount", 0.8f);
    a.Set("Freq1", 0.3f);
    a.Set("Freq2", 0.9f);
    a.SetOption("Freq2", 1);
    a.Set("FreqLoMid", 1.0f);
    a.Set("mode", 1.0f);
    const std::vector<unsigned char> bytes = filtermod::Save(*a.Module());
    ModuleHarness b(new CEQ3);
    ASSERT_TRUE(filtermod::Load(*b.Module(), bytes));
    for (const char* name : {"Low", "Mid", "Hi", "Amount", "Freq1", "Freq2", "FreqLoMid", "mode"})
        EXPECT_EQ(b.Get(name), a.Get(name)) << name;
    EXPECT_EQ(b.Param("Freq2")->m_iRangeIndex, 1);
    a.SetInput(Signal::Noise(0.5f));
    b.SetInput(Signal::Noise(0.5f));
    a.Render(6);
    b.Render(6);
    EXPECT_EQ(a.Left(), b.Left());
    EXPECT_EQ(filtermod::Save(*b.Module()), bytes);
}
