#pragma once
// "Step": a step sequencer for control signals. One of eight patterns (each a
// CEnvelopeContainer whose points are the steps: value = level, curve = glide exponent,
// tension = gate fraction) plays locked to the host tempo, every step one note value long
// ("Tempo"). A step holds its level for its gate fraction (plus "Steptime"), then glides to 0
// or, with "Smooth", to the next step's level. Notes restart the pattern (or it runs freely),
// the first "Steps" steps loop, and "Snap" quantises the output to whole values of the
// parameter it modulates. A voice clone takes only the notes addressed to its voice and plays
// its master's patterns.
#include <cstdint>

#include "Containers.h"
#include "ModuleFrame.h"
#include "Ramp.h"
#include "RelaxedWord.h"

class CMidiEvents;
class CParam;

class CStep : public TModule<CStep> {
public:
    CStep();
    ~CStep() override;

    void Save(CStorage* storage) override;
    void Load(CStorage* storage) override;
    void Reset() override;
    void CopyParams(CMachine* other) override;
    void InitVoice(CMachine* master, int voiceIndex) override;
    void TransportStop() override;
    CSignalBuffer* GetData(int n) override;

    static constexpr int kPatternSlots = 8;
    static constexpr int kPatternPoints = 64;   // steps of a new pattern (one step = 1/64)
    static constexpr int kTempoCount = 12;
    // "Tempo": the step length as a fraction of a beat, and the selector's labels.
    static const int kTempoNumerator[kTempoCount];
    static const int kTempoDenominator[kTempoCount];
    static const char* const kTempoLabels[kTempoCount];

    // Fills a container with a new pattern: 64 steps of level 1.0, glide exponent 1.0 and gate
    // 0.75 at times i/64, a closing point (1.0, 0.0, 1.0, 0.75) after them that the count does
    // not include, both markers 2, no grid.
    static void InitPattern(CEnvelopeContainer& c);
    // The pattern in slot i (0..7) of the slots this module plays, or null.
    CEnvelopeContainer* Pattern(int slot) const;

    // Tempo words of a block: w / m is the exact loop cycle length in frames of `steps` steps
    // of the "Tempo" entry. The tempo comes from the host's step length (fractional tempos
    // included), else from the tempo word, else 120 BPM, in thousandths of a beat per minute.
    static void CycleWords(int steps, int tempoIndex, int64_t* w, int64_t* m);

    CParam* m_pAmp;
    CParam* m_pSteptime;
    CParam* m_pSlope;
    CParam* m_pLoop;
    CParam* m_pBipolar;
    CParam* m_pTrigger;
    CParam* m_pSteps;
    CParam* m_pInv;
    CParam* m_pSnap;
    CParam* m_pSmooth;
    CParam* m_pTempo;
    CParam* m_pClick;
    CParam* m_pPattern;

    CEnvelopeContainer* m_pPatterns[kPatternSlots];   // owned; slot 0 always, the others once used
    CEnvelopeContainer** m_ppPatternSource;   // this module's slots, or the master's for a clone
    // Containers made on the main thread for the empty slots: a block that finds its slot empty
    // takes the slot's spare, since the audio thread allocates nothing.
    CEnvelopeContainer* m_pSpare[kPatternSlots];

    KRamp m_Ramp[3];   // Amp, Steptime, Slope
    // The play position, the step and the restart words are the render's; the panel's play
    // marker and step lights poll them on the main thread while it renders: relaxed words.
    RelaxedWord<float> m_fPosition;   // 0..1 on the pattern's time axis (one step = 1/64)
    RelaxedWord<int> m_iSegment;   // current step
    float m_fIncrement;   // position advance per frame
    uint8_t m_bLooping;   // the loop over the first "Steps" steps is active
    uint8_t m_bLoopEnabled;
    float m_fCycleLength;   // exact frames per loop cycle
    float m_fPrevCycleLength;   // -1.0 after Reset
    int64_t m_lFrameCounter;   // frames into the current loop cycle
    int64_t m_lCycleRemainder;   // whole-frame cycle bookkeeping: carried remainder of w / m,
    int m_iCycleCarry;   // ... the extra frame of the next cycle,
    int64_t m_lFramesIntoCycle;   // ... and the frames rendered in the current cycle
    RelaxedWord<int> m_iRestartCount;   // for the editor's play marker
    RelaxedWord<float> m_fRestartPosition;
    float m_fCurveAmount;   // H
    uint8_t m_bSlopeChanged;
    float m_fClick;   // last output value before the gain
    uint8_t m_bFreeRun;   // the free-running pattern has started while "Trigger" is off
    uint8_t m_NoteTable[256];   // velocity of each held note, 0 = not held
    int m_iHeldCount;
    int m_iUntilEvent;   // frames to the next event of the block
    uint8_t m_bPatternMade;   // pattern slot 0 was created

private:
    struct Block;
    void HandleEvent(uint8_t data1, int8_t data2, int8_t kind, uint8_t flags, uint8_t status, int steps);
    void Restart();
    void DeletePatterns();
    void FillSpares();
    template <bool kQuantise>
    void RenderFrames(Block& b);
};
