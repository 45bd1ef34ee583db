/*
 * Fills, outlines and tinted text for the editors, drawn into a pixel block. Gradient is the base
 * of the shapes: a flat one is a single rectangle, and Outline is four flat ones, each a pixel
 * thick. Empty areas are passed over.
 */
#include "gui/editors/ControlDraw.h"

#include "gui/Bitmap.h"
#include "gui/Resource.h"
#include "gui/TextDraw.h"

namespace controldraw {

void Gradient(CPixelBlock& t, int x0, int y0, int x1, int y1, uint32_t top, uint32_t bottom)
{
    if (!t.m_pPixels || x1 <= x0 || y1 <= y0) return;
    const int64_t h = int64_t(y1) - y0;
    const int64_t w = int64_t(x1) - x0;
    // Sizes are worked out in 64 bits and capped before they become int, so far-apart coordinates
    // cannot overflow.
    const int width = w > kMaxPixelSize * 2 ? kMaxPixelSize * 2 : int(w);
    if (top == bottom) {
        t.FillRect(x0, y0, width, h > kMaxPixelSize * 2 ? kMaxPixelSize * 2 : int(h), top);
        return;
    }
    // Only the rows that can land in the block are visited.
    int64_t from = y0, to = y1;
    const int64_t lo = int64_t(t.m_iClipTop), hi = int64_t(t.m_iClipBottom);
    if (from < lo) from = lo;
    if (to > hi) to = hi;
    const int64_t step = (int64_t(1) << 24) / h;
    for (int64_t r = from; r < to; r++) {
        // An 8-bit weight from a 24-bit fixed-point step: 4 rows get 0, 64, 128 and 192. It counts
        // from y0, not from the first visible row, so clipping does not shift the gradient.
        const int64_t wgt = ((r - y0) * step) >> 16;
        const uint32_t c = MixPixel(top, bottom, uint32_t(wgt > 255 ? 255 : wgt < 0 ? 0 : wgt));
        t.FillRect(x0, int(r), width, 1, c);
    }
}

void Outline(CPixelBlock& t, int x0, int y0, int x1, int y1, uint32_t colour)
{
    if (x1 <= x0 || y1 <= y0) return;
    Gradient(t, x0, y0, x1, y0 + 1, colour, colour);
    Gradient(t, x0, y1 - 1, x1, y1, colour, colour);
    Gradient(t, x0, y0, x0 + 1, y1, colour, colour);
    Gradient(t, x1 - 1, y0, x1, y1, colour, colour);
}

void CentredText(CPixelBlock& t, CBitmapPicture* font, int cx, int y, const char* text, uint32_t colour)
{
    if (!font || !text || !t.m_pPixels) return;
    CTextDraw draw;
    const int w = draw.GetTextWidth(font, text);
    // The tint stays set on the block afterwards.
    t.m_nTintColor = colour;
    draw.DrawText(t, font, cx - w / 2, y, text, 0, 3, 0);
}

int FontHeight(const CBitmapPicture* font)
{
    return font ? font->m_iCellHeight : 0;
}

uint32_t Theme5(int entry)
{
    return g_pResource ? g_pResource->GetThemeColor(5, entry, 0, 0, 0) & 0xFFFFFF : 0;
}

uint32_t Theme5Raised(int entry, int add)
{
    return g_pResource ? g_pResource->GetThemeColor(5, entry, add, add, add) & 0xFFFFFF : 0;
}

}   // namespace controldraw
