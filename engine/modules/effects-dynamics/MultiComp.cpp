/*
 * Compresses audio in three bands: two crossover sections split the dry signal, active bands are
 * scaled by a detector-driven gain, and the audible bands are summed, given the final gain and
 * blended with the dry input. GetData drives each block: it tests for skippable silence, aims the
 * ramps, reads the switches, applies pending crossover changes, then renders. Modulated blocks
 * call Derive and the scalar band code for each frame; otherwise only the first frame does, and
 * RunSteady finishes a stereo block with the state held in locals. Section integrators, detectors,
 * smoothed gains and ramps persist between blocks, so both paths must load and leave them in the
 * same form. Frequencies derived in one block reach the sections at the start of the next.
 */
#include "MultiComp.h"

#include <emmintrin.h>

#include <cmath>

#include "FastMath.h"
#include "HostTiming.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "modules/controllers/StereoFrame.h"
#include "modules/modulators/ModulatorUtil.h"

using dynamics::Bounded;

namespace {

// Consecutive frames that the slowest band must have spent at unity gain before a silent input may
// skip rendering; the silence check takes the same count.
constexpr int kGateFrames = 256;
// Ceiling for the unity counters, so that a band resting at unity for hours cannot overflow its
// int; only the comparison with kGateFrames matters.
constexpr int kRunLimit = 1 << 30;
constexpr double kPi = 3.14159265358979323846;
constexpr double kDbToExp = 0.11512925464970228;   // ln(10) / 20

// The crossover maps: "Freq1" 50..550 Hz, "Freq2" 600..5000 Hz, with the exponent scales that
// bring the exponential maps close to the top.
constexpr float kFreqMin[2] = {50.0f, 600.0f};
constexpr float kFreqMax[2] = {550.0f, 5000.0f};
// In octaves: 50 x 2^3.4502363 is about 546.5 Hz and 600 x 2^3.0591087 about 5001 Hz.
constexpr float kFreqScale[2] = {3.4502363f, 3.0591087f};

// The row order must match the enum kAttack..kToggle, since the constructor finds these parameters
// by index. Toggle stays last because only the first kBandRamps = 6 rows get a smoother.
#define BAND_ROWS                                                                                                      \
    Param(nullptr, "Attack", nullptr, kParamKnob | kParamRangeIndex, 0.0f, 1.0f, 0.05f)                                \
        .Range(kRangeKindTime, 4)                                                                                      \
        .Display(kDisplayMsMapped, 0.0f, 500.0f),                                                                      \
        Param(nullptr, "Release", nullptr, kParamKnob | kParamRangeIndex, 0.0f, 1.0f, 0.3f)                            \
            .Range(kRangeKindTime, 5)                                                                                  \
            .Display(kDisplayMsMapped, 0.0f, 1000.0f),                                                                 \
        Param(nullptr, "Ratio", nullptr, kParamKnob, 0.0f, 1.0f, 0.5f).Display(kDisplayRatio),                         \
        Param(nullptr, "Thres", "Threshold", kParamKnob, 0.0f, 1.0f, 0.5f)                                             \
            .Display(kDisplayDbFine | kDisplayMapped, -30.0f, 0.0f),                                                   \
        Param(nullptr, "Knee", nullptr, kParamKnob, 0.0f, 1.0f, 0.5f)                                                  \
            .Display(kDisplayDbFine | kDisplayMapped, 1.0f, 20.0f),                                                    \
        Param(nullptr, "MakeUp", "Makeup Gain", kParamKnob, 0.0f, 1.0f, 0.0f)                                          \
            .Display(kDisplayDbFine | kDisplayMapped, 0.0f, 12.0f),                                                    \
        Param(nullptr, "Toggle", nullptr, kParamKindSwitch, 0.0f, 2.0f, 0.0f)

// Three bands of seven rows (told apart by their place only), then the module's own. The time
// knobs show value x range in ms, the time the detector uses.
constexpr ParamTableRow kParams[] = {
    BAND_ROWS,
    BAND_ROWS,
    BAND_ROWS,
    Param(&CMultiComp::m_pLow, "Low", nullptr, kParamKnob, -1.0f, 1.0f, 0.0f)
        .Display(kDisplayDbFine | kDisplayMapped, 0.0f, 12.0f),
    Param(&CMultiComp::m_pMid, "Mid", nullptr, kParamKnob, -1.0f, 1.0f, 0.0f)
        .Display(kDisplayDbFine | kDisplayMapped, 0.0f, 12.0f),
    Param(&CMultiComp::m_pHigh, "High", nullptr, kParamKnob, -1.0f, 1.0f, 0.0f)
        .Display(kDisplayDbFine | kDisplayMapped, 0.0f, 12.0f),
    Param(&CMultiComp::m_pGain, "Gain", "Final Gain", kParamKnob, -1.0f, 1.0f, 0.0f)
        .Display(kDisplayDbFine | kDisplayMapped, 0.0f, 12.0f),
    Param(&CMultiComp::m_pFreq1, "Freq1", nullptr, kParamKnob | kParamRangeIndex, 0.0f, 1.0f, 0.5f)
        .Range(kRangeKindCurve, 0)
        .Converts()
        .Display(kDisplayHz),
    Param(&CMultiComp::m_pFreq2, "Freq2", nullptr, kParamKnob | kParamRangeIndex, 0.0f, 1.0f, 0.5f)
        .Range(kRangeKindCurve, 0)
        .Converts()
        .Display(kDisplayHz),
    Param(&CMultiComp::m_pAmount, "Amount", nullptr, kParamKnob, 0.0f, 1.0f, 1.0f),
    Param(&CMultiComp::m_pMode, "Mode", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CMultiComp::m_pBandSelect, "Band", nullptr, kParamKindSwitch, 0.0f, 2.0f, 0.0f),
    Param(&CMultiComp::m_pSolo, "Solo", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CMultiComp::m_pLink, "Link", "Stereo Link", kParamKindSwitch, 0.0f, 1.0f, 0.0f),
};

#undef BAND_ROWS

// The level table read at the position of 12 x value dB.
inline float BandOutputGain(float value)
{
    // The scale is 12.19 positions per dB, with 0 dB at position 731.43. A value of 1 (+12 dB)
    // therefore reads position 877.71, and -1 reads 585.14.
    return dynamics::LevelAtPosition(value * 146.28572f + 731.4286f);
}

}   // namespace

// Recomputes the coefficients only and leaves the integrator states alone, so a frequency change
// continues from the running signal. With g = 0.5, A1 = 1 / (1 + 0.5 x 2) = 0.5, A2 = 0.25 and A3
// = 0.125.
void MultiCompSection::Set(double g)
{
    // Twice the 0.75 that weights bp in the section's output. Since the input equals hp + 1.5 bp +
    // lp, subtracting lp + 0.75 bp leaves hp + 0.75 bp, the mirror image of the low side; changing
    // one constant without the other loses that symmetry.
    m_dDamping = 1.5;
    m_dG = g;
    m_dA1 = 1.0 / (1.0 + g * (g + m_dDamping));
    m_dA2 = g * m_dA1;
    m_dA3 = g * m_dA2;
}

CMultiComp::CMultiComp()
{
    m_pInput = nullptr;
    for (KRamp& r : m_Ramp) r.Init(64);
    for (auto& band : m_pBand)
        for (CParam*& p : band) p = nullptr;
    for (int b = 0; b < kBands; b++) {
        m_bActive[b] = true;
        m_bPass[b] = true;
        m_fBandGain[b] = 1.0f;
        m_fMeterLevel[b].store(1.0f, std::memory_order_relaxed);
        m_bMeterValid[b].store(false, std::memory_order_relaxed);
    }
    m_fFinalGain = 1.0f;
    m_fAmount = 1.0f;
    m_fFreq[0] = 160.0f;
    m_fFreq[1] = 1400.0f;
    // Zero differs from the frequencies above, which forces the first block to set the sections.
    // With their initial zero coefficients the sections would output nothing and the whole signal
    // would land in the high band.
    m_fApplied[0] = m_fApplied[1] = 0.0f;
    // The time constants come with each block, at the rate it renders at.

    MakeParams(kParams);
    // Index 0 of m_pParams is skipped and the band rows follow, seven per band: "Thres" of the
    // middle band is entry 1 + 7 + 3 = 11.
    if (m_bParamsMade)
        for (int b = 0; b < kBands; b++)
            for (int j = 0; j < kBandParams; j++) m_pBand[b][j] = m_pParams[1 + b * kBandParams + j];

    FinishModule("MultiComp", "MultiComp", kMachineStereoChoice);
}

// The relaxed stores order nothing between the fields, so a reader may briefly see one block's
// level beside another block's flag. The level is the smoothed gain without make-up.
void CMultiComp::PublishMeters(bool compressed)
{
    for (int b = 0; b < kBands; b++) {
        m_fMeterLevel[b].store(m_Bands[b].m_fGain, std::memory_order_relaxed);
        m_bMeterValid[b].store(compressed && m_bActive[b], std::memory_order_relaxed);
    }
}

int CMultiComp::SelectedBand() const
{
    // Falls back to the low band when the parameter was not made.
    return m_pBandSelect ? ClampedIndex(m_pBandSelect->m_fValue, 0, kBands - 1) : 0;
}

float CMultiComp::ParamToValue(CParam* p, float)
{
    const int c = p == m_pFreq1 ? 0 : (p == m_pFreq2 ? 1 : -1);
    // The null test is needed besides c: a null p equals m_pFreq1 when that is null as well, and
    // would give c = 0.
    if (c < 0 || !p) return 0.0f;
    float v = p->m_fValue;
    // A stored position outside 0..1 (a damaged patch) would put the crossover outside its
    // range, or at infinity in the parabolic form.
    v = v < 1.0f ? v : 1.0f;   // NaN too
    v = v > 0.0f ? v : 0.0f;
    // At v = 0.5 "Freq1" gives 50 + 500 x 0.25 = 175 Hz here, against about 165 Hz on the
    // exponential map.
    if (p->m_iRangeIndex == 1) return kFreqMin[c] + (kFreqMax[c] - kFreqMin[c]) * v * v;   // "Parabolic"
    return kFreqMin[c] * exp2a(v * kFreqScale[c]);
}

// The mode numbers run opposite to m_iRangeIndex: a nonzero curveMode is exponential, while range
// index 1 is parabolic. The result is not limited to 0..1; 25 Hz on the exponential map of "Freq1"
// gives about -0.29, which ParamToValue clamps when it reads a stored position.
float CMultiComp::ValueToParam(CParam* p, float hz, int curveMode)
{
    const int c = p == m_pFreq1 ? 0 : (p == m_pFreq2 ? 1 : -1);
    if (c < 0 || !p) return 0.0f;
    const float x = hz > 1e-8f ? hz : 1e-8f;   // NaN too
    if (curveMode) return log2a(x / kFreqMin[c]) / kFreqScale[c];
    const float r = (x - kFreqMin[c]) / (kFreqMax[c] - kFreqMin[c]);
    // Frequencies at or below the bottom of the range map to 0, which also keeps a negative number
    // out of the square root.
    if (!(r > 0.0f)) return 0.0f;
    return std::sqrt(r);
}

void CMultiComp::Reset()
{
    CMachine::Reset();
    for (auto& channel : m_Sections)
        for (MultiCompSection& s : channel) s.Clear();
    // Clear also zeroes the coefficients, so the applied frequencies must be forgotten too;
    // otherwise an unchanged frequency would skip Set and leave the sections without output. The
    // first block after a reset runs at the two frequencies below, and the knob positions follow
    // from the second.
    m_fApplied[0] = m_fApplied[1] = 0.0f;
    m_fFreq[0] = 160.0f;
    m_fFreq[1] = 1400.0f;
    // The bands' detectors, gains and caches carry over.
}

// Expects the ramps to hold this frame's values, modulation included, and the bands' time ranges
// to be set already.
void CMultiComp::Derive(const TimeConstants& table)
{
    m_fBandGain[0] = BandOutputGain(Bounded(m_Ramp[kSlotLow].m_fValue, -1.0f, 1.0f));
    m_fBandGain[1] = BandOutputGain(Bounded(m_Ramp[kSlotMid].m_fValue, -1.0f, 1.0f));
    m_fBandGain[2] = BandOutputGain(Bounded(m_Ramp[kSlotHigh].m_fValue, -1.0f, 1.0f));
    // A value of 0.5 is 6 dB, a factor of about 1.995. A value of 0 gives exactly 1, which lets
    // the render skip the multiplication.
    m_fFinalGain = (float)std::exp(12.0 * (double)Bounded(m_Ramp[kSlotGain].m_fValue, -1.0f, 1.0f) * kDbToExp);
    // Read from the parameters themselves, not from their ramps. The sections keep their old
    // coefficients until GetData compares these values with m_fApplied in the next block.
    m_fFreq[0] = ParamToValue(m_pFreq1, 0.0f);
    m_fFreq[1] = ParamToValue(m_pFreq2, 0.0f);
    m_fAmount = m_Ramp[kSlotAmount].m_fValue;
    for (int b = 0; b < kBands; b++) {
        MultiCompBand& band = m_Bands[b];
        const KRamp* r = &m_Ramp[kMainSlots + b * kBandRamps];
        band.m_Knee.Set(Bounded(r[kThres].m_fValue, 0.0f, 1.0f), Bounded(r[kKnee].m_fValue, 0.0f, 1.0f),
                        Bounded(r[kRatio].m_fValue, 0.0f, 1.0f));
        // The time is range times knob position: a 500 ms range at 0.05 gives a 25 ms attack.
        SetEnvelopeCoefficients(&band.m_Detector, band.m_fAttackRange * Bounded(r[kAttack].m_fValue, 0.0f, 1.0f),
                                band.m_fReleaseRange * Bounded(r[kRelease].m_fValue, 0.0f, 1.0f), table);
        band.m_fMakeUp = (float)std::exp(12.0 * (double)Bounded(r[kMakeUp].m_fValue, 0.0f, 1.0f) * kDbToExp);
        // The gain smoother is tied to the attack: an attack coefficient of 0.98 gives 0.245, so
        // about three quarters of each new gain is already the target.
        band.m_fSmoothing = 0.25f * band.m_Detector.m_fAttack;
        band.m_fSmoothingRest = 1.0f - band.m_fSmoothing;
    }
}

// One sample of an active band, in place.
void CMultiComp::ProcessBand(int b, float* left, float* right, bool rms, bool link)
{
    MultiCompBand& band = m_Bands[b];
    LevelDetector& d = band.m_Detector;
    const float l = *left, r = *right;
    if (rms) {
        // Values this small count as zero, so the squares never reach the subnormal range of
        // float; the smallest one kept is about 1e-34.
        const float l2 = std::fabs(l) < 1e-17f ? 0.0f : l;
        const float r2 = std::fabs(r) < 1e-17f ? 0.0f : r;
        const float ql = l2 * l2, qr = r2 * r2;
        // Linked channels average their power, unlinked ones use the louder. For samples 0.6 and
        // 0.2 that is 0.2 against 0.36.
        d.MeasureRms(link ? (ql + qr) * 0.5f : (ql > qr ? ql : qr));
    } else {
        const float al = std::fabs(l), ar = std::fabs(r);
        d.m_fLevel = link ? (al + ar) * 0.5f : (al > ar ? al : ar);
    }
    d.Follow();
    const float target = band.m_Knee.Gain(d.m_fEnvelope);
    float g = band.m_fGain * band.m_fSmoothing + target * band.m_fSmoothingRest;
    // Counts consecutive samples without reduction. GetData takes the lowest count of the three
    // bands to decide whether silence may be skipped, so a single sample below unity restarts the
    // wait.
    if (g >= 1.0f) {
        g = 1.0f;
        if (band.m_iUnityRun < kRunLimit) band.m_iUnityRun++;
    } else {
        band.m_iUnityRun = 0;
    }
    band.m_fGain = g;
    // Make-up comes after the smoothed gain is stored, so it affects neither the meter nor the
    // unity count.
    const float k = g * band.m_fMakeUp;
    *left = k * l;
    *right = k * r;
}

namespace {

// One band's compressor with its state in locals (the window ring stays in the detector).
struct SteadyBand : dynamics::DetectorState {
    dynamics::SoftKnee knee;
    float smoothing, rest, makeUp, gain;
    int run;

    // Store has to follow once the run is over, or the detector and gain would jump back to their
    // values before it.
    void Load(MultiCompBand& band)
    {
        DetectorState::Load(band.m_Detector);
        knee = band.m_Knee;
        smoothing = band.m_fSmoothing;
        rest = band.m_fSmoothingRest;
        makeUp = band.m_fMakeUp;
        gain = band.m_fGain;
        run = band.m_iUnityRun;
    }
    void Store(MultiCompBand& band) const
    {
        DetectorState::Store(band.m_Detector);
        // The curve is only read during a run, so just the cache goes back along with the gain and
        // counter.
        band.m_Knee.TakeCache(knee);
        band.m_fGain = gain;
        band.m_iUnityRun = run;
    }
    // CMultiComp::ProcessBand on the locals: the factor both channels of the band take.
    template <bool Rms, bool Link, class Tables>
    __attribute__((always_inline)) float Step(float l, float r, const Tables& tables)
    {
        // Must give the same result as ProcessBand: the first frame of a block goes through that
        // method and the rest through here, so a difference would be heard as a step between them.
        if (Rms) {
            const float l2 = std::fabs(l) < 1e-17f ? 0.0f : l;
            const float r2 = std::fabs(r) < 1e-17f ? 0.0f : r;
            const float ql = l2 * l2, qr = r2 * r2;
            LevelDetector::MeasureRmsFrame(Link ? (ql + qr) * 0.5f : (ql > qr ? ql : qr), accumulator, counter, window,
                                           windowIndex, windowSum, level);
        } else {
            const float al = std::fabs(l), ar = std::fabs(r);
            level = Link ? (al + ar) * 0.5f : (al > ar ? al : ar);
        }
        // The coefficient is the share of the old distance that remains. An envelope of 0.2
        // meeting level 1 with c = 0.9 moves to -0.8 x 0.9 + 1 = 0.28.
        const float c = level > envelope ? attack : release;
        envelope = (envelope - level) * c + level;
        const float target = knee.Gain(envelope, tables);
        float g = gain * smoothing + target * rest;
        if (g >= 1.0f) {
            g = 1.0f;
            if (run < kRunLimit) run++;
        } else {
            run = 0;
        }
        gain = g;
        return g * makeUp;
    }
};

// A crossover section of both channels in the two lanes: MultiCompSection::Process lane by lane.
struct SectionPair {
    __m128d a1, a2, a3, ic1, ic2;

    // Lane 0 is left and lane 1 right. Coefficients are only read, so Store returns just the two
    // integrator states.
    void Load(const MultiCompSection& l, const MultiCompSection& r)
    {
        a1 = _mm_setr_pd(l.m_dA1, r.m_dA1);
        a2 = _mm_setr_pd(l.m_dA2, r.m_dA2);
        a3 = _mm_setr_pd(l.m_dA3, r.m_dA3);
        ic1 = _mm_setr_pd(l.m_dIc1, r.m_dIc1);
        ic2 = _mm_setr_pd(l.m_dIc2, r.m_dIc2);
    }
    void Store(MultiCompSection& l, MultiCompSection& r) const
    {
        alignas(16) double v[2];
        _mm_store_pd(v, ic1);
        l.m_dIc1 = v[0];
        r.m_dIc1 = v[1];
        _mm_store_pd(v, ic2);
        l.m_dIc2 = v[0];
        r.m_dIc2 = v[1];
    }
    // Both channels' float input in, both outputs rounded to float out.
    __m128 Process(__m128 x)
    {
        const __m128d xd = _mm_cvtps_pd(x);
        const __m128d w = _mm_sub_pd(xd, ic2);
        const __m128d bp = _mm_add_pd(_mm_mul_pd(a1, ic1), _mm_mul_pd(a2, w));
        const __m128d lp = _mm_add_pd(_mm_add_pd(ic2, _mm_mul_pd(a2, ic1)), _mm_mul_pd(a3, w));
        const __m128d two = _mm_set1_pd(2.0);
        // Both outputs are computed from the old states before either state is overwritten;
        // updating earlier would change the filter.
        ic1 = _mm_sub_pd(_mm_mul_pd(two, bp), ic1);
        ic2 = _mm_sub_pd(_mm_mul_pd(two, lp), ic2);
        // The 0.75 must equal the one in MultiCompSection::Process. The conversion fills the two
        // low float lanes and zeroes the upper two.
        return _mm_cvtpd_ps(_mm_add_pd(lp, _mm_mul_pd(_mm_set1_pd(0.75), bp)));
    }
};

}   // namespace

template <bool Rms, bool Link>
void CMultiComp::RunSteady(const float* inL, const float* inR, float* outL, float* outR, int from, int to)
{
    // The choice between the ready tables and the fallback is made once per run, as a template
    // argument, so the sample loop carries no test for it.
    const dynamics::ReadyTables ready = {g_LookupTables.m_pDecibel, g_LookupTables.m_pPow10};
    if (!ready.decibel || !ready.level)
        RunSteadyWith<Rms, Link>(dynamics::EngineTables(), inL, inR, outL, outR, from, to);
    else
        RunSteadyWith<Rms, Link>(ready, inL, inR, outL, outR, from, to);
}

template <bool Rms, bool Link, class Tables>
void CMultiComp::RunSteadyWith(const Tables& tables, const float* inL, const float* inR, float* outL, float* outR,
                               int from, int to)
{
    SectionPair low, mid;
    low.Load(m_Sections[0][0], m_Sections[1][0]);
    mid.Load(m_Sections[0][1], m_Sections[1][1]);
    SteadyBand bands[kBands];
    for (int b = 0; b < kBands; b++) bands[b].Load(m_Bands[b]);
    // The switches and gains are fixed for the block. Held in locals, they need no reloading after
    // each store through the float output pointers, which might alias members.
    const bool active[kBands] = {m_bActive[0], m_bActive[1], m_bActive[2]};
    __m128 gains[kBands];
    bool pass[kBands];
    for (int b = 0; b < kBands; b++) {
        pass[b] = m_bPass[b];
        gains[b] = _mm_set1_ps(m_fBandGain[b]);
    }
    const bool finalGain = m_fFinalGain != 1.0f;
    const __m128 final = _mm_set1_ps(m_fFinalGain), amount = _mm_set1_ps(m_fAmount);

    for (int i = from; i < to; i++) {
        const __m128 dry = _mm_unpacklo_ps(_mm_load_ss(inL + i), _mm_load_ss(inR + i));
        __m128 band[kBands];
        band[0] = low.Process(dry);
        // Each later band is what the previous split left over, so low + mid + high returns the
        // dry sample up to rounding.
        const __m128 rest = _mm_sub_ps(dry, band[0]);
        band[1] = mid.Process(rest);
        band[2] = _mm_sub_ps(rest, band[1]);

        __m128 wet = _mm_setzero_ps();
        for (int b = 0; b < kBands; b++) {
            // An active band runs its detector even when it is not heard, for example while
            // another band is soloed, so its envelope and gain are current when it returns.
            if (active[b]) {
                alignas(16) float v[4];
                _mm_store_ps(v, band[b]);
                const float k = bands[b].template Step<Rms, Link>(v[0], v[1], tables);
                band[b] = _mm_mul_ps(_mm_set1_ps(k), band[b]);
            }
            if (pass[b]) wet = _mm_add_ps(wet, _mm_mul_ps(gains[b], band[b]));
        }
        if (finalGain) wet = _mm_mul_ps(wet, final);
        // Amount 0 gives the dry sample and 1 the wet one, up to rounding.
        const __m128 y = _mm_add_ps(dry, _mm_mul_ps(_mm_sub_ps(wet, dry), amount));
        _mm_store_ss(outL + i, y);
        if (outR) _mm_store_ss(outR + i, _mm_shuffle_ps(y, y, _MM_SHUFFLE(1, 1, 1, 1)));
    }
    low.Store(m_Sections[0][0], m_Sections[1][0]);
    mid.Store(m_Sections[0][1], m_Sections[1][1]);
    for (int b = 0; b < kBands; b++)
        if (active[b]) bands[b].Store(m_Bands[b]);
}

CSignalBuffer* CMultiComp::GetData(int n)
{
    // The time constants of the rate this block starts with.
    const TimeConstants table = TimeConstantsFor((float)g_iSampleRate);
    CSignalBuffer* result = nullptr;
    if (!dynamics::OpenInput(this, n, m_bParamsMade, m_pInput, result)) return result;
    CSignalBuffer* in = m_pInput;
    // The lowest count decides: skipping while one band is still recovering would freeze its gain
    // partway.
    int run = m_Bands[0].m_iUnityRun;
    for (const MultiCompBand& band : m_Bands) run = band.m_iUnityRun < run ? band.m_iUnityRun : run;
    if (run >= kGateFrames)
        if (CSignalBuffer* quiet = CheckInputSilence(in, n, kGateFrames, true)) {
            PublishMeters(false);
            return quiet;
        }

    float* outL = GetOutputBuffer(n);
    if (!outL) {
        PublishMeters(false);
        return EndProcess();
    }
    CSignalBuffer* o = m_pOutput;
    const int frames = o->m_iLength;

    // The order must match the enum kSlotLow..kSlotAmount, because the index serves as both ramp
    // and modulation slot.
    CParam* const main[kMainSlots] = {m_pLow, m_pMid, m_pHigh, m_pGain, m_pFreq1, m_pFreq2, m_pAmount};
    // The level knobs move over 2048 steps instead of the 64 set at construction; each band's
    // threshold gets the same below.
    for (int k = kSlotLow; k <= kSlotGain; k++) m_Ramp[k].SetSteps(2048);
    for (int k = 0; k < kMainSlots; k++) m_Ramp[k].SetTarget(GetParamSignal(k, main[k], n));
    for (int b = 0; b < kBands; b++) {
        MultiCompBand& band = m_Bands[b];
        // Set before rendering because Derive multiplies these ranges by the knob positions.
        band.m_fAttackRange = dynamics::TimeRange(m_pBand[b][kAttack]);
        band.m_fReleaseRange = dynamics::TimeRange(m_pBand[b][kRelease]);
        dynamics::ShowTime(m_pBand[b][kAttack], band.m_fAttackRange);
        dynamics::ShowTime(m_pBand[b][kRelease], band.m_fReleaseRange);
        KRamp* r = &m_Ramp[kMainSlots + b * kBandRamps];
        r[kThres].SetSteps(2048);
        // Slots run on from the seven main ones: the threshold of the middle band is 7 + 6 + 3 =
        // 16.
        for (int j = 0; j < kBandRamps; j++)
            r[j].SetTarget(GetParamSignal(kMainSlots + b * kBandRamps + j, m_pBand[b][j], n));
    }
    const float* mod[kSlots];
    const bool modulated = KnobCursors(*this, mod, kSlots);
    EvaluateOutputLevel(n);

    // Switches, read once for the block.
    const bool link = m_pLink->m_fValue > 0.0f;
    const bool rms = m_pMode->m_fValue > 0.0f;
    const bool solo = m_pSolo->m_fValue > 0.0f;
    const int selected = SelectedBand();
    for (int b = 0; b < kBands; b++) {
        const float t = m_pBand[b][kToggle]->m_fValue;
        // Toggle 0 compresses, 2 mutes, and other values pass the band uncompressed. Solo
        // overrides the mute: a selected band with Toggle 2 is heard, but without compression.
        m_bActive[b] = t == 0.0f;
        m_bPass[b] = solo ? b == selected : t != 2.0f;
    }

    // Crossover changes of the last block's derived values reach the sections now.
    const float rate = (float)(g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate);
    for (int c = 0; c < 2; c++) {
        if (m_fFreq[c] == m_fApplied[c]) continue;
        double f = m_fFreq[c];
        // Within 1 Hz .. 0.45 x the rate, where the section stays stable.
        f = f > 1.0 ? (f < 0.45 * rate ? f : 0.45 * rate) : 1.0;
        // At 44100 Hz a crossover of 1400 Hz gives tan(0.0997), about 0.1001.
        const double g = std::tan(kPi * f / rate);
        m_Sections[0][c].Set(g);
        m_Sections[1][c].Set(g);
        // Stores the requested frequency, not the limited one; otherwise a frequency outside the
        // limits would never compare equal and the tangent would be recomputed in every block.
        m_fApplied[c] = m_fFreq[c];
    }

    const bool stereo = o->m_iChannels == 2;
    const float* inL = in->m_pLeft;
    const float* inR = stereo ? in->m_pRight : inL;
    float* outR = stereo ? o->m_pRight : nullptr;
    uint32_t peakL = 0, peakR = 0;

    const int moving = dynamics::MovingFrames(m_Ramp, kSlots);
    // Without modulation the derived values of the first frame hold through the block (the
    // ramps still move, but are read again only by the next block): frames from the second on
    // run without per-frame control.
    const int general = modulated ? frames : (frames < 1 ? frames : 1);

    // Channel c's sample split into its three bands: below the first crossover, between the
    // two, and the rest.
    auto splitBands = [&](int c, float dry, float* band) {
        band[0] = (float)m_Sections[c][0].Process(dry);
        const float rest = dry - band[0];
        band[1] = (float)m_Sections[c][1].Process(rest);
        band[2] = rest - band[1];
    };
    // The bands through their compressors (the active ones), the passed ones summed at their
    // gains into wetL and wetR.
    auto mixBands = [&](float* bandL, float* bandR, float& wetL, float& wetR) {
        for (int b = 0; b < kBands; b++) {
            if (m_bActive[b]) ProcessBand(b, &bandL[b], &bandR[b], rms, link);
            if (m_bPass[b]) {
                wetL += m_fBandGain[b] * bandL[b];
                wetR += m_fBandGain[b] * bandR[b];
            }
        }
    };

    for (int i = 0; i < general; i++) {
        // The order matters: ramps advance first, a modulated slot then overwrites its ramp's
        // value, and Derive reads the outcome.
        if (i < moving)
            for (KRamp& r : m_Ramp) r.Advance();
        if (i == 0 || modulated) {
            for (int k = 0; k < kSlots; k++)
                if (mod[k]) m_Ramp[k].m_fValue = mod[k][i];
            Derive(table);
        }
        const float dryL = inL[i];
        const float dryR = stereo ? inR[i] : dryL;
        float bandL[kBands], bandR[kBands];
        splitBands(0, dryL, bandL);
        if (stereo)
            splitBands(1, dryR, bandR);
        else
            for (int b = 0; b < kBands; b++) bandR[b] = bandL[b];

        float wetL = 0.0f, wetR = 0.0f;
        mixBands(bandL, bandR, wetL, wetR);
        if (m_fFinalGain != 1.0f) {
            wetL *= m_fFinalGain;
            wetR *= m_fFinalGain;
        }
        const float yl = dryL + (wetL - dryL) * m_fAmount;
        controllers::PutSample(outL, i, yl, peakL);
        if (outR) {
            const float yr = dryR + (wetR - dryR) * m_fAmount;
            controllers::PutSample(outR, i, yr, peakR);
        }
    }
    if (general < frames) {
        // Uses up the remaining ramp steps of this block, so the next one starts from where the
        // knobs would have arrived.
        for (int i = general; i < moving && i < frames; i++)
            for (KRamp& r : m_Ramp) r.Advance();
        float* const yR = outR;
        if (stereo) {
            if (rms)
                link ? RunSteady<true, true>(inL, inR, outL, yR, general, frames)
                     : RunSteady<true, false>(inL, inR, outL, yR, general, frames);
            else
                link ? RunSteady<false, true>(inL, inR, outL, yR, general, frames)
                     : RunSteady<false, false>(inL, inR, outL, yR, general, frames);
            peakL = dynamics::PeakBits(outL, general, frames, peakL);
            if (outR) peakR = dynamics::PeakBits(outR, general, frames, peakR);
        } else {
            // Mono uses only channel 0's sections, so it keeps the scalar path and drops wetR; the
            // right channel's filter states stay untouched.
            for (int i = general; i < frames; i++) {
                const float dryL = inL[i];
                float bandL[kBands], bandR[kBands];
                splitBands(0, dryL, bandL);
                for (int b = 0; b < kBands; b++) bandR[b] = bandL[b];
                float wetL = 0.0f, wetR = 0.0f;
                mixBands(bandL, bandR, wetL, wetR);
                if (m_fFinalGain != 1.0f) wetL *= m_fFinalGain;
                outL[i] = dryL + (wetL - dryL) * m_fAmount;
            }
            peakL = dynamics::PeakBits(outL, general, frames, peakL);
        }
    }
    // An input that was not finite must not leave the crossover or a detector stuck.
    for (auto& channel : m_Sections)
        for (MultiCompSection& s : channel)
            if (!std::isfinite(s.m_dIc1) || !std::isfinite(s.m_dIc2)) s.m_dIc1 = s.m_dIc2 = 0.0;
    // A NaN or infinity feeds back through the envelope, window sum and gain, so the band returns
    // to its starting state. The cached envelope of 100 lies beyond any real level, which forces
    // the knee to compute a fresh gain.
    for (MultiCompBand& band : m_Bands)
        if (!std::isfinite(band.m_fGain) || !std::isfinite(band.m_Detector.m_fEnvelope) ||
            !std::isfinite(band.m_Detector.m_fWindowSum)) {
            band.m_Detector.Clear();
            band.m_fGain = 0.0f;
            band.m_Knee.m_fCachedGain = 0.0f;
            band.m_Knee.m_fCachedEnvelope = 100.0f;
            band.m_iUnityRun = 0;
        }
    PublishMeters(true);

    dynamics::MarkOutput(o, peakL, peakR);
    ApplyOutputGain(n);
    return EndProcess();
}
