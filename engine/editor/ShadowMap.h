#pragma once
// ShadowMap: the drop shadows of the patch canvas. Frame rectangles are drawn as soft
// coverage (one byte per pixel, a quadratic B-spline falloff of the skin's blur radius) into a
// map of the canvas's size; composing darkens the target's pixels by the coverage. Each row
// remembers its covered span so that composing skips what no shadow reaches. Main thread only.
#include <cstdint>

class CPixelBlock;
struct CRect;

class ShadowMap {
public:
    ShadowMap();
    ~ShadowMap();
    ShadowMap(const ShadowMap&) = delete;
    ShadowMap& operator=(const ShadowMap&) = delete;

    // Allocates the map for the size (radius and intensity from the skin); false when memory
    // is short (the map stays not ready).
    bool Setup(int width, int height, CPixelBlock* target);
    // No coverage, no spans, no rectangles.
    void Clear();
    // The soft shadow of a w x h rectangle at (x, y), offset by (dx, dy); nothing when the
    // rectangle grown by the margin misses the clip rectangle.
    void DrawRect(int x, int y, int w, int h, int dx, int dy, const CRect& clip);
    // Darkens the target inside the rectangle (null: the whole map); (originX, originY) is
    // where the map's (0, 0) lies in the target block.
    void Composite(const CRect* rect, int originX, int originY);
    void Free();

    CPixelBlock* m_pTarget;
    uint8_t* m_pCoverage;
    void* m_pRaw;
    int32_t* m_pRowOffsets;
    void* m_pRowRaw;
    int32_t* m_pLeftmost;   // doubled units; 0x7F7F7F7F when empty
    int32_t* m_pRightmost;   // doubled units; -1 when empty
    float m_fRadius;
    int m_iMargin;
    uint8_t m_Falloff[512];
    int m_iFalloffCount;
    int m_iIntensity;
    int m_iRectCount;
    int m_iWidth, m_iHeight;
    bool m_bReady;
};

// The complementary cumulative quadratic B-spline of the falloff.
float ShadowSpline(float d);
