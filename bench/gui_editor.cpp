// The whole editor on "Saw Voice" of the built bank "Velmora Bass" in the built skin "Ivory",
// opened through the shells' PluginEditor on an engine made in this process: a full paint of
// the 1500 x 750 window tree through PluginEditor::Paint, and an editor idle tick while nothing
// changes. Goals: under 20 ms and under 1 ms.
// The bank commands on it: storing the program into slot 6 of a copy of the bank with the
// index read again as another window would (goal 1 ms), a program step across a name table
// of 256 entries (goal 1 us), and the load of "Grain Saw", the largest shipped program, as
// the idle tick performs it (goal 20 ms).
// The patch browser on it: the program list of 128 programs (a separator after every 16th)
// filled with a search, the search text changing every time (goal 0.2 ms), and what the idle
// tick adds while the browser shows and nothing changed (goal under 0.5 us): its Refresh alone,
// and the whole idle beside BM_EditorIdleNothingChanged.
// The module menu and the graph edits on a chain of 30 boxes (see below).
// The Options menu: a skin change with Ivory and the menu's build (see the end).
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "KSynth.h"
#include "PluginEditor.h"
#include "QuietHost.h"
#include "ProgramList.h"
#include "Box.h"
#include "Instrument.h"
#include "EventControl.h"
#include "Machine.h"
#include "Param.h"
#include "editor/Frame.h"
#include "editor/InstrumentWindow.h"
#include "editor/PatchBrowser.h"
#include "editor/PatchScript.h"
#include "gui/PopupMenu.h"
#include "gui/Bitmap.h"
#include "gui/KGUI.h"
#include "gui/PixelBlock.h"
#include "WindowAccess.h"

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

// The editor open on the program; null pieces when the build has no data.
struct EditorScene {
    char folder[64] = "/tmp/bench-editor-XXXXXX";
    testsupport::QuietHost host;
    KSynth_Interface* synth = nullptr;
    PluginEditor* editor = nullptr;
    int view = 0;
    bool ready = false;
    bool copied = false;

    // copyPatches: a copy of the built banks (for writing) instead of a link to them.
    explicit EditorScene(bool copyPatches = false) : copied(copyPatches)
    {
        const std::string data = MERVANE_DATA_DIR;
        struct stat st;
        if (stat((data + "/Skins/Ivory.zip").c_str(), &st) != 0 || !mkdtemp(folder)) return;
        for (const char* name : {"Patches", "Skins"}) {
            const std::string from = data + "/" + name, to = std::string(folder) + "/" + name;
            if (copyPatches && std::strcmp(name, "Patches") == 0) {
                std::error_code error;
                std::filesystem::copy(from, to, std::filesystem::copy_options::recursive, error);
                if (error) return;
            } else if (symlink(from.c_str(), to.c_str()) != 0) {
                return;
            }
        }
        synth = KSynthCreate(&host, folder);
        host.synth = synth;
        synth->LoadPatchDir(0, "Velmora Bass");
        synth->LoadProgram(0, 0);
        editor = new PluginEditor(&host);
        if (!editor->Open(1500, 750, &view)) return;
        editor->SetAppInvalidateCallback(NoInvalidate);
        editor->SetAppCreateMenu(CreateMenu);
        editor->SetAppDestroyMenu(NoMenu);
        editor->SetAppAddMenuItem(NoMenuItem);
        editor->SetAppAddMenu(NoSubmenu);
        editor->SetAppSetMenuItem(NoMenuState);
        editor->SetAppClearMenu(NoMenu);
        editor->Start(1500, 750, &view);
        ready = static_cast<KSynth*>(synth)->PatchWindow() != nullptr;
        // Let the wires settle and the shadows come to rest.
        for (int i = 0; i < 100; i++) {
            editor->Paint(&view, 0, 0, 1500, 750);
            editor->Idle();
        }
    }
    ~EditorScene()
    {
        if (editor) {
            editor->Close();
            delete editor;
        }
        if (synth) KSynthDestroy(synth);
        if (copied) {
            std::error_code error;
            std::filesystem::remove_all(std::string(folder) + "/Patches", error);
        }
        for (const char* name : {"Patches", "Skins", "Aurelith.ini"})
            unlink((std::string(folder) + "/" + name).c_str());
        rmdir(folder);
    }
};

void BM_EditorFullPaint(benchmark::State& state)
{
    EditorScene scene;
    if (!scene.ready) {
        state.SkipWithError("no built data or no patch window");
        return;
    }
    CInstrumentWindowComponent* w = static_cast<KSynth*>(scene.synth)->PatchWindow();
    for (auto _ : state) {
        // Everything is drawn again: canvas, wires, shadows, every frame and the control panel.
        w->SetFullRepaint();
        w->InvalidateWires(false);
        w->InvalidateChildren();
        scene.editor->Paint(&scene.view, 0, 0, 1500, 750);
    }
    state.counters["frames"] = w->m_iFrameCount;
    state.counters["wires"] = w->m_iWireCount;
}
BENCHMARK(BM_EditorFullPaint)->Unit(benchmark::kMillisecond);

void BM_EditorIdleNothingChanged(benchmark::State& state)
{
    EditorScene scene;
    if (!scene.ready) {
        state.SkipWithError("no built data or no patch window");
        return;
    }
    for (auto _ : state) scene.editor->Idle();
}
BENCHMARK(BM_EditorIdleNothingChanged)->Unit(benchmark::kMicrosecond);

void BM_StorePatchAndReadTheIndex(benchmark::State& state)
{
    EditorScene scene(true);
    if (!scene.ready) {
        state.SkipWithError("no built data or no patch window");
        return;
    }
    CInstrumentWindowComponent* w = static_cast<KSynth*>(scene.synth)->PatchWindow();
    for (auto _ : state) {
        // "6. Saw Voice": the patch file and the index written, then the Load Patch list built
        // by a window that has not read the new index yet.
        w->SendCommand(kCmdStoreProgramFirst + 5);
        w->m_iIndexGeneration = g_iBankIndexGeneration - 1;
        Internals(w).BuildProgramListMenu(Internals(w).m_pLoadMenu, kCmdLoadProgramFirst, false);
    }
    if (std::strcmp(w->m_pBank->m_szNames[5], "Saw Voice") != 0) state.SkipWithError("the program was not stored");
}
BENCHMARK(BM_StorePatchAndReadTheIndex)->Unit(benchmark::kMicrosecond);

void BM_StepProgramAcross256Entries(benchmark::State& state)
{
    // The first program, 127 separators, empty slots and the last program at the table's end:
    // the step to the next program walks every entry.
    static ProgramNameTable names = {};
    std::strcpy(names[0], "A");
    for (int i = 1; i < 128; i++) std::strcpy(names[i], "-");
    std::strcpy(names[254], "Z");
    int program = 0;
    for (auto _ : state) {
        program = StepProgram(names, 0, 1, 1);
        benchmark::DoNotOptimize(program);
    }
    if (program != 127) state.SkipWithError("the step did not reach the last program");
}
BENCHMARK(BM_StepProgramAcross256Entries)->Unit(benchmark::kNanosecond);

void BM_ApplyProgramChangeGrainSaw(benchmark::State& state)
{
    EditorScene scene;
    if (!scene.ready) {
        state.SkipWithError("no built data or no patch window");
        return;
    }
    CInstrumentWindowComponent* w = static_cast<KSynth*>(scene.synth)->PatchWindow();
    for (auto _ : state) Internals(w).ApplyProgramChange(4);
    state.counters["frames"] = w->m_iFrameCount;
}
BENCHMARK(BM_ApplyProgramChangeGrainSaw)->Unit(benchmark::kMillisecond);

// The browser open over the editor on a bank of 128 programs with separators, its search on.
CPatchBrowser* OpenBrowser(EditorScene& scene)
{
    CInstrumentWindowComponent* w = static_cast<KSynth*>(scene.synth)->PatchWindow();
    CInstrumentBank* bank = w->m_pBank;
    std::memset(bank->m_szNames, 0, sizeof bank->m_szNames);
    int e = 0;
    for (int n = 0; n < 128; n++) {
        std::snprintf(bank->m_szNames[e++], kProgramNameSize, "%s %c%c", n % 7 == 0 ? "Bass 12" : "Tone", 'A' + n / 26,
                      'a' + n % 26);
        if (n % 16 == 15) std::strcpy(bank->m_szNames[e++], "-");
    }
    w->SendCommand(kCmdPatchBrowser);
    CPatchBrowser* b = Internals(w).m_pBrowser;
    if (b) b->m_bSearchMode = 1;
    return b;
}

void BM_BrowserFillProgramListWithSearch(benchmark::State& state)
{
    EditorScene scene;
    CPatchBrowser* b = scene.ready ? OpenBrowser(scene) : nullptr;
    if (!b || !b->m_bVisible) {
        state.SkipWithError("no built data or no browser");
        return;
    }
    const char* searches[2] = {"12", "1"};
    int k = 0;
    for (auto _ : state) {
        std::strcpy(b->m_szSearch, searches[k ^= 1]);
        b->FillProgramList();
    }
    int shown = 0;
    for (int i = 0; i < kBrowserProgramRows; i++) shown += b->ProgramRowNumber(i) >= 0;
    state.counters["rows"] = shown;
}
BENCHMARK(BM_BrowserFillProgramListWithSearch)->Unit(benchmark::kMicrosecond);

void BM_BrowserRefreshNothingChanged(benchmark::State& state)
{
    EditorScene scene;
    CPatchBrowser* b = scene.ready ? OpenBrowser(scene) : nullptr;
    if (!b || !b->m_bVisible) {
        state.SkipWithError("no built data or no browser");
        return;
    }
    b->Refresh();
    const int fills = b->m_iFills[0] + b->m_iFills[1];
    for (auto _ : state) b->Refresh();
    if (b->m_iFills[0] + b->m_iFills[1] != fills) state.SkipWithError("a list was refilled");
}
BENCHMARK(BM_BrowserRefreshNothingChanged)->Unit(benchmark::kNanosecond);

void BM_EditorIdleBrowserVisible(benchmark::State& state)
{
    EditorScene scene;
    CPatchBrowser* b = scene.ready ? OpenBrowser(scene) : nullptr;
    if (!b || !b->m_bVisible) {
        state.SkipWithError("no built data or no browser");
        return;
    }
    for (int i = 0; i < 10; i++) {
        scene.editor->Paint(&scene.view, 0, 0, 1500, 750);
        scene.editor->Idle();
    }
    for (auto _ : state) scene.editor->Idle();
}
BENCHMARK(BM_EditorIdleBrowserVisible)->Unit(benchmark::kMicrosecond);
// ---------------------------------------------------------------------------------------
// The module menu and the graph edits of the patch window: the module menu built and opened
// on a frame (goal 1 ms), and Replace, Bypass and Swap on a patch of 30 boxes (five of each
// category in a chain into the Output), timed as the hold of the patch-edit lock (goal 5 ms);
// "command ms" is the whole command. The chain is built again before every edit, so these run
// a fixed number of times.

// A chain of 30 boxes into the Output; the current box is the middle filter.
CBox* BuildChain(CInstrumentWindowComponent* w)
{
    w->NewPatchFromTemplate(0);
    CInstrument* p = w->m_pPatch;
    if (!p) return nullptr;
    static const char* const kCategories[] = {"Generator", "Filter", "Amplifier", "Controller", "Effect", "Modulator"};
    CBox* previous = nullptr;
    CBox* middle = nullptr;
    int column = 0;
    for (const char* c : kCategories) {
        for (int i = 0; i < 5; i++, column++) {
            CBox* b = p->AddBox(c);
            if (!b) return nullptr;
            b->m_iX = 40 * (column % 30);
            b->m_iY = 100 + 20 * (column % 10);
            if (previous) b->Connect(previous, 0.5f);
            previous = b;
            if (std::strcmp(c, "Filter") == 0 && i == 2) middle = b;
        }
    }
    if (p->GetOutputBox()) p->GetOutputBox()->Connect(previous, 1.0f);
    w->RebuildFromPatch(w->GetProgramBox());
    if (middle)
        std::snprintf(Internals(w).m_szCurrentBoxName, sizeof Internals(w).m_szCurrentBoxName, "%.35s",
                      middle->m_szName);
    return middle;
}

// A sub-patch candidate makes its inner patch the first time its voices are reset, which the
// patch's replace of a box does for every module: on boxes that were just added (as the chain
// is) the first replace pays for that. `settled` resets them once beforehand, as any earlier
// edit or load would have.
void SettleVoices(CInstrument* p)
{
    static const int kAll[kBoxCategories] = {0, 1, 2, 3, 4, 5};
    p->ForEachBox(kAll, [](CBox* b) {
        for (int c = 0; c < b->m_iCandidateCount && c < kMaxBoxCandidates; c++)
            if (b->m_pCandidates[c]) b->m_pCandidates[c]->SetVoiceCount(0);
    });
}

// The time is the lock hold: a watcher thread sees the engine busy (the patch-edit lock raises
// the busy counter for its whole hold) and times the longest busy stretch of each edit.
void GraphEdit(benchmark::State& state, uint32_t id, bool settled = true)
{
    EditorScene scene;
    if (!scene.ready) {
        state.SkipWithError("no built data or no patch window");
        return;
    }
    KSynth* synth = static_cast<KSynth*>(scene.synth);
    CInstrumentWindowComponent* w = synth->PatchWindow();
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> run{true}, busy{false};
    std::atomic<int64_t> longest{0};   // ns
    std::thread watcher([&] {
        Clock::time_point start;
        while (run.load(std::memory_order_relaxed)) {
            const bool b = synth->IsBusy();
            if (b && !busy.load()) {
                start = Clock::now();
                busy.store(true);
            } else if (!b && busy.load()) {
                const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
                if (ns > longest.load()) longest.store(ns);
                busy.store(false);
            }
        }
    });
    double total = 0;
    for (auto _ : state) {
        const bool built = BuildChain(w) != nullptr;
        if (built && settled) SettleVoices(w->m_pPatch);
        if (!built) {
            state.SkipWithError("the chain could not be built");
            break;
        }
        while (busy.load()) {}
        longest.store(0);
        const Clock::time_point t0 = Clock::now();
        w->SendCommand(id);
        const double command = std::chrono::duration<double>(Clock::now() - t0).count();
        while (busy.load()) {}
        // A hold too short for the watcher to see counts as the whole command.
        const double hold = longest.load() > 0 ? double(longest.load()) * 1e-9 : command;
        state.SetIterationTime(hold);
        total += command;
    }
    run.store(false);
    watcher.join();
    state.counters["command ms"] = benchmark::Counter(total * 1e3 / double(state.iterations() ? state.iterations() : 1));
}

void BM_ReplaceOn30Boxes(benchmark::State& state)
{
    GraphEdit(state, kReplaceMenuFirst + 20 + 4);   // "Filter/Moog"
}
BENCHMARK(BM_ReplaceOn30Boxes)->Unit(benchmark::kMicrosecond)->Iterations(100)->UseManualTime();

void BM_FirstReplaceOnNewBoxes(benchmark::State& state)
{
    GraphEdit(state, kReplaceMenuFirst + 20 + 4, false);
}
BENCHMARK(BM_FirstReplaceOnNewBoxes)->Unit(benchmark::kMicrosecond)->Iterations(20)->UseManualTime();

void BM_BypassOn30Boxes(benchmark::State& state)
{
    GraphEdit(state, kCmdBypassModule);
}
BENCHMARK(BM_BypassOn30Boxes)->Unit(benchmark::kMicrosecond)->Iterations(100)->UseManualTime();

void BM_SwapOn30Boxes(benchmark::State& state)
{
    GraphEdit(state, kCmdSwapForward);
}
BENCHMARK(BM_SwapOn30Boxes)->Unit(benchmark::kMicrosecond)->Iterations(100)->UseManualTime();

void BM_ModuleMenuBuild(benchmark::State& state)
{
    EditorScene scene;
    if (!scene.ready) {
        state.SkipWithError("no built data or no patch window");
        return;
    }
    CInstrumentWindowComponent* w = static_cast<KSynth*>(scene.synth)->PatchWindow();
    if (!BuildChain(w) || w->m_iFrameCount == 0) {
        state.SkipWithError("the chain could not be built");
        return;
    }
    CFrame* frame = w->m_pFrames[w->m_iFrameCount / 2];
    for (auto _ : state) {
        w->m_pCurrent = frame;
        w->SendCommand(kCmdModuleMenu);
    }
    state.counters["input items"] = Internals(w).m_pInputMenu ? Internals(w).m_pInputMenu->m_iCount : 0;
}
BENCHMARK(BM_ModuleMenuBuild)->Unit(benchmark::kMicrosecond);

// The parameter menu of the Amplifier's "Amp" built as a right click on its control builds it,
// every one of the 128 automation controls linked to a parameter (so each Control item names
// one); the host's menu calls do nothing.
void BM_ParameterMenuOfAmp(benchmark::State& state)
{
    EditorScene scene;
    if (!scene.ready) {
        state.SkipWithError("no built data or no patch window");
        return;
    }
    CInstrumentWindowComponent* w = static_cast<KSynth*>(scene.synth)->PatchWindow();
    CBox* box = w->m_pPatch ? w->m_pPatch->FindBox("Amplifier1") : nullptr;
    CFrame* frame = box ? w->FindFrame(box) : nullptr;
    CMachine* m = box ? box->m_pMachine : nullptr;
    CParam* amp = nullptr;
    for (int i = 0; m && i < m->m_iParamCount; i++)
        if (m->m_pParams[i] && std::strcmp(m->m_pParams[i]->m_pszName, "Amp") == 0) amp = m->m_pParams[i];
    CControl* control = nullptr;
    for (int k = 0; frame && frame->m_pComponent && k < 20 && !control; k++)
        control = frame->m_pComponent->m_pSliders[k] ? frame->m_pComponent->m_pSliders[k] : frame->m_pComponent->m_pKnobs[k];
    if (!amp || !control) {
        state.SkipWithError("no Amplifier control");
        return;
    }
    control->SetParam(amp);
    std::vector<std::unique_ptr<CParam>> linked;
    for (int s = 0; s < kAutomationSlots; s++) {
        linked.emplace_back(new CParam());
        linked.back()->Init("Linked", kParamKnob, "Linked", 0.0f, 1.0f, 0.0f);
        w->m_pPatch->m_Controls[s].AddControlLink(s, linked.back().get());
    }
    for (auto _ : state) {
        frame->m_pCurrentControl = control;
        w->m_pCurrent = frame;
        w->SendCommand(kCmdParamMenu);
    }
    state.counters["control items"] = kAutomationSlots;
    for (int s = 0; s < kAutomationSlots; s++) w->m_pPatch->m_Controls[s].RemoveTarget(linked[size_t(s)].get());
}
BENCHMARK(BM_ParameterMenuOfAmp)->Unit(benchmark::kMicrosecond);

}   // namespace

// The layout commands, the patch script and the screenshot: a 256-line script (97 modules,
// 159 connection lines) read and applied with its rebuild and arrangement (goal 20 ms), Auto
// Arrange and Remove Unused on those 97 boxes (goal 10 ms each), and the 1500 x 750 screenshot
// written (goal 30 ms). The script's time is nearly all the building of 97 boxes with every
// candidate module of their categories (the filter boxes' kernels above all);
// BM_PatchScriptReadOnly is the reader's share.

// Sixteen modules of each category in one chain into the Output, the last module modulating
// the "Out" of 63 others: 256 lines.
std::string BigScript()
{
    static const char* const kTypes[] = {"Osc 1", "SVF", "Amplifier", "NotePitch", "Delay", "LFO"};
    std::string s;
    int n = 0;
    for (const char* type : kTypes)
        for (int i = 0; i < 16; i++, n++) s += std::to_string(n) + ":" + type + "\n->" + std::to_string(n + 1) + "\n";
    for (int k = 0; k < 63; k++) s += "->" + std::to_string(k) + ":Out:32\n";
    s += "96:output\n";
    return s;
}

struct ScriptScene : EditorScene {
    std::string path;
    ScriptScene()
    {
        if (!ready) return;
        path = std::string(folder) + "/script.txt";
        FILE* f = std::fopen(path.c_str(), "w");
        if (!f) {
            ready = false;
            return;
        }
        const std::string s = BigScript();
        std::fwrite(s.data(), 1, s.size(), f);
        std::fclose(f);
    }
    ~ScriptScene() { unlink(path.c_str()); }
};

void BM_PatchScript256Lines(benchmark::State& state)
{
    ScriptScene scene;
    if (!scene.ready) {
        state.SkipWithError("no built data or no patch window");
        return;
    }
    CInstrumentWindowComponent* w = static_cast<KSynth*>(scene.synth)->PatchWindow();
    for (auto _ : state) Internals(w).LoadPatchScript(scene.path.c_str());
    state.counters["frames"] = w->m_iFrameCount;
}
BENCHMARK(BM_PatchScript256Lines)->Unit(benchmark::kMillisecond);

void BM_AutoArrange97Boxes(benchmark::State& state)
{
    ScriptScene scene;
    if (!scene.ready) {
        state.SkipWithError("no built data or no patch window");
        return;
    }
    CInstrumentWindowComponent* w = static_cast<KSynth*>(scene.synth)->PatchWindow();
    Internals(w).LoadPatchScript(scene.path.c_str());
    for (auto _ : state) Internals(w).AutoArrange();
    state.counters["frames"] = w->m_iFrameCount;
}
BENCHMARK(BM_AutoArrange97Boxes)->Unit(benchmark::kMillisecond);

// Remove Unused on the 97 boxes with the first generator disabled: one box goes and its
// neighbours are bridged (the patch is loaded again, untimed, before every run).
void BM_RemoveUnused97Boxes(benchmark::State& state)
{
    ScriptScene scene;
    if (!scene.ready) {
        state.SkipWithError("no built data or no patch window");
        return;
    }
    CInstrumentWindowComponent* w = static_cast<KSynth*>(scene.synth)->PatchWindow();
    for (auto _ : state) {
        state.PauseTiming();
        Internals(w).LoadPatchScript(scene.path.c_str());
        if (CBox* b = w->m_pPatch ? w->m_pPatch->FindBox("Generator2") : nullptr) b->Enable(false);
        state.ResumeTiming();
        Internals(w).RemoveUnused();
    }
    state.counters["frames"] = w->m_iFrameCount;
}
BENCHMARK(BM_RemoveUnused97Boxes)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_Screenshot1500x750(benchmark::State& state)
{
    char folder[] = "/tmp/bench-shot-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    CPixelBlock block;
    block.Create(1500, 750);
    for (int i = 0; i < 1500 * 750; i++) block.m_pPixels[i] = uint32_t(i) * 2654435761u;
    const std::string path = std::string(folder) + "/shot.bmp";
    for (auto _ : state)
        if (!WriteBitmapFile(path.c_str(), 1500, 750, block.m_pPixels)) state.SkipWithError("not written");
    unlink(path.c_str());
    rmdir(folder);
}
BENCHMARK(BM_Screenshot1500x750)->Unit(benchmark::kMillisecond);

// The reader alone on the same script, with a sink that only keeps the module numbers.
class CountingSink : public CPatchScriptSink {
public:
    bool DefineModule(int n, const char*, int) override { return has[n] = true; }
    bool HasModule(int n) override { return n >= 0 && n < kScriptModules && has[n]; }
    void SetParameter(int, const char*, int) override {}
    int FindParameter(int, const char* name) override { return std::strcmp(name, "Out") == 0 ? 0 : kScriptAudioInput; }
    void Message(const char*) override {}
    bool has[kScriptModules] = {};
};

void BM_PatchScriptReadOnly(benchmark::State& state)
{
    const std::string s = BigScript();
    uint32_t items[kScriptItems];
    int count = 0;
    for (auto _ : state) {
        CountingSink sink;
        ReadPatchScript(s.data(), s.size(), &sink, items, &count);
        benchmark::DoNotOptimize(count);
    }
    state.counters["items"] = count;
}
BENCHMARK(BM_PatchScriptReadOnly)->Unit(benchmark::kMicrosecond);

// The Options menu: a skin change with Ivory, from the command to the new window built (goal
// 200 ms), and the menu's build before a right click (goal 0.5 ms).
void BM_ApplySkinIvory(benchmark::State& state)
{
    EditorScene scene;
    if (!scene.ready) {
        state.SkipWithError("no built data or no patch window");
        return;
    }
    KSynth* synth = static_cast<KSynth*>(scene.synth);
    for (auto _ : state) {
        Internals(synth->PatchWindow()).ApplySkin("Ivory");
        if (!synth->PatchWindow()) state.SkipWithError("no window after the skin change");
    }
}
BENCHMARK(BM_ApplySkinIvory)->Unit(benchmark::kMillisecond);

void BM_BuildOptionsMenu(benchmark::State& state)
{
    EditorScene scene;
    if (!scene.ready) {
        state.SkipWithError("no built data or no patch window");
        return;
    }
    CInstrumentWindowComponent* w = static_cast<KSynth*>(scene.synth)->PatchWindow();
    for (auto _ : state) Internals(w).BuildOptionsMenu();
    state.counters["items"] = Internals(w).m_pOptionsMenu->m_iCount;
}
BENCHMARK(BM_BuildOptionsMenu)->Unit(benchmark::kMicrosecond);
