#pragma once
// "MidiData": turns one kind of MIDI data of the block (pitch bend, one controller, aftertouch,
// the timbre controller 74) or its own "Value" knob into a control signal, one float per
// frame. Optional MIDI learn of the source; a relative "Delta" mode that outputs 0.5 plus the
// movement of the source since the note began; a one-pole smoothing from about 5 kHz down to
// 0.05 Hz; bias, inversion and a unipolar (-2..0) or bipolar (-2..2) range before the output
// level. A voice clone takes the note events and per-voice messages addressed to its voice.
#include <cstdint>

#include "ModuleFrame.h"
#include "Ramp.h"

class CParam;

class CMidiControl : public TModule<CMidiControl> {
public:
    CMidiControl();

    void Load(CStorage* storage) override;
    void Reset() override;
    CSignalBuffer* GetData(int n) override;

    // Sources of "Type".
    enum Source { kPitchbend = 0, kController = 1, kAftertouch = 2, kTimbre = 3, kManual = 4 };

    // Smoothing coefficient of the one-pole low-pass for a "Smooth" value at 1/rate seconds per
    // frame: 1 - 2^(-f 2 pi / (rate ln 2)) with f = 2^(16.6 (1 - smooth)) / 20 Hz, through the
    // engine's fast power of two. At 0.5 or more the value passes unsmoothed.
    static float SmoothingCoefficient(float smooth, float invRate);

    // Reads and clears the mark MIDI learn raises when it wrote "Type" or "Control" (the
    // editor polls it to show the new values).
    bool TakeLearned();

    CParam* m_pControl;
    CParam* m_pValue;
    CParam* m_pType;
    CParam* m_pBipolar;
    CParam* m_pMidiLearn;
    CParam* m_pBias;
    CParam* m_pSmooth;
    CParam* m_pInv;
    CParam* m_pDelta;

    KRamp m_ValueRamp;   // 64 steps
    KRamp m_BiasRamp;   // 4096 steps
    KRamp m_SmoothRamp;   // 1024 steps
    float m_fCurrent;   // source value after the Delta rule, 0..1
    float m_fAnchor;   // source value at the start of the note; -1 = not set
    float m_fBase;   // 0.5 from the first note-on on
    int m_iLastType;   // Type of the previous block; -1 after Reset
    volatile uint8_t m_bLearned;   // MIDI learn changed Type or Control
    int m_iHeldNote;   // note number of the last note-on; -1 = none
    float m_fSmoothed;   // output of the smoothing low-pass

private:
    void Learn(CParam* param, float value);
};
