#pragma once
// The editor panels of the controller modules.
#include "panels/TablePanel.h"

// "Phase": four knobs ("Phase", "Fine", "Mod", "Polarity") and the "hq" and "neg" switches.
extern const PanelSpec kPhasePanel;
using CPhaseComponent = CTablePanelOf<kPhasePanel>;
