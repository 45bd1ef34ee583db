#include "CombFilter.h"

#include <cmath>

#include "HostTiming.h"
#include "ModuleResources.h"

namespace {

const char* const kModeNames[1] = {"Lowpass"};

// Control values are held inside their parameter ranges; NaN counts as the low end.
inline float SampleRate()
{
    return g_iSampleRate > 0 ? (float)g_iSampleRate : (float)kDefaultSampleRate;
}

// The comb's gate on the loop gain: below 1e-6 (a negative polarity included) no feedback.
inline float Gate(float x)
{
    return x >= 1e-6f ? x : 0.0f;
}

// The map of the line's KFilterUtil: rebuilt (offset 0, range the maximum) when the module
// asks for another curve.
inline void PrepareMap(KFilterUtil& u, int mapMode)
{
    if (u.m_iMapMode != mapMode) u.RebuildMap(mapMode, false);
}

// Advances a ramp that is still moving; false when it has arrived.
inline bool AdvanceMoving(KRamp& r)
{
    if (r.m_iRemaining == 0) return false;
    r.Advance();
    return true;
}

// The delay ramp's value as the line reads it: never past the line's end.
inline float LineDelay(const KRamp& r)
{
    return r.m_fValue < kMaxLoopDelay ? r.m_fValue : kMaxLoopDelay;
}

// The loop gain's controls at the start of a block, each from the first sample of its signal or
// else its block value: the feedback and polarity ramps head for theirs, which fback and
// polarity receive; the damping takes its value at once.
template <class Line>
void StartLoopGain(DelayLoopCode<Line>& k, const KLoopSignals& s, float value2, float value3, float value4,
                   float& fback, float& polarity)
{
    fback = s.m2 ? s.m2[0] : value2;
    const float damp = s.m3 ? s.m3[0] : value3;
    polarity = s.m4 ? s.m4[0] : value4;
    k.m_FeedbackRamp.SetTarget(FilterClamp(fback, 0.0f, 1.0f));
    k.m_pLine->m_fDamp = 1.0f - FilterClamp(damp, 0.0f, 1.0f);
    k.m_PolarityRamp.SetTarget(FilterClamp(polarity, -1.0f, 1.0f));
}

// Sample i's step of the loop gain's controls: the feedback and polarity ramps advance and follow
// their signals (m2, m4) or hold the block values, the damping follows its signal (m3). True
// when the feedback or the polarity may have moved.
template <class Line>
bool StepLoopGain(DelayLoopCode<Line>& k, const KLoopSignals& s, int i, float fback, float polarity)
{
    bool gain = false;
    if (k.m_FeedbackRamp.m_iRemaining != 0 || s.m2) {
        k.m_FeedbackRamp.Advance();
        k.m_FeedbackRamp.SetTarget(FilterClamp(s.m2 ? s.m2[i] : fback, 0.0f, 1.0f));
        gain = true;
    }
    if (s.m3) k.m_pLine->m_fDamp = 1.0f - FilterClamp(s.m3[i], 0.0f, 1.0f);
    if (k.m_PolarityRamp.m_iRemaining != 0 || s.m4) {
        k.m_PolarityRamp.Advance();
        k.m_PolarityRamp.SetTarget(FilterClamp(s.m4 ? s.m4[i] : polarity, -1.0f, 1.0f));
        gain = true;
    }
    return gain;
}

// Runs sample i of the input (silence without one) through the line into the output.
template <class Line>
void WriteLoopSample(Line& line, const KLoopSignals& s, int i, uint32_t& peak)
{
    const float y = line.Process(s.in ? s.in[i] : 0.0f);
    s.out[i] = y;
    const uint32_t b = FilterMagnitudeBits(y);
    if (b > peak) peak = b;
}

// The end of a block: a loop that ran away (a value no editor sets) starts again from silence;
// the channel's block peak rises to the block's.
template <class Line>
void EndLoopBlock(Line& line, KFilterSignal* output, int channel, uint32_t peak)
{
    if (!std::isfinite(line.m_fLast) || !std::isfinite(line.m_fDampState)) line.Clear();
    FilterRaisePeak(output, channel, peak);
}

}   // namespace

// ---------------------------------------------------------------------------------------
// The shared delay loop

template <class Line>
DelayLoopCode<Line>::DelayLoopCode(const char* name) : FilterCode(name)
{
    m_DelayRamp.Init(64);
    m_FeedbackRamp.Init(64);
    m_PolarityRamp.Init(64);
    m_pLine = new Line(ModuleResourcesDeferred() ? 0 : kDelayLoopLength);
    DelayLoopCode::Reset();
    FinishConstruction(name);
}

template <class Line>
void DelayLoopCode<Line>::PrepareResources()
{
    if (!m_pLine || m_pLine->m_pBuffer) return;
    m_pLine->SetLength(kDelayLoopLength);
    Reset();
}

template <class Line>
void DelayLoopCode<Line>::ReleaseResources()
{
    if (m_pLine) m_pLine->SetLength(0);
}

template <class Line>
DelayLoopCode<Line>::~DelayLoopCode()
{
    delete m_pLine;
}

template <class Line>
void DelayLoopCode<Line>::SetMode(int mode)
{
    ApplyMode(mode, kModeNames, 1);
}

template <class Line>
void DelayLoopCode<Line>::Reset()
{
    if (m_pLine) m_pLine->Clear();
    m_DelayRamp.SetIdle();
    m_FeedbackRamp.SetIdle();
    m_PolarityRamp.SetIdle();
}

template <class Line>
void DelayLoopCode<Line>::Process(int channel, const KFilterSignal* input, KFilterSignal* output, int count,
                                  const KFilterSignal* mod1, float value1, float value2, float value3, float value4,
                                  const KFilterSignal* mod2, const KFilterSignal* mod3, const KFilterSignal* mod4,
                                  const KFilterSignal* pitch, bool flag)
{
    if (!m_pLine || !output) return;
    const KLoopSignals s(channel, input, output, mod1, mod2, mod3, mod4, pitch);
    if (!s.out) return;
    PrepareMap(*m_pLine, m_iMapMode);
    RunBlock(channel, s, output, FilterBlockLength(count), value1, value2, value3, value4, flag);
}

template class DelayLoopCode<KComb2>;
template class DelayLoopCode<KAllpass2>;

// ---------------------------------------------------------------------------------------
// Comb

float CombFilter::DelayTarget(float p, bool keyTrack, const float* pitch, float pitchHz) const
{
    const float sr = SampleRate();
    float hz;
    if (keyTrack)
        hz = pitch ? (FilterClamp(p, -1.0f, 1.0f) + 1.0f) * std::fabs(pitchHz) : 0.0f;
    else
        hz = m_pLine->PositionToFreq(FilterClamp(p, 0.0f, 1.0f));
    return sr / FilterClamp(hz, sr * 0.00049975014f, 0.48f * sr);
}

void CombFilter::RunBlock(int channel, const KLoopSignals& s, KFilterSignal* output, int n, float value1,
                          float value2, float value3, float value4, bool flag)
{
    KComb2& line = *m_pLine;

    // The base frequency glides over 256 samples; the module's value is an offset to it.
    m_CutoffRamp.SetSteps(256);
    const KFilterParam* P = m_pCutoffParam;
    m_CutoffRamp.SetTarget(P ? (channel ? P->m_fValue2 : P->m_fValue) : 0.0f);
    float offset = s.m1 ? s.m1[0] : value1;
    const bool track = flag && s.pm;

    m_DelayRamp.SetSteps(2);
    m_DelayRamp.SetTarget(DelayTarget(m_CutoffRamp.m_fValue + offset, flag, s.pm, s.Pitch(0)));
    line.m_fDelay = LineDelay(m_DelayRamp);

    float fback, polarity;
    StartLoopGain(*this, s, value2, value3, value4, fback, polarity);
    line.m_fFeedback = Gate(Gate(m_FeedbackRamp.m_fValue) * m_PolarityRamp.m_fValue);

    uint32_t peak = 0;
    for (int i = 0; i < n; i++) {
        // Delay: follows the base-frequency ramp, the modulation and the pitch.
        bool changed = AdvanceMoving(m_DelayRamp);
        if (m_CutoffRamp.IsRunning()) {
            m_CutoffRamp.Advance();
            changed = true;
        } else if (m_CutoffRamp.IsIdle()) {
            m_CutoffRamp.m_iRemaining = 0;
            changed = true;
        }
        if (changed || s.m1 || track) {
            const float p = m_CutoffRamp.m_fValue + (s.m1 ? s.m1[i] : offset);
            m_DelayRamp.SetTarget(DelayTarget(p, flag, s.pm, s.Pitch(i)));
            line.m_fDelay = LineDelay(m_DelayRamp);
        }
        // Loop gain and damping.
        if (StepLoopGain(*this, s, i, fback, polarity))
            line.m_fFeedback = Gate(Gate(m_FeedbackRamp.m_fValue) * m_PolarityRamp.m_fValue);

        WriteLoopSample(line, s, i, peak);
    }
    EndLoopBlock(line, output, channel, peak);
}

// ---------------------------------------------------------------------------------------
// Allpass

float AllpassFilter::DelayTarget(float p, bool keyTrack, const float* pitch, float pitchHz) const
{
    const float sr = SampleRate();
    float hz;
    if (keyTrack)
        hz = pitch ? (1.0f + p) * std::fabs(pitchHz) : 0.0f;
    else
        hz = m_pLine->PositionToFreq(p);
    return sr / FilterClamp(hz, sr * 0.00049975014f, 0.5f * sr);
}

void AllpassFilter::RunBlock(int channel, const KLoopSignals& s, KFilterSignal* output, int n, float value1,
                             float value2, float value3, float value4, bool flag)
{
    KAllpass2& line = *m_pLine;

    float freq = s.m1 ? s.m1[0] : value1;
    const bool track = flag && s.pm;

    m_DelayRamp.SetSteps(256);
    m_DelayRamp.SetTarget(DelayTarget(freq, flag, s.pm, s.Pitch(0)));
    line.m_fDelay = LineDelay(m_DelayRamp);

    float fback, polarity;
    StartLoopGain(*this, s, value2, value3, value4, fback, polarity);
    line.m_fFeedback = m_FeedbackRamp.m_fValue * m_PolarityRamp.m_fValue;

    uint32_t peak = 0;
    for (int i = 0; i < n; i++) {
        bool changed = AdvanceMoving(m_DelayRamp);
        if (changed || s.m1 || track) {
            if (s.m1) freq = s.m1[i];
            m_DelayRamp.SetTarget(DelayTarget(freq, flag, s.pm, s.Pitch(i)));
            line.m_fDelay = LineDelay(m_DelayRamp);
        }
        if (StepLoopGain(*this, s, i, fback, polarity))
            line.m_fFeedback = m_FeedbackRamp.m_fValue * m_PolarityRamp.m_fValue;

        WriteLoopSample(line, s, i, peak);
    }
    EndLoopBlock(line, output, channel, peak);
}
