// The patch canvas: a full repaint with frames, wires and shadows, a tick with nothing to do,
// the wire rasteriser at its limits (256 wires of 100 segments) and the whole-canvas shadow map.
#include <benchmark/benchmark.h>

#include <memory>

#include "Box.h"
#include "Instrument.h"
#include "MsgBox.h"
#include "PluginEditor.h"
#include "editor/ComponentWindow.h"
#include "editor/RasterPoly.h"
#include "editor/ShadowMap.h"
#include "gui/KGUI.h"
#include "gui/PixelBlock.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"

namespace {

constexpr int kWidth = 1500, kHeight = 750;

int Quiet(const char*, const char*, const char**, int)
{
    return 1000;
}

// Wire themes and shadow values of a typical skin (no bitmaps are needed; without the arrow
// bitmaps the arrows are left out, and their message goes nowhere).
void SetSkinValues()
{
    // Set before anything is painted, so a missing-bitmap message cannot stop the run to wait for
    // an answer.
    MsgBoxSetCallback(&Quiet);
    g_pResource->SetWireTheme(0, 3, 100, 100, 200, 1);
    g_pResource->SetWireTheme(1, 3, 100, 200, 100, 1);
    g_pResource->SetWireRamp(0, 60, 60, 140, 0.25f, 0.5f, 0.25f);
    g_pResource->SetWireRamp(1, 60, 140, 60, 0.25f, 0.5f, 0.25f);
    SkinMetrics::CellSize = 20;
    SkinMetrics::DropShadow[0] = 4;
    SkinMetrics::DropShadow[1] = 96;
    SkinMetrics::DropShadow[2] = 3;
    SkinMetrics::DropShadow[3] = 3;
}

// Sends the virtual shadow step of a paint to DrawFrameShadows, so the frames' shadows are part of
// what is measured.
class ShadowCanvas : public CComponentWindowComponent {
public:
    bool DrawShadows() override { return DrawFrameShadows(); }
};

// 20 frames (10 generators, 5 filters, 5 amplifiers) joined by 40 wires.
struct CanvasScene {
    KGUI root;
    CInstrument patch;
    ShadowCanvas* canvas;
    explicit CanvasScene(int wireType)
    {
        SetSkinValues();
        // The wire type is chosen before the canvas exists, so the settling paints below already
        // use it.
        g_pResource->m_iWireType = wireType;
        root.Init(kWidth, kHeight, 256, false, nullptr, "bench");
        CBox* gens[10];
        CBox* filters[5];
        for (int i = 0; i < 10; i++) {
            gens[i] = patch.AddBox("Generator");
            gens[i]->m_iX = 20 + (i % 2) * 240;
            gens[i]->m_iY = 10 + (i / 2) * 145;
        }
        for (int k = 0; k < 5; k++) {
            filters[k] = patch.AddBox("Filter");
            filters[k]->m_iX = 560 + (k % 2) * 200;
            filters[k]->m_iY = 20 + k * 140;
            // Neighbouring filters share two generators, and the index wraps: filter 4 takes
            // generators 8, 9, 0 and 1. Every generator thus feeds two filters, 20 wires in all.
            for (int j = 0; j < 4; j++) filters[k]->Connect(gens[(k * 2 + j) % 10], 1.0f);
        }
        for (int k = 0; k < 5; k++) {
            CBox* amp = patch.AddBox("Amplifier");
            amp->m_iX = 1040 + (k % 2) * 220;
            amp->m_iY = 30 + k * 140;
            // Two inputs come from filters and two straight from generators: amplifier 4 takes
            // filters 4 and 0 and generators 4 and 5. These are the other 20 wires.
            for (int j = 0; j < 4; j++) amp->Connect(j < 2 ? filters[(k + j) % 5] : gens[(k * 3 + j) % 10], 1.0f);
        }
        canvas = new ShadowCanvas;
        canvas->m_pPatch = &patch;
        canvas->CreateIn(0, 0, nullptr, 0, &root);
        // Comes after all boxes, positions and connections are in place and the canvas has its
        // patch, since the frames are built from them.
        canvas->BuildFramesFromPatch();
        // Hanging wires settle first, so that the paints below measure drawing, not swinging.
        for (int i = 0; i < 200; i++) {
            // Moving the last paint time back makes the next paint see time passing without a real
            // wait. The loop ends once nothing is animating, or after 200 paints at the latest.
            canvas->m_lLastPaint -= 33333334;
            canvas->SetFullRepaint();
            PaintWindowTree(&root, CRect{0, 0, kWidth, kHeight});
            if (!canvas->m_bAnimating) break;
        }
    }
    ~CanvasScene()
    {
        // The canvas was created inside `root` and points at `patch`, so it goes first, while both
        // still exist.
        delete canvas;
        root.Destroy();
    }
};

void BM_CanvasFullRepaint(benchmark::State& state)
{
    CanvasScene scene(int(state.range(0)));
    for (auto _ : state) {
        // Asked for again in every pass; otherwise later passes would measure the idle tick, as
        // BM_CanvasTickNothingChanged does.
        scene.canvas->SetFullRepaint();
        scene.canvas->OnPaint();
    }
    state.counters["wires"] = scene.canvas->m_iWireCount;
    state.counters["frames"] = scene.canvas->m_iFrameCount;
}
BENCHMARK(BM_CanvasFullRepaint)->Arg(kWireCurved)->Arg(kWireDangling)->Unit(benchmark::kMillisecond);

void BM_CanvasFullRepaintWithFrames(benchmark::State& state)
{
    CanvasScene scene(int(state.range(0)));
    for (auto _ : state) {
        scene.canvas->SetFullRepaint();
        // Walks the tree from the root, so the frame windows are painted too, where
        // BM_CanvasFullRepaint calls the canvas's own OnPaint alone.
        PaintWindowTree(&scene.root, CRect{0, 0, kWidth, kHeight});
    }
}
BENCHMARK(BM_CanvasFullRepaintWithFrames)->Arg(kWireCurved)->Arg(kWireDangling)->Unit(benchmark::kMillisecond);

void BM_CanvasTickNothingChanged(benchmark::State& state)
{
    // Dangling wires are the ones that swing, so this relies on the scene having let them settle;
    // no repaint is requested in the loop.
    CanvasScene scene(kWireDangling);
    for (auto _ : state) scene.canvas->OnPaint();
}
BENCHMARK(BM_CanvasTickNothingChanged)->Unit(benchmark::kMicrosecond);

void BM_Raster256WiresOf100Segments(benchmark::State& state)
{
    SetSkinValues();
    // Declared before the map, which draws into it, so the pixels outlive the map.
    CPixelBlock block;
    block.Create(kWidth, kHeight);
    CMemMap map;
    map.Setup(kWidth, kHeight, &block);
    map.SelectStyle(0);
    int segments = 0;
    for (auto _ : state) {
        for (int i = 0; i < 256; i++) {
            // A long hanging curve: its control polygon is over 1000 pixels, so 100 segments.
            const int s[2] = {10 + (i % 16) * 4, 20 + i * 2}, e[2] = {1480 - (i % 16) * 4, 30 + i * 2};
            // Set again for each wire, so that all hang towards the same point whatever the
            // previous call left there. The first wire's polygon, (10,20) to (740,700) to
            // (1480,30), is about 1996 pixels long and the last one's about 1390.
            map.m_fControl[0] = 740;
            map.m_fControl[1] = 700;
            map.DrawWire(s, e, kWireDangling, 0, 0, false);
        }
        // Assigned, not summed: the counter tells the segments of one pass, worked out from the
        // limit and not counted by the rasteriser.
        segments = 256 * kMaxWireSegments;
    }
    state.counters["segments"] = segments;
}
BENCHMARK(BM_Raster256WiresOf100Segments)->Unit(benchmark::kMillisecond);

void BM_ShadowMapWholeCanvas(benchmark::State& state)
{
    SetSkinValues();
    CPixelBlock block;
    block.Create(kWidth, kHeight);
    // A light ground gives the shadows something to darken.
    block.FillRect(0, 0, kWidth, kHeight, 0xF0E8DC);
    ShadowMap map;
    map.Setup(kWidth, kHeight, &block);
    const CRect clip = {0, 0, kWidth, kHeight};
    for (auto _ : state) {
        // Empties the map so that shadows of the previous pass do not add up with the new ones.
        map.Clear();
        // Five columns by four rows. The steps of 290 and 180 exceed the 200 x 140 size, so the
        // rectangles stay apart; the last starts at (1180, 560) and ends at (1380, 700), inside
        // the canvas.
        for (int i = 0; i < 20; i++) map.DrawRect(20 + (i % 5) * 290, 20 + (i / 5) * 180, 200, 140, 3, 3, clip);
        map.Composite(nullptr, 0, 0);
    }
}
BENCHMARK(BM_ShadowMapWholeCanvas)->Unit(benchmark::kMillisecond);

}   // namespace
