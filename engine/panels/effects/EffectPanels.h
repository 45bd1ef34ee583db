#pragma once
// The editor panels of the echo and modulation effect modules.
#include <cstdint>

#include "panels/TablePanel.h"

class CControl;

// "Delay": eight knobs and the "Dry Out", "Filter" and "Antiphase" switches on the bottom row.
extern const PanelSpec kEchoPanel;
using CEchoComponent = CTablePanelOf<kEchoPanel>;

// "Reverb": twelve knobs, the "Type" combo, four switches and the "Early" slider under the
// level slider. The switch captioned "early" is the modulation switch "Mod" and is shown
// under that name once bound.
extern const PanelSpec kReverbPanel;
using CReverbComponent = CTablePanelOf<kReverbPanel>;

// "Phaser": four knobs, the stage combo, the "InvPhase" and "Neg FB" switches.
extern const PanelSpec kPhaserPanel;
using CPhaserComponent = CTablePanelOf<kPhaserPanel>;

// "PitchShift": four knobs and the "Type" combo of its one kind.
extern const PanelSpec kPitchShiftPanel;
using CPitchShiftComponent = CTablePanelOf<kPitchShiftPanel>;

// "Repeater": four knobs and the "trigger" switch; it words the interval in beats and the
// repeat count itself.
extern const PanelSpec kRepeaterPanel;
class CRepeaterComponent : public CTablePanelOf<kRepeaterPanel> {
public:
    CRepeaterComponent();

    bool OnControlChange(CControl* control, int id) override;

    // The label of the last interval or repeat text, cut to the status line.
    char m_szLabel[kPanelStatusSize];
};

// "Chorus": two knob rows, or three with "Adv" on (the panel is built again when it flips),
// two combos, six switches and a slider column at the display's right edge. "Flt FB" and
// "Flt CH" exclude each other; the status line rests on a warning while the module has to
// skip voices of an outside sweep source.
extern const PanelSpec kChorusPanel;   // "Adv" off: 9 cells high
extern const PanelSpec kChorusAdvancedPanel;   // "Adv" on: 12 cells high
class CChorusComponent : public CTablePanelOf<kChorusPanel> {
public:
    CChorusComponent();

    void CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame) override;
    void AttachMachine() override;
    int OnCallback(int id, int value) override;
    void OnSwitchCommand(uint32_t id) override;
    void PollMachine() override;

    // Whether a module's "Adv" puts the panel in advanced mode (above 0 and finite).
    static bool Advanced(const CMachine* m);

    uint8_t m_bVoiceWarning;   // the status line rests on the voice warning
};
