#include "Amplifier.h"

#include <cmath>
#include <cstring>
#include <new>

#include "Box.h"
#include "FastMath.h"
#include "HostTiming.h"
#include "IdleFrame.h"
#include "Instrument.h"
#include "MidiEvents.h"
#include "Param.h"
#include "ParamTable.h"
#include "VoiceStages.h"
#include "SignalBuffer.h"
#include "AvxScans.h"
#include "SteadyBlock.h"
#include "modules/PanLaw.h"

const float CAmplifier::kDeclickHz[CAmplifier::kDeclickChoices] = {453.0f, 226.0f, 110.53f, 64.0f, 32.0f};
const char* const CAmplifier::kDeclickNames[CAmplifier::kDeclickChoices] = {"Fast", "Medium", "Normal", "Slow",
                                                                            "Smooth"};
const char* const CAmplifier::kPunchRangeNames[4] = {"1", "2", "4", "8"};

namespace {

// Parameter slots (the "Out" parameter uses slot 39).
enum { kSlotAmp = 0, kSlotVelocity = 1, kSlotPan = 2, kSlotMod = 3, kSlotPunch = 4, kModSlots = 5 };

constexpr unsigned kSleepFrames = 44100;   // silent frames after which the module sleeps
constexpr float kGainFloor = 1e-18f;   // smaller levels give a gain of exactly 0
constexpr float kDeclickFloor = 1e-20f;   // smaller smoother states are set to 0
constexpr int kDeclickDefault = 2;   // "Normal"

// "Amp" is the level (2 x value), shown as a percentage; its modulation depth is scaled by
// "Mod", and its second option is the "Declick Ramp" choice. "Punch" offers the ranges
// "1", "2", "4", "8".
constexpr ParamTableRow kParams[] = {
    //    field                       name          long name  flags                     min    max   default
    Param(&CAmplifier::m_pAmp, "Amp", nullptr,
          kParamKnob | kParamMidiAmounts | kParamStereoPair | kParamOfferConstantPower | kParamPower, 0.0f, 1.0f, 0.5f)
        .Display(kDisplayPercent, 0.0f, 200.0f)
        .Scale(kScaleKindDeclick, kDeclickDefault)
        .Events()
        .NoClamp()
        .DepthFrom(&CAmplifier::m_pMod),
    Param(&CAmplifier::m_pVelocity, "Velocity", nullptr, kParamKnob | kParamStereoPair, 0.0f, 1.0f, 1.0f),
    Param(&CAmplifier::m_pPan, "Pan", nullptr, kParamKnob, -1.0f, 1.0f, 0.0f),
    Param(&CAmplifier::m_pMod, "Mod", "Amp Mod", kParamKnob | kParamMidiAmounts | kParamRangeIndex | kParamStereoPair,
          0.0f, 1.0f, 0.5f)
        .Range(kRangeKindMultiplier)
        .Events(),
    Param(&CAmplifier::m_pTrigger, "Trigger", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CAmplifier::m_pGate, "Gate", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CAmplifier::m_pDeclick, "Declick", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CAmplifier::m_pPanorama, "Panorama", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CAmplifier::m_pPunch, "Punch", nullptr, kParamKnob | kParamRangeIndex, -1.0f, 1.0f, 0.0f)
        .Range(kRangeKindMultiplier, 0, 4),
    Param(&CAmplifier::m_pPunchMode, "Punch Mode", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
};

inline bool SwitchOn(const CParam* p)
{
    return p->m_fValue == 1.0f;
}

inline uint32_t MagnitudeBits(float x)
{
    return BitsFromFloat(x) & 0x7FFFFFFFu;
}

// Levels and punch amounts of at most this magnitude cannot overflow the punch formula.
constexpr float kModestLevel = 1e6f;

// Whether every value of the block lies within +-kModestLevel (NaN does not). Stretches of 64
// values whose bits OR'd together (with the sign cleared) stay within the level hold no value
// above it and are cleared at once (AVX); the rest is read value by value.
inline bool AllModest(const float* x, int n)
{
    const uint32_t limit = BitsFromFloat(kModestLevel);
    const int cleared = avxscans::g_bEnabled ? avxscans::WithinLimitByOr(x, n, limit) : 0;
    return !AnyMagnitudeAbove(x + cleared, n - cleared, limit);
}

inline bool Modest(float x)
{
    return MagnitudeBits(x) <= BitsFromFloat(kModestLevel);
}

// The place of a parameter in a module's list, or -1.
int ParamIndex(const CMachine* m, const CParam* p)
{
    for (int i = 0; i < m->m_iParamCount; i++)
        if (m->m_pParams[i] == p) return i;
    return -1;
}

// Whether a voice clone's parameter holds the values of its master's `mp`, which sits at
// `index` in the master's list. Where the master's parameter was compared in this block, the
// copy marks tell at once: a mark names one copy of one master parameter, and every clone
// parameter holding it holds the values the master was compared with (CMachine::HoldsMasterParam).
inline __attribute__((always_inline)) bool HoldsParam(CMachine* clone, const CParam* p, const CParam* mp, int index,
                                                      int64_t block)
{
    if (mp->m_lCopyCheckBlock == block && mp->m_iCopyMark != 0 && p->m_iCopiedMark == mp->m_iCopyMark) return true;
    return index >= 0 && index < clone->m_iParamCount && clone->m_pParams[index] == p && clone->HoldsMasterParam(index);
}

}   // namespace

float CAmplifier::DeclickFrequency(int choice)
{
    if (choice < 0) choice = 0;
    if (choice >= kDeclickChoices) choice = kDeclickChoices - 1;
    return kDeclickHz[choice];
}

float CAmplifier::PunchFactor(int rangeIndex)
{
    switch (rangeIndex) {
    case 1: return 7.0f;
    case 2: return 15.0f;
    case 3: return 31.0f;
    default: return 3.0f;
    }
}

CAmplifier::CAmplifier()
{
    m_AmpRamp.Init(64);
    m_VelocityRamp.Init(64);
    m_AmpRightRamp.Init(64);
    m_PanRamp.Init(1024);
    m_PanoramaRamp.Init(64);
    m_PunchRamp.Init(64);
    m_AmpRefRamp.Init(64);
    m_fGate = 0.0f;
    m_fGain = 0.0f;
    m_fDeclickLeft = m_fDeclickRight = 0.0f;
    m_bGate = m_bTrigger = m_bDeclick = 1;
    m_bPanorama = 0;
    std::memset(m_HeldNotes, 0, sizeof m_HeldNotes);
    m_iHeldCount = 0;
    m_iSilentFrames = 0;
    m_lEventTotal = -1;
    m_pBlockInput = nullptr;
    m_pBlockOut = nullptr;
    m_bSettled = 0;
    m_bClosedBlock = false;
    std::memset(m_fGainLeft, 0, sizeof m_fGainLeft);
    std::memset(m_fGainRight, 0, sizeof m_fGainRight);

    MakeParams(kParams);

    m_iVersion = 1;
    m_pfnRenderVoices = &CAmplifier::RenderVoices;
    FinishModule("Amplifier", "Amplifier", kMachineStereoChoice);
}

void CAmplifier::Load(CStorage* storage)
{
    CMachine::Load(storage);
    // The declick choice indexes a table of five; a damaged file must not move it outside.
    if (m_pAmp) {
        if (m_pAmp->m_iPower < 0) m_pAmp->m_iPower = 0;
        if (m_pAmp->m_iPower >= kDeclickChoices) m_pAmp->m_iPower = kDeclickChoices - 1;
    }
}

void CAmplifier::Reset()
{
    CMachine::Reset();
    m_fGate = 0.0f;
    m_fDeclickLeft = 0.0f;
    m_fDeclickRight = 0.0f;
    m_fGain = 0.0f;
    m_PanoramaRamp.SetTarget(0.0f);
    m_iSilentFrames = 0;
    std::memset(m_HeldNotes, 0, sizeof m_HeldNotes);
    m_iHeldCount = 0;
    m_AmpRefRamp.SetSteps(8);
    m_bSettled = 0;
}

bool CAmplifier::IsOwnEvent(uint8_t flags, int8_t kind) const
{
    if (flags & 0x02) return (int)kind == m_iVoiceNumber + 1;
    return kind == kMidiKindHostNote;
}

bool CAmplifier::HasOwnEvents(CMidiEvents* events, int n)
{
    if (!events) return false;
    int pos = 0, s = 0;
    // Every pass reads one record or ends the block, so the bound is never reached by a
    // well-formed list.
    for (int guard = 0; guard <= (kMidiChildLists + 1) * kMidiEventCapacity; guard++) {
        int d = events->GetNextEventOffset(pos, s, n, true);
        if (d < 0) d = 0;
        s += d;
        if (s >= n) return false;
        int8_t kind = 0;
        uint8_t flags = 0, status = 0;
        if (!events->GetEvent(pos, nullptr, nullptr, &kind, &flags, &status)) return false;
        if ((status & 0xF0) == 0x90 && !IsOwnEvent(flags, kind)) continue;
        return true;
    }
    return false;
}

bool CAmplifier::ProcessEvent(CMidiEvents* events, int& pos, float pan, float velocity)
{
    uint8_t note = 0, flags = 0, status = 0;
    int8_t value = 0, kind = 0;
    if (!events->GetEvent(pos, &note, &value, &kind, &flags, &status)) return false;
    bool noteEvent = (status & 0xF0) == 0x90;
    if (noteEvent && !IsOwnEvent(flags, kind)) return true;   // another voice's note

    if (!m_bTrigger && !m_bGate) m_fGate = 1.0f;
    if (noteEvent) {
        int v = value;
        if (v > 0) {
            if (m_HeldNotes[note] == 0) {
                if (m_bTrigger) {
                    m_fGate = (float)v / 127.0f * velocity + (1.0f - velocity);
                    if (m_bPanorama) m_PanoramaRamp.SetTarget(pan);
                } else {
                    m_fGate = 1.0f;
                }
                m_iHeldCount++;
            }
            m_HeldNotes[note] = (uint8_t)v;
        } else if (v == 0 && m_HeldNotes[note] != 0) {
            m_HeldNotes[note] = 0;
            if (m_iHeldCount < 1) {
                std::memset(m_HeldNotes, 0, sizeof m_HeldNotes);
                m_fGate = 0.0f;
            } else {
                m_iHeldCount--;
                if (m_iHeldCount == 0 && m_bGate) m_fGate = 0.0f;
            }
        }
    } else if (status == 0xB0 && note == 123) {
        Reset();   // "all notes off" on the first channel
    }
    m_fGain = m_bTrigger ? m_fGate : 1.0f;
    return true;
}

template <bool kPower, bool kStereoParams, bool kStereoOut>
bool CAmplifier::ComputeGains(int n, CMidiEvents* events, int pos, float c, float punchFactor)
{
    const float* cursor[kModSlots];
    bool anyModulated = false;
    for (int s = 0; s < kModSlots; s++) {
        cursor[s] = m_bParamModulated[s] && m_pParamSignal[s] ? m_pParamCursor[s] : nullptr;
        if (cursor[s]) anyModulated = true;
    }
    const float* cursorRight = kStereoParams && cursor[kSlotAmp] ? m_pParamCursorRight[kSlotAmp] : nullptr;
    if (kStereoParams && cursor[kSlotAmp] && !cursorRight) cursorRight = cursor[kSlotAmp];

    // The frame from which each per-sample signal holds its last value to the end of the block.
    int steadyFrom = 0;
    for (int s = 0; s < kModSlots; s++)
        if (cursor[s] && s != kSlotMod) {
            int t = SteadyTailFast(cursor[s], n);
            if (t > steadyFrom) steadyFrom = t;
        }
    if (kStereoParams && cursorRight) {
        int t = SteadyTailFast(cursorRight, n);
        if (t > steadyFrom) steadyFrom = t;
    }

    int d = events ? events->GetNextEventOffset(pos, 0, n, true) : n;
    const float reference = m_AmpRefRamp.m_fValue;
    m_bClosedBlock = false;

    // A closed gate (a gain of +0) that no event of this block can open, a declicker resting at
    // +0 and no smoother on the move: every finite level times the gain gives +0 (levels and
    // punch are checked to be modest, so the punch formula stays finite), so the block's
    // gains are +0 throughout. The smoothers end where the loop would leave them (one step
    // takes an idle one to rest; a modulated one holds the signal's last value).
    if (!kStereoOut && n > 0 && (!events || d >= n) && BitsFromFloat(m_fGain) == 0 &&
        (!m_bDeclick ||
         (BitsFromFloat(m_fDeclickLeft) == 0 && (!kStereoParams || BitsFromFloat(m_fDeclickRight) == 0))) &&
        !m_AmpRamp.IsRunning() && !m_PanRamp.IsRunning() && !m_VelocityRamp.IsRunning() &&
        (!kStereoParams || !m_AmpRightRamp.IsRunning()) && Modest(reference) &&
        (cursor[kSlotAmp] ? AllModest(cursor[kSlotAmp], n) : Modest(m_AmpRamp.m_fValue)) &&
        (cursor[kSlotPunch] ? AllModest(cursor[kSlotPunch], n) : Modest(m_PunchRamp.m_fValue)) &&
        (!kStereoParams || (cursorRight ? AllModest(cursorRight, n) : Modest(m_AmpRightRamp.m_fValue)))) {
        m_AmpRamp.Advance();
        m_PanRamp.Advance();
        m_VelocityRamp.Advance();
        if (kStereoParams) m_AmpRightRamp.Advance();
        if (cursor[kSlotAmp]) m_AmpRamp.m_fValue = cursor[kSlotAmp][n - 1];
        if (cursor[kSlotVelocity]) m_VelocityRamp.m_fValue = cursor[kSlotVelocity][n - 1];
        if (cursor[kSlotPunch]) m_PunchRamp.m_fValue = cursor[kSlotPunch][n - 1];
        if (kStereoParams && cursorRight) m_AmpRightRamp.m_fValue = cursorRight[n - 1];
        std::memset(m_fGainLeft, 0, sizeof(float) * (size_t)n);
        std::memset(m_fGainRight, 0, sizeof(float) * (size_t)n);
        m_bClosedBlock = true;
        return true;
    }

    bool allZero = true;
    for (int i = 0; i < n; i++) {
        m_AmpRamp.Advance();
        m_PanRamp.Advance();
        m_VelocityRamp.Advance();
        if (kStereoParams) m_AmpRightRamp.Advance();

        float panOffset = 0.0f;
        if (anyModulated) {
            if (cursor[kSlotAmp]) m_AmpRamp.m_fValue = *cursor[kSlotAmp]++;
            if (cursor[kSlotVelocity]) m_VelocityRamp.m_fValue = *cursor[kSlotVelocity]++;
            if (cursor[kSlotPan]) panOffset = *cursor[kSlotPan]++;
            if (cursor[kSlotMod]) cursor[kSlotMod]++;
            if (cursor[kSlotPunch]) m_PunchRamp.m_fValue = *cursor[kSlotPunch]++;
            if (kStereoParams && cursorRight) m_AmpRightRamp.m_fValue = *cursorRight++;
        }

        // Punch: the part of the level above the knob is scaled by 1 + q.
        float punch = m_PunchRamp.m_fValue;
        float q = punch > 0.0f ? punch * punch * punchFactor : punch;
        float a = m_AmpRamp.m_fValue;
        if (a >= reference) a = (1.0f + q) * (a - reference) + reference;
        float ar = 0.0f;
        if (kStereoParams) {
            ar = m_AmpRightRamp.m_fValue;
            if (ar >= reference) ar = (1.0f + q) * (ar - reference) + reference;
        }

        float pan = m_PanRamp.m_fValue + panOffset;
        if (pan < -1.0f) pan = -1.0f;
        if (pan > 1.0f) pan = 1.0f;

        if (d <= 0 && events) {
            do {
                if (!ProcessEvent(events, pos, pan, m_VelocityRamp.m_fValue)) {
                    d = n;   // nothing left to read
                    break;
                }
                d = events->GetNextEventOffset(pos, i, n, true);
            } while (d <= 0);
        }
        d--;

        double g = 2.0 * (double)m_fGain;
        float gl = a < kGainFloor ? 0.0f : (float)((double)a * g);
        float gr = gl;
        if (kStereoParams) gr = ar < kGainFloor ? 0.0f : (float)((double)ar * g);

        const float rawLeft = gl, rawRight = gr;
        if (m_bDeclick) {
            m_fDeclickLeft += (gl - m_fDeclickLeft) * c;
            gl = m_fDeclickLeft;
            if (kStereoParams) {
                m_fDeclickRight += (gr - m_fDeclickRight) * c;
                gr = m_fDeclickRight;
            } else {
                gr = gl;
            }
        }
        if (kPower) {
            gl = gl > 0.0f ? std::sqrt(gl) : 0.0f;
            gr = kStereoParams ? (gr > 0.0f ? std::sqrt(gr) : 0.0f) : gl;
        }
        if (kStereoOut) {
            float position = pan;
            if (m_bPanorama) {
                m_PanoramaRamp.Advance();
                position = m_PanoramaRamp.m_fValue;
            }
            float pl, pr;
            PanGains(position, &pl, &pr);
            gl *= pl;
            gr *= pr;
        }
        m_fGainLeft[i] = gl;
        m_fGainRight[i] = gr;
        if (gl != 0.0f || (kStereoOut && gr != 0.0f)) allZero = false;

        // From here on every frame would repeat this one bit for bit when the signals hold
        // their values, no smoother glides, no event is left and the declicker sits at its
        // fixed point: the rest of the block takes these gains.
        if (i + 1 < n && i >= steadyFrom && (!events || d >= n - 1 - i) && !m_AmpRamp.IsRunning() &&
            !m_PanRamp.IsRunning() && !m_VelocityRamp.IsRunning() && (!kStereoParams || !m_AmpRightRamp.IsRunning()) &&
            (!kStereoOut || !m_bPanorama || !m_PanoramaRamp.IsRunning()) &&
            (!m_bDeclick ||
             (KRamp::SameBits(m_fDeclickLeft + (rawLeft - m_fDeclickLeft) * c, m_fDeclickLeft) &&
              (!kStereoParams ||
               KRamp::SameBits(m_fDeclickRight + (rawRight - m_fDeclickRight) * c, m_fDeclickRight))))) {
            FillTailFast(m_fGainLeft, i + 1, n, gl);
            FillTailFast(m_fGainRight, i + 1, n, gr);
            break;
        }
    }
    return allZero;
}

bool CAmplifier::IdleSettings::ReadsAs(const IdleSettings& o) const
{
    auto same = [](float x, float y) { return KRamp::SameBits(x, y); };
    if (plain != o.plain) return false;
    if (!plain) return true;
    return ampSources == o.ampSources && ampIndex == o.ampIndex && modIndex == o.modIndex && gate == o.gate &&
        declick == o.declick && panorama == o.panorama && same(amp, o.amp) && same(velocity, o.velocity) &&
        same(pan, o.pan) && same(punch, o.punch) && same(out, o.out);
}

const CAmplifier::IdleSettings& CAmplifier::SettingsForIdle(int64_t block)
{
    IdleSettings& s = m_IdleSettings;
    if (block >= 0 && s.block == block) return s;
    const IdleSettings before = s;
    WorkOutIdleSettings(block);
    s.version = before.version + (before.version != 0 && s.ReadsAs(before) ? 0 : 1);
    return s;
}

void CAmplifier::WorkOutIdleSettings(int64_t block)
{
    IdleSettings& s = m_IdleSettings;
    s.block = block;
    s.plain = false;
    if (!m_bParamsMade || !SwitchOn(m_pTrigger)) return;
    if (!m_pVelocity->IsPlain(false) || !m_pPan->IsPlain(false) || !m_pMod->IsPlain(true) ||
        !m_pPunch->IsPlain(false) || !m_pOut->IsPlain(false))
        return;
    auto splitApart = [](const CParam* p) { return (p->m_iFlags & kParamSplit) && p->m_fValue2 != p->m_fValue; };
    if (splitApart(m_pAmp) || splitApart(m_pVelocity) || splitApart(m_pMod)) return;
    s.ampSources = m_pAmp->HasSources();
    if (s.ampSources) {
        s.ampIndex = ParamIndex(this, m_pAmp);
        s.modIndex = ParamIndex(this, m_pMod);
        if (m_pAmp->ControlOn()) return;
        const int voices = m_iVoiceCount;
        for (int i = 0; i < m_pAmp->m_iSourceCount && i < kMaxModSources; i++) {
            CBox* box = m_pAmp->m_pSources[i];
            if (!box || !box->m_pMachine) continue;
            const CMachine* sm = box->m_pMachine;
            if (sm->m_iVoiceCount != voices || sm->m_iVoiceAlloc != voices) return;   // would change voices
        }
    } else if (!m_pAmp->IsPlain(true)) {
        return;
    }
    s.amp = m_pAmp->m_fValue;
    s.velocity = m_pVelocity->m_fValue;
    s.pan = m_pPan->m_fValue;
    s.punch = m_pPunch->m_fValue;
    s.out = m_pOut->m_fValue;
    s.gate = SwitchOn(m_pGate);
    s.declick = SwitchOn(m_pDeclick);
    s.panorama = SwitchOn(m_pPanorama);
    s.plain = true;
    return;
}

bool CAmplifier::IdleBlock(int n)
{
    // The block GetData would render: a voice clone whose last block ended silent on a closed
    // gate, or slept, mono, no held note, no event in this block and no missed one. A clone
    // that sleeps (silent for a second) sleeps on: its block is the sleeping one of StartBlock.
    CInstrument* patch = m_pInstrument;
    const bool asleep = m_iSilentFrames > kSleepFrames;
    if (m_bSettled != (asleep ? 2 : 1) || !patch || !m_bParamsMade || !CanEnterIdleBlock(n)) return false;
    if (m_pOutput->m_iChannels != 1 || BitsFromFloat(m_fGain) != 0 || m_iHeldCount != 0) return false;
    CMidiEvents* list = patch->m_pEvents;
    int count = list ? list->m_iCount : 0;
    if (count < 0) count = 0;
    if (count > kMidiEventCapacity) count = kMidiEventCapacity;
    if (m_lEventTotal + count != patch->m_lEventTotal) return false;
    if (m_bParamModulated[kSlotVelocity] || m_bParamModulated[kSlotPan] || m_bParamModulated[kSlotMod] ||
        m_bParamModulated[kSlotPunch] || m_bParamModulated[kOutSlot])
        return false;

    // The clone's parameters are its master's copies (taken at the start of every block).
    CAmplifier* m = static_cast<CAmplifier*>(m_pMaster);
    const int64_t block = patch->m_lBlock;
    const IdleSettings& s =
        block >= 0 && m->m_IdleSettings.block == block ? m->m_IdleSettings : m->SettingsForIdle(block);
    if (!s.plain) return false;

    CMidiEvents* events = GetEvents();
    if (events && !events->NoEventBefore(n)) return false;

    // "Amp": a plain value, or the signal of settled sources that holds the value the last
    // block ended on (the ramp keeps it) as long as nothing its evaluation reads has changed.
    float amp;
    CParam* a = m_pAmp;
    if (s.ampSources) {
        if (!m_bParamModulated[kSlotAmp] || !m_pParamSignal[kSlotAmp] || m_pParamSignal[kSlotAmp]->m_iChannels != 1 ||
            !HoldsParam(this, a, m->m_pAmp, s.ampIndex, patch->m_lBlock) ||
            !HoldsParam(this, m_pMod, m->m_pMod, s.modIndex, patch->m_lBlock))
            return false;
        // What BeginProcess and the evaluation hand each source before pulling it: every
        // source takes the tag and the signals (SetSourceTag, SetSourceSignals), then each in
        // turn its target range and context, and accounts for the block.
        CMachine* sources[kMaxModSources];
        int sourceCount = 0;
        a->m_iSourceVoice = m_iVoiceNumber;
        for (int i = 0; i < a->m_iSourceCount && i < kMaxModSources; i++) {
            CMachine* src = a->SourceMachine(i);
            if (!src) continue;
            src->m_iTag = m_iTag;
            src->TakeVoiceSignals(m_pPitchSignal, m_bHasPitchSignal != 0, m_pTriggerSignal, m_bHasTriggerSignal != 0,
                                  m_iVoiceNumber);
            sources[sourceCount++] = src;
        }
        for (int i = 0; i < sourceCount; i++) {
            CMachine* src = sources[i];
            src->m_fTargetMin = a->m_fMin;
            src->m_fTargetMax = a->m_fMax;
            for (int c = 0; c < 3; c++) src->m_fVoiceContext[c] = m_fVoiceContext[c];
            if (!src->IdleBlock(n)) return false;
        }
        amp = asleep ? m_fSleepAmp : m_AmpRamp.m_fValue;
    } else {
        if (m_bParamModulated[kSlotAmp]) return false;
        amp = s.amp;
    }

    // Nothing has run this clone since an idle block that found every smoother at rest under
    // the same settings (a render or a second pull moves or keeps the block counter; a reset
    // clears the settled mark): the smoothers, the declickers and the switches hold what this
    // block would leave in them.
    if (m_lIdleRestBlock == m_lBlock && m_iIdleRestVersion == s.version) {
        EnterIdleBlock(n);
        m_lIdleRestBlock = m_lBlock;
        m_lEventTotal = patch->m_lEventTotal;
        if (!(m_pOutput->m_bSilent && m_pOutput->m_iLength == n)) {
            GetOutputBuffer(n);
            ClearOutput(n);
            SpoilIdleRest();
        }
        LeaveIdleBlock();
        NoteIdleRest(&m_lIdleRestBlock);
        return true;
    }

    // Asleep: what the sleeping block of StartBlock does. The switches are read, "Amp" and
    // "Out" take their targets without a step, the output is cleared; the smoothers, the
    // declickers and the counters stay as they are. A signal on "Amp" holds the value the last
    // block ended on; it would wake the clone where it is not +0 and the gate is open. A second
    // such block leaves everything as it is (the targets are the same), so it takes the rest.
    if (asleep) {
        if (s.ampSources && BitsFromFloat(amp) != 0 && (!s.gate || m_fGate != 0.0f)) return false;
        EnterIdleBlock(n);
        m_PanRamp.SetSteps(1024);
        m_bGate = s.gate ? 1 : 0;
        m_bTrigger = 1;
        m_bDeclick = s.declick ? 1 : 0;
        m_bPanorama = s.panorama ? 1 : 0;
        m_AmpRamp.SetTarget(amp);
        m_OutRamp.SetTarget(s.out);
        m_lEventTotal = patch->m_lEventTotal;
        m_lIdleRestBlock = m_lBlock;
        m_iIdleRestVersion = s.version;
        ClearOutput(n);
        LeaveIdleBlock();
        SpoilIdleRest();
        return true;
    }

    // The smoothers as GetData moves them, tried on copies until the block is known to be the
    // closed gate's +0 throughout. Smoothers resting on their targets stay as they are.
    // Those that only take a target here ("Punch", "Out": a closed block never moves them) stay
    // as they are wherever that target leaves them as they are: at rest or idle on it, or on
    // the way to it with the count and step it starts (a level changed after the voice sounded).
    auto rests = [](const KRamp& r, float t) { return r.RestsOn(t); };
    auto keeps = [](const KRamp& r, float t) {
        KRamp after = r;
        after.SetTarget(t);
        return after.m_iSteps == r.m_iSteps && KRamp::SameBits(after.m_fStepRecip, r.m_fStepRecip) &&
            after.m_iRemaining == r.m_iRemaining && KRamp::SameBits(after.m_fIncrement, r.m_fIncrement) &&
            KRamp::SameBits(after.m_fTarget, r.m_fTarget) && KRamp::SameBits(after.m_fValue, r.m_fValue);
    };
    const bool moved = !(rests(m_AmpRamp, amp) && rests(m_VelocityRamp, s.velocity) && m_PanRamp.m_iSteps == 1024 &&
                         KRamp::SameBits(m_PanRamp.m_fStepRecip, 1.0f / 1024.0f) && rests(m_PanRamp, s.pan) &&
                         keeps(m_PunchRamp, s.punch) && keeps(m_OutRamp, s.out) && rests(m_AmpRefRamp, s.amp));
    // What the smoothers of "Amp", the punch reference and "Punch" hold when the gains are worked out.
    float ampValue = m_AmpRamp.m_fValue, referenceValue = m_AmpRefRamp.m_fValue, punchValue = m_PunchRamp.m_fValue;
    if (moved) {
        KRamp ampRamp = m_AmpRamp, velocity = m_VelocityRamp, pan = m_PanRamp, punch = m_PunchRamp,
              reference = m_AmpRefRamp;
        pan.SetSteps(1024);
        ampRamp.SetTarget(amp);
        velocity.SetTarget(s.velocity);
        pan.SetTarget(s.pan);
        punch.SetTarget(s.punch);
        reference.SetTarget(s.amp);
        reference.Advance();
        if (ampRamp.IsRunning() || pan.IsRunning() || velocity.IsRunning()) return false;
        ampValue = ampRamp.m_fValue;
        referenceValue = reference.m_fValue;
        punchValue = punch.m_fValue;
    }
    const bool declick = s.declick;
    float declickLeft = std::fabs(m_fDeclickLeft) < kDeclickFloor ? 0.0f : m_fDeclickLeft;
    float declickRight = std::fabs(m_fDeclickRight) < kDeclickFloor ? 0.0f : m_fDeclickRight;
    if ((declick && BitsFromFloat(declickLeft) != 0) || !Modest(referenceValue) || !Modest(ampValue) ||
        !Modest(punchValue))
        return false;

    EnterIdleBlock(n);
    m_bGate = s.gate ? 1 : 0;
    m_bTrigger = 1;
    m_bDeclick = declick ? 1 : 0;
    m_bPanorama = s.panorama ? 1 : 0;
    if (moved) {
        m_PanRamp.SetSteps(1024);
        m_AmpRamp.SetTarget(amp);
        m_VelocityRamp.SetTarget(s.velocity);
        m_PanRamp.SetTarget(s.pan);
        m_PunchRamp.SetTarget(s.punch);
        m_OutRamp.SetTarget(s.out);
        m_AmpRefRamp.SetTarget(s.amp);
        m_AmpRefRamp.Advance();
        m_AmpRamp.Advance();
        m_PanRamp.Advance();
        m_VelocityRamp.Advance();
        m_AmpRamp.m_fValue = amp;   // a signal's last value, or where the idle ramp rests
    }
    m_fDeclickLeft = declickLeft;
    m_fDeclickRight = declickRight;
    m_lEventTotal = patch->m_lEventTotal;
    m_lIdleRestBlock = m_lBlock;
    m_iIdleRestVersion = moved ? 0 : s.version;
    // The last block left the output cleared; a block of another length clears it again.
    if (!(m_pOutput->m_bSilent && m_pOutput->m_iLength == n)) {
        GetOutputBuffer(n);
        ClearOutput(n);
    }
    LeaveIdleBlock();
    SpoilIdleRest();
    return true;
}

CSignalBuffer* CAmplifier::GetData(int n)
{
    CSignalBuffer* done = nullptr;
    if (!StartBlock(n, &done)) return done;
    return FinishBlock(n);
}

void CAmplifier::RenderVoices(CMachine* const* voices, int count, int n)
{
    CMachine* waiting[kMaxVoices] = {};   // the first w are filled and read
    int w = 0;
    for (int i = 0; i < count && i < kMaxVoices; i++) {
        CAmplifier* a = static_cast<CAmplifier*>(voices[i]);
        CSignalBuffer* done = nullptr;
        if (a->StartBlock(n, &done)) waiting[w++] = a;
    }
    RenderInputVoices(waiting, w, n);
    for (int i = 0; i < w; i++) static_cast<CAmplifier*>(waiting[i])->FinishBlock(n);
}

bool CAmplifier::StartBlock(int n, CSignalBuffer** done)
{
    CInstrument* patch = m_pInstrument;
    CMidiEvents* list = patch ? patch->m_pEvents : nullptr;

    // A module that did not see every event since its last run (a voice clone that was not
    // rendered while notes arrived) starts again from a clean state.
    if (patch && m_lBlock != patch->m_lBlock) {
        int count = list ? list->m_iCount : 0;
        if (count < 0) count = 0;
        if (count > kMidiEventCapacity) count = kMidiEventCapacity;
        m_lEventTotal += count;
        if (m_lEventTotal != patch->m_lEventTotal) Reset();
        m_lEventTotal = patch->m_lEventTotal;
    }

    m_PanRamp.SetSteps(1024);
    if ((*done = BeginProcess(n))) return false;
    m_bSettled = 0;
    if (!m_bParamsMade || !m_pOutput) {
        *done = ClearOutput(n);
        return false;
    }
    if (m_bSkippedBlock) {
        m_AmpRamp.SetIdle();
        m_PanRamp.SetIdle();
        m_VelocityRamp.SetIdle();
        m_AmpRightRamp.SetIdle();
    }

    m_bGate = SwitchOn(m_pGate);
    m_bTrigger = SwitchOn(m_pTrigger);
    m_bDeclick = SwitchOn(m_pDeclick);
    m_bPanorama = SwitchOn(m_pPanorama);

    CMidiEvents* events = GetEvents();
    m_AmpRamp.SetTarget(GetParamSignal(kSlotAmp, m_pAmp, n, events));
    bool noEvents = !HasOwnEvents(events, n);

    const bool clone = m_iVoiceIndex >= 0;
    const bool display = patch && patch->m_bEditorAttached;

    // Sleep: silent for a second, nothing to react to.
    if (m_iSilentFrames > kSleepFrames && noEvents && (clone || !display)) {
        m_OutRamp.SetTarget(GetParamSignal(kOutSlot, m_pOut, n));
        bool wake = false;
        if (m_bParamModulated[kSlotAmp] && m_pParamCursor[kSlotAmp] && n > 0) {
            const float* amp = m_pParamCursor[kSlotAmp];
            uint32_t bits = 0;
            for (int i = 0; i < n; i++) bits |= BitsFromFloat(amp[i]);
            wake = bits != 0 && (!m_bGate || m_fGate != 0.0f);
        }
        if (!wake) {
            // A sleeping voice clone's next blocks may be idle blocks: they repeat this one
            // (IdleBlock), "Amp" then taking the value its signal ended on here.
            const bool ampSignal = m_bParamModulated[kSlotAmp] && m_pParamCursor[kSlotAmp] && n > 0;
            m_bSettled = clone && m_pOutput->m_iChannels == 1 &&
                    (!ampSignal || (m_pParamSignal[kSlotAmp] && m_pParamSignal[kSlotAmp]->m_iChannels == 1))
                ? 2
                : 0;
            m_fSleepAmp = ampSignal ? m_pParamCursor[kSlotAmp][n - 1] : m_pAmp->m_fValue;
            ClearOutput(n);
            *done = EndProcess();
            return false;
        }
    }

    // A master pulls its input now; a voice clone only once it knows it sounds.
    CSignalBuffer* in = nullptr;
    if (!clone) {
        in = ProcessInput(n);
        CSignalBuffer* quiet = CheckInputSilence(in, n, 256, true);
        if (quiet && noEvents) {
            *done = quiet;
            return false;
        }
    }

    float* out = GetOutputBuffer(n);
    if (!out) {
        *done = ClearOutput(n);
        return false;
    }

    m_VelocityRamp.SetTarget(GetParamSignal(kSlotVelocity, m_pVelocity, n));
    GetParamSignal(kSlotPan, m_pPan, n, nullptr, true);   // a modulated Pan holds only the offset
    m_PanRamp.SetTarget(m_pPan->m_fValue);
    GetParamSignal(kSlotMod, m_pMod, n, events);   // runs its sources; it scales Amp's depth
    m_PunchRamp.SetTarget(GetParamSignal(kSlotPunch, m_pPunch, n));

    auto twoChannels = [this](int slot) {
        return m_bParamModulated[slot] && m_pParamSignal[slot] && m_pParamSignal[slot]->m_iChannels == 2;
    };
    auto splitApart = [](const CParam* p) { return (p->m_iFlags & kParamSplit) && p->m_fValue2 != p->m_fValue; };
    const bool stereoParams = twoChannels(kSlotAmp) || twoChannels(kSlotVelocity) || twoChannels(kSlotMod) ||
        splitApart(m_pAmp) || splitApart(m_pVelocity) || splitApart(m_pMod);
    if (stereoParams) {
        if (m_bParamModulated[kSlotAmp] && m_pParamSignal[kSlotAmp]) {
            m_pParamCursorRight[kSlotAmp] = m_pParamSignal[kSlotAmp]->m_pRight;
            m_AmpRightRamp.SetTarget(m_pParamCursorRight[kSlotAmp][0]);
        } else {
            m_AmpRightRamp.SetTarget(m_pAmp->m_fValue2);
        }
    }

    EvaluateOutputLevel(n);
    if (!m_bTrigger) m_fGain = 1.0f;

    // The gain curve.
    events = GetEvents();
    int rate = g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate;
    float f = DeclickFrequency(m_pAmp->m_iPower);
    float c = m_Declick.Get(f, rate, [f, rate] {
        return (float)(1.0 - std::exp(-2.0 * 3.14159265358979323846 * (double)f / (double)rate));
    });
    m_AmpRefRamp.SetTarget(m_pAmp->m_fValue);
    m_AmpRefRamp.Advance();
    float punchFactor = PunchFactor(m_pPunch->m_iRangeIndex);
    if (std::fabs(m_fDeclickLeft) < kDeclickFloor) m_fDeclickLeft = 0.0f;
    if (std::fabs(m_fDeclickRight) < kDeclickFloor) m_fDeclickRight = 0.0f;

    const bool power = (m_pAmp->m_iFlags2 & kParamOptionConstantPower) != 0;
    const bool stereoOut = m_pOutput->m_iChannels == 2;
    const int variant = (power ? 4 : 0) | (stereoParams ? 2 : 0) | (stereoOut ? 1 : 0);
    bool allZero;
    switch (variant) {
    case 0: allZero = ComputeGains<false, false, false>(n, events, 0, c, punchFactor); break;
    case 1: allZero = ComputeGains<false, false, true>(n, events, 0, c, punchFactor); break;
    case 2: allZero = ComputeGains<false, true, false>(n, events, 0, c, punchFactor); break;
    case 3: allZero = ComputeGains<false, true, true>(n, events, 0, c, punchFactor); break;
    case 4: allZero = ComputeGains<true, false, false>(n, events, 0, c, punchFactor); break;
    case 5: allZero = ComputeGains<true, false, true>(n, events, 0, c, punchFactor); break;
    case 6: allZero = ComputeGains<true, true, false>(n, events, 0, c, punchFactor); break;
    default: allZero = ComputeGains<true, true, true>(n, events, 0, c, punchFactor); break;
    }

    // Silence without pulling the input.
    if (allZero && noEvents && m_iHeldCount == 0 && (clone || !display)) {
        ClearOutput(n);
        m_bSettled = m_bClosedBlock && clone && !stereoParams && !stereoOut ? 1 : 0;
        *done = EndProcess();
        return false;
    }
    m_pBlockInput = in;
    m_pBlockOut = out;
    return true;
}

CSignalBuffer* CAmplifier::FinishBlock(int n)
{
    CSignalBuffer* in = m_pBlockInput;
    float* out = m_pBlockOut;
    const bool stereoOut = m_pOutput->m_iChannels == 2;
    if (!in) {
        in = ProcessInput(n);
        if (CheckInputSilence(in, n, 256, true)) return EndProcess();
    }
    const float* inLeft = in ? in->m_pLeft : nullptr;
    const float* inRight = in ? (in->m_pRight ? in->m_pRight : in->m_pLeft) : nullptr;
    uint32_t peakLeft = 0, peakRight = 0;
    if (!inLeft) {
        ClearOutput(n);
        return EndProcess();
    }
    MultiplyBlockFast(out, m_fGainLeft, inLeft, n);
    peakLeft = MaxMagnitudeBitsFast(out, n);
    if (stereoOut) {
        float* outRight = m_pOutput->m_pRight;
        MultiplyBlockFast(outRight, m_fGainRight, inRight, n);
        peakRight = MaxMagnitudeBitsFast(outRight, n);
    }
    m_pOutput->m_uBlockPeak[0] = peakLeft;
    m_pOutput->m_uBlockPeak[1] = peakRight;

    ApplyOutputGain(n);
    uint32_t peak = peakLeft > peakRight ? peakLeft : peakRight;
    bool silent = peak < kSignalSilentBits;
    m_pOutput->m_bSilent = silent ? 1 : 0;
    m_pOutput->m_bBroken = peak > kSignalBrokenBits ? 1 : 0;
    CSignalBuffer* result = EndProcess();
    if (silent) {
        unsigned frames = n > 0 ? (unsigned)n : 0u;
        m_iSilentFrames = m_iSilentFrames > 0x40000000u ? m_iSilentFrames : m_iSilentFrames + frames;
    } else {
        m_iSilentFrames = 0;
    }
    return result;
}
