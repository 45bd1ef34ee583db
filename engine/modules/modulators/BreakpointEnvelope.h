#pragma once
// "Envelope": plays a user-drawn breakpoint curve (a CEnvelopeContainer) as a control signal.
// A play position runs from "Offset" to the end of the curve in the time set by "Duration"
// (free, or tempo-synced with "Tempo Sync" on the knob); the value between two points follows
// the container's interpolation mode (linear, exponential, cubic or Hermite) bent by "Slope";
// while a note is held a sustain loop between the container's two markers repeats. Notes come
// from the patch's event list; a voice clone takes only the notes addressed to its voice and
// reads its master's curve. The output is unipolar (-1..0) or bipolar (-1..1) times 2 x "Amp".
//
// The class name CEnvelope belongs to the "ADSR" module; this one is CEnvelope2.
#include <cstdint>

#include "Containers.h"
#include "ModuleFrame.h"
#include "Ramp.h"
#include "RelaxedWord.h"

class CMidiEvents;
class CParam;

class CEnvelope2 : public TModule<CEnvelope2> {
public:
    CEnvelope2();

    void Save(CStorage* storage) override;
    void Load(CStorage* storage) override;
    void Reset() override;
    void CopyParams(CMachine* other) override;
    void InitVoice(CMachine* master, int voiceIndex) override;
    void TransportStop() override;
    CSignalBuffer* GetData(int n) override;

    enum Interpolation { kLinear = 0, kExponential = 1, kCubic = 2, kHermite = 3 };

    // Bit of "Duration"'s option byte set by its "Tempo Sync" menu entry.
    static constexpr int kTempoSyncBit = 2;
    // Length multipliers 2^k selectable as "Duration"'s second option ("1", "2", "4", "8").
    static constexpr int kMultiplierCount = 4;

    // Frames of one pass over the curve for Duration d and multiplier index k (0..3): d^2 x
    // sample rate x 15 x 2^k, or with sync a whole number of beats (4 x step length) or a whole
    // fraction of a beat, between beat / (4 x 2^k) and beat x 4 x 2^k.
    static float PassFrames(float d, int k, bool sync, float sampleRate, float stepLength);

    CParam* m_pAmp;
    CParam* m_pDuration;
    CParam* m_pSlope;
    CParam* m_pSustain;
    CParam* m_pBipolar;
    CParam* m_pTrigger;
    CParam* m_pOffset;
    CParam* m_pInv;
    CParam* m_pClick;
    CParam* m_pCurve;

    CEnvelopeContainer m_Container;   // the curve (edited by the module's editor)
    CEnvelopeContainer* m_pCurveSource;   // this one's container, or the master's for a voice clone

    KRamp m_Ramp[4];   // Amp, Duration, Slope, Offset
    // The play position and the restart words are the render's; the panel's play marker polls
    // them on the main thread while it renders, so they are relaxed words.
    RelaxedWord<float> m_fPosition;   // 0..1 on the curve's time axis
    int m_iSegment;   // index of the point the current segment starts at
    float m_fIncrement;   // position advance per frame
    uint8_t m_bDurationChanged;
    float m_fFramesPerUnit;   // frames of a pass at Duration 1 without sync
    float m_fSyncSpan;   // 4 x 2^k
    float m_fCurveAmount;   // H
    uint8_t m_bSustaining;   // the loop between the markers is active
    uint8_t m_bSustainEnabled;
    float m_fClick;   // last output value before the gain
    float m_fLastOut;   // last sample written (held by a block that cannot render)
    uint8_t m_bFreeRun;   // the free-running pass has started while "Trigger" is off
    RelaxedWord<int> m_iRestartCount;   // for the editor's play marker: (re)starts and loop jumps
    RelaxedWord<float> m_fRestartPosition;   // ... and the position jumped to
    uint8_t m_NoteTable[256];   // velocity of each held note, 0 = not held
    int m_iHeldCount;
    int m_iUntilEvent;   // frames to the next event of the block

private:
    struct Block;
    void HandleEvent(uint8_t data1, int8_t data2, int8_t kind, uint8_t flags, uint8_t status, float offset);
    template <int kMode>
    void RenderFrames(Block& b);
};
