// The panels of the signal modulators: sample and hold, clock.
#include "modules/modulators/ClockSignal.h"
#include "modules/modulators/SampleHold.h"
#include "panels/modulators/ModulatorPanels.h"

namespace {

// The combo of a wide cell moves right by half a cell.
int WideCellShift(const PanelGrid& g)
{
    return g.U <= 20 ? 0 : g.U / 2;
}

constexpr const char* kSlewItems[] = {"Up", "Down", "Both", "None"};

constexpr PanelRow kSampleHoldRows[] = {
    Knob(6001, 0, Bind<&CSampleHold::m_pRate>),
    Knob(6002, 1, Bind<&CSampleHold::m_pCurve>),
    Knob(6003, 2, Bind<&CSampleHold::m_pPhase>),
    Knob(6004, 3, Bind<&CSampleHold::m_pAmount>),
    Combo(6021, "Slew", 10, kSlewItems, At(kGridCX | kGridX0, 77), At(kGridComboY), Bind<&CSampleHold::m_pSlew>),
    Switch(6151, "Sync", At(kGridSX | kGridX0), At(kGridUpper), Bind<&CSampleHold::m_pSync>),
    Switch(6152, "Trigger", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CSampleHold::m_pTrigger>),
};

constexpr const char* kClockModeItems[] = {"Saw", "Square", "Triangle", "Sine"};

constexpr PanelRow kClockSignalRows[] = {
    Knob(6001, 0, Bind<&CClockSignal::m_pRate>),
    Knob(6002, 1, Bind<&CClockSignal::m_pAmp>),
    Knob(6003, 2, Bind<&CClockSignal::m_pPhase>),
    Knob(6004, 3, Bind<&CClockSignal::m_pBias>),
    Combo(6021, "Mode", 9, kClockModeItems, At(kGridX0 | kGridCX, 84).Plus(WideCellShift), At(kGridComboY),
          Bind<&CClockSignal::m_pMode>),
    Switch(6151, "Bipolar", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CClockSignal::m_pBipolar>),
    Switch(6152, "Free Run", At(kGridSX | kGridX0), At(kGridUpper), Bind<&CClockSignal::m_pFreeRun>),
};

}   // namespace

constexpr PanelSpec kSampleHoldPanel = MakePanelSpec("S&H", 10, 6, 1, kSampleHoldRows);
constexpr PanelSpec kClockSignalPanel = MakePanelSpec("Clock", 10, 6, 1, kClockSignalRows);
