#pragma once
// The editor panels of the controller modules.
#include "panels/RadioPairPanel.h"
#include "panels/TablePanel.h"

// "Phase": four knobs ("Phase", "Fine", "Mod", "Polarity") and the "hq" and "neg" switches.
extern const PanelSpec kPhasePanel;
using CPhaseComponent = CTablePanelOf<kPhasePanel>;

// "NotePitch": "Note" and "Octave" in whole steps, "Tune", "Porta", the "trigger" switch and the
// voice-mode combo. Turning "Note" or "Octave" shows the name of the base note.
extern const PanelSpec kPitchPanel;
class CPitchComponent : public CTablePanelOf<kPitchPanel> {
public:
    bool OnControlChange(CControl* control, int id) override;
};

// "Frequency": "Freq", "Fine", "Scale", "Porta" and four switches. Turning "Freq" or "Fine"
// shows the frequency they make.
extern const PanelSpec kFrequencyPanel;
class CFrequencyComponent : public CTablePanelOf<kFrequencyPanel> {
public:
    bool OnControlChange(CControl* control, int id) override;
    // The frequency of "Freq" and "Fine", snapped to semitones when `snap`.
    static float Hertz(float freq, float fine, bool snap);
};

// "Amplifier": "Amp", "Velocity" or "Punch", "Pan", "Mod" and six switches; the radio pair
// "velocity"/"punch" writes "Punch Mode" and chooses which of the two the second knob edits.
extern const PanelSpec kAmplifierPanel;
class CAmplifierComponent : public CTablePanelOf<kAmplifierPanel, CRadioPairPanel> {
public:
    CAmplifierComponent();
    void OnSwitchCommand(uint32_t id) override;
};

// "Output": "Volume", "Pan", "DC", "Clip". It links its "Volume" knob with the control panel's
// volume control and scales its wave view to the output's range.
extern const PanelSpec kOutputPanel;
class COutputComponent : public CTablePanelOf<kOutputPanel> {
public:
    void AttachMachine() override;
    void OnIdle() override;
};

// "Mixer": "Mix", "Amp", "Pan", "Mod" and the mix-type combo; warns while more than two
// inputs are connected.
extern const PanelSpec kMixerPanel;
class CMixerComponent : public CTablePanelOf<kMixerPanel> {
public:
    CMixerComponent();
    void CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame) override;
    void PollMachine() override;

    bool m_bWarning;   // the warning is the status line's resting text
};

// "Stereo": "Left", "Right", "Pan", "Mod", two switches and the pan-law combo.
extern const PanelSpec kStereoPanel;
using CStereoComponent = CTablePanelOf<kStereoPanel>;

// "Inverter": "Amp", "Polarity", "Mod", "Offset".
extern const PanelSpec kInverterPanel;
using CInverterComponent = CTablePanelOf<kInverterPanel>;

// "Mid/Side": "Mid", "Side", "Polarity", "Pan", the "mode" combo and the radio pair
// "Stereo"/"Mono" of "Type". A stored mode the module plays as "Mix" shows as "Mix".
extern const PanelSpec kMidSidePanel;
class CMidSideComponent : public CTablePanelOf<kMidSidePanel, CRadioPairPanel> {
public:
    CMidSideComponent();
    void AttachMachine() override;
    void OnIdle() override;

protected:
    void ShowMode();
};

// "FM": four knobs, the "mode" and "wave" combos and four switches; with "Adv" on (the panel is
// built again when it flips) a second knob row and five more switches, three cells taller.
// Turning "Ratio" shows the carrier/modulator ratio, "ModIndex" the index at its range.
extern const PanelSpec kFMPanel;   // "Adv" off: 5 cells high
extern const PanelSpec kFMAdvancedPanel;   // "Adv" on: 8 cells high
class CFMComponent : public CTablePanelOf<kFMPanel> {
public:
    CFMComponent();

    void CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame) override;
    int OnCallback(int id, int value) override;
    bool OnControlChange(CControl* control, int id) override;

    // Whether a module's "Adv" puts the panel in advanced mode (above 0 and finite).
    static bool Advanced(const CMachine* m);
    // The ratio text of "Ratio" r: "%2.2f/1" from 0 up, "1/%2.2f" below, whole numbers with
    // `harmonic`.
    static void RatioText(float r, bool harmonic, char* out, int size);

    char m_szLabel[256];   // the label of the last ratio or index text
};

// "Unison": two knob rows, three combos, the mix slider and six switches, of which "exp" and
// "lin" choose the spread law. With "Monitor" on the display draws the voices' spread; the
// status line rests on a warning while the module refuses voices.
extern const PanelSpec kUnisonPanel;
class CUnisonComponent : public CTablePanelOf<kUnisonPanel, CRadioPairPanel> {
public:
    CUnisonComponent();

    void CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame) override;
    void AttachMachine() override;
    void OnIdle() override;
    void PollMachine() override;

    uint8_t m_bVoiceWarning;   // the status line rests on the voice warning
};

// "Scope": a large scope display (60 x 19 cells, 30 x 10 with the display expanded), "Amp" and
// "Range", the "Mode", "Sync" and "Control" combos, four switches and the input's level meters.
// Each tick the display gets the window of the chosen trace that the sync mode and the sweep
// position set, and the other input's or the control trace behind it on request; the
// "freeze" LED blinks while frozen.
class CBarControl;
class CPlaywave;
class CScopeDisplay;
class CSignalBuffer;
extern const PanelSpec kScopePanel;   // 60 x 19 cells
extern const PanelSpec kScopeSmallPanel;   // 30 x 10 cells, with the display expanded
class CScopeComponent : public CTablePanelOf<kScopePanel> {
public:
    CScopeComponent();
    ~CScopeComponent() override;

    void CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame) override;
    void CreateDisplay(int skin) override;
    void OnIdle() override;
    void OnSwitchCommand(uint32_t id) override;

    CScopeDisplay* m_pScope;   // also the panel's display
    CBitmapPicture* m_pMeterBitmap;
    CBarControl* m_pLeftMeter;
    CBarControl* m_pRightMeter;
    float m_fMarker;   // the module's fill position, as the display's marker reads it
    int m_iSpan;   // the frames the view shows
    int m_iTrace, m_iOverlay;   // the traces shown and behind (-1: none)
    int m_iRingStart;   // the first frame of the shown window in the module's trace (-1: none)
    int64_t m_lStartMs;   // the GUI clock when the panel came up (the LED's blink phase)

private:
    void DeleteMeters();
};
