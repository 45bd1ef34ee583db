#pragma once
// "LFO": a low-frequency control signal, one float per frame. A 32.32 fixed-point phase
// runs over the engine's 8192-entry wave tables ("Sine", "Tri", "Sqr", "Saw", read with
// linear interpolation) or steps through random values twice ("Rnd") or 32 times ("Rnd16")
// per cycle. The rate (0 to about 100 Hz on an exponential curve) can snap to the tempo,
// follow the voice's pitch and be modulated per frame. Notes restart the phase with an
// optional fade-in and a random start per voice; the output is bipolar or unipolar, can be
// inverted and passes a one-pole smoothing at 2500 Hz.
#include <cstdint>

#include "ModuleFrame.h"
#include "Ramp.h"

class CMidiEvents;
class CParam;

class CLfo : public TModule<CLfo> {
public:
    CLfo();

    void Load(CStorage* storage) override;
    void Reset() override;
    void InitVoice(CMachine* master, int voiceIndex) override;
    CSignalBuffer* GetData(int n) override;

    enum Waveform { kSine, kTri, kSqr, kSaw, kRnd, kRnd16 };
    // Option byte bits of "Phase".
    static constexpr int kRandomPolyPhase = 0x20;
    static constexpr int kEnablePhaseOffset = 0x80;
    static constexpr int kDataVersion = 4;

    CParam* m_pRate;
    CParam* m_pAmount;
    CParam* m_pFade;
    CParam* m_pPhase;
    CParam* m_pWaveform;
    CParam* m_pSync;
    CParam* m_pTrigger;
    CParam* m_pBipolar;
    CParam* m_pInv;
    CParam* m_pKybd;
    CParam* m_pKybdMode;   // which knob the editor shows; the signal ignores it

    enum { kRampRate, kRampAmount, kRampFade, kRampPhase, kRampKybd, kRampCount };

    int64_t m_lPhase;   // 32.32: position in the 8192-entry cycle
    int64_t m_lIncrement;   // 32.32, added once per frame
    int64_t m_lPhaseOffset;   // 32.32, whole entries only
    uint32_t m_uNoteSeed;   // start phases of note-ons
    uint32_t m_uWaveSeed;   // the random waveforms
    float m_fRandom;   // current value of the random waveforms, -1..1
    int m_iLastDraw;   // phase position of the last random draw
    float m_fFadeGain;
    float m_fFadeStep;
    float m_fAmplitude;
    float m_fSmoothed;
    float m_fSmoothing;   // one-pole coefficient at 2500 Hz
    float m_fReference;   // key-tracking reference frequency (Hz)
    KRamp m_Ramp[kRampCount];
    uint8_t m_iChanged;   // bit 0 rate, 1 fade, 2 phase, 3 key tracking
    float m_fAmountMod;
    uint8_t m_bSync, m_bTrigger;
    int m_iWaveform;
    uint8_t m_bResetPending;
    uint8_t m_NoteTable[256];   // velocity of each held note, 0 = not held
    int m_iHeldCount;

private:
    void HandleEvent(uint8_t data1, int8_t data2, int8_t kind, uint8_t flags, uint8_t status);
    bool RandomPolyPhaseVoice() const;
    bool RampsAtRest() const;
    // Frames from..to-1 of a table waveform with every knob at rest and no event.
    void RunTable(const float* table, float* out, int from, int to, bool bipolar, bool invert);
    void CopyStateTo(CLfo* other) const;
};
