// Drawing a skin bitmap's cells: single cells, three-cell and nine-slice frames, tiled fills,
// and the HSV colour dodge applied to a skin's bitmaps when they are loaded.
#include "Bitmap.h"
#include "Hsv.h"
#include "PixelBlock.h"

#include <cmath>

namespace {

inline int Sat(int64_t v)
{
    // Positions are worked out in 64 bits and pinned to the int range here, since a plain cast
    // could wrap a far-off coordinate back into view.
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int)v;
}

inline int64_t FloorDiv(int64_t a, int64_t b)
{   // b > 0
    // C++ division rounds toward zero, but cells left of the origin need rounding down: -7 / 4
    // gives -1 with a remainder, so the result becomes -2.
    int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// The cells k = first .. last (step `size` from `origin`) that can touch [lo, hi); cells outside
// are left out, which draws the same as clipping each of them away.
void VisibleRange(int64_t origin, int64_t size, int64_t lo, int64_t hi, int64_t& first, int64_t& last)
{
    // One spare cell is kept on each side, and the range is only ever narrowed. With origin 0,
    // size 10 and [25, 60), a range of 0..99 shrinks to 1..7. If nothing is visible, first may end
    // up above last and the caller's loop does not run. Size must be above 0.
    int64_t a = FloorDiv(lo - origin, size) - 1, b = FloorDiv(hi - origin, size) + 1;
    if (first < a) first = a;
    if (last > b) last = b;
}

// What of the target can be drawn, in origin-relative coordinates: its clip within the block.
void Drawable(const CPixelBlock& t, int64_t& left, int64_t& top, int64_t& right, int64_t& bottom)
{
    // The block's own left edge lies at -m_iOriginX in these coordinates. With an origin of 20 and
    // a width of 100 the block spans -20 to 80, and the clip can only make that smaller.
    left = t.m_iClipLeft > -(int64_t)t.m_iOriginX ? t.m_iClipLeft : -(int64_t)t.m_iOriginX;
    top = t.m_iClipTop > -(int64_t)t.m_iOriginY ? t.m_iClipTop : -(int64_t)t.m_iOriginY;
    right = t.m_iClipRight < (int64_t)t.m_iWidth - t.m_iOriginX ? t.m_iClipRight : (int64_t)t.m_iWidth - t.m_iOriginX;
    bottom =
        t.m_iClipBottom < (int64_t)t.m_iHeight - t.m_iOriginY ? t.m_iClipBottom : (int64_t)t.m_iHeight - t.m_iOriginY;
}

}   // namespace

void CBitmapPicture::DrawCell(int x, int y, CPixelBlock& target, int index, int mode)
{
    if (m_iFrameCount < 1) return;
    if (index >= m_iFrameCount) index = m_iFrameCount - 1;
    if (index < 0) index = 0;
    int width = m_iDrawWidth;
    // The glyph's width is also stored in m_iDrawWidth, so a caller can read it afterwards to
    // place the next glyph. DrawFrame and DrawTiled take their cell width from the same field.
    if (m_bProportional && m_pGlyphWidths) width = m_iDrawWidth = m_pGlyphWidths[index];
    // Cells start one pitch plus the gap apart. With the constructor's gap of -1 and a pitch of 16
    // the step is 15, so frame 3 begins at 45.
    int64_t sx = (int64_t)index * ((int64_t)m_iCellPitch + m_iFrameGap);
    target.Blit(x, y, width, m_iCellHeight, m_Image, Sat(sx), 0, mode ? mode : m_iBlendMode);
}

void CBitmapPicture::DrawFrame(int x, int y, int w, int h, CPixelBlock& target, int style, int frame)
{
    const int64_t cw = m_iDrawWidth, ch = m_iCellHeight;
    // Bit 0 wins over the rest. Otherwise bits 1 and 2 must hold 2, as in style 4; other styles
    // draw nothing.
    const bool threeCell = (style & 1) != 0, nineSlice = !threeCell && ((style >> 1) & 3) == 2;
    if (!threeCell && !nineSlice) return;
    // Tiling starts at the target's origin, so x and y play no part on this path.
    if (nineSlice && m_iFrameCount == 1) {
        DrawTiled(w, h, target, 0);
        return;
    }
    if (cw <= 0 || ch <= 0) return;
    // The gap is not used here. With cells 16 wide, frame 2 starts at 96, and its left, middle and
    // right cells lie at 96, 112 and 128.
    const int64_t base = (int64_t)frame * cw * 3;
    auto cell = [&](int64_t cx, int64_t cy, int64_t sx, int64_t sy) {
        target.Blit(Sat(cx), Sat(cy), (int)cw, (int)ch, m_Image, Sat(sx), Sat(sy), 1);
    };
    int64_t left, top, right, bottom;
    Drawable(target, left, top, right, bottom);
    // One row of cells: left, middles, right (drawn last, from the far edge).
    auto row = [&](int64_t cy, int64_t sy, bool middles) {
        cell(x, cy, base, sy);
        if (middles) {
            // The right cell covers the remainder by overlapping the last middle. For w = 50 and
            // cells of 16, the middles are 1..2, at 16 and 32, and the right cell starts at 34.
            int64_t first = 1, last = (int64_t)w / cw - 1;
            VisibleRange(x, cw, left, right, first, last);
            for (int64_t k = first; k <= last; k++) cell(x + k * cw, cy, base + cw, sy);
        }
        cell((int64_t)x + w - cw, cy, base + 2 * cw, sy);
    };
    if (threeCell) {
        row(y, 0, true);
        return;
    }
    row(y, 0, true);
    int64_t first = 1, last = (int64_t)h / ch - 1;
    VisibleRange(y, ch, top, bottom, first, last);
    // The inner rows take the second row of cells in the image. A hollow frame leaves out their
    // middles, so whatever the target holds inside stays visible.
    for (int64_t j = first; j <= last; j++) row(y + j * ch, ch, !m_bHollow);
    row((int64_t)y + h - ch, 2 * ch, true);
}

void CBitmapPicture::DrawTiled(int w, int h, CPixelBlock& target, int frame)
{
    const int64_t cw = m_iDrawWidth, ch = m_iCellHeight;
    if (cw <= 0 || ch <= 0) return;
    int64_t sx = (int64_t)frame * (cw + m_iFrameGap);
    // Both ends are inclusive, so the tiles can run past w and h: 40 / 16 = 2 gives columns 0..2,
    // or 48 pixels. The target's clip is what cuts them off.
    int64_t r0 = 0, r1 = h / ch, c0 = 0, c1 = w / cw;
    int64_t left, top, right, bottom;
    Drawable(target, left, top, right, bottom);
    VisibleRange(0, ch, top, bottom, r0, r1);
    VisibleRange(0, cw, left, right, c0, c1);
    for (int64_t i = r0; i <= r1; i++)
        for (int64_t j = c0; j <= c1; j++)
            target.Blit(Sat(j * cw), Sat(i * ch), (int)cw, (int)ch, m_Image, Sat(sx), 0, 1);
}

namespace {

inline int Clamp255(int64_t v)
{
    return v < 0 ? 0 : v > 255 ? 255 : (int)v;
}

}   // namespace

void CBitmapPicture::ApplyDodge(int hue, int value, int red, int green, int blue, float saturation)
{
    if (!m_Image.m_pPixels) return;
    // The smaller of the recorded and the actual size bounds the loops, while the row step uses
    // the actual width, which is how the pixels are laid out.
    int64_t width = m_iImageWidth < m_Image.m_iWidth ? m_iImageWidth : m_Image.m_iWidth;
    int64_t height = m_iImageHeight < m_Image.m_iHeight ? m_iImageHeight : m_Image.m_iHeight;
    if (width <= 0 || height <= 0) return;
    for (int64_t yy = 0; yy < height; yy++) {
        uint32_t* px = m_Image.m_pPixels + yy * m_Image.m_iWidth;
        for (int64_t xx = 0; xx < width; xx++) {
            uint32_t p = px[xx];
            // The colour offsets go in before the HSV conversion and are clamped at once: a red of
            // 200 with an offset of 100 enters as 255.
            int r = Clamp255((int64_t)((p >> 16) & 255) + red);
            int g = Clamp255((int64_t)((p >> 8) & 255) + green);
            int b = Clamp255((int64_t)(p & 255) + blue);
            const hsv::Colour c = hsv::FromRgb(r, g, b);
            int64_t H = c.h;
            float S = c.s;
            int V = c.v;
            // Hue is an angle and wraps, so 350 + 40 becomes 30 and 10 - 40 becomes 330. Value and
            // saturation are clamped to their ranges instead.
            H += hue;
            int64_t VV = (int64_t)V + value;
            S += saturation;
            if (H < 0)
                H = H % 360 + 360;
            else if (H >= 360)
                H = H % 360;
            V = Clamp255(VV);
            if (!(S >= 0.0f)) S = 0.0f;   // NaN too
            if (S > 1.0f) S = 1.0f;
            const hsv::Rgb o = hsv::ToRgb(H, S, V);
            px[xx] = (p & 0xFF000000u) | (uint32_t)Clamp255(o.r) << 16 | (uint32_t)Clamp255(o.g) << 8 |
                (uint32_t)Clamp255(o.b);
        }
    }
}
