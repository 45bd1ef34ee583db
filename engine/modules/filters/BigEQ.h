#pragma once
// The "EQ31" module of the "Filter" category: a graphic equaliser of 31 peaking bands in
// series, run in double precision on one or two channels. The band levels and widths are not
// parameters: they are the bars of a CStickData (levels first, widths second, 0.5 = flat and
// nominal) that the editor draws and that the module saves with its parameters. "Range"
// picks one of four frequency ranges, "Mode" ±12 dB or ±24 dB, "Scale" and "BW" scale every
// level and width, "Gain" and "Amount" set the output gain and the wet/dry mix.
//
// The bars are written by the editor on the main thread and read once per block here; the
// block reads each bar once and bounds it, so a bar written mid-block only takes effect in
// the next one.
#include "Containers.h"
#include "ModuleFrame.h"
#include "modules/filters/kernels/BandBank.h"

class CBigEQ : public TModule<CBigEQ> {
public:
    CBigEQ();

    void Save(CStorage* storage) override;
    void Load(CStorage* storage) override;
    void CopyParams(CMachine* other) override;
    void InitVoice(CMachine* master, int voiceIndex) override;
    CSignalBuffer* GetData(int n) override;

    // Fills the module's own bars with curve preset 0 ... 6 ("Reset", "Lowpass", "Highpass",
    // "Lowboost", "Highboost", "Midboost", "Midcut"; other numbers act as "Reset") and
    // stores the number in "presets".
    void ApplyCurvePreset(int preset);

    // The bank operations, also used by the editor's display bank.
    static void ClearBandStates(KBandBank* bank) { bandbank::ClearBandStates(bank); }
    static void ResetBands(KBandBank* bank) { bandbank::ResetBands(bank); }
    static void SetRange(KBandBank* bank) { bandbank::SetRange(bank); }
    static void LoadCompensationTable(KBandBank* bank) { bandbank::LoadCompensationTable(bank); }
    static void ProcessBands(KBandBank* bank, const float* in0, const float* in1, float* out0, float* out1, int n,
                             float gain, float amount, const float* gainMod, const float* amountMod)
    {
        bandbank::ProcessBands(bank, in0, in1, out0, out1, n, gain, amount, gainMod, amountMod);
    }

    static constexpr int kVersion = 2;
    static constexpr unsigned kBarBytes = kBandCount * 8;   // 248

    CSignalBuffer* m_pInput;
    KBandBank m_Bank;
    CStickData m_Bars;
    CStickData* m_pBars;   // the bars in use (the master's for a voice clone)
    CParam* m_pPresets;
    CParam* m_pGain;
    CParam* m_pAmount;
    CParam* m_pRange;
    CParam* m_pScale;
    CParam* m_pBW;
    CParam* m_pMode;
    float m_fSampleRate;
};
