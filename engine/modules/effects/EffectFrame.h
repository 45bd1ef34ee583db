#pragma once
// The opening of an effect's block on its input, shared by "Delay", "Phaser" and "PitchShift":
// the render-once check, the input, the silence gate, the output buffer and the block length
// the render may use.
#include "Machine.h"
#include "SignalBuffer.h"

namespace effects {

// The end of a block that renders nothing: a silent output.
inline CSignalBuffer* EndSilent(CMachine* m, int n)
{
    m->ClearOutput(n);
    return m->EndProcess();
}

// After the block's own first checks: the input (in), the silence gate (input and output
// silent for silenceFrames frames) and the output buffer; a block without an input channel or
// an output buffer ends silent. The output's first channel when the block is to be rendered,
// with n cut to what the output and the input hold and the output's length set to it; null
// when the block ends here, with result what GetData returns.
inline float* OpenInput(CMachine* m, int& n, int silenceFrames, CSignalBuffer*& in, CSignalBuffer*& result)
{
    in = m->ProcessInput(n);
    if ((result = m->CheckInputSilence(in, n, silenceFrames, true))) return nullptr;
    float* out = m->GetOutputBuffer(n);
    CSignalBuffer* o = m->m_pOutput;
    if (!out || !o || !in || !in->m_pLeft) {
        result = EndSilent(m, n);
        return nullptr;
    }
    if (n > o->m_iCapacity) n = o->m_iCapacity;
    if (n > in->m_iCapacity) n = in->m_iCapacity;
    o->m_iLength = n;
    return out;
}

// The whole opening: the render-once check, a silent block when a parameter or buffer is
// missing (ok false), then OpenInput.
inline float* OpenBlock(CMachine* m, int& n, bool ok, int silenceFrames, CSignalBuffer*& in, CSignalBuffer*& result)
{
    if ((result = m->BeginProcess(n))) return nullptr;
    if (!ok) {
        result = EndSilent(m, n);
        return nullptr;
    }
    return OpenInput(m, n, silenceFrames, in, result);
}

}   // namespace effects
