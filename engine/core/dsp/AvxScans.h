#pragma once
// Block scans compiled for AVX (eight floats per instruction; AVX2 for the integer compares of
// the peak), chosen at run time from the processor's features. Each gives the same result as
// its SSE2 counterpart in SteadyBlock.h: bit compares, integer maxima of bits and single IEEE
// multiplications only, so the choice never changes a bit.
#include <cstdint>

#include "SteadyBlock.h"

// Whether the processor runs AVX code; asked once, also before the run-time library's own
// initialiser. False where the engine is not built for x86.
bool CpuHasAvx();
// The same for AVX2.
bool CpuHasAvx2();

namespace avxscans {
// Whether the scans below take their AVX form (the processor's answer; tests switch it).
extern bool g_bEnabled;
// Whether MaxMagnitudeBits takes its AVX2 form (the processor's answer; tests switch it).
extern bool g_bAvx2;

int SteadyTail(const float* x, int n);
bool FillWhileSteady(float* o, const float* x, int n);
void MultiplyBlock(float* out, const float* a, const float* b, int n);
void ScaleBlock(float* out, const float* x, int n, float g);
// How many leading values of x, in whole stretches of 64, have magnitude bits (sign cleared)
// not above limitBits, found by the OR of each stretch's bits (at least every value's magnitude
// bits); stops at the first stretch whose OR is above. 0 where the engine is not built for x86.
int WithinLimitByOr(const float* x, int n, uint32_t limitBits);
uint32_t MaxMagnitudeBits(const float* x, int n);
void FillTail(float* x, int from, int n, float v);
}   // namespace avxscans

// SteadyTail (SteadyBlock.h) in its fastest form on this processor.
inline int SteadyTailFast(const float* x, int n)
{
    return avxscans::g_bEnabled ? avxscans::SteadyTail(x, n) : SteadyTail(x, n);
}

// FillTail (SteadyBlock.h) in its fastest form on this processor.
inline void FillTailFast(float* x, int from, int n, float v)
{
    if (avxscans::g_bEnabled)
        avxscans::FillTail(x, from, n, v);
    else
        FillTail(x, from, n, v);
}

// MaxMagnitudeBits (SteadyBlock.h) in its fastest form on this processor.
inline uint32_t MaxMagnitudeBitsFast(const float* x, int n)
{
    return avxscans::g_bAvx2 ? avxscans::MaxMagnitudeBits(x, n) : MaxMagnitudeBits(x, n);
}

// MultiplyBlock (SteadyBlock.h) in its fastest form on this processor.
inline void MultiplyBlockFast(float* out, const float* a, const float* b, int n)
{
    if (avxscans::g_bEnabled)
        avxscans::MultiplyBlock(out, a, b, n);
    else
        MultiplyBlock(out, a, b, n);
}

// ScaleBlock (SteadyBlock.h) in its fastest form on this processor.
inline void ScaleBlockFast(float* out, const float* x, int n, float g)
{
    if (avxscans::g_bEnabled)
        avxscans::ScaleBlock(out, x, n, g);
    else
        ScaleBlock(out, x, n, g);
}
