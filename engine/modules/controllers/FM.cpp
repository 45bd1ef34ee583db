/*
 * Runs a modulating oscillator, the operator, whose signal either drives the frequency or phase of
 * the machines at its input or is the output itself. GetData ramps the parameters, follows pitch
 * and notes, renders the operator into m_pOperator, hands that buffer upstream and only then pulls
 * the input. Phase, filter and shape state stay in members between blocks, so the oscillator runs
 * on until Reset or a note restarts it. For the exponential modes, ComputeExpDepth derives the
 * depth and, from mean tables built once and shared by the modules, the offset that holds the
 * average frequency.
 */
#include "FM.h"

#include <cmath>
#include <cstring>
#include <new>

#include "CosPair.h"
#include "FastMath.h"
#include "HostTiming.h"
#include "MidiEvents.h"
#include "ControllerUtil.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "Tables.h"
#include "modules/modulators/ModulatorUtil.h"

namespace {

// The modulation slots 0 ... 7.
enum { kSlotRatio, kSlotIndex, kSlotFreq, kSlotPhase, kSlotExtMod, kSlotExtMix, kSlotPolar, kSlotFeedback };

// kHQ must equal 1 << kHQLog2: GetData multiplies by one, shifts by the other and uses os - 1 as a
// bit mask.
constexpr int kHQ = 16;
constexpr int kHQLog2 = 4;
constexpr int kNoteTableEntries = 256;
// Note 60 reaches this same entry through the 24 that GetData adds to note numbers.
constexpr int kDefaultNoteEntry = 84;   // 65.4064 Hz, the operator's pitch without notes or pitch
constexpr double kPi = 3.14159265358979323846;

// The saved order. "DC" follows "AA" in the list.
constexpr ParamTableRow kParams[] = {
    Param(&CFM::m_pRatio, "Ratio", "C/M Ratio", kParamKnob, -1.0f, 1.0f, 0.0f),
    Param(&CFM::m_pFreq, "Freq", "ModFreq", kParamKnob | kParamRangeIndex | kParamPower | kParamOfferLinear, -1.0f,
          1.0f, 0.0f)
        .Display(kDisplayPitchMapped, 0.0f, 1200.0f)
        .RangeScale(0.083333336f)
        .Range(kRangeKindSemitones)
        .Scale(kScaleKindSnap)
        .NoClamp(),
    Param(&CFM::m_pModIndex, "ModIndex", "ModIndex", kParamKnob | kParamRangeIndex | kParamMidiAmounts, 0.0f, 1.0f,
          0.0f)
        .Range(kRangeKindVoices)
        .Events(),
    Param(&CFM::m_pPhase, "Phase", "ModPhase", kParamKnob, 0.0f, 1.0f, 0.5f).NoClamp(),
    Param(&CFM::m_pTrig, "Trig", "Trigger", kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CFM::m_pHarm, "Harm", "Harmonic", kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CFM::m_pWave, "Wave", "Waveform", kParamKindSwitch, 0.0f, 4.0f, 4.0f),
    Param(&CFM::m_pAA, "AA", "Antialiasing", kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CFM::m_pDC, "DC", "DC Block", kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CFM::m_pAdv, "Adv", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CFM::m_pExtMod, "ExtMod", nullptr, kParamKnob, -1.0f, 1.0f, 0.0f).NoClamp(),
    Param(&CFM::m_pExtMix, "ExtMix", nullptr, kParamKnob, 0.0f, 1.0f, 0.0f),
    Param(&CFM::m_pPolar, "Polar", "Polarity", kParamKnob, 0.0f, 1.0f, 0.0f),
    Param(&CFM::m_pFeedback, "Feedback", nullptr, kParamKnob, -1.0f, 1.0f, 0.0f),
    Param(&CFM::m_pMode, "Mode", nullptr, kParamKindSwitch, 0.0f, 5.0f, 0.0f),
    Param(&CFM::m_pTZ, "TZ", "FM Through-Zero", kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CFM::m_pIni, "Ini", "Phase Init", kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CFM::m_pExS, "ExS", "Exp Sync", kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CFM::m_pHQ, "HQ", "HQ", kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CFM::m_pPMF, "PMF", "PM Feedback", kParamKindSwitch, 0.0f, 1.0f, 1.0f),
};

// The comparison is exact, so a switch is on at 1.0 alone; 0.99 reads as off.
bool On(const CParam* p)
{
    return p->m_fValue == 1.0f;
}

// The operator's own shapes over one cycle (the half-rate sine pair of the render loop, in the
// limit of small increments), as functions of the half-rate angle t in [0, pi).
double ShapeSquare(double t)
{
    // This is the derivative of ShapeTriangle times 0.21 * kPi. GetData takes a difference times
    // 0.21 / increment while the half-rate angle moves by kPi * increment per sample, so the two
    // agree for small increments.
    const double s = std::sin(t), c = std::cos(t);
    return 0.21 * kPi * (std::copysign(1.0, s) * c + std::copysign(1.0, c) * s);
}
double ShapeSaw(double t)
{
    // The negated derivative of |sin - cos| at the same scale. Its values spread evenly about 0,
    // so kWaveRamp, the same shape negated, shares this table.
    const double s = std::sin(t), c = std::cos(t);
    return -0.21 * kPi * std::copysign(1.0, s - c) * (c + s);
}
double ShapeTriangle(double t)
{
    return std::fabs(std::sin(t)) - std::fabs(std::cos(t));
}

// Averages e^(x w) over one cycle of each shape w and stores the average divided by a closed form:
// cosh(x) for the square, sinh(x) / x for the other two. ComputeExpDepth multiplies the same
// closed form back in, so the two places must change together.
struct TableBuilder {
    FMMeanTables tables;
    TableBuilder()
    {
        constexpr int kSteps = 2048;
        // Static storage keeps 3 * 2048 doubles, 48 KiB, off the stack.
        static double w[3][kSteps];
        for (int i = 0; i < kSteps; i++) {
            // The half step puts samples at midpoints, so none lands on a jump of the shapes at a
            // multiple of kPi / 4.
            const double t = kPi * (i + 0.5) / kSteps;
            w[0][i] = ShapeSquare(t);
            w[1][i] = ShapeSaw(t);
            w[2][i] = ShapeTriangle(t);
        }
        double* out[3] = {tables.square, tables.saw, tables.triangle};
        for (int k = 0; k < kFMTableSize; k++) {
            // Entry k stands for a depth of k / kFMTableStepsPerOctave octaves; the factor ln 2
            // makes e^(x w) equal to 2^(depth w). At k = 0, x is 0 and sinh(x) / x would be 0 / 0,
            // hence the 1.0 below.
            const double x = k / kFMTableStepsPerOctave * 0.69314718055994531;
            for (int s = 0; s < 3; s++) {
                double sum = 0;
                for (int i = 0; i < kSteps; i++) sum += std::exp(x * w[s][i]);
                const double ideal = s == 0 ? std::cosh(x) : (x > 0 ? std::sinh(x) / x : 1.0);
                out[s][k] = sum / kSteps / ideal;
            }
        }
    }
};

// The one-pole coefficient of the feedback path for the operator frequency fm.
float FeedbackCoefficient(float fm, float rate)
{
    const float ratioToRate = std::fabs(fm) / rate;
    // The cap at half the rate keeps the coefficient at or above e^-pi, about 0.043. An fm of 0
    // gives 1, which holds the filter state still.
    return std::exp(-2.0f * 3.14159265f * (ratioToRate < 0.5f ? ratioToRate : 0.5f));
}

// Fast power of two of the pitch modules, kept on the parameter for a repeated exponent.
float CachedExp2(CParam* p, float d)
{
    if (!KRamp::SameBits(p->m_fExpKey, d)) {
        p->m_fExpKey = d;
        p->m_fExpValue = exp2a(d);
    }
    return p->m_fExpValue;
}

// The operator's samples are worked in stretches of this many (see GetData).
constexpr int kStretch = 64;

// What the first pass over a stretch leaves for the sines and the shapes.
struct OperatorStretch {
    // Angles are in radians. The cos array is not filled when the shape is the sine.
    double angle[kStretch], sin[kStretch], cos[kStretch];
    float f[kStretch], fm[kStretch], index[kStretch], polar[kStretch], ext[kStretch], mix[kStretch], slope[kStretch],
        depth[kStretch], sync[kStretch];
};

// The sines (and, when cosines is not null, the cosines) of count angles, two at a time.
void OperatorSines(const double* angles, double* sines, double* cosines, int count)
{
    if (g_bFMLibrarySine) {
        for (int k = 0; k < count; k++) {
            sines[k] = std::sin(angles[k]);
            if (cosines) cosines[k] = std::cos(angles[k]);
        }
        return;
    }
    // The k + 1 checks keep reads and writes inside count. With feedback, count is 1: the angle is
    // worked in both lanes and only lane 0 is stored.
    for (int k = 0; k < count; k += 2) {
        // An odd last angle is worked in both lanes.
        const __m128d x = k + 1 < count ? _mm_loadu_pd(angles + k) : _mm_set1_pd(angles[k]);
        alignas(16) double s[2], c[2];
        if (cosines) {
            __m128d sv, cv;
            SinCosPair(x, &sv, &cv);
            _mm_store_pd(s, sv);
            _mm_store_pd(c, cv);
            cosines[k] = c[0];
            if (k + 1 < count) cosines[k + 1] = c[1];
        } else {
            _mm_store_pd(s, SinPair(x));
        }
        sines[k] = s[0];
        if (k + 1 < count) sines[k + 1] = s[1];
    }
}

// Obeys the same switch as OperatorSines, so the cosine kept after a sine block comes from the
// same kind of routine as its sines.
double OperatorCosine(double angle)
{
    if (g_bFMLibrarySine) return std::cos(angle);
    alignas(16) double c[2];
    _mm_store_pd(c, CosPair(_mm_set1_pd(angle)));
    return c[0];
}

// count samples of from (none when null) into to, then zeros up to len.
void CopyPadded(float* to, const float* from, int count, int len)
{
    // A null source becomes all zeros. Otherwise count must lie in 0..len, as GetData ensures by
    // clipping the input length; a negative count would start the memset before the buffer.
    if (!from) count = 0;
    if (count > 0) std::memcpy(to, from, sizeof(float) * (size_t)count);
    if (len > count) std::memset(to + count, 0, sizeof(float) * (size_t)(len - count));
}

}   // namespace

// When set, OperatorSines and OperatorCosine use the standard library instead of the paired SSE2
// routines.
bool g_bFMLibrarySine = false;

const FMMeanTables& GetFMMeanTables()
{
    // The first call builds the tables and later ones only return them. The constructor of CFM
    // makes that call early, which keeps the long summation out of GetData.
    static const TableBuilder builder;
    return builder.tables;
}

double FMTableAt(const double* table, double u)
{
    if (!(u > 0)) u = 0;   // also NaN
    if (u > kFMTableSize - 1) u = kFMTableSize - 1;
    const int a = (int)u;
    // At the last entry b stays equal to a, so nothing past the table is read. Elsewhere the
    // result is interpolated: u = 2.25 lies a quarter of the way from table[2] to table[3].
    const int b = a + 1 < kFMTableSize ? a + 1 : kFMTableSize - 1;
    const double f = u - a;
    return table[a] + (table[b] - table[a]) * f;
}

// The mean of e^(x sin t) over a cycle, which is why the sine shape needs no table. Two polynomial
// fits meet at |x| = 3.75: one in x squared below it, one in 3.75 / |x| scaled by e^|x| /
// sqrt(|x|) from there on. x = 0 gives 1.
double FMBesselI0(double x)
{
    const double ax = std::fabs(x);
    if (ax < 3.75) {
        const double t = x / 3.75, t2 = t * t;
        return 1.0 +
            t2 *
            (3.5156229 + t2 * (3.0899424 + t2 * (1.2067492 + t2 * (0.2659732 + t2 * (0.0360768 + t2 * 0.0045813)))));
    }
    const double t = 3.75 / ax;
    return std::exp(ax) / std::sqrt(ax) *
        (0.39894228 +
         t *
             (0.01328592 +
              t *
                  (0.00225319 +
                   t *
                       (-0.00157565 +
                        t *
                            (0.00916281 +
                             t * (-0.02057706 + t * (0.02635537 + t * (-0.01647633 + t * 0.00392377))))))));
}

// Maps -1..1 onto 1/32..32 with 1 in the middle. For r = 0.5, x is 15.5: the harmonic ratio is
// floor(17) = 17 and the free one 16.5. Negative r gives the reciprocal, so r = -1 yields 1/32
// either way.
float FMRatio(float r, bool harmonic)
{
    const float x = 31.0f * r;
    if (r >= 0.0f) return harmonic ? std::floor(x + 1.5f) : x + 1.0f;
    return harmonic ? 1.0f / std::floor(1.5f - x) : 1.0f / (1.0f - x);
}

// m_fIncrement and m_fSlopeScale start as a matching pair: 0.21 / 0.0009070295 is about 231.525,
// the relation GetData keeps up.
CFM::CFM()
    : m_pRatio(nullptr), m_pFreq(nullptr), m_pModIndex(nullptr), m_pPhase(nullptr), m_pHarm(nullptr), m_pWave(nullptr),
      m_pAA(nullptr), m_pDC(nullptr), m_pAdv(nullptr), m_pExtMod(nullptr), m_pExtMix(nullptr), m_pPolar(nullptr),
      m_pFeedback(nullptr), m_pMode(nullptr), m_pTZ(nullptr), m_pIni(nullptr), m_pExS(nullptr), m_pHQ(nullptr),
      m_pPMF(nullptr), m_pTrig(nullptr), m_pInputSignal(nullptr), m_pOperator(nullptr), m_fSlopeScale(231.525f),
      m_fIncrement(0.0009070295f)
{
    GetFMMeanTables();   // built once, on the first module's main thread
    // GetData passes the same eight lengths to SetSteps in each block, so a changed length must be
    // changed there too.
    m_RatioRamp.Init(64);
    m_IndexRamp.Init(32);
    m_FreqRamp.Init(256);
    m_PhaseRamp.Init(1024);
    m_ExtModRamp.Init(1024);
    m_ExtMixRamp.Init(256);
    m_PolarRamp.Init(1024);
    m_FeedbackRamp.Init(1024);

    MakeParams(kParams);

    // If the allocation fails the pointer stays null and GetData returns null from its first line.
    // The buffer is set up for kHQ because HQ can be switched on at any block.
    m_pOperator = new (std::nothrow) CSignalBuffer;
    if (m_pOperator) m_pOperator->Init(kBlockFrames, true, kHQ);

    m_iVersion = 2;
    m_bSource = 1;
    FinishModule("FM", "FM", kMachineStereoChoice | kMachineGenerator);
}

CFM::~CFM()
{
    delete m_pOperator;
}

void CFM::Load(CStorage* storage)
{
    CMachine::Load(storage);
    // Older patches stored the index with a four times smaller multiplier.
    if (m_iLoadedVersion <= 1 && m_pModIndex) {
        m_pModIndex->m_iRangeIndex = 0;
        m_pModIndex->SetValue(m_pModIndex->m_fValue * 0.25f);
    }
}

// Puts the sine pair at angle 0 and clears the shape history. GetData works on local copies and
// writes them back at its end, so its note restart sets the same values on the locals instead of
// calling this; keep the two alike.
void CFM::RestartOperator()
{
    m_fPhase = 0.0f;
    m_dCos = 1.0;
    m_dSin = 0.0;
    m_dRect = m_dRectPrev = m_dDiff = m_dDiffPrev = 0.0;
}

// The -1 memos match no real state. The next GetData therefore sets up the DC tracker afresh, and
// the first sample of an exponential mode calls ComputeExpDepth.
void CFM::Reset()
{
    CMachine::Reset();
    m_dNoteFreq = 0.0;
    m_fLastOut = m_fRatio = m_fIndex = m_fDcLevel = 0.0f;
    m_iHeldNotes = 0;
    m_fExtModCoef = m_fExtModState = m_fFeedbackCoef = m_fFeedbackState = 0.0f;
    RestartOperator();
    m_fExpDepth = 0.0f;
    m_fDcCoef = 0.0f;
    m_fDcState = 1.0f;
    m_iModeMemo = -1;
    m_fFeedbackIn = 0.0f;
    m_iDcMemo = -1;
    m_fPhaseOffset = 0.0f;
    m_fDepthKey = -1.0f;
    m_iDepthWave = -1;
    m_fMean = 1.0f;
    m_fExpSync = 0.0f;
}

// The exponential depth D of the exponential modes and the cycle mean M of 2^(D w).
void CFM::ComputeExpDepth(float ratio, float index, float polar, float im, int wave, bool expSync)
{
    const float y = ratio * index * im;
    const float unipolar = 1.0f - polar * 0.5f;
    // y is the peak deviation relative to the carrier. With polar at 0, d is chosen so that (2^d -
    // 2^-d) / 2 equals y: for y = 0.75 the logarithm is log2(0.75 + 1.25) = 1, and (2 - 0.5) / 2
    // is 0.75 again. Full polarity halves d to 0.5.
    const float d = std::fabs(index) > 0.000001f ? unipolar * std::log2(y + std::sqrt(y * y + 1.0f)) : unipolar * y;
    m_fExpDepth = d;
    if (d != 0.0f) {
        const double x = d * 0.69314718055994531;
        const FMMeanTables& t = GetFMMeanTables();
        const double u = d * kFMTableStepsPerOctave;
        double mean;
        // Each case restores the closed form that TableBuilder divided out. Dividing by x is
        // possible because d is not 0 here.
        switch (wave) {
        case kWaveSqr: mean = FMTableAt(t.square, u) * std::cosh(x); break;
        case kWaveTri: mean = FMTableAt(t.triangle, u) * (std::sinh(x) / x); break;
        case kWaveSaw:
        case kWaveRamp: mean = FMTableAt(t.saw, u) * (std::sinh(x) / x); break;
        default: mean = FMBesselI0(x); break;
        }
        // Moves the mean toward 1 as polar rises; at polar = 1 no offset remains.
        m_fMean = (float)(mean + (1.0 - mean) * polar);
    }
    // Added to 2^(D w), this offset brings the average factor back to 1. For a sine with d = 1 and
    // polar = 0 the mean is about 1.124, so the offset is about -0.124.
    m_fExpSync = expSync ? 1.0f - m_fMean : 0.0f;
}

CSignalBuffer* CFM::GetData(int n)
{
    if (!m_bParamsMade || !m_pOperator) return nullptr;
    if (CSignalBuffer* done = BeginProcess(n)) return done;
    // The order must follow the kSlot constants, because the loops below use one index for ramps,
    // mod and the bits of busy.
    KRamp* ramps[8] = {&m_RatioRamp,  &m_IndexRamp,  &m_FreqRamp,  &m_PhaseRamp,
                       &m_ExtModRamp, &m_ExtMixRamp, &m_PolarRamp, &m_FeedbackRamp};
    if (m_bSkippedBlock) {
        for (KRamp* r : ramps) r->SetIdle();
    }
    float* out = GetOutputBuffer(n);

    const float modeValue = m_pMode->m_fValue;
    // Converting a NaN or an out-of-range float to int is undefined, so such values become -1,
    // which is not a known mode and ends in cleared output.
    const int mode = modeValue >= 0.0f && modeValue < 2147483648.0f ? (int)modeValue : -1;
    if (mode != m_iModeMemo) {
        m_iModeMemo = mode;
        m_fDcState = 1.0f;
        m_fDcCoef = 0.0f;
        m_fDcLevel = 0.0f;
        m_fFeedbackIn = 0.0f;
    }
    const bool known = mode >= 0 && mode <= kModeModPM;
    // Oversampling is for the modes that drive the input. The Mod modes copy op[i] to out[i] one
    // for one and so need os = 1. The test relies on the order of the mode constants, with
    // kModeModLin after the FM and PM modes.
    const int os = On(m_pHQ) && mode < kModeModLin ? kHQ : 1;
    const int osLog2 = os == kHQ ? kHQLog2 : 0;
    const int total = n * os;
    // The buffer carries its own oversampling so that a receiver can map its sample positions. In
    // HQ a block of 100 frames becomes 1600 operator samples, unless the capacity is smaller.
    m_pOperator->m_iOversampling = os;
    m_pOperator->m_iOversamplingLog2 = osLog2;
    m_pOperator->m_iLength = total < m_pOperator->m_iCapacity ? total : m_pOperator->m_iCapacity;
    const int N = m_pOperator->m_iLength;
    float* op = m_pOperator->m_pLeft;

    const float waveValue = m_pWave->m_fValue;
    // A value outside 0..5, or a NaN, falls back to the sine.
    const int wave = waveValue >= 0.0f && waveValue < 5.0f ? (int)waveValue : kWaveSine;
    m_RatioRamp.SetSteps(64);
    m_IndexRamp.SetSteps(32);
    m_FreqRamp.SetSteps(256);
    m_PhaseRamp.SetSteps(1024);
    m_ExtModRamp.SetSteps(1024);
    m_ExtMixRamp.SetSteps(256);
    m_PolarRamp.SetSteps(1024);
    m_FeedbackRamp.SetSteps(1024);
    CMidiEvents* events = GetEvents();
    m_RatioRamp.SetTarget(GetParamSignal(kSlotRatio, m_pRatio, n));
    m_IndexRamp.SetTarget(GetParamSignal(kSlotIndex, m_pModIndex, n, events));
    m_FreqRamp.SetTarget(GetParamSignal(kSlotFreq, m_pFreq, n));
    m_PhaseRamp.SetTarget(GetParamSignal(kSlotPhase, m_pPhase, n));
    m_ExtModRamp.SetTarget(GetParamSignal(kSlotExtMod, m_pExtMod, n));
    m_ExtMixRamp.SetTarget(GetParamSignal(kSlotExtMix, m_pExtMix, n));
    m_PolarRamp.SetTarget(GetParamSignal(kSlotPolar, m_pPolar, n));
    m_FeedbackRamp.SetTarget(GetParamSignal(kSlotFeedback, m_pFeedback, n));
    const float* mod[8];
    for (int s = 0; s < 8; s++) mod[s] = m_bParamModulated[s] ? m_pParamCursor[s] : nullptr;

    // Block constants.
    const float sr = (float)(g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate);
    const float rate = sr * (float)os;
    const float FS = m_pFreq->GetPitchRange();
    const int power = m_pFreq->m_iPower;
    // d is an exponent of two, so the steps are a cent, a semitone and an octave; 0 turns snapping
    // off.
    const float snap = power == 1 ? 1.0f / 1200.0f : power == 2 ? 1.0f / 12.0f : power == 3 ? 1.0f : 0.0f;
    // Overwriting the key makes the first CachedExp2 call of the block work out its power again,
    // unless d is itself -1000.
    m_pFreq->m_fExpKey = -1000.0f;
    const bool linearFreq = (m_pFreq->m_iFlags2 & 0x08) != 0;
    m_fExtModCoef = std::exp(sr * -3.1415925f / (sr * (float)os));
    const bool feedback = mod[kSlotFeedback] || m_pFeedback->m_fValue != 0.0f;
    const float IM = m_pModIndex->GetPitchRange();
    const bool trig = On(m_pTrig), harm = On(m_pHarm), dc = On(m_pDC), tz = On(m_pTZ), ini = On(m_pIni),
               expSync = On(m_pExS), pmf = On(m_pPMF);
    const bool expMode = mode == kModeFMExp || mode == kModeModExp;
    // Toggling the switch starts the tracker at its resting level: 1 in the exponential modes,
    // where it follows a factor around 1, and 0 in the others.
    if ((int)dc != m_iDcMemo) {
        m_fDcState = m_fDcLevel = expMode ? 1.0f : 0.0f;
        m_iDcMemo = dc;
    }
    m_fExpSync = expSync ? 1.0f - m_fMean : 0.0f;
    // Counts operator samples down to the next event, so an offset of 5 frames in HQ is 80. The
    // largest int stands for no event.
    int next = events ? events->GetNextEventOffset(m_iEventCursor, 0, n, true) * os : 0x7FFFFFFF;
    // Without the trigger the last note is forgotten and the operator falls back to the default
    // pitch, unless a pitch is received.
    if (!trig) m_dNoteFreq = 0.0;

    // The received pitch, read at (output sample << its log2).
    const controllers::ReceivedSignal pitch(m_pPitchSignal, m_bHasPitchSignal != 0);
    const float defaultHz = (float)g_dNoteFreqTable[kDefaultNoteEntry];
    const float nyquist = rate * 0.5f;

    // aliasScale starts at 1 and can only fall within the block, so the index is not raised again
    // partway. prevK = -1 matches no real value and forces the first DC coefficient to be
    // computed.
    float lastF = 0.0f, aliasScale = 1.0f, fm = 0.0f, prevK = -1.0f;
    bool recompute = true;
    // The ramps that move or follow a signal; a ramp at rest without one stays as it is.
    unsigned busy = 0;
    for (int s = 0; s < 8; s++)
        if (mod[s] || ramps[s]->m_iRemaining != 0) busy |= 1u << s;
    // The operator's running state, in locals through the loop and written back after it.
    float phase = m_fPhase, increment = m_fIncrement, phaseOffset = m_fPhaseOffset;
    double sn = m_dSin, cs = m_dCos, rect = m_dRect, rectPrev = m_dRectPrev, diff = m_dDiff, diffPrev = m_dDiffPrev;
    float fbState = m_fFeedbackState, fbIn = m_fFeedbackIn, dcState = m_fDcState, dcLevel = m_fDcLevel;
    float lastOut = m_fLastOut;
    // The sine alone needs no cosine of its angle: the last angle's cosine is taken once at the
    // end, for a later block with another shape.
    const bool sineOnly = wave == kWaveSine;
    double lastAngle = 0.0;
    bool feedbackDue = false;
    float feedbackFm = 0.0f;
    const bool slopeUsed = wave == kWaveSaw || wave == kWaveSqr || wave == kWaveRamp;
    float slopeScale = m_fSlopeScale;

    // The loop runs in stretches: first the parameters, notes, frequencies and phase angles of a
    // stretch, then the sines (and cosines) of all its angles at once, then the shapes, blend,
    // DC blocker and output. With feedback the phase depends on the last sample's shape, so a
    // stretch is one sample long; a stretch ends before a sample with notes, so a note can only
    // restart the operator at the first sample of one.
    const int stretch = feedback ? 1 : kStretch;
    OperatorStretch st;
    for (int start = 0, count = 0; known && start < N; start += count) {
        count = N - start < stretch ? N - start : stretch;
        bool restart = false;
        for (int k = 0; k < count; k++) {
            // Ends the stretch just before a sample with events, which then opens the next one.
            // The k > 0 test is essential: without it such a sample would give a stretch of length
            // 0 and the outer loop would never advance.
            if (k > 0 && next == 0 && trig && events) {
                count = k;
                break;
            }
            const int i = start + k;
            const int j = i >> osLog2;
            if ((i & (os - 1)) == 0) {
                // Parameters, once per output sample.
                for (unsigned pending = busy; pending; pending &= pending - 1) {
                    const int s = __builtin_ctz(pending);
                    KRamp& r = *ramps[s];
                    // The modulated index is chased by its ramp, which smooths it; the other
                    // modulated slots take the cursor's value directly.
                    if (mod[s] && s == kSlotIndex) {
                        r.SetTarget(mod[s][j]);
                        if (r.m_iRemaining != 0) recompute = true;
                        r.Advance();
                    } else if (mod[s]) {
                        r.m_fValue = mod[s][j];
                        if (s == kSlotRatio) recompute = true;
                    } else {
                        // Tested before Advance so that the ramp's final step still triggers a
                        // recompute.
                        if (r.m_iRemaining != 0 && (s == kSlotRatio || s == kSlotIndex)) recompute = true;
                        r.Advance();
                        if (r.m_iRemaining == 0) busy &= ~(1u << s);
                    }
                }
                if (m_ExtMixRamp.m_fValue > 0.0f) {
                    m_fExtModState = (m_fExtModState - m_ExtModRamp.m_fValue) * m_fExtModCoef + m_ExtModRamp.m_fValue;
                    m_ExtModRamp.m_fValue = m_fExtModState;
                }
            }
            if (trig && events) {
                if (next == 0) {
                    // Handles all events that fall on this sample before going on.
                    do {
                        uint8_t d1 = 0, flags = 0, status = 0;
                        int8_t d2 = 0, kind = 0;
                        if (!events->GetEvent(m_iEventCursor, &d1, &d2, &kind, &flags, &status)) {
                            next = 0x7FFFFFFF;
                            break;
                        }
                        // The mask drops the MIDI channel, so 0x93 passes as a note-on. A velocity
                        // of 0 takes a held note off the count.
                        if ((status & 0xF0) == 0x90 && NoteEventForVoice(flags, kind, m_iVoiceNumber)) {
                            if (d2 > 0) {
                                // Note 60 gives entry 84; high numbers stop at the last entry,
                                // 255.
                                const int entry = d1 + 24 < kNoteTableEntries ? d1 + 24 : kNoteTableEntries - 1;
                                m_dNoteFreq = g_dNoteFreqTable[entry];
                                // Must be tested before m_iHeldNotes is raised. With bit 0 of
                                // flags set, the phase restarts only if no note is held.
                                if (ini && (!(flags & 1) || m_iHeldNotes <= 0)) {
                                    phase = 0.0f;   // the rest of the restart with the shapes
                                    restart = true;
                                }
                                m_iHeldNotes++;
                            } else {
                                m_iHeldNotes--;
                            }
                        }
                        next = events->GetNextEventOffset(m_iEventCursor, j, n, true) * os;
                    } while (next == 0);
                } else {
                    next--;
                }
            }

            float f;
            // A received pitch takes precedence over notes, and notes over the default.
            if (pitch.Present()) {
                f = pitch.At(i, osLog2);
            } else {
                f = trig && m_dNoteFreq != 0.0 ? (float)m_dNoteFreq : defaultHz;
            }

            const float R = m_RatioRamp.m_fValue, I = m_IndexRamp.m_fValue, P = m_PolarRamp.m_fValue;
            if (recompute || f != lastF) {
                m_fRatio = FMRatio(R, harm);
                fm = m_fRatio * f;
                // Limits the index by the room between f and half the rate. With nyquist = 24000
                // and f = fm = 1000 it is 23000 / 1500 - 1, about 14.3, so I * IM = 20 is scaled
                // by about 0.72. The negated test below also turns a NaN into 0.
                float limit = (nyquist - f) / (1.5f * fm) - 1.0f;
                if (!(limit > 0.0f)) limit = 0.0f;
                if (I * IM > limit) {
                    const float scale = limit / (I * IM + 1e-7f);
                    if (scale < aliasScale) aliasScale = scale;
                }
                m_fIndex = I * aliasScale;
                // Without feedback in this block the coefficient is only kept: taken once at the end.
                if (feedback)
                    m_fFeedbackCoef = FeedbackCoefficient(fm, rate);
                else
                    feedbackDue = true;
                feedbackFm = fm;
                if (expMode) {
                    // The key combines the inputs of the depth, so the logarithm and table lookup
                    // run only when it or the shape changes.
                    const float key = m_fRatio * I * (1.0f - P * 0.5f) * IM;
                    if (key != m_fDepthKey || wave != m_iDepthWave) {
                        m_fDepthKey = key;
                        m_iDepthWave = wave;
                        ComputeExpDepth(m_fRatio, I, P, IM, wave, expSync);
                    }
                }
                lastF = f;
            } else {
                fm = m_fRatio * lastF;
            }
            if ((i & (os - 1)) == 0) recompute = false;

            // Operator frequency.
            float d = m_FreqRamp.m_fValue * FS;
            // fmod keeps the sign of d, so snapping goes toward zero: with semitone steps 0.30
            // becomes 0.25 and -0.30 becomes -0.25.
            if (snap > 0.0f) d -= std::fmod(d, snap);
            float fop = linearFreq ? fm + fm * FS * d : fm * CachedExp2(m_pFreq, d);

            float po = 0.0f;
            if (feedback) {
                // A one-pole filter that moves the state toward fbIn, which the shape pass of the
                // previous sample left behind; this is what forces stretches of one sample.
                fbState = (fbState - fbIn) * m_fFeedbackCoef + fbIn;
                const float fb = fbState * m_FeedbackRamp.m_fValue;
                if (pmf)
                    po = fb * 0.1575634f;
                else
                    fop += fop * 0.99f * fb;
            }

            if (mode != kModePM && !tz && fop < 0.0f) fop = 0.0f;
            if (fop > nyquist - 1.0f) fop = nyquist - 1.0f;
            float inc = fop / rate;
            if (!(inc >= -1.0f)) inc = -1.0f;   // also NaN
            if (inc > 1.0f) inc = 1.0f;
            increment = inc;
            if (slopeUsed) {
                const float magnitude = std::fabs(inc);
                // The saw, square and ramp are differences between neighbouring samples and shrink
                // with the increment; this factor evens out their height. It uses inc before the
                // halving below: 0.01 gives 21. The floor avoids a division by zero.
                slopeScale = 0.21f / (magnitude > 1e-20f ? magnitude : 1e-20f);
            }

            // The angle of the sine, or of the half-rate pair the other shapes are made of.
            float ph = po + m_PhaseRamp.m_fValue;
            phaseOffset = ph;
            if (!sineOnly) {
                // |sin|, |cos| and |sin - cos| repeat every half turn, so half speed gives one
                // shape cycle per operator cycle.
                inc *= 0.5f;
                ph *= 0.5f;
            }
            // Taken before the phase advances, so a restarted note begins at phase 0 plus its
            // offset.
            st.angle[k] = 2.0 * kPi * ((double)phase + (double)ph);
            phase += inc;
            if (phase >= 1.0f) phase -= 1.0f;
            if (phase < 0.0f) phase += 1.0f;
            // One wrap is enough as inc lies within -1..1, but a tiny negative phase plus 1 can
            // round to exactly 1.0f; that and a NaN end up as 0 here.
            if (!(phase >= 0.0f && phase < 1.0f)) phase = 0.0f;

            // Stored per sample because the members go on changing through this pass, while the
            // second pass needs the values as they were at sample k.
            st.f[k] = f;
            st.fm[k] = fm;
            st.index[k] = m_fIndex;
            st.polar[k] = P;
            st.ext[k] = m_ExtModRamp.m_fValue;
            st.mix[k] = m_ExtMixRamp.m_fValue;
            st.slope[k] = slopeScale;
            st.depth[k] = m_fExpDepth;
            st.sync[k] = m_fExpSync;
        }

        OperatorSines(st.angle, st.sin, sineOnly ? nullptr : st.cos, count);
        lastAngle = st.angle[count - 1];

        if (restart) {
            cs = 1.0;
            sn = 0.0;
            rect = rectPrev = diff = diffPrev = 0.0;
        }
        for (int k = 0; k < count; k++) {
            if (!sineOnly) {
                // rect and diff are built from the previous sample's sine and cosine before these
                // are replaced, so the other shapes trail the sine by one sample.
                rectPrev = rect;
                rect = std::fabs(sn - cs);
                diffPrev = diff;
                diff = std::fabs(sn) - std::fabs(cs);
                cs = st.cos[k];
            }
            sn = st.sin[k];

            double y;
            switch (wave) {
            case kWaveSaw: y = (rectPrev - rect) * st.slope[k]; break;
            case kWaveSqr: y = (diff - diffPrev) * st.slope[k]; break;
            case kWaveTri: y = diff; break;
            case kWaveRamp: y = (rect - rectPrev) * st.slope[k]; break;
            default: y = sn; break;
            }
            // Catches the jump after a restart, when rect and diff are 0 and the first difference
            // can be far too large. The negated test sends a NaN to -1.
            if (!(y >= -1.0)) y = -1.0;
            if (y > 1.0) y = 1.0;

            const float ext = st.ext[k], mix = st.mix[k], P = st.polar[k], index = st.index[k];
            const float v = (float)y + (ext - (float)y) * mix;
            // Averages the new sample with the earlier feedback input, which damps
            // sample-to-sample alternation in the loop.
            fbIn = (fbIn + v) * 0.5f;
            // P = 1 maps -1..1 onto 0..1, while P = 0 leaves v as it is.
            const float vp = v * (1.0f - P * 0.5f) + P * 0.5f;
            const float D = st.depth[k], X = st.sync[k], f = st.f[k], fmk = st.fm[k];

            float lp = 0.0f;
            if (dc) {
                const float afm = std::fabs(fmk);
                // The tracker's corner follows the operator frequency up to 2 Hz, so slow
                // modulation is not taken for DC as readily. tan is called only when the corner
                // changes.
                const float kk = (afm < 2.0f ? afm : 2.0f) / rate;
                if (kk != prevK) {
                    prevK = kk;
                    const float g = std::tan(3.14159265f * kk);
                    m_fDcCoef = g / (1.0f + g);
                }
                // Fed with v rather than vp, so in the linear modes the shift added by the
                // polarity is not removed as DC.
                const float in = expMode ? std::exp2(D * v) + X : index * v;
                lp = dcState + (in - dcState) * m_fDcCoef;
                // The trapezoidal one-pole update: the state moves by twice the distance from the
                // old state to lp.
                dcState = 2.0f * lp - dcState;
                dcLevel = expMode ? lp - 1.0f : lp;
            } else {
                dcLevel = 0.0f;
            }

            float o;
            switch (mode) {
            case kModeFMLin:
                o = f + (index * vp - lp) * fmk * IM;
                if (!tz && o < 0.0f) o = 0.0f;
                break;
            case kModeFMExp:
                // The bracket is a factor on f: with D * vp = 1, X = 0 and no DC block, 440
                // becomes 880. With the DC block, 1 - lp steers the average back to 1.
                o = f * (std::exp2(D * vp) + X + (dc ? 1.0f - lp : 0.0f));
                if (!tz && o < 0.0f) o = 0.0f;
                break;
            // fmod keeps the sign, so 1.3 becomes 0.3 and -1.3 becomes -0.3.
            case kModePM: o = std::fmod((index * vp - lp) * IM * 0.159155f, 1.0f); break;
            case kModeModLin: o = index * vp - lp; break;
            case kModeModExp: o = dc ? std::exp2(D * vp) - lp : std::exp2(D * vp) + X - 1.0f; break;
            default: o = (index * vp - lp) * IM * 0.159155f; break;
            }
            op[start + k] = o;
            lastOut = o;
        }
    }
    // With no samples rendered lastAngle is only its initial 0, and the kept cosine must not be
    // overwritten from it.
    if (sineOnly && known && N > 0) cs = OperatorCosine(lastAngle);
    if (feedbackDue) m_fFeedbackCoef = FeedbackCoefficient(feedbackFm, rate);
    // Keeps the slope scale in line with the increment even when the current shape did not use it.
    if (!slopeUsed && known && N > 0) {
        const float magnitude = std::fabs(increment);
        slopeScale = 0.21f / (magnitude > 1e-20f ? magnitude : 1e-20f);
    }
    m_fPhase = phase;
    m_fIncrement = increment;
    m_fPhaseOffset = phaseOffset;
    m_fSlopeScale = slopeScale;
    m_dSin = sn;
    m_dCos = cs;
    m_dRect = rect;
    m_dRectPrev = rectPrev;
    m_dDiff = diff;
    m_dDiffPrev = diffPrev;
    m_fFeedbackState = fbState;
    m_fFeedbackIn = fbIn;
    m_fDcState = dcState;
    m_fDcLevel = dcLevel;
    m_fLastOut = lastOut;

    // Hand-over upstream, then the chain.
    CSignalBuffer* receivedPitch = m_bHasPitchSignal ? m_pPitchSignal : nullptr;
    CSignalBuffer* receivedTrigger = m_bHasTriggerSignal ? m_pTriggerSignal : nullptr;
    // This has to come before ProcessInput, so that the machines upstream receive this block's
    // operator as they render. The FM modes put it in the place of the pitch and pass the received
    // trigger signal on; PM does the reverse.
    if (mode == kModeFMLin || mode == kModeFMExp)
        PropagateTriggerSignals(m_pOperator, receivedTrigger, false, m_iVoiceNumber);
    else if (mode == kModePM)
        PropagateTriggerSignals(receivedPitch, m_pOperator, false, m_iVoiceNumber);
    m_pInputSignal = m_iInputCount > 0 ? ProcessInput(n) : nullptr;

    EvaluateOutputLevel(n);
    // The FM and PM modes have nothing to output without an input, while the Mod modes can do
    // without one.
    if (!known || !out || (mode <= kModePM && !m_pInputSignal)) {
        ClearOutput(n);
        return EndProcess();
    }
    const bool stereo = m_pOutput->m_iChannels == 2 && m_pOutput->m_pRight;
    const int len = m_pOutput->m_iLength < n ? m_pOutput->m_iLength : n;
    if (mode >= kModeModLin) {
        for (int i = 0; i < len; i++) out[i] = op[i];
        if (stereo)
            for (int i = 0; i < len; i++) m_pOutput->m_pRight[i] = op[i];
    } else {
        const CSignalBuffer* in = m_pInputSignal;
        // Clipped to 0..len, as CopyPadded requires; frames the input lacks become 0.
        const int inLen = in->m_iLength < 0 ? 0 : (in->m_iLength < len ? in->m_iLength : len);
        const float* l = in->m_pLeft;
        const float* r = in->m_iChannels == 2 && in->m_pRight ? in->m_pRight : in->m_pLeft;
        CopyPadded(out, l, inLen, len);
        if (stereo) CopyPadded(m_pOutput->m_pRight, r, inLen, len);
    }
    // Set without measuring any peak, so a block that reaches this point counts as sounding even
    // if its samples are 0.
    m_pOutput->m_bSilent = 0;
    ApplyOutputGain(n);
    return EndProcess();
}
