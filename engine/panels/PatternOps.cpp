/*
 * Edits the 64 steps of a pattern held in a CEnvelopeContainer. The operations that reorder steps
 * load them into an array with Take, permute that array and write it back with Put, while the
 * others change the points in place. Randomising and shuffling can be undone without storing the
 * old steps: going forward pushes the seed, going back pops it and replays the same generator
 * values. Both share one history that does not record which operation pushed an entry, so undo
 * calls must mirror the forward calls in reverse order.
 */
#include "panels/PatternOps.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "Containers.h"
#include "modules/modulators/BreakpointUtil.h"

namespace {

constexpr int kSteps = 64;
// 1/64 is a power of two, so every grid time i * kGrid is exact in a float and adds no rounding
// error to a step's offset.
constexpr float kGrid = 1.0f / (float)kSteps;

// One step as the operations move it: the offset from its grid time and the three values.
struct Step {
    // The offset is relative to the grid so that a moved step keeps its displacement: a step at
    // 0.05 in slot 3 is 0.003125 past 0.046875, and in slot 0 it lands at 0.003125.
    float offset, value, curve, fourth;
};

// Bounds the result only; the stored marker is left as it is.
int Span(const CEnvelopeContainer& c)
{
    const int n = c.m_iMarker2;
    return n < 0 ? 0 : (n > kSteps ? kSteps : n);
}

// Reads all 64 steps, not just those below the loop end, because Put writes all 64 back and the
// steps beyond the span must come through unchanged.
void Take(const CEnvelopeContainer& c, Step (&s)[kSteps])
{
    for (int i = 0; i < kSteps; i++) {
        const float* p = c.m_Points[i];
        s[i] = Step{p[0] - (float)i * kGrid, p[1], p[2], p[3]};
    }
}

void Put(CEnvelopeContainer& c, const Step (&s)[kSteps])
{
    for (int i = 0; i < kSteps; i++) {
        float* p = c.m_Points[i];
        p[0] = (float)i * kGrid + s[i].offset;
        p[1] = s[i].value;
        p[2] = s[i].curve;
        p[3] = s[i].fourth;
    }
    c.m_iCount = kSteps;
}

// Stores the seed at the write index and then advances it, so the index names the next free slot.
// The masking works as a wrap only while kSeedHistory is a power of two.
void PushSeed(CEnvelopeContainer& c)
{
    const int w = c.m_iHistoryWrite & (CEnvelopeContainer::kSeedHistory - 1);
    c.m_aSeedHistory[w] = c.m_iSeed;
    c.m_iHistoryWrite = (w + 1) & (CEnvelopeContainer::kSeedHistory - 1);
    int depth = c.m_iHistoryDepth + 1;
    // Once the ring is full the depth stays at kSeedHistory - 1 while the write index keeps going
    // round, so the oldest seeds are overwritten and can no longer be popped.
    if (depth > CEnvelopeContainer::kSeedHistory - 1) depth = CEnvelopeContainer::kSeedHistory - 1;
    if (depth < 0) depth = 0;
    c.m_iHistoryDepth = depth;
}

// Takes the last pushed seed back into the seed; false (no change) when none is left.
bool PopSeed(CEnvelopeContainer& c)
{
    if (c.m_iHistoryDepth <= 0) return false;
    c.m_iHistoryDepth--;
    // Stepping back from slot 0 wraps to the last slot through the mask. The index is left on the
    // popped slot, where RandomizePattern then reads the masks that belong to this seed.
    c.m_iHistoryWrite = (c.m_iHistoryWrite - 1) & (CEnvelopeContainer::kSeedHistory - 1);
    c.m_iSeed = c.m_aSeedHistory[c.m_iHistoryWrite];
    return true;
}

}  // namespace

uint32_t PatternNextSeed(uint32_t s)
{
    return s * 196314165u + 907633515u;
}

float PatternRandomValue(uint32_t s)
{
    // The top 23 bits become the mantissa and 0x40000000 sets the exponent for 2 to 4, hence the 3
    // subtracted below. For s = 0 the float is 2.0 and the result -1; for s = 0x80000000 it is 3.0
    // and the result 0.
    const uint32_t bits = (s >> 9) | 0x40000000u;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f - 3.0f;
}

void ResetPattern(CEnvelopeContainer& c, int mode, int range)
{
    float value = 1.0f, fourth = 0.75f, last = 0.0f;
    if (mode != 1) {
        value = 0.5f;
        fourth = 1.0f;
        last = 0.5f;
        // Applies when (range - 1) / 12 is odd, for example 13 to 24 or 37. Range 13 gives -6 / 13
        // + 0.5, about 0.038; range 37 gives (12 - 18) / 37 + 0.5, about 0.338; range 25 keeps
        // 0.5.
        if (range != 0 && ((range - 1) / 12) % 2 != 0)
            value = (float)((range == 37 ? 12 : 0) - (range - 1) / 2) / (float)range + 0.5f;
    }
    for (int i = 0; i < kSteps; i++) {
        float* p = c.m_Points[i];
        p[0] = (float)i * kGrid;
        p[1] = value;
        p[2] = 1.0f;
        p[3] = fourth;
    }
    // The closing point sits at index 64, one past the steps, and is not included in the point
    // count.
    float* p = c.m_Points[kSteps];
    p[0] = 1.0f;
    p[1] = last;
    p[2] = 1.0f;
    p[3] = fourth;
    c.m_iCount = kSteps;
}

// Works on all 64 steps whatever the loop end. Each sum is wrapped by 1, which the opposite sign
// reverses: 0.75 + 0.5 wraps to 0.25, and 0.25 - 0.5 wraps back to 0.75.
void RandomizePattern(CEnvelopeContainer& c, int d)
{
    uint64_t ones = 0, zeros = 0;
    if (d >= 0) {
        // The ends 0 and 1 both wrap onto the same value: remember which steps sat there.
        for (int i = 0; i < kSteps; i++) {
            // A step at 0 and one at 1 both become 0.25 when 0.25 is added, so the undo could not
            // tell them apart without these masks, one bit per step.
            if (c.m_Points[i][1] == 1.0f) ones |= uint64_t(1) << i;
            if (c.m_Points[i][1] == 0.0f) zeros |= uint64_t(1) << i;
        }
        // The masks must be stored before PushSeed, which advances the write index; this way they
        // share a slot with the seed.
        const int w = c.m_iHistoryWrite & (CEnvelopeContainer::kSeedHistory - 1);
        c.m_aOnesHistory[w] = ones;
        c.m_aZerosHistory[w] = zeros;
        PushSeed(c);
        // Reduced to plus or minus 1 because d multiplies the random value below; only its sign
        // matters to the caller.
        d = 1;
    } else if (!PopSeed(c)) {
        return;
    } else {
        ones = c.m_aOnesHistory[c.m_iHistoryWrite];
        zeros = c.m_aZerosHistory[c.m_iHistoryWrite];
        d = -1;
    }
    uint32_t s = (uint32_t)c.m_iSeed;
    c.m_iCount = kSteps;
    for (int i = 0; i < kSteps; i++) {
        s = PatternNextSeed(s);
        float v = c.m_Points[i][1] + (float)d * PatternRandomValue(s);
        if (v > 1.0f) v -= 1.0f;
        if (v < 0.0f) v += 1.0f;
        if (d < 0 && ((ones >> i) & 1)) v = 1.0f;
        if (d < 0 && ((zeros >> i) & 1)) v = 0.0f;
        c.m_Points[i][1] = v;
    }
    // Going forward keeps the last generator state, so the next call draws new values. An undo
    // leaves the popped seed in place, so randomising again repeats the same values.
    if (d == 1) c.m_iSeed = (int)s;
}

void RotatePattern(CEnvelopeContainer& c, int k)
{
    c.m_iCount = kSteps;
    const int n = Span(c);
    if (n <= 0) return;
    Step s[kSteps];
    Take(c, s);
    // Only the sign of k counts, and each call moves by one place. With n = 4, a b c d becomes b c
    // d a, or d a b c for a negative k.
    if (k >= 0) {
        const Step first = s[0];
        for (int i = 0; i + 1 < n; i++) s[i] = s[i + 1];
        s[n - 1] = first;
    } else {
        const Step last = s[n - 1];
        for (int i = n - 1; i > 0; i--) s[i] = s[i - 1];
        s[0] = last;
    }
    Put(c, s);
}

void MirrorPattern(CEnvelopeContainer& c)
{
    c.m_iCount = kSteps;
    const int n = Span(c);
    if (n < 2) return;
    Step s[kSteps];
    Take(c, s);
    // With an odd n the middle step stays: for n = 5, 0 swaps with 4 and 1 with 3. Offsets travel
    // with their steps and are not negated.
    for (int i = 0; i < n / 2; i++) std::swap(s[i], s[n - 1 - i]);
    Put(c, s);
}

void FlipPattern(CEnvelopeContainer& c)
{
    c.m_iCount = kSteps;
    const int n = Span(c);
    for (int i = 0; i < n; i++) c.m_Points[i][1] = 1.0f - c.m_Points[i][1];
}

// The swaps overlap, so one step can be carried several places along. Undoing needs the same loop
// end as the forward call, since n decides how many values are drawn and which pairs they govern.
void ShufflePattern(CEnvelopeContainer& c, int d)
{
    c.m_iCount = kSteps;
    const int n = Span(c);
    Step s[kSteps];
    Take(c, s);
    if (d >= 0) {
        PushSeed(c);
        uint32_t seed = (uint32_t)c.m_iSeed;
        for (int i = 0; i < n; i++) {
            const int j = i + 1 < n ? i + 1 : 0;
            seed = PatternNextSeed(seed);
            c.m_iSeed = (int)seed;
            if (PatternRandomValue(seed) > 0.0f) std::swap(s[i], s[j]);
        }
    } else {
        if (!PopSeed(c)) return;
        uint32_t t[kSteps];
        uint32_t seed = (uint32_t)c.m_iSeed;
        // The generator is run forwards here, so the draws are collected first and the swaps then
        // applied from last to first.
        for (int i = 0; i < n; i++) t[i] = seed = PatternNextSeed(seed);
        for (int i = n - 1; i >= 0; i--) {
            const int j = i + 1 < n ? i + 1 : 0;
            if (PatternRandomValue(t[i]) > 0.0f) std::swap(s[i], s[j]);
        }
    }
    Put(c, s);
}

void FillPattern(CEnvelopeContainer& c)
{
    c.m_iCount = kSteps;
    int n = Span(c);
    // At least 1, so that i % n below never divides by zero; an empty span repeats step 0. With n
    // = 3, step 3 takes step 0 and step 4 takes step 1.
    if (n < 1) n = 1;
    Step s[kSteps];
    Take(c, s);
    for (int i = n; i < kSteps; i++) s[i] = s[i % n];
    Put(c, s);
}

void PastePattern(CEnvelopeContainer& c, const CEnvelopeContainer& src)
{
    c.m_iCount = kSteps;
    // Copying a container onto itself would hand memcpy overlapping memory, which is undefined.
    if (&c == &src) return;
    std::memcpy(c.m_Points, src.m_Points, sizeof(float) * 4 * kSteps);
    c.m_iScaleMask = src.m_iScaleMask;
    // Must follow the mask assignment, because the table is rebuilt for the new mask.
    c.UpdateScaleTable();
}

void CopyPatternContent(CEnvelopeContainer& dst, const CEnvelopeContainer& src)
{
    CopyContainerData(dst, src);
}

CEnvelopeContainer& StepClipboard()
{
    static CEnvelopeContainer clipboard;   // constructed empty (point count 0)
    return clipboard;
}

CEnvelopeContainer& PatternClipboard()
{
    static CEnvelopeContainer clipboard;   // constructed empty (point count 0)
    return clipboard;
}

// With 24 rows, a value of 0.5 is row 0, and k = 2 moves it to 2 / 24 + 0.5, about 0.583. Clamping
// loses information: a note at 1 moved up and then down ends at 11 / 24 + 0.5, about 0.958.
void TransposePatternNotes(CEnvelopeContainer& c, int k, int rows)
{
    const int n = Span(c);
    const float R = (float)(rows < 1 ? 1 : rows);
    for (int i = 0; i < n; i++) {
        float* p = c.m_Points[i];
        float row = std::floor((p[1] - 0.5f) * R + 0.5f);
        // Written as a negated range test so that NaN, which fails every comparison, is caught too
        // and becomes row 0; infinities become plus or minus 1e6.
        if (!(row > -1e6f && row < 1e6f)) row = row > 0.0f ? 1e6f : (row < 0.0f ? -1e6f : 0.0f);
        float v = ((float)k + row) / R + 0.5f;
        p[1] = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    }
}
