// What the control panel asks of the patch window (8832 shows its labels again, 8833 links its
// volume knob to the Output frame's) and the simplex view, in which the window shows the
// control panel alone and the host window takes its size.
#include "EngineLock.h"
#include "KServer_Interface.h"
#include "KSynth.h"
#include "editor/CommandIds.h"
#include "editor/ControlPanel.h"
#include "editor/InstrumentWindow.h"
#include "gui/KGUI.h"

void CInstrumentWindowComponent::UpdateControlPanel()
{
    NoteCommand("UpdateControlPanel", kCmdRefreshControlPanel);
    if (m_pControlPanel) m_pControlPanel->RefreshLabels();
}

void CInstrumentWindowComponent::OnLinkOutputDisplay()
{
    NoteCommand("OnLinkOutputDisplay", kCmdLinkOutputDisplay);
    // Without a frame for the Output box the panel links nothing.
    if (m_pControlPanel && m_pControlPanel->m_bReady) m_pControlPanel->LinkOutputKnob();
}

void CInstrumentWindowComponent::ToggleSimplexView()
{
    NoteCommand("ToggleSimplexView", kCmdSimplexView);
    if (!m_bSimplexAllowed) return;
    if (m_pControlPanel) {
        m_pZOrder = nullptr;
        delete m_pControlPanel;
        m_pControlPanel = nullptr;
    }
    InvalidateWires(false);
    if (m_bSimplex) {
        m_bSimplex = 0;
        if (m_pRoot) AskHostResize(m_pRoot->m_iWidth, m_pRoot->m_iHeight);
        ShowControlPanel(true);
    } else {
        m_bSimplex = 1;
        ShowControlPanel(true);
        if (m_pControlPanel) AskHostResize(m_pControlPanel->m_rcClient.right, m_pControlPanel->m_rcClient.bottom);
    }
}

void CInstrumentWindowComponent::AskHostResize(int width, int height)
{
    // Through the engine: the window is also built (and its view toggled) under the engine
    // lock, and the shell hears of the size only once the lock is released.
    if (KSynth* synth = Synth()) {
        synth->AskResize(width, height);
    } else if (m_pServer) {
        EngineLockCheckShellCall("ResizeVSTWindow");
        m_pServer->ResizeVSTWindow(width, height);
    }
}
