#include "Shelving.h"

#include <new>

#include "Param.h"
#include "SignalBuffer.h"
#include "modules/filters/kernels/ShelvingFilter.h"

namespace {
enum { kSlotLP = 0, kSlotLPGain = 1, kSlotHP = 2, kSlotHPGain = 3 };
constexpr int kParamCount = 6;   // "Out" and the five of the list
}   // namespace

CShelvingFilter::CShelvingFilter() : m_bComplete(0)
{
    m_pLP = new (std::nothrow) CParam;
    m_pLPGain = new (std::nothrow) CParam;
    m_pHP = new (std::nothrow) CParam;
    m_pHPGain = new (std::nothrow) CParam;
    if (m_pLP) m_pLP->Init("LP", 0x800011, "Lowpass", 0.0f, 1.0f, 1.0f);
    if (m_pLPGain) m_pLPGain->Init("LP Gain", 0x800011, nullptr, 0.0f, 1.0f, 1.0f);
    if (m_pHP) m_pHP->Init("HP", 0x800011, "Highpass", 0.0f, 1.0f, 0.0f);
    if (m_pHPGain) m_pHPGain->Init("HP Gain", 0x800011, nullptr, 0.0f, 1.0f, 1.0f);
    CParam* const maps[2] = {m_pLP, m_pHP};
    for (CParam* p : maps) {
        if (!p) continue;
        p->m_iFlags |= kParamRangeIndex;
        p->m_iRangeKind = 6;   // "Exponential" / "Parabolic"
        p->m_iRangeIndex = 0;
        p->m_pMachine = this;
        p->m_iDisplay = kDisplayHz;
        p->m_fDisplayMin = p->m_fDisplayMax = -1.0f;
    }
    CParam* const gains[2] = {m_pLPGain, m_pHPGain};
    for (CParam* p : gains) {
        if (!p) continue;
        p->m_iDisplay = kDisplayDb;
        p->m_fDisplayMin = p->m_fDisplayMax = -1.0f;
    }

    CParam** const order[] = {&m_pLP, &m_pLPGain, &m_pHP, &m_pHPGain, &m_pMode};
    for (CParam** p : order)
        if (!AddParam(*p)) *p = nullptr;
    PostCreate();

    ShelvingFilter* k = new (std::nothrow) ShelvingFilter;
    if (k) k->SetMode(0);
    AddFilterCode(k);
    m_iSelected = 0;
    if (m_pMode) m_pMode->SetValue(0.0f);
    m_pFilter = Kernel(0, 0);

    m_pszCaption = "ShelvingFilter";
    m_pszType = "Shelving";
    m_iFlags |= kMachineStereoChoice;
    m_bComplete = (m_pLP && m_pLPGain && m_pHP && m_pHPGain && m_pMode && m_iParamCount == kParamCount) ? 1 : 0;
}

CShelvingFilter::~CShelvingFilter()
{
    ReleaseOutput();
}

CMachine* CShelvingFilter::CreateVoice(CMachine* master, int voiceIndex)
{
    return NewVoice<CShelvingFilter>(master, voiceIndex);
}

void CShelvingFilter::Reset()
{
    CMachine::Reset();
    SelectFilterType();
}

const KShelfSection* CShelvingFilter::SectionOf(const CParam* param) const
{
    const ShelvingFilter* k = static_cast<const ShelvingFilter*>(Kernel(0, 0));
    if (!k || !param) return nullptr;
    if (param == m_pLP) return &k->m_Section[ShelvingFilter::kLP];
    if (param == m_pHP) return &k->m_Section[ShelvingFilter::kHP];
    return nullptr;
}

float CShelvingFilter::ParamToFrequency(CParam* param, float position)
{
    const KShelfSection* s = SectionOf(param);
    return s ? s->PositionToFreq(position) : 0.0f;
}

float CShelvingFilter::FrequencyToParam(CParam* param, int mapMode, float hz)
{
    const KShelfSection* s = SectionOf(param);
    if (!s || !(s->m_fMinFreq > 0.0f) || !(s->m_fQuadRange > 0.0f)) return 0.0f;
    return s->FreqToPosition(mapMode, hz);
}

void CShelvingFilter::RunChannel(int channel, CSignalBuffer* input, CSignalBuffer* output, int n,
                                 const float values[4], CSignalBuffer* const signals[4])
{
    FilterCode* k = EnterChannel(channel, input, output, n);
    if (!k) return;
    ShelvingFilter* shelf = static_cast<ShelvingFilter*>(k);
    shelf->m_iMapMode[ShelvingFilter::kLP] = MapModeOfOption(m_pLP);
    shelf->m_iMapMode[ShelvingFilter::kHP] = MapModeOfOption(m_pHP);
    k->Process(channel, input, output, n, signals[kSlotLP], values[kSlotLP], values[kSlotLPGain], values[kSlotHP],
               values[kSlotHPGain], signals[kSlotLPGain], signals[kSlotHP], signals[kSlotHPGain], nullptr, false);
}

CSignalBuffer* CShelvingFilter::GetData(int n)
{
    if (!m_bComplete) return nullptr;
    Block block;
    if (!OpenBlock(n, true, block)) return block.result;
    CSignalBuffer* input = block.input;
    CSignalBuffer* output = block.output;

    float values[4];
    values[kSlotLP] = GetParamSignal(kSlotLP, m_pLP, n);
    values[kSlotLPGain] = GetParamSignal(kSlotLPGain, m_pLPGain, n);
    values[kSlotHP] = GetParamSignal(kSlotHP, m_pHP, n);
    values[kSlotHPGain] = GetParamSignal(kSlotHPGain, m_pHPGain, n);
    CSignalBuffer* signals[4];
    for (int s = 0; s < 4; s++) signals[s] = SlotSignal(s);

    EvaluateOutputLevel(n);
    output->m_uBlockPeak[0] = output->m_uBlockPeak[1] = 0;

    RunChannel(0, input, output, n, values, signals);
    if (output->m_iChannels == 2) {
        float second[4];
        second[kSlotLP] = SecondFirst(signals[kSlotLP], m_pLP->m_fValue2);
        second[kSlotLPGain] = SecondFirst(signals[kSlotLPGain], m_pLPGain->m_fValue2);
        second[kSlotHP] = SecondFirst(signals[kSlotHP], m_pHP->m_fValue2);
        second[kSlotHPGain] = SecondFirst(signals[kSlotHPGain], m_pHPGain->m_fValue2);
        RunChannel(1, input, output, n, second, signals);
    }
    LeaveChannels();
    return CloseBlock(n);
}
