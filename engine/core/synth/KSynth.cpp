#include "KSynth.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define MERVANE_HAVE_MXCSR 1
#endif

#include "InstrumentBank.h"
#include "Box.h"
#include "CReg.h"
#include "EditorSettings.h"
#include "EngineInstances.h"
#include "EngineLock.h"
#include "EventControl.h"
#include "HostTiming.h"
#include "Instrument.h"
#include "KServer_Interface.h"
#include "MidiEvents.h"
#include "MsgBox.h"
#include "Param.h"
#include "PatchView.h"
#include "PatchBoxes.h"
#include "Platform.h"
#include "VoicesAhead.h"
#include "SignalBuffer.h"
#include "Storage.h"
#include "Tables.h"
#include "Layout.h"
#include "ResourceShared.h"

const char* const kSynthVersion = "2.025";
char g_szDataPath[kDataPathSize];
// Set by the "NotePitch" module when it is part of the library.
void (*g_pfnSetMpeBendRange)(CMachine*, int) = nullptr;
int (*g_pfnGetMpeBendRange)(CMachine*) = nullptr;

namespace {

// Guards the instance list and the shared-table counter: engines may be created and destroyed
// on several threads of a host at once. Never taken on the audio thread.
std::mutex s_instanceLock;
int s_sharedTableUsers = 0;
int s_sharedInt = 0;

// The processor's floating-point mode bits flush-to-zero (0x8000) and denormals-are-zero (0x40).
constexpr unsigned kFlushDenormals = 0x8040;

constexpr int kDefaultMpeBendRange = 48;
constexpr int kMaxMpeBendRange = 96;

// Bounded copy: at most max characters and a terminator.
void CopyText(char* out, size_t size, const char* text)
{
    if (!out || size == 0) return;
    std::snprintf(out, size, "%s", text ? text : "");
}

bool SlotHasProgram(CInstrumentBox* box)
{
    return box && box->GetInstrument();
}

// How long no block must have ended before the editor's idle takes the render as stopped.
constexpr uint64_t kRenderStoppedNs = 500000000;

// A mark of the calling thread: its address tells threads apart without asking the system.
thread_local char t_threadMark;

// The normalised position of a value in a parameter's range, 0 for an empty range (never a NaN).
float NormalisedValue(const CParam* p, float value)
{
    const float range = p->m_fMax - p->m_fMin;
    if (!(range != 0.0f) || !std::isfinite(range)) return 0.0f;
    const float t = (value - p->m_fMin) / range;
    return std::isfinite(t) ? t : 0.0f;
}

// The normalised value of a parameter.
float Normalised(const CParam* p)
{
    return NormalisedValue(p, p->m_fValue);
}

}   // namespace

KSynth_Interface* KSynthCreate(KServer_Interface* server, const char* dataPath)
{
    KSynth* synth = new (std::nothrow) KSynth;
    if (!synth) return nullptr;
    synth->m_pServer = server;
    synth->Init(dataPath);
    if (!synth->IsUsable()) {
        synth->Shutdown();
        delete synth;
        return nullptr;
    }
    synth->SelectProgram(1);
    return synth;
}

void KSynthDestroy(KSynth_Interface* synth)
{
    if (!synth) return;
    KSynth* engine = static_cast<KSynth*>(synth);
    engine->Shutdown();
    delete engine;
}

int EngineInstanceCount()
{
    std::lock_guard<std::mutex> guard(s_instanceLock);
    return g_iEngineInstanceCount;
}

int SharedTableUsers()
{
    std::lock_guard<std::mutex> guard(s_instanceLock);
    return s_sharedTableUsers;
}

// ---------------------------------------------------------------------------------------
// Construction and the exports' helpers.

KSynth::KSynth()
    : m_pServer(nullptr), m_iVectorLevel(3), m_iPendingProgram(-1), m_pPendingState(nullptr), m_iProcessing(0),
      m_iBusy(0), m_uEditorFlags(0), m_pParent(nullptr), m_uEditorKind(0), m_pGUI(nullptr), m_bEditorOption(0),
      m_iStartSimplex(0), m_bInIdle(0), m_bResourcesReady(0), m_pBank(nullptr), m_pCurrentBox(nullptr),
      m_pInstrument(nullptr), m_bDisplayFlag(0), m_pPatchWindow(nullptr), m_bResetPending(0), m_uMpe(0),
      m_bUsable(false), m_bListed(false), m_bCounted(false), m_bShutDown(false)
{
    m_rcEditor[0] = m_rcEditor[1] = m_rcEditor[2] = m_rcEditor[3] = 0;
    m_szHostVersion[0] = 0;
    m_szHostName[0] = 0;
    for (std::atomic<uint32_t>& value : m_uHostWrite) value.store(0, std::memory_order_relaxed);
    for (std::atomic<uint64_t>& bits : m_uHostWritesWaiting) bits.store(0, std::memory_order_relaxed);
}

KSynth::~KSynth() {}

void KSynth::Init(const char* dataPath)
{
    if (m_bListed) return;   // once per engine
    m_pBank = nullptr;
    m_pParent = nullptr;
    m_pPatchWindow = nullptr;
    const char* path = dataPath ? dataPath : "";
    {
        // Hosts create engines on several threads at once: the process-wide data folder, the
        // settings folder and the resource manager are set up under the instance lock, and the
        // data folder is written only when it changes (every engine of a host shares one).
        std::lock_guard<std::mutex> guard(s_instanceLock);
        if (!AddEngineInstance(this)) {
            MsgBox(MB_OK, "Unable to start another engine: at most %d can run in one process", kMaxEngineInstances);
            return;
        }
        m_bListed = true;
        // The shared tables are built once per process, by the first engine.
        if (!g_LookupTables.IsBuilt() && !g_LookupTables.Build()) {
            MsgBox(MB_OK, "Unable to start the engine: out of memory");
            return;
        }
        ++s_sharedTableUsers;
        m_bCounted = true;
        if (std::strcmp(g_szDataPath, path) != 0) CopyText(g_szDataPath, sizeof g_szDataPath, path);
        if (std::strcmp(CReg::GetFolder(), path) != 0) {
            // Settings of another data folder: what was posted goes there, then this folder's
            // file is read by the next accessor.
            if (CReg::GetCount() > 0 || CReg::IsChanged()) CReg::Flush();
            CReg::SetFolder(path);
            CReg::Unload();
        }
        InitResourceManager();
    }
    m_pBank = new CInstrumentBank;   // 64-byte aligned through the module base
    if (!m_pBank) {
        MsgBox(MB_OK, "Unable to start the engine: out of memory");
        return;
    }
    m_bDisplayFlag = 1;
    m_bResetPending = 1;
    CopyText(m_pBank->m_szDataPath, sizeof m_pBank->m_szDataPath, path);
    m_bUsable = true;
}

void KSynth::TendVoiceClonesFromIdle()
{
    // The clones taken at the last pass were retired by blocks that began before it: they may go
    // once no block ran then or the one that ran has ended. Nothing rendered depends on this.
    const bool ended = !m_bTendSawBlock || m_uBlocksEnded.load() != m_uTendBlocksEnded;
    TendVoiceClones(m_pInstrument.load(), ended);
    m_uTendBlocksEnded = m_uBlocksEnded.load();
    m_bTendSawBlock = m_iProcessing.load() != 0;
}

void KSynth::Shutdown()
{
    if (m_bShutDown) return;
    m_bShutDown = true;
    DebugPrintShowQueued();   // what the render reported since the last idle
    CloseEditor();
    RemoveResourceInstanceCallback(this);
    delete m_pPendingState.exchange(nullptr);   // none is left once the editor has closed
    m_pInstrument = nullptr;
    m_pCurrentBox = nullptr;
    delete m_pBank;
    m_pBank = nullptr;
    std::lock_guard<std::mutex> guard(s_instanceLock);
    if (m_bListed) RemoveEngineInstance(this);
    m_bListed = false;
    if (m_bCounted) {
        m_bCounted = false;
        if (--s_sharedTableUsers == 0) {
            g_LookupTables.Free();
            FreeResourceBitmaps();
        }
    }
}

int KSynth::GetInstances(KSynth** list)
{
    std::lock_guard<std::mutex> guard(s_instanceLock);
    const int n = g_iEngineInstanceCount;
    if (list)
        for (int i = 0; i < n; ++i) list[i] = g_pEngineInstances[i];
    return n;
}

// ---------------------------------------------------------------------------------------
// Small slots.

void KSynth::SetGUI(KGUI* gui)
{
    m_pGUI = gui;
}
KGUI* KSynth::GetGUI()
{
    return m_pGUI;
}
KGUI* KSynth::GetGUIForward()
{
    return GetGUI();
}
int KSynth::TakeEditCount()
{
    return m_iEditCount.exchange(0);
}

void KSynth::NoteEdit()
{
    m_iEditCount.fetch_add(1);
}
void KSynth::SetEditorFlags(uint32_t flags)
{
    m_uEditorFlags = flags;
}
uint32_t KSynth::GetEditorFlags()
{
    return m_uEditorFlags;
}
void KSynth::SetSharedInt(int value)
{
    s_sharedInt = value;
}
int KSynth::GetSharedInt()
{
    return s_sharedInt;
}
bool KSynth::IsEditorOpen()
{
    return m_pParent != nullptr;
}
void* KSynth::GetParentWindow()
{
    return m_pParent;
}
uint32_t KSynth::GetEditorKind()
{
    return m_uEditorKind;
}
void KSynth::GetVersion(char* buffer)
{
    CopyText(buffer, kSynthVersionSize, kSynthVersion);
}
bool KSynth::ToggleDisplayFlag()
{
    return (m_bDisplayFlag = m_bDisplayFlag ? 0 : 1) != 0;
}
void KSynth::GetParameterLabel(int, char* buffer)
{
    if (buffer) buffer[0] = 0;
}

// ---------------------------------------------------------------------------------------
// Busy protocol.

void KSynth::RaiseOrLower(std::atomic<int>& counter, bool on, bool readersToo)
{
    if (on) {
        counter.fetch_add(1);
        if (readersToo)
            WaitForHostCalls();
        else
            WaitForParamWriters();
    } else {
        counter.fetch_sub(1);
    }
}

void KSynth::SetBusy(bool on)
{
    RaiseOrLower(m_iBusy, on, true);
}

void KSynth::HoldParameterWrites(bool on)
{
    RaiseOrLower(m_iParamHold, on, false);
}

void KSynth::WaitForParamWriters()
{
    while (m_iParamWriters.load() != 0) KSleepMs(1);
}

void KSynth::WaitForHostCalls()
{
    while (m_iParamWriters.load() != 0 || m_iHostReaders.load() != 0) KSleepMs(1);
}

bool KSynth::BeginHostRead()
{
    // The busy counter alone first: IsBusy may look at the patch window, which the editor's
    // release frees once the counted users have left, and a reader not yet counted is not
    // waited for. The second question comes after the read is counted (sequentially consistent
    // words, as for a write): either the loader sees the reader and waits, or the reader sees
    // the loader and stays out.
    if (m_iBusy.load() > 0) return false;
    m_iHostReaders.fetch_add(1);
    if (!IsBusy()) return true;
    m_iHostReaders.fetch_sub(1);
    return false;
}

void KSynth::EndHostRead()
{
    m_iHostReaders.fetch_sub(1);
}

bool KSynth::SetProcessing(bool on)
{
    m_iProcessing.store(on ? 1 : 0);
    if (!on) m_uBlocksEnded.fetch_add(1);
    return true;
}

void KSynth::WaitForBlockEnd()
{
    if (m_iProcessing.load() == 0) return;
    const uint32_t ended = m_uBlocksEnded.load();
    while (m_iProcessing.load() != 0 && m_uBlocksEnded.load() == ended) KSleepMs(1);
}

void KSynth::BeginLoad()
{
    // What the load has to say waits for the editor's idle (MsgBoxShowQueued there).
    MsgBoxHoldBegin();
    m_iBusy.fetch_add(1);
    while (m_iProcessing.load() != 0) KSleepMs(1);
    WaitForHostCalls();
}

void KSynth::EndLoad()
{
    m_iBusy.fetch_sub(1);
    MsgBoxHoldEnd();
}

// ---------------------------------------------------------------------------------------
// Programs.

CInstrument* KSynth::Activate(CInstrumentBox* box)
{
    m_pCurrentBox = box;
    CInstrument* inst = box ? box->GetInstrument() : nullptr;
    if (inst) {
        inst->m_bEditorAttached = m_bResourcesReady.load(std::memory_order_relaxed);
        inst->m_pBank = m_pBank;
        inst->m_uMpe = uint64_t(m_uMpe);
        if (inst->m_pEvents) inst->m_pEvents->Clear();
        g_iVectorLevel = m_iVectorLevel;
    }
    m_pInstrument.store(inst, std::memory_order_release);
    return inst;
}

CInstrument* KSynth::SelectProgram(int n)
{
    if (n < 1 || n > kProgramSlots || !m_pBank) return nullptr;
    PublishTiming();
    // Written only when it changes: the shells select slot 1 before every block on the audio
    // thread, while the main thread reads the current slot.
    if (m_pBank->m_iCurrent != n - 1) m_pBank->m_iCurrent = n - 1;
    // An empty slot gives no patch: the blocks render silence until a program is loaded.
    return Activate(m_pBank->m_pSlots[n - 1]);
}

CInstrument* KSynth::CurrentSlotInstrument()
{
    if (!m_pBank) return nullptr;
    CInstrumentBox* box = m_pBank->GetCurrentBox();
    return box ? box->GetInstrument() : nullptr;
}

CInstrument* KSynth::MakeEmptyProgram()
{
    CInstrumentBox* box = m_pBank->NewInstrumentBox();
    CInstrument* inst = box ? box->GetInstrument() : nullptr;
    if (inst) inst->CreateDefaultPatch(0);   // an Output box at (40, 16) cells
    return Activate(box);
}

bool KSynth::LoadFromBank(int bankIndex, int program)
{
    CInstrumentBox* box = program >= 0 ? m_pBank->LoadBankPatch(bankIndex, program) : nullptr;
    if (!box) {
        MakeEmptyProgram();
        return false;
    }
    Activate(box);
    return true;
}

bool KSynth::LoadFromState(int bankIndex, int program, CStorage* storage)
{
    CInstrumentBox* box = m_pBank->LoadBankPatchFrom(bankIndex, program, storage);
    if (!box) return false;
    Activate(box);
    return true;
}

void KSynth::SetSlotLock(int value)
{
    if (m_pBank && SlotHasProgram(m_pBank->GetCurrentBox())) m_pBank->SetProgramLock(value);
}

void KSynth::TakeReport(int program, ProgramReport& report, bool replaced)
{
    CInstrument* inst = m_pInstrument;
    // A report that a newer one overtakes is dropped, so whatever advances the serial is sent:
    // a slot left without a program still reports (the shell reads its empty table), and a load
    // that replaced nothing leaves an older report, still true, to be sent.
    report.serial = replaced ? m_uLoads.fetch_add(1) + 1 : m_uLoads.load();
    report.send = m_pServer != nullptr;
    report.hasValues = inst != nullptr;
    report.program = inst ? program : -1;
    if (!inst) return;
    for (int i = 0; i < kHostParameters; ++i) {
        CParam* own = inst->m_Controls[i].m_pParam;
        report.values[i] = own ? Normalised(own) : 0.0f;
    }
}

void KSynth::SendReport(const ProgramReport& report)
{
    if (!report.send || !m_pServer) return;
    // A load that completed after this one (on another thread) reports itself: this report
    // would only tell the shell of a program that has gone.
    if (report.serial != m_uLoads.load()) return;
    EngineLockCheckShellCall("the program report");
    if (report.program >= 0) m_pServer->ForceProgramChange(report.program, report.program);
    if (report.edits && report.hasValues)
        for (int i = 0; i < kHostParameters; ++i) m_pServer->PerformEdit(i, report.values[i]);
    m_pServer->UpdateDisplay();
}

void KSynth::PublishTiming()
{
    const int rate = m_iSampleRate.load(std::memory_order_relaxed);
    g_iSampleRate = rate;
    g_iSampleRate2 = rate;
    g_fStepLength = m_fStepLength.load(std::memory_order_relaxed);
    g_dSongPosition = m_dSongPosition.load(std::memory_order_relaxed);
    g_dBeatsPerBlock = m_dBeatsPerBlock.load(std::memory_order_relaxed);
    g_iBlockLength = m_iBlockLength.load(std::memory_order_relaxed);
    g_iTempo = m_iTempo.load(std::memory_order_relaxed);
    g_iOfflineRender = m_iOfflineRender.load(std::memory_order_relaxed);
    g_iVectorLevel = m_iVectorLevel;
}

int KSynth::LoadProgram(int, int program)
{
    if (!m_pBank || program < 0) return 0;
    PublishTiming();
    BeginLoad();
    EngineLockTake();
    TakeHeldOffHostWrites();
    m_pInstrument = nullptr;
    bool loaded = true;
    bool pending = false;
    if (m_pParent && m_pPatchWindow) {
        // The open editor completes the load at its next idle call and repaints then (the
        // loader's thread leaves the window alone: it may be another than the editor's).
        // A state the host restored before and that the editor has not loaded yet is older than
        // this program change: it goes, or it would be loaded under this program's number.
        delete m_pPendingState.exchange(nullptr);
        m_iPendingBank = -1;
        RecordPendingProgram(program, kLoadByHostProgram);
        pending = true;
    } else {
        // The program is read from the bank selected now, which another thread may have
        // selected since the caller asked which one it was: the patch records that one.
        loaded = LoadFromBank(m_pBank->m_iBankIndex, program);
        m_iPendingProgram = -1;
    }
    ProgramReport report;
    if (!pending) TakeReport(loaded ? program : -1, report);
    EndLoad();
    EngineLockRelease();
    SendReport(report);
    return loaded ? 1 : 0;
}

int KSynth::CompleteEditorLoad(int program, CStorage* state, int stateBank, ProgramReport& report)
{
    if (!m_pBank) {
        delete state;
        return 0;
    }
    PublishTiming();
    BeginLoad();
    EngineLockTake();
    if (state) SetSlotLock(1);
    m_pInstrument = nullptr;
    bool loaded;
    if (state) {
        // The state's patch comes from the bank its host named, not from one selected since.
        loaded = LoadFromState(stateBank >= 0 ? stateBank : int(m_pBank->m_iBankIndex), program, state);
        if (!loaded) Activate(m_pBank->GetCurrentBox());
        delete state;
    } else {
        loaded = LoadFromBank(m_pBank->m_iBankIndex, program);
    }
    // The slot's lock word and the report are dealt with before the render may resume. A state
    // that could not be read left the patch as it was.
    SetSlotLock(0);
    TakeReport(loaded ? program : -1, report, loaded || !state);
    EndLoad();
    EngineLockRelease();
    return loaded ? 1 : 0;
}

void KSynth::RecordPendingProgram(int program, LoadOrigin origin)
{
    m_iPendingProgram = program;
    m_uPendingOrigin = origin;
}

void KSynth::RequestEditorLoad(int program)
{
    if (program < 0) return;
    EngineLockTake();
    m_iHostProgramAtView = -1;
    if (HasPendingState()) {
        // The pending host state wins with its own program number: recorded here, this
        // program's number would go with the state's data.
        EngineLockRelease();
        return;
    }
    // The host's program change comes back here as the view's load command, which the idle
    // hands it (TakeHostProgramChange): it stays the host's. Any other is the user's.
    const LoadOrigin origin = m_uPendingOrigin.load() == kLoadByHostProgram && m_iPendingProgram.load() == -1
        ? kLoadByHostProgram
        : kLoadByUser;
    RecordPendingProgram(program, origin);
    EngineLockRelease();
}

int KSynth::TakePendingLoad(CStorage** state, LoadOrigin* origin, int* stateBank)
{
    EngineLockTake();
    const int program = m_iPendingProgram.exchange(-1);
    *state = m_pPendingState.exchange(nullptr);
    const int bank = m_iPendingBank.exchange(-1);
    if (stateBank) *stateBank = bank;
    m_iHostProgramAtView = -1;
    const LoadOrigin by = LoadOrigin(m_uPendingOrigin.exchange(kLoadByUser));
    if (origin) *origin = by;
    EngineLockRelease();
    return program;
}

void KSynth::CancelPendingLoad()
{
    CStorage* state = nullptr;
    TakePendingLoad(&state);
    delete state;
}

int KSynth::TakeHostProgramChange()
{
    if (m_uPendingOrigin.load() != kLoadByHostProgram || m_iPendingProgram.load() < 0) return -1;
    EngineLockTake();
    int program = -1;
    // The origin stays: the view's load command records the program again as the host's. Until
    // it does, a state save still answers this program.
    if (m_uPendingOrigin.load() == kLoadByHostProgram && !HasPendingState()) program = m_iPendingProgram.exchange(-1);
    m_iHostProgramAtView = program;
    EngineLockRelease();
    return program;
}

void KSynth::RunPendingLoad(CPatchView* view)
{
    if (m_iPendingProgram.load() == -1 && !HasPendingState()) return;
    // The engine lock is held from taking the pending load until the patch is in the slot
    // (the view's PatchWillChange joins it and PatchChanged leaves it): a state save on another
    // thread answers the pending load or the loaded patch, never the one being replaced.
    EngineLockTake();
    CStorage* state = nullptr;
    LoadOrigin origin = kLoadByUser;
    int stateBank = -1;
    const int program = TakePendingLoad(&state, &origin, &stateBank);
    if (program < 0 && !state) {
        EngineLockRelease();
        return;
    }
    const bool whole = state != nullptr;
    if (view && !view->PatchWillChange(program, whole)) {
        EngineLockRelease();
        delete state;
        return;
    }
    ProgramReport report;
    const int loaded = CompleteEditorLoad(program, state, stateBank, report);
    EngineLockRelease();
    report.edits = origin == kLoadByUser;
    if (view) view->PatchChanged(program, loaded != 0, whole);
    // The host hears of the program once the load is whole: the view has rebuilt itself and
    // left its edit lock, so that what the shell reads back (the parameters' names and values)
    // is the new program's and not the busy answers of the load. The engine lock is not held:
    // another thread's save or load goes on meanwhile.
    SendReport(report);
}

CInstrumentBox* KSynth::NewEditorProgram(int type)
{
    if (!m_pBank) return nullptr;
    PublishTiming();
    BeginLoad();
    EngineLockTake();
    m_pInstrument = nullptr;
    CInstrumentBox* old = m_pBank->GetCurrentBox();
    const int program = old && old->GetInstrument() ? old->GetInstrument()->m_iProgram : m_pBank->m_iCurrent;
    CInstrumentBox* box = nullptr;
    if (type < 0) {
        m_pBank->SetCurrentBox(nullptr);
    } else if ((box = m_pBank->NewInstrumentBox()) != nullptr) {
        CInstrument* inst = box->GetInstrument();
        inst->CreateDefaultPatch(type);
        inst->m_iProgram = program;
    }
    Activate(box);
    EndLoad();
    EngineLockRelease();
    return box;
}

CStorage* KSynth::SetChunk(int bankIndex, int program, CStorage* storage)
{
    if (!storage) return nullptr;
    if (!m_pBank) {
        delete storage;
        return nullptr;
    }
    PublishTiming();
    BeginLoad();
    // The current slot is read under the lock: a load on another thread may replace it.
    EngineLockTake();
    SetSlotLock(1);
    TakeHeldOffHostWrites();
    m_pInstrument = nullptr;
    bool loaded = false;
    bool handed = false;
    // A bank the host names that no bank index can be is the bank selected now.
    if (bankIndex < 0 || bankIndex >= kMaxBanks) bankIndex = m_pBank->m_iBankIndex;
    if (m_pParent && m_pPatchWindow) {
        // The open editor loads the state (and repaints) at its next idle call; the newer
        // state wins. Until then a state save answers this state (SavePendingHostLoad).
        CStorage* older = m_pPendingState.exchange(storage);
        if (older != storage) delete older;
        m_iPendingBank = bankIndex;
        RecordPendingProgram(program, kLoadByHostState);
        m_iHostProgramAtView = -1;
        handed = true;
    } else {
        // Without a patch window nothing else could load the state later: it is restored now.
        loaded = LoadFromState(bankIndex, program, storage);
        if (!loaded) {
            Activate(m_pBank->GetCurrentBox());
        }
        delete storage;
    }
    // The slot's lock word and the report are dealt with before the render may resume.
    SetSlotLock(0);
    ProgramReport report;
    if (!handed && loaded) TakeReport(program, report);
    EndLoad();
    EngineLockRelease();
    if (!handed && loaded && m_pServer) m_pServer->UpdateDisplay();
    SendReport(report);
    return nullptr;
}

int KSynth::GetChunk(int, int, CStorage* storage)
{
    return GetCurrentChunk(storage, nullptr, nullptr);
}

int KSynth::GetCurrentChunk(CStorage* storage, int* bankIndex, int* program)
{
    if (!storage || !m_pBank) return 0;
    PublishTiming();
    // Saving walks the live patch, whose modules the audio thread renders (and some of which
    // touch their own fields while they save): the render is held off for the save as for a
    // load (busy counter up, then wait until the processing flag is clear), and the engine lock
    // keeps a load on another thread from freeing the program being saved. A host call that
    // comes in meanwhile renders silence, as during a load. The bank and the program number are
    // read under the same lock and are those of the patch saved: its number, and the bank it was
    // loaded from (a bank selected since, by the editor or by a restore whose patch has not
    // replaced this one yet, holds another program under that number).
    BeginLoad();
    EngineLockTake();
    // What the host wrote before it asked for the state is in the state.
    TakeHeldOffHostWrites();
    // A state or program the host set last and the editor has not loaded yet is what the host
    // gets back, not the patch it replaces.
    const int pending = SavePendingHostLoad(storage, bankIndex, program);
    if (pending >= 0) {
        EndLoad();
        EngineLockRelease();
        return pending;
    }
    CInstrumentBox* box = m_pBank->GetCurrentBox();
    const bool saved = SlotHasProgram(box);
    if (saved) {
        storage->WriteObject(box);
        if (bankIndex) *bankIndex = m_pBank->m_iLoadedBank >= 0 ? m_pBank->m_iLoadedBank : m_pBank->m_iBankIndex;
        if (program) *program = box->GetInstrument()->m_iProgram;
    }
    EndLoad();
    EngineLockRelease();
    return saved ? 1 : 0;
}

namespace {

// Appends the bytes a storage holds from its position on (an image nothing has read yet): false
// when the copy could not be made whole.
bool CopyImage(CStorage* to, const CStorage& from)
{
    const uint64_t size = from.Remaining();
    if (size > kStorageMaxSize || (size > 0 && !from.m_pBuffer)) return false;
    const uint64_t start = to->m_nPos;
    if (size > 0) to->WriteBytes(from.m_pBuffer + from.m_nPos, size);
    return to->m_nPos == start + size;
}

}   // namespace

int KSynth::SavePendingHostLoad(CStorage* storage, int* bankIndex, int* program)
{
    const int pending = m_iPendingProgram.load();
    if (CStorage* state = m_pPendingState.load()) {
        // Its bytes as the host gave them: nothing has read the state yet.
        if (!CopyImage(storage, *state)) return 0;
        const int bank = m_iPendingBank.load();
        if (bankIndex) *bankIndex = bank >= 0 ? bank : int(m_pBank->m_iBankIndex);
        if (program) *program = pending;
        return 1;
    }
    // A host program change, pending or handed to the view: the program's file in the bank
    // selected now, which the load will read. One the view asks the person about (a load into
    // the shown sub-patch) may never load whole: meanwhile the patch playing is saved.
    int hostProgram = m_uPendingOrigin.load() == kLoadByHostProgram ? pending : -1;
    if (hostProgram < 0 && MsgBoxModalDepth(m_pGUI) == 0) hostProgram = m_iHostProgramAtView.load();
    if (hostProgram < 0) return -1;
    CStorage file;
    if (!m_pBank->ReadProgramFile(hostProgram, &file)) return -1;
    if (!CopyImage(storage, file)) return 0;
    if (bankIndex) *bankIndex = m_pBank->m_iBankIndex;
    if (program) *program = hostProgram;
    return 1;
}

CStorage* KSynth::NewStorage()
{
    return new (std::nothrow) CStorage;
}

void KSynth::DeleteStorage(CStorage* storage)
{
    delete storage;
}

void KSynth::FillStorage(CStorage* storage, const void* data, int size)
{
    if (!storage) return;
    if (!data || size < 0) size = 0;
    static const unsigned char kNothing[1] = {0};
    storage->SetBuffer(size > 0 ? data : kNothing, unsigned(size));
}

void KSynth::LoadPatchDir(int bankIndex, const char* bankName)
{
    if (!m_pBank || !bankName) return;
    // Loads and state saves on other threads read the folder, the names and the index, and so
    // do the program-name reads: they are rewritten together under the engine lock.
    KEngineLockGuard hold;
    m_pBank->m_iBankIndex = bankIndex;
    m_pBank->SetBankIndexPath(bankName);
}

int KSynth::GetBank()
{
    return m_pBank ? m_pBank->m_iBankIndex : -1;
}

const char* KSynth::GetProgramName(int index)
{
    static const char* const kEmpty = "<empty>";
    static const char* const kFree = "<free>";
    if (!m_pBank) return kEmpty;
    if (index < 0 || index >= kProgramNameEntries) return "";
    // A bank selection or a load on another thread rewrites the names and replaces the current
    // box: the answer is a copy taken under the engine lock, the calling thread's own (valid
    // until its next call).
    static thread_local char t_name[128];
    static_assert(sizeof t_name >= size_t(kPatchNameSize) && sizeof t_name >= size_t(kPatchBoxNameSize) &&
                      sizeof t_name >= size_t(kProgramNameSize),
                  "a program name fits the copy");
    KEngineLockGuard hold;
    // Separators ("-") are menu lines, not programs: count those up to the position.
    int s = 0;
    for (int k = 0; k <= index + s && k < kProgramNameEntries; ++k)
        if (std::strcmp(m_pBank->m_szNames[k], "-") == 0) ++s;
    CInstrumentBox* box = m_pBank->GetCurrentBox();
    CInstrument* inst = box ? box->GetInstrument() : nullptr;
    const char* name = nullptr;
    if (inst && inst->m_iProgram >= 0 && s + inst->m_iProgram == index)
        name = box->GetPatchName();
    else
        name = m_pBank->m_szNames[index][0] ? m_pBank->m_szNames[index] : kFree;
    CopyText(t_name, sizeof t_name, name);
    return t_name;
}

int KSynth::CopyProgramNames(char* out, int count, int size)
{
    if (!out || count < 1 || size < 1) return 0;
    const size_t bytes = size_t(size);
    if (!m_pBank) {
        for (int i = 0; i < count; ++i) CopyText(out + size_t(i) * bytes, bytes, "<empty>");
        return count;
    }
    // One read of the list and of the current patch: a bank selection or a load on another
    // thread rewrites them.
    KEngineLockGuard hold;
    CInstrumentBox* box = m_pBank->GetCurrentBox();
    CInstrument* inst = box ? box->GetInstrument() : nullptr;
    const int current = inst ? inst->m_iProgram : -1;
    int written = 0;
    for (int k = 0; k < kProgramNameEntries && written < count; ++k) {
        const char* entry = m_pBank->m_szNames[k];
        if (std::strcmp(entry, "-") == 0) continue;
        const char* name = current >= 0 && written == current ? box->GetPatchName() : entry[0] ? entry : "<free>";
        CopyText(out + size_t(written) * bytes, bytes, name);
        ++written;
    }
    return written;
}

void KSynth::SetProgramName(int index, const char* name)
{
    if (!m_pBank || !name || IsBusy()) return;
    if (index < 0 || index >= kProgramNameEntries) return;
    KEngineLockGuard hold;
    CopyText(m_pBank->m_szNames[index], kProgramNameSize, name);
}

void KSynth::SetBankName(int index, const char* name)
{
    if (index < 0 || index >= kMaxBanks || !name) return;
    // The installed-bank list is shared by every engine and shells register it from their own
    // threads: written under the instance lock, and only where it changes.
    std::lock_guard<std::mutex> guard(s_instanceLock);
    if (std::strncmp(g_szInstalledBanks[index], name, kBankNameSize - 1) != 0)
        CopyText(g_szInstalledBanks[index], kBankNameSize, name);
    if (g_iInstalledBankCount <= index) g_iInstalledBankCount = index + 1;
}

void KSynth::ForEachProgram(void (*fn)(CInstrument*))
{
    if (!m_pBank) return;
    for (int i = 0; i < kProgramSlots; ++i) {
        CInstrumentBox* box = m_pBank->m_pSlots[i];
        CInstrument* inst = box ? box->GetInstrument() : nullptr;
        if (inst) fn(inst);
    }
}

void KSynth::Reset()
{
    PublishTiming();
    ForEachProgram([](CInstrument* p) { p->ResetAll(); });
}
void KSynth::Suspend()
{
    ResetHeldOff();
}
void KSynth::Resume()
{
    ResetHeldOff();
}
void KSynth::ResetHeldOff()
{
    if (!m_pBank) return;
    // A host (de)activates or bypasses the plug-in on its main thread while a block may run and
    // while a load or restore on another of its threads replaces programs: every program is
    // reset with the render held off and under the engine lock, as a load runs.
    PublishTiming();
    BeginLoad();
    EngineLockTake();
    ForEachProgram([](CInstrument* p) { p->ResetAll(); });
    EndLoad();
    EngineLockRelease();
}
void KSynth::TransportStart()
{
    PublishTiming();
    ForEachProgram([](CInstrument* p) { p->StartAll(); });
}
void KSynth::TransportStop()
{
    PublishTiming();
    ForEachProgram([](CInstrument* p) { p->StopAll(); });
}

// ---------------------------------------------------------------------------------------
// Host timing. Values a module could divide by are taken only when positive and finite. Each
// setter keeps the value as this engine's own and writes it into the calling thread's word.

void KSynth::SetSampleRate(int rate)
{
    if (rate <= 0) return;
    m_iSampleRate.store(rate, std::memory_order_relaxed);
    g_iSampleRate = rate;
    g_iSampleRate2 = rate;
}

void KSynth::SetStepLength(float samplesPerSixteenth)
{
    if (!std::isfinite(samplesPerSixteenth) || samplesPerSixteenth <= 0.0f) return;
    m_fStepLength.store(samplesPerSixteenth, std::memory_order_relaxed);
    g_fStepLength = samplesPerSixteenth;
}

void KSynth::SetSongPosition(double beatPosition, double beatsPerBlock)
{
    if (std::isfinite(beatPosition)) {
        m_dSongPosition.store(beatPosition, std::memory_order_relaxed);
        g_dSongPosition = beatPosition;
    }
    if (std::isfinite(beatsPerBlock)) {
        m_dBeatsPerBlock.store(beatsPerBlock, std::memory_order_relaxed);
        g_dBeatsPerBlock = beatsPerBlock;
    }
}

void KSynth::SetBlockLength(int frames)
{
    m_iBlockLength.store(frames, std::memory_order_relaxed);
    g_iBlockLength = frames;
}

void KSynth::SetTempo(int beatsPerMinute)
{
    if (beatsPerMinute <= 0) return;
    m_iTempo.store(beatsPerMinute, std::memory_order_relaxed);
    g_iTempo = beatsPerMinute;
}

// Usually from the host's main thread while nothing renders; the render publishes it at its
// next block.
void KSynth::SetOfflineRender(bool offline)
{
    m_iOfflineRender.store(offline ? 1 : 0, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------
// MPE.

void KSynth::SetMPE(bool enable, int value, int memberChannels)
{
    MpeSettings settings;
    settings.on = enable;
    settings.value = value;
    settings.channels = memberChannels;
    const uint64_t word = settings.Pack();
    m_uMpe = word;
    // From the shells' MIDI intake, outside the announced render, and from the editor: a block
    // may be running, which reads this word (a relaxed atomic) and copies it into the patch
    // it selects. While a load or edit runs the patch is left alone: the next activation (every
    // block's SelectProgram) copies the settings into the patch then current.
    if (!BeginHostRead()) return;
    if (CInstrument* inst = m_pInstrument) inst->m_uMpe = word;
    EndHostRead();
}

bool KSynth::GetMPE()
{
    return MpeSettings::Unpack(m_uMpe).on;
}

namespace {
template <class Fn>
void ForEachNotePitch(CInstrument* inst, Fn fn)
{
    if (!inst) return;
    for (int i = 0; i < inst->m_iBoxCount[kCatController] && i < kMaxCategoryBoxes; ++i) {
        CBox* box = inst->m_pBoxes[kCatController][i];
        if (!box) continue;
        for (int k = 0; k < box->m_iCount && k < kMaxBoxCandidates; ++k) {
            CMachine* m = box->m_pCandidates[k];
            if (m && m->m_pszType && std::strcmp(m->m_pszType, "NotePitch") == 0)
                if (!fn(m)) return;
        }
    }
}
}   // namespace

// Both come from the shells' MIDI intake on the host's audio or MIDI thread, outside the
// announced render: they walk the patch as a host read does.
void KSynth::SetMPEPitchBendRange(int semitones)
{
    if (!g_pfnSetMpeBendRange || !BeginHostRead()) return;
    const int range = semitones < kMaxMpeBendRange ? semitones : kMaxMpeBendRange;
    ForEachNotePitch(m_pInstrument, [range](CMachine* m) {
        g_pfnSetMpeBendRange(m, range);
        return true;
    });
    EndHostRead();
}

int KSynth::GetMPEPitchBendRange()
{
    int range = kDefaultMpeBendRange;
    if (!g_pfnGetMpeBendRange || !BeginHostRead()) return range;
    ForEachNotePitch(m_pInstrument, [&range](CMachine* m) {
        range = g_pfnGetMpeBendRange(m);
        return false;
    });
    EndHostRead();
    return range;
}

// ---------------------------------------------------------------------------------------
// The audio road.

void KSynth::QueueMidiEvent(uint8_t data1, uint8_t data2, int time, int status)
{
    CInstrument* inst = m_pInstrument;
    CMidiEvents* events = inst ? inst->m_pEvents : nullptr;
    if (!events) return;
    int count = events->m_iCount;
    if (count < 0) count = 0;
    if (count > kMaxQueuedEvents) count = kMaxQueuedEvents;
    MidiEvent& e = events->m_Events[count];
    e.data1 = data1;
    e.data2 = int8_t(data2);
    e.kind = ((status & 0xF0) == 0x90 || status == 0) ? int8_t(kMidiKindHostNote) : int8_t(kMidiKindHostOther);
    e.flags = 0;
    e.status = uint8_t(status);
    e.offset = time < 0 ? 0 : time > kEngineBlockFrames ? kEngineBlockFrames : time;
    // Once the block holds 1023 events, later ones overwrite the record past the last and are lost.
    events->m_iCount = count + 1 > kMaxQueuedEvents ? kMaxQueuedEvents : count + 1;
}

void KSynth::SetInputs(float** channels, int frames, int streams)
{
    CInstrument* inst = m_pInstrument;
    if (!inst || !channels || frames <= 0) return;
    if (frames > kEngineBlockFrames) frames = kEngineBlockFrames;
    if (streams < 0) streams = 0;
    if (streams > 2) streams = 2;
    inst->SetInputs(channels, frames, streams);
}

namespace {

// A rendered channel into a host's buffer: copied, or added to what the buffer holds (the
// engine's buffers are never the host's).
template <bool kAdd>
void WriteHostChannel(float* __restrict to, const float* __restrict from, int frames)
{
    if (kAdd) {
        for (int i = 0; i < frames; ++i) to[i] = to[i] + from[i];
    } else {
        std::memcpy(to, from, size_t(frames) * sizeof(float));
    }
}

}   // namespace

template <bool kAdd>
bool KSynth::Render(float** outputs, int frames, int channels)
{
    KAudioThreadScope audioThread;
    if (m_pRenderThread.load(std::memory_order_relaxed) != &t_threadMark)
        m_pRenderThread.store(&t_threadMark, std::memory_order_relaxed);
    PublishTiming();
    if (m_bResetPending) {
        Reset();
        m_bResetPending = 0;
    }
    if (frames <= 0 || !outputs) return true;
    float* left = channels >= 1 ? outputs[0] : nullptr;
    float* right = channels >= 2 ? outputs[1] : nullptr;
    if (frames > kEngineBlockFrames) {
        // Longer than one engine block: nothing is rendered.
        if (!kAdd) {
            if (left) std::memset(left, 0, size_t(frames) * sizeof(float));
            if (right) std::memset(right, 0, size_t(frames) * sizeof(float));
        }
        return true;
    }
#ifdef MERVANE_HAVE_MXCSR
    const unsigned savedMode = _mm_getcsr();
    if (m_iVectorLevel) _mm_setcsr(savedMode | kFlushDenormals);
#endif
    CInstrument* inst = m_pInstrument;
    if (inst && m_iParamHold.load() == 0 && __atomic_load_n(&inst->m_iLock, __ATOMIC_SEQ_CST) == 0)
        TakeHostWrites(inst);
    CSignalBuffer* out = inst ? inst->GetData(frames) : nullptr;
    const float* srcL = out ? out->m_pLeft : nullptr;
    const float* srcR = out ? (out->m_pRight ? out->m_pRight : out->m_pLeft) : nullptr;
    if (srcL) {
        // One channel after the other: a host that passes one buffer for both channels gets
        // the right channel (or the sum of both, added) in it, as frame by frame.
        if (left) WriteHostChannel<kAdd>(left, srcL, frames);
        if (right) WriteHostChannel<kAdd>(right, srcR, frames);
    } else if (!kAdd) {
        if (left) std::memset(left, 0, size_t(frames) * sizeof(float));
        if (right) std::memset(right, 0, size_t(frames) * sizeof(float));
    }
#ifdef MERVANE_HAVE_MXCSR
    if (m_iVectorLevel) _mm_setcsr(savedMode);
#endif
    return true;
}

bool KSynth::Process(float** outputs, int frames, int channels)
{
    return Render<false>(outputs, frames, channels);
}

bool KSynth::ProcessAccumulate(float** outputs, int frames, int channels)
{
    return Render<true>(outputs, frames, channels);
}

bool KSynth::IsOutputSilent()
{
    CInstrument* inst = m_pInstrument;
    CMachine* out = inst ? inst->GetOutputMachine() : nullptr;
    return out && out->m_pOutput && out->m_pOutput->m_bSilent;
}

// ---------------------------------------------------------------------------------------
// Host parameters: host parameter i is automation slot i of the current patch.

void KSynth::SetParameter(int index, float normalised)
{
    if (index < 0 || index >= kHostParameters || !std::isfinite(normalised)) return;
    if (normalised < 0.0f) normalised = 0.0f;
    if (normalised > 1.0f) normalised = 1.0f;
    if (m_pRenderThread.load(std::memory_order_relaxed) != &t_threadMark) {
        // Not the thread that renders (a host's controller or main thread): the value waits
        // for the render's next block, which applies it on its own thread. A later write to
        // the same slot replaces a value not yet taken.
        uint32_t bits;
        std::memcpy(&bits, &normalised, sizeof bits);
        m_uHostWrite[index].store(bits, std::memory_order_release);
        m_uHostWritesWaiting[index / 64].fetch_or(uint64_t(1) << (index % 64), std::memory_order_acq_rel);
        return;
    }
    // On the render's own thread, outside the block. Announced before the busy question, as a
    // render is: a load, save, edit or editor hold that begins after this point waits until
    // the write is over, and one that began before is seen here (the words are sequentially
    // consistent).
    m_iParamWriters.fetch_add(1);
    if (m_iParamHold.load() == 0 && !IsBusy()) {
        if (CInstrument* inst = CurrentSlotInstrument()) {
            PublishTiming();
            ApplyHostWrite(inst, index, normalised);
        }
    }
    m_iParamWriters.fetch_sub(1);
}

void KSynth::ApplyHostWrite(CInstrument* inst, int index, float normalised)
{
    inst->m_Controls[index].SetControlValue(normalised, nullptr);
    inst->NoteEdited();
}

void KSynth::TakeHostWrites(CInstrument* inst)
{
    for (int w = 0; w < kHostWriteWords; ++w) {
        if (m_uHostWritesWaiting[w].load(std::memory_order_acquire) == 0) continue;
        uint64_t bits = m_uHostWritesWaiting[w].exchange(0, std::memory_order_acq_rel);
        while (bits) {
            const int index = w * 64 + __builtin_ctzll(bits);
            bits &= bits - 1;
            const uint32_t u = m_uHostWrite[index].load(std::memory_order_acquire);
            float value;
            std::memcpy(&value, &u, sizeof value);
            if (inst) ApplyHostWrite(inst, index, value);
        }
    }
}

bool KSynth::HostWritesWaiting() const
{
    for (const std::atomic<uint64_t>& bits : m_uHostWritesWaiting)
        if (bits.load(std::memory_order_acquire) != 0) return true;
    return false;
}

void KSynth::TakeHeldOffHostWrites()
{
    if (m_iParamHold.load() == 0 && HostWritesWaiting()) TakeHostWrites(CurrentSlotInstrument());
}

void KSynth::TakeHostWritesWhileStopped()
{
    // The render is taken as stopped when no block has ended for a while (far longer than a
    // host's largest buffers last) and none runs: holding it off then costs no block.
    const uint64_t now = KAbsoluteTime();
    const uint32_t ended = m_uBlocksEnded.load();
    if (ended != m_uIdleBlocksSeen || m_uIdleSeenTime == 0) {
        m_uIdleBlocksSeen = ended;
        m_uIdleSeenTime = now;
        return;
    }
    const bool stopped = now - m_uIdleSeenTime >= kRenderStoppedNs && m_iProcessing.load() == 0;
    if (!stopped || !HostWritesWaiting() || !m_pBank) return;
    BeginLoad();
    EngineLockTake();
    TakeHeldOffHostWrites();
    EndLoad();
    EngineLockRelease();
}

float KSynth::TargetValue(const CEventControl& slot, const CParam* target, int index) const
{
    if (!(m_uHostWritesWaiting[index / 64].load(std::memory_order_acquire) & (uint64_t(1) << (index % 64))))
        return target->m_fValue;
    // A write the render has not taken yet: the value it gives the target (SetControlValue).
    if (target->m_iAutomationIndex == -1 || target->m_bUserEdit || target->m_bUserChanged) return target->m_fValue;
    const uint32_t u = m_uHostWrite[index].load(std::memory_order_acquire);
    float x;
    std::memcpy(&x, &u, sizeof x);
    return target->m_fMin +
        (target->m_fMax - target->m_fMin) * ((slot.m_fRangeMax - slot.m_fRangeMin) * x + slot.m_fRangeMin);
}

float KSynth::ReadParameterValue(CInstrument* inst, int index) const
{
    if (!inst) return 0.0f;
    const CEventControl& slot = inst->m_Controls[index];
    if (slot.m_iTargetCount <= 0 || !slot.m_pTargets[0]) return 0.5f;
    return NormalisedValue(slot.m_pTargets[0], TargetValue(slot, slot.m_pTargets[0], index));
}

void KSynth::ReadParameterName(CInstrument* inst, int index, char* buffer, int size) const
{
    const CEventControl* slot = inst ? &inst->m_Controls[index] : nullptr;
    if (slot && slot->m_iTargetCount > 0 && slot->m_pTargets[0] && slot->m_pTargets[0]->m_iAutomationIndex == index)
        CopyText(buffer, size_t(size < int(sizeof slot->m_szShortName) ? size : int(sizeof slot->m_szShortName)),
                 slot->m_szShortName);
    else
        CopyText(buffer, 2, "-");
}

float KSynth::GetParameter(int index)
{
    if (index < 0 || index >= kHostParameters || !BeginHostRead()) return 0.0f;
    const float value = ReadParameterValue(CurrentSlotInstrument(), index);
    EndHostRead();
    return value;
}

void KSynth::GetParameterName(int index, char* buffer)
{
    if (!buffer) return;
    buffer[0] = 0;
    if (!BeginHostRead()) return;
    if (index >= 0 && index < kHostParameters)
        ReadParameterName(CurrentSlotInstrument(), index, buffer, kControlShortNameSize);
    else
        CopyText(buffer, 2, "-");
    EndHostRead();
}

bool KSynth::ReadHostParameters(int first, int count, KHostParameter* out)
{
    if (!out || first < 0 || count < 0 || first > kHostParameters || count > kHostParameters - first) return false;
    // One read for the whole range: a load or edit that begins meanwhile waits for it, so every
    // answer comes from the same patch.
    if (!BeginHostRead()) return false;
    CInstrument* inst = CurrentSlotInstrument();
    for (int i = 0; i < count; ++i) {
        KHostParameter& p = out[i];
        std::memset(p.name, 0, sizeof p.name);
        ReadParameterName(inst, first + i, p.name, int(sizeof p.name));
        p.value = ReadParameterValue(inst, first + i);
    }
    EndHostRead();
    return true;
}

void KSynth::GetParameterDisplay(int index, char* buffer)
{
    if (!buffer) return;
    buffer[0] = 0;
    if (!BeginHostRead()) return;
    int shown = 0;
    CInstrument* inst = CurrentSlotInstrument();
    if (inst && index >= 0 && index < kHostParameters) {
        const CEventControl& slot = inst->m_Controls[index];
        const CParam* p = slot.m_iTargetCount > 0 ? slot.m_pTargets[0] : nullptr;
        if (p && p->m_iAutomationIndex == index) {
            const double v = double(TargetValue(slot, p, index)) * 127.0;
            shown = std::isfinite(v) && std::fabs(v) < 2.0e9 ? int(v) : 0;
        }
    }
    EndHostRead();
    std::snprintf(buffer, 16, "%d", shown);
}

int KSynth::GetProgram()
{
    // A host may ask on any thread (an Audio Unit host's state save): while a load or edit
    // runs the patch may be on its way out, and the answer is that of no current patch.
    if (!BeginHostRead()) return -1;
    CInstrument* inst = m_pInstrument;
    const int program = inst ? inst->m_iProgram : -1;
    EndHostRead();
    return program;
}

CInstrument* KSynth::GetInstrument()
{
    return m_pInstrument;
}

// ---------------------------------------------------------------------------------------
// Host texts and settings.

void KSynth::SetHostName(const char* name)
{
    CopyText(m_szHostName, sizeof m_szHostName, name);
}
void KSynth::SetHostVersion(const char* version)
{
    CopyText(m_szHostVersion, sizeof m_szHostVersion, version);
}

uint32_t KSynth::GetStoredWindowSize()
{
    CReg reg;
    return ReadWindowSize(reg);
}

bool KSynth::GetRetina()
{
    CReg reg;
    return reg.GetInt("Retina", 0) >= 1;
}
