// The note-pattern panel ("Pattern"): a repaint of its frame with the largest note grid (49 rows,
// 32 steps) at 1x, and the play-position sync each GUI tick runs; the MIDI export of 32 steps
// into memory and a semitone transposition. Budgets: the repaint under 1.5 ms, the sync under
// 100 us, the export under 50 us, the transposition under 10 us.
#include <benchmark/benchmark.h>

#include "Box.h"
#include "BuiltSkin.h"
#include "Instrument.h"
#include "MsgBox.h"
#include "Param.h"
#include "PluginEditor.h"
#include "TestSupport.h"
#include "editor/ComponentWindow.h"
#include "editor/Frame.h"
#include "gui/Component.h"
#include "gui/KGUI.h"
#include "gui/SkinMetrics.h"
#include "gui/editors/EnvelopeControl.h"
#include "modules/controllers/Pattern.h"
#include "panels/PatternOps.h"
#include "panels/controllers/MidiExport.h"
#include "Containers.h"
#include "panels/controllers/PatternPanel.h"

namespace {

constexpr int kWidth = 1200, kHeight = 400;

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

// A canvas that paints nothing itself: what a paint costs is the frame's.
class QuietCanvas : public CComponentWindowComponent {
public:
    void OnPaint() override {}
};

struct PatternScene {
    KGUI root;
    CInstrument patch;
    QuietCanvas* canvas = nullptr;
    CFrame* frame = nullptr;
    CNotePatternComponent* panel = nullptr;
    CNotePattern* module = nullptr;

    PatternScene()
    {
        if (!LoadSkin()) return;
        MsgBoxSetCallback(&Quiet);
        root.Init(kWidth, kHeight, 256, false, nullptr, "bench");
        canvas = new QuietCanvas;
        canvas->m_pPatch = &patch;
        canvas->CreateIn(0, 0, nullptr, 0, &root);
        CBox* box = patch.AddBox("Controller");
        const int row = box ? box->FindMachine("Pattern") : -1;
        if (row < 0) return;
        box->SelectMachine(row);
        box->m_iX = box->m_iY = 20;
        box->m_bPanelOpen = 1;
        module = dynamic_cast<CNotePattern*>(box->m_pMachine);
        if (!module) return;
        module->m_pOct->m_fValue = 3.0f;   // 49 rows
        module->m_pSteps->m_fValue = 32.0f;
        canvas->BuildFramesFromPatch();
        frame = canvas->FindFrame(box);
        panel = frame ? dynamic_cast<CNotePatternComponent*>(frame->m_pComponent) : nullptr;
        if (panel) Paint();
    }
    ~PatternScene()
    {
        delete canvas;
        root.Destroy();
    }
    bool Ready() const { return panel && module && panel->Editor(); }
    void Paint() { PaintWindowTree(&root, CRect{0, 0, kWidth, kHeight}); }
};

void BM_PatternRepaint49Rows(benchmark::State& state)
{
    PatternScene s;
    if (!s.Ready()) {
        state.SkipWithError("no built skin or no \"Pattern\" panel");
        return;
    }
    state.counters["rows"] = s.panel->Editor()->m_iNoteLevels;
    for (auto _ : state) {
        s.canvas->InvalidateChildren();
        s.Paint();
    }
}
BENCHMARK(BM_PatternRepaint49Rows)->Unit(benchmark::kMicrosecond);

// A running module one step further each time: the trail, the note activity, the marker.
void BM_PatternPlaySync(benchmark::State& state)
{
    PatternScene s;
    if (!s.Ready()) {
        state.SkipWithError("no built skin or no \"Pattern\" panel");
        return;
    }
    s.module->m_bRunning = 1;
    int step = 0;
    for (auto _ : state) {
        s.module->m_iStep = step;
        s.module->m_fPos = float(step) / 64.0f;
        step = (step + 1) & 31;
        s.panel->SyncPlayPosition();
    }
}
BENCHMARK(BM_PatternPlaySync)->Unit(benchmark::kMicrosecond);

// 32 sounding steps with sustain (the longest path), the events and the file's bytes.
void BM_PatternMidiExport32(benchmark::State& state)
{
    CEnvelopeContainer c;
    CNotePattern::InitDefaultPattern(&c);
    for (int i = 0; i < 64; i++) {
        c.m_Points[i][1] = float(i % 7) / 25.0f + 0.3f;
        c.m_Points[i][3] = (i & 1) ? 1.0f : 0.5f;
    }
    const MidiPatternSettings s{32, 25, 0, 3, true};
    static uint8_t bytes[kMidiFileMaxSize];
    for (auto _ : state) {
        MidiTrackBuffer track;
        BuildPatternTrack(c, s, track);
        benchmark::DoNotOptimize(BuildMidiFile(track, bytes));
    }
}
BENCHMARK(BM_PatternMidiExport32)->Unit(benchmark::kMicrosecond);

void BM_PatternTranspose(benchmark::State& state)
{
    CEnvelopeContainer c;
    CNotePattern::InitDefaultPattern(&c);
    c.m_iMarker2 = 32;
    int k = 1;
    for (auto _ : state) {
        TransposePatternNotes(c, k, 49);
        k = -k;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PatternTranspose)->Unit(benchmark::kMicrosecond);

}   // namespace
