// "Stereo" measured from rendered blocks: levels, the four pan laws, anti-phase and channel
// exchange.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Feed.h"
#include "Param.h"
#include "modules/controllers/Stereo.h"

using testsupport::MeanOf;
using testsupport::ModuleHarness;
using testsupport::Signal;

namespace {

// Reads the last of three blocks, so the start of the render does not count. The unnamed namespace
// keeps it apart from the function of the same name in the Mixer tests.
void Measure(ModuleHarness& h, double* left, double* right)
{
    h.Render(3);
    size_t end = h.Frames();
    *left = MeanOf(h.Left(), end - 256, end);
    *right = MeanOf(h.Right(), end - 256, end);
}

}   // namespace

// A stereo input (0.4, 0.2) on a stereo output.
TEST(Stereo, LevelsPanLawsAndAntiPhase)
{
    BuildTables();
    // The gain is twice the level, so 0.5 passes a channel and 0.25 halves it. At pan 0.5 law 0
    // gives 1 - 0.5 on the left and 1 + 0.5 on the right. The other laws reach 1 at the far end
    // and drop at the centre to 0.707, 0.595 and 0.5. Antiphase turns the right gain of 0.5 into 2
    // - 0.5 = 1.5 and leaves the left alone.
    struct Case {
        const char* what;
        float left, right, pan, law, anti;
        double outL, outR;
    } cases[] = {
        {"defaults pass the input", 0.5f, 0.5f, 0, 0, 0, 0.4, 0.2},
        {"left 1, right 0.25", 1.0f, 0.25f, 0, 0, 0, 0.8, 0.1},
        {"-0.0 dB law, pan 0.5", 0.5f, 0.5f, 0.5f, 0, 0, 0.4 * 0.5, 0.2 * 1.5},
        {"-3.0 dB law, centre", 0.5f, 0.5f, 0, 1, 0, 0.4 * std::sqrt(0.5), 0.2 * std::sqrt(0.5)},
        {"-3.0 dB law, hard left", 0.5f, 0.5f, -1, 1, 0, 0.4, 0.0},
        {"-4.5 dB law, centre", 0.5f, 0.5f, 0, 2, 0, 0.4 * 0.5946036, 0.2 * 0.5946036},
        {"-6.0 dB law, pan -0.5", 0.5f, 0.5f, -0.5f, 3, 0, 0.4 * 0.75, 0.2 * 0.25},
        {"antiphase, right 0.25", 0.5f, 0.25f, 0, 0, 1, 0.4, 0.2 * 1.5},
        {"damaged law 7 is the last law", 0.5f, 0.5f, 0, 7, 0, 0.2, 0.1},
        {"damaged pan 3 is hard right", 0.5f, 0.5f, 3, 1, 0, 0.0, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CStereo* s = new CStereo;
        ModuleHarness h(s);
        s->m_iChannels = 2;
        h.SetInput(Signal::DC(0.4f), Signal::DC(0.2f));
        s->m_pLeft->SetValue(c.left);
        s->m_pRight->SetValue(c.right);
        // Pan and law go straight into the fields, so the damaged values 3 and 7 arrive unchanged
        // and the module itself has to limit them.
        s->m_pPan->m_fValue = c.pan;
        s->m_pPanLaw->m_fValue = c.law;
        s->m_pAntiPhase->SetValue(c.anti);
        double l, r;
        Measure(h, &l, &r);
        EXPECT_NEAR(l, c.outL, 1e-5);
        EXPECT_NEAR(r, c.outR, 1e-5);
    }
}

TEST(Stereo, InvertSwapsOnlyStereoInputsAndMonoOutputTakesTheLeftLevel)
{
    BuildTables();
    // The exchange comes after the gains: the left output becomes 0.2 * 0.5 = 0.1, the right
    // channel with its own pan gain, and not 0.2 * 1.5. A mono input has nothing to exchange, but
    // pan still spreads it to 0.6 and 0.2. On a mono output neither pan nor exchange has an
    // effect.
    struct Case {
        const char* what;
        bool stereoIn;
        int outChannels;
        float invert;
        double outL, outR;
    } cases[] = {
        {"stereo input swapped", true, 2, 1, 0.2 * 0.5, 0.4 * 1.5},
        {"stereo input kept", true, 2, 0, 0.4 * 1.5, 0.2 * 0.5},
        {"mono input unchanged", false, 2, 1, 0.4 * 1.5, 0.4 * 0.5},
        {"mono output, left level only", true, 1, 1, 0.4, 0.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CStereo* s = new CStereo;
        ModuleHarness h(s);
        s->m_iChannels = c.outChannels;
        if (c.stereoIn)
            h.SetInput(Signal::DC(0.4f), Signal::DC(0.2f));
        else
            h.SetInput(Signal::DC(0.4f));
        // Both levels at unity, so only pan and exchange shape the result.
        s->m_pLeft->SetValue(0.5f);
        s->m_pRight->SetValue(0.5f);
        s->m_pPan->SetValue(-0.5f);   // "-0.0 dB": 1.5 left, 0.5 right
        s->m_pInvert->SetValue(c.invert);
        double l, r;
        Measure(h, &l, &r);
        EXPECT_NEAR(l, c.outL, 1e-5);
        EXPECT_NEAR(r, c.outR, 1e-5);
    }
}
