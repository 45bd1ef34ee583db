// Loads arbitrary bytes into an "Additive" the way a patch load does, then renders blocks at
// the engine rate and 16 times oversampled, with and without a pitch signal, and a voice
// clone. Whatever the loaded values and harmonic data, the output and the editor's display
// cycle stay finite and every block has its length.
#include "GeneratorFuzzRig.h"
#include "modules/generators/Additive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    generatorfuzz::LoadAndRender<CAdditive>(data, size, {{0, 100, -1, 0}, {17, 100, 1, 2}, {30, 0, -1, 1}}, false,
                                            [](CAdditive* a) {
                                                const CSignalBuffer* d = a->m_pDisplay;
                                                for (int i = 0; d && i < d->m_iLength; ++i)
                                                    generatorfuzz::Check(std::isfinite(d->m_pLeft[i]));
                                                generatorfuzz::Check(a->m_Data.m_iCount == kAdditiveHarmonics);
                                            });
    return 0;
}
