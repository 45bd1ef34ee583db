// The panel of the attack-decay-sustain-release envelope.
#include "Param.h"
#include "modules/modulators/Envelope.h"
#include "panels/modulators/ModulatorPanels.h"

namespace {

// The third item is "Log" here, where the drawn curves have "Cubic", so the lists cannot be
// shared.
constexpr const char* kCurveItems[] = {"Linear", "Exp", "Log", "Hermite"};

// The knobs follow the stages in order, from 6001. "inv" sits at the bottom and "clk" above it,
// the reverse of the "Envelope" panel.
constexpr auto kEnvelopeRows =
    Rows(Knobs(6001, {Bind<&CEnvelope::m_pA>, Bind<&CEnvelope::m_pD>, Bind<&CEnvelope::m_pS>, Bind<&CEnvelope::m_pR>}),
         Combo(6021, "curve", 9, kCurveItems, At(kGridX0 | kGridCX, 84).Plus(WideCellShift), At(kGridComboY),
               Bind<&CEnvelope::m_pCurve>),
         Switch(6151, "trigger", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CEnvelope::m_pTrigger>),
         Switch(6152, "bipolar", At(kGridSX | kGridX0), At(kGridUpper), Bind<&CEnvelope::m_pBipolar>),
         Switch(6153, "inv", At(kGridSX | kGridX0, 50), At(kGridBottom), Bind<&CEnvelope::m_pInv>),
         Switch(6154, "clk", At(kGridSX | kGridX0, 50), At(kGridUpper), Bind<&CEnvelope::m_pClick>));

}   // namespace

// A quarter of the width of the normal "Envelope" panel.
constexpr PanelSpec kEnvelopePanel = MakePanelSpec("ADSR", 10, 6, 1, kEnvelopeRows);
