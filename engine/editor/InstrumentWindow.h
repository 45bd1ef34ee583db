#pragma once
// CInstrumentWindowComponent: the patch window, the one window the engine places inside the
// root window while the editor is open. It shows the current program as module frames and
// wires on the canvas of its bases, hosts the control panel, owns the editor's popup menus and
// routes every command id of its menus, frames and controls through one command table.
//
// Program loads are two-phase: a command (a menu, the control panel's arrows, or the engine's
// idle for a host program change, id 8570 + n) records the program with the engine, which keeps
// the one pending load (KSynth::RequestEditorLoad; a host state handed over while the editor is
// open waits there too). The next idle tick has the engine run it (KSynth::RunPendingLoad)
// between the window's PatchWillChange and PatchChanged (core's CPatchView): the frames go, the
// engine loads under the patch-edit lock, and the window shows the new program.
//
// The engine reads the edit counter (IsBusy) and marks the audio-busy word around each process
// call (LockGUI); both belong to the canvas's patch-edit lock. Main thread only.
#include <cstdint>

#include "editor/CommandIds.h"
#include "editor/ComponentWindow.h"
#include "editor/ControlPanel.h"

class CHostFile;
class CHostForm;
#include "PatchView.h"

class CBitmapPicture;
class CControlPanel;
class CInstrumentBank;
class CInstrumentBox;
class CPatchBrowser;
class CPopupMenu;
class CPopupVolumeControl;
class CStorage;

// The bank-list text the window keeps, terminator included.
constexpr int kBankListTextSize = 4179;
// Sub-patch levels the window can enter.
constexpr int kMaxSubPatchLevels = 16;
// Position of "Patch Properties" in the main context menu.
constexpr int kMainMenuPatchProperties = 1;
// Position of "Patch Browser" in the main context menu (checked while the browser shows).
constexpr int kMainMenuPatchBrowser = 8;
// The sender a sub-patch panel records before it opens the browser (not a window).
#define kSubPatchSender (reinterpret_cast<CWnd*>(intptr_t(1)))

// Reaps the manual viewers that have ended (editor/commands/OptionCommands.cpp).
void ReapManualViewers();

// The public surface is what the rest of the editor calls: the engine's editor (KSynthEditor:
// creation, showing a program, the bank list, SendCommand), the patch browser, the sub-patch
// panel, the control panel and the panels through the host interfaces, and the toolkit through
// the window's virtual operations. The command handlers and the menus are the window's own;
// tests reach them by command id (SendCommand) and read its state through
// CInstrumentWindowTestAccess (tests/editor/window/WindowAccess.h).
class CInstrumentWindowComponent : public CComponentWindowComponent,
                                   public CControlPanelHost,
                                   public CPanelHost,
                                   public CPatchView {
    friend class CInstrumentWindowTestAccess;
    friend void AssignSlotToControl(CWindowPanel* window, CControl* knob, int slot);

public:
    // `synth` may be null (the window then asks the host services for the engine).
    explicit CInstrumentWindowComponent(KSynth* synth = nullptr);
    // Deletes every menu, the control panel and a pending state that was never loaded.
    ~CInstrumentWindowComponent() override;

    DECLARE_MESSAGE_MAP()

    // Mouse and keys.
    int OnLButtonDblClk(uint32_t flags, CPoint point) override;
    int OnLButtonDown(uint32_t flags, CPoint point) override;
    int OnRButtonDown(uint32_t flags, CPoint point) override;
    int OnMouseWheel(uint32_t flags, int delta) override;
    int OnKeyDown(int key, int repeat) override;
    int OnKeyUp(int key, int repeat) override;
    int SetLinkHighlight() override;
    void SetLinkHighlight(bool on, CFrame* frame) override;

    // Panel operations.
    void SetEditing(bool flag) override;
    void CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* parent) override;
    // The same in the root window (the engine's call): size of the parent's client area.
    void CreatePanel(int x, int y, CBitmapPicture* background, int style, CWnd* parent);
    void Update() override;
    void OnIdle() override;
    void PaintBackground(CPixelBlock* target) override;
    bool DrawShadows() override;
    bool CheckConnectionLoop(CInstrument* patch, const char* target, const char* source, bool tellFull) override;
    void BeginWireDrag() override;

    // CEditHost.
    int GetSubPatchLevel() override { return m_iSubPatchLevel; }
    CPatchMachine* GetShownSubPatch() override;
    void BeginPatchEdit() override;
    void EndPatchEdit() override;

    // CControlPanelHost.
    CInstrumentBox* GetProgramBox() override { return m_pProgramBox; }
    CInstrumentBox* GetLevelBox(int level) override;
    void SetSubPatchLevel(int level) override;
    void SetPendingBox(CInstrumentBox* box) override { m_pPendingBox = box; }
    void GetBankName(char* out, int size) override;
    void GetLoadedBankName(char* out, int size) override;
    CControl* GetOutputVolumeKnob() override;
    void ClearSender() override;
    void ResetWireDragPoint() override;
    void RepaintCanvas() override;

    // CPanelHost.
    CEventControl* GetPanelAutomationControl(int index) override;
    void ClearCurrentControl() override { m_pMenuControl = nullptr; }

    // Shows a program box (null: an empty canvas, "Patch Properties" disabled).
    void RebuildFromPatch(CInstrumentBox* box);
    // The program list: one checked item for the shown slot among the slots holding a program.
    void BuildProgramMenu();
    // CPatchView: the window's halves of a load (BankCommands.cpp). PatchWillChange takes the
    // patch-edit lock and lets go of the frames, or (false) loads into a sub-patch itself;
    // PatchChanged shows the current slot and leaves the lock.
    bool PatchWillChange(int program, bool wholeState) override;
    void PatchChanged(int program, bool loaded, bool wholeState) override;
    // Load Patch, Store Patch, Bank Select, Bank Install and the wire-type marks, afresh.
    void RefreshBankMenus();
    // Reports the shown program and its 128 automation values to the host.
    void PushToHost();
    // A new program from a template (editor/commands/NewPatchCommands.cpp): 0 Output only,
    // 1 "Simple Synth", 2 "Simple Sampler", 3 "Simple Effect"; -1 empties the slot.
    void NewPatchFromTemplate(int type) override;
    // Runs a command through the command table; 1 when an entry took it.
    int SendCommand(uint32_t id);

    // The patch browser (editor/commands/BrowserCommands.cpp). Shows it (at its default place
    // above the control panel strip, or near `point` while a sub-patch target is set), hides
    // it when visible, and creates it on first use.
    void ToggleBrowser(CPoint point);
    // Sub-patch panels (editor/commands/SubPatchCommands.cpp).
    // Shows an inner patch box of the shown patch's sub-patch module on the next idle tick, one
    // sub-patch level down (the mirror of the control panel's "Exit SubPatch"); false (nothing
    // changes) without a box, at the deepest level, or while another box waits to be shown.
    bool EnterSubPatch(CInstrumentBox* box);
    // A sub-patch panel's "Load": the frame becomes the target of the next program load and the
    // patch browser opens next to the screen point (a browser shown for another frame hides
    // first).
    void LoadIntoSubPatch(CFrame* frame, CPoint screenPoint);
    // A sub-patch panel goes: see SubPatchPanelClosing.
    void ReleaseSubPatchTarget(CFrame* frame) { SubPatchPanelClosing(frame); }
    // CControlPanelHost: the control panel's "Load" loads whole programs again.
    void ClearSubPatchTarget() override { m_pSubPatchTarget = nullptr; }
    // True while a box waits to be shown at the next idle tick.
    bool BoxPending() const { return m_pPendingBox != nullptr; }

    // Keeps a bank-list text from the shell, cut to the field.
    void SetBankUpdate(const char* text);
    // Asks for the whole window to be repainted.
    void Invalidate();
    // The automatic update check the engine asks for at start: the shell runs it.
    void StartUpdateCheck();
    // The browser's load of a program (kCmdLoadProgramFirst + program).
    void OnLoadProgram(uint32_t id);

    // The module menu and graph edits (editor/commands/ModuleMenus.cpp, GraphCommands.cpp).
    // The Input submenu for the current box: "New" (the categories, 7050-7055), "-", every box
    // of the patch (13000 + k), "none"; the box's inputs checked (or "none"), itself disabled.
    void BuildInputMenu() override;

private:
    // RebuildFromPatch's work, with host parameter writes held off by the caller.
    void RebuildFrames(CInstrumentBox* box);
    // Creates and attaches (or deletes) the control panel.
    void ShowControlPanel(bool show);
    // A menu of the registered module types of a category (case ignored), in registration
    // order, ids from `firstId`.
    using CComponentWindowComponent::BuildCategoryMenu;
    CPopupMenu* BuildCategoryMenu(CWnd* owner, const char* category, uint32_t firstId);
    // Empties `menu` and appends the six category submenus (ids first + 20 x category row),
    // kept in `submenus`, and with `bypass` the item "Bypass" (first + 120).
    void BuildModuleMenu(CPopupMenu* menu, uint32_t firstId, CPopupMenu** submenus, bool bypass);
    // The main context menu in its 14 positions.
    void BuildMainMenu();
    // Bank and program menus and operations (editor/commands/BankCommands.cpp).
    // "Load Patch" (store false, ids from 8570) or "Store Patch" (store true, ids from 8698)
    // from the bank's program names, re-reading the index when a store raised the count.
    void BuildProgramListMenu(CPopupMenu* menu, uint32_t firstId, bool store);
    // "Bank Select": the registered banks, "-" and "<New Bank...>".
    void BuildBankMenu();
    // "Bank Install": "Update Bank List..." and the installable banks.
    void BuildBankInstallMenu();
    // Asks for a name and makes the bank folder; the shell rescans and selects it (from the
    // answer, which may come after the call returned: gui/HostForm.h).
    void NewBank();
    static void NewBankAnswered(CHostForm& form, bool answered);
    void NewBankNamed(const char* text);
    // A load command's work (the sub-patch warning, then the pending program): 8570 + program,
    // or the program number itself below 8570. The warning's answer may come after the call.
    void RequestProgram(uint32_t id);
    void RequestProgramNow(uint32_t id);
    static void SubPatchLoadAnswered(CHostForm& form, bool answered);
    // Name, author and description of the program in slot programNumber - 1 (set from the
    // form's answer).
    void EditPatchProperties(int programNumber);
    static void PropertiesAnswered(CHostForm& form, bool answered);
    // What a sub-patch panel's Load button runs: the browser opens next to `screenPoint` (screen
    // coordinates) in its sub-patch role, and a program chosen in it is loaded into the module
    // of `frame`. A second call while it shows for a sub-patch hides it.
    void OpenBrowserForSubPatch(CFrame* frame, CPoint screenPoint);
    // What a sub-patch panel's destruction runs: when its frame is the sub-patch target, the
    // target is cleared and a browser shown for it is hidden.
    void SubPatchPanelClosing(CFrame* frame);

    // The Options menu and its submenus (editor/commands/OptionCommands.cpp), at creation and
    // before each main menu: 19 positions; the positions of "Show Modulation", "Show Control
    // Panel" and "Update Check on Startup" are kept for the handlers that check them.
    void BuildOptionsMenu();
    // The check mark of a "WindowScale" setting in the Window Scale submenu.
    void CheckWindowScaleItem(int setting);
    // The MPE submenu of the tool menu, for the patch shown.
    void BuildMPEMenu();
    // The tool menu's MPE items, 9364-9372 (only while a patch is shown).
    void OnMpeCommand(uint32_t id);
    // Reselects a skin under the engine lock. The engine replaces this window meanwhile: the
    // caller touches nothing of it afterwards.
    void ApplySkin(const char* name);

    // The command table's handlers, in table order.
    virtual void Reserved4();
    void OnAbout();
    void OnManual();
    void OnPatchBrowser();
    void AddFedModule(uint32_t id);
    void NewPatchFromTemplateCommand(uint32_t id);
    // The question whether the shown patch may go, then the new program (-1 an empty slot).
    void AskNewPatch(int type);
    static void NewPatchAnswered(CHostForm& form, bool answered);
    void UpdateControlPanel();
    void OnModuleMenu();
    void OnDeleteModule();
    void OnCloneModule();
    void MinimizeAll();
    void MaximizeAll();
    void ToggleShowControlPanel();
    void ToggleModulationView();
    void OnPreviousProgram();
    void OnNextProgram();
    void OnProgramButton();
    void OnBankMenu();
    void OnStoreMenu();
    void OnLinkOutputDisplay();
    void OnProgramListItem(uint32_t id);
    void OnModulationInput(uint32_t id);
    void OnModulationMode(uint32_t id);
    void RouteParamCommand(uint32_t id);
    void AssignControlSlot(uint32_t id);
    void ToggleStartupInSimplexMode();
    void ToggleUpdateCheckOnStartup();
    void CheckForUpdateNow();
    void AddInputFromMenu(uint32_t id);
    void SetScaleValue(uint32_t id);
    void SetEditSide(uint32_t id);
    void SetResponseCurve(uint32_t id);
    void SetRangeSelection(uint32_t id);
    void AutoArrange();
    void RemoveUnused();
    void ToggleSimplexView();
    // Asks the host's window to take this size (device pixels), once the engine lock is free.
    void AskHostResize(int width, int height);
    void OnPatchProperties();
    void NewPatchCommand();
    void OnWireType(uint32_t id);
    void OnStoreProgram(uint32_t id);
    void OnBankSelect(uint32_t id);
    void OnBankInstall(uint32_t id);
    void OnParameterMenu();
    void OnFrameForward();
    void OnReplaceModule(uint32_t id);
    void OnSwapModule(uint32_t id);
    void HideAllModulation();
    void OnDefaultWindowSize();
    void OnCustomWindowSize();
    static void CustomWindowSizeAnswered(CHostForm& form, bool answered);
    void ApplyCustomWindowSize(int width, int height);
    void OnWindowScale(uint32_t id);
    void OnPreset(uint32_t id);
    static void SavePresetAnswered(CHostForm& form, bool answered);
    void SavePresetNamed(int category, const char* name);
    void OnSkin(uint32_t id);
    void InsertModule(uint32_t id);
    void OnExpressionDepth(uint32_t id);
    void OnToolCommand(uint32_t id);
    // Builds the program of a patch script (editor/PatchScript.h) in a new box of the slot,
    // shows it and arranges its frames (editor/commands/ToolCommands.cpp).
    void LoadPatchScript(const char* path);
    // The file a tool command asked for (m_iValue: the command), once chosen.
    static void ToolFileChosen(CHostFile& dialog, bool chosen);
    void SaveScreenshot(const char* path);
    void AddModulatorToControl(uint32_t id);
    // The module menu in its positions 0-6; the Output box's Replace, Swap, Clone and Delete
    // disabled.
    void BuildModuleContextMenu(bool outputBox);
    // "Swap Backward" and "Swap Forward".
    void BuildSwapMenu();
    // Deletes the current box through the edit verb and lets go of its frame.
    void DeleteCurrentBox();
    // What the window does after an edit verb: the frames of removed boxes go (and nothing of
    // the window keeps pointing at them), added boxes get frames, captions follow.
    void ApplyChange(const CPatchChange& change);
    void OnBoxRemoved(CBox* box);
    // Every frame's title shows its box's name again (boxes renumber when one goes).
    void RefreshCaptions();
    // The box named by m_szCurrentBoxName, or null.
    CBox* CurrentBox();

    // The parameter menu and the knob menu (editor/commands/ParameterMenus.cpp), built anew
    // each time one opens. The parameter menu for the parameter of m_pMenuControl: its "Input"
    // (boxes from 13200), "Reset", "Mod.Mode", "Show Mod", "Control", range and scale lists,
    // option switches (13400 + position), "MPE PB Range", "Expression" and "Stereo".
    void BuildParameterMenu(CParam* param);
    // The knob menu of automation slot `slot` (a control panel knob).
    void BuildControlKnobMenu(int slot);
    // Position of an option switch in the parameter menu (3, 4, ... in the switch table's
    // order among those the parameter offers), -1 when it does not offer it.
    static int OptionItemPosition(const CParam* param, unsigned offer);
    // The parameter the open parameter menu acts on, or null.
    CParam* MenuParam() const;

    // Handlers of the parameter and knob menus (editor/commands/ParameterCommands.cpp).
    void OnParameterOption(uint32_t id);
    void ToggleParameterOption(int position);
    void ResetParameter();
    void ToggleParamShowModulation();
    void SetControlMax();
    void SetControlMin();
    void ClearControlRange();
    void LearnMidiControl();
    void ClearMidiControl();
    void UnlinkControl();
    void RenameControl();
    static void RenameControlAnswered(CHostForm& form, bool answered);

    // Module presets (editor/commands/PresetCommands.cpp): fills "Presets" for a module type
    // and a category index of kPresetCategoryNames.
    void BuildPresetMenu(const char* typeName, int category);

    void NoteCommand(const char* handler, uint32_t id);
    CPopupMenu* NewMenu();
    void DeleteFrames();
    // The engine: the window's own, else the host's.
    KSynth* Synth() const;
    // Before a new program takes the slot's box: the control panel's links, the frames, the
    // patch and box shown and the sub-patch level go.
    void ClearCanvasForNewProgram();
    void DetachControlPanel();
    void AttachControlPanel();
    // Lights of frames fed by (or modulated from) `source`: into or out of highlight mode,
    // or (blink) lit or dark while in it.
    void ForEachLinkedLight(CBox* source, int mode, bool lit);
    void DeleteAmountPopup();
    void ShowToolMenu(CPoint point);
    void RemoveWire(int wire);
    void OpenAmountPopup(int wire, CPoint point);
    int64_t NowMs() const;

    CPopupMenu* m_pParamMenu;   // owned, rebuilt for each parameter menu
    static constexpr int kMaxParamSubmenus = 16;
    CPopupMenu* m_pParamSubmenus[kMaxParamSubmenus];   // owned, rebuilt with it
    int m_iParamSubmenuCount;
    CPopupMenu* m_pSourceMenu;   // the parameter menu's "Input" (one of the submenus)
    CPopupMenu* m_pKnobMenu;   // owned, rebuilt for each knob menu
    int m_iKnobSlot;   // automation slot of the knob whose menu is open, -1
    CControl* m_pKnobControl;   // that knob
    uint8_t m_bRenameInProgress;
    int m_iPresetCategory;   // category index of the listed presets, -1
    int m_iPresetCount;
    int m_iPresetIndex[256];   // item 6510 + k: entry of the category's preset list

    // Which handler the last command reached, and with which id (the first entry that matched).
    const char* m_pszLastHandler;
    uint32_t m_uLastId;

    void* m_pFileDialogArgs[2];

    // The fields keep their order; the public ones are what the engine's editor (the simplex
    // switches, the program number, the host's name) and the patch browser (the bank, the
    // control panel, the sub-patch target, the bank index's generation) read and set.
public:
    CInstrumentBank* m_pBank;

private:
    CInstrumentBox* m_pProgramBox;

public:
    int m_iProgramNumber;   // 1-based slot shown

private:
    char m_szCurrentBoxName[36];
    CFrame* m_pMenuFrame;
    CWnd* m_pSenderWindow;
    CControl* m_pMenuControl;   // control whose parameter menu is open

public:
    CControlPanel* m_pControlPanel;

private:
    CPatchBrowser* m_pBrowser;   // the patch browser (made on first use: null before)
    int m_iWidth, m_iHeight;
    uint8_t m_bNonDefaultSize;

public:
    uint8_t m_bSimplex;
    uint8_t m_bSimplexAllowed;

private:
    int m_iSubPatchLevel;
    CInstrumentBox* m_pLevelBoxes[kMaxSubPatchLevels];

public:
    uint8_t m_bLoadIntoSubPatch;
    CFrame* m_pSubPatchTarget;   // the sub-patch frame a program load goes into (null: none)

private:
    CInstrumentBox* m_pPendingBox;
    uint8_t m_bDisplayUpdatePending;
    uint8_t m_bBankListArrived;
    char m_szBankListText[kBankListTextSize];

public:
    int m_iIndexGeneration;

private:
    uint32_t m_uHighlightOn;
    int64_t m_lHighlightStart;   // ms
    uint8_t m_bPushGuard;
    int m_iLoadGuard;
    int m_iOptionItemPositions[3];
    int m_iCurrentWire;   // the wire the Insert menu acts on, -1
    CPoint m_ptClick;   // the canvas point of the last click
    CPopupVolumeControl* m_pAmountPopup;
    float m_fFrameLift[kMaxCanvasFrames];
    float m_fPanelLift;

public:
    const char* m_pszHostVersion;
    const char* m_pszHostName;

private:
    // Menus (owned).
    CPopupMenu* m_pProgramMenu;
    CPopupMenu* m_pLoadMenu;
    CPopupMenu* m_pStoreMenu;
    CPopupMenu* m_pNewPatchMenu;
    CPopupMenu* m_pBankSelectMenu;
    CPopupMenu* m_pBankInstallMenu;
    CPopupMenu* m_pOptionsMenu;
    CPopupMenu* m_pWindowSizeMenu;
    CPopupMenu* m_pWindowScaleMenu;
    CPopupMenu* m_pWireMenu;
    CPopupMenu* m_pSkinMenu;
    CPopupMenu* m_pMpeMenu;
    CPopupMenu* m_pMpeGlobalMenu;
    CPopupMenu* m_pMpeRangeMenu;
    CPopupMenu* m_pReplaceMenu;
    CPopupMenu* m_pReplaceSubmenus[6];
    CPopupMenu* m_pInsertMenu;
    CPopupMenu* m_pInsertSubmenus[6];
    CPopupMenu* m_pSwapMenu;
    CPopupMenu* m_pModuleMenu;
    CPopupMenu* m_pInputMenu;
    CPopupMenu* m_pPresetMenu;
    CBox* m_pHighlightSource;
};

// A panel moves automation slot `slot` to the parameter its knob now shows: the knob becomes
// the window's current control and the control the slot command acts on, then the window gets
// the slot's command. A slot outside the automation slots does nothing.
void AssignSlotToControl(CWindowPanel* window, CControl* knob, int slot);
