// The "Frequency" controller, measured from the pitch signal it hands upstream and from what an
// "Osc 1" above it plays: scaling of a received pitch, note tracking without one, "Snap", "Neg",
// "HQ", the glide of "Porta" in both modes and the input passed at the "Out" level.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Box.h"
#include "ModuleHarness.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "TestSupport.h"
#include "modules/controllers/Frequency.h"
#include "modules/generators/Oscillator.h"

using testsupport::ModuleHarness;
using testsupport::Signal;

namespace {

constexpr double kRate = 44100.0;
constexpr double kSemitone = 1.0594630943592953;

// The pitch signal of the module's last block.
std::vector<float> SignalOf(const CFrequency* m)
{
    const CSignalBuffer* s = m->m_pFreqSignal;
    return std::vector<float>(s->m_pLeft, s->m_pLeft + s->m_iLength);
}

// A harness with an input (a module without one renders nothing).
void Feed(ModuleHarness& h)
{
    h.SetInput(Signal::Sine(1000.0, 0.5f));
}

// Renders blocks one at a time and collects the pitch signal handed upstream.
std::vector<float> RenderSignal(ModuleHarness& h, int blocks)
{
    std::vector<float> all;
    for (int b = 0; b < blocks; b++) {
        h.Render(1);
        const std::vector<float> s = SignalOf(static_cast<CFrequency*>(h.Module()));
        all.insert(all.end(), s.begin(), s.end());
    }
    return all;
}

// The frequency written, steady over the last block, for a table of settings.
TEST(Frequency, SteadyFrequencyOfEachSetting)
{
    struct Case {
        const char* what;
        float received;   // Hz, 0: none
        float freq, fine, scale;
        float snap, neg, trigger;
        int note;   // note-on at frame 0 (-1: none); voice: -1 host, else the voice it is marked for
        int voice;
        int moduleVoice;
        double hz;
    } cases[] = {
        {"received, defaults", 440, 0.5f, 0, 0, 0, 0, 1, -1, -1, -1, 440.0},
        {"Freq 0.5625 is an octave up", 440, 0.5625f, 0, 0, 0, 0, 1, -1, -1, -1, 880.0},
        {"Freq 0.4375 is an octave down", 440, 0.4375f, 0, 0, 0, 0, 1, -1, -1, -1, 220.0},
        {"Fine 1 is a semitone", 440, 0.5f, 1, 0, 0, 0, 1, -1, -1, -1, 440.0 * kSemitone},
        {"Snap rounds 0.503 to 97/192", 440, 0.503f, 0, 0, 1, 0, 1, -1, -1, -1, 440.0 * kSemitone},
        {"no Snap keeps 0.503", 440, 0.503f, 0, 0, 0, 0, 1, -1, -1, -1, 440.0 * std::exp2(0.003 * 16)},
        {"Neg", 440, 0.5f, 0, 0, 0, 1, 1, -1, -1, -1, -440.0},
        {"a received pitch overrides the note", 440, 0.5f, 0, 1, 0, 0, 1, 81, -1, -1, 440.0},
        {"note 69 tracked", 0, 0.5f, 0, 0, 0, 0, 1, 69, -1, -1, 130.8128},
        {"Scale -1 removes the tracking", 0, 0.5f, 0, -1, 0, 0, 1, 69, -1, -1, 65.4064},
        {"Scale 1 doubles the tracking", 0, 0.5f, 0, 1, 0, 0, 1, 69, -1, -1, 261.6256},
        {"note 45 an octave below the centre", 0, 0.5f, 0, 0, 0, 0, 1, 45, -1, -1, 32.7032},
        {"Trigger off: the base pitch", 0, 0.5f, 0, 0, 0, 0, 0, 69, -1, -1, 65.4064},
        {"before any note: the tracked 24 octaves meet the limit", 0, 0.5f, 0, 0, 0, 0, 1, -1, -1, -1, 22050.0},
        {"the limit holds at half the rate", 440, 1.0f, 0, 0, 0, 0, 1, -1, -1, -1, 22050.0},
        {"a note of this voice", 0, 0.5f, 0, 0, 0, 0, 1, 69, 2, 2, 130.8128},
        {"a note of another voice", 0, 0.5f, 0, -1, 0, 0, 1, 81, 1, 2, 65.4064},
        {"a note of another voice is not tracked", 0, 0.5f, 0, 0, 0, 0, 1, 81, 1, 2, 22050.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFrequency* m = new CFrequency;
        ModuleHarness h(m);
        Feed(h);
        if (c.received > 0) h.SetPitchHz(c.received);
        h.Set("Freq", c.freq);
        h.Set("Fine", c.fine);
        h.Set("Scale", c.scale);
        h.Set("Snap", c.snap);
        h.Set("Neg", c.neg);
        h.Set("Trigger", c.trigger);
        h.SetVoiceNumber(c.moduleVoice);
        if (c.note >= 0) h.NoteOn(0, c.note, 100, c.voice);
        h.Render(3);
        const std::vector<float> s = SignalOf(m);
        ASSERT_EQ(s.size(), 256u);
        for (size_t i = 0; i < s.size(); i++) ASSERT_NEAR(s[i], c.hz, std::fabs(c.hz) * 2e-6 + 1e-4) << i;
    }
}

// "Neg" negates every sample, while the received pitch moves and a glide runs.
TEST(Frequency, NegNegatesEverySample)
{
    std::vector<float> out[2];
    for (int neg = 0; neg < 2; neg++) {
        ModuleHarness h(new CFrequency);
        Feed(h);
        h.SetPitch(Signal::Sine(3.0, 200.0f));   // a pitch swinging through 0 Hz
        h.Set("Freq", 0.55f);
        h.Set("Porta", 0.1f);
        h.Set("Neg", (float)neg);
        h.NoteOn(300, 60, 100);
        h.NoteOn(2000, 72, 100);
        out[neg] = RenderSignal(h, 20);
    }
    ASSERT_EQ(out[0].size(), out[1].size());
    double peak = 0;
    for (size_t i = 0; i < out[0].size(); i++) {
        ASSERT_EQ(out[1][i], -out[0][i]) << i;
        peak = std::max(peak, (double)std::fabs(out[0][i]));
    }
    EXPECT_GT(peak, 200.0);
}

// "HQ": 16 samples per frame, marked with factor 16 and log2 4; each frame's sub-samples read
// the received pitch at that frame, and a 16 times received pitch is read sample for sample
// (or at every 16th sample without HQ).
TEST(Frequency, HQWritesSixteenSamplesPerFrame)
{
    struct Case {
        int hq;
        int receivedFactor;
    } cases[] = {{1, 1}, {0, 16}, {1, 16}, {0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "HQ " << c.hq << ", received x" << c.receivedFactor);
        CFrequency* m = new CFrequency;
        ModuleHarness h(m);
        Feed(h);
        h.Set("HQ", (float)c.hq);
        CSignalBuffer received;
        received.Init(256, true, c.receivedFactor);
        for (int i = 0; i < received.m_iCapacity; i++) received.m_pLeft[i] = 100.0f + (float)i;
        for (int b = 0; b < 3; b++) {
            h.NextBlock();
            m->m_pPitchSignal = &received;
            m->m_bHasPitchSignal = 1;
            ASSERT_NE(m->GetData(256), nullptr);
        }
        const CSignalBuffer* s = m->m_pFreqSignal;
        const int t = c.hq ? 16 : 1;
        ASSERT_EQ(s->m_iLength, 256 * t);
        EXPECT_EQ(s->m_iOversampling, t);
        EXPECT_EQ(s->m_iOversamplingLog2, c.hq ? 4 : 0);
        for (int i = 0; i < s->m_iLength; i++) {
            const int at = (i * c.receivedFactor) / t;
            ASSERT_FLOAT_EQ(s->m_pLeft[i], 100.0f + (float)at) << i;
        }
    }
}

// The frequency during a glide from note 57 (65.4064 Hz) to note 69 (130.8128 Hz): the glide is
// recomputed every sample, so the distance left shrinks by 1 - 1/p per sample with p = Porta^2 x
// the time scale x 16 for HQ x the step length (5512.5 samples at 120 BPM).
TEST(Frequency, PortaGlidesOverTheStepLength)
{
    struct Case {
        const char* what;
        float porta;
        int power;
        int hq;
        bool auto_;
        bool legato;   // the first note is still held at the second
        bool glides;
    } cases[] = {
        {"Porta 1", 1.0f, 0, 0, false, false, true},
        {"Porta 0.5 is a quarter of the time", 0.5f, 0, 0, false, false, true},
        {"time scale 4", 0.5f, 2, 0, false, false, true},
        {"HQ counts sub-samples", 1.0f, 0, 1, false, false, true},
        {"Porta 0 jumps", 0.0f, 0, 0, false, false, false},
        {"Auto glides between held notes", 1.0f, 0, 0, true, true, true},
        {"Auto jumps after a release", 1.0f, 0, 0, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFrequency* m = new CFrequency;
        ModuleHarness h(m);
        Feed(h);
        h.SetTempo(120);
        h.Set("Porta", c.porta);
        h.Param("Porta")->m_iPower = c.power;
        h.Param("Porta")->m_iRangeIndex = c.auto_ ? 1 : 0;
        h.Set("HQ", (float)c.hq);
        const long second = 1024;
        h.NoteOn(0, 57, 100);
        if (!c.legato) h.NoteOff(512, 57);
        h.NoteOn(second, 69, 100);
        const int t = c.hq ? 16 : 1;
        const std::vector<float> s = RenderSignal(h, 120);
        // The first note after a reset jumps.
        EXPECT_NEAR(s[t * 100], 65.4064, 1e-3);
        const double from = 65.4064, to = 130.8128;
        const double p = (double)c.porta * c.porta * std::ldexp(1.0, c.power) * t * 5512.5;
        if (!c.glides) {
            EXPECT_NEAR(s[t * second], to, 1e-3);
            continue;
        }
        // One step is taken at the note's own sample.
        EXPECT_NEAR(s[t * second], from + (to - from) / p, 1e-3);
        for (double k : {0.25, 1.0, 2.0}) {
            const long at = t * second + (long)(k * p) - 1;
            const double left = (to - s[at]) / (to - from);
            EXPECT_NEAR(left, std::pow(1.0 - 1.0 / p, k * p), 2e-3) << k;
        }
    }
}

// The input passes at the "Out" level, on both channels of a stereo output.
TEST(Frequency, PassesTheInputAtTheOutLevel)
{
    for (float out : {1.0f, 0.5f}) {
        CFrequency* m = new CFrequency;
        ModuleHarness h(m);
        m->m_iChannels = 2;
        h.SetInput(Signal::Sine(1000.0, 0.5f), Signal::Sine(500.0, 0.25f));
        h.Set("Out", out);
        h.Render(20);
        EXPECT_NEAR(testsupport::ToneOf(h.Left(), 2048, h.Frames(), 1000.0, kRate), 0.5 * out, 1e-3);
        EXPECT_NEAR(testsupport::ToneOf(h.Right(), 2048, h.Frames(), 500.0, kRate), 0.25 * out, 1e-3);
    }
}

// An "Osc 1" sine above the module plays the pitch it hands upstream, at 1x and with "HQ".
TEST(Frequency, OscillatorAbovePlaysTheScaledPitch)
{
    struct Case {
        float freq, fine, hq;
        double hz;
    } cases[] = {
        {0.5f, 0, 0, 440.0}, {0.5625f, 0, 0, 880.0}, {0.5f, 1, 0, 466.1638},
        {0.5f, 0, 1, 440.0}, {0.5625f, 0, 1, 880.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.freq << " " << c.fine << " " << c.hq);
        CFrequency* m = new CFrequency;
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
        h.Set("Freq", c.freq);
        h.Set("Fine", c.fine);
        h.Set("HQ", c.hq);
        h.Render(40);
        const std::vector<float>& x = h.Left();
        EXPECT_NEAR(testsupport::DominantFrequency(x.data() + 2048, x.size() - 2048, kRate), c.hz, 0.5);
        EXPECT_GT(testsupport::PeakOf(x, 2048, x.size()), 0.5);
        m->m_iInputCount = 0;
        m->m_pInputs[0] = nullptr;
        m->m_pFirstInput = nullptr;
    }
}

}   // namespace
