#pragma once
// 1/sqrt(x) as the engine's equalisers and corner maps take it: the processor's
// reciprocal-square-root estimate (about 12 bits) refined by one Newton step,
// r (3 - x r^2) / 2, within about 1e-6 relative. Meant for positive arguments.
#include <xmmintrin.h>

inline float rsqrta(float x)
{
    const float r = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x)));
    return r * (3.0f - x * r * r) * 0.5f;
}
