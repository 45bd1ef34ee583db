#pragma once
// CPitch, the "NotePitch" module (category "Controller"): turns the notes of a block into
// voices. By its Mode it gives its chain one to sixteen voices, gives every note-on a voice
// (a free one, else one it steals), marks each note event in its child event list with the
// voice it belongs to, computes per voice a per-sample frequency signal (note, transposition,
// fine tune, portamento, pitch bend, per-channel MPE bend) and renders the chain it pulls
// once per voice: voice 0 through its input modules themselves, voice k through their voice
// clone k - 1. The voices are summed into its output.
//
// Upstream of another voice allocator a "NotePitch" in Mode "Mono" is cloned per voice of
// the outer chain and follows only the notes marked for its voice; when it receives a pitch
// signal from downstream it transposes that signal instead of using its own notes.
//
// Rendering runs on the audio thread; construction, Save and Load on the main thread.
#include <cstdint>

#include "Machine.h"
#include "RelaxedWord.h"
#include "MidiEvents.h"
#include "Tables.h"

class CParam;
class CSignalBuffer;

constexpr int kPitchVoices = 16;   // voices of one allocator
constexpr int kPitchStackSize = 16;   // notes stacked per voice
constexpr int kPitchChannels = 17;   // MIDI channel records 0..16
constexpr int kPitchQueueSize = 256;   // events queued per block
constexpr int kPitchReleasedMax = 15;   // released pitches kept for the polyphonic glide
constexpr int kPitchModeCount = 9;
constexpr int kPitchFormatVersion = 3;

// Kind byte of a note event outside the module's note range: it reaches no voice.
constexpr int kPitchKindNoVoice = 253;

class CPitch : public CMachine, public CMicroTuning {
public:
    // A pitch at which a voice fell silent; a later note in a polyphonic mode glides from
    // the nearest one.
    struct ReleasedPitch {
        double frequency;
        double bendFactor;
        int channel;
        int clock;
    };
    // State of one MIDI channel under MPE (-1 = not known / none).
    struct ChannelState {
        int cc74;
        int pressure;
        int bend;   // 14-bit pitch bend
        float bendFactor;
        float prevBendFactor;   // the bend factor the voice had before the channel was bound to it
        int voice;
        int note;
    };
    // Where and how a note event is handled.
    struct EventContext {
        int position;   // read position after the event in the list being read
        int sample;   // current sample (oversampled)
        int shift;   // oversampling log2
        int noteFlags;   // the mode's note flags
        bool mpe;   // MPE applies to the event
        int offset;   // the event's sample offset
        int kind;   // the event's kind byte as read
    };

    CPitch();
    ~CPitch() override;

    void Save(CStorage* storage) override;
    void Load(CStorage* storage) override;
    void Reset() override;
    void SetVoiceCount(int n) override;
    void MakeVoicesAhead(CVoicesAhead& walk, int n, bool movable) override;
    CMachine* CreateVoice(CMachine* master, int voiceIndex) override;
    CSignalBuffer* GetData(int n) override;
    // The spare voice signals are the module's large memory: a box's candidate that is not
    // selected holds none, and gets them again when it is selected.
    void PrepareResources() override;
    void ReleaseResources() override;

    // The engine's MPE pitch-bend range (any thread): min(semitones, 96), at least 0; the
    // module's own choice is kept. Taken at the next pitch-bend message.
    void SetMpeBendRange(int semitones);
    int GetMpeBendRange() const;
    // The patch editor's "MPE PB Range" choice: one of 2, 4, 12, 24, 48, 96 semitones sets both
    // the range in force and the module's own choice; -1 follows the global range again.
    void SetMpeBendRangeChoice(int semitones);
    // The global MPE pitch-bend range of the settings ("MPE_PB_RANGE", 48 by default).
    static int GlobalMpeBendRange();

    // Value texts of Mode ("Mono", "Poly2", ... "Legato") and of Porta's range index ("Fixed",
    // "Auto"); an empty text out of range.
    static const char* ModeName(int mode);
    static const char* PortaModeName(int index);
    // Voices of a Mode (1 for a value outside 0..8).
    static int ModeVoices(int mode);

    // Own operations, called while rendering.
    void ResetNotes();
    int FindFreeVoice(int count, int note);
    int StealVoice(int count) const;
    void NoteOn(int count, int voice, int note, int velocity, int channel, const EventContext& ctx);
    void NoteOff(int count, int voice, int note, int channel, const EventContext& ctx);
    void UpdatePortamento(int k, int count, int note, int velocity, int position, bool mpe, int ageLimit);
    double SetVoicePitches(int count, int note, float factor);
    void ReplayMpeState(int note, int voice, int channel, int velocity, int noteFlags, int position, int offset,
                        int kind);
    void FlushQueuedEvents(int n);

    // Events dropped this block because the queue was full (the child list counts its own).
    int m_iQueueDropped;

    float m_fBendRange;   // octaves per unit of Tune and of pitch bend
    float m_fBendFactor;   // target pitch-bend factor
    float m_fBendValue;   // last pitch-bend value, -1..1
    int m_iLastMode;   // Mode of the previous block (-1 initially)
    uint8_t m_bSelfSlots;   // a polyphonic mode set voice slots to the module itself
    RelaxedWord<int> m_iMpeBendRange;   // MPE pitch-bend range in force, semitones (set from any thread)
    int m_iMpeBendRangeSet;   // this module's own choice, -1 = follow the global range
    uint8_t m_bMpe;   // MPE on for this block
    CMidiEvents* m_pSavedEvents;   // the child list while queued events are inserted
    uint8_t m_bFirstNote;   // the next note-on gives its pitch to every voice
    int8_t m_aNoteVoice[256];   // voice a note sounds on, -1 none

    // Per voice.
    uint8_t m_aNoteCount[kPitchVoices];
    uint32_t m_aNoteStack[kPitchVoices][kPitchStackSize];   // note | velocity << 8 | channel << 16 | pressure << 24
    uint8_t m_aCurrentNote[kPitchVoices];
    uint8_t m_aNoGlide[kPitchVoices];
    uint8_t m_aVelocity[kPitchVoices];
    uint8_t m_aPressure[kPitchVoices];
    float m_aLevel[kPitchVoices];
    int m_aStartTime[kPitchVoices];
    int m_aReleaseTime[kPitchVoices];
    double m_aPitch[kPitchVoices];
    double m_aPitchStep[kPitchVoices];

    float m_fPortaScale;
    ReleasedPitch m_aReleased[kPitchReleasedMax + 1];
    int m_iReleasedCount;

    // Working state of the voice being rendered.
    uint8_t m_bGliding;
    int m_iGlideSteps;
    int m_iVoiceCursor;   // voice of the last allocation
    int m_iVoices;   // voices of the mode
    int m_iHeldNotes;   // notes held over all voices
    double m_dPitch;
    double m_dPitchStep;
    float m_fPortaTime;   // glide length in samples

    CParam* m_pNote;
    CParam* m_pOctave;
    CParam* m_pTune;
    CParam* m_pPorta;
    CParam* m_pMode;
    CParam* m_pTrigger;

    int m_iClock;   // frame counter (advances once per frame and voice pass)
    int m_iNoteOffset;
    int m_iOctave;
    float m_fTune;
    float m_fPorta;

    CSignalBuffer* m_pLastInput;   // what the last pull of the chain returned
    CSignalBuffer* m_aVoiceSignal[kPitchVoices];   // per voice pitch signal (left channel)
    // The signals of voices out of use, kept for when a mode with more voices comes back; a
    // module made off the audio thread holds one for every voice from the start (a box's
    // candidate only while it is the selected one).
    CSignalBuffer* m_aSpareSignal[kPitchVoices];
    CSignalBuffer* m_pSum;
    // Per voice, the tail of its signal that the voice's last pass filled with one value: from
    // sample m_aTailFrom (INT_MAX: none) to m_aTailLength, the value's bits. Nothing but the
    // pass writes the signal, so a steady pass that would fill the same tail again leaves it.
    int m_aTailFrom[kPitchVoices];
    int m_aTailLength[kPitchVoices];
    uint32_t m_aTailBits[kPitchVoices];
    // Per voice, everything its last pass computed the pitch from, kept when that pass wrote one
    // value over the whole signal and left the voice's pitch where it was (signal null: none). A
    // later pass with no event, glide, bend, knob signal or received pitch that finds the same key
    // would write what the signal holds and leave the voice as it is: it does only the pass's
    // bookkeeping (the clock, the tags, the signal's header, "Out").
    // What every voice's pitch is computed from in a block; a new one starts a new epoch.
    struct RestBlock {
        double limit;
        float tune, bendRange;
        int noteOffset, octave, tuning, total, shift, bendOn, unused;
    };
    struct RestKey {
        double pitch;   // the voice's pitch before and after the pass
        float bend, channelFactor;
        int note, samples;
        uint32_t epoch;   // of the block's inputs (m_RestBlock)
        const CSignalBuffer* signal;
    };
    RestBlock m_RestBlock;
    uint32_t m_iRestEpoch;
    RestKey m_aRestKey[kPitchVoices];
    uint32_t m_iRestedPasses;   // voice passes that took their signal as it stood (tests read it)
    uint32_t m_iStagedRests;   // of those, passes of staged blocks that wrote their bookkeeping straight (tests)
    // Resting voice slots. A slot whose pass rested in a staged block and whose clones all
    // accounted for the block as resting idle blocks (IdleRestRecord) keeps them and the block
    // in a stamp; so does the block, with what every pass and idle block read of it (the
    // patch's edit counter at its start, its length, the pitch inputs' epoch, the bend, the
    // tag and context handed on). While the block's stamp equals the last one and the patch's
    // edit counter holds, a slot stamped in the last block takes the block as its bookkeeping
    // alone: the pass's clock and counts, and each clone's block, idle count and silence.
    struct SlotRest {
        IdleRestRecord record;
        CMachine* voice;   // the input's clone the slot's output comes from
        CSignalBuffer* output;   // its output
        int64_t block;   // the block the slot last rested in (or went to rest in); -2 none
    };
    struct RestStamp {
        uint32_t edit;
        int n, total, shift, voices, tag, rate, hasTrigger;
        uint32_t epoch, bend;
        float context[3];
        const void* head;
        const void* trigger;
    };
    SlotRest m_aSlotRest[kPitchVoices];
    // The slots 1..last - 1 when all of them rested in one block, gathered for the blocks after:
    // while every one of them would rest again, their bookkeeping is one pass over their clones
    // (the count of their clock ticks worked out once). The slots' own block marks are kept
    // here in the meantime (block); SettleRestGroup writes them back and ends the group.
    struct RestGroup {
        int64_t block;   // the block every slot of the group last rested in
        int last, n, shift;   // the slots 1..last - 1, for blocks of n frames at this oversampling
        int count;   // clones[0..count), those with a silent output first
        int silent;   // how many of them have one
        unsigned ticks;   // the clock's move over all of the slots' passes
        // The first sixteen of the input's clones (slot k's at k - 1, SlotRest::voice), the
        // pitch signals and the signals of the kept keys (RestKey::signal) as the group began;
        // per slot, the output it settles with (SlotRest::output; null past the slots).
        const CMachine* voice[kPitchVoices];
        CSignalBuffer* signal[kPitchVoices];
        const CSignalBuffer* key[kPitchVoices];
        CSignalBuffer* output[kPitchVoices];
        IdleRestRecord::Clone clones[kPitchVoices * IdleRestRecord::kMaxClones];
    };
    RestGroup m_RestGroup;   // last == 0: no group
    RestStamp m_RestStamp;
    IdleRestRecord m_RestMasters;   // the masters of the stamped slots' clones (clones[], count)
    uint8_t m_bRestStamped;   // m_RestStamp holds the last block's stamp
    uint32_t m_iRestingSlots;   // slot blocks taken as bookkeeping alone (tests read it)
    uint8_t m_bOutTaken;   // "Out" was evaluated in this block and is a plain knob
    // The bend smoothing's step for the oversampling factor and rate it was worked out for.
    int m_iSmoothFactor;
    int m_iSmoothRate;
    float m_fSmooth;

    ChannelState m_aChannel[kPitchChannels];
    int m_aVoiceChannel[kPitchChannels];   // MIDI channel bound to each voice under MPE

    MidiEvent m_aQueue[kPitchQueueSize];
    int m_aQueuePos[kPitchQueueSize];
    int m_iQueueCount;

    // Events seen over all blocks in which this module ran (compared with the patch's total).
    int64_t m_lEventTotal;

private:
    // signalsReady: the block's set-up found a signal for every voice in use.
    bool CanRenderInStages(int voices, bool queued, bool signalsReady) const;
    void FinishVoice(int k, int n, bool& allSilent);
    // "Out" again after the block's first evaluation (EvaluateOutputLevel where it could differ).
    void OutLevelAgain(int n);
    // The voice pass's pitch signal (and the module's trigger signal and voice context) to the
    // input modules' clones of the voice: PropagateTriggerSignals(sig, nullptr, false, voice).
    void HandPitchOn(CSignalBuffer* sig);
    struct VoiceTag {};
    explicit CPitch(VoiceTag);
    void Construct(int mpeRange);
    void ResetVoice(int v);
    int ModeValue() const;
    int TunePower() const;
    float ChannelBendFactor(int channel) const;
    double TargetFor(int note) const;
    void StartGlide(double target, int k);
    float PortaTime(float porta, int factor) const;
    void QueueEvent(int position, int offset, int data1, int data2, int status, int kind, int flags);
    MidiEvent* RecordAt(int position) const;
    void Mark(int position, int kind, int flags) const;
    void HandleEvent(int k, int position, int data1, int data2, int kind, int flags, int status, int offset, int sample,
                     int shift, int noteFlags, int ageLimit);
    void DeleteClones();
    // The output of the voice's chain when the one input this pass pulls accounts for the
    // block as settled (CMachine::IdleBlock); null when it has to be pulled.
    CSignalBuffer* SettledVoice(int n);
    // The slots stamped in the last block that rest in this one (SlotRest), as a mask of bits
    // 1..voices - 1; their outputs go to settled.
    unsigned RestSlots(int voices, int n, int shift, uint32_t edit, CMachine* head, CSignalBuffer** settled);
    // The group's marks back to its slots' SlotRest::block; no group after it.
    void SettleRestGroup();
    int ChildIndex() const { return m_iBoxIndex >= 0 && m_iBoxIndex < kMidiChildLists ? m_iBoxIndex : -1; }

    // The list being read and marked during the block (the child list, or the patch's list).
    CMidiEvents* m_pReadList;
    bool m_bAllocator;   // this module allocates the voices of its chain this block

    CPitch(const CPitch&) = delete;
    CPitch& operator=(const CPitch&) = delete;
};
