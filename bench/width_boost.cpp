// The "PanSpread", "Maximizer" and "Boost" modules: time per 256-frame stereo block at 48 kHz
// with the module's frame (input pull, parameters, output level and checks) around the frame
// loop. PanSpread steady and with "Freq" modulated (a new crossover, an exp, every frame);
// Maximizer on the shared path and on the split path with all four knobs modulated by a
// two-channel source (eight values, both records' coefficients every frame); Boost with two
// stages steady and with its four knobs modulated (corners and coefficients every frame).
// Counter "per_frame" (time per stereo frame) is the figure to read.
#include <benchmark/benchmark.h>

#include <initializer_list>

#include "Box.h"
#include "HostTiming.h"
#include "Instrument.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "modules/effects-dynamics/Boost.h"
#include "modules/effects-dynamics/Maximizer.h"
#include "modules/effects-dynamics/StereoEnhancer.h"

#include "EffectBenchRig.h"

namespace {

void BM_PanSpread(benchmark::State& state)
{
    Rig rig;
    CStereoEnhancer* m = new CStereoEnhancer;
    rig.Attach(m);
    m->m_pLow->SetValue(0.5f);
    m->m_pHi->SetValue(2.0f);
    m->m_pFreq->SetValue(0.3f);
    if (state.range(0)) rig.Modulate(m->m_pFreq);
    RunBlocks(state, rig.patch, m);
    m->m_pFreq->SetModSource(-1, nullptr, 0.0f);
    delete m;
}

void BM_Maximizer(benchmark::State& state)
{
    Rig rig;
    CMaximizer* m = new CMaximizer;
    rig.Attach(m);
    m->m_pLow->SetValue(0.3f);
    m->m_pProcess->SetValue(0.3f);
    m->m_pPeak->SetValue(0.3f);
    CParam* const knobs[] = {m->m_pAmount, m->m_pLow, m->m_pProcess, m->m_pPeak};
    if (state.range(0))
        for (CParam* p : knobs) rig.Modulate(p);
    RunBlocks(state, rig.patch, m);
    for (CParam* p : knobs) p->SetModSource(-1, nullptr, 0.0f);
    delete m;
}

void BM_Boost(benchmark::State& state)
{
    Rig rig;
    CBoostFilter* m = new CBoostFilter;
    rig.Attach(m);
    CParam* const knobs[] = {m->m_pBoost, m->m_pTune, m->m_pLow, m->m_pHigh};
    if (state.range(0))
        for (CParam* p : knobs) rig.Modulate(p);
    RunBlocks(state, rig.patch, m);
    for (CParam* p : knobs) p->SetModSource(-1, nullptr, 0.0f);
    delete m;
}

}   // namespace

BENCHMARK(BM_PanSpread)->ArgName("freqmod")->Arg(0)->Arg(1);
BENCHMARK(BM_Maximizer)->ArgName("split_all_modulated")->Arg(0)->Arg(1);
BENCHMARK(BM_Boost)->ArgName("all_modulated")->Arg(0)->Arg(1);
