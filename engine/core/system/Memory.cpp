/*
 * Hands out aligned memory and guarded byte blocks by over-allocating and storing the raw address
 * just below the aligned start. Freeing reads that address back, so a pointer must come from the
 * matching allocator. A block's size may move within its capacity without a new allocation.
 */
#include "Memory.h"

#include <cstdlib>
#include <cstring>

// Blocks are released with std::free, so a replacement must return memory that std::free accepts.
void* (*g_pfnKMalloc)(size_t size) = std::malloc;

void* KAlignedAlloc(size_t size, unsigned log2Align)
{
    if (log2Align < 3) log2Align = 3;
    if (log2Align > 12) log2Align = 12;
    const uintptr_t align = uintptr_t(1) << log2Align;
    // Two alignments less 8 bytes: the raw address is at least 8-byte aligned, so the object
    // never starts more than 2 x align - 8 bytes in and always leaves 8 bytes below it.
    const size_t extra = 2 * align - 8;
    if (size > SIZE_MAX - extra) return nullptr;
    void* raw = g_pfnKMalloc(size + extra);
    if (!raw) return nullptr;
    // With alignment 64, raw address 0x1008 gives 0x1087, rounded down to 0x1080: 120 bytes in,
    // exactly the extra space.
    uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + 2 * align - 1) & ~(align - 1);
    std::memcpy(reinterpret_cast<void*>(start - sizeof(void*)), &raw, sizeof raw);
    return reinterpret_cast<void*>(start);
}

void KAlignedFree(void* p)
{
    if (!p) return;
    void* raw;
    std::memcpy(&raw, static_cast<char*>(p) - sizeof(void*), sizeof raw);
    std::free(raw);
}

// ---------------------------------------------------------------------------------------

static constexpr size_t kGuardBytes = 16;
static constexpr size_t kBlockExtra = 160;   // 127 to reach the base, 16 + 16 guards, rounding

CMemBlock::CMemBlock() : m_pData(nullptr), m_nSize(0), m_bError(false), m_nCapacity(0) {}

CMemBlock::CMemBlock(unsigned size) : CMemBlock()
{
    if (size) Alloc(size);
}

CMemBlock::~CMemBlock()
{
    Free();
}

void CMemBlock::WriteGuards()
{
    uint32_t head[4] = {kMemBlockHeadGuard, kMemBlockHeadGuard, kMemBlockHeadGuard, kMemBlockHeadGuard};
    uint32_t tail[4] = {kMemBlockTailGuard, kMemBlockTailGuard, kMemBlockTailGuard, kMemBlockTailGuard};
    std::memcpy(m_pData - kGuardBytes, head, sizeof head);
    std::memcpy(m_pData + m_nSize, tail, sizeof tail);
}

bool CMemBlock::Alloc(unsigned size)
{
    m_bError = false;
    // size is 32 bits, so the sum cannot wrap in size_t.
    void* raw = g_pfnKMalloc(size_t(size) + kBlockExtra);
    if (!raw) {
        m_pData = nullptr;
        m_nSize = 0;
        m_nCapacity = 0;
        m_bError = true;
        return false;
    }
    // Raw address 0x1010 gives base 0x1080 and data at 0x1090, so the data is aligned to 16 bytes,
    // not 64.
    uintptr_t base = (reinterpret_cast<uintptr_t>(raw) + 127) & ~uintptr_t(63);
    std::memcpy(reinterpret_cast<void*>(base - sizeof(void*)), &raw, sizeof raw);
    m_pData = reinterpret_cast<unsigned char*>(base + kGuardBytes);
    m_nSize = size;
    m_nCapacity = size;
    WriteGuards();
    return true;
}

void CMemBlock::Free()
{
    // Any held allocation is freed, also one of size 0, so that nothing leaks.
    if (m_pData) {
        void* raw;
        std::memcpy(&raw, m_pData - kGuardBytes - sizeof(void*), sizeof raw);
        std::free(raw);
    }
    m_pData = nullptr;
    m_nSize = 0;
    m_nCapacity = 0;
}

bool CMemBlock::CopyFrom(const CMemBlock& other)
{
    if (&other == this) return true;
    Free();
    // Copying an empty block succeeds and leaves this one without data or guards.
    if (!other.m_pData || other.m_nSize == 0) return true;
    if (!Alloc(other.m_nSize)) return false;
    std::memcpy(m_pData, other.m_pData, other.m_nSize);
    return true;
}

void CMemBlock::TakeOver(CMemBlock& other)
{
    if (&other == this) return;
    Free();
    m_pData = other.m_pData;
    // The other block's size field can be stale after an earlier TakeOver, so it counts only while
    // there is data.
    m_nSize = other.m_pData ? other.m_nSize : 0;
    m_nCapacity = other.m_pData ? other.m_nCapacity : 0;
    other.m_pData = nullptr;
    other.m_nCapacity = 0;
}

void CMemBlock::Detach()
{
    m_pData = nullptr;
    m_nSize = 0;
    m_nCapacity = 0;
}

bool CMemBlock::SetSize(unsigned size)
{
    if (!m_pData || size > m_nCapacity) return false;
    m_nSize = size;
    // Shrinking overwrites data: going from 100 bytes to 40 puts the tail guard on bytes 40 to 55,
    // and growing again does not bring them back.
    WriteGuards();
    return true;
}
