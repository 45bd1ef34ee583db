#pragma once
// What the tests (and the editor bench) read and set of the patch window beyond its public
// surface: the menus it built, the record of the last command, the box and wire the menus act
// on, the sub-patch levels and a few view states. Internals(window).m_pLoadMenu names the
// window's own field; the few operations listed run the window's own. Everything else is
// reached as a person reaches it: by command id (SendCommand) or the host interfaces.
#include "core/synth/KSynth.h"
#include "editor/InstrumentWindow.h"

class CInstrumentWindowTestAccess {
public:
    explicit CInstrumentWindowTestAccess(CInstrumentWindowComponent* window) : w(window) {}

    // The menus.
    void BuildMainMenu() { w->BuildMainMenu(); }
    void BuildOptionsMenu() { w->BuildOptionsMenu(); }
    void BuildMPEMenu() { w->BuildMPEMenu(); }
    void BuildProgramListMenu(CPopupMenu* menu, uint32_t firstId, bool store)
    {
        w->BuildProgramListMenu(menu, firstId, store);
    }
    static int OptionItemPosition(const CParam* param, unsigned offer)
    {
        return CInstrumentWindowComponent::OptionItemPosition(param, offer);
    }

    // Views and programs.
    void ShowControlPanel(bool show) { w->ShowControlPanel(show); }
    void OpenBrowserForSubPatch(CFrame* frame, CPoint screenPoint) { w->OpenBrowserForSubPatch(frame, screenPoint); }
    // A program load now: recorded with the engine and run at once, as the idle tick runs it.
    void ApplyProgramChange(int program)
    {
        if (KSynth* synth = w->Synth()) {
            synth->RequestEditorLoad(program);
            synth->RunPendingLoad(w);
        }
    }
    void ApplySkin(const char* name) { w->ApplySkin(name); }
    void AutoArrange() { w->AutoArrange(); }
    void RemoveUnused() { w->RemoveUnused(); }
    void LoadPatchScript(const char* path) { w->LoadPatchScript(path); }

private:
    CInstrumentWindowComponent* w;

public:
#define WINDOW_FIELD(name) decltype(CInstrumentWindowComponent::name)& name = w->name;
    // The record of the last command.
    WINDOW_FIELD(m_pszLastHandler)
    WINDOW_FIELD(m_uLastId)
    // What the menus act on.
    WINDOW_FIELD(m_szCurrentBoxName)
    WINDOW_FIELD(m_pMenuFrame)
    WINDOW_FIELD(m_pMenuControl)
    WINDOW_FIELD(m_iCurrentWire)
    WINDOW_FIELD(m_pAmountPopup)
    WINDOW_FIELD(m_iSubPatchLevel)
    WINDOW_FIELD(m_pLevelBoxes)
    WINDOW_FIELD(m_pBrowser)
    WINDOW_FIELD(m_bNonDefaultSize)
    WINDOW_FIELD(m_fPanelLift)
    WINDOW_FIELD(m_szBankListText)
    WINDOW_FIELD(m_iWidth)
    WINDOW_FIELD(m_iHeight)
    // The menus it built.
    WINDOW_FIELD(m_pParamMenu)
    WINDOW_FIELD(m_pParamSubmenus)
    WINDOW_FIELD(m_iParamSubmenuCount)
    WINDOW_FIELD(m_pSourceMenu)
    WINDOW_FIELD(m_pKnobMenu)
    WINDOW_FIELD(m_pPresetMenu)
    WINDOW_FIELD(m_pLoadMenu)
    WINDOW_FIELD(m_pStoreMenu)
    WINDOW_FIELD(m_pBankSelectMenu)
    WINDOW_FIELD(m_pBankInstallMenu)
    WINDOW_FIELD(m_pOptionsMenu)
    WINDOW_FIELD(m_pWindowSizeMenu)
    WINDOW_FIELD(m_pWireMenu)
    WINDOW_FIELD(m_pMpeMenu)
    WINDOW_FIELD(m_pMpeRangeMenu)
    WINDOW_FIELD(m_pReplaceMenu)
    WINDOW_FIELD(m_pReplaceSubmenus)
    WINDOW_FIELD(m_pInsertMenu)
    WINDOW_FIELD(m_pInsertSubmenus)
    WINDOW_FIELD(m_pSwapMenu)
    WINDOW_FIELD(m_pModuleMenu)
    WINDOW_FIELD(m_pInputMenu)
#undef WINDOW_FIELD
};

inline CInstrumentWindowTestAccess Internals(CInstrumentWindowComponent* window)
{
    return CInstrumentWindowTestAccess(window);
}
