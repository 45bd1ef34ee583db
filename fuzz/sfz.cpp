// Reads arbitrary text as an SFZ instrument beside WAV files of several formats (written once at
// start-up by the tests' WAV writer) and imports it into a "Sampler" (or a "Granular", chosen by
// a byte), then plays what came. The text either fails, leaving the list as it was, or gives a
// list of at most 256 records that all lie inside their data.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "GeneratorFuzzRig.h"
#include "InputFile.h"
#include "KeptVoiceRig.h"
#include "MsgBox.h"
#include "WavFixture.h"
#include "modules/samplers/Granular.h"
#include "modules/samplers/SampleImport.h"
#include "modules/samplers/Sampler.h"

namespace {

// Folder the instrument text is written to, with no trailing slash. LLVMFuzzerInitialize must set
// it before the first WriteWav, which puts it in front of each name.
std::string g_Inst;

// Writes one WAV file below g_Inst. A loopEnd of 0 means no loop; any other value gives a loop
// from frame 10 to loopEnd, so it should lie above 10 and inside the frames.
void WriteWav(const std::string& name, int channels, int bits, int rate, size_t frames, uint32_t loopEnd = 0)
{
    testsupport::WavFixture w;
    w.channels = channels;
    w.bits = bits;
    w.rate = rate;
    if (loopEnd) {
        w.loop = true;
        w.loopStart = 10;
        w.loopEnd = loopEnd;
    }
    // The count covers all channels: 500 stereo frames take 1000 sine values, which alternate
    // between left and right. The sine is computed for 44100 Hz whatever rate the file states.
    testsupport::WriteBytes(g_Inst + "/" + name,
                            w.Image(testsupport::SineSamples(220.0, 0.5, frames * (size_t)channels, 44100.0)));
}

// Holds only after a successful import, so unlike a fresh list it may demand that every record has
// frames.
void CheckList(const CSamplePlayer* s)
{
    generatorfuzz::Check(s->m_nSamples >= 1 && s->m_nSamples <= kMaxSfzRegions);
    generatorfuzz::Check(s->m_nSelected == 0);
    for (int i = 0; i < s->m_nSamples; ++i) {
        const CSampleInfo* r = s->m_pSamples[i];
        generatorfuzz::Check(r != nullptr && r->m_nFrames > 0);
        // The product is formed in size_t so that a huge frame count cannot wrap in 32 bits and
        // pass.
        generatorfuzz::Check((size_t)r->m_nFrames * r->FrameBytes() <= r->m_pData->m_nSize);
        // The loop end is the last frame inside the loop, so 900 frames allow at most 899.
        generatorfuzz::Check(r->m_nLoopStart <= r->m_nLoopEnd && r->m_nLoopEnd < r->m_nFrames);
        generatorfuzz::Check(r->m_nKeyLow >= 0 && r->m_nKeyHigh <= 119 && r->m_nRootKey <= 127);
        generatorfuzz::Check(r->m_nVelLow >= 0 && r->m_nVelHigh >= 0);
    }
}

}   // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The process id keeps fuzzers running side by side out of each other's folders. The string is
    // static because the exit handler captures nothing, and being built before the handler is
    // registered, it is destroyed only after the handler has run.
    static const std::string root = "/tmp/fuzz_sfz_" + std::to_string((long)getpid());
    g_Inst = root + "/inst";
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    });
    ::mkdir(root.c_str(), 0755);
    ::mkdir(g_Inst.c_str(), 0755);
    ::mkdir((g_Inst + "/sub").c_str(), 0755);
    WriteWav("a.wav", 1, 16, 44100, 1000);
    WriteWav("b.wav", 1, 16, 44100, 1000);
    WriteWav("l.wav", 1, 16, 44100, 800);
    WriteWav("r.wav", 1, 16, 44100, 800);
    WriteWav("loop.wav", 1, 16, 44100, 900, 700);
    WriteWav("f24.wav", 1, 24, 48000, 800);
    WriteWav("stereo.wav", 2, 32, 44100, 500, 400);
    // These two names let a region's path lead into a subfolder and above the instrument's folder;
    // both files still lie under root, so the exit handler removes them.
    WriteWav("sub/c.wav", 1, 16, 22050, 300);
    WriteWav("../up.wav", 1, 16, 44100, 200);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024) return 0;
    // Built on the first call, when LLVMFuzzerInitialize has already filled g_Inst.
    static const std::string path = g_Inst + "/x.sfz";
    if (!fuzzfiles::WriteInputFile(path.c_str(), data, size)) return 0;

    MsgBoxSetCallback([](const char*, const char*, const char**, int) { return 1000; });
    // The lowest bit of the middle byte picks the module: an "a" (0x61) there gives the Granular,
    // a "b" (0x62) the Sampler. Texts of up to 4 bytes go to the Sampler.
    if (size > 4 && (data[size / 2] & 1)) {
        generatorfuzz::KeptVoiceRig<CGranular> rig;
        CSampleInfo* before = rig.osc->m_pSamples[0];
        if (!rig.osc->ImportSfz(path.c_str())) {
            // Comparing pointers demands the very same record, not an equal copy.
            generatorfuzz::Check(rig.osc->m_nSamples == 1 && rig.osc->m_pSamples[0] == before);
            rig.KeepModule();
        } else {
            CheckList(rig.osc);
            // The Granular's records must be 32-bit even where the WAV file held 16 or 24 bits.
            for (int i = 0; i < rig.osc->m_nSamples; ++i) generatorfuzz::Check(rig.osc->m_pSamples[i]->m_nBits == 32);
            rig.NextBlock();
            rig.Note(3, 100);
            generatorfuzz::CheckBlock(rig.Pull(0, 256), rig.osc->m_pOutput, 256, true);
        }
    } else {
        generatorfuzz::KeptVoiceRig<CSampler> rig;
        CSampleInfo* before = rig.osc->m_pSamples[0];
        if (!rig.osc->ImportSfz(path.c_str())) {
            generatorfuzz::Check(rig.osc->m_nSamples == 1 && rig.osc->m_pSamples[0] == before);
            rig.KeepModule();
        } else {
            CheckList(rig.osc);
            rig.osc->m_pMulti->SetValue(1.0f);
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
