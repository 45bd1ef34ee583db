// The patch's edit verbs on a bare patch, with no window: each verb runs in one edit scope
// (render kept out, the patch's edit counter and its owners' raised once), and what it changes
// in the graph, the modulation sources, the automation slots and a sub-patch module's slots.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Box.h"
#include "EngineLock.h"
#include "EventControl.h"
#include "Instrument.h"
#include "Param.h"
#include "PatchBoxes.h"
#include "PatchEdit.h"
#include "PatchMachine.h"
#include "Storage.h"
#include "WaitFor.h"

namespace {

// Returns the first parameter of the box's selected module whose name matches exactly, letter case
// included. A null box, a box without a module and a name not found give null, so callers check
// the result before use.
CParam* FindParam(CBox* box, const char* name)
{
    CMachine* m = box ? box->m_pMachine : nullptr;
    for (int i = 0; m && i < m->m_iParamCount; i++)
        if (m->m_pParams[i] && m->m_pParams[i]->m_pszName && std::strcmp(m->m_pParams[i]->m_pszName, name) == 0)
            return m->m_pParams[i];
    return nullptr;
}

// Picks by flag, not by name, so the tests work on whichever parameter of the module comes first
// with kParamModulatable set.
CParam* FirstModulatable(CBox* box)
{
    CMachine* m = box ? box->m_pMachine : nullptr;
    for (int i = 0; m && i < m->m_iParamCount; i++)
        if (m->m_pParams[i] && (m->m_pParams[i]->m_iFlags & kParamModulatable)) return m->m_pParams[i];
    return nullptr;
}

// ASSERT_GE leaves only this helper, not the test that called it: with an unknown type the failure
// is recorded and the box keeps the module it had.
void Select(CBox* box, const char* type)
{
    const int row = box->FindMachine(type);
    ASSERT_GE(row, 0) << type;
    box->SelectMachine(row);
}

// "Osc 1" -> "SVF" -> Output, an LFO on the filter's first modulatable parameter.
struct Chain {
    // Boxes come before the connections that name them. ToggleModSource is given the LFO by name,
    // and ResolveModulation then ties that name to the box, so m_pSources holds the pointer the
    // tests compare. Both are skipped when the filter offers no modulatable parameter, which is
    // why tests assert target before relying on it.
    Chain()
    {
        holder.reset(new CInstrumentBox);
        patch = holder->GetInstrument();
        patch->AddBox("Output");
        osc = patch->AddBox("Generator");
        filter = patch->AddBox("Filter");
        lfo = patch->AddBox("Modulator");
        Select(osc, "Osc 1");
        Select(filter, "SVF");
        patch->ConnectByName("Filter1", "Generator1", 1.0f);
        patch->ConnectByName("Output1", "Filter1", 1.0f);
        target = FirstModulatable(filter);
        if (target) {
            target->ToggleModSource(lfo->m_szName);
            patch->ResolveModulation(filter);
        }
    }
    // Covers audio inputs; modulation sources are recorded on the parameter and are counted with
    // SourceCount.
    bool HasInput(CBox* box, CBox* source) const { return box->m_pMachine->FindInputBox(source) >= 0; }

    std::unique_ptr<CInstrumentBox> holder;
    CInstrument* patch;
    CBox* osc;
    CBox* filter;
    CBox* lfo;
    CParam* target = nullptr;
};

// Counts matches instead of stopping at the first, so a source entered twice gives 2 and fails a
// check for 1. The second bound keeps the loop inside the source array whatever the count says.
int SourceCount(const CParam* p, const char* name)
{
    int n = 0;
    for (int j = 0; j < p->m_iSourceCount && j < kMaxModSources; j++)
        if (std::strcmp(p->m_szSources[j], name) == 0) n++;
    return n;
}

}   // namespace

// The counter moves with every edit (the graph and parameter changes inside a verb may raise it
// more than once; what resting work relies on is that it never stands still over an edit).
TEST(PatchEdit, EachVerbIsOneScopeThatRaisesTheEditCounter)
{
    // Chain starts with the oscillator wired into the filter, and ConnectInput toggles: the first
    // call takes the wire away and the nested call further down puts it back.
    Chain c;
    ASSERT_NE(c.target, nullptr);
    CPatchEdit edit(c.patch);
    const uint32_t before = c.patch->EditCount();
    edit.ConnectInput("Filter1", "Generator1", 1.0f, nullptr);   // takes the input away
    const uint32_t afterFirst = c.patch->EditCount();
    EXPECT_GT(afterFirst, before);
    EXPECT_FALSE(c.HasInput(c.filter, c.osc));
    EXPECT_EQ(c.patch->m_iLock, 0) << "the editing mark is cleared on leaving";
    EXPECT_FALSE(EngineLockHeld());

    // Inside an enclosing scope: the lock word is joined, the patch stays marked.
    {
        CPatchEditScope outer(nullptr, nullptr, c.patch);
        EXPECT_EQ(c.patch->m_iLock, 1);
        EXPECT_TRUE(EngineLockHeld());
        edit.ConnectInput("Filter1", "Generator1", 1.0f, nullptr);
        EXPECT_TRUE(EngineLockHeld()) << "a nested verb never frees the outer hold";
        // Depth 1, not 2: the nested verb has given back its own level while the outer hold
        // remains.
        EXPECT_EQ(EngineLockDepth(), 1);
    }
    EXPECT_FALSE(EngineLockHeld());
    EXPECT_TRUE(c.HasInput(c.filter, c.osc));
    // Strictly more than one further step: with afterFirst at 5 the counter has to reach at least
    // 7.
    EXPECT_GT(c.patch->EditCount(), afterFirst + 1) << "the outer scope and the nested verb both count";
}

TEST(PatchEdit, AnInnerPatchsEditRaisesItsOwnersCounters)
{
    std::unique_ptr<CInstrumentBox> program(new CInstrumentBox);
    CInstrument* outer = program->GetInstrument();
    outer->AddBox("Output");
    CBox* gen = outer->AddBox("Generator");
    Select(gen, "SubPatch");
    CPatchMachine* pm = static_cast<CPatchMachine*>(gen->m_pMachine);
    // This fills slot 0, whose patch already comes with an Output box; that is why only a
    // generator has to be added before the wire to "Output1" can be made.
    pm->UpdateSelectedPatch();
    CInstrument* inner = pm->GetSlotBox(0) ? pm->GetSlotBox(0)->GetInstrument() : nullptr;
    ASSERT_NE(inner, nullptr);
    ASSERT_EQ(inner->m_pParent, pm);
    CBox* osc = inner->AddBox("Generator");
    ASSERT_NE(osc, nullptr);
    const uint32_t innerBefore = inner->EditCount(), outerBefore = outer->EditCount();
    // The editor is built on the inner patch alone and is told nothing of the outer one, so the
    // rise of the outer counter has to come through the parent link.
    CPatchEdit(inner).ConnectInput("Output1", "Generator1", 1.0f, nullptr);
    EXPECT_GT(inner->EditCount(), innerBefore);
    EXPECT_GT(outer->EditCount(), outerBefore);
}

TEST(PatchEdit, TheVerbWaitsForTheBlockInFlight)
{
    Chain c;
    CPatchEditGate gate;
    std::atomic<bool> edited{false};
    // Set before the thread starts, so the edit can't slip through ahead of the block.
    gate.m_iAudioBusy.store(1);   // a process call is under way
    std::thread edit([&] {
        CPatchEdit(c.patch, nullptr, &gate).ConnectInput("Filter1", "Generator1", 1.0f, nullptr);
        edited.store(true);
    });
    // The edit thread raises the counter, then waits for the block: once it is up, the edit
    // must not have run.
    EXPECT_TRUE(testsupport::WaitFor([&] { return gate.m_iEditCounter.load() == 1; }))
        << "the render is never told to stay out";
    // That something does not happen can't be waited for, so a pause gives a faulty edit time to
    // run before the flag is read.
    testsupport::GraceForAFault();
    EXPECT_FALSE(edited.load()) << "the edit ran beside a rendering block";
    EXPECT_EQ(gate.m_iEditCounter.load(), 1) << "the render is told to stay out";
    // Lowering the busy word lets the edit go on. The graph is read only after the join, when the
    // other thread can no longer be writing to it.
    gate.m_iAudioBusy.store(0);
    edit.join();
    EXPECT_TRUE(edited.load());
    EXPECT_EQ(gate.m_iEditCounter.load(), 0);
    EXPECT_FALSE(c.HasInput(c.filter, c.osc));
}

TEST(PatchEdit, ModulationSourcesToggleAndAWireGoes)
{
    Chain c;
    ASSERT_NE(c.target, nullptr);
    CPatchEdit edit(c.patch);
    CPatchChange off;
    // Chain already attached the LFO, so the first toggle removes it and the second puts it back;
    // m_iResult is 1 for the removal as well.
    edit.ToggleModSource(c.target, c.filter, c.lfo->m_szName, &off);
    EXPECT_EQ(off.m_iResult, 1);
    EXPECT_EQ(SourceCount(c.target, c.lfo->m_szName), 0);
    edit.ToggleModSource(c.target, c.filter, c.lfo->m_szName, nullptr);
    EXPECT_EQ(SourceCount(c.target, c.lfo->m_szName), 1);
    ASSERT_EQ(c.target->m_pSources[c.target->m_iSourceCount - 1], c.lfo) << "resolved to the box";

    // The parameter argument picks the wire: with one given, the amount belongs to that
    // parameter's modulation source, with null to the module's audio input. RemoveWire below makes
    // the same distinction.
    edit.SetWireAmount(c.filter, c.lfo, c.target, 0.25f, nullptr);
    EXPECT_EQ(c.target->m_fAmounts[c.target->m_iSourceCount - 1], 0.25f);
    edit.SetWireAmount(c.filter, c.osc, nullptr, 0.5f, nullptr);
    EXPECT_EQ(c.filter->m_pMachine->m_fAmounts[c.filter->m_pMachine->FindInputBox(c.osc)], 0.5f);

    edit.RemoveWire(c.filter, c.lfo, c.target, nullptr);
    EXPECT_EQ(SourceCount(c.target, c.lfo->m_szName), 0);
    edit.RemoveWire(c.filter, c.osc, nullptr, nullptr);
    EXPECT_FALSE(c.HasInput(c.filter, c.osc));
}

TEST(PatchEdit, DeleteTakesTheBoxOutOfEveryListAndHandsItToTheRecord)
{
    Chain c;
    ASSERT_NE(c.target, nullptr);
    CPatchEdit edit(c.patch);
    {
        CPatchChange change;
        // The removed box moves into the record, which owns it until the record's block ends.
        // After that c.lfo is stale, so later steps work on the other boxes only.
        edit.DeleteBox(c.lfo, &change);
        ASSERT_EQ(change.m_iRemoved, 1);
        EXPECT_EQ(change.m_pRemoved[0], c.lfo) << "the view lets go of it before the record deletes it";
        EXPECT_EQ(c.patch->GetBoxCount(kCatModulator), 0);
        EXPECT_EQ(c.patch->FindBoxCategory(c.lfo), -1);
        EXPECT_EQ(SourceCount(c.target, "Modulator1"), 0);
        // Names and pointers are two lists that have to shrink together; a pointer left here would
        // reach a deleted box.
        for (int j = 0; j < c.target->m_iSourceCount; j++) EXPECT_NE(c.target->m_pSources[j], c.lfo);
    }
    {
        CPatchChange change;
        edit.DeleteBox(c.osc, &change);
        EXPECT_EQ(change.m_iRemoved, 1);
        EXPECT_FALSE(c.HasInput(c.filter, c.osc));
        EXPECT_EQ(c.patch->GetBoxCount(kCatGenerator), 0);
    }
    // The Output box and a box of another patch stay.
    CPatchChange none;
    edit.DeleteBox(c.patch->GetOutputBox(), &none);
    Chain other;
    edit.DeleteBox(other.osc, &none);
    EXPECT_EQ(none.m_iRemoved, 0);
    EXPECT_NE(c.patch->GetOutputBox(), nullptr);
    EXPECT_EQ(other.patch->GetBoxCount(kCatGenerator), 1);
}

TEST(PatchEdit, CloneCopiesTheModuleUnconnectedAndRefusesAFullCategory)
{
    Chain c;
    CParam* cutoff = FindParam(c.filter, "Cutoff");
    if (!cutoff) cutoff = c.target;
    ASSERT_NE(cutoff, nullptr);
    cutoff->SetValue(0.125f);
    CPatchEdit edit(c.patch);
    CPatchChange change;
    edit.CloneBox(c.filter, 40, 60, &change);
    ASSERT_EQ(change.m_iResult, 1);
    ASSERT_EQ(change.m_iAdded, 1);
    CBox* clone = change.m_pAdded[0];
    EXPECT_EQ(c.patch->FindBoxCategory(clone), kCatFilter);
    EXPECT_EQ(clone->m_iSelected, c.filter->m_iSelected);
    EXPECT_STREQ(clone->m_pMachine->m_pszType, c.filter->m_pMachine->m_pszType);
    EXPECT_EQ(clone->m_iX, 40);
    EXPECT_EQ(clone->m_iY, 60);
    EXPECT_EQ(clone->m_pMachine->m_iInputCount, 0) << "no inputs";
    // The clone has parameter objects of its own, so the original's position in the list is looked
    // up and the same index is read from the clone.
    int cut = -1;
    for (int i = 0; i < c.filter->m_pMachine->m_iParamCount; i++)
        if (c.filter->m_pMachine->m_pParams[i] == cutoff) cut = i;
    ASSERT_GE(cut, 0);
    EXPECT_EQ(clone->m_pMachine->m_pParams[cut]->m_fValue, 0.125f);
    EXPECT_EQ(change.m_iRemoved, 0);

    while (c.patch->GetBoxCount(kCatFilter) < kMaxCategoryBoxes) ASSERT_NE(c.patch->AddBox("Filter"), nullptr);
    // The category is now filled to kMaxCategoryBoxes, so a further clone has to be refused with
    // nothing added.
    CPatchChange full;
    edit.CloneBox(c.filter, 0, 0, &full);
    EXPECT_EQ(full.m_iResult, 0);
    EXPECT_EQ(full.m_iAdded, 0);
}

TEST(PatchEdit, AutomationLinksMoveBetweenSlotsAndUnlink)
{
    Chain c;
    ASSERT_NE(c.target, nullptr);
    CPatchEdit edit(c.patch);
    CEventControl* slots = c.patch->m_Controls;
    struct Step {
        int slot;
        int expectIndex;
    };
    // The steps build on each other: link to slot 3, move to 5, unlink with -1, then link to 0,
    // where the parameter stays for the checks after the loop.
    const Step steps[] = {{3, 3}, {5, 5}, {-1, -1}, {0, 0}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.slot);
        CPatchChange change;
        edit.LinkControl(c.target, s.slot, &change);
        EXPECT_EQ(change.m_iResult, kLinkDone);
        EXPECT_EQ(c.target->m_iAutomationIndex, s.expectIndex);
        // A link is kept in two places, the parameter's index and the slot's target list. The scan
        // of all slots shows that they agree and that a move left no entry behind; after the step
        // with -1 linkedIn stays -1 too.
        int linkedIn = -1, links = 0;
        for (int k = 0; k < kAutomationSlots; k++)
            for (int i = 0; i < slots[k].m_iTargetCount; i++)
                if (slots[k].m_pTargets[i] == c.target) {
                    linkedIn = k;
                    links++;
                }
        EXPECT_EQ(linkedIn, s.expectIndex);
        EXPECT_LE(links, 1) << "one slot at a time";
    }

    // A second parameter on slot 0; unlinking the slot drops both.
    CParam* other = FirstModulatable(c.osc);
    ASSERT_NE(other, nullptr);
    edit.LinkControl(other, 0, nullptr);
    EXPECT_EQ(slots[0].m_iTargetCount, 2);
    edit.UnlinkSlot(0, nullptr);
    EXPECT_EQ(slots[0].m_iTargetCount, 0);
    EXPECT_EQ(c.target->m_iAutomationIndex, -1);
    EXPECT_EQ(other->m_iAutomationIndex, -1);

    // A full slot refuses and nothing changes.
    CBox* const boxes[] = {c.osc, c.filter, c.lfo};
    for (CBox* b : boxes)
        for (int k = 0; k < b->m_iCandidateCount && slots[7].m_iTargetCount < kMaxControlTargets - 1; k++)
            for (int i = 0; b->m_pCandidates[k] && i < b->m_pCandidates[k]->m_iParamCount &&
                 slots[7].m_iTargetCount < kMaxControlTargets - 1;
                 i++)
                if (CParam* q = b->m_pCandidates[k]->m_pParams[i])
                    if (q != c.target) slots[7].AddControlLink(7, q);
    ASSERT_EQ(slots[7].m_iTargetCount, kMaxControlTargets - 1);
    const uint32_t before = c.patch->EditCount();
    CPatchChange refused;
    edit.LinkControl(c.target, 7, &refused);
    EXPECT_EQ(refused.m_iResult, kLinkSlotFull);
    EXPECT_EQ(c.target->m_iAutomationIndex, -1);
    EXPECT_EQ(c.patch->EditCount(), before);
    slots[7].Clear();
}

TEST(PatchEdit, PruningTakesTheScopeOnlyForStaleLinks)
{
    Chain c;
    ASSERT_NE(c.target, nullptr);
    CPatchEdit edit(c.patch);
    edit.LinkControl(c.target, 2, nullptr);
    uint32_t before = c.patch->EditCount();
    edit.PruneControlLinks();
    EXPECT_EQ(c.patch->EditCount(), before) << "nothing stale: no scope";
    EXPECT_EQ(c.patch->m_Controls[2].m_iTargetCount, 1);
    // The slot still lists the parameter while the parameter no longer points back; this one-sided
    // state is what counts as stale.
    c.target->m_iAutomationIndex = -1;   // unlinked elsewhere
    edit.PruneControlLinks();
    EXPECT_EQ(c.patch->m_Controls[2].m_iTargetCount, 0);
    EXPECT_GT(c.patch->EditCount(), before);
}

TEST(PatchEdit, SubPatchSlotsAndSelection)
{
    std::unique_ptr<CInstrumentBox> program(new CInstrumentBox);
    CInstrument* outer = program->GetInstrument();
    outer->AddBox("Output");
    CBox* gen = outer->AddBox("Generator");
    Select(gen, "SubPatch");
    CPatchMachine* pm = static_cast<CPatchMachine*>(gen->m_pMachine);
    CPatchEdit edit(outer);

    // A stored selection beyond the slots: attach keeps it within them.
    pm->m_pPatch->m_fValue = 6.0f;
    // The value was written straight to the field, past the selector's range. With a single slot
    // the only valid selection is 0, so 6 becomes 0, and this correction must not raise
    // m_bChanged.
    edit.SyncSubPatch(pm, true, nullptr);
    EXPECT_EQ(pm->m_iSelected, 0);
    EXPECT_EQ(pm->m_pPatch->m_fValue, 0.0f);
    EXPECT_EQ(pm->m_bChanged, 0);

    CPatchChange added;
    edit.AddSubPatchSlot(pm, &added);
    EXPECT_EQ(added.m_iResult, 1);
    EXPECT_EQ(pm->GetSlotCount(), 2);
    EXPECT_EQ(pm->m_iSelected, 1) << "the new slot is selected";
    EXPECT_EQ(pm->m_pPatch->m_fMax, 1.0f);

    // The controls take the selected inner patch's slot names.
    CInstrument* second = pm->GetSlotBox(1)->GetInstrument();
    second->m_Controls[0].RenameControl("Bright");
    edit.SelectSubPatchSlot(pm, 0, nullptr);
    EXPECT_EQ(pm->m_iSelected, 0);
    // Slot 9 of two is cut to 1, and the module's first control then takes the name "Bright" given
    // to that inner patch's slot.
    edit.SelectSubPatchSlot(pm, 9, nullptr);
    EXPECT_EQ(pm->m_iSelected, 1) << "kept within the slots";
    EXPECT_STREQ(pm->m_pControls[0]->m_pszName, "Bright");

    while (pm->GetSlotCount() < kSubPatchSlots) edit.AddSubPatchSlot(pm, nullptr);
    CPatchChange full;
    edit.AddSubPatchSlot(pm, &full);
    EXPECT_EQ(full.m_iResult, 0);
    EXPECT_EQ(pm->GetSlotCount(), kSubPatchSlots);

    // The last slot is selected, then removed: with eight slots, selection 7 goes to 6, which is
    // also the new maximum for the seven left.
    edit.SelectSubPatchSlot(pm, kSubPatchSlots - 1, nullptr);
    edit.RemoveSubPatchSlot(pm, nullptr);
    EXPECT_EQ(pm->GetSlotCount(), kSubPatchSlots - 1);
    EXPECT_EQ(pm->m_iSelected, kSubPatchSlots - 2) << "the selection stays within the slots";
    EXPECT_EQ(pm->m_pPatch->m_fMax, float(kSubPatchSlots - 2));
}

// The render's side of the sub-patch module (the voice count and the selection it reads) beside
// the panel's attach and selection, as the shells drive it: the audio-busy word around each
// call, nothing rendered while an edit is under way. The selection the render reads is always
// a slot; ThreadSanitizer reports nothing.
TEST(PatchEdit, SubPatchAttachNeverMeetsTheRender)
{
    std::unique_ptr<CInstrumentBox> program(new CInstrumentBox);
    CInstrument* outer = program->GetInstrument();
    outer->AddBox("Output");
    CBox* gen = outer->AddBox("Generator");
    Select(gen, "SubPatch");
    CPatchMachine* pm = static_cast<CPatchMachine*>(gen->m_pMachine);
    CPatchEditGate gate;
    CPatchEdit edit(outer, nullptr, &gate);
    edit.AddSubPatchSlot(pm, nullptr);
    edit.AddSubPatchSlot(pm, nullptr);

    std::atomic<bool> stop{false};
    std::atomic<int> rendered{0}, badSelection{0};
    std::thread render([&] {
        while (!stop.load()) {
            // The order of these two steps matters: the render raises its busy word first and then
            // looks at the edit counter, while an edit raises the counter first and then waits for
            // the busy word. Whichever comes second sees the other; with the steps reversed here
            // both could go ahead together.
            gate.m_iAudioBusy.fetch_add(1);
            if (gate.m_iEditCounter.load() == 0) {
                pm->SetVoiceCount(1);
                if (pm->m_iSelected < 0 || pm->m_iSelected >= pm->GetSlotCount()) badSelection.fetch_add(1);
                rendered.fetch_add(1);
            }
            // Lowered on the skipped rounds too, or an edit would wait for a block that is not
            // running.
            gate.m_iAudioBusy.fetch_sub(1);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 300; i++) {
        edit.SyncSubPatch(pm, (i & 1) != 0, nullptr);
        edit.SelectSubPatchSlot(pm, i % 3, nullptr);
    }
    // The edits may be over before the render gets many turns, and a bad count of 0 would then
    // prove little; ten rounds are awaited before stopping.
    EXPECT_TRUE(testsupport::WaitFor([&] { return rendered.load() >= 10; })) << "the render stopped";
    stop.store(true);
    render.join();
    EXPECT_EQ(badSelection.load(), 0);
}

TEST(PatchEdit, BypassJoinsInputsToWhatTheBoxFedWithTheAmountsMultiplied)
{
    Chain c;
    CPatchEdit edit(c.patch);
    // The oscillator enters the filter at 0.5 and the filter enters the Output box at 0.25, so the
    // direct wire left after the bypass has 0.5 * 0.25 = 0.125, which a float holds exactly.
    edit.SetWireAmount(c.filter, c.osc, nullptr, 0.5f, nullptr);
    CBox* out = c.patch->GetOutputBox();
    edit.SetWireAmount(out, c.filter, nullptr, 0.25f, nullptr);
    CPatchChange change;
    edit.BypassBox(c.filter, &change);
    ASSERT_EQ(change.m_iRemoved, 1);
    EXPECT_EQ(change.m_pRemoved[0], c.filter);
    EXPECT_EQ(c.patch->GetBoxCount(kCatFilter), 0);
    const int i = out->m_pMachine->FindInputBox(c.osc);
    ASSERT_GE(i, 0) << "the oscillator feeds the Output box";
    EXPECT_EQ(out->m_pMachine->m_fAmounts[i], 0.125f);
}

TEST(PatchEdit, InsertAheadTakesTheInputsAndSwapTradesPlaces)
{
    Chain c;
    CPatchEdit edit(c.patch);
    CPatchChange added;
    edit.AddNewBox("Amplifier", "Amplifier", false, &added);
    ASSERT_EQ(added.m_iAdded, 1);
    CBox* amp = added.m_pAdded[0];
    EXPECT_EQ(amp->m_pMachine->m_iInputCount, 0) << "a new box starts unconnected";
    CPatchChange inserted;
    // The amplifier takes over the filter's input and then feeds it, so the direct wire from the
    // oscillator has to be gone.
    edit.InsertAhead(amp, c.filter, &inserted);
    EXPECT_EQ(inserted.m_iResult, 1);
    EXPECT_TRUE(c.HasInput(amp, c.osc));
    EXPECT_TRUE(c.HasInput(c.filter, amp));
    EXPECT_FALSE(c.HasInput(c.filter, c.osc));

    // Osc -> Amp -> Filter -> Output; the filter swaps backward with the amplifier.
    amp->m_iX = 10;
    c.filter->m_iX = 90;
    CPatchChange swapped;
    // With true the filter trades with the box that feeds it, giving Osc -> Filter -> Amp ->
    // Output. The wire on the far side moves as well, and the two boxes exchange positions 10 and
    // 90, which makes m_iMoved 2.
    edit.SwapBox(c.filter, true, &swapped);
    EXPECT_EQ(swapped.m_iResult, 1);
    EXPECT_EQ(swapped.m_iMoved, 2);
    EXPECT_TRUE(c.HasInput(c.filter, c.osc));
    EXPECT_TRUE(c.HasInput(amp, c.filter));
    EXPECT_TRUE(c.HasInput(c.patch->GetOutputBox(), amp));
    EXPECT_FALSE(c.HasInput(c.patch->GetOutputBox(), c.filter));
    EXPECT_EQ(c.filter->m_iX, 10);
    EXPECT_EQ(amp->m_iX, 90);

    // Nothing to swap with: no change, no edit counted.
    const uint32_t before = c.patch->EditCount();
    CPatchChange none;
    // The oscillator has no input, so there is no box behind it to trade with.
    edit.SwapBox(c.osc, true, &none);
    EXPECT_EQ(none.m_iResult, 0);
    EXPECT_EQ(c.patch->EditCount(), before);
}

TEST(PatchEdit, ReplaceHandsEveryReferenceToTheNewBox)
{
    Chain c;
    ASSERT_NE(c.target, nullptr);
    CPatchEdit edit(c.patch);
    CPatchChange added;
    edit.AddNewBox("Modulator", nullptr, false, &added);
    ASSERT_EQ(added.m_iAdded, 1);
    CBox* lfo2 = added.m_pAdded[0];
    CPatchChange replaced;
    // The new box is already in the patch; the replacement turns the old LFO's references over to
    // it and moves the old box into the record.
    edit.ReplaceBox(c.lfo, lfo2, &replaced);
    ASSERT_EQ(replaced.m_iRemoved, 1);
    EXPECT_EQ(replaced.m_pRemoved[0], c.lfo);
    bool found = false;
    for (int j = 0; j < c.target->m_iSourceCount; j++) found = found || c.target->m_pSources[j] == lfo2;
    EXPECT_TRUE(found) << "the modulation now comes from the new box";
    EXPECT_EQ(c.patch->FindBoxCategory(c.lfo), -1);
}

TEST(PatchEdit, AModuleSwitchBetweenResonantFiltersCarriesTheirSettings)
{
    // Modes: 0 "Lowpass", 1 "Highpass", 2 "Bandpass", 3 "Notch"; "Acid" and "MS20" have the
    // first two. -1: the mode has no match and the new module keeps its own.
    struct Case {
        const char* from;
        const char* to;
        // True when both modules belong to the group that hands settings over; false rows expect
        // the new module to start without modulation sources.
        bool carries;
        float mode;
        float expectMode;
    };
    // For example "SVF" to "Acid" with mode 2, "Bandpass": the target has only modes 0 and 1, so
    // expectMode is -1 and the target's own value is expected, while cutoff and resonance still
    // carry over.
    const Case cases[] = {
        {"SVF", "Moog", true, 1.0f, 1.0f},    {"Moog", "SVF2", true, 3.0f, 3.0f},   {"SVF", "Acid", true, 2.0f, -1.0f},
        {"MS20", "Zolzer", true, 1.0f, 1.0f}, {"Moog2", "SKF", true, 2.0f, 2.0f},   {"Acid", "MS20", true, 1.0f, 1.0f},
        {"SVF", "EQ3", false, 1.0f, -1.0f},   {"Comb", "Moog", false, 0.0f, -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        Chain ch;
        Select(ch.filter, c.from);
        CParam* cutoff = FindParam(ch.filter, "Cutoff");
        CParam* reso = FindParam(ch.filter, "Reso");
        CParam* mode = FindParam(ch.filter, "Mode");
        // The full setup is made only where it should carry over: values, a modulation source with
        // its amount, and an automation link entered both in the slot and on the parameter. In the
        // other rows a filter may lack these parameters, so the pointers can be null.
        if (c.carries) {
            ASSERT_NE(cutoff, nullptr);
            ASSERT_NE(reso, nullptr);
            ASSERT_NE(mode, nullptr);
            cutoff->SetValue(0.3f);
            reso->SetValue(0.65f);
            mode->SetValue(c.mode);
            cutoff->ToggleModSource(ch.lfo->m_szName);
            cutoff->m_fAmounts[0] = 0.4f;
            ch.patch->ResolveModulation(ch.filter);
            ASSERT_TRUE(ch.patch->m_Controls[5].AddControlLink(5, cutoff));
            cutoff->m_iAutomationIndex = 5;
            cutoff->m_bHasControl = 1;
        }
        const int row = ch.filter->FindMachine(c.to);
        ASSERT_GE(row, 0);
        CMachine* target = ch.filter->m_pCandidates[row];
        CParam* targetMode = nullptr;
        for (int i = 0; i < target->m_iParamCount; i++)
            if (std::strcmp(target->m_pParams[i]->m_pszName, "Mode") == 0) targetMode = target->m_pParams[i];
        // Read before the switch, because the candidate exists from the start and its mode may be
        // overwritten by the switch.
        const float ownMode = targetMode ? targetMode->m_fValue : 0.0f;

        CPatchEdit edit(ch.patch);
        const uint32_t before = ch.patch->EditCount();
        CPatchChange same;
        edit.SwitchModule(ch.filter, ch.filter->m_iSelected, true, &same);
        EXPECT_EQ(same.m_iResult, 0);
        EXPECT_EQ(ch.patch->EditCount(), before) << "the selected row changes nothing";
        CPatchChange change;
        edit.SwitchModule(ch.filter, row, false, &change);
        EXPECT_EQ(change.m_iResult, 1);
        EXPECT_GT(ch.patch->EditCount(), before);
        EXPECT_EQ(ch.patch->m_iLock, 0);
        ASSERT_EQ(ch.filter->m_pMachine, target);
        // The third argument of SwitchModule, false here, ends up as the box's enabled state.
        EXPECT_EQ(ch.filter->m_bEnabled, 0);

        CParam* now = FindParam(ch.filter, "Cutoff");
        if (c.carries) {
            ASSERT_NE(now, nullptr);
            EXPECT_FLOAT_EQ(now->m_fValue, 0.3f);
            EXPECT_FLOAT_EQ(FindParam(ch.filter, "Reso")->m_fValue, 0.65f);
            EXPECT_FLOAT_EQ(FindParam(ch.filter, "Mode")->m_fValue, c.expectMode >= 0 ? c.expectMode : ownMode);
            ASSERT_EQ(now->m_iSourceCount, 1);
            EXPECT_EQ(now->m_pSources[0], ch.lfo);
            EXPECT_STREQ(now->m_szSources[0], ch.lfo->m_szName);
            EXPECT_FLOAT_EQ(now->m_fAmounts[0], 0.4f);
            // The automation link moved to the new module's parameter.
            const CEventControl& slot = ch.patch->m_Controls[5];
            ASSERT_EQ(slot.m_iTargetCount, 1);
            EXPECT_EQ(slot.m_pTargets[0], now);
            EXPECT_EQ(now->m_iAutomationIndex, 5);
            // The old module stays among the box's candidates, so cutoff can still be read; an
            // index left on it would make two parameters claim one slot.
            EXPECT_EQ(cutoff->m_iAutomationIndex, -1);
        } else {
            // Without the hand-over, the routing made on the earlier module must not appear on the
            // new one.
            for (int i = 0; i < target->m_iParamCount; i++) EXPECT_EQ(target->m_pParams[i]->m_iSourceCount, 0);
        }
    }
}

TEST(PatchEdit, AModulePresetKeepsTheModulationRouting)
{
    Chain c;
    ASSERT_NE(c.target, nullptr);
    CMachine* module = c.filter->m_pMachine;
    CParam* reso = FindParam(c.filter, "Reso");
    ASSERT_NE(reso, nullptr);
    ASSERT_NE(reso, c.target);
    const float targetValue = c.target->m_fValue;

    // The preset: the same module with another "Reso", another amount and "Reso" modulated too.
    reso->SetValue(0.8f);
    c.target->m_fAmounts[0] = 0.9f;
    reso->ToggleModSource(c.lfo->m_szName);
    c.patch->ResolveModulation(c.filter);
    ASSERT_EQ(reso->m_iSourceCount, 1);
    // The module is brought into the preset's state, saved, and then put back, so the stored bytes
    // and the live module differ in value, amount and routing.
    CStorage preset;
    module->Save(&preset);
    const std::vector<unsigned char> bytes(preset.m_pBuffer, preset.m_pBuffer + preset.m_nPos);
    reso->ToggleModSource(c.lfo->m_szName);
    c.patch->ResolveModulation(c.filter);
    ASSERT_EQ(reso->m_iSourceCount, 0);
    reso->SetValue(0.1f);
    c.target->m_fAmounts[0] = 0.25f;

    struct Case {
        size_t length;   // of the preset's bytes given to the load
        bool loads;
    };
    // The truncated preset comes first: when its load fails the module has to be back in its
    // earlier state, so the full preset starts from the same values.
    for (const Case& k : {Case{bytes.size() / 2, false}, Case{bytes.size(), true}}) {
        SCOPED_TRACE(k.length);
        CStorage file, backup;
        file.SetBuffer(bytes.data(), unsigned(k.length));
        // The backup is taken before the edit, as the state to return to: after the failed load
        // "Reso" is again 0.1.
        module->Save(&backup);
        CPatchEdit edit(c.patch);
        const uint32_t before = c.patch->EditCount();
        CPatchChange change;
        edit.LoadModulePreset(module, &file, &backup, &change);
        EXPECT_EQ(change.m_iResult, k.loads ? 1 : 0);
        EXPECT_GT(c.patch->EditCount(), before);
        EXPECT_EQ(c.filter->m_pMachine, module);
        EXPECT_FLOAT_EQ(reso->m_fValue, k.loads ? 0.8f : 0.1f);
        EXPECT_FLOAT_EQ(c.target->m_fValue, targetValue);
        // The routing of the patch stays: the LFO on the first parameter, none on "Reso".
        ASSERT_EQ(c.target->m_iSourceCount, 1);
        EXPECT_EQ(c.target->m_pSources[0], c.lfo);
        EXPECT_STREQ(c.target->m_szSources[0], c.lfo->m_szName);
        // 0.25 is the live amount; the preset's 0.9 would show here if its routing were taken
        // over.
        EXPECT_FLOAT_EQ(c.target->m_fAmounts[0], 0.25f);
        EXPECT_EQ(reso->m_iSourceCount, 0);
    }
}

namespace {

// A gate that notes, as each edit begins and ends, the automation index of the watched
// parameter and ("held") whether the render is kept out.
class WatchGate : public CPatchEditGate {
public:
    // The note is taken before the base call, so it shows the state as the gate is told of the
    // change: on entry the index the edit has yet to touch, on leaving the index it has set. The
    // base call keeps the gate's normal marking in place.
    void MarkEditing(CInstrument* patch, bool on) override
    {
        if (watched)
            marks.push_back(std::string(on ? "on " : "off ") + std::to_string(watched->m_iAutomationIndex) +
                            (m_iEditCounter.load() > 0 ? " held" : ""));
        CPatchEditGate::MarkEditing(patch, on);
    }
    CParam* watched = nullptr;
    std::vector<std::string> marks;
};

// Keeps the relative position: 0.2 in 0..1 becomes 0.1 in 0..0.5. The source range must not be
// empty, or the division is by zero.
float Mapped(float v, const CParam* from, const CParam* to)
{
    return to->m_fMin + (v - from->m_fMin) / (from->m_fMax - from->m_fMin) * (to->m_fMax - to->m_fMin);
}

}   // namespace

// What a panel's knob takes along when it moves to another parameter of its module (the HFO's
// "FM" switch moves it between "Rate" and "Ratio"): the sources with their amounts replace the
// target's own, the value is mapped into the target's range and the automation slot moves; the
// source keeps its value and sources. One edit, with the render kept out while it runs.
TEST(PatchEdit, CopyParamSettingsMovesSourcesValueAndSlotInOneEdit)
{
    Chain c;
    CBox* hfo = c.patch->AddBox("Modulator");
    CBox* lfo2 = c.patch->AddBox("Modulator");
    ASSERT_TRUE(hfo && lfo2);
    Select(hfo, "HFO");
    CParam* rate = FindParam(hfo, "Rate");
    CParam* ratio = FindParam(hfo, "Ratio");
    ASSERT_TRUE(rate && ratio);
    ASSERT_NE(rate->m_fMin, ratio->m_fMin) << "the ranges differ, so the mapping shows";
    ASSERT_TRUE(rate->ToggleModSource(c.lfo->m_szName));
    ASSERT_TRUE(rate->ToggleModSource(lfo2->m_szName));
    ASSERT_TRUE(ratio->ToggleModSource(hfo->m_szName));   // replaced by the copy
    c.patch->ResolveModulation(hfo);
    ASSERT_EQ(rate->m_iSourceCount, 2);
    rate->m_fAmounts[0] = 0.25f;
    rate->m_fAmounts[1] = -0.5f;
    // Three quarters of the way up the range, so the mapped value has to be three quarters up the
    // range of "Ratio".
    const float value = rate->m_fMin + 0.75f * (rate->m_fMax - rate->m_fMin);
    rate->SetValue(value);
    rate->m_iAutomationIndex = 5;
    rate->m_bHasControl = 1;
    rate->m_bChanged = 0;
    ratio->m_bChanged = 0;

    WatchGate gate;
    gate.watched = ratio;
    CPatchEdit edit(c.patch, nullptr, &gate);
    const uint32_t before = c.patch->EditCount();
    CPatchChange change;
    edit.CopyParamSettings(ratio, rate, &change);
    EXPECT_EQ(change.m_iResult, 1);
    EXPECT_TRUE(change.m_bRewired);
    EXPECT_EQ(change.m_iAdded + change.m_iRemoved + change.m_iMoved, 0);
    EXPECT_GT(c.patch->EditCount(), before);
    // The first entry shows the old index with the render already kept out, the second the new
    // index with the hold already released, so the whole move lies between the two marks.
    EXPECT_EQ(gate.marks, (std::vector<std::string>{"on -1 held", "off 5"}));
    EXPECT_EQ(gate.m_iEditCounter.load(), 0);
    EXPECT_EQ(c.patch->m_iLock, 0);
    EXPECT_FALSE(EngineLockHeld());

    ASSERT_EQ(ratio->m_iSourceCount, 2);
    EXPECT_EQ(ratio->m_pSources[0], c.lfo);
    EXPECT_EQ(ratio->m_pSources[1], lfo2);
    EXPECT_STREQ(ratio->m_szSources[0], c.lfo->m_szName);
    EXPECT_STREQ(ratio->m_szSources[1], lfo2->m_szName);
    EXPECT_FLOAT_EQ(ratio->m_fAmounts[0], 0.25f);
    EXPECT_FLOAT_EQ(ratio->m_fAmounts[1], -0.5f);
    EXPECT_EQ(SourceCount(ratio, hfo->m_szName), 0);
    EXPECT_NEAR(ratio->m_fValue, Mapped(value, rate, ratio), 1e-5f);
    EXPECT_EQ(ratio->m_iAutomationIndex, 5);
    EXPECT_EQ(ratio->m_bHasControl, 1);
    EXPECT_EQ(rate->m_iAutomationIndex, -1);
    EXPECT_EQ(rate->m_bHasControl, 0);
    EXPECT_EQ(ratio->m_bChanged, 1);
    EXPECT_EQ(rate->m_bChanged, 1);
    EXPECT_EQ(rate->m_iSourceCount, 2);
    EXPECT_FLOAT_EQ(rate->m_fValue, value);

    // Nothing to copy: no edit.
    const uint32_t after = c.patch->EditCount();
    gate.marks.clear();
    // A null source and a source equal to the target leave nothing to copy, and the null target
    // after the loop is refused likewise; the gate isn't even told of an edit.
    for (CParam* source : {static_cast<CParam*>(nullptr), ratio}) {
        CPatchChange none;
        edit.CopyParamSettings(ratio, source, &none);
        EXPECT_EQ(none.m_iResult, 0);
    }
    edit.CopyParamSettings(nullptr, rate, nullptr);
    EXPECT_EQ(c.patch->EditCount(), after);
    EXPECT_TRUE(gate.marks.empty());
}

// A split target takes the second value and the stereo state only from a split stereo source
// (else the mapped value is written to both), the edited side always; a target that is not
// split keeps its stereo state and edited side.
TEST(PatchEdit, CopyParamSettingsOfSplitParameters)
{
    Chain c;
    const struct {
        int sourceFlags, targetFlags;
        uint8_t sourceStereo;
        float value2;   // the target's second value after the copy
        uint8_t stereo, side;   // the target's after the copy
    } cases[] = {
        {kParamSplit, kParamSplit, 1, 0.25f, 1, 2},   // 0.5 of 0..1 is 0.25 of 0..0.5 (the second value)
        {kParamSplit, kParamSplit, 0, 0.1f, 0, 2},   // the value written to both (SetValue's own)
        {0, kParamSplit, 1, 0.1f, 0, 2},
        {kParamSplit, 0, 1, 0.1f, 1, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.sourceFlags) + " " + std::to_string(k.targetFlags) + " " +
                     std::to_string(k.sourceStereo));
        CParam source, target;
        // 0.2 of 0..1 maps to 0.1 of 0..0.5, the m_fValue expected in all four cases.
        source.Init("A", k.sourceFlags, nullptr, 0.0f, 1.0f, 0.2f);
        target.Init("B", k.targetFlags, nullptr, 0.0f, 0.5f, 0.1f);
        source.SetSecondValue(0.5f);
        source.m_bStereo = k.sourceStereo;
        source.m_iEditSide = 2;
        // The second value starts outside the range and the edited side differs from the source's,
        // so a field the copy leaves alone can be told from one it writes. In the unsplit target
        // the mapped first value replaces -7 while stereo 1 and side 0 stay.
        target.SetSecondValue(-7.0f);
        target.m_bStereo = 1;
        target.m_iEditSide = 0;
        CPatchChange change;
        CPatchEdit(c.patch).CopyParamSettings(&target, &source, &change);
        EXPECT_EQ(change.m_iResult, 1);
        EXPECT_FLOAT_EQ(target.m_fValue, 0.1f);
        EXPECT_FLOAT_EQ(target.m_fValue2, k.value2);
        EXPECT_EQ(target.m_bStereo, k.stereo);
        EXPECT_EQ(target.m_iEditSide, k.side);
    }
}

// A patch script's program starts from nothing, not even an Output box.
TEST(PatchEdit, ClearPatchEmptiesThePatchInOneEdit)
{
    Chain c;
    const uint32_t before = c.patch->EditCount();
    CPatchChange change;
    CPatchEdit(c.patch).ClearPatch(&change);
    EXPECT_EQ(change.m_iResult, 1);
    EXPECT_GT(c.patch->EditCount(), before);
    // The boxes are looked up by name, because the chain's pointers no longer refer to boxes of
    // the patch.
    EXPECT_EQ(c.patch->FindBox("Output1"), nullptr);
    EXPECT_EQ(c.patch->FindBox("Generator1"), nullptr);
    EXPECT_EQ(c.patch->m_iLock, 0);
}
