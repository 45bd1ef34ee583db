#pragma once
// The "Phaser" module of the "Effect" category: one to eight first-order allpass stages whose
// corner is swept by "LDelay" / "RDelay", the chain's output fed back into its input by
// "Fback" (negated with "Neg FBack") and added to the dry signal at "Amount".
//
// The sweep is not generated here: a modulation source on "LDelay" and "RDelay" moves the
// notches. A position d in -1 ... 1 puts the corner at f = lower + (d + 1) / 2 x (upper -
// lower), normalised to the sample rate. The upper corner is 1750 Hz at every rate; the lower
// one is a fixed fraction of the rate, 220 / 44100 (220 Hz at 44.1 kHz, 479 Hz at 96 kHz), so a
// stored patch keeps its lower sweep corner where it was made relative to the rate; positions outside the range extrapolate, with f held at 1e-5 and above so the allpass
// coefficient (1 - f) / (1 + f) stays below 1. With "AntiPhase" on the right channel takes the
// right position negated. "Type" + 1 stages, held to 1 ... 8.
//
// Per block the module picks one of three straight sample loops: mono (one output channel),
// shared (both channels from the left feedback and amount) and split (their two values differ,
// or a two-channel signal modulates one of them). Nothing is allocated while rendering.
#include "ModuleFrame.h"

// One channel's allpass chain, its states and the samples inside it in double.
struct KPhaserChannel {
    enum { kMaxStages = 8 };
    float m_fLower;   // corner at position -1, normalised to the rate
    float m_fUpper;   // corner at position +1
    int m_iStages;   // 1 ... 8
    float m_fSweep;   // the position the coefficient belongs to
    float m_fCoefficient;
    uint8_t m_bValid;   // the coefficient matches m_fSweep and the corners
    double m_dState[kMaxStages];
    double m_dFeedback;   // the last stage's output of the previous sample

    void Clear();
    // The coefficient of a sweep position on the current corners.
    float CoefficientOf(float d) const;
    // One sample: the chain's input is x plus the previous output times `feedback`; returns
    // amount x the chain's output + x.
    float Process(float x, float d, float feedback, float amount);
};

class CPhaser : public TModule<CPhaser> {
public:
    enum { kSilenceFrames = 256 };
    enum { kSlotLeft, kSlotRight, kSlotFback, kSlotAmount };
    static constexpr float kLowerCorner = 0.004988662f;   // 220 / 44100, at every rate
    static constexpr float kUpperHz = 1750.0f;   // 3500 x 0.5
    static constexpr float kSmallestCorner = 1e-5f;
    static constexpr float kLargestCorner = 1e4f;

    CPhaser();

    void Reset() override;
    CSignalBuffer* GetData(int n) override;

    // The stage count of a "Type" value: its integer part plus one, held to 1 ... 8 (NaN: 1).
    static int StagesOf(float type);

    CSignalBuffer* m_pInput;
    CParam* m_pLDelay;
    CParam* m_pRDelay;
    CParam* m_pFeedback;
    CParam* m_pAmount;
    CParam* m_pType;
    CParam* m_pAntiPhase;
    CParam* m_pNegFeedback;
    KPhaserChannel m_Channel[2];
    KRamp m_Feedback, m_Amount, m_FeedbackRight, m_AmountRight;

private:
    struct Block;
    template <int kForm, bool kModulated>
    void Render(Block& b);
};
