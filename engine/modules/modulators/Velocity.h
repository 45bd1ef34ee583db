#pragma once
// "MidiTrig": turns the note-ons of the block into a control signal, one float per frame: a
// mix of the velocity and the note number of the last note-on that reached it, scaled,
// optionally glided, inverted and mapped to a unipolar (-2..0) or bipolar (-2..2) range before
// the output level. A voice clone takes only the note events addressed to its voice, so every
// voice follows its own note.
#include "ModuleFrame.h"
#include "Ramp.h"

class CParam;

class CVelocity : public TModule<CVelocity> {
public:
    CVelocity();

    void Reset() override;
    CSignalBuffer* GetData(int n) override;

    // Glide of "Ramp": the part of the remaining distance covered per frame.
    static constexpr float kGlide = 0.00390625f;

    CParam* m_pNote;
    CParam* m_pVelocity;
    CParam* m_pAmount;
    CParam* m_pMix;
    CParam* m_pBipolar;
    CParam* m_pTrigger;
    CParam* m_pRamp;
    CParam* m_pInv;

    KRamp m_Ramp[4];   // Note, Velocity, Mix, Amount
    float m_fVelocityValue;   // velocity part of the last note-on, 0..1
    float m_fNoteValue;   // note part of the last note-on, 0..1
    float m_fGlide;   // value after the glide, before inversion and mapping
};
