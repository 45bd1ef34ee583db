/*
 * Implements editing, preset filling and persistence for the breakpoint list, and allocation,
 * copying and pair storage for the bar arrays. Point edits shift the four-float rows and then both
 * markers, so that the markers keep following their points. The scale table is derived from the
 * mask and never stored, so the constructor and Load both rebuild it. Envelope loading gathers
 * everything in locals and commits at the end, whereas bar loading writes straight into arrays
 * that SetCount must have sized beforehand.
 */
#include "Containers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "PresetPatterns.h"

// ---------------------------------------------------------------------------------------
// CEnvelopeContainer

CEnvelopeContainer::CEnvelopeContainer()
    : m_iCount(0), m_iMarker1(2), m_iMarker2(2), m_iFlag(1), m_iScaleMask(0xffffffffu), m_bChanged(0), m_fGrid(-1.0f),
      m_iSeed(std::rand()), m_iReserved(0), m_iHistoryWrite(0), m_iHistoryDepth(0)
{
    std::memset(m_Points, 0, sizeof m_Points);
    std::memset(m_aSeedHistory, 0, sizeof m_aSeedHistory);
    std::memset(m_aOnesHistory, 0, sizeof m_aOnesHistory);
    std::memset(m_aZerosHistory, 0, sizeof m_aZerosHistory);
    // Needs m_iScaleMask, which the initialiser list has already set; with all bits set, every
    // offset comes out 0.
    UpdateScaleTable();
}

void CEnvelopeContainer::UpdateScaleTable()
{
    unsigned m = m_iScaleMask;
    for (int r = 0; r < 12; ++r) {
        // Only bits 1 to 12 are ever tested, so the higher bits of a full mask have no effect.
        auto allowed = [m](int semitone) { return ((m >> (semitone + 1)) & 1u) != 0; };
        for (int j = 0; j < 12; ++j) {
            int offset = 0;
            if (!allowed(j)) {
                // No allowed semitone at all gives 0x80, which as a signed byte shifts a note
                // by -128: the note-pattern quantiser then clamps the note to 0.
                offset = -128;
                // Searches outwards one semitone at a time, testing upwards before downwards at
                // each distance. With semitones 0, 2, 4, 5, 7, 9 and 11 allowed, semitone 1 finds
                // 2 at k = 1 and stores +1, although 0 is equally near.
                for (int k = 1; k < 12; ++k) {
                    if (allowed((j + k) % 12)) {
                        offset = k;
                        break;
                    }
                    if (allowed((j - k + 12) % 12)) {
                        offset = -k;
                        break;
                    }
                }
            }
            m_iScaleTable[r][j] = (int8_t)offset;
        }
        // Rotate the twelve semitone bits up by one: bit 12 moves to bit 1.
        m = ((m << 1) & 0x1ffeu) | ((m >> 11) & 2u);
    }
}

namespace {

int ClampIndex(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

}   // namespace

bool CEnvelopeContainer::InsertPoint(int index, float time, float value, float third, float fourth)
{
    const int n = m_iCount;
    // A full list is refused here, which also guarantees that the move below has a free row to
    // shift into.
    if (n < 0 || n >= kEnvelopeMaxPoints || index < 0 || index > n) return false;
    std::memmove(m_Points[index + 1], m_Points[index], sizeof m_Points[0] * size_t(n - index));
    m_Points[index][0] = time;
    m_Points[index][1] = value;
    m_Points[index][2] = third;
    m_Points[index][3] = fourth;
    m_iCount = n + 1;
    if (m_iMarker1 >= index) m_iMarker1 += 1;
    if (m_iMarker2 >= index) m_iMarker2 += 1;
    // The new last index is n, the old count. For example, inserting at 1 into three points moves
    // a marker from 2 to 3, which is still in range.
    m_iMarker1 = ClampIndex(m_iMarker1, 0, n);
    m_iMarker2 = ClampIndex(m_iMarker2, 0, n);
    return true;
}

bool CEnvelopeContainer::AddPoint(float time, float value, float third)
{
    // The count is bounded before the scan so that an out-of-range value cannot lead it past the
    // array; InsertPoint checks the real count again.
    const int n = m_iCount < 0 ? 0 : (m_iCount > kEnvelopeMaxPoints ? kEnvelopeMaxPoints : m_iCount);
    for (int i = 0; i + 1 < n; i++)
        if (m_Points[i][0] < time && time < m_Points[i + 1][0]) return InsertPoint(i + 1, time, value, third, 1.0f);
    return false;
}

bool CEnvelopeContainer::DeletePoint(int index)
{
    const int n = m_iCount;
    if (n <= 0 || n > kEnvelopeMaxPoints || index < 0 || index >= n) return false;
    std::memmove(m_Points[index], m_Points[index + 1], sizeof m_Points[0] * size_t(n - 1 - index));
    m_iCount = n - 1;
    // A marker on the deleted point keeps its index and so lands on the point that followed it; if
    // the last point was deleted, the clamp below moves it to the new last one.
    if (m_iMarker1 > index) m_iMarker1 -= 1;
    if (m_iMarker2 > index) m_iMarker2 -= 1;
    const int last = n - 2 < 0 ? 0 : n - 2;
    m_iMarker1 = ClampIndex(m_iMarker1, 0, last);
    m_iMarker2 = ClampIndex(m_iMarker2, 0, last);
    return true;
}

void CEnvelopeContainer::SetPresetPattern(int p, bool steps, int levels, bool bipolar)
{
    const PresetPatternRecord* records = PresetPatternRecords(p);
    const int length = PresetPatternLength(p);
    if (!records || length <= 0) return;
    const int L = levels < 1 ? 1 : levels;
    m_iCount = 64;
    m_iMarker2 = length;
    m_iMarker1 = ClampIndex(m_iMarker1, 0, 63);
    // K + 1 is the grid level that maps to 0.5. With 25 levels, K is 12 and shift is 0, so a note
    // of 0.6 gives f = 15 and v = 2/25 + 0.5 = 0.58.
    const int K = (L - 1) / 2;
    // An odd number of whole octaves in the grid moves the notes down by half an octave: 13 levels
    // give a shift of 6, 25 levels give 0.
    const int shift = ((L - 1) / 12) % 2 == 0 ? 0 : 6;
    const float fl = float(L);
    const float rest = float((int(0.5f * fl + 0.5f) - shift) - K - 1) / fl + 0.5f;
    for (int i = 0; i < 32; i++) {
        // Patterns shorter than 32 records repeat, so a length of 16 is written twice.
        const PresetPatternRecord& r = records[i % length];
        const int f = int(r.note * fl + 0.5f) - shift;
        const float v = float(f - K - 1) / fl + 0.5f;
        float value = rest, third = -1.0f, fourth = r.steptime;
        // Level 0 or below counts as a rest: with 25 levels a note of 0 gives v = -0.02, so the
        // point keeps the rest value and a third of -1.
        if (v > 0.0f) {
            value = v;
            third = r.third;
        }
        if (!steps) {
            // Only note patterns have the fourth value limited to 0..1; step sequences keep the
            // record's steptime as it is.
            fourth = fourth < 0.0f ? 0.0f : (fourth > 1.0f ? 1.0f : fourth);
        } else if (third >= 0.0f) {
            // A value of 0.3 becomes 1 after the x4 scaling and the limit, but 0.6 when bipolar. A
            // record whose own third is negative takes the rest branch instead.
            const float scaled = value * (bipolar ? 2.0f : 4.0f);
            value = scaled < 0.0f ? 0.0f : (scaled > 1.0f ? 1.0f : scaled);
        } else {
            value = 0.0f;
        }
        m_Points[i][0] = float(i) / 64.0f;
        m_Points[i][1] = value;
        m_Points[i][2] = third;
        m_Points[i][3] = fourth;
    }
}

void CEnvelopeContainer::Save(CStorage* s)
{
    if (!s) return;
    int version = kEnvelopeVersion;
    // The count written is the bounded one, so it always matches the number of points that follow
    // it.
    int count = m_iCount < 0 ? 0 : (m_iCount > kEnvelopeMaxPoints ? kEnvelopeMaxPoints : m_iCount);
    int marker1 = m_iMarker1, marker2 = m_iMarker2;
    s->WriteInt(&version);
    s->WriteInt(&marker1);
    s->WriteInt(&marker2);
    s->WriteInt(&count);
    s->WriteInt(&m_iFlag);
    s->WriteUInt(&m_iScaleMask);
    for (int i = 0; i < count; ++i)
        for (int k = 0; k < 4; ++k) s->WriteFloat(&m_Points[i][k]);
}

static void ReportContainerError(CStorage* s, const char* format, int value, int limit)
{
    // Each format passed in must consume exactly two ints, the value and then the limit; longer
    // text is cut to fit the buffer.
    char text[256];
    std::snprintf(text, sizeof text, format, value, limit);
    s->Error(text);
}

void CEnvelopeContainer::Load(CStorage* s)
{
    if (!s || s->ReadFailed()) return;   // nothing readable: keep the current points
    int version = 0, marker1 = 0, marker2 = 0, stored = 0, flag = 1;
    unsigned mask = 0xffffffffu;
    s->ReadInt(&version);
    s->ReadInt(&marker1);
    s->ReadInt(&marker2);
    s->ReadInt(&stored);
    if (version >= 3) {
        s->ReadInt(&flag);
        if (version >= 5) s->ReadUInt(&mask);
        if (version == 3 && flag == 0) flag = 1;
    }
    if (s->ReadFailed()) return;

    int count = stored;
    if (count < 0 || count > kEnvelopeMaxPoints) {
        ReportContainerError(s, "Envelope Error: Point Count (%d) Outside 0..%d", stored, kEnvelopeMaxPoints);
        count = count < 0 ? 0 : kEnvelopeMaxPoints;
    }
    const int perPoint = version > 1 ? 4 : 3;
    // Points are read into a local array so that a failure halfway through leaves m_Points
    // untouched.
    float points[kEnvelopeMaxPoints][4];
    for (int i = 0; i < count; ++i) {
        for (int k = 0; k < perPoint; ++k) s->ReadFloat(&points[i][k]);
        if (perPoint == 3) points[i][3] = 1.0f;
    }
    // Stepping over the surplus leaves the storage positioned after this object's points: 150
    // stored points of four floats skip 50 * 4 * 4 = 800 bytes. The 64-bit arithmetic keeps a huge
    // stored count from overflowing.
    if (stored > count) s->SkipBytes(uint64_t(stored - count) * uint64_t(perPoint) * 4u);
    if (s->ReadFailed()) return;   // damaged data: the container keeps what it held

    // Markers are checked against the array size, not the loaded count, so the default markers of
    // 2 survive reloading an empty container.
    if (marker1 < 0 || marker1 >= kEnvelopeMaxPoints) {
        ReportContainerError(s, "Envelope Error: Marker (%d) Outside 0..%d", marker1, kEnvelopeMaxPoints - 1);
        marker1 = marker1 < 0 ? 0 : kEnvelopeMaxPoints - 1;
    }
    if (marker2 < 0 || marker2 >= kEnvelopeMaxPoints) {
        ReportContainerError(s, "Envelope Error: Marker (%d) Outside 0..%d", marker2, kEnvelopeMaxPoints - 1);
        marker2 = marker2 < 0 ? 0 : kEnvelopeMaxPoints - 1;
    }
    // The commit starts here, after the last read. Rows past count, the seed and the undo history
    // are not changed.
    std::memcpy(m_Points, points, sizeof(float) * 4 * size_t(count));
    m_iCount = count;
    m_iMarker1 = marker1;
    m_iMarker2 = marker2;
    m_iFlag = flag;
    m_iScaleMask = mask;
    UpdateScaleTable();
}

// ---------------------------------------------------------------------------------------
// CStickData

CStickData::CStickData() : m_pValuesA(nullptr), m_pValuesB(nullptr), m_iCount(0), m_bChanged(0) {}

CStickData::~CStickData()
{
    delete[] m_pValuesA;
    delete[] m_pValuesB;
}

void CStickData::SetCount(int n)
{
    if (n < 0) n = 0;
    // The old arrays are released even when n is unchanged, so pointers taken from them earlier
    // become invalid and their values are lost.
    delete[] m_pValuesA;
    delete[] m_pValuesB;
    m_pValuesA = n ? new (std::nothrow) float[size_t(n)] : nullptr;
    m_pValuesB = n ? new (std::nothrow) float[size_t(n)] : nullptr;
    // If just one allocation succeeds it is released too, which keeps the rule that both arrays
    // exist with m_iCount entries or both are null.
    if (n && (!m_pValuesA || !m_pValuesB)) {
        delete[] m_pValuesA;
        delete[] m_pValuesB;
        m_pValuesA = m_pValuesB = nullptr;
        n = 0;
    }
    m_iCount = n;
    m_bChanged = 0;
    // Must come after m_iCount is stored, because Clear takes its length from it; the new arrays
    // hold indeterminate values until then.
    Clear();
}

void CStickData::Clear()
{
    if (m_iCount <= 0 || !m_pValuesA || !m_pValuesB) return;
    std::memset(m_pValuesA, 0, sizeof(float) * size_t(m_iCount));
    std::memset(m_pValuesB, 0, sizeof(float) * size_t(m_iCount));
}

void CStickData::CopyFrom(const CStickData& other)
{
    // Without this check, SetCount would free the very arrays that are about to be copied.
    if (&other == this) return;
    SetCount(other.m_iCount);
    // A failed allocation leaves this count at 0, so the smaller of the two counts bounds the
    // copy.
    int n = m_iCount < other.m_iCount ? m_iCount : other.m_iCount;
    if (n <= 0 || !other.m_pValuesA || !other.m_pValuesB) return;
    for (int i = 0; i < n; ++i) {
        m_pValuesA[i] = other.m_pValuesA[i];
        m_pValuesB[i] = other.m_pValuesB[i];
    }
}

void CStickData::SavePairs(CStorage* s, int count)
{
    if (!s) return;
    int have = (m_pValuesA && m_pValuesB) ? m_iCount : 0;
    if (count < 0) count = 0;
    // Asking for more pairs than exist writes only the existing ones, and the stored count says
    // so.
    if (count > have) count = have;
    s->WriteInt(&count);
    for (int i = 0; i < count; ++i) {
        s->WriteFloat(&m_pValuesA[i]);
        s->WriteFloat(&m_pValuesB[i]);
    }
}

int CStickData::LoadPairs(CStorage* s)
{
    if (!s) return -1;
    int stored = 0;
    s->ReadInt(&stored);
    if (s->ReadFailed()) return -1;
    // Nothing is allocated here, so an object without arrays has capacity 0 and steps over every
    // stored pair.
    int capacity = (m_pValuesA && m_pValuesB) ? m_iCount : 0;
    int n = stored;
    if (n < 0 || n > capacity) {
        ReportContainerError(s, "Bar Data Error: Count (%d) Outside 0..%d", stored, capacity);
        n = n < 0 ? 0 : capacity;
    }
    // Values go directly into the live arrays, so a return of -1 after this loop can leave them
    // partly overwritten. Entries from n onwards keep their values.
    for (int i = 0; i < n; ++i) {
        s->ReadFloat(&m_pValuesA[i]);
        s->ReadFloat(&m_pValuesB[i]);
    }
    // Each pair takes 8 bytes: with a capacity of 32 and 40 stored, 32 pairs are read, 64 bytes
    // are skipped and 32 is returned.
    if (stored > n) s->SkipBytes(uint64_t(stored - n) * 8u);
    return s->ReadFailed() ? -1 : n;
}
