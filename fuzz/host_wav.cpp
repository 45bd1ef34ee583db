// WAV images from untrusted bytes as the host tool plays them: format checks, the extensible
// sub-format, and the conversion of every frame to float stereo.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "HostRun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HostAudio audio;
    std::string error;
    const size_t maxFrames = 1 << 16;
    if (DecodeWav(data, size, maxFrames, &audio, &error)) {
        if (audio.left.size() != audio.right.size() || audio.left.size() > maxFrames) std::abort();
        if (audio.channels < 1) std::abort();
        if (size_t(audio.channels) * audio.left.size() > size) std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
