// The "Scope" panel across sample-rate changes: a "Scope" ahead of the Output, its panel open and
// drawn by the editor's idle and paints while a thread renders as a host's audio thread does
// (the rate given before every block), and the host changing the rate five times the way a
// VST 3 host does (processing stopped, the new rate, processing again). The render must never
// free or allocate the traces the panel draws: the sanitizer trees run this program and must
// report nothing; after each change the panel draws traces of the new rate's size.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Box.h"
#include "HostTiming.h"
#include "Instrument.h"
#include "PatchEdit.h"
#include "WaitFor.h"
#include "WindowRig.h"
#include "editor/Frame.h"
#include "gui/Component.h"
#include "gui/Display.h"
#include "gui/WaveControl.h"
#include "modules/controllers/Scope.h"

using namespace windowtest;

TEST(EditorRenderRaces, ScopePanelAcrossSampleRateChanges)
{
    ASSERT_TRUE(HaveBuiltData()) << "the built bank and skin are missing";
    WindowRig rig;
    CInstrumentWindowComponent* w = rig.W();
    KSynth* synth = rig.synth;
    CInstrument* patch = w->m_pPatch;
    ASSERT_NE(patch, nullptr);
    CBox* out = patch->GetOutputBox();
    ASSERT_NE(out, nullptr);

    // "Saw Voice" -> "Scope" -> Output, the panel open.
    CPatchChange added;
    w->Edit().AddNewBox("Controller", "Scope", true, &added);
    ASSERT_EQ(added.m_iAdded, 1);
    CBox* box = added.m_pAdded[0];
    CPatchChange inserted;
    w->Edit().InsertAhead(box, out, &inserted);
    box->m_bPanelOpen = 1;
    w->RebuildFromPatch(w->GetProgramBox());
    auto* scope = dynamic_cast<CScope*>(box->m_pMachine);
    ASSERT_NE(scope, nullptr);
    CFrame* frame = w->FindFrame(box);
    ASSERT_NE(frame, nullptr);
    CComponent* panel = frame->m_pComponent;
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(panel->m_pDisplay, nullptr);
    CWaveControl* view = panel->m_pDisplay->m_pWave;
    ASSERT_NE(view, nullptr);

    // The host's audio thread: while processing is on, the rate and the program slot before
    // every block, as the shells' block loop gives them, then the block.
    std::atomic<int> rate{44100};
    std::atomic<bool> processing{true}, stop{false}, stopped{false};
    std::atomic<int> rendered{0};
    struct Joined {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Joined()
        {
            stop.store(true);
            if (thread.joinable()) thread.join();
        }
    };
    std::thread audio([&] {
        static float left[256], right[256];
        float* io[2] = {left, right};
        for (int block = 0; !stop.load(); block++) {
            if (!processing.load()) {
                stopped.store(true);
                std::this_thread::yield();
                continue;
            }
            stopped.store(false);
            synth->SetSampleRate(rate.load());
            synth->SelectProgram(1);
            synth->SetProcessing(true);
            synth->LockGUI(true);
            if (!synth->IsBusy()) {
                if (block % 32 == 0) synth->QueueMidiEvent(45, 100, 0, 0x90);
                if (block % 32 == 24) synth->QueueMidiEvent(45, 0, 0, 0x90);
                synth->Process(io, 256, 2);
                rendered.fetch_add(1);
            }
            synth->LockGUI(false);
            synth->SetProcessing(false);
        }
    });
    Joined joined{stop, audio};

    // The editor's idle and paints until the panel draws a picture of traces at the rate.
    auto drawsAt = [&](int r) {
        const int frames = CScope::TraceSize(r);
        return testsupport::WaitFor([&] {
            // Asked before the idle: the picture the panel then takes is one of these traces
            // (a block published after the idle's take would leave an older picture shown).
            const CScopeStore* store = scope->m_Stores.InUse();
            const bool recorded = store && store->Frames() == frames && store->Published() > 2;
            synth->EditorIdle();
            panel->OnIdle();
            rig.Paint();
            return view->m_pData && recorded;
        });
    };
    ASSERT_TRUE(drawsAt(44100));
    const int rates[] = {48000, 96000, 22050, 44100, 192000};
    for (int r : rates) {
        SCOPED_TRACE(r);
        // Deactivate, set up processing at the new rate, activate: the render stops meanwhile.
        processing.store(false);
        ASSERT_TRUE(testsupport::WaitFor([&] { return stopped.load(); }));
        rate.store(r);
        processing.store(true);
        const int before = rendered.load();
        ASSERT_TRUE(drawsAt(r));
        EXPECT_GT(rendered.load(), before);
        // The picture spans what the show length at this rate allows.
        EXPECT_GT(view->m_iLength, 0);
        EXPECT_LE(view->m_iLength, CScope::TraceSize(r) / 2);
    }
}
