// The editor edits and draws while the host's audio thread renders, as a person turning knobs
// during playback: every knob of every module moved, the oscillator box switched between its
// modules, the editor's idle (displays, meters, knob lights and the oscillator's preview taken
// from what the render handed over), the window painted, Patch Properties. Meant for
// ThreadSanitizer: any word both sides touch without an atomic or a handover is reported there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "AudioThread.h"
#include "Box.h"
#include "BuiltEngine.h"
#include "editor/CommandIds.h"
#include "editor/Frame.h"
#include "gui/Controls.h"
#include "DisplaySnapshot.h"
#include "Instrument.h"
#include "KSynth.h"
#include "Machine.h"
#include "Param.h"
#include "PluginEditor.h"
#include "modules/generators/Oscillator.h"
#include "modules/generators/Oscillator2.h"
#include "editor/InstrumentWindow.h"
#include "gui/KGUI.h"

namespace {

// Every module of the program's patch.
template <class Fn>
void ForEachMachine(CInstrument* inst, Fn fn)
{
    if (!inst) return;
    for (int c = 0; c < kBoxCategories; c++)
        for (int i = 0; i < inst->GetBoxCount(c); i++)
            if (CBox* b = inst->GetBox(c, i))
                if (b->m_pMachine) fn(b->m_pMachine);
    if (CBox* out = inst->GetOutputBox())
        if (out->m_pMachine) fn(out->m_pMachine);
}

}   // namespace

TEST(EditorRenderRaces, KnobsModuleSwitchesDisplaysAndPatchPropertiesWhileAThreadRenders)
{
    ASSERT_TRUE(testsupport::HaveBuiltData({"Skins/Ivory.zip"})) << "the built skin is missing";
    testsupport::BuiltEngine engine("Velmora Bass", 1);   // "Saw Lowpass": oscillator, filter with display, amplifier
    ASSERT_FALSE(HasFailure()) << "the data folder's links to the built data";
    KSynth* synth = engine.synth;
    engine.OpenEditor();
    ASSERT_NE(synth->PatchWindow(), nullptr);
    CInstrument* inst = synth->GetInstrument();
    ASSERT_NE(inst, nullptr);
    // The oscillator's box, whose module the caption's menu switches between "Osc 1" and "Osc 2".
    CBox* oscBox = nullptr;
    for (int c = 0; c < kBoxCategories && !oscBox; c++)
        for (int i = 0; i < inst->GetBoxCount(c) && !oscBox; i++)
            if (CBox* b = inst->GetBox(c, i))
                if (b->m_pMachine && dynamic_cast<COscillator*>(b->m_pMachine)) oscBox = b;
    ASSERT_NE(oscBox, nullptr);
    const int oscRows[2] = {oscBox->FindMachine("Osc 1"), oscBox->FindMachine("Osc 2")};
    ASSERT_GE(oscRows[0], 0);
    ASSERT_GE(oscRows[1], 0);
    CFrame* oscFrame = synth->PatchWindow()->FindFrame(oscBox);
    ASSERT_NE(oscFrame, nullptr);
    ASSERT_NE(oscFrame->m_pCaption, nullptr);
    ASSERT_NE(oscFrame->m_pCaption->m_pMenu, nullptr);
    KGUI* root = synth->GetGUI();
    ASSERT_NE(root, nullptr);

    testsupport::AudioThread audio([&](int block) {
        return testsupport::ShellProcess(synth, block, {45, 64, 48}).rendered;
    });

    const char* env = std::getenv("MERVANE_RENDER_RACES_SECONDS");
    const double seconds = env ? std::atof(env) : 4.0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int rounds = 0, turned = 0, switches = 0, previews[2] = {0, 0};
    while (std::chrono::steady_clock::now() < end || audio.Rendered() < 100 || switches < 4) {
        // A knob drag's step on every module: the value moves within the range and back.
        const float t = float(rounds % 16) / 16.0f;
        ForEachMachine(inst, [&](CMachine* m) {
            for (int i = 0; i < m->m_iParamCount; i++) {
                CParam* p = m->m_pParams[i];
                if (!p || !(p->m_iFlags & kParamModulatable)) continue;
                p->SetValue(p->m_fMin + (p->m_fMax - p->m_fMin) * (0.25f + 0.5f * t));
                p->m_bUserChanged = 1;
                turned++;
            }
        });
        // The box's module switched through its caption's menu, as a person picks it there.
        if (rounds % 24 == 12) {
            oscFrame->m_pCaption->m_pMenu->m_iSelected = oscRows[(switches + 1) % 2];
            oscFrame->OnRebuild();
            switches++;
        }
        // What the editor shows: the displays, meters, knob lights and the oscillator's preview
        // take the render's blocks; the window paints them.
        synth->EditorIdle();
        ForEachMachine(inst, [](CMachine* m) { m->DisplayOutput(); });
        if (rounds % 4 == 0) PaintWindowTree(root, CRect{0, 0, root->m_iWidth, root->m_iHeight});
        if (dynamic_cast<COscillator*>(oscBox->m_pMachine)) previews[0]++;
        if (dynamic_cast<COscillator2*>(oscBox->m_pMachine)) previews[1]++;
        if (rounds % 40 == 0) synth->PatchWindow()->SendCommand(kCmdPatchProperties);
        rounds++;
        std::this_thread::yield();
    }
    audio.Stop();

    EXPECT_GT(turned, 0);
    EXPECT_GE(audio.Rendered(), 100);
    // Both oscillators were shown while the thread rendered.
    EXPECT_GE(switches, 2);
    EXPECT_GT(previews[0], 0);
    EXPECT_GT(previews[1], 0);
    // The render handed its blocks over to the displays.
    CMachine* output = inst->GetOutputBox() ? inst->GetOutputBox()->m_pMachine : nullptr;
    ASSERT_NE(output, nullptr);
    CDisplaySnapshot* snapshot = output->m_DisplayHandover.Snapshot();
    ASSERT_NE(snapshot, nullptr);
    EXPECT_GT(snapshot->Published(), 0);
}
