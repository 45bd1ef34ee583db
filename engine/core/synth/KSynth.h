#pragma once
// KSynth: the engine object, the one object through which a plug-in shell drives the engine
// library. It owns the program bank, knows the current program slot and the patch it renders,
// keeps the host's timing and hands it to its modules through the calling thread's timing
// words (HostTiming.h), renders blocks of at most 256 frames,
// maps host parameters 0..127 onto the current patch's automation slots, loads programs and
// host state, and builds and tears down the editor. The editor operations (the patch window,
// the root window, the skin callbacks) are defined in editor/KSynthEditor.cpp, the rest in
// core/KSynth.cpp.
//
// Threads and the busy protocol
// -----------------------------
// The host's audio thread renders (SetProcessing, LockGUI, the timing setters, SelectProgram,
// QueueMidiEvent, SetInputs, Process, IsOutputSilent, IsBusy); everything else runs on the
// host's main thread. A program or state load swaps the patch the audio thread renders, so the
// two must never overlap. Per host process call a shell must:
//
//     SetProcessing(true);          // 1. announce the render
//     LockGUI(true);                // 2. mark the editor's audio-busy word
//     if (IsBusy()) {               // 3. only now ask whether a load or edit runs
//         LockGUI(false);
//         SetProcessing(false);
//         ... output silence ...
//     } else {
//         ... per 256-frame block: timing setters, SelectProgram(1), QueueMidiEvent,
//             SetInputs, Process ...
//         LockGUI(false);
//         SetProcessing(false);
//     }
//
// A loader raises the busy counter first and then waits until the processing flag is clear.
// Both words are sequentially consistent atomics, so either the loader sees the render's flag
// and waits for it, or the render sees the raised counter and stays out: a patch is never
// swapped under a render. Asking IsBusy before setting the flag leaves a gap in which a load
// can start unseen, and must not be done.
//
// Loads, state loads, skin changes and patch edits on the main thread are ordered by the
// global engine lock word (EngineLock.h); the audio thread never touches it. Saving the state
// (GetChunk) reads the patch the audio thread renders, so it holds the render off like a load;
// while a state or program change the host set waits for the open editor to load it, a save
// answers that (SavePendingHostLoad), not the patch it replaces.
// What a load reports to the shell is read before the busy counter drops and sent after.
//
// A host reads parameter values, names and value texts (and the program number, and the MPE
// bend range) on any of its threads, outside the announced render. Such a read announces itself
// the same way (BeginHostRead): it asks the busy counter, raises its own counter, asks IsBusy
// again, reads and lowers the counter; while busy it answers at once (a value 0, an empty name,
// an empty value text, program -1, the default bend range). Everything that raises the busy counter waits for that counter to
// drain before it replaces the current patch, its automation slots or the patch window.
#include <atomic>
#include <cstdint>

#include "HostTiming.h"
#include "InstrumentBank.h"
#include "KSynth_Interface.h"
#include "RelaxedWord.h"
#include "ResourceShared.h"

class CInstrumentBank;
class CInstrumentBox;
class CInstrumentWindowComponent;
class CEventControl;
class CMachine;
class CParam;
class CPatchView;

// The engine's version text.
extern const char* const kSynthVersion;   // "2.025"
constexpr int kSynthVersionSize = 40;   // bytes the shells give GetVersion

constexpr int kProgramSlots = 100;   // program slots of the bank (programs 1..100)
constexpr int kHostParameters = 128;   // host parameters = automation slots
constexpr int kHostTextSize = 64;   // host name and version texts, terminator included
constexpr int kMaxQueuedEvents = 1023;   // MIDI events one block keeps
constexpr int kProgramNameEntries = 256;   // entries of the bank's program-name table
constexpr int kDataPathSize = 1024;
// The command the editor's idle dispatches to the patch window to load program n.
constexpr int kLoadProgramCommand = 8570;

// The data folder the first engine was given (the last Init wins), used to build file names.
extern char g_szDataPath[kDataPathSize];

// How the engine reaches the "NotePitch" modules' MPE pitch-bend range: the module sets these
// to its own operations when the library is loaded; without it setting does nothing and the
// range reads as 48.
extern void (*g_pfnSetMpeBendRange)(CMachine* notePitch, int semitones);
extern int (*g_pfnGetMpeBendRange)(CMachine* notePitch);

class KSynth : public KSynth_Interface, public CResourceInstanceCallback {
public:
    KSynth();
    virtual ~KSynth();

    // KSynth_Interface, in slot order.
    void SetGUI(KGUI* gui) override;
    KGUI* GetGUI() override;
    void Init(const char* dataPath) override;
    void SetOfflineRender(bool offline) override;
    void CheckForUpdate(int type) override;
    bool IsBusy() override;
    void SetBusy(bool on) override;
    void SetEditorFlags(uint32_t flags) override;
    uint32_t GetEditorFlags() override;
    bool SetProcessing(bool on) override;
    bool LockGUI(bool on) override;
    void SetSharedInt(int value) override;
    int GetSharedInt() override;
    void Shutdown() override;
    void OpenEditor(void* parent, uint32_t kind, uint8_t option, int currentWidth, int currentHeight) override;
    int GetInstances(KSynth** list) override;
    void CloseEditor() override;
    bool IsEditorOpen() override;
    void GetVersion(char* buffer) override;
    void SetWindowSize(int width, int height) override;
    void GetWindowSize(int* width, int* height) override;
    void EditorIdle() override;
    const char* GetProgramName(int index) override;
    void SetProgramName(int index, const char* name) override;
    void LoadPatchDir(int bankIndex, const char* bankName) override;
    int GetBank() override;
    void Reset() override;
    void Suspend() override;
    void Resume() override;
    void TransportStart() override;
    void TransportStop() override;
    void SetSampleRate(int rate) override;
    void SetStepLength(float samplesPerSixteenth) override;
    void SetSongPosition(double beatPosition, double beatsPerBlock) override;
    void SetBlockLength(int frames) override;
    void SetTempo(int beatsPerMinute) override;
    // Programs 1..100; any other number is refused (null, nothing changes). An empty slot is
    // selected but gives no patch: null, and the blocks render silence.
    CInstrument* SelectProgram(int n) override;
    // 1 when the program was loaded (or handed to the open editor), 0 when it could not be:
    // the slot then holds an empty patch with an Output box and the shell is not told of a
    // program change. The program comes from the bank selected when the load runs (the bank
    // index a caller passes may be older: another thread may select a bank meanwhile).
    int LoadProgram(int bankIndex, int program) override;
    void SetMPE(bool enable, int value, int memberChannels) override;
    bool GetMPE() override;
    void SetMPEPitchBendRange(int semitones) override;
    int GetMPEPitchBendRange() override;
    void SetBankUpdate(int index, const char* text) override;
    CStorage* NewStorage() override;
    void DeleteStorage(CStorage* storage) override;
    void FillStorage(CStorage* storage, const void* data, int size) override;
    // Always takes the storage over (returns null): a state that cannot be restored is
    // reported with MsgBox and freed, and the program that was playing stays.
    CStorage* SetChunk(int bankIndex, int program, CStorage* storage) override;
    int GetChunk(int bankIndex, int program, CStorage* storage) override;
    void QueueMidiEvent(uint8_t data1, uint8_t data2, int time, int status) override;
    void SetInputs(float** channels, int frames, int streams) override;
    bool ProcessAccumulate(float** outputs, int frames, int channels) override;
    bool Process(float** outputs, int frames, int channels) override;
    bool IsOutputSilent() override;
    void GetParameterName(int index, char* buffer) override;
    void GetParameterDisplay(int index, char* buffer) override;
    void GetParameterLabel(int index, char* buffer) override;
    int GetProgram() override;
    CInstrument* GetInstrument() override;
    void SetParameter(int index, float normalised) override;
    float GetParameter(int index) override;
    bool ToggleDisplayFlag() override;
    bool ReadHostParameters(int first, int count, KHostParameter* out) override;
    uint32_t GetStoredWindowSize() override;
    bool GetRetina() override;
    int TakeEditCount() override;
    void SetHostName(const char* name) override;
    void SetHostVersion(const char* version) override;
    int GetCurrentChunk(CStorage* storage, int* bankIndex, int* program) override;
    void SetBankName(int index, const char* name) override;
    int CopyProgramNames(char* out, int count, int size) override;
    int OnKeyDown(int key, int repeat, int flags) override;
    int OnKeyUp(int key, int repeat, int flags) override;
    int OnMouseWheel(int modifiers, int delta, long pass1, long pass2) override;
    void OnMouseLeave() override;
    void* GetParentWindow() override;
    void* GetWindowUserData() override;
    uint32_t GetEditorKind() override;
    KGUI* GetGUIForward() override;
    int CallWindowCallback(uint8_t code, long argument) override;

    // CResourceInstanceCallback.
    void OnResourcesLoaded(bool rescale) override;
    void OnResourcesReleased(bool rescale) override;

    // False when Init could not make the engine usable (the instance list was full, memory
    // was short): CreateSynth then destroys the object and answers null.
    bool IsUsable() const { return m_bUsable; }

    // The one pending load. The view's load command records a program (a pending host state
    // stays and wins); a host's LoadProgram and SetChunk record theirs while the editor is
    // open. The newest program wins. Main thread.
    void RequestEditorLoad(int program);
    bool HasPendingState() const { return m_pPendingState.load() != nullptr; }
    // Forgets the pending load (a pending state is freed).
    void CancelPendingLoad();
    // Runs the pending load between the view's PatchWillChange and PatchChanged (PatchView.h).
    // The view's idle tick calls it, not while a dialog is up. Nothing without a pending load.
    void RunPendingLoad(CPatchView* view);
    // The patch window's new program in the current slot: a new box built from a template
    // (CInstrument::CreateDefaultPatch) keeping the slot's program number, or (type -1) none, the
    // slot emptied. The engine plays it from the next block, as after a load. The new box.
    CInstrumentBox* NewEditorProgram(int type);

    CInstrumentBank* Bank() const { return m_pBank; }
    CInstrumentWindowComponent* PatchWindow() const { return m_pPatchWindow.load(); }
    int PendingProgram() const { return m_iPendingProgram.load(); }
    int BusyCount() const { return m_iBusy.load(); }
    // Returns once no block that was running at the call is running any more: at once when
    // no block runs, else when the processing flag is seen clear or that block has ended
    // (a render running without pause still lets this return). With the busy counter raised
    // no new block starts meanwhile. Main thread.
    void WaitForBlockEnd();
    bool IsProcessing() const { return m_iProcessing.load() != 0; }
    // The editor changed the patch, a parameter or the layout (not a load): counted for the
    // shell's next TakeEditCount, which marks the host's session as changed.
    void NoteEdit();
    // While held, host parameter writes (SetParameter, from any thread) leave the patch alone;
    // taking the hold waits until the writes in progress are over, and writes from other
    // threads than the render's wait until it ends. The editor holds them while it builds its
    // controls from the patch and writes the automation slots' values. Nests.
    void HoldParameterWrites(bool on);
    // The editor's idle: when the render has stopped (no block ended for half a second and
    // none runs), the host writes waiting for it are applied here, the render held off.
    void TakeHostWritesWhileStopped();

    // Fields, in the engine's order.
    KServer_Interface* m_pServer;   // host services; null: nobody to notify
    int m_iVectorLevel;   // 3: flush-to-zero while rendering, vector code paths
    // The pending load (program -1: none) and the host state it restores (owned, null: from the
    // bank). Written under the engine lock, taken by RunPendingLoad or when the editor closes.
    std::atomic<int> m_iPendingProgram;
    std::atomic<CStorage*> m_pPendingState;
    // The bank the pending state names (the bank index its host gave): the patch records it as
    // where its data comes from, whatever bank is selected when the editor loads it.
    std::atomic<int> m_iPendingBank{-1};
    // Who asked for the pending load (LoadOrigin). A host program change waits for the idle to
    // hand it to the view as its load command (kLoadProgramCommand), which asks what the view
    // must ask and records it again, still the host's. A host's load reports no edit of the
    // user's (SendReport).
    enum LoadOrigin : uint8_t { kLoadByUser = 0, kLoadByHostProgram = 1, kLoadByHostState = 2 };
    std::atomic<uint8_t> m_uPendingOrigin{kLoadByUser};
    std::atomic<int> m_iProcessing;   // set by the shell around each process call
    std::atomic<int> m_iBusy;   // raised by loaders, editor close and patch edits
    uint32_t m_uEditorFlags;   // bit 0: simplex view
    void* m_pParent;   // parent window while the editor is open
    uint32_t m_uEditorKind;
    KGUI* m_pGUI;   // root window, null without editor
    uint8_t m_bEditorOption;
    int m_iStartSimplex;   // "StartupInSimplexMode"
    std::atomic<uint8_t> m_bInIdle;   // set while EditorIdle runs
    // The patch window is built; read by the audio thread's program selection (Activate).
    std::atomic<uint8_t> m_bResourcesReady;
    CInstrumentBank* m_pBank;   // owned
    CInstrumentBox* m_pCurrentBox;   // box of the current slot (the bank owns it)
    // The patch Process renders; null during a load. Written by the audio thread's program
    // selection and by loads, read by the main thread (GetProgram): an atomic word.
    std::atomic<CInstrument*> m_pInstrument;
    uint8_t m_bDisplayFlag;
    // Owned; null without editor resources. The audio thread reads it (IsBusy, LockGUI): it is
    // cleared before the window is torn down, and the window is deleted only after every block
    // that may have read it has ended (WaitForBlockEnd).
    std::atomic<CInstrumentWindowComponent*> m_pPatchWindow;
    uint8_t m_bResetPending;   // the first block resets every program
    int m_rcEditor[4];   // left, top, right, bottom
    char m_szHostVersion[kHostTextSize];
    char m_szHostName[kHostTextSize];
    // The MPE settings (SetMPE): written by the host's MIDI intake and the editor, read by the
    // render's program selection every block and by GetMPE on any thread. One word (MpeSettings
    // of Instrument.h packed), so that a reader never mixes two writers' settings; a change
    // reaches the patch at the latest with the next block.
    RelaxedWord<uint64_t> m_uMpe;

private:
    // Host parameter writes from threads other than the render's. Each slot keeps the latest
    // value written (its bits) and a waiting bit; the render applies the waiting ones at the
    // start of its next block (TakeHostWrites), on its own thread, as it does MIDI. Loads and
    // state saves apply them first with the render held off (TakeHeldOffHostWrites), so a save
    // holds what the host wrote before. Lock-free: a writer never waits and never allocates.
    static constexpr int kHostWriteWords = kHostParameters / 64;
    std::atomic<uint32_t> m_uHostWrite[kHostParameters];
    std::atomic<uint64_t> m_uHostWritesWaiting[kHostWriteWords];
    // A mark of the thread that rendered the last block (see SetParameter).
    std::atomic<const void*> m_pRenderThread{nullptr};
    // The voice clones the render retired, which the editor's idle deletes (TendVoiceClones,
    // VoicesAhead.h): blocks ended and whether one ran, as the idle saw them after its last pass.
    uint32_t m_uTendBlocksEnded = 0;
    bool m_bTendSawBlock = false;
    void TendVoiceClonesFromIdle();
    // Blocks ended as TakeHostWritesWhileStopped last saw them change, and when (KAbsoluteTime).
    uint32_t m_uIdleBlocksSeen = 0;
    uint64_t m_uIdleSeenTime = 0;
    // Moves slot `index`'s targets and counts it as an edit of the patch (NoteEdited). The
    // render's thread, or the main thread with the render held off.
    static void ApplyHostWrite(CInstrument* inst, int index, float normalised);
    // Applies (null: drops) the waiting host writes.
    void TakeHostWrites(CInstrument* inst);
    bool HostWritesWaiting() const;
    // A target's value as the host sees it: with slot `index`'s waiting write, where it will
    // put the target.
    float TargetValue(const CEventControl& slot, const CParam* target, int index) const;
    // TakeHostWrites on the current slot's patch unless the editor holds parameter writes;
    // with the render held off and the engine lock taken.
    void TakeHeldOffHostWrites();
    // The common frame of program and state loads.
    void BeginLoad();
    // Returns once no host parameter write runs (they are short and never wait). Called with
    // the busy counter or the write hold raised, so no new write gets past its check meanwhile.
    void WaitForParamWriters();
    // Returns once no host parameter write and no host read (BeginHostRead) runs. Called with
    // the busy counter raised: one that starts meanwhile answers as while busy.
    void WaitForHostCalls();
    // SetBusy (writers and readers drained) and HoldParameterWrites (writers only): counter
    // raised and then drained, or lowered.
    void RaiseOrLower(std::atomic<int>& counter, bool on, bool readersToo);
    // A host call that walks the current patch from any thread without holding the render
    // off: the parameter reads (GetParameter, GetParameterName, GetParameterDisplay), the
    // program number, the MPE settings and bend range. False when a load or edit holds the engine busy
    // (the call answers as while busy and leaves the patch alone); true with the call counted,
    // ended by EndHostRead. See m_iHostReaders.
    bool BeginHostRead();
    void EndHostRead();
    // What GetParameter and GetParameterName answer for slot index (0 .. 127) of the patch,
    // inside a host read (null: no patch).
    float ReadParameterValue(CInstrument* inst, int index) const;
    void ReadParameterName(CInstrument* inst, int index, char* buffer, int size) const;
    void EndLoad();
    // Activates the box of the current slot: the patch receives the engine's settings and
    // an empty event list, and becomes the current instrument.
    CInstrument* Activate(CInstrumentBox* box);
    // Puts an empty patch with an Output box into the current slot and activates it.
    CInstrument* MakeEmptyProgram();
    // Loads program of the bank into the current slot (editor closed); false when it could not
    // be read (the slot then holds an empty patch).
    bool LoadFromBank(int bankIndex, int program);
    // Reads a state image into a new box; on success it replaces the current slot's box and is
    // activated. False (the current program stays) when the image is damaged.
    bool LoadFromState(int bankIndex, int program, CStorage* storage);
    // ForceProgramChange, the 128 automation values and UpdateDisplay. The report is taken
    // while the render is still held off (the values are read from the patch the audio thread
    // is about to render) and sent to the shell after the render may resume.
    struct ProgramReport {
        bool send = false;
        // The values were read from a patch (none when the slot holds no program).
        bool hasValues = false;
        // The user's load (the editor's): the 128 values go to the shell as edits (PerformEdit).
        // A load the host asked for is no edit of the user's: the shell reads the values itself
        // at UpdateDisplay.
        bool edits = true;
        int program = -1;
        // The load's number (m_uLoads when it was taken): a report that a newer load's has
        // overtaken is not sent. Only a load that replaced the patch counts: a report of one
        // that left the patch as it was (a damaged state) overtakes no other.
        uint32_t serial = 0;
        float values[kHostParameters];
    };
    // Taken with the engine lock held and the render held off. `replaced`: the load put another
    // patch (or none) into the slot. Every report that advances the serial is sent.
    void TakeReport(int program, ProgramReport& report, bool replaced = true);
    // A program load, completed on the main thread: program from the state when given (which
    // is freed, its patch recorded as from bank `stateBank`), else from the bank; the report
    // taken into `report` for the caller, who sends it once the view has caught up and the
    // engine lock is released. 1 when the program was loaded.
    int CompleteEditorLoad(int program, CStorage* state, int stateBank, ProgramReport& report);
    // Never with the engine lock held: the shell may call its host, which may wait for a
    // thread of its own that waits for the lock (a state save, a load).
    void SendReport(const ProgramReport& report);
    // Loads completed (under the engine lock): see ProgramReport::serial.
    std::atomic<uint32_t> m_uLoads{0};
    // A new editor size the shell is owed (width << 16 | height, 0: none) and a report: asked
    // for while the engine lock was held (a skin change), told to the shell once it is not
    // (DeliverOwed, the next idle). Main thread.
    std::atomic<uint32_t> m_uOwedResize{0};
    ProgramReport m_owedReport;
    bool m_bReportOwed = false;
    void DeliverOwed();

public:
    // The editor asks the shell for a new size (device pixels): at once without the engine
    // lock, else once it is released (DeliverOwed). Main thread.
    void AskResize(int width, int height);

private:
    // The patch window built under the engine lock (OnResourcesLoaded).
    void BuildPatchWindow(bool rescale);
    // Writes this engine's timing into the calling thread's timing words (HostTiming.h).
    void PublishTiming();
    void ForEachProgram(void (*fn)(CInstrument*));
    // Suspend and Resume: Reset with the render held off and the engine lock taken (main thread).
    void ResetHeldOff();
    // The current slot's box and patch, re-read from the bank.
    CInstrument* CurrentSlotInstrument();
    void SetSlotLock(int value);
    template <bool kAdd>
    bool Render(float** outputs, int frames, int channels);
    // Takes the pending load (engine lock held meanwhile): the program, the state (the caller's),
    // the bank the state names and who asked for it.
    int TakePendingLoad(CStorage** state, LoadOrigin* origin = nullptr, int* stateBank = nullptr);
    // A host program change the idle took and handed to the view as its load command, until
    // the view records it again or declines it (-1: none). Engine lock.
    std::atomic<int> m_iHostProgramAtView{-1};
    // What a state save answers while the host's own load waits for the editor: the pending
    // state's data, or the pending program of the selected bank read from its file (1; 0 when
    // the storage could not take it). -1 when no host load waits (or its program cannot be
    // read): the current patch is saved. Engine lock held, render held off.
    int SavePendingHostLoad(CStorage* storage, int* bankIndex, int* program);
    // Takes the pending load when it is a host's program change without a state that the view
    // has not had yet: its program, else -1 (nothing taken).
    int TakeHostProgramChange();
    // Records a program as the pending load, the engine lock held.
    void RecordPendingProgram(int program, LoadOrigin origin);

    // The host's timing as this engine last received it: written by the timing setters on the
    // audio thread, published by every entry that renders or computes with it (relaxed atomics:
    // a load on the main thread reads whole values, the audio thread pays plain stores).
    std::atomic<int> m_iSampleRate{kDefaultSampleRate};
    std::atomic<float> m_fStepLength{DefaultStepLength(kDefaultSampleRate, kDefaultTempo)};
    std::atomic<double> m_dSongPosition{0.0};
    std::atomic<double> m_dBeatsPerBlock{0.0};
    std::atomic<int> m_iBlockLength{0};
    std::atomic<int> m_iTempo{kDefaultTempo};
    std::atomic<int> m_iOfflineRender{0};

    // Process calls ended (SetProcessing(false)), for WaitForBlockEnd.
    std::atomic<uint32_t> m_uBlocksEnded{0};
    // Host parameter writes in progress on the render's thread (SetParameter). A host hands
    // parameter changes over on its audio thread outside the announced render: a writer raises
    // this word before it asks whether the engine is busy, and whoever raises the busy counter
    // (loads, state saves, patch edits, the editor's release) or the write hold waits for it to
    // clear, as for the processing flag.
    std::atomic<int> m_iParamWriters{0};
    // Host reads in progress (BeginHostRead). A host asks for parameter values, names and
    // value texts, the program number and the MPE bend range (and hands over the MPE settings)
    // on any of its threads, and they walk the current patch, which a load replaces and deletes. A reader first looks at the
    // busy counter alone and answers at once when it is raised (so readers looping on many
    // threads never keep a waiting loader from seeing this word drain); otherwise it raises
    // this word, asks IsBusy and walks the patch only when the engine is not busy. Whoever
    // raises the busy counter waits for this word to clear before it replaces or deletes what
    // a read walks (the patch, its automation slots and their targets, the patch window IsBusy
    // looks at). The write hold does not wait for it: readers do not look at the hold.
    std::atomic<int> m_iHostReaders{0};
    // Raised while the editor binds its controls to the patch (HoldParameterWrites): host
    // parameter writes that come meanwhile are dropped, as during a load.
    std::atomic<int> m_iParamHold{0};
    // Editor edits not yet taken by the shell (NoteEdit, TakeEditCount).
    std::atomic<int> m_iEditCount{0};

    bool m_bUsable;
    bool m_bListed;   // joined the instance list
    bool m_bCounted;   // raised the shared-table counter
    bool m_bShutDown;
};

// What the exports CreateSynth and DestroySynth do. KSynthCreate makes an engine for the
// host services and data folder, selects program 1 and returns it; null when the process
// already runs the most engines it can (100) or memory is short. KSynthDestroy shuts the
// engine down and frees it (null is ignored).
KSynth_Interface* KSynthCreate(KServer_Interface* server, const char* dataPath);
void KSynthDestroy(KSynth_Interface* synth);

// The process-wide instance list (at most 100 engines) and the shared-table counter.
int EngineInstanceCount();
int SharedTableUsers();
