// "MidiData": each MIDI source mapped to its value on the rendered signal, the channels treated
// alike, data bytes kept in range, the smoothing low-pass measured against its cutoff, the
// Delta rule, MIDI learn, voice addressing, and loading of older and damaged patches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "FastMath.h"
#include "ModuleHarness.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "Storage.h"
#include "modules/modulators/MidiControl.h"

using testsupport::ModuleHarness;

namespace {

// The value u (before range and level) that a bipolar output with level 1 stands for.
double BipolarValue(float out)
{
    return ((double)out + 2.0) / 4.0;
}

TEST(MidiData, DefaultsGiveTheCentre)
{
    // "Manual", Value 0.5, bipolar: (4 x 0.5 - 2) x 1 = 0 on every frame.
    ModuleHarness h(new CMidiControl);
    h.Controller(100, 64, 127);
    h.AddEvent(200, 0xE0, 127, 127, -2, 0);
    h.Render(4);
    for (size_t i = 0; i < h.Frames(); i++) ASSERT_EQ(h.Left()[i], 0.0f) << i;
}

struct SourceCase {
    const char* name;
    int type;
    float control;
    int status, data1, data2;
    bool held;   // a note (60) is held before the message
    double expected;   // source value after the message; 0.5 = unchanged
};

const SourceCase kSources[] = {
    {"BendCentre", 0, 0, 0xE0, 0, 64, false, 0.5},
    {"BendTop", 0, 0, 0xE0, 127, 127, false, 0.99993896},
    {"BendBottom", 0, 0, 0xE0, 0, 0, false, 0.0},
    {"BendChannel16", 0, 0, 0xEF, 0, 96, false, 0.75},
    {"Controller64", 1, 0.5f, 0xB0, 64, 127, false, 0.9921875},
    {"Controller64Channel10", 1, 0.5f, 0xB9, 64, 32, false, 0.25},
    {"OtherController", 1, 0.5f, 0xB0, 65, 127, false, 0.5},
    {"Controller0", 1, 0.0f, 0xB0, 0, 96, false, 0.75},
    {"Controller127", 1, 1.0f, 0xB0, 127, 0, false, 0.0},
    {"ChannelPressure", 2, 0, 0xD0, 64, 0, false, 0.5},
    {"ChannelPressureTop", 2, 0, 0xD3, 127, 0, false, 0.9921875},
    {"PolyPressureHeldNote", 2, 0, 0xA0, 60, 32, true, 0.25},
    {"PolyPressureOtherNote", 2, 0, 0xA0, 61, 32, true, 0.0},   // the note-on set 0
    {"Timbre", 3, 0, 0xB0, 74, 32, false, 0.25},
    {"TimbreChannel5", 3, 0, 0xB4, 74, 96, false, 0.75},
    {"TimbreIgnoresOtherControllers", 3, 0, 0xB0, 1, 96, false, 0.5},
    {"ManualIgnoresMessages", 4, 0, 0xB0, 74, 96, false, 0.5},
    {"BendWrongKind", 0, 0, 0xD0, 100, 0, false, 0.5},
    {"ProgramChange", 1, 0.0f, 0xC0, 0, 100, false, 0.5},
    // Data bytes with their top bit set are no MIDI data: negative second bytes are dropped,
    // first bytes above 127 too (no value beyond the range).
    {"BendNegativeByte", 0, 0, 0xE0, 0, -64, false, 0.5},
    {"ControllerNegativeByte", 1, 0.5f, 0xB0, 64, -1, false, 0.5},
    {"PressureFirstByteAbove127", 2, 0, 0xD0, 200, 0, false, 0.5},
    {"BendFirstByteAbove127", 0, 0, 0xE0, 255, 127, false, 0.5},
};

class MidiDataSource : public ::testing::TestWithParam<SourceCase> {};

TEST_P(MidiDataSource, MessageSetsTheValue)
{
    const SourceCase& c = GetParam();
    ModuleHarness h(new CMidiControl);
    h.Set("Type", (float)c.type);
    h.Set("Control", c.control);
    if (c.held) h.NoteOn(50, 60, 100);
    h.AddEvent(300, c.status, c.data1, c.data2, -2, 0);
    h.Render(4);
    EXPECT_NEAR(BipolarValue(h.Left()[299]), c.held && c.type == 2 ? 0.0 : 0.5, 1e-6) << c.name;
    EXPECT_NEAR(BipolarValue(h.Left()[300]), c.expected, 1e-6) << c.name;
    // The value holds until the next message of the selected kind.
    EXPECT_NEAR(BipolarValue(h.Left()[1000]), c.expected, 1e-6) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Messages, MidiDataSource, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<SourceCase>& i) { return std::string(i.param.name); });

struct RangeCase {
    const char* name;
    float bipolar, invert, bias, out;
    double expected;   // output for a controller value of 0.75 (96/128)
};

const RangeCase kRanges[] = {
    {"Bipolar", 1, 0, 0, 1, 1.0},
    {"Unipolar", 0, 0, 0, 1, -0.5},
    {"Inverted", 1, 1, 0, 1, -1.0},
    {"InvertedUnipolar", 0, 1, 0, 1, -1.5},
    {"BiasHalf", 1, 0, 0.5f, 1, 2.0},
    {"BiasMinusOne", 0, 0, -1.0f, 1, -1.5},
    {"BiasThenInverted", 1, 1, 0.5f, 1, -2.0},
    {"LevelHalf", 1, 0, 0, 0.5f, 0.5},
    {"LevelNegative", 0, 0, 0, -1.0f, 0.5},
};

class MidiDataRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(MidiDataRange, MappedBeforeTheLevel)
{
    const RangeCase& c = GetParam();
    ModuleHarness h(new CMidiControl);
    h.Set("Type", 1.0f);
    h.Set("Control", 7.0f / 127.0f);
    h.Set("Bipolar", c.bipolar);
    h.Set("Inv", c.invert);
    h.Set("Bias", c.bias);
    h.Set("Out", c.out);
    h.Controller(10, 7, 96);
    h.Render(2);
    EXPECT_NEAR(h.Left()[10], c.expected, 1e-6) << c.name;
    EXPECT_NEAR(h.Left()[500], c.expected, 1e-6) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Mapping, MidiDataRange, ::testing::ValuesIn(kRanges),
                         [](const ::testing::TestParamInfo<RangeCase>& i) { return std::string(i.param.name); });

TEST(MidiData, BiasGlidesThroughItsRamp)
{
    // The bias ramp is 4096 frames long and takes the block's target again every block, so
    // each block covers 256/4096 of the distance that remains at its start, linearly.
    ModuleHarness h(new CMidiControl);
    h.Render(1);   // the first value is taken at once
    h.Set("Bias", 1.0f);
    h.Render(20);
    for (int j = 1; j <= 20; j++) {
        const double remaining = std::pow(15.0 / 16.0, (double)j);
        const double before = std::pow(15.0 / 16.0, (double)(j - 1));
        EXPECT_NEAR(BipolarValue(h.Left()[256 * j + 255]), 0.5 + 0.5 * (1.0 - remaining), 1e-4) << j;
        EXPECT_NEAR(BipolarValue(h.Left()[256 * j + 127]), 0.5 + 0.5 * (1.0 - (before + remaining) / 2), 1e-4) << j;
    }
}

// The per-frame smoothing coefficient measured from a step: the remaining distance shrinks by
// (1 - k) per frame.
double MeasuredCoefficient(const std::vector<float>& x, size_t step, double target, size_t span)
{
    double d0 = target - BipolarValue(x[step + 10]);
    double d1 = target - BipolarValue(x[step + 10 + span]);
    return 1.0 - std::pow(d1 / d0, 1.0 / (double)span);
}

struct SmoothCase {
    float smooth;
    int rate;
    size_t span;   // frames over which the decay is measured
    bool nominal;   // the coefficient is coarse enough to match the nominal cutoff
};

// Far down the knob the single-precision power of two resolves the coefficient only in steps
// of about 3.8e-6, so the last case is held to the engine's mapping alone.
const SmoothCase kSmooths[] = {
    {0.3f, 44100, 20, true},   {0.5f, 44100, 400, true},     {0.5f, 96000, 800, true},
    {0.7f, 44100, 4000, true}, {0.85f, 48000, 20000, false},
};

class MidiDataSmooth : public ::testing::TestWithParam<SmoothCase> {};

TEST_P(MidiDataSmooth, CutoffFollowsTheKnob)
{
    const SmoothCase& c = GetParam();
    ModuleHarness h(new CMidiControl, c.rate);
    h.Set("Type", 1.0f);
    h.Set("Control", 1.0f / 127.0f);
    h.Set("Smooth", c.smooth);
    h.Controller(0, 1, 0);
    h.Controller(1000, 1, 127);
    h.RenderUntil(1000 + 10 + (long)c.span + 1);
    const double target = 127.0 / 128.0;
    double k = MeasuredCoefficient(h.Left(), 1000, target, c.span);
    // The engine's mapping, 1 - 2^(-0.45323598 x 2^(16.6 (1 - smooth)) / rate) with its fast
    // power of two ...
    double expected = 1.0 - exp2a(-0.45323598f * exp2a(16.6f - 16.6f * c.smooth) / (float)c.rate);
    EXPECT_NEAR(k, expected, expected * 0.01) << c.smooth;
    // ... is a one-pole low-pass at 2^(16.6 (1 - smooth)) / 20 Hz, within the approximation.
    double hz = std::pow(2.0, 16.6 * (1.0 - c.smooth)) / 20.0;
    double measuredHz = -std::log(1.0 - k) * c.rate / (2.0 * M_PI);
    if (c.nominal) {
        EXPECT_NEAR(measuredHz / hz, 1.0, 0.05) << c.smooth;
    }
    // Before the step the output sat at the old value.
    EXPECT_NEAR(BipolarValue(h.Left()[999]), 0.0, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Knob, MidiDataSmooth, ::testing::ValuesIn(kSmooths));

TEST(MidiData, SmoothingLimits)
{
    // Smooth 0 at 44100 Hz: k is about 0.5076, so the value passes unsmoothed.
    EXPECT_NEAR(CMidiControl::SmoothingCoefficient(0.0f, 1.0f / 44100.0f), 0.5076, 5e-4);
    // At 48000 Hz k is about 0.4795: a light smoothing applies.
    EXPECT_NEAR(CMidiControl::SmoothingCoefficient(0.0f, 1.0f / 48000.0f), 0.4795, 5e-4);
    // Smooth 1 at 44100 Hz: about 3.8e-6 per frame. The power of two of the tiny exponent is
    // resolved by single-precision arithmetic near 127 (steps of 2^-17): 1 - 2^-18.
    EXPECT_NEAR(CMidiControl::SmoothingCoefficient(1.0f, 1.0f / 44100.0f), 3.8e-6, 0.05e-6);

    for (int rate : {44100, 48000}) {
        ModuleHarness h(new CMidiControl, rate);
        h.Set("Type", 1.0f);
        h.Set("Control", 1.0f / 127.0f);
        h.Controller(300, 1, 127);
        h.Render(3);
        const double step = BipolarValue(h.Left()[300]) - 0.5;
        const double full = 127.0 / 128.0 - 0.5;
        if (rate == 44100)
            EXPECT_NEAR(step, full, 1e-6);
        else
            EXPECT_NEAR(step / full, 0.4795, 1e-3);
    }
}

TEST(MidiData, DeltaControllerMeasuresTheMovementSinceTheNote)
{
    ModuleHarness h(new CMidiControl);
    h.Set("Type", 1.0f);
    h.Set("Control", 64.0f / 127.0f);
    h.Set("Delta", 1.0f);
    h.Controller(100, 64, 32);   // 0.25 while no note is held: absolute, and the anchor
    h.NoteOn(200, 60, 100);
    h.Controller(300, 64, 64);   // +0.25 since the note began: 0.75
    h.Controller(400, 64, 127);   // +0.74: clamped to 1
    h.Controller(450, 64, 0);   // -0.25: 0.25
    h.NoteOff(500, 60);
    h.Controller(600, 64, 64);   // absolute again
    h.Render(4);
    EXPECT_NEAR(BipolarValue(h.Left()[150]), 0.25, 1e-6);
    EXPECT_NEAR(BipolarValue(h.Left()[250]), 0.25, 1e-6);   // the note-on alone changes nothing
    EXPECT_NEAR(BipolarValue(h.Left()[300]), 0.75, 1e-6);
    EXPECT_NEAR(BipolarValue(h.Left()[400]), 1.0, 1e-6);
    EXPECT_NEAR(BipolarValue(h.Left()[450]), 0.25, 1e-6);
    EXPECT_NEAR(BipolarValue(h.Left()[550]), 0.25, 1e-6);   // a note-off keeps the value
    EXPECT_NEAR(BipolarValue(h.Left()[600]), 0.5, 1e-6);
}

TEST(MidiData, DeltaAnchorsOnTheNoteFrameOrTheFirstValueAfter)
{
    ModuleHarness h(new CMidiControl);
    h.Set("Type", 0.0f);
    h.Set("Delta", 1.0f);
    // A value on the note-on frame itself is the anchor.
    h.NoteOn(100, 60, 100);
    h.AddEvent(100, 0xE0, 0, 80, -2, 0);   // 0.625
    h.AddEvent(200, 0xE0, 0, 96, -2, 0);   // +0.125 -> 0.625
    h.NoteOff(300, 60);
    // After a note-off, the first value after the next note-on is the anchor.
    h.NoteOn(400, 62, 100);
    h.AddEvent(500, 0xE0, 0, 16, -2, 0);   // anchor: 0.5
    h.AddEvent(600, 0xE0, 0, 32, -2, 0);   // +0.125 -> 0.625
    h.Render(4);
    EXPECT_NEAR(BipolarValue(h.Left()[100]), 0.5, 1e-6);
    EXPECT_NEAR(BipolarValue(h.Left()[200]), 0.625, 1e-6);
    EXPECT_NEAR(BipolarValue(h.Left()[500]), 0.5, 1e-6);
    EXPECT_NEAR(BipolarValue(h.Left()[600]), 0.625, 1e-6);
}

TEST(MidiData, DeltaAftertouchStartsAtTheCentre)
{
    ModuleHarness h(new CMidiControl);
    h.Set("Type", 2.0f);
    h.Set("Delta", 1.0f);
    h.AddEvent(50, 0xD0, 100, 0, -2, 0);   // absolute while no note is held
    h.NoteOn(200, 60, 100);   // 0.5 at once
    h.AddEvent(300, 0xD0, 64, 0, -2, 0);   // 0.5 + 0.5
    h.AddEvent(400, 0xD0, 120, 0, -2, 0);   // stays at 1
    h.Render(3);
    EXPECT_NEAR(BipolarValue(h.Left()[100]), 100.0 / 128.0, 1e-6);
    EXPECT_NEAR(BipolarValue(h.Left()[200]), 0.5, 1e-6);
    EXPECT_NEAR(BipolarValue(h.Left()[300]), 1.0, 1e-6);
    EXPECT_NEAR(BipolarValue(h.Left()[400]), 1.0, 1e-6);

    // Without Delta a note-on drops the pressure to 0.
    ModuleHarness a(new CMidiControl);
    a.Set("Type", 2.0f);
    a.AddEvent(50, 0xD0, 100, 0, -2, 0);
    a.NoteOn(200, 60, 100);
    a.Render(2);
    EXPECT_NEAR(BipolarValue(a.Left()[200]), 0.0, 1e-6);
}

TEST(MidiData, DeltaOnTheKnob)
{
    ModuleHarness h(new CMidiControl);
    h.Set("Delta", 1.0f);
    h.Set("Value", 0.2f);
    h.NoteOn(100, 60, 100);
    h.Render(2);
    EXPECT_NEAR(BipolarValue(h.Left()[50]), 0.2, 1e-6);   // no note: absolute
    EXPECT_NEAR(BipolarValue(h.Left()[300]), 0.5, 1e-6);   // from the note on: 0.5 + change
    h.Set("Value", 0.4f);   // glides over 64 frames
    h.Render(1);
    EXPECT_NEAR(BipolarValue(h.Left()[512 + 200]), 0.7, 1e-6);
}

struct LearnCase {
    const char* name;
    int status, data1, data2;
    int type;   // Type afterwards
    float control;   // Control afterwards
    bool learned;
    double value;   // source value after the message
};

const LearnCase kLearns[] = {
    {"PitchBend", 0xE3, 0, 96, 0, 0.0f, true, 0.75},
    {"Controller7", 0xB0, 7, 32, 1, 7.0f / 127.0f, true, 0.25},
    {"ChannelPressure", 0xD5, 64, 0, 2, 0.0f, true, 0.5},
    {"PolyPressure", 0xA0, 60, 32, 2, 0.0f, true, 0.5},   // no note held: no value
    {"ProgramChange", 0xC0, 5, 0, 4, 0.0f, false, 0.5},
};

class MidiDataLearn : public ::testing::TestWithParam<LearnCase> {};

TEST_P(MidiDataLearn, NextMessageSetsTheSource)
{
    const LearnCase& c = GetParam();
    CMidiControl* m = new CMidiControl;
    ModuleHarness h(m);
    h.Set("MidiLearn", 1.0f);
    h.AddEvent(300, c.status, c.data1, c.data2, -2, 0);
    h.Render(2);
    EXPECT_EQ(h.Get("Type"), (float)c.type) << c.name;
    EXPECT_FLOAT_EQ(h.Get("Control"), c.control) << c.name;
    EXPECT_EQ(m->TakeLearned(), c.learned) << c.name;
    EXPECT_FALSE(m->TakeLearned());
    // The same message already counts as a value of the learned kind.
    EXPECT_NEAR(BipolarValue(h.Left()[300]), c.value, 1e-6) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Messages, MidiDataLearn, ::testing::ValuesIn(kLearns),
                         [](const ::testing::TestParamInfo<LearnCase>& i) { return std::string(i.param.name); });

TEST(MidiData, LearnedControllerShowsItsNumber)
{
    ModuleHarness h(new CMidiControl);
    h.Set("MidiLearn", 1.0f);
    h.Controller(10, 7, 0);
    h.Render(1);
    EXPECT_STREQ(h.Param("Control")->GetValueText(), "0x7");
    h.Controller(300, 122, 0);
    h.Render(1);
    EXPECT_STREQ(h.Param("Control")->GetValueText(), "0x7a R");
}

TEST(MidiData, AllNotesOffResetsOnlyWhileLearning)
{
    // Learning: controller 123 resets the module (value 0.5) and teaches nothing.
    CMidiControl* m = new CMidiControl;
    ModuleHarness h(m);
    h.Set("Type", 0.0f);
    h.Set("MidiLearn", 1.0f);
    h.AddEvent(100, 0xE0, 0, 0, -2, 0);   // 0 (and learnt as pitch bend)
    h.Controller(200, 123, 0);
    h.Render(2);
    EXPECT_NEAR(BipolarValue(h.Left()[150]), 0.0, 1e-6);
    EXPECT_NEAR(BipolarValue(h.Left()[200]), 0.5, 1e-6);
    EXPECT_EQ(h.Get("Type"), 0.0f);
    EXPECT_FALSE(m->TakeLearned());

    // Not learning: an ordinary controller.
    ModuleHarness o(new CMidiControl);
    o.Set("Type", 1.0f);
    o.Set("Control", 123.0f / 127.0f);
    o.Controller(200, 123, 32);
    o.Render(2);
    EXPECT_NEAR(BipolarValue(o.Left()[200]), 0.25, 1e-6);
}

struct VoiceCase {
    const char* name;
    int status, kind, flags;
    bool taken;
};

const VoiceCase kVoices[] = {
    {"HostController", 0xB0, -2, 0, true},       {"OwnVoiceController", 0xB0, 4, 4, true},
    {"OwnVoicePressure", 0xB0, 4, 8, true},      {"OtherVoiceController", 0xB0, 2, 4, false},
    {"NoteFlagOnController", 0xB0, 4, 2, false}, {"HostNoteKindOnController", 0xB0, -1, 0, false},
};

class MidiDataVoice : public ::testing::TestWithParam<VoiceCase> {};

TEST_P(MidiDataVoice, MessageReachesVoice)
{
    const VoiceCase& c = GetParam();
    ModuleHarness h(new CMidiControl);
    h.Set("Type", 1.0f);
    h.Set("Control", 1.0f / 127.0f);
    h.SetVoiceNumber(3);
    h.AddEvent(300, c.status, 1, 96, c.kind, c.flags);
    h.Render(2);
    EXPECT_NEAR(BipolarValue(h.Left()[400]), c.taken ? 0.75 : 0.5, 1e-6) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Events, MidiDataVoice, ::testing::ValuesIn(kVoices),
                         [](const ::testing::TestParamInfo<VoiceCase>& i) { return std::string(i.param.name); });

TEST(MidiData, NotesOfOtherVoicesDoNotStartDelta)
{
    ModuleHarness h(new CMidiControl);
    h.Set("Type", 1.0f);
    h.Set("Control", 1.0f / 127.0f);
    h.Set("Delta", 1.0f);
    h.SetVoiceNumber(3);
    h.Controller(50, 1, 32);
    h.AddEvent(100, 0x90, 60, 100, 2, 2);   // voice 1: not ours
    h.Controller(200, 1, 96);   // still absolute: 0.75, the anchor
    h.AddEvent(300, 0x90, 60, 100, 4, 2);   // our voice (3): relative from here
    h.Controller(400, 1, 64);   // -0.25 -> 0.25
    h.Render(2);
    EXPECT_NEAR(BipolarValue(h.Left()[200]), 0.75, 1e-6);
    EXPECT_NEAR(BipolarValue(h.Left()[400]), 0.25, 1e-6);
}

TEST(MidiData, VoiceCloneLearnsForItsMaster)
{
    // A voice clone takes its parameters from its master before every block: what it learns
    // is written into the master's controls, and the master raises the editor's mark.
    CMidiControl* master = new CMidiControl;
    ModuleHarness h(master);
    h.Set("MidiLearn", 1.0f);
    CMidiControl* clone = static_cast<CMidiControl*>(master->CreateVoice(master, 0));
    ASSERT_NE(clone, nullptr);
    clone->m_iVoiceNumber = 0;
    h.Render(1);
    ASSERT_NE(clone->GetData(256), nullptr);   // the clone takes the master's switches
    h.AddEvent(256 + 10, 0xB0, 9, 96, 1, 4);   // a controller the allocator addressed to voice 0
    h.Render(1);   // the master (no voice) skips it
    EXPECT_EQ(master->m_pType->m_fValue, 4.0f);
    ASSERT_NE(clone->GetData(256), nullptr);
    EXPECT_EQ(master->m_pType->m_fValue, 1.0f);
    EXPECT_FLOAT_EQ(master->m_pControl->m_fValue, 9.0f / 127.0f);
    EXPECT_TRUE(master->TakeLearned());
    EXPECT_EQ(clone->m_pType->m_fValue, 1.0f);
    EXPECT_NEAR(BipolarValue(clone->m_pOutput->m_pLeft[100]), 0.75, 1e-6);
    delete clone;
}

// Saves a module whose parameters carry the given values, with the given data version.
void SaveModule(CStorage* s, int version, float type, float control = 0.0f)
{
    CMidiControl src;
    src.m_pType->SetValue(type);
    src.m_pControl->SetValue(control);
    src.m_pSmooth->SetValue(0.25f);
    int word = version;
    s->WriteInt(&word);
    src.SaveParams(s);
    s->Rewind();
}

struct LoadCase {
    int version;
    float storedType;
    float type;
};

const LoadCase kLoads[] = {
    {1, 3.0f, 4.0f}, {0, 3.0f, 4.0f}, {2, 3.0f, 3.0f}, {1, 2.0f, 2.0f}, {2, 7.0f, 4.0f}, {2, 1e30f, 4.0f},
};

class MidiDataLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(MidiDataLoad, TypeFixUps)
{
    const LoadCase& c = GetParam();
    CStorage s;
    SaveModule(&s, c.version, c.storedType);
    CMidiControl dst;
    dst.Load(&s);
    EXPECT_FALSE(s.m_bError);
    EXPECT_EQ(dst.m_iLoadedVersion, c.version);
    EXPECT_EQ(dst.m_pType->m_fValue, c.type);
    EXPECT_FLOAT_EQ(dst.m_pSmooth->m_fValue, 0.25f);
}

INSTANTIATE_TEST_SUITE_P(Versions, MidiDataLoad, ::testing::ValuesIn(kLoads),
                         [](const ::testing::TestParamInfo<LoadCase>& i) { return "case" + std::to_string(i.index); });

TEST(MidiData, SavedModuleRendersTheSame)
{
    CMidiControl* src = new CMidiControl;
    src->m_pType->SetValue(1.0f);
    src->m_pControl->SetValue(11.0f / 127.0f);
    src->m_pSmooth->SetValue(0.4f);
    src->m_pBias->SetValue(-0.3f);
    src->m_pBipolar->SetValue(0.0f);
    src->m_pDelta->SetValue(1.0f);
    CStorage s;
    src->Save(&s);
    s.Rewind();
    CMidiControl* dst = new CMidiControl;
    dst->Load(&s);
    EXPECT_EQ(dst->m_iLoadedVersion, 2);

    ModuleHarness a(src), b(dst);
    for (ModuleHarness* h : {&a, &b}) {
        h->Controller(100, 11, 20);
        h->NoteOn(1000, 60, 100);
        h->Controller(2000, 11, 90);
        h->Render(40);
    }
    EXPECT_EQ(a.Left(), b.Left());
    EXPECT_GT(b.Left()[5000] - b.Left()[900], 0.5f);
}

TEST(MidiData, DamagedDataLoadsBounded)
{
    // Out-of-range stored values: a huge controller number, a negative type; then the stream
    // cut at every length. The module renders finite values within its range.
    CStorage full;
    {
        CMidiControl src;
        src.m_pType->m_fValue = src.m_pType->m_fValue2 = -3.0f;
        src.m_pControl->m_fValue = src.m_pControl->m_fValue2 = 1e30f;
        src.m_pValue->m_fValue = src.m_pValue->m_fValue2 = 50.0f;
        src.m_pBias->m_fValue = src.m_pBias->m_fValue2 = -1e20f;
        src.Save(&full);
    }
    const unsigned size = (unsigned)full.m_nPos;
    for (unsigned cut = 0; cut <= size; cut += 3) {
        CStorage s;
        s.SetBuffer(full.m_pBuffer, cut);
        CMidiControl* m = new CMidiControl;
        m->Load(&s);
        ModuleHarness h(m);
        h.Controller(10, 0, 100);
        h.AddEvent(20, 0xE0, 5, 100, -2, 0);
        h.AddEvent(30, 0xD0, 77, 0, -2, 0);
        h.Render(2);
        for (size_t i = 0; i < h.Frames(); i++) {
            ASSERT_TRUE(std::isfinite(h.Left()[i])) << cut;
            ASSERT_LE(std::fabs(h.Left()[i]), 4.0f) << cut << " " << i;   // u within -0.5..1.5
        }
    }
}

}   // namespace
