// The panels of the comb and allpass filters.
#include "Param.h"
#include "editor/InstrumentWindow.h"
#include "gui/Composites.h"
#include "modules/filters/Comb.h"
#include "modules/filters/kernels/FilterCode.h"
#include "panels/filters/FilterPanels.h"

namespace {

enum : int { kTuningKnob = 6001, kKeyTrackSwitch = 6151 };

// The parameter that tunes the filter: "Scale" while key tracking is 1, else "Freq".
CParam* Tuning(CMachine* m)
{
    CDelayLoopFilter* f = dynamic_cast<CDelayLoopFilter*>(m);
    if (!f) return nullptr;
    return f->m_pKybdTrk && f->m_pKybdTrk->m_fValue == 1.0f ? f->m_pScale : f->m_pFreq;
}

constexpr PanelRow kDelayLoopRows[] = {
    Knob(kTuningKnob, 0, &Tuning),
    Knob(6002, 1, Bind<&CDelayLoopFilter::m_pFback>),
    Knob(6003, 2, Bind<&CDelayLoopFilter::m_pDamp>),
    Knob(6004, 3, Bind<&CDelayLoopFilter::m_pPolarity>),
    Switch(kKeyTrackSwitch, "kybdtrk", At(kGridSX | kGridX0), At(kGridBottom), Bind<&CDelayLoopFilter::m_pKybdTrk>),
};

}   // namespace

constexpr PanelSpec kCombFilterPanel = MakePanelSpec("CombFilter", 10, 6, 3, kDelayLoopRows);
constexpr PanelSpec kAllpassFilterPanel = MakePanelSpec("AllpassFilter", 10, 6, 3, kDelayLoopRows);

CDelayLoopFilterComponent::CDelayLoopFilterComponent(const PanelSpec& spec) : CTablePanel(spec) {}

void CDelayLoopFilterComponent::OnSwitchCommand(uint32_t id)
{
    CDelayLoopFilter* f = dynamic_cast<CDelayLoopFilter*>(m_pMachine);
    // The whole change (the ramps, the tuning's settings, which move through the edit verb
    // inside, and the switch's value) runs under the patch-edit lock: no block plays half of it.
    CEditHost* host = EditHost();
    if (host) host->BeginPatchEdit();

    // The comb jumps to its new delay length with the next block instead of gliding there.
    if (f && dynamic_cast<CCombFilter*>(f))
        for (int channel = 0; channel < 2; channel++)
            if (FilterCode* k = f->Kernel(0, channel)) k->m_CutoffRamp.SetIdle();

    if (id == uint32_t(kKeyTrackSwitch) && f && f->m_pKybdTrk && f->m_pFreq && f->m_pScale) {
        const bool switchingOn = f->m_pKybdTrk->m_fValue == 0.0f;
        CParam* inUse = switchingOn ? f->m_pScale : f->m_pFreq;
        CParam* other = switchingOn ? f->m_pFreq : f->m_pScale;
        CopyParamSettings(inUse, other);
        CControl* knob = ControlOf(kTuningKnob);
        if (knob) knob->SetParam(inUse);
        // The host's automation slot follows the parameter now in use; a stored index outside
        // the slots names no slot (the commands beyond them are other commands).
        const int slot = inUse->m_iAutomationIndex;
        AssignSlotToControl(m_pInstrumentWindow, knob, slot);
        CStandardComponent::OnSwitchCommand(id);
        RedrawFrameAndWires(this);
    } else {
        CStandardComponent::OnSwitchCommand(id);
    }

    if (host) host->EndPatchEdit();
}
