/*
 * Opens and closes the dynamics effects' blocks, turns knob values into gain settings and keeps a
 * three-part monitor ring turning. A block begins with OpenInput and ends with MarkOutput.
 * AdvanceMonitorWrite comes before the monitor is written and AdvanceMonitorRead after, so the two
 * indices lie one part apart during the writing and meet again behind it.
 */
#include "DynamicsUtil.h"

#include <cmath>

#include "FastMath.h"
#include "Machine.h"
#include "Param.h"
#include "Ramp.h"
#include "ParamKinds.h"
#include "SignalBuffer.h"
#include "Tables.h"

namespace dynamics {

bool OpenInput(CMachine* m, int n, bool paramsOk, CSignalBuffer*& in, CSignalBuffer*& result)
{
    if ((result = m->BeginProcess(n))) return false;
    if (!paramsOk) {
        result = m->ClearOutput(n);
        return false;
    }
    in = m->ProcessInput(n);
    return true;
}

float RatioSlope(float ratio)
{
    const float j = 0.05f * exp2a(8.629977f * ratio);
    // With j = ratio - 1 this equals 1 - 1/ratio: the knob at 0 gives j = 0.05 and a slope near
    // 0.048, at 1 j is about 19.8 and the slope about 0.95.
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
    m->Init(kMonitorFrames, true, 1);
    const int capacity = m->m_iCapacity;
    m->Free();
    m->AllocChannel(0, 3 * capacity);
    if (!m->m_pHistory[0]) {
        m->m_iCapacity = 0;
        m->m_iLength = 0;
        return false;
    }
    // The capacity stays that of one part although the storage holds three, so AdvanceMonitorWrite
    // bounds the length to a single part.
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
    // Without a second channel the left peak alone decides the marks; the right one stays stored
    // as passed.
    if (o->m_iChannels != 2) p1 = p0;
    o->m_bSilent = (p0 < kSignalSilentBits && p1 < kSignalSilentBits) ? 1 : 0;
    o->m_bBroken = (p0 > kSignalBrokenBits || p1 > kSignalBrokenBits) ? 1 : 0;
}

}   // namespace dynamics
