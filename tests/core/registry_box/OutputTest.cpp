// The Output module measured on rendered blocks: level factor, Volume law, constant-power
// pan, clipping, smoothing, DC removal, and the level factor handed upstream.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "Fixtures.h"
#include "HostTiming.h"
#include "Output.h"
#include "Param.h"
#include "Storage.h"
#include "Tables.h"
#include "TestSupport.h"

using testsupport::Peak;

namespace {

constexpr float kRoot2 = 1.4142137f;
const double kTwoPi = 6.283185307179586;

// A stereo source into an Output box (two channels), as a patch wires them.
struct OutputRig {
    explicit OutputRig(float amplitude = 0.5f, bool stereoOut = true)
    {
        g_LookupTables.Build();
        src =
            new CTestSource([amplitude](long i) { return amplitude * (float)std::sin(kTwoPi * 441.0 * i / 44100.0); },
                            [amplitude](long i) { return amplitude * (float)std::cos(kTwoPi * 441.0 * i / 44100.0); });
        srcBox.reset(BoxWith(src, "Generator1", 2));
        out = new COutput;
        outBox.reset(BoxWith(out, "Output1", stereoOut ? 2 : 1));
        outBox->Connect(srcBox.get(), 1.0f);
    }
    // Output and input of the last of `blocks` blocks.
    Rendered Run(int blocks = 4)
    {
        Rendered r = Render(out, blocks);
        return r;
    }
    float InputLeft(long i) const { return src->m_Left(i); }
    float InputRight(long i) const { return src->m_Right(i); }

    CTestSource* src;
    COutput* out;
    std::unique_ptr<CBox> srcBox, outBox;
};

// Largest deviation of out[i] from gain x in(i) over the samples [from, to).
template <class F>
double Deviation(const std::vector<float>& out, F in, float gain, size_t from = 0, size_t to = 0)
{
    if (to == 0) to = out.size();
    double worst = 0.0;
    for (size_t i = from; i < to; i++) worst = std::max(worst, std::fabs((double)out[i] - (double)gain * in((long)i)));
    return worst;
}

}   // namespace

TEST(OutputModule, LevelVolumeAndPanOnAKnownInput)
{
    struct Case {
        const char* what;
        int power;
        float volume;
        int rangeIndex;
        float pan;
        float gainL, gainR;   // expected channel gains
    } cases[] = {
        {"defaults: level factor 0.15", 0, 0.0f, 0, 0.0f, 0.15f, 0.15f},
        {"level index 1", 1, 0.0f, 0, 0.0f, 0.25f, 0.25f},
        {"level index 7", 7, 0.0f, 0, 0.0f, 2.0f, 2.0f},
        {"Volume -1 silences", 3, -1.0f, 0, 0.0f, 0.0f, 0.0f},
        {"Volume -0.5 halves", 3, -0.5f, 0, 0.0f, 0.5f, 0.5f},
        {"Volume 1, range 0", 3, 1.0f, 0, 0.0f, 2.0f, 2.0f},
        {"Volume 1, range 1", 3, 1.0f, 1, 0.0f, 4.0f, 4.0f},
        {"Volume 1, range 2: 16 f", 2, 1.0f, 2, 0.0f, 8.0f, 8.0f},
        {"Pan -1: left only", 3, 0.0f, 0, -1.0f, kRoot2, 0.0f},
        {"Pan 1: right only", 3, 0.0f, 0, 1.0f, 0.0f, kRoot2},
        {"Pan 0.5", 0, 0.0f, 0, 0.5f, 0.15f * kRoot2 * (float)std::cos(0.375 * 3.14159265358979),
         0.15f * kRoot2 * (float)std::sin(0.375 * 3.14159265358979)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OutputRig rig;
        rig.out->m_pVolume->m_iPower = c.power;
        rig.out->m_pVolume->m_iRangeIndex = c.rangeIndex;
        rig.out->m_pVolume->SetValue(c.volume);
        rig.out->m_pPan->SetValue(c.pan);
        Rendered r = rig.Run();
        ASSERT_EQ(r.left.size(), 1024u);
        double tolL = 2e-6 * std::max(1.0f, std::fabs(c.gainL)), tolR = 2e-6 * std::max(1.0f, std::fabs(c.gainR));
        EXPECT_LE(Deviation(
                      r.left, [&](long i) { return rig.InputLeft(i); }, c.gainL),
                  tolL);
        EXPECT_LE(Deviation(
                      r.right, [&](long i) { return rig.InputRight(i); }, c.gainR),
                  tolR);
        EXPECT_FLOAT_EQ(rig.out->m_fLevel, COutput::LevelFactor(c.power));
    }
}

TEST(OutputModule, UnityLevelPassesTheInputUnchanged)
{
    OutputRig rig;
    rig.out->m_pVolume->m_iPower = 3;
    Rendered r = rig.Run(2);
    for (size_t i = 0; i < r.left.size(); i++) {
        ASSERT_EQ(r.left[i], rig.InputLeft((long)i)) << i;
        ASSERT_EQ(r.right[i], rig.InputRight((long)i)) << i;
    }
}

TEST(OutputModule, MonoOutputTakesLevelWithoutPan)
{
    OutputRig rig(0.5f, false);
    rig.out->m_pVolume->m_iPower = 2;
    rig.out->m_pPan->SetValue(-1.0f);
    Rendered r = rig.Run();
    EXPECT_LE(Deviation(
                  r.left, [&](long i) { return rig.InputLeft(i); }, 0.5f),
              1e-6);
}

TEST(OutputModule, ClipLimitsAtLevelPlusTenTimesClip)
{
    struct Case {
        int power;
        float clip;
        float limit;
    } cases[] = {{0, 0.0f, 0.15f}, {3, 0.0f, 1.0f}, {3, 0.05f, 1.5f}, {7, 0.0f, 2.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        OutputRig rig(10.0f);
        rig.out->m_pVolume->m_iPower = c.power;
        rig.out->m_pClip->SetValue(c.clip);
        Rendered r = rig.Run();
        EXPECT_FLOAT_EQ((float)Peak(r.left), c.limit);
        EXPECT_FLOAT_EQ((float)Peak(r.right), c.limit);
        // Samples below the limit keep the plain gain.
        float f = COutput::LevelFactor(c.power);
        for (size_t i = 0; i < r.left.size(); i++) {
            float y = f * rig.InputLeft((long)i) * (kRoot2 * g_LookupTables.m_pCosine[1024]);
            if (std::fabs(y) < c.limit * 0.99f) {
                ASSERT_NEAR(r.left[i], y, 1e-5) << i;
            }
        }
        EXPECT_FLOAT_EQ(rig.out->m_pClip->m_fDisplayMax, 10.0f / f + 1.0f);
    }
    // Clip 1 clips nothing: the level passes far above 10.
    OutputRig loud(10.0f);
    loud.out->m_pVolume->m_iPower = 7;
    EXPECT_NEAR(Peak(loud.Run().left), 20.0, 1e-3);
}

// A block whose gains hold gives each sample exactly its gain times the input, clipped at the
// limit where clipping is on, whatever the block's length.
TEST(OutputModule, SteadyBlocksAreExactForEveryLength)
{
    struct Case {
        float clip;   // 1: off
        int frames;
    } cases[] = {{0.05f, 256}, {0.05f, 250}, {0.05f, 3}, {1.0f, 256}, {1.0f, 253}, {0.0f, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Clip " << c.clip << ", " << c.frames << " frames");
        OutputRig rig(10.0f);
        rig.out->m_pVolume->m_iPower = 3;   // level factor 1
        rig.out->m_pClip->SetValue(c.clip);
        const float limit = 10.0f * c.clip + 1.0f;
        const float g = kRoot2 * g_LookupTables.m_pCosine[1024];
        Rendered r = Render(rig.out, 3, c.frames);
        ASSERT_EQ(r.left.size(), size_t(3 * c.frames));
        for (size_t i = 0; i < r.left.size(); i++) {
            float y = rig.InputLeft((long)i) * g;
            if (c.clip < 1.0f) y = y < -limit ? -limit : (y > limit ? limit : y);
            ASSERT_EQ(r.left[i], y) << i;
        }
    }
}

// Each block feeds the smoother its target again: the remaining distance restarts over 1024
// samples, in equal steps within the block, until it is small enough to be taken at once.
TEST(OutputModule, VolumeGlidesIn1024SampleStepsAndSmallChangesSnap)
{
    OutputRig rig(0.0f);
    rig.src->m_Left = [](long) { return 1.0f; };
    rig.src->m_Right = [](long) { return 1.0f; };
    rig.Run(1);
    const float centre = kRoot2 * g_LookupTables.m_pCosine[1024];
    auto level = [&](double v) { return centre * (1.0 + v) * 0.15; };
    rig.out->m_pVolume->SetValue(0.5f);   // N from 1 to 1.5
    Rendered r = rig.Run(40);
    double start = 0.0;
    for (int b = 0; b < 3; b++) {
        double step = (0.5 - start) / 1024.0;
        for (int i = 0; i < 256; i++)
            ASSERT_NEAR(r.left[256 * b + i], level(start + step * (i + 1)), 2e-6) << b << " " << i;
        start += 256.0 * step;
    }
    for (size_t i = 1; i < r.left.size(); i++) ASSERT_GE(r.left[i], r.left[i - 1]) << i;
    EXPECT_EQ(r.left.back(), centre * 1.5f * 0.15f);
    // A change of 0.00005 is taken at once.
    rig.out->m_pVolume->SetValue(0.50005f);
    EXPECT_FLOAT_EQ(rig.Run(1).left[0], centre * 1.50005f * 0.15f);

    // At level 1.0, with Volume resting at 0 after a pan move, the input passes unchanged; a
    // Volume change then glides as well (it does not stay at unity).
    OutputRig unity(0.0f);
    unity.src->m_Left = [](long) { return 1.0f; };
    unity.src->m_Right = [](long) { return 1.0f; };
    unity.out->m_pVolume->m_iPower = 3;
    unity.out->m_pPan->SetValue(0.5f);
    unity.Run(1);
    unity.out->m_pPan->SetValue(0.0f);
    EXPECT_EQ(unity.Run(40).left.back(), 1.0f);
    unity.out->m_pVolume->SetValue(0.5f);
    Rendered up = unity.Run(40);
    EXPECT_NEAR(up.left[255], centre * 1.125f, 1e-5);
    EXPECT_EQ(up.left.back(), centre * 1.5f);
}

TEST(OutputModule, DCBlockerRemovesAnOffset)
{
    int keepRate = g_iSampleRate;
    g_iSampleRate = 48000;
    OutputRig rig;
    rig.src->m_Left = [](long i) { return 0.5f + 0.25f * (float)std::sin(kTwoPi * 1000.0 * i / 48000.0); };
    rig.src->m_Right = rig.src->m_Left;
    rig.out->m_pVolume->m_iPower = 3;
    rig.out->m_pDC->SetValue(0.5f);
    Rendered r = rig.Run(100);
    g_iSampleRate = keepRate;
    EXPECT_FLOAT_EQ(rig.out->m_DC[0].a, 30.0f / 48000.0f);
    EXPECT_FLOAT_EQ(rig.out->m_DC[1].R, 1.0f - 3.1415927f * (120.0f * 0.25f / 48000.0f));
    // The first sample passes, then the offset decays (time constant about 1/(pi x 30) s).
    EXPECT_NEAR(r.left[0], 0.5f * kRoot2 * g_LookupTables.m_pCosine[1024], 1e-6);
    size_t tail = r.left.size() - 4800;
    EXPECT_NEAR(testsupport::Mean(r.left.data() + tail, 4800), 0.0, 2e-3);
    EXPECT_NEAR(testsupport::ToneAmplitude(r.left.data() + tail, 4800, 1000.0, 48000.0), 0.25, 0.01);
    // Below the threshold (DC^2 < 0.001) the offset stays.
    OutputRig off;
    off.src->m_Left = [](long) { return 0.5f; };
    off.src->m_Right = off.src->m_Left;
    off.out->m_pVolume->m_iPower = 3;
    off.out->m_pDC->SetValue(0.03f);
    EXPECT_NEAR(off.Run(20).left.back(), 0.5f, 1e-6);
}

TEST(OutputModule, LevelFactorTravelsUpstreamAndStoredIndexIsBounded)
{
    OutputRig rig;
    rig.Run(1);
    EXPECT_FLOAT_EQ(rig.src->m_fSeenLevelFactor, 0.15f);
    rig.out->m_pVolume->m_iPower = 3;
    rig.Run(1);
    EXPECT_FLOAT_EQ(rig.src->m_fSeenLevelFactor, 1.0f);

    // A power word outside the level table reads as the default, at render and at load.
    rig.out->m_pVolume->m_iPower = 1000;
    Rendered r = rig.Run(1);
    EXPECT_FLOAT_EQ(rig.out->m_fLevel, 0.15f);
    EXPECT_LE(Peak(r.left), 0.5 * 0.15 + 1e-5);
    CStorage s;
    s.WriteObject(rig.out);
    COutput loaded;
    s.Rewind();
    ASSERT_TRUE(s.ReadObject(&loaded));
    EXPECT_EQ(loaded.m_pVolume->m_iPower, 0);
    rig.out->m_pVolume->m_iPower = 5;
    CStorage t;
    t.WriteObject(rig.out);
    t.Rewind();
    ASSERT_TRUE(t.ReadObject(&loaded));
    EXPECT_EQ(loaded.m_pVolume->m_iPower, 5);
}

TEST(OutputModule, SilentInputGivesSilentOutput)
{
    OutputRig rig;
    rig.src->m_bSilentSource = true;
    Rendered r = rig.Run(2);
    EXPECT_TRUE(r.silent);
    EXPECT_EQ(Peak(r.left), 0.0);
}
