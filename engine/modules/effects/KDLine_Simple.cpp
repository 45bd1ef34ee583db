#include "KDLine_Simple.h"

#include <cstdlib>
#include <cstring>

#include "Memory.h"

namespace {

constexpr size_t kSpare = 128;   // room for the alignment and the raw address

void FreeBuffer(float* p)
{
    if (!p) return;
    void* raw;
    std::memcpy(&raw, reinterpret_cast<char*>(p) - sizeof(void*), sizeof raw);
    std::free(raw);
}

}   // namespace

KDLine_Simple::KDLine_Simple() : m_iWrite(0), m_iLength(0), m_pBuffer(nullptr) {}

KDLine_Simple::~KDLine_Simple()
{
    FreeBuffer(m_pBuffer);
}

bool KDLine_Simple::SetLength(int n)
{
    FreeBuffer(m_pBuffer);
    m_pBuffer = nullptr;
    m_iLength = 0;
    m_iWrite = 0;
    if (n < 1) return false;
    const size_t bytes = sizeof(float) * (size_t)n + kSpare;
    // The engine's raw allocator (tests replace it to make allocations fail); the default one
    // hands out zeroed blocks through calloc.
    void* raw = g_pfnKMalloc == std::malloc ? std::calloc(1, bytes) : g_pfnKMalloc(bytes);
    if (!raw) return false;
    if (g_pfnKMalloc != std::malloc) std::memset(raw, 0, bytes);
    const uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + 64 + 63) & ~uintptr_t(63);
    std::memcpy(reinterpret_cast<void*>(start - sizeof(void*)), &raw, sizeof raw);
    m_pBuffer = reinterpret_cast<float*>(start);
    m_iLength = n;
    return true;
}

void KDLine_Simple::Clear()
{
    if (m_pBuffer && m_iLength > 0) std::memset(m_pBuffer, 0, sizeof(float) * (size_t)m_iLength);
}
