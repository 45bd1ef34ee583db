#include "Machine.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "Box.h"
#include "HostTiming.h"
#include "IdleFrame.h"
#include "Instrument.h"
#include "KeptParams.h"
#include "MidiEvents.h"
#include "MsgBox.h"
#include "Param.h"
#include "ParamTable.h"
#include "Platform.h"
#include "SignalBuffer.h"
#include "DisplaySnapshot.h"
#include "AvxScans.h"
#include "SteadyBlock.h"
#include "VoicesAhead.h"

bool g_bCpuMeter = false;
bool g_bIdleBlocks = true;
bool g_bRestingSlots = true;
MERVANE_THREAD_WORD IdleRestRecord* g_pIdleRest = nullptr;

void CMachine::NotePatchEdited() const
{
    if (m_pInstrument) m_pInstrument->NoteEdited();
}

namespace {

using idleframe::AddFrames;

// Frames a vector loop covers: n itself, or n rounded up to groups of 16 while the vector
// switch is on (the spare floats after every channel allow it).
int LoopFrames(int n)
{
    return g_iVectorLevel != 0 ? (n + 15) & ~15 : n;
}

#if defined(__SSE2__)
// The bits of x[0] .. x[63] OR'd together (Load reads four floats).
template <class Load>
inline __m128i OrOf64(const float* x, Load load)
{
    const __m128i* v = reinterpret_cast<const __m128i*>(x);
    __m128i a = _mm_or_si128(load(v), load(v + 1));
    __m128i b = _mm_or_si128(load(v + 2), load(v + 3));
    __m128i c = _mm_or_si128(load(v + 4), load(v + 5));
    __m128i d = _mm_or_si128(load(v + 6), load(v + 7));
    a = _mm_or_si128(a, load(v + 8));
    b = _mm_or_si128(b, load(v + 9));
    c = _mm_or_si128(c, load(v + 10));
    d = _mm_or_si128(d, load(v + 11));
    a = _mm_or_si128(a, load(v + 12));
    b = _mm_or_si128(b, load(v + 13));
    c = _mm_or_si128(c, load(v + 14));
    d = _mm_or_si128(d, load(v + 15));
    return _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
}

// How many leading floats of x (in whole stretches of 64) are within the limit by their OR:
// the magnitude bits OR'd together are at least those of every value, so a stretch whose OR
// is not above the limit holds no value above it. Stops at the first stretch whose OR is.
template <class Load>
int WithinLimitByOr(const float* x, int n, Load load)
{
    const __m128i mask = _mm_set1_epi32(0x7FFFFFFF);
    const __m128i lim = _mm_set1_epi32((int32_t)(kSignalBrokenBits & 0x7FFFFFFFu));
    int i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m128i m = _mm_and_si128(OrOf64(x + i, load), mask);
        if (_mm_movemask_epi8(_mm_cmpgt_epi32(m, lim)) != 0) break;
    }
    return i;
}
#endif

// Whether a block holds a value that is not finite or whose magnitude exceeds the limit. Every
// module output passes here once per block. Audio and control signals stay far below the
// limit, so stretches of 64 values are first cleared by the OR of their bits; from the first
// stretch that this cannot clear on, the values are checked sixteen a step, the rest as
// AnyMagnitudeAbove.
bool OutOfLimit(const float* x, int n)
{
    if (!x || n < 1) return false;
    int i = 0;
#if defined(__SSE2__)
    if (avxscans::g_bEnabled)
        i = avxscans::WithinLimitByOr(x, n, kSignalBrokenBits);
    else if ((reinterpret_cast<uintptr_t>(x) & 15) == 0)
        i = WithinLimitByOr(x, n, [](const __m128i* p) { return _mm_load_si128(p); });
    else
        i = WithinLimitByOr(x, n, [](const __m128i* p) { return _mm_loadu_si128(p); });
    const __m128i mask = _mm_set1_epi32(0x7FFFFFFF);
    const __m128i lim = _mm_set1_epi32((int32_t)(kSignalBrokenBits & 0x7FFFFFFFu));
    __m128i above = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i* v = reinterpret_cast<const __m128i*>(x + i);
        const __m128i a = _mm_cmpgt_epi32(_mm_and_si128(_mm_loadu_si128(v), mask), lim);
        const __m128i b = _mm_cmpgt_epi32(_mm_and_si128(_mm_loadu_si128(v + 1), mask), lim);
        const __m128i c = _mm_cmpgt_epi32(_mm_and_si128(_mm_loadu_si128(v + 2), mask), lim);
        const __m128i d = _mm_cmpgt_epi32(_mm_and_si128(_mm_loadu_si128(v + 3), mask), lim);
        above = _mm_or_si128(above, _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)));
    }
    if (_mm_movemask_epi8(above) != 0) return true;
#endif
    return AnyMagnitudeAbove(x + i, n - i, kSignalBrokenBits);
}

void CopyParamsFromMaster(CMachine* clone, bool sharedCount);

using idleframe::TakeMasterInputs;

// A magnitude not above the sanity limit (false for NaN and infinity).
bool WithinLimit(float x)
{
    return std::fabs(x) <= kSanityLimit;
}

CParam* CopyHolder(const CMachine* master, int index, const CParam* mp);

}   // namespace

namespace {

// Every module's first saved parameter: its output level, shown in dB.
constexpr ParamTableRow kOutRow =
    Param(&CMachine::m_pOut, "Out", nullptr, kParamKnob | kParamLevel, 0.0f, 1.0f, 1.0f).Display(kDisplayDb);

}   // namespace

CMachine::CMachine()
    : m_iModeFlags(0), m_iModeMask(0), m_iDisplayMode(0), m_lVoiceStamp(-1), m_pszType(""), m_pszInfo(""),
      m_pszCaption(""), m_bEnabled(1), m_iVersion(0), m_iLoadedVersion(0), m_iCpuTicks(0), m_iSilentInFrames(0),
      m_iSilentOutFrames(0), m_iVoiceNumber(-1), m_iInstances(0), m_iIdleBlocks(0), m_pVoices{}, m_iVoiceCount(0),
      m_iVoiceAlloc(0), m_iVoiceIndex(-1), m_pMaster(nullptr), m_pTwin(nullptr), m_bLayoutChanged(0), m_pOut(nullptr),
      m_lBlock(-1), m_bSkippedBlock(255), m_pInstrument(nullptr), m_iFrames(0), m_pMix(nullptr), m_pParams{},
      m_iParamCount(0), m_bParamsMade(0), m_iEventCursor(0), m_pEvents(nullptr), m_pOutput(nullptr),
      m_iBlockSize(kBlockFrames), m_bNoHistory(0), m_bRotated(0), m_bSource(0), m_iTag(0), m_fTargetMin(0.0f),
      m_fTargetMax(1.0f), m_bBroken(0), m_bBrokenReported(0), m_iChannels(1),
      m_bInProcess(0), m_fVoiceContext{0.0f, 0.0f, 0.15f}, m_iResetMark(1), m_pPitchSignal(nullptr),
      m_bHasPitchSignal(0), m_pTriggerSignal(nullptr), m_bHasTriggerSignal(0), m_lStartTime(0), m_iFlags(0),
      m_iBoxIndex(0), m_pFirstInput(nullptr), m_pInputs{}, m_iInputCount(0), m_pfnRenderVoices(nullptr),
      m_bResourcesReleased(0)
{
    m_OutRamp.Init(64);
    for (int i = 0; i < kParamSlots; i++) ClearSlot(i);
    std::strcpy(m_szName, "untitled");
    for (float& amount : m_fAmounts) amount = 1.0f;

    MakeOutParam(*this);
}

void MakeOutParam(CMachine& m)
{
    m.m_bParamsMade = 1;
    m.MakeParam(kOutRow);
}

CMachine::~CMachine()
{
    // The patch may be going too: the clones deleted below raise no edit counter.
    m_pInstrument = nullptr;
    delete m_pMix;
    m_pMix = nullptr;
    for (int i = 0; i < m_iParamCount; i++) {
        delete m_pParams[i];
        m_pParams[i] = nullptr;
    }
    m_iParamCount = 0;
    m_pOut = nullptr;
    // Every clone goes at once (a clone's own array is empty).
    DeleteVoices(0, kMaxVoices);
    m_iVoiceCount = m_iVoiceAlloc = 0;
    DropTrimLists();
    delete m_pTwin;
    m_pTwin = nullptr;
    ReleaseOutput();
}

// ---------------------------------------------------------------------------------------
// Virtual operations with base behaviour.

float CMachine::ParamToValue(CParam*, float)
{
    return 0.0f;
}
float CMachine::ValueToParam(CParam*, float, int)
{
    return 0.0f;
}
CBox* CMachine::AddBox(const char*)
{
    return nullptr;
}
int CMachine::ConnectByName(const char*, const char*, float)
{
    return 0;
}
void CMachine::ResolveModulation(CBox*) {}
void CMachine::TransportStart() {}
void CMachine::TransportStop() {}
void CMachine::SetInput(float**, int, int, float) {}
void CMachine::Reserved17() {}
void CMachine::PostCreate() {}
CSignalBuffer* CMachine::GetData(int)
{
    return nullptr;
}
void CMachine::RemoveBox(const char*) {}
CMachine* CMachine::CreateVoice(CMachine*, int)
{
    return nullptr;
}
bool CMachine::IdleBlock(int)
{
    return false;
}

void CMachine::PrepareResources() {}
void CMachine::ReleaseResources() {}

void CMachine::MakeVoicesAhead(CVoicesAhead& walk, int n, bool movable)
{
    if (movable) MakeClonesAhead(n);
    walk.Inputs(this, n, movable);
    // A parameter with sources pulls their clones by the module's count (SyncParamVoices).
    for (int i = 0; i < m_iParamCount && i < kMaxParams; i++)
        if (m_pParams[i] && m_pParams[i]->m_iSourceCount > 0) walk.Sources(m_pParams[i], n, movable);
}

namespace {

// Calls fn for a module, its twin, its voice clones (the spares made ahead too) and their twins
// (each once).
template <class Fn>
void ForModuleAndClones(CMachine* m, Fn fn)
{
    if (!m) return;
    auto withTwin = [&fn](CMachine* x) {
        if (!x) return;
        fn(x);
        if (x->m_pTwin && x->m_pTwin != x) fn(x->m_pTwin);
    };
    withTwin(m);
    for (int i = 0; i < kMaxVoices; i++)   // spare clones made ahead too
        if (m->m_pVoices[i] && m->m_pVoices[i] != m) withTwin(m->m_pVoices[i]);
}

}   // namespace

void CMachine::PrepareAllResources()
{
    DropTrimLists();   // the clones the render retired go (no block renders here)
    ForModuleAndClones(this, [](CMachine* x) {
        if (!x->m_bResourcesReleased) return;
        x->PrepareResources();
        x->m_bResourcesReleased = 0;
    });
}

void CMachine::ReleaseAllResources()
{
    DropTrimLists();   // the clones the render retired go (no block renders here)
    ForModuleAndClones(this, [](CMachine* x) {
        if (x->m_bResourcesReleased) return;
        x->ReleaseResources();
        x->m_bResourcesReleased = 1;
    });
}

CMidiEvents* CMachine::GetEvents()
{
    CMidiEvents* events = m_pInstrument ? m_pInstrument->m_pEvents : m_pEvents;
    m_iEventCursor = 0;
    if (events) events->m_iTagMask = m_iTag;
    return events;
}

void CMachine::Reset()
{
    NotePatchEdited();   // a resting voice slot's clones start again
    m_iResetMark = 1;
    m_iSilentInFrames = 0;
    m_iSilentOutFrames = 0;
    m_bBroken = 0;
    for (int i = 0; i < kMaxVoices; i++) {
        CMachine* v = m_pVoices[i];
        if (v && v != this && !v->m_bSpare) v->Reset();   // a spare stays as it was made
    }
    if (m_pTwin && m_pTwin != this) m_pTwin->Reset();
    if (!m_bInProcess && m_pOutput) m_pOutput->Clear();
}

void CMachine::CopyParams(CMachine* other)
{
    if (!other || other == this) return;
    int count = m_iParamCount < other->m_iParamCount ? m_iParamCount : other->m_iParamCount;
    for (int i = 0; i < count; i++) {
        CParam* p = m_pParams[i];
        const CParam* o = other->m_pParams[i];
        if (!p || !o) continue;
        p->m_fValue = o->m_fValue;
        p->m_fValue2 = o->m_fValue2;
        p->m_iDisplay = o->m_iDisplay;
        p->m_fDisplayMin = o->m_fDisplayMin;
        p->m_fDisplayMax = o->m_fDisplayMax;
        p->m_iRangeIndex = o->m_iRangeIndex;
        p->m_iPower = o->m_iPower;
        p->m_iFlags2 = o->m_iFlags2;
        p->m_bStereo = o->m_bStereo;
        p->m_iEditSide = o->m_iEditSide;
        p->SetValue(p->m_iEditSide == 2 ? p->m_fValue2 : p->m_fValue);
    }
}

void CMachine::InitVoice(CMachine* master, int voiceIndex)
{
    if (!master) return;
    m_pMaster = master;
    m_iBoxIndex = master->m_iBoxIndex;
    m_iTag = master->m_iTag;
    m_pInstrument = master->m_pInstrument;
    m_bSource = master->m_bSource;
    m_iFlags = master->m_iFlags;
    m_iVoiceIndex = voiceIndex;
    m_iParamsMark = 0;   // its first block copies every parameter
    m_bEnabled = master->m_bEnabled;
    for (int i = 0; i < kMaxInputs; i++) {
        m_pInputs[i] = master->m_pInputs[i];
        m_fAmounts[i] = master->m_fAmounts[i];
    }
    m_iInputCount = master->m_iInputCount;
    m_pFirstInput = master->m_pFirstInput;
    if (master->m_pMix) MakeMixBuffer();
    for (int i = 0; i < m_iParamCount; i++)
        if (m_pParams[i]) m_pParams[i]->m_iVoiceIndex = voiceIndex;
    // A clone's modulation buffers are made with it, where the master's parameter can be
    // modulated; later the master's source edits make or free them (CParam::UpdateModBuffer).
    // A twin only mirrors its master's signals and keeps none.
    if (voiceIndex >= 0) {
        const int count = m_iParamCount < master->m_iParamCount ? m_iParamCount : master->m_iParamCount;
        for (int i = 0; i < count; i++) {
            CParam* p = m_pParams[i];
            const CParam* mp = master->m_pParams[i];
            if (p && mp && p != mp && mp->KeepsModBuffer()) p->SetModBufferPresent(true);
        }
    }
}

void CMachine::DeleteVoices(int from, int to)
{
    if (from < 0) from = 0;
    if (to > kMaxVoices) to = kMaxVoices;
    bool deleted = false;
    for (int i = from; i < to; i++) {
        CMachine* v = m_pVoices[i];
        m_pVoices[i] = nullptr;
        if (v && v != this) {
            delete v;
            deleted = true;
        }
    }
    // A resting voice slot may hold the clones (Pitch.cpp): it ends its rest.
    if (deleted) NotePatchEdited();
}

namespace {

void DeleteRetiredChain(CMachine* v)
{
    while (v) {
        CMachine* next = v->m_pNextRetired;
        delete v;
        v = next;
    }
}

}   // namespace

void CMachine::RetireClone(CMachine* clone)
{
    CMachine* head = m_pRetired.load(std::memory_order_relaxed);
    do {
        clone->m_pNextRetired = head;
    } while (!m_pRetired.compare_exchange_weak(head, clone, std::memory_order_release, std::memory_order_relaxed));
}

// Surplus clones go 1720 blocks after the count last grew, but never those in the slots below
// m_iAheadTop: they were made ahead on the main thread for a count a control can move, and stay
// for it to take back as they are. The others leave their slots; on the render they wait on the
// retired list for the main thread to delete them, off it (a test driving a module by itself)
// they are deleted at once.
void CMachine::TrimVoices(int64_t counter)
{
    const int keep = m_iAheadTop > m_iVoiceCount ? m_iAheadTop : m_iVoiceCount;
    if (m_iVoiceAlloc <= keep) return;
    if (counter != -1 && counter - m_lVoiceStamp <= kVoiceKeepBlocks) return;
    const bool render = MsgBoxOnAudioThread();
    for (int i = keep; i < m_iVoiceAlloc && i < kMaxVoices; i++) {
        CMachine* v = m_pVoices[i];
        if (!v || v == this || v->m_bSpare) continue;   // a spare clone made ahead stays
        m_pVoices[i] = nullptr;
        if (render)
            RetireClone(v);
        else
            delete v;
    }
    m_iVoiceAlloc = keep;
    m_lVoiceStamp = counter;
}

void CMachine::TendTrimmedVoices(bool freeTaken)
{
    if (freeTaken) {
        DeleteRetiredChain(m_pTrimmedTaken);
        m_pTrimmedTaken = nullptr;
    }
    CMachine* r = m_pRetired.exchange(nullptr, std::memory_order_acquire);
    while (r) {
        CMachine* next = r->m_pNextRetired;
        r->m_pNextRetired = m_pTrimmedTaken;
        m_pTrimmedTaken = r;
        r = next;
    }
}

void CMachine::DropTrimLists()
{
    DeleteRetiredChain(m_pTrimmedTaken);
    m_pTrimmedTaken = nullptr;
    DeleteRetiredChain(m_pRetired.exchange(nullptr, std::memory_order_acquire));
}

// A new clone, with its output buffer made at once rather than in its first block.
static CMachine* NewClone(CMachine* master, int index)
{
    CMachine* v = master->CreateVoice(master, index);
    if (v && v != master) v->MakeOutputBuffer();
    return v;
}

// The clone for slot i of a growing count: a spare made ahead becomes a clone in use, set up
// from the master as a new one would be (InitVoice copies, and makes nothing the main thread's
// edits have not made for it already); an empty slot gets a new clone.
static void TakeClone(CMachine* master, int i)
{
    CMachine* v = master->m_pVoices[i];
    if (!v) {
        master->m_pVoices[i] = NewClone(master, i);
    } else if (v != master && v->m_bSpare) {
        v->m_bSpare = 0;
        v->InitVoice(master, i);
    }
}

void CMachine::MakeClonesAhead(int n)
{
    if (m_iVoiceIndex != -1 || (m_pMaster && m_pMaster != this)) return;
    if (n > kMaxVoices) n = kMaxVoices;
    if (n > m_iAheadTop) m_iAheadTop = n;
    for (int i = m_iVoiceCount < 0 ? 0 : m_iVoiceCount; i < n; i++) {
        if (m_pVoices[i]) continue;
        CMachine* v = NewClone(this, i);
        if (!v || v == this) continue;
        v->m_bSpare = 1;
        if (m_bResourcesReleased && !v->m_bResourcesReleased) {
            v->ReleaseResources();
            v->m_bResourcesReleased = 1;
        }
        m_pVoices[i] = v;
    }
}

// A growing count takes the spare clones the main thread made ahead (MakeClonesAhead, for counts
// a control can move: VoicesAhead.h) and makes new ones only in slots without one: a count the
// patch's structure sets is reached in the first block after a load or an edit. Surplus clones
// stay in their slots, and a count that grows again takes them back as they are; 1720 blocks
// after the count last grew those above the clones made ahead are trimmed (TrimVoices: a clone
// brought back after that starts fresh); spares stay.
void CMachine::SetVoiceCount(int n)
{
    if (n < 0) n = 0;
    if (n > kMaxVoices) n = kMaxVoices;
    if (n == m_iVoiceCount && n == m_iVoiceAlloc) return;
    int64_t counter = BlockCounter();
    if (n > m_iVoiceCount) {
        for (int i = m_iVoiceCount; i < m_iVoiceAlloc; i++) {
            if (!m_pVoices[i] || m_pVoices[i]->m_bSpare)
                TakeClone(this, i);
            else if (m_pVoices[i]->m_lBlock != m_lBlock)
                m_pVoices[i]->m_lBlock = -1;   // renders in this block
        }
        for (int i = m_iVoiceAlloc; i < n; i++) {
            if (!m_pVoices[i] || m_pVoices[i]->m_bSpare) TakeClone(this, i);
        }
        m_iVoiceCount = n;
        if (m_iVoiceAlloc < n) m_iVoiceAlloc = n;
        m_lVoiceStamp = counter;
        m_iParamsMark = 0;   // shared parameters take the new count
    } else if (n < m_iVoiceCount) {
        if (m_iVoiceAlloc < m_iVoiceCount) m_iVoiceAlloc = m_iVoiceCount;
        m_iVoiceCount = n;
        m_iParamsMark = 0;
    }
    TrimVoices(counter);
}

// ---------------------------------------------------------------------------------------
// Save and load.

namespace {

// What a stream records of the module it saves or loads: its type, version and parameter count
// (its parameters report errors against them), and one more module.
void EnterMachine(CStorage* s, const char* type, int version, int paramCount)
{
    s->m_pszMachine = type;
    s->m_iVersion = version;
    s->m_iParamCount = paramCount;
    s->m_iParamIndex = -1;
    s->m_iMachineCount++;
}

}   // namespace

void CMachine::Save(CStorage* s)
{
    EnterMachine(s, m_pszType, m_iVersion, m_iParamCount);
    int word = (m_iVersion & 0xFF) | (int)((m_iModeFlags & 0xF) << 8);
    s->WriteInt(&word);
    SaveParams(s);
}

void CMachine::SaveParams(CStorage* s)
{
    int count = m_iParamCount;
    s->WriteInt(&count);
    for (int i = 0; i < count; i++) s->WriteObject(m_pParams[i]);
}

void CMachine::Load(CStorage* s)
{
    EnterMachine(s, m_pszType, m_iVersion, m_iParamCount);
    int word = 0;
    s->ReadInt(&word);
    m_iModeFlags = ((unsigned)word >> 8) & 0xF;
    m_iLoadedVersion = word & 0xFF;
    LoadParams(s);
    Reset();
}

void CMachine::LoadParams(CStorage* s)
{
    int stored = 0;
    s->ReadInt(&stored);
    if (stored < 0) stored = 0;
    for (int i = stored; i < m_iParamCount; i++) {
        CParam* p = m_pParams[i];
        if (!p) continue;
        p->SetValue(p->m_fDefault);
        p->RequestRefresh();
        p->m_bChanged = 1;
    }
    int own = stored < m_iParamCount ? stored : m_iParamCount;
    for (int i = 0; i < own; i++)
        if (m_pParams[i]) s->ReadObject(m_pParams[i]);
    // Surplus stored parameters are read into a throw-away parameter, as long as the module's
    // chunk holds data (a count from a damaged file cannot run on).
    if (stored > m_iParamCount) {
        CParam dummy;
        dummy.Init("Dummy", 1, nullptr, 0.0f, 1.0f, 0.0f);
        for (int i = m_iParamCount; i < stored; i++) {
            if (s->ReadFailed() || s->CheckMark()) break;
            s->ReadObject(&dummy);
        }
    }
}

bool CMachine::AddParam(CParam* param)
{
    if (!param) return false;
    if (m_iParamCount >= kMaxParams) {
        delete param;
        return false;
    }
    if (param->m_iFlags2Default == -1) param->m_iFlags2Default = param->m_iFlags2;
    if (!param->m_pOwner) param->m_pOwner = this;
    m_pParams[m_iParamCount++] = param;
    m_iParamsMark = 0;
    return true;
}

namespace {

// The kept parameters MakeParam takes first on this thread (KeptParams.h).
thread_local CKeptParams* t_pKeptParams = nullptr;

CParam* NewParam()
{
    if (CParam* p = t_pKeptParams ? t_pKeptParams->Next() : nullptr) return p;
    return new (std::nothrow) CParam;
}

}   // namespace

CKeptParams::CKeptParams(CMachine& m) : m_pOuter(t_pKeptParams)
{
    for (int i = 0; i < m.m_iParamCount && i < kMaxParams; i++) {
        if (m.m_pParams[i]) m_pParams[m_iCount++] = m.m_pParams[i];
        m.m_pParams[i] = nullptr;
    }
    m.m_iParamCount = 0;
    m.m_pOut = nullptr;
    t_pKeptParams = this;
}

CKeptParams::~CKeptParams()
{
    t_pKeptParams = m_pOuter;
    while (m_iNext < m_iCount) delete m_pParams[m_iNext++];
}

CParam* CKeptParams::Next()
{
    if (m_iNext >= m_iCount) return nullptr;
    CParam* p = m_pParams[m_iNext++];
    // What Init keeps or does not clear, as the constructor leaves it (Init's set-up frees a
    // modulation buffer, and MakeParam makes one where the row keeps it, as for a new one).
    p->m_pszName = "";
    p->m_iFlags = 0;
    p->m_pOwner = nullptr;
    return p;
}

CParam* CMachine::MakeParam(const ParamTableRow& row)
{
    CParam* p = row.existing ? (row.field ? this->*row.field : nullptr) : NewParam();
    if (!p) {
        m_bParamsMade = 0;
        if (row.field) this->*row.field = nullptr;
        return nullptr;
    }
    p->Init(row.name, (int)row.flags, row.longName, row.min, row.max, row.def);
    p->m_iDisplay = row.display;
    p->m_fDisplayMin = row.displayMin;
    p->m_fDisplayMax = row.displayMax;
    p->m_iRangeKind = row.rangeKind;
    p->m_iRangeIndex = row.rangeIndex;
    p->m_iRangeLimit = row.rangeLimit;
    p->m_iUnits = row.units;
    p->m_iPower = row.power;
    p->m_iFlags2 = row.options;
    p->m_iEventBits = row.eventBits;
    p->m_bClamp = row.clamp;
    p->m_fRangeScale = row.rangeScale;
    p->m_pszText = row.text;
    if (row.converts) p->m_pMachine = this;
    if (row.depth) p->m_pDepthParam = this->*row.depth;
    p->UpdateModBuffer(true);
    if (row.existing) {
        for (int i = 0; i < m_iParamCount; i++) {
            if (m_pParams[i] != p) continue;
            p->m_iFlags2Default = p->m_iFlags2;   // what appending records
            return p;
        }
    }
    if (!AddParam(p)) {   // the list deleted it
        m_bParamsMade = 0;
        p = nullptr;
    }
    if (row.field) this->*row.field = p;
    return p;
}

void CMachine::MakeParams(const ParamTableRow* rows, int count)
{
    for (int i = 0; i < count; i++) MakeParam(rows[i]);
    // A link may name a parameter of a later row.
    for (int i = 0; i < count; i++) {
        const ParamTableRow& r = rows[i];
        CParam* p = r.field ? this->*r.field : nullptr;
        if (p && r.depth) p->m_pDepthParam = this->*r.depth;
    }
}

// ---------------------------------------------------------------------------------------
// The per-block frame.

int64_t CMachine::BlockCounter() const
{
    return m_pInstrument ? m_pInstrument->m_lBlock : m_lBlock + 1;
}

CSignalBuffer* CMachine::Silence()
{
    static CSignalBuffer* s_pSilence = [] {
        CSignalBuffer* b = new CSignalBuffer;
        b->Init(kBlockFrames, true, 1);
        b->m_bSilent = 1;
        return b;
    }();
    s_pSilence->m_iLength = kBlockFrames;
    return s_pSilence;
}

CMachine* CMachine::InputMachine(int input) const
{
    if (input < 0 || input >= m_iInputCount || input >= kMaxInputs) return nullptr;
    CBox* box = m_pInputs[input];
    if (!box || !box->m_pMachine) return nullptr;
    CMachine* m = box->m_pMachine;
    if (m_iVoiceIndex < 0) return m;
    CMachine* v = m_iVoiceIndex < kMaxVoices ? m->m_pVoices[m_iVoiceIndex] : nullptr;
    return v && !v->m_bSpare ? v : nullptr;   // a spare made ahead is no clone yet
}

void CMachine::CreateOutput()
{
    MakeOutputBuffer();
    if (!m_pOutput) return;
    m_bLayoutChanged = 0;
    if (m_iChannels != m_pOutput->m_iChannels) {
        m_pOutput->SetChannels(m_iChannels);
        m_bLayoutChanged = 1;
    }
}

void CMachine::MakeOutputBuffer()
{
    if (!m_pOutput && m_pOutputAhead) {
        m_pOutput = m_pOutputAhead;   // made by the main thread as the lines below would
        m_pOutputAhead = nullptr;
    }
    if (!m_pOutput) {
        CSignalBuffer* o = new (std::nothrow) CSignalBuffer;
        if (!o) return;
        o->Init(m_iBlockSize, false, 1);
        if (m_iVoiceIndex == -1 && !m_bNoHistory) {
            bool right = o->m_pChannel[1] != nullptr;
            o->Free();
            o->AllocChannel(0, 3 * o->m_iCapacity);
            if (right) o->AllocChannel(1, 3 * o->m_iCapacity);
            o->m_bHistory = 1;
            o->m_iReadBlock = o->m_iWriteBlock = 0;
            o->SetChannels(1);
        }
        m_pOutput = o;
    }
}

void CMachine::ReleaseOutput()
{
    delete m_pOutput;
    m_pOutput = nullptr;
    delete m_pOutputAhead;
    m_pOutputAhead = nullptr;
}

void CMachine::MakeOutputAhead()
{
    if (m_pOutput || m_pOutputAhead) return;
    // The buffer MakeOutputBuffer would make, kept aside: the editor's displays see no output
    // before the module's first block, as before.
    MakeOutputBuffer();
    m_pOutputAhead = m_pOutput;
    m_pOutput = nullptr;
}

CSignalBuffer* CMachine::BeginProcess(int n)
{
    int64_t counter = BlockCounter();
    if (!IsTwin()) CreateOutput();
    if (m_lBlock == counter) {
        if (m_bEnabled || (m_iFlags & kMachineKeepOutput)) return m_pOutput;
        return Bypass(n);
    }
    // Whether the module sat out the previous block (a repeated pull leaves the mark alone).
    m_bSkippedBlock = (m_lBlock + 1 != counter) ? 1 : 0;
    m_lBlock = counter;
    m_bRotated = 0;

    if (m_pMaster) {
        m_pMaster->m_iInstances++;
        if (m_pMaster != this) {
            TakeMasterInputs(this);
        }
    } else {
        m_iInstances = 1;
    }
    // A block longer than the buffers is not rendered.
    if (n < 0 || n > m_iBlockSize) return ClearOutput(n < 0 ? 0 : m_iBlockSize);
    if (!m_bSource && m_iInputCount == 0) return ClearOutput(n);
    if (m_bBroken) {
        CSignalBuffer* o = ClearOutput(n);
        if (o) o->m_bBroken = 1;
        return o;
    }

    bool syncVoices = false;
    if (IsTwin()) {
        CopyMasterParams();
    } else if (m_pMaster && m_pMaster != this) {
        // A clone's parameters take the voice count along with the rest of the master's
        // parameter: only those past the master's list need it here.
        PropagateVoiceCount();
        const int copied = m_iParamCount < m_pMaster->m_iParamCount ? m_iParamCount : m_pMaster->m_iParamCount;
        for (int i = copied; i < m_iParamCount; i++) {
            CParam* p = m_pParams[i];
            if (p && p->HasSources()) p->m_iVoiceCount = m_pMaster->m_iVoiceCount;
        }
        // A parameter shared with the master copies nothing: the copy gives it the count.
        CopyParamsFromMaster(this, true);
    } else {
        // A module that is its own owner: its parameters with sources take its voice count in
        // the pass that hands the block upstream (SyncParamVoices' work; the copy below leaves
        // such a module's parameters alone, and nothing else there reads or writes a count).
        PropagateVoiceCount();
        syncVoices = true;
        CopyMasterParams();
    }
    HandBlockUpstream(syncVoices);
    if (!m_bEnabled) return (m_iFlags & kMachineKeepOutput) ? m_pOutput : Bypass(n);
    FollowMaster();

    if (m_bHasPitchSignal && m_pPitchSignal && m_pOutput) m_pOutput->m_iSignalFlags |= m_pPitchSignal->m_iSignalFlags;
    m_iFrames = n;
    return nullptr;
}

void CMachine::HandBlockUpstream(bool syncVoices)
{
    // Every field below gets one value whichever module or parameter writes it, so inputs
    // and parameters are handled in one pass each.
    // With syncVoices (a module that is its own owner), the pass over the parameters also does
    // SyncParamVoices' work: a parameter with sources takes the module's voice count.
    const int voices = m_iVoiceCount;
    bool countMoved = false;
    const int tag = m_iTag;
    CSignalBuffer* const pitch = m_pPitchSignal;
    const bool hasPitch = m_bHasPitchSignal != 0;
    CSignalBuffer* const trigger = m_pTriggerSignal;
    const bool hasTrigger = m_bHasTriggerSignal != 0;
    const int voice = m_iVoiceNumber;
    for (int i = 0; i < m_iInputCount && i < kMaxInputs; i++) {
        CMachine* m = InputMachine(i);
        if (!m) continue;
        m->m_iTag = tag;
        m->TakeVoiceSignals(pitch, hasPitch, trigger, hasTrigger, voice);
        m->TakeVoiceContext(m_fVoiceContext);
    }
    const uint8_t stereo = m_pOutput && m_pOutput->m_iChannels > 1 ? 1 : 0;
    // Held in locals: the byte stores below could otherwise alias them and reload them per parameter.
    const float context0 = m_fVoiceContext[0], context1 = m_fVoiceContext[1], context2 = m_fVoiceContext[2];
    CParam* const* const params = m_pParams;
    const int count = m_iParamCount;
    for (int i = 0; i < count; i++) {
        CParam* p = params[i];
        if (!p) continue;
        p->m_fVoiceContext[0] = context0;
        p->m_fVoiceContext[1] = context1;
        p->m_fVoiceContext[2] = context2;
        p->m_bStereo = stereo;
        p->m_iSourceVoice = voice;
        if (p->m_iSourceCount <= 0) continue;
        if (syncVoices && p->HasSources() && p->m_iVoiceCount != voices) {
            p->m_iVoiceCount = voices;
            countMoved = true;
        }
        for (int k = 0; k < p->m_iSourceCount && k < kMaxModSources; k++) {
            CMachine* m = p->SourceMachine(k);
            if (!m) continue;
            m->m_iTag = tag;
            m->TakeVoiceSignals(pitch, hasPitch, trigger, hasTrigger, voice);
        }
    }
    if (countMoved) m_iParamsMark = 0;   // the clones copy the new count
}

bool CMachine::HoldsMasterParam(int index)
{
    CMachine* const master = m_pMaster;
    if (!master || master == this || index < 0 || index >= m_iParamCount || index >= master->m_iParamCount)
        return false;
    CParam* const p = m_pParams[index];
    CParam* const mp = master->m_pParams[index];
    if (!p || !mp) return false;
    if (p == mp) return true;
    // The master's own voice clones in a patch hold copy marks (CopyMasterParams): once per
    // block the master is compared with the clone that holds its mark, as the copy does, and
    // every clone holding that mark holds the same values.
    const int voice = m_iVoiceIndex;
    if (m_pInstrument && voice >= 0 && voice < kMaxVoices && master->m_pVoices[voice] == this) {
        const int64_t block = m_pInstrument->m_lBlock;
        if (mp->m_lCopyCheckBlock != block) {
            mp->m_lCopyCheckBlock = block;
            const CParam* h = CopyHolder(master, index, mp);
            if (!h || !h->SameValuesAs(mp)) {
                if (mp->m_iCopyMark != 0) master->m_iParamsMark = 0;
                mp->m_iCopyMark = 0;
            }
        }
        if (mp->m_iCopyMark != 0 && p->m_iCopiedMark == mp->m_iCopyMark) return true;
    }
    return p->SameValuesAs(mp);
}

bool CMachine::NeedsMix() const
{
    return m_iInputCount > 1 || (m_iInputCount == 1 && m_fAmounts[0] != 1.0f);
}

bool CMachine::MakeMixBuffer()
{
    if (m_pMix) return true;
    CSignalBuffer* mix = new (std::nothrow) CSignalBuffer;
    if (!mix) return false;
    mix->Init(kBlockFrames, false, 1);
    m_pMix = mix;
    return true;
}

void CMachine::PrepareMix()
{
    if (!NeedsMix()) return;
    MakeMixBuffer();
    for (int i = 0; i < kMaxVoices; i++)
        if (m_pVoices[i] && m_pVoices[i] != this) m_pVoices[i]->MakeMixBuffer();
    if (m_pTwin && m_pTwin != this) m_pTwin->MakeMixBuffer();
}

CSignalBuffer* CMachine::ProcessInput(int n)
{
    if (NeedsMix()) {
        // PrepareMix has made the buffer where the inputs changed; a path that did not gets
        // it here rather than losing its input.
        if (!m_pMix && !MakeMixBuffer()) return Silence();
        return MixInputs(n);
    }
    if (m_iInputCount < 1) return Silence();
    CBox* box = m_pInputs[0];
    if (!box || !box->m_pMachine) return Silence();
    CMachine* m = box->m_pMachine;
    if (m_iVoiceIndex >= 0) {
        // A clone pulls its own voice of the input; past the input's voices, the input itself.
        if (m_iVoiceIndex < m->m_iVoiceCount) {
            m = m_iVoiceIndex < kMaxVoices ? m->m_pVoices[m_iVoiceIndex] : nullptr;
            if (!m) return Silence();   // that clone could not be created
        }
    }
    CSignalBuffer* r = m->GetData(n);
    return r ? r : Silence();
}

CSignalBuffer* CMachine::MixInputs(int n)
{
    CSignalBuffer* mix = m_pMix;
    if (!mix) return Silence();
    if (n < 0) n = 0;
    if (n > kBlockFrames) n = kBlockFrames;
    CSignalBuffer* in[kMaxInputs] = {};
    int count = m_iInputCount < kMaxInputs ? m_iInputCount : kMaxInputs;
    bool stereo = false;
    for (int i = 0; i < count; i++) {
        CMachine* m = InputMachine(i);
        if (!m) continue;
        in[i] = m->GetData(n);
        if (in[i] && in[i]->m_iChannels == 2) stereo = true;
    }
    mix->SetChannels(stereo ? 2 : 1);
    mix->m_iLength = n;
    int frames = LoopFrames(n);
    int channels = mix->m_iChannels;
    std::memset(mix->m_pLeft, 0, sizeof(float) * (size_t)frames);
    if (channels == 2) std::memset(mix->m_pRight, 0, sizeof(float) * (size_t)frames);
    bool added = false;
    for (int i = 0; i < count; i++) {
        CSignalBuffer* b = in[i];
        if (!b || b->m_bSilent) continue;
        if (!WithinLimit(b->m_pLeft[0]) || (b->m_iChannels == 2 && !WithinLimit(b->m_pRight[0]))) {
            b->m_bBroken = 1;
            continue;
        }
        float a = m_fAmounts[i];
        for (int c = 0; c < channels; c++) {
            float* d = c ? mix->m_pRight : mix->m_pLeft;
            const float* x = c ? b->m_pRight : b->m_pLeft;
            if (a == 1.0f) {
                for (int k = 0; k < frames; k++) d[k] += x[k];
            } else {
                for (int k = 0; k < frames; k++) d[k] += x[k] * a;
            }
        }
        added = true;
    }
    mix->m_bSilent = added ? 0 : 1;
    return mix;
}

CSignalBuffer* CMachine::CheckInputSilence(CSignalBuffer* input, int n, int threshold, bool checkOutput)
{
    m_iSilentInFrames = (input && input->m_bSilent) ? AddFrames(m_iSilentInFrames, n) : 0;
    if (m_iSilentInFrames < threshold || (checkOutput && m_iSilentOutFrames < threshold)) {
        if (m_pOutput) m_pOutput->m_bSilent = 0;
        return nullptr;
    }
    return ClearOutput(n);
}

CSignalBuffer* CMachine::ClearOutput(int n)
{
    CSignalBuffer* o = m_pOutput;
    if (!o) return nullptr;
    if (n < 0) n = 0;
    if (o->m_bSilent && o->m_iLength == n) return o;
    int len = n < o->m_iCapacity ? n : o->m_iCapacity;
    o->m_iLength = len;
    std::memset(o->m_pLeft, 0, sizeof(float) * (size_t)len);
    if (o->m_iChannels == 2) std::memset(o->m_pRight, 0, sizeof(float) * (size_t)len);
    o->m_bSilent = 1;
    return o;
}

CSignalBuffer* CMachine::Bypass(int n)
{
    if (m_iInputCount > 0) return ProcessInput(n);
    if (m_pOutput && m_pOutput->m_iLength < n) ClearOutput(n);
    return m_pOutput;
}

float* CMachine::GetOutputBuffer(int n)
{
    if (IsTwin()) {
        CSignalBuffer* mo = m_pMaster ? m_pMaster->m_pOutput : nullptr;
        return mo ? mo->m_pRight : nullptr;
    }
    CSignalBuffer* o = m_pOutput;
    if (!o) return nullptr;
    m_bRotated = 0;
    if (m_iVoiceIndex == -1 && !m_bNoHistory && o->m_bHistory && m_pInstrument && m_pInstrument->m_bEditorAttached) {
        o->m_iWriteBlock = (o->m_iWriteBlock + 1) % 3;
        o->SetChannels(o->m_iChannels);   // both channels move to the new block
        m_bRotated = 1;
    }
    o->m_iLength = n < o->m_iCapacity ? (n < 0 ? 0 : n) : o->m_iCapacity;
    o->m_bSilent = 0;
    return o->m_pLeft;
}

void CMachine::ClearSlot(int slot)
{
    m_bParamModulated[slot] = 0;
    m_pParamSignal[slot] = nullptr;
    m_pParamCursor[slot] = nullptr;
    m_pParamCursorRight[slot] = nullptr;
}

namespace {

// The parts of GetParamSignal past the plain parameter, kept out of line so that the plain
// path, which most parameters take in every block, saves and restores no registers.

// A twin takes the right-channel signal its master evaluated.
__attribute__((noinline)) float TwinParamSignal(CMachine* twin, int slot, const CParam* p, bool noDefault)
{
    CMachine* m = twin->m_pMaster;
    float v;
    if (m->m_bParamModulated[slot] && m->m_pParamSignal[slot]) {
        m->m_pParamCursorRight[slot] = m->m_pParamSignal[slot]->m_pRight;
        v = m->m_pParamCursorRight[slot][0];
    } else {
        m->m_pParamCursorRight[slot] = nullptr;
        v = noDefault ? 0.0f : p->m_fValue2;
    }
    twin->m_bParamModulated[slot] = m->m_bParamModulated[slot];
    twin->m_pParamSignal[slot] = m->m_pParamSignal[slot];
    twin->m_pParamCursor[slot] = m->m_pParamCursorRight[slot];
    twin->m_pParamCursorRight[slot] = m->m_pParamCursorRight[slot];
    return v;
}

// A parameter with sources, MIDI amounts or an external control: its block's values.
__attribute__((noinline)) float ModulatedParamSignal(CMachine* m, int slot, CParam* p, int n, CMidiEvents* events,
                                                     bool useEvents, bool noDefault, bool control, bool stereo)
{
    const int voices = m->m_pMaster ? m->m_pMaster->m_iVoiceCount : m->m_iVoiceCount;
    if (p->m_iVoiceCount != voices) {
        p->m_iVoiceCount = voices;
        // A master's clones copy the new count again; a clone copies its master's count again.
        m->m_iParamsMark = 0;
        if (p->m_pOwner) p->m_pOwner->m_iParamsMark = 0;
    }
    CSignalBuffer* s = p->EvaluateModulation(n, useEvents ? events : nullptr, useEvents, noDefault, control, stereo);
    if (!s) {
        m->m_bParamModulated[slot] = 0;
        m->m_pParamSignal[slot] = nullptr;
        m->m_pParamCursor[slot] = nullptr;
        m->m_pParamCursorRight[slot] = nullptr;
        return noDefault ? 0.0f : p->m_fValue;
    }
    m->m_bParamModulated[slot] = 1;
    m->m_pParamSignal[slot] = s;
    m->m_pParamCursor[slot] = s->m_pLeft;
    m->m_pParamCursorRight[slot] = s->m_pRight;
    return s->m_pLeft[0];
}

}   // namespace

float CMachine::GetParamSignal(int slot, CParam* p, int n, CMidiEvents* events, bool noDefault, bool stereo)
{
    if (!p) return 0.0f;
    if (slot < 0 || slot >= kParamSlots) return noDefault ? 0.0f : p->m_fValue;
    if (IsTwin() && m_pMaster) return TwinParamSignal(this, slot, p, noDefault);
    const bool useEvents = events && (p->m_iEventBits & 1);
    const bool control = p->ControlOn();
    if (!p->HasSources() && !useEvents && !control) {
        ClearSlot(slot);
        return noDefault ? 0.0f : p->m_fValue;
    }
    return ModulatedParamSignal(this, slot, p, n, events, useEvents, noDefault, control, stereo);
}

float CMachine::GetStereoParamSignal(int slot, CParam* p, int n)
{
    if (!p) return 0.0f;
    bool stereo = false;
    for (int i = 0; i < p->m_iSourceCount && i < kMaxModSources; i++) {
        CBox* b = p->m_pSources[i];
        if (b && b->m_pMachine && b->m_pMachine->m_iChannels == 2) stereo = true;
    }
    float v = GetParamSignal(slot, p, n, nullptr, false, stereo);
    if (slot >= 0 && slot < kParamSlots && m_bParamModulated[slot] && m_pParamSignal[slot] &&
        m_pParamSignal[slot]->m_iChannels == 2) {
        m_pParamCursor[slot] = m_pParamSignal[slot]->m_pRight;
        p->m_fBaseValue = p->m_fBaseValue2;
        v = m_pParamCursor[slot][0];
    }
    return v;
}

void CMachine::EvaluateOutputLevel(int n)
{
    if (IsTwin()) return;
    m_bInProcess = 1;
    if (g_bCpuMeter) m_lStartTime = KAbsoluteTime();
    m_OutRamp.SetTarget(GetParamSignal(kOutSlot, m_pOut, n));
}

void CMachine::ApplyOutputGain(int n)
{
    if (IsTwin()) return;
    CSignalBuffer* o = m_pOutput;
    if (!o) return;
    bool outModulated = m_bParamModulated[kOutSlot] && m_pParamSignal[kOutSlot];
    if (!outModulated && m_OutRamp.m_fValue >= 0.999f && m_OutRamp.m_iRemaining == 0) return;
    for (int s = 0; s < kParamSlots; s++) {
        if (m_bParamModulated[s] && m_pParamSignal[s]) {
            m_pParamCursor[s] = m_pParamSignal[s]->m_pLeft;
            m_pParamCursorRight[s] = m_pParamSignal[s]->m_pRight;
        }
    }
    if (n > o->m_iCapacity) n = o->m_iCapacity;
    float* l = o->m_pLeft;
    float* r = o->m_iChannels == 2 ? o->m_pRight : nullptr;
    if (!outModulated && m_OutRamp.m_iRemaining <= 0) {
        m_OutRamp.Advance();   // an idle ramp comes to rest
        float g = m_OutRamp.m_fValue;
        for (int i = 0; i < n; i++) l[i] *= g;
        if (r)
            for (int i = 0; i < n; i++) r[i] *= g;
        return;
    }
    const float* level = outModulated ? m_pParamCursor[kOutSlot] : nullptr;
    for (int i = 0; i < n; i++) {
        float g;
        if (level) {
            g = level[i];
        } else {
            m_OutRamp.Advance();
            g = m_OutRamp.m_fValue;
        }
        l[i] *= g;
        if (r) r[i] *= g;
    }
}

void CMachine::ProcessChained(int n)
{
    if (!m_pTwin || m_pTwin == this || !m_pOutput || m_pOutput->m_iChannels != 2) return;
    CMachine* t = m_pTwin;
    t->TakeVoiceSignals(m_pPitchSignal, m_bHasPitchSignal != 0, m_pTriggerSignal, m_bHasTriggerSignal != 0,
                        m_iVoiceNumber);
    t->TakeVoiceContext(m_fVoiceContext);
    t->m_iTag = m_iTag;
    t->GetData(n);
}

CSignalBuffer* CMachine::EndProcess()
{
    m_bInProcess = 0;
    if (g_bCpuMeter && !IsTwin()) {
        uint64_t now = KAbsoluteTime();
        CMachine* owner = m_pMaster ? m_pMaster : this;
        if (m_lStartTime && now >= m_lStartTime) owner->m_iCpuTicks += (int64_t)(now - m_lStartTime);
        m_lStartTime = now;
    }
    m_bHasPitchSignal = 0;
    CSignalBuffer* o = m_pOutput;
    if (!o) return nullptr;
    if (m_bRotated) {
        o->m_iReadBlock = (o->m_iReadBlock + 1) % 3;
        m_bRotated = 0;
    }
    m_iSilentOutFrames = o->m_bSilent ? AddFrames(m_iSilentOutFrames, m_iFrames) : 0;

    // The whole block is checked: a value that is not finite or above the limit anywhere
    // silences the module until Reset, so it never reaches the modules downstream.
    bool broken = o->m_bBroken != 0;
    if (!broken && !o->m_bSilent) {
        int len = o->m_iLength < o->m_iCapacity ? o->m_iLength : o->m_iCapacity;
        broken = OutOfLimit(o->m_pLeft, len) || (o->m_iChannels == 2 && OutOfLimit(o->m_pRight, len));
    }
    if (broken) {
        if (!m_bBroken && !m_bBrokenReported) {
            m_bBrokenReported = 1;
            DebugPrint("Module '%s' produced a signal that is not finite or above %g; silenced until reset\n",
                       m_pszType ? m_pszType : "", (double)kSanityLimit);
        }
        m_bBroken = 1;
        o->m_bSilent = 0;   // forces the clearing below
        ClearOutput(o->m_iLength);
        o->m_bBroken = 1;
    }
    // What the editor shows of the block: a copy handed over, never the block itself.
    if (m_iVoiceIndex == -1 && m_pInstrument && m_pInstrument->m_bEditorAttached) m_DisplayHandover.Publish(o);
    return o;
}

CSignalBuffer* CMachine::DisplayOutput()
{
    // Made for the module the editor shows (a master): its voice index is not read here, as the
    // render moves it on some masters while it passes the voices.
    return m_DisplayHandover.Take(m_iBlockSize > 0 ? m_iBlockSize : 256);
}

void CMachine::GetSignalOversampling(int* factor, int* log2) const
{
    if (!factor || !log2) return;
    const CSignalBuffer* s[2] = {m_bHasPitchSignal ? m_pPitchSignal : nullptr,
                                 m_bHasTriggerSignal ? m_pTriggerSignal : nullptr};
    for (const CSignalBuffer* b : s) {
        if (!b) continue;
        if (b->m_iOversampling > *factor) *factor = b->m_iOversampling;
        if (b->m_iOversamplingLog2 > *log2) *log2 = b->m_iOversamplingLog2;
    }
}

// ---------------------------------------------------------------------------------------
// Voices and upstream propagation.

void CMachine::PropagateVoiceCount()
{
    if (m_pMaster) return;
    for (int i = 0; i < m_iInputCount && i < kMaxInputs; i++) {
        CBox* b = m_pInputs[i];
        if (b && b->m_pMachine && b->m_pMachine != this) b->m_pMachine->SetVoiceCount(m_iVoiceCount);
    }
}

void CMachine::SyncParamVoices()
{
    CMachine* owner = m_pMaster ? m_pMaster : this;
    for (int i = 0; i < m_iParamCount; i++) {
        CParam* p = m_pParams[i];
        if (!p) continue;
        const CParam* mp = (m_pMaster && i < m_pMaster->m_iParamCount) ? m_pMaster->m_pParams[i] : p;
        if (mp && mp->HasSources() && p->m_iVoiceCount != owner->m_iVoiceCount) {
            p->m_iVoiceCount = owner->m_iVoiceCount;
            m_iParamsMark = 0;   // the clones copy the new count
        }
    }
}

namespace {

// Copy marks, unique across every parameter of every engine in the process.
std::atomic<uint64_t> s_lastCopyMark{0};

// The clone parameter that holds the values of the master parameter's mark: parameter `index`
// of the master's voice clone the mark names, or null where that clone is gone or holds
// another copy.
CParam* CopyHolder(const CMachine* master, int index, const CParam* mp)
{
    const int v = mp->m_iCopyHolder;
    if (mp->m_iCopyMark == 0 || v < 0 || v >= kMaxVoices) return nullptr;
    const CMachine* m = master->m_pVoices[v];
    if (!m || m == master || index >= m->m_iParamCount) return nullptr;
    CParam* h = m->m_pParams[index];
    return h && h != mp && h->m_iCopiedMark == mp->m_iCopyMark ? h : nullptr;
}

// The voice clones' copy of the master's parameters (CMachine::CopyMasterParams). With
// sharedCount, a parameter the clone shares with its master takes the master's voice count, as
// the clone's BeginProcess gives it.
void CopyParamsFromMaster(CMachine* clone, bool sharedCount)
{
    CMachine* const master = clone->m_pMaster;
    if (!master || master == clone) return;
    // Runs on the audio thread: the buffers were made or freed on the main thread when the
    // master's parameter changed, so the copy never allocates or frees.
    const int count = clone->m_iParamCount < master->m_iParamCount ? clone->m_iParamCount : master->m_iParamCount;
    CParam* const* const params = clone->m_pParams;
    CParam* const* const masterParams = master->m_pParams;
    // Only the master's own voice clones in a patch mark their copies; a twin, a module posing
    // as another's clone and a module outside a patch copy everything.
    const int voice = clone->m_iVoiceIndex;
    const bool holder = clone->m_pInstrument && voice >= 0 && voice < kMaxVoices && master->m_pVoices[voice] == clone;
    if (!holder) {
        for (int i = 0; i < count; i++) {
            CParam* p = params[i];
            if (!p) continue;
            if (p == masterParams[i]) {
                if (sharedCount && p->HasSources()) p->m_iVoiceCount = master->m_iVoiceCount;
                continue;
            }
            p->CopyFrom(masterParams[i], false);
        }
        return;
    }
    // A parameter the master holds unchanged is not copied again. Once per block the master's
    // values are compared with those of the clone that last copied them in full (its mark);
    // while they are equal, every clone holding that mark holds them too.
    const int64_t block = clone->m_pInstrument->m_lBlock;
    // Where every parameter of the master was compared in this block, no copy mark or voice
    // count moved since this clone's last copy and the clone's own counts have not moved either,
    // every parameter would take the light path below with values it holds already.
    const bool whole = count == master->m_iParamCount;
    if (whole && sharedCount && master->m_lParamsCheckBlock == block && master->m_iParamsMark != 0 &&
        clone->m_iParamsMark == master->m_iParamsMark)
        return;
    for (int i = 0; i < count; i++) {
        CParam* p = params[i];
        CParam* mp = masterParams[i];
        if (!p || !mp) continue;
        if (p == mp) {
            if (sharedCount && p->HasSources() && p->m_iVoiceCount != master->m_iVoiceCount) {
                p->m_iVoiceCount = master->m_iVoiceCount;
                master->m_iParamsMark = 0;
            }
            continue;
        }
        if (mp->m_lCopyCheckBlock != block) {
            mp->m_lCopyCheckBlock = block;
            const CParam* h = CopyHolder(master, i, mp);
            if (!h || !h->SameValuesAs(mp)) {
                if (mp->m_iCopyMark != 0) master->m_iParamsMark = 0;
                mp->m_iCopyMark = 0;
            }
        }
        const uint64_t mark = mp->m_iCopyMark;
        if (mark != 0 && p->m_iCopiedMark == mark) {
            // What CopyFrom(mp, false) changes where every value is equal already.
            p->m_iVoiceCount = mp->m_iVoiceCount;
            p->m_bModulated = p->HasSources() ? 1 : 0;
            p->m_bChanged = 1;
            continue;
        }
        p->CopyFrom(mp, false);
        // The values just taken carry the mark if they are those its holder has (the master
        // may have changed since it was compared in this block); else they get a new one.
        const CParam* h = CopyHolder(master, i, mp);
        if (h && h != p && p->SameValuesAs(h)) {
            p->m_iCopiedMark = mp->m_iCopyMark;
            continue;
        }
        mp->m_iCopyMark = s_lastCopyMark.fetch_add(1, std::memory_order_relaxed) + 1;
        mp->m_iCopyHolder = voice;
        p->m_iCopiedMark = mp->m_iCopyMark;
        master->m_iParamsMark = 0;
    }
    // Every parameter now holds its master's mark and voice count.
    if (!sharedCount) return;
    if (master->m_iParamsMark == 0) master->m_iParamsMark = s_lastCopyMark.fetch_add(1, std::memory_order_relaxed) + 1;
    clone->m_iParamsMark = master->m_iParamsMark;
    if (whole) master->m_lParamsCheckBlock = block;
}

}   // namespace

void CMachine::CopyMasterParams()
{
    CopyParamsFromMaster(this, false);
}

namespace {

// PropagateTag's search of a block's first call: tags every parameter with sources and lists
// their places (kept out of line, so that the later calls save no registers).
__attribute__((noinline)) void TagParamsAndList(CMachine* m, int tag, int64_t block)
{
    const int count = m->m_iParamCount;
    int found = 0;
    for (int i = 0; i < count; i++) {
        CParam* p = m->m_pParams[i];
        if (!p || p->m_iSourceCount <= 0) continue;   // no source to tag
        p->SetSourceTag(tag);
        if (found < CMachine::kTagListSize) m->m_aTagList[found] = (uint8_t)i;
        found++;
    }
    m->m_lTagListBlock = found <= CMachine::kTagListSize ? block : -1;
    m->m_iTagListParams = count;
    m->m_iTagListCount = found <= CMachine::kTagListSize ? found : 0;
    static_assert(kMaxParams <= 256, "a place fits a byte");
}

}   // namespace

void CMachine::PropagateTag(int tag)
{
    int t = tag == -1 ? m_iTag : tag;
    for (int i = 0; i < m_iInputCount && i < kMaxInputs; i++) {
        if (CMachine* m = InputMachine(i)) m->m_iTag = t;
    }
    // A module that hands on tags for several voices in a block looks for its parameters with
    // sources once; the later calls of the block visit only those.
    const int64_t block = m_pInstrument ? m_pInstrument->m_lBlock : -1;
    const int count = m_iParamCount;
    if (block >= 0 && m_lTagListBlock == block && m_iTagListParams == count) {
        for (int j = 0; j < m_iTagListCount; j++) {
            CParam* p = m_pParams[m_aTagList[j]];
            if (p && p->m_iSourceCount > 0) p->SetSourceTag(t);
        }
        return;
    }
    TagParamsAndList(this, t, block);
}

void CMachine::PropagateTriggerSignals(CSignalBuffer* pitch, CSignalBuffer* trigger, bool paramsToo, int voiceNumber)
{
    bool hasPitch = pitch != nullptr;
    bool hasTrigger = trigger != nullptr;
    if (!pitch) {
        pitch = m_pPitchSignal;
        hasPitch = m_bHasPitchSignal != 0;
    }
    if (!trigger) {
        trigger = m_pTriggerSignal;
        hasTrigger = m_bHasTriggerSignal != 0;
    }
    int voice = voiceNumber == -1 ? m_iVoiceNumber : voiceNumber;
    for (int i = 0; i < m_iInputCount && i < kMaxInputs; i++) {
        CMachine* m = InputMachine(i);
        if (!m) continue;
        m->TakeVoiceSignals(pitch, hasPitch, trigger, hasTrigger, voice);
        m->TakeVoiceContext(m_fVoiceContext);
    }
    if (paramsToo) {
        bool stereo = m_pOutput && m_pOutput->m_iChannels > 1;
        for (int i = 0; i < m_iParamCount; i++) {
            CParam* p = m_pParams[i];
            if (!p) continue;
            p->SetSourceSignals(pitch, hasPitch, trigger, hasTrigger, voice);
            p->m_fVoiceContext[2] = m_fVoiceContext[2];
            p->m_bStereo = stereo ? 1 : 0;
        }
    }
}

void CMachine::FollowMaster()
{
    if (!m_pMaster || m_pMaster == this || IsTwin()) return;
    CSignalBuffer* mo = m_pMaster->m_pOutput;
    if (!mo || !m_pOutput || mo->m_iChannels == m_pOutput->m_iChannels) return;
    m_iChannels = m_pMaster->m_iChannels;
    m_pOutput->SetChannels(m_iChannels);
}

// ---------------------------------------------------------------------------------------
// Inputs as the box edits them, and defaults for candidates a loaded box does not contain.

void CMachine::ResetToDefaults()
{
    for (int i = 0; i < m_iParamCount; i++) {
        CParam* p = m_pParams[i];
        if (!p) continue;
        p->SetValue(p->m_fDefault);
        p->RequestRefresh();
        p->m_bChanged = 1;
    }
    Reset();
}

int CMachine::FindInputBox(const CBox* box) const
{
    if (!box) return -1;
    int count = m_iInputCount < kMaxInputs ? m_iInputCount : kMaxInputs;
    for (int i = 0; i < count; i++) {
        const CBox* b = m_pInputs[i];
        if (b && std::strncmp(b->m_szName, box->m_szName, kBoxNameSize) == 0) return i;
    }
    return -1;
}

void CMachine::RemoveInputBox(const CBox* box)
{
    int at = FindInputBox(box);
    if (at < 0) return;
    int count = m_iInputCount < kMaxInputs ? m_iInputCount : kMaxInputs;
    for (int i = at; i + 1 < count; i++) {
        m_pInputs[i] = m_pInputs[i + 1];
        m_fAmounts[i] = m_fAmounts[i + 1];
    }
    count--;
    m_pInputs[count] = nullptr;
    m_fAmounts[count] = 1.0f;
    m_iInputCount = count;
    NotePatchEdited();
    if (count == 0) {
        m_pInputs[0] = nullptr;
        m_fAmounts[0] = 1.0f;
    }
    m_pFirstInput = m_pInputs[0];
}
