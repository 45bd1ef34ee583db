/*
 * Draws straight into the pixels of a CPixelBlock: curve segments, filled backgrounds, outlines,
 * fading columns and a moving marker. Pen carries a curve from point to point and hands each
 * one-column step to ColumnSegment when anti-aliasing is on, and other steps to the block's own
 * DrawLine. GradientRect is the clipped fill that OutlineRect builds its edges from, and
 * GradientColumns is the strip-wise form of GradientColumn, falling back to it where its fast path
 * does not apply. CopyScratch moves a finished scratch block to a window's target, while
 * PlayMarker draws on a target directly and so applies that target's origin and clip itself.
 */
#include "gui/editors/EditorDraw.h"

#include <cmath>
#include <cstring>

#include "gui/KGUI.h"
#include "gui/SkinMetrics.h"

namespace editordraw {

// Works in 16.16 fixed point. The x and y limits stop at size - 2, because each step also touches
// the neighbouring pixel at px + 1 or row + 1. A segment wholly above or below the block is
// dropped; one that crosses an edge has its ends clamped to it.
void ColumnSegment(CPixelBlock& s, float fx0, float fy0, float fy1, uint32_t colour)
{
    const int64_t x0 = int64_t(std::floor(double(fx0) * 65536.0 + 0.5));
    int64_t y0 = int64_t(std::floor(double(fy0) * 65536.0 + 0.5));
    int64_t y1 = int64_t(std::floor(double(fy1) * 65536.0 + 0.5));
    const int64_t ymax = int64_t(s.m_iHeight) * 65536 - 0x20000;
    if (x0 < 0 || x0 > int64_t(s.m_iWidth) * 65536 - 0x20000) return;
    if (y0 < 0 && y1 < 0) return;
    if (y0 > ymax && y1 > ymax) return;
    if (ymax < 0) return;
    y0 = y0 < 0 ? 0 : (y0 > ymax ? ymax : y0);
    y1 = y1 < 0 ? 0 : (y1 > ymax ? ymax : y1);
    int64_t dy = y1 > y0 ? y1 - y0 : y0 - y1;
    if (dy == 0) dy = 1;
    const int px = int(x0 >> 16);
    // Less than one row high: the colour is shared between two rows by the fraction of the upper
    // end. From y 10.25 to 10.5, f is 64, so row 10 gets weight 191 and row 11 gets 64.
    if (dy <= 0xFFFF) {
        const int64_t ymin = y0 < y1 ? y0 : y1;
        const int f = int((ymin >> 8) & 0xFF);
        MixAt(s, px, int(ymin >> 16), colour, 255 - f);
        MixAt(s, px, int(ymin >> 16) + 1, colour, f);
        return;
    }
    const int64_t dir = y0 <= y1 ? 1 : -1;
    const int64_t rows = dy >> 16;
    // The part of a column to advance per row, in 16.16. For dy of 4 rows it is 0x4000, so from a
    // whole x0 the left pixel's weights run 255, 191, 127, 63 while the right one's run 0, 64,
    // 128, 192.
    const int64_t xstep = (int64_t(1) << 32) / dy;
    int64_t row = y0 + dir * 0x8000;
    int64_t x = x0;
    for (int64_t r = 0; r < rows; r++) {
        if (row < 0 || row > ymax) break;
        const int fxw = int((x >> 8) & 0xFF);
        MixAt(s, px, int(row >> 16), colour, 255 - fxw);
        MixAt(s, px + 1, int(row >> 16), colour, fxw);
        row += dir * 0x10000;
        x += xstep;
    }
}

// With down false the call draws nothing and only sets the start point; each later call joins the
// previous point to the new one. The bounded ny is also what is stored, so the next segment starts
// exactly where this one ended.
void Pen::To(float nx, float ny)
{
    const float limit = float(s.m_iHeight) * 4.0f + 65536.0f;
    ny = Bounded(ny, float(s.m_iHeight) * 0.5f, limit);
    if (down) {
        if (s.m_bAntiAlias && nx - x == 1.0f)
            ColumnSegment(s, x, y, ny, s.m_nLineColor);
        else
            s.DrawLine(x, y, nx, ny);
    }
    down = true;
    x = nx;
    y = ny;
}

namespace {

// n pixels of one colour: the first written, then copied onto the next ones in doubling spans.
void FillPixels(uint32_t* p, size_t n, uint32_t c)
{
    if (n == 0) return;
    p[0] = c;
    for (size_t done = 1; done < n;) {
        // The span never exceeds what is already filled, so source and destination cannot overlap,
        // as memcpy requires. For n = 10 the copies are 1, 2, 4 and 2 pixels.
        const size_t k = done < n - done ? done : n - done;
        std::memcpy(p + done, p, k * sizeof(uint32_t));
        done += k;
    }
}

}   // namespace

void FillBackground(CPixelBlock& s, uint32_t c0, uint32_t c3)
{
    const int W = s.m_iWidth, H = s.m_iHeight;
    if (!s.m_pPixels || W <= 0 || H <= 0) return;
    if (c0 == c3) {
        FillPixels(s.m_pPixels, size_t(W) * size_t(H), c0);
    } else {
        // The weight of c3 in row r is about r x 256 / H: for H = 4 the rows get 0, 64, 128 and
        // 192, so the last row stops short of pure c3.
        const int64_t step = (int64_t(1) << 24) / H;
        uint32_t last = 0;
        for (int r = 0; r < H; r++) {
            const uint32_t weight = uint32_t((int64_t(r) * step) >> 16);
            const uint32_t c = MixPixel(c0, c3, weight > 255 ? 255 : weight);
            uint32_t* row = s.m_pPixels + size_t(r) * size_t(W);
            // A row of the colour above is copied whole.
            if (r > 0 && c == last)
                std::memcpy(row, row - W, size_t(W) * sizeof(uint32_t));
            else
                FillPixels(row, size_t(W), c);
            last = c;
        }
    }
}

void GradientRect(CPixelBlock& s, int x, int y, int w, int h, uint32_t top, uint32_t bottom)
{
    if (!s.m_pPixels || w <= 0 || h <= 0) return;
    // The edges are summed in 64 bits so that x + w cannot overflow before being cut to the block.
    int64_t x0 = x, x1 = int64_t(x) + w, y0 = y, y1 = int64_t(y) + h;
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > s.m_iWidth) x1 = s.m_iWidth;
    if (y1 > s.m_iHeight) y1 = s.m_iHeight;
    if (x1 <= x0 || y1 <= y0) return;
    const RowGradient gradient(top, bottom, h);
    for (int64_t r = y0; r < y1; r++) {
        // Counted from the uncut top, with the gradient built for the full h, so clipping does not
        // shift the colours: with y = -10 the first visible row takes step 10.
        const uint32_t c = gradient.At(r - y);
        uint32_t* row = s.m_pPixels + size_t(r) * size_t(s.m_iWidth);
        for (int64_t i = x0; i < x1; i++) row[i] = c;
    }
}

void OutlineRect(CPixelBlock& s, int x, int y, int w, int h, uint32_t colour)
{
    if (w <= 0 || h <= 0) return;
    const int64_t right = int64_t(x) + w - 1, bottom = int64_t(y) + h - 1;
    // An edge capped at INT32_MAX still lies outside the block, so GradientRect draws nothing for
    // it.
    const int r = right > INT32_MAX ? INT32_MAX : int(right);
    const int b = bottom > INT32_MAX ? INT32_MAX : int(bottom);
    GradientRect(s, x, y, w, 1, colour, colour);
    if (h > 1) GradientRect(s, x, b, w, 1, colour, colour);
    GradientRect(s, x, y, 1, h, colour, colour);
    if (w > 1) GradientRect(s, r, y, 1, h, colour, colour);
}

// Mixes rows base up to top + 1; the top row itself is left alone, and a y at or below base draws
// nothing.
void GradientColumn(CPixelBlock& s, int x, int base, float y, uint32_t colour, int A, int B)
{
    const float yc = Bounded(y, float(base), float(base));
    int top = int(yc);
    if (top < 0) top = 0;
    if (top > base) top = base;
    const int rows = base - top;
    if (rows <= 0) return;
    // Dividing by rows + 1 means B would be reached on the undrawn top row. With base 100, y 96, A
    // 200 and B 100 the opacities are 200, 180, 160 and 140.
    const int64_t stepA = (int64_t(B - A) * 256) / (rows + 1);
    int64_t alpha = int64_t(A) * 256;
    for (int r = base; r > top; r--) {
        MixAt(s, x, r, colour, int(alpha >> 8));
        alpha += stepA;
    }
}

namespace {

// One row of a strip of GradientColumns: each column below its top mixed by its opacity,
// which then steps on by the column's step. Free of branches, so that a strip of kStrip
// columns becomes vector code.
template <int kCount>
inline void MixGradientRow(uint32_t* row, int r, const int32_t* top, int32_t* alpha, const int32_t* step,
                           uint32_t colour, int count)
{
    const int n = kCount > 0 ? kCount : count;
    for (int k = 0; k < n; k++) {
        const int32_t a = alpha[k];
        alpha[k] = a + step[k];
        int32_t w = a >> 8;
        w = w > 255 ? 255 : w;
        const bool on = r > top[k] && w > 0;
        const uint32_t p = row[k];
        const uint32_t m = MixPixel(p, colour, uint32_t(w < 0 ? 0 : w));
        row[k] = on ? m : p;
    }
}

}   // namespace

void GradientColumns(CPixelBlock& s, int x0, int n, int base, const float* y, uint32_t colour, int A, int B)
{
    if (!s.m_pPixels || n <= 0 || !y) return;
    // Opacities and heights beyond these bounds take each column alone, with 64-bit sums (the
    // 32-bit opacities below stay exact inside them).
    const bool narrow = A >= -255 && A <= 255 && B >= -255 && B <= 255 && base < 4096;
    if (!narrow) {
        for (int k = 0; k < n; k++) GradientColumn(s, x0 + k, base, y[k], colour, A, B);
        return;
    }
    // Row by row over strips of columns, as each column alone mixes them: the opacity of column
    // k at row r is (A x 256 + (base - r) x step_k) / 256, from the base up to its top.
    constexpr int kStrip = 64;
    int32_t top[kStrip], alpha[kStrip], step[kStrip];
    for (int k0 = 0; k0 < n; k0 += kStrip) {
        const int count = n - k0 < kStrip ? n - k0 : kStrip;
        const int64_t first = int64_t(x0) + k0;
        int highest = base;   // the smallest top of the strip
        bool inside = first >= 0 && first + count <= s.m_iWidth;
        for (int k = 0; k < count; k++) {
            const float yc = Bounded(y[k0 + k], float(base), float(base));
            int t = int(yc);
            if (t < 0) t = 0;
            if (t > base) t = base;
            top[k] = t;
            step[k] = int32_t((int64_t(B - A) * 256) / (base - t + 1));
            alpha[k] = A * 256;
            if (t < highest) highest = t;
        }
        if (!inside) {
            // A strip that leaves the block: its columns one at a time, each checked.
            for (int k = 0; k < count; k++) GradientColumn(s, int(first + k), base, y[k0 + k], colour, A, B);
            continue;
        }
        for (int r = base; r > highest; r--) {
            if (r >= s.m_iHeight) {
                // Rows below the block are not drawn, but the opacities must still advance or the
                // visible part would start at the wrong strength.
                for (int k = 0; k < count; k++) alpha[k] += step[k];
                continue;
            }
            uint32_t* row = s.m_pPixels + size_t(r) * size_t(s.m_iWidth) + first;
            // A full strip uses the fixed-count version; only a shorter last strip passes its
            // count at run time.
            if (count == kStrip)
                MixGradientRow<kStrip>(row, r, top, alpha, step, colour, count);
            else
                MixGradientRow<0>(row, r, top, alpha, step, colour, count);
        }
    }
}

void CopyScratch(const CWnd* window, const CPixelBlock& scratch)
{
    // Without a target block the scratch is simply not shown.
    CPixelBlock* target = TargetBlockOf(window);
    if (target) target->CopyBlock(scratch);
}

namespace {

// Each channel of the colour times f/256, at most 255.
uint32_t ScaleChannels(uint32_t c, int f)
{
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        // A factor of 256 leaves a channel unchanged and 128 halves it. The top byte of the result
        // is 0.
        int64_t v = (int64_t((c >> shift) & 0xFF) * f) >> 8;
        v = v < 0 ? 0 : (v > 255 ? 255 : v);
        out |= uint32_t(v) << shift;
    }
    return out;
}

// Each channel of a plus that of b, at most 255.
uint32_t AddSaturated(uint32_t a, uint32_t b)
{
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t v = ((a >> shift) & 0xFF) + ((b >> shift) & 0xFF);
        out |= (v > 255 ? 255u : v) << shift;
    }
    return out;
}

}   // namespace

void PlayMarker(CPixelBlock& target, int x, int width, int height, uint32_t colour, int64_t moved)
{
    if (!target.m_pPixels) return;
    // Column cx of the control, rows 0..height - 1, each pixel through f, inside the clip only.
    auto column = [&](int cx, auto&& f) {
        // The clip is tested in the control's coordinates, before the origin is added; the block's
        // bounds are tested after.
        if (cx < target.m_iClipLeft || cx >= target.m_iClipRight) return;
        const int64_t bx = int64_t(cx) + target.m_iOriginX;
        if (bx < 0 || bx >= target.m_iWidth) return;
        for (int y = 0; y < height; y++) {
            if (y < target.m_iClipTop || y >= target.m_iClipBottom) continue;
            const int64_t by = int64_t(y) + target.m_iOriginY;
            if (by < 0 || by >= target.m_iHeight) continue;
            uint32_t& p = target.m_pPixels[size_t(by) * size_t(target.m_iWidth) + size_t(bx)];
            p = f(p);
        }
    };
    const int* trail = SkinMetrics::TrailMarker;
    if (!trail[0]) {
        column(x, [colour](uint32_t) { return colour; });
        return;
    }
    const int64_t distance = moved < 0 ? -moved : moved;
    const int length = trail[1] < 0 ? 0 : trail[1];
    // The trail covers the distance moved plus the marker's own column, up to the skin's length: a
    // move of 3 with length 10 gives 4 columns.
    int64_t n = distance + 1 < length ? distance + 1 : length;
    if (n > int64_t(width) + 1) n = int64_t(width) + 1;   // further columns lie outside
    uint32_t line = ScaleChannels(colour, trail[3]);
    // The fade factor, out of 256, shrinks as the distance grows when trail[2] is positive. With
    // trail[2] at 600 and a move of 3 it is 150 + 45 = 195, then 185 for the next column, and so
    // on down to 1.
    int64_t g = int64_t(trail[2]) / (distance + 1) + 45;
    if (g > 255) g = 255;
    if (g < 1) g = 1;
    const int step = moved > 0 ? -1 : 1;   // toward where the marker came from
    for (int64_t k = 0; k < n; k++) {
        if (k > 0) {
            line = ScaleChannels(line, int(g));
            g = g - 10 < 1 ? 1 : g - 10;
        }
        const int64_t cx = int64_t(x) + k * step;
        if (cx < INT32_MIN || cx > INT32_MAX) break;
        column(int(cx), [line](uint32_t p) { return AddSaturated(p, line); });
    }
}

}   // namespace editordraw
