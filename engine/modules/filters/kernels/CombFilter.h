#pragma once
// The kernels of the "Comb" and "Allpass" modules: a feedback comb and a Schroeder allpass on
// a 6000-sample Hermite delay line, tuned by a frequency position on the line's frequency map
// or, under key tracking, by the voice's pitch. The delay, the loop gain and the polarity
// glide through ramps; the damping is a one-pole lowpass inside the loop.
//
// Process arguments: value1 the frequency ("Freq", or "Scale" under key tracking; for the
// comb an offset to the base frequency its cutoff ramp smooths from m_pCutoffParam), value2
// "Fback", value3 "Damp", value4 "Polarity", with their modulation signals; pitch the voice
// pitch in Hz per sample; flag the key-tracking switch.
#include "FilterCode.h"
#include "KDLine_Hermite.h"

constexpr int kDelayLoopLength = 6000;   // samples of the delay line
constexpr float kMaxLoopDelay = 6000.0f;   // the delay read never exceeds the line

// The signals of one Process call resolved for one channel.
struct KLoopSignals {
    KLoopSignals(int channel, const KFilterSignal* input, KFilterSignal* output, const KFilterSignal* mod1,
                 const KFilterSignal* mod2, const KFilterSignal* mod3, const KFilterSignal* mod4,
                 const KFilterSignal* pitch)
        : in(FilterChannel(input, channel)), out(FilterChannel(output, channel)), m1(FilterChannel(mod1, channel)),
          m2(FilterChannel(mod2, channel)), m3(FilterChannel(mod3, channel)), m4(FilterChannel(mod4, channel)),
          pm(FilterChannel(pitch, channel)),
          pshift(!pitch || pitch->m_iOversamplingLog2 < 0
                     ? 0
                     : (pitch->m_iOversamplingLog2 > 4 ? 4 : pitch->m_iOversamplingLog2))
    {
    }
    float Pitch(int i) const { return pm ? pm[i << pshift] : 0.0f; }
    const float* in;
    float* out;
    const float *m1, *m2, *m3, *m4, *pm;
    int pshift;
};

// What the comb and the allpass share: the delay line (Line: KComb2 or KAllpass2, kDelayLoopLength
// samples) and the ramps of the delay, the loop gain and the polarity.
template <class Line>
class DelayLoopCode : public FilterCode {
public:
    explicit DelayLoopCode(const char* name);
    ~DelayLoopCode() override;

    void SetMode(int mode);   // 0 "Lowpass"

    // Clears the line; the delay, feedback and polarity ramps take their next targets at once.
    void Reset() override;
    KFilterUtil* GetFilterUtil() override { return m_pLine; }
    // The line's samples: made (then Reset, as a new kernel) and given back; the line keeps its
    // map. Without them the loop reads 0 and drops what it writes. A kernel built while a box
    // builds its candidates starts without them.
    void PrepareResources() override;
    void ReleaseResources() override;
    // One block of one channel: with a line and an output, the block's signals resolved for the
    // channel and at most kFilterMaxBlock samples go to RunBlock on the line's current map.
    void Process(int channel, const KFilterSignal* input, KFilterSignal* output, int count, const KFilterSignal* mod1,
                 float value1, float value2, float value3, float value4, const KFilterSignal* mod2,
                 const KFilterSignal* mod3, const KFilterSignal* mod4, const KFilterSignal* pitch, bool flag) final;

    Line* m_pLine;
    KRamp m_DelayRamp;
    KRamp m_FeedbackRamp;   // "Fback"
    KRamp m_PolarityRamp;   // "Polarity"

protected:
    // The block after Process's checks: n samples (0 ... kFilterMaxBlock) of the signals s, the
    // values and the key-tracking flag as Process has them.
    virtual void RunBlock(int channel, const KLoopSignals& s, KFilterSignal* output, int n, float value1,
                          float value2, float value3, float value4, bool flag) = 0;
};

class CombFilter : public DelayLoopCode<KComb2> {
public:
    CombFilter() : DelayLoopCode("Comb") {}

    // The base-frequency ramp keeps its state over a Reset.
    FilterCode* Clone() const override { return FilterNewWithMode<CombFilter>(m_iMode); }

    // The delay in samples for a frequency position p (key tracking off) or a scale p of the
    // pitch (key tracking on): SR / Hz with Hz held within SR/2001 ... 0.48 SR. The delay ramp
    // takes 2 steps per block.
    float DelayTarget(float p, bool keyTrack, const float* pitch, float pitchHz) const;

private:
    void RunBlock(int channel, const KLoopSignals& s, KFilterSignal* output, int n, float value1, float value2,
                  float value3, float value4, bool flag) override;
};

class AllpassFilter : public DelayLoopCode<KAllpass2> {
public:
    AllpassFilter() : DelayLoopCode("Allpass") {}

    FilterCode* Clone() const override { return FilterNewWithMode<AllpassFilter>(m_iMode); }

    // The delay in samples: SR / Hz with Hz held within SR/2001 ... SR/2, so that the loop
    // never reads across the newest sample into the oldest. The delay ramp takes 256 steps
    // per block.
    float DelayTarget(float p, bool keyTrack, const float* pitch, float pitchHz) const;

private:
    void RunBlock(int channel, const KLoopSignals& s, KFilterSignal* output, int n, float value1, float value2,
                  float value3, float value4, bool flag) override;
};
