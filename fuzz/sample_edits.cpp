// The sample panels' range edits and WAV writer on small arbitrary records: 0 to 5 frames of 1
// or 2 channels, 16-bit or float data (with or without a recording's spare bytes), a loop
// anywhere, then edits over arbitrary, often stale, selections, and a save into a temporary
// folder. Every edit stays inside the data, a sample keeps at least one frame, the data
// block's used size is whole frames after "Cut" and "Crop", the loop stays inside the frames,
// and the file written holds exactly the frames.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "InputFile.h"
#include "KWavFile.h"
#include "MsgBox.h"
#include "SampleInfo.h"
#include "panels/samplers/SamplerPanels.h"

namespace {

int Quiet(const char*, const char*, const char**, int)
{
    return 1000;
}

void Check(bool ok)
{
    if (!ok) std::abort();
}

struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t Byte() { return n ? (--n, *p++) : 0; }
    int Int()
    {
        // Mostly small selections around the frames, sometimes far outside.
        const uint8_t k = Byte();
        const int v = int(int8_t(Byte()));
        return k & 0x80 ? v * 100000 : v;
    }
};

const std::string& Folder()
{
    static std::string path = [] {
        const std::string made = fuzzfiles::NewTempFolder("/tmp/fuzz-sample-edits-XXXXXX");
        return made.empty() ? std::string("/tmp") : made;
    }();
    return path;
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MsgBoxSetCallback(&Quiet);
    Reader in{data, size};
    const uint8_t format = in.Byte();
    CSampleInfo e;
    e.m_nChannels = (format & 1) ? 2 : 1;
    e.m_nBits = (format & 2) ? 16 : (format & 4) ? 24 : 32;
    e.m_nSampleRate = 44100;
    e.m_nFrames = (format >> 3) % 6;
    const size_t bytes = size_t(e.m_nFrames) * e.FrameBytes();
    const size_t spare = (format & 0x40) ? 10 : 0;
    if (!e.m_pData->Alloc(unsigned(bytes + spare))) return 0;
    for (size_t i = 0; i < bytes + spare; i++) e.m_pData->m_pData[i] = in.Byte();
    if (e.m_nBits != 16)
        for (size_t i = 0; i < bytes / 4; i++) {
            // Finite values, as a loaded record holds.
            float v;
            std::memcpy(&v, e.m_pData->m_pData + 4 * i, 4);
            if (!(v == v) || v > 1e30f || v < -1e30f) v = 0.5f;
            std::memcpy(e.m_pData->m_pData + 4 * i, &v, 4);
        }
    e.m_nLoopStart = in.Byte() % 8;
    e.m_nLoopEnd = in.Byte() % 8;
    if (e.m_nFrames > 0) {
        if (e.m_nLoopStart >= e.m_nFrames) e.m_nLoopStart = e.m_nFrames - 1;
        if (e.m_nLoopEnd >= e.m_nFrames) e.m_nLoopEnd = e.m_nFrames - 1;
    }

    for (int step = 0; step < 8 && in.n > 0; step++) {
        const int command = kSampleCutCommand + in.Byte() % 7;
        uint32_t lo = 0, hi = 0;
        const uint32_t before = e.m_nFrames;
        ClampSampleSelection(in.Int(), in.Int(), EditableFrames(&e), &lo, &hi);
        Check(lo <= hi && hi <= before);
        const bool resized = EditSampleRange(&e, command, lo, hi);
        Check(e.m_nFrames <= before);
        Check(resized == (e.m_nFrames != before));
        if (before > 0) Check(e.m_nFrames >= 1);
        if (resized) {
            Check(e.m_pData->m_nSize == e.m_nFrames * e.FrameBytes());
            Check(e.m_nLoopStart < e.m_nFrames && e.m_nLoopEnd < e.m_nFrames);
        }
        // Edits with ends given straight, as a caller might.
        EditSampleRange(&e, command, uint32_t(in.Int()), uint32_t(in.Int()));
    }

    const std::string path = Folder() + "/out.wav";
    if (WriteSampleWav(&e, path.c_str())) {
        struct stat st;
        Check(stat(path.c_str(), &st) == 0);
        Check(size_t(st.st_size) == 44 + size_t(EditableFrames(&e)) * e.FrameBytes());
        unlink(path.c_str());
    }
    return 0;
}
