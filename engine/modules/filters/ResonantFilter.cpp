#include "ResonantFilter.h"

#include <cstring>
#include <new>

#include "MidiEvents.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "modules/filters/kernels/Filter303.h"
#include "modules/filters/kernels/FilterCode.h"
#include "modules/filters/kernels/KorgFilter.h"
#include "modules/filters/kernels/MoogFilter.h"
#include "modules/filters/kernels/MoogFilter2.h"
#include "modules/filters/kernels/SallenKeyFilter.h"
#include "modules/filters/kernels/StatevarFilter.h"
#include "modules/filters/kernels/StatevarFilter2.h"
#include "modules/filters/kernels/ZFilter.h"

namespace {

enum { kSlotCutoff = 0, kSlotReso = 1, kSlotKybd = 2, kSlotSat = 3, kSlotDrive = 4 };

constexpr int kMaxType = 10;   // "Type" values 0 ... 10

// A kernel of class K set to a mode.
template <class K>
FilterCode* MakeKernel(int mode)
{
    K* k = new (std::nothrow) K;
    if (k) k->SetMode(mode);
    return k;
}

// The "SVF" kernel keeps its deferred rest in fields of its own.
void RunSvfRests(FilterCode* const* kernels, int count)
{
    StatevarFilter* rests[kMaxVoices];
    int r = 0;
    for (int i = 0; i < count && r < kMaxVoices; i++) rests[r++] = static_cast<StatevarFilter*>(kernels[i]);
    StatevarFilter::RunSteadyRests(rests, r);
}

// Types whose kernel is not available carry a null creator: their modes pass the input through.
const KResonantType kResonantTypes[kResonantKinds] = {
    {"SVF", 4, &MakeKernel<StatevarFilter>, {"2 Pole", "4 Pole"}, &RunSvfRests},
    {"SVF2", 4, &MakeKernel<StatevarFilter2>, {"2 Pole", "4 Pole"}, nullptr},
    {"SKF", 4, &MakeKernel<SallenKeyFilter>, {"2 Pole", "4 Pole"}, nullptr},
    {"Zolzer", 4, &MakeKernel<ZFilter>, {"2 Pole", "4 Pole"}, nullptr},
    {"Moog", 4, &MakeKernel<MoogFilter>, {"4 Pole", "8 Pole"}, &MoogFilter::RunSteadyRests},
    {"Moog2", 4, &MakeKernel<MoogFilter2>, {"2 Pole", "4 Pole"}, &MoogFilter2::RunSteadyRests},
    {"Acid", 2, &MakeKernel<Filter303<K303Filter2>>, {"2 Pole", "4 Pole"}, &Filter303<K303Filter2>::RunSteadyRests},
    {"MS20", 2, &MakeKernel<KorgFilter>, {"2 Pole", "4 Pole"}, nullptr},
};

// Whether a kernel of the given kind left a rest for the pass over several voices.
bool HasDeferredRest(int kind, FilterCode* k)
{
    if (!k) return false;
    return kind == kResonantSVF ? static_cast<StatevarFilter*>(k)->m_bHasSteadyRest != 0 : k->m_bHasRest != 0;
}

// Asks a kernel of the given kind to leave (or run) its steady rest.
void SetDeferRest(int kind, FilterCode* k, bool defer)
{
    if (kind == kResonantSVF)
        static_cast<StatevarFilter*>(k)->m_bDeferSteady = defer ? 1 : 0;
    else
        k->m_bDeferRest = defer ? 1 : 0;
}

// "Cutoff" is a frequency with the curve choice "Exponential" / "Parabolic" and the "Mod Link"
// second option, converted by the module, its modulation depth scaled by "Mod" (range "1" ...
// "8"); "Reso" has the choice "Fixed Q" / "Analog Q"; "Kybd" is shown in percent with the base
// key and octave as its options. "Sat", "Drive" and "Sat/Mod" follow once the kernels are in.
constexpr ParamTableRow kParams[] = {
    Param(&CResonantFilter::m_pCutoff, "Cutoff", "Cutoff",
          kParamKnob | kParamMidiAmounts | kParamStereoPair | kParamRangeIndex | kParamPower, 0.0f, 1.0f, 1.0f)
        .Range(kRangeKindCurve, 0)
        .Scale(kScaleKindModLink, 0)
        .DepthFrom(&CResonantFilter::m_pMod)
        .Display(kDisplayHz)
        .Converts()
        .Events(),
    Param(&CResonantFilter::m_pReso, "Reso", "Resonance",
          kParamKnob | kParamMidiAmounts | kParamStereoPair | kParamRangeIndex, 0.0f, 1.0f, 0.0f)
        .Range(kRangeKindFilterQ, 1)
        .Converts()
        .Events(),
    Param(&CResonantFilter::m_pKybd, "Kybd", "Kybd Trk", kParamKnob | kParamStereoPair | kParamRangeIndex | kParamPower,
          -2.0f, 2.0f, 0.0f)
        .Range(kRangeKindBaseKey, 0)
        .Scale(kScaleKindBaseOctave, 0)
        .Display(kDisplayPercent, 0.0f, 100.0f),
    kFilterModeRow,
    kFilterTypeRow,
    Param(&CResonantFilter::m_pMod, "Mod", "Modulation Depth",
          kParamKnob | kParamMidiAmounts | kParamStereoPair | kParamRangeIndex, 0.0f, 1.0f, 0.5f)
        .Range(kRangeKindMultiplier, 0)
        .Events(),
};

constexpr ParamTableRow kDriveParams[] = {
    Param(&CResonantFilter::m_pSat, "Sat", "Saturation", kParamKnob | kParamStereoPair, 0.0f, 1.0f, 0.0f),
    Param(&CResonantFilter::m_pDrive, "Drive", "Drive", kParamKnob | kParamStereoPair, 0.0f, 1.0f, 0.0f),
    Param(&CResonantFilter::m_pSatMod, "Sat/Mod", "Sat/Mod", kParamKindSwitch, 0.0f, 1.0f, 0.0f),
};

}   // namespace

const KResonantType* ResonantType(int kind)
{
    return kind >= 0 && kind < kResonantKinds ? &kResonantTypes[kind] : nullptr;
}

// ---------------------------------------------------------------------------------------

CResonantFilter::CResonantFilter()
{
    m_pSat = m_pDrive = m_pSatMod = nullptr;
    m_bHasDriveParams = 0;
    m_iKind = -1;

    MakeParams(kParams);

    PostCreate();
    m_pszCaption = "StandardFilter";
    m_pszType = "[noname]";
    m_iVersion = 2;
    m_iFlags |= kMachineStereoChoice;
}

void CResonantFilter::AddDriveParams()
{
    if (m_bHasDriveParams) return;
    m_bHasDriveParams = 1;
    MakeParams(kDriveParams);
}

void CResonantFilter::InstallKernels(int kind)
{
    const KResonantType* t = ResonantType(kind);
    if (!t || m_iKind >= 0) return;
    m_iKind = kind;
    if (t->runRests) m_pfnRenderVoices = &CResonantFilter::RenderVoices;
    for (int mode = 0; mode < t->modes; mode++) AddFilterCode(t->create ? t->create(mode) : nullptr);

    AddDriveParams();

    m_iSelected = 0;
    if (m_pMode) m_pMode->SetValue(0.0f);
    m_pFilter = Kernel(0, 0);

    AddTypeName(t->typeNames[0]);
    AddTypeName(t->typeNames[1]);
    m_pszType = t->name;
}

void CResonantFilter::Load(CStorage* storage)
{
    CMachine::Load(storage);
    if (!m_pMode) return;
    const float before = m_pMode->m_fValue;

    // Old "Acid" patches numbered its two modes from 1.
    if (m_iLoadedVersion == 0 && m_pszType && std::strcmp(m_pszType, "Acid") == 0) {
        const float v = m_pMode->m_fValue;
        if (v >= 2.0f && v < 3.0f)
            m_pMode->SetValue(1.0f);
        else if (v >= 1.0f && v < 2.0f)
            m_pMode->SetValue(0.0f);
    }
    // A mode this module does not have, above or below its range, becomes the first.
    const float v = m_pMode->m_fValue;
    if (!(v >= 0.0f) || !(v < (float)m_iFilterCount)) m_pMode->SetValue(0.0f);
    // Before version 2 the "Mod Link" setting was stored with "Mod".
    if (m_iLoadedVersion <= 1 && m_pMod && m_pCutoff && m_pMod->m_iPower != 0) {
        m_pCutoff->m_iPower = m_pMod->m_iPower;
        m_pMod->m_iPower = 0;
    }
    // The reset at the end of the load selected the stored mode; select the corrected one.
    if (!KRamp::SameBits(before, m_pMode->m_fValue)) SelectFilterType();
}

void CResonantFilter::RunChannel(int channel, CSignalBuffer* input, CSignalBuffer* output, int n, const float values[5],
                                 CSignalBuffer* const signals[5], CSignalBuffer* pitch, bool defer)
{
    // No kernel for this mode: the input passes unchanged.
    FilterCode* k = EnterChannel(channel, input, output, n);
    if (!k) return;
    k->m_pCutoffParam = m_pCutoff;
    k->m_pResoParam = m_pReso;
    k->m_pKybdParam = m_pKybd;
    k->m_iType = (uint8_t)(m_pType ? ClampedIndex(m_pType->m_fValue, 0, kMaxType) : 0);
    k->m_iMapMode = MapModeOfOption(m_pCutoff);
    k->m_iResoOption = m_pReso->m_iRangeIndex;
    SetDeferRest(m_iKind, k, defer);
    k->ProcessDrive(channel, input, output, n, signals[kSlotCutoff], values[kSlotCutoff], values[kSlotReso],
                    values[kSlotKybd], values[kSlotSat], values[kSlotDrive], signals[kSlotReso], signals[kSlotKybd],
                    signals[kSlotSat], signals[kSlotDrive], pitch);
    SetDeferRest(m_iKind, k, false);
}

CSignalBuffer* CResonantFilter::GetData(int n)
{
    CSignalBuffer* done = nullptr;
    if (!StartBlock(n, false, &done)) return done;
    return FinishBlock(n);
}

void CResonantFilter::RenderVoices(CMachine* const* voices, int count, int n)
{
    CResonantFilter* started[kMaxVoices];
    FilterCode* rests[kMaxVoices];
    int s = 0, r = 0;
    const KResonantType* t = nullptr;
    for (int i = 0; i < count && i < kMaxVoices; i++) {
        CResonantFilter* f = static_cast<CResonantFilter*>(voices[i]);
        CSignalBuffer* done = nullptr;
        if (!f->StartBlock(n, true, &done)) continue;
        started[s++] = f;
        FilterCode* k = f->Kernel(f->m_iSelected, 0);
        if (HasDeferredRest(f->m_iKind, k)) {
            rests[r++] = k;
            t = ResonantType(f->m_iKind);
        }
    }
    if (t && t->runRests) t->runRests(rests, r);
    for (int i = 0; i < s; i++) started[i]->FinishBlock(n);
}

bool CResonantFilter::StartBlock(int n, bool defer, CSignalBuffer** done)
{
    if (!m_bParamsMade || m_iKind < 0) return false;
    // Silent input after a silent output: nothing to filter, unless an event arrives in the block.
    Block block;
    if (!OpenBlock(n, true, block)) {
        *done = block.result;
        return false;
    }
    CSignalBuffer* input = block.input;
    CSignalBuffer* output = block.output;
    CMidiEvents* events = block.events;

    // A change of "Mode" moves to that entry's kernel without resetting it.
    const int entry = ModeEntry();
    if (entry != m_iSelected) {
        m_iSelected = entry;
        m_pMode->SetValue((float)entry);
    }
    m_pFilter = Kernel(m_iSelected, 0);

    float values[5];
    values[kSlotCutoff] = GetParamSignal(kSlotCutoff, m_pCutoff, n, events, true);
    values[kSlotReso] = GetParamSignal(kSlotReso, m_pReso, n, events, true);
    values[kSlotKybd] = GetParamSignal(kSlotKybd, m_pKybd, n);
    EvaluateOutputLevel(n);
    output->m_uBlockPeak[0] = output->m_uBlockPeak[1] = 0;
    values[kSlotSat] = GetParamSignal(kSlotSat, m_pSat, n);
    values[kSlotDrive] = GetParamSignal(kSlotDrive, m_pDrive, n);

    CSignalBuffer* signals[5];
    for (int s = 0; s < 5; s++) signals[s] = SlotSignal(s);
    CSignalBuffer* pitch = BlockPitch(n);

    const bool stereo = output->m_iChannels == 2;
    RunChannel(0, input, output, n, values, signals, pitch, defer && !stereo);

    if (stereo) {
        for (int s = 0; s < kParamSlots; s++) {
            if (m_bParamModulated[s] && m_pParamSignal[s]) {
                m_pParamCursor[s] = m_pParamSignal[s]->m_pLeft;
                m_pParamCursorRight[s] = m_pParamSignal[s]->m_pRight;
            }
        }
        float second[5];
        second[kSlotCutoff] = SecondFirst(signals[kSlotCutoff], 0.0f);
        second[kSlotReso] = SecondFirst(signals[kSlotReso], 0.0f);
        second[kSlotKybd] = SecondFirst(signals[kSlotKybd], m_pKybd->m_fValue2);
        second[kSlotSat] = SecondFirst(signals[kSlotSat], m_pSat->m_fValue2);
        second[kSlotDrive] = SecondFirst(signals[kSlotDrive], m_pDrive->m_fValue2);
        RunChannel(1, input, output, n, second, signals, pitch);
    }
    return true;
}

CSignalBuffer* CResonantFilter::FinishBlock(int n)
{
    LeaveChannels();
    return CloseBlock(n);
}
