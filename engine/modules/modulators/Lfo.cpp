#include "Lfo.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "FastMath.h"
#include "MidiEvents.h"
#include "ModulatorRate.h"
#include "ModulatorUtil.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "Tables.h"
#include "modules/controllers/ControllerUtil.h"

namespace {

constexpr int64_t kOne = (int64_t)1 << 32;   // one table entry in 32.32
constexpr int64_t kCycleMask = ((int64_t)8191 << 32) | 0xFFFFFFFFll;   // integer part 0..8191
constexpr float kFractionScale = 2.3283064365386963e-10f;   // 2^-32
constexpr float kMaxIncrement = 1048576.0f;   // bound of the 32.32 conversion

// A float in 32.32 fixed point (integer part and fraction truncated toward zero). Values that
// could not be represented (NaN, negative, beyond any rate the module produces) are bounded.
int64_t ToFixed(float x)
{
    if (!(x > 0.0f)) return 0;
    if (x > kMaxIncrement) x = kMaxIncrement;
    int64_t whole = (int64_t)x;
    uint32_t fraction = (uint32_t)((x - (float)whole) * 4294967296.0f);
    return (whole << 32) | fraction;
}

// The generator's uniform value in [-1, 1).
float Uniform(uint32_t x)
{
    return ModLcgFloat(x) - 3.0f;
}

// The fade-in gain one frame on: it rises by the step up to 1 (a NaN sum gives 1).
inline float FadeStep(float gain, float step)
{
    const float g = gain + step;
    return g < 1.0f ? g : 1.0f;
}

// "Rate" shows the tempo-aware rate text; "Rate" and "Amount" follow the per-note MIDI
// modulation; "Phase" offers "Random Poly Phase" and "Enable Phase Offset", the latter checked;
// "Kybd" is shown in percent with the reference key and octave as its two options.
constexpr ParamTableRow kParams[] = {
    kModulatorOutRow,
    Param(&CLfo::m_pRate, "Rate", nullptr, kParamKnob | kParamMidiAmounts | kParamStereoPair, 0.0f, 1.0f, 0.0f)
        .Display(kDisplayRateMapped, 0.0f, 100.0f)
        .Events(),
    Param(&CLfo::m_pAmount, "Amount", nullptr, kParamKnob | kParamMidiAmounts | kParamStereoPair, 0.0f, 2.0f, 0.2f)
        .Events(),
    Param(&CLfo::m_pFade, "Fade", nullptr, kParamKnob | kParamStereoPair, 0.0f, 1.0f, 0.0f)
        .Display(kDisplayMsMapped, 0.0f, 100.0f),
    Param(&CLfo::m_pPhase, "Phase", nullptr,
          kParamKnob | kParamStereoPair | kParamOfferRandomPolyPhase | kParamOfferPhaseOffset, 0.0f, 1.0f, 0.0f)
        .Options(kParamOptionPhaseOffset),
    Param(&CLfo::m_pWaveform, "Waveform", nullptr, kParamKindSwitch, 0.0f, 5.0f, 0.0f),
    Param(&CLfo::m_pSync, "Sync", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CLfo::m_pTrigger, "Trigger", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CLfo::m_pBipolar, "Bipolar", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CLfo::m_pInv, "Inv", "Invert", kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CLfo::m_pKybd, "Kybd", "Kybd Trk", kParamKnob | kParamStereoPair | kParamRangeIndex | kParamPower, -2.0f,
          2.0f, 0.0f)
        .Display(kDisplayPercent, 0.0f, 100.0f)
        .Range(kRangeKindBaseKey, 0)
        .Scale(kScaleKindBaseOctave, 0),
    Param(&CLfo::m_pKybdMode, "Kybd.Mode", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
};

}   // namespace

CLfo::CLfo()
    : m_lIncrement(0), m_lPhaseOffset(0), m_fRandom(0.0f), m_fFadeStep(1.0f), m_fAmplitude(0.0f), m_fSmoothing(0.0f),
      m_fReference(32.703f), m_iChanged(0), m_fAmountMod(0.0f), m_bSync(0), m_bTrigger(1), m_iWaveform(kSine)
{
    MakeParams(kParams);
    m_Ramp[kRampRate].Init(64);
    m_Ramp[kRampAmount].Init(256);
    m_Ramp[kRampFade].Init(64);
    m_Ramp[kRampPhase].Init(2048);
    m_Ramp[kRampKybd].Init(64);
    // Far from the start of the cycle, so a new module draws its first random value at once.
    m_iLastDraw = -8192;

    m_iVersion = kDataVersion;
    m_bSource = 1;   // renders without inputs
    FinishModule("LFO", "LFO", kMachineStereoChoice | kMachineModulator);
}

void CLfo::InitVoice(CMachine* master, int voiceIndex)
{
    CMachine::InitVoice(master, voiceIndex);
    m_uNoteSeed = (uint32_t)voiceIndex * 1303u;
    m_uWaveSeed = (uint32_t)voiceIndex * 2027u;
}

void CLfo::Reset()
{
    CMachine::Reset();
    m_fFadeGain = 0.0f;
    m_fSmoothed = 0.0f;
    m_lPhase = 0;
    m_bResetPending = 1;
    m_uNoteSeed = 1;
    m_uWaveSeed = 1;
    // Notes held before a reset ("all notes off", transport start, loading) are forgotten, so
    // the next note is no legato continuation of a note that has ended.
    std::memset(m_NoteTable, 0, sizeof m_NoteTable);
    m_iHeldCount = 0;
}

void CLfo::Load(CStorage* s)
{
    CMachine::Load(s);
    if (!m_bParamsMade) return;
    const int version = m_iLoadedVersion;
    // Version 0 had a single random waveform, which is "Rnd16" now.
    if (version == 0 && m_pWaveform->m_fValue == 4.0f) m_pWaveform->SetValue(5.0f);
    // Versions 0 and 1 stored the rate on an older scale: it becomes the free rate between the
    // two nearest power-of-two cycle lengths (in sixteenth notes at the current tempo).
    if (version <= 1) {
        float step = g_fStepLength;
        if (!(step > 0.0f) || !std::isfinite(step)) step = 5512.5f;
        float S = 18.575964f * ModRateCurve(m_pRate->m_fValue);
        float x = 8192.0f / (step * S);
        float e = log2a(x);
        float d1 = 8192.0f / (step * std::ldexp(1.0f, (int)ClampValue(std::ceil(e), -200.0f, 200.0f)));
        float d2 = 8192.0f / (step * std::ldexp(1.0f, (int)ClampValue(std::floor(e), -200.0f, 200.0f)));
        float c = std::log((d1 + d2) * 0.026916504f + ModRateEntry(0)) * 0.125f + 1.0f;
        if (c >= 0.0f && c <= 1.0f) m_pRate->SetValue(c);
    }
    // Before version 4 a unison voice's phase offset always applied.
    if (version <= 3) m_pPhase->m_iFlags2 |= kEnablePhaseOffset;
}

bool CLfo::RandomPolyPhaseVoice() const
{
    if ((m_pPhase->m_iFlags2 & kRandomPolyPhase) == 0) return false;
    if (IsTwin()) return m_pMaster && m_pMaster->m_iVoiceIndex >= 0;
    return m_iVoiceIndex >= 0;
}

void CLfo::CopyStateTo(CLfo* other) const
{
    other->m_lPhase = m_lPhase;
    other->m_uNoteSeed = m_uNoteSeed;
    other->m_uWaveSeed = m_uWaveSeed;
}

void CLfo::HandleEvent(uint8_t data1, int8_t data2, int8_t kind, uint8_t flags, uint8_t status)
{
    if ((status & 0xF0) == kStatusNoteOn) {
        if (!NoteEventForVoice(flags, kind, m_iVoiceNumber)) return;
        if (data2 >= 1) {
            if (!((flags & 1) && m_iHeldCount >= 1)) {
                m_uNoteSeed = ModLcgStep(m_uNoteSeed);
                const float u = Uniform(m_uNoteSeed);
                m_lPhase = RandomPolyPhaseVoice() ? ToFixed(4096.0f * (u + 1.0f)) : 0;
                m_fFadeGain = 0.0f;
                m_uWaveSeed = ModLcgStep((uint32_t)(int32_t)(u * 32000.0f));
                m_fRandom = Uniform(m_uWaveSeed);
            }
            HoldNote(m_NoteTable, m_iHeldCount, data1, data2);
        } else if (m_NoteTable[data1] != 0) {
            m_NoteTable[data1] = 0;
            m_iHeldCount--;
        }
    } else if (status == kStatusController && data1 == kControllerAllNotesOff) {
        Reset();
    }
}

CSignalBuffer* CLfo::GetData(int n)
{
    if (CSignalBuffer* done = BeginProcess(n)) return done;
    if (!m_bParamsMade || !g_LookupTables.IsBuilt()) return IsTwin() ? nullptr : ClearOutput(n);

    if (!IsTwin()) {
        // A voice clone with "Random Poly Phase" starts from a random position of its own
        // after a reset.
        if (m_bResetPending && m_pMaster && (m_pPhase->m_iFlags2 & kRandomPolyPhase)) {
            m_uWaveSeed = (uint32_t)m_iVoiceIndex * 2027u;
            m_uNoteSeed = ModLcgStep((uint32_t)m_iVoiceIndex * 1303u);
            m_lPhase = ToFixed(4096.0f * (Uniform(m_uNoteSeed) + 1.0f));
        }
        if (!m_pTwin && m_pOutput && m_pOutput->m_iChannels == 2) m_pTwin = CreateVoice(this, -2);
    }
    if (m_pTwin && m_pOutput && m_pOutput->m_iChannels == 2 && (m_bLayoutChanged || m_bResetPending))
        CopyStateTo(static_cast<CLfo*>(m_pTwin));
    m_bResetPending = 0;

    // After a gap the smoothed values jump to their new targets (the twin follows its master).
    if (m_bSkippedBlock == 1)
        CatchUpRamps(m_Ramp, IsTwin() && m_pMaster ? static_cast<const CLfo*>(m_pMaster)->m_Ramp : nullptr);

    // The key-tracking reference: the chosen key and octave from C1 (options from a patch are
    // kept within their lists).
    const int key = ClampInt(m_pKybd->m_iRangeIndex, 0, 11);
    const int octave = ClampInt(m_pKybd->m_iPower, 0, 7);
    m_fReference = g_fMidiNoteFreq[24 + 12 * octave + key];

    const int sampleRate = g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate;
    const float sr = (float)sampleRate;
    const float rateFactor = 819200.0f / sr;
    m_bTrigger = m_pTrigger->m_fValue == 1.0f;
    m_bSync = m_pSync->m_fValue == 1.0f;
    m_pRate->m_iPower = m_bSync ? 1 : 0;   // the rate text's tempo-sync indicator
    const bool bipolar = m_pBipolar->m_fValue == 1.0f;
    const bool invert = m_pInv->m_fValue == 1.0f;
    m_iWaveform = ClampedIndex(m_pWaveform->m_fValue, kSine, kRnd16);

    float* out = GetOutputBuffer(n);
    if (!out) return IsTwin() ? nullptr : EndProcess();
    m_Ramp[kRampAmount].SetSteps(256);
    m_Ramp[kRampPhase].SetSteps(2048);

    CMidiEvents* events = GetEvents();
    m_Ramp[kRampRate].SetTarget(ClampValue(GetParamSignal(0, m_pRate, n, events), 0.0f, 1.0f));
    // Amount: the knob glides; its modulation is added per frame.
    GetParamSignal(1, m_pAmount, n, events, true);
    m_Ramp[kRampAmount].SetTarget(IsTwin() ? m_pAmount->m_fValue2 : m_pAmount->m_fValue);
    m_fAmountMod = 0.0f;
    m_Ramp[kRampFade].SetTarget(ClampValue(GetParamSignal(2, m_pFade, n), 0.0f, 1.0f));
    m_Ramp[kRampPhase].SetTarget(ClampValue(GetParamSignal(3, m_pPhase, n), 0.0f, 1.0f));
    m_Ramp[kRampKybd].SetTarget(ClampValue(GetParamSignal(4, m_pKybd, n), -2.0f, 2.0f));

    EvaluateOutputLevel(n);
    ProcessChained(n);

    events = GetEvents();
    int untilEvent = events ? events->GetNextEventOffset(m_iEventCursor, 0, n, true) : n;

    m_fSmoothing = 1.0f - std::exp(-15707.963f / sr);
    const float* mod[kRampCount];
    KnobCursors(*this, mod, kRampCount);

    float voicePhase = 0.0f;
    if (m_pPhase->m_iFlags2 & kEnablePhaseOffset)
        voicePhase = std::isfinite(m_fVoiceContext[0]) ? m_fVoiceContext[0] : 0.0f;

    // Free-running voices follow the master's phase unless each keeps a random one.
    if (m_iVoiceIndex == -1 && !m_bTrigger && !(m_pPhase->m_iFlags2 & kRandomPolyPhase)) {
        for (int v = 0; v < m_iVoiceCount && v < kMaxVoices; v++)
            if (m_pVoices[v] && m_pVoices[v] != this) static_cast<CLfo*>(m_pVoices[v])->m_lPhase = m_lPhase;
    }

    const controllers::ReceivedSignal pitch(m_pPitchSignal, m_bHasPitchSignal);

    const float* table = nullptr;
    switch (m_iWaveform) {
    case kSine: table = g_LookupTables.m_pSine; break;
    case kTri: table = g_LookupTables.m_pTriangle; break;
    case kSqr: table = g_LookupTables.m_pSquare; break;
    case kSaw: table = g_LookupTables.m_pSaw; break;
    default: break;
    }
    const int threshold = m_iWaveform == kRnd ? 4096 : 256;

    m_iChanged = 15;
    const float fadeFactor = 10.0f / sr;
    // Nothing but the phase, the fade-in and the smoothing can move between events when a table
    // waveform is read and no knob is modulated.
    bool canRun = table != nullptr;
    for (int k = 0; k < kRampCount; k++)
        if (mod[k]) canRun = false;

    for (int i = 0; i < n; i++) {
        if (canRun && m_iChanged == 0 && (!m_bTrigger || untilEvent > 0) && RampsAtRest()) {
            const int end = m_bTrigger && untilEvent < n - i ? i + untilEvent : n;
            RunTable(table, out, i, end, bipolar, invert);
            if (m_bTrigger) untilEvent -= end - i;
            i = end - 1;
            continue;
        }
        if (m_bTrigger) {
            auto onEvent = [&](uint8_t d1, int8_t d2, int8_t kind, uint8_t flags, uint8_t status) {
                HandleEvent(d1, d2, kind, flags, status);
            };
            ReadFrameEvents(events, m_iEventCursor, i, n, n, untilEvent, onEvent);
        }

        static const uint8_t kRampBits[kRampCount] = {1, 0, 2, 4, 8};
        for (int k = 0; k < kRampCount; k++) {
            if (m_Ramp[k].IsRunning()) m_iChanged |= kRampBits[k];
            m_Ramp[k].Advance();
        }
        float rate = m_Ramp[kRampRate].m_fValue;
        float fade = m_Ramp[kRampFade].m_fValue;
        float phase = m_Ramp[kRampPhase].m_fValue;
        float kybd = m_Ramp[kRampKybd].m_fValue;
        if (mod[kRampRate]) {
            rate = mod[kRampRate][i];
            m_iChanged |= 1;
        }
        if (mod[kRampAmount]) m_fAmountMod = mod[kRampAmount][i];
        if (mod[kRampFade]) {
            fade = ClampValue(mod[kRampFade][i], 0.0f, 1.0f);
            m_iChanged |= 2;
        }
        if (mod[kRampPhase]) {
            phase = mod[kRampPhase][i];
            m_iChanged |= 4;
        }
        if (mod[kRampKybd]) {
            kybd = mod[kRampKybd][i];
            m_iChanged |= 8;
        }

        if (m_iChanged & 9) {
            const float S = std::fmax(ModRateCurve(rate) * rateFactor, 1e-8f);
            float increment = m_bSync ? ModTempoSnap(S) : S;
            if (kybd != 0.0f && pitch.Present()) {
                const float k = std::fabs(kybd);
                float ratio = std::fabs(pitch.At(i, 0)) / m_fReference;
                if (k > 1.0f) ratio *= k;
                const float U = ((kybd < 0.0f ? 1.0f / ratio : ratio) * S - S) * std::fmin(k, 1.0f) + S;
                increment = ClampValue(m_bSync ? ModTempoSnap(U) : U, 0.0f, 2048.0f);
            }
            m_lIncrement = ToFixed(increment);
        }
        if (m_iChanged & 4) {
            const int entries = ClampedIndex((voicePhase + phase) * 8192.0f, INT_MIN, INT_MAX);
            m_lPhaseOffset = (int64_t)(entries & 8191) << 32;
        }
        if (m_iChanged & 2) {
            m_fFadeStep = 1.0f - fade;
            if (m_fFadeStep == 1.0f)
                m_fFadeGain = 1.0f;
            else
                m_fFadeStep = (1.0f - fade) * fadeFactor;
        }
        m_fAmplitude = (m_fAmountMod + m_Ramp[kRampAmount].m_fValue) * m_fFadeGain;
        m_iChanged = 0;

        float w;
        const int64_t position = m_lPhase + m_lPhaseOffset;
        if (table) {
            const int index = (int)(position >> 32) & 8191;
            const float f = (float)(uint32_t)position * kFractionScale;
            w = table[index] + f * (table[index + 1] - table[index]);
            m_lPhase = (m_lPhase + m_lIncrement) & kCycleMask;
        } else {
            const int h = (int)(position >> 32);
            m_lPhase += m_lIncrement;
            int distance = h - m_iLastDraw;
            if (distance < 0) distance = -distance;
            if (distance < threshold) {
                w = m_fRandom;
            } else {
                m_uWaveSeed = ModLcgStep(m_uWaveSeed);
                m_fRandom = Uniform(m_uWaveSeed);
                w = m_fRandom;
                m_iLastDraw = h;
                if (h >= 16385) {
                    m_iLastDraw -= 8192;
                    m_lPhase -= (int64_t)8192 * kOne;
                } else if (position < 0) {
                    m_iLastDraw += 8192;
                    m_lPhase += (int64_t)8192 * kOne;
                }
            }
        }

        if (invert) w = -w;
        const float target = bipolar ? w * m_fAmplitude : (0.5f * w - 0.5f) * m_fAmplitude;
        m_fSmoothed += (target - m_fSmoothed) * m_fSmoothing;
        out[i] = m_fSmoothed;
        m_fFadeGain = FadeStep(m_fFadeGain, m_fFadeStep);
    }

    ApplyOutputGain(n);
    if (IsTwin()) return m_pMaster ? m_pMaster->m_pOutput : nullptr;
    return EndProcess();
}

bool CLfo::RampsAtRest() const
{
    for (const KRamp& r : m_Ramp)
        if (r.m_iRemaining != 0) return false;
    return true;
}

void CLfo::RunTable(const float* table, float* out, int from, int to, bool bipolar, bool invert)
{
    // The loop of GetData for frames without events, smoothers and modulation: the same
    // operations in the same order, with the block's fixed values in locals.
    const float amount = m_fAmountMod + m_Ramp[kRampAmount].m_fValue;
    const float smoothing = m_fSmoothing, step = m_fFadeStep;
    const int64_t increment = m_lIncrement, offset = m_lPhaseOffset;
    int64_t phase = m_lPhase;
    float gain = m_fFadeGain, smoothed = m_fSmoothed, amplitude = m_fAmplitude;
    for (int i = from; i < to; i++) {
        amplitude = amount * gain;
        const int64_t position = phase + offset;
        const int index = (int)(position >> 32) & 8191;
        const float f = (float)(uint32_t)position * kFractionScale;
        float w = table[index] + f * (table[index + 1] - table[index]);
        phase = (phase + increment) & kCycleMask;
        if (invert) w = -w;
        const float target = bipolar ? w * amplitude : (0.5f * w - 0.5f) * amplitude;
        smoothed += (target - smoothed) * smoothing;
        out[i] = smoothed;
        gain = FadeStep(gain, step);
    }
    m_lPhase = phase;
    m_fFadeGain = gain;
    m_fSmoothed = smoothed;
    m_fAmplitude = amplitude;
}
