// The patch-edit lock: while the editor connects and disconnects boxes, or adds, removes and
// clears the slots of a sub-patch module, a render thread that follows the shells' protocol
// (audio-busy word raised, then the engine asked whether it is busy) never runs inside an edit,
// and the graph it reads is never written under it (the ThreadSanitizer build checks the
// second).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Box.h"
#include "EngineLock.h"
#include "Instrument.h"
#include "KSynth.h"
#include "PatchMachine.h"
#include "WaitFor.h"
#include "editor/ComponentWindow.h"

namespace {

// What a render reads of the graph: every input of the box and its amount.
float ReadGraph(const CBox* box)
{
    const CMachine* m = box->m_pMachine;
    float sum = 0;
    for (int i = 0; i < m->m_iInputCount && i < kMaxBoxInputs; i++)
        if (m->m_pInputs[i]) sum += m->m_fAmounts[i] + float(m->m_pInputs[i]->m_szName[0]);
    return sum;
}

}   // namespace

TEST(EditLock, RendersNeverOverlapEditsThatConnectAndDisconnect)
{
    KSynth synth;
    CInstrument patch;
    CBox* a = patch.AddBox("Generator");
    CBox* b = patch.AddBox("Generator");
    CBox* f = patch.AddBox("Filter");
    ASSERT_TRUE(a && b && f);
    CComponentWindowComponent window;
    window.m_pSynth = &synth;
    window.m_pPatch = &patch;

    std::atomic<bool> stop{false}, editing{false};
    std::atomic<int> renders{0}, skipped{0}, overlaps{0};
    std::thread audio([&] {
        float sink = 0;
        while (!stop.load()) {
            synth.SetProcessing(true);
            window.m_iAudioBusy.fetch_add(1);   // KSynth::LockGUI(true)
            if (!synth.IsBusy()) {
                if (editing.load()) overlaps.fetch_add(1);
                sink += ReadGraph(f);
                if (editing.load()) overlaps.fetch_add(1);
                renders.fetch_add(1);
            } else {
                skipped.fetch_add(1);
            }
            if (window.m_iAudioBusy.fetch_sub(1) - 1 != 0) window.m_iAudioBusy.store(0);   // LockGUI(false)
            synth.SetProcessing(false);
        }
        EXPECT_GE(sink, 0.0f);
    });

    int edits = 0;
    for (int i = 0; i < 400; i++) {
        window.EnterEditLock(true, true);
        editing.store(true);
        EXPECT_EQ(g_iEngineLock.load(), kEngineLockTaken);
        EXPECT_EQ(patch.m_iLock, 1);   // the patch is marked as being edited
        patch.ConnectByName(f->m_szName, (i & 1) ? b->m_szName : a->m_szName, 0.5f);
        if (i % 3 == 0) patch.ConnectByName(f->m_szName, a->m_szName, 1.0f);
        editing.store(false);
        window.LeaveEditLock(true, true);
        edits++;
        if (i % 50 == 0) std::this_thread::yield();
    }
    // Let the render run at least once after the last edit.
    const int seen = renders.load();
    EXPECT_TRUE(testsupport::WaitFor([&] { return renders.load() != seen; })) << "the render stopped";
    stop.store(true);
    audio.join();

    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_GT(renders.load(), 0);
    EXPECT_EQ(edits, 400);
    EXPECT_EQ(g_iEngineLock.load(), kEngineLockFree);
    EXPECT_EQ(window.m_iEditCounter.load(), 0);
    EXPECT_FALSE(synth.IsBusy());
    EXPECT_EQ(patch.m_iLock, 0);
}

TEST(EditLock, NestedEditJoinsAndOnlyTheOuterLeaveFreesTheWord)
{
    KSynth synth;
    CComponentWindowComponent window;
    window.m_pSynth = &synth;
    // An enclosing load holds the word; an edit inside it joins without waiting.
    EngineLockTake();
    window.EnterEditLock(true, true);
    EXPECT_EQ(g_iEngineLock.load(), kEngineLockTaken);
    window.LeaveEditLock(true, true);
    EXPECT_EQ(g_iEngineLock.load(), kEngineLockTaken) << "the inner leave must not free the outer lock";
    EXPECT_TRUE(EngineLockRelease());
    EXPECT_EQ(g_iEngineLock.load(), kEngineLockFree);
    // Edits nest too.
    window.EnterEditLock(true, true);
    window.EnterEditLock(true, true);
    EXPECT_EQ(window.m_iEditCounter.load(), 2);
    window.LeaveEditLock(true, true);
    EXPECT_EQ(g_iEngineLock.load(), kEngineLockTaken);
    window.LeaveEditLock(true, true);
    EXPECT_EQ(g_iEngineLock.load(), kEngineLockFree);
    EXPECT_FALSE(synth.IsBusy());
}

TEST(EditLock, RendersNeverOverlapSubPatchSlotEdits)
{
    KSynth synth;
    CInstrument patch;
    CBox* gen = patch.AddBox("Generator");
    ASSERT_TRUE(gen && patch.AddBox("Output"));
    ASSERT_TRUE(patch.ConnectByName("Output1", "Generator1", 1.0f));
    gen->SelectMachine(gen->FindMachine("SubPatch"));
    CPatchMachine* sub = static_cast<CPatchMachine*>(gen->m_pMachine);
    ASSERT_STREQ(sub->m_pszType, "SubPatch");
    sub->SetSlotCount(2);
    sub->CreateBox(0);
    sub->CreateBox(1);
    CComponentWindowComponent window;
    window.m_pSynth = &synth;
    window.m_pPatch = &patch;

    std::atomic<bool> stop{false}, editing{false};
    std::atomic<int> renders{0}, overlaps{0};
    std::thread audio([&] {
        while (!stop.load()) {
            synth.SetProcessing(true);
            window.m_iAudioBusy.fetch_add(1);
            if (!synth.IsBusy()) {
                if (editing.load()) overlaps.fetch_add(1);
                patch.GetData(256);
                if (editing.load()) overlaps.fetch_add(1);
                renders.fetch_add(1);
            }
            if (window.m_iAudioBusy.fetch_sub(1) - 1 != 0) window.m_iAudioBusy.store(0);
            synth.SetProcessing(false);
        }
    });

    for (int i = 0; i < 150; i++) {
        window.EnterEditLock(true, true);
        editing.store(true);
        switch (i % 3) {
        case 0: EXPECT_TRUE(sub->AddSlot(0)); break;
        case 1: EXPECT_TRUE(sub->ClearSlot(1)); break;
        default: EXPECT_TRUE(sub->RemoveSlot(1)); break;
        }
        editing.store(false);
        window.LeaveEditLock(true, true);
        if (i % 10 == 0) std::this_thread::yield();
    }
    const int seen = renders.load();
    EXPECT_TRUE(testsupport::WaitFor([&] { return renders.load() != seen; })) << "the render stopped";
    stop.store(true);
    audio.join();

    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(sub->GetSlotCount(), 2);
    EXPECT_EQ(g_iEngineLock.load(), kEngineLockFree);
}
