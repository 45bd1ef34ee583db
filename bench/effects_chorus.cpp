// The "Chorus" module at 48 kHz: time per stereo frame of a 256-frame block with the module's
// frame (input pull, parameters, output level and checks), 1, 4 and 8 parallel voices swept by
// their oscillators with feedback, the filters off and in the feedback path. Counter
// "per_frame" is the figure to read.
// BM_ChorusOutsideSweep: one 256-frame block of "Type" 7 with 15 voice clones and an "LFO" on
// "LDelay" (128 voices of the "LFO"), the master and every clone, in µs.
// BM_VoiceClone<CChorus>: creating one voice clone (its sixteen zeroed 0.8 s lines included).
#include "EffectBenchRig.h"
#include "Tables.h"
#include "modules/effects/Chorus.h"
#include "modules/modulators/Lfo.h"

namespace {

// The rig's block source with voice clones of its own, so every chorus clone has sound to work on.
class CVoicedSource : public CBlockSource {
public:
    CVoicedSource() : CBlockSource(0.8f) {}
    CMachine* CreateVoice(CMachine* master, int voiceIndex) override
    {
        return NewVoice<CVoicedSource>(master, voiceIndex);
    }
};

CChorus* NewChorus(Rig& rig, int voices, bool filters)
{
    static const bool built = g_LookupTables.Build();
    (void)built;
    CChorus* m = new CChorus;
    rig.Attach(m);
    m->m_pType->SetValue(float(voices - 1));
    m->m_pAmp->SetValue(1.0f);
    m->m_pRate->SetValue(0.5f);
    m->m_pFback->SetValue(0.5f);
    m->m_pSpread->SetValue(0.5f);
    m->m_pXFeed->SetValue(0.3f);
    m->m_pWidth->SetValue(1.5f);
    m->m_pFltFB->SetValue(filters ? 1.0f : 0.0f);
    m->m_pLP->SetValue(0.8f);
    m->m_pHP->SetValue(0.2f);
    return m;
}

void BM_ChorusStereo(benchmark::State& state)
{
    Rig rig;
    CChorus* m = NewChorus(rig, (int)state.range(0), state.range(1) != 0);
    RunBlocks(state, rig.patch, m);
    delete m;
}

void BM_ChorusOutsideSweep(benchmark::State& state)
{
    Rig rig;
    CChorus* m = NewChorus(rig, 8, false);
    CVoicedSource source;
    source.m_pInstrument = &rig.patch;
    CBox sourceBox;
    sourceBox.m_pMachine = &source;
    m->m_pInputs[0] = &sourceBox;
    CLfo lfo;
    lfo.m_pInstrument = &rig.patch;
    CBox lfoBox;
    lfoBox.m_pMachine = &lfo;
    std::strcpy(lfoBox.m_szName, "Modulator1");
    m->m_pLDelay->SetModSource(0, &lfoBox, 1.0f);
    m->m_pLDelay->m_iSourceCount = 1;
    m->SetVoiceCount(15);
    for (auto _ : state) {
        ++rig.patch.m_lBlock;
        benchmark::DoNotOptimize(m->GetData(kBlock));
        for (int j = 0; j < 15; ++j) benchmark::DoNotOptimize(m->m_pVoices[j]->GetData(kBlock));
        benchmark::ClobberMemory();
    }
    state.counters["lfo_voices"] = lfo.m_iVoiceCount + 1;
    m->m_pLDelay->SetModSource(-1, nullptr, 0.0f);
    m->m_pLDelay->m_iSourceCount = 0;
    lfoBox.m_pMachine = nullptr;
    sourceBox.m_pMachine = nullptr;
    delete m;
}

}   // namespace

BENCHMARK(BM_ChorusStereo)
    ->ArgNames({"voices", "filters"})
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({8, 0})
    ->Args({1, 1})
    ->Args({4, 1})
    ->Args({8, 1});
BENCHMARK(BM_ChorusOutsideSweep)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_VoiceClone, CChorus)->Unit(benchmark::kMicrosecond);
