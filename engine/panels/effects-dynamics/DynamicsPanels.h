#pragma once
// The editor panels of the distortion and dynamics effect modules and of the boost filter.
#include <cstdint>

#include "panels/TablePanel.h"

class CMultiCompDisplay;
class CSignalBuffer;

// A table panel whose display becomes a gain-reduction meter while the module's "Monitor" is
// exactly 1: the wave view draws the module's monitor signal as a level trace (scale mode 1),
// whatever the display's view; otherwise it draws the module's output as a waveform.
class CGainMeterPanel : public CTablePanel {
public:
    using MonitorSignal = CSignalBuffer* (*)(CMachine*);
    CGainMeterPanel(const PanelSpec& spec, PanelParam monitor, MonitorSignal signal);

    // Also makes the meter's handover of the monitor signal, so that the render hands over its
    // next block already.
    void AttachMachine() override;
    void OnIdle() override;

    // Whether the module's "Monitor" stands at 1.
    bool Monitoring() const;

protected:
    PanelParam m_pfnMonitor;
    MonitorSignal m_pfnSignal;
};

// "Compressor": eight knobs in two rows, the "Peak"/"RMS" pair on "Mode" and the "Monitor"
// switch, which passes "Gain Reduction" to the status line when it is switched on.
extern const PanelSpec kCompressorPanel;
class CCompressorComponent : public CTablePanelOf<kCompressorPanel, CGainMeterPanel> {
public:
    CCompressorComponent();

    void OnSwitchCommand(uint32_t id) override;
};

// "MultiComp" (30 cells): band gains, crossovers and final gain, six knobs on the band "Band"
// selects, the "Peak"/"RMS" pair on "Mode", the selected band's "Comp"/"Bypass"/"Mute" on its
// "Toggle", and the multiband display, where a drag steps a band's gain; "Solo" blinks.
extern const PanelSpec kMultiCompPanel;
class CMultiCompComponent : public CTablePanelOf<kMultiCompPanel> {
public:
    CMultiCompComponent();
    ~CMultiCompComponent() override;

    void CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame) override;
    void CreateDisplay(int skin) override;
    void AttachMachine() override;
    int OnCallback(int id, int value) override;
    void OnIdle() override;
    bool OnControlChange(CControl* control, int id) override;
    void OnComboCommand(uint32_t id) override;
    void OnSwitchCommand(uint32_t id) override;

    CMultiCompDisplay* m_pBands;   // the multiband display, owned
    int64_t m_lStartMs;   // GUI clock when the panel was built: the blink's phase
};

// "Limiter": four knobs, "Link" and "Monitor".
extern const PanelSpec kLimiterPanel;
class CLimiterComponent : public CTablePanelOf<kLimiterPanel, CGainMeterPanel> {
public:
    CLimiterComponent();
};

// "Maximizer": four knobs.
extern const PanelSpec kMaximizerPanel;
using CMaximizerComponent = CTablePanelOf<kMaximizerPanel>;

// "Distortion": four knobs, the shaper combo on "DistType" and "Hq".
extern const PanelSpec kDistortionPanel;
using CDistortionComponent = CTablePanelOf<kDistortionPanel>;

// "Folder": four knobs, the stage combo, the "Soft"/"Hard" pair on "mode" and "HQ".
extern const PanelSpec kFolderPanel;
using CFolderComponent = CTablePanelOf<kFolderPanel>;

// "SoftClip": eight knobs and four switches. The module has two parameters named "Dist": the
// knob 6005 edits the amount, the switch 6151 the on/off switch of the distortion stage (it
// shows the name "Dist" once bound).
extern const PanelSpec kSoftClipPanel;
using CClipperComponent = CTablePanelOf<kSoftClipPanel>;

// "PanSpread": four knobs and the band combo on "Mode".
extern const PanelSpec kPanSpreadPanel;
using CStereoEnhancerComponent = CTablePanelOf<kPanSpreadPanel>;

// "BoostFilter" (the module "Boost"): four knobs, the "Soft"/"Hard" pair on "Analog" (Soft 1,
// Hard 0) and the stage combo on "Type".
extern const PanelSpec kBoostFilterPanel;
using CBoostFilterComponent = CTablePanelOf<kBoostFilterPanel>;

// "BitShuffle" (the module's bit map): four knobs at the left beside the display, the
// bit-pattern editor over the right 20 cells and six text buttons under it that reset,
// shuffle, rotate, mirror or randomise the map. "Bits" sets how many cells the editor shows.
class CBitPatternDisplay;
extern const PanelSpec kBitShufflePanel;
class CBitManglerComponent : public CTablePanelOf<kBitShufflePanel> {
public:
    CBitManglerComponent();
    ~CBitManglerComponent() override;
    DECLARE_MESSAGE_MAP()

    void CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame) override;
    void AttachMachine() override;
    bool OnControlChange(CControl* control, int id) override;
    void PollMachine() override;
    void OnSwitchCommand(uint32_t id) override;

    // What a button does to the 16 entries of a map with `shown` cells (held to 1..16).
    static void ApplyButton(uint32_t id, int* entries, int shown);

    CBitPatternDisplay* m_pPattern;
};
