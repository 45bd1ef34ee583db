#pragma once
// "Control": makes one voice-related quantity available as a modulation signal, one float per
// frame: the logarithm of the voice's pitch signal ("Frequency", 0.1 log2 Hz, so 1024 Hz gives
// 1.0), the voice's phase signal ("Phase", mapped from -1..1 to 0..1), a note gate
// ("Trigger") or the last note number ("Note", 0..1). The source is smoothed, scaled, mapped
// to a unipolar or bipolar range, multiplied by "Polarity" and offset by "Bias". A voice clone
// follows its own voice's signals and notes.
#include <cstdint>

#include "ModuleFrame.h"
#include "Ramp.h"

class CParam;

class CControlSignal : public TModule<CControlSignal> {
public:
    CControlSignal();

    void Reset() override;
    CSignalBuffer* GetData(int n) override;

    // Sources of "Signal"; 4 selects nothing.
    enum Source { kFrequency = 0, kPhase = 1, kTrigger = 2, kNote = 3, kNone = 4 };

    // Ramp length of the four knobs while rendering.
    static constexpr int kKnobSteps = 4096;

    CParam* m_pScale;
    CParam* m_pPolarity;
    CParam* m_pBias;
    CParam* m_pSmooth;
    CParam* m_pBipolar;
    CParam* m_pSignal;

    KRamp m_Ramp[4];   // Scale, Polarity, Bias, Smooth
    int m_iHeldCount;   // note-ons minus note-offs since Reset (may go below 0)
    float m_fLastNote;   // note number of the last note-on / 127
    float m_fSmoothed;   // state of the smoothing low-pass
};
