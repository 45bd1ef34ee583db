#include "Maximizer.h"

#include <cmath>

#include "Box.h"
#include "HostTiming.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "modules/controllers/ControllerUtil.h"
#include "modules/effects-dynamics/DynamicsUtil.h"

using dynamics::Bounded;

namespace {

constexpr unsigned kStereoKnob = kParamKnob | kParamStereoPair;

// No value texts of their own.
constexpr ParamTableRow kParams[] = {
    Param(&CMaximizer::m_pAmount, "Amount", nullptr, kStereoKnob, 0.0f, 1.0f, 1.0f),
    Param(&CMaximizer::m_pLow, "LowC", "Low Contour", kStereoKnob, 0.0f, 1.0f, 0.0f),
    Param(&CMaximizer::m_pProcess, "Process", nullptr, kStereoKnob, 0.0f, 1.0f, 0.0f),
    Param(&CMaximizer::m_pPeak, "Peak", "Peak Detector", kStereoKnob, 0.0f, 1.0f, 0.0f),
};

bool StereoSources(const CParam* p)
{
    for (int i = 0; i < p->m_iSourceCount && i < kMaxModSources; i++) {
        const CBox* b = p->m_pSources[i];
        if (b && b->m_pMachine && b->m_pMachine->m_iChannels == 2) return true;
    }
    return false;
}

bool Finite(const KMaximizerProcessor::Lane& s)
{
    return std::isfinite(s.y2) && std::isfinite(s.y1) && std::isfinite(s.u) && std::isfinite(s.prevU) &&
        std::isfinite(s.prevY1) && std::isfinite(s.h);
}

}   // namespace

void KMaximizerProcessor::SetRate(int rate)
{
    const double r = -1.0 / (double)(rate > 0 ? rate : kDefaultSampleRate);
    m_fA0 = m_fA1 = (float)(r * 7047.216349541931);
    m_fB0 = m_fB1 = (float)(r * 704.7216349541932);
}

void KMaximizerProcessor::SetValues(float low, float process, float peak)
{
    m_fLow = low;
    m_fProcess = process;
    m_fPeak = peak;
    m_fLowGain = (float)std::exp((10.0 * low + 3.0) * 0.11552453003104923);
    m_fHighGain = (float)std::exp((10.0 * process + 3.0) * 0.11552453003104923);
    m_fPeakFactor = 10.0f * peak;
    m_fSmoothIn = 0.0003f;
    m_fSmoothMemory = 0.9997f;
}

void KMaximizerProcessor::ClearState()
{
    for (Lane& s : m_Lane) s = Lane{};
}

void KMaximizerProcessor::Repair()
{
    for (Lane& s : m_Lane)
        if (!Finite(s)) s = Lane{};
}

CMaximizer::CMaximizer()
{
    for (KRamp& r : m_Left) r.Init(64);
    for (KRamp& r : m_Right) r.Init(64);
    m_pInput = nullptr;
    MakeParams(kParams);
    PostCreate();
    m_pszType = "Maximizer";
    m_pszCaption = "Maximizer";
    m_iFlags |= kMachineStereoChoice;
}

CMaximizer::~CMaximizer()
{
    ReleaseOutput();
}

CMachine* CMaximizer::CreateVoice(CMachine* master, int voiceIndex)
{
    return NewVoice<CMaximizer>(master, voiceIndex);
}

void CMaximizer::Reset()
{
    CMachine::Reset();
    for (KMaximizerProcessor& p : m_Processor) p.ClearState();
}

template <bool Split>
void CMaximizer::Render(const float* inL, const float* inR, float* outL, float* outR, int frames, uint32_t* peakL,
                        uint32_t* peakR)
{
    const float* mod[2][kSlots];
    for (int k = 0; k < kSlots; k++) {
        mod[0][k] = controllers::ModCursor(this, k);
        mod[1][k] = Split ? controllers::ModCursor(this, kRightSlot + k) : nullptr;
    }
    constexpr int kSides = Split ? 2 : 1;
    KRamp* const ramps[2] = {m_Left, m_Right};
    KMaximizerProcessor& shared = m_Processor[0];
    KMaximizerProcessor& right = m_Processor[Split ? 1 : 0];
    uint32_t pl = 0, pr = 0;
    int read = 0;   // modulation samples read so far
    int moving = dynamics::MovingFrames(m_Left, kSlots);
    if (Split) {
        const int r = dynamics::MovingFrames(m_Right, kSlots);
        moving = r > moving ? r : moving;
    }

    for (int i = 0; i < frames; i++) {
        bool moved = i == 0;
        if (i < moving)
            for (int c = 0; c < kSides; c++)
                for (int k = 0; k < kSlots; k++) {
                    KRamp& r = ramps[c][k];
                    if (r.m_iRemaining != 0) moved = true;
                    r.Advance();
                }
        if (moved) {
            // The next sample of each modulation signal becomes its ramp's target.
            if (read < frames) {
                bool retargeted = false;
                for (int c = 0; c < kSides; c++)
                    for (int k = 0; k < kSlots; k++)
                        if (mod[c][k]) {
                            ramps[c][k].SetTarget(mod[c][k][read]);
                            retargeted = true;
                        }
                read++;
                if (retargeted) {
                    int more = dynamics::MovingFrames(m_Left, kSlots);
                    if (Split) {
                        const int r = dynamics::MovingFrames(m_Right, kSlots);
                        more = r > more ? r : more;
                    }
                    more += i + 1;
                    moving = more > moving ? more : moving;
                }
            }
            for (int c = 0; c < kSides; c++) {
                const KRamp* v = ramps[c];
                m_Processor[c].SetValues(Bounded(v[kSlotLow].m_fValue, 0.0f, 1.0f),
                                         Bounded(v[kSlotProcess].m_fValue, 0.0f, 1.0f),
                                         Bounded(v[kSlotPeak].m_fValue, 0.0f, 1.0f));
            }
        }
        const float amountL = Bounded(m_Left[kSlotAmount].m_fValue, 0.0f, 1.0f);
        const float amountR = Split ? Bounded(m_Right[kSlotAmount].m_fValue, 0.0f, 1.0f) : amountL;
        const float yl = shared.Run(0, inL[i], amountL);
        const float yr = right.Run(Split ? 0 : 1, inR[i], amountR);
        outL[i] = yl;
        const uint32_t bl = controllers::MagnitudeBits(yl);
        pl = bl > pl ? bl : pl;
        if (outR) {
            outR[i] = yr;
            const uint32_t br = controllers::MagnitudeBits(yr);
            pr = br > pr ? br : pr;
        }
    }
    *peakL = pl;
    *peakR = pr;
}

CSignalBuffer* CMaximizer::GetData(int n)
{
    CSignalBuffer* result = nullptr;
    CSignalBuffer* in = nullptr;
    float* outL = controllers::OpenInputBlock(this, n, m_bParamsMade, in, result);
    m_pInput = in;
    if (!outL) return result;
    CSignalBuffer* o = m_pOutput;

    CParam* const params[kSlots] = {m_pAmount, m_pLow, m_pProcess, m_pPeak};
    for (int k = 0; k < kSlots; k++)
        m_Left[k].SetTarget(GetParamSignal(k, params[k], n, nullptr, false, StereoSources(params[k])));

    const bool stereoOut = o->m_iChannels == 2 && o->m_pRight;
    bool split = false;
    if (stereoOut)
        for (int k = 0; k < kSlots; k++) {
            const bool stereoMod = m_bParamModulated[k] && m_pParamSignal[k] && m_pParamSignal[k]->m_iChannels == 2;
            if (stereoMod || params[k]->m_fValue2 != params[k]->m_fValue) split = true;
        }
    // The right values: the second channel of a modulation signal (its only one when mono)
    // through the right-channel slots, else each parameter's second value.
    for (int k = 0; k < kSlots; k++) {
        const int r = kRightSlot + k;
        CSignalBuffer* s = m_bParamModulated[k] ? m_pParamSignal[k] : nullptr;
        if (split && s) {
            m_bParamModulated[r] = 1;
            m_pParamSignal[r] = s;
            m_pParamCursor[r] = s->m_iChannels == 2 && s->m_pRight ? s->m_pRight : s->m_pLeft;
            m_pParamCursorRight[r] = m_pParamCursor[r];
            m_Right[k].SetTarget(m_pParamCursor[r][0]);
        } else {
            m_bParamModulated[r] = 0;
            m_pParamSignal[r] = nullptr;
            m_pParamCursor[r] = m_pParamCursorRight[r] = nullptr;
            if (split) m_Right[k].SetTarget(params[k]->m_fValue2);
        }
    }

    EvaluateOutputLevel(n);

    const int rate = g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate;
    for (KMaximizerProcessor& p : m_Processor) p.SetRate(rate);

    int frames = o->m_iLength;
    if (in->m_iLength < frames) frames = in->m_iLength < 0 ? 0 : in->m_iLength;
    const float* inL = in->m_pLeft;
    const float* inR = in->m_iChannels == 2 && in->m_pRight ? in->m_pRight : in->m_pLeft;
    float* outR = stereoOut ? o->m_pRight : nullptr;
    uint32_t peakL = 0, peakR = 0;
    if (split)
        Render<true>(inL, inR, outL, outR, frames, &peakL, &peakR);
    else
        Render<false>(inL, inR, outL, outR, frames, &peakL, &peakR);
    for (int i = frames; i < o->m_iLength; i++) {
        outL[i] = 0.0f;
        if (outR) outR[i] = 0.0f;
    }
    // An input that was not a number must not leave a filter stuck: that lane starts over.
    for (KMaximizerProcessor& p : m_Processor) p.Repair();

    return controllers::CloseBlock(this, n, peakL, peakR);
}
