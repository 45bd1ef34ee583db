#pragma once
// CPixelBlock: a 32-bit pixel surface (0xAARRGGBB words, rows top to bottom, no padding) with a
// clip rectangle and a drawing origin, and the primitives everything on screen is made of:
// blits of images in four modes, filled and blended rectangles, plain and anti-aliased lines.
//
// The shells' paint walk reads this class directly: keep the fields and their order as they are.
#include <cstddef>
#include <cstdint>

class CBitmap;

// Largest width or height of a block or an image.
constexpr int kMaxPixelSize = 16384;

class CPixelBlock {
public:
    CPixelBlock();
    virtual ~CPixelBlock();
    CPixelBlock(const CPixelBlock&) = delete;
    CPixelBlock& operator=(const CPixelBlock&) = delete;

    // Sets the size, adopts `pixels` (not owned) or allocates width x height words (owned),
    // builds the row table, resets clip and origin and clears every pixel to 0. A size outside
    // 1..kMaxPixelSize or a failed allocation leaves an empty block (false).
    bool Create(int width, int height, uint32_t* pixels = nullptr);

    // Clip rectangle (x, y, w, h) relative to the origin, and the origin in block coordinates;
    // the clip is cut where it would reach beyond the block's right or bottom edge.
    // Inline: the shells' paint walk calls it.
    void SetClip(int x, int y, int w, int h, int originX, int originY)
    {
        int64_t right = (int64_t)x + w, bottom = (int64_t)y + h;
        m_iOriginX = originX;
        m_iOriginY = originY;
        m_iOriginOffset = SaturateInt((int64_t)originX + (int64_t)originY * m_iWidth);
        if (right > (int64_t)m_iWidth - originX) right = (int64_t)m_iWidth - originX;
        if (bottom > (int64_t)m_iHeight - originY) bottom = (int64_t)m_iHeight - originY;
        m_iClipLeft = x;
        m_iClipTop = y;
        m_iClipRight = SaturateInt(right);
        m_iClipBottom = SaturateInt(bottom);
    }
    // Copies every pixel of `source` that falls inside this block's clip (relative to its
    // origin) to this block, source pixel (u, v) landing at origin + (u, v). Inline: the
    // shells' paint walk copies back buffers with it.
    void CopyBlock(const CPixelBlock& source)
    {
        if (!m_pPixels || !source.m_pPixels) return;
        int64_t x0 = 0, y0 = 0, x1 = source.m_iWidth, y1 = source.m_iHeight;
        if (x0 < m_iClipLeft) x0 = m_iClipLeft;
        if (y0 < m_iClipTop) y0 = m_iClipTop;
        if (x1 > m_iClipRight) x1 = m_iClipRight;
        if (y1 > m_iClipBottom) y1 = m_iClipBottom;
        // Never outside either block, whatever the clip says.
        if (x0 < -(int64_t)m_iOriginX) x0 = -(int64_t)m_iOriginX;
        if (y0 < -(int64_t)m_iOriginY) y0 = -(int64_t)m_iOriginY;
        if (x1 > (int64_t)m_iWidth - m_iOriginX) x1 = (int64_t)m_iWidth - m_iOriginX;
        if (y1 > (int64_t)m_iHeight - m_iOriginY) y1 = (int64_t)m_iHeight - m_iOriginY;
        if (x1 <= x0 || y1 <= y0) return;
        for (int64_t v = y0; v < y1; ++v) {
            const uint32_t* from = source.m_pPixels + v * source.m_iWidth + x0;
            uint32_t* to = m_pPixels + (v + m_iOriginY) * m_iWidth + (x0 + m_iOriginX);
            for (int64_t u = 0; u < x1 - x0; ++u) to[u] = from[u];
        }
    }
    static int32_t SaturateInt(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v; }
    // Clips a destination rectangle against the clip rectangle and moves the source position
    // along with its left and top edges.
    void ClipRect(int& x, int& y, int& w, int& h, int& sourceX, int& sourceY) const;

    // Draws the w x h rectangle of `source` from (sourceX, sourceY) at (x, y). Modes: 1 copy,
    // 2 alpha blend by the source's top byte, 3 tint colour by the source's top byte,
    // 4 saturating add. Other modes draw nothing.
    void Blit(int x, int y, int w, int h, const CBitmap& source, int sourceX, int sourceY, int mode);
    // Stores the colour word, top byte included, into every pixel of the clipped rectangle.
    void FillRect(int x, int y, int w, int h, uint32_t color);
    // Mixes every pixel of the clipped rectangle toward the colour by the colour's top byte.
    void BlendRect(int x, int y, int w, int h, uint32_t color);
    // A line in the line colour, in block coordinates (clip and origin do not apply);
    // anti-aliased when m_bAntiAlias is set. The end point is not drawn by a plain line.
    void DrawLine(float x0, float y0, float x1, float y1);

    // Blit with an opacity (0..256): mode 2 blends the source colours, mode 3 the tint colour,
    // each by opacity x source alpha / 256. Other modes draw nothing.
    static void BlitBitmapRect(CPixelBlock& target, int x, int y, int w, int h, const CBitmap& source, int sourceX,
                               int sourceY, int mode, int opacity);

    uint32_t* m_pPixels;
    int32_t m_iWidth;
    int32_t m_iHeight;
    bool m_bAntiAlias;
    int32_t m_iOriginOffset;   // origin x + origin y x width
    uint32_t m_nLineColor;
    int32_t* m_pRowTable;   // row y starts at word y x width
    bool m_bOwnsPixels;
    bool m_bBackBuffer;   // a window's private back buffer
    int32_t m_iClipLeft;
    int32_t m_iClipTop;
    int32_t m_iClipRight;   // exclusive
    int32_t m_iClipBottom;   // exclusive
    int32_t m_iOriginX;
    int32_t m_iOriginY;
    uint32_t m_nTintColor;

    // Counts the window paint calls of the shells' paint walk.
    static inline int m_iNumPaintCalls = 0;   // each binary keeps its own count

private:
    void Release();
    void DrawLineAA(float x0, float y0, float x1, float y1);
    void DrawLinePlain(float x0, float y0, float x1, float y1);
    // Mixes the pixel at (x, y) of the block toward the colour; pixels outside are left alone.
    void MixPixelAt(int x, int y, uint32_t color, int weight);
};

// Each of red, green and blue times the factor, truncated and limited to 0..255; top byte 0.
uint32_t ScaleColor(uint32_t color, float factor);

// The pixel d mixed toward the colour c with weight w (0..255): per channel
// d + floor(w x (c - d) / 256); the top byte of the result is 0. Weight 255 stops one short of c.
inline uint32_t MixPixel(uint32_t d, uint32_t c, uint32_t w)
{
    uint32_t drb = d & 0x00FF00FF, crb = c & 0x00FF00FF;
    uint32_t dg = d & 0x0000FF00, cg = c & 0x0000FF00;
    // d x (256 - w) + c x w never leaves 16 bits per channel, so the pair shares one word.
    uint32_t rb = ((drb * (256 - w) + crb * w) >> 8) & 0x00FF00FF;
    uint32_t g = ((dg * (256 - w) + cg * w) >> 8) & 0x0000FF00;
    return rb | g;
}

// The shells' paint walk reads these fields at these places.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(CPixelBlock, m_pPixels) == 8 && offsetof(CPixelBlock, m_iWidth) == 16 &&
                  offsetof(CPixelBlock, m_iHeight) == 20 && offsetof(CPixelBlock, m_bBackBuffer) == 49 &&
                  offsetof(CPixelBlock, m_iClipLeft) == 52 && offsetof(CPixelBlock, m_iOriginX) == 68 &&
                  sizeof(CPixelBlock) == 80,
              "CPixelBlock layout");
#pragma GCC diagnostic pop
