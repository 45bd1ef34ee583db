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
#include "KServer_Interface.h"
#include "KSynth.h"
#include "PatchMachine.h"
#include "PluginEditor.h"
#include "editor/Frame.h"
#include "editor/InstrumentWindow.h"
#include "gui/KGUI.h"
#include "panels/subpatch/SubPatchPanel.h"

namespace {

class QuietHost : public KServer_Interface {
public:
    KSynth_Interface* GetSynth() override { return synth; }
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
    KSynth_Interface* synth = nullptr;
};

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
    QuietHost host;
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
