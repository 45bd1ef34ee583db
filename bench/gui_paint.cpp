// The shells' paint walk over a big window tree, and the dirty list when it is full.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "PluginEditor.h"
#include "gui/KGUI.h"

namespace {

// Times two window-tree operations without a skin or a patch. One benchmark builds a root, a panel
// and a grid of windows whose paint handler is empty, then repeatedly walks the tree over the
// whole canvas. The other fills the root's dirty list untimed and measures one more insertion.
class Cell : public CWnd {
public:
    void OnPaint() override {}
};

// A 1500 x 750 root with one covering panel holding `count` small clean windows in a grid.
struct Tree {
    KGUI root;
    std::unique_ptr<CWindowPanel> panel;
    std::vector<std::unique_ptr<Cell>> cells;
    explicit Tree(int count)
    {
        root.Init(1500, 750, 256, false, nullptr, "bench");
        panel.reset(new CWindowPanel);
        panel->Create("panel", "", 0, CRect{0, 0, 1500, 750}, &root, 0);
        for (int i = 0; i < count; ++i) {
            // Fifty columns of 30 pixels span the 1500 width; window 51 lands at x 30, y 18. With
            // 2000 windows the last row starts at y 702, so the modulo never wraps.
            const int x = (i % 50) * 30, y = (i / 50) * 18 % 750;
            cells.emplace_back(new Cell);
            cells.back()->Create("cell", "", 0, CRect{x, y, x + 28, y + 16}, panel.get(), 0);
            cells.back()->m_bDirty = false;
        }
    }
    ~Tree()
    {
        // Children go before their parents; member destructors would run only after
        // root.Destroy().
        cells.clear();
        panel.reset();
        root.Destroy();
    }
};

void BM_PaintWholeEditor(benchmark::State& state)
{
    Tree tree(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(PaintWindowTree(&tree.root, CRect{0, 0, 1500, 750}));
    state.counters["windows"] = double(state.range(0));
}
BENCHMARK(BM_PaintWholeEditor)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_AddDirtyRectOnFullList(benchmark::State& state)
{
    KGUI root;
    root.Init(4000, 4000, 256, false, nullptr, "bench");
    for (auto _ : state) {
        state.PauseTiming();
        // Emptied each pass so that the timed call meets the same filled list.
        root.m_iRectCount = 0;
        for (int i = 0; i < kMaxDirtyRects; ++i)
            root.AddDirtyRect(CRect{(i % 16) * 200, (i / 16) * 200, (i % 16) * 200 + 10, (i / 16) * 200 + 10}, nullptr);
        state.ResumeTiming();
        // Lies right of every filler, whose x ends by 3010, so it overlaps none.
        root.AddDirtyRect(CRect{3900, 3900, 3950, 3950}, nullptr);
    }
    root.Destroy();
}
BENCHMARK(BM_AddDirtyRectOnFullList)->Unit(benchmark::kMicrosecond);

}   // namespace
