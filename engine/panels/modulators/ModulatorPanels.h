#pragma once
// The editor panels of the modulator modules.
#include "panels/RadioPairPanel.h"
#include "panels/TablePanel.h"

// "S&H": four knobs, the "Slew" combo, the "Sync" and "Trigger" switches.
extern const PanelSpec kSampleHoldPanel;
using CSampleHoldComponent = CTablePanelOf<kSampleHoldPanel>;

// "Clock": four knobs, the "Mode" combo, the "Bipolar" and "Free Run" switches.
extern const PanelSpec kClockSignalPanel;
using CClockSignalComponent = CTablePanelOf<kClockSignalPanel>;

// "Control": four knobs, the "Signal" combo and the "Bipolar" switch.
extern const PanelSpec kControlSignalPanel;
using CControlSignalComponent = CTablePanelOf<kControlSignalPanel>;

// "EnvFollow": four knobs, the detector pair "Peak"/"RMS" of "Mode", "bipolar" and "inv".
extern const PanelSpec kEnvFollowPanel;
class CEnvFollowComponent : public CRadioPairPanel {
public:
    CEnvFollowComponent();
    static const PanelSpec& Spec();
};

// "MidiTrig": "Note", "Velocity", "Mix", "Amount" and four switches.
extern const PanelSpec kVelocityPanel;
using CVelocityComponent = CTablePanelOf<kVelocityPanel>;

// "Decay": four knobs, the "wave" combo and four switches. Turning "Loop" while the loop runs
// in sync with the tempo (or is off) shows its length in sixteenths and milliseconds.
extern const PanelSpec kDecayPanel;
class CDecayComponent : public CTablePanel {
public:
    CDecayComponent();
    static const PanelSpec& Spec();
    bool OnControlChange(CControl* control, int id) override;
    // "(%1.2f/16x:%3.0fms)" of the loop length, or "(OFF)"; returns what snprintf returns.
    static int FormatLoop(char* text, int size, float loop, int sampleRate, float stepLength);
};

// "MidiData": four knobs, the "type" combo and four switches; shows a controller taken by
// MIDI learn on the next tick.
extern const PanelSpec kMidiControlPanel;
class CMidiControlComponent : public CTablePanel {
public:
    CMidiControlComponent();
    static const PanelSpec& Spec();
    void OnIdle() override;
};

// "ADSR": the four stages, the "curve" combo and four switches.
extern const PanelSpec kEnvelopePanel;
using CEnvelopeComponent = CTablePanelOf<kEnvelopePanel>;

// "LFO": "Rate", "Amount", "Fade" or "Kybd", "Phase", the "wave" combo and six switches; the
// radio pair "fade"/"kybd" writes "Kybd.Mode" and chooses which of the two the third knob edits.
extern const PanelSpec kLfoPanel;
class CLfoComponent : public CRadioPairPanel {
public:
    CLfoComponent();
    static const PanelSpec& Spec();
    void CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame) override;
    void OnSwitchCommand(uint32_t id) override;
};

// "HFO": "Rate" (or "Ratio" while "FM" is on), "Amount", "Fade", "Phase", the "wave" combo and
// four switches. The "sync" switch carries the first knob's modulation, value and automation
// slot over between "Rate" and "Ratio"; the knob shows the rate in hertz or the ratio as a
// fraction.
extern const PanelSpec kHfoPanel;
class CHfoComponent : public CTablePanel {
public:
    CHfoComponent();
    static const PanelSpec& Spec();
    void AttachMachine() override;
    void OnSwitchCommand(uint32_t id) override;
    bool OnControlChange(CControl* control, int id) override;
    // The first knob's hint: "%2.2f/1" or "1/%2.2f" of a ratio, "%5.2fHz" of a rate; returns
    // what snprintf returns.
    static int FormatRatio(char* text, int size, float ratio, bool snap);
    static int FormatRate(char* text, int size, float rate, bool snap);
};
