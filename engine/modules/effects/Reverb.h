#pragma once
// The "Reverb" module of the "Effect" category: a stereo reverberator with eight reverb types,
// an optional lowpass/highpass shelf pair on its input, a pre-delay (on the tempo grid with
// "Sync") with feedback, early reflections, wet, dry and pan.
//
// Each type is a pair of feedback-delay-network engines (FdnReverb.h) built with that type's
// network; only the pair of the selected type runs and holds line memory. With "Stereo" on the
// left engine reverberates the left input and the right engine the right input, cross-mixed
// 0.707/0.293; with "Stereo" off the left engine alone takes a quarter of the summed inputs.
//
// The sixteen engines and their line memory exist while the module plays: an unselected
// candidate of a box gives them back, and selecting it makes new ones.
//
// Line memory: the module owns one block, sized on the main thread when it is built (for the
// largest type at the engine's rate, at least 48 kHz) and lent to the pair in use. A type change
// on the audio thread thus only places and zeroes lines in that block; a sample rate whose
// lines do not fit it grows the block once.
//
// After ten seconds of silent input the module outputs silent blocks without processing (the
// engines keep their state) until the input sounds again.
#include <cstdint>

#include "ModuleFrame.h"
#include "modules/effects/ShelfUnit.h"

class AFdnReverb;   // FdnReverb.h
class KReverb;

class CReverb : public effects::TShelfEffect<CReverb> {
public:
    enum { kTypes = 8 };
    // Ramp slots.
    enum { kWet, kPre, kDecay, kFback, kDry, kPan, kDamp, kLP, kLPGain, kHP, kHPGain, kRamps };

    CReverb();
    ~CReverb() override;

    // The unit whose map "LP" or "HP" shows: the selected type's left engine's channel-A
    // lowpass or highpass unit; null for other parameters.
    const KShelfSection* CutoffUnit(const CParam* param);
    void Reset() override;
    // The engines and the line memory: made (new engines, zeroed lines at the engine's rate)
    // and given back.
    void PrepareResources() override;
    void ReleaseResources() override;
    CSignalBuffer* GetData(int n) override;

    // The pre-delay fraction the engines receive: with sync, p x half a second snapped down to
    // whole quarters of a step (in whole samples, at least 1; a step length that is not finite
    // leaves p as it is), as a fraction of half a second within 0..1.
    static float SyncedPredelay(float p, float rate, float step, bool sync);
    // Engine parameters of a type (0..7): mode, lines, modulated lines, depths, rates.
    struct TypeInfo {
        int mode, lines, modulated, minDepth, maxDepth;
        float minRate, maxRate;
    };
    static const TypeInfo kTypeInfo[kTypes];

    // The type index of a stored "Reverb Type" value (held to 0..7).
    int TypeOf() const;

    CSignalBuffer* m_pInput;
    CParam* m_pWet;
    CParam* m_pType;
    CParam* m_pDecay;
    CParam* m_pDry;
    CParam* m_pSize;
    CParam* m_pPan;
    CParam* m_pFeedback;
    CParam* m_pDamp;
    CParam* m_pPre;
    CParam* m_pLP;
    CParam* m_pLPGain;
    CParam* m_pHPGain;
    CParam* m_pHP;
    CParam* m_pSync;
    CParam* m_pEarly;
    CParam* m_pMod;
    CParam* m_pStereo;
    KRamp m_Ramp[kRamps];
    CParam* m_pFilter;
    int m_iType;   // -1: none (the next block starts the selected type)
    AFdnReverb* m_pPair[kTypes][2];   // null while the module holds no engines
    AFdnReverb* m_pLeft;   // the pair in use
    AFdnReverb* m_pRight;

    // Lent line memory.
    float* m_pLines;
    int64_t m_lLineFloats;
    int m_iLentType;   // the type whose engines hold the memory (-1: none)
    int m_iLentRate;

private:
    // Lends the line memory to type t's engines at the rate (growing it when it is too small).
    void LendLines(int t, int rate);
    // Makes the zeroed line memory for the largest pair at the engine's rate (at least 48 kHz).
    void MakeLines();
    // Makes the engines not there yet / deletes every engine.
    void MakeEngines();
    void FreeEngines();
    // The engine whose units map "LP" and "HP": the selected type's left one, or without
    // engines one with the maps every engine starts with.
    const KReverb* MapEngine() const;

    CReverb(const CReverb&) = delete;
    CReverb& operator=(const CReverb&) = delete;
};
