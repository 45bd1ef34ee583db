/*
 * Opens and closes the processing block of a machine that renders sample by sample. BeginBlock and
 * then OpenInput either hand over the buffers or set result to the buffer that ends the call. The
 * caller renders and passes the peaks it measured, as MagnitudeBits integers, to one of the
 * closers. CloseBlock still applies the output gain, whereas CloseLevelledBlock expects samples
 * that already carry it.
 */
#include "ControllerUtil.h"

#include "Machine.h"
#include "SignalBuffer.h"

namespace controllers {

bool BeginBlock(CMachine* m, int n, bool paramsOk, CSignalBuffer*& result)
{
    // The assignment inside the test is intended: a buffer from BeginProcess settles the block and
    // becomes the caller's result.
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

void FinishStereoController(CMachine* m, const char* type, int version)
{
    m->m_pszType = type;
    m->m_pszCaption = type;
    m->m_iVersion = version;
    m->m_iFlags |= kMachineStereoChoice;
    m->m_fAmounts[0] = 1.0f;
    m->PostCreate();
}

const float* ModCursor(const CMachine* m, int slot)
{
    return m->m_bParamModulated[slot] && m->m_pParamSignal[slot] ? m->m_pParamCursor[slot] : nullptr;
}

ReceivedSignal::ReceivedSignal(const CSignalBuffer* signal, bool present) : m_pData(nullptr), m_iLog2(0), m_iLast(0)
{
    // Returning here leaves m_pData null, which Present reports. The capacity test also keeps
    // m_iLast from becoming -1.
    if (!present || !signal || !signal->m_pLeft || signal->m_iCapacity <= 0) return;
    m_pData = signal->m_pLeft;
    const int log2 = signal->m_iOversamplingLog2;
    // Bounds the shift in At: -1 becomes 0 and 7 becomes 4.
    m_iLog2 = log2 < 0 ? 0 : (log2 > 4 ? 4 : log2);
    m_iLast = signal->m_iCapacity - 1;
}

CSignalBuffer* PassScaled(CMachine* m, const CSignalBuffer* in, int n)
{
    float* out = m->GetOutputBuffer(n);
    // Evaluated before the null check, so this happens even when nothing is rendered.
    m->EvaluateOutputLevel(n);
    if (!out) return m->EndProcess();
    CSignalBuffer* o = m->m_pOutput;
    const int len = o->m_iLength;
    const float* l = in ? in->m_pLeft : nullptr;
    const float* r = in && in->m_iChannels == 2 && in->m_pRight ? in->m_pRight : l;
    int inLen = l ? in->m_iLength : 0;
    if (inLen < 0) inLen = 0;
    // With 100 input frames and an output of 256, the loops copy 100 and zero the other 156.
    if (inLen > len) inLen = len;
    uint32_t peakLeft = 0, peakRight = 0;
    for (int i = 0; i < inLen; i++) {
        out[i] = l[i];
        // Compared as integers, a NaN sample stays the peak; a float comparison would pass over
        // it.
        const uint32_t b = MagnitudeBits(l[i]);
        if (b > peakLeft) peakLeft = b;
    }
    for (int i = inLen; i < len; i++) out[i] = 0.0f;
    if (o->m_iChannels == 2 && o->m_pRight && o->m_pRight != out) {
        float* outRight = o->m_pRight;
        for (int i = 0; i < inLen; i++) {
            outRight[i] = r[i];
            const uint32_t b = MagnitudeBits(r[i]);
            if (b > peakRight) peakRight = b;
        }
        for (int i = inLen; i < len; i++) outRight[i] = 0.0f;
    }
    return CloseBlock(m, n, peakLeft, peakRight);
}

namespace {

void MarkPeaks(CSignalBuffer* o, uint32_t peakLeft, uint32_t peakRight)
{
    o->m_uBlockPeak[0] = peakLeft;
    o->m_uBlockPeak[1] = peakRight;
    const uint32_t peak = peakLeft > peakRight ? peakLeft : peakRight;
    o->m_bSilent = peak < kSignalSilentBits ? 1 : 0;
    o->m_bBroken = peak > kSignalBrokenBits ? 1 : 0;
}

}   // namespace

CSignalBuffer* CloseBlock(CMachine* m, int n, uint32_t peakLeft, uint32_t peakRight)
{
    // The marks must come before the gain, since the peaks describe the samples as they stand now.
    MarkPeaks(m->m_pOutput, peakLeft, peakRight);
    m->ApplyOutputGain(n);
    return m->EndProcess();
}

CSignalBuffer* CloseLevelledBlock(CMachine* m, float* outLeft, float* outRight, int rendered, uint32_t peakLeft,
                                  uint32_t peakRight)
{
    CSignalBuffer* o = m->m_pOutput;
    for (int i = rendered; i < o->m_iLength; i++) {
        outLeft[i] = 0.0f;
        if (outRight) outRight[i] = 0.0f;
    }
    MarkPeaks(o, peakLeft, peakRight);
    return m->EndProcess();
}

}   // namespace controllers
