// Loads arbitrary bytes into a "Sampler" as its stored chunk (parameters and sample list), the
// way a patch load does, then renders at the engine rate and 16 times oversampled, with and
// without a pitch signal, through itself and a voice clone; a copy made with CopyParams
// renders too. Whatever the stored records say, nothing outside a sample is read and every
// block is finite. The byte before the last eight (pitch and phase) chooses what an input
// renders (generatorfuzz::RenderChoice; bit 5: the copy), so an input pays for one
// configuration and every one is an input away; the seeds hold each stored chunk at the
// engine rate and 16 times oversampled, and one of them under every choice.
#include "GeneratorFuzzRig.h"
#include "KeptVoiceRig.h"
#include "modules/samplers/Sampler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t choice = generatorfuzz::ChoiceByte(data, size);
    generatorfuzz::KeptVoiceRig<CSampler> rig(false, generatorfuzz::kFastRate);
    rig.oversampledShare = generatorfuzz::kSamplerOversampledShare;
    generatorfuzz::LoadAndRenderOn<CSampler>(
        rig, data, size, {{0, 100, -1, 0}, {17, 100, 1, 2}, {90, 0, -1, 0}}, true,
        [&](CSampler* s) {
            generatorfuzz::Check(s->m_nSamples >= 1 && s->m_nSamples <= 512);
            generatorfuzz::Check(s->m_nSelected >= 0 && s->m_nSelected < s->m_nSamples);
            if (!(choice & 0x20)) return;
            // At 8000 Hz: its two long "HQ" blocks reach the steady runs at the factor 1.
            generatorfuzz::KeptVoiceRig<CSampler> copy;
            copy.osc->CopyParams(s);
            copy.osc->m_pParams[14]->SetValue(1.0f);   // "HQ"
            for (int block = 0; block < 2; ++block) {
                copy.NextBlock();
                copy.Note(block, 127, -1, 0);
                generatorfuzz::CheckBlock(copy.Pull(0, 256), copy.osc->m_pOutput, 256, true);
            }
        },
        generatorfuzz::RenderChoice::Of(choice));
    return 0;
}
