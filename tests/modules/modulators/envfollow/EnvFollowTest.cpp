// "EnvFollow": the level it reports for sines and noise of known peak and RMS, its attack,
// release and smoothing times measured from the rendered output at several rates, the output
// mapping, stereo, silence, extreme and damaged settings, and saving.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "ModuleHarness.h"
#include "Param.h"
#include "Storage.h"
#include "modules/modulators/EnvFollow.h"

using testsupport::ModuleHarness;
using testsupport::Signal;

namespace {

// The envelope behind a unipolar, non-inverted output at Scale 1.
double Envelope(const ModuleHarness& h, size_t frame)
{
    // Adding 1 undoes the unipolar offset: a level of 0.5 is rendered as -0.5 and read back as
    // 0.5. This holds only while Bipolar and Inv are 0 and Out and Scale are 1.
    return h.Left()[frame] + 1.0;
}

// The offset is the same for each frame, so adding it once after averaging gives the mean of
// Envelope().
double MeanEnvelope(const ModuleHarness& h, size_t from, size_t to)
{
    return testsupport::MeanOf(h.Left(), from, to) + 1.0;
}

// First frame from `from` on at which the envelope is at or above (rising) / at or below the level.
long Crossing(const ModuleHarness& h, size_t from, double level, bool rising)
{
    // The result counts from `from`, not from frame 0. A level that is never reached gives -1,
    // which lies far from the times the callers expect and so fails their check.
    for (size_t i = from; i < h.Frames(); i++) {
        double e = Envelope(h, i);
        if (rising ? e >= level : e <= level) return (long)(i - from);
    }
    return -1;
}

// The bound is inclusive and applies to the magnitude. isfinite has to be tested as well, because
// a NaN compares false against the bound and would otherwise pass.
bool AllFinite(const std::vector<float>& x, double bound)
{
    for (float v : x)
        if (!std::isfinite(v) || std::fabs(v) > bound) return false;
    return true;
}

TEST(EnvFollow, ParametersInSavedOrder)
{
    CEnvFollow m;
    const char* names[] = {"Out", "Attack", "Release", "Bipolar", "Inv", "Mode", "Scale", "Smooth"};
    // ASSERT stops the test here on a wrong count, so the loop below does not index m_pParams with
    // a count it was not written for.
    ASSERT_EQ(m.m_iParamCount, 8);
    for (int i = 0; i < 8; i++) EXPECT_STREQ(m.m_pParams[i]->m_pszName, names[i]);
    EXPECT_EQ(m.m_pOut->m_fMin, -1.0f);
    EXPECT_EQ(m.m_pRelease->m_fDefault, 0.2f);
    EXPECT_EQ(m.m_pScale->m_fMax, 2.0f);
    EXPECT_EQ(m.m_pAttack->m_iRangeIndex, 4);
    EXPECT_EQ(m.m_pRelease->m_iRangeIndex, 5);
    EXPECT_TRUE(m.m_pAttack->m_iFlags & kParamRangeIndex);
    EXPECT_STREQ(m.m_pszType, "EnvFollow");
    // Both bits of the mask must be set; other flags may take any value.
    EXPECT_EQ(m.m_iFlags & 0x5u, 0x5u);
}

// Attack stays on its default range 4 (500 ms), so 0.5 reads 250 ms. Release moves to range 7
// (5000 ms), so 0.25 reads 1250 ms.
TEST(EnvFollow, TimeKnobsShowTheTimeTheDetectorUses)
{
    ModuleHarness h(new CEnvFollow);
    h.SetInput(Signal::DC(0.5f));
    h.Set("Attack", 0.5f);
    h.SetOption("Release", 7);
    h.Set("Release", 0.25f);
    h.Render(1);
    EXPECT_STREQ(h.Param("Attack")->GetValueText(), "250.0ms");
    EXPECT_STREQ(h.Param("Release")->GetValueText(), "1250.0ms");
}

// ---------------------------------------------------------------------------------------
// Level of known signals.

struct LevelCase {
    // Becomes part of the gtest name, so it must be unique in the table and use only letters,
    // digits and underscores.
    const char* name;
    Signal input;
    float mode;   // 0 peak, 1 RMS
    double expected;   // envelope
    double tolerance;
};

// About 1033.6 Hz. With a whole number of cycles in the window, the mean square is the same
// wherever the window starts, so the RMS reading has no ripple.
const double kSineHz = 44100.0 / 256.0 * 6.0;   // six cycles per RMS window

const LevelCase kLevels[] = {
    {"SinePeak", Signal::Sine(kSineHz, 0.5f), 0.0f, 0.5, 0.003},
    {"SineRms", Signal::Sine(kSineHz, 0.5f), 1.0f, 0.5 / std::sqrt(2.0), 0.002},
    {"QuietSineRms", Signal::Sine(kSineHz, 0.02f), 1.0f, 0.02 / std::sqrt(2.0), 0.0001},
    {"NoisePeak", Signal::Noise(0.6f, 7), 0.0f, 0.6, 0.006},
    {"NoiseRms", Signal::Noise(0.6f, 7), 1.0f, 0.6 / std::sqrt(3.0), 0.008},
    {"DCRms", Signal::DC(-0.3f), 1.0f, 0.3, 0.0005},
    {"SilencePeak", Signal::Silence(), 0.0f, 0.0, 0.0},
};

class EnvFollowLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(EnvFollowLevel, SteadyEnvelope)
{
    const LevelCase& c = GetParam();
    ModuleHarness h(new CEnvFollow);
    h.SetInput(c.input);
    h.Set("Mode", c.mode);
    if (c.mode == 0.0f) {
        // Peak: a fast attack and a 5 s release hold the peaks.
        h.SetOption("Release", 8);
        h.Set("Release", 1.0f);
    } else {
        // RMS: attack and release of about 2 ms follow the window's level.
        h.Set("Release", 0.0f);
    }
    h.Render(40);
    // Leaves out the first 5120 frames, about 116 ms at 44100 Hz, so that the initial attack does
    // not pull the mean down.
    const size_t from = 20 * 256;
    EXPECT_NEAR(MeanEnvelope(h, from, h.Frames()), c.expected, c.tolerance) << c.name;
    // A unipolar output at Scale 1 lies between -1 and 0, hence the bound of 1.
    EXPECT_TRUE(AllFinite(h.Left(), 1.0));
}

INSTANTIATE_TEST_SUITE_P(Signals, EnvFollowLevel, ::testing::ValuesIn(kLevels),
                         [](const ::testing::TestParamInfo<LevelCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------
// Attack and release times through the module at several rates.

struct TimeCase {
    const char* name;
    float attack, release;   // knob values
    int attackRange, releaseRange;
    double attackTau, releaseTau;   // seconds
};

const TimeCase kTimes[] = {
    // 0.2 x 500 ms: entry 52; 0.5 x 1000 ms: entry 256.
    {"Table", 0.2f, 0.5f, 4, 5, 52.0 / 511.0, 256.0 / 511.0},
    // 0.1 x 100 ms: entry 6; 0.05 x 1000 ms: entry 26.
    {"Short", 0.1f, 0.05f, 2, 5, 6.0 / 511.0, 26.0 / 511.0},
    // Release 0.4 x 5000 ms = 2000 ms: both times take the direct formula, (t + 0.5) / 2000 s.
    {"Direct", 0.2f, 0.4f, 4, 7, 100.5 / 2000.0, 2000.5 / 2000.0},
};

class EnvFollowTiming : public ::testing::TestWithParam<std::tuple<int, TimeCase>> {};

// Measures a step up to 1 and then a step down to 0. A one-pole envelope covers 1 - 1/e of a step
// in one time constant, so each crossing gives the time constant in frames.
TEST_P(EnvFollowTiming, AttackAndRelease)
{
    const int sr = std::get<0>(GetParam());
    const TimeCase& c = std::get<1>(GetParam());
    ModuleHarness h(new CEnvFollow, sr);
    h.SetOption("Attack", c.attackRange);
    h.SetOption("Release", c.releaseRange);
    h.Set("Attack", c.attack);
    h.Set("Release", c.release);
    h.SetInput(Signal::DC(1.0f));
    const double attack = c.attackTau * sr, release = c.releaseTau * sr;
    // Twelve time constants leave an error of about e^-12. The release check needs this, since its
    // 1/e threshold assumes a decay starting from 1.
    h.RenderUntil((long)(attack * 12) + 256);
    // The first frame already moves: the envelope reaches 1 - 1/e on frame tau - 1.
    EXPECT_NEAR((double)Crossing(h, 0, 1.0 - std::exp(-1.0), true) + 1, attack, 1.0 + attack * 2e-3) << c.name;
    EXPECT_GT(Envelope(h, h.Frames() - 1), 0.999);

    // The release is counted from the frames really rendered, which may be more than were asked
    // for. RenderUntil takes an absolute frame, so `off` is also added to the next target.
    const size_t off = h.Frames();
    h.SetInput(Signal::Silence());
    h.RenderUntil((long)(off + release * 3) + 256);
    EXPECT_NEAR((double)Crossing(h, off, std::exp(-1.0), false) + 1, release, 1.0 + release * 2e-3) << c.name;
}

// Each of the four rates runs with each of the three time cases, under names such as
// "Table_44100".
INSTANTIATE_TEST_SUITE_P(Rates, EnvFollowTiming,
                         ::testing::Combine(::testing::Values(22050, 44100, 48000, 96000), ::testing::ValuesIn(kTimes)),
                         [](const ::testing::TestParamInfo<std::tuple<int, TimeCase>>& i) {
                             return std::string(std::get<1>(i.param).name) + "_" + std::to_string(std::get<0>(i.param));
                         });

TEST(EnvFollow, SmoothAddsASecondPole)
{
    // Attack 0 (entry 1: a time constant of sr/511 frames) followed by the Smooth low-pass
    // with (1 - 0.97)^2 per frame: the two poles in series reach 1 - 1/e at the time the
    // cascade's step response gives.
    const int sr = 44100;
    ModuleHarness h(new CEnvFollow, sr);
    h.Set("Smooth", 0.97f);
    h.SetInput(Signal::DC(1.0f));
    h.Render(40);
    const double c1 = std::exp(-511.0 / sr), c2 = 1.0 - 0.03 * 0.03;
    // Converts the per-frame coefficients to time constants in frames: about 86 for the attack and
    // 1111 for Smooth. The step response below divides by t2 - t1, so the two must differ.
    const double t1 = -1.0 / std::log(c1), t2 = -1.0 / std::log(c2);
    double expected = 0.0;
    // Steps frame by frame to the first one at or above 1 - 1/e, about frame 1200. The smoother
    // alone would need about 1111.
    for (double t = 0.0; t < 100000.0; t += 1.0) {
        double y = 1.0 - (t2 * std::exp(-t / t2) - t1 * std::exp(-t / t1)) / (t2 - t1);
        if (y >= 1.0 - std::exp(-1.0)) {
            expected = t;
            break;
        }
    }
    EXPECT_NEAR((double)Crossing(h, 0, 1.0 - std::exp(-1.0), true), expected, expected * 0.01);
}

// ---------------------------------------------------------------------------------------
// The output mapping.

struct MapCase {
    float input, bipolar, invert, scale, out;
    double expected;
};

// The rows fit Out x Scale x (±envelope - offset), where Inv picks the minus sign, the offset is 1
// when unipolar and 0 when bipolar, and the envelope stops at 1. For input 3, Inv on and Scale 2
// this gives 2 x (-1 - 1) = -4.
const MapCase kMaps[] = {
    {0.5f, 0, 0, 1, 1, -0.5},       {0.5f, 0, 1, 1, 1, -1.5}, {0.5f, 1, 0, 1, 1, 0.5},      {0.5f, 1, 1, 1, 1, -0.5},
    {0.5f, 0, 0, 2, 1, -1.0},       {0.5f, 1, 0, 2, 1, 1.0},  {0.5f, 0, 0, 1, 0.5f, -0.25}, {0.5f, 0, 0, 0, 1, 0.0},
    {3.0f, 0, 0, 1, 1, 0.0},        {3.0f, 1, 1, 1, 1, -1.0}, {3.0f, 0, 1, 2, 1, -4.0},     {0.0f, 0, 0, 1, -1, 1.0},
    {0.5f, 0.5f, 0.5f, 1, 1, -0.5},   // any value but 0 switches
};

class EnvFollowMapping : public ::testing::TestWithParam<MapCase> {};

TEST_P(EnvFollowMapping, SteadyOutput)
{
    const MapCase& c = GetParam();
    ModuleHarness h(new CEnvFollow);
    h.SetInput(Signal::DC(c.input));
    h.Set("Bipolar", c.bipolar);
    h.Set("Inv", c.invert);
    h.Set("Scale", c.scale);
    h.Set("Out", c.out);
    h.Render(20);
    EXPECT_NEAR(h.Left().back(), c.expected, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Outputs, EnvFollowMapping, ::testing::ValuesIn(kMaps),
                         [](const ::testing::TestParamInfo<MapCase>& i) { return "case" + std::to_string(i.index); });

// ---------------------------------------------------------------------------------------
// Stereo.

TEST(EnvFollow, TwoChannelOutputFollowsEachInputChannel)
{
    CEnvFollow* m = new CEnvFollow;
    ModuleHarness h(m);
    m->m_iChannels = 2;
    h.SetInput(Signal::DC(0.25f), Signal::DC(0.75f));
    // The right channel uses the knobs' second values: a slower attack.
    h.Set("Attack", 0.0f);
    // The right channel's 0.2 x 500 ms is table entry 52, while the left channel's 0 is entry 1.
    m->m_pAttack->m_fValue2 = 0.2f;
    h.Render(200);
    ASSERT_NE(m->m_pTwin, nullptr);
    EXPECT_NEAR(h.Left().back(), -0.75, 5e-4);
    EXPECT_NEAR(h.Right().back(), -0.25, 5e-4);
    // Left: 1 - 1/e of 0.25 after about 86 frames; right: of 0.75 after about 4488 frames.
    EXPECT_NEAR((double)Crossing(h, 0, 0.25 * (1 - std::exp(-1.0)), true), 86.0, 2.0);
    // Crossing() reads only the left channel, so the right one is searched here. If the level is
    // never reached, -1 remains and the check below fails.
    long right = -1;
    for (size_t i = 0; i < h.Frames() && right < 0; i++)
        if (h.Right()[i] + 1.0 >= 0.75 * (1 - std::exp(-1.0))) right = (long)i;
    EXPECT_NEAR((double)right, 52.0 / 511.0 * 44100.0, 3.0);
}

// Peak mode takes the larger magnitude of the two channels, 0.8. RMS averages their squares:
// sqrt((0.04 + 0.64) / 2) = 0.583. The opposite signs matter: averaging the samples first would
// give -0.3.
TEST(EnvFollow, MonoOutputMeasuresBothInputChannels)
{
    struct {
        float mode;
        double expected;
    } cases[] = {{0.0f, 0.8}, {1.0f, std::sqrt((0.2 * 0.2 + 0.8 * 0.8) / 2)}};
    for (auto& c : cases) {
        ModuleHarness h(new CEnvFollow);
        h.SetInput(Signal::DC(0.2f), Signal::DC(-0.8f));
        h.Set("Mode", c.mode);
        h.Render(20);
        EXPECT_NEAR(Envelope(h, h.Frames() - 1), c.expected, 1e-4) << c.mode;
    }
}

// ---------------------------------------------------------------------------------------
// Silence, extremes and reset.

TEST(EnvFollow, NoInputGivesTheClearedBuffer)
{
    // With no input set the output is exactly 0, unlike a silent input, which the unipolar mapping
    // turns into -1.
    ModuleHarness h(new CEnvFollow);
    h.Render(4);
    EXPECT_EQ(h.NullBlocks(), 0);
    EXPECT_EQ(testsupport::PeakOf(h.Left(), 0, h.Frames()), 0.0);
}

struct ExtremeCase {
    float attack, release, scale, smooth, mode;
    int attackRange, releaseRange;
};

// The first four rows use the ends of the settings, including Smooth 1, where (1 - Smooth)^2 is 0.
// The others go outside them with negative, NaN and huge knob values and range indices that fit no
// list.
const ExtremeCase kExtremes[] = {
    {0, 0, 2, 0, 0, 0, 0},
    {1, 1, 2, 1, 1, 8, 8},
    {1, 0, 0, 0.999f, 0, 8, 0},
    {0, 1, 2, 0, 1, 0, 8},
    {-5, 7, 9, -3, 1, -4, 99},
    {NAN, NAN, NAN, NAN, 0, 1000000, -1000000},
    {1e30f, -1e30f, 1e30f, 1e30f, 1, 3, 3},
};

class EnvFollowExtremes : public ::testing::TestWithParam<ExtremeCase> {};

TEST_P(EnvFollowExtremes, OutputStaysFiniteAndInRange)
{
    const ExtremeCase& c = GetParam();
    for (const Signal& in : {Signal::Noise(5000.0f, 3), Signal::Silence(), Signal::Impulse(300, 9000.0f)}) {
        ModuleHarness h(new CEnvFollow);
        h.SetOption("Attack", c.attackRange);
        h.SetOption("Release", c.releaseRange);
        for (const char* name : {"Bipolar", "Inv"}) h.Set(name, 1.0f);
        h.Set("Attack", c.attack);
        h.Set("Release", c.release);
        h.Set("Scale", c.scale);
        h.Set("Smooth", c.smooth);
        h.Set("Mode", c.mode);
        h.SetInput(in);
        h.Render(30);
        // Bipolar is on, so there is no offset: an envelope of at most 1 times the largest Scale,
        // 2, gives the bound.
        EXPECT_TRUE(AllFinite(h.Left(), 2.0));
        EXPECT_EQ(h.NullBlocks(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, EnvFollowExtremes, ::testing::ValuesIn(kExtremes),
                         [](const ::testing::TestParamInfo<ExtremeCase>& i) {
                             return "case" + std::to_string(i.index);
                         });

// The longest release makes leftover state visible: without a reset the envelope would still be
// near 0.9 after one block. RMS mode brings the detector's window into the check as well.
TEST(EnvFollow, ResetClearsTheDetector)
{
    ModuleHarness h(new CEnvFollow);
    h.SetOption("Release", 8);
    h.Set("Release", 1.0f);
    h.Set("Mode", 1.0f);
    h.SetInput(Signal::DC(0.9f));
    h.Render(10);
    EXPECT_GT(Envelope(h, h.Frames() - 1), 0.85);
    h.Restart();
    h.SetInput(Signal::Silence());
    h.Render(1);
    EXPECT_EQ(Envelope(h, 0), 0.0);
    EXPECT_EQ(Envelope(h, 255), 0.0);
}

// ---------------------------------------------------------------------------------------
// Saving.

CEnvFollow* Configured()
{
    // The caller takes over the returned module. The Release range is set besides the knob values,
    // so a round trip has to keep both.
    CEnvFollow* m = new CEnvFollow;
    m->m_pAttack->SetValue(0.3f);
    m->m_pRelease->SetValue(0.7f);
    m->m_pRelease->m_iRangeIndex = 7;
    m->m_pMode->SetValue(1.0f);
    m->m_pBipolar->SetValue(1.0f);
    m->m_pScale->SetValue(1.5f);
    m->m_pSmooth->SetValue(0.4f);
    return m;
}

// The noise exercises the attack and the silent blocks the release. The fixed seed gives each call
// the same input, so two results can be compared sample by sample. Callers do not use the module
// after this call.
std::vector<float> RenderBurst(CEnvFollow* m)
{
    ModuleHarness h(m);
    h.SetInput(Signal::Noise(0.7f, 11));
    h.Render(30);
    h.SetInput(Signal::Silence());
    h.Render(60);
    return h.Left();
}

TEST(EnvFollow, SavedModuleRendersTheSame)
{
    CEnvFollow* src = Configured();
    CStorage s;
    src->Save(&s);
    // Save leaves the position at the end of the data, so Load needs it moved back to the start.
    s.Rewind();
    CEnvFollow* dst = new CEnvFollow;
    dst->Load(&s);
    EXPECT_FALSE(s.m_bError);
    EXPECT_EQ(dst->m_pRelease->m_iRangeIndex, 7);
    EXPECT_EQ(RenderBurst(src), RenderBurst(dst));
}

TEST(EnvFollow, DamagedDataStaysBounded)
{
    CEnvFollow* src = Configured();
    CStorage s;
    src->Save(&s);
    std::vector<unsigned char> image(s.m_pBuffer, s.m_pBuffer + s.m_nPos);
    delete src;
    // Every truncation, and bytes flipped through the image.
    for (size_t cut = 0; cut <= image.size(); cut += 3) {
        // An even cut leaves just the first `cut` bytes, with 0 giving an empty buffer. An odd cut
        // gets the rest of the image back and then has every 13th byte altered, starting at cut %
        // 7: cut 3 changes bytes 3, 16, 29 and so on, at full length.
        std::vector<unsigned char> bytes(image.begin(), image.begin() + (long)cut);
        if (cut < image.size() && cut % 2) bytes.insert(bytes.end(), image.begin() + (long)cut, image.end());
        for (size_t i = cut % 7; cut % 2 && i < bytes.size(); i += 13) bytes[i] ^= 0xA5;
        CStorage r;
        r.SetBuffer(bytes.data(), (unsigned)bytes.size());
        CEnvFollow* m = new CEnvFollow;
        m->Load(&r);
        // Damaged data may switch Bipolar off and Inv on, so the bound is the mapping's full
        // reach: Scale 2 times (-1 - 1), a magnitude of 4.
        EXPECT_TRUE(AllFinite(RenderBurst(m), 4.0)) << cut;
    }
}

}   // namespace
