#pragma once
// CSampleControl: the sample editor of the "Sampler" and "Granular" panels. It shows one sample
// record in one of two views:
//   view 0  the waveform: zoom and pan, a selection, the loop handles, a region marker pair and
//           the play cursor;
//   view 1  the key map: a ten-octave keyboard with the key and velocity regions of the samples.
// The right-click menu's commands (9611-9622) and the end of every drag (the control's own id,
// with the release flag) go to the callback target, the panel, which edits the sample data
// under the module's sample lock. The control itself writes only the loop points, the root key
// and the key and velocity ranges of the shown record, each change with the render held off
// (the patch window's patch-read scope) and under the engine lock a host's save reads them
// under, taken per change, never for a whole drag.
//
// Every frame the control computes lies in 0 .. F - 1 (F the frame count the panel gives) and
// the view start in its valid range; reads of the data stay below the record's playable frames,
// so a record whose frame count disagrees with its data is never read past its block. Main
// thread only (the shared scratch surface makes painting non-reentrant).
#include <cstdint>

#include "gui/editors/EditorControl.h"

class CSampleInfo;

class CSampleControl : public CEditorControl {
public:
    enum { kWaveView = 0, kKeyMapView = 1 };
    enum {
        kDragNone = 0,
        kDragZoom = 1,   // zoom and pan (waveform), root key (key map)
        kDragCornerLow = 2,   // key map: key low and velocity high
        kDragCornerHigh = 3,   // key map: key high and velocity low
        kDragLoopStart = 4,
        kDragLoopEnd = 5,
        kDragSelect = 6,
        kDragPan = 10,   // middle button
    };
    static constexpr int kMaxMarkers = 16;
    static constexpr int kReadsPerColumn = 200;
    static constexpr int kKeys = 120;   // ten octaves
    static constexpr uint32_t kFirstMenuId = 9602;
    static constexpr uint32_t kLastMenuId = 9631;

    // A child of `owner` (the sample display) with the command id `id`.
    CSampleControl(int x, int y, int width, int height, uint32_t id, CWindowPanel* owner);
    ~CSampleControl() override;

    // --- What the panel sets.
    // The shown record (not owned; null shows the background only) with its frame count and
    // the channel count to draw; the selection is cleared and the view shows the whole sample.
    void SetSample(CSampleInfo* sample, int64_t frames, int channels);
    // A new frame count of the shown sample (after a cut or crop, or any change of its data):
    // the selection and the view start are held inside it, and the waveform is read again.
    void SetFrameCount(int64_t frames);
    // The highlighted notes (sorted) and the sample that plays each; at most 16 are kept.
    void SetMarkers(int count, const int* notes, CSampleInfo* const* samples);
    void SetPlayPosition(int frame) { m_iDragStateA = frame; }
    void SetView(int view);

    // --- Geometry.
    int Width() const { return m_rcClient.right - m_rcClient.left; }
    int Height() const { return m_rcClient.bottom - m_rcClient.top; }
    // Frames of the sample, held to 0 .. 2^31 - 1.
    int64_t Frames() const;
    // Frames visible in the width: F / zoom.
    double VisibleFrames() const;
    // The column of a frame (not clamped; far positions are held where pixel arithmetic stays
    // exact) and the frame under a column, clamped to 0 .. F - 1 (0 without frames).
    int PixelOf(int64_t frame) const;
    int FrameAt(int x) const;
    // The largest view start for the zoom: floor(F - 1 - F / zoom), at least 0.
    int MaxViewStart() const;
    // The loop as drawn and edited: a loop of 0 and 0 is 0 .. F - 1.
    void LoopRange(int64_t* start, int64_t* end) const;
    bool HasSelection() const { return m_iSelStart != m_iSelEnd; }

    // Key map: the key (0..119) under the point, -1 when none; the rectangle of a key.
    int KeyAt(int x, int y) const;
    bool KeyRect(int note, CRect* r) const;
    // The velocity (0..127) a point of the map stands for; -1 when the map has no height.
    int VelocityAt(int y) const;
    int KeyboardTop() const { return m_iKeyboardTop; }

    // Paints the current view into the surface (no copy). Tests and benchmarks call it.
    void Render();

    void OnPaint() override;
    void OnPaintAfterChildren(CPixelBlock* target) override;
    int OnMouseMove(uint32_t flags, CPoint point) override;
    int OnLButtonDblClk(uint32_t flags, CPoint point) override;
    int OnLButtonDown(uint32_t flags, CPoint point) override;
    int OnLButtonUp(uint32_t flags, CPoint point) override;
    int OnMButtonDblClk(uint32_t flags, CPoint point) override;
    int OnMButtonDown(uint32_t flags, CPoint point) override;
    int OnMButtonUp(uint32_t flags, CPoint point) override;
    int OnRButtonDown(uint32_t flags, CPoint point) override;
    int OnRButtonUp(uint32_t flags, CPoint point) override;
    int OnMouseWheel(uint32_t flags, int delta) override;
    void OnMouseLeave(int flag) override;
    void OnMenuCommand(uint32_t id);
    DECLARE_MESSAGE_MAP()

    CWindowPanel* m_pOwnerWindow;
    CSampleInfo* m_pSample;   // not owned
    int m_iMarkerNotes[kMaxMarkers];
    CSampleInfo* m_pMarkerSamples[kMaxMarkers];
    int m_iMarkerCount;
    int m_iSelStart, m_iSelEnd;   // frames; equal: no selection; start may exceed end
    bool m_bPlayCursor;
    int m_iDragMode;
    CPoint m_ptMouse;   // last mouse point
    int m_iKeyboardTop, m_iKeyboardHeight;
    bool m_bMoved;
    int m_iView;
    int m_iChannels;   // channels drawn (1 or 2; other counts draw the first one or two)
    int* m_pColumnCache;   // one int per column, -1
    int m_iKeyboardLeft, m_iKeyboardWidth, m_iWhiteKey;
    int m_iViewStart;
    int64_t m_lFrames;
    float m_fDivisor;   // vertical scale divisor
    float m_fZoom;   // 1.0: the whole sample in the width
    bool m_bRegion;
    int m_iRegion[2];   // frames
    CPixelBlock* m_pSurface;   // the shared scratch surface painting uses
    bool m_bDragging;   // a left or right button drag is under way (released with a notification)
    bool m_bMenuRunning;

    // The waveform's extremes per column as last read, kept while the record, its data block,
    // the view and the width stay the same; SetSample and SetFrameCount read them again.
    struct ColumnRange {
        float lo[2], hi[2];
    };
    struct WaveKey {
        const CSampleInfo* sample;
        const void* data;
        uint32_t playable;
        unsigned stride;
        int drawn;
        bool ints;
        int viewStart;
        double visible;
        int width;
        bool operator==(const WaveKey& o) const
        {
            return sample == o.sample && data == o.data && playable == o.playable && stride == o.stride &&
                drawn == o.drawn && ints == o.ints && viewStart == o.viewStart && visible == o.visible &&
                width == o.width;
        }
    };
    ColumnRange* m_pRanges;   // one per column
    WaveKey m_RangeKey;
    bool m_bRangesValid;

private:
    void ClampViewStart();
    void ClampSelection();
    // New visible length (clamped to w .. F, F when F < w) keeping the frame under column x.
    void ZoomTo(double visible, int x);
    void EndDrag();
    void MoveLoop(int frame);
    void SetCorner(int x, int y);
    void PaintWave(CPixelBlock& s);
    void PaintKeyMap(CPixelBlock& s);
};
