#include "editor/InstrumentWindow.h"

#include <cstdio>

#include "InstrumentBank.h"
#include "EngineLock.h"
#include "KSynth.h"
#include "Platform.h"
#include "Storage.h"
#include "gui/KGUI.h"

CInstrumentWindowComponent::CInstrumentWindowComponent(KSynth* synth)
    : m_pSynth(synth), m_iEditCounter(0), m_iAudioBusy(0), m_pPendingState(nullptr), m_iRequestedProgram(-1),
      m_bBankUpdateArrived(0), m_bSimplex(0), m_bRedraw(0), m_bHandlingCommand(0), m_bOption(0),
      m_pszHostVersion(nullptr), m_pszHostName(nullptr), m_pServer(nullptr), m_pParentView(nullptr), m_uEditorKind(0),
      m_pBank(nullptr), m_iProgram(0), m_iLoads(0)
{
    m_szBankUpdate[0] = 0;
}

CInstrumentWindowComponent::~CInstrumentWindowComponent()
{
    delete m_pPendingState;
}

void CInstrumentWindowComponent::CreatePanel(int x, int y, CBitmapPicture*, int, KGUI* root)
{
    if (!root) return;
    Create("component", "", 0, CRect{x, y, x + root->m_iWidth, y + root->m_iHeight}, root, 0);
}

void CInstrumentWindowComponent::OnPaint()
{
    CPixelBlock* block = TargetBlockOf(this);
    if (!block) return;
    // A plain canvas with a one-pixel border until the patch editor draws here.
    const int w = m_rcClient.right, h = m_rcClient.bottom;
    block->FillRect(0, 0, w, h, 0x2A2D34);
    block->FillRect(0, 0, w, 1, 0x5A6070);
    block->FillRect(0, h - 1, w, 1, 0x5A6070);
    block->FillRect(0, 0, 1, h, 0x5A6070);
    block->FillRect(w - 1, 0, 1, h, 0x5A6070);
}

void CInstrumentWindowComponent::RebuildFromPatch(CInstrumentBox*)
{
    m_bRedraw = 1;
}

void CInstrumentWindowComponent::BuildProgramMenu() {}

int CInstrumentWindowComponent::DispatchCommand(int command)
{
    if (m_bHandlingCommand) return 0;
    if (command < kLoadProgramCommand) return 0;
    m_bHandlingCommand = 1;
    m_iRequestedProgram = command - kLoadProgramCommand;
    m_bHandlingCommand = 0;
    return 1;
}

void CInstrumentWindowComponent::OnIdle()
{
    if (m_bBankUpdateArrived) m_bBankUpdateArrived = 0;
    if (m_iRequestedProgram < 0) return;
    const int program = TakeRequestedProgram();
    CStorage* state = TakePendingState();
    if (m_pSynth)
        m_pSynth->CompleteEditorLoad(program, state);
    else
        delete state;
    ++m_iLoads;
    if (m_pBank) m_iProgram = m_pBank->m_iCurrent + 1;
    RebuildFromPatch(m_pBank ? m_pBank->GetCurrentBox() : nullptr);
    Invalidate();
}

int CInstrumentWindowComponent::OnKeyDown(int, int)
{
    return 0;
}

int CInstrumentWindowComponent::OnKeyUp(int, int)
{
    return 0;
}

void CInstrumentWindowComponent::StartUpdateCheck() {}

void CInstrumentWindowComponent::ToggleSimplex()
{
    m_bSimplex = m_bSimplex ? 0 : 1;
}

void CInstrumentWindowComponent::Invalidate()
{
    if (m_bCreated) RedrawWindow();
    m_bRedraw = 1;
}

void CInstrumentWindowComponent::SetPendingState(CStorage* state)
{
    if (m_pPendingState && m_pPendingState != state) delete m_pPendingState;
    m_pPendingState = state;
}

CStorage* CInstrumentWindowComponent::TakePendingState()
{
    CStorage* state = m_pPendingState;
    m_pPendingState = nullptr;
    return state;
}

int CInstrumentWindowComponent::TakeRequestedProgram()
{
    const int program = m_iRequestedProgram;
    m_iRequestedProgram = -1;
    return program;
}

void CInstrumentWindowComponent::SetBankUpdate(const char* text)
{
    std::snprintf(m_szBankUpdate, sizeof m_szBankUpdate, "%s", text ? text : "");
    m_bBankUpdateArrived = 1;
}

void CInstrumentWindowComponent::EnterEditLock()
{
    if (m_pSynth) m_pSynth->SetBusy(true);
    while (m_iAudioBusy.load() != 0) KSleepMs(1);
    m_iEditCounter.fetch_add(1);
    if (m_pBank) m_pBank->SetProgramLock(1);
    EngineLockTake();
}

void CInstrumentWindowComponent::LeaveEditLock()
{
    EngineLockRelease();
    if (m_pBank) m_pBank->SetProgramLock(0);
    m_iEditCounter.fetch_sub(1);
    if (m_pSynth) m_pSynth->SetBusy(false);
}
