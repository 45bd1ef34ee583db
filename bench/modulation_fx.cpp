// The "Phaser", "PitchShift" and "Repeater" modules: time per stereo frame of a 256-frame block
// at 48 kHz with the module's frame (input pull, parameters, output level and checks) around
// the sample loop. Phaser: one to eight stages, with the sweep positions modulated (a new
// allpass coefficient every sample). PitchShift: an octave up, still and with
// a modulated "Shift" (the grain values derived every sample). Repeater: while repeating a
// slice of one step. BM_VoiceClone<CRepeater>: creating one voice clone with its four zeroed
// 88200-sample lines. Counter "per_frame" is the figure to read.
#include "EffectBenchRig.h"
#include "Box.h"
#include "HostTiming.h"
#include "Instrument.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "modules/effects/Phaser.h"
#include "modules/effects/PitchShift.h"
#include "modules/effects/Repeater.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>

#include "EffectBenchRig.h"

namespace {

void BM_Phaser(benchmark::State& state)
{
    Rig rig;
    CPhaser* p = new CPhaser;
    rig.Attach(p);
    p->m_pType->SetValue((float)state.range(0) - 1.0f);
    p->m_pLDelay->SetValue(0.3f);
    p->m_pRDelay->SetValue(0.3f);
    if (state.range(1)) {
        rig.Modulate(p->m_pLDelay);
        p->m_pRDelay->SetModSource(0, &rig.modBox, 1.0f);
        p->m_pRDelay->m_iSourceCount = 1;
    }
    RunBlocks(state, rig.patch, p);
    p->m_pLDelay->SetModSource(-1, nullptr, 0.0f);
    p->m_pRDelay->SetModSource(-1, nullptr, 0.0f);
    delete p;
}

void BM_PitchShift(benchmark::State& state)
{
    Rig rig;
    CPitchShift* s = new CPitchShift;
    rig.Attach(s);
    s->m_pShift->SetValue(2.0f);
    s->m_pFback->SetValue(0.3f);
    if (state.range(0)) rig.Modulate(s->m_pShift);
    RunBlocks(state, rig.patch, s);
    s->m_pShift->SetModSource(-1, nullptr, 0.0f);
    delete s;
}

void BM_Repeater(benchmark::State& state)
{
    Rig rig;
    const float savedStep = g_fStepLength;
    g_fStepLength = 6000.0f;   // 120 BPM at 48 kHz
    CRepeater* r = new CRepeater;
    rig.Attach(r);
    r->m_pInterval->SetValue(0.125f);   // eight eighths: one step
    r->m_pDelta->SetValue(0.37f);   // between samples: the Hermite curve is evaluated
    // Repeating, with a note held: the replay never ends. The first pass records the slice (the
    // lines change roles and the loop takes its length at its end), as after a note-on.
    r->m_lPhase = 0;
    r->m_iCounter = 0;
    r->m_iHeld = 1;
    r->m_Notes[60] = 100;
    // Past the first wrap before the clock starts.
    for (int b = 0; b < 40; ++b) {
        ++rig.patch.m_lBlock;
        r->GetData(kBlock);
    }
    if (r->m_iCounter < 2) state.SkipWithError("the module does not repeat");
    RunBlocks(state, rig.patch, r);
    g_fStepLength = savedStep;
    delete r;
}

}   // namespace

BENCHMARK(BM_Phaser)->ArgNames({"stages", "sweep"})->Args({2, 0})->Args({8, 0})->Args({8, 1});
BENCHMARK(BM_PitchShift)->ArgNames({"modulated"})->Arg(0)->Arg(1);
BENCHMARK(BM_Repeater);
BENCHMARK_TEMPLATE(BM_VoiceClone, CRepeater)->Unit(benchmark::kMicrosecond);
