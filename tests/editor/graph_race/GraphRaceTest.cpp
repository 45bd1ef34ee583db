// The module menu's graph edits against the host's audio thread: while a second thread renders
// blocks with notes as the shells do (processing flag, audio-busy word, the busy question), the
// main thread inserts, replaces, bypasses, swaps, clones and deletes modules of the shown
// patch over and over, and the "SubPatch" panel attaches to a playing module. Every edit runs
// in the patch-edit scope, so no block renders a graph that is being changed; the
// ThreadSanitizer tree runs this program too and must report nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "AudioThread.h"
#include "Box.h"
#include "Instrument.h"
#include "PatchMachine.h"
#include "WaitFor.h"
#include "WindowRig.h"
#include "editor/Frame.h"

using namespace windowtest;

namespace {

void Current(CInstrumentWindowComponent* w, const char* name)
{
    std::snprintf(Internals(w).m_szCurrentBoxName, sizeof Internals(w).m_szCurrentBoxName, "%s", name);
}

// "Osc 1" -> "SVF" -> "Amplifier" -> "NotePitch" -> Output, with an LFO on the filter's level.
void BuildVoice(CInstrumentWindowComponent* w)
{
    w->NewPatchFromTemplate(0);
    CInstrument* p = w->m_pPatch;
    ASSERT_NE(p, nullptr);
    // The patch is played: it is built under the patch-edit lock too.
    w->BeginPatchEdit();
    struct Row {
        const char* category;
        const char* type;
    };
    const Row rows[] = {{"Generator", "Osc 1"}, {"Filter", "SVF"}, {"Amplifier", "Amplifier"}, {"Controller", "NotePitch"}};
    CBox* previous = nullptr;
    int x = 20;
    for (const Row& r : rows) {
        CBox* b = p->AddBox(r.category);
        if (!b) {
            w->EndPatchEdit();
            FAIL() << r.category;
        }
        b->SelectMachine(b->FindMachine(r.type));
        b->m_iX = x;
        b->m_iY = 40;
        x += 240;
        if (previous) b->Connect(previous, 1.0f);
        previous = b;
    }
    p->GetOutputBox()->Connect(previous, 1.0f);
    CBox* lfo = p->AddBox("Modulator");
    if (!lfo) {
        w->EndPatchEdit();
        FAIL() << "Modulator";
    }
    lfo->m_iX = 20;
    lfo->m_iY = 300;
    CBox* filter = p->FindBox("Filter1");
    for (int i = 0; i < filter->m_pMachine->m_iParamCount; i++) {
        CParam* q = filter->m_pMachine->m_pParams[i];
        if (q && std::strcmp(q->m_pszName, "Out") == 0) q->ToggleModSource(lfo->m_szName);
    }
    p->ResolveModulation(filter);
    w->EndPatchEdit();
    w->RebuildFromPatch(w->GetProgramBox());
}

}   // namespace

TEST(GraphRace, EditsOfTheModuleMenuNeverMeetARenderingBlock)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "the built bank and skin are missing";
    WindowRig rig;
    CInstrumentWindowComponent* w = rig.W();
    KSynth* synth = rig.synth;

    std::atomic<int> broken{0};
    testsupport::AudioThread audio([&](int block) {
        const testsupport::ShellCall c = testsupport::ShellProcess(synth, block, {45, 32, 16});
        if (c.rendered)
            for (int i = 0; i < 256; i++)
                if (!std::isfinite(c.left[i]) || !std::isfinite(c.right[i])) broken.fetch_add(1);
        return c.rendered;
    });

    for (int round = 0; round < 6; round++) {
        BuildVoice(w);
        ASSERT_NE(w->m_pPatch, nullptr);
        Internals(w).m_iCurrentWire = -1;
        Current(w, "Filter1");
        w->SendCommand(kInsertMenuFirst + 20 * 2);   // an Amplifier ahead of the filter
        Current(w, "Filter1");
        w->SendCommand(kReplaceMenuFirst + 20 + 4);   // the filter becomes a "Moog"
        Current(w, "Amplifier2");
        w->SendCommand(kCmdSwapBackward);
        Current(w, "Filter1");
        w->SendCommand(kCmdCloneModule);
        Current(w, "Filter2");
        w->SendCommand(kCmdDeleteModule);
        Current(w, "Amplifier1");
        w->SendCommand(kCmdBypassModule);
        Current(w, "Modulator1");
        w->SendCommand(kCmdBypassModule);
        // Let the render reach the edited graph.
        const int target = audio.Rendered() + 8;
        EXPECT_TRUE(testsupport::WaitFor([&] { return audio.Rendered() >= target; })) << "the render stopped";
    }
    audio.Stop();
    EXPECT_GT(audio.Rendered(), 0);
    EXPECT_EQ(broken.load(), 0);
    // The last graph: a generator into the Output through what stayed.
    CInstrument* p = w->m_pPatch;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->m_iBoxCount[kCatModulator], 0);
    EXPECT_EQ(p->m_iBoxCount[kCatFilter], 1);
    EXPECT_EQ(w->m_iFrameCount, 5);
}

// The "SubPatch" panel attaches (every time the window shows the patch) while the module plays:
// its selection and controls change through the edit verb, so the render never reads a
// selection the panel is still working out (it used to be -1 for a moment).
TEST(GraphRace, TheSubPatchPanelAttachesBesideTheRender)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "the built bank and skin are missing";
    WindowRig rig;
    CInstrumentWindowComponent* w = rig.W();
    KSynth* synth = rig.synth;
    w->NewPatchFromTemplate(0);
    CInstrument* p = w->m_pPatch;
    ASSERT_NE(p, nullptr);
    w->BeginPatchEdit();
    CBox* gen = p->AddBox("Generator");
    if (!gen) {
        w->EndPatchEdit();
        FAIL() << "Generator";
    }
    gen->SelectMachine(gen->FindMachine("SubPatch"));
    p->GetOutputBox()->Connect(gen, 1.0f);
    auto* pm = dynamic_cast<CPatchMachine*>(gen->m_pMachine);
    w->EndPatchEdit();
    ASSERT_NE(pm, nullptr);
    w->Edit().AddSubPatchSlot(pm, nullptr);
    w->Edit().AddSubPatchSlot(pm, nullptr);
    w->RebuildFromPatch(w->GetProgramBox());

    std::atomic<bool> stop{false};
    std::atomic<int> rendered{0}, badSelection{0};
    std::thread audio([&] {
        static float left[256], right[256];
        float* out[2] = {left, right};
        while (!stop.load()) {
            synth->SetProcessing(true);
            synth->LockGUI(true);
            if (!synth->IsBusy()) {
                synth->SelectProgram(1);
                synth->Process(out, 256, 2);
                if (pm->m_iSelected < 0) badSelection.fetch_add(1);
                rendered.fetch_add(1);
            }
            synth->LockGUI(false);
            synth->SetProcessing(false);
        }
    });
    for (int round = 0; round < 40; round++) {
        w->RebuildFromPatch(w->GetProgramBox());
        w->Edit().SelectSubPatchSlot(pm, round % 3, nullptr);
        const int target = rendered.load() + 2;
        EXPECT_TRUE(testsupport::WaitFor([&] { return rendered.load() >= target; })) << "the render stopped";
    }
    stop.store(true);
    audio.join();
    EXPECT_GT(rendered.load(), 0);
    EXPECT_EQ(badSelection.load(), 0);
    EXPECT_EQ(pm->m_iSelected, 39 % 3);
}
