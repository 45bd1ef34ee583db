/*
 * Builds an EqResponse record whose curve comes from a KBandBank of its own. NewEqResponseBank
 * sets the bank up and installs ComputeFromBank as the hook; each run of the hook copies the
 * record's settings into the bank and brings the sections of channel 0 back. SetEqResponseRange
 * changes the frequency range later and marks the record dirty.
 */
#include "panels/filters/EqResponseBank.h"

#include <cstring>
#include <new>

#include "modules/filters/kernels/BandBank.h"

namespace {

struct EqResponseBank : EqResponse {
    KBandBank bank;
};

void ComputeFromBank(EqResponse* response)
{
    // The hook is installed only on records made below.
    EqResponseBank* r = static_cast<EqResponseBank*>(response);
    KBandBank& b = r->bank;
    b.fLevelScale = r->fGainRange == r->fGainRange ? r->fGainRange : 24.0f;
    b.fSampleRate = r->fSampleRate;
    for (int i = 0; i < kBandCount; i++) {
        const float g = r->fGain[i], w = r->fWidth[i];
        // The test g == g fails only for NaN, which becomes 0; other gains are held to -1 ... 1,
        // so 1.5 counts as 1.
        b.Level[i].m_fValue = g == g ? (g < -1.0f ? -1.0f : g > 1.0f ? 1.0f : g) : 0.0f;
        b.Width[i].m_fValue = w == w ? (w < 0.02f ? 0.02f : w > 2.0f ? 2.0f : w) : 1.0f;
    }
    bandbank::ComputeBandResponse(&b);
    for (int i = 0; i < kBandCount; i++) {
        const KBandSection& s = b.Section[0][i];
        r->Band[i] = EqResponseBand{s.b0, s.b1, s.b2, s.a1, s.a2, s.bBypass};
    }
}

}   // namespace

static_assert(kBandCount == kEqResponseBands, "one response band per equaliser band");

EqResponse* NewEqResponseBank(int range, float gainRange)
{
    EqResponseBank* r = new (std::nothrow) EqResponseBank;
    if (!r) return nullptr;
    std::memset(static_cast<void*>(&r->bank), 0, sizeof r->bank);
    bandbank::ClearBandStates(&r->bank);
    bandbank::ResetBands(&r->bank);
    r->bank.iRange = range >= 0 && range < kBandRangeCount ? range : 0;
    bandbank::SetRange(&r->bank);
    r->fLowFreq = r->bank.fLowFreq;
    r->fHighFreq = r->bank.fHighFreq;
    r->fFreqStep = r->bank.fBandwidthFactor;
    r->fGainRange = gainRange == 12.0f ? 12.0f : 24.0f;
    r->m_pfnCompute = &ComputeFromBank;
    r->bDirty = 1;
    return r;
}

bool SetEqResponseRange(EqResponse* response, int range)
{
    // The hook's address identifies a record made here, which is what makes the downcast below
    // valid.
    if (!response || response->m_pfnCompute != &ComputeFromBank) return false;
    EqResponseBank* r = static_cast<EqResponseBank*>(response);
    r->bank.iRange = range >= 0 && range < kBandRangeCount ? range : 0;
    // Returning false for an unchanged range lets the panel call this at every poll without a
    // redraw each time.
    if (r->bank.iRange == r->bank.iAppliedRange) return false;
    bandbank::SetRange(&r->bank);
    r->fLowFreq = r->bank.fLowFreq;
    r->fHighFreq = r->bank.fHighFreq;
    r->fFreqStep = r->bank.fBandwidthFactor;
    r->bDirty = 1;
    return true;
}
