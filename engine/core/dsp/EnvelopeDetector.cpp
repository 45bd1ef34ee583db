#include "EnvelopeDetector.h"

#include <atomic>
#include <cmath>

#include "HostTiming.h"

namespace {

constexpr float kTableStartRate = 44100.0f;
constexpr int kTableSlots = 16;   // distinct rates a process keeps tables for

enum : int { kSlotFree = 0, kSlotBuilding = 1, kSlotReady = 2 };

struct TimeConstantTable {
    float entries[kTimeConstantEntries];
    float rate;
    std::atomic<int> state;
};

TimeConstantTable s_Tables[kTableSlots];

}   // namespace

// The table SetEnvelopeCoefficients reads on this thread; null before the thread's first
// build, and when every slot holds another rate (then the entries are computed on the fly for
// t_fDirectRate). Per thread like the engine's timing words: each engine's audio thread reads
// the table of its own rate, whatever rate another engine renders at meanwhile. The tables
// themselves are shared; a slot's state (acquire) orders its entries before any use.
static __thread const TimeConstantTable* t_pCurrent = nullptr;
static __thread float t_fDirectRate = kTableStartRate;
static __thread bool t_bDirect = false;

namespace {

float SaneRate(float rate)
{
    return (rate > 0.0f && std::isfinite(rate)) ? rate : kTableStartRate;
}

// Entry i of the table of a rate, exactly as the table holds it.
float ComputeEntry(int i, float rate)
{
    if (i <= 0) return 1.0f;
    return std::exp(-511.0f / ((float)i * rate));
}

// The process-wide engine rate as the direct formula reads it.
float EngineRate()
{
    return g_iSampleRate > 0 ? (float)g_iSampleRate : (float)kDefaultSampleRate;
}

float LookUp(int index)
{
    if (index < 1) index = 1;
    if (index > kTimeConstantEntries - 1) index = kTimeConstantEntries - 1;
    const TimeConstantTable* t = t_pCurrent;
    return t ? t->entries[index] : ComputeEntry(index, t_fDirectRate);
}

// 1 + int(t * 0.51000005) for a time of 0..1000 ms.
int TableIndex(float ms)
{
    return 1 + (int)(ms * 0.51000005f);
}

}   // namespace

void LevelDetector::Clear()
{
    m_fLevel = 0.0f;
    m_fEnvelope = 0.0f;
    m_fAccumulator = 0.0f;
    m_uCounter = 0;
    for (float& w : m_fWindow) w = 0.0f;
    m_iWindowIndex = 0;
    m_fWindowSum = 0.0f;
}

namespace {

// The ready table of the rate, building it in a free slot the first time; null when every
// slot holds another rate.
const TimeConstantTable* FindOrBuild(float rate)
{
    // A table built for this rate before is used again.
    for (TimeConstantTable& t : s_Tables) {
        if (t.state.load(std::memory_order_acquire) == kSlotReady && t.rate == rate) return &t;
    }
    // Otherwise a free slot is claimed, filled and then published; it never changes again.
    for (TimeConstantTable& t : s_Tables) {
        int expected = kSlotFree;
        if (!t.state.compare_exchange_strong(expected, kSlotBuilding, std::memory_order_acq_rel)) continue;
        for (int i = 0; i < kTimeConstantEntries; i++) t.entries[i] = ComputeEntry(i, rate);
        t.rate = rate;
        t.state.store(kSlotReady, std::memory_order_release);
        return &t;
    }
    // A slot another thread is still filling may hold this rate: look once more.
    for (TimeConstantTable& t : s_Tables) {
        if (t.state.load(std::memory_order_acquire) == kSlotReady && t.rate == rate) return &t;
    }
    return nullptr;
}

}   // namespace

void BuildTimeConstantTable(float rate)
{
    rate = SaneRate(rate);
    const TimeConstantTable* current = t_pCurrent;
    if (current) {
        if (current->rate == rate) return;
    } else if (t_bDirect && t_fDirectRate == rate) {
        return;
    }
    if (const TimeConstantTable* t = FindOrBuild(rate)) {
        t_pCurrent = t;
        return;
    }
    // Every slot holds another rate: the entries are computed when they are looked up.
    t_fDirectRate = rate;
    t_bDirect = true;
    t_pCurrent = nullptr;
}

TimeConstants TimeConstantsFor(float rate)
{
    TimeConstants h;
    h.rate = SaneRate(rate);
    const TimeConstantTable* t = FindOrBuild(h.rate);
    h.entries = t ? t->entries : nullptr;
    return h;
}

void BuildTimeConstantTable(LevelDetector*, float rate)
{
    BuildTimeConstantTable(rate);
}

void SetEnvelopeCoefficients(LevelDetector* d, float a, float b)
{
    if (!d) return;
    if (!(a >= 0.0f)) a = 0.0f;
    if (!(b >= 0.0f)) b = 0.0f;
    if (a > 1000.0f || b > 1000.0f) {
        const float sr = EngineRate();
        d->m_fAttack = std::exp(-1999.9999f / ((a + 0.5f) * sr));
        d->m_fRelease = std::exp(-1999.9999f / ((b + 0.5f) * sr));
        return;
    }
    d->m_fAttack = LookUp(TableIndex(a));
    d->m_fRelease = LookUp(TableIndex(b));
}

void SetEnvelopeCoefficients(LevelDetector* d, float a, float b, const TimeConstants& table)
{
    if (!d) return;
    if (!(a >= 0.0f)) a = 0.0f;
    if (!(b >= 0.0f)) b = 0.0f;
    if (a > 1000.0f || b > 1000.0f) {
        const float sr = table.rate;
        d->m_fAttack = std::exp(-1999.9999f / ((a + 0.5f) * sr));
        d->m_fRelease = std::exp(-1999.9999f / ((b + 0.5f) * sr));
        return;
    }
    const int ia = TableIndex(a), ib = TableIndex(b);
    if (table.entries) {
        d->m_fAttack = table.entries[ia < kTimeConstantEntries ? ia : kTimeConstantEntries - 1];
        d->m_fRelease = table.entries[ib < kTimeConstantEntries ? ib : kTimeConstantEntries - 1];
    } else {
        d->m_fAttack = ComputeEntry(ia < kTimeConstantEntries ? ia : kTimeConstantEntries - 1, table.rate);
        d->m_fRelease = ComputeEntry(ib < kTimeConstantEntries ? ib : kTimeConstantEntries - 1, table.rate);
    }
}

bool TimeConstantTableBuilt()
{
    return t_pCurrent != nullptr || t_bDirect;
}

float TimeConstantTableRate()
{
    const TimeConstantTable* t = t_pCurrent;
    return t ? t->rate : t_fDirectRate;
}

float TimeConstantEntry(int i)
{
    if (i <= 0) return 1.0f;
    return LookUp(i);
}
