/*
 * Carries out the edits of a patch (wires, boxes, modules, automation links, sub-patch slots)
 * while the audio render may be running. An edit checks its arguments, opens a CPatchEditScope
 * around the changes the render could notice, and fills in a CPatchChange if the caller gave one.
 * The scope raises the busy and edit counters, waits for a running block and takes the engine
 * lock; its end undoes this and then reports the edit. A box taken out of the patch passes to the
 * change record, which deletes it later, or is deleted at once without a record.
 */
#include "PatchEdit.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "Box.h"
#include "EngineLock.h"
#include "EventControl.h"
#include "Instrument.h"
#include "InstrumentBank.h"
#include "Param.h"
#include "PatchMachine.h"
#include "Platform.h"
#include "Storage.h"
#include "KSynth.h"
#include "VoicesAhead.h"
#include "ModuleCarry.h"

namespace {

constexpr int kEditPollsPerSleep = 480000;
// Links one automation slot takes: one entry of the target list stays free.
constexpr int kMaxSlotLinks = kMaxControlTargets - 1;
// Patches that hold a patch through sub-patch modules, at most (programs nest two deep).
constexpr int kMaxEditOwners = 8;

// Polls until the word is zero. After every 480000 polls the thread sleeps for a millisecond, so a
// long wait gives the processor away. There is no time limit: whoever raised the word has to lower
// it.
void EditWaitForZero(const std::atomic<int>& word)
{
    for (int polls = 0; word.load() != 0;) {
        if (++polls >= kEditPollsPerSleep) {
            polls = 0;
            KSleepMs(1);
        }
    }
}

void SetPatchLockWord(CInstrument* patch, int value)
{
    if (!patch) return;
    int seen = __atomic_load_n(&patch->m_iLock, __ATOMIC_SEQ_CST);
    // A failed exchange puts the word's present value into `seen`, so the next try compares with
    // that.
    while (!__atomic_compare_exchange_n(&patch->m_iLock, &seen, value, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {}
}

// The box starts with no inputs: its module's list emptied and its names "none".
void EditEmptyInputs(CBox* box)
{
    if (!box) return;
    if (box->m_pMachine) {
        box->Connect(nullptr, 1.0f);
    } else {
        // Without a module there is no input list to empty, only the count saved in the box.
        box->m_iInputCount = 0;
        box->UpdateInputNames();
    }
}

// The place of the source in the input list of the box's module. It is -1 if the box, its module
// or the source is null, and callers take a negative result as "not connected".
int EditInputIndex(CBox* box, CBox* source)
{
    return box && box->m_pMachine && source ? box->m_pMachine->FindInputBox(source) : -1;
}

// Sets the amount of an input the box has, in its module and its saved copy.
void EditSetInputAmount(CBox* box, CBox* source, float amount)
{
    const int i = EditInputIndex(box, source);
    if (i < 0 || i >= kMaxInputs) return;
    box->m_pMachine->m_fAmounts[i] = amount;
    // The amount was written straight into the module, so the mix is prepared again and the box's
    // saved copy brought up to date.
    box->m_pMachine->PrepareMix();
    box->UpdateInputNames();
}

// Moves an input of the box to position `to` of its list (the inputs between move up by one).
void EditMoveInputTo(CBox* box, CBox* source, int to)
{
    int from = EditInputIndex(box, source);
    if (from < 0 || to < 0 || from == to) return;
    CMachine* m = box->m_pMachine;
    int count = m->m_iInputCount < kMaxBoxInputs ? m->m_iInputCount : kMaxBoxInputs;
    // A place beyond the end of the list leaves the order as it is.
    if (to >= count || from >= count) return;
    CBox* b = m->m_pInputs[from];
    const float a = m->m_fAmounts[from];
    // In the list A B C D, moving D from 3 to 1 shifts C and B up and gives A D B C; moving A from
    // 0 to 2 shifts B and C down and gives B C A D. Each amount travels with its box.
    if (from > to) {
        for (int i = from; i > to; i--) {
            m->m_pInputs[i] = m->m_pInputs[i - 1];
            m->m_fAmounts[i] = m->m_fAmounts[i - 1];
        }
    } else {
        for (int i = from; i < to; i++) {
            m->m_pInputs[i] = m->m_pInputs[i + 1];
            m->m_fAmounts[i] = m->m_fAmounts[i + 1];
        }
    }
    m->m_pInputs[to] = b;
    m->m_fAmounts[to] = a;
    // m_pFirstInput repeats entry 0 of the list and has to follow the new order.
    m->m_pFirstInput = m->m_pInputs[0];
    m->PrepareMix();
    box->UpdateInputNames();
}

bool EditCanBeStereo(const CBox* box)
{
    return box && box->m_pMachine && (box->m_pMachine->m_iFlags & kMachineStereoChoice);
}

void EditMakeStereo(CBox* box)
{
    // The channel count is held twice, in the box and in its module, and both must agree. The box
    // must not be null.
    box->m_iChannels = 2;
    if (box->m_pMachine) box->m_pMachine->m_iChannels = 2;
}

bool EditHasSource(const CParam* p, const char* name)
{
    // Compares no more characters than a stored source name can have, so a longer box name still
    // matches its shortened copy.
    for (int j = 0; j < p->m_iSourceCount && j < kMaxModSources; j++)
        if (std::strncmp(p->m_szSources[j], name, kSourceNameSize - 1) == 0) return true;
    return false;
}

// Room for every box's inputs (the patch's boxes and the Output box, 16 inputs each).
constexpr int kEditMaxListed = (kBoxCategories * kMaxCategoryBoxes + 1) * kMaxBoxInputs;
// Modulation targets a bypass carries over.
constexpr int kEditMaxTargets = 1024;

template <class F>
void ForEachPatchParam(CInstrument* patch, F f)
{
    // Null boxes, modules and parameters are passed over, so f gets a real parameter each time.
    if (!patch) return;
    static const int kAll[kBoxCategories] = {0, 1, 2, 3, 4, 5};
    patch->ForEachBox(kAll, [&](CBox* b) {
        for (int c = 0; b && c < b->m_iCount && c < kMaxBoxCandidates; c++) {
            CMachine* m = b->m_pCandidates[c];
            for (int i = 0; m && i < m->m_iParamCount && i < kMaxParams; i++)
                if (m->m_pParams[i]) f(m->m_pParams[i]);
        }
    });
}

// (value - min) / (max - min) of a range mapped into another, for a parameter's settings move.
float MapParamRange(float v, const CParam* from, const CParam* to)
{
    const float span = from->m_fMax - from->m_fMin;
    // The value keeps its relative place: 5 in 0..10 gives t = 0.5 and so 0 in -1..1. A source
    // range of zero width gives the target's minimum, as does a result that is not finite. Nothing
    // is clamped, so a value outside the one range lands outside the other.
    const float t = span != 0.0f ? (v - from->m_fMin) / span : 0.0f;
    const float r = to->m_fMin + t * (to->m_fMax - to->m_fMin);
    return std::isfinite(r) ? r : to->m_fMin;
}

int ClampSubPatchSlot(const CPatchMachine* pm, int slot)
{
    // The upper bound is applied before the lower one: with no slots `last` is -1, and the second
    // test still brings the result to 0.
    const int last = pm->GetSlotCount() - 1;
    if (slot > last) slot = last;
    if (slot < 0) slot = 0;
    return slot;
}

// The selected slot, its range and the controls' names and ranges (render kept out).
void SyncSubPatchLocked(CPatchMachine* pm, bool attach)
{
    // The caller holds the edit scope. The selection is brought up to date first, because the
    // lines below read m_iSelected.
    pm->UpdateSelectedPatch();
    if (pm->m_pPatch) {
        // Slots count from 0, so 4 slots give the parameter a top value of 3.
        pm->m_pPatch->m_fMax = float(pm->GetSlotCount() - 1);
        // Only a caller that passes `attach` has the parameter moved to the selected slot, and
        // only if the two differ.
        if (attach && pm->m_pPatch->m_fValue != float(pm->m_iSelected)) pm->m_pPatch->SetValue(float(pm->m_iSelected));
    }
    pm->m_bChanged = 0;
    CopyControlParams(pm, pm->GetSlotBox(pm->m_iSelected), false);
    // An unnamed control keeps a blank name: a knob shows no caption for an empty one.
    for (int i = 0; i < kSubPatchControls; i++)
        if (!pm->m_szControlShort[i][0]) std::snprintf(pm->m_szControlShort[i], kControlShortNameSize, " ");
}

}   // namespace

// ---------------------------------------------------------------------------------------
// The scope.

void CPatchEditGate::MarkEditing(CInstrument* patch, bool on)
{
    // The mark is the patch's lock word: 1 during an edit, 0 after it.
    SetPatchLockWord(patch, on ? 1 : 0);
}

// Keeps the render out for an edit: raise the counters, wait for the render to leave, mark the
// patch, then take the engine lock. A null synth or gate leaves out its own steps. Each call needs
// a PatchEditLeave with the same synth, gate and patch, with `release` equal to `take` and the
// same `editing`; otherwise a counter, the mark or the lock stays held.
void PatchEditEnter(KSynth* synth, CPatchEditGate* gate, CInstrument* patch, bool take, bool editing)
{
    // The render checks the busy counter and the gate's edit counter after it raised the
    // audio-busy word; both are raised before the word is drained, so a call that came in
    // meanwhile either sees them and leaves, or is waited for.
    if (synth) synth->SetBusy(true);
    if (gate) gate->m_iEditCounter.fetch_add(1);
    if (gate) EditWaitForZero(gate->m_iAudioBusy);
    // The audio-busy word is the editor's: a block that began before the editor was known to
    // the engine (an edit while the editor opens) never raised it, so wait for that block too.
    if (synth) synth->WaitForBlockEnd();
    if (editing) {
        if (gate)
            gate->MarkEditing(patch, true);
        else
            SetPatchLockWord(patch, 1);
    }
    // Takes the word, or joins it when this thread holds it already (an enclosing edit, load
    // or skin change): the join only deepens the hold, so the matching leave cannot free it.
    if (take) EngineLockTake();
}

void PatchEditLeave(KSynth* synth, CPatchEditGate* gate, CInstrument* patch, bool release, bool editing, bool edited)
{
    // In the reverse order of the enter: the patch's editing mark is cleared while the busy
    // counter still keeps the render out, which reads that mark every block.
    if (release) EngineLockRelease();
    if (gate) gate->m_iEditCounter.fetch_sub(1);
    if (editing) {
        if (gate)
            gate->MarkEditing(patch, false);
        else
            SetPatchLockWord(patch, 0);
    }
    if (synth) synth->SetBusy(false);
    // The report comes last, after the render has been let in again. A caller that passes false
    // for `edited` reports the edit itself, as the scope's destructor does.
    if (edited) NotePatchChanged(synth, patch);
}

void NotePatchChanged(KSynth* synth, CInstrument* patch)
{
    // A null synth keeps the edit from the host; the patches below are marked all the same.
    if (synth) synth->NoteEdit();
    // The patch and every patch that plays it through a sub-patch module.
    for (int n = 0; patch && n < kMaxEditOwners; n++) {
        patch->NoteEdited();
        // The walk goes from the patch to the sub-patch module that holds it and on to that
        // module's own patch. It ends at a patch without an owner, at one that would own itself,
        // or after eight steps.
        CPatchMachine* owner = patch->m_pParent;
        CInstrument* up = owner ? owner->m_pInstrument : nullptr;
        patch = up != patch ? up : nullptr;
    }
}

// Both flags start as true, so an edit is reported to the patch and the host unless a flag is
// cleared before the scope ends.
CPatchEditScope::CPatchEditScope(KSynth* synth, CPatchEditGate* gate, CInstrument* patch)
    : m_pSynth(synth), m_pGate(gate), m_pPatch(patch), m_bEdited(true), m_bReportHost(true)
{
    PatchEditEnter(m_pSynth, m_pGate, m_pPatch, true, true);
}

CPatchEditScope::~CPatchEditScope()
{
    // The leave is told not to report the edit: the next line does that, since it may have to
    // leave out the host.
    PatchEditLeave(m_pSynth, m_pGate, m_pPatch, true, true, false);
    if (m_bEdited) NotePatchChanged(m_bReportHost ? m_pSynth : nullptr, m_pPatch);
}

// ---------------------------------------------------------------------------------------
// The change record.

CPatchChange::CPatchChange()
    : m_pAdded{}, m_iAdded(0), m_pRemoved{}, m_iRemoved(0), m_pMoved{}, m_iMoved(0), m_bRewired(false), m_iResult(0)
{
}

// The record owns the boxes taken out of the patch. They live until it is destroyed, which gives a
// view that still holds one the time to let go of it.
CPatchChange::~CPatchChange()
{
    for (int i = 0; i < m_iRemoved; i++) delete m_pRemoved[i];
}

void CPatchChange::Added(CBox* box)
{
    // A box beyond the record's room is just not listed; the record does not own added boxes, so
    // nothing is deleted.
    if (box && m_iAdded < kPatchChangeBoxes) m_pAdded[m_iAdded++] = box;
}

void CPatchChange::Moved(CBox* box)
{
    if (box && m_iMoved < kPatchChangeBoxes) m_pMoved[m_iMoved++] = box;
}

void CPatchChange::Removed(CBox* box)
{
    // A record without room keeps the box out of the patch and deletes it at once (no view
    // can hold what it never heard of).
    if (!box) return;
    if (m_iRemoved < kPatchChangeBoxes)
        m_pRemoved[m_iRemoved++] = box;
    else
        delete box;
}

// ---------------------------------------------------------------------------------------
// Wires.

void CPatchEdit::ConnectInput(const char* target, const char* source, float amount, CPatchChange* change)
{
    if (!m_pPatch || !target || !source) return;
    CPatchEditScope scope(m_pSynth, m_pGate, m_pPatch);
    const int made = m_pPatch->ConnectByName(target, source, amount);
    CBox* t = m_pPatch->FindBox(target);
    CBox* s = m_pPatch->FindBox(source);
    CMachine* sm = s ? s->m_pMachine : nullptr;
    CMachine* tm = t ? t->m_pMachine : nullptr;
    // A new wire from a stereo source turns the target stereo if its module offers the choice.
    // Connect below makes the same wire but leaves the channel counts alone.
    if (made && sm && tm && sm->m_iChannels == 2 && tm->m_iChannels != 2 && (tm->m_iFlags & kMachineStereoChoice)) {
        t->m_iChannels = 2;
        tm->m_iChannels = 2;
    }
    if (change) {
        change->m_iResult = made;
        change->m_bRewired = true;
    }
}

void CPatchEdit::Connect(const char* target, const char* source, float amount, CPatchChange* change)
{
    if (!m_pPatch || !target || !source) return;
    CPatchEditScope scope(m_pSynth, m_pGate, m_pPatch);
    const int made = m_pPatch->ConnectByName(target, source, amount);
    if (change) {
        change->m_iResult = made;
        change->m_bRewired = true;
    }
}

void CPatchEdit::ToggleInput(CBox* target, CBox* source, float amount, CPatchChange* change)
{
    if (!target || !source) return;
    CPatchEditScope scope(m_pSynth, m_pGate, m_pPatch);
    // Connect toggles: a source the target has already is taken out. InsertAhead counts on a true
    // result for a removal as well, so a result of 1 does not tell that the wire now exists.
    const bool made = target->Connect(source, amount);
    if (change) {
        change->m_iResult = made ? 1 : 0;
        change->m_bRewired = true;
    }
}

void CPatchEdit::ToggleModSourceDepth(CParam* param, CBox* box, const char* source, float depth, CPatchChange* change)
{
    if (!param || !source) return;
    CPatchEditScope scope(m_pSynth, m_pGate, m_pPatch);
    // The count before the toggle tells an added source from a removed one: going from 2 to 3
    // gives the result 1, from 3 to 2 gives 0.
    const int before = param->m_iSourceCount;
    param->ToggleModSource(source);
    // A repeated toggle took the source away: only a remaining last source gets the depth.
    if (param->m_iSourceCount >= 1 && param->m_iSourceCount <= kMaxModSources)
        param->m_fAmounts[param->m_iSourceCount - 1] = depth;
    // The toggle works with the source's name, so the box's modulation has to be resolved again
    // after it.
    if (m_pPatch) m_pPatch->ResolveModulation(box);
    if (change) {
        change->m_iResult = param->m_iSourceCount == before + 1 ? 1 : 0;
        change->m_bRewired = true;
    }
}

void CPatchEdit::CopyParamSettings(CParam* target, CParam* source, CPatchChange* change)
{
    if (change) change->m_iResult = 0;
    // A parameter copied onto itself would lose its own sources in the clearing below, so it is
    // refused.
    if (!target || !source || target == source) return;
    CPatchEditScope scope(m_pSynth, m_pGate, m_pPatch);
    // The target's old routing goes completely, with pointers, names and count, so that nothing of
    // it stays in the slots beyond the new count.
    target->SetModSource(-1, nullptr, 0.0f);
    target->m_iSourceCount = 0;
    for (int i = 0; i < kMaxModSources; i++) {
        target->m_pSources[i] = nullptr;
    }
    target->m_szSources.ClearAll();
    target->UpdateModBuffer();
    // The count is held to 0..kMaxModSources before it is used to index the source lists.
    int count = source->m_iSourceCount;
    if (count < 0) count = 0;
    if (count > kMaxModSources) count = kMaxModSources;
    for (int i = 0; i < count; i++) target->SetModSource(i, source->m_pSources[i], source->m_fAmounts[i]);
    target->m_iSourceCount = count;
    target->UpdateModBuffer();
    // The value keeps its relative place in the range: 0.25 on a 0..1 parameter becomes 25 on a
    // 0..100 one.
    target->SetValue(MapParamRange(source->m_fValue, source, target));
    // The second value comes along only if both parameters can be split and the source is split
    // now. Otherwise a target that can be split goes back to a single value.
    if (target->m_iFlags & kParamSplit) {
        if (source->m_bStereo && (source->m_iFlags & kParamSplit)) {
            target->SetSecondValue(MapParamRange(source->m_fValue2, source, target));
            target->m_bStereo = source->m_bStereo;
        } else {
            target->m_bStereo = 0;
        }
        target->m_iEditSide = source->m_iEditSide;
    }
    // The automation link is moved, not copied: the target takes the slot number and the source
    // gives it up. The slots' target lists are not touched here; the source's index of -1 is what
    // PruneControlLinks later recognises as a stale entry.
    target->m_iAutomationIndex = source->m_iAutomationIndex;
    target->m_bHasControl = source->m_iAutomationIndex != -1 ? 1 : 0;
    source->m_iAutomationIndex = -1;
    source->m_bHasControl = 0;
    target->m_bChanged = 1;
    source->m_bChanged = 1;
    if (change) {
        change->m_iResult = 1;
        change->m_bRewired = true;
    }
}

void CPatchEdit::ClearPatch(CPatchChange* change)
{
    if (!m_pPatch) return;
    CPatchEditScope scope(m_pSynth, m_pGate, m_pPatch);
    m_pPatch->ClearPatch();
    if (change) {
        change->m_iResult = 1;
        change->m_bRewired = true;
    }
}

void CPatchEdit::AddBox(const char* category, const char* type, CPatchChange* change)
{
    if (change) change->m_iResult = 0;
    if (!m_pPatch || !category) return;
    CBox* box;
    {
        // A second Output box replaces the first, which the render may be pulling.
        CPatchEditScope scope(m_pSynth, m_pGate, m_pPatch);
        box = m_pPatch->AddBox(category);
        // Without a new box the patch is as it was, so there is no edit to report.
        if (!box) scope.Unchanged();
    }
    if (!box) return;
    if (type && type[0]) {
        // A type the box does not have leaves the selection made when the box was built.
        const int row = box->FindMachine(type);
        if (row >= 0) box->SelectMachine(row);
    }
    if (change) {
        change->Added(box);
        change->m_iResult = 1;
    }
}

void CPatchEdit::ClearInputs(CBox* box, CPatchChange* change)
{
    if (!box) return;
    CPatchEditScope scope(m_pSynth, m_pGate, m_pPatch);
    EditEmptyInputs(box);
    if (change) change->m_bRewired = true;
}

void CPatchEdit::ToggleModSource(CParam* param, CBox* box, const char* source, CPatchChange* change)
{
    if (!param || !source) return;
    CPatchEditScope scope(m_pSynth, m_pGate, m_pPatch);
    // A ninth source is not stored; the parameter's list stays as it was.
    const bool taken = param->ToggleModSource(source);
    if (m_pPatch) m_pPatch->ResolveModulation(box);
    if (change) {
        change->m_iResult = taken ? 1 : 0;
        change->m_bRewired = true;
    }
}

void CPatchEdit::RemoveWire(CBox* box, CBox* source, CParam* param, CPatchChange* change)
{
    if (!source) return;
    CPatchEditScope scope(m_pSynth, m_pGate, m_pPatch);
    // Both kinds of wire are removed by a toggle, so the wire has to exist: toggling one that is
    // not there would make it.
    if (param) {
        param->ToggleModSource(source->m_szName);
        if (m_pPatch && box) m_pPatch->ResolveModulation(box);
    } else if (box) {
        box->Connect(source, 1.0f);
    }
    if (change) change->m_bRewired = true;
}

void CPatchEdit::SetWireAmount(CBox* box, CBox* source, CParam* param, float amount, CPatchChange* change)
{
    if (!source) return;
    CPatchEditScope scope(m_pSynth, m_pGate, m_pPatch);
    if (param) {
        // Modulation wires are found by the source's box pointer, not by its name, so a source
        // that is not resolved keeps its amount.
        for (int j = 0; j < param->m_iSourceCount && j < kMaxModSources; j++)
            if (param->m_pSources[j] == source) param->m_fAmounts[j] = amount;
    } else {
        const int i = EditInputIndex(box, source);
        // Without such an audio wire the change record stays as the caller passed it.
        if (i < 0 || i >= kMaxInputs) return;
        box->m_pMachine->m_fAmounts[i] = amount;
        box->m_pMachine->PrepareMix();
        box->UpdateInputNames();
    }
    if (change) change->m_bRewired = true;
}

// ---------------------------------------------------------------------------------------
// Boxes.

void CPatchEdit::AddNewBox(const char* category, const char* type, bool stereo, CPatchChange* change)
{
    if (change) change->m_iResult = 0;
    if (!m_pPatch || !category) return;
    // Nothing reaches the new box until it is wired: no scope, but the edit is reported.
    CBox* box = m_pPatch->AddBox(category);
    if (!box) return;
    if (type && type[0]) {
        // The type is looked up among the candidates of the new box; an unknown one keeps the
        // module selected already.
        const int row = box->FindMachine(type);
        if (row >= 0) box->SelectMachine(row);
    }
    if (stereo) EditMakeStereo(box);
    EditEmptyInputs(box);
    NotePatchChanged(m_pSynth, m_pPatch);
    if (change) {
        change->Added(box);
        change->m_iResult = 1;
    }
}

void CPatchEdit::DeleteBox(CBox* box, CPatchChange* change)
{
    // The Output box is refused, as is a box that the patch does not hold.
    if (!m_pPatch || !box || box == m_pPatch->GetOutputBox() || m_pPatch->FindBoxCategory(box) < 0) return;
    {
        CPatchEditScope scope(m_pSynth, m_pGate, m_pPatch);
        // DetachBox goes by the name, so it runs while the box is still in the patch. The box's
        // own inputs are emptied next, and only then is it taken out of its category.
        m_pPatch->DetachBox(box->m_szName);
        EditEmptyInputs(box);
        m_pPatch->RemoveBox(box);
    }
    // The box is deleted after the scope has ended, when it is out of the patch.
    if (change) {
        change->m_bRewired = true;
        change->Removed(box);
    } else {
        delete box;
    }
}

// Takes a box out and wires its inputs to the boxes it fed: with A and B into the box and the box
// into C, C is then fed by A and B. The caller lends both lists. `fed` needs room for
// kEditMaxListed entries, and a smaller fedCapacity ends the call with nothing changed, because
// GetOutputBoxes is given no limit.
void CPatchEdit::RemoveJoiningInputs(CBox* box, CBox** inputs, CBox** fed, int fedCapacity, CPatchChange* change)
{
    if (!m_pPatch || !box || !inputs || !fed || fedCapacity < kEditMaxListed || box == m_pPatch->GetOutputBox() ||
        m_pPatch->FindBoxCategory(box) < 0)
        return;
    {
        CPatchEditScope scope(m_pSynth, m_pGate, m_pPatch);
        int inputCount = 0, fedCount = 0;
        // Both lists are read before the box is detached, which takes away the wires they are made
        // from.
        m_pPatch->GetInputBoxes(box->m_szName, inputs, &inputCount);
        m_pPatch->GetOutputBoxes(box->m_szName, fed, &fedCount);
        CInstrument::RemoveFromBoxList(fed, nullptr, &fedCount, box);
        m_pPatch->DetachBox(box->m_szName);
        EditEmptyInputs(box);
        m_pPatch->RemoveBox(box);
        for (int i = 0; i < inputCount; i++) m_pPatch->ConnectOutputs(inputs[i], fed, fedCount);
    }
    if (change) {
        change->m_bRewired = true;
        change->Removed(box);
    } else {
        delete box;
    }
}

void CPatchEdit::SwitchModule(CBox* box, int row, bool enabled, CPatchChange* change)
{
    if (change) change->m_iResult = 0;
    // Selecting the present row again is refused too, with the result 0.
    if (!box || row == box->m_iSelected || row < 0 || row >= box->m_iCandidateCount || row >= kMaxBoxCandidates ||
        !box->m_pCandidates[row])
        return;
    CPatchEditScope scope(m_pSynth, m_pGate, m_pPatch);
    // Settings are carried over only in a box whose name contains "Filter", and only between two
    // different modules that both belong to the family. The old module stays among the box's
    // candidates, so its settings can still be read after the switch.
    const bool filterBox = std::strstr(box->m_szName, "Filter") != nullptr;
    CMachine* old = box->m_pMachine;
    box->SelectMachine(row);
    CMachine* now = box->m_pMachine;
    if (filterBox && old && now && old != now && CarriesModuleSettings(old) && CarriesModuleSettings(now))
        CarryModuleSettings(m_pPatch ? m_pPatch : now->m_pInstrument, box, old, now);
    box->Enable(enabled);
    // Only the two lowest mode bits outlast a change of module: 7 becomes 3.
    box->m_iModeBits &= 3;
    // A module without the stereo choice takes the box back to one channel; one that has the
    // choice leaves the box's count alone.
    if (!now || !(now->m_iFlags & kMachineStereoChoice)) {
        box->m_iChannels = 1;
        if (now) now->m_iChannels = 1;
    }
    if (change) change->m_iResult = 1;
}

// Loads a preset but keeps the modulation wiring the module has now: the routing is saved, the
// preset loaded, and the routing written back over what the load left. `backup` has to hold the
// module's state from before the call. If there is no memory for the saved routing, both loops are
// skipped and the routing stays as the load left it.
void CPatchEdit::LoadModulePreset(CMachine* module, CStorage* file, CStorage* backup, CPatchChange* change)
{
    if (change) change->m_iResult = 0;
    if (!module || !file || !backup) return;
    CPatchEditScope scope(m_pSynth, m_pGate, m_pPatch);
    // The routing each parameter has now.
    struct Routing {
        CBox* sources[kMaxModSources];
        char names[kMaxModSources][kSourceNameSize];
        float amounts[kMaxModSources];
        int count;
        uint8_t modulated;
    };
    Routing* saved = new (std::nothrow) Routing[kMaxParams];
    const int before = module->m_iParamCount < kMaxParams ? module->m_iParamCount : kMaxParams;
    for (int j = 0; saved && j < before; j++) {
        // A missing parameter is saved as an empty routing, so that index j means the same
        // parameter in both loops.
        const CParam* p = module->m_pParams[j];
        Routing& r = saved[j];
        r.count = p ? (p->m_iSourceCount < 0                    ? 0
                           : p->m_iSourceCount > kMaxModSources ? kMaxModSources
                                                                : p->m_iSourceCount)
                    : 0;
        r.modulated = p ? p->m_bModulated : 0;
        for (int i = 0; i < kMaxModSources; i++) {
            r.sources[i] = p ? p->m_pSources[i] : nullptr;
            const char* name = p ? p->m_szSources[i] : "";
            const size_t len = strnlen(name, kSourceNameSize - 1);
            std::memcpy(r.names[i], name, len);
            r.names[i][len] = 0;
            r.amounts[i] = p ? p->m_fAmounts[i] : 0.0f;
        }
    }
    module->Load(file);
    const bool failed = file->m_bError != 0;
    if (failed) {
        // A damaged preset leaves the module as it was.
        backup->Rewind();
        module->Load(backup);
    }
    const int after = module->m_iParamCount < kMaxParams ? module->m_iParamCount : kMaxParams;
    // A load may change the number of parameters, so only the indices that exist both before and
    // after it are restored.
    for (int j = 0; saved && j < before && j < after; j++) {
        CParam* p = module->m_pParams[j];
        if (!p) continue;
        const Routing& r = saved[j];
        // With no earlier sources the slots stay as the load filled them; the count of 0 set below
        // puts them outside the list.
        if (r.count > 0) {
            for (int i = 0; i < kMaxModSources; i++) {
                p->m_pSources[i] = r.sources[i];
                p->m_szSources.Set(i, r.names[i]);
                p->m_fAmounts[i] = r.amounts[i];
            }
        }
        p->m_bModulated = r.modulated;
        p->m_iSourceCount = r.count;
        // The fields were written directly, so the modulation buffer and the change marks have to
        // be brought up to date by hand.
        p->UpdateModBuffer(true);
        p->m_bValueChanged = 1;
        p->RequestRefresh();
    }
    delete[] saved;
    if (change) change->m_iResult = failed ? 0 : 1;
}

void CPatchEdit::CloneBox(CBox* box, int x, int y, CPatchChange* change)
{
    if (change) change->m_iResult = 0;
    if (!m_pPatch || !box || box == m_pPatch->GetOutputBox()) return;
    // A box that is in none of the categories cannot be cloned, since the category word is what
    // makes the new one.
    const int category = m_pPatch->FindBoxCategory(box);
    if (category < 0) return;
    // The clone is unconnected, so it is added before the scope (building every candidate of
    // a category takes long); its settings are read from the source box's modules, which the
    // render writes while it plays: the copy runs in the scope.
    CBox* clone = m_pPatch->AddBox(kCategoryWords[category]);
    if (!clone) return;
    CPatchEditScope scope(m_pSynth, m_pGate, m_pPatch);
    EditEmptyInputs(clone);
    clone->m_iX = x;
    clone->m_iY = y;
    // The same row has to be selected before CopyParams, which copies between the two selected
    // modules.
    if (box->m_iSelected >= 0 && box->m_iSelected < clone->m_iCandidateCount) clone->SelectMachine(box->m_iSelected);
    clone->m_bEditorFlag2 = box->m_bEditorFlag2;
    if (clone->m_pMachine && box->m_pMachine) clone->m_pMachine->CopyParams(box->m_pMachine);
    clone->m_bPanelOpen = box->m_bPanelOpen;
    clone->m_iModeBits = box->m_iModeBits;
    clone->m_iChannels = box->m_iChannels;
    if (clone->m_pMachine) clone->m_pMachine->m_iChannels = box->m_iChannels;
    if (change) {
        change->Added(clone);
        change->m_iResult = 1;
    }
}

void CPatchEdit::BypassBox(CBox* old, CPatchChange* change)
{
    if (!m_pPatch || !old || old == m_pPatch->GetOutputBox() || m_pPatch->FindBoxCategory(old) < 0) return;
    CPatchEditScope scope(m_pSynth, m_pGate, m_pPatch);
    CBox* inputs[kMaxBoxInputs];
    float inputAmounts[kMaxBoxInputs];
    int inputCount = 0;
    m_pPatch->GetInputBoxes(old->m_szName, inputs, &inputCount);
    m_pPatch->GetInputAmounts(old->m_szName, inputAmounts);
    // These lists are static and shared by all calls; the engine lock held by the scope keeps two
    // threads from filling them at once.
    static CBox* outputs[kEditMaxListed];
    static float outputAmounts[kEditMaxListed];
    int outputCount = 0;
    m_pPatch->GetOutputBoxes(old->m_szName, outputs, &outputCount);
    m_pPatch->GetOutputAmounts(old->m_szName, outputAmounts);
    static CBox* targetBoxes[kEditMaxTargets];
    static CParam* targetParams[kEditMaxTargets];
    static float targetDepths[kEditMaxTargets];
    int targetCount = 0;
    m_pPatch->GetModulationTargets(old->m_szName, targetBoxes, targetParams, targetDepths, &targetCount,
                                   kEditMaxTargets);

    // The wires, amounts and targets have all been read by now; from here on they are taken apart.
    m_pPatch->DetachBox(old->m_szName);
    EditEmptyInputs(old);
    m_pPatch->RemoveBox(old);
    // A box wired to itself is in its own lists and would be wired up again after its removal.
    CInstrument::RemoveFromBoxList(inputs, inputAmounts, &inputCount, old);
    CInstrument::RemoveFromBoxList(outputs, outputAmounts, &outputCount, old);
    for (int o = 0; o < outputCount; o++) {
        CBox* out = outputs[o];
        for (int i = 0; i < inputCount; i++) {
            CBox* in = inputs[i];
            // A wire that exists already is left alone, because Connect would take it out again.
            // No box is wired to itself either.
            if (in == out || EditInputIndex(out, in) >= 0) continue;
            out->Connect(in, inputAmounts[i] * outputAmounts[o]);
        }
    }
    for (int t = 0; t < targetCount; t++) {
        CBox* target = targetBoxes[t];
        CParam* p = targetParams[t];
        if (target == old) continue;   // its parameters went with it
        for (int i = 0; i < inputCount; i++) {
            // ToggleModSource would remove a source the parameter has already.
            if (EditHasSource(p, inputs[i]->m_szName)) continue;
            // A full source list refuses the new one; going on would overwrite the depth of the
            // last source it holds.
            if (!p->ToggleModSource(inputs[i]->m_szName)) continue;
            const int last = p->m_iSourceCount - 1;
            if (last >= 0 && last < kMaxModSources) p->m_fAmounts[last] = inputAmounts[i] * targetDepths[t];
            m_pPatch->ResolveModulation(target);
        }
    }
    if (change) {
        change->m_bRewired = true;
        change->Removed(old);
    } else {
        delete old;
    }
}

// Puts `box` in the place of `old`: it first copies the inputs and amounts, then has the patch
// redirect the references, and only then takes the old box out.
void CPatchEdit::ReplaceBox(CBox* old, CBox* box, CPatchChange* change)
{
    if (!m_pPatch || !old || !box || old == box || old == m_pPatch->GetOutputBox()) return;
    CPatchEditScope scope(m_pSynth, m_pGate, m_pPatch);
    int count = old->m_iInputCount < kMaxBoxInputs ? old->m_iInputCount : kMaxBoxInputs;
    if (count < 0) count = 0;
    // The new box turns stereo if the old one was or if one of the inputs is, provided that its
    // module offers the choice.
    bool stereo = old->m_iChannels == 2;
    for (int i = 0; i < count; i++) {
        box->m_pInputBoxes[i] = old->m_pInputBoxes[i];
        box->m_fInputAmounts[i] = old->m_fInputAmounts[i];
        if (old->m_pInputBoxes[i] && old->m_pInputBoxes[i]->m_iChannels == 2) stereo = true;
    }
    box->m_iInputCount = count;
    // Every reference to the old box (inputs, modulation sources) now names the new one;
    // ReplaceBox hands every box's inputs to its module, the new box's included.
    m_pPatch->ReplaceBox(old, box);
    static const int kAll[kBoxCategories] = {0, 1, 2, 3, 4, 5};
    // The source names have to agree with the source pointers: wherever a modulation source points
    // to the new box, the box's name is stored beside it. Unselected candidates are covered as
    // well, since they can be selected later.
    m_pPatch->ForEachBox(kAll, [box](CBox* b) {
        for (int c = 0; c < b->m_iCandidateCount && c < kMaxBoxCandidates; c++) {
            CMachine* m = b->m_pCandidates[c];
            for (int i = 0; m && i < m->m_iParamCount && i < kMaxParams; i++) {
                CParam* p = m->m_pParams[i];
                for (int j = 0; p && j < p->m_iSourceCount && j < kMaxModSources; j++)
                    if (p->m_pSources[j] == box) p->m_szSources.Set(j, box->m_szName);
            }
        }
    });
    box->UpdateInputNames();
    if (stereo && box->m_pMachine && box->m_pMachine->m_iChannels != 2 && EditCanBeStereo(box)) EditMakeStereo(box);
    m_pPatch->RemoveBox(old);
    if (change) {
        change->m_bRewired = true;
        change->Removed(old);
        change->m_iResult = 1;
    } else {
        delete old;
    }
}

// Exchanges two boxes of which one feeds the other: A into y into x into C becomes A into x into y
// into C. `backward` pairs b with its first input, otherwise b is paired with the first box it
// feeds. Neither b nor that fed box may be the Output box.
void CPatchEdit::SwapBox(CBox* b, bool backward, CPatchChange* change)
{
    if (!m_pPatch) return;
    CPatchEditScope scope(m_pSynth, m_pGate, m_pPatch);
    // x is the later box of the pair and y the one that feeds it. Both stay null if there is no
    // partner.
    CBox* x = nullptr;
    CBox* y = nullptr;
    static CBox* listed[kEditMaxListed];
    if (b && b != m_pPatch->GetOutputBox()) {
        if (backward) {
            CBox* inputs[kMaxBoxInputs];
            int n = 0;
            m_pPatch->GetInputBoxes(b->m_szName, inputs, &n);
            if (n > 0) {
                x = b;
                y = inputs[0];
            }
        } else {
            int n = 0;
            m_pPatch->GetOutputBoxes(b->m_szName, listed, &n);
            if (n > 0 && listed[0] != m_pPatch->GetOutputBox()) {
                x = listed[0];
                y = b;
            }
        }
    }
    if (!x || !y || x == y) {
        // There is nothing to exchange and nothing was changed, so no edit is reported.
        scope.Unchanged();
        return;
    }
    CBox* xIn[kMaxBoxInputs];
    float xInAmounts[kMaxBoxInputs];
    int xInCount = 0;
    CBox* yIn[kMaxBoxInputs];
    float yInAmounts[kMaxBoxInputs];
    int yInCount = 0;
    // All wires of both boxes are read before the first one is cut.
    m_pPatch->GetInputBoxes(x->m_szName, xIn, &xInCount);
    m_pPatch->GetInputAmounts(x->m_szName, xInAmounts);
    m_pPatch->GetInputBoxes(y->m_szName, yIn, &yInCount);
    m_pPatch->GetInputAmounts(y->m_szName, yInAmounts);
    // The amount of the wire from y to x is used again for the wire from x to y; it is 1 if the
    // module does not list y.
    const int gIndex = EditInputIndex(x, y);
    const float g = gIndex >= 0 ? x->m_pMachine->m_fAmounts[gIndex] : 1.0f;
    // The boxes each one feeds, with the amount and the place it has in their lists.
    static CBox* xOut[kEditMaxListed];
    static float xOutAmounts[kEditMaxListed];
    static int xOutPlaces[kEditMaxListed];
    static CBox* yOut[kEditMaxListed];
    static float yOutAmounts[kEditMaxListed];
    static int yOutPlaces[kEditMaxListed];
    int xOutCount = 0, yOutCount = 0;
    m_pPatch->GetOutputBoxes(x->m_szName, xOut, &xOutCount);
    m_pPatch->GetOutputAmounts(x->m_szName, xOutAmounts);
    m_pPatch->GetOutputBoxes(y->m_szName, yOut, &yOutCount);
    m_pPatch->GetOutputAmounts(y->m_szName, yOutAmounts);
    for (int i = 0; i < xOutCount; i++) xOutPlaces[i] = EditInputIndex(xOut[i], x);
    for (int i = 0; i < yOutCount; i++) yOutPlaces[i] = EditInputIndex(yOut[i], y);

    EditEmptyInputs(x);
    EditEmptyInputs(y);
    // Emptying the inputs cuts only the incoming wires; the outgoing ones are cut at each box that
    // was fed.
    for (int i = 0; i < xOutCount; i++) m_pPatch->DisconnectBox(xOut[i], x);
    for (int i = 0; i < yOutCount; i++) m_pPatch->DisconnectBox(yOut[i], y);

    // The two boxes change places.
    const int xx = x->m_iX, xy = x->m_iY;
    x->m_iX = y->m_iX;
    x->m_iY = y->m_iY;
    y->m_iX = xx;
    y->m_iY = xy;

    // X now comes before Y; each takes the other's place in the lists of the boxes fed.
    for (int i = 0; i < yInCount; i++)
        if (yIn[i] != x) x->Connect(yIn[i], yInAmounts[i]);
    for (int i = 0; i < xOutCount; i++) {
        // Passes over y itself, which x may have fed back into, and a box that has y as an input
        // by now: a second Connect would take that wire out.
        if (xOut[i] == y || EditInputIndex(xOut[i], y) >= 0) continue;
        // A new input does not take the old one's position by itself, so y is moved to where x
        // stood in the list.
        if (xOut[i]->Connect(y, xOutAmounts[i])) EditMoveInputTo(xOut[i], y, xOutPlaces[i]);
    }
    y->Connect(x, g);
    // The other inputs of x now go to y, which has taken its position in the chain.
    for (int i = 0; i < xInCount; i++)
        if (xIn[i] != y && EditInputIndex(y, xIn[i]) < 0) y->Connect(xIn[i], xInAmounts[i]);
    for (int i = 0; i < yOutCount; i++) {
        if (yOut[i] == x || EditInputIndex(yOut[i], x) >= 0) continue;
        if (yOut[i]->Connect(x, yOutAmounts[i])) EditMoveInputTo(yOut[i], x, yOutPlaces[i]);
    }
    CBox* const pair[2] = {x, y};
    for (CBox* s : pair)
        for (int c = 0; c < s->m_iCandidateCount && c < kMaxBoxCandidates; c++)
            if (s->m_pCandidates[c]) s->m_pCandidates[c]->SetVoiceCount(0);
    if (change) {
        change->m_bRewired = true;
        change->Moved(x);
        change->Moved(y);
        change->m_iResult = 1;
    }
}

// Puts `box` between the target and all of the target's inputs. With A at 0.3 and B at 0.7 into
// the target, the box receives A at 0.3 and B at 0.7, and the target receives only the box, at
// 1.0.
void CPatchEdit::InsertAhead(CBox* box, CBox* target, CPatchChange* change)
{
    if (change) change->m_iResult = 0;
    if (!m_pPatch || !box || !target || !target->m_pMachine || !box->m_pMachine) return;
    CPatchEditScope scope(m_pSynth, m_pGate, m_pPatch);
    bool stereo = false;
    int count = target->m_iInputCount < kMaxBoxInputs ? target->m_iInputCount : kMaxBoxInputs;
    if (count < 0) count = 0;
    if (count > 0) {
        CBox* inputs[kMaxBoxInputs];
        float amounts[kMaxBoxInputs];
        // The inputs are copied first, because each Connect below changes the target's own lists.
        for (int i = 0; i < count; i++) {
            inputs[i] = target->m_pInputBoxes[i];
            amounts[i] = target->m_fInputAmounts[i];
        }
        for (int i = 0; i < count; i++) {
            CBox* s = inputs[i];
            // The source is an input of the target, so this Connect removes the wire. If that
            // fails, the source stays where it is and is not given to the box.
            if (!s || !target->Connect(s, 1.0f)) continue;
            if (s->m_iChannels > 1) stereo = true;
            if (box->Connect(s, 1.0f)) EditSetInputAmount(box, s, amounts[i]);
        }
        target->Connect(box, 1.0f);
    } else {
        // A target without inputs takes the box with the amount that slot 0 of its module holds.
        target->Connect(box, target->m_pMachine->m_fAmounts[0]);
    }
    if (stereo && EditCanBeStereo(box)) EditMakeStereo(box);
    if (change) {
        change->m_bRewired = true;
        change->m_iResult = 1;
    }
}

void CPatchEdit::InsertIntoWire(CBox* box, CBox* to, CBox* source, CParam* param, CPatchChange* change)
{
    if (change) change->m_iResult = 0;
    if (!m_pPatch || !box || !to || !source) return;
    // Both ends have to belong to the patch; the Output box is compared separately from the
    // categories.
    const bool known = (to == m_pPatch->GetOutputBox() || m_pPatch->FindBoxCategory(to) >= 0) &&
        (m_pPatch->FindBoxCategory(source) >= 0 || source == m_pPatch->GetOutputBox());
    if (!known) return;
    CPatchEditScope scope(m_pSynth, m_pGate, m_pPatch);
    bool stereo = false;
    if (!param) {
        // Into an audio wire: the receiving box keeps the wire's amount on the new module.
        const int i = EditInputIndex(to, source);
        if (i >= 0) {
            stereo = source->m_iChannels > 1;
            // The amount is read before the wire is cut. A wire of 0.6 becomes source to box at
            // 1.0 and box to receiver at 0.6. Each Connect is tried only if the one before it
            // succeeded.
            const float amount = to->m_pMachine->m_fAmounts[i];
            if (to->Connect(source, 1.0f) && box->Connect(source, 1.0f) && to->Connect(box, 1.0f))
                EditSetInputAmount(to, box, amount);
        }
    } else if (EditHasSource(param, source->m_szName)) {
        // Into a modulation wire: the new module takes the source's signal and modulates the
        // parameter in its place.
        char name[kBoxNameSize];
        std::snprintf(name, sizeof name, "%s", source->m_szName);
        // The old source is taken out before the new one is added, so that even a full source list
        // has room for it.
        param->ToggleModSource(name);
        m_pPatch->ResolveModulation(m_pPatch->FindBox(name));
        box->Connect(source, 1.0f);
        param->ToggleModSource(box->m_szName);
        m_pPatch->ResolveModulation(to);
    }
    if (stereo && EditCanBeStereo(box)) EditMakeStereo(box);
    if (change) {
        change->m_bRewired = true;
        change->m_iResult = 1;
    }
}

// ---------------------------------------------------------------------------------------
// Automation slots.

void CPatchEdit::LinkControl(CParam* p, int slot, CPatchChange* change)
{
    if (change) change->m_iResult = kLinkRefused;
    // Slot -1 removes the parameter's link; any other number outside the slots is refused.
    if (!p || !m_pPatch || slot < -1 || slot >= kAutomationSlots) return;
    const bool none = slot < 0;
    if (!none && m_pPatch->m_Controls[slot].m_iTargetCount >= kMaxSlotLinks) {
        if (change) change->m_iResult = kLinkSlotFull;
        return;
    }
    CPatchEditScope scope(m_pSynth, m_pGate, m_pPatch);
    p->m_iAutomationIndex = none ? -1 : slot;
    p->m_bHasControl = none ? 0 : 1;
    p->m_bChanged = 1;
    // Targets unlinked elsewhere (a panel that moved its link to another parameter) leave the
    // lists here too: the render only passes them over.
    for (int i = 0; i < kAutomationSlots; i++) {
        // The parameter leaves every slot's list, the chosen slot's included, so that linking it
        // to the same slot again does not list it twice.
        m_pPatch->m_Controls[i].RemoveTarget(p);
        m_pPatch->m_Controls[i].PruneUnlinked();
    }
    p->SetValue(p->m_fValue);
    // The control takes up the value its first target has now, so that its first move carries on
    // from there instead of jumping.
    if (!none && m_pPatch->m_Controls[slot].AddControlLink(slot, p)) m_pPatch->m_Controls[slot].ApplyLinkedControl();
    // A voice count the slot can move now: its clones, while no block renders.
    if (!none) PrepareVoicesAheadFor(p);
    p->m_bUserChanged = 1;
    if (change) change->m_iResult = kLinkDone;
}

void CPatchEdit::UnlinkSlot(int slot, CPatchChange* change)
{
    if (!m_pPatch || slot < 0 || slot >= kAutomationSlots) return;
    CEventControl* c = &m_pPatch->m_Controls[slot];
    CPatchEditScope scope(m_pSynth, m_pGate, m_pPatch);
    // The walk goes through the patch's parameters instead of the slot's target list, so a
    // parameter that carries the slot number without being in the list is unlinked too.
    ForEachPatchParam(m_pPatch, [c, slot](CParam* p) {
        if (p->m_iAutomationIndex != slot) return;
        p->m_iAutomationIndex = -1;
        p->m_bHasControl = 0;
        p->m_bChanged = 1;
        c->RemoveTarget(p);
    });
    // The control's name is updated once, after the last parameter has been unlinked.
    c->UpdateControlName();
    if (change) change->m_iResult = kLinkDone;
}

// Takes stale entries out of the slots' target lists: null ones, and parameters whose automation
// index is -1. The first pass only looks and opens no scope, so the render is held up and an edit
// reported only if there is something to remove.
void CPatchEdit::PruneControlLinks()
{
    if (!m_pPatch) return;
    auto stale = [](const CEventControl& c, int i) {
        return !c.m_pTargets[i] || c.m_pTargets[i]->m_iAutomationIndex == -1;
    };
    auto count = [](const CEventControl& c) {
        const int n = c.m_iTargetCount;
        return n < 0 ? 0 : n > kMaxControlTargets ? kMaxControlTargets : n;
    };
    bool any = false;
    for (int s = 0; s < kAutomationSlots && !any; s++)
        for (int i = 0; i < count(m_pPatch->m_Controls[s]) && !any; i++) any = stale(m_pPatch->m_Controls[s], i);
    if (!any) return;
    CPatchEditScope scope(m_pSynth, m_pGate, m_pPatch);
    for (int s = 0; s < kAutomationSlots; s++) {
        CEventControl& c = m_pPatch->m_Controls[s];
        // Runs from the end, so that a removal cannot shift an entry that has not been looked at
        // yet.
        for (int i = count(c) - 1; i >= 0; i--)
            if (stale(c, i)) c.RemoveTargetAt(i);
    }
}

// ---------------------------------------------------------------------------------------
// Sub-patch modules.

void CPatchEdit::SyncSubPatch(CPatchMachine* pm, bool attach, CPatchChange* change)
{
    if (!pm) return;
    CPatchEditScope scope(m_pSynth, m_pGate, m_pPatch);
    // Names and ranges follow the stored patch: the module's patch changed for the render,
    // but the host's state did not.
    scope.NoHostReport();
    SyncSubPatchLocked(pm, attach);
    if (change) change->m_iResult = 1;
}

void CPatchEdit::SelectSubPatchSlot(CPatchMachine* pm, int slot, CPatchChange* change)
{
    if (!pm || !pm->m_pPatch) return;
    CPatchEditScope scope(m_pSynth, m_pGate, m_pPatch);
    // The number is held to the existing slots, so 9 with four slots selects slot 3. The sync that
    // follows lets the module take up the new value.
    pm->m_pPatch->SetValue(float(ClampSubPatchSlot(pm, slot)));
    SyncSubPatchLocked(pm, false);
    if (change) change->m_iResult = 1;
}

void CPatchEdit::ClearSubPatchSlot(CPatchMachine* pm, CPatchChange* change)
{
    if (!pm) return;
    CPatchEditScope scope(m_pSynth, m_pGate, m_pPatch);
    // The module's selection is brought up to date first, so that the slot cleared is the one the
    // parameter stands for.
    pm->UpdateSelectedPatch();
    const bool done = pm->ClearSlot(pm->m_iSelected);
    SyncSubPatchLocked(pm, false);
    if (change) change->m_iResult = done ? 1 : 0;
}

void CPatchEdit::AddSubPatchSlot(CPatchMachine* pm, CPatchChange* change)
{
    if (!pm) return;
    CPatchEditScope scope(m_pSynth, m_pGate, m_pPatch);
    pm->UpdateSelectedPatch();
    const int selected = pm->m_iSelected;
    const bool added = pm->AddSlot(selected);
    // The selection moves on by one: with slot 1 of three selected, it goes to slot 2 of the four
    // there are now. The count is read after the slot was added, so the new range applies.
    if (added && pm->m_pPatch) pm->m_pPatch->SetValue(float(ClampSubPatchSlot(pm, selected + 1)));
    SyncSubPatchLocked(pm, false);
    // The module refused the slot, so no edit is reported.
    if (!added) scope.Unchanged();
    if (change) change->m_iResult = added ? 1 : 0;
}

void CPatchEdit::RemoveSubPatchSlot(CPatchMachine* pm, CPatchChange* change)
{
    if (!pm) return;
    CPatchEditScope scope(m_pSynth, m_pGate, m_pPatch);
    pm->UpdateSelectedPatch();
    const int selected = pm->m_iSelected;
    const bool done = pm->RemoveSlot(selected);
    // The index passes the end only when the last slot went: with 3 of four slots selected, three
    // remain, and 3 is above 2, so slot 2 is selected. In other cases the number stays the same.
    if (selected > pm->GetSlotCount() - 1 && pm->m_pPatch)
        pm->m_pPatch->SetValue(float(ClampSubPatchSlot(pm, selected - 1)));
    SyncSubPatchLocked(pm, false);
    if (change) change->m_iResult = done ? 1 : 0;
}
