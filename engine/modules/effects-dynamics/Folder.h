#pragma once
// CFolder: the module "Folder" (category "Effect"), a wave folder. The input, times an input
// gain ("mode": 0.5 "Soft", 1.0 "Hard") and plus the negated last output times "FBack", passes
// one to four folding stages in series ("Type" + 1). Each stage smooths its input with a fixed
// one-pole lowpass at a quarter of the sample rate and maps it through a sine whose phase is the
// smoothed signal times the fold depth (π/2 to π by "Folds") plus an offset (2 × "Symmetry");
// the sine is anti-aliased by its first antiderivative: the stage outputs the mean of the sine
// between the previous and the current phase. A 20 Hz DC blocker follows, and the result is
// mixed with the dry signal by "Amount" and doubled. With "HQ" the chain runs eight times per
// output sample on the held input and is decimated back by the core's KDownsampler.
//
// "Folds", "Symmetry", "Amount" and "FBack" hold a left and a right value; the "Antiphase"
// option of "Symmetry" mirrors the right channel's offset. Reset clears the stages and glides
// the left "Symmetry" from 0 back to its value over 1024 samples.
#include <cstdint>

#include "Downsampler.h"
#include "ModuleFrame.h"
#include "Ramp.h"

class CParam;
class CSignalBuffer;

class CFolder : public TModule<CFolder> {
public:
    CFolder();

    void Reset() override;
    CSignalBuffer* GetData(int n) override;

    static constexpr int kStages = 4;
    static constexpr int kOversampling = 8;

    struct DcBlocker {
        float w, y1, x1, r;
    };
    struct Stage {
        float scale, offset;
        double prevPhase, prevValue;   // the antiderivative -cos at the previous phase
        float coef, state;
    };

    CSignalBuffer* m_pInput;   // the block's input (not owned)
    CParam* m_pAmount;   // slot 0
    CParam* m_pFolds;   // slot 1
    CParam* m_pSymmetry;   // slot 2
    CParam* m_pFBack;   // slot 3
    CParam* m_pMode;
    DcBlocker m_Dc[2];
    CParam* m_pType;
    CParam* m_pHQ;
    KDownsampler m_Down[2];
    float m_fFeedback[2];   // the negated last DC-blocked value per channel
    KRamp m_Ramp[2][3];   // per channel: "Amount", "Folds", "Symmetry"
    Stage m_Stage[2][kStages];

private:
    template <bool HQ, int S, bool FB>
    void RenderFrames(const float* inL, const float* inR, float* outL, float* outR, int n, bool split, float gain,
                      uint32_t* peakL, uint32_t* peakR);
};
