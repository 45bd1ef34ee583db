// Reads arbitrary bytes as a SoundFont 2 bank, one of two ways chosen by a byte a third of the way
// in (the import parses the bank too, so an input pays for one parse): with bit 1 set, loads it
// into a reader slot, walks every preset it holds (whatever its bank number) and frees the slot;
// otherwise imports it into a "Sampler" (or, with bit 0 set, a "Granular") and plays what came.
// A bank either fails, leaving the list as it was, or gives a list whose records all lie inside
// their data.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "GeneratorFuzzRig.h"
#include "InputFile.h"
#include "KeptVoiceRig.h"
#include "MsgBox.h"
#include "modules/samplers/Granular.h"
#include "modules/samplers/Sampler.h"
#include "modules/samplers/SoundFont.h"

namespace {

char g_Path[64];

const char* BankPath()
{
    if (!g_Path[0]) {
        std::snprintf(g_Path, sizeof g_Path, "/tmp/fuzz_sf2_%ld.sf2", (long)getpid());
        std::atexit([] { std::remove(g_Path); });
    }
    return g_Path;
}

void CheckList(const CSamplePlayer* s)
{
    generatorfuzz::Check(s->m_nSamples >= 1 && s->m_nSamples <= kMaxSamples);
    generatorfuzz::Check(s->m_nSelected == 0);
    for (int i = 0; i < s->m_nSamples; ++i) {
        const CSampleInfo* r = s->m_pSamples[i];
        generatorfuzz::Check(r != nullptr);
        generatorfuzz::Check((size_t)r->m_nFrames * r->FrameBytes() <= r->m_pData->m_nSize);
        generatorfuzz::Check(r->m_nLoopStart <= r->m_nLoopEnd && (r->m_nFrames == 0 || r->m_nLoopEnd < r->m_nFrames));
        generatorfuzz::Check(r->m_nKeyLow >= 0 && r->m_nKeyHigh >= 0 && r->m_nRootKey <= 127);
        generatorfuzz::Check(strnlen(r->m_szName, 21) <= 20);
    }
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* const path = BankPath();
    if (!fuzzfiles::WriteInputFile(path, data, size)) return 0;

    const uint8_t route = size > 8 ? data[size / 3] : 0;
    if (route & 2) {
        const int slot = LoadSoundFont(path);
        if (slot >= 0) {
            KPresetWalker walker;
            walker.SetBank(GetSoundFontBank(slot));
            for (int i = 0; i < GetSoundFontBank(slot)->m_nPresets + 1; ++i) walker.WalkPreset(i);
            int n = 0;
            generatorfuzz::Check(GetSampleHeaders(slot, &n) != nullptr && n >= 0);
            UnloadSoundFont(slot);
        }
        return 0;
    }

    const bool granular = route & 1;
    MsgBoxSetCallback([](const char*, const char*, const char**, int) { return 1000; });
    if (granular) {
        generatorfuzz::KeptVoiceRig<CGranular> rig;
        CSampleInfo* before = rig.osc->m_pSamples[0];
        if (!rig.osc->ImportSoundFont(path)) {
            generatorfuzz::Check(rig.osc->m_nSamples == 1 && rig.osc->m_pSamples[0] == before);
            rig.KeepModule();
        } else {
            CheckList(rig.osc);
            for (int i = 0; i < rig.osc->m_nSamples; ++i)
                generatorfuzz::Check(rig.osc->m_pSamples[i]->m_nFrames == 0 || rig.osc->m_pSamples[i]->m_nBits == 32);
            rig.NextBlock();
            rig.Note(3, 100);
            generatorfuzz::CheckBlock(rig.Pull(0, 256), rig.osc->m_pOutput, 256, true);
        }
    } else {
        generatorfuzz::KeptVoiceRig<CSampler> rig;
        CSampleInfo* before = rig.osc->m_pSamples[0];
        if (!rig.osc->ImportSoundFont(path)) {
            generatorfuzz::Check(rig.osc->m_nSamples == 1 && rig.osc->m_pSamples[0] == before);
            rig.KeepModule();
        } else {
            CheckList(rig.osc);
            rig.osc->m_pMulti->SetValue(1.0f);   // the key map picks the entry
            for (int block = 0; block < 2; ++block) {
                rig.NextBlock();
                rig.Note(3, 100);
                generatorfuzz::CheckBlock(rig.Pull(0, 256), rig.osc->m_pOutput, 256, true);
            }
        }
    }
    MsgBoxSetCallback(nullptr);
    return 0;
}
