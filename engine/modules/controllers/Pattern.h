#pragma once
// CNotePattern, the "Pattern" module (category "Controller"): a tempo-synced step sequencer and
// arpeggiator for the chain it pulls. It owns eight note patterns (CEnvelopeContainer: per
// point position, note value, step velocity and note length), steps through the selected one at
// a note value of the host tempo, turns the incoming notes into a held-note list (played as is
// or arpeggiated up, down or back and forth over up to eight octaves) and writes its own
// note-ons and note-offs into the child event list of its box index, so that the modules it
// pulls play the pattern instead of the keys. It pushes a per-sample frequency signal of the
// note it plays, can record incoming notes into the pattern step by step or in real time, and
// renders its chain once per block, passing the chain's audio through.
//
// Rendering runs on the audio thread; construction, Save, Load and CopyParams on the main
// thread. The pattern editor changes the patterns with the render held off (the patch-edit
// scope); while it plays, the panel reads the play position, the note activity and the record
// position, and switches a recording off, through relaxed words. A recording writes the steps
// it records with relaxed stores, which the editor's paint reads as relaxed loads.
#include <atomic>
#include <cstdint>

#include "ModuleFrame.h"
#include "RelaxedWord.h"
#include "Tables.h"

class CEnvelopeContainer;
class CParam;
class CSignalBuffer;

constexpr int kPatternCount = 8;
constexpr int kPatternFormatVersion = 5;
constexpr int kPatternArpMax = 16;   // notes the arpeggio keeps
constexpr int kPatternTempoCount = 12;
constexpr int kPatternModeCount = 7;
constexpr int kPatternParked = 64;   // step index that restarts at the next sample

class CNotePattern : public TModule<CNotePattern>, public CMicroTuning {
public:
    CNotePattern();
    ~CNotePattern() override;

    void Save(CStorage* storage) override;
    void Load(CStorage* storage) override;
    void Reset() override;
    void CopyParams(CMachine* other) override;
    void InitVoice(CMachine* master, int voiceIndex) override;
    CSignalBuffer* GetData(int n) override;

    // Orders the arpeggio notes for a mode (0 "Off" ... 6 "Down/Up").
    void SortArpNotes(int mode);

    // Sets a container to the default pattern: 64 points {j/64, 0.5, 1, 1}, a 65th at 1.0,
    // count 64, markers 2 and 2, grid -1.
    static void InitDefaultPattern(CEnvelopeContainer* p);
    // The option texts of "Tempo" (" 1/1" ... " 1/32") and "Mode" ("Off" ... "Down/Up"); empty
    // out of range.
    static const char* TempoName(int index);
    static const char* ModeName(int index);
    // Samples per cycle of `steps` steps at a tempo value: numerator and denominator of c / d.
    static int64_t CycleNumerator(int rate, int tempoIndex, int steps);
    static int64_t CycleDenominator(int bpm, int tempoIndex);

    // The pattern in use for index p (0..7), or null. Any thread: a slot the render fills is
    // published whole.
    CEnvelopeContainer* PatternAt(int p) const;

    CEnvelopeContainer* m_pPatterns[kPatternCount];   // owned (null = none)
    CEnvelopeContainer** m_ppPatterns;   // in use: the own array, or the master's for a clone

    // Playback. The position, the step, the running switch and the loop count are written by the
    // render and read by the panel's idle tick: relaxed words.
    RelaxedWord<float> m_fPos;   // position in the pattern, 1/64 per step
    RelaxedWord<int> m_iStep;   // index of the current point (kPatternParked restarts)
    int m_iCounter;   // samples since the cycle began
    float m_fCycleLen, m_fLastCycleLen;
    RelaxedWord<uint8_t> m_bRunning;
    uint8_t m_bLoopOn, m_bTriggerOn, m_bFreeRunning;
    int m_bStartPending;
    int m_bFirstStep;
    RelaxedWord<int> m_iCycles;
    int m_iGateCounter;
    // The cycle length in whole samples: the remainder accumulator, the carry and the samples
    // elapsed in the current cycle.
    int64_t m_lRemainder;
    int m_iCarry;
    int64_t m_lElapsed;

    // Notes.
    int m_iNote, m_iInNote, m_iInVelocity, m_iInKind, m_iInFlags;
    int m_iLastNoteOn, m_iLastStepNote;
    uint8_t m_bFirstNote, m_bNoGlide;

    // Held notes and arpeggio.
    int8_t m_aHeldVelocity[256];
    int m_iHeldCount;
    int m_iArpCount;
    int m_aArpNotes[kPatternArpMax];
    int m_aArpSorted[kPatternArpMax];
    int m_iArpIndex, m_iArpDir, m_iArpOctave;

    // Recording: the panel arms it (with the render held off) and switches it off when the
    // render ended it (record position -1), which it reads every tick: relaxed words.
    RelaxedWord<uint8_t> m_bStepRecord, m_bLiveRecord;
    RelaxedWord<int> m_iRecPos;
    int m_iRecHeld, m_iRecBase;
    float m_fRecValue, m_fRecVelocity;

    // Per pitch class: velocity x 4, one less per block (the panel's keys read it every tick).
    RelaxedWord<uint16_t> m_aActivity[12];

    // The editor's request to stop the sequencer (Tap, Record, the end of a recording): set on
    // the main thread, taken at the start of the next block, which then parks the pattern as
    // its last note would (not running, restart pending, counter 0, step kPatternParked,
    // position 1.0). kStopClearRecord also zeroes the held-key count of the recording.
    static constexpr uint8_t kStopPattern = 1, kStopClearRecord = 2;
    std::atomic<uint8_t> m_bStopRequest;

    // Frequency.
    double m_dPitch, m_dPitchStep;
    uint8_t m_bGliding;
    int m_iGlideSteps;
    float m_fPortaScale;
    CSignalBuffer* m_pNoteSignal;
    CSignalBuffer* m_pLastInput;
    float m_fLevel;

    // Events this module could not write because the child list was full.
    int m_iDropped;

    CParam* m_pNoteParam;
    CParam* m_pOctave;
    CParam* m_pPorta;
    CParam* m_pSteps;
    CParam* m_pTrigger;
    CParam* m_pTempo;
    CParam* m_pOct;
    CParam* m_pPattern;
    CParam* m_pLoop;
    CParam* m_pHold;
    CParam* m_pMode;
    CParam* m_pLegato;
    CParam* m_pArp;
    CParam* m_pAutoTrans;
    CParam* m_pSustain;
    CParam* m_pMin;
    CParam* m_pMax;
    CParam* m_pRange;
    CParam* m_pVelocity;
    CParam* m_pStepTime;

private:
    // Containers made ready on the main thread, taken by the audio thread when the selected
    // pattern is missing (so it never allocates).
    CEnvelopeContainer* m_pSpare[kPatternCount];
    void FillSpares();
    void FreePatterns();

    // Working state of the block.
    int m_iSteps;
    int m_iTempoIndex;
    int m_iRate;
    int m_iBpm;
    int64_t m_lQ;
    int m_iGate;
    float m_fAdvance;
    int m_iRangeSemis, m_iRangeOffset;

    void ComputeCycle(int steps, bool advance, bool* wrapped, int n);
    void Restart();
    bool Emit(int& j, int offset, int note, int velocity, int kind, int flags, int status = 0x90);
};
