// The "Distortion" and "BitShuffle" modules: time per 256-frame stereo block at 48 kHz with the
// module's frame (input pull, parameters, output level and checks) around the frame loop.
// "Distortion": shaper type, HQ (8x) and per-channel mode driven by a two-channel modulation
// source on "Drive". "BitShuffle": the default 9 bits, and the worst case of 16 bits with
// dither and a modulated "Bits".
// Counter "per_frame" (time per stereo frame) is the figure to read.
#include "Box.h"
#include "HostTiming.h"
#include "Instrument.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "modules/effects-dynamics/BitMangler.h"
#include "modules/effects-dynamics/Distortion.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>

#include "EffectBenchRig.h"

namespace {

void BM_Distortion(benchmark::State& state)
{
    Rig rig;
    CDistortion* d = new CDistortion;
    rig.Attach(d);
    d->m_pType->SetValue((float)state.range(0));
    d->m_pHQ->SetValue((float)state.range(1));
    d->m_pDrive->SetValue(0.5f);
    if (state.range(2)) rig.Modulate(d->m_pDrive);
    RunBlocks(state, rig.patch, d);
    d->m_pDrive->SetModSource(-1, nullptr, 0.0f);
    delete d;
}

void BM_BitShuffle(benchmark::State& state)
{
    Rig rig;
    CBitMangler* b = new CBitMangler;
    rig.Attach(b);
    const bool worst = state.range(0) != 0;
    b->m_pBits->SetValue(worst ? 1.0f : 0.5f);
    if (worst) {
        b->m_pDither->SetValue(0.5f);
        rig.Modulate(b->m_pBits);
    }
    RunBlocks(state, rig.patch, b);
    b->m_pBits->SetModSource(-1, nullptr, 0.0f);
    delete b;
}

}   // namespace

BENCHMARK(BM_Distortion)
    ->ArgNames({"type", "hq", "perchannel"})
    ->Args({0, 0, 0})
    ->Args({0, 0, 1})
    ->Args({0, 1, 0})
    ->Args({4, 0, 0})
    ->Args({3, 1, 1})
    ->Args({5, 1, 1});
BENCHMARK(BM_BitShuffle)->ArgNames({"worst"})->Args({0})->Args({1});
