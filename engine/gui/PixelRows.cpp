// Row kernels: plain per-pixel forms, and four-pixel forms on 128-bit vectors (SSE2, the
// x86_64 baseline) that finish each row with the plain form.
//
// A mix of d toward c with weight w is computed per channel as (d x (256 - w) + c x w) >> 8,
// which equals d + floor(w x (c - d) / 256) and never leaves 16 bits, so it fits 16-bit lanes.
#include "PixelRows.h"

#include "PixelBlock.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pixelrows {

namespace plain {

// The weight stops at 255 of 256, so even the strongest source pixel does not quite replace the
// target: 0 mixed toward 255 gives 254.
void BlendRow(uint32_t* d, const uint32_t* s, int n)
{
    for (int i = 0; i < n; i++) d[i] = MixPixel(d[i], s[i], s[i] >> 24);
}

// Only the top byte of each source pixel counts, as the weight of the tint; its colour is ignored.
void TintRow(uint32_t* d, const uint32_t* s, uint32_t tint, int n)
{
    for (int i = 0; i < n; i++) d[i] = MixPixel(d[i], tint, s[i] >> 24);
}

// Each of the four bytes is added on its own and held at 255, so 200 + 100 does not carry into the
// next channel.
void AddRow(uint32_t* d, const uint32_t* s, int n)
{
    for (int i = 0; i < n; i++) {
        uint32_t r = 0;
        for (int b = 0; b < 32; b += 8) {
            uint32_t v = ((d[i] >> b) & 255) + ((s[i] >> b) & 255);
            r |= (v > 255 ? 255 : v) << b;
        }
        d[i] = r;
    }
}

void FillRow(uint32_t* d, uint32_t color, int n)
{
    for (int i = 0; i < n; i++) d[i] = color;
}

// The colour's own top byte is the weight for the whole row; with a top byte of 0 the mix leaves
// the colour channels unchanged.
void BlendFillRow(uint32_t* d, uint32_t color, int n)
{
    uint32_t w = color >> 24;
    for (int i = 0; i < n; i++) d[i] = MixPixel(d[i], color, w);
}

// Opacity runs from 0 to 256, where 256 leaves the pixel's weight as it is; 128 with a top byte of
// 200 gives a weight of 100.
void BlendRowOpacity(uint32_t* d, const uint32_t* s, uint32_t opacity, int n)
{
    for (int i = 0; i < n; i++) d[i] = MixPixel(d[i], s[i], opacity * (s[i] >> 24) / 256);
}

void TintRowOpacity(uint32_t* d, const uint32_t* s, uint32_t tint, uint32_t opacity, int n)
{
    for (int i = 0; i < n; i++) d[i] = MixPixel(d[i], tint, opacity * (s[i] >> 24) / 256);
}

}   // namespace plain

// A count of 0 or less must stop here, since the cast to size_t would turn a negative one into a
// huge length. memmove allows the two rows to overlap.
void CopyRow(uint32_t* d, const uint32_t* s, int n)
{
    if (n > 0) memmove(d, s, (size_t)n * 4);
}

#if defined(__SSE2__)

namespace {

// The weight of each pixel (its top byte) in all four 16-bit lanes of that pixel.
inline __m128i SpreadAlpha(__m128i px16)
{
    // 0xFF picks lane 3 four times. The first shuffle does this for the pixel in the low half and
    // the second for the one in the high half.
    px16 = _mm_shufflelo_epi16(px16, 0xFF);
    return _mm_shufflehi_epi16(px16, 0xFF);
}

// Two pixels in 16-bit lanes: (d x (256 - w) + c x w) >> 8.
inline __m128i Mix16(__m128i d, __m128i c, __m128i w)
{
    const __m128i k256 = _mm_set1_epi16(256);
    __m128i a = _mm_mullo_epi16(d, _mm_sub_epi16(k256, w));
    __m128i b = _mm_mullo_epi16(c, w);
    // The sum reaches at most 255 x 256 = 65280, which fits a lane only as an unsigned number; the
    // shift must therefore be the logical one, as an arithmetic shift would smear the top bit.
    return _mm_srli_epi16(_mm_add_epi16(a, b), 8);
}

// The vector mix treats the top byte like a colour channel, so the mixing kernels mask its result
// to 0 before storing.
const __m128i kNoTop = _mm_set1_epi32(0x00FFFFFF);

}   // namespace

// Takes four pixels per turn: the bytes are widened to 16-bit lanes in two halves, mixed, and
// packed back in the same order. Loads and stores are the unaligned kind because a row may start
// at any pixel.
void BlendRow(uint32_t* d, const uint32_t* s, int n)
{
    const __m128i zero = _mm_setzero_si128();
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i vs = _mm_loadu_si128((const __m128i*)(s + i));
        __m128i vd = _mm_loadu_si128((const __m128i*)(d + i));
        __m128i slo = _mm_unpacklo_epi8(vs, zero), shi = _mm_unpackhi_epi8(vs, zero);
        __m128i lo = Mix16(_mm_unpacklo_epi8(vd, zero), slo, SpreadAlpha(slo));
        __m128i hi = Mix16(_mm_unpackhi_epi8(vd, zero), shi, SpreadAlpha(shi));
        _mm_storeu_si128((__m128i*)(d + i), _mm_and_si128(_mm_packus_epi16(lo, hi), kNoTop));
    }
    // Handles the last 0 to 3 pixels. For a count of 0 or less neither loop runs.
    plain::BlendRow(d + i, s + i, n - i);
}

void TintRow(uint32_t* d, const uint32_t* s, uint32_t tint, int n)
{
    const __m128i zero = _mm_setzero_si128();
    // The tint is widened once, outside the loop; both halves of every group share it.
    const __m128i c = _mm_unpacklo_epi8(_mm_set1_epi32((int)tint), zero);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i vs = _mm_loadu_si128((const __m128i*)(s + i));
        __m128i vd = _mm_loadu_si128((const __m128i*)(d + i));
        __m128i lo = Mix16(_mm_unpacklo_epi8(vd, zero), c, SpreadAlpha(_mm_unpacklo_epi8(vs, zero)));
        __m128i hi = Mix16(_mm_unpackhi_epi8(vd, zero), c, SpreadAlpha(_mm_unpackhi_epi8(vs, zero)));
        _mm_storeu_si128((__m128i*)(d + i), _mm_and_si128(_mm_packus_epi16(lo, hi), kNoTop));
    }
    plain::TintRow(d + i, s + i, tint, n - i);
}

void AddRow(uint32_t* d, const uint32_t* s, int n)
{
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i vs = _mm_loadu_si128((const __m128i*)(s + i));
        __m128i vd = _mm_loadu_si128((const __m128i*)(d + i));
        // Saturating unsigned bytes give the same cap of 255 as the plain form. The top byte is
        // added as well, so no mask follows here.
        _mm_storeu_si128((__m128i*)(d + i), _mm_adds_epu8(vd, vs));
    }
    plain::AddRow(d + i, s + i, n - i);
}

void FillRow(uint32_t* d, uint32_t color, int n)
{
    const __m128i c = _mm_set1_epi32((int)color);
    int i = 0;
    // Writes eight pixels per turn in two stores, which leaves up to seven for the plain form.
    for (; i + 8 <= n; i += 8) {
        _mm_storeu_si128((__m128i*)(d + i), c);
        _mm_storeu_si128((__m128i*)(d + i + 4), c);
    }
    plain::FillRow(d + i, color, n - i);
}

void BlendFillRow(uint32_t* d, uint32_t color, int n)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i c = _mm_unpacklo_epi8(_mm_set1_epi32((int)color), zero);
    // One weight serves the whole row, so it is set in all lanes here instead of being spread from
    // each pixel; at most 255, it fits a short.
    const __m128i w = _mm_set1_epi16((short)(color >> 24));
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i vd = _mm_loadu_si128((const __m128i*)(d + i));
        __m128i lo = Mix16(_mm_unpacklo_epi8(vd, zero), c, w);
        __m128i hi = Mix16(_mm_unpackhi_epi8(vd, zero), c, w);
        _mm_storeu_si128((__m128i*)(d + i), _mm_and_si128(_mm_packus_epi16(lo, hi), kNoTop));
    }
    plain::BlendFillRow(d + i, color, n - i);
}

// The weights opacity x alpha / 256 (at most 256 x 255, within 16 bits) of two pixels.
static inline __m128i ScaledAlpha(__m128i px16, __m128i opacity)
{
    // 255 x 256 exceeds the signed range, so this shift is logical too. The result is at most 255,
    // as Mix16 needs to keep 256 - w from going negative.
    return _mm_srli_epi16(_mm_mullo_epi16(SpreadAlpha(px16), opacity), 8);
}

void BlendRowOpacity(uint32_t* d, const uint32_t* s, uint32_t opacity, int n)
{
    const __m128i zero = _mm_setzero_si128();
    // Relies on the caller for an opacity of at most 256; a larger one could overflow the lanes in
    // ScaledAlpha and part from the plain result.
    const __m128i op = _mm_set1_epi16((short)opacity);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i vs = _mm_loadu_si128((const __m128i*)(s + i));
        __m128i vd = _mm_loadu_si128((const __m128i*)(d + i));
        __m128i slo = _mm_unpacklo_epi8(vs, zero), shi = _mm_unpackhi_epi8(vs, zero);
        __m128i lo = Mix16(_mm_unpacklo_epi8(vd, zero), slo, ScaledAlpha(slo, op));
        __m128i hi = Mix16(_mm_unpackhi_epi8(vd, zero), shi, ScaledAlpha(shi, op));
        _mm_storeu_si128((__m128i*)(d + i), _mm_and_si128(_mm_packus_epi16(lo, hi), kNoTop));
    }
    plain::BlendRowOpacity(d + i, s + i, opacity, n - i);
}

// Like TintRow, but each weight is first scaled by the opacity; the source gives weights only and
// the colour comes from the tint.
void TintRowOpacity(uint32_t* d, const uint32_t* s, uint32_t tint, uint32_t opacity, int n)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i c = _mm_unpacklo_epi8(_mm_set1_epi32((int)tint), zero);
    const __m128i op = _mm_set1_epi16((short)opacity);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i vs = _mm_loadu_si128((const __m128i*)(s + i));
        __m128i vd = _mm_loadu_si128((const __m128i*)(d + i));
        __m128i lo = Mix16(_mm_unpacklo_epi8(vd, zero), c, ScaledAlpha(_mm_unpacklo_epi8(vs, zero), op));
        __m128i hi = Mix16(_mm_unpackhi_epi8(vd, zero), c, ScaledAlpha(_mm_unpackhi_epi8(vs, zero), op));
        _mm_storeu_si128((__m128i*)(d + i), _mm_and_si128(_mm_packus_epi16(lo, hi), kNoTop));
    }
    plain::TintRowOpacity(d + i, s + i, tint, opacity, n - i);
}

#else

// Without SSE2 the public kernels pass straight to the plain forms, so callers need not know which
// build they are in.
void BlendRowOpacity(uint32_t* d, const uint32_t* s, uint32_t opacity, int n)
{
    plain::BlendRowOpacity(d, s, opacity, n);
}
void TintRowOpacity(uint32_t* d, const uint32_t* s, uint32_t tint, uint32_t opacity, int n)
{
    plain::TintRowOpacity(d, s, tint, opacity, n);
}

void BlendRow(uint32_t* d, const uint32_t* s, int n)
{
    plain::BlendRow(d, s, n);
}
void TintRow(uint32_t* d, const uint32_t* s, uint32_t tint, int n)
{
    plain::TintRow(d, s, tint, n);
}
void AddRow(uint32_t* d, const uint32_t* s, int n)
{
    plain::AddRow(d, s, n);
}
void FillRow(uint32_t* d, uint32_t color, int n)
{
    plain::FillRow(d, color, n);
}
void BlendFillRow(uint32_t* d, uint32_t color, int n)
{
    plain::BlendFillRow(d, color, n);
}

#endif

}   // namespace pixelrows
