// The panels of the amplifier-category modules and of the patch's output module.
#include <cmath>

#include "Output.h"
#include "Param.h"
#include "editor/CommandIds.h"
#include "gui/Controls.h"
#include "gui/Display.h"
#include "gui/WaveControl.h"
#include "modules/controllers/Amplifier.h"
#include "modules/controllers/Inverter.h"
#include "modules/controllers/MidSide.h"
#include "modules/controllers/Mixer.h"
#include "modules/controllers/Stereo.h"
#include "panels/controllers/ControllerPanels.h"

namespace {

// "Punch Mode" 0 edits "Velocity" with the second knob, anything else "Punch".
bool PunchChosen(const CMachine* m)
{
    const auto* a = dynamic_cast<const CAmplifier*>(m);
    return a && a->m_pPunchMode && a->m_pPunchMode->m_fValue != 0.0f;
}
// The entry of the pair ("Punch", "Velocity") the second knob edits.
int PunchPick(const CMachine* m)
{
    return PunchChosen(m) ? 0 : 1;
}

constexpr PanelRow kAmplifierRows[] = {
    Knob(6001, 0, Bind<&CAmplifier::m_pAmp>),
    Knob(6002, 1, Bind<&CAmplifier::m_pPunch>).Pair(Bind<&CAmplifier::m_pVelocity>, PunchPick),
    Knob(6003, 2, Bind<&CAmplifier::m_pPan>),
    Knob(6004, 3, Bind<&CAmplifier::m_pMod>),
    Switch(6151, "trigger", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CAmplifier::m_pTrigger>),
    Switch(6153, "declick", At(kGridSX | kGridX0), At(kGridUpper), Bind<&CAmplifier::m_pDeclick>),
    Radio(6155, "velocity", At(kGridSX | kGridX0, 50), At(kGridBottom), Bind<&CAmplifier::m_pPunchMode>, 0),
    Radio(6156, "punch", At(kGridSX | kGridX0, 50), At(kGridUpper), Bind<&CAmplifier::m_pPunchMode>, 1),
    Switch(6152, "gate", At(kGridSX | kGridX0, 108), At(kGridBottom), Bind<&CAmplifier::m_pGate>),
    Switch(6154, "panorama", At(kGridSX | kGridX0, 95), At(kGridUpper), Bind<&CAmplifier::m_pPanorama>),
};

constexpr auto kOutputRows =
    Knobs(6001, {Bind<&COutput::m_pVolume>, Bind<&COutput::m_pPan>, Bind<&COutput::m_pDC>, Bind<&COutput::m_pClip>});

constexpr const char* kMixTypeItems[] = {"Add", "Sub", "Ringmod", "2*Mono", "Xor", "Greater"};

constexpr auto kMixerRows =
    Rows(Knobs(6001, {Bind<&CMixer::m_pMix>, Bind<&CMixer::m_pAmp>, Bind<&CMixer::m_pPan>, Bind<&CMixer::m_pMod>}),
         Combo(6021, "Type", 9, kMixTypeItems, At(kGridCX | kGridX0, 84), At(kGridComboY), Bind<&CMixer::m_pMixType>));

constexpr const char* kPanLawItems[] = {"-0.0 dB", "-3.0 dB", "-4.5 dB", "-6.0 dB"};

// The first switch lies in the bottom row, the second above it.
constexpr auto kStereoRows = Rows(
    Knobs(6001, {Bind<&CStereo::m_pLeft>, Bind<&CStereo::m_pRight>, Bind<&CStereo::m_pPan>, Bind<&CStereo::m_pMod>}),
    Switch(6151, "Stereo Invert", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CStereo::m_pInvert>),
    Switch(6152, "Antiphase", At(kGridSX | kGridX0), At(kGridUpper), Bind<&CStereo::m_pAntiPhase>),
    Combo(6021, "Pan Law", 8, kPanLawItems, At(kGridCX | kGridX0, 91), At(kGridComboY), Bind<&CStereo::m_pPanLaw>));

constexpr auto kInverterRows = Knobs(
    6001,
    {Bind<&CInverter::m_pAmp>, Bind<&CInverter::m_pPolarity>, Bind<&CInverter::m_pMod>, Bind<&CInverter::m_pOffset>});

constexpr const char* kMidSideModeItems[] = {"Mix", "Mid Only", "Side Only"};

// The module plays "Type" 1 as mono and anything else as stereo.
bool MonoType(const CMachine* m)
{
    const auto* s = dynamic_cast<const CMidSide*>(m);
    return s && s->m_pType && s->m_pType->m_fValue == 1.0f;
}

constexpr auto kMidSideRows = Rows(
    Knobs(6001,
          {Bind<&CMidSide::m_pMid>, Bind<&CMidSide::m_pSide>, Bind<&CMidSide::m_pPolarity>, Bind<&CMidSide::m_pPan>}),
    Combo(6021, "mode", 9, kMidSideModeItems, At(kGridCX | kGridX0, 84).Plus(WideCellShift), At(kGridComboY),
          Bind<&CMidSide::m_pMode>),
    Radio(6151, "Stereo", At(kGridSX | kGridX0), At(kGridUpper), Bind<&CMidSide::m_pType>, 0),
    Radio(6152, "Mono", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CMidSide::m_pType>, 1));

}   // namespace

constexpr PanelSpec kAmplifierPanel = MakePanelSpec("Amplifier", 10, 6, 6, kAmplifierRows);
constexpr PanelSpec kOutputPanel = MakePanelSpec("Output", 10, 6, 7, kOutputRows);
constexpr PanelSpec kMixerPanel = MakePanelSpec("Mixer", 10, 6, 6, kMixerRows);
constexpr PanelSpec kStereoPanel = MakePanelSpec("Stereo", 10, 6, 6, kStereoRows);
constexpr PanelSpec kInverterPanel = MakePanelSpec("Inverter", 10, 6, 6, kInverterRows);
constexpr PanelSpec kMidSidePanel = MakePanelSpec("Mid/Side", 10, 6, 6, kMidSideRows);

// ---------------------------------------------------------------------------------------
// Amplifier

CAmplifierComponent::CAmplifierComponent() : CTablePanelOf(6155, 6156, PunchChosen) {}

void CAmplifierComponent::OnSwitchCommand(uint32_t id)
{
    CRadioPairPanel::OnSwitchCommand(id);
    if (id != 6155 && id != 6156) return;
    CAmplifier* m = dynamic_cast<CAmplifier*>(m_pMachine);
    if (!m) return;
    // The second knob follows the choice at once, and so do the wires drawn to it.
    if (CControl* knob = ControlOf(6002))
        if (m->m_pPunch && m->m_pVelocity) knob->SetParams2(PunchPick(m), m->m_pPunch, m->m_pVelocity);
    if (m_pFrame) m_pFrame->InvalidateChildren();
    if (CComponent* canvas = dynamic_cast<CComponent*>(m_pInstrumentWindow)) canvas->InvalidateWires(false);
}

// ---------------------------------------------------------------------------------------
// Output

void COutputComponent::AttachMachine()
{
    CTablePanel::AttachMachine();
    // The window links the control panel's volume control with this panel's "Volume" knob.
    if (m_pMachine && m_pInstrumentWindow) CCmdTarget::DispatchCommand(m_pInstrumentWindow, kCmdLinkOutputDisplay);
}

void COutputComponent::OnIdle()
{
    CTablePanel::OnIdle();
    COutput* m = dynamic_cast<COutput*>(m_pMachine);
    CWaveControl* view = m_pDisplay ? m_pDisplay->m_pWave : nullptr;
    if (!m || !view) return;
    // A full-height wave is a signal at the output's scale.
    const float scale = m->m_fOutputScale;
    view->m_fGain = std::isfinite(scale) && scale > 0.0f ? 1.0f / scale : 1.0f;
    view->m_fTimeDivisor = 1.0f;
}

// ---------------------------------------------------------------------------------------
// Mixer

CMixerComponent::CMixerComponent() : m_bWarning(false) {}

void CMixerComponent::CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame)
{
    CTablePanel::CreatePanel(x, y, background, style, frame);
    m_bWarning = false;
}

void CMixerComponent::PollMachine()
{
    CMixer* m = dynamic_cast<CMixer*>(m_pMachine);
    CTextControl* status = m_pDisplay ? m_pDisplay->m_pStatus : nullptr;
    if (!m || !status) return;
    // Written again on every tick while the module warns, so a knob's status lasts one tick.
    if (m->m_bTooManyInputs) {
        m_bWarning = true;
        status->SetIdleText("  Too many inputs");
        status->m_iMouseEvent = 0;
    } else if (m_bWarning) {
        m_bWarning = false;
        status->SetIdleText("");
        status->m_iMouseEvent = 0;
    }
}

// ---------------------------------------------------------------------------------------
// Mid/Side

CMidSideComponent::CMidSideComponent() : CTablePanelOf(6151, 6152, MonoType) {}

void CMidSideComponent::AttachMachine()
{
    CRadioPairPanel::AttachMachine();
    ShowMode();
}

void CMidSideComponent::OnIdle()
{
    CRadioPairPanel::OnIdle();
    ShowMode();
}

void CMidSideComponent::ShowMode()
{
    // The module plays "Mode" 1 and 2 (and what lies between them and 3) as themselves and
    // every other value as "Mix": the menu shows that item, while the combo keeps the stored
    // value, so nothing is written.
    CMidSide* m = dynamic_cast<CMidSide*>(m_pMachine);
    CCombo* combo = dynamic_cast<CCombo*>(ControlOf(6021));
    if (!m || !m->m_pMode || !combo || !combo->m_pMenu || combo->GetParam() != m->m_pMode) return;
    const float v = m->m_pMode->m_fValue;
    const int item = v >= 1.0f && v < 3.0f ? int(v) : 0;
    if (combo->m_pMenu->m_iSelected != item) combo->m_pMenu->SelectItem(item);
}
