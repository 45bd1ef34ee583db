#pragma once
// CMachine: the base of every module (oscillator, filter, envelope, effect, the patch itself).
// It owns the module's parameters, its output signal buffer, its voice clones and its
// right-channel twin, and holds the module's inputs (boxes with amounts).
//
// Rendering is pull-based: the patch asks its Output module for a block, and every module, in
// its GetData, pulls the blocks of its inputs and the per-sample signals of its modulated
// parameters before it computes its own block. Every GetData follows the same frame:
//
//     if (CSignalBuffer* done = BeginProcess(n)) return done;
//     CSignalBuffer* in = ProcessInput(n);                       // modules with inputs
//     if (CSignalBuffer* quiet = CheckInputSilence(in, n, 256, true)) return quiet;   // optional
//     float* out = GetOutputBuffer(n);
//     float cutoff = GetParamSignal(0, m_pCutoff, n);           // each parameter ...
//     EvaluateOutputLevel(n);                                    // processing mark, CPU meter, "Out"
//     ... compute n samples (ProcessChained(n) for the right channel of a twin) ...
//     ApplyOutputGain(n);
//     return EndProcess();
//
// Everything here runs on the audio thread, except construction, loading and editing, which
// run on the main thread under the patch-edit lock. Once a module's buffers and voices exist,
// the frame neither allocates nor locks.
#include <atomic>
#include <cstdint>

#include "DisplayHandover.h"
#include "Memory.h"
#include "Ramp.h"
#include "Storage.h"

class CBox;
class CMachine;
class CInstrument;
class CMidiEvents;
class CParam;
class CSignalBuffer;
class CVoicesAhead;
struct ParamTableRow;

constexpr int kMaxVoices = 128;   // voice clones per module
constexpr int kMaxParams = 40;   // parameters per module
constexpr int kParamSlots = 44;   // signal slots 0..39, right-channel slots 40..43
constexpr int kOutSlot = 39;   // the slot of "Out"
constexpr int kMaxInputs = 32;   // input entries (at most 16 are used)
constexpr int kMachineNameSize = 30;
constexpr int kBlockFrames = 256;   // capacity of output and mixing buffers
constexpr int kVoiceKeepBlocks = 1720;   // blocks surplus voice clones are kept (about 10 s; TrimVoices)
constexpr float kSanityLimit = 10000.0f;   // larger magnitudes mark a block as broken

// Module flag bits (m_iFlags), set by the constructors.
enum : unsigned {
    kMachineStereoChoice = 0x01,   // offers a mono/stereo choice
    kMachineGenerator = 0x02,
    kMachineModulator = 0x04,
    kMachineKeepOutput = 0x10,   // disabled: return the output unchanged instead of the input
    kMachineHostInput = 0x40,
};

// Process-wide switches read without locking on the audio thread.
extern bool g_bCpuMeter;   // modules add their rendering time to m_iCpuTicks
// Settled voices may account for a block through IdleBlock instead of rendering it (on by
// default; tests turn it off to render the same blocks the long way).
extern bool g_bIdleBlocks;
// Voice slots whose clones all sat idle may rest: while nothing they read changes (the patch's
// edit counter and the block's inputs hold), a block of such a slot is its bookkeeping alone
// (on by default; tests turn it off to render the same blocks through IdleBlock).
extern bool g_bRestingSlots;

class CMachine;
// The record of a voice slot's idle blocks that "NotePitch" listens with (g_pIdleRest,
// IdleFrame.h): the clones that accounted for the block while resting, each with a block
// stamp of its own to keep, or spoiled when one did more than rest.
struct IdleRestRecord {
    static constexpr int kMaxClones = 4;
    struct Clone {
        CMachine* machine;
        int64_t* mark;   // the module's own stamp (its m_lBlock where it keeps none)
        bool silent;   // its output is silent: its silence count goes on
    };
    Clone clones[kMaxClones];
    int count;
    bool spoiled;
};
// The vector switch is the vector-level word (HostTiming.h): while it is not 0 the mixing
// loops run over groups of 16 samples.

// Renders the voice clones of one module of a voice chain together (several clones of the same
// master, each not yet rendered in this block); what a module type installs in
// m_pfnRenderVoices when it can do better than one GetData per clone.
typedef void (*MachineVoicesRenderer)(CMachine* const* voices, int count, int n);

class CMachine : public CObj, public K_ALIGN<CMachine, 6> {
public:
    CMachine();
    ~CMachine() override;

    // Virtual operations in slot order (0/1 destructor, 2 Save, 3 Load come with CObj).
    void Save(CStorage* storage) override;
    void Load(CStorage* storage) override;
    virtual float ParamToValue(CParam* param, float position);
    virtual float ValueToParam(CParam* param, float value, int curveMode);
    virtual CBox* AddBox(const char* category);
    virtual int ConnectByName(const char* target, const char* source, float amount);
    virtual void ResolveModulation(CBox* box);
    virtual void Reset();
    virtual void CopyParams(CMachine* other);
    virtual void InitVoice(CMachine* master, int voiceIndex);
    virtual void SetVoiceCount(int n);
    virtual CMachine* CreateVoice(CMachine* master, int voiceIndex);
    virtual void TransportStart();
    virtual void TransportStop();
    virtual void SetInput(float** channels, int frames, int streams, float gain);
    virtual void Reserved17();
    virtual void PostCreate();
    virtual CSignalBuffer* GetData(int n);
    virtual void RemoveBox(const char* name);
    virtual CMidiEvents* GetEvents();
    // A block of a voice clone that has settled: when this module, and everything its GetData
    // would pull, sits where a block repeats the previous one, it accounts for the block
    // exactly as GetData would (memo, smoothers, counters, output) without the frame's
    // generic work, and returns true; its output then holds the value its previous block
    // ended on, throughout. Otherwise it changes nothing GetData would not change in the same
    // way and returns false, and the caller renders the block. The base never settles.
    virtual bool IdleBlock(int n);
    // Large memory and threads a module needs only while it plays (delay lines, reverb and
    // chorus blocks, wave tables, the "Pad" table worker). A module built by itself holds
    // them from its construction. A box has only its selected candidate hold them: the others
    // give them back (ReleaseResources), and a candidate makes them again when it is selected
    // (PrepareResources), both on the main thread while no block renders the module. A module
    // that got them back renders from silence, as a new one with its settings would. Without
    // them a module is not rendered; if it is, it allocates nothing for them and renders
    // silence or its dry input. Both are safe to repeat. The base holds none.
    virtual void PrepareResources();
    virtual void ReleaseResources();
    // The main thread's clones made ahead (VoicesAhead.h): this module is pulled with at most n
    // clones, and movable says whether a control can move that count while the patch plays.
    // The base makes its own clones up to n when movable (MakeClonesAhead) and visits its inputs
    // and the sources of its parameters with n; a module that hands other counts upstream, or
    // pulls something else, says so here.
    virtual void MakeVoicesAhead(CVoicesAhead& walk, int n, bool movable);

    // The per-block frame.
    CSignalBuffer* BeginProcess(int n);
    CSignalBuffer* ProcessInput(int n);
    CSignalBuffer* MixInputs(int n);
    // Whether the inputs are mixed: several of them, or one at an amount other than 1.
    bool NeedsMix() const;
    // Makes the mixing buffer where the inputs need one, for this module, its voice clones and
    // its twin, so that the render never has to. Called on the main thread wherever inputs or
    // amounts change; it never frees one (a block may be mixing into it).
    void PrepareMix();
    // Makes this module's own mixing buffer when it has none; false when memory is short.
    bool MakeMixBuffer();
    CSignalBuffer* CheckInputSilence(CSignalBuffer* input, int n, int threshold, bool checkOutput);
    CSignalBuffer* ClearOutput(int n);
    CSignalBuffer* Bypass(int n);
    void CreateOutput();
    // The output buffer alone, as CreateOutput makes it (channel layout untouched), for the
    // main thread to make before the first block that renders the module.
    void MakeOutputBuffer();
    float* GetOutputBuffer(int n);
    float GetParamSignal(int slot, CParam* param, int n, CMidiEvents* events = nullptr, bool noDefault = false,
                         bool stereo = false);
    float GetStereoParamSignal(int slot, CParam* param, int n);
    // The bookkeeping every module does after its own parameters: the processing mark, the CPU
    // meter's start time and "Out" into slot 39 and m_OutRamp. Nothing for a twin.
    void EvaluateOutputLevel(int n);
    void ApplyOutputGain(int n);
    void ProcessChained(int n);
    CSignalBuffer* EndProcess();
    // Main thread: the output's last finished block as the editor's displays and meters draw it,
    // a copy the render hands over (DisplaySnapshot.h); it stays valid, and changes only in
    // the next call, until the module goes. For masters only. Null when memory is short.
    CSignalBuffer* DisplayOutput();
    void GetSignalOversampling(int* factor, int* log2) const;
    // The frame of IdleBlock: whether BeginProcess would render this block of a voice clone
    // that ran in the previous one with nothing to set up (layout, inputs, mixing buffer),
    // and the bookkeeping BeginProcess and EvaluateOutputLevel do for it. What BeginProcess
    // hands upstream (parameter copies, tags, signals) is left: each puller sets it again
    // before it pulls.
    bool CanEnterIdleBlock(int n) const;
    void EnterIdleBlock(int n);
    // Whether parameter `index` of this voice clone holds its master's values (SameValuesAs),
    // told by the copy marks where the master was compared in this block.
    bool HoldsMasterParam(int index);
    // EndProcess for an output that IdleBlock knows to be within the limits and not marked
    // broken (so the block's scan for values out of range is left out).
    CSignalBuffer* LeaveIdleBlock();
    // An idle block of a voice clone that found itself resting (nothing it reads or holds
    // moved since its last block): it tells the slot's rest record, if one is listening
    // (IdleFrame.h), which may then account for the clone's next blocks by itself.
    // `mark` is a block stamp of the module's own that an idle block sets to m_lBlock.
    void NoteIdleRest(int64_t* mark);
    // An idle block that did more than resting: the slot may not rest on it.
    static void SpoilIdleRest();
    // Raises the edit counter of the owning patch (CInstrument::NoteEdited), if there is one.
    void NotePatchEdited() const;
    void ReleaseOutput();
    // Fresh voice clones, on the main thread, in the empty slots from the voice count up to n
    // (at most kMaxVoices); they wait beyond the clones in use until SetVoiceCount takes them
    // in place of new ones. Clones in these slots are never trimmed (m_iAheadTop). A master only.
    void MakeClonesAhead(int n);
    // The output buffer the first block takes (CreateOutput), made on the main thread.
    void MakeOutputAhead();

    // PrepareResources and ReleaseResources for this module, its right-channel twin and its
    // voice clones (and theirs).
    void PrepareAllResources();
    void ReleaseAllResources();

    // Voices and upstream propagation.
    void PropagateVoiceCount();
    void SyncParamVoices();
    void CopyMasterParams();
    void PropagateTag(int tag);
    void PropagateTriggerSignals(CSignalBuffer* pitch, CSignalBuffer* trigger, bool paramsToo, int voiceNumber);
    void FollowMaster();
    // What a block hands upstream at its start, as PropagateTag(-1) and
    // PropagateTriggerSignals(nullptr, nullptr, true, -1) do, with the voice context's first
    // two values for the parameters; with syncVoices also what SyncParamVoices does for a
    // module that is its own owner (no master, or itself).
    void HandBlockUpstream(bool syncVoices = false);
    // The voice signals a module hands to a module it pulls: the pitch and trigger signals,
    // whether each is there, and the voice number.
    void TakeVoiceSignals(CSignalBuffer* pitch, bool hasPitch, CSignalBuffer* trigger, bool hasTrigger, int voice)
    {
        m_pPitchSignal = pitch;
        m_bHasPitchSignal = hasPitch ? 1 : 0;
        m_pTriggerSignal = trigger;
        m_bHasTriggerSignal = hasTrigger ? 1 : 0;
        m_iVoiceNumber = voice;
    }
    // The three values of the voice context (phase offset, LFO phase, level factor).
    void TakeVoiceContext(const float (&context)[3])
    {
        m_fVoiceContext[0] = context[0];
        m_fVoiceContext[1] = context[1];
        m_fVoiceContext[2] = context[2];
    }

    // Parameters.
    // Appends a parameter to the list (the saved order) and records its default option byte;
    // the list owns it. False (and the parameter deleted) when the list is full.
    bool AddParam(CParam* param);
    // Creates the parameter of a table row (ParamTable.h), sets it up and appends it; a row
    // marked as existing sets up the parameter its field holds and appends it unless it is
    // listed. Stores the parameter in the row's field and returns it; null, with m_bParamsMade
    // cleared, when it could not be made.
    CParam* MakeParam(const ParamTableRow& row);
    // Every row of a module's table in order (the saved order), then the rows' depth links.
    void MakeParams(const ParamTableRow* rows, int count);
    template <int N>
    void MakeParams(const ParamTableRow (&rows)[N])
    {
        MakeParams(rows, N);
    }
    void SaveParams(CStorage* storage);
    void LoadParams(CStorage* storage);
    // Every parameter back to its default (with the default and changed marks), then Reset.
    void ResetToDefaults();

    // Inputs as boxes keep them: the index of the first input whose box name equals the
    // box's name, or -1; removing one moves the later inputs and amounts down.
    int FindInputBox(const CBox* box) const;
    void RemoveInputBox(const CBox* box);

    // The patch's block counter (every pull renders while the module has no patch).
    int64_t BlockCounter() const;
    // The machine an input box feeds this module: the box's selected module, or for a voice
    // clone that module's clone of the same index; null when absent.
    CMachine* InputMachine(int input) const;
    // The voice clone of this index, or null.
    CMachine* Voice(int index) const
    {
        return index >= 0 && index < m_iVoiceCount && index < kMaxVoices ? m_pVoices[index] : nullptr;
    }
    bool IsTwin() const { return m_iVoiceIndex == -2; }

    unsigned m_iModeFlags;   // 4-bit value saved in bits 8-11 of the module word
    int m_iModeMask;   // the box's display bits are the mode flags masked by this
    int m_iDisplayMode;
    int64_t m_lVoiceStamp;   // block counter when the clone array last grew or was trimmed
    const char* m_pszType;   // module type name ("Osc 1")
    const char* m_pszInfo;   // empty text
    const char* m_pszCaption;   // editor panel name (key of the panel factory)
    uint8_t m_bEnabled;
    int m_iVersion;   // version of the saved data
    int m_iLoadedVersion;   // version found by the last Load
    int64_t m_iCpuTicks;   // host-clock ticks spent here (and in the clones) while the meter is on
    int m_iSilentInFrames;
    int m_iSilentOutFrames;
    int m_iVoiceNumber;   // pushed upstream with the trigger signals (-1)
    int m_iInstances;   // master and clones that ran in the current block
    unsigned m_iIdleBlocks;   // blocks IdleBlock accounted for (a count for tests and measurements)
    CMachine* m_pVoices[kMaxVoices];   // clone k renders voice k + 1
    int m_iVoiceCount;   // clones in use
    int m_iVoiceAlloc;   // clones allocated (at least m_iVoiceCount)
    int m_iVoiceIndex;   // -1 master, k voice clone k, -2 right-channel twin
    CMachine* m_pMaster;   // the machine this one is a clone or twin of
    CMachine* m_pTwin;   // right-channel twin
    uint8_t m_bLayoutChanged;   // the output's channel layout changed at the start of this block
    CParam* m_pOut;   // "Out"
    KRamp m_OutRamp;   // output level, 64 steps
    int64_t m_lBlock;   // patch block counter at the last run (-1)
    uint8_t m_bSkippedBlock;   // did not run in the previous block (255 initially)
    CInstrument* m_pInstrument;   // owning patch
    int m_iFrames;   // frames of the current block
    CSignalBuffer* m_pMix;   // mixing buffer while several inputs or an amount other than 1
    uint8_t m_bParamModulated[kParamSlots];
    float* m_pParamCursor[kParamSlots];
    float* m_pParamCursorRight[kParamSlots];
    CSignalBuffer* m_pParamSignal[kParamSlots];
    CParam* m_pParams[kMaxParams];   // in the saved order, "Out" first
    int m_iParamCount;
    uint8_t m_bParamsMade;   // "Out" and every parameter of the module's table were made
    int m_iEventCursor;   // read position in the block's event list
    CMidiEvents* m_pEvents;   // the event list a patch owns (null in other modules)
    CSignalBuffer* m_pOutput;   // created on the first block
    int m_iBlockSize;   // 256
    uint8_t m_bNoHistory;   // the output keeps a single block
    uint8_t m_bRotated;   // the output history rotated in this block
    char m_szName[kMachineNameSize];
    uint8_t m_bSource;   // produces output without inputs
    int m_iTag;   // child lists of the event list this module reads (bit i)
    float m_fTargetMin, m_fTargetMax;   // range of the parameter this module modulates
    uint8_t m_bBroken;   // output was not finite or above the limit: silent until Reset
    uint8_t m_bBrokenReported;
    int m_iChannels;   // output channels wanted
    uint8_t m_bInProcess;
    float m_fVoiceContext[3];   // phase offset, LFO phase, level factor (0, 0, 0.15)
    int m_iResetMark;   // set to 1 by Reset (first block after a reset)
    CSignalBuffer* m_pPitchSignal;
    uint8_t m_bHasPitchSignal;
    CSignalBuffer* m_pTriggerSignal;
    uint8_t m_bHasTriggerSignal;
    uint64_t m_lStartTime;   // host clock at the start of the evaluation (CPU meter)
    unsigned m_iFlags;
    int m_iBoxIndex;   // index of the module's box in its category (0-15)
    CBox* m_pFirstInput;
    CBox* m_pInputs[kMaxInputs];
    float m_fAmounts[kMaxInputs];
    int m_iInputCount;
    MachineVoicesRenderer m_pfnRenderVoices;   // null: each clone renders by itself
    uint8_t m_bResourcesReleased;   // ReleaseResources ran and PrepareResources has not since
    // The voice clones' parameter copy (CopyMasterParams). On a master: a mark naming the copy
    // marks and voice counts its parameters hold (0: changed since, a new one is taken), and the
    // block in which a clone last compared all of them; on a clone: the master's mark after its
    // last copy, while none of its parameters' voice counts moved since.
    uint64_t m_iParamsMark = 0;
    int64_t m_lParamsCheckBlock = -1;
    // PropagateTag: the places of the parameters with sources, found by the block's first call
    // (source lists change only under the patch-edit lock, which keeps the render out), for a
    // list of m_iTagListParams parameters; block -1 where none was found or they did not fit.
    static constexpr int kTagListSize = 8;
    int64_t m_lTagListBlock = -1;
    int m_iTagListParams = 0;
    int m_iTagListCount = 0;
    uint8_t m_aTagList[kTagListSize] = {};
    // The walk that makes clones ahead (VoicesAhead.h): its mark, the most clones and whether
    // they were movable, as far as it got; and the output buffer it made for the first block.
    unsigned m_iAheadWalk = 0;
    int m_iAheadCount = -1;
    uint8_t m_bAheadMovable = 0;
    CSignalBuffer* m_pOutputAhead = nullptr;
    // What the editor's displays and meters read of the output: made by the first DisplayOutput
    // (main thread), filled by the render at the end of every block while an editor is attached.
    CDisplayHandover m_DisplayHandover;
    // A clone made ahead that no count has taken yet: it has never rendered, no reset reaches
    // it, and the render's lookups of a voice's clone pass it by.
    uint8_t m_bSpare = 0;

    // Trimming (TrimVoices). The slots below m_iAheadTop hold the clones the main thread made
    // ahead for a count a control can move (MakeClonesAhead): those are never trimmed, so a count
    // that grows again takes a clone back as it was, with an editor or without. A surplus clone
    // above, left by a count the patch's structure set, is taken out of its slot after the keep
    // time; the render frees nothing but pushes it on m_pRetired (linked through m_pNextRetired)
    // for the main thread to delete: the editor's idle (TendVoiceClones, VoicesAhead.h), every
    // load and edit (PrepareVoicesAhead), a candidate's selection and the module's end
    // (DropTrimLists).
    std::atomic<CMachine*> m_pRetired{nullptr};   // pushed by the render, taken by the main thread
    CMachine* m_pNextRetired = nullptr;
    int m_iAheadTop = 0;   // clones made ahead up to this slot (main thread, no block rendering)
    CMachine* m_pTrimmedTaken = nullptr;   // the main thread's: retired clones it took
    // Main thread, while the render may run: deletes the clones it took before (freeTaken: the
    // block that retired them has ended) and takes those the render retired since.
    void TendTrimmedVoices(bool freeTaken);
    // Main thread, no block rendering: deletes every retired clone.
    void DropTrimLists();

private:
    void ClearSlot(int slot);
    void DeleteVoices(int from, int to);
    void TrimVoices(int64_t counter);
    void RetireClone(CMachine* clone);   // the render's: a clone onto the retired list
    static CSignalBuffer* Silence();

    CMachine(const CMachine&) = delete;
    CMachine& operator=(const CMachine&) = delete;
};

// The usual CreateVoice of a module class: a fresh T set up as voice voiceIndex of master
// (null when the allocation fails).
template <class T>
CMachine* NewVoice(CMachine* master, int voiceIndex)
{
    T* v = new T;
    if (v) v->InitVoice(master, voiceIndex);
    return v;
}
