// The patch window's side of the patch browser: "Patch Browser" in the main menu, the
// control panel's Load button (the program button), showing and hiding the browser, and the
// sub-patch panel's way in.
#include <cstdint>
#include <initializer_list>
#include <new>

#include "Platform.h"
#include "editor/ControlPanelDisplay.h"
#include "editor/Frame.h"
#include "editor/InstrumentWindow.h"
#include "editor/PatchBrowser.h"
#include "gui/Controls.h"
#include "gui/PopupMenu.h"
#include "gui/SkinMetrics.h"

namespace {

// How long showing or hiding the browser waits for a wire paint of another instance to end.
constexpr int kPaintWaitMs = 100;

}   // namespace

void CInstrumentWindowComponent::OnPatchBrowser()
{
    NoteCommand("OnPatchBrowser", kCmdPatchBrowser);
    ToggleBrowser(CPoint{0, 0});
}

void CInstrumentWindowComponent::OnProgramButton()
{
    NoteCommand("OnProgramButton", kCmdProgramButton);
    CPoint point = m_ptSaved;
    ScreenToClient(&point);
    RefreshBankMenus();
    if (m_bSimplex) {
        TrackMenuAtControl(this, m_pLoadMenu, point);
        return;
    }
    const bool forSubPatch = m_pSenderWindow == kSubPatchSender;
    if (!forSubPatch) {
        // The control panel's button: programs go into the program slot again.
        m_pSubPatchTarget = nullptr;
        if (m_pBrowser && m_pBrowser->m_bVisible && m_pBrowser->m_iRole == 1) ToggleBrowser(point);
    }
    if (m_pBrowser) m_pBrowser->m_iRole = forSubPatch ? 1 : 0;
    ToggleBrowser(point);
    if (m_pBrowser) m_pBrowser->m_iRole = forSubPatch ? 1 : 0;
}

void CInstrumentWindowComponent::OpenBrowserForSubPatch(CFrame* frame, CPoint screenPoint)
{
    if (!frame) return;
    m_pSubPatchTarget = frame;
    m_pSenderWindow = kSubPatchSender;
    m_pCurrentControl = nullptr;
    m_ptSaved = screenPoint;
    SendCommand(kCmdProgramButton);
    m_pSenderWindow = nullptr;
}

void CInstrumentWindowComponent::SubPatchPanelClosing(CFrame* frame)
{
    if (!frame || frame != m_pSubPatchTarget) return;
    m_pSubPatchTarget = nullptr;
    if (m_pBrowser && m_pBrowser->m_bVisible && m_pBrowser->m_iRole == 1) {
        m_pBrowser->SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_HIDEWINDOW);
        m_pBrowser->m_iRole = 0;
        InvalidateWires(true);
        if (CPopupMenu* menu = Menu()) menu->SetItemState(kMainMenuPatchBrowser, 4);
    }
}

void CInstrumentWindowComponent::ToggleBrowser(CPoint point)
{
    const int cell = SkinMetrics::CellSize;
    const int width = CPatchBrowser::PanelWidth(m_iWidth);
    const int height = CPatchBrowser::PanelHeight();
    int x = (m_iWidth - width) / 2;
    const int defaultY = m_iHeight - 5 * cell - height;
    int y = defaultY;
    if (m_pSubPatchTarget && cell > 0) {
        // Next to the sub-patch panel: the point snapped down to the cell grid, never lower
        // than the default place and kept inside the window.
        const int sx = point.x > 0 ? point.x - point.x % cell : 0;
        const int sy = point.y > 0 ? point.y - point.y % cell : 0;
        y = sy < defaultY ? sy : defaultY;
        if (sy <= defaultY) x = sx + width < m_iWidth ? sx : m_iWidth - width - 1;
    }
    // A window lower than the browser (a custom window size) keeps its top edge inside, and one
    // narrower than the narrowest browser its left edge, where the bank list is.
    if (x < 0) x = 0;
    if (y < 0) y = 0;

    if (m_pBrowser) {
        if (m_pBrowser->m_bVisible) {
            m_pBrowser->SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_HIDEWINDOW);
        } else {
            m_pBrowser->Reset();
            m_pBrowser->Refresh();
            m_pBrowser->SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
            if (m_pBrowser->m_pProgramList && m_pBrowser->m_pProgramList->m_pButton1)
                m_pBrowser->m_pProgramList->m_pButton1->SetState(m_pBrowser->m_bSearchMode);
            m_pBrowser->BringToTop();
        }
        for (int waited = 0; g_iCanvasPaintCounter.load() != 0 && waited < kPaintWaitMs; waited++) KSleepMs(1);
        InvalidateWires(true);
        RedrawWindow();
        m_pBrowser->RedrawWindow();
        m_pBrowser->InvalidateChildren();
    } else {
        CPatchBrowser* browser = new (std::nothrow) CPatchBrowser;
        if (!browser) return;
        browser->CreatePanel(x, y, SkinBitmapIfLoaded("ControlPanel.Background"), 0, this);
        m_pBrowser = browser;
        browser->m_pWindow = this;
        for (CControlPanelDisplay* list : {browser->m_pBankList, browser->m_pProgramList})
            if (list) list->m_pWindow = this;
        if (m_pPatch) {
            browser->AttachMachine();
            browser->FillBankList();
            browser->FillProgramList();
            browser->Refresh();
        }
        browser->BringToTop();
        InvalidateWires(true);
        browser->RedrawWindow();
        browser->InvalidateChildren();
    }
    if (CPopupMenu* menu = Menu()) menu->SetItemState(kMainMenuPatchBrowser, m_pBrowser->m_bVisible ? 3 : 4);
    m_bPainted = true;
}
