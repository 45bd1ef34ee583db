// Cost of one 256-frame block of the level-following modulators on a noise input: "EnvFollow"
// in peak and RMS mode, with steady knobs and with the attack knob moving every frame (the
// coefficients are then set per frame), and "Shaper" in each interpolation on an eight-point
// curve, with steady and per-frame smoothing.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "BenchSources.h"
#include "Box.h"
#include "Instrument.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "modules/modulators/EnvFollow.h"
#include "modules/modulators/Shaper.h"

namespace {

void RenderBlocks(benchmark::State& state, CMachine* m, CParam* moving)
{
    CInstrument patch;
    CNoiseSource input(1, 0.8f);
    input.m_pInstrument = &patch;
    CBox box;
    box.m_pMachine = &input;
    m->m_pInstrument = &patch;
    m->m_pInputs[0] = &box;
    m->m_iInputCount = 1;
    long block = 0;
    for (auto _ : state) {
        patch.m_lBlock++;
        // A knob moved every block keeps its ramp running through the whole block.
        if (moving) moving->SetValue((block & 1) ? 0.3f : 0.6f);
        benchmark::DoNotOptimize(m->GetData(kBlock));
        block++;
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    m->m_pInputs[0] = nullptr;
    m->m_iInputCount = 0;
    m->m_pInstrument = nullptr;
    delete m;
}

void BM_EnvFollow(benchmark::State& state)
{
    CEnvFollow* m = new CEnvFollow;
    m->m_pMode->SetValue((float)state.range(0));
    m->m_pSmooth->SetValue(0.5f);
    RenderBlocks(state, m, state.range(1) ? m->m_pAttack : nullptr);
}
BENCHMARK(BM_EnvFollow)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"rms", "moving"});

void BM_Shaper(benchmark::State& state)
{
    CShaper* m = new CShaper;
    const int points = 8;
    for (int i = 0; i < points; i++) {
        float t = (float)i / (points - 1);
        float p[4] = {t, (i % 2) ? 0.8f : 0.2f, (i % 3) - 1.0f, 1.0f};
        for (int k = 0; k < 4; k++) m->m_Curve.m_Points[i][k] = p[k];
    }
    m->m_Curve.m_iCount = points;
    m->m_Curve.m_iFlag = (int)state.range(0);
    m->m_pSmooth->SetValue(0.4f);
    m->m_pSlope->SetValue(0.3f);
    RenderBlocks(state, m, state.range(1) ? m->m_pSmooth : nullptr);
}
BENCHMARK(BM_Shaper)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->ArgNames({"mode", "moving"});

}   // namespace
