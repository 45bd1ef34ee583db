// Loads arbitrary bytes into a "Noise" the way a patch load does, then renders blocks at the
// engine rate and 16 times oversampled, with and without a pitch signal, and voice clones.
// Whatever the loaded values, the output stays finite and every block has its length.
#include <cstdint>

#include "GeneratorFuzzRig.h"
#include "modules/generators/Noise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    generatorfuzz::LoadAndRender<CNoise>(data, size, {{0, 100, -1, 0}, {17, 100, 1, 2}}, true, [](CNoise*) {});
    return 0;
}
