// Graph edits of the patch window: adding a module at the pointer, inserting one into a wire or
// ahead of a module, adding a module that feeds the current one, connecting an input from the
// menu, and the module menu's Replace, Bypass, Swap, Clone and Delete.
//
// The window only works out what the user pointed at and shows the result: every change of the
// patch is an edit verb (core/patch/PatchEdit.h), which runs in the patch-edit scope and answers
// with a change record that ApplyChange carries onto the frames. A box is added before the
// scope is entered, so that the message about a full category never waits inside it.
#include <cstdio>
#include <cstring>
#include <new>

#include "Box.h"
#include "Instrument.h"
#include "MachineRegistry.h"
#include "MsgBox.h"
#include "Param.h"
#include "editor/Frame.h"
#include "editor/commands/CanvasGrid.h"
#include "editor/InstrumentWindow.h"
#include "gui/PopupMenu.h"
#include "gui/SkinMetrics.h"

namespace {

constexpr int kCategoryRows = 20;   // ids per category in the module menus
using canvasgrid::Cell;
using canvasgrid::SnapDown;

// Copies a name into a field, cut to fit.
void CopyName(char* dst, size_t size, const char* src)
{
    const size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

// The text of item `row` of a category menu, or the registry's row-th type of the category
// when the menu is missing; empty when there is no such row.
const char* CategoryItem(CPopupMenu* menu, int category, int row)
{
    if (category < 0 || category >= 6 || row < 0) return "";
    if (menu) return row < menu->m_iCount ? menu->ItemText(row) : "";
    int k = 0;
    for (int i = 0; i < MachineRegistry.GetCount(); i++) {
        CMachineProxyBase* p = MachineRegistry.Get(i);
        if (!p || std::strcmp(p->GetCategory(), kAddModuleCategories[category]) != 0) continue;
        if (k++ == row) return p->GetName();
    }
    return "";
}

}   // namespace

// ---------------------------------------------------------------------------------------
// Adding modules.

void CComponentWindowComponent::AddModuleAt(uint32_t id)
{
    if (id < kCanvasAddModuleFirst || id > kCanvasAddModuleLast) return;
    const int category = int(id - kCanvasAddModuleFirst) / kCategoryRows;
    const int row = int(id - kCanvasAddModuleFirst) % kCategoryRows;
    const char* type = CategoryItem(category < 6 ? m_pCategorySubmenus[category] : nullptr, category, row);
    if (!type[0]) return;
    CBox* box = CreateModuleBox(category, type, category == 0 && std::strcmp(type, "Input") == 0);
    if (!box) {
        InvalidateWires(false);
        return;
    }
    box->m_iX = SnapDown(m_ptLastPointer.x);
    box->m_iY = SnapDown(m_ptLastPointer.y);
    if (CFrame* frame = AddFrameForBox(box)) frame->SetWindowPos(m_pZOrder, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    InvalidateWires(false);
}

void CInstrumentWindowComponent::AddFedModule(uint32_t id)
{
    NoteCommand("AddFedModule", id);
    if (id < kCmdCategoryInputFirst || id > kCmdCategoryInputLast || !m_pPatch) return;
    const int category = int(id - kCmdCategoryInputFirst);
    CBox* current = CurrentBox();
    CFrame* frame = FindFrame(current);
    if (!current || !frame) return;
    CBox* box = CreateModuleBox(category, CategoryItem(m_pCategorySubmenus[category], category, 0));
    if (!box) {
        InvalidateWires(false);
        return;
    }
    const int g = Cell();
    box->m_iX = g * (frame->m_rcWindow.left / g - 10);
    box->m_iY = SnapDown(frame->m_rcWindow.top);
    if (CFrame* f = AddFrameForBox(box)) f->SetWindowPos(m_pZOrder, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    Edit().ConnectInput(current->m_szName, box->m_szName, 1.0f, nullptr);
    InvalidateWires(false);
}

void CInstrumentWindowComponent::AddInputFromMenu(uint32_t id)
{
    NoteCommand("AddInputFromMenu", id);
    if (id < kCmdAddInputFirst || id > kCmdAddInputLast || !m_pPatch || !m_pInputMenu) return;
    const int item = int(id - kCmdAddInputFirst) + 2;
    if (item >= m_pInputMenu->m_iCount) return;
    char source[kMenuItemTextSize];
    std::snprintf(source, sizeof source, "%s", m_pInputMenu->ItemText(item));
    CBox* box = CurrentBox();
    if (!box) return;
    // The check may ask (its answer may come later and connects then); it runs before the lock
    // is taken.
    const bool none = std::strcmp(source, "none") == 0;
    if (!none && !CheckConnectionLoop(m_pPatch, box->m_szName, source, false)) return;
    if (none) {
        // "none": the box keeps no input.
        Edit().ClearInputs(box, nullptr);
    } else {
        // A full input list refuses the connection without a message.
        Edit().ConnectInput(box->m_szName, source, 1.0f, nullptr);
    }
    InvalidateWires(false);
}

void CInstrumentWindowComponent::InsertModule(uint32_t id)
{
    NoteCommand("InsertModule", id);
    if (id < kInsertMenuFirst || id >= kSwapMenuFirst || !m_pPatch) return;
    const int category = int(id - kInsertMenuFirst) / kCategoryRows;
    const int row = int(id - kInsertMenuFirst) % kCategoryRows;
    if (category >= 6) return;
    const char* type = CategoryItem(m_pInsertSubmenus[category], category, row);
    if (!type[0]) return;
    CBox* box = CreateModuleBox(category, type);
    if (!box) return;
    const int wire = m_iCurrentWire;
    m_iCurrentWire = -1;
    const int g = Cell();
    int x = 0, y = 0;

    const bool wireChosen = wire >= 0 && wire < m_iWireCount;
    if (!wireChosen) {
        // Ahead of the current box, between it and its first input on the canvas.
        CBox* target = CurrentBox();
        CFrame* frame = FindFrame(target);
        if (target && target->m_pMachine && box->m_pMachine) {
            const int fx = frame ? frame->m_rcWindow.left : target->m_iX;
            const int fy = frame ? frame->m_rcWindow.top : target->m_iY;
            const bool fed = target->m_iInputCount > 0;
            CFrame* first = fed ? FindFrame(target->m_pInputBoxes[0]) : nullptr;
            Edit().InsertAhead(box, target, nullptr);
            if (fed) {
                const int x1 = first ? first->m_rcWindow.left : fx;
                const int y1 = first ? first->m_rcWindow.top : fy;
                x = g * ((fx + x1) / (2 * g));
                y = g * ((fy + y1) / (2 * g));
            } else {
                x = g * (fx / g - 10);
                y = SnapDown(fy);
            }
        }
    } else {
        const CanvasWire w = m_Wires[wire];
        if (w.box && w.source) Edit().InsertIntoWire(box, w.box, w.source, w.param, nullptr);
        x = SnapDown(m_ptLastPointer.x - 5 * g);
        y = SnapDown(m_ptLastPointer.y - 4 * g);
    }
    box->m_iX = x;
    box->m_iY = y;
    if (CFrame* f = AddFrameForBox(box)) f->SetWindowPos(m_pZOrder, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    InvalidateWires(false);
}

// ---------------------------------------------------------------------------------------
// The module menu's edits of one box.

void CInstrumentWindowComponent::RefreshCaptions()
{
    CBox* output = m_pPatch ? m_pPatch->GetOutputBox() : nullptr;
    for (int i = 0; i < m_iFrameCount; i++) {
        CFrame* f = m_pFrames[i];
        if (f && f->m_pBox && f->m_pCaption) f->m_pCaption->SetTitle(f->m_pBox == output ? "Output" : f->m_pBox->m_szName);
    }
}

void CInstrumentWindowComponent::OnBoxRemoved(CBox* box)
{
    if (!box) return;
    CFrame* frame = FindFrame(box);
    int at = -1;
    for (int i = 0; frame && i < m_iFrameCount && at < 0; i++)
        if (m_pFrames[i] == frame) at = i;
    if (at >= 0) {
        for (int i = at; i + 1 < m_iFrameCount; i++) {
            m_pFrames[i] = m_pFrames[i + 1];
            m_fFrameLift[i] = m_fFrameLift[i + 1];
        }
        m_iFrameCount--;
        m_pFrames[m_iFrameCount] = nullptr;
        m_fFrameLift[m_iFrameCount] = 0.0f;
    }
    // Nothing of the window may keep pointing at the frame or the box.
    DeleteAmountPopup();
    if (frame) {
        if (m_pMenuFrame == frame) m_pMenuFrame = nullptr;
        if (m_pSubPatchTarget == frame) m_pSubPatchTarget = nullptr;
        if (m_pDragSource == frame) m_pDragSource = nullptr;
        if (m_pLinkFrame == frame) m_pLinkFrame = nullptr;
        if (m_pCurrent == frame) m_pCurrent = nullptr;
    }
    if (m_pHighlightSource == box) {
        m_pHighlightSource = nullptr;
        m_uHighlightOn = 0;
    }
    m_iCurrentWire = -1;
    m_iWireCount = 0;   // the wires are built again before they are drawn or hit
    if (at >= 0) delete frame;
}

void CInstrumentWindowComponent::ApplyChange(const CPatchChange& change)
{
    for (int i = 0; i < change.m_iRemoved; i++) OnBoxRemoved(change.m_pRemoved[i]);
    for (int i = 0; i < change.m_iAdded; i++)
        if (CFrame* f = AddFrameForBox(change.m_pAdded[i]))
            f->SetWindowPos(m_pZOrder, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    if (change.m_iAdded > 0 || change.m_iRemoved > 0) RefreshCaptions();
}

void CInstrumentWindowComponent::DeleteCurrentBox()
{
    CPatchChange change;
    Edit().DeleteBox(CurrentBox(), &change);
    ApplyChange(change);
}

void CInstrumentWindowComponent::OnDeleteModule()
{
    NoteCommand("OnDeleteModule", kCmdDeleteModule);
    CBox* box = CurrentBox();
    if (!box || box == m_pPatch->GetOutputBox()) return;
    DeleteCurrentBox();
    InvalidateWires(false);
}

void CInstrumentWindowComponent::OnCloneModule()
{
    NoteCommand("OnCloneModule", kCmdCloneModule);
    CBox* box = CurrentBox();
    CFrame* frame = FindFrame(box);
    if (!box || !frame || box == m_pPatch->GetOutputBox()) return;
    if (m_pPatch->FindBoxCategory(box) < 0) return;
    const int g = Cell();
    CPatchChange change;
    Edit().CloneBox(box, g * (frame->m_rcWindow.left / g + 1), g * (frame->m_rcWindow.top / g + 1), &change);
    if (!change.m_iResult) {
        MsgBox(0, "Sorry, only up to %d instances of this module is allowed !", kMaxCategoryBoxes);
        return;
    }
    ApplyChange(change);
    InvalidateWires(false);
}

void CInstrumentWindowComponent::OnReplaceModule(uint32_t id)
{
    NoteCommand("OnReplaceModule", id);
    if (id < kReplaceMenuFirst || id > kReplaceMenuLast || !m_pPatch) return;
    CBox* old = CurrentBox();
    CFrame* frame = FindFrame(old);
    if (!old || !frame || old == m_pPatch->GetOutputBox()) return;

    if (id == kCmdBypassModule) {
        CPatchChange change;
        Edit().BypassBox(old, &change);
        ApplyChange(change);
        InvalidateWires(false);
        RepaintCanvas();
        return;
    }

    const int category = int(id - kReplaceMenuFirst) / kCategoryRows;
    const int row = int(id - kReplaceMenuFirst) % kCategoryRows;
    if (category >= 6) return;
    char type[kMenuItemTextSize];
    std::snprintf(type, sizeof type, "%s", CategoryItem(m_pReplaceSubmenus[category], category, row));
    if (!type[0]) return;

    // The new box is made, unconnected, before the lock: building every candidate of a
    // category takes long, and a full category's message must not wait inside the lock.
    CBox* box = CreateModuleBox(category, type);
    if (box) {
        box->m_iX = old->m_iX;
        box->m_iY = old->m_iY;
    }
    // The old box's panel goes and the new one's comes with the render kept out; the verb's
    // scope inside reports the edit once.
    CPatchChange change;
    EnterEditLock(true, true);
    delete frame->m_pComponent;
    frame->m_pComponent = nullptr;
    if (box) {
        Edit().ReplaceBox(old, box, &change);
        frame->BindBox(box);
        frame->SetWindowPos(m_pZOrder, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        if (m_pHighlightSource == old) {
            m_pHighlightSource = nullptr;
            m_uHighlightOn = 0;
        }
        DeleteAmountPopup();
        m_iCurrentWire = -1;
        m_iWireCount = 0;
        CopyName(m_szCurrentBoxName, sizeof m_szCurrentBoxName, box->m_szName);
    }
    frame->CreateComponent();
    RefreshCaptions();
    LeaveEditLock(true, true, box == nullptr);
    // The old box goes with the record, after the lock: nothing the render reaches refers to
    // it any more.
    InvalidateWires(false);
    RepaintCanvas();
}

void CInstrumentWindowComponent::OnSwapModule(uint32_t id)
{
    NoteCommand("OnSwapModule", id);
    if (!m_pPatch) return;
    CPatchChange change;
    Edit().SwapBox(CurrentBox(), id == kCmdSwapBackward, &change);
    // The two frames change places.
    for (int i = 0; i < change.m_iMoved; i++) {
        CBox* b = change.m_pMoved[i];
        if (CFrame* f = FindFrame(b)) f->MoveWindow(b->m_iX, b->m_iY, f->m_rcClient.right, f->m_rcClient.bottom);
    }
    if (change.m_iResult) m_iCurrentWire = -1;
    RefreshCaptions();
    InvalidateWires(false);
    RepaintCanvas();
}
