// "Clock": ticks at the frames the host's song position and tempo give, the period divisions,
// the four waves, the transport (locked while running, free-running or silent while stopped,
// start and stop), the phase shift, the stereo twin and saving.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "HostTiming.h"
#include "ModuleHarness.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "Storage.h"
#include "Tables.h"
#include "TestSupport.h"
#include "modules/modulators/ClockSignal.h"

using testsupport::DominantFrequency;
using testsupport::ModuleHarness;
using testsupport::PeakOf;
using testsupport::ToneOf;

namespace {

constexpr int kBlock = ModuleHarness::kBlock;

// Beats one 256-frame block spans at a tempo and sample rate.
double BeatsPerBlock(double bpm, int rate)
{
    return kBlock * bpm / (60.0 * rate);
}

// Keeps the host timing words and restores them; builds the shared wave tables.
class ClockFixture {
protected:
    ClockFixture()
    {
        static bool built = g_LookupTables.Build();
        (void)built;
        m_dPosition = g_dSongPosition;
        m_dPerBlock = g_dBeatsPerBlock;
    }
    ~ClockFixture()
    {
        g_dSongPosition = m_dPosition;
        g_dBeatsPerBlock = m_dPerBlock;
    }

    // Renders blocks with the song position advancing from `position` by `perBlock` a block.
    static void Play(ModuleHarness& h, double& position, double perBlock, int blocks)
    {
        for (int b = 0; b < blocks; b++) {
            g_dSongPosition = position;
            g_dBeatsPerBlock = perBlock;
            h.Render(1);
            position += perBlock;
        }
    }

    // What the patch does for a host transport start.
    static void Start(CMachine* m)
    {
        m->TransportStart();
        m->Reset();
    }

private:
    double m_dPosition, m_dPerBlock;
};

class Clock : public ::testing::Test, protected ClockFixture {};

// Frames at which a bipolar square goes from -1 to +1 (a new period begins).
std::vector<long> RisingEdges(const std::vector<float>& x)
{
    std::vector<long> edges;
    for (size_t i = 1; i < x.size(); i++)
        if (x[i - 1] < 0.0f && x[i] > 0.0f) edges.push_back((long)i);
    return edges;
}

TEST_F(Clock, FollowsTheSongPosition)
{
    // Transport running, one beat, saw, unipolar, Amp 1: s - 1.
    CClockSignal* m = new CClockSignal;
    ModuleHarness h(m);
    h.Set("Bipolar", 0.0f);
    Start(m);
    double pos = 2.25;
    Play(h, pos, BeatsPerBlock(120, 44100), 1);
    EXPECT_NEAR(h.Left()[0], -0.75, 1e-6);
    pos = 2.0;
    Play(h, pos, BeatsPerBlock(120, 44100), 1);
    EXPECT_NEAR(h.Left()[256], -1.0, 1e-6);
    // Within the block the position advances by the beats per block over the frames.
    const double d = BeatsPerBlock(120, 44100) / kBlock;
    EXPECT_NEAR(h.Left()[256 + 200], 200 * d - 1.0, 1e-6);
}

struct TickCase {
    const char* name;
    float rate;
    double bpm;
    int sampleRate;
    double start;   // song position of the first block
    bool running;   // transport running (else free-running)
    double periodBeats;
};

const TickCase kTicks[] = {
    {"OneBeat120", 1.0f, 120, 44100, 0.0, true, 1.0},
    {"ThirtySecond120", 2.0f, 120, 44100, 0.0, true, 1.0 / 32},
    {"Sixteenth97At48k", 1.5f, 97, 48000, 3.3, true, 1.0 / 16},
    {"HalfBeat", 1.04f, 140, 44100, 7.9, true, 0.5},
    {"FourBeats180", 0.9f, 180, 48000, 1.0, true, 4.0},
    {"FreeRunThirtySecond", 2.0f, 120, 44100, 0.0, false, 1.0 / 32},
    {"FreeRunOneBeat90At96k", 1.0f, 90, 96000, 0.0, false, 1.0},
};

class ClockTicks : public ::testing::TestWithParam<TickCase>, protected ClockFixture {};

TEST_P(ClockTicks, PeriodsStartAtTheFramesOfTheBeatGrid)
{
    const TickCase& c = GetParam();
    CClockSignal* m = new CClockSignal;
    ModuleHarness h(m, c.sampleRate);
    h.SetTempo((int)c.bpm);
    h.Set("Mode", 1.0f);   // square, bipolar: +1 in the first half of each period
    h.Set("Rate", c.rate);
    if (c.running) Start(m);
    const double perBlock = BeatsPerBlock(c.bpm, c.sampleRate);
    const double frames = c.periodBeats * 60.0 * c.sampleRate / c.bpm;
    const int blocks = (int)(frames * 5.5 / kBlock) + 1;
    double pos = c.start;
    Play(h, pos, perBlock, blocks);

    // Expected: the first frame at or after each multiple of the period on the beat line
    // (free running counts from 0).
    const double b0 = c.running ? c.start : 0.0;
    const double d = perBlock / kBlock;
    std::vector<long> expected;
    for (double k = std::floor(b0 / c.periodBeats) + 1;; k += 1) {
        long f = (long)std::ceil((k * c.periodBeats - b0) / d - 1e-9);
        if (f >= (long)h.Frames()) break;
        expected.push_back(f);
    }
    std::vector<long> edges = RisingEdges(h.Left());
    ASSERT_GE(expected.size(), 5u) << c.name;
    ASSERT_EQ(edges.size(), expected.size()) << c.name;
    for (size_t i = 0; i < edges.size(); i++) EXPECT_NEAR(edges[i], expected[i], 1) << c.name << " tick " << i;
    // The mean spacing is the period in frames.
    double spacing = (double)(edges.back() - edges.front()) / (double)(edges.size() - 1);
    EXPECT_NEAR(spacing, frames, 1.0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Grid, ClockTicks, ::testing::ValuesIn(kTicks),
                         [](const ::testing::TestParamInfo<TickCase>& i) { return std::string(i.param.name); });

struct DivisionCase {
    float rate;
    double beats;
    const char* text;
};

const DivisionCase kDivisions[] = {
    {0.0f, 32, "1/32x"}, {0.5f, 16, "1/16x"},  {0.9f, 4, "1/4x"},         {0.99f, 1, "1.0x"},
    {1.0f, 1, "1.0x"},   {1.04f, 0.5, "2.0x"}, {1.5f, 1.0 / 16, "16.0x"}, {2.0f, 1.0 / 32, "32.0x"},
};

TEST_F(Clock, RateDivisions)
{
    for (const DivisionCase& c : kDivisions) {
        EXPECT_DOUBLE_EQ(CClockSignal::PeriodBeats(c.rate), c.beats) << c.rate;
        CClockSignal m;
        m.m_pRate->SetValue(c.rate);
        EXPECT_STREQ(m.m_pRate->GetValueText(), c.text) << c.rate;
    }
}

TEST_F(Clock, RateChangeTakesEffectOnTheNextFrame)
{
    CClockSignal* m = new CClockSignal;
    ModuleHarness h(m);
    h.Set("Bipolar", 0.0f);
    Start(m);
    double pos = 0.0;
    const double perBlock = BeatsPerBlock(120, 44100);
    Play(h, pos, perBlock, 1);
    h.Set("Rate", 2.0f);   // 1/32 beat
    Play(h, pos, perBlock, 1);
    const double b = perBlock;   // first frame of the second block
    EXPECT_NEAR(h.Left()[256], std::fmod(b, 1.0 / 32) * 32 - 1.0, 1e-5);
}

struct WaveCase {
    const char* name;
    int mode;
    double (*shape)(double s);   // bipolar wave at position s
};

double SawAt(double s)
{
    return 2 * s - 1;
}
double SquareAt(double s)
{
    return s < 0.5 ? 1.0 : -1.0;
}
double TriangleAt(double s)
{
    return g_LookupTables.m_pTriangle[(int)(s * 8192) & 8191];
}
double SineAt(double s)
{
    return std::sin(2 * M_PI * s);
}

const WaveCase kWaves[] = {
    {"Saw", 0, SawAt}, {"Square", 1, SquareAt}, {"Triangle", 2, TriangleAt}, {"Sine", 3, SineAt}};

class ClockWave : public ::testing::TestWithParam<WaveCase>, protected ClockFixture {};

TEST_P(ClockWave, ShapeOverOnePeriod)
{
    const WaveCase& c = GetParam();
    CClockSignal* m = new CClockSignal;
    ModuleHarness h(m);
    h.Set("Mode", (float)c.mode);
    Start(m);
    // One beat spread over 32 blocks (8192 frames): s = frame / 8192.
    double pos = 5.0;
    Play(h, pos, 1.0 / 32, 32);
    for (size_t i = 0; i < h.Frames(); i += 97) {
        const double s = (double)i / 8192.0;
        ASSERT_NEAR(h.Left()[i], c.shape(s), 2e-4) << c.name << " frame " << i;
    }
    EXPECT_NEAR(PeakOf(h.Left(), 0, h.Frames()), 1.0, 2e-3) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Modes, ClockWave, ::testing::ValuesIn(kWaves),
                         [](const ::testing::TestParamInfo<WaveCase>& i) { return std::string(i.param.name); });

TEST_F(Clock, SineAtTheTempoFrequency)
{
    // 1/32 beat at 120 BPM: 2 beats per second x 32 = 64 Hz, amplitude 1.
    CClockSignal* m = new CClockSignal;
    ModuleHarness h(m);
    h.Set("Mode", 3.0f);
    h.Set("Rate", 2.0f);
    Start(m);
    double pos = 0.0;
    Play(h, pos, BeatsPerBlock(120, 44100), 64);
    EXPECT_NEAR(DominantFrequency(h.Left().data(), h.Frames(), 44100), 64.0, 0.5);
    EXPECT_NEAR(ToneOf(h.Left(), 0, h.Frames(), 64.0, 44100), 1.0, 0.02);
}

struct MapCase {
    const char* name;
    float amp, bias, bipolar, out;
    double expected;   // output at s = 0.75 on the saw
};

const MapCase kMaps[] = {
    {"Bipolar", 1, 0, 1, 1, 0.5},       {"Unipolar", 1, 0, 0, 1, -0.25},         {"AmpTwo", 2, 0, 1, 1, 1.0},
    {"AmpZero", 0, 0, 1, 1, 0.0},       {"BiasBipolar", 1, 0.5f, 1, 1, 1.5},     {"BiasUnipolar", 1, 0.5f, 0, 1, 0.25},
    {"LevelHalf", 1, 0, 1, 0.5f, 0.25}, {"LevelNegative", 1, 0.5f, 1, -1, -1.5},
};

class ClockMapping : public ::testing::TestWithParam<MapCase>, protected ClockFixture {};

TEST_P(ClockMapping, AmpBiasRange)
{
    const MapCase& c = GetParam();
    CClockSignal* m = new CClockSignal;
    ModuleHarness h(m);
    h.Set("Amp", c.amp);
    h.Set("Bias", c.bias);
    h.Set("Bipolar", c.bipolar);
    h.Set("Out", c.out);
    Start(m);
    double pos = 3.75;
    Play(h, pos, 0.0, 2);
    EXPECT_NEAR(h.Left()[300], c.expected, 1e-6) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Knobs, ClockMapping, ::testing::ValuesIn(kMaps),
                         [](const ::testing::TestParamInfo<MapCase>& i) { return std::string(i.param.name); });

struct PhaseCase {
    const char* name;
    float phase;
    double position;
    double s;   // expected position in the period
};

const PhaseCase kPhases[] = {
    {"Quarter", 0.25f, 0.0, 0.25},
    {"ThreeQuarterOfPosition", 0.5f, 4.25, 0.75},
    // A negative shift or song position counts from the end of the period, so the wave keeps
    // its range.
    {"MinusHalf", -0.5f, 0.0, 0.5},
    {"MinusQuarter", -0.25f, 2.0, 0.75},
    {"PreRoll", 0.0f, -0.25, 0.75},
    {"MinusOne", -1.0f, 3.5, 0.5},
};

class ClockPhase : public ::testing::TestWithParam<PhaseCase>, protected ClockFixture {};

TEST_P(ClockPhase, ShiftInPeriods)
{
    const PhaseCase& c = GetParam();
    CClockSignal* m = new CClockSignal;
    ModuleHarness h(m);
    h.Set("Bipolar", 0.0f);
    h.Set("Phase", c.phase);
    Start(m);
    double pos = c.position;
    Play(h, pos, 0.0, 1);
    EXPECT_NEAR(h.Left()[0], c.s - 1.0, 1e-6) << c.name;
    EXPECT_NEAR(CClockSignal::PeriodPosition(c.position, c.phase, 1.0), c.s, 1e-9) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Shifts, ClockPhase, ::testing::ValuesIn(kPhases),
                         [](const ::testing::TestParamInfo<PhaseCase>& i) { return std::string(i.param.name); });

TEST_F(Clock, SquareWithNegativePhaseStillAlternates)
{
    CClockSignal* m = new CClockSignal;
    ModuleHarness h(m);
    h.Set("Mode", 1.0f);
    h.Set("Rate", 2.0f);
    h.Set("Phase", -0.3f);
    Start(m);
    double pos = 0.0;
    Play(h, pos, BeatsPerBlock(120, 44100), 16);
    double high = 0, low = 0;
    for (float v : h.Left()) (v > 0 ? high : low) += 1;
    EXPECT_NEAR(high / (double)h.Frames(), 0.5, 0.01);
    // Periods of 689.0625 frames begin where the shifted position wraps: frame 207 and every
    // period after it, six times in 4096 frames.
    std::vector<long> edges = RisingEdges(h.Left());
    ASSERT_EQ(edges.size(), 6u);
    EXPECT_NEAR(edges[0], 207, 1);
    EXPECT_NEAR(edges[5], 207 + 5 * 689.0625, 1);
}

TEST_F(Clock, StoppedTransportWithoutFreeRunIsSilent)
{
    CClockSignal* m = new CClockSignal;
    ModuleHarness h(m);
    h.Set("Free Run", 0.0f);
    double pos = 1.3;
    Play(h, pos, BeatsPerBlock(120, 44100), 4);
    for (size_t i = 0; i < h.Frames(); i++) ASSERT_EQ(h.Left()[i], 0.0f) << i;

    // The count went on meanwhile: with Free Run on the wave continues where four blocks of
    // beats have brought it.
    h.Set("Free Run", 1.0f);
    Play(h, pos, BeatsPerBlock(120, 44100), 1);
    EXPECT_NEAR(h.Left()[1024], 2.0 * std::fmod(4 * BeatsPerBlock(120, 44100), 1.0) - 1.0, 1e-5);
}

TEST_F(Clock, TransportStartLocksStopContinues)
{
    CClockSignal* m = new CClockSignal;
    ModuleHarness h(m);
    h.Set("Bipolar", 0.0f);
    const double perBlock = BeatsPerBlock(120, 44100);
    const double d = perBlock / kBlock;
    // Free running from 0 while the host's position says something else.
    double pos = 9.6;
    Play(h, pos, perBlock, 3);
    EXPECT_NEAR(h.Left()[700], 700 * d - 1.0, 1e-5);

    // Start: from the next block on the phase is the song position's.
    Start(m);
    pos = 12.5;
    Play(h, pos, perBlock, 3);
    EXPECT_NEAR(h.Left()[768], -0.5, 1e-6);
    EXPECT_NEAR(h.Left()[768 + 500], 0.5 + 500 * d - 1.0, 1e-5);

    // A jump of the host's position (a loop) is followed at once.
    pos = 1.125;
    Play(h, pos, perBlock, 1);
    EXPECT_NEAR(h.Left()[1536], 0.125 - 1.0, 1e-6);

    // Stop: the count goes on from the last song position plus one block.
    m->TransportStop();
    const double last = pos;   // where the next block would have begun
    pos = 50.0;   // ignored while stopped
    Play(h, pos, perBlock, 2);
    EXPECT_NEAR(h.Left()[1792], std::fmod(last, 1.0) - 1.0, 1e-5);
    EXPECT_NEAR(h.Left()[1792 + 300], std::fmod(last + 300 * d, 1.0) - 1.0, 1e-5);
    // Continuous across the stop.
    EXPECT_NEAR(h.Left()[1792] - h.Left()[1791], d, 1e-5);
}

TEST_F(Clock, NoWaveSelectedHoldsTheCount)
{
    CClockSignal* m = new CClockSignal;
    ModuleHarness h(m);
    const double perBlock = 0.1;
    double pos = 0.0;
    Play(h, pos, perBlock, 2);   // free running: 0.2 beats counted
    h.Set("Mode", 7.0f);   // outside the waves (a damaged patch)
    Play(h, pos, perBlock, 3);
    for (size_t i = 512; i < 1280; i++) ASSERT_EQ(h.Left()[i], 0.0f) << i;
    h.Set("Mode", 0.0f);
    Play(h, pos, perBlock, 1);
    EXPECT_NEAR(h.Left()[1280], 2 * 0.2 - 1, 1e-6);
}

TEST_F(Clock, StereoTwinUsesTheSecondValues)
{
    // The right channel comes from the twin with the second Phase value, locked to the same
    // song position (also with Free Run off: the twin follows its master's transport).
    CClockSignal* m = new CClockSignal;
    ModuleHarness h(m);
    m->m_iChannels = 2;
    h.Set("Free Run", 0.0f);
    h.Set("Bipolar", 0.0f);
    CParam* phase = h.Param("Phase");
    phase->m_fValue2 = 0.5f;
    Start(m);
    const double perBlock = BeatsPerBlock(120, 44100);
    const double d = perBlock / kBlock;
    double pos = 2.125;
    Play(h, pos, perBlock, 4);
    ASSERT_NE(m->m_pTwin, nullptr);
    for (size_t i : {0u, 300u, 1000u}) {
        const double b = 2.125 + (double)i * d;
        EXPECT_NEAR(h.Left()[i], std::fmod(b, 1.0) - 1.0, 1e-5) << i;
        EXPECT_NEAR(h.Right()[i], std::fmod(b + 0.5, 1.0) - 1.0, 1e-5) << i;
    }
}

TEST_F(Clock, VoiceClonesFollowTheTransport)
{
    // Only the module in the patch box hears the transport; its voice clones lock to the song
    // position with it (with Free Run off they would be silent otherwise).
    CClockSignal* m = new CClockSignal;
    ModuleHarness h(m);
    h.Set("Free Run", 0.0f);
    CMachine* clone = m->CreateVoice(m, 0);
    ASSERT_NE(clone, nullptr);
    Start(m);
    double pos = 6.4;
    Play(h, pos, 0.25, 1);
    CSignalBuffer* o = clone->GetData(256);
    ASSERT_NE(o, nullptr);
    for (int i : {0, 100, 255}) EXPECT_FLOAT_EQ(o->m_pLeft[i], h.Left()[(size_t)i]) << i;
    EXPECT_NEAR(o->m_pLeft[0], 2 * 0.4 - 1, 1e-5);
    delete clone;
}

TEST_F(Clock, TwinTakesTheMastersCountWhenStereoBegins)
{
    CClockSignal* m = new CClockSignal;
    ModuleHarness h(m);
    h.Set("Bipolar", 0.0f);
    const double perBlock = 0.05;
    double pos = 0.0;
    Play(h, pos, perBlock, 3);   // free running, mono: 0.15 beats
    m->m_iChannels = 2;
    Play(h, pos, perBlock, 1);
    ASSERT_NE(m->m_pTwin, nullptr);
    EXPECT_NEAR(h.Left()[768], 0.15 - 1, 1e-6);
    EXPECT_NEAR(h.Right()[768], 0.15 - 1, 1e-6);
    EXPECT_EQ(h.Left(), h.Right());
}

TEST_F(Clock, SavedModuleRendersTheSame)
{
    CClockSignal* src = new CClockSignal;
    src->m_pRate->SetValue(1.3f);
    src->m_pAmp->SetValue(0.7f);
    src->m_pPhase->SetValue(0.2f);
    src->m_pBias->SetValue(-0.1f);
    src->m_pMode->SetValue(2.0f);
    src->m_pFreeRun->SetValue(0.0f);
    CStorage s;
    src->Save(&s);
    s.Rewind();
    CClockSignal* dst = new CClockSignal;
    dst->Load(&s);
    EXPECT_FALSE(s.m_bError);
    EXPECT_EQ(dst->m_pMode->m_fValue, 2.0f);
    EXPECT_NE(dst->m_pPhase->m_iFlags2 & 0x80, 0);

    ModuleHarness a(src), b(dst);
    for (ModuleHarness* h : {&a, &b}) {
        Start(h->Module());
        double pos = 0.7;
        Play(*h, pos, BeatsPerBlock(133, 44100), 30);
    }
    EXPECT_EQ(a.Left(), b.Left());
    EXPECT_GT(PeakOf(b.Left(), 0, b.Frames()), 0.5);
}

TEST_F(Clock, DamagedDataLoadsBounded)
{
    CStorage full;
    {
        CClockSignal src;
        src.m_pRate->m_fValue = src.m_pRate->m_fValue2 = 3e38f;
        src.m_pPhase->m_fValue = src.m_pPhase->m_fValue2 = -3e38f;
        src.m_pAmp->m_fValue = src.m_pAmp->m_fValue2 = 1e30f;
        src.m_pMode->m_fValue = src.m_pMode->m_fValue2 = -1e9f;
        src.Save(&full);
    }
    const unsigned size = (unsigned)full.m_nPos;
    for (unsigned cut = 0; cut <= size; cut += 3) {
        for (float mode : {-1.0f, 2.0f}) {
            CStorage s;
            s.SetBuffer(full.m_pBuffer, cut);
            CClockSignal* m = new CClockSignal;
            m->Load(&s);
            if (mode >= 0.0f) m->m_pMode->SetValue(mode);
            ModuleHarness h(m);
            Start(m);
            double pos = 1e9;
            Play(h, pos, 0.02, 2);
            for (size_t i = 0; i < h.Frames(); i++) {
                ASSERT_TRUE(std::isfinite(h.Left()[i])) << cut;
                ASSERT_LE(std::fabs(h.Left()[i]), 4.0f) << cut << " " << i;
            }
        }
    }
}

}   // namespace
