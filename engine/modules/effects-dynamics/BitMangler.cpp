#include "BitMangler.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "Storage.h"
#include "modules/controllers/ControllerUtil.h"
#include "modules/controllers/StereoFrame.h"
#include "modules/effects-dynamics/StereoEffect.h"
#include "modules/modulators/ModulatorUtil.h"

using namespace controllers;

namespace {

enum { kSlotBits = 0, kSlotAmount = 1, kSlotGain = 2, kSlotDither = 3 };

constexpr ParamTableRow kParams[] = {
    Param(&CBitMangler::m_pBits, "Bits", nullptr, kParamKnob, 0.0f, 1.0f, 0.5f),
    Param(&CBitMangler::m_pAmount, "Amount", nullptr, kParamKnob, 0.0f, 1.0f, 1.0f),
    Param(&CBitMangler::m_pGain, "Gain", nullptr, kParamKnob, 0.0f, 2.0f, 1.0f),
    Param(&CBitMangler::m_pDither, "Dither", nullptr, kParamKnob, 0.0f, 1.0f, 0.0f),
};

// The one dither generator of the process, shared by every instance: a 31-bit linear
// congruential generator. Renders take its state once per block and put it back after; the
// atomic word only keeps two engines on two threads from tearing it.
std::atomic<uint32_t> g_DitherState{381296920u};

inline uint32_t NextDither(uint32_t s)
{
    return (s * 1103515245u + 12345u) & 0x7fffffffu;
}

// The largest code the quantiser makes is 16384.5 + 0.99 x 16383 + 0.5, well below 2^15.
constexpr float kCodeLimit = 32767.0f;

// A ramped setting's value at frame i: its modulation, which the ramp then holds, or the ramp's
// next step.
inline float Follow(KRamp& r, const float* mod, int i)
{
    if (mod) return r.m_fValue = mod[i];
    r.Advance();
    return r.m_fValue;
}

}   // namespace

uint32_t CBitMangler::DitherState()
{
    return g_DitherState.load(std::memory_order_relaxed);
}

void CBitMangler::SetDitherState(uint32_t state)
{
    g_DitherState.store(state & 0x7fffffffu, std::memory_order_relaxed);
}

int CBitMangler::BitCount(float bits)
{
    if (!(bits >= 0.0f)) bits = 0.0f;
    if (bits > 1.0f) bits = 1.0f;
    return (int)(15.0f * bits + 1.5f);
}

int CBitMangler::Shuffle(int code, const int* words, int n)
{
    int result = 0;
    for (int j = 0; j < n; j++) {
        const uint32_t w = (uint32_t)words[j];
        const int shift = (int16_t)(uint16_t)(w >> 16);   // the distance the bit moves down
        const int bit = code & (int)(w & 0xffffu);
        const int down = shift > 0 ? shift : 0;
        result |= (bit >> down) << (down - shift);
    }
    return result;
}

void CBitMangler::UpdateShuffleTables(const int* words, int n)
{
    int copy[kPatternSize];
    bool same = n == m_iTableBits;
    for (int j = 0; j < kPatternSize; j++) {
        copy[j] = words[j];   // read once: the editor may write them meanwhile
        same = same && copy[j] == m_iTableWords[j];
    }
    if (same) return;
    // Each code bit's contribution, then every byte value as one lower value plus its lowest bit.
    uint16_t bit[kPatternSize];
    for (int b = 0; b < kPatternSize; b++) bit[b] = (uint16_t)Shuffle(1 << b, copy, n);
    m_uLowTable[0] = m_uHighTable[0] = 0;
    for (int v = 1; v < 256; v++) {
        int low = 0;
        while (!(v & (1 << low))) low++;
        m_uLowTable[v] = (uint16_t)(m_uLowTable[v & (v - 1)] | bit[low]);
        m_uHighTable[v] = (uint16_t)(m_uHighTable[v & (v - 1)] | bit[low + 8]);
    }
    for (int j = 0; j < kPatternSize; j++) m_iTableWords[j] = copy[j];
    m_iTableBits = n;
}

CBitMangler::CBitMangler()
{
    m_pInput = nullptr;
    m_fScale = m_fOffset = m_fInvScale = 1.0f;
    m_AmountRamp.Init(64);
    m_GainRamp.Init(64);
    m_DitherRamp.Init(64);

    MakeParams(kParams);

    FinishStereoController(this, "BitShuffle");

    for (int j = 0; j < kPatternSize; j++) {
        m_iPattern[j] = j;
        m_fLevels[j] = std::ldexp(1.0f, j - 1);
    }
    BuildWords();
    m_iTableBits = -1;
    std::memset(m_iTableWords, 0, sizeof m_iTableWords);
    m_pRenderPattern = m_iPattern;
    m_pRenderWords = m_iWords;
    CMachine::Reset();
}

void CBitMangler::SetPattern(const int* entries)
{
    for (int j = 0; j < kPatternSize; j++) {
        const int e = entries[j];
        m_iPattern[j] = (e >= 0 && e < kPatternSize) ? e : kNoBit;
    }
    BuildWords();
}

void CBitMangler::BuildWords()
{
    for (int j = 0; j < kPatternSize; j++) {
        const int p = m_iPattern[j];
        if (p < 0 || p >= kPatternSize) {
            m_iWords[j] = 0;   // no bit: no shift, empty mask
            continue;
        }
        const uint32_t word = ((uint32_t)(p - j) << 16) | (1u << p);
        m_iWords[j] = (int)word;
    }
}

void CBitMangler::Save(CStorage* s)
{
    if (!s) return;
    const int version = kRecordVersion;
    s->WriteInt(&version);
    SaveParams(s);
    for (int j = 0; j < kPatternSize; j++) s->WriteInt(&m_iPattern[j]);
}

void CBitMangler::Load(CStorage* s)
{
    if (!s) return;
    if (s->ExpectInt(kRecordVersion) < 0) {
        s->SeekChunkEnd();   // an older record: every setting stays
        return;
    }
    LoadParams(s);
    int entries[kPatternSize];
    std::memcpy(entries, m_iPattern, sizeof entries);   // a short record keeps the rest
    for (int j = 0; j < kPatternSize; j++) s->ReadInt(&entries[j]);
    SetPattern(entries);
}

void CBitMangler::InitVoice(CMachine* master, int voiceIndex)
{
    CMachine::InitVoice(master, voiceIndex);
    if (master && master != this && master->m_pszType && std::strcmp(master->m_pszType, "BitShuffle") == 0) {
        const CBitMangler* m = static_cast<const CBitMangler*>(master);
        m_pRenderPattern = m->m_iPattern;
        m_pRenderWords = m->m_iWords;
    }
}

CSignalBuffer* CBitMangler::GetData(int n)
{
    CSignalBuffer *result = nullptr, *in = nullptr;
    float* out = stereofx::OpenKeptInput(this, n, m_bParamsMade, in, m_pInput, result);
    if (!out) return result;

    if (!(m_pBits->m_fValue >= 0.0f && m_pBits->m_fValue <= 1.0f)) m_pBits->SetValue(0.5f);
    m_AmountRamp.SetTarget(GetParamSignal(kSlotAmount, m_pAmount, n));
    m_GainRamp.SetTarget(GetParamSignal(kSlotGain, m_pGain, n));
    m_DitherRamp.SetTarget(GetParamSignal(kSlotDither, m_pDither, n));
    const float bitsValue = GetParamSignal(kSlotBits, m_pBits, n);
    EvaluateOutputLevel(n);

    CSignalBuffer* o = m_pOutput;
    o->m_uBlockPeak[0] = o->m_uBlockPeak[1] = 0;
    const stereofx::Channels ch = stereofx::ChannelsOf(in, o);

    const float* modBits = ModCursor(this, kSlotBits);
    const float* modAmount = ModCursor(this, kSlotAmount);
    const float* modGain = ModCursor(this, kSlotGain);
    const float* modDither = ModCursor(this, kSlotDither);
    const float* modOut = ModCursor(this, kOutSlot);
    const int* words = m_pRenderWords;

    uint32_t state = g_DitherState.load(std::memory_order_relaxed);
    int bitCount = BitCount(bitsValue);
    int lastCount = -1;
    uint32_t peakL = 0, peakR = 0;
    // With a bit count fixed for the block the shuffle is two table look-ups.
    const bool tables = !modBits;
    if (tables) UpdateShuffleTables(words, bitCount);

    // One channel's processed sample.
    auto process = [&](float x, float dither, float gain) {
        float e = 0.5f;
        if (dither != 0.0f) {
            state = NextDither(state);
            const float r = (float)((double)state * 4.656612875245797e-10);
            e = (r - 0.5f) * dither + 0.5f;
        }
        const float xc = x > 0.99f ? 0.99f : (x < -0.99f ? -0.99f : x);
        float c = e + m_fOffset + xc * m_fScale;
        c = c >= 0.0f ? c : 0.0f;   // NaN too
        c = c <= kCodeLimit ? c : kCodeLimit;
        const int code = (int)c;
        const int shuffled =
            tables ? (m_uLowTable[code & 0xff] | m_uHighTable[(code >> 8) & 0xff]) : Shuffle(code, words, bitCount);
        const float v = (float)(int16_t)(uint16_t)(shuffled & 0xffff);
        return gain * m_fInvScale * (v - m_fOffset);
    };

    // The quantiser's levels for a new bit count.
    auto setBits = [&](int count) {
        lastCount = count;
        m_fOffset = m_fLevels[count - 1];
        m_fScale = m_fOffset > 1.0f ? m_fOffset - 1.0f : m_fOffset;
        m_fInvScale = 1.0f / m_fScale;
    };
    // Frame i at the given settings into both channels, with their peaks.
    auto frame = [&](int i, float amount, float gain, float dither, float g) {
        const float xl = ch.inL[i];
        const float yl = (xl + (process(xl, dither, gain) - xl) * amount) * g;
        PutSample(out, i, yl, peakL);
        if (ch.outR) {
            const float xr = ch.inR[i];
            const float yr = (xr + (process(xr, dither, gain) - xr) * amount) * g;
            PutSample(ch.outR, i, yr, peakR);
        }
    };

    // A block in which nothing moves (no modulation, every ramp at rest) runs on constants; its
    // samples are those of the general loop below.
    const bool steady = !modBits && !modAmount && !modGain && !modDither && !modOut && m_AmountRamp.m_iRemaining == 0 &&
        m_GainRamp.m_iRemaining == 0 && m_DitherRamp.m_iRemaining == 0 && m_OutRamp.m_iRemaining == 0;
    int from = 0;
    if (steady && ch.len > 0) {
        setBits(bitCount);
        const float amount = m_AmountRamp.m_fValue, gain = m_GainRamp.m_fValue, dither = m_DitherRamp.m_fValue;
        const float g = m_OutRamp.m_fValue;
        for (int i = 0; i < ch.len; i++) frame(i, amount, gain, dither, g);
        from = ch.len;
    }

    for (int i = from; i < ch.len; i++) {
        const float amount = Follow(m_AmountRamp, modAmount, i);
        const float gain = Follow(m_GainRamp, modGain, i);
        const float dither = Follow(m_DitherRamp, modDither, i);
        if (modBits) bitCount = BitCount(modBits[i]);
        if (bitCount != lastCount) setBits(bitCount);
        const float g = OutLevelAt(m_OutRamp, modOut, i);

        frame(i, amount, gain, dither, g);
    }
    g_DitherState.store(state, std::memory_order_relaxed);
    // "Out" is applied in the frame loop above, so the base's output gain is not.
    return CloseLevelledBlock(this, out, ch.outR, ch.len, peakL, peakR);
}
