// Loads arbitrary bytes into a "Granular" as its stored chunk (parameters and sample list), the
// way a patch load does, then renders it in stereo with "Sync", "HQ" and every random switch on,
// at the engine rate and 16 times oversampled, with notes, through itself and a voice clone;
// the last eight bytes choose the pitch (Hz, any float) and the phase offset, the byte before
// them what an input renders (generatorfuzz::RenderChoice: an input pays for one configuration,
// every one is an input away; the seeds hold each stored chunk at the engine rate and 16 times
// oversampled, and one of them under every choice). Whatever the stored records and values
// say, no grain reads outside its sample and every block is finite.
#include <cmath>
#include <cstring>

#include "GeneratorFuzzRig.h"
#include "KeptVoiceRig.h"
#include "modules/samplers/Granular.h"

namespace {

void CheckStereo(CGranular* g, const float* left, int n)
{
    generatorfuzz::CheckBlock(left, g->m_pOutput, n, true);
    if (left && g->m_pOutput->m_iChannels == 2)
        for (int i = 0; i < n; ++i) generatorfuzz::Check(std::isfinite(g->m_pOutput->m_pRight[i]));
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    generatorfuzz::KeptVoiceRig<CGranular> rig(false, generatorfuzz::kFastRate);
    rig.oversampledShare = generatorfuzz::kGranularOversampledShare;
    CStorage s;
    s.SetBuffer(data, (unsigned)size);
    s.ReadObject(rig.osc);
    CGranular* g = rig.osc;
    generatorfuzz::Check(g->m_nSamples >= 1 && g->m_nSamples <= 512);
    for (CParam* p : {g->m_pSync, g->m_pHQ, g->m_pRandPos, g->m_pRandFreq, g->m_pRandSize, g->m_pRandPan})
        p->SetValue(1.0f);
    g->m_pTrigger->SetValue(1.0f);
    g->m_iChannels = 2;
    g->SetVoiceCount(1);

    float hz = 440.0f, phase = 0.0f;
    if (size >= 8) {
        std::memcpy(&hz, data + size - 8, 4);
        std::memcpy(&phase, data + size - 4, 4);
    }
    const generatorfuzz::RenderChoice choice = generatorfuzz::RenderChoice::Of(generatorfuzz::ChoiceByte(data, size));
    for (int oversampling : {1, 16}) {
        if (!(oversampling == 1 ? choice.plain : choice.oversampled)) continue;
        rig.Oversample(oversampling);
        rig.SetPitch(hz);
        rig.SetPhaseSignal(phase);
        for (int block = 0; block < choice.Blocks(4); ++block) {
            rig.NextBlock();
            rig.Note(0, 100);
            rig.Note(rig.Frames(17), 90, 1, 2);
            if (block == 2) rig.Note(rig.Frames(90), 0);
            const int n = rig.Frames(block == 1 ? 100 : 256);
            rig.withPitch = block != 3;
            if (choice.master) {
                rig.withPhase = true;
                CheckStereo(g, rig.Pull(0, n), n);
            }
            rig.withPhase = false;
            if (CGranular* clone = choice.clone ? rig.Voice(1) : nullptr) {
                clone->m_iChannels = 2;
                CheckStereo(clone, rig.Pull(1, n), n);
            }
        }
    }
    generatorfuzz::Check(g->m_iGrainCount >= 0 && g->m_iGrainCount <= CGranular::kMaxGrains);
    return 0;
}
