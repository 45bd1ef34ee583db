#pragma once
// KBandBank: the filtering of the 31-band graphic equaliser. Band levels and widths, the
// frequency range, the level scale, the compensation of overlapping bands, 31 peaking
// sections per channel designed and run in double precision, and the per-block filtering with
// output gain and wet/dry mix. The "EQ31" module owns one bank; its editor display owns
// another and plots the sections' magnitudes.
//
// The bank is plain data; the operations below take the bank they act on. Processing
// neither allocates nor locks.
#include <cstdint>

#include "Ramp.h"

constexpr int kBandCount = 31;
constexpr int kBandRangeCount = 4;

// One peaking section: coefficients (float precision held in doubles), four state doubles
// of which the last two are z1 and z2 of the transposed direct form, the design's Nyquist
// gain and the bypass flag.
struct KBandSection {
    double b0, b1, b2, a1, a2;
    double state[4];
    double G1;
    uint8_t bBypass;
};

struct KBandBank {
    float fLowFreq;   // centre of band 0 in Hz
    float fHighFreq;   // upper end of the range in Hz (kept, not used by the design)
    int iRange;   // 0 "Full", 1 "Low", 2 "Mid", 3 "High"
    float fLevelScale;   // dB of a band at full level: 12 or 24
    KRamp Level[kBandCount];   // current value: band level -1 ... 1 (0 = flat)
    KRamp Width[kBandCount];   // current value: width factor 0.02 ... 2 (1 = nominal)
    KRamp GainRamp;   // output gain (linear)
    KRamp AmountRamp;   // wet share 0 ... 1
    uint8_t bRecompute;   // a design input changed
    float fSampleRate;
    float fDesignedRate;   // rate of the last check (-1 after ResetBands)
    float fDesignedScale;   // level scale of the last check
    int iAppliedRange;   // range currently applied (-1 after ResetBands)
    float fBandwidthFactor;   // octave spacing of the bands
    float Compensation[kBandCount][kBandCount];
    float LevelDb[kBandCount];
    float DesignDb[kBandCount];
    KBandSection Section[2][kBandCount];
};

// The range table: low frequency, high frequency and octave spacing per range index.
struct KBandRange {
    const char* pszName;
    float fLow, fHigh, fBandwidth;
};
extern const KBandRange g_BandRanges[kBandRangeCount];

// Entry [r][i] of the compensation table of a range (0 ... 3; others count as 0).
double BandCompensation(int range, int r, int i);

// Centre frequency of band i for a low frequency and octave spacing, in single precision.
float BandCentre(float lowFreq, float bandwidthFactor, int band);

namespace bandbank {
// Every band, gain and amount record idle (64 steps, 0); every section's state zero and
// its bypass flag clear.
void ClearBandStates(KBandBank* bank);
// Designed rate -1, designed scale 24, applied range -1, sample rate 0, range 0, level scale
// 24, recompute flag set; SetRange; every width target 1, every level target 0; the gain and
// amount ramps glide over 512 samples.
void ResetBands(KBandBank* bank);
// Applies the bank's range index when it differs from the applied one: clears every
// section, takes the range row and loads its compensation table. An index outside 0 ... 3
// counts as 0.
void SetRange(KBandBank* bank);
void LoadCompensationTable(KBandBank* bank);
// Designs every section of channel 0 from the bank and copies it to channel 1.
void ComputeBandResponse(KBandBank* bank);
// The peaking biquad with prescribed Nyquist-frequency gain.
void DesignPeakingSection(KBandSection* s, double G0, double G, double GB, double w0, double dw);
// Filters n frames (designing first when a design input changed). in1 and out1 may be null;
// gainMod and amountMod, when given, hold the per-sample values.
void ProcessBands(KBandBank* bank, const float* in0, const float* in1, float* out0, float* out1, int n, float gain,
                  float amount, const float* gainMod, const float* amountMod);
}   // namespace bandbank
