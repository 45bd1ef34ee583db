#pragma once
// CWaveControl: the picture inside a panel display. It draws one of five views of a signal
// buffer or of module data into the shared off-screen surface (the resource manager's first
// scratch block) and copies the surface into the block the window paints into:
//   mode 0  time view (oscilloscope) with the view's gain      mode 1  frequency view (spectrum)
//   mode 2  modulation view, or the phase (X/Y) view when the phase flag is set
//   mode 3  time view at unit gain                             mode 10 unison voice spread
// Any other mode only copies the surface as it is.
//
// One set of fields serves every panel that tunes the time view:
//   m_iScaleMode     the drawing-mode word: 0 waveform around centre lines, 1 level trace
//                    (gain reduction) with decibel reference lines and its baseline at the bottom
//   m_fGain          the full-scale level: the sample value drawn at full height is 1 / gain
//   m_fTimeDivisor   the second scale: divides the time view's vertical scale
//
// The view reads the page of the buffer the module is not writing, without a lock; every count,
// page and ring start it reads is bounded by the buffer's capacity first, and samples that are
// not finite never draw outside the surface. Painting is skipped while a skin is applied.
// Main thread only; the surface and the spectrum's buffers are shared, so painting is not
// reentrant.
#include "gui/Control.h"

class CMachine;
class CSignalBuffer;

// The per-voice spread values of a unison module: out[0..n) and the centre voice (see
// UnisonSpreadLinear). `valueList` and `values` select the module's own value list.
typedef void (*UnisonSpreadFn)(float out[16], int voices, int mode, bool valueList, bool centred, const float* values,
                               int* centre);

// The spread of the unison module's positions as the view asks for it: centre n/2 for modes 0
// and 2, else 0; the ramp i/n (0 for n < 2) made relative to the centre voice and scaled to a
// largest magnitude of 1. Mode 3 (chords) needs the module's chord table: the module's panel
// installs the module's own function in the view.
void UnisonSpreadLinear(float out[16], int voices, int mode, bool valueList, bool centred, const float* values,
                        int* centre);

class CWaveControl : public CControl {
public:
    enum { kTime = 0, kFrequency = 1, kModulation = 2, kTimeUnit = 3, kUnison = 10 };
    static constexpr int kSpectrumSize = 512;
    static constexpr int kMaxVoices = 16;

    CWaveControl(int x, int y, int width, int height, CSignalBuffer* data, uint32_t id, CWindowPanel* parent);
    ~CWaveControl() override;

    void OnPaint() override;
    void Redraw() override;

    // Draws the view of the current mode into the surface (no copy). Tests and benchmarks call
    // it directly.
    void Render();

    int m_iMode;
    CPixelBlock* m_pSurface;
    CControl* m_pCurrentControl;   // the modulation view shows its parameter
    int m_iColorTheme;
    int m_iScaleMode;
    CSignalBuffer* m_pData;
    CSignalBuffer* m_pOverlayData;   // drawn behind the data in the time view
    float m_fGain;
    int m_iLength;   // frames across the width in the time view
    float m_fTimeDivisor;
    float m_fModDivisor;
    uint8_t m_bPhase;
    CMachine* m_pUnison;   // the "Unison" module the unison view reads
    UnisonSpreadFn m_pfnSpread;   // its spread values

private:
    void Background(CPixelBlock& s);
    void TimeView(CPixelBlock& s, float gain);
    void Trace(CPixelBlock& s, CSignalBuffer* block, float gain);
    void FrequencyView(CPixelBlock& s);
    void PhaseView(CPixelBlock& s, float gain);
    void ModulationView(CPixelBlock& s);
    void UnisonView(CPixelBlock& s);
    uint32_t Colour(int index) const;
    int Width() const { return m_rcClient.right - m_rcClient.left; }
    int Height() const { return m_rcClient.bottom - m_rcClient.top; }
};

// The samples of channel c of the page of `block` that the editor may read, and the frames
// that page holds (its capacity); null when the channel has no storage.
const float* WavePage(const CSignalBuffer* block, int channel, int* capacity);
