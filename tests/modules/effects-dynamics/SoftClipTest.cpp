// "SoftClip" measured from rendered blocks: levels through the curve with and without the 8x
// path, "Diff", the hard knee, the distortion section (fine and coarse quantiser, Antiphase,
// noise), the decimator records, and stored values out of range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "Feed.h"
#include "Param.h"
#include "ParamKinds.h"
#include "SignalBuffer.h"
#include "modules/effects-dynamics/Clipper.h"

using testsupport::ModuleHarness;
using testsupport::Signal;
using testsupport::ToneOf;

namespace {

using Prep = std::function<void(CClipper*)>;

struct Rendered {
    std::vector<float> left, right;
    uint32_t noise;
};

Rendered Play(const Prep& prep, const Signal& left, const Signal& right, int blocks, int channels = 2)
{
    BuildTables();
    CClipper* c = new CClipper;
    ModuleHarness h(c);
    c->m_iChannels = channels;
    h.SetInput(left, right);
    if (prep) prep(c);
    h.Render(blocks);
    return {h.Left(), h.Right(), c->m_uNoise};
}

double Peak(const std::vector<float>& x, size_t from)
{
    double p = 0.0;
    for (size_t i = from; i < x.size(); i++) p = std::fmax(p, std::fabs(x[i]));
    return p;
}

double Db(double ratio)
{
    return 20.0 * std::log10(ratio);
}

}   // namespace

// Levels through the curve, HQ off and on: the defaults pass a quiet tone unchanged (drive 0.5,
// makeup 2); "Drive" 2 bends a full-scale sine below the ceiling 2; with "AutoGain" off and
// "Thres" 0 the ceiling is 0.1 x 2, with it on 2 again.
TEST(SoftClip, LevelsThroughTheCurve)
{
    struct Case {
        const char* what;
        float drive, thres, autoGain, amplitude;
        double peakLow, peakHigh;   // of the output, or the gain in dB when amplitude < 0.1
    } cases[] = {
        {"defaults, -40 dBFS", 1.0f, 1.0f, 1.0f, 0.01f, -0.01, 0.01},
        {"Drive 2, 0 dBFS", 2.0f, 1.0f, 1.0f, 1.0f, 1.9, 2.0},
        {"AutoGain off, Thres 0", 1.0f, 0.0f, 0.0f, 1.0f, 0.19, 0.2},
        {"AutoGain on, Thres 0", 1.0f, 0.0f, 1.0f, 1.0f, 1.9, 2.0},
    };
    for (const Case& c : cases) {
        for (int hq = 0; hq < 2; hq++) {
            SCOPED_TRACE(testing::Message() << c.what << (hq ? ", HQ" : ""));
            const Signal in = Signal::Sine(500.0, c.amplitude);
            Rendered r = Play(
                [&](CClipper* m) {
                    m->m_pDrive->SetValue(c.drive);
                    m->m_pThres->SetValue(c.thres);
                    m->m_pAutoGain->SetValue(c.autoGain);
                    m->m_pHQ->SetValue((float)hq);
                },
                in, in, 16);
            for (const std::vector<float>* ch : {&r.left, &r.right}) {
                if (c.amplitude < 0.1f) {
                    const double db = Db(ToneOf(*ch, 1024, ch->size(), 500.0, 44100.0) / c.amplitude);
                    EXPECT_GE(db, c.peakLow);
                    EXPECT_LE(db, c.peakHigh);
                } else {
                    const double peak = Peak(*ch, 1024);
                    EXPECT_GE(peak, c.peakLow);
                    EXPECT_LE(peak, c.peakHigh);
                }
            }
        }
    }
}

// "Diff" outputs what the curve removed: nothing below the knee at "Amount" 1, the dry input at
// "Amount" 0.
TEST(SoftClip, DiffBelowTheKnee)
{
    const Signal in = Signal::Sine(700.0, 0.01f);
    const std::vector<float> x = testsupport::Generate(in, 0, 4 * 256, 44100.0);
    for (int hq = 0; hq < 2; hq++) {
        for (float amount : {1.0f, 0.0f}) {
            SCOPED_TRACE(testing::Message() << "HQ " << hq << " Amount " << amount);
            Rendered r = Play(
                [&](CClipper* m) {
                    m->m_pDiff->SetValue(1.0f);
                    m->m_pAmount->SetValue(amount);
                    m->m_pHQ->SetValue((float)hq);
                },
                in, in, 4);
            // Below the knee the curve is linear, so d - y is exactly 0 in every sub-sample.
            for (size_t i = 0; i < x.size(); i++) {
                ASSERT_EQ(r.left[i], amount ? 0.0f : x[i]) << i;
                ASSERT_EQ(r.right[i], amount ? 0.0f : x[i]) << i;
            }
        }
    }
}

// A constant through the 8x path settles to what the curve maps it to: unity gain at DC.
TEST(SoftClip, ConstantSettlesThroughTheDecimator)
{
    struct Case {
        float level, drive, expect;
    } cases[] = {
        {0.5f, 1.0f, 0.5f},
        // Drive 1.5: d = 0.5 x 10^0.5 x 0.5 = 0.7906, above the knee 0.7079: the curve's value.
        {0.5f, 1.5f, 0.0f},
    };
    for (const Case& c : cases) {
        double expect = c.expect;
        if (expect == 0.0) {
            const double d = 0.5 * std::pow(10.0, c.drive - 1.0) * c.level, k = std::pow(10.0, -0.15);
            const double slope = (d - k) / (1.0 - k);
            expect = 2.0 * ((d - k) / (slope + 1.0) + k);
        }
        std::vector<float> off, on;
        for (int hq = 0; hq < 2; hq++) {
            SCOPED_TRACE(testing::Message() << "drive " << c.drive << " HQ " << hq);
            Rendered r = Play(
                [&](CClipper* m) {
                    m->m_pDrive->SetValue(c.drive);
                    m->m_pHQ->SetValue((float)hq);
                },
                Signal::DC(c.level), Signal::DC(c.level), 8);
            for (size_t i = 1024; i < r.left.size(); i++) {
                ASSERT_NEAR(r.left[i], expect, 1e-5) << i;
                ASSERT_NEAR(r.right[i], expect, 1e-5) << i;
            }
        }
    }
}

// "Soft" 0 puts the knee on the ceiling: every drive at or above it gives the ceiling, also a
// drive exactly at it (where the knee width is 0), with and without the distortion section.
TEST(SoftClip, HardKneeHoldsTheCeiling)
{
    for (float level : {2.0f, 3.0f, -2.0f, -5.0f}) {
        for (int dist = 0; dist < 2; dist++) {
            SCOPED_TRACE(testing::Message() << "level " << level << " Dist " << dist);
            Rendered r = Play(
                [&](CClipper* m) {
                    m->m_pSoft->SetValue(0.0f);
                    m->m_pDistOn->SetValue((float)dist);
                    m->m_pBits->SetValue(1.0f);
                },
                Signal::DC(level), Signal::DC(level), 2);
            const float expect = level > 0 ? 2.0f : -2.0f;
            for (size_t i = 0; i < r.left.size(); i++) {
                ASSERT_NEAR(r.left[i], expect, dist ? 1e-4 : 0.0) << i;
                ASSERT_NEAR(r.right[i], expect, dist ? 1e-4 : 0.0) << i;
            }
        }
    }
}

// The distortion section: at "Bits" 1 (65536 levels) it changes the clipped sound by less than
// a level step; at "Bits" 0 (steps of 1/M) deep clipping lands on the coarse grid. "Antiphase"
// of "Bits" (on when made) floors the channels a half step apart, so identical inputs differ;
// off, they stay equal. Noise draws only while "Noise" is above 0.
TEST(SoftClip, DistortionSection)
{
    const Signal in = Signal::Sine(300.0, 1.0f);
    auto play = [&](float bits, bool dist, bool antiphase, float noise) {
        return Play(
            [&](CClipper* m) {
                m->m_pDrive->SetValue(2.0f);
                m->m_pDistOn->SetValue(dist ? 1.0f : 0.0f);
                m->m_pBits->SetValue(bits);
                if (!antiphase) m->m_pBits->m_iFlags2 &= ~kParamOptionAntiphase;
                m->m_pNoise->SetValue(noise);
            },
            in, in, 4);
    };
    const Rendered clean = play(1.0f, false, true, 0.0f);
    const Rendered fine = play(1.0f, true, true, 0.0f);
    double most = 0.0;
    for (size_t i = 0; i < clean.left.size(); i++) most = std::fmax(most, std::fabs(clean.left[i] - fine.left[i]));
    EXPECT_LE(most, 2.0 / 65536.0 * 1.01);
    EXPECT_EQ(fine.noise, 1u);

    // Bits 0, Bias 0, no Antiphase: where the drive reaches the ceiling the blend is 1 and
    // y = floor((y - 1) x 2 + 0.5) / 2 + 1, so the output 2y is a whole number.
    const Rendered coarse = play(0.0f, true, false, 0.0f);
    const std::vector<float> x = testsupport::Generate(in, 0, coarse.left.size(), 44100.0);
    int deep = 0;
    for (size_t i = 0; i < x.size(); i++) {
        if (std::fabs(5.0f * x[i]) < 1.01f) continue;   // drive gain 5
        deep++;
        ASSERT_NEAR(coarse.left[i], std::round(coarse.left[i]), 1e-5) << i;
    }
    EXPECT_GT(deep, 500);

    for (bool antiphase : {false, true}) {
        SCOPED_TRACE(antiphase);
        const Rendered r = play(0.0f, true, antiphase, 0.0f);
        double diff = 0.0;
        for (size_t i = 0; i < r.left.size(); i++) diff = std::fmax(diff, std::fabs(r.left[i] - r.right[i]));
        if (antiphase)
            EXPECT_GT(diff, 0.2);
        else
            EXPECT_EQ(diff, 0.0);
    }

    const Rendered noisy = play(0.0f, true, true, 1.0f);
    EXPECT_NE(noisy.noise, 1u);
    const Rendered quiet = Play(
        [&](CClipper* m) {
            m->m_pDistOn->SetValue(1.0f);
            m->m_pNoise->SetValue(1.0f);
        },
        Signal::Sine(300.0, 0.01f), Signal::Sine(300.0, 0.01f), 4);
    EXPECT_EQ(quiet.noise, 1u) << "no draw below the knee";
}

// The 8x path: the ring index is 0 after every output sample, and a mono output never touches
// the right record.
TEST(SoftClip, OversamplingRecords)
{
    BuildTables();
    CClipper* c = new CClipper;
    ModuleHarness h(c);
    c->m_iChannels = 1;
    h.SetInput(Signal::Sine(300.0, 0.9f));
    c->m_pHQ->SetValue(1.0f);
    c->m_pDistOn->SetValue(1.0f);
    KDownsampler right;
    std::memcpy(&right, &c->m_Down[1], sizeof right);
    for (int n : {256, 1, 7, 100}) {
        h.NextBlock();
        ASSERT_NE(h.Pull(n), nullptr);
        EXPECT_EQ(c->m_Down[0].m_iRingIndex, 0) << n;
    }
    EXPECT_EQ(std::memcmp(&right, &c->m_Down[1], sizeof right), 0);
}

// Stored values out of range or not numbers: switches pick a form, continuous values act as
// their nearest end, every block is finite, and once the values are sane again the module
// passes a quiet tone unchanged (no ramp keeps a stored infinity).
TEST(SoftClip, StoredValuesAreBounded)
{
    for (float stored : {-7.0f, 1e30f, -1e30f, NAN}) {
        SCOPED_TRACE(stored);
        BuildTables();
        CClipper* c = new CClipper;
        ModuleHarness h(c);
        h.SetInput(Signal::Sine(500.0, 0.01f), Signal::Sine(500.0, 0.01f));
        CParam* all[] = {c->m_pDrive, c->m_pThres,  c->m_pSoft,   c->m_pNoise,    c->m_pDistAmount, c->m_pBits,
                         c->m_pBias,  c->m_pAmount, c->m_pDistOn, c->m_pAutoGain, c->m_pDiff,       c->m_pHQ};
        for (CParam* p : all) p->m_fValue = p->m_fValue2 = stored;
        c->m_pDistOn->m_fValue = 1.0f;
        c->m_pNoise->m_iRangeIndex = 1000;
        h.Render(4);
        for (float v : h.Left()) ASSERT_TRUE(std::isfinite(v));
        for (float v : h.Right()) ASSERT_TRUE(std::isfinite(v));
        for (CParam* p : all) p->SetValue(p->m_fDefault);
        h.Render(40);
        const std::vector<float>& l = h.Left();
        EXPECT_NEAR(Db(ToneOf(l, l.size() - 2048, l.size(), 500.0, 44100.0) / 0.01), 0.0, 0.01);
    }
}
