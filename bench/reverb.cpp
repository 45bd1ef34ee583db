// The "Reverb" module at 48 kHz: time per stereo frame of a 256-frame block with the module's
// frame (input pull, parameters, output level and checks), for type 0 "Hall" (two engines of 8
// lines), type 3 "BigHall" (two of 12), "Stereo" off (one engine on the mono sum), and "Hall"
// with "Decay" modulated per sample (the line gains recomputed every sample). Counter
// "per_frame" is the figure to read.
// BM_ReverbTypeChange: one block that changes the type (the old pair lets go of its lines, the
// new pair is cleared and built in the module's line memory), alternating between two types.
// BM_ReverbCreate: building one module (its sixteen engines and its line memory), as every
// "Effect" box does for its "Reverb" candidate when a patch is built or loaded.
#include "EffectBenchRig.h"
#include "Tables.h"
#include "modules/effects/Reverb.h"

namespace {

enum Case { kHall, kBigHall, kMonoSum, kDecayModulated };

void BM_Reverb(benchmark::State& state)
{
    static const bool built = g_LookupTables.Build();   // as the engine builds them before anything renders
    (void)built;
    Rig rig;
    CReverb* m = new CReverb;
    rig.Attach(m);
    const Case c = (Case)state.range(0);
    m->m_pType->SetValue(c == kBigHall ? 3.0f : 0.0f);
    m->m_pStereo->SetValue(c == kMonoSum ? 0.0f : 1.0f);
    m->m_pWet->SetValue(0.3f);
    if (c == kDecayModulated) rig.Modulate(m->m_pDecay);
    RunBlocks(state, rig.patch, m);
    delete m;
}

void BM_ReverbTypeChange(benchmark::State& state)
{
    Rig rig;
    CReverb* m = new CReverb;
    rig.Attach(m);
    int type = 3;
    for (auto _ : state) {
        type = type == 3 ? 0 : 3;
        m->m_pType->SetValue((float)type);
        ++rig.patch.m_lBlock;
        benchmark::DoNotOptimize(m->GetData(kBlock));
        benchmark::ClobberMemory();
    }
    delete m;
}

void BM_ReverbCreate(benchmark::State& state)
{
    Rig rig;
    for (auto _ : state) {
        CReverb* m = new CReverb;
        benchmark::DoNotOptimize(m);
        state.PauseTiming();
        delete m;
        state.ResumeTiming();
    }
}

}   // namespace

BENCHMARK(BM_Reverb)->ArgName("case")->Arg(kHall)->Arg(kBigHall)->Arg(kMonoSum)->Arg(kDecayModulated);
BENCHMARK(BM_ReverbTypeChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReverbCreate)->Unit(benchmark::kMicrosecond);
