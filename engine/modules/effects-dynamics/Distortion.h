#pragma once
// CDistortion: the module "Distortion" (category "Effect"). Per channel the input first passes a
// reducer (a quantiser of 1 to 32 bits, fractional depths included, and a sample-and-hold whose
// rate falls to one new sample per 127 frames), then one of nine waveshapers driven by "Drive",
// optionally at eight times the sample rate ("HQ") between two second-order lowpass sections,
// and is finally mixed with the untouched input by "Amount" and scaled by "Out".
//
// "Drive", "Amount", "Bits" and "Rate" hold a left and a right value; the channels run apart
// (per-channel mode) when any of them holds two different values or is modulated by a
// two-channel source. The "Antiphase" option of "Bits" rounds the channels with offsets 0.75 and
// 0.25 instead of 0.5; that of "Rate" runs the right hold phase half a period after the left.
#include <cstdint>

#include "ModuleFrame.h"
#include "Ramp.h"

class CParam;
class CSignalBuffer;

class CDistortion : public TModule<CDistortion> {
public:
    CDistortion();

    CSignalBuffer* GetData(int n) override;

    static constexpr int kTypes = 9;
    // The shaper names of "DistType" 0..8; the last one is reached only through a stored value
    // or automation.
    static const char* const kTypeNames[kTypes];
    // The shaper a "DistType" value selects (truncated, bounded to 0..8; NaN gives 0).
    static int TypeOf(float value);
    // One sample through shaper `type` with drive d (0..1).
    static float Shape(int type, float u, float d);

    // The reducer of one channel.
    struct Reducer {
        KRamp bits;   // bit depth, 64 steps
        KRamp rate;   // hold rate, 64 steps
        float held;   // the held sample
        float phase;   // hold phase, in [0, 1)
        float offset;   // rounding offset of the quantiser
        double scale;   // 2^bits
    };
    // One biquad section's memories.
    struct Section {
        float x1, x2, y1, y2;
    };

    CParam* m_pAmount;   // slot 1
    CParam* m_pDrive;   // slot 0
    CParam* m_pBits;   // slot 2
    CParam* m_pRate;   // slot 3
    CParam* m_pType;
    CParam* m_pHQ;

    KRamp m_DriveBlock[2];   // left, right: 256 steps, set once per block
    KRamp m_DriveFrame[2];   // left, right: 64 steps, retargeted every frame
    Reducer m_Reducer[2];
    int m_iFactor;   // oversampling factor of the current block (1 or 8)
    int m_iDesignedFactor;   // factor of the last filter design (-1: none)
    float m_fA1, m_fA2, m_fB0, m_fB1, m_fB2;
    Section m_Up[2];   // upsampling, left and right
    Section m_Down[2];   // downsampling, left and right
    bool m_bSteadySplit = false;   // the current block runs in per-channel mode

private:
    template <int Type, int Factor>
    void RenderFrames(const float* inL, const float* inR, float* outL, float* outR, int n, bool split, uint32_t* peakL,
                      uint32_t* peakR);
    template <int Type, int Factor>
    void RenderSteady(const float* inL, const float* inR, float* outL, float* outR, int n, uint32_t* peakL,
                      uint32_t* peakR);
    bool IsSteady(bool split, bool stereoOut) const;
    template <int Type>
    void RenderType(const float* inL, const float* inR, float* outL, float* outR, int n, bool split, uint32_t* peakL,
                    uint32_t* peakR);
    void DesignFilter(int factor);
};
