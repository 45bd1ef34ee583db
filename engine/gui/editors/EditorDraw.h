#pragma once
// Drawing helpers of the graphic editors and the waveform view: they paint into a shared
// off-screen block (one of the resource manager's scratch blocks) in block coordinates and
// stay inside it whatever the coordinates, then copy it into the block the window paints into.
// Main thread only.
#include <cstdint>

#include "EngineLock.h"
#include "gui/KGUI.h"
#include "gui/PixelBlock.h"

class CWnd;

namespace editordraw {

// Mixes the pixel at (x, y) toward the colour by weight (0..255); outside the block nothing.
inline void MixAt(CPixelBlock& s, int x, int y, uint32_t colour, int weight)
{
    if (x < 0 || y < 0 || x >= s.m_iWidth || y >= s.m_iHeight || weight <= 0) return;
    uint32_t& p = s.m_pPixels[size_t(y) * size_t(s.m_iWidth) + size_t(x)];
    p = MixPixel(p, colour, uint32_t(weight > 255 ? 255 : weight));
}

// A float pixel position as an int that pixel arithmetic can take (toward zero; NaN gives 0).
inline int PixelInt(double v)
{
    if (!(v == v)) return 0;
    if (v > 1e8) return 100000000;
    if (v < -1e8) return -100000000;
    return int(v);
}

// A value kept where the block's arithmetic stays exact; NaN lands on `fallback`.
inline float Bounded(float v, float fallback, float limit)
{
    if (!(v == v)) return fallback;
    if (v > limit) return limit;
    if (v < -limit) return -limit;
    return v;
}

// A one-pixel-wide column segment from (x0, y0) to (x0 + 1, y1), anti-aliased in 16.16 fixed
// point.
void ColumnSegment(CPixelBlock& s, float x0, float y0, float y1, uint32_t colour);

// The pen of a polyline in the block's line colour: the first point only moves it, every later
// one draws a segment (a column segment when anti-aliased and one pixel to the right). Heights
// that are not finite or far outside are held where the block's arithmetic stays exact.
struct Pen {
    CPixelBlock& s;
    bool down = false;
    float x = 0.0f, y = 0.0f;
    explicit Pen(CPixelBlock& surface) : s(surface) {}
    void To(float nx, float ny);
};

// The row colours of a vertical gradient over `h` rows (h > 0): `top` at row 0, mixed toward
// `bottom` by 256 / h per row; one colour when the two are equal.
struct RowGradient {
    uint32_t top, bottom;
    int64_t step;
    RowGradient(uint32_t t, uint32_t b, int h) : top(t), bottom(b), step(t == b ? 0 : (int64_t(1) << 24) / int64_t(h))
    {
    }
    uint32_t At(int64_t row) const
    {
        if (!step) return top;
        const int64_t wgt = (row * step) >> 16;
        return MixPixel(top, bottom, uint32_t(wgt > 255 ? 255 : wgt < 0 ? 0 : wgt));
    }
};

// The whole block in `top`, or a vertical gradient from `top` at the first row to `bottom`.
void FillBackground(CPixelBlock& s, uint32_t top, uint32_t bottom);
// The rectangle (x, y, w, h) in block coordinates, clipped to the block: one colour when `top`
// equals `bottom`, else a vertical gradient from `top` at its first row to `bottom` at its last.
void GradientRect(CPixelBlock& s, int x, int y, int w, int h, uint32_t top, uint32_t bottom);
// The one-pixel outline of the rectangle (x, y, w, h), clipped to the block.
void OutlineRect(CPixelBlock& s, int x, int y, int w, int h, uint32_t colour);
// Column x from row `base` up to (not including) row int(y), mixed in the colour with an
// opacity going from `alphaBottom` at the base to `alphaTop` at the top (0..255 each).
void GradientColumn(CPixelBlock& s, int x, int base, float y, uint32_t colour, int alphaBottom, int alphaTop);
// GradientColumn for the n columns x0 .. x0 + n - 1, column x0 + k up to int(y[k]): the same
// pixels, drawn row by row.
void GradientColumns(CPixelBlock& s, int x0, int n, int base, const float* y, uint32_t colour, int alphaBottom,
                     int alphaTop);
// The play marker at column x of a control `width` x `height` placed in `target` (at its
// origin, inside its clip): one column in `colour`; with the skin's trail on, a trail of
// columns added toward where the marker came from (`moved` pixels ago), each fainter.
void PlayMarker(CPixelBlock& target, int x, int width, int height, uint32_t colour, int64_t moved);
// Copies the scratch block into the block the window paints into.
void CopyScratch(const CWnd* window, const CPixelBlock& scratch);

// The paint of a control that draws its view into its scratch surface (`m_pSurface`, with
// `Render()`) and copies that into the block its window paints into; nothing while the skin
// changes or without a surface.
template <class Control>
void PaintFromSurface(Control& control)
{
    if (g_iSkinChangeCounter.load() != 0) return;
    CPixelBlock* s = control.m_pSurface;
    if (!s || !s->m_pPixels) return;
    control.Render();
    CopyScratch(&control, *s);
}

// The paint of a control that draws straight into the block its window paints into (with
// `Render(block)`); nothing while the skin changes or without that block.
template <class Control>
void PaintIntoTarget(Control& control)
{
    if (g_iSkinChangeCounter.load() != 0) return;
    CPixelBlock* target = TargetBlockOf(&control);
    if (target && target->m_pPixels) control.Render(*target);
}

}   // namespace editordraw
