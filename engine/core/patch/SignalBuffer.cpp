#include "SignalBuffer.h"

#include <climits>
#include <cstring>
#include <new>

#include "AvxScans.h"
#include "SteadyBlock.h"

CSignalBuffer::CSignalBuffer()
    : m_iCapacity(0), m_iLength(0), m_pLeft(nullptr), m_pRight(nullptr), m_uReserved(0),
      m_fLayoutWord(0.0f), m_pAlloc{}, m_pChannel{}, m_fPeak{0.0f, 0.0f}, m_bReserved(0), m_bPeakValid(0),
      m_iChannels(1), m_uBlockPeak{0, 0}, m_bSilent(0), m_bBroken(0), m_bRing(0), m_iRingStart(0), m_iOversampling(1),
      m_iOversamplingLog2(0), m_iSignalFlags(0), m_iReadBlock(0), m_iWriteBlock(0), m_pHistory{nullptr, nullptr},
      m_bHistory(0), m_iAllocFrames{0, 0}
{
}

CSignalBuffer::~CSignalBuffer()
{
    Free();
}

void CSignalBuffer::Init(int frames, bool mono, int oversampling)
{
    m_bHistory = 0;
    m_iReadBlock = 0;
    m_iWriteBlock = 0;
    m_iOversampling = 1;
    m_iOversamplingLog2 = 0;
    if (frames < 0) frames = 0;
    if (oversampling > 1) {
        int log2 = 0;
        while (log2 < 30 && (2u << log2) <= unsigned(oversampling)) ++log2;
        m_iOversampling = oversampling;
        m_iOversamplingLog2 = log2;
        long long total = (long long)frames * oversampling;
        // Keep the allocation (frames + spare floats) within an int.
        frames = total > INT_MAX - kSignalSpareFloats ? INT_MAX - kSignalSpareFloats : (int)total;
    }
    m_iCapacity = frames;
    m_iLength = frames;
    m_uBlockPeak[0] = m_uBlockPeak[1] = 0;
    m_uReserved = 0;
    m_fLayoutWord = 0.0f;
    m_bPeakValid = 0;
    m_bReserved = 0;
    // A buffer set up again with the size it has keeps its arrays (zeroed whole, as new ones
    // are), so that a buffer kept aside can be taken into use on the audio thread without
    // allocating; any other size frees the old channels and allocates new ones.
    const bool same = m_pAlloc[0] && m_iAllocFrames[0] == frames &&
        (mono ? !m_pAlloc[1] : (m_pAlloc[1] && m_iAllocFrames[1] == frames));
    if (same) {
        for (int c = 0; c < 2; ++c) {
            if (!m_pAlloc[c]) continue;
            std::memset(m_pAlloc[c], 0, sizeof(float) * (size_t(frames) + kSignalSpareFloats));
            m_pHistory[c] = m_pChannel[c];
            m_fPeak[c] = 0.0f;
        }
    } else {
        Free();
        AllocChannel(0, frames);
        AllocChannel(1, mono ? 0 : frames);
    }
    m_pLeft = m_pRight = m_pChannel[0];
    m_iChannels = 1;
    Clear();
}

void CSignalBuffer::AllocChannel(int channel, int frames)
{
    if (channel < 0 || channel > 1) return;
    float* raw = nullptr;
    if (frames > 0 && frames <= INT_MAX - kSignalSpareFloats)
        raw = new (std::nothrow) float[size_t(frames) + kSignalSpareFloats]();
    m_pAlloc[channel] = raw;
    m_iAllocFrames[channel] = raw ? frames : 0;
    float* aligned = nullptr;
    if (raw) {
        uintptr_t a = (reinterpret_cast<uintptr_t>(raw) + 63) & ~uintptr_t(63);
        aligned = reinterpret_cast<float*>(a);
    }
    m_pChannel[channel] = aligned;
    m_pHistory[channel] = aligned;
    m_fPeak[channel] = 0.0f;
}

void CSignalBuffer::Clear()
{
    int n = m_iLength < 1 ? 1 : m_iLength;
    if (n > m_iCapacity) n = m_iCapacity < 1 ? 1 : m_iCapacity;
    int channels = m_iChannels == 2 ? 2 : 1;
    // A buffer that keeps a history for the displays writes its block into one of three: the
    // block being written is the one the module fills (and adds into) and the modules
    // downstream read, whichever block the editor reads.
    const size_t block = m_bHistory ? size_t(m_iWriteBlock) * size_t(m_iCapacity) : 0;
    for (int c = 0; c < channels; ++c) {
        float* start = m_bHistory ? m_pHistory[c] : m_pChannel[c];
        if (start) std::memset(start + block, 0, sizeof(float) * size_t(n));
    }
    m_bSilent = m_bBroken = m_bRing = 0;
    m_iRingStart = m_iSignalFlags = 0;
}

void CSignalBuffer::Free()
{
    for (int c = 0; c < 2; ++c) {
        delete[] m_pAlloc[c];
        m_pAlloc[c] = nullptr;
        m_iAllocFrames[c] = 0;
        m_pChannel[c] = nullptr;
    }
}

void CSignalBuffer::ComputePeak()
{
    if (m_bPeakValid) return;
    int n = m_iLength < 0 ? 0 : (m_iLength > m_iCapacity ? m_iCapacity : m_iLength);
    const float* ch[2] = {m_pLeft, m_pRight};
    int channels = m_iChannels == 2 ? 2 : 1;
    for (int c = 0; c < channels; ++c) {
        const uint32_t peak = ch[c] ? MaxMagnitudeBitsFast(ch[c], n) : 0;
        std::memcpy(&m_fPeak[c], &peak, sizeof peak);
    }
    if (channels == 1) m_fPeak[1] = 0.0f;   // a mono buffer has no right peak
    m_bPeakValid = 1;
}

void CSignalBuffer::SetChannels(int channels)
{
    m_fLayoutWord = 0.0f;
    size_t block = m_bHistory ? size_t(m_iWriteBlock) * size_t(m_iCapacity) : 0;
    float* c0 = m_bHistory ? m_pHistory[0] : m_pChannel[0];
    float* c1 = m_bHistory ? m_pHistory[1] : m_pChannel[1];
    if (c0) c0 += block;
    if (c1) c1 += block;
    if (channels == 2 && c1) {
        m_pLeft = c0;
        m_pRight = c1;
        m_iChannels = 2;
    } else {
        m_pLeft = m_pRight = c0;
        m_iChannels = 1;
    }
}
