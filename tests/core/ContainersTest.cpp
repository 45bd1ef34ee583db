/*
 * Exercises the envelope and stick-data containers: saving and loading, stored images of older or
 * damaged data, the scale table, and point edits that must carry the loop markers along. Round
 * trips write to a storage, rewind it and read it back, while the loading tests build an image
 * word by word and load it through a RecordingStorage, whose errors they then inspect. Several
 * images end with a known number, which reads back correctly only if the loader consumed exactly
 * its own bytes. Fill supplies state that is hard to keep bit for bit; Ramp supplies simple times
 * for the editing tests.
 */
#include "Containers.h"
#include "ImageBuilder.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

using testimage::Image;
using testimage::RecordingStorage;

namespace {

// Widens one row of the table to int, so a mismatch prints twelve readable numbers.
std::vector<int> Row(const CEnvelopeContainer& c, int r)
{
    return std::vector<int>(c.m_iScaleTable[r], c.m_iScaleTable[r] + 12);
}

// A container with awkward values: signed zeros, denormals, infinities, a NaN payload.
void Fill(CEnvelopeContainer& c, int count)
{
    // Five values spread over four columns: the start shifts by one with each point, so every
    // value reaches every column once there are five points. The factor i + 1 keeps the finite
    // nonzero ones distinct between points.
    const float specials[] = {-0.0f, 1e-42f, std::numeric_limits<float>::infinity(), 0.1f, -1.5f};
    c.m_iCount = count;
    for (int i = 0; i < count; ++i)
        for (int k = 0; k < 4; ++k) c.m_Points[i][k] = specials[(i + k) % 5] * float(i + 1);
    // Copied as raw bits because the payload has to survive unchanged. With no points there is no
    // last one, and the index would be -1.
    uint32_t nanBits = 0x7fc01234u;
    if (count) std::memcpy(&c.m_Points[count - 1][3], &nanBits, 4);
    // Both markers stay inside the points for any count above 0: 10 points give 3 and 5, 100
    // points give 33 and 50.
    c.m_iMarker1 = count / 3;
    c.m_iMarker2 = count / 2;
    c.m_iFlag = 3;
    c.m_iScaleMask = 0x156a;
    // Has to follow the new mask: SameSavedState compares the table too, and a loaded container is
    // expected to have one matching its mask.
    c.UpdateScaleTable();
}

// Points are compared as bytes, since == would call two equal NaNs different and the two zeros the
// same. The counts are compared first, so the length of the memcmp holds for both sides.
// m_bChanged and m_fGrid are left out of the comparison.
bool SameSavedState(const CEnvelopeContainer& a, const CEnvelopeContainer& b)
{
    return a.m_iCount == b.m_iCount && a.m_iMarker1 == b.m_iMarker1 && a.m_iMarker2 == b.m_iMarker2 &&
        a.m_iFlag == b.m_iFlag && a.m_iScaleMask == b.m_iScaleMask &&
        std::memcmp(a.m_Points, b.m_Points, sizeof(float) * 4 * size_t(a.m_iCount)) == 0 &&
        std::memcmp(a.m_iScaleTable, b.m_iScaleTable, sizeof a.m_iScaleTable) == 0;
}

// A module-like object that stores a container inline between two of its own ints.
struct Holder : CObj {
    CEnvelopeContainer env;
    // The tests store other numbers here, so a -1 after loading shows a word that was never read.
    int before = -1, after = -1;
    void Save(CStorage* s) override
    {
        s->WriteInt(&before);
        // Called directly, without WriteObject, so the container's words sit between the two ints
        // with no frame around them. If Load takes one word too many or too few, after comes back
        // wrong.
        env.Save(s);
        s->WriteInt(&after);
    }
    void Load(CStorage* s) override
    {
        s->ReadInt(&before);
        env.Load(s);
        s->ReadInt(&after);
    }
};

// Writes the stored form by hand: the flag exists from version 3 on and the mask from version 5
// on, which makes a version 5 header six words or 24 bytes. Value k of point p is p + k/4, so the
// third value of point 2 is 2.5. A perPoint of 0 writes a header that promises points without
// supplying them.
Image Envelope(int version, int m1, int m2, int count, int flag, unsigned mask, int perPoint)
{
    Image i;
    i.i32(version).i32(m1).i32(m2).i32(count);
    if (version >= 3) i.i32(flag);
    if (version >= 5) i.u32(mask);
    for (int p = 0; p < count; ++p)
        for (int k = 0; k < perPoint; ++k) i.f32(float(p) + 0.25f * float(k));
    return i;
}

}   // namespace

TEST(EnvelopeContainer, ConstructedState)
{
    CEnvelopeContainer c;
    EXPECT_EQ(c.m_iCount, 0);
    // The markers start at 2 although there are no points, so a marker beyond the count is a legal
    // state that other code has to expect.
    EXPECT_EQ(c.m_iMarker1, 2);
    EXPECT_EQ(c.m_iMarker2, 2);
    EXPECT_EQ(c.m_iFlag, 1);
    EXPECT_EQ(c.m_iScaleMask, 0xffffffffu);
    EXPECT_EQ(c.m_bChanged, 0);
    EXPECT_EQ(c.m_fGrid, -1.0f);
    for (int r = 0; r < 12; ++r) EXPECT_EQ(Row(c, r), std::vector<int>(12, 0));   // all allowed
}

TEST(EnvelopeContainer, ScaleTable)
{
    CEnvelopeContainer c;
    // Bit n + 1 of the mask stands for semitone n, hence 0x2 for semitone 0.
    c.m_iScaleMask = 0x2;   // semitone 0 only
    c.UpdateScaleTable();
    // Entry [r][s] is the step from semitone s to the nearest allowed one, with the scale starting
    // at semitone r. Semitone 1 goes down 1 to 0, and semitone 11 goes up 1 into the next octave.
    EXPECT_EQ(c.m_iScaleTable[0][1], -1);
    EXPECT_EQ(c.m_iScaleTable[0][11], 1);
    EXPECT_EQ(c.m_iScaleTable[0][6], 6);   // upward first at equal distance
    EXPECT_EQ(c.m_iScaleTable[1][0], 1);   // the scale moved up one semitone
    EXPECT_EQ(c.m_iScaleTable[11][11], 0);

    // Bits 1, 3, 5, 6, 8, 10 and 12 are set, which are semitones 0, 2, 4, 5, 7, 9 and 11. The five
    // others each lie midway between two allowed ones and so move up by 1.
    c.m_iScaleMask = 0x156a;   // major
    c.UpdateScaleTable();
    EXPECT_EQ(Row(c, 0), (std::vector<int>{0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0}));
    EXPECT_EQ(Row(c, 2), (std::vector<int>{1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0}));   // D major

    c.m_iScaleMask = 0;   // nothing allowed: the byte 0x80
    c.UpdateScaleTable();
    // As a signed byte 0x80 is -128, far outside any real step, so it can be told apart from an
    // offset.
    for (int r = 0; r < 12; ++r) EXPECT_EQ(Row(c, r), std::vector<int>(12, -128));
}

TEST(EnvelopeContainer, RoundTripIsBitExact)
{
    // 0 and 100 are the ends of the allowed range; 100 fills the point array.
    for (int count : {0, 1, 4, 64, 100}) {
        CEnvelopeContainer out;
        Fill(out, count);
        CStorage s;
        s.WriteObject(&out);
        const uint32_t written = uint32_t(s.m_nPos);
        // 4 bytes of object frame, a header of six words, and four floats per point: 100 points
        // make 1628 bytes.
        EXPECT_EQ(written, 4u + 24u + 16u * uint32_t(count));
        s.Rewind();
        CEnvelopeContainer in;
        EXPECT_TRUE(s.ReadObject(&in)) << count;
        EXPECT_TRUE(SameSavedState(out, in)) << count;
        EXPECT_FALSE(s.m_bError);

        // Saving what was loaded gives the same bytes.
        CStorage again;
        again.WriteObject(&in);
        ASSERT_EQ(again.m_nPos, written);
        // A fresh copy of the original to compare against, byte for byte, so that a difference in
        // the stored form shows even where the loaded fields agree.
        CStorage first;
        first.WriteObject(&out);
        EXPECT_EQ(std::memcmp(again.m_pBuffer, first.m_pBuffer, written), 0) << count;
    }
}

TEST(EnvelopeContainer, OlderVersions)
{
    struct Case {
        int version, storedFlag;
        unsigned storedMask;
        int flag;
        unsigned mask;
        int perPoint;
    } cases[] = {
        {1, 0, 0, 1, 0xffffffffu, 3},   // no fourth value, no flag, all semitones
        {2, 0, 0, 1, 0xffffffffu, 4}, {3, 0, 0, 1, 0xffffffffu, 4},   // a version-3 flag of 0 becomes 1
        {3, 2, 0, 2, 0xffffffffu, 4}, {4, 0, 0, 0, 0xffffffffu, 4}, {5, 2, 0x156a, 2, 0x156a, 4},
    };
    for (const auto& c : cases) {
        RecordingStorage s;
        s.Load(Envelope(c.version, 1, 2, 3, c.storedFlag, c.storedMask, c.perPoint));
        CEnvelopeContainer e;
        // No case expects 9, so a flag that Load failed to set would be noticed.
        e.m_iFlag = 9;
        e.Load(&s);
        SCOPED_TRACE(c.version);
        EXPECT_EQ(e.m_iCount, 3);
        // A stored 0 is replaced up to version 3 only; the version 4 case keeps its 0.
        EXPECT_EQ(e.m_iFlag, c.flag);
        EXPECT_EQ(e.m_iScaleMask, c.mask);
        EXPECT_EQ(e.m_Points[2][0], 2.0f);
        EXPECT_EQ(e.m_Points[2][2], 2.5f);
        // Version 1 stores three values per point and the fourth loads as 1. Otherwise it is the
        // stored 2 + 0.75.
        EXPECT_EQ(e.m_Points[2][3], c.perPoint == 3 ? 1.0f : 2.75f);
        EXPECT_TRUE(s.CheckMark());
        EXPECT_TRUE(s.errors.empty());
    }
}

TEST(EnvelopeContainer, StoredCountsBeyondTheArrayAreBounded)
{
    // Covers the last count that fits, the first that does not, and negative counts down to the
    // smallest int, which load as no points.
    struct Case {
        int count;
        int loaded;
        bool error;
    } cases[] = {
        {100, 100, false}, {101, 100, true}, {150, 100, true}, {-1, 0, true}, {-2147483647 - 1, 0, true},
    };
    for (const auto& c : cases) {
        Image img;
        img.begin().i32(11);
        int written = c.count > 0 ? c.count : 0;
        // Just the header; the points are appended below, as many as the count claims, so that the
        // surplus really is present in the data.
        img.raw(Envelope(5, 2, 2, c.count, 1, 0xffffffffu, 0).bytes);
        for (int p = 0; p < written; ++p)
            for (int k = 0; k < 4; ++k) img.f32(float(p));
        img.i32(22).end();
        RecordingStorage s;
        s.Load(img);
        Holder h;
        s.ReadObject(&h);
        SCOPED_TRACE(c.count);
        EXPECT_EQ(h.env.m_iCount, c.loaded);
        if (c.loaded) {
            // With 150 stored points the last one kept is number 99, so its value is 99: the first
            // hundred are kept, not the last.
            EXPECT_EQ(h.env.m_Points[c.loaded - 1][0], float(c.loaded - 1));
        }
        EXPECT_EQ(h.before, 11);
        EXPECT_EQ(h.after, 22);   // surplus points were stepped over
        EXPECT_EQ(s.AnyErrorContains("Point Count"), c.error);
    }
}

TEST(EnvelopeContainer, DamagedDataKeepsTheHeldPoints)
{
    CEnvelopeContainer held;
    Fill(held, 10);
    // Here the promised data is missing, unlike a count that is too large but backed by real
    // points: the load must then change nothing at all instead of keeping what it could read.
    struct Case {
        const char* name;
        Image image;
    } cases[] = {
        {"cut in the header", Image().i32(5).i32(2)},
        {"cut in the points", Envelope(5, 1, 2, 50, 1, 0x2, 4)},
        {"count far beyond the data", Envelope(5, 1, 2, 100000, 1, 0x2, 0)},
    };
    // The second case: keep only part of the points.
    cases[1].image.bytes.resize(24 + 16 * 20);
    // The second image now ends after 20 of its 50 points, at 344 bytes. Its markers and mask
    // differ from those set by Fill, so a header taken over before the points failed would show in
    // the comparison.
    for (auto& c : cases) {
        CEnvelopeContainer e;
        Fill(e, 10);
        RecordingStorage s;
        s.Load(c.image);
        e.Load(&s);
        EXPECT_TRUE(SameSavedState(e, held)) << c.name;
        EXPECT_TRUE(s.m_bError) << c.name;
    }
}

TEST(EnvelopeContainer, MarkersStayIndicesOfThePointArray)
{
    // The limit is the array, 0 to 99, and not the count: each image holds two points, yet a
    // marker of 99 is accepted without an error.
    struct Case {
        int m1, m2, e1, e2;
        bool error;
    } cases[] = {
        {0, 99, 0, 99, false},
        {-1, 2, 0, 2, true},
        {2, 100, 2, 99, true},
        {1 << 30, -(1 << 30), 99, 0, true},
    };
    for (const auto& c : cases) {
        RecordingStorage s;
        s.Load(Envelope(5, c.m1, c.m2, 2, 1, 0xffffffffu, 4));
        CEnvelopeContainer e;
        e.Load(&s);
        EXPECT_EQ(e.m_iMarker1, c.e1) << c.m1;
        EXPECT_EQ(e.m_iMarker2, c.e2) << c.m2;
        EXPECT_EQ(s.AnyErrorContains("Marker"), c.error) << c.m1;
        EXPECT_EQ(e.m_iCount, 2);
    }
}

TEST(StickData, CountClearCopy)
{
    CStickData d;
    d.SetCount(31);
    ASSERT_EQ(d.m_iCount, 31);
    // A new count has to start with zeros in both arrays.
    for (int i = 0; i < 31; ++i) EXPECT_EQ(d.m_pValuesA[i] + d.m_pValuesB[i], 0.0f);
    d.m_pValuesA[30] = 0.5f;
    d.m_pValuesB[0] = -1.0f;
    // Set so that the later SetCount can be seen to clear it.
    d.m_bChanged = 1;
    CStickData e;
    e.CopyFrom(d);
    EXPECT_EQ(e.m_iCount, 31);
    EXPECT_EQ(e.m_pValuesA[30], 0.5f);
    EXPECT_EQ(e.m_pValuesB[0], -1.0f);
    EXPECT_EQ(e.GetKind(), 0);
    // A negative count is treated as 0.
    d.SetCount(-5);
    EXPECT_EQ(d.m_iCount, 0);
    EXPECT_EQ(d.m_bChanged, 0);

    // The base saves nothing: an empty object chunk.
    CStorage s;
    s.WriteObject(&e);
    EXPECT_EQ(s.m_nPos, 4u);
}

TEST(StickData, PairsRoundTripAndBoundedCounts)
{
    CStickData out;
    out.SetCount(8);
    for (int i = 0; i < 8; ++i) {
        out.m_pValuesA[i] = float(i) * 0.125f;
        out.m_pValuesB[i] = -float(i);
    }
    CStorage s;
    out.SavePairs(&s, 8);
    // One count word, then eight pairs of two floats.
    EXPECT_EQ(s.m_nPos, 4u + 64u);
    s.Rewind();
    CStickData in;
    // The count set beforehand is the room LoadPairs may fill; it does not grow the arrays to the
    // stored count.
    in.SetCount(8);
    EXPECT_EQ(in.LoadPairs(&s), 8);
    EXPECT_EQ(std::memcmp(in.m_pValuesA, out.m_pValuesA, 32), 0);
    EXPECT_EQ(std::memcmp(in.m_pValuesB, out.m_pValuesB, 32), 0);

    // Twelve pairs into room for four load four and step over the rest. A negative count loads
    // nothing and reports an error. A count of 1 << 28 would need 2^31 bytes, one more than a
    // signed 32-bit size can hold, with a single pair present; that answers -1.
    struct Case {
        int stored, present, loaded;
        bool error;
    } cases[] = {
        {3, 3, 3, false},
        {12, 12, 4, true},
        {-4, 0, 0, true},
        {1 << 28, 1, -1, true},
    };
    for (const auto& c : cases) {
        Image img;
        img.i32(c.stored);
        for (int i = 0; i < c.present; ++i) img.f32(1.0f + float(i)).f32(2.0f);
        // Follows the pairs, to show where reading stopped.
        img.i32(77);
        RecordingStorage rs;
        rs.Load(img);
        CStickData d;
        d.SetCount(4);
        EXPECT_EQ(d.LoadPairs(&rs), c.loaded) << c.stored;
        EXPECT_EQ(rs.m_bError != 0, c.error) << c.stored;
        // Where nothing was loaded, neither the values nor the reading position are checked.
        if (c.loaded > 0) {
            EXPECT_EQ(d.m_pValuesA[c.loaded - 1], float(c.loaded));
            int next = 0;
            rs.ReadInt(&next);
            EXPECT_EQ(next, 77) << c.stored;
        }
    }
}

namespace {

// Points at times 0, 0.1, 0.2 ... with value = time, markers m1 and m2.
void Ramp(CEnvelopeContainer& c, int count, int m1, int m2)
{
    // Sets the first count points only and takes the markers as given, even outside the points,
    // which one test relies on.
    c.m_iCount = count;
    for (int i = 0; i < count; ++i) {
        c.m_Points[i][0] = c.m_Points[i][1] = 0.1f * float(i);
        c.m_Points[i][2] = c.m_Points[i][3] = 0.0f;
    }
    c.m_iMarker1 = m1;
    c.m_iMarker2 = m2;
}

std::vector<float> Times(const CEnvelopeContainer& c)
{
    std::vector<float> t;
    for (int i = 0; i < c.m_iCount; ++i) t.push_back(c.m_Points[i][0]);
    return t;
}

}   // namespace

// An insert moves each marker at or after the index up by one; a delete moves those after the
// index down by one. The result is then limited to the last point: with 5 points and a marker at
// 4, deleting point 4 leaves the marker at 3. With no points left both markers are 0. A refused
// edit changes neither points nor markers.
TEST(EnvelopeContainer, InsertAndDeleteKeepTheLoopMarkersOnTheirPoints)
{
    // Each case: count, markers, the edit (insert at, or delete, index), then count and markers.
    struct Case {
        const char* what;
        int count, m1, m2;
        bool insert;
        int index;
        bool done;
        int count2, m1b, m2b;
    } cases[] = {
        {"insert at 0 moves both", 4, 1, 2, true, 0, true, 5, 2, 3},
        {"insert at a marker moves it", 4, 1, 2, true, 2, true, 5, 1, 3},
        {"insert after both", 4, 1, 2, true, 3, true, 5, 1, 2},
        {"append at count", 4, 3, 3, true, 4, true, 5, 3, 3},
        {"insert past count refused", 4, 1, 2, true, 5, false, 4, 1, 2},
        {"insert below 0 refused", 4, 1, 2, true, -1, false, 4, 1, 2},
        {"delete before the loop start moves it", 5, 2, 3, false, 1, true, 4, 1, 2},
        {"delete the loop start keeps its index", 5, 2, 3, false, 2, true, 4, 2, 2},
        {"delete the last point limits the loop end", 5, 1, 4, false, 4, true, 4, 1, 3},
        {"delete the only point", 1, 0, 0, false, 0, true, 0, 0, 0},
        {"delete past the points refused", 3, 0, 2, false, 3, false, 3, 0, 2},
        {"delete below 0 refused", 3, 0, 2, false, -1, false, 3, 0, 2},
        {"delete from an empty container refused", 0, 0, 0, false, 0, false, 0, 0, 0},
    };
    for (const Case& k : cases) {
        CEnvelopeContainer c;
        Ramp(c, k.count, k.m1, k.m2);
        const std::vector<float> before = Times(c);
        // A time of 9 lies beyond the ramp, and inserting it at the front still succeeds:
        // InsertPoint takes the index as given and does not keep the times in order.
        const bool done = k.insert ? c.InsertPoint(k.index, 9.0f, 0.5f, 0.25f, 0.75f) : c.DeletePoint(k.index);
        EXPECT_EQ(done, k.done) << k.what;
        EXPECT_EQ(c.m_iCount, k.count2) << k.what;
        EXPECT_EQ(c.m_iMarker1, k.m1b) << k.what;
        EXPECT_EQ(c.m_iMarker2, k.m2b) << k.what;
        // The same edit replayed on a plain vector; a refused edit leaves the expectation equal to
        // the times before it.
        std::vector<float> expected = before;
        if (k.done && k.insert) expected.insert(expected.begin() + k.index, 9.0f);
        if (k.done && !k.insert) expected.erase(expected.begin() + k.index);
        EXPECT_EQ(Times(c), expected) << k.what;
        if (k.done && k.insert) {
            EXPECT_EQ(c.m_Points[k.index][1], 0.5f);
            EXPECT_EQ(c.m_Points[k.index][2], 0.25f);
            EXPECT_EQ(c.m_Points[k.index][3], 0.75f);
        }
    }
}

TEST(EnvelopeContainer, MarkersLeftOutsideThePointsAreBroughtInByAnEdit)
{
    CEnvelopeContainer c;
    Ramp(c, 4, 9, 40);   // markers beyond the points (a default container's 2 and 2 on 1 point, say)
    ASSERT_TRUE(c.InsertPoint(4, 0.5f, 0.0f, 0.0f, 0.0f));
    // Five points now, so both markers end at the last index, 4.
    EXPECT_EQ(c.m_iMarker1, 4);
    EXPECT_EQ(c.m_iMarker2, 4);
    Ramp(c, 3, -5, 7);
    ASSERT_TRUE(c.DeletePoint(0));
    // From -5 the marker comes up to 0; the other is limited to 1, the last of the two remaining
    // points.
    EXPECT_EQ(c.m_iMarker1, 0);
    EXPECT_EQ(c.m_iMarker2, 1);
}

TEST(EnvelopeContainer, AddPointGoesIntoTheSegmentThatHoldsItsTime)
{
    // A time is accepted only strictly between two neighbouring points: 0.15 falls between points
    // 1 and 2 and so lands at index 2. The times of existing points, including both ends, are
    // refused, as are times outside the ramp and a NaN.
    struct Case {
        float time;
        bool added;
        int index;   // where the point lands
    } cases[] = {
        {0.15f, true, 2},
        {0.05f, true, 1},
        {0.25f, true, 3},
        {0.1f, false, -1},   // an existing point's time
        {0.0f, false, -1},
        {0.3f, false, -1},
        {0.5f, false, -1},
        {-1.0f, false, -1},
        {std::numeric_limits<float>::quiet_NaN(), false, -1},
    };
    for (const Case& k : cases) {
        CEnvelopeContainer c;
        Ramp(c, 4, 1, 2);
        EXPECT_EQ(c.AddPoint(k.time, 0.7f, -2.0f), k.added) << k.time;
        EXPECT_EQ(c.m_iCount, k.added ? 5 : 4) << k.time;
        if (!k.added) continue;
        EXPECT_EQ(c.m_Points[k.index][0], k.time);
        EXPECT_EQ(c.m_Points[k.index][1], 0.7f);
        EXPECT_EQ(c.m_Points[k.index][2], -2.0f);
        // AddPoint takes no fourth value and sets it to 1.
        EXPECT_EQ(c.m_Points[k.index][3], 1.0f);
    }
}

TEST(EnvelopeContainer, AFullContainerRefusesPoint101)
{
    CEnvelopeContainer c;
    Ramp(c, 99, 3, 98);
    // Stretches the last segment to reach from 9.7 to 100, so that 50 and later 60 are valid times
    // and the second refusal can only come from the full array.
    c.m_Points[98][0] = 100.0f;
    ASSERT_TRUE(c.AddPoint(50.0f, 0.0f, 0.0f));   // the 100th
    EXPECT_EQ(c.m_iCount, 100);
    // The new point went in at index 98 and pushed the marker on the old last point to 99.
    EXPECT_EQ(c.m_iMarker2, 99);
    CEnvelopeContainer saved;
    std::memcpy(saved.m_Points, c.m_Points, sizeof c.m_Points);
    EXPECT_FALSE(c.AddPoint(60.0f, 0.0f, 0.0f));
    EXPECT_FALSE(c.InsertPoint(0, 0.0f, 0.0f, 0.0f, 0.0f));
    // Appending at the count is normally allowed, but index 100 is past the array.
    EXPECT_FALSE(c.InsertPoint(100, 0.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_EQ(c.m_iCount, 100);
    EXPECT_EQ(c.m_iMarker1, 3);
    EXPECT_EQ(c.m_iMarker2, 99);
    EXPECT_EQ(std::memcmp(saved.m_Points, c.m_Points, sizeof c.m_Points), 0);
    // A count word out of range (an editor in the middle of a change) is no room either.
    c.m_iCount = 1000;
    // Index 0 is below the count of 1000, so checking the index alone would let the edit shift
    // points far beyond the array; the count itself must be checked as well.
    EXPECT_FALSE(c.InsertPoint(0, 0.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_FALSE(c.DeletePoint(0));
}
