// The "Folder" and "SoftClip" modules: time per 256-frame stereo block at 48 kHz with the
// module's frame (input pull, parameters, output level and checks) around the frame loop.
// Folder: one to four fold stages, HQ (8x through the core's decimator) and per-channel values
// (split "Folds" and a two-channel modulation source on "Symmetry"). SoftClip: HQ, and the
// distortion section with noise and a modulated "Bias" (retargets every sample).
// Counter "per_frame" (time per stereo frame) is the figure to read.
#include "Box.h"
#include "HostTiming.h"
#include "Instrument.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "modules/effects-dynamics/Clipper.h"
#include "modules/effects-dynamics/Folder.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>

#include "EffectBenchRig.h"

namespace {

void BM_Folder(benchmark::State& state)
{
    Rig rig;
    CFolder* f = new CFolder;
    rig.Attach(f);
    f->m_pType->SetValue((float)state.range(0) - 1.0f);
    f->m_pHQ->SetValue((float)state.range(1));
    f->m_pFolds->SetValue(0.5f);
    if (state.range(2)) {
        f->m_pFolds->m_iEditSide = 2;
        f->m_pFolds->SetSecondValue(0.7f);
        rig.Modulate(f->m_pSymmetry);
    }
    RunBlocks(state, rig.patch, f);
    f->m_pSymmetry->SetModSource(-1, nullptr, 0.0f);
    delete f;
}

}   // namespace

BENCHMARK(BM_Folder)
    ->ArgNames({"stages", "hq", "perchannel"})
    ->Args({1, 0, 0})
    ->Args({4, 0, 0})
    ->Args({1, 1, 0})
    ->Args({4, 1, 1});

namespace {

void BM_SoftClip(benchmark::State& state)
{
    Rig rig;
    CClipper* c = new CClipper;
    rig.Attach(c);
    c->m_pDrive->SetValue(1.5f);
    c->m_pHQ->SetValue((float)state.range(0));
    if (state.range(1)) {
        c->m_pDistOn->SetValue(1.0f);
        c->m_pNoise->SetValue(0.5f);
        rig.Modulate(c->m_pBias);
    }
    RunBlocks(state, rig.patch, c);
    c->m_pBias->SetModSource(-1, nullptr, 0.0f);
    delete c;
}

}   // namespace

BENCHMARK(BM_SoftClip)->ArgNames({"hq", "dist"})->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1});
