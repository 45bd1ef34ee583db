/*
 * Renders one block of noise per GetData call. GetData gathers the parameter values, received
 * signals and events into a NoiseBlock, brings the filter sections up to date, then picks the
 * RenderSamples instance for the waveform. For each sample that loop handles restarts, draws
 * values through NextValue, filters them and writes or decimates the result. Left and right share
 * one random state, so the order of draws is part of the sound. PrepareSections has to run before
 * the loop whenever the filter is on, because the loop designs coefficients at the rate and type
 * set there.
 */
#include "Noise.h"

#include <cmath>
#include <initializer_list>
#include <new>

#include "FastMath.h"
#include "GeneratorUtil.h"
#include "HostTiming.h"
#include "MidiEvents.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "Tables.h"

// Indexed by waveform value, so the order has to follow the kNoisePink, kNoiseWhite, kNoiseBrown
// constants.
const char* const g_pszNoiseWaveformNames[kNoiseWaveformCount] = {"Pink", "White", "Brown"};

using namespace generators;

namespace {

constexpr int kWaveformParamIndex = 5;   // list index of "Waveform"
// Indices into m_Section. The arrays in PrepareSections are written in this same order, so a
// change here has to be made there too.
enum { kLeftLP = 0, kLeftHP = 1, kRightLP = 2, kRightHP = 3 };

inline bool Finite(float x)
{
    return std::isfinite(x);
}

// The map mode a "Range" choice selects: "Exponential" (0) or "Parabolic" (1).
inline int MapModeOf(const CParam* p)
{
    // A null parameter and every range index other than 1 fall back to the exponential map.
    return p && p->m_iRangeIndex == 1 ? KFilterUtil::MapQuadratic : KFilterUtil::MapExponential;
}

// Only the five coefficients move over. The rest of the target section, including its memory of
// its own channel, is left alone, so both channels get the same response without mixing their
// signals.
void CopyCoefficients(KShelfSection& to, const KShelfSection& from)
{
    to.m_fA1 = from.m_fA1;
    to.m_fA2 = from.m_fA2;
    to.m_fB0 = from.m_fB0;
    to.m_fB1 = from.m_fB1;
    to.m_fB2 = from.m_fB2;
}

// "LP" and "HP" are corner frequencies with the curve choice "Exponential" / "Parabolic",
// converted by the module.
constexpr ParamTableRow kParams[] = {
    Param(&CNoise::m_pAmp, "Amp", "Amp", kParamKnob, 0.0f, 2.0f, 1.0f).Display(kDisplayDb),
    Param(&CNoise::m_pSeed, "Seed", "Seed", kParamKnob, 0.0f, 1.0f, 0.0f),
    Param(&CNoise::m_pLP, "LP", "Lowpass", kParamKnob | kParamRangeIndex, 0.0f, 1.0f, 1.0f)
        .Display(kDisplayHz)
        .Converts()
        .Range(kRangeKindCurve, 0),
    Param(&CNoise::m_pHP, "HP", "Highpass", kParamKnob | kParamRangeIndex, 0.0f, 1.0f, 0.0f)
        .Display(kDisplayHz)
        .Converts()
        .Range(kRangeKindCurve, 0),
    Param(&CNoise::m_pWaveform, "Waveform", nullptr, kParamKindSwitch, 0.0f, 3.0f, 1.0f),
    Param(&CNoise::m_pTrig, "Trig", "Trigger", kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CNoise::m_pFilter, "Filter", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CNoise::m_pCycle, "Cycle", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
};

}   // namespace

// Everything the sample loop of one block needs besides the module's own fields.
struct NoiseBlock {
    int frames;   // engine-rate samples
    int F, L;   // rendered samples per engine-rate sample, and its log2
    float rate;   // the rendered rate
    float* left;
    float* right;   // null while mono
    // Block values, used until a modulated slot replaces them inside the loop.
    float amp, seed;
    const float* modAmp;   // modulated slots' cursors, null when not modulated
    const float* modSeed;
    const float* modLP;
    const float* modHP;
    bool modulated;
    bool trig, filterOn, cycleOn;
    const float* pitch;   // pitch signal or null
    // Log2 of the signal's own oversampling and the last index that may be read; the phase
    // signal's pair below works the same way.
    int pitchShift, pitchLast;
    const float* phaseSignal;   // received phase-offset signal or null
    int phaseShift, phaseLast;
    float defaultHz;
    float voicePhase;
    CMidiEvents* events;
    int countdown;   // rendered samples to the next event
};

CNoise::CNoise()
{
    m_DownLeft.Init();
    m_DownRight.Init();
    m_LpRamp.Init(64);
    m_HpRamp.Init(64);
    for (KShelfSection& s : m_Section) s.InitFrequencyMap();
    // Starts at 1 rather than 0 so that the first pink value replaces row 0, the same point Reseed
    // returns to.
    m_uPinkCounter = 1;
    PostCreate();

    MakeParams(kParams);

    // Sources normally start from different states and so do not play the same noise, until a
    // Reseed puts them at a chosen one.
    m_uRandom = (uint32_t)rand();
    for (float& r : m_fPinkRows) r = 0.0f;
    m_fPinkSum = 0.0f;
    m_fBrownSum = 0.0f;
    m_fPhase = 0.0f;
    m_fHeldLeft = m_fHeldRight = 0.0f;

    m_pszType = "Noise";
    m_pszCaption = "Noise";
    m_pszInfo = "";
    m_iVersion = 0;
    m_iFlags |= kMachineStereoChoice | kMachineGenerator;
    m_bSource = 1;
}

float CNoise::ParamToFrequency(CParam* param, float position)
{
    // The left sections serve as the frequency maps for both channels, since PrepareSections gives
    // each left and right pair the same map mode.
    const KShelfSection* s =
        param && param == m_pLP ? &m_Section[kLeftLP] : (param && param == m_pHP ? &m_Section[kLeftHP] : nullptr);
    if (!s) return 0.0f;
    return s->PositionToFreq(position);
}

float CNoise::FrequencyToParam(CParam* param, int mapMode, float hz)
{
    const KShelfSection* s =
        param && param == m_pLP ? &m_Section[kLeftLP] : (param && param == m_pHP ? &m_Section[kLeftHP] : nullptr);
    // Written as negated comparisons so that a range that is zero, negative or not a number gives
    // position 0 instead of reaching the inverse map.
    if (!s || !(s->m_fMinFreq > 0.0f) || !(s->m_fQuadRange > 0.0f)) return 0.0f;
    if (mapMode == -1) mapMode = s->m_iMapMode;
    if (mapMode == KFilterUtil::MapQuadratic && !(hz >= s->m_fQuadOffset)) return 0.0f;   // below 10 Hz
    return s->FreqToPosition(mapMode, hz);
}

float CNoise::NextRandom()
{
    // The modulo 2^32 wrap of unsigned arithmetic is part of the generator. The top 23 bits become
    // the mantissa of a float in [2, 4), which is halved and shifted to [-0.5, 0.5). From state 0
    // the next state is 907633515, its mantissa is 1772721, and the value is about -0.289.
    m_uRandom = m_uRandom * 196314165u + 907633515u;
    return FloatFromBits((m_uRandom >> 9) | 0x40000000u) * 0.5f - 1.5f;
}

float CNoise::NextValue(int w)
{
    if (w == kNoiseWhite) return NextRandom();
    if (w == kNoisePink) {
        const uint32_t c = m_uPinkCounter;
        int k = 0;
        // k is the number of trailing zero bits, so counters 1, 2, 3, 4 pick rows 0, 1, 0, 2 and
        // higher rows change ever more rarely. A counter that has wrapped to 0 has no set bit to
        // find; the test keeps the search from running forever and leaves row 0.
        if (c != 0)
            while (!((c >> k) & 1u)) ++k;
        const int row = k & 15;
        const float rest = m_fPinkSum - m_fPinkRows[row];
        float r = NextRandom();
        float s = rest + r;
        // Near the bound most draws are refused; after kMaxRedraws the sum is pulled back to it.
        for (int tries = 1; !(s >= -4.0f && s <= 4.0f); ++tries) {
            if (tries >= kMaxRedraws) {
                s = s < -4.0f ? -4.0f : 4.0f;
                // The row is derived from the clamped sum, so that m_fPinkSum stays the sum of the
                // rows; a later draw subtracts this row again.
                r = s - rest;
                break;
            }
            r = NextRandom();
            s = rest + r;
        }
        m_fPinkRows[row] = r;
        m_fPinkSum = s;
        ++m_uPinkCounter;
        return (NextRandom() + s) * 0.125f;
    }
    // Brown: at least half of the draws are accepted; the bound is kept in any case.
    float s = m_fBrownSum + NextRandom();
    // Each retry starts from the stored sum, not from the refused one, so the walk moves by at
    // most 0.5 per value. The negated test also catches a sum that is not a number.
    for (int tries = 1; !(s >= -8.0f && s <= 8.0f); ++tries) {
        if (tries >= kMaxRedraws) {
            s = s < -8.0f ? -8.0f : 8.0f;
            break;
        }
        s = m_fBrownSum + NextRandom();
    }
    m_fBrownSum = s;
    return s * 0.0625f;
}

void CNoise::Reseed(float seed, bool byNote)
{
    // Clamped before the cast, because converting an out-of-range float to an integer is
    // undefined. Seed 0.5 gives 32767.5 and thus state 32767.
    float v = seed * 65535.0f;
    if (!(v > 0.0f)) v = 0.0f;   // also for a seed that is not a number
    if (v > 65535.0f) v = 65535.0f;
    m_uRandom = (uint32_t)v;
    for (float& r : m_fPinkRows) r = 0.0f;
    // The counter goes back with the rows and the sum; otherwise the same seed would replace rows
    // in a different order and give a different pink sequence.
    m_uPinkCounter = 1;
    m_fPinkSum = 0.0f;
    if (byNote) m_fPhase = 0.0f;
}

void CNoise::PrepareSections(int rate)
{
    const int modes[4] = {1, 0, 1, 0};
    CParam* const params[4] = {m_pLP, m_pHP, m_pLP, m_pHP};
    for (int k = 0; k < 4; ++k) {
        KShelfSection& s = m_Section[k];
        // A new design rate needs new coefficients (the oversampling may change between blocks).
        if (s.m_iSampleRate != rate) s.m_bChanged = 1;
        s.m_iSampleRate = rate;
        s.m_iModeIndex = modes[k];
        if (s.CheckType()) s.m_bChanged = 1;
        s.m_GainRamp.SetTarget(0.0f);
        const int mapMode = MapModeOf(params[k]);
        if (s.m_iMapMode != mapMode) {
            s.RebuildMap(mapMode, true);
            // Set after the rebuild so that these values stand: the parabola starts at 10 Hz and
            // spans up to the section's highest frequency. FrequencyToParam relies on both.
            s.m_fQuadOffset = 10.0f;
            s.m_fQuadRange = s.m_fMaxFreq - 10.0f;
            s.m_bChanged = 1;
        }
    }
    // Hands the current ramp positions to the left sections. The sample loop does so only when a
    // ramp moves, so a ramp at rest would otherwise leave a section at an old corner. The right
    // sections need no position, as they receive finished coefficients.
    const float lp = m_LpRamp.m_fValue, hp = m_HpRamp.m_fValue;
    if (!KRamp::SameBits(m_Section[kLeftLP].m_Ramp[0].m_fValue, lp)) {
        m_Section[kLeftLP].m_Ramp[0].m_fValue = lp;
        m_Section[kLeftLP].m_bChanged = 1;
    }
    if (!KRamp::SameBits(m_Section[kLeftHP].m_Ramp[0].m_fValue, hp)) {
        m_Section[kLeftHP].m_Ramp[0].m_fValue = hp;
        m_Section[kLeftHP].m_bChanged = 1;
    }
}

CSignalBuffer* CNoise::GetData(int n)
{
    if (!m_bParamsMade) return nullptr;
    if (CSignalBuffer* done = BeginProcess(n)) return done;

    if (m_bSkippedBlock > 0) {
        for (KRamp* r : {&m_LpRamp, &m_HpRamp}) r->SetIdle();
    }
    m_LpRamp.SetSteps(256);
    m_HpRamp.SetSteps(256);

    float* out = GetOutputBuffer(n);
    CSignalBuffer* o = m_pOutput;
    // Never more than the output buffer holds, and 0 for a missing buffer or a negative n.
    const int frames = o ? (n < o->m_iLength ? (n < 0 ? 0 : n) : o->m_iLength) : 0;

    NoiseBlock b;
    b.frames = frames;
    // Slots 0 to 3 are Amp, Seed, LP and HP here and in the modulation cursors below; the two
    // groups must agree.
    b.amp = GetParamSignal(0, m_pAmp, n);
    b.seed = GetParamSignal(1, m_pSeed, n);
    m_LpRamp.SetTarget(GetParamSignal(2, m_pLP, n));
    m_HpRamp.SetTarget(GetParamSignal(3, m_pHP, n));
    EvaluateOutputLevel(n);
    b.modAmp = m_bParamModulated[0] ? m_pParamCursor[0] : nullptr;
    b.modSeed = m_bParamModulated[1] ? m_pParamCursor[1] : nullptr;
    b.modLP = m_bParamModulated[2] ? m_pParamCursor[2] : nullptr;
    b.modHP = m_bParamModulated[3] ? m_pParamCursor[3] : nullptr;
    b.modulated = b.modAmp || b.modSeed || b.modLP || b.modHP;
    b.trig = m_pTrig->m_fValue == 1.0f;
    b.filterOn = m_pFilter->m_fValue == 1.0f;
    b.cycleOn = m_pCycle->m_fValue == 1.0f;

    // A voice clone follows its master's waveform from its first block on.
    const CParam* wp = m_pWaveform;
    if (m_pMaster && m_pMaster != this && m_pMaster->m_iParamCount > kWaveformParamIndex)
        wp = m_pMaster->m_pParams[kWaveformParamIndex];
    const float wv = wp ? wp->m_fValue : -1.0f;
    const int w = wv >= 0.0f && wv < 3.0f ? (int)wv : -1;   // 3 (and anything else) is silent

    b.events = GetEvents();
    int factor = 1, factorLog2 = 0;
    GetSignalOversampling(&factor, &factorLog2);
    // Any oversampled driving signal renders at 16 (the decimator's one factor).
    b.F = factor > 1 ? kOversampling : 1;
    b.L = factor > 1 ? kOversamplingLog2 : 0;
    // Scaled to rendered samples, the unit the loop counts in: an event 10 samples away is 160
    // steps away at 16 times oversampling.
    b.countdown = (b.events ? EventDistance(b.events, m_iEventCursor, 0, frames) : frames) * b.F;
    const int baseRate = g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate;
    b.rate = (float)baseRate * (float)b.F;

    b.left = out;
    // Stays null when both channels share one buffer, since writing the right channel would then
    // overwrite the left.
    b.right = o && o->m_iChannels == 2 && o->m_pRight != o->m_pLeft ? o->m_pRight : nullptr;

    // The received signals, read at ((sample << their log2) >> L), never past their end.
    b.pitch = ReceivedSignalView(m_bHasPitchSignal, m_pPitchSignal, b.pitchShift, b.pitchLast);
    b.phaseSignal = ReceivedSignalView(m_bHasTriggerSignal, m_pTriggerSignal, b.phaseShift, b.phaseLast);
    b.defaultHz = (float)g_dNoteFreqTable[kDefaultPitchEntry];
    b.voicePhase = Finite(m_fVoiceContext[0]) ? m_fVoiceContext[0] : 0.0f;

    if (b.filterOn) PrepareSections((int)b.rate);

    if (out && frames > 0) {
        switch (w) {
        case kNoisePink: RenderSamples<kNoisePink>(b); break;
        case kNoiseWhite: RenderSamples<kNoiseWhite>(b); break;
        case kNoiseBrown: RenderSamples<kNoiseBrown>(b); break;
        default:
            // Silence is written out explicitly. No values are drawn on this path, so the
            // generator and the cycle phase stand still.
            for (int i = 0; i < frames; ++i) out[i] = 0.0f;
            if (b.right)
                for (int i = 0; i < frames; ++i) b.right[i] = 0.0f;
            break;
        }
    }

    ApplyOutputGain(n);
    return EndProcess();
}

template <int W>
void CNoise::RenderSamples(NoiseBlock& b)
{
    const int F = b.F, L = b.L;
    const int total = b.frames * F;
    KShelfSection& lpL = m_Section[kLeftLP];
    KShelfSection& hpL = m_Section[kLeftHP];
    KShelfSection& lpR = m_Section[kRightLP];
    KShelfSection& hpR = m_Section[kRightHP];
    float a = b.amp, seed = b.seed;
    int c = b.countdown;
    // Counts down to the next engine-rate sample and is 0 on its first sub-sample: 0, 15, 14 ...
    // 1, 0 at 16 times, and constantly 0 without oversampling. New noise values and modulation are
    // taken at 0.
    int h = 0;
    int producedL = 0, producedR = 0;
    if (!Finite(m_fPhase)) m_fPhase = 0.0f;

    for (int j = 0; j < total; ++j) {
        const int i = j >> L;

        // Own note-ons restart the generator.
        if (b.trig) {
            ReadVoiceNotes(b.events, m_iEventCursor, m_iVoiceNumber, i, b.frames, F, total, c,
                           [&](int8_t velocity, uint8_t) {
                               if (velocity > 0) Reseed(seed, true);
                           });
        }

        // Cycle: a restart at every period of the played pitch.
        if (b.cycleOn) {
            const float f = b.pitch ? ReceivedSignalAt(b.pitch, b.pitchShift, b.pitchLast, j, L) : b.defaultHz;
            float inc = f / b.rate;
            // Not a number holds the phase, and the limits keep a step below one full cycle in
            // either direction.
            if (!(inc == inc)) inc = 0.0f;
            if (inc > 0.99999f) inc = 0.99999f;
            if (inc < -0.99999f) inc = -0.99999f;
            float off = b.voicePhase;
            if (b.phaseSignal) off += ReceivedSignalAt(b.phaseSignal, b.phaseShift, b.phaseLast, j, L);
            if (!Finite(off)) off = 0.0f;
            // The offset is added only for the wrap test and taken off again before storing, so it
            // does not accumulate. With phase 0.74, step 0.01 and offset 0.25, p reaches 1, wraps
            // to 0, restarts the noise and stores -0.25. At 480 Hz and a rate of 48000 the step is
            // 0.01, a restart about every 100 samples.
            float p = m_fPhase + inc + off;
            if (p < 0.0f || p >= 1.0f) {
                p -= std::floor(p);
                // A tiny negative p can round to exactly 1 when the floor is subtracted, which
                // would lie outside the cycle.
                if (!(p >= 0.0f && p < 1.0f)) p = 0.0f;
                Reseed(seed, false);
            }
            m_fPhase = p - off;
        }

        // Read after the restarts above, so a restart uses the seed held from the sample before,
        // or the block's seed at the start.
        if (h == 0 && b.modulated) {
            if (b.modAmp) a = b.modAmp[i];
            if (b.modSeed) seed = b.modSeed[i];
            if (b.modLP) m_LpRamp.SetTarget(b.modLP[i]);
            if (b.modHP) m_HpRamp.SetTarget(b.modHP[i]);
        }

        if (h == 0) m_fHeldLeft = NextValue(W);
        const float lpBefore = m_LpRamp.m_fValue, hpBefore = m_HpRamp.m_fValue;
        m_LpRamp.Advance();
        m_HpRamp.Advance();
        // Sections are marked only when a ramp really moved, which spares the coefficient design
        // on samples where the corners rest.
        if (!KRamp::SameBits(lpBefore, m_LpRamp.m_fValue) || !KRamp::SameBits(hpBefore, m_HpRamp.m_fValue)) {
            if (!KRamp::SameBits(lpL.m_Ramp[0].m_fValue, m_LpRamp.m_fValue)) {
                lpL.m_Ramp[0].m_fValue = m_LpRamp.m_fValue;
                lpL.m_bChanged = 1;
            }
            if (!KRamp::SameBits(hpL.m_Ramp[0].m_fValue, m_HpRamp.m_fValue)) {
                hpL.m_Ramp[0].m_fValue = m_HpRamp.m_fValue;
                hpL.m_bChanged = 1;
            }
        }

        float x = m_fHeldLeft * 2.0f * a;
        if (b.filterOn) {
            KShelfSection* const left[2] = {&lpL, &hpL};
            for (KShelfSection* s : left) {
                s->m_GainRamp.Advance();
                if (s->m_bChanged || s->m_GainRamp.IsRunning()) {
                    s->UpdateCoefficients();
                    s->m_bChanged = 0;
                }
            }
            x = hpL.Process(lpL.Process(x));
        }

        float y = 0.0f;
        if (b.right) {
            // Drawn after the left value, so in stereo the channels take alternate values of the
            // stream.
            if (h == 0) m_fHeldRight = NextValue(W);
            y = m_fHeldRight * 2.0f * a;
            if (b.filterOn) {
                // Has to follow the left channel's update above, so that both channels filter this
                // sample with the same coefficients.
                CopyCoefficients(lpR, lpL);
                CopyCoefficients(hpR, hpL);
                y = hpR.Process(lpR.Process(y));
            }
        }

        if (F < 2) {
            b.left[j] = x;
            if (b.right) b.right[j] = y;
        } else {
            float d;
            // Put16 stands first in the condition so that the decimator receives every sub-sample,
            // even when the output is already full.
            if (m_DownLeft.Put16(x, &d) && producedL < b.frames) b.left[producedL++] = d;
            if (b.right && m_DownRight.Put16(y, &d) && producedR < b.frames) b.right[producedR++] = d;
        }

        h = h == 0 ? F - 1 : h - 1;
    }
    // The decimators' rings start every block empty; should one not, the block is filled up.
    if (F >= 2) {
        for (; producedL < b.frames; ++producedL) b.left[producedL] = 0.0f;
        if (b.right)
            for (; producedR < b.frames; ++producedR) b.right[producedR] = 0.0f;
    }
}
