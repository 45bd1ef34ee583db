#pragma once
// CUnison, the "Unison" module (category "Controller"): stacks up to 16 copies of the chain it
// pulls. In every block it renders its input chain once per unison voice, each time with its
// own pitch signal (the received pitch detuned by the voice's spread value, optionally stacked
// into fifths, chords and octaves), its own phase and LFO-phase offsets in the voice context
// and its own place in the stereo image, and sums the voices with a level taper and a loudness
// normalisation. Under "NotePitch" every note voice gets its own set of unison voices; all of
// them are voice clones of the same input chain (at most 128 voice indices).
//
// Rendering runs on the audio thread; construction and Load on the main thread. The editor
// reads m_bOverflow and calls ComputeSpread on its own arrays.
#include <cstdint>

#include "ModuleFrame.h"
#include "Ramp.h"
#include "RelaxedWord.h"

class CParam;
class CSignalBuffer;

constexpr int kUnisonVoices = 16;
constexpr int kUnisonFormatVersion = 5;
constexpr int kUnisonModeCount = 4;

class CUnison : public TModule<CUnison> {
public:
    CUnison();
    ~CUnison() override;

    void Load(CStorage* storage) override;
    void Reset() override;
    CSignalBuffer* GetData(int n) override;
    void MakeVoicesAhead(CVoicesAhead& walk, int n, bool movable) override;

    // The spread values of n voices by position (-1 .. 1 around the centre position, which is
    // returned in *centre): mode 0 "Symmetric", 1 "Straight", 2 "Mirror", 3 "Super"; with the
    // root flag the voices are spaced by square roots (mirrored about the centre with the
    // mirror flag), else evenly.
    static void ComputeSpread(float* out, int n, int mode, int* centre, bool rootSpread, bool mirror,
                              const float* roots);
    // ComputeSpread in the argument order of the waveform view's unison picture (the panel
    // installs it there): the root flag, the mirror flag and the roots, then the centre.
    static void SpreadForView(float* out, int n, int mode, bool rootSpread, bool mirror, const float* roots,
                              int* centre)
    {
        ComputeSpread(out, n, mode, centre, rootSpread, mirror, roots);
    }
    // The 16 square roots of the integers from 2 on that are not perfect squares.
    static void MakeRoots(float* roots);
    // Option texts: "Mode" ("Symmetric" ...), "Oct" ("Off", "Oct+1" ...), "Chord" ("Off", "P5",
    // "Maj", "Min"), the detune law ("exp", "lin"); empty out of range.
    static const char* ModeName(int index);
    static const char* OctName(int index);
    static const char* ChordName(int index);
    static const char* LawName(int index);

    int m_iVoices;   // N of the current block
    float m_fSpread[kUnisonVoices];
    int m_iCentre;
    uint8_t m_bKeyTrack;
    float m_fKeyRef;   // key-tracking reference frequency
    uint8_t m_bAntiPhase, m_bAntiPhaseLfo;
    uint8_t m_bExpDetune;
    uint8_t m_bRootSpread;   // from the "Detune" option, taken after the block's spread
    float m_fRoots[kUnisonVoices];
    uint8_t m_bMirror;
    float m_fMix;
    float m_fGain;   // the normalisation gain
    int m_iTotal;   // voice indices in use minus 1 (at most 127)
    int m_iNoteVoices;   // the voice count received from downstream
    float m_fDetune, m_fVol, m_fStereo;
    float m_fDetuneRange, m_fVolRange;
    KRamp m_PhaseRamp, m_LfoRamp;
    float m_fKybd;
    CSignalBuffer* m_pVoiceOut;
    CSignalBuffer* m_pPitch[kUnisonVoices];
    // Pitch buffers of voices out of use, kept for when more voices come back; a module made
    // off the audio thread holds one for every voice from the start.
    CSignalBuffer* m_pSparePitch[kUnisonVoices];
    RelaxedWord<uint8_t> m_bOverflow;   // a voice index reached 128 in the last block (the panel reads it)

    CParam* m_pDetune;
    CParam* m_pVol;
    CParam* m_pStereo;
    CParam* m_pVoicesParam;
    CParam* m_pMode;
    CParam* m_pPhase;
    CParam* m_pAdv;
    CParam* m_pAntiPhaseLfo;
    CParam* m_pAntiPhase;
    CParam* m_pKybd;
    CParam* m_pSpreadCurve;
    CParam* m_pLfo;
    CParam* m_pLaw;   // the second "Spread": 0 exponential, 1 linear
    CParam* m_pOct;
    CParam* m_pChord;
    CParam* m_pMix;
    CParam* m_pMonitor;
    CParam* m_pInvert;
};
