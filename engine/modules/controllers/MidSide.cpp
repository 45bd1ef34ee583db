#include "MidSide.h"

#include <initializer_list>
#include <new>

#include "ControllerUtil.h"
#include "FastMath.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "modules/PanLaw.h"

const char* const CMidSide::kModeNames[3] = {"Mix", "Mid Only", "Side Only"};
const char* const CMidSide::kTypeNames[2] = {"Stereo", "Mono"};

using namespace controllers;

namespace {

enum { kSlotMid = 0, kSlotSide = 1, kSlotPolarity = 2, kSlotPan = 3, kSlots = 4 };

CParam* NewParam(const char* name, int flags, const char* longName, float min, float max, float def)
{
    CParam* p = new (std::nothrow) CParam;
    if (p) p->Init(name, flags, longName, min, max, def);
    return p;
}

}   // namespace

CMidSide::CMidSide()
{
    m_MidRamp.Init(64);
    m_SideRamp.Init(64);
    m_PolarityRamp.Init(64);
    m_PanRamp.Init(64);

    m_pMid = NewParam("Mid", 0x11, nullptr, 0.0f, 2.0f, 1.0f);
    m_pSide = NewParam("Side", 0x11, nullptr, 0.0f, 2.0f, 1.0f);
    m_pPolarity = NewParam("Polarity", 0x11, nullptr, -1.0f, 1.0f, 1.0f);
    m_pPan = NewParam("Pan", 0x11, nullptr, -1.0f, 1.0f, 0.0f);
    m_pMode = NewParam("Mode", 4, nullptr, 0.0f, 4.0f, 0.0f);
    m_pType = NewParam("Type", 4, nullptr, 0.0f, 1.0f, 0.0f);
    for (CParam* p : {m_pMid, m_pSide}) {
        if (!p) continue;
        p->m_iDisplay = kDisplayDb;
        p->m_fDisplayMin = -1.0f;
        p->m_fDisplayMax = -1.0f;
    }
    CParam* list[] = {m_pMid, m_pSide, m_pPolarity, m_pPan, m_pMode, m_pType};
    m_bParamsOk = true;
    for (CParam* p : list) {
        if (!p || !AddParam(p)) m_bParamsOk = false;
    }

    m_pszType = "Mid/Side";
    m_pszCaption = "Mid/Side";
    m_iVersion = 0;
    m_iFlags |= kMachineStereoChoice;
    m_fAmounts[0] = 1.0f;
    PostCreate();
    CMachine::Reset();
}

CMidSide::~CMidSide()
{
    ReleaseOutput();
}

CMachine* CMidSide::CreateVoice(CMachine* master, int voiceIndex)
{
    return NewVoice<CMidSide>(master, voiceIndex);
}

CSignalBuffer* CMidSide::GetData(int n)
{
    CSignalBuffer* in = nullptr;
    CSignalBuffer* result = nullptr;
    float* out = OpenInputBlock(this, n, m_bParamsOk, in, result);
    if (!out) return result;

    const bool mono = m_pType->m_fValue == 1.0f;
    // "Mode" values other than 1 and 2 (3 and 4 by the range, anything from a damaged patch)
    // act as "Mix".
    const float modeValue = m_pMode->m_fValue;
    const int mode = modeValue >= 1.0f && modeValue < 3.0f ? (int)modeValue : kModeMix;
    m_MidRamp.SetTarget(GetParamSignal(kSlotMid, m_pMid, n));
    m_SideRamp.SetTarget(GetParamSignal(kSlotSide, m_pSide, n));
    m_PolarityRamp.SetTarget(GetParamSignal(kSlotPolarity, m_pPolarity, n));
    m_PanRamp.SetTarget(GetParamSignal(kSlotPan, m_pPan, n));
    m_PolarityRamp.SetSteps(1024);
    m_PanRamp.SetSteps(256);
    EvaluateOutputLevel(n);
    m_pOutput->m_uBlockPeak[0] = m_pOutput->m_uBlockPeak[1] = 0;

    int len = m_pOutput->m_iLength;
    int inLen = in->m_iLength < 0 ? 0 : in->m_iLength;
    const float* inLeft = in->m_pLeft;
    const float* inRight = in->m_iChannels == 2 && in->m_pRight ? in->m_pRight : in->m_pLeft;
    const bool stereoOut = m_pOutput->m_iChannels == 2;
    float* outRight = stereoOut ? m_pOutput->m_pRight : nullptr;

    const float* cursor[kSlots];
    for (int s = 0; s < kSlots; s++) cursor[s] = ModCursor(this, s);
    KRamp* ramps[kSlots] = {&m_MidRamp, &m_SideRamp, &m_PolarityRamp, &m_PanRamp};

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
            for (int s = 0; s < kSlots; s++)
                if (cursor[s]) ramps[s]->SetTarget(*cursor[s]++);
        }
        float l = i < inLen ? inLeft[i] : 0.0f;
        float r = i < inLen ? inRight[i] : 0.0f;
        float midGain = mode == kModeSideOnly ? 0.0f : m_MidRamp.m_fValue;
        float sideGain = mode == kModeMidOnly ? 0.0f : m_SideRamp.m_fValue * m_PolarityRamp.m_fValue;
        float mid = (l + r) * midGain;
        float side = (l - r) * sideGain;
        float ol = (mid + side) * 0.5f;
        float orr = (mid - side) * 0.5f;
        if (mono) ol = orr = (ol + orr) * 0.5f;
        if (outRight) {
            float pl, pr;
            PanGains(m_PanRamp.m_fValue, &pl, &pr);
            ol *= pl;
            orr *= pr;
            outRight[i] = orr;
            uint32_t br = MagnitudeBits(orr);
            if (br > peakRight) peakRight = br;
        }
        out[i] = ol;
        uint32_t bl = MagnitudeBits(ol);
        if (bl > peakLeft) peakLeft = bl;
    }
    return CloseBlock(this, n, peakLeft, peakRight);
}
