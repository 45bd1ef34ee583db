// "Shaper": the transfer curve measured at listed input levels for each interpolation, the
// input and output scaling, Amount, Bias, the smoothing time, voices and the twin reading the
// master's curve, silence, extremes, and saving with damaged curves.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "FastMath.h"
#include "ModuleHarness.h"
#include "Param.h"
#include "Storage.h"
#include "modules/modulators/Shaper.h"

using testsupport::ModuleHarness;
using testsupport::Signal;

namespace {

void SetCurve(CShaper* m, std::initializer_list<std::array<float, 4>> points, int mode)
{
    int i = 0;
    for (const auto& p : points) {
        for (int k = 0; k < 4; k++) m->m_Curve.m_Points[i][k] = p[k];
        i++;
    }
    m->m_Curve.m_iCount = i;
    m->m_Curve.m_iFlag = mode;
}

// The steady output of a module for a constant input (the last frame of a few blocks). Knobs
// are set before the first block: later changes glide over thousands of frames.
float SteadyOutput(ModuleHarness& h, float input)
{
    h.Restart();
    h.SetInput(Signal::DC(input));
    h.Render(2);
    return h.Left().back();
}

// The curve value behind a bipolar output with Amount 1 at Unity Gain off (k = 0.5).
double CurveFromBipolar(float out)
{
    return (out * 0.5 + 1.0) / 2.0;
}

bool AllFinite(const std::vector<float>& x, double bound)
{
    for (float v : x)
        if (!std::isfinite(v) || std::fabs(v) > bound) return false;
    return true;
}

TEST(Shaper, ParametersAndDefaultCurve)
{
    CShaper m;
    const char* names[] = {"Out", "Slope", "Bias", "Smooth", "Amount", "Bipolar", "Mode", "Unity Gain"};
    ASSERT_EQ(m.m_iParamCount, 8);
    for (int i = 0; i < 8; i++) EXPECT_STREQ(m.m_pParams[i]->m_pszName, names[i]);
    EXPECT_EQ(m.m_pMode->m_fValue, 2.0f);
    EXPECT_EQ(m.m_pBipolar->m_fValue, 1.0f);
    EXPECT_EQ(m.m_Curve.m_iCount, 2);
    EXPECT_EQ(m.m_Curve.m_iFlag, 2);   // as "Mode" says
    EXPECT_EQ(m.m_iModeMask, 15);
    EXPECT_EQ(m.m_Ramp[0].m_iSteps, 4096);
}

// ---------------------------------------------------------------------------------------
// Scaling with the identity curve.

struct ScaleCase {
    const char* name;
    float bipolar, unity, amount;
    std::vector<std::pair<float, float>> points;   // input, output
    double tolerance;
};

const ScaleCase kScales[] = {
    // Defaults: -2..2 in and out; 3 is clamped to position 1.
    {"Defaults",
     1,
     0,
     1,
     {{-2, -2}, {-1.5f, -1.5f}, {-0.5f, -0.5f}, {0, 0}, {0.7f, 0.7f}, {2, 2}, {3, 2}, {-3, -2}},
     1e-5},
    {"UnityBipolar", 1, 1, 1, {{-1, -1}, {-0.3f, -0.3f}, {0.5f, 0.5f}, {1, 1}, {1.5f, 1}}, 0.01},
    {"UnityUnipolar", 0, 1, 1, {{-1, -1}, {-0.25f, -0.25f}, {0, 0}, {0.5f, 0}, {-2, -1}}, 0.01},
    {"Unipolar", 0, 0, 1, {{-2, -2}, {-1, -1}, {-0.4f, -0.4f}, {0, 0}, {1, 0}}, 0.01},
    // Amount 0: the input passes whatever the curve.
    {"AmountZero", 1, 0, 0, {{-3, -3}, {-1, -1}, {0.2f, 0.2f}, {5, 5}}, 1e-6},
};

class ShaperScaling : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ShaperScaling, IdentityCurve)
{
    const ScaleCase& c = GetParam();
    CShaper* m = new CShaper;
    ModuleHarness h(m);
    h.Set("Bipolar", c.bipolar);
    h.Set("Unity Gain", c.unity);
    h.Set("Amount", c.amount);
    if (c.amount == 0.0f) SetCurve(m, {{0, 1, 1, 1}, {0.3f, 0, 1, 1}, {1, 0.5f, 1, 1}}, CShaper::kHermite);
    for (auto& p : c.points)
        EXPECT_NEAR(SteadyOutput(h, p.first), p.second, c.tolerance) << c.name << " in " << p.first;
}

INSTANTIATE_TEST_SUITE_P(Cases, ShaperScaling, ::testing::ValuesIn(kScales),
                         [](const ::testing::TestParamInfo<ScaleCase>& i) { return std::string(i.param.name); });

TEST(Shaper, LookupPositionAndBias)
{
    CShaper* m = new CShaper;
    ModuleHarness h(m);
    h.Set("Unity Gain", 1.0f);
    h.Set("Bipolar", 0.0f);
    SteadyOutput(h, -0.25f);
    EXPECT_FLOAT_EQ(m->m_fLookup, 0.75f);

    // Bias 0.5, bipolar: the position moves by 0.25.
    CShaper* b = new CShaper;
    ModuleHarness hb(b);
    hb.Set("Bias", 0.5f);
    SetCurve(b, {{0, 0, 1, 1}, {1, 1, 1, 1}}, CShaper::kLinear);
    float out = SteadyOutput(hb, 0.4f);   // x = 0.2, p = 0.7, position 0.85
    EXPECT_FLOAT_EQ(b->m_fLookup, 0.85f);
    EXPECT_NEAR(CurveFromBipolar(out), 0.85, 1e-5);

    // A later change of a knob glides: after one block Bias has covered 256/4096 of the way.
    hb.Set("Bias", 0.0f);
    SteadyOutput(hb, 0.4f);
    EXPECT_NEAR(b->m_fLookup, 0.85 - 0.25 * (1.0 - std::pow(15.0 / 16.0, 2)), 1e-3);
}

// ---------------------------------------------------------------------------------------
// Transfer curves at listed positions (bipolar, k = 0.5: input 4 pos - 2 gives position pos).

struct CurveCase {
    const char* name;
    int mode;
    float slope;
    std::vector<std::array<float, 4>> points;
    std::vector<std::pair<float, double>> at;   // position, curve value
    double tolerance;
};

const CurveCase kCurves[] = {
    {"Linear",
     CShaper::kLinear,
     0,
     {{0, 0, 1, 1}, {0.5f, 1, 1, 1}, {1, 0.2f, 1, 1}},
     {{0, 0}, {0.25f, 0.5}, {0.5f, 1}, {0.75f, 0.6}, {1, 0.2}},
     1e-5},
    // "Exp" bends with the engine's fast log and power of two: within about 2 % of u^e.
    {"ExpSquare", CShaper::kExp, 0, {{0, 0, 2, 1}, {1, 1, 1, 1}}, {{0, 0}, {0.5f, 0.25}, {0.8f, 0.64}, {1, 1}}, 0.015},
    {"ExpFourth", CShaper::kExp, 1, {{0, 0, 2, 1}, {1, 1, 1, 1}}, {{0.5f, 0.0625}, {0.9f, 0.6561}}, 0.015},
    {"ExpFlat", CShaper::kExp, -1, {{0, 0, 2, 1}, {1, 1, 1, 1}}, {{0, 1}, {0.3f, 1}, {1, 1}}, 1e-6},
    {"ExpNegative", CShaper::kExp, 0, {{0, 0, -2, 1}, {1, 1, 1, 1}}, {{0, 0}, {0.5f, 0.75}, {0.9f, 0.99}}, 0.015},
    {"ExpFalling", CShaper::kExp, 0, {{0, 1, 3, 1}, {1, 0, 1, 1}}, {{0.5f, 0.875}}, 0.015},
    {"CubicLinear", CShaper::kCubic, 0, {{0, 0, 1, 1}, {1, 1, 1, 1}}, {{0.1f, 0.1}, {0.5f, 0.5}, {0.8f, 0.8}}, 1e-5},
    // Slope 1: g = 0, so s1 = u^2, s2 = u^4 and y = s2^2 = u^8.
    {"CubicSteep", CShaper::kCubic, 1, {{0, 0, 1, 1}, {1, 1, 1, 1}}, {{0.5f, 1.0 / 256}, {0.9f, 0.43046721}}, 1e-5},
    // Slope -1 with tension 0.5: g = 0.5 again, linear.
    {"CubicTension", CShaper::kCubic, -1, {{0, 0, 1, 0.5f}, {1, 1, 1, 1}}, {{0.3f, 0.3}, {0.6f, 0.6}}, 1e-5},
    // Three points, Hermite at Slope 0 (g = 0.5, s1 = u): k1 = (vb - vp)/2, k3 = 1.5 (va - vb).
    {"HermiteThree",
     CShaper::kHermite,
     0,
     {{0, 0, 1, 1}, {0.5f, 1, 1, 1}, {1, 0, 1, 1}},
     {{0, 0}, {0.25f, 0.5625}, {0.5f, 1}, {0.75f, 0.5625}, {1, 0}},
     1e-5},
    // Points out of order: a segment of no length gives its end value.
    {"OutOfOrder",
     CShaper::kLinear,
     0,
     {{0.5f, 0, 1, 1}, {0.3f, 1, 1, 1}, {1, 0.5f, 1, 1}},
     {{0.2f, 1}, {0.65f, 0.75}},
     1e-5},
    {"OnePoint", CShaper::kLinear, 0, {{0.5f, 0.7f, 1, 1}}, {{0, 0.7}, {1, 0.7}}, 1e-6},
    {"NoPoints", CShaper::kCubic, 0, {}, {{0, 0}, {0.6f, 0}}, 1e-6},
};

class ShaperCurve : public ::testing::TestWithParam<CurveCase> {};

TEST_P(ShaperCurve, ValueAtPositions)
{
    const CurveCase& c = GetParam();
    CShaper* m = new CShaper;
    ModuleHarness h(m);
    h.Set("Slope", c.slope);
    int i = 0;
    for (const auto& p : c.points) std::memcpy(m->m_Curve.m_Points[i++], p.data(), sizeof(float) * 4);
    m->m_Curve.m_iCount = i;
    m->m_Curve.m_iFlag = c.mode;
    for (auto& a : c.at) {
        float out = SteadyOutput(h, 4.0f * a.first - 2.0f);
        EXPECT_NEAR(CurveFromBipolar(out), a.second, c.tolerance) << c.name << " at " << a.first;
    }
}

INSTANTIATE_TEST_SUITE_P(Curves, ShaperCurve, ::testing::ValuesIn(kCurves),
                         [](const ::testing::TestParamInfo<CurveCase>& i) { return std::string(i.param.name); });

TEST(Shaper, HermiteNextValueOfTheLastSegments)
{
    // Five points: the segment (1, 2) bends with point 3; the segment (2, 3) uses its own end
    // value instead of point 4, so point 4 does not change it.
    auto value = [](float v3, float v4, float pos) {
        CShaper* m = new CShaper;
        ModuleHarness h(m);
        h.Set("Slope", 1.0f);
        SetCurve(m, {{0, 0.2f, 1, 1}, {0.25f, 0.4f, 1, 1}, {0.5f, 0.9f, 1, 1}, {0.75f, v3, 1, 1}, {1, v4, 1, 1}},
                 CShaper::kHermite);
        return CurveFromBipolar(SteadyOutput(h, 4.0f * pos - 2.0f));
    };
    EXPECT_GT(std::fabs(value(0.1f, 0.5f, 0.375f) - value(0.8f, 0.5f, 0.375f)), 0.01);
    EXPECT_NEAR(value(0.1f, 0.0f, 0.625f), value(0.1f, 1.0f, 0.625f), 1e-6);
    // The segment (3, 4) ends on its last point.
    EXPECT_NEAR(value(0.1f, 0.6f, 1.0f), 0.6, 1e-5);
}

TEST(Shaper, UnknownModeHoldsTheLastValue)
{
    CEnvelopeContainer c;
    c.m_iCount = 2;
    c.m_Points[1][0] = c.m_Points[1][1] = 1.0f;
    EXPECT_EQ(CShaper::CurveValue(c, 2, 7, 0.3f, 0.0f, 0.42f), 0.42f);
    EXPECT_EQ(CShaper::CurveValue(c, 500, CShaper::kLinear, 0.3f, 0.0f, 0.0f), 0.3f);   // count bounded
}

// ---------------------------------------------------------------------------------------
// Smoothing, measured as the time a step takes to cover 1 - 1/e.

TEST(Shaper, SmoothingTime)
{
    for (int sr : {44100, 96000}) {
        for (float smooth : {0.3f, 0.5f, 0.7f}) {
            CShaper* m = new CShaper;
            ModuleHarness h(m, sr);
            h.Set("Smooth", smooth);
            SetCurve(m, {{0, 0, 1, 1}, {1, 1, 1, 1}}, CShaper::kLinear);
            h.SetInput(Signal::DC(-2.0f));   // curve value 0
            h.Render(1);
            h.SetInput(Signal::DC(2.0f));   // curve value 1
            h.Render(200);
            // The coefficient of the mapping: 1 - 2^(-0.45323598 * 2^(16.6 (1 - Smooth)) / sr), with
            // the engine's fast powers of two (about 3 % below the exact ones).
            const double c = 1.0 - (double)exp2a(-0.45323598f * exp2a(16.6f - 16.6f * smooth) * (1.0f / (float)sr));
            const double tau = -1.0 / std::log(1.0 - c);
            long crossed = -1;
            for (size_t i = 256; i < h.Frames() && crossed < 0; i++)
                if (CurveFromBipolar(h.Left()[i]) >= 1.0 - std::exp(-1.0)) crossed = (long)(i - 256) + 1;
            EXPECT_NEAR((double)crossed, tau, tau * 0.005 + 1.0) << smooth << " at " << sr;
        }
    }
    // Smooth 1 at 44100 Hz: the fast power of two of so small an argument resolves only steps
    // of 3.8e-6, and gives one of them (about 0.03 Hz); Smooth 0 does not smooth.
    EXPECT_NEAR(CShaper::SmoothingCoefficient(1.0f, 1.0f / 44100.0f), 3.8e-6, 0.1e-6);
    EXPECT_GE(CShaper::SmoothingCoefficient(0.0f, 1.0f / 44100.0f), 0.5f);
}

TEST(Shaper, SmoothOneBarelyMoves)
{
    CShaper* m = new CShaper;
    ModuleHarness h(m);
    h.Set("Smooth", 1.0f);
    h.SetInput(Signal::DC(2.0f));
    h.Render(16);
    EXPECT_LT(CurveFromBipolar(h.Left().back()), 0.05);
    EXPECT_GT(CurveFromBipolar(h.Left().back()), 0.0);
}

// ---------------------------------------------------------------------------------------
// Voices, the twin and copies read the master's curve.

TEST(Shaper, TwinAndVoicesRenderTheMastersCurve)
{
    CShaper* m = new CShaper;
    ModuleHarness h(m);
    m->m_iChannels = 2;
    SetCurve(m, {{0, 0, 1, 1}, {1, 0.5f, 1, 1}}, CShaper::kLinear);
    h.SetInput(Signal::DC(2.0f), Signal::DC(-2.0f));
    h.Render(2);
    ASSERT_NE(m->m_pTwin, nullptr);
    EXPECT_NEAR(h.Left().back(), 0.0, 1e-5);   // value 0.5 at position 1
    EXPECT_NEAR(h.Right().back(), -2.0, 1e-5);   // value 0 at position 0

    CMachine* voice = m->CreateVoice(m, 0);
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(static_cast<CShaper*>(voice)->m_pCurveSource, &m->m_Curve);
    CMachine* voiceTwin = voice->CreateVoice(voice, -2);
    EXPECT_EQ(static_cast<CShaper*>(voiceTwin)->m_pCurveSource, &m->m_Curve);
    delete voiceTwin;
    delete voice;

    CShaper copy;
    copy.CopyParams(m);
    EXPECT_EQ(copy.m_Curve.m_iFlag, CShaper::kLinear);
    EXPECT_EQ(copy.m_Curve.m_Points[1][1], 0.5f);
}

// ---------------------------------------------------------------------------------------
// Silence and extremes.

TEST(Shaper, NoInputGivesTheClearedBuffer)
{
    ModuleHarness h(new CShaper);
    h.Render(3);
    EXPECT_EQ(h.NullBlocks(), 0);
    EXPECT_EQ(testsupport::PeakOf(h.Left(), 0, h.Frames()), 0.0);
}

TEST(Shaper, ExtremeSettingsStayFinite)
{
    const float values[] = {-1e30f, -1.0f, 0.0f, 1.0f, 1e30f, NAN};
    for (int mode = -1; mode <= 4; mode++) {
        for (float v : values) {
            CShaper* m = new CShaper;
            ModuleHarness h(m);
            SetCurve(m, {{0, 0, 40, 0}, {0.2f, 1, -40, 5}, {0.2f, 0, 0, -3}, {0.9f, 1, 1e6f, 1}, {0.5f, 0.5f, -1, 1}},
                     mode);
            for (const char* name : {"Slope", "Bias", "Smooth", "Amount", "Bipolar", "Unity Gain"}) h.Set(name, v);
            h.SetInput(Signal::Noise(4000.0f, 5));
            h.Render(3);
            h.SetInput(Signal::Silence());
            h.Render(2);
            EXPECT_TRUE(AllFinite(h.Left(), 10000.0)) << mode << " " << v;
            EXPECT_EQ(h.NullBlocks(), 0);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Saving.

CShaper* Configured()
{
    CShaper* m = new CShaper;
    SetCurve(m, {{0, 0.1f, 1, 1}, {0.3f, 0.8f, 2, 0.7f}, {0.7f, 0.2f, -1, 1}, {1, 0.9f, 1, 1}}, CShaper::kHermite);
    m->m_pSlope->SetValue(0.4f);
    m->m_pBias->SetValue(-0.1f);
    m->m_pSmooth->SetValue(0.2f);
    m->m_pAmount->SetValue(0.8f);
    m->m_pUnityGain->SetValue(1.0f);
    return m;
}

std::vector<float> RenderSweep(CShaper* m)
{
    ModuleHarness h(m);
    h.SetInput(Signal::Sine(50.0, 1.2f));
    h.Render(8);
    return h.Left();
}

TEST(Shaper, NewModuleSavesTheSameAfterALoad)
{
    CShaper a;
    CStorage first;
    a.Save(&first);
    const uint64_t size = first.m_nPos;
    first.Rewind();
    CShaper b;
    b.Load(&first);
    CStorage second;
    b.Save(&second);
    ASSERT_EQ(second.m_nPos, size);
    EXPECT_EQ(std::memcmp(first.m_pBuffer, second.m_pBuffer, (size_t)size), 0);
}

TEST(Shaper, SavedModuleRendersTheSame)
{
    CShaper* src = Configured();
    CStorage s;
    src->Save(&s);
    s.Rewind();
    CShaper* dst = new CShaper;
    dst->Load(&s);
    EXPECT_FALSE(s.m_bError);
    EXPECT_EQ(dst->m_Curve.m_iCount, 4);
    EXPECT_EQ(dst->m_Curve.m_iFlag, CShaper::kHermite);
    EXPECT_EQ(dst->m_pMode->m_fValue, 3.0f);   // "Mode" follows the loaded curve
    EXPECT_EQ(RenderSweep(src), RenderSweep(dst));
}

// A saved image with the curve's fields replaced: version 5, markers, count, mode, mask.
std::vector<unsigned char> ImageWithCurve(int count, int mode, float fill)
{
    CShaper src;
    CStorage params;
    src.CMachine::Save(&params);
    CStorage s;
    int head[] = {5, 0, 1, count, mode};
    for (int v : head) s.WriteInt(&v);
    unsigned mask = 0xffffffffu;
    s.WriteUInt(&mask);
    for (int i = 0; i < (count > 0 && count < 300 ? count : 0); i++) {
        float p[4] = {i / 10.0f, fill, fill, fill};
        for (float& f : p) s.WriteFloat(&f);
    }
    s.WriteData(params.m_pBuffer, (unsigned)params.m_nPos);
    return std::vector<unsigned char>(s.m_pBuffer, s.m_pBuffer + s.m_nPos);
}

TEST(Shaper, DamagedCurvesAreBounded)
{
    struct {
        int count, mode;
        float fill;
        int expectCount, expectMode;
    } cases[] = {
        {3, 2, NAN, 3, 2},   // values that are not finite become 0
        {4, 9, 0.5f, 4, 3},   // an unknown mode becomes the nearest known one
        {2, -4, INFINITY, 2, 0}, {250, 1, 0.5f, 100, 1},   // more points than the curve holds: the rest is stepped over
        {-7, 1, 0.5f, 0, 1},
    };
    for (auto& c : cases) {
        std::vector<unsigned char> image = ImageWithCurve(c.count, c.mode, c.fill);
        CStorage s;
        s.SetBuffer(image.data(), (unsigned)image.size());
        CShaper* m = new CShaper;
        m->Load(&s);
        EXPECT_EQ(m->m_Curve.m_iCount, c.expectCount) << c.count;
        EXPECT_EQ(m->m_Curve.m_iFlag, c.expectMode) << c.mode;
        EXPECT_EQ(m->m_pMode->m_fValue, (float)c.expectMode);
        for (int i = 0; i < m->m_Curve.m_iCount; i++)
            for (float f : m->m_Curve.m_Points[i]) ASSERT_TRUE(std::isfinite(f));
        EXPECT_TRUE(AllFinite(RenderSweep(m), 10000.0)) << c.count;
    }
}

TEST(Shaper, TruncatedAndFlippedImagesStayBounded)
{
    CShaper* src = Configured();
    CStorage s;
    src->Save(&s);
    std::vector<unsigned char> image(s.m_pBuffer, s.m_pBuffer + s.m_nPos);
    delete src;
    for (size_t cut = 0; cut <= image.size(); cut += 3) {
        std::vector<unsigned char> bytes(image.begin(), image.begin() + (long)cut);
        if (cut % 2) {
            bytes = image;
            for (size_t i = cut % 11; i < bytes.size(); i += 17) bytes[i] ^= 0x5A;
        }
        CStorage r;
        r.SetBuffer(bytes.data(), (unsigned)bytes.size());
        CShaper* m = new CShaper;
        m->Load(&r);
        EXPECT_TRUE(AllFinite(RenderSweep(m), 10000.0)) << cut;
    }
}

}   // namespace
