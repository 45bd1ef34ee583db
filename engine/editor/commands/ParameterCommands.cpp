// What the parameter menu and the knob menu do: modulation sources and mode, reset, the
// modulation display, option switches, expression depths, the link to an automation control,
// range and scale choices, the edited side, a new modulator for the parameter, and the knob
// menu's range, MIDI and name commands for an automation control.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Box.h"
#include "EventControl.h"
#include "Instrument.h"
#include "KServer_Interface.h"
#include "KSynth.h"
#include "Machine.h"
#include "MachineRegistry.h"
#include "MsgBox.h"
#include "Param.h"
#include "ParamKinds.h"
#include "editor/ControlPanel.h"
#include "editor/Frame.h"
#include "editor/InstrumentWindow.h"
#include "editor/commands/CanvasGrid.h"
#include "gui/HostForm.h"
#include "gui/Composites.h"
#include "gui/Control.h"
#include "gui/KGUI.h"
#include "gui/PopupMenu.h"
#include "gui/SkinMetrics.h"
#include "modules/controllers/Pitch.h"

namespace {

// A parameter takes at most this many modulation sources; an automation control this many
// parameters.
constexpr int kMaxControlLinks = kMaxControlTargets - 1;
const int kMpeRangeChoices[6] = {2, 4, 12, 24, 48, 96};
// Position of the first source box in a parameter's "Input" ("New" and "-" come first).
constexpr int kSourceMenuFirstBox = 2;
constexpr int kModulatorCategory = 5;   // "Modulator" among the add-module categories

float Clamp01(float v)
{
    if (!(v >= 0.0f)) return 0.0f;   // NaN too
    return v > 1.0f ? 1.0f : v;
}

// The first module type of the Modulator category, from its menu or the registry.
const char* FirstModulatorType(CPopupMenu* menu)
{
    if (menu && menu->m_iCount > 0) return menu->ItemText(0);
    for (int i = 0; i < MachineRegistry.GetCount(); i++) {
        CMachineProxyBase* p = MachineRegistry.Get(i);
        if (p && std::strcmp(p->GetCategory(), kAddModuleCategories[kModulatorCategory]) == 0) return p->GetName();
    }
    return "";
}

// Every parameter of every module of every box of the patch.
template <typename F>
void ForEachParam(CInstrument* patch, F f)
{
    if (!patch) return;
    static const int kAll[kBoxCategories] = {0, 1, 2, 3, 4, 5};
    auto each = [&](CBox* b) {
        for (int c = 0; b && c < b->m_iCount && c < kMaxBoxCandidates; c++) {
            CMachine* m = b->m_pCandidates[c];
            for (int i = 0; m && i < m->m_iParamCount && i < kMaxParams; i++)
                if (m->m_pParams[i]) f(m->m_pParams[i]);
        }
    };
    patch->ForEachBox(kAll, each);
    each(patch->GetOutputBox());
}

// A menu edit of a word the render reads every block (a parameter's curve, scale, response,
// options, modulation mode or expression depths): inside the patch-edit scope of the window,
// which holds the render off while the word changes (no report, as before).
template <class Edit>
void EditInScope(CComponentWindowComponent* window, Edit edit)
{
    window->EnterEditLock(true, true);
    edit();
    window->LeaveEditLock(true, true, false);
}

}   // namespace

// ---------------------------------------------------------------------------------------
// Sources and modulation.

void CInstrumentWindowComponent::OnModulationInput(uint32_t id)
{
    NoteCommand("OnModulationInput", id);
    CParam* p = MenuParam();
    if (!p || !m_pPatch || !m_pSourceMenu || id < kCmdModulationInputFirst || id > kCmdModulationInputLast) return;
    const int item = int(id - kCmdModulationInputFirst) + kSourceMenuFirstBox;
    if (item >= m_pSourceMenu->m_iCount) return;
    char source[kMenuItemTextSize];
    std::snprintf(source, sizeof source, "%s", m_pSourceMenu->ItemText(item));
    CPatchChange change;
    Edit().ToggleModSource(p, CurrentBox(), source, &change);
    InvalidateWires(false);
    if (!change.m_iResult) MsgBox(0, "Sorry, only up to %d modulation sources per parameter !", kMaxModSources);
}

void CInstrumentWindowComponent::OnModulationMode(uint32_t id)
{
    NoteCommand("OnModulationMode", id);
    CParam* p = MenuParam();
    if (p && (id == kCmdModModeLinear || id == kCmdModModeRangeScaled))
        EditInScope(this, [&] { p->m_iModMode = int(id - kCmdModModeLinear); });
}

void CInstrumentWindowComponent::AddModulatorToControl(uint32_t id)
{
    NoteCommand("AddModulatorToControl", id);
    CParam* p = MenuParam();
    CBox* current = CurrentBox();
    CFrame* frame = FindFrame(current);
    if (!p || !m_pPatch || !current || !frame) return;
    // A parameter with all its sources taken gets no new box.
    if (p->m_iSourceCount >= kMaxModSources) {
        MsgBox(0, "Sorry, only up to %d modulation sources per parameter !", kMaxModSources);
        return;
    }
    CBox* box = CreateModuleBox(kModulatorCategory, FirstModulatorType(m_pCategorySubmenus[kModulatorCategory]));
    if (!box) {
        InvalidateWires(false);
        return;
    }
    box->m_iX = canvasgrid::SnapDown(frame->m_rcWindow.left);
    box->m_iY = canvasgrid::SnapDown(frame->m_rcWindow.bottom);
    if (CFrame* f = AddFrameForBox(box)) f->SetWindowPos(m_pZOrder, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    Edit().ToggleModSource(p, current, box->m_szName, nullptr);
    InvalidateWires(false);
}

// ---------------------------------------------------------------------------------------
// The parameter menu's own commands.

void CInstrumentWindowComponent::RouteParamCommand(uint32_t id)
{
    NoteCommand("RouteParamCommand", id);
    switch (id) {
    case kCmdResetParameter: ResetParameter(); break;
    case kCmdToggleParamShowMod: ToggleParamShowModulation(); break;
    case kCmdSetControlMax: SetControlMax(); break;
    case kCmdSetControlMin: SetControlMin(); break;
    case kCmdClearControlRange: ClearControlRange(); break;
    case kCmdLearnMidiControl: LearnMidiControl(); break;
    case kCmdClearMidiControl: ClearMidiControl(); break;
    case kCmdUnlinkControl:
        ClearControlRange();
        UnlinkControl();
        break;
    case kCmdRenameControl: RenameControl(); break;
    default: break;
    }
}

void CInstrumentWindowComponent::ResetParameter()
{
    CParam* p = MenuParam();
    if (!p) return;
    p->m_bChanged = 1;
    p->SetValue(p->m_fDefault);
    p->m_bValueChanged = 1;
    m_pMenuControl->SetValueNotify(p->m_fValue);
}

void CInstrumentWindowComponent::ToggleParamShowModulation()
{
    CParam* p = MenuParam();
    if (!p) return;
    p->m_bShowModulation = p->m_bShowModulation == 0 ? 2 : 0;
    p->m_bChanged = 1;
}

void CInstrumentWindowComponent::OnParameterOption(uint32_t id)
{
    NoteCommand("OnParameterOption", id);
    if (id >= kCmdParamOptionFirst && id <= kCmdParamOptionLast) ToggleParameterOption(int(id - kCmdParamOptionFirst));
}

void CInstrumentWindowComponent::ToggleParameterOption(int position)
{
    CParam* p = MenuParam();
    if (!p || position < 3) return;
    EditInScope(this, [&] {
        for (const ParamOptionSwitch& s : kParamOptionSwitches)
            if (OptionItemPosition(p, s.offer) == position) p->m_iFlags2 ^= s.bit;
    });
}

void CInstrumentWindowComponent::OnExpressionDepth(uint32_t id)
{
    NoteCommand("OnExpressionDepth", id);
    CParam* p = MenuParam();
    if (!p || id < kCmdExpressionDepthFirst || id > kCmdExpressionDepthLast) return;
    const int r = int(id - kCmdExpressionDepthFirst);
    const int group = r / 64, item = r % 64;
    if (group > 3) return;
    const int depth = item <= 16 ? 64 - 8 * item : -64;
    const uint32_t shift = uint32_t(8 * group);
    uint32_t amounts = uint32_t(p->m_iMidiAmounts);
    amounts = (amounts & ~(0xFFu << shift)) | (uint32_t(uint8_t(int8_t(depth))) << shift);
    EditInScope(this, [&] { p->m_iMidiAmounts = int32_t(amounts); });
}

// ---------------------------------------------------------------------------------------
// The link to an automation control.

void AssignSlotToControl(CWindowPanel* window, CControl* knob, int slot)
{
    if (!window || !knob || slot < 0 || slot >= kAutomationSlots) return;
    window->m_pCurrentControl = knob;
    if (CComponent* component = dynamic_cast<CComponent*>(window)) component->m_pCurrentControl = knob;
    if (auto* patchWindow = dynamic_cast<CInstrumentWindowComponent*>(window)) patchWindow->m_pMenuControl = knob;
    CCmdTarget::DispatchCommand(window, kCmdAssignSlotFirst + uint32_t(slot));
}

void CInstrumentWindowComponent::AssignControlSlot(uint32_t id)
{
    NoteCommand("AssignControlSlot", id);
    CParam* p = MenuParam();
    if (!p || !m_pPatch || id < kCmdAssignSlotFirst || id > kCmdAssignSlotLast) return;
    const int s = int(id - kCmdAssignSlotFirst);
    const bool none = id == kCmdAssignNoSlot;
    // The links of the slots are lists the render walks: they change in the edit scope.
    CPatchChange change;
    Edit().LinkControl(p, none ? -1 : s, &change);
    if (change.m_iResult == kLinkSlotFull) {
        MsgBox(0, "Sorry, only up to %d controls per automation control !", kMaxControlLinks);
        return;
    }
    if (change.m_iResult != kLinkDone) return;
    // The host hears the control's new value as one edit of it.
    const bool reported = !none && m_iSubPatchLevel == 0 && m_pServer;
    if (reported) m_pServer->BeginEdit(s);
    m_pMenuControl->SetValueNotify(p->m_fValue);
    InvalidateWires(false);
    // The control panel's knobs are labelled by what their controls drive, and show it.
    UpdateControlPanel();
    if (m_pControlPanel && !none) m_pControlPanel->ShowPage(m_pControlPanel->m_iPage);
    if (m_iSubPatchLevel == 0) PushToHost();
    if (reported) m_pServer->EndEdit(s);
}

// ---------------------------------------------------------------------------------------
// Range and scale choices, the curve and the edited side.

void CInstrumentWindowComponent::SetRangeSelection(uint32_t id)
{
    NoteCommand("SetRangeSelection", id);
    CParam* p = MenuParam();
    if (!p || id < kCmdRangeSelectionFirst || id > kCmdRangeSelectionLast) return;
    const int t = int(id - kCmdRangeSelectionFirst);
    if (t >= int(kCmdMpeRangeFirst - kCmdRangeSelectionFirst) && (p->m_iFlags & kParamMpeRange)) {
        const int k = int(id) - int(kCmdMpeRangeFirst);
        CFrame* frame = dynamic_cast<CFrame*>(m_pCurrent);
        CMachine* module = frame && frame->m_pBox ? frame->m_pBox->m_pMachine : nullptr;
        if (k < 0 || k >= 6 || !module) return;
        // The range in force and the module's own choice both.
        EditInScope(this, [&] {
            if (CPitch* pitch = dynamic_cast<CPitch*>(module))
                pitch->SetMpeBendRangeChoice(kMpeRangeChoices[k]);
            else if (g_pfnSetMpeBendRange)
                g_pfnSetMpeBendRange(module, kMpeRangeChoices[k]);
        });
        return;
    }
    EditInScope(this, [&] {
        if (p->m_iRangeKind == kRangeKindCurve && p->m_pMachine && p->m_iRangeIndex != t) {
            // The curve changes; the value in the parameter's unit stays.
            const float unit = p->m_pMachine->ParamToValue(p, p->m_fValue);
            const int curve = t < 2 ? (t ^ 1) : t;
            const float position = Clamp01(p->m_pMachine->ValueToParam(p, unit, curve));
            p->RequestRefresh();
            p->m_bUserChanged = 1;
            p->m_bChanged = 1;
            p->m_iRangeIndex = t;
            p->SetValue(position);
        }
        p->m_iRangeIndex = t;
    });
}

void CInstrumentWindowComponent::SetScaleValue(uint32_t id)
{
    NoteCommand("SetScaleValue", id);
    CParam* p = MenuParam();
    if (!p || id < kCmdScaleValueFirst || id > kCmdScaleValueLast) return;
    const int v = int(id - kCmdScaleValueFirst);
    const int value = p->m_iPower;
    int power = v;
    if (p->m_iUnits == kScaleKindModLink) {
        power = (((value >> 8) & 0xFF) << 8) | (v & 0xFF);
    } else if (p->m_iUnits == kScaleKindNoteRange) {
        if (v < 128)
            power = (value & 0xFF00) | v;
        else
            power = (int(id - kCmdNoteMaxFirst) << 8) | (value & 0xFF);
    }
    EditInScope(this, [&] { p->m_iPower = power; });
}

void CInstrumentWindowComponent::SetResponseCurve(uint32_t id)
{
    NoteCommand("SetResponseCurve", id);
    CParam* p = MenuParam();
    if (!p || id < kCmdResponseCurveFirst || id > kCmdResponseCurveLast) return;
    EditInScope(this, [&] { p->m_iPower = (int(id - kCmdResponseCurveFirst) << 8) | (p->m_iPower & 0xFF); });
}

void CInstrumentWindowComponent::SetEditSide(uint32_t id)
{
    NoteCommand("SetEditSide", id);
    CParam* p = MenuParam();
    if (!p || id < kCmdEditSideFirst || id > kCmdEditSideLast) return;
    // The frame that holds the control's panel (a composite's parts lie one level deeper).
    CFrame* frame = nullptr;
    CWnd* up = m_pMenuControl->m_pParent ? m_pMenuControl->m_pParent : m_pMenuControl->m_pParentWindow;
    for (int level = 0; up && !frame && level < 4; level++, up = up->m_pParent) frame = dynamic_cast<CFrame*>(up);
    if (!frame) return;
    p->m_iEditSide = uint8_t(id - kCmdEditSideFirst);
    if (frame->m_pComponent) frame->m_pComponent->ApplyStereoMode();
}

// ---------------------------------------------------------------------------------------
// The knob menu of a control panel knob: slot m_iKnobSlot.

namespace {

CEventControl* KnobSlot(CInstrument* patch, int slot)
{
    return patch && slot >= 0 && slot < kAutomationSlots ? &patch->m_Controls[slot] : nullptr;
}

// The knob is still one of the panel's slot knobs (the panel goes with the simplex view and
// when it is hidden).
bool KnobShown(const CControlPanel* panel, const CControl* knob)
{
    for (int i = 0; panel && knob && i < kPanelSlotKnobs; i++)
        if (panel->SlotKnob(i) == knob) return true;
    return false;
}

// The knob shows the slot's position within its range; an empty range shows the slot's own value.
void ShowKnobInRange(CControl* knob, const CEventControl* c)
{
    const float span = c->m_fRangeMax - c->m_fRangeMin;
    float shown;
    if (span != 0.0f && std::isfinite(span)) shown = Clamp01((knob->GetValue() - c->m_fRangeMin) / span);
    else shown = c->m_pParam ? Clamp01(c->m_pParam->m_fValue) : 0.0f;
    knob->SetValueNotify(shown);
}

// A range edit of the automation control whose knob menu is open, while the knob is shown and
// the control drives a parameter: `edit` sets the range from the knob's value and returns the
// control's new position, which its parameter takes; then the knob shows it within the range.
// The render applies the control's value through its range and a host reads the value through
// it on its own threads: the range and the position change inside the patch-edit scope of the
// window (no report: the knob's notice reports a value it changes).
template <class Edit>
void EditKnobRange(CComponentWindowComponent* window, int slot, const CControlPanel* panel, CControl* knob, Edit edit)
{
    CEventControl* c = KnobSlot(window->m_pPatch, slot);
    if (!c || !KnobShown(panel, knob) || c->m_iTargetCount <= 0) return;
    const float t = knob->GetValue();
    window->EnterEditLock(true, true);
    const float position = edit(*c, t);
    if (c->m_pParam) c->m_pParam->SetValue(position);
    window->LeaveEditLock(true, true, false);
    ShowKnobInRange(knob, c);
}

}   // namespace

void CInstrumentWindowComponent::SetControlMax()
{
    EditKnobRange(this, m_iKnobSlot, m_pControlPanel, m_pKnobControl, [](CEventControl& c, float t) {
        c.m_fRangeMax = t;
        if (c.m_fRangeMin >= t) c.m_fRangeMin = t;
        return 1.0f;
    });
}

void CInstrumentWindowComponent::SetControlMin()
{
    EditKnobRange(this, m_iKnobSlot, m_pControlPanel, m_pKnobControl, [](CEventControl& c, float t) {
        c.m_fRangeMin = t;
        if (c.m_fRangeMax <= t) c.m_fRangeMax = t;
        return 0.0f;
    });
}

void CInstrumentWindowComponent::ClearControlRange()
{
    EditKnobRange(this, m_iKnobSlot, m_pControlPanel, m_pKnobControl, [](CEventControl& c, float t) {
        c.m_fRangeMin = 0.0f;
        c.m_fRangeMax = 1.0f;
        return Clamp01(t);
    });
}

void CInstrumentWindowComponent::LearnMidiControl()
{
    if (!m_pPatch || !KnobSlot(m_pPatch, m_iKnobSlot)) return;
    CMidiControlMap& map = m_pPatch->m_MidiMap;
    map.m_iLastLearned = 0;
    // A second choice cancels the learn.
    map.Learn(map.m_iLearnSlot == -1 ? m_iKnobSlot : -1);
}

void CInstrumentWindowComponent::ClearMidiControl()
{
    if (!m_pPatch || !KnobSlot(m_pPatch, m_iKnobSlot)) return;
    m_pPatch->m_MidiMap.SetMidiControl(m_pPatch->m_Controls, m_iKnobSlot, -1, true);
}

void CInstrumentWindowComponent::UnlinkControl()
{
    const int s = m_iKnobSlot;
    CEventControl* c = KnobSlot(m_pPatch, s);
    if (!c) return;
    // The controls of the panels shown go through the link command, which also reports the
    // patch and puts their link lights out.
    CControl* const saved = m_pMenuControl;
    for (int f = 0; f < m_iFrameCount; f++) {
        CComponent* panel = m_pFrames[f] ? m_pFrames[f]->m_pComponent : nullptr;
        for (int k = 0; panel && k < 40; k++) {
            CControl* control = k < 20 ? panel->m_pKnobs[k] : panel->m_pSliders[k - 20];
            CParam* p = control ? control->m_pParam : nullptr;
            if (!p || !p->m_bHasControl || p->m_iAutomationIndex != s) continue;
            m_pMenuControl = control;
            AssignControlSlot(kCmdAssignNoSlot);
            if (CModControl* mod = dynamic_cast<CModControl*>(control)) mod->MarkIndicatorsDirty();
        }
    }
    m_pMenuControl = saved;
    // Every other parameter linked to the slot.
    Edit().UnlinkSlot(s, nullptr);
    UpdateControlPanel();
}

void CInstrumentWindowComponent::RenameControl()
{
    CEventControl* c = KnobSlot(m_pPatch, m_iKnobSlot);
    if (!c || m_bRenameInProgress) return;
    CHostForm* form = CHostForm::Make(RenameControlAnswered, this, m_iKnobSlot);
    if (!form) return;
    m_bRenameInProgress = 1;
    std::snprintf(form->m_szText, sizeof form->m_szText, "%s", c->m_bCustomName ? c->m_szShortName : "");
    CHostForm::AskText(m_pRoot, "Rename Control", "Control name:", form);
}

void CInstrumentWindowComponent::RenameControlAnswered(CHostForm& form, bool answered)
{
    CInstrumentWindowComponent* self = static_cast<CInstrumentWindowComponent*>(form.m_pTarget);
    if (!self) return;
    self->m_bRenameInProgress = 0;
    // The slot's control as it is now (loads wait while the form is open).
    CEventControl* c = answered ? KnobSlot(self->m_pPatch, form.m_iValue) : nullptr;
    if (!c) return;
    // A host reads the name on its own threads (GetParameterName): it changes inside the
    // patch-edit scope, which holds those reads and the render off (no report, as before).
    self->EnterEditLock(true, true);
    c->RenameControl(form.m_szText);
    self->LeaveEditLock(true, true, false);
    self->m_bDisplayUpdatePending = 1;
}
