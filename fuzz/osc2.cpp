// Loads arbitrary bytes into an "Osc 2" the way a patch load does, then renders blocks at the
// engine rate and 16 times oversampled, with and without a pitch signal, with notes and a voice
// clone. Whatever the loaded values, the output stays finite and every block has its length.
#include "GeneratorFuzzRig.h"
#include "modules/generators/Oscillator2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Notes in each block: a host note, a legato note, a note for voice 1 (the first clone).
    generatorfuzz::LoadAndRender<COscillator2>(data, size, {{0, 100, -1, 0}, {5, 100, -1, 1}, {17, 100, 1, 2}}, false,
                                               [](COscillator2*) {});
    return 0;
}
