// WAV images from untrusted bytes: the chunk walk, the format, the data and the loop.
#include "KWavFile.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KWavFile wav;
    wav.OpenFromMemory(data, (unsigned)size);
    if (wav.GetData()) {
        // The sample data lies inside the image.
        if (wav.GetData() < data || wav.GetData() + wav.GetDataSize() > data + size) std::abort();
    }
    if ((uint64_t)wav.GetFrames() * wav.GetFrameBytes() > wav.GetDataSize()) std::abort();
    // The sample format is the tag itself but for an extensible chunk.
    if (wav.GetBits() && wav.GetFormatTag() != 0xFFFE && wav.GetSampleFormat() != wav.GetFormatTag()) std::abort();
    if (wav.m_bLoop && (wav.m_nLoopStart > wav.m_nLoopEnd || wav.m_nLoopEnd >= wav.GetFrames())) std::abort();
    std::vector<unsigned char> out(wav.GetDataSize() + 1);
    if (wav.ReadData(out.data(), 0) != wav.GetDataSize()) std::abort();
    wav.ReadData(out.data(), (unsigned)size + 7);
    wav.Finish();
    return 0;
}
