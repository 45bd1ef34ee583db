#pragma once
// A value worked out by a pure function of two 4-byte arguments (a smoothing coefficient from
// a rate and a frequency), kept with the bits of the arguments it was worked out for: the same
// bits give the same value, so it is worked out again only when one of them changes.
#include <cstdint>
#include <cstring>

struct KValueMemo {
    template <class X, class Y, class F>
    float Get(X x, Y y, F&& work)
    {
        static_assert(sizeof(X) == 4 && sizeof(Y) == 4, "4-byte arguments");
        uint32_t bx, by;
        std::memcpy(&bx, &x, sizeof bx);
        std::memcpy(&by, &y, sizeof by);
        if (!m_bValid || bx != m_uX || by != m_uY) {
            m_fValue = work();
            m_uX = bx;
            m_uY = by;
            m_bValid = true;
        }
        return m_fValue;
    }

    uint32_t m_uX = 0, m_uY = 0;
    float m_fValue = 0.0f;
    bool m_bValid = false;
};
