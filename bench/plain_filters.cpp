// The "Comb", "Allpass", "Formant" and "Shelving" modules: time per 256-frame stereo block with
// the module's frame (input pull, parameters, output level and checks) around the kernel and
// its clone. Variant "moving" changes the frequency (or vowel, or corner) every block, so the
// delay, coefficient and gain ramps run as under a slow knob turn; "keytrack" gives the comb and
// allpass a voice pitch, which retunes the delay every sample.
// Counter "per_frame" (time per stereo frame) is the figure to read.
#include "EffectBenchRig.h"
#include "modules/filters/Comb.h"
#include "modules/filters/Formant.h"
#include "modules/filters/Shelving.h"

namespace {

enum Kind { kComb, kAllpass, kFormant, kShelving };
enum Variant { kStill, kMoving, kKeyTrack };

void BM_PlainFilterStereo(benchmark::State& state)
{
    const int kind = (int)state.range(0);
    const int variant = (int)state.range(1);
    Rig rig;
    CFilter* m = nullptr;
    CParam* moving = nullptr;
    switch (kind) {
    case kComb:
    case kAllpass: {
        CDelayLoopFilter* d = kind == kComb ? (CDelayLoopFilter*)new CCombFilter : new CAllpassFilter;
        d->m_pFreq->SetValue(0.5f);
        d->m_pFback->SetValue(0.8f);
        d->m_pDamp->SetValue(0.3f);
        if (variant == kKeyTrack) d->m_pKybdTrk->SetValue(1.0f);
        moving = d->m_pFreq;
        m = d;
        break;
    }
    case kFormant: {
        CFormantFilter* f = new CFormantFilter;
        f->m_pVowel1->SetValue(0.3f);
        f->m_pVowel2->SetValue(0.7f);
        f->m_pBlend->SetValue(0.5f);
        f->m_pAmount->SetValue(0.8f);
        moving = f->m_pVowel1;
        m = f;
        break;
    }
    default: {
        CShelvingFilter* s = new CShelvingFilter;
        s->m_pLP->SetValue(0.7f);
        s->m_pLPGain->SetValue(0.6f);
        s->m_pHP->SetValue(0.3f);
        s->m_pHPGain->SetValue(0.6f);
        moving = s->m_pLP;
        m = s;
        break;
    }
    }
    rig.Attach(m);

    CSignalBuffer pitch;
    pitch.Init(kBlock, true, 1);
    for (int i = 0; i < kBlock; ++i) pitch.m_pLeft[i] = 220.0f + 0.01f * (float)i;

    float phase = 0.0f;
    for (auto _ : state) {
        ++rig.patch.m_lBlock;
        if (variant == kMoving) {
            phase += 0.05f;
            moving->SetValue(0.5f + 0.2f * std::sin(phase));
        }
        if (variant == kKeyTrack) {
            m->m_pPitchSignal = &pitch;
            m->m_bHasPitchSignal = 1;
        }
        benchmark::DoNotOptimize(m->GetData(kBlock));
        benchmark::ClobberMemory();
    }
    state.counters["per_frame"] = benchmark::Counter((double)state.iterations() * kBlock,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    delete m;
}

}   // namespace

BENCHMARK(BM_PlainFilterStereo)
    ->ArgNames({"kind", "variant"})
    ->Args({kComb, kStill})
    ->Args({kComb, kMoving})
    ->Args({kComb, kKeyTrack})
    ->Args({kAllpass, kStill})
    ->Args({kAllpass, kMoving})
    ->Args({kAllpass, kKeyTrack})
    ->Args({kFormant, kStill})
    ->Args({kFormant, kMoving})
    ->Args({kShelving, kStill})
    ->Args({kShelving, kMoving});
