// Painting knobs with scale rings into a panel's back buffer: 200 knobs of 40 x 40 from a
// 129-frame strip, each with a two-value ring (two blended ring frames, the heaviest case),
// through the shells' paint walk as an editor repaint does.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "Param.h"
#include "PluginEditor.h"
#include "gui/Bitmap.h"
#include "gui/KGUI.h"
#include "gui/KnobControls.h"

namespace {

// A strip of `frames` cells of 40 x 40 as skins draw them: a knob is an opaque disc with
// transparent corners, a ring a thin arc of the scale around it, transparent elsewhere.
void MakeStrip(CBitmapPicture& pic, int frames, bool ring)
{
    const int w = 40, h = 40;
    pic.m_Image.Allocate(uint32_t(w * frames), uint32_t(h));
    for (int f = 0; f < frames; f++)
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const float dx = float(x) - 19.5f, dy = float(y) - 19.5f, r2 = dx * dx + dy * dy;
                uint32_t alpha;
                if (ring)
                    alpha = r2 >= 17.0f * 17.0f && r2 < 20.0f * 20.0f && dy < float(f) / 4.0f - 16.0f ? 255 : 0;
                else
                    alpha = r2 < 16.0f * 16.0f ? 255 : r2 < 17.0f * 17.0f ? 128 : 0;
                pic.m_Image.m_pPixels[y * w * frames + f * w + x] = alpha << 24 | uint32_t(0x404040 + f * 0x010101);
            }
    pic.m_iCellPitch = pic.m_iDrawWidth = w;
    pic.m_iCellHeight = h;
    pic.m_iFrameCount = frames;
    pic.m_iImageWidth = w * frames;
    pic.m_iImageHeight = h;
    pic.m_iBlendMode = 2;
}

struct Panel {
    KGUI root;
    std::unique_ptr<CWindowPanel> panel;
    CBitmapPicture knob{40, 40, 129, ""}, ring{40, 40, 129, ""};
    std::vector<std::unique_ptr<CParam>> params;
    std::vector<std::unique_ptr<CKnobControl>> knobs;
    explicit Panel(int count)
    {
        MakeStrip(knob, 129, false);
        MakeStrip(ring, 129, true);
        root.Init(1200, 500, 256, false, nullptr, "bench");
        panel.reset(new CWindowPanel);
        panel->Create("panel", "", 0, CRect{0, 0, 1200, 500}, &root, 0);
        panel->CreateBackBuffer();
        for (int i = 0; i < count; ++i) {
            params.emplace_back(new CParam);
            CParam* p = params.back().get();
            p->Init("Pan", int(kParamModulatable | kParamStereoPair), "Pan", -1, 1, 0);
            p->m_bStereo = 1;
            p->m_iEditSide = 1;
            p->SetValue(-0.8f + 0.007f * float(i));
            p->m_iEditSide = 2;
            p->SetValue(0.9f - 0.005f * float(i));
            p->m_iEditSide = 0;
            const int x = (i % 25) * 46 + 4, y = (i / 25) * 60 + 4;
            knobs.emplace_back(new CKnobControl(x, y, p, &knob, 6001, panel.get(), panel.get(), &ring));
        }
    }
    ~Panel()
    {
        knobs.clear();
        panel.reset();
        root.Destroy();
    }
};

void BM_PaintKnobsWithRings(benchmark::State& state)
{
    Panel p(int(state.range(0)));
    for (auto _ : state) {
        // Every knob repaints: the panel's buffer is invalid, as after a value change of all.
        p.panel->m_bDirty = true;
        p.panel->m_rcValid = CRect{0, 0, 0, 0};
        benchmark::DoNotOptimize(PaintWindowTree(&p.root, CRect{0, 0, 1200, 500}));
    }
    state.counters["knobs"] = double(state.range(0));
}
BENCHMARK(BM_PaintKnobsWithRings)->Arg(200)->Unit(benchmark::kMicrosecond);

}   // namespace
