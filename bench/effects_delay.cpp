// The "Delay" module: time per stereo frame of a 256-frame block with the module's frame (input
// pull, parameters, output level and checks), filters on and feedback, at 48 kHz; with a delay
// of one step (the lines stay in the cache) and of 199999 frames (the longest: every read and
// write touches a new line of memory). Counter "per_frame" is the figure to read.
// BM_VoiceClone<CEcho>: creating one voice clone (its two zeroed 200010-float lines included).
#include "EffectBenchRig.h"
#include "modules/effects/Echo.h"

namespace {

enum Length { kOneStep, kLongest };

void BM_EchoStereo(benchmark::State& state)
{
    const int length = (int)state.range(0);
    const bool split = state.range(1) != 0;
    Rig rig;
    const float savedStep = g_fStepLength;
    g_fStepLength = length == kOneStep ? 6000.0f : 30000.0f;   // 120 BPM; or eight steps beyond the line
    CEcho* m = new CEcho;
    rig.Attach(m);
    m->m_pDelay->SetValue(length == kOneStep ? 0.125f : 1.0f);
    m->m_pStereo->SetValue(length == kOneStep ? 0.0f : 1.0f);
    m->m_pFeedback->SetValue(0.5f);
    m->m_pLP->SetValue(0.8f);
    m->m_pHP->SetValue(0.2f);
    if (split) m->m_pFeedback->SetSecondValue(0.4f);

    RunBlocks(state, rig.patch, m);
    delete m;
    g_fStepLength = savedStep;
}

}   // namespace

BENCHMARK(BM_EchoStereo)
    ->ArgNames({"length", "split"})
    ->Args({kOneStep, 0})
    ->Args({kLongest, 0})
    ->Args({kOneStep, 1})
    ->Args({kLongest, 1});
BENCHMARK_TEMPLATE(BM_VoiceClone, CEcho)->Unit(benchmark::kMicrosecond);
