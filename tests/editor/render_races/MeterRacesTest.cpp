// The gain meters and the modulation view while a thread renders: a "Compressor" and a
// "Limiter" with "Monitor" on, their panels open with the display expanded, drawn by the
// editor's idle and paints as the host's audio thread renders notes through them; the
// "Limiter" panel's display switched between its meter and the modulation view of its
// "Thres" knob, which an LFO moves. What the editor draws of the render's monitor signals and
// modulation values must be handed over, never read as the render writes it: the
// ThreadSanitizer tree runs this program and must report nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Box.h"
#include "DisplaySnapshot.h"
#include "Instrument.h"
#include "Param.h"
#include "PatchEdit.h"
#include "WaitFor.h"
#include "WindowRig.h"
#include "editor/Frame.h"
#include "gui/Component.h"
#include "gui/Display.h"
#include "gui/WaveControl.h"
#include "modules/effects-dynamics/Compressor.h"
#include "modules/effects-dynamics/Limiter.h"

using namespace windowtest;

namespace {

// A new box of the category with the module type, put ahead of `target` (it takes target's
// inputs and feeds it), its panel open with the display expanded.
CBox* InsertAhead(CInstrumentWindowComponent* w, CBox* target, const char* category, const char* type)
{
    CPatchChange added;
    w->Edit().AddNewBox(category, type, true, &added);
    if (added.m_iAdded < 1) return nullptr;
    CBox* box = added.m_pAdded[0];
    if (target) {
        CPatchChange inserted;
        w->Edit().InsertAhead(box, target, &inserted);
    }
    box->m_bPanelOpen = 1;
    box->m_bEditorFlag2 = 1;
    return box;
}

CParam* Named(CMachine* m, const char* name)
{
    for (int i = 0; m && i < m->m_iParamCount; i++)
        if (m->m_pParams[i] && std::strcmp(m->m_pParams[i]->m_pszName, name) == 0) return m->m_pParams[i];
    return nullptr;
}

CComponent* PanelOf(CInstrumentWindowComponent* w, CBox* box)
{
    CFrame* f = w->FindFrame(box);
    return f ? f->m_pComponent : nullptr;
}

// The panel's control bound to the parameter.
CControl* ControlOf(CComponent* panel, CParam* p)
{
    for (CControl* c : panel->m_pKnobs)
        if (c && c->GetParam() == p) return c;
    return nullptr;
}

}   // namespace

TEST(EditorRenderRaces, GainMetersAndModulationViewWhileAThreadRenders)
{
    ASSERT_TRUE(HaveBuiltData()) << "the built bank and skin are missing";
    WindowRig rig;
    CInstrumentWindowComponent* w = rig.W();
    KSynth* synth = rig.synth;
    CInstrument* patch = w->m_pPatch;
    ASSERT_NE(patch, nullptr);
    CBox* out = patch->GetOutputBox();
    ASSERT_NE(out, nullptr);

    // "Saw Voice" -> "Compressor" -> "Limiter" -> Output, an LFO on the limiter's "Thres".
    CBox* limiterBox = InsertAhead(w, out, "Effect", "Limiter");
    ASSERT_NE(limiterBox, nullptr);
    CBox* compressorBox = InsertAhead(w, limiterBox, "Effect", "Compressor");
    ASSERT_NE(compressorBox, nullptr);
    CBox* lfo = InsertAhead(w, nullptr, "Modulator", "LFO");
    ASSERT_NE(lfo, nullptr);
    auto* compressor = dynamic_cast<CCompressor*>(compressorBox->m_pMachine);
    auto* limiter = dynamic_cast<CLimiter*>(limiterBox->m_pMachine);
    ASSERT_NE(compressor, nullptr);
    ASSERT_NE(limiter, nullptr);
    CParam* thres = Named(limiter, "Thres");
    ASSERT_NE(thres, nullptr);
    w->Edit().ToggleModSource(thres, limiterBox, lfo->m_szName, nullptr);
    ASSERT_TRUE(thres->m_bModulated);
    compressor->m_pMonitor->SetValue(1.0f);
    limiter->m_pMonitor->SetValue(1.0f);
    w->RebuildFromPatch(w->GetProgramBox());

    CComponent* compressorPanel = PanelOf(w, compressorBox);
    CComponent* limiterPanel = PanelOf(w, limiterBox);
    ASSERT_NE(compressorPanel, nullptr);
    ASSERT_NE(limiterPanel, nullptr);
    ASSERT_NE(compressorPanel->m_pDisplay, nullptr);
    ASSERT_NE(limiterPanel->m_pDisplay, nullptr);
    CWaveControl* meter = compressorPanel->m_pDisplay->m_pWave;
    CWaveControl* limiterView = limiterPanel->m_pDisplay->m_pWave;
    ASSERT_NE(meter, nullptr);
    ASSERT_NE(limiterView, nullptr);
    CControl* thresKnob = ControlOf(limiterPanel, thres);
    ASSERT_NE(thresKnob, nullptr);
    limiterPanel->m_pCurrentControl = thresKnob;   // as the knob's last touch leaves it

    std::atomic<bool> stop{false};
    std::atomic<int> rendered{0};
    std::thread audio([&] {
        static float left[256], right[256];
        float* io[2] = {left, right};
        for (int block = 0; !stop.load(); block++) {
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

    const char* env = std::getenv("MERVANE_RENDER_RACES_SECONDS");
    const double seconds = env ? std::atof(env) : 3.0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int rounds = 0, meterPaints = 0, modulationPaints = 0;
    while (std::chrono::steady_clock::now() < end || rendered.load() < 100 || modulationPaints < 4 || meterPaints < 4) {
        // The limiter's display: its meter in the frequency view, then the modulation view.
        if (rounds % 8 == 0) limiterPanel->m_pDisplay->SetMode((rounds / 8) % 2 ? 2 : 1);
        synth->EditorIdle();
        compressorPanel->OnIdle();
        limiterPanel->OnIdle();
        if (rounds % 2 == 0) {
            rig.Paint();
            if (meter->m_iScaleMode == 1 && meter->m_pData) meterPaints++;
            if (limiterView->m_iMode == CWaveControl::kModulation && limiterView->m_pCurrentControl == thresKnob)
                modulationPaints++;
        }
        rounds++;
        std::this_thread::yield();
    }
    stop.store(true);
    audio.join();

    EXPECT_GE(rendered.load(), 100);
    EXPECT_GE(meterPaints, 4);
    EXPECT_GE(modulationPaints, 4);
    EXPECT_EQ(limiterView->m_iScaleMode, 1) << "the limiter's display shows its meter";
    // What they drew came through the handovers the render fed.
    for (CDisplaySnapshot* s : {compressor->m_MonitorHandover.Snapshot(), limiter->m_MonitorHandover.Snapshot(),
                                thres->m_ModHandover.Snapshot()}) {
        ASSERT_NE(s, nullptr);
        EXPECT_GT(s->Published(), 0);
    }
}
