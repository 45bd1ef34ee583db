// The "Reverb" module on the module harness: decay times measured from the rendered tails, every
// type's tail on both channels, the dry path, the stereo and mono forms, the pre-delay with its
// tempo snap, type changes, the silence cut and the stored values it must survive.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "HostTiming.h"
#include "Measure.h"
#include "ModuleHarness.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "modules/effects/FdnReverb.h"
#include "modules/effects/Reverb.h"

using testsupport::ModuleHarness;
using testsupport::Signal;

namespace {

struct Setting {
    const char* name;
    float value;
};

// A stereo "Reverb" with the given settings, fed the input (an impulse at frame 0 by default).
struct ReverbRig {
    ModuleHarness h;
    CReverb* reverb;
    explicit ReverbRig(std::vector<Setting> settings, int rate = 44100, int channels = 2)
        : h(new CReverb, rate), reverb(static_cast<CReverb*>(h.Module()))
    {
        reverb->m_iChannels = channels;
        h.SetTempo(120);
        for (const Setting& s : settings) EXPECT_TRUE(h.Set(s.name, s.value)) << s.name;
        h.SetInput(Signal::Impulse(0));
    }
};

// The wet signal alone.
const std::vector<Setting> kWetOnly = {{"Dry", 0.0f}, {"Wet", 1.0f}};

std::vector<Setting> With(std::vector<Setting> base, std::vector<Setting> more)
{
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

}   // namespace

// "Decay" x 10 s is the RT60 of the tail (defaults: "Damp" 0, type 0), on both channels.
TEST(Reverb, DecayTimeFollowsDecay)
{
    const struct {
        float decay;
        double seconds;
    } cases[] = {{0.1f, 1.0}, {0.2f, 2.0}, {0.5f, 5.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.decay);
        ReverbRig rig(With(kWetOnly, {{"Decay", c.decay}}));
        const long frames = long(44100 * (c.seconds * 0.75 + 0.5));
        rig.h.RenderUntil(frames);
        EXPECT_NEAR(testsupport::DecayTime(rig.h.Left(), 0, rig.h.Frames(), 44100), c.seconds, 0.2 * c.seconds);
        EXPECT_NEAR(testsupport::DecayTime(rig.h.Right(), 0, rig.h.Frames(), 44100), c.seconds, 0.2 * c.seconds);
    }
    // "Damp" shortens the decay of the high frequencies: half a second in, the tail holds far
    // less above 5 kHz, and about as much below 500 Hz.
    ReverbRig plain(kWetOnly), damped(With(kWetOnly, {{"Damp", 1.0f}}));
    plain.h.RenderUntil(44100);
    damped.h.RenderUntil(44100);
    const std::vector<double> a = testsupport::PowerSpectrum(plain.h.Left(), 22050, 44100);
    const std::vector<double> b = testsupport::PowerSpectrum(damped.h.Left(), 22050, 44100);
    EXPECT_LT(testsupport::BandDb(b, 5000, 15000) - testsupport::BandDb(a, 5000, 15000), -10.0);
    EXPECT_NEAR(testsupport::BandDb(b, 100, 500) - testsupport::BandDb(a, 100, 500), 0.0, 4.0);
}

// Every type, in both forms, rings on both channels with finite samples and dies away.
TEST(Reverb, EveryTypeGivesAFiniteTailOnBothChannels)
{
    for (int type = 0; type < CReverb::kTypes; type++)
        for (float stereo : {1.0f, 0.0f}) {
            SCOPED_TRACE(std::to_string(type) + (stereo > 0.0f ? " stereo" : " mono sum"));
            ReverbRig rig(With(kWetOnly, {{"Reverb Type", float(type)}, {"Stereo", stereo}, {"Decay", 0.1f}}));
            rig.h.RenderUntil(44100 * 2);
            for (size_t i = 0; i < rig.h.Frames(); i++)
                ASSERT_TRUE(std::isfinite(rig.h.Left()[i]) && std::isfinite(rig.h.Right()[i])) << i;
            for (const std::vector<float>* ch : {&rig.h.Left(), &rig.h.Right()}) {
                const double early = testsupport::RmsOf(*ch, 2000, 11025);
                EXPECT_GT(early, 1e-4);
                EXPECT_LT(testsupport::RmsOf(*ch, 44100 + 22050, 88200), 0.01 * early);
            }
        }
}

// "Wet" 0 leaves the input itself.
TEST(Reverb, DryPathPassesTheInput)
{
    ReverbRig rig({{"Wet", 0.0f}});
    rig.h.SetInput(Signal::Noise(0.5f, 3), Signal::Sine(440.0, 0.7f));
    rig.h.RenderUntil(30000);
    const std::vector<float> inL = testsupport::Generate(Signal::Noise(0.5f, 3), 0, 30000, 44100);
    const std::vector<float> inR = testsupport::Generate(Signal::Sine(440.0, 0.7f), 0, 30000, 44100);
    double worst = 0.0;
    for (size_t i = 0; i < 30000; i++) {
        worst = std::max(worst, double(std::fabs(rig.h.Left()[i] - inL[i])));
        worst = std::max(worst, double(std::fabs(rig.h.Right()[i] - inR[i])));
    }
    EXPECT_LE(worst, 1e-6);
}

// The direct path of a network with no early reflections shows what each engine takes in: with
// "Stereo" on each input channel at full level into its own engine, cross-mixed 0.707/0.293;
// with "Stereo" off a quarter of the two channels' sum into one engine. The output stage scales
// by 0.25 x "Wet".
TEST(Reverb, StereoAndMonoSumForms)
{
    const struct {
        float stereo, left, right;
        float outL, outR;
    } cases[] = {
        {1.0f, 1.0f, 0.0f, 0.25f * 0.707f, 0.25f * 0.293f},
        {1.0f, 0.0f, 1.0f, 0.25f * 0.293f, 0.25f * 0.707f},
        {1.0f, 1.0f, 1.0f, 0.25f, 0.25f},
        {0.0f, 1.0f, 0.0f, 0.0625f, 0.0625f},
        {0.0f, 0.0f, 1.0f, 0.0625f, 0.0625f},
        {0.0f, 1.0f, 1.0f, 0.125f, 0.125f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.stereo) + " " + std::to_string(c.left) + " " + std::to_string(c.right));
        ReverbRig rig(With(kWetOnly, {{"Early", 0.0f}, {"Filter", 0.0f}, {"Stereo", c.stereo}}));
        rig.h.SetInput(Signal::Impulse(0, c.left), Signal::Impulse(0, c.right));
        rig.h.Render(4);
        EXPECT_NEAR(rig.h.Left()[0], c.outL, 1e-6);
        EXPECT_NEAR(rig.h.Right()[0], c.outR, 1e-6);
        // Nothing more until the shortest line (601 frames, its read moved by up to 6 and
        // interpolated with the next sample) comes round.
        EXPECT_EQ(testsupport::PeakOf(rig.h.Left(), 1, 594), 0.0);
        EXPECT_GT(testsupport::PeakOf(rig.h.Left(), 594, 1024), 1e-3);
    }
}

// "Pre" is a fraction of half a second: 1 gives the whole half second. With "Sync" the delay is
// snapped down to whole quarter steps; a step below four samples or not finite does no harm.
TEST(Reverb, PredelayAndItsTempoSnap)
{
    const struct {
        float pre;
        long frame;
    } delays[] = {{0.0f, 0}, {0.5f, 11025}, {1.0f, 22050}};
    for (const auto& d : delays) {
        SCOPED_TRACE(d.pre);
        ReverbRig rig(With(kWetOnly, {{"Early", 0.0f}, {"Filter", 0.0f}, {"Pre", d.pre}}));
        rig.h.RenderUntil(23000);
        long first = -1;
        for (size_t i = 0; i < rig.h.Frames() && first < 0; i++)
            if (rig.h.Left()[i] != 0.0f) first = long(i);
        EXPECT_EQ(first, d.frame);
    }

    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float p, rate, step;
        bool sync;
        float expected;
    } snaps[] = {
        {0.5f, 44100.0f, 5512.5f, true, 2.0f * 11024.0f / 44100.0f},
        {1.0f, 44100.0f, 5512.5f, true, 2.0f * 22048.0f / 44100.0f},
        {1.0f, 44100.0f, 5512.5f, false, 1.0f},
        {0.5f, 44100.0f, 2.0f, true, 0.5f},   // quarter step of 0 samples: taken as 1
        {0.5f, 44100.0f, 0.0f, true, 0.5f},
        {0.5f, 44100.0f, inf, true, 0.5f},   // no snap
        {0.5f, 44100.0f, std::nanf(""), true, 0.5f},
        {7.0f, 44100.0f, 5512.5f, true, 1.0f},
        {-3.0f, 44100.0f, 5512.5f, true, 0.0f},
        {std::nanf(""), 44100.0f, 5512.5f, true, 0.0f},
        {1e30f, 44100.0f, 1e30f, true, 1.0f},
    };
    for (const auto& s : snaps) {
        SCOPED_TRACE(std::to_string(s.p) + " " + std::to_string(s.step));
        EXPECT_FLOAT_EQ(CReverb::SyncedPredelay(s.p, s.rate, s.step, s.sync), s.expected);
    }
}

// A type change lets the old pair's lines go and starts the new pair from silence: with the
// input silent the output stops at once.
TEST(Reverb, TypeChangeStartsTheNewTypeFromSilence)
{
    ReverbRig rig(With(kWetOnly, {{"Reverb Type", 2.0f}}));
    rig.h.SetInput(Signal::Burst(0, 2048, 700.0));
    rig.h.Render(40);
    EXPECT_GT(testsupport::RmsOf(rig.h.Left(), 9000, 10240), 1e-4);
    CReverb& r = *rig.reverb;
    EXPECT_TRUE(r.m_pPair[2][0]->m_bLinesBuilt);
    rig.h.Set("Reverb Type", 5.0f);
    rig.h.Render(4);
    EXPECT_EQ(testsupport::PeakOf(rig.h.Left(), 10240, 11264), 0.0);
    EXPECT_EQ(testsupport::PeakOf(rig.h.Right(), 10240, 11264), 0.0);
    EXPECT_FALSE(r.m_pPair[2][0]->m_bLinesBuilt);
    EXPECT_FALSE(r.m_pPair[2][1]->m_bLinesBuilt);
    EXPECT_TRUE(r.m_pPair[5][0]->m_bLinesBuilt);
    EXPECT_EQ(r.m_pPair[5][0]->m_pStorage, r.m_pLines);
    // And it sounds.
    rig.h.SetInput(Signal::Burst(11264, 2048, 700.0));
    rig.h.Render(20);
    EXPECT_GT(testsupport::RmsOf(rig.h.Left(), 14000, 16000), 1e-4);
}

// Stored type values outside 0..7 (negative, huge, NaN) select the nearest type.
TEST(Reverb, StoredTypeIsHeldToTheTypes)
{
    const struct {
        float value;
        int type;
    } cases[] = {{-3.0f, 0}, {-0.5f, 0}, {7.9f, 7}, {99.0f, 7}, {1e30f, 7}, {std::nanf(""), 0}, {3.7f, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ReverbRig rig(kWetOnly);
        rig.h.Param("Reverb Type")->m_fValue = c.value;
        rig.h.Render(8);
        EXPECT_EQ(rig.reverb->m_iType, c.type);
        EXPECT_GT(testsupport::PeakOf(rig.h.Left(), 0, rig.h.Frames()), 0.0);
    }
}

// Ten seconds of silent input after a sound stop the processing: from then on the output is
// exactly 0; until then the tail has not quite gone.
TEST(Reverb, TenSecondsOfSilentInputStopTheTail)
{
    ReverbRig rig(kWetOnly);
    rig.h.SetInput(Signal::Burst(0, 256, 1000.0));
    rig.h.RenderUntil(44100 * 12);
    const std::vector<float>& x = rig.h.Left();
    long last = -1;
    for (long i = long(x.size()) - 1; i >= 0 && last < 0; i--)
        if (x[size_t(i)] != 0.0f || rig.h.Right()[size_t(i)] != 0.0f) last = i;
    EXPECT_NEAR(double(last + 1), 256.0 + 441000.0, 2.0 * 256.0);
    EXPECT_GT(testsupport::PeakOf(x, size_t(last) - 255, size_t(last) + 1), 0.0);
}

// The input filters' Hz mapping and the position it inverts.
TEST(Reverb, CutoffPositionsInHz)
{
    ReverbRig rig({});
    CReverb& r = *rig.reverb;
    EXPECT_FLOAT_EQ(r.ParamToValue(r.m_pLP, 1.0f), 22000.0f);
    EXPECT_FLOAT_EQ(r.ParamToValue(r.m_pHP, 0.0f), 10.0f);
    EXPECT_EQ(r.ParamToValue(r.m_pWet, 1.0f), 0.0f);
    EXPECT_EQ(r.ValueToParam(r.m_pDecay, 1000.0f, -1), 0.0f);
    const float position = r.ValueToParam(r.m_pLP, 1000.0f, -1);
    EXPECT_NEAR(r.ParamToValue(r.m_pLP, position), 1000.0, 50.0);
    // "Parabolic": Hz = position^2 x 22000 once the next block has switched the map.
    r.m_pLP->m_iRangeIndex = 1;
    rig.h.Render(1);
    EXPECT_NEAR(r.ParamToValue(r.m_pLP, 0.5f), 5500.0, 1.0);
}

// The input lowpass at 1 kHz ("LP Gain" 1: a full lowpass) takes a 10 kHz tone out of the reverb
// and leaves a 200 Hz one.
TEST(Reverb, InputLowpassShapesTheReverb)
{
    auto level = [](float hz, bool filtered) {
        ReverbRig rig(With(kWetOnly, {{"Filter", filtered ? 1.0f : 0.0f}}));
        CReverb& r = *rig.reverb;
        rig.h.Render(1);
        rig.h.Set("LP", r.ValueToParam(r.m_pLP, 1000.0f, -1));
        rig.h.Restart();
        rig.h.SetInput(Signal::Sine(hz, 0.5f));
        rig.h.RenderUntil(44100);
        return testsupport::RmsOf(rig.h.Left(), 22050, 44100);
    };
    EXPECT_LT(20.0 * std::log10(level(10000.0f, true) / level(10000.0f, false)), -30.0);
    EXPECT_NEAR(20.0 * std::log10(level(200.0f, true) / level(200.0f, false)), 0.0, 1.5);
}
