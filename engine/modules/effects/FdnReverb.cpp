/*
 * Computes a reverb from a feedback delay network with tapped early reflections in front and
 * pre-delays behind. Update builds or refreshes what depends on rate, size and decay. Render then
 * takes a piece of mono input, forms the early reflections, reads and damps the lines in groups of
 * four, mixes them to left and right and writes input, line outputs and a common spread back into
 * the lines. OutputBlock or ApplyOutputStage adds pre-delay, fade, pan and dry signal. Lines are
 * read for a whole piece before they are written, so a piece must not exceed PieceLimit. MakePlan
 * lays the lines out in lent memory.
 */
#include "FdnReverb.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <new>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "modules/PanLaw.h"

namespace {

// Every byte of each array set to 0.
template <class... Arrays>
void ZeroArrays(Arrays&... arrays)
{
    (std::memset(arrays, 0, sizeof arrays), ...);
}

// The output fade-in starts again from 0 over kFadeSteps samples; a fade whose remaining step
// count is -1 goes to full level at once.
void RestartFade(KRamp& fade)
{
    fade.m_fTarget = 1.0f;
    fade.m_fValue = 0.0f;
    if (fade.m_iRemaining != -1) {
        fade.m_iRemaining = AFdnReverb::kFadeSteps;
        fade.m_fIncrement = 1.0f / (float)AFdnReverb::kFadeSteps;
    } else {
        fade.m_fValue = 1.0f;
    }
}

// One early reflection: times in ms and gains in percent, left and right.
struct EarlyTap {
    // Each side has times of its own, and a negative gain inverts the reflection:
    // SetupEarlyReflections turns 75 into 0.75 and -100 into -1.
    float leftTime, leftGain, rightTime, rightGain;
};

const EarlyTap kSet1[] = {
    {12.24f, 75, 12.38f, -100}, {20.95f, -55, 21.22f, 55},  {34.83f, -70, 36.19f, -70}, {41.63f, 15, 40.54f, 20},
    {49.25f, 40, 51.16f, -40},  {55.78f, 25, 55.51f, -30},  {60.41f, -25, 57.41f, 30},  {63.13f, -20, 66.12f, -25},
    {69.66f, -15, 70.61f, -20}, {74.56f, -30, 72.38f, -39}, {77.28f, 20, 74.42f, -20},  {79.73f, -18, 81.09f, -15},
    {83.81f, 10, 85.58f, -10},  {88.71f, 20, 87.48f, -20},  {90.88f, -8, 89.52f, 19},   {93.88f, -18, 91.56f, 10},
    {97.69f, -5, 96.19f, -10},
};
const EarlyTap kSet2[] = {
    {8.78f, -120, 8.84f, 200},  {16.12f, -200, 12.88f, -110}, {23.47f, 80, 16.916f, -100}, {30.82f, -40, 20.952f, -46},
    {38.37f, 20, 24.989f, -20}, {45.71f, -10, 29.025f, -12},  {52.86f, 6, 33.016f, -4},    {60.61f, -4, 37.098f, -2},
};
const EarlyTap kSet3[] = {
    {0.73f, 100, 0.726f, -100},  {9.43f, -60, 9.443f, 60},    {22.22f, -100, 24.399f, -100},
    {30.11f, 20, 28.844f, 20},   {37.37f, 50, 39.546f, -48},  {43.9f, 30, 43.9f, -30},
    {48.98f, -30, 45.805f, 30},  {51.16f, -28, 54.512f, -20}, {58.05f, -20, 58.957f, -16},
    {63.13f, -60, 60.862f, -40}, {65.31f, 16, 62.857f, -12},  {68.21f, -10, 69.569f, -10},
    {72.2f, 10, 73.823f, -4},    {77.28f, 20, 75.918f, -20},  {82.0f, -20, 77.914f, 26},
};
const EarlyTap kSet4[] = {
    {2.086f, 60, 2.086f, 50},  {3.129f, 64, 3.129f, 54},     {3.855f, 66, 3.855f, 55},     {4.172f, -70, 4.172f, 57},
    {4.671f, 64, 4.671f, 54},  {5.215f, -75, 5.215f, 60},    {5.737f, -73, 5.737f, 58},    {6.259f, 70, 6.259f, -66},
    {6.803f, -75, 6.803f, 60}, {8.163f, 77, 8.163f, -65},    {9.388f, 74, 9.388f, -64},    {9.501f, -80, 9.501f, -50},
    {9.841f, 76, 9.841f, -65}, {11.156f, -76, 11.156f, -67}, {13.016f, -77, 13.016f, -68}, {14.603f, -80, 14.603f, -68},
};
const EarlyTap kSet5[] = {
    {1.75f, -100, 1.75f, -55}, {15.583f, 90, 15.583f, 50},   {20.917f, 55, 20.917f, 30},
    {29.25f, 50, 29.25f, 25},  {34.583f, -50, 34.583f, -20}, {35.083f, 30, 35.083f, 15},
    {40.0f, 48, 40.0f, 25},    {42.917f, 46, 42.917f, 20},   {43.0f, -46, 43.0f, -15},
};
const EarlyTap kSet6[] = {
    {19.887f, 90, 18.887f, 90},  {21.066f, 100, 20.066f, 100}, {27.687f, 55, 26.687f, 0},   {30.317f, -10, 29.317f, 75},
    {30.726f, 75, 29.726f, 10},  {31.361f, -10, 30.361f, 70},  {31.859f, 76, 30.859f, 10},  {32.54f, 10, 31.54f, 60},
    {33.265f, 50, 32.265f, -10}, {35.986f, 10, 34.986f, 75},   {40.839f, -10, 39.839f, 50}, {41.247f, 50, 40.247f, 10},
};

struct EarlySetInfo {
    const EarlyTap* taps;
    int count;
    float offsetMs;   // subtracted from every time
};
// Indexed by EarlySet less 1. Each count must match its array, and each offset lies below the
// set's earliest time: 11 ms taken from a first reflection at 12.24 ms leaves 1.24 ms, which moves
// the whole pattern forward without changing its spacing.
const EarlySetInfo kEarlySets[6] = {
    {kSet1, 17, 11.0f}, {kSet2, 8, 7.0f}, {kSet3, 15, 0.0f}, {kSet4, 16, 0.0f}, {kSet5, 9, 0.0f}, {kSet6, 12, 17.0f},
};

// Line lengths in samples at 44100 Hz. ComputePrimeLengths scales them to the rate and moves each
// up to a prime, so that the echoes of different lines rarely coincide.
const int kLengths4[] = {601, 691, 773, 839};
const int kLengths8[] = {601, 691, 773, 839, 919, 997, 1061, 1129};
const int kLengths12[] = {601, 691, 773, 839, 919, 997, 1061, 1093, 1129, 1151, 1171, 1187};
const int kLengths16[] = {919, 997, 1061, 1093, 1129, 1151, 1171, 1187, 1213, 1237, 1259, 1283, 1303, 1319, 1327, 1361};
// These are mostly round numbers and rely on the prime search: 540 becomes 541 and 800 becomes
// 809.
const int kMode2Lengths[] = {501, 540, 700, 750, 800, 850, 900, 950};
const int kMode4Lengths[] = {100, 200, 300, 400, 500, 600, 700, 800};

// ln 10 / 80: the damping factor's scale.
constexpr double kDampScale = 0.028782313662425577;
constexpr float kLn10 = 2.302585093f;
constexpr float kDiffuserSeconds = 0.0126f;

// Regions of lent memory start on 64-byte boundaries.
int64_t Rounded(int64_t floats)
{
    // 16 floats are 64 bytes, so a count is rounded up to a multiple of 16: 16 stays 16 and 17
    // becomes 32.
    return (floats + 15) & ~int64_t(15);
}

// The diffuser asks for 12.6 ms on a line that is 12.6 ms long: the request wraps past the
// line's start, so the read lands one sample behind the write with the request's fractional part
// as its weight, and each diffuser delays by that fraction of a sample only (0.66 at 44.1 kHz).
// That short smear of the early reflections is part of the sound of every reverb type and is
// kept as it is.
inline void DiffuserReadAt(int w, int length, float delay, int* read, float* fraction)
{
    const float l = (float)length;
    float pos = (float)w - delay;
    // At 44.1 kHz the line has 555 samples and the request is 555.66. Write index 100 gives
    // -455.66 and after one wrap 99.34, so read index 99 with weight 0.34; write index 0 needs two
    // wraps to reach 554.34. After four wraps a position that is still negative is held at 0.
    for (int k = 0; pos < 0.0f && k < 4; k++) pos += l;
    if (pos < 0.0f) pos = 0.0f;
    int i = (int)pos;
    if (i >= length) i = length - 1;
    *read = i;
    *fraction = pos - (float)i;
}

void PlaceDiffuserRead(KDLine& d, float delay)
{
    if (d.m_iLength <= 0 || !std::isfinite(delay)) return;
    DiffuserReadAt(d.m_iWrite, d.m_iLength, delay, &d.m_iRead, &d.m_fFraction);
    d.m_fComplement = 1.0f - d.m_fFraction;
}

// A fresh object in place of a line (a buffer of its own is freed, lent memory is left alone).
template <class T>
void Renew(T& line)
{
    // Whatever was set on the old object, such as delay, depth and oscillator, is gone afterwards,
    // so the line has to be set up again before use.
    line.~T();
    new (&line) T;
}

// Four floats side by side: SSE where there is SSE, else a scalar loop with the same result.
namespace fx4 {
#if defined(__SSE__)
typedef __m128 F4;
// Load and Store need addresses on 16-byte boundaries; LoadU and StoreU take any address and serve
// the callers' buffers and positions inside circular buffers.
inline F4 Load(const float* p)
{
    return _mm_load_ps(p);
}
inline F4 LoadU(const float* p)
{
    return _mm_loadu_ps(p);
}
inline void Store(float* p, F4 v)
{
    _mm_store_ps(p, v);
}
inline void StoreU(float* p, F4 v)
{
    _mm_storeu_ps(p, v);
}
inline F4 Set1(float x)
{
    return _mm_set1_ps(x);
}
inline F4 Set(float a, float b, float c, float d)
{
    return _mm_setr_ps(a, b, c, d);
}
inline F4 Add(F4 a, F4 b)
{
    return _mm_add_ps(a, b);
}
inline F4 Sub(F4 a, F4 b)
{
    return _mm_sub_ps(a, b);
}
inline F4 Mul(F4 a, F4 b)
{
    return _mm_mul_ps(a, b);
}
// Turns four rows into four columns: afterwards a holds element 0 of each input, b element 1, and
// so on.
inline void Transpose(F4& a, F4& b, F4& c, F4& d)
{
    _MM_TRANSPOSE4_PS(a, b, c, d);
}
#else
struct F4 {
    float v[4];
};
inline F4 Load(const float* p)
{
    return F4{{p[0], p[1], p[2], p[3]}};
}
inline F4 LoadU(const float* p)
{
    return Load(p);
}
inline void Store(float* p, F4 v)
{
    for (int k = 0; k < 4; k++) p[k] = v.v[k];
}
inline void StoreU(float* p, F4 v)
{
    Store(p, v);
}
inline F4 Set1(float x)
{
    return F4{{x, x, x, x}};
}
inline F4 Set(float a, float b, float c, float d)
{
    return F4{{a, b, c, d}};
}
inline F4 Add(F4 a, F4 b)
{
    for (int k = 0; k < 4; k++) a.v[k] += b.v[k];
    return a;
}
inline F4 Sub(F4 a, F4 b)
{
    for (int k = 0; k < 4; k++) a.v[k] -= b.v[k];
    return a;
}
inline F4 Mul(F4 a, F4 b)
{
    for (int k = 0; k < 4; k++) a.v[k] *= b.v[k];
    return a;
}
inline void Transpose(F4& a, F4& b, F4& c, F4& d)
{
    const F4 r[4] = {a, b, c, d};
    F4* const o[4] = {&a, &b, &c, &d};
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 4; k++) o[k]->v[i] = r[i].v[k];
}
#endif
}   // namespace fx4

// acc[i] += g src[i] for n samples.
inline void Accumulate(float* acc, const float* src, float g, int n)
{
    const fx4::F4 gv = fx4::Set1(g);
    int i = 0;
    for (; i + 4 <= n; i += 4) fx4::StoreU(acc + i, fx4::Add(fx4::LoadU(acc + i), fx4::Mul(gv, fx4::LoadU(src + i))));
    for (; i < n; i++) acc[i] += g * src[i];
}

// The same from a circular buffer of `length` (at least n), from index `from` on.
inline void AccumulateTap(float* acc, const float* buffer, int64_t length, int64_t from, float g, int n)
{
    // Splits the run where the buffer ends: with length 4421, from 4400 and n 64, 21 samples come
    // from the end and 43 from index 0. As n is at most the length, there is no second wrap.
    const int first = (int)(length - from < n ? length - from : n);
    Accumulate(acc, buffer + from, g, first);
    if (first < n) Accumulate(acc + first, buffer, g, n - first);
}

// n samples through two diffusers that have buffers, each sample as KAllpass::Process; with
// kPlace each read placed first for a delay of `delay`, as PlaceDiffuserRead does.
template <bool kPlace>
void DiffusePair(KAllpass& a, KAllpass& b, const float* xa, const float* xb, float* ya, float* yb, int n, float delay)
{
    KLineRun ra(a), rb(b);
    const float ca = a.m_fCoefficient, cb = b.m_fCoefficient;
    for (int i = 0; i < n; i++) {
        if (kPlace) {
            DiffuserReadAt(ra.write, ra.length, delay, &ra.read, &ra.fraction);
            DiffuserReadAt(rb.write, rb.length, delay, &rb.read, &rb.fraction);
            ra.complement = 1.0f - ra.fraction;
            rb.complement = 1.0f - rb.fraction;
        }
        // Each diffuser feeds its line with the input less c times the line's last output, then
        // adds the input and c times the fed value to what the line gives back.
        const float va = xa[i] - ca * ra.last;
        const float vb = xb[i] - cb * rb.last;
        ya[i] = ra.Process(va) + xa[i] + ca * va;
        yb[i] = rb.Process(vb) + xb[i] + cb * vb;
    }
    ra.PutBack(a, kPlace);
    rb.PutBack(b, kPlace);
}

// One filter unit, one sample: new coefficients when its cutoff changed (the gain glide waits
// that sample), when its gain glides or was idle, or when its type changed.
inline float RunUnit(KShelfSection& u, float x)
{
    bool update;
    if (u.m_bChanged) {
        u.m_bChanged = 0;
        update = true;
    } else {
        // Taken before the ramp advances, so the step that ends a glide still gets new
        // coefficients.
        update = u.m_GainRamp.m_iRemaining != 0;
        u.m_GainRamp.Advance();
    }
    if (u.CheckType()) update = true;
    if (update) u.UpdateCoefficients();
    return u.Process(x);
}

}   // namespace

// ---------------------------------------------------------------------------------------
KReverb::KReverb()
    : m_bFilter(1), m_fPredelay(0.0f), m_fSizeFactor(1.0f), m_fBuiltSizeFactor(-1.0f), m_fDamping(1.0f),
      m_fFeedback(0.0f), m_fEarly(0.0f), m_fRoomSize(0.0f), m_bModulation(1), m_iMode(0), m_iLengthOffset(0),
      m_fSampleRate(44100.0f)
{
    m_fWork[0] = m_fWork[1] = 0.0f;
    // The units built their frequency maps in their own constructors.
    m_Dry.Init(64);
    m_Pan.Init(64);
    m_Gain.Init(64);
    m_Wet.Init(64);
    m_fStereoGain[0] = m_fStereoGain[1] = 1.0f;
}

KReverb::~KReverb() {}

void KReverb::SetDamping(float c, float unused)
{
    (void)unused;
    // 1 is the undamped end, where RecomputeGains arrives at a pole of 0, and a NaN lands there
    // too.
    if (!(c <= 1.0f)) c = 1.0f;   // also NaN
    if (c < 0.0f) c = 0.0f;
    m_fDamping = c;
}

// ---------------------------------------------------------------------------------------
AFdnReverb::AFdnReverb(int mode, int lines, int modulated, int minDepth, int maxDepth, float minRate, float maxRate)
    : m_fBuiltRate(44100.0f), m_fDecay(3.0f), m_fMix(0.0f), m_fWeight(0.0f), m_iLines(4), m_iModulated(0), m_iTaps(0),
      m_lLongestTap(0), m_fLastDamping(-1.0f), m_fLastDecay(-1.0f), m_iHalfRate(-1), m_bLinesBuilt(false),
      m_bEarlyBuilt(false), m_pStorage(nullptr), m_lStorageFloats(0)
{
    for (KSineLfo& lfo : m_Lfo) lfo.Init();
    std::memset(m_Damp, 0, sizeof m_Damp);
    m_Fade.Init(kFadeSteps);
    m_bPreBuilt[0] = m_bPreBuilt[1] = false;
    m_bDiffuserBuilt[0] = m_bDiffuserBuilt[1] = false;
    ZeroArrays(m_iPrime, m_iBase, m_lDepth, m_fRate, m_fPhase, m_fSignLeft, m_fSignRight, m_fGain, m_fPole, m_lTapLeft,
               m_lTapRight, m_fTapGainLeft, m_fTapGainRight);

    // The network runs in groups of four lines.
    if (lines > kMaxLines) lines = kMaxLines;
    if (lines < 4) lines = 4;
    // Rounds down to a multiple of four, 14 to 12. The lower bound of 4 was applied first, so the
    // result cannot be 0.
    lines &= ~3;
    if (modulated < 0) modulated = 0;
    if (modulated > lines) modulated = lines;
    m_iMode = mode;
    m_iLines = lines;
    m_iModulated = modulated;
    m_fSampleRate = 44100.0f;
    m_fSizeFactor = 1.0f;
    m_fBuiltSizeFactor = -1.0f;
    m_fPredelay = 0.0f;
    SetWet(0.3f);
    SetDry(1.0f);
    m_fStereoGain[0] = m_fStereoGain[1] = 1.0f;

    // Depth and rate run evenly from the minimum on the first line to the maximum on the last, and
    // each phase starts 45 further than the one before, so that neighbouring lines do not sway
    // together. With at least four lines the divisor is 3 or more.
    const float depthStep = (float)(maxDepth - minDepth) / (float)(lines - 1);
    const float rateStep = (maxRate - minRate) / (float)(lines - 1);
    float depth = (float)minDepth, rate = minRate;
    for (int i = 0; i < lines; i++) {
        m_lDepth[i] = (int64_t)depth;
        m_lDivisor[i] = 882;
        m_fRate[i] = rate;
        m_fPhase[i] = 45.0f * (float)i;
        depth += depthStep;
        rate += rateStep;
    }
    for (int i = lines; i < kMaxLines; i++) m_lDivisor[i] = 882;
}

AFdnReverb::~AFdnReverb()
{
    FreeLines();
}

int AFdnReverb::BaseLengths(int mode, int lines, int* out)
{
    const int* list = kLengths4;
    int count = 4;
    if (lines == 8 && mode == 2) {
        list = kMode2Lengths;
        count = 8;
    } else if (lines == 8 && mode == 4) {
        list = kMode4Lengths;
        count = 8;
    } else if (lines >= 16) {
        list = kLengths16;
        count = 16;
    } else if (lines >= 12) {
        list = kLengths12;
        count = 12;
    } else if (lines >= 8) {
        list = kLengths8;
        count = 8;
    }
    for (int i = 0; i < count; i++) out[i] = list[i];
    return count;
}

// Goes up from e over odd numbers to the first that no odd number from 3 to its root divides: 800
// starts at 801, rejects 801, 803, 805 and 807 and returns 809. Odd values below 9 are returned
// untested, which lets 1 through. After 5000 rejections the value is returned as it stands, so the
// search has an end.
int AFdnReverb::SearchPrime(int e)
{
    if (e % 2 == 0) e += 1;
    int v = e;
    for (int rejected = 0;; rejected++) {
        bool prime = true;
        if (v >= 9) {
            const int root = (int)std::sqrt((double)v);
            for (int k = 3; k <= root; k += 2)
                if (v % k == 0) {
                    prime = false;
                    break;
                }
        }
        if (prime || rejected >= 5000) return v;
        v += 2;
    }
}

void AFdnReverb::ComputePrimeLengths(float rate, int* out) const
{
    int base[kMaxLines];
    BaseLengths(m_iMode, m_iLines, base);
    // Keeps the lengths constant in time when the rate changes: 601 becomes 654.15 at 48000 Hz, is
    // cut to 654 and, with no length offset, ends at the prime 659. The offset is added before the
    // search, so an offset length goes through it too.
    const float r = rate * (1.0f / 44100.0f);
    for (int i = 0; i < m_iLines; i++) {
        float scaled = (float)base[i] * r;
        // A rate far beyond any host's keeps the length within an int.
        if (!(scaled < 1.0e8f)) scaled = scaled >= 1.0e8f ? 1.0e8f : 0.0f;
        out[i] = SearchPrime((int)scaled + m_iLengthOffset);
    }
}

int AFdnReverb::EarlySet(int mode)
{
    switch (mode) {
    case 1: return 4;
    case 2:
    case 4: return 5;
    case 3: return 6;
    case 5:
    case 9: return 3;
    case 6:
    case 8: return 2;
    default: return 1;
    }
}

int AFdnReverb::FeedTarget(int j) const
{
    const int step = m_iMode == 2 ? 2 : 1;
    return (j - step + m_iLines) % m_iLines;
}

// Lays the regions one after another in a single block and adds up the total. It changes nothing
// in the object, so StorageFloats can use it to ask for the size and Update to place the lines.
// The sizes reserved here must agree with those Update passes when it builds each line.
void AFdnReverb::MakePlan(float rate, Plan* p) const
{
    if (!(rate > 0.0f)) rate = 44100.0f;
    int64_t at = 0;
    p->half = (int)(0.5f * rate);
    if (p->half < 1) p->half = 1;
    p->diffuserLength = (int)(kDiffuserSeconds * rate);
    if (p->diffuserLength < 1) p->diffuserLength = 1;
    p->earlyLength = (int)(0.1f * rate);
    for (int s = 0; s < 2; s++) {
        // The pre-delay line holds half a second and one position more, so that the full
        // setting gives the full half second.
        p->pre[s] = at;
        // One float more than the line's length of half + 1 is reserved, 22052 at 44.1 kHz, which
        // Rounded takes to 22064. Clear counts on that extra position as well.
        at += Rounded((int64_t)p->half + 2);
    }
    for (int s = 0; s < 2; s++) {
        p->diffuser[s] = at;
        at += Rounded((int64_t)p->diffuserLength + 1);
    }
    p->early = at;
    at += Rounded(1 + (int64_t)p->earlyLength + 11);
    ComputePrimeLengths(rate, p->prime);
    for (int i = 0; i < m_iLines; i++) {
        p->line[i] = at;
        const int64_t base = p->prime[i] > 0 ? p->prime[i] : 0;
        const int64_t depth = m_lDepth[i] > 0 ? m_lDepth[i] : 0;
        at += Rounded(1 + base + depth + 11);
    }
    p->total = at;
}

int64_t AFdnReverb::StorageFloats(float rate) const
{
    Plan p;
    MakePlan(rate, &p);
    return p.total;
}

// The old lines go first, so that none still points into memory lent before. A null block or a
// size of 0 or less returns the reverb to buffers of its own. Only the pointer is kept, so the
// block must outlive its use here; StorageFloats gives the size needed.
void AFdnReverb::LendStorage(float* block, int64_t floats)
{
    FreeLines();
    m_pStorage = block && floats > 0 ? block : nullptr;
    m_lStorageFloats = m_pStorage ? floats : 0;
    // The next Update builds in the new memory.
    m_fBuiltSizeFactor = -1.0f;
}

void AFdnReverb::FreeLines()
{
    for (int s = 0; s < 2; s++) {
        Renew(m_Pre[s]);
        Renew(m_Diffuser[s]);
        m_bPreBuilt[s] = m_bDiffuserBuilt[s] = false;
    }
    Renew(m_EarlyLine);
    m_bEarlyBuilt = false;
    for (int i = 0; i < kMaxLines; i++) Renew(m_Line[i]);
    m_bLinesBuilt = false;
}

void AFdnReverb::SetModulation(bool on)
{
    // A built rate of 0 matches no rate Update accepts, so a change of the switch makes the next
    // Update free and rebuild everything. The comparison has to come before the new value is
    // stored.
    if ((on ? 1 : 0) != m_bModulation) m_fBuiltRate = 0.0f;
    m_bModulation = on ? 1 : 0;
}

// Converts the mode's set to samples at this rate. The first left tap of set 1, 12.24 ms less 11
// ms, becomes 54 samples at 44.1 kHz. Times are held between 0 and the line's reach, and the
// longest one is kept because RenderEarly derives its chunk length from it.
void AFdnReverb::SetupEarlyReflections(float rate)
{
    const EarlySetInfo& set = kEarlySets[EarlySet(m_iMode) - 1];
    m_iTaps = set.count;
    m_lLongestTap = 0;
    // The early-reflection line holds a tenth of a second (and 11 samples more) at this rate.
    const int64_t longest = (int64_t)(0.1f * rate) + 10;
    for (int k = 0; k < set.count; k++) {
        const EarlyTap& t = set.taps[k];
        const int64_t left = (int64_t)((t.leftTime - set.offsetMs) * rate / 1000.0f);
        const int64_t right = (int64_t)((t.rightTime - set.offsetMs) * rate / 1000.0f);
        m_lTapLeft[k] = left < 0 ? 0 : (left > longest ? longest : left);
        m_lTapRight[k] = right < 0 ? 0 : (right > longest ? longest : right);
        m_fTapGainLeft[k] = t.leftGain * 0.01f;
        m_fTapGainRight[k] = t.rightGain * 0.01f;
        if (m_lTapLeft[k] > m_lLongestTap) m_lLongestTap = m_lTapLeft[k];
        if (m_lTapRight[k] > m_lLongestTap) m_lLongestTap = m_lTapRight[k];
    }
}

// Brings the network in line with the current settings and rebuilds only what has changed. A new
// rate frees everything; a new size factor renews the network lines but keeps pre-delays,
// diffusers and the early line. The decay comes last, as its gains are worked out from the lengths
// and the rate set above.
void AFdnReverb::Update(float decaySeconds)
{
    const float rate = m_fSampleRate > 0.0f && std::isfinite(m_fSampleRate) ? m_fSampleRate : 44100.0f;
    if (rate != m_fBuiltRate) {
        FreeLines();
        m_fBuiltSizeFactor = -1.0f;
    }
    m_fBuiltRate = rate;

    Plan plan;
    const bool rebuild = m_fSizeFactor != m_fBuiltSizeFactor || !m_bEarlyBuilt;
    const bool needPlan = rebuild || !m_bPreBuilt[0] || !m_bPreBuilt[1] || !m_bDiffuserBuilt[0] || !m_bDiffuserBuilt[1];
    // The plan is filled only here; each use of it below stands behind one of the conditions in
    // needPlan.
    if (needPlan) MakePlan(rate, &plan);
    float* const lent = m_pStorage;
    // A region of lent memory for the line at `offset`, or null when lent memory runs out.
    auto region = [&](int64_t offset, int64_t floats) -> float* {
        return lent && offset + floats <= m_lStorageFloats ? lent + offset : nullptr;
    };

    if (rebuild) {
        for (int i = 0; i < m_iLines; i++) m_iPrime[i] = plan.prime[i];
        m_fBuiltSizeFactor = m_fSizeFactor;
        for (int i = 0; i < m_iLines; i++) {
            Renew(m_Line[i]);
            if (lent) {
                // A line that finds no room in lent memory stays without a buffer.
                const int64_t floats = (i + 1 < m_iLines ? plan.line[i + 1] : plan.total) - plan.line[i];
                float* r = region(plan.line[i], floats);
                if (!r) continue;
                m_Line[i].Borrow(r, floats);
            }
            m_Line[i].SetDelay(m_iPrime[i]);
        }
        m_bLinesBuilt = true;
        for (int i = 0; i < kMaxLines; i++) {
            m_fSignLeft[i] = (i & 1) ? -1.0f : 1.0f;
            const int folded = i & ~4;
            const bool flip = folded == 1 || folded == 2 || folded == 9 || folded == 10;
            m_fSignRight[i] = flip ? -m_fSignLeft[i] : m_fSignLeft[i];
        }
        SetupEarlyReflections(rate);
        if (!m_bEarlyBuilt) {
            Renew(m_EarlyLine);
            if (lent) {
                const int64_t floats = 1 + (int64_t)plan.earlyLength + 11;
                float* r = region(plan.early, floats);
                if (r) m_EarlyLine.Borrow(r, floats);
            }
            if (!lent || m_EarlyLine.m_pStorage) m_EarlyLine.SetLength(plan.earlyLength);
            m_bEarlyBuilt = true;
        }
        const int64_t period = (int64_t)(rate / 882.0f);
        for (int i = 0; i < m_iLines; i++) {
            // The oscillator steps once per period, 50 samples at 44.1 kHz, and not on every
            // sample. Its frequency is raised by the same factor to make up for it: 0.5 is passed
            // as 25.
            m_Lfo[i].SetRate(m_fRate[i] * rate / 882.0f, rate, m_fPhase[i]);
            if (lent && !m_Line[i].m_pStorage) continue;
            m_Line[i].SetDelay(m_iPrime[i]);
            m_Line[i].SetModDepth((int)m_lDepth[i]);
            m_Line[i].SetLfoPeriod(period);
            m_Line[i].SetLfo(&m_Lfo[i]);
        }
    }

    // The Householder factor: each line gets the sum of the outputs times -2 / N, -0.25 for 8
    // lines. With weight 1 such a matrix keeps the energy, so the decay comes from the line gains
    // and damping alone. A smaller room lowers the weight, to 0.875 at size 0.5 and 0.5 at size 0.
    m_fMix = -2.0f / (float)m_iLines;
    const float open = 1.0f - m_fRoomSize;
    m_fWeight = 1.0f - 0.5f * open * open;

    const int half = (int)(0.5f * rate);
    for (int s = 0; s < 2; s++) {
        // The first pass stores the new value, so the fade starts again once and not once per
        // side.
        if (half != m_iHalfRate) {
            m_iHalfRate = half;
            RestartFade(m_Fade);
        }
        if (!m_bPreBuilt[s]) {
            Renew(m_Pre[s]);
            if (lent)
                m_Pre[s].InitIn(region(plan.pre[s], (int64_t)plan.half + 2), plan.half + 1);
            else
                m_Pre[s].Init(plan.half + 1);
            m_bPreBuilt[s] = true;
        }
        if (!m_bDiffuserBuilt[s]) {
            Renew(m_Diffuser[s]);
            if (lent)
                m_Diffuser[s].InitIn(region(plan.diffuser[s], (int64_t)plan.diffuserLength + 1), plan.diffuserLength);
            else
                m_Diffuser[s].Init(plan.diffuserLength);
            m_bDiffuserBuilt[s] = true;
        }
    }
    PlacePredelays();
    PlaceDiffusers();
    SetDecayTime(decaySeconds);
}

// The setting is a share of half a second: 0.1 gives 2205 samples at 44.1 kHz. Only the left side
// adds twice the length offset, which sets the sides apart in time when the offset is not 0.
float AFdnReverb::PredelayOf(int s) const
{
    const int half = (int)(0.5f * m_fBuiltRate);
    float predelay = m_fPredelay * (float)half;
    if (s == 0) predelay += 2.0f * (float)m_iLengthOffset;
    return predelay;
}

void AFdnReverb::PlacePredelays()
{
    for (int s = 0; s < 2; s++) m_Pre[s].SetDelay(PredelayOf(s));
}

void AFdnReverb::PlaceDiffusers()
{
    for (int s = 0; s < 2; s++) {
        PlaceDiffuserRead(m_Diffuser[s], kDiffuserSeconds * m_fBuiltRate);
        m_Diffuser[s].m_fCoefficient = 0.8f;
    }
}

// Holds the decay at 0.5 s or more and recomputes the gains only when damping or decay differ from
// the last ones used. MoveGains calls this for each sample, so the test spares the exponentials
// while the values stand still.
void AFdnReverb::SetDecayTime(float decaySeconds)
{
    float t = decaySeconds;
    if (!(t >= 0.5f)) t = 0.5f;   // also NaN
    m_fDecay = t;
    if (m_fDamping != m_fLastDamping || m_fDecay != m_fLastDecay) RecomputeGains(m_fBuiltRate);
}

// Gives each line the gain that brings the sound down by 60 dB in the decay time, and a one-pole
// damping filter that follows the line's length. For 601 samples, 3 s and 44100 Hz x is -0.01363,
// so g is 0.969 and the level -0.273 dB. Damping 0.5 then gives q 0.65 and damp -0.0393, hence a
// pole of 0.0107.
void AFdnReverb::RecomputeGains(float rate)
{
    m_fLastDamping = m_fDamping;
    m_fLastDecay = m_fDecay;
    const double q = 0.7 * (double)m_fDamping + 0.3;
    const double damp = kDampScale - kDampScale / (q * q);
    const float scale = m_fDecay * rate;
    for (int i = 0; i < m_iLines; i++) {
        // g = 10^x with x = -3 L / (T rate); its level in dB is 20 x, or -80 where g is held.
        const float x = -3.0f * (float)m_iPrime[i] / scale;
        float g = std::exp(x * kLn10);
        double db = 20.0 * (double)x;
        if (!(g >= 0.0001f)) {
            g = 0.0001f;
            db = -80.0;
        }
        const double pole = db * damp;
        m_fGain[i] = g;
        m_fPole[i] = (float)pole;
        m_Damp[i >> 2].a[i & 3] = (float)((1.0 - pole) * (double)g);
        m_Damp[i >> 2].b[i & 3] = (float)-pole;
    }
}

// Silences the memory but keeps the buffers and their layout. The values of -1 match no damping or
// decay the setters let through, so the next SetDecayTime computes the gains again. That is
// needed, because m_Damp is zeroed with its coefficients and the network lines would stay silent
// without them.
void AFdnReverb::Clear()
{
    m_fLastDamping = m_fLastDecay = -1.0f;
    m_iHalfRate = -1;
    for (int s = 0; s < 2; s++) {
        KDLine* lines[2] = {&m_Pre[s], &m_Diffuser[s]};
        for (KDLine* d : lines) {
            if (d->m_pBuffer) std::memset(d->m_pBuffer, 0, sizeof(float) * ((size_t)d->m_iLength + 1));
            d->m_fLastOutput = 0.0f;
        }
    }
    m_EarlyLine.Clear();
    for (MSVRAP1ModDelayLine& line : m_Line) line.Clear();
    std::memset(m_Damp, 0, sizeof m_Damp);
    for (KShelfSection& u : m_Unit) {
        u.m_fNorm = u.m_fA1 = u.m_fA2 = u.m_fB0 = u.m_fB1 = u.m_fB2 = 0.0f;
        u.ClearHistory();
        u.m_GainRamp.m_fValue = 0.0f;
        u.m_Ramp[0].m_fValue = 0.5f;
        u.m_Ramp[1].m_fValue = 0.70710677f;
    }
    RestartFade(m_Fade);
    m_fWork[0] = m_fWork[1] = 0.0f;
}

// Runs one sample of both channels through the units in place, low before high. Unlike FilterBlock
// it refreshes coefficients as it goes, so it can be used while a cutoff or gain is moving.
void AFdnReverb::FilterInput()
{
    if (!m_bFilter) return;
    m_fWork[0] = RunUnit(m_Unit[kLowA], m_fWork[0]);
    m_fWork[1] = RunUnit(m_Unit[kLowB], m_fWork[1]);
    m_fWork[0] = RunUnit(m_Unit[kHighA], m_fWork[0]);
    m_fWork[1] = RunUnit(m_Unit[kHighB], m_fWork[1]);
}

// The most samples Render may take at once. A piece is read from all lines before any of it is
// written back, so it must end before a line would need its own new samples: base delay 601 and
// depth 20 allow 580. Render itself cuts only to kPiece, so the caller has to keep to this limit.
int AFdnReverb::PieceLimit() const
{
    int64_t limit = kPiece;
    for (int i = 0; i < m_iLines; i++) {
        const MSVRAP1ModDelayLine& line = m_Line[i];
        if (!line.m_pBuffer) continue;
        // A line reads what it took no sooner than its base delay less its depth and the
        // interpolation's sample later.
        const int64_t gap = (int64_t)line.m_iBaseDelay - line.m_iDepth - 1;
        if (gap < limit) limit = gap;
    }
    return limit < 1 ? 1 : (int)limit;
}

void AFdnReverb::RenderEarly(const float* x, int n, float* earlyLeft, float* earlyRight, bool place)
{
    const float e = m_fEarly;
    alignas(16) float sumL[kPiece], sumR[kPiece];
    for (int i = 0; i < n; i++) sumL[i] = sumR[i] = 0.0f;
    MDelayLine& early = m_EarlyLine;
    if (e == 0.0f || !early.m_pBuffer) {
        // The line is fed even while the reflections are off, so it holds recent input when their
        // level is raised again.
        early.WriteBlock(x, n);
    } else {
        // The taps lie within the line (SetupEarlyReflections holds them there). A chunk is no
        // longer than the line less the longest tap, so no sample written in a chunk takes the
        // place of one its taps read.
        const float* const buffer = early.m_pBuffer;
        const int64_t length = early.m_lLength;
        int64_t chunk = length - m_lLongestTap;
        if (chunk < 1) chunk = 1;
        for (int a = 0; a < n;) {
            const int c = (int)(n - a < chunk ? n - a : chunk);
            // Tap k of the chunk's sample a + o reads (first - tap + o) modulo the length.
            const int64_t first = early.m_pWrite - buffer;
            // Written before the taps are read, because a tap shorter than the chunk needs samples
            // of this same chunk.
            early.WriteBlock(x + a, c);
            for (int k = 0; k < m_iTaps; k++) {
                int64_t l = first - m_lTapLeft[k], r = first - m_lTapRight[k];
                if (l < 0) l += length;
                if (r < 0) r += length;
                AccumulateTap(sumL + a, buffer, length, l, m_fTapGainLeft[k], c);
                AccumulateTap(sumR + a, buffer, length, r, m_fTapGainRight[k], c);
            }
            a += c;
        }
        for (int i = 0; i < n; i++) {
            sumL[i] = e * sumL[i];
            sumR[i] = e * sumR[i];
        }
    }
    const float delay = kDiffuserSeconds * m_fBuiltRate;
    if (!m_Diffuser[0].m_pBuffer || !m_Diffuser[1].m_pBuffer || (place && !std::isfinite(delay))) {
        for (int i = 0; i < n; i++) {
            if (place) PlaceDiffusers();
            earlyLeft[i] = m_Diffuser[0].Process(sumL[i]);
            earlyRight[i] = m_Diffuser[1].Process(sumR[i]);
        }
    } else if (place) {
        // The coefficient PlaceDiffusers sets.
        m_Diffuser[0].m_fCoefficient = m_Diffuser[1].m_fCoefficient = 0.8f;
        DiffusePair<true>(m_Diffuser[0], m_Diffuser[1], sumL, sumR, earlyLeft, earlyRight, n, delay);
    } else {
        DiffusePair<false>(m_Diffuser[0], m_Diffuser[1], sumL, sumR, earlyLeft, earlyRight, n, delay);
    }
}

// Reads lines g to g + 3 for n samples, damps them and leaves them interleaved: out[4 i + k] is
// line g + k. kMoving takes the coefficients of each sample from ca and cb, in rows of kMaxLines,
// instead of the fixed ones in m_Damp. out must lie on a 16-byte boundary.
template <bool kMoving>
void AFdnReverb::ReadGroup(int g, int n, float* out, const float* ca, const float* cb)
{
    using namespace fx4;
    DampBlock& d = m_Damp[g >> 2];
    MSVRAP1ModDelayLine* const line = m_Line + g;
    F4 a = Load(d.a), b = Load(d.b);
    F4 s = Load(d.state);
    const bool modulated = g < m_iModulated;
    const bool fast = modulated && line[0].m_pBuffer && line[1].m_pBuffer && line[2].m_pBuffer && line[3].m_pBuffer;
    int i = 0;
    while (i < n) {
        if (fast) {
            // Samples before a line steps its oscillator or its read wraps: each reads the next
            // two samples, interpolated by the allpass (y = x0 + f (x1 - previous y)).
            int64_t run = n - i;
            for (int k = 0; k < 4; k++) {
                // With a period of 50 and a counter at 47 two samples can be taken together, and
                // the next one steps the oscillator through Read. The run also stops one short of
                // the buffer's end, since each output reads one sample ahead.
                const int64_t toStep = line[k].m_lLfoPeriod - 1 - line[k].m_iCounter;
                const int64_t toWrap = line[k].m_pEnd - line[k].m_pRead - 1;
                if (toStep < run) run = toStep;
                if (toWrap < run) run = toWrap;
            }
            if (run > 0) {
                const float* const p0 = line[0].m_pRead;
                const float* const p1 = line[1].m_pRead;
                const float* const p2 = line[2].m_pRead;
                const float* const p3 = line[3].m_pRead;
                const F4 f = Set(line[0].m_fFraction, line[1].m_fFraction, line[2].m_fFraction, line[3].m_fFraction);
                F4 y = Set(line[0].m_fPrevious, line[1].m_fPrevious, line[2].m_fPrevious, line[3].m_fPrevious);
                F4 x0 = Set(p0[0], p1[0], p2[0], p3[0]);
                float* o = out + 4 * i;
                for (int t = 0; t < (int)run; t++) {
                    const F4 x1 = Set(p0[t + 1], p1[t + 1], p2[t + 1], p3[t + 1]);
                    y = Add(x0, Mul(f, Sub(x1, y)));
                    x0 = x1;
                    if (kMoving) {
                        a = Load(ca + kMaxLines * (i + t) + g);
                        b = Load(cb + kMaxLines * (i + t) + g);
                    }
                    // Damping: v = A y - B s, s = v.
                    s = Sub(Mul(a, y), Mul(b, s));
                    Store(o, s);
                    o += 4;
                }
                alignas(16) float last[4];
                Store(last, y);
                for (int k = 0; k < 4; k++) {
                    // The lines are left as if they had been read one sample at a time. The read
                    // pointer needs no wrap, since the run stopped before the buffer's end.
                    line[k].m_fPrevious = last[k];
                    line[k].m_pRead += run;
                    line[k].m_iCounter += (int)run;
                }
                i += (int)run;
                continue;
            }
        }
        // One sample line by line: an oscillator step, a read wrap, a line without a buffer.
        float r[4];
        if (modulated) {
            for (int k = 0; k < 4; k++) r[k] = line[k].Read();
        } else {
            for (int k = 0; k < 4; k++) r[k] = line[k].ReadUnmodulated();
        }
        if (kMoving) {
            a = Load(ca + kMaxLines * i + g);
            b = Load(cb + kMaxLines * i + g);
        }
        s = Sub(Mul(a, Set(r[0], r[1], r[2], r[3])), Mul(b, s));
        Store(out + 4 * i, s);
        i++;
    }
    Store(d.state, s);
}

// Turns moving decay and damping signals into coefficient rows for ReadGroup, one row of kMaxLines
// floats per sample. It goes through the ordinary setters, so afterwards the reverb stands at the
// settings of the last sample. damping may be null, which leaves it as it is; a and b need 16-byte
// alignment and room for n rows.
void AFdnReverb::MoveGains(const float* decay, const float* damping, int n, float* a, float* b)
{
    using namespace fx4;
    for (int j = 0; j < n; j++) {
        if (damping) SetDamping(damping[j], 0.0f);
        SetDecayTime(decay[j]);
        for (int g = 0; g < m_iLines; g += 4) {
            Store(a + kMaxLines * j + g, Load(m_Damp[g >> 2].a));
            Store(b + kMaxLines * j + g, Load(m_Damp[g >> 2].b));
        }
    }
}

// Tells whether two reverbs stand at the same gains and would get the same ones from the same
// settings, so that one can take the other's result by TakeGains. Values are compared by their
// bits, which differs from ==: 0 and -0 are unlike, while a NaN equals its own copy.
bool AFdnReverb::GainsLike(const AFdnReverb& o) const
{
    const float mine[5] = {m_fBuiltRate, m_fDamping, m_fDecay, m_fLastDamping, m_fLastDecay};
    const float theirs[5] = {o.m_fBuiltRate, o.m_fDamping, o.m_fDecay, o.m_fLastDamping, o.m_fLastDecay};
    if (m_iLines != o.m_iLines || std::memcmp(mine, theirs, sizeof mine) != 0) return false;
    const size_t lines = sizeof(float) * (size_t)m_iLines;
    if (std::memcmp(m_iPrime, o.m_iPrime, sizeof(int) * (size_t)m_iLines) != 0 ||
        std::memcmp(m_fGain, o.m_fGain, lines) != 0 || std::memcmp(m_fPole, o.m_fPole, lines) != 0)
        return false;
    for (int g = 0; g < m_iLines; g += 4)
        if (std::memcmp(m_Damp[g >> 2].a, o.m_Damp[g >> 2].a, sizeof m_Damp[0].a) != 0 ||
            std::memcmp(m_Damp[g >> 2].b, o.m_Damp[g >> 2].b, sizeof m_Damp[0].b) != 0)
            return false;
    return true;
}

// Copies settings, gains and coefficients but not the damping filters' state, which belongs to
// each reverb's own signal. Rate and prime lengths are not copied, so they must match already, as
// GainsLike checks.
void AFdnReverb::TakeGains(const AFdnReverb& o)
{
    m_fDamping = o.m_fDamping;
    m_fDecay = o.m_fDecay;
    m_fLastDamping = o.m_fLastDamping;
    m_fLastDecay = o.m_fLastDecay;
    std::memcpy(m_fGain, o.m_fGain, sizeof m_fGain);
    std::memcpy(m_fPole, o.m_fPole, sizeof m_fPole);
    for (int g = 0; g < kMaxLines / 4; g++) {
        std::memcpy(m_Damp[g].a, o.m_Damp[g].a, sizeof m_Damp[g].a);
        std::memcpy(m_Damp[g].b, o.m_Damp[g].b, sizeof m_Damp[g].b);
    }
}

// A longer n is cut to kPiece, so the caller must split its block. All lines are read first, then
// the outputs and the spread are formed, and only at the end are the lines written. x is read
// again in that last step, so left and right must not overlap it.
void AFdnReverb::Render(const float* x, int n, float* left, float* right, const float* movedA, const float* movedB)
{
    using namespace fx4;
    if (n < 1) return;
    if (n > kPiece) n = kPiece;
    const int lines = m_iLines;
    const bool moving = movedA && movedB;

    alignas(16) float earlyL[kPiece], earlyR[kPiece];
    RenderEarly(x, n, earlyL, earlyR, moving);

    // The damped line outputs, one row per line.
    alignas(16) float y[kMaxLines][kPiece];
    alignas(16) float group[4 * kPiece];
    for (int g = 0; g < lines; g += 4) {
        if (moving)
            ReadGroup<true>(g, n, group, movedA, movedB);
        else
            ReadGroup<false>(g, n, group, nullptr, nullptr);
        int i = 0;
        for (; i + 4 <= n; i += 4) {
            F4 v0 = Load(group + 4 * i), v1 = Load(group + 4 * i + 4);
            F4 v2 = Load(group + 4 * i + 8), v3 = Load(group + 4 * i + 12);
            // group holds four lines per sample; the transpose makes that four samples per line,
            // so that v1 becomes samples i to i + 3 of line g + 1.
            Transpose(v0, v1, v2, v3);
            Store(&y[g][i], v0);
            Store(&y[g + 1][i], v1);
            Store(&y[g + 2][i], v2);
            Store(&y[g + 3][i], v3);
        }
        for (; i < n; i++)
            for (int k = 0; k < 4; k++) y[g + k][i] = group[4 * i + k];
    }

    // Outputs and the Householder spread, four samples side by side: each sample adds the lines
    // in order, as one sample alone would.
    const float e = m_fEarly;
    alignas(16) float spread[kPiece];
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const F4 xv = LoadU(x + i);
        const F4 el = Load(earlyL + i), er = Load(earlyR + i);
        // The early part enters twice, at 0.8 here and in full after the lines, 1.8 in all. The
        // scalar loop below adds in the same order, so that leftover samples are summed alike.
        F4 outL = Add(Mul(Set1(1.0f - e), xv), Mul(Set1(0.8f), el));
        F4 outR = Add(Mul(Set1(1.0f - e), xv), Mul(Set1(0.8f), er));
        F4 sum = Set1(0.0f);
        for (int j = 0; j < lines; j++) {
            const F4 v = Load(&y[j][i]);
            outL = Add(outL, Mul(Set1(m_fSignLeft[j]), v));
            outR = Add(outR, Mul(Set1(m_fSignRight[j]), v));
            sum = Add(sum, v);
        }
        Store(spread + i, Mul(Mul(sum, Set1(m_fMix)), Set1(m_fWeight)));
        StoreU(left + i, Add(outL, el));
        StoreU(right + i, Add(outR, er));
    }
    for (; i < n; i++) {
        float outL = (1.0f - e) * x[i] + 0.8f * earlyL[i];
        float outR = (1.0f - e) * x[i] + 0.8f * earlyR[i];
        float sum = 0.0f;
        for (int j = 0; j < lines; j++) {
            outL += m_fSignLeft[j] * y[j][i];
            outR += m_fSignRight[j] * y[j][i];
            sum += y[j][i];
        }
        spread[i] = sum * m_fMix * m_fWeight;
        left[i] = outL + earlyL[i];
        right[i] = outR + earlyR[i];
    }

    // Line j's output and the spread feed line j - 1 (j - 2 in mode 2), with the input.
    const int step = m_iMode == 2 ? 2 : 1;
    for (int j = 0; j < lines; j++) {
        int to = j - step;
        if (to < 0) to += lines;
        MSVRAP1ModDelayLine& line = m_Line[to];
        if (!line.m_pBuffer) continue;
        const float* const row = y[j];
        float* w = line.m_pWrite;
        for (int k = 0; k < n;) {
            const int64_t room = line.m_pEnd - w;
            const int run = (int)(n - k < room ? n - k : room);
            int t = 0;
            for (; t + 4 <= run; t += 4)
                StoreU(w + t, Add(Add(LoadU(row + k + t), LoadU(spread + k + t)), LoadU(x + k + t)));
            for (; t < run; t++) w[t] = (row[k + t] + spread[k + t]) + x[k + t];
            k += run;
            w += run;
            if (w >= line.m_pEnd) w -= line.m_lLength;
        }
        line.m_pWrite = w;
    }
}

// The last stage for one sample: on entry left and right hold the network's output, on return the
// finished mix. The pre-delays' last outputs are fed back into them, which repeats the reverb at
// the pre-delay's spacing. The fade is used before it advances, the other ramps after.
void AFdnReverb::ApplyOutputStage(float* left, float* right, float dryLeft, float dryRight, bool useStereoGains)
{
    m_Wet.Advance();
    const float wet = m_Wet.m_fValue;
    const float inL = *left + m_fFeedback * m_Pre[0].m_fLastOutput;
    const float inR = *right + m_fFeedback * m_Pre[1].m_fLastOutput;
    const float fade = m_Fade.m_fValue;
    float l = fade * 0.25f * wet * m_Pre[0].Process(inL);
    float r = fade * 0.25f * wet * m_Pre[1].Process(inR);
    m_Fade.Advance();

    m_Pan.Advance();
    float gainL, gainR;
    PanGains(m_Pan.m_fValue, &gainL, &gainR);
    l *= gainL;
    r *= gainR;

    m_Dry.Advance();
    const float dry = m_Dry.m_fValue;
    if (useStereoGains) {
        l = dryLeft * dry * m_fStereoGain[0] + l;
        r = dryRight * dry * m_fStereoGain[1] + r;
    } else {
        l = dryLeft * dry + l;
        r = dryRight * dry + r;
    }
    *left = l;
    *right = r;
}

// True when no unit has a coefficient update pending. FilterBlock relies on this, since it uses
// the coefficients as they stand for the whole block.
bool AFdnReverb::FiltersRest() const
{
    for (const KShelfSection& u : m_Unit)
        if (u.m_bChanged || u.m_GainRamp.m_iRemaining != 0 || u.m_iModeIndex != u.m_iLastModeIndex) return false;
    return true;
}

// Does the work of FilterInput for a whole block once FiltersRest holds. Both inputs are read
// before the outputs of the same sample are written, so a and b may be the input buffers
// themselves. With the filter off the samples are copied and the units' histories stand still.
void AFdnReverb::FilterBlock(const float* inA, const float* inB, float* a, float* b, int n)
{
    if (!m_bFilter) {
        for (int i = 0; i < n; i++) {
            a[i] = inA[i];
            b[i] = inB[i];
        }
        return;
    }
    // The units' coefficients and histories in locals; each sample as KShelfSection::Process, in
    // the order FilterInput runs them.
    struct Unit {
        float b0, b1, b2, a1, a2, x1, x2, y1, y2;
        explicit Unit(const KShelfSection& u)
            : b0(u.m_fB0), b1(u.m_fB1), b2(u.m_fB2), a1(u.m_fA1), a2(u.m_fA2), x1(u.m_fX1), x2(u.m_fX2), y1(u.m_fY1),
              y2(u.m_fY2)
        {
        }
        float Process(float x)
        {
            const float y = b0 * x + b1 * x1 + b2 * x2 - (a1 * y1 + a2 * y2);
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            return y;
        }
        void Keep(KShelfSection& u) const
        {
            u.m_fX1 = x1;
            u.m_fX2 = x2;
            u.m_fY1 = y1;
            u.m_fY2 = y2;
        }
    };
    Unit lowA(m_Unit[kLowA]), lowB(m_Unit[kLowB]), highA(m_Unit[kHighA]), highB(m_Unit[kHighB]);
    for (int i = 0; i < n; i++) {
        const float la = lowA.Process(inA[i]);
        const float lb = lowB.Process(inB[i]);
        a[i] = highA.Process(la);
        b[i] = highB.Process(lb);
    }
    lowA.Keep(m_Unit[kLowA]);
    lowB.Keep(m_Unit[kLowB]);
    highA.Keep(m_Unit[kHighA]);
    highB.Keep(m_Unit[kHighB]);
}

// OutputBlock reads each ramp once for the whole block, so it matches ApplyOutputStage only while
// none of them glides. A negative count is at rest as well.
bool AFdnReverb::OutputRests() const
{
    return m_Wet.m_iRemaining <= 0 && m_Fade.m_iRemaining <= 0 && m_Pan.m_iRemaining <= 0 && m_Dry.m_iRemaining <= 0;
}

// The block form of ApplyOutputStage for gains that stand still. With place the pre-delay read
// points are set again before each sample, as PlacePredelays would do.
void AFdnReverb::OutputBlock(float* left, float* right, const float* dryLeft, const float* dryRight, int n,
                             bool useStereoGains, bool place)
{
    if (n < 1) return;
    // A count of -1 becomes 0. For the fade this matters later, as RestartFade jumps to full level
    // at -1 and glides otherwise.
    for (KRamp* r : {&m_Wet, &m_Fade, &m_Pan, &m_Dry})
        if (r->m_iRemaining < 0) r->m_iRemaining = 0;
    // Multiplied in the order of ApplyOutputStage, so that both forms round alike.
    const float gain = m_Fade.m_fValue * 0.25f * m_Wet.m_fValue;
    float gainL, gainR;
    PanGains(m_Pan.m_fValue, &gainL, &gainR);
    const float dry = m_Dry.m_fValue;
    const float feedback = m_fFeedback;
    const float sgL = m_fStereoGain[0], sgR = m_fStereoGain[1];
    KDLine& preL = m_Pre[0];
    KDLine& preR = m_Pre[1];
    if (!preL.m_pBuffer || !preR.m_pBuffer) {
        for (int i = 0; i < n; i++) {
            if (place) PlacePredelays();
            ApplyOutputStage(left + i, right + i, dryLeft[i], dryRight[i], useStereoGains);
        }
        return;
    }
    const float delayL = preL.HeldDelay(PredelayOf(0)), delayR = preR.HeldDelay(PredelayOf(1));
    // Both pre-delay lines in locals, each sample as KDLine::Process.
    KLineRun rl(preL), rr(preR);
    for (int i = 0; i < n; i++) {
        if (place) {
            preL.ReadAt(rl.write, delayL, &rl.read, &rl.fraction);
            preR.ReadAt(rr.write, delayR, &rr.read, &rr.fraction);
            rl.complement = 1.0f - rl.fraction;
            rr.complement = 1.0f - rr.fraction;
        }
        const float inL = left[i] + feedback * rl.last;
        const float inR = right[i] + feedback * rr.last;
        float l = gain * rl.Process(inL);
        float r = gain * rr.Process(inR);
        l *= gainL;
        r *= gainR;
        if (useStereoGains) {
            l = dryLeft[i] * dry * sgL + l;
            r = dryRight[i] * dry * sgR + r;
        } else {
            l = dryLeft[i] * dry + l;
            r = dryRight[i] * dry + r;
        }
        left[i] = l;
        right[i] = r;
    }
    rl.PutBack(preL, place);
    rr.PutBack(preR, place);
}
