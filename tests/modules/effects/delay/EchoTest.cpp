// The "Delay" module on the module harness: echo times and values measured from the rendered
// buffers, the variants, the filters, the silence gate and the stored values it must survive.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ModuleHarness.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "modules/effects/Echo.h"

using testsupport::ModuleHarness;
using testsupport::Signal;

namespace {

struct Setting {
    const char* name;
    float value;
};

// A stereo "Delay" at 120 BPM with the filters and the feedback off, plus the settings, fed
// an impulse at frame 0.
struct EchoRig {
    ModuleHarness h;
    CEcho* echo;
    explicit EchoRig(std::vector<Setting> settings, int rate = 44100, int channels = 2)
        : h(new CEcho, rate), echo(static_cast<CEcho*>(h.Module()))
    {
        echo->m_iChannels = channels;
        h.SetTempo(120);
        h.Set("Filter", 0.0f);
        h.Set("Fback", 0.0f);
        for (const Setting& s : settings) EXPECT_TRUE(h.Set(s.name, s.value)) << s.name;
        h.SetInput(Signal::Impulse(0));
    }
};

// Every frame of [from, to) other than the listed ones is exactly 0.
void ExpectOnly(const std::vector<float>& x, size_t from, size_t to, const std::vector<std::pair<size_t, float>>& at,
                const char* side)
{
    size_t next = 0;
    for (size_t i = from; i < to && i < x.size(); ++i) {
        if (next < at.size() && at[next].first == i) {
            EXPECT_NEAR(x[i], at[next].second, 1e-5) << side << " frame " << i;
            ++next;
        } else if (x[i] != 0.0f) {
            ADD_FAILURE() << side << " frame " << i << " is " << x[i];
            return;
        }
    }
    EXPECT_EQ(next, at.size()) << side;
}

}   // namespace

// Defaults with the filters and feedback off: left 24 eighths of a 5512.5-frame step (16537.5
// frames, the Hermite read half-way between samples), right "Stereo" -1 step (11025 frames);
// at 48 kHz the step is 6000 frames.
TEST(Echo, EchoTimesFollowTheTempo)
{
    {
        EchoRig rig({{"DryOut", 0.0f}});
        rig.h.RenderUntil(20001);
        ExpectOnly(rig.h.Left(), 0, 20001, {{16536, -0.0625f}, {16537, 0.5625f}, {16538, 0.5625f}, {16539, -0.0625f}},
                   "left");
        ExpectOnly(rig.h.Right(), 0, 20001, {{11025, 1.0f}}, "right");
    }
    {
        EchoRig rig({}, 48000);
        rig.h.RenderUntil(20001);
        ExpectOnly(rig.h.Left(), 0, 20001, {{0, 1.0f}, {18000, 1.0f}}, "left");
        ExpectOnly(rig.h.Right(), 0, 20001, {{0, 1.0f}, {12000, 1.0f}}, "right");
    }
}

// With feedback each first echo crosses to the other line ("PingPong" 1) and comes back a
// second time on both sides at 11025 + 16537.5 frames, at half the level.
TEST(Echo, FeedbackCrossesToTheOtherLine)
{
    EchoRig rig({{"DryOut", 0.0f}, {"Fback", 0.5f}});
    rig.h.RenderUntil(30001);
    const std::vector<std::pair<size_t, float>> second = {
        {27561, -0.03125f}, {27562, 0.28125f}, {27563, 0.28125f}, {27564, -0.03125f}};
    ExpectOnly(rig.h.Left(), 20000, 30001, second, "left");
    ExpectOnly(rig.h.Right(), 12000, 30001, second, "right");

    // "PingPong" -1: each line feeds only itself, so the right echo repeats on the right at
    // 2 x 11025 and nothing crosses to the left.
    EchoRig own({{"DryOut", 0.0f}, {"Fback", 0.5f}, {"PingPong", -1.0f}});
    own.h.RenderUntil(33000);
    ExpectOnly(own.h.Right(), 0, 33000, {{11025, 1.0f}, {22050, 0.5f}}, "right");
    ExpectOnly(own.h.Left(), 16540, 33000, {}, "left");
}

// The lower clamp, the dry switch and the input gain.
TEST(Echo, ShortestDelayDrySwitchAndTap)
{
    {
        EchoRig rig({{"Delay", 0.0f}, {"Fine", 0.0f}, {"Stereo", 0.0f}});
        rig.h.Render(2);
        ExpectOnly(rig.h.Left(), 0, 512, {{0, 1.0f}, {1, 1.0f}}, "left");
        ExpectOnly(rig.h.Right(), 0, 512, {{0, 1.0f}, {1, 1.0f}}, "right");
    }
    {
        EchoRig rig({{"DryOut", 0.0f}, {"Delay", 0.0f}});
        rig.h.Render(1);
        EXPECT_EQ(rig.h.Left()[0], 0.0f);
        EXPECT_EQ(rig.h.Left()[1], 1.0f);
    }
    {
        EchoRig rig({{"Tap", 0.0f}, {"Fback", 1.0f}});
        rig.h.SetInput(Signal::Noise(0.5f));
        rig.h.RenderUntil(30000);
        const std::vector<float> in = testsupport::Generate(Signal::Noise(0.5f), 0, 30000, 44100);
        double worst = 0.0;
        for (size_t i = 0; i < 30000; ++i) worst = std::max(worst, double(std::fabs(rig.h.Left()[i] - in[i])));
        EXPECT_LE(worst, 1e-6);
    }
}

// "Antiphase" and the "Fine" multiplier: the right side takes the fine offset negated; option
// indices beyond the list are held to the last multiplier (32).
TEST(Echo, FineOffsetAndItsMultiplier)
{
    const struct {
        float fine;
        int option;
        float antiphase;
        size_t left, right;   // frames of the echoes (whole frames only)
    } cases[] = {
        {0.5f, 0, 1.0f, 16537 + 345, 11025 - 345},   // 0.5 x 5512.5 / 8 = 344.53: left 16882.03
        {0.5f, 0, 0.0f, 16537 + 345, 11025 + 345},
        {1.0f, 3, 1.0f, 16537 + 5513, 11025 - 5512},   // x8: a whole step
        {0.25f, 99, 1.0f, 16537 + 5513, 11025 - 5512},   // x32 (index held to 5)
        {-0.25f, -4, 1.0f, 16537 - 172, 11025 + 172},   // x1 (index held to 0)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fine) + " option " + std::to_string(c.option));
        EchoRig rig({{"DryOut", 0.0f}, {"Antiphase", c.antiphase}, {"Fine", c.fine}});
        rig.h.Param("Fine")->m_iRangeIndex = c.option;
        rig.h.RenderUntil(25000);
        auto peakFrame = [](const std::vector<float>& x) {
            size_t best = 0;
            for (size_t i = 0; i < x.size(); ++i)
                if (std::fabs(x[i]) > std::fabs(x[best])) best = i;
            return best;
        };
        EXPECT_NEAR(double(peakFrame(rig.h.Left())), double(c.left), 1.0);
        EXPECT_NEAR(double(peakFrame(rig.h.Right())), double(c.right), 1.0);
    }
}

// Stored values the core does not clamp: any "Delay", "Fine" or "Stereo", and a host without a
// tempo, give a delay within 1 ... 199999 samples.
TEST(Echo, DelayTimesStayOnTheLine)
{
    const float nan = std::nanf("");
    const struct {
        float delay, fine, stereo, step, multiplier;
        float left, right;
    } cases[] = {
        {0.375f, 0.0f, -1.0f, 5512.5f, 1.0f, 16537.5f, 11025.0f},
        {0.0f, 0.0f, 0.0f, 5512.5f, 1.0f, 1.0f, 1.0f},
        {1.0f, 1.0f, 1.0f, 30000.0f, 32.0f, 199999.0f,
         150000.0f},   // eight steps beyond the line; right 30000 + 240000 - 120000
        {nan, 0.0f, 0.0f, 5512.5f, 1.0f, 1.0f, 1.0f},
        {0.5f, nan, nan, 5512.5f, 1.0f, 1.0f, 1.0f},
        {1e30f, 0.0f, -1e30f, 5512.5f, 1.0f, 199999.0f, 199999.0f},
        {-1e30f, -1e30f, 0.0f, 5512.5f, 1.0f, 1.0f, 1.0f},
        {0.375f, 0.0f, -1.0f, 0.0f, 1.0f, 1.0f, 1.0f},   // no step
        {0.375f, 0.0f, -1.0f, nan, 1.0f, 1.0f, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delay);
        EXPECT_EQ(CEcho::LeftTime(c.delay, c.fine, c.step, c.multiplier), c.left);
        EXPECT_EQ(CEcho::RightTime(c.delay, c.fine, c.stereo, c.step, c.multiplier, true), c.right);
    }
    // Through the module: a stored NaN "Delay" and huge "Stereo" render finite samples.
    EchoRig rig({{"Fback", 0.9f}});
    rig.h.Param("Delay")->m_fValue = nan;
    rig.h.Param("Stereo")->m_fValue = 1e30f;
    rig.h.Param("Fine")->m_fValue = -1e30f;
    rig.h.SetInput(Signal::Noise(0.5f));
    rig.h.Render(8);
    for (size_t i = 0; i < rig.h.Frames(); ++i) {
        ASSERT_TRUE(std::isfinite(rig.h.Left()[i])) << i;
        ASSERT_TRUE(std::isfinite(rig.h.Right()[i])) << i;
    }
}

// The split form takes the right side's own values; the mono form runs the left line only.
TEST(Echo, SplitAndMonoForms)
{
    EchoRig split({{"DryOut", 0.0f}, {"Stereo", 0.0f}});
    split.h.Param("Delay")->SetSecondValue(0.25f);   // 16 eighths: two steps
    split.h.RenderUntil(20000);
    ExpectOnly(split.h.Right(), 0, 20000, {{11025, 1.0f}}, "right");
    EXPECT_NEAR(split.h.Left()[16537], 0.5625f, 1e-6);

    // Mono: the line feeds itself; its second echo follows the first by the same time.
    EchoRig mono({{"DryOut", 0.0f}, {"Fback", 0.5f}}, 44100, 1);
    mono.h.RenderUntil(34000);
    ExpectOnly(mono.h.Left(), 0, 33072, {{16536, -0.0625f}, {16537, 0.5625f}, {16538, 0.5625f}, {16539, -0.0625f}},
               "mono");
    EXPECT_GT(testsupport::PeakOf(mono.h.Left(), 33072, 33080), 0.25);
}

// The echo path's filters: the lowpass is a second-order Butterworth response at its corner
// (the corner the module maps the position to), on both curves ("Parabolic" rebuilds the map
// at the next block); the highpass at its lowest corner passes the band.
TEST(Echo, FiltersShapeTheEchoes)
{
    const struct {
        int curve;   // option of "LP"
        double corner, hz;   // wanted corner and test tone
    } cases[] = {
        {0, 1000.0, 200.0}, {0, 1000.0, 1000.0}, {0, 1000.0, 5000.0}, {1, 1000.0, 1000.0}, {1, 2000.0, 10000.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.curve) + " " + std::to_string(c.hz));
        EchoRig rig({{"DryOut", 0.0f}, {"Filter", 1.0f}, {"Delay", 0.0f}, {"Stereo", 0.0f}});
        CParam* lp = rig.h.Param("LP");
        lp->m_iRangeIndex = c.curve;
        rig.h.Render(1);   // the map follows the option
        const float position = rig.echo->ValueToParam(lp, float(c.corner), -1);
        const double corner = rig.echo->ParamToValue(lp, position);
        EXPECT_NEAR(corner, c.corner, 0.05 * c.corner);   // the engine's fast log and root
        rig.h.Set("LP", position);
        rig.h.Restart();
        const double ratio = std::tan(M_PI * c.hz / 44100.0) / std::tan(M_PI * corner / 44100.0);
        const double expected = -10.0 * std::log10(1.0 + std::pow(ratio, 4.0));
        const double gain = 20.0 * std::log10(rig.h.GainAt(c.hz, 16, 32));
        EXPECT_NEAR(gain, expected, expected < -10.0 ? 0.3 : 0.03);
    }
    EchoRig rig({{"DryOut", 0.0f}, {"Filter", 1.0f}, {"Delay", 0.0f}, {"Stereo", 0.0f}, {"LP", 1.0f}, {"HP", 0.0f}});
    EXPECT_NEAR(rig.h.GainAt(1000.0, 16, 32), 1.0, 0.01);
    EXPECT_NEAR(rig.h.GainAt(40.0, 16, 32), 1.0, 0.05);
    CEcho& echo = *rig.echo;
    EXPECT_FLOAT_EQ(echo.ParamToValue(echo.m_pHP, 0.0f), 10.0f);
    EXPECT_FLOAT_EQ(echo.ParamToValue(echo.m_pLP, 1.0f), 22000.0f);
    EXPECT_EQ(echo.ParamToValue(echo.m_pTap, 1.0f), 0.0f);
}

// Full feedback without filters never falls silent; with the input silent and the echoes
// gone for 200000 frames the module stops and its lines stand still.
TEST(Echo, SilenceGate)
{
    for (float pingPong : {1.0f, -1.0f}) {
        EchoRig rig({{"Fback", 1.0f}, {"PingPong", pingPong}});
        rig.h.SetInput(Signal::Burst(0, 256, 1000.0));
        rig.h.RenderUntil(600000);
        EXPECT_GT(testsupport::PeakOf(rig.h.Left(), 580000, 600000), 0.5) << pingPong;
        EXPECT_GT(testsupport::PeakOf(rig.h.Right(), 580000, 600000), 0.5) << pingPong;
        const int write = rig.echo->m_Line[0].m_iWrite;
        rig.h.Render(1);
        EXPECT_NE(rig.echo->m_Line[0].m_iWrite, write) << "still processing";
    }
    EchoRig rig({});
    rig.h.SetInput(Signal::Burst(0, 256, 1000.0));
    rig.h.RenderUntil(16537 + 256 + 200000 + 1024);
    const int write = rig.echo->m_Line[0].m_iWrite;
    rig.h.Render(8);
    EXPECT_EQ(rig.echo->m_Line[0].m_iWrite, write) << "the lines stand still";
    EXPECT_EQ(rig.echo->m_pOutput->m_bSilent, 1);
    EXPECT_EQ(testsupport::PeakOf(rig.h.Left(), rig.h.Frames() - 2048, rig.h.Frames()), 0.0);
    // Input wakes it up again.
    rig.h.SetInput(Signal::Sine(1000.0, 0.5f));
    rig.h.Render(2);
    EXPECT_NE(rig.echo->m_Line[0].m_iWrite, write);
    EXPECT_GT(testsupport::PeakOf(rig.h.Left(), rig.h.Frames() - 256, rig.h.Frames()), 0.4);
}

// A voice clone has its own zeroed lines; Reset clears the lines in place.
TEST(Echo, ClonesAndReset)
{
    EchoRig rig({{"Fback", 0.5f}});
    rig.h.SetInput(Signal::Noise(0.5f));
    rig.h.Render(100);
    CEcho* echo = rig.echo;
    CMachine* voice = echo->CreateVoice(echo, 0);
    ASSERT_NE(voice, nullptr);
    CEcho* clone = static_cast<CEcho*>(voice);
    for (int s = 0; s < 2; ++s) {
        ASSERT_NE(clone->m_Line[s].m_pBuffer, nullptr);
        EXPECT_NE(clone->m_Line[s].m_pBuffer, echo->m_Line[s].m_pBuffer);
        EXPECT_EQ(clone->m_Line[s].m_iLength, CEcho::kLineLength);
        for (int i = 0; i < CEcho::kLineLength + 10; ++i) ASSERT_EQ(clone->m_Line[s].m_pBuffer[i], 0.0f) << i;
    }
    delete voice;

    const float* before = echo->m_Line[0].m_pBuffer;
    const int write = echo->m_Line[0].m_iWrite;
    echo->Reset();
    EXPECT_EQ(echo->m_Line[0].m_pBuffer, before);
    EXPECT_EQ(echo->m_Line[0].m_iWrite, write);
    for (int s = 0; s < 2; ++s)
        for (int i = 0; i < CEcho::kLineLength; ++i) ASSERT_EQ(echo->m_Line[s].m_pBuffer[i], 0.0f) << i;
}

// The display settings follow the tempo: "Stereo" in ms over one step, "Fine" over an eighth
// of a step times its multiplier.
TEST(Echo, DisplayRangesFollowTheTempo)
{
    EchoRig rig({});
    rig.h.Param("Fine")->m_iRangeIndex = 2;
    rig.h.Render(1);
    EXPECT_EQ(rig.h.Param("Stereo")->m_iDisplay, kDisplayMs | kDisplayMapped);
    EXPECT_NEAR(rig.h.Param("Stereo")->m_fDisplayMax, 125.0f, 1e-3);
    EXPECT_NEAR(rig.h.Param("Fine")->m_fDisplayMax, 125.0f * 4 / 8, 1e-3);
}
