#include "Pitch.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "Box.h"
#include "CReg.h"
#include "EditorSettings.h"
#include "FastMath.h"
#include "HostTiming.h"
#include "IdleFrame.h"
#include "Instrument.h"
#include "ModuleResources.h"
#include "KSynth.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "SteadyBlock.h"
#include "VoiceSignals.h"
#include "VoicesAhead.h"

namespace {

// acc[i] += x[i] for the block, each sum the one IEEE single addition (four at a time).
inline void AddInto(float* acc, const float* x, int n)
{
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(acc + i, _mm_add_ps(_mm_loadu_ps(acc + i), _mm_loadu_ps(x + i)));
#endif
    for (; i < n; i++) acc[i] += x[i];
}

// Voices, last voice index and note flags of each Mode.
constexpr int kModeVoices[kPitchModeCount] = {1, 2, 3, 4, 6, 8, 12, 16, 1};
constexpr int kModeLastVoice[kPitchModeCount] = {0, 1, 2, 3, 5, 7, 11, 15, 0};
constexpr int kModeNoteFlags[kPitchModeCount] = {2, 2, 2, 2, 2, 2, 2, 2, 3};
const char* const kModeNames[kPitchModeCount] = {"Mono",  "Poly2",  "Poly3",  "Poly4", "Poly6",
                                                 "Poly8", "Poly12", "Poly16", "Legato"};
const char* const kPortaModeNames[2] = {"Fixed", "Auto"};

// Tune and bend range in semitones by Tune's range index, and Tune's modulation depth by its power.
constexpr float kBendRanges[4] = {1.0f, 2.0f, 6.0f, 12.0f};
constexpr float kTuneDepths[4] = {0.25f, 0.5f, 1.0f, 2.0f};
// The MPE pitch-bend ranges the editor offers; a saved patch stores the index.
constexpr int kMpeRanges[6] = {2, 4, 12, 24, 48, 96};
constexpr int kMpeRangeDefaultIndex = 4;   // 48, the global default: saved as "follow the global range"

constexpr int kTuningBase = 420;   // reference tuning 420 + Note's range index Hz
constexpr int kTuningIndexMax = 79;
constexpr float kSilentLevel = 9.99999968e-21f;
constexpr int kClockMask = 0x7FFFFFFF;   // the clock runs over 31 bits
// Longest glide in samples (keeps the step count within an int).
constexpr float kMaxPortaTime = 1073741824.0f;

int Clamp(int x, int lo, int hi)
{
    return x < lo ? lo : (x > hi ? hi : x);
}

// Frames a vector loop covers while the vector switch is on (the spare floats allow it).
int LoopFrames(int n)
{
    return g_iVectorLevel != 0 ? (n + 15) & ~15 : n;
}

// Age of a clock value: a negative difference has 0x7FFFFFFF added.
int Age(int now, int then)
{
    int d = (int)(((unsigned)now - (unsigned)then) & 0xFFFFFFFFu);
    if (d < 0) d += 0x7FFFFFFF;
    return d;
}

// A frequency within plus/minus the limit; NaN gives 0.
double LimitPitch(double f, double limit)
{
    if (f > limit) return limit;
    if (f < -limit) return -limit;
    return f == f ? f : 0.0;
}

int SampleRate()
{
    return g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate;
}

// "Note" carries the reference tuning (420 + its range choice Hz) and the note range (low
// byte lowest, high byte highest note); "Tune" is the pitch bend, in semitones of its range
// choice, with the MPE pitch-bend range offered; "Porta" has the portamento mode.
constexpr ParamTableRow kParams[] = {
    Param(&CPitch::m_pNote, "Note", "Basenote", kParamModulatable | kParamKindCode3 | kParamRangeIndex | kParamPower,
          -12.0f, 12.0f, 0.0f)
        .Range(kRangeKindTuning, 20)
        .Scale(kScaleKindNoteRange, 127 << 8),   // 440 Hz; notes 0 ... 127
    Param(&CPitch::m_pOctave, "Octave", "Basenote", kParamModulatable | kParamKindCode3, 0.0f, 9.0f, 3.0f),
    Param(&CPitch::m_pTune, "Tune", nullptr,
          kParamKnob | kParamRangeIndex | kParamPower | kParamOfferPitchbend | kParamMpeRange, -1.0f, 1.0f, 0.0f)
        .Range(kRangeKindSemitones, 1)
        .RangeScale(0.083333336f)
        .Scale(kScaleKindModScale, 2)
        .Display(kDisplayPitchMapped, 0.0f, 1200.0f)
        .Options(kParamOptionPitchbend)
        .Events(2),
    Param(&CPitch::m_pPorta, "Porta", "Portamento", kParamKnob | kParamRangeIndex | kParamPower, 0.0f, 2.0f, 0.0f)
        .Range(kRangeKindPortaMode, 1)
        .Scale(kScaleKindMultiplier, 0),
    Param(&CPitch::m_pTrigger, "Trigger", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CPitch::m_pMode, "Mode", nullptr, kParamKindSwitch, 0.0f, 8.0f, 0.0f),
};

}   // namespace

// ---------------------------------------------------------------------------------------
// Construction.

CPitch::CPitch()
{
    Construct(GlobalMpeBendRange());
    // Made off the audio thread: the signals of all voices are made now, so that a mode with
    // more voices, chosen while playing, takes them without allocating. A box's candidate gets
    // them when it is selected.
    if (!ModuleResourcesDeferred()) PrepareResources();
}

void CPitch::PrepareResources()
{
    if (m_iVoiceIndex != -1) return;   // voice clones and twins keep no spares
    for (int v = 1; v < kPitchVoices; v++) {
        if (m_aVoiceSignal[v] || m_aSpareSignal[v]) continue;
        m_aSpareSignal[v] = new (std::nothrow) CSignalBuffer;
        if (m_aSpareSignal[v]) m_aSpareSignal[v]->Init(kBlockFrames, true, 16);
    }
}

void CPitch::ReleaseResources()
{
    // The voices in use keep their signals.
    for (int v = 1; v < kPitchVoices; v++) {
        delete m_aSpareSignal[v];
        m_aSpareSignal[v] = nullptr;
    }
}

// A voice clone: made on the audio thread, so the settings are not read (the caller copies
// the master's MPE ranges).
CPitch::CPitch(VoiceTag)
{
    Construct(48);
}

void CPitch::Construct(int mpeRange)
{
    m_iQueueDropped = 0;
    m_pReadList = nullptr;
    m_bAllocator = false;
    m_lEventTotal = 0;
    m_pSavedEvents = nullptr;
    m_pSum = nullptr;
    for (int v = 0; v < kPitchVoices; v++) {
        m_aVoiceSignal[v] = m_aSpareSignal[v] = nullptr;
        m_aTailFrom[v] = INT_MAX;
        m_aTailLength[v] = 0;
        m_aTailBits[v] = 0;
    }
    std::memset(m_aPitch, 0, sizeof m_aPitch);   // no note yet (Reset keeps the voices')
    std::memset(m_aCurrentNote, 0, sizeof m_aCurrentNote);
    std::memset(m_aRestKey, 0, sizeof m_aRestKey);
    std::memset(m_aSlotRest, 0, sizeof m_aSlotRest);
    for (SlotRest& r : m_aSlotRest) r.block = -2;
    std::memset(&m_RestStamp, 0, sizeof m_RestStamp);
    m_bRestStamped = 0;
    m_iRestingSlots = 0;
    std::memset(&m_RestMasters, 0, sizeof m_RestMasters);
    std::memset(&m_RestGroup, 0, sizeof m_RestGroup);
    std::memset(&m_RestBlock, 0, sizeof m_RestBlock);
    m_iRestEpoch = 1;
    m_iRestedPasses = 0;
    m_iStagedRests = 0;
    m_bOutTaken = 0;
    m_iSmoothFactor = 0;   // none yet
    m_iSmoothRate = 0;
    m_fSmooth = 0.0f;
    m_pNote = m_pOctave = m_pTune = m_pPorta = m_pMode = m_pTrigger = nullptr;

    MakeParams(kParams);

    m_iMpeBendRange = Clamp(mpeRange, 0, 96);
    m_iMpeBendRangeSet = -1;
    m_bMpe = 0;

    // The copy of the child list: a list without children of its own.
    m_pSavedEvents = CMidiEvents::NewChildList();
    m_pSum = new (std::nothrow) CSignalBuffer;
    if (m_pSum) m_pSum->Init(kBlockFrames, false, 1);
    m_aVoiceSignal[0] = new (std::nothrow) CSignalBuffer;
    if (m_aVoiceSignal[0]) m_aVoiceSignal[0]->Init(kBlockFrames, true, 16);
    m_pLastInput = nullptr;

    m_fBendRange = 2.0f / 12.0f;
    m_fPortaScale = 1.0f;
    m_iQueueCount = 0;
    m_iNoteOffset = 0;
    m_iOctave = 3;
    m_fTune = 0.0f;
    m_fPorta = 0.0f;
    m_fPortaTime = 0.0f;
    m_iVoices = 1;
    m_iHeldNotes = 0;
    m_dPitch = 0.0;
    std::memset(m_aQueue, 0, sizeof m_aQueue);
    std::memset(m_aQueuePos, 0, sizeof m_aQueuePos);
    std::memset(m_aReleased, 0, sizeof m_aReleased);

    PostCreate();
    Reset();
    if (m_pOctave) m_pOctave->SetValue(3.0f);
    if (m_pTune) m_pTune->SetValue(0.0f);
    m_pszType = "NotePitch";
    m_pszCaption = "NotePitch";
    m_iFlags |= kMachineStereoChoice;
    m_iLastMode = -1;
    m_bSelfSlots = 0;
    m_iVersion = kPitchFormatVersion;
}

CPitch::~CPitch()
{
    delete m_pSum;
    m_pSum = nullptr;
    delete m_pSavedEvents;
    m_pSavedEvents = nullptr;
    for (int v = 0; v < kPitchVoices; v++) {
        delete m_aVoiceSignal[v];
        m_aVoiceSignal[v] = nullptr;
        delete m_aSpareSignal[v];
        m_aSpareSignal[v] = nullptr;
    }
}

int CPitch::GlobalMpeBendRange()
{
    CReg reg;
    return ReadMpeBendRange(reg);
}

void CPitch::SetMpeBendRange(int semitones)
{
    m_iMpeBendRange = Clamp(semitones, 0, 96);
}

int CPitch::GetMpeBendRange() const
{
    return m_iMpeBendRange;
}

void CPitch::SetMpeBendRangeChoice(int semitones)
{
    for (int r : kMpeRanges) {
        if (r == semitones) {
            m_iMpeBendRangeSet = r;
            SetMpeBendRange(r);
            return;
        }
    }
    m_iMpeBendRangeSet = -1;
    SetMpeBendRange(GlobalMpeBendRange());
}

const char* CPitch::ModeName(int mode)
{
    return mode >= 0 && mode < kPitchModeCount ? kModeNames[mode] : "";
}

const char* CPitch::PortaModeName(int index)
{
    return index >= 0 && index < 2 ? kPortaModeNames[index] : "";
}

int CPitch::ModeVoices(int mode)
{
    return mode >= 0 && mode < kPitchModeCount ? kModeVoices[mode] : 1;
}

int CPitch::ModeValue() const
{
    // Anything outside 0..8 (also NaN) counts as an unknown mode.
    return m_pMode ? ClampedIndex(m_pMode->m_fValue, -1, kPitchModeCount) : 0;
}

float CPitch::ChannelBendFactor(int channel) const
{
    return m_bMpe && channel >= 0 && channel < kPitchChannels ? m_aChannel[channel].bendFactor : 1.0f;
}

int CPitch::TunePower() const
{
    return m_pTune ? Clamp(m_pTune->m_iPower, 0, 3) : 2;
}

// ---------------------------------------------------------------------------------------
// Reset and voice state.

void CPitch::ResetVoice(int v)
{
    m_aNoteCount[v] = 0;
    m_aCurrentNote[v] = 0;
    m_aVelocity[v] = 0;
    m_aPressure[v] = 0;
    m_aPitch[v] = 0.0;
    m_aPitchStep[v] = 0.0;
    m_aLevel[v] = 0.0f;
    m_aStartTime[v] = -1;
    m_aReleaseTime[v] = -1;
    SettleRestGroup();
    m_aSlotRest[v].block = -2;   // the slot's clones render or go idle before it rests again
}

void CPitch::Reset()
{
    CMachine::Reset();
    m_fBendFactor = 1.0f;
    m_fBendValue = 0.0f;
    m_iClock = 0;
    // A reset from outside (the host deactivating the plug-in, as around a sample-rate change)
    // ends the notes but leaves each voice on the note and pitch it sounded, as a note-off
    // does: whatever still sounds (a patch without a gate) goes on there instead of falling to
    // the pitch of note 0. The next note sets every voice's pitch, as after any reset.
    double pitch[kPitchVoices];
    uint8_t note[kPitchVoices];
    std::memcpy(pitch, m_aPitch, sizeof pitch);
    std::memcpy(note, m_aCurrentNote, sizeof note);
    ResetNotes();
    std::memcpy(m_aPitch, pitch, sizeof pitch);
    std::memcpy(m_aCurrentNote, note, sizeof note);
    m_bFirstNote = 1;
}

void CPitch::ResetNotes()
{
    std::memset(m_aNoteVoice, -1, sizeof m_aNoteVoice);
    for (int v = 0; v < kPitchVoices; v++) {
        ResetVoice(v);
        m_aNoGlide[v] = 1;
        for (int j = 0; j < kPitchStackSize; j++) m_aNoteStack[v][j] = 0;
    }
    m_iVoices = 1;
    m_bGliding = 0;
    m_iGlideSteps = 0;
    m_iVoiceCursor = 0;
    m_dPitchStep = 0.0;
    m_iReleasedCount = 0;
    for (int c = 0; c < kPitchChannels; c++) {
        ChannelState& s = m_aChannel[c];
        s.cc74 = -1;
        s.pressure = -1;
        s.bend = -1;
        s.bendFactor = 1.0f;
        s.prevBendFactor = 1.0f;
        s.voice = -1;
        s.note = -1;
        m_aVoiceChannel[c] = -1;
    }
}

// ---------------------------------------------------------------------------------------
// Voice clones.

void CPitch::DeleteClones()
{
    for (int i = 0; i < kMaxVoices; i++) {
        CMachine* v = m_pVoices[i];
        m_pVoices[i] = nullptr;
        if (v && v != this) delete v;
    }
}

void CPitch::SetVoiceCount(int n)
{
    if (n < 0) n = 0;
    if (n > kMaxVoices) n = kMaxVoices;
    int mode = ModeValue();
    bool changed = mode != m_iLastMode;
    if (mode != 0) {
        // Never cloned: every voice of the outer chain pulls this module, which renders once
        // per block as its own allocator.
        if (changed) DeleteClones();
        for (int i = 0; i < n; i++) {
            CMachine* v = m_pVoices[i];
            if (v && v != this) delete v;
            m_pVoices[i] = this;
        }
        if (n > 0) m_bSelfSlots = 1;
        m_iVoiceCount = 0;
        m_iVoiceAlloc = 0;
        return;
    }
    if (changed) {
        DeleteClones();
        m_iVoiceCount = m_iVoiceAlloc = 0;
    } else if (m_bSelfSlots) {
        // Slots that pointed to the module itself in a polyphonic mode are no clones.
        for (int i = 0; i < kMaxVoices; i++)
            if (m_pVoices[i] == this) m_pVoices[i] = nullptr;
    }
    m_bSelfSlots = 0;
    CMachine::SetVoiceCount(n);
}

void CPitch::MakeVoicesAhead(CVoicesAhead& walk, int n, bool movable)
{
    // Clones of its own only in the mono mode of a chain that another allocator clones; a
    // "Mode" that moves deletes and remakes them (SetVoiceCount), so none are made ahead then.
    const bool modeMoves = CVoicesAhead::Movable(m_pMode);
    if (movable && !modeMoves && ModeValue() == 0 && m_bEnabled) MakeClonesAhead(n);
    // Its inputs get the last voice of its mode as an allocator, or its own count as a clone
    // of a mono chain (GetData).
    int upstream = n;
    if (m_bEnabled) {
        upstream = CVoicesAhead::MostOver(
            m_pMode,
            [](int mode, const void* count) {
                if (mode == 0) return *static_cast<const int*>(count);
                return mode > 0 && mode < kPitchModeCount ? kModeLastVoice[mode] : 0;
            },
            &n);
    }
    walk.Inputs(this, upstream, movable || modeMoves);
    for (int i = 0; i < m_iParamCount && i < kMaxParams; i++)
        if (m_pParams[i] && m_pParams[i]->m_iSourceCount > 0)
            walk.Sources(m_pParams[i], upstream, movable || modeMoves);
}

CMachine* CPitch::CreateVoice(CMachine* master, int voiceIndex)
{
    if (ModeValue() != 0) return this;
    CPitch* v = new CPitch(VoiceTag{});
    if (!v) return nullptr;
    v->m_iMpeBendRange = GetMpeBendRange();
    v->m_iMpeBendRangeSet = m_iMpeBendRangeSet;
    v->InitVoice(master, voiceIndex);
    return v;
}

// ---------------------------------------------------------------------------------------
// Save and load.

void CPitch::Save(CStorage* s)
{
    unsigned h = 0xFFFF;
    for (int i = 0; i < 6; i++)
        if (kMpeRanges[i] == m_iMpeBendRangeSet && i != kMpeRangeDefaultIndex) h = (unsigned)i;
    if (m_pTune) m_pTune->m_iRangeIndex = (int)(((unsigned)m_pTune->m_iRangeIndex & 0xFFFFu) | (h << 16));
    CMachine::Save(s);
    if (m_pTune) m_pTune->m_iRangeIndex = (int)((unsigned)m_pTune->m_iRangeIndex & 0xFFFFu);
}

void CPitch::Load(CStorage* s)
{
    CMachine::Load(s);
    if (m_iLoadedVersion == 0 && m_pOctave) m_pOctave->SetValue(m_pOctave->m_fValue + 4.0f);
    if (!m_pTune) return;
    if (m_iLoadedVersion >= 3) {
        int h = (int16_t)(uint16_t)(((unsigned)m_pTune->m_iRangeIndex >> 16) & 0xFFFFu);
        if (h >= 0 && h < 6) {
            m_iMpeBendRangeSet = kMpeRanges[h];
            SetMpeBendRange(kMpeRanges[h]);
        } else {
            // -1, or a damaged index: follow the global range.
            m_iMpeBendRangeSet = -1;
            SetMpeBendRange(GlobalMpeBendRange());
        }
    }
    m_pTune->m_iRangeIndex = (int)((unsigned)m_pTune->m_iRangeIndex & 0xFFFFu);
}

// ---------------------------------------------------------------------------------------
// Pitches.

double CPitch::TargetFor(int note) const
{
    int index = Clamp(note + m_iNoteOffset + 12 * m_iOctave, 0, kNoteTableSize - 1);
    return (double)exp2a(m_fTune * m_fBendRange) * NoteFreq(index);
}

double CPitch::SetVoicePitches(int count, int note, float)
{
    double f = TargetFor(note);
    count = Clamp(count, 0, kPitchVoices);
    for (int v = 0; v < count; v++) m_aPitch[v] = f;
    return f;
}

float CPitch::PortaTime(float porta, int factor) const
{
    float t = porta * porta * (float)factor * SafeStepLength() * m_fPortaScale;
    if (!(t >= 0.0f)) return 0.0f;
    return t < kMaxPortaTime ? t : kMaxPortaTime;
}

void CPitch::StartGlide(double target, int k)
{
    if (m_aNoGlide[k] || m_fPortaTime <= 0.5f) {
        m_dPitch = target;
        m_bGliding = 0;
        return;
    }
    m_dPitchStep = (target - m_dPitch) / (double)m_fPortaTime;
    m_iGlideSteps = (int)m_fPortaTime;
    m_bGliding = 1;
    if (m_iGlideSteps > 0) {
        m_dPitch += m_dPitchStep;
        m_iGlideSteps--;
    } else {
        m_dPitch = target;
    }
}

// ---------------------------------------------------------------------------------------
// Voice allocation.

int CPitch::FindFreeVoice(int count, int note)
{
    count = Clamp(count, 1, kPitchVoices);
    note &= 0xFF;
    int v = m_aNoteVoice[note];
    if (v >= 0 && v < count) {
        // The note is already sounding: the note-on that follows stacks it again.
        if (m_aNoteCount[v]) {
            m_aNoteCount[v]--;
            m_iHeldNotes--;
        }
        return v;
    }
    int cursor = m_iVoiceCursor < 0 ? 0 : m_iVoiceCursor;
    for (int i = 0; i < count; i++) {
        int c = (cursor + i) % count;
        if (m_aNoteCount[c] == 0 && m_aLevel[c] <= kSilentLevel) return c;
    }
    return -1;
}

int CPitch::StealVoice(int count) const
{
    count = Clamp(count, 1, kPitchVoices);
    int best = -1, bestAge = -1;
    for (int v = 0; v < count; v++) {
        if (m_aReleaseTime[v] == -1) continue;
        int age = Age(m_iClock, m_aReleaseTime[v]);
        if (age > bestAge) {
            bestAge = age;
            best = v;
        }
    }
    if (best >= 0) return best;
    int cursor = m_iVoiceCursor < 0 ? 0 : m_iVoiceCursor;
    return (cursor + 1) % count;
}

void CPitch::NoteOn(int count, int v, int note, int velocity, int channel, const EventContext& ctx)
{
    if (v < 0 || v >= kPitchVoices) return;
    note &= 0xFF;
    channel = Clamp(channel, 0, kPitchChannels - 1);
    int f = m_aNoteCount[v];
    if (m_aNoteCount[v] < 255) m_aNoteCount[v]++;
    int h = m_iHeldNotes;
    m_iHeldNotes++;

    float g = 1.0f;
    if (ctx.mpe) {
        int c = m_aVoiceChannel[v];
        if (c >= 1 && c <= 15) g = m_aChannel[c].bendFactor;
    }
    if (m_bFirstNote && h == 0) SetVoicePitches(count, note, g);
    m_aNoGlide[v] = m_bFirstNote ? 1 : 0;
    if (m_pPorta && m_pPorta->m_iRangeIndex == 1 && m_iHeldNotes == 1) m_aNoGlide[v] = 1;
    m_bFirstNote = 0;

    if (f <= kPitchStackSize - 1) {
        m_aNoteStack[v][f] = (uint32_t)note | ((uint32_t)(velocity & 0xFF) << 8) | ((uint32_t)channel << 16);
        if (f >= 1) {
            uint32_t& below = m_aNoteStack[v][f - 1];
            below = (below & 0x00FFFFFFu) | ((uint32_t)m_aPressure[v] << 24);
            m_aPressure[v] = 0;
        }
    }
    if (ctx.mpe) {
        int kind = m_bAllocator ? v : ctx.kind;
        ReplayMpeState(note, v, channel, velocity, ctx.noteFlags, ctx.position, ctx.offset, kind);
        int c = m_aVoiceChannel[v];
        if (f > 0 && c >= 1 && c <= 15) m_aChannel[c].prevBendFactor = g;
    }
    m_aCurrentNote[v] = (uint8_t)note;
    m_aVelocity[v] = (uint8_t)velocity;
    m_aPressure[v] = 0;
    m_aStartTime[v] = m_iClock;
    m_aReleaseTime[v] = -1;
}

void CPitch::NoteOff(int count, int v, int note, int channel, const EventContext& ctx)
{
    (void)count;
    if (v < 0 || v >= kPitchVoices) return;
    note &= 0xFF;
    channel = Clamp(channel, 0, kPitchChannels - 1);
    int kind = m_bAllocator ? v : ctx.kind;
    float r = 1.0f;
    if (ctx.mpe) {
        int c = m_aVoiceChannel[v];
        if (c >= 1 && c <= 15) r = m_aChannel[c].bendFactor;
        ReplayMpeState(note, v, channel, 0, ctx.noteFlags, ctx.position, ctx.offset, kind);
    }
    uint32_t* stack = m_aNoteStack[v];
    int held = m_aNoteCount[v];
    if (held >= 1 && held <= kPitchStackSize) {
        for (int j = 0; j < kPitchStackSize; j++) {
            if ((int)(stack[j] & 0xFF) == note && stack[j] != 0) {
                for (int m = j; m < kPitchStackSize - 1; m++) stack[m] = stack[m + 1];
                stack[kPitchStackSize - 1] = 0;
                break;
            }
        }
    }
    m_aReleaseTime[v] = m_iClock;
    if (m_aNoteCount[v]) {
        m_aNoteCount[v]--;
        m_iHeldNotes--;
    }
    m_aNoteVoice[note] = -1;
    m_aVelocity[v] = 0;

    held = m_aNoteCount[v];
    if (held == 0 || held > kPitchStackSize) return;

    // The voice falls back to the note now on top of its stack.
    uint32_t t = stack[held - 1];
    int tNote = (int)(t & 0xFF);
    int tChannel = Clamp((int)((t >> 16) & 0xFF), 0, kPitchChannels - 1);
    int saved = (int)(t >> 24);
    bool wasCurrent = note == m_aCurrentNote[v];
    m_aCurrentNote[v] = (uint8_t)tNote;
    m_aVelocity[v] = (uint8_t)((t >> 8) & 0xFF);
    if (wasCurrent && saved != m_aPressure[v]) {
        m_aPressure[v] = (uint8_t)saved;
        QueueEvent(ctx.position, ctx.offset, tNote, saved, 0xA0 | (channel & 0x0F), kind, ctx.noteFlags | 8);
    }
    if (ctx.mpe && tChannel != channel) {
        m_aVoiceChannel[v] = tChannel;
        ChannelState& tc = m_aChannel[tChannel];
        tc.prevBendFactor = r;
        tc.voice = v;
        if (tc.note != -1 && tc.pressure != -1 && tc.pressure != m_aChannel[channel].pressure)
            QueueEvent(ctx.position, ctx.offset, tc.pressure, 0, 0xD0 | (tChannel & 0x0F), kind, ctx.noteFlags | 4);
    }
    m_aStartTime[v] = m_iClock;
    m_aReleaseTime[v] = -1;
    if (tNote != 0) m_aNoteVoice[tNote] = (int8_t)v;
}

void CPitch::ReplayMpeState(int note, int v, int channel, int velocity, int noteFlags, int position, int offset,
                            int kind)
{
    if (!m_bMpe) return;
    channel = Clamp(channel, 0, kPitchChannels - 1);
    if (MidiEvent* e = RecordAt(position - 1)) e->flags |= (uint8_t)(noteFlags | 4);
    ChannelState& c = m_aChannel[channel];
    if (velocity <= 0) {
        c.voice = -1;
        c.note = -1;
        c.prevBendFactor = 1.0f;
        return;
    }
    c.voice = v;
    c.note = note;
    if (c.pressure == -1) c.pressure = 0;
    if (v >= 0 && v < kPitchChannels) m_aVoiceChannel[v] = channel;
    c.prevBendFactor = 1.0f;
    int status = channel & 0x0F;
    if (c.bend != -1)
        QueueEvent(position, offset, c.bend & 0x7F, (c.bend >> 7) & 0x7F, 0xE0 | status, kind, noteFlags | 4);
    if (c.cc74 != -1) QueueEvent(position, offset, 74, c.cc74, 0xB0 | status, kind, noteFlags | 4);
    QueueEvent(position, offset, c.pressure, 0, 0xD0 | status, kind, noteFlags | 4);
}

void CPitch::UpdatePortamento(int k, int count, int note, int velocity, int position, bool mpe, int ageLimit)
{
    if (k < 0 || k >= kPitchVoices) return;
    const MidiEvent* e = RecordAt(position - 1);
    if (!e || e->kind != k || !(e->flags & 2)) return;   // the event belongs to another voice pass
    int channel = m_aVoiceChannel[k];
    bool bound = mpe && channel >= 1 && channel <= 15;

    if (velocity > 0) {
        if (count != 1) {
            for (int j = 0; j < m_iReleasedCount;) {
                if (Age(m_iClock, m_aReleased[j].clock) > ageLimit) {
                    m_aReleased[j] = m_aReleased[m_iReleasedCount - 1];
                    m_iReleasedCount--;
                } else {
                    j++;
                }
            }
        }
        if (bound) m_dPitch *= m_aChannel[channel].prevBendFactor;
        if (m_iReleasedCount > 0) {
            double target = TargetFor(m_aCurrentNote[k]);
            if (bound) target *= m_aChannel[channel].bendFactor;
            int best = 0;
            double bestDistance = (double)SampleRate();
            for (int j = 0; j < m_iReleasedCount; j++) {
                double d = std::fabs(target - m_aReleased[j].frequency * m_aReleased[j].bendFactor);
                if (d < bestDistance) {
                    bestDistance = d;
                    best = j;
                }
            }
            const ReleasedPitch& r = m_aReleased[best];
            m_dPitch = r.frequency;
            if (mpe && channel != 0 && channel != r.channel) m_dPitch *= r.bendFactor;
            m_aReleased[best] = m_aReleased[m_iReleasedCount - 1];
            m_iReleasedCount--;
        } else if (count != 1 && m_pPorta && m_pPorta->m_iRangeIndex == 1) {
            int a = ageLimit;
            for (int v = 0; v < count && v < kPitchVoices; v++) {
                if (v == k || m_aReleaseTime[v] != -1) continue;
                int age = Age(m_iClock, m_aStartTime[v]);
                if (age < a) a = age;
            }
            // Alone, or part of a chord (another held note began less than three sixteenths
            // ago): no glide.
            if (m_iHeldNotes == 1 || 3.0f * SafeStepLength() > (float)a) m_dPitch = TargetFor(note);
        }
        return;
    }

    double e0 = m_dPitch;
    double fb = 1.0, fp = 1.0;
    if (mpe && channel > 0 && channel < kPitchChannels) {
        fb = m_aChannel[channel].bendFactor;
        fp = m_aChannel[channel].prevBendFactor;
    }
    int keep = mpe ? channel : -1;
    if (count == 1) m_iReleasedCount = 0;
    if (note == m_aCurrentNote[k]) {
        // The voice fell silent; with the list full the newest replaces the last entry.
        int slot = m_iReleasedCount < kPitchReleasedMax ? m_iReleasedCount : kPitchReleasedMax - 1;
        m_aReleased[slot] = ReleasedPitch{e0, fb, keep, m_iClock};
        m_iReleasedCount = slot + 1;
    } else {
        m_dPitch = fp * e0;   // the voice fell back to another note
    }
}

// ---------------------------------------------------------------------------------------
// Event marks and the queue.

MidiEvent* CPitch::RecordAt(int position) const
{
    CMidiEvents* list = m_pReadList;
    if (!list) return nullptr;
    if (!list->m_bChild && (list->m_iTagMask & 0xFFFF) && list->m_iSelectedChild >= 0 &&
        list->m_iSelectedChild < kMidiChildLists && list->m_pChildren[list->m_iSelectedChild])
        list = list->m_pChildren[list->m_iSelectedChild];
    int count = Clamp(list->m_iCount, 0, kMidiEventCapacity);
    if (position < 0 || position >= count) return nullptr;
    return &list->m_Events[position];
}

void CPitch::Mark(int position, int kind, int flags) const
{
    if (MidiEvent* e = RecordAt(position)) {
        e->kind = (int8_t)kind;
        e->flags |= (uint8_t)flags;
    }
}

void CPitch::QueueEvent(int position, int offset, int data1, int data2, int status, int kind, int flags)
{
    if (m_iQueueCount >= kPitchQueueSize) {
        m_iQueueDropped++;
        return;
    }
    m_aQueue[m_iQueueCount] =
        MidiEvent{(uint8_t)data1, (int8_t)data2, (int8_t)kind, (uint8_t)flags, (uint8_t)status, offset};
    m_aQueuePos[m_iQueueCount] = position;
    m_iQueueCount++;
}

void CPitch::FlushQueuedEvents(int)
{
    CMidiEvents* list = GetEvents();
    int child = ChildIndex();
    if (!list || child < 0) return;
    // Each record goes in after the ones inserted before it; a full list drops the rest
    // (the list counts the drops) without shifting the later positions.
    int inserted = 0;
    for (int i = 0; i < m_iQueueCount; i++) {
        const MidiEvent& e = m_aQueue[i];
        if (list->InsertEvent(child, m_aQueuePos[i] + inserted, e.offset, e.data1, e.data2, e.status, e.kind, e.flags))
            inserted++;
    }
}

// ---------------------------------------------------------------------------------------
// One event.

void CPitch::HandleEvent(int k, int position, int d1, int d2, int kind, int flags, int status, int offset, int sample,
                         int shift, int noteFlags, int ageLimit)
{
    int s = status & 0xF0;
    int ch = status & 0x0F;
    bool mpe = m_bMpe && !(flags & 4);
    bool channelMpe = mpe && ch >= 1;
    EventContext ctx{position, sample, shift, noteFlags, mpe, offset, kind};

    switch (s) {
    case 0x90: {
        bool taken = m_bAllocator || ((flags & 2) && kind - 1 == m_iVoiceNumber) || (!(flags & 2) && kind == -1);
        if (!taken) return;
        int lo = m_pNote ? m_pNote->m_iPower & 0xFF : 0;
        int hi = m_pNote ? (m_pNote->m_iPower >> 8) & 0xFF : 127;
        if (hi == 127) hi = 255;
        if (d1 < lo || d1 > hi) {
            Mark(position - 1, kPitchKindNoVoice, 0);
            return;
        }
        if (k == 0) {
            if (d2 > 0) {
                int v = FindFreeVoice(m_iVoices, d1);
                if (v < 0) v = StealVoice(m_iVoices);
                m_iVoiceCursor = v;
                Mark(position - 1, m_bAllocator ? v : kind, noteFlags);
                m_aNoteVoice[d1] = (int8_t)v;
                NoteOn(m_iVoices, v, d1, d2, ch, ctx);
            } else {
                int v = m_aNoteVoice[d1];
                if (v >= 0 && v < kPitchVoices) {
                    Mark(position - 1, m_bAllocator ? v : kind, noteFlags);
                    NoteOff(m_iVoices, v, d1, ch, ctx);
                }
            }
        }
        if (m_bAllocator && (m_iVoices > 1 || mpe)) UpdatePortamento(k, m_iVoices, d1, d2, position, mpe, ageLimit);
        return;
    }
    case 0xB0:
        if (d1 == 123) {
            ResetNotes();
            return;
        }
        if (d1 == 74 && channelMpe && k == 0) {
            ChannelState& c = m_aChannel[ch];
            c.cc74 = d2 & 0x7F;
            if (c.voice >= 0 && c.voice < kPitchVoices)
                Mark(position - 1, m_bAllocator ? c.voice : kind, 4);
            else
                Mark(position - 1, kPitchKindNoVoice, 0);
        }
        return;
    case 0xD0:
        if (channelMpe && k == 0) {
            ChannelState& c = m_aChannel[ch];
            c.pressure = d1;
            int v = c.voice;
            bool top = false;
            if (v >= 0 && v < kPitchVoices && m_aNoteCount[v] > 0) {
                int held = m_aNoteCount[v] < kPitchStackSize ? m_aNoteCount[v] : kPitchStackSize;
                top = (int)(m_aNoteStack[v][held - 1] & 0xFF) == c.note;
            }
            if (top)
                Mark(position - 1, m_bAllocator ? v : kind, 4);
            else
                Mark(position - 1, kPitchKindNoVoice, 0);
        }
        return;
    case 0xA0: {
        int v = m_aNoteVoice[d1 & 0xFF];
        if (v < 0 || v >= kPitchVoices || m_aNoteCount[v] == 0) {
            Mark(position - 1, kPitchKindNoVoice, 0);
            return;
        }
        int held = m_aNoteCount[v] < kPitchStackSize ? m_aNoteCount[v] : kPitchStackSize;
        uint32_t* stack = m_aNoteStack[v];
        if ((int)(stack[held - 1] & 0xFF) == d1) {
            Mark(position - 1, m_bAllocator ? v : kind, 8);
            m_aPressure[v] = (uint8_t)d2;
            return;
        }
        if (held >= 2) {
            for (int j = 0; j < held - 1; j++) {
                if ((int)(stack[j] & 0xFF) == d1) {
                    stack[j] = (stack[j] & 0x00FFFFFFu) | ((uint32_t)(uint8_t)d2 << 24);
                    break;
                }
            }
        }
        Mark(position - 1, kPitchKindNoVoice, 0);
        return;
    }
    case 0xE0: {
        if (k != 0 || !m_pTune || !(m_pTune->m_iFlags2 & 1)) return;
        int bend = (d2 & 0x7F) * 128 + (d1 & 0x7F);
        float x = (float)bend * (1.0f / 8192.0f) - 1.0f;
        if (ch == 0 || !m_bMpe) {
            m_fBendValue = x;
            m_fBendFactor = exp2a(x * m_fBendRange);
        } else if (mpe) {
            ChannelState& c = m_aChannel[ch];
            c.bend = bend;
            c.bendFactor = exp2a(x * (1.0f / 12.0f) * (float)GetMpeBendRange());
        }
        if (channelMpe) {
            int v = m_aChannel[ch].voice;
            if (v >= 0 && v < kPitchVoices)
                Mark(position - 1, m_bAllocator ? v : kind, 4);
            else
                Mark(position - 1, kPitchKindNoVoice, 0);
        }
        return;
    }
    default: return;   // status 0x80 is not a note-off here: note-offs come as note-ons with velocity 0
    }
}

// ---------------------------------------------------------------------------------------
// The block.

// After voice 0 of a block: whether the other voices may render together after the last pass
// (VoiceStages.h). Nothing a later pass does may reach the chain of an earlier voice: no event to
// read or mark in this block, no queued event, and an "Out" that stays a plain value (every pass
// evaluates it); a single input taken whole whose module type renders voices together, and a
// signal for every voice.
bool CPitch::CanRenderInStages(int voices, bool queued, bool signalsReady) const
{
    if (queued || m_iQueueCount != 0 || !m_bAllocator || voices < 2) return false;
    if (m_pReadList && m_pReadList->m_iCount != 0) return false;
    if (m_pOut && (m_pOut->HasSources() || m_pOut->ControlOn())) return false;
    if (m_iInputCount != 1 || m_fAmounts[0] != 1.0f || !m_pInputs[0]) return false;
    const CMachine* head = m_pInputs[0]->m_pMachine;
    return head && head != this && head->m_pfnRenderVoices && signalsReady;
}

// The end of a voice pass once its chain has rendered: "Out" again, the voice's level and its
// share of the sum.
void CPitch::OutLevelAgain(int n)
{
    // A plain "Out" (m_bOutTaken) that still holds the target the block's first evaluation gave
    // the ramp would set that target again on a ramp that has not moved since (the gain is
    // applied at the block's end): nothing changes.
    if (m_bOutTaken && m_bInProcess && BitsFromFloat(m_pOut->m_fValue) == BitsFromFloat(m_OutRamp.m_fTarget)) return;
    EvaluateOutputLevel(n);
}

void CPitch::HandPitchOn(CSignalBuffer* sig)
{
    CSignalBuffer* const trigger = m_pTriggerSignal;
    const bool hasTrigger = m_bHasTriggerSignal != 0;
    const int voice = m_iVoiceIndex == -1 ? m_iVoiceNumber : m_iVoiceIndex;
    for (int i = 0; i < m_iInputCount && i < kMaxInputs; i++) {
        const CBox* box = m_pInputs[i];
        CMachine* m = box ? box->m_pMachine : nullptr;   // InputMachine(i)
        if (m && m_iVoiceIndex >= 0) m = m_iVoiceIndex < kMaxVoices ? m->m_pVoices[m_iVoiceIndex] : nullptr;
        if (!m) continue;
        m->TakeVoiceSignals(sig, true, trigger, hasTrigger, voice);
        m->TakeVoiceContext(m_fVoiceContext);
    }
}

void CPitch::FinishVoice(int k, int n, bool& allSilent)
{
    OutLevelAgain(n);
    CSignalBuffer* in = m_pLastInput;
    float level = 0.0f;
    if (in && !in->m_bSilent) {
        in->m_bPeakValid = 0;
        in->ComputePeak();
        level = (in->m_fPeak[0] + (in->m_iChannels == 2 ? in->m_fPeak[1] : 0.0f)) * 0.5f;
        in->m_bPeakValid = 0;
    }
    m_aLevel[k] = level;

    if (level > kSilentLevel) allSilent = false;
    if (!allSilent && in) {
        int len = LoopFrames(m_pSum->m_iLength);
        AddInto(m_pSum->m_pLeft, in->m_pLeft, len);
        if (m_pSum->m_iChannels == 2) AddInto(m_pSum->m_pRight, in->m_iChannels == 2 ? in->m_pRight : in->m_pLeft, len);
    }
}

CSignalBuffer* CPitch::GetData(int n)
{
    // A. Role and voice count.
    m_bOutTaken = 0;
    // The patch's edit counter as the block starts: the stamp of the slots that rest in it.
    const uint32_t editStart = m_pInstrument ? m_pInstrument->EditCount() : 0;
    int mode = ModeValue();
    bool modeChange = false;
    if (mode != m_iLastMode) {
        m_bFirstNote = 1;
        m_iLastMode = mode;
        modeChange = true;
    }
    if (!m_bEnabled) mode = 0;
    m_bAllocator = mode != 0 || (!m_pMaster && m_iVoiceCount == 0);
    if (m_bAllocator) m_iVoiceCount = 0;

    int64_t counter = BlockCounter();
    if (m_lBlock != counter && m_pInstrument) {
        // Events that arrived in blocks in which this module did not run may hold note-offs.
        CMidiEvents* pl = m_pInstrument->m_pEvents;
        int count = pl ? Clamp(pl->m_iCount, 0, kMidiEventCapacity) : 0;
        int64_t expected = m_lEventTotal + count;
        m_lEventTotal = m_pInstrument->m_lEventTotal;
        if (expected != m_lEventTotal) {
            Reset();
            modeChange = true;
        }
    }

    int tuningIndex = m_pNote ? Clamp(m_pNote->m_iRangeIndex & 0xFFFF, 0, kTuningIndexMax) : 20;
    BuildNoteFreqTable(kTuningBase + tuningIndex);

    int lastVoice = 0, noteFlags = 2;
    if (mode >= 0 && mode < kPitchModeCount) {
        m_iVoices = kModeVoices[mode];
        lastVoice = kModeLastVoice[mode];
        noteFlags = kModeNoteFlags[mode];
    }
    m_iVoices = Clamp(m_iVoices, 1, kPitchVoices);

    if (modeChange) {
        for (int i = 0; i < 256; i++)
            if (m_aNoteVoice[i] >= m_iVoices) m_aNoteVoice[i] = -1;
        for (int v = m_iVoices; v < kPitchVoices; v++) {
            for (int j = 0; j < kPitchStackSize; j++) m_aNoteStack[v][j] = 0;
            m_aNoteCount[v] = 0;
            m_aLevel[v] = 0.0f;
        }
    }

    if (m_bAllocator) {
        m_iVoiceCount = lastVoice;
        for (int i = 0; i < m_iInputCount && i < kMaxInputs; i++) {
            CBox* b = m_pInputs[i];
            if (b && b->m_pMachine && b->m_pMachine != this) b->m_pMachine->SetVoiceCount(lastVoice);
        }
    } else if (!m_pMaster) {
        for (int i = 0; i < m_iInputCount && i < kMaxInputs; i++) {
            CBox* b = m_pInputs[i];
            if (b && b->m_pMachine && b->m_pMachine != this) b->m_pMachine->SetVoiceCount(m_iVoiceCount);
        }
    }

    // Whether BeginProcess gives every parameter the module's voice count (a module that is no
    // one's clone or twin does).
    const bool paramsSynced = !m_pMaster && !IsTwin();
    if (CSignalBuffer* done = BeginProcess(n)) {
        if (m_bAllocator) m_iVoiceCount = 0;
        return done;
    }
    if (!m_pSum || !m_aVoiceSignal[0] || !m_pOutput) {
        if (m_bAllocator) m_iVoiceCount = 0;
        CSignalBuffer* o = ClearOutput(n);
        EndProcess();
        return o;
    }

    // B. Block set-up.
    m_pSum->SetChannels(m_pOutput->m_iChannels);
    m_pSum->m_iLength = n < kBlockFrames ? n : kBlockFrames;
    m_pSum->m_iOversampling = 1;
    m_pSum->m_iOversamplingLog2 = 0;
    int loop = LoopFrames(m_pSum->m_iLength);
    std::memset(m_pSum->m_pLeft, 0, sizeof(float) * (size_t)loop);
    if (m_pSum->m_iChannels == 2) std::memset(m_pSum->m_pRight, 0, sizeof(float) * (size_t)loop);

    const CSignalBuffer* received = (m_bHasPitchSignal && m_pPitchSignal) ? m_pPitchSignal : nullptr;
    int child = ChildIndex();
    int ownFlag = child >= 0 ? 1 << child : 0;
    const int signalFlags = ownFlag | (received ? received->m_iSignalFlags : 0);
    bool signalsReady = true;   // every voice in use has its signal (CanRenderInStages)
    for (int v = 0; v < kPitchVoices; v++) {
        if (v <= lastVoice) {
            if (!m_aVoiceSignal[v]) {
                // A voice comes into use with a fresh signal: the kept one set up again (no
                // allocation), else a new one.
                m_aVoiceSignal[v] = controllers::FreshSignal(nullptr, m_aSpareSignal[v], 16);
                m_aTailFrom[v] = INT_MAX;
                m_aRestKey[v].signal = nullptr;
                ResetVoice(v);
            }
            if (CSignalBuffer* sig = m_aVoiceSignal[v]) {
                sig->m_iOversampling = 1;
                sig->m_iOversamplingLog2 = 0;
                sig->m_iSignalFlags = signalFlags;
            } else {
                signalsReady = false;
            }
        } else if (m_aVoiceSignal[v]) {
            controllers::RetireSignal(m_aVoiceSignal[v], m_aSpareSignal[v]);
            m_aTailFrom[v] = INT_MAX;
            m_aRestKey[v].signal = nullptr;
        }
    }

    if (m_bAllocator) {
        m_pMaster = nullptr;
        m_iVoiceIndex = -1;
    }

    if (m_pTune) m_pTune->m_iRangeIndex &= 0xFFFF;
    int bendIndex = m_pTune ? m_pTune->m_iRangeIndex : 1;
    float rangeScale = m_pTune ? m_pTune->m_fRangeScale : 1.0f / 12.0f;
    m_fBendRange = (bendIndex >= 0 && bendIndex <= 3 ? kBendRanges[bendIndex] : 1.0f) * rangeScale;

    int portaPower = m_pPorta ? Clamp(m_pPorta->m_iPower, -16, 16) : 0;
    m_fPortaScale = std::ldexp(1.0f, portaPower);
    bool bendOn = m_pTune && (m_pTune->m_iFlags2 & 1);
    if (!bendOn) {
        m_fBendFactor = 1.0f;
        m_fBendValue = 0.0f;
    }
    float b = m_fBendFactor;

    int held = 0;   // summed apart from the member
    if (lastVoice == kPitchVoices - 1) {
        // All sixteen counts, eight to a word: bytes added in pairs, then the four pair sums
        // gathered in the top lane (at most 4 * 510, so no lane carries).
        static_assert(sizeof m_aNoteCount == 16, "two words of counts");
        uint64_t words[2];
        std::memcpy(words, m_aNoteCount, sizeof words);
        for (const uint64_t w : words) {
            const uint64_t pairs = (w & 0x00FF00FF00FF00FFull) + ((w >> 8) & 0x00FF00FF00FF00FFull);
            held += (int)((pairs * 0x0001000100010001ull) >> 48);
        }
    } else {
        for (int v = 0; v <= lastVoice; v++) held += m_aNoteCount[v];
    }
    m_iHeldNotes = held;

    // Oversampling of the received signals: 1, or 16 (log2 4) for anything above 1.
    int F = 1, shift = 0;
    GetSignalOversampling(&F, &shift);
    if (F >= 2) {
        F = 16;
        shift = 4;
    } else {
        F = 1;
        shift = 0;
    }
    int rate = SampleRate();
    // The bend smoothing's step, worked out again only when the rate or the oversampling moved.
    if (F != m_iSmoothFactor || rate != m_iSmoothRate) {
        m_fSmooth = (float)(1.0 - std::exp(-15707.963 / ((double)F * rate)));
        m_iSmoothFactor = F;
        m_iSmoothRate = rate;
    }
    const float smooth = m_fSmooth;
    float ageF = (float)F * 64.0f * SafeStepLength();
    int ageLimit = ageF < 2147483520.0f ? (int)ageF : 0x7FFFFF00;
    double limit = std::floor(rate / 2.0);

    m_bMpe = m_pInstrument && m_pInstrument->MpeOn() ? 1 : 0;
    m_iQueueCount = 0;
    m_iQueueDropped = 0;

    const bool triggerOn = m_pTrigger && m_pTrigger->m_fValue == 1.0f;
    const int V = lastVoice + 1;
    const int total = n * F;
    bool allSilent = true;
    // A silent (or no) input while every voice so far was silent: FinishVoice would measure
    // nothing, add nothing and leave the level at 0; only "Out" is evaluated again.
    auto finishVoice = [this, n, &allSilent](int k) {
        const CSignalBuffer* in = m_pLastInput;
        if (allSilent && (!in || in->m_bSilent)) {
            OutLevelAgain(n);
            m_aLevel[k] = 0.0f;
        } else {
            FinishVoice(k, n, allSilent);
        }
    };
    bool staged = false;   // voices 1.. render together after the last pass

    // C. One pass per voice.
    int syncedVoiceCount = paramsSynced ? m_iVoiceCount : -1;   // the count the parameters hold
    bool plainKnobs = false;   // "Note", "Octave", "Tune" and "Porta" take their plain values
    // What a voice's pitch is computed from in this block besides the block's inputs (the
    // epoch); compared with the key its last pass kept to find a voice whose signal already
    // holds what its pass would write.
    auto restKey = [&](int k, float bend, const CSignalBuffer* sig) {
        RestKey key;
        std::memset(&key, 0, sizeof key);
        key.pitch = m_aPitch[k];
        key.bend = bend;
        key.channelFactor = ChannelBendFactor(m_aVoiceChannel[k]);
        key.note = m_aCurrentNote[k];
        key.samples = total < sig->m_iCapacity ? total : sig->m_iCapacity;
        key.epoch = m_iRestEpoch;
        key.signal = sig;
        return key;
    };
    auto sameKey = [](const RestKey& x, const RestKey& y) {
        uint64_t px, py;
        std::memcpy(&px, &x.pitch, 8);
        std::memcpy(&py, &y.pitch, 8);
        return px == py && BitsFromFloat(x.bend) == BitsFromFloat(y.bend) &&
            BitsFromFloat(x.channelFactor) == BitsFromFloat(y.channelFactor) && x.note == y.note &&
            x.samples == y.samples && x.epoch == y.epoch && x.signal == y.signal;
    };
    // No event for a pass to read: its list (as the pass's GetEvents sets it up) is empty.
    auto nothingToRead = [&](const CMidiEvents* rl) {
        if (!triggerOn || !rl) return true;
        return rl->m_iCount <= 0 && (rl->m_bChild || (m_iTag & 0xffff) == 0);
    };
    // After the first pass: whether the later passes may find their voices resting (the knobs
    // plain, no received pitch, no queued event, no knob signal), and whether a parameter has
    // sources that take the pass's tag.
    bool restBlock = false, tagParams = true;
    // The event list every pass sets up and the list it reads (the same for all passes of the
    // block), as the first pass found them.
    CMidiEvents* passList = nullptr;
    CMidiEvents* passReadList = nullptr;
    // A resting pass's clock moves on by the frames of its signal, as the steady pass moves it.
    auto RestClock = [this, F](int samples) {
        int clock = m_iClock;
        if ((1 & (F - 1)) == 0) clock = (clock + 1) & kClockMask;
        const int ticks = samples / F - 1 / F;
        m_iClock = (int)(((unsigned)clock + (unsigned)ticks) & (unsigned)kClockMask);
    };
    // Resting slots (SlotRest): whether this block holds nothing a resting slot reads besides
    // what its stamp holds (quiet), and whether the last block had the same stamp (restNow).
    bool restQuiet = false, restNow = false;
    CMachine* restHead = nullptr;
    CSignalBuffer* settled[kPitchVoices] = {};   // the outputs of slots settled for this block
    unsigned restMask = 0;   // bit k: slot k rested in this block (RestSlots)
    const unsigned restAll = V >= 2 && V <= kPitchVoices ? ((2u << (V - 1)) - 2u) : ~0u;   // bits 1..V - 1
    bool passRested[kPitchVoices] = {};   // the slot's pass wrote its bookkeeping straight
    for (int k = 0; k < V; k++) {
        if ((restMask >> k) & 1u) continue;
        if (k >= 1) {
            // The module poses as its own voice clone k - 1.
            m_pMaster = this;
            m_iVoiceIndex = k - 1;
            // The cursors of the modulated slots back to the signals' starts; the marks are
            // read eight at a time (the last four slots as one word), as few slots are modulated.
            static_assert(kParamSlots == 44, "five words of eight marks and one of four");
            uint64_t anyMark = 0;
#pragma GCC unroll 8
            for (int w = 0; w + 8 <= kParamSlots; w += 8) {
                uint64_t word;
                std::memcpy(&word, &m_bParamModulated[w], 8);
                anyMark |= word;
            }
            uint32_t lastWord;
            std::memcpy(&lastWord, &m_bParamModulated[kParamSlots - 4], 4);
            anyMark |= lastWord;
            for (int w = 0; anyMark != 0 && w < kParamSlots; w += 8) {
                uint64_t marks = 0;
                if (w + 8 <= kParamSlots) {
                    std::memcpy(&marks, &m_bParamModulated[w], 8);
                } else {
                    uint32_t last;
                    std::memcpy(&last, &m_bParamModulated[w], 4);
                    marks = last;
                }
                while (marks != 0) {
                    const int byte = __builtin_ctzll(marks) >> 3;
                    marks &= ~(uint64_t{0xFF} << (byte * 8));
                    const int s = w + byte;
                    if (m_pParamSignal[s]) {
                        m_pParamCursor[s] = m_pParamSignal[s]->m_pLeft;
                        m_pParamCursorRight[s] = m_pParamSignal[s]->m_pRight;
                    }
                }
            }
            // Posing as its own clone, the module has no voice count to hand on and no master's
            // parameters to copy; its parameters took the voice count at the block's start and
            // need it again only if the count moved since.
            if (m_iVoiceCount != syncedVoiceCount) {
                SyncParamVoices();
                syncedVoiceCount = m_iVoiceCount;
            }
            if (k == 1) {
                uint32_t knobMarks;
                std::memcpy(&knobMarks, &m_bParamModulated[0], 4);
                restBlock = g_bIdleBlocks && plainKnobs && !received && m_iQueueCount == 0 && knobMarks == 0;
                if (restBlock) {
                    // The block's inputs (the knobs as the first pass took them); another set
                    // than the last one's starts a new epoch, and no key kept before matches.
                    RestBlock now;
                    std::memset(&now, 0, sizeof now);
                    now.limit = limit;
                    now.tune = m_fTune;
                    now.bendRange = m_fBendRange;
                    now.noteOffset = m_iNoteOffset;
                    now.octave = m_iOctave;
                    now.tuning = m_iTuning;
                    now.total = total;
                    now.shift = shift;
                    now.bendOn = bendOn ? 1 : 0;
                    if (std::memcmp(&now, &m_RestBlock, sizeof now) != 0) {
                        std::memcpy(&m_RestBlock, &now, sizeof now);
                        if (++m_iRestEpoch == 0) m_iRestEpoch = 1;
                    }
                }
                // Sources are set by edits alone: with the edit counter where the last block's
                // stamp has it, none has been given since.
                tagParams = false;
                if (!(m_bRestStamped && m_RestStamp.edit == editStart && m_pInstrument))
                    for (int i = 0; i < m_iParamCount; i++)
                        if (m_pParams[i] && m_pParams[i]->m_iSourceCount > 0) tagParams = true;
                // Slots may rest where the passes write their bookkeeping straight, the block
                // has no event and nothing else changes what the clones read (their stamp).
                const CMidiEvents* patchEvents = m_pInstrument ? m_pInstrument->m_pEvents : nullptr;
                restQuiet = restBlock && staged && !tagParams && m_bOutTaken && m_bInProcess && g_bRestingSlots &&
                    !g_bCpuMeter && m_pInstrument && (!patchEvents || patchEvents->m_iCount == 0) &&
                    nothingToRead(passReadList) &&
                    BitsFromFloat(m_pOut->m_fValue) == BitsFromFloat(m_OutRamp.m_fTarget);
                if (restQuiet) {
                    restHead = m_pInputs[0]->m_pMachine;
                    RestStamp now;
                    std::memset(&now, 0, sizeof now);
                    now.edit = editStart;
                    now.n = n;
                    now.total = total;
                    now.shift = shift;
                    now.voices = V;
                    now.tag = m_iTag;
                    now.rate = rate;
                    now.epoch = m_iRestEpoch;
                    now.bend = BitsFromFloat(b);
                    now.hasTrigger = m_bHasTriggerSignal;
                    for (int c = 0; c < 3; c++) now.context[c] = m_fVoiceContext[c];
                    now.head = restHead;
                    now.trigger = m_pTriggerSignal;
                    restNow = m_bRestStamped && std::memcmp(&now, &m_RestStamp, sizeof now) == 0;
                    std::memcpy(&m_RestStamp, &now, sizeof now);
                }
                m_bRestStamped = restQuiet ? 1 : 0;
                if (!restNow) m_RestMasters.count = 0;   // the slots stamped in this block set them
                if (restNow) restMask = RestSlots(V, n, shift, editStart, restHead, settled);
                if (restMask == restAll) break;   // every later pass rests
                if (restMask & 2u) continue;
            }
        }

        // A voice whose last pass wrote one value over its whole signal, from the same note,
        // knobs, tuning, bend and length, with no event to read, no glide to start and no bend
        // moving, would be written the same again: the pass keeps only its bookkeeping.
        bool rests = false;
        if (k >= 1 && restBlock && m_aRestKey[k].signal && (m_aNoGlide[k] || m_fPortaTime <= 0.5f) &&
            (!bendOn || b == m_fBendFactor) && nothingToRead(m_pReadList) && m_aVoiceSignal[k]) {
            rests = sameKey(restKey(k, b, m_aVoiceSignal[k]), m_aRestKey[k]);
        }
        if (!rests) m_aRestKey[k].signal = nullptr;   // the pass writes the signal

        // A resting pass of a block whose later voices render together, with no parameter
        // taking the tag and "Out" a plain knob that holds its ramp's target: the pass's
        // bookkeeping written straight, as the general pass below would leave it (the event
        // list set up for reading as GetEvents does, the inputs' clones tagged, the signal's
        // header, the clock, the pitch signals handed on); the pitch and its step stay.
        if (rests && staged && !tagParams && m_bOutTaken && m_bInProcess &&
            BitsFromFloat(m_pOut->m_fValue) == BitsFromFloat(m_OutRamp.m_fTarget)) {
            m_dPitch = m_aPitch[k];
            m_dPitchStep = m_aPitchStep[k];
            m_bGliding = 0;
            m_iGlideSteps = 0;
            m_iEventCursor = 0;
            if (passList) passList->m_iTagMask = m_iTag;
            m_pReadList = passReadList;
            for (int i = 0; i < m_iInputCount && i < kMaxInputs; i++) {
                const CBox* box = m_pInputs[i];
                CMachine* m = box ? box->m_pMachine : nullptr;
                if (m) m = k - 1 < kMaxVoices ? m->m_pVoices[k - 1] : nullptr;
                if (m) m->m_iTag = ownFlag;
            }
            CSignalBuffer* sig = m_aVoiceSignal[k];
            sig->m_iOversampling = F;
            sig->m_iOversamplingLog2 = shift;
            sig->m_iLength = total < sig->m_iCapacity ? total : sig->m_iCapacity;
            RestClock(sig->m_iLength);
            m_iRestedPasses++;
            m_iStagedRests++;
            passRested[k] = true;
            HandPitchOn(sig);
            continue;
        }

        if (!rests) {
            // Knobs without a source or an external control give every pass their plain value;
            // the first pass cleared their slots, and nothing in the block sets them.
            const bool knobsHeld = k >= 1 && plainKnobs;
            m_iNoteOffset = ClampedIndex(knobsHeld ? m_pNote->m_fValue : GetParamSignal(0, m_pNote, n), -512, 512);
            m_iOctave = ClampedIndex(knobsHeld ? m_pOctave->m_fValue : GetParamSignal(1, m_pOctave, n), -64, 64);
            if (m_pTune) m_pTune->m_fDepth = kTuneDepths[TunePower()];
            m_fTune = knobsHeld ? m_pTune->m_fValue : GetParamSignal(2, m_pTune, n);
            if (m_iVoiceIndex == -1 && m_pTune) {
                m_pTune->m_fBaseValue = m_fTune + m_fBendValue;   // display only
                m_pTune->m_fBaseValue2 = m_fTune + m_fBendValue;
            }
            m_fPorta = knobsHeld ? m_pPorta->m_fValue : GetParamSignal(3, m_pPorta, n);
            if (k == 0) {
                auto plain = [](const CParam* p) { return p && !p->HasSources() && !p->ControlOn(); };
                plainKnobs = plain(m_pNote) && plain(m_pOctave) && plain(m_pTune) && plain(m_pPorta);
            }
        }

        // The smoothed bend carries on from the previous pass; the target stays as the last
        // pitch-bend message set it.
        m_dPitch = m_aPitch[k];
        m_dPitchStep = m_aPitchStep[k];
        m_bGliding = 0;
        m_iGlideSteps = 0;

        CMidiEvents* list = GetEvents();
        m_pReadList = list;
        if (list && child >= 0 && !list->m_bChild && list->m_pChildren[child]) {
            if (k == 0) list->CopyToChildList(child, n);
            m_pReadList = list->m_pChildren[child];
        }
        if (k == 0) {
            passList = list;
            passReadList = m_pReadList;
        }
        if (rests && !tagParams) {
            // PropagateTag's work where no parameter has a source: the inputs take the tag.
            // (InputMachine of a voice pass: the input module's clone of this voice.)
            for (int i = 0; i < m_iInputCount && i < kMaxInputs; i++) {
                const CBox* box = m_pInputs[i];
                CMachine* m = box ? box->m_pMachine : nullptr;
                if (m && m_iVoiceIndex >= 0) m = m_iVoiceIndex < kMaxVoices ? m->m_pVoices[m_iVoiceIndex] : nullptr;
                if (m) m->m_iTag = ownFlag;
            }
        } else {
            PropagateTag(ownFlag);
        }

        CSignalBuffer* sig = m_aVoiceSignal[k];
        if (!sig) continue;
        sig->m_iOversampling = F;
        sig->m_iOversamplingLog2 = shift;
        sig->m_iLength = total < sig->m_iCapacity ? total : sig->m_iCapacity;
        int samples = sig->m_iLength;

        if (k == 0) {
            EvaluateOutputLevel(n);
            // Whether "Out" is a plain knob whose later evaluations in the block may be left
            // out (not with the CPU meter, which times from the last one).
            const CParam* out = m_pOut;
            m_bOutTaken = g_bIdleBlocks && !g_bCpuMeter && out && !out->HasSources() && !out->ControlOn() &&
                !m_bParamModulated[kOutSlot];
        } else {
            OutLevelAgain(n);
        }
        if (rests) {
            RestClock(samples);
            m_iRestedPasses++;
        } else {
            m_fPortaTime = PortaTime(m_fPorta, F);

            const float* modNote = m_bParamModulated[0] ? m_pParamCursor[0] : nullptr;
            const float* modOctave = m_bParamModulated[1] ? m_pParamCursor[1] : nullptr;
            const float* modTune = m_bParamModulated[2] ? m_pParamCursor[2] : nullptr;
            const float* modPorta = m_bParamModulated[3] ? m_pParamCursor[3] : nullptr;
            const float* rx = received ? received->m_pLeft : nullptr;
            int rxShift = received ? Clamp(received->m_iOversamplingLog2, 0, shift) : 0;
            int rxLast = received ? received->m_iCapacity - 1 : 0;
            int channel = m_aVoiceChannel[k];
            float* out = sig->m_pLeft;

            long long countdown = 0;
            bool recompute = true;
            // The per-sample state lives in locals; the members are brought up to date around the
            // calls that read or change them (event handling and the start of a glide).
            float bendTarget = m_fBendFactor;
            float channelFactor = ChannelBendFactor(channel);
            double pitch = m_dPitch, step = m_dPitchStep;
            int steps = m_iGlideSteps;
            bool gliding = m_bGliding != 0;
            int clock = m_iClock;
            auto store = [&] {
                m_dPitch = pitch;
                m_dPitchStep = step;
                m_iGlideSteps = steps;
                m_bGliding = gliding ? 1 : 0;
                m_iClock = clock;
            };
            auto load = [&] {
                pitch = m_dPitch;
                step = m_dPitchStep;
                steps = m_iGlideSteps;
                gliding = m_bGliding != 0;
                clock = m_iClock;
            };
            const bool steadyPass = !modNote && !modOctave && !modTune && !modPorta && !rx;
            const float bendBefore = b;
            int steadyFrom = -1;   // where the pass began filling the rest with one value
            // What the last pass left in the signal's tail; unknown once this pass writes it.
            const int tailFrom = m_aTailFrom[k], tailLength = m_aTailLength[k];
            const uint32_t tailBits = m_aTailBits[k];
            m_aTailFrom[k] = INT_MAX;
            for (int i = 0; i < samples; i++) {
                int frame = i >> shift;
                if (triggerOn && countdown <= 0 && m_pReadList) {
                    store();
                    for (int guard = 0; guard <= kMidiEventCapacity; guard++) {
                        int d = m_pReadList->GetNextEventOffset(m_iEventCursor, frame, n, true);
                        if (d > 0) {
                            countdown = (long long)d * F;
                            break;
                        }
                        uint8_t d1 = 0, status = 0, flags = 0;
                        int8_t d2 = 0, kind = 0;
                        int offset = 0;
                        if (!m_pReadList->GetEvent(m_iEventCursor, &d1, &d2, &kind, &flags, &status, &offset)) {
                            countdown = LLONG_MAX;
                            break;
                        }
                        HandleEvent(k, m_iEventCursor, d1, d2, kind, flags, status, offset, i, shift, noteFlags,
                                    ageLimit);
                    }
                    load();
                    recompute = true;
                    channel = m_aVoiceChannel[k];
                    bendTarget = m_fBendFactor;
                    channelFactor = ChannelBendFactor(channel);
                }
                countdown--;

                if ((i & (F - 1)) == 0) {
                    if (modNote) {
                        m_iNoteOffset = ClampedIndex(modNote[frame], -512, 512);
                        recompute = true;
                    }
                    if (modOctave) {
                        m_iOctave = ClampedIndex(modOctave[frame], -64, 64);
                        recompute = true;
                    }
                    if (modTune) {
                        m_fTune = modTune[frame];
                        recompute = true;
                    }
                    if (modPorta) {
                        m_fPorta = modPorta[frame];
                        m_fPortaTime = PortaTime(m_fPorta, F);
                    }
                }

                if (rx) {
                    // Transposing the pitch signal received from downstream, at every sample.
                    float x =
                        ((m_fTune * m_fBendRange + (float)(m_iOctave - 3)) * 12.0f + (float)m_iNoteOffset) / 12.0f;
                    int index = (i << rxShift) >> shift;
                    if (index > rxLast) index = rxLast;
                    store();
                    StartGlide((double)exp2a(x) * (double)rx[index < 0 ? 0 : index], k);
                    load();
                    pitch = LimitPitch(pitch, limit);
                } else {
                    if (recompute) {
                        store();
                        StartGlide(TargetFor(m_aCurrentNote[k]), k);
                        load();
                        recompute = false;
                    }
                    if (gliding && steps > 0) {
                        pitch += step;
                        steps--;
                    }
                    pitch = LimitPitch(pitch, limit);
                }

                double value = pitch;
                if (bendOn) {
                    if (b != bendTarget) b += (bendTarget - b) * smooth;   // at rest once it arrived
                    value *= (double)b;
                    value *= (double)channelFactor;
                }
                out[i] = (float)LimitPitch(value, limit);
                if (((i + 1) & (F - 1)) == 0) clock = (clock + 1) & kClockMask;

                // A pitch that neither glides nor bends, with no knob signal, no received pitch and
                // no event read left in the block, repeats this sample to the end of the block: the
                // rest is filled and the clock moves on by the frames it covers.
                if (steadyPass && i + 1 < samples && !recompute && !(gliding && steps > 0) &&
                    (!bendOn || b == bendTarget) &&
                    (!triggerOn || !m_pReadList || countdown >= (long long)(samples - 1 - i))) {
                    const float v = out[i];
                    const uint32_t bits = BitsFromFloat(v);
                    // A tail the last pass filled with this value from here or earlier holds it still.
                    if (tailFrom > i + 1 || tailLength != samples || tailBits != bits) FillTail(out, i + 1, samples, v);
                    m_aTailFrom[k] = i + 1;
                    m_aTailLength[k] = samples;
                    m_aTailBits[k] = bits;
                    steadyFrom = i + 1;
                    const int ticks = samples / F - (i + 1) / F;
                    clock = (int)(((unsigned)clock + (unsigned)ticks) & (unsigned)kClockMask);
                    break;
                }
            }
            store();
            // One value over the whole signal, with nothing read, no glide, the bend still and the
            // pitch where it was: the key a later pass may find again.
            if (k >= 1 && restBlock && steadyFrom == 1 && m_iQueueCount == 0 && nothingToRead(m_pReadList) &&
                (m_aNoGlide[k] || m_fPortaTime <= 0.5f) && BitsFromFloat(b) == BitsFromFloat(bendBefore) &&
                std::memcmp(&m_dPitch, &m_aPitch[k], sizeof m_dPitch) == 0)
                m_aRestKey[k] = restKey(k, b, sig);
        }

        HandPitchOn(sig);
        if (staged) {
            // Its chain renders with the others after the last pass.
            m_aPitch[k] = m_dPitch;
            m_aPitchStep[k] = m_dPitchStep;
            continue;
        }

        bool queued = m_iQueueCount > 0 && list && child >= 0 && !list->m_bChild && list->m_pChildren[child];
        if (queued) {
            if (k == 0 && m_pSavedEvents) m_pSavedEvents->CopyFrom(*list->m_pChildren[child]);
            FlushQueuedEvents(n);
        }
        m_pLastInput = queued ? nullptr : SettledVoice(n);
        if (!m_pLastInput) m_pLastInput = ProcessInput(n);
        if (k == 0) staged = CanRenderInStages(V, queued, signalsReady);
        if (queued && m_pSavedEvents) list->m_pChildren[child]->CopyFrom(*m_pSavedEvents);
        finishVoice(k);
        m_aPitch[k] = m_dPitch;
        m_aPitchStep[k] = m_dPitchStep;
    }

    if (staged) {
        // The other voices' chains together (VoiceStages.h); then each voice is measured and
        // summed in order as its pass would have done.
        // Settled voices account for the block first and are left out of the group.
        // Resting slots did so in their passes; the others listen to their idle blocks in a
        // quiet block, and the slots whose pass and clones all rested are stamped.
        CMachine* head = m_pInputs[0]->m_pMachine;
        const int64_t block = BlockCounter();
        CMachine* clones[kPitchVoices];
        int count = 0;
        if (restMask != restAll) SettleRestGroup();   // slots are stamped anew below
        for (int k = restMask == restAll ? V : 1; k < V; k++) {
            if ((restMask >> k) & 1u) continue;
            m_pMaster = this;
            m_iVoiceIndex = k - 1;
            SlotRest& r = m_aSlotRest[k];
            const bool listen = restQuiet && passRested[k];
            if (listen) {
                r.record.count = 0;
                r.record.spoiled = false;
                g_pIdleRest = &r.record;
            }
            settled[k] = SettledVoice(n);
            g_pIdleRest = nullptr;
            r.voice = head->m_pVoices[k - 1];
            r.output = settled[k];
            bool stamp = listen && settled[k] && !r.record.spoiled && r.record.count > 0;
            if (stamp) {
                // Every stamped slot's clones are of the same masters (RestSlots counts their
                // instances at once): the first slot's set them.
                IdleRestRecord& masters = m_RestMasters;
                if (masters.count == 0) {
                    masters.count = r.record.count;
                    for (int i = 0; i < r.record.count; i++)
                        masters.clones[i].machine = r.record.clones[i].machine->m_pMaster;
                }
                stamp = masters.count == r.record.count;
                for (int i = 0; stamp && i < r.record.count; i++)
                    stamp = masters.clones[i].machine == r.record.clones[i].machine->m_pMaster;
            }
            r.block = stamp ? m_pInstrument->m_lBlock : -2;
            CMachine* c = head->Voice(k - 1);
            if (c && !settled[k] && c->m_lBlock != block) clones[count++] = c;
        }
        if (count > 0) head->m_pfnRenderVoices(clones, count, n);
        if (restMask == restAll && allSilent && m_bOutTaken && m_bInProcess &&
            BitsFromFloat(m_pOut->m_fValue) == BitsFromFloat(m_OutRamp.m_fTarget)) {
            // Every later slot rested, silent after silent voices: the passes' ends at once.
            for (int k = 1; k < V; k++) m_aLevel[k] = 0.0f;
            m_pLastInput = settled[V - 1];
            m_pMaster = this;
            m_iVoiceIndex = V - 2;
        }
        for (int k = restMask == restAll && m_pLastInput == settled[V - 1] ? V : 1; k < V; k++) {
            // A resting slot's output is silent: while every voice so far was, its pass ends
            // with a level of 0 and "Out" holding its target (finishVoice's work).
            if (((restMask >> k) & 1u) && allSilent && m_bOutTaken && m_bInProcess &&
                BitsFromFloat(m_pOut->m_fValue) == BitsFromFloat(m_OutRamp.m_fTarget)) {
                m_pLastInput = settled[k];
                m_aLevel[k] = 0.0f;
                continue;
            }
            m_pMaster = this;
            m_iVoiceIndex = k - 1;
            m_pLastInput = settled[k] ? settled[k] : ProcessInput(n);
            finishVoice(k);
        }
    }
    m_pReadList = nullptr;
    if ((restMask >> (V - 1)) & 1u) {
        // The last pass rested: the pass state as its bookkeeping leaves it.
        m_dPitch = m_aPitch[V - 1];
        m_dPitchStep = m_aPitchStep[V - 1];
        m_bGliding = 0;
        m_iGlideSteps = 0;
        m_iEventCursor = 0;
    }

    // D. End of block.
    if (m_bAllocator) {
        m_pMaster = nullptr;
        m_iVoiceIndex = -1;
    }
    GetOutputBuffer(n);
    CSignalBuffer* o = m_pOutput;
    int len = m_pSum->m_iLength < o->m_iCapacity ? m_pSum->m_iLength : o->m_iCapacity;
    std::memcpy(o->m_pLeft, m_pSum->m_pLeft, sizeof(float) * (size_t)len);
    if (o->m_iChannels == 2 && o->m_pRight != o->m_pLeft) {
        const float* r = m_pSum->m_iChannels == 2 ? m_pSum->m_pRight : m_pSum->m_pLeft;
        std::memcpy(o->m_pRight, r, sizeof(float) * (size_t)len);
    }
    o->m_iLength = len;
    o->m_iOversampling = m_pSum->m_iOversampling;
    o->m_iOversamplingLog2 = m_pSum->m_iOversamplingLog2;
    o->m_bSilent = allSilent ? 1 : 0;
    ApplyOutputGain(n);
    EndProcess();
    if (!o->m_bBroken) o->m_bSilent = allSilent ? 1 : 0;
    if (m_bAllocator) m_iVoiceCount = 0;
    return o;
}

void CPitch::SettleRestGroup()
{
    RestGroup& g = m_RestGroup;
    for (int k = 1; k < g.last; k++) m_aSlotRest[k].block = g.block;
    g.last = 0;
}

unsigned CPitch::RestSlots(int voices, int n, int shift, uint32_t edit, CMachine* head, CSignalBuffer** settled)
{
    // Slot k rests when it was stamped in the last block, its clone is still the input's and
    // its pass would find its key (RestKey) again. Its pass's bookkeeping is the signal's
    // header, the clock moving on by the frames of its signal (the passes of a block without
    // events read the clock nowhere else, so the moves add up in any order) and the counts;
    // its clones' blocks are what their resting idle blocks would leave.
    if (!m_pInstrument || m_pInstrument->EditCount() != edit) return 0;
    const int64_t block = m_pInstrument->m_lBlock;
    const int last = voices < kPitchVoices ? voices : kPitchVoices;
    if (m_RestMasters.count <= 0) return 0;
    const unsigned all = last >= 2 ? (2u << (last - 1)) - 2u : 0u;   // bits 1..last - 1

    // The group rested in the last block: if every one of its slots rests again (the tests
    // below are the slot's own ones), the same bookkeeping in one pass.
    RestGroup& g = m_RestGroup;
    if (g.last == last && last >= 2 && g.block + 1 == block && g.n == n && g.shift == shift) {
        // All sixteen entries of each are compared (the group took them all): a fixed count
        // that unrolls; entries past the slots hold still while nothing is edited.
        uintptr_t moved = 0;
        for (int k = 0; k < kPitchVoices; k++) {
            moved |= reinterpret_cast<uintptr_t>(g.voice[k]) ^ reinterpret_cast<uintptr_t>(head->m_pVoices[k]);
            moved |= reinterpret_cast<uintptr_t>(g.signal[k]) ^ reinterpret_cast<uintptr_t>(m_aVoiceSignal[k]);
            moved |= reinterpret_cast<uintptr_t>(g.key[k]) ^ reinterpret_cast<uintptr_t>(m_aRestKey[k].signal);
        }
        if (moved == 0) {
            g.block = block;
            std::memcpy(&settled[1], &g.output[1], sizeof(CSignalBuffer*) * (kPitchVoices - 1));
            if (shift != 0) {   // the block's set-up gave the signals a factor of 1
                for (int k = 1; k < last; k++) {
                    g.signal[k]->m_iOversampling = 1 << shift;
                    g.signal[k]->m_iOversamplingLog2 = shift;
                }
            }
            // The clones with a silent output first (their silence counts go on), then the others.
            for (int i = 0, count = g.silent; i < count; i++) {
                const IdleRestRecord::Clone& e = g.clones[i];
                CMachine* c = e.machine;
                c->m_lBlock = block;
                c->m_iIdleBlocks++;
                c->m_iSilentOutFrames = idleframe::AddFrames(c->m_iSilentOutFrames, n);
                *e.mark = block;
            }
            for (int i = g.silent, count = g.count; i < count; i++) {
                const IdleRestRecord::Clone& e = g.clones[i];
                CMachine* c = e.machine;
                c->m_lBlock = block;
                c->m_iIdleBlocks++;
                *e.mark = block;
            }
            const unsigned slots = (unsigned)(last - 1);
            for (int i = 0; i < m_RestMasters.count; i++) m_RestMasters.clones[i].machine->m_iInstances += (int)slots;
            m_iClock = (int)(((unsigned)m_iClock + g.ticks) & (unsigned)kClockMask);
            m_iRestedPasses += slots;
            m_iStagedRests += slots;
            m_iRestingSlots += slots;
            return all;
        }
    }
    SettleRestGroup();

    unsigned mask = 0, slots = 0, ticks = 0;
    for (int k = 1; k < last; k++) {
        SlotRest& r = m_aSlotRest[k];
        CSignalBuffer* sig = m_aVoiceSignal[k];
        if (r.block + 1 != block || r.voice != head->m_pVoices[k - 1] || !sig || m_aRestKey[k].signal != sig) continue;
        r.block = block;
        settled[k] = r.output;
        mask |= 1u << k;
        slots++;
        ticks += (unsigned)m_aRestKey[k].samples >> shift;
        if (shift != 0) {   // the block's set-up gave the signal a factor of 1
            sig->m_iOversampling = 1 << shift;
            sig->m_iOversamplingLog2 = shift;
        }
        // The clones' blocks and idle counts; a clone's output holds as its last idle block
        // left it: a sounding one keeps its silence count at 0, a silent one counts on.
        const IdleRestRecord& rec = r.record;
        for (int i = 0, count = rec.count; i < count; i++) {
            const IdleRestRecord::Clone& e = rec.clones[i];
            CMachine* c = e.machine;
            c->m_lBlock = block;
            c->m_iIdleBlocks++;
            if (e.silent) c->m_iSilentOutFrames = idleframe::AddFrames(c->m_iSilentOutFrames, n);
            *e.mark = block;
        }
    }
    if (mask == 0) return 0;
    // Each clone counts as an instance of its master (the masters are the same for every
    // stamped slot: the input's and its sources').
    for (int i = 0; i < m_RestMasters.count; i++) m_RestMasters.clones[i].machine->m_iInstances += (int)slots;
    const unsigned count = slots;
    m_iClock = (int)(((unsigned)m_iClock + ticks) & (unsigned)kClockMask);
    m_iRestedPasses += count;
    m_iStagedRests += count;
    m_iRestingSlots += count;
    if (mask == all) {
        // Every slot rested: they go on as a group (their marks kept in it).
        g.block = block;
        g.n = n;
        g.shift = shift;
        g.ticks = ticks;
        g.count = 0;
        for (int k = 0; k < kPitchVoices; k++) {
            g.voice[k] = head->m_pVoices[k];
            g.signal[k] = m_aVoiceSignal[k];
            g.key[k] = m_aRestKey[k].signal;
            g.output[k] = k >= 1 && k < last ? m_aSlotRest[k].output : nullptr;
        }
        for (int pass = 0; pass < 2; pass++) {
            const bool silent = pass == 0;
            for (int k = 1; k < last; k++) {
                const IdleRestRecord& rec = m_aSlotRest[k].record;
                for (int i = 0; i < rec.count; i++)
                    if (rec.clones[i].silent == silent) g.clones[g.count++] = rec.clones[i];
            }
            if (silent) g.silent = g.count;
        }
        g.last = last;
    }
    return mask;
}

CSignalBuffer* CPitch::SettledVoice(int n)
{
    // The clone ProcessInput pulls for a voice pass: one input at amount 1.0.
    if (m_iVoiceIndex < 0 || m_iInputCount != 1 || m_fAmounts[0] != 1.0f) return nullptr;
    CBox* box = m_pInputs[0];
    CMachine* m = box ? box->m_pMachine : nullptr;
    if (!m || m_iVoiceIndex >= m->m_iVoiceCount || m_iVoiceIndex >= kMaxVoices) return nullptr;
    CMachine* voice = m->m_pVoices[m_iVoiceIndex];
    return voice && voice != this && voice->IdleBlock(n) ? voice->m_pOutput : nullptr;
}

// The engine object reaches the MPE pitch-bend range of the patch's "NotePitch" modules
// through two hooks of its own; the module sets them when the library is loaded.
namespace {

void SetNotePitchBendRange(CMachine* m, int semitones)
{
    if (CPitch* pitch = dynamic_cast<CPitch*>(m)) pitch->SetMpeBendRange(semitones);
}

int GetNotePitchBendRange(CMachine* m)
{
    const CPitch* pitch = dynamic_cast<const CPitch*>(m);
    return pitch ? pitch->GetMpeBendRange() : 48;
}

struct KInstallNotePitchHooks {
    KInstallNotePitchHooks()
    {
        g_pfnSetMpeBendRange = SetNotePitchBendRange;
        g_pfnGetMpeBendRange = GetNotePitchBendRange;
    }
} s_InstallNotePitchHooks;

}   // namespace
