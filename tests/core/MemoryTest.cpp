/*
 * Checks how CMemBlock and the aligned allocators lay out, hand over and release memory. Tests on
 * the SpyAllocator fixture swap g_pfnKMalloc for a recording malloc, so they can compare the raw
 * address and requested size with the pointer the caller gets. The plain tests run on the normal
 * allocator and cover copying, ownership transfer, resizing and extreme sizes. ExpectGuards is the
 * shared check that the marker words around a block are intact.
 */
#include "Memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Raw allocator that records what it handed out, or fails on request.
struct AllocSpy {
    static bool fail;
    static void* last;
    static size_t lastSize;
    static void* Alloc(size_t n)
    {
        if (fail) return nullptr;
        last = std::malloc(n);
        lastSize = n;
        return last;
    }
};
bool AllocSpy::fail = false;
void* AllocSpy::last = nullptr;
size_t AllocSpy::lastSize = 0;

class SpyAllocator : public ::testing::Test {
protected:
    // Clearing fail here matters because a test may end with it still set; TearDown restores only
    // the allocator pointer.
    void SetUp() override
    {
        AllocSpy::fail = false;
        g_pfnKMalloc = AllocSpy::Alloc;
    }
    void TearDown() override { g_pfnKMalloc = std::malloc; }
};

// Copies the bytes because a tail word can be unaligned: with size 15 it starts at an odd address.
uint32_t Word(const unsigned char* p)
{
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// The tail is located through m_nSize, so this also fails when the size changes without the guards
// being rewritten.
void ExpectGuards(const CMemBlock& b)
{
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Word(b.m_pData - 16 + 4 * i), 0xc001c001u) << "head word " << i;
        EXPECT_EQ(Word(b.m_pData + b.m_nSize + 4 * i), 0xbabebabeu) << "tail word " << i;
    }
}

struct Odd : K_ALIGN<Odd, 6> {
    char bytes[37];
    int value = 7;
};

}   // namespace

// The request is 160 bytes over the data size. Rounding raw + 127 down to 64 puts base 64 to 127
// bytes above raw, which leaves room below it for the saved raw pointer. For example, raw 0x1010
// gives base 0x1080 and data 0x1090, after 16 bytes of head guard.
TEST_F(SpyAllocator, MemBlockLayoutForSeveralSizes)
{
    for (unsigned size : {1u, 15u, 100u, 4096u, 65537u}) {
        CMemBlock b(size);
        ASSERT_NE(b.m_pData, nullptr);
        EXPECT_EQ(b.m_nSize, size);
        EXPECT_FALSE(b.m_bError);
        EXPECT_EQ(AllocSpy::lastSize, size + 160u);
        uintptr_t raw = reinterpret_cast<uintptr_t>(AllocSpy::last);
        uintptr_t base = reinterpret_cast<uintptr_t>(b.m_pData) - 16;
        EXPECT_EQ(base, (raw + 127) & ~uintptr_t(63)) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.m_pData) % 64, 16u) << size;
        void* stored;
        std::memcpy(&stored, reinterpret_cast<void*>(base - 8), sizeof stored);
        EXPECT_EQ(stored, AllocSpy::last);
        // The end of the tail guard must stay inside the raw allocation: base is at most raw +
        // 127, and guards plus data add size + 32.
        EXPECT_LE(reinterpret_cast<uintptr_t>(b.m_pData) + size + 16, raw + size + 160);
        ExpectGuards(b);
        std::memset(b.m_pData, 0x5a, size);   // the whole data area is writable
        ExpectGuards(b);
    }
}

TEST_F(SpyAllocator, FailedAllocationLeavesEmptyBlockWithError)
{
    CMemBlock b(64);
    b.Free();
    AllocSpy::fail = true;
    EXPECT_FALSE(b.Alloc(100));
    EXPECT_EQ(b.m_pData, nullptr);
    EXPECT_EQ(b.m_nSize, 0u);
    EXPECT_TRUE(b.m_bError);
    AllocSpy::fail = false;
    EXPECT_TRUE(b.Alloc(100));   // the next allocation clears the flag
    EXPECT_FALSE(b.m_bError);
}

TEST(MemBlock, CopyTakeOverDetach)
{
    CMemBlock empty, target(10);
    EXPECT_TRUE(target.CopyFrom(empty));
    EXPECT_EQ(target.m_pData, nullptr);
    EXPECT_EQ(target.m_nSize, 0u);

    CMemBlock src(5);
    std::memcpy(src.m_pData, "abcde", 5);
    ASSERT_TRUE(target.CopyFrom(src));
    ASSERT_EQ(target.m_nSize, 5u);
    EXPECT_EQ(std::memcmp(target.m_pData, "abcde", 5), 0);
    EXPECT_NE(target.m_pData, src.m_pData);
    ExpectGuards(target);

    // TakeOver moves the pointer itself, so taker must hold the same address src had, not a copy.
    unsigned char* data = src.m_pData;
    CMemBlock taker(3);
    taker.TakeOver(src);
    EXPECT_EQ(taker.m_pData, data);
    EXPECT_EQ(taker.m_nSize, 5u);
    EXPECT_EQ(src.m_pData, nullptr);
    EXPECT_EQ(src.m_nSize, 5u);   // the source keeps its size field

    CMemBlock holder;
    holder.TakeOver(taker);
    // Detach also zeroes the size, which TakeOver leaves in place, and holder keeps the data.
    taker.Detach();
    EXPECT_EQ(taker.m_pData, nullptr);
    EXPECT_EQ(taker.m_nSize, 0u);
    EXPECT_EQ(holder.m_pData, data);
}

// Shrinking to 40 moves the tail guard to byte 40, yet the capacity stays 100, so growing back to
// 100 succeeds. A refused size leaves the old one in force.
TEST(MemBlock, SetSizeRewritesGuardsWithinCapacity)
{
    CMemBlock b(100);
    EXPECT_TRUE(b.SetSize(40));
    EXPECT_EQ(b.m_nSize, 40u);
    ExpectGuards(b);
    EXPECT_FALSE(b.SetSize(101));   // beyond the allocation: refused
    EXPECT_EQ(b.m_nSize, 40u);
    EXPECT_TRUE(b.SetSize(100));
    ExpectGuards(b);
    EXPECT_EQ(b.Capacity(), 100u);
}

TEST(MemBlock, ZeroSizedAllocationIsFreed)
{
    CMemBlock b;
    ASSERT_TRUE(b.Alloc(0));
    EXPECT_NE(b.m_pData, nullptr);
    b.Free();   // the leak checker of the sanitizer build sees a leak otherwise
    EXPECT_EQ(b.m_pData, nullptr);
}

TEST_F(SpyAllocator, AlignedObjectsStartOn64ByteBoundaries)
{
    std::vector<Odd*> objects;
    // All fifty objects stay alive until the loop ends, so each gets a different raw address to
    // align.
    for (int i = 0; i < 50; ++i) {
        Odd* o = new Odd;
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(o) % 64, 0u);
        EXPECT_EQ(AllocSpy::lastSize, sizeof(Odd) + 120);
        uintptr_t raw = reinterpret_cast<uintptr_t>(AllocSpy::last);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(o), (raw + 127) & ~uintptr_t(63));
        void* stored;
        std::memcpy(&stored, reinterpret_cast<char*>(o) - 8, sizeof stored);
        EXPECT_EQ(stored, AllocSpy::last);
        // Shows that the constructor ran on the aligned memory.
        EXPECT_EQ(o->value, 7);
        objects.push_back(o);
    }
    for (Odd* o : objects) delete o;

    AllocSpy::fail = true;
    Odd* none = new Odd;
    EXPECT_EQ(none, nullptr);
}

TEST(AlignedAlloc, OtherAlignmentsAndHugeSizes)
{
    // The second argument is the power of two: 3 asks for 8-byte alignment, 12 for 4096.
    for (unsigned log2 : {3u, 4u, 6u, 7u, 12u}) {
        void* p = KAlignedAlloc(33, log2);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (uintptr_t(1) << log2), 0u) << log2;
        std::memset(p, 1, 33);
        KAlignedFree(p);
    }
    EXPECT_EQ(KAlignedAlloc(SIZE_MAX - 10), nullptr);   // size arithmetic does not wrap
    KAlignedFree(nullptr);
}
