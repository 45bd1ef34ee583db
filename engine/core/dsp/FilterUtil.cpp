/*
 * Converts between a 0..1 control position and Hz for filter stages, and turns a shelf's position,
 * Q and gain into biquad coefficients. A constructor that runs at load fills four inverse tables
 * for the global limits; RebuildMap later copies the limits into a stage and looks for a table
 * whose parameters match bit for bit. Key tracking reads that table, or computes the same entries
 * when none matches. The shelf section builds its map first, then expects CheckType and
 * UpdateCoefficients to run before samples are processed, since its coefficients start at zero.
 */
#include "FilterUtil.h"

#include "HostTiming.h"

#include <cmath>
#include <cstring>

float g_fMinFilterFreq = 10.0f;
float g_fMaxFilterFreq = 22000.0f;

namespace {
const float kPositionStep = 0.0009784736f;   // 1 / 1022
const float kKeyTrackBase = 32.7032f;   // C1, the default key-tracking reference
const float kDefaultQ = 0.70710677f;

// A map's parameters, as RebuildMap takes them.
struct MapKey {
    int kind;   // 1 exponential, 2 quadratic
    // RebuildMap and the entry functions fill this struct by position, so the order of the fields
    // must not change.
    float min, max, logRange, quadOffset, quadRange;
    bool operator==(const MapKey& o) const
    {
        return kind == o.kind && std::memcmp(&min, &o.min, sizeof min) == 0 && std::memcmp(&max, &o.max, sizeof max) == 0 &&
               std::memcmp(&logRange, &o.logRange, sizeof logRange) == 0 &&
               std::memcmp(&quadOffset, &o.quadOffset, sizeof quadOffset) == 0 &&
               std::memcmp(&quadRange, &o.quadRange, sizeof quadRange) == 0;
    }
};

// Position -> Hz (PositionToFreq's formula) and table entry i of Hz -> position for a map.
float MapFreq(const MapKey& k, float position)
{
    if (k.kind == 1) {
        float p = position < 1.0f ? position : 1.0f;
        float hz = exp2a(p * k.logRange) * k.min;
        // Written as a negated compare so that a NaN also ends at the minimum.
        if (!(hz > k.min)) hz = k.min;
        if (hz > k.max) hz = k.max;
        return hz;
    }
    if (k.kind == 2) return position * position * k.quadRange + k.quadOffset;
    return 0.0f;
}

float MapParamEntry(const MapKey& k, int i)
{
    // Entry 1023 repeats 1022, so a reader interpolating from 1022 can still fetch the next entry.
    if (i > kFreqMapSize - 2) i = kFreqMapSize - 2;
    if (i < 0) i = 0;
    const float p = (float)i * kPositionStep;
    if (k.kind == 1) {
        float hz = p * k.max;
        // Entry 0 stands for 0 Hz, so the floor of 1e-8 keeps the logarithm's argument positive;
        // the negative position that results is then raised to 0. With limits 10 and 22000, entry
        // 511 is 11000 Hz and gives log2(1100) / log2(2200), about 0.91.
        float pos = log2a((hz > 1e-8f ? hz : 1e-8f) / k.min) / k.logRange;
        return pos > 0.0f ? pos : 0.0f;
    }
    if (k.kind == 2) return sqrta((p * k.max - k.quadOffset) / k.quadRange);
    return 0.0f;
}

// The maps of the engine's limits (both curves, each with its quadratic offset at 0 or at the
// minimum), built when the library loads, before any stage can render.
struct SharedMap {
    MapKey key;
    float param[kFreqMapSize];
};
constexpr int kSharedMaps = 4;
SharedMap g_SharedMaps[kSharedMaps];
int g_iSharedMapCount = 0;

// Must derive its values exactly as RebuildMap does: the lookup compares bits, so a different
// rounding would make stages miss the shared table. Either quadratic pair gives the maximum at
// position 1.
MapKey KeyFor(int kind, bool offsetAtMinimum, float min, float max)
{
    MapKey k;
    k.kind = kind;
    k.min = min;
    k.max = max;
    k.quadOffset = offsetAtMinimum ? min : 0.0f;
    k.quadRange = offsetAtMinimum ? max - min : max;
    k.logRange = KFilterUtil::CalibrateLogRange(min, max);
    return k;
}

struct SharedMapBuilder {
    SharedMapBuilder()
    {
        // Runs after the limits above have their values, because those are constants set before
        // any constructor runs.
        if (!(g_fMinFilterFreq > 0.0f) || !(g_fMaxFilterFreq > 0.0f)) return;
        for (int kind = 1; kind <= 2; ++kind)
            for (int atMinimum = 0; atMinimum <= 1; ++atMinimum) {
                SharedMap& m = g_SharedMaps[g_iSharedMapCount];
                m.key = KeyFor(kind, atMinimum != 0, g_fMinFilterFreq, g_fMaxFilterFreq);
                for (int i = 0; i < kFreqMapSize; ++i) m.param[i] = MapParamEntry(m.key, i);
                ++g_iSharedMapCount;
            }
    }
} g_SharedMapBuilder;

// Returns null when the limits have changed since load; the caller then computes its entries one
// at a time.
const float* SharedParamTable(const MapKey& k)
{
    for (int i = 0; i < g_iSharedMapCount; ++i)
        if (g_SharedMaps[i].key == k) return g_SharedMaps[i].param;
    return nullptr;
}
}   // namespace

KFilterUtil::KFilterUtil()
{
    // Clearing the raw bytes works only while the class has no virtual functions or members that
    // own memory. It also leaves the table pointer null and the table kind 0, which Init does not
    // set.
    std::memset((void*)this, 0, sizeof(KFilterUtil));
    Init();
}

void KFilterUtil::Init()
{
    m_Ramp[0].Init(64);
    m_Ramp[1].Init(64);
    m_Ramp[2].Init(256);
    m_Ramp[3].Init(64);
    m_fLogRange = 1.0f;
    m_fQuadRange = 1.0f;
    m_fMinFreq = -1.0f;
    m_fMaxFreq = -1.0f;
    m_iMapMode = MapUnset;
    m_iResoOption = 1;
    m_iModeIndex = 0;
    m_iLastModeIndex = -1;
    m_bChanged = 1;
}

// Searches for a range whose top, put through the approximate exp2a, truncates to the same whole
// Hz as the maximum. The correction u shrinks to a quarter when the result is too high and grows
// by a quarter when it is too low, so it stays positive.
float KFilterUtil::CalibrateLogRange(float minHz, float maxHz)
{
    if (!(minHz > 0.0f) || !(maxHz > minHz)) return 1.0f;
    const float l = std::log2(maxHz / minHz);
    const int target = (int)maxHz;
    float u = 0.00333786f;
    float v = l + u;
    // With the engine's limits the first try already lands; the bound only keeps odd limits
    // from searching forever.
    for (int tries = 0; tries < 200; ++tries) {
        v = l + u;
        float hz = exp2a(v) * minHz;
        // Catches results too large for the int conversion below, infinity included.
        if (!(hz < 2.0e9f)) {
            u *= 0.25f;
            continue;
        }
        int n = (int)hz;
        if (n > target)
            u *= 0.25f;
        else if (n < target)
            u *= 1.25f;
        else
            break;
    }
    return v;
}

void KFilterUtil::RebuildMap(int mapMode, bool offsetAtMinimum)
{
    m_iMapMode = mapMode;
    // A limit that is not above 0 leaves the stage's earlier value in place, which is -1 straight
    // after Init.
    if (g_fMinFilterFreq > 0.0f) m_fMinFreq = g_fMinFilterFreq;
    if (g_fMaxFilterFreq > 0.0f) m_fMaxFreq = g_fMaxFilterFreq;
    if (offsetAtMinimum) {
        m_fQuadOffset = m_fMinFreq;
        m_fQuadRange = m_fMaxFreq - m_fMinFreq;
    } else {
        m_fQuadOffset = 0.0f;
        m_fQuadRange = m_fMaxFreq;
    }
    m_fLogRange = CalibrateLogRange(m_fMinFreq, m_fMaxFreq);

    // The kind numbers differ from the map modes (quadratic is mode 0 but kind 2), so that a
    // zeroed stage reads as having no map.
    m_iTableKind = mapMode == MapExponential ? 1 : (mapMode == MapQuadratic ? 2 : 0);
    // The table parameters are a snapshot. InitFrequencyMap rewrites the live quadratic offset and
    // range afterwards, and the entry functions must go on describing the table as it was built.
    m_fTableMin = m_fMinFreq;
    m_fTableMax = m_fMaxFreq;
    m_fTableLogRange = m_fLogRange;
    m_fTableQuadOffset = m_fQuadOffset;
    m_fTableQuadRange = m_fQuadRange;
    m_pParamTable = m_iTableKind != 0 ? SharedParamTable(MapKey{m_iTableKind, m_fTableMin, m_fTableMax, m_fTableLogRange,
                                                               m_fTableQuadOffset, m_fTableQuadRange})
                                      : nullptr;
    m_fParamScale = 1022.0f / m_fMaxFreq;
    m_bChanged = 1;
}

float KFilterUtil::PositionToFreq(float position) const
{
    if (m_iMapMode == MapExponential) {
        // Only the top is limited here; a negative position gives a frequency below the minimum,
        // which is raised afterwards. The quadratic branch has no limits: with offset 10 and range
        // 21990, position 0.5 gives 5507.5 Hz.
        float p = position < 1.0f ? position : 1.0f;
        float hz = exp2a(p * m_fLogRange) * m_fMinFreq;
        if (!(hz > m_fMinFreq)) hz = m_fMinFreq;
        if (hz > m_fMaxFreq) hz = m_fMaxFreq;
        return hz;
    }
    if (m_iMapMode == MapQuadratic) return position * position * m_fQuadRange + m_fQuadOffset;
    return 0.0f;
}

float KFilterUtil::FreqTableEntry(int i) const
{
    if (i > kFreqMapSize - 2) i = kFreqMapSize - 2;
    if (i < 0) i = 0;
    const MapKey k{m_iTableKind, m_fTableMin, m_fTableMax, m_fTableLogRange, m_fTableQuadOffset, m_fTableQuadRange};
    return MapFreq(k, (float)i * kPositionStep);
}

float KFilterUtil::ParamTableEntry(int i) const
{
    if (m_pParamTable) return m_pParamTable[i < 0 ? 0 : (i < kFreqMapSize ? i : kFreqMapSize - 1)];
    const MapKey k{m_iTableKind, m_fTableMin, m_fTableMax, m_fTableLogRange, m_fTableQuadOffset, m_fTableQuadRange};
    return MapParamEntry(k, i);
}

float KFilterUtil::FreqToPosition(int mode, float hz) const
{
    if (mode == -1) mode = m_iMapMode;
    // Unlike the table entries, this is not raised to 0: with a minimum of 10 Hz, 5 Hz gives
    // log2(0.5) / 11.1, about -0.09.
    if (mode == MapExponential) return log2a((hz > 1e-8f ? hz : 1e-8f) / m_fMinFreq) / m_fLogRange;
    if (mode == MapQuadratic) return sqrta((hz - m_fQuadOffset) / m_fQuadRange);
    return 0.0f;
}

float KFilterUtil::KeyTrackOffset(float pitchHz) const
{
    // With a maximum of 22000 Hz, a pitch of 440 Hz gives 20.44: entry 20 plus 0.44 of the way to
    // entry 21.
    float h = std::fabs(pitchHz) * m_fParamScale;
    // Above the last entry the table is flat (entry 1023 repeats 1022), so reading at 1022
    // gives the same value and keeps huge or invalid pitches away from the index.
    if (!(h < 1022.0f)) h = 1022.0f;
    int j = (int)h;
    if (const float* t = m_pParamTable) {
        float a = t[j];
        return a + (t[j + 1] - a) * (h - (float)j) - m_fRefPosition;
    }
    float a = ParamTableEntry(j);
    return a + (ParamTableEntry(j + 1) - a) * (h - (float)j) - m_fRefPosition;
}

// ---------------------------------------------------------------------------------------

KShelfSection::KShelfSection()
{
    // This also wipes what the base constructor set up, ramp lengths included, so InitFrequencyMap
    // has to begin with Init.
    std::memset((void*)this, 0, sizeof(KShelfSection));
    InitFrequencyMap();
}

void KShelfSection::InitFrequencyMap()
{
    Init();
    m_GainRamp.Init(64);
    RebuildMap(MapExponential, true);
    m_fQuadOffset = 10.0f;
    m_fQuadRange = m_fMaxFreq - 10.0f;
    // Needs the minimum and log range that RebuildMap has just set.
    m_fRefPosition = log2a(kKeyTrackBase / m_fMinFreq) / m_fLogRange;

    m_fNorm = m_fA1 = m_fA2 = m_fB0 = m_fB1 = m_fB2 = 0.0f;
    ClearHistory();
    // SetSteps leaves the ramp idle, so the first target is still taken at once. Until then 0.5
    // stands for about 470 Hz.
    m_Ramp[0].SetSteps(256);
    m_Ramp[0].m_fValue = 0.5f;
    m_Ramp[1].m_fValue = kDefaultQ;
    m_GainRamp.SetSteps(256);
    m_GainRamp.m_fValue = 0.0f;
    m_iSampleRate = 0;
    // Has to come after RebuildMap, which sets the flag.
    m_bChanged = 0;
}

// Init stores -1 as the last type, so the first call returns true for type 0 or 1. The
// coefficients are left to the caller.
bool KShelfSection::CheckType()
{
    if (m_iModeIndex == m_iLastModeIndex) return false;
    ClearHistory();
    m_iLastModeIndex = m_iModeIndex;
    return true;
}

void KShelfSection::UpdateCoefficients()
{
    float p = m_Ramp[0].m_fValue;
    // In this form of the test a NaN position becomes 0.
    p = p > 0.0f ? p : 0.0f;
    p = p < 1.0f ? p : 1.0f;
    float hz = PositionToFreq(p);
    float a = m_GainRamp.m_fValue;
    a = a > 1e-21f ? a : 1e-21f;
    hz = hz > 10.0f ? hz : 10.0f;
    hz = hz < 22000.0f ? hz : 22000.0f;
    // A section that has not been given a rate yet designs for the default one rather than
    // dividing by zero.
    int rate = m_iSampleRate > 0 ? m_iSampleRate : kDefaultSampleRate;
    // A corner at or above half the rate would turn the high shelf unstable (at 32 kHz the
    // 22 kHz limit is past it); it stays just below. From 44.1 kHz on the 22 kHz limit is lower.
    const float highest = 0.499f * (float)rate;
    hz = hz < highest ? hz : highest;
    float w = hz * 6.2831850f / (float)rate;
    float q = m_Ramp[1].m_fValue;
    // The approximation is part of the result: sqrta(2) is 1.5, not 1.4142.
    float s = sqrta(2.0f * a);

    // The high shelf is the low shelf mirrored in frequency: its t is the reciprocal, and the odd
    // coefficients a1 and b1 change sign below. At 480 Hz and a rate of 48000, t is about 0.031
    // for the low shelf and 31.8 for the high one.
    float t = m_iModeIndex == 0 ? std::tan(w * 0.5f) : std::tan(1.5707963f - w * 0.5f);
    float t2 = t * t;
    float norm = 1.0f / (1.0f + t / q + t2);
    m_fNorm = norm;
    m_fA2 = (1.0f - t / q + t2) * norm;
    m_fB0 = (1.0f + s * t + a * t2) * norm;
    m_fB2 = (1.0f - s * t + a * t2) * norm;
    if (m_iModeIndex == 0) {
        // At 0 Hz the numerator sums to 4 A t2 and the denominator to 4 t2, both times norm, so
        // the gain there is A; at half the rate both give 4 and the gain is 1.
        m_fA1 = (2.0f * t2 - 2.0f) * norm;
        m_fB1 = (2.0f * a * t2 - 2.0f) * norm;
    } else {
        m_fA1 = (2.0f - 2.0f * t2) * norm;
        m_fB1 = (2.0f - 2.0f * a * t2) * norm;
    }
}
