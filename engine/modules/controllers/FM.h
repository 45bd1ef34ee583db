#pragma once
// CFM, the "FM" module (category "Controller"): one operator oscillator at a ratio of the note
// frequency it receives, turned into a modulation signal.
//
// Modes 0 "FMLin", 1 "FMExp" and 2 "PM" sit after the oscillators they modulate: each block the
// operator signal is rendered first and handed upstream as the pitch signal (linear or
// exponential frequency modulation) or as the phase-offset signal (phase modulation); then the
// input chain is pulled and its output passed on. Modes 3 "ModLin", 4 "ModExp" and 5 "ModPM"
// output the operator signal itself. "HQ" renders the three FM modes at 16 times the rate.
// In the exponential modes the average pitch rise of the modulation is removed analytically
// ("ExS", from Bessel polynomials and mean-correction tables) or by a DC blocker ("DC").
//
// Rendering runs on the audio thread; construction and Load on the main thread.
#include <cstdint>

#include "ModuleFrame.h"
#include "Ramp.h"

class CParam;
class CSignalBuffer;

constexpr int kFMTableSize = 1024;
constexpr double kFMTableStepsPerOctave = 93.0;

// The ratio between the cycle mean of 2^(D w) for the operator's own square, saw (and ramp) and
// triangle shapes and the mean for the ideal shape (cosh x for the square, sinh x / x for the
// others, x = D ln 2), at D = k / 93 octaves for entry k; computed once from that definition.
struct FMMeanTables {
    double square[kFMTableSize];
    double saw[kFMTableSize];
    double triangle[kFMTableSize];
};
const FMMeanTables& GetFMMeanTables();
// Linear interpolation of a table at position u (0..1023).
double FMTableAt(const double* table, double u);
// The modified Bessel function I0 by the polynomials of Abramowitz and Stegun 9.8.1 and 9.8.2.
double FMBesselI0(double x);
// When set, the operator takes the C library's sine and cosine instead of its own two-lane
// ones (which agree within 1e-15): the reference the tests compare renders with.
extern bool g_bFMLibrarySine;
// The operator frequency ratio of "Ratio" r (-1..1): 1 + 31 r above 0, 1 / (1 - 31 r) below,
// whole numbers and whole reciprocals with "Harm".
float FMRatio(float r, bool harmonic);

class CFM : public TModule<CFM> {
public:
    enum { kModeFMLin, kModeFMExp, kModePM, kModeModLin, kModeModExp, kModeModPM };
    enum { kWaveSaw, kWaveSqr, kWaveTri, kWaveRamp, kWaveSine };

    CFM();
    ~CFM() override;

    void Load(CStorage* storage) override;
    void Reset() override;
    CSignalBuffer* GetData(int n) override;

    double m_dNoteFreq;   // the last note-on taken (0 = none)
    float m_fLastOut;
    float m_fRatio;
    float m_fIndex;   // "ModIndex" after the alias limit
    float m_fDcLevel;   // the DC blocker's output (the removed average)
    int m_iHeldNotes;
    float m_fExtModCoef, m_fExtModState;
    float m_fFeedbackCoef, m_fFeedbackState;
    float m_fDcState, m_fDcCoef;

    CParam* m_pRatio;   // slot 0
    CParam* m_pFreq;   // slot 2
    CParam* m_pModIndex;   // slot 1
    CParam* m_pPhase;   // slot 3
    CParam* m_pHarm;
    CParam* m_pWave;
    CParam* m_pAA;
    CParam* m_pDC;
    CParam* m_pAdv;
    CParam* m_pExtMod;   // slot 4
    CParam* m_pExtMix;   // slot 5
    CParam* m_pPolar;   // slot 6
    CParam* m_pFeedback;   // slot 7
    CParam* m_pMode;
    CParam* m_pTZ;
    CParam* m_pIni;
    CParam* m_pExS;
    CParam* m_pHQ;
    CParam* m_pPMF;
    int m_iDcMemo;   // the last "DC" state (-1 after Reset)

    KRamp m_RatioRamp, m_IndexRamp, m_FreqRamp, m_PhaseRamp;
    int m_iModeMemo;   // the mode of the previous block (-1 after Reset)
    float m_fFeedbackIn;
    float m_fExpDepth;   // D of the exponential modes
    KRamp m_ExtModRamp, m_ExtMixRamp, m_PolarRamp, m_FeedbackRamp;
    CParam* m_pTrig;

    CSignalBuffer* m_pInputSignal;   // the input pulled in the last block (not owned)
    CSignalBuffer* m_pOperator;   // the operator signal, up to 16 x 256 samples (owned)
    float m_fSlopeScale;
    float m_fIncrement;
    double m_dCos, m_dSin;
    float m_fPhase;
    float m_fPhaseOffset;
    double m_dRect, m_dRectPrev, m_dDiff, m_dDiffPrev;

    // Kept between recomputations of the exponential depth: the ratio x index x polarity x
    // multiplier it was computed for, the cycle mean M' and the pitch correction X.
    float m_fDepthKey;
    int m_iDepthWave;
    float m_fMean;
    float m_fExpSync;

private:
    void RestartOperator();
    void ComputeExpDepth(float ratio, float index, float polar, float im, int wave, bool expSync);
};
