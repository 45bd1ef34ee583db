#pragma once
// Residual tables of band-limited steps and ramp corners, shared read-only by every
// oscillator record. Both run at 64 entries per sample period of the design rate and put
// the ideal discontinuity at entry 256 (4 periods in).
//
// g_BlepTable: {value, slope} per entry; value = band-limited unit step minus the ideal
// step; slope = next value minus this one, except at entry 255, where the jump of the
// ideal step is left out so that interpolation never crosses it.
// g_BlampTable: band-limited ramp corner (slope rising by 1 per sample period at entry
// 256) minus the ideal corner; read with linear interpolation between neighbours, so the
// last entry only serves as the right neighbour.
//
// The data is written by tools/blepgen; regenerate it there instead of editing it.

constexpr int kBlepEntriesPerSample = 64;
constexpr int kBlepStepEntry = 256;
constexpr int kBlepTableLength = 4608;   // 72 sample periods
constexpr int kBlampTableLength = 4545;   // 71 sample periods plus the interpolation neighbour

extern const float g_BlepTable[kBlepTableLength][2];
extern const float g_BlampTable[kBlampTableLength];
