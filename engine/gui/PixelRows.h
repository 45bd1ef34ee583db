#pragma once
// Row kernels of the pixel block: one row of n pixels per call. The plain forms define the
// result pixel by pixel; the fast forms (128-bit vectors where the processor has them) must give
// exactly the same words.
#include <cstdint>

namespace pixelrows {

void CopyRow(uint32_t* d, const uint32_t* s, int n);
// d mixed toward s by s's top byte; top byte 0.
void BlendRow(uint32_t* d, const uint32_t* s, int n);
// d mixed toward tint by s's top byte; top byte 0.
void TintRow(uint32_t* d, const uint32_t* s, uint32_t tint, int n);
// Each byte of d becomes min(255, d + s), the top byte too.
void AddRow(uint32_t* d, const uint32_t* s, int n);
void FillRow(uint32_t* d, uint32_t color, int n);
// d mixed toward color by color's top byte; top byte 0.
void BlendFillRow(uint32_t* d, uint32_t color, int n);
// d mixed toward s (or toward tint) by opacity x s's top byte / 256, opacity 0..256; top byte 0.
void BlendRowOpacity(uint32_t* d, const uint32_t* s, uint32_t opacity, int n);
void TintRowOpacity(uint32_t* d, const uint32_t* s, uint32_t tint, uint32_t opacity, int n);

namespace plain {
void BlendRow(uint32_t* d, const uint32_t* s, int n);
void TintRow(uint32_t* d, const uint32_t* s, uint32_t tint, int n);
void AddRow(uint32_t* d, const uint32_t* s, int n);
void FillRow(uint32_t* d, uint32_t color, int n);
void BlendFillRow(uint32_t* d, uint32_t color, int n);
void BlendRowOpacity(uint32_t* d, const uint32_t* s, uint32_t opacity, int n);
void TintRowOpacity(uint32_t* d, const uint32_t* s, uint32_t tint, uint32_t opacity, int n);
}   // namespace plain

}   // namespace pixelrows
