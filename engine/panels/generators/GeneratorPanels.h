#pragma once
// The editor panels of the generator modules.
#include "panels/TablePanel.h"
#include "panels/generators/WaveformList.h"

class CHostFile;
class CHostForm;
class CAdditive;
class CPad;
class CBarControl;
class CBitmapPicture;
class CStickControl;
class CStickDisplay;

// "Osc 1": "PW", "Phase", "Detune", "Freq", the "wave" combo and the "trigger" switch. In the
// display's time view it shows the oscillator's one-cycle preview instead of its output.
extern const PanelSpec kOscillatorPanel;
class COscillatorComponent : public CTablePanelOf<kOscillatorPanel> {
public:
    void OnIdle() override;
    void AttachMachine() override;
};

// "Osc 2": two knob rows, the "wave1" and "wave2" combos, the "trigger" and "hsync" switches;
// the same preview in the time view.
extern const PanelSpec kOscillator2Panel;
class COscillator2Component : public CTablePanelOf<kOscillator2Panel> {
public:
    void OnIdle() override;
    void AttachMachine() override;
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
class CInputComponent : public CTablePanelOf<kInputPanel> {
public:
    // The meters show the peak scaled by this before it turns into decibels.
    static constexpr float kMeterScale = 0.15f;

    CInputComponent();
    ~CInputComponent() override;

    void CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame) override;
    void OnIdle() override;

    CBarControl* m_pLeftMeter;
    CBarControl* m_pRightMeter;
    CBitmapPicture* m_pMeterBitmap;   // "Global.Volumebar"

private:
    void DeleteMeters();
};

// "Additive": a bar display of the module's 1024 harmonics (waveform, magnitude and phase
// views), "Init", "Phase", "Detune", "Freq", the square "Monics", "Scale" (or "Offset" in the
// phase view) and, expanded, "Gibbs", the "trigger" switch and the "Wave" combo of the waveform
// list (the five shapes, then the "Waveforms/" files). The bar editor's menu clears, inverts,
// edits, saves and imports; a WAV file dropped on the panel is imported.
extern const PanelSpec kAdditivePanel;
class CAdditiveComponent : public CTablePanelOf<kAdditivePanel> {
public:
    CAdditiveComponent();
    ~CAdditiveComponent() override;

    DECLARE_MESSAGE_MAP()

    void CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame) override;
    void AttachMachine() override;
    void OnIdle() override;
    bool OnControlChange(CControl* control, int id) override;
    void OnSwitchCommand(uint32_t id) override;
    int OnCallback(int id, int value) override;
    int OnDropFile(const char* path) override;
    // 6021: the chosen waveform.
    virtual void OnWaveformCombo();

    // Chooses waveform `index` (0..4 a shape, 5 + i file i, -2 cleared, -3 phases inverted,
    // -1 none): the combo, "Waveform", "Scale" 1, "Offset" 0, the harmonics, then the controls
    // bound again; reported to the host while the combo follows.
    void SelectAdditiveWaveform(int index);
    // The combo's items anew from the waveform list.
    void UpdateWaveformList();
    // A WAV file's harmonics into the module; true when they were replaced (a refused file
    // leaves them as they were, with a message).
    bool ImportHarmonics(const char* path);
    static void ImportChosen(CHostFile& dialog, bool chosen);
    // "Save...": the name asked for, the module's first table written to "Waveforms/" (a file
    // of that name replaced after "Yes" to the question).
    void SaveWaveform();
    void SaveWaveformNamed(const char* name, bool replace = false);
    static void WaveformNamed(CHostForm& form, bool answered);
    static void ReplaceAnswered(CHostForm& form, bool answered);

    CAdditive* AdditiveModule() const { return m_pAdditive; }
    CStickDisplay* BarDisplay() const { return m_pBars; }
    CStickControl* Bars() const;
    // The combo's chosen waveform index (-1 none).
    int ChosenWaveform() const;
    // The number of waveform indices: the shapes and the files.
    static int WaveformCount();

    CAdditive* m_pAdditive;
    CStickDisplay* m_pBars;
    bool m_bComboFollow;
    int m_iChosen;   // the waveform index the combo names (-1 none); the combo's own item stops at 49
    KWaveformItems m_Items;

private:
    // Chooses as SelectAdditiveWaveform; with `apply` false the harmonics stay as they are.
    void Select(int index, bool apply);
    // Knob 6006 on "Offset" in the phase view, else on "Scale"; the bar editor takes its value.
    void BindScaleKnob();
    // The shown name of a waveform index in the combo (its item, or its text from 50 on).
    void ShowChosen(int index);
    void RedrawBars();
    // The bar menu's edits of the shown array (9608-9614).
    void EditShownArray(int id);
};

// "Pad": a bar display (id 6600) of the module's harmonics and its harmonic profile in four views
// (waveform, waveform magnitude, harmonic profile, frequency response with the "KybdTrk" and
// "AddNoise" boxes), "Start", "Stereo", "Detune", "Freq", the square "Monics", "BW" and,
// expanded, "BWScale", whose tables are built again when the knob is let go, the "trigger",
// "ramp" and "hq" switches and the "Precalc" combo. The bar editor's menu edits the profile or
// the harmonics, chooses, saves and imports waveforms; a WAV file dropped on the panel is
// imported.
extern const PanelSpec kPadPanel;
class CPadComponent : public CTablePanelOf<kPadPanel> {
public:
    static constexpr uint32_t kBarDisplayId = 6600;

    CPadComponent();
    ~CPadComponent() override;

    DECLARE_MESSAGE_MAP()

    void CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame) override;
    void AttachMachine() override;
    void PollMachine() override;
    bool OnControlChange(CControl* control, int id) override;
    void OnKnobCommand(uint32_t id) override;
    int OnCallback(int id, int value) override;
    int OnDropFile(const char* path) override;
    // 6600: the boxes of the frequency response view into "Harmonic" and "AddNoise".
    void OnBarDisplayCommand();

    // Chooses waveform `index` (0..4 a shape, 5 + i file i, -2 cleared, -3 phases inverted);
    // an index outside the list does nothing.
    void SelectPadWaveform(int index);
    // The module's waveform index as the panel uses it: -1 when it names nothing in the list.
    int ShownWaveform() const;
    // "Save...": the module's harmonics rendered as one period, written under the typed name (a
    // file of that name replaced after "Yes" to the question).
    void SaveWaveform();
    void SaveWaveformNamed(const char* name, bool replace = false);
    static void WaveformNamed(CHostForm& form, bool answered);
    static void ReplaceAnswered(CHostForm& form, bool answered);
    // "Import Wavefile...": the chosen file's harmonics into the module the panel shows then.
    static void ImportChosen(CHostFile& dialog, bool chosen);

    CPad* PadModule() const { return m_pPad; }
    CStickDisplay* BarDisplay() const { return m_pBars; }
    CStickControl* Bars() const;

    CPad* m_pPad;
    CStickDisplay* m_pBars;

private:
    bool ProfileView() const;
    void RedrawBars();
    // The bar menu's commands in the profile view and in the other views.
    void ProfileCommand(int id);
    void HarmonicsCommand(int id);
};
