/*
 * Collects soft shadows as one byte of coverage per pixel and then darkens a pixel block by them.
 * Setup must succeed first: it allocates the map and derives the falloff table from the skin. A
 * round of drawing is then Clear, DrawRect for the rectangles, and Composite. DrawRect also widens
 * the span of the rows it touches, and Composite walks just that span, so coverage outside it has
 * no effect.
 */
#include "editor/ShadowMap.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "gui/PixelBlock.h"
#include "gui/SkinMetrics.h"
#include "gui/Wnd.h"

namespace {

// A block of `bytes` starting at the first 64-byte boundary at least 8 bytes into an
// allocation of bytes + 128; the raw pointer is kept by the caller.
void* AlignedAlloc(size_t bytes, void** raw)
{
    // The boundary lies 8 to 71 bytes in, so 128 spare bytes are enough: an allocation at 0x1038
    // yields 0x1040. The raw pointer is the one to free.
    unsigned char* p = static_cast<unsigned char*>(std::malloc(bytes + 128));
    *raw = p;
    if (!p) return nullptr;
    uintptr_t a = (reinterpret_cast<uintptr_t>(p) + 8 + 63) & ~uintptr_t(63);
    return reinterpret_cast<void*>(a);
}

}   // namespace

float ShadowSpline(float d)
{
    // The pieces join without a jump: the value is 1/6 at 0.5, 1/2 at 0, 5/6 at -0.5 and 1 at
    // -1.5.
    if (d > 1.5f) return 0.0f;
    if (d > 0.5f) {
        const float e = 1.5f - d;
        return e * e * e / 6.0f;
    }
    if (d > -0.5f) return 0.5f - 0.75f * d + d * d * d / 3.0f;
    if (d >= -1.5f) return 0.4375f - 1.125f * d - 0.75f * d * d - d * d * d / 6.0f;
    return 1.0f;
}

ShadowMap::ShadowMap()
    : m_pTarget(nullptr), m_pCoverage(nullptr), m_pRaw(nullptr), m_pRowOffsets(nullptr), m_pRowRaw(nullptr),
      m_pLeftmost(nullptr), m_pRightmost(nullptr), m_fRadius(0), m_iMargin(0), m_Falloff{}, m_iFalloffCount(0),
      m_iIntensity(0), m_iRectCount(0), m_iWidth(0), m_iHeight(0), m_bReady(false)
{
}

ShadowMap::~ShadowMap()
{
    Free();
}

void ShadowMap::Free()
{
    std::free(m_pRaw);
    std::free(m_pRowRaw);
    delete[] m_pLeftmost;
    delete[] m_pRightmost;
    m_pRaw = m_pRowRaw = nullptr;
    m_pCoverage = nullptr;
    m_pRowOffsets = nullptr;
    m_pLeftmost = m_pRightmost = nullptr;
    m_bReady = false;
}

bool ShadowMap::Setup(int width, int height, CPixelBlock* target)
{
    Free();
    m_pTarget = target;
    if (width < 1 || height < 1 || width > kMaxPixelSize || height > kMaxPixelSize) return false;
    m_iWidth = width;
    m_iHeight = height;
    m_pCoverage = static_cast<uint8_t*>(AlignedAlloc(size_t(width) * size_t(height), &m_pRaw));
    m_pRowOffsets = static_cast<int32_t*>(AlignedAlloc(sizeof(int32_t) * size_t(height), &m_pRowRaw));
    m_pLeftmost = new (std::nothrow) int32_t[size_t(height)];
    m_pRightmost = new (std::nothrow) int32_t[size_t(height)];
    // Free releases whichever blocks were obtained, since null ones do no harm there.
    if (!m_pCoverage || !m_pRowOffsets || !m_pLeftmost || !m_pRightmost) {
        Free();
        return false;
    }
    for (int y = 0; y < height; y++) m_pRowOffsets[y] = y * width;
    float r = float(SkinMetrics::DropShadow[0]);
    if (!(r >= 0.0f)) r = 0.0f;
    if (r > 200.0f) r = 200.0f;   // keeps the falloff table and the margin bounded
    m_fRadius = r;
    m_iMargin = (int)(1.5f * r);
    m_iIntensity = SkinMetrics::DropShadow[1];
    int n = (int)(2.0f * r + 1.0f);
    if (n < 1) n = 1;
    if (n > int(sizeof m_Falloff)) n = int(sizeof m_Falloff);
    m_iFalloffCount = n;
    m_Falloff[0] = 255;
    for (int i = 1; i < n; i++) {
        // Entry i is the strength i pixels outside the edge. Radius 8 gives 17 entries and n >> 2
        // = 4: entry 4 is 128, entry 8 is 43 and entry 16 is 0.
        const float d = r > 0.0f ? float((n >> 2) - i) / r : 2.0f;
        m_Falloff[i] = uint8_t(255 - (int)(255.0f * ShadowSpline(d)));
    }
    Clear();
    m_bReady = true;
    return true;
}

void ShadowMap::Clear()
{
    if (!m_pCoverage) return;
    std::memset(m_pCoverage, 0, size_t(m_iWidth) * size_t(m_iHeight));
    // A huge left end and a right end of -1 mark an empty row and let DrawRect widen the span by
    // plain comparison.
    std::memset(m_pLeftmost, 0x7F, sizeof(int32_t) * size_t(m_iHeight));
    for (int y = 0; y < m_iHeight; y++) m_pRightmost[y] = -1;
    m_iRectCount = 0;
}

void ShadowMap::DrawRect(int x, int y, int w, int h, int dx, int dy, const CRect& clip)
{
    if (!m_bReady) return;
    const int g = m_iMargin;
    if (y + h + g < clip.top || x - g > clip.right || x + w + g < clip.left || y - g > clip.bottom) return;
    m_iRectCount++;
    // The intensity is read afresh here, while the falloff table and the margin date from the last
    // Setup.
    const int I = SkinMetrics::DropShadow[1];
    const int n = m_iFalloffCount;
    // Doubled units keep the centre of a rectangle with an odd width or height whole.
    int X0 = 2 * (x + dx - g), X1 = 2 * (x + w + dx + g);
    int Y0 = 2 * (y + dy - g), Y1 = 2 * (y + h + dy + g);
    const int xmax = 2 * m_iWidth - 2, ymax = 2 * m_iHeight - 2;
    if (X0 < 0) X0 = 0;
    if (X1 < 0) X1 = 0;
    if (Y0 < 0) Y0 = 0;
    if (Y1 < 0) Y1 = 0;
    if (X0 > xmax) X0 = xmax;
    if (X1 > xmax) X1 = xmax;
    if (Y0 > ymax) Y0 = ymax;
    if (Y1 > ymax) Y1 = ymax;
    const int x0 = X0 / 2, x1 = X1 / 2;
    for (int Y = Y0; Y < Y1; Y += 2) {
        const int row = Y / 2;
        // The distance in pixels beyond the shadow's top or bottom edge, 0 within. With y + dy =
        // 20 and h = 10, row 35 gives (|70 - 50| - 10) >> 1 = 5.
        int fy = (std::abs(Y - (2 * (y + dy) + h)) - h) >> 1;
        if (fy < 0) fy = 0;
        if (fy > n - 1) fy = n - 1;
        const int v = (m_Falloff[fy] * I) >> 8;
        if (X0 < m_pLeftmost[row]) m_pLeftmost[row] = X0;
        if (X1 > m_pRightmost[row]) m_pRightmost[row] = X1;
        uint8_t* cov = m_pCoverage + m_pRowOffsets[row];
        const bool inside = row > y && row < y + h;
        int bands[2][2];
        int nb;
        if (inside) {
            // Beside the frame, the columns beneath it are left out. With x = 50, w = 30, dx = 4
            // and g = 12, the left band ends at 49 and the right one starts at 80.
            bands[0][0] = x0 + dx;
            bands[0][1] = x0 + g - dx - 1;
            bands[1][0] = x1 - g - dx;
            bands[1][1] = x1 + dx - 1;
            nb = 2;
        } else {
            bands[0][0] = x0;
            bands[0][1] = x1 - 1;
            nb = 1;
        }
        for (int b = 0; b < nb; b++) {
            for (int p = bands[b][0]; p <= bands[b][1]; p++) {
                if (p < 0 || p >= m_iWidth) continue;
                int fx = (std::abs(2 * p - (2 * (x + dx) + w)) - w) >> 1;
                if (fx < 0) fx = 0;
                if (fx > n - 1) fx = n - 1;
                int value = (m_Falloff[fx] * v) >> 8;
                if (value > 255) value = 255;
                // The larger value wins, so overlapping shadows do not add up and the drawing
                // order does not matter.
                if (value > cov[p]) cov[p] = uint8_t(value);
            }
        }
    }
}

void ShadowMap::Composite(const CRect* rect, int originX, int originY)
{
    if (!m_bReady || !m_pTarget || !m_pTarget->m_pPixels) return;
    CRect r = rect ? *rect : CRect{0, 0, m_iWidth, m_iHeight};
    if (r.left < 0) r.left = 0;
    if (r.top < 0) r.top = 0;
    if (r.right > m_iWidth) r.right = m_iWidth;
    if (r.bottom > m_iHeight) r.bottom = m_iHeight;
    CPixelBlock& t = *m_pTarget;
    for (int y = r.top; y < r.bottom; y++) {
        if (m_pRightmost[y] == -1) continue;
        const int ty = y + originY;
        if (ty < 0 || ty >= t.m_iHeight) continue;
        int a = m_pLeftmost[y] >> 1, b = m_pRightmost[y] >> 1;
        if (a < r.left) a = r.left;
        if (b > r.right) b = r.right;
        // Keeps px[x] from reaching left of the target's row when the origin is negative.
        if (a < -originX) a = -originX;
        if (b > t.m_iWidth - originX) b = t.m_iWidth - originX;
        const uint8_t* cov = m_pCoverage + m_pRowOffsets[y];
        uint32_t* px = t.m_pPixels + t.m_pRowTable[ty] + originX;
        for (int x = a; x < b; x++) {
            const uint32_t s = cov[x];
            if (!s) continue;
            const uint32_t c = px[x];
            uint32_t out = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                const uint32_t ch = (c >> shift) & 255;
                // Coverage 128 turns a channel of 200 into 100. The top byte ends as 0, and the
                // map stays as it is, so a second call darkens the same pixels again.
                out |= (ch - ((ch * s) >> 8)) << shift;
            }
            px[x] = out;
        }
    }
}
