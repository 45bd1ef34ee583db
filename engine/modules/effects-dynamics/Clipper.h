#pragma once
// CClipper: the module "SoftClip" (category "Effect"), a soft-knee clipper. The input times a
// drive gain (0.5 x 10^("Drive" - 1)) passes a symmetric curve that is linear up to a knee
// point k and then bends toward a ceiling f ("Thres", -20..0 dB) that it never exceeds; "Soft"
// puts the knee 0..6 dB below the ceiling. The clipped signal is scaled by a makeup factor of 2
// ("AutoGain" divides it by the ceiling), can be replaced by what the curve removed ("Diff"),
// and is mixed with the dry input by "Amount".
//
// The distortion section (the "Dist" switch) blends, from the knee on and growing with the
// depth into the knee, toward a quantised copy of the clipped signal: 2^(16 "Bits"^2) levels
// per unit of output, offset by "Bias" (the "Antiphase" option of "Bits" floors the channels a
// half step apart), plus optional noise of "Noise" steps times its "Range" factor.
//
// Nine derived values (ceiling, knee, makeup, drive gain, blend, levels, the two offsets, noise)
// follow their targets through ramps that are retargeted every output sample, so they approach
// exponentially, 1/256 of the way per step (the right offset 1/64). With "HQ" every output
// sample is eight sub-samples of the held input, the ramps stepping once per sub-sample, and
// the core's KDownsampler decimates them back. Ramps, noise and decimators are never reset.
#include <cstdint>

#include "Downsampler.h"
#include "ModuleFrame.h"
#include "Ramp.h"

class CParam;
class CSignalBuffer;

class CClipper : public TModule<CClipper> {
public:
    CClipper();

    CSignalBuffer* GetData(int n) override;

    static constexpr int kOversampling = 8;

    // The derived-value ramps.
    enum {
        kCeiling,   // f
        kKnee,   // k
        kMakeup,   // m
        kDriveGain,   // h
        kBlend,   // b
        kLevels,   // q
        kOffsetLeft,   // oL
        kOffsetRight,   // oR (64 steps)
        kNoise,   // z
        kDerived
    };

    // The factor of the "Range" choice of "Noise": "1", "2", "4", "8"; any other index 1.
    static float RangeFactor(int rangeIndex);

    KDownsampler m_Down[2];
    KRamp m_Ramp[kDerived];
    uint32_t m_uNoise;   // the noise generator, x 16807 per draw
    bool m_bAutoGain, m_bDiff;   // the switches of the current block
    CSignalBuffer* m_pInput;   // the block's input (not owned)
    float m_fDrive, m_fThres, m_fSoft, m_fNoiseValue, m_fDist, m_fBits, m_fBias;
    KRamp m_AmountRamp;
    CParam* m_pDrive;   // slot 0
    CParam* m_pThres;   // slot 1
    CParam* m_pSoft;   // slot 2
    CParam* m_pNoise;   // slot 3
    CParam* m_pDistAmount;   // slot 4, the "Dist" knob
    CParam* m_pBits;   // slot 5
    CParam* m_pBias;   // slot 6
    CParam* m_pAmount;   // slot 7
    CParam* m_pDistOn;   // the "Dist" switch
    CParam* m_pAutoGain;
    CParam* m_pDiff;
    CParam* m_pHQ;

private:
    template <bool Dist, bool HQ>
    void RenderFrames(const float* inL, const float* inR, float* outL, float* outR, int n, uint32_t* peakL,
                      uint32_t* peakR);
};
