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
class CPitchComponent : public CTablePanel {
public:
    CPitchComponent();
    static const PanelSpec& Spec();
    bool OnControlChange(CControl* control, int id) override;
};

// "Frequency": "Freq", "Fine", "Scale", "Porta" and four switches. Turning "Freq" or "Fine"
// shows the frequency they make.
extern const PanelSpec kFrequencyPanel;
class CFrequencyComponent : public CTablePanel {
public:
    CFrequencyComponent();
    static const PanelSpec& Spec();
    bool OnControlChange(CControl* control, int id) override;
    // The frequency of "Freq" and "Fine", snapped to semitones when `snap`.
    static float Hertz(float freq, float fine, bool snap);
};

// "Amplifier": "Amp", "Velocity" or "Punch", "Pan", "Mod" and six switches; the radio pair
// "velocity"/"punch" writes "Punch Mode" and chooses which of the two the second knob edits.
extern const PanelSpec kAmplifierPanel;
class CAmplifierComponent : public CRadioPairPanel {
public:
    CAmplifierComponent();
    static const PanelSpec& Spec();
    void OnSwitchCommand(uint32_t id) override;
};

// "Output": "Volume", "Pan", "DC", "Clip". It links its "Volume" knob with the control panel's
// volume control and scales its wave view to the output's range.
extern const PanelSpec kOutputPanel;
class COutputComponent : public CTablePanel {
public:
    COutputComponent();
    static const PanelSpec& Spec();
    void AttachMachine() override;
    void OnIdle() override;
};

// "Mixer": "Mix", "Amp", "Pan", "Mod" and the mix-type combo; warns while more than two
// inputs are connected.
extern const PanelSpec kMixerPanel;
class CMixerComponent : public CTablePanel {
public:
    CMixerComponent();
    static const PanelSpec& Spec();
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
class CMidSideComponent : public CRadioPairPanel {
public:
    CMidSideComponent();
    static const PanelSpec& Spec();
    void AttachMachine() override;
    void OnIdle() override;

protected:
    void ShowMode();
};
