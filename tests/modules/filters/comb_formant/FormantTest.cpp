// The "Formant" module, measured as sound: the formant peaks of the five vowels, the vowel
// interpolation and blend, "Amount", the inert "Type", hostile values, smooth vowel changes
// and the saved form.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "PlainFilterRig.h"
#include "modules/filters/kernels/FormantFilter.h"

using namespace plainrig;

namespace {

// The all-pole response of a coefficient set: twice c0 x / 2 over 1 - sum c_j z^-j.
cplx AllPole(const double c[kFormantCoefficients], double hz)
{
    const cplx z1 = std::polar(1.0, -2.0 * M_PI * hz / kRate);
    cplx d = 1.0, zj = 1.0;
    for (int j = 1; j < kFormantCoefficients; j++) {
        zj *= z1;
        d -= c[j] * zj;
    }
    return c[0] / d;
}

// Row i moved a fraction f towards row i + 1.
void Between(int i, double f, double out[kFormantCoefficients])
{
    const int n = i < 4 ? i + 1 : 4;
    for (int j = 0; j < kFormantCoefficients; j++)
        out[j] = g_dFormantVowels[i][j] + (g_dFormantVowels[n][j] - g_dFormantVowels[i][j]) * f;
}

std::vector<float> FormantIr(float vowel1, float vowel2 = 0.0f, float blend = 0.0f)
{
    ModuleHarness h(new CFormantFilter);
    h.Set("Vowel1", vowel1);
    h.Set("Vowel2", vowel2);
    h.Set("Blend", blend);
    return ImpulseResponse(h, 48);
}

}   // namespace

TEST(FormantModule, ParametersAndKernel)
{
    std::unique_ptr<CFormantFilter> m(new CFormantFilter);
    ExpectParams(*m,
                 {
                     {"Out", "Out", 0x31, 0, 1, 1},
                     {"Vowel1", "Vowel 1", 0x1800011, 0, 1, 0},
                     {"Vowel2", "Vowel 2", 0x1800011, 0, 1, 0},
                     {"Blend", "Blend", 0x1800011, 0, 1, 0},
                     {"Mode", "Mode", 0x4, 0, 1, 0},
                     {"Type", "Type", 0x4, 0, 10, 0},
                     {"Amount", "Amount", 0x1800011, 0, 1, 1},
                     {"Type", "Type", 8, 0, 16, 1},
                 });
    EXPECT_STREQ(m->m_pszType, "Formant");
    EXPECT_STREQ(m->m_pszCaption, "FormantFilter");
    EXPECT_EQ(m->m_iFlags & 1u, 1u);
    ASSERT_NE(m->Kernel(0, 1), nullptr);
    EXPECT_STREQ(m->Kernel(0, 0)->m_szName, "Female");
    EXPECT_EQ(m->Kernel(0, 0)->GetFilterUtil(), nullptr);
    EXPECT_EQ(m->ParamToFrequency(m->m_pVowel1, 0.5f), 0.0f);   // no frequency map
}

// Each vowel rings with its two lowest formants at the frequencies and levels its coefficient
// row gives at 44.1 kHz: "a" 796/1150 Hz, "e" 347/2002 Hz, "i" 265/2143 Hz, "o" 445/797 Hz,
// "u" 319/700 Hz. A position of r/4 selects vowel r alone.
TEST(FormantModuleSound, VowelFormantPeaks)
{
    struct Formant {
        double hz, db;
    };
    struct Row {
        float vowel;
        Formant f1, f2;
    };
    const Row rows[] = {
        {0.25f, {347, 15.97}, {2002, 6.69}},
        {0.5f, {265, 13.54}, {2143, 3.58}},
        {0.75f, {445, 19.93}, {797, 14.44}},
        {1.0f, {319, 18.30}, {700, 11.39}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "vowel " << r.vowel);
        const std::vector<float> ir = FormantIr(r.vowel);
        for (const Formant& f : {r.f1, r.f2}) {
            // The loudest frequency within 15 % of the formant.
            double best = 0.0, bestDb = -1e9;
            for (double hz = f.hz * 0.85; hz <= f.hz * 1.15; hz += f.hz * 0.0025) {
                const double db = Db(TransferAt(ir, hz));
                if (db > bestDb) {
                    bestDb = db;
                    best = hz;
                }
            }
            EXPECT_NEAR(best / f.hz, 1.0, 0.03) << f.hz;
            EXPECT_NEAR(bestDb, f.db, 0.5) << f.hz;
            EXPECT_GT(bestDb, Db(TransferAt(ir, f.hz * 0.85)) + 1.0) << f.hz;
            EXPECT_GT(bestDb, Db(TransferAt(ir, f.hz * 1.15)) + 1.0) << f.hz;
        }
        // And the whole response is the all-pole filter of that row (its history kept in single
        // precision moves the response by a few tenths of a decibel).
        const int row = (int)(4.0f * r.vowel);
        for (double hz = 100.0; hz < 8000.0; hz *= 1.21) {
            const double want = Db(AllPole(g_dFormantVowels[row], hz));
            if (want > -80.0) {
                EXPECT_NEAR(Db(TransferAt(ir, hz)), want, 0.5) << hz;
            }
        }
    }
}

// Positions between vowels interpolate their rows; "Blend" crossfades the two positions. The
// lowest position is 3/127, 9.45 % of the way from "a" to "e".
TEST(FormantModuleSound, InterpolationAndBlend)
{
    struct Row {
        float v1, v2, blend;
        int i1;
        double f1;
        int i2;
        double f2;
    };
    const Row rows[] = {
        {0.0f, 0.0f, 0.0f, 0, 4.0 * 3.0 / 127.0, 0, 0.0},
        {0.25f, 0.75f, 0.5f, 1, 0.0, 3, 0.0},
        {0.625f, 0.0f, 0.0f, 2, 0.5, 0, 0.0},
        {0.1f, 0.9f, 1.0f, 0, 0.0, 3, 0.6},
        {0.3f, 0.55f, 0.25f, 1, 0.2, 2, 0.2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.v1 << " " << r.v2 << " " << r.blend);
        double a[kFormantCoefficients], b[kFormantCoefficients], c[kFormantCoefficients];
        Between(r.i1, r.f1, a);
        Between(r.i2, r.f2, b);
        for (int j = 0; j < kFormantCoefficients; j++) c[j] = a[j] + (b[j] - a[j]) * r.blend;
        const std::vector<float> ir = FormantIr(r.v1, r.v2, r.blend);
        for (double hz = 150.0; hz < 6000.0; hz *= 1.17)
            EXPECT_NEAR(Db(TransferAt(ir, hz)), Db(AllPole(c, hz)), 0.5) << hz;
    }
}

// "Amount" mixes dry and wet: 0 passes the input unchanged, 0.5 gives the average; with two
// output channels a right value of its own mixes the right channel apart.
TEST(FormantModuleSound, AmountMixesDryAndWet)
{
    auto render = [](float amount, float amountRight, bool stereo) {
        ModuleHarness h(new CFormantFilter);
        if (stereo) h.Module()->m_iChannels = 2;
        h.Set("Vowel1", 0.5f);
        h.Param("Amount")->m_fValue = amount;
        h.Param("Amount")->m_fValue2 = amountRight;
        h.SetInput(Signal::Noise(0.5f));
        h.Render(4);
        return std::make_pair(h.Left(), h.Right());
    };
    const std::vector<float> dry = testsupport::Generate(Signal::Noise(0.5f), 0, 4 * 256, kRate);
    const auto none = render(0.0f, 0.0f, false);
    EXPECT_EQ(none.first, dry);
    const auto wet = render(1.0f, 1.0f, false);
    const auto half = render(0.5f, 0.5f, false);
    for (size_t i = 0; i < dry.size(); i++) ASSERT_NEAR(half.first[i], 0.5 * (dry[i] + wet.first[i]), 1e-5) << i;

    const auto split = render(1.0f, 0.0f, true);
    EXPECT_EQ(split.second, dry);
    for (size_t i = 0; i < dry.size(); i++) ASSERT_NEAR(split.first[i], wet.first[i], 1e-6) << i;
}

// The formant's own "Type" is kept but changes nothing.
TEST(FormantModuleSound, TypeChangesNothing)
{
    auto render = [](float type) {
        ModuleHarness h(new CFormantFilter);
        static_cast<CFormantFilter*>(h.Module())->m_pFormantType->SetValue(type);
        h.Set("Vowel1", 0.4f);
        h.SetInput(Signal::Noise(0.5f));
        h.Render(4);
        return h.Left();
    };
    EXPECT_EQ(render(1.0f), render(16.0f));
    EXPECT_EQ(render(1.0f), render(0.0f));
}

// Stored values outside the ranges act as their nearest ends: no table row past the last.
TEST(FormantModuleSound, HostileValuesActAsRangeEnds)
{
    auto render = [](float v1, float v2, float blend) {
        ModuleHarness h(new CFormantFilter);
        h.Param("Vowel1")->m_fValue = v1;
        h.Param("Vowel2")->m_fValue = v2;
        h.Param("Blend")->m_fValue = blend;
        h.SetInput(Signal::Noise(0.5f));
        h.Render(8);
        EXPECT_FALSE(h.Module()->m_bBroken);
        return h.Left();
    };
    const std::vector<float> top = render(1.0f, 1.0f, 1.0f);
    EXPECT_TRUE(AllFinite(top));
    EXPECT_EQ(render(7.0f, 1e30f, 5.0f), top);
    EXPECT_EQ(render(INFINITY, 1.0f, INFINITY), top);
    const std::vector<float> bottom = render(0.0f, 0.0f, 0.0f);
    EXPECT_EQ(render(-3.0f, NAN, NAN), bottom);
    EXPECT_EQ(render(-1e30f, 0.0f, -2.0f), bottom);
}

// A vowel change glides over 256 samples: the tone changes level without a jump.
TEST(FormantModuleSound, VowelChangesGlide)
{
    ModuleHarness h(new CFormantFilter);
    h.Set("Vowel1", 0.25f);
    h.SetInput(Signal::Sine(500.0, 0.2f));
    h.Render(24);
    const double before = LargestStep(h.Left(), 12 * 256, 24 * 256);
    const size_t from = h.Frames();
    h.Set("Vowel1", 0.75f);
    h.Render(24);
    const double after = LargestStep(h.Left(), h.Frames() - 12 * 256, h.Frames());
    EXPECT_TRUE(AllFinite(h.Left()));
    EXPECT_LT(LargestStep(h.Left(), from, from + 2048), 1.5 * std::max(before, after));
}

TEST(FormantModule, SaveLoadRoundTrip)
{
    ModuleHarness a(new CFormantFilter);
    a.Set("Vowel1", 0.3f);
    a.Set("Vowel2", 0.8f);
    a.Set("Blend", 0.4f);
    a.Set("Amount", 0.7f);
    static_cast<CFormantFilter*>(a.Module())->m_pFormantType->SetValue(5.0f);
    const std::vector<unsigned char> bytes = filtermod::Save(*a.Module());
    ModuleHarness b(new CFormantFilter);
    ASSERT_TRUE(filtermod::Load(*b.Module(), bytes));
    CFormantFilter* fa = static_cast<CFormantFilter*>(a.Module());
    CFormantFilter* fb = static_cast<CFormantFilter*>(b.Module());
    for (int i = 0; i < fa->m_iParamCount; i++) EXPECT_EQ(fb->m_pParams[i]->m_fValue, fa->m_pParams[i]->m_fValue) << i;
    EXPECT_EQ(fb->m_pFormantType->m_fValue, 5.0f);
    a.SetInput(Signal::Noise(0.5f));
    b.SetInput(Signal::Noise(0.5f));
    a.Render(6);
    b.Render(6);
    EXPECT_EQ(a.Left(), b.Left());
}
