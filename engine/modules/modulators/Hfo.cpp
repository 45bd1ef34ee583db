/*
 * Renders a modulation signal block by block: notes restart the phase and the fade-in, knobs glide
 * through ramps or follow per-frame signals, and each frame turns these into a frequency, a
 * waveform value and a smoothed output. Within a frame the ramps advance first, then events are
 * read, then per-frame signals replace ramp values, and last the oscillator runs, so a note acts
 * on the very frame it falls on. With two output channels a twin instance also renders, and it
 * takes over its master's oscillator state when the layout changes. Random phases come from a seed
 * tied to the voice index.
 */
#include "Hfo.h"

#include <cmath>

#include "FastMath.h"
#include "MidiEvents.h"
#include "ModulatorRate.h"
#include "ModulatorUtil.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "modules/controllers/ControllerUtil.h"

namespace {

constexpr float kTwoPi = 6.283185f;
constexpr float kNoPitchHz = 2.04395f;   // 13.75 x 2^(-33/12): FM without a voice pitch

// Limits to -1..1; a NaN fails both comparisons and comes back unchanged.
float Magnitude1(float v)
{
    if (v > 1.0f) return 1.0f;
    if (v < -1.0f) return -1.0f;
    return v;
}

// "Phase" offers "Random Poly Phase"; "Ratio" is divided by 2^k, k its second option "/1" ... "/128".
constexpr ParamTableRow kParams[] = {
    kModulatorOutRow,
    Param(&CHFO::m_pRate, "Rate", nullptr, kParamKnob | kParamStereoPair, 0.0f, 1.0f, 0.0f),
    Param(&CHFO::m_pAmount, "Amount", nullptr, kParamKnob | kParamStereoPair, 0.0f, 2.0f, 1.0f),
    Param(&CHFO::m_pFade, "Fade", nullptr, kParamKnob | kParamStereoPair, 0.0f, 1.0f, 0.0f)
        .Display(kDisplayMsMapped, 0.0f, 100.0f),
    Param(&CHFO::m_pPhase, "Phase", nullptr, kParamKnob | kParamStereoPair | kParamOfferRandomPolyPhase, 0.0f, 1.0f,
          0.0f),
    Param(&CHFO::m_pWaveform, "Waveform", nullptr, kParamKindSwitch, 0.0f, 4.0f, 0.0f),
    Param(&CHFO::m_pFM, "FM", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CHFO::m_pTrigger, "Trigger", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CHFO::m_pBipolar, "Bipolar", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CHFO::m_pSnap, "Snap", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CHFO::m_pRatio, "Ratio", nullptr, kParamKnob | kParamStereoPair | kParamPower, -1.0f, 1.0f, 0.0f)
        .Scale(kScaleKindDivider, 0),
};

}   // namespace

CHFO::CHFO()
{
    MakeParams(kParams);

    for (KRamp& r : m_Ramp) r.Init(64);
    m_Ramp[kRampPhase].Init(2048);
    m_fPhase = 0.0f;
    m_dCos = 1.0;
    m_dSin = 0.0;
    m_dA = m_dPrevA = 0.0;
    m_dB = m_dPrevB = 0.0;
    m_fIncrement = 40.0f / 44100.0f;
    m_fScale = 0.21f / m_fIncrement;
    m_fPhaseSum = 0.0f;
    m_fFadeStep = 1.0f;
    m_fRatio = 1.0f;

    m_bSource = 1;   // renders without inputs
    FinishModule("HFO", "HFO", kMachineStereoChoice | kMachineGenerator | kMachineModulator);
}

uint32_t CHFO::VoiceSeed() const
{
    int index = m_iVoiceIndex;
    // A twin borrows its master's voice index, so both channels draw the same random phases: for
    // voice 3 each starts from 3 x 1303 = 3909.
    if (IsTwin()) index = m_pMaster ? m_pMaster->m_iVoiceIndex : -1;
    return index >= 0 ? (uint32_t)index * 1303u : 1u;
}

void CHFO::InitVoice(CMachine* master, int voiceIndex)
{
    CMachine::InitVoice(master, voiceIndex);
    // The factor must match the one in VoiceSeed, or a voice's random sequence would change at its
    // first reset.
    m_uSeed = (uint32_t)voiceIndex * 1303u;
}

// Also runs in the middle of a block, when HandleEvent meets "all notes off". The phase and the
// sine and cosine pair are not set here; the next retriggering note restarts them.
void CHFO::Reset()
{
    CMachine::Reset();
    m_iHeldCount = 0;
    // Each voice keeps its own random sequence across resets, as it got it when created.
    m_uSeed = VoiceSeed();
    m_fSmoothed = 0.0f;
    m_fFadeGain = 0.0f;
    m_fRandomPhase = 0.0f;
}

void CHFO::HandleEvent(uint8_t data1, int8_t data2, int8_t kind, uint8_t flags, uint8_t status)
{
    if ((status & 0xF0) == kStatusNoteOn) {
        if (!NoteEventForVoice(flags, kind, m_iVoiceNumber)) return;
        if (data2 >= 1) {
            // With bit 0 of the flags set, a note that arrives while another is held continues the
            // running cycle and fade; any other note-on restarts both.
            if (!((flags & 1) && m_iHeldCount >= 1)) {
                const bool clone = IsTwin() ? (m_pMaster && m_pMaster->m_iVoiceIndex >= 0) : m_iVoiceIndex >= 0;
                if (clone && (m_pPhase->m_iFlags2 & kRandomPolyPhase)) {
                    m_uSeed = ModLcgStep(m_uSeed);
                    // ModLcgFloat yields 2 up to 4, so this maps to 0..1, a fraction of a cycle
                    // that stays until the next draw or reset.
                    m_fRandomPhase = 0.5f * ModLcgFloat(m_uSeed) - 1.0f;
                }
                m_fPhase = 0.0f;
                m_dSin = 0.0;
                m_dCos = 1.0;
                m_dA = m_dPrevA = m_dB = m_dPrevB = 0.0;
                m_fFadeGain = 0.0f;
            }
            m_iHeldCount++;
        } else {
            m_iHeldCount--;
        }
        (void)data1;
    } else if (status == kStatusController && data1 == kControllerAllNotesOff) {
        Reset();
    }
}

CSignalBuffer* CHFO::GetData(int n)
{
    if (CSignalBuffer* done = BeginProcess(n)) return done;
    if (!m_bParamsMade) return IsTwin() ? nullptr : ClearOutput(n);

    if (!IsTwin() && !m_pTwin && m_pOutput && m_pOutput->m_iChannels == 2) m_pTwin = CreateVoice(this, -2);
    if (m_pTwin && m_bLayoutChanged && m_pOutput && m_pOutput->m_iChannels == 2) {
        CHFO* t = static_cast<CHFO*>(m_pTwin);
        // The previous differences go along with the phase, so the twin's first scaled difference
        // equals its master's.
        t->m_uSeed = m_uSeed;
        t->m_fRandomPhase = m_fRandomPhase;
        t->m_fScale = m_fScale;
        t->m_fIncrement = m_fIncrement;
        t->m_fPhase = m_fPhase;
        t->m_dSin = m_dSin;
        t->m_dCos = m_dCos;
        t->m_dA = m_dA;
        t->m_dPrevA = m_dPrevA;
        t->m_dB = m_dB;
        t->m_dPrevB = m_dPrevB;
    }
    // After a gap the smoothed values jump to their new targets (the twin follows its master).
    if (m_bSkippedBlock == 1)
        CatchUpRamps(m_Ramp, IsTwin() && m_pMaster ? static_cast<const CHFO*>(m_pMaster)->m_Ramp : nullptr);

    float* out = GetOutputBuffer(n);
    if (!out) return IsTwin() ? nullptr : EndProcess();
    const int waveform = ClampedIndex(m_pWaveform->m_fValue, kSaw, kSine);
    const bool bipolar = m_pBipolar->m_fValue == 1.0f;
    const bool snap = m_pSnap->m_fValue == 1.0f;
    const bool fm = m_pFM->m_fValue == 1.0f;
    const bool trigger = m_pTrigger->m_fValue == 1.0f;
    m_Ramp[kRampPhase].SetSteps(2048);

    // The signal numbers 0 to 4 follow the order of the kRamp enum, which also indexes mod[]
    // below; a new knob has to keep the three in step.
    m_Ramp[kRampRate].SetTarget(ClampValue(GetParamSignal(0, m_pRate, n), 0.0f, 1.0f));
    m_Ramp[kRampAmount].SetTarget(ClampValue(GetParamSignal(1, m_pAmount, n), 0.0f, 2.0f));
    m_Ramp[kRampRatio].SetTarget(ClampValue(GetParamSignal(2, m_pRatio, n), -1.0f, 1.0f));
    m_Ramp[kRampPhase].SetTarget(ClampValue(GetParamSignal(3, m_pPhase, n), 0.0f, 1.0f));
    m_Ramp[kRampFade].SetTarget(ClampValue(GetParamSignal(4, m_pFade, n), 0.0f, 1.0f));

    EvaluateOutputLevel(n);
    ProcessChained(n);

    CMidiEvents* events = GetEvents();
    int untilEvent = events ? events->GetNextEventOffset(m_iEventCursor, 0, n, true) : n;
    const float* mod[kRampCount];
    KnobCursors(*this, mod, kRampCount);

    const int sampleRate = g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate;
    const float sr = (float)sampleRate;
    // A tenth of a second in frames, at least 1 because the fade step divides by it.
    const float fadeFrames = (float)(sampleRate / 10 > 0 ? sampleRate / 10 : 1);
    // Despite the name this is a factor: option "/8" (k = 3) gives 0.125.
    const float scaleDivisor = std::ldexp(1.0f, -ClampInt(m_pRatio->m_iPower, 0, kScaleCount - 1));

    const controllers::ReceivedSignal pitch(m_pPitchSignal, m_bHasPitchSignal);

    float frequency = 0.0f;
    for (int i = 0; i < n; i++) {
        // The first frame of a block recomputes the frequency in any case, since switches may have
        // changed between blocks and the local starts at 0.
        bool marked = i == 0;
        // Asked before Advance, so that the frame on which a ramp arrives at its target still
        // counts as a change.
        if (m_Ramp[fm ? kRampRatio : kRampRate].IsRunning()) marked = true;
        for (KRamp& r : m_Ramp) r.Advance();

        // With "Trigger" off no events are read here, so the oscillator runs on through notes.
        if (trigger) {
            auto onEvent = [&](uint8_t d1, int8_t d2, int8_t kind, uint8_t flags, uint8_t status) {
                HandleEvent(d1, d2, kind, flags, status);
            };
            ReadFrameEvents(events, m_iEventCursor, i, n, n, untilEvent, onEvent);
        }

        float rate = m_Ramp[kRampRate].m_fValue;
        float amount = m_Ramp[kRampAmount].m_fValue;
        float ratio = m_Ramp[kRampRatio].m_fValue;
        float phase = m_Ramp[kRampPhase].m_fValue;
        float fade = m_Ramp[kRampFade].m_fValue;
        if (mod[kRampRate]) {
            rate = mod[kRampRate][i];
            if (!fm) marked = true;
        }
        if (mod[kRampAmount]) amount = mod[kRampAmount][i];
        if (mod[kRampRatio]) {
            ratio = mod[kRampRatio][i];
            if (fm) marked = true;
        }
        if (mod[kRampPhase]) phase = mod[kRampPhase][i];
        if (mod[kRampFade]) fade = ClampValue(mod[kRampFade][i], 0.0f, 1.0f);

        m_fFadeStep = 1.0f - fade;
        // Fade 0 means no fade-in: the gain is 1 at once, even on the frame of a retrigger.
        // Otherwise the step shrinks with the knob: at 0.5 and 44100 Hz it is 0.5 / 4410, so full
        // gain takes 8820 frames (0.2 s). At 1 the step is 0 and the gain stays where it is.
        if (m_fFadeStep == 1.0f)
            m_fFadeGain = 1.0f;
        else
            m_fFadeStep = (1.0f - fade) / fadeFrames;

        bool recompute = false;
        if (!fm) {
            if (marked) {
                // Sixteen octaves around 65.4 Hz: rate 0 gives 2^-8 x 65.4 = 0.26 Hz, 0.5 gives
                // 65.4 Hz.
                float F = std::exp2(16.0f * ClampValue(rate, 0.0f, 1.0f) - 8.0f);
                // Rounds to the nearest semitone counted from 13.75 Hz (65.4064 x 0.21022408); the
                // two constants are reciprocal. F = 1 lies 27 semitones up and stays as it is.
                if (snap) F = std::exp2(std::floor(12.0f * log2a(4.7568293f * F) + 0.5f) / 12.0f) * 0.21022408f;
                frequency = 65.4064f * F;
                recompute = true;
            }
        } else {
            if (marked) {
                // Ratio runs from 1/32 through 1 to 32, mirrored around 0. At 0.5, x is 15.5 and r
                // 16.5, or 17 with "Snap"; at -0.5 r is the reciprocal of that.
                const float x = 31.0f * ClampValue(ratio, -1.0f, 1.0f);
                float r;
                if (x >= 0.0f)
                    r = snap ? std::floor(x + 1.5f) : x + 1.0f;
                else
                    r = 1.0f / (snap ? std::floor(1.5f - x) : 1.0f - x);
                m_fRatio = r * scaleDivisor;
            }
            // Read on every frame, as the pitch signal can move while the ratio rests.
            const float hz = pitch.Present() ? pitch.At(i, 0) : kNoPitchHz;
            frequency = hz * m_fRatio;
            recompute = true;
        }
        if (recompute) {
            // The lower bound keeps the division below finite; the upper one is half the sample
            // rate.
            m_fIncrement = ClampValue(std::fabs(frequency / sr), 1e-6f, 0.5f);
            m_fScale = 0.21f / m_fIncrement;
        }

        m_fPhaseSum = m_fRandomPhase + phase;
        float v;
        if (waveform != kSine) {
            // The differences use the pair of the previous frame, so they must be taken before the
            // pair is renewed.
            m_dPrevA = m_dA;
            m_dA = std::fabs(m_dSin - m_dCos);
            m_dPrevB = m_dB;
            m_dB = std::fabs(m_dSin) - std::fabs(m_dCos);
            // One turn of the pair spans two output cycles, because the absolute values repeat
            // every half turn. Hence the halved offset and increment.
            const float angle = kTwoPi * (m_fPhaseSum * 0.5f + m_fPhase);
            m_dSin = (double)std::sin(angle);
            m_dCos = (double)std::cos(angle);
            m_fPhase += m_fIncrement * 0.5f;
            if (m_fPhase >= 1.0f) m_fPhase -= 1.0f;
            if (m_fPhase < 0.0f) m_fPhase += 1.0f;
            switch (waveform) {
            // A frame moves the pair by pi x increment, so |sin - cos| changes by at most about
            // 4.44 x increment; times 0.21 / increment that peaks near 0.93 at low rates, whatever
            // the frequency.
            case kSaw: v = (float)((double)m_fScale * (m_dPrevA - m_dA)); break;
            case kSquare: v = (float)((double)m_fScale * (m_dB - m_dPrevB)); break;
            case kTri: v = (float)m_dB; break;
            default:   // kRamp
                v = (float)((double)m_fScale * (m_dA - m_dPrevA));
                break;
            }
        } else {
            const float angle = kTwoPi * (m_fPhaseSum + m_fPhase);
            m_dSin = (double)std::sin(angle);
            m_dCos = (double)std::cos(angle);
            m_fPhase += m_fIncrement;
            if (m_fPhase >= 1.0f) m_fPhase -= 1.0f;
            if (m_fPhase < 0.0f) m_fPhase += 1.0f;
            v = (float)m_dSin;
        }
        // Needed right after a retrigger: |sin - cos| jumps from the cleared 0 to 1, which at
        // increment 0.01 is scaled by 21.
        v = Magnitude1(v);

        // Unipolar output maps 1 to 0 and -1 to -1.
        const float target = amount * m_fFadeGain * (bipolar ? v : 0.5f * v - 0.5f);
        // The coefficient goes from 0.15 at low rates to 0.9 at increment 0.5; staying below 1, it
        // cannot overshoot.
        m_fSmoothed += (target - m_fSmoothed) * (1.5f * m_fIncrement + 0.15f);
        out[i] = m_fSmoothed;
        m_fFadeGain = std::fmin(m_fFadeGain + m_fFadeStep, 1.0f);
    }

    ApplyOutputGain(n);
    if (IsTwin()) return m_pMaster ? m_pMaster->m_pOutput : nullptr;
    return EndProcess();
}
