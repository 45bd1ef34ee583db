// "MidiTrig": the level from velocity and note number, the glide, polarity and inversion, the
// constant values without "Trigger", note-offs, controller 123 and voice addressing, measured
// from the rendered signal.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ModuleHarness.h"
#include "modules/modulators/Velocity.h"

using testsupport::ModuleHarness;

namespace {

TEST(MidiTrig, GlidesTowardsTheVelocity)
{
    // Defaults: the velocity value decides; full velocity glides from -2 towards 0 by 1/256 of
    // the distance per frame, the note frame included.
    ModuleHarness h(new CVelocity);
    const long note = 300;
    h.NoteOn(note, 60, 127);
    h.Render(8);
    EXPECT_FLOAT_EQ(h.Left()[note - 1], -2.0f);
    for (long k : {0L, 1L, 255L, 1000L})
        EXPECT_NEAR(h.Left()[(size_t)(note + k)], -2.0 * std::pow(255.0 / 256.0, (double)(k + 1)), 1e-4) << k;
}

struct LevelCase {
    const char* name;
    float mix, noteScale, velocityScale, amount, bipolar, invert;
    int note, velocity;
    double expected;   // output on the note-on frame, without glide
};

const LevelCase kLevels[] = {
    {"TopNote", 0, 1, 1, 1, 0, 0, 127, 100, 0.0},
    {"BottomNote", 0, 1, 1, 1, 0, 0, 0, 100, -2.0},
    {"HalfNoteScale", 0, 0.5f, 1, 1, 0, 0, 127, 100, -1.0},
    {"Velocity64", 1, 1, 1, 1, 0, 0, 60, 64, 2.0 * 64 / 127 - 2},
    {"VelocityScaleHalf", 1, 1, 0.5f, 1, 0, 0, 60, 64, 2.0 * (0.5 * 64 / 127 + 0.5) - 2},
    {"AmountHalf", 1, 1, 1, 0.5f, 0, 0, 60, 1, 2.0 * (0.5 / 127 + 0.5) - 2},
    {"MixHalf", 0.5f, 1, 1, 1, 0, 0, 0, 127, -1.0},
    {"BipolarOne", 0, 1, 1, 1, 1, 0, 127, 100, 2.0},
    {"BipolarZero", 0, 1, 1, 1, 1, 0, 0, 100, -2.0},
    {"BipolarHalf", 0.5f, 1, 1, 1, 1, 0, 0, 127, 0.0},
    {"Inverted", 0, 1, 1, 1, 0, 1, 127, 100, -2.0},
    {"InvertedBipolar", 0, 1, 1, 1, 1, 1, 0, 100, 2.0},
};

class MidiTrigLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(MidiTrigLevel, NoteOnFrame)
{
    const LevelCase& c = GetParam();
    ModuleHarness h(new CVelocity);
    h.Set("Ramp", 0.0f);
    h.Set("Mix", c.mix);
    h.Set("Note", c.noteScale);
    h.Set("Velocity", c.velocityScale);
    h.Set("Amount", c.amount);
    h.Set("Bipolar", c.bipolar);
    h.Set("Inv", c.invert);
    h.NoteOn(700, c.note, c.velocity);
    h.Render(4);
    EXPECT_NEAR(h.Left()[700], c.expected, 1e-5) << c.name;
    EXPECT_NEAR(h.Left()[1000], c.expected, 1e-5) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Values, MidiTrigLevel, ::testing::ValuesIn(kLevels),
                         [](const ::testing::TestParamInfo<LevelCase>& i) { return std::string(i.param.name); });

TEST(MidiTrig, ConstantWithoutTrigger)
{
    // Velocity value 1 mixed half and half with note value 0, whatever the notes.
    ModuleHarness h(new CVelocity);
    h.Set("Trigger", 0.0f);
    h.Set("Ramp", 0.0f);
    h.Set("Mix", 0.5f);
    h.NoteOn(100, 127, 127);
    h.Controller(200, 123, 0);   // resets the values for its own frame only
    h.Render(4);
    for (size_t i = 0; i < h.Frames(); i++) ASSERT_FLOAT_EQ(h.Left()[i], i == 200 ? -2.0f : -1.0f) << i;
}

TEST(MidiTrig, NoteOffsAndAllNotesOff)
{
    ModuleHarness h(new CVelocity);
    h.Set("Ramp", 0.0f);
    h.NoteOn(100, 60, 127);
    h.NoteOff(200, 60);   // the output keeps following the last note-on
    h.Controller(300, 123, 0, 1);   // status 0xB1: ignored
    h.Controller(400, 123, 0);   // values back to 0 at this frame
    h.NoteOn(600, 60, 127);
    h.Render(4);
    EXPECT_FLOAT_EQ(h.Left()[99], -2.0f);
    EXPECT_FLOAT_EQ(h.Left()[100], 0.0f);
    EXPECT_FLOAT_EQ(h.Left()[250], 0.0f);
    EXPECT_FLOAT_EQ(h.Left()[350], 0.0f);
    EXPECT_FLOAT_EQ(h.Left()[399], 0.0f);
    EXPECT_FLOAT_EQ(h.Left()[400], -2.0f);
    EXPECT_FLOAT_EQ(h.Left()[600], 0.0f);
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

class MidiTrigVoice : public ::testing::TestWithParam<VoiceCase> {};

TEST_P(MidiTrigVoice, NoteReachesVoice)
{
    const VoiceCase& c = GetParam();
    ModuleHarness h(new CVelocity);
    h.Set("Ramp", 0.0f);
    h.SetVoiceNumber(3);
    h.AddEvent(300, 0x90, 60, 127, c.kind, c.flags);
    h.Render(2);
    EXPECT_FLOAT_EQ(h.Left()[400], c.taken ? 0.0f : -2.0f) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Events, MidiTrigVoice, ::testing::ValuesIn(kVoices),
                         [](const ::testing::TestParamInfo<VoiceCase>& i) { return std::string(i.param.name); });

TEST(MidiTrig, OutputLevelScalesEveryFrame)
{
    ModuleHarness h(new CVelocity);
    h.Set("Out", 0.5f);
    h.Render(2);
    EXPECT_FLOAT_EQ(h.Left()[0], -1.0f);
    // A level change glides over 64 frames.
    h.Set("Out", -1.0f);
    h.Render(1);
    EXPECT_NEAR(h.Left()[512 + 31], -2.0 * (0.5 - 1.5 * 32.0 / 64.0), 1e-5);
    EXPECT_FLOAT_EQ(h.Left()[512 + 100], 2.0f);
}

}   // namespace
