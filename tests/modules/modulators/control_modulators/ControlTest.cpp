// "Control": the four sources (pitch as a logarithm, phase, note gate, note number) measured on
// the rendered signal, oversampled received signals, the mapping knobs and their ramps, the
// smoothing, voice addressing and saving.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "FastMath.h"
#include "Machine.h"
#include "ModuleHarness.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "Storage.h"
#include "modules/modulators/ControlSignal.h"
#include "modules/modulators/MidiControl.h"

using testsupport::ModuleHarness;

namespace {

// A received signal (pitch or phase) of one block, `factor` samples per frame, from a function
// of the sample index.
struct Received {
    CSignalBuffer buffer;
    explicit Received(int factor = 1) { buffer.Init(ModuleHarness::kBlock, true, factor); }
    template <class F>
    void Fill(F f)
    {
        for (int i = 0; i < buffer.m_iCapacity; i++) buffer.m_pLeft[i] = f(i);
        buffer.m_iLength = ModuleHarness::kBlock;
    }
};

// Renders `blocks` blocks, handing the module the pitch and phase signals before each one.
void RenderWith(ModuleHarness& h, Received* pitch, Received* phase, int blocks)
{
    CMachine* m = h.Module();
    for (int b = 0; b < blocks; b++) {
        m->m_pPitchSignal = pitch ? &pitch->buffer : nullptr;
        m->m_bHasPitchSignal = pitch ? 1 : 0;
        m->m_pTriggerSignal = phase ? &phase->buffer : nullptr;
        m->m_bHasTriggerSignal = phase ? 1 : 0;
        h.Render(1);
    }
}

struct PitchCase {
    float hz;
};

class ControlFrequency : public ::testing::TestWithParam<PitchCase> {};

TEST_P(ControlFrequency, LogarithmOfThePitch)
{
    // Defaults: "Frequency", Scale 1, Polarity 1, Bias 0, unipolar: 0.1 log2(Hz).
    const float hz = GetParam().hz;
    ModuleHarness h(new CControlSignal);
    h.SetPitchHz(hz);
    h.Render(2);
    const double expected = 0.1 * std::log2((double)hz);
    EXPECT_NEAR(h.Left()[0], expected, 0.0008) << hz;   // the fast logarithm is within 0.008
    EXPECT_NEAR(h.Left()[400], expected, 0.0008) << hz;
    EXPECT_FLOAT_EQ(h.Left()[400], 0.1f * log2a(hz)) << hz;
}

INSTANTIATE_TEST_SUITE_P(Pitches, ControlFrequency,
                         ::testing::Values(PitchCase{1024.0f}, PitchCase{440.0f}, PitchCase{55.0f},
                                           PitchCase{261.6256f}, PitchCase{12543.85f}, PitchCase{20.0f}));

TEST(Control, FrequencyEdges)
{
    // 1024 Hz gives exactly 1.0; without a pitch signal the source is 0.
    ModuleHarness h(new CControlSignal);
    h.SetPitchHz(1024.0f);
    h.Render(1);
    EXPECT_EQ(h.Left()[100], 1.0f);
    h.ClearPitch();
    h.Render(1);
    EXPECT_EQ(h.Left()[256 + 100], 0.0f);

    // The pitch is followed per frame: an octave up adds 0.1.
    ModuleHarness g(new CControlSignal);
    Received pitch;
    pitch.Fill([](int i) { return i < 128 ? 256.0f : 512.0f; });
    RenderWith(g, &pitch, nullptr, 1);
    EXPECT_FLOAT_EQ(g.Left()[127], 0.8f);
    EXPECT_FLOAT_EQ(g.Left()[128], 0.9f);
}

TEST(Control, OversampledSignalsAdvanceByTheirFactor)
{
    // Two samples per frame: frame i reads sample 2i, so the odd samples are never seen.
    ModuleHarness h(new CControlSignal);
    Received pitch(2);
    pitch.Fill([](int i) { return (i & 1) ? 100.0f : 1024.0f; });
    RenderWith(h, &pitch, nullptr, 1);
    for (int i = 0; i < 256; i++) ASSERT_EQ(h.Left()[(size_t)i], 1.0f) << i;

    ModuleHarness p(new CControlSignal);
    p.Set("Signal", 1.0f);
    Received phase(4);
    phase.Fill([](int i) { return (float)(i / 4) / 256.0f * 2.0f - 1.0f + ((i & 3) ? 5.0f : 0.0f); });
    RenderWith(p, nullptr, &phase, 1);
    for (int i = 0; i < 256; i++) ASSERT_NEAR(p.Left()[(size_t)i], (double)i / 256.0, 1e-6) << i;
}

struct PhaseCase {
    float sample;
    float bipolar;
    double expected;
};

class ControlPhase : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(ControlPhase, PhaseMappedToTheRange)
{
    const PhaseCase& c = GetParam();
    ModuleHarness h(new CControlSignal);
    h.Set("Signal", 1.0f);
    h.Set("Bipolar", c.bipolar);
    Received phase;
    phase.Fill([&](int) { return c.sample; });
    RenderWith(h, nullptr, &phase, 2);
    EXPECT_NEAR(h.Left()[300], c.expected, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Samples, ControlPhase,
                         ::testing::Values(PhaseCase{-1.0f, 1, -1.0}, PhaseCase{1.0f, 1, 1.0}, PhaseCase{0.0f, 1, 0.0},
                                           PhaseCase{-1.0f, 0, 0.0}, PhaseCase{0.5f, 0, 0.75}));

TEST(Control, PhaseWithoutSignalIsZero)
{
    ModuleHarness h(new CControlSignal);
    h.Set("Signal", 1.0f);
    h.Set("Bipolar", 1.0f);
    h.Render(1);
    EXPECT_EQ(h.Left()[100], -1.0f);   // source 0 mapped to 2 x 0 - 1
}

TEST(Control, TriggerCountsHeldNotes)
{
    ModuleHarness h(new CControlSignal);
    h.Set("Signal", 2.0f);
    h.NoteOn(100, 60, 100);
    h.NoteOn(200, 64, 100);
    h.NoteOff(300, 60);   // one note still held
    h.NoteOff(400, 64);   // gate off at this frame
    h.Render(3);
    EXPECT_EQ(h.Left()[99], 0.0f);
    EXPECT_EQ(h.Left()[100], 1.0f);
    EXPECT_EQ(h.Left()[350], 1.0f);
    EXPECT_EQ(h.Left()[399], 1.0f);
    EXPECT_EQ(h.Left()[400], 0.0f);
}

TEST(Control, UnmatchedNoteOffKeepsTheGateClosed)
{
    ModuleHarness h(new CControlSignal);
    h.Set("Signal", 2.0f);
    h.NoteOff(100, 60);   // count -1
    h.NoteOn(200, 60, 100);   // count 0: still off
    h.NoteOn(300, 62, 100);   // count 1: on
    h.Render(2);
    EXPECT_EQ(h.Left()[250], 0.0f);
    EXPECT_EQ(h.Left()[300], 1.0f);
}

TEST(Control, NoteFollowsTheLastNoteOn)
{
    ModuleHarness h(new CControlSignal);
    h.Set("Signal", 3.0f);
    h.NoteOn(100, 127, 100);
    h.NoteOn(200, 0, 100);
    h.NoteOff(250, 0);   // note-offs change nothing
    h.NoteOn(300, 64, 100);
    h.NoteOff(400, 64);
    h.Render(2);
    EXPECT_EQ(h.Left()[50], 0.0f);
    EXPECT_FLOAT_EQ(h.Left()[100], 1.0f);
    EXPECT_EQ(h.Left()[200], 0.0f);
    EXPECT_FLOAT_EQ(h.Left()[450], 64.0f / 127.0f);
}

struct VoiceCase {
    const char* name;
    int kind, flags;
    bool taken;
};

const VoiceCase kVoices[] = {
    {"OwnVoice", 4, 2, true},  {"OwnVoiceLegato", 4, 3, true},  {"OtherVoice", 2, 2, false},
    {"HostNote", -1, 0, true}, {"HostOtherKind", -2, 0, false},
};

class ControlVoice : public ::testing::TestWithParam<VoiceCase> {};

TEST_P(ControlVoice, NoteReachesVoice)
{
    const VoiceCase& c = GetParam();
    ModuleHarness h(new CControlSignal);
    h.Set("Signal", 3.0f);
    h.SetVoiceNumber(3);
    h.AddEvent(300, 0x90, 127, 100, c.kind, c.flags);
    h.Render(2);
    EXPECT_FLOAT_EQ(h.Left()[400], c.taken ? 1.0f : 0.0f) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Events, ControlVoice, ::testing::ValuesIn(kVoices),
                         [](const ::testing::TestParamInfo<VoiceCase>& i) { return std::string(i.param.name); });

struct MapCase {
    const char* name;
    float scale, polarity, bias, bipolar, out;
    int note;   // "Note" source: note / 127
    double expected;
};

const MapCase kMaps[] = {
    {"Plain", 1, 1, 0, 0, 1, 127, 1.0},
    {"ScaleTwo", 2, 1, 0, 0, 1, 127, 2.0},
    {"ScaleHalf", 0.5f, 1, 0, 0, 1, 127, 0.5},
    {"PolarityNegative", 1, -1, 0, 0, 1, 127, -1.0},
    {"PolarityHalf", 1, 0.5f, 0, 0, 1, 127, 0.5},
    {"BipolarTop", 1, 1, 0, 1, 1, 127, 1.0},
    {"BipolarBottom", 1, 1, 0, 1, 1, 0, -1.0},
    {"BiasUnipolar", 1, 1, 0.5f, 0, 1, 0, 0.5},
    {"BiasBipolarCancels", 1, 1, 0.5f, 1, 1, 0, 0.0},   // 0.5 x 2 + (-1) x 1
    {"BipolarInverted", 1, -1, 0, 1, 1, 0, 1.0},
    {"LevelHalf", 1, 1, 0.5f, 0, 0.5f, 127, 0.75},
};

class ControlMapping : public ::testing::TestWithParam<MapCase> {};

TEST_P(ControlMapping, ScalePolarityBias)
{
    const MapCase& c = GetParam();
    ModuleHarness h(new CControlSignal);
    h.Set("Signal", 3.0f);
    h.Set("Scale", c.scale);
    h.Set("Polarity", c.polarity);
    h.Set("Bias", c.bias);
    h.Set("Bipolar", c.bipolar);
    h.Set("Out", c.out);
    h.NoteOn(0, c.note, 100);
    h.Render(2);
    EXPECT_NEAR(h.Left()[300], c.expected, 1e-6) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Knobs, ControlMapping, ::testing::ValuesIn(kMaps),
                         [](const ::testing::TestParamInfo<MapCase>& i) { return std::string(i.param.name); });

TEST(Control, ScaleGlidesThroughItsRamp)
{
    // The knob ramps are 4096 frames long and take the block's target again every block: each
    // block covers 256/4096 of the distance left at its start.
    ModuleHarness h(new CControlSignal);
    h.Set("Signal", 3.0f);
    h.NoteOn(0, 127, 100);
    h.Render(1);
    EXPECT_FLOAT_EQ(h.Left()[255], 1.0f);
    h.Set("Scale", 2.0f);
    h.Render(16);
    for (int j = 1; j <= 16; j++) {
        const double remaining = std::pow(15.0 / 16.0, (double)j);
        EXPECT_NEAR(h.Left()[(size_t)(256 * j + 255)], 2.0 - remaining, 1e-4) << j;
    }
    // The first frame after the change has moved by 1/4096 of the distance.
    EXPECT_NEAR(h.Left()[256], 1.0 + 1.0 / 4096.0, 1e-6);
}

TEST(Control, SmoothingUsesTheSharedMapping)
{
    // A gate step through "Smooth" 0.5: the distance left shrinks by (1 - k) per frame with
    // the same k as "MidiData".
    ModuleHarness h(new CControlSignal);
    h.Set("Signal", 2.0f);
    h.Set("Smooth", 0.5f);
    h.NoteOn(1000, 60, 100);
    h.Render(8);
    const double k = CMidiControl::SmoothingCoefficient(0.5f, 1.0f / 44100.0f);
    EXPECT_EQ(h.Left()[999], 0.0f);
    for (size_t span : {1u, 100u, 1000u}) {
        double expected = 1.0 - std::pow(1.0 - k, (double)(span));
        EXPECT_NEAR(h.Left()[999 + span], expected, 1e-4) << span;
    }
    // At 0 the gate passes unsmoothed at 44100 Hz.
    ModuleHarness u(new CControlSignal);
    u.Set("Signal", 2.0f);
    u.NoteOn(1000, 60, 100);
    u.Render(5);
    EXPECT_EQ(u.Left()[1000], 1.0f);
}

TEST(Control, NoSourceIsSilent)
{
    // "Signal" 4 (and a damaged value beyond it) selects nothing: silence, and the notes of
    // the block are not read.
    for (float signal : {4.0f, 9.0f, -2.0f}) {
        ModuleHarness h(new CControlSignal);
        h.Set("Signal", signal);
        h.Set("Bias", 0.5f);
        h.SetPitchHz(1024.0f);
        h.NoteOn(10, 60, 100);
        h.Render(2);
        for (size_t i = 0; i < h.Frames(); i++) ASSERT_EQ(h.Left()[i], 0.0f) << signal << " " << i;
        // Switching to "Trigger" afterwards: the earlier note was never counted (the gate is
        // closed and only the bias shows).
        h.Set("Signal", 2.0f);
        h.Render(1);
        EXPECT_EQ(h.Left()[600], 0.5f) << signal;
    }
}

TEST(Control, SavedModuleRendersTheSame)
{
    CControlSignal* src = new CControlSignal;
    src->m_pSignal->SetValue(3.0f);
    src->m_pScale->SetValue(1.5f);
    src->m_pPolarity->SetValue(-0.5f);
    src->m_pBias->SetValue(0.25f);
    src->m_pSmooth->SetValue(0.3f);
    src->m_pBipolar->SetValue(1.0f);
    CStorage s;
    src->Save(&s);
    s.Rewind();
    CControlSignal* dst = new CControlSignal;
    dst->Load(&s);
    EXPECT_FALSE(s.m_bError);
    EXPECT_EQ(dst->m_pSignal->m_fValue, 3.0f);

    ModuleHarness a(src), b(dst);
    for (ModuleHarness* h : {&a, &b}) {
        h->NoteOn(100, 100, 100);
        h->NoteOn(3000, 20, 100);
        h->Render(20);
    }
    EXPECT_EQ(a.Left(), b.Left());
    EXPECT_NE(b.Left()[2000], b.Left()[4000]);
}

TEST(Control, DamagedDataLoadsBounded)
{
    // Stored values far outside the ranges, then the stream cut at every length.
    CStorage full;
    {
        CControlSignal src;
        src.m_pScale->m_fValue = src.m_pScale->m_fValue2 = 1e30f;
        src.m_pBias->m_fValue = src.m_pBias->m_fValue2 = -1e30f;
        src.m_pSignal->m_fValue = src.m_pSignal->m_fValue2 = 2.5e9f;
        src.Save(&full);
    }
    const unsigned size = (unsigned)full.m_nPos;
    for (unsigned cut = 0; cut <= size; cut += 3) {
        CStorage s;
        s.SetBuffer(full.m_pBuffer, cut);
        CControlSignal* m = new CControlSignal;
        m->Load(&s);
        ModuleHarness h(m);
        h.SetPitchHz(440.0f);
        h.NoteOn(10, 60, 100);
        h.Render(2);
        for (size_t i = 0; i < h.Frames(); i++) {
            ASSERT_TRUE(std::isfinite(h.Left()[i])) << cut;
            ASSERT_LE(std::fabs(h.Left()[i]), 6.0f) << cut << " " << i;   // |bias x 2| + |2 x 2 - 1|
        }
    }
}

}   // namespace
