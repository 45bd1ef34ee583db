#pragma once
// The curve code of the point lists (CEnvelopeContainer): the value of a breakpoint segment in
// the four interpolation modes of "Envelope", the value inside one step of "Step", and the fast
// power both use. The modules play their containers with it and the envelope editor draws
// with it, so what the editor shows is what the modules play. Plain float arithmetic in this
// order: the modules' output depends on it bit for bit.
#include "Containers.h"
#include "FastMath.h"

namespace envcurve {

enum Interpolation { kLinear = 0, kExponential = 1, kCubic = 2, kHermite = 3 };

inline float Clamp(float x, float lo, float hi)
{
    return x < lo ? lo : (x > hi ? hi : x);
}

// x^k for x >= 0 through the bit-pattern logarithm and exponential: 2^max(k log2 x, -125);
// results below 1e-15 count as 0.
inline float FastPow(float x, float k)
{
    const float e = k * log2a(x);
    const float q = exp2a(e > -125.0f ? e : -125.0f);
    return q < 1e-15f ? 0.0f : q;
}

// The point count a reader may use: 0..100 whatever an editor or a file left in the word.
inline int UsablePointCount(const CEnvelopeContainer& c)
{
    const int n = c.m_iCount;
    return n < 0 ? 0 : (n > kEnvelopeMaxPoints ? kEnvelopeMaxPoints : n);
}

// Where time t lies between point j's time and point k's, 0..1; false (f untouched) for a
// segment of no length.
inline bool SegmentFraction(const float (*p)[4], int j, int k, float t, float& f)
{
    const float tj = p[j][0];
    const float dt = p[k][0] - tj;
    if (!(dt > 0.0f)) return false;
    f = (t - tj) / dt;
    if (f < 0.0f) f = 0.0f;
    if (f > 1.0f) f = 1.0f;
    return true;
}

// The value between point j and point k = j + 1 at time t. The third float of point j is the
// segment's curve (exponential mode), the fourth its tension (cubic and Hermite); h is the
// curve amount. A segment of no length gives the end value.
template <int kMode>
inline float Interpolate(const float (*p)[4], int j, int k, float t, int count, float h)
{
    float f;
    if (!SegmentFraction(p, j, k, t, f)) return p[k][1];
    const float y0 = p[j][1], y1 = p[k][1];
    switch (kMode) {
    case kLinear: return y0 + (y1 - y0) * f;
    case kExponential: {
        const float c = p[j][2];
        if (c >= 0.0f) return y0 + (y1 - y0) * FastPow(f, Clamp(c * (h + 1.0f), 0.0f, 40.0f));
        const float q = FastPow(1.0f - f, Clamp(-c * (h + 1.0f), 0.0f, 40.0f));
        return y0 + (y1 - y0) * (q == 0.0f ? 1.0f : 1.0f - q);
    }
    case kCubic: {
        // A quadratic Bezier whose control point lies at fraction a of the rise, on a time
        // axis bent twice by the same tension.
        const float a = Clamp((0.5f - 0.5f * h) * p[j][3], 0.0f, 1.0f);
        const float w1 = ((2.0f - 2.0f * f) * a + f) * f;
        const float w = ((2.0f - 2.0f * w1) * a + w1) * w1;
        const float m = y0 + (y1 - y0) * a;
        return (2.0f * w * m + y0 * (1.0f - w)) * (1.0f - w) + w * w * y1;
    }
    default: {   // Hermite
        const float p0 = j > 0 ? p[j - 1][1] : y0;
        // The segment before the last one uses its end value in place of the point after it.
        const float p3 = j < count - 3 ? p[j + 2][1] : y1;
        const float a = Clamp((0.5f - 0.5f * h) * p[j][3], 0.0f, 1.0f);
        const float w = ((2.0f - 2.0f * f) * a + f) * f;
        const float d = (y1 - p0) / 2.0f;
        const float c3 = (p3 - p0) * h / 2.0f + (y0 - y1) * 1.5f;
        const float c2 = p0 - y0 + d - c3;
        return ((c3 * w + c2) * w + d) * w + y0;
    }
    }
}

// Interpolate in the mode given at run time; modes outside 0..3 count as Hermite.
inline float InterpolateMode(int mode, const float (*p)[4], int j, int k, float t, int count, float h)
{
    switch (mode) {
    case kLinear: return Interpolate<kLinear>(p, j, k, t, count, h);
    case kExponential: return Interpolate<kExponential>(p, j, k, t, count, h);
    case kCubic: return Interpolate<kCubic>(p, j, k, t, count, h);
    default: return Interpolate<kHermite>(p, j, k, t, count, h);
    }
}

// The value of step j (from point j to point k) at time t. The step holds its value for its
// hold part (steptime + its own fourth float, 0.0001..0.99 of the step), then falls toward 0,
// or with glide toward the value of point k (point 0 when k is the loop end), along a power
// whose exponent is (h + 1) x its third float (0..40). A step of no length gives that target's
// value.
inline float StepValue(const float (*q)[4], int j, int k, float t, int loopEnd, bool glide, float steptime, float h)
{
    const int target = (glide && k == loopEnd) ? 0 : k;
    float f;
    if (!SegmentFraction(q, j, k, t, f)) return q[target][1];
    const float gate = Clamp(steptime + q[j][3], 1e-4f, 0.99f);
    const float vj = q[j][1];
    if (f < gate) return vj;
    const float u = (f - gate) / (1.0f - gate);
    const float a = FastPow(u, Clamp((h + 1.0f) * q[j][2], 0.0f, 40.0f));
    const float goal = glide ? q[target][1] : 0.0f;
    return vj + (goal - vj) * a;
}

}   // namespace envcurve
