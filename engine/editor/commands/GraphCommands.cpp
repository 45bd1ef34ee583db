// Graph edits of the patch window: adding a module at the pointer, inserting one into a wire or
// ahead of a module, adding a module that feeds the current one, connecting an input from the
// menu, and the module menu's Replace, Bypass, Swap, Clone and Delete.
//
// Every change of connections, and Clone's copy of a playing module's settings, runs under the
// patch-edit lock; a box is added before the lock is taken, so that the message about a full
// category never waits inside it.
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
// Room for every box's inputs (the patch's boxes and the Output box, 16 inputs each).
constexpr int kMaxListed = (kBoxCategories * kMaxCategoryBoxes + 1) * kMaxBoxInputs;
// Modulation targets a bypass carries over.
constexpr int kMaxTargets = 1024;

using canvasgrid::Cell;
using canvasgrid::SnapDown;

// The box starts with no inputs: its module's list emptied and its names "none".
void ClearInputs(CBox* box)
{
    if (!box) return;
    if (box->m_pMachine) {
        box->Connect(nullptr, 1.0f);
    } else {
        box->m_iInputCount = 0;
        box->UpdateInputNames();
    }
}

// Index of a source in the box's module's input list, or -1.
int InputIndex(CBox* box, CBox* source)
{
    return box && box->m_pMachine && source ? box->m_pMachine->FindInputBox(source) : -1;
}

// Sets the amount of an input the box has, in its module and its saved copy.
void SetInputAmount(CBox* box, CBox* source, float amount)
{
    const int i = InputIndex(box, source);
    if (i < 0 || i >= kMaxInputs) return;
    box->m_pMachine->m_fAmounts[i] = amount;
    box->m_pMachine->PrepareMix();
    box->UpdateInputNames();
}

// Moves an input of the box to position `to` of its list (the inputs between move up by one).
void MoveInputTo(CBox* box, CBox* source, int to)
{
    int from = InputIndex(box, source);
    if (from < 0 || to < 0 || from == to) return;
    CMachine* m = box->m_pMachine;
    int count = m->m_iInputCount < kMaxBoxInputs ? m->m_iInputCount : kMaxBoxInputs;
    if (to >= count || from >= count) return;
    CBox* b = m->m_pInputs[from];
    const float a = m->m_fAmounts[from];
    if (from > to) {
        for (int i = from; i > to; i--) {
            m->m_pInputs[i] = m->m_pInputs[i - 1];
            m->m_fAmounts[i] = m->m_fAmounts[i - 1];
        }
    } else {
        for (int i = from; i < to; i++) {
            m->m_pInputs[i] = m->m_pInputs[i + 1];
            m->m_fAmounts[i] = m->m_fAmounts[i + 1];
        }
    }
    m->m_pInputs[to] = b;
    m->m_fAmounts[to] = a;
    m->m_pFirstInput = m->m_pInputs[0];
    m->PrepareMix();
    box->UpdateInputNames();
}

// Copies a name into a field, cut to fit.
void CopyName(char* dst, size_t size, const char* src)
{
    const size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

bool CanBeStereo(const CBox* box)
{
    return box && box->m_pMachine && (box->m_pMachine->m_iFlags & kMachineStereoChoice);
}

void MakeStereo(CBox* box)
{
    box->m_iChannels = 2;
    if (box->m_pMachine) box->m_pMachine->m_iChannels = 2;
}

bool HasSource(const CParam* p, const char* name)
{
    for (int j = 0; j < p->m_iSourceCount && j < kMaxModSources; j++)
        if (std::strncmp(p->m_szSources[j], name, kSourceNameSize - 1) == 0) return true;
    return false;
}

// Selects the module type of the text in the box; nothing for an empty text.
void SelectType(CBox* box, const char* type)
{
    if (!box || !type || !type[0]) return;
    const int row = box->FindMachine(type);
    if (row >= 0) box->SelectMachine(row);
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
    CBox* box = CreateModuleBox(category);
    if (!box) {
        InvalidateWires(false);
        return;
    }
    SelectType(box, type);
    if (category == 0 && std::strcmp(type, "Input") == 0) MakeStereo(box);
    ClearInputs(box);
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
    CBox* box = CreateModuleBox(category);
    if (!box) {
        InvalidateWires(false);
        return;
    }
    SelectType(box, CategoryItem(m_pCategorySubmenus[category], category, 0));
    ClearInputs(box);
    const int g = Cell();
    box->m_iX = g * (frame->m_rcWindow.left / g - 10);
    box->m_iY = SnapDown(frame->m_rcWindow.top);
    if (CFrame* f = AddFrameForBox(box)) f->SetWindowPos(m_pZOrder, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EnterEditLock(true, true);
    m_pPatch->ConnectByName(current->m_szName, box->m_szName, 1.0f);
    LeaveEditLock(true, true);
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
    // The check may ask; it runs before the lock is taken.
    bool zero = false;
    const bool none = std::strcmp(source, "none") == 0;
    if (!none && !CheckConnectionLoop(m_pPatch, box->m_szName, source, &zero)) return;
    EnterEditLock(true, true);
    if (none) {
        // "none": the box keeps no input.
        ClearInputs(box);
    } else {
        // A full input list refuses the connection without a message.
        m_pPatch->ConnectByName(box->m_szName, source, zero ? 0.0f : 1.0f);
    }
    LeaveEditLock(true, true);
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
    CBox* box = CreateModuleBox(category);
    if (!box) return;
    SelectType(box, type);
    ClearInputs(box);
    const int wire = m_iCurrentWire;
    m_iCurrentWire = -1;
    const int g = Cell();
    bool stereo = false;
    int x = 0, y = 0;

    EnterEditLock(true, true);
    const bool wireChosen = wire >= 0 && wire < m_iWireCount;
    if (!wireChosen) {
        // Ahead of the current box.
        CBox* target = CurrentBox();
        CFrame* frame = FindFrame(target);
        if (target && target->m_pMachine && box->m_pMachine) {
            const int fx = frame ? frame->m_rcWindow.left : target->m_iX;
            const int fy = frame ? frame->m_rcWindow.top : target->m_iY;
            int count = target->m_iInputCount < kMaxBoxInputs ? target->m_iInputCount : kMaxBoxInputs;
            if (count < 0) count = 0;
            if (count > 0) {
                CBox* inputs[kMaxBoxInputs];
                float amounts[kMaxBoxInputs];
                for (int i = 0; i < count; i++) {
                    inputs[i] = target->m_pInputBoxes[i];
                    amounts[i] = target->m_fInputAmounts[i];
                }
                CFrame* first = FindFrame(inputs[0]);
                for (int i = 0; i < count; i++) {
                    CBox* s = inputs[i];
                    if (!s || !target->Connect(s, 1.0f)) continue;
                    if (s->m_iChannels > 1) stereo = true;
                    if (box->Connect(s, 1.0f)) SetInputAmount(box, s, amounts[i]);
                }
                target->Connect(box, 1.0f);
                const int x1 = first ? first->m_rcWindow.left : fx;
                const int y1 = first ? first->m_rcWindow.top : fy;
                x = g * ((fx + x1) / (2 * g));
                y = g * ((fy + y1) / (2 * g));
            } else {
                const float amount = target->m_pMachine->m_fAmounts[0];
                target->Connect(box, amount);
                x = g * (fx / g - 10);
                y = SnapDown(fy);
            }
        }
    } else {
        const CanvasWire w = m_Wires[wire];
        CBox* a = w.box;
        CBox* s = w.source;
        const bool known = a && s && (a == m_pPatch->GetOutputBox() || m_pPatch->FindBoxCategory(a) >= 0) &&
                           (m_pPatch->FindBoxCategory(s) >= 0 || s == m_pPatch->GetOutputBox());
        if (known && !w.param) {
            // Into an audio wire: the receiving box keeps the wire's amount on the new module.
            const int i = InputIndex(a, s);
            if (i >= 0) {
                stereo = s->m_iChannels > 1;
                const float amount = a->m_pMachine->m_fAmounts[i];
                if (a->Connect(s, 1.0f) && box->Connect(s, 1.0f) && a->Connect(box, 1.0f))
                    SetInputAmount(a, box, amount);
            }
        } else if (known && w.param && HasSource(w.param, s->m_szName)) {
            // Into a modulation wire: the new module takes the source's signal and modulates
            // the parameter in its place.
            char name[kBoxNameSize];
            std::snprintf(name, sizeof name, "%s", s->m_szName);
            w.param->ToggleModSource(name);
            m_pPatch->ResolveModulation(m_pPatch->FindBox(name));
            box->Connect(s, 1.0f);
            w.param->ToggleModSource(box->m_szName);
            m_pPatch->ResolveModulation(a);
        }
        x = SnapDown(m_ptLastPointer.x - 5 * g);
        y = SnapDown(m_ptLastPointer.y - 4 * g);
    }
    LeaveEditLock(true, true);
    if (stereo && CanBeStereo(box)) MakeStereo(box);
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

void CInstrumentWindowComponent::DeleteCurrentBox()
{
    CBox* box = CurrentBox();
    if (!box) return;
    m_pPatch->DetachBox(box->m_szName);
    ClearInputs(box);
    CFrame* frame = FindFrame(box);
    if (!frame) return;
    int at = -1;
    for (int i = 0; i < m_iFrameCount && at < 0; i++)
        if (m_pFrames[i] == frame) at = i;
    if (at < 0) return;
    for (int i = at; i + 1 < m_iFrameCount; i++) {
        m_pFrames[i] = m_pFrames[i + 1];
        m_fFrameLift[i] = m_fFrameLift[i + 1];
    }
    m_iFrameCount--;
    m_pFrames[m_iFrameCount] = nullptr;
    m_fFrameLift[m_iFrameCount] = 0.0f;
    // Nothing of the window may keep pointing at the frame or the box.
    DeleteAmountPopup();
    if (m_pMenuFrame == frame) m_pMenuFrame = nullptr;
    if (m_pSubPatchTarget == frame) m_pSubPatchTarget = nullptr;
    if (m_pHighlightSource == box) {
        m_pHighlightSource = nullptr;
        m_uHighlightOn = 0;
    }
    m_iCurrentWire = -1;
    m_iWireCount = 0;   // the wires are built again before they are drawn or hit
    m_pPatch->RemoveBox(box);
    delete frame;
    delete box;
}

void CInstrumentWindowComponent::OnDeleteModule()
{
    NoteCommand("OnDeleteModule", kCmdDeleteModule);
    CBox* box = CurrentBox();
    if (!box || box == m_pPatch->GetOutputBox()) return;
    BeginPatchEdit();
    DeleteCurrentBox();
    RefreshCaptions();
    EndPatchEdit();
    InvalidateWires(false);
}

void CInstrumentWindowComponent::OnCloneModule()
{
    NoteCommand("OnCloneModule", kCmdCloneModule);
    CBox* box = CurrentBox();
    CFrame* frame = FindFrame(box);
    if (!box || !frame || box == m_pPatch->GetOutputBox()) return;
    const int category = m_pPatch->FindBoxCategory(box);
    if (category < 0) return;
    // The clone is unconnected, but its settings are read from the source box's modules,
    // which the render writes while it plays: the copy runs with the render held off, under
    // the patch-edit lock (which takes the engine lock word too).
    CBox* clone = m_pPatch->AddBox(kCategoryWords[category]);
    if (!clone) {
        MsgBox(0, "Sorry, only up to %d instances of this module is allowed !", kMaxCategoryBoxes);
        return;
    }
    BeginPatchEdit();
    ClearInputs(clone);
    const int g = Cell();
    clone->m_iX = g * (frame->m_rcWindow.left / g + 1);
    clone->m_iY = g * (frame->m_rcWindow.top / g + 1);
    if (box->m_iSelected >= 0 && box->m_iSelected < clone->m_iCandidateCount) clone->SelectMachine(box->m_iSelected);
    clone->m_bEditorFlag2 = box->m_bEditorFlag2;
    if (clone->m_pMachine && box->m_pMachine) clone->m_pMachine->CopyParams(box->m_pMachine);
    clone->m_bPanelOpen = box->m_bPanelOpen;
    clone->m_iModeBits = box->m_iModeBits;
    clone->m_iChannels = box->m_iChannels;
    if (clone->m_pMachine) clone->m_pMachine->m_iChannels = box->m_iChannels;
    if (CFrame* f = AddFrameForBox(clone)) f->SetWindowPos(m_pZOrder, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    RefreshCaptions();
    EndPatchEdit();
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
        BeginPatchEdit();
        CBox* inputs[kMaxBoxInputs];
        float inputAmounts[kMaxBoxInputs];
        int inputCount = 0;
        m_pPatch->GetInputBoxes(old->m_szName, inputs, &inputCount);
        m_pPatch->GetInputAmounts(old->m_szName, inputAmounts);
        CBox* outputs[kMaxListed];
        float outputAmounts[kMaxListed];
        int outputCount = 0;
        m_pPatch->GetOutputBoxes(old->m_szName, outputs, &outputCount);
        m_pPatch->GetOutputAmounts(old->m_szName, outputAmounts);
        static CBox* targetBoxes[kMaxTargets];
        static CParam* targetParams[kMaxTargets];
        static float targetDepths[kMaxTargets];
        int targetCount = 0;
        m_pPatch->GetModulationTargets(old->m_szName, targetBoxes, targetParams, targetDepths, &targetCount,
                                       kMaxTargets);

        DeleteCurrentBox();
        CInstrument::RemoveFromBoxList(inputs, inputAmounts, &inputCount, old);
        CInstrument::RemoveFromBoxList(outputs, outputAmounts, &outputCount, old);
        for (int o = 0; o < outputCount; o++) {
            CBox* out = outputs[o];
            for (int i = 0; i < inputCount; i++) {
                CBox* in = inputs[i];
                if (in == out || InputIndex(out, in) >= 0) continue;
                out->Connect(in, inputAmounts[i] * outputAmounts[o]);
            }
        }
        for (int t = 0; t < targetCount; t++) {
            CBox* target = targetBoxes[t];
            CParam* p = targetParams[t];
            if (target == old) continue;   // its parameters went with it
            for (int i = 0; i < inputCount; i++) {
                if (HasSource(p, inputs[i]->m_szName)) continue;
                if (!p->ToggleModSource(inputs[i]->m_szName)) continue;
                const int last = p->m_iSourceCount - 1;
                if (last >= 0 && last < kMaxModSources) p->m_fAmounts[last] = inputAmounts[i] * targetDepths[t];
                m_pPatch->ResolveModulation(target);
            }
        }
        RefreshCaptions();
        EndPatchEdit();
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
    CBox* box = CreateModuleBox(category);
    if (box) {
        ClearInputs(box);
        box->m_iX = old->m_iX;
        box->m_iY = old->m_iY;
        SelectType(box, type);
    }
    BeginPatchEdit();
    delete frame->m_pComponent;
    frame->m_pComponent = nullptr;
    if (box) {
        int count = old->m_iInputCount < kMaxBoxInputs ? old->m_iInputCount : kMaxBoxInputs;
        if (count < 0) count = 0;
        bool stereo = old->m_iChannels == 2;
        for (int i = 0; i < count; i++) {
            box->m_pInputBoxes[i] = old->m_pInputBoxes[i];
            box->m_fInputAmounts[i] = old->m_fInputAmounts[i];
            if (old->m_pInputBoxes[i] && old->m_pInputBoxes[i]->m_iChannels == 2) stereo = true;
        }
        box->m_iInputCount = count;
        // Every reference to the old box (inputs, modulation sources) now names the new one;
        // ReplaceBox hands every box's inputs to its module, the new box's included.
        m_pPatch->ReplaceBox(old, box);
        static const int kAll[kBoxCategories] = {0, 1, 2, 3, 4, 5};
        m_pPatch->ForEachBox(kAll, [box](CBox* b) {
            for (int c = 0; c < b->m_iCandidateCount && c < kMaxBoxCandidates; c++) {
                CMachine* m = b->m_pCandidates[c];
                for (int i = 0; m && i < m->m_iParamCount && i < kMaxParams; i++) {
                    CParam* p = m->m_pParams[i];
                    for (int j = 0; p && j < p->m_iSourceCount && j < kMaxModSources; j++)
                        if (p->m_pSources[j] == box)
                            p->m_szSources.Set(j, box->m_szName);
                }
            }
        });
        box->UpdateInputNames();
        if (stereo && box->m_pMachine && box->m_pMachine->m_iChannels != 2 && CanBeStereo(box)) MakeStereo(box);
        m_pPatch->RemoveBox(old);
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
    EndPatchEdit();
    // Nothing the render reaches refers to the old box any more: it goes after the lock.
    if (box) delete old;
    InvalidateWires(false);
    RepaintCanvas();
}

void CInstrumentWindowComponent::OnSwapModule(uint32_t id)
{
    NoteCommand("OnSwapModule", id);
    if (!m_pPatch) return;
    BeginPatchEdit();
    CBox* b = CurrentBox();
    CBox* x = nullptr;
    CBox* y = nullptr;
    static CBox* listed[kMaxListed];
    if (b && b != m_pPatch->GetOutputBox()) {
        if (id == kCmdSwapBackward) {
            CBox* inputs[kMaxBoxInputs];
            int n = 0;
            m_pPatch->GetInputBoxes(b->m_szName, inputs, &n);
            if (n > 0) {
                x = b;
                y = inputs[0];
            }
        } else {
            int n = 0;
            m_pPatch->GetOutputBoxes(b->m_szName, listed, &n);
            if (n > 0 && listed[0] != m_pPatch->GetOutputBox()) {
                x = listed[0];
                y = b;
            }
        }
    }
    if (x && y && x != y) {
        CBox* xIn[kMaxBoxInputs];
        float xInAmounts[kMaxBoxInputs];
        int xInCount = 0;
        CBox* yIn[kMaxBoxInputs];
        float yInAmounts[kMaxBoxInputs];
        int yInCount = 0;
        m_pPatch->GetInputBoxes(x->m_szName, xIn, &xInCount);
        m_pPatch->GetInputAmounts(x->m_szName, xInAmounts);
        m_pPatch->GetInputBoxes(y->m_szName, yIn, &yInCount);
        m_pPatch->GetInputAmounts(y->m_szName, yInAmounts);
        const int gIndex = InputIndex(x, y);
        const float g = gIndex >= 0 ? x->m_pMachine->m_fAmounts[gIndex] : 1.0f;
        // The boxes each one feeds, with the amount and the place it has in their lists.
        static CBox* xOut[kMaxListed];
        static float xOutAmounts[kMaxListed];
        static int xOutPlaces[kMaxListed];
        static CBox* yOut[kMaxListed];
        static float yOutAmounts[kMaxListed];
        static int yOutPlaces[kMaxListed];
        int xOutCount = 0, yOutCount = 0;
        m_pPatch->GetOutputBoxes(x->m_szName, xOut, &xOutCount);
        m_pPatch->GetOutputAmounts(x->m_szName, xOutAmounts);
        m_pPatch->GetOutputBoxes(y->m_szName, yOut, &yOutCount);
        m_pPatch->GetOutputAmounts(y->m_szName, yOutAmounts);
        for (int i = 0; i < xOutCount; i++) xOutPlaces[i] = InputIndex(xOut[i], x);
        for (int i = 0; i < yOutCount; i++) yOutPlaces[i] = InputIndex(yOut[i], y);

        ClearInputs(x);
        ClearInputs(y);
        for (int i = 0; i < xOutCount; i++) m_pPatch->DisconnectBox(xOut[i], x);
        for (int i = 0; i < yOutCount; i++) m_pPatch->DisconnectBox(yOut[i], y);

        // The two frames change places.
        CFrame* fx = FindFrame(x);
        CFrame* fy = FindFrame(y);
        const int xx = x->m_iX, xy = x->m_iY;
        x->m_iX = y->m_iX;
        x->m_iY = y->m_iY;
        y->m_iX = xx;
        y->m_iY = xy;
        if (fx) fx->MoveWindow(x->m_iX, x->m_iY, fx->m_rcClient.right, fx->m_rcClient.bottom);
        if (fy) fy->MoveWindow(y->m_iX, y->m_iY, fy->m_rcClient.right, fy->m_rcClient.bottom);

        // X now comes before Y; each takes the other's place in the lists of the boxes fed.
        for (int i = 0; i < yInCount; i++)
            if (yIn[i] != x) x->Connect(yIn[i], yInAmounts[i]);
        for (int i = 0; i < xOutCount; i++) {
            if (xOut[i] == y || InputIndex(xOut[i], y) >= 0) continue;
            if (xOut[i]->Connect(y, xOutAmounts[i])) MoveInputTo(xOut[i], y, xOutPlaces[i]);
        }
        y->Connect(x, g);
        for (int i = 0; i < xInCount; i++)
            if (xIn[i] != y && InputIndex(y, xIn[i]) < 0) y->Connect(xIn[i], xInAmounts[i]);
        for (int i = 0; i < yOutCount; i++) {
            if (yOut[i] == x || InputIndex(yOut[i], x) >= 0) continue;
            if (yOut[i]->Connect(x, yOutAmounts[i])) MoveInputTo(yOut[i], x, yOutPlaces[i]);
        }
        CBox* const pair[2] = {x, y};
        for (CBox* s : pair)
            for (int c = 0; c < s->m_iCandidateCount && c < kMaxBoxCandidates; c++)
                if (s->m_pCandidates[c]) s->m_pCandidates[c]->SetVoiceCount(0);
        m_iCurrentWire = -1;
    }
    RefreshCaptions();
    EndPatchEdit();
    InvalidateWires(false);
    RepaintCanvas();
}
