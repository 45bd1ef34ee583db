/*
 * Turns a beat position into one oscillator sample per frame. Each block takes its start beat from
 * the song position while the transport runs, or from the module's own count otherwise, and
 * spreads the block's beats evenly over its frames. PeriodBeats turns the rate into a period,
 * PeriodPosition folds the beat into it, and the chosen wave is read there. The transport flag
 * lives on the root instance, so clones and the twin look it up through their masters.
 */
#include "ClockSignal.h"

#include <cmath>
#include <cstring>

#include "HostTiming.h"
#include "ModulatorUtil.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "Tables.h"

namespace {

constexpr int kKnobSteps = 4096;

// Point k (0..8191) of the shared one-cycle sine or triangle table; computed the same way
// while the shared tables are not built.
float SinePoint(int k)
{
    const float* t = g_LookupTables.m_pSine;
    if (t) return t[k];
    return (float)std::sin(2.0 * 3.14159265359 * (double)k / (double)kLookupSize);
}

// The fallback rises to 1 at k = 2048, falls through 0 at 4096 to -1 at 6144, then climbs back
// towards 0.
float TrianglePoint(int k)
{
    const float* t = g_LookupTables.m_pTriangle;
    if (t) return t[k];
    const float step = 4.0f / (float)kLookupSize;
    if (k <= kLookupSize / 4) return (float)k * step;
    if (k <= 3 * kLookupSize / 4) return 2.0f - (float)k * step;
    return (float)k * step - 4.0f;
}

// "Rate" is a multiplier of the beat ("%1.1fx" or "1/%1.0fx"); "Phase" offers "Enable Phase
// Offset", checked.
constexpr ParamTableRow kParams[] = {
    kModulatorOutRow,
    Param(&CClockSignal::m_pRate, "Rate", nullptr, kParamKnob | kParamStereoPair, 0.0f, 2.0f, 1.0f)
        .Display(kDisplaySpeedMapped, 0.0f, 100.0f),
    Param(&CClockSignal::m_pAmp, "Amp", nullptr, kParamKnob | kParamStereoPair, 0.0f, 2.0f, 1.0f),
    Param(&CClockSignal::m_pPhase, "Phase", nullptr, kParamKnob | kParamStereoPair | kParamOfferPhaseOffset, -1.0f,
          1.0f, 0.0f)
        .Options(kParamOptionPhaseOffset),
    Param(&CClockSignal::m_pBias, "Bias", nullptr, kParamKnob | kParamStereoPair, -1.0f, 1.0f, 0.0f),
    Param(&CClockSignal::m_pBipolar, "Bipolar", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CClockSignal::m_pMode, "Mode", nullptr, kParamKindSwitch, 0.0f, 3.0f, 0.0f),
    Param(&CClockSignal::m_pFreeRun, "Free Run", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
};

}   // namespace

CClockSignal::CClockSignal()
{
    MakeParams(kParams);

    for (KRamp& r : m_Ramp) r.Init(64);
    m_dBeats = 0.0;
    m_bRunning = 0;

    m_bSource = 1;   // renders without inputs
    FinishModule("Clock", "Clock", kMachineStereoChoice | kMachineModulator);
}

void CClockSignal::Reset()
{
    CMachine::Reset();
    // Only a placeholder: frame 0 of each rendered block computes the period before it is used.
    // The beat count is left as it was.
    m_dPeriod = -1.0;
}

void CClockSignal::TransportStart()
{
    m_bRunning = 1;
}

void CClockSignal::TransportStop()
{
    m_bRunning = 0;
}

// Climbs at most four masters and stops at an instance that is its own master, so a circular chain
// cannot hang the render. The cast needs the machine reached to be a CClockSignal.
bool CClockSignal::TransportRunning() const
{
    const CMachine* m = this;
    for (int depth = 0; depth < 4 && m->m_pMaster && m->m_pMaster != m; depth++) m = m->m_pMaster;
    const CClockSignal* root = static_cast<const CClockSignal*>(m);
    return root->m_bRunning != 0;
}

// Rate 1 gives 1 beat, 1.5 gives floor(15.5) + 1 = 16, so 1/16 beat, and 0.5 gives 16 beats.
double CClockSignal::PeriodBeats(float rate)
{
    if (rate >= 1.0f) {
        float n = std::floor(31.0f * rate - 31.0f) + 1.0f;
        return 1.0 / (double)n;
    }
    float n = std::floor(31.0f - 31.0f * rate) + 1.0f;
    return (double)n;
}

// With b = 5, p = 4 and phase 0.25, the shifted beat is 6, the remainder 2 and the result 0.5.
double CClockSignal::PeriodPosition(double b, float phase, double p)
{
    double s = std::fmod((double)phase * p + b, p) / p;
    // The remainder keeps the sign of a negative shift or song position: such a position
    // counts from the end of the period, so every wave keeps its range and shape.
    if (s < 0.0) {
        s += 1.0;
        // A tiny negative remainder plus 1 can round to exactly 1.0, which would break the range s
        // < 1.
        if (s >= 1.0) s = 0.0;
    }
    return s;
}

CSignalBuffer* CClockSignal::GetData(int n)
{
    if (CSignalBuffer* done = BeginProcess(n)) return done;
    const bool twin = IsTwin();
    if (!m_bParamsMade) return twin ? nullptr : ClearOutput(n);   // a parameter could not be created
    if (!twin) {
        if (!m_pTwin && m_pOutput && m_pOutput->m_iChannels == 2) m_pTwin = CreateVoice(this, -2);
        // A layout change hands the twin this channel's beat count, so both channels count from
        // the same beat.
        if (m_pTwin && m_bLayoutChanged && m_pOutput && m_pOutput->m_iChannels == 2)
            static_cast<CClockSignal*>(m_pTwin)->m_dBeats = m_dBeats;
    }

    m_Ramp[0].SetSteps(1);
    for (int k = 1; k < 4; k++) m_Ramp[k].SetSteps(kKnobSteps);

    float* out = GetOutputBuffer(n);
    if (!out) return twin ? nullptr : EndProcess();
    const int len = n < 0 ? 0 : (n > kBlockFrames ? kBlockFrames : n);

    CParam* knobs[4] = {m_pRate, m_pAmp, m_pPhase, m_pBias};
    TargetKnobs(*this, m_Ramp, knobs, 4, n);
    EvaluateOutputLevel(n);
    ProcessChained(n);

    const int wave = ClampedIndex(m_pMode->m_fValue, -1, kSine + 1);
    if (wave >= kSaw && wave <= kSine) {
        const float range = m_pBipolar->m_fValue != 0.0f ? 2.0f : 1.0f;
        const bool bipolar = m_pBipolar->m_fValue != 0.0f;
        const bool running = TransportRunning();
        const bool gate = m_pFreeRun->m_fValue != 0.0f || running;
        const float* mod[4];
        KnobCursors(*this, mod, 4);
        // "Enable Phase Offset": the voice phase offset (in cycles) joins the phase shift.
        float offset = 0.0f;
        if (m_pPhase->m_iFlags2 & kParamOptionPhaseOffset) {
            // A non-finite offset would spread through fmod into the table index, so it counts as
            // no shift.
            offset = m_pPhase->m_fVoiceContext[0];
            if (!std::isfinite(offset)) offset = 0.0f;
        }

        const double b0 = running ? g_dSongPosition : m_dBeats;
        const double perBlock = g_dBeatsPerBlock;
        // Storing the song position here lets the free count carry on from it when the transport
        // stops.
        m_dBeats = b0;
        const double d = n > 0 ? perBlock / (double)n : 0.0;
        double b = b0;

        for (int i = 0; i < len; i++) {
            // Read before StepKnobs, because the one-step rate ramp can finish in that call and
            // the move would go unnoticed.
            const bool rateMoved = m_Ramp[0].IsRunning();
            float value[4];
            StepKnobs(m_Ramp, mod, i, value);
            const float amp = value[1], phase = value[2], bias = value[3];
            if (i == 0 || rateMoved || mod[0]) m_dPeriod = PeriodBeats(ClampValue(value[0], 0.0f, 2.0f));

            float y = 0.0f;
            // With the gate closed the output is 0, without even the bias, yet the beat count
            // below still advances.
            if (gate) {
                const double s = PeriodPosition(b, phase + offset, m_dPeriod);
                float w;
                switch (wave) {
                case kSaw: w = (float)s; break;
                case kSquare: w = s < 0.5 ? 1.0f : 0.0f; break;
                case kTriangle: w = TrianglePoint((int)(s * 8192.0) & (kLookupSize - 1)) * 0.5f + 0.5f; break;
                default: w = SinePoint((int)(s * 8192.0) & (kLookupSize - 1)) * 0.5f + 0.5f; break;
                }
                // For w = 0.75, amp 1 and bias 0 this gives 0.5 bipolar and -0.25 unipolar.
                y = ((bipolar ? 2.0f * w : w) - 1.0f) * amp + bias * range;
            }
            out[i] = y;
            b += d;
        }
        // Adds the whole block to b0 instead of keeping b, so the rounding of the per-frame sums
        // does not pile up.
        m_dBeats = b0 + perBlock;
    } else {
        // No wave selected: the block is silent and the beat count stands still.
        std::memset(out, 0, sizeof(float) * (size_t)len);
    }

    ApplyOutputGain(n);
    if (twin) return m_pMaster ? m_pMaster->m_pOutput : nullptr;
    return EndProcess();
}
