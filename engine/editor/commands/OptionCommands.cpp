// The patch window's Options menu and what its items do: window size and scale, wire
// appearance, skin, the control panel and simplex switches, the update check, the view of
// modulation; the MPE menu of the tool menu; the about box and the manual of the main menu.
// Every choice is stored in the settings at once; a choice that changes the look reselects the
// skin, which makes the engine replace this window (ApplySkin).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CReg.h"
#include "EditorSettings.h"
#include "EngineLock.h"
#include "Instrument.h"
#include "KServer_Interface.h"
#include "KSynth.h"
#include "MsgBox.h"
#include "Param.h"
#include "Platform.h"
#include "editor/ControlPanel.h"
#include "editor/Frame.h"
#include "editor/InstrumentWindow.h"
#include "gui/Component.h"
#include "gui/Composites.h"
#include "gui/HostForm.h"
#include "gui/KGUI.h"
#include "gui/PopupMenu.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"

// Menu building and command handling meet in the settings: BuildOptionsMenu and BuildMPEMenu read
// them to fill and tick the menus, and a command handler turns its id back into a value, writes it
// through a CReg and then applies it. Size, scale and skin commands end in ApplySkin, after which
// the window object is gone, so nothing may follow that call but locals and process-wide data. The
// wire type, modulation view and MPE commands act on the living window, patch or synth instead.
// The manual is opened by a child process whose pid stays in a small table until it is reaped.
extern char** environ;

namespace {

// Positions in the Options menu.
enum {
    // Zero-based positions, separators included, which must follow the order of the appends in
    // BuildOptionsMenu. Inserting an item there above one of these shifts its tick onto a
    // neighbour unless the number here moves too.
    kOptShowModulation = 5,
    kOptShowControlPanel = 14,
    kOptStartupSimplex = 15,
    kOptUpdateCheck = 17,
};

// Ids of the Window Scale and MPE menus.
constexpr uint32_t kCmdRetina = 6310;
// The three kinds of scale id map to one stored number: 6311 gives 0, 6312 gives 1, and 6313
// onwards gives -1, -2 and so on, one for each slot.
constexpr uint32_t kCmdScaleDefault = 6311;
constexpr uint32_t kCmdScaleDouble = 6312;
constexpr uint32_t kCmdScaleSetFirst = 6313;   // 6313 + slot of a defined scale set
// Slot k stands for set k + 1; set 0 is not offered as an item of its own.
constexpr int kScaleSetSlots = kScaleSets - 1;   // the skin's sets 1..8
constexpr uint32_t kCmdMpeEnabled = 9364;
constexpr uint32_t kCmdMpeAuto = 9365;
constexpr uint32_t kCmdMpeForceOn = 9366;
// The last group of MPE ids, open at the top: its length is kMpeBendRangeCount, which OnMpeCommand
// uses as the upper bound.
constexpr uint32_t kCmdMpeRangeFirstItem = 9367;   // 9367 + index in kMpeBendRanges
constexpr int kWireTypes = 3;

// The index is both the offset from kCmdWireTypeFirst and the value stored as "WireType", so
// reordering the names changes what stored settings mean.
const char* const kWireTypeNames[kWireTypes] = {"Linear", "Curved", "Dangling"};
// Runs parallel to kMpeBendRanges: entry i labels the range at index i, so both tables must change
// together.
const char* const kMpeRangeNames[kMpeBendRangeCount] = {"2 Semitones",  "4 Semitones",  "12 Semitones",
                                                        "24 Semitones", "48 Semitones", "96 Semitones"};

// Copies the name into the caller's buffer while the settings object still lives, and returns that
// buffer so the call can stand directly as ApplySkin's argument. A longer name is cut to fit.
const char* CurrentSkinSetting(char* out, size_t size)
{
    CReg reg;
    std::snprintf(out, size, "%s", reg.GetString("Skin", "Ivory"));
    // A setting that is present but empty gets the same fallback as an unset one, so the result
    // always names a skin.
    if (!out[0]) std::snprintf(out, size, "%s", "Ivory");
    return out;
}

// Flips a stored on/off setting (`fallback` while unset) and ticks its item in the Options
// menu; returns the new state.
bool FlipSetting(const char* key, int fallback, CPopupMenu* menu, int position)
{
    bool on;
    {
        CReg reg;
        // Any nonzero value counts as on and flips to 0. With a fallback of 1, the first flip of
        // an unset key therefore stores 0.
        on = reg.GetInt(key, fallback) == 0;
        reg.SetInt(key, on ? 1 : 0);
    }
    // State 3 ticks an item and 4 removes the tick, here and throughout the menus below.
    if (menu) menu->SetItemState(position, on ? 3 : 4);
    return on;
}

// The bounds are checked before the table is read, so any int may be passed. A set whose size is 0
// counts as not defined, and without resources no slot is.
bool ScaleSetDefined(int slot)
{
    return g_pResource && slot >= 0 && slot < kScaleSetSlots && g_pResource->m_ScaleSets[slot + 1].size != 0;
}

// The manual viewers started and not yet reaped; reaped without waiting on later calls.
constexpr int kMaxViewers = 8;
// Process-wide, so it outlasts the window that started a viewer. Static storage starts it at zero,
// and an entry of 0 is a free slot.
pid_t g_viewers[kMaxViewers];

// Polls each stored pid by itself rather than waiting for any child, so children started by the
// host in the same process are left for the host to collect.
void ReapViewers()
{
    for (pid_t& pid : g_viewers) {
        if (pid <= 0) continue;
        int status = 0;
        // With WNOHANG the call returns 0 while the child runs, and the slot stays taken.
        const pid_t r = waitpid(pid, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, for example because other code in
        // the process collected it. The slot is freed then too, or it would stay occupied for
        // good.
        if (r == pid || (r < 0 && errno == ECHILD)) pid = 0;
    }
}

}   // namespace

// ---------------------------------------------------------------------------------------
// Menus.

void CInstrumentWindowComponent::BuildOptionsMenu()
{
    // One settings object serves the whole build. Each submenu is refilled only if it exists, and
    // the Options menu comes last, linking to them.
    CReg reg;
    // Window Size.
    if (m_pWindowSizeMenu) {
        m_pWindowSizeMenu->Clear();
        m_pWindowSizeMenu->AppendMenuItem("Default", kCmdDefaultWindowSize);
        m_pWindowSizeMenu->AppendMenuItem("-", 0);
        m_pWindowSizeMenu->AppendMenuItem("Custom...", kCmdCustomWindowSize);
        // A stored size of 0 stands for the default, which is what OnDefaultWindowSize writes; any
        // other value ticks "Custom...".
        const bool custom = ReadWindowSize(reg) != 0;
        m_pWindowSizeMenu->SetItemState(0, custom ? 4 : 3);
        m_pWindowSizeMenu->SetItemState(2, custom ? 3 : 4);
    }
    // Window Scale.
    if (m_pWindowScaleMenu) {
        m_pWindowScaleMenu->Clear();
        m_pWindowScaleMenu->AppendMenuItem("100% Default", kCmdScaleDefault);
        bool any = false;
        // Looks ahead for at least one defined set, so that the two separators around the sets
        // appear only when there is something between them.
        for (int k = 0; k < kScaleSetSlots; k++) any |= ScaleSetDefined(k);
        if (any) {
            m_pWindowScaleMenu->AppendMenuItem("-", 0);
            for (int k = 0; k < kScaleSetSlots; k++) {
                if (!ScaleSetDefined(k)) continue;
                const ScaleSet& set = g_pResource->m_ScaleSets[k + 1];
                char text[kMenuItemTextSize];
                // The percentage is cut down to a multiple of 5: a scale of 1.5 gives 30 * 5 =
                // 150, and 1.33 gives 26 * 5 = 130.
                std::snprintf(text, sizeof text, "%d%% %s", int(set.scale * 20.0f) * 5, set.displayName);
                // The id carries the slot, not the menu position, so gaps left by undefined sets
                // do not shift the ids of later ones.
                m_pWindowScaleMenu->AppendMenuItem(text, kCmdScaleSetFirst + uint32_t(k));
            }
            m_pWindowScaleMenu->AppendMenuItem("-", 0);
        }
        m_pWindowScaleMenu->AppendMenuItem("200% Scaled", kCmdScaleDouble);
        m_pWindowScaleMenu->AppendMenuItem("-", 0);
        m_pWindowScaleMenu->AppendMenuItem("HiDPI / Retina", kCmdRetina);
        // Clears every tick first, because CheckWindowScaleItem only sets them. That call has to
        // wait until the last item is in, since it finds some items by counting back from the end.
        for (int i = 0; i < m_pWindowScaleMenu->m_iCount; i++) m_pWindowScaleMenu->SetItemState(i, 4);
        CheckWindowScaleItem(reg.GetInt("WindowScale", 0));
    }
    // Wire Appearance: the process-wide wire type follows the setting.
    const int wire = ReadWireType(reg);
    if (g_pResource) g_pResource->m_iWireType = wire;
    if (m_pWireMenu) {
        m_pWireMenu->Clear();
        for (int i = 0; i < kWireTypes; i++) m_pWireMenu->AppendMenuItem(kWireTypeNames[i], kCmdWireTypeFirst + uint32_t(i));
        for (int i = 0; i < kWireTypes; i++) m_pWireMenu->SetItemState(i, i == wire ? 3 : 4);
    }
    // Skin: the others first, then those named "Classic" after a separator; an item's id is
    // 6250 + its position, so the list ends where the ids do.
    if (m_pSkinMenu && g_pResource) {
        m_pSkinMenu->Clear();
        const KStringArray<256>& skins = g_pResource->m_Skins;
        // The number of ids in the skin range, and so the most positions the menu may use. The
        // separator uses one as well.
        const int positions = int(kCmdSkinLast - kCmdSkinFirst) + 1;
        bool classic = false;
        // Pass 0 takes the names without "Classic", pass 1 those with it; within each pass the
        // order of the skin list is kept.
        for (int pass = 0; pass < 2; pass++) {
            for (int i = 0; i < skins.GetCount(); i++) {
                const char* name = skins.Get(i);
                const bool isClassic = std::strstr(name, "Classic") != nullptr;
                if (isClassic != (pass == 1)) continue;
                if (isClassic && !classic) {
                    classic = true;
                    // The separator is added only if a name still fits behind it, so the list
                    // never ends in a bare separator.
                    if (m_pSkinMenu->m_iCount >= positions - 1) break;
                    m_pSkinMenu->AppendMenuItem("-", 0);
                }
                if (m_pSkinMenu->m_iCount >= positions) break;
                // The count before the append is the new item's position. With three other skins
                // at 6250 to 6252, the separator takes position 3 and the first "Classic" skin
                // gets 6254.
                m_pSkinMenu->AppendMenuItem(name, kCmdSkinFirst + uint32_t(m_pSkinMenu->m_iCount));
            }
        }
        // The tick goes to the skin now loaded, by exact name, not to the one in the settings.
        // Separators are left alone.
        for (int i = 0; i < m_pSkinMenu->m_iCount; i++)
            if (std::strcmp(m_pSkinMenu->ItemText(i), "-") != 0)
                m_pSkinMenu->SetItemState(i, std::strcmp(m_pSkinMenu->ItemText(i), g_pResource->m_szSkinName) == 0 ? 3 : 4);
    }
    if (!m_pOptionsMenu) return;
    CPopupMenu* menu = m_pOptionsMenu;
    menu->Clear();
    menu->AppendMenuItem("Minimize All", kCmdMinimizeAll);
    menu->AppendMenuItem("Maximize All", kCmdMaximizeAll);
    menu->AppendMenuItem("Auto Arrange", kCmdAutoArrange);
    menu->AppendMenuItem("Remove Unused", kCmdRemoveUnused);
    menu->AppendMenuItem("-", 0);
    menu->AppendMenuItem("Show Modulation", kCmdModulationView);
    menu->AppendMenuItem("Hide Modulation", kCmdHideAllModulation);
    menu->AppendMenuItem("-", 0);
    menu->AppendSubmenu("Window Size", m_pWindowSizeMenu);
    menu->AppendSubmenu("Window Scale", m_pWindowScaleMenu);
    menu->AppendSubmenu("Wire Appearance", m_pWireMenu);
    menu->AppendSubmenu("Skin", m_pSkinMenu);
    menu->AppendSubmenu("Bank Install", m_pBankInstallMenu);
    menu->AppendMenuItem("-", 0);
    menu->AppendMenuItem("Show Control Panel", kCmdToggleControlPanel);
    menu->AppendMenuItem("Start in Simplex Mode", kCmdStartupInSimplex);
    menu->AppendMenuItem("-", 0);
    menu->AppendMenuItem("Update Check on Startup", kCmdUpdateCheckOnStartup);
    menu->AppendMenuItem("Check for Update Now...", kCmdCheckForUpdateNow);
    // The toggle commands find their items through these recorded positions. The simplex item has
    // no entry of its own and is taken as the one right after the control panel item.
    m_iOptionItemPositions[0] = kOptShowModulation;
    m_iOptionItemPositions[1] = kOptShowControlPanel;
    m_iOptionItemPositions[2] = kOptUpdateCheck;
    reg.GetInt("SavePatchInSong", 1);   // read with the others; no item changes it
    menu->SetItemState(kOptShowModulation, g_iShowModulation ? 3 : 4);
    menu->SetItemState(kOptShowControlPanel, reg.GetInt("ShowControlPanel", 1) == 1 ? 3 : 4);
    menu->SetItemState(kOptStartupSimplex, reg.GetInt("StartupInSimplexMode", 0) == 1 ? 3 : 4);
    menu->SetItemState(kOptUpdateCheck, reg.GetInt("AutoUpdate", 1) == 1 ? 3 : 4);
}

// Ticks the items that match a stored scale and the display mode, without clearing others; callers
// clear first. It relies on the layout BuildOptionsMenu gives: the default at 0, any sets from 2,
// and "200% Scaled", a separator and "HiDPI / Retina" at the end.
void CInstrumentWindowComponent::CheckWindowScaleItem(int setting)
{
    CPopupMenu* menu = m_pWindowScaleMenu;
    if (!menu) return;
    const int count = menu->m_iCount;
    // High resolution is independent of the scale, so this tick can stand beside one of those
    // below.
    if (m_pRoot && m_pRoot->m_bHighResolution) menu->SetItemState(count - 1, 3);
    if (setting == 0) {
        menu->SetItemState(0, 3);
    } else if (setting == 1) {
        menu->SetItemState(count - 3, 3);
    } else if (setting < 0 && setting >= -kScaleSetSlots) {
        const int slot = -setting - 1;
        // The stored scale may name a set the present skin does not define. The default is ticked
        // then, as no item exists for that set.
        if (!ScaleSetDefined(slot)) {
            menu->SetItemState(0, 3);
            return;
        }
        // Undefined slots have no item, so the position counts only the defined ones before it.
        // With slots 0 and 2 defined, a setting of -3 is slot 2, before is 1, and item 3 gets the
        // tick.
        int before = 0;
        for (int k = 0; k < slot; k++) before += ScaleSetDefined(k) ? 1 : 0;
        menu->SetItemState(2 + before, 3);
    }
}

// Rebuilds the menu from three sources: on or off from the patch, the mode and bend range from the
// settings. The current values are also written into the item texts, so it has to run again after
// a change for the texts to match.
void CInstrumentWindowComponent::BuildMPEMenu()
{
    if (!m_pMpeMenu || !m_pPatch) return;
    CReg reg;
    const bool on = m_pPatch->MpeOn();
    const int mode = ReadMpeMode(reg);
    const int range = ReadMpeBendRange(reg);
    char text[kMenuItemTextSize];
    m_pMpeMenu->Clear();
    std::snprintf(text, sizeof text, "%s\t[%s]", "MPE Enabled", on ? "On" : "Off");
    m_pMpeMenu->AppendMenuItem(text, kCmdMpeEnabled);
    if (m_pMpeGlobalMenu) {
        m_pMpeGlobalMenu->Clear();
        m_pMpeGlobalMenu->AppendMenuItem("Auto", kCmdMpeAuto);
        m_pMpeGlobalMenu->AppendMenuItem("Force On", kCmdMpeForceOn);
        std::snprintf(text, sizeof text, "%s\t[%s]", "MPE Global", mode == 1 ? "Force On" : "Auto");
        m_pMpeMenu->AppendSubmenu(text, m_pMpeGlobalMenu);
        // The mode doubles as the position in this submenu: 0 is "Auto", 1 is "Force On".
        for (int i = 0; i < 2; i++) m_pMpeGlobalMenu->SetItemState(i, i == mode ? 3 : 4);
    }
    if (m_pMpeRangeMenu) {
        m_pMpeRangeMenu->Clear();
        for (int i = 0; i < kMpeBendRangeCount; i++)
            m_pMpeRangeMenu->AppendMenuItem(kMpeRangeNames[i], kCmdMpeRangeFirstItem + uint32_t(i));
        std::snprintf(text, sizeof text, "%s\t[%3d]", "MPE Global PB Range", range);
        m_pMpeMenu->AppendSubmenu(text, m_pMpeRangeMenu);
        for (int i = 0; i < kMpeBendRangeCount; i++)
            m_pMpeRangeMenu->SetItemState(i, kMpeBendRanges[i] == range ? 3 : 4);
    }
    // "MPE Enabled" is appended first and so is item 0, whether or not the two submenus exist.
    m_pMpeMenu->SetItemState(0, on ? 3 : 4);
}

// ---------------------------------------------------------------------------------------
// The skin change.

void CInstrumentWindowComponent::ApplySkin(const char* name)
{
    // The name may be a menu item of this window, which the change deletes.
    char skin[256];
    // Has to come before the skin is selected: for OnSkin, name points into a menu that goes away
    // with this window. A null name becomes an empty string.
    std::snprintf(skin, sizeof skin, "%s", name ? name : "");
    // No wait for a block rendering with this window here: the engine takes the window away
    // from the render and waits for the block that saw it before it deletes the window
    // (KSynth::OnResourcesReleased, from the skin's release).
    g_iSkinChangeCounter.fetch_add(1);
    // The lock is held across the whole selection, and the counter raised before it drops only
    // after the release, so the count covers the entire change.
    EngineLockTake();
    // The engine deletes this window and builds a new one: from here on only process-wide
    // words are touched, here and by every caller on the stack.
    if (g_pResource) g_pResource->SelectSkin(skin);
    EngineLockRelease();
    g_iSkinChangeCounter.fetch_sub(1);
}

// ---------------------------------------------------------------------------------------
// Window size, scale, wires, skin.

void CInstrumentWindowComponent::OnDefaultWindowSize()
{
    NoteCommand("OnDefaultWindowSize", kCmdDefaultWindowSize);
    // The buffer lives on the stack, not in the window, so it stays valid while ApplySkin replaces
    // the window.
    char skin[256];
    {
        CReg reg;
        reg.SetInt("WindowSize", 0);
    }
    ApplySkin(CurrentSkinSetting(skin, sizeof skin));
}

// Opens the host's size dialog with the present size filled in and returns; the answer arrives in
// CustomWindowSizeAnswered. Without a host dialog the command does nothing.
void CInstrumentWindowComponent::OnCustomWindowSize()
{
    NoteCommand("OnCustomWindowSize", kCmdCustomWindowSize);
    if (!m_pRoot || !m_pRoot->AppDialogSize) return;
    const int cell = SkinMetrics::CellSize > 0 ? SkinMetrics::CellSize : 1;
    CHostForm* form = CHostForm::Make(CustomWindowSizeAnswered, this);
    if (!form) return;
    // Sizes are shown in units of the base cell size, independent of the scale: with cells twice
    // the base size, a width of 1600 pixels appears as 800. The product is formed in 64 bits so
    // that it cannot overflow before the division.
    std::snprintf(form->m_szText, sizeof form->m_szText, "%d",
                  int(int64_t(m_iWidth) * SkinMetrics::BaseCellSize / cell));
    std::snprintf(form->m_szHeight, sizeof form->m_szHeight, "%d",
                  int(int64_t(m_iHeight) * SkinMetrics::BaseCellSize / cell));
    CHostForm::AskSize(m_pRoot, form);
}

void CInstrumentWindowComponent::CustomWindowSizeAnswered(CHostForm& form, bool answered)
{
    CInstrumentWindowComponent* self = static_cast<CInstrumentWindowComponent*>(form.m_pTarget);
    if (!answered || !self) return;
    // Text that is not a number becomes 0 through atoi and is left to the range check in
    // ApplyCustomWindowSize.
    self->ApplyCustomWindowSize(std::atoi(form.m_szText), std::atoi(form.m_szHeight));
}

void CInstrumentWindowComponent::ApplyCustomWindowSize(int w, int h)
{
    // Both sides are checked before anything is stored, so a refused size leaves the setting, the
    // ticks and the window as they were.
    if (!WindowSizeInRange(w, h)) {
        MsgBox(0, "Invalid window size\nWidth should be between %d and %d.\nHeight should be between %d and %d.",
               kMinWindowWidth, kMaxWindowWidth, kMinWindowHeight, kMaxWindowHeight);
        return;
    }
    char skin[256];
    {
        CReg reg;
        // Width goes in the upper 16 bits and height in the lower: 1000 by 700 is stored as
        // 65536700. A height above 65535 would spill into the width.
        reg.SetInt("WindowSize", int((uint32_t(w) << 16) | uint32_t(h)));
    }
    if (m_pWindowSizeMenu) {
        m_pWindowSizeMenu->SetItemState(0, 4);
        m_pWindowSizeMenu->SetItemState(2, 3);
    }
    ApplySkin(CurrentSkinSetting(skin, sizeof skin));
}

void CInstrumentWindowComponent::OnWindowScale(uint32_t id)
{
    NoteCommand("OnWindowScale", id);
    // Only the defined ids: the range's last ones would name scale sets no skin has.
    if (id < kCmdRetina || id >= kCmdScaleSetFirst + uint32_t(kScaleSetSlots)) return;
    char skin[256];
    CurrentSkinSetting(skin, sizeof skin);
    if (id == kCmdRetina) {
        CReg reg;
        // Flips away from the mode the root is in now, not from the stored value; without a root
        // it stores 1.
        reg.SetInt("Retina", m_pRoot && m_pRoot->m_bHighResolution ? 0 : 1);
    } else {
        if (m_pWindowScaleMenu)
            for (int i = 0; i < m_pWindowScaleMenu->m_iCount - 1; i++) m_pWindowScaleMenu->SetItemState(i, 4);
        // For example, 6312 gives 1 and 6314 gives 6312 - 6314 = -2, which CheckWindowScaleItem
        // reads back as slot 1.
        const int setting = id <= kCmdScaleDouble ? int(id - kCmdScaleDefault) : int(kCmdScaleDouble) - int(id);
        CheckWindowScaleItem(setting);
        {
            CReg reg;
            reg.SetInt("WindowScale", setting);
        }
        // A negative setting is the set number negated, so -2 selects set 2. Default and 200% both
        // select set 0. This has to be in place before ApplySkin loads the skin again.
        if (g_pResource) g_pResource->m_iActiveScaleSet = setting < 0 ? -setting : 0;
    }
    ApplySkin(skin);
}

void CInstrumentWindowComponent::OnWireType(uint32_t id)
{
    NoteCommand("OnWireType", id);
    if (id < kCmdWireTypeFirst || id >= kCmdWireTypeFirst + uint32_t(kWireTypes)) return;
    const int type = int(id - kCmdWireTypeFirst);
    {
        CReg reg;
        reg.SetInt("WireType", type);
    }
    // A look only: no patch edit, so the render goes on; the lock word keeps the painter out
    // while the type changes.
    EngineLockTake();
    if (g_pResource) g_pResource->m_iWireType = type;
    EngineLockRelease();
    if (type == 2)
        SetFullRepaint();
    else
        SnapWireControlPoints(0, 0);
    InvalidateWires(true);
}

void CInstrumentWindowComponent::OnSkin(uint32_t id)
{
    NoteCommand("OnSkin", id);
    if (!m_pSkinMenu || id < kCmdSkinFirst) return;
    // Undoes the numbering of BuildOptionsMenu. The separator holds a position too, so its text is
    // refused below along with an empty one.
    const int position = int(id - kCmdSkinFirst);
    if (position >= m_pSkinMenu->m_iCount) return;
    const char* name = m_pSkinMenu->ItemText(position);
    if (!name[0] || std::strcmp(name, "-") == 0) return;
    ApplySkin(name);
}

// ---------------------------------------------------------------------------------------
// View switches.

void CInstrumentWindowComponent::ToggleModulationView()
{
    NoteCommand("ToggleModulationView", kCmdModulationView);
    // Kept in memory only: unlike the neighbouring switches, this one is not written to the
    // settings here.
    g_iShowModulation = g_iShowModulation ? 0 : 1;
    if (m_pOptionsMenu) m_pOptionsMenu->SetItemState(m_iOptionItemPositions[0], g_iShowModulation ? 3 : 4);
}

// Beyond clearing the global switch, this clears the display flag of each modulated parameter
// reached through the knobs and sliders of the frames' panels.
void CInstrumentWindowComponent::HideAllModulation()
{
    NoteCommand("HideAllModulation", kCmdHideAllModulation);
    g_iShowModulation = 0;
    if (m_pOptionsMenu) m_pOptionsMenu->SetItemState(m_iOptionItemPositions[0], 4);
    for (int i = 0; i < m_iFrameCount && i < kMaxCanvasFrames; i++) {
        CFrame* frame = m_pFrames[i];
        CComponent* panel = frame ? frame->m_pComponent : nullptr;
        if (!panel) continue;
        CControl* const* tables[2] = {panel->m_pKnobs, panel->m_pSliders};
        for (CControl* const* table : tables) {
            for (int k = 0; k < 20; k++) {
                CControl* c = table[k];
                if (!c) continue;
                CParam* p = c->GetParam();
                // A modulation control may have no parameter of its own and wrap another control,
                // in which case the inner control's parameter is used.
                if (!p)
                    if (CModControl* m = dynamic_cast<CModControl*>(c)) p = m->m_pInner ? m->m_pInner->GetParam() : nullptr;
                // Parameters without a modulation source and those of the switch kind are left
                // untouched.
                if (!p || p->m_iSourceCount < 1 || (p->m_iFlags & kParamKindMask) == kParamKindSwitch) continue;
                p->m_bShowModulation = 0;
                p->m_bChanged = 1;
            }
        }
    }
}

void CInstrumentWindowComponent::ToggleShowControlPanel()
{
    NoteCommand("ToggleShowControlPanel", kCmdToggleControlPanel);
    // FlipSetting stores and ticks first, and the new state it returns decides whether the panel
    // is shown.
    ShowControlPanel(FlipSetting("ShowControlPanel", 1, m_pOptionsMenu, m_iOptionItemPositions[1]));
}

void CInstrumentWindowComponent::ToggleStartupInSimplexMode()
{
    NoteCommand("ToggleStartupInSimplexMode", kCmdStartupInSimplex);
    // The control panel item is at 14, so the position passed is 15, the same as
    // kOptStartupSimplex.
    FlipSetting("StartupInSimplexMode", 0, m_pOptionsMenu, m_iOptionItemPositions[1] + 1);
}

// ---------------------------------------------------------------------------------------
// Update check.

void CInstrumentWindowComponent::ToggleUpdateCheckOnStartup()
{
    NoteCommand("ToggleUpdateCheckOnStartup", kCmdUpdateCheckOnStartup);
    FlipSetting("AutoUpdate", 1, m_pOptionsMenu, m_iOptionItemPositions[2]);
}

void CInstrumentWindowComponent::CheckForUpdateNow()
{
    NoteCommand("CheckForUpdateNow", kCmdCheckForUpdateNow);
    if (m_pServer) m_pServer->InitiateUpdateCheck(false);
}

// Passes true where the menu command passes false. "AutoUpdate" is not read here.
void CInstrumentWindowComponent::StartUpdateCheck()
{
    if (m_pServer) m_pServer->InitiateUpdateCheck(true);
}

// ---------------------------------------------------------------------------------------
// MPE (the tool menu, while a patch is shown).

void CInstrumentWindowComponent::OnMpeCommand(uint32_t id)
{
    if (!m_pPatch || id < kCmdMpeEnabled || id >= kCmdMpeRangeFirstItem + uint32_t(kMpeBendRangeCount)) return;
    KSynth* synth = m_pServer ? static_cast<KSynth*>(m_pServer->GetSynth()) : nullptr;
    // The server's synth comes first, the window's own pointer is the fallback. Both may be null:
    // the settings are still stored then, and only the calls into the synth are skipped.
    if (!synth) synth = m_pSynth;
    const bool on = m_pPatch->MpeOn();
    // Switches the current state only and stores no setting, in contrast to the global items
    // below.
    if (id == kCmdMpeEnabled) {
        if (!synth) return;
        if (on)
            synth->SetMPE(false, 0, 0);
        else
            synth->SetMPE(true, 0, 15);
    } else if (id == kCmdMpeAuto || id == kCmdMpeForceOn) {
        {
            CReg reg;
            reg.SetInt("MPE", id == kCmdMpeForceOn ? 1 : 0);
        }
        // "Force On" takes effect at once if MPE is off. Choosing "Auto" changes just the stored
        // mode and leaves MPE as it stands.
        if (id == kCmdMpeForceOn && !on && synth) synth->SetMPE(true, 0, 15);
    } else {
        // The id check at the top keeps the index inside the table: 9369 gives index 2, the entry
        // labelled "12 Semitones".
        const int range = kMpeBendRanges[id - kCmdMpeRangeFirstItem];
        {
            CReg reg;
            reg.SetInt("MPE_PB_RANGE", range);
        }
        if (synth) synth->SetMPEPitchBendRange(range);
    }
}

// ---------------------------------------------------------------------------------------
// About and the manual.

void CInstrumentWindowComponent::OnAbout()
{
    NoteCommand("OnAbout", kCmdAbout);
    if (!m_pRoot || !m_pRoot->AppAboutDialog) return;
    char title[256], details[256];
    std::snprintf(title, sizeof title, "%s 64 bit\n%s, Version %s %s", "Aurelith Modular", "Audio Unit (AU)", "2.02",
                  "");
    std::snprintf(details, sizeof details, "%s\nBuild: %d (%s) %s", "Modular synthesizer and effect processor", 464,
                  "Feb  8 2025", "");
    const char* text = "Engine Mervane with the plug-in shells Tessivo (VST 3) and Aurelith (Audio Unit).\n";
#if defined(__aarch64__)
    const char* notice = "Audio Unit for Linux (arm64).\nAudio Unit (AU) on the plug-in's own host layer.";
#else
    const char* notice = "Audio Unit for Linux (x86-64).\nAudio Unit (AU) on the plug-in's own host layer.";
#endif
    // Lives until the method returns, so it spans the whole dialog call.
    KModalScope modal(m_pRoot);
    m_pRoot->AppAboutDialog(title, details, text, notice, m_pRoot->m_pUserData);
}

void CInstrumentWindowComponent::OnManual()
{
    NoteCommand("OnManual", kCmdManual);
    // Collects viewers that have ended since the last call, so their slots count as free in the
    // search below.
    ReapViewers();
    if (!m_pRoot) return;
    // The text added to the root's name takes 28 characters and a terminator, which the 64 extra
    // bytes hold.
    char path[sizeof m_pRoot->m_szName + 64];
    std::snprintf(path, sizeof path, "%s/Manual/Aurelith Modular.pdf", m_pRoot->m_szName);
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return;   // a missing manual opens nothing
    int slot = -1;
    for (int i = 0; i < kMaxViewers && slot < 0; i++)
        if (g_viewers[i] <= 0) slot = i;
    if (slot < 0) return;   // viewers still running: no more of them
    // The viewer opener gets the path as its one argument: no shell reads it.
    char program[] = "xdg-open";
    // posix_spawnp takes non-const strings, hence the writable array for the program name. The
    // list must end in a null pointer.
    char* argv[] = {program, path, nullptr};
    pid_t pid = 0;
    // Finds the program through PATH and hands on this process's environment. Failure is reported
    // as a nonzero return value, and the slot then stays free because the pid is stored only
    // afterwards.
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return;
    g_viewers[slot] = pid;
    // The opener hands the file to a viewer and ends; it is reaped here when it ends soon,
    // else on a later call.
    for (int i = 0; i < 200 && g_viewers[slot] > 0; i++) {
        ReapViewers();
        if (g_viewers[slot] > 0) KSleepMs(1);
    }
}

// Gives code outside this file access to the reaping; it does not wait, so viewers still running
// keep their slots.
void ReapManualViewers()
{
    ReapViewers();
}
