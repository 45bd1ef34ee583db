// Lookup curves, note tables, scales, tuning tables and note names.
#include "Tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Checks precomputed audio tables and note conversions against known points and against formulas
// worked out again in the test. The lookup curves live in one shared global object, which the
// fixture builds before each of its tests, so a test that frees them does not leave the next
// without data. The pitch tables are expected to be filled before any test asks for them, while
// the tuning test builds a table inside its own object and compares it with the global one. Scales
// and note names are plain lookups that need no setup.
class LookupTables : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test reads tables that
    // failed to build.
    void SetUp() override { ASSERT_TRUE(g_LookupTables.Build()); }
};

TEST_F(LookupTables, PinnedPoints)
{
    const KLookupTables& t = g_LookupTables;
    // The rows favour places where a curve turns or leaves its formula. The square flips between
    // 4096 and 4097, and the saw falls back to -1 at 8192. The exp curve is e^(8i/8192 - 8) at 0
    // and 4096, but at 8191 that would give about 0.999 and exactly 1 is expected. Index 0 of the
    // log and decibel tables must be finite although log(0) is not.
    struct Case {
        const char* table;
        const float* data;
        int index;
        double value;
        double tolerance;   // 0: exact
    } cases[] = {
        {"sine", t.m_pSine, 0, 0.0, 0},
        {"sine", t.m_pSine, 2048, 1.0, 0},
        {"sine", t.m_pSine, 6144, -1.0, 0},
        {"sine", t.m_pSine, 8192, 0.0, 0},
        {"cosine", t.m_pCosine, 0, 1.0, 0},
        {"cosine", t.m_pCosine, 4096, -1.0, 0},
        {"cosine", t.m_pCosine, 8192, 1.0, 0},
        {"triangle", t.m_pTriangle, 0, 0.0, 0},
        {"triangle", t.m_pTriangle, 2048, 1.0, 0},
        {"triangle", t.m_pTriangle, 2049, 1.00048828125, 0},
        {"triangle", t.m_pTriangle, 2050, 1.0, 0},
        {"triangle", t.m_pTriangle, 6145, -0.99951171875, 0},
        {"triangle", t.m_pTriangle, 8191, -1.0 / 2048, 0},
        {"triangle", t.m_pTriangle, 8192, 0.0, 0},
        {"saw", t.m_pSaw, 0, -1.0, 0},
        {"saw", t.m_pSaw, 4096, 0.0, 0},
        {"saw", t.m_pSaw, 8191, 1.0 - 2.0 / 8192, 0},
        {"saw", t.m_pSaw, 8192, -1.0, 0},
        {"square", t.m_pSquare, 0, -1.0, 0},
        {"square", t.m_pSquare, 4096, -1.0, 0},
        {"square", t.m_pSquare, 4097, 1.0, 0},
        {"square", t.m_pSquare, 8191, 1.0, 0},
        {"square", t.m_pSquare, 8192, -1.0, 0},
        {"log curve", t.m_pLogCurve, 0, 0.0, 1e-6},
        {"log curve", t.m_pLogCurve, 4096, std::log(0.5 + 1e-8) * 0.05428681020843589 + 0.9999999994571318, 1e-7},
        {"log curve", t.m_pLogCurve, 8192, 1.0, 1e-6},
        {"exp curve", t.m_pExpCurve, 0, std::exp(-8.0), 1e-9},
        {"exp curve", t.m_pExpCurve, 4096, std::exp(-4.0), 1e-8},
        {"exp curve", t.m_pExpCurve, 8191, 1.0, 0},
        {"exp curve", t.m_pExpCurve, 8192, 1.0, 0},
        {"10^x", t.m_pPow10, 0, 0.001, 1e-9},
        {"10^x", t.m_pPow10, 1023, std::pow(10.0, 1023 * 0.004101563 - 3), 1e-5},
        {"decibel", t.m_pDecibel, 0, 20 * std::log10(2e-10), 1e-4},
        {"decibel", t.m_pDecibel, 0, -193.98, 0.01},
        {"decibel", t.m_pDecibel, 1023, 20 * std::log10(1023 * 0.0087890625), 1e-5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.index));
        // Ends the test before a null table is indexed below.
        ASSERT_NE(c.data, nullptr);
        // The expected double is rounded to float first, because the table holds floats and the
        // comparison is exact.
        if (c.tolerance == 0)
            EXPECT_EQ(c.data[c.index], (float)c.value);
        else
            EXPECT_NEAR(c.data[c.index], c.value, c.tolerance);
    }
}

TEST_F(LookupTables, CurvesFollowTheirFormulasEverywhere)
{
    const KLookupTables& t = g_LookupTables;
    double worstSine = 0, worstLog = 0;
    // The end point is included, so each curve needs kLookupSize + 1 entries.
    for (int i = 0; i <= kLookupSize; ++i) {
        double d = i / 8192.0;
        worstSine = std::max(worstSine, std::fabs(t.m_pSine[i] - std::sin(2 * M_PI * d)));
        worstSine = std::max(worstSine, std::fabs(t.m_pCosine[i] - std::cos(2 * M_PI * d)));
        // Point 0 is left out because log(0) is infinite. This formula lacks the 1e-8 offset used
        // in the pinned case; at i = 1 that shifts the result by about 4.4e-6, within the 1e-5
        // limit.
        if (i > 0) worstLog = std::max(worstLog, std::fabs(t.m_pLogCurve[i] - (std::log(d) * 0.0542868 + 1.0)));
        // The triangle stays within its peak and trough and moves by one step per point.
        if (i > 0) {
            // Exact equality works because the points are multiples of 1/2048, which floats hold
            // exactly. Around the peak, 2048, 2049 and 2050 hold 1, 1 + 1/2048 and 1, so the turn
            // is also a single step.
            EXPECT_EQ(std::fabs(t.m_pTriangle[i] - t.m_pTriangle[i - 1]), 1.0f / 2048) << i;
        }
        // Keeps i + 1 from running past the last point.
        if (i < kLookupSize) {
            EXPECT_GE(t.m_pExpCurve[i + 1], t.m_pExpCurve[i]) << i;
        }
    }
    EXPECT_LT(worstSine, 1e-6);
    EXPECT_LT(worstLog, 1e-5);
    // Starts at 1 because the ratio needs a previous entry and the decibel formula has no finite
    // value at 0.
    for (int i = 1; i < kLevelTableSize; ++i) {
        // Level tables: 10^x rises by a constant ratio, the decibel table converts amplitude.
        EXPECT_NEAR(t.m_pPow10[i] / t.m_pPow10[i - 1], std::pow(10.0, 0.004101563), 1e-5);
        // Index i stands for amplitude i * 9 / 1024, so 512 is 4.5, or about 13.06 dB.
        EXPECT_NEAR(t.m_pDecibel[i], 20 * std::log10(i * 9.0 / 1024), 1e-4);
    }
}

TEST_F(LookupTables, AlignedAndRebuiltAfterFree)
{
    const float* tables[] = {g_LookupTables.m_pSine,     g_LookupTables.m_pCosine, g_LookupTables.m_pTriangle,
                             g_LookupTables.m_pSaw,      g_LookupTables.m_pSquare, g_LookupTables.m_pLogCurve,
                             g_LookupTables.m_pExpCurve, g_LookupTables.m_pPow10,  g_LookupTables.m_pDecibel};
    for (const float* p : tables) EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    const float* before = g_LookupTables.m_pSine;
    EXPECT_TRUE(g_LookupTables.Build());   // a second build changes nothing
    // An unchanged address shows that the second build did not allocate a new table.
    EXPECT_EQ(g_LookupTables.m_pSine, before);

    g_LookupTables.Free();
    EXPECT_FALSE(g_LookupTables.IsBuilt());
    EXPECT_EQ(g_LookupTables.m_pSine, nullptr);
    EXPECT_EQ(g_LookupTables.m_pDecibel, nullptr);
    g_LookupTables.Free();   // freeing twice is harmless
    ASSERT_TRUE(g_LookupTables.Build());
    EXPECT_EQ(g_LookupTables.m_pSine[2048], 1.0f);
    EXPECT_EQ(g_LookupTables.m_pSquare[4097], 1.0f);
}

TEST(PitchTables, BuiltAtLoadWithTheirFrequencies)
{
    // Read before this test calls InitPitchTables, so the flag must have been set earlier.
    EXPECT_TRUE(g_bPitchTablesBuilt);
    struct Case {
        int index;
        double hz;
    } notes256[] = {
        {57, 13.75},
        {117, 440.0},
        {24, 13.75 * std::pow(2.0, -33 / 12.0)},
        {105, 220.0},
        {0, 13.75 * std::pow(2.0, -57 / 12.0)},
    };
    // The tolerance scales with the frequency, so low notes are held to the same relative
    // precision as high ones. Entries follow 13.75 * 2^((index - 57) / 12): index 117 is 60
    // semitones up, and 13.75 * 32 = 440.
    for (const Case& c : notes256) EXPECT_NEAR(g_dNoteFreqTable[c.index], c.hz, c.hz * 1e-12) << c.index;
    EXPECT_NEAR(g_dNoteFreqTable[24], 2.0439, 1e-4);

    struct FCase {
        int note;
        float hz;
    } midi[] = {{69, 440.0f}, {9, 13.75f}, {57, 220.0f}, {36, 65.4064f}, {24, 32.7032f}, {127, 12543.854f}};
    // This table is indexed 48 lower than the double one: 440 Hz is at 69 here and at 117 there.
    for (const FCase& c : midi) EXPECT_NEAR(g_fMidiNoteFreq[c.note], c.hz, c.hz * 1e-6) << c.note;
    InitPitchTables();   // a second call changes nothing
    EXPECT_EQ(g_fMidiNoteFreq[69], 440.0f);
}

TEST(Scales, MasksAndNames)
{
    struct Case {
        int index;
        unsigned mask;
        const char* name;
    } cases[] = {
        {0, 0x1ffe, "Chromatic"},
        {1, 0x156a, "Ionian"},
        {7, 0xad6, "Locrain"},
        {11, 0xdb6, "Combination Diminish"},
        {22, 0x346, "Japanese Miyakobushi"},
        {24, 0xaaa, "Wholetone"},
        {28, 0x102, "5th Interval"},
        {29, 0x2, "Octave Interval"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(g_uScaleMasks[c.index], c.mask) << c.index;
        EXPECT_STREQ(g_pszScaleNames[c.index], c.name) << c.index;
    }
    // Bit s + 1 stands for semitone s above the root, so the root is bit 1 and semitone 11 is bit
    // 12. For example, 0x102 has bits 1 and 8 set: the root and the fifth, 7 semitones up.
    for (int i = 0; i < kScaleCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_uScaleMasks[i] & 1u, 0u) << "bit 0 is never set";
        EXPECT_NE(g_uScaleMasks[i] & 2u, 0u) << "every scale holds its root";
        EXPECT_EQ(g_uScaleMasks[i] >> 13, 0u) << "only twelve semitones";
        ASSERT_NE(g_pszScaleNames[i], nullptr);
    }
    // Ionian is the major scale: semitones 0 2 4 5 7 9 11.
    unsigned major = 0;
    for (int s : {0, 2, 4, 5, 7, 9, 11}) major |= 1u << (s + 1);
    EXPECT_EQ(g_uScaleMasks[1], major);
}

TEST(MicroTuning, BuildsForItsTuningOnce)
{
    CMicroTuning t;
    // -1 marks an object with no table built yet.
    EXPECT_EQ(t.m_iTuning, -1);
    t.BuildNoteFreqTable(440);
    EXPECT_EQ(t.m_iTuning, 440);
    EXPECT_NEAR(t.m_dNoteFreq[117], 440.0, 1e-9);
    EXPECT_NEAR(t.m_dNoteFreq[57], 13.75, 1e-12);
    EXPECT_NEAR(t.m_dNoteFreq[105], 220.0, 1e-9);
    // Compared exactly, so at 440 both tables must come out bit for bit the same.
    for (int i = 0; i < kNoteTableSize; ++i) EXPECT_EQ(t.m_dNoteFreq[i], g_dNoteFreqTable[i]) << i;

    // The same tuning again leaves the table alone (a marker survives).
    t.m_dNoteFreq[3] = -1.0;
    t.BuildNoteFreqTable(440);
    EXPECT_EQ(t.m_dNoteFreq[3], -1.0);

    // Another tuning rebuilds; Reset forces the next build.
    t.BuildNoteFreqTable(432);
    EXPECT_NEAR(t.m_dNoteFreq[117], 432.0, 1e-9);
    // The whole table scales with the tuning: 432 / 32 = 13.5.
    EXPECT_NEAR(t.m_dNoteFreq[57], 13.5, 1e-12);
    t.m_dNoteFreq[3] = -1.0;
    t.Reset();
    EXPECT_EQ(t.m_iTuning, -1);
    t.BuildNoteFreqTable(432);
    // A frequency is above zero, so the marker can only be gone if Reset made the same tuning
    // build again.
    EXPECT_GT(t.m_dNoteFreq[3], 0.0);

    // Notes outside the table are clamped to its first or last entry.
    EXPECT_EQ(t.NoteFreq(-7), t.m_dNoteFreq[0]);
    EXPECT_EQ(t.NoteFreq(300), t.m_dNoteFreq[255]);
}

TEST(NoteNames, NameAndString)
{
    struct Case {
        int note;
        const char* name;
        const char* string;
    } cases[] = {
        {0, "C-0", "C-0"},  {1, "C#0", "C#0"},   {57, "A-4", "A-4"},   {61, "C#5", "C#5"},
        {69, "A-5", "A-5"}, {119, "B-9", "B-9"}, {120, "C- ", "C-10"}, {127, "G- ", "G-10"},
    };
    // The octave is note / 12 and the letter note % 12: 61 = 5 * 12 + 1 gives C#5. The name keeps
    // to three characters and shows a blank for octave 10, while the string writes the octave out.
    for (const Case& c : cases) {
        EXPECT_STREQ(GetNoteName(c.note), c.name) << c.note;
        EXPECT_STREQ(GetNoteString(c.note), c.string) << c.note;
    }
    // A negative note gives a null pointer from one function and the text "null" from the other,
    // so only the first needs a null check.
    EXPECT_EQ(GetNoteName(-1), nullptr);
    EXPECT_STREQ(GetNoteString(-1), "null");
    EXPECT_EQ(std::strlen(GetNoteName(255)), 3u);
}

TEST(NoteNames, FrequencyToNote)
{
    struct Case {
        double hz;
        int note;
        int cents;
    } cases[] = {
        {440.0, 57, 0},  {466.16, 58, 0},  {220.0, 45, 0},   {880.0, 69, 0},
        {452.0, 57, 46}, {427.5, 57, -49}, {454.0, 58, -45}, {32.7032, 12, 0},
    };
    for (const Case& c : cases) {
        // 99 lies outside the range of the expected cents, so a call that leaves it unwritten
        // fails.
        int cents = 99;
        // The nearest note wins and the cents are cut toward zero. 452 Hz is 46.58 cents above
        // note 57 and gives 46; 454 Hz is 54 above it, so it becomes note 58 at -45.
        EXPECT_EQ(FreqToNote(c.hz, &cents), c.note) << c.hz;
        EXPECT_EQ(cents, c.cents) << c.hz;
    }
    // The cents pointer may be null when only the note is wanted.
    EXPECT_STREQ(GetNoteName(FreqToNote(440.0, nullptr)), "A-4");
    // Frequencies that name no note.
    for (double hz : {0.0, -440.0, (double)NAN, (double)INFINITY}) {
        int cents = 99;
        EXPECT_EQ(FreqToNote(hz, &cents), -1) << hz;
        // The cents are set to 0 even when no note is found, so the caller's old value does not
        // remain.
        EXPECT_EQ(cents, 0);
    }
}

}   // namespace
