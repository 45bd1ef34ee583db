#pragma once
// Helpers for the steady paths of the per-sample loops: a loop that knows its inputs hold
// one value from some frame on, and whose state has reached a fixed point, fills the rest of
// the block with the frame it just computed instead of computing it again. The result is the
// same bit for bit; only the work is saved.
#include <cstdint>
#include <cstring>

// Whether the block holds one value throughout (the same bits; true for n < 1). Written
// without an early exit so that the compiler can compare many samples at a time.
inline bool IsSteadyBlock(const float* x, int n)
{
    if (!x || n < 2) return true;
    uint32_t first;
    std::memcpy(&first, x, sizeof first);
    uint32_t diff = 0;
    for (int i = 1; i < n; i++) {
        uint32_t b;
        std::memcpy(&b, x + i, sizeof b);
        diff |= b ^ first;
    }
    return diff == 0;
}

// The first frame from which x holds the same value (the same bits) as its last frame up to
// the end of the block: n - 1 for a signal that moves in its last frames, 0 for a constant
// block (and for n < 1).
inline int SteadyTail(const float* x, int n)
{
    if (!x || n < 1 || IsSteadyBlock(x, n)) return 0;
    uint32_t last;
    std::memcpy(&last, x + n - 1, sizeof last);
    int i = n - 1;
    while (i > 0) {
        uint32_t b;
        std::memcpy(&b, x + i - 1, sizeof b);
        if (b != last) break;
        i--;
    }
    return i;
}
