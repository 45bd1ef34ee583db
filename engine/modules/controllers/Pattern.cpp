/*
 * Sequences notes from the selected pattern. For each sample GetData reads incoming events, moves
 * a position through the pattern points, turns a newly entered step into note events, closes notes
 * whose gate has ended, and writes a frequency. The input chain is rendered after that loop,
 * because it needs the finished events and frequency signal. Voice clones read the master's
 * patterns through a shared pointer, while the master alone fills empty slots and writes the
 * markers. Timing uses two measures kept in step: a whole-sample cycle length from ComputeCycle
 * and a position in which one step spans 1/64.
 */
#include "Pattern.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "Containers.h"
#include "FastMath.h"
#include "HostTiming.h"
#include "Instrument.h"
#include "MidiEvents.h"
#include "Param.h"
#include "ParamKinds.h"
#include "ParamTable.h"
#include "SignalBuffer.h"

namespace {

// Step length of each "Tempo" value: numerator / denominator of a beat (in 60ths of a minute).
constexpr int kTempoNumerator[kPatternTempoCount] = {60, 60, 60, 60, 60, 180, 180, 60, 60, 60, 180, 60};
// Paired by index with the numerators. At index 2 the step is 60/4 of a 60th of a minute per beat:
// at 120 beats per minute and 48000 Hz that is 48000 * 60 / (120 * 4) = 6000 samples.
constexpr int kTempoDenominator[kPatternTempoCount] = {1, 2, 4, 8, 16, 8, 16, 6, 12, 3, 4, 32};
const char* const kTempoNames[kPatternTempoCount] = {" 1/1",  " 1/2", " 1/4",  " 1/8", " 1/16", " 3/8",
                                                     " 3/16", " 1/6", " 1/12", " 1/3", " 3/4",  " 1/32"};
// The index is the mode number tested in SortArpNotes and GetData: from 2 up the arpeggio octaves
// apply, 4 and 6 sort downwards, and 5 and 6 turn round at the ends. Reordering the names would
// detach them from that behaviour.
const char* const kModeNames[kPatternModeCount] = {"Off", "Off+Lgto", "AsPlayed", "Up", "Down", "Up/Down", "Down/Up"};

constexpr int kTuningBase = 420;   // reference tuning 420 + Note's range index Hz
constexpr int kTuningIndexMax = 79;
constexpr int kDefaultPoints = 64;
constexpr float kSilentLevel = 1e-30f;
// The gate counter stops at this same value and the closing test is "greater than", so a gate this
// long never ends by time alone.
constexpr int kGateOpen = 0x7FFFFFFF;

int Clamp(int x, int lo, int hi)
{
    return x < lo ? lo : (x > hi ? hi : x);
}

// Floor modulo 12 (a negative note still finds its pitch class).
int Mod12(int x)
{
    // C++ truncates toward zero, so -1 % 12 is -1; adding 12 gives pitch class 11.
    int r = x % 12;
    return r < 0 ? r + 12 : r;
}

// An int from a float computed from stored or host values: truncated, within the int range,
// NaN as 0.
int SafeInt(double x)
{
    // NaN is the one value that differs from itself. All three tests come before the cast, which
    // is undefined for values an int cannot hold.
    if (!(x == x)) return 0;
    if (x >= 2147483647.0) return 0x7FFFFFFF;
    if (x <= -2147483648.0) return (int)0x80000000;
    return (int)x;
}

// Samples a pattern note may sound: a share of the step, plus one; a share of exactly 1 leaves
// the note to the next step.
int GateLength(int64_t cycle, float share, int steps)
{
    if (share == 1.0f) return kGateOpen;
    // A cycle of 96000 samples with 16 steps and a share of 0.5 gives 3000, so the result is 3001.
    // The last test keeps the added one from overflowing.
    const int g = SafeInt((double)cycle * share / (steps > 0 ? steps : 1));
    return g < kGateOpen ? g + 1 : kGateOpen;
}

int SampleRate()
{
    return g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate;
}

// "Note" carries the reference tuning (420 + its range choice Hz); "Porta" its mode ("Fixed",
// "Auto") and the time scale 2^power; "Min" and "Max" the limit mode ("Clamp" ... "Mute").
constexpr ParamTableRow kParams[] = {
    Param(&CNotePattern::m_pNoteParam, "Note", "Basenote", kParamModulatable | kParamKindCode3 | kParamRangeIndex,
          -12.0f, 12.0f, 0.0f)
        .Range(kRangeKindTuning, 20),
    Param(&CNotePattern::m_pOctave, "Octave", "Basenote", kParamModulatable | kParamKindCode3, 0.0f, 9.0f, 3.0f),
    Param(&CNotePattern::m_pPorta, "Porta", nullptr, kParamKnob | kParamRangeIndex | kParamPower, 0.0f, 1.0f, 0.0f)
        .Range(kRangeKindPortaMode, 0)
        .Scale(kScaleKindMultiplier, 0),
    Param(&CNotePattern::m_pSteps, "Steps", nullptr, kParamKindCode3 | kParamModulatable, 1.0f, 32.0f, 16.0f),
    Param(&CNotePattern::m_pTrigger, "Trigger", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CNotePattern::m_pTempo, "Tempo", nullptr, kParamKindSwitch, 0.0f, 11.0f, 2.0f),
    Param(&CNotePattern::m_pOct, "Oct", "Oct Range", kParamKindSwitch, 0.0f, 3.0f, 1.0f),
    Param(&CNotePattern::m_pPattern, "Pattern", nullptr, kParamKindSwitch, 0.0f, 7.0f, 0.0f),
    Param(&CNotePattern::m_pLoop, "Loop", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CNotePattern::m_pHold, "Hold", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CNotePattern::m_pMode, "Mode", nullptr, kParamKindSwitch, 0.0f, 6.0f, 0.0f),
    Param(&CNotePattern::m_pLegato, "Legato", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CNotePattern::m_pArp, "Arp", nullptr, kParamKindSwitch, 0.0f, 7.0f, 0.0f),
    Param(&CNotePattern::m_pAutoTrans, "AutoTrans", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CNotePattern::m_pSustain, "Sustain", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CNotePattern::m_pMin, "Min", "Min Note", kParamModulatable | kParamKindCode3 | kParamRangeIndex, 0.0f,
          255.0f, 0.0f)
        .Range(kRangeKindLimit, 0)
        .Display(kDisplayNote | kDisplayMapped, 0.0f, 255.0f),
    Param(&CNotePattern::m_pMax, "Max", "Max Note", kParamModulatable | kParamKindCode3 | kParamRangeIndex, 0.0f,
          255.0f, 255.0f)
        .Range(kRangeKindLimit, 0)
        .Display(kDisplayNote | kDisplayMapped, 0.0f, 255.0f),
    Param(&CNotePattern::m_pRange, "Range", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CNotePattern::m_pVelocity, "Velocity", nullptr, kParamKnob, 0.0f, 1.0f, 1.0f),
    Param(&CNotePattern::m_pStepTime, "Step", "Steptime", kParamKnob, 0.0f, 1.0f, 1.0f),
};

float ValueOf(const CParam* p, float fallback)
{
    return p ? p->m_fValue : fallback;
}

// A stored selector as an index of its table.
int IndexOf(const CParam* p, int fallback, int hi)
{
    return p ? ClampedIndex(p->m_fValue, 0, hi) : fallback;
}

// Point fields, read only within the container's array.
float PointAt(const CEnvelopeContainer* p, int k, int field)
{
    // Callers may ask for the point after the current one, so an index past the end reads the last
    // array entry rather than foreign memory.
    if (k < 0) k = 0;
    if (k > kEnvelopeMaxPoints - 1) k = kEnvelopeMaxPoints - 1;
    return p->m_Points[k][field];
}

// A recorded step's field (k within the array): a relaxed store, since the editor paints the
// pattern while it records.
void RecordPoint(CEnvelopeContainer* p, int k, int field, float v)
{
    __atomic_store(&p->m_Points[k][field], &v, __ATOMIC_RELAXED);
}

}   // namespace

// ---------------------------------------------------------------------------------------
// Construction.

CNotePattern::CNotePattern()
    : m_bStepRecord(0), m_bLiveRecord(0), m_iRecBase(0), m_fRecValue(0.0f), m_fRecVelocity(0.0f), m_dPitch(0.0),
      m_dPitchStep(0.0), m_bGliding(0), m_iGlideSteps(0), m_fPortaScale(1.0f), m_pLastInput(nullptr), m_fLevel(0.0f),
      m_iDropped(0), m_pNoteParam(nullptr), m_pOctave(nullptr), m_pPorta(nullptr), m_pSteps(nullptr),
      m_pTrigger(nullptr), m_pTempo(nullptr), m_pOct(nullptr), m_pPattern(nullptr), m_pLoop(nullptr), m_pHold(nullptr),
      m_pMode(nullptr), m_pLegato(nullptr), m_pArp(nullptr), m_pAutoTrans(nullptr), m_pSustain(nullptr),
      m_pMin(nullptr), m_pMax(nullptr), m_pRange(nullptr), m_pVelocity(nullptr), m_pStepTime(nullptr), m_iSteps(16),
      m_iTempoIndex(2), m_iRate(kDefaultSampleRate), m_iBpm(kDefaultTempo), m_lQ(1), m_iGate(kGateOpen),
      m_fAdvance(0.0f), m_iRangeSemis(25), m_iRangeOffset(12)
{
    for (int i = 0; i < kPatternCount; i++) {
        m_pPatterns[i] = nullptr;
        m_pSpare[i] = nullptr;
    }
    // An instance starts as the owner of its patterns. InitVoice redirects this pointer for a
    // clone, and GetData compares it with the own array to tell the two cases apart.
    m_ppPatterns = m_pPatterns;
    m_bStopRequest.store(0, std::memory_order_relaxed);
    for (RelaxedWord<uint16_t>& a : m_aActivity) a = 0;
    // No key held: before the first Reset (FinishModule), which reads the held velocities.
    std::memset(m_aHeldVelocity, -1, sizeof m_aHeldVelocity);

    MakeParams(kParams);

    // Only the first slot starts with a pattern. The others get spare containers, so that
    // selecting an empty slot while rendering needs no allocation.
    m_pPatterns[0] = new (std::nothrow) CEnvelopeContainer;
    if (m_pPatterns[0]) InitDefaultPattern(m_pPatterns[0]);
    FillSpares();
    m_pNoteSignal = new (std::nothrow) CSignalBuffer;
    if (m_pNoteSignal) m_pNoteSignal->Init(kBlockFrames, true, 1);

    FinishModule("Pattern", "Pattern", kMachineStereoChoice);
    m_iVersion = kPatternFormatVersion;
}

CNotePattern::~CNotePattern()
{
    delete m_pNoteSignal;
    m_pNoteSignal = nullptr;
    // This frees the instance's own array, not what m_ppPatterns points at, so destroying a clone
    // leaves the master's patterns alone.
    FreePatterns();
    for (int i = 0; i < kPatternCount; i++) {
        delete m_pSpare[i];
        m_pSpare[i] = nullptr;
    }
}

void CNotePattern::FreePatterns()
{
    for (int i = 0; i < kPatternCount; i++) {
        delete m_pPatterns[i];
        m_pPatterns[i] = nullptr;
    }
}

void CNotePattern::FillSpares()
{
    // A slot gets a spare only if it has neither a pattern nor a spare already, so repeated calls
    // leak nothing. If an allocation fails the slot simply stays without one, and a later call
    // tries again.
    for (int i = 0; i < kPatternCount; i++)
        if (!m_pPatterns[i] && !m_pSpare[i]) m_pSpare[i] = new (std::nothrow) CEnvelopeContainer;
}

void CNotePattern::InitDefaultPattern(CEnvelopeContainer* p)
{
    if (!p) return;
    for (int j = 0; j <= kDefaultPoints; j++) {
        p->m_Points[j][0] = (float)j / 64.0f;
        p->m_Points[j][1] = 0.5f;
        p->m_Points[j][2] = 1.0f;
        p->m_Points[j][3] = 1.0f;
    }
    p->m_iCount = kDefaultPoints;
    p->m_iMarker1 = 2;
    p->m_iMarker2 = 2;
    p->m_fGrid = -1.0f;
}

const char* CNotePattern::TempoName(int index)
{
    return index >= 0 && index < kPatternTempoCount ? kTempoNames[index] : "";
}

const char* CNotePattern::ModeName(int index)
{
    return index >= 0 && index < kPatternModeCount ? kModeNames[index] : "";
}

int64_t CNotePattern::CycleNumerator(int rate, int tempoIndex, int steps)
{
    // The first factor is widened before multiplying: 384000 Hz * 180 * 32 steps is 2211840000,
    // already more than an int holds.
    return (int64_t)rate * kTempoNumerator[Clamp(tempoIndex, 0, kPatternTempoCount - 1)] * (int64_t)steps;
}

int64_t CNotePattern::CycleDenominator(int bpm, int tempoIndex)
{
    return (int64_t)bpm * kTempoDenominator[Clamp(tempoIndex, 0, kPatternTempoCount - 1)];
}

CEnvelopeContainer* CNotePattern::PatternAt(int p) const
{
    if (p < 0 || p >= kPatternCount || !m_ppPatterns) return nullptr;
    // The render may fill an empty slot from its spare at any block: the slot is read as the
    // render publishes it, with everything written into the container before.
    return __atomic_load_n(&m_ppPatterns[p], __ATOMIC_ACQUIRE);
}

// A clone takes the master's array by pointer and not by copy, so edits and newly filled slots
// reach every voice. The master therefore has to outlive the clone's use of it.
void CNotePattern::InitVoice(CMachine* master, int voiceIndex)
{
    CMachine::InitVoice(master, voiceIndex);
    CNotePattern* m = dynamic_cast<CNotePattern*>(master);
    if (m && m != this) m_ppPatterns = m->m_pPatterns;
}

// Copies each container in depth, so both modules can be edited independently afterwards. The
// copies are complete before the old patterns are freed. A slot whose allocation fails ends up
// empty and receives a spare if memory allows.
void CNotePattern::CopyParams(CMachine* other)
{
    CMachine::CopyParams(other);
    CNotePattern* o = dynamic_cast<CNotePattern*>(other);
    if (!o || o == this) return;
    CEnvelopeContainer* copies[kPatternCount];
    for (int i = 0; i < kPatternCount; i++) {
        copies[i] = nullptr;
        const CEnvelopeContainer* src = o->PatternAt(i);
        if (!src) continue;
        copies[i] = new (std::nothrow) CEnvelopeContainer;
        if (!copies[i]) continue;
        std::memcpy(copies[i]->m_Points, src->m_Points, sizeof src->m_Points);
        copies[i]->m_iCount = src->m_iCount;
        copies[i]->m_iMarker1 = src->m_iMarker1;
        copies[i]->m_iMarker2 = src->m_iMarker2;
        copies[i]->m_iFlag = src->m_iFlag;
        copies[i]->m_iScaleMask = src->m_iScaleMask;
        copies[i]->m_fGrid = src->m_fGrid;
        // Called after the scale mask has been copied, since the table itself is not among the
        // copied fields.
        copies[i]->UpdateScaleTable();
    }
    FreePatterns();
    for (int i = 0; i < kPatternCount; i++) m_pPatterns[i] = copies[i];
    FillSpares();
}

// ---------------------------------------------------------------------------------------
// Save and load.

void CNotePattern::Save(CStorage* storage)
{
    CMachine::Save(storage);
    for (int i = 0; i < kPatternCount; i++) {
        // The flag lets empty slots be stored without data. Load reads it back in the same order,
        // from version 3 on.
        int present = m_pPatterns[i] ? 1 : 0;
        storage->WriteInt(&present);
        if (present) m_pPatterns[i]->Save(storage);
    }
}

void CNotePattern::Load(CStorage* storage)
{
    CMachine::Load(storage);
    const int version = m_iLoadedVersion;
    // Streams below version 2 carry no pattern data. Version 2 holds exactly one pattern without a
    // presence flag, and later versions hold a flag for each slot.
    if (version < 2) return;

    // The patterns are read into new containers; a damaged stream keeps the ones held before.
    CEnvelopeContainer* loaded[kPatternCount] = {};
    bool ok = true;
    if (version == 2) {
        loaded[0] = new (std::nothrow) CEnvelopeContainer;
        if (loaded[0]) loaded[0]->Load(storage);
    } else {
        for (int i = 0; i < kPatternCount && ok; i++) {
            int present = 0;
            storage->ReadInt(&present);
            if (storage->ReadFailed()) {
                ok = false;
                break;
            }
            if (!present) continue;
            loaded[i] = new (std::nothrow) CEnvelopeContainer;
            if (!loaded[i]) continue;
            loaded[i]->Load(storage);
        }
    }
    if (storage->ReadFailed()) ok = false;
    // The failure path returns before anything of the held patterns, limits or running state is
    // replaced; the partly read containers are deleted here.
    if (!ok) {
        storage->Error("Pattern: damaged pattern data");
        for (int i = 0; i < kPatternCount; i++) delete loaded[i];
        FillSpares();
        return;
    }

    if (version == 3 || version == 4) {
        // Older note values spanned the range of "Oct" differently; map them onto the present
        // centre-based scale (a value below the range becomes a silent step).
        const int oct = IndexOf(m_pOct, 1, 3);
        const int range = 12 * oct + 13;
        for (int i = 0; i < kPatternCount; i++) {
            CEnvelopeContainer* p = loaded[i];
            if (!p) continue;
            for (int j = 0; j < kEnvelopeMaxPoints; j++) {
                float& y = p->m_Points[j][1];
                // With "Oct" at 1 the range is 25. An old 0.5 gives 13, k = 0 and again 0.5, while
                // an old 0 gives k = -13 and -0.02, which becomes a silent step. The bounds on the
                // scaled value keep the following subtraction from overflowing.
                double scaled = (double)y * range + 0.5;
                scaled = scaled > 1e6 ? 1e6 : (scaled < -1e6 ? -1e6 : scaled);
                int k = SafeInt(scaled) - 6 * oct - 7;
                float value = (float)k / (float)range + 0.5f;
                if (value < 0.0f) {
                    // A velocity share at or below 0 makes GetData skip the note. The value itself
                    // moves to the middle row so that it stays within 0..1.
                    p->m_Points[j][2] = -1.0f;
                    value = 0.5f;
                }
                y = value;
            }
        }
    }
    if (version <= 3) {
        if (m_pMin) m_pMin->SetValue(0.0f);
        if (m_pMax) m_pMax->SetValue(127.0f);
    }
    FreePatterns();
    for (int i = 0; i < kPatternCount; i++) m_pPatterns[i] = loaded[i];
    FillSpares();
    // Step, arpeggio and recording positions belonged to the old patterns, so the sequencer starts
    // afresh once the new ones are in place.
    Reset();
}

// ---------------------------------------------------------------------------------------
// State.

void CNotePattern::Reset()
{
    CMachine::Reset();
    CMicroTuning::Reset();
    m_lRemainder = 0;
    m_iCarry = 0;
    m_lElapsed = 0;
    m_bRunning = 0;
    m_iRecPos = 0;
    m_iRecHeld = 0;
    m_iNote = m_iInNote = 0;
    m_iInVelocity = 127;
    // -1 stands for "no note sounding", because 0 is a valid note number.
    m_iLastNoteOn = m_iLastStepNote = -1;
    m_bFirstStep = 0;
    m_iArpIndex = 0;
    m_iArpDir = 1;
    m_iArpOctave = 0;
    m_iCycles = 0;
    // Any nonzero value counts as pending, so with "Trigger" off the next block sets the sequencer
    // running.
    m_bStartPending = -1;
    m_bFreeRunning = 0;
    for (int i = 0; i < 256; i++)
        if (m_aHeldVelocity[i] > 0) m_aHeldVelocity[i] = 0;
    m_iHeldCount = 0;
    m_iArpCount = 0;
    std::memset(m_aArpNotes, 0, sizeof m_aArpNotes);
    std::memset(m_aArpSorted, 0, sizeof m_aArpSorted);
    m_bTriggerOn = ValueOf(m_pTrigger, 1.0f) > 0.0f ? 1 : 0;
    // With "Trigger" on the sequencer waits parked at the end for a note; with it off it stands at
    // the first step.
    if (m_bTriggerOn) {
        m_fPos = 1.0f;
        m_iStep = kPatternParked;
    } else {
        m_fPos = 0.0f;
        m_iStep = 0;
    }
    m_iCounter = 0;
    m_bFirstNote = m_bNoGlide = 1;
    m_iInKind = -1;
    m_iInFlags = 0;
    m_iGateCounter = 0;
    // No computed cycle length is negative, so the first block is certain to see a change and
    // derive the sample counter from the position.
    m_fLastCycleLen = -1.0f;
    m_fCycleLen = 0.0f;
    m_bLoopOn = 1;
}

// Position 0 with a parked step makes the stepping code enter the first step as a new one on this
// same sample, so its note plays at once. The first-step flag keeps that entry from counting as a
// completed cycle, which would stop a pattern that does not loop.
void CNotePattern::Restart()
{
    m_lElapsed = 0;
    m_iCounter = 0;
    m_fPos = 0.0f;
    m_iStep = kPatternParked;
    m_iArpOctave = 0;
    m_iCycles = 0;
    m_bFirstStep = 1;
    m_bRunning = 1;
}

// Rebuilds the playing order from the order pressed, which stays untouched in m_aArpNotes so that
// a mode change can start from it again. Modes 0 and 1 point at the latest note, mode 2 keeps the
// order pressed, and the rest sort in place without allocating. Pressed as 64, 60, 67, mode 4
// gives 67, 64, 60. With no notes the index becomes -1, which GetData does not use while the list
// is empty.
void CNotePattern::SortArpNotes(int mode)
{
    const int count = Clamp(m_iArpCount, 0, kPatternArpMax);
    for (int i = 0; i < kPatternArpMax; i++) m_aArpSorted[i] = m_aArpNotes[i];
    if (mode < 5) m_iArpDir = 1;
    if (mode == 0 || mode == 1) {
        m_iArpIndex = count - 1;
        return;
    }
    if (mode == 2 || count < 2) return;
    const bool descending = mode == 4 || mode == 6;
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (int i = 0; i + 1 < count; i++) {
            int a = m_aArpSorted[i], b = m_aArpSorted[i + 1];
            if (descending ? a < b : a > b) {
                m_aArpSorted[i] = b;
                m_aArpSorted[i + 1] = a;
                swapped = true;
            }
        }
    }
}

// One cycle of `steps` steps: the whole-sample length Q of this cycle, and with `advance` the
// elapsed samples move on by n (wrapping at Q, with the remainder carried so that cycles
// average exactly c / d samples).
void CNotePattern::ComputeCycle(int steps, bool advance, bool* wrapped, int n)
{
    const int64_t c = CycleNumerator(m_iRate, m_iTempoIndex, steps);
    const int64_t d = CycleDenominator(m_iBpm, m_iTempoIndex);   // the tempo is never 0 here
    // At 44100 Hz, 133 beats per minute, tempo index 2 and 16 steps, c / d is 42336000 / 532, or
    // 79578 with 504 left over. After two cycles the remainders reach 1008, so one extra sample is
    // carried and 476 remains.
    int64_t q = c / d + m_iCarry;
    if (q < 1) q = 1;
    m_lQ = q;
    if (advance) {
        m_lElapsed += n;
        if (m_lElapsed >= q) {
            if (wrapped) *wrapped = true;
            m_lRemainder += c % d;
            m_iCarry = 0;
            m_lElapsed -= q;
            // Covers a block that is longer than a whole cycle, where one subtraction is not
            // enough.
            if (m_lElapsed >= q) m_lElapsed %= q;
            if (m_lRemainder >= d) {
                m_lRemainder -= d;
                m_iCarry = 1;
            }
        }
    }
    m_fCycleLen = (float)((double)c / (double)d);
    // A cycle covers steps / 64 of the position range, so 16 steps over 96000 samples advance it
    // by 0.25 in all, and each step of 1/64 lasts 6000 samples.
    m_fAdvance = (float)steps / ((float)q * 64.0f);
    const float stepTime = ValueOf(m_pStepTime, 1.0f);
    m_iGate = GateLength(q, stepTime, steps);
}

// Writes one event into this box's child list at index j, and moves j on only when the insertion
// succeeded, so the block's events stay in the order they were made. A missing list, a list that
// is itself a child, or a box index out of range returns false without counting; a refused
// insertion is counted in m_iDropped. Callers rely on the result to know whether a note is really
// sounding.
bool CNotePattern::Emit(int& j, int offset, int note, int velocity, int kind, int flags, int status)
{
    CMidiEvents* list = m_pInstrument ? m_pInstrument->m_pEvents : m_pEvents;
    if (!list || list->m_bChild || m_iBoxIndex < 0 || m_iBoxIndex >= kMidiChildLists) return false;
    if (!list->InsertEvent(m_iBoxIndex, j, offset, Clamp(note, 0, 255), Clamp(velocity, -128, 127), status, kind,
                           flags)) {
        m_iDropped++;
        return false;
    }
    j++;
    return true;
}

// ---------------------------------------------------------------------------------------
// Rendering.

CSignalBuffer* CNotePattern::GetData(int n)
{
    if (CSignalBuffer* done = BeginProcess(n)) return done;
    if (n > kBlockFrames) n = kBlockFrames;
    if (n < 0) n = 0;

    m_bLoopOn = ValueOf(m_pLoop, 1.0f) > 0.0f ? 1 : 0;
    const int mode = IndexOf(m_pMode, 0, kPatternModeCount - 1);
    const int arp = IndexOf(m_pArp, 0, 7);
    const bool hold = ValueOf(m_pHold, 0.0f) > 0.0f;
    const bool sustain = ValueOf(m_pSustain, 0.0f) != 0.0f;
    const bool autoTrans = ValueOf(m_pAutoTrans, 0.0f) == 1.0f;
    const int selected = IndexOf(m_pPattern, 0, kPatternCount - 1);
    if (!m_ppPatterns) m_ppPatterns = m_pPatterns;
    const bool master = m_ppPatterns == m_pPatterns;
    // Filling a slot while rendering takes the prepared spare instead of allocating. The defaults
    // are written before the release store, which pairs with the acquire load in PatternAt, so a
    // reader sees either no pattern or a complete one.
    if (master && !m_pPatterns[selected] && m_pSpare[selected]) {
        CEnvelopeContainer* spare = m_pSpare[selected];
        m_pSpare[selected] = nullptr;
        InitDefaultPattern(spare);
        // Published whole: the panel reads the slot on the main thread (PatternAt).
        __atomic_store_n(&m_pPatterns[selected], spare, __ATOMIC_RELEASE);
    }
    CEnvelopeContainer* P = m_ppPatterns[selected];

    // The exchange takes and clears the request in one step, so each request acts once and one
    // that arrives during the block is kept for the next.
    const uint8_t stop = m_bStopRequest.exchange(0, std::memory_order_acq_rel);
    if (stop & kStopPattern) {
        m_bRunning = 0;
        // With "Trigger" off this pending start sets the sequencer running again further down in
        // this same block; with it on, the sequencer stays parked until a note arrives.
        m_bStartPending = 1;
        m_iCounter = 0;
        m_iStep = kPatternParked;
        m_fPos = 1.0f;
    }
    if (stop & kStopClearRecord) m_iRecHeld = 0;

    m_bTriggerOn = ValueOf(m_pTrigger, 1.0f) > 0.0f ? 1 : 0;
    if (m_bTriggerOn) {
        // Clearing the flag here means that switching "Trigger" off later begins with a fresh
        // Restart in the sample loop.
        m_bFreeRunning = 0;
    } else if (m_bStartPending) {
        m_bRunning = 1;
        m_bStartPending = 0;
    }

    const int portaPower = m_pPorta ? Clamp(m_pPorta->m_iPower, -16, 16) : 0;
    m_fPortaScale = std::ldexp(1.0f, portaPower);
    const bool portaAuto = m_pPorta && m_pPorta->m_iRangeIndex == 1;
    // The low 16 bits hold the tuning choice; the default 20 gives 420 + 20 = 440 Hz.
    const int tuningIndex = m_pNoteParam ? Clamp(m_pNoteParam->m_iRangeIndex & 0xFFFF, 0, kTuningIndexMax) : 20;
    BuildNoteFreqTable(kTuningBase + tuningIndex);
    m_iTempoIndex = IndexOf(m_pTempo, 2, kPatternTempoCount - 1);
    // Repeated in each block because the mode may have changed. In modes 0 and 1 this also sets
    // the index back to the latest note after a step has moved it on.
    SortArpNotes(mode);

    float* out = GetOutputBuffer(n);
    CSignalBuffer* o = m_pOutput;
    if (!out || !o || !m_pNoteSignal) {
        CSignalBuffer* r = ClearOutput(n);
        EndProcess();
        return r;
    }
    std::memset(o->m_pLeft, 0, sizeof(float) * (size_t)n);
    // Both channel pointers may name the same buffer, which then needs clearing, and further down
    // mixing, just once.
    if (o->m_iChannels == 2 && o->m_pRight != o->m_pLeft) std::memset(o->m_pRight, 0, sizeof(float) * (size_t)n);
    const CSignalBuffer* received = (m_bHasPitchSignal && m_pPitchSignal) ? m_pPitchSignal : nullptr;
    m_pNoteSignal->m_iSignalFlags = received ? received->m_iSignalFlags : 0;
    m_pNoteSignal->m_iOversampling = 1;
    m_pNoteSignal->m_iOversamplingLog2 = 0;
    m_pNoteSignal->m_iLength = n;
    float* freq = m_pNoteSignal->m_pLeft;

    int noteSig = ClampedIndex(GetParamSignal(0, m_pNoteParam, n), -512, 512);
    int octSig = ClampedIndex(GetParamSignal(1, m_pOctave, n), -64, 64);
    float porta = GetParamSignal(2, m_pPorta, n);
    float minValue = GetParamSignal(4, m_pMin, n);
    float maxValue = GetParamSignal(5, m_pMax, n);
    float stepsValue = GetParamSignal(3, m_pSteps, n);
    float velocityScale = GetParamSignal(6, m_pVelocity, n);
    // The returned value is not needed: ComputeCycle reads the stored parameter, and modulation
    // arrives through the cursor taken below.
    GetParamSignal(7, m_pStepTime, n);
    const float* modNote = m_bParamModulated[0] ? m_pParamCursor[0] : nullptr;
    const float* modOct = m_bParamModulated[1] ? m_pParamCursor[1] : nullptr;
    const float* modPorta = m_bParamModulated[2] ? m_pParamCursor[2] : nullptr;
    const float* modSteps = m_bParamModulated[3] ? m_pParamCursor[3] : nullptr;
    const float* modMin = m_bParamModulated[4] ? m_pParamCursor[4] : nullptr;
    const float* modMax = m_bParamModulated[5] ? m_pParamCursor[5] : nullptr;
    const float* modVel = m_bParamModulated[6] ? m_pParamCursor[6] : nullptr;
    const float* modStep = m_bParamModulated[7] ? m_pParamCursor[7] : nullptr;
    const bool anyMod = modNote || modOct || modPorta || modSteps || modMin || modMax || modVel || modStep;

    if (master)
        for (int i = 0; i < 12; i++)
            if (const uint16_t a = m_aActivity[i]) m_aActivity[i] = uint16_t(a - 1);

    m_bGliding = 0;
    m_iGlideSteps = 0;

    CMidiEvents* list = GetEvents();
    const int child = m_iBoxIndex >= 0 && m_iBoxIndex < kMidiChildLists ? m_iBoxIndex : -1;
    CMidiEvents* parent = m_pInstrument ? m_pInstrument->m_pEvents : m_pEvents;
    // Only the master empties the child list; a clone doing so would wipe events already written
    // there for the block.
    if (master && parent && !parent->m_bChild && child >= 0 && parent->m_pChildren[child])
        parent->m_pChildren[child]->m_iCount = 0;
    PropagateTag(child >= 0 ? 1 << child : 0);
    int j = 0;
    m_iDropped = 0;

    m_iSteps = ClampedIndex(stepsValue, 1, 32);
    if (master && P) {
        // Marker 2 is the first step no longer played and marker 1 the step the loop returns to.
        // Clones read both from the shared container and do not write them here.
        P->m_iMarker2 = m_iSteps;
        P->m_iMarker1 = 0;
    }

    // Tempo and rate as the host gave them, never zero.
    m_iRate = SampleRate();
    m_iBpm = SafeTempo();
    bool wrapped = false;
    ComputeCycle(m_iSteps, true, &wrapped, n);
    // When tempo, rate or step count changes, the counter is recomputed so that the position stays
    // put: position 0.125 with 16 steps and a new cycle of 96000 samples gives 0.125 * 96000 /
    // 0.25 = 48000, half the cycle.
    if (m_fCycleLen != m_fLastCycleLen) {
        m_iCounter = SafeInt((double)m_fPos * m_fCycleLen / (m_iSteps / 64.0));
        m_fLastCycleLen = m_fCycleLen;
    }
    // Taking the position from the integer counter once per block removes the rounding error that
    // adding m_fAdvance sample by sample builds up. The block in which the cycle wraps is left
    // out, since the counter is folded only when step 0 is entered.
    if (!wrapped && m_bRunning && m_fCycleLen > 0.0f)
        m_fPos = (float)((double)m_iCounter * m_iSteps / ((double)m_fCycleLen * 64.0));
    const int oct = IndexOf(m_pOct, 1, 3);
    // With "Oct" at 1 there are 25 rows and an offset of 12; at 3 there are 49 rows and an offset
    // of 24.
    m_iRangeSemis = 12 * oct + 13;
    m_iRangeOffset = 6 * oct + 6;
    const int r = m_iRangeSemis, off = m_iRangeOffset;

    // The pattern's shape for this block (the editor may change it between blocks).
    const int count = P ? Clamp(P->m_iCount, 0, kEnvelopeMaxPoints) : 0;

    double pitch = m_dPitch;
    double pitchStep = m_dPitchStep;
    int readPos = 0;
    int countdown = 0;
    const bool readEvents = list != nullptr;

    for (int i = 0; i < n; i++) {
        bool newStep = false;
        bool retarget = i == 0 || anyMod || received;

        // 1. Modulated slots.
        if (modNote) noteSig = ClampedIndex(modNote[i], -512, 512);
        if (modOct) octSig = ClampedIndex(modOct[i], -64, 64);
        if (modPorta) porta = modPorta[i];
        if (modMin) minValue = modMin[i];
        if (modMax) maxValue = modMax[i];
        if (modVel) velocityScale = modVel[i];
        if (modSteps) {
            int s = ClampedIndex(modSteps[i], 1, 32);
            if (s != m_iSteps) {
                if (master && P) P->m_iMarker2 = m_iSteps;
                m_iSteps = s;
                // Called without advancing: this block's samples have already been added to the
                // elapsed time, and adding them again would shorten the cycle.
                ComputeCycle(s, false, nullptr, n);
            }
        }
        if (modStep) {
            float st = modStep[i];
            m_iGate = GateLength(m_lQ, st, m_iSteps);
        }
        const int S = m_iSteps;
        const int m1 = P ? Clamp(P->m_iMarker1, 0, kEnvelopeMaxPoints - 1) : 0;
        const int m2 = P ? Clamp(P->m_iMarker2, 0, kEnvelopeMaxPoints - 1) : 0;

        // 2. Live recording: the point the position has moved into.
        if (m_bLiveRecord && P && count >= 2) {
            // Works out which step the stepping code below is about to enter, without moving the
            // sequencer, so that the recorded point is in place before it is played on this same
            // sample.
            int d = m_iStep;
            bool wrap = false;
            if (m_bRunning && d >= m2) {
                d = m1;
                wrap = true;
            } else {
                while (d >= 0 && d < count - 1 && m_fPos >= PointAt(P, d + 1, 0)) {
                    d++;
                    if (d >= m2 && m_bRunning) {
                        d = m1;
                        wrap = true;
                        break;
                    }
                }
            }
            if ((d != m_iStep || wrap) && d >= 0 && d < S && d < count && m_iRecPos != -1) {
                if (m_iRecHeld > 0) {
                    RecordPoint(P, d, 1, m_fRecValue);
                    RecordPoint(P, d, 2, m_fRecVelocity);
                } else {
                    // With no key held the passed step is recorded as a rest: a value of 0 plays
                    // no note.
                    RecordPoint(P, d, 1, 0.0f);
                    RecordPoint(P, d, 2, 1.0f);
                }
                RecordPoint(P, d, 3, 1.0f);
            }
        }

        // 3. Events at this sample.
        if ((m_bTriggerOn || m_bStepRecord) && readEvents && countdown <= 0) {
            // The loop handles all events that share this sample, and the guard bounds it by the
            // list's capacity. A positive distance is stored as a countdown, so the list is not
            // asked again until that event is due.
            for (int guard = 0; guard <= kMidiEventCapacity; guard++) {
                int dist = list->GetNextEventOffset(readPos, i, n, true);
                if (dist > 0) {
                    countdown = dist;
                    break;
                }
                uint8_t d1 = 0, flags = 0, status = 0;
                int8_t d2 = 0, kind = 0;
                int offset = 0;
                if (!list->GetEvent(readPos, &d1, &d2, &kind, &flags, &status, &offset)) {
                    countdown = n;
                    break;
                }
                const int note = d1;
                const int v = d2;
                if ((status & 0xF0) == 0x90) {
                    // A note marked with flag 2 is addressed to one voice, stored as its number
                    // plus one: voice 3 takes kind 4. Without the flag, only kind -1 is taken.
                    // Other notes are dropped here and not passed on.
                    const bool accepted = (flags & 2) ? kind - 1 == m_iVoiceNumber : kind == -1;
                    if (!accepted) continue;
                    // Kept so that the notes generated later carry the same addressing as the note
                    // that drives them.
                    m_iInKind = kind;
                    m_iInFlags = flags;
                    if (m_bStepRecord || m_bLiveRecord) {
                        if (v > 0) {
                            if (m_bLiveRecord && m_iRecPos == 0) Restart();
                            m_iRecHeld++;
                            if (m_iRecPos == 0) {
                                // The first recorded note fixes the base an octave below itself.
                                // Note 60 gives base 48, pitch class 0 and octave 48 / 12 - 3 = 1;
                                // low notes stop at octave 0.
                                const int b = note - 12;
                                m_iRecBase = b;
                                if (m_pNoteParam) m_pNoteParam->SetValue((float)Mod12(b));
                                if (m_pOctave) m_pOctave->SetValue((float)(b / 12 - 3 > 0 ? b / 12 - 3 : 0));
                            }
                            if (m_iRecPos != -1) {
                                // The inverse of the row calculation at playback. With 25 rows,
                                // offset 12 and base 48, note 64 is stored as 4 / 25 + 0.5 = 0.66,
                                // which plays back as row 4. Notes outside the range are held at
                                // its edge.
                                float y = ((float)(note - off - m_iRecBase)) / (float)r + 0.5f;
                                m_fRecValue = y < 0.0f ? 0.0f : (y > 1.0f ? 1.0f : y);
                                m_fRecVelocity = (float)v * 0.007874016f;
                                if (P && m_iRecPos >= 0 && m_iRecPos < kEnvelopeMaxPoints) {
                                    RecordPoint(P, m_iRecPos, 1, m_fRecValue);
                                    RecordPoint(P, m_iRecPos, 2, m_fRecVelocity);
                                }
                                // Step recording moves on with each key press, while live
                                // recording is moved by the sequencer's own steps. In both, -1
                                // means that the pattern is full and nothing more is stored.
                                if (m_bStepRecord) {
                                    m_iRecPos += 1;
                                    if (m_iRecPos >= S) m_iRecPos = -1;
                                } else if (m_iRecPos >= S) {
                                    m_iRecPos = -1;
                                }
                            }
                        } else {
                            m_iRecHeld--;
                            if (m_bLiveRecord && P && m_iStep >= 0 && m_iStep < kEnvelopeMaxPoints &&
                                P->m_Points[m_iStep][1] > 0.0f) {
                                // Steps are 1/64 apart, so the distance from the step's start
                                // times 64 is the part already played. Releasing at 1.5/64 during
                                // step 1 stores a sounding part of 0.5.
                                float w = (m_fPos - P->m_Points[m_iStep][0]) * 64.0f;
                                RecordPoint(P, m_iStep, 3, w > 0.0f ? (w < 1.0f ? w : 1.0f) : 0.0f);
                            }
                        }
                        // Notes are passed straight through while recording, so the player hears
                        // them from the chain.
                        Emit(j, i, note, v, kind, flags, status);
                        m_iLastNoteOn = m_iNote = note;
                    } else if (v > 0) {
                        const bool held = m_iHeldCount > 0;
                        // The first key after all were released begins a new arpeggio, even if
                        // held-over notes are still in its list.
                        if (!held) {
                            m_iArpCount = 0;
                            m_iArpIndex = 0;
                            m_iArpDir = 1;
                            m_iArpOctave = 0;
                        }
                        // A note flagged as legato, played while another is held, lets the pattern
                        // run on unless it is in its last step. Otherwise the pattern restarts,
                        // except in mode 1, where further keys leave the position alone.
                        if (!(held && (flags & 1) && m_iStep < S - 1)) {
                            if (mode != 1 || !held) Restart();
                            m_bRunning = 1;
                        }
                        m_iInVelocity = v;
                        m_iInNote = note;
                        // A key that is already held is not counted a second time, so one release
                        // is enough to balance it.
                        if (m_aHeldVelocity[note] <= 0) {
                            m_iHeldCount++;
                            m_iArpCount = m_iArpCount + 1 < kPatternArpMax ? m_iArpCount + 1 : kPatternArpMax;
                        }
                        // The first note after a reset has no earlier pitch to glide from. In
                        // automatic glide mode the same holds for any note that does not overlap
                        // another.
                        m_bNoGlide = m_bFirstNote;
                        m_bFirstNote = 0;
                        if (portaAuto && m_iHeldCount == 1) m_bNoGlide = 1;
                        m_aHeldVelocity[note] = (int8_t)v;
                        if (m_iArpCount > 0) m_aArpNotes[m_iArpCount - 1] = note;
                        SortArpNotes(mode);
                    } else if (m_aHeldVelocity[note] > 0) {
                        // With hold on, a released note stays in the arpeggio as long as the list
                        // has fewer than nine entries; the key itself still counts as released.
                        if (!(hold && m_iArpCount < 9)) {
                            for (int k = 0; k < m_iArpCount; k++) {
                                if (m_aArpNotes[k] != note) continue;
                                // Closing the gap by shifting keeps the remaining notes in the
                                // order they were pressed.
                                for (int q = k; q + 1 < m_iArpCount; q++) m_aArpNotes[q] = m_aArpNotes[q + 1];
                                m_iArpCount--;
                                break;
                            }
                        }
                        m_aHeldVelocity[note] = 0;
                        if (m_iHeldCount > 0) m_iHeldCount--;
                        SortArpNotes(mode);
                        // Releasing the last key stops and parks the sequencer. The gate stage
                        // further down then ends the sounding note on this same sample.
                        if (!hold && m_iHeldCount == 0) {
                            m_bRunning = 0;
                            m_bFreeRunning = 1;
                            m_fPos = 1.0f;
                            m_iStep = kPatternParked;
                        }
                    }
                } else {
                    // All notes off on the first channel resets the sequencer; every other event
                    // goes on to the chain.
                    if (status == 0xB0 && note == 123) Reset();
                    Emit(j, i, note, v, kind, flags, status);
                }
            }
        }
        countdown--;

        // Step recording does not run the sequencer: the frequency keeps its last value, and
        // position and counters stand still.
        if (m_bStepRecord) {
            freq[i] = (float)pitch;
            continue;
        }

        // 4. Free-running start.
        if (!m_bTriggerOn && !m_bFreeRunning) {
            m_bFreeRunning = 1;
            Restart();
        }

        // 5. Stepping.
        float v = 0.0f, t = 0.0f;
        // Without a usable pattern v and t remain 0, which makes the gate stage release a note
        // that is still sounding.
        if (P && count >= 2) {
            const int last = count - 1;
            if (m_bRunning && m_iStep >= m2) {
                int f = m1;
                if (f != m_iStep) newStep = true;
                m_iStep = f;
                float x = PointAt(P, f, 0);
                m_fPos = x > 0.0f ? x : 0.0f;
            } else if (m_iStep >= 0 && m_iStep < last && m_fPos >= PointAt(P, m_iStep + 1, 0)) {
                // Several points may be passed in one sample, so the loop goes on until the
                // position lies within a step. At marker 2 a running sequencer returns to marker
                // 1, and a stopped one is held just before the end.
                while (m_iStep < last && m_fPos >= PointAt(P, m_iStep + 1, 0)) {
                    m_iStep += 1;
                    newStep = true;
                    if (m_iStep >= m2) {
                        if (m_bRunning) {
                            m_iStep = m1;
                            float x = PointAt(P, m1, 0);
                            m_fPos = x > 0.0f ? x : 0.0f;
                        } else {
                            m_iStep = m2 > 0 ? m2 - 1 : 0;
                            m_fPos = PointAt(P, m2, 0) - 0.000001f;
                        }
                        break;
                    }
                }
            }
            int f = m_iStep;
            if (f >= last || f < 0) {
                if (m_bRunning && f >= last) {
                    f = m1;
                } else {
                    // Past the last point, or before the first, the last point's value and
                    // velocity apply and no step is interpolated.
                    v = PointAt(P, last, 1);
                    t = PointAt(P, last, 2);
                    f = -1;
                }
            }
            if (f >= 0) {
                const float x0 = PointAt(P, f, 0);
                const float dx = PointAt(P, f + 1, 0) - x0;
                const int next = f + 1 == m2 ? m1 : f + 1;
                if (dx > 0.0f) {
                    float frac = (m_fPos - x0) / dx;
                    frac = frac > 0.0f ? (frac < 1.0f ? frac : 1.0f) : 0.0f;
                    // Field 3 is the part of the step that sounds. Once the position is beyond it
                    // the value becomes 0, which closes the gate; at 0.5 the second half of the
                    // step is silent.
                    v = frac > PointAt(P, f, 3) ? 0.0f : PointAt(P, f, 1);
                } else {
                    v = PointAt(P, next, 1);
                }
                t = PointAt(P, f, 2);
            }
            if (!(v == v)) v = 0.0f;
            if (!(t == t)) t = 0.0f;
            // Entering step 0 again completes a cycle. The counter is folded by the whole-sample
            // cycle length so that the surplus carries over, and the cycle count has to rise here,
            // before the test that ends a pattern without looping.
            if (newStep && m_iStep == 0 && !m_bFirstStep) {
                m_iCounter = (int)(m_lQ > 0 ? (int64_t)m_iCounter % m_lQ : 0);
                m_iCycles += 1;
            }
        }

        // 6. A new step plays.
        if (newStep) {
            retarget = true;
            if (!m_bLoopOn && m_iCycles != 0) {
                // A pattern that does not loop parks on its second entry into the first step. No
                // note is started, and the gate stage releases the one still sounding.
                m_fPos = 1.0f;
                m_iStep = kPatternParked;
                m_bRunning = 0;
            } else {
                if (m_bLiveRecord && m_iRecPos != -1 && m_iRecPos < S) {
                    m_iRecPos += 1;
                    if (m_iRecPos >= S) m_iRecPos = -1;
                }
                // A silent step breaks the chain of tied notes, so with "Sustain" on the next
                // sounding step starts a new note.
                if (t <= 0.0f) m_iLastStepNote = -1;
                if (v > 0.0f && t > 0.0f) {
                    int k;
                    if (m_iArpCount <= 0) {
                        k = m_iInNote;
                    } else {
                        const int cnt = Clamp(m_iArpCount, 1, kPatternArpMax);
                        if (m_iArpIndex >= cnt) {
                            // Modes below 5 start over and move up an octave, returning to 0 after
                            // the highest: an "Arp" of 2 plays octaves 0, 1, 2, 0.
                            if (mode < 5) {
                                m_iArpIndex = 0;
                                m_iArpOctave = m_iArpOctave >= arp ? 0 : m_iArpOctave + 1;
                            } else {
                                m_iArpDir = -m_iArpDir;
                                // Turning back to the last but one note avoids playing the end
                                // note twice: 60, 64, 67 in mode 5 runs 60, 64, 67, 64, 60, 64.
                                // Mode 5 changes octave at the start of its list and mode 6 at the
                                // end, which in both is after the lowest note.
                                m_iArpIndex = cnt >= 2 ? cnt - 2 : 0;
                                if (mode == 6) m_iArpOctave = m_iArpOctave >= arp ? 0 : m_iArpOctave + 1;
                            }
                        } else if (m_iArpIndex < 0) {
                            m_iArpDir = -m_iArpDir;
                            m_iArpIndex = cnt >= 2 ? 1 : 0;
                            if (mode == 5) m_iArpOctave = m_iArpOctave >= arp ? 0 : m_iArpOctave + 1;
                        }
                        m_iArpIndex = Clamp(m_iArpIndex, 0, cnt - 1);
                        k = m_aArpSorted[m_iArpIndex];
                        m_iInNote = k;
                        // The index moves on after the note is taken and may leave the list; the
                        // tests above bring it back at the next step.
                        m_iArpIndex += m_iArpDir;
                    }
                    // A stored step value far outside 0..1 (or not a number) is held before it
                    // becomes an integer: the note is clamped right after anyway.
                    double row = std::floor((double)(v - 0.5f) * r + 0.5);
                    row = row == row ? std::max(-1e6, std::min(1e6, row)) : 0.0;
                    // A stored value of 0.66 with 25 rows is row 4; with offset 12 and key 60 it
                    // becomes note 76.
                    int note = (int)row + off + k;
                    note = Clamp(note, -1024, 1024);
                    // An empty scale (no semitone allowed) shifts by -128, which the clamp below
                    // turns into note 0: such a pattern plays its lowest note.
                    const int s = autoTrans ? Mod12(noteSig) : 0;
                    // The scale shift is looked up by the pitch class that will be heard,
                    // transposition included. With automatic transposition the table row follows
                    // "Note" as well, so the scale moves along with it.
                    note += P->m_iScaleTable[s][Mod12(noteSig + note)];
                    if (mode >= 2) note += 12 * m_iArpOctave;
                    note = Clamp(note, 0, 255);

                    const int hi = ClampedIndex(maxValue, -1024, 1024);
                    // If the lower limit is above the upper one, both become the upper, so the
                    // tests below work on a range that is not reversed.
                    const int lo = ClampedIndex(minValue, -1024, 1024) < hi ? ClampedIndex(minValue, -1024, 1024) : hi;
                    const int minMode = m_pMin ? Clamp(m_pMin->m_iRangeIndex, 0, 3) : 0;
                    const int maxMode = m_pMax ? Clamp(m_pMax->m_iRangeIndex, 0, 3) : 0;
                    if (note < lo) {
                        // With a lower limit of 48, note 45 becomes 48 when clamped, 57 when moved
                        // up by octaves, and 51 when mirrored; the last mode yields note 0.
                        switch (minMode) {
                        case 0: note = lo; break;
                        case 1: note = note + 12 - 12 * ((note - lo) / 12); break;
                        case 2: note = lo + 12 * ((note - lo) / 12) - (note - lo); break;
                        default: note = 0; break;
                        }
                    }
                    if (note > hi) {
                        // The same rules from above: with a limit of 72, note 75 becomes 72, 63 or
                        // 69. This limit comes second and so has the last word when the range is
                        // narrower than an octave.
                        switch (maxMode) {
                        case 0: note = hi; break;
                        case 1: note = note - 12 * ((note - hi) / 12) - 12; break;
                        case 2: note = hi + 12 * ((note - hi) / 12) - (note - hi); break;
                        default: note = 0; break;
                        }
                    }
                    note = Clamp(note, 0, 255);
                    m_iNote = note;

                    // The played velocity, the step's share and the "Velocity" value multiply: 100
                    // * 0.5 * 1.0 gives 50.
                    const int q = ClampedIndex((float)m_iInVelocity * t * velocityScale, 0, 127);
                    // With "Sustain" on, a step following a sounding one sends no events at all;
                    // the held note goes on and just its frequency changes, with a glide if one is
                    // set.
                    if (m_iLastNoteOn >= 0 && sustain && m_iLastStepNote != -1) {
                        m_bNoGlide = 0;
                        m_iLastStepNote = m_iNote;
                    } else {
                        if (m_iLastNoteOn >= 0) {
                            // The old note is released before the new one starts on the same
                            // sample, so repeating a note does not release the one just begun.
                            Emit(j, i, m_iLastNoteOn, 0, m_iInKind, m_iInFlags);
                            m_iLastNoteOn = -1;
                            m_bNoGlide = 0;
                        }
                        // Velocity 0 would read as a release, so nothing is sent for it. The note
                        // is remembered only if it was really written, which keeps releases
                        // matched to starts.
                        if (q > 0 && Emit(j, i, m_iNote, q, m_iInKind, m_iInFlags)) m_iLastNoteOn = m_iNote;
                        m_iLastStepNote = m_iNote;
                    }
                    if (m_iNote > 0) {
                        m_iGateCounter = 0;
                        if (master) m_aActivity[Mod12(m_iNote + noteSig)] = (uint16_t)(q * 4);
                    }
                }
            }
        }

        // 7. The gate.
        const int gc = m_iGateCounter;
        if (m_iGateCounter < 0x7FFFFFFF) m_iGateCounter++;
        // A note ends when its time is up, when the step's sounding part is over, or when the
        // sequencer has stopped. The counter was read before its increment, so a note started on
        // this sample is tested with 0.
        if ((gc > m_iGate || v == 0.0f || !m_bRunning) && m_iLastNoteOn >= 0) {
            Emit(j, i, m_iLastNoteOn, 0, m_iInKind, m_iInFlags);
            m_iLastNoteOn = -1;
            // A silent gap counts as not overlapping, so in automatic mode the next note jumps to
            // its pitch.
            if (portaAuto) m_bNoGlide = 1;
        }

        // 8. Position.
        m_bFirstStep = 0;
        m_fPos = m_fPos + m_fAdvance < 1.0f ? m_fPos + m_fAdvance : 1.0f;

        // 9. Frequency.
        if (retarget) {
            const double target = NoteFreq(Clamp(noteSig + m_iNote + 12 * octSig, 0, kNoteTableSize - 1));
            // The glide length in samples grows with the square of "Porta", which gives finer
            // control over short times, and is scaled by a power of two.
            const double p = (double)porta * porta * SafeStepLength() * m_fPortaScale;
            if (p > 0.5 && !m_bNoGlide) {
                const int steps = p < 1073741824.0 ? (int)p : 1073741824;
                if (steps == 0) {
                    pitch = target;
                    m_iGlideSteps = 0;
                } else {
                    // The glide is linear in frequency and takes its first part on this sample,
                    // hence one step fewer remains. It is aimed anew whenever retarget is set; if
                    // that is on every sample, each one covers 1/p of the distance left and the
                    // approach becomes exponential.
                    pitchStep = (target - pitch) / p;
                    m_iGlideSteps = steps - 1;
                    pitch += pitchStep;
                    m_bGliding = 1;
                }
            } else {
                pitch = target;
                m_iGlideSteps = 0;
                m_bGliding = 0;
            }
        } else if (m_bGliding && m_iGlideSteps > 0) {
            pitch += pitchStep;
            m_iGlideSteps--;
        }
        freq[i] = (float)pitch;
        if (m_iCounter < 0x7FFFFFFF) m_iCounter++;
    }
    // The loop works on local copies; storing them lets the next block continue the glide without
    // a jump.
    m_dPitch = pitch;
    m_dPitchStep = pitchStep;

    // The chain, with the frequency signal and the events written above.
    PropagateTriggerSignals(m_pNoteSignal, nullptr, false, m_iVoiceNumber);
    // Pulled after the sample loop, because the chain reads the events and the frequency signal of
    // the whole block.
    m_pLastInput = ProcessInput(n);
    EvaluateOutputLevel(n);
    CSignalBuffer* in = m_pLastInput;
    m_fLevel = 0.0f;
    if (in && !in->m_bSilent) {
        // The valid mark is cleared first so that the level comes from this block's samples, and
        // again afterwards so that the peak is not left marked as current.
        in->m_bPeakValid = 0;
        in->ComputePeak();
        // The level is the mean of both channel peaks; a mono input counts its one peak twice, so
        // equal signals give equal levels.
        m_fLevel = (in->m_fPeak[0] + (in->m_iChannels == 2 ? in->m_fPeak[1] : in->m_fPeak[0])) * 0.5f;
        in->m_bPeakValid = 0;
    }
    if (in && m_fLevel > kSilentLevel) {
        const int len = n < in->m_iCapacity ? n : in->m_iCapacity;
        for (int i = 0; i < len; i++) o->m_pLeft[i] += in->m_pLeft[i];
        if (o->m_iChannels == 2 && o->m_pRight != o->m_pLeft) {
            // A mono input is added to both output channels.
            const float* y = in->m_iChannels == 2 ? in->m_pRight : in->m_pLeft;
            for (int i = 0; i < len; i++) o->m_pRight[i] += y[i];
        }
    }
    o->m_iLength = n;
    ApplyOutputGain(n);
    EndProcess();
    // The silence mark is set after EndProcess and left alone for a block marked broken.
    if (!o->m_bBroken) o->m_bSilent = m_fLevel > kSilentLevel ? 0 : 1;
    return o;
}
