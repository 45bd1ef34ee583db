// The "Chorus" module on the module harness: delays, sweeps, feedback, the mix, the filters and
// the voices of outside sweep sources, measured from the rendered buffers; the stored values it
// must survive and the patches of older versions it converts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Box.h"
#include "Instrument.h"
#include "ModuleHarness.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "Storage.h"
#include "Tables.h"
#include "modules/effects/Chorus.h"
#include "modules/modulators/Lfo.h"

using testsupport::ModuleHarness;
using testsupport::Signal;

namespace {

struct Setting {
    const char* name;
    float value;
};

// A "Chorus" with the plain settings every measurement starts from: one voice, a fixed delay
// ("Amp" 0), only the wet signal ("Amount" 1), no feedback, no filters; then the settings.
struct ChorusRig {
    ModuleHarness h;
    CChorus* chorus;
    explicit ChorusRig(std::vector<Setting> settings, int rate = 44100, int channels = 2)
        : h(new CChorus, rate), chorus(static_cast<CChorus*>(h.Module()))
    {
        static const bool built = g_LookupTables.Build();
        EXPECT_TRUE(built);
        chorus->m_iChannels = channels;
        for (const Setting& s : std::vector<Setting>{{"Amp", 0.0f}, {"Amount", 1.0f}, {"Depth", 1.0f}})
            EXPECT_TRUE(h.Set(s.name, s.value));
        for (const Setting& s : settings) EXPECT_TRUE(h.Set(s.name, s.value)) << s.name;
        h.SetInput(Signal::Impulse(0));
    }
};

// Every frame of [from, to) other than the listed ones is 0 (to within the rounding of a delay
// computed in floats).
void ExpectOnly(const std::vector<float>& x, size_t from, size_t to, const std::vector<std::pair<size_t, float>>& at,
                const char* side)
{
    size_t next = 0;
    for (size_t i = from; i < to && i < x.size(); ++i) {
        if (next < at.size() && at[next].first == i) {
            EXPECT_NEAR(x[i], at[next].second, 1e-5) << side << " frame " << i;
            ++next;
        } else if (std::fabs(x[i]) > 1e-5f) {
            ADD_FAILURE() << side << " frame " << i << " is " << x[i];
            return;
        }
    }
    EXPECT_EQ(next, at.size()) << side;
}

// A source that plays frame / 65536: through a delay line it comes back as (frame - delay) /
// 65536, so the delay of every frame can be read off the output.
class CRampSource : public CMachine {
public:
    explicit CRampSource(CMachine* target)
    {
        m_bSource = 1;
        m_bNoHistory = 1;
        m_pszType = "RampSource";
        std::strcpy(m_Box.m_szName, "RampSource");
        m_Box.m_pMachine = this;
        m_pInstrument = target->m_pInstrument;
        target->m_pInputs[0] = &m_Box;
        target->m_fAmounts[0] = 1.0f;
        target->m_iInputCount = 1;
        target->m_pFirstInput = &m_Box;
    }
    ~CRampSource() override
    {
        m_Box.m_pMachine = nullptr;
        ReleaseOutput();
    }
    CSignalBuffer* GetData(int n) override
    {
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        float* out = GetOutputBuffer(n);
        EvaluateOutputLevel(n);
        for (int i = 0; i < n; i++) out[i] = float(m_lFrame + i) / 65536.0f;
        m_lFrame += n;
        return EndProcess();
    }
    long m_lFrame = 0;
    CBox m_Box;
};

// The delay of each frame of a rendered ramp.
std::vector<double> DelaysOf(const std::vector<float>& y)
{
    std::vector<double> d(y.size());
    for (size_t i = 0; i < y.size(); ++i) d[i] = double(i) - 65536.0 * double(y[i]);
    return d;
}

}   // namespace

// The delay: 1 + (0.25 sweep + 0.5) x "Depth"^2 x range / 200 ms x 0.4 s. With the default range
// (50 ms) and "Depth" 1 at 44.1 kHz the impulse comes back whole at 1 + 0.5 x 0.25 x 17640 =
// 2206 on both sides; range indices from a file beyond the list are taken to its ends, and a
// delay beyond the line is held to its length (twice the maximum delay plus 2).
TEST(Chorus, DelayFollowsDepthRangeAndRate)
{
    const struct {
        int rate, range;
        float depth;
        size_t frame;
        float shownMs;
    } cases[] = {
        {44100, 1, 1.0f, 2206, 50.0f},  {48000, 1, 1.0f, 2401, 50.0f}, {44100, 3, 0.5f, 2206, 200.0f},
        {44100, 0, 1.0f, 442, 10.0f},   {44100, -7, 1.0f, 442, 10.0f}, {44100, 99, 0.5f, 2 * 17640 + 2, 10000.0f},
        {96000, 2, 0.5f, 2401, 100.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " range " + std::to_string(c.range));
        ChorusRig rig({{"Depth", c.depth}}, c.rate);
        rig.h.Param("Depth")->m_iRangeIndex = c.range;
        rig.h.RenderUntil(long(c.frame) + 600);
        ExpectOnly(rig.h.Left(), 0, rig.h.Frames(), {{c.frame, 1.0f}}, "left");
        ExpectOnly(rig.h.Right(), 0, rig.h.Frames(), {{c.frame, 1.0f}}, "right");
        EXPECT_EQ(rig.h.Param("Depth")->m_fDisplayMax, c.shownMs);
    }
}

// "Amount" 0 gives the input back untouched however busy the voices are.
TEST(Chorus, AmountZeroIsTheDryInput)
{
    ChorusRig rig({{"Amount", 0.0f}, {"Type", 7.0f}, {"Fback", 0.9f}, {"Amp", 1.0f}, {"Rate", 0.6f}, {"Spread", 1.0f}});
    rig.h.SetInput(Signal::Noise(0.5f), Signal::Noise(0.5f, 7));
    rig.h.Render(40);
    const std::vector<float> l = testsupport::Generate(Signal::Noise(0.5f), 0, rig.h.Frames(), 44100);
    const std::vector<float> r = testsupport::Generate(Signal::Noise(0.5f, 7), 0, rig.h.Frames(), 44100);
    double worst = 0.0;
    for (size_t i = 0; i < rig.h.Frames(); ++i) {
        worst = std::max(worst, double(std::fabs(rig.h.Left()[i] - l[i])));
        worst = std::max(worst, double(std::fabs(rig.h.Right()[i] - r[i])));
    }
    EXPECT_LE(worst, 1e-6);
}

// Parallel voices at the same delay add up, scaled by the "Constant Power" gain when that option
// of "Amount" is on (as it is by default); in series the voices follow each other and the gain
// stays 1.
TEST(Chorus, ParallelVoicesAddUnderTheConstantPowerGain)
{
    const struct {
        int voices;
        float gain;
    } table[] = {{1, 1.0f}, {2, 1.0f}, {3, 0.8397f}, {4, 0.7217f}, {8, 0.567f}};
    for (const auto& t : table) EXPECT_NEAR(CChorus::ConstantPowerGain(t.voices), t.gain, 1e-4) << t.voices;

    for (int voices : {1, 3, 4, 8}) {
        for (bool power : {true, false}) {
            SCOPED_TRACE(std::to_string(voices) + (power ? " constant power" : " plain"));
            ChorusRig rig({{"Type", float(voices - 1)}});
            if (!power) rig.h.SetOptionBits("Amount", 0x40, false);
            rig.h.RenderUntil(2600);
            const float expected = float(voices) * (power ? CChorus::ConstantPowerGain(voices) : 1.0f);
            ExpectOnly(rig.h.Left(), 0, 2600, {{2206, expected}}, "left");
            ExpectOnly(rig.h.Right(), 0, 2600, {{2206, expected}}, "right");
        }
    }
}

// In series the second voice reads the first: one echo at 2 x 2206. With feedback only the first
// voice feeds back, so each further echo (one voice period later) halves.
TEST(Chorus, SeriesVoicesChainAndOnlyTheFirstFeedsBack)
{
    {
        ChorusRig rig({{"Type", 1.0f}, {"Series", 1.0f}});
        rig.h.RenderUntil(9000);
        ExpectOnly(rig.h.Left(), 0, 9000, {{4412, 1.0f}}, "left");
        ExpectOnly(rig.h.Right(), 0, 9000, {{4412, 1.0f}}, "right");
    }
    {
        // "FBD" 0: the feedback ring adds no delay.
        ChorusRig rig({{"Type", 1.0f}, {"Series", 1.0f}, {"Fback", 0.5f}, {"FBD", 0.0f}});
        rig.h.RenderUntil(11100);
        const std::vector<std::pair<size_t, float>> echoes = {
            {4412, 1.0f}, {6618, 0.5f}, {8824, 0.25f}, {11030, 0.125f}};
        ExpectOnly(rig.h.Left(), 0, 11100, echoes, "left");
        ExpectOnly(rig.h.Right(), 0, 11100, echoes, "right");
    }
}

// The feedback ring adds "FBD" x 0.002 x rate x 3.236068 - 1 samples to each round trip (at
// "Spread" 0), up to 510: at 96 kHz "FBD" 0.5 makes the ring 310 long (a ring of 256 entries would
// have wrapped it to 54).
TEST(Chorus, FeedbackDelayRingKeepsItsLength)
{
    const float nan = std::nanf("");
    const struct {
        float fbd, spread, position;
        int rate, left, right;
    } cases[] = {
        {0.5f, 0.0f, 0.0f, 44100, 142, 142},   {0.5f, 0.0f, 0.0f, 96000, 310, 310},
        {1.0f, 0.0f, 0.0f, 44100, 285, 285},   {0.5f, 1.0f, 0.0f, 96000, 310, 414},
        {1.0f, 0.0f, 0.0f, 192000, 511, 511},  {0.0f, 1.0f, 0.0f, 44100, 1, 2},
        {nan, nan, 0.0f, 44100, 1, 1},         {-1.0f, -5.0f, 0.5f, 44100, 1, 1},
        {1e30f, 1e30f, 1.0f, 44100, 511, 511},
    };
    for (const auto& c : cases) {
        int l = -1, r = -1;
        CChorus::RingLengths(c.fbd, c.spread, c.position, c.rate, &l, &r);
        EXPECT_EQ(l, c.left) << c.fbd << " at " << c.rate;
        EXPECT_EQ(r, c.right) << c.fbd << " at " << c.rate;
    }
    // One voice at 96 kHz: echoes at 4801 and 2 x 4801 + 309.
    ChorusRig rig({{"Fback", 0.5f}}, 96000, 1);
    rig.h.RenderUntil(10000);
    ExpectOnly(rig.h.Left(), 0, 10000, {{4801, 1.0f}, {9911, 0.5f}}, "mono");
}

// "Width" scales the wet side signal: 0 makes it mono, 1 leaves it, 2 doubles it.
TEST(Chorus, WidthScalesTheSideSignal)
{
    auto render = [](float width) {
        ChorusRig rig({{"Width", width}, {"RDelay", 0.5f}, {"Type", 1.0f}, {"Amp", 1.0f}, {"Rate", 0.5f}});
        rig.h.SetInput(Signal::Noise(0.5f), Signal::Noise(0.5f, 3));
        rig.h.Render(30);
        return std::make_pair(rig.h.Left(), rig.h.Right());
    };
    const auto one = render(1.0f), zero = render(0.0f), two = render(2.0f);
    double side = 0.0;
    for (size_t i = 0; i < one.first.size(); ++i) {
        const double s1 = one.first[i] - one.second[i], m1 = one.first[i] + one.second[i];
        side = std::max(side, std::fabs(s1));
        ASSERT_NEAR(zero.first[i], zero.second[i], 1e-6) << i;
        EXPECT_NEAR(zero.first[i] + zero.second[i], m1, 1e-5) << i;
        EXPECT_NEAR(two.first[i] - two.second[i], 2.0 * s1, 1e-5) << i;
        EXPECT_NEAR(two.first[i] + two.second[i], m1, 1e-5) << i;
    }
    EXPECT_GT(side, 0.1) << "the two sides differ at width 1";
}

// The built-in oscillator: a triangle sweeps the delay by +-0.25 "Amp" around its centre at the
// rate of the exponential rate curve; "AntiPhase" mirrors the right delay about the centre.
TEST(Chorus, OscillatorSweepsTheDelay)
{
    ChorusRig rig({{"Amp", 1.0f}, {"Rate", 0.55f}, {"Waveform", 1.0f}});
    rig.h.ClearInput();
    CRampSource ramp(rig.chorus);
    rig.h.Render(int(2.5 * 44100 / 256));
    const std::vector<double> left = DelaysOf(rig.h.Left()), right = DelaysOf(rig.h.Right());
    const double hz = (std::exp(8.0 * int(0.55f * 8191) / 8192.0 - 8.0) - std::exp(-8.0)) * 100.0;
    const size_t from = 3400;
    const size_t period = size_t(44100.0 / hz);
    ASSERT_LT(from + 2 * period + period / 4, left.size()) << "render longer";
    double lo = 1e9, hi = -1e9;
    size_t loAt = 0;
    for (size_t i = from; i < left.size(); ++i) {
        if (i < from + period && left[i] < lo) lo = left[i], loAt = i;
        hi = std::max(hi, left[i]);
        ASSERT_NEAR(left[i] + right[i], 2.0 * 2206.0, 1.5) << i;
    }
    // Centre 2206, swing +-0.25 x 4410.
    EXPECT_NEAR(lo, 2206.0 - 1102.5, 3.0);
    EXPECT_NEAR(hi, 2206.0 + 1102.5, 3.0);
    // The triangle's period: its lowest point comes round again one period later.
    double later = 1e9;
    size_t laterAt = 0;
    for (size_t i = loAt + period / 2; i < std::min(left.size(), loAt + period + period / 4); ++i)
        if (left[i] < later) later = left[i], laterAt = i;
    EXPECT_NEAR(double(laterAt - loAt), double(period), 0.01 * double(period));
}

// "Waveform" 4 and 5 keep the voice's table, and a voice that has none (after a reset) plays the
// sine, like "Waveform" 0.
TEST(Chorus, WaveformsWithoutATablePlayTheSine)
{
    auto render = [](float waveform) {
        ChorusRig rig({{"Amp", 1.0f}, {"Rate", 0.6f}, {"Waveform", waveform}, {"Type", 1.0f}});
        rig.h.SetInput(Signal::Sine(300.0, 0.5f));
        rig.h.Render(20);
        return rig.h.Left();
    };
    const std::vector<float> sine = render(0.0f), four = render(4.0f), five = render(5.0f), saw = render(3.0f);
    EXPECT_EQ(four, sine);
    EXPECT_EQ(five, sine);
    EXPECT_NE(saw, sine);
}

// The filters at their corner as second-order Butterworth responses: on the voices' outputs
// ("Flt CH"), on both curves; with "Flt FB" only the feedback is filtered, so the first echo
// stays whole.
TEST(Chorus, FiltersShapeTheWetSignal)
{
    const struct {
        const char* name;
        int curve;
        double corner, hz;
    } cases[] = {
        {"LP", 0, 1000.0, 200.0},  {"LP", 0, 1000.0, 1000.0}, {"LP", 0, 1000.0, 5000.0},
        {"LP", 1, 2000.0, 8000.0}, {"HP", 0, 1000.0, 300.0},  {"HP", 0, 1000.0, 1000.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.curve) + " " + std::to_string(c.hz));
        ChorusRig rig({{"Flt CH", 1.0f}}, 44100, 1);
        CParam* p = rig.h.Param(c.name);
        p->m_iRangeIndex = c.curve;
        rig.h.Render(1);   // the map follows the curve option
        const float position = rig.chorus->ValueToParam(p, float(c.corner), -1);
        const double corner = rig.chorus->ParamToValue(p, position);
        EXPECT_NEAR(corner, c.corner, 0.05 * c.corner);
        rig.h.Set(c.name, position);
        rig.h.Restart();
        const double ratio = std::tan(M_PI * c.hz / 44100.0) / std::tan(M_PI * corner / 44100.0);
        const double r4 = std::pow(ratio, 4.0);
        const double expected = -10.0 * std::log10(c.name[0] == 'L' ? 1.0 + r4 : 1.0 + 1.0 / r4);
        const double gain = 20.0 * std::log10(rig.h.GainAt(c.hz, 16, 32));
        EXPECT_NEAR(gain, expected, expected < -10.0 ? 0.3 : 0.05);
    }
    // "Flt FB": the first echo passes whole, the second (the fed-back one) comes out lowpassed.
    ChorusRig rig({{"Flt FB", 1.0f}, {"Fback", 0.8f}, {"FBD", 0.0f}, {"LP", 0.3f}}, 44100, 1);
    rig.h.RenderUntil(5000);
    ExpectOnly(rig.h.Left(), 0, 4400, {{2206, 1.0f}}, "first echo");
    const double second = testsupport::PeakOf(rig.h.Left(), 4400, 5000);
    EXPECT_GT(second, 0.0);
    EXPECT_LT(second, 0.4) << "a lowpassed impulse is spread out";
    CChorus& ch = *rig.chorus;
    EXPECT_FLOAT_EQ(ch.ParamToValue(ch.m_pLP, 1.0f), 22000.0f);
    EXPECT_FLOAT_EQ(ch.ParamToValue(ch.m_pHP, 0.0f), 10.0f);
    EXPECT_EQ(ch.ParamToValue(ch.m_pDepth, 1.0f), 0.0f);
    EXPECT_EQ(ch.ValueToParam(ch.m_pAmount, 1000.0f, -1), 0.0f);
}

// Stored "Type" values outside 0 ... 7 give one to eight voices; stored values that are not
// numbers give finite output.
TEST(Chorus, StoredValuesOutsideTheirRanges)
{
    const float nan = std::nanf("");
    const struct {
        float type;
        int voices;
    } types[] = {{-3.0f, 1}, {nan, 1}, {7.9f, 8}, {300.0f, 8}, {1e30f, 8}};
    for (const auto& t : types) {
        ChorusRig rig({});
        rig.h.Param("Type")->m_fValue = t.type;
        rig.h.Render(1);
        EXPECT_EQ(rig.chorus->m_iVoices, t.voices) << t.type;
    }
    ChorusRig rig({{"Amp", 1.0f}, {"Fback", 0.7f}});
    for (const char* name : {"LDelay", "RDelay", "Depth", "Spread", "Rate", "Amp", "Phase", "FBD", "Waveform", "XFeed"})
        rig.h.Param(name)->m_fValue = nan;
    rig.h.Param("LP")->m_iRangeIndex = 77;
    rig.h.SetInput(Signal::Noise(0.5f));
    rig.h.Render(20);
    for (size_t i = 0; i < rig.h.Frames(); ++i) {
        ASSERT_TRUE(std::isfinite(rig.h.Left()[i])) << i;
        ASSERT_TRUE(std::isfinite(rig.h.Right()[i])) << i;
    }
}

// The lines: Reset clears them where they are, a new rate sizes them again (zeroed), and a voice
// clone has lines of its own, zeroed from the start.
TEST(Chorus, LinesClearOnResetAndFollowTheRate)
{
    ChorusRig rig({{"Type", 7.0f}, {"Fback", 0.5f}});
    rig.h.SetInput(Signal::Noise(0.5f));
    rig.h.Render(50);
    CChorus* c = rig.chorus;
    const int length = c->m_Line[0].m_Line.m_iLength;
    EXPECT_EQ(length, 2 * 17640 + 2);
    const float* before[CChorus::kLines];
    for (int i = 0; i < CChorus::kLines; ++i) before[i] = c->m_Line[i].m_Line.m_pBuffer;
    c->Reset();
    for (int i = 0; i < CChorus::kLines; ++i) {
        EXPECT_EQ(c->m_Line[i].m_Line.m_pBuffer, before[i]) << i;
        for (int j = 0; j < length; ++j) ASSERT_EQ(c->m_Line[i].m_Line.m_pBuffer[j], 0.0f) << i << " " << j;
        ASSERT_NE(c->m_Line[i].m_pRing, nullptr);
        for (int k = 0; k < CChorus::kRingSize; k++) ASSERT_EQ(c->m_Line[i].m_pRing[k], 0.0f);
    }

    CMachine* voice = c->CreateVoice(c, 0);
    ASSERT_NE(voice, nullptr);
    CChorus* clone = static_cast<CChorus*>(voice);
    for (int i = 0; i < CChorus::kLines; ++i) {
        ASSERT_NE(clone->m_Line[i].m_Line.m_pBuffer, nullptr);
        EXPECT_NE(clone->m_Line[i].m_Line.m_pBuffer, c->m_Line[i].m_Line.m_pBuffer);
        EXPECT_EQ(clone->m_Line[i].m_Line.m_iLength, length);
        for (int j = 0; j < length + 10; ++j) ASSERT_EQ(clone->m_Line[i].m_Line.m_pBuffer[j], 0.0f);
    }
    delete voice;

    rig.h.Render(10);
    g_iSampleRate = 48000;
    rig.h.Render(1);
    EXPECT_EQ(c->m_Line[15].m_Line.m_iLength, 2 * 19200 + 2);
    EXPECT_EQ(c->m_Line[15].m_iMaxDelay, 19200);
    g_iSampleRate = 44100;
}

// Patches of older module versions: version 0 scales the sweeps by 0.4, turns "Depth" d into
// sqrt(0.4 d) and clears "Phase"; versions 0 and 1 take the 200 ms range and no oscillator
// ("Amp" 0); versions up to 3 have no feedback delay ("FBD" 0); version 4 loads as saved.
TEST(Chorus, OlderVersionsConvertOnLoad)
{
    const struct {
        int version;
        float ldelay, rdelay, depth, phase, amp, fbd;
        int range;
    } cases[] = {
        {0, 0.2f, -0.3f, 0.6f, 0.0f, 0.0f, 0.0f, 3},  {1, 0.5f, -0.75f, 0.9f, 0.7f, 0.0f, 0.0f, 3},
        {2, 0.5f, -0.75f, 0.9f, 0.7f, 1.5f, 0.0f, 2}, {3, 0.5f, -0.75f, 0.9f, 0.7f, 1.5f, 0.0f, 2},
        {4, 0.5f, -0.75f, 0.9f, 0.7f, 1.5f, 0.8f, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        std::unique_ptr<CChorus> from(new CChorus), to(new CChorus);
        from->m_pLDelay->SetValue(0.5f);
        from->m_pRDelay->SetValue(-0.75f);
        from->m_pDepth->SetValue(0.9f);
        from->m_pDepth->m_iRangeIndex = 2;
        from->m_pPhase->SetValue(0.7f);
        from->m_pAmp->SetValue(1.5f);
        from->m_pFBD->SetValue(0.8f);
        from->m_iVersion = c.version;
        CStorage s;
        s.WriteObject(from.get());
        s.Rewind();
        ASSERT_TRUE(s.ReadObject(to.get()));
        EXPECT_EQ(to->m_iLoadedVersion, c.version);
        EXPECT_NEAR(to->m_pLDelay->m_fValue, c.ldelay, 1e-6);
        EXPECT_NEAR(to->m_pRDelay->m_fValue, c.rdelay, 1e-6);
        EXPECT_NEAR(to->m_pDepth->m_fValue, c.depth, 1e-6);
        EXPECT_NEAR(to->m_pPhase->m_fValue, c.phase, 1e-6);
        EXPECT_NEAR(to->m_pAmp->m_fValue, c.amp, 1e-6);
        EXPECT_NEAR(to->m_pFBD->m_fValue, c.fbd, 1e-6);
        EXPECT_EQ(to->m_pDepth->m_iRangeIndex, c.range);
        EXPECT_EQ(to->m_iVersion, 4);
    }
}

// An "LFO" on "LDelay": every pair (note voice, chorus voice) pulls its own voice of it, n x
// (V + 1) in all. "Type" 7 (n = 8) with V = 15 clones needs all 128; with V = 16 the voices that
// would need more are skipped and reported.
TEST(Chorus, OutsideSweepSourcesRunAVoicePerChorusVoice)
{
    for (int clones : {15, 16}) {
        SCOPED_TRACE(clones);
        ChorusRig rig({{"Type", 7.0f}, {"Amp", 1.0f}});
        rig.h.SetInput(Signal::Sine(440.0, 0.5f));
        CChorus* c = rig.chorus;
        std::unique_ptr<CLfo> lfo(new CLfo);
        lfo->m_pInstrument = c->m_pInstrument;
        CBox box;
        box.m_pMachine = lfo.get();
        std::strcpy(box.m_szName, "Modulator1");
        c->m_pLDelay->SetModSource(0, &box, 1.0f);
        c->m_pLDelay->m_iSourceCount = 1;
        c->SetVoiceCount(clones);
        ASSERT_EQ(c->m_iVoiceCount, clones);
        for (int block = 0; block < 3; ++block) {
            rig.h.NextBlock();
            ASSERT_NE(rig.h.Pull(256), nullptr);
            for (int j = 0; j < clones; ++j) ASSERT_NE(rig.h.Pull(256, c->m_pVoices[j]), nullptr);
        }
        EXPECT_EQ(lfo->m_iVoiceCount, 127);
        const int64_t now = lfo->BlockCounter();
        int rendered = lfo->m_lBlock == now ? 1 : 0;
        for (int v = 0; v < 127; ++v)
            if (lfo->m_pVoices[v] && lfo->m_pVoices[v]->m_lBlock == now) rendered++;
        EXPECT_EQ(rendered, 128);
        // The module is itself again after its block.
        EXPECT_EQ(c->m_iVoiceCount, clones);
        EXPECT_EQ(c->m_iVoiceIndex, -1);
        EXPECT_EQ(c->m_pMaster, nullptr);
        EXPECT_EQ(c->m_bTooManyVoices, 0);
        // Clone j renders modulation voices j + 1 + 17 k: from clone 8 on, the eighth is 128 or more.
        for (int j = 0; j < clones; ++j) {
            CChorus* v = static_cast<CChorus*>(c->m_pVoices[j]);
            EXPECT_EQ(v->m_bTooManyVoices, clones == 16 && j >= 8 ? 1 : 0) << j;
            EXPECT_EQ(v->m_iVoiceIndex, j);
            EXPECT_EQ(v->m_pMaster, c);
        }
        c->m_pLDelay->SetModSource(-1, nullptr, 0.0f);
        c->m_pLDelay->m_iSourceCount = 0;
        box.m_pMachine = nullptr;
    }
}
