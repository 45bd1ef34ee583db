// The "Shaper" module's rendered output pinned bit for bit (see RenderPin.h): a four-point
// curve in each interpolation mode over a sine input, bipolar and unity gain, smoothing, a
// moved "Slope" and a moved "Amount". The lookup position is read by the editor while these
// render: how it is kept must not change a bit of what is played.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ModuleHarness.h"
#include "RenderPin.h"
#include "modules/modulators/Shaper.h"

using testsupport::ModuleHarness;
using testsupport::Signal;

namespace {

using Setting = testsupport::PinSetting;

struct Case {
    const char* name;
    int mode;   // the curve's interpolation mode
    std::vector<Setting> settings;
    const char* modulated;   // a parameter moved by a sine, or null
    float modOffset, modAmplitude;
};

std::vector<Case> Cases()
{
    std::vector<Case> v;
    v.push_back({"linear, unipolar", 0, {{"Bipolar", 0.0f}}, nullptr, 0, 0});
    v.push_back({"exponential, slope", 1, {{"Slope", 0.5f}}, nullptr, 0, 0});
    v.push_back({"cubic", 2, {}, nullptr, 0, 0});
    v.push_back({"hermite, unity gain, bias", 3, {{"Unity Gain", 1.0f}, {"Bias", 0.2f}}, nullptr, 0, 0});
    v.push_back({"smoothed", 0, {{"Smooth", 0.3f}}, nullptr, 0, 0});
    v.push_back({"slope moved", 1, {}, "Slope", 0.0f, 0.8f});
    v.push_back({"amount moved", 3, {{"Bipolar", 1.0f}}, "Amount", 0.5f, 0.5f});
    return v;
}

// Hashes of renders made before the lookup position became a relaxed word written once per
// block (PIN_PRINT=1 prints them).
const uint64_t kPinned[] = {
    0x50e4e014ffb5f8a3ull,   // linear, unipolar
    0x63d58d47d2495603ull,   // exponential, slope
    0x82ed4ad71f4be2c3ull,   // cubic
    0x8f410dcbd0379703ull,   // hermite, unity gain, bias
    0x542ca3e7fdf2395bull,   // smoothed
    0x0f2a079a21a13ec3ull,   // slope moved
    0xcca285bb24fc2d67ull,   // amount moved
};

void SetCurve(CShaper* m, int mode)
{
    static const float kPoints[4][4] = {
        {0.0f, 0.1f, -1.0f, 1.0f}, {0.3f, 0.9f, -2.0f, 1.4f}, {0.7f, 0.2f, 1.5f, 0.6f}, {1.0f, 0.8f, -1.0f, 1.0f}};
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 4; k++) m->m_Curve.m_Points[i][k] = kPoints[i][k];
    m->m_Curve.m_iCount = 4;
    m->m_Curve.m_iFlag = mode;
}

}   // namespace

// A 3-unit sine of 110 Hz through the curve for 200 blocks at 44.1 kHz.
TEST(ShaperRender, OutputIsPinnedBitForBit)
{
    const std::vector<Case> cases = Cases();
    ASSERT_TRUE(testsupport::PinsCoverCases(sizeof kPinned / sizeof kPinned[0], cases.size()));
    for (size_t c = 0; c < cases.size(); c++) {
        const Case& k = cases[c];
        auto* shaper = new CShaper;
        ModuleHarness h(shaper, 44100);
        SetCurve(shaper, k.mode);
        ASSERT_TRUE(testsupport::ApplySettings(h, k.settings, k.name));
        std::unique_ptr<testsupport::SineModulation> mod;
        ASSERT_TRUE(testsupport::Modulate(h, k.modulated, 3.0, k.modOffset, k.modAmplitude, &mod));
        h.SetInput(Signal::Sine(110.0, 3.0f));
        h.Render(200);
        testsupport::ExpectPinned(k.name, h, testsupport::PrintPins() ? 0 : kPinned[c]);
    }
}
