// "Inverter" measured from rendered blocks: polarity, level and DC offset with their glides.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Feed.h"
#include "Param.h"
#include "modules/controllers/Inverter.h"

using testsupport::MeanOf;
using testsupport::ModuleHarness;
using testsupport::Signal;

TEST(Inverter, PolarityLevelAndOffset)
{
    BuildTables();
    struct Case {
        const char* what;
        float amp, polarity, offset;
        double gain, dc;
    } cases[] = {
        {"defaults pass the input", 1, 1, 0, 1, 0},
        {"polarity -1 negates", 1, -1, 0, -1, 0},
        {"amp 2, polarity 0.5", 2, 0.5f, 0, 1, 0},
        {"polarity 0 leaves the offset", 1, 0, 0.25f, 0, 0.25},
        {"amp 0.5 with offset -0.5", 0.5f, 1, -0.5f, 0.5, -0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CInverter* v = new CInverter;
        ModuleHarness h(v);
        v->m_iChannels = 2;
        h.SetInput(Signal::Sine(500.0, 0.5f), Signal::Sine(500.0, 0.25f));
        v->m_pAmp->SetValue(c.amp);
        v->m_pPolarity->SetValue(c.polarity);
        v->m_pOffset->SetValue(c.offset);
        h.Render(8);
        std::vector<float> in = testsupport::Generate(Signal::Sine(500.0, 0.5f), 0, h.Frames(), 44100.0);
        std::vector<float> inR = testsupport::Generate(Signal::Sine(500.0, 0.25f), 0, h.Frames(), 44100.0);
        double worst = 0.0;
        for (size_t i = 256; i < h.Frames(); i++) {
            worst = std::fmax(worst, std::fabs(h.Left()[i] - (in[i] * c.gain + c.dc)));
            worst = std::fmax(worst, std::fabs(h.Right()[i] - (inR[i] * c.gain + c.dc)));
        }
        EXPECT_LT(worst, 1e-6);
    }
}

// Every block sets the target again, and a new target restarts the 1024 steps from where the
// value stands: a block covers a quarter of the remaining way, linearly within the block.
TEST(Inverter, PolarityGlidesThroughZero)
{
    CInverter* v = new CInverter;
    ModuleHarness h(v);
    h.SetInput(Signal::DC(0.5f));
    h.Render(2);
    v->m_pPolarity->SetValue(-1.0f);
    size_t from = h.Frames();
    h.Render(48);
    const std::vector<float>& y = h.Left();
    EXPECT_NEAR(y[from], 0.5 * (1.0 - 2.0 / 1024.0), 1e-5);
    EXPECT_NEAR(y[from + 255], 0.25, 1e-4);   // polarity 0.5 after the first block
    EXPECT_NEAR(y[from + 511], 0.0625, 1e-4);   // 0.125 after the second
    EXPECT_GT(y[from + 600], 0.0f);
    EXPECT_LT(y[from + 650], 0.0f);   // through zero in the third block
    for (size_t i = from + 1; i < h.Frames(); i++) ASSERT_LE(y[i], y[i - 1]) << i;
    EXPECT_FLOAT_EQ(y.back(), -0.5f);
}

TEST(Inverter, OffsetOnSilenceGlidesAndKeepsRendering)
{
    CInverter* v = new CInverter;
    ModuleHarness h(v);
    h.SetInput(Signal::Silence());
    v->m_pOffset->SetValue(0.25f);   // taken at once by the fresh ramp
    h.Render(2);
    EXPECT_DOUBLE_EQ(MeanOf(h.Left(), 0, h.Frames()), 0.25);
    v->m_pOffset->SetValue(0.5f);
    size_t from = h.Frames();
    h.Render(160);
    const std::vector<float>& y = h.Left();
    EXPECT_NEAR(y[from + 255], 0.25 + 0.25 / 16.0, 1e-5);   // 256 of 4096 steps
    for (size_t i = from + 1; i < h.Frames(); i++) ASSERT_GE(y[i], y[i - 1]) << i;
    EXPECT_DOUBLE_EQ(MeanOf(y, h.Frames() - 256, h.Frames()), 0.5);
    EXPECT_EQ(h.NullBlocks(), 0);
}
