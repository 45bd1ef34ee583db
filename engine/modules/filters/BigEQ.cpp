/*
 * Runs audio through a bank of 31 bands, each steered by two stored bars from 0 to 1, one for
 * level and one for width. For every block GetData turns the bars and the scaling knobs into band
 * values in m_Bank, raises bRecompute where a value differs from the last block's, and hands the
 * filtering to bandbank::ProcessBands. The bars lie outside the parameter table, so CopyParams,
 * Save and Load carry them separately. A voice reads its master's bars through m_pBars. Bars count
 * as usable only while m_iCount equals kBandCount, which is checked before they are touched.
 */
#include "BigEQ.h"

#include <cmath>
#include <cstring>
#include <new>

#include "Filter.h"
#include "HostTiming.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "modules/filters/kernels/FilterCode.h"

using namespace filterfamily;

namespace {

// GetData reads only Gain and Amount as slot signals; Range, Scale, BW and Mode are taken from
// m_fValue once per block.
enum { kSlotPresets = 0, kSlotGain = 1, kSlotAmount = 2, kSlotRange = 3, kSlotScale = 4, kSlotBW = 5, kSlotMode = 6 };
constexpr int kGateFrames = 266;   // silent input frames before the output is cleared

// Both comparisons fail for NaN, which would come back unchanged, so callers pass only finite
// values.
float Clamp(float x, float lo, float hi)
{
    return x < lo ? lo : (x > hi ? hi : x);
}

// A stored or edited bar: within 0 ... 1, and 0.5 (flat, nominal) when not a number.
float BoundBar(float x)
{
    return std::isfinite(x) ? Clamp(x, 0.0f, 1.0f) : 0.5f;
}

// An infinite value also becomes the fallback, not the nearer limit.
float BoundValue(float x, float lo, float hi, float otherwise)
{
    return std::isfinite(x) ? Clamp(x, lo, hi) : otherwise;
}

// Comparing bits makes a NaN equal to itself, so it cannot force a new design on every block; +0
// and -0 count as different.
uint32_t Bits(float x)
{
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

void PeakOf(CSignalBuffer* out, int channel, const float* x, int n)
{
    uint32_t peak = 0;
    for (int i = 0; i < n; i++) {
        const uint32_t b = FilterMagnitudeBits(x[i]);
        if (b > peak) peak = b;
    }
    FilterRaisePeak(out, channel, peak);
}
constexpr ParamTableRow kParams[] = {
    Param(&CBigEQ::m_pPresets, "presets", "presets", kParamKindSwitch, 0.0f, 2.0f, 0.0f),
    Param(&CBigEQ::m_pGain, "Gain", "Gain", kParamKnob, 0.0f, 2.0f, 1.0f),
    Param(&CBigEQ::m_pAmount, "Amount", "Amount", kParamKnob, 0.0f, 1.0f, 1.0f),
    Param(&CBigEQ::m_pRange, "Range", "Range", kParamKindCode3, 0.0f, 3.0f, 0.0f),
    Param(&CBigEQ::m_pScale, "Scale", "Scale", kParamMidiScale, 0.0f, 2.0f, 1.0f),
    Param(&CBigEQ::m_pBW, "BW", "Bandwidth", kParamMidiScale, 0.0f, 2.0f, 1.0f),
    Param(&CBigEQ::m_pMode, "Mode", "Mode", kParamKindCode3 | kParamNoMenu, 0.0f, 4.0f, 1.0f),
};

}   // namespace

// The rate of -1 matches no real sample rate, so the first processed block stores the current one.
CBigEQ::CBigEQ() : m_pInput(nullptr), m_pBars(nullptr), m_fSampleRate(-1.0f)
{
    std::memset(&m_Bank, 0, sizeof m_Bank);
    MakeParams(kParams);

    m_pszType = "EQ31";
    m_pszCaption = "BigEQ";
    bandbank::ClearBandStates(&m_Bank);
    bandbank::ResetBands(&m_Bank);
    m_Bars.SetCount(kBandCount);
    if (m_Bars.m_iCount == kBandCount)
        for (int i = 0; i < kBandCount; i++) m_Bars.m_pValuesA[i] = m_Bars.m_pValuesB[i] = 0.5f;
    m_iFlags |= kMachineStereoChoice;
    m_bSource = 0;
    PostCreate();
}

// The pointer borrows the master's bars, so edits there reach the voice without copying, and the
// master must outlive that use. If it stays null, GetData falls back to the voice's own bars.
void CBigEQ::InitVoice(CMachine* master, int voiceIndex)
{
    CMachine::InitVoice(master, voiceIndex);
    if (CBigEQ* m = dynamic_cast<CBigEQ*>(master))
        if (m->m_Bars.m_iCount == kBandCount) m_pBars = &m->m_Bars;
}

// Copies into this machine's own bars only; m_pBars is left alone, so a voice goes on reading its
// master's.
void CBigEQ::CopyParams(CMachine* other)
{
    CMachine::CopyParams(other);
    CBigEQ* o = dynamic_cast<CBigEQ*>(other);
    if (!o || o == this || o->m_Bars.m_iCount != kBandCount || m_Bars.m_iCount != kBandCount) return;
    for (int i = 0; i < kBandCount; i++) {
        m_Bars.m_pValuesA[i] = o->m_Bars.m_pValuesA[i];
        m_Bars.m_pValuesB[i] = o->m_Bars.m_pValuesB[i];
    }
}

void CBigEQ::ApplyCurvePreset(int preset)
{
    if (m_pPresets) m_pPresets->SetValue((float)preset);
    if (m_Bars.m_iCount != kBandCount) return;
    for (int i = 0; i < kBandCount; i++) {
        // x runs from 1 to 31 and 0.10134169 is pi/31, so c1 falls over half a cosine to -1 at the
        // last bar, while c2 makes a full cycle. Preset 1 thus slopes from about 0.5 down to 0.25,
        // and preset 5 rises from about 0.5 to 0.75 in the middle and returns to 0.5.
        const float x = (float)(i + 1);
        const float c1 = cosf(x * 0.10134169f);
        const float c2 = cosf(x * 0.20268337f);
        float level;
        switch (preset) {
        case 1: level = 0.375f + 0.125f * c1; break;
        case 2: level = 0.375f - 0.125f * c1; break;
        case 3: level = 0.625f + 0.125f * c1; break;
        case 4: level = 0.625f - 0.125f * c1; break;
        case 5: level = 0.625f - 0.125f * c2; break;
        case 6: level = 0.375f + 0.125f * c2; break;
        default: level = 0.5f; break;
        }
        m_Bars.m_pValuesA[i] = level;
        m_Bars.m_pValuesB[i] = 0.5f;
    }
}

void CBigEQ::Save(CStorage* s)
{
    if (!s) return;
    const int version = kVersion;
    s->WriteInt(&version);
    SaveParams(s);
    unsigned char bytes[kBarBytes];
    for (int i = 0; i < kBandCount; i++) {
        // Without usable bars, neutral 0.5 pairs are written, so the block keeps the exact length
        // Load insists on.
        const bool have = m_Bars.m_iCount == kBandCount;
        const float level = have ? m_Bars.m_pValuesA[i] : 0.5f;
        const float width = have ? m_Bars.m_pValuesB[i] : 0.5f;
        std::memcpy(bytes + i * 8, &level, 4);
        std::memcpy(bytes + i * 8 + 4, &width, 4);
    }
    const int length = (int)kBarBytes;
    s->WriteInt(&length);   // the block's length, then its bytes
    s->WriteData(bytes, kBarBytes);
}

void CBigEQ::Load(CStorage* s)
{
    if (!s) return;
    if (s->ExpectInt(kVersion) < 0 || s->ReadFailed()) {
        s->SeekChunkEnd();   // an older format: every setting stays
        return;
    }
    // Parameters are taken before the bars are read, so a failure further down leaves new
    // parameters with the old bars.
    LoadParams(s);
    if (s->ReadFailed()) return;
    int length = 0;
    s->ReadInt(&length);
    if (s->ReadFailed()) return;
    // Only a block of exactly 31 level/width pairs is taken; anything else keeps the bars.
    if (length != (int)kBarBytes || s->Remaining() < kBarBytes) {
        s->SeekChunkEnd();
        return;
    }
    // Reading into a local buffer first keeps the bars whole if the read fails.
    unsigned char bytes[kBarBytes];
    s->ReadData(bytes, kBarBytes);
    if (s->ReadFailed() || m_Bars.m_iCount != kBandCount) return;
    for (int i = 0; i < kBandCount; i++) {
        float level, width;
        std::memcpy(&level, bytes + i * 8, 4);
        std::memcpy(&width, bytes + i * 8 + 4, 4);
        m_Bars.m_pValuesA[i] = BoundBar(level);
        m_Bars.m_pValuesB[i] = BoundBar(width);
    }
}

CSignalBuffer* CBigEQ::GetData(int n)
{
    if (!m_bParamsMade || m_Bars.m_iCount != kBandCount) return nullptr;
    if (!m_pBars) m_pBars = &m_Bars;
    Block block;
    if (!OpenBlock(this, n, kGateFrames, true, m_pInput, block)) return block.result;
    CSignalBuffer* input = block.input;
    CSignalBuffer* output = block.output;
    const int frames = output->m_iLength < n ? output->m_iLength : n;

    const float rate = (float)g_iSampleRate;
    if (Bits(rate) != Bits(m_fSampleRate)) {
        m_Bank.fSampleRate = rate;
        if (Bits(rate) != Bits(m_Bank.fDesignedRate)) m_Bank.bRecompute = 1;
        m_Bank.fDesignedRate = rate;
        m_fSampleRate = rate;
    }

    // Stored values are finite but not bounded: keep the gain and the mix within their ranges.
    const float gain = BoundValue(GetParamSignal(kSlotGain, m_pGain, n), 0.0f, 2.0f, 1.0f);
    const float amount = BoundValue(GetParamSignal(kSlotAmount, m_pAmount, n), 0.0f, 1.0f, 1.0f);
    CSignalBuffer* gainMod = SlotSignal(this, kSlotGain);
    CSignalBuffer* amountMod = SlotSignal(this, kSlotAmount);
    EvaluateOutputLevel(n);

    // Mode 0 selects 12; any other value selects 24.
    const float scale = m_pMode->m_fValue == 0.0f ? 12.0f : 24.0f;
    if (scale != m_Bank.fDesignedScale) m_Bank.bRecompute = 1;
    m_Bank.fDesignedScale = m_Bank.fLevelScale = scale;

    m_Bank.iRange = ClampedIndex(m_pRange->m_fValue, 0, kBandRangeCount - 1);
    bandbank::SetRange(&m_Bank);

    const float levelScale = std::isfinite(m_pScale->m_fValue) ? m_pScale->m_fValue : 1.0f;
    const float widthScale = std::isfinite(m_pBW->m_fValue) ? m_pBW->m_fValue : 1.0f;
    // The count is tested again each block because the bars may belong to the master.
    const CStickData* bars = m_pBars->m_iCount == kBandCount ? m_pBars : &m_Bars;
    for (int i = 0; i < kBandCount; i++) {
        const float a = BoundBar(bars->m_pValuesA[i]);
        const float b = BoundBar(bars->m_pValuesB[i]);
        // Scaling pivots on the flat 0.5: a bar at 0.75 gives level 0.5 with Scale 1, 1.0 with
        // Scale 2, and 0 with Scale 0.
        const float level = 2.0f * Clamp((a - 0.5f) * levelScale + 0.5f, 0.0f, 1.0f) - 1.0f;
        float width = b * widthScale;
        width = width < 1.0f ? width : 1.0f;
        // The limits keep the width within 0.02 to 2, never zero; a bar at 0.5 with BW 1 gives
        // 1.0.
        width = 2.0f * (width > 0.01f ? width : 0.01f);
        if (Bits(level) != Bits(m_Bank.Level[i].m_fValue)) m_Bank.bRecompute = 1;
        if (Bits(width) != Bits(m_Bank.Width[i].m_fValue)) m_Bank.bRecompute = 1;
        m_Bank.Level[i].m_fValue = level;
        m_Bank.Width[i].m_fValue = width;
    }

    float* out0 = output->m_pLeft;
    float* out1 = output->m_iChannels == 2 ? output->m_pRight : nullptr;
    const float* in0 = input ? FilterChannel(input, 0) : nullptr;
    const float* in1 = (input && input->m_iChannels == 2) ? input->m_pRight : nullptr;
    if (!in0) {   // no input: the bands ring out on silence
        std::memset(out0, 0, sizeof(float) * (size_t)frames);
        if (out1) std::memset(out1, 0, sizeof(float) * (size_t)frames);
        // The zeroed output doubles as the silent input, so ProcessBands then works in place.
        in0 = out0;
        in1 = out1;
    }
    bandbank::ProcessBands(&m_Bank, in0, in1, out0, out1, frames, gain, amount, gainMod ? gainMod->m_pLeft : nullptr,
                           amountMod ? amountMod->m_pLeft : nullptr);

    output->m_uBlockPeak[0] = output->m_uBlockPeak[1] = 0;
    // Peaks are measured on the bands' output, before ApplyOutputGain runs.
    PeakOf(output, 0, out0, frames);
    if (out1) PeakOf(output, 1, out1, frames);
    MarkBlock(output);
    ApplyOutputGain(n);
    return EndProcess();
}
