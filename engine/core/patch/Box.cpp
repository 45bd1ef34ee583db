/*
 * Builds, edits, saves and loads one graph node that owns several candidate modules and shows one
 * of them to the renderer. AddMachine fills the candidate list, and SelectMachine makes one
 * candidate current and hands it the box's copy of the inputs. From then on Connect edits the
 * module's own input list, and UpdateInputNames copies the result back, so the next selection and
 * Save see the same connections. Load matches stored modules to candidates by type name, so the
 * candidates must exist before it runs.
 */
#include "Box.h"

#include <cstring>
#include <strings.h>

#include "Layout.h"
#include "MachineRegistry.h"
#include "ModuleResources.h"
#include "MsgBox.h"
#include "SignalBuffer.h"

// A counter and not a flag: if one creation happens inside another, the inner decrement leaves the
// outer deferral in force.
MERVANE_THREAD_WORD int g_iDeferModuleResources = 0;

namespace {

// Copies at most size - 1 characters and terminates.
void CopyText(char* dst, int size, const char* src)
{
    int i = 0;
    // A null source gives an empty text. Longer text is cut: with a size of 30 at most 29
    // characters are copied, so a 35-character box name is shortened in an input-name slot.
    if (src)
        for (; i + 1 < size && src[i]; i++) dst[i] = src[i];
    dst[i] = 0;
}

// The canvas unit: the skin's layout cell, so that frames of a patch loaded while a skin with
// larger cells is shown sit on that skin's grid. Never zero or negative (counts as the default).
int CanvasUnit()
{
    const int unit = LayoutCellSize();
    return unit > 0 ? unit : kBoxSavedUnit;
}

// A saved position in the current canvas unit, within the int range.
int PositionFromSaved(int saved)
{
    // Rounded down (not toward zero), so that a negative position survives save and load.
    long long num = (long long)CanvasUnit() * saved + 9;
    long long v = num / kBoxSavedUnit;
    // Division truncates toward zero, so a negative result with a remainder needs one step down.
    // With a unit of 30, a saved -40 gives -1191, which divides to -59 and is lowered to -60; Save
    // then computes -60 / 30 * 20 = -40. Left at -59 it would be saved as -20.
    if (num % kBoxSavedUnit != 0 && num < 0) v--;
    if (v > 0x7fffffffLL) v = 0x7fffffffLL;
    if (v < -0x7fffffffLL) v = -0x7fffffffLL;
    return (int)v;
}

// Type names of older files.
const char* CurrentTypeName(const char* stored)
{
    // The match is exact, including case. Save writes the candidate's own type name, so a box
    // loaded under an old name is stored under the current one.
    if (std::strcmp(stored, "Patch") == 0) return "SubPatch";
    if (std::strcmp(stored, "303like") == 0) return "Acid";
    return stored;
}

}   // namespace

CBox::CBox()
{
    // The pointers must be null before anything can call Clear, which deletes every slot. Name,
    // category and index are set here and not in ResetFields, so they survive a Clear.
    for (int i = 0; i < kMaxBoxCandidates; i++) m_pCandidates[i] = nullptr;
    m_szName[0] = 0;
    m_szCategory[0] = 0;
    m_iIndex = 0;
    ResetFields();
}

CBox::~CBox()
{
    Clear();
}

// Does not touch the candidate pointers: it would lose owned modules if it nulled them, so Clear
// deletes them first and then calls this.
void CBox::ResetFields()
{
    m_pMachine = nullptr;
    m_iLastInput = -1;
    m_iChannels = 1;
    m_iCount = m_iCandidateCount = m_iSelected = m_iInputCount = 0;
    for (int i = 0; i < kMaxBoxInputs; i++) {
        m_pInputBoxes[i] = nullptr;
        m_fInputAmounts[i] = 1.0f;
        CopyText(m_szInputNames[i], kBoxInputNameSize, "none");
    }
    // Points into the box's own array, so it follows every later change of the first name without
    // being set again. A bytewise copy of a box would point into the original.
    m_pszFirstInputName = m_szInputNames[0];
    m_iX = m_iY = 0;
    m_iModeBits = 0;
    // The cycle mark, the flag, the enabled state and both editor flags start set.
    m_bVisited = m_bFlag = m_bEnabled = m_bPanelOpen = m_bEditorFlag2 = 1;
}

void CBox::Clear()
{
    for (int i = 0; i < kMaxBoxCandidates; i++) {
        delete m_pCandidates[i];
        m_pCandidates[i] = nullptr;
    }
    ResetFields();
}

bool CBox::AddCandidate(CMachine* machine)
{
    if (!machine) return false;
    if (m_iCandidateCount < 0 || m_iCandidateCount >= kMaxBoxCandidates) {
        delete machine;
        return false;
    }
    m_pCandidates[m_iCandidateCount++] = machine;
    m_iCount = m_iCandidateCount;
    return true;
}

void CBox::AddMachine(const char* category)
{
    if (!category) return;
    for (int row = 0; row < MachineRegistry.GetCount(); row++) {
        CMachineProxyBase* p = MachineRegistry.Get(row);
        if (!p || strcasecmp(p->GetCategory(), category) != 0) continue;
        // A candidate holds its large buffers and threads only while it is the selected one.
        g_iDeferModuleResources++;
        CMachine* m = p->CreateMachine();
        g_iDeferModuleResources--;
        if (m) m->ReleaseAllResources();
        AddCandidate(m);
    }
}

void CBox::SelectMachine(int row)
{
    if (row >= 0 && row < m_iCandidateCount && m_pCandidates[row]) m_pCandidates[row]->NotePatchEdited();
    if (row < 0 || row >= m_iCandidateCount || !m_pCandidates[row]) {
        MsgBox(0, "SelectMachine failed");
        return;
    }
    m_iSelected = row;
    CMachine* m = m_pCandidates[row];
    // Only the selected candidate holds its large buffers and threads: made here, before the
    // audio thread can reach the module, and given back by the others (no block renders the
    // box while it is edited or loaded).
    m->PrepareAllResources();
    for (int k = 0; k < m_iCandidateCount && k < kMaxBoxCandidates; k++)
        if (k != row && m_pCandidates[k]) m_pCandidates[k]->ReleaseAllResources();
    // The candidate may still hold connections from when it was last selected, so its list is
    // emptied before the box's copy is written in.
    for (int i = 0; i < kMaxInputs; i++) {
        m->m_pInputs[i] = nullptr;
        m->m_fAmounts[i] = 1.0f;
    }
    m->m_iInputCount = 0;
    m->m_pFirstInput = nullptr;
    int count = m_iInputCount < kMaxBoxInputs ? m_iInputCount : kMaxBoxInputs;
    if (count > 0 && m_pInputBoxes[0]) {
        int k = 0;
        for (int i = 0; i < count; i++) {
            // Skipped slots close up and each amount stays with its box: inputs A, null, C become
            // module slots 0 and 1, holding A and C with the amounts of box slots 0 and 2.
            if (!m_pInputBoxes[i]) continue;   // a name not resolved to a box
            m->m_pInputs[k] = m_pInputBoxes[i];
            m->m_fAmounts[k] = m_fInputAmounts[i];
            k++;
        }
        m->m_iInputCount = k;
        m->m_pFirstInput = m->m_pInputs[0];
    }
    m->m_iChannels = m_iChannels;
    m_pMachine = m;
    m->m_iBoxIndex = (int)m_iIndex;
    // Comes last, once the inputs, amounts and channel count are in place; Connect likewise calls
    // it after changing the list.
    m->PrepareMix();
}

int CBox::FindMachine(const char* type)
{
    for (int i = 0; i < m_iCandidateCount && i < kMaxBoxCandidates; i++) {
        CMachine* m = m_pCandidates[i];
        // Case is ignored here, while Load compares type names exactly. Candidates without a type
        // name are passed over.
        if (m && type && m->m_pszType && strcasecmp(m->m_pszType, type) == 0) return i;
    }
    MsgBox(0, "Unable to FindMachine %s", KShownName(type).c_str());
    return -1;
}

bool CBox::Connect(CBox* input, float amount)
{
    if (m_pMachine) m_pMachine->NotePatchEdited();
    // Cleared up front, so that only the branch that adds an input leaves a slot number here;
    // disconnecting, removing and refusing all leave -1.
    m_iLastInput = -1;
    CMachine* m = m_pMachine;
    if (!m) {
        if (!input) CopyText(m_szInputNames[0], kBoxInputNameSize, "none");
        return false;
    }
    if (!input) {
        for (int i = 0; i < kMaxInputs; i++) {
            m->m_pInputs[i] = nullptr;
            m->m_fAmounts[i] = 1.0f;
        }
        m->m_pFirstInput = nullptr;
        m->m_iInputCount = 0;
        CopyText(m_szInputNames[0], kBoxInputNameSize, "none");
    } else if (m->FindInputBox(input) >= 0) {
        m->RemoveInputBox(input);
    } else {
        int count = m->m_iInputCount;
        if (count < 0) count = 0;
        // Returns before the list is touched, so a refused input leaves the connections and the
        // saved copy as they were.
        if (count >= kMaxBoxInputs) return false;
        m->m_pInputs[count] = input;
        m->m_fAmounts[count] = amount;
        if (count == 0) m->m_pFirstInput = input;
        m->m_iInputCount = count + 1;
        m_iLastInput = count;
    }
    m->PrepareMix();
    // Brings the box's copy up to date; SelectMachine reads that copy, so without this a change of
    // module type would bring back the old connections.
    UpdateInputNames();
    return true;
}

void CBox::UpdateInputNames()
{
    CMachine* m = m_pMachine;
    int count = 0;
    if (m) {
        count = m->m_iInputCount;
        if (count < 0) count = 0;
        if (count > kMaxBoxInputs) count = kMaxBoxInputs;
        for (int i = 0; i < count; i++) {
            m_pInputBoxes[i] = m->m_pInputs[i];
            m_fInputAmounts[i] = m->m_fAmounts[i];
        }
        m_iInputCount = count;
    } else {
        count = m_iInputCount < kMaxBoxInputs ? (m_iInputCount < 0 ? 0 : m_iInputCount) : kMaxBoxInputs;
    }
    for (int i = 0; i < kMaxBoxInputs; i++) {
        CBox* b = i < count ? m_pInputBoxes[i] : nullptr;
        if (i >= count) {
            m_pInputBoxes[i] = nullptr;
            m_fInputAmounts[i] = 1.0f;
        }
        if (b)
            CopyText(m_szInputNames[i], kBoxInputNameSize, b->m_szName);
        else if (m || i >= count)
            CopyText(m_szInputNames[i], kBoxInputNameSize, "none");
    }
}

bool CBox::IsReachable(CBox* from, CBox* target)
{
    if (!from || !target || from->m_bVisited) return false;
    // Marked before the inputs are followed, so a loop in the graph ends the search and a box
    // reached by two paths is searched once. The marks stay set, so a second query without
    // clearing them answers false at once.
    from->m_bVisited = 1;
    if (from == target) return true;
    CMachine* m = from->m_pMachine;
    if (!m) return false;
    int count = m->m_iInputCount < kMaxInputs ? m->m_iInputCount : kMaxInputs;
    for (int i = 0; i < count; i++)
        if (IsReachable(m->m_pInputs[i], target)) return true;
    return false;
}

void CBox::Enable(bool on)
{
    if (m_pMachine) m_pMachine->NotePatchEdited();
    CMachine* m = m_pMachine;
    if (!m) {
        MsgBox(0, "machine=NULL in (%s) CBox::Enable", m_szCategory);
        m_bEnabled = on ? 1 : 0;
        return;
    }
    auto apply = [on](CMachine* x) {
        if (!x) return;
        // Tests the old state, which is why the state is written last. Enabling a module that
        // already runs does not reset it.
        if (on && !x->m_bEnabled) x->Reset();
        if (!on && x->m_pOutput) {
            x->m_pOutput->Clear();
            x->m_pOutput->m_bSilent = 1;
        }
        x->m_bEnabled = on ? 1 : 0;
    };
    apply(m);
    for (int i = 0; i < m->m_iVoiceAlloc && i < kMaxVoices; i++)
        if (m->m_pVoices[i] != m) apply(m->m_pVoices[i]);
    m_bEnabled = on ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// Saving and loading.

void CBox::Save(CStorage* s)
{
    s->WriteString("Component");
    s->WriteString(m_szCategory);
    int count = m_iInputCount < 0 ? 0 : (m_iInputCount > kMaxBoxInputs ? kMaxBoxInputs : m_iInputCount);
    // The low byte carries the count and the higher bit tells Load that amounts follow: 3 inputs
    // give 0x203, from which Load takes 3 and, as the word is at least 256, reads an amount after
    // each name.
    int word = count | 0x200;
    s->WriteInt(&word);
    for (int i = 0; i < count; i++) {
        // A resolved input is written under its box's present name, so a rename since the last
        // copy is kept; an unresolved one keeps the name it was loaded with.
        s->WriteString(m_pInputBoxes[i] ? m_pInputBoxes[i]->m_szName : m_szInputNames[i]);
        s->WriteFloat(&m_fInputAmounts[i]);
    }
    int unit = CanvasUnit();
    // Divides first, so the part of a cell is dropped and saved positions are multiples of 20: at
    // a unit of 30, x = 75 is saved as 40.
    int x = m_iX / unit * kBoxSavedUnit;
    int y = m_iY / unit * kBoxSavedUnit;
    s->WriteInt(&x);
    s->WriteInt(&y);
    s->WriteByte(&m_bPanelOpen);
    s->WriteByte(&m_bEditorFlag2);
    s->WriteByte(&m_bEnabled);
    s->WriteInt(&m_iChannels);
    int candidates = m_iCandidateCount;
    s->WriteInt(&candidates);
    s->WriteInt(&m_iSelected);
    for (int i = 0; i < candidates; i++) {
        CMachine* m = m_pCandidates[i];
        s->WriteString(m && m->m_pszType ? m->m_pszType : "");
        s->WriteObject(m);
    }
}

void CBox::Load(CStorage* s)
{
    char text[256];
    s->ReadString(text, sizeof text);   // "Component", not compared
    s->ReadString(text, sizeof text);   // the category; the box class keeps its own

    // Inputs: names (resolved to boxes by the patch) and, in newer files, amounts. Names
    // beyond the 16 input slots are read and dropped.
    int word = 0;
    s->ReadInt(&word);
    int stored = word & 0xFF;
    bool amounts = word >= 256;
    int kept = 0;
    for (int i = 0; i < stored; i++) {
        if (s->ReadFailed() || s->CheckMark()) break;
        char name[256];
        s->ReadString(name, sizeof name);
        float amount = 1.0f;
        if (amounts) s->ReadFloat(&amount);
        if (i < kMaxBoxInputs) {
            CopyText(m_szInputNames[i], kBoxInputNameSize, name);
            m_fInputAmounts[i] = amount;
            m_pInputBoxes[i] = nullptr;
            kept = i + 1;
        }
    }
    m_iInputCount = kept;
    for (int i = kept; i < kMaxBoxInputs; i++) {
        m_pInputBoxes[i] = nullptr;
        m_fInputAmounts[i] = 1.0f;
        CopyText(m_szInputNames[i], kBoxInputNameSize, "none");
    }

    int x = 0, y = 0;
    s->ReadInt(&x);
    s->ReadInt(&y);
    m_iX = PositionFromSaved(x);
    m_iY = PositionFromSaved(y);
    unsigned char enabled = 1;
    s->ReadByte(&m_bPanelOpen);
    s->ReadByte(&m_bEditorFlag2);
    s->ReadByte(&enabled);
    int channels = 1;
    s->ReadInt(&channels);
    // Any stored value other than 2 counts as mono.
    m_iChannels = channels == 2 ? 2 : 1;
    int storedCount = 0, storedSelected = 0;
    s->ReadInt(&storedCount);
    s->ReadInt(&storedSelected);

    // Each stored module goes into the candidate of its type; unknown types are stepped over.
    // A damaged count ends with the box's chunk.
    bool loaded[kMaxBoxCandidates] = {};
    int row = -1;
    for (int i = 0; i < storedCount; i++) {
        if (s->ReadFailed() || s->CheckMark()) break;
        char type[256];
        s->ReadString(type, sizeof type);
        const char* name = CurrentTypeName(type);
        int found = -1;
        for (int k = 0; k < m_iCandidateCount && k < kMaxBoxCandidates; k++) {
            CMachine* m = m_pCandidates[k];
            if (m && m->m_pszType && std::strcmp(m->m_pszType, name) == 0) {
                found = k;
                break;
            }
        }
        if (found < 0) {
            // The type name has been read but its object has not; stepping over it puts the next
            // read at the following type name.
            s->SkipChunk();
            continue;
        }
        s->ReadObject(m_pCandidates[found]);
        loaded[found] = true;
        // The stored selection counts entries of the file, while row counts candidates. If entry 2
        // is selected and its type is candidate 4, row becomes 4.
        if (i == storedSelected) row = found;
    }
    m_iCount = m_iCandidateCount;
    // Candidates the file did not mention would otherwise keep settings from before the load.
    for (int k = 0; k < m_iCandidateCount && k < kMaxBoxCandidates; k++)
        if (!loaded[k] && m_pCandidates[k]) m_pCandidates[k]->ResetToDefaults();

    bool on;
    // Reached when the selected entry had an unknown type or was never read. The first candidate
    // is selected so that the box has a module, but it is disabled.
    if (row < 0) {
        DebugPrint("Problem: Instrument using unknown machine. Disabling component '%s'\n", m_szCategory);
        row = 0;
        on = false;
    } else {
        on = enabled != 0;
    }
    if (!s->CheckMark()) DebugPrint("not at end of object!\n");
    if (m_iCandidateCount <= 0) return;   // a box without candidates has nothing to select

    // Selection must precede Enable, which acts on m_pMachine. The input boxes are all null at
    // this point, so the module starts with an empty input list while the names wait in the box.
    SelectMachine(row);
    Enable(on);
    CMachine* m = m_pMachine;
    // An "Input" module with loaded version 0 becomes stereo whatever channel count was read. Both
    // values are set because SelectMachine has already passed the earlier count to the module.
    if (m && loaded[row] && m->m_iLoadedVersion == 0 && m->m_pszType && std::strcmp(m->m_pszType, "Input") == 0) {
        m_iChannels = 2;
        m->m_iChannels = 2;
    }
    if (m) m_iModeBits = (uint8_t)(m->m_iModeFlags & (unsigned)m->m_iModeMask);
}
