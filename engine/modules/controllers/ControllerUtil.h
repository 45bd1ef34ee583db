#pragma once
// Helpers shared by the controller modules that process their inputs sample by sample
// ("Inverter", "Mid/Side", "Stereo", "Mixer", "Frequency", "Phase"): the opening of a block, the
// modulation cursor of a parameter slot, a control signal received from downstream, the input
// passed through at the "Out" level, and the end of a block marked from the output's peaks.
#include <cstdint>

#include "FastMath.h"

class CMachine;
class CSignalBuffer;

namespace controllers {

// Bits of |x|, which order like the magnitudes (a NaN orders above every number).
inline uint32_t MagnitudeBits(float x)
{
    return BitsFromFloat(x) & 0x7FFFFFFFu;
}

// The render-once check, then a silent block when a parameter is missing or there is no
// output. False when the block ends here: result is then what GetData returns.
bool BeginBlock(CMachine* m, int n, bool paramsOk, CSignalBuffer*& result);

// After BeginBlock: the input, the silence gate (input and output silent for 256 frames) and
// the output buffer; a block without an input channel or an output buffer ends silent. The
// output's first channel when the block is to be rendered (in then holds a left channel); null
// when the block ends here, with result what GetData returns.
float* OpenInput(CMachine* m, int n, CSignalBuffer*& in, CSignalBuffer*& result);

// The closing steps of the constructors of the modules that offer the stereo choice: the type
// name (also the caption), the version, the stereo choice, an input amount of 1 and the
// machine's PostCreate.
void FinishStereoController(CMachine* m, const char* type, int version = 0);

// BeginBlock and OpenInput.
inline float* OpenInputBlock(CMachine* m, int n, bool paramsOk, CSignalBuffer*& in, CSignalBuffer*& result)
{
    return BeginBlock(m, n, paramsOk, result) ? OpenInput(m, n, in, result) : nullptr;
}

// The per-sample values of a modulated parameter slot from the block's cursor, or null.
const float* ModCursor(const CMachine* m, int slot);

// A control signal (pitch or phase offset) received from downstream, read by a module that
// writes a signal of its own oversampling: own sample i reads sample (i << its log2) >> own
// log2, held at the buffer's last sample. Absent (At not to be called) when nothing was received.
class ReceivedSignal {
public:
    ReceivedSignal(const CSignalBuffer* signal, bool present);
    bool Present() const { return m_pData != nullptr; }
    float At(int i, int ownLog2) const
    {
        const int64_t at = ((int64_t)i << m_iLog2) >> ownLog2;
        return m_pData[at < m_iLast ? at : m_iLast];
    }

private:
    const float* m_pData;
    int m_iLog2;   // 0..4
    int m_iLast;   // index of the buffer's last sample
};

// After the block's own work: the input's block times the "Out" level (its modulation per
// sample, else its ramp) into the output, the right channel too when the output has two (a
// mono input feeds both); frames the input lacks are 0. Then the end of the block.
CSignalBuffer* PassScaled(CMachine* m, const CSignalBuffer* in, int n);

// The end of a block: the output's peaks per channel, its silent and broken marks from the
// larger one (taken before the output level), the output level and the end of processing.
CSignalBuffer* CloseBlock(CMachine* m, int n, uint32_t peakLeft, uint32_t peakRight);

// The end of a block whose render applied the "Out" level itself: the output's frames from
// `rendered` on zeroed (outRight too when not null), the marks of CloseBlock and the end of
// processing, without the output level.
CSignalBuffer* CloseLevelledBlock(CMachine* m, float* outLeft, float* outRight, int rendered, uint32_t peakLeft,
                                  uint32_t peakRight);

}   // namespace controllers
