/*
 * Manages the storage of a circular delay line and the starting state of the damped loops built on
 * it. SetLength allocates the zeroed circle, Read bounds the delay before interpolating, and Clear
 * silences the contents without moving the write index.
 */
#include "KDLine_Hermite.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

KDLine_Hermite::KDLine_Hermite() : m_iLength(0), m_pBuffer(nullptr), m_fDelay(0.0f), m_iWrite(0) {}

KDLine_Hermite::~KDLine_Hermite()
{
    std::free(m_pBuffer);
}

void KDLine_Hermite::Clear()
{
    if (m_pBuffer && m_iLength > 0) std::memset(m_pBuffer, 0, sizeof(float) * (size_t)m_iLength);
}

bool KDLine_Hermite::SetLength(int n)
{
    std::free(m_pBuffer);
    m_pBuffer = nullptr;
    if (n < 0) n = 0;
    // A delay set before a resize is lost, so the owner sets m_fDelay after SetLength.
    m_fDelay = 0.0f;
    m_iWrite = 0;
    if (n != 0) m_pBuffer = static_cast<float*>(std::calloc((size_t)n + 10, sizeof(float)));   // ten spare floats
    m_iLength = m_pBuffer ? n : 0;
    return n == 0 || m_pBuffer != nullptr;
}

float KDLine_Hermite::Read() const
{
    const int L = m_iLength;
    if (!m_pBuffer || L <= 0) return 0.0f;
    float d = m_fDelay;
    if (!(d >= 0.0f)) d = 0.0f;   // also catches NaN
    if (d > (float)L) d = (float)L;
    return ReadAt(d);
}

KDampedLoop::KDampedLoop(int n, float feedback)
    : m_fDamp(1.0f), m_fFeedback(feedback), m_fDampState(0.0f), m_fLast(0.0f)
{
    KFilterUtil::Init();
    SetLength(n);
}

void KDampedLoop::Clear()
{
    KDLine_Hermite::Clear();
    m_fDampState = 0.0f;
    m_fLast = 0.0f;
}
