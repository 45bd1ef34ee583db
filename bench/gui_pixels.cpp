// Speed of the pixel block on a 1500 x 750 frame (the default editor size): each blit mode
// against memcpy of the same rows, the per-pixel blend for comparison, FillRect, BlendRect,
// and the anti-aliased and plain lines per drawn step; items_per_second counts pixels (its
// inverse is the time per pixel). A full repaint must fit in 20 ms: a full-frame alpha blit
// should take well under 2 ms, and the copy mode stay within twice memcpy.
#include "gui/Bitmap.h"
#include "gui/PixelBlock.h"
#include "gui/PixelRows.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>
#include <random>

namespace {

const int W = 1500, H = 750;

struct Frame {
    CPixelBlock block;
    CBitmap source;
    Frame()
    {
        block.Create(W, H);
        source.Allocate(W, H);
        std::mt19937 rng(1);
        for (int i = 0; i < W * H; i++) {
            source.m_pPixels[i] = rng();
            block.m_pPixels[i] = rng();
        }
        block.m_nTintColor = 0x00FFC040;
    }
};

// Pixels per second appear as items_per_second.
void Rates(benchmark::State& state, double pixels)
{
    state.SetItemsProcessed((int64_t)pixels);
}

void BM_Blit(benchmark::State& state)
{
    static Frame f;
    int mode = (int)state.range(0);
    for (auto _ : state) {
        f.block.Blit(0, 0, W, H, f.source, 0, 0, mode);
        benchmark::ClobberMemory();
    }
    Rates(state, (double)W * H * state.iterations());
}
BENCHMARK(BM_Blit)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond);

void BM_MemcpyRows(benchmark::State& state)
{
    static Frame f;
    for (auto _ : state) {
        for (int y = 0; y < H; y++) memcpy(f.block.m_pPixels + y * W, f.source.m_pPixels + y * W, W * 4);
        benchmark::ClobberMemory();
    }
    Rates(state, (double)W * H * state.iterations());
}
BENCHMARK(BM_MemcpyRows)->Unit(benchmark::kMicrosecond);

void BM_BlendPerPixel(benchmark::State& state)
{
    static Frame f;
    for (auto _ : state) {
        for (int y = 0; y < H; y++)
            pixelrows::plain::BlendRow(f.block.m_pPixels + y * W, f.source.m_pPixels + y * W, W);
        benchmark::ClobberMemory();
    }
    Rates(state, (double)W * H * state.iterations());
}
BENCHMARK(BM_BlendPerPixel)->Unit(benchmark::kMicrosecond);

void BM_FillRect(benchmark::State& state)
{
    static Frame f;
    for (auto _ : state) {
        f.block.FillRect(0, 0, W, H, 0x00334455);
        benchmark::ClobberMemory();
    }
    Rates(state, (double)W * H * state.iterations());
}
BENCHMARK(BM_FillRect)->Unit(benchmark::kMicrosecond);

void BM_BlendRect(benchmark::State& state)
{
    static Frame f;
    for (auto _ : state) {
        f.block.BlendRect(0, 0, W, H, 0x80FFFFFF);
        benchmark::ClobberMemory();
    }
    Rates(state, (double)W * H * state.iterations());
}
BENCHMARK(BM_BlendRect)->Unit(benchmark::kMicrosecond);

// Lines in every direction across the frame; the pixel count is the steps of the major axis.
void BM_Line(benchmark::State& state)
{
    static Frame f;
    f.block.m_bAntiAlias = state.range(0) != 0;
    const int kLines = 64;
    float xy[kLines][4];
    double steps = 0;
    for (int i = 0; i < kLines; i++) {
        double a = i * 6.2831853 / kLines;
        xy[i][0] = 750.3f + (float)(100 * cos(a));
        xy[i][1] = 375.6f + (float)(100 * sin(a));
        xy[i][2] = 750.3f + (float)(360 * cos(a));
        xy[i][3] = 375.6f + (float)(360 * sin(a));
        steps += fmax(fabs(xy[i][2] - xy[i][0]), fabs(xy[i][3] - xy[i][1]));
    }
    for (auto _ : state) {
        for (auto& l : xy) f.block.DrawLine(l[0], l[1], l[2], l[3]);
        benchmark::ClobberMemory();
    }
    Rates(state, steps * (double)state.iterations());
}
BENCHMARK(BM_Line)->ArgName("antialias")->Arg(1)->Arg(0);

}   // namespace
