// The "FM" operator's panel: a normal and an advanced layout (three cells taller, a second knob
// row and five more switches), chosen by the module's "Adv"; the ratio and the modulation index
// shown as the module plays them.
#include <cmath>
#include <cstdio>

#include "Param.h"
#include "gui/Composites.h"
#include "gui/Display.h"
#include "modules/controllers/FM.h"
#include "panels/controllers/ControllerPanels.h"

namespace {

// The places that depend on the layout: A is 1 in the advanced layout; k is 1 on cells wider
// than 20 pixels.
int WideCell(const PanelGrid& g)
{
    return g.U > 20 ? 1 : 0;
}
// B, the base of the combo row.
template <int A>
int ComboBase(const PanelGrid& g)
{
    return A ? g.T + g.KY + g.U / 10 - 2 : g.T;
}
template <int A>
int ModeComboY(const PanelGrid& g)
{
    return ComboBase<A>(g) - 4 + g.Y0 + g.CY + g.KY + g.KY0;
}
template <int A>
int WaveComboY(const PanelGrid& g)
{
    return ComboBase<A>(g) + g.Y0 + g.CY + g.KY + g.KY0;
}
int WaveComboX(const PanelGrid& g)
{
    return g.X0 + g.CX + 2 + g.r(115 + 8 * WideCell(g));
}
// The switch rows: BOTTOM + A (r(1) - SH) and BOTTOM + r(A + 1) - (A + 1) SH.
template <int A>
int SecondRowY(const PanelGrid& g)
{
    return g.BOTTOM + A * (g.r(1) - g.SH);
}
template <int A>
int ThirdRowY(const PanelGrid& g)
{
    return g.BOTTOM + g.r(A + 1) - (A + 1) * g.SH;
}

bool AdvancedFM(const CMachine* m)
{
    return CFMComponent::Advanced(m);
}
int FMLayout(const CMachine* m)
{
    return CFMComponent::Advanced(m) ? 1 : 0;
}

constexpr const char* kModeItems[] = {"FMLin", "FMExp", "PM", "ModLin", "ModExp", "ModPM"};
constexpr const char* kWaveItems[] = {"Saw", "Sqr", "Tri", "Ramp", "Sine"};

// The mode combo of both layouts: five characters wide, six on wide cells, so the panel makes
// it itself (before the table's attach, which then binds it).
template <int A>
constexpr PanelRow ModeCombo()
{
    return Combo(6022, "mode", 5, kModeItems, At(kGridX0 | kGridCX, 80), At(0).Plus(ModeComboY<A>),
                 Bind<&CFM::m_pMode>)
        .AtAttach();
}

constexpr auto kFMPlainRows =
    Rows(Knobs(6001, {Bind<&CFM::m_pRatio>, Bind<&CFM::m_pModIndex>, Bind<&CFM::m_pFreq>, Bind<&CFM::m_pPhase>}),
         ModeCombo<0>(),
         Combo(6021, "wave", 4, kWaveItems, At(0).Plus(WaveComboX), At(0).Plus(WaveComboY<0>), Bind<&CFM::m_pWave>),
         Switch(6151, "trigger", At(kGridSX | kGridX0), At(0).Plus(SecondRowY<0>), Bind<&CFM::m_pTrig>),
         Switch(6152, "harmonic", At(kGridSX | kGridX0), At(0).Plus(ThirdRowY<0>), Bind<&CFM::m_pHarm>),
         Switch(6153, "aa", At(kGridSX | kGridX0, 40), At(0).Plus(ThirdRowY<0>), Bind<&CFM::m_pHQ>),
         Switch(6155, "adv", At(kGridSX | kGridX0, 40), At(0).Plus(SecondRowY<0>), Bind<&CFM::m_pAdv>));

// The advanced layout's own rows are made (and bound) only for a module with "Adv" on.
constexpr auto kFMAdvancedRows =
    Rows(Knobs(6001, {Bind<&CFM::m_pRatio>, Bind<&CFM::m_pModIndex>, Bind<&CFM::m_pFreq>, Bind<&CFM::m_pPhase>}),
         Knobs(6005, {Bind<&CFM::m_pExtMod>, Bind<&CFM::m_pExtMix>, Bind<&CFM::m_pPolar>, Bind<&CFM::m_pFeedback>}, 1)
             .If(AdvancedFM),
         ModeCombo<1>(),
         Combo(6021, "wave", 4, kWaveItems, At(0).Plus(WaveComboX), At(0).Plus(WaveComboY<1>), Bind<&CFM::m_pWave>),
         Switch(6154, "fmtz", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CFM::m_pTZ>).If(AdvancedFM),
         Switch(6151, "trigger", At(kGridSX | kGridX0), At(0).Plus(SecondRowY<1>), Bind<&CFM::m_pTrig>),
         Switch(6152, "harmonic", At(kGridSX | kGridX0), At(0).Plus(ThirdRowY<1>), Bind<&CFM::m_pHarm>),
         Switch(6153, "aa", At(kGridSX | kGridX0, 40), At(0).Plus(ThirdRowY<1>), Bind<&CFM::m_pHQ>),
         Switch(6155, "adv", At(kGridSX | kGridX0, 40), At(0).Plus(SecondRowY<1>), Bind<&CFM::m_pAdv>),
         Switch(6156, "ini", At(kGridSX | kGridX0, 33), At(kGridBottom), Bind<&CFM::m_pIni>).If(AdvancedFM),
         Switch(6157, "dc", At(kGridSX | kGridX0, 66), At(kGridBottom), Bind<&CFM::m_pDC>).If(AdvancedFM),
         Switch(6158, "pmf", At(kGridSX | kGridX0, 99), At(kGridBottom), Bind<&CFM::m_pPMF>).If(AdvancedFM),
         Switch(6159, "exs", At(kGridSX | kGridX0, 132), At(kGridBottom), Bind<&CFM::m_pExS>).If(AdvancedFM));

constexpr PanelLayout kFMLayouts[] = {Layout(kFMAdvancedRows)};

constexpr PanelSpec FMSpec(int heightBase)
{
    return PanelSpec{"FM", 10, heightBase, 2, Layout(kFMPlainRows), kFMLayouts, 1, FMLayout};
}

// A knob's value, 0 when it is no number.
float Finite(const CParam* p)
{
    return p && std::isfinite(p->m_fValue) ? p->m_fValue : 0.0f;
}

}   // namespace

constexpr PanelSpec kFMPanel = FMSpec(6);
constexpr PanelSpec kFMAdvancedPanel = FMSpec(9);

CFMComponent::CFMComponent()
{
    m_szLabel[0] = 0;
}

bool CFMComponent::Advanced(const CMachine* m)
{
    const CFM* f = dynamic_cast<const CFM*>(m);
    return f && AdvancedOn(f->m_pAdv);
}

void CFMComponent::CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame)
{
    ChooseSpec(kFMPanel, kFMAdvancedPanel, FMLayout);
    CTablePanel::CreatePanel(x, y, background, style, frame);
    if (const PanelRow* row = RowOf(6022)) {
        PanelRow mode = *row;
        mode.comboWidth = 5 + WideCell(m_Grid);
        MakeControl(mode);
    }
    // The "adv" LED reports straight to the panel's callback, which has the frame build the
    // panel again; nothing of the LED is touched once the callback answers handled.
    CSwitch* adv = dynamic_cast<CSwitch*>(ControlOf(6155));
    if (adv && adv->m_pButton) {
        adv->m_pButton->m_pOwner = nullptr;
        adv->m_pButton->m_pCallbackTarget = this;
        adv->m_pButton->m_uCommandId = 6155;
    }
}

int CFMComponent::OnCallback(int id, int value)
{
    if (id == 6155) {
        OnSwitchCommand(6155);
        // The canvas outlives the panel, which the frame deletes and builds again in the
        // other layout: nothing of this panel is touched after the notification.
        CPulldownHost* canvas = m_pFrame ? dynamic_cast<CPulldownHost*>(m_pFrame->m_pParent) : nullptr;
        NotifyFrame(kFrameRebuildPanel);
        if (canvas) canvas->InvalidateWires(false);
        return 1;
    }
    return CTablePanel::OnCallback(id, value);
}

void CFMComponent::RatioText(float r, bool harmonic, char* out, int size)
{
    if (!out || size <= 0) return;
    if (!std::isfinite(r)) r = 0.0f;
    const float c = 31.0f * r;
    if (r < 0.0f)
        std::snprintf(out, size_t(size), "1/%2.2f", double(harmonic ? std::floor(1.5f - c) : 1.0f - c));
    else
        std::snprintf(out, size_t(size), "%2.2f/1", double(harmonic ? std::floor(c + 1.5f) : c + 1.0f));
}

bool CFMComponent::OnControlChange(CControl* control, int id)
{
    if (id != 6001 && id != 6002) return false;
    CFM* m = dynamic_cast<CFM*>(m_pMachine);
    CParam* p = control ? control->GetParam() : nullptr;
    if (!m || !p || !m->m_pRatio || !m->m_pModIndex) return false;
    char text[64];
    if (id == 6001) {
        RatioText(Finite(m->m_pRatio), m->m_pHarm && m->m_pHarm->m_fValue == 1.0f, text, int(sizeof text));
        std::snprintf(m_szLabel, sizeof m_szLabel, "%s%s|", "M/CRatio:", text);
    } else {
        std::snprintf(text, sizeof text, "(%2.2f)", double(m->m_pModIndex->GetPitchRange() * Finite(m->m_pModIndex)));
        std::snprintf(m_szLabel, sizeof m_szLabel, "%s%s|", "ModIndex:", text);
    }
    ReportParamEdit(true, control, "%s%3d", m_szLabel, p->GetValue());
    return true;
}
