// A "Unison" whose "Voices" the host automates down, holds there past the keep time of unused
// voice clones and moves up again, rendered on a thread of its own the way a shell renders,
// while the main thread runs the editor's idle without pause: the idle hands the render fresh
// clones for the slots that went out of use and deletes the clones the render trimmed, the two
// meeting only through the atomic lists (ThreadSanitizer checks it in the tsan tree).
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
control 0 Controller1 Voices
)";

TEST(TrimThreads, TheIdleHandsSparesAndDeletesTrimmedClonesBesideTheRender)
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
    const float lo = (1.0f - voices->m_fMin) / (voices->m_fMax - voices->m_fMin);
    const float hi = (12.0f - voices->m_fMin) / (voices->m_fMax - voices->m_fMin);

    constexpr int kDown = 20, kUp = kDown + 2000, kEnd = kUp + 40;
    std::atomic<bool> done{false};
    int sparesBeforeUp = -1, keptBeforeUp = -1;   // the render thread's, read after it ends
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
                e->SetParameter(0, b < kDown || b >= kUp ? hi : lo);
                if (b == kUp) {
                    CMachine* gen = osc->m_pMachine;
                    sparesBeforeUp = keptBeforeUp = 0;
                    for (int v = gen->m_iVoiceCount; v < kMaxVoices; v++)
                        if (CMachine* c = gen->m_pVoices[v]) (c->m_bSpare ? sparesBeforeUp : keptBeforeUp)++;
                }
                float* out[2] = {left, right};
                e->Process(out, 256, 2);
            }
            e->LockGUI(false);
            e->SetProcessing(false);
        }
        done = true;
    });
    while (!done) {
        e->EditorIdle();   // the editor's timer, here without pause
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    render.join();
    EXPECT_GT(sparesBeforeUp, 10) << "no fresh spares took the trimmed clones' places";
    EXPECT_EQ(keptBeforeUp, 0) << "clones stayed untrimmed";
    e->EditorIdle();
    e->EditorIdle();
    EXPECT_EQ(osc->m_pMachine->m_pRetired.load(), nullptr);
    EXPECT_EQ(osc->m_pMachine->m_pTrimmedTaken, nullptr) << "trimmed clones were not deleted";
    KSynthDestroy(e);
}

}   // namespace
