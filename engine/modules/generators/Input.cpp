/*
 * Brings host audio into a patch in two steps that meet in one buffer. SetInput picks a stream,
 * folds it to the chosen mode and stores it with the host gain; GetData later scales that buffer
 * by volume, pan and level compensation into the module's output, tracking peaks as it goes. The
 * hand-over therefore has to come before the render of the same block. If construction could not
 * make the parameters or the buffer, SetInput does nothing and GetData returns cleared output.
 */
#include "Input.h"

#include <cmath>
#include <new>

#include "FastMath.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "modules/PanLaw.h"

// Mode names stand in the order of the kMode values that SetInput switches on.
const char* const CInput::kStreamNames[CInput::kStreamCount] = {"Stream 1", "Stream 2"};
const char* const CInput::kModeNames[CInput::kModeCount] = {"Stereo", "Mono L", "Mono R", "Mono L+R"};

namespace {

// These slots index m_bParamModulated, m_pParamSignal and m_pParamCursor in GetData.
enum { kSlotVolume = 0, kSlotPan = 1 };

// "Volume" is a level with the headroom choice "+6dB", "+12dB", "+24dB".
constexpr ParamTableRow kParams[] = {
    Param(&CInput::m_pStream, "Stream", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CInput::m_pMode, "Mode", nullptr, kParamKindSwitch, 0.0f, 3.0f, 0.0f),
    Param(&CInput::m_pVolume, "Volume", nullptr, kParamKnob | kParamRangeIndex, -1.0f, 1.0f, 0.0f)
        .Range(kRangeKindHeadroom)
        .Display(kDisplayPitchDb),
    Param(&CInput::m_pPan, "Pan", nullptr, kParamKnob, -1.0f, 1.0f, 0.0f),
};

// With the sign bit cleared, float bits compare as integers in order of magnitude, and a NaN ranks
// above infinity, so a peak search keeps it where a float comparison would drop it.
inline uint32_t MagnitudeBits(float x)
{
    return BitsFromFloat(x) & 0x7FFFFFFFu;
}

}   // namespace

bool HandOverHostInput(CMachine* module, float** channels, int frames, int streams, float gain)
{
    if (!module || !(module->m_iFlags & kMachineHostInput)) return false;
    if (frames < 0) frames = 0;
    if (frames > kBlockFrames) frames = kBlockFrames;
    module->SetInput(channels, frames, streams, gain);
    return true;
}

CInput::CInput()
{
    m_VolumeRamp.Init(64);
    m_PanRamp.Init(64);
    m_fGainLeft = m_fGainRight = 1.0f;
    m_fPanLeft = m_fPanRight = 1.0f;
    m_bHostInput = 0;

    MakeParams(kParams);

    // Starts true and drops to false below if the buffer or either channel is missing; the nothrow
    // new gives null instead of an exception.
    m_bHostBufferMade = true;
    m_pHostBuffer = new (std::nothrow) CSignalBuffer;
    if (m_pHostBuffer) {
        m_pHostBuffer->Init(kBlockFrames, false, 1);
        m_pHostBuffer->Clear();
    }
    if (!m_pHostBuffer || !m_pHostBuffer->m_pChannel[0] || !m_pHostBuffer->m_pChannel[1]) m_bHostBufferMade = false;

    m_pszType = "Input";
    m_pszCaption = "Input";
    m_fHostGain = 1.0f;
    m_iFlags |= kMachineStereoChoice | kMachineGenerator | kMachineHostInput;
    m_bSource = 1;
    m_iVersion = 1;
}

CInput::~CInput()
{
    if (m_pHostBuffer) {
        m_pHostBuffer->Free();
        delete m_pHostBuffer;
        m_pHostBuffer = nullptr;
    }
}

void CInput::SetInput(float** channels, int frames, int streams, float gain)
{
    if (!m_bParamsMade || !m_bHostBufferMade) return;
    CSignalBuffer* b = m_pHostBuffer;
    // The copy loops below write n samples, so n must stay within the buffer's capacity.
    int n = frames < 0 ? 0 : (frames > b->m_iCapacity ? b->m_iCapacity : frames);
    b->m_iLength = n;
    b->SetChannels(2);
    m_fHostGain = gain;
    m_bHostInput = 1;

    int stream = ClampedIndex(m_pStream->m_fValue, 0, kStreamCount - 1);
    // Pair p sits at channels[2p] and channels[2p + 1]: with "Stream 2" chosen and two streams
    // given, entries 2 and 3 are read; with one stream given, entries 0 and 1.
    int pair = stream < streams ? stream : 0;
    float* left = channels ? channels[2 * pair] : nullptr;
    float* right = channels ? channels[2 * pair + 1] : nullptr;
    if (!left || !right) {
        b->Clear();
        return;
    }

    float* dst = b->m_pLeft;
    switch (ClampedIndex(m_pMode->m_fValue, 0, kModeCount - 1)) {
    case kModeStereo: {
        float* dstRight = b->m_pRight;
        for (int i = 0; i < n; i++) {
            dst[i] = left[i];
            dstRight[i] = right[i];
        }
        break;
    }
    case kModeMonoLeft:
        b->SetChannels(1);
        for (int i = 0; i < n; i++) dst[i] = left[i];
        break;
    case kModeMonoRight:
        b->SetChannels(1);
        for (int i = 0; i < n; i++) dst[i] = right[i];
        break;
    default:
        b->SetChannels(1);
        // Halving the sum keeps two identical channels at their own level.
        for (int i = 0; i < n; i++) dst[i] = (right[i] + left[i]) * 0.5f;
        break;
    }
}

CSignalBuffer* CInput::GetData(int n)
{
    if (CSignalBuffer* done = BeginProcess(n)) return done;
    if (!m_bParamsMade || !m_bHostBufferMade || !m_pOutput) return ClearOutput(n);

    // The Output module multiplies by its level factor; dividing by it here lets the host
    // signal leave the patch at its own level. A factor that is not a positive number counts as 1.
    float level = m_fVoiceContext[2];
    // With a host gain of 1 and a level of 0.5, s is 2, which the Output's 0.5 brings back to 1.
    float s = (level > 0.0f && std::isfinite(level)) ? m_fHostGain / level : m_fHostGain;

    float* out = GetOutputBuffer(n);
    if (!out) return ClearOutput(n);
    const bool stereo = m_pOutput->m_iChannels == 2;
    float* outRight = m_pOutput->m_pRight;

    m_VolumeRamp.SetSteps(1024);
    m_PanRamp.SetSteps(1024);
    m_VolumeRamp.SetTarget(GetParamSignal(kSlotVolume, m_pVolume, n));
    m_PanRamp.SetTarget(GetParamSignal(kSlotPan, m_pPan, n));
    const float range = m_pVolume->GetPitchRange();
    EvaluateOutputLevel(n);
    m_bHostInput = 0;

    m_fGainLeft = m_fGainRight = 1.0f;
    m_pOutput->m_uBlockPeak[0] = m_pOutput->m_uBlockPeak[1] = 0;
    // Per-sample modulation values, or null when the slot is not modulated and the ramp alone
    // supplies the value.
    const float* volume =
        m_bParamModulated[kSlotVolume] && m_pParamSignal[kSlotVolume] ? m_pParamCursor[kSlotVolume] : nullptr;
    const float* pan = m_bParamModulated[kSlotPan] && m_pParamSignal[kSlotPan] ? m_pParamCursor[kSlotPan] : nullptr;
    const float* hostLeft = m_pHostBuffer->m_pLeft;
    const float* hostRight = m_pHostBuffer->m_pRight;
    uint32_t peakLeft = 0, peakRight = 0;

    for (int i = 0; i < n; i++) {
        // Read before Advance, so the step that ends a ramp still updates the gains.
        bool changed = m_VolumeRamp.m_iRemaining != 0 || m_PanRamp.m_iRemaining != 0;
        m_VolumeRamp.Advance();
        m_PanRamp.Advance();
        // Modulation replaces the ramp's value, so this must follow Advance.
        if (volume) m_VolumeRamp.m_fValue = volume[i];
        if (pan) m_PanRamp.m_fValue = pan[i];
        // Sample 0 is always computed, because the gains were reset to 1 above and s or the range
        // may differ from the last block.
        if (volume || pan || changed || i == 0) {
            float v = m_VolumeRamp.m_fValue;
            // Below 0 the gain falls linearly to silence at -1; above 0 it grows by the range:
            // with a range of 3, a value of 0.5 gives 2.5.
            float gain = v > 0.0f ? 1.0f + v * range : 1.0f + v;
            PanGains(m_PanRamp.m_fValue, &m_fPanLeft, &m_fPanRight);
            if (stereo) {
                m_fGainLeft = m_fPanLeft * gain * s;
                m_fGainRight = m_fPanRight * gain * s;
            } else {
                // A mono output ignores the pan factors and takes only the host buffer's left
                // channel.
                m_fGainLeft = m_fGainRight = gain * s;
            }
        }
        float l = m_fGainLeft * hostLeft[i];
        out[i] = l;
        uint32_t bl = MagnitudeBits(l);
        peakLeft = bl > peakLeft ? bl : peakLeft;
        if (stereo) {
            float r = m_fGainRight * hostRight[i];
            outRight[i] = r;
            uint32_t br = MagnitudeBits(r);
            peakRight = br > peakRight ? br : peakRight;
        }
    }
    m_pOutput->m_uBlockPeak[0] = peakLeft;
    m_pOutput->m_uBlockPeak[1] = peakRight;

    ApplyOutputGain(n);
    uint32_t peak = peakLeft > peakRight ? peakLeft : peakRight;
    // The louder channel decides both flags, so a stereo block counts as silent only when both
    // sides are below the threshold.
    m_pOutput->m_bSilent = peak < kSignalSilentBits ? 1 : 0;
    m_pOutput->m_bBroken = peak > kSignalBrokenBits ? 1 : 0;
    return EndProcess();
}
