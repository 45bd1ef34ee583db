/*
 * Renders a tempo-synchronised stereo echo from two circular delay lines with smoothed settings
 * and filters in the feedback path. GetData is the entry for a block: it opens the input, turns
 * parameters into ramp targets and per-sample signals, prepares the filter units and hands a Block
 * to one instance of Render. Render works on local copies of ramps and line positions and stores
 * them back, so the members carry the sound from block to block. The slot numbers tie together the
 * parameter array, the Block's signals and the ramps from kSlotFback on. Both lines need buffers
 * before a block can sound.
 */
#include "Echo.h"

#include "ModuleResources.h"

#include <cmath>

#include "HostTiming.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "modules/controllers/ControllerUtil.h"
#include "modules/controllers/StereoFrame.h"
#include "modules/effects/EffectBlock.h"
#include "modules/effects/EffectFrame.h"
#include "modules/effects/ShelfUnit.h"

namespace {

// "LP" and "HP" choose their cutoff curve, "Exponential" (0) or "Parabolic" (1), and are shown
// in Hz through the module; "Fine" chooses its range multiplier; "Delay" shows whole eighths
// of a step as steps.
constexpr ParamTableRow kParams[] = {
    Param(&CEcho::m_pDelay, "Delay", nullptr, kParamKnob | kParamStereoPair, 0.0f, 1.0f, 0.375f)
        .Display(kDisplayBeat | kDisplayMapped, 0.0f, 8.0f),
    Param(&CEcho::m_pFine, "Fine", nullptr, kParamKnob | kParamStereoPair | kParamRangeIndex, -1.0f, 1.0f, 0.0f)
        .Range(kRangeKindMultiplier, 0),
    Param(&CEcho::m_pFeedback, "Fback", "Feedback", kParamKnob | kParamStereoPair, 0.0f, 1.0f, 0.25f),
    Param(&CEcho::m_pStereo, "Stereo", nullptr, kParamKnob, -1.0f, 1.0f, -1.0f),
    Param(&CEcho::m_pTap, "Tap", nullptr, kParamKnob | kParamStereoPair, 0.0f, 1.0f, 1.0f).Display(kDisplayDb),
    Param(&CEcho::m_pPingPong, "PingPong", nullptr, kParamKnob | kParamStereoPair, -1.0f, 1.0f, 1.0f),
    Param(&CEcho::m_pLP, "LP", "Lowpass", kParamKnob | kParamStereoPair | kParamRangeIndex, 0.0f, 1.0f, 1.0f)
        .Range(kRangeKindCurve, 0)
        .Converts()
        .Display(kDisplayHz),
    Param(&CEcho::m_pHP, "HP", "Highpass", kParamKnob | kParamStereoPair | kParamRangeIndex, 0.0f, 1.0f, 0.0f)
        .Range(kRangeKindCurve, 0)
        .Converts()
        .Display(kDisplayHz),
    Param(&CEcho::m_pDryOut, "DryOut", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CEcho::m_pFilter, "Filter", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CEcho::m_pAntiphase, "Antiphase", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
};

enum { kMono, kShared, kSplit };   // the forms of effects::RenderForm

constexpr float kQ = 0.70710677f;
constexpr float kKeyTrackBase = 32.7032f;

// A switch is on only at exactly 1.
bool On(const CParam* p)
{
    return p && p->m_fValue == 1.0f;
}

// Holds a delay within 1 to kLongestDelay samples, so that the read point stays behind the write
// point. A time of 0 becomes 1, 250000 becomes 199999, and a NaN fails the first test and also
// becomes 1.
float HeldTime(float t)
{
    if (!(t >= 1.0f)) return 1.0f;   // also NaN
    if (t >= (float)CEcho::kLineLength) return (float)CEcho::kLongestDelay;
    return t;
}

// Brings the unit's coefficients up to date before each sample, for the modulated loop, where
// cutoff or gain may move at any time. The unmodulated loop updates once and calls Process alone.
inline float RunUnit(KShelfSection& u, float x)
{
    effects::UpdateShelfUnit(u);
    return u.Process(x);
}

// The read point is the write index less the delay, moved up by one line length when it falls
// before the start: index 10 with delay 11 gives -1, which becomes 199999. One correction is
// enough because Render holds the delay to the line length.
inline float ReadLine(const float* buffer, int write, float delay)
{
    float r = (float)write - delay;
    if (r < 0.0f) r += (float)CEcho::kLineLength;
    return HermiteRead(buffer, CEcho::kLineLength, r);
}

}   // namespace

// The right-hand signals are the left ones for a one-channel signal.
struct CEcho::Block : effects::StereoBlock<8> {
    float step, multiplier, dry;
    bool antiphase, filter;
    float right[8];   // the right-hand block values of the split form
};

float CEcho::FineMultiplier(int optionIndex)
{
    static const float kMultipliers[6] = {1.0f, 2.0f, 4.0f, 8.0f, 16.0f, 32.0f};
    return kMultipliers[optionIndex < 0 ? 0 : (optionIndex > 5 ? 5 : optionIndex)];
}

// The floor puts the delay on whole eighths of a step before the fine offset is added. With 0.375,
// a step of 5512.5 samples and no fine offset, 24 x 5512.5 / 8 gives 16537.5 samples, three steps.
float CEcho::LeftTime(float delay, float fine, float step, float multiplier)
{
    const float base = std::floor(64.0f * delay) * step / 8.0f;
    return HeldTime(base + fine * multiplier * step / 8.0f);
}

// Starts from the same grid as LeftTime and adds the stereo offset in steps. For 0.375, a step of
// 5512.5 and a stereo value of -1 the right echo comes after 16537.5 - 5512.5 = 11025 samples.
// With antiphase a fine offset that lengthens the left time shortens this one by the same amount.
float CEcho::RightTime(float delay, float fine, float stereo, float step, float multiplier, bool antiphase)
{
    const float base = std::floor(64.0f * delay) * step / 8.0f;
    const float f = fine * multiplier * step / 8.0f;
    return HeldTime(antiphase ? stereo * step + base - f : stereo * step + base + f);
}

CEcho::CEcho()
    : m_pInput(nullptr), m_pFeedback(nullptr), m_pDelay(nullptr), m_pFine(nullptr), m_pStereo(nullptr), m_pLP(nullptr),
      m_pHP(nullptr), m_pTap(nullptr), m_pPingPong(nullptr), m_pDryOut(nullptr), m_pFilter(nullptr),
      m_pAntiphase(nullptr), m_fDelay(0.0f), m_fFine(0.0f), m_fStereo(0.0f), m_bLinesTouched(0)
{
    // The filter units built their frequency maps in their own constructors.
    // Fresh lines are zero: the Reset below has nothing to clear.
    if (ModuleResourcesDeferred())
        m_bResourcesReleased = 1;
    else
        for (KDLine_Hermite& line : m_Line) line.SetLength(kLineLength);
    for (int k = 0; k < kRampSlots; k++) {
        m_Ramp[k].Init(64);
        m_RampRight[k].Init(64);
    }
    MakeParams(kParams);
    FinishModule("Delay", "Delay", kMachineStereoChoice);
    // Ramps 0 and 1 carry the two delay times, not the settings of slots 0 and 1. They glide over
    // 1024 samples instead of 64, since a quick move of the read point would be heard as a jump.
    for (int k = 0; k < 2; k++) {
        m_Ramp[k].SetSteps(kTimeRampSteps);
        m_RampRight[k].SetSteps(kTimeRampSteps);
    }
}

void CEcho::ReleaseResources()
{
    for (KDLine_Hermite& line : m_Line) line.SetLength(0);
    m_bLinesTouched = 0;
}

// The flag is cleared before Reset, which would otherwise write zeros over 400000 fresh samples.
void CEcho::PrepareResources()
{
    for (KDLine_Hermite& line : m_Line) line.SetLength(kLineLength);
    m_bLinesTouched = 0;   // fresh lines are zero
    Reset();
}

// Clears the lines only if a block has written to them, as filling two lines of 200000 samples is
// the costly part. The units lose their histories and go back to fixed ramp values, so no earlier
// sound rings on.
void CEcho::Reset()
{
    CMachine::Reset();
    if (m_bLinesTouched) {
        for (KDLine_Hermite& line : m_Line) line.Clear();
        m_bLinesTouched = 0;
    }
    for (KShelfSection& u : m_Unit) {
        u.m_GainRamp.m_fValue = 0.0f;
        u.ClearHistory();
        u.m_Ramp[0].m_fValue = 0.5f;
        u.m_Ramp[1].m_fValue = kQ;
    }
}

KShelfSection* CEcho::CutoffUnit(const CParam* param)
{
    if (param == m_pLP) return &m_Unit[kLowLeft];
    if (param == m_pHP) return &m_Unit[kHighLeft];
    return nullptr;
}

// Gives the two offsets a scale in milliseconds, refreshed per block because tempo, rate and the
// option of "Fine" may change. A step of 5512.5 samples at 44100 Hz is 125 ms for "Stereo"; "Fine"
// spans an eighth of that times its multiplier, 15.625 ms for 1 and 500 ms for 32.
void CEcho::UpdateDisplays(float step, int rate)
{
    const float perMs = rate > 0 ? 1000.0f / (float)rate : 0.0f;
    if (m_pStereo) {
        m_pStereo->m_iDisplay = kDisplayMsMapped;
        m_pStereo->m_fDisplayMin = 0.0f;
        m_pStereo->m_fDisplayMax = step * perMs;
    }
    if (m_pFine) {
        m_pFine->m_iDisplay = kDisplayMsMapped;
        m_pFine->m_fDisplayMin = 0.0f;
        m_pFine->m_fDisplayMax = 0.125f * step * FineMultiplier(m_pFine->m_iRangeIndex) * perMs;
    }
}

// The two units of one side at the block start: rate, cutoffs from the current ramp values,
// gain target 0, section types, and the map of the chosen curve.
void CEcho::PrepareFilters(int side, int rate)
{
    for (int k = 0; k < 2; k++) {
        KShelfSection& u = m_Unit[(k ? kHighLeft : kLowLeft) + side];
        const CParam* p = k ? m_pHP : m_pLP;
        if (u.m_iSampleRate != rate) {
            u.m_iSampleRate = rate;
            u.m_bChanged = 1;
        }
        u.m_GainRamp.SetTarget(0.0f);
        u.m_iModeIndex = k ? 0 : 1;   // low shelf for the highpass, high shelf for the lowpass
        const int mode = p && p->m_iRangeIndex == 1 ? KFilterUtil::MapQuadratic : KFilterUtil::MapExponential;
        // The map is rebuilt only when the chosen curve changes. The reference position is a point
        // on that map, so it has to be worked out after the rebuild, and the coefficients must
        // follow.
        if (u.m_iMapMode != mode) {
            u.RebuildMap(mode, false);
            u.m_fRefPosition = u.FreqToPosition(mode, kKeyTrackBase);
            u.m_bChanged = 1;
        }
    }
}

// The form and the modulation are known at compile time, so tests on them cost nothing inside the
// loop. Each frame moves the ramps, takes modulation, reads and filters the echoes, and only then
// writes input and feedback, so both sides feed back values of the same frame.
template <int kForm, bool kModulated>
void CEcho::Render(Block& b)
{
    constexpr bool kTwo = kForm != kMono;
    constexpr bool kSplitForm = kForm == kSplit;
    // Whatever is advanced on these copies has to be put back at the end, or the next block would
    // repeat a stretch of glide or delay line.
    KRamp timeL = m_Ramp[0], timeR = m_Ramp[1];
    KRamp fb = m_Ramp[kSlotFback], tap = m_Ramp[kSlotTap], pp = m_Ramp[kSlotPingPong];
    KRamp lp = m_Ramp[kSlotLP], hp = m_Ramp[kSlotHP];
    KRamp fbR = m_RampRight[kSlotFback], tapR = m_RampRight[kSlotTap], ppR = m_RampRight[kSlotPingPong];
    KRamp lpR = m_RampRight[kSlotLP], hpR = m_RampRight[kSlotHP];
    float* const bufL = m_Line[0].m_pBuffer;
    float* const bufR = m_Line[1].m_pBuffer;
    int wL = m_Line[0].m_iWrite, wR = m_Line[1].m_iWrite;
    float dL = m_Line[0].m_fDelay, dR = m_Line[1].m_fDelay;
    KShelfSection& lowL = m_Unit[kLowLeft];
    KShelfSection& lowR = m_Unit[kLowRight];
    KShelfSection& highL = m_Unit[kHighLeft];
    KShelfSection& highR = m_Unit[kHighRight];
    const bool filter = b.filter;
    const float dry = b.dry;
    uint32_t peakL = 0, peakR = 0;
    const bool timeModulated = b.mod[kSlotDelay] || b.mod[kSlotFine] || b.mod[kSlotStereo];
    // Without modulation the cutoffs stand for the whole block (and the gains do not glide: the
    // caller takes the modulated loop when one does), so the coefficients are brought up to
    // date once, before the first sample.
    if (!kModulated && filter) {
        effects::UpdateShelfUnit(lowL);
        effects::UpdateShelfUnit(highL);
        if (kTwo) {
            effects::UpdateShelfUnit(lowR);
            effects::UpdateShelfUnit(highR);
        }
    }

    for (int i = 0; i < b.n; i++) {
        fb.Advance();
        tap.Advance();
        pp.Advance();
        lp.Advance();
        hp.Advance();
        if (kSplitForm) {
            fbR.Advance();
            tapR.Advance();
            ppR.Advance();
            lpR.Advance();
            hpR.Advance();
        }
        if (kModulated) {
            // A modulated slot's sample of this frame, into its ramp (and the right one's).
            const auto take = [&b, i](int slot, KRamp& left, KRamp& right) {
                if (!b.mod[slot]) return;
                left.m_fValue = b.mod[slot][i];
                if (kSplitForm) right.m_fValue = b.modRight[slot][i];
            };
            take(kSlotFback, fb, fbR);
            take(kSlotTap, tap, tapR);
            take(kSlotPingPong, pp, ppR);
            take(kSlotLP, lp, lpR);
            take(kSlotHP, hp, hpR);
            if (timeModulated) {
                const float delay = b.mod[kSlotDelay] ? b.mod[kSlotDelay][i] : m_fDelay;
                const float fine = b.mod[kSlotFine] ? b.mod[kSlotFine][i] : m_fFine;
                const float stereo = b.mod[kSlotStereo] ? b.mod[kSlotStereo][i] : m_fStereo;
                // Modulation sets the target and not the value, so the read point still moves by
                // the ramp. A time setting without a signal keeps its block value.
                timeL.SetTarget(LeftTime(delay, fine, b.step, b.multiplier));
                if (kTwo) {
                    float delayR = delay, fineR = fine;
                    if (kSplitForm) {
                        delayR = b.mod[kSlotDelay] ? b.modRight[kSlotDelay][i] : b.right[kSlotDelay];
                        fineR = b.mod[kSlotFine] ? b.modRight[kSlotFine][i] : b.right[kSlotFine];
                    }
                    timeR.SetTarget(RightTime(delayR, fineR, stereo, b.step, b.multiplier, b.antiphase));
                }
            }
            if (filter) {
                if (b.mod[kSlotLP]) {
                    effects::SetShelfCutoff(lowL, lp.m_fValue);
                    if (kTwo) effects::SetShelfCutoff(lowR, kSplitForm ? lpR.m_fValue : lp.m_fValue);
                }
                if (b.mod[kSlotHP]) {
                    effects::SetShelfCutoff(highL, hp.m_fValue);
                    if (kTwo) effects::SetShelfCutoff(highR, kSplitForm ? hpR.m_fValue : hp.m_fValue);
                }
            }
        }
        timeL.Advance();
        dL = timeL.m_fValue < (float)kLineLength ? timeL.m_fValue : (float)kLineLength;
        // Read before the write below: at the full line length the read point is the slot about to
        // be overwritten, which still holds the oldest sample.
        float yL = ReadLine(bufL, wL, dL);
        if (filter) yL = kModulated ? RunUnit(highL, RunUnit(lowL, yL)) : highL.Process(lowL.Process(yL));
        const float inL = b.inL[i];
        // One output channel uses the left line alone. There is no other side to cross to, so the
        // echo returns to its own line, and the right line and its write index stand still.
        if (!kTwo) {
            bufL[wL] = inL * tap.m_fValue + yL * fb.m_fValue;
            if (++wL >= kLineLength) wL = 0;
            const float out = inL * dry + yL;
            controllers::PutSample(b.outL, i, out, peakL);
            continue;
        }
        timeR.Advance();
        dR = timeR.m_fValue < (float)kLineLength ? timeR.m_fValue : (float)kLineLength;
        float yR = ReadLine(bufR, wR, dR);
        if (filter) yR = kModulated ? RunUnit(highR, RunUnit(lowR, yR)) : highR.Process(lowR.Process(yR));
        const float inR = b.inR[i];
        // The weights of the crossed and the own echo sum to 1: a value of 1 gives 1 and 0, 0
        // gives 0.5 and 0.5, -1 gives 0 and 1.
        const float p = pp.m_fValue * 0.5f;
        bufL[wL] = inL * tap.m_fValue + (yR * (0.5f + p) + yL * (0.5f - p)) * fb.m_fValue;
        if (kSplitForm) {
            const float pR = ppR.m_fValue * 0.5f;
            bufR[wR] = inR * tapR.m_fValue + (yL * (0.5f + pR) + yR * (0.5f - pR)) * fbR.m_fValue;
        } else {
            bufR[wR] = inR * tap.m_fValue + (yL * (0.5f + p) + yR * (0.5f - p)) * fb.m_fValue;
        }
        if (++wL >= kLineLength) wL = 0;
        if (++wR >= kLineLength) wR = 0;
        const float outL = inL * dry + yL;
        const float outR = inR * dry + yR;
        b.outL[i] = outL;
        b.outR[i] = outR;
        const uint32_t ml = controllers::MagnitudeBits(outL), mr = controllers::MagnitudeBits(outR);
        peakL = ml > peakL ? ml : peakL;
        peakR = mr > peakR ? mr : peakR;
    }

    m_Ramp[0] = timeL;
    m_Ramp[1] = timeR;
    m_Ramp[kSlotFback] = fb;
    m_Ramp[kSlotTap] = tap;
    m_Ramp[kSlotPingPong] = pp;
    m_Ramp[kSlotLP] = lp;
    m_Ramp[kSlotHP] = hp;
    m_RampRight[kSlotFback] = fbR;
    m_RampRight[kSlotTap] = tapR;
    m_RampRight[kSlotPingPong] = ppR;
    m_RampRight[kSlotLP] = lpR;
    m_RampRight[kSlotHP] = hpR;
    m_Line[0].m_iWrite = wL;
    m_Line[0].m_fDelay = dL;
    if (kTwo) {
        m_Line[1].m_iWrite = wR;
        m_Line[1].m_fDelay = dR;
    }
    b.peakL = peakL;
    b.peakR = peakR;
}

CSignalBuffer* CEcho::GetData(int n)
{
    if (CSignalBuffer* done = BeginProcess(n)) return done;
    if (!m_bParamsMade || !m_Line[0].m_pBuffer || !m_Line[1].m_pBuffer) return effects::EndSilent(this, n);

    const int rate = g_iSampleRate > 0 ? g_iSampleRate : 44100;
    // A host that never set a tempo leaves no step: the delays then take their shortest time.
    const float step = g_fStepLength > 0.0f ? g_fStepLength : 0.0f;
    UpdateDisplays(step, rate);

    CSignalBuffer* result = nullptr;
    float* out = effects::OpenInput(this, n, kSilenceFrames, m_pInput, result);
    if (!out) return result;
    CSignalBuffer* in = m_pInput;
    CSignalBuffer* o = m_pOutput;

    Block b;
    b.n = n;
    b.dry = On(m_pDryOut) ? 1.0f : 0.0f;
    b.filter = On(m_pFilter);
    b.antiphase = On(m_pAntiphase);
    b.multiplier = FineMultiplier(m_pFine->m_iRangeIndex);
    b.step = step;

    // The order is that of the slot enum, as k serves as slot number for values, signals and ramps
    // alike.
    CParam* const params[8] = {m_pDelay, m_pFine, m_pFeedback, m_pStereo, m_pTap, m_pPingPong, m_pLP, m_pHP};
    float values[8];
    bool modulated = false, apart = false;
    for (int k = 0; k < 8; k++) {
        values[k] = GetParamSignal(k, params[k], n);
        const CSignalBuffer* s = m_bParamModulated[k] ? m_pParamSignal[k] : nullptr;
        b.mod[k] = s ? m_pParamCursor[k] : nullptr;
        // A signal without right-hand samples serves both sides with its left ones.
        b.modRight[k] = s ? (m_pParamCursorRight[k] ? m_pParamCursorRight[k] : m_pParamCursor[k]) : nullptr;
        if (!b.mod[k]) b.modRight[k] = nullptr;
        if (b.mod[k]) modulated = true;
        // The sides count as apart when a slot's signal has two channels or, without a signal,
        // when a split parameter stores two values with different bits. One such slot is enough to
        // need the split form.
        if (s ? s->m_iChannels == 2
              : ((params[k]->m_iFlags & kParamSplit) && !KRamp::SameBits(params[k]->m_fValue2, params[k]->m_fValue)))
            apart = true;
        b.right[k] = b.modRight[k] ? b.modRight[k][0] : params[k]->m_fValue2;
    }
    m_fDelay = values[kSlotDelay];
    m_fFine = values[kSlotFine];
    m_fStereo = values[kSlotStereo];
    static const int kRamped[5] = {kSlotFback, kSlotTap, kSlotPingPong, kSlotLP, kSlotHP};
    for (int k : kRamped) m_Ramp[k].SetTarget(values[k]);

    const bool stereoOut = o->m_iChannels == 2 && o->m_pRight;
    // A mono output wins over differing sides, as there is no right channel to render them into.
    const int form = !stereoOut ? kMono : (apart ? kSplit : kShared);
    if (form == kSplit)
        for (int k : kRamped) m_RampRight[k].SetTarget(b.right[k]);

    EvaluateOutputLevel(n);

    if (b.filter) {
        PrepareFilters(0, rate);
        // The cutoffs start from where the ramps stand now. In the unmodulated loop they hold for
        // the whole block, so a gliding cutoff moves on block by block rather than sample by
        // sample.
        effects::SetShelfCutoff(m_Unit[kLowLeft], m_Ramp[kSlotLP].m_fValue);
        effects::SetShelfCutoff(m_Unit[kHighLeft], m_Ramp[kSlotHP].m_fValue);
        if (stereoOut) {
            PrepareFilters(1, rate);
            const bool split = form == kSplit;
            effects::SetShelfCutoff(m_Unit[kLowRight], (split ? m_RampRight : m_Ramp)[kSlotLP].m_fValue);
            effects::SetShelfCutoff(m_Unit[kHighRight], (split ? m_RampRight : m_Ramp)[kSlotHP].m_fValue);
        }
    }

    m_Ramp[0].SetTarget(LeftTime(m_fDelay, m_fFine, step, b.multiplier));
    if (stereoOut) {
        const float delayR = form == kSplit ? b.right[kSlotDelay] : m_fDelay;
        const float fineR = form == kSplit ? b.right[kSlotFine] : m_fFine;
        m_Ramp[1].SetTarget(RightTime(delayR, fineR, m_fStereo, step, b.multiplier, b.antiphase));
    }

    effects::SetBlockChannels(b, in, o, out, stereoOut);
    m_bLinesTouched = 1;
    // A filter whose gain still glides needs the modulated loop even when no parameter has a
    // signal.
    for (const KShelfSection& u : m_Unit)
        if (b.filter && u.m_GainRamp.IsRunning()) modulated = true;   // coefficients per sample
    effects::RenderForm(form, modulated, [&](auto f, auto m) { Render<decltype(f)::value, decltype(m)::value>(b); });

    return controllers::CloseBlock(this, n, b.peakL, b.peakR);
}
