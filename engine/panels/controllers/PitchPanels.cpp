// The panels of the pitch and phase controllers.
#include "modules/controllers/Phase.h"
#include "panels/controllers/ControllerPanels.h"

namespace {

constexpr PanelRow kPhaseRows[] = {
    Knob(6001, 0, Bind<&CPhase::m_pPhase>),
    Knob(6002, 1, Bind<&CPhase::m_pFine>),
    Knob(6003, 2, Bind<&CPhase::m_pMod>),
    Knob(6004, 3, Bind<&CPhase::m_pPolarity>),
    Switch(6151, "hq", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CPhase::m_pHQ>),
    Switch(6152, "neg", At(kGridSX | kGridX0), At(kGridUpper), Bind<&CPhase::m_pNeg>),
};

}   // namespace

constexpr PanelSpec kPhasePanel = MakePanelSpec("Phase", 10, 6, 2, kPhaseRows);
