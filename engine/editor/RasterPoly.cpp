/*
 * Paints thick, shaded wires into a block of 32-bit pixels. Setup sizes the span table, binds the
 * block and builds the ramps; SelectStyle then loads one style, and DrawWire breaks a wire into
 * AddLine calls. AddLine boxes the segment in a quadrilateral, clips it on x and then y, has
 * ScanEdges store row crossings and FillSpans shade between them. The span table and the first and
 * last line are scratch state shared by these steps, and a segment must leave them free for the
 * next one.
 */
#include "editor/RasterPoly.h"

#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "RecipSqrt.h"
#include "gui/PixelBlock.h"
#include "gui/Resource.h"

namespace {

// Vertex coordinates are held to this range before they become integers, so that far-off
// curve points neither overflow nor slow the clipping down.
constexpr float kCoordinateLimit = 1.0e7f;

// At this limit the sum of two coordinates in MoveOntoBound stays within 20,000,000 and fits 32
// bits. Adding 0.5 before the cast takes 12.6 to 13.
int32_t ToVertex(float v)
{
    if (!(v > -kCoordinateLimit)) v = -kCoordinateLimit;   // NaN too
    if (v > kCoordinateLimit) v = kCoordinateLimit;
    return (int32_t)(v + 0.5f);
}

float Length(float dx, float dy)
{
    return WireSqrt(dx * dx + dy * dy);
}

}   // namespace

float WireSqrt(float x)
{
    if (!(x > 0.0f)) return 0.0f;
    return x * rsqrta(x);
}

// ---------------------------------------------------------------------------------------
// RasterPoly

RasterPoly::RasterPoly()
    : m_pSpans(nullptr), m_iSpanRows(0), m_iFirstLine(32767), m_iLastLine(-32768), m_Vertices{}, m_Scratch{},
      m_iVertexCount(0), m_iClipMinY(0), m_iClipMaxY(199), m_iClipMinX(0), m_iClipMaxX(319), m_iHalfWidth(1),
      m_bBlend(0), m_pRamp(nullptr), m_pTarget(nullptr), m_pPixels(nullptr), m_pRows(nullptr), m_bReady(false),
      m_iWidth(0), m_iHeight(0), m_fControl{0, 0}, m_fMid{0, 0}, m_fDir{0, 0}, m_uStamp(0), m_iOriginX(0),
      m_iOriginY(0), m_iBlockWidth(0), m_iBlockHeight(0)
{
}

RasterPoly::~RasterPoly()
{
    delete[] m_pSpans;
}

bool RasterPoly::InitSpans(int width, int height)
{
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    // The table depends on the height alone. A failed allocation leaves zero rows, and AddLine
    // then returns before touching the table.
    if (!m_pSpans || height != m_iSpanRows) {
        delete[] m_pSpans;
        m_pSpans = new (std::nothrow) int32_t[size_t(height) * 2];
        m_iSpanRows = m_pSpans ? height : 0;
    }
    for (int i = 0; i < m_iSpanRows * 2; i++) m_pSpans[i] = kFreeCrossing;
    m_iFirstLine = 32767;
    m_iLastLine = -32768;
    m_iWidth = width;
    m_iHeight = height;
    m_iClipMinY = 0;
    m_iClipMaxY = height - 1;
    m_iClipMinX = 0;
    m_iClipMaxX = width - 1;
    return m_pSpans != nullptr;
}

// Copies the block's pixel pointer, row table and size, so a block that changes any of them must
// be bound again. Runs after InitSpans, whose size and row count it clips against.
void RasterPoly::BindTarget(CPixelBlock* target, int originX, int originY)
{
    m_pTarget = target;
    m_pPixels = target ? target->m_pPixels : nullptr;
    m_pRows = target ? target->m_pRowTable : nullptr;
    m_iOriginX = originX;
    m_iOriginY = originY;
    m_iBlockWidth = target ? target->m_iWidth : 0;
    m_iBlockHeight = target ? target->m_iHeight : 0;
    // Clip to the size and to the part of the block the origin leaves.
    m_iClipMinX = originX < 0 ? -originX : 0;
    m_iClipMinY = originY < 0 ? -originY : 0;
    m_iClipMaxX = m_iWidth - 1;
    m_iClipMaxY = m_iHeight - 1;
    // With origin x -20, width 300 and a block 200 wide, columns 20 to 219 remain, landing on
    // block columns 0 to 199.
    if (m_iClipMaxX > m_iBlockWidth - originX - 1) m_iClipMaxX = m_iBlockWidth - originX - 1;
    if (m_iClipMaxY > m_iBlockHeight - originY - 1) m_iClipMaxY = m_iBlockHeight - originY - 1;
    if (m_iClipMaxY > m_iSpanRows - 1) m_iClipMaxY = m_iSpanRows - 1;
}

namespace {

// Moves `end`, which lies beyond `bound` on the axis, along the segment toward `other` onto the
// bound: halving in whole coordinates, at most 64 steps.
void MoveOntoBound(int32_t* end, const int32_t* other, int axis, int bound)
{
    // The halving below needs other strictly past the bound: between -1 and 0 the rounded-down
    // middle stays -1 and would not reach 0.
    if (other[axis] == bound) {
        end[0] = other[0];
        end[1] = other[1];
        return;
    }
    const bool below = end[axis] < bound;
    int32_t a[2] = {end[0], end[1]}, b[2] = {other[0], other[1]}, m[2] = {end[0], end[1]};
    for (int k = 0; k < 64; k++) {
        m[0] = (a[0] + b[0]) >> 1;
        m[1] = (a[1] + b[1]) >> 1;
        if (m[axis] == bound) break;
        // Point a stays on the side of end and b on the far side, so the gap shrinks until a
        // middle hits the bound. From (-10, 0) toward (30, 40) with x bound 0, the middles are
        // (10, 20) and (0, 10).
        int32_t* side = (m[axis] < bound) == below ? a : b;
        side[0] = m[0];
        side[1] = m[1];
    }
    end[0] = m[0];
    end[1] = m[1];
}

}   // namespace

// Clips a closed polygon to the strip between two bounds in one pass; in[count] must repeat in[0],
// and the result is closed the same way. A kept edge adds its second point, and its first too if
// that was moved, since the edge before did not end there.
int RasterPoly::ClipAxis(int axis, int minimum, int maximum, const int32_t (*in)[2], int count, int32_t (*out)[2])
{
    int n = 0;
    // An edge adds at most two points, so n ends at 46 or less and the closing copy still fits the
    // 48 entries.
    for (int i = 0; i < count && n + 2 < 47; i++) {
        int32_t p[2] = {in[i][0], in[i][1]};
        int32_t q[2] = {in[i + 1][0], in[i + 1][1]};
        const bool firstIsLo = p[axis] < q[axis];
        int32_t* lo = firstIsLo ? p : q;
        int32_t* hi = firstIsLo ? q : p;
        if (lo[axis] > maximum || hi[axis] < minimum) continue;
        bool firstMoved = false;
        if (lo[axis] < minimum) {
            MoveOntoBound(lo, hi, axis, minimum);
            if (firstIsLo) firstMoved = true;
        }
        if (hi[axis] > maximum) {
            MoveOntoBound(hi, lo, axis, maximum);
            if (!firstIsLo) firstMoved = true;
        }
        if (firstMoved) {
            out[n][0] = p[0];
            out[n][1] = p[1];
            n++;
        }
        out[n][0] = q[0];
        out[n][1] = q[1];
        n++;
    }
    if (n > 0) {
        out[n][0] = out[0][0];
        out[n][1] = out[0][1];
    }
    return n;
}

// Stores where the outline crosses each row, as 16.16 x values; a convex outline needs just two
// slots per row. The edge (10, 0) to (20, 4) steps by 2.5 and stores 10, 12.5, 15 and 17.5 on rows
// 0 to 3.
void RasterPoly::ScanEdges(const int32_t (*v)[2], int count)
{
    for (int i = 0; i < count; i++) {
        const int32_t* a = v[i];
        const int32_t* b = v[i + 1];
        if (a[1] < m_iFirstLine) m_iFirstLine = a[1];
        if (b[1] < m_iFirstLine) m_iFirstLine = b[1];
        if (a[1] > m_iLastLine) m_iLastLine = a[1];
        if (b[1] > m_iLastLine) m_iLastLine = b[1];
        // A horizontal edge has no height to divide by; the edges beside it supply the crossings.
        if (a[1] == b[1]) continue;
        const int32_t* s = a[1] < b[1] ? a : b;
        const int32_t* e = a[1] < b[1] ? b : a;
        int64_t x = int64_t(s[0]) * 65536;
        const int64_t step = (int64_t(e[0] - s[0]) * 65536) / int64_t(e[1] - s[1]);
        // The lower end row is left out, so a vertex shared by an upper and a lower edge is stored
        // once.
        for (int row = s[1]; row < e[1]; row++, x += step) {
            if (row < 0 || row >= m_iSpanRows) continue;
            int32_t* span = m_pSpans + size_t(row) * 2;
            if (span[0] == kFreeCrossing)
                span[0] = (int32_t)x;
            else
                span[1] = (int32_t)x;
        }
    }
}

// Here (ax, ay) is a point on the centre line and (nx, ny) the unit normal. Crossings are freed as
// they are read, whether or not the row is painted, so the table is ready for the next segment.
void RasterPoly::FillSpans(float ax, float ay, float nx, float ny)
{
    const int first = m_iFirstLine < 0 ? 0 : m_iFirstLine;
    const int last = m_iLastLine > m_iSpanRows ? m_iSpanRows : m_iLastLine;
    const float m = float(m_iHalfWidth);
    const bool paint = m > 0.0f && m_pRamp && m_pPixels && m_pRows;
    const float inv = paint ? 1.0f / m : 0.0f;
    for (int y = first; y < last; y++) {
        int32_t* span = m_pSpans + size_t(y) * 2;
        int32_t c0 = span[0], c1 = span[1];
        span[0] = span[1] = kFreeCrossing;
        if (!paint || c0 == kFreeCrossing) continue;
        if (c1 == kFreeCrossing) c1 = c0;
        int x0 = (c0 + 0x8000) >> 16, x1 = (c1 + 0x8000) >> 16;
        if (x0 > x1) {
            const int t = x0;
            x0 = x1;
            x1 = t;
        }
        if (x0 < m_iClipMinX) x0 = m_iClipMinX;
        if (x1 > m_iClipMaxX) x1 = m_iClipMaxX;
        if (y < m_iClipMinY || y > m_iClipMaxY) continue;
        uint32_t* row = m_pPixels + m_pRows[y + m_iOriginY] + m_iOriginX;
        // Signed distance from the centre line, stepped along the row.
        float s = (float(x0) - ax) * nx + (float(y) - ay) * ny;
        for (int x = x0; x <= x1; x++, s += nx) {
            const float d = 1.0f - std::fabs(s) * inv;
            if (!(d > 0.0f)) continue;
            // At half-width 4, a pixel 1 away from the centre line has d = 0.75 and ramp index
            // 191; one 3 away has 0.25 and index 63.
            int t = (int)(255.0f * d);
            if (t > 255) t = 255;
            const uint32_t color = m_pRamp[t];
            uint32_t& px = row[x];
            if (!m_bBlend) {
                px = color & 0x00FFFFFF;
                continue;
            }
            if ((px & 0xFF000000u) == m_uStamp) continue;
            // Doubling the index makes the inner half of the strip nearly opaque and fades the
            // outer half: index 63 weighs 126 of 256, index 128 and up 255.
            const int w = 2 * t < 255 ? 2 * t : 255;
            uint32_t out = m_uStamp;
            for (int shift = 0; shift < 24; shift += 8) {
                const int c = int((px >> shift) & 255), r = int((color >> shift) & 255);
                out |= uint32_t(c + (((r - c) * w) >> 8)) << shift;
            }
            px = out;
        }
    }
    m_iFirstLine = 32767;
    m_iLastLine = -32768;
}

// The quadrilateral has flat ends. With half-width 4, the line (100, 100) to (130, 140) has the
// normal (0.8, -0.6) and the corners (104, 97), (96, 103), (126, 143) and (134, 137).
bool RasterPoly::AddLine(float x0, float y0, float x1, float y1)
{
    if (!m_pSpans) return false;
    if (y0 > y1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    float L = Length(x1 - x0, y1 - y0);
    // Avoids a division by zero. The normal of a segment without length becomes zero, its corners
    // coincide and nothing is filled.
    if (L == 0.0f) L = 1e-6f;
    const float nx = (y1 - y0) / L, ny = (x0 - x1) / L;
    // One pixel wider than the shading, so that rounding the corners does not cut into the strip;
    // FillSpans skips the surplus because d is not positive there.
    const float e = float(m_iHalfWidth + 1);
    int32_t quad[5][2] = {{ToVertex(x0 + e * nx), ToVertex(y0 + e * ny)},
                          {ToVertex(x0 - e * nx), ToVertex(y0 - e * ny)},
                          {ToVertex(x1 - e * nx), ToVertex(y1 - e * ny)},
                          {ToVertex(x1 + e * nx), ToVertex(y1 + e * ny)},
                          {0, 0}};
    quad[4][0] = quad[0][0];
    quad[4][1] = quad[0][1];
    int n = ClipAxis(0, m_iClipMinX, m_iClipMaxX, quad, 4, m_Scratch[0]);
    if (n < 4) return false;
    n = ClipAxis(1, m_iClipMinY, m_iClipMaxY, m_Scratch[0], n, m_Scratch[1]);
    if (n < 4) return false;
    std::memcpy(m_Vertices, m_Scratch[1], sizeof(int32_t) * 2 * size_t(n + 1));
    m_iVertexCount = n;
    m_iFirstLine = 32767;
    m_iLastLine = -32768;
    ScanEdges(m_Vertices, n);
    if (m_iFirstLine >= m_iLastLine) {
        // Nothing to fill; free what the scan may have stored.
        for (int y = m_iFirstLine; y <= m_iLastLine && y < m_iSpanRows; y++)
            if (y >= 0) m_pSpans[2 * y] = m_pSpans[2 * y + 1] = kFreeCrossing;
        m_iFirstLine = 32767;
        m_iLastLine = -32768;
        return true;
    }
    FillSpans(x0, y0, nx, ny);
    return true;
}

void RasterPoly::DrawWire(const int start[2], const int end[2], int type, float t0, float t1, bool verticalTangents)
{
    // The stamp steps once per wire through the 256 values of the top byte, so the segments of a
    // wire share one that differs from the previous wire's.
    m_uStamp = (m_uStamp + 0x01000000u) & 0xFF000000u;
    const float p0x = float(start[0]), p0y = float(start[1]);
    const float p3x = float(end[0]), p3y = float(end[1]);
    if (type == 0) {
        AddLine(p0x, p0y, p3x, p3y);
        m_fDir[0] = p3x - p0x;
        m_fDir[1] = p3y - p0y;
        // The middle of the stretch from t0 to 1 - t1: t0 = 0.2 and t1 = 0.4 put it 0.4 of the way
        // along.
        m_fMid[0] = (p0x + p3x + (p3x - p0x) * (t0 - t1)) * 0.5f;
        m_fMid[1] = (p0y + p3y + (p3y - p0y) * (t0 - t1)) * 0.5f;
        return;
    }
    if (type != 1 && type != 2) return;
    float p1x, p1y, p2x, p2y;
    float reach;
    if (type == 1) {
        if (verticalTangents) {
            float a = std::fabs(p3y - p0y);
            if (a > 200.0f) a = 200.0f;
            const float s = p3y > p0y ? 1.0f : -1.0f;
            p1x = p0x;
            p1y = p0y + s * a;
            p2x = p3x;
            p2y = p3y - s * a;
        } else {
            float a = std::fabs(p3x - p0x);
            // The control points sit level with their ends, as far off as the gap is wide but at
            // most 200. For ends at x 100 and 180 they lie at 180 and 100.
            if (a > 200.0f) a = 200.0f;
            const float s = p3x > p0x ? 1.0f : -1.0f;
            p1x = p0x + s * a;
            p1y = p0y;
            p2x = p3x - s * a;
            p2y = p3y;
        }
        reach = Length(p1x - p0x, p1y - p0y) + Length(p2x - p1x, p2y - p1y) + Length(p3x - p2x, p3y - p2y);
    } else {
        // The caller must have put the control point in m_fControl beforehand.
        p1x = p2x = m_fControl[0];
        p1y = p2y = m_fControl[1];
        reach = Length(p1x - p0x, p1y - p0y) + Length(p3x - p1x, p3y - p1y);
    }
    const float segments = 0.1f * reach;
    // One segment per 10 units of the control polygon, which is no shorter than the curve: a reach
    // of 355 gives 35 segments. Below 10, or for NaN, it is 1.
    int n = segments >= 1.0f ? (segments < float(kMaxWireSegments) ? (int)segments : kMaxWireSegments) : 1;
    float qx = p0x, qy = p0y;
    for (int i = 1; i <= n; i++) {
        const float t = float(i) / float(n), u = 1.0f - t;
        float x, y;
        if (type == 1) {
            x = u * u * u * p0x + 3.0f * u * u * t * p1x + 3.0f * u * t * t * p2x + t * t * t * p3x;
            y = u * u * u * p0y + 3.0f * u * u * t * p1y + 3.0f * u * t * t * p2y + t * t * t * p3y;
        } else {
            x = u * u * p0x + 2.0f * u * t * p1x + t * t * p3x;
            y = u * u * p0y + 2.0f * u * t * p1y + t * t * p3y;
        }
        // Lengthening a piece by a tenth at both ends makes the flat ends overlap at a bend
        // instead of leaving a gap.
        const float sx = 0.1f * (x - qx), sy = 0.1f * (y - qy);
        AddLine(qx - sx, qy - sy, x + sx, y + sy);
        // This piece contains the curve's middle or starts at it. The stored vector is a tenth of
        // the piece, but the full span for type 0, so its length carries no common meaning.
        if (i - 1 == n / 2) {
            m_fDir[0] = sx;
            m_fDir[1] = sy;
        }
        qx = x;
        qy = y;
    }
    if (type == 1) {
        // These are the curve's weights at t = 0.5, so the midpoint does not depend on the segment
        // count.
        m_fMid[0] = 0.125f * (p0x + p3x) + 0.375f * (p1x + p2x);
        m_fMid[1] = 0.125f * (p0y + p3y) + 0.375f * (p1y + p2y);
    } else {
        m_fMid[0] = 0.25f * (p0x + p3x) + 0.5f * p1x;
        m_fMid[1] = 0.25f * (p0y + p3y) + 0.5f * p1y;
    }
}

// ---------------------------------------------------------------------------------------
// CMemMap

CMemMap::CMemMap() : m_Styles{}, m_iStyleCount(0), m_iCurrentStyle(-1) {}

void CMemMap::Init(int width, int height)
{
    InitSpans(width, height);
}

void CMemMap::SetColorRamp(int style, int halfWidth, uint32_t color, int blend, uint32_t outline, float gamma,
                           float inner, float transition)
{
    if (style < 0 || style > 1) return;
    WireStyle& s = m_Styles[style];
    s.halfWidth = halfWidth;
    s.color = color & 0x00FFFFFF;
    s.blend = blend ? 1 : 0;
    if (!(gamma > 0.0f)) gamma = 1.0f;   // no division by zero, no NaN in the ramp
    // The inner part starts at index f and the outline ends below sf. With inner 0.5 and
    // transition 0.25, f = 127, g = 63 and sf = 64: indices 0 to 63 are outline, 64 to 126 mixed,
    // 127 and up shaded.
    const int f = (int)(inner * 255.0f), g = (int)(transition * 255.0f), sf = f - g;
    const int R = int((color >> 16) & 255), G = int((color >> 8) & 255), B = int(color & 255);
    const int oR = int((outline >> 16) & 255), oG = int((outline >> 8) & 255), oB = int(outline & 255);
    for (int t = 0; t < 256; t++) {
        float k = std::pow(float(t) * 0.003921569f, 1.0f / gamma);
        if (!(k >= 0.0f)) k = 0.0f;
        if (k > 1.0f) k = 1.0f;
        const int r = (int)(k * float(R)), gg = (int)(k * float(G)), b = (int)(k * float(B));
        const uint32_t shaded = uint32_t(r) << 16 | uint32_t(gg) << 8 | uint32_t(b);
        uint32_t v;
        if (t >= f) {
            v = shaded;
        } else if (g < 1 || t < sf) {
            // A transition shorter than one index also ends here, which keeps g from being zero in
            // the division below.
            v = outline;
        } else {
            float c = float(t - sf) / float(g);
            c = c < 0.0f ? 0.0f : c > 1.0f ? 1.0f : c;
            const int w = (int)(c * 256.0f);
            v = uint32_t(oR + (((r - oR) * w) >> 8)) << 16 | uint32_t(oG + (((gg - oG) * w) >> 8)) << 8 |
                uint32_t(oB + (((b - oB) * w) >> 8));
        }
        s.ramp[t] = v & 0x00FFFFFF;
    }
    if (m_iStyleCount < style + 1) m_iStyleCount = style + 1;
    // Forgetting the selection makes the next SelectStyle load the new half-width and blend switch
    // instead of returning early.
    if (m_iCurrentStyle == style) m_iCurrentStyle = -1;
}

// Init comes first because it resets the clip bounds that BindTarget then narrows. g_pResource
// must be set by now, and SelectStyle must follow before drawing, since building the ramps loads
// none of them into the rasteriser.
void CMemMap::Setup(int width, int height, CPixelBlock* target)
{
    Init(width, height);
    BindTarget(target, 0, 0);
    m_bReady = true;
    for (int i = 0; i < 2; i++) {
        const WireTheme& w = g_pResource->m_WireThemes[i];
        SetColorRamp(i, w.width, w.color, w.mode != 0, w.rampColor, w.ramp[0], w.ramp[1], w.ramp[2]);
    }
    m_iStyleCount = 2;
    m_iCurrentStyle = -1;
}

void CMemMap::SelectStyle(int style)
{
    if (style < 0 || style > 1 || style == m_iCurrentStyle) return;
    m_iCurrentStyle = style;
    m_iHalfWidth = m_Styles[style].halfWidth;
    m_bBlend = m_Styles[style].blend;
    // Points into m_Styles rather than at a copy, so a rebuilt ramp takes effect at once.
    m_pRamp = m_Styles[style].ramp;
}
