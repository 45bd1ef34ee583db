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

std::vector<int> Row(const CEnvelopeContainer& c, int r)
{
    return std::vector<int>(c.m_iScaleTable[r], c.m_iScaleTable[r] + 12);
}

// A container with awkward values: signed zeros, denormals, infinities, a NaN payload.
void Fill(CEnvelopeContainer& c, int count)
{
    const float specials[] = {-0.0f, 1e-42f, std::numeric_limits<float>::infinity(), 0.1f, -1.5f};
    c.m_iCount = count;
    for (int i = 0; i < count; ++i)
        for (int k = 0; k < 4; ++k) c.m_Points[i][k] = specials[(i + k) % 5] * float(i + 1);
    uint32_t nanBits = 0x7fc01234u;
    if (count) std::memcpy(&c.m_Points[count - 1][3], &nanBits, 4);
    c.m_iMarker1 = count / 3;
    c.m_iMarker2 = count / 2;
    c.m_iFlag = 3;
    c.m_iScaleMask = 0x156a;
    c.UpdateScaleTable();
}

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
    int before = -1, after = -1;
    void Save(CStorage* s) override
    {
        s->WriteInt(&before);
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
    c.m_iScaleMask = 0x2;   // semitone 0 only
    c.UpdateScaleTable();
    EXPECT_EQ(c.m_iScaleTable[0][1], -1);
    EXPECT_EQ(c.m_iScaleTable[0][11], 1);
    EXPECT_EQ(c.m_iScaleTable[0][6], 6);   // upward first at equal distance
    EXPECT_EQ(c.m_iScaleTable[1][0], 1);   // the scale moved up one semitone
    EXPECT_EQ(c.m_iScaleTable[11][11], 0);

    c.m_iScaleMask = 0x156a;   // major
    c.UpdateScaleTable();
    EXPECT_EQ(Row(c, 0), (std::vector<int>{0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0}));
    EXPECT_EQ(Row(c, 2), (std::vector<int>{1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0}));   // D major

    c.m_iScaleMask = 0;   // nothing allowed: the byte 0x80
    c.UpdateScaleTable();
    for (int r = 0; r < 12; ++r) EXPECT_EQ(Row(c, r), std::vector<int>(12, -128));
}

TEST(EnvelopeContainer, RoundTripIsBitExact)
{
    for (int count : {0, 1, 4, 64, 100}) {
        CEnvelopeContainer out;
        Fill(out, count);
        CStorage s;
        s.WriteObject(&out);
        const uint32_t written = uint32_t(s.m_nPos);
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
        e.m_iFlag = 9;
        e.Load(&s);
        SCOPED_TRACE(c.version);
        EXPECT_EQ(e.m_iCount, 3);
        EXPECT_EQ(e.m_iFlag, c.flag);
        EXPECT_EQ(e.m_iScaleMask, c.mask);
        EXPECT_EQ(e.m_Points[2][0], 2.0f);
        EXPECT_EQ(e.m_Points[2][2], 2.5f);
        EXPECT_EQ(e.m_Points[2][3], c.perPoint == 3 ? 1.0f : 2.75f);
        EXPECT_TRUE(s.CheckMark());
        EXPECT_TRUE(s.errors.empty());
    }
}

TEST(EnvelopeContainer, StoredCountsBeyondTheArrayAreBounded)
{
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
    for (int i = 0; i < 31; ++i) EXPECT_EQ(d.m_pValuesA[i] + d.m_pValuesB[i], 0.0f);
    d.m_pValuesA[30] = 0.5f;
    d.m_pValuesB[0] = -1.0f;
    d.m_bChanged = 1;
    CStickData e;
    e.CopyFrom(d);
    EXPECT_EQ(e.m_iCount, 31);
    EXPECT_EQ(e.m_pValuesA[30], 0.5f);
    EXPECT_EQ(e.m_pValuesB[0], -1.0f);
    EXPECT_EQ(e.GetKind(), 0);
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
    EXPECT_EQ(s.m_nPos, 4u + 64u);
    s.Rewind();
    CStickData in;
    in.SetCount(8);
    EXPECT_EQ(in.LoadPairs(&s), 8);
    EXPECT_EQ(std::memcmp(in.m_pValuesA, out.m_pValuesA, 32), 0);
    EXPECT_EQ(std::memcmp(in.m_pValuesB, out.m_pValuesB, 32), 0);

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
        img.i32(77);
        RecordingStorage rs;
        rs.Load(img);
        CStickData d;
        d.SetCount(4);
        EXPECT_EQ(d.LoadPairs(&rs), c.loaded) << c.stored;
        EXPECT_EQ(rs.m_bError != 0, c.error) << c.stored;
        if (c.loaded > 0) {
            EXPECT_EQ(d.m_pValuesA[c.loaded - 1], float(c.loaded));
            int next = 0;
            rs.ReadInt(&next);
            EXPECT_EQ(next, 77) << c.stored;
        }
    }
}
