#include "ControllerUtil.h"

#include "Machine.h"
#include "SignalBuffer.h"

namespace controllers {

bool BeginBlock(CMachine* m, int n, bool paramsOk, CSignalBuffer*& result)
{
    if ((result = m->BeginProcess(n))) return false;
    if (!paramsOk || !m->m_pOutput) {
        result = m->ClearOutput(n);
        return false;
    }
    return true;
}

float* OpenInput(CMachine* m, int n, CSignalBuffer*& in, CSignalBuffer*& result)
{
    in = m->ProcessInput(n);
    if ((result = m->CheckInputSilence(in, n, 256, true))) return nullptr;
    float* out = m->GetOutputBuffer(n);
    if (!out || !in || !in->m_pLeft) {
        result = m->ClearOutput(n);
        return nullptr;
    }
    return out;
}

const float* ModCursor(const CMachine* m, int slot)
{
    return m->m_bParamModulated[slot] && m->m_pParamSignal[slot] ? m->m_pParamCursor[slot] : nullptr;
}

CSignalBuffer* CloseBlock(CMachine* m, int n, uint32_t peakLeft, uint32_t peakRight)
{
    CSignalBuffer* o = m->m_pOutput;
    o->m_uBlockPeak[0] = peakLeft;
    o->m_uBlockPeak[1] = peakRight;
    const uint32_t peak = peakLeft > peakRight ? peakLeft : peakRight;
    o->m_bSilent = peak < kSignalSilentBits ? 1 : 0;
    o->m_bBroken = peak > kSignalBrokenBits ? 1 : 0;
    m->ApplyOutputGain(n);
    return m->EndProcess();
}

}   // namespace controllers
