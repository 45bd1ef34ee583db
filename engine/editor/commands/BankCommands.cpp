// The patch window's bank and program commands: the Load Patch, Store Patch, Bank Select and
// Bank Install menus, loading (two-phase: a command records the program, the idle tick loads
// it), stepping through the programs, storing, new banks, the program's properties and the
// report to the host.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "AtomicFile.h"
#include "Box.h"
#include "EngineLock.h"
#include "Instrument.h"
#include "InstrumentBank.h"
#include "KServer_Interface.h"
#include "KSynth.h"
#include "MsgBox.h"
#include "Param.h"
#include "PatchBoxes.h"
#include "PatchMachine.h"
#include "ProgramList.h"
#include "ResourceShared.h"
#include "Storage.h"
#include "editor/ControlPanel.h"
#include "editor/Frame.h"
#include "editor/InstrumentWindow.h"
#include "gui/HostForm.h"
#include "gui/KGUI.h"
#include "gui/PopupMenu.h"
#include "gui/Resource.h"

namespace {

// Bank folder names: one path component without a leading dot, at most 63 characters (the
// registered-bank table's field).
constexpr size_t kBankNameMax = kBankNameSize - 1;

const char* BankNameProblem(const char* name)
{
    if (!IsSafeFileName(name)) return "a bank name cannot hold '/', '\\' or control characters";
    if (name[0] == '.') return "a bank name cannot start with '.'";
    if (std::strlen(name) > kBankNameMax) return "a bank name has at most 63 characters";
    return nullptr;
}

int RegisteredBankCount()
{
    const int n = g_iInstalledBankCount;
    return n < 0 ? 0 : n > kMaxBanks ? kMaxBanks : n;
}

// The registered name of bank k, terminated within its field.
void RegisteredBankName(int k, char* out, size_t size)
{
    std::snprintf(out, size, "%.*s", kBankNameSize - 1, g_szInstalledBanks[k]);
}

}   // namespace

// ---------------------------------------------------------------------------------------
// Menus.

void CInstrumentWindowComponent::BuildProgramListMenu(CPopupMenu* menu, uint32_t firstId, bool store)
{
    if (!menu) return;
    if (m_pBank && g_iBankIndexGeneration > m_iIndexGeneration) {
        // The names are rewritten under the engine lock, which a host thread's save or bank
        // selection takes; a message about the index is shown once it is released.
        MsgBoxHoldBegin();
        {
            KEngineLockGuard hold;
            m_pBank->ReadIndex();
        }
        MsgBoxHoldEnd();
        MsgBoxShowQueued();
        m_iIndexGeneration = g_iBankIndexGeneration;
    }
    menu->Clear();
    if (!m_pBank) return;
    // The menu lists a copy: a host thread's bank selection or restore rewrites the names.
    ProgramNameTable names;
    uint8_t source = kIndexFromFolder;
    CopyProgramNames(*m_pBank, names, &source);
    ProgramListItem items[kBankNameEntries];
    const int count = WalkProgramList(names, store, items, kBankNameEntries);
    const CInstrument* shown = m_pBank->GetCurrentBox() ? m_pBank->GetCurrentBox()->GetInstrument() : nullptr;
    const bool fromThisBank = m_pBank->m_iLoadedBank == m_pBank->m_iBankIndex;
    const bool readOnly = source == kIndexFromArchive;
    for (int i = 0; i < count; i++) {
        const ProgramListItem& it = items[i];
        bool added;
        if (it.kind == ProgramListItem::kSeparator) {
            added = menu->AppendMenuItem("-", 0);
        } else {
            char text[kMenuItemTextSize];
            std::snprintf(text, sizeof text, "%d. %s", it.program + 1,
                          it.kind == ProgramListItem::kEmpty ? "" : names[it.entry]);
            added = menu->AppendMenuItem(text, firstId + uint32_t(it.program));
        }
        if (!added) break;   // the menu is full
        if (it.kind == ProgramListItem::kSeparator) continue;
        const int item = menu->m_iCount - 1;
        if (fromThisBank && shown && shown->m_iProgram == it.program) menu->SetItemState(item, 3);
        if (store && readOnly) menu->SetItemState(item, 1);
    }
}

void CInstrumentWindowComponent::BuildBankMenu()
{
    CPopupMenu* menu = m_pBankSelectMenu;
    if (!menu) return;
    menu->Clear();
    const int count = RegisteredBankCount();
    const int current = m_pBank ? m_pBank->m_iBankIndex : -1;
    for (int k = 0; k < count; k++) {
        char name[kBankNameSize];
        RegisteredBankName(k, name, sizeof name);
        char text[kMenuItemTextSize];
        const size_t length = std::strlen(name);
        if (length >= 2 && name[length - 1] == kArchiveMarker && name[length - 2] == ' ') {
            name[length - 2] = 0;
            std::snprintf(text, sizeof text, "%s\t[%c]", name, 'R');
        } else {
            std::snprintf(text, sizeof text, "%s", name);
        }
        menu->AppendMenuItem(text, kCmdBankSelectFirst + uint32_t(k));
        menu->SetItemState(k, k == current ? 3 : 4);
    }
    menu->AppendMenuItem("-", 0);
    menu->AppendMenuItem("<New Bank...>", kCmdBankSelectFirst + uint32_t(count));
}

void CInstrumentWindowComponent::BuildBankInstallMenu()
{
    CPopupMenu* menu = m_pBankInstallMenu;
    if (!menu) return;
    menu->Clear();
    menu->AppendMenuItem("Update Bank List...", kCmdBankInstallList);
    if (!g_pResource) return;
    const int count = g_pResource->m_iBankListCount < 0           ? 0
        : g_pResource->m_iBankListCount > kMaxBanks ? kMaxBanks
                                                    : g_pResource->m_iBankListCount;
    for (int k = 0; k < count; k++) {
        char name[CResource::kListNameSize + 1];
        std::snprintf(name, sizeof name, "%.*s", CResource::kListNameSize - 1, g_pResource->m_szBankList[k]);
        menu->AppendMenuItem(name, kCmdBankInstallFirst + uint32_t(k));
    }
}

void CInstrumentWindowComponent::RefreshBankMenus()
{
    BuildProgramListMenu(m_pLoadMenu, kCmdLoadProgramFirst, false);
    BuildProgramListMenu(m_pStoreMenu, kCmdStoreProgramFirst, true);
    BuildBankMenu();
    BuildBankInstallMenu();
    if (m_pWireMenu) {
        const int wire = g_pResource ? g_pResource->m_iWireType : -1;
        for (int i = 0; i < m_pWireMenu->m_iCount; i++) m_pWireMenu->SetItemState(i, 4);
        if (wire >= 0 && wire < m_pWireMenu->m_iCount) m_pWireMenu->SetItemState(wire, 3);
    }
}

// ---------------------------------------------------------------------------------------
// Loading and stepping.

void CInstrumentWindowComponent::OnLoadProgram(uint32_t id)
{
    NoteCommand("OnLoadProgram", id);
    RequestProgram(id);
}

void CInstrumentWindowComponent::RequestProgram(uint32_t id)
{
    if (m_iLoadGuard) return;
    if (m_bLoadIntoSubPatch && m_iSubPatchLevel > 0) {
        CHostForm::AskQuestion(m_pRoot, MB_OKCANCEL, "WARNING: You are loading into a subpatch!\nAre you sure ?",
                               CHostForm::Make(SubPatchLoadAnswered, this, int(id)));
        return;
    }
    RequestProgramNow(id);
}

void CInstrumentWindowComponent::SubPatchLoadAnswered(CHostForm& form, bool answered)
{
    CInstrumentWindowComponent* self = dynamic_cast<CInstrumentWindowComponent*>(form.m_pTarget);
    if (answered && self) self->RequestProgramNow(uint32_t(form.m_iValue));
}

void CInstrumentWindowComponent::RequestProgramNow(uint32_t id)
{
    if (m_iLoadGuard) return;
    m_iLoadGuard = 1;
    // The engine keeps the pending load; the next idle tick runs it.
    const int program = id >= kCmdLoadProgramFirst ? int(id - kCmdLoadProgramFirst) : int(id);
    if (KSynth* synth = Synth()) synth->RequestEditorLoad(program);
    m_iLoadGuard = 0;
}

bool CInstrumentWindowComponent::PatchWillChange(int program, bool wholeState)
{
    EnterEditLock(true, true);
    // A host state is always a whole program: it never goes into a sub-patch.
    if (CFrame* target = wholeState ? nullptr : m_pSubPatchTarget) {
        // The browser opened by a sub-patch panel's Load button: the program goes into that
        // panel's module (its inner slot; the frames of the shown patch stay), and the frame
        // rebuilds its panel with the target cleared meanwhile.
        if (target->m_pBox && LoadSubPatch(target->m_pBox->m_pMachine, program)) {
            m_pSubPatchTarget = nullptr;
            CCmdTarget::DispatchCommand(target, kFrameRebuild);
            m_pSubPatchTarget = target;
        }
        LeaveEditLock(true, true);
        return false;
    }
    // Nothing on the canvas may keep a box of the patch that the load may replace.
    if (m_pControlPanel && m_pControlPanel->m_pMasterKnob) DetachControlPanel();
    CInstrumentBox* shownBox = m_pProgramBox;
    CPatchMachine* sub = GetShownSubPatch();
    DeleteFrames();
    m_pPatch = nullptr;
    m_pProgramBox = nullptr;

    if (m_bLoadIntoSubPatch && m_iSubPatchLevel > 0 && !wholeState) {
        // The inner patch of the shown sub-patch is replaced (LoadSubPatch frees the box shown).
        CInstrumentBox* box = shownBox;
        if (sub && LoadSubPatch(sub, program)) {
            box = sub->GetSlotBox(sub->m_iSelected >= 0 ? sub->m_iSelected : 0);
            if (box && box->GetInstrument()) box->GetInstrument()->m_bEditorAttached = 1;
        }
        RebuildFromPatch(box);
        LeaveEditLock(true, true);
        Invalidate();
        return false;
    }
    // The engine loads the program next (an unreadable one becomes a patch with only an Output
    // box) and reports it to the host.
    return true;
}

void CInstrumentWindowComponent::PatchChanged(int program, bool loaded, bool wholeState)
{
    if (Synth() && !wholeState && !loaded && m_pBank) {
        // The patch with only an Output box that stands in for an unreadable program takes its
        // place in the bank: its number, and the current bank as where it came from.
        // A host thread's state save reads both under the engine lock.
        KEngineLockGuard hold;
        CInstrumentBox* box = m_pBank->GetCurrentBox();
        if (box && box->GetInstrument()) box->GetInstrument()->m_iProgram = program;
        m_pBank->m_iLoadedBank = m_pBank->m_iBankIndex;
    }
    m_iSubPatchLevel = 0;
    if (m_pBank) m_iProgramNumber = m_pBank->m_iCurrent + 1;
    RebuildFromPatch(m_pBank ? m_pBank->GetCurrentBox() : nullptr);
    // A whole program reaches the host as a program change, not as an edit of the state.
    LeaveEditLock(true, true, false);
    m_bLoadIntoSubPatch = 1;
    Invalidate();
}

void CInstrumentWindowComponent::OnProgramListItem(uint32_t id)
{
    // The program list is kept up to date but shown by no command.
    NoteCommand("OnProgramListItem", id);
}

void CInstrumentWindowComponent::OnNextProgram()
{
    NoteCommand("OnNextProgram", kCmdNextProgram);
    CInstrumentBox* box = m_pBank ? m_pBank->GetCurrentBox() : nullptr;
    if (!m_pPatch || !box || !box->GetInstrument()) return;
    ProgramNameTable names;
    CopyProgramNames(*m_pBank, names);
    const int n = StepProgram(names, box->GetInstrument()->m_iProgram, 1, 1);
    if (n == -1) return;
    m_bLoadIntoSubPatch = 0;
    RequestProgram(kCmdLoadProgramFirst + uint32_t(n));
}

void CInstrumentWindowComponent::OnPreviousProgram()
{
    NoteCommand("OnPreviousProgram", kCmdPreviousProgram);
    CInstrumentBox* box = m_pBank ? m_pBank->GetCurrentBox() : nullptr;
    if (!m_pPatch || !box || !box->GetInstrument()) return;
    ProgramNameTable names;
    CopyProgramNames(*m_pBank, names);
    const int n = StepProgram(names, box->GetInstrument()->m_iProgram, -1, 1);
    if (n == -1) return;
    m_bLoadIntoSubPatch = 0;
    RequestProgram(kCmdLoadProgramFirst + uint32_t(n));
}

namespace {

// One of the bank menus, filled again first, at the point the control panel saved (screen
// coordinates).
void TrackBankMenu(CInstrumentWindowComponent* window, CPopupMenu** menu)
{
    CPoint point = window->m_ptSaved;
    window->ScreenToClient(&point);
    window->RefreshBankMenus();
    TrackMenuAtControl(window, *menu, point);
}

}   // namespace

void CInstrumentWindowComponent::OnBankMenu()
{
    NoteCommand("OnBankMenu", kCmdBankMenu);
    TrackBankMenu(this, &m_pBankSelectMenu);
}

void CInstrumentWindowComponent::OnStoreMenu()
{
    NoteCommand("OnStoreMenu", kCmdStoreMenu);
    TrackBankMenu(this, &m_pStoreMenu);
}

// ---------------------------------------------------------------------------------------
// Banks.

void CInstrumentWindowComponent::OnBankSelect(uint32_t id)
{
    NoteCommand("OnBankSelect", id);
    if (id < kCmdBankSelectFirst || id > kCmdBankSelectLast || !m_pBank) return;
    const int k = int(id - kCmdBankSelectFirst);
    const int count = RegisteredBankCount();
    if (k == count) {
        NewBank();
        return;
    }
    if (k > count) return;
    char name[kBankNameSize];
    RegisteredBankName(k, name, sizeof name);
    MsgBoxHoldBegin();
    {
        // A host thread's load or state save reads the bank's folder and names. A message about
        // the bank's index is shown once the lock is released.
        KEngineLockGuard hold;
        m_pBank->m_iBankIndex = k;
        m_pBank->SetBankIndexPath(name);
    }
    MsgBoxHoldEnd();
    MsgBoxShowQueued();
    m_iIndexGeneration = g_iBankIndexGeneration;
    if (m_pControlPanel) {
        m_pControlPanel->UpdateDisplayText(0);
        m_pControlPanel->RedrawWindow();
    }
    PushToHost();
}

void CInstrumentWindowComponent::GetLoadedBankName(char* out, int size)
{
    if (!out || size <= 0) return;
    out[0] = 0;
    if (!m_pBank) return;
    const int k = m_pBank->m_iLoadedBank;
    if (k < 0 || k >= RegisteredBankCount() || k == m_pBank->m_iBankIndex) return;
    RegisteredBankName(k, out, size_t(size));
    // An archive's mark is not shown.
    if (char* marker = std::strchr(out, kArchiveMarker)) {
        *marker = 0;
        if (marker > out && marker[-1] == ' ') marker[-1] = 0;
    }
}

void CInstrumentWindowComponent::NewBank()
{
    if (!m_pBank || !m_pBank->GetCurrentBox()) return;
    CHostForm::AskText(m_pRoot, "New Bank", "Bank name:", CHostForm::Make(NewBankAnswered, this));
}

void CInstrumentWindowComponent::NewBankAnswered(CHostForm& form, bool answered)
{
    CInstrumentWindowComponent* self = static_cast<CInstrumentWindowComponent*>(form.m_pTarget);
    if (!answered || !self) return;
    self->NewBankNamed(form.m_szText);
}

void CInstrumentWindowComponent::NewBankNamed(const char* text)
{
    if (!m_pBank || !m_pBank->GetCurrentBox()) return;
    if (const char* why = BankNameProblem(text)) {
        MsgBox(0, "Unable to create bank %s: %s", KShownName(text).c_str(), why);
        return;
    }
    char path[kBankPathSize];
    const int n = std::snprintf(path, sizeof path, "%s/%s%s", m_pBank->m_szDataPath, "Patches/", text);
    if (n < 0 || size_t(n) >= sizeof path || mkdir(path, 0777) != 0) {
        MsgBox(0, "Unable to create bank %s", KShownName(path).c_str());
        return;
    }
    if (m_pServer) m_pServer->LoadPatchDir(text);
    OnBankSelect(kCmdBankSelectFirst + uint32_t(m_pBank->m_iBankIndex < 0 ? 0 : m_pBank->m_iBankIndex));
    BuildBankMenu();
}

void CInstrumentWindowComponent::OnBankInstall(uint32_t id)
{
    NoteCommand("OnBankInstall", id);
    if (!m_pServer) return;
    if (id == kCmdBankInstallList) {
        m_pServer->InitiateBankUpdate("");
        return;
    }
    const int k = int(id) - int(kCmdBankInstallFirst);
    if (!g_pResource || k < 0 || k >= kMaxBanks || k >= g_pResource->m_iBankListCount) return;
    char name[CResource::kListNameSize + 1];
    std::snprintf(name, sizeof name, "%.*s", CResource::kListNameSize - 1, g_pResource->m_szBankList[k]);
    m_pServer->InitiateBankUpdate(name);
}

// ---------------------------------------------------------------------------------------
// Storing.

void CInstrumentWindowComponent::OnStoreProgram(uint32_t id)
{
    NoteCommand("OnStoreProgram", id);
    if (id < kCmdStoreProgramFirst || id > kCmdStoreProgramLast || !m_pBank || !m_pProgramBox) return;
    const int program = int(id - kCmdStoreProgramFirst);
    // The bank's folder, names and index are a host thread's too: its bank selection or restore
    // rewrites them and its save and program-name reads read them, under the engine lock. The
    // store reads and changes them under it and writes the patch file without it; no message is
    // shown while it is held.
    {
        // Banks stored as archives are read-only.
        KEngineLockGuard hold;
        if (m_pBank->IsArchiveBank() || m_pBank->m_iIndexSource == kIndexFromArchive) return;
    }
    CInstrumentBox* box = m_pProgramBox;
    char name[kProgramNameSize];
    std::snprintf(name, sizeof name, "%s", box->GetPatchName());
    if (!IsSafeFileName(name)) {
        MsgBox(0, "Unable to store the patch: its name \"%s\" cannot be a file name", KShownName(name).c_str());
        return;
    }
    // The program's entry takes the name; the file is named after it. Any failure puts the
    // entry back, so the index and the listed files stay as they were.
    char old[kProgramNameSize];
    char folder[kBankFolderSize];
    char path[kBankPathSize], archiveEntry[kBankPathSize];
    bool zip = false, written = false;
    int entry;
    {
        KEngineLockGuard hold;
        entry = ProgramEntryIndex(m_pBank->m_szNames, program);
        if (entry >= 0) {
            std::memcpy(old, m_pBank->m_szNames[entry], sizeof old);
            std::memcpy(m_pBank->m_szNames[entry], name, sizeof name);
            std::memcpy(folder, m_pBank->m_szBankFolder, sizeof folder);
            written =
                m_pBank->GetProgramFile(program, path, sizeof path, archiveEntry, sizeof archiveEntry, &zip) && !zip;
        }
    }
    if (entry < 0) {
        MsgBox(0, "Unable to store the patch: the bank lists no program %d", program + 1);
        return;
    }
    if (written) {
        // The patch is read as a whole while the render is held off.
        CStorage storage;
        EnterEditLock(true, true);
        storage.WriteObject(box);
        LeaveEditLock(true, true, false);
        KAtomicFile file;
        written = !storage.m_bError && file.Open(path) && file.Write(storage.m_pBuffer, size_t(storage.m_nPos)) &&
            file.Commit();
        if (!written)
            MsgBox(0, "Error storing patch: %s%s%s", KShownName(path).c_str(), file.Problem()[0] ? ": " : "",
                   file.Problem());
    }
    bool indexed = false;
    MsgBoxHoldBegin();
    {
        KEngineLockGuard hold;
        // A bank selected meanwhile (its names read anew) keeps its own names and index.
        const bool same = std::strncmp(folder, m_pBank->m_szBankFolder, sizeof folder) == 0 &&
            std::strncmp(m_pBank->m_szNames[entry], name, sizeof name) == 0;
        indexed = written && same && m_pBank->WriteIndex();
        if (!indexed && same) std::memcpy(m_pBank->m_szNames[entry], old, sizeof old);
    }
    MsgBoxHoldEnd();
    MsgBoxShowQueued();
    if (!indexed) return;
    ++g_iBankIndexGeneration;
    m_iIndexGeneration = g_iBankIndexGeneration;
}

// ---------------------------------------------------------------------------------------
// Properties and the report to the host.

void CInstrumentWindowComponent::OnPatchProperties()
{
    NoteCommand("OnPatchProperties", kCmdPatchProperties);
    EditPatchProperties(m_iProgramNumber);
}

void CInstrumentWindowComponent::EditPatchProperties(int programNumber)
{
    if (!m_pBank || programNumber <= 0) return;
    const int slot = programNumber - 1 < kBankSlots - 1 ? programNumber - 1 : kBankSlots - 1;
    m_pBank->m_iCurrent = slot;
    CInstrumentBox* box = m_pBank->GetBox(slot);
    if (!box || !box->GetInstrument() || !m_pRoot || !m_pRoot->AppDialogProperties) return;
    CHostForm* form = CHostForm::Make(PropertiesAnswered, this, slot);
    if (!form) return;
    std::snprintf(form->m_szName, sizeof form->m_szName, "%s", box->GetPatchName());
    std::snprintf(form->m_szAuthor, sizeof form->m_szAuthor, "%s", box->m_szAuthor);
    std::snprintf(form->m_szDescription, sizeof form->m_szDescription, "%s", box->m_szDescription);
    CHostForm::AskProperties(m_pRoot, form);
}

void CInstrumentWindowComponent::PropertiesAnswered(CHostForm& form, bool answered)
{
    CInstrumentWindowComponent* self = static_cast<CInstrumentWindowComponent*>(form.m_pTarget);
    if (!answered || !self || !self->m_pBank) return;
    // The slot's box as it is now (loads wait while the form is open).
    CInstrumentBox* box = self->m_pBank->GetBox(form.m_iValue);
    if (!box || !box->GetInstrument()) return;
    {
        // A host thread's state save reads the three under the engine lock.
        KEngineLockGuard hold;
        // The box keeps 39 characters of the name.
        box->SetPatchName(form.m_szName);
        box->SetAuthor(form.m_szAuthor);
        box->SetDescription(form.m_szDescription);
    }
    if (self->m_pControlPanel) {
        self->m_pControlPanel->UpdateDisplayText(0);
        self->m_pControlPanel->RedrawWindow();
    }
    self->BuildProgramMenu();
}

void CInstrumentWindowComponent::PushToHost()
{
    if (m_bPushGuard) return;
    m_bPushGuard = 1;
    CInstrumentBox* box = m_pBank ? m_pBank->GetCurrentBox() : nullptr;
    CInstrument* patch = box ? box->GetInstrument() : nullptr;
    if (m_pServer && patch) {
        m_pServer->ForceProgramChange(patch->m_iProgram, patch->m_iProgram);
        for (int i = 0; i < kHostParameters; i++) {
            const CParam* p = patch->m_Controls[i].m_pParam;
            float value = 0.0f;
            if (p) {
                const float range = p->m_fMax - p->m_fMin;
                const float t = range != 0.0f && std::isfinite(range) ? (p->m_fValue - p->m_fMin) / range : 0.0f;
                value = std::isfinite(t) ? t : 0.0f;
            }
            m_pServer->PerformEdit(i, value);
        }
        m_pServer->UpdateDisplay();
    }
    m_bPushGuard = 0;
}
