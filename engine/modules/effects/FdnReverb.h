#pragma once
// The reverberator of the "Reverb" module.
//
// KReverb is the interface of a reverberator driven through float setters; AFdnReverb is its
// feedback delay network: 4 to 16 delay lines (sine-modulated reads with allpass
// interpolation), a one-pole damping lowpass per line (run in groups of four), a Householder
// mix of the lines followed by a rotation (line j feeds line j - 1, or j - 2 in mode 2), fixed
// early-reflection tap patterns with one diffuser per side, a lowpass/highpass shelf pair per
// input channel, and an output stage with a pre-delay line per side (which may feed back on
// itself), wet, a 32-sample fade-in, an equal-power pan and the dry mix. One engine takes one
// input sample and gives a left and a right sample.
//
// The owner calls, per block, the setters and then Update, which builds what is missing at the
// current sample rate and recomputes the line gains; per sample FilterInput, RenderSample and
// ApplyOutputStage. Nothing is rendered before the first Update.
//
// Memory: the lines live in memory the owner lends (LendStorage) when it lends some, else in
// blocks of their own. Lent memory lets the owner give one block to whichever engines are in
// use, sized on the main thread, so that switching engines on the audio thread allocates
// nothing; StorageFloats tells how much an engine needs at a rate.
#include <cstdint>

#include "DelayLines.h"
#include "FilterUtil.h"
#include "Memory.h"
#include "Ramp.h"

class KReverb {
public:
    // The four input filter units: channel A (the left input) lowpass and highpass, then
    // channel B (the right input) likewise.
    enum { kLowA, kHighA, kLowB, kHighB };

    KReverb();
    virtual ~KReverb();
    KReverb(const KReverb&) = delete;
    KReverb& operator=(const KReverb&) = delete;

    virtual void SetWet(float level) { m_Wet.SetTarget(level); }
    virtual void SetDry(float level) { m_Dry.SetTarget(level); }
    virtual void Update(float decaySeconds) { (void)decaySeconds; }
    // A fraction (0..1) of half a second; takes effect at the next Update.
    virtual void SetPredelay(float fraction) { m_fPredelay = fraction; }
    virtual void SetPan(float pan) { m_Pan.SetTarget(pan); }
    virtual void Reserved5() {}
    // Kept for the interface: the engines do not apply it.
    virtual void SetGain(float level) { m_Gain.SetTarget(level); }
    // Gains of the dry signal in the one-engine (mono sum) form.
    virtual void SetStereoGains(float left, float right)
    {
        m_fStereoGain[0] = left;
        m_fStereoGain[1] = right;
    }
    virtual void SetSizeFactor(float s) { m_fSizeFactor = 2.0f * s + 1.0f; }
    virtual void SetLengthOffset(int n) { m_iLengthOffset = n; }
    // Damping control c: 1 leaves the lines undamped, 0 damps most. Held to 0..1 (NaN counts
    // as 1): outside it the damping poles would leave the unit circle, and at c = -3/7 the
    // damping factor would divide by zero. The second value is not used.
    virtual void SetDamping(float c, float unused);
    virtual void SetFeedback(float f) { m_fFeedback = f; }
    virtual void SetSampleRate(float rate) { m_fSampleRate = rate; }
    virtual void SetEarly(float e) { m_fEarly = e; }
    virtual void SetRoomSize(float s) { m_fRoomSize = s; }
    virtual void SetModulation(bool on) { m_bModulation = on ? 1 : 0; }
    virtual void SetMode(int m) { m_iMode = m; }
    virtual void Clear() {}
    virtual void FreeLines() = 0;

    float m_fWork[2];   // the current left and right sample between the stages
    KShelfSection m_Unit[4];
    uint8_t m_bFilter;   // FilterInput filters (1 after construction)
    KRamp m_Dry;
    float m_fPredelay;
    KRamp m_Pan, m_Gain, m_Wet;
    float m_fStereoGain[2];
    float m_fSizeFactor;
    float m_fBuiltSizeFactor;   // the size factor of the last rebuild (-1 forces one)
    float m_fDamping;   // c
    float m_fFeedback;   // pre-delay feedback
    float m_fEarly;   // early-reflection amount
    float m_fRoomSize;
    uint8_t m_bModulation;
    int m_iMode;
    int m_iLengthOffset;
    float m_fSampleRate;
};

class AFdnReverb : public K_ALIGN<AFdnReverb, 6>, public KReverb {
public:
    enum { kMaxLines = 16, kMaxTaps = 20, kFadeSteps = 32, kPiece = 64 };

    // mode: early-reflection set, special lengths and rotation; lines N (4, 8, 12 or 16; other
    // counts are taken as the nearest of these below, at least 4); modulated lines M (in
    // groups of four); depths in samples and rates in Hz spread evenly over the lines.
    AFdnReverb(int mode, int lines, int modulated, int minDepth, int maxDepth, float minRate, float maxRate);
    ~AFdnReverb() override;

    void Update(float decaySeconds) override;
    void SetModulation(bool on) override;
    void Clear() override;
    void FreeLines() override;

    // The input filters on the two work samples (when the filter switch is on).
    void FilterInput();
    // One sample of early reflections and network for the input x.
    void RenderSample(float x, float* left, float* right) { Render(&x, 1, left, right); }
    // n samples (1 ... PieceLimit()) of early reflections and network for the inputs x, sample
    // for sample the same as n calls of RenderSample. A piece is short enough that no line reads
    // what the piece itself writes, so the lines are read for the whole piece first, then mixed,
    // then written. With gains from MoveGains (the decay time moving every sample), the lines
    // are damped with each sample's own and the diffuser reads are placed again before every
    // sample, as Update before each RenderSample would do.
    void Render(const float* x, int n, float* left, float* right, const float* movedA = nullptr,
                const float* movedB = nullptr);
    // While the decay time moves: before sample i the damping control becomes damping[i] (when
    // given) and the decay time decay[i], as SetDamping and Update would set them; each sample's
    // damping coefficients go to a[kMaxLines i + line] and b[kMaxLines i + line] for Render. The
    // pre-delay reads are the caller's (PlacePredelays before each ApplyOutputStage).
    void MoveGains(const float* decay, const float* damping, int n, float* a, float* b);
    // Whether MoveGains would give this engine the same gains as `other` (the same lines, rate
    // and gain state), and taking other's gain state after it moved.
    bool GainsLike(const AFdnReverb& other) const;
    void TakeGains(const AFdnReverb& other);
    // The longest piece Render takes now (at least 1, at most kPiece).
    int PieceLimit() const;
    // Pre-delay with feedback, wet, fade-in, pan and the dry mix, in place on left and right.
    void ApplyOutputStage(float* left, float* right, float dryLeft, float dryRight, bool useStereoGains);

    // Whether the four input filter units rest: no new cutoff, no gain glide, no type change
    // (FilterInput then only runs each unit's biquad).
    bool FiltersRest() const;
    // FilterInput on n pairs of inputs while the units rest: channel A into a, channel B into b.
    void FilterBlock(const float* inA, const float* inB, float* a, float* b, int n);
    // Whether wet, fade-in, pan and dry rest (no glide running).
    bool OutputRests() const;
    // ApplyOutputStage on n samples while the output stage rests (the same per sample); with
    // `place`, PlacePredelays before each sample.
    void OutputBlock(float* left, float* right, const float* dryLeft, const float* dryRight, int n, bool useStereoGains,
                     bool place);

    // The parts of Update that depend on the moment they run: the pre-delay reads (from the
    // pre-delay fraction), the diffuser reads, and the decay time with the line gains (recomputed
    // when it or the damping control moved). Update runs all three.
    void PlacePredelays();
    float PredelayOf(int side) const;   // the delay PlacePredelays asks of side 0 or 1
    void PlaceDiffusers();
    void SetDecayTime(float decaySeconds);

    // Floats of lent memory the engine's lines take at a sample rate (with the current mode,
    // line count and length offset).
    int64_t StorageFloats(float rate) const;
    // Frees the lines and lends the engine `floats` floats at `block` for the lines it builds
    // from now on (null: the lines take blocks of their own again). Lines that do not fit the
    // memory stay without a buffer and read silence.
    void LendStorage(float* block, int64_t floats);

    // Base lengths at 44.1 kHz for a mode and line count; returns the count written.
    static int BaseLengths(int mode, int lines, int* out);
    // The first candidate of e, e + 2, ... (e made odd) with no odd divisor from 3 up to its
    // square root; after 5000 rejected candidates the next one is taken whatever it is.
    static int SearchPrime(int e);
    // The line lengths at a rate: the base lengths scaled, offset and searched.
    void ComputePrimeLengths(float rate, int* out) const;
    // The early-reflection set (1..6) of a mode.
    static int EarlySet(int mode);
    // The line that line j's output feeds.
    int FeedTarget(int j) const;

    int m_iPrime[kMaxLines];
    float m_fBuiltRate;   // the sample rate of the last rebuild (0 forces one)
    float m_fDecay;   // T in seconds
    int m_iBase[kMaxLines];
    int64_t m_lDepth[kMaxLines];
    int64_t m_lDivisor[kMaxLines];
    float m_fRate[kMaxLines];   // Hz
    float m_fPhase[kMaxLines];   // degrees
    float m_fMix;   // -2 / N
    float m_fWeight;   // w
    float m_fSignLeft[kMaxLines], m_fSignRight[kMaxLines];
    float m_fGain[kMaxLines];   // g per line
    float m_fPole[kMaxLines];   // G per line
    int64_t m_lTapLeft[kMaxTaps], m_lTapRight[kMaxTaps];
    float m_fTapGainLeft[kMaxTaps], m_fTapGainRight[kMaxTaps];
    int m_iLines;   // N
    int m_iModulated;   // M
    int m_iTaps;
    int64_t m_lLongestTap;   // the longest early tap of either side
    // One block per group of four lines: the damping states, A = (1 - G) g and B = -G.
    struct alignas(16) DampBlock {
        float state[4];
        float a[4];
        float b[4];
        float spare[4];
    };
    DampBlock m_Damp[kMaxLines / 4];
    float m_fLastDamping, m_fLastDecay;   // inputs of the last gain computation (-1 forces one)
    int m_iHalfRate;   // half the rate at the last pre-delay set-up (-1 forces it)
    KRamp m_Fade;   // 32 steps

    // The lines themselves, and which of them are built (a freed line has no buffer).
    MSVRAP1ModDelayLine m_Line[kMaxLines];
    KSineLfo m_Lfo[kMaxLines];
    KDLine m_Pre[2];
    KAllpass m_Diffuser[2];
    MDelayLine m_EarlyLine;
    bool m_bLinesBuilt, m_bEarlyBuilt, m_bPreBuilt[2], m_bDiffuserBuilt[2];
    float* m_pStorage;   // lent memory, or null
    int64_t m_lStorageFloats;

private:
    // Where each line lies in lent memory at a rate (offsets in floats from the block start).
    struct Plan {
        int64_t pre[2], diffuser[2], early, line[kMaxLines], total;
        int half, diffuserLength, earlyLength, prime[kMaxLines];
    };
    void MakePlan(float rate, Plan* plan) const;
    // Early reflections: the piece's inputs into the early-reflection line, the taps summed and
    // diffused into earlyLeft and earlyRight; with `place` the diffuser reads are placed again
    // before every sample.
    void RenderEarly(const float* x, int n, float* earlyLeft, float* earlyRight, bool place);
    // The damped outputs of lines g ... g + 3 for n samples, sample by sample into out[4 i + k];
    // with kMoving the damping coefficients of sample i are a[16 i + line] and b[16 i + line].
    template <bool kMoving>
    void ReadGroup(int g, int n, float* out, const float* a, const float* b);
    void SetupEarlyReflections(float rate);
    void RecomputeGains(float rate);
};
