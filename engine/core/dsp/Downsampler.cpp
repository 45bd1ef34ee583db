#include "Downsampler.h"

#include <cstring>

namespace {
// Halfband allpass coefficients, kept in double precision and loaded as floats.
const double kStage1[2] = {0.10717216666456461, 0.5309043503319031};
const double kStage2[3] = {0.05574868081130205, 0.24305119574153072, 0.646699131192682};
const double kStage3[4] = {0.04189399199765617, 0.168903482439952, 0.39056077292116603, 0.7438957482684793};
const double kStage4[12] = {0.036681502163648017, 0.13654762463195794, 0.27463175937945444, 0.4231386174365671,
                            0.5610986978791953,   0.6775400499741618,  0.769741833863227,   0.8398896248496389,
                            0.892260818003879,    0.9315419599631839,  0.9620945483780842,  0.9878163707328959};

// Coefficient k of a group of four goes to lane k with its lowest bit flipped; missing
// coefficients are `fill`.
KFloat4 Group(const double* c, int count, int first, float fill)
{
    float lane[4] = {fill, fill, fill, fill};
    for (int k = 0; k < 4 && first + k < count; ++k) lane[k ^ 1] = (float)c[first + k];
    KFloat4 v = {lane[0], lane[1], lane[2], lane[3]};
    return v;
}
}   // namespace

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

namespace {

// A stage's vectors held in locals while it runs (memories m0..mG, coefficients c0..cG-1),
// so that the steps chain through registers rather than through the record.
template <int G>
struct Stage {
    KFloat4 v[2 * G + 1];
    explicit Stage(const KFloat4* p)
    {
        for (int i = 0; i < 2 * G + 1; ++i) v[i] = p[i];
    }
    void Save(KFloat4* p) const
    {
        for (int g = 0; g <= G; ++g) p[2 * g] = v[2 * g];
    }
    float Step(float x0, float x1) { return KDownsampler::StageStep<G>(v, x0, x1); }
};

}   // namespace

float KDownsampler::Decimate16()
{
    Stage<1> s1(m_vStage1);
    float r1[8];
    for (int j = 0; j < 8; ++j) r1[j] = s1.Step(m_fRing[2 * j], m_fRing[2 * j + 1]);
    s1.Save(m_vStage1);
    std::memcpy(m_fStage1Out, r1, sizeof r1);
    return Decimate8(r1);
}

float KDownsampler::Decimate8(const float* in)
{
    Stage<1> s2(m_vStage2);
    float r2[4];
    for (int j = 0; j < 4; ++j) r2[j] = s2.Step(in[2 * j], in[2 * j + 1]);
    s2.Save(m_vStage2);

    Stage<1> s3(m_vStage3);
    float r3[2];
    for (int j = 0; j < 2; ++j) r3[j] = s3.Step(r2[2 * j], r2[2 * j + 1]);
    s3.Save(m_vStage3);

    Stage<3> s4(m_vStage4);
    const float out = s4.Step(r3[0], r3[1]);
    s4.Save(m_vStage4);

    std::memcpy(m_fStage2Out, r2, sizeof r2);
    std::memcpy(m_fStage3Out, r3, sizeof r3);
    return out;
}
