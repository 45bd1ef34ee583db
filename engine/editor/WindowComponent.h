#pragma once
// CWindowComponent: the canvas of the patch window. Its children are the module frames, one
// per box of the patch. It builds the list of wires between them from the patch graph (one per
// audio input of a box, one per modulation source of a parameter shown on a frame), draws them
// itself with the wire rasteriser, puts an arrow at the middle of each, lets hanging wires
// swing on a damped spring (30 steps per second whatever the repaint rate), lays the drop
// shadows under the frames and hosts the pulldown list of the title-bar module menus.
//
// The painter holds the engine lock word at 1 while it paints and skips a paint while an edit
// or a load holds it (2); the dirty flags then stay set for the next paint. Main thread only.
#include <atomic>
#include <cstdint>

#include "editor/RasterPoly.h"
#include "editor/ShadowMap.h"
#include "gui/Component.h"

class CBox;
class CFrame;
class CParam;

constexpr int kMaxCanvasFrames = 100;
constexpr int kMaxCanvasWires = 256;

enum { kWireLinear = 0, kWireCurved = 1, kWireDangling = 2 };

// The process-wide paint counter: canvas paints in progress.
extern std::atomic<int> g_iCanvasPaintCounter;
// The process-wide drag style: 0 the dragged wire is drawn as audio, 1 as modulation.
extern std::atomic<int> g_iDragStyle;

struct CanvasWire {
    CBox* box;   // receives the signal
    CBox* source;   // whose output the wire carries
    int32_t start[2];   // receiving side
    int32_t end[2];   // source side
    CParam* param;   // null for an audio wire
    float velocity[2];
    float control[2];
    int32_t arrow[2];
    int32_t receivingSize[2];
    int32_t sourceSize[2];
};

// The rest point of a wire: the midpoint (integer halves), sagging below the chord by
// 0.5263158 x its length for the hanging type.
void WireRestPoint(const int32_t start[2], const int32_t end[2], int wireType, float out[2]);
// One step of the damped spring of p towards q, per axis.
void WireSpringStep(float p[2], float v[2], const float q[2]);
// Where the ray from s through e leaves the rectangle [lo, hi] (slab test), or 0.
float WireClipParam(const float s[2], const float e[2], const float lo[2], const float hi[2]);
// A wire's clip parameters: t0 where it leaves its receiving frame, t1 its source frame.
void WireClipParams(const CanvasWire& w, float* t0, float* t1);

class CWindowComponent : public CComponent, public CPulldownHost {
public:
    CWindowComponent();
    ~CWindowComponent() override;

    DECLARE_MESSAGE_MAP()

    void OnCreate(const char* className, const char* windowText) override;
    void OnPaint() override;
    int OnLButtonDown(uint32_t flags, CPoint point) override;
    void SetSize(int width, int height) override;
    void GetExtent(int* width, int* height) override;
    int OnKeyDown(int key, int repeat) override;
    int OnKeyUp(int key, int repeat) override;

    void InvalidateWires(bool positionOnly) override;
    void CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* parent) override;
    using CComponent::CreatePulldown;
    // The same for any parent window (the root window, whose client size the canvas takes).
    void CreateIn(int x, int y, CBitmapPicture* background, int style, CWnd* parent);
    CPopupControl* CreatePulldown(int screenX, int screenY, int columns, CBitmapPicture* font, int upperCaseOnly,
                                  int alignment) override;
    void ShowPulldown() override;
    void SetFullRepaint() override;
    void OnIdle() override;
    void KeepAnimating() override { m_bAnimating = true; }

    virtual void PaintBackground(CPixelBlock* target);
    // Draws shadow rectangles into the map; true while the shadows still change.
    virtual bool DrawShadows();
    virtual void OnFrameSelect();
    virtual void OnHighlightEnd();

    void SnapWireControlPoints(int offsetX, int offsetY);
    // The first wire whose arrow holds the canvas point, or -1.
    int FindArrowAt(CPoint point);
    // The size a frame counts with on the canvas (minimised: 10 x 1 cells).
    static void FrameSize(const CFrame* frame, int32_t size[2]);
    // The frame of a box, or null.
    CFrame* FindFrame(const CBox* box) const;
    // The shadow of every frame (its canvas size, offset by the skin's shadow offset) into the
    // map; for the patch window's DrawShadows. Always false: frames' shadows do not animate.
    bool DrawFrameShadows();
    // Rebuilds (or, position only, refreshes) the wire list.
    void BuildWires(bool positionOnly);

    CPopupControl* m_pPulldown;
    bool m_bWiresDirty;
    int m_iAudioArrow, m_iModArrow;
    uint64_t m_lLastPaint;   // KAbsoluteTime of the previous paint
    float m_fTickAccumulator;
    CMemMap m_Raster;
    ShadowMap m_Shadows;
    bool m_bPainted;
    CFrame* m_pDragSource;
    bool m_bDragWireVisible;
    float m_fDragControl[2];
    float m_fDragVelocity[2];
    bool m_bPositionOnly;
    bool m_bAnimating;
    int m_iHighlightCountdown;
    CFrame* m_pFrames[kMaxCanvasFrames];
    int m_iFrameCount;
    CanvasWire m_Wires[kMaxCanvasWires];
    int m_iWireCount;
    int m_iUpdateIndex;
    bool m_bFullRepaint;
    CPoint m_ptDrag;   // screen coordinates, written by the title bars during a drag
    int m_iLastSteps;   // physics steps of the last paint
    int m_iArrowMessages;   // missing-arrow messages of the last paint

private:
    void AddWire(CBox* box, CBox* source, const int32_t start[2], const int32_t end[2], CParam* param,
                 const int32_t receivingSize[2], const int32_t sourceSize[2], bool positionOnly);
    void CollectModulation(CFrame* frame, CControl* inner, CParam* param, bool positionOnly);
    void DrawArrow(CPixelBlock* target, int wire, int style);
};
