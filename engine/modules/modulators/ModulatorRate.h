#pragma once
// Helpers shared by the free-running modulators "LFO", "HFO" and "S&H": their random
// generator, the exponential rate curve and the snap of a rate to the tempo grid.
#include <cmath>
#include <cstdint>

#include "FastMath.h"
#include "HostTiming.h"
#include "Tables.h"

// One step of the modulators' linear congruential generator (modulo 2^32).
inline uint32_t ModLcgStep(uint32_t x)
{
    return x * 196314165u + 907633515u;
}

// The float in [2, 4) made of the generator's high bits.
inline float ModLcgFloat(uint32_t x)
{
    return FloatFromBits((x >> 9) | 0x40000000u);
}

// Entry i (clamped to 0..8191) of the shared rate curve exp(8i/8192 - 8), entry 8191 exactly 1;
// computed the same way while no engine has built the shared tables.
inline float ModRateEntry(int i)
{
    if (i < 0) i = 0;
    if (i > kLookupSize - 1) i = kLookupSize - 1;
    if (g_LookupTables.IsBuilt() && g_LookupTables.m_pExpCurve) return g_LookupTables.m_pExpCurve[i];
    if (i == kLookupSize - 1) return 1.0f;
    return (float)std::exp(std::fmin(8.0 * ((double)i / (double)kLookupSize), 8.0) - 8.0);
}

// The rate curve at a knob position v (0..1): its entry int(8191 v) less the entry at 0. A
// position outside 0..1 (or NaN) counts as the nearest end.
inline float ModRateCurve(float v)
{
    int i = !(v > 0.0f) ? 0 : (v >= 1.0f ? kLookupSize - 1 : (int)(8191.0f * v));
    return ModRateEntry(i) - ModRateEntry(0);
}

// Snaps a rate x, in 8192-entry cycles per frame, to the tempo grid: with b one cycle per beat,
// slower rates become one cycle per 1 to 64 whole beats, faster ones whole cycles per beat.
// The step length is the one the host set, or its default while it has set none.
inline float ModTempoSnap(float x)
{
    const float b = 2048.0f / SafeStepLength();
    if (x < b) {
        float m = std::ceil(b / x);
        if (!(m >= 1.0f)) m = 1.0f;
        if (m > 64.0f) m = 64.0f;
        return b / m;
    }
    return b * std::floor(x / b);
}
