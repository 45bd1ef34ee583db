#pragma once
// The engine's fast base-2 exponential and logarithm and its fast square and fourth roots,
// computed on the bits of IEEE single-precision floats. Every pitch and frequency factor on
// the audio path and every filter frequency map uses these, so their results are part of
// how the engine sounds: keep the arithmetic exactly as it is (plain float operations in
// this order, no fused multiply-add).
//
// Accuracy: exp2a is within 0.3 % of 2^x (exact at integers), log2a within 0.008 of log2(x)
// (exact at powers of two), sqrta and root4a within 6.1 % (exact at even powers of four).
#include <cmath>
#include <cstdint>
#include <cstring>

inline float FloatFromBits(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline uint32_t BitsFromFloat(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// 2^x: the float whose bit pattern is (x + 127 - 0.33971 (f - f^2)) * 2^23, f = x - floor(x).
// Arguments below -126 count as -126 (NaN too) and at or above 128 as 128 (giving +inf), so
// the conversion to an integer never overflows.
inline float exp2a(float x)
{
    x = (x > -126.0f) ? x : -126.0f;
    x = (x < 128.0f) ? x : 128.0f;
    float f = x - std::floor(x);
    float e = ((f - f * f) * -0.33971f + (x + 127.0f)) * 8388608.0f;
    return FloatFromBits((uint32_t)(int32_t)e);
}

// log2(x): t = bits(x) * 2^-23 - 127, corrected by 0.346607 (g - g^2), g = t - floor(t).
// Meant for positive arguments; callers keep them above 0 (typically max(x, 1e-8)).
inline float log2a(float x)
{
    int32_t bits = (int32_t)BitsFromFloat(x);
    float t = (float)bits * 1.1920928955078125e-7f - 127.0f;
    float g = t - std::floor(t);
    return t + 0.346607f * (g - g * g);
}

// sqrt(x): the float whose bit pattern is bits(x) / 2 + 532676608. Negative arguments give 0.
inline float sqrta(float x)
{
    if (x < 0.0f) return 0.0f;
    return FloatFromBits((BitsFromFloat(x) >> 1) + 532676608u);
}

// x^(1/4): the float whose bit pattern is bits(x) / 4 + 799014912. Negative arguments give 0.
inline float root4a(float x)
{
    if (x < 0.0f) return 0.0f;
    return FloatFromBits((BitsFromFloat(x) >> 2) + 799014912u);
}
