#pragma once
// The "Comb" and "Allpass" modules of the "Filter" category: a damped feedback comb and a
// damped Schroeder allpass on a Hermite delay line, tuned by "Freq" (a position on the
// 10 ... 22000 Hz map) or, with "KybdTrk" on, by the played note times 1 + "Scale". "Fback"
// is the loop gain, "Damp" a one-pole lowpass in the loop, "Polarity" a factor on the loop
// gain (the comb takes no feedback from a negative product).
//
// Each holds one kernel (mode 0 "Lowpass") and its clone for the second channel. Rendering
// runs on the audio thread without allocating; construction and loading on the main thread.
#include "Filter.h"
#include "ModuleFrame.h"

class CDelayLoopFilter : public CFilter {
public:
    CSignalBuffer* GetData(int n) override;

    CParam* m_pFreq;   // "Freq": frequency position
    CParam* m_pFback;   // "Fback": loop gain
    CParam* m_pDamp;   // "Damp": damping
    CParam* m_pPolarity;   // "Polarity": factor on the loop gain
    CParam* m_pKybdTrk;   // "KybdTrk": key tracking switch
    CParam* m_pScale;   // "Scale": the note frequency times 1 + Scale under key tracking

protected:
    // Creates the parameters and installs the kernel; comb selects the comb's value rules.
    CDelayLoopFilter(bool comb, FilterCode* kernel);

private:
    void RunChannel(int channel, CSignalBuffer* input, CSignalBuffer* output, int n, CParam* freq,
                    const float values[4], CSignalBuffer* const signals[4], CSignalBuffer* pitch, bool keyTrack);

    bool m_bComb;
};

// "Comb"
class CCombFilter : public TModule<CCombFilter, CDelayLoopFilter> {
public:
    CCombFilter();
};

// "Allpass"
class CAllpassFilter : public TModule<CAllpassFilter, CDelayLoopFilter> {
public:
    CAllpassFilter();
};
