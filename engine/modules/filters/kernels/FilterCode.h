#pragma once
// The filter kernel interface: the per-channel signal processor behind every filter module.
// A module owns one kernel per filter mode and a clone of each for its second channel, and
// once per block and channel calls the kernel's process operation. The resonant kernels
// (state-variable, ladder, Sallen-Key, ...) share the frequency-map, key-tracking and
// control-value machinery declared at the end of this file.
#include <cstdint>
#include <cstring>

#include "FilterUtil.h"
#include "Param.h"
#include "SignalBuffer.h"

// Largest block a kernel renders in one call.
constexpr int kFilterMaxBlock = 256;

// What a kernel reads and writes: the engine's signal buffers (channel data of the block, for a
// one-channel signal both pointers on the same channel; the channel count; the peak of |sample|
// per channel as float bits, which a kernel raises on the signal it writes; the oversampling
// factor of a received pitch signal) and the module's parameters (first and second value, the
// first option index m_iRangeIndex and the second option index m_iPower).
using KFilterSignal = CSignalBuffer;
using KFilterParam = CParam;

// Channel selection, for every signal a kernel reads or writes: the kernel's channel when the
// signal has more channels than that number, else channel 0. No signal gives null.
inline float* FilterChannel(const KFilterSignal* s, int channel)
{
    if (!s) return nullptr;
    return (channel > 0 && s->m_iChannels > channel) ? s->m_pRight : s->m_pLeft;
}
// The signals one ProcessDrive call reads, resolved for one channel: input, the modulation of
// cutoff, resonance, key tracking, saturation and drive (null when absent), and the voice pitch
// (always its first channel) with the stride of its oversampling (1..16).
struct KFilterInputs {
    KFilterInputs(int channel, const KFilterSignal* input, const KFilterSignal* cutoffMod, const KFilterSignal* resoMod,
                  const KFilterSignal* kybdSignal, const KFilterSignal* satSignal, const KFilterSignal* driveSignal,
                  const KFilterSignal* pitch)
        : in(FilterChannel(input, channel)), cm(FilterChannel(cutoffMod, channel)), rm(FilterChannel(resoMod, channel)),
          km(FilterChannel(kybdSignal, channel)), sm(FilterChannel(satSignal, channel)),
          dm(FilterChannel(driveSignal, channel)), pm(FilterChannel(pitch, 0)),
          pstep(!pitch || pitch->m_iOversampling < 1 ? 1 : (pitch->m_iOversampling > 16 ? 16 : pitch->m_iOversampling))
    {
    }
    const float *in, *cm, *rm, *km, *sm, *dm, *pm;
    int pstep;
};
inline int FilterPeakIndex(const KFilterSignal* s, int channel)
{
    return (channel > 0 && s->m_iChannels > channel) ? 1 : 0;
}
// Bits of |x|, which order like the magnitudes (a NaN orders above every number).
inline uint32_t FilterMagnitudeBits(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b & 0x7fffffffu;
}
// Raises the block peak of output's channel to peak (magnitude bits).
inline void FilterRaisePeak(KFilterSignal* output, int channel, uint32_t peak)
{
    uint32_t& p = output->m_uBlockPeak[FilterPeakIndex(output, channel)];
    if (peak > p) p = peak;
}
// The samples a kernel renders of count: count held within 0..kFilterMaxBlock.
inline int FilterBlockLength(int count)
{
    return count < 0 ? 0 : (count > kFilterMaxBlock ? kFilterMaxBlock : count);
}
// One channel of a four-value kernel's Process call ("Boost", "Shelving", "Formant"): its
// output, its input, the modulation signals of the four values and the samples to render.
// out is null when the call renders nothing.
struct KFilterChannelCall {
    KFilterChannelCall(int channel, const KFilterSignal* input, KFilterSignal* output, int count,
                       const KFilterSignal* mod1, const KFilterSignal* mod2, const KFilterSignal* mod3,
                       const KFilterSignal* mod4)
        : out(output ? FilterChannel(output, channel) : nullptr), in(FilterChannel(input, channel)),
          mod{FilterChannel(mod1, channel), FilterChannel(mod2, channel), FilterChannel(mod3, channel),
              FilterChannel(mod4, channel)},
          n(FilterBlockLength(count))
    {
    }
    float* out;
    const float* in;
    const float* mod[4];
    int n;
};

// The rest of a block that a kernel leaves for a pass over the kernels of several voices: from
// sample `from` up to `count` its coefficients no longer move, so the kernels of several voices
// can run their rests side by side (see FilterRunDeferredRests).
struct KSteadyRest {
    const float* in;   // null: no input
    float* out;
    int from, count;   // the samples left
    uint32_t* peak;   // the channel's block peak (magnitude bits)
};

class FilterCode {
public:
    explicit FilterCode(const char* kernelName);
    virtual ~FilterCode();
    FilterCode(const FilterCode&) = delete;
    FilterCode& operator=(const FilterCode&) = delete;

    // Clears the filter state (each kernel says which fields).
    virtual void Reset() = 0;
    // A freshly built kernel of the same class with this kernel's mode; the caller owns it.
    virtual FilterCode* Clone() const = 0;
    // Plain kernels (delays, formant, shelving, boost): one block of one channel. The four block
    // values and the modulation signals of the first to fourth kernel parameters, the voice
    // pitch signal and the flag mean what each plain kernel says. Empty in resonant kernels.
    virtual void Process(int channel, const KFilterSignal* input, KFilterSignal* output, int count,
                         const KFilterSignal* mod1, float value1, float value2, float value3, float value4,
                         const KFilterSignal* mod2, const KFilterSignal* mod3, const KFilterSignal* mod4,
                         const KFilterSignal* pitch, bool flag);
    // Resonant kernels: one block of one channel (0 for the kernel, 1 for its clone). The cutoff
    // and resonance come as offsets (first modulation sample, or 0) to the kernel's own smoothed
    // parameter values; Kybd, Sat and Drive as full values. A signal, when present, replaces its
    // block value sample by sample. The pitch signal's first channel holds the voice pitch in Hz.
    // Empty in plain kernels.
    virtual void ProcessDrive(int channel, const KFilterSignal* input, KFilterSignal* output, int count,
                              const KFilterSignal* cutoffMod, float cutoffOffset, float resoOffset, float kybd,
                              float sat, float drive, const KFilterSignal* resoMod, const KFilterSignal* kybdSignal,
                              const KFilterSignal* satSignal, const KFilterSignal* driveSignal,
                              const KFilterSignal* pitch);
    // The first stage's map and ramp block (or the kernel's only one); none when it has none.
    virtual KFilterUtil* GetFilterUtil();
    // The kernel's large buffers (the delay loop's line), made cleared and given back on the
    // main thread for the module's PrepareResources and ReleaseResources. None in most kernels.
    virtual void PrepareResources();
    virtual void ReleaseResources();

    int m_iChannels;   // always 1: an instance serves one channel
    uint8_t m_iType;   // the module's "Type" (0 ... 10): the kernel's sub-type
    int m_iMapMode;   // wanted frequency map: 1 exponential, 0 quadratic
    int m_iResoOption;   // "Reso" first option: 0 "Fixed Q", 1 "Analog Q"
    KRamp m_CutoffRamp;   // smooths the Cutoff value, 64 steps
    KRamp m_ResoRamp;   // smooths the Reso value, 64 steps
    const KFilterParam* m_pCutoffParam;   // the module's "Cutoff" (not owned)
    const KFilterParam* m_pResoParam;   // the module's "Reso" (not owned)
    const KFilterParam* m_pKybdParam;   // the module's "Kybd" (not owned)
    char m_szName2[32];   // always empty
    char m_szName[32];   // kernel name, replaced by the mode name when a mode is set
    int m_iMode;   // 0 "Lowpass", 1 "Highpass", 2 "Bandpass", 3 "Notch", ...
    // Kernels with a pass over several voices: while m_bDeferRest is set, a block whose rest
    // runs with fixed coefficients stops where that rest starts, leaves it in m_Rest and sets
    // m_bHasRest; the kernel class's pass then runs it. Other kernels ignore the flag.
    uint8_t m_bDeferRest;
    uint8_t m_bHasRest;
    KSteadyRest m_Rest;

protected:
    // Leaves the rest of a block from sample `from` on for the pass over several voices, or
    // returns false when deferring is off.
    bool DeferRest(const float* in, float* out, int from, int count, KFilterSignal* output, int channel)
    {
        if (!m_bDeferRest) return false;
        m_bHasRest = 1;
        m_Rest = KSteadyRest{in, out, from, count, &output->m_uBlockPeak[FilterPeakIndex(output, channel)]};
        return true;
    }

    // SetMode of a class whose modes are names[0 ... count-1]: stores the mode; a named mode
    // also takes the mode name, channel count 1 and clears the parameter references.
    void ApplyMode(int mode, const char* const* names, int count);
    // The closing steps of every kernel constructor: the kernel name, an empty second name,
    // channel count 1, no parameter references, mode 0.
    void FinishConstruction(const char* kernelName);
    // The mode as an index into a class's mode tables: a mode outside 0 ... count-1 acts as 0.
    int BoundedMode(int count) const { return (m_iMode >= 0 && m_iMode < count) ? m_iMode : 0; }

    // Per-sample control values of a resonant kernel for channel k: the cutoff and resonance
    // ramps take the parameter's first (k = 0) or second (k = 1) value as target and advance;
    // the result is the ramp's current value. A missing parameter reads 0.
    float NextCutoff(int channel) { return StepRamp(m_CutoffRamp, m_pCutoffParam, channel); }
    float NextResonance(int channel) { return StepRamp(m_ResoRamp, m_pResoParam, channel); }
    // Sample i's cutoff position (ramp, modulation or offset, key tracking through util) and
    // resonance (ramp, modulation or offset), before any clamping.
    void NextControls(int channel, const KFilterInputs& sig, int i, float cutoffOffset, float resoOffset, float kybd,
                      KFilterUtil& util, float* cutoff, float* reso)
    {
        float c = NextCutoff(channel) + (sig.cm ? sig.cm[i] : cutoffOffset);
        if (sig.pm) {
            const float k = sig.km ? sig.km[i] : kybd;
            if (k != 0.0f) c += util.KeyTrackOffset(sig.pm[i * sig.pstep]) * k;
        }
        *cutoff = c;
        *reso = NextResonance(channel) + (sig.rm ? sig.rm[i] : resoOffset);
    }

private:
    static float StepRamp(KRamp& ramp, const KFilterParam* p, int channel)
    {
        ramp.SetTarget(p ? (channel ? p->m_fValue2 : p->m_fValue) : 0.0f);
        ramp.Advance();
        return ramp.m_fValue;
    }
};

// The frame of the resonant kernels: ProcessDrive works on the kernel's channel (0, or 1 for any
// channel past the first) and resolves the block's signals for it; the kernel renders the block.
class ResonantFilterCode : public FilterCode {
public:
    using FilterCode::FilterCode;
    // 0 "Lowpass", 1 "Highpass", 2 "Bandpass", 3 "Notch" (a kernel with other modes has its own).
    void SetMode(int mode) { ApplyMode(mode, kModeNames, 4); }
    void ProcessDrive(int channel, const KFilterSignal* input, KFilterSignal* output, int count,
                      const KFilterSignal* cutoffMod, float cutoffOffset, float resoOffset, float kybd, float sat,
                      float drive, const KFilterSignal* resoMod, const KFilterSignal* kybdSignal,
                      const KFilterSignal* satSignal, const KFilterSignal* driveSignal,
                      const KFilterSignal* pitch) final;

protected:
    static const char* const kModeNames[4];

    // One block of channel ch (0 or 1) with its signals resolved for it; the values are
    // ProcessDrive's.
    virtual void Render(int ch, const KFilterInputs& sig, KFilterSignal* output, int count, float cutoffOffset,
                        float resoOffset, float kybd, float sat, float drive) = 0;
};

// A new kernel of class K set to the given mode: what Clone gives.
template <class K>
FilterCode* FilterNewWithMode(int mode)
{
    K* k = new K();
    k->SetMode(mode);
    return k;
}

// v held within lo ... hi; NaN counts as the low end.
inline float FilterClamp(float v, float lo, float hi)
{
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}

// ---- Shared machinery of the resonant kernels -------------------------------------------
// The map itself (KFilterUtil::RebuildMap, PositionToFreq, FreqToPosition, KeyTrackOffset) and
// the sat shaper T (SatShaper) live with KFilterUtil; these two complete the per-block part.

// The pass over the deferred rests of several kernels of one class. Kernels whose rests end at
// the same sample and that `alike` accepts together (with the first of the group) run in groups
// of up to `width`: each alone through `single` up to the latest start in its group, then all
// together through `lanes`, which must do for each kernel exactly what `single` does. A kernel
// without a partner runs alone. Afterwards each block peak is raised over its rest.
using FilterRestAlike = bool (*)(const FilterCode* a, const FilterCode* b);
using FilterRestSingle = void (*)(FilterCode* k, int from, int to);
using FilterRestLanes = void (*)(FilterCode* const* k, int lanes, int from, int to);
void FilterRunDeferredRests(FilterCode* const* kernels, int count, int width, FilterRestAlike alike,
                            FilterRestSingle single, FilterRestLanes lanes);

// kFilterMaxBlock samples of silence.
inline const float* FilterSilence()
{
    static const float kSilence[kFilterMaxBlock] = {};
    return kSilence;
}

// The blocks of up to L deferred rests run side by side: each kernel's input (silence when it
// has none) and output; lanes past `lanes` run on silence into a scratch block.
template <int L>
struct FilterRestLaneBlocks {
    const float* in[L];
    float* out[L];
    FilterRestLaneBlocks(FilterCode* const* k, int lanes)
    {
        for (int l = 0; l < L; ++l) {
            const bool used = l < lanes;
            in[l] = used && k[l]->m_Rest.in ? k[l]->m_Rest.in : FilterSilence();
            out[l] = used ? k[l]->m_Rest.out : m_Scratch;
        }
    }
    FilterRestLaneBlocks(const FilterRestLaneBlocks&) = delete;
    FilterRestLaneBlocks& operator=(const FilterRestLaneBlocks&) = delete;

private:
    float m_Scratch[kFilterMaxBlock];
};

// The first sample from which the pitch signal (read every step samples) holds its last value.
int FilterSteadyPitchTail(const float* pm, int count, int step);

// The first sample from which the pitch and every control signal hold their last values.
int FilterSteadyControlsFrom(const KFilterInputs& sig, int count);

// The value a knob's smoother heads for on channel `ch` (0 without the knob).
inline float FilterKnobTarget(const CParam* p, int ch)
{
    return p ? (ch ? p->m_fValue2 : p->m_fValue) : 0.0f;
}

// A smoother that stays where it is when it is given this target again.
inline bool FilterRampAtRest(const KRamp& r, float target)
{
    return r.m_iRemaining == 0 && KRamp::SameBits(r.m_fValue, target);
}

// Per-block preparation of one stage: rebuilds its map when the kernel wants another map mode
// (quadratic map from 0 Hz, or from the minimum when offsetAtMinimum), copies the resonance
// option and the mode index, computes the key-tracking reference position of baseHz and sets
// the changed flag.
void FilterPrepareStage(KFilterUtil& stage, int mapMode, bool offsetAtMinimum, int resoOption, int modeIndex,
                        float baseHz);

// The key-tracking base frequency: the note frequency of MIDI note 24 + 12 x (Kybd's second
// option, "Base Octave") + (Kybd's first option, "Base Key"). Both options are held within
// their lists (twelve keys, eight octaves), so the note stays inside the note table; no Kybd
// parameter gives note 24 (32.70 Hz).
float FilterKeyBaseHz(const KFilterParam* kybd);

// FilterPrepareStage for every stage of a kernel with the kernel's map mode, resonance option
// and key-tracking base.
template <class STAGE, int N>
void FilterPrepareStages(const FilterCode& k, STAGE (&stages)[N], bool offsetAtMinimum, int modeIndex)
{
    const float baseHz = FilterKeyBaseHz(k.m_pKybdParam);
    for (STAGE& st : stages) FilterPrepareStage(st.util, k.m_iMapMode, offsetAtMinimum, k.m_iResoOption, modeIndex, baseHz);
}

// The channel's output of a block that has samples, with count held within kFilterMaxBlock;
// null when there is no output or no sample.
inline float* FilterBlockOutput(KFilterSignal* output, int ch, int& count)
{
    float* out = FilterChannel(output, ch);
    if (!out || count <= 0) return nullptr;
    if (count > kFilterMaxBlock) count = kFilterMaxBlock;
    return out;
}
