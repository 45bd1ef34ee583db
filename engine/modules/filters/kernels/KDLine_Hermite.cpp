#include "KDLine_Hermite.h"

#include <cstddef>
#include <cstring>

KDLine_Hermite::KDLine_Hermite() : m_iLength(0), m_pBuffer(nullptr), m_fDelay(0.0f), m_iWrite(0) {}

KDLine_Hermite::~KDLine_Hermite()
{
    delete[] m_pBuffer;
}

void KDLine_Hermite::Clear()
{
    if (m_pBuffer && m_iLength > 0) std::memset(m_pBuffer, 0, sizeof(float) * (size_t)m_iLength);
}

void KDLine_Hermite::SetLength(int n)
{
    delete[] m_pBuffer;
    m_pBuffer = nullptr;
    if (n < 0) n = 0;
    m_iLength = n;
    m_fDelay = 0.0f;
    m_iWrite = 0;
    if (n != 0) m_pBuffer = new float[(size_t)n + 10]();   // zeroed, ten spare floats
}

float KDLine_Hermite::Read() const
{
    const int L = m_iLength;
    if (!m_pBuffer || L <= 0) return 0.0f;
    float d = m_fDelay;
    if (!(d >= 0.0f)) d = 0.0f;   // also catches NaN
    if (d > (float)L) d = (float)L;
    float r = (float)m_iWrite - d;
    if (r < 0.0f) r += (float)L;
    int i = (int)r;   // 0 ... L
    const float t = r - (float)i;
    if (i >= L) i -= L;
    const float* b = m_pBuffer;
    auto at = [b, L](int k) {
        while (k >= L) k -= L;
        return b[k];
    };
    const float xm1 = b[(i > 0 ? i : L) - 1];
    const float x0 = b[i];
    const float x1 = at(i + 1);
    const float x2 = at(i + 2);
    const float c1 = 0.5f * (x1 - xm1);
    const float c3 = 0.5f * (x2 - xm1) + 1.5f * (x0 - x1);
    const float c2 = xm1 - x0 + c1 - c3;
    return ((c3 * t + c2) * t + c1) * t + x0;
}

KAllpass2::KAllpass2(int n) : m_fDamp(1.0f), m_fFeedback(0.5f), m_fDampState(0.0f), m_fLast(0.0f)
{
    KFilterUtil::Init();
    SetLength(n);
}

void KAllpass2::Clear()
{
    KDLine_Hermite::Clear();
    m_fDampState = 0.0f;
    m_fLast = 0.0f;
}

KComb2::KComb2(int n) : m_fDamp(1.0f), m_fFeedback(0.3f), m_fDampState(0.0f), m_fLast(0.0f)
{
    KFilterUtil::Init();
    SetLength(n);
}

void KComb2::Clear()
{
    KDLine_Hermite::Clear();
    m_fDampState = 0.0f;
    m_fLast = 0.0f;
}
