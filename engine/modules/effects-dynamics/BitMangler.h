#pragma once
// CBitMangler: the module "BitShuffle" (category "Effect"). Per sample and channel the input
// becomes an unsigned code of up to 15 significant bits (with optional uniform dither); bit j of
// a new value is bit pattern[j] of the code for the lowest n positions (n = 1..16 by "Bits");
// the value, read as a signed 16-bit number, turns back into a signal scaled by "Gain" and is
// mixed with the input by "Amount". The identity pattern makes it a plain bit-depth reducer.
//
// The 16-entry pattern is module state outside the parameter list, saved with the module. Voice
// clones render with their master's pattern, so edits of the master reach every voice at once.
#include <cstdint>

#include "ModuleFrame.h"
#include "Ramp.h"

class CParam;
class CSignalBuffer;

class CBitMangler : public TModule<CBitMangler> {
public:
    static constexpr int kPatternSize = 16;
    static constexpr int kNoBit = -1;   // a pattern entry that contributes no bit
    static constexpr int kRecordVersion = 1;

    CBitMangler();

    void Save(CStorage* storage) override;
    void Load(CStorage* storage) override;
    void InitVoice(CMachine* master, int voiceIndex) override;
    CSignalBuffer* GetData(int n) override;

    // Sets the whole pattern (entries outside 0..15 become kNoBit) and rebuilds the words.
    void SetPattern(const int* entries);
    // Rebuilds the shift-and-mask words from the pattern.
    void BuildWords();
    // The pattern and words this module renders with (its master's for a voice clone).
    const int* RenderPattern() const { return m_pRenderPattern; }
    const int* RenderWords() const { return m_pRenderWords; }

    // Bit count n of a "Bits" value (1..16).
    static int BitCount(float bits);
    // The shuffle of one code by n words.
    static int Shuffle(int code, const int* words, int n);
    // The process-wide dither generator: its state and the next draw (31 bits).
    static uint32_t DitherState();
    static void SetDitherState(uint32_t state);

    CSignalBuffer* m_pInput;   // the block's input (not owned)
    CParam* m_pBits;
    CParam* m_pAmount;
    CParam* m_pGain;
    CParam* m_pDither;
    float m_fScale, m_fOffset, m_fInvScale;   // quantiser of the current bit count
    KRamp m_AmountRamp, m_GainRamp, m_DitherRamp;   // 64 steps each
    int m_iPattern[kPatternSize];   // entry j: the code bit that becomes bit j
    int m_iWords[kPatternSize];   // ((pattern[j] - j) << 16) | (1 << pattern[j])
    float m_fLevels[kPatternSize];   // 2^(k - 1)

    // The shuffle of the current words and bit count as two byte tables: the result for the
    // code's low byte ORed with that for its high byte. Rebuilt on the audio thread when the
    // words or the bit count differ from those it was built for.
    void UpdateShuffleTables(const int* words, int n);
    uint16_t m_uLowTable[256], m_uHighTable[256];
    int m_iTableWords[kPatternSize];
    int m_iTableBits;   // -1: not built

private:
    const int* m_pRenderPattern;
    const int* m_pRenderWords;
};
