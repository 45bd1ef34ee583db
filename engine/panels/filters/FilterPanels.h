#pragma once
// The editor panels of the filter and equaliser modules.
#include "modules/filters/ParamEQ.h"
#include "panels/TablePanel.h"

class CBigEQ;
class CFilter;
class CStickDisplay;

// "StandardFilter", the one panel of the eight resonant filters: "Cutoff", "Reso", "Mod" (or
// "Sat") and "Kybd" (or "Drive"), the mode combo listing the module's kernels, and, made when a
// module attaches, the filter type as an LED pair (two type names) or a combo (more), and the
// "Mod"/"Sat" pair when the module has the saturation parameters.
extern const PanelSpec kStandardFilterPanel;

class CStandardFilterComponent : public CTablePanelOf<kStandardFilterPanel> {
public:
    DECLARE_MESSAGE_MAP()

    void AttachMachine() override;
    void OnSwitchCommand(uint32_t id) override;
    // 6021: the standard combo handling, then the chosen kernel becomes the module's current
    // one at once, without a reset.
    virtual void OnModeCombo();
    // 6022: the chosen type into "Type", with no status text and no host report.
    virtual void OnTypeCombo();

    // The resonant filter this panel edits (null before attach or for another module).
    CFilter* FilterModule() const;

private:
    // Lights the type pair from "Type".
    void ShowType();
};

// "CombFilter" and "AllpassFilter": "Freq" (or "Scale" under key tracking), "Fback", "Damp",
// "Polarity" and the key tracking switch, which moves the tuning's modulation and automation
// to the parameter that tunes the filter from then on.
extern const PanelSpec kCombFilterPanel;
extern const PanelSpec kAllpassFilterPanel;

class CDelayLoopFilterComponent : public CTablePanel {
public:
    explicit CDelayLoopFilterComponent(const PanelSpec& spec);
    void OnSwitchCommand(uint32_t id) override;
};

class CCombFilterComponent : public CTablePanelOf<kCombFilterPanel, CDelayLoopFilterComponent> {};

class CAllpassFilterComponent : public CTablePanelOf<kAllpassFilterPanel, CDelayLoopFilterComponent> {};

// "FormantFilter" and "ShelvingFilter": four knobs each.
extern const PanelSpec kFormantFilterPanel;
using CFormantFilterComponent = CTablePanelOf<kFormantFilterPanel>;
extern const PanelSpec kShelvingFilterPanel;
using CShelvingFilterComponent = CTablePanelOf<kShelvingFilterPanel>;

// "EQ3": the band gains or the crossover frequencies on the first two knobs ("Bands"/"Freqs"),
// "Hi", "Amount" and the "2 pole"/"4 pole" pair.
extern const PanelSpec kEQ3Panel;

class CEQ3Component : public CTablePanelOf<kEQ3Panel> {
public:
    void OnSwitchCommand(uint32_t id) override;
};

// "Equalizer": ten small sliders 6172-6181 on the ten bands of "EQ10".
extern const PanelSpec kEqualizerPanel;

class CEqualizerComponent : public CTablePanelOf<kEqualizerPanel> {
public:
    // The rows' sliders, made again in the small size.
    void CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame) override;
};

// "BigEQ": the 31 bands of "EQ31" as bars around the centre line over the response curve the
// module plays, "Gain", "Amount", "Scale", "BW", the "12dB"/"24dB" pair on "Mode", the "Range"
// combo and the "Presets" menu of curve shapes.
extern const PanelSpec kBigEQPanel;

class CBigEQComponent : public CTablePanelOf<kBigEQPanel> {
public:
    CBigEQComponent();
    ~CBigEQComponent() override;

    DECLARE_MESSAGE_MAP()

    void CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame) override;
    void AttachMachine() override;
    void PollMachine() override;
    bool OnControlChange(CControl* control, int id) override;
    void OnSwitchCommand(uint32_t id) override;
    // 6021: the chosen frequency range into "Range" and the bar display, with no status text and
    // no host report.
    virtual void OnRangeCombo();
    // 6022: the chosen curve shape into the module's bars.
    virtual void OnPresetCombo();

    CBigEQ* EqModule() const;
    CStickDisplay* BarDisplay() const { return m_pBars; }

private:
    // The bars, the labels and the curve for "Mode" read as 0 (+-12 dB) or not 0 (+-24 dB), the
    // pair lit to match.
    void ApplyGainRange();
    // The curve's frequency range from "Range" (its whole part within 0..3); true when it changed.
    bool ApplyRange();
    void RedrawBars();

    CStickDisplay* m_pBars;
};

// Redraws every control of the frame and the canvas's wires, after a knob was bound to another
// parameter.
void RedrawFrameAndWires(CComponent* panel);

// "Parametric": the four bands of the parametric equaliser, one at a time on the knobs (the
// band switches "1"-"4"), and their summed response in a filter plot on the right, designed by
// the module's own section code at the engine rate.
extern const PanelSpec kParametricPanel;

class CFilterPlotDisplay;

class CParamEQComponent : public CTablePanelOf<kParametricPanel> {
public:
    CParamEQComponent();
    ~CParamEQComponent() override;

    DECLARE_MESSAGE_MAP()

    void CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame) override;
    void AttachMachine() override;
    void ApplyStereoMode() override;
    int OnCallback(int id, int value) override;
    void PollMachine() override;
    bool OnControlChange(CControl* control, int id) override;
    void OnComboCommand(uint32_t id) override;
    void OnSwitchCommand(uint32_t id) override;
    // 9600: a drag in the plot.
    void OnPlotDrag();

    // The texts and the "Gain" parameter's kind that follow the selected band's type.
    void UpdateEQLabels();
    // Designs every band into the plot and redraws it.
    void ComputeEQResponse();
    // The selected band's values in the plot's text line.
    void FormatFilterHint();

    // One band's section as the module designs it: type ("Type" + 1), frequency, A and Q from
    // the band's values (Q before the module spreads it over the stages), the order exponent
    // 3 x "Order" and the angle 2 pi / rate, its coefficients computed. False for "Off".
    static bool DesignBand(float type, float freq, float reso, float gain, float order, float rate,
                           CParamEQ::Section* out);
    // The rate the bands are designed and drawn at: the engine's.
    static float DesignRate();

    // The band on the knobs (the stored selector held to 0..3) and whether knob 6003 edits "Mod".
    int SelectedBand() const;
    bool ModChosen() const;
    CParamEQ* Equaliser() const;

    CFilterPlotDisplay* m_pPlotDisplay;
    bool m_bAttached;

private:
    void BindBand(int band);
};
