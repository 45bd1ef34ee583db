// Loads arbitrary bytes into an "Osc 1" the way a patch load does, then renders blocks at the
// engine rate and 16 times oversampled, with and without a pitch signal, and voice clones.
// Whatever the loaded values, the output stays finite and every block has its length.
#include "GeneratorFuzzRig.h"
#include "modules/generators/Oscillator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A note at the start of each block and one for voice 1 (the first clone); a Waveform
    // value outside 0..5 renders nothing. The editor's preview stays finite too.
    generatorfuzz::LoadAndRender<COscillator>(data, size, {{0, 100, -1, 0}, {17, 100, 1, 2}}, true,
                                              [](COscillator* osc) {
                                                  const CSignalBuffer* p = osc->m_pPreview;
                                                  for (int i = 0; p && i < p->m_iLength; ++i)
                                                      generatorfuzz::Check(std::isfinite(p->m_pLeft[i]));
                                              });
    return 0;
}
