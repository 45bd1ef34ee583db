// The engine object's editor operations: opening and closing the editor, the root window and
// the patch window, the skin callbacks, and the calls through which the engine's loads reach
// an open patch window (the busy words, the pending state, the bank list, repaints). The rest
// of KSynth is the engine core (core/KSynth.cpp); these need the window classes, which the
// core does not see.
#include "KSynth.h"

#include <cstdint>
#include <new>
#include <sys/time.h>

#include "Box.h"
#include "CReg.h"
#include "EditorSettings.h"
#include "EngineLock.h"
#include "Instrument.h"
#include "InstrumentBank.h"
#include "KServer_Interface.h"
#include "Layout.h"
#include "MsgBox.h"
#include "PatchBoxes.h"
#include "Platform.h"
#include "ResourceShared.h"
#include "Storage.h"
#include "editor/InstrumentWindow.h"
#include "gui/FilePanel.h"
#include "gui/KGUI.h"
#include "gui/Resource.h"

namespace {

constexpr int kDefaultWindowWidth = 1500;
constexpr int kDefaultWindowHeight = 750;
constexpr int kDefaultCell = 20;
// Box categories in the order their positions are rescaled.
const int kBoxOrderTable[kBoxCategories] = {kCatGenerator, kCatFilter, kCatController,
                                            kCatAmplifier, kCatEffect, kCatModulator};

bool SlotHasProgram(CInstrumentBox* box)
{
    return box && box->GetInstrument();
}

}   // namespace

// ---------------------------------------------------------------------------------------
// What the engine's loads and the shell's render ask of the patch window.

void* KSynth::GetWindowUserData()
{
    return m_pGUI ? m_pGUI->m_pUserData : nullptr;
}

void KSynth::CheckForUpdate(int type)
{
    if (type == 1 || type == 3) {
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        CReg reg;
        reg.SetInt("AutoUpdateDateLow", int(tv.tv_usec));
        reg.SetInt("AutoUpdateDateHigh", int(uint32_t(tv.tv_sec)));
    } else if (type == 2) {
        CReg reg;
        CInstrumentWindowComponent* window = m_pPatchWindow.load();
        if (window && reg.GetInt("AutoUpdate", 1) != 0)
            window->StartUpdateCheck();
        else
            reg.SetInt("AutoUpdate", 0);
    }
}

// Audio thread: the window pointer is read once per call. A window seen here is not deleted
// before the process call that saw it has cleared the processing flag (OnResourcesReleased).
bool KSynth::IsBusy()
{
    if (CInstrumentWindowComponent* window = m_pPatchWindow.load())
        return window->m_iEditCounter.load() != 0 || m_iBusy.load() != 0;
    return m_iBusy.load() > 0;
}

bool KSynth::LockGUI(bool on)
{
    CInstrumentWindowComponent* window = m_pPatchWindow.load();
    if (!window) return false;
    if (on) {
        window->m_iAudioBusy.fetch_add(1);
    } else if (window->m_iAudioBusy.fetch_sub(1) - 1 != 0) {
        window->m_iAudioBusy.store(0);
    }
    return true;
}

void KSynth::SetBankUpdate(int index, const char* text)
{
    CInstrumentWindowComponent* window = m_pPatchWindow.load();
    if (index != 0 || !text || !m_pParent || !window) return;
    window->SetBankUpdate(text);
}

// ---------------------------------------------------------------------------------------
// Editor.

void KSynth::SetWindowSize(int width, int height)
{
    m_rcEditor[0] = 0;
    m_rcEditor[1] = 0;
    m_rcEditor[2] = width;
    m_rcEditor[3] = height;
    if (CInstrumentWindowComponent* window = m_pPatchWindow.load()) {
        if (window->m_bSimplex)
            m_uEditorFlags |= 1u;
        else
            m_uEditorFlags &= ~1u;
    }
}

void KSynth::GetWindowSize(int* width, int* height)
{
    if (width) *width = m_rcEditor[2] - m_rcEditor[0];
    if (height) *height = m_rcEditor[3] - m_rcEditor[1];
}

void KSynth::OpenEditor(void* parent, uint32_t kind, uint8_t option, int currentWidth, int currentHeight)
{
    if (kind == kEditorKindStart) {
        if (!m_pPatchWindow) OnResourcesLoaded(false);
        return;
    }
    if (m_pGUI) return;   // already open
    m_bEditorOption = option;
    int width = kDefaultWindowWidth, height = kDefaultWindowHeight, scale = 256;
    int scaleSetting = 0, retina = 0;
    {
        CReg reg;
        m_iStartSimplex = reg.GetInt("StartupInSimplexMode", 0);
        // A stored size outside the editor's limits counts as the default.
        const uint32_t stored = ReadWindowSize(reg);
        if (stored != 0) {
            width = int(stored >> 16);
            height = int(stored & 0xFFFF);
        }
        scaleSetting = reg.GetInt("WindowScale", 0);
        retina = reg.GetInt("Retina", 0);
    }
    if (scaleSetting == 1) {
        scale = 512;
        width = width * scale / 256;
        height = height * scale / 256;
    } else if (scaleSetting < 0) {
        const int k = -scaleSetting;
        if (k < kLayoutEntries && g_LayoutEntries[k].defined) {
            width = int(float(width) * g_LayoutEntries[k].factor);
            height = int(float(height) * g_LayoutEntries[k].factor);
        }
    }
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    if (width != currentWidth || height != currentHeight) AskResize(width, height);
    m_rcEditor[0] = 0;
    m_rcEditor[1] = 0;
    m_rcEditor[2] = width;
    m_rcEditor[3] = height;
    {
        // Loads and saves on other threads ask for the parent under the engine lock: whether
        // an editor is there to hand a load to.
        KEngineLockGuard lock;
        m_pParent = parent;
    }
    m_uEditorKind = kind;
    AddResourceInstanceCallback(this);
    KGUI* gui = new (std::nothrow) KGUI;
    if (gui && !gui->Init(width * 256 / scale, height * 256 / scale, scale, retina > 0, parent, g_szDataPath)) {
        // No frame buffer: the editor stays closed rather than half made.
        gui->Destroy();
        delete gui;
        gui = nullptr;
    }
    // A host thread's save reads the root under the engine lock (it keys the dialogs that hold
    // this instance's loads).
    KEngineLockGuard lock;
    SetGUI(gui);
}

void KSynth::AskResize(int width, int height)
{
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return;
    m_uOwedResize.store(uint32_t(width) << 16 | uint32_t(height));
    // The shell asks its host to follow, which may wait for a thread of its own that waits for
    // the lock: with the lock held (a skin change) the size waits for DeliverOwed.
    if (!EngineLockHeld()) DeliverOwed();
}

void KSynth::DeliverOwed()
{
    // Under the lock (a skin change, a modal loop inside an edit) it stays owed.
    if (EngineLockHeld()) return;
    const uint32_t size = m_uOwedResize.exchange(0);
    if (size && m_pServer) {
        EngineLockCheckShellCall("ResizeVSTWindow");
        m_pServer->ResizeVSTWindow(int32_t(size >> 16), int32_t(size & 0xFFFF));
    }
    if (m_bReportOwed) {
        m_bReportOwed = false;
        SendReport(m_owedReport);
    }
}

void KSynth::OnResourcesLoaded(bool rescale)
{
    if (m_pPatchWindow) return;
    BuildPatchWindow(rescale);
    if (!EngineLockHeld()) DeliverOwed();
}

void KSynth::BuildPatchWindow(bool rescale)
{
    // The window's frames are built from the current patch, which a load or state restore on
    // another thread replaces and frees: the window is built under the engine lock, after a
    // load or save in progress has ended, and none starts before it is there to take over
    // loads. Nothing in here waits for a thread that might wait for the lock.
    KEngineLockGuard lock;
    if (m_pGUI) {
        // The shell's dialogs, once its editor has written them into the root window.
        if (m_pGUI->AppAlert) MsgBoxSetCallback(m_pGUI->AppAlert);
        if (m_pGUI->AppOpenFileDialog) SetOpenFileDialogCallback(m_pGUI->AppOpenFileDialog);
        if (m_pGUI->AppSaveFileDialog) SetSaveFileDialogCallback(m_pGUI->AppSaveFileDialog);
        // A shell whose desktop has no file chooser hands the dialogs to the engine's own panel.
        SetOwnFilePanel(RunOwnFilePanel);
        SetFilePanelRoot(m_pGUI);
    }
    CInstrumentWindowComponent* window = new (std::nothrow) CInstrumentWindowComponent(this);
    if (!window) return;
    window->m_bSimplexAllowed = m_bEditorOption;
    window->m_pServer = m_pServer;
    const int cell = CResource::GetCellSize();
    int scaleSetting, retina;
    uint32_t stored;
    {
        CReg reg;
        scaleSetting = reg.GetInt("WindowScale", 0);
        stored = ReadWindowSize(reg);
        retina = reg.GetInt("Retina", 0);
    }
    int width = cell * 60, height = cell * 30;
    if (stored != 0) {
        width = cell * int(stored >> 16) / 25;
        height = cell * int(stored & 0xFFFF) / 25;
    }
    const int scale = scaleSetting == 1 ? 512 : 256;
    if (m_pGUI && width > 0 && height > 0 &&
        (m_pGUI->m_iWidth != width || m_pGUI->m_iHeight != height || m_pGUI->m_iScale != scale ||
         m_pGUI->m_bHighResolution != (retina > 0))) {
        m_pGUI->Resize(width, height, scale, retina > 0);
        AskResize(m_pGUI->m_iWidth * scale / 256, m_pGUI->m_iHeight * scale / 256);
    }
    window->CreatePanel(0, 0, g_pResource ? g_pResource->Get("Global.Background") : nullptr, 0, m_pGUI);
    CInstrumentBox* current = m_pBank ? m_pBank->GetCurrentBox() : nullptr;
    if (rescale && SlotHasProgram(current) && cell != kDefaultCell) {
        CInstrument* inst = current->GetInstrument();
        inst->ForEachBox(kBoxOrderTable, [cell](CBox* box) {
            box->m_iX = (cell * box->m_iX + 9) / kDefaultCell;
            box->m_iY = (cell * box->m_iY + 9) / kDefaultCell;
        });
    }
    window->m_pBank = m_pBank;
    window->m_iProgramNumber = m_pBank ? m_pBank->m_iCurrent + 1 : 1;
    window->RebuildFromPatch(current);
    window->BuildProgramMenu();
    if ((m_uEditorFlags & 1u) || m_iStartSimplex) window->SendCommand(kCmdSimplexView);
    window->m_pszHostVersion = m_szHostVersion;
    window->m_pszHostName = m_szHostName;
    m_pPatchWindow.store(window);
    m_bResourcesReady = 1;
}

void KSynth::OnResourcesReleased(bool rescale)
{
    m_bResourcesReady = 0;
    CInstrumentWindowComponent* window = m_pPatchWindow.load();
    if (!window) return;
    while (m_bInIdle.load()) KSleepMs(1);
    // The frames read the patch until the window is deleted: a load or state restore on another
    // thread waits meanwhile (and, once the window has left, loads directly).
    EngineLockTake();
    const int cell = CResource::GetCellSize();
    if (rescale && cell > 0) {
        CInstrumentBox* current = m_pBank ? m_pBank->GetCurrentBox() : nullptr;
        if (SlotHasProgram(current))
            current->GetInstrument()->ForEachBox(kBoxOrderTable, [cell](CBox* box) {
                box->m_iX = box->m_iX / cell * kDefaultCell;
                box->m_iY = box->m_iY / cell * kDefaultCell;
            });
    }
    // The render stops seeing the window first; a block that read it before is waited for.
    // Every later block finds no window (both words are sequentially consistent). Host
    // parameter reads and writes on other threads ask IsBusy too: with the busy counter raised
    // no new one gets that far, and those under way, which may have seen the window, are
    // waited for once it has left.
    m_iBusy.fetch_add(1);
    m_pPatchWindow.store(nullptr);
    WaitForBlockEnd();
    WaitForHostCalls();
    m_iBusy.fetch_sub(1);
    delete window;
    // A load the editor had not run yet is completed now, still under the lock: no host state
    // is lost, and a newer one that another thread restores meanwhile waits and wins. It is
    // reported as the load it is (the host's or the user's) once the lock is released.
    CStorage* state = nullptr;
    LoadOrigin origin = kLoadByUser;
    int stateBank = -1;
    const int program = TakePendingLoad(&state, &origin, &stateBank);
    ProgramReport report;
    if (state || program >= 0) {
        CompleteEditorLoad(program, state, stateBank, report);
        report.edits = origin == kLoadByUser;
    }
    EngineLockRelease();
    if (!EngineLockHeld()) {
        SendReport(report);
    } else if (report.send) {
        // A skin change holds the lock around the window's rebuild: its idle sends the report.
        m_owedReport = report;
        m_bReportOwed = true;
    }
}

void KSynth::CloseEditor()
{
    // The window leaves the render first and is freed after the block that may have seen it,
    // the render held off meanwhile (OnResourcesReleased); the render reads nothing else of
    // the editor.
    OnResourcesReleased(false);
    RemoveResourceInstanceCallback(this);
    if (KGUI* gui = m_pGUI) {
        gui->Destroy();
        delete gui;
        KEngineLockGuard lock;
        SetGUI(nullptr);
    }
    KEngineLockGuard lock;
    m_pParent = nullptr;
}

void KSynth::EditorIdle()
{
    if (g_iSkinChangeCounter.load() != 0) return;
    m_bInIdle.store(1);
    PublishTiming();
    // What was asked for under the engine lock (a skin change).
    DeliverOwed();
    MsgBoxShowQueued();
    CReg::Flush();
    if (!IsBusy()) TendVoiceClonesFromIdle();
    if (CInstrumentWindowComponent* window = m_pPatchWindow.load()) {
        if (!IsBusy()) {
            TakeHostWritesWhileStopped();
            // A host program change waits while a dialog is up: its caller may still use the
            // frames of the program shown. It reaches the window as its load command, which
            // records it again (RequestEditorLoad) unless the window declines it; the window's
            // idle tick runs it (RunPendingLoad). A host state is loaded as it is.
            if (MsgBoxModalDepth(m_pGUI) == 0) {
                const int program = TakeHostProgramChange();
                if (program >= 0) {
                    window->SendCommand(uint32_t(kLoadProgramCommand + program));
                    // Declined by the view: the next load is the user's again.
                    KEngineLockGuard lock;
                    m_iHostProgramAtView = -1;
                    if (m_iPendingProgram.load() == -1 && !HasPendingState()) m_uPendingOrigin = kLoadByUser;
                }
            }
            window->OnIdle();
            if (m_pGUI && m_pGUI->m_bDirtyList) m_pGUI->FlushDirtyRects();
        }
    }
    m_bInIdle.store(0);
}

int KSynth::OnKeyDown(int key, int repeat, int)
{
    CInstrumentWindowComponent* window = m_pPatchWindow.load();
    return window ? window->OnKeyDown(key, repeat) : 0;
}

int KSynth::OnKeyUp(int key, int repeat, int)
{
    CInstrumentWindowComponent* window = m_pPatchWindow.load();
    return window ? window->OnKeyUp(key, repeat) : 0;
}

int KSynth::OnMouseWheel(int modifiers, int delta, long pass1, long pass2)
{
    return m_pGUI ? m_pGUI->MouseWheel(uint32_t(modifiers), delta) : 0;
}

void KSynth::OnMouseLeave()
{
    if (m_pGUI) m_pGUI->BroadcastMouseLeave();
}

int KSynth::CallWindowCallback(uint8_t code, long argument)
{
    if (!m_pGUI) return 1;
    if (!m_pGUI->AppGetPixelSize) return 0;
    return m_pGUI->AppGetPixelSize(code & 0xFF, m_pGUI->m_pUserData);
}
