/*
 * Runs a complete inner patch as a single module of an outer patch. The master (voice index -1, no
 * m_pMaster) owns the slot boxes, while voice clones hold plain copies of the pointers that
 * ShareSlots and InitVoice hand out. UpdateSelectedPatch turns the "Patch" value into a slot index
 * and, on the master, fills that slot if it is empty. GetData then passes block number, events,
 * control values, voice data and input into the selected patch, renders its Output machine and
 * copies the result into this module's own buffer. Saving, loading and copying work on the same
 * slots and treat inner patches as stored streams.
 */
#include "PatchMachine.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "Box.h"
#include "Instrument.h"
#include "MidiEvents.h"
#include "Param.h"
#include "ParamTable.h"
#include "PatchBoxes.h"
#include "SignalBuffer.h"
#include "VoicesAhead.h"
#include "Layout.h"

namespace {

// The normalised value of a parameter; an empty range counts as its minimum.
float Normalised(const CParam* p)
{
    // With a range of 20 to 220 and a value of 70 this gives 50 / 200 = 0.25. The result is not
    // clamped, so a value outside the range lands outside 0..1.
    float span = p->m_fMax - p->m_fMin;
    // The finite test also catches a NaN or infinite range, which the comparison with zero lets
    // through.
    if (!(span != 0.0f) || !std::isfinite(span)) return 0.0f;
    float x = (p->m_fValue - p->m_fMin) / span;
    return std::isfinite(x) ? x : 0.0f;
}

// Finds a parameter by its exact, case-sensitive name. The first match wins, and a missing machine
// or name gives null, so callers have to test the result.
CParam* FindParam(CMachine* m, const char* name)
{
    if (!m) return nullptr;
    for (int i = 0; i < m->m_iParamCount && i < kMaxParams; i++) {
        CParam* p = m->m_pParams[i];
        if (p && p->m_pszName && std::strcmp(p->m_pszName, name) == 0) return p;
    }
    return nullptr;
}

// The CPatchMachine among a box's candidates, when it is one.
CPatchMachine* AsPatchMachine(CMachine* m)
{
    // The type text is what makes the static_cast valid. The constructor sets it for the base
    // class, and the generator and effect constructors leave it alone, so both variants are
    // recognised. A class unrelated to CPatchMachine must not use the same text.
    return m && m->m_pszType && std::strcmp(m->m_pszType, "SubPatch") == 0 ? static_cast<CPatchMachine*>(m) : nullptr;
}

// The controls are stereo knobs named by the patch (their names live in the module), followed
// by the switches of the sub-patch.
constexpr ParamTableRow kControlRow = Param(nullptr, " ", "", kParamKnob | kParamStereoPair, 0.0f, 1.0f, 0.0f);
// "Patch" starts with the range 0..0 because a new module has one slot. SetSlotCount, AddSlot and
// RemoveSlot move its maximum to the slot count minus one.
constexpr ParamTableRow kParams[] = {
    Param(&CPatchMachine::m_pControl, "Control", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CPatchMachine::m_pPatch, "Patch", nullptr, kParamKindSwitch, 0.0f, 0.0f, 0.0f),
    Param(&CPatchMachine::m_pEdit, "Edit", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CPatchMachine::m_pAdv, "Adv", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
};

}   // namespace

CPatchMachine::CPatchMachine()
{
    for (int i = 0; i < kSubPatchControls; i++) {
        std::snprintf(m_szControlShort[i], kControlShortNameSize, " ");
        m_szControlLong[i][0] = 0;
        CParam* p = MakeParam(kControlRow);
        m_pControls[i] = p;
        if (!p) continue;
        // The parameter points into this object's own text buffers, so the buffers have to live as
        // long as the parameter uses them.
        p->m_pszName = m_szControlShort[i];
        p->m_pszLongName = m_szControlLong[i];
    }
    MakeParams(kParams);
    // The slots must be null before Reset below, which reaches CreateBox through
    // UpdateSelectedPatch; CreateBox takes a non-null entry for an existing box.
    for (int i = 0; i < kSubPatchSlots; i++) m_pSlots[i] = nullptr;
    m_iSlotCount = 1;
    for (int i = 0; i < kSubPatchControls; i++) m_fControlValues[i] = 0.0f;
    m_iSelected = -1;
    m_bChanged = 0;
    m_bLoadFailed = 0;
    m_pszType = "SubPatch";
    m_pszCaption = "SubPatch";
    m_iVersion = kSubPatchVersion;
    PostCreate();
    Reset();
}

CPatchMachine::~CPatchMachine()
{
    // Clones go first: they share the master's slots and must not outlive them in use.
    for (int i = 0; i < kMaxVoices; i++) {
        // The entry is emptied before the delete, so the array does not hold a dangling pointer
        // while the clone is destroyed. The array may hold this object itself, which must not be
        // deleted here.
        CMachine* v = m_pVoices[i];
        m_pVoices[i] = nullptr;
        if (v && v != this) delete v;
    }
    m_iVoiceCount = m_iVoiceAlloc = 0;
    // A clone's slots are borrowed from its master. Without this test the same boxes would be
    // deleted once per clone and again by the master.
    if (m_iVoiceIndex == -1 && !m_pMaster) {
        for (int i = 0; i < kSubPatchSlots; i++) {
            delete m_pSlots[i];
            m_pSlots[i] = nullptr;
        }
    }
    ReleaseOutput();
}

CPatchMachineGenerator::CPatchMachineGenerator()
{
    m_iFlags |= kMachineStereoChoice | kMachineGenerator;
    // FillNewSlot reads this flag: with it set, a new slot gets just an Output box instead of the
    // default patch.
    m_bSource = 1;
}

CPatchMachineEffect::CPatchMachineEffect()
{
    m_iFlags |= kMachineStereoChoice;
}

int CPatchMachine::OwnerLevel() const
{
    return m_pInstrument ? m_pInstrument->m_iNestingLevel : 0;
}

bool CPatchMachine::AnyLoadFailed(CBox* box)
{
    if (!box) return false;
    for (int i = 0; i < box->m_iCandidateCount && i < kMaxBoxCandidates; i++) {
        CPatchMachine* pm = AsPatchMachine(box->m_pCandidates[i]);
        if (pm && pm->m_bLoadFailed) return true;
    }
    return false;
}

void CPatchMachine::FillNewSlot(CInstrument* patch)
{
    if (m_bSource) {
        patch->AddBox("Output");
        if (CBox* out = patch->GetOutputBox()) {
            // The position is counted in layout cells, so it scales with them: a cell size of 10
            // puts the box at 400, 160.
            const int c = LayoutCellSize();
            out->m_iX = 40 * c;
            out->m_iY = 16 * c;
        }
    } else {
        patch->CreateDefaultPatch(3);
    }
}

void CPatchMachine::CreateBox(int slot)
{
    // An occupied slot is left untouched, so callers such as UpdateSelectedPatch and Save can ask
    // again at no cost. To get a fresh patch the caller must null the slot first, as ClearSlot and
    // LoadSlot do.
    if (slot < 0 || slot >= kSubPatchSlots || m_pSlots[slot]) return;
    // Inner patches exist only inside a patch, and only down to the nesting limit.
    if (!m_pInstrument || OwnerLevel() > kMaxNestingLevel) return;
    CInstrumentBox* box = new CInstrumentBox;
    CInstrument* patch = box ? box->GetInstrument() : nullptr;
    if (!patch) {
        delete box;
        return;
    }
    patch->m_pParent = this;
    // The level grows by one per patch: a module in a level 0 program makes a level 1 patch, and a
    // module inside that makes a level 2 patch. A module in the level 2 patch is then stopped by
    // the test above.
    patch->m_iNestingLevel = OwnerLevel() + 1;
    FillNewSlot(patch);
    // The box is entered after it has been filled, and ShareSlots then passes the finished box to
    // the clones.
    m_pSlots[slot] = box;
    m_bChanged = 1;
    ShareSlots();
}

CInstrumentBox* CPatchMachine::GetSlotBox(int slot) const
{
    return slot >= 0 && slot < kSubPatchSlots ? m_pSlots[slot] : nullptr;
}

// Takes ownership of the box even when the index is invalid, in which case it is deleted at once.
// A null box empties the slot.
void CPatchMachine::SetSlotBox(int slot, CInstrumentBox* box)
{
    if (slot < 0 || slot >= kSubPatchSlots) {
        delete box;
        return;
    }
    CInstrumentBox* old = m_pSlots[slot];
    m_pSlots[slot] = box;
    if (box) {
        if (CInstrument* patch = box->GetInstrument()) {
            patch->m_pParent = this;
            patch->m_iNestingLevel = OwnerLevel() + 1;
        }
    }
    // The clones must get the new pointer before the old box is deleted, or they would still refer
    // to freed memory.
    ShareSlots();
    delete old;
    m_bChanged = 1;
}

void CPatchMachine::SetSlotCount(int count)
{
    // A count of 3 keeps slots 0..2, deletes the boxes in 3..7 and sets the maximum of "Patch" to
    // 2. Raising the count creates no boxes; an added slot stays null until it is selected or
    // saved.
    if (count < 1) count = 1;
    if (count > kSubPatchSlots) count = kSubPatchSlots;
    for (int i = count; i < kSubPatchSlots; i++) {
        delete m_pSlots[i];
        m_pSlots[i] = nullptr;
    }
    m_iSlotCount = count;
    // The panel keeps the selector's range at the slots; so does every change made here.
    if (m_pPatch) m_pPatch->m_fMax = (float)(count - 1);
    ShareSlots();
}

void CPatchMachine::ShareSlots()
{
    for (int v = 0; v < kMaxVoices; v++) {
        CMachine* m = m_pVoices[v];
        // The array may contain the master itself, which already has the slots.
        if (!m || m == this) continue;
        // The cast relies on the voices coming from CreateVoice, which makes objects of this
        // class.
        CPatchMachine* c = static_cast<CPatchMachine*>(m);
        for (int i = 0; i < kSubPatchSlots; i++) c->m_pSlots[i] = m_pSlots[i];
        c->m_iSlotCount = m_iSlotCount;
    }
}

bool CPatchMachine::ClearSlot(int slot)
{
    if (slot < 0 || slot >= m_iSlotCount || slot >= kSubPatchSlots) return false;
    // The clones let go of the box before it goes.
    CInstrumentBox* old = m_pSlots[slot];
    m_pSlots[slot] = nullptr;
    ShareSlots();
    delete old;
    // CreateBox works here because the slot was nulled above. If there is no owner patch or the
    // nesting limit forbids a new one, the slot stays empty and the call still returns true.
    CreateBox(slot);
    m_bChanged = 1;
    return true;
}

bool CPatchMachine::RemoveSlot(int slot)
{
    if (slot < 0 || slot >= m_iSlotCount || slot >= kSubPatchSlots) return false;
    if (m_iSlotCount <= 1) return ClearSlot(slot);
    CInstrumentBox* old = m_pSlots[slot];
    // Removing slot 1 from A, B, C leaves A, C with a count of 2 and a "Patch" maximum of 1. The
    // "Patch" value itself is not changed; SelectedSlot keeps it within the slots that remain.
    for (int i = slot; i < kSubPatchSlots - 1; i++) m_pSlots[i] = m_pSlots[i + 1];
    m_pSlots[kSubPatchSlots - 1] = nullptr;
    m_iSlotCount--;
    if (m_pPatch) m_pPatch->m_fMax = (float)(m_iSlotCount - 1);
    ShareSlots();
    delete old;
    m_bChanged = 1;
    return true;
}

bool CPatchMachine::AddSlot(int slot)
{
    if (m_iSlotCount >= kSubPatchSlots) return false;
    if (slot < 0 || slot >= m_iSlotCount) return false;
    // Runs from the top down so that no pointer is overwritten before it has moved. Adding after
    // slot 0 of A, B, C moves C to 3 and B to 2, and index 1 becomes free for the new patch.
    for (int i = kSubPatchSlots - 1; i > slot + 1; i--) m_pSlots[i] = m_pSlots[i - 1];
    // This entry still holds the pointer that was copied upwards. It must be null, or CreateBox
    // would take the slot as occupied and two slots would share one box.
    m_pSlots[slot + 1] = nullptr;
    m_iSlotCount++;
    if (m_pPatch) m_pPatch->m_fMax = (float)(m_iSlotCount - 1);
    ShareSlots();
    CreateBox(slot + 1);
    m_bChanged = 1;
    return true;
}

int CPatchMachine::SelectedSlot() const
{
    // The last index is held within 0..7 whatever the count says, so the result can index m_pSlots
    // directly.
    int last = m_iSlotCount - 1;
    if (last < 0) last = 0;
    if (last > kSubPatchSlots - 1) last = kSubPatchSlots - 1;
    return m_pPatch ? ClampedIndex(m_pPatch->m_fValue, 0, last) : 0;
}

void CPatchMachine::UpdateSelectedPatch()
{
    const int selected = SelectedSlot();
    m_iSelected = selected;
    // Clones just store the index. They depend on the master to create the box and share it, since
    // a box made by a clone would have no owner.
    if (m_iVoiceIndex == -1 && !m_pMaster) CreateBox(selected);
}

// ---------------------------------------------------------------------------------------

void CPatchMachine::Reset()
{
    CMachine::Reset();
    // The index is refreshed first because "Patch" may have moved since the last render. The reset
    // then reaches the selected patch; the other slots keep their state.
    UpdateSelectedPatch();
    CInstrumentBox* box = m_iSelected >= 0 ? m_pSlots[m_iSelected] : nullptr;
    CInstrument* patch = box ? box->GetInstrument() : nullptr;
    if (!patch) return;
    patch->ResetAll();
    if (CMachine* out = patch->GetOutputMachine()) out->Reset();
}

void CPatchMachine::CopyParams(CMachine* other)
{
    CMachine::CopyParams(other);
    CPatchMachine* src = AsPatchMachine(other);
    // For a machine of another type, or for this object itself, the work ends with the base class
    // copy.
    if (!src || src == this) return;
    SetSlotCount(src->m_iSlotCount);
    for (int i = 0; i < m_iSlotCount; i++) {
        CInstrumentBox* from = src->m_pSlots[i];
        // An empty source slot leaves the box in the same slot here as it is.
        if (!from || !m_pInstrument || OwnerLevel() > kMaxNestingLevel) continue;
        // The patch is copied by saving it to memory and loading it into a new box. Copying the
        // pointer instead would give one box two owning masters, and both would delete it.
        CStorage storage;
        from->Save(&storage);
        storage.Rewind();
        CInstrumentBox* copy = new CInstrumentBox;
        if (!copy || !copy->GetInstrument()) {
            delete copy;
            continue;
        }
        copy->GetInstrument()->m_pParent = this;
        // The level has to be set before Load: sub-patch modules inside the copy read it through
        // OwnerLevel to decide whether their own inner patches are created or dropped.
        copy->GetInstrument()->m_iNestingLevel = OwnerLevel() + 1;
        copy->Load(&storage);
        SetSlotBox(i, copy);
    }
    m_bChanged = 1;
}

void CPatchMachine::InitVoice(CMachine* master, int voiceIndex)
{
    CMachine::InitVoice(master, voiceIndex);
    CPatchMachine* m = AsPatchMachine(master);
    if (!m) return;
    // The pointers are borrowed. The master passes on later changes through ShareSlots.
    for (int i = 0; i < kSubPatchSlots; i++) m_pSlots[i] = m->m_pSlots[i];
    m_iSlotCount = m->m_iSlotCount;
}

void CPatchMachine::SetVoiceCount(int n)
{
    UpdateSelectedPatch();
    if (m_iVoiceIndex == -1 && !m_pMaster) ShareSlots();
    CInstrumentBox* box = m_iSelected >= 0 ? m_pSlots[m_iSelected] : nullptr;
    CInstrument* patch = box ? box->GetInstrument() : nullptr;
    CMachine* out = patch ? patch->GetOutputMachine() : nullptr;
    // The inner Output needs a voice for each clone here, because clone i renders inner voice i.
    // Its count is compared separately from this module's own: after a change of "Patch" the new
    // slot's Output may have another count although n is unchanged.
    if (out && out->m_iVoiceCount != n) out->SetVoiceCount(n);
    if (n != m_iVoiceCount) CMachine::SetVoiceCount(n);
}

CMachine* CPatchMachine::CreateVoice(CMachine* master, int voiceIndex)
{
    // A plain CPatchMachine serves both derived classes. They differ in flags and in what a new
    // slot holds, and UpdateSelectedPatch does not fill slots on a clone.
    CPatchMachine* v = new CPatchMachine;
    if (v) v->InitVoice(master, voiceIndex);
    return v;
}

void CPatchMachine::MakeVoicesAhead(CVoicesAhead& walk, int n, bool movable)
{
    CMachine::MakeVoicesAhead(walk, n, movable);
    if (movable && m_iVoiceIndex == -1 && !m_pMaster) ShareSlots();   // the spares hold the slots too
    // The selected slot's patch renders with this module's count; where "Patch" can move, any
    // slot's patch may come to, and its Output then takes the count at once (SetVoiceCount).
    const bool switches = CVoicesAhead::Movable(m_pPatch);
    int last = m_iSlotCount - 1;
    if (last < 0) last = 0;
    if (last > kSubPatchSlots - 1) last = kSubPatchSlots - 1;
    // The index is worked out locally, leaving m_iSelected untouched.
    const int selected = m_pPatch ? ClampedIndex(m_pPatch->m_fValue, 0, last) : 0;
    for (int slot = 0; slot <= last; slot++) {
        // With three slots and "Patch" fixed at 1, slot 1 alone is visited. If "Patch" can move,
        // slots 0, 1 and 2 are visited, and 0 and 2 are passed as movable even when this module is
        // not.
        if (slot != selected && !switches) continue;
        CInstrument* patch = m_pSlots[slot] ? m_pSlots[slot]->GetInstrument() : nullptr;
        if (patch) walk.Visit(patch->GetOutputMachine(), n, movable || slot != selected);
    }
}

// ---------------------------------------------------------------------------------------

void CPatchMachine::Save(CStorage* s)
{
    // Load chooses the stored layout by the version, so it must be set before the base class
    // writes its part.
    m_iVersion = kSubPatchVersion;
    CMachine::Save(s);
    int count = m_iSlotCount;
    s->WriteInt(&count);
    for (int i = 0; i < count; i++) {
        // The count has to be followed by that many patches, so a slot that was never selected
        // gets its default patch now.
        CreateBox(i);
        CInstrumentBox* box = m_pSlots[i];
        CInstrument* patch = box ? box->GetInstrument() : nullptr;
        if (patch) {
            // The name is kept on the box but only the patch is written, so it is moved over
            // first. LoadSlot hands it back to the box.
            patch->SetPatchName(box->GetPatchName());
            patch->Save(s);
        } else {
            // Beyond the nesting limit: an empty patch keeps the format.
            CInstrument* empty = new CInstrument;
            if (!empty) continue;
            empty->AddBox("Output");
            empty->Save(s);
            delete empty;
        }
    }
}

// Reads one stored inner patch into a new default slot, or into a patch that is dropped when
// the slot is beyond the slots or the nesting limit.
void CPatchMachine::LoadSlot(CStorage* s, int slot)
{
    CInstrument* patch = nullptr;
    CInstrumentBox* box = nullptr;
    if (slot < kSubPatchSlots) {
        CInstrumentBox* old = m_pSlots[slot];
        // CreateBox skips an occupied slot, so the old box has to leave the slot before the new
        // one can be made.
        m_pSlots[slot] = nullptr;
        delete old;
        CreateBox(slot);
        box = m_pSlots[slot];
        patch = box ? box->GetInstrument() : nullptr;
    }
    if (patch) {
        patch->Load(s);
        box->SetPatchName(patch->GetPatchName());
        if (patch->m_bLoadFailed) m_bLoadFailed = 1;
        m_bChanged = 1;
        return;
    }
    // The data is read even though the patch is thrown away, because the next stored patch begins
    // where this one ends.
    CInstrument* dropped = new CInstrument;
    if (!dropped) {
        s->SeekChunkEnd();
        return;
    }
    // A level above the limit makes sub-patch modules inside the dropped patch take this same
    // path, so they read their stored patches without building them.
    dropped->m_iNestingLevel = kMaxNestingLevel + 1;
    dropped->Load(s);
    if (dropped->m_bLoadFailed) m_bLoadFailed = 1;
    delete dropped;
}

void CPatchMachine::Load(CStorage* s)
{
    // Cleared first so that the flag describes this load alone, not an earlier one.
    m_bLoadFailed = 0;
    CMachine::Load(s);
    const int version = m_iLoadedVersion;
    // Version 2 stores a slot count followed by the patches; version 1 holds a single patch
    // without a count. For other versions no inner patch is read here, and the slots stay as they
    // were.
    if (version == 2) {
        int stored = 0;
        s->ReadInt(&stored);
        if (s->ReadFailed() || stored < 0) {
            m_bLoadFailed = 1;
            return;
        }
        int loaded = 0;
        // Patches beyond the 8 slots are read and dropped; a damaged count ends with the data.
        for (int i = 0; i < stored; i++) {
            if (s->ReadFailed() || s->CheckMark()) {
                m_bLoadFailed = 1;
                break;
            }
            LoadSlot(s, i);
            // With 10 stored patches this stops at 8, while patches 8 and 9 are still read. A slot
            // whose patch turned out damaged is counted too, because the failure test comes after
            // this line.
            if (i < kSubPatchSlots) loaded = i + 1;
            if (m_bLoadFailed) break;
        }
        SetSlotCount(loaded > 0 ? loaded : 1);
    } else if (version == 1) {
        LoadSlot(s, 0);
        SetSlotCount(1);
    }
    // Both the "Patch" value and the slots may have changed, so the selection is renewed and an
    // empty selected slot gets its patch.
    UpdateSelectedPatch();
}

// ---------------------------------------------------------------------------------------

CSignalBuffer* CPatchMachine::GetData(int n)
{
    // A non-null buffer means this call has nothing left to render. Past this point every exit has
    // to go through EndProcess.
    if (CSignalBuffer* done = BeginProcess(n)) return done;
    UpdateSelectedPatch();
    const float control = m_pControl ? m_pControl->m_fValue : 1.0f;
    float* out = GetOutputBuffer(n);
    CSignalBuffer* o = m_pOutput;
    CSignalBuffer* in = m_iInputCount > 0 ? ProcessInput(n) : nullptr;
    for (int i = 0; i < kSubPatchControls; i++)
        m_fControlValues[i] = m_pControls[i] ? GetParamSignal(i, m_pControls[i], n) : 0.0f;
    EvaluateOutputLevel(n);

    const bool clone = m_iVoiceIndex >= 0;
    CInstrumentBox* box = m_iSelected >= 0 && m_iSelected < kSubPatchSlots ? m_pSlots[m_iSelected] : nullptr;
    CInstrument* patch = box ? box->GetInstrument() : nullptr;
    CMachine* inner = patch ? patch->GetOutputMachine() : nullptr;
    // The clones share one inner patch with the master, so each renders the inner Output's voice
    // of its own index.
    if (inner && clone) inner = inner->Voice(m_iVoiceIndex);
    CSignalBuffer* h = nullptr;
    if (patch && inner && out && o) {
        if (m_lBlock != patch->m_lBlock) patch->m_lBlock = m_lBlock;
        if (patch->m_pEvents) {
            // Cleared even when there are no new events, so those of the previous block are not
            // played again.
            patch->m_pEvents->Clear();
            if (CMidiEvents* events = GetEvents()) patch->m_pEvents->CopyFrom(*events);
        }
        if (m_pInstrument) patch->m_lEventTotal = m_pInstrument->m_lEventTotal;
        for (int i = 0; i < kSubPatchControls; i++) {
            CParam* c = m_pControls[i];
            CEventControl& slot = patch->m_Controls[i];
            CParam* own = slot.m_pParam;
            if (!c || !own) continue;
            // The inner control has its own range, so the value is passed on as a fraction: 50 in
            // a range of 0 to 200 arrives as 0.25. While m_bUserEdit is set, the outer value does
            // not overwrite the inner one.
            if (!own->m_bUserEdit) slot.SetControlValue(Normalised(c), nullptr);
            CSignalBuffer* signal = m_bParamModulated[i] ? m_pParamSignal[i] : nullptr;
            // Written in every block, also as null, so that the inner parameter and its targets
            // drop a signal that is no longer modulating.
            own->m_pControl = signal;
            for (int t = 0; t < slot.m_iTargetCount && t < kMaxControlTargets; t++)
                if (slot.m_pTargets[t]) slot.m_pTargets[t]->m_pControl = signal;
            own->m_bStereo = c->m_bStereo;
            own->m_fBaseValue = c->m_fBaseValue;
            own->m_fBaseValue2 = c->m_fBaseValue2;
        }
        if (CParam* volume = FindParam(inner, "Volume")) volume->m_iPower = 3;
        inner->m_iTag = m_iTag;
        inner->m_iVoiceNumber = m_iVoiceNumber;
        for (int k = 0; k < 3; k++) inner->m_fVoiceContext[k] = m_fVoiceContext[k];
        if (control > 0.0f) {
            if (m_bHasPitchSignal) {
                inner->m_pPitchSignal = m_pPitchSignal;
                inner->m_bHasPitchSignal = 1;
            }
            if (m_bHasTriggerSignal) {
                inner->m_pTriggerSignal = m_pTriggerSignal;
                inner->m_bHasTriggerSignal = 1;
            }
        } else {
            // The inner machine keeps these flags between blocks, so with "Control" at 0 they must
            // be cleared, not merely left unset.
            inner->m_bHasPitchSignal = 0;
            inner->m_bHasTriggerSignal = 0;
        }
        if (in) {
            float* channels[2] = {in->m_pLeft, in->m_pRight};
            // A clone's input goes in under its voice index, because the clones feed the same
            // shared patch.
            if (clone)
                patch->SetVoiceInputs(channels, n, 2, m_iVoiceIndex);
            else
                patch->SetInputs(channels, n, 2);
        }
        // The render must come after the hand-over above, since the inner modules read their
        // events, controls and input from it.
        h = inner->GetData(n);
        patch->UpdateScopes();
        patch->UpdateCpuMeter(false);
        // The inner parameters are shared, and a clone writes its own base values into them above.
        // The master puts its values in again after rendering.
        if (!clone) {
            for (int i = 0; i < kSubPatchControls; i++) {
                CParam* own = patch->m_Controls[i].m_pParam;
                if (own && m_pControls[i]) own->m_fBaseValue = m_pControls[i]->m_fBaseValue;
            }
        }
    }

    if (h && out && o) {
        if (CSignalBuffer* quiet = CheckInputSilence(h, n, 256, true)) {
            EndProcess();
            return quiet;
        }
        // The inner block may be shorter than requested. With n at 256, enough capacity and an
        // inner length of 200, 200 samples are copied and the last 56 are set to zero.
        int len = n < o->m_iCapacity ? n : o->m_iCapacity;
        if (len > h->m_iLength) len = h->m_iLength;
        float peakL = 0.0f, peakR = 0.0f;
        const float* hl = h->m_pLeft;
        // A mono inner patch feeds its left channel to both sides. If this module's output is
        // mono, the inner right channel is not used.
        const float* hr = h->m_iChannels == 2 ? h->m_pRight : h->m_pLeft;
        for (int i = 0; i < len; i++) {
            out[i] = hl[i];
            float a = std::fabs(hl[i]);
            if (!(a <= peakL)) peakL = a;
        }
        for (int i = len; i < n && i < o->m_iCapacity; i++) out[i] = 0.0f;
        if (o->m_iChannels == 2) {
            float* r = o->m_pRight;
            for (int i = 0; i < len; i++) {
                r[i] = hr[i];
                float a = std::fabs(hr[i]);
                if (!(a <= peakR)) peakR = a;
            }
            for (int i = len; i < n && i < o->m_iCapacity; i++) r[i] = 0.0f;
        }
        ApplyOutputGain(n);
        CSignalBuffer* result = EndProcess();
        if (result) {
            const bool two = o->m_iChannels == 2;
            // The peaks were taken before ApplyOutputGain, so the test judges the inner signal and
            // not the level set on this module. With a mono output the left peak decides alone.
            if (peakL < 1e-30f && (!two || peakR < 1e-30f)) result->m_bSilent = 1;
            if (!(peakL <= kSanityLimit) || (two && !(peakR <= kSanityLimit))) result->m_bBroken = 1;
        }
        return result;
    }
    // Reached when there is no inner patch or output to render, for instance beyond the nesting
    // limit. The block is still closed before silence is returned.
    EndProcess();
    return ClearOutput(n);
}

// ---------------------------------------------------------------------------------------

void CopyControlParams(CMachine* machine, CInstrumentBox* box, bool withValues)
{
    CPatchMachine* pm = AsPatchMachine(machine);
    CInstrument* patch = box ? box->GetInstrument() : nullptr;
    if (!pm || !patch) return;
    for (int i = 0; i < kSubPatchControls; i++) {
        CParam* c = pm->m_pControls[i];
        const CEventControl& slot = patch->m_Controls[i];
        const CParam* own = slot.m_pParam;
        // Where either side lacks the parameter, the control keeps its old names, range and value.
        if (!c || !own) continue;
        std::memcpy(pm->m_szControlShort[i], slot.m_szShortName, kControlShortNameSize);
        std::memcpy(pm->m_szControlLong[i], slot.m_szLongName, kControlLongNameSize);
        // The copy takes the whole fixed-size field, so the last byte is forced to zero to keep
        // the text terminated even if the source filled it.
        pm->m_szControlShort[i][kControlShortNameSize - 1] = 0;
        pm->m_szControlLong[i][kControlLongNameSize - 1] = 0;
        c->m_pszName = pm->m_szControlShort[i];
        c->m_pszLongName = pm->m_szControlLong[i];
        // The range is set before the values, so that SetValue and SetSecondValue work with the
        // inner parameter's limits and not the old ones.
        c->m_fMin = own->m_fMin;
        c->m_fMax = own->m_fMax;
        if (withValues) {
            c->SetValue(own->m_fValue);
            c->SetSecondValue(own->m_fValue2);
        }
    }
}
