#pragma once
// Small images and per-pixel reference definitions for the drawing tests.
#include "gui/Bitmap.h"
#include "gui/PixelBlock.h"

#include <cstdint>
#include <random>
#include <vector>

namespace guitest {

// An image of w x h words given row by row (top row first); empty vector: all `fill`.
inline void SetImage(CBitmap& b, int w, int h, const std::vector<uint32_t>& words, uint32_t fill = 0)
{
    b.Allocate((uint32_t)w, (uint32_t)h);
    for (int i = 0; i < w * h; i++) b.m_pPixels[i] = words.empty() ? fill : words[(size_t)i];
}

inline uint32_t Px(const CPixelBlock& b, int x, int y)
{
    return b.m_pPixels[y * b.m_iWidth + x];
}

// d + floor(w (c - d) / 256) per colour channel, written channel by channel.
inline uint32_t RefMix(uint32_t d, uint32_t c, int w)
{
    uint32_t out = 0;
    for (int s = 0; s < 24; s += 8) {
        int dc = (int)((d >> s) & 255), cc = (int)((c >> s) & 255);
        int num = w * (cc - dc);
        int q = num >= 0 ? num / 256 : -((-num + 255) / 256);
        out |= (uint32_t)(dc + q) << s;
    }
    return out;
}

inline uint32_t RefAdd(uint32_t d, uint32_t s)
{
    uint32_t out = 0;
    for (int k = 0; k < 32; k += 8) {
        uint32_t v = ((d >> k) & 255) + ((s >> k) & 255);
        out |= (v > 255 ? 255u : v) << k;
    }
    return out;
}

// Random words whose top bytes are often 0 or 255, the edges of the blend.
inline uint32_t RandomWord(std::mt19937& rng)
{
    uint32_t v = rng();
    switch (rng() % 4) {
    case 0: return v & 0x00FFFFFF;
    case 1: return v | 0xFF000000;
    default: return v;
    }
}

}   // namespace guitest
