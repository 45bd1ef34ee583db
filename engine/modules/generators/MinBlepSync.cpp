#include "MinBlepSync.h"

#include "HostTiming.h"

#include <cstring>

namespace {

KBlepRows MakeBlepRows()
{
    KBlepRows rows;
    for (int s = 0; s < kBlepEntriesPerSample; ++s)
        for (int k = 0; k < KBlepRows::kLength; ++k) {
            const int e = s + k * kBlepEntriesPerSample;
            rows.value[s][k] = g_BlepTable[e][0];
            rows.slope[s][k] = g_BlepTable[e][1];
        }
    return rows;
}

const KBlepRows s_BlepRows = MakeBlepRows();

}   // namespace

const KBlepRows& g_BlepRows = s_BlepRows;

MinBlepSync::MinBlepSync()
{
    Init();
}

MinBlepSync::~MinBlepSync() {}

void MinBlepSync::Init()
{
    std::memset(m_fRing, 0, sizeof m_fRing);
    m_fIncrement = 440.0f / 44100.0f;
    m_fPhase = m_fLevel = m_fPrevPhase = m_fResetPhase = m_fPhaseOffset = m_fSyncTime = m_fRate = 0.0f;
    m_fPulseWidth = m_fInvPulseWidth = m_fInvRestWidth = m_fPulseTarget = 0.0f;
    m_iIndex = m_iSegment = m_iWaveform = m_iPending = m_iRateShift = m_iDelay = 0;
    m_bDeclick = false;
    SetRate(44100.0f);
}

void MinBlepSync::SetRate(float rate)
{
    m_fRate = rate;
    // An unset (zero or negative) engine rate counts as the default rate.
    const int engineRate = g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate;
    const float ratio = rate / (float)engineRate;
    int shift = 0;
    if (ratio >= 1.0f) {   // false for a rate that is not a number
        // Beyond kMaxRateShift a residual would no longer fit the ring (and the stride would
        // reach 0): the shift is held there.
        const float octaves = std::log2(ratio);
        shift = octaves < (float)kMaxRateShift ? (int)octaves : kMaxRateShift;
    }
    m_iRateShift = shift;
    m_iDelay = 4 << shift;
}
