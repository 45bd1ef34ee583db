#pragma once
// The editor panels of the modulator modules.
#include "panels/TablePanel.h"

// "S&H": four knobs, the "Slew" combo, the "Sync" and "Trigger" switches.
extern const PanelSpec kSampleHoldPanel;
using CSampleHoldComponent = CTablePanelOf<kSampleHoldPanel>;

// "Clock": four knobs, the "Mode" combo, the "Bipolar" and "Free Run" switches.
extern const PanelSpec kClockSignalPanel;
using CClockSignalComponent = CTablePanelOf<kClockSignalPanel>;
