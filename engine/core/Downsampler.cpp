#include "Downsampler.h"

#include <cstring>

namespace {
// Halfband allpass coefficients, kept in double precision and loaded as floats.
const double kStage1[2] = {0.10717216666456461, 0.5309043503319031};
const double kStage2[3] = {0.05574868081130205, 0.24305119574153072, 0.646699131192682};
const double kStage3[4] = {0.04189399199765617, 0.168903482439952, 0.39056077292116603,
                           0.7438957482684793};
const double kStage4[12] = {0.036681502163648017, 0.13654762463195794, 0.27463175937945444,
                            0.4231386174365671,   0.5610986978791953,  0.6775400499741618,
                            0.769741833863227,    0.8398896248496389,  0.892260818003879,
                            0.9315419599631839,   0.9620945483780842,  0.9878163707328959};

// Coefficient k of a group of four goes to lane k with its lowest bit flipped; missing
// coefficients are `fill`.
KFloat4 Group(const double* c, int count, int first, float fill)
{
    float lane[4] = {fill, fill, fill, fill};
    for (int k = 0; k < 4 && first + k < count; ++k) lane[k ^ 1] = (float)c[first + k];
    KFloat4 v = {lane[0], lane[1], lane[2], lane[3]};
    return v;
}
} // namespace

void KDownsampler::Init()
{
    std::memset((void*)this, 0, sizeof(KDownsampler));
    m_vStage4[1] = Group(kStage4, 12, 0, 0.0f);
    m_vStage4[3] = Group(kStage4, 12, 4, 0.0f);
    m_vStage4[5] = Group(kStage4, 12, 8, 0.0f);
    m_vStage3[1] = Group(kStage3, 4, 0, 0.0f);
    // The empty fourth slot of stage 2 holds 1.0: a section that passes its input unchanged.
    m_vStage2[1] = Group(kStage2, 3, 0, 1.0f);
    // Stage 1's empty slots hold 0: sections that delay by one step.
    m_vStage1[1] = Group(kStage1, 2, 0, 0.0f);
    m_pRing = m_fRing;
    m_iRingIndex = 0;
}

float KDownsampler::Decimate16()
{
    for (int j = 0; j < 8; ++j)
        m_fStage1Out[j] = StageStep<1>(m_vStage1, m_fRing[2 * j], m_fRing[2 * j + 1]);
    for (int j = 0; j < 4; ++j)
        m_fStage2Out[j] = StageStep<1>(m_vStage2, m_fStage1Out[2 * j], m_fStage1Out[2 * j + 1]);
    for (int j = 0; j < 2; ++j)
        m_fStage3Out[j] = StageStep<1>(m_vStage3, m_fStage2Out[2 * j], m_fStage2Out[2 * j + 1]);
    return StageStep<3>(m_vStage4, m_fStage3Out[0], m_fStage3Out[1]);
}

float KDownsampler::Decimate8(const float* in)
{
    for (int j = 0; j < 4; ++j)
        m_fStage2Out[j] = StageStep<1>(m_vStage2, in[2 * j], in[2 * j + 1]);
    for (int j = 0; j < 2; ++j)
        m_fStage3Out[j] = StageStep<1>(m_vStage3, m_fStage2Out[2 * j], m_fStage2Out[2 * j + 1]);
    return StageStep<3>(m_vStage4, m_fStage3Out[0], m_fStage3Out[1]);
}
