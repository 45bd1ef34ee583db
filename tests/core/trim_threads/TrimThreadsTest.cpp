// A "Unison" whose "Voices" (the patch's own, no control) goes down and stays there past the keep
// time of unused voice clones, rendered on a thread of its own the way a shell renders, while the
// main thread runs the editor's idle without pause: the render retires the surplus clones and the
// idle deletes them, the two meeting only through the atomic retired list (ThreadSanitizer checks
// it in the tsan tree).
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Box.h"
#include "Instrument.h"
#include "KSynth.h"
#include "Machine.h"
#include "Param.h"
#include "UnisonVoices.h"
#include "WaitFor.h"

namespace {

TEST(TrimThreads, TheIdleDeletesRetiredClonesBesideTheRender)
{
    std::string error;
    KSynth_Interface* e = testsupport::EngineWithProgram(testsupport::kUnisonVoices, MERVANE_DATA_DIR, &error);
    ASSERT_NE(e, nullptr) << error;
    const testsupport::UnisonParts parts = testsupport::FindUnisonParts(e->GetInstrument());
    ASSERT_TRUE(parts.unison && parts.osc);
    ASSERT_NE(parts.voices, nullptr);
    CBox* osc = parts.osc;
    CParam* voices = parts.voices;

    constexpr int kDown = 20, kEnd = kDown + kVoiceKeepBlocks + 200;
    std::atomic<bool> done{false};
    std::atomic<bool> taken{false};   // the idle held retired clones
    int keptAtEnd = -1;   // the render thread's, read after it ends
    std::thread render([&] {
        float left[256], right[256];
        for (int b = 0; b < kEnd; b++) {
            e->SetProcessing(true);
            e->LockGUI(true);
            if (!e->IsBusy()) {
                e->SetSampleRate(48000);
                e->SetBlockLength(256);
                e->SelectProgram(1);
                if (b == 0) {
                    e->QueueMidiEvent(48, 100, 0, 0x90);
                    e->QueueMidiEvent(55, 90, 40, 0x90);
                }
                if (b == kDown) voices->SetValue(1.0f);   // as the panel sets it, between blocks
                float* out[2] = {left, right};
                e->Process(out, 256, 2);
                if (b == kEnd - 1) keptAtEnd = testsupport::KeptClones(osc->m_pMachine);
            }
            e->LockGUI(false);
            e->SetProcessing(false);
        }
        // The idle takes what the last blocks retired (seconds at most).
        testsupport::WaitFor([&] { return taken.load(); });
        done = true;
    });
    while (!done) {
        e->EditorIdle();   // the editor's timer, paced, not waited on: the loop ends on the render's signal
        if (osc->m_pMachine->m_pTrimmedTaken) taken = true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    render.join();
    EXPECT_EQ(keptAtEnd, 0) << "surplus clones stayed in their slots";
    EXPECT_TRUE(taken) << "the idle took no retired clone";
    e->EditorIdle();
    e->EditorIdle();
    EXPECT_EQ(osc->m_pMachine->m_pRetired.load(), nullptr);
    EXPECT_EQ(osc->m_pMachine->m_pTrimmedTaken, nullptr) << "retired clones were not deleted";
    KSynthDestroy(e);
}

}   // namespace
