#pragma once
// CStickControl: the editor of arrays of values drawn as vertical bars. It edits the 1024
// harmonic amplitudes and phases of the additive and pad generators (CAdditiveData), the pad's
// 128-point harmonic profile and frequency response, and the 31 bands of the graphic equaliser
// (plain CStickData: gains 0..1 with 0.5 = 0 dB, widths 0..1) with the equaliser's response
// curve. Views (modes):
//   0 amplitudes or equaliser gains      1 phases, or the pad's harmonic profile
//   2 waveform (drawn freehand, turned into harmonics)   3 magnitudes
//   4 the pad's frequency response
// The left button paints bar heights, the right button resets bars (with Control the
// equaliser band's width), Control-left or the middle button pans, the wheel zooms; the bar
// under edit is shown in the status line of the display that holds the editor. Commands of the
// right-button menu (9602-9701) go to the owner, which carries them out on the data.
//
// The editor does not own the edited data or the profile; it owns its transform, waveform
// buffers, menu and the equaliser's response record. Every bar index, sample index and value
// it reads is bounded first; values that are not finite never draw outside the scratch block.
// Main thread only.
#include <cstdint>

#include "gui/editors/EditorControl.h"

class CPopupMenu;
class CStickData;
struct EqResponse;
template <typename T>
class KFFT;

class CStickControl : public CEditorControl {
public:
    enum { kAmplitudes = 0, kPhases = 1, kWaveform = 2, kMagnitudes = 3, kResponse = 4 };
    enum { kDragPaint = 0, kDragReset = 1, kDragPan = 10 };
    static constexpr int kHarmonics = 1024;
    static constexpr int kSamples = 4096;
    static constexpr int kProfilePoints = 128;
    static constexpr int kFirstMenuId = 9602;
    static constexpr int kLastMenuId = 9701;

    CStickControl(int x, int y, int width, int height, uint32_t id, CWindowPanel* display, int barCount);
    ~CStickControl() override;

    void OnPaint() override;
    int OnMouseMove(uint32_t flags, CPoint point) override;
    int OnLButtonDown(uint32_t flags, CPoint point) override;
    int OnLButtonUp(uint32_t flags, CPoint point) override;
    int OnRButtonDown(uint32_t flags, CPoint point) override;
    int OnRButtonUp(uint32_t flags, CPoint point) override;
    int OnMButtonDown(uint32_t flags, CPoint point) override;
    int OnMButtonUp(uint32_t flags, CPoint point) override;
    int OnMButtonDblClk(uint32_t flags, CPoint point) override;
    int OnMouseWheel(uint32_t flags, int delta) override;
    void OnMouseLeave(int flag) override;
    void OnMenuCommand(uint32_t id);
    DECLARE_MESSAGE_MAP()

    // Reads waveform file number `index` of the skin manager's list from the data folder's
    // "Waveforms/" and analyses it. Only mono files of 32-bit float samples with exactly 4096
    // frames are taken; anything else leaves the data as it is, with a message.
    void ImportWaveform(int index);
    // The harmonics (amplitudes and phases) of one period of 4096 samples; marks the data
    // changed.
    void AnalyseWaveform(const double* wave);
    // Shows zoom and offset in the display's status line (zoomable editors only).
    void ShowZoom();

    // The bar under x, -1 when none.
    int BarAt(int x) const;
    // Sets a bar from a height y (relative to the y margin), and resets a bar (with Control:
    // the equaliser band's width from y).
    void SetBar(int bar, int y);
    void ResetBar(int bar, int y, bool control);

    // Draws the editor into the scratch block (no copy). Tests and benchmarks call it directly.
    void Render();
    // Builds the waveform of the waveform view from the harmonics (needs the transform).
    bool MakeWaveform();
    // The curve's gain in dB at a frequency, after bringing the response record up to date
    // (bands from the data, the engine's sample rate); 0 without a response or data.
    double ResponseDb(double frequency);
    // The frequency of the curve's column x (0 .. width - 1); 0 left of the curve.
    double ColumnFrequency(int x) const;
    // The pad's response frequency of profile point k.
    static float ProfileFrequency(int k);

    int PlotWidth() const { return m_rcPlot.right - m_rcPlot.left; }
    int PlotHeight() const { return m_rcPlot.bottom - m_rcPlot.top; }
    // Usable height of the bars.
    int UsableHeight() const;
    int BarCount() const;

    KFFT<double>* m_pTransform;
    double* m_pWaveform;
    double* m_pDrawing;
    CPopupMenu* m_pSubmenu;
    CWindowPanel* m_pDisplay;
    uint32_t m_uAxisColour, m_uCurveColour, m_uGhostColour, m_uBackColour, m_uThinColour, m_uBarColour;
    CRect m_rcPlot;
    int m_iDragKind;
    int m_iCurrentBar;
    int m_iBarCount;
    bool m_bReset;
    int m_iMode;
    bool m_bCentreBaseline;
    float m_fYScale;
    float m_fAmplitudeScale;
    float m_fTaper;
    float m_fPhaseSpread;
    CPoint m_ptDrag;
    float* m_pProfile;
    bool m_bMagnitudeCurve;
    bool m_bZoomable;
    float m_fOffset;
    float m_fZoom;
    EqResponse* m_pResponse;
    int m_iCheckedItem;
    CStickData* m_pData;
    int m_iCommitOnRelease;
    int m_iMarginX, m_iMarginY;
    // Which button holds the current drag (1 left, 2 right, 16 middle; 0 none).
    int m_iDragButton;
    bool m_bMenuRunning;
    CPixelBlock* m_pSurface;   // the shared scratch block it paints into
    // The per-harmonic phase offsets of the phase view (not saved).
    float m_fPhaseOffset[kHarmonics];

private:
    // A drag starts at the point: the mouse captured, its button (1 left, 2 right) and kind.
    void StartDrag(CPoint point, int button, int kind);
    void Status(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    void MarkChanged();
    void EndDrag();
    void PanTo(int x);
    bool Busy() const { return m_iCurrentBar >= 0 || m_iDragKind != kDragPaint || m_pDrawing; }
    int Range() const { return m_iMode == kWaveform ? kSamples : 52224; }
    bool HasProfileView() const;
    // Zoom and offset as the editor uses them: 1 and 0 in place of values out of range.
    double Zoom() const;
    double Offset() const;
    float BandFrequency(int bar) const;
    float GainRange() const;
    int LastColumn() const;
    int SampleAt(int x) const;
    float Value(int i);
    void PaintBars(CPixelBlock& s, int n, int baseline);
    void PaintWaveform(CPixelBlock& s, int baseline);
    void PaintResponse(CPixelBlock& s, int baseline);
    void UpdateResponse();
    void DragBars(uint32_t flags, CPoint point);
};
