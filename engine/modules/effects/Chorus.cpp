/*
 * Renders a chorus of one or more voices. GetData settles the voice counts, moves the parameters
 * into ramps and runs the voices in order: a voice reads its delay lines at positions swept by a
 * table oscillator, writes input plus feedback into them and leaves its output in a shared scratch
 * buffer, which is finally mixed with the dry input. RenderVoice works sample by sample;
 * RenderSteady takes over with SSE2 when a plain stereo voice has come to rest. Lines, rings and
 * phases carry over between blocks. The first voice must run first, because the others copy its
 * filter coefficients.
 */
#include "Chorus.h"

#include "ModuleResources.h"

#include <cmath>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Box.h"
#include "HostTiming.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "Tables.h"
#include "TimeRanges.h"
#include "VoicesAhead.h"
#include "modules/controllers/ControllerUtil.h"
#include "modules/controllers/StereoFrame.h"
#include "modules/effects/ShelfUnit.h"

namespace {

constexpr int kDepthRangeDefault = 1;   // "50 ms"
constexpr int kDepthRangeOffered = 4;   // the knob's "Range" menu lists "10 ms" ... "200 ms"

// "Depth" shows the delay of voice 0 at zero sweep (value^2 x the range in ms); "LP" and "HP"
// choose their cutoff curve, "Exponential" (0) or "Parabolic" (1), and are shown in Hz through
// the module; "Amount" offers "Constant Power", switched on.
constexpr ParamTableRow kParams[] = {
    Param(&CChorus::m_pLDelay, "LDelay", "Left Delay", kParamKnob, -1.0f, 1.0f, 0.0f),
    Param(&CChorus::m_pRDelay, "RDelay", "Right Delay", kParamKnob, -1.0f, 1.0f, 0.0f),
    Param(&CChorus::m_pFback, "Fback", "Feedback", kParamKnob, 0.0f, 1.0f, 0.0f),
    Param(&CChorus::m_pAmount, "Amount", nullptr, kParamKnob | kParamOfferConstantPower, 0.0f, 1.0f, 0.5f)
        .Display(kDisplayDb)
        .Options(kParamOptionConstantPower),
    Param(&CChorus::m_pType, "Type", nullptr, kParamKindSwitch, 0.0f, 7.0f, 0.0f),
    Param(&CChorus::m_pSeries, "Series", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CChorus::m_pDepth, "Depth", nullptr, kParamKnob | kParamRangeIndex, 0.0f, 1.0f, 0.5f)
        .Range(kRangeKindTime, kDepthRangeDefault, kDepthRangeOffered)
        .Display(kDisplayMsSquaredMapped, 0.0f, 200.0f),
    Param(&CChorus::m_pSpread, "Spread", nullptr, kParamKnob, 0.0f, 1.0f, 0.0f),
    Param(&CChorus::m_pAntiPhase, "AntiPhase", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CChorus::m_pLP, "LP", "Lowpass", kParamKnob | kParamRangeIndex, 0.0f, 1.0f, 1.0f)
        .Range(kRangeKindCurve, 0)
        .Converts()
        .Display(kDisplayHz),
    Param(&CChorus::m_pHP, "HP", "Highpass", kParamKnob | kParamRangeIndex, 0.0f, 1.0f, 0.0f)
        .Range(kRangeKindCurve, 0)
        .Converts()
        .Display(kDisplayHz),
    Param(&CChorus::m_pFltFB, "Flt FB", "Filter Feedback", kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CChorus::m_pNegFB, "Neg FB", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CChorus::m_pPhase, "Phase", "Phase Offset", kParamMidiScale | kParamLevel, 0.0f, 1.0f, 0.5f),
    Param(&CChorus::m_pRate, "Rate", "LFO Rate", kParamKnob, 0.0f, 1.0f, 0.16f)
        .Display(kDisplayRateMapped, 0.0f, 100.0f),
    Param(&CChorus::m_pAmp, "Amp", "LFO Amp", kParamKnob, 0.0f, 2.0f, 1.0f),
    Param(&CChorus::m_pWaveform, "Waveform", nullptr, kParamKindSwitch, 0.0f, 5.0f, 1.0f),
    Param(&CChorus::m_pAdv, "Adv", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CChorus::m_pXFeed, "XFeed", "Crossfeed", kParamKnob, 0.0f, 1.0f, 0.0f),
    Param(&CChorus::m_pWidth, "Width", "Stereo Width", kParamKnob, 0.0f, 2.0f, 1.0f),
    Param(&CChorus::m_pFltCH, "Flt CH", "Filter Chorus", kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CChorus::m_pFBD, "FBD", "Feedback Delay", kParamMidiScale | kParamLevel, 0.0f, 1.0f, 0.5f),
};

constexpr float kGolden = 1.6180328f;
// Masking a phase with this wraps it at one table cycle, which works because kLookupSize is a
// power of two.
constexpr uint64_t kTableMask = ((uint64_t)kLookupSize << 32) - 1;   // 13-bit position, 32-bit fraction
constexpr uint32_t kHalfStep = 0x7fffffffu;   // the right channel reads half a table step on

#if defined(__GNUC__)
#define NOINLINE __attribute__((noinline))
#else
#define NOINLINE
#endif

// A one-cycle table of zeros, read when the shared tables are missing.
const float kSilentCycle[kLookupSize + 2] = {};

inline bool On(const CParam* p)
{
    // A missing parameter reads as off; any value other than 0 counts as on.
    return p && p->m_fValue != 0.0f;
}

// x modulo 1 within [0, 1); values that are not finite give 0.
inline float Wrap01(float x)
{
    // Written as a negated range test so that NaN fails it too. Values beyond a million also give
    // 0.
    if (!(x >= -1.0e6f && x <= 1.0e6f)) return 0.0f;
    float w = x - std::floor(x);
    // A tiny negative x rounds up here: -1e-9 minus its floor of -1 becomes exactly 1, which would
    // lie outside the range. An ordinary case is -0.25, which gives 0.75.
    return w >= 1.0f ? 0.0f : w;
}

// A delay within 1 ... L samples (NaN gives 1).
inline float HeldDelay(float d, float L)
{
    if (!(d >= 1.0f)) return 1.0f;
    // With d no larger than L, a read position of write index minus d is never below -L, so the
    // readers need to add L just once to get back into the line.
    return d < L ? d : L;
}

inline void CopyCoefficients(KShelfSection& to, KShelfSection& from)
{
    to.CheckType();
    // The coefficients alone are copied. The x and y history stays with the receiving section,
    // since each voice filters a signal of its own.
    to.m_fA1 = from.m_fA1;
    to.m_fA2 = from.m_fA2;
    to.m_fB0 = from.m_fB0;
    to.m_fB1 = from.m_fB1;
    to.m_fB2 = from.m_fB2;
}

// A ramp's step in the voice pass; a moving or settling ramp sets its change bit.
inline void Step(KRamp& r, unsigned bit, unsigned& mask)
{
    // Tested before the step, so the step that brings the ramp to rest still sets its bit and the
    // values derived from it are worked out for the final setting.
    if (r.m_iRemaining != 0) mask |= bit;
    r.Advance();
}

// The whole table position of a phase 0 ... 1 (zero fraction).
inline uint64_t TableOffset(float phase)
{
    // A phase of 0.25 gives position 2048 in a table of 8192. A phase of 1 gives 8192, which the
    // mask turns into 0.
    return (uint64_t)((uint32_t)(phase * (float)kLookupSize) & (kLookupSize - 1)) << 32;
}

inline float LfoRead(const float* table, uint64_t position)
{
    // The caller adds an offset to a phase that is already wrapped, so the sum can pass the end of
    // the cycle and is masked again here. At the last index the read of index + 1 needs one entry
    // beyond the cycle, which is why kSilentCycle is longer than kLookupSize.
    const uint32_t index = (uint32_t)(position >> 32) & (kLookupSize - 1);
    const float t = (float)(uint32_t)position * (1.0f / 4294967296.0f);
    const float a = table[index];
    return a + t * (table[index + 1] - a);
}

// A ramped setting at frame i: its modulation when it has one, else the ramp's next step.
inline void Follow(KRamp& r, const float* mod, int i)
{
    if (mod)
        r.m_fValue = mod[i];
    else
        r.Advance();
}

}   // namespace

// The oscillator's table step per sample at a rate position (kept out of the sample loops, which
// call it only when the rate moved).
NOINLINE uint64_t RateIncrement(float rate, const float* expCurve, float sampleRate)
{
    const int e = ClampedIndex(rate * 8191.0f, 0, kLookupSize - 1);
    // The curve counts from its first entry, so a rate of 0 gives 0 cycles per sample before the
    // floor below. The result is a fraction of a cycle: 1 Hz at 48000 Hz is about 0.0000208.
    float f = (expCurve[e] - expCurve[0]) * 100.0f / sampleRate;
    // The negated test also catches NaN. The floor keeps the oscillator moving at one cycle in 100
    // million samples, even when the curve is the table of zeros.
    if (!(f > 1e-8f)) f = 1e-8f;
    // Cycles become table steps with 32 fraction bits. 1 Hz at 48000 Hz is about 0.17 table steps
    // per sample, so most of the motion is in the fraction; double keeps its precision.
    return (uint64_t)((double)f * (double)kLookupSize * 4294967296.0);
}

// Stage 5 of a voice pass: the first voice designs the sections for a new cutoff, the others
// copy its coefficients (kept out of the sample loops, which call it only when a cutoff moved).
NOINLINE void VoiceFilters(CChorus::Line& firstL, CChorus::Line& firstR, CChorus::Line& lineL, CChorus::Line& lineR,
                           int k, float lp, float hp, bool active, bool kStereo)
{
    if (k == 0) {
        // The cutoffs are set even while the filters are inactive; the costlier coefficient update
        // below runs just for active ones.
        effects::SetShelfCutoff(firstL.m_Low, lp);
        effects::SetShelfCutoff(firstL.m_High, hp);
        if (kStereo) {
            effects::SetShelfCutoff(firstR.m_Low, lp);
            effects::SetShelfCutoff(firstR.m_High, hp);
        }
        if (active) {
            effects::UpdateShelfUnit(firstL.m_Low);
            effects::UpdateShelfUnit(firstL.m_High);
            if (kStereo) {
                effects::UpdateShelfUnit(firstR.m_Low);
                effects::UpdateShelfUnit(firstR.m_High);
            }
        }
    } else if (active) {
        // Voice 0 has been through its pass by the time another voice gets here, so what is copied
        // is its latest design. Running the voices in another order would copy coefficients that
        // are out of date.
        CopyCoefficients(lineL.m_Low, firstL.m_Low);
        CopyCoefficients(lineL.m_High, firstL.m_High);
        if (kStereo) {
            CopyCoefficients(lineR.m_Low, firstR.m_Low);
            CopyCoefficients(lineR.m_High, firstR.m_High);
        }
    }
}

// The final mix of a block whose "Amount" a and "Width" w hold still: the wet signal times its
// gain, its side signal scaled by w, crossfaded with the dry signal; four frames at a time, each
// lane the arithmetic of one frame. outR null: mono. The channels' peaks go to peak[0] and
// peak[1] as magnitude bits.
static void MixBlock(float* out, float* outR, const float* dryL, const float* dryR, const float* wetL,
                     const float* wetR, int n, float wet, float a, float w, uint32_t* peak)
{
    // A width of 1 leaves both channels as they are, so the sum and difference step is skipped.
    // With l = 1, r = 0 and w = 2 the sum is 1 and the scaled difference 2, giving l = 1.5 and r =
    // -0.5; w = 0 gives 0.5 in both.
    const bool widen = w != 1.0f;
    uint32_t peakL = 0, peakR = 0;
    int i = 0;
#if defined(__SSE2__)
    const __m128 wetV = _mm_set1_ps(wet), aV = _mm_set1_ps(a), wV = _mm_set1_ps(w), half = _mm_set1_ps(0.5f);
    const __m128i magnitude = _mm_set1_epi32(0x7FFFFFFF);
    __m128i bestL = _mm_setzero_si128(), bestR = _mm_setzero_si128();
    for (; i + 4 <= n; i += 4) {
        const __m128 dl = _mm_loadu_ps(dryL + i);
        __m128 l = _mm_mul_ps(wetV, _mm_loadu_ps(wetL + i));
        // Stays zero for a mono block, so the right peak below comes out as 0 without a separate
        // loop.
        __m128 yr = _mm_setzero_ps();
        if (outR) {
            const __m128 dr = _mm_loadu_ps(dryR + i);
            __m128 r = _mm_mul_ps(wetV, _mm_loadu_ps(wetR + i));
            if (widen) {
                const __m128 sum = _mm_add_ps(l, r);
                const __m128 diff = _mm_mul_ps(_mm_sub_ps(l, r), wV);
                l = _mm_mul_ps(_mm_add_ps(diff, sum), half);
                r = _mm_mul_ps(_mm_sub_ps(sum, diff), half);
            }
            // The same order of operations as in the scalar loop below, so a frame gets the same
            // result whether it falls into a group of four or into the remainder. An amount of 0
            // returns the dry sample.
            yr = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(r, dr), aV), dr);
            _mm_storeu_ps(outR + i, yr);
        }
        const __m128 yl = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(l, dl), aV), dl);
        _mm_storeu_ps(out + i, yl);
        // The cleared sign keeps the bits below 2^31, so the signed compare orders them.
        const __m128i ml = _mm_and_si128(_mm_castps_si128(yl), magnitude);
        const __m128i mr = _mm_and_si128(_mm_castps_si128(yr), magnitude);
        const __m128i moreL = _mm_cmpgt_epi32(ml, bestL), moreR = _mm_cmpgt_epi32(mr, bestR);
        // SSE2 has no 32-bit integer maximum, so the larger value is picked with the compare mask:
        // the new magnitude where it is greater, else the best so far.
        bestL = _mm_or_si128(_mm_and_si128(moreL, ml), _mm_andnot_si128(moreL, bestL));
        bestR = _mm_or_si128(_mm_and_si128(moreR, mr), _mm_andnot_si128(moreR, bestR));
    }
    alignas(16) uint32_t lanes[2][4];
    _mm_store_si128((__m128i*)lanes[0], bestL);
    _mm_store_si128((__m128i*)lanes[1], bestR);
    // Each lane held the maximum of every fourth frame; the largest of the four is the peak of the
    // frames done so far.
    for (int l = 0; l < 4; l++) {
        peakL = lanes[0][l] > peakL ? lanes[0][l] : peakL;
        peakR = lanes[1][l] > peakR ? lanes[1][l] : peakR;
    }
#endif
    // The last zero to three frames, or the whole block where SSE2 is not available. The peaks
    // continue from those of the vector loop.
    for (; i < n; i++) {
        float l = wet * wetL[i];
        if (outR) {
            float r = wet * wetR[i];
            if (widen) {
                const float sum = l + r;
                const float diff = (l - r) * w;
                l = (diff + sum) * 0.5f;
                r = (sum - diff) * 0.5f;
            }
            outR[i] = (r - dryR[i]) * a + dryR[i];
            // Compared as integers, magnitude bits order finite floats by size and place infinity
            // and NaN above them, so a broken sample raises the peak instead of slipping through a
            // float compare.
            const uint32_t m = controllers::MagnitudeBits(outR[i]);
            peakR = m > peakR ? m : peakR;
        }
        out[i] = (l - dryL[i]) * a + dryL[i];
        const uint32_t m = controllers::MagnitudeBits(out[i]);
        peakL = m > peakL ? m : peakL;
    }
    peak[0] = peakL;
    peak[1] = peakR;
}

// What a voice pass reads and carries.
struct CChorus::Pass {
    int n;
    int k;   // the voice
    const float* inL;
    const float* inR;
    float* scratchL;
    float* scratchR;
    const float* mod[kSlotCount];   // a modulated slot's samples (this voice's), else null
    float sweepL, sweepR;   // "LDelay" and "RDelay"
    float sign;   // the feedback sign
    float golden;   // the voice's offset on the golden ratio, -0.5 ... 0.5
    float position;   // spread position s
    uint64_t rightOffset;   // the right oscillator's offset from the voice's phase
    float antiPhase;   // -1 with "AntiPhase" on, else +1
    const float* expCurve;
    int rate;
    Steady* steady;   // where a pass that stops early leaves its constant values
};

// The constant values of a stereo voice for the rest of a block, element 0 for the left line and
// 1 for the right.
struct CChorus::Steady {
    // RenderVoice stores the left line's sum and the right line's already limited difference here,
    // so RenderSteady treats both channels with one formula.
    float depth[2];   // depth sum of the delay
    float amp[2];   // factor of the oscillator value in the sweep
    float base[2];   // "LDelay" and "RDelay"
    float sign;   // the right sweep's sign
    float gain;   // signed feedback gain
    float xfeed;
    uint64_t rightOffset;   // the right oscillator's offset from the voice's phase
    // Pointers into the module's own arrays. A copy of this struct therefore still refers to the
    // live line and oscillator state.
    Line* line[2];
    Lfo* lfo;
};

float CChorus::ConstantPowerGain(int voices)
{
    int m = voices - 1;
    // One and two voices both use 1 under the root and end at the upper limit of 1. Five voices
    // give (1 + 5/16) / 2 = 0.656, eight voices 1.5 / 2.646 = 0.567.
    m = m < 1 ? 1 : (m > 8 ? 8 : m);
    float g = (1.0f + (float)voices / 16.0f) / std::sqrt((float)m);
    return g < 0.0f ? 0.0f : (g > 1.0f ? 1.0f : g);
}

void CChorus::RingLengths(float fbd, float spread, float position, int rate, int* left, int* right)
{
    // The position term shifts the length per voice. With fbd 0.5, a rate of 48000 and no spread
    // this is 0.001 * 48000 * 3.236 = 155.3, so 155 samples.
    const float x = fbd * 0.002f * (float)rate * (spread * 0.3819647f * position + 3.236068f);
    // The limits are tested before the cast, because converting a float outside the range of int
    // is undefined. NaN fails the first test and gives 1.
    int d = !(x >= 1.0f) ? 1 : (x >= (float)kLongestRing ? kLongestRing : (int)x);
    // The right ring is longer by up to a third: 155 samples on the left with spread 1 give 155 /
    // 3 + 1 = 52 more, hence 207 on the right. Without spread both are equal.
    const float extra = (float)(d / 3 + 1) * spread;
    int e = !(extra > 0.0f) ? 0 : (extra >= (float)kLongestRing ? kLongestRing : (int)extra);
    int dr = d + e;
    // Both parts are limited on their own, so their sum can still exceed the longest ring.
    if (dr > kLongestRing) dr = kLongestRing;
    if (left) *left = d;
    if (right) *right = dr;
}

CChorus::CChorus()
    : m_pLDelay(nullptr), m_pRDelay(nullptr), m_pFback(nullptr), m_pAmount(nullptr), m_pType(nullptr),
      m_pSeries(nullptr), m_pDepth(nullptr), m_pSpread(nullptr), m_pAntiPhase(nullptr), m_pLP(nullptr), m_pHP(nullptr),
      m_pFltFB(nullptr), m_pNegFB(nullptr), m_pPhase(nullptr), m_pRate(nullptr), m_pAmp(nullptr), m_pWaveform(nullptr),
      m_pAdv(nullptr), m_pXFeed(nullptr), m_pWidth(nullptr), m_pFltCH(nullptr), m_pFBD(nullptr), m_pScratch(nullptr),
      m_pRings(nullptr), m_pInput(nullptr), m_fLP(1.0f), m_fHP(0.0f), m_fDepthScale(1.0f), m_iMaxDelay(-1),
      m_iLineRate(-1), m_iVoices(1), m_iModLimit(-1), m_iClones(-1), m_iLastVoices(-1), m_bTooManyVoices(0),
      m_bLinesTouched(0)
{
    // The sections built their frequency maps in their own constructors.
    for (Line& l : m_Line) {
        l.m_pRing = nullptr;
        l.m_uRingWrite = 0;
        l.m_iMaxDelay = 0;
        l.m_iRingLength = 1;
        // -1 in both caches stands for no delay worked out yet.
        l.m_fCachedDepth = l.m_fCachedSweep = -1.0f;
        l.m_bFilterActive = 0;
    }
    // This leaves the table pointers null, which GetData takes as the sign to fall back to the
    // sine.
    std::memset((void*)m_Lfo, 0, sizeof m_Lfo);
    for (KRamp& r : m_Ramp) r.Init(64);
    MakeParams(kParams);
    controllers::FinishStereoController(this, "Chorus");
    // These four move over 1024 steps instead of 64. "Depth", "Spread" and "Amp" change the delay
    // time, and a delay that changes quickly is heard as a jump in pitch.
    m_Ramp[kRampAmount].SetSteps(1024);
    m_Ramp[kRampDepth].SetSteps(1024);
    m_Ramp[kRampSpread].SetSteps(1024);
    m_Ramp[kRampAmp].SetSteps(1024);
    Reset();
    // A failed allocation leaves null here; GetData tests for it and returns a cleared block.
    m_pScratch = new (std::nothrow) CSignalBuffer;
    if (m_pScratch) m_pScratch->Init(kBlockFrames, false, 1);
    m_iVersion = 4;
    // The lines for the engine's rate now, off the audio thread (fresh memory is zero).
    if (ModuleResourcesDeferred()) {
        // While this flag is set GetData returns cleared blocks and does not touch the lines.
        m_bResourcesReleased = 1;
    } else {
        // The rings come before the lines so that ResizeLine finds them and can clear them.
        MakeRings();
        AllocateLines(g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate);
    }
}

CChorus::~CChorus()
{
    delete m_pScratch;
    m_pScratch = nullptr;
    FreeRings();
}

void CChorus::MakeRings()
{
    // One zeroed block serves all lines, kRingSize floats apiece. An existing block is kept, so
    // calling this again is harmless. If the allocation fails the lines get null, and GetData then
    // clears its output.
    if (!m_pRings) m_pRings = new (std::nothrow) float[(size_t)kLines * kRingSize]();
    for (int i = 0; i < kLines; i++) m_Line[i].m_pRing = m_pRings ? m_pRings + (size_t)i * kRingSize : nullptr;
}

void CChorus::FreeRings()
{
    // The lines hold pointers into the shared block and do not own them, so they are set to null
    // along with its release.
    for (Line& l : m_Line) l.m_pRing = nullptr;
    delete[] m_pRings;
    m_pRings = nullptr;
}

void CChorus::ResizeLine(int line, int length)
{
    if (line < 0 || line >= kLines) return;
    Line& l = m_Line[line];
    if (length < 0) length = 0;
    l.m_iMaxDelay = length;
    // The two samples beyond the requested length leave room around the longest delay for a read
    // that uses neighbouring samples.
    l.m_Line.SetLength(length + 2);
    l.m_Line.m_fDelay = (float)length;
    l.m_iRingLength = 1;
    l.m_bFilterActive = 0;
    if (l.m_pRing) std::memset(l.m_pRing, 0, kRingSize * sizeof(float));
    l.m_uRingWrite = 0;
    // The cached delay also depends on m_iMaxDelay, which is not part of the cache key. Without
    // this reset a line could keep a delay worked out for its old size.
    l.m_fCachedDepth = l.m_fCachedSweep = -1.0f;
}

void CChorus::AllocateLines(int rate)
{
    if (rate < 1) rate = kDefaultSampleRate;
    // Stored before the cap below. GetData compares this with the engine's rate, and a capped
    // value would differ in every block and reallocate the lines each time.
    m_iLineRate = rate;
    if (rate > kHighestRate) rate = kHighestRate;
    // 400 ms in samples, with a 64-bit product so that a high rate cannot overflow: 48000 gives
    // 19200.
    m_iMaxDelay = (int)((int64_t)rate * 400 / 1000);
    for (int i = 0; i < kLines; i++) {
        // The line is made twice as long as the nominal maximum, which is then halved back for the
        // delay formula. The sweep can pass its nominal range when "Amp", "LDelay" and "Spread"
        // add up, and the extra length takes those delays before HeldDelay limits them.
        ResizeLine(i, 2 * m_iMaxDelay);
        m_Line[i].m_iMaxDelay /= 2;
    }
    // Nothing has been played into the resized lines, so a following Reset can skip the clearing.
    m_bLinesTouched = 0;
}

void CChorus::ClearLines()
{
    for (Line& l : m_Line) {
        // Sizes and allocations stay as they are. Line, ring and filter history are cleared
        // together, since a remainder in any of them would sound in the next block through the
        // feedback.
        l.m_Line.Clear();
        if (l.m_pRing) std::memset(l.m_pRing, 0, kRingSize * sizeof(float));
        l.m_uRingWrite = 0;
        l.m_fCachedDepth = l.m_fCachedSweep = -1.0f;
        l.m_Low.ClearHistory();
        l.m_High.ClearHistory();
    }
    m_bLinesTouched = 0;
}

void CChorus::ReleaseResources()
{
    FreeRings();
    for (Line& l : m_Line) {
        l.m_Line.SetLength(0);
        l.m_iMaxDelay = 0;
    }
    // These values make the next AllocateLines call in GetData due. That call does not bring the
    // rings back, though; MakeRings has to run as well, as PrepareResources does.
    m_iMaxDelay = -1;
    m_iLineRate = -1;
    m_bLinesTouched = 0;
}

void CChorus::PrepareResources()
{
    MakeRings();
    AllocateLines(g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate);
    // AllocateLines has just marked the lines as untouched, so this resets the counters and
    // oscillators without clearing the lines a second time.
    Reset();
}

void CChorus::Reset()
{
    CMachine::Reset();
    // The lines keep their size: a reset clears them where they are.
    if (m_bLinesTouched) ClearLines();
    // -1 means not determined yet; GetData works out the counts anew at the start of the next
    // block. With m_iLastVoices at -1 that block also counts as a change of voices and resets the
    // sweep sources.
    m_iModLimit = -1;
    m_iClones = -1;
    m_bTooManyVoices = 0;
    m_iLastVoices = -1;
    for (Lfo& o : m_Lfo) {
        // The phases start from zero for all voices; what sets them apart is the offset GetData
        // assigns per block. The null table makes a voice choose its waveform again.
        o.m_uIncrement = 0;
        o.m_uPhase = 0;
        o.m_uOffset = 0;
        o.m_pTable = nullptr;
    }
}

void CChorus::Load(CStorage* storage)
{
    CMachine::Load(storage);
    if (!m_bParamsMade) return;
    const int version = m_iLoadedVersion;
    // The conditions overlap on purpose: a patch of version 0 passes through all three steps, one
    // of version 3 just through the last.
    if (version == 0) {
        m_pLDelay->SetValue(m_pLDelay->m_fValue * 0.4f);
        m_pRDelay->SetValue(m_pRDelay->m_fValue * 0.4f);
        const float d = m_pDepth->m_fValue;
        // The delay follows the square of "Depth", so the root makes it proportional to the stored
        // value: 0.5 becomes 0.447, whose square is 0.2 = 0.4 * 0.5. The guard keeps negative
        // values away from the root.
        m_pDepth->SetValue(d > 0.0f ? std::sqrt(0.4f * d) : 0.0f);
        m_pPhase->SetValue(0.0f);
    }
    if (version <= 1) {
        // This range makes the depth scale in GetData 200 / 200 = 1.
        m_pDepth->m_iRangeIndex = 3;   // "200 ms"
        m_pAmp->SetValue(0.0f);
    }
    // A value of 0 gives a ring length of 1 (plus a part for "Spread" on the right), which adds no
    // delay on the left: the ring hands back the sample just written.
    if (version <= 3) m_pFBD->SetValue(0.0f);
}

KShelfSection* CChorus::CutoffUnit(const CParam* param)
{
    // The first left line can answer for all voices, because PrepareFilters gives every section of
    // a kind the same map. The section stays owned by the module; other parameters get null.
    if (param == m_pLP) return &m_Line[0].m_Low;
    if (param == m_pHP) return &m_Line[0].m_High;
    return nullptr;
}

void CChorus::SetModulationVoices(CParam* param, int count, bool reset)
{
    // Switches and parameters without sources have no signal to split into voices.
    if (!param || param->m_iSourceCount <= 0 || (param->m_iFlags & kParamKindMask) == kParamKindSwitch) return;
    param->m_iVoiceCount = count;
    for (int i = 0; i < param->m_iSourceCount && i < kMaxModSources; i++) {
        CBox* box = param->m_pSources[i];
        if (!box || !box->m_pMachine) continue;
        box->m_pMachine->SetVoiceCount(count);
        // Resetting is asked for when the number of chorus voices has changed, so that the
        // sources' voices start together.
        if (reset) box->m_pMachine->Reset();
    }
}

// The sections of the first `voices` voices at the block start: active flag, kinds, rate, and
// the map of the chosen curve.
void CChorus::PrepareFilters(int voices, int rate, bool active, bool stereo)
{
    for (int k = 0; k < voices; k++) {
        for (int side = 0; side < (stereo ? 2 : 1); side++) {
            // The right lines follow the left ones at a distance of kVoices, so voice k owns
            // entries k and k + kVoices.
            Line& l = m_Line[k + side * kVoices];
            l.m_bFilterActive = active ? 1 : 0;
            for (int f = 0; f < 2; f++) {
                KShelfSection& u = f ? l.m_High : l.m_Low;
                const CParam* p = f ? m_pHP : m_pLP;
                u.m_iModeIndex = f ? 0 : 1;
                // Set on each block so that the next update takes the settings made here, whether
                // or not the cutoff has moved.
                u.m_bChanged = 1;
                u.m_iSampleRate = rate;
                u.m_GainRamp.SetTarget(0.0f);
                const int curve = p ? p->m_iRangeIndex : 0;
                const int mode =
                    curve == 0 ? KFilterUtil::MapExponential : (curve == 1 ? KFilterUtil::MapQuadratic : curve);
                // The map is rebuilt just when the kind of curve differs, which spares the work in
                // blocks where the menu choice stays the same.
                if (u.m_iMapMode != mode) {
                    u.RebuildMap(mode, false);
                    u.m_bChanged = 1;
                }
            }
        }
    }
}

// Renders voice p.k into the scratch buffer and returns the number of frames done: p.n, or fewer
// when the voice came to rest and left its constants in *p.steady for RenderSteady. The flags are
// template parameters, so tests on them cost nothing inside the sample loop.
template <bool kStereo, bool kSeries, bool kFltCh, bool kModulated>
int CChorus::RenderVoice(Pass& p)
{
    const int k = p.k;
    const int n = p.n;
    const float sign = p.sign, antiPhase = p.antiPhase, depthScale = m_fDepthScale;
    const float* const inL = p.inL;
    const float* const inR = p.inR;
    const float* const expCurve = p.expCurve;
    const float sampleRate = (float)p.rate;
    Line& lineL = m_Line[k];
    Line& lineR = m_Line[k + kVoices];
    Line& firstL = m_Line[0];
    Line& firstR = m_Line[kVoices];
    Lfo& lfo = m_Lfo[k];
    const float* const table = lfo.m_pTable;
    // The ramps are worked on as copies and written back at the end. GetData puts "Fback", "Depth"
    // and "Spread" back before the next voice; the other ramps continue from where this pass
    // leaves them.
    KRamp fb = m_Ramp[kRampFback], depth = m_Ramp[kRampDepth], spread = m_Ramp[kRampSpread];
    KRamp rate = m_Ramp[kRampRate], amp = m_Ramp[kRampAmp], xfeed = m_Ramp[kRampXFeed], width = m_Ramp[kRampWidth];
    const float* modL = kModulated ? p.mod[kSlotLDelay] : nullptr;
    const float* modR = kModulated ? p.mod[kSlotRDelay] : nullptr;
    const float* modFback = kModulated ? p.mod[kSlotFback] : nullptr;
    const float* modDepth = kModulated ? p.mod[kSlotDepth] : nullptr;
    const float* modSpread = kModulated ? p.mod[kSlotSpread] : nullptr;
    const float* modLP = kModulated ? p.mod[kSlotLP] : nullptr;
    const float* modHP = kModulated ? p.mod[kSlotHP] : nullptr;
    const float* modRate = kModulated ? p.mod[kSlotRate] : nullptr;
    const float* modAmp = kModulated ? p.mod[kSlotAmp] : nullptr;
    const float* modXFeed = kModulated ? p.mod[kSlotXFeed] : nullptr;
    const float* modWidth = kModulated ? p.mod[kSlotWidth] : nullptr;

    float* const bufL = lineL.m_Line.m_pBuffer;
    float* const bufR = kStereo ? lineR.m_Line.m_pBuffer : nullptr;
    // The left length serves both channels, since AllocateLines gives all lines the same size.
    const int L = lineL.m_Line.m_iLength;
    const float Lf = (float)L;
    int wL = lineL.m_Line.m_iWrite;
    int wR = kStereo ? lineR.m_Line.m_iWrite : 0;
    float dL = lineL.m_Line.m_fDelay;
    float dR = kStereo ? lineR.m_Line.m_fDelay : 0.0f;
    const float maxL = (float)lineL.m_iMaxDelay;
    const float maxR = (float)lineR.m_iMaxDelay;
    const bool active = lineL.m_bFilterActive != 0;
    const uint64_t offsetL = lfo.m_uOffset;
    const uint64_t offsetR = p.rightOffset;

    float sweepL = p.sweepL, sweepR = p.sweepR;
    float gain = 0.0f, depthAmount = 0.0f, spreadAmount = 0.0f, rightDepth = 0.0f;
    // Outside the range of the knob, so the first sample takes the rate and works out the
    // increment.
    float lastRate = -1.0f;
    float lp = m_fLP, hp = m_fHP;
    // All bits set makes the first sample derive gain, depths and filter coefficients, even when
    // no ramp moves. Later samples redo just what their bits name.
    unsigned mask = ~0u;
    const float s = p.position;
    const float g = p.golden;
    uint64_t phase = lfo.m_uPhase;
    uint64_t increment = lfo.m_uIncrement;
    float* const scratchL = p.scratchL;
    float* const scratchR = p.scratchR;

    // Starts at 1 so that the ramps are stepped at least once; an idle ramp settles in that step.
    int moving = 1;
    // The lines' caches and ring counters as locals (the sample stores cannot touch them).
    float cachedDepthL = lineL.m_fCachedDepth, cachedSweepL = lineL.m_fCachedSweep;
    float cachedDepthR = lineR.m_fCachedDepth, cachedSweepR = lineR.m_fCachedSweep;
    uint32_t ringL = lineL.m_uRingWrite, ringR = lineR.m_uRingWrite;
    const uint32_t ringLengthL = (uint32_t)lineL.m_iRingLength, ringLengthR = (uint32_t)lineR.m_iRingLength;
    float* const ringBufL = lineL.m_pRing;
    float* const ringBufR = lineR.m_pRing;
    int i = 0;
    for (; i < n; i++) {
        // 1. The values of the sample.
        if (!kModulated) {
            // Once every ramp is at rest the steps change nothing for the rest of the pass.
            if (moving) {
                Step(fb, 0x08, mask);
                Step(depth, 0x10, mask);
                Step(spread, 0x20, mask);
                rate.Advance();
                amp.Advance();
                xfeed.Advance();
                width.Advance();
                // The OR of the counters is zero exactly when every one of them is, which replaces
                // seven tests with one.
                moving = fb.m_iRemaining | depth.m_iRemaining | spread.m_iRemaining | rate.m_iRemaining |
                    amp.m_iRemaining | xfeed.m_iRemaining | width.m_iRemaining;
            }
        } else {
            // The two delays have no ramp: without modulation the block's value from GetData holds
            // for the whole pass.
            if (modL) sweepL = modL[i];
            if (modR) sweepR = modR[i];
            if (modFback) {
                fb.m_fValue = modFback[i];
                mask |= 0x08;
            } else {
                Step(fb, 0x08, mask);
            }
            if (modDepth) {
                depth.m_fValue = modDepth[i];
                mask |= 0x10;
            } else {
                Step(depth, 0x10, mask);
            }
            if (modSpread) {
                spread.m_fValue = modSpread[i];
                mask |= 0x20;
            } else {
                Step(spread, 0x20, mask);
            }
            Follow(rate, modRate, i);
            Follow(amp, modAmp, i);
            Follow(xfeed, modXFeed, i);
            Follow(width, modWidth, i);
            if (modLP) {
                // A modulated cutoff sets its bit on every frame, so the filters are designed anew
                // per sample in this case.
                lp = modLP[i];
                mask |= 0x40;
            }
            if (modHP) {
                hp = modHP[i];
                mask |= 0x80;
            }
        }

        // 2. Derived values.
        if (mask) {
            // The sign turns the feedback negative when "Neg FB" is on.
            if (mask & 0x08) gain = fb.m_fValue * sign;
            if (mask & 0x30) {
                // With "Depth" 0.5 in the 50 ms range the scale is 0.25 and this becomes 0.0625.
                // At zero sweep the delay is half of that times the 400 ms maximum, 12.5 ms, which
                // is also 0.5 squared times 50 ms.
                depthAmount = depth.m_fValue * depth.m_fValue * depthScale;
                spreadAmount = spread.m_fValue * spread.m_fValue * depthScale * 0.5f * s;
                // Spread moves the two channels in opposite directions: the left line gets the
                // sum, the right one the difference. The difference is held at 0, as a large
                // spread would otherwise make it negative.
                const float r = depthAmount - spreadAmount;
                rightDepth = r > 0.0f ? r : 0.0f;
            }
        }

        // 3. The oscillator's rate.
        if (!(rate.m_fValue == lastRate)) {
            // The test above is a negated equality, so a NaN rate is never taken as unchanged and
            // keeps going through RateIncrement, which gives it the lowest rate.
            lastRate = rate.m_fValue;
            increment = RateIncrement(lastRate, expCurve, sampleRate);
            lfo.m_uIncrement = increment;
        }

        // 4. The oscillator's values.
        const float lfoL = LfoRead(table, phase + offsetL);
        float lfoR = 0.0f;
        if (kStereo) lfoR = LfoRead(table, phase + offsetR);
        // Both channels have read at the old phase before it moves on, so they share one
        // oscillator and differ by their offsets alone.
        phase = (phase + increment) & kTableMask;

        // 5. Filter coefficients.
        if (mask & 0xC0) VoiceFilters(firstL, firstR, lineL, lineR, k, lp, hp, active, kStereo);
        // In series only the first voice feeds back.
        if (kSeries && k > 0) gain = 0.0f;

        // 6. Delay times.
        {
            // Depth sum and sweep are compared with those of the line's last delay, and the delay
            // is worked out again when one differs.
            const float sum = depthAmount + spreadAmount;
            const float sweep = amp.m_fValue * (1.0f + g * spread.m_fValue) * lfoL + sweepL;
            if (!(sum == cachedDepthL && sweep == cachedSweepL)) {
                // A sweep of -2 gives 0, 0 gives half and 2 gives the whole of the depth sum times
                // the maximum. The added 1 is the shortest delay: the sample at the write index is
                // not written yet in this frame.
                dL = HeldDelay((0.25f * sweep + 0.5f) * sum * maxL + 1.0f, Lf);
                cachedDepthL = sum;
                cachedSweepL = sweep;
            }
        }
        if (kStereo) {
            // "AntiPhase" negates the whole right sweep, "RDelay" included. The detuning by the
            // golden offset applies to the left channel alone.
            const float sweep = (amp.m_fValue * lfoR + sweepR) * antiPhase;
            if (!(rightDepth == cachedDepthR && sweep == cachedSweepR)) {
                dR = HeldDelay((0.25f * sweep + 0.5f) * rightDepth * maxR + 1.0f, Lf);
                cachedDepthR = rightDepth;
                cachedSweepR = sweep;
            }
        }

        // 7. Reads.
        float r = (float)wL - dL;
        // A position before the start of the buffer belongs to its end. With a length of 100,
        // write index 10 and delay 30, the read is at 80.
        if (r < 0.0f) r += Lf;
        float yL, yR = 0.0f;
        if (kStereo) {
            float r2 = (float)wR - dR;
            if (r2 < 0.0f) r2 += Lf;
            HermiteReadPair(bufL, bufR, L, r, r2, &yL, &yR);
        } else {
            yL = HermiteRead(bufL, L, r);
        }

        // 8. Feedback and output.
        const float xL = kSeries && k > 0 ? scratchL[i] : inL[i];
        // In series a voice after the first takes the previous voice's output, which still stands
        // in the scratch buffer at this frame until stage 9 replaces it.
        float outL, outR = 0.0f;
        if (!kStereo) {
            if (!kFltCh) {
                float f = gain * yL;
                if (active) f = lineL.m_High.Process(lineL.m_Low.Process(f));
                // The feedback is written first and the counter advanced, so a ring length of 1
                // reads back the sample just written and a length of 155 adds 154 samples of
                // delay. The unsigned counter may overflow: the mask picks the right slot
                // regardless.
                ringBufL[ringL & kRingMask] = f;
                ringL++;
                bufL[wL] = xL + ringBufL[(ringL - ringLengthL) & kRingMask];
                outL = yL;
            } else {
                // With "Flt CH" the filters shape the voice's output instead of its feedback, and
                // the feedback goes straight into the line without passing the ring.
                bufL[wL] = gain * yL + xL;
                outL = lineL.m_High.Process(lineL.m_Low.Process(yL));
            }
        } else {
            const float xR = kSeries && k > 0 ? scratchR[i] : inR[i];
            const float xf = xfeed.m_fValue;
            // A crossfeed of 0 keeps a channel's own signal, 1 takes that of the other and 0.5 the
            // mean. Both are formed from the unfiltered reads before either line is written.
            float fL = ((yR - yL) * xf + yL) * gain;
            float fR = ((yL - yR) * xf + yR) * gain;
            if (!kFltCh) {
                if (active) {
                    fL = lineL.m_High.Process(lineL.m_Low.Process(fL));
                    fR = lineR.m_High.Process(lineR.m_Low.Process(fR));
                }
                ringBufL[ringL & kRingMask] = fL;
                ringL++;
                ringBufR[ringR & kRingMask] = fR;
                ringR++;
                bufL[wL] = xL + ringBufL[(ringL - ringLengthL) & kRingMask];
                bufR[wR] = xR + ringBufR[(ringR - ringLengthR) & kRingMask];
                outL = yL;
                outR = yR;
            } else {
                bufL[wL] = fL + xL;
                bufR[wR] = fR + xR;
                outL = lineL.m_High.Process(lineL.m_Low.Process(yL));
                outR = lineR.m_High.Process(lineR.m_Low.Process(yR));
            }
            // The write index is advanced after the read and the write of this frame, so the next
            // frame's shortest delay finds this sample.
            if (++wR >= L) wR = 0;
        }
        if (++wL >= L) wL = 0;

        // 9. Into the scratch buffer.
        if (kSeries) {
            // Series voices replace the buffer and pass their output on; parallel voices add to
            // it, which relies on GetData having cleared it.
            scratchL[i] = outL;
            if (kStereo) scratchR[i] = outR;
        } else {
            scratchL[i] += outL;
            if (kStereo) scratchR[i] += outR;
        }
        mask = 0;
        // Once nothing moves, RenderSteady takes the rest of the pass.
#if defined(__SSE2__)
        if (kStereo && !kModulated && !kFltCh && !moving && rate.m_fValue == lastRate) {
            // The current frame is complete, so it counts as rendered and RenderSteady starts at
            // the next one. The comparison of the rate with itself fails for NaN alone and keeps
            // such a voice in this loop.
            i++;
            Steady& s = *p.steady;
            s.depth[0] = depthAmount + spreadAmount;
            s.depth[1] = rightDepth;
            // Multiplied out once here, because neither "Amp" nor "Spread" changes for the rest of
            // the block.
            s.amp[0] = amp.m_fValue * (1.0f + g * spread.m_fValue);
            s.amp[1] = amp.m_fValue;
            s.base[0] = sweepL;
            s.base[1] = sweepR;
            s.sign = antiPhase;
            s.gain = gain;
            s.xfeed = xfeed.m_fValue;
            s.rightOffset = offsetR;
            s.line[0] = &lineL;
            s.line[1] = &lineR;
            s.lfo = &lfo;
            break;
        }
#endif
    }

    // The locals go back before returning, as RenderSteady picks up the voice from the line's
    // state and not from this pass. The early exit leaves through here as well.
    lineL.m_fCachedDepth = cachedDepthL;
    lineL.m_fCachedSweep = cachedSweepL;
    lineL.m_uRingWrite = ringL;
    if (kStereo) {
        lineR.m_fCachedDepth = cachedDepthR;
        lineR.m_fCachedSweep = cachedSweepR;
        lineR.m_uRingWrite = ringR;
    }
    lineL.m_Line.m_iWrite = wL;
    lineL.m_Line.m_fDelay = dL;
    if (kStereo) {
        lineR.m_Line.m_iWrite = wR;
        lineR.m_Line.m_fDelay = dR;
    }
    lfo.m_uPhase = phase;
    m_Ramp[kRampFback] = fb;
    m_Ramp[kRampDepth] = depth;
    m_Ramp[kRampSpread] = spread;
    m_Ramp[kRampRate] = rate;
    m_Ramp[kRampAmp] = amp;
    m_Ramp[kRampXFeed] = xfeed;
    m_Ramp[kRampWidth] = width;
    // The last modulated cutoffs are kept, so the module holds the values the filters were
    // designed for.
    m_fLP = lp;
    m_fHP = hp;
    return i;
}

#if defined(__SSE2__)
namespace {

// a where the mask is set, else b.
inline __m128 Select(__m128 mask, __m128 a, __m128 b)
{
    // SSE2 has no blend instruction, so the choice is made bit by bit with the all-ones or
    // all-zeros lanes of a compare.
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// Four filter sections side by side, each lane the arithmetic of KShelfSection::Process.
struct SectionLanes {
    __m128 b0, b1, b2, a1, a2, x1, x2, y1, y2;

    void Load(KShelfSection* const* u)
    {
        b0 = _mm_setr_ps(u[0]->m_fB0, u[1]->m_fB0, u[2]->m_fB0, u[3]->m_fB0);
        b1 = _mm_setr_ps(u[0]->m_fB1, u[1]->m_fB1, u[2]->m_fB1, u[3]->m_fB1);
        b2 = _mm_setr_ps(u[0]->m_fB2, u[1]->m_fB2, u[2]->m_fB2, u[3]->m_fB2);
        a1 = _mm_setr_ps(u[0]->m_fA1, u[1]->m_fA1, u[2]->m_fA1, u[3]->m_fA1);
        a2 = _mm_setr_ps(u[0]->m_fA2, u[1]->m_fA2, u[2]->m_fA2, u[3]->m_fA2);
        x1 = _mm_setr_ps(u[0]->m_fX1, u[1]->m_fX1, u[2]->m_fX1, u[3]->m_fX1);
        x2 = _mm_setr_ps(u[0]->m_fX2, u[1]->m_fX2, u[2]->m_fX2, u[3]->m_fX2);
        y1 = _mm_setr_ps(u[0]->m_fY1, u[1]->m_fY1, u[2]->m_fY1, u[3]->m_fY1);
        y2 = _mm_setr_ps(u[0]->m_fY2, u[1]->m_fY2, u[2]->m_fY2, u[3]->m_fY2);
    }
    inline __m128 Process(__m128 x)
    {
        // The order of the additions matters: float sums depend on it, and the lanes must give the
        // same bits as the scalar section.
        const __m128 y = _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(b0, x), _mm_mul_ps(b1, x1)), _mm_mul_ps(b2, x2)),
                                    _mm_add_ps(_mm_mul_ps(a1, y1), _mm_mul_ps(a2, y2)));
        // The older values move up before the newer ones are replaced; turned around, both places
        // would hold the same sample.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
    // The history back into the first `lanes` sections.
    void Store(KShelfSection* const* u, int lanes) const
    {
        alignas(16) float h[4][4];
        _mm_store_ps(h[0], x1);
        _mm_store_ps(h[1], x2);
        _mm_store_ps(h[2], y1);
        _mm_store_ps(h[3], y2);
        // With a single voice the upper lanes refer to the same sections as the lower ones but may
        // hold leftovers, and storing them would overwrite good history. The coefficients did not
        // change and need no store.
        for (int l = 0; l < lanes; l++) {
            u[l]->m_fX1 = h[0][l];
            u[l]->m_fX2 = h[1][l];
            u[l]->m_fY1 = h[2][l];
            u[l]->m_fY2 = h[3][l];
        }
    }
};

}   // namespace

// One or two voices in the four SSE lanes: lanes 0 and 1 the left and right line of the first
// voice, lanes 2 and 3 those of the second (with one voice they hold copies or leftovers and
// are dropped). Each lane does the arithmetic of the sample pass in its
// order, so the result is the same as one voice after the other: the oscillator reads (stage 4),
// the delays with the line caches (6), the Hermite reads (7), the crossfed feedback through the
// filter pair when active, the feedback rings and the line writes (8), and the sums into the
// scratch buffer in voice order (9).
template <int kVoices, bool kSeries, bool kActive, bool kSynced>
void CChorus::RenderSteady(const Steady* voices, const Pass& p, int start)
{
    constexpr int kUsed = 2 * kVoices;   // lanes of real voices
    const int n = p.n;
    const Steady& a = voices[0];
    // With a single voice b is a, so the upper lanes load valid copies and the pointers below are
    // never unset.
    const Steady& b = voices[kVoices - 1];
    Line* const line[4] = {a.line[0], a.line[1], b.line[0], b.line[1]};
    float* const buf0 = line[0]->m_Line.m_pBuffer;
    float* const buf1 = line[1]->m_Line.m_pBuffer;
    float* const buf2 = line[2]->m_Line.m_pBuffer;
    float* const buf3 = line[3]->m_Line.m_pBuffer;
    float* const ring0 = line[0]->m_pRing;
    float* const ring1 = line[1]->m_pRing;
    float* const ring2 = line[2]->m_pRing;
    float* const ring3 = line[3]->m_pRing;
    const float* const tableA = a.lfo->m_pTable;
    const float* const tableB = b.lfo->m_pTable;
    const int L = line[0]->m_Line.m_iLength;

    __m128i phase = _mm_set_epi64x((long long)b.lfo->m_uPhase, (long long)a.lfo->m_uPhase);
    const __m128i increment = _mm_set_epi64x((long long)b.lfo->m_uIncrement, (long long)a.lfo->m_uIncrement);
    const __m128i offsetL = _mm_set_epi64x((long long)b.lfo->m_uOffset, (long long)a.lfo->m_uOffset);
    const __m128i offsetR = _mm_set_epi64x((long long)b.rightOffset, (long long)a.rightOffset);
    const __m128 depth = _mm_setr_ps(a.depth[0], a.depth[1], b.depth[0], b.depth[1]);
    const __m128 amp = _mm_setr_ps(a.amp[0], a.amp[1], b.amp[0], b.amp[1]);
    const __m128 base = _mm_setr_ps(a.base[0], a.base[1], b.base[0], b.base[1]);
    // The left lanes have a factor of 1, so "AntiPhase" reaches the right ones alone while one
    // multiplication serves all four.
    const __m128 sign = _mm_setr_ps(1.0f, a.sign, 1.0f, b.sign);
    const __m128 gain = _mm_setr_ps(a.gain, a.gain, b.gain, b.gain);
    const __m128 xfeed = _mm_setr_ps(a.xfeed, a.xfeed, b.xfeed, b.xfeed);
    const __m128 maxDelay = _mm_setr_ps((float)line[0]->m_iMaxDelay, (float)line[1]->m_iMaxDelay,
                                        (float)line[2]->m_iMaxDelay, (float)line[3]->m_iMaxDelay);
    __m128 d = _mm_setr_ps(line[0]->m_Line.m_fDelay, line[1]->m_Line.m_fDelay, line[2]->m_Line.m_fDelay,
                           line[3]->m_Line.m_fDelay);
    __m128 cDepth =
        _mm_setr_ps(line[0]->m_fCachedDepth, line[1]->m_fCachedDepth, line[2]->m_fCachedDepth, line[3]->m_fCachedDepth);
    __m128 cSweep =
        _mm_setr_ps(line[0]->m_fCachedSweep, line[1]->m_fCachedSweep, line[2]->m_fCachedSweep, line[3]->m_fCachedSweep);
    __m128i w = _mm_setr_epi32(line[0]->m_Line.m_iWrite, line[1]->m_Line.m_iWrite, line[2]->m_Line.m_iWrite,
                               line[3]->m_Line.m_iWrite);
    __m128i counter = _mm_setr_epi32((int)line[0]->m_uRingWrite, (int)line[1]->m_uRingWrite, (int)line[2]->m_uRingWrite,
                                     (int)line[3]->m_uRingWrite);
    const __m128i ringLength =
        _mm_setr_epi32(line[0]->m_iRingLength, line[1]->m_iRingLength, line[2]->m_iRingLength, line[3]->m_iRingLength);
    // Lines that have run together share their write index and ring counter.
    int wAll = line[0]->m_Line.m_iWrite;
    // The scalar index and counter are used in the synced form, which saves storing the vectors to
    // memory on every frame.
    uint32_t counterAll = line[0]->m_uRingWrite;
    const uint32_t length0 = (uint32_t)line[0]->m_iRingLength, length1 = (uint32_t)line[1]->m_iRingLength;
    const uint32_t length2 = (uint32_t)line[2]->m_iRingLength, length3 = (uint32_t)line[3]->m_iRingLength;
    KShelfSection* const lows[4] = {&line[0]->m_Low, &line[1]->m_Low, &line[2]->m_Low, &line[3]->m_Low};
    KShelfSection* const highs[4] = {&line[0]->m_High, &line[1]->m_High, &line[2]->m_High, &line[3]->m_High};
    SectionLanes low, high;
    if (kActive) {
        low.Load(lows);
        high.Load(highs);
    }

    const __m128i tableMask = _mm_set1_epi64x((long long)kTableMask);
    const __m128i indexMask = _mm_set1_epi32(kLookupSize - 1), low16 = _mm_set1_epi32(0xffff);
    const __m128i zeroI = _mm_setzero_si128(), oneI = _mm_set1_epi32(1), lastI = _mm_set1_epi32(L - 2);
    const __m128i lengthI = _mm_set1_epi32(L), ringMask = _mm_set1_epi32(kRingMask);
    const __m128 k65536 = _mm_set1_ps(65536.0f), scale = _mm_set1_ps(1.0f / 4294967296.0f);
    const __m128 one = _mm_set1_ps(1.0f), quarter = _mm_set1_ps(0.25f), half = _mm_set1_ps(0.5f);
    const __m128 threeHalves = _mm_set1_ps(1.5f), lengthV = _mm_set1_ps((float)L), zero = _mm_setzero_ps();
    // In the parallel form the voice number in p plays no part, so voices that waited can be
    // rendered with the pass of a later voice. In series p must still be that of the voice itself.
    const float* const xL = kSeries && p.k > 0 ? p.scratchL : p.inL;
    const float* const xR = kSeries && p.k > 0 ? p.scratchR : p.inR;
    float* const scratchL = p.scratchL;
    float* const scratchR = p.scratchR;
    alignas(16) int32_t index[4], write[4], ringWrite[4], ringRead[4];
    alignas(16) float feedback[4];

    for (int i = start; i < n; i++) {
        // 4. Both oscillator values of both voices: the whole positions index the tables, the
        // fractions (below 2^32) become floats in two exact halves, so they round once.
        const __m128i pl = _mm_add_epi64(phase, offsetL);
        const __m128i pr = _mm_add_epi64(phase, offsetR);
        // The increment is added after the two reads have taken the old phase, as in RenderVoice,
        // and the mask wraps both phases at the table's end.
        phase = _mm_and_si128(_mm_add_epi64(phase, increment), tableMask);
        // The two unpacking steps sort the 64-bit positions: the low halves of left and right end
        // up side by side as fractions, the high halves as table indices.
        const __m128i u0 = _mm_unpacklo_epi32(pl, pr);
        const __m128i u1 = _mm_unpackhi_epi32(pl, pr);
        const __m128i fraction = _mm_unpacklo_epi64(u0, u1);
        _mm_store_si128((__m128i*)index, _mm_and_si128(_mm_unpackhi_epi64(u0, u1), indexMask));
        // One 64-bit load fetches the entry and its neighbour, the two points of the
        // interpolation.
        const __m128 q0 = _mm_castsi128_ps(_mm_loadl_epi64((const __m128i*)(tableA + index[0])));
        const __m128 q1 = _mm_castsi128_ps(_mm_loadl_epi64((const __m128i*)(tableA + index[1])));
        const __m128 ua = _mm_unpacklo_ps(q0, q1);   // table[i] of the first voice's channels, then table[i + 1]
        __m128 ub = ua;
        if (kVoices == 2) {
            const __m128 q2 = _mm_castsi128_ps(_mm_loadl_epi64((const __m128i*)(tableB + index[2])));
            const __m128 q3 = _mm_castsi128_ps(_mm_loadl_epi64((const __m128i*)(tableB + index[3])));
            ub = _mm_unpacklo_ps(q2, q3);
        }
        // Gathers the first points of all lanes in t0 and the second points in t1.
        const __m128 t0 = _mm_movelh_ps(ua, ub), t1 = _mm_movehl_ps(ub, ua);
        // The conversion reads its lanes as signed, so a fraction with its top bit set would come
        // out negative. The 16-bit halves avoid this and convert without rounding.
        const __m128 t = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(fraction, 16)), k65536),
                                               _mm_cvtepi32_ps(_mm_and_si128(fraction, low16))),
                                    scale);
        const __m128 lfo = _mm_add_ps(t0, _mm_mul_ps(t, _mm_sub_ps(t1, t0)));

        // 6. The delays, through the line caches.
        const __m128 sweep = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(amp, lfo), base), sign);
        const __m128 same = _mm_and_ps(_mm_cmpeq_ps(depth, cDepth), _mm_cmpeq_ps(sweep, cSweep));
        __m128 nd =
            _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(quarter, sweep), half), depth), maxDelay), one);
        // The order of the operands matters: _mm_max_ps returns its second operand when one is
        // NaN, so a NaN delay becomes 1 before the upper limit is applied.
        nd = _mm_min_ps(_mm_max_ps(nd, one), lengthV);   // HeldDelay: NaN and below 1 give 1
        d = Select(same, d, nd);
        cDepth = Select(same, cDepth, depth);
        cSweep = Select(same, cSweep, sweep);

        // 7. The reads: four samples around each position, turned into one vector per tap.
        __m128 pos = _mm_sub_ps(kSynced ? _mm_set1_ps((float)wAll) : _mm_cvtepi32_ps(w), d);
        pos = Select(_mm_cmplt_ps(pos, zero), _mm_add_ps(pos, lengthV), pos);
        // The position is no longer negative here, so truncation gives the whole sample below it.
        const __m128i whole = _mm_cvttps_epi32(pos);
        // The read takes four samples, from one before the whole position to two after it.
        // Positions 1 to L - 3 keep them all inside the buffer; with L = 100 the last is 97,
        // reading 96 to 99.
        const __m128i inside = _mm_and_si128(_mm_cmpgt_epi32(whole, zeroI), _mm_cmpgt_epi32(lastI, whole));
        __m128 y;
        if (_mm_movemask_ps(_mm_castsi128_ps(inside)) == 0xF) {
            _mm_store_si128((__m128i*)index, whole);
            __m128 xm1 = _mm_loadu_ps(buf0 + index[0] - 1);
            __m128 x0 = _mm_loadu_ps(buf1 + index[1] - 1);
            __m128 x1, x2;
            if (kVoices == 2) {
                x1 = _mm_loadu_ps(buf2 + index[2] - 1);
                x2 = _mm_loadu_ps(buf3 + index[3] - 1);
                // Before this the variables hold four neighbouring samples of one line apiece;
                // afterwards each holds the same tap of all four lines.
                _MM_TRANSPOSE4_PS(xm1, x0, x1, x2);
            } else {
                // Lanes 0 and 1 only (the others are dropped).
                const __m128 a = xm1, b = x0;
                // The interleaved halves have the first voice's two lanes in front, and moving the
                // upper pair down gives the next tap. The upper lanes hold leftovers from here on.
                xm1 = _mm_unpacklo_ps(a, b);
                x1 = _mm_unpackhi_ps(a, b);
                x0 = _mm_movehl_ps(xm1, xm1);
                x2 = _mm_movehl_ps(x1, x1);
            }
            const __m128 f = _mm_sub_ps(pos, _mm_cvtepi32_ps(whole));
            // The cubic passes through the two middle samples: a fraction of 0 gives x0, and at 1
            // the terms add up to x1. The outer samples set the slopes at both ends.
            const __m128 c1 = _mm_mul_ps(half, _mm_sub_ps(x1, xm1));
            const __m128 c3 =
                _mm_add_ps(_mm_mul_ps(half, _mm_sub_ps(x2, xm1)), _mm_mul_ps(threeHalves, _mm_sub_ps(x0, x1)));
            const __m128 c2 = _mm_sub_ps(_mm_add_ps(_mm_sub_ps(xm1, x0), c1), c3);
            y = _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(c3, f), c2), f), c1), f), x0);
        } else {
            // A read touches the end of its line: the wrapping read, lane by lane.
            alignas(16) float at[4], got[4];
            // One lane near the end sends all of them this way. That costs time but is rare, as
            // lines are far longer than a read.
            _mm_store_ps(at, pos);
            got[0] = HermiteRead(buf0, L, at[0]);
            got[1] = HermiteRead(buf1, L, at[1]);
            got[2] = kVoices == 2 ? HermiteRead(buf2, L, at[2]) : got[0];
            got[3] = kVoices == 2 ? HermiteRead(buf3, L, at[3]) : got[1];
            y = _mm_load_ps(got);
        }

        // 8. The crossfed feedback (the lanes of each voice swapped), filtered when active, into
        // the rings; the lines take the input and the ring's sample its length back.
        const __m128 swapped = _mm_shuffle_ps(y, y, _MM_SHUFFLE(2, 3, 0, 1));
        // The same crossfeed as in the sample pass: every lane moves toward its partner by the
        // crossfeed and is then scaled by the signed gain.
        __m128 f = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(swapped, y), xfeed), y), gain);
        if (kActive) f = high.Process(low.Process(f));
        _mm_store_ps(feedback, f);
        const float inLeft = xL[i], inRight = xR[i];
        if (kSynced) {
            // The slot is taken before the counter advances and the read counts back from the
            // advanced value, so a ring length of 1 returns the sample just written. The lengths
            // may differ from line to line even in this form.
            const uint32_t at = counterAll & kRingMask;
            counterAll++;
            ring0[at] = feedback[0];
            buf0[wAll] = inLeft + ring0[(counterAll - length0) & kRingMask];
            ring1[at] = feedback[1];
            buf1[wAll] = inRight + ring1[(counterAll - length1) & kRingMask];
            if (kVoices == 2) {
                ring2[at] = feedback[2];
                buf2[wAll] = inLeft + ring2[(counterAll - length2) & kRingMask];
                ring3[at] = feedback[3];
                buf3[wAll] = inRight + ring3[(counterAll - length3) & kRingMask];
            }
            if (++wAll >= L) wAll = 0;
        } else {
            _mm_store_si128((__m128i*)write, w);
            _mm_store_si128((__m128i*)ringWrite, _mm_and_si128(counter, ringMask));
            counter = _mm_add_epi32(counter, oneI);
            _mm_store_si128((__m128i*)ringRead, _mm_and_si128(_mm_sub_epi32(counter, ringLength), ringMask));
            w = _mm_add_epi32(w, oneI);
            // A lane that has reached the length is set to 0 by clearing its bits, since the
            // compare fills it with ones; the others pass unchanged.
            w = _mm_andnot_si128(_mm_cmpeq_epi32(w, lengthI), w);
            ring0[ringWrite[0]] = feedback[0];
            buf0[write[0]] = inLeft + ring0[ringRead[0]];
            ring1[ringWrite[1]] = feedback[1];
            buf1[write[1]] = inRight + ring1[ringRead[1]];
            if (kVoices == 2) {
                ring2[ringWrite[2]] = feedback[2];
                buf2[write[2]] = inLeft + ring2[ringRead[2]];
                ring3[ringWrite[3]] = feedback[3];
                buf3[write[3]] = inRight + ring3[ringRead[3]];
            }
        }

        // 9.
        if (kSeries) {
            // Lane 0 is the left output and lane 1 the right one. They replace the previous
            // voice's signal, whose samples for this frame were read above.
            _mm_store_ss(scratchL + i, y);
            _mm_store_ss(scratchR + i, _mm_shuffle_ps(y, y, 1));
        } else {
            // The first voice is added to the buffer before the second. Adding the two voices to
            // each other first would round differently from rendering them in turn.
            __m128 s = _mm_add_ps(_mm_unpacklo_ps(_mm_load_ss(scratchL + i), _mm_load_ss(scratchR + i)), y);
            if (kVoices == 2) s = _mm_add_ps(s, _mm_movehl_ps(y, y));
            _mm_store_ss(scratchL + i, s);
            _mm_store_ss(scratchR + i, _mm_shuffle_ps(s, s, 1));
        }
    }

    // The state back into the lines and oscillators.
    alignas(16) float delay[4], cachedDepth[4], cachedSweep[4];
    alignas(16) uint64_t phases[2];
    _mm_store_ps(delay, d);
    _mm_store_ps(cachedDepth, cDepth);
    _mm_store_ps(cachedSweep, cSweep);
    _mm_store_si128((__m128i*)write, kSynced ? _mm_set1_epi32(wAll) : w);
    _mm_store_si128((__m128i*)ringWrite, kSynced ? _mm_set1_epi32((int)counterAll) : counter);
    _mm_store_si128((__m128i*)phases, phase);
    // Stops at the lanes of real voices. With one voice the upper lanes point to the same lines
    // and would overwrite their state with leftovers.
    for (int l = 0; l < kUsed; l++) {
        line[l]->m_Line.m_fDelay = delay[l];
        line[l]->m_fCachedDepth = cachedDepth[l];
        line[l]->m_fCachedSweep = cachedSweep[l];
        line[l]->m_Line.m_iWrite = write[l];
        line[l]->m_uRingWrite = (uint32_t)ringWrite[l];
    }
    if (kActive) {
        low.Store(lows, kUsed);
        high.Store(highs, kUsed);
    }
    a.lfo->m_uPhase = phases[0];
    if (kVoices == 2) b.lfo->m_uPhase = phases[1];
}

void CChorus::RenderSteadyVoices(const Steady* voices, int count, bool series, const Pass& p, int start)
{
    // Two voices rendered together share the filter flag and the line length of the first, so the
    // caller must pair just voices that agree in both.
    const bool active = voices[0].line[0]->m_bFilterActive != 0;
    const Line& first = *voices[0].line[0];
    // One differing write index or ring counter among the lines is enough to need the form with
    // separate indices. Ring lengths are not compared, as both forms allow them to differ.
    bool synced = true;
    for (int j = 0; j < count; j++)
        for (int c = 0; c < 2; c++) {
            const Line& l = *voices[j].line[c];
            if (l.m_Line.m_iWrite != first.m_Line.m_iWrite || l.m_uRingWrite != first.m_uRingWrite) synced = false;
        }
    // Two parallel voices with filters and equal indices give 4 + 2 + 1 = 7. Series voices come
    // one at a time because the next needs their finished output, so 11 is the highest form in
    // use.
    const int form = (series ? 8 : 0) | (count == 2 ? 4 : 0) | (active ? 2 : 0) | (synced ? 1 : 0);
    switch (form) {
    case 0: RenderSteady<1, false, false, false>(voices, p, start); break;
    case 1: RenderSteady<1, false, false, true>(voices, p, start); break;
    case 2: RenderSteady<1, false, true, false>(voices, p, start); break;
    case 3: RenderSteady<1, false, true, true>(voices, p, start); break;
    case 4: RenderSteady<2, false, false, false>(voices, p, start); break;
    case 5: RenderSteady<2, false, false, true>(voices, p, start); break;
    case 6: RenderSteady<2, false, true, false>(voices, p, start); break;
    case 7: RenderSteady<2, false, true, true>(voices, p, start); break;
    case 8: RenderSteady<1, true, false, false>(voices, p, start); break;
    case 9: RenderSteady<1, true, false, true>(voices, p, start); break;
    case 10: RenderSteady<1, true, true, false>(voices, p, start); break;
    default: RenderSteady<1, true, true, true>(voices, p, start); break;
    }
}
#endif

void CChorus::MakeVoicesAhead(CVoicesAhead& walk, int n, bool movable)
{
    CMachine::MakeVoicesAhead(walk, n, movable);
    // The sweep sources get "Type" voices for each of its own (GetData: the limit).
    const int limit = CVoicesAhead::MostOver(
        m_pType,
        [](int type, const void* count) {
            // The same arithmetic as for m_iModLimit in GetData, and the two must be changed
            // together. A "Type" of 3 with a count of 1 gives 4 * 2 = 8 voices, hence a limit of
            // 7.
            const int v = type + 1 < 1 ? 1 : (type + 1 > kVoices ? int(kVoices) : type + 1);
            const int t = v * (*static_cast<const int*>(count) + 1);
            return t > kModVoices ? kModVoices - 1 : t - 1;
        },
        &n);
    const bool moves = movable || CVoicesAhead::Movable(m_pType);
    walk.Sources(m_pLDelay, limit, moves);
    walk.Sources(m_pRDelay, limit, moves);
}

CSignalBuffer* CChorus::GetData(int n)
{
    // 1. Voice counts: n chorus voices, V clones, and the voices of an outside sweep source.
    CChorus* master =
        (m_iVoiceIndex >= 0 && m_pMaster && m_pMaster != this) ? static_cast<CChorus*>(m_pMaster) : nullptr;
    // The counts are settled before BeginProcess can end the block, so clones that read them from
    // their master find current values.
    bool voicesChanged = false;
    if (!master) {
        // "Type" counts from 0, so a value of 3 means four voices. Without the parameter there is
        // one.
        const int voices = ClampedIndex(m_pType ? m_pType->m_fValue + 1.0f : 1.0f, 1, kVoices);
        voicesChanged = voices != m_iLastVoices;
        m_iLastVoices = voices;
        m_iVoices = voices;
        int clones = m_iVoiceCount < 0 ? 0 : (m_iVoiceCount > kMaxVoices ? kMaxVoices : m_iVoiceCount);
        m_iClones = clones;
        // The module itself counts along with its clones, and all of them need sweep voices of
        // their own. Four voices with two clones make 12; the limit is 11, because the module's
        // first voice uses the source itself.
        const int total = voices * (clones + 1);
        m_iModLimit = total > kModVoices ? kModVoices - 1 : total - 1;
    } else {
        // A clone takes the master's numbers and does not work them out again, so both number the
        // sweep voices alike.
        m_iModLimit = master->m_iModLimit;
        m_iClones = master->m_iClones;
        m_iVoices = master->m_iVoices;
    }

    // 2.
    if (CSignalBuffer* done = BeginProcess(n)) return done;
    // Without parameters, scratch memory or resources there is nothing to render with. The output
    // is cleared so that no old samples remain in it.
    if (!m_bParamsMade || !m_pScratch || !m_pScratch->m_pLeft || m_bResourcesReleased) {
        ClearOutput(n);
        return EndProcess();
    }

    // 3. After a block the module sat out, the values jump to where they are.
    if (m_bSkippedBlock)
        for (KRamp& r : m_Ramp) r.SetIdle();

    // 4. The lines follow the rate.
    const int rate = g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate;
    // A negative maximum means the lines were released. The rate compared here is the uncapped one
    // AllocateLines stored.
    if (rate != m_iLineRate || m_iMaxDelay < 0) AllocateLines(rate);
    // One missing buffer or ring silences the whole block further down, so the voice passes can
    // use their pointers without tests.
    bool linesOk = true;
    for (const Line& l : m_Line)
        if (!l.m_Line.m_pBuffer || !l.m_pRing) linesOk = false;

    // 5. The input; silence ends the processing once the tail (0.8 s) has played out.
    CSignalBuffer* in = ProcessInput(n);
    m_pInput = in;
    // Twice the longest nominal delay: 38400 samples at 48000 Hz. The lower bound keeps the tail
    // from vanishing when the lines are very short.
    const int threshold = 2 * m_iMaxDelay > 256 ? 2 * m_iMaxDelay : 256;
    if (CSignalBuffer* quiet = CheckInputSilence(in, n, threshold, true)) return quiet;

    // 6.
    float* out = GetOutputBuffer(n);
    CSignalBuffer* o = m_pOutput;
    if (!out || !o || !in || !in->m_pLeft || !linesOk) {
        ClearOutput(n);
        return EndProcess();
    }
    // The frame count is cut to the smallest of the three buffers, as the loops below index them
    // without further checks.
    if (n > o->m_iCapacity) n = o->m_iCapacity;
    if (n > in->m_iCapacity) n = in->m_iCapacity;
    if (n > m_pScratch->m_iCapacity) n = m_pScratch->m_iCapacity;
    if (n < 0) n = 0;
    o->m_iLength = n;

    // 7.
    const bool antiPhase = On(m_pAntiPhase);
    const bool fltFB = On(m_pFltFB);
    const bool negFB = On(m_pNegFB);
    const bool fltCH = On(m_pFltCH);
    // The voice loop changes these three members to pose as different voices. They are put back
    // after it, so a return added in between would leave the module with a wrong identity.
    const int ownIndex = m_iVoiceIndex;
    CMachine* const ownMaster = m_pMaster;
    const int ownCount = m_iVoiceCount;

    // 8. Block values.
    m_Ramp[kRampAmount].SetTarget(GetParamSignal(kSlotAmount, m_pAmount, n));
    m_Ramp[kRampFback].SetTarget(GetParamSignal(kSlotFback, m_pFback, n));
    m_Ramp[kRampDepth].SetTarget(GetParamSignal(kSlotDepth, m_pDepth, n));
    m_Ramp[kRampSpread].SetTarget(GetParamSignal(kSlotSpread, m_pSpread, n));
    // The cutoffs have no ramp: a new value takes effect at the first sample of the block, where
    // the filters are designed.
    m_fLP = GetParamSignal(kSlotLP, m_pLP, n);
    m_fHP = GetParamSignal(kSlotHP, m_pHP, n);
    m_Ramp[kRampRate].SetTarget(GetParamSignal(kSlotRate, m_pRate, n));
    m_Ramp[kRampAmp].SetTarget(GetParamSignal(kSlotAmp, m_pAmp, n));
    m_Ramp[kRampXFeed].SetTarget(GetParamSignal(kSlotXFeed, m_pXFeed, n));
    m_Ramp[kRampWidth].SetTarget(GetParamSignal(kSlotWidth, m_pWidth, n));

    // 9. The built-in oscillator's rate is always free.
    m_pRate->m_iPower = 0;

    // 10.
    bool blockModulated = false;
    // The two sweep slots are left out because they are evaluated per voice further down, where
    // they add to this flag for that voice alone.
    for (int s = kSlotAmount; s < kSlotCount; s++)
        if (m_bParamModulated[s] && m_pParamSignal[s]) blockModulated = true;
    const bool series = On(m_pSeries);
    const bool stereo = o->m_iChannels == 2 && o->m_pRight;
    const int voices = m_iVoices;

    // 11. - 13.
    PrepareFilters(voices, rate, fltFB || fltCH, stereo);
    // The feedback sign is fixed for the block and is folded into the gain in stage 2 of each
    // pass.
    const float sign = negFB ? -1.0f : 1.0f;
    EvaluateOutputLevel(n);

    // 14. Phases.
    const float phaseValue = std::isfinite(m_pPhase->m_fValue) ? m_pPhase->m_fValue : 0.0f;
    // Dividing by one more than the voices keeps the right phase off that of another voice:
    // "Phase" 0.5 with four voices shifts it by 0.1 of a cycle. One voice, or "AntiPhase" off,
    // gets no shift.
    const float rightStep = antiPhase && voices != 1 ? phaseValue / (float)(voices + 1) : 0.0f;
    float position = 0.0f;
    float positionStep = 0.9f / (float)voices;
    // Added after every odd voice, on top of the half cycle between neighbours. "Phase" 0.5 with
    // four voices gives 0.125 and the phases 0, 0.5, 0.125 and 0.625.
    const float oddStep = phaseValue / (float)voices;
    float voicePhase = 0.0f;

    // 15. The scratch buffer.
    CSignalBuffer* scratch = m_pScratch;
    scratch->SetChannels(stereo ? 2 : 1);
    scratch->m_iLength = n;
    // The parallel voices add to this buffer, so it has to start at zero.
    std::memset(scratch->m_pLeft, 0, sizeof(float) * (size_t)n);
    if (stereo) std::memset(scratch->m_pRight, 0, sizeof(float) * (size_t)n);

    // 16. Every voice starts from the same "Fback", "Depth" and "Spread" ramps.
    const KRamp savedFback = m_Ramp[kRampFback], savedDepth = m_Ramp[kRampDepth], savedSpread = m_Ramp[kRampSpread];

    // 17. The sweep sources' voices.
    const int limit = m_iModLimit;
    // The sources must know their voice count before the loop asks them for the signal of a single
    // voice.
    SetModulationVoices(m_pLDelay, limit, voicesChanged);
    SetModulationVoices(m_pRDelay, limit, voicesChanged);
    GetEvents();
    m_pLDelay->SetSourceTag(m_iTag);
    m_pRDelay->SetSourceTag(m_iTag);
    // From here until the loop has ended the member holds the sweep voices and not the clones; the
    // clone count lives on in m_iClones.
    if (!master) m_iVoiceCount = limit;

    // 18. The depth range.
    const int rangeIndex = m_pDepth->m_iRangeIndex;
    const float rangeMs = TimeRangeEntryMs(rangeIndex);
    // 50 ms gives 0.25. At full "Depth" and zero sweep the delay is then 0.25 * 0.5 * 400 ms,
    // again 50 ms.
    m_fDepthScale = rangeMs / 200.0f;   // range x 0.005, rounded once
    m_pDepth->m_fDisplayMax = rangeMs;
    m_pDepth->m_iDisplay = kDisplayMsSquaredMapped;
    m_pDepth->m_pszText = nullptr;

    // The shared tables (a table of zeros when they are missing).
    const float* const expCurve = g_LookupTables.m_pExpCurve ? g_LookupTables.m_pExpCurve : kSilentCycle;
    const float* const waves[4] = {g_LookupTables.m_pSine, g_LookupTables.m_pTriangle, g_LookupTables.m_pSquare,
                                   g_LookupTables.m_pSaw};
    const float* const sine = waves[0] ? waves[0] : kSilentCycle;

    Pass p;
    p.n = n;
    p.inL = in->m_pLeft;
    // A mono input feeds both channels, so a stereo output still gets two differently swept
    // signals.
    p.inR = in->m_iChannels == 2 && in->m_pRight ? in->m_pRight : in->m_pLeft;
    p.scratchL = scratch->m_pLeft;
    p.scratchR = stereo ? scratch->m_pRight : nullptr;
    p.sign = sign;
    p.antiPhase = antiPhase ? -1.0f : 1.0f;
    p.expCurve = expCurve;
    p.rate = rate;

    // Stereo parallel voices whose ramps are all at rest stop after their first sample (nothing
    // moves, the rate is taken) and run the rest of the block side by side, two at a time; as
    // every voice of such a block stops at the same sample, the scratch sums keep their order.
    Steady steady, waiting[2];
    int waitingCount = 0;
    p.steady = &steady;
    // At least two frames are needed, as one is always rendered by RenderVoice. The comparison of
    // the rate with itself rules out NaN, which would never let a voice stop.
    bool atRest = n >= 2 && stereo && !series && !fltCH && m_Ramp[kRampRate].m_fValue == m_Ramp[kRampRate].m_fValue;
    for (int r = 0; r < kRamps; r++)
        if (r != kRampAmount && m_Ramp[r].m_iRemaining > 0) atRest = false;

    bool tooMany = false;
    // Numbers are interleaved between the module and its clones. With two clones the stride is 3:
    // the module's voices take 0, 3, 6 and 9, the first clone's 1, 4, 7 and 10, so no two share a
    // sweep voice.
    int number = ownIndex + 1;
    const int stride = m_iClones + 1;
    // Marks the lines as holding sound, so the next Reset clears them.
    m_bLinesTouched = 1;
    for (int k = 0; k < voices; k++, number += stride) {
        // 1. Beyond the sweep source's voices.
        if (number >= kModVoices) {
            // Such a voice is left out of the block. Its lines, phase and spread position do not
            // move on, and the flag is reported after the loop.
            tooMany = true;
            continue;
        }
        // 2. Feedback-delay lengths.
        const float spreadValue = m_pSpread->m_fValue;
        // Worked out per block from the plain parameter values, so the ring lengths do not follow
        // modulation or ramps within a block.
        RingLengths(m_pFBD->m_fValue, spreadValue, position, rate, &m_Line[k].m_iRingLength,
                    &m_Line[k + kVoices].m_iRingLength);
        // 5. The voice of the sweep sources.
        if (number != 0) {
            // For a number above 0 the module poses as its own clone with index number - 1, which
            // makes the parameter calls below address that sweep voice. Number 0 keeps the
            // module's own identity.
            m_pMaster = this;
            m_iVoiceCount = limit;
            m_iVoiceIndex = number - 1;
            for (int s = 0; s < kParamSlots; s++) {
                if (m_bParamModulated[s] && m_pParamSignal[s]) {
                    // The cursors return to the start of the block's signals, since every voice
                    // covers the same frames again.
                    m_pParamCursor[s] = m_pParamSignal[s]->m_pLeft;
                    m_pParamCursorRight[s] = m_pParamSignal[s]->m_pRight;
                }
            }
            m_pLDelay->m_iVoiceIndex = number - 1;
            m_pRDelay->m_iVoiceIndex = number - 1;
        }
        // 6. Phases handed to the sweep sources.
        const float rightPhase = Wrap01(voicePhase + rightStep);
        // The contexts are set before the signals are requested below, so a source can start its
        // sweep at the phase of this voice and channel.
        m_pLDelay->m_fVoiceContext[0] = voicePhase;
        m_pRDelay->m_fVoiceContext[0] = rightPhase;
        m_pLDelay->SetSourceSignals(nullptr, false, nullptr, false, m_iVoiceNumber);
        m_pRDelay->SetSourceSignals(nullptr, false, nullptr, false, m_iVoiceNumber);
        // 7. The waveform; a voice without a table plays the sine.
        Lfo& lfo = m_Lfo[k];
        const int wave = ClampedIndex(m_pWaveform->m_fValue, -1, 6);
        lfo.m_iWaveform = wave;
        // Other choices leave the table as it was, so the voice keeps playing its last one; after
        // a Reset that is null and the next line puts the sine in its place.
        if (wave >= 0 && wave <= 3) lfo.m_pTable = waves[wave];
        if (!lfo.m_pTable) lfo.m_pTable = sine;
        lfo.m_uOffset = TableOffset(voicePhase);
        // TableOffset leaves the fraction bits zero, so the OR acts as an addition of just under
        // half a table step.
        p.rightOffset = TableOffset(rightPhase) | kHalfStep;
        // 8. Sweep values for this voice of the sources.
        p.sweepL = GetParamSignal(kSlotLDelay, m_pLDelay, n);
        p.sweepR = GetStereoParamSignal(kSlotRDelay, m_pRDelay, n);
        bool modulated = blockModulated;
        // Repeated per voice, because the sweep signals were fetched anew and may differ from
        // those of the voice before.
        for (int s = 0; s < kSlotCount; s++) {
            const bool on = m_bParamModulated[s] && m_pParamSignal[s] && m_pParamCursor[s];
            p.mod[s] = on ? m_pParamCursor[s] : nullptr;
            if (on) modulated = true;
        }
        if (!modulated)
            for (int s = 0; s < kSlotCount; s++) p.mod[s] = nullptr;
        // 9. - 10.
        p.k = k;
        // Voice 0 gets -0.5, voice 1 about 0.118 and voice 2 about -0.264. With "Spread" above 0
        // this makes the left sweep of every voice a different width.
        p.golden = std::fmod((float)k * kGolden, 1.0f) - 0.5f;
        p.position = position;
        // Without this the second voice would begin where the first one's ramps ended, and the
        // voices would not follow a knob in step.
        m_Ramp[kRampFback] = savedFback;
        m_Ramp[kRampDepth] = savedDepth;
        m_Ramp[kRampSpread] = savedSpread;
        // 11. The pass.
        const int form = (stereo ? 8 : 0) | (series ? 4 : 0) | (fltCH ? 2 : 0) | (modulated ? 1 : 0);
        const bool joins = atRest && form == 8;
#if defined(__SSE2__)
        if (!joins && waitingCount) {
            // Voices still waiting are rendered before this one adds to the scratch buffer, which
            // keeps the sums in voice order.
            RenderSteadyVoices(waiting, waitingCount, false, p, 1);
            waitingCount = 0;
        }
#endif
        int stop = n;
        // The form packs the four template flags into bits: a stereo series voice without the
        // other two is 8 + 4 = 12. Forms 8 and 12 are the ones that can stop early, as RenderVoice
        // requires stereo without modulation and "Flt CH".
        switch (form) {
        case 0: stop = RenderVoice<false, false, false, false>(p); break;
        case 1: stop = RenderVoice<false, false, false, true>(p); break;
        case 2: stop = RenderVoice<false, false, true, false>(p); break;
        case 3: stop = RenderVoice<false, false, true, true>(p); break;
        case 4: stop = RenderVoice<false, true, false, false>(p); break;
        case 5: stop = RenderVoice<false, true, false, true>(p); break;
        case 6: stop = RenderVoice<false, true, true, false>(p); break;
        case 7: stop = RenderVoice<false, true, true, true>(p); break;
        case 8: stop = RenderVoice<true, false, false, false>(p); break;
        case 9: stop = RenderVoice<true, false, false, true>(p); break;
        case 10: stop = RenderVoice<true, false, true, false>(p); break;
        case 11: stop = RenderVoice<true, false, true, true>(p); break;
        case 12: stop = RenderVoice<true, true, false, false>(p); break;
        case 13: stop = RenderVoice<true, true, false, true>(p); break;
        case 14: stop = RenderVoice<true, true, true, false>(p); break;
        default: stop = RenderVoice<true, true, true, true>(p); break;
        }
#if defined(__SSE2__)
        if (stop < n) {
            if (joins && stop == 1) {
                // A voice whose lines differ in length or filtering from the waiting ones waits
                // on its own.
                if (waitingCount &&
                    (steady.line[0]->m_Line.m_iLength != waiting[0].line[0]->m_Line.m_iLength ||
                     steady.line[0]->m_bFilterActive != waiting[0].line[0]->m_bFilterActive)) {
                    RenderSteadyVoices(waiting, waitingCount, false, p, 1);
                    waitingCount = 0;
                }
                // The struct is copied, as the next voice fills steady again. Its pointers lead to
                // the line and oscillator state that RenderVoice has already written back.
                waiting[waitingCount++] = steady;
                if (waitingCount == 2) {
                    RenderSteadyVoices(waiting, waitingCount, false, p, 1);
                    waitingCount = 0;
                }
            } else {
                // A voice that came to rest later, or one in series, is finished at once from the
                // frame where it stopped. In series the next voice reads this one's output from
                // the scratch buffer.
                RenderSteadyVoices(&steady, 1, series, p, stop);
            }
        }
#endif
        // 12. The next voice's phase and spread position.
        voicePhase = Wrap01(voicePhase + 0.5f + ((k & 1) ? oddStep : 0.0f));
        // The positions alternate in sign and grow outward. Four voices give a step of 0.225 and
        // the positions 0, -0.225, 0.45 and -0.675.
        position = -(position + positionStep);
        positionStep = -positionStep;
    }

#if defined(__SSE2__)
    // An odd number of voices leaves one without a partner: of three, the first two ran together
    // and the third is rendered alone here.
    if (waitingCount) RenderSteadyVoices(waiting, waitingCount, false, p, 1);
#endif

    // The module is itself again.
    m_iVoiceCount = ownCount;
    m_pMaster = ownMaster;
    m_iVoiceIndex = ownIndex;
    m_pLDelay->m_iVoiceIndex = ownIndex;
    m_pRDelay->m_iVoiceIndex = ownIndex;
    for (int s = 0; s < kParamSlots; s++) {
        // Rewinds the cursors the voices have used, because the final mix reads "Amount" and
        // "Width" through them from the first frame.
        if (m_bParamModulated[s] && m_pParamSignal[s]) {
            m_pParamCursor[s] = m_pParamSignal[s]->m_pLeft;
            m_pParamCursorRight[s] = m_pParamSignal[s]->m_pRight;
        }
    }

    // Final mix.
    const bool constantPower = !series && (m_pAmount->m_iFlags2 & kParamOptionConstantPower);
    // The gain depends on the number of voices that add up. Series voices replace each other's
    // output, so their signal keeps its level.
    const float wet = constantPower ? ConstantPowerGain(voices) : 1.0f;
    const float* modAmount =
        m_bParamModulated[kSlotAmount] && m_pParamSignal[kSlotAmount] ? m_pParamCursor[kSlotAmount] : nullptr;
    const float* modWidth =
        m_bParamModulated[kSlotWidth] && m_pParamSignal[kSlotWidth] ? m_pParamCursor[kSlotWidth] : nullptr;
    KRamp& amount = m_Ramp[kRampAmount];
    KRamp& width = m_Ramp[kRampWidth];
    uint32_t peakL = 0, peakR = 0;
    const float* dryL = p.inL;
    const float* dryR = p.inR;
    const float* wetL = scratch->m_pLeft;
    const float* wetR = scratch->m_pRight;
    float* outR = stereo ? o->m_pRight : nullptr;
    // When neither value can change within the block, MixBlock does the whole mix and the loop
    // below is skipped by its condition.
    const bool steadyMix = !modAmount && !modWidth && amount.m_iRemaining <= 0 && width.m_iRemaining <= 0;
    if (steadyMix) {
        // Neither moves: an idle ramp comes to rest at its first step, the values stay.
        if (n > 0) {
            amount.Advance();
            width.Advance();
        }
        uint32_t peaks[2];
        MixBlock(out, outR, dryL, dryR, wetL, wetR, n, wet, amount.m_fValue, width.m_fValue, peaks);
        peakL = peaks[0];
        peakR = peaks[1];
    }
    for (int i = 0; i < n && !steadyMix; i++) {
        float a, w;
        if (modAmount) {
            a = modAmount[i];
        } else {
            amount.Advance();
            a = amount.m_fValue;
        }
        if (modWidth) {
            w = modWidth[i];
        } else {
            width.Advance();
            w = width.m_fValue;
        }
        if (!stereo) {
            // A mono output has no side signal, so "Width" has no effect here, though its ramp has
            // been stepped all the same.
            const float y = (wet * wetL[i] - dryL[i]) * a + dryL[i];
            controllers::PutSample(out, i, y, peakL);
            continue;
        }
        float l = wet * wetL[i], r = wet * wetR[i];
        if (w != 1.0f) {
            const float sum = l + r;
            const float diff = (l - r) * w;
            l = (diff + sum) * 0.5f;
            r = (sum - diff) * 0.5f;
        }
        const float yl = (l - dryL[i]) * a + dryL[i];
        const float yr = (r - dryR[i]) * a + dryR[i];
        out[i] = yl;
        outR[i] = yr;
        // Taken from the samples as written, after width and amount, so the flags below describe
        // the mixed output and not the wet signal.
        const uint32_t ml = controllers::MagnitudeBits(yl), mr = controllers::MagnitudeBits(yr);
        peakL = ml > peakL ? ml : peakL;
        peakR = mr > peakR ? mr : peakR;
    }
    if (m_bTooManyVoices != (tooMany ? 1 : 0)) m_bTooManyVoices = tooMany ? 1 : 0;

    const uint32_t peak = peakL > peakR ? peakL : peakR;
    o->m_uBlockPeak[0] = peakL;
    // A mono block reports the left peak for both channels, so a reader of the second entry does
    // not see silence.
    o->m_uBlockPeak[1] = stereo ? peakR : peakL;
    o->m_bSilent = peak < kSignalSilentBits ? 1 : 0;
    // NaN and infinity have larger magnitude bits than finite samples, so a single one among the
    // frames decides the peak that is tested here.
    o->m_bBroken = peak > kSignalBrokenBits ? 1 : 0;
    // Runs after the peaks and flags are stored, which therefore describe the mix before the
    // output gain.
    ApplyOutputGain(n);
    return EndProcess();
}
