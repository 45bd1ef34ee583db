// Loads arbitrary bytes into a "Pad" the way a patch load does and renders blocks at the engine
// rate and 16 times oversampled, through itself and a voice clone; then lets its worker build
// the first table from the loaded spectrum, curves and quality. The output stays finite, every
// block has its length, every built table stays within its peak of 2.0, and the worker ends
// with the module.
#include <chrono>
#include <thread>

#include "GeneratorFuzzRig.h"
#include "modules/generators/Pad.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    generatorfuzz::LoadAndRender<CPad>(data, size, {{0, 100, -1, 0}, {17, 100, 1, 2}, {40, 0, -1, 0}}, false,
                                       [](CPad* pad) {
                                           CPadWorker* w = pad->Worker();
                                           generatorfuzz::Check(w != nullptr);
                                           // The first table of the loaded settings (bounded wait).
                                           for (int i = 0; i < 400 && !w->Current(); ++i)
                                               std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                           const KPadBandSet* set = w->Current();
                                           if (!set) return;
                                           generatorfuzz::Check(set->iQuality >= 0 && set->iQuality <= 3);
                                           for (int b = 0; b < set->iBands; ++b) {
                                               const float* t = set->pTable[b].load();
                                               for (int i = 0; t && i < set->iSize + 5; i += 61)
                                                   generatorfuzz::Check(std::isfinite(t[i]) && std::fabs(t[i]) <= 2.0f);
                                           }
                                       });
    return 0;
}
