// A "Unison" whose "Voices" (the patch's own, no control) goes down and stays there past the keep
// time of unused voice clones, rendered on a thread of its own the way a shell renders, while the
// main thread runs the editor's idle without pause: the render retires the surplus clones and the
// idle deletes them, the two meeting only through the atomic retired list (ThreadSanitizer checks
// it in the tsan tree).
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Box.h"
#include "Instrument.h"
#include "KSynth.h"
#include "Machine.h"
#include "WaitFor.h"
#include "Param.h"
#include "PatchBoxes.h"
#include "PatchText.h"
#include "Storage.h"

namespace {

const char* const kUnisonVoices = R"(name Unison
box Generator Osc 1
box Filter SVF
box Amplifier Amplifier
box Controller Unison
box Controller NotePitch
box Modulator ADSR
box Output
wire Generator1 -> Filter1
wire Filter1 -> Amplifier1
wire Amplifier1 -> Controller1
wire Controller1 -> Controller2
wire Controller2 -> Output1
set Controller2 Mode = 2
set Controller1 Voices = 6
mod Modulator1 -> Amplifier1 Amp
)";

TEST(TrimThreads, TheIdleDeletesRetiredClonesBesideTheRender)
{
    CInstrumentBox box;
    std::string error;
    ASSERT_TRUE(BuildPatchFromString(kUnisonVoices, "program.txt", &box, &error)) << error;
    CStorage image;
    image.WriteObject(&box);
    KSynth_Interface* e = KSynthCreate(nullptr, MERVANE_DATA_DIR);
    ASSERT_NE(e, nullptr);
    CStorage* s = e->NewStorage();
    e->FillStorage(s, image.m_pBuffer, int(image.m_nPos));
    if (CStorage* back = e->SetChunk(e->GetBank(), 1, s)) e->DeleteStorage(back);
    CInstrument* patch = e->GetInstrument();
    CBox* unison = patch ? patch->FindBox("Controller1") : nullptr;
    CBox* osc = patch ? patch->FindBox("Generator1") : nullptr;
    ASSERT_TRUE(unison && osc && unison->m_pMachine && osc->m_pMachine);
    CParam* voices = nullptr;
    for (int i = 0; i < unison->m_pMachine->m_iParamCount; i++)
        if (std::strcmp(unison->m_pMachine->m_pParams[i]->m_pszName, "Voices") == 0)
            voices = unison->m_pMachine->m_pParams[i];
    ASSERT_NE(voices, nullptr);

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
                if (b == kEnd - 1) {
                    CMachine* gen = osc->m_pMachine;
                    keptAtEnd = 0;
                    for (int v = gen->m_iVoiceCount; v < kMaxVoices; v++)
                        if (CMachine* c = gen->m_pVoices[v]) keptAtEnd += c->m_bSpare ? 0 : 1;
                }
            }
            e->LockGUI(false);
            e->SetProcessing(false);
        }
        // The idle takes what the last blocks retired (seconds at most).
        testsupport::WaitFor([&] { return taken.load(); });
        done = true;
    });
    while (!done) {
        e->EditorIdle();   // the editor's timer, here without pause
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
