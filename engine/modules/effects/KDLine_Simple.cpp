/*
 * Manages the sample memory of a circular line, which either owns a zeroed block or borrows a
 * buffer held elsewhere. SetLength drops the old buffer through Attach before it allocates, so
 * both share one reset.
 */
#include "KDLine_Simple.h"

#include <cstdlib>
#include <cstring>

#include "Memory.h"

namespace {

constexpr size_t kSpare = 128;   // room for the alignment and the raw address

}   // namespace

float* KDLine_Simple::NewBlock(size_t n)
{
    // Keeps the byte count below from wrapping round to a block far too small.
    if (n > (SIZE_MAX - kSpare) / sizeof(float)) return nullptr;
    const size_t bytes = sizeof(float) * n + kSpare;
    // The engine's raw allocator (tests replace it to make allocations fail); the default one
    // hands out zeroed blocks through calloc.
    void* raw = g_pfnKMalloc == std::malloc ? std::calloc(1, bytes) : g_pfnKMalloc(bytes);
    if (!raw) return nullptr;
    if (g_pfnKMalloc != std::malloc) std::memset(raw, 0, bytes);
    // Moves up 64 to 127 bytes, which leaves room for the raw pointer underneath: raw 1040 gives
    // 1167, rounded down to 1152.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + 64 + 63) & ~uintptr_t(63);
    std::memcpy(reinterpret_cast<void*>(start - sizeof(void*)), &raw, sizeof raw);
    return reinterpret_cast<float*>(start);
}

void KDLine_Simple::FreeBlock(float* p)
{
    if (!p) return;
    void* raw;
    std::memcpy(&raw, reinterpret_cast<char*>(p) - sizeof(void*), sizeof raw);
    // A replacement g_pfnKMalloc must therefore return memory that std::free accepts.
    std::free(raw);
}

KDLine_Simple::KDLine_Simple() : m_iWrite(0), m_iLength(0), m_pBuffer(nullptr), m_bOwned(0) {}

KDLine_Simple::~KDLine_Simple()
{
    if (m_bOwned) FreeBlock(m_pBuffer);
}

bool KDLine_Simple::SetLength(int n)
{
    Attach(nullptr, 0);
    if (n < 1) return false;
    m_pBuffer = NewBlock((size_t)n);
    if (!m_pBuffer) return false;
    m_bOwned = 1;
    m_iLength = n;
    return true;
}

void KDLine_Simple::Attach(float* buffer, int n)
{
    // Has to come before the flag and pointer are overwritten, or an owned block would leak.
    if (m_bOwned) FreeBlock(m_pBuffer);
    m_bOwned = 0;
    m_iWrite = 0;
    m_pBuffer = buffer && n > 0 ? buffer : nullptr;
    m_iLength = m_pBuffer ? n : 0;
}

void KDLine_Simple::Clear()
{
    if (m_pBuffer && m_iLength > 0) std::memset(m_pBuffer, 0, sizeof(float) * (size_t)m_iLength);
}
