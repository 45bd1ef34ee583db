#pragma once
// Replacements of the global allocation functions, for a test program that counts what a
// thread allocates: every form of new calls CountedAllocation(n), which the program defines
// (malloc underneath, never null for a size of 0); every form of delete frees. Include this
// header in one file of the program only.
#include <cstddef>
#include <cstdlib>
#include <new>

void* CountedAllocation(size_t n);

// Every delete frees through this one call: the compiler sees it, not a free() of what a new
// returned, when it inlines a delete into its caller.
[[gnu::noinline]] static void CountedRelease(void* p) noexcept
{
    std::free(p);
}

void* operator new(size_t n)
{
    void* p = CountedAllocation(n);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t n)
{
    void* p = CountedAllocation(n);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new(size_t n, const std::nothrow_t&) noexcept
{
    return CountedAllocation(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept
{
    return CountedAllocation(n);
}
void operator delete(void* p) noexcept
{
    CountedRelease(p);
}
void operator delete[](void* p) noexcept
{
    CountedRelease(p);
}
void operator delete(void* p, size_t) noexcept
{
    CountedRelease(p);
}
void operator delete[](void* p, size_t) noexcept
{
    CountedRelease(p);
}
