// The VST 3 test host's WAV reader on arbitrary bytes: it either refuses the file or
// delivers channels of equal length with finite samples.
#include "HostWav.h"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    hostcommon::WavData wav;
    std::string error;
    if (!hostcommon::ParseWav(data, size, wav, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (wav.channels < 1 || (size_t)wav.channels != wav.samples.size()) std::abort();
    for (const auto& ch : wav.samples) {
        if (ch.size() != wav.frames()) std::abort();
        for (float v : ch)
            if (!std::isfinite(v)) std::abort();
    }
    if (wav.frames() * (size_t)wav.channels > size) std::abort();   // no sample out of nothing
    return 0;
}
