/*
 * Runs the canvas on which a patch's boxes appear as frames and are wired together by dragging.
 * BuildFramesFromPatch gives the boxes their frames, and the add-module menus offer the registered
 * machines by category. A wire drag goes from BeginWireDrag to DropWire or CancelWireDrag, with
 * m_pDragSource holding the source frame in between. m_pCurrent passes the frame or caption
 * concerned between the commands. A drop that would close a loop is not connected at once: the
 * user is asked, and LoopAnswered makes the connection later.
 */
#include "editor/ComponentWindow.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "Box.h"
#include "EngineLock.h"
#include "Instrument.h"
#include "gui/HostForm.h"
#include "InstrumentBank.h"
#include "KServer_Interface.h"
#include "KSynth.h"
#include "MachineRegistry.h"
#include "MsgBox.h"
#include "Param.h"
#include "Platform.h"
#include "editor/Frame.h"
#include "gui/KGUI.h"
#include "gui/PopupMenu.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"

// A name's position is its category index in CreateModuleBox and in the menu ids, so reordering
// the list changes what an id means. The text has to equal what a machine's GetCategory returns,
// since the menu matches the two with strcmp.
const char* const kAddModuleCategories[6] = {"Generator", "Filter", "Amplifier", "Controller", "Effect", "Modulator"};

// BuildAddModuleMenu hands out ids up to kCanvasAddModuleFirst + 119 (20 * 5 + 19), so the range
// entry must reach that far for each menu item to arrive at AddModuleAt.
BEGIN_MESSAGE_MAP(CComponentWindowComponent, CWindowComponent)
ON_COMMAND(kCanvasBeginWireDrag, CComponentWindowComponent, BeginWireDrag)
ON_COMMAND(kCanvasDropWire, CComponentWindowComponent, DropWire)
ON_COMMAND(kCanvasCancelWireDrag, CComponentWindowComponent, OnCancelWireDrag)
ON_COMMAND_RANGE(kCanvasAddModuleFirst, kCanvasAddModuleLast, CComponentWindowComponent, AddModuleAt)
END_MESSAGE_MAP()

CComponentWindowComponent::CComponentWindowComponent()
    : m_pPatch(nullptr), m_pAddModuleMenu(nullptr), m_pCategorySubmenus{},
      m_pCategoryMenu(nullptr), m_ptLastPointer{0, 0}, m_pCurrent(nullptr), m_iDragKind(0), m_bChain(0),
      m_pServer(nullptr), m_pSynth(nullptr), m_bTargetHighlight(false), m_bLinkHighlight(false), m_pLinkFrame(nullptr)
{
}

CComponentWindowComponent::~CComponentWindowComponent()
{
    // The frames go first: they still tell this window that they go.
    for (int i = 0; i < m_iFrameCount; i++) {
        delete m_pFrames[i];
        // The slot is cleared at once because deleting a later frame can call back into this
        // window, whose loops over m_pFrames skip null entries.
        m_pFrames[i] = nullptr;
    }
    m_iFrameCount = 0;
    delete m_pAddModuleMenu;
    // The window owns the submenus as well as the menu that lists them.
    for (CPopupMenu*& m : m_pCategorySubmenus) {
        delete m;
        m = nullptr;
    }
    delete m_pCategoryMenu;
}

int CComponentWindowComponent::OnMouseMove(uint32_t, CPoint point)
{
    m_ptLastPointer = point;
    return 0;
}

void CComponentWindowComponent::BuildInputMenu() {}
void CComponentWindowComponent::NewPatchFromTemplate(int) {}
void CComponentWindowComponent::Reserved3() {}

void CComponentWindowComponent::SetEditing(bool flag)
{
    if (m_pPatch) {
        // Sets the lock word to 1 or 0 whatever it held: a failed exchange reloads the seen value
        // and tries again. The word keeps no nesting count, so one false clears it after several
        // trues.
        int seen = __atomic_load_n(&m_pPatch->m_iLock, __ATOMIC_SEQ_CST);
        while (!__atomic_compare_exchange_n(&m_pPatch->m_iLock, &seen, flag ? 1 : 0, false, __ATOMIC_SEQ_CST,
                                            __ATOMIC_SEQ_CST)) {}
    }
}

KSynth* CComponentWindowComponent::Engine()
{
    // A synth set directly on the window wins over the server's. The result is null when there is
    // neither, and the cast relies on the server's synth being a KSynth.
    if (m_pSynth) return m_pSynth;
    KSynth_Interface* s = m_pServer ? m_pServer->GetSynth() : nullptr;
    return s ? static_cast<KSynth*>(s) : nullptr;
}

// ---------------------------------------------------------------------------------------
// Menus and boxes.

void CComponentWindowComponent::CreateAddModuleMenu()
{
    // The add-module menu is made once and refilled on later calls, while the category menu is
    // deleted and built anew. If the allocation fails, BuildAddModuleMenu returns without doing
    // anything.
    if (!m_pAddModuleMenu) m_pAddModuleMenu = new (std::nothrow) CPopupMenu(this);
    BuildAddModuleMenu();
    delete m_pCategoryMenu;
    m_pCategoryMenu = BuildCategoryMenu(kCategoryMenuFirst);
}

void CComponentWindowComponent::BuildAddModuleMenu()
{
    if (!m_pAddModuleMenu) return;
    m_pAddModuleMenu->Clear();
    for (int k = 0; k < 6; k++) {
        if (!m_pCategorySubmenus[k]) m_pCategorySubmenus[k] = new (std::nothrow) CPopupMenu(this);
        CPopupMenu* sub = m_pCategorySubmenus[k];
        if (!sub) continue;
        sub->Clear();
        int row = 0;
        // Only machines of category k use up a row, so the ids inside a category have no gaps.
        // Stopping at 20 rows keeps them out of the next category's ids: the third filter (k = 1,
        // row = 2) gets kCanvasAddModuleFirst + 22.
        for (int i = 0; i < MachineRegistry.GetCount() && row < 20; i++) {
            CMachineProxyBase* p = MachineRegistry.Get(i);
            if (!p || std::strcmp(p->GetCategory(), kAddModuleCategories[k]) != 0) continue;
            sub->AppendMenuItem(p->GetName(), uint32_t(kCanvasAddModuleFirst + 20 * k + row));
            row++;
        }
        m_pAddModuleMenu->AppendSubmenu(kAddModuleCategories[k], sub);
    }
}

CPopupMenu* CComponentWindowComponent::BuildCategoryMenu(uint32_t firstId)
{
    CPopupMenu* menu = new (std::nothrow) CPopupMenu(this);
    if (!menu) return nullptr;
    for (int k = 0; k < 6; k++) menu->AppendMenuItem(kAddModuleCategories[k], firstId + uint32_t(k));
    return menu;
}

CBox* CComponentWindowComponent::CreateModuleBox(int categoryIndex, const char* type, bool stereo)
{
    if (!m_pPatch || categoryIndex < 0 || categoryIndex >= 6) return nullptr;
    CPatchChange change;
    Edit().AddNewBox(kAddModuleCategories[categoryIndex], type, stereo, &change);
    // The edit reports its result through the change record. When it added no box, the user is
    // told the limit and the caller gets null.
    CBox* box = change.m_iAdded > 0 ? change.m_pAdded[0] : nullptr;
    if (!box) MsgBox(0, "Sorry, only up to %d instances of this module is allowed !", kMaxCategoryBoxes);
    return box;
}

CFrame* CComponentWindowComponent::CreateFrame(int x, int y)
{
    // m_pFrames has a fixed size, so a full canvas yields null, which callers must expect. A frame
    // stored here belongs to the window and is deleted in its destructor.
    if (m_iFrameCount >= kMaxCanvasFrames) return nullptr;
    CBitmapPicture* background =
        g_pResource->IsLoaded("Component.Background") ? g_pResource->Get("Component.Background") : nullptr;
    CFrame* frame = new (std::nothrow) CFrame(x, y, 4, 4, background, 0, this);
    if (!frame) return nullptr;
    m_pFrames[m_iFrameCount++] = frame;
    return frame;
}

CFrame* CComponentWindowComponent::AddFrameForBox(CBox* box)
{
    if (!box) return nullptr;
    const int g = SkinMetrics::CellSize;
    // The position is clamped in the box itself, not just for the frame. The lower bound comes
    // last so that it wins in a window smaller than a cell: with right = 10 and a cell of 20, x =
    // 50 becomes -10 and then 0.
    if (box->m_iX > m_rcClient.right - g) box->m_iX = m_rcClient.right - g;
    if (box->m_iY > m_rcClient.bottom - g) box->m_iY = m_rcClient.bottom - g;
    if (box->m_iX < 0) box->m_iX = 0;
    if (box->m_iY < 0) box->m_iY = 0;
    CFrame* frame = CreateFrame(box->m_iX, box->m_iY);
    if (!frame) return nullptr;
    frame->BindBox(box);
    frame->CreateComponent();
    return frame;
}

void CComponentWindowComponent::BuildFramesFromPatch()
{
    // Adds to the frames already present without looking for an existing one, so a second call for
    // the same patch would give its boxes second frames.
    if (!m_pPatch) return;
    static const int kOrder[kBoxCategories] = {kCatGenerator, kCatFilter, kCatController,
                                               kCatAmplifier, kCatEffect, kCatModulator};
    m_pPatch->ForEachBox(kOrder, [this](CBox* box) { AddFrameForBox(box); });
    InvalidateWires(false);
}

// ---------------------------------------------------------------------------------------
// The patch-edit lock.

void CComponentWindowComponent::EnterEditLock(bool take, bool editing)
{
    PatchEditEnter(Engine(), this, m_pPatch, take, editing);
}

void CComponentWindowComponent::LeaveEditLock(bool release, bool editing, bool edited)
{
    // The change notice below goes out only after PatchEditLeave has returned.
    PatchEditLeave(Engine(), this, m_pPatch, release, editing, false);
    if (edited) NotePatchEdited();
}

void CComponentWindowComponent::MarkEditing(CInstrument*, bool on)
{
    SetEditing(on);
}

void CComponentWindowComponent::NotePatchEdited()
{
    NotePatchChanged(Engine(), m_pPatch);
}

// ---------------------------------------------------------------------------------------
// Wiring.

bool CComponentWindowComponent::CheckConnectionLoop(CInstrument* patch, const char* target, const char* source,
                                                    bool tellFull)
{
    // True tells the caller to connect now. False means it must not: either the user is being
    // asked and LoopAnswered will connect, or the box was dropped on itself.
    if (!patch) return true;
    static const int kOrder[kBoxCategories] = {0, 1, 2, 3, 4, 5};
    // The marks are cleared on the boxes of all six categories so that those left by an earlier
    // search do not count in this one.
    patch->ForEachBox(kOrder, [](CBox* b) { b->m_bVisited = 0; });
    CBox* t = patch->FindBox(target);
    CBox* s = patch->FindBox(source);
    if (!t || !s) return true;
    // A box may feed itself only if it is already among its own inputs; a new connection of that
    // sort is refused without a question.
    if (t == s) return t->m_pMachine && t->m_pMachine->FindInputBox(t) != -1;
    if (!CBox::IsReachable(s, t)) return true;
    // With the modifiers cleared, OnIdle takes Ctrl as released and ends a drag of kind 1, unless
    // the key is reported again first.
    if (m_pRoot) m_pRoot->m_iModifiers = 0;
    CHostForm* form = CHostForm::Make(LoopAnswered, this, tellFull ? 1 : 0);
    if (form) {
        // The form carries names instead of box pointers, because the patch may have changed by
        // the time of the answer. m_szText holds the target and m_szHeight the source, as
        // LoopAnswered reads them.
        std::snprintf(form->m_szText, sizeof form->m_szText, "%s", target);
        std::snprintf(form->m_szHeight, sizeof form->m_szHeight, "%s", source);
    }
    CHostForm::AskQuestion(
        m_pRoot, MB_YESNO,
        "This connection will result in an infinite loop ! An infinite loop can cause unwanted "
        "feedback where levels rise uncontrolled,\npossibly resulting in speaker and/or hearing damage "
        "! Would you like to make the connection anyway ?\nConnection volume will be set to zero.",
        form);
    return false;
}

void CComponentWindowComponent::LoopAnswered(CHostForm& form, bool answered)
{
    CComponentWindowComponent* self = dynamic_cast<CComponentWindowComponent*>(form.m_pTarget);
    if (!answered || !self || !self->m_pPatch) return;
    // The boxes are looked up again by name in the patch shown at the answer.
    if (!self->m_pPatch->FindBox(form.m_szText) || !self->m_pPatch->FindBox(form.m_szHeight)) return;
    // Passing true for zero makes the connection at volume 0, as the question promised.
    self->ConnectBoxes(form.m_szText, form.m_szHeight, true, form.m_iValue != 0);
    self->InvalidateWires(false);
}

void CComponentWindowComponent::ConnectBoxes(const char* targetName, const char* source, bool zero, bool tellFull)
{
    CBox* target = m_pPatch ? m_pPatch->FindBox(targetName) : nullptr;
    if (!target) return;
    // Read before the edit, since connecting an input can turn the machine stereo. Only a change
    // from not stereo to stereo updates the caption's button.
    const bool wasStereo = target->m_pMachine && target->m_pMachine->m_iChannels == 2;
    CPatchChange change;
    Edit().ConnectInput(targetName, source, zero ? 0.0f : 1.0f, &change);
    if (change.m_iResult && !wasStereo && target->m_pMachine && target->m_pMachine->m_iChannels == 2) {
        for (int i = 0; i < m_iFrameCount; i++)
            if (m_pFrames[i] && m_pFrames[i]->m_pBox == target && m_pFrames[i]->m_pCaption)
                m_pFrames[i]->m_pCaption->SetStereoButton(true);
    }
    if (tellFull && !change.m_iResult && target->m_pMachine)
        MsgBox(0, "Sorry, Too many inputs for this component (max is %d)", kMaxBoxInputs);
}

void CComponentWindowComponent::BeginWireDrag()
{
    // The sender must have put its frame in m_pCurrent; anything else leaves the source null, and
    // the drop then connects nothing.
    m_pDragSource = dynamic_cast<CFrame*>(m_pCurrent);
    m_bDragWireVisible = true;
    m_fDragVelocity[0] = m_fDragVelocity[1] = 0.0f;
    m_fDragControl[0] = m_fDragControl[1] = -1.0f;
    m_bAnimating = true;
    // Style 1 marks a wire from a modulator, 0 one from another source. GetWireDrag reads it back
    // from the shared g_iDragStyle.
    int style = 0;
    if (m_pDragSource && m_pDragSource->m_pBox && m_pDragSource->m_pBox->m_pMachine &&
        (m_pDragSource->m_pBox->m_pMachine->m_iFlags & kMachineModulator))
        style = 1;
    g_iDragStyle.store(style);
    SetTargetHighlight(true);
}

void CComponentWindowComponent::OnIdle()
{
    // A drag of kind 1 lasts only while Ctrl is held. If a caption of this canvas has the capture,
    // it ends the drag itself; otherwise nobody else will, so the drag is cancelled and the cursor
    // reset here.
    if (m_iDragKind == 1 && m_pRoot && !(m_pRoot->m_iModifiers & kModControl)) {
        CCaption* holder = dynamic_cast<CCaption*>(m_pRoot->m_pCaptured);
        if (holder && holder->m_pFrame && holder->m_pFrame->m_pCanvas == this) {
            holder->EndDrag();
        } else {
            m_iDragKind = 0;
            CancelWireDrag();
            m_pRoot->SetCrosshairCursor(0);
        }
    }
    CWindowComponent::OnIdle();
}

void CComponentWindowComponent::OnHighlightEnd()
{
    // A new drag may have begun while the last highlight was running out; its source is then set
    // and the targets keep glowing.
    if (!m_pDragSource) SetTargetHighlight(false);
}

void CComponentWindowComponent::OnCancelWireDrag()
{
    CancelWireDrag();
}

int CComponentWindowComponent::CancelWireDrag()
{
    m_pCurrent = nullptr;
    m_pDragSource = nullptr;
    m_bDragWireVisible = false;
    // The targets are not darkened here: the highlight stays on for a countdown of 10, and
    // OnHighlightEnd switches it off.
    if (SkinMetrics::ConnectionHighlight[0]) {
        m_bAnimating = true;
        m_iHighlightCountdown = 10;
    }
    // The drag wire goes from the screen at the next paint.
    InvalidateWires(true);
    return 0;
}

void CComponentWindowComponent::DropWire()
{
    m_bDragWireVisible = false;
    m_bAnimating = true;
    CPoint point = {0, 0};
    // On entry m_pCurrent is the caption that was dragged, so its drop point must be read before
    // m_pCurrent is reused below for the answer.
    if (CCaption* caption = dynamic_cast<CCaption*>(m_pCurrent)) point = caption->m_ptDrop;
    CWnd* child = ChildWindowFromPoint(point);
    CFrame* source = m_pDragSource;
    if (child && child != this) {
        // The frame under the pointer answers kFrameMakeCurrent by putting itself in m_pCurrent.
        // The marker set first shows whether anyone answered, and it is compared before the cast
        // so that it is never cast itself.
        m_pCurrent = kNoFrameAnswered;
        CCmdTarget::DispatchCommand(child, kFrameMakeCurrent);
        CFrame* frame = m_pCurrent != kNoFrameAnswered ? dynamic_cast<CFrame*>(m_pCurrent) : nullptr;
        if (frame && frame->m_pBox) {
            CParam* param = nullptr;
            if (CComponent* panel = frame->m_pComponent) {
                // Turns canvas coordinates into panel coordinates: x = 300 with the frame at 200
                // and the panel at 10 inside it gives 90.
                CPoint p = {point.x - frame->m_rcWindow.left - panel->m_rcWindow.left,
                            point.y - frame->m_rcWindow.top - panel->m_rcWindow.top};
                param = panel->GetChildParam(&p);
            }
            CBox* target = frame->m_pBox;
            CBox* from = source ? source->m_pBox : nullptr;
            // A drop beside the parameters connects the source as an input of the box, while a
            // drop on a modulatable parameter makes it a modulation source there. A parameter that
            // is not modulatable takes nothing.
            if (!param && from && m_pPatch) {
                m_bChain = 1;
                if (CheckConnectionLoop(m_pPatch, target->m_szName, from->m_szName, true))
                    ConnectBoxes(target->m_szName, from->m_szName, false, true);
            } else if (param && from && (param->m_iFlags & kParamModulatable)) {
                Edit().ToggleModSource(param, target, from->m_szName, nullptr);
            }
        }
    }
    // Cleared whether or not something was connected; while a source is set, OnHighlightEnd leaves
    // the targets lit.
    m_pDragSource = nullptr;
    if (SkinMetrics::ConnectionHighlight[0]) {
        m_bAnimating = true;
        m_iHighlightCountdown = 10;
    }
    InvalidateWires(false);
}

void CComponentWindowComponent::SetTargetHighlight(bool on)
{
    if (!SkinMetrics::ConnectionHighlight[0] || on == m_bTargetHighlight) return;
    m_bTargetHighlight = on;
    for (int i = 0; i < m_iFrameCount; i++) {
        CFrame* f = m_pFrames[i];
        if (!f) continue;
        f->m_bHighlight = on ? 1 : 0;
        // Overlay painting also stays on while the frame's own glow is running, so ending the
        // highlight does not cut that glow short.
        f->m_bPaintsOverlay = on || f->m_iGlow > 0;
        if (f->m_pCaption) f->m_pCaption->m_bPaintsOverlay = f->m_bPaintsOverlay;
        // The panel's knobs and sliders of modulatable parameters glow as drop targets.
        for (CWnd* c = f->m_pComponent ? f->m_pComponent->m_pFirstChild : nullptr; c; c = c->m_pNext) {
            if (c->m_uKind != FourCC('K', 'N', 'O', 'B') && c->m_uKind != FourCC('S', 'L', 'D', 'R')) continue;
            CControl* control = dynamic_cast<CControl*>(c);
            CParam* p = control ? control->GetParam() : nullptr;
            if (p && (p->m_iFlags & kParamModulatable)) c->m_bPaintsOverlay = on || control->m_iGlow > 0;
        }
    }
}

bool CComponentWindowComponent::GetWireDrag(CPoint* screenPoint, int* style)
{
    *style = g_iDragStyle.load() ? 1 : 0;
    // The style is written even when the answer is false, but the point only when a drag with a
    // source is in progress.
    if (m_iDragKind == 0 || !m_pDragSource) return false;
    *screenPoint = m_ptDrag;
    return true;
}

void CComponentWindowComponent::SetLinkHighlight(bool on, CFrame* frame)
{
    m_bLinkHighlight = on;
    // The frame is forgotten when the highlight goes off, so no pointer to it outlasts the
    // highlight.
    m_pLinkFrame = on ? frame : nullptr;
}
