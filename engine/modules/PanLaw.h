#pragma once
// The constant-power pan law of the level modules: position p in -1..1 selects point
// k = trunc(1024 p + 1024) of the shared one-cycle cosine and sine tables (a quarter cycle
// over 0..2048), each scaled by 1.4142137, so that the centre gives unity on both sides and
// the ends give 1.4142137 on one side and 0 on the other.
//
// The index is clamped to 0..2048 (a stored or modulated position outside the range, or NaN,
// cannot read past the tables). Before the shared tables are built the same points are
// computed directly.
#include <cmath>

#include "Param.h"
#include "Tables.h"

constexpr float kPanScale = 1.4142137f;

inline void PanGains(float pan, float* left, float* right)
{
    int k = PanTableIndex(pan);
    const float* c = g_LookupTables.m_pCosine;
    const float* s = g_LookupTables.m_pSine;
    if (c && s) {
        *left = kPanScale * c[k];
        *right = kPanScale * s[k];
    } else {
        double a = 2.0 * 3.14159265358979323846 * (double)k / (double)kLookupSize;
        *left = kPanScale * (float)std::cos(a);
        *right = kPanScale * (float)std::sin(a);
    }
}
