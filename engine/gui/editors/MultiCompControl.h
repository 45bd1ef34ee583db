#pragma once
// CMultiCompControl: the three bands of the multiband compressor side by side on a
// logarithmic frequency axis (20 Hz to 20 kHz, split at the two crossovers). Each band is a
// block as high as its output gain, with its gain in dB, its mode ("BYPASS", "MUTE") or "SOLO",
// and its gain-reduction meter hanging from its top; the band the module's "Band" names has a
// bar at its bottom. A press selects the band under it and a vertical drag steps the band's
// gain: the owner, notified on every step, reads the selected band and the step and applies
// it. The meters move, so the control redraws on every GUI tick.
//
// The gui layer sees no module header: the panel hands the control the module (for the
// crossover frequencies of "Freq1" and "Freq2" through ParamToValue), the parameters it reads
// and the module's meter block. Nothing is owned. Main thread only.
#include <atomic>
#include <cstdint>

#include "gui/editors/EditorControl.h"

class CMachine;

class CMultiCompControl : public CEditorControl {
public:
    static constexpr int kBands = 3;

    CMultiCompControl(int x, int y, int width, int height, uint32_t id, CWindowPanel* display);

    void OnPaint() override;
    int OnMouseMove(uint32_t flags, CPoint point) override;
    int OnLButtonDown(uint32_t flags, CPoint point) override;
    int OnLButtonUp(uint32_t flags, CPoint point) override;
    void OnMouseLeave(int flag) override;
    void OnIdle() override;

    // What the control reads of the module: the module with its crossover parameters, the
    // band gains ("Low", "Mid", "High"), the soloed band ("Band"), the solo switch ("Solo"),
    // the three band modes ("Toggle": 0 active, 1 bypass, 2 mute) and the meters (per band the
    // level, linear with 1 = none, and whether it holds for the last block). Any may be null.
    void SetModule(CMachine* module, CParam* freq1, CParam* freq2);
    void SetBandParams(CParam* low, CParam* mid, CParam* high, CParam* band, CParam* solo, CParam* const* toggles);
    void SetMeters(const std::atomic<float>* levels, const std::atomic<bool>* valid);

    // Left edge x(k) of band k (0..3: x(3) is the right end of band 2).
    int BandEdge(int k) const;
    // The band under x (0 when none holds it).
    int BandAt(int x) const;
    // The crossover frequency (Hz) of crossover c (0 or 1); 0 without the module.
    float CrossoverHz(int c) const;
    // What the painting reads: a band's gain (-1..1), mode (0..2), meter level (0: none).
    float BandGain(int b) const;
    int BandMode(int b) const;
    float MeterLevel(int b) const;
    bool Solo() const;
    int NamedBand() const;   // "Band" held to 0..2
    // The two texts of band b: its gain ("%+3.2fdB" of gain x 12) and below it "BYPASS",
    // "MUTE", "SOLO" or nothing. 16 bytes each.
    void BandTexts(int b, char* gain, char* mode) const;
    // Draws the control into a block in the window's own coordinates.
    void Render(CPixelBlock& target);

    uint32_t m_uOutlineColour, m_uSecondColour, m_uTextColour;
    uint32_t m_uMutedColour, m_uBandColour, m_uSoloColour, m_uMeterColour, m_uSelectedColour, m_uSelectedMeterColour,
        m_uGradientEnd;
    CWindowPanel* m_pDisplay;
    int m_iBandCount;
    int m_iSelectedBand;   // -1 = none
    int m_iLastY, m_iLastX;
    float m_fDragStep;
    CMachine* m_pModule;
    int m_iMarginX;
    CRect m_rcPlot;

    CParam* m_pFreq[2];
    CParam* m_pGain[kBands];
    CParam* m_pBand;
    CParam* m_pSolo;
    CParam* m_pToggle[kBands];
    const std::atomic<float>* m_pMeterLevel;
    const std::atomic<bool>* m_pMeterValid;

private:
};
