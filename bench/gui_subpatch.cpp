// The sub-patch panel on "Two Layers" (bank "Factory", program 2) in the built skin "Ivory",
// in the patch window of an engine made in this process: its idle poll with nothing pending
// (goal under 1 us), and how long "Add", "Remove" and "Clear" hold the patch-edit lock (goal
// under 2 ms each; each measured pair is an edit and the edit that undoes it, so the module
// keeps its two slots).
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "Box.h"
#include "Instrument.h"
#include "KSynth.h"
#include "PatchMachine.h"
#include "PluginEditor.h"
#include "QuietHost.h"
#include "editor/Frame.h"
#include "editor/InstrumentWindow.h"
#include "gui/KGUI.h"
#include "panels/subpatch/SubPatchPanel.h"

namespace {

void* g_nextMenu = nullptr;
void* CreateMenu()
{
    return g_nextMenu = static_cast<char*>(g_nextMenu) + 1;
}
void NoInvalidate(void*, int, int, int, int) {}
void NoMenuItem(void*, const char*, int) {}
void NoSubmenu(void*, const char*, void*) {}
void NoMenuState(void*, int, int) {}
void NoMenu(void*) {}
int AlwaysOk(const char*, const char*, const char**, int)
{
    return 1000;
}

struct SubPatchScene {
    char folder[64] = "/tmp/bench-subpatch-XXXXXX";
    testsupport::QuietHost host;
    KSynth_Interface* synth = nullptr;
    PluginEditor* editor = nullptr;
    CPatchComponent* panel = nullptr;
    int view = 0;

    SubPatchScene()
    {
        const std::string data = MERVANE_DATA_DIR;
        struct stat st;
        if (stat((data + "/Skins/Ivory.zip").c_str(), &st) != 0 || !mkdtemp(folder)) return;
        for (const char* name : {"Patches", "Skins"})
            if (symlink((data + "/" + name).c_str(), (std::string(folder) + "/" + name).c_str()) != 0) return;
        synth = KSynthCreate(&host, folder);
        host.synth = synth;
        synth->LoadPatchDir(0, "Factory");
        synth->LoadProgram(0, 2);
        editor = new PluginEditor(&host);
        KGUI* root = editor->Open(1500, 750, &view);
        if (!root) return;
        editor->SetAppInvalidateCallback(NoInvalidate);
        editor->SetAppCreateMenu(CreateMenu);
        editor->SetAppDestroyMenu(NoMenu);
        editor->SetAppAddMenuItem(NoMenuItem);
        editor->SetAppAddMenu(NoSubmenu);
        editor->SetAppSetMenuItem(NoMenuState);
        editor->SetAppClearMenu(NoMenu);
        editor->SetAppAlert(AlwaysOk);
        editor->Start(1500, 750, &view);
        CInstrumentWindowComponent* w = static_cast<KSynth*>(synth)->PatchWindow();
        for (int i = 0; i < 10; i++) {
            editor->Paint(&view, 0, 0, 1500, 750);
            editor->Idle();
        }
        CBox* box = w && w->m_pPatch ? w->m_pPatch->FindBox("Generator1") : nullptr;
        CFrame* frame = box ? w->FindFrame(box) : nullptr;
        panel = frame ? dynamic_cast<CPatchComponent*>(frame->m_pComponent) : nullptr;
    }
    ~SubPatchScene()
    {
        if (editor) {
            editor->Close();
            delete editor;
        }
        if (synth) KSynthDestroy(synth);
        for (const char* name : {"Patches", "Skins", "Aurelith.ini"})
            unlink((std::string(folder) + "/" + name).c_str());
        rmdir(folder);
    }
};

void BM_SubPatchPollNothingPending(benchmark::State& state)
{
    SubPatchScene scene;
    if (!scene.panel) {
        state.SkipWithError("no built data or no sub-patch panel");
        return;
    }
    scene.panel->PollMachine();
    for (auto _ : state) scene.panel->PollMachine();
}
BENCHMARK(BM_SubPatchPollNothingPending)->Unit(benchmark::kNanosecond);

// One slot edit as the panel runs it under the patch-edit lock, timed from taking the lock
// to releasing it (manual time).
template <class Edit>
double LockedSeconds(SubPatchScene& scene, Edit edit)
{
    CInstrumentWindowComponent* w = static_cast<KSynth*>(scene.synth)->PatchWindow();
    const auto start = std::chrono::steady_clock::now();
    w->BeginPatchEdit();
    edit(scene.panel->m_pPatchMachine);
    w->EndPatchEdit();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SubPatchAddThenRemove(benchmark::State& state)
{
    SubPatchScene scene;
    if (!scene.panel) {
        state.SkipWithError("no built data or no sub-patch panel");
        return;
    }
    for (auto _ : state) {
        double t = LockedSeconds(scene, [](CPatchMachine* pm) { pm->AddSlot(0); });
        t = std::max(t, LockedSeconds(scene, [](CPatchMachine* pm) { pm->RemoveSlot(1); }));
        state.SetIterationTime(t);
    }
}
BENCHMARK(BM_SubPatchAddThenRemove)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_SubPatchClear(benchmark::State& state)
{
    SubPatchScene scene;
    if (!scene.panel) {
        state.SkipWithError("no built data or no sub-patch panel");
        return;
    }
    for (auto _ : state) state.SetIterationTime(LockedSeconds(scene, [](CPatchMachine* pm) { pm->ClearSlot(1); }));
}
BENCHMARK(BM_SubPatchClear)->UseManualTime()->Unit(benchmark::kMicrosecond);

}   // namespace
