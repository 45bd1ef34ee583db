// Modulation of parameters: the modes, depth links with their curve, MIDI and external control.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Probe.h"

namespace {

constexpr int kN = 64;

// One parameter modulated by constant-level sources.
struct ModFixture {
    ProbePatch patch;
    CParam param;

    CProbe* AddSource(float level) { return patch.Add(new CProbe(CProbe::kConstant, level)); }
    // A module without inputs that needs them: it renders a block marked silent.
    CProbe* AddSilentSource() { return patch.Add(new CProbe(CProbe::kPass)); }
    void Modulate(CProbe* source, float amount)
    {
        int slot = param.m_iSourceCount++;
        param.SetModSource(slot, patch.BoxOf(source), amount);
    }
    CSignalBuffer* Evaluate(bool noDefault = false, CMidiEvents* events = nullptr)
    {
        patch.NextBlock();
        return param.EvaluateModulation(kN, events, events != nullptr, noDefault, false, false);
    }
};

}   // namespace

TEST(Modulation, ModesAndAmounts)
{
    struct Case {
        int mode;
        float min, max, value, source, amount, expected;
    } cases[] = {
        // Range-relative: positive terms scale by the room above, negative by the room below.
        {1, 0, 1, 0.5f, 1.0f, 1.0f, 1.0f},
        {1, 0, 1, 0.5f, -1.0f, 1.0f, 0.0f},
        {1, 0, 1, 0.2f, 0.5f, 1.0f, 0.6f},
        {1, 0, 1, 0.2f, -0.5f, 1.0f, 0.1f},
        {1, 0, 1, 0.8f, 0.5f, -0.5f, 0.6f},
        // Linear: terms scale by half the range.
        {0, 0, 1, 0.5f, 1.0f, 1.0f, 1.0f},
        {0, 0, 1, 0.5f, -1.0f, 1.0f, 0.0f},
        {0, 0, 1, 0.5f, 0.5f, 0.5f, 0.625f},
        {0, -1, 1, 0.0f, 0.5f, 1.0f, 0.5f},
        {0, 0, 10, 2.0f, 0.25f, 1.0f, 3.25f},
        // Clamped to the range.
        {0, 0, 1, 0.9f, 1.0f, 1.0f, 1.0f},
        {0, 0, 1, 0.1f, -1.0f, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " value " << c.value << " source " << c.source
                                        << " amount " << c.amount);
        ModFixture f;
        f.param.Init("Cut", 0x11, nullptr, c.min, c.max, c.value);
        f.param.m_iModMode = c.mode;
        f.Modulate(f.AddSource(c.source), c.amount);
        CSignalBuffer* s = f.Evaluate();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->m_iChannels, 1);
        EXPECT_EQ(s->m_iLength, kN);
        for (int i = 0; i < kN; i++) ASSERT_NEAR(s->m_pLeft[i], c.expected, 1e-6f);
        EXPECT_NEAR(f.param.m_fBaseValue, c.expected, 1e-6f);   // the moving value the editor shows
    }
}

TEST(Modulation, SumOfSourcesSkipsSilentOnesAndOffsetOnlyIsNotClamped)
{
    ModFixture f;
    f.param.Init("Cut", 0x11, nullptr, 0.0f, 1.0f, 0.5f);
    f.Modulate(f.AddSource(0.25f), 1.0f);
    f.Modulate(f.AddSilentSource(), 1.0f);
    f.Modulate(f.AddSource(0.5f), -0.5f);
    CSignalBuffer* s = f.Evaluate();
    ASSERT_NE(s, nullptr);
    EXPECT_NEAR(s->m_pLeft[kN - 1], 0.5f + 0.25f * 0.5f - 0.25f * 0.5f, 1e-6f);

    // Offset only: the value is left out and nothing is clamped.
    ModFixture g;
    g.param.Init("Cut", 0x11, nullptr, 0.0f, 1.0f, 0.9f);
    g.Modulate(g.AddSource(1.0f), 1.0f);
    g.Modulate(g.AddSource(1.0f), 1.0f);
    s = g.Evaluate(true);
    ASSERT_NE(s, nullptr);
    EXPECT_NEAR(s->m_pLeft[0], 1.0f, 1e-6f);
    EXPECT_NEAR(g.param.m_fBaseValue, 0.9f + 1.0f, 1e-6f);

    // Only silent sources: the plain value applies.
    ModFixture h;
    h.param.Init("Cut", 0x11, nullptr, 0.0f, 1.0f, 0.3f);
    h.Modulate(h.AddSilentSource(), 1.0f);
    EXPECT_EQ(h.Evaluate(), nullptr);
    EXPECT_EQ(h.param.m_fBaseValue, 0.3f);
}

// A source that holds one value gives a block of one value; one that moves anywhere, even in a
// single frame (the first, the last, one past a group of sixteen), gives every frame its own
// sum, alone, with a second source or clamped, in blocks of any length.
TEST(Modulation, EveryFrameFollowsASourceThatMovesAnywhere)
{
    struct Case {
        int frames;
        int at;   // the frame where the source leaves its level (-1: nowhere)
        float value;   // the parameter's value
        bool second;   // a second, constant source at amount 0.5
    } cases[] = {
        {256, -1, 0.5f, false}, {256, 0, 0.5f, false},  {256, 1, 0.5f, false},   {256, 15, 0.5f, false},
        {256, 16, 0.5f, false}, {256, 200, 0.5f, false}, {256, 255, 0.5f, false}, {250, 249, 0.5f, false},
        {250, 240, 0.5f, false}, {7, 6, 0.5f, false},    {7, -1, 0.5f, false},    {1, 0, 0.5f, false},
        {256, 255, 0.9f, false}, {256, 31, 0.95f, true}, {256, -1, 0.95f, true},  {100, 99, 0.2f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames, moving at " << c.at << ", value " << c.value
                                        << (c.second ? ", two sources" : ""));
        ModFixture f;
        f.param.Init("Cut", 0x11, nullptr, 0.0f, 1.0f, c.value);
        f.param.m_iModMode = 0;
        CProbe* src = f.AddSource(0.25f);
        src->m_iInjectAt = c.at;
        src->m_fInject = -0.75f;
        f.Modulate(src, 1.0f);
        if (c.second) f.Modulate(f.AddSource(0.5f), 0.5f);
        f.patch.NextBlock();
        CSignalBuffer* s = f.param.EvaluateModulation(c.frames, nullptr, false, false, false, false);
        ASSERT_NE(s, nullptr);
        for (int i = 0; i < c.frames; i++) {
            float x = i == c.at ? -0.75f : 0.25f;
            float sum = c.value + x * 0.5f + (c.second ? 0.5f * 0.25f : 0.0f);
            float expected = sum < 0.0f ? 0.0f : (sum > 1.0f ? 1.0f : sum);
            ASSERT_NEAR(s->m_pLeft[i], expected, 1e-6f) << "frame " << i;
        }
        // The next block of a source that holds its level gives one value again.
        src->m_iInjectAt = -1;
        f.patch.NextBlock();
        s = f.param.EvaluateModulation(c.frames, nullptr, false, false, false, false);
        ASSERT_NE(s, nullptr);
        float sum = c.value + 0.25f * 0.5f + (c.second ? 0.5f * 0.25f : 0.0f);
        for (int i = 0; i < c.frames; i++) ASSERT_NEAR(s->m_pLeft[i], sum > 1.0f ? 1.0f : sum, 1e-6f) << "frame " << i;
    }
}

TEST(Modulation, SourcesReceiveTheTargetRangeAndVoiceContext)
{
    ModFixture f;
    f.param.Init("Time", 0x11, nullptr, 0.0f, 8.0f, 1.0f);
    f.param.m_fVoiceContext[2] = 0.25f;
    CProbe* src = f.AddSource(0.5f);
    f.Modulate(src, 1.0f);
    ASSERT_NE(f.Evaluate(), nullptr);
    EXPECT_EQ(src->m_fSeenTargetMax, 8.0f);
    EXPECT_EQ(src->m_fVoiceContext[2], 0.25f);
}

// The depth of a linked parameter scales the terms: by its value (times its pitch range),
// per sample when it is modulated itself, and bent by the "Mod Link" curve.
TEST(Modulation, DepthLink)
{
    struct Case {
        const char* what;
        int rangeKind, rangeIndex;
        float linkValue;
        int power;   // curve type << 8 | strength, with units 8
        float value, expected;
    } cases[] = {
        {"half depth", 0, 0, 0.5f, -1, 0.5f, 0.7500005f},
        {"zero depth", 0, 0, 0.0f, -1, 0.5f, 0.5000005f},
        {"times 4", 3, 2, 0.125f, -1, 0.25f, 0.5000005f},
        {"linear curve 0%", 0, 0, 0.5f, 0x000, 0.5f, 0.7500005f},
        // strength 10, linear: k = 1.05, x = (0.5 - 1) k, factor (x + 1) 1.0900425 - 0.09004249 = 0.4277277
        {"linear curve 100%", 0, 0, 1.0f, 0x00A, 0.5f, 0.7138644f},
        // strength 5, parabolic: k = 0.625, factor ((x + 1) 0.76 + 0.24)^2 = 0.58140625
        {"parabolic 50%", 0, 0, 1.0f, 0x105, 0.5f, 0.7907036f},
        // at the top of the range every curve gives 1: depth 0.8
        {"exponential at 1", 0, 0, 0.8f, 0x20A, 1.0f, 1.4000005f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModFixture f;
        f.param.Init("Cut", 0x11 | (c.power >= 0 ? 0x80 : 0), nullptr, 0.0f, 1.0f, c.value);
        CParam link;
        link.Init("Mod", 0x11, nullptr, 0.0f, 1.0f, c.linkValue);
        link.m_iRangeKind = c.rangeKind;
        link.m_iRangeIndex = c.rangeIndex;
        f.param.m_pDepthParam = &link;
        if (c.power >= 0) {
            f.param.m_iUnits = 8;
            f.param.m_iPower = c.power;
        }
        f.Modulate(f.AddSource(1.0f), 1.0f);
        f.param.m_bClamp = 0;
        CSignalBuffer* s = f.Evaluate();
        ASSERT_NE(s, nullptr);
        EXPECT_NEAR(s->m_pLeft[3], c.expected, 2e-6f);
    }
}

TEST(Modulation, ModulatedDepthLinkScalesEverySample)
{
    ModFixture f;
    f.param.Init("Cut", 0x11, nullptr, 0.0f, 1.0f, 0.25f);
    f.param.m_bClamp = 0;
    CParam link;
    link.Init("Mod", 0x11, nullptr, 0.0f, 1.0f, 0.5f);
    link.m_iRangeKind = 3;
    link.m_iRangeIndex = 1;   // x2
    f.param.m_pDepthParam = &link;
    // The link moves from 0.5 to 0.75 by a source at 0.25 (mode 1).
    link.m_iModMode = 1;
    link.m_iSourceCount = 1;
    link.SetModSource(0, f.patch.BoxOf(f.AddSource(0.5f)), 1.0f);
    f.Modulate(f.AddSource(0.5f), 1.0f);

    CSignalBuffer* s = f.Evaluate();
    ASSERT_NE(s, nullptr);
    // term = source x amount x link signal x half range x link range (mode 0)
    EXPECT_NEAR(s->m_pLeft[0], 0.25f + 0.5f * 0.75f * 0.5f * 2.0f, 1e-6f);

    // Range-relative: the link signal and its range multiply the term before the room scaling.
    f.param.m_iModMode = 1;
    s = f.Evaluate();
    EXPECT_NEAR(s->m_pLeft[0], 0.25f + 0.5f * 0.75f * 2.0f * 0.75f, 1e-6f);
}

TEST(Modulation, StereoWhenLinkedDepthsDifferOrSourceIsStereo)
{
    ModFixture f;
    f.param.Init("Cut", 0x11, nullptr, 0.0f, 1.0f, 0.5f);
    CParam link;
    link.Init("Mod", 0x11, nullptr, 0.0f, 1.0f, 0.5f);
    link.m_fValue2 = 1.0f;
    f.param.m_pDepthParam = &link;
    f.Modulate(f.AddSource(-1.0f), 1.0f);
    CSignalBuffer* s = f.Evaluate();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->m_iChannels, 2);
    EXPECT_NEAR(s->m_pLeft[0], 0.5f - 0.5f * 0.5f, 1e-5f);
    EXPECT_NEAR(s->m_pRight[0], 0.0f, 1e-5f);

    // A stereo parameter of a stereo module follows a two-channel source side by side.
    ModFixture g;
    g.param.Init("Pan", 0x800011, nullptr, -1.0f, 1.0f, 0.0f);
    g.param.m_bStereo = 1;
    CProbe* src = g.AddSource(0.5f);
    src->m_iChannels = 2;
    g.Modulate(src, 1.0f);
    s = g.Evaluate();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->m_iChannels, 2);
    EXPECT_NEAR(s->m_pRight[10], 0.5f, 1e-6f);
}

// Velocity amount 64 and velocity 127 give a full-range push: v = 64 x 127 / 8128 = 1.
TEST(Modulation, MidiVelocityPressureAndControllers)
{
    CMidiEvents events;
    auto add = [&](int offset, int status, int d1, int d2, int kind, int flags) {
        MidiEvent& e = events.m_Events[events.m_iCount++];
        e.data1 = (uint8_t)d1;
        e.data2 = (int8_t)d2;
        e.kind = (int8_t)kind;
        e.flags = (uint8_t)flags;
        e.status = (uint8_t)status;
        e.offset = offset;
    };
    struct Case {
        const char* what;
        int amountByte, amount;
        int status, d1, d2, kind, flags;
        int sourceVoice;
        float expectedBefore, expectedAfter;
    } cases[] = {
        {"host note velocity", 2, 64, 0x90, 60, 127, -1, 0, -1, 0.25f, 1.0f},
        {"voice note velocity", 2, 64, 0x90, 60, 127, 3, 2, 2, 0.25f, 1.0f},
        {"note of another voice", 2, 64, 0x90, 60, 127, 4, 2, 2, 0.25f, 0.25f},
        {"note-off keeps velocity", 2, 64, 0x90, 60, 0, -1, 0, -1, 0.25f, 0.25f},
        {"channel pressure half", 1, 64, 0xD0, 64, 0, -2, 0, -1, 0.25f, 0.25f + 0.75f * (64.0f * 64 / 8128)},
        {"mod wheel negative", 0, -64, 0xB0, 1, 127, -2, 0, -1, 0.25f, 0.0f},
        // controller 74 starts at 0, below its centre 64
        {"controller 74 centre", 3, 127, 0xB1, 74, 64, -2, 0, -1, 0.0f, 0.25f},
        {"controller 74 top", 3, 64, 0xB0, 74, 127, -2, 0, -1, 0.0f, 0.25f + 0.75f * (64.0f / 4096 * 63)},
        {"voice pressure", 1, 127, 0xA0, 60, 127, 1, 8, 0, 0.25f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events.Clear();
        add(10, c.status, c.d1, c.d2, c.kind, c.flags);
        ModFixture f;
        f.param.Init("Cut", 0x4011, nullptr, 0.0f, 1.0f, 0.25f);
        f.param.m_iEventBits = 1;
        f.param.m_iSourceVoice = c.sourceVoice;
        f.param.m_iMidiAmounts = (int32_t)((uint32_t)(uint8_t)(int8_t)c.amount << (8 * c.amountByte));
        f.param.UpdateModBuffer();
        CSignalBuffer* s = f.Evaluate(false, &events);
        ASSERT_NE(s, nullptr);
        EXPECT_NEAR(s->m_pLeft[9], c.expectedBefore, 1e-6f);
        EXPECT_NEAR(s->m_pLeft[10], c.expectedAfter, 1e-5f);
        EXPECT_NEAR(s->m_pLeft[kN - 1], c.expectedAfter, 1e-5f);
    }
    // No event and no offset: nothing to apply, the plain value stands.
    events.Clear();
    ModFixture f;
    f.param.Init("Cut", 0x4011, nullptr, 0.0f, 1.0f, 0.25f);
    f.param.m_iEventBits = 1;
    f.param.m_iMidiAmounts = 64 << 16;
    CSignalBuffer* s = f.Evaluate(false, &events);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->m_pLeft[0], 0.25f);
}

TEST(Modulation, ExternalControlAddsItsRange)
{
    ModFixture f;
    f.param.Init("Cut", 0x11, nullptr, -2.0f, 2.0f, 0.0f);
    CSignalBuffer control;
    control.Init(256, true, 1);
    for (int i = 0; i < 256; i++) control.m_pLeft[i] = 0.125f;
    f.param.m_pControl = &control;
    f.param.m_bHasControl = 1;
    f.patch.NextBlock();
    CSignalBuffer* s = f.param.EvaluateModulation(kN, nullptr, false, false, true, false);
    ASSERT_NE(s, nullptr);
    EXPECT_NEAR(s->m_pLeft[5], 0.5f, 1e-6f);
}

TEST(Modulation, ToggleAndClearSources)
{
    CParam p;
    p.Init("Cut", 0x11, nullptr, 0.0f, 1.0f, 0.5f);
    const char* names[] = {"LFO1", "Env1", "LFO2", "Env2", "Step1", "HFO1", "S&H1", "Clock1"};
    for (const char* n : names) EXPECT_TRUE(p.ToggleModSource(n));
    EXPECT_EQ(p.m_iSourceCount, 8);
    EXPECT_TRUE(p.m_bModulated);
    EXPECT_NE(p.m_pModBuffer, nullptr);
    EXPECT_FALSE(p.ToggleModSource("Decay1"));   // a ninth is refused
    EXPECT_EQ(p.m_iSourceCount, 8);
    EXPECT_TRUE(p.ToggleModSource("Env1"));   // toggling a present name removes it
    EXPECT_EQ(p.m_iSourceCount, 7);
    EXPECT_STREQ(p.m_szSources[1], "LFO2");
    EXPECT_STREQ(p.m_szSources[6], "Clock1");
    EXPECT_TRUE(p.ToggleModSource("none"));
    EXPECT_EQ(p.m_iSourceCount, 0);
    EXPECT_FALSE(p.m_bModulated);
    EXPECT_EQ(p.m_pModBuffer, nullptr);

    EXPECT_FALSE(p.m_szSources.Allocated());   // no name left: the names' block is gone

    // A switch is never modulated, whatever its sources.
    CParam sw;
    sw.Init("Mode", 4, nullptr, 0.0f, 3.0f, 0.0f);
    sw.ToggleModSource("LFO1");
    EXPECT_FALSE(sw.m_bModulated);
}

// The source names live out of line: a parameter holds no names' block until a source is
// named, removing the last name frees it, a name moved down a slot survives the move, and a
// name is cut to the field's length. Voice clones never name a source.
TEST(Modulation, SourceNamesOnlyWhileNamed)
{
    CParam p;
    p.Init("Cut", 0x11, nullptr, 0.0f, 1.0f, 0.5f);
    EXPECT_FALSE(p.m_szSources.Allocated());
    EXPECT_STREQ(p.m_szSources[0], "");
    EXPECT_STREQ(p.m_szSources[-1], "");
    EXPECT_STREQ(p.m_szSources[kMaxModSources], "");
    EXPECT_FALSE(p.m_szSources.Set(kMaxModSources, "LFO1"));
    EXPECT_FALSE(p.m_szSources.Allocated());

    ASSERT_TRUE(p.ToggleModSource("LFO1"));
    ASSERT_TRUE(p.ToggleModSource("Env1"));
    EXPECT_TRUE(p.m_szSources.Allocated());
    ASSERT_TRUE(p.ToggleModSource("LFO1"));   // "Env1" moves to slot 0
    EXPECT_EQ(p.m_iSourceCount, 1);
    EXPECT_STREQ(p.m_szSources[0], "Env1");
    EXPECT_STREQ(p.m_szSources[1], "");
    EXPECT_TRUE(p.m_szSources.Allocated());
    ASSERT_TRUE(p.ToggleModSource("Env1"));
    EXPECT_EQ(p.m_iSourceCount, 0);
    EXPECT_FALSE(p.m_szSources.Allocated());

    const std::string longName(100, 'q');
    ASSERT_TRUE(p.ToggleModSource(longName.c_str()));
    EXPECT_EQ(std::string(p.m_szSources[0]), longName.substr(0, kSourceNameSize - 1));
    p.SetModSource(-1, nullptr, 0.0f);   // clearing every source frees the names
    EXPECT_FALSE(p.m_szSources.Allocated());
    ASSERT_TRUE(p.ToggleModSource("LFO2"));
    p.Init("Cut", 0x11, nullptr, 0.0f, 1.0f, 0.5f);   // so does a new start
    EXPECT_FALSE(p.m_szSources.Allocated());
    EXPECT_STREQ(p.m_szSources[0], "");
}

// A linked depth that only MIDI could move: with no amounts (or no events) its plain value
// stands and is what it shows; with a velocity amount and a note in the block it moves the
// depth from the note on. A curved link bends each side by its own value.
TEST(Modulation, LinkedDepthMovesOnlyWhenItsMidiCanMoveIt)
{
    CMidiEvents events;
    MidiEvent& e = events.m_Events[events.m_iCount++];
    e.data1 = 60;
    e.data2 = 127;
    e.kind = -1;
    e.flags = 0;
    e.status = 0x90;
    e.offset = 10;
    struct Case {
        const char* what;
        int amounts;   // the link's MIDI amounts
        bool withEvents;
        float atNote;   // the value at and after the note
    } cases[] = {
        // depth 0.5: 0.5 + 1 x 0.5 x 0.5 (half range)
        {"no amounts", 0, true, 0.7500005f},
        {"no events", 64 << 16, false, 0.7500005f},
        // velocity 127 at amount 64 pushes the link to its top: depth 1
        {"velocity amount", 64 << 16, true, 1.0000005f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModFixture f;
        f.param.Init("Cut", 0x11, nullptr, 0.0f, 1.0f, 0.5f);
        f.param.m_bClamp = 0;
        CParam link;
        link.Init("Mod", 0x4011, nullptr, 0.0f, 1.0f, 0.5f);
        link.m_iEventBits = 1;
        link.m_iMidiAmounts = c.amounts;
        link.UpdateModBuffer();
        link.m_fBaseValue = link.m_fBaseValue2 = -3.0f;
        f.param.m_pDepthParam = &link;
        f.param.m_iEventBits = 1;
        f.Modulate(f.AddSource(1.0f), 1.0f);
        CSignalBuffer* s = f.Evaluate(false, c.withEvents ? &events : nullptr);
        ASSERT_NE(s, nullptr);
        EXPECT_NEAR(s->m_pLeft[0], 0.7500005f, 1e-6f);
        EXPECT_NEAR(s->m_pLeft[10], c.atNote, 1e-6f);
        EXPECT_NEAR(s->m_pLeft[kN - 1], c.atNote, 1e-6f);
        if (c.atNote == 0.7500005f) {
            EXPECT_EQ(link.m_fBaseValue, 0.5f);   // the link shows its plain values
            EXPECT_EQ(link.m_fBaseValue2, 0.5f);
        }
    }

    // The curve of each side follows that side's value ("Mod Link" linear, strength 10).
    ModFixture f;
    f.param.Init("Cut", 0x91, nullptr, 0.0f, 1.0f, 0.5f);
    f.param.m_iUnits = 8;
    f.param.m_iPower = 0x00A;
    f.param.m_bClamp = 0;
    f.param.m_fValue2 = 1.0f;
    CParam link;
    link.Init("Mod", 0x11, nullptr, 0.0f, 1.0f, 1.0f);
    f.param.m_pDepthParam = &link;
    f.Modulate(f.AddSource(1.0f), 1.0f);
    CSignalBuffer* s = f.Evaluate();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->m_iChannels, 2);
    EXPECT_NEAR(s->m_pLeft[3], 0.7138644f, 2e-6f);   // as "linear curve 100%" of DepthLink
    EXPECT_NEAR(s->m_pRight[3], 1.5000005f, 2e-6f);   // at the top of the range the curve gives 1
}

// The modulation view draws the block the last evaluation handed over (ShownModulation), never
// the buffer the render writes: what a later evaluation writes reaches the view at its next
// take, and with it the offset mark of that evaluation.
TEST(Modulation, TheViewDrawsTheBlockTheEvaluationHandedOver)
{
    ModFixture f;
    f.param.Init("Cut", 0x11, nullptr, 0.0f, 1.0f, 0.5f);
    CProbe* source = f.AddSource(0.25f);
    f.Modulate(source, 1.0f);
    CSignalBuffer* view = f.param.ShownModulation();   // made as the view first draws
    ASSERT_NE(view, nullptr);
    CSignalBuffer* s = f.Evaluate();
    ASSERT_NE(s, nullptr);
    EXPECT_NE(view, s);
    EXPECT_EQ(f.param.ShownModulation(), view);
    EXPECT_EQ(view->m_iLength, kN);
    EXPECT_EQ(view->m_iChannels, 1);
    for (int i = 0; i < kN; i++) ASSERT_EQ(view->m_pLeft[i], s->m_pLeft[i]) << i;
    const float first = s->m_pLeft[0];
    EXPECT_NEAR(first, 0.625f, 1e-6f);

    // The render's next block moves the value; the view keeps its copy until it takes again.
    source->m_fLevel = -0.5f;
    s = f.Evaluate(true);
    EXPECT_NEAR(s->m_pLeft[0], -0.25f, 1e-6f);
    EXPECT_EQ(view->m_pLeft[0], first);
    EXPECT_EQ(f.param.ShownModulation(), view);
    for (int i = 0; i < kN; i++) ASSERT_EQ(view->m_pLeft[i], s->m_pLeft[i]) << i;
    EXPECT_TRUE(f.param.m_bOffset);
}
