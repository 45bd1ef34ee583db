#include "Inverter.h"

#include <new>

#include "ControllerUtil.h"
#include "FastMath.h"
#include "Param.h"
#include "SignalBuffer.h"

using namespace controllers;

namespace {

enum { kSlotAmp = 0, kSlotPolarity = 1, kSlotMod = 2, kSlotOffset = 3, kSlots = 4 };

CParam* NewParam(const char* name, int flags, const char* longName, float min, float max, float def)
{
    CParam* p = new (std::nothrow) CParam;
    if (p) p->Init(name, flags, longName, min, max, def);
    return p;
}

}   // namespace

CInverter::CInverter()
{
    m_AmpRamp.Init(64);
    m_PolarityRamp.Init(64);
    m_ModRamp.Init(64);
    m_OffsetRamp.Init(64);

    m_pAmp = NewParam("Amp", 0x11, nullptr, 0.0f, 2.0f, 1.0f);
    m_pPolarity = NewParam("Polarity", 0x11, nullptr, -1.0f, 1.0f, 1.0f);
    m_pMod = NewParam("Mod", 0x4051, "Modulation Depth", 0.0f, 1.0f, 0.5f);
    m_pOffset = NewParam("Offset", 0x11, "DC Offset", -1.0f, 1.0f, 0.0f);
    if (m_pAmp) {
        m_pAmp->m_iDisplay = kDisplayDb;
        m_pAmp->m_fDisplayMin = -1.0f;
        m_pAmp->m_fDisplayMax = -1.0f;
    }
    if (m_pPolarity) m_pPolarity->m_pDepthParam = m_pMod;
    if (m_pMod) {
        m_pMod->m_iRangeKind = 3;
        m_pMod->m_iEventBits = 1;
        m_pMod->UpdateModBuffer(true);
    }
    CParam* list[] = {m_pAmp, m_pPolarity, m_pMod, m_pOffset};
    m_bParamsOk = true;
    for (CParam* p : list) {
        if (!p || !AddParam(p)) m_bParamsOk = false;
    }

    m_pszType = "Inverter";
    m_pszCaption = "Inverter";
    m_iVersion = 0;
    m_iFlags |= kMachineStereoChoice;
    m_fAmounts[0] = 1.0f;
    PostCreate();
    CMachine::Reset();
}

CInverter::~CInverter()
{
    ReleaseOutput();
}

CMachine* CInverter::CreateVoice(CMachine* master, int voiceIndex)
{
    return NewVoice<CInverter>(master, voiceIndex);
}

CSignalBuffer* CInverter::GetData(int n)
{
    CSignalBuffer* in = nullptr;
    CSignalBuffer* result = nullptr;
    float* out = OpenInputBlock(this, n, m_bParamsOk, in, result);
    if (!out) return result;

    m_OffsetRamp.SetSteps(4096);
    m_AmpRamp.SetTarget(GetParamSignal(kSlotAmp, m_pAmp, n));
    m_PolarityRamp.SetTarget(GetParamSignal(kSlotPolarity, m_pPolarity, n));
    m_ModRamp.SetTarget(GetParamSignal(kSlotMod, m_pMod, n));
    m_OffsetRamp.SetTarget(GetParamSignal(kSlotOffset, m_pOffset, n));
    m_PolarityRamp.SetSteps(1024);
    EvaluateOutputLevel(n);
    m_pOutput->m_uBlockPeak[0] = m_pOutput->m_uBlockPeak[1] = 0;

    int len = m_pOutput->m_iLength;
    const float* inLeft = in->m_pLeft;
    const float* inRight = in->m_iChannels == 2 && in->m_pRight ? in->m_pRight : in->m_pLeft;
    const bool stereoOut = m_pOutput->m_iChannels == 2;
    float* outRight = stereoOut ? m_pOutput->m_pRight : nullptr;
    // A shorter input block leaves the rest of the output at the offset alone.
    int inLen = in->m_iLength < 0 ? 0 : in->m_iLength;

    const float* cursor[kSlots];
    for (int s = 0; s < kSlots; s++) cursor[s] = ModCursor(this, s);
    KRamp* ramps[kSlots] = {&m_AmpRamp, &m_PolarityRamp, &m_ModRamp, &m_OffsetRamp};

    uint32_t peakLeft = 0, peakRight = 0;
    for (int i = 0; i < len; i++) {
        bool moving = false;
        for (KRamp* r : ramps) {
            if (r->m_iRemaining != 0) {
                r->Advance();
                moving = true;
            }
        }
        // Modulation is read on the first sample and while a ramp moves.
        if (i == 0 || moving) {
            if (cursor[kSlotAmp]) m_AmpRamp.m_fValue = *cursor[kSlotAmp]++;
            if (cursor[kSlotPolarity]) m_PolarityRamp.m_fValue = *cursor[kSlotPolarity]++;
            if (cursor[kSlotMod]) m_ModRamp.SetTarget(*cursor[kSlotMod]++);
            if (cursor[kSlotOffset]) m_OffsetRamp.SetTarget(*cursor[kSlotOffset]++);
        }
        float g = m_PolarityRamp.m_fValue * m_AmpRamp.m_fValue;
        float offset = m_OffsetRamp.m_fValue;
        float l = (i < inLen ? inLeft[i] : 0.0f) * g + offset;
        out[i] = l;
        uint32_t bl = MagnitudeBits(l);
        if (bl > peakLeft) peakLeft = bl;
        if (outRight) {
            float r = (i < inLen ? inRight[i] : 0.0f) * g + offset;
            outRight[i] = r;
            uint32_t br = MagnitudeBits(r);
            if (br > peakRight) peakRight = br;
        }
    }
    return CloseBlock(this, n, peakLeft, peakRight);
}
