// Reads arbitrary bytes as a WAV file into the 1024 harmonics, as the "Additive" and "Pad"
// panels' import does. A file is either refused, leaving the harmonics exactly as they were,
// or replaces them with finite amplitudes and phases within 0..1.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "MsgBox.h"
#include "modules/generators/Additive.h"
#include "panels/generators/WaveformImport.h"

namespace {

int Quiet(const char*, const char*, const char**, int)
{
    return 1000;
}

void Check(bool ok)
{
    if (!ok) std::abort();
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MsgBoxSetCallback(&Quiet);
    static CAdditiveData harmonics;
    for (int i = 0; i < harmonics.m_iCount; i++) {
        harmonics.m_pValuesA[i] = 3.0f;
        harmonics.m_pValuesB[i] = 2.0f;
    }
    harmonics.m_bChanged = 0;
    if (!ImportWaveImage(data, size, &harmonics)) {
        Check(harmonics.m_bChanged == 0);
        for (int i = 0; i < harmonics.m_iCount; i++)
            Check(harmonics.m_pValuesA[i] == 3.0f && harmonics.m_pValuesB[i] == 2.0f);
        return 0;
    }
    Check(harmonics.m_bChanged == 1);
    for (int i = 0; i < harmonics.m_iCount; i++) {
        Check(std::isfinite(harmonics.m_pValuesA[i]) && harmonics.m_pValuesA[i] >= 0.0f);
        Check(harmonics.m_pValuesB[i] >= 0.0f && harmonics.m_pValuesB[i] <= 1.0f);
    }
    return 0;
}
