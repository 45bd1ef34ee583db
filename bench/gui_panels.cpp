// The module panels on the built skin "Ivory" at 1x: per registered panel, making and
// attaching it (what a rebuild costs), repainting it alone and one idle tick; and a full
// repaint of a 1500 x 750 canvas holding 20 frames of standard panels, beside the same canvas
// of 20 fallback frames; the chorus panel built again as its "Adv" switch flips; the scope
// panel's tick on full rings with an overlay and its ticks after a rate change; the "HFO"
// "sync" switch moving eight modulation sources; the "Keyboard" piano's hit test and idle tick; the "Envelope" panel's
// repaint in its normal and large layouts and its tick with a moving play marker; and the
// "BigEQ" panel repainted after a bar edit, its response curve designed again; and the panels
// of single modules below, each with a comment of its own; and the harmonic import of the
// additive panels, the "Additive" and "Pad" panels repainted after an edit, and the "Pad"
// panel's profile smoothing.

// additive panels; the "Step" panel's pattern buttons, repaint and tick with a trail.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <strings.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Box.h"
#include "BuiltSkin.h"
#include "ComponentRegistry.h"
#include "HostTiming.h"
#include "Instrument.h"
#include "Param.h"
#include "modules/controllers/Scope.h"
#include "modules/filters/BigEQ.h"
#include "modules/generators/Additive.h"
#include "modules/generators/Pad.h"
#include "panels/generators/GeneratorPanels.h"
#include "panels/generators/WaveformImport.h"
#include "modules/filters/Comb.h"
#include "modules/effects-dynamics/BitMangler.h"
#include "modules/effects-dynamics/Compressor.h"
#include "modules/modulators/BreakpointEnvelope.h"
#include "modules/effects-dynamics/MultiComp.h"
#include "modules/modulators/Hfo.h"
#include "modules/modulators/Step.h"
#include "panels/modulators/ModulatorPanels.h"
#include "MachineRegistry.h"
#include "MsgBox.h"
#include "PluginEditor.h"
#include "SignalBuffer.h"
#include "TestSupport.h"
#include "editor/ComponentWindow.h"
#include "editor/Frame.h"
#include "gui/Component.h"
#include "gui/Composites.h"
#include "gui/Display.h"
#include "gui/KGUI.h"
#include "gui/SkinMetrics.h"
#include "modules/controllers/Keyboard.h"
#include "panels/controllers/KeyboardPanel.h"
#include "panels/filters/FilterPanels.h"
#include "gui/editors/EditorDisplays.h"
#include "panels/effects-dynamics/DynamicsPanels.h"
#include "gui/editors/MultiCompControl.h"
#include "SampleInfo.h"
#include "gui/editors/SampleControl.h"
#include "modules/samplers/PlayerRender.h"
#include "modules/samplers/Sampler.h"
#include "panels/samplers/SamplerPanels.h"
#include "gui/editors/FilterPlotControl.h"
#include "modules/filters/ParamEQ.h"

namespace {

constexpr int kWidth = 1500, kHeight = 750;

int Quiet(const char*, const char*, const char**, int)
{
    return 1000;
}

bool LoadSkin()
{
    static int state = 0;
    if (state) return state == 1;
    static testsupport::TempDir data;
    state = testsupport::LoadBuiltSkin(data, &Quiet, "Global.Knob") ? 1 : 2;
    return state == 1;
}

// A canvas that paints nothing itself: what a paint costs is the frames'.
class QuietCanvas : public CComponentWindowComponent {
public:
    void OnPaint() override {}
};

// The category and type of the first module type whose editor name is `panel`.
bool ModuleShowing(const char* panel, std::string* category, std::string* type)
{
    // The patch's Output box is in no category of the module table.
    if (strcasecmp(panel, "Output") == 0) {
        *category = "Output";
        type->clear();
        return true;
    }
    for (int row = 0; row < MachineRegistry.GetCount(); ++row) {
        CMachineProxyBase* proxy = MachineRegistry.Get(row);
        if (!proxy || std::string(proxy->GetCategory()) == "Instrument Bank") continue;
        CMachine* m = proxy->CreateMachine();
        const char* name = m && m->m_pszCaption && m->m_pszCaption[0] ? m->m_pszCaption : m ? m->m_pszType : "";
        const bool found = name && strcasecmp(name, panel) == 0;
        delete m;
        if (found) {
            *category = proxy->GetCategory();
            *type = proxy->GetName();
            return true;
        }
    }
    return false;
}

template <class Canvas>
struct Scene {
    KGUI root;
    CInstrument patch;
    Canvas* canvas = nullptr;
    std::vector<CBox*> boxes;

    Scene()
    {
        MsgBoxSetCallback(&Quiet);
        root.Init(kWidth, kHeight, 256, false, nullptr, "bench");
        canvas = new Canvas;
        canvas->m_pPatch = &patch;
        CBitmapPicture* background =
            g_pResource->IsLoaded("Global.Background") ? g_pResource->Get("Global.Background") : nullptr;
        canvas->CreateIn(0, 0, background, 0, &root);
    }
    ~Scene()
    {
        delete canvas;
        root.Destroy();
    }
    CBox* Add(const std::string& category, const std::string& type, int x, int y)
    {
        CBox* box = category == "Output" && patch.GetOutputBox() ? patch.GetOutputBox() : patch.AddBox(category.c_str());
        if (!box) return nullptr;
        const int row = type.empty() ? -1 : box->FindMachine(type.c_str());
        if (row >= 0) box->SelectMachine(row);
        box->m_iX = x;
        box->m_iY = y;
        box->m_bPanelOpen = 1;
        box->m_bEditorFlag2 = 0;
        boxes.push_back(box);
        return box;
    }
    void Paint() { PaintWindowTree(&root, CRect{0, 0, kWidth, kHeight}); }
};

const char* PanelName(int index)
{
    CComponentProxyBase* p = ComponentRegistry.Get(index);
    return p ? p->GetName() : nullptr;
}

// The registry index of the panel named `name` (any case), -1 when there is none.
int PanelIndex(const char* name)
{
    int index = -1;
    for (int i = 0; i < ComponentRegistry.GetCount(); ++i)
        if (strcasecmp(PanelName(i), name) == 0) index = i;
    return index;
}

// One panel in its frame, ready for the measurements below.
struct OnePanel {
    Scene<QuietCanvas> scene;
    CFrame* frame = nullptr;
    bool ready = false;
    explicit OnePanel(int index)
    {
        std::string category, type;
        const char* name = PanelName(index);
        if (!LoadSkin() || !name || !ModuleShowing(name, &category, &type)) return;
        CBox* box = scene.Add(category, type, 20, 20);
        if (!box) return;
        scene.canvas->BuildFramesFromPatch();
        frame = scene.canvas->FindFrame(box);
        ready = frame && frame->m_pComponent;
        if (ready) scene.Paint();
    }
};

void BM_PanelCreateAttach(benchmark::State& state)
{
    OnePanel p(int(state.range(0)));
    if (!p.ready) {
        state.SkipWithError("no built skin or no module for the panel");
        return;
    }
    for (auto _ : state) p.frame->CreateComponent();
}

void BM_PanelRepaint(benchmark::State& state)
{
    OnePanel p(int(state.range(0)));
    if (!p.ready) {
        state.SkipWithError("no built skin or no module for the panel");
        return;
    }
    CComponent* panel = p.frame->m_pComponent;
    state.counters["cells"] = panel->m_iCellsWide * panel->m_iCellsHigh;
    for (auto _ : state) {
        p.scene.canvas->InvalidateChildren();
        p.scene.Paint();
    }
}

void BM_PanelIdle(benchmark::State& state)
{
    OnePanel p(int(state.range(0)));
    if (!p.ready) {
        state.SkipWithError("no built skin or no module for the panel");
        return;
    }
    for (auto _ : state) p.scene.canvas->OnIdle();
}

// 20 frames on a full canvas: arg 0 the registered standard panels in turn, arg 1 modules
// that show the fallback panel.
void BM_CanvasOfTwentyPanels(benchmark::State& state)
{
    if (!LoadSkin() || ComponentRegistry.GetCount() == 0) {
        state.SkipWithError("no built skin or no panels");
        return;
    }
    Scene<CComponentWindowComponent> scene;
    const int U = SkinMetrics::CellSize;
    for (int i = 0; i < 20; ++i) {
        // At most 16 boxes of a category: the fallback frames alternate two categories.
        std::string category = i % 2 ? "Modulator" : "Controller", type = i % 2 ? "LFO" : "Frequency";
        if (state.range(0) == 0) ModuleShowing(PanelName(i % ComponentRegistry.GetCount()), &category, &type);
        scene.Add(category, type, (i % 6) * 10 * U, (i / 6) * 7 * U);
    }
    scene.canvas->BuildFramesFromPatch();
    for (int i = 0; i < 50; i++) {
        scene.canvas->m_lLastPaint -= 33333334;
        scene.canvas->SetFullRepaint();
        scene.Paint();
    }
    for (auto _ : state) {
        scene.canvas->SetFullRepaint();
        scene.canvas->InvalidateChildren();
        scene.Paint();
    }
    state.counters["frames"] = scene.canvas->m_iFrameCount;
}
BENCHMARK(BM_CanvasOfTwentyPanels)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The "Input" panel's idle tick with its meters: the peaks of a 256-frame stereo block of the
// module's output, both meters set.
void BM_InputMeterIdle(benchmark::State& state)
{
    OnePanel p(PanelIndex("Input"));
    CMachine* m = p.ready ? p.frame->m_pComponent->m_pMachine : nullptr;
    if (!m) {
        state.SkipWithError("no built skin or no Input panel");
        return;
    }
    if (!m->m_pOutput) {
        m->m_pOutput = new CSignalBuffer;
        m->m_pOutput->Init(256, false, 1);
    }
    CSignalBuffer* out = m->m_pOutput;
    out->SetChannels(2);
    for (int i = 0; i < 256; i++) out->m_pLeft[i] = out->m_pRight[i] = 0.5f * float((i * 37) % 101 - 50) / 50.0f;
    CComponent* panel = p.frame->m_pComponent;
    for (auto _ : state) panel->OnIdle();
}
BENCHMARK(BM_InputMeterIdle)->Unit(benchmark::kMicrosecond);

// The Scope module behind a "Scope" panel, null when the panel did not come.
CScope* ScopeOf(const OnePanel& p)
{
    return p.ready ? dynamic_cast<CScope*>(p.frame->m_pComponent->m_pMachine) : nullptr;
}

// The "Scope" panel's idle tick on full rings: every trace holds a second of a sine, "Mode"
// "Input1" with the second input behind it; arg 1 also repaints the panel (the view draws the
// 512-frame window of both traces).
void BM_ScopeIdleFullRing(benchmark::State& state)
{
    OnePanel p(PanelIndex("Scope"));
    CScope* m = ScopeOf(p);
    if (!m) {
        state.SkipWithError("no built skin or no Scope panel");
        return;
    }
    const int frames = CScope::TraceSize(44100);
    // The traces sized as the panel does when it comes, and bound as the render binds them.
    m->PrepareTraces(44100);
    CScopeStore* store = m->m_Stores.Adopt();
    if (!store || store->Frames() != frames) {
        state.SkipWithError("no trace");
        return;
    }
    for (int k = 0; k < CScope::kTraces; ++k) {
        CPlaywave& t = m->m_aTraces[k];
        t.m_pWave = &store->m_Rings[k];
        t.m_iSize = frames;
        t.m_pWave->SetChannels(2);
        for (int i = 0; i < frames; ++i)
            t.m_pWave->m_pLeft[i] = t.m_pWave->m_pRight[i] = 0.5f * std::sin(0.0628f * float(i) * float(k + 1));
        t.m_lWritePos = frames / 2;
        t.m_lShowLength = 512;
    }
    m->m_pMode->SetValue(1.0f);
    m->m_pOverlayInput->SetValue(1.0f);
    m->m_fSweepPos = 99.6f;
    CComponent* panel = p.frame->m_pComponent;
    for (auto _ : state) {
        // What the render hands over at the end of a block, then the panel's tick.
        m->PublishPicture(*store, -1);
        panel->OnIdle();
        if (state.range(0)) p.scene.Paint();
    }
}
BENCHMARK(BM_ScopeIdleFullRing)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The "Scope" panel's idle ticks after a change of the engine's rate (96000 and 44100 Hz in
// turn), from the tick that first sees the new rate to the one that takes the first picture of
// the new size: the time is that of the longest of them, "ticks" how many there were. The
// memory the last sizes took is given back to the system first (as a host's other work would
// have it taken back), so that the new storage is written into pages the process has not had
// yet. What the render does between the ticks (it takes the new store once it is handed over and
// hands over a picture) is not timed. Arg 1: each tick first makes the storage whole, as the
// panel makes it when it comes.
void BM_ScopeTicksAfterRateChange(benchmark::State& state)
{
    OnePanel p(PanelIndex("Scope"));
    CScope* m = ScopeOf(p);
    if (!m) {
        state.SkipWithError("no built skin or no Scope panel");
        return;
    }
    m->m_pMode->SetValue(1.0f);
    m->m_pOverlayInput->SetValue(1.0f);
    CComponent* panel = p.frame->m_pComponent;
    const int saved = g_iSampleRate;
    int turn = 0, ticks = 0;
    for (auto _ : state) {
        const int rate = turn++ % 2 ? 44100 : 96000;
        malloc_trim(0);
        g_iSampleRate = rate;   // as the editor's idle publishes it
        double longest = 0.0;
        bool published = false;
        for (int k = 0; k < 200; k++) {
            const auto t0 = std::chrono::steady_clock::now();
            if (state.range(0)) m->PrepareTraces(rate, true);
            panel->OnIdle();
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            longest = took > longest ? took : longest;
            ticks++;
            if (published) break;
            // The render: the store of the new size once it is there, and a picture from it.
            CScopeStore* store = m->m_Stores.Adopt();
            if (!store || store->Frames() != CScope::TraceSize(rate)) continue;
            for (int t = 0; t < CScope::kTraces; ++t) {
                CPlaywave& w = m->m_aTraces[t];
                w.m_pWave = &store->m_Rings[t];
                w.m_iSize = store->Frames();
                w.m_pWave->SetChannels(2);
                w.m_lWritePos = store->Frames() / 2;
                w.m_lShowLength = 512;
            }
            m->PublishPicture(*store, -1);
            published = true;
        }
        if (!published) {
            state.SkipWithError("the traces were not sized");
            break;
        }
        state.SetIterationTime(longest);
    }
    state.counters["ticks"] = benchmark::Counter(double(ticks), benchmark::Counter::kAvgIterations);
    g_iSampleRate = saved;
}
BENCHMARK(BM_ScopeTicksAfterRateChange)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
// The "Comb" key tracking switch pressed on a panel in its frame: the patch-edit lock, the
// move of an LFO's modulation and automation slot 5 between "Freq" and "Scale", the
// automation-assign command to the patch window, the status text and the redraw requests.
void BM_CombKeyTrackingToggle(benchmark::State& state)
{
    if (!LoadSkin()) {
        state.SkipWithError("no built skin");
        return;
    }
    Scene<QuietCanvas> scene;
    CBox* box = scene.Add("Filter", "Comb", 20, 20);
    CBox* lfo = scene.Add("Modulator", "LFO", 20, 200);
    scene.canvas->BuildFramesFromPatch();
    CFrame* frame = box ? scene.canvas->FindFrame(box) : nullptr;
    CComponent* panel = frame ? frame->m_pComponent : nullptr;
    auto* comb = box ? dynamic_cast<CDelayLoopFilter*>(box->m_pMachine) : nullptr;
    CParam* freq = comb ? comb->m_pFreq : nullptr;
    CWnd* sw = panel ? panel->m_pSwitches[1] : nullptr;
    if (!panel || !freq || !lfo || !sw) {
        state.SkipWithError("no comb panel");
        return;
    }
    freq->SetModSource(0, lfo, 0.5f);
    freq->m_iSourceCount = 1;
    freq->m_iAutomationIndex = 5;
    for (auto _ : state) CCmdTarget::DispatchCommand(panel, 6151);
}
BENCHMARK(BM_CombKeyTrackingToggle)->Unit(benchmark::kMicrosecond);
// The chorus's "Adv" switch flipped: the switch's handling, the wire redraw request and the
// frame building the panel again, a row of knobs and a slider taller or shorter each time.
void BM_ChorusAdvFlip(benchmark::State& state)
{
    OnePanel p(PanelIndex("Chorus"));
    if (!p.ready) {
        state.SkipWithError("no built skin or no chorus panel");
        return;
    }
    for (auto _ : state) {
        CComponent* panel = p.frame->m_pComponent;
        CSwitch* adv = panel ? dynamic_cast<CSwitch*>(panel->m_pSwitches[5]) : nullptr;
        if (!adv || !adv->m_pButton) {
            state.SkipWithError("no \"Adv\" switch");
            return;
        }
        adv->m_pButton->SetState(adv->m_pButton->m_iFrame ? 0 : 1);
        panel->OnCallback(6155, 0);
    }
    state.counters["cells"] = p.frame->m_pComponent ? p.frame->m_pComponent->m_iCellsHigh : 0;
}
BENCHMARK(BM_ChorusAdvFlip)->Unit(benchmark::kMicrosecond);
// The "HFO" "sync" switch pressed on a panel in its frame with eight LFOs on the first knob's
// parameter and automation slot 5: the patch-edit lock, the move of the sources, amounts and
// slot between "Rate" and "Ratio", the automation-assign command, the status text and the
// redraw requests. Each press moves them the other way.
void BM_HfoSyncToggle(benchmark::State& state)
{
    if (!LoadSkin()) {
        state.SkipWithError("no built skin");
        return;
    }
    Scene<QuietCanvas> scene;
    CBox* box = scene.Add("Modulator", "HFO", 20, 20);
    std::vector<CBox*> lfos;
    for (int i = 0; i < 8; ++i)
        if (CBox* b = scene.Add("Modulator", "LFO", 20 + 220 * (i % 4), 200 + 160 * (i / 4))) lfos.push_back(b);
    scene.canvas->BuildFramesFromPatch();
    CFrame* frame = box ? scene.canvas->FindFrame(box) : nullptr;
    CComponent* panel = frame ? frame->m_pComponent : nullptr;
    auto* hfo = box ? dynamic_cast<CHFO*>(box->m_pMachine) : nullptr;
    CParam* rate = hfo ? hfo->m_pRate : nullptr;
    CSwitch* sync = panel ? dynamic_cast<CSwitch*>(panel->m_pSwitches[3]) : nullptr;
    if (!panel || !rate || lfos.size() != 8 || !sync || !sync->m_pButton) {
        state.SkipWithError("no HFO panel");
        return;
    }
    for (int i = 0; i < 8; ++i) rate->SetModSource(i, lfos[size_t(i)], 0.1f * float(i + 1));
    rate->m_iSourceCount = 8;
    scene.patch.m_Controls[5].AddControlLink(5, rate);
    for (auto _ : state) {
        sync->m_pButton->SetState(sync->m_pButton->m_iFrame ? 0 : 1);
        CCmdTarget::DispatchCommand(panel, 6153);
    }
    state.counters["sources"] = 8;
}
BENCHMARK(BM_HfoSyncToggle)->Unit(benchmark::kMicrosecond);

// The "Compressor" panel's idle tick with "Monitor" on and the display expanded: the wave view
// draws the module's gain signal (one 256-frame block of a moving gain) as a level trace, and
// the display's rectangle is painted.
void BM_CompressorMeterIdle(benchmark::State& state)
{
    OnePanel p(PanelIndex("Compressor"));
    CMachine* m = p.ready ? p.frame->m_pComponent->m_pMachine : nullptr;
    auto* comp = dynamic_cast<CCompressor*>(m);
    if (!comp || !comp->m_bMonitorMade || !comp->m_Monitor.m_pLeft) {
        state.SkipWithError("no built skin or no compressor panel");
        return;
    }
    comp->m_pMonitor->SetValue(1.0f);
    p.frame->m_pBox->m_bEditorFlag2 = 1;   // the display expanded
    p.frame->CreateComponent();
    CComponent* panel = p.frame->m_pComponent;
    if (!panel || !panel->m_pDisplay) {
        state.SkipWithError("no display");
        return;
    }
    comp->m_Monitor.m_iLength = 256;
    for (int i = 0; i < 256; i++) comp->m_Monitor.m_pLeft[i] = 3.99f * (0.5f + 0.4f * float((i * 37) % 101) / 101.0f);
    // The meter asks for the monitor as it first shows it; the block is handed over as the
    // render's end of a block does.
    panel->OnIdle();
    comp->m_MonitorHandover.Publish(&comp->m_Monitor);
    // The tick and the paint of the display it dirtied (the rest of the panel stays clean).
    const CRect shown = panel->m_pDisplay->m_rcWindow;
    for (auto _ : state) {
        panel->OnIdle();
        PaintWindowTree(&p.scene.root, shown);
    }
}
BENCHMARK(BM_CompressorMeterIdle)->Unit(benchmark::kMicrosecond);

// One step of a drag on the "MultiComp" high band, up and down in turn: the band gain stepped
// through its knob (parameter, status text, host report) and the frame's repaint of what the
// step dirtied (the band display, the knob, the status line).
void BM_MultiCompDragRepaint(benchmark::State& state)
{
    OnePanel p(PanelIndex("MultiComp"));
    auto* panel = p.ready ? dynamic_cast<CMultiCompComponent*>(p.frame->m_pComponent) : nullptr;
    CMultiCompControl* bands = panel && panel->m_pBands ? panel->m_pBands->m_pBands : nullptr;
    if (!bands) {
        state.SkipWithError("no built skin or no multiband panel");
        return;
    }
    const int x = (bands->BandEdge(2) + bands->BandEdge(3)) / 2;
    const int y = bands->m_rcPlot.bottom / 2;
    bands->OnLButtonDown(0, CPoint{x, y});
    const CPoint at = p.frame->RootOffset();
    const CRect shown{at.x, at.y, at.x + p.frame->m_iWidth, at.y + p.frame->m_iHeight};
    p.scene.Paint();
    int step = 0;
    for (auto _ : state) {
        bands->OnMouseMove(kMouseButtonHeld, CPoint{x, y + ((step++ & 1) ? 4 : -4)});
        PaintWindowTree(&p.scene.root, shown);
    }
    bands->OnLButtonUp(0, CPoint{x, y});
}
BENCHMARK(BM_MultiCompDragRepaint)->Unit(benchmark::kMicrosecond);

// The "Keyboard" panel in its frame (60 cells), for the two measurements below.
struct KeyboardPanel {
    std::unique_ptr<OnePanel> p;
    CKeyboardComponent* panel = nullptr;
    KeyboardPanel()
    {
        for (int i = 0; i < ComponentRegistry.GetCount(); ++i)
            if (strcasecmp(PanelName(i), "Keyboard") == 0) p.reset(new OnePanel(i));
        if (p && p->ready) panel = dynamic_cast<CKeyboardComponent*>(p->frame->m_pComponent);
    }
};

// The piano's hit test: the geometry worked out and every key of its octaves tried, for points
// across the keys.
void BM_KeyboardHitTest(benchmark::State& state)
{
    KeyboardPanel k;
    CKeyboardDisplay* d = k.panel ? k.panel->m_pKeyboard : nullptr;
    if (!d) {
        state.SkipWithError("no built skin or no keyboard panel");
        return;
    }
    d->KeyAtPoint(CPoint{-1, -1});
    const int y = d->m_iKeyTop + d->m_iKeyHeight / 3, w = d->m_iKeyAreaWidth > 0 ? d->m_iKeyAreaWidth : 1;
    int x = 0, sum = 0;
    for (auto _ : state) {
        sum += d->KeyAtPoint(CPoint{x, y});
        x = (x + 37) % w;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_KeyboardHitTest)->Unit(benchmark::kNanosecond);

// The panel's idle tick with 30 notes held by the module and two voice clones, one of them
// changing every tick: the notes collected, handed to the piano and sorted, the status step.
void BM_KeyboardIdleThirtyNotes(benchmark::State& state)
{
    KeyboardPanel k;
    CKeyboard* kb = k.panel ? k.panel->m_pKeyboardModule : nullptr;
    if (!kb) {
        state.SkipWithError("no built skin or no keyboard panel");
        return;
    }
    kb->SetVoiceCount(2);
    CKeyboard* holders[3] = {kb, dynamic_cast<CKeyboard*>(kb->Voice(0)), dynamic_cast<CKeyboard*>(kb->Voice(1))};
    int note = 90;
    for (CKeyboard* h : holders) {
        if (!h) {
            state.SkipWithError("no voice clones");
            return;
        }
        for (int i = 0; i < 10; i++, note--) {
            h->m_aHeldNotes[i] = note;
            h->m_aHeldVelocity[note] = uint8_t(note);
        }
        h->m_iHeldCount = 10;
        h->PublishHeld();
    }
    int flip = 0;
    for (auto _ : state) {
        holders[2]->m_aHeldNotes[9] = (flip ^= 1) ? 30 : 31;
        holders[2]->PublishHeld();
        k.panel->OnIdle();
    }
}
BENCHMARK(BM_KeyboardIdleThirtyNotes)->Unit(benchmark::kMicrosecond);

// The "BigEQ" panel repainted after each bar edit, as a drag over the bars asks: the edited
// band's gain alternates, so the curve is designed again each time; arg: "Mode" (0 +-12 dB,
// 1 +-24 dB).
void BM_BigEQRepaintAfterBarEdit(benchmark::State& state)
{
    if (!LoadSkin()) {
        state.SkipWithError("no built skin");
        return;
    }
    Scene<QuietCanvas> scene;
    CBox* box = scene.Add("Filter", "EQ31", 20, 20);
    CBigEQ* eq = box ? dynamic_cast<CBigEQ*>(box->m_pMachine) : nullptr;
    if (!eq) {
        state.SkipWithError("no \"EQ31\" module");
        return;
    }
    eq->m_pMode->SetValue(float(state.range(0)));
    eq->ApplyCurvePreset(6);
    scene.canvas->BuildFramesFromPatch();
    CFrame* frame = scene.canvas->FindFrame(box);
    CBigEQComponent* panel = frame ? dynamic_cast<CBigEQComponent*>(frame->m_pComponent) : nullptr;
    if (!panel || !panel->BarDisplay()) {
        state.SkipWithError("no BigEQ panel");
        return;
    }
    scene.Paint();
    int n = 0;
    for (auto _ : state) {
        eq->m_Bars.m_pValuesA[15] = (n++ & 1) ? 0.8f : 0.2f;
        scene.canvas->InvalidateChildren();
        scene.Paint();
    }
}
BENCHMARK(BM_BigEQRepaintAfterBarEdit)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
// The "BitShuffle" panel (30 cells, the display expanded, all 16 cells shown): a press of
// "Shuffle" as the button sends it (the map changed, written into the module) and the paint of
// the bit-pattern editor's display it dirtied.
void BM_BitShuffleButtonRepaint(benchmark::State& state)
{
    OnePanel p(PanelIndex("BitShuffle"));
    auto* m = dynamic_cast<CBitMangler*>(p.ready ? p.frame->m_pComponent->m_pMachine : nullptr);
    if (!m) {
        state.SkipWithError("no built skin or no bit-shuffle panel");
        return;
    }
    m->m_pBits->SetValue(1.0f);
    p.frame->m_pBox->m_bEditorFlag2 = 1;   // the display expanded
    p.frame->CreateComponent();
    auto* panel = dynamic_cast<CBitManglerComponent*>(p.frame->m_pComponent);
    if (!panel || !panel->m_pPattern) {
        state.SkipWithError("no bit-pattern display");
        return;
    }
    p.scene.Paint();
    const CRect shown = panel->m_pPattern->m_rcWindow;
    for (auto _ : state) {
        CCmdTarget::DispatchCommand(panel, 6158);
        PaintWindowTree(&p.scene.root, shown);
    }
}
BENCHMARK(BM_BitShuffleButtonRepaint)->Unit(benchmark::kMicrosecond);
// The "Sampler" panel in its frame, its first entry a 16-bit stereo sample of `frames` frames.
struct SamplerPanel {
    std::unique_ptr<OnePanel> p;
    CSamplerComponent* panel = nullptr;
    CSampler* sampler = nullptr;
    explicit SamplerPanel(uint32_t frames)
    {
        for (int i = 0; i < ComponentRegistry.GetCount(); ++i)
            if (strcasecmp(PanelName(i), "Sampler") == 0) p.reset(new OnePanel(i));
        if (!p || !p->ready) return;
        panel = dynamic_cast<CSamplerComponent*>(p->frame->m_pComponent);
        sampler = panel ? dynamic_cast<CSampler*>(panel->m_pMachine) : nullptr;
        if (!sampler || sampler->m_nSamples < 1) {
            sampler = nullptr;
            return;
        }
        CSampleInfo* r = new CSampleInfo;
        if (!r->m_pData->Alloc(frames * 4u)) {
            delete r;
            sampler = nullptr;
            return;
        }
        auto* v = reinterpret_cast<int16_t*>(r->m_pData->m_pData);
        for (uint32_t f = 0; f < frames; ++f) {
            const double t = double(f) / 44100.0;
            v[2 * f] = int16_t(20000.0 * std::sin(2.0 * M_PI * 110.0 * t) * std::sin(0.3 * t));
            v[2 * f + 1] = int16_t(15000.0 * std::sin(2.0 * M_PI * 165.0 * t));
        }
        r->m_nSampleRate = 44100;
        r->m_nBits = 16;
        r->m_nChannels = 2;
        r->m_nFrames = frames;
        r->m_nKeyLow = 0;
        r->m_nKeyHigh = 119;
        r->Sanitize(false);
        sampler->LockSamples();
        delete sampler->m_pSamples[0];
        sampler->m_pSamples[0] = r;
        sampler->m_nSelected = 0;
        sampler->UpdateSamples();
        sampler->UnlockSamples();
        panel->RefreshSampleDisplay();
        p->scene.Paint();
    }
};

// The panel's tick in the key-map view with 16 keys held (the module and 15 voice clones), one
// of them changing every tick, and the play position moving: the markers collected, sorted and
// matched to the key map, the play position and the caption line.
void BM_SamplerIdleSixteenKeys(benchmark::State& state)
{
    SamplerPanel s(44100);
    if (!s.sampler) {
        state.SkipWithError("no built skin or no sampler panel");
        return;
    }
    s.panel->OnCallback(kSampleViewFirstId + 1, 1);
    s.sampler->SetVoiceCount(15);
    std::vector<CSampler*> holders{s.sampler};
    for (int i = 0; i < 15; ++i) holders.push_back(dynamic_cast<CSampler*>(s.sampler->CMachine::Voice(i)));
    int key = 30;
    for (CSampler* h : holders) {
        if (!h) {
            state.SkipWithError("no voice clones");
            return;
        }
        h->m_iNoteCount = 1;
        h->m_iNoteStack[0] = key;
        h->m_Velocity[key] = 100;
        key += 5;
    }
    // Published as the render publishes them at the end of its blocks: the master first.
    for (CSampler* h : holders) h->PublishHeldKey(PlayerHeldKeyWord(*h));
    int flip = 0;
    s.sampler->m_iShownIndex = 0;
    for (auto _ : state) {
        holders[15]->m_iNoteStack[0] = (flip ^= 1) ? 110 : 111;
        holders[15]->PublishHeldKey(PlayerHeldKeyWord(*holders[15]));
        s.sampler->m_lShownPos = (s.sampler->m_lShownPos + (int64_t(256) << 32)) % (int64_t(44100) << 32);
        s.panel->OnIdle();
    }
}
BENCHMARK(BM_SamplerIdleSixteenKeys)->Unit(benchmark::kMicrosecond);

// A repaint of the "Sampler" frame showing a 10-minute stereo sample in the waveform view.
void BM_SamplerRepaintTenMinuteStereo(benchmark::State& state)
{
    SamplerPanel s(600u * 44100u);
    if (!s.sampler) {
        state.SkipWithError("no built skin or no sampler panel");
        return;
    }
    for (auto _ : state) {
        s.p->scene.canvas->InvalidateChildren();
        s.p->scene.Paint();
    }
}
BENCHMARK(BM_SamplerRepaintTenMinuteStereo)->Unit(benchmark::kMillisecond);
// One drag event of the "Parametric" plot: four active bands (one split, the right curve on,
// two of them cascaded) designed by the module's code, then the plot's 600 columns of both
// curves evaluated and drawn into a block of their own.
void BM_ParametricDragCurve(benchmark::State& state)
{
    OnePanel p(PanelIndex("Parametric"));
    auto* panel = p.ready ? dynamic_cast<CParamEQComponent*>(p.frame->m_pComponent) : nullptr;
    auto* eq = panel ? panel->Equaliser() : nullptr;
    CFilterPlotControl* plot = panel && panel->m_pPlotDisplay ? panel->m_pPlotDisplay->m_pPlot : nullptr;
    if (!eq || !plot) {
        state.SkipWithError("no built skin or no parametric panel");
        return;
    }
    const float types[4] = {6.0f, 5.0f, 2.0f, 1.0f};
    for (int b = 0; b < 4; b++) {
        eq->m_pType[b]->SetValue(types[b]);
        eq->m_pFreq[b]->SetValue(0.2f + 0.2f * float(b));
        eq->m_pGain[b]->SetValue(0.3f);
        eq->m_pReso[b]->SetValue(0.5f);
        eq->m_pOrder[b]->SetValue(b >= 2 ? 0.7f : 0.0f);
    }
    eq->m_iChannels = 2;
    eq->m_pFreq[1]->SetSecondValue(0.7f);
    constexpr int kCurveWidth = 600;
    CPixelBlock block;
    block.Create(kCurveWidth, plot->m_rcPlot.bottom > 0 ? plot->m_rcPlot.bottom : 150);
    plot->m_rcPlot.right = kCurveWidth;
    float position = 0.2f;
    for (auto _ : state) {
        position = position > 0.9f ? 0.1f : position + 0.01f;
        eq->m_pFreq[1]->m_fValue = position;   // the left value, as a drag of the left side writes it
        panel->ComputeEQResponse();
        plot->Render(block);
    }
    state.counters["second"] = plot->m_bSecondCurve ? 1 : 0;
}
BENCHMARK(BM_ParametricDragCurve)->Unit(benchmark::kMicrosecond);

}   // namespace

// The per-panel benchmarks are registered once the library's initialiser has filled the
// panel registry.
int main(int argc, char** argv)
{
    for (int i = 0; i < ComponentRegistry.GetCount(); ++i) {
        const std::string name = PanelName(i);
        benchmark::RegisterBenchmark(("BM_PanelCreateAttach/" + name).c_str(), BM_PanelCreateAttach)
            ->Arg(i)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("BM_PanelRepaint/" + name).c_str(), BM_PanelRepaint)
            ->Arg(i)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("BM_PanelIdle/" + name).c_str(), BM_PanelIdle)->Arg(i)->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// ---------------------------------------------------------------------------------------
// The "Envelope" panel: arg the box's display mode (0 normal, 4 compact, 8 large).

struct EnvelopeScene {
    std::unique_ptr<OnePanel> p;
    CEnvelope2* module = nullptr;
    explicit EnvelopeScene(int mode)
    {
        p = std::make_unique<OnePanel>(PanelIndex("Envelope"));
        if (!p->ready) return;
        p->frame->m_pBox->m_iModeBits = uint8_t(mode);
        CCmdTarget::DispatchCommand(p->frame, kFrameRebuildPanel);
        module = p->frame->m_pComponent ? dynamic_cast<CEnvelope2*>(p->frame->m_pComponent->m_pMachine) : nullptr;
        if (module) p->scene.Paint();
    }
};

// The whole panel painted again (the envelope editor drawn anew).
void BM_EnvelopeRepaint(benchmark::State& state)
{
    EnvelopeScene e(int(state.range(0)));
    if (!e.module) {
        state.SkipWithError("no built skin or no Envelope panel");
        return;
    }
    CComponent* panel = e.p->frame->m_pComponent;
    state.counters["cells"] = panel->m_iCellsWide * panel->m_iCellsHigh;
    for (auto _ : state) {
        e.p->scene.canvas->InvalidateChildren();
        e.p->scene.Paint();
    }
}
BENCHMARK(BM_EnvelopeRepaint)->Arg(0)->Arg(8)->Unit(benchmark::kMicrosecond);

// One tick while the envelope plays: the marker moves, now and then a loop jump; arg 1 paints
// what the tick marked as well.
void BM_EnvelopeIdleMarker(benchmark::State& state)
{
    EnvelopeScene e(0);
    if (!e.module) {
        state.SkipWithError("no built skin or no Envelope panel");
        return;
    }
    CComponent* panel = e.p->frame->m_pComponent;
    int tick = 0;
    for (auto _ : state) {
        e.module->m_fPosition = float(tick % 100) / 100.0f;
        if (tick % 100 == 0) e.module->m_iRestartCount += 1;
        ++tick;
        panel->OnIdle();
        if (state.range(0)) e.p->scene.Paint();
    }
}
BENCHMARK(BM_EnvelopeIdleMarker)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The additive panels' harmonic import of the largest file it takes: 1,048,576 frames of 16-bit
// stereo, resampled to one period of 4096 points and analysed into 1024 harmonics.
void BM_HarmonicImportLargest(benchmark::State& state)
{
    const uint32_t frames = kImportMaxFrames, bytes = frames * 4;
    std::vector<unsigned char> image(44 + size_t(bytes));
    auto put16 = [&](size_t at, uint16_t v) { image[at] = uint8_t(v); image[at + 1] = uint8_t(v >> 8); };
    auto put32 = [&](size_t at, uint32_t v) { put16(at, uint16_t(v)); put16(at + 2, uint16_t(v >> 16)); };
    std::memcpy(&image[0], "RIFF", 4);
    put32(4, 36 + bytes);
    std::memcpy(&image[8], "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 2);
    put32(24, 44100);
    put32(28, 44100 * 4);
    put16(32, 4);
    put16(34, 16);
    std::memcpy(&image[36], "data", 4);
    put32(40, bytes);
    for (uint32_t i = 0; i < frames; i++) {
        const int16_t v = int16_t(20000.0 * std::sin(6.283185307179586 * i / frames));
        put16(44 + size_t(i) * 4, uint16_t(v));
        put16(46 + size_t(i) * 4, uint16_t(-v));
    }
    CAdditiveData data;
    for (auto _ : state) {
        const bool ok = ImportWaveImage(image.data(), image.size(), &data);
        benchmark::DoNotOptimize(ok);
        if (!ok) {
            state.SkipWithError("the import failed");
            return;
        }
    }
}
BENCHMARK(BM_HarmonicImportLargest)->Unit(benchmark::kMillisecond);

// The "Additive" panel (40 cells, the display expanded) repainted after each edit of one of
// its 1024 harmonics, as a drag over the bars asks; arg: the bar display's view (0 waveform,
// whose curve is made again from the harmonics, 1 magnitude, 2 phase).
void BM_AdditiveRepaintAfterBarEdit(benchmark::State& state)
{
    if (!LoadSkin()) {
        state.SkipWithError("no built skin");
        return;
    }
    Scene<QuietCanvas> scene;
    CBox* box = scene.Add("Generator", "Additive", 20, 20);
    CAdditive* additive = box ? dynamic_cast<CAdditive*>(box->m_pMachine) : nullptr;
    if (!additive) {
        state.SkipWithError("no \"Additive\" module");
        return;
    }
    scene.canvas->BuildFramesFromPatch();
    CFrame* frame = scene.canvas->FindFrame(box);
    CAdditiveComponent* panel = frame ? dynamic_cast<CAdditiveComponent*>(frame->m_pComponent) : nullptr;
    if (!panel || !panel->BarDisplay()) {
        state.SkipWithError("no Additive panel");
        return;
    }
    panel->BarDisplay()->OnButton(uint32_t(6151 + state.range(0)));
    scene.Paint();
    int n = 0;
    for (auto _ : state) {
        additive->m_Data.m_pValuesA[40] = (n++ & 1) ? 0.8f : 0.2f;
        additive->m_Data.m_bChanged = 1;
        panel->BarDisplay()->Redraw();
        scene.canvas->InvalidateChildren();
        scene.Paint();
    }
}
BENCHMARK(BM_AdditiveRepaintAfterBarEdit)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The "Pad" panel (40 cells, the display expanded) repainted after each edit of a harmonic or a
// profile point, in each view of its bar display; arg: the view (0 waveform, 1 waveform
// magnitude, 2 harmonic profile, 3 frequency response).
void BM_PadRepaintAfterEdit(benchmark::State& state)
{
    if (!LoadSkin()) {
        state.SkipWithError("no built skin");
        return;
    }
    Scene<QuietCanvas> scene;
    CBox* box = scene.Add("Generator", "Pad", 20, 20);
    CPad* pad = box ? dynamic_cast<CPad*>(box->m_pMachine) : nullptr;
    if (!pad) {
        state.SkipWithError("no \"Pad\" module");
        return;
    }
    pad->m_pMonics->SetValue(1.0f);   // all 1024 harmonics shown
    scene.canvas->BuildFramesFromPatch();
    CFrame* frame = scene.canvas->FindFrame(box);
    CPadComponent* panel = frame ? dynamic_cast<CPadComponent*>(frame->m_pComponent) : nullptr;
    if (!panel || !panel->BarDisplay()) {
        state.SkipWithError("no Pad panel");
        return;
    }
    panel->BarDisplay()->OnButton(uint32_t(6151 + state.range(0)));
    scene.Paint();
    int n = 0;
    for (auto _ : state) {
        const float v = (n++ & 1) ? 0.8f : 0.2f;
        pad->m_Data.m_pValuesA[40] = v;
        pad->m_fCurves[40] = v;
        pad->m_fCurves[128 + 40] = v;
        panel->BarDisplay()->Redraw();
        scene.canvas->InvalidateChildren();
        scene.Paint();
    }
}
BENCHMARK(BM_PadRepaintAfterEdit)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

// The "Pad" panel's "Smooth" of the harmonic profile (9603 in the profile view), without the
// repaint it asks for.
void BM_PadProfileSmooth(benchmark::State& state)
{
    if (!LoadSkin()) {
        state.SkipWithError("no built skin");
        return;
    }
    Scene<QuietCanvas> scene;
    CBox* box = scene.Add("Generator", "Pad", 20, 20);
    CPad* pad = box ? dynamic_cast<CPad*>(box->m_pMachine) : nullptr;
    scene.canvas->BuildFramesFromPatch();
    CFrame* frame = pad ? scene.canvas->FindFrame(box) : nullptr;
    CPadComponent* panel = frame ? dynamic_cast<CPadComponent*>(frame->m_pComponent) : nullptr;
    if (!panel || !panel->BarDisplay()) {
        state.SkipWithError("no Pad panel");
        return;
    }
    panel->BarDisplay()->OnButton(6153);
    for (auto _ : state) {
        panel->OnCallback(9603, 0);
        benchmark::DoNotOptimize(pad->m_fCurves[64]);
    }
}
BENCHMARK(BM_PadProfileSmooth)->Unit(benchmark::kMicrosecond);

// A range edit of the sample control's menu through the "Sampler" panel over a 10-minute
// stereo 16-bit sample (the sample lock, the edit, the status, the display's new waveform):
// "Fade In" and "Reverse" of the whole sample, a "Crossfade" of one minute, and a "Cut" of the
// first frame, which moves every other frame.
void BM_SampleRangeEdit(benchmark::State& state)
{
    SamplerPanel s(600u * 44100u);
    if (!s.sampler) {
        state.SkipWithError("no built skin or no sampler panel");
        return;
    }
    CSampleControl* c = s.panel->m_pSampleDisplay ? s.panel->m_pSampleDisplay->m_pSample : nullptr;
    if (!c) {
        state.SkipWithError("no sample control");
        return;
    }
    const int command = int(state.range(0));
    for (auto _ : state) {
        c->m_iSelStart = int(state.range(1));
        c->m_iSelEnd = int(state.range(2));
        s.panel->OnCallback(command, 0);
    }
}
BENCHMARK(BM_SampleRangeEdit)
    ->Args({kSampleFadeInCommand, 0, 600 * 44100})
    ->Args({kSampleReverseCommand, 0, 600 * 44100})
    ->Args({kSampleCrossfadeCommand, 60 * 44100, 120 * 44100})
    ->Args({kSampleCutCommand, 0, 1})
    ->Unit(benchmark::kMillisecond);

// "Save Sample..."'s writer: a 10-minute stereo 16-bit sample into a WAV file (bytes per
// second printed).
void BM_WriteSampleWavTenMinuteStereo(benchmark::State& state)
{
    const uint32_t frames = 600u * 44100u;
    CSampleInfo e;
    if (!e.m_pData->Alloc(frames * 4u)) {
        state.SkipWithError("no memory");
        return;
    }
    auto* v = reinterpret_cast<int16_t*>(e.m_pData->m_pData);
    for (uint32_t i = 0; i < 2 * frames; ++i) v[i] = int16_t(i * 7);
    e.m_nSampleRate = 44100;
    e.m_nBits = 16;
    e.m_nChannels = 2;
    e.m_nFrames = frames;
    testsupport::TempDir dir;
    const std::string path = dir.file("save.wav");
    for (auto _ : state)
        if (!WriteSampleWav(&e, path.c_str())) {
            state.SkipWithError("the file could not be written");
            return;
        }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frames) * 4);
}
BENCHMARK(BM_WriteSampleWavTenMinuteStereo)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------
// The "Step" panel.

struct StepScene {
    std::unique_ptr<OnePanel> p;
    CStep* module = nullptr;
    CStepComponent* panel = nullptr;
    StepScene()
    {
        p = std::make_unique<OnePanel>(PanelIndex("Step"));
        if (!p->ready) return;
        panel = dynamic_cast<CStepComponent*>(p->frame->m_pComponent);
        module = panel ? dynamic_cast<CStep*>(panel->m_pMachine) : nullptr;
        if (module) module->m_pSteps->m_fValue = 32.0f;
    }
};

// One press of a pattern button (arg: its id, 6158 "Reset" .. 6167 "Paste") as the mouse gives
// it, the operation on 32 steps and the display marked for painting.
void BM_StepButton(benchmark::State& state)
{
    StepScene s;
    auto* button = s.panel ? dynamic_cast<CSwitch*>(s.panel->ControlOf(int(state.range(0)))) : nullptr;
    if (!s.module || !button || !button->m_pButton) {
        state.SkipWithError("no built skin or no Step panel");
        return;
    }
    for (auto _ : state) {
        button->m_pButton->OnLButtonDown(0, CPoint{1, 1});
        button->m_pButton->OnLButtonUp(0, CPoint{1, 1});
    }
}
BENCHMARK(BM_StepButton)->DenseRange(6158, 6167)->Unit(benchmark::kMicrosecond);

// The whole panel painted again (the step editor drawn anew).
void BM_StepRepaint(benchmark::State& state)
{
    StepScene s;
    if (!s.module) {
        state.SkipWithError("no built skin or no Step panel");
        return;
    }
    state.counters["cells"] = s.panel->m_iCellsWide * s.panel->m_iCellsHigh;
    for (auto _ : state) {
        s.p->scene.canvas->InvalidateChildren();
        s.p->scene.Paint();
    }
}
BENCHMARK(BM_StepRepaint)->Unit(benchmark::kMicrosecond);

// One tick while the pattern plays: three steps further each tick (the trail filled between),
// a new pass now and then; arg 1 paints what the tick marked as well.
void BM_StepIdleTrail(benchmark::State& state)
{
    StepScene s;
    if (!s.module) {
        state.SkipWithError("no built skin or no Step panel");
        return;
    }
    int tick = 0;
    for (auto _ : state) {
        const int step = (3 * tick) % 32;
        if (step < 3) s.module->m_iRestartCount += 1;
        s.module->m_iSegment = step;
        s.module->m_fPosition = (float(step) + 0.5f) / 64.0f;
        ++tick;
        s.panel->OnIdle();
        if (state.range(0)) s.p->scene.Paint();
    }
}
BENCHMARK(BM_StepIdleTrail)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
