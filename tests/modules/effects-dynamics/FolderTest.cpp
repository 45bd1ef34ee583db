// "Folder" measured from rendered blocks: the dry path in both input gains, the small-signal
// gain of the fold stages, Antiphase, the Reset glide of "Symmetry", and the 8x path's records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "Feed.h"
#include "Param.h"
#include "ParamKinds.h"
#include "SignalBuffer.h"
#include "modules/effects-dynamics/Folder.h"

using testsupport::ModuleHarness;
using testsupport::Signal;
using testsupport::ToneOf;

namespace {

using Prep = std::function<void(CFolder*)>;

struct Rendered {
    std::vector<float> left, right;
};

Rendered Play(const Prep& prep, const Signal& left, const Signal& right, int blocks, int channels = 2)
{
    BuildTables();
    CFolder* f = new CFolder;
    ModuleHarness h(f);
    f->m_iChannels = channels;
    h.SetInput(left, right);
    if (prep) prep(f);
    h.Render(blocks);
    return {h.Left(), h.Right()};
}

}   // namespace

// "Amount" 0: the input unchanged in "Soft" (gain 0.5, output factor 2), doubled in "Hard".
TEST(Folder, AmountZeroIsTheScaledInput)
{
    const Signal in = Signal::Sine(700.0, 0.6f);
    const std::vector<float> x = testsupport::Generate(in, 0, 3 * 256, 44100.0);
    for (int hq = 0; hq < 2; hq++) {
        for (int mode = 0; mode < 2; mode++) {
            SCOPED_TRACE(testing::Message() << "HQ " << hq << " mode " << mode);
            Rendered r = Play(
                [&](CFolder* f) {
                    f->m_pAmount->SetValue(0.0f);
                    f->m_pHQ->SetValue((float)hq);
                    f->m_pMode->SetValue((float)mode);
                    f->m_pType->SetValue(3);
                    f->m_pFolds->SetValue(1.0f);
                },
                in, in, 3);
            for (size_t i = 0; i < x.size(); i++) {
                ASSERT_EQ(r.left[i], mode ? 2.0f * x[i] : x[i]) << i;
                ASSERT_EQ(r.right[i], mode ? 2.0f * x[i] : x[i]) << i;
            }
        }
    }
}

// Small inputs see the stages' slope: one stage at Folds 0 gives pi/2 x 0.5 x 2 (pi g); two
// stages at Folds 0.5 in "Hard" (3 pi / 4)^2 x 2.
TEST(Folder, SmallSignalGain)
{
    struct Case {
        const char* what;
        int type;
        float folds, mode, hq;
        double gain, tolerance;
    } cases[] = {
        {"one stage, Soft", 0, 0.0f, 0, 0, 1.5707963, 0.02},
        {"one stage, Soft, HQ", 0, 0.0f, 0, 1, 1.5707963, 0.02},
        {"one stage, Hard", 0, 0.0f, 1, 0, 3.1415927, 0.02},
        {"two stages at Folds 0.5, Hard", 1, 0.5f, 1, 0, 2.0 * 2.3561945 * 2.3561945, 0.02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Signal in = Signal::Sine(500.0, 0.01f);
        Rendered r = Play(
            [&](CFolder* f) {
                f->m_pType->SetValue((float)c.type);
                f->m_pFolds->SetValue(c.folds);
                f->m_pMode->SetValue(c.mode);
                f->m_pHQ->SetValue(c.hq);
            },
            in, in, 24);
        const double gain = ToneOf(r.left, 2048, r.left.size(), 500.0, 44100.0) / 0.01;
        EXPECT_NEAR(gain / c.gain, 1.0, c.tolerance);
    }
}

// With "Antiphase" on "Symmetry" the right offset is mirrored: identical inputs come out
// different; without it they stay equal.
TEST(Folder, AntiphaseMirrorsTheRightOffset)
{
    for (bool antiphase : {false, true}) {
        SCOPED_TRACE(antiphase);
        Rendered r = Play(
            [&](CFolder* f) {
                f->m_pSymmetry->SetValue(0.5f);
                if (antiphase) f->m_pSymmetry->m_iFlags2 |= kParamOptionAntiphase;
            },
            Signal::Sine(300.0, 0.5f), Signal::Sine(300.0, 0.5f), 4);
        double diff = 0;
        for (size_t i = 256; i < r.left.size(); i++) diff = std::fmax(diff, std::fabs(r.left[i] - r.right[i]));
        if (antiphase)
            EXPECT_GT(diff, 0.1);
        else
            EXPECT_EQ(diff, 0.0);
    }
}

// Reset before the first block: a "Symmetry" of 1 starts the offset at 0 and glides it up with
// 1024-sample ramps; each block's retarget starts a new ramp from where it stands, so every
// block covers a quarter of the rest. Without the reset the offset is 2 at once.
TEST(Folder, ResetGlidesSymmetryFromZero)
{
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset);
        BuildTables();
        CFolder* f = new CFolder;
        ModuleHarness h(f);
        h.SetInput(Signal::Sine(300.0, 0.5f));
        f->m_pSymmetry->SetValue(1.0f);
        if (reset) f->Reset();
        double rest = 2.0;
        for (int b = 0; b < 6; b++) {
            h.Render(1);
            rest *= 0.75;
            EXPECT_NEAR(f->m_Stage[0][0].offset, reset ? 2.0 - rest : 2.0, 1e-5) << "block " << b;
        }
    }
}

// The 8x path: the ring index is 0 after every output sample, a mono output never touches the
// right record, and switching HQ off keeps the left record's memories.
TEST(Folder, OversamplingRecords)
{
    BuildTables();
    CFolder* f = new CFolder;
    ModuleHarness h(f);
    f->m_iChannels = 1;
    h.SetInput(Signal::Sine(300.0, 0.5f));
    f->m_pHQ->SetValue(1.0f);
    KDownsampler right;
    std::memcpy(&right, &f->m_Down[1], sizeof right);
    for (int n : {256, 1, 7, 100}) {
        h.NextBlock();
        ASSERT_NE(h.Pull(n), nullptr);
        EXPECT_EQ(f->m_Down[0].m_iRingIndex, 0) << n;
    }
    EXPECT_EQ(std::memcmp(&right, &f->m_Down[1], sizeof right), 0);
    KDownsampler left;
    std::memcpy(&left, &f->m_Down[0], sizeof left);
    f->m_pHQ->SetValue(0.0f);
    h.Render(2);
    EXPECT_EQ(std::memcmp(&left, &f->m_Down[0], sizeof left), 0);
}

// A stored "Type" or "HQ" out of range still selects one of the forms; every block is finite.
TEST(Folder, StoredSwitchesAreBounded)
{
    for (float stored : {-7.0f, 3.5f, 1e30f}) {
        SCOPED_TRACE(stored);
        Rendered r = Play(
            [&](CFolder* f) {
                f->m_pType->m_fValue = stored;
                f->m_pHQ->m_fValue = stored;
                f->m_pMode->m_fValue = stored;
                f->m_pFolds->m_fValue = 1.0f;
                f->m_pFBack->m_fValue = 1.0f;
            },
            Signal::Sine(700.0, 0.9f), Signal::Sine(900.0, 0.9f), 4);
        for (float v : r.left) ASSERT_TRUE(std::isfinite(v));
        for (float v : r.right) ASSERT_TRUE(std::isfinite(v));
    }
}
