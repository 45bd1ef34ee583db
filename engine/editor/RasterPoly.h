#pragma once
// The wire rasteriser of the patch canvas. RasterPoly fills one thick line segment at a time
// as a clipped quadrilateral through a span table (two 16.16 crossings per scan line) and
// shades every covered pixel from a 256-entry colour ramp by its distance from the centre
// line; DrawWire strings a wire (straight, cubic or hanging quadratic) out of such segments
// and records its midpoint and direction for the arrow. CMemMap adds the two wire styles
// (audio, modulation) built from the skin's wire themes.
//
// With blending on, a pixel is mixed once per wire: its top byte takes the wire's stamp, so
// the overlapping ends of a curve's segments do not darken it twice. Main thread only.
#include <cstdint>

class CPixelBlock;

constexpr int kMaxWireSegments = 100;   // segments of one curve
constexpr int32_t kFreeCrossing = 0x7FFF0000;

// Square root as x times the reciprocal-square-root estimate refined by one Newton step; 0 for
// a zero (or negative) argument.
float WireSqrt(float x);

class RasterPoly {
public:
    RasterPoly();
    virtual ~RasterPoly();
    RasterPoly(const RasterPoly&) = delete;
    RasterPoly& operator=(const RasterPoly&) = delete;

    // Fills the segment from (x0, y0) to (x1, y1) with the current half-width and ramp. False
    // when nothing of it lies inside the clip bounds.
    bool AddLine(float x0, float y0, float x1, float y1);
    // A wire from start to end: type 0 straight, 1 cubic, 2 quadratic through the control
    // point; t0 and t1 place the straight wire's midpoint on the part between the two frames.
    void DrawWire(const int start[2], const int end[2], int type, float t0, float t1, bool verticalTangents);
    // Binds the target block (pixels written at origin + position).
    void BindTarget(CPixelBlock* target, int originX, int originY);

    int32_t* m_pSpans;   // two crossings per scan line
    int m_iSpanRows;
    int m_iFirstLine, m_iLastLine;
    int32_t m_Vertices[48][2];
    int32_t m_Scratch[2][48][2];
    int m_iVertexCount;
    int m_iClipMinY, m_iClipMaxY, m_iClipMinX, m_iClipMaxX;
    int m_iHalfWidth;
    uint8_t m_bBlend;
    const uint32_t* m_pRamp;
    CPixelBlock* m_pTarget;
    uint32_t* m_pPixels;
    const int32_t* m_pRows;
    bool m_bReady;
    int m_iWidth, m_iHeight;
    float m_fControl[2];
    float m_fMid[2];
    float m_fDir[2];
    uint32_t m_uStamp;
    int m_iOriginX, m_iOriginY;
    int m_iBlockWidth, m_iBlockHeight;

protected:
    // Allocates (or keeps) the span table for the size, frees every crossing and sets the clip
    // bounds to the whole size.
    bool InitSpans(int width, int height);

private:
    int ClipAxis(int axis, int minimum, int maximum, const int32_t (*in)[2], int count, int32_t (*out)[2]);
    void ScanEdges(const int32_t (*v)[2], int count);
    void FillSpans(float ax, float ay, float nx, float ny);
};

struct WireStyle {
    int halfWidth;
    uint32_t color;   // 0x00RRGGBB
    uint8_t blend;
    uint32_t ramp[256];
};

class CMemMap : public RasterPoly {
public:
    CMemMap();

    void Init(int width, int height);
    // Builds the ramp of a style: an outline band, a transition and an inner part shaded by
    // the gamma curve (index 0 the strip's edge, 255 its centre).
    void SetColorRamp(int style, int halfWidth, uint32_t color, int blend, uint32_t outline, float gamma, float inner,
                      float transition);
    // Binds the target and builds both styles from the skin's wire themes 0 and 1.
    void Setup(int width, int height, CPixelBlock* target);
    // Loads a style's half-width, blend switch and ramp into the rasteriser.
    void SelectStyle(int style);

    WireStyle m_Styles[2];
    int m_iStyleCount;
    int m_iCurrentStyle;
};
