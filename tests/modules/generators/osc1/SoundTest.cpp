// "Osc 1" measured from rendered sound: pitch, level and shape of every waveform, pitch
// offsets, aliasing, the 16 times oversampled path and the frequency without a pitch signal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "../blep/Spectrum.h"
#include "GeneratorRig.h"
#include "TestSupport.h"

using namespace osc_test;

namespace {

// The last n samples of a render.
std::vector<float> Tail(const std::vector<float>& x, size_t n)
{
    return std::vector<float>(x.end() - (long)n, x.end());
}

const char* Name(int waveformValue)
{
    return g_pszOscWaveformNames[waveformValue];
}

}   // namespace

// The pitch signal sets the frequency, at the engine rate and oversampled.
TEST(Osc1Sound, FollowsThePitchSignal)
{
    struct Case {
        int waveform;
        float hz;
        int oversampling;
    } cases[] = {
        {0, 440.0f, 1},  {1, 440.0f, 1},  {2, 440.0f, 1},  {3, 440.0f, 1},  {4, 440.0f, 1},  {0, 110.0f, 1},
        {0, 1234.5f, 1}, {4, 3520.0f, 1}, {0, 440.0f, 16}, {1, 440.0f, 16}, {2, 440.0f, 16}, {4, 1234.5f, 16},
    };
    for (const Case& c : cases) {
        OscRig rig(c.oversampling);
        rig.Param(kWaveform, (float)c.waveform);
        rig.SetPitch(c.hz);
        const std::vector<float> x = rig.Render(258);
        ASSERT_EQ(x.size(), 258u * kBlock);
        const std::vector<float> t = Tail(x, 65536);
        EXPECT_NEAR(testsupport::DominantFrequency(t.data(), t.size(), kRate), c.hz, 0.5)
            << Name(c.waveform) << " at " << c.hz << " Hz, oversampling " << c.oversampling;
    }
}

// Detune (a semitone per unit) and Freq (an octave per unit, snapped to semitones when its
// power is 2) scale the received frequency through the engine's fast power of two.
TEST(Osc1Sound, DetuneAndFreqScaleThePitch)
{
    struct Case {
        int param;
        float value;
        int power;
        double ratio;
    } cases[] = {
        {kDetune, 1.0f, 0, 1.0573883}, {kDetune, -1.0f, 0, 0.9453583}, {kFreq, 1.0f, 0, 2.0},
        {kFreq, -1.0f, 0, 0.5},        {kFreq, 0.1f, 0, 1.069426},   // 1.2 semitones, unsnapped (the fast power of two of 0.1)
        {kFreq, 0.1f, 2, 1.0573883},   // snapped down to one semitone
        {kFreq, -0.1f, 2, 0.9453583},   // snapped toward zero: minus one semitone
    };
    for (const Case& c : cases) {
        OscRig rig;
        rig.osc->m_pParams[c.param]->m_iPower = c.power;
        rig.Param(c.param, c.value);
        const std::vector<float> t = Tail(rig.Render(258), 65536);
        EXPECT_NEAR(testsupport::DominantFrequency(t.data(), t.size(), kRate), 440.0 * c.ratio, 0.5)
            << "parameter " << c.param << " = " << c.value << ", power " << c.power;
    }
}

// Without a pitch signal the oscillator runs at entry 24 of the note-frequency table.
TEST(Osc1Sound, RunsAtTheTableFrequencyWithoutAPitchSignal)
{
    OscRig rig;
    rig.withPitch = false;
    const std::vector<float> x = rig.Render(60);   // about 0.7 of a cycle of the rising saw
    // The saw rises by 2 per cycle: the slope over 10000 samples gives the frequency.
    const double hz = (x[11000] - x[1000]) / 2.0 / 10000.0 * kRate;
    EXPECT_NEAR(hz, 13.75 * std::pow(2.0, -33.0 / 12.0), 0.002);
    EXPECT_NEAR(hz, 2.0439, 0.001);
}

// Away from its jumps and corners every waveform is its geometric shape, from -1 to 1, four
// samples late; the pulse width sets the square's duty cycle and the triangle's peak.
TEST(Osc1Sound, ShapeAndLevelOfEveryWaveform)
{
    const double inc = 50.0 / kRate;   // 882 samples per cycle
    struct Case {
        int waveform;
        float pw;
        double width;   // the pulse width the value gives
    } cases[] = {
        {0, 0.0f, 0.5},   {1, 0.0f, 0.5}, {1, 0.5f, 0.7475}, {1, -1.0f, 0.01}, {2, 0.0f, 0.5},
        {2, -0.5f, 0.25}, {2, 0.8f, 0.9}, {3, 0.0f, 0.5},    {4, 0.0f, 0.5},
    };
    for (const Case& c : cases) {
        OscRig rig;
        rig.SetPitch(50.0f);
        rig.Param(kWaveform, (float)c.waveform);
        rig.Param(kPW, c.pw);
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
        // Samples from 72 after a jump or corner up to 3 before the next one.
        auto settled = [&](double ph) {
            const double after = 72.0 * inc, before = 3.0 * inc;
            for (double edge : {0.0, 1.0, pw}) {
                if (c.waveform == 0 || c.waveform == 3 || c.waveform == 4)
                    if (edge == pw) continue;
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
        EXPECT_GT(checked, 2000) << Name(c.waveform);
        EXPECT_LT(worst, 2e-3) << Name(c.waveform) << " pw " << c.pw;
    }
}

// Level of each waveform at a musical pitch: RMS of the full-scale shape, no DC (a square's
// mean follows its duty cycle).
TEST(Osc1Sound, RmsAndMeanOfEveryWaveform)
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
        for (const Case& c : cases) {
            OscRig rig(oversampling);
            rig.SetPitch(441.0f);   // 100 samples per cycle: 10000 samples hold whole cycles
            rig.Param(kWaveform, (float)c.waveform);
            rig.Param(kPW, c.pw);
            const std::vector<float> t = Tail(rig.Render(50), 10000);
            EXPECT_NEAR(testsupport::Rms(t), c.rms, 0.015 * c.rms) << Name(c.waveform) << " x" << oversampling;
            EXPECT_NEAR(testsupport::Mean(t.data(), t.size()), c.mean, 0.005)
                << Name(c.waveform) << " x" << oversampling;
        }
}

// A sawtooth keeps every non-harmonic component (aliases) at least 50 dB below its
// fundamental below 20 kHz; the figures are printed for 1, 3.5 and 8 kHz.
TEST(Osc1Sound, SawtoothAliasingStaysFarBelowTheFundamental)
{
    struct Case {
        int waveform;
        float hz;
        int oversampling;
    } cases[] = {
        {0, 1000.0f, 1},  {0, 3500.0f, 1}, {0, 3520.0f, 1}, {0, 8000.0f, 1},
        {0, 3520.0f, 16}, {1, 3520.0f, 1}, {2, 3520.0f, 1}, {3, 3520.0f, 16},
    };
    for (const Case& c : cases) {
        OscRig rig(c.oversampling);
        rig.Param(kWaveform, (float)c.waveform);
        rig.SetPitch(c.hz);
        const std::vector<float> t = Tail(rig.Render(260), 65536);
        double at = 0.0;
        const double db = blep_test::WorstNonHarmonicDb(t, kRate, c.hz, 20000.0, &at);
        std::printf("[ figures ] %s %.0f Hz x%d: strongest non-harmonic component %.1f dB at %.0f Hz\n",
                    Name(c.waveform), c.hz, c.oversampling, db, at);
        EXPECT_LT(db, -50.0) << Name(c.waveform) << " at " << c.hz << " Hz, x" << c.oversampling;
    }
}

// An oversampled block still returns 256 samples, in step with the engine-rate render.
TEST(Osc1Sound, OversampledBlockReturnsEngineRateSamples)
{
    OscRig fast(16), plain(1);
    fast.SetPitch(441.0f);
    plain.SetPitch(441.0f);
    fast.NextBlock();
    ASSERT_NE(fast.Pull(), nullptr);
    CSignalBuffer* out = fast.osc->m_pOutput;
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->m_iLength, kBlock);
    EXPECT_EQ(fast.osc->m_Osc.m_iDelay, 64);   // residuals span the same time at 16 times the rate
    const std::vector<float> a = Tail(fast.Render(20), 4096), b = Tail(plain.Render(21), 4096);
    // Same fundamental phase within the decimator's small delay (a few samples at most).
    const double d = PhaseDiff(ComponentPhase(a.data(), a.size(), 441.0), ComponentPhase(b.data(), b.size(), 441.0));
    EXPECT_LT(std::fabs(d), 0.1);
}
