#pragma once
// "ADSR": a control signal, one float per frame, that rises, falls to a sustain level and
// releases when notes start and stop. Four curve shapes ("Linear", "Exp", "Log", "Hermite")
// share one six-stage state machine. The output is unipolar (-1..0) or bipolar (-1..1)
// before its multiplier, optionally inverted and smoothed against clicks.
//
// Notes come from the patch's event list; a voice clone takes only the note events addressed
// to its voice. A table of held notes releases only when the last held note ends.
#include <cstdint>

#include "ModuleFrame.h"
#include "Ramp.h"
#include "ValueMemo.h"
#include "TimeRanges.h"

class CMidiEvents;
class CParam;

class CEnvelope : public TModule<CEnvelope> {
public:
    CEnvelope();

    void Load(CStorage* storage) override;
    void Reset() override;
    CSignalBuffer* GetData(int n) override;
    // A voice clone at rest (after its release) with still knobs and no event: the block
    // repeats the value the last one ended on.
    bool IdleBlock(int n) override;

    enum Stage { kStageStart, kStageAttack, kStageDecay, kStageSustain, kStageRelease, kStageIdle };
    enum Curve { kCurveLinear, kCurveExp, kCurveLog, kCurveHermite };

    // Bit of "A"'s option byte that the knob menu shows as "Analog" unchecked: while it is
    // set, every retrigger restarts the attack from level 0.
    static constexpr int kAnalogOffBit = 4;
    static constexpr int kTimeRangeCount = kTimeRangeEntries;
    static constexpr int kMultiplierCount = 6;
    static constexpr int kSmoothingCount = 5;
    // Time ranges of A, D and R in ms (the knob at 2 gives the full range): the engine's table.
    static constexpr const float* kTimeRangesMs = g_fTimeRangesMs;
    // Output multipliers selected by the first option of "Out".
    static const float kMultipliers[kMultiplierCount];
    // Corner frequencies of the click smoothing, selected by the second option of "A".
    static const float kSmoothingHz[kSmoothingCount];

    CParam* m_pA;
    CParam* m_pD;
    CParam* m_pS;
    CParam* m_pR;
    CParam* m_pBipolar;
    CParam* m_pDelay;   // saved with the patch, no effect on the output
    CParam* m_pAmount;   // saved with the patch, no effect on the output
    CParam* m_pTrigger;
    CParam* m_pCurve;
    CParam* m_pInv;
    CParam* m_pClick;

    KRamp m_Ramp[4];   // A, D, S, R
    int m_iStage;
    float m_fLevel;   // before the output mapping, normally 0..1
    float m_fProgress;   // position inside the stage (meaning per curve)
    float m_fAttackRate, m_fDecayRate, m_fReleaseRate;
    float m_fReleaseStart;   // level at the note-off that started the release
    float m_fSegmentStart;   // level at the start of the segment ("Log")
    float m_fClick;   // last output value before the multiplier
    KValueMemo m_Keep;   // the click smoother's coefficient, for the rate and frequency it was worked out at
    uint8_t m_bFreeRun;   // the free-running envelope started while "Trigger" is off
    uint8_t m_NoteTable[256];   // velocity of each held note, 0 = not held
    int m_iHeldCount;
    uint8_t m_bIdleFill;   // the output holds the value of an idle block throughout
    // With m_bIdleFill: the version of the master's idle settings under which the last idle
    // block found every smoother at rest and the click smoother at its fixed point (0: none).
    uint64_t m_iIdleRestVersion = 0;
    float m_fIdleRestValue = 0.0f;   // the value that idle block held

private:
    // What the frames of one block share.
    struct Block {
        float* out;
        int n;
        CMidiEvents* events;
        int untilEvent;   // frames to the next event
        bool trigger, bipolar, invert, smooth;
        float keep;   // click smoothing: the part of the old value kept per frame
        float multiplier;
        float ta, td, tr;   // frames per squared unit of A, D and R
        const float* mod[4];   // per-sample signals of A, D, S and R, or null
    };

    // What an idle voice clone reads of its master's settings. Every clone of a block reads
    // the same, so the first one that asks works it out on the master for the block.
    struct IdleSettings {
        int64_t block = -1;
        bool events = false;   // worked out for a block with an event list
        bool plain = false;   // "Trigger" on, the knobs and "Out" plain values
        bool smooth = false, invert = false, bipolar = false;
        float clickStep = 0.0f;   // the part of a change the click smoother takes per frame
        float target[4] = {};   // the knob smoothers' targets
        float out = 0.0f;   // "Out"
        float multiplier = 1.0f;
        float displayMax[3] = {};   // the texts of "A", "D", "R"
        uint64_t version = 0;   // counts the blocks whose settings differ from the block's before
        // The same settings (floats bit for bit), block and version aside.
        bool ReadsAs(const IdleSettings& other) const;
    };
    const IdleSettings& SettingsForIdle(int64_t block, bool events);
    void WorkOutIdleSettings(int64_t block, bool events);
    IdleSettings m_IdleSettings;

    void HandleEvent(uint8_t data1, int8_t data2, int8_t kind, uint8_t flags, uint8_t status, int curve);
    void UpdateRates(int curve, float a, float d, float r, float ta, float td, float tr, bool ca, bool cd, bool cr);
    // One frame of the stage machine of a curve; stages 1, 2 and 4 by the curve's own rule.
    template <int kCurve>
    void Advance(float sustain);
    template <float (*Shape)(float)>
    void AdvanceShaped(float sustain);
    void AdvanceExp(float sustain);
    void AdvanceLog(float sustain);
    template <int kCurve>
    void RenderFrames(Block& b);
};
