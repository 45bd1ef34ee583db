/*
 * Lays out and drives the panel of a module whose type is "SubPatch", turning its controls into
 * slot operations on that module. CreatePanel builds the controls for the current "Edit" and "Adv"
 * state, and AttachMachine then binds them to the module's parameters. Buttons and the selector
 * leave flags in the panel, PollMachine turns those into window calls, forms or edit verbs, and
 * rename, clear and remove finish in static handlers once their form is answered. Work that
 * changes a slot's name or the number of slots sets m_bListDirty, so the next UpdatePanel refills
 * the selector. Code that runs later resolves the module and the selected slot afresh instead of
 * keeping box pointers.
 */
#include "panels/subpatch/SubPatchPanel.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "EngineLock.h"
#include "Instrument.h"
#include "MsgBox.h"
#include "Param.h"
#include "PatchBoxes.h"
#include "editor/Frame.h"
#include "editor/InstrumentWindow.h"
#include "gui/HostForm.h"
#include "gui/Composites.h"
#include "gui/Controls.h"
#include "gui/Display.h"
#include "gui/KGUI.h"
#include "gui/SkinMetrics.h"

namespace {

// The type string alone decides the cast, so a machine that reports "SubPatch" must be a
// CPatchMachine. A null machine, a null type or another type gives null, which callers read as "no
// module".
CPatchMachine* AsPatchMachine(CMachine* m)
{
    return m && m->m_pszType && std::strcmp(m->m_pszType, "SubPatch") == 0 ? static_cast<CPatchMachine*>(m) : nullptr;
}

struct TextButton {
    const char* label;
    uint32_t id;
    int column, row;
};

// Column and row place each button in a grid of three by two. "Remove" at column 2, row 1 starts 2
// * LayoutUnit(50) right of "Edit", in the second line.
constexpr TextButton kTextButtons[] = {
    {"Edit", kSubPatchEditButton, 0, 0},   {"Load", kSubPatchLoadButton, 1, 0}, {"Rename", kSubPatchRenameButton, 2, 0},
    {"Clear", kSubPatchClearButton, 0, 1}, {"Add", kSubPatchAddButton, 1, 1},   {"Remove", kSubPatchRemoveButton, 2, 1},
};

// A missing parameter counts as off, as does a value of exactly 0.
bool On(const CParam* p)
{
    return p && p->m_fValue > 0.0f;
}

// Composite controls keep their inner control, button, menu and caption as separate objects, so
// each is redrawn along with the outer one. Null is accepted because table entries can be empty,
// for example the text buttons of a panel built with "Edit" off.
void RedrawControl(CControl* c)
{
    if (!c) return;
    c->Redraw();
    if (CModControl* m = dynamic_cast<CModControl*>(c)) {
        if (m->m_pInner) m->m_pInner->Redraw();
        if (m->m_pCaption) m->m_pCaption->RedrawWindow();
    } else if (CSwitch* s = dynamic_cast<CSwitch*>(c)) {
        if (s->m_pButton) s->m_pButton->RedrawWindow();
        if (s->m_pCaption) s->m_pCaption->RedrawWindow();
    } else if (CCombo* k = dynamic_cast<CCombo*>(c)) {
        if (k->m_pMenu) k->m_pMenu->RedrawWindow();
    }
}

}   // namespace

// The range takes in the six buttons and the three LEDs, 6151 to 6159. OnSwitchCommand hands the
// ids it has no case for to the base class.
BEGIN_MESSAGE_MAP(CPatchComponent, CStandardComponent)
ON_COMMAND(kSubPatchSelector, CPatchComponent, OnPatchSelector)
ON_COMMAND_RANGE(6151, 6165, CPatchComponent, OnSwitchCommand)
END_MESSAGE_MAP()

CPatchComponent::CPatchComponent()
    : m_pPatchMachine(nullptr), m_iLayoutY(0), m_iLoadMarker(0), m_bPendingEdit(0), m_bPendingLoad(0),
      m_bPendingRename(0), m_bPendingClear(0), m_bPendingAdd(0), m_bPendingRemove(0), m_bPatchChanged(0),
      m_bListDirty(1), m_bRebuildPending(0), m_iKnobCount(0), m_szSlotNames{}
{
}

CPatchComponent::~CPatchComponent()
{
    if (CInstrumentWindowComponent* w = Window()) w->ReleaseSubPatchTarget(static_cast<CFrame*>(m_pFrame));
}

CInstrumentWindowComponent* CPatchComponent::Window() const
{
    return m_pInstrumentWindow ? dynamic_cast<CInstrumentWindowComponent*>(m_pInstrumentWindow) : nullptr;
}

// ---------------------------------------------------------------------------------------
// Layout.

void CPatchComponent::CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame)
{
    const int c = SkinMetrics::CellSize;
    const int* CS = SkinMetrics::ComponentSpacing;
    const int* KS = SkinMetrics::KnobSpacing;
    const int* SS = SkinMetrics::SwitchSpacing;
    m_pPatchMachine = AsPatchMachine(m_pMachine);
    const bool edit = m_pPatchMachine && On(m_pPatchMachine->m_pEdit);
    const bool adv = m_pPatchMachine && On(m_pPatchMachine->m_pAdv);

    // Height in rows: 8, plus 2 for the text buttons and 3 for "Adv", less 2 for a collapsed
    // display and less the caption rows. With both LEDs on, the display expanded and no caption
    // rows that is 8 + 2 + 3 = 13; with both off, collapsed and one caption row it is 8 - 2 - 1 =
    // 5. The result is held at 1 or more.
    const int high = 8 + (edit ? 2 : 0) + (adv ? 3 : 0) - (m_bDisplayExpanded ? 0 : 2) - m_iCaptionRows;
    CreatePanelWindow(x, y, 10, high > 1 ? high : 1, background, style, frame);

    // The effect type shows its input in the display's own skin.
    CreateDisplay(m_pMachine && !m_pMachine->m_bSource ? 4 : 0);

    int y0 = (m_pDisplay ? m_pDisplay->m_iHeight : 0) + LayoutUnit(1);
    m_iKnobCount = adv ? 8 : 4;
    // Knobs fill rows of four: i = 5 lands in column 1 of the second row. y0 moves down after i =
    // 3 and i = 7, so it also passes the last row and the selector below can be placed from it.
    for (int i = 0; i < m_iKnobCount; i++) {
        const uint32_t id = kSubPatchKnobFirst + uint32_t(i);
        CKnob* knob = new (std::nothrow) CKnob((i % 4) * KS[0] + CS[0] + KS[2], y0 + CS[1], id, this, this);
        if (knob) knob->m_pCallbackTarget = this;
        m_pKnobs[id - kKnobBase] = knob;
        if (i % 4 == 3) y0 += KS[3] + KS[1];
    }
    y0 += (adv ? c / 4 : 0) - LayoutUnit(2);
    m_iLayoutY = y0;
    // The LEDs are placed from the panel's bottom edge. With "Edit" on, r lifts them by two cells
    // to leave room beneath for the two button rows; "Adv" lifts them by a further quarter cell.
    const int r = -(edit ? 2 * c : 0) - (adv ? c / 4 : 0);
    const int yL = m_iPanelHeight + r + (m_iCaptionRows - 2) * c + SS[3] + (c - SS[1]) / 2;

    const int ledX = SS[2] + CS[0];
    CSwitch* editLed =
        new (std::nothrow) CSwitch("Edit", ledX, yL + LayoutUnit(1) - SS[1], 0, 0, kSubPatchEditLed, this);
    CSwitch* controlLed = new (std::nothrow) CSwitch("Control", ledX, yL, 0, 0, kSubPatchControlLed, this);
    CSwitch* advLed = new (std::nothrow)
        CSwitch("Adv", ledX + LayoutUnit(38), yL + LayoutUnit(1) - SS[1], 0, 0, kSubPatchAdvLed, this);
    // "Edit" and "Adv" change the layout: they report to the panel itself.
    for (CSwitch* led : {editLed, advLed}) {
        if (!led) continue;
        led->m_pOwner = nullptr;
        led->m_pCallbackTarget = this;
    }
    m_pSwitches[kSubPatchEditLed - kSwitchBase] = editLed;
    m_pSwitches[kSubPatchControlLed - kSwitchBase] = controlLed;
    m_pSwitches[kSubPatchAdvLed - kSwitchBase] = advLed;

    const int comboX = CS[0] + c + SkinMetrics::ComboSpacing[0] + LayoutUnit(56);
    const int comboY = y0 + CS[1] + SkinMetrics::ComboSpacing[1] + LayoutUnit(2) - 2;
    m_pCombos[kSubPatchSelector - kComboBase] =
        new (std::nothrow) CCombo("patch", comboX, comboY, 11, kSubPatchSelector, this, m_pInstrumentWindow);

    // The text buttons are created only in this state, so code that walks m_pSwitches has to cope
    // with null entries.
    if (edit) {
        CBitmapPicture* strip = SkinBitmap("Global.Textbutton.Background");
        const int h = SkinMetrics::TextButtonHeight;
        const int y1 = yL + LayoutUnit(1) + SS[1] + (adv ? c / 8 : 0);
        const int x0 = CS[0] + c / 2 + LayoutUnit(2);
        for (const TextButton& b : kTextButtons) {
            const int bx = x0 + b.column * LayoutUnit(50);
            const int by = b.row == 0 ? y1 : y1 + h + (c - h) / 2;
            m_pSwitches[b.id - kSwitchBase] =
                new (std::nothrow) CSwitch(b.label, bx, by, LayoutUnit(48), h, 0, 73, strip, b.id, this);
        }
    }

    // A newly built panel starts with no command waiting. The list is marked dirty because the new
    // selector has no items until UpdatePanel runs.
    m_iIdleGuard = 0;
    m_bPendingEdit = m_bPendingLoad = m_bPendingRename = m_bPendingClear = m_bPendingAdd = m_bPendingRemove = 0;
    m_bRebuildPending = 0;
    m_bListDirty = 1;
}

void CPatchComponent::AttachMachine()
{
    m_pPatchMachine = AsPatchMachine(m_pMachine);
    CPatchMachine* pm = m_pPatchMachine;
    // The output slider is bound for whatever machine is attached, before the early return for one
    // that is not a sub-patch module.
    if (CControl* slider = m_pSliders[1])
        if (m_pMachine && m_pMachine->m_pOut) slider->SetParam(m_pMachine->m_pOut);
    if (!pm) return;
    // A stored selection beyond the slots selects the last one. The module plays while the
    // panel attaches: its selection and controls change in the edit scope.
    Edit().SyncSubPatch(pm, true, nullptr);
    ShowControls();
    UpdatePanel();
    // Both limits matter: with "Adv" off only four knobs exist, and kSubPatchControls bounds the
    // module's control array.
    for (int i = 0; i < m_iKnobCount && i < kSubPatchControls; i++)
        if (CControl* knob = m_pKnobs[kSubPatchKnobFirst + uint32_t(i) - kKnobBase])
            if (pm->m_pControls[i]) knob->SetParam(pm->m_pControls[i]);
    // "Edit" and "Adv" are bound to the same parameters that CreatePanel reads, which is how a
    // switched LED takes effect on the next rebuild.
    const struct {
        uint32_t id;
        CParam* param;
    } leds[] = {{kSubPatchEditLed, pm->m_pEdit}, {kSubPatchControlLed, pm->m_pControl}, {kSubPatchAdvLed, pm->m_pAdv}};
    for (const auto& led : leds)
        if (CControl* sw = m_pSwitches[led.id - kSwitchBase])
            if (led.param) sw->SetParam(led.param);
}

// ---------------------------------------------------------------------------------------
// Update.

void CPatchComponent::RebuildList()
{
    // Requires a non-null m_pPatchMachine, which UpdatePanel checks before calling. The selector
    // itself may be absent; the name copies are still refreshed.
    CPatchMachine* pm = m_pPatchMachine;
    CCombo* combo = dynamic_cast<CCombo*>(m_pCombos[kSubPatchSelector - kComboBase]);
    const int count = pm->GetSlotCount();
    // Every name is rewritten, those past the slot count as empty strings, so no old name stays
    // behind.
    for (int i = 0; i < kSubPatchSlots; i++) {
        CInstrumentBox* box = i < count ? pm->GetSlotBox(i) : nullptr;
        // The selector shows the first characters of a longer name.
        std::snprintf(m_szSlotNames[i], sizeof m_szSlotNames[i], "%.*s", kSubPatchNameCopySize - 1,
                      box ? box->GetPatchName() : "");
    }
    if (CMenuControl* menu = combo ? combo->m_pMenu : nullptr) {
        // Filling starts again from zero. With 3 slots, items 0 to 2 are added and the entries
        // from 3 up are set to null, so nothing of a longer earlier list remains.
        menu->m_iItemCount = 0;
        for (int i = 0; i < count && i < kSubPatchSlots; i++) menu->AddItem(m_szSlotNames[i]);
        for (int i = count; i < kMaxPulldownItems; i++) menu->m_pItems[i] = nullptr;
    }
    // The selector's range follows the slots (the slot verbs keep it).
    if (pm->m_pPatch && combo) combo->SetParam(pm->m_pPatch);
    m_bListDirty = 0;
}

void CPatchComponent::UpdatePanel()
{
    m_pPatchMachine = AsPatchMachine(m_pMachine);
    CPatchMachine* pm = m_pPatchMachine;
    if (!pm) return;
    // A load or a slot edit marked the module: its selection and controls follow in the edit
    // scope (the render reads them).
    if (pm->m_bChanged) {
        Edit().SyncSubPatch(pm, false, nullptr);
        ShowControls();
    }
    // Comes after the sync above, so the list is built from slots that already match the module.
    if (m_bListDirty) RebuildList();
}

void CPatchComponent::ShowControls()
{
    CPatchMachine* pm = m_pPatchMachine;
    if (!pm) return;
    // An entry without a knob is skipped, which covers the upper four when "Adv" is off. The
    // caption goes through "%s", so a percent sign in a control name is shown as it is.
    for (int i = 0; i < kSubPatchControls; i++) {
        CControl* c = m_pKnobs[kSubPatchKnobFirst + uint32_t(i) - kKnobBase];
        CModControl* knob = dynamic_cast<CModControl*>(c);
        if (!knob) continue;
        if (knob->m_pCaption) knob->m_pCaption->SetTextF("%s", pm->m_szControlShort[i]);
        RedrawControl(knob);
    }
    // Relies on the button and LED ids being consecutive in the enum; an id added between them is
    // redrawn here too.
    for (uint32_t id = kSubPatchEditButton; id <= kSubPatchAdvLed; id++) RedrawControl(m_pSwitches[id - kSwitchBase]);
    RedrawControl(m_pCombos[kSubPatchSelector - kComboBase]);
    RedrawControl(m_pSliders[1]);
}

// Makes a new scope object on each call. Without a patch window it works directly on the
// instrument that owns the module, which is null when no module is attached.
CPatchEdit CPatchComponent::Edit() const
{
    CInstrument* patch = m_pPatchMachine ? m_pPatchMachine->m_pInstrument : nullptr;
    if (CInstrumentWindowComponent* w = Window()) return w->EditOf(patch);
    return CPatchEdit(patch);
}

// ---------------------------------------------------------------------------------------
// Commands.

int CPatchComponent::OnCallback(int id, int value)
{
    // The base handling of the switch runs first, through the default case of OnSwitchCommand, and
    // only then is the rebuild requested. Returns 1 for ids handled here and 0 for the rest.
    if (id == int(kSubPatchEditLed) || id == int(kSubPatchAdvLed)) {
        OnSwitchCommand(uint32_t(id));
        m_bRebuildPending = 1;
        return 1;
    }
    if (id == int(kDisplayExpandId)) {
        ToggleDisplayExpanded();
        return 1;
    }
    (void)value;
    return 0;
}

// Each flag holds one request, so two clicks on the same button before the next poll run the
// command once.
void CPatchComponent::OnSwitchCommand(uint32_t id)
{
    switch (id) {
    case kSubPatchEditButton: m_bPendingEdit = 1; return;
    case kSubPatchLoadButton: m_bPendingLoad = 1; return;
    case kSubPatchRenameButton: m_bPendingRename = 1; return;
    case kSubPatchClearButton: m_bPendingClear = 1; return;
    case kSubPatchAddButton: m_bPendingAdd = 1; return;
    case kSubPatchRemoveButton: m_bPendingRemove = 1; return;
    default: CStandardComponent::OnSwitchCommand(id); return;
    }
}

void CPatchComponent::OnPatchSelector()
{
    // The base class handles the selection first; PollMachine later reads the resulting slot back
    // from the module.
    OnComboCommand(kSubPatchSelector);
    m_bPatchChanged = 1;
}

void CPatchComponent::OnIdle()
{
    CStandardComponent::OnIdle();
    // A nonzero idle guard only postpones the rebuild, since the flag stays set. It is cleared
    // before the notification because the panel cannot be written to after it.
    if (m_bRebuildPending && m_iIdleGuard == 0) {
        m_bRebuildPending = 0;
        // The frame deletes this panel: nothing of it is touched afterwards.
        NotifyFrame(kFrameRebuildPanel);
    }
}

void CPatchComponent::SetSelected(int slot)
{
    CPatchMachine* pm = m_pPatchMachine;
    if (!pm || !pm->m_pPatch) return;
    Edit().SelectSubPatchSlot(pm, slot, nullptr);
    ShowControls();
}

// The chain runs one command per call in a fixed order, not the order of the clicks: if "Add" and
// then "Load" were pressed between two polls, "Load" runs now and "Add" on the next poll. The
// early return for nested levels keeps the flags set and also skips UpdatePanel.
void CPatchComponent::PollMachine()
{
    m_pPatchMachine = AsPatchMachine(m_pMachine);
    if (!m_pPatchMachine) return;
    // Inside a sub-patch of a sub-patch the commands wait.
    if (CEditHost* host = EditHost())
        if (host->GetSubPatchLevel() > 1) return;
    if (m_bPendingEdit) {
        // Cleared before the call because EnterSubPatch may set it again to retry; clearing it
        // afterwards would lose that request.
        m_bPendingEdit = 0;
        EnterSubPatch();
    } else if (m_bPendingLoad) {
        m_bPendingLoad = 0;
        RunLoad();
    } else if (m_bPendingRename) {
        m_bPendingRename = 0;
        RunRename();
    } else if (m_bPendingClear) {
        m_bPendingClear = 0;
        AskSlotEdit(kSlotClear, "This will destroy subpatch");
    } else if (m_bPendingRemove) {
        m_bPendingRemove = 0;
        AskSlotEdit(kSlotRemove, "This will remove subpatch");
    } else if (m_bPendingAdd) {
        m_bPendingAdd = 0;
        RunAdd();
    } else if (m_bPatchChanged) {
        m_bPatchChanged = 0;
        SetSelected(m_pPatchMachine->SelectedSlot());
    }
    UpdatePanel();
}

// The flag is set again only if the window refuses and still has a box pending. A refusal for
// another reason drops the command.
void CPatchComponent::EnterSubPatch()
{
    CPatchMachine* pm = m_pPatchMachine;
    CInstrumentWindowComponent* w = Window();
    if (!pm || !w) return;
    // A box still waiting to be shown goes first; the edit runs on a later tick.
    if (!w->EnterSubPatch(pm->GetSlotBox(pm->SelectedSlot())) && w->BoxPending()) m_bPendingEdit = 1;
}

void CPatchComponent::RunLoad()
{
    m_iLoadMarker = -1;
    CInstrumentWindowComponent* w = Window();
    CFrame* frame = static_cast<CFrame*>(m_pFrame);
    if (!w || !frame) return;
    // Below the panel, in screen coordinates.
    CPoint point = {frame->m_rcWindow.left, frame->m_rcWindow.top + m_iPanelHeight};
    // The frame's rectangle is used as client coordinates of the patch window, so that window does
    // the conversion.
    w->ClientToScreen(&point);
    w->LoadIntoSubPatch(frame, point);
}

void CPatchComponent::RunRename()
{
    CPatchMachine* pm = m_pPatchMachine;
    CInstrumentBox* box = pm ? pm->GetSlotBox(pm->SelectedSlot()) : nullptr;
    if (!box || !m_pRoot || !m_pRoot->AppDialogGetString) return;
    CHostForm* form = CHostForm::Make(RenameAnswered, this);
    if (!form) return;
    // The form's buffer works both ways: it carries the current name in, and RenameAnswered reads
    // the new one from it.
    std::snprintf(form->m_szText, sizeof form->m_szText, "%s", box->GetPatchName());
    CHostForm::AskText(m_pRoot, "Rename Patch", "Patch Name:", form);
}

void CPatchComponent::RenameAnswered(CHostForm& form, bool answered)
{
    CPatchComponent* self = dynamic_cast<CPatchComponent*>(form.m_pTarget);
    CPatchMachine* pm = self ? self->m_pPatchMachine : nullptr;
    if (!answered || !pm) return;
    char* text = form.m_szText;
    // Cuts the answer to 29 characters, so one of 35 loses its last 6. The result also fits the
    // selector's 32-byte copies whole.
    text[kSubPatchRenameLength] = 0;
    // The idle ran while the form was open: the slot is looked up again.
    CInstrumentBox* box = pm->GetSlotBox(pm->SelectedSlot());
    if (!box) return;
    {
        // A host thread's state save reads the name with the patch that holds it, under the
        // engine lock.
        KEngineLockGuard hold;
        // The lock covers only this call; it is released at the end of the block, before the host
        // is told of the edit.
        box->SetPatchName(text);
    }
    if (CEditHost* host = self->EditHost()) host->NotePatchEdited();
    // The selector shows copies, so the new name appears only once the list is rebuilt.
    self->m_bListDirty = 1;
}

// The chosen edit travels inside the form, since the question may be answered after this call has
// returned.
void CPatchComponent::AskSlotEdit(SlotEdit edit, const char* question)
{
    CHostForm::AskQuestion(m_pRoot, MB_OKCANCEL, question, CHostForm::Make(SlotEditAnswered, this, edit));
}

// Any value other than kSlotClear takes the remove branch, so a further SlotEdit needs a case of
// its own here. A declined question changes nothing.
void CPatchComponent::SlotEditAnswered(CHostForm& form, bool answered)
{
    CPatchComponent* self = dynamic_cast<CPatchComponent*>(form.m_pTarget);
    if (!answered || !self || !self->m_pPatchMachine) return;
    // The slot selected at the answer, as with an answer given at once.
    if (form.m_iValue == kSlotClear)
        self->Edit().ClearSubPatchSlot(self->m_pPatchMachine, nullptr);
    else
        self->Edit().RemoveSubPatchSlot(self->m_pPatchMachine, nullptr);
    self->ShowControls();
    self->m_bListDirty = 1;
}

void CPatchComponent::RunAdd()
{
    CPatchChange change;
    // The temporary scope ends with this statement, before the message box below can open. The
    // outcome is kept in change, where a zero result brings up the message.
    Edit().AddSubPatchSlot(m_pPatchMachine, &change);
    ShowControls();
    // The message waits until the audio runs again.
    if (!change.m_iResult) MsgBox(MB_OK, "Max number of subpatches is 8!");
    m_bListDirty = 1;
}
