/*
 * Sets up the delay lines and the sine oscillator: it gets or borrows buffers, clears them, and
 * turns a requested delay into starting positions for the per-sample reads and writes. The
 * index-based line starts at delay 0 after Init or InitIn, so SetDelay has to follow them. In the
 * pointer-based lines each new length or depth goes through Place, which sizes the buffer and puts
 * both pointers back at their starting positions. The modulated line derives its read offset from
 * the length Place leaves behind.
 */
#include "DelayLines.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

// The longest pointer-based line: its size in bytes must fit the 32-bit size word.
constexpr int64_t kMaxLineSamples = int64_t(1) << 26;

}   // namespace

// ---------------------------------------------------------------------------------------
KDLine::KDLine()
    : m_iWrite(0), m_fFraction(0.0f), m_fComplement(1.0f), m_iLength(0), m_pBuffer(nullptr), m_iRead(0),
      m_fLastOutput(0.0f), m_bBorrowed(false)
{
}

KDLine::~KDLine()
{
    if (!m_bBorrowed) delete[] m_pBuffer;
}

// Only a buffer made by Init is freed here. Null storage gives length 0, on which SetDelay returns
// early.
void KDLine::InitIn(float* storage, int n)
{
    if (!m_bBorrowed) delete[] m_pBuffer;
    if (n < 1) n = 1;
    m_pBuffer = storage;
    m_bBorrowed = true;
    if (storage) std::memset(storage, 0, sizeof(float) * ((size_t)n + 1));
    m_iLength = storage ? n : 0;
    m_iWrite = m_iRead = 0;
    m_fFraction = 0.0f;
    m_fComplement = 1.0f;
    m_fLastOutput = 0.0f;
}

bool KDLine::Init(int n)
{
    if (!m_bBorrowed) delete[] m_pBuffer;
    m_bBorrowed = false;
    if (n < 1) n = 1;
    m_pBuffer = new (std::nothrow) float[(size_t)n + 1]();
    m_iLength = m_pBuffer ? n : 0;
    m_iWrite = m_iRead = 0;
    m_fFraction = 0.0f;
    m_fComplement = 1.0f;
    m_fLastOutput = 0.0f;
    return m_pBuffer != nullptr;
}

void KDLine::SetDelay(float delay)
{
    if (m_iLength <= 0) return;
    // Example: length 8, write index 2, delay 3.25 gives position -1.25, wrapped to 6.75. The read
    // index is 6 and the fraction 0.75, so samples 4 and 3 old are weighted 0.25 and 0.75.
    ReadAt(m_iWrite, HeldDelay(delay), &m_iRead, &m_fFraction);
    m_fComplement = 1.0f - m_fFraction;
}

KAllpass::KAllpass() : m_fCoefficient(0.5f) {}

KAllpass::KAllpass(int n) : m_fCoefficient(0.5f)
{
    Init(n);
}

// ---------------------------------------------------------------------------------------
MDelayLine::MDelayLine()
    : m_pBuffer(nullptr), m_pEnd(nullptr), m_lLength(0), m_pWrite(nullptr), m_pRead(nullptr), m_lDelay(0),
      m_pStorage(nullptr), m_lStorageFloats(0)
{
}

MDelayLine::~MDelayLine()
{
    // The samples start one float into the allocation, so the block must be freed through
    // ResizeBuffer, not by deleting m_pBuffer.
    if (!m_pStorage) ResizeBuffer(m_pBuffer, 0);
}

void MDelayLine::Borrow(float* block, int64_t floats)
{
    if (!m_pStorage) ResizeBuffer(m_pBuffer, 0);
    m_pStorage = block && floats > 1 ? block : nullptr;
    m_lStorageFloats = m_pStorage ? floats : 0;
    m_pBuffer = m_pEnd = m_pWrite = m_pRead = nullptr;
    m_lLength = 0;
}

void MDelayLine::Clear()
{
    if (m_pBuffer && m_lLength > 0) std::memset(m_pBuffer, 0, sizeof(float) * (size_t)m_lLength);
}

void MDelayLine::WriteBlock(const float* x, int64_t n)
{
    if (!m_pBuffer) return;
    // Each pass copies up to the buffer end, then wraps. With length 12 and the write pointer at
    // 10, 15 samples go in as runs of 2, 12 and 1.
    while (n > 0) {
        const int64_t room = m_pEnd - m_pWrite;
        const int64_t run = n < room ? n : room;
        std::memcpy(m_pWrite, x, sizeof(float) * (size_t)run);
        m_pWrite += run;
        if (m_pWrite >= m_pEnd) m_pWrite -= m_lLength;
        x += run;
        n -= run;
    }
}

bool MDelayLine::ResizeBuffer(float*& p, int64_t bytes)
{
    if (bytes < 0) bytes = 0;
    if (bytes > kMaxLineSamples * 4) return false;
    int32_t old = 0;
    if (p) std::memcpy(&old, p - 1, sizeof old);
    if (bytes == 0) {
        if (p) delete[](p - 1);
        p = nullptr;
        return true;
    }
    if (p && old == bytes) return true;
    // One float in front holds the size; the samples follow it.
    const size_t floats = (size_t)(bytes + 3) / 4;
    // The old block is released only once the new one exists, so a failed allocation leaves p
    // untouched.
    float* block = new (std::nothrow) float[floats + 1]();
    if (!block) return false;
    const int32_t size = (int32_t)bytes;
    std::memcpy(block, &size, sizeof size);
    if (p) {
        std::memcpy(block + 1, p, (size_t)(old < bytes ? old : bytes));
        delete[](p - 1);
    }
    p = block + 1;
    return true;
}

bool MDelayLine::Place(int64_t n)
{
    if (n < 0) n = 0;
    if (n > kMaxLineSamples - 11) n = kMaxLineSamples - 11;
    m_lDelay = n;
    if (m_pStorage) {
        float* buffer = m_pStorage + 1;
        if (n + 11 > m_lStorageFloats - 1) {
            m_pBuffer = m_pEnd = m_pWrite = m_pRead = nullptr;
            m_lLength = 0;
            return false;
        }
        int32_t old = 0;
        // The size word counts only if the line already sits in this memory. Otherwise old stays 0
        // and the whole length is zeroed, whatever the lent block held.
        if (m_pBuffer == buffer) std::memcpy(&old, m_pStorage, sizeof old);
        const int32_t bytes = (int32_t)(4 * (n + 11));
        if (old < bytes) std::memset((char*)buffer + old, 0, (size_t)(bytes - old));
        std::memcpy(m_pStorage, &bytes, sizeof bytes);
        m_pBuffer = buffer;
    } else if (!ResizeBuffer(m_pBuffer, 4 * (n + 11))) {
        // ResizeBuffer kept the old block, whose size no longer matches the delay, so it is
        // dropped.
        ResizeBuffer(m_pBuffer, 0);
        m_lLength = 0;
        m_pEnd = m_pWrite = m_pRead = nullptr;
        return false;
    }
    m_lLength = n + 11;
    m_pEnd = m_pBuffer + m_lLength;
    m_pWrite = m_pBuffer;
    // For n = 100 the length is 111 and the read pointer starts at index 11, reaching index 0
    // after 100 reads. For n = 0 the formula would give m_pEnd, outside the buffer.
    m_pRead = n > 0 ? m_pBuffer + m_lLength - n : m_pBuffer;
    return true;
}

void MDelayLine::SetLength(int64_t n)
{
    Place(n);
}

MModDelayLine::MModDelayLine() : m_fReadOffset(0.0f), m_iBaseDelay(0), m_iDepth(0), m_pLfo(nullptr), m_lLfoPeriod(0) {}

float MModDelayLine::SetDelay(int b)
{
    if (b < 0) b = 0;
    m_iBaseDelay = b;
    Place((int64_t)b + m_iDepth);
    // Base 100 and depth 20 give length 131 and offset 31. The oscillator's -1 to 1 then moves the
    // first read between 11 and 51, a delay of 120 to 80 samples.
    m_fReadOffset = b > 0 ? (float)(m_lLength - b) : (float)-b;
    return m_fReadOffset;
}

void MModDelayLine::SetModDepth(int m)
{
    if (m < 0 || m >= m_iBaseDelay) return;
    m_iDepth = m;
    SetDelay(m_iBaseDelay);
}

MSVRAP1ModDelayLine::MSVRAP1ModDelayLine() : m_iCounter(1000), m_fFraction(0.0f), m_fPrevious(0.0f)
{
    m_lLfoPeriod = 1;
}

void MSVRAP1ModDelayLine::Clear()
{
    MDelayLine::Clear();
    // The allpass feeds its previous output back, so a leftover value would sound on after the
    // samples are zeroed.
    m_fPrevious = 0.0f;
}

// ---------------------------------------------------------------------------------------
void KSineLfo::Init()
{
    m_fFrequency = 0.0f;
    m_dTwoCos = m_dS1 = m_dS2 = m_dCos = 0.0;
}

void KSineLfo::SetRate(float f, float r, float phaseDegrees)
{
    m_fFrequency = f;
    // A rate of 0 or less gives w = 0, and the oscillator then holds sin(p).
    const double w = r > 0.0f ? 2.0 * M_PI * (double)f / (double)r : 0.0;
    m_dTwoCos = 2.0 * std::cos(w);
    const double p = (double)phaseDegrees * M_PI / 180.0;
    m_dS2 = std::sin(p - w);
    m_dS1 = std::sin(p);
    m_dCos = std::sin(M_PI / 2.0 - w);
}
