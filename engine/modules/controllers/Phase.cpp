/*
 * Fills a signal buffer with a phase offset for each sample and hands it to the input chain, then
 * returns that chain's audio. The constructor sets up the ramps, parameters and buffer. For each
 * block, GetData reads the knobs into ramp targets, writes the offsets, passes them on and only
 * then pulls the input. The ramps keep their state between blocks, so a knob change can glide
 * across block borders.
 */
#include "Phase.h"

#include <cmath>
#include <new>

#include "ControllerUtil.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"

using namespace controllers;

namespace {

// The first three slot numbers also index the ramps array and the modulation cursors in GetData,
// so their order must match there. "Mod" has no ramp, so its slot lies outside kRamps.
enum { kSlotPhase = 0, kSlotFine = 1, kSlotPolarity = 2, kSlotMod = 3, kRamps = 3 };

constexpr int kHQ = 16;
// Must stay the base-2 logarithm of kHQ: GetData masks with one and shifts by the other.
constexpr int kHQLog2 = 4;
constexpr int kRampSteps = 1024;

// "Phase" offers the multiplier of its range ("1" .. "8", 4 by default); "Mod" scales its
// modulation depth.
constexpr ParamTableRow kParams[] = {
    Param(&CPhase::m_pPhase, "Phase", nullptr, kParamKnob | kParamRangeIndex, -1.0f, 1.0f, 0.0f)
        .NoClamp()
        .Range(kRangeKindMultiplier, 2)
        .DepthFrom(&CPhase::m_pMod),
    Param(&CPhase::m_pFine, "Fine", nullptr, kParamKnob, -1.0f, 1.0f, 0.0f).NoClamp(),
    Param(&CPhase::m_pPolarity, "Polarity", nullptr, kParamKnob, -1.0f, 1.0f, 1.0f),
    Param(&CPhase::m_pMod, "Mod", "Phase Mod", kParamKnob | kParamRangeIndex | kParamMidiAmounts, 0.0f, 1.0f, 0.5f)
        .Range(kRangeKindMultiplier)
        .Events(),
    Param(&CPhase::m_pHQ, "HQ", "HQ", kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CPhase::m_pNeg, "Neg", "Negate", kParamKindSwitch, 0.0f, 1.0f, 0.0f),
};

}   // namespace

CPhase::CPhase()
    : m_pPhase(nullptr), m_pFine(nullptr), m_pPolarity(nullptr), m_pMod(nullptr), m_pHQ(nullptr), m_pNeg(nullptr),
      m_fMod(0.0f), m_pPhaseSignal(nullptr), m_pLastInput(nullptr)
{
    m_PhaseRamp.Init(kRampSteps);
    m_FineRamp.Init(kRampSteps);
    m_PolarityRamp.Init(kRampSteps);
    MakeParams(kParams);
    // A failed allocation leaves null here, and GetData makes the pointer part of the condition it
    // gives BeginBlock.
    m_pPhaseSignal = new (std::nothrow) CSignalBuffer;
    if (m_pPhaseSignal) m_pPhaseSignal->Init(kBlockFrames, true, kHQ);
    m_iVersion = 1;
    FinishModule("Phase", "Phase", kMachineStereoChoice);
}

CPhase::~CPhase()
{
    delete m_pPhaseSignal;
}

CSignalBuffer* CPhase::GetData(int n)
{
    CSignalBuffer* result = nullptr;
    if (!BeginBlock(this, n, m_bParamsMade && m_pPhaseSignal, result)) return result;

    const bool hq = m_pHQ->m_fValue == 1.0f;
    const int t = hq ? kHQ : 1, s = hq ? kHQLog2 : 0;
    CSignalBuffer* sig = m_pPhaseSignal;
    sig->m_iOversampling = t;
    sig->m_iOversamplingLog2 = s;

    KRamp* ramps[kRamps] = {&m_PhaseRamp, &m_FineRamp, &m_PolarityRamp};
    for (KRamp* r : ramps) r->SetSteps(kRampSteps);
    const float c = m_pPhase->GetPitchRange();
    m_PhaseRamp.SetTarget(GetParamSignal(kSlotPhase, m_pPhase, n));
    m_FineRamp.SetTarget(GetParamSignal(kSlotFine, m_pFine, n));
    m_PolarityRamp.SetTarget(GetParamSignal(kSlotPolarity, m_pPolarity, n));
    m_fMod = GetParamSignal(kSlotMod, m_pMod, n);
    const float* mod[kRamps];
    for (int k = 0; k < kRamps; k++) mod[k] = ModCursor(this, k);

    // Capped so that the loop can't write past the buffer: 256 frames with "HQ" on ask for 4096
    // samples.
    const int total = n * t < sig->m_iCapacity ? n * t : sig->m_iCapacity;
    sig->m_iLength = total;
    GetEvents();
    const bool neg = m_pNeg->m_fValue == 1.0f;
    const ReceivedSignal received(m_pTriggerSignal, m_bHasTriggerSignal != 0);

    float* out = sig->m_pLeft;
    for (int i = 0; i < total; i++) {
        // Knob values move once per frame, so the ramps keep the same pace with "HQ" on or off.
        // The mask needs t to be a power of two: with t = 16, sample 32 reads modulation frame 2
        // and samples 33 to 47 hold it.
        if ((i & (t - 1)) == 0) {
            const int j = i >> s;
            for (int k = 0; k < kRamps; k++) {
                if (mod[k])
                    ramps[k]->m_fValue = mod[k][j];
                else
                    ramps[k]->Advance();
            }
        }
        // "Neg" and "Polarity" leave "Fine" alone: phase 0.25, range 4, negated, polarity 0.5 and
        // fine 0.1 give -1 * 0.5 + 0.1 = -0.4.
        float v = m_PhaseRamp.m_fValue * c;
        if (neg) v = -v;
        v = v * m_PolarityRamp.m_fValue + m_FineRamp.m_fValue;
        if (received.Present()) v += received.At(i, s);
        // Stored values are finite but unbounded: an overflow (or infinity times a polarity
        // of 0) offsets nothing rather than handing the generators a value that is no number.
        out[i] = std::isfinite(v) ? v : 0.0f;
    }

    // The pitch received passes on; the offset replaces the one received.
    PropagateTriggerSignals(m_bHasPitchSignal ? m_pPitchSignal : nullptr, sig, false, m_iVoiceNumber);
    // Must follow the hand-over above, so that the input renders this block with this block's
    // offsets.
    m_pLastInput = ProcessInput(n);
    return PassScaled(this, m_pLastInput, n);
}
