#include "Envelope.h"

#include <cmath>
#include <limits>
#include <cstring>

#include "FastMath.h"
#include "IdleFrame.h"
#include "Instrument.h"
#include "MidiEvents.h"
#include "ModulatorUtil.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "AvxScans.h"
#include "SteadyBlock.h"

const float CEnvelope::kMultipliers[kMultiplierCount] = {1.0f, 2.0f, 4.0f, 8.0f, 16.0f, 32.0f};
const float CEnvelope::kSmoothingHz[kSmoothingCount] = {453.0f, 110.53f, 80.0f, 20.0f, 5.0f};

namespace {

// The time knobs start on the longest range, "10000 ms", shown up to a quarter of it.
constexpr int kTimeRangeDefault = CEnvelope::kTimeRangeCount - 1;
constexpr float kTimeDisplayMax = 10000.0f * 0.25f;

// "A", "D" and "R" are times in the range chosen from "10 ms" ... "10000 ms" ("10000 ms" at
// first), shown as value^2 x a quarter of the range; "A" has the click smoothing speed as its
// second option and "Analog" unchecked; "S" follows the per-note MIDI modulation. "Out" spans
// -1..1 with the multipliers "1" and "2" offered, "2" selected.
constexpr ParamTableRow kParams[] = {
    Param(&CMachine::m_pOut, "Out", nullptr, kParamKnob | kParamLevel | kParamRangeIndex, -1.0f, 1.0f, 1.0f)
        .Range(kRangeKindMultiplier, 1, 2)
        .Existing(),
    Param(&CEnvelope::m_pA, "A", "Attack",
          kParamKnob | kParamStereoPair | kParamOfferAnalog | kParamRangeIndex | kParamPower, 0.0f, 2.0f, 0.0f)
        .Range(kRangeKindTime, kTimeRangeDefault)
        .Display(kDisplayMsSquaredMapped, 0.0f, kTimeDisplayMax)
        .Scale(kScaleKindDeclick, 0)
        .Options(kParamOptionAnalogOff),
    Param(&CEnvelope::m_pD, "D", "Decay", kParamKnob | kParamStereoPair | kParamRangeIndex, 0.0f, 2.0f, 0.25f)
        .Range(kRangeKindTime, kTimeRangeDefault)
        .Display(kDisplayMsSquaredMapped, 0.0f, kTimeDisplayMax),
    Param(&CEnvelope::m_pS, "S", "Sustain", kParamKnob | kParamMidiAmounts | kParamStereoPair, 0.0f, 1.0f, 0.5f)
        .Events()
        .Display(kDisplayDb),
    Param(&CEnvelope::m_pR, "R", "Release", kParamKnob | kParamStereoPair | kParamRangeIndex, 0.0f, 2.0f, 0.25f)
        .Range(kRangeKindTime, kTimeRangeDefault)
        .Display(kDisplayMsSquaredMapped, 0.0f, kTimeDisplayMax),
    Param(&CEnvelope::m_pBipolar, "Bipolar", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CEnvelope::m_pDelay, "Delay", nullptr, kParamMidiScale, 0.0f, 1.0f, 0.0f),
    Param(&CEnvelope::m_pAmount, "Amount", nullptr, kParamMidiScale, -1.0f, 1.0f, 0.5f),
    Param(&CEnvelope::m_pTrigger, "Trigger", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CEnvelope::m_pCurve, "Curve", nullptr, kParamKindSwitch, 0.0f, 3.0f, 1.0f),
    Param(&CEnvelope::m_pInv, "Inv", "Invert", kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CEnvelope::m_pClick, "Clk", "Click", kParamKindSwitch, 0.0f, 1.0f, 0.0f),
};

float Clamp01(float x)
{
    return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
}

// The fast square of the "Log" curve: 2^(2 log2 x) with the engine's approximations (close
// to, not exactly, x^2).
float FastSquare(float x)
{
    return exp2a(2.0f * log2a(x));
}

// The "Hermite" curve (3x - 2x^2) x over x clamped to 0..1.
float Hermite(float x)
{
    x = Clamp01(x);
    return (3.0f * x - 2.0f * x * x) * x;
}

// The time range (ms) selected by a knob's first option; an index from a patch outside the
// list is taken to its nearest end.
float TimeRangeMs(const CParam* p)
{
    return TimeRangeEntryMs(p->m_iRangeIndex);
}

}   // namespace

CEnvelope::CEnvelope()
{
    MakeParams(kParams);
    for (KRamp& r : m_Ramp) r.Init(64);
    m_fAttackRate = m_fDecayRate = m_fReleaseRate = 0.0f;

    m_iVersion = 2;
    m_bSource = 1;   // renders without inputs
    FinishModule("ADSR", "ADSR", kMachineStereoChoice | kMachineModulator);
}

void CEnvelope::Reset()
{
    CMachine::Reset();
    m_bFreeRun = 0;
    m_iStage = kStageIdle;
    // Before the first note and after "all notes off" the level rests at -1, below the 0 a
    // finished release leaves: the output sits one unit under its range until a note starts.
    m_fLevel = -1.0f;
    m_fClick = -1.0f;
    m_fProgress = 0.0f;
    m_fReleaseStart = 0.0f;
    m_fSegmentStart = 0.0f;
    std::memset(m_NoteTable, 0, sizeof m_NoteTable);
    m_iHeldCount = 0;
    m_bIdleFill = 0;
}

void CEnvelope::Load(CStorage* storage)
{
    CMachine::Load(storage);
    if (!m_bParamsMade) return;
    // Patches before version 1 had no "Analog" choice: their envelopes restart from 0.
    if (m_iLoadedVersion <= 0) m_pA->m_iFlags2 |= kAnalogOffBit;
    // Patches before version 2 scaled the output by 2 without a choice.
    if (m_iLoadedVersion <= 1) m_pOut->m_iRangeIndex = 1;
}

void CEnvelope::HandleEvent(uint8_t data1, int8_t data2, int8_t kind, uint8_t flags, uint8_t status, int curve)
{
    if ((status & 0xF0) == kStatusNoteOn) {
        if (!NoteEventForVoice(flags, kind, m_iVoiceNumber)) return;
        if (data2 > 0) {
            bool legato = (flags & 1) && m_iStage <= kStageSustain && m_iHeldCount >= 1;
            if (!legato) {
                if (m_pA->m_iFlags2 & kAnalogOffBit) m_fLevel = 0.0f;
                m_iStage = kStageStart;
            }
            HoldNote(m_NoteTable, m_iHeldCount, data1, data2);
        } else if (data2 == 0) {
            if (!ReleaseNote(m_NoteTable, m_iHeldCount, data1)) return;
            if (curve == kCurveLinear || curve == kCurveHermite)
                m_fProgress = 1.0f;
            else if (curve == kCurveLog)
                m_fProgress = 0.0f;
            m_fReleaseStart = m_fLevel;
            m_iStage = kStageRelease;
        }
    } else if (status == kStatusController && data1 == kControllerAllNotesOff) {
        Reset();
    }
}

void CEnvelope::UpdateRates(int curve, float a, float d, float r, float ta, float td, float tr, bool ca, bool cd,
                            bool cr)
{
    float a2 = a * a, d2 = d * d, r2 = r * r;
    if (curve == kCurveExp) {
        if (ca) m_fAttackRate = a2 >= 1e-5f ? std::exp(-1.4285715f / (a2 * ta)) : 0.0f;
        if (cd) m_fDecayRate = std::exp(-5.0f / ((d2 > 1e-5f ? d2 : 1e-5f) * td));
        if (cr) m_fReleaseRate = std::exp(-5.0f / ((r2 > 1e-5f ? r2 : 1e-5f) * tr));
        return;
    }
    float decayFloor = curve == kCurveLog ? 1e-4f : 1e-5f;
    if (ca) m_fAttackRate = a2 >= 1e-5f ? 1.0f / (a2 * ta) : 0.0f;
    if (cd) m_fDecayRate = 1.0f / ((d2 > decayFloor ? d2 : decayFloor) * td);
    if (cr) m_fReleaseRate = 1.0f / ((r2 > 1e-5f ? r2 : 1e-5f) * tr);
}

// "Linear" and "Hermite": the attack, decay and release follow the shape of the progress.
template <float (*Shape)(float)>
inline void CEnvelope::AdvanceShaped(float s)
{
    float& p = m_fProgress;
    switch (m_iStage) {
    case kStageAttack:
        if (m_fAttackRate == 0.0f) {
            p = 1.0f;
            m_iStage = kStageDecay;
            break;
        }
        p += m_fAttackRate;
        m_fLevel = Shape(p);
        if (p >= 1.0f) {
            p = 1.0f;
            m_iStage = kStageDecay;
        }
        break;
    case kStageDecay:
        p -= m_fDecayRate;
        m_fLevel = Shape(1.0f - p) * (s - 1.0f) + 1.0f;
        if (!(p > 0.0f)) {
            p = 0.0f;
            m_iStage = kStageSustain;
        }
        break;
    case kStageRelease:
        p -= m_fReleaseRate;
        if (p < 0.0f) {
            p = 0.0f;
            m_iStage = kStageIdle;
            m_fLevel = 0.0f;
        } else {
            m_fLevel = (1.0f - Shape(1.0f - p)) * m_fReleaseStart;
        }
        break;
    default: break;
    }
}

// "Exp": the attack heads for 1.25 (so the level reaches 1 in finite time); decay and release
// approach their targets by a coefficient per frame.
inline void CEnvelope::AdvanceExp(float s)
{
    float& p = m_fProgress;
    switch (m_iStage) {
    case kStageAttack: {
        float c = m_fAttackRate;
        if (c == 0.0f) {
            p = 1.0f;
            m_iStage = kStageDecay;
            break;
        }
        p = (c * 0.8f * p + (1.0f - c)) * 1.25f;
        if (p >= 1.0f) {
            p = 1.0f;
            m_fLevel = 1.0f;
            m_iStage = kStageDecay;
        } else {
            m_fLevel = p;
        }
        break;
    }
    case kStageDecay:
        p = (p - s) * m_fDecayRate + s;
        if (p > s) {
            m_fLevel = p;
        } else {
            p = s;
            m_fLevel = s;
            m_iStage = kStageSustain;
        }
        break;
    case kStageRelease:
        // The release ends where the level leaves the normal floats: with denormals flushed
        // (as KSynth::Process sets the processor) the product is +0 there; where they are not
        // flushed it would settle on a denormal for good, and the voice would never rest.
        p *= m_fReleaseRate;
        if (p >= std::numeric_limits<float>::min()) {
            m_fLevel = p;
        } else {
            p = 0.0f;
            m_iStage = kStageIdle;
            m_fLevel = 0.0f;
        }
        break;
    default: break;
    }
}

// "Log": each segment runs its progress from 0 to 1 through the fast square, from the level
// the segment started at.
inline void CEnvelope::AdvanceLog(float s)
{
    float& p = m_fProgress;
    switch (m_iStage) {
    case kStageAttack:
        if (m_fAttackRate == 0.0f) {
            m_fSegmentStart = 1.0f;
            p = 0.0f;
            m_fLevel = 1.0f;
            m_iStage = kStageDecay;
            break;
        }
        p += m_fAttackRate;
        m_fLevel = FastSquare(p) * (1.0f - m_fSegmentStart) + m_fSegmentStart;
        if (p >= 1.0f) {
            m_fSegmentStart = m_fLevel;
            p = 0.0f;
            m_iStage = kStageDecay;
        }
        break;
    case kStageDecay:
        p += m_fDecayRate;
        m_fLevel = (s - m_fSegmentStart) * FastSquare(p) + m_fSegmentStart;
        if (p >= 1.0f) {
            m_fSegmentStart = m_fLevel;
            p = 0.0f;
            m_iStage = kStageSustain;
        }
        break;
    case kStageRelease:
        if (p == 0.0f) m_fSegmentStart = m_fLevel;
        p += m_fReleaseRate;
        if (p > 1.0f) {
            p = 0.0f;
            m_iStage = kStageIdle;
            m_fLevel = 0.0f;
        } else {
            m_fLevel = m_fSegmentStart - FastSquare(p) * m_fSegmentStart;
        }
        break;
    default: break;
    }
}

template <int kCurve>
inline void CEnvelope::Advance(float s)
{
    switch (m_iStage) {
    case kStageStart:   // lasts one frame and leaves the level as it is
        m_fProgress = m_fLevel;
        if (kCurve == kCurveLog) {
            // The fast square has no meaning below 0: an attack from the rest level (straight
            // after a reset with "Analog" checked) starts from 0.
            if (m_fProgress < 0.0f) m_fProgress = 0.0f;
            m_fSegmentStart = m_fProgress;
        }
        m_iStage = kStageAttack;
        return;
    case kStageSustain:
        if (kCurve == kCurveExp) m_fProgress = s;
        m_fLevel = s;
        return;
    default: break;
    }
    switch (kCurve) {
    case kCurveLinear: AdvanceShaped<Clamp01>(s); break;
    case kCurveExp: AdvanceExp(s); break;
    case kCurveLog: AdvanceLog(s); break;
    default: AdvanceShaped<Hermite>(s); break;
    }
}

template <int kCurve>
void CEnvelope::RenderFrames(Block& b)
{
    float click = m_fClick;   // kept in a register; events may reset it
    // The frame from which the knob signals hold their last values (see the end of the loop).
    int steadyFrom = 0;
    for (int k = 0; k < 4; k++) {
        int t = SteadyTail(b.mod[k], b.n);
        if (t > steadyFrom) steadyFrom = t;
    }
    for (int i = 0; i < b.n; i++) {
        bool changed[4];
        float value[4];
        for (int k = 0; k < 4; k++) {
            changed[k] = m_Ramp[k].IsRunning() || i == 0;
            m_Ramp[k].Advance();
            if (b.mod[k]) {
                value[k] = b.mod[k][i];
                changed[k] = true;
            } else {
                value[k] = m_Ramp[k].m_fValue;
            }
        }

        if (b.trigger) {
            // Every event of this frame (a reset among them sets the click state).
            auto onEvent = [&](uint8_t d1, int8_t d2, int8_t kind, uint8_t flags, uint8_t status) {
                m_fClick = click;
                HandleEvent(d1, d2, kind, flags, status, kCurve);
                click = m_fClick;
            };
            ReadFrameEvents(b.events, m_iEventCursor, i, b.n, b.n, b.untilEvent, onEvent);
        } else if (!m_bFreeRun) {
            m_iStage = kStageStart;
            m_fLevel = 0.0f;
            m_bFreeRun = 1;
        }

        if (changed[0] || changed[1] || changed[3])
            UpdateRates(kCurve, value[0], value[1], value[3], b.ta, b.td, b.tr, changed[0], changed[1], changed[3]);
        const int stage = m_iStage;
        const float progress = m_fProgress, lastLevel = m_fLevel, segment = m_fSegmentStart;
        Advance<kCurve>(value[2]);
        // The stage machine stands still: this frame left its state as it found it.
        const bool still = m_iStage == stage && KRamp::SameBits(m_fProgress, progress) &&
            KRamp::SameBits(m_fLevel, lastLevel) && KRamp::SameBits(m_fSegmentStart, segment);

        const float level = MapLevel(m_fLevel, b.invert, b.bipolar);
        float o = level;
        if (b.smooth) o = click + (o - click) * (1.0f - b.keep);
        click = o;
        b.out[i] = o * b.multiplier;

        // With the stage machine standing still (at rest, at sustain, or a decay that has come as
        // close to the sustain level as the arithmetic goes), the knobs holding still, no event
        // left in the block and the click smoother at its fixed point, every later frame repeats
        // this one bit for bit, so the block is filled.
        if (still && i >= steadyFrom && i + 1 < b.n && !m_Ramp[0].IsRunning() && !m_Ramp[1].IsRunning() &&
            !m_Ramp[2].IsRunning() && !m_Ramp[3].IsRunning() &&
            (b.trigger ? b.untilEvent >= b.n - 1 - i : m_bFreeRun != 0) &&
            (!b.smooth || KRamp::SameBits(click + (level - click) * (1.0f - b.keep), click))) {
            FillTailFast(b.out, i + 1, b.n, b.out[i]);
            break;
        }
    }
    m_fClick = click;
}

bool CEnvelope::IdleSettings::ReadsAs(const IdleSettings& o) const
{
    auto same = [](float x, float y) { return KRamp::SameBits(x, y); };
    if (plain != o.plain || events != o.events) return false;
    if (!plain) return true;
    return smooth == o.smooth && invert == o.invert && bipolar == o.bipolar && same(clickStep, o.clickStep) &&
        same(target[0], o.target[0]) && same(target[1], o.target[1]) && same(target[2], o.target[2]) &&
        same(target[3], o.target[3]) && same(out, o.out) && same(multiplier, o.multiplier) &&
        same(displayMax[0], o.displayMax[0]) && same(displayMax[1], o.displayMax[1]) &&
        same(displayMax[2], o.displayMax[2]);
}

const CEnvelope::IdleSettings& CEnvelope::SettingsForIdle(int64_t block, bool events)
{
    IdleSettings& s = m_IdleSettings;
    if (block >= 0 && s.block == block && s.events == events) return s;
    const IdleSettings before = s;
    WorkOutIdleSettings(block, events);
    s.version = before.version + (before.version != 0 && s.ReadsAs(before) ? 0 : 1);
    return s;
}

void CEnvelope::WorkOutIdleSettings(int64_t block, bool events)
{
    IdleSettings& s = m_IdleSettings;
    s.block = block;
    s.events = events;
    s.plain = false;
    if (!m_bParamsMade || !(m_pTrigger->m_fValue > 0.0f)) return;
    CParam* knobs[4] = {m_pA, m_pD, m_pS, m_pR};
    for (int k = 0; k < 4; k++) {
        if (!knobs[k]->IsPlain(k == 2 && events)) return;
        s.target[k] = ClampValue(knobs[k]->m_fValue, knobs[k]->m_fMin, knobs[k]->m_fMax);
    }
    if (!m_pOut->IsPlain(false)) return;
    s.out = m_pOut->m_fValue;
    s.smooth = m_pClick->m_fValue != 1.0f;
    s.invert = m_pInv->m_fValue == 1.0f;
    s.bipolar = m_pBipolar->m_fValue != 0.0f;
    if (s.smooth) {
        const float sr = (float)EnvelopeSampleRate();
        const float hz = kSmoothingHz[ClampInt(m_pA->m_iPower, 0, kSmoothingCount - 1)];
        const float keep = std::exp(-6.283185f * hz / sr);
        s.clickStep = 1.0f - keep;
    }
    s.multiplier = kMultipliers[ClampInt(m_pOut->m_iRangeIndex, 0, kMultiplierCount - 1)];
    const CParam* timeKnobs[3] = {m_pA, m_pD, m_pR};
    for (int k = 0; k < 3; k++) s.displayMax[k] = TimeRangeMs(timeKnobs[k]) * 0.25f;
    s.plain = true;
    return;
}

bool CEnvelope::IdleBlock(int n)
{
    if (!m_bParamsMade || !CanEnterIdleBlock(n) || m_iStage != kStageIdle) return false;
    CSignalBuffer* o = m_pOutput;
    if (o->m_iChannels != 1 || o->m_bBroken || o->m_bSilent || o->m_iLength < 1) return false;
    uint32_t knobsModulated;   // the marks of the four knobs' slots at once
    std::memcpy(&knobsModulated, m_bParamModulated, sizeof knobsModulated);
    if (knobsModulated != 0 || m_bParamModulated[kOutSlot]) return false;
    // The clone's parameters are its master's copies (taken at the start of every block).
    CEnvelope* m = static_cast<CEnvelope*>(m_pMaster);
    CMidiEvents* events = GetEvents();
    // The settings the master worked out for this block are read without a call.
    const int64_t block = m_pInstrument ? m_pInstrument->m_lBlock : -1;
    const IdleSettings& s = block >= 0 && m->m_IdleSettings.block == block && m->m_IdleSettings.events == (events != nullptr)
        ? m->m_IdleSettings
        : m->SettingsForIdle(block, events != nullptr);
    if (!s.plain) return false;
    if (events && !events->NoEventBefore(n)) return false;

    // The last block of this clone was an idle block that found the knob smoothers, "Out" and
    // the click smoother at rest under the same settings, and nothing rendered or reset the
    // clone since (both clear m_bIdleFill): this block leaves every one of them as it is, and
    // the output holds the same value throughout.
    if (m_bIdleFill && m_iIdleRestVersion == s.version && o->m_iLength == n &&
        KRamp::SameBits(o->m_pLeft[n - 1], m_fIdleRestValue)) {
        EnterIdleBlock(n);
        m_bFreeRun = 0;
        LeaveIdleBlock();
        NoteIdleRest(nullptr);
        return true;
    }

    // The knob smoothers and "Out" as a block moves them, tried on copies until the block is
    // known to repeat the last value. Smoothers resting on their targets stay as they are.
    const int resting = (int)m_Ramp[0].RestsOn(s.target[0]) & (int)m_Ramp[1].RestsOn(s.target[1]) &
        (int)m_Ramp[2].RestsOn(s.target[2]) & (int)m_Ramp[3].RestsOn(s.target[3]);
    const bool moved = !resting;
    if (moved) {
        for (int k = 0; k < 4; k++) {
            KRamp r = m_Ramp[k];
            r.SetTarget(s.target[k]);
            if (r.IsRunning()) return false;
        }
    }
    KRamp out = m_OutRamp;
    out.SetTarget(s.out);
    if (out.IsRunning()) return false;

    // At rest the stage machine leaves the level alone; the click smoother must sit at its
    // fixed point, so every frame gives the same value.
    const float level = MapLevel(m_fLevel, s.invert, s.bipolar);
    float click = level;
    if (s.smooth) {
        click = m_fClick;
        // On the level itself (not -0) the step is +0; elsewhere it is worked out.
        if (!KRamp::SameBits(click, level) || BitsFromFloat(click) == 0x80000000u) {
            if (!KRamp::SameBits(click + (level - click) * s.clickStep, click)) return false;
        }
    }
    float x = click * s.multiplier;
    if (!(out.m_fValue >= 0.999f && out.m_iRemaining == 0)) {
        out.Advance();
        x *= out.m_fValue;
    }
    if (!KRamp::SameBits(o->m_pLeft[o->m_iLength - 1], x) || !(std::fabs(x) <= kSanityLimit)) return false;

    EnterIdleBlock(n);
    m_bFreeRun = 0;
    // The knob texts follow the time ranges. The rates are left: the first frame of every
    // rendered block works them out before anything reads them.
    auto showTime = [](CParam* p, float displayMax) {
        p->m_iDisplay = kDisplayMsSquaredMapped;
        p->m_fDisplayMin = 0.0f;
        p->m_fDisplayMax = displayMax;
    };
    showTime(m_pA, s.displayMax[0]);
    showTime(m_pD, s.displayMax[1]);
    showTime(m_pR, s.displayMax[2]);
    if (moved) {
        for (int k = 0; k < 4; k++) {
            m_Ramp[k].SetTarget(s.target[k]);
            m_Ramp[k].Advance();
        }
    }
    m_OutRamp = out;
    m_fClick = click;
    // An output that holds the value throughout at this length (and is marked sounding, as
    // checked above) is left as it is.
    if (!(m_bIdleFill && o->m_iLength == n)) FillTail(GetOutputBuffer(n), 0, n, x);
    m_bIdleFill = 1;
    m_iIdleRestVersion = !moved && m_OutRamp.RestsOn(s.out) ? s.version : 0;
    m_fIdleRestValue = x;
    LeaveIdleBlock();
    SpoilIdleRest();
    return true;
}

CSignalBuffer* CEnvelope::GetData(int n)
{
    m_bIdleFill = 0;   // also where the frame bypasses the module or hands back this block's output
    if (CSignalBuffer* done = BeginProcess(n)) return done;
    if (!m_bParamsMade) return IsTwin() ? nullptr : ClearOutput(n);   // a parameter could not be created
    if (!IsTwin() && !m_pTwin && m_pOutput && m_pOutput->m_iChannels == 2) m_pTwin = CreateVoice(this, -2);

    // A "Curve" outside the four shapes (stored or automated) is taken to the nearest shape.
    int curve = ClampedIndex(m_pCurve->m_fValue, kCurveLinear, kCurveHermite);
    // The knob texts follow the chosen time ranges.
    CParam* timeKnobs[3] = {m_pA, m_pD, m_pR};
    float rangeMs[3];
    for (int k = 0; k < 3; k++) {
        rangeMs[k] = TimeRangeMs(timeKnobs[k]);
        timeKnobs[k]->m_iDisplay = kDisplayMsSquaredMapped;
        timeKnobs[k]->m_fDisplayMin = 0.0f;
        timeKnobs[k]->m_fDisplayMax = rangeMs[k] * 0.25f;
    }
    const int sampleRate = EnvelopeSampleRate();
    const float multiplier = kMultipliers[ClampInt(m_pOut->m_iRangeIndex, 0, kMultiplierCount - 1)];

    // After a gap the smoothed values jump to their new targets.
    if (m_bSkippedBlock == 1)
        for (KRamp& r : m_Ramp) r.SetIdle();

    const bool trigger = m_pTrigger->m_fValue > 0.0f;
    if (trigger) m_bFreeRun = 0;

    float* out = GetOutputBuffer(n);
    if (!out) return IsTwin() ? nullptr : EndProcess();

    CParam* knobs[4] = {m_pA, m_pD, m_pS, m_pR};
    // S follows the per-note MIDI modulation of the block's events.
    CMidiEvents* events = GetEvents();
    for (int k = 0; k < 4; k++) {
        float v = GetParamSignal(k, knobs[k], n, k == 2 ? events : nullptr);
        m_Ramp[k].SetTarget(ClampValue(v, knobs[k]->m_fMin, knobs[k]->m_fMax));
    }
    EvaluateOutputLevel(n);
    ProcessChained(n);

    events = GetEvents();
    Block b;
    b.out = out;
    b.n = n;
    b.events = events;
    b.untilEvent = events ? events->GetNextEventOffset(m_iEventCursor, 0, n, true) : n;
    b.trigger = trigger;
    b.bipolar = m_pBipolar->m_fValue != 0.0f;
    b.invert = m_pInv->m_fValue == 1.0f;
    b.smooth = m_pClick->m_fValue != 1.0f;
    KnobCursors(*this, b.mod, 4);
    const float sr = (float)sampleRate;
    const float smoothHz = kSmoothingHz[ClampInt(m_pA->m_iPower, 0, kSmoothingCount - 1)];
    b.keep = m_Keep.Get(smoothHz, sr, [smoothHz, sr] { return std::exp(-6.283185f * smoothHz / sr); });
    b.multiplier = multiplier;
    const float framesPerMs = sr * 0.001f;
    b.ta = rangeMs[0] * 0.25f * framesPerMs;
    b.td = rangeMs[1] * 0.25f * framesPerMs;
    b.tr = rangeMs[2] * 0.25f * framesPerMs;

    switch (curve) {
    case kCurveLinear: RenderFrames<kCurveLinear>(b); break;
    case kCurveExp: RenderFrames<kCurveExp>(b); break;
    case kCurveLog: RenderFrames<kCurveLog>(b); break;
    default: RenderFrames<kCurveHermite>(b); break;
    }

    ApplyOutputGain(n);
    if (IsTwin()) return m_pMaster ? m_pMaster->m_pOutput : nullptr;
    return EndProcess();
}
