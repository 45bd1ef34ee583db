#include "Output.h"

#include <cmath>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "AvxScans.h"
#include "HostTiming.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "StaticInit.h"
#include "Tables.h"

const float kOutputLevels[kOutputLevelCount] = {0.15f, 0.25f, 0.5f, 1.0f, 0.25f, 0.5f, 1.0f, 2.0f};

namespace {

constexpr float kPanGain = 1.4142137f;
constexpr float kPi = 3.1415927f;

// One sample of a channel: the DC blocker when on, the gain, the clip.
inline float OutputSample(float x, bool dc, bool clip, float gain, float limit, float& x1, float& y1, float R)
{
    if (dc) {
        float y = x - x1 + R * y1;
        x1 = x;
        y1 = y;
        x = y;
    }
    x *= gain;
    if (clip) x = x < -limit ? -limit : (x > limit ? limit : x);
    return x;
}

// One channel of a block whose gain holds, sample by sample as the general loop does it.
// Without the DC blocker the samples do not depend on each other: four at a time, the same
// multiplication, and the clip as min and max (with a limit of 0 or more, and NaN passed on,
// they give what the comparisons give).
template <bool kDC, bool kClip>
void SteadyChannel(const float* in, float* out, int frames, float gain, float limit, float& x1, float& y1, float R)
{
    if (!kDC && !kClip) {   // the gain alone: eight or four products a step
        ScaleBlockFast(out, in, frames, gain);
        return;
    }
    int i = 0;
#if defined(__SSE2__)
    if (!kDC && (!kClip || limit >= 0.0f)) {
        const __m128 g = _mm_set1_ps(gain);
        const __m128 hi = _mm_set1_ps(limit);
        const __m128 lo = _mm_set1_ps(-limit);
        for (; i + 4 <= frames; i += 4) {
            __m128 x = _mm_mul_ps(_mm_loadu_ps(in + i), g);
            if (kClip) x = _mm_max_ps(lo, _mm_min_ps(hi, x));   // min/max give the second operand on NaN
            _mm_storeu_ps(out + i, x);
        }
    }
#endif
    for (; i < frames; i++) out[i] = OutputSample(in[i], kDC, kClip, gain, limit, x1, y1, R);
}

template <bool kDC>
void SteadyChannel(bool clip, const float* in, float* out, int frames, float gain, float limit, float& x1, float& y1,
                   float R)
{
    if (clip)
        SteadyChannel<kDC, true>(in, out, frames, gain, limit, x1, y1, R);
    else
        SteadyChannel<kDC, false>(in, out, frames, gain, limit, x1, y1, R);
}

bool IsLevelIndex(int power)
{
    return power >= 0 && power < kOutputLevelCount;
}

// Cosine and sine of the pan table index (the shared tables, or the same values computed
// when no engine has built them).
void PanGains(int k, float* pl, float* pr)
{
    const KLookupTables& t = g_LookupTables;
    if (t.IsBuilt() && t.m_pCosine && t.m_pSine) {
        *pl = kPanGain * t.m_pCosine[k];
        *pr = kPanGain * t.m_pSine[k];
    } else {
        double w = 2.0 * 3.14159265358979323846 * (double)k / (double)kLookupSize;
        *pl = kPanGain * (float)std::cos(w);
        *pr = kPanGain * (float)std::sin(w);
    }
}

}   // namespace

COutput::COutput()
{
    // "Volume" is a level with the headroom choices of both option lists; "DC" shows the
    // remover's corner ("OFF" at the bottom), "Clip" the clipping level ("OFF" at the top).
    const ParamTableRow params[] = {
        Param(&COutput::m_pVolume, "Volume", nullptr, kParamKnob | kParamRangeIndex | kParamPower, -1.0f, 1.0f, 0.0f)
            .Range(kRangeKindHeadroom)
            .Scale(kScaleKindHeadroom, 0)
            .Display(kDisplayPitchDb),
        Param(&COutput::m_pPan, "Pan", nullptr, kParamKnob, -1.0f, 1.0f, 0.0f),
        Param(&COutput::m_pDC, "DC", "DCRem.", kParamMidiScale, 0.0f, 1.0f, 0.0f)
            .Display(kDisplayHzOffMapped, 0.0f, 60.0f),
        Param(&COutput::m_pClip, "Clip", nullptr, kParamMidiScale, 0.0f, 1.0f, 1.0f)
            .Display(kDisplayLevelOffMapped, 1.0f, g_fClipDisplayRange / kOutputLevels[0] + 1.0f),
    };
    MakeParams(params);
    m_pszType = "Output";
    m_pszCaption = "Output";
    m_iFlags = kMachineStereoChoice | kMachineKeepOutput;
    m_fLevel = kOutputLevels[0];
    m_fOutputScale = m_fLevel;
    m_fVoiceContext[2] = m_fLevel;
    m_VolumeRamp.Init(64);
    m_PanRamp.Init(64);
    for (DCState& d : m_DC) d = DCState{0.0f, 1.0f, 0.0f, 0.0f};
    m_bDCOn = false;
    m_pInput = nullptr;
}

COutput::~COutput()
{
    ReleaseOutput();
}

float COutput::LevelFactor(int power)
{
    return IsLevelIndex(power) ? kOutputLevels[power] : kOutputLevels[0];
}

void COutput::Load(CStorage* s)
{
    CMachine::Load(s);
    if (m_pVolume && !IsLevelIndex(m_pVolume->m_iPower)) m_pVolume->m_iPower = 0;
}

void COutput::Reset()
{
    CMachine::Reset();
    for (DCState& d : m_DC) d.x1 = d.y1 = 0.0f;
}

CMachine* COutput::CreateVoice(CMachine* master, int voiceIndex)
{
    COutput* v = new COutput;
    if (v) v->InitVoice(master, voiceIndex);
    return v;
}

void COutput::ComputeGains(float volume, float pan, bool stereo, float* gainL, float* gainR) const
{
    float m = m_pVolume ? m_pVolume->GetPitchRange() : 1.0f;
    float level = volume > 0.0f ? 1.0f + m * volume : 1.0f + volume;
    if (!stereo) {
        *gainL = *gainR = level * m_fLevel;
        return;
    }
    float pl, pr;
    PanGains(PanTableIndex(pan), &pl, &pr);
    *gainL = pl * level * m_fLevel;
    *gainR = pr * level * m_fLevel;
}

CSignalBuffer* COutput::GetData(int n)
{
    float f = LevelFactor(m_pVolume ? m_pVolume->m_iPower : 0);
    m_fLevel = f;
    m_fOutputScale = f;
    m_fVoiceContext[2] = f;

    if (CSignalBuffer* done = BeginProcess(n)) return done;
    if (!m_pVolume || !m_pPan || !m_pDC || !m_pClip) return ClearOutput(n);
    if (m_pOutput) m_pOutput->m_bSilent = 0;
    const float clipRange = g_fClipDisplayRange;
    m_pClip->m_fDisplayMin = 1.0f;
    m_pClip->m_fDisplayMax = clipRange / f + 1.0f;

    CSignalBuffer* in = ProcessInput(n);
    m_pInput = in;
    float* left = GetOutputBuffer(n);
    CSignalBuffer* o = m_pOutput;
    if (!left || !o || !in) return EndProcess();
    bool stereo = o->m_iChannels == 2;
    int frames = o->m_iLength;
    if (frames > in->m_iCapacity) frames = in->m_iCapacity;

    m_VolumeRamp.SetSteps(1024);
    m_VolumeRamp.SetTarget(GetParamSignal(0, m_pVolume, n));
    m_PanRamp.SetTarget(GetParamSignal(1, m_pPan, n));
    const float* volumeSignal = m_bParamModulated[0] ? m_pParamCursor[0] : nullptr;
    const float* panSignal = m_bParamModulated[1] ? m_pParamCursor[1] : nullptr;
    EvaluateOutputLevel(n);

    // Clipping at f + 10 x Clip; off at Clip = 1.
    float g = clipRange / f;
    float h = m_pClip->m_fValue * g + 1.0f;
    float limit = f * h;
    bool clip = h != g + 1.0f;

    float v = m_pDC->m_fValue;
    bool dcOn = v * v >= 0.001f;
    if (dcOn != m_bDCOn) {
        for (DCState& d : m_DC) d.x1 = d.y1 = 0.0f;
        m_bDCOn = dcOn;
    }
    if (dcOn) {
        int rate = g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate;
        float a = 120.0f * v * v / (float)rate;
        for (DCState& d : m_DC) {
            d.a = a;
            d.R = 1.0f - kPi * a;
        }
    }

    float* right = o->m_pRight;
    const float* inL = in->m_pLeft;
    const float* inR = in->m_pRight;
    // Unity throughout: the smoothers must rest at 0 as well, or a glide that starts from 0
    // would never advance.
    bool fast = !m_pVolume->m_bUserChanged && !m_pPan->m_bUserChanged && !dcOn && !clip && !volumeSignal &&
        !panSignal && f == 1.0f && m_VolumeRamp.m_fValue == 0.0f && m_PanRamp.m_fValue == 0.0f &&
        !m_VolumeRamp.IsRunning() && !m_PanRamp.IsRunning();
    if (fast) {
        if (left != inL) std::memmove(left, inL, sizeof(float) * (size_t)frames);
        if (stereo && right != inR) std::memmove(right, inR, sizeof(float) * (size_t)frames);
    } else if (!m_VolumeRamp.IsRunning() && !m_PanRamp.IsRunning() && !volumeSignal && !panSignal) {
        // The gains hold for the whole block: the smoothers come to rest at the first sample
        // and each channel runs by itself (a channel's samples do not depend on the other's).
        float gainL, gainR;
        ComputeGains(m_VolumeRamp.m_fValue, m_PanRamp.m_fValue, stereo, &gainL, &gainR);
        if (frames > 0) {
            m_VolumeRamp.Advance();
            m_PanRamp.Advance();
        }
        DCState& dl = m_DC[0];
        DCState& dr = m_DC[1];
        if (dcOn) {
            SteadyChannel<true>(clip, inL, left, frames, gainL, limit, dl.x1, dl.y1, dl.R);
            if (stereo) SteadyChannel<true>(clip, inR, right, frames, gainR, limit, dr.x1, dr.y1, dr.R);
        } else {
            SteadyChannel<false>(clip, inL, left, frames, gainL, limit, dl.x1, dl.y1, dl.R);
            if (stereo) SteadyChannel<false>(clip, inR, right, frames, gainR, limit, dr.x1, dr.y1, dr.R);
        }
    } else {
        float gainL, gainR;
        ComputeGains(m_VolumeRamp.m_fValue, m_PanRamp.m_fValue, stereo, &gainL, &gainR);
        DCState& dl = m_DC[0];
        DCState& dr = m_DC[1];
        for (int i = 0; i < frames; i++) {
            bool moved = m_VolumeRamp.IsRunning() || m_PanRamp.IsRunning();
            m_VolumeRamp.Advance();
            m_PanRamp.Advance();
            if (moved || volumeSignal || panSignal) {
                float vol = volumeSignal ? volumeSignal[i] : m_VolumeRamp.m_fValue;
                float pan = panSignal ? panSignal[i] : m_PanRamp.m_fValue;
                ComputeGains(vol, pan, stereo, &gainL, &gainR);
            }
            left[i] = OutputSample(inL[i], dcOn, clip, gainL, limit, dl.x1, dl.y1, dl.R);
            if (stereo) right[i] = OutputSample(inR[i], dcOn, clip, gainR, limit, dr.x1, dr.y1, dr.R);
        }
    }
    ApplyOutputGain(n);
    CSignalBuffer* result = EndProcess();
    if (in->m_bSilent && result) result->m_bSilent = 1;
    return result;
}
