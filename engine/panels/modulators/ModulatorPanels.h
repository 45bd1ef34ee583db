#pragma once
// The editor panels of the modulator modules.
#include "Containers.h"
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
class CEnvFollowComponent : public CTablePanelOf<kEnvFollowPanel, CRadioPairPanel> {
public:
    CEnvFollowComponent();
};

// "MidiTrig": "Note", "Velocity", "Mix", "Amount" and four switches.
extern const PanelSpec kVelocityPanel;
using CVelocityComponent = CTablePanelOf<kVelocityPanel>;

// "Decay": four knobs, the "wave" combo and four switches. Turning "Loop" while the loop runs
// in sync with the tempo (or is off) shows its length in sixteenths and milliseconds.
extern const PanelSpec kDecayPanel;
class CDecayComponent : public CTablePanelOf<kDecayPanel> {
public:
    bool OnControlChange(CControl* control, int id) override;
    // "(%1.2f/16x:%3.0fms)" of the loop length, or "(OFF)"; returns what snprintf returns.
    static int FormatLoop(char* text, int size, float loop, int sampleRate, float stepLength);
};

// "MidiData": four knobs, the "type" combo and four switches; shows a controller taken by
// MIDI learn on the next tick.
extern const PanelSpec kMidiControlPanel;
class CMidiControlComponent : public CTablePanelOf<kMidiControlPanel> {
public:
    void OnIdle() override;
};

// "ADSR": the four stages, the "curve" combo and four switches.
extern const PanelSpec kEnvelopePanel;
using CEnvelopeComponent = CTablePanelOf<kEnvelopePanel>;

// "LFO": "Rate", "Amount", "Fade" or "Kybd", "Phase", the "wave" combo and six switches; the
// radio pair "fade"/"kybd" writes "Kybd.Mode" and chooses which of the two the third knob edits.
extern const PanelSpec kLfoPanel;
class CLfoComponent : public CTablePanelOf<kLfoPanel, CRadioPairPanel> {
public:
    CLfoComponent();
    void CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame) override;
    void OnSwitchCommand(uint32_t id) override;
};

// "HFO": "Rate" (or "Ratio" while "FM" is on), "Amount", "Fade", "Phase", the "wave" combo and
// four switches. The "sync" switch carries the first knob's modulation, value and automation
// slot over between "Rate" and "Ratio"; the knob shows the rate in hertz or the ratio as a
// fraction.
extern const PanelSpec kHfoPanel;
class CHfoComponent : public CTablePanelOf<kHfoPanel> {
public:
    void AttachMachine() override;
    void OnSwitchCommand(uint32_t id) override;
    bool OnControlChange(CControl* control, int id) override;
    // The first knob's hint: "%2.2f/1" or "1/%2.2f" of a ratio, "%5.2fHz" of a rate; returns
    // what snprintf returns.
    static int FormatRatio(char* text, int size, float ratio, bool snap);
    static int FormatRate(char* text, int size, float rate, bool snap);
};

// The panels whose module plays a curve drawn in an envelope display beside the standard part.
class CEnvelopeControl;
class CEnvelopeDisplay;
class CCurvePanel : public CTablePanel {
public:
    explicit CCurvePanel(const PanelSpec& spec);
    ~CCurvePanel() override;

    // The display's view changed: bits 0-1 of the mode take it, the panel's own bits stay.
    void OnDisplayMode() override;

    // The editor of the envelope display (null without one).
    CEnvelopeControl* Editor() const;
    // The text of curve `item` ("Linear curve" ... "Hermite curve"); null outside 0..3.
    static const char* CurveName(float item);

    CEnvelopeDisplay* m_pEnvelopeDisplay;

protected:
    // The envelope display at (x, y, w, h), the one made before deleted.
    void MakeEnvelopeDisplay(int x, int y, int w, int h, bool sustainButton);
    // A button of the envelope display: lit or not (false without it), and set.
    bool ButtonLit(uint32_t id) const;
    void LightButton(uint32_t id, bool on);
    // Curve `item` chosen: its name in the envelope display's line, and the curve type of the
    // editor and of the curve it edits; an item outside 0..3 names and sets nothing.
    void ChooseCurve(float item);
    // The editor's slope from a parameter (0 when it is no number).
    void TakeSlope(const CParam* slope);
    // Whether a switch of the table is lit.
    bool SwitchLit(int id) const;
};

// "Shaper": "Slope", "Bias", "Smooth", "Amount", the "curve" combo on "Mode", "bipolar" and
// "unity gain"; the transfer curve in an envelope display, 20 cells wide or 40 with the large
// button (bit 3 of the display mode), the input's lookup position marked on every tick while
// the lookup button (bit 2) is lit.
extern const PanelSpec kShaperPanel;
extern const PanelSpec kShaperWidePanel;
class CShaperComponent : public CTablePanelOf<kShaperPanel, CCurvePanel> {
public:
    CShaperComponent();

    void SetDisplayMode(int mode) override;
    void CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame) override;
    void AttachMachine() override;
    void PollMachine() override;
    bool OnControlChange(CControl* control, int id) override;
    void OnSwitchCommand(uint32_t id) override;
    int OnCallback(int id, int value) override;

    uint8_t m_bLookup;   // bit 2 of the display mode
    uint8_t m_bLarge;   // bit 3
};

// "Envelope": the breakpoint curve in an envelope display with its sustain button and two size
// buttons. Bits 2 (compact) and 3 (large, which implies compact) of the display mode choose the
// layout: normal, 40 cells, the standard part ("Amp", "Duration", "Slope", "Offset", the
// "curve" combo, "trigger", "bipolar", "inv", "clk") left of the envelope display; compact, 30
// cells, and large, 60 x 17 cells, the envelope display alone. Turning "Duration" shows the
// length of a pass, in beats while it runs in sync with the tempo; the play position is marked
// on every tick.
extern const PanelSpec kEnvelope2Panel;
class CEnvelope2Component : public CTablePanelOf<kEnvelope2Panel, CCurvePanel> {
public:
    enum { kNormal = 0, kCompact = 1, kLarge = 2 };

    CEnvelope2Component();

    void SetDisplayMode(int mode) override;
    void CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame) override;
    void AttachMachine() override;
    void PollMachine() override;
    bool OnControlChange(CControl* control, int id) override;
    void OnSwitchCommand(uint32_t id) override;
    int OnCallback(int id, int value) override;

    // The length of one pass of "Duration" value v with range exponent n (bounded to 0..3):
    // v^2 x 15000 x 2^n ms free-running; in sync, a whole number of quarter notes or a quarter
    // divided by a whole number up to 4 x 2^n. Writes the hint "(%1.1fms)", "(%1.1fx:%3.0fms)",
    // "(1/%1.0fx:%3.0fms)" or "(1/oox)" and returns the milliseconds. Unset (zero or
    // negative) rate and step length count as the defaults.
    static float FormatDuration(char* text, int size, float v, int n, bool sync, int sampleRate,
                                float stepLength);

    uint8_t m_bCompact;   // bit 2 of the display mode (set too while large)
    uint8_t m_bLarge;   // bit 3
};

// "Step": "Amp", "Steptime", "Slope", "Steps", seven switches and the module's current pattern
// in a step display beside them; under it ten text buttons that edit the shown pattern as a
// whole ("Reset" ... "Paste", through panels/PatternOps.h) and the "Tempo" and "Ptn" combos.
// Choosing an empty pattern slot in "Ptn" (or with the display's arrows) creates its pattern
// under the patch-edit lock. Every tick follows "Pattern", marks the play position and lights
// the steps played since the last tick as a fading trail.
class CStepDisplay;
class CStep;
extern const PanelSpec kStepPanel;
class CStepComponent : public CTablePanelOf<kStepPanel> {
public:
    CStepComponent();
    ~CStepComponent() override;
    DECLARE_MESSAGE_MAP()

    void CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame) override;
    void AttachMachine() override;
    void PollMachine() override;
    bool OnControlChange(CControl* control, int id) override;
    void OnComboCommand(uint32_t id) override;
    void OnSwitchCommand(uint32_t id) override;
    // The step display's commands: its arrows (6151 up, 6152 down) and the editor menu's preset
    // patterns (9602-9701).
    int OnCallback(int id, int value) override;

    // The editor of the step display (null without one) and the module (null without one).
    CEnvelopeControl* Editor() const;
    CStep* Module() const;
    // "Pattern" as a slot 0..7 and "Steps" as a step count 1..32 (stored values of any kind).
    int PatternSlot() const;
    int StepCount() const;

    CStepDisplay* m_pStepDisplay;
    int m_iLastStep;   // the module's current step at the last tick (-1: none)
    int m_iShownPattern;   // the slot whose pattern the editor shows (-1: none yet)
    CEnvelopeContainer m_Clipboard;   // the panel's own: the pattern as attached, or as copied

private:
    // Creates pattern slot p of the module when it is empty (under the patch-edit lock).
    void MakePattern(int p);
    // The editor shows slot p of the module (nothing while it is empty).
    void ShowPattern(int p);
    void TakeSlope();
    void RunButton(uint32_t id);
};
