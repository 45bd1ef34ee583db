// Loads arbitrary bytes into a "Sampler" as its stored chunk (parameters and sample list), the
// way a patch load does, then renders at the engine rate and 16 times oversampled, with and
// without a pitch signal, through itself and a voice clone; a copy made with CopyParams
// renders too. Whatever the stored records say, nothing outside a sample is read and every
// block is finite.
#include "GeneratorFuzzRig.h"
#include "KeptVoiceRig.h"
#include "modules/samplers/Sampler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    generatorfuzz::KeptVoiceRig<CSampler> rig;
    generatorfuzz::LoadAndRenderOn<CSampler>(
        rig, data, size, {{0, 100, -1, 0}, {17, 100, 1, 2}, {90, 0, -1, 0}}, true, [](CSampler* s) {
            generatorfuzz::Check(s->m_nSamples >= 1 && s->m_nSamples <= 512);
            generatorfuzz::Check(s->m_nSelected >= 0 && s->m_nSelected < s->m_nSamples);
            generatorfuzz::KeptVoiceRig<CSampler> copy;
            copy.osc->CopyParams(s);
            copy.osc->m_pParams[14]->SetValue(1.0f);   // "HQ"
            for (int block = 0; block < 2; ++block) {
                copy.NextBlock();
                copy.Note(block, 127, -1, 0);
                generatorfuzz::CheckBlock(copy.Pull(0, 256), copy.osc->m_pOutput, 256, true);
            }
        });
    return 0;
}
