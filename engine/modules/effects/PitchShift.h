#pragma once
// The "PitchShift" module of the "Effect" category: a two-head pitch shifter.
//
// Each channel writes its input into an 8192-sample ring; two read heads move through it at
// 1 + H samples per sample (H = "Shift" - 1 above 1, half of it below: "Shift" 2 is an octave
// up, 0 an octave down). When the sounding head has drifted a grain away ("Depth": 15 ... 45
// ms) the other head restarts near the writer and takes over through an equal-power crossfade
// of 12 ms, read from a quarter-sine and a quarter-cosine table. "Fback" x 0.9 of the shifted
// signal goes back into the ring; "Amount" mixes it with the dry input.
//
// Each instance keeps its own crossfade tables and builds them when it meets a new sample
// rate, the first rendered sample included; meeting one also restarts the left unit. A change of the integer "Type", of the output's channel count or of the rate restarts
// the shifter with empty rings. A voice clone owns its rings and tables.
//
// The rings and tables (128 KB) are one block that the module holds while it plays: an
// unselected candidate of a box gives it back and makes it again, zeroed and as at
// construction, when it is selected. Without it a block passes the input through.
#include "ModuleFrame.h"

// One channel's shifter.
struct KShifterUnit {
    enum { kRing = 8192, kMask = kRing - 1 };
    int m_iWrite;
    int m_iHead1, m_iHead2;
    int m_iGrain;   // I, samples
    int m_iRiseStart, m_iFallStart;   // 8190 - I and 8190
    int m_iRising;   // H > 0
    int m_iFade;   // crossfade length n
    int m_iFadeCount;
    int m_iReload;   // K, at least 0
    int m_iCountdown;
    int m_iActive;   // 1 while head 1 fades out at the next jump
    float m_fShift;   // H
    float m_fLastIn, m_fLastOut;
    float m_fGain1, m_fGain2;
    const float* m_pTableA;
    const float* m_pTableB;
    float m_fFeedback;
    uint8_t m_bReinit;
    float m_fPosition;   // fractional read position
    float* m_pRing;   // kRing samples of the module's memory block

    // Empty ring, head 1 at its start, gains 1 and 0, countdown K (head 2 keeps its index).
    void Reinit(const float* sine, const float* cosine);
    float Process(float x, const float* sine, const float* cosine);
};

class CPitchShift : public TModule<CPitchShift> {
public:
    enum { kSilenceFrames = 256, kTableSize = 8192, kMemoryFloats = 2 * KShifterUnit::kRing + 2 * kTableSize };
    enum { kSlotShift, kSlotDepth, kSlotAmount, kSlotFback };

    CPitchShift();
    ~CPitchShift() override;

    void Reset() override;
    CSignalBuffer* GetData(int n) override;
    // The rings and tables: made (zeroed, the units as at construction) and given back.
    void PrepareResources() override;
    void ReleaseResources() override;

    // The values derived from "Shift", "Depth" and "Fback" at a rate, as both units hold them.
    struct Derived {
        float shift;   // H, held to -64 ... 64 (NaN: 0)
        int grain;   // I, at least 1
        int fade;   // n = trunc(rate x 0.012), at most the table size
        int reload;   // K = I - trunc(H n) - 2, at least 0
        float feedback;
    };
    static Derived Derive(float shift, float depth, float fback, float rate);
    // The integer value of a stored "Type" (NaN and values beyond the int range count as 0).
    static int TypeOf(float type);

    CSignalBuffer* m_pInput;
    CParam* m_pAmount;
    CParam* m_pShift;
    CParam* m_pDepth;
    CParam* m_pFback;
    CParam* m_pType;
    KRamp m_Ramp[4];   // "Shift", "Depth", "Amount", "Fback"
    int m_iLastChannels;
    int m_iLastType;
    int m_iTableRate;   // the rate the tables were built for (-1: none)
    KShifterUnit m_Unit[2];
    float* m_fSine;   // kTableSize entries each, in m_pMemory (null without it)
    float* m_fCosine;
    float* m_pMemory;   // the two rings, then the two tables

private:
    // The units and tables as a new module has them (memory attached when there is some).
    void StartUnits();
    void Store(KShifterUnit& u, const Derived& d);
    void BuildTables(int rate, int fade);
};
