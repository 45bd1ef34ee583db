#pragma once
// COscillator2: "Osc 2", the dual band-limited oscillator of the "Generator" category.
//
// Oscillator 1 runs at the pitch it receives (the per-sample frequency pushed upstream as the
// pitch signal) shifted by Freq (octaves) and Tune (semitones); oscillator 2 runs at a ratio of
// oscillator 1's frequency set by Freq2 (0 to 4 octaves) and Tune2. Each plays one of the five
// waveforms of "Osc 1" with a shared pulse width through its own MinBlepSync record. The module
// crossfades the two (Mix), blends toward their product (Ringmod), can hard-sync oscillator 2 to
// oscillator 1, restarts both at note-ons when Trigger is on, and adds a phase offset (Phase,
// the received phase signal, the voice context and a random phase per voice clone). Driven by
// 16 times oversampled signals it renders 16 sub-samples per output sample and decimates them.
// For its editor panel it renders a one-cycle preview of the current settings.
//
// Rendering (preview included) runs on the audio thread and allocates nothing. The preview and
// its hand-over to the panel are COscillatorPreview's (OscillatorPreview.h).
#include <cstdint>

#include "Downsampler.h"
#include "RelaxedWord.h"
#include "ModuleFrame.h"
#include "MinBlepSync.h"
#include "OscillatorPreview.h"
#include "Ramp.h"

// Derived values to recompute at the next sample (m_iChangeFlags).
enum : int {
    kOsc2ChangePulse = 0x01,   // pulse targets
    kOsc2ChangeResetPhase = 0x02,   // reset phases
    kOsc2ChangeTune = 0x04,   // Tune factor
    kOsc2ChangeFreq = 0x08,   // Freq
    kOsc2ChangeTune2 = 0x20,   // Tune2 factor
    kOsc2ChangeAll = 0x2F,
};

class COscillator2 : public TModule<COscillator2>, public COscillatorPreview {
public:
    COscillator2();
    ~COscillator2() override;

    void Load(CStorage* storage) override;
    void Reset() override;
    CSignalBuffer* GetData(int n) override;

    // The preview's two oscillators: made (from their construction state, with a restarted
    // preview due) and given back.
    void PrepareResources() override;
    void ReleaseResources() override;

    // Renders one cycle of the current settings into the left channel of m_pPreview (nothing
    // without the preview's oscillators) and hands it over.
    void RenderPreview();

    // The waveform number of a "Waveform" value (its integer part, 0..5), or -1 for values
    // that are never rendered (above 5, below 0 or not a number).
    static int WaveformNumber(float value);

    // The range multiplier of a Freq parameter (its range kind, index and scale) and the step
    // its exponent snaps to (octaves, semitones or cents by its units and power).
    static float FreqScale(CParam* param);
    static float FreqSnap(const CParam* param);
    // The frequency factor exp2'(e) of a Freq parameter for the ramp value v, with e = scale x v
    // cut toward zero to whole snap steps; cached on the parameter while e stays the same.
    static float FreqFactor(CParam* param, float scale, float snap, float v);

    CParam* m_pPW;
    CParam* m_pPhase;
    CParam* m_pTune;
    CParam* m_pFreq;
    CParam* m_pMix;
    CParam* m_pTune2;
    CParam* m_pFreq2;
    CParam* m_pRingmod;
    CParam* m_pWaveform;
    CParam* m_pWaveform2;
    CParam* m_pTrigger;
    CParam* m_pHardSync;

    MinBlepSync m_Osc1, m_Osc2;   // the audible oscillators
    MinBlepSync* m_pPreviewOsc1;   // the preview's (owned), while the module holds its resources
    MinBlepSync* m_pPreviewOsc2;
    KDownsampler m_Decimator;   // 16-to-1 decimation of the oversampled render

    uint8_t m_bPreviewRestart;   // the preview's oscillator 2 restarts at the next preview
    uint8_t m_bRestartPending;   // the next rendered sample restarts both oscillators
    uint8_t m_bPhaseInitOnly;   // "Phase Init Only", taken every block
    int m_iRandomPolyPhase;   // "Random Poly Phase" as last seen (-1 = not yet seen)
    uint32_t m_iSeed;   // random generator state
    float m_fRandomPhase;   // this voice's random phase offset
    float m_fPhaseMod;   // the modulation part of Phase in the current sample
    int m_iHeldNotes;   // note-ons minus note-offs seen while Trigger is on (legato)

    KRamp m_MixRamp;   // 64 steps
    KRamp m_RingRamp;   // 64 steps
    KRamp m_Freq2Ramp;   // 1024 steps
    KRamp m_PhaseRamp;   // 2048 steps
    KRamp m_FreqRamp;   // 1024 steps
    KRamp m_Tune2Ramp;   // 256 steps (never advanced: follows its target block by block)
    KRamp m_TuneRamp;   // 256 steps

    float m_fPrevPW, m_fPW;   // previous and current pulse-width value
    int m_iChangeFlags;   // kOsc2Change... bits
    uint8_t m_bAnyModulated;   // one of slots 0..7 is modulated in this block
    uint8_t m_bTrigger;   // "Trigger" is on
    uint8_t m_bHardSync;   // "HardSync" is on
    int m_iEventCountdown;   // (sub-)samples until the next event read
    float m_fPitch;   // pitch of the current sample in Hz
    float m_fLastPitch;   // pitch the increments were last computed for (-1 forces it)
    float m_fFreqScale, m_fFreq2Scale;   // range multipliers of Freq and Freq2
    float m_fFreqSnap, m_fFreq2Snap;   // their snap steps
    float m_fTuneFactor;   // exp2'(Tune / 12) x m_fPeriod
    float m_fTune2Factor;   // exp2'(Tune2 / 12)
    float m_fPeriod;   // 1 / (engine rate x oversampling)
    float m_fGain1, m_fGain2;   // crossfade gains 0.5 -+ Mix / 2

private:
    struct Block;
    template <bool Oversampled>
    void Render(Block& b, float* out);
    void ReadEvents(Block& b, int frame, int factor);
    void Restart(bool clone);   // a restart at a note-on
    void ApplyChanges();
    bool IsSteadyFrom(const Block& b, int j) const;
    void RenderSteady(float* out, int from, int total);
};
