/*
 * Renders a damped feedback comb or allpass by handing each block, one channel at a time, to a
 * delay-line kernel. GetData opens the block, evaluates four parameter slots, calls RunChannel for
 * channel 0 and, when the output has two channels, for channel 1, then closes the block. The two
 * module classes at the end differ in the kernel they create and in the flag they pass, which
 * decides how the frequency slot is read.
 */
#include "Comb.h"

#include <new>

#include "MidiEvents.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "modules/filters/kernels/CombFilter.h"

namespace {

// These indices serve GetParamSignal, values and signals alike, so their order must stay the same
// in all three. The frequency slot carries either "Freq" or "Scale".
enum { kSlotFreq = 0, kSlotFback = 1, kSlotDamp = 2, kSlotPolarity = 3 };
// The loop holds echoes for as long as its line: the silence gate waits until input and output
// have been silent for the whole line, so that nothing above the silence level is left in it.
constexpr int kGateFrames =
    kDelayLoopLength > filterfamily::kSilenceFrames ? kDelayLoopLength : filterfamily::kSilenceFrames;

// "Freq" is a frequency with the curve choice "Exponential" / "Parabolic", converted by the
// module; "Fback" and "Scale" are shown as plain numbers.
constexpr ParamTableRow kParams[] = {
    Param(&CDelayLoopFilter::m_pFreq, "Freq", nullptr, kParamKnob | kParamStereoPair | kParamRangeIndex, 0.0f, 1.0f,
          1.0f)
        .Range(kRangeKindCurve, 0)
        .Converts()
        .Display(kDisplayHz),
    Param(&CDelayLoopFilter::m_pFback, "Fback", "Feedback", kParamKnob | kParamStereoPair, 0.0f, 1.0f, 0.0f)
        .Display(kDisplayFloatMapped, 0.0f, 1.0f),
    Param(&CDelayLoopFilter::m_pDamp, "Damp", "Damp", kParamKnob | kParamStereoPair, 0.0f, 1.0f, 0.0f),
    kFilterModeRow,
    Param(&CDelayLoopFilter::m_pPolarity, "Polarity", "Polarity", kParamKnob | kParamStereoPair, -1.0f, 1.0f, 1.0f),
    Param(&CDelayLoopFilter::m_pKybdTrk, "KybdTrk", "Keyboard Tracking", kParamKindCode3, 0.0f, 1.0f, 0.0f),
    Param(&CDelayLoopFilter::m_pScale, "Scale", "Freq Scale", kParamKnob | kParamStereoPair, -1.0f, 1.0f, 0.0f)
        .Display(kDisplayFloatMapped, 0.0f, 1.0f),
};

}   // namespace

// The kernel may be null, because both derived classes allocate it with nothrow.
CDelayLoopFilter::CDelayLoopFilter(bool comb, FilterCode* kernel) : m_bComb(comb)
{
    MakeParams(kParams);
    PostCreate();

    AddFilterCode(kernel);
    m_iSelected = 0;
    if (m_pMode) m_pMode->SetValue(0.0f);
    m_pFilter = Kernel(0, 0);

    m_pszCaption = comb ? "CombFilter" : "AllpassFilter";
    m_pszType = comb ? "Comb" : "Allpass";
    m_iFlags |= kMachineStereoChoice;
}

void CDelayLoopFilter::RunChannel(int channel, CSignalBuffer* input, CSignalBuffer* output, int n, CParam* freq,
                                  const float values[4], CSignalBuffer* const signals[4], CSignalBuffer* pitch,
                                  bool keyTrack)
{
    FilterCode* k = EnterChannel(channel, input, output, n);
    if (!k) return;
    if (m_bComb) k->m_pCutoffParam = freq;
    // The curve choice comes from "Freq" even when freq is "Scale", since "Scale" has no curve
    // choice of its own.
    k->m_iMapMode = MapModeOfOption(m_pFreq);
    k->Process(channel, input, output, n, signals[kSlotFreq], values[kSlotFreq], values[kSlotFback], values[kSlotDamp],
               values[kSlotPolarity], signals[kSlotFback], signals[kSlotDamp], signals[kSlotPolarity], pitch, keyTrack);
}

CSignalBuffer* CDelayLoopFilter::GetData(int n)
{
    if (!m_bParamsMade) return nullptr;
    Block block;
    if (!OpenBlock(n, true, block, kGateFrames)) return block.result;
    CSignalBuffer* input = block.input;
    CSignalBuffer* output = block.output;
    CMidiEvents* events = block.events;

    // The switch is read directly, never as a modulation signal.
    const bool keyTrack = m_pKybdTrk->m_fValue != 0.0f;
    // Under key tracking "Scale" takes over the frequency slot, so the kernel also needs keyTrack
    // to know how to read the value.
    CParam* freq = keyTrack ? m_pScale : m_pFreq;

    float values[4];
    // The comb's frequency is an offset to the base frequency its kernel smooths.
    values[kSlotFreq] = m_bComb ? GetParamSignal(kSlotFreq, freq, n, events, true) : GetParamSignal(kSlotFreq, freq, n);
    values[kSlotFback] = GetParamSignal(kSlotFback, m_pFback, n);
    values[kSlotDamp] = GetParamSignal(kSlotDamp, m_pDamp, n);
    values[kSlotPolarity] = GetParamSignal(kSlotPolarity, m_pPolarity, n);
    EvaluateOutputLevel(n);

    output->m_uBlockPeak[0] = output->m_uBlockPeak[1] = 0;
    CSignalBuffer* signals[4];
    // Slot s here is the slot evaluated above, so signals[s] belongs to values[s].
    for (int s = 0; s < 4; s++) signals[s] = SlotSignal(s);
    CSignalBuffer* pitch = BlockPitch(n);

    RunChannel(0, input, output, n, freq, values, signals, pitch, keyTrack);
    if (output->m_iChannels == 2) {
        float second[4];
        second[kSlotFreq] = SecondFirst(signals[kSlotFreq], m_bComb ? 0.0f : freq->m_fValue2);
        second[kSlotFback] = SecondFirst(signals[kSlotFback], m_pFback->m_fValue2);
        second[kSlotDamp] = SecondFirst(signals[kSlotDamp], m_pDamp->m_fValue2);
        second[kSlotPolarity] = SecondFirst(signals[kSlotPolarity], m_pPolarity->m_fValue2);
        RunChannel(1, input, output, n, freq, second, signals, pitch, keyTrack);
    }
    LeaveChannels();
    return CloseBlock(n);
}

// ---------------------------------------------------------------------------------------

CCombFilter::CCombFilter()
    : TModule(true, [] {
          // This runs before the base constructor's body, so the kernel already has its mode when
          // AddFilterCode receives it. A failed allocation passes null on instead of throwing.
          CombFilter* k = new (std::nothrow) CombFilter;
          if (k) k->SetMode(0);
          return static_cast<FilterCode*>(k);
      }())
{
}

// Passing false means that the kernel gets no cutoff parameter and that the frequency slot is
// evaluated without the block's events.
CAllpassFilter::CAllpassFilter()
    : TModule(false, [] {
          AllpassFilter* k = new (std::nothrow) AllpassFilter;
          if (k) k->SetMode(0);
          return static_cast<FilterCode*>(k);
      }())
{
}
