#pragma once
// The editor panels of the generator modules.
#include "panels/TablePanel.h"

class CBarControl;
class CBitmapPicture;

// "Osc 1": "PW", "Phase", "Detune", "Freq", the "wave" combo and the "trigger" switch. In the
// display's time view it shows the oscillator's one-cycle preview instead of its output.
extern const PanelSpec kOscillatorPanel;
class COscillatorComponent : public CTablePanel {
public:
    COscillatorComponent() : CTablePanel(kOscillatorPanel) {}
    static const PanelSpec& Spec() { return kOscillatorPanel; }
    void OnIdle() override;
};

// "Osc 2": two knob rows, the "wave1" and "wave2" combos, the "trigger" and "hsync" switches;
// the same preview in the time view.
extern const PanelSpec kOscillator2Panel;
class COscillator2Component : public CTablePanel {
public:
    COscillator2Component() : CTablePanel(kOscillator2Panel) {}
    static const PanelSpec& Spec() { return kOscillator2Panel; }
    void OnIdle() override;
};

// The y of "Osc 2"'s combos, below its second knob row: T + Y0 + 2 KY + 2 KY0 + CY - 5, three
// pixels lower on a cell of 20 or less.
int Oscillator2ComboY(const PanelGrid& g);

// "Noise": "Amp", "Seed", "LP", "HP", the "Type" combo, the "trig", "filter" and "cycle"
// switches.
extern const PanelSpec kNoisePanel;
using CNoiseComponent = CTablePanelOf<kNoisePanel>;

// "Input": "Volume" and "Pan", the "Input" (stream) and "Mode" combos, and a stereo level meter
// of the module's last finished block, -30 to 0 dB.
extern const PanelSpec kInputPanel;
class CInputComponent : public CTablePanel {
public:
    // The meters show the peak scaled by this before it turns into decibels.
    static constexpr float kMeterScale = 0.15f;

    CInputComponent();
    ~CInputComponent() override;
    static const PanelSpec& Spec() { return kInputPanel; }

    void CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame) override;
    void OnIdle() override;

    CBarControl* m_pLeftMeter;
    CBarControl* m_pRightMeter;
    CBitmapPicture* m_pMeterBitmap;   // "Global.Volumebar"

private:
    void DeleteMeters();
};
