// The panel of the attack-decay-sustain-release envelope.
#include "Param.h"
#include "modules/modulators/Envelope.h"
#include "panels/modulators/ModulatorPanels.h"

namespace {

constexpr const char* kCurveItems[] = {"Linear", "Exp", "Log", "Hermite"};

constexpr PanelRow kEnvelopeRows[] = {
    Knob(6001, 0, Bind<&CEnvelope::m_pA>),
    Knob(6002, 1, Bind<&CEnvelope::m_pD>),
    Knob(6003, 2, Bind<&CEnvelope::m_pS>),
    Knob(6004, 3, Bind<&CEnvelope::m_pR>),
    Combo(6021, "curve", 9, kCurveItems, At(kGridX0 | kGridCX, 84).Plus(WideCellShift), At(kGridComboY),
          Bind<&CEnvelope::m_pCurve>),
    Switch(6151, "trigger", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CEnvelope::m_pTrigger>),
    Switch(6152, "bipolar", At(kGridSX | kGridX0), At(kGridUpper), Bind<&CEnvelope::m_pBipolar>),
    Switch(6153, "inv", At(kGridSX | kGridX0, 50), At(kGridBottom), Bind<&CEnvelope::m_pInv>),
    Switch(6154, "clk", At(kGridSX | kGridX0, 50), At(kGridUpper), Bind<&CEnvelope::m_pClick>),
};

}   // namespace

constexpr PanelSpec kEnvelopePanel = MakePanelSpec("ADSR", 10, 6, 1, kEnvelopeRows);
