/*
 * Shifts pitch by writing each channel into a ring and reading it with two heads that drift
 * against the writer and hand over by crossfade. GetData settles the controls for each sample,
 * Derive turns three of them into head speed, grain, fade length and countdown, Store copies those
 * into a unit, and KShifterUnit::Process renders the sample. Store has to precede Reinit, which
 * takes the start position and countdown from the stored values. Both units share the two tables
 * and one memory block; without that block the input is copied to the output.
 */
#include "PitchShift.h"

#include <cmath>
#include <cstring>

#include <new>

#include "HostTiming.h"
#include "ModuleResources.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "modules/controllers/ControllerUtil.h"
#include "modules/controllers/StereoFrame.h"
#include "modules/effects/EffectBlock.h"
#include "modules/effects/EffectFrame.h"

namespace {

constexpr ParamTableRow kParams[] = {
    Param(&CPitchShift::m_pShift, "Shift", nullptr, kParamKnob, 0.0f, 2.0f, 1.0f),
    Param(&CPitchShift::m_pAmount, "Amount", nullptr, kParamKnob, 0.0f, 1.0f, 1.0f),
    Param(&CPitchShift::m_pType, "Type", nullptr, kParamKindCode3, 0.0f, 0.0f, 0.0f),
    Param(&CPitchShift::m_pFback, "Fback", "Feedback", kParamKnob, 0.0f, 1.0f, 0.0f),
    Param(&CPitchShift::m_pDepth, "Depth", nullptr, kParamKnob, 0.0f, 1.0f, 1.0f),
};

constexpr float kMaxShift = 64.0f;
constexpr float kMaxGrain = 1e6f;

// The engine's four-point Hermite curve through xm1 ... x2 at the fraction t after x0.
inline float Hermite(const float* ring, int k, float t)
{
    const float xm1 = ring[(k - 1) & KShifterUnit::kMask];
    const float x0 = ring[k & KShifterUnit::kMask];
    const float x1 = ring[(k + 1) & KShifterUnit::kMask];
    const float x2 = ring[(k + 2) & KShifterUnit::kMask];
    const float c1 = 0.5f * (x1 - xm1);
    const float c3 = 0.5f * (x2 - xm1) + 1.5f * (x0 - x1);
    const float c2 = xm1 - x0 + c1 - c3;
    return ((c3 * t + c2) * t + c1) * t + x0;
}

}   // namespace

// Needs the shift, the start indices and the reload to be stored already. Head 2 can keep a stale
// index because its gain is 0 until a jump places it.
void KShifterUnit::Reinit(const float* sine, const float* cosine)
{
    m_iWrite = 0;
    m_iFadeCount = 0;
    m_fPosition = 0.0f;
    // The writer restarts at 0, so 8190 lies two slots behind it. A rising head gains on the
    // writer and therefore starts a whole grain further back.
    m_iHead1 = m_fShift > 0.0f ? m_iRiseStart : m_iFallStart;
    m_iCountdown = m_iReload;
    m_fGain1 = 1.0f;
    m_fGain2 = 0.0f;
    m_pTableA = sine;
    m_pTableB = cosine;
    m_iActive = 1;
    if (m_pRing) std::memset(m_pRing, 0, kRing * sizeof(float));
    m_bReinit = 0;
}

float KShifterUnit::Process(float x, const float* sine, const float* cosine)
{
    const float f = m_fPosition - std::trunc(m_fPosition);
    const float* ring = m_pRing;
    const float y = Hermite(ring, m_iHead1, f) * m_fGain1 + Hermite(ring, m_iHead2, f) * m_fGain2;
    m_fLastIn = x;
    m_fLastOut = y;
    m_pRing[m_iWrite & kMask] = y * m_fFeedback + x;
    // The count runs down to 0, where the sine is 0 and the cosine 1, so a fade ends on exact
    // gains that then hold until the next jump.
    if (m_iFadeCount > 0) {
        m_iFadeCount--;
        m_fGain1 = m_pTableA[m_iFadeCount];
        m_fGain2 = m_pTableB[m_iFadeCount];
    }
    const int old = m_iWrite;
    m_iWrite = (old + 1) & kMask;
    m_fPosition += m_fShift;
    bool step = false;
    // Rising heads move by 1, or by 2 when the fraction reaches 1. With H = 0.5 the fraction goes
    // to 0.5, then to 1.0 and back to 0, so two samples advance the heads by 3: a speed of 1.5.
    if (m_iRising) {
        if (m_fPosition >= 1.0f) {
            m_iHead1 += 2;
            m_iHead2 += 2;
            m_fPosition -= 1.0f;
            step = true;
        } else {
            m_iHead1 += 1;
            m_iHead2 += 1;
        }
    } else if (m_fPosition > 0.0f) {
        m_iHead1 += 1;
        m_iHead2 += 1;
    } else {
        // Falling heads stand still for this sample while the fraction is refilled. With H = -0.25
        // that happens on one sample in four, a speed of 0.75.
        m_fPosition += 1.0f;
        step = true;
    }
    m_iHead1 &= kMask;
    m_iHead2 &= kMask;
    // Each step is one slot of drift between heads and writer, so the countdown measures distance,
    // not time.
    if (step) {
        // A countdown that has run out (or was loaded with nothing) starts the jump.
        if (m_iCountdown <= 0) {
            m_iFadeCount = m_iFade;
            m_iCountdown = m_iReload;
            // A rising head lands a grain and one slot behind the slot just written and closes in
            // from there; a falling one lands one slot behind it and drops back.
            const int jump = (m_iRising ? old - m_iGrain - 1 : old - 1) & kMask;
            if (m_iActive == 1) {
                m_iActive = 0;
                m_iHead2 = jump;
                m_pTableA = sine;
                m_pTableB = cosine;
            } else {
                m_iActive = 1;
                m_iHead1 = jump;
                m_pTableA = cosine;
                m_pTableB = sine;
            }
        } else {
            m_iCountdown--;
        }
    }
    return y;
}

CPitchShift::Derived CPitchShift::Derive(float shift, float depth, float fback, float rate)
{
    Derived d;
    float h = shift - 1.0f;
    // Halving maps "Shift" 0 to H = -0.5, half speed; without it the heads would stand still
    // there.
    if (h < 0.0f) h *= 0.5f;
    if (h != h) h = 0.0f;   // NaN
    if (h > kMaxShift) h = kMaxShift;
    if (h < -kMaxShift) h = -kMaxShift;
    d.shift = h;
    float grain = (depth * 30.0f + 15.0f) * rate * 0.001f;
    if (grain != grain) grain = 15.0f * rate * 0.001f;
    if (!(grain >= 1.0f)) grain = 1.0f;
    if (grain > kMaxGrain) grain = kMaxGrain;
    d.grain = (int)grain;
    int fade = (int)(rate * 0.012f);
    if (fade > kTableSize) fade = kTableSize;
    if (fade < 0) fade = 0;
    d.fade = fade;
    const float N = (float)fade;
    // The countdown leaves room for the fade, during which the old head keeps drifting. At 44.1
    // kHz, "Shift" 2 and "Depth" 1 give a grain of 1984, a fade of 529 and a reload of 1984 - 529
    // - 2 = 1453. The head starts 1986 slots behind the writer, has 532 left after 1454 steps and
    // about 3 when the fade ends, so its four-point read still finds written samples.
    const int reload = d.grain - (int)std::trunc(h * N) - 2;
    d.reload = reload > 0 ? reload : 0;
    d.feedback = fback * 0.9f;
    return d;
}

int CPitchShift::TypeOf(float type)
{
    if (!(type > -1e9f && type < 1e9f)) return 0;
    return (int)type;
}

CPitchShift::CPitchShift()
    : m_pInput(nullptr), m_pAmount(nullptr), m_pShift(nullptr), m_pDepth(nullptr), m_pFback(nullptr), m_pType(nullptr),
      m_iLastChannels(-1), m_iLastType(-1), m_iTableRate(-1), m_fSine(nullptr), m_fCosine(nullptr), m_pMemory(nullptr)
{
    for (KRamp& r : m_Ramp) r.Init(64);
    if (!ModuleResourcesDeferred()) m_pMemory = new (std::nothrow) float[kMemoryFloats]();
    StartUnits();
    MakeParams(kParams);
    FinishModule("PitchShift", "PitchShift", kMachineStereoChoice);
}

CPitchShift::~CPitchShift()
{
    delete[] m_pMemory;
    m_pMemory = nullptr;
}

void CPitchShift::StartUnits()
{
    float* ring[2] = {nullptr, nullptr};
    m_fSine = m_fCosine = nullptr;
    if (m_pMemory) {
        std::memset(m_pMemory, 0, kMemoryFloats * sizeof(float));
        ring[0] = m_pMemory;
        ring[1] = m_pMemory + KShifterUnit::kRing;
        m_fSine = m_pMemory + 2 * KShifterUnit::kRing;
        m_fCosine = m_fSine + kTableSize;
    }
    // The tables are built by the first sample rendered, at whatever rate it meets: that first
    // use also starts the left unit afresh from the values of that sample.
    m_iTableRate = -1;
    const int rate = g_iSampleRate > 0 ? g_iSampleRate : 44100;
    const Derived d = Derive(1.0f, 1.0f, 0.0f, (float)rate);
    for (int k = 0; k < 2; k++) {
        KShifterUnit& u = m_Unit[k];
        // This clears the pointers too, so the ring is attached afterwards. The restart flag set
        // below makes the first use place the heads, which are left at 0 here.
        std::memset(&u, 0, sizeof u);
        u.m_pRing = ring[k];
        Store(u, d);
        u.m_bReinit = 1;
    }
}

void CPitchShift::PrepareResources()
{
    if (!m_pMemory) m_pMemory = new (std::nothrow) float[kMemoryFloats]();
    StartUnits();
    Reset();
}

void CPitchShift::ReleaseResources()
{
    delete[] m_pMemory;
    m_pMemory = nullptr;
    // Run again without a block, this drops the ring and table pointers that still lead into the
    // freed memory.
    StartUnits();
}

void CPitchShift::Reset()
{
    CMachine::Reset();
    m_iLastChannels = -1;
    m_iLastType = -1;
    for (KShifterUnit& u : m_Unit) {
        // Reinit clears the flag, so a restart still pending is put back, to be done once fresh
        // values are stored.
        const uint8_t mark = u.m_bReinit;
        u.Reinit(m_fSine, m_fCosine);
        u.m_bReinit = mark;
    }
}

void CPitchShift::BuildTables(int rate, int fade)
{
    const float N = (float)fade;
    for (int j = 0; j < fade && j < kTableSize; j++) {
        // The squares of two entries at the same index add up to 1, which gives the crossfade its
        // equal power. A fade length of 0 skips the loop and with it the division.
        m_fSine[j] = std::sin((float)j * 1.5707964f / N);
        m_fCosine[j] = std::cos((float)j * 1.5707964f / N);
    }
    m_iTableRate = rate;
}

// Runs for every sample, so it leaves heads, fraction, gains and countdown alone: a new grain or
// reload takes hold at the next jump, a new shift at once.
void CPitchShift::Store(KShifterUnit& u, const Derived& d)
{
    u.m_fShift = d.shift;
    u.m_iGrain = d.grain;
    u.m_iFade = d.fade;
    u.m_iReload = d.reload;
    u.m_fFeedback = d.feedback;
    u.m_iRising = d.shift > 0.0f ? 1 : 0;
    u.m_iRiseStart = 8190 - d.grain;
    u.m_iFallStart = 8190;
}

CSignalBuffer* CPitchShift::GetData(int n)
{
    CSignalBuffer* result = nullptr;
    float* out = effects::OpenBlock(this, n, m_bParamsMade, kSilenceFrames, m_pInput, result);
    if (!out) return result;
    CSignalBuffer* in = m_pInput;
    CSignalBuffer* o = m_pOutput;

    CParam* const params[4] = {m_pShift, m_pDepth, m_pAmount, m_pFback};
    const float* mod[4];
    effects::TargetSlots(this, m_Ramp, params, mod, n);
    EvaluateOutputLevel(n);

    const bool stereoOut = o->m_iChannels == 2 && o->m_pRight;
    const float* inL = in->m_pLeft;
    const float* inR = in->m_iChannels == 2 && in->m_pRight ? in->m_pRight : in->m_pLeft;
    float* outR = stereoOut ? o->m_pRight : nullptr;
    uint32_t peakL = 0, peakR = 0;
    if (!m_pMemory) {   // no rings: the input passes
        for (int i = 0; i < n; i++) {
            controllers::PutSample(out, i, inL[i], peakL);
            if (outR) controllers::PutSample(outR, i, inR[i], peakR);
        }
        return controllers::CloseBlock(this, n, peakL, peakR);
    }
    const int channels = stereoOut ? 2 : 1;
    const int type = TypeOf(m_pType->m_fValue);
    if (type != m_iLastType || channels != m_iLastChannels) {
        for (KShifterUnit& u : m_Unit) u.Reinit(m_fSine, m_fCosine);
        m_iLastType = type;
        m_iLastChannels = channels;
    }

    const int rate = g_iSampleRate > 0 ? g_iSampleRate : 44100;
    const float sr = (float)rate;
    KShifterUnit& L = m_Unit[0];
    KShifterUnit& R = m_Unit[1];
    // The derived values change only with their three inputs: they are derived again only then.
    float last[3] = {NAN, NAN, NAN};
    Derived d = Derive(1.0f, 1.0f, 0.0f, sr);
    for (int i = 0; i < n; i++) {
        float v[4];
        for (int k = 0; k < 4; k++) {
            m_Ramp[k].Advance();
            v[k] = mod[k] ? mod[k][i] : m_Ramp[k].m_fValue;
        }
        if (!KRamp::SameBits(v[kSlotShift], last[0]) || !KRamp::SameBits(v[kSlotDepth], last[1]) ||
            !KRamp::SameBits(v[kSlotFback], last[2])) {
            d = Derive(v[kSlotShift], v[kSlotDepth], v[kSlotFback], sr);
            last[0] = v[kSlotShift];
            last[1] = v[kSlotDepth];
            last[2] = v[kSlotFback];
        }
        Store(L, d);
        // The fade length depends on the rate alone, so no parameter change can outdate the
        // tables.
        if (rate != m_iTableRate) {
            BuildTables(rate, d.fade);
            L.m_bReinit = 1;
        }
        if (L.m_bReinit) L.Reinit(m_fSine, m_fCosine);
        const float amount = v[kSlotAmount];
        const float xL = inL[i];
        const float yL = L.Process(xL, m_fSine, m_fCosine);
        const float oL = xL * (1.0f - amount) + yL * amount;
        controllers::PutSample(out, i, oL, peakL);
        if (outR) {
            Store(R, d);
            if (R.m_bReinit) R.Reinit(m_fSine, m_fCosine);
            const float xR = inR[i];
            const float yR = R.Process(xR, m_fSine, m_fCosine);
            const float oR = xR * (1.0f - amount) + yR * amount;
            controllers::PutSample(outR, i, oR, peakR);
        }
    }

    return controllers::CloseBlock(this, n, peakL, peakR);
}
