// The module menu of a frame's title bar: the Input submenu with its marks, Replace, Insert,
// Swap, Clone, Delete and Presets.
#include <cstdio>
#include <cstring>

#include "Box.h"
#include "Instrument.h"
#include "editor/Frame.h"
#include "editor/InstrumentWindow.h"
#include "editor/commands/MenuMarks.h"
#include "gui/PopupMenu.h"
#include "gui/Resource.h"
#include "Machine.h"

namespace {

// The order in which the Input submenu lists the patch's boxes.
const int kInputMenuOrder[kBoxCategories] = {kCatGenerator, kCatController, kCatAmplifier,
                                             kCatFilter,    kCatEffect,     kCatModulator};
// Items of the Input submenu before the boxes: "New" and "-".
constexpr int kInputMenuFirstBox = 2;

enum { kStateDisabled = 1, kStateEnabled = 2, kStateChecked = 3, kStateUnchecked = 4 };

}   // namespace

CBox* CInstrumentWindowComponent::CurrentBox()
{
    return m_pPatch && m_szCurrentBoxName[0] ? m_pPatch->FindBox(m_szCurrentBoxName) : nullptr;
}

void CInstrumentWindowComponent::BuildSwapMenu()
{
    if (!m_pSwapMenu) return;
    m_pSwapMenu->Clear();
    m_pSwapMenu->AppendMenuItem("Swap Backward", kCmdSwapBackward);
    m_pSwapMenu->AppendMenuItem("Swap Forward", kCmdSwapForward);
}

void CInstrumentWindowComponent::BuildInputMenu()
{
    CPopupMenu* menu = m_pInputMenu;
    if (!menu) return;
    menu->Clear();
    if (m_pCategoryMenu) menu->AppendSubmenu("New", m_pCategoryMenu);
    else menu->AppendMenuItem("New", 0);
    menu->AppendMenuItem("-", 0);
    uint32_t id = kCmdAddInputFirst;
    if (m_pPatch) {
        for (int k = 0; k < kBoxCategories; k++) {
            const int c = kInputMenuOrder[k];
            for (int i = 0; i < m_pPatch->m_iBoxCount[c] && i < kMaxCategoryBoxes; i++) {
                CBox* b = m_pPatch->m_pBoxes[c][i];
                if (!b || id >= kCmdAddInputLast) continue;
                menu->AppendMenuItem(b->m_szName, id++);
            }
        }
    }
    menu->AppendMenuItem("none", id);

    // The marks: every box item enabled and unchecked, then the box's inputs (or "none")
    // checked and the box itself disabled.
    CBox* box = CurrentBox();
    int inputs = 0;
    if (box) {
        inputs = box->m_iInputCount;
        if (inputs < 0) inputs = 0;
        if (inputs > kMaxBoxInputs) inputs = kMaxBoxInputs;
    }
    for (int i = kInputMenuFirstBox; i < menu->m_iCount; i++) {
        const char* text = menu->ItemText(i);
        menu->SetItemState(i, kStateEnabled);
        menu->SetItemState(i, kStateUnchecked);
        if (NamedInList(text, box ? box->m_szInputNames : nullptr, inputs)) menu->SetItemState(i, kStateChecked);
        if (box && std::strcmp(text, box->m_szName) == 0) menu->SetItemState(i, kStateDisabled);
    }
}

void CInstrumentWindowComponent::BuildModuleContextMenu(bool outputBox)
{
    CPopupMenu* menu = m_pModuleMenu;
    if (!menu) return;
    menu->Clear();
    menu->AppendSubmenu("Input", m_pInputMenu);
    menu->AppendMenuItem("-", 0);
    menu->AppendSubmenu("Replace", m_pReplaceMenu);
    menu->AppendSubmenu("Insert", m_pInsertMenu);
    menu->AppendSubmenu("Swap", m_pSwapMenu);
    menu->AppendMenuItem("Clone", kCmdCloneModule);
    menu->AppendMenuItem("Delete", kCmdDeleteModule);
    menu->AppendMenuItem("-", 0);
    menu->AppendSubmenu("Presets", m_pPresetMenu);
    // Positions of the items the Output box cannot take.
    static const int kNotForOutput[] = {2, 4, 5, 6};
    for (int position : kNotForOutput) menu->SetItemState(position, outputBox ? kStateDisabled : kStateEnabled);
}

void CInstrumentWindowComponent::OnModuleMenu()
{
    NoteCommand("OnModuleMenu", kCmdModuleMenu);
    CFrame* frame = dynamic_cast<CFrame*>(m_pCurrent);
    if (!frame || !frame->m_pBox || !m_pPatch) return;
    m_pMenuFrame = frame;
    const size_t n = strnlen(frame->m_pBox->m_szName, sizeof m_szCurrentBoxName - 1);
    std::memcpy(m_szCurrentBoxName, frame->m_pBox->m_szName, n);
    m_szCurrentBoxName[n] = 0;
    BuildInputMenu();
    // The presets of the module type shown, in the preset lists' category order.
    int presetCategory = -1;
    for (int k = 0; k < CResource::kPresetCategories; k++)
        if (std::strcmp(frame->m_pBox->m_szCategory, kPresetCategoryNames[k]) == 0) presetCategory = k;
    const CMachine* module = frame->m_pBox->m_pMachine;
    BuildPresetMenu(module && module->m_pszType ? module->m_pszType : "", presetCategory);
    BuildModuleContextMenu(frame->m_pBox == m_pPatch->GetOutputBox());
    RunPopupMenu(m_pModuleMenu, frame->m_ptMenu.x, frame->m_ptMenu.y);
}
