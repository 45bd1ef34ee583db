// Reads arbitrary bytes as a WAV file into a "Sampler" list entry, as "Load Sample" does, and
// plays what loaded: notes at two pitches, "HQ" on and off, every loop mode, with a voice
// clone. A file is either refused, leaving the list as it was, or loads an entry whose frames
// and loop lie inside its data. The middle byte chooses the loop mode, "HQ" and "Delta", the
// last one what renders (generatorfuzz::RenderChoice: the engine rate, 16 times oversampled
// or both, the module, its clone or both, one block or three), so an input pays for one
// configuration and every one is an input away; the seeds hold each file at the engine
// rate and 16 times oversampled, and one of them under every choice.
#include "GeneratorFuzzRig.h"
#include "KeptVoiceRig.h"
#include "MsgBox.h"
#include "modules/samplers/Sampler.h"

// A refused file's message is formatted as always and then dropped: without a shell's callback
// it would be written to standard error for every such input.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    MsgBoxSetCallback([](const char*, const char*, const char**, int) { return 1000; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    generatorfuzz::KeptVoiceRig<CSampler> rig(false, generatorfuzz::kFastRate);
    rig.oversampledShare = generatorfuzz::kSamplerOversampledShare;
    CSampler* s = rig.osc;
    CSampleInfo* before = s->m_pSamples[0];
    const bool loaded = s->LoadSampleImage(0, data, size, "fuzz.wav");
    generatorfuzz::Check(s->m_nSamples == 1);
    if (!loaded) {
        generatorfuzz::Check(s->m_pSamples[0] == before);
        rig.KeepModule();
        return 0;
    }
    const CSampleInfo* r = s->m_pSamples[0];
    generatorfuzz::Check(r->m_nChannels == 1 || r->m_nChannels == 2);
    generatorfuzz::Check((size_t)r->m_nFrames * r->FrameBytes() <= r->m_pData->m_nSize);
    generatorfuzz::Check(r->m_nLoopStart <= r->m_nLoopEnd && r->m_nLoopEnd < r->m_nFrames);
    s->m_pSamples[0]->m_nRootKey = 69;
    s->SetVoiceCount(1);
    const uint8_t mode = size ? data[size / 2] : 0;
    s->m_pParams[3]->SetValue((float)(mode & 3));   // "Loop"
    s->m_pParams[14]->SetValue((float)((mode >> 2) & 1));   // "HQ"
    s->m_pParams[6]->SetValue((float)((mode >> 3) & 1) - 0.7f);   // "Delta"
    const generatorfuzz::RenderChoice choice = generatorfuzz::RenderChoice::Of(size ? data[size - 1] : 0);
    for (int oversampling : {1, 16}) {
        if (!(oversampling == 1 ? choice.plain : choice.oversampled)) continue;
        rig.Oversample(oversampling);
        rig.SetPitch(oversampling == 1 ? 261.6f : 3520.0f);
        const int n = rig.Frames(256);
        for (int block = 0; block < choice.Blocks(3); ++block) {
            rig.NextBlock();
            rig.Note(rig.Frames(5), 100, 1, 2);
            rig.Note(rig.Frames(10 + block * 40), block == 2 ? 0 : 100, -1, 0);
            if (choice.master) generatorfuzz::CheckBlock(rig.Pull(0, n), s->m_pOutput, n, true);
            if (CSampler* clone = choice.clone ? rig.Voice(1) : nullptr)
                generatorfuzz::CheckBlock(rig.Pull(1, n), clone->m_pOutput, n, true);
        }
    }
    return 0;
}
