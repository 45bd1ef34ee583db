// The step-pattern edit operations of the "Step" and "Pattern" panels, one command each, on a
// 64-step pattern with 32 steps in use (the budget: well under 20 us per command).
#include <benchmark/benchmark.h>

#include "Containers.h"
#include "panels/PatternOps.h"

namespace {

void MakePattern(CEnvelopeContainer& c)
{
    for (int i = 0; i < 64; i++) {
        c.m_Points[i][0] = (float)i / 64.0f;
        c.m_Points[i][1] = (float)(i % 7) / 7.0f;
        c.m_Points[i][2] = 1.0f;
        c.m_Points[i][3] = 0.75f;
    }
    c.m_iCount = 64;
    c.m_iMarker1 = 0;
    c.m_iMarker2 = 32;
}

enum Op { kReset, kRandom, kRandomUndo, kLeft, kRight, kMirror, kFlip, kShuffle, kShuffleUndo, kFill, kPaste };

void BM_PatternOp(benchmark::State& state)
{
    CEnvelopeContainer c, other;
    MakePattern(c);
    MakePattern(other);
    const Op op = (Op)state.range(0);
    for (auto _ : state) {
        switch (op) {
        case kReset: ResetPattern(c, 1, 0); break;
        case kRandom: RandomizePattern(c, +1); break;
        case kRandomUndo:   // a pair, so that the history never runs empty
            RandomizePattern(c, +1);
            RandomizePattern(c, -1);
            break;
        case kLeft: RotatePattern(c, +1); break;
        case kRight: RotatePattern(c, -1); break;
        case kMirror: MirrorPattern(c); break;
        case kFlip: FlipPattern(c); break;
        case kShuffle: ShufflePattern(c, +1); break;
        case kShuffleUndo:
            ShufflePattern(c, +1);
            ShufflePattern(c, -1);
            break;
        case kFill: FillPattern(c); break;
        case kPaste: PastePattern(c, other); break;
        }
        c.m_iMarker2 = 32;
        benchmark::DoNotOptimize(c.m_Points[0][1]);
    }
}
BENCHMARK(BM_PatternOp)->DenseRange(kReset, kPaste)->Unit(benchmark::kNanosecond);

}  // namespace
