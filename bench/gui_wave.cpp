// The waveform view per display and tick: the time view of a stereo output block, the spectrum
// (window, 512-point transform, logarithmic curve) and the phase plot, each rendered into the
// shared surface and copied into the panel's back buffer as a paint does; and a tick of 20
// expanded displays in the time view (the patch window's idle refresh with its repaint).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "SignalBuffer.h"
#include "Tables.h"
#include "gui/KGUI.h"
#include "gui/Resource.h"
#include "gui/WaveControl.h"

namespace {

constexpr int kW = 240, kH = 80;   // a display of the larger skins

struct Rig {
    KGUI root;
    std::unique_ptr<CWindowPanel> panel;
    CPixelBlock surface, target;
    CSignalBuffer block;
    std::vector<std::unique_ptr<CWaveControl>> views;

    Rig(int count, int mode)
    {
        g_LookupTables.Build();
        g_pResource->m_ColorThemes[0].color[0] = 0x202830;
        g_pResource->m_ColorThemes[0].color[1] = 0x506070;
        g_pResource->m_ColorThemes[0].color[2] = 0xE0F0FF;
        g_pResource->m_ColorThemes[0].color[3] = 0x101418;
        g_pResource->m_iAntialias = 2;
        root.Init(1200, 500, 256, false, nullptr, "bench");
        panel.reset(new CWindowPanel);
        panel->Create("panel", "", 0, CRect{0, 0, 1200, 500}, &root, 0);
        surface.Create(kW, kH);
        target.Create(1200, 500);
        block.Init(256, false, 1);
        block.SetChannels(2);
        for (int c = 0; c < 2; c++)
            for (int i = 0; i < 256; i++) block.m_pHistory[c][i] = 0.8f * std::sin(0.07f * i + c);
        for (int i = 0; i < count; i++) {
            views.emplace_back(new CWaveControl((i % 4) * kW, (i / 4) * kH, kW, kH, &block, 0, panel.get()));
            CWaveControl* v = views.back().get();
            v->m_pSurface = &surface;
            v->m_iMode = mode;
            v->m_bPhase = 1;
            v->m_pTarget = &target;
        }
    }
    void Tick()
    {
        for (auto& v : views) {
            v->m_pData = &block;
            v->m_iLength = block.m_iLength;
            v->Redraw();
            const CPoint at = v->RootOffset();
            target.SetClip(0, 0, kW, kH, at.x, at.y);
            v->OnPaint();
        }
    }
};

void BM_View(benchmark::State& state)
{
    Rig rig(1, int(state.range(0)));
    for (auto _ : state) {
        rig.Tick();
        benchmark::DoNotOptimize(rig.target.m_pPixels[0]);
    }
    state.SetLabel(state.range(0) == 0 ? "time" : state.range(0) == 1 ? "frequency" : "phase");
}
BENCHMARK(BM_View)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_TwentyDisplays(benchmark::State& state)
{
    Rig rig(20, 0);
    for (auto _ : state) {
        rig.Tick();
        benchmark::DoNotOptimize(rig.target.m_pPixels[0]);
    }
}
BENCHMARK(BM_TwentyDisplays)->Unit(benchmark::kMicrosecond);

}   // namespace
