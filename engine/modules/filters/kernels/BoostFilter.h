#pragma once
// The kernel of the "Boost" effect: a bass and tone booster. Each stage adds a weighted
// one-pole lowpass of its input back to the input,
//
//     y = x + amount (c1 lowpass(x) + (c2 - 1) x),
//
// with the lowpass corner between a low and a high corner frequency, placed by the tone
// position (f = low (high / low)^tone), which also shapes the dry weight c2 = sqrt(0.95 - k tone).
// One or two identical stages run in series.
//
// Process arguments: mod1 and value1 the amount, value2 ... value4 the tone, low and high
// positions with their modulation signals mod2 ... mod4 (a signal replaces its block value
// sample by sample). Before every call the owner writes the corner ranges and map modes, the
// character and the stage count.
#include <xmmintrin.h>

#include "FilterCode.h"

class BoostFilter : public FilterCode {
public:
    // One boost stage.
    struct Stage {
        KFilterUtil util;   // its changed flag is set at every block; otherwise unused
        float a;   // one-pole coefficient
        float c1, c2;   // lowpass weight and dry weight
        float w;   // -2 pi low corner / sample rate
        float L;   // log2a(high corner) - log2a(low corner)
        float amount, tone;   // the values of the last update
        float z;   // lowpass state
        float lowHz, highHz;   // corners of the last update (120 and 5000 after a reset)
        int sampleRate;   // the engine's rate, copied at every block
    };

    BoostFilter();

    void SetMode(int mode);   // 0 "Boost"

    // Coefficients and lowpass state of both stages to 0, corners to 120 and 5000 Hz.
    void Reset() override;
    FilterCode* Clone() const override;
    void Process(int channel, const KFilterSignal* input, KFilterSignal* output, int count, const KFilterSignal* mod1,
                 float value1, float value2, float value3, float value4, const KFilterSignal* mod2,
                 const KFilterSignal* mod3, const KFilterSignal* mod4, const KFilterSignal* pitch, bool flag) override;
    KFilterUtil* GetFilterUtil() override { return &m_Stage[0].util; }
    // Both channels of a stereo block at once, as the "Boost" module runs them: this kernel on
    // channel 0 and `right` (its clone) on channel 1, each with its own block values (amount,
    // tone, low, high) and the modulation signals mod (amount, tone, low, high; each channel
    // reads its own). The result is Process on channel 0 with this kernel and on channel 1 with
    // `right`, sample for sample; the two lowpass recurrences run side by side.
    void ProcessPair(BoostFilter& right, const KFilterSignal* input, KFilterSignal* output, int count,
                     const KFilterSignal* const mod[4], const float leftValues[4], const float rightValues[4]);

    // The lowpass corner weight c1 and the tone weight k of a character (0 or 1).
    static float LowpassWeight(int character) { return character ? 0.77f : 0.97f; }
    static float ToneWeight(int character) { return character ? 0.86f : 0.65f; }

    Stage m_Stage[2];
    KRamp m_AmountRamp, m_ToneRamp, m_LowRamp, m_HighRamp;   // 64 steps
    uint8_t m_bCharacter;   // 0 or 1
    int m_iStageCount;   // stages run in series (1 or 2); 2 at construction
    float m_fLowMin, m_fHighMin, m_fLowMax, m_fHighMax;   // corner ranges in Hz
    float m_fLowLogRange, m_fHighLogRange;   // of the exponential corner maps
    int m_iLowMapMode, m_iHighMapMode;   // 0 quadratic, any other value exponential

private:
    // One corner map as the owner set it.
    struct CornerMap {
        float minHz, maxHz, logRange;
        int mapMode;
    };
    // The coefficients of one channel's block: per sample up to `moving`, held after it.
    struct BlockCoefficients {
        int moving;
        float a, amount, dry;   // held from `moving` on (dry = c2 - 1)
        alignas(16) float coefA[kFilterMaxBlock];
        alignas(16) float coefAmount[kFilterMaxBlock];
        alignas(16) float coefDry[kFilterMaxBlock];
        // The held values written into the samples [from, to).
        void Hold(int from, int to);
    };
    // Corner of four positions, Corner's arithmetic lane by lane.
    static __m128 Corner4(__m128 position, const CornerMap& map);
    // The one-pole coefficient a and the dry weight c2 - 1 of each of n samples whose four values
    // all come from signals (amount, tone, low and high positions), as the sample loop
    // computes them.
    static void ModulatedCoefficients(const float* const mod[4], int n, const CornerMap maps[2], float k, float rate,
                                      float* coefA, float* coefDry);
    // The block start (ramp targets, rates) and the coefficients of each of n samples from the
    // block values and the channel's modulation signals (null where absent); the stages keep the
    // values of the block's last sample.
    void PrepareBlock(const float* const mod[4], const float values[4], int n, BlockCoefficients& c);
    int StageCount() const { return m_iStageCount < 1 ? 1 : (m_iStageCount > 2 ? 2 : m_iStageCount); }
    // n samples through one or two stages (weight c1) with the block's coefficients, the
    // lowpass states and the block peak carried in and out.
    template <int Stages>
    static void RunStages(const float* in, float* out, int n, const BlockCoefficients& c, float c1, float& z0,
                          float& z1, uint32_t& peak);
    // The same on two channels in lanes 0 and 1 (each lane the arithmetic of RunStages).
    template <int Stages>
    static void RunStagesPair(const float* inL, const float* inR, float* outL, float* outR, int n, BlockCoefficients& l,
                              BlockCoefficients& r, __m128 c1, __m128& z0, __m128& z1, uint32_t peak[2]);
    // Corner frequency of a position on one corner map (positions above 1 count as 1).
    static float Corner(float position, float minHz, float maxHz, float logRange, int mapMode);
};
