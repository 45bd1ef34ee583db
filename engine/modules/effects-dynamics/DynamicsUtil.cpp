#include "DynamicsUtil.h"

#include <cmath>

#include "FastMath.h"
#include "Param.h"
#include "Ramp.h"
#include "ParamKinds.h"
#include "SignalBuffer.h"
#include "Tables.h"

namespace dynamics {

namespace {

// Entry k of the engine's decibel table, 20 log10(k x 9/1024 + 2e-10); computed the same way
// when the tables are not built (a module outside an engine).
inline float DecibelEntry(int k)
{
    const float* t = g_LookupTables.m_pDecibel;
    return t ? t[k] : (float)(20.0 * std::log10(k * 0.0087890625 + 2e-10));
}

// Entry k of the engine's level table, 10^(0.004101563 k - 3).
inline float LevelEntry(int k)
{
    const float* t = g_LookupTables.m_pPow10;
    return t ? t[k] : (float)std::pow(10.0, k * 0.004101563 - 3.0);
}

}   // namespace

float LevelToDb(float x)
{
    const float q = x * 113.77778f - 2.2755556e-8f;
    if (!(q >= 2.0f)) return x * 2616.889f - 46.0f + (q * 0.5f) * DecibelEntry(2);   // table index 0 or 1
    if (q >= 1023.0f) return DecibelEntry(1023);
    const int k = (int)q;
    const float a = DecibelEntry(k);
    return a + (DecibelEntry(k + 1) - a) * (q - (float)k);
}

float LevelAtPosition(float p)
{
    if (!(p >= 1.0f)) return 0.0f;   // table index 0 or below (and NaN): silence
    if (p >= 1022.0f) return LevelEntry(1022);
    const int k = (int)p;
    const float a = LevelEntry(k);
    return a + (LevelEntry(k + 1) - a) * (p - (float)k);
}

float DbToLevel(float y)
{
    return LevelAtPosition(y * 12.190476f + 731.4286f);
}

float RatioSlope(float ratio)
{
    const float j = 0.05f * exp2a(8.629977f * ratio);
    return j / (1.0f + j);
}

void SoftKnee::Set(float thres, float knee, float ratio)
{
    m_fThreshold = 30.0f * thres - 30.0f;
    m_fKnee = 9.5f * knee + 0.5f;
    m_fSlope = RatioSlope(ratio);
    m_fLowerLevel = DbToLevel(m_fThreshold - m_fKnee);
    m_fUpperLevel = DbToLevel(m_fThreshold + m_fKnee);
}

float SoftKnee::Gain(float envelope)
{
    if (KRamp::SameBits(envelope, m_fCachedEnvelope)) return m_fCachedGain;
    if (envelope <= m_fLowerLevel) return 1.0f;
    const float lv = LevelToDb(envelope);
    float g;
    if (envelope >= m_fUpperLevel) {
        g = DbToLevel(m_fSlope * (m_fThreshold - lv));
    } else {
        const float u = (m_fKnee - m_fThreshold + lv) / m_fKnee;
        g = LevelAtPosition(u * u * (m_fKnee * -3.047619f * m_fSlope) + 731.4286f);
    }
    m_fCachedGain = g;
    m_fCachedEnvelope = envelope;
    return g;
}

float TimeRange(const CParam* p)
{
    return TimeRangeEntryMs(p ? p->m_iRangeIndex : 0);
}

void ShowTime(CParam* p, float rangeMs)
{
    if (!p) return;
    p->m_pszText = nullptr;
    p->m_iDisplay = kDisplayMsMapped;
    p->m_fDisplayMin = 0.0f;
    p->m_fDisplayMax = rangeMs;
}

bool MakeRotatingMonitor(CSignalBuffer* m)
{
    m->Init(256, true, 1);
    const int capacity = m->m_iCapacity;
    m->Free();
    m->AllocChannel(0, 3 * capacity);
    if (!m->m_pHistory[0]) {
        m->m_iCapacity = 0;
        m->m_iLength = 0;
        return false;
    }
    m->m_iCapacity = capacity;
    m->m_bHistory = 1;
    m->m_iReadBlock = m->m_iWriteBlock = 0;
    m->SetChannels(1);
    m->m_iLength = 0;
    return true;
}

void AdvanceMonitorWrite(CSignalBuffer* m, int n)
{
    if (!m->m_bHistory) return;
    m->m_iWriteBlock = (m->m_iWriteBlock + 1) % 3;
    m->SetChannels(1);
    m->m_iLength = n < 0 ? 0 : (n < m->m_iCapacity ? n : m->m_iCapacity);
}

void AdvanceMonitorRead(CSignalBuffer* m)
{
    if (!m->m_bHistory) return;
    m->m_iReadBlock = (m->m_iReadBlock + 1) % 3;
}

void MarkOutput(CSignalBuffer* o, uint32_t p0, uint32_t p1)
{
    o->m_uBlockPeak[0] = p0;
    o->m_uBlockPeak[1] = p1;
    if (o->m_iChannels != 2) p1 = p0;
    o->m_bSilent = (p0 < kSignalSilentBits && p1 < kSignalSilentBits) ? 1 : 0;
    o->m_bBroken = (p0 > kSignalBrokenBits || p1 > kSignalBrokenBits) ? 1 : 0;
}

}   // namespace dynamics
