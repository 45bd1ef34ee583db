// "Pattern": step timing against the host tempo, the notes and frequencies it plays, the
// arpeggio orders, note limits, the gate, one-shot cycles, stored data of every version, and
// bad timing words and stored selectors.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Containers.h"
#include "PatternRig.h"
#include "Storage.h"

namespace {

// Frequency of a sine from its interpolated rising zero crossings in [from, to).
double ZeroCrossingHz(const std::vector<float>& x, size_t from, size_t to, double rate = 44100.0)
{
    // Negative means no crossing found yet; real positions start at 0.
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = from + 1; i < to && i < x.size(); i++) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            // Linear interpolation between the two samples: -0.25 followed by 0.75 crosses a
            // quarter of a sample after i - 1.
            double t = (double)(i - 1) + (double)(-x[i - 1]) / (double)(x[i] - x[i - 1]);
            if (first < 0.0) first = t;
            last = t;
            crossings++;
        }
    }
    // One crossing spans no period. Returning 0 avoids a division by zero and fails any comparison
    // with an audible frequency.
    if (crossings < 2) return 0.0;
    // n crossings enclose n - 1 whole periods.
    return (crossings - 1) * rate / (last - first);
}

std::vector<int> Notes(const std::vector<PatEvent>& events)
{
    std::vector<int> r;
    for (const PatEvent& e : events) r.push_back(e.note);
    return r;
}

// ---------------------------------------------------------------------------------------

TEST(PatternTiming, SixteenStepsAtOneTwentyFollowTheExactStepLength)
{
    PatternRig rig(CRecorder::kSine);
    rig.Set(rig.m_pPat->m_pStepTime, 0.5f);
    rig.NoteOn(0, 60);
    // Sixteen steps of 5512.5 samples end at 88200; the extra 1000 frames bring in the seventeenth
    // note-on, which opens the next cycle.
    rig.RenderUntil(88200 + 1000);
    std::vector<PatEvent> on = rig.NoteOns();
    ASSERT_GE(on.size(), 17u);
    EXPECT_EQ(on[0].frame, 0);
    for (size_t k = 1; k <= 16; k++) {
        // Events sit on whole samples, so a step of 5512.5 shows as 5512 or 5513. The check
        // against the exact position below catches a rounding error that adds up over the steps.
        long gap = on[k].frame - on[k - 1].frame;
        EXPECT_TRUE(gap == 5512 || gap == 5513) << "step " << k << " gap " << gap;
        EXPECT_NEAR((double)on[k].frame, 5512.5 * (double)k, 1.0) << "step " << k;
    }
    // Default pattern, "Oct" 1: every step plays the held note an octave up.
    for (size_t k = 0; k < 16; k++) EXPECT_EQ(on[k].note, 72);
    // The sound: 261.63 Hz in the open half of a step, silence in the gated half.
    for (size_t k = 0; k < 4; k++) {
        // The gate closes about 2758 samples into the step. Measuring from 200 to 2600 stays
        // inside the open part, and 2900 to 5400 inside the closed part before the next step. The
        // frequency is that of key 60, although the note-on carries 72.
        size_t start = (size_t)on[k].frame;
        EXPECT_NEAR(ZeroCrossingHz(rig.m_Out, start + 200, start + 2600), 261.63, 0.5) << "step " << k;
        double tail = 0.0;
        for (size_t i = start + 2900; i < start + 5400; i++) tail = std::max(tail, (double)std::fabs(rig.m_Out[i]));
        EXPECT_LT(tail, 1e-6) << "step " << k;
    }
}

TEST(PatternTiming, GateClosesAfterItsShareOfTheStep)
{
    PatternRig rig;
    rig.Set(rig.m_pPat->m_pStepTime, 0.5f);
    rig.NoteOn(0, 60);
    rig.RenderUntil(5512 * 3);
    std::vector<PatEvent> on = rig.NoteOns(), off = rig.NoteOffs();
    ASSERT_GE(on.size(), 2u);
    ASSERT_GE(off.size(), 2u);
    // g = (int)(88200 x 0.5 / 16) + 1 = 2757; the note-off comes once the counter exceeds it.
    EXPECT_EQ(off[0].frame - on[0].frame, 2758);
    EXPECT_EQ(off[0].note, 72);
    EXPECT_NEAR((double)(off[1].frame - on[1].frame), 2758.0, 1.0);
}

TEST(PatternTiming, CyclesAtOneThirtyAverageTheExactLength)
{
    // 44100 x 60 x 16 / (130 x 4) = 81415.38 samples: whole cycles of 81415 or 81416.
    EXPECT_EQ(CNotePattern::CycleNumerator(44100, 2, 16) / CNotePattern::CycleDenominator(130, 2), 81415);
    // The remainder is the lost fraction of a sample, 200 / 520 = 0.3846 per cycle. It has to be
    // carried on: dropped, the sixth cycle would start 6 x 0.3846 = 2.3 samples early and miss the
    // tolerance below.
    EXPECT_EQ(CNotePattern::CycleNumerator(44100, 2, 16) % CNotePattern::CycleDenominator(130, 2), 200);
    EXPECT_EQ(CNotePattern::CycleDenominator(130, 2), 520);

    PatternRig rig(CRecorder::kConstant, 130);
    rig.NoteOn(0, 60);
    const int cycles = 6;
    // Rounds the cycle length up and adds 600 frames, so that the note-on opening the cycle after
    // the last one is rendered too.
    rig.RenderUntil(81416L * cycles + 600);
    std::vector<PatEvent> on = rig.NoteOns();
    ASSERT_GE(on.size(), (size_t)(16 * cycles + 1));
    for (int c = 1; c <= cycles; c++) {
        // With sixteen steps a cycle, note-on 16 x c is the first of cycle c, counted from 0.
        long start = on[(size_t)(16 * c)].frame, prev = on[(size_t)(16 * (c - 1))].frame;
        EXPECT_TRUE(start - prev == 81415 || start - prev == 81416) << "cycle " << c << ": " << start - prev;
        EXPECT_NEAR((double)start, 81415.3846 * c, 1.0) << "cycle " << c;
    }
}

TEST(PatternTiming, LoopOffPlaysOneCycleAndReleasesItsNote)
{
    PatternRig rig;
    rig.Set(rig.m_pPat->m_pLoop, 0.0f);
    rig.NoteOn(0, 60);
    // Two cycle lengths, so a pattern that wrongly looped would show more than sixteen note-ons.
    rig.RenderUntil(88200 * 2);
    std::vector<PatEvent> on = rig.NoteOns(), off = rig.NoteOffs();
    ASSERT_EQ(on.size(), 16u);
    ASSERT_FALSE(off.empty());
    // The cycle ends at 16 x 5512.5 = 88200, and the last note must be released there instead of
    // sounding on.
    EXPECT_NEAR((double)off.back().frame, 88200.0, 2.0);
    EXPECT_EQ(off.back().note, 72);
}

// ---------------------------------------------------------------------------------------

struct ArpCase {
    const char* name;
    int mode;
    // 0 stays in the played octave; 1 adds a second pass 12 semitones higher.
    int arp;
    std::vector<int> played;   // in order of the note-ons
    std::vector<int> expected;   // held notes as steps play them
};

TEST(PatternArpeggio, ModesOrderTheHeldNotes)
{
    // Where the keys are played as 64, 60, 67, sorted and played order give different results.
    // Up/Down does not repeat its end notes: 60, 64, 67, 64, 60. In the two-note case with an
    // octave, 60, 64, 60 reaches the low end, the octave rises, so 64 sounds as 76 and 60 as 72,
    // then it falls back to 64, 60.
    const ArpCase cases[] = {
        {"Up", 3, 0, {64, 60, 67}, {60, 64, 67, 60, 64, 67, 60}},
        {"Down", 4, 0, {64, 60, 67}, {67, 64, 60, 67, 64, 60, 67}},
        {"AsPlayed", 2, 0, {64, 60, 67}, {64, 60, 67, 64, 60, 67, 64}},
        {"Up/Down", 5, 0, {60, 64, 67}, {60, 64, 67, 64, 60, 64, 67}},
        {"Down/Up", 6, 0, {60, 64, 67}, {67, 64, 60, 64, 67, 64, 60}},
        {"Up over two octaves", 3, 1, {60, 64, 67}, {60, 64, 67, 72, 76, 79, 60}},
        // At the low end the direction turns and the octave steps before the next note.
        {"Up/Down steps the octave at the low end", 5, 1, {60, 64}, {60, 64, 60, 76, 72, 64, 60}},
        {"Off plays the latest note", 0, 0, {60, 64, 67}, {67, 67, 67, 67}},
    };
    for (const ArpCase& c : cases) {
        SCOPED_TRACE(c.name);
        PatternRig rig;
        rig.Set(rig.m_pPat->m_pMode, (float)c.mode);
        rig.Set(rig.m_pPat->m_pArp, (float)c.arp);
        // The chord arrives before the first step plays.
        for (size_t k = 0; k < c.played.size(); k++) rig.NoteOn(0, c.played[k]);
        rig.RenderUntil((long)(5512.5 * (double)c.expected.size()) - 100);
        std::vector<int> got = Notes(rig.NoteOns());
        ASSERT_GE(got.size(), c.expected.size());
        // Rendering goes on to a block boundary and can reach one step more: seven steps ask for
        // 38487 frames, get 38656, and the eighth step starts near 38587.
        got.resize(c.expected.size());
        std::vector<int> want;
        // The table lists held keys; the default "Oct" of 1 adds 12, so key 60 is expected as 72.
        for (int note : c.expected) want.push_back(note + 12);
        EXPECT_EQ(got, want);
    }
}

TEST(PatternArpeggio, UpPlaysEachNoteAtItsFrequency)
{
    PatternRig rig(CRecorder::kSine);
    rig.Set(rig.m_pPat->m_pMode, 3.0f);
    rig.NoteOn(0, 60);
    rig.NoteOn(0, 64);
    rig.NoteOn(0, 67);
    rig.RenderUntil(5513 * 3);
    const double hz[3] = {261.63, 329.63, 392.00};
    for (int k = 0; k < 3; k++) {
        // The window runs from 300 to 5100 samples into a step of 5512.5, clear of the notes
        // before and after it.
        size_t start = (size_t)(5512.5 * k) + 300;
        EXPECT_NEAR(ZeroCrossingHz(rig.m_Out, start, start + 4800), hz[k], 2.0) << "step " << k;
    }
}

TEST(PatternArpeggio, HoldKeepsReleasedNotesUntilANewChord)
{
    PatternRig rig;
    rig.Set(rig.m_pPat->m_pMode, 3.0f);
    rig.Set(rig.m_pPat->m_pHold, 1.0f);
    rig.NoteOn(0, 60);
    rig.NoteOn(0, 64);
    // Both keys go up during the first step, so the three steps after it can only come from the
    // kept list.
    rig.NoteOff(3000, 60);
    rig.NoteOff(3000, 64);
    rig.RenderUntil(5513 * 4);
    std::vector<int> got = Notes(rig.NoteOns());
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(std::vector<int>(got.begin(), got.begin() + 4), (std::vector<int>{72, 76, 72, 76}));
    // A new key after all were released starts a new list (and the pattern anew).
    long t = rig.m_lFrame;
    rig.NoteOn(t, 62);
    rig.RenderUntil(t + 5513 * 2);
    std::vector<PatEvent> on = rig.NoteOns();
    ASSERT_GE(on.size(), 6u);
    // Key 62 plays as 74. A leftover 60 or 64 would show up here as 72 or 76.
    EXPECT_EQ(on[on.size() - 2].note, 74);
    EXPECT_EQ(on.back().note, 74);
}

TEST(PatternArpeggio, WithoutHoldReleasingEveryKeyStops)
{
    PatternRig rig;
    rig.NoteOn(0, 60);
    // Frame 8000 lies in the second step (5512 to 11025), so two note-ons have been sent and a
    // third must not follow.
    rig.NoteOff(8000, 60);
    rig.RenderUntil(88200);
    EXPECT_EQ(rig.NoteOns().size(), 2u);
    ASSERT_FALSE(rig.NoteOffs().empty());
    // The sounding note may end at most one block after the key goes up.
    EXPECT_LE(rig.NoteOffs().back().frame, 8000 + 256);
}

// ---------------------------------------------------------------------------------------

struct LimitCase {
    const char* name;
    bool max;   // the limit set: Max, else Min
    int limit;
    int mode;   // 0 "Clamp", 1 "Wrap", 2 "Mirror", 3 "Mute"
    int computed;   // note before the limit
    int expected;
};

TEST(PatternLimits, NotesBeyondMinAndMaxFollowTheLimitMode)
{
    // Worked out: Wrap moves by octaves, 75 - 12 = 63 and 50 + 12 = 62. Mirror reflects the
    // excess, 72 - 3 = 69 and 60 + 10 = 70; an excess of 14 counts as 14 - 12 = 2, giving 70. Mute
    // still sends a note-on, with note 0.
    const LimitCase cases[] = {
        {"Max Clamp", true, 72, 0, 75, 72},
        {"Max Wrap", true, 72, 1, 75, 63},
        {"Max Mirror", true, 72, 2, 75, 69},
        {"Max Mute", true, 72, 3, 75, 0},
        {"Max Mirror over an octave", true, 72, 2, 86, 70},
        {"Min Clamp", false, 60, 0, 50, 60},
        {"Min Wrap", false, 60, 1, 50, 62},
        {"Min Mirror", false, 60, 2, 50, 70},
        {"Min Mute", false, 60, 3, 50, 0},
        {"inside the limits", true, 72, 2, 70, 70},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        PatternRig rig;
        CParam* p = c.max ? rig.m_pPat->m_pMax : rig.m_pPat->m_pMin;
        rig.Set(p, (float)c.limit);
        // The limit mode is kept in the limit's own parameter, so Min and Max can differ.
        p->m_iRangeIndex = c.mode;
        // The default octave adds 12 before the limit applies, so a computed 75 needs key 63.
        rig.NoteOn(0, c.computed - 12);
        // Far shorter than a step of 5512.5 samples, which is why exactly one note-on is expected.
        rig.RenderUntil(512);
        std::vector<PatEvent> on = rig.NoteOns();
        ASSERT_EQ(on.size(), 1u);
        EXPECT_EQ(on[0].note, c.expected);
    }
}

TEST(PatternLimits, EmptyScaleAndNegativeTranspositionStayInRange)
{
    // A scale with no allowed semitone shifts every note to the bottom.
    PatternRig rig;
    CEnvelopeContainer* p = rig.m_pPat->m_pPatterns[0];
    ASSERT_NE(p, nullptr);
    p->m_iScaleMask = 0;
    // The mask was written directly, so the table derived from it has to be rebuilt before
    // rendering.
    p->UpdateScaleTable();
    // Key 0 with a transposition of -12 aims below the lowest note; the result must still be note
    // 0.
    rig.Set(rig.m_pPat->m_pNoteParam, -12.0f);
    rig.Set(rig.m_pPat->m_pAutoTrans, 1.0f);
    rig.NoteOn(0, 0);
    rig.RenderUntil(512);
    std::vector<PatEvent> on = rig.NoteOns();
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ(on[0].note, 0);
    // The rig stores 0 where no frequency arrived, so this also checks that the recorder received
    // one in every frame.
    for (float f : rig.m_Pitch) EXPECT_TRUE(std::isfinite(f) && f > 0.0f);
}

// ---------------------------------------------------------------------------------------

// The module's stored bytes as another version would have written them.
std::vector<uint8_t> Stored(CNotePattern& m, int version)
{
    // Save() runs while the module carries the requested version number; the current one is put
    // back right after, leaving the module usable.
    m.m_iVersion = version;
    CStorage s;
    m.Save(&s);
    m.m_iVersion = kPatternFormatVersion;
    // Copies the bytes out, since s ends with this function.
    return std::vector<uint8_t>(s.m_pBuffer, s.m_pBuffer + s.m_nPos);
}

void LoadBytes(CNotePattern& m, const std::vector<uint8_t>& bytes)
{
    CStorage s;
    s.SetBuffer(bytes.data(), (unsigned)bytes.size());
    m.Load(&s);
}

TEST(PatternStorage, VersionThreeNoteValuesAreCentred)
{
    CNotePattern src;
    CEnvelopeContainer* p = src.m_pPatterns[0];
    ASSERT_NE(p, nullptr);
    p->m_Points[0][1] = 0.52f;   // (13 - 13) / 25 + 0.5
    p->m_Points[1][1] = 0.0f;   // below the range: a silent step
    p->m_Points[2][1] = 1.0f;   // (25 - 13) / 25 + 0.5 = 0.98
    // As version 3 this must come back as 127, while the test of the current version expects 200
    // to survive.
    src.m_pMax->SetValue(200.0f);
    std::vector<uint8_t> bytes = Stored(src, 3);

    CNotePattern m;
    LoadBytes(m, bytes);
    CEnvelopeContainer* q = m.m_pPatterns[0];
    ASSERT_NE(q, nullptr);
    EXPECT_FLOAT_EQ(q->m_Points[0][1], 0.5f);
    // A silent step is moved to the centre value, and its third field is set to -1 to mark it.
    EXPECT_FLOAT_EQ(q->m_Points[1][1], 0.5f);
    EXPECT_FLOAT_EQ(q->m_Points[1][2], -1.0f);
    EXPECT_NEAR(q->m_Points[2][1], 0.98f, 1e-6);
    EXPECT_EQ(m.m_pMin->m_fValue, 0.0f);
    EXPECT_EQ(m.m_pMax->m_fValue, 127.0f);
    // A version 3 stream fills only the first slot; the others stay null.
    for (int i = 1; i < kPatternCount; i++) EXPECT_EQ(m.m_pPatterns[i], nullptr);
}

TEST(PatternStorage, CurrentVersionKeepsEveryPattern)
{
    CNotePattern src;
    src.m_pPatterns[5] = new CEnvelopeContainer;
    CNotePattern::InitDefaultPattern(src.m_pPatterns[5]);
    src.m_pPatterns[5]->m_Points[3][1] = 0.75f;
    // The same value that version 3 turns into 0.5 must stay 0.52 here, which shows that the
    // centring is tied to the old version.
    src.m_pPatterns[0]->m_Points[0][1] = 0.52f;
    src.m_pMax->SetValue(200.0f);
    std::vector<uint8_t> bytes = Stored(src, kPatternFormatVersion);

    CNotePattern m;
    LoadBytes(m, bytes);
    ASSERT_NE(m.m_pPatterns[0], nullptr);
    ASSERT_NE(m.m_pPatterns[5], nullptr);
    EXPECT_EQ(m.m_pPatterns[1], nullptr);
    EXPECT_FLOAT_EQ(m.m_pPatterns[0]->m_Points[0][1], 0.52f);
    EXPECT_FLOAT_EQ(m.m_pPatterns[5]->m_Points[3][1], 0.75f);
    EXPECT_EQ(m.m_pPatterns[5]->m_iCount, 64);
    EXPECT_EQ(m.m_pMax->m_fValue, 200.0f);

    // A stream cut inside the patterns keeps what the module held.
    CNotePattern cut;
    // Differs from the 0.52 in the stream, so a partly applied load would be noticed.
    cut.m_pPatterns[0]->m_Points[0][1] = 0.25f;
    bytes.resize(bytes.size() - 40);
    LoadBytes(cut, bytes);
    ASSERT_NE(cut.m_pPatterns[0], nullptr);
    EXPECT_FLOAT_EQ(cut.m_pPatterns[0]->m_Points[0][1], 0.25f);
}

// ---------------------------------------------------------------------------------------

TEST(PatternSafety, UnsetTempoAndWildSelectorsStillStep)
{
    struct Case {
        const char* name;
        int tempo;
        float selector;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"tempo 0 counts as 120", 0, 0.0f}, {"negative tempo", -5, 0.0f}, {"huge selectors", 120, 1e9f},
        {"negative selectors", 120, -1e9f}, {"NaN selectors", 120, nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PatternRig rig;
        // Written after the rig is built, so g_fStepLength still holds the value for 120 BPM while
        // the tempo itself is unusable.
        g_iTempo = c.tempo;
        // Selector 0 marks the tempo cases, which leave the parameters at their defaults.
        if (c.selector != 0.0f || c.selector != c.selector) {
            for (CParam* p : {rig.m_pPat->m_pTempo, rig.m_pPat->m_pPattern, rig.m_pPat->m_pMode, rig.m_pPat->m_pOct,
                              rig.m_pPat->m_pArp, rig.m_pPat->m_pSteps, rig.m_pPat->m_pMin, rig.m_pPat->m_pMax,
                              rig.m_pPat->m_pVelocity, rig.m_pPat->m_pStepTime})
                rig.Set(p, c.selector);
        }
        rig.NoteOn(0, 60);
        // Beyond the MIDI range of 0 to 127, but it still fits the unsigned byte of the event.
        rig.NoteOn(10, 255);
        rig.RenderUntil(44100);
        for (float f : rig.m_Pitch) ASSERT_TRUE(std::isfinite(f));
        for (const PatEvent& e : rig.m_Events) {
            EXPECT_GE(e.note, 0);
            EXPECT_LE(e.note, 255);
            EXPECT_GE(e.velocity, 0);
        }
        // At 120 BPM steps start at 0, 5512.5 and so on up to 38587.5, eight of them before frame
        // 44100. With wild selectors the step count is left open.
        if (c.selector == 0.0f) {
            EXPECT_GE(rig.NoteOns().size(), 8u);
        }
    }
}

}   // namespace

// The editor's stop request (Tap, Record, the end of a recording) parks a running sequencer at
// the start of the next block, as its last note would, and no earlier; the held-key count of a
// recording goes with it only when asked.
TEST(PatternStop, TheRequestParksTheSequencerAtTheNextBlock)
{
    // The OR yields an int; the cast gives both list elements one type, without which the loop's
    // list type could not be deduced.
    for (const uint8_t request : {CNotePattern::kStopPattern, uint8_t(CNotePattern::kStopPattern | CNotePattern::kStopClearRecord)}) {
        PatternRig rig;
        CNotePattern* p = rig.m_pPat;
        rig.NoteOn(0, 60);
        // Four steps of sixteen, so the sequencer is stopped in the middle of a cycle.
        rig.RenderUntil(44100 / 2);
        ASSERT_TRUE(p->m_bRunning);
        ASSERT_LT(p->m_iStep, kPatternParked);
        // Any count other than 0 shows whether the request clears it.
        p->m_iRecHeld = 3;
        p->m_bStopRequest.store(request);
        // Storing the request changes nothing by itself; only the next block acts on it.
        EXPECT_TRUE(p->m_bRunning);
        rig.Block();
        // The block takes the request and resets it to 0, so it is not carried out again in a
        // later block.
        EXPECT_EQ(p->m_bStopRequest.load(), 0);
        EXPECT_FALSE(p->m_bRunning);
        // Parked means both this step value and a position of 1.0, with m_bRunning off.
        EXPECT_EQ(p->m_iStep, kPatternParked);
        EXPECT_EQ(p->m_fPos, 1.0f);
        EXPECT_EQ(p->m_iRecHeld, (request & CNotePattern::kStopClearRecord) ? 0 : 3);
        // A new key starts the pattern again from its first step.
        rig.NoteOff(rig.m_lFrame, 60);
        // Key 60 was still held through the stop. Its release comes first in the block, so 64
        // arrives with no key down.
        rig.NoteOn(rig.m_lFrame + 10, 64);
        rig.Block();
        EXPECT_TRUE(p->m_bRunning);
    }
}
