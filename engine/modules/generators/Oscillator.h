#pragma once
// COscillator: "Osc 1", the basic band-limited oscillator of the "Generator" category.
//
// One of five waveforms ("Saw", "Square", "Tri", "Ramp", "Sine") as a mono signal from -1 to
// 1, with a pulse width (the square's duty cycle, the triangle's symmetry), a phase offset
// that may be modulated at audio rate, detune (up to a semitone) and a pitch offset (an octave
// per unit). The frequency comes per sample from the pitch signal pushed by the module
// downstream; the second pushed signal is added to the phase. With "Trigger" on, the phase
// restarts on each note-on of the module's voice, with a short fade-in, and legato notes do
// not restart it. Jumps and corners of the waveforms are band-limited by MinBlepSync. Driven by
// a 16 times oversampled signal, it renders 16 sub-samples per output sample and decimates
// them with KDownsampler. For its editor panel it keeps a one-cycle preview of the waveform.
//
// Rendering runs on the audio thread and allocates nothing; construction, loading and reset
// run on the main thread under the patch-edit lock. The preview and its hand-over to the panel
// are COscillatorPreview's (OscillatorPreview.h).
#include <cstdint>

#include "Downsampler.h"
#include "RelaxedWord.h"
#include "ModuleFrame.h"
#include "MinBlepSync.h"
#include "OscillatorPreview.h"
#include "Ramp.h"

// Waveform numbers of the audible oscillator (the "Waveform" value 4 renders as 5).
enum : int {
    kOscSaw = 0,
    kOscSquare = 1,
    kOscTri = 2,
    kOscRamp = 3,
    kOscSine = 5,
};

// Option bits of the Phase parameter's m_iFlags2, toggled by the patch window's menu.
enum : int {
    kPhaseInitOnly = 0x10,   // "Phase Init Only": Phase sets only the phase a restart starts from
    kRandomPolyPhase = 0x20,   // "Random Poly Phase": each voice clone starts at a random phase
};

constexpr int kOscWaveformCount = 5;
// The names of the "Waveform" values 0..4, as the editor panel shows them.
extern const char* const g_pszOscWaveformNames[kOscWaveformCount];

class COscillator : public TModule<COscillator>, public COscillatorPreview {
public:
    COscillator();
    ~COscillator() override;

    void Load(CStorage* storage) override;
    void Reset() override;
    CSignalBuffer* GetData(int n) override;

    // The preview's oscillator: made (from its construction state, with a preview due) and
    // given back.
    void PrepareResources() override;
    void ReleaseResources() override;

    // Renders one cycle of the current waveform into the left channel of m_pPreview (nothing
    // without the preview's oscillator) and hands it over.
    void RenderPreview();

    // The waveform number of the current "Waveform" value: 0, 1, 2, 3 or 5; -1 when the value
    // lies outside 0..5 (nothing is rendered then).
    int WaveformNumber() const;

    // One step of the engine's 32-bit random generator, and the phase in [0.01, 0.99) that a
    // generator state gives.
    static uint32_t NextSeed(uint32_t s) { return s * 196314165u + 907633515u; }
    static float RandomPhase(uint32_t s);

    // Whether the steady saw and ramp run as AVX code: set when the library loads from the
    // processor's features. Both codes give the same bits; a test clears it to compare them.
    static bool s_bAvx;
    static bool AvxSupported();

    KDownsampler m_Downsampler;   // 16-to-1 decimation of the oversampled path
    KRamp m_DetuneRamp;   // 64 steps
    KRamp m_FreqRamp;   // 1024 steps (set every block)
    KRamp m_PhaseRamp;   // 2048 steps (set every block)
    uint32_t m_iSeed;   // random generator state
    int m_iRandomPolyPhase;   // "Random Poly Phase" bit seen last (-1 = not yet seen)
    float m_fRandomPhase;   // this voice's random phase offset (0 for a master)
    uint8_t m_bRestartPending;   // restart the audible oscillator at the next sample
    int m_iHeldNotes;   // note-ons minus note-offs counted while "Trigger" is on

    CParam* m_pPW;
    CParam* m_pPhase;
    CParam* m_pWaveform;
    CParam* m_pTrigger;
    CParam* m_pDetune;
    CParam* m_pFreq;

    MinBlepSync m_Osc;   // the audible oscillator
    MinBlepSync* m_pPreviewOsc;   // the preview's oscillator (owned), while the module holds its resources

private:
    struct Block;
    template <int W, bool Oversampled>
    void RenderSamples(Block& b, float* out);
    template <int W>
    void RenderPreviewSamples(float* out, int frames);

    COscillator(const COscillator&) = delete;
    COscillator& operator=(const COscillator&) = delete;
};
