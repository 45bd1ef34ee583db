// The "Phase" controller, measured from the phase offset it hands upstream and from what an
// "Osc 1" above it plays: the offset of each setting, the 1024-sample ramps, "HQ" and the
// received offset, and half a cycle turning the oscillator's sine into its negation.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Box.h"
#include "ModuleHarness.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "TestSupport.h"
#include "modules/controllers/Phase.h"
#include "modules/generators/Oscillator.h"

using testsupport::ModuleHarness;
using testsupport::Signal;

namespace {

constexpr double kRate = 44100.0;

// Renders one block with a received phase offset (null: none).
void Block(ModuleHarness& h, CPhase* m, CSignalBuffer* received)
{
    h.NextBlock();
    m->m_pTriggerSignal = received;
    m->m_bHasTriggerSignal = received ? 1 : 0;
    ASSERT_NE(m->GetData(256), nullptr);
}

// The offset once the ramps have settled (each block restarts a ramp from where it stands, so a
// change settles in about 40 blocks), for a table of settings: Phase x range x Polarity
// (negated first with Neg) + Fine + the received offset.
TEST(Phase, SteadyOffsetOfEachSetting)
{
    struct Case {
        const char* what;
        float phase, fine, polarity, neg;
        int range;   // the range choice of "Phase"
        float received;   // NaN: none
        double v;
    } cases[] = {
        {"defaults", 0, 0, 1, 0, 2, NAN, 0.0},
        {"defaults pass the received offset", 0, 0, 1, 0, 2, 0.3f, 0.3},
        {"0.25 is a whole cycle", 0.25f, 0, 1, 0, 2, NAN, 1.0},
        {"range 1", 0.25f, 0, 1, 0, 0, NAN, 0.25},
        {"range 8", 0.25f, 0, 1, 0, 3, NAN, 2.0},
        {"Neg", 0.25f, 0, 1, 1, 2, NAN, -1.0},
        {"Polarity -1", 0.25f, 0, -1, 0, 2, NAN, -1.0},
        {"Neg and Polarity -1", 0.25f, 0, -1, 1, 2, NAN, 1.0},
        {"Fine is added after the polarity", 0.1f, 0.05f, -0.5f, 0, 2, 0.2f, -0.2 + 0.05 + 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPhase* m = new CPhase;
        ModuleHarness h(m);
        h.SetInput(Signal::Sine(1000.0, 0.5f));
        h.Param("Phase")->m_iRangeIndex = c.range;
        CSignalBuffer received;
        received.Init(256, true, 1);
        for (int i = 0; i < 256; i++) received.m_pLeft[i] = std::isnan(c.received) ? 0.0f : c.received;
        CSignalBuffer* r = std::isnan(c.received) ? nullptr : &received;
        Block(h, m, r);   // the defaults first, so every change ramps
        h.Set("Phase", c.phase);
        h.Set("Fine", c.fine);
        h.Set("Polarity", c.polarity);
        h.Set("Neg", c.neg);
        for (int b = 0; b < 48; b++) Block(h, m, r);
        const CSignalBuffer* s = m->m_pPhaseSignal;
        ASSERT_EQ(s->m_iLength, 256);
        for (int i = 0; i < 256; i++) ASSERT_NEAR(s->m_pLeft[i], c.v, 1e-6) << i;
    }
}

// A change of "Phase" ramps over 1024 samples, restarted from where it stands at every block, so
// each block covers a quarter of the distance left; at 1x and with "HQ" (counted in frames).
TEST(Phase, ChangesRampOverTheirSteps)
{
    for (int hq = 0; hq < 2; hq++) {
        SCOPED_TRACE(hq);
        CPhase* m = new CPhase;
        ModuleHarness h(m);
        h.SetInput(Signal::Sine(1000.0, 0.5f));
        h.Set("HQ", (float)hq);
        Block(h, m, nullptr);
        h.Set("Phase", 0.25f);
        const int t = hq ? 16 : 1;
        double start = 0.0;   // the block's starting point, as a fraction of the change
        for (int b = 0; b < 4; b++) {
            Block(h, m, nullptr);
            const CSignalBuffer* s = m->m_pPhaseSignal;
            ASSERT_EQ(s->m_iLength, 256 * t);
            EXPECT_EQ(s->m_iOversampling, t);
            EXPECT_EQ(s->m_iOversamplingLog2, hq ? 4 : 0);
            for (int i = 0; i < s->m_iLength; i++) {
                const double expected = start + (1.0 - start) * (i / t + 1) / 1024.0;
                ASSERT_NEAR(s->m_pLeft[i], expected, 1e-5) << b << " " << i;
            }
            start += (1.0 - start) / 4.0;
        }
        EXPECT_NEAR(start, 1.0 - 81.0 / 256.0, 1e-12);
    }
}

// A received offset is read at the frame each sample belongs to, whatever the two rates.
TEST(Phase, ReadsTheReceivedOffsetAtEitherRate)
{
    struct Case {
        int hq;
        int receivedFactor;
    } cases[] = {{0, 1}, {1, 1}, {0, 16}, {1, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "HQ " << c.hq << ", received x" << c.receivedFactor);
        CPhase* m = new CPhase;
        ModuleHarness h(m);
        h.SetInput(Signal::Sine(1000.0, 0.5f));
        h.Set("HQ", (float)c.hq);
        h.Set("Fine", 0.5f);
        CSignalBuffer received;
        received.Init(256, true, c.receivedFactor);
        for (int i = 0; i < received.m_iCapacity; i++) received.m_pLeft[i] = 0.001f * (float)i;
        Block(h, m, &received);
        const CSignalBuffer* s = m->m_pPhaseSignal;
        const int t = c.hq ? 16 : 1;
        ASSERT_EQ(s->m_iLength, 256 * t);
        for (int i = 0; i < s->m_iLength; i++)
            ASSERT_FLOAT_EQ(s->m_pLeft[i], 0.5f + 0.001f * (float)((i * c.receivedFactor) / t)) << i;
    }
}

// "Osc 1" (sine) above the module: half a cycle ("Phase" 0.125 x 4) plays the negation of the
// plain render, at the received pitch; the input comes back at the "Out" level.
TEST(Phase, HalfACycleNegatesTheOscillator)
{
    std::vector<float> out[3];
    const float phases[3] = {0.0f, 0.125f, 0.125f};
    const float levels[3] = {1.0f, 1.0f, 0.5f};
    for (int k = 0; k < 3; k++) {
        CPhase* m = new CPhase;
        ModuleHarness h(m);
        COscillator osc;
        osc.m_pInstrument = h.Patch();
        osc.m_pWaveform->SetValue(4.0f);   // sine
        CBox box;
        box.m_pMachine = &osc;
        m->m_pInputs[0] = &box;
        m->m_fAmounts[0] = 1.0f;
        m->m_iInputCount = 1;
        m->m_pFirstInput = &box;
        h.SetPitchHz(440.0f);
        h.Set("Phase", phases[k]);
        h.Set("Out", levels[k]);
        h.Render(20);
        out[k] = h.Left();
        m->m_iInputCount = 0;
        m->m_pInputs[0] = nullptr;
        m->m_pFirstInput = nullptr;
    }
    EXPECT_NEAR(testsupport::DominantFrequency(out[0].data() + 1024, out[0].size() - 1024, kRate), 440.0, 0.5);
    EXPECT_GT(testsupport::PeakOf(out[0], 1024, out[0].size()), 0.5);
    // The oscillator's own phase rounding lets the two drift apart by a few 1e-4 over 5000 samples.
    std::vector<float> sum(out[0].size());
    for (size_t i = 0; i < sum.size(); i++) sum[i] = out[1][i] + out[0][i];
    EXPECT_LT(testsupport::RmsOf(sum, 1024, sum.size()), 1e-3 * testsupport::RmsOf(out[0], 1024, sum.size()));
    for (size_t i = 1024; i < out[0].size(); i++) ASSERT_NEAR(out[2][i], 0.5f * out[1][i], 1e-6) << i;
}

}   // namespace

namespace {

// Stored values are finite but unbounded: an offset that overflows hands nothing upstream rather
// than a value that is no number.
TEST(Phase, AnOverflowingOffsetIsZero)
{
    CPhase* m = new CPhase;
    ModuleHarness h(m);
    h.SetInput(Signal::Sine(1000.0, 0.5f));
    m->m_pPhase->SetValue(3e38f);   // as a corrupt patch may store it
    m->m_pPolarity->SetValue(0.0f);   // infinity times 0
    Block(h, m, nullptr);
    const CSignalBuffer* s = m->m_pPhaseSignal;
    for (int i = 0; i < s->m_iLength; i++) ASSERT_EQ(s->m_pLeft[i], 0.0f) << i;
    m->m_pPolarity->SetValue(1.0f);
    m->m_pFine->SetValue(0.25f);
    for (int b = 0; b < 3; b++) Block(h, m, nullptr);
    for (int i = 0; i < s->m_iLength; i++) ASSERT_EQ(s->m_pLeft[i], 0.0f) << i;
}

}   // namespace
