// "Mixer" measured from rendered blocks: crossfade, the six combination rules, level and
// constant-power pan, left-out inputs and the too-many-inputs mark.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Feed.h"
#include "Param.h"
#include "modules/controllers/Mixer.h"

using testsupport::MeanOf;
using testsupport::ModuleHarness;
using testsupport::Signal;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The constant-power pan factors of a position.
double PanL(float pan)
{
    // Pan -1, 0 and 1 become steps 0, 1024 and 2048 of 8192 to the circle, so 0, 45 and 90
    // degrees. The left factor falls from 1.414 through 1 to 0; pan 0.5 is step 1536, or 67.5
    // degrees, and gives about 0.541.
    return 1.4142137 * std::cos(2.0 * kPi * (int)(1024.0f * pan + 1024.0f) / 8192.0);
}
double PanR(float pan)
{
    return 1.4142137 * std::sin(2.0 * kPi * (int)(1024.0f * pan + 1024.0f) / 8192.0);
}

// Renders a few blocks and returns the mean of each channel over the last one.
void Measure(ModuleHarness& h, double* left, double* right)
{
    // The first two blocks are left for settling. ThirdInputRunsUnheardAndSetsTheMarkUntilReset
    // counts on exactly three blocks here.
    h.Render(3);
    size_t end = h.Frames();
    *left = MeanOf(h.Left(), end - 256, end);
    *right = MeanOf(h.Right(), end - 256, end);
}

}   // namespace

// Two stereo inputs, A = (0.6, 0.2) and B = (0.3, -0.4), on a stereo output.
TEST(Mixer, CrossfadeRulesLevelAndPan)
{
    BuildTables();
    // At mix 0 each input is halved before the rule applies, and amp 0.5 is unity gain. Add gives
    // 0.3 + 0.15 = 0.45, ringmod 0.3 * 0.15 = 0.045. Xor scales by 32767 and drops the fraction:
    // 9830 xor 4915 = 13653 on the left, 3276 xor -6553 = -5461 on the right. The tolerance of
    // 1e-5 is below one 16-bit step, so rounding instead would fail. The greater magnitude keeps
    // its sign, hence -0.2 on the right.
    struct Case {
        const char* what;
        float type, mix, amp, pan;
        double left, right;
    } cases[] = {
        {"add, centre", 0, 0, 0.5f, 0, 0.45, -0.1},
        {"mix -1: only the first", 0, -1, 0.5f, 0, 0.6, 0.2},
        {"mix +1: only the second", 0, 1, 0.5f, 0, 0.3, -0.4},
        {"sub", 1, 0, 0.5f, 0, 0.15, 0.3},
        {"ringmod", 2, 0, 0.5f, 0, 0.045, -0.02},
        {"2*Mono: lefts side by side", 3, 0, 0.5f, 0, 0.3, 0.15},
        {"xor of 16-bit words", 4, 0, 0.5f, 0, 13653 / 32767.0, -5461 / 32767.0},
        {"greater magnitude", 5, 0, 0.5f, 0, 0.3, -0.2},
        {"amp 1 doubles", 0, 0, 1.0f, 0, 0.9, -0.2},
        {"amp 0.25 halves", 0, 0, 0.25f, 0, 0.225, -0.05},
        {"amp 0 silences", 0, 0, 0.0f, 0, 0.0, 0.0},
        {"pan hard left", 0, 0, 0.5f, -1, 0.45 * PanL(-1), 0.0},
        {"pan hard right", 0, 0, 0.5f, 1, 0.0, -0.1 * PanR(1)},
        {"pan 0.5", 0, 0, 0.5f, 0.5f, 0.45 * PanL(0.5f), -0.1 * PanR(0.5f)},
        {"damaged type 9 is the last rule", 9, 0, 0.5f, 0, 0.3, -0.2},
        {"damaged pan 5 is hard right", 0, 0, 0.5f, 5, 0.0, -0.1 * PanR(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMixer* m = new CMixer;
        ModuleHarness h(m);
        m->m_iChannels = 2;
        h.SetInput(Signal::DC(0.6f), Signal::DC(0.2f));
        CFeed second(Signal::DC(0.3f), Signal::DC(-0.4f), true);
        // AttachTo appends, so the harness input stays first. Mix -1 and +1 depend on this order.
        // The module keeps a pointer to the feed's box, so the feed must live through the renders.
        second.AttachTo(m);
        m->m_pMixType->m_fValue = c.type;
        m->m_pMix->SetValue(c.mix);
        m->m_pAmp->SetValue(c.amp);
        m->m_pPan->m_fValue = c.pan;   // as a damaged patch may leave it
        double l, r;
        Measure(h, &l, &r);
        EXPECT_NEAR(l, c.left, 1e-5);
        EXPECT_NEAR(r, c.right, 1e-5);
        EXPECT_FALSE(m->m_bTooManyInputs);
    }
}

TEST(Mixer, OneInputMonoOutputAndPanOnMono)
{
    BuildTables();
    // A lone input still gets only its centre share of 0.5. The output carries the left pan
    // factor: 1.414 at hard left, 0 at hard right.
    struct Case {
        float pan;
        double gain;
    } cases[] = {{0, 0.5}, {-1, 0.5 * 1.4142137}, {1, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pan);
        CMixer* m = new CMixer;
        ModuleHarness h(m);
        h.SetInput(Signal::Sine(1000.0, 0.8f));
        m->m_pPan->SetValue(c.pan);
        h.Render(8);
        // Skips the first two of eight blocks. The allowed error is 1 percent of the input
        // amplitude, 0.008, also where silence is expected.
        double tone = testsupport::ToneOf(h.Left(), 512, h.Frames(), 1000.0, 44100.0);
        EXPECT_NEAR(tone, 0.8 * c.gain, 0.8 * 0.01 + 1e-6);
    }
}

TEST(Mixer, ThirdInputRunsUnheardAndSetsTheMarkUntilReset)
{
    BuildTables();
    CMixer* m = new CMixer;
    ModuleHarness h(m);
    m->m_iChannels = 2;
    h.SetInput(Signal::DC(0.2f));
    CFeed second(Signal::DC(0.4f), Signal::DC(0.4f), false);
    // Far louder than the others, so even a small leak would move the result away from 0.1 + 0.2 =
    // 0.3.
    CFeed third(Signal::DC(5.0f), Signal::DC(5.0f), false);
    second.AttachTo(m);
    third.AttachTo(m);
    double l, r;
    Measure(h, &l, &r);
    EXPECT_NEAR(l, 0.3, 1e-6);
    EXPECT_NEAR(r, 0.3, 1e-6);
    // One render per block: an unheard input must still run, so that its position keeps pace with
    // the others.
    EXPECT_EQ(third.m_iRenders, 3);
    EXPECT_TRUE(m->m_bTooManyInputs);
    m->Reset();
    EXPECT_FALSE(m->m_bTooManyInputs);
}

TEST(Mixer, SilentOrBrokenInputsAreLeftOut)
{
    BuildTables();
    // A left-out input does not change the share of the other: 0.3 stays at half weight, 0.15. The
    // level of 20000 counts as broken and must not reach the sum.
    struct Case {
        const char* what;
        Signal first;
        float type;
        double left;
    } cases[] = {
        {"silent first, add", Signal::Silence(), 0, 0.15},
        {"silent first, ringmod keeps the second alone", Signal::Silence(), 2, 0.0},
        {"broken first", Signal::DC(20000.0f), 0, 0.15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMixer* m = new CMixer;
        ModuleHarness h(m);
        h.SetInput(c.first);
        CFeed second(Signal::DC(0.3f), Signal::DC(0.3f), false);
        second.AttachTo(m);
        m->m_pMixType->m_fValue = c.type;
        double l, r;
        Measure(h, &l, &r);
        EXPECT_NEAR(l, c.left, 1e-6);
        // Leaving an input out must not cost the module its output block.
        EXPECT_EQ(h.NullBlocks(), 0);
    }
}
