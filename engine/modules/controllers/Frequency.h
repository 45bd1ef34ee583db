#pragma once
// CFrequency, the "Frequency" module (category "Controller"): sets the pitch of the chain it
// pulls. It writes the pitch signal (Hz per sample) that the generators above it play: the
// pitch received from downstream (a voice allocator's) scaled by "Freq" (an octave per 1/16,
// 0.5 is unity) and "Fine" (a semitone at 1), or, when none arrives, 65.4064 Hz scaled the same
// way and moved by the notes it sees ("Trigger"; "Scale" -1 .. 1 gives 0 .. 2 octaves per
// octave of the note, note 57 being the centre). "Snap" rounds "Freq" to semitones, "Porta"
// glides towards each new frequency (always, or only between held notes with its "Auto"
// choice), "HQ" writes the signal at 16 times the rate and "Neg" negates it. The audio of its
// input passes through at the "Out" level.
//
// Rendering runs on the audio thread; construction on the main thread (voice clones on the
// audio thread, without locks).
#include <cstdint>

#include "ModuleFrame.h"
#include "Ramp.h"

class CParam;
class CSignalBuffer;

class CFrequency : public TModule<CFrequency> {
public:
    CFrequency();
    ~CFrequency() override;

    void Reset() override;
    CSignalBuffer* GetData(int n) override;

    CParam* m_pFreq;   // slot 0
    CParam* m_pFine;   // slot 1
    CParam* m_pScale;   // slot 2
    CParam* m_pPorta;   // slot 3; its range choice 0 "Fixed", 1 "Auto"; its power scales the time
    CParam* m_pTrigger;
    CParam* m_pSnap;
    CParam* m_pHQ;
    CParam* m_pNeg;

    KRamp m_FreqRamp;   // 64 steps
    KRamp m_FineRamp;   // 64 steps
    float m_fScale;   // this frame's "Scale"
    float m_fPorta;   // this frame's "Porta"
    double m_dNoteOctaves;   // the tracked note in octaves from note 57 (24 after Reset)
    int m_iHeldNotes;
    uint8_t m_bNoGlide;   // the current note jumps instead of gliding
    uint8_t m_bFirstNote;   // no note since Reset
    double m_dFreq;   // the frequency written last (65.4064 Hz after Reset)
    double m_dFreqStep;
    int m_iGlideSteps;
    uint8_t m_bGliding;
    float m_fPortaScale;   // glide samples per "Porta" squared
    CSignalBuffer* m_pFreqSignal;   // the pitch handed upstream, up to 16 x 256 samples (owned)
    CSignalBuffer* m_pLastInput;   // what the last pull of the input returned (not owned)
};
