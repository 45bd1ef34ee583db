// The panel of the eight resonant filters.
#include <cmath>
#include <new>

#include "Param.h"
#include "gui/Composites.h"
#include "gui/Controls.h"
#include "modules/filters/ResonantFilter.h"
#include "modules/filters/kernels/FilterCode.h"
#include "panels/filters/FilterPanels.h"

namespace {

enum : int {
    kCutoffKnob = 6001,
    kModKnob = 6003,
    kKybdKnob = 6004,
    kModeCombo = 6021,
    kTypeCombo = 6022,
    kFirstType = 6151,
    kSecondType = 6152,
    kModSwitch = 6153,
    kSatSwitch = 6154,
};

bool HasDrive(const CMachine* m)
{
    const CResonantFilter* f = dynamic_cast<const CResonantFilter*>(m);
    return f && f->m_bHasDriveParams && f->m_pSat && f->m_pDrive && f->m_pSatMod;
}

// Knobs 6003 and 6004 edit "Sat" and "Drive" while "Sat/Mod" is 1.
int SatChosen(const CMachine* m)
{
    const CResonantFilter* f = dynamic_cast<const CResonantFilter*>(m);
    return f && f->m_pSatMod && f->m_pSatMod->m_fValue == 1.0f ? 1 : 0;
}

// The module declares the filter type as a pair of names.
bool HasTypePair(const CMachine* m)
{
    const CFilter* f = dynamic_cast<const CFilter*>(m);
    return f && f->m_iTypeNames == 2;
}

// The mode combo lists the mode names of the module's kernels: four, or the first two for the
// filters that have two ("Acid", "MS20"). The panel lists the kernels' own names at attach.
constexpr const char* kFourModes[] = {"Lowpass", "Highpass", "Bandpass", "Notch"};
constexpr const char* kTwoModes[] = {"Lowpass", "Highpass"};

// The type pair is made by the panel with the module's type names; the rows place it.
template <int N>
constexpr PanelRows<9> StandardFilterRows(const char* const (&modes)[N])
{
    return Rows(
        Knob(kCutoffKnob, 0, Bind<&CResonantFilter::m_pCutoff>), Knob(6002, 1, Bind<&CResonantFilter::m_pReso>),
        Knob(kModKnob, 2, Bind<&CResonantFilter::m_pMod>).Pair(Bind<&CResonantFilter::m_pSat>, &SatChosen),
        Knob(kKybdKnob, 3, Bind<&CResonantFilter::m_pKybd>).Pair(Bind<&CResonantFilter::m_pDrive>, &SatChosen),
        Combo(kModeCombo, "mode", 9, modes, At(kGridCX | kGridX0, 84).Plus(&WideCellShift), At(kGridComboY),
              Bind<&CFilter::m_pMode>),
        Radio(kFirstType, "", At(kGridSX | kGridX0), At(kGridUpper), Bind<&CFilter::m_pType>, 0).If(&HasTypePair),
        Radio(kSecondType, "", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CFilter::m_pType>, 1).If(&HasTypePair),
        Radio(kModSwitch, "Mod", At(kGridSX | kGridX0, 48), At(kGridUpper), Bind<&CResonantFilter::m_pSatMod>, 0)
            .If(&HasDrive),
        Radio(kSatSwitch, "Sat", At(kGridSX | kGridX0, 48), At(kGridBottom), Bind<&CResonantFilter::m_pSatMod>, 1)
            .If(&HasDrive));
}

constexpr PanelRows<9> kStandardFilterRows = StandardFilterRows(kFourModes);
constexpr PanelRows<9> kTwoModeFilterRows = StandardFilterRows(kTwoModes);

constexpr PanelLayout kTwoModeLayout[] = {Layout(kTwoModeFilterRows)};

// Layout 1 for a module with two kernels.
int ModeLayout(const CMachine* m)
{
    const CFilter* f = dynamic_cast<const CFilter*>(m);
    return f && f->m_iFilterCount == 2 ? 1 : 0;
}

// The switch of a "Type" value: 0 or 1 by its integer part, -1 for anything else.
int TypeSwitchIndex(const CParam* type)
{
    if (!type || !std::isfinite(type->m_fValue)) return -1;
    const float t = std::trunc(type->m_fValue);
    return t == 0.0f ? 0 : t == 1.0f ? 1 : -1;
}

void SetLit(CControl* c, bool on)
{
    CSwitch* s = dynamic_cast<CSwitch*>(c);
    if (s && s->m_pButton) s->m_pButton->SetState(on ? 1 : 0);
}

}   // namespace

constexpr PanelSpec kStandardFilterPanel =
    PanelSpec{"StandardFilter", 10, 6, 3, Layout(kStandardFilterRows), kTwoModeLayout, 1, &ModeLayout};

BEGIN_MESSAGE_MAP(CStandardFilterComponent, CStandardComponent)
ON_COMMAND(6021, CStandardFilterComponent, OnModeCombo)
ON_COMMAND(6022, CStandardFilterComponent, OnTypeCombo)
END_MESSAGE_MAP()

CFilter* CStandardFilterComponent::FilterModule() const
{
    return dynamic_cast<CFilter*>(m_pMachine);
}

void CStandardFilterComponent::AttachMachine()
{
    CFilter* f = FilterModule();
    int names = f ? f->m_iTypeNames : 0;
    if (names < 0) names = 0;
    if (names > kFilterTypeNames) names = kFilterTypeNames;
    // The type pair carries the module's own names; made before the rows, which then find
    // their slots taken.
    if (names == 2 && RowOf(kFirstType) && RowOf(kSecondType)) {
        PanelRow first = *RowOf(kFirstType), second = *RowOf(kSecondType);
        first.caption = f->m_pszTypeNames[0] ? f->m_pszTypeNames[0] : "";
        second.caption = f->m_pszTypeNames[1] ? f->m_pszTypeNames[1] : "";
        MakeControl(first);
        MakeControl(second);
    }
    CTablePanel::AttachMachine();
    if (!f) return;

    // The mode names of the kernels, in kernel order; a stored "Mode" beyond them shows the
    // entry the module plays.
    CCombo* mode = dynamic_cast<CCombo*>(ControlOf(kModeCombo));
    if (mode && mode->m_pMenu) {
        mode->m_pMenu->m_iItemCount = 0;
        const int count = f->m_iFilterCount < kFilterModes ? f->m_iFilterCount : kFilterModes;
        for (int i = 0; i < count && i < kMaxPulldownItems; i++) {
            FilterCode* k = f->Kernel(i, 0);
            mode->m_pMenu->AddItem(k ? k->m_szName : "");
        }
        mode->SetParam(f->m_pMode);
        mode->m_iSelected = f->ModeEntry();
        mode->m_pMenu->SelectItem(mode->m_iSelected);
    }

    if (names > 2) {
        PanelRow r = MakeRow(PanelRowKind::Combo, kTypeCombo, "filter type  ", At(kGridCX | kGridX0, 7),
                             At(kGridComboY), nullptr);
        r.comboWidth = 9;
        if (MakeControl(r)) {
            CCombo* type = dynamic_cast<CCombo*>(ControlOf(kTypeCombo));
            if (type && type->m_pMenu)
                for (int i = 0; i < names; i++)
                    type->m_pMenu->AddItem(f->m_pszTypeNames[i] ? f->m_pszTypeNames[i] : "");
            if (type) type->SetParam(f->m_pType);
        }
    }
    ShowType();
}

void CStandardFilterComponent::ShowType()
{
    // By the integer part of "Type"; a stored type beyond the pair lights neither.
    CFilter* f = FilterModule();
    const int t = TypeSwitchIndex(f ? f->m_pType : nullptr);
    SetLit(ControlOf(kFirstType), t == 0);
    SetLit(ControlOf(kSecondType), t == 1);
}

void CStandardFilterComponent::OnSwitchCommand(uint32_t id)
{
    CFilter* f = FilterModule();
    if (!f || !ControlOf(int(id))) return;
    if (id == uint32_t(kFirstType) || id == uint32_t(kSecondType)) {
        CTablePanel::OnSwitchCommand(id);   // lights the pair and writes "Type"
        ShowType();
        return;
    }
    if ((id == uint32_t(kModSwitch) || id == uint32_t(kSatSwitch)) && HasDrive(f)) {
        CResonantFilter* r = static_cast<CResonantFilter*>(f);
        CTablePanel::OnSwitchCommand(id);   // lights the pair and writes "Sat/Mod"
        const int s = id == uint32_t(kSatSwitch) ? 1 : 0;
        if (CControl* k = ControlOf(kModKnob)) k->SetParams2(s, r->m_pMod, r->m_pSat);
        if (CControl* k = ControlOf(kKybdKnob)) k->SetParams2(s, r->m_pKybd, r->m_pDrive);
        RedrawFrameAndWires(this);
    }
}

void CStandardFilterComponent::OnModeCombo()
{
    OnComboCommand(kModeCombo);
    CFilter* f = FilterModule();
    CControl* combo = ControlOf(kModeCombo);
    if (!f || !combo) return;
    const float chosen = combo->GetValue();
    if (!std::isfinite(chosen)) return;
    const int n = int(chosen);
    if (n < 0 || n >= f->m_iFilterCount || n >= kFilterModes || !f->Kernel(n, 0)) return;
    // The module's block compares its entry with "Mode": with both set here it does not
    // switch (and reset) again.
    f->m_iSelected = n;
    if (f->m_pMode) f->m_pMode->SetValue(float(n));
    f->m_pFilter = f->Kernel(n, 0);
}

void CStandardFilterComponent::OnTypeCombo()
{
    CFilter* f = FilterModule();
    CControl* combo = ControlOf(kTypeCombo);
    if (!f || !combo || !f->m_pType) return;
    const float chosen = combo->GetValue();
    if (std::isfinite(chosen) && chosen >= 0.0f) f->m_pType->SetValue(chosen);
}

void RedrawFrameAndWires(CComponent* panel)
{
    CWindowPanel* frame = panel ? panel->m_pFrame : nullptr;
    if (!frame) return;
    frame->InvalidateChildren();
    if (CComponent* canvas = dynamic_cast<CComponent*>(frame->m_pParent)) canvas->InvalidateWires(false);
}
