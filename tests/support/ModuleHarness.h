#pragma once
// A bench for one module at a time: it places the module in a patch of its own, feeds it a
// generated input signal, an optional pitch signal and MIDI events (host events, or voice
// events as a voice allocator writes them), renders it in 256-frame blocks and collects what
// it returns. Generic over module kinds: filters, modulators and effects all fit.
//
//     ModuleHarness h(new CEnvelope);        // the harness owns the module
//     h.Set("A", 1.0f);
//     h.NoteOn(100, 60, 127);
//     h.Render(40);
//     double peak = PeakOf(h.Left(), 0, h.Frames());
#include <cstddef>
#include <cstdint>
#include <vector>

class CBox;
class CInstrument;
class CMachine;
class CMidiEvents;
class CParam;
class CSignalBuffer;

namespace testsupport {

// A generated test signal.
struct Signal {
    enum Kind { kSilence, kSine, kNoise, kImpulse, kDC, kBurst };
    Kind kind = kSilence;
    double frequency = 1000.0;   // kSine and kBurst, Hz
    float amplitude = 1.0f;   // peak of kSine, kBurst and kNoise, the level of kDC and of the impulse
    double phase = 0.0;   // kSine and kBurst, radians at frame 0
    long impulseAt = 0;   // kImpulse: the frame of the single non-zero sample; kBurst: its first frame
    long length = 0;   // kBurst: frames of the sine, digital silence before and after
    uint32_t seed = 1;   // kNoise: uniform white noise from this seed

    static Signal Silence() { return Signal(); }
    static Signal Sine(double hz, float amplitude = 1.0f);
    static Signal Noise(float amplitude = 1.0f, uint32_t seed = 1);
    static Signal Impulse(long at = 0, float amplitude = 1.0f);
    static Signal DC(float level);
    // A sine for `frames` frames from frame `at`; the input's blocks outside it are marked silent,
    // as a silent module upstream marks them.
    static Signal Burst(long at, long frames, double hz, float amplitude = 1.0f);
};

// `frames` samples of the signal from frame `start` on (the signal is the same function of the
// absolute frame however it is cut into pieces).
std::vector<float> Generate(const Signal& signal, long start, size_t frames, double rate);

// Measurements of the range [from, to) of a buffer (to is clipped to its size).
double PeakOf(const std::vector<float>& x, size_t from, size_t to);
double RmsOf(const std::vector<float>& x, size_t from, size_t to);
double MeanOf(const std::vector<float>& x, size_t from, size_t to);
// Amplitude of the component at hz in the range (Hann-windowed correlation).
double ToneOf(const std::vector<float>& x, size_t from, size_t to, double hz, double rate);

class ModuleHarness {
public:
    static constexpr int kBlock = 256;

    // Takes ownership of the module (null is allowed and makes every render empty). Sets the
    // engine sample rate words to `sampleRate` for the harness's lifetime (the previous
    // values, tempo and step length included, come back when it goes).
    explicit ModuleHarness(CMachine* module, int sampleRate = 44100);
    ~ModuleHarness();
    ModuleHarness(const ModuleHarness&) = delete;
    ModuleHarness& operator=(const ModuleHarness&) = delete;

    // A module by its registered type name, once a registry installs its creator here; null
    // (and an empty harness) until then.
    using Creator = CMachine* (*)(const char* typeName);
    static void SetCreator(Creator creator);
    static CMachine* Create(const char* typeName);

    CMachine* Module() const { return m_pModule; }
    int SampleRate() const { return m_iRate; }
    // The patch the module sits in and the patch's event list.
    CInstrument* Patch() const { return m_pPatch; }
    CMidiEvents* EventList() const { return m_pEvents; }
    // The patch's editor-attached byte (clear, as without an editor, until set).
    void SetEditorAttached(bool attached);

    // --- Parameters, found by short name first, then by long name.
    CParam* Param(const char* name) const;
    // Sets the value (both values of a stereo parameter); false when there is no such parameter.
    bool Set(const char* name, float value);
    float Get(const char* name) const;
    // The first and second option index, and the option byte.
    bool SetOption(const char* name, int index);
    bool SetSecondOption(const char* name, int index);
    bool SetOptionBits(const char* name, int bits, bool on);

    // --- Host timing (restored when the harness goes).
    void SetTempo(int bpm);   // tempo and the matching step length
    void SetTimingWords(int tempo, float stepLength);   // raw words, as an unset host leaves them

    // --- Input and received signals.
    // The module's input: one box whose module plays the signal (stereo with a right signal).
    void SetInput(const Signal& left);
    void SetInput(const Signal& left, const Signal& right);
    void ClearInput();
    // A per-sample pitch (Hz) handed to the module before every block, as a voice's pitch.
    void SetPitch(const Signal& hz);
    void SetPitchHz(float hz) { SetPitch(Signal::DC(hz)); }
    void ClearPitch();
    // The voice number the module receives from downstream (-1 outside a voice chain).
    void SetVoiceNumber(int voice);
    // Events go into this child list of the patch's list, and the module reads that child
    // (as under a voice allocator); -1 = the list itself.
    void UseChildList(int child);

    // --- Events at absolute frames (an event for a frame already rendered comes at the start
    // of the next block). voice -1: a host event (kind -1 for notes, -2 otherwise, flags 0);
    // voice v >= 0: a voice event as an allocator writes it (kind v + 1, flag bit value 2,
    // bit value 1 when legato).
    void NoteOn(long frame, int note, int velocity, int voice = -1, bool legato = false);
    // A note-on with velocity 0.
    void NoteOff(long frame, int note, int voice = -1);
    void Controller(long frame, int controller, int value, int channel = 0);
    void AddEvent(long frame, int status, int data1, int data2, int kind, int flags);

    // --- Rendering.
    // Renders `blocks` blocks of 256 frames and appends them to Left()/Right(); returns the
    // frames rendered by this call. A block for which the module returns no buffer appends
    // zeros and counts in NullBlocks().
    size_t Render(int blocks);
    // Renders until Frames() reaches at least `frame`.
    void RenderUntil(long frame);
    const std::vector<float>& Left() const { return m_Left; }
    const std::vector<float>& Right() const { return m_Right; }   // the left channel again while mono
    size_t Frames() const { return m_Left.size(); }
    int NullBlocks() const { return m_iNullBlocks; }
    // The module's Reset, collected output and pending events cleared, frame 0 again.
    void Restart();

    // --- Driving by hand, block by block, for rigs that pull the module (or its clones) themselves.
    // A new block of the patch: its counter moves on, its event list is emptied and the input
    // signal moves on by a block.
    void NextBlock();
    // An event of the current block, written straight into the patch's list (in offset order).
    void BlockEvent(int offset, int status, int data1, int data2, int kind, int flags);
    // One block of n frames (at most 256) of the module, or of a voice clone of it, with the
    // pitch signal when one is set; nothing is collected. Null when the module gives no buffer.
    CSignalBuffer* Pull(int n, CMachine* voice = nullptr);
    // Gives the module back to the caller (the harness no longer deletes it).
    CMachine* Release();

    // Gain of the module at hz: a sine of that frequency as input, `settle` blocks to settle,
    // then the output tone over `measure` blocks divided by the input tone.
    double GainAt(double hz, int settle = 8, int measure = 16, float amplitude = 0.5f);

private:
    struct Scheduled {
        long frame;
        int status, data1, data2, kind, flags;
    };
    class Source;

    void WriteEvents(long start);

    CMachine* m_pModule;
    CInstrument* m_pPatch;
    CMidiEvents* m_pEvents;
    Source* m_pSource;
    CBox* m_pSourceBox;
    CSignalBuffer* m_pPitch;
    Signal m_PitchSignal;
    bool m_bPitch = false;
    int m_iChild = -1;
    int m_iRate;
    long m_lFrame = 0;
    int m_iNullBlocks = 0;
    std::vector<Scheduled> m_Events;
    std::vector<float> m_Left, m_Right;
    // Engine words to restore.
    int m_iSavedRate, m_iSavedRate2, m_iSavedTempo;
    float m_fSavedStep;
};

}   // namespace testsupport
