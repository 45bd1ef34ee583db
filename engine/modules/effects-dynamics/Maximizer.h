#pragma once
// "Maximizer" (category "Effect"): a loudness enhancer. Each channel runs through a network of
// two integrators whose signals serve as a low band, an (inverted) middle band and a high
// band; "LowC" (Low Contour) lifts the low band by 3 to 13 dB, "Process" the high band by as
// much, times a slow headroom factor that "Peak" (Peak Detector) pulls down on loud input, and
// "Amount" mixes the result with the dry signal. All four are stereo parameters: when their
// two values differ, or a stereo source modulates one of them, a stereo output runs each
// channel with its own values (the right values read the right-channel slots 40..43).
//
// Rendering runs on the audio thread without allocating; construction and loading where the
// patch model does them.
#include "ModuleFrame.h"
#include "Ramp.h"

class CParam;
class CSignalBuffer;

// The filter network of one channel (lane 0) or two channels sharing their values (lanes 0
// and 1), with the values its coefficients were computed from.
struct KMaximizerProcessor {
    // The state of one channel.
    struct Lane {
        float y2 = 0.0f;   // second integrator (low band)
        float y1 = 0.0f;   // first integrator (middle band, inverted)
        float u = 0.0f;   // high band
        float prevU = 0.0f;
        float prevY1 = 0.0f;
        float h = 1.0f;   // headroom factor
    };

    float m_fLow = 0.0f, m_fProcess = 0.0f, m_fPeak = 0.0f;   // the values, 0..1
    float m_fA0 = 0.0f, m_fA1 = 0.0f;   // first integrator
    float m_fB0 = 0.0f, m_fB1 = 0.0f;   // second integrator
    float m_fSmoothIn = 0.0003f, m_fSmoothMemory = 0.9997f;   // headroom smoother
    float m_fLowGain = 1.0f, m_fHighGain = 1.0f;   // 2^((10 l + 3) / 6), 2^((10 p + 3) / 6)
    float m_fPeakFactor = 0.0f;   // 10 k
    Lane m_Lane[2];

    // The integrator coefficients of a sample rate, for both integrators.
    void SetRate(int rate);
    // Gains and peak factor from the three values (each 0..1).
    void SetValues(float low, float process, float peak);
    // Lanes back to silence: integrators 0, headroom 1.
    void ClearState();
    // A lane that holds a value that is not a number starts over.
    void Repair();

    // One sample x of a lane, mixed with the dry sample by amount.
    float Run(int lane, float x, float amount)
    {
        Lane& s = m_Lane[lane];
        const float level = 1.0f - m_fPeakFactor * (x < 0.0f ? -x : x);
        s.h = s.h * m_fSmoothMemory + (level > 0.0f ? level : 0.0f) * m_fSmoothIn;
        s.y1 = s.y1 + m_fA0 * s.u + m_fA1 * s.prevU;
        s.prevU = s.u;
        s.y2 = s.y2 + m_fB0 * s.y1 + m_fB1 * s.prevY1;
        s.prevY1 = s.y1;
        s.u = x + 1.5f * s.y1 - s.y2;
        return x + amount * (s.y1 - x + m_fLowGain * s.y2 + m_fHighGain * s.h * s.u);
    }
};

class CMaximizer : public TModule<CMaximizer> {
public:
    CMaximizer();

    void Reset() override;
    CSignalBuffer* GetData(int n) override;

    enum { kSlotAmount, kSlotLow, kSlotProcess, kSlotPeak, kSlots };
    static constexpr int kRightSlot = 40;   // the right-channel slots 40..43

    KRamp m_Left[kSlots];   // the first (left) values of "Amount", "LowC", "Process", "Peak"
    CSignalBuffer* m_pInput;   // the input of the current block
    KMaximizerProcessor m_Processor[2];   // both channels or the left; the right when split
    KRamp m_Right[kSlots];   // the second (right) values
    CParam* m_pAmount;
    CParam* m_pLow;
    CParam* m_pProcess;
    CParam* m_pPeak;

private:
    template <bool Split>
    void Render(const float* inL, const float* inR, float* outL, float* outR, int frames, uint32_t* peakL,
                uint32_t* peakR);
};
