#pragma once
// CFilterPlotControl: the summed magnitude response of the parametric equaliser's bands on a
// logarithmic axis from 20 Hz to 20 kHz, in dB around a centre baseline, with one numbered
// handle per band that the user drags. The panel fills the band arrays (coefficients of one
// biquad per band, order, type, position, gain, width, channel), the y scale and the
// second-curve switch, and sets the sample rate its coefficients are designed at; when told of
// a drag it reads the selected band and the dragged position, gain and width (-10: unchanged).
//
// With the second curve on, the band's entries k + 10 hold its second channel: a second curve
// is drawn from them, and a band whose channel is 2 shows its handle there.
// Main thread only.
#include <cstdint>

#include "gui/editors/EditorControl.h"

struct FilterPlotSection {
    float b[3];   // b0, b1, b2
    float a[3];   // a0 (not read: 1 is implied), a1, a2 with y = ... + a1 y1 + a2 y2
};

class CFilterPlotControl : public CEditorControl {
public:
    static constexpr int kEntries = 40;
    static constexpr int kSecondOffset = 10;   // entry of a band's second channel
    static constexpr int kMaxSecondBands = kEntries - kSecondOffset;

    CFilterPlotControl(int x, int y, int width, int height, uint32_t id, CWindowPanel* display);

    void OnPaint() override;
    int OnMouseMove(uint32_t flags, CPoint point) override;
    int OnLButtonDown(uint32_t flags, CPoint point) override;
    int OnLButtonUp(uint32_t flags, CPoint point) override;
    void OnMouseLeave(int flag) override;
    void OnIdle() override {}

    // The rate the coefficients are designed at (44100 until set; a rate that is not positive
    // and finite leaves it as it is).
    void SetSampleRate(float rate);
    // The band count as drawn: held to 0..40, to 0..30 with the second curve on.
    int BandCount() const;
    // Entry of band k's handle: k + 10 with the second curve on and the band's channel 2.
    int HandleEntry(int k) const;
    // The handle rectangle of entry i.
    CRect GetHandleRect(int entry) const;
    // The baseline (0 dB) row of the handles and the curve.
    int Baseline() const;
    // The frequency of column x.
    double ColumnFrequency(int x) const;
    // The summed linear magnitude of the enabled bands of coefficient set offset s (0 or 10)
    // at a frequency, and the same in dB (-inf for a total that counts as 0).
    double ResponseMagnitude(int s, double frequency) const;
    double ResponseDb(int s, double frequency) const;
    // Draws the plot into the scratch block and the handles into the target; tests and
    // benchmarks call them directly.
    void Render(CPixelBlock& surface);
    void RenderHandles(CPixelBlock& target);

    FilterPlotSection m_Sections[kEntries];
    uint8_t m_bEnabled[kEntries];
    float m_fOrder[kEntries];   // times a band applies: 0..4, a fraction blends in one more
    float m_fYScale;   // pixels per dB
    float m_fPosition[kEntries];   // 0..1 on the frequency axis
    float m_fGain[kEntries];   // -1..1
    float m_fWidth[kEntries];   // -1..1
    int m_iType[kEntries];
    int m_iChannel[kEntries];
    int m_iSelectedBand;   // -1 = none
    float m_fDragPosition, m_fDragWidth, m_fDragGain;   // -10 = unchanged
    bool m_bDragging;
    CWindowPanel* m_pDisplay;
    CRect m_rcPlot;
    int m_iBandCount;
    int m_iMarginX, m_iMarginY;
    bool m_bSecondCurve;
    uint32_t m_uColour1, m_uColour2, m_uGridColour;
    float m_fSampleRate;
    CPixelBlock* m_pSurface;   // the shared scratch block the curve is drawn in

private:
    void DragUpdate(CPoint point);
    void PaintCurve(CPixelBlock& s, int offset, uint32_t colour, int baseline);
};
