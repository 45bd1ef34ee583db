// The "Maximizer": the dry path at "Amount" 0, the low-band gain of "LowC", the high-band
// gain of "Process", the headroom of "Peak", and the right channel's own values, from differing
// values and from a stereo modulation source (the right-channel slots).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../DynamicsRig.h"
#include "Machine.h"
#include "ModuleHarness.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "TestSupport.h"
#include "modules/effects-dynamics/Maximizer.h"

using testsupport::ModuleHarness;
using testsupport::Signal;
using testsupport::ToDb;
using testsupport::ToneOf;

namespace {

constexpr int kRate = 48000;
constexpr int kSecond = kRate / ModuleHarness::kBlock + 1;   // blocks in a second

// The tone at hz of one channel over the last second, in dB of the input amplitude.
double LastSecondDb(const std::vector<float>& x, double hz, double amplitude)
{
    const size_t to = x.size();
    return ToDb(ToneOf(x, to - (size_t)kRate, to, hz, kRate) / amplitude);
}

// A constant two-channel level, a stereo modulation source.
class CStereoLevel : public CMachine {
public:
    CStereoLevel(float left, float right) : m_fLeft(left), m_fRight(right)
    {
        m_bSource = 1;
        m_bNoHistory = 1;
        m_iChannels = 2;
    }
    ~CStereoLevel() override { ReleaseOutput(); }
    CSignalBuffer* GetData(int n) override
    {
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        float* out = GetOutputBuffer(n);
        EvaluateOutputLevel(n);
        for (int i = 0; i < n; i++) {
            out[i] = m_fLeft;
            m_pOutput->m_pRight[i] = m_fRight;
        }
        return EndProcess();
    }
    float m_fLeft, m_fRight;
};

}   // namespace

// "Amount" 0 passes the input whatever the other knobs, mono and stereo.
TEST(Maximizer, AmountZeroPassesTheInput)
{
    for (int channels : {1, 2}) {
        ModuleHarness h(new CMaximizer, kRate);
        h.Module()->m_iChannels = channels;
        h.Set("Amount", 0.0f);
        h.Set("LowC", 1.0f);
        h.Set("Process", 1.0f);
        h.Set("Peak", 1.0f);
        const Signal l = Signal::Noise(0.9f, 7), r = Signal::Sine(10.0, 0.8f);
        h.SetInput(l, r);
        h.Render(8);
        const std::vector<float> wl = testsupport::Generate(l, 0, h.Frames(), kRate);
        const std::vector<float> wr = testsupport::Generate(r, 0, h.Frames(), kRate);
        double worst = 0.0;
        for (size_t i = 0; i < h.Frames(); i++) {
            worst = std::fmax(worst, std::fabs((double)h.Left()[i] - wl[i]));
            if (channels == 2) worst = std::fmax(worst, std::fabs((double)h.Right()[i] - wr[i]));
        }
        EXPECT_LT(worst, 1e-6) << channels << " channels";
    }
}

// With "Amount" 1: a 10 Hz sine gains 2^((10 l + 3) / 6) from "LowC" l; at 15 kHz "Process"
// 0.6 adds about 6 dB over "Process" 0.
TEST(Maximizer, BandGains)
{
    struct Case {
        const char* knob;
        float value;
        double hz;
        double db;
        double tolerance;
    } cases[] = {
        {"LowC", 0.0f, 10.0, 3.0, 0.2},         {"LowC", 0.6f, 10.0, 9.0, 0.2},       {"LowC", 1.0f, 10.0, 13.0, 0.2},
        {"Process", 0.0f, 15000.0, 0.0, 100.0}, {"Process", 0.6f, 15000.0, 5.8, 0.5},
    };
    double process0 = 0.0;
    for (const Case& c : cases) {
        ModuleHarness h(new CMaximizer, kRate);
        h.Set(c.knob, c.value);
        h.SetInput(Signal::Sine(c.hz, 0.1f));
        h.Render(2 * kSecond);
        const double db = LastSecondDb(h.Left(), c.hz, 0.1);
        if (c.hz > 1000.0 && c.value == 0.0f) {
            process0 = db;
            continue;
        }
        EXPECT_NEAR(db - (c.hz > 1000.0 ? process0 : 0.0), c.db, c.tolerance) << c.knob << " " << c.value;
    }
}

// "Peak" 1 with a full-scale 15 kHz sine pulls the headroom down: after a second the output
// is at least 10 dB below that of "Peak" 0, whose headroom stays 1.
TEST(Maximizer, PeakDetectorRemovesTheHighBand)
{
    double level[2];
    for (int k = 0; k < 2; k++) {
        ModuleHarness h(new CMaximizer, kRate);
        h.Set("Peak", (float)k);
        h.SetInput(Signal::Sine(15000.0, 1.0f));
        h.Render(kSecond + 8);
        const size_t to = h.Frames();
        level[k] = testsupport::RmsOf(h.Left(), to - 2048, to);
        const auto* m = static_cast<CMaximizer*>(h.Module());
        if (k == 0) {
            EXPECT_EQ(m->m_Processor[0].m_Lane[0].h, 1.0f);
        }
    }
    EXPECT_LT(ToDb(level[1] / level[0]), -10.0);
}

// Two different values make a stereo output run each channel with its own: "LowC" 0 left and
// 1 right give 3 and 13 dB at 10 Hz; equal values again bring the right back to 3 dB.
TEST(Maximizer, SplitValuesPerChannel)
{
    ModuleHarness h(new CMaximizer, kRate);
    h.Module()->m_iChannels = 2;
    CParam* low = h.Param("LowC");
    low->m_fValue = 0.0f;
    low->m_fValue2 = 1.0f;
    h.SetInput(Signal::Sine(10.0, 0.1f), Signal::Sine(10.0, 0.1f));
    h.Render(2 * kSecond);
    EXPECT_NEAR(LastSecondDb(h.Left(), 10.0, 0.1), 3.0, 0.2);
    EXPECT_NEAR(LastSecondDb(h.Right(), 10.0, 0.1), 13.0, 0.2);

    low->m_fValue2 = 0.0f;
    h.Render(2 * kSecond);
    EXPECT_NEAR(LastSecondDb(h.Left(), 10.0, 0.1), 3.0, 0.2);
    EXPECT_NEAR(LastSecondDb(h.Right(), 10.0, 0.1), 3.0, 0.2);
}

// A stereo source modulating "LowC" (0 on the left, 1 on the right, which moves the value by
// half the range: 0.5) gives the right channel its own low band (2^(8/6), 8.0 dB) through the
// right-channel slot; a mono output stays with the left.
TEST(Maximizer, StereoModulationReachesTheRightChannel)
{
    for (int channels : {2, 1}) {
        ModuleHarness h(new CMaximizer, kRate);
        h.Module()->m_iChannels = channels;
        h.Set("LowC", 0.0f);
        dynamicstest::Modulation mod(h, "LowC", new CStereoLevel(0.0f, 1.0f));
        h.SetInput(Signal::Sine(10.0, 0.1f), Signal::Sine(10.0, 0.1f));
        h.Render(2 * kSecond);
        EXPECT_NEAR(LastSecondDb(h.Left(), 10.0, 0.1), 3.0, 0.2) << channels << " channels";
        if (channels == 2) {
            EXPECT_NEAR(LastSecondDb(h.Right(), 10.0, 0.1), 8.0, 0.2);
            const CMachine* m = h.Module();
            EXPECT_TRUE(m->m_bParamModulated[CMaximizer::kRightSlot + CMaximizer::kSlotLow]);
        }
    }
}
