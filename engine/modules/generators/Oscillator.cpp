#include "Oscillator.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "FastMath.h"
#include "GeneratorUtil.h"
#include "HostTiming.h"
#include "MidiEvents.h"
#include "ModuleResources.h"
#include "Param.h"
#include "ParamTable.h"
#include "SteadyBlock.h"
#include "SteadySaw.h"
#include "SignalBuffer.h"
#include "Tables.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define OSC1_AVX 1
#else
#define OSC1_AVX 0
#endif

const char* const g_pszOscWaveformNames[kOscWaveformCount] = {"Saw", "Square", "Tri", "Ramp", "Sine"};

using namespace generators;

namespace {

constexpr int kWaveformParamIndex = 5;   // list index of "Waveform"

// phase - pw brought into [0, 1).
inline float PastPulse(float phase, float pw)
{
    float x = phase - pw;
    if (x < 0.0f) x += 1.0f;
    if (x >= 1.0f) x -= 1.0f;
    return x;
}

// The pulse width the oscillator asks for: PW -1..1 to 0..1, kept within 0.005..0.995 for the
// square so that a pulse never vanishes.
inline float PulseTarget(float pw, float k)
{
    float t = pw * 0.5f * k;
    t = t > -k ? t : -k;   // not a number: -k
    t = t < k ? t : k;
    return t + 0.5f;
}

// The waveform step of one sample: inserts the band-limited steps or corners the phase passed
// (dir is the wrap direction of Advance) and sets the naive level at the new phase, in ring
// units (-0.5..0.5). Avx: inside code compiled for AVX.
template <int W, bool Avx = false>
inline void WaveStep(MinBlepSync& o, int dir)
{
    const float ph = o.m_fPhase;
    if (W == kOscSaw || W == kOscRamp) {
        if (dir > 0)
            o.AddBlep<Avx>(ph, 1.0f);
        else if (dir < 0)
            o.AddBlep<Avx>(1.0f - ph, -1.0f);
        o.m_fLevel = 0.5f - ph;
    } else if (W == kOscSquare) {
        const float pw = o.m_fPulseWidth;
        if (dir != 0) {
            const float level = ph < pw ? 0.5f : -0.5f;
            if (level != o.m_fLevel) {
                if (dir > 0)
                    o.AddBlep<Avx>(ph, 1.0f);
                else
                    o.AddBlep<Avx>(1.0f - ph, -1.0f);
            }
            o.m_fLevel = level;
            o.m_iSegment = level > 0.0f ? 0 : 1;
        } else if (o.m_iSegment == 0 ? ph >= pw : ph < pw) {
            const float x = PastPulse(ph, pw);
            const float level = o.m_iSegment == 0 ? -0.5f : 0.5f;
            if (level != o.m_fLevel) {
                if (ph < o.m_fPrevPhase)
                    o.AddBlep<Avx>(1.0f - x, 1.0f);
                else
                    o.AddBlep<Avx>(x, -1.0f);
            }
            o.m_fLevel = level;
            o.m_iSegment = o.m_iSegment == 0 ? 1 : 0;
        }
    } else if (W == kOscTri) {
        const float pw = o.m_fPulseWidth;
        float a = (o.m_fInvPulseWidth + o.m_fInvRestWidth) * std::fabs(o.m_fIncrement);
        a = a < 1.0f ? a : 1.0f;   // the corner per sample, at most 1
        if (o.m_iSegment != 0) {   // falling
            if (dir > 0) {
                o.AddBlamp(ph, a);   // trough
                o.m_iSegment = 0;
            } else if (dir < 0) {
                o.AddBlamp(1.0f - PastPulse(ph, pw), -a);   // peak
            } else if (ph < pw) {
                o.AddBlamp(1.0f - PastPulse(ph, pw), -a);   // peak, passed backward
                o.m_iSegment = 0;
            }
        } else {   // rising
            if (dir == 0) {
                if (ph >= pw) {
                    o.AddBlamp(PastPulse(ph, pw), -a);   // peak
                    o.m_iSegment = 1;
                }
            } else if (dir > 0) {
                const float x = PastPulse(ph, pw);
                o.AddBlamp(x, -a);
                if (ph >= pw) {
                    o.AddBlamp(x, -a);
                    o.m_iSegment = 1;
                }
            } else {
                o.AddBlamp(1.0f - ph, a);   // trough, passed backward
                o.m_iSegment = 1;
            }
        }
        o.m_fLevel = o.m_iSegment == 0 ? ph * o.m_fInvPulseWidth - 0.5f : (pw - ph) * o.m_fInvRestWidth + 0.5f;
    } else {   // sine
        o.m_fLevel = 0.5f * sinf(ph * 6.283185f);
    }
}

// The steady run of the saw and the ramp, and the same run compiled a second time as AVX code
// (three-operand instructions; only "avx", no FMA, so the same operations give the same bits),
// chosen at run time.
template <int W>
void SteadyRun(MinBlepSync& o, float* out, int from, int total, float scale)
{
    SteadySawRun(o, out, from, total, scale, [](MinBlepSync& r) { WaveStep<W>(r, r.Advance()); });
}

#if OSC1_AVX
template <int W>
__attribute__((target("avx"), flatten)) void SteadyRunAvx(MinBlepSync& o, float* out, int from, int total,
                                                          float scale)
{
    SteadySawRun(o, out, from, total, scale, [](MinBlepSync& r) { WaveStep<W, true>(r, r.Advance()); });
}
#endif

// "Phase" offers "Phase Init Only" and "Random Poly Phase"; "Freq" is shown in cents.
constexpr ParamTableRow kParams[] = {
    Param(&COscillator::m_pPW, "PW", "Pulse Width", kParamKnob, -1.0f, 1.0f, 0.0f),
    Param(&COscillator::m_pPhase, "Phase", "Phase", kParamKnob | kParamOfferPhaseInitOnly | kParamOfferRandomPolyPhase,
          0.0f, 1.0f, 0.0f)
        .NoClamp(),
    Param(&COscillator::m_pDetune, "Detune", nullptr, kParamKnob, -1.0f, 1.0f, 0.0f),
    Param(&COscillator::m_pFreq, "Freq", nullptr, kParamKnob | kParamRangeIndex | kParamPower | kParamOldFields, -1.0f,
          1.0f, 0.0f)
        .Display(kDisplayPitchMapped, 0.0f, 1200.0f),
    Param(&COscillator::m_pWaveform, "Waveform", nullptr, kParamKindSwitch, 0.0f, 4.0f, 0.0f),
    Param(&COscillator::m_pTrigger, "Trigger", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
};

}   // namespace

// Everything the sample loop of one block needs besides the module's own fields.
struct COscillator::Block {
    int frames;   // engine-rate samples
    const float* pitch;   // pitch signal (left channel) or null
    int pitchShift;   // its oversampling log2
    int pitchLast;   // last readable index
    const float* phaseSignal;   // received phase-offset signal or null
    int phaseShift;
    int phaseLast;
    float defaultHz;   // frequency without a pitch signal
    float invRate;   // 1 / engine rate
    float rateOversampled;   // engine rate x 16
    float pw;   // PW value (or its modulated sample)
    const float* modPW;   // modulated slots' cursors, null when not modulated
    const float* modPhase;
    const float* modDetune;
    const float* modFreq;
    bool anyModulated;
    int options;   // the Phase parameter's option bits for the block
    bool trigger;   // "Trigger" is on
    KFreqKnob freq;   // the Freq parameter's range and snap step
    float voicePhase;   // the voice-context phase offset
    CMidiEvents* events;
    int countdown;   // (sub-)samples to the next event
};

bool COscillator::AvxSupported()
{
    return OSC1_AVX && CpuHasAvx();
}

bool COscillator::s_bAvx = COscillator::AvxSupported();

COscillator::COscillator()
{
    m_Downsampler.Init();
    m_DetuneRamp.Init(64);
    m_FreqRamp.Init(64);
    m_PhaseRamp.Init(64);
    m_Osc.Init();
    m_pPreviewOsc = nullptr;
    m_iSeed = 1;
    m_iRandomPolyPhase = -1;
    m_fRandomPhase = 0.0f;
    m_bRestartPending = 1;
    m_iHeldNotes = 0;
    PostCreate();
    MakeParams(kParams);

    m_Osc.Init();
    if (!ModuleResourcesDeferred()) COscillator::PrepareResources();
    FinishOscillator(*this, "Osc 1", 2);
}

COscillator::~COscillator()
{
    delete m_pPreviewOsc;
    m_pPreviewOsc = nullptr;
}

void COscillator::PrepareResources()
{
    if (m_pPreviewOsc)
        m_pPreviewOsc->Init();
    else
        m_pPreviewOsc = new (std::nothrow) MinBlepSync;
    m_bPreviewRequest = 1;
}

void COscillator::ReleaseResources()
{
    delete m_pPreviewOsc;
    m_pPreviewOsc = nullptr;
}

void COscillator::Load(CStorage* storage)
{
    CMachine::Load(storage);
    LoadRandomPolyPhase(*this, 2, kRandomPolyPhase);
}

void COscillator::Reset()
{
    CMachine::Reset();
    ResetOscillatorState(*this);
}

float COscillator::RandomPhase(uint32_t s)
{
    return generators::RandomPhase(s);
}

int COscillator::WaveformNumber() const
{
    // A voice clone copies its master's parameters only once its block has begun: it follows
    // the master's waveform from its first block on.
    const CParam* p = m_pWaveform;
    if (m_pMaster && m_pMaster != this && m_pMaster->m_iParamCount > kWaveformParamIndex)
        p = m_pMaster->m_pParams[kWaveformParamIndex];
    if (!p) return -1;
    const float v = p->m_fValue;
    if (!(v > -1.0f && v < 6.0f)) return -1;   // also for a value that is not a number
    const int w = (int)v;
    return w == 4 ? kOscSine : w;
}

CSignalBuffer* COscillator::GetData(int n)
{
    if (!m_bParamsMade || !m_pPreview) return nullptr;
    const int w = WaveformNumber();
    int factor = 1, factorLog2 = 0;
    GetSignalOversampling(&factor, &factorLog2);
    if (w < 0) return nullptr;
    if (CSignalBuffer* done = BeginProcess(n)) return done;

    if (m_bSkippedBlock > 0) {
        m_DetuneRamp.SetIdle();
        m_FreqRamp.SetIdle();
        m_PhaseRamp.SetIdle();
    }

    FollowRandomPolyPhase(*this, (m_pPhase->m_iFlags2 & kRandomPolyPhase) != 0);

    float* out = GetOutputBuffer(n);
    m_FreqRamp.SetSteps(1024);
    m_PhaseRamp.SetSteps(2048);

    Block b;
    b.frames = n;
    b.pw = GetParamSignal(0, m_pPW, n);
    b.options = m_pPhase->m_iFlags2;
    m_PhaseRamp.SetTarget(m_pPhase->m_fValue);
    GetParamSignal(1, m_pPhase, n, nullptr, true);   // the modulation alone
    m_DetuneRamp.SetTarget(GetParamSignal(2, m_pDetune, n));
    m_FreqRamp.SetTarget(GetParamSignal(3, m_pFreq, n));
    EvaluateOutputLevel(n);

    m_Osc.m_iWaveform = w;
    b.trigger = m_pTrigger->m_fValue == 1.0f;

    b.freq.Begin(m_pFreq);

    if (m_bPreviewRequest && !m_pMaster) {
        RenderPreview();
        m_bPreviewRequest = 0;
    }

    b.events = GetEvents();
    const bool oversampled = factor > 1;   // rendered at 16 times whatever the factor
    b.countdown = (b.events ? EventDistance(b.events, m_iEventCursor, 0, n) : n) * (oversampled ? kOversampling : 1);

    const int rate = g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate;
    m_Osc.SetRate((float)rate * (float)(oversampled ? kOversampling : 1));
    b.invRate = 1.0f / (float)rate;
    b.rateOversampled = (float)rate * (float)kOversampling;

    // The received signals, read at (sample << their log2), never past their end.
    b.pitch = ReceivedSignalView(m_bHasPitchSignal, m_pPitchSignal, b.pitchShift, b.pitchLast);
    b.phaseSignal = ReceivedSignalView(m_bHasTriggerSignal, m_pTriggerSignal, b.phaseShift, b.phaseLast);
    b.defaultHz = (float)g_dNoteFreqTable[kDefaultPitchEntry];
    b.voicePhase = m_fVoiceContext[0];

    b.modPW = m_bParamModulated[0] ? m_pParamCursor[0] : nullptr;
    b.modPhase = m_bParamModulated[1] ? m_pParamCursor[1] : nullptr;
    b.modDetune = m_bParamModulated[2] ? m_pParamCursor[2] : nullptr;
    b.modFreq = m_bParamModulated[3] ? m_pParamCursor[3] : nullptr;
    b.anyModulated = b.modPW || b.modPhase || b.modDetune || b.modFreq;

    if (out) {
        switch (w) {
        case kOscSaw: oversampled ? RenderSamples<kOscSaw, true>(b, out) : RenderSamples<kOscSaw, false>(b, out); break;
        case kOscSquare:
            oversampled ? RenderSamples<kOscSquare, true>(b, out) : RenderSamples<kOscSquare, false>(b, out);
            break;
        case kOscTri: oversampled ? RenderSamples<kOscTri, true>(b, out) : RenderSamples<kOscTri, false>(b, out); break;
        case kOscRamp:
            oversampled ? RenderSamples<kOscRamp, true>(b, out) : RenderSamples<kOscRamp, false>(b, out);
            break;
        default: oversampled ? RenderSamples<kOscSine, true>(b, out) : RenderSamples<kOscSine, false>(b, out); break;
        }
    }

    ApplyOutputGain(n);
    return EndProcess();
}

template <int W, bool Oversampled>
void COscillator::RenderSamples(Block& b, float* out)
{
    constexpr int F = Oversampled ? kOversampling : 1;
    constexpr int log2F = Oversampled ? kOversamplingLog2 : 0;
    constexpr float K = W == kOscSquare ? 0.99f : 1.0f;
    constexpr float outScale = W < 2 ? -2.0f : 2.0f;
    const int total = b.frames * F;
    const bool initOnly = (b.options & kPhaseInitOnly) != 0;
    const bool clone = m_pMaster != nullptr;
    CParam* const freq = m_pFreq;

    // From this sample on the received pitch and phase signals hold their last values.
    int steadyFrom = 0;
    if (!Oversampled) {
        steadyFrom = std::max(ReceivedSteadyFrom(b.pitch, b.pitchShift, b.pitchLast, total),
                              ReceivedSteadyFrom(b.phaseSignal, b.phaseShift, b.phaseLast, total));
    }

    float pw = b.pw;
    float mod = 0.0f;   // phase modulation of the current sample
    float freqFactor = 1.0f;
    float detune = m_DetuneRamp.m_fValue, detuneFactor = exp2a(detune * 0.083333336f);
    bool restart = false;
    int produced = 0;
    int c = b.countdown;

    for (int j = 0; j < total; ++j) {
        const int i = j >> log2F;
        const bool first = !Oversampled || (j & (F - 1)) == 0;

        // Notes of this voice restart the phase; legato notes while one is held do not.
        if (b.trigger) {
            ReadVoiceNotes(b.events, m_iEventCursor, m_iVoiceNumber, i, b.frames, F, total, c,
                           [&](int8_t velocity, uint8_t flags) {
                               if (CountHeldNote(m_iHeldNotes, velocity, flags)) restart = true;
                           });
        }

        // Once per engine-rate sample: ramps, modulated slots, pitch offset, pulse width, detune.
        if (first) {
            m_DetuneRamp.Advance();
            m_FreqRamp.Advance();
            if (b.anyModulated) {
                if (b.modPW) pw = b.modPW[i];
                if (b.modPhase) mod = b.modPhase[i];
                if (b.modDetune) m_DetuneRamp.m_fValue = b.modDetune[i];
                if (b.modFreq) m_FreqRamp.m_fValue = b.modFreq[i];
            }
            freqFactor = b.freq.Ratio(freq, m_FreqRamp.m_fValue);
            m_Osc.m_fPulseTarget = PulseTarget(pw, K);
            if (!KRamp::SameBits(m_DetuneRamp.m_fValue, detune)) {   // recomputed only when it moves
                detune = m_DetuneRamp.m_fValue;
                detuneFactor = exp2a(detune * 0.083333336f);
            }
        }

        const float hz = b.pitch ? ReceivedSignalAt(b.pitch, b.pitchShift, b.pitchLast, j, log2F) : b.defaultHz;

        if (restart) {
            if (clone && m_iRandomPolyPhase > 0) NextRandomPhase(*this);
            m_Osc.m_fResetPhase = initOnly ? m_fRandomPhase + m_PhaseRamp.m_fValue : 0.0f;
        }
        m_PhaseRamp.Advance();

        float offset = (initOnly ? 0.0f : m_PhaseRamp.m_fValue + mod + m_fRandomPhase) + b.voicePhase;
        if (b.phaseSignal) offset += ReceivedSignalAt(b.phaseSignal, b.phaseShift, b.phaseLast, j, log2F);

        if (first && m_bRestartPending) {
            m_Osc.Restart(m_Osc.m_fResetPhase, true);   // with the previous sample's increment
            m_bRestartPending = 0;
        }

        float inc;
        if (Oversampled) {
            inc = hz * freqFactor * detuneFactor / b.rateOversampled;
            if (inc > 0.5f / (float)F) inc = 0.5f / (float)F;   // the engine rate's Nyquist
            if (inc < -0.5f) inc = -0.5f;
        } else {
            inc = hz * b.invRate * freqFactor * detuneFactor;
            if (inc > 0.5f) inc = 0.5f;
            if (inc < -0.5f) inc = -0.5f;
        }
        if (inc != inc) inc = 0.0f;   // a pitch that is not a number holds the phase
        m_Osc.m_fIncrement = inc;
        m_Osc.m_fPhaseOffset = offset;

        if (restart) {
            m_Osc.Restart(m_Osc.m_fResetPhase, true);
            restart = false;
        }

        WaveStep<W>(m_Osc, m_Osc.Advance());
        if (m_Osc.m_bDeclick) {
            m_Osc.AddStep(m_Osc.m_fLevel);
            m_Osc.m_bDeclick = false;
        }
        const float y = outScale * m_Osc.Output(m_Osc.m_fLevel);

        if (Oversampled) {
            float decimated;
            if (m_Downsampler.Put16(y, &decimated) && produced < b.frames) out[produced++] = decimated;
        } else {
            out[j] = y;
            // With nothing left to move the controls (no knob signal, smoothers at rest, the
            // received signals holding still, no note left to read), every later sample takes
            // the same increment, offset and pulse target: only the waveform steps remain.
            if (!b.anyModulated && j + 1 < total && j >= steadyFrom && !m_bRestartPending &&
                !m_DetuneRamp.IsRunning() && !m_FreqRamp.IsRunning() && !m_PhaseRamp.IsRunning() &&
                (!b.trigger || c >= total - 1 - j)) {
                if (W == kOscSaw || W == kOscRamp) {
                    if (!m_Osc.m_bDeclick) {
#if OSC1_AVX
                        if (s_bAvx)
                            SteadyRunAvx<W>(m_Osc, out, j + 1, total, outScale);
                        else
#endif
                            SteadyRun<W>(m_Osc, out, j + 1, total, outScale);
                        break;
                    }
                }
                const float pulse = m_Osc.m_fPulseTarget;
                for (int k = j + 1; k < total; ++k) {
                    m_Osc.m_fPulseTarget = pulse;
                    m_Osc.m_fIncrement = inc;
                    m_Osc.m_fPhaseOffset = offset;
                    WaveStep<W>(m_Osc, m_Osc.Advance());
                    if (m_Osc.m_bDeclick) {
                        m_Osc.AddStep(m_Osc.m_fLevel);
                        m_Osc.m_bDeclick = false;
                    }
                    out[k] = outScale * m_Osc.Output(m_Osc.m_fLevel);
                }
                break;
            }
        }
    }
    // The decimator's ring always starts a block empty; should it not, the block is filled up.
    if (Oversampled)
        for (; produced < b.frames; ++produced) out[produced] = 0.0f;
}

void COscillator::RenderPreview()
{
    const int w = WaveformNumber();
    if (w < 0 || !m_pPreview || !m_pPreviewOsc || !m_pPW || m_iPreviewFrames <= 0) return;
    const int frames = std::min(m_pPreview->m_iCapacity, m_iPreviewFrames);
    if (frames <= 0) return;
    MinBlepSync& o = *m_pPreviewOsc;
    float inc = 1.0f / (float)m_iPreviewFrames;   // one cycle per preview
    if (inc > 0.5f) inc = 0.5f;
    o.m_fIncrement = inc;
    // The pulse width follows the waveform of the previous preview, as the audible one does.
    o.m_fPulseTarget = PulseTarget(m_pPW->m_fValue, o.m_iWaveform == kOscSquare ? 0.99f : 1.0f);
    o.m_iWaveform = w;
    o.LatchPulseWidth();
    o.m_fResetPhase = 0.025f;
    o.m_fPhase = o.m_fPrevPhase = 0.025f;
    o.m_fLevel = 0.5f;
    o.m_iSegment = 0;
    o.m_bDeclick = false;
    o.m_fPhaseOffset = 0.0f;
    m_pPreview->m_iLength = frames;
    float* out = m_pPreview->m_pLeft;
    switch (w) {
    case kOscSaw: RenderPreviewSamples<kOscSaw>(out, frames); break;
    case kOscSquare: RenderPreviewSamples<kOscSquare>(out, frames); break;
    case kOscTri: RenderPreviewSamples<kOscTri>(out, frames); break;
    case kOscRamp: RenderPreviewSamples<kOscRamp>(out, frames); break;
    default: RenderPreviewSamples<kOscSine>(out, frames); break;
    }
    // The panel draws a finished copy, never the buffer written here.
    PublishPreview();
}

template <int W>
void COscillator::RenderPreviewSamples(float* out, int frames)
{
    constexpr float outScale = W < 2 ? -2.0f : 2.0f;
    MinBlepSync& o = *m_pPreviewOsc;
    for (int k = 0; k < frames; ++k) {
        WaveStep<W>(o, o.Advance());
        if (o.m_bDeclick) {
            o.AddStep(o.m_fLevel);
            o.m_bDeclick = false;
        }
        out[k] = outScale * o.Output(o.m_fLevel);
    }
}
