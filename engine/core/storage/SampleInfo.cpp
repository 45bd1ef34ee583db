/*
 * Holds one sample's record and forces untrusted field values into ranges a player can use.
 * Sanitize repairs the record in place and has to run after the fields are filled, since it checks
 * the frame count and the loop against the data block. PlayableFrames repeats the format and size
 * checks without changing anything, so it also answers for a record not yet sanitized.
 */
#include "SampleInfo.h"

#include <new>

namespace {

inline int8_t ClampKey(int v)
{
    return (int8_t)(v < 0 ? 0 : (v > 127 ? 127 : v));
}

}   // namespace

CSampleInfo::CSampleInfo()
    : m_nSampleRate(0), m_nBits(0), m_nChannels(0), m_nFrames(0), m_pData(new (std::nothrow) CMemBlock),
      m_nLoopStart(0), m_nLoopEnd(0), m_nRootKey(kDefaultRootKey), m_nFineTune(0), m_bLoop(0), m_nVelLow(0),
      m_nVelHigh(127), m_nKeyLow(1), m_nKeyHigh(12)
{
    m_szName[0] = 0;
}

CSampleInfo::~CSampleInfo()
{
    delete m_pData;
    m_pData = nullptr;
}

bool CSampleInfo::IsSameSample(const CSampleInfo* a, const CSampleInfo* b)
{
    if (a == b) return true;
    if (!a || !b) return false;
    // The data blocks are compared by address, not by content; name, frame count and key and
    // velocity ranges are ignored.
    return a->m_pData == b->m_pData && a->m_nSampleRate == b->m_nSampleRate && a->m_nBits == b->m_nBits &&
        a->m_nChannels == b->m_nChannels && a->m_nLoopStart == b->m_nLoopStart && a->m_nLoopEnd == b->m_nLoopEnd &&
        a->m_nRootKey == b->m_nRootKey && a->m_nFineTune == b->m_nFineTune && a->m_bLoop == b->m_bLoop;
}

uint32_t CSampleInfo::PlayableFrames() const
{
    if (!m_pData || !m_pData->m_pData || m_nFrames == 0) return 0;
    if (m_nChannels != 1 && m_nChannels != 2) return 0;
    if (m_nBits != 16 && m_nBits != 24 && m_nBits != 32) return 0;
    // The channel check above keeps FrameBytes from being zero here. A 1000-byte block of 16-bit
    // stereo has 4-byte frames, so at most 250 are playable.
    const size_t have = m_pData->m_nSize / FrameBytes();
    return m_nFrames <= have ? m_nFrames : (uint32_t)have;
}

bool CSampleInfo::Sanitize(bool floatOnly)
{
    bool intact = true;
    m_nKeyLow = ClampKey(m_nKeyLow);
    m_nKeyHigh = ClampKey(m_nKeyHigh);
    m_nVelLow = ClampKey(m_nVelLow);
    m_nVelHigh = ClampKey(m_nVelHigh);
    if (m_nRootKey > 127) m_nRootKey = 60;
    m_bLoop = m_bLoop ? 1 : 0;
    if (!m_pData) {
        m_pData = new (std::nothrow) CMemBlock;
        if (!m_pData) m_nFrames = 0;
    }

    const bool channelsOk = m_nChannels == 1 || m_nChannels == 2;
    const bool bitsOk = floatOnly ? m_nBits == 32 : (m_nBits == 16 || m_nBits == 24 || m_nBits == 32);
    if (!channelsOk || !bitsOk || !m_pData) {
        // Nothing of this record can be played: it becomes an empty entry.
        if (m_nFrames || (m_pData && m_pData->m_pData && m_pData->m_nSize)) intact = false;
        if (m_pData) m_pData->Free();
        m_nFrames = 0;
        if (!channelsOk) m_nChannels = 0;
        if (!bitsOk) m_nBits = 0;
    } else {
        const size_t have = m_pData->m_pData ? m_pData->m_nSize / FrameBytes() : 0;
        if (m_nFrames > have) {
            m_nFrames = (uint32_t)have;
            intact = false;
        }
    }
    // The loop end is inclusive: with 100 frames, a loop of 20 to 100 becomes 0 to 99 and is
    // switched off. Resetting it does not count as lost data.
    if (!(m_nLoopStart <= m_nLoopEnd && m_nLoopEnd < m_nFrames)) {
        m_nLoopStart = 0;
        m_nLoopEnd = m_nFrames ? m_nFrames - 1 : 0;
        m_bLoop = 0;
    }
    return intact;
}

