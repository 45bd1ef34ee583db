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

#include <sys/stat.h>
#include <unistd.h>

#include "Box.h"
#include "editor/CommandIds.h"
#include "editor/Frame.h"
#include "gui/Controls.h"
#include "DisplaySnapshot.h"
#include "Instrument.h"
#include "KServer_Interface.h"
#include "KSynth.h"
#include "Machine.h"
#include "Param.h"
#include "PluginEditor.h"
#include "TestSupport.h"
#include "modules/generators/Oscillator.h"
#include "modules/generators/Oscillator2.h"
#include "editor/InstrumentWindow.h"
#include "gui/KGUI.h"

namespace {

class Host : public KServer_Interface {
public:
    KSynth_Interface* GetSynth() override { return synth.load(); }
    void EditorClosed() override {}
    int32_t GetUpdateRequest() override { return 0; }
    char* GetBankName(int32_t) override { return nullptr; }
    void UpdateDisplay() override {}
    void ForceProgramChange(int32_t, int32_t) override {}
    void BeginEdit(int32_t) override {}
    void EndEdit(int32_t) override {}
    void PerformEdit(int32_t, float) override {}
    bool ResizeVSTWindow(int32_t, int32_t) override { return true; }
    void LoadPatchDir(const char*) override {}
    void InitiateUpdateCheck(bool) override {}
    void InitiateUpdate(bool) override {}
    void InitiateBankUpdate(const char*) override {}
    void SetBankUpdate(int32_t, const char*) override {}
    std::atomic<KSynth_Interface*> synth{nullptr};
};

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
    struct stat st;
    const std::string built = std::string(MERVANE_BINARY_DIR) + "/data";
    ASSERT_EQ(stat((built + "/Skins/Ivory.zip").c_str(), &st), 0) << "the built skin is missing";
    testsupport::TempDir data;
    for (const char* name : {"Patches", "Skins"})
        ASSERT_EQ(symlink((built + "/" + name).c_str(), data.file(name).c_str()), 0);
    mkdir(data.file("Presets").c_str(), 0755);
    mkdir(data.file("Waveforms").c_str(), 0755);
    Host host;
    KSynth* synth = static_cast<KSynth*>(KSynthCreate(&host, data.path().c_str()));
    host.synth.store(synth);
    synth->LoadPatchDir(0, "Velmora Bass");
    synth->LoadProgram(0, 1);   // "Saw Lowpass": oscillator, filter with display, amplifier
    int parent = 0;
    synth->OpenEditor(&parent, 0, 0, 1500, 750);
    synth->OpenEditor(&parent, kEditorKindStart, 0, 1500, 750);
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

    std::atomic<bool> stop{false};
    std::atomic<int> rendered{0};
    std::thread audio([&] {
        static float left[256], right[256];
        float* out[2] = {left, right};
        for (int block = 0; !stop.load(); block++) {
            synth->SetProcessing(true);
            synth->LockGUI(true);
            if (!synth->IsBusy()) {
                synth->SelectProgram(1);
                if (block % 64 == 0) synth->QueueMidiEvent(45, 100, 0, 0x90);
                if (block % 64 == 48) synth->QueueMidiEvent(45, 0, 0, 0x80);
                synth->Process(out, 256, 2);
                rendered.fetch_add(1);
            }
            synth->LockGUI(false);
            synth->SetProcessing(false);
        }
    });

    const char* env = std::getenv("MERVANE_RENDER_RACES_SECONDS");
    const double seconds = env ? std::atof(env) : 4.0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int rounds = 0, turned = 0, switches = 0, previews[2] = {0, 0};
    while (std::chrono::steady_clock::now() < end || rendered.load() < 100 || switches < 4) {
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
    stop.store(true);
    audio.join();

    EXPECT_GT(turned, 0);
    EXPECT_GE(rendered.load(), 100);
    // Both oscillators were shown while the thread rendered.
    EXPECT_GE(switches, 2);
    EXPECT_GT(previews[0], 0);
    EXPECT_GT(previews[1], 0);
    // The render handed its blocks over to the displays.
    CMachine* output = inst->GetOutputBox() ? inst->GetOutputBox()->m_pMachine : nullptr;
    ASSERT_NE(output, nullptr);
    CDisplaySnapshot* snapshot = output->m_pDisplaySnapshot.load();
    ASSERT_NE(snapshot, nullptr);
    EXPECT_GT(snapshot->Published(), 0);
    synth->CloseEditor();
    KSynthDestroy(synth);
}
