#include "Oscillator2.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "FastMath.h"
#include "GeneratorUtil.h"
#include "HostTiming.h"
#include "MidiEvents.h"
#include "ModuleResources.h"
#include "Oscillator.h"
#include "Oscillator2Step.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "SteadySaw.h"
#include "Tables.h"

using namespace generators;

namespace {

constexpr int kOutputFrames = 512;   // the output buffer's capacity
constexpr int kModulatedSlots = 8;   // signal slots 0..7: PW .. Ringmod
constexpr float kPreviewPhase = 0.0234375f;   // 3/128: where the preview's cycle starts
constexpr float kSemitone = 0.083333336f;   // 1/12
constexpr int kSteadyChunk = 128;   // samples of a steady run rendered per oscillator at a time

// An increment limited to half a cycle per sample; a pitch that is not a number holds the phase.
inline float LimitIncrement(float z)
{
    if (z != z) return 0.0f;
    return z > 0.5f ? 0.5f : (z < -0.5f ? -0.5f : z);
}

// The pulse target of an oscillator for the PW value: 0.5 + 0.5 PW, kept within 0.005..0.995
// for the square (k = 0.99) so that a pulse never vanishes.
inline float PulseTarget(float pw, int waveform)
{
    const float k = waveform == kOsc2Square ? 0.99f : 1.0f;
    float t = 0.5f * pw * k;
    t = t > -k ? t : -k;   // not a number: -k
    t = t < k ? t : k;
    return 0.5f + t;
}

// One sample of a record after its owner has set increment and phase offset: Advance, the
// waveform step (or the hard sync to the restart time `sync` when `hardSync`), the record's own
// restart time, the restart fade when due, and the record's output.
inline float StepOscillator(MinBlepSync& o, bool hardSync, float sync)
{
    const float q = o.m_fPhaseOffset + o.m_fIncrement + o.m_fPhase;   // as Advance computes it
    const int w = o.Advance();
    if (hardSync && Osc2SyncDue(sync))
        Osc2SyncStep(o, w, q, sync);
    else
        Osc2WaveStep(o, w);
    o.m_fSyncTime = Osc2RestartTime(o, w);
    if (o.m_bDeclick) {
        o.AddStep(o.m_fLevel);
        o.m_bDeclick = false;
    }
    return o.Output(o.m_fLevel);
}

// The owner's step of a saw or ramp record in a steady run: Advance, the waveform step and the
// restart time, as StepOscillator takes them without hard sync.
inline void SteadyWrap(MinBlepSync& o)
{
    const int w = o.Advance();
    Osc2WaveStep(o, w);
    o.m_fSyncTime = Osc2RestartTime(o, w);
}

inline bool IsSawOrRamp(const MinBlepSync& o)
{
    return o.m_iWaveform == kOsc2Saw || o.m_iWaveform == kOsc2Ramp;
}

// `len` samples of a free-running record (no hard sync) whose increment, phase offset and
// pulse target stay fixed and which has no restart pending, each scaled by `scale`: the saw and
// the ramp through the steady saw run, the other waveforms sample by sample. The restart time
// ends as the last sample left it.
inline void SteadyOscillator(MinBlepSync& o, float* out, int len, float scale)
{
    if (len < 1) return;
    if (IsSawOrRamp(o)) {
        if (!SteadySawRun(o, out, 0, len, scale, SteadyWrap)) o.m_fSyncTime = 0.0f;
        return;
    }
    for (int k = 0; k < len; ++k) out[k] = scale * StepOscillator(o, false, 0.0f);
}

// y[k] = g1 a[k] + g2 c[k], blended toward a[k] c[k] by r when r is not 0: the sample loop's
// crossfade and ring modulation, four samples at a time with SSE2.
inline void MixSteady(float* y, const float* a, const float* c, int len, float g1, float g2, float r)
{
    int k = 0;
#if defined(__SSE2__)
    const __m128 vg1 = _mm_set1_ps(g1), vg2 = _mm_set1_ps(g2), vr = _mm_set1_ps(r);
    for (; k + 4 <= len; k += 4) {
        const __m128 va = _mm_loadu_ps(a + k), vc = _mm_loadu_ps(c + k);
        __m128 m = _mm_add_ps(_mm_mul_ps(vg1, va), _mm_mul_ps(vg2, vc));
        if (r != 0.0f) m = _mm_add_ps(m, _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(va, vc), m), vr));
        _mm_storeu_ps(y + k, m);
    }
#endif
    for (; k < len; ++k) {
        const float m = g1 * a[k] + g2 * c[k];
        y[k] = r != 0.0f ? m + (a[k] * c[k] - m) * r : m;
    }
}

inline float OutputScale(int waveform)
{
    return waveform == kOsc2Saw || waveform == kOsc2Square ? -2.0f : 2.0f;
}

// As "Osc 1", with a second oscillator ("Tune2", "Freq2": 0 to 4 octaves, range 2 x scale 2),
// their mix and ring modulation.
constexpr ParamTableRow kParams[] = {
    Param(&COscillator2::m_pPW, "PW", "Pulse Width", kParamKnob, -1.0f, 1.0f, 0.0f),
    Param(&COscillator2::m_pPhase, "Phase", "Phase", kParamKnob | kParamOfferPhaseInitOnly | kParamOfferRandomPolyPhase,
          0.0f, 1.0f, 0.0f)
        .NoClamp(),
    Param(&COscillator2::m_pTune, "Tune", "Tune", kParamKnob, -1.0f, 1.0f, 0.0f),
    Param(&COscillator2::m_pFreq, "Freq", nullptr, kParamKnob | kParamRangeIndex | kParamPower | kParamOldFields, -1.0f,
          1.0f, 0.0f)
        .Display(kDisplayPitchMapped, 0.0f, 1200.0f),
    Param(&COscillator2::m_pMix, "Mix", "Osc Mix", kParamKnob, -1.0f, 1.0f, 0.0f),
    Param(&COscillator2::m_pTune2, "Tune2", "Tune2", kParamKnob, -1.0f, 1.0f, 0.0f),
    Param(&COscillator2::m_pFreq2, "Freq2", nullptr, kParamKnob | kParamRangeIndex | kParamPower | kParamOldFields,
          0.0f, 1.0f, 0.0f)
        .Display(kDisplayPitchMapped, 0.0f, 4800.0f)
        .Range(kRangeKindOctaves, 1)
        .RangeScale(2.0f),
    Param(&COscillator2::m_pRingmod, "Ringmod", nullptr, kParamKnob, 0.0f, 1.0f, 0.0f),
    Param(&COscillator2::m_pWaveform, "Waveform", nullptr, kParamKindSwitch, 0.0f, 4.0f, 0.0f),
    Param(&COscillator2::m_pWaveform2, "Waveform2", nullptr, kParamKindSwitch, 0.0f, 4.0f, 0.0f),
    Param(&COscillator2::m_pTrigger, "Trigger", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&COscillator2::m_pHardSync, "HardSync", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
};

}   // namespace

// Everything the sample loop of one block needs besides the module's own fields.
struct COscillator2::Block {
    int frames;   // engine-rate samples
    int total;   // samples rendered (frames x 16 when oversampled)
    const float* pitch;   // pitch signal (left channel) or null
    int pitchShift;   // its oversampling log2
    int pitchLast;   // last readable index
    const float* phaseSignal;   // received phase-offset signal or null
    int phaseShift;
    int phaseLast;
    const float* mod[kModulatedSlots];   // per-sample values of the modulated slots, else null
    int modLast[kModulatedSlots];
    float defaultHz;   // frequency without a pitch signal
    float voicePhase;   // the voice-context phase offset
    CMidiEvents* events;
};

COscillator2::COscillator2()
{
    m_Decimator.Init();
    m_Osc1.Init();
    m_Osc2.Init();
    m_pPreviewOsc1 = m_pPreviewOsc2 = nullptr;
    for (KRamp* r : {&m_MixRamp, &m_RingRamp, &m_Freq2Ramp, &m_PhaseRamp, &m_FreqRamp, &m_Tune2Ramp, &m_TuneRamp})
        r->Init(64);
    m_bPreviewRestart = m_bRestartPending = 1;
    m_bPhaseInitOnly = 0;
    m_iRandomPolyPhase = -1;
    m_iSeed = 1;
    m_fRandomPhase = m_fPhaseMod = 0.0f;
    m_iHeldNotes = 0;
    m_fPrevPW = m_fPW = 0.0f;
    m_iChangeFlags = kOsc2ChangeAll;
    m_bAnyModulated = 0;
    m_bTrigger = m_bHardSync = 0;
    m_iEventCountdown = 0;
    m_fPitch = 0.0f;
    m_fLastPitch = -1.0f;
    m_fFreqScale = m_fFreq2Scale = 1.0f;
    m_fFreqSnap = m_fFreq2Snap = 1.0f;
    m_fTuneFactor = m_fTune2Factor = 1.0f;
    m_fPeriod = 1.0f / (float)kDefaultSampleRate;
    m_fGain1 = m_fGain2 = 0.5f;
    PostCreate();

    m_iBlockSize = kOutputFrames;

    MakeParams(kParams);
    if (!ModuleResourcesDeferred()) COscillator2::PrepareResources();

    FinishOscillator(*this, "Osc 2", 3);
}

COscillator2::~COscillator2()
{
    COscillator2::ReleaseResources();
}

void COscillator2::PrepareResources()
{
    for (MinBlepSync** p : {&m_pPreviewOsc1, &m_pPreviewOsc2}) {
        if (*p)
            (*p)->Init();
        else
            *p = new (std::nothrow) MinBlepSync;
    }
    m_bPreviewRequest = 1;
    m_bPreviewRestart = 1;
}

void COscillator2::ReleaseResources()
{
    delete m_pPreviewOsc1;
    delete m_pPreviewOsc2;
    m_pPreviewOsc1 = m_pPreviewOsc2 = nullptr;
}

void COscillator2::Load(CStorage* storage)
{
    CMachine::Load(storage);
    LoadRandomPolyPhase(*this, 3, kRandomPolyPhase);
}

void COscillator2::Reset()
{
    CMachine::Reset();
    ResetOscillatorState(*this);
    m_bPreviewRestart = 1;
}

int COscillator2::WaveformNumber(float value)
{
    if (!(value > -1.0f && value < 6.0f)) return -1;   // also for a value that is not a number
    return (int)value;
}

float COscillator2::FreqScale(CParam* p)
{
    static const float kRanges[5][4] = {{1, 2, 4, 6}, {1, 2, 6, 12}, {1, 3, 15, 0}, {1, 2, 4, 8}, {4, 8, 16, 32}};
    static const int kEntries[5] = {4, 4, 3, 4, 4};
    const int kind = p->m_iRangeKind;
    if (kind < 0 || kind > 4) return 1.0f;
    int index = p->m_iRangeIndex;
    if (kind == 1) {   // the upper 16 bits may hold another choice
        p->m_iRangeIndex = index & 0xFFFF;
        index = (int16_t)(uint16_t)(index & 0xFFFF);
    }
    const float r = index >= 0 && index < kEntries[kind] ? kRanges[kind][index] : 1.0f;
    return r * p->m_fRangeScale;
}

float COscillator2::FreqSnap(const CParam* p)
{
    if (p->m_iUnits == 8) return 1.0f;
    const int power = p->m_iUnits == 1 ? 0 : p->m_iPower;
    switch (power) {
    case 2: return 0.083333328f;   // semitones
    case 1: return 0.00083333335f;   // cents
    default: return 1.0f;   // octaves
    }
}

float COscillator2::FreqFactor(CParam* p, float scale, float snap, float v)
{
    float e = scale * v;
    if (snap > 0.0f && p->m_iPower != 0) e = e - fmodf(e, snap);   // toward zero, whole steps
    if (!KRamp::SameBits(e, p->m_fExpKey)) {
        p->m_fExpKey = e;
        p->m_fExpValue = exp2a(e);
    }
    return p->m_fExpValue;
}

CSignalBuffer* COscillator2::GetData(int n)
{
    if (!m_bParamsMade || !m_pPreview) return nullptr;
    if (CSignalBuffer* done = BeginProcess(n)) return done;

    if (m_bSkippedBlock) {   // a module that sat out jumps to its new settings
        m_TuneRamp.SetIdle();
        m_Tune2Ramp.SetIdle();
        m_FreqRamp.SetIdle();
        m_Freq2Ramp.SetIdle();
        m_PhaseRamp.SetIdle();
    }
    float* out = GetOutputBuffer(n);
    m_TuneRamp.SetSteps(256);
    m_Tune2Ramp.SetSteps(256);
    m_FreqRamp.SetSteps(1024);
    m_Freq2Ramp.SetSteps(1024);
    m_PhaseRamp.SetSteps(2048);

    m_fPrevPW = m_fPW;
    m_fPW = GetParamSignal(0, m_pPW, n);

    const int options = m_pPhase->m_iFlags2;
    FollowRandomPolyPhase(*this, (options & kRandomPolyPhase) != 0);
    m_bPhaseInitOnly = (options & kPhaseInitOnly) ? 1 : 0;

    m_PhaseRamp.SetTarget(m_pPhase->m_fValue);
    m_fPhaseMod = 0.0f;
    GetParamSignal(1, m_pPhase, n, nullptr, true);   // the modulation alone
    if (!m_bPhaseInitOnly) m_Osc1.m_fResetPhase = m_Osc2.m_fResetPhase = 0.0f;

    m_TuneRamp.SetTarget(GetParamSignal(2, m_pTune, n));
    m_FreqRamp.SetTarget(GetParamSignal(3, m_pFreq, n));
    m_MixRamp.SetTarget(GetParamSignal(4, m_pMix, n));
    m_Tune2Ramp.SetTarget(GetParamSignal(5, m_pTune2, n));
    m_Freq2Ramp.SetTarget(GetParamSignal(6, m_pFreq2, n));
    m_RingRamp.SetTarget(GetParamSignal(7, m_pRingmod, n));

    Block b;
    m_bAnyModulated = 0;
    for (int s = 0; s < kModulatedSlots; ++s) {
        b.mod[s] = nullptr;
        b.modLast[s] = 0;
        const CSignalBuffer* sig = m_pParamSignal[s];
        if (m_bParamModulated[s] && m_pParamCursor[s] && sig && sig->m_iCapacity > 0) {
            b.mod[s] = m_pParamCursor[s];
            b.modLast[s] = sig->m_iCapacity - 1;
            m_bAnyModulated = 1;
        }
    }
    EvaluateOutputLevel(n);

    int factor = 1, factorLog2 = 0;
    GetSignalOversampling(&factor, &factorLog2);
    const bool oversampled = factor > 1 || factorLog2 > 0;   // rendered at 16 times whatever the factor
    const int F = oversampled ? kOversampling : 1;
    const int rate = g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate;
    m_fPeriod = 1.0f / ((float)rate * (float)F);
    m_Osc1.SetRate((float)rate * (float)F);
    m_Osc2.SetRate((float)rate * (float)F);

    const int w1 = WaveformNumber(m_pWaveform->m_fValue);
    const int w2 = WaveformNumber(m_pWaveform2->m_fValue);
    if (w1 >= 0) m_Osc1.m_iWaveform = w1;
    if (w2 >= 0) m_Osc2.m_iWaveform = w2;
    m_bTrigger = m_pTrigger->m_fValue == 1.0f;
    m_bHardSync = m_pHardSync->m_fValue == 1.0f;

    if (m_bPreviewRequest && !m_pMaster) {
        RenderPreview();
        m_bPreviewRequest = 0;
    }

    b.frames = n;
    b.total = n * F;
    b.events = GetEvents();
    m_iEventCountdown = (b.events ? EventDistance(b.events, m_iEventCursor, 0, n) : n) * F;

    m_fGain1 = 0.5f - 0.5f * m_MixRamp.m_fValue;
    m_fGain2 = 0.5f + 0.5f * m_MixRamp.m_fValue;

    m_fFreqScale = FreqScale(m_pFreq);
    m_fFreq2Scale = FreqScale(m_pFreq2);
    m_fFreqSnap = FreqSnap(m_pFreq);
    m_fFreq2Snap = FreqSnap(m_pFreq2);
    for (CParam* p : {m_pFreq, m_pFreq2}) {
        p->m_fExpKey = -1000.0f;
        p->m_fExpValue = 0.0f;
    }
    m_iChangeFlags = kOsc2ChangeAll;
    m_fLastPitch = -1.0f;

    // The received signals, read at (sample << their log2) >> the render's, never past their end.
    b.pitch = ReceivedSignalView(m_bHasPitchSignal, m_pPitchSignal, b.pitchShift, b.pitchLast);
    b.phaseSignal = ReceivedSignalView(m_bHasTriggerSignal, m_pTriggerSignal, b.phaseShift, b.phaseLast);
    b.defaultHz = (float)g_dNoteFreqTable[kDefaultPitchEntry];
    b.voicePhase = m_fVoiceContext[0];

    if (out) {
        if (w1 < 0 || w2 < 0)
            ClearOutput(n);   // waveforms that are never rendered give silence
        else if (oversampled)
            Render<true>(b, out);
        else
            Render<false>(b, out);
    }

    ApplyOutputGain(n);
    return EndProcess();
}

void COscillator2::Restart(bool clone)
{
    if (clone && m_iRandomPolyPhase != 0) NextRandomPhase(*this);
    m_Osc1.Restart(m_Osc1.m_fResetPhase, true);
    m_Osc2.Restart(m_Osc2.m_fResetPhase, true);
}

// Reads the events due at frame `frame`: note-ons of this voice restart both oscillators unless
// they are legato notes while one is held.
void COscillator2::ReadEvents(Block& b, int frame, int factor)
{
    const bool clone = m_pMaster != nullptr;
    ReadVoiceNotes(b.events, m_iEventCursor, m_iVoiceNumber, frame, b.frames, factor, b.total, m_iEventCountdown,
                   [&](int8_t velocity, uint8_t flags) {
                       if (CountHeldNote(m_iHeldNotes, velocity, flags)) Restart(clone);
                   });
}

void COscillator2::ApplyChanges()
{
    const int flags = m_iChangeFlags;
    if (flags & kOsc2ChangePulse) {
        m_Osc1.m_fPulseTarget = PulseTarget(m_fPW, m_Osc1.m_iWaveform);
        m_Osc2.m_fPulseTarget = PulseTarget(m_fPW, m_Osc2.m_iWaveform);
    }
    if (flags & kOsc2ChangeResetPhase) {
        const float phase = m_bPhaseInitOnly ? m_fRandomPhase + m_PhaseRamp.m_fValue : 0.0f;
        m_Osc1.m_fResetPhase = m_Osc2.m_fResetPhase = phase;
    }
    if (flags & kOsc2ChangeTune) {
        m_fTuneFactor = exp2a(kSemitone * m_TuneRamp.m_fValue) * m_fPeriod;
        m_fLastPitch = -1.0f;
    }
    if (flags & kOsc2ChangeFreq) m_fLastPitch = -1.0f;
    if (flags & kOsc2ChangeTune2) {
        m_fTune2Factor = exp2a(kSemitone * m_Tune2Ramp.m_fValue);
        m_fLastPitch = -1.0f;
    }
    m_iChangeFlags = 0;
}

template <bool Oversampled>
void COscillator2::Render(Block& b, float* out)
{
    constexpr int F = Oversampled ? kOversampling : 1;
    constexpr int log2F = Oversampled ? kOversamplingLog2 : 0;
    const float scale1 = OutputScale(m_Osc1.m_iWaveform);
    const float scale2 = OutputScale(m_Osc2.m_iWaveform);
    const bool clone = m_pMaster != nullptr;
    const bool hardSync = m_bHardSync != 0;
    int produced = 0;

    // From this sample on the received pitch and phase signals hold their last values.
    int steadyFrom = b.total;
    if (!Oversampled)
        steadyFrom = std::max(ReceivedSteadyFrom(b.pitch, b.pitchShift, b.pitchLast, b.total),
                              ReceivedSteadyFrom(b.phaseSignal, b.phaseShift, b.phaseLast, b.total));

    for (int j = 0; j < b.total; ++j) {
        const int i = j >> log2F;   // the engine-rate frame

        // 1. Note-ons of this voice restart both oscillators.
        if (m_bTrigger) ReadEvents(b, i, F);

        if (!Oversampled || (j & (F - 1)) == 0) {
            // 2. Ramps (the Tune2 ramp stays idle: it takes its target block by block).
            const bool mixMoving = m_MixRamp.m_iRemaining != 0;
            m_MixRamp.Advance();
            if (mixMoving) {
                m_fGain1 = 0.5f - 0.5f * m_MixRamp.m_fValue;
                m_fGain2 = 0.5f + 0.5f * m_MixRamp.m_fValue;
            }
            m_RingRamp.Advance();
            m_Freq2Ramp.Advance();
            m_FreqRamp.Advance();
            m_TuneRamp.Advance();

            // 3. Modulated slots, in slot order.
            if (m_bAnyModulated) {
                auto at = [&](int s) { return b.mod[s][i < b.modLast[s] ? i : b.modLast[s]]; };
                if (b.mod[0]) {
                    const float v = at(0);
                    m_fPrevPW = m_fPW;
                    m_fPW = v;
                    if (!KRamp::SameBits(m_fPW, m_fPrevPW)) m_iChangeFlags |= kOsc2ChangePulse;
                }
                if (b.mod[1]) m_fPhaseMod = at(1);
                if (b.mod[2]) {
                    m_TuneRamp.m_fValue = at(2);
                    m_iChangeFlags |= kOsc2ChangeTune;
                }
                if (b.mod[3]) {
                    m_FreqRamp.m_fValue = at(3);
                    m_iChangeFlags |= kOsc2ChangeFreq;
                }
                if (b.mod[4]) {
                    m_MixRamp.m_fValue = at(4);
                    m_fGain1 = 0.5f - 0.5f * m_MixRamp.m_fValue;
                    m_fGain2 = 0.5f + 0.5f * m_MixRamp.m_fValue;
                }
                if (b.mod[5]) {
                    m_Tune2Ramp.m_fValue = at(5);
                    m_iChangeFlags |= kOsc2ChangeTune2;
                }
                if (b.mod[6]) {
                    m_Freq2Ramp.m_fValue = at(6);
                    m_fLastPitch = -1.0f;
                }
                if (b.mod[7]) m_RingRamp.m_fValue = at(7);
            }
        }

        // 4. Pitch.
        m_fPitch = b.pitch ? ReceivedSignalAt(b.pitch, b.pitchShift, b.pitchLast, j, log2F) : b.defaultHz;

        // 5, 6. Phase offset.
        m_PhaseRamp.Advance();
        float x = m_bPhaseInitOnly ? 0.0f : m_fPhaseMod + m_PhaseRamp.m_fValue + m_fRandomPhase;
        x += b.voicePhase;
        if (b.phaseSignal) x += ReceivedSignalAt(b.phaseSignal, b.phaseShift, b.phaseLast, j, log2F);

        // 7, 8. Derived values; the sample's phase offset.
        if (m_iChangeFlags) ApplyChanges();
        m_Osc1.m_fPhaseOffset = x;
        m_Osc2.m_fPhaseOffset = x;

        // 9. Increments, when the pitch moved (or something forced them).
        if (!KRamp::SameBits(m_fPitch, m_fLastPitch)) {
            m_fLastPitch = m_fPitch;
            const float z =
                m_fPitch * FreqFactor(m_pFreq, m_fFreqScale, m_fFreqSnap, m_FreqRamp.m_fValue) * m_fTuneFactor;
            m_Osc1.m_fIncrement = LimitIncrement(z);
            const float z2 =
                FreqFactor(m_pFreq2, m_fFreq2Scale, m_fFreq2Snap, m_Freq2Ramp.m_fValue) * z * m_fTune2Factor;
            m_Osc2.m_fIncrement = LimitIncrement(z2);
        }
        if (m_bRestartPending) {
            m_Osc1.Restart(m_Osc1.m_fResetPhase, true);
            m_Osc2.Restart(m_Osc2.m_fResetPhase, true);
            m_bRestartPending = 0;
            if (clone && (m_pPhase->m_iFlags2 & kRandomPolyPhase)) {
                const uint32_t x1 = NextSeed((uint32_t)m_iVoiceIndex * 1303u);
                const uint32_t x2 = NextSeed(x1);
                m_Osc1.m_fPhase = RandomPhase(x1);
                m_Osc2.m_fPhase = RandomPhase(x2);
            }
        }

        // 10, 11. The two oscillators; the second restarts with the first under hard sync.
        const float o1 = StepOscillator(m_Osc1, false, 0.0f);
        const float o2 = StepOscillator(m_Osc2, hardSync, m_Osc1.m_fSyncTime);

        // 12. Crossfade and ring modulation.
        const float a = scale1 * o1, c = scale2 * o2;
        const float m = m_fGain1 * a + m_fGain2 * c;
        const float r = m_RingRamp.m_fValue;
        const float y = r != 0.0f ? m + (a * c - m) * r : m;

        if (Oversampled) {
            float decimated;
            if (m_Decimator.Put16(y, &decimated) && produced < b.frames) out[produced++] = decimated;
        } else {
            out[j] = y;
            if (j + 1 < b.total && j >= steadyFrom && IsSteadyFrom(b, j)) {
                RenderSteady(out, j + 1, b.total);
                break;
            }
        }
    }
    // The decimator's ring always starts a block empty; should it not, the block is filled up.
    if (Oversampled)
        for (; produced < b.frames; ++produced) out[produced] = 0.0f;
}

// Whether, after sample j, every later sample of the block takes the same increments, phase
// offset, pulse targets, gains and ring amount: no knob signal, smoothers at rest, no derived
// value to recompute, no restart or restart fade pending and no note left to read. (The
// received signals are checked by the caller.)
bool COscillator2::IsSteadyFrom(const Block& b, int j) const
{
    if (m_bAnyModulated || m_iChangeFlags || m_bRestartPending || m_Osc1.m_bDeclick || m_Osc2.m_bDeclick) return false;
    if (m_bTrigger && m_iEventCountdown < b.total - 1 - j) return false;
    for (const KRamp* r : {&m_MixRamp, &m_RingRamp, &m_Freq2Ramp, &m_FreqRamp, &m_TuneRamp, &m_PhaseRamp})
        if (r->IsRunning()) return false;
    return true;
}

// Samples `from` to `total` - 1 once IsSteadyFrom holds: the two oscillators (each on its own
// while not synced), then the crossfade and ring modulation, with the operations of the sample
// loop in its order.
void COscillator2::RenderSteady(float* out, int from, int total)
{
    if (m_bTrigger) m_iEventCountdown -= total - from;   // as the skipped reads count down
    const float scale1 = OutputScale(m_Osc1.m_iWaveform), scale2 = OutputScale(m_Osc2.m_iWaveform);
    const float g1 = m_fGain1, g2 = m_fGain2, r = m_RingRamp.m_fValue;
    float a[kSteadyChunk], c[kSteadyChunk];
    for (int at = from; at < total; at += kSteadyChunk) {
        const int len = std::min(kSteadyChunk, total - at);
        if (m_bHardSync) {
            for (int k = 0; k < len; ++k) {
                a[k] = scale1 * StepOscillator(m_Osc1, false, 0.0f);
                c[k] = scale2 * StepOscillator(m_Osc2, true, m_Osc1.m_fSyncTime);
            }
        } else if (IsSawOrRamp(m_Osc1) && IsSawOrRamp(m_Osc2)) {
            bool wrapped[2];
            SteadySawPair(m_Osc1, a, scale1, m_Osc2, c, scale2, 0, len, SteadyWrap, wrapped);
            if (!wrapped[0]) m_Osc1.m_fSyncTime = 0.0f;
            if (!wrapped[1]) m_Osc2.m_fSyncTime = 0.0f;
        } else {
            SteadyOscillator(m_Osc1, a, len, scale1);
            SteadyOscillator(m_Osc2, c, len, scale2);
        }
        MixSteady(out + at, a, c, len, g1, g2, r);
    }
}

void COscillator2::RenderPreview()
{
    if (!m_pPreview || !m_pPreviewOsc1 || !m_pPreviewOsc2 || m_iPreviewFrames <= 0) return;
    const int w1 = WaveformNumber(m_pWaveform->m_fValue);
    const int w2 = WaveformNumber(m_pWaveform2->m_fValue);
    if (w1 < 0 || w2 < 0) return;
    const int frames = std::min(m_iPreviewFrames, m_pPreview->m_iCapacity);
    if (frames <= 0) return;
    const float pw = m_pPW->m_fValue;
    const float inc = LimitIncrement(1.0f / (float)m_iPreviewFrames);   // one cycle per preview

    MinBlepSync& p1 = *m_pPreviewOsc1;
    p1.m_iWaveform = w1;
    p1.m_fIncrement = inc;
    p1.m_fPulseTarget = PulseTarget(pw, w1);
    p1.m_fResetPhase = kPreviewPhase;
    p1.Restart(kPreviewPhase, false);

    MinBlepSync& p2 = *m_pPreviewOsc2;
    p2.m_iWaveform = w2;
    const float f2 = FreqFactor(m_pFreq2, FreqScale(m_pFreq2), FreqSnap(m_pFreq2), m_pFreq2->m_fValue);
    p2.m_fIncrement = LimitIncrement(inc * exp2a(kSemitone * m_pTune2->m_fValue) * f2);
    p2.m_fPulseTarget = PulseTarget(pw, w2);
    p2.m_fResetPhase = kPreviewPhase;
    p2.LatchPulseWidth();
    if (m_bPreviewRestart) {   // otherwise it runs on from where the last preview left it
        p2.m_fPhase = p2.m_fPrevPhase = kPreviewPhase;
        p2.m_fLevel = 0.5f;
        p2.m_iSegment = 0;
        p2.m_bDeclick = false;
        m_bPreviewRestart = 0;
    }
    p1.m_fPhaseOffset = p2.m_fPhaseOffset = 0.0f;

    const bool hardSync = m_pHardSync->m_fValue == 1.0f;
    const float mix = m_pMix->m_fValue, ring = m_pRingmod->m_fValue;
    const float scale1 = OutputScale(w1), scale2 = OutputScale(w2);
    m_pPreview->m_iLength = frames;
    float* out = m_pPreview->m_pLeft;
    for (int k = 0; k < frames; ++k) {
        const float a = scale1 * StepOscillator(p1, false, 0.0f);
        const float c = scale2 * StepOscillator(p2, hardSync, p1.m_fSyncTime);
        float m = c * (0.5f + 0.5f * mix) + a * (0.5f - 0.5f * mix);
        if (ring > 0.0f) m = m + (c * a - m) * ring;
        out[k] = m;
    }
    // The panel draws a finished copy, never the buffer written here.
    PublishPreview();
}
