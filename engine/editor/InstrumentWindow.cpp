/*
 * Runs the editor's main canvas window: it creates the menus and the control panel, shows a
 * program as a set of module frames, and answers mouse, key and menu input. A program reaches the
 * screen through RebuildFromPatch, which drops the old frames with all pointers into them, makes a
 * frame for the boxes of the new patch and then binds the control panel again. Work that must not
 * happen at once is left in flags or a pending pointer, and OnIdle picks it up on a later tick,
 * but not while a dialog is open. Menu picks arrive as command ids through the table below, where
 * the offset inside an id range carries the choice. Wires are addressed by their index in the
 * canvas's wire table, so a click is first turned into an index and the range is checked before
 * use.
 */
#include "editor/InstrumentWindow.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>

#include "Box.h"
#include "CReg.h"
#include "EngineLock.h"
#include "EventControl.h"
#include "Instrument.h"
#include "InstrumentBank.h"
#include "KServer_Interface.h"
#include "KSynth.h"
#include "MachineRegistry.h"
#include "MsgBox.h"
#include "Param.h"
#include "PatchBoxes.h"
#include "PatchMachine.h"
#include "Platform.h"
#include "Storage.h"
#include "editor/Frame.h"
#include "editor/PatchBrowser.h"
#include "gui/Bitmap.h"
#include "gui/Composites.h"
#include "gui/Controls.h"
#include "gui/FilePanel.h"
#include "gui/KGUI.h"
#include "gui/PopupControls.h"
#include "gui/PopupMenu.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"

namespace {

// CreatePanel compares the parent's client size with these two to set m_bNonDefaultSize.
constexpr int kDefaultWidth = 1500;
constexpr int kDefaultHeight = 750;
// Frames are made in this category order; later frames lie above earlier ones.
const int kFrameOrder[kBoxCategories] = {kCatGenerator, kCatAmplifier,  kCatFilter,
                                         kCatModulator, kCatController, kCatEffect};
// The link highlight starts blinking after this long, with this period.
constexpr int64_t kBlinkDelayMs = 750;
constexpr int64_t kBlinkPeriodMs = 500;

// Gives null when there is no resource store or the bitmap is not loaded, so Get is called only
// for a name that IsLoaded has confirmed.
CBitmapPicture* LoadedBitmap(const char* name)
{
    return g_pResource && g_pResource->IsLoaded(name) ? g_pResource->Get(name) : nullptr;
}

// Moves a lift one tenth towards 1 while raised, else towards 0, and holds it there. A lift of
// 0.95 that is raised becomes 1.05 and comes back as 1; a lift of 0 that is not raised becomes
// -0.1 and comes back as 0. DrawShadows compares the result with exactly 0 or 1 to see whether the
// movement is over, so the ends must stay exact.
float StepLift(float lift, bool raised)
{
    lift += raised ? 0.1f : -0.1f;
    // Ten steps reach the end exactly, whatever the rounding of the sum.
    if (lift > 0.999f) return 1.0f;
    if (lift < 0.001f) return 0.0f;
    return lift;
}

// Tells whether `source` is among the audio inputs of `box`. The count is cut to kMaxBoxInputs
// first, which bounds the scan whatever the box reports.
bool FeedsFrom(const CBox* box, const CBox* source)
{
    int n = box->m_iInputCount;
    if (n > kMaxBoxInputs) n = kMaxBoxInputs;
    for (int i = 0; i < n; i++)
        if (box->m_pInputBoxes[i] == source) return true;
    return false;
}

// The same question for modulation: a parameter without the modulatable flag is turned down before
// its source list is looked at, and the count is cut to kMaxModSources.
bool ModulatedFrom(const CParam* p, const CBox* source)
{
    if (!(p->m_iFlags & kParamModulatable)) return false;
    int n = p->m_iSourceCount;
    if (n > kMaxModSources) n = kMaxModSources;
    for (int i = 0; i < n; i++)
        if (p->m_pSources[i] == source) return true;
    return false;
}

// Modes of the link-highlight lights.
enum { kLightEnter = 0, kLightLeave = 1, kLightBlink = 2 };

// Enter and leave pass the light's own m_iFrame on, to the alternative display or to the normal
// one. Blink changes only a light that is showing its alternative, so a light that was never
// entered is left alone. `lit` matters for blink only, and a null light is accepted.
void SetLight(CSwitchControl* light, int mode, bool lit)
{
    if (!light) return;
    if (mode == kLightEnter)
        light->SetAltState(light->m_iFrame);
    else if (mode == kLightLeave)
        light->SetState(light->m_iFrame);
    else if (light->m_bShowAlternative)
        light->SetAltState(lit ? 1 : 0);
}

}   // namespace

// ---------------------------------------------------------------------------------------
// The command table: the first entry whose range holds the id wins; unmatched ids go on to
// the canvas's map. Ids are named in editor/CommandIds.h; a new command is a name there and
// one line here, its handler in editor/commands/ with the others of its family.

BEGIN_MESSAGE_MAP(CInstrumentWindowComponent, CComponentWindowComponent)
ON_COMMAND(kCmdAbout, CInstrumentWindowComponent, OnAbout)
ON_COMMAND(kCmdManual, CInstrumentWindowComponent, OnManual)
ON_COMMAND(kCmdPatchBrowser, CInstrumentWindowComponent, OnPatchBrowser)
ON_COMMAND_RANGE(kCmdAddFedModuleFirst, kCmdAddFedModuleLast, CInstrumentWindowComponent, AddFedModule)
ON_COMMAND_RANGE(kNewPatchMenuFirst, kNewPatchMenuLast, CInstrumentWindowComponent, NewPatchFromTemplateCommand)
ON_COMMAND(kCmdRefreshControlPanel, CInstrumentWindowComponent, UpdateControlPanel)
ON_COMMAND(kCmdModuleMenu, CInstrumentWindowComponent, OnModuleMenu)
ON_COMMAND(kCmdDeleteModule, CInstrumentWindowComponent, OnDeleteModule)
ON_COMMAND(kCmdCloneModule, CInstrumentWindowComponent, OnCloneModule)
ON_COMMAND(kCmdMinimizeAll, CInstrumentWindowComponent, MinimizeAll)
ON_COMMAND(kCmdMaximizeAll, CInstrumentWindowComponent, MaximizeAll)
ON_COMMAND(kCmdToggleControlPanel, CInstrumentWindowComponent, ToggleShowControlPanel)
ON_COMMAND(kCmdModulationView, CInstrumentWindowComponent, ToggleModulationView)
ON_COMMAND(kCmdPreviousProgram, CInstrumentWindowComponent, OnPreviousProgram)
ON_COMMAND(kCmdNextProgram, CInstrumentWindowComponent, OnNextProgram)
ON_COMMAND(kCmdProgramButton, CInstrumentWindowComponent, OnProgramButton)
ON_COMMAND(kCmdBankMenu, CInstrumentWindowComponent, OnBankMenu)
ON_COMMAND(kCmdStoreMenu, CInstrumentWindowComponent, OnStoreMenu)
ON_COMMAND(kCmdLinkOutputDisplay, CInstrumentWindowComponent, OnLinkOutputDisplay)
ON_COMMAND_RANGE(kCmdProgramListFirst, kCmdProgramListLast, CInstrumentWindowComponent, OnProgramListItem)
ON_COMMAND_RANGE(kCmdModulationInputFirst, kCmdModulationInputLast, CInstrumentWindowComponent, OnModulationInput)
ON_COMMAND_RANGE(kCmdModulationModeFirst, kCmdModulationModeLast, CInstrumentWindowComponent, OnModulationMode)
ON_COMMAND_RANGE(kCmdRouteParamFirst, kCmdRouteParamLast, CInstrumentWindowComponent, RouteParamCommand)
ON_COMMAND_RANGE(kCmdAssignSlotFirst, kCmdAssignSlotLast, CInstrumentWindowComponent, AssignControlSlot)
ON_COMMAND(kCmdStartupInSimplex, CInstrumentWindowComponent, ToggleStartupInSimplexMode)
ON_COMMAND(kCmdUpdateCheckOnStartup, CInstrumentWindowComponent, ToggleUpdateCheckOnStartup)
ON_COMMAND(kCmdCheckForUpdateNow, CInstrumentWindowComponent, CheckForUpdateNow)
ON_COMMAND_RANGE(kCmdAddInputFirst, kCmdAddInputLast, CInstrumentWindowComponent, AddInputFromMenu)
ON_COMMAND_RANGE(kCmdScaleValueFirst, kCmdScaleValueLast, CInstrumentWindowComponent, SetScaleValue)
ON_COMMAND_RANGE(kCmdEditSideFirst, kCmdEditSideLast, CInstrumentWindowComponent, SetEditSide)
ON_COMMAND_RANGE(kCmdResponseCurveFirst, kCmdResponseCurveLast, CInstrumentWindowComponent, SetResponseCurve)
ON_COMMAND_RANGE(kCmdRangeSelectionFirst, kCmdRangeSelectionLast, CInstrumentWindowComponent, SetRangeSelection)
ON_COMMAND(kCmdAutoArrange, CInstrumentWindowComponent, AutoArrange)
ON_COMMAND(kCmdRemoveUnused, CInstrumentWindowComponent, RemoveUnused)
ON_COMMAND(kCmdSimplexView, CInstrumentWindowComponent, ToggleSimplexView)
ON_COMMAND(kCmdPatchProperties, CInstrumentWindowComponent, OnPatchProperties)
ON_COMMAND(kCmdNewPatch, CInstrumentWindowComponent, NewPatchCommand)
ON_COMMAND_RANGE(kCmdWireTypeFirst, kCmdWireTypeLast, CInstrumentWindowComponent, OnWireType)
ON_COMMAND_RANGE(kCmdLoadProgramFirst, kCmdLoadProgramLast, CInstrumentWindowComponent, OnLoadProgram)
ON_COMMAND_RANGE(kCmdStoreProgramFirst, kCmdStoreProgramLast, CInstrumentWindowComponent, OnStoreProgram)
ON_COMMAND_RANGE(kCmdBankSelectFirst, kCmdBankSelectLast, CInstrumentWindowComponent, OnBankSelect)
ON_COMMAND_RANGE(kCmdBankInstallList, kCmdBankInstallLast, CInstrumentWindowComponent, OnBankInstall)
ON_COMMAND(kCmdParamMenu, CInstrumentWindowComponent, OnParameterMenu)
ON_COMMAND(kCmdFrameForward, CInstrumentWindowComponent, OnFrameForward)
ON_COMMAND_RANGE(kReplaceMenuFirst, kReplaceMenuLast, CInstrumentWindowComponent, OnReplaceModule)
ON_COMMAND_RANGE(kSwapMenuFirst, kSwapMenuLast, CInstrumentWindowComponent, OnSwapModule)
ON_COMMAND(kCmdHideAllModulation, CInstrumentWindowComponent, HideAllModulation)
ON_COMMAND(kCmdDefaultWindowSize, CInstrumentWindowComponent, OnDefaultWindowSize)
ON_COMMAND(kCmdCustomWindowSize, CInstrumentWindowComponent, OnCustomWindowSize)
ON_COMMAND_RANGE(kCmdWindowScaleFirst, kCmdWindowScaleLast, CInstrumentWindowComponent, OnWindowScale)
ON_COMMAND_RANGE(kCmdPresetFirst, kCmdPresetLast, CInstrumentWindowComponent, OnPreset)
ON_COMMAND_RANGE(kCmdSkinFirst, kCmdSkinLast, CInstrumentWindowComponent, OnSkin)
ON_COMMAND_RANGE(kInsertMenuFirst, kInsertMenuLast, CInstrumentWindowComponent, InsertModule)
ON_COMMAND_RANGE(kCmdExpressionDepthFirst, kCmdExpressionDepthLast, CInstrumentWindowComponent, OnExpressionDepth)
ON_COMMAND_RANGE(kCmdToolFirst, kCmdToolLast, CInstrumentWindowComponent, OnToolCommand)
ON_COMMAND_RANGE(kCmdAddModulatorFirst, kCmdAddModulatorLast, CInstrumentWindowComponent, AddModulatorToControl)
ON_COMMAND_RANGE(kCmdParamOptionFirst, kCmdParamOptionLast, CInstrumentWindowComponent, OnParameterOption)
END_MESSAGE_MAP()

CInstrumentWindowComponent::CInstrumentWindowComponent(KSynth* synth)
    : m_pszLastHandler(nullptr), m_uLastId(0), m_pFileDialogArgs{nullptr, nullptr}, m_pBank(nullptr),
      m_pProgramBox(nullptr), m_iProgramNumber(1), m_szCurrentBoxName{}, m_pMenuFrame(nullptr),
      m_pSenderWindow(nullptr), m_pMenuControl(nullptr), m_pControlPanel(nullptr), m_pBrowser(nullptr), m_iWidth(0),
      m_iHeight(0), m_bNonDefaultSize(0), m_bSimplex(0), m_bSimplexAllowed(0), m_iSubPatchLevel(0), m_pLevelBoxes{},
      m_bLoadIntoSubPatch(1), m_pSubPatchTarget(nullptr), m_pPendingBox(nullptr), m_bDisplayUpdatePending(0),
      m_bBankListArrived(0), m_szBankListText{}, m_iIndexGeneration(0), m_uHighlightOn(0), m_lHighlightStart(0),
      m_bPushGuard(0), m_iLoadGuard(0), m_iOptionItemPositions{0, 0, 0}, m_iCurrentWire(-1), m_ptClick{0, 0},
      m_pAmountPopup(nullptr), m_fFrameLift{}, m_fPanelLift(0.0f), m_pszHostVersion(nullptr), m_pszHostName(nullptr),
      m_pProgramMenu(nullptr), m_pLoadMenu(nullptr), m_pStoreMenu(nullptr), m_pNewPatchMenu(nullptr),
      m_pBankSelectMenu(nullptr), m_pBankInstallMenu(nullptr), m_pOptionsMenu(nullptr), m_pWindowSizeMenu(nullptr),
      m_pWindowScaleMenu(nullptr), m_pWireMenu(nullptr), m_pSkinMenu(nullptr), m_pMpeMenu(nullptr),
      m_pMpeGlobalMenu(nullptr), m_pMpeRangeMenu(nullptr), m_pReplaceMenu(nullptr), m_pReplaceSubmenus{},
      m_pInsertMenu(nullptr), m_pInsertSubmenus{}, m_pSwapMenu(nullptr), m_pModuleMenu(nullptr), m_pInputMenu(nullptr),
      m_pPresetMenu(nullptr), m_pHighlightSource(nullptr)
{
    m_pSynth = synth;
    m_pParamMenu = nullptr;
    for (CPopupMenu*& m : m_pParamSubmenus) m = nullptr;
    m_iParamSubmenuCount = 0;
    m_pSourceMenu = nullptr;
    m_pKnobMenu = nullptr;
    m_iKnobSlot = -1;
    m_pKnobControl = nullptr;
    m_bRenameInProgress = 0;
    m_iPresetCategory = -1;
    m_iPresetCount = 0;
}

// Takes down what the window owns. The amount popup goes first, and the browser and control panel
// go after the menus. Pointers are set to null as their objects go, so that code reached during
// the later deletes finds null instead of a dead object.
CInstrumentWindowComponent::~CInstrumentWindowComponent()
{
    DeleteAmountPopup();
    // Holds the addresses of the members, not their values, so that the loop can also clear them.
    // Entries may be null, because NewMenu can fail, and deleting null does nothing.
    CPopupMenu** menus[] = {&m_pProgramMenu,     &m_pLoadMenu,        &m_pStoreMenu,   &m_pNewPatchMenu,
                            &m_pBankSelectMenu,  &m_pBankInstallMenu, &m_pOptionsMenu, &m_pWindowSizeMenu,
                            &m_pWindowScaleMenu, &m_pWireMenu,        &m_pSkinMenu,    &m_pMpeMenu,
                            &m_pMpeGlobalMenu,   &m_pMpeRangeMenu,    &m_pReplaceMenu, &m_pInsertMenu,
                            &m_pSwapMenu,        &m_pModuleMenu,      &m_pInputMenu,   &m_pPresetMenu};
    for (CPopupMenu** m : menus) {
        delete *m;
        *m = nullptr;
    }
    // Bounded by the array size as well as by the count.
    for (int k = 0; k < m_iParamSubmenuCount && k < kMaxParamSubmenus; k++) delete m_pParamSubmenus[k];
    m_iParamSubmenuCount = 0;
    delete m_pParamMenu;
    delete m_pKnobMenu;
    m_pParamMenu = m_pKnobMenu = m_pSourceMenu = nullptr;
    for (int k = 0; k < 6; k++) {
        delete m_pReplaceSubmenus[k];
        delete m_pInsertSubmenus[k];
        m_pReplaceSubmenus[k] = m_pInsertSubmenus[k] = nullptr;
    }
    // m_pZOrder may point at the control panel, as ShowControlPanel and AttachControlPanel set it
    // so; it is dropped before the panel is deleted.
    m_pZOrder = nullptr;
    delete m_pBrowser;
    m_pBrowser = nullptr;
    delete m_pControlPanel;
    m_pControlPanel = nullptr;
}

// Turns the monotonic clock's seconds into whole milliseconds. Adding 0.5 before the cut rounds to
// the nearest: 1.2346 s gives 1234.6, then 1235.1, then 1235.
int64_t CInstrumentWindowComponent::NowMs() const
{
    return int64_t(g_pfnMonotonicSeconds() * 1000.0 + 0.5);
}

// Keeps the pointer, not a copy of the text, so `handler` must outlive the window's use of it; a
// string literal does, as in OnFrameForward.
void CInstrumentWindowComponent::NoteCommand(const char* handler, uint32_t id)
{
    m_pszLastHandler = handler;
    m_uLastId = id;
}

// Sends an id to the command dispatcher from code, which lets OnIdle and OnKeyDown start the same
// handlers as a menu pick.
int CInstrumentWindowComponent::SendCommand(uint32_t id)
{
    return CCmdTarget::DispatchCommand(this, id);
}

// Returns null when memory runs out instead of throwing, which is why the menu builders here test
// their menu before filling it.
CPopupMenu* CInstrumentWindowComponent::NewMenu()
{
    return new (std::nothrow) CPopupMenu(this);
}

// ---------------------------------------------------------------------------------------
// Creation.

void CInstrumentWindowComponent::CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* parent)
{
    // The cast picks the overload that takes a CWnd. Without it the call would resolve to this
    // same function and recurse without end.
    CreatePanel(x, y, background, style, static_cast<CWnd*>(parent));
}

// Takes the window size from the parent's client area. Without a parent the size is 0 x 0, which
// also counts as a non-default size.
void CInstrumentWindowComponent::CreatePanel(int x, int y, CBitmapPicture* background, int style, CWnd* parent)
{
    m_iWidth = parent ? parent->m_rcClient.right : 0;
    m_iHeight = parent ? parent->m_rcClient.bottom : 0;
    m_bNonDefaultSize = (m_iWidth != kDefaultWidth || m_iHeight != kDefaultHeight) ? 1 : 0;
    CreateIn(x, y, background, style, parent);
    m_iProgramNumber = 1;

    // The menu objects are made before any builder runs, because BuildMainMenu hands their
    // pointers over as submenus. For the same reason the builders for the module and options menus
    // run ahead of BuildMainMenu.
    m_pProgramMenu = NewMenu();
    m_pInputMenu = NewMenu();
    m_pOptionsMenu = NewMenu();
    m_pWindowSizeMenu = NewMenu();
    m_pWindowScaleMenu = NewMenu();
    m_pWireMenu = NewMenu();
    m_pMpeMenu = NewMenu();
    m_pMpeGlobalMenu = NewMenu();
    m_pMpeRangeMenu = NewMenu();
    m_pLoadMenu = NewMenu();
    m_pStoreMenu = NewMenu();
    m_pNewPatchMenu = NewMenu();
    m_pBankSelectMenu = NewMenu();
    m_pBankInstallMenu = NewMenu();
    m_pSkinMenu = NewMenu();
    m_pPresetMenu = NewMenu();
    m_pModuleMenu = NewMenu();
    m_pReplaceMenu = NewMenu();
    m_pInsertMenu = NewMenu();
    m_pSwapMenu = NewMenu();

    if (m_pNewPatchMenu) {
        static const char* const kTemplates[] = {"Empty Patch", "Simple Synth", "Simple Sampler", "Simple Effect"};
        // The id is the first id plus the position in the table, so "Simple Sampler" gets
        // kNewPatchMenuFirst + 2. Reordering the names changes which id stands for which template.
        for (int i = 0; i < 4; i++) m_pNewPatchMenu->AppendMenuItem(kTemplates[i], kNewPatchMenuFirst + uint32_t(i));
    }
    CreateAddModuleMenu();
    BuildOptionsMenu();
    if (g_iShowModulation) ToggleModulationView();
    BuildMainMenu();
    BuildModuleMenu(m_pReplaceMenu, kReplaceMenuFirst, m_pReplaceSubmenus, true);
    BuildModuleMenu(m_pInsertMenu, kInsertMenuFirst, m_pInsertSubmenus, false);
    BuildSwapMenu();
    m_pBank = nullptr;
    m_pMenuFrame = nullptr;
    m_pControlPanel = nullptr;
    int show = 1;
    {
        // The inner braces end the settings object before the panel is made.
        CReg reg;
        show = reg.GetInt("ShowControlPanel", 1);
    }
    ShowControlPanel(show != 0);
}

// Lists the registered modules of one category in registry order, comparing names without regard
// to case. The id moves on only for a match, so id minus firstId is the position within the
// category, not in the registry: matches at registry places 3 and 7 get firstId and firstId + 1. A
// null category gives an empty menu, and the result may be null. The caller owns the menu.
CPopupMenu* CInstrumentWindowComponent::BuildCategoryMenu(CWnd* owner, const char* category, uint32_t firstId)
{
    CPopupMenu* menu = new (std::nothrow) CPopupMenu(owner);
    if (!menu || !category) return menu;
    uint32_t id = firstId;
    for (int i = 0; i < MachineRegistry.GetCount(); i++) {
        CMachineProxyBase* p = MachineRegistry.Get(i);
        if (!p || strcasecmp(p->GetCategory(), category) != 0) continue;
        menu->AppendMenuItem(p->GetName(), id++);
    }
    return menu;
}

// Fills a menu with the six module categories, each with its own block of 20 ids: category 2
// starts at firstId + 40. Ids run on inside a block, so a category must not hold more than 20
// modules or its ids reach into the next block. Bypass takes firstId + 120, the first id after the
// six blocks.
void CInstrumentWindowComponent::BuildModuleMenu(CPopupMenu* menu, uint32_t firstId, CPopupMenu** submenus, bool bypass)
{
    if (!menu) return;
    // The menu is emptied before its old submenus are deleted, so it does not go on listing menus
    // that are gone.
    menu->Clear();
    for (int k = 0; k < 6; k++) {
        delete submenus[k];
        submenus[k] = BuildCategoryMenu(this, kAddModuleCategories[k], firstId + 20 * uint32_t(k));
        if (submenus[k]) menu->AppendSubmenu(kAddModuleCategories[k], submenus[k]);
    }
    if (bypass) menu->AppendMenuItem("Bypass", firstId + 120);
}

// Rebuilds the main menu from nothing; OnRButtonDown calls it just before showing the menu, so the
// item states fit that moment.
void CInstrumentWindowComponent::BuildMainMenu()
{
    CPopupMenu* menu = Menu();
    if (!menu) return;
    menu->Clear();
    menu->AppendSubmenu("Add Module", m_pAddModuleMenu);
    menu->AppendMenuItem("Patch Properties", 6203);
    menu->AppendMenuItem("-", 0);
    menu->AppendSubmenu("Load Patch", m_pLoadMenu);
    menu->AppendSubmenu("Store Patch", m_pStoreMenu);
    menu->AppendSubmenu("New Patch", m_pNewPatchMenu);
    menu->AppendMenuItem("-", 0);
    menu->AppendSubmenu("Bank Select", m_pBankSelectMenu);
    menu->AppendMenuItem("Patch Browser", kCmdPatchBrowser);
    menu->AppendMenuItem("-", 0);
    menu->AppendSubmenu("Options", m_pOptionsMenu);
    menu->AppendMenuItem("-", 0);
    menu->AppendMenuItem("Manual", kCmdManual);
    menu->AppendMenuItem("About...", kCmdAbout);
    // SetItemState takes an item's position, not its command id. The two kMainMenu constants
    // therefore have to follow when an item is added, removed or moved above.
    menu->SetItemState(kMainMenuPatchBrowser, m_pBrowser && m_pBrowser->m_bVisible ? 3 : 4);
    menu->SetItemState(kMainMenuPatchProperties, m_pPatch ? 2 : 1);
}

// Lists the filled slots of the bank and marks the program on show. Without a bank the menu is
// left empty.
void CInstrumentWindowComponent::BuildProgramMenu()
{
    if (!m_pProgramMenu) return;
    m_pProgramMenu->Clear();
    if (!m_pBank) return;
    int shownItem = -1, items = 0;
    for (int slot = 0; slot < kProgramSlots; slot++) {
        CInstrumentBox* box = m_pBank->GetBox(slot);
        if (!box || !box->GetInstrument()) continue;
        char text[kMenuItemTextSize];
        std::snprintf(text, sizeof text, "%d. %s", slot + 1, box->GetPatchName());
        // The id carries the slot while the position counts filled slots only. With slots 0, 2 and
        // 5 filled, the third item reads "6." plus the name, has id 8005 and stands at position 2.
        // That is why shownItem stores `items` and not `slot`. If an append fails the list ends
        // there, and `items` still counts only what was added.
        if (!m_pProgramMenu->AppendMenuItem(text, 8000 + uint32_t(slot))) break;
        if (box == m_pProgramBox) shownItem = items;
        items++;
    }
    // States are set in a second pass by position, when the number of items is known; with no
    // program matched, shownItem stays -1 and no item is marked.
    for (int i = 0; i < items; i++) m_pProgramMenu->SetItemState(i, i == shownItem ? 3 : 4);
}

// ---------------------------------------------------------------------------------------
// Showing a program.

void CInstrumentWindowComponent::DeleteFrames()
{
    // Everything that can point at a frame, one of its controls or a connection is cleared before
    // the frames are deleted: the popup, the current frame, the drag source, the link highlight
    // and the menu's origin. A new member that refers to a frame needs its reset here too.
    DeleteAmountPopup();
    m_pCurrent = nullptr;
    m_pDragSource = nullptr;
    m_bDragWireVisible = false;
    m_iDragKind = 0;
    m_pLinkFrame = nullptr;
    m_bLinkHighlight = false;
    m_uHighlightOn = 0;
    m_pHighlightSource = nullptr;
    m_pMenuFrame = nullptr;
    m_pMenuControl = nullptr;
    // The sub-patch panel the browser served goes with its frame.
    if (m_pSubPatchTarget) SubPatchPanelClosing(m_pSubPatchTarget);
    m_iCurrentWire = -1;
    for (int i = 0; i < m_iFrameCount; i++) {
        delete m_pFrames[i];
        m_pFrames[i] = nullptr;
        m_fFrameLift[i] = 0.0f;
    }
    m_iFrameCount = 0;
    // With the count at zero, the range checks in RemoveWire and OpenAmountPopup turn down a wire
    // index kept from the old canvas.
    m_iWireCount = 0;
}

// Prefers the synth given to the constructor and asks the server only when that is null. With
// neither, the result is null, so callers test it.
KSynth* CInstrumentWindowComponent::Synth() const
{
    if (m_pSynth || !m_pServer) return m_pSynth;
    return static_cast<KSynth*>(m_pServer->GetSynth());
}

// Empties the canvas ahead of another program. The control panel is unbound first, while the patch
// it refers to is still set; then the frames go, and last the pointers to patch and program. The
// view returns to the top patch level.
void CInstrumentWindowComponent::ClearCanvasForNewProgram()
{
    if (m_pControlPanel && m_pControlPanel->m_pMasterKnob) DetachControlPanel();
    DeleteFrames();
    m_pPatch = nullptr;
    m_pProgramBox = nullptr;
    m_iSubPatchLevel = 0;
}

// Binds the panel to no patch through the same two calls AttachControlPanel uses: SetPatch sets
// what AttachMachine then binds to, so their order matters.
void CInstrumentWindowComponent::DetachControlPanel()
{
    if (!m_pControlPanel) return;
    m_pControlPanel->SetPatch(nullptr, this);
    m_pControlPanel->AttachMachine();
}

// Binds the panel to the patch on show, which may be null, and refreshes its mode and text. It
// ends by raising the panel, since frames made before this call would otherwise lie above it.
void CInstrumentWindowComponent::AttachControlPanel()
{
    CControlPanel* panel = m_pControlPanel;
    if (!panel) return;
    panel->SetPatch(m_pPatch, this);
    panel->AttachMachine();
    panel->SetSubPatchMode(m_iSubPatchLevel > 0);
    panel->UpdateDisplayText(0);
    panel->RedrawWindow();
    RedrawWindow();
    m_pZOrder = panel;
    panel->BringToTop();
}

void CInstrumentWindowComponent::RebuildFromPatch(CInstrumentBox* box)
{
    // The control panel writes the automation slots' values, which host parameter changes
    // write too, on whatever thread the host hands them over: changes that come meanwhile are
    // left out, as during a load.
    KSynth* synth = Synth();
    // The synth is looked up once, so the hold and its release reach the same object.
    // RebuildFrames has no early return, and the release below must stay reachable if one is added
    // around it.
    if (synth) synth->HoldParameterWrites(true);
    RebuildFrames(box);
    if (synth) synth->HoldParameterWrites(false);
}

// Replaces the frames with those of the program in `box`. A null box, or one without an
// instrument, leaves an empty canvas and puts Patch Properties in the state BuildMainMenu uses for
// no patch. Call it through RebuildFromPatch, which holds the host's parameter writes back
// meanwhile.
void CInstrumentWindowComponent::RebuildFrames(CInstrumentBox* box)
{
    // The captured window may be one of the frames about to be deleted, so the capture is given up
    // first. It is cleared again at the end, so none taken during the rebuild remains.
    if (m_pRoot) {
        m_pRoot->m_pCaptured = nullptr;
        m_pRoot->m_iCaptureCount = 0;
    }
    DeleteFrames();
    m_pProgramBox = box;
    m_pPatch = box ? box->GetInstrument() : nullptr;
    if (m_pPatch) {
        m_pPatch->ForEachBox(kFrameOrder, [this](CBox* b) { AddFrameForBox(b); });
        InvalidateWires(false);
        BuildProgramMenu();
        if (CPopupMenu* menu = Menu()) menu->SetItemState(kMainMenuPatchProperties, 2);
    } else {
        if (CPopupMenu* menu = Menu()) menu->SetItemState(kMainMenuPatchProperties, 1);
        InvalidateWires(false);
    }
    // Follows the making of the frames, because AttachControlPanel raises the panel above them. It
    // also runs without a patch, which unbinds the panel from the old one.
    if (m_pControlPanel) AttachControlPanel();
    if (m_pPatch) m_pPatch->LoadMidiControls();
    BuildProgramMenu();
    // The new frames lie above everything made before them; the browser stays on top.
    if (m_pBrowser && m_pBrowser->m_bVisible) m_pBrowser->BringToTop();
    if (m_pRoot) {
        m_pRoot->m_pCaptured = nullptr;
        m_pRoot->m_iCaptureCount = 0;
    }
    SetFullRepaint();
}

// Takes the frames away and unmarks the program menu, but leaves m_pPatch and m_pProgramBox set,
// unlike ClearCanvasForNewProgram.
void CInstrumentWindowComponent::Update()
{
    if (m_pProgramMenu)
        for (int i = 0; i < m_pProgramMenu->m_iCount; i++) m_pProgramMenu->SetItemState(i, 4);
    DeleteFrames();
}

// ---------------------------------------------------------------------------------------
// What the engine hands the window.

void CInstrumentWindowComponent::SetBankUpdate(const char* text)
{
    // The text is copied, so the caller's buffer is free after the call. Null becomes an empty
    // text and one that is too long is cut to fit. OnIdle hands the copy to the resource store and
    // reports it.
    std::snprintf(m_szBankListText, sizeof m_szBankListText, "%s", text ? text : "");
    m_bBankListArrived = 1;
}

// Can be called before the window is created: the repaint is noted then, and the wires are left
// out.
void CInstrumentWindowComponent::Invalidate()
{
    SetFullRepaint();
    if (m_bCreated) InvalidateWires(false);
}

// ---------------------------------------------------------------------------------------
// The idle tick.

void CInstrumentWindowComponent::OnIdle()
{
    // The clock is read once, so the blink below and whoever reads g_lGuiClockMs work with the
    // same time for the whole tick.
    const int64_t now = NowMs();
    g_lGuiClockMs = now;
    ReapManualViewers();
    if (m_bDisplayUpdatePending) {
        // Cleared before the work, so a request raised while the refresh runs is kept for the next
        // tick.
        m_bDisplayUpdatePending = 0;
        SendCommand(kCmdRefreshControlPanel);
        if (m_pServer) m_pServer->UpdateDisplay();
    }
    // The base's idle work, the blinking and the panel's idle run only once the window is visible
    // and has been painted. When it is not, m_bPainted is reset, so after being shown again the
    // window waits for a new paint.
    if (m_bVisible && m_bPainted) {
        if (m_bFullRepaint) {
            m_bDirty = true;
            InvalidateRect(&m_rcClient);
        }
        CComponentWindowComponent::OnIdle();
        // The phase counts from the start of the highlight, and the light is lit in the second
        // half of each 500 ms period. At 751 ms the remainder is 251, so blinking starts lit; at
        // 1100 ms it is 100 and the light is out.
        if (m_uHighlightOn && now - m_lHighlightStart > kBlinkDelayMs)
            ForEachLinkedLight(m_pHighlightSource, kLightBlink, (now - m_lHighlightStart) % kBlinkPeriodMs > 250);
        if (m_pControlPanel) m_pControlPanel->OnIdle();
    } else {
        m_bPainted = false;
    }
    // While a dialog is up its caller may still use the frames and the bank list: what would
    // replace them waits for the next tick after it.
    if (MsgBoxModalDepth(m_pRoot) > 0) return;
    if (m_bBankListArrived) {
        m_bBankListArrived = 0;
        if (g_pResource) g_pResource->SetBankList(m_szBankListText, true);
        MsgBox(0, "Bank list updated");
    }
    // The pointer is taken and cleared before the rebuild, so a box queued during the rebuild is
    // not lost.
    if (m_pPendingBox) {
        CInstrumentBox* box = m_pPendingBox;
        m_pPendingBox = nullptr;
        RebuildFromPatch(box);
    }
    // A pending program of -1 means none waits; a state waiting to be restored takes the same
    // path. The browser's shown-program mark is reset after the load, ahead of the Refresh that
    // ends this tick.
    KSynth* synth = Synth();
    if (synth && (synth->PendingProgram() != -1 || synth->HasPendingState())) {
        synth->RunPendingLoad(this);
        if (m_pBrowser) m_pBrowser->m_iShownProgram = -2;
    }
    if (m_pBrowser && m_pBrowser->m_bVisible) m_pBrowser->Refresh();
}

// ---------------------------------------------------------------------------------------
// Link highlight.

int CInstrumentWindowComponent::SetLinkHighlight()
{
    // Despite its name this overload changes nothing: it reports whether the highlight is on.
    return int(m_uHighlightOn);
}

// Switches the lights of everything fed or modulated by the frame's box. Only one source is
// highlighted at a time: turning B on while A is on first takes A's lights back, then enters B's.
// Turning the same frame on again leaves and enters its lights once more and restarts the blink
// delay. A null window or one not tagged as a frame is ignored.
void CInstrumentWindowComponent::SetLinkHighlight(bool on, CFrame* frame)
{
    if (!frame || frame->m_uKind != FourCC('F', 'R', 'M', 'E')) return;
    // A frame's highlight that is still on is ended before another begins.
    if (m_pHighlightSource && (on || frame->m_pBox != m_pHighlightSource))
        ForEachLinkedLight(m_pHighlightSource, kLightLeave, false);
    m_uHighlightOn = on ? 1 : 0;
    m_bLinkHighlight = on;
    m_pLinkFrame = on ? frame : nullptr;
    if (on) m_lHighlightStart = NowMs();
    CBox* source = frame->m_pBox;
    ForEachLinkedLight(source, on ? kLightEnter : kLightLeave, false);
    m_pHighlightSource = on ? source : nullptr;
}

// ---------------------------------------------------------------------------------------
// Painting.

void CInstrumentWindowComponent::PaintBackground(CPixelBlock* target)
{
    if (!m_pBackground || !target) return;
    m_pBackground->DrawFrame(0, 0, m_rcClient.right, m_rcClient.bottom, *target, 4, 0);
}

// Draws the shadows under frames, control panel and browser, and returns whether one is still
// moving, in which case another paint is needed to finish it. Each call advances the lifts by one
// step, so the speed of the movement follows the number of paints, not the clock.
bool CInstrumentWindowComponent::DrawShadows()
{
    const int* D = SkinMetrics::DropShadow;
    bool changing = false;
    for (int i = 0; i < m_iFrameCount; i++) {
        const CFrame* f = m_pFrames[i];
        if (!f || !f->m_pBox || !f->m_bVisible) continue;
        const bool raised = f->m_pCaption && f->m_pCaption->m_bMoving;
        const float lift = StepLift(m_fFrameLift[i], raised);
        m_fFrameLift[i] = lift;
        if (lift != (raised ? 1.0f : 0.0f)) changing = true;
        // The offset runs from the resting pair D[2], D[3] to the raised pair D[4], D[5] in step
        // with the lift. With 4 at rest and 9 raised, a lift of 0.5 gives 6.5, which the cast cuts
        // to 6.
        const int dx = int(float(D[2]) + float(D[4] - D[2]) * lift);
        const int dy = int(float(D[3]) + float(D[5] - D[3]) * lift);
        m_Shadows.DrawRect(f->m_pBox->m_iX, f->m_pBox->m_iY, f->m_rcClient.right, f->m_rcClient.bottom, dx, dy,
                           m_rcClient);
    }
    // The panel follows the same rule with a lift of its own, raised while it is being dragged.
    if (CControlPanel* panel = m_pControlPanel) {
        const bool raised = panel->m_bDragging;
        m_fPanelLift = StepLift(m_fPanelLift, raised);
        if (m_fPanelLift != (raised ? 1.0f : 0.0f)) changing = true;
        const int dx = int(float(D[2]) + float(D[4] - D[2]) * m_fPanelLift);
        const int dy = int(float(D[3]) + float(D[5] - D[3]) * m_fPanelLift);
        const CRect& r = panel->m_rcWindow;
        m_Shadows.DrawRect(r.left, r.top, r.right - r.left, r.bottom - r.top, dx, dy, m_rcClient);
    }
    // The browser has no lift: its shadow keeps the resting offset and never asks for another
    // paint.
    if (m_pBrowser && m_pBrowser->m_bVisible) {
        const CRect& r = m_pBrowser->m_rcWindow;
        m_Shadows.DrawRect(r.left, r.top, r.right - r.left, r.bottom - r.top, D[2], D[3], m_rcClient);
    }
    return changing;
}

// Clears the visited mark on the boxes of the patch on show before the base class does the check,
// so marks left by an earlier walk do not count in this one. All six categories are listed, and
// their order plays no part here.
bool CInstrumentWindowComponent::CheckConnectionLoop(CInstrument* patch, const char* target, const char* source,
                                                     bool tellFull)
{
    if (m_pPatch) {
        static const int kAll[kBoxCategories] = {0, 1, 2, 3, 4, 5};
        m_pPatch->ForEachBox(kAll, [](CBox* b) { b->m_bVisited = 0; });
    }
    return CComponentWindowComponent::CheckConnectionLoop(patch, target, source, tellFull);
}

void CInstrumentWindowComponent::BeginWireDrag()
{
    CComponentWindowComponent::BeginWireDrag();
    SetTargetHighlight(true);
}

// With a bank set, the lock is the bank's program lock; otherwise the base class handles it. The
// choice is made anew on each call, so m_pBank must not change between switching editing on and
// off again.
void CInstrumentWindowComponent::SetEditing(bool flag)
{
    if (m_pBank)
        m_pBank->SetProgramLock(flag ? 1 : 0);
    else
        CComponentWindowComponent::SetEditing(flag);
}

// Must be matched by EndPatchEdit, which passes the same two flags on leaving.
void CInstrumentWindowComponent::BeginPatchEdit()
{
    EnterEditLock(true, true);
}

void CInstrumentWindowComponent::EndPatchEdit()
{
    LeaveEditLock(true, true);
}

// Null at the top level, even if the patch has a parent pointer; the level decides, not the
// pointer.
CPatchMachine* CInstrumentWindowComponent::GetShownSubPatch()
{
    return m_iSubPatchLevel > 0 && m_pPatch ? m_pPatch->m_pParent : nullptr;
}

// ---------------------------------------------------------------------------------------
// What the control panel and the module panels ask of the window.

CInstrumentBox* CInstrumentWindowComponent::GetLevelBox(int level)
{
    // Levels outside 0 to kMaxSubPatchLevels - 1 give null, and so does a level whose entry is not
    // set.
    return level >= 0 && level < kMaxSubPatchLevels ? m_pLevelBoxes[level] : nullptr;
}

// Holds the level to the valid range instead of refusing it: -1 becomes 0 and kMaxSubPatchLevels
// becomes one less. GetLevelBox can therefore be asked for the current level without leaving its
// array.
void CInstrumentWindowComponent::SetSubPatchLevel(int level)
{
    m_iSubPatchLevel = level < 0 ? 0 : level >= kMaxSubPatchLevels ? kMaxSubPatchLevels - 1 : level;
}

// The buffer is made an empty string first, so the caller gets a terminated text even when no bank
// is set. A null buffer or a size of zero or less is left untouched.
void CInstrumentWindowComponent::GetBankName(char* out, int size)
{
    if (!out || size <= 0) return;
    out[0] = 0;
    if (!m_pBank) return;
    // A host thread's bank selection or restore rewrites the folder under the engine lock.
    KEngineLockGuard hold;
    m_pBank->GetBankName(out, size_t(size));
}

// Looks for the knob in the frame that shows the patch's output box. The knob table is indexed by
// control id minus kKnobBase. The result is null without a patch, output box, frame or panel, and
// also when the table has no such knob.
CControl* CInstrumentWindowComponent::GetOutputVolumeKnob()
{
    if (!m_pPatch || !m_pPatch->GetOutputBox()) return nullptr;
    CFrame* frame = FindFrame(m_pPatch->GetOutputBox());
    if (!frame || !frame->m_pComponent) return nullptr;
    return frame->m_pComponent->m_pKnobs[kPanelMasterKnob - kKnobBase];
}

void CInstrumentWindowComponent::ClearSender()
{
    m_pSenderWindow = nullptr;
    m_pMenuControl = nullptr;
}

void CInstrumentWindowComponent::ResetWireDragPoint()
{
    m_fDragControl[0] = -1.0f;
}

// Does at once what OnIdle does on its next tick when it finds m_bFullRepaint set.
void CInstrumentWindowComponent::RepaintCanvas()
{
    SetFullRepaint();
    InvalidateRect(&m_rcClient);
    m_bDirty = true;
}

// The result points into the control panel's own slot array. Do not keep it across
// ShowControlPanel(false), which deletes the panel.
CEventControl* CInstrumentWindowComponent::GetPanelAutomationControl(int index)
{
    if (!m_pControlPanel || !m_pControlPanel->m_pSlots || index < 0 || index >= kAutomationSlots) return nullptr;
    return &m_pControlPanel->m_pSlots[index];
}

// Hiding deletes the panel, and showing makes a new one, so pointers to it or its controls do not
// survive a hide. Showing it when it already exists only updates its sub-patch mode.
void CInstrumentWindowComponent::ShowControlPanel(bool show)
{
    if (show) {
        if (m_pControlPanel) {
            m_pControlPanel->SetSubPatchMode(m_iSubPatchLevel > 0);
        } else {
            CControlPanel* panel = new (std::nothrow) CControlPanel;
            if (panel) {
                const int cell = SkinMetrics::CellSize;
                // Places the panel 13 cells left of the middle and 5 cells above the bottom edge;
                // in simplex view it sits at the top left corner instead. With the default 1500 x
                // 750 window and a cell of 20 pixels that is x = 750 - 260 = 490 and y = 750 - 100
                // = 650.
                const int x = m_bSimplex ? 0 : m_iWidth / 2 - 13 * cell;
                const int y = m_bSimplex ? 0 : m_iHeight - 5 * cell;
                panel->CreatePanel(x, y, LoadedBitmap("ControlPanel.Background"), 0, this);
                m_pControlPanel = panel;
                m_pZOrder = panel;
                panel->BringToTop();
                panel->m_bDocked = m_bSimplex != 0;
                // Without a patch the panel stays unbound for now; RebuildFrames attaches it when
                // one is shown.
                if (m_pPatch) AttachControlPanel();
            }
        }
    } else {
        m_pZOrder = nullptr;
        delete m_pControlPanel;
        m_pControlPanel = nullptr;
    }
    InvalidateWires(false);
}

// ---------------------------------------------------------------------------------------
// Mouse and keys.

int CInstrumentWindowComponent::OnLButtonDblClk(uint32_t, CPoint point)
{
    m_ptClick = point;
    // A double click in the top right corner, 8 pixels wide and 9 high, is swallowed without a
    // menu. With a client width of 1500 that means x from 1492 and y up to 8.
    if (point.x >= m_rcClient.right - 8 && point.y < 9) return 1;
    const int wire = FindArrowAt(point);
    // On a wire's arrow the insert menu opens, elsewhere the add menu. m_iCurrentWire is set
    // before the menu opens, and set to -1 off a wire so that an earlier choice does not linger.
    if (wire >= 0) {
        m_iCurrentWire = wire;
        TrackMenuAtControl(this, m_pInsertMenu, point);
    } else {
        m_iCurrentWire = -1;
        TrackMenuAtControl(this, m_pAddModuleMenu, point);
    }
    return 1;
}

int CInstrumentWindowComponent::OnLButtonDown(uint32_t flags, CPoint point)
{
    // A press on the canvas closes the browser. The flags leave its place, size and stacking alone
    // and only hide it, so the object remains for the next time. The press itself is then handled
    // as usual.
    if (m_pBrowser && m_pBrowser->m_bVisible) {
        m_pBrowser->SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_HIDEWINDOW);
        InvalidateWires(true);
    }
    m_ptClick = point;
    const int wire = FindArrowAt(point);
    // Returning 0 reports the press as not taken; only a press on a wire's arrow is used here.
    if (wire < 0) return 0;
    if (flags & kMouseShift) {
        // The recorded modifiers are reset before the menu opens, so the Shift of this press is
        // not still noted in the root window afterwards.
        if (m_pRoot) m_pRoot->m_iModifiers = 0;
        m_iCurrentWire = wire;
        TrackMenuAtControl(this, m_pInsertMenu, point);
        return 1;
    }
    OpenAmountPopup(wire, point);
    return 1;
}

// Builds a menu for this one use and deletes it as soon as RunPopupMenu returns. The MPE submenu
// is a member that lives on; it is filled afresh only when a patch is shown.
void CInstrumentWindowComponent::ShowToolMenu(CPoint point)
{
    CPopupMenu* menu = NewMenu();
    if (!menu) return;
    menu->AppendMenuItem("Load Patch Script...", kCmdLoadPatchScript);
    menu->AppendMenuItem("Save screenshot...", kCmdSaveScreenshot);
    menu->AppendMenuItem("-", 0);
    if (m_pPatch) BuildMPEMenu();
    menu->AppendSubmenu("MPE", m_pMpeMenu);
    // ClientToScreen converts in place, so it works on a copy.
    CPoint screen = point;
    ClientToScreen(&screen);
    RunPopupMenu(menu, screen.x, screen.y);
    delete menu;
}

// Removes the connection behind a canvas wire. An index outside the table is ignored, and the wait
// below lets painting of the canvas end before the connection is touched.
void CInstrumentWindowComponent::RemoveWire(int wire)
{
    if (wire < 0 || wire >= m_iWireCount) return;
    while (g_iCanvasPaintCounter.load() != 0) KSleepMs(1);
    // Copied by value, because the wire table may be rebuilt by the edit. A wire needs a source
    // and a target, which is a parameter for modulation or a box for audio.
    const CanvasWire w = m_Wires[wire];
    if (w.source && (w.param || w.box)) Edit().RemoveWire(w.box, w.source, w.param, nullptr);
    DeleteAmountPopup();   // it may hold the connection just removed
    InvalidateWires(false);
}

int CInstrumentWindowComponent::OnRButtonDown(uint32_t flags, CPoint point)
{
    OnMouseMove(flags, point);
    if (m_pBrowser && m_pBrowser->m_bVisible) {
        m_pBrowser->SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_HIDEWINDOW);
        InvalidateWires(true);
    }
    // Tested before the wire, so Shift and Control together open the tool menu even over an arrow.
    // A plain right click on an arrow removes that wire without asking.
    if ((flags & kMouseShift) && (flags & kMouseControl)) {
        ShowToolMenu(point);
        return 1;
    }
    const int wire = FindArrowAt(point);
    if (wire >= 0) {
        RemoveWire(wire);
        return 1;
    }
    // The bank and options menus are renewed before the main menu that lists them. The sender is
    // cleared because this menu comes from the canvas and not from a control.
    RefreshBankMenus();
    BuildOptionsMenu();
    BuildMainMenu();
    m_pSenderWindow = nullptr;
    TrackMenuAtControl(this, Menu(), point);
    return 1;
}

int CInstrumentWindowComponent::OnMouseWheel(uint32_t, int)
{
    return 0;
}

int CInstrumentWindowComponent::OnKeyDown(int key, int)
{
    // The engine's file panel, while open, takes every key.
    if (CWnd* panel = FilePanelKeyWindow(m_pRoot)) return panel->OnKeyDown(key, 0);
    // With a skin loaded from a folder, R or A with modifier bit 1 held picks the current skin
    // again. The skin's place in the skin menu is also its offset from kCmdSkinFirst, so the third
    // item sends kCmdSkinFirst + 2. If its name is not in the menu nothing is sent, but the key
    // still counts as taken.
    if (g_pResource && g_pResource->m_bSkinIsFolder && (key == 'r' || key == 'a') && m_pRoot &&
        (m_pRoot->m_iModifiers & 1)) {
        int position = -1;
        if (m_pSkinMenu)
            for (int i = 0; i < m_pSkinMenu->m_iCount && position < 0; i++)
                if (std::strcmp(m_pSkinMenu->ItemText(i), g_pResource->m_szSkinName) == 0) position = i;
        // Reloads the skin shown. The engine replaces this window meanwhile: nothing of it is
        // touched after the command.
        if (position >= 0) SendCommand(uint32_t(kCmdSkinFirst + position));
        return 1;
    }
    // Keys reach the browser only after the file panel and the skin shortcut have passed them by.
    if (m_pBrowser && m_pBrowser->m_bVisible) return m_pBrowser->OnKeyDown(key, 0);
    return 0;
}

int CInstrumentWindowComponent::OnKeyUp(int, int)
{
    return 0;
}

// ---------------------------------------------------------------------------------------
// Command handlers of this window.

void CInstrumentWindowComponent::Reserved4() {}

// A frame forwards 10014 here after making itself current; that step is the whole command, so
// the window only records that it was reached.
void CInstrumentWindowComponent::OnFrameForward()
{
    NoteCommand("OnFrameForward", kCmdFrameForward);
}

// Finds what `source` feeds by going through the frames, as a box stores its inputs and not its
// outputs. An audio link shows on the title bar's LED, a modulation link on the indicator of the
// control concerned, and one frame can have both.
void CInstrumentWindowComponent::ForEachLinkedLight(CBox* source, int mode, bool lit)
{
    if (!source) return;
    for (int i = 0; i < m_iFrameCount; i++) {
        CFrame* f = m_pFrames[i];
        if (!f || !f->m_pBox) continue;
        if (f->m_pCaption && FeedsFrom(f->m_pBox, source)) SetLight(f->m_pCaption->m_pLed, mode, lit);
        CComponent* panel = f->m_pComponent;
        if (!panel) continue;
        CControl* const* tables[2] = {panel->m_pKnobs, panel->m_pSliders};
        for (CControl* const* table : tables) {
            for (int k = 0; k < 20; k++) {
                // The cast gives null for an empty table entry as well as for a control of another
                // type, so both drop out without a test of their own. The parameter belongs to the
                // inner control that the modulation control wraps.
                CModControl* m = dynamic_cast<CModControl*>(table[k]);
                CParam* p = m && m->m_pInner ? m->m_pInner->GetParam() : nullptr;
                if (p && ModulatedFrom(p, source)) SetLight(m->m_pModIndicator, mode, lit);
            }
        }
    }
}

// Opens the amount control for one wire. The wire names only its two ends, so the place of its
// source in the target's list is searched for; the amounts lie in a parallel array. With sources
// A, B, C and a wire from B, the index is 1 and the amount m_fAmounts[1]. The first match counts,
// and a wire with a parameter is taken as modulation whether or not it has a box.
void CInstrumentWindowComponent::OpenAmountPopup(int wire, CPoint point)
{
    if (wire < 0 || wire >= m_iWireCount) return;
    const CanvasWire& w = m_Wires[wire];
    int index = -1;
    float amount = 0.0f;
    if (w.param) {
        const int n = w.param->m_iSourceCount < kMaxModSources ? w.param->m_iSourceCount : kMaxModSources;
        for (int i = 0; i < n && index < 0; i++)
            if (w.param->m_pSources[i] == w.source) index = i;
        if (index >= 0) amount = w.param->m_fAmounts[index];
    } else if (w.box) {
        const int n = w.box->m_iInputCount < kMaxBoxInputs ? w.box->m_iInputCount : kMaxBoxInputs;
        for (int i = 0; i < n && index < 0; i++)
            if (w.box->m_pInputBoxes[i] == w.source) index = i;
        if (index >= 0) amount = w.box->m_fInputAmounts[index];
    }
    // When the source is no longer in the list nothing opens, and a popup already on screen stays.
    if (index < 0) return;
    delete m_pAmountPopup;
    CPoint screen = point;
    ClientToScreen(&screen);
    // Gets the click both in canvas and in screen coordinates. If memory runs out the pointer
    // becomes null, so it does not keep the address of the popup deleted above.
    m_pAmountPopup = new (std::nothrow)
        CPopupVolumeControl(point.x, point.y, this, amount, index, w.box, w.param, w.param ? 1 : 0, screen);
    if (m_pAmountPopup) m_pAmountPopup->Start();
    InvalidateWires(true);
}

// May be called with no popup open. The popup was given an index and pointers to a box or
// parameter, so it has to go before frames are replaced and after a connection is removed.
void CInstrumentWindowComponent::DeleteAmountPopup()
{
    delete m_pAmountPopup;
    m_pAmountPopup = nullptr;
}
