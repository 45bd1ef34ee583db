// The amplifier measured from rendered blocks: gating by notes, velocity gain, declick and
// release timing, punch, power gain, constant-power pan, event ownership, resets, sleep and
// the saved form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Rig.h"
#include "Storage.h"
#include "TestSupport.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 44100;

// Declick off and "Trigger"/"Gate" as given: gains are then exact per sample.
void Switches(CAmplifier* a, float trigger, float gate, float declick)
{
    a->m_pTrigger->SetValue(trigger);
    a->m_pGate->SetValue(gate);
    a->m_pDeclick->SetValue(declick);
}

float Last(const std::vector<float>& v)
{
    return v.empty() ? 0.0f : v.back();
}

double PanLeft(float pan)
{
    int k = (int)(1024.0f * pan + 1024.0f);
    return 1.4142137 * std::cos(2.0 * kPi * k / 8192.0);
}
double PanRight(float pan)
{
    int k = (int)(1024.0f * pan + 1024.0f);
    return 1.4142137 * std::sin(2.0 * kPi * k / 8192.0);
}

}   // namespace

TEST(Amplifier, ParametersAsListed)
{
    BuildTables();
    CAmplifier a;
    struct Row {
        const char* name;
        float min, max, def;
    } rows[] = {{"Out", 0, 1, 1},      {"Amp", 0, 1, 0.5f},  {"Velocity", 0, 1, 1},  {"Pan", -1, 1, 0},
                {"Mod", 0, 1, 0.5f},   {"Trigger", 0, 1, 1}, {"Gate", 0, 1, 1},      {"Declick", 0, 1, 1},
                {"Panorama", 0, 1, 0}, {"Punch", -1, 1, 0},  {"Punch Mode", 0, 1, 0}};
    ASSERT_EQ(a.m_iParamCount, 11);
    for (int i = 0; i < 11; i++) {
        SCOPED_TRACE(rows[i].name);
        CParam* p = a.m_pParams[i];
        EXPECT_STREQ(p->m_pszName, rows[i].name);
        EXPECT_EQ(p->m_fMin, rows[i].min);
        EXPECT_EQ(p->m_fMax, rows[i].max);
        EXPECT_EQ(p->m_fDefault, rows[i].def);
        EXPECT_EQ(p->m_fValue, rows[i].def);
    }
    EXPECT_STREQ(a.m_pszType, "Amplifier");
    EXPECT_STREQ(a.m_pMod->m_pszLongName, "Amp Mod");
    EXPECT_EQ(a.m_pAmp->m_pDepthParam, a.m_pMod);
    EXPECT_STREQ(CAmplifier::kDeclickNames[a.m_pAmp->m_iPower], "Normal");
    EXPECT_EQ(CAmplifier::kDeclickHz[a.m_pAmp->m_iPower], 110.53f);
    EXPECT_EQ(a.m_pAmp->m_iFlags & 0x1000000u, 0x1000000u);
    // "Amp" shows value x 200 as a percentage.
    a.m_pAmp->SetValue(0.5f);
    EXPECT_STREQ(a.m_pAmp->GetValueText(), "100$");
}

TEST(Amplifier, SilentUntilTheFirstNote)
{
    AmpRig rig;
    rig.m_pSource->m_fFrequency = 440.0;
    rig.RenderBlocks(4);
    for (float v : rig.m_Left) ASSERT_EQ(v, 0.0f);

    rig.m_Left.clear();
    rig.NoteOn(100, 60, 127);
    rig.Render();
    for (int i = 0; i < 100; i++) ASSERT_EQ(rig.m_Left[i], 0.0f) << i;
    EXPECT_GT(testsupport::Peak(rig.m_Left.data() + 100, 156), 0.5);
}

TEST(Amplifier, VelocityGain)
{
    struct Case {
        int velocity;
        float sensitivity;
        double gain;
    } cases[] = {
        {127, 1.0f, 1.0}, {64, 1.0f, 64.0 / 127}, {1, 1.0f, 1.0 / 127}, {100, 0.5f, 100.0 / 127 * 0.5 + 0.5},
        {1, 0.0f, 1.0},   {127, 0.0f, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "velocity " << c.velocity << ", sensitivity " << c.sensitivity);
        AmpRig rig;
        Switches(rig.m_pAmp, 1, 1, 0);
        rig.m_pAmp->m_pVelocity->SetValue(c.sensitivity);
        rig.NoteOn(0, 60, c.velocity);
        rig.Render();
        EXPECT_NEAR(rig.m_Left.front(), c.gain, 1e-6);
        EXPECT_NEAR(rig.m_Left.back(), c.gain, 1e-6);
    }
}

TEST(Amplifier, LevelIsTwiceAmp)
{
    struct Case {
        float amp, gain;
        bool power;
    } cases[] = {{0.0f, 0.0f, false},
                 {0.25f, 0.5f, false},
                 {0.5f, 1.0f, false},
                 {1.0f, 2.0f, false},
                 // "Power Gain": the square root of the linear gain.
                 {0.5f, 1.0f, true},
                 {0.125f, 0.5f, true},
                 {0.02f, 0.2f, true},
                 {1.0f, 1.4142135f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Amp " << c.amp << (c.power ? " power" : ""));
        AmpRig rig;
        Switches(rig.m_pAmp, 0, 1, 0);   // no note needed with "Trigger" off
        rig.m_pAmp->m_pAmp->SetValue(c.amp);
        if (c.power) rig.m_pAmp->m_pAmp->m_iFlags2 |= 0x40;
        rig.Render();
        EXPECT_NEAR(rig.m_Left.front(), c.gain, 1e-6);
        EXPECT_NEAR(rig.m_Left.back(), c.gain, 1e-6);
    }
}

// The declick smoother reaches 1 - 1/e of a step after sample rate / (2 pi f) samples.
TEST(Amplifier, DeclickTimeConstant)
{
    for (int choice = 0; choice < CAmplifier::kDeclickChoices; choice++) {
        double hz = CAmplifier::kDeclickHz[choice];
        SCOPED_TRACE(testing::Message() << hz << " Hz");
        AmpRig rig;
        rig.m_pAmp->m_pAmp->m_iPower = choice;
        rig.NoteOn(0, 60, 127);
        rig.RenderBlocks(2);
        int k = 0;
        while (k < (int)rig.m_Left.size() && rig.m_Left[k] < 1.0 - std::exp(-1.0)) k++;
        EXPECT_NEAR(k + 1, kRate / (2 * kPi * hz), 1.0);
    }
    AmpRig off;
    off.m_pAmp->m_pDeclick->SetValue(0.0f);
    off.NoteOn(10, 60, 127);
    off.Render();
    EXPECT_EQ(off.m_Left[9], 0.0f);
    EXPECT_NEAR(off.m_Left[10], 1.0, 1e-6);
}

TEST(Amplifier, ReleaseFallsBelowMinus100dB)
{
    AmpRig rig;
    rig.NoteOn(0, 60, 127);
    rig.RenderBlocks(8);
    EXPECT_NEAR(Last(rig.m_Left), 1.0, 1e-5);   // the float smoother settles within a few ulps / c
    size_t release = rig.m_Left.size();
    rig.NoteOff(0, 60);
    rig.RenderBlocks(20);

    // The "Normal" smoother (110.53 Hz) takes ln(1e-5) / ln(1 - c) samples to fall by 100 dB.
    double c = 1.0 - std::exp(-2.0 * kPi * 110.53 / kRate);
    double expected = std::log(1e-5) / std::log(1.0 - c);
    size_t k = release;
    while (k < rig.m_Left.size() && rig.m_Left[k] >= 1e-5f) k++;
    EXPECT_NEAR((double)(k - release + 1), expected, 2.0);
    for (size_t i = k; i < rig.m_Left.size(); i++) ASSERT_LT(rig.m_Left[i], 1e-5f) << i - release;
    // Once the smoother is done the block is exact silence and marked so.
    CSignalBuffer* o = rig.Render();
    EXPECT_EQ(testsupport::Peak(rig.m_Left.data() + rig.m_Left.size() - 256, 256), 0.0);
    EXPECT_TRUE(o->m_bSilent);
}

// Block by block: the notes of the block, then the level at its end.
TEST(Amplifier, TriggerAndGate)
{
    struct Step {
        int on, off, velocity;   // note numbers, -1 = none
        double level;
    };
    struct Case {
        const char* name;
        float trigger, gate;
        std::vector<Step> steps;
    } cases[] = {
        {"gate: two notes, the second release closes",
         1,
         1,
         {{60, -1, 127, 1.0}, {64, -1, 127, 1.0}, {-1, 60, 0, 1.0}, {-1, 64, 0, 0.0}}},
        {"gate: a repeated note-on counts once", 1, 1, {{60, -1, 127, 1.0}, {60, -1, 127, 1.0}, {-1, 60, 0, 0.0}}},
        {"gate: releasing a note not held changes nothing", 1, 1, {{60, -1, 127, 1.0}, {-1, 61, 0, 1.0}}},
        {"trigger only: the level stays after release",
         1,
         0,
         {{60, -1, 64, 64.0 / 127}, {-1, 60, 0, 64.0 / 127}, {62, -1, 127, 1.0}}},
        {"no trigger: notes are ignored", 0, 1, {{-1, -1, 0, 1.0}, {60, -1, 1, 1.0}, {-1, 60, 0, 1.0}}},
        {"neither: constant", 0, 0, {{-1, -1, 0, 1.0}, {60, -1, 10, 1.0}, {-1, 60, 0, 1.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AmpRig rig;
        Switches(rig.m_pAmp, c.trigger, c.gate, 0);
        for (size_t s = 0; s < c.steps.size(); s++) {
            const Step& st = c.steps[s];
            if (st.on >= 0) rig.NoteOn(30, st.on, st.velocity);
            if (st.off >= 0) rig.NoteOff(30, st.off);
            rig.Render();
            EXPECT_NEAR(Last(rig.m_Left), st.level, 1e-6) << "block " << s;
        }
    }
}

TEST(Amplifier, ControllerResetOnTheFirstChannelOnly)
{
    struct Case {
        int status, controller;
        double after;
    } cases[] = {{0xB0, 123, 0.0}, {0xB1, 123, 1.0}, {0xB0, 120, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.status << " " << std::dec << c.controller);
        AmpRig rig;
        Switches(rig.m_pAmp, 1, 1, 0);
        rig.NoteOn(0, 60, 127);
        rig.Render();
        rig.Event(128, c.status, c.controller, 0, kMidiKindHostOther);
        rig.Render();
        EXPECT_NEAR(rig.m_Left[256 + 127], 1.0, 1e-6);
        EXPECT_NEAR(rig.m_Left[256 + 128], c.after, 1e-6);
        EXPECT_NEAR(Last(rig.m_Left), c.after, 1e-6);
    }
}

// A note event belongs to the module when it carries the module's voice (flag bit 1 and kind =
// voice number + 1) or, unmarked, is a host note.
TEST(Amplifier, NotesOfItsOwnVoiceOnly)
{
    struct Case {
        int flags, kind;
        bool opens;
    } cases[] = {{0x02, 3, true}, {0x02, 2, false}, {0x00, -1, true}, {0x00, -2, false}, {0x02, -1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << " kind " << c.kind);
        AmpRig rig;
        Switches(rig.m_pAmp, 1, 1, 0);
        rig.m_pAmp->m_iVoiceNumber = 2;
        rig.Event(0, 0x90, 60, 127, c.kind, c.flags);
        rig.Render();
        EXPECT_NEAR(Last(rig.m_Left), c.opens ? 1.0 : 0.0, 1e-6);
    }
}

TEST(Amplifier, VoiceCloneFollowsItsVoice)
{
    AmpRig rig;
    CAmplifier* master = rig.m_pAmp;
    Switches(master, 1, 1, 0);
    master->SetVoiceCount(1);
    CMachine* clone = master->Voice(0);
    ASSERT_NE(clone, nullptr);
    master->m_iVoiceNumber = -1;   // voice 0
    clone->m_iVoiceNumber = 0;   // voice 1
    rig.Event(0, 0x90, 60, 127, 1, 0x02);   // a note for voice 1
    rig.BeginBlock();
    CSignalBuffer* m = master->GetData(256);
    float masterLevel = m->m_pLeft[255];
    CSignalBuffer* v = clone->GetData(256);
    float cloneLevel = v->m_pLeft[255];
    rig.EndBlock();
    EXPECT_EQ(masterLevel, 0.0f);
    EXPECT_NEAR(cloneLevel, 1.0, 1e-6);
}

// A clone that was not rendered while events arrived starts again from a clean state.
TEST(Amplifier, MissedEventsReset)
{
    for (bool missed : {true, false}) {
        SCOPED_TRACE(missed ? "a note-off was missed" : "nothing was missed");
        AmpRig rig;
        Switches(rig.m_pAmp, 1, 1, 0);
        rig.NoteOn(0, 60, 127);
        rig.Render();
        EXPECT_NEAR(Last(rig.m_Left), 1.0, 1e-6);
        if (missed) rig.NoteOff(0, 60);
        rig.SkipBlock();
        rig.Render();
        EXPECT_NEAR(Last(rig.m_Left), missed ? 0.0 : 1.0, 1e-6);
    }
}

TEST(Amplifier, ConstantPowerPan)
{
    const float pans[] = {-1.0f, -0.5f, -0.1f, 0.0f, 0.3f, 0.5f, 1.0f};
    for (float pan : pans) {
        SCOPED_TRACE(testing::Message() << "pan " << pan);
        AmpRig rig(2, 1.0f, 0.5f, 2);   // stereo input 1.0 / 0.5
        Switches(rig.m_pAmp, 0, 1, 0);
        rig.m_pAmp->m_pPan->SetValue(pan);
        rig.Render();
        double l = rig.m_Left.back(), r = rig.m_Right.back() / 0.5;
        EXPECT_NEAR(l, PanLeft(pan), 1e-6);
        EXPECT_NEAR(r, PanRight(pan), 1e-6);
        EXPECT_NEAR(l * l + r * r, 2.0, 1e-5);   // constant power
    }
    AmpRig centre(2);
    Switches(centre.m_pAmp, 0, 1, 0);
    centre.Render();
    EXPECT_NEAR(centre.m_Left.back(), 1.0, 1e-6);
    EXPECT_NEAR(centre.m_Right.back(), 1.0, 1e-6);   // a mono input feeds both sides
    // A mono output is not panned.
    AmpRig mono(1);
    Switches(mono.m_pAmp, 0, 1, 0);
    mono.m_pAmp->m_pPan->SetValue(-1.0f);
    mono.Render();
    EXPECT_NEAR(mono.m_Left.back(), 1.0, 1e-6);
}

// Every block sets the Pan ramp's target again, so each block covers 256/1024 of the distance
// that is left, until the rest is below 1e-4 and the ramp snaps onto the knob.
TEST(Amplifier, PanGlidesTowardsTheKnob)
{
    AmpRig rig(2);
    Switches(rig.m_pAmp, 0, 1, 0);
    rig.Render();
    rig.m_pAmp->m_pPan->SetValue(-1.0f);
    rig.RenderBlocks(40);
    const float* l = rig.m_Left.data() + 256;
    EXPECT_NEAR(l[0], PanLeft(-1.0f / 1024), 1e-4);
    EXPECT_NEAR(l[255], PanLeft(-0.25f), 1e-4);
    EXPECT_NEAR(l[511], PanLeft(-(1.0f - 0.75f * 0.75f)), 1e-4);
    for (int i = 1; i < 40 * 256; i++) ASSERT_GE(l[i], l[i - 1]) << i;   // the left side only grows
    EXPECT_NEAR(rig.m_Left.back(), 1.4142137, 1e-6);
    EXPECT_EQ(rig.m_Right.back(), 0.0f);
}

// "Panorama": each new note takes the pan position of its note-on and keeps it.
TEST(Amplifier, PanoramaHoldsThePanOfTheNote)
{
    AmpRig rig(2);
    CAmplifier* a = rig.m_pAmp;
    Switches(a, 1, 1, 0);
    a->m_pPanorama->SetValue(1.0f);
    a->m_pPan->SetValue(0.5f);
    rig.RenderBlocks(40);   // the Pan ramp settles on 0.5
    rig.NoteOn(0, 60, 127);
    rig.Render();
    EXPECT_NEAR(rig.m_Left.back(), PanLeft(0.5f), 1e-6);
    a->m_pPan->SetValue(-0.5f);
    rig.RenderBlocks(40);   // the knob moves, the held note's position does not
    EXPECT_NEAR(rig.m_Left.back(), PanLeft(0.5f), 1e-6);
    EXPECT_NEAR(rig.m_Right.back(), PanRight(0.5f), 1e-6);

    // The next note glides to the knob's position within 64 samples.
    rig.NoteOff(0, 60);
    rig.NoteOn(0, 62, 127);
    rig.Render();
    const float* l = rig.m_Left.data() + rig.m_Left.size() - 256;
    EXPECT_GT(std::fabs(l[30] - PanLeft(-0.5f)), 0.1);
    EXPECT_NEAR(l[63], PanLeft(-0.5f), 1e-5);

    // Without "Trigger" the position never leaves the centre.
    AmpRig fixed(2);
    Switches(fixed.m_pAmp, 0, 1, 0);
    fixed.m_pAmp->m_pPanorama->SetValue(1.0f);
    fixed.m_pAmp->m_pPan->SetValue(0.5f);
    fixed.NoteOn(0, 60, 127);
    fixed.RenderBlocks(2);
    EXPECT_NEAR(fixed.m_Left.back(), 1.0, 1e-6);
    EXPECT_NEAR(fixed.m_Right.back(), 1.0, 1e-6);
}

// "Punch" scales the part of a modulated level above the knob: (1 + q) with q = Punch^2 x P
// for a positive Punch (P = 4 x Range - 1) and q = Punch otherwise.
TEST(Amplifier, PunchScalesTheLevelAboveTheKnob)
{
    struct Case {
        float punch;
        int range;
        double amp;
    } cases[] = {{0.0f, 0, 0.75}, {1.0f, 0, 1.5},    {-1.0f, 0, 0.5},  {1.0f, 1, 2.5},
                 {1.0f, 3, 8.5},  {0.5f, 0, 0.9375}, {-0.5f, 0, 0.625}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Punch " << c.punch << " range " << c.range);
        AmpRig rig;
        CAmplifier* a = rig.m_pAmp;
        Switches(a, 0, 1, 0);
        CTestSource* lfo = rig.AddSource(0.5f);
        a->m_pMod->SetValue(1.0f);   // full depth: Amp = 0.5 + 0.5 x 0.5
        a->m_pAmp->m_iSourceCount = 1;
        a->m_pAmp->SetModSource(0, rig.BoxOf(lfo), 1.0f);
        a->m_pPunch->SetValue(c.punch);
        a->m_pPunch->m_iRangeIndex = c.range;
        rig.Render();
        EXPECT_NEAR(rig.m_Left.back(), 2.0 * c.amp, 1e-4);
    }
}

// A closed gate whose level signal is modest throughout gives +0 gains without working them
// out; a level that is not a number or infinite anywhere in the block (through an external
// control) has them worked out, so its product with the closed gate breaks the module as the
// sample loop would. Levels that large but finite, and those below the gain floor (minus
// infinity), still give +0.
TEST(Amplifier, ClosedGateTakesItsShortcutOnlyOnModestLevels)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        int at;   // the odd value's sample (-1: none)
        float value;
        bool broken;
    } cases[] = {{-1, 0.0f, false}, {0, NAN, true},   {63, NAN, true},    {64, inf, true},   {150, NAN, true},
                 {200, NAN, true},  {255, inf, true}, {100, -inf, false}, {130, 3e38f, false}, {40, 2e6f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "at " << c.at << " value " << c.value);
        AmpRig rig;
        CAmplifier* a = rig.m_pAmp;
        Switches(a, 1, 1, 1);   // no note: the gate stays closed
        CSignalBuffer control;
        control.Init(kBlockFrames, false, 1);
        // A level that holds (its smoother rests from block to block), the odd value aside.
        for (int i = 0; i < kBlockFrames; i++) control.m_pLeft[i] = 0.25f;
        a->m_pAmp->m_pControl = &control;
        a->m_pAmp->m_bHasControl = 1;
        rig.RenderBlocks(2);
        ASSERT_FALSE(a->m_bBroken);
        if (c.at >= 0) control.m_pLeft[c.at] = c.value;
        rig.Render();
        EXPECT_EQ(a->m_bBroken != 0, c.broken);
        EXPECT_EQ(testsupport::Peak(rig.m_Left), 0.0);
        a->m_pAmp->m_bHasControl = 0;
        a->m_pAmp->m_pControl = nullptr;
    }
}

// A module silent for a second with nothing to react to stops pulling its input; a note
// wakes it. While the editor shows the patch, a master keeps running.
TEST(Amplifier, SleepsAfterASecondOfSilence)
{
    for (bool display : {false, true}) {
        SCOPED_TRACE(display ? "editor attached" : "no editor");
        AmpRig rig(1, 0.0f, 0.0f);
        rig.m_pSource->m_bMarkSilence = false;   // zeros, not marked silent
        rig.m_pPatch->m_bEditorAttached = display ? 1 : 0;
        Switches(rig.m_pAmp, 0, 1, 1);
        rig.RenderBlocks(200);
        int pulled = rig.m_pSource->m_iRenders;
        if (display) {
            EXPECT_EQ(pulled, 200);
            continue;
        }
        EXPECT_EQ(pulled, 44100 / 256 + 1);   // pulled until more than 44100 frames were silent
        rig.RenderBlocks(10);
        EXPECT_EQ(rig.m_pSource->m_iRenders, pulled);
        rig.NoteOn(0, 60, 100);
        rig.Render();
        EXPECT_EQ(rig.m_pSource->m_iRenders, pulled + 1);
        EXPECT_EQ(testsupport::Peak(rig.m_Left), 0.0);
    }
}

TEST(Amplifier, SavedFormRoundTrips)
{
    BuildTables();
    CAmplifier* a = new CAmplifier;
    for (int i = 1; i < a->m_iParamCount; i++) {
        CParam* p = a->m_pParams[i];
        p->SetValue(p->m_fMin + (p->m_fMax - p->m_fMin) * (p->IsSwitch() ? 1.0f : 0.1f * (float)i / 11.0f));
    }
    a->m_pAmp->m_iPower = 4;
    a->m_pAmp->m_iFlags2 |= 0x40;
    a->m_pPunch->m_iRangeIndex = 2;
    a->m_pMod->m_iRangeIndex = 1;
    CStorage s;
    s.WriteObject(a);
    // A damaged declick choice is taken as the nearest one.
    a->m_pAmp->m_iPower = 99;
    CStorage damaged;
    damaged.WriteObject(a);

    CAmplifier* b = new CAmplifier;
    s.Rewind();
    ASSERT_TRUE(s.ReadObject(b));
    EXPECT_EQ(b->m_iLoadedVersion, 1);
    for (int i = 0; i < b->m_iParamCount; i++)
        EXPECT_EQ(b->m_pParams[i]->m_fValue, a->m_pParams[i]->m_fValue) << b->m_pParams[i]->m_pszName;
    EXPECT_EQ(b->m_pAmp->m_iPower, 4);
    EXPECT_EQ(b->m_pAmp->m_iFlags2 & 0x40, 0x40);
    EXPECT_EQ(b->m_pPunch->m_iRangeIndex, 2);
    EXPECT_EQ(b->m_pMod->m_iRangeIndex, 1);

    CAmplifier* c = new CAmplifier;
    damaged.Rewind();
    ASSERT_TRUE(damaged.ReadObject(c));
    EXPECT_EQ(c->m_pAmp->m_iPower, 4);
    delete a;
    delete b;
    delete c;
}
