// The "Phaser" module's rendered output pinned bit for bit (see RenderPin.h): one to eight
// stages, the mono, shared and split forms, negative feedback, antiphase and sweeps moved per
// sample, on stereo noise.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "ModuleHarness.h"
#include "Param.h"
#include "RenderPin.h"
#include "modules/effects/Phaser.h"

using testsupport::ModuleHarness;
using testsupport::Signal;

namespace {

using Setting = testsupport::PinSetting;

struct Case {
    const char* name;
    std::vector<Setting> settings;
    const char* modulated;   // a parameter moved by a sine, or null
    float modOffset, modAmplitude;
    int channels;
    float rightFeedback;   // a second "Fback" value for the split form (negative: none)
};

std::vector<Case> Cases()
{
    std::vector<Case> v;
    for (int stages : {1, 2, 4, 8}) {
        static const char* const names[] = {"", "1 stage", "2 stages", "", "4 stages", "", "", "", "8 stages"};
        v.push_back({names[stages],
                     {{"Type", (float)(stages - 1)}, {"LDelay", 0.3f}, {"RDelay", 0.3f}},
                     nullptr,
                     0,
                     0,
                     2,
                     -1.0f});
    }
    v.push_back({"8 stages swept", {{"Type", 7.0f}}, "LDelay", 0.0f, 0.9f, 2, -1.0f});
    v.push_back({"8 stages both swept", {{"Type", 7.0f}}, "RDelay", 0.2f, 0.7f, 2, -1.0f});
    v.push_back({"4 stages negative feedback, no antiphase",
                 {{"Type", 3.0f}, {"Neg FBack", 1.0f}, {"AntiPhase", 0.0f}, {"LDelay", -0.5f}, {"RDelay", 0.6f}},
                 nullptr,
                 0,
                 0,
                 2,
                 -1.0f});
    v.push_back({"8 stages mono", {{"Type", 7.0f}, {"LDelay", 0.3f}}, nullptr, 0, 0, 1, -1.0f});
    v.push_back({"8 stages mono swept", {{"Type", 7.0f}}, "LDelay", 0.0f, 0.9f, 1, -1.0f});
    v.push_back({"8 stages split", {{"Type", 7.0f}, {"LDelay", 0.3f}}, nullptr, 0, 0, 2, 0.2f});
    v.push_back({"8 stages feedback moved", {{"Type", 7.0f}, {"LDelay", 0.1f}}, "Fback", 0.5f, 0.4f, 2, -1.0f});
    v.push_back({"8 stages amount moved", {{"Type", 7.0f}, {"LDelay", 0.1f}}, "Amount", 0.5f, 0.5f, 2, -1.0f});
    v.push_back({"8 stages without feedback",
                 {{"Type", 7.0f}, {"Fback", 0.0f}, {"LDelay", 0.3f}, {"RDelay", -0.2f}},
                 nullptr,
                 0,
                 0,
                 2,
                 -1.0f});
    v.push_back({"7 stages swept without feedback", {{"Type", 6.0f}, {"Fback", 0.0f}}, "LDelay", 0.1f, 0.8f, 2, -1.0f});
    v.push_back(
        {"3 stages negative feedback swept", {{"Type", 2.0f}, {"Neg FBack", 1.0f}}, "RDelay", -0.3f, 0.6f, 2, -1.0f});
    v.push_back({"8 stages at the lower corner, strong feedback",
                 {{"Type", 7.0f}, {"Fback", 0.95f}, {"LDelay", -1.0f}, {"RDelay", 0.9f}},
                 nullptr,
                 0,
                 0,
                 2,
                 -1.0f});
    return v;
}

// Hashes of renders of the stages run by pairs in double (PIN_PRINT=1 prints them).
const uint64_t kPinned[] = {
    0x56cdbfca9b83b9a3ull,   // 1 stage
    0x846577c46ca30b90ull,   // 2 stages
    0xe8dec8112d3874dcull,   // 4 stages
    0xa06ef48342e161c9ull,   // 8 stages
    0x9f3f85505c2419ccull,   // 8 stages swept
    0xd0fc7c4ee6957f72ull,   // 8 stages both swept
    0x607cafc0f0c5dfedull,   // 4 stages negative feedback, no antiphase
    0xa410c8cdf659bfc3ull,   // 8 stages mono
    0x836d45faec56c9b7ull,   // 8 stages mono swept
    0x6b3e46d0d248900aull,   // 8 stages split
    0x89f97c432b113bc0ull,   // 8 stages feedback moved
    0x84ac72300786e6e6ull,   // 8 stages amount moved
    0x079d95504262b134ull,   // 8 stages without feedback
    0xe64580937db8dc6cull,   // 7 stages swept without feedback
    0x3930974c6eeb8ecdull,   // 3 stages negative feedback swept
    0x27a5f51c477835bfull,   // 8 stages at the lower corner, strong feedback
};

// One channel of the phaser with the stages run one after the other as first written: per stage
// o = s - a y, s = a o + y. In float it is the module's former arithmetic bit for bit; in double
// it is the scalar reference the module's output is held to (the float cascade's own rounding
// already lies 107 ... 134 dB below the output on these settings).
template <class T>
struct CascadeReference {
    T state[KPhaserChannel::kMaxStages] = {};
    T last = 0;

    static float CoefficientOf(float d, int rate)
    {
        const float lower = CPhaser::kLowerCorner, upper = CPhaser::kUpperHz / (float)rate;
        float f = (0.5f * d + 0.5f) * (upper - lower) + lower;
        if (!(f >= CPhaser::kSmallestCorner)) f = CPhaser::kSmallestCorner;
        if (f > CPhaser::kLargestCorner) f = CPhaser::kLargestCorner;
        return (1.0f - f) / (1.0f + f);
    }
    T Process(T x, T a, T feedback, T wet, int stages)
    {
        T y = last * feedback + x;
        for (int k = 0; k < stages; k++) {
            const T o = state[k] - a * y;
            state[k] = a * o + y;
            y = o;
        }
        last = y;
        return wet * y + x;
    }
};

// The per-sample values a block of the module used: a modulated slot's own signal, else the
// parameter's (constant, in these settings) value.
struct BlockValues {
    const float* slot[4];
    const float* right[4];
    float value[4], value2[4];
    float At(int k, int i) const { return slot[k] ? slot[k][i] : value[k]; }
    float RightAt(int k, int i) const { return right[k] ? right[k][i] : value2[k]; }
};

BlockValues ValuesOf(const CPhaser* p)
{
    const CParam* params[4] = {p->m_pLDelay, p->m_pRDelay, p->m_pFeedback, p->m_pAmount};
    BlockValues v;
    for (int k = 0; k < 4; k++) {
        const bool moved = p->m_bParamModulated[k] && p->m_pParamSignal[k];
        v.slot[k] = moved ? p->m_pParamCursor[k] : nullptr;
        v.right[k] = moved ? (p->m_pParamCursorRight[k] ? p->m_pParamCursorRight[k] : p->m_pParamCursor[k]) : nullptr;
        v.value[k] = params[k]->m_fValue;
        v.value2[k] = (params[k]->m_iFlags & kParamSplit) ? params[k]->m_fValue2 : params[k]->m_fValue;
    }
    return v;
}

}   // namespace

// 40 blocks of stereo noise (then 8 of silence) through each setting at 48 kHz; every bit counts.
TEST(PhaserRender, OutputIsPinnedBitForBit)
{
    const std::vector<Case> cases = Cases();
    ASSERT_TRUE(testsupport::PinsCoverCases(sizeof kPinned / sizeof kPinned[0], cases.size()));
    for (size_t c = 0; c < cases.size(); c++) {
        const Case& k = cases[c];
        ModuleHarness h(new CPhaser, 48000);
        h.Module()->m_iChannels = k.channels;
        h.SetInput(Signal::Noise(0.5f, 7), Signal::Noise(0.5f, 8));
        ASSERT_TRUE(testsupport::ApplySettings(h, k.settings, k.name));
        if (k.rightFeedback >= 0.0f) {
            CParam* p = h.Param("Fback");
            ASSERT_NE(p, nullptr);
            p->m_iFlags |= kParamSplit;
            p->m_fValue2 = k.rightFeedback;
        }
        std::unique_ptr<testsupport::SineModulation> mod;
        ASSERT_TRUE(testsupport::Modulate(h, k.modulated, 3.0, k.modOffset, k.modAmplitude, &mod));
        h.Render(40);
        h.SetInput(Signal::Silence(), Signal::Silence());
        h.Render(8);
        testsupport::ExpectPinned(k.name, h, testsupport::PrintPins() ? 0 : kPinned[c]);
    }
}

// The same renders against the cascade reference, block by block with the values the module
// read: however the module groups its stages, its output stays within the float rounding of the
// output of the cascade (the difference below -140 dB, no sample further off than 1e-6 of the
// peak), with feedback and without, steady and swept.
TEST(PhaserRender, FollowsTheCascadeReference)
{
    constexpr int kRate = 48000;
    const std::vector<Case> cases = Cases();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ModuleHarness h(new CPhaser, kRate);
        CPhaser* p = static_cast<CPhaser*>(h.Module());
        p->m_iChannels = k.channels;
        const testsupport::Signal inputs[2] = {Signal::Noise(0.5f, 7), Signal::Noise(0.5f, 8)};
        h.SetInput(inputs[0], inputs[1]);
        ASSERT_TRUE(testsupport::ApplySettings(h, k.settings, k.name));
        if (k.rightFeedback >= 0.0f) {
            CParam* fb = h.Param("Fback");
            fb->m_iFlags |= kParamSplit;
            fb->m_fValue2 = k.rightFeedback;
        }
        std::unique_ptr<testsupport::SineModulation> mod;
        ASSERT_TRUE(testsupport::Modulate(h, k.modulated, 3.0, k.modOffset, k.modAmplitude, &mod));
        const int stages = CPhaser::StagesOf(p->m_pType->m_fValue);
        const float sign = p->m_pNegFeedback->m_fValue != 0.0f ? -1.0f : 1.0f;
        const float antiphase = p->m_pAntiPhase->m_fValue != 0.0f ? -1.0f : 1.0f;
        CascadeReference<double> ref[2];
        double err2 = 0.0, sig2 = 0.0, worst = 0.0, peak = 0.0;
        for (int block = 0; block < 48; block++) {
            if (block == 40) h.SetInput(Signal::Silence(), Signal::Silence());
            const size_t start = h.Frames();
            h.Render(1);
            const BlockValues v = ValuesOf(p);
            for (int c = 0; c < k.channels; c++) {
                const std::vector<float> x = block < 40 ? testsupport::Generate(inputs[c], (long)start, 256, kRate)
                                                        : std::vector<float>(256, 0.0f);
                const std::vector<float>& out = c == 0 ? h.Left() : h.Right();
                const bool own = c == 1 && k.rightFeedback >= 0.0f;
                for (int i = 0; i < 256; i++) {
                    const float d = c == 0 ? v.At(0, i) : v.At(1, i) * antiphase;
                    const float fb = (own ? v.RightAt(2, i) : v.At(2, i)) * sign;
                    const float wet = own ? v.RightAt(3, i) : v.At(3, i);
                    const double a = CascadeReference<float>::CoefficientOf(d, kRate);
                    const double want = ref[c].Process(x[i], a, fb, wet, stages);
                    const double e = out[start + i] - want;
                    err2 += e * e;
                    sig2 += want * want;
                    worst = std::fmax(worst, std::fabs(e));
                    peak = std::fmax(peak, std::fabs(want));
                }
            }
        }
        EXPECT_LT(10.0 * std::log10((err2 + 1e-300) / sig2), -140.0);
        EXPECT_LT(worst, 1e-6 * peak);
    }
}
