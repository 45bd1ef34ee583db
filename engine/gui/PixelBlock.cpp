// CPixelBlock: creation, clipping, blits, filled and blended rectangles and lines.
//
// Every coordinate sum is formed in 64 bits, so huge, negative or overflowing arguments clip
// like any other rectangle and nothing is ever written outside the block.
#include "PixelBlock.h"

#include "Bitmap.h"
#include "PixelRows.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

// Brings a 64-bit result back to int by pinning it to the nearest limit, so that a huge coordinate
// does not wrap round to the opposite sign.
inline int32_t Saturate(int64_t v)
{
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return (int32_t)v;
}

// A rectangle being clipped, with its source position, in 64 bits.
struct Rect64 {
    // sx and sy must move by whatever is cut from the left or top, or the picture would slide
    // inside its clipped rectangle.
    int64_t x, y, w, h, sx, sy;
};

}   // namespace

// The null pointers and the cleared ownership flag matter: Create begins with Release, which acts
// on them even in a block that has held nothing yet.
CPixelBlock::CPixelBlock()
    : m_pPixels(nullptr), m_iWidth(0), m_iHeight(0), m_bAntiAlias(false), m_iOriginOffset(0), m_nLineColor(0xFFFFFF),
      m_pRowTable(nullptr), m_bOwnsPixels(false), m_bBackBuffer(false), m_iClipLeft(0), m_iClipTop(0), m_iClipRight(0),
      m_iClipBottom(0), m_iOriginX(0), m_iOriginY(0), m_nTintColor(0)
{
}

CPixelBlock::~CPixelBlock()
{
    Release();
}

void CPixelBlock::Release()
{
    // Pixels passed in by the caller stay the caller's to free; the row table was allocated by
    // Create in either case.
    if (m_bOwnsPixels) delete[] m_pPixels;
    delete[] m_pRowTable;
    m_pPixels = nullptr;
    m_pRowTable = nullptr;
    m_bOwnsPixels = false;
    m_iWidth = m_iHeight = 0;
    m_iClipLeft = m_iClipTop = m_iClipRight = m_iClipBottom = 0;
    m_iOriginX = m_iOriginY = m_iOriginOffset = 0;
}

// Gives the block new storage, dropping what it held first, so a failure leaves it empty rather
// than with its old picture. Pixels supplied by the caller must hold width x height words and
// outlive their use here; they are cleared just like owned ones.
bool CPixelBlock::Create(int width, int height, uint32_t* pixels)
{
    Release();
    if (width <= 0 || height <= 0 || width > kMaxPixelSize || height > kMaxPixelSize) return false;
    size_t count = (size_t)width * (size_t)height;
    int32_t* rows = new (std::nothrow) int32_t[height];
    uint32_t* words = pixels ? pixels : new (std::nothrow) uint32_t[count];
    // Either allocation may have failed alone, so both are released, except for pixels that belong
    // to the caller. The members are set only after this point and so do not refer to freed
    // memory.
    if (!rows || !words) {
        delete[] rows;
        if (!pixels) delete[] words;
        return false;
    }
    // The entries are pixel offsets, not bytes: row 2 of a block 100 wide starts at 200.
    for (int y = 0; y < height; y++) rows[y] = y * width;
    memset(words, 0, count * 4);
    m_pPixels = words;
    m_bOwnsPixels = pixels == nullptr;
    m_pRowTable = rows;
    m_iWidth = width;
    m_iHeight = height;
    SetClip(0, 0, width, height, 0, 0);
    return true;
}

// Cuts the rectangle to the clip and moves the source position along with the left and top edges.
// With a clip from 0 to 100, x = -10, w = 50 and sx = 0 become x = 0, w = 40 and sx = 10. A
// rectangle wholly outside ends with a width or height of 0, which callers take as nothing to
// draw.
static void Clip64(const CPixelBlock& b, Rect64& r)
{
    const int64_t l = b.m_iClipLeft, t = b.m_iClipTop, rr = b.m_iClipRight, bb = b.m_iClipBottom;
    // A start at or past the right edge is parked on the last column with no width left.
    if (r.x >= rr) {
        r.x = rr - 1;
        r.w = 0;
    }
    if (r.y >= bb) {
        r.y = bb - 1;
        r.h = 0;
    }
    if (r.x < l) {
        r.sx += l - r.x;
        r.w -= l - r.x;
        r.x = l;
    }
    if (r.y < t) {
        r.sy += t - r.y;
        r.h -= t - r.y;
        r.y = t;
    }
    // A rectangle that ended before the clip's left or top edge has gone negative by now and
    // becomes empty.
    if (r.w < 0) r.w = 0;
    if (r.h < 0) r.h = 0;
    if (r.x + r.w >= rr) r.w = rr - r.x;
    if (r.y + r.h >= bb) r.h = bb - r.y;
    // Needed once more for an empty clip: its left edge may lie past its right one, and the cut
    // above then yields a negative size.
    if (r.w < 0) r.w = 0;
    if (r.h < 0) r.h = 0;
}

// The clipping for callers that hold plain ints: it works on a 64-bit copy, and all six arguments
// are overwritten with the result, even when nothing is left.
void CPixelBlock::ClipRect(int& x, int& y, int& w, int& h, int& sourceX, int& sourceY) const
{
    Rect64 r{x, y, w, h, sourceX, sourceY};
    Clip64(*this, r);
    x = Saturate(r.x);
    y = Saturate(r.y);
    w = Saturate(r.w);
    h = Saturate(r.h);
    sourceX = Saturate(r.sx);
    sourceY = Saturate(r.sy);
}

namespace {

// Swaps a line's two ends, so that its drawing runs from the lower coordinate.
void SwapEnds(float& x0, float& y0, float& x1, float& y1)
{
    float t = x0;
    x0 = x1;
    x1 = t;
    t = y0;
    y0 = y1;
    y1 = t;
}

// Where the clipped rectangle lands in the block and which of its rows lie inside (rows
// outside are skipped). A rectangle whose rows start left or right of the block draws nothing;
// the width is kept inside the block.
struct Span {
    int64_t bx;   // block column of the rectangle's left edge
    int64_t by;   // block row of the rectangle's first row
    int w;
    int64_t j0, j1;   // the rectangle's rows j0 .. j1 - 1 lie inside the block
};

// Adds the origin to a rectangle that is already clipped and checks it against the real storage,
// because the origin may carry it outside the block. Drawing loops rely on this result for every
// address they form.
bool Place(const CPixelBlock& b, const Rect64& r, Span& s)
{
    if (!b.m_pPixels || r.w <= 0 || r.h <= 0) return false;
    s.bx = r.x + b.m_iOriginX;
    s.by = r.y + b.m_iOriginY;
    if (s.bx < 0 || s.bx >= b.m_iWidth) return false;
    int64_t w = r.w;
    if (w > b.m_iWidth - s.bx) w = b.m_iWidth - s.bx;
    s.w = (int)w;
    // With by = -3 the rows 0 to 2 lie above the block, so the first one drawn is j0 = 3. Keeping
    // j relative to the rectangle lets the same index pick the source row.
    s.j0 = s.by < 0 ? -s.by : 0;
    s.j1 = r.h < b.m_iHeight - s.by ? r.h : b.m_iHeight - s.by;
    return s.j0 < s.j1;
}

// Checks nothing itself: by and bx must come from a Span that Place accepted.
inline uint32_t* RowAt(const CPixelBlock& b, int64_t by, int64_t bx)
{
    return b.m_pPixels + b.m_pRowTable[by] + bx;
}

// Clips the rectangle to the block's clip and to what the source holds; false when nothing is
// left. A negative source position cuts the rectangle as the clip does.
bool ClipToSource(const CPixelBlock& b, Rect64& r, const CBitmap& src)
{
    // The clip goes first because it can raise a negative source position to a valid one; only
    // what is still negative afterwards is cut below.
    Clip64(b, r);
    if (r.w == 0 || r.h == 0) return false;
    // For example sx = -4 with w = 10 moves the left edge 4 to the right and leaves w = 6, read
    // from source column 0.
    if (r.sx < 0) {
        r.x -= r.sx;
        r.w += r.sx;
        r.sx = 0;
    }
    if (r.sy < 0) {
        r.y -= r.sy;
        r.h += r.sy;
        r.sy = 0;
    }
    // A source position past the bitmap's end makes the size negative here, which the final test
    // turns into false.
    if (r.w > src.m_iWidth - r.sx) r.w = src.m_iWidth - r.sx;
    if (r.h > src.m_iHeight - r.sy) r.h = src.m_iHeight - r.sy;
    return src.m_pPixels && r.w > 0 && r.h > 0;
}

}   // namespace

// Draws part of a bitmap row by row: mode 1 copies, 2 blends by each source pixel's top byte, 3
// uses that byte to lay the block's tint colour on, and 4 adds. Any other mode draws nothing.
void CPixelBlock::Blit(int x, int y, int w, int h, const CBitmap& source, int sourceX, int sourceY, int mode)
{
    Rect64 r{x, y, w, h, sourceX, sourceY};
    if (!ClipToSource(*this, r, source)) return;
    if (mode < 1 || mode > 4) return;
    Span s;
    if (!Place(*this, r, s)) return;
    for (int64_t j = s.j0; j < s.j1; j++) {
        uint32_t* d = RowAt(*this, s.by + j, s.bx);
        // The row offset is multiplied in size_t so that a large bitmap cannot overflow an int.
        // Source rows follow each other without padding, one bitmap width apart.
        const uint32_t* p = source.m_pPixels + (size_t)(r.sy + j) * (size_t)source.m_iWidth + (size_t)r.sx;
        switch (mode) {
        case 1: pixelrows::CopyRow(d, p, s.w); break;
        case 2: pixelrows::BlendRow(d, p, s.w); break;
        case 3: pixelrows::TintRow(d, p, m_nTintColor, s.w); break;
        case 4: pixelrows::AddRow(d, p, s.w); break;
        }
    }
}

namespace {

// The rectangle's rows of the block, clipped, each through a row kernel with the colour.
void FillRows(CPixelBlock& block, int x, int y, int w, int h, uint32_t color, void (*row)(uint32_t*, uint32_t, int))
{
    Rect64 r{x, y, w, h, 0, 0};
    Clip64(block, r);
    Span s;
    if (!Place(block, r, s)) return;
    // The kernel gets only the part of each row that lies inside the block, so it needs no bounds
    // of its own.
    for (int64_t j = s.j0; j < s.j1; j++) row(RowAt(block, s.by + j, s.bx), color, s.w);
}

}   // namespace

void CPixelBlock::FillRect(int x, int y, int w, int h, uint32_t color)
{
    FillRows(*this, x, y, w, h, color, pixelrows::FillRow);
}

void CPixelBlock::BlendRect(int x, int y, int w, int h, uint32_t color)
{
    FillRows(*this, x, y, w, h, color, pixelrows::BlendFillRow);
}

// Blends or tints with an overall opacity on top of the source's own weights; modes other than 2
// and 3 draw nothing. The tint colour is the target's, not the source's.
void CPixelBlock::BlitBitmapRect(CPixelBlock& target, int x, int y, int w, int h, const CBitmap& source, int sourceX,
                                 int sourceY, int mode, int opacity)
{
    if (mode != 2 && mode != 3) return;
    Rect64 r{x, y, w, h, sourceX, sourceY};
    if (!ClipToSource(target, r, source)) return;
    Span s;
    if (!Place(target, r, s)) return;
    // 256 stands for full opacity. The clamp is also what keeps opacity x alpha inside the 16-bit
    // lanes of the row kernels.
    uint32_t op = opacity < 0 ? 0 : opacity > 256 ? 256 : (uint32_t)opacity;
    for (int64_t j = s.j0; j < s.j1; j++) {
        uint32_t* d = RowAt(target, s.by + j, s.bx);
        const uint32_t* p = source.m_pPixels + (size_t)(r.sy + j) * (size_t)source.m_iWidth + (size_t)r.sx;
        if (mode == 2)
            pixelrows::BlendRowOpacity(d, p, op, s.w);
        else
            pixelrows::TintRowOpacity(d, p, target.m_nTintColor, op, s.w);
    }
}

// ---- lines ----

void CPixelBlock::MixPixelAt(int x, int y, uint32_t color, int weight)
{
    // Tests against the block's size alone: line coordinates are block coordinates, with neither
    // the origin nor the clip rectangle applied.
    if (x < 0 || y < 0 || x >= m_iWidth || y >= m_iHeight) return;
    uint32_t* p = m_pPixels + m_pRowTable[y] + x;
    *p = MixPixel(*p, color, (uint32_t)weight);
}

// Cuts the line to the window lo .. size - 2 and passes it to the antialiased or the plain form.
// The cut works on the line's parameter t, from 0 at the first end to 1 at the second, and narrows
// the range t0 .. t1 at each of the four edges.
void CPixelBlock::DrawLine(float x0, float y0, float x1, float y1)
{
    if (!m_pPixels || m_iWidth < 2 || m_iHeight < 2) return;
    // NaN would slip through the comparisons below, and converting it or an infinity to int is
    // undefined.
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
    const float lo = m_bAntiAlias ? 1.0f : 0.0f;
    // Stopping one short of the last column and row leaves room for the second pixel that the
    // antialiased form writes at +1.
    const float hx = (float)(m_iWidth - 2), hy = (float)(m_iHeight - 2);
    bool inside0 = x0 >= lo && x0 <= hx && y0 >= lo && y0 <= hy;
    bool inside1 = x1 >= lo && x1 <= hx && y1 >= lo && y1 <= hy;
    if (!(inside0 && inside1)) {
        if ((y0 > hy && y1 > hy) || (y0 < lo && y1 < lo) || (x0 > hx && x1 > hx) || (x0 < lo && x1 < lo)) return;
        float dx = x1 - x0, dy = y1 - y0, t0 = 0.0f, t1 = 1.0f;
        const float p[4] = {-dx, dx, -dy, dy};
        const float q[4] = {x0 - lo, hx - x0, y0 - lo, hy - y0};
        for (int k = 0; k < 4; k++) {
            // The line runs parallel to this edge. It cannot lie wholly beyond it, as the test
            // above has returned for that, so the edge cuts nothing.
            if (p[k] == 0.0f) continue;
            float r = q[k] / p[k];
            // A negative p means the line enters through this edge and raises t0; a positive one
            // means it leaves and lowers t1. From x0 = -10 to x1 = 30 with lo = 0, r is -10 / -40
            // = 0.25, and the new start is -10 + 0.25 x 40 = 0. If the entry lies after the exit,
            // the line misses the window.
            if (p[k] < 0.0f) {
                if (r > t1) return;
                if (r > t0) t0 = r;
            } else {
                if (r < t0) return;
                if (r < t1) t1 = r;
            }
        }
        float nx0 = x0 + t0 * dx, ny0 = y0 + t0 * dy;
        float nx1 = x0 + t1 * dx, ny1 = y0 + t1 * dy;
        x0 = nx0;
        y0 = ny0;
        x1 = nx1;
        y1 = ny1;
        // Rounding may leave an end a hair outside the window; keep it on the window.
        x0 = fminf(fmaxf(x0, lo), hx);
        x1 = fminf(fmaxf(x1, lo), hx);
        y0 = fminf(fmaxf(y0, lo), hy);
        y1 = fminf(fmaxf(y1, lo), hy);
    }
    if (m_bAntiAlias)
        DrawLineAA(x0, y0, x1, y1);
    else
        DrawLinePlain(x0, y0, x1, y1);
}

// Steps along the longer axis one pixel at a time, keeping the other coordinate in 16.16 fixed
// point, and shares the colour between the two pixels that straddle the exact position.
void CPixelBlock::DrawLineAA(float x0, float y0, float x1, float y1)
{
    const uint32_t c = m_nLineColor;
    double dx = (double)x1 - x0, dy = (double)y1 - y0;
    if (fabs(dx) > fabs(dy)) {
        // dx and dy need no update after the swap: both would change sign, which leaves their
        // quotient, the slope, as it is.
        if (x1 < x0) SwapEnds(x0, y0, x1, y1);
        int xa = (int)x0, xb = (int)x1;
        int32_t g = (int32_t)floor(dy * 65536.0 / dx + 0.5);
        int32_t Y = (int32_t)floor((double)y0 * 65536.0 + 0.5);
        for (int x = xa; x <= xb; x++) {
            // The top 8 bits of the fraction are the weight of the farther pixel. Y = 2.25 is
            // 147456, so row 2 gets 255 - 64 = 191 and row 3 gets 64.
            int f = (Y >> 8) & 255;
            MixPixelAt(x, Y >> 16, c, 255 - f);
            MixPixelAt(x, (Y >> 16) + 1, c, f);
            Y += g;
        }
    } else {
        if (y1 < y0) SwapEnds(x0, y0, x1, y1);
        int ya = (int)y0, yb = (int)y1;
        // A line of no length has no direction: it marks its one point.
        int32_t g = dy != 0.0 ? (int32_t)floor(dx * 65536.0 / dy + 0.5) : 0;
        // The same walk with the axes exchanged: X is the fixed-point column, and the pair of
        // pixels lies side by side.
        int32_t X = (int32_t)floor((double)x0 * 65536.0 + 0.5);
        for (int y = ya; y <= yb; y++) {
            int f = (X >> 8) & 255;
            MixPixelAt(X >> 16, y, c, 255 - f);
            MixPixelAt((X >> 16) + 1, y, c, f);
            X += g;
        }
    }
}

// Bresenham's line in whole pixels, with the ends truncated to ints. The second end is not drawn,
// so a line whose ends fall on one pixel draws nothing.
void CPixelBlock::DrawLinePlain(float fx0, float fy0, float fx1, float fy1)
{
    const uint32_t c = m_nLineColor;
    int x = (int)fx0, y = (int)fy0, x1 = (int)fx1, y1 = (int)fy1;
    int dx = x1 - x, dy = y1 - y;
    int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    int ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
    auto set = [&](int px, int py) {
        if (px >= 0 && py >= 0 && px < m_iWidth && py < m_iHeight) m_pPixels[m_pRowTable[py] + px] = c;
    };
    // e decides when the shorter axis moves. From (0,0) to (4,2) it starts at 2 x 2 - 4 = 0, and
    // the pixels set are (0,0), (1,1), (2,1) and (3,2).
    if (ay < ax) {
        int e = 2 * ay - ax;
        while (x != x1) {
            set(x, y);
            if (e >= 0) {
                y += sy;
                e += 2 * ay - 2 * ax;
            } else
                e += 2 * ay;
            x += sx;
        }
    } else {
        // The steep case, which also takes exact diagonals: y moves at every step and x when e
        // calls for it.
        int e = 2 * ax - ay;
        for (int k = 0; k < ay; k++) {
            set(x, y);
            y += sy;
            if (e >= 0) {
                x += sx;
                e += 2 * ax - 2 * ay;
            } else
                e += 2 * ax;
        }
    }
}

// Multiplies each of the three colour channels and drops the fraction; the top byte of the result
// is 0. 0x804020 times 1.5 gives 0xC06030.
uint32_t ScaleColor(uint32_t color, float factor)
{
    uint32_t out = 0;
    for (int shift = 16; shift >= 0; shift -= 8) {
        float v = (float)((color >> shift) & 255) * factor;
        // Written as a negated comparison so that NaN becomes 0 along with zero and negative
        // products; the upper test keeps a channel from spilling into its neighbour.
        int c = !(v > 0.0f) ? 0 : v >= 255.0f ? 255 : (int)v;
        out |= (uint32_t)c << shift;
    }
    return out;
}
