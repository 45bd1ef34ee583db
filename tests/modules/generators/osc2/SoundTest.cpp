// "Osc 2" measured from rendered sound: pitch of both oscillators in every waveform, the pitch
// factors of Tune, Freq, Tune2 and Freq2, level and shape, the crossfade and ring modulation,
// aliasing, and hard sync (pitch of the master, band-limited).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "../blep/Spectrum.h"
#include "FastMath.h"
#include "GeneratorRig.h"
#include "TestSupport.h"

using namespace osc2_test;

namespace {

const char* const kNames[5] = {"Saw", "Square", "Tri", "Ramp", "Sine"};

// Renders `blocks` blocks and returns the last 65536 samples.
std::vector<float> Settled(Osc2Rig& rig, int blocks = 258)
{
    const std::vector<float> x = rig.Render(blocks);
    return x.size() >= 65536 ? Tail(x, 65536) : x;
}

// Strongest component below `limit` Hz that is not DC or a harmonic of f0, in dB relative to
// the strongest component of all.
double WorstNonHarmonicToPeakDb(const std::vector<float>& x, double f0, double limit, double* atHz = nullptr)
{
    const std::vector<double> m = blep_test::Magnitudes(x);
    const double bin = kRate / (double)x.size();
    const long guard = 12;
    std::vector<bool> harmonic(m.size(), false);
    for (double f = 0.0; f < kRate / 2 + guard * bin; f += f0) {
        const long c = std::lround(f / bin);
        for (long k = c - guard; k <= c + guard; ++k)
            if (k >= 0 && k < (long)m.size()) harmonic[(size_t)k] = true;
    }
    double peak = 0.0, worst = 0.0;
    size_t worstBin = 0;
    for (size_t k = 0; k < m.size() && (double)k * bin < limit; ++k) {
        peak = std::fmax(peak, m[k]);
        if (!harmonic[k] && m[k] > worst) {
            worst = m[k];
            worstBin = k;
        }
    }
    if (atHz) *atHz = (double)worstBin * bin;
    return 20.0 * std::log10(std::fmax(worst, 1e-300) / peak);
}

// A naive (not band-limited) hard-synced oscillator 2 at the engine rate, pulse width 0.5: the
// reference for how much aliasing a hard sync without band limiting leaves.
std::vector<float> NaiveSynced(int waveform, double master, double slave, size_t n)
{
    std::vector<float> x(n);
    double p1 = 0.0, p2 = 0.0;
    const double i1 = master / kRate, i2 = slave / kRate;
    for (size_t k = 0; k < n; ++k) {
        p1 += i1;
        p2 += i2;
        if (p1 >= 1.0) {
            p1 -= 1.0;
            p2 = p1 / i1 * i2;
        }
        p2 -= std::floor(p2);
        double y;
        switch (waveform) {
        case 0: y = 2.0 * p2 - 1.0; break;
        case 1: y = p2 < 0.5 ? -1.0 : 1.0; break;
        case 2: y = p2 < 0.5 ? 4.0 * p2 - 1.0 : 3.0 - 4.0 * p2; break;
        case 3: y = 1.0 - 2.0 * p2; break;
        default: y = std::sin(2.0 * M_PI * p2); break;
        }
        x[k] = (float)y;
    }
    return x;
}

}   // namespace

// Each oscillator follows the pitch signal in every waveform: oscillator 1 at the received
// frequency, oscillator 2 here at twice it (Freq2 0.25: one octave).
TEST(Osc2Sound, BothOscillatorsFollowThePitchSignal)
{
    struct Case {
        int waveform;
        float hz;
        int oversampling;
    } cases[] = {
        {0, 440.0f, 1},  {1, 440.0f, 1},  {2, 440.0f, 1},   {3, 440.0f, 1},   {4, 440.0f, 1},
        {0, 110.0f, 1},  {1, 82.41f, 1},  {2, 1234.5f, 1},  {4, 3520.0f, 1},  {3, 2000.0f, 1},
        {0, 440.0f, 16}, {1, 440.0f, 16}, {2, 261.63f, 16}, {4, 1234.5f, 16},
    };
    for (const Case& c : cases)
        for (int oscillator : {1, 2}) {
            Osc2Rig rig(c.oversampling);
            rig.Param(kWaveform, (float)c.waveform);
            rig.Param(kWaveform2, (float)c.waveform);
            rig.Param(kFreq2, 0.25f);
            rig.Solo(oscillator);
            rig.SetPitch(c.hz);
            const std::vector<float> t = Settled(rig);
            ASSERT_EQ(t.size(), 65536u);
            const double expected = c.hz * (oscillator == 2 ? 2.0 : 1.0);
            EXPECT_NEAR(testsupport::DominantFrequency(t.data(), t.size(), kRate), expected, 0.5)
                << kNames[c.waveform] << " oscillator " << oscillator << " at " << c.hz << " Hz x" << c.oversampling;
        }
}

// Tune (a semitone per unit through the fast power of two), Freq (an octave per unit, snapped
// when its power asks for it), Tune2 and Freq2 (0 to 4 octaves) scale the two oscillators.
TEST(Osc2Sound, PitchFactorsOfBothOscillators)
{
    struct Case {
        const char* what;
        int param;
        float value;
        int power;
        double ratio1, ratio2;   // of oscillators 1 and 2 to the received pitch
    } cases[] = {
        {"Tune +1", kTune, 1.0f, 0, 1.0573883, 1.0573883},
        {"Tune -1", kTune, -1.0f, 0, 0.9453583, 0.9453583},
        {"Freq +1", kFreq, 1.0f, 0, 2.0, 2.0},
        {"Freq -1", kFreq, -1.0f, 0, 0.5, 0.5},
        {"Freq 0.1254 in semitones", kFreq, 0.1254f, 2, 1.0573883, 1.0573883},
        {"Freq -0.1 in semitones", kFreq, -0.1f, 2, 0.9453583, 0.9453583},
        {"Freq 0.1254 unsnapped", kFreq, 0.1254f, 0, (double)exp2a(0.1254f), (double)exp2a(0.1254f)},
        {"Freq2 0.5", kFreq2, 0.5f, 0, 1.0, 4.0},
        {"Freq2 1", kFreq2, 1.0f, 0, 1.0, 16.0},
        {"Freq2 0.1 in semitones", kFreq2, 0.1f, 2, 1.0, (double)exp2a(0.333333313f)},
        {"Tune2 +1", kTune2, 1.0f, 0, 1.0, 1.0573883},
        {"Tune2 -1", kTune2, -1.0f, 0, 1.0, 0.9453583},
    };
    for (const Case& c : cases)
        for (int oscillator : {1, 2}) {
            Osc2Rig rig;
            rig.Param(kWaveform, 4.0f);
            rig.Param(kWaveform2, 4.0f);
            rig.osc->m_pParams[c.param]->m_iPower = c.power;
            rig.Param(c.param, c.value);
            rig.Solo(oscillator);
            rig.SetPitch(220.0f);
            const std::vector<float> t = Settled(rig);
            const double expected = 220.0 * (oscillator == 1 ? c.ratio1 : c.ratio2);
            EXPECT_NEAR(testsupport::DominantFrequency(t.data(), t.size(), kRate), expected, 0.5)
                << c.what << ", oscillator " << oscillator;
        }
    // A factor of exactly 4 for Freq2 0.5: after a restart both saws wrap together every cycle
    // of oscillator 1 (oscillator 2 four times per cycle).
    Osc2Rig rig;
    rig.Param(kFreq2, 0.5f);
    rig.SetPitch(441.0f);
    rig.Render(1);
    EXPECT_EQ(rig.osc->m_Osc2.m_fIncrement, 4.0f * rig.osc->m_Osc1.m_fIncrement);
    // A stored range index of Freq2 picks another range: index 3 is 6 x 2 = 12 octaves.
    Osc2Rig wide;
    wide.Param(kWaveform2, 4.0f);
    wide.Solo(2);
    wide.osc->m_pFreq2->m_iRangeIndex = 3;
    wide.Param(kFreq2, 0.25f);
    wide.SetPitch(100.0f);
    const std::vector<float> t = Settled(wide);
    EXPECT_NEAR(testsupport::DominantFrequency(t.data(), t.size(), kRate), 800.0, 0.5);
}

// Without a pitch signal both oscillators run at entry 24 of the note-frequency table.
TEST(Osc2Sound, RunsAtTheTableFrequencyWithoutAPitchSignal)
{
    for (int oscillator : {1, 2}) {
        Osc2Rig rig;
        rig.withPitch = false;
        rig.Solo(oscillator);
        const std::vector<float> x = rig.Render(60);
        const double hz = (x[11000] - x[1000]) / 2.0 / 10000.0 * kRate;   // the saw rises by 2 per cycle
        EXPECT_NEAR(hz, 13.75 * std::pow(2.0, -33.0 / 12.0), 0.002) << oscillator;
        EXPECT_NEAR(rig.osc->m_Osc1.m_fIncrement, 0.0000463f, 1e-7f);
    }
}

// Away from jumps and corners each oscillator plays its geometric shape from -1 to 1, four
// samples late; the shared pulse width sets the square's duty cycle and the triangle's peak.
// With default settings (Mix 0) the output is the mean of two equal rising saws.
TEST(Osc2Sound, ShapeOfEveryWaveform)
{
    const double inc = 50.0 / kRate;
    struct Case {
        int waveform;
        float pw;
        double width;
    } cases[] = {{0, 0.0f, 0.5},   {1, 0.0f, 0.5}, {1, 0.5f, 0.7475}, {1, -1.0f, 0.01}, {2, 0.0f, 0.5},
                 {2, -0.5f, 0.25}, {2, 0.8f, 0.9}, {3, 0.0f, 0.5},    {4, 0.0f, 0.5}};
    for (const Case& c : cases)
        for (int oscillator : {0, 1, 2}) {   // 0: both mixed (Mix 0)
            Osc2Rig rig;
            rig.SetPitch(50.0f);
            rig.Param(kWaveform, (float)c.waveform);
            rig.Param(kWaveform2, (float)c.waveform);
            rig.Param(kPW, c.pw);
            if (oscillator) rig.Solo(oscillator);
            const std::vector<float> x = rig.Render(16);
            const double pw = c.width;
            auto ideal = [&](double ph) {
                switch (c.waveform) {
                case 0: return 2.0 * ph - 1.0;
                case 1: return ph < pw ? -1.0 : 1.0;
                case 2: return ph < pw ? 2.0 * ph / pw - 1.0 : 1.0 - 2.0 * (ph - pw) / (1.0 - pw);
                case 3: return 1.0 - 2.0 * ph;
                default: return std::sin(2.0 * M_PI * ph);
                }
            };
            auto settled = [&](double ph) {   // 72 samples after an edge up to 3 before the next
                const double after = 72.0 * inc, before = 3.0 * inc;
                for (double edge : {0.0, 1.0, pw}) {
                    if ((c.waveform == 0 || c.waveform == 3 || c.waveform == 4) && edge == pw) continue;
                    if (ph >= edge && ph - edge < after) return false;
                    if (ph < edge && edge - ph < before) return false;
                }
                return true;
            };
            int checked = 0;
            double worst = 0.0;
            for (size_t i = 4; i < x.size(); ++i) {
                const double ph = std::fmod((double)(i - 3) * inc, 1.0);
                if (c.waveform != 4 && !settled(ph)) continue;
                worst = std::fmax(worst, std::fabs(x[i] - ideal(ph)));
                ++checked;
            }
            EXPECT_GT(checked, 2000) << kNames[c.waveform];
            EXPECT_LT(worst, 2e-3) << kNames[c.waveform] << " pw " << c.pw << " oscillator " << oscillator;
        }
}

// Level of each waveform: RMS of the full-scale shape, no DC (a square's mean follows its duty
// cycle), at the engine rate and 16 times oversampled, for both oscillators.
TEST(Osc2Sound, RmsAndMeanOfEveryWaveform)
{
    struct Case {
        int waveform;
        float pw;
        double rms, mean;
    } cases[] = {
        {0, 0.0f, 1.0 / std::sqrt(3.0), 0.0},
        {1, 0.0f, 1.0, 0.0},
        {1, 0.5f, 1.0, -0.495},
        {2, 0.0f, 1.0 / std::sqrt(3.0), 0.0},
        {3, 0.0f, 1.0 / std::sqrt(3.0), 0.0},
        {4, 0.0f, 1.0 / std::sqrt(2.0), 0.0},
    };
    for (int oversampling : {1, 16})
        for (int oscillator : {1, 2})
            for (const Case& c : cases) {
                Osc2Rig rig(oversampling);
                rig.SetPitch(441.0f);   // 100 samples per cycle
                rig.Param(kWaveform, (float)c.waveform);
                rig.Param(kWaveform2, (float)c.waveform);
                rig.Param(kFreq2, 0.25f);   // oscillator 2 at 882 Hz: 10000 samples hold whole cycles too
                rig.Param(kPW, c.pw);
                rig.Solo(oscillator);
                const std::vector<float> t = Tail(rig.Render(50), 10000);
                EXPECT_NEAR(testsupport::Rms(t), c.rms, 0.015 * c.rms)
                    << kNames[c.waveform] << " oscillator " << oscillator << " x" << oversampling;
                EXPECT_NEAR(testsupport::Mean(t.data(), t.size()), c.mean, 0.006)
                    << kNames[c.waveform] << " oscillator " << oscillator << " x" << oversampling;
            }
}

// Mix crossfades the two oscillators (0.5 -+ Mix/2); Ringmod blends toward their product.
// Sines at 300 and 1200 Hz: the product holds 900 and 1500 Hz at half amplitude each.
TEST(Osc2Sound, CrossfadeAndRingModulation)
{
    struct Case {
        float mix, ring;
        double at300, at1200, at900, at1500;
    } cases[] = {
        {-1.0f, 0.0f, 1.0, 0.0, 0.0, 0.0},  {1.0f, 0.0f, 0.0, 1.0, 0.0, 0.0}, {0.0f, 0.0f, 0.5, 0.5, 0.0, 0.0},
        {0.5f, 0.0f, 0.25, 0.75, 0.0, 0.0}, {0.0f, 1.0f, 0.0, 0.0, 0.5, 0.5}, {0.0f, 0.5f, 0.25, 0.25, 0.25, 0.25},
        {-1.0f, 1.0f, 0.0, 0.0, 0.5, 0.5},
    };
    for (const Case& c : cases) {
        Osc2Rig rig;
        rig.Param(kWaveform, 4.0f);
        rig.Param(kWaveform2, 4.0f);
        rig.Param(kFreq2, 0.5f);
        rig.Param(kMix, c.mix);
        rig.Param(kRingmod, c.ring);
        rig.SetPitch(300.0f);
        const std::vector<float> t = Tail(rig.Render(60), 8820);   // whole cycles of every component
        const double got[4] = {testsupport::ToneAmplitude(t.data(), t.size(), 300.0, kRate),
                               testsupport::ToneAmplitude(t.data(), t.size(), 1200.0, kRate),
                               testsupport::ToneAmplitude(t.data(), t.size(), 900.0, kRate),
                               testsupport::ToneAmplitude(t.data(), t.size(), 1500.0, kRate)};
        const double want[4] = {c.at300, c.at1200, c.at900, c.at1500};
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(got[k], want[k], 0.01) << "Mix " << c.mix << " Ringmod " << c.ring << " component " << k;
    }
    // Ringmod 1 is the sample-wise product of the two oscillators.
    Osc2Rig a, b, ring;
    for (Osc2Rig* r : {&a, &b, &ring}) {
        r->Param(kWaveform, 1.0f);
        r->Param(kWaveform2, 2.0f);
        r->Param(kFreq2, 0.3f);
        r->SetPitch(187.0f);
    }
    a.Solo(1);
    b.Solo(2);
    ring.Param(kRingmod, 1.0f);
    const std::vector<float> x = a.Render(8), y = b.Render(8), z = ring.Render(8);
    for (size_t i = 0; i < z.size(); ++i) ASSERT_NEAR(z[i], x[i] * y[i], 1e-6) << i;
}

// Every waveform of either oscillator keeps its non-harmonic components (aliases) at least
// 50 dB below its fundamental below 20 kHz; the figures are printed.
TEST(Osc2Sound, AliasingStaysFarBelowTheFundamental)
{
    struct Case {
        int waveform;
        float hz;
        int oversampling;
        double limitDb;
    } cases[] = {
        {0, 3520.0f, 1, -50.0},  {1, 3520.0f, 1, -50.0},  {2, 3520.0f, 1, -70.0}, {3, 3520.0f, 1, -50.0},
        {4, 3520.0f, 1, -90.0},  {0, 8000.0f, 1, -45.0},  {0, 1000.0f, 1, -60.0}, {0, 3520.0f, 16, -50.0},
        {1, 3520.0f, 16, -50.0}, {2, 3520.0f, 16, -70.0},
    };
    for (const Case& c : cases)
        for (int oscillator : {1, 2}) {
            Osc2Rig rig(c.oversampling);
            rig.Param(kWaveform, (float)c.waveform);
            rig.Param(kWaveform2, (float)c.waveform);
            rig.Param(kFreq2, 0.25f);
            rig.Solo(oscillator);
            const float f = oscillator == 2 ? c.hz * 0.5f : c.hz;   // oscillator 2 plays twice the pitch
            rig.SetPitch(f);
            const std::vector<float> t = Settled(rig, 260);
            double at = 0.0;
            const double db = blep_test::WorstNonHarmonicDb(t, kRate, c.hz, 20000.0, &at);
            std::printf(
                "[ figures ] %s %.0f Hz oscillator %d x%d: strongest non-harmonic component %.1f dB at %.0f Hz\n",
                kNames[c.waveform], c.hz, oscillator, c.oversampling, db, at);
            EXPECT_LT(db, c.limitDb) << kNames[c.waveform] << " at " << c.hz << " Hz, oscillator " << oscillator << " x"
                                     << c.oversampling;
        }
}

// With hard sync, oscillator 2 restarts at every cycle of oscillator 1: its sound takes the
// master's pitch (every component a harmonic of it) whatever its own frequency, and its
// non-harmonic components (aliases) stay below those of a hard sync without band limiting.
// The square's restart jumps are placed at their true times and leave hardly any alias. The
// value jump of the saw, ramp, triangle and sine is placed from the phase before the restart,
// which at the engine rate puts it at the start of the sample (up to a sample early): their
// aliases drop well below the naive sync's only when oversampled.
TEST(Osc2Sound, HardSyncFollowsTheMasterAndStaysBandLimited)
{
    struct Case {
        int waveform;
        float master;
        float freq2;   // oscillator 2 at exp2'(4 x freq2) times the master
        int oversampling;
        double gainDb;   // at least this much below the naive sync's strongest alias
    } cases[] = {
        {0, 220.0f, 0.3582f, 1, 10.0}, {0, 330.0f, 0.52f, 1, 20.0},  {0, 1234.5f, 0.3f, 1, 15.0},
        {0, 261.63f, 0.2f, 1, 8.0},    {3, 220.0f, 0.4f, 1, 30.0},   {1, 220.0f, 0.3582f, 1, 70.0},
        {2, 220.0f, 0.3582f, 1, 2.0},  {4, 220.0f, 0.3582f, 1, 1.5}, {0, 220.0f, 0.3582f, 16, 30.0},
        {2, 330.0f, 0.45f, 16, 20.0},  {1, 261.63f, 0.3f, 16, 70.0},
    };
    for (const Case& c : cases) {
        Osc2Rig sync(c.oversampling), free(c.oversampling);
        for (Osc2Rig* r : {&sync, &free}) {
            r->Param(kWaveform2, (float)c.waveform);
            r->Param(kFreq2, c.freq2);
            r->Solo(2);
            r->SetPitch(c.master);
        }
        sync.Param(kHardSync, 1.0f);
        const std::vector<float> s = Settled(sync), f = Settled(free);
        const double ratio = exp2a(4.0f * c.freq2);
        double at = 0.0, naiveAt = 0.0;
        const double synced = WorstNonHarmonicToPeakDb(s, c.master, 20000.0, &at);
        const double unsynced = WorstNonHarmonicToPeakDb(f, c.master, 20000.0);
        const double naive = WorstNonHarmonicToPeakDb(NaiveSynced(c.waveform, c.master, c.master * ratio, s.size()),
                                                      c.master, 20000.0, &naiveAt);
        std::printf("[ figures ] hard sync %s, master %.2f Hz, ratio %.3f x%d: strongest non-harmonic component "
                    "%.1f dB at %.0f Hz (naive sync %.1f dB at %.0f Hz, free running %.1f dB)\n",
                    kNames[c.waveform], c.master, ratio, c.oversampling, synced, at, naive, naiveAt, unsynced);
        EXPECT_LT(synced, naive - c.gainDb) << kNames[c.waveform] << " master " << c.master << " x" << c.oversampling;
        EXPECT_GT(unsynced, -20.0) << "free running, the slave's own pitch shows: " << kNames[c.waveform];
        // The strongest component is a harmonic of the master; the level stays that of the waveform.
        const double dom = testsupport::DominantFrequency(s.data(), s.size(), kRate);
        EXPECT_NEAR(dom / c.master, std::round(dom / c.master), 0.002) << kNames[c.waveform] << " " << dom;
        EXPECT_LT(testsupport::Peak(s), 1.5) << kNames[c.waveform];
        EXPECT_GT(testsupport::Peak(s), 0.9) << kNames[c.waveform];
    }
}

// An oversampled block still returns 256 samples, in step with the engine-rate render; the
// records run with shift 4 (a delay of 64 sub-samples).
TEST(Osc2Sound, OversampledBlockReturnsEngineRateSamples)
{
    Osc2Rig fast(16), plain(1);
    fast.SetPitch(441.0f);
    plain.SetPitch(441.0f);
    fast.NextBlock();
    ASSERT_NE(fast.Pull(), nullptr);
    CSignalBuffer* out = fast.osc->m_pOutput;
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->m_iLength, kBlock);
    EXPECT_EQ(fast.osc->m_Osc1.m_iRateShift, 4);
    EXPECT_EQ(fast.osc->m_Osc2.m_iDelay, 64);
    EXPECT_EQ(plain.osc->m_Osc1.m_iDelay, 4);
    const std::vector<float> a = Tail(fast.Render(20), 4096), b = Tail(plain.Render(21), 4096);
    const double d = PhaseDiff(ComponentPhase(a.data(), a.size(), 441.0), ComponentPhase(b.data(), b.size(), 441.0));
    EXPECT_LT(std::fabs(d), 0.1);
}
