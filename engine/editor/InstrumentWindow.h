#pragma once
// CInstrumentWindowComponent: the patch window of one editor, the root window's first child.
// For now it paints a plain background and holds only what the engine object uses of it: the words of the busy protocol (edit counter, audio-busy word),
// the program load the editor completes at its idle tick (a pending state or program), the
// bank-update text, the simplex flag and the host texts. Frames, menus, the control panel and
// painting join it with the patch editor.
#include <atomic>
#include <cstdint>

#include "gui/Wnd.h"

class CBitmapPicture;
class CInstrumentBank;
class CInstrumentBox;
class CStorage;
class KServer_Interface;
class KSynth;

constexpr int kBankUpdateTextSize = 8192;   // bank-list text kept from the shell, terminator included

class CInstrumentWindowComponent : public CWindowPanel {
public:
    explicit CInstrumentWindowComponent(KSynth* synth);
    ~CInstrumentWindowComponent() override;   // frees a pending state that was never loaded

    // Creates the window as a child of the root window, covering it, with the given background.
    void CreatePanel(int x, int y, CBitmapPicture* background, int flags, KGUI* root);
    // Builds the window's frames from the given program box (or none).
    void RebuildFromPatch(CInstrumentBox* box);
    void BuildProgramMenu();
    // The timer tick: completes a requested program load (from the pending state when there
    // is one, else from the bank) and shows an arrived bank list.
    void OnIdle();
    // Command dispatch: kLoadProgramCommand + n requests program n for the next idle tick
    // (ignored while a command is being handled). 1 when the command was handled.
    int DispatchCommand(int command);
    int OnKeyDown(int key, int repeat) override;
    int OnKeyUp(int key, int repeat) override;
    void OnPaint() override;
    void StartUpdateCheck();
    void ToggleSimplex();
    // Asks for the whole window to be repainted.
    void Invalidate();

    // Takes over a state storage to load at the next idle tick (a storage waiting already is
    // freed: the newer state wins).
    void SetPendingState(CStorage* state);
    // Gives up the pending state and requested program (the caller loads or frees them).
    CStorage* TakePendingState();
    int TakeRequestedProgram();
    // Keeps the shell's bank-list text, cut to the field.
    void SetBankUpdate(const char* text);

    // The patch-edit lock: the engine's busy counter raised, the audio-busy word drained to
    // 0, the edit counter and the patch's lock word set, the engine lock taken; and back.
    void EnterEditLock();
    void LeaveEditLock();

    KSynth* m_pSynth;
    std::atomic<int> m_iEditCounter;   // non-zero while a patch edit runs
    std::atomic<int> m_iAudioBusy;   // raised by the shell around each process call
    CStorage* m_pPendingState;   // owned until loaded
    int m_iRequestedProgram;   // program the next idle tick loads, -1
    char m_szBankUpdate[kBankUpdateTextSize];
    uint8_t m_bBankUpdateArrived;
    uint8_t m_bSimplex;
    uint8_t m_bRedraw;
    uint8_t m_bHandlingCommand;
    uint8_t m_bOption;
    const char* m_pszHostVersion;
    const char* m_pszHostName;
    KServer_Interface* m_pServer;
    void* m_pParentView;
    uint32_t m_uEditorKind;
    CInstrumentBank* m_pBank;
    int m_iProgram;   // current program number shown (slot + 1)
    int m_iLoads;   // program loads completed (diagnostics)
};
