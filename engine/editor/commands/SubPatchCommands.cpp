// What the sub-patch panels ask of the patch window: entering an inner patch of a sub-patch
// module, loading a program into the selected slot of one, and letting go of a panel's frame.
#include "Instrument.h"
#include "PatchBoxes.h"
#include "editor/Frame.h"
#include "editor/InstrumentWindow.h"
#include "editor/PatchBrowser.h"

namespace {

void HideBrowser(CPatchBrowser* browser, CInstrumentWindowComponent* w)
{
    if (!browser || !browser->m_bVisible) return;
    browser->SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_HIDEWINDOW);
    w->InvalidateWires(true);
}

}   // namespace

bool CInstrumentWindowComponent::EnterSubPatch(CInstrumentBox* box)
{
    CInstrument* inner = box ? box->GetInstrument() : nullptr;
    if (!inner || m_pPendingBox) return false;
    const int level = m_iSubPatchLevel < 0 ? 0 : m_iSubPatchLevel;
    if (level + 1 >= kMaxSubPatchLevels) return false;
    HideBrowser(m_pBrowser, this);
    // The shown program box is kept for this level; "Exit SubPatch" comes back to it.
    if (CInstrument* shown = m_pProgramBox ? m_pProgramBox->GetInstrument() : nullptr) shown->m_bEditorAttached = 0;
    m_pLevelBoxes[level] = m_pProgramBox;
    m_iSubPatchLevel = level + 1;
    inner->m_bEditorAttached = 1;
    m_pPendingBox = box;
    return true;
}

void CInstrumentWindowComponent::LoadIntoSubPatch(CFrame* frame, CPoint screenPoint)
{
    if (!frame) return;
    // The browser shown for another sub-patch frame hides first, so the toggle shows it here.
    if (m_pSubPatchTarget != frame) HideBrowser(m_pBrowser, this);
    m_pMenuControl = nullptr;
    OpenBrowserForSubPatch(frame, screenPoint);
}
