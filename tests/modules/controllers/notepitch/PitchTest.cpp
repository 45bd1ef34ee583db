// Pitch signals of "NotePitch": notes, tuning, transposition, pitch bend, glide, MPE channels
// and oversampling, measured from the pitch signals the pulled module receives and from the
// sound it renders from them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "FastMath.h"
#include "HostTiming.h"
#include "Recorder.h"
#include "TestSupport.h"

namespace {

constexpr int kRate = 44100;

// All samples of a pitch signal within a relative tolerance of a frequency.
::testing::AssertionResult AllNear(const std::vector<float>& x, double hz, double rel = 1e-6, size_t from = 0)
{
    if (x.size() <= from) return ::testing::AssertionFailure() << "empty signal";
    for (size_t i = from; i < x.size(); i++)
        if (std::fabs(x[i] - hz) > rel * hz)
            return ::testing::AssertionFailure() << "sample " << i << " is " << x[i] << ", expected " << hz;
    return ::testing::AssertionSuccess();
}

class PitchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_iSampleRate = kRate;
        g_fStepLength = 5512.5f;
    }
};

// ---------------------------------------------------------------------------------------

struct NoteCase {
    const char* name;
    int note;
    float octave;
    float noteParam;
    int tuningIndex;   // reference tuning 420 + index
    float tune;
    int tuneRange;   // Tune's range index
    double expected;
};

TEST_F(PitchTest, NotesGiveTheirFrequencies)
{
    const NoteCase cases[] = {
        {"note 69 is 220 Hz", 69, 3, 0, 20, 0, 1, 220.0},
        {"note 81 is 440 Hz", 81, 3, 0, 20, 0, 1, 440.0},
        {"note 57 is 110 Hz", 57, 3, 0, 20, 0, 1, 110.0},
        {"octave 4 doubles", 69, 4, 0, 20, 0, 1, 440.0},
        {"Note +1 is a semitone up", 69, 3, 1, 20, 0, 1, 220.0 * std::pow(2.0, 1.0 / 12)},
        {"Note -12 is an octave down", 69, 3, -12, 20, 0, 1, 110.0},
        {"tuning 420 Hz", 69, 3, 0, 0, 0, 1, 210.0},
        {"tuning 499 Hz", 69, 3, 0, 79, 0, 1, 249.5},
        {"Tune 1 at range 1 is two semitones", 69, 3, 0, 20, 1.0f, 1, 220.0 * exp2a(2.0f / 12)},
        {"Tune -0.5 at range 3 is half an octave down", 69, 3, 0, 20, -0.5f, 3, 220.0 * exp2a(-0.5f)},
        {"Tune 1 at range 0 is one semitone", 69, 3, 0, 20, 1.0f, 0, 220.0 * exp2a(1.0f / 12)},
        {"a damaged range index counts as one semitone", 69, 3, 0, 20, 1.0f, 7, 220.0 * exp2a(1.0f / 12)},
    };
    for (const NoteCase& c : cases) {
        SCOPED_TRACE(c.name);
        PitchRig rig(0, new CRecorder(CRecorder::kSine, 0.5f));
        CPitch* p = rig.m_pPitch;
        p->m_pOctave->SetValue(c.octave);
        p->m_pNote->SetValue(c.noteParam);
        p->m_pNote->m_iRangeIndex = c.tuningIndex;
        p->m_pTune->SetValue(c.tune);
        p->m_pTune->m_iRangeIndex = c.tuneRange;
        rig.NoteOn(0, c.note);
        std::vector<float> sound;
        for (int b = 0; b < 16; b++) {
            CSignalBuffer* out = rig.Block();
            EXPECT_TRUE(AllNear(rig.PitchOf(0), c.expected));
            sound.insert(sound.end(), out->m_pLeft, out->m_pLeft + 256);
        }
        EXPECT_NEAR(testsupport::DominantFrequency(sound.data(), sound.size(), kRate), c.expected, 0.002 * c.expected);
    }
}

TEST_F(PitchTest, NotesOutsideTheNoteRangeReachNoVoice)
{
    PitchRig rig(3);
    rig.m_pPitch->m_pNote->m_iPower = 60 | (72 << 8);   // notes 60..72
    rig.NoteOn(0, 59);
    rig.NoteOn(10, 73);
    rig.NoteOn(20, 66);
    rig.Block();
    const RecBlock& r = rig.Voice(0)->Last();
    ASSERT_EQ(r.events.size(), 3u);
    EXPECT_EQ((uint8_t)r.events[0].kind, kPitchKindNoVoice);
    EXPECT_EQ((uint8_t)r.events[1].kind, kPitchKindNoVoice);
    EXPECT_EQ(r.events[2].kind, 0);
    EXPECT_EQ(rig.m_pPitch->m_iHeldNotes, 1);
    EXPECT_EQ(rig.m_pPitch->m_aNoteVoice[59], -1);
    EXPECT_EQ(rig.m_pPitch->m_aNoteVoice[73], -1);
    EXPECT_TRUE(AllNear(rig.PitchOf(0), NoteHz(66 + 36), 1e-6, 20));

    // A highest note of 127 accepts every note number; frequencies stop at half the rate.
    PitchRig open(0);
    open.NoteOn(0, 130);
    open.Block();
    EXPECT_EQ(open.m_pPitch->m_iHeldNotes, 1);
    EXPECT_TRUE(AllNear(open.PitchOf(0), NoteHz(166)));
    open.NoteOn(0, 200);
    open.Block();
    EXPECT_TRUE(AllNear(open.PitchOf(0), 22050.0));
}

// ---------------------------------------------------------------------------------------
// Pitch bend.

struct BendCase {
    const char* name;
    int d1, d2;
    int tuneRange;
    bool bendOn;
    double factor;
};

TEST_F(PitchTest, PitchBendScalesTheFrequency)
{
    const BendCase cases[] = {
        {"centre", 0, 64, 1, true, 1.0},
        {"top at two semitones", 0x7F, 0x7F, 1, true, exp2a(0.99987793f * (2.0f / 12))},
        {"bottom at two semitones", 0, 0, 1, true, exp2a(-1.0f * (2.0f / 12))},
        {"top at an octave", 0x7F, 0x7F, 3, true, exp2a(0.99987793f)},
        {"half way up at six semitones", 0, 96, 2, true, exp2a(0.5f * 0.5f)},
        {"bend off", 0x7F, 0x7F, 1, false, 1.0},
    };
    for (const BendCase& c : cases) {
        SCOPED_TRACE(c.name);
        PitchRig rig(0);
        CPitch* p = rig.m_pPitch;
        p->m_pTune->m_iRangeIndex = c.tuneRange;
        if (!c.bendOn) p->m_pTune->m_iFlags2 &= ~1;
        rig.NoteOn(0, 69);
        rig.Block();
        rig.Send(100, 0xE0, c.d1, c.d2);
        rig.Block();
        std::vector<float> x = rig.PitchOf(0);
        x.resize(100);
        EXPECT_TRUE(AllNear(x, 220.0, 1e-6, 0)) << "before the bend";
        rig.Block();
        EXPECT_TRUE(AllNear(rig.PitchOf(0), 220.0 * c.factor, 1e-5, 0));
    }
}

TEST_F(PitchTest, PitchBendIsSmoothedAtTwoAndAHalfKilohertz)
{
    PitchRig rig(0);
    rig.NoteOn(0, 69);
    rig.Send(64, 0xE0, 0x7F, 0x7F);
    rig.Block();
    const std::vector<float>& x = rig.PitchOf(0);
    double target = 220.0 * exp2a(0.99987793f * (2.0f / 12));
    double c = 1.0 - std::exp(-15707.963 / kRate);
    EXPECT_NEAR(x[63], 220.0, 1e-4);
    // One pole: the distance to the target shrinks by 1 - c per sample.
    EXPECT_NEAR(x[64], 220.0 + (target - 220.0) * c, 1e-3);
    EXPECT_NEAR(x[65], 220.0 + (target - 220.0) * (1 - (1 - c) * (1 - c)), 1e-3);
    for (int i = 65; i < 256; i++) EXPECT_GE(x[i], x[i - 1] - 1e-4);
    EXPECT_NEAR(x[255], target, 1e-3);
}

// The smoothing follows the sample rate in force: a module that ran at another rate before
// smooths a bend exactly as one that ran at this rate from the start.
TEST_F(PitchTest, PitchBendSmoothingFollowsTheSampleRate)
{
    auto bent = [](bool otherRateFirst) {
        PitchRig rig(0);
        if (otherRateFirst) {
            g_iSampleRate = 96000;
            rig.Block();
            g_iSampleRate = kRate;
        }
        rig.NoteOn(0, 69);
        rig.Block();
        rig.Send(64, 0xE0, 0x7F, 0x7F);
        rig.Block();
        return rig.PitchOf(0);
    };
    const std::vector<float> after = bent(true), fresh = bent(false);
    ASSERT_EQ(after.size(), fresh.size());
    EXPECT_EQ(0, std::memcmp(after.data(), fresh.data(), sizeof(float) * fresh.size()));
    EXPECT_NE(fresh[64], fresh[255]);   // the bend moves within the block
}

TEST_F(PitchTest, PitchBendLateInABlockReachesEveryVoice)
{
    // A bend message near the end of a block: the voices rendered after the first must not
    // freeze the bend where its smoothing stood at the end of the first voice's pass.
    PitchRig rig(3);
    rig.NoteOn(0, 69);
    rig.NoteOn(0, 81);
    rig.Block();
    rig.Send(254, 0xE0, 0x7F, 0x7F);
    rig.Block();
    rig.Block();
    double factor = exp2a(0.99987793f * (2.0f / 12));
    int v69 = rig.m_pPitch->m_aNoteVoice[69], v81 = rig.m_pPitch->m_aNoteVoice[81];
    ASSERT_NE(v69, v81);
    EXPECT_TRUE(AllNear(rig.PitchOf(v69), 220.0 * factor, 1e-5));
    EXPECT_TRUE(AllNear(rig.PitchOf(v81), 440.0 * factor, 1e-5));
}

// ---------------------------------------------------------------------------------------
// Glide.

TEST_F(PitchTest, FixedPortamentoGlidesOverPortaSquaredSixteenths)
{
    struct Case {
        float porta;
        int power;
        double steps;   // glide length in samples
    } cases[] = {
        {1.0f, 0, 5512.0},
        {1.0f, 1, 11025.0},
        {0.5f, 0, 1378.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "porta " << c.porta << " power " << c.power);
        PitchRig rig(0);
        CPitch* p = rig.m_pPitch;
        p->m_pPorta->m_iRangeIndex = 0;   // "Fixed"
        p->m_pPorta->m_iPower = c.power;
        p->m_pPorta->SetValue(c.porta);
        rig.NoteOn(0, 57);   // the first note jumps
        rig.Block();
        EXPECT_TRUE(AllNear(rig.PitchOf(0), 110.0));
        rig.NoteOn(0, 69);   // 110 -> 220 Hz while 57 is held
        rig.Block();
        const std::vector<float>& x = rig.PitchOf(0);
        // Linear within the block: two steps at the note, then one per sample.
        double step = 110.0 / (p->m_fPortaTime);
        EXPECT_NEAR(p->m_fPortaTime, c.steps + (c.porta == 1.0f && c.power == 0 ? 0.5 : 0.0), 0.51);
        EXPECT_NEAR(x[0], 110.0 + 2 * step, 1e-4);
        EXPECT_NEAR(x[255], 110.0 + 257 * step, 1e-3);
        // The glide keeps moving towards the target without passing it.
        double last = x[255];
        for (int b = 0; b < 300; b++) {
            rig.Block();
            const std::vector<float>& y = rig.PitchOf(0);
            EXPECT_GE(y[255], last - 1e-4);
            EXPECT_LE(y[255], 220.0 + 1e-4);
            last = y[255];
        }
        EXPECT_NEAR(last, 220.0, 0.02 * 110.0);
    }
}

TEST_F(PitchTest, AutoPortamentoGlidesOnlyBetweenHeldNotes)
{
    PitchRig rig(0);
    CPitch* p = rig.m_pPitch;
    p->m_pPorta->SetValue(1.0f);   // "Auto" is the default
    rig.NoteOn(0, 57);
    rig.Block();
    rig.NoteOff(0, 57);
    rig.NoteOn(10, 69);   // nothing else held: jumps
    rig.Block();
    EXPECT_TRUE(AllNear(rig.PitchOf(0), 220.0, 1e-6, 10));
    rig.NoteOn(0, 81);   // 69 still held: glides
    rig.Block();
    const std::vector<float>& x = rig.PitchOf(0);
    EXPECT_GT(x[0], 220.0);
    EXPECT_LT(x[255], 260.0);
}

TEST_F(PitchTest, APolyphonicVoiceGlidesFromTheNearestReleasedPitch)
{
    PitchRig rig(1, new CRecorder(CRecorder::kConstant, 0.25f, 2000));
    CPitch* p = rig.m_pPitch;
    p->m_pPorta->m_iRangeIndex = 0;
    p->m_pPorta->SetValue(0.3f);
    rig.NoteOn(0, 45);   // voice 0, every voice starts at 55 Hz
    rig.Block();
    rig.NoteOn(0, 81);   // voice 1 glides to 440 Hz
    rig.Blocks(40);
    ASSERT_EQ(p->m_aNoteVoice[45], 0);
    ASSERT_EQ(p->m_aNoteVoice[81], 1);
    EXPECT_NEAR(rig.PitchOf(1)[255], 440.0, 1.0);
    rig.NoteOff(0, 45);   // voice 0 released at 55 Hz and falls silent
    rig.Blocks(20);
    rig.NoteOff(0, 81);   // voice 1 released at 440 Hz
    rig.Block();
    rig.NoteOn(100, 79);   // voice 1 still sounds: takes the silent voice 0, starts from 440 Hz, not 55
    rig.Block();
    ASSERT_EQ(p->m_aNoteVoice[79], 0);
    const std::vector<float>& x = rig.PitchOf(0);
    double target = NoteHz(79 + 36);
    EXPECT_GT(x[101], target);
    EXPECT_LT(x[101], 440.5);
    EXPECT_LT(x[255], x[101]);
}

// ---------------------------------------------------------------------------------------
// MPE.

TEST_F(PitchTest, MpeBendsOnlyTheVoiceOfItsChannel)
{
    PitchRig rig(3);
    rig.m_pPatch->SetMpe(MpeSettings{true, 0, 0});
    CPitch* p = rig.m_pPitch;
    p->SetMpeBendRange(48);
    rig.NoteOn(0, 69, 100, 1);
    rig.NoteOn(0, 81, 100, 2);
    rig.Block();
    int v1 = p->m_aNoteVoice[69], v2 = p->m_aNoteVoice[81];
    ASSERT_NE(v1, v2);
    rig.Send(0, 0xE1, 0, 80);   // channel 1: x = 0.25 at 48 semitones, one octave up
    rig.Block();
    EXPECT_TRUE(AllNear(rig.PitchOf(v1), 220.0 * exp2a(0.25f * 4.0f), 1e-6));
    EXPECT_TRUE(AllNear(rig.PitchOf(v2), 440.0, 1e-6));
    // The event reached the bent voice's chain only.
    bool seen = false;
    for (const RecEvent& e : rig.Voice(v1)->Last().events)
        if (e.status == 0xE1 && e.kind == v1 && (e.flags & 4)) seen = true;
    EXPECT_TRUE(seen);

    // The engine's range takes effect at the next bend message.
    p->SetMpeBendRange(12);
    rig.Send(0, 0xE1, 0, 80);
    rig.Block();
    EXPECT_TRUE(AllNear(rig.PitchOf(v1), 220.0 * exp2a(0.25f), 1e-6));
    // A global bend on channel 0 still moves every voice.
    rig.Send(0, 0xE0, 0, 0);
    rig.Blocks(2);
    EXPECT_TRUE(AllNear(rig.PitchOf(v2), 440.0 * exp2a(-2.0f / 12), 1e-5));
}

TEST_F(PitchTest, MpeStateOfAChannelIsReplayedAfterItsNoteOn)
{
    PitchRig rig(3);
    rig.m_pPatch->SetMpe(MpeSettings{true, 0, 0});
    CPitch* p = rig.m_pPitch;
    p->SetMpeBendRange(48);
    rig.Send(0, 0xE3, 0, 72);   // channel 3: bend 9216, x = 0.125
    rig.Send(0, 0xB3, 74, 90);   // timbre
    rig.Send(0, 0xD3, 33, 0);   // pressure
    rig.NoteOn(50, 69, 100, 3);
    rig.Block();
    int v = p->m_aNoteVoice[69];
    ASSERT_GE(v, 0);
    EXPECT_TRUE(AllNear(rig.PitchOf(v), 220.0 * exp2a(0.125f * 4.0f), 1e-6, 50));
    // Bend, timbre and pressure follow the note-on in the voice's stream, marked for it.
    const std::vector<RecEvent>& ev = rig.Voice(v)->Last().events;
    int at = -1;
    for (size_t i = 0; i < ev.size(); i++)
        if (ev[i].status == 0x93 && ev[i].data1 == 69) at = (int)i;
    ASSERT_GE(at, 0);
    EXPECT_EQ(ev[at].kind, v);
    EXPECT_EQ(ev[at].flags, 2 | 4);
    ASSERT_GE(ev.size(), (size_t)at + 4);
    const int status[3] = {0xE3, 0xB3, 0xD3};
    const int d1[3] = {0, 74, 33};
    const int d2[3] = {72, 90, 0};
    for (int i = 0; i < 3; i++) {
        const RecEvent& e = ev[at + 1 + i];
        EXPECT_EQ(e.status, status[i]);
        EXPECT_EQ(e.data1, d1[i]);
        EXPECT_EQ(e.data2, d2[i]);
        EXPECT_EQ(e.kind, v);
        EXPECT_EQ(e.flags, 2 | 4);
        EXPECT_EQ(e.offset, 50);
    }
}

// ---------------------------------------------------------------------------------------
// Oversampling and transposition.

TEST_F(PitchTest, AnOversampledTriggerSignalOversamplesThePitchSignal)
{
    PitchRig rig(0);
    CSignalBuffer trigger;
    trigger.Init(kBlockFrames, true, 16);
    rig.m_pPitch->m_pTriggerSignal = &trigger;
    rig.m_pPitch->m_bHasTriggerSignal = 1;
    rig.NoteOn(10, 69);
    rig.Block();
    const RecBlock& r = rig.Voice(0)->Last();
    EXPECT_EQ(r.oversampling, 16);
    EXPECT_EQ(r.oversamplingLog2, 4);
    ASSERT_EQ(r.pitch.size(), 256u * 16);
    EXPECT_FLOAT_EQ(r.pitch[159], (float)NoteHz(36));   // note 0 until the note at sample 10 x 16
    EXPECT_TRUE(AllNear(r.pitch, 220.0, 1e-6, 160));
}

// A steady pitch fills the rest of its block with one value, and a pass that would fill the
// same value again leaves the signal as it is: every voice, sounding or idle, must still hold
// its own pitch over the whole length after knobs move, notes start, block lengths change and
// voices go out of use and come back.
TEST_F(PitchTest, SteadyPitchSignalsHoldTheirPitchOverTheWholeBlock)
{
    PitchRig rig(3);   // Poly4
    CPitch* p = rig.m_pPitch;
    struct Step {
        const char* what;
        int length;
        std::function<void()> edit;
    };
    const std::vector<Step> steps = {
        {"a note", 256, [&] { rig.NoteOn(0, 57); }},
        {"the same again", 256, [] {}},
        {"Octave up", 256, [&] { p->m_pOctave->SetValue(4.0f); }},
        {"Octave held", 256, [] {}},
        {"a shorter block", 100, [] {}},
        {"a full block after it", 256, [] {}},
        {"Note up a semitone", 256, [&] { p->m_pNote->SetValue(1.0f); }},
        {"a second note", 256, [&] { rig.NoteOn(0, 64); }},
        {"a block of 37", 37, [&] { p->m_pNote->SetValue(0.0f); }},
        {"Poly2", 256, [&] { p->m_pMode->SetValue(1.0f); }},
        {"Poly4 again", 256, [&] { p->m_pMode->SetValue(3.0f); }},
        {"Octave down", 256, [&] { p->m_pOctave->SetValue(2.0f); }},
        {"held", 256, [] {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.edit();
        rig.Block(step.length);
        const int voices = CPitch::ModeVoices((int)p->m_pMode->m_fValue);
        const int shift = (int)p->m_pOctave->m_fValue * 12 + (int)p->m_pNote->m_fValue;
        for (int k = 0; k < voices; k++) {
            SCOPED_TRACE(k);
            const std::vector<float>& pitch = rig.PitchOf(k);
            ASSERT_EQ(pitch.size(), (size_t)step.length);
            EXPECT_TRUE(AllNear(pitch, NoteHz(p->m_aCurrentNote[k] + shift), 1e-5));
            for (size_t i = 1; i < pitch.size(); i++)
                ASSERT_EQ(pitch[i], pitch[0]) << "sample " << i;
        }
    }
}

// A later voice pass that finds its voice resting as its last pass left it keeps the signal as
// it stands. With that shortcut and without it (g_bIdleBlocks), every voice's pitch signal, the
// voices' pitches and the clock must come out the same, block for block, whatever changes
// between blocks: a note in a block of rest, a bend, a glide still moving, knobs, the tuning,
// the bend range, the mode, MPE channels, the block length.
TEST_F(PitchTest, RestingVoicesHoldWhatTheirFullPassWouldWrite)
{
    struct Edit {
        int block;
        std::function<void(PitchRig&)> apply;
    };
    struct Case {
        const char* name;
        int mode;
        std::vector<Edit> edits;
    };
    auto param = [](CParam* CPitch::*which, float v) {
        return [which, v](PitchRig& r) { (r.m_pPitch->*which)->SetValue(v); };
    };
    auto notes = [](std::vector<int> list, int offset = 0) {
        return [list, offset](PitchRig& r) {
            for (int n : list) r.NoteOn(offset, n);
        };
    };
    const std::vector<Case> cases = {
        {"a note arrives after blocks of rest",
         3,
         {{0, notes({57, 64})}, {6, notes({69}, 100)}, {14, [](PitchRig& r) { r.NoteOff(30, 57); }}}},
        {"pitch bend and back",
         3,
         {{0, notes({57, 64})},
          {6, [](PitchRig& r) { r.Send(200, 0xE0, 0x7F, 0x7F); }},
          {14, [](PitchRig& r) { r.Send(0, 0xE0, 0, 64); }}}},
        {"a glide still moving",
         3,
         {{0, param(&CPitch::m_pPorta, 0.3f)},
          {0, notes({57})},
          {6, [](PitchRig& r) { r.NoteOff(0, 57); }},
          {9, notes({69})}}},
        {"Octave, Note and Tune moved",
         3,
         {{0, notes({57, 64, 71})},
          {6, param(&CPitch::m_pOctave, 4.0f)},
          {9, param(&CPitch::m_pNote, 2.0f)},
          {14, param(&CPitch::m_pTune, 0.25f)}}},
        {"tuning and bend range",
         3,
         {{0, notes({57, 64})},
          {6, [](PitchRig& r) { r.m_pPitch->m_pNote->m_iRangeIndex = 12; }},
          {9, [](PitchRig& r) { r.m_pPitch->m_pTune->SetValue(0.5f); }},
          {14, [](PitchRig& r) { r.m_pPitch->m_pTune->m_iRangeIndex = 3; }}}},
        {"mode changes",
         3,
         {{0, notes({57, 64, 71})},
          {6, param(&CPitch::m_pMode, 1.0f)},
          {9, param(&CPitch::m_pMode, 3.0f)},
          {14, param(&CPitch::m_pMode, 7.0f)}}},
        {"MPE channels",
         3,
         {{0,
           [](PitchRig& r) {
               r.m_pPatch->SetMpe(MpeSettings{true, 0, 0});
               r.m_pPitch->SetMpeBendRange(48);
               r.NoteOn(0, 69, 100, 1);
               r.NoteOn(0, 81, 100, 2);
           }},
          {6, [](PitchRig& r) { r.Send(0, 0xE1, 0, 80); }},
          {9, [](PitchRig& r) { r.Send(10, 0xE2, 0, 20); }}}},
    };
    // Edits come after two blocks of one length (blocks 6, 9 and 14), so that the voices rest.
    const int lengths[] = {256, 256, 256, 100, 256, 256, 256, 256, 256, 256, 256, 37, 1, 256, 256, 256, 256, 256};
    const int blocks = 18;
    struct Run {
        std::vector<float> signals;
        std::vector<double> pitches;
        std::vector<int> clocks;
        uint32_t rested = 0;
    };
    auto render = [&](const Case& c, bool shortcut) {
        const bool saved = g_bIdleBlocks;
        g_bIdleBlocks = shortcut;
        Run out;
        PitchRig rig(c.mode);
        CPitch* p = rig.m_pPitch;
        for (int b = 0; b < blocks; b++) {
            for (const Edit& e : c.edits)
                if (e.block == b) e.apply(rig);
            rig.Block(lengths[b]);
            const int voices = CPitch::ModeVoices((int)p->m_pMode->m_fValue);
            for (int k = 0; k < voices; k++) {
                const std::vector<float>& x = rig.PitchOf(k);
                out.signals.insert(out.signals.end(), x.begin(), x.end());
                out.pitches.push_back(p->m_aPitch[k]);
            }
            out.clocks.push_back(p->m_iClock);
        }
        out.rested = p->m_iRestedPasses;
        g_bIdleBlocks = saved;
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Run fast = render(c, true);
        const Run full = render(c, false);
        EXPECT_GT(fast.rested, 8u) << "the shortcut ran";
        EXPECT_EQ(full.rested, 0u);
        ASSERT_EQ(fast.signals.size(), full.signals.size());
        size_t at = 0;
        while (at < full.signals.size() && std::memcmp(&fast.signals[at], &full.signals[at], sizeof(float)) == 0) at++;
        EXPECT_EQ(at, full.signals.size()) << "first difference at " << at << ": " << fast.signals[at] << " against "
                                           << full.signals[at];
        ASSERT_EQ(fast.pitches.size(), full.pitches.size());
        EXPECT_EQ(0, std::memcmp(fast.pitches.data(), full.pitches.data(), sizeof(double) * full.pitches.size()));
        EXPECT_EQ(fast.clocks, full.clocks);
    }
}

TEST_F(PitchTest, MonoModuleUpstreamOfAnAllocatorTransposesEachVoice)
{
    // Outer "NotePitch" (Poly2) -> inner "NotePitch" (Mono, an octave up) -> recorder.
    PitchRig rig(1);
    CPitch* outer = rig.m_pPitch;
    CPitch* inner = new CPitch;
    rig.m_aOwned.push_back(inner);
    inner->m_pOctave->SetValue(4.0f);
    // Re-wire: outer pulls inner, inner pulls the recorder.
    outer->m_iInputCount = 0;
    rig.Attach(inner, 2, 5);
    rig.Connect(outer, inner);
    rig.Connect(inner, rig.m_pRec);
    rig.NoteOn(0, 57);
    rig.NoteOn(0, 69);
    rig.Blocks(2);
    ASSERT_EQ(inner->m_iVoiceCount, 1);
    ASSERT_NE(inner->m_pVoices[0], nullptr);
    EXPECT_NE(inner->m_pVoices[0], inner);
    EXPECT_EQ(inner->m_pVoices[0]->m_pMaster, inner);
    EXPECT_TRUE(AllNear(rig.PitchOf(outer->m_aNoteVoice[57]), 220.0, 1e-5));
    EXPECT_TRUE(AllNear(rig.PitchOf(outer->m_aNoteVoice[69]), 440.0, 1e-5));
}

}   // namespace
