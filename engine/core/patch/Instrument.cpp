/*
 * Holds one patch: its boxes by category, the fixed table that maps names to them, their
 * connections, and the slots that automate their parameters. Edits keep three views of the graph
 * in step: each box's saved inputs, its selected module's live inputs, and the names stored for
 * inputs and modulation sources. Rendering is a pull: GetData applies the block's controller
 * events, then asks the Output box's module, which draws on its inputs. Loading creates all boxes
 * first, resolves stored names to pointers, then links the slots and restores their names and
 * ranges. A set lock makes GetData return no buffer while the graph changes.
 */
#include "Instrument.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "Box.h"
#include "CReg.h"
#include "HostTiming.h"
#include "MidiEvents.h"
#include "MsgBox.h"
#include "Param.h"
#include "PatchBoxes.h"
#include "PatchMachine.h"
#include "Platform.h"
#include "SignalBuffer.h"
#include "VoicesAhead.h"
#include "Layout.h"

// Frame count of the block in progress on this thread; GetData sets it only after the lock test,
// so a refused block leaves the previous count.
MERVANE_THREAD_WORD int g_iBlockFrames = 0;

// Indexed by the category constants. Box names are built from these words and CategoryIndex
// returns the position here, so the order must agree with the constants.
const char* const kCategoryWords[kBoxCategories] = {"Generator", "Filter", "Controller",
                                                    "Amplifier", "Effect", "Modulator"};

namespace {

// Orders in which the patch visits its boxes (the Output box comes last in each).
const int kOrderSave[kBoxCategories] = {kCatGenerator, kCatFilter, kCatController,
                                        kCatAmplifier, kCatEffect, kCatModulator};
// The paired queries for output boxes and output amounts both walk in this order; that is what
// makes entry i of one list belong to entry i of the other.
const int kOrderGraph[kBoxCategories] = {kCatGenerator,  kCatFilter,    kCatModulator,
                                         kCatController, kCatAmplifier, kCatEffect};

// Copies at most size - 1 characters and terminates the result; a null source gives an empty
// string, and a null or zero-sized destination is left alone.
void CopyText(char* dst, size_t size, const char* src)
{
    if (!dst || size == 0) return;
    size_t n = src ? strnlen(src, size - 1) : 0;
    if (n) std::memcpy(dst, src, n);
    dst[n] = 0;
}

// Calls fn for every parameter of every candidate module of a box.
template <class Fn>
void ForEachParam(CBox* box, Fn fn)
{
    if (!box) return;
    for (int c = 0; c < box->m_iCandidateCount && c < kMaxBoxCandidates; c++) {
        CMachine* m = box->m_pCandidates[c];
        if (!m) continue;
        for (int i = 0; i < m->m_iParamCount && i < kMaxParams; i++)
            if (m->m_pParams[i]) fn(m, m->m_pParams[i]);
    }
}

// Index of the first modulation source of a parameter whose name is the text, or -1.
int FindSourceByName(const CParam* p, const char* name)
{
    // The comparison covers only as many characters as a stored source name can hold, so a longer
    // box name still matches its shortened copy.
    for (int j = 0; j < p->m_iSourceCount && j < kMaxModSources; j++)
        if (std::strncmp(p->m_szSources[j], name, kSourceNameSize - 1) == 0) return j;
    return -1;
}

// Removes every source named like the box's name; the parameter's modulated flag follows.
void DropSourcesNamed(CParam* p, const char* name)
{
    bool changed = false;
    // The loop relies on ToggleModSource removing a name that is already present; it runs again
    // because the same name may stand in several source entries.
    while (FindSourceByName(p, name) >= 0) {
        p->ToggleModSource(name);
        changed = true;
    }
    if (changed) {
        p->m_bModulated = p->HasSources() ? 1 : 0;
        p->m_bChanged = 1;
    }
}

// The box's saved inputs become its selected module's live input list.
void CopyInputsToMachine(CBox* box)
{
    // Only the selected module receives the list; the box's saved inputs remain the master copy
    // for its other candidates.
    CMachine* m = box ? box->m_pMachine : nullptr;
    if (!m) return;
    int n = box->m_iInputCount;
    if (n < 0) n = 0;
    if (n > kMaxBoxInputs) n = kMaxBoxInputs;
    for (int i = 0; i < kMaxInputs; i++) {
        // Entries past the count are reset to no box and amount 1, so a shortened list leaves no
        // pointer to a box that was disconnected.
        m->m_pInputs[i] = i < n ? box->m_pInputBoxes[i] : nullptr;
        m->m_fAmounts[i] = i < n ? box->m_fInputAmounts[i] : 1.0f;
    }
    m->m_iInputCount = n;
    m->m_pFirstInput = n > 0 ? m->m_pInputs[0] : nullptr;
    m->PrepareMix();
}

}   // namespace

int CategoryIndex(const char* word)
{
    // The match is exact and case-sensitive. "Output" is no category and gives -1, which is why
    // AddBox tests for that word separately.
    if (!word) return -1;
    for (int c = 0; c < kBoxCategories; c++)
        if (std::strcmp(word, kCategoryWords[c]) == 0) return c;
    return -1;
}

// ---------------------------------------------------------------------------------------
// Construction.

CInstrument::CInstrument()
{
    m_iEventRead = 0;
    m_pEvents = new (std::nothrow) CMidiEvents;
    if (m_pEvents) m_pEvents->Clear();
    m_bStarting = m_bEditorAttached = 0;
    m_uMpe = 0;   // off, value 0, no member channels
    m_lBlockStart = 0;
    m_iNameCount = 0;
    for (int c = 0; c < kBoxCategories; c++) {
        const int cat = kOrderSave[c];
        for (int i = 0; i < kMaxCategoryBoxes; i++) {
            // The table gets one entry for every name a box can ever have, "Generator1" onwards.
            // The names stay fixed from here on; adding, removing and renumbering boxes only
            // changes the pointers beside them.
            CNameEntry& e = m_NameTable[m_iNameCount++];
            std::snprintf(e.m_szName, sizeof e.m_szName, "%s%d", kCategoryWords[cat], i + 1);
            e.m_pBox = nullptr;
        }
    }
    std::snprintf(m_NameTable[m_iNameCount].m_szName, kNameTableNameSize, "Output%d", 1);
    m_NameTable[m_iNameCount++].m_pBox = nullptr;
    // No box is created under this name, so looking up "None" gives null, just like a name the
    // table lacks.
    CopyText(m_NameTable[m_iNameCount].m_szName, kNameTableNameSize, "None");
    m_NameTable[m_iNameCount++].m_pBox = nullptr;

    for (int c = 0; c < kBoxCategories; c++) {
        for (int i = 0; i < kMaxCategoryBoxes; i++) m_pBoxes[c][i] = nullptr;
        m_iBoxCount[c] = 0;
    }
    m_pOutputBox = nullptr;
    m_pVolume = new (std::nothrow) CParam;
    if (m_pVolume) m_pVolume->Init("Volume", kParamLevel | kParamMidiScale, nullptr, -1.0f, 1.0f, 0.0f);
    m_pBank = nullptr;
    m_iLock = 0;
    m_iProgram = -1;
    m_MidiMap.Reset();
    m_pParent = nullptr;
    m_iNestingLevel = 0;
    m_bLoadFailed = m_bNullReported = 0;
    m_lEventTotal = m_lCpuTotal = m_lCpuBlocks = 0;
    for (int i = 0; i < kAutomationSlots; i++) m_Controls[i].InitSlot(i);
    m_pszType = "Instrument";
    m_pszCaption = "Instrument";
    SetPatchName("Instrument");
    Reset();
}

CInstrument::~CInstrument()
{
    // The boxes own the parameters that the slots point at. ClearPatch empties the slots' target
    // lists before it deletes the boxes, so no slot is left with a dangling target while the
    // members are destroyed.
    ClearPatch();
    delete m_pVolume;
    m_pVolume = nullptr;
    delete m_pEvents;
    m_pEvents = nullptr;
    ReleaseOutput();
}

void CInstrument::SetPatchName(const char* name)
{
    CopyText(m_szPatchName, sizeof m_szPatchName, name);
    // Copied from the patch name as already cut, so the module name is limited by both buffer
    // sizes.
    CopyText(m_szName, sizeof m_szName, m_szPatchName);
}

void CInstrument::Reset()
{
    NoteEdited();
    CMachine::Reset();
    // Only the counts are zeroed here; the box pointers are not touched. ClearPatch therefore
    // deletes the boxes and nulls their entries before it calls this.
    for (int c = 0; c < kBoxCategories; c++) m_iBoxCount[c] = 0;
}

// ---------------------------------------------------------------------------------------
// Name table and lookups.

bool CInstrument::PlaceName(const char* name, CBox* box, const char* verb)
{
    // Shared by setting and clearing, which differ only in the pointer written and the word in the
    // message. An unknown name is reported and never added, since the table already holds every
    // valid name.
    for (int i = 0; i < m_iNameCount; i++) {
        if (std::strcmp(m_NameTable[i].m_szName, name) == 0) {
            m_NameTable[i].m_pBox = box;
            return true;
        }
    }
    MsgBox(0, "Nametable %s failed: %s", verb, KShownName(name).c_str());
    return false;
}

bool CInstrument::SetName(const char* name, CBox* box)
{
    return PlaceName(name, box, "set");
}

bool CInstrument::ClearName(const char* name)
{
    return PlaceName(name, nullptr, "clear");
}

CBox* CInstrument::FindBox(const char* name)
{
    // Null means either that the name is unknown or that no box currently bears it; callers treat
    // both as "no such box".
    if (!name) return nullptr;
    for (int i = 0; i < m_iNameCount; i++)
        if (std::strcmp(m_NameTable[i].m_szName, name) == 0) return m_NameTable[i].m_pBox;
    return nullptr;
}

int CInstrument::GetBoxCount(int category) const
{
    return category >= 0 && category < kBoxCategories ? m_iBoxCount[category] : 0;
}

CBox* CInstrument::GetBox(int category, int index) const
{
    if (category < 0 || category >= kBoxCategories) return nullptr;
    if (index < 0 || index >= m_iBoxCount[category]) return nullptr;
    return m_pBoxes[category][index];
}

CMachine* CInstrument::GetOutputMachine() const
{
    return m_pOutputBox ? m_pOutputBox->m_pMachine : nullptr;
}

int CInstrument::FindBoxCategory(const CBox* box, int* index) const
{
    // The Output box is in no category, so it gives -1 with index 0. Since 0 is also a valid
    // index, callers must test the return value first.
    for (int c = 0; c < kBoxCategories; c++) {
        for (int i = 0; i < m_iBoxCount[c]; i++) {
            if (m_pBoxes[c][i] == box) {
                if (index) *index = i;
                return c;
            }
        }
    }
    if (index) *index = 0;
    return -1;
}

CInstrumentBank* CInstrument::FindBank()
{
    CInstrument* p = this;
    // Climbs from a nested patch to the one that contains it and stops at the first bank. It looks
    // at no more than eight patches, which also ends the walk if the parent links form a loop.
    for (int depth = 0; p && depth < 8; depth++) {
        if (p->m_pBank) return p->m_pBank;
        p = p->m_pParent ? p->m_pParent->m_pInstrument : nullptr;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Graph edits.

CBox* CInstrument::AddBox(const char* category)
{
    NoteEdited();
    if (!category) return nullptr;
    const bool output = std::strcmp(category, "Output") == 0;
    const int c = CategoryIndex(category);
    if (!output && c < 0) return nullptr;
    // Checked before the box is created, so a full category leaves nothing to undo.
    if (!output && m_iBoxCount[c] >= kMaxCategoryBoxes) return nullptr;
    CBox* box = CreateCategoryBox(category);
    if (!box) return nullptr;

    char name[kNameTableNameSize];
    int index = 0;
    if (output) {
        std::snprintf(name, sizeof name, "Output%d", 1);
        if (m_pOutputBox) {
            // A second Output box replaces the first, which leaves the graph and goes.
            CBox* old = m_pOutputBox;
            // The order matters: DetachBox finds the old box through the name table, so the name
            // must still point at it. ForgetBox then clears the table entry and the Output
            // pointer, and both are set to the new box further down.
            DetachBox(old->m_szName);
            ForgetBox(old);
            delete old;
        }
        m_pOutputBox = box;
    } else {
        // New boxes go at the end of their category, which keeps the list free of gaps. Indices
        // start at 0 and names at 1: the third filter has index 2 and is called "Filter3".
        index = m_iBoxCount[c];
        std::snprintf(name, sizeof name, "%s%d", category, index + 1);
        m_pBoxes[c][index] = box;
        m_iBoxCount[c]++;
    }
    box->m_iIndex = (unsigned)index;
    CopyText(box->m_szName, sizeof box->m_szName, name);
    // The Output box and effects start with two channels; the selected module is set along with
    // its box so that the two agree.
    if (output || c == kCatEffect) {
        box->m_iChannels = 2;
        if (box->m_pMachine) box->m_pMachine->m_iChannels = 2;
    }
    SetName(name, box);
    // Every candidate learns its patch and index, not just the selected one, so choosing another
    // module later needs no further setup here.
    for (int i = 0; i < box->m_iCandidateCount && i < kMaxBoxCandidates; i++) {
        CMachine* m = box->m_pCandidates[i];
        if (!m) continue;
        m->m_pInstrument = this;
        m->m_iBoxIndex = index;
    }
    box->Enable(true);
    return box;
}

int CInstrument::ConnectByName(const char* target, const char* source, float amount)
{
    CBox* t = FindBox(target);
    CBox* s = FindBox(source);
    if (!t || !s) return 0;
    return t->Connect(s, amount) ? 1 : 0;
}

void CInstrument::GetInputBoxes(const char* name, CBox** out, int* count)
{
    int k = 0;
    CBox* box = FindBox(name);
    if (box) {
        // Empty entries and the box itself are left out, so the result can be shorter than the
        // input count. GetInputAmounts applies the same test, which keeps the two lists parallel;
        // out needs room for kMaxBoxInputs entries.
        for (int i = 0; i < box->m_iInputCount && i < kMaxBoxInputs; i++) {
            CBox* in = box->m_pInputBoxes[i];
            if (in && in != box) out[k++] = in;
        }
    }
    if (count) *count = k;
}

void CInstrument::GetInputAmounts(const char* name, float* out)
{
    CBox* box = FindBox(name);
    if (!box) return;
    int k = 0;
    for (int i = 0; i < box->m_iInputCount && i < kMaxBoxInputs; i++) {
        CBox* in = box->m_pInputBoxes[i];
        if (in && in != box) out[k++] = box->m_fInputAmounts[i];
    }
}

void CInstrument::GetOutputBoxes(const char* name, CBox** out, int* count)
{
    int k = 0;
    CBox* target = FindBox(name);
    if (target) {
        ForEachBox(kOrderGraph, [&](CBox* b) {
            // One entry is written per matching input, so a box that lists the target twice
            // appears twice. No capacity is passed: the caller must supply room for all matches.
            for (int i = 0; i < b->m_iInputCount && i < kMaxBoxInputs; i++)
                if (b->m_pInputBoxes[i] == target) out[k++] = b;
        });
    }
    if (count) *count = k;
}

void CInstrument::GetOutputAmounts(const char* name, float* out)
{
    int k = 0;
    CBox* target = FindBox(name);
    if (!target) return;
    // Must keep the same walk and the same test as GetOutputBoxes, or the amounts would no longer
    // line up with the boxes.
    ForEachBox(kOrderGraph, [&](CBox* b) {
        for (int i = 0; i < b->m_iInputCount && i < kMaxBoxInputs; i++)
            if (b->m_pInputBoxes[i] == target) out[k++] = b->m_fInputAmounts[i];
    });
}

void CInstrument::GetModulationTargets(const char* name, CBox** boxes, CParam** params, float* amounts, int* count,
                                       int capacity)
{
    int k = 0;
    if (name && name[0]) {
        ForEachBox(kOrderGraph, [&](CBox* b) {
            ForEachParam(b, [&](CMachine*, CParam* p) {
                for (int j = 0; j < p->m_iSourceCount && j < kMaxModSources; j++) {
                    if (std::strncmp(p->m_szSources[j], name, kSourceNameSize - 1) != 0) continue;
                    // Leaves only the current parameter; the walk goes on but stores nothing more,
                    // so the count never exceeds the capacity. A parameter that names the source
                    // twice takes two entries, each with its own amount.
                    if (k >= capacity) return;
                    boxes[k] = b;
                    params[k] = p;
                    amounts[k] = p->m_fAmounts[j];
                    k++;
                }
            });
        });
    }
    if (count) *count = k;
}

void CInstrument::ConnectInputs(CBox* target, CBox** boxes, float* amounts, int count)
{
    NoteEdited();
    if (!target || !target->m_pMachine) return;
    for (int i = 0; i < count; i++) {
        CBox* b = boxes[i];
        // Skips a box that already feeds the target, so its existing amount stands and the one
        // passed in is ignored.
        if (!b || b == target || target->m_pMachine->FindInputBox(b) >= 0) continue;
        target->Connect(b, amounts ? amounts[i] : 1.0f);
    }
}

// The given box becomes an input (amount 1) of each listed box, skipping the box itself and
// boxes it already feeds.
void CInstrument::ConnectOutputs(CBox* box, CBox** boxes, int count)
{
    NoteEdited();
    if (!box) return;
    for (int i = 0; i < count; i++) {
        CBox* b = boxes[i];
        if (!b || b == box || !b->m_pMachine || b->m_pMachine->FindInputBox(box) >= 0) continue;
        b->Connect(box, 1.0f);
    }
}

void CInstrument::RemoveFromBoxList(CBox** boxes, float* amounts, int* count, CBox* box)
{
    if (!boxes || !count) return;
    int k = 0;
    // Closes the gaps in place, keeps the order and drops repeated entries too: removing A from
    // {A, B, A} leaves {B} and a count of 1. Entries beyond the new count keep their old contents.
    for (int i = 0; i < *count; i++) {
        if (boxes[i] == box) continue;
        boxes[k] = boxes[i];
        if (amounts) amounts[k] = amounts[i];
        k++;
    }
    *count = k;
}

void CInstrument::DisconnectBox(CBox* a, CBox* b)
{
    NoteEdited();
    if (!a || !b) return;
    int n = a->m_iInputCount;
    if (n > kMaxBoxInputs) n = kMaxBoxInputs;
    int k = 0;
    for (int i = 0; i < n; i++) {
        CBox* in = a->m_pInputBoxes[i];
        // An input goes if it is the box itself or bears the same name, so a stale pointer to an
        // equally named box is dropped as well. The rest move down with their amounts: dropping
        // the first of (F, 0.5), (G, 0.8) leaves (G, 0.8) at index 0.
        if (in == b || (in && std::strcmp(in->m_szName, b->m_szName) == 0)) continue;
        a->m_pInputBoxes[k] = in;
        a->m_fInputAmounts[k] = a->m_fInputAmounts[i];
        k++;
    }
    for (int i = k; i < kMaxBoxInputs; i++) {
        a->m_pInputBoxes[i] = nullptr;
        a->m_fInputAmounts[i] = 1.0f;
    }
    a->m_iInputCount = k;
    // A box can also reach this one as a modulation source, so those links are cut in every
    // candidate module, including the ones not selected.
    ForEachParam(a, [&](CMachine*, CParam* p) { DropSourcesNamed(p, b->m_szName); });
    // The live list is rebuilt from the shortened saved list, and the stored names after that;
    // until both are done, the three views of the inputs disagree.
    CopyInputsToMachine(a);
    a->UpdateInputNames();
}

void CInstrument::DetachBox(const char* name)
{
    NoteEdited();
    CBox* target = FindBox(name);
    if (!target) return;
    // Visits every box rather than only those with an audio input from the target, because
    // DisconnectBox also removes modulation links.
    ForEachBox(kOrderGraph, [&](CBox* b) { DisconnectBox(b, target); });
}

void CInstrument::ReplaceBox(CBox* oldBox, CBox* newBox)
{
    NoteEdited();
    if (!oldBox || !newBox) return;
    ForEachBox(kOrderGraph, [&](CBox* b) {
        // Only pointers are exchanged, in place, so input positions and amounts survive. Stored
        // input and source names are not rewritten here.
        for (int i = 0; i < b->m_iInputCount && i < kMaxBoxInputs; i++)
            if (b->m_pInputBoxes[i] == oldBox) b->m_pInputBoxes[i] = newBox;
        for (int c = 0; c < b->m_iCandidateCount && c < kMaxBoxCandidates; c++)
            if (b->m_pCandidates[c]) b->m_pCandidates[c]->SetVoiceCount(0);
        // Sources are matched by the old box's name, not by pointer, so oldBox must still exist
        // and bear that name during this call.
        ForEachParam(b, [&](CMachine*, CParam* p) {
            for (int j = 0; j < p->m_iSourceCount && j < kMaxModSources; j++)
                if (std::strncmp(p->m_szSources[j], oldBox->m_szName, kSourceNameSize - 1) == 0)
                    p->m_pSources[j] = newBox;
        });
        CopyInputsToMachine(b);
    });
}

// Takes a box out of the box table and the name table without any other change.
void CInstrument::ForgetBox(CBox* box)
{
    // Searches all entries, not just the counted ones, and leaves a null where the box stood.
    // Unlike RemoveBox it neither closes the gap nor lowers the count.
    for (int c = 0; c < kBoxCategories; c++)
        for (int i = 0; i < kMaxCategoryBoxes; i++)
            if (m_pBoxes[c][i] == box) m_pBoxes[c][i] = nullptr;
    if (m_pOutputBox == box) m_pOutputBox = nullptr;
    for (int i = 0; i < m_iNameCount; i++)
        if (m_NameTable[i].m_pBox == box) m_NameTable[i].m_pBox = nullptr;
}

void CInstrument::RemoveBox(CBox* box)
{
    NoteEdited();
    if (!box) return;
    int index = 0;
    // The position is taken while the box is still listed. The links are cut before the
    // renumbering below because DetachBox looks the box up by name, and that name soon passes to
    // its successor.
    const int c = FindBoxCategory(box, &index);
    // Nothing may keep pointing at the box once the caller deletes it.
    DetachBox(box->m_szName);
    if (c >= 0) {
        const int count = m_iBoxCount[c];
        // Later boxes move down one place and take the name of their new position. Removing
        // Filter2 of three turns Filter3 into Filter2 with index 1, points the name "Filter2" at
        // it, clears "Filter3" and leaves a count of 2.
        for (int i = index; i + 1 < count; i++) {
            CBox* b = m_pBoxes[c][i + 1];
            m_pBoxes[c][i] = b;
            if (!b) continue;
            std::snprintf(b->m_szName, sizeof b->m_szName, "%s%d", kCategoryWords[c], i + 1);
            b->m_iIndex = (unsigned)i;
            for (int k = 0; k < b->m_iCandidateCount && k < kMaxBoxCandidates; k++)
                if (b->m_pCandidates[k]) b->m_pCandidates[k]->m_iBoxIndex = i;
            SetName(b->m_szName, b);
        }
        m_pBoxes[c][count - 1] = nullptr;
        char last[kNameTableNameSize];
        // After the shift the highest number is the one left without a box, whichever box was
        // removed.
        std::snprintf(last, sizeof last, "%s%d", kCategoryWords[c], count);
        ClearName(last);
        m_iBoxCount[c] = count - 1;
    } else if (box == m_pOutputBox) {
        m_pOutputBox = nullptr;
        ClearName("Output1");
    }
    ForEachParam(box, [&](CMachine*, CParam* p) {
        // Every slot is searched, without trusting the parameter's own slot number, since a slot
        // that kept the pointer would write to a deleted parameter once the caller frees the box.
        for (int s = 0; s < kAutomationSlots; s++) m_Controls[s].RemoveTarget(p);
        DropSourcesNamed(p, box->m_szName);
    });
    // Stored source and input names follow the new box names.
    ForEachBox(kOrderGraph, [&](CBox* b) {
        ForEachParam(b, [&](CMachine*, CParam* p) {
            // The source pointers are still right after the renumbering, so the names are copied
            // from them. This must come after all renaming: a source stored as "Filter3" becomes
            // "Filter2" here, and a later lookup by name finds the same box.
            for (int j = 0; j < p->m_iSourceCount && j < kMaxModSources; j++)
                if (p->m_pSources[j]) p->m_szSources.Set(j, p->m_pSources[j]->m_szName);
        });
        b->UpdateInputNames();
    });
}

void CInstrument::RemoveBox(const char* name)
{
    CBox* box = FindBox(name);
    if (!box) return;
    RemoveBox(box);
    // The other overload only unlinks the box and leaves it to its caller; here the remaining
    // table entries are cleared and the box is deleted.
    ForgetBox(box);
    delete box;
}

void CInstrument::ResolveModulation(CBox* box)
{
    NoteEdited();
    ForEachParam(box, [&](CMachine*, CParam* p) {
        for (int j = 0; j < p->m_iSourceCount && j < kMaxModSources; j++) {
            if (!p->m_szSources[j][0]) continue;
            char name[kSourceNameSize];
            CopyText(name, sizeof name, p->m_szSources[j]);
            // The stored amount is handed back unchanged. A name that no box bears passes a null
            // box, so this should run only once all boxes the patch names exist.
            p->SetModSource(j, FindBox(name), p->m_fAmounts[j]);
        }
    });
    PrepareVoicesAhead(this);   // a source wired to a voice count: its clones (not while loading)
}

void CInstrument::ResolveConnections()
{
    NoteEdited();
    ForEachBox(kOrderGraph, [&](CBox* b) {
        int n = b->m_iInputCount;
        if (n < 0) n = 0;
        if (n > kMaxBoxInputs) n = kMaxBoxInputs;
        int k = 0;
        // Compacts in place; k never passes i, so nothing is overwritten before it is read. If the
        // saved names are "Filter1", an unknown name and "Generator1", the third entry moves to
        // index 1 with its amount and the count becomes 2.
        for (int i = 0; i < n; i++) {
            CBox* in = FindBox(b->m_szInputNames[i]);
            if (!in) continue;   // a saved input that names no box is dropped
            b->m_pInputBoxes[k] = in;
            b->m_fInputAmounts[k] = b->m_fInputAmounts[i];
            if (k != i) std::memcpy(b->m_szInputNames[k], b->m_szInputNames[i], kBoxInputNameSize);
            k++;
        }
        for (int i = k; i < kMaxBoxInputs; i++) {
            b->m_pInputBoxes[i] = nullptr;
            b->m_fInputAmounts[i] = 1.0f;
            // Resets the names of unused entries too, so no dropped or moved name lingers behind
            // the count.
            CopyText(b->m_szInputNames[i], kBoxInputNameSize, "none");
        }
        b->m_iInputCount = k;
        // The module's live list is filled only after the saved list is final; modulation names
        // are resolved next, in the same walk.
        CopyInputsToMachine(b);
        ResolveModulation(b);
    });
}

void CInstrument::ClearPatch()
{
    NoteEdited();
    // Slots never keep parameters of deleted modules: every target entry, not only the counted
    // ones, as one block fill per slot (a load clears a new patch this way, and its destructor
    // again).
    for (int s = 0; s < kAutomationSlots; s++) {
        CEventControl& slot = m_Controls[s];
        std::memset(slot.m_pTargets, 0, sizeof slot.m_pTargets);
        slot.m_iTargetCount = 0;
    }
    for (int c = 0; c < kBoxCategories; c++) {
        // Covers all entries whatever the count says, so a box beyond it is still freed. Each
        // entry is nulled before the delete, so the list never shows a box that is being
        // destroyed.
        for (int i = 0; i < kMaxCategoryBoxes; i++) {
            CBox* b = m_pBoxes[c][i];
            m_pBoxes[c][i] = nullptr;
            delete b;
        }
    }
    delete m_pOutputBox;
    m_pOutputBox = nullptr;
    // The names stay in the table for the next patch; only the pointers go.
    for (int i = 0; i < m_iNameCount; i++) m_NameTable[i].m_pBox = nullptr;
    Reset();
}

void CInstrument::CreateDefaultPatch(int type)
{
    ClearPatch();
    const int c = LayoutCellSize();
    auto place = [&](const char* name, int x, int y) {
        // The helpers ignore a name without a box, so a box that could not be created leaves a
        // smaller patch instead of a null access.
        if (CBox* b = FindBox(name)) {
            b->m_iX = x;
            b->m_iY = y;
        }
    };
    auto connect = [&](const char* target, const char* source) { ConnectByName(target, source, 1.0f); };
    auto flipPanel = [&](const char* name) {
        // Toggles the panel instead of setting it, so the result depends on the state the new box
        // starts with.
        if (CBox* b = FindBox(name)) b->m_bPanelOpen = b->m_bPanelOpen ? 0 : 1;
    };
    auto enable = [&](const char* name, bool on) {
        if (CBox* b = FindBox(name)) b->Enable(on);
    };

    switch (type) {
    case 1:
    case 2: {
        static const char* const order[] = {"Generator", "Filter", "Controller", "Amplifier",
                                            "Effect",    "Output", "Modulator"};
        for (const char* word : order) AddBox(word);
        // Both layouts use one chain: generator, filter, amplifier, controller, effect, output.
        // The modulator is placed but feeds nothing yet.
        connect("Filter1", "Generator1");
        connect("Amplifier1", "Filter1");
        connect("Controller1", "Amplifier1");
        connect("Effect1", "Controller1");
        connect("Output1", "Effect1");
        place("Generator1", 0, 0);
        place("Filter1", 0, 8 * c);
        place("Amplifier1", 10 * c, 8 * c);
        place("Controller1", 20 * c, 8 * c);
        place("Effect1", 30 * c, 8 * c);
        place("Modulator1", 0, 18 * c);
        if (type == 1) {
            place("Output1", 30 * c, 24 * c);
            flipPanel("Effect1");
            flipPanel("Output1");
        } else {
            if (CBox* g = FindBox("Generator1")) g->SelectMachine(2);
            // The filter and the effect stay wired into the chain and are only switched off, so
            // enabling them needs no new connection.
            enable("Filter1", false);
            enable("Effect1", false);
            place("Output1", 40 * c, 8 * c);
            flipPanel("Modulator1");
        }
        break;
    }
    case 3: {
        CBox* g = AddBox("Generator");
        AddBox("Output");
        if (g) {
            g->m_iChannels = 2;
            // Looked up by name because the position in the candidate list may vary; if it is
            // absent, the generator keeps its initial module.
            int row = g->FindMachine("Input");
            if (row >= 0) g->SelectMachine(row);
            // Set after the selection, because SelectMachine may have changed which module is the
            // current one.
            if (g->m_pMachine) g->m_pMachine->m_iChannels = 2;
        }
        connect("Output1", "Generator1");
        place("Generator1", 0, 0);
        place("Output1", 22 * c, 10 * c);
        if (CMachine* out = GetOutputMachine()) {
            for (int i = 0; i < out->m_iParamCount && i < kMaxParams; i++) {
                CParam* p = out->m_pParams[i];
                // Stops at the first parameter with this name; a later one would keep its own
                // power.
                if (p && p->m_pszName && std::strcmp(p->m_pszName, "Volume") == 0) {
                    p->m_iPower = 3;
                    break;
                }
            }
        }
        break;
    }
    default:
        AddBox("Output");
        place("Output1", 40 * c, 16 * c);
        break;
    }
}

// ---------------------------------------------------------------------------------------
// Rendering.

void CInstrument::SetMidiControl(int slot, int controller, bool store)
{
    NoteEdited();
    m_MidiMap.SetMidiControl(m_Controls, slot, controller, store);
}

void CInstrument::LoadMidiControls()
{
    CReg reg;
    for (int i = 0; i < 32; i++) {
        int controller = reg.GetMidiControl(i);   // -1..128 only
        // Skips slots without a controller. The map is written directly, so loading does not post
        // the same settings back. If slots 2 and 5 both saved controller 7, the map ends with slot
        // 5, although slot 2 still records 7.
        if (controller < 0 || controller >= kControllerMapSize) continue;
        m_Controls[i].m_iController = controller;
        m_MidiMap.m_iMap[controller] = i;
    }
}

CSignalBuffer* CInstrument::GetData(int n)
{
    m_iEventRead = 0;
    const int events = m_pEvents ? m_pEvents->m_iCount : 0;
    if (m_pEvents) m_pEvents->m_iTagMask = 0;
    // Advances even when the lock then refuses the block. A voice last rendered in block 99 that
    // misses block 100 sees counter 101, and CanEnterIdleBlock turns it down because 99 + 1 is not
    // 101.
    m_lBlock++;
    m_lEventTotal += events;
    // The block ends without a buffer, and its controller events never reach the slots. Callers
    // must accept null as an ordinary result.
    if (__atomic_load_n(&m_iLock, __ATOMIC_SEQ_CST)) return nullptr;   // set by a load or an edit (compare-and-swap)
    g_iBlockFrames = n;

    // All controller messages of the block are applied before any module renders, so a linked
    // parameter has its last value from the start of the block, whatever the position of the event
    // within it.
    for (int i = 0; i < events && i < kMidiEventCapacity; i++) {
        const MidiEvent& e = m_pEvents->m_Events[i];
        m_MidiMap.HandleMessage(m_Controls, e.status, e.data1, (uint8_t)e.data2);
    }

    m_iFrames = n;
    if (!m_pOutputBox) return nullptr;
    CMachine* out = m_pOutputBox->m_pMachine;
    if (!out) {
        // The flag limits the message to one per patch object; otherwise it would come up again
        // with every block.
        if (!m_bNullReported) {
            m_bNullReported = 1;
            MsgBox(0, "machine=NULL in CInstrument::GetData");
        }
        return nullptr;
    }
    if (g_bCpuMeter) m_lBlockStart = KAbsoluteTime();
    // Asking the Output module is what drives the graph. A box that does not lead to it is not
    // rendered by this call, and UpdateScopes afterwards picks up the scopes among those.
    CSignalBuffer* result = out->GetData(n);
    UpdateScopes();
    UpdateCpuMeter(false);
    return result;
}

CMachine* CInstrument::ScopeModule(int i) const
{
    if (i < 0 || i >= m_iBoxCount[kCatController] || i >= kMaxCategoryBoxes) return nullptr;
    CBox* b = m_pBoxes[kCatController][i];
    CMachine* m = b ? b->m_pMachine : nullptr;
    // Only the first four characters of the type are compared, so every controller type that
    // begins with them counts as a scope.
    return m && m->m_pszType && std::strncmp(m->m_pszType, "Scop", 4) == 0 ? m : nullptr;
}

void CInstrument::UpdateScopes()
{
    if (!m_bEditorAttached) return;
    for (int i = 0; i < m_iBoxCount[kCatController]; i++) {
        CMachine* m = ScopeModule(i);
        // A module whose block number already equals the patch's was rendered through the Output
        // box, and a second call would process the same block twice. Only scopes left out of that
        // path are rendered here.
        if (m && m->m_lBlock != m_lBlock) m->GetData(m_iFrames);
    }
}

void CInstrument::UpdateCpuMeter(bool reset)
{
    // A reset works with the meter switched off too, so old totals can be cleared at any time.
    if (!g_bCpuMeter && !reset) return;
    // Each tick counter is emptied as it is read, so the next block adds only its own time. Idle
    // voices book their time on their master module, which is the one visited here.
    int64_t ticks = m_iCpuTicks;
    m_iCpuTicks = 0;
    ForEachBox(kOrderSave, [&](CBox* b) {
        if (b->m_pMachine) {
            ticks += b->m_pMachine->m_iCpuTicks;
            b->m_pMachine->m_iCpuTicks = 0;
        }
    });
    // The ticks just collected are thrown away, so time from before the reset does not enter the
    // new totals. Total divided by blocks then gives the mean per block.
    if (reset) {
        m_lCpuTotal = 0;
        m_lCpuBlocks = 0;
        return;
    }
    m_lCpuTotal += ticks;
    m_lCpuBlocks++;
}

void CInstrument::SetInputs(float** channels, int frames, int streams)
{
    for (int i = 0; i < m_iBoxCount[kCatGenerator]; i++) {
        CBox* b = m_pBoxes[kCatGenerator][i];
        CMachine* m = b ? b->m_pMachine : nullptr;
        // Only generators flagged for host input receive the channels, and only in the selected
        // module of the box.
        if (m && (m->m_iFlags & kMachineHostInput)) m->SetInput(channels, frames, streams, 1.0f);
    }
}

void CInstrument::SetVoiceInputs(float** channels, int frames, int streams, int voiceIndex)
{
    for (int i = 0; i < m_iBoxCount[kCatGenerator]; i++) {
        CBox* b = m_pBoxes[kCatGenerator][i];
        CMachine* m = b ? b->m_pMachine : nullptr;
        if (!m || !(m->m_iFlags & kMachineHostInput)) continue;
        // Hands the input to a single voice; a module that has no such voice is passed over, so an
        // unknown index has no effect.
        if (CMachine* v = m->Voice(voiceIndex)) v->SetInput(channels, frames, streams, 1.0f);
    }
}

void CInstrument::ResetAll()
{
    NoteEdited();
    // Covers all six categories, but the Output box belongs to none and is not reset here.
    static const int order[] = {kCatGenerator, kCatModulator, kCatEffect, kCatFilter, kCatController, kCatAmplifier};
    for (int c : order)
        for (int i = 0; i < m_iBoxCount[c]; i++)
            if (m_pBoxes[c][i] && m_pBoxes[c][i]->m_pMachine) m_pBoxes[c][i]->m_pMachine->Reset();
}

void CInstrument::StartAll()
{
    NoteEdited();
    static const int order[] = {kCatGenerator, kCatModulator, kCatController};
    // Stays set through both calls on each module, so code that runs inside them can tell a
    // transport start from an ordinary reset.
    m_bStarting = 1;
    for (int c : order) {
        for (int i = 0; i < m_iBoxCount[c]; i++) {
            CMachine* m = m_pBoxes[c][i] ? m_pBoxes[c][i]->m_pMachine : nullptr;
            if (!m) continue;
            m->TransportStart();
            m->Reset();
        }
    }
    m_bStarting = 0;
}

void CInstrument::StopAll()
{
    NoteEdited();
    // The same categories as in StartAll, so each module that was told of the start is also told
    // of the stop. Nothing is reset here.
    static const int order[] = {kCatGenerator, kCatModulator, kCatController};
    for (int c : order)
        for (int i = 0; i < m_iBoxCount[c]; i++)
            if (m_pBoxes[c][i] && m_pBoxes[c][i]->m_pMachine) m_pBoxes[c][i]->m_pMachine->TransportStop();
}

// ---------------------------------------------------------------------------------------
// Save and load.

void CInstrument::Save(CStorage* s)
{
    // The order of writes is the file format: name, version, a count and boxes for each category,
    // the Output box, then the slot count, names and values. LoadContents reads in exactly this
    // order, so a change here needs a new version number and a matching branch there.
    s->WriteString(m_szPatchName);
    int version = kPatchFormatVersion;
    s->WriteInt(&version);
    for (int k = 0; k < kBoxCategories; k++) {
        const int c = kOrderSave[k];
        // Counts up to the first empty entry, so the number written always equals the number of
        // objects that follow. A reader given a larger count would take the next data for a box.
        int count = 0;
        while (count < m_iBoxCount[c] && m_pBoxes[c][count]) count++;
        s->WriteInt(&count);
        for (int i = 0; i < count; i++) s->WriteObject(m_pBoxes[c][i]);
    }
    if (m_pOutputBox) {
        s->WriteObject(m_pOutputBox);
    } else {
        // The reader expects an Output box in every patch, so a patch without one writes a
        // temporary default.
        COutputBox* empty = new COutputBox;
        s->WriteObject(empty);
        delete empty;
    }
    int slots = kAutomationSlots;
    s->WriteInt(&slots);
    // Only names the user chose are stored. An empty string tells the loader to keep the name
    // derived from the slot's targets.
    for (int i = 0; i < kAutomationSlots; i++)
        s->WriteString(m_Controls[i].m_bCustomName ? m_Controls[i].m_szLongName : "");
    for (int i = 0; i < kAutomationSlots; i++) {
        const CEventControl& slot = m_Controls[i];
        // The value keeps its place in the format, but the loader recomputes it from the first
        // target; the range is what has to be restored from here.
        float value = slot.m_pParam ? slot.m_pParam->m_fValue : 0.0f;
        float lo = slot.m_fRangeMin, hi = slot.m_fRangeMax;
        s->WriteFloat(&value);
        s->WriteFloat(&lo);
        s->WriteFloat(&hi);
    }
}

void CInstrument::Load(CStorage* s)
{
    NoteEdited();
    // While this is set, the calls to PrepareVoicesAhead from ResolveModulation, one per box,
    // leave the work undone. The single call at the end then sees the complete graph.
    m_bLoading = 1;
    LoadContents(s);
    m_bLoading = 0;
    PrepareVoicesAhead(this);
}

void CInstrument::LoadContents(CStorage* s)
{
    m_bLoadFailed = 0;
    ClearPatch();
    char name[256];
    s->ReadString(name, sizeof name);
    SetPatchName(name);
    int version = 0;
    s->ReadInt(&version);
    // Tested before the version is used. A failure here leaves an empty patch that bears whatever
    // name was read.
    if (s->ReadFailed()) {
        m_bLoadFailed = 1;
        return;
    }
    m_iLoadedVersion = version;

    // Boxes: a count outside 0..16 or a box that cannot be read makes the whole patch bad.
    for (int k = 0; k < kBoxCategories && !m_bLoadFailed; k++) {
        const int c = kOrderSave[k];
        int count = 0;
        s->ReadInt(&count);
        // The count is checked before any box is made, so damaged data cannot ask for more boxes
        // than a category holds.
        if (s->ReadFailed() || count < 0 || count > kMaxCategoryBoxes) {
            m_bLoadFailed = 1;
            break;
        }
        for (int i = 0; i < count; i++) {
            CBox* box = AddBox(kCategoryWords[c]);
            // Also fails if a patch nested inside the box could not be read. Boxes added so far
            // stay in the patch until the next ClearPatch; the caller learns of the failure from
            // m_bLoadFailed.
            if (!box || !s->ReadObject(box) || CPatchMachine::AnyLoadFailed(box)) {
                m_bLoadFailed = 1;
                break;
            }
        }
    }
    if (m_bLoadFailed) return;
    CBox* out = AddBox("Output");
    if (!out || !s->ReadObject(out)) {
        m_bLoadFailed = 1;
        return;
    }
    // Has to wait until every box exists, because a box may name one that comes later in the file:
    // a filter can have Modulator1 as a source, and modulators are read last.
    ResolveConnections();

    // Data older than version 3 carries no slot count and holds 32 slots.
    int count = 32;
    if (version >= 3) {
        for (int i = 0; i < kAutomationSlots; i++) m_Controls[i].Clear();
        s->ReadInt(&count);
    }
    if (count < 0) count = 0;

    // Parameters carry the slot they are linked to (stored indices are within 0..127).
    ForEachBox(kOrderSave, [&](CBox* b) {
        ForEachParam(b, [&](CMachine*, CParam* p) {
            int idx = p->m_iAutomationIndex;
            if (idx < -1 || idx >= kAutomationSlots) p->m_iAutomationIndex = idx = -1;
            // Links are made before names and ranges are read, because AddControlLink marks the
            // slot's name as not custom and derives it from the targets. In the other order, saved
            // names would be lost.
            if (idx != -1) m_Controls[idx].AddControlLink(idx, p);
        });
    });

    // Slot names, then values and ranges; entries beyond the 128 slots are read and dropped,
    // and a damaged count ends with the patch's data.
    if (version >= 1) {
        for (int i = 0; i < count; i++) {
            char text[256];
            s->ReadString(text, sizeof text);
            if (s->ReadFailed()) break;
            if (i < kAutomationSlots && text[0]) m_Controls[i].RenameControl(text);
        }
    }
    if (version >= 2) {
        for (int i = 0; i < count; i++) {
            float value = 0.0f, lo = 0.0f, hi = 1.0f;
            s->ReadFloat(&value);
            // Versions 2 to 4 store one float per slot, and their slots get the full range 0..1.
            if (version >= 5) {
                s->ReadFloat(&lo);
                s->ReadFloat(&hi);
            }
            if (s->ReadFailed()) break;
            if (i >= kAutomationSlots) continue;
            CEventControl& slot = m_Controls[i];
            slot.m_fRangeMin = 0.0f;
            slot.m_fRangeMax = 1.0f;
            // Both ends must lie within 0..1, or the full range is used; a value that is not a
            // number fails these comparisons as well. A reversed pair collapses to its upper end:
            // lo 0.8 and hi 0.3 give 0.3 for both.
            if (version >= 5 && lo >= 0.0f && lo <= 1.0f && hi >= 0.0f && hi <= 1.0f) {
                slot.m_fRangeMax = hi;
                slot.m_fRangeMin = lo < hi ? lo : hi;
            }
            // Must follow the range, which it divides by. With range 0.2..0.6 and the first target
            // at 0.4, the slot moves to (0.4 - 0.2) / 0.4 = 0.5. A slot without targets keeps its
            // own value.
            slot.ApplyLinkedControl();
        }
    }
}
