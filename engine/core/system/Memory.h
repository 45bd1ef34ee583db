#pragma once
// Aligned allocation of large audio-path objects (K_ALIGN) and the owned byte block with
// guard words (CMemBlock) that holds sample data and raw blocks of saved patches.
#include <cstddef>
#include <cstdint>

// The raw allocator behind K_ALIGN and CMemBlock (std::malloc by default). Tests replace it
// to make allocations fail; it must return memory aligned to at least 8 bytes, or null.
extern void* (*g_pfnKMalloc)(size_t size);

// Allocates size bytes whose start lies on a boundary of 2^log2Align bytes (8 <= alignment
// <= 4096). Takes size + 2 x alignment - 8 bytes from the raw allocator; the object starts at
// the raw address + 2 x alignment - 1 rounded down to the alignment, and the raw address is
// kept in the 8 bytes just below it. Returns null when the allocation fails.
void* KAlignedAlloc(size_t size, unsigned log2Align = 6);
// Frees a block from KAlignedAlloc through the raw address stored below it (null is ignored).
void KAlignedFree(void* p);

// Empty base whose allocation operators place objects of T on a 2^N-byte boundary.
// A failed allocation yields a null object (no exception); creators check for null.
template <class T, int N = 6>
class K_ALIGN {
public:
    static_assert(N >= 3 && N <= 12, "alignment must be 8 to 4096 bytes");
    static void* operator new(size_t size) noexcept { return KAlignedAlloc(size, N); }
    static void* operator new[](size_t size) noexcept { return KAlignedAlloc(size, N); }
    static void* operator new(size_t, void* where) noexcept { return where; }
    static void operator delete(void* p) noexcept { KAlignedFree(p); }
    static void operator delete[](void* p) noexcept { KAlignedFree(p); }
    static void operator delete(void*, void*) noexcept {}
};

// Guard words around the data of a CMemBlock.
constexpr uint32_t kMemBlockHeadGuard = 0xc001c001u;
constexpr uint32_t kMemBlockTailGuard = 0xbabebabeu;

// An owned byte block. Layout of a held block: one allocation of size + 160 bytes; a base
// at the raw address + 127 rounded down to 64 bytes; the raw address in the 8 bytes below
// the base; 16 guard bytes (four words 0xc001c001) at the base; the data at base + 16; 16
// guard bytes (four words 0xbabebabe) right after the last data byte.
class CMemBlock {
public:
    CMemBlock();
    explicit CMemBlock(unsigned size);
    virtual ~CMemBlock();

    // Clears the error flag and allocates a block of size bytes (also for size 0). It does not
    // release a block held before: callers call Free first. On failure: no data, size 0,
    // error flag set, false.
    bool Alloc(unsigned size);
    // Frees the held allocation, if any; always leaves the block empty.
    void Free();
    // Free, then a copy of the other block's bytes (empty when the other is empty).
    bool CopyFrom(const CMemBlock& other);
    // Free, then takes the other block's data and size; the other's data pointer becomes null
    // (its size field is left as it was).
    void TakeOver(CMemBlock& other);
    // Forgets the data without freeing it (after it was handed to another owner).
    void Detach();
    // Sets the used size and rewrites both guards. A size beyond the allocated one is refused
    // (returns false, nothing changes).
    bool SetSize(unsigned size);
    // Hook called before a block is written or read; the guards are never examined.
    void Validate() {}

    // Bytes allocated for the data (the largest size SetSize accepts).
    unsigned Capacity() const { return m_pData ? m_nCapacity : 0; }

    unsigned char* m_pData;   // first data byte, or null when empty
    uint32_t m_nSize;   // data size in bytes
    bool m_bError;   // the last allocation failed

private:
    void WriteGuards();
    uint32_t m_nCapacity;   // size the held block was allocated with

    CMemBlock(const CMemBlock&) = delete;
    CMemBlock& operator=(const CMemBlock&) = delete;
};
