#include "Compressor.h"

#include <cmath>

#include "HostTiming.h"
#include "Param.h"
#include "ParamTable.h"
#include "modules/controllers/StereoFrame.h"
#include "modules/modulators/ModulatorUtil.h"

using dynamics::Bounded;

namespace {

constexpr int kAttackRangeDefault = 4;   // "500 ms"
constexpr int kReleaseRangeDefault = 5;   // "1000 ms"
constexpr int kGateFrames = 256;
constexpr int kRunLimit = 1 << 30;   // the unity run stops counting here

// The time knobs show value x their range in ms, the time the detector uses (their ranges,
// "10 ms" ... "10000 ms", are chosen by their first option). "Sidechain" carries the side-chain
// signal as its modulation; its modulated values are not clamped, so a louder side-chain
// reaches the detector unchanged.
constexpr ParamTableRow kParams[] = {
    Param(&CCompressor::m_pAttack, "Attack", nullptr, kParamKnob | kParamRangeIndex, 0.0f, 1.0f, 0.1f)
        .Range(kRangeKindTime, kAttackRangeDefault)
        .Display(kDisplayMsMapped, 0.0f, 500.0f),
    Param(&CCompressor::m_pRelease, "Release", nullptr, kParamKnob | kParamRangeIndex, 0.0f, 1.0f, 0.3f)
        .Range(kRangeKindTime, kReleaseRangeDefault)
        .Display(kDisplayMsMapped, 0.0f, 1000.0f),
    Param(&CCompressor::m_pRatio, "Ratio", nullptr, kParamKnob, 0.0f, 1.0f, 0.2f).Display(kDisplayRatio),
    Param(&CCompressor::m_pThres, "Thres", "Threshold", kParamKnob, 0.0f, 1.0f, 0.33333334f)
        .Display(kDisplayDbFine | kDisplayMapped, -30.0f, 0.0f),
    Param(&CCompressor::m_pKnee, "Knee", nullptr, kParamKnob, 0.0f, 1.0f, 0.6f)
        .Display(kDisplayDbFine | kDisplayMapped, 1.0f, 20.0f),
    Param(&CCompressor::m_pGain, "Gain", nullptr, kParamKnob, 0.0f, 1.0f, 0.0f).Display(kDisplayDbMapped, 1.0f, 10.0f),
    Param(&CCompressor::m_pSidechain, "Sidechain", nullptr, kParamKnob, -1.0f, 1.0f, 0.0f).NoClamp(),
    Param(&CCompressor::m_pMix, "Mix", nullptr, kParamKnob, 0.0f, 1.0f, 0.0f).Text("INP/SC"),
    Param(&CCompressor::m_pMode, "Mode", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CCompressor::m_pMonitor, "Monitor", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
};

}   // namespace

CCompressor::CCompressor()
{
    for (KRamp& r : m_Ramp) r.Init(64);
    m_pInput = nullptr;
    m_fAttackRange = 500.0f;
    m_fReleaseRange = 1000.0f;
    m_iUnityRun = 0;
    m_Detector.Clear();
    m_fGain = 0.0f;
    m_fMakeUp = 1.0f;
    m_fSmoothing = 0.0f;
    m_fSmoothingRest = 1.0f;
    // The time constants come with each block, at the rate it renders at.

    MakeParams(kParams);
    m_bMonitorMade = dynamics::MakeRotatingMonitor(&m_Monitor);

    FinishModule("Compressor", "Compressor", kMachineStereoChoice);
}

CCompressor::~CCompressor() {}

void CCompressor::Reset()
{
    CMachine::Reset();
    ClearState();
}

void CCompressor::ClearState()
{
    m_fGain = 0.0f;
    m_Knee.m_fCachedGain = 0.0f;
    m_Knee.m_fCachedEnvelope = 100.0f;   // the first frame computes its gain
    m_Detector.Clear();   // the coefficients stay
    m_iUnityRun = 0;
}

void CCompressor::Derive(const float* v, const TimeConstants& table)
{
    // Values are taken within their ranges (a stored value may lie outside).
    m_Knee.Set(Bounded(v[kSlotThres], 0.0f, 1.0f), Bounded(v[kSlotKnee], 0.0f, 1.0f),
               Bounded(v[kSlotRatio], 0.0f, 1.0f));
    SetEnvelopeCoefficients(&m_Detector, m_fAttackRange * Bounded(v[kSlotAttack], 0.0f, 1.0f),
                            m_fReleaseRange * Bounded(v[kSlotRelease], 0.0f, 1.0f), table);
    m_fMakeUp = 9.0f * Bounded(v[kSlotGain], 0.0f, 1.0f) + 1.0f;
    m_fSmoothing = 0.25f * m_Detector.m_fAttack;
    m_fSmoothingRest = 1.0f - m_fSmoothing;
}

namespace {

// The squares the RMS detector takes of frames [0, count): w (l^2 + r^2) + side, samples below
// 1e-17 in magnitude counted as 0, four frames at a time (each lane the scalar arithmetic).
void DetectorSquares(const float* inL, const float* inR, int count, float w, float side, float* q)
{
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 tiny = _mm_set1_ps(1e-17f), weight = _mm_set1_ps(w), sideSquare = _mm_set1_ps(side);
    int j = 0;
    for (; j + 4 <= count; j += 4) {
        __m128 l = _mm_loadu_ps(inL + j), r = _mm_loadu_ps(inR + j);
        l = _mm_andnot_ps(_mm_cmplt_ps(_mm_and_ps(l, magnitude), tiny), l);
        r = _mm_andnot_ps(_mm_cmplt_ps(_mm_and_ps(r, magnitude), tiny), r);
        const __m128 sum = _mm_add_ps(_mm_mul_ps(l, l), _mm_mul_ps(r, r));
        _mm_store_ps(q + j, _mm_add_ps(_mm_mul_ps(weight, sum), sideSquare));
    }
    for (; j < count; j++) {
        const float l = std::fabs(inL[j]) < 1e-17f ? 0.0f : inL[j];
        const float r = std::fabs(inR[j]) < 1e-17f ? 0.0f : inR[j];
        q[j] = w * (l * l + r * r) + side;
    }
}

// out[j] = g[j] x in[j] x makeUp for j in [0, count), four at a time.
void ApplyGains(const float* g, const float* in, float makeUp, float* out, int count)
{
    const __m128 m = _mm_set1_ps(makeUp);
    int j = 0;
    for (; j + 4 <= count; j += 4)
        _mm_storeu_ps(out + j, _mm_mul_ps(_mm_mul_ps(_mm_load_ps(g + j), _mm_loadu_ps(in + j)), m));
    for (; j < count; j++) out[j] = g[j] * in[j] * makeUp;
}

}   // namespace

template <bool Rms, class Tables>
void CCompressor::RunSteady(const Tables& tables, const float* inL, const float* inR, float* outL, float* outR,
                            float* mon, int from, int to, float& gain, int& unityRun, uint32_t& peakL, uint32_t& peakR)
{
    dynamics::DetectorState d;
    d.Load(m_Detector);
    dynamics::SoftKnee knee = m_Knee;
    const float smoothing = m_fSmoothing, rest = m_fSmoothingRest, makeUp = m_fMakeUp;
    const float sc = m_Ramp[kSlotSidechain].m_fValue;
    const float m = Bounded(m_Ramp[kSlotMix].m_fValue, 0.0f, 1.0f);
    // The terms of the detector's input that hold through the block.
    const float inputWeight = 0.5f - 0.5f * m, sideSquare = sc * sc * m;
    const float sidePeak = std::fabs(sc) * m, inputPeak = 1.0f - m;
    float g = gain;
    int run = unityRun;

    // In runs of frames: the detector's inputs (four at a time), its envelopes, their gains
    // (four at a time where the tables are there), the smoothed gains, then the outputs (four
    // at a time). The envelopes of a run and the smoothed gains of the run before it do not
    // depend on each other: they go through one loop, so that their two chains overlap.
    constexpr int kRun = 64;
    alignas(16) float squares[kRun], envelopes[kRun], gainsA[kRun], gainsB[kRun];
    float* current = gainsA;   // the gains of the run being detected
    float* previous = gainsB;   // the gains of the run before, smoothed in place
    int previousStart = from, previousCount = 0;
    auto detect = [&](const float* l, const float* r, int j) {
        if (Rms) {
            LevelDetector::MeasureRmsFrame(squares[j], d.accumulator, d.counter, d.window, d.windowIndex, d.windowSum, d.level);
        } else {
            const float b = inputPeak * std::fabs(r[j]);
            const float c = inputPeak * std::fabs(l[j]);
            const float a = sidePeak > b ? sidePeak : b;
            d.level = a > c ? a : c;
        }
        const float c = d.level > d.envelope ? d.attack : d.release;
        d.envelope = (d.envelope - d.level) * c + d.level;
        envelopes[j] = d.envelope;
    };
    auto smooth = [&](int j) {
        g = g * smoothing + previous[j] * rest;
        previous[j] = g;   // the frame plays with the gain before it is held at 1
        if (g >= 1.0f) {
            g = 1.0f;
            if (run < kRunLimit) run++;
        } else {
            run = 0;
        }
    };
    // The outputs of the run before, from its smoothed gains.
    auto emit = [&]() {
        const int at = previousStart, count = previousCount;
        ApplyGains(previous, inL + at, makeUp, outL + at, count);
        if (outR) ApplyGains(previous, inR + at, makeUp, outR + at, count);
        if (mon)
            for (int j = 0; j < count; j++) mon[at + j] = previous[j] * 3.99f;
    };
    for (int start = from; start < to; start += kRun) {
        const int count = to - start < kRun ? to - start : kRun;
        const float* l = inL + start;
        const float* r = inR + start;
        if (Rms) DetectorSquares(l, r, count, inputWeight, sideSquare, squares);
        const int both = count < previousCount ? count : previousCount;
        int j = 0;
        for (; j < both; j++) {
            detect(l, r, j);
            smooth(j);
        }
        for (int k = j; k < previousCount; k++) smooth(k);
        for (; j < count; j++) detect(l, r, j);
        emit();
        dynamics::GainsOf(knee, envelopes, current, count, tables);
        float* t = previous;
        previous = current;
        current = t;
        previousStart = start;
        previousCount = count;
    }
    for (int j = 0; j < previousCount; j++) smooth(j);
    emit();
    peakL = dynamics::PeakBits(outL, from, to, peakL);
    if (outR) peakR = dynamics::PeakBits(outR, from, to, peakR);
    d.Store(m_Detector);
    m_Knee.TakeCache(knee);
    gain = g;
    unityRun = run;
}

CSignalBuffer* CCompressor::GetData(int n)
{
    // The time constants of the rate this block starts with.
    const TimeConstants table = TimeConstantsFor((float)g_iSampleRate);
    CSignalBuffer* result = nullptr;
    if (!dynamics::OpenInput(this, n, m_bParamsMade, m_pInput, result)) return result;
    CSignalBuffer* in = m_pInput;
    // The gate is consulted only once the gain has rested at 1 for a while.
    if (m_iUnityRun >= kGateFrames)
        if (CSignalBuffer* quiet = CheckInputSilence(in, n, kGateFrames, true)) return quiet;

    m_fAttackRange = dynamics::TimeRange(m_pAttack);
    m_fReleaseRange = dynamics::TimeRange(m_pRelease);
    dynamics::ShowTime(m_pAttack, m_fAttackRange);
    dynamics::ShowTime(m_pRelease, m_fReleaseRange);

    float* outL = GetOutputBuffer(n);
    if (!outL) return EndProcess();
    CSignalBuffer* o = m_pOutput;
    const int frames = o->m_iLength;
    if (m_bMonitorMade) dynamics::AdvanceMonitorWrite(&m_Monitor, frames);

    CParam* const knobs[kSlots] = {m_pAttack, m_pRelease, m_pRatio, m_pThres, m_pGain, m_pKnee, m_pSidechain, m_pMix};
    for (int k = 0; k < kSlots; k++) m_Ramp[k].SetTarget(GetParamSignal(k, knobs[k], n));
    EvaluateOutputLevel(n);

    const bool rms = m_pMode->m_fValue == 1.0f;
    const bool monitor = m_pMonitor->m_fValue == 1.0f && m_bMonitorMade;
    const float* mod[kSlots];
    // Any parameter with a signal, the side-chain included, has the derived values worked out
    // again at every sample, so that a knob change reaches the gain as it glides.
    const bool modulated = KnobCursors(*this, mod, kSlots);
    float value[kSlots];
    for (int k = 0; k < kSlots; k++) value[k] = m_Ramp[k].m_fValue;
    Derive(value, table);

    const bool stereo = o->m_iChannels == 2;
    const float* inL = in->m_pLeft;
    const float* inR = stereo ? in->m_pRight : inL;
    float* outR = stereo ? o->m_pRight : nullptr;
    float* mon = monitor ? m_Monitor.m_pLeft : nullptr;
    uint32_t peakL = 0, peakR = 0;
    float g = m_fGain;
    int run = m_iUnityRun;

    const bool anyMod = modulated;
    const int moving = dynamics::MovingFrames(m_Ramp, kSlots);

    // Without modulation nothing changes once the ramps rest: the rest of the block runs with
    // the values and the detector held in locals.
    const int general = anyMod ? frames : (moving < frames ? moving : frames);

    for (int i = 0; i < general; i++) {
        if (i < moving)
            for (KRamp& r : m_Ramp) r.Advance();
        if (anyMod)
            for (int k = 0; k < kSlots; k++)
                if (mod[k]) m_Ramp[k].m_fValue = mod[k][i];
        if (modulated) {
            for (int k = 0; k < kSlots; k++) value[k] = m_Ramp[k].m_fValue;
            Derive(value, table);
        }
        const float l = inL[i];
        const float r = inR[i];
        const float sc = m_Ramp[kSlotSidechain].m_fValue;
        const float m = Bounded(m_Ramp[kSlotMix].m_fValue, 0.0f, 1.0f);

        if (rms) {
            const float l2 = std::fabs(l) < 1e-17f ? 0.0f : l;
            const float r2 = std::fabs(r) < 1e-17f ? 0.0f : r;
            m_Detector.MeasureRms((0.5f - 0.5f * m) * (l2 * l2 + r2 * r2) + sc * sc * m);
        } else {
            const float a = std::fabs(sc) * m;
            const float b = (1.0f - m) * std::fabs(r);
            const float c = (1.0f - m) * std::fabs(l);
            float level = a > b ? a : b;
            m_Detector.m_fLevel = level > c ? level : c;
        }
        m_Detector.Follow();
        const float target = m_Knee.Gain(m_Detector.m_fEnvelope);
        g = g * m_fSmoothing + target * m_fSmoothingRest;

        const float yl = g * l * m_fMakeUp;
        controllers::PutSample(outL, i, yl, peakL);
        if (mon) mon[i] = g * 3.99f;
        if (outR) {
            const float yr = r * g * m_fMakeUp;
            controllers::PutSample(outR, i, yr, peakR);
        }
        if (g >= 1.0f) {
            g = 1.0f;
            if (run < kRunLimit) run++;
        } else {
            run = 0;
        }
    }
    if (general < frames) {
        const dynamics::ReadyTables ready = {g_LookupTables.m_pDecibel, g_LookupTables.m_pPow10};
        const dynamics::EngineTables computed;
        const bool tables = ready.decibel && ready.level;
        if (rms) {
            if (tables)
                RunSteady<true>(ready, inL, inR, outL, outR, mon, general, frames, g, run, peakL, peakR);
            else
                RunSteady<true>(computed, inL, inR, outL, outR, mon, general, frames, g, run, peakL, peakR);
        } else {
            if (tables)
                RunSteady<false>(ready, inL, inR, outL, outR, mon, general, frames, g, run, peakL, peakR);
            else
                RunSteady<false>(computed, inL, inR, outL, outR, mon, general, frames, g, run, peakL, peakR);
        }
    }
    m_fGain = g;
    m_iUnityRun = run;
    // An input that was not finite must not leave the detector stuck: start over.
    if (!std::isfinite(m_fGain) || !std::isfinite(m_Detector.m_fEnvelope) || !std::isfinite(m_Detector.m_fWindowSum))
        ClearState();

    dynamics::MarkOutput(o, peakL, peakR);
    ApplyOutputGain(n);
    result = EndProcess();
    if (m_bMonitorMade) {
        dynamics::AdvanceMonitorRead(&m_Monitor);
        m_MonitorHandover.Publish(&m_Monitor);
    }
    return result;
}
