/*
 * Plays the input chain several times per block, once per unison voice, and sums the results with
 * a pitch, phase, level and stereo place of its own for each voice. GetData fixes the voice
 * counts, prepares one pitch buffer per voice, reads the parameters and has ComputeSpread lay the
 * voices out from -1 to 1. For each voice it then poses as that voice's clone, sends pitch and
 * phase up the chain, renders the chain and mixes it in. Posing overwrites the object's master
 * pointer, voice index, parameter cursors and voice context, so the order of saving and restoring
 * matters. Load converts the settings of older patches to the present ones.
 */
#include "Unison.h"

#include <cmath>
#include <cstring>
#include <new>

#include "Box.h"
#include "FastMath.h"
#include "HostTiming.h"
#include "MidiEvents.h"
#include "Param.h"
#include "ParamKinds.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "Tables.h"
#include "VoiceSignals.h"
#include "VoicesAhead.h"

namespace {

// The child list a module tag reads: the index of its one bit (-1 for the patch's own list, 0,
// and for a tag of several bits, which no allocator gives).
int ChildListOfTag(int tag)
{
    // Tag 4 gives list 2, while tag 6 has two bits set and matches none. The caller takes -1 as no
    // copy to make.
    for (int i = 0; i < kMidiChildLists; i++)
        if (tag == (1 << i)) return i;
    return -1;
}

// The "Super" layout: B holds 0, then the pairs -m_j, +m_j, then 0; A the scale by voice count.
constexpr float kSuperM[15] = {0.019523559f, 0.06288439f,  0.110023133f, 0.155273005f, 0.200523004f,
                               0.245772004f, 0.291022003f, 0.336272001f, 0.381522f,    0.426771998f,
                               0.472021013f, 0.517270982f, 0.562520981f, 0.607770979f, 0.653020978f};

// b[1] and b[2] hold the first pair, b[3] and b[4] the second, and so on. a[n] is the widest
// offset among n voices for even n, so dividing by it brings the outermost pair to -1 and 1. a[0]
// is 1 so that a single voice divides 0 by 1.
struct SuperTables {
    float b[32];
    float a[17];
    SuperTables()
    {
        b[0] = 0.0f;
        a[0] = 1.0f;
        for (int j = 1; j <= 15; j++) {
            b[2 * j - 1] = -kSuperM[j - 1];
            b[2 * j] = kSuperM[j - 1];
            if (2 * j <= 16) a[2 * j - 1] = a[2 * j] = kSuperM[j - 1];
        }
        b[31] = 0.0f;
    }
};
const SuperTables kSuper;

// The position is the mode number that ComputeSpread and GetData test: 0 "Symmetric", 1
// "Straight", 2 "Mirror", 3 "Super". The chord and octave names below follow the numbers used in
// GetData in the same way.
const char* const kModeNames[kUnisonModeCount] = {"Symmetric", "Straight", "Mirror", "Super"};
const char* const kOctNames[4] = {"Off", "Oct+1", "Oct+2", "Oct+3"};
const char* const kChordNames[4] = {"Off", "P5", "Maj", "Min"};
const char* const kLawNames[2] = {"exp", "lin"};

constexpr float kRangeFactors[6] = {1.0f, 2.0f, 4.0f, 8.0f, 16.0f, 32.0f};
constexpr float kSilentLevel = 1e-30f;
constexpr float kNoPitchHz = 65.4064f;   // the pitch a voice gets when nothing is received
constexpr int kVoiceIndexLimit = 128;

int Clamp(int x, int lo, int hi)
{
    return x < lo ? lo : (x > hi ? hi : x);
}

float RangeFactor(const CParam* p)
{
    // A missing parameter gives factor 1, and an index beyond the list takes the nearest end, so 9
    // reads 32.
    int r = p ? p->m_iRangeIndex : 0;
    return kRangeFactors[Clamp(r, 0, 5)];
}

float ValueOf(const CParam* p, float fallback)
{
    return p ? p->m_fValue : fallback;
}

float Clamp02(float x)
{
    // Written as a negated test so that NaN also gives 0; a broken level mutes the voice instead
    // of spreading through the mix.
    if (!(x > 0.0f)) return 0.0f;
    return x < 2.0f ? x : 2.0f;
}

// "Vol" and "Phase" are tied to the multiplier list; "Kybd" picks its reference key and octave.
constexpr ParamTableRow kParams[] = {
    Param(&CUnison::m_pDetune, "Detune", nullptr, kParamKnob | kParamRangeIndex | kParamOfferAntiPhasing, 0.0f, 1.0f,
          0.5f)
        .Range(kRangeKindMultiplier, 0)
        .Options(kParamOptionAntiPhasing),
    Param(&CUnison::m_pVol, "Vol", "Volume Spread", kParamKnob | kParamRangeIndex | kParamOfferConstantPower, 0.0f,
          1.0f, 1.0f)
        .Range(kRangeKindMultiplier, 0)
        .Options(kParamOptionConstantPower),
    Param(&CUnison::m_pStereo, "Stereo", "Stereo Spread", kParamKnob | kParamOfferConstantPower, 0.0f, 1.0f, 0.5f)
        .Options(kParamOptionConstantPower),
    Param(&CUnison::m_pVoicesParam, "Voices", nullptr, kParamKindCode3 | kParamOfferConstantPower, 1.0f, 16.0f, 1.0f)
        .Options(kParamOptionConstantPower),
    Param(&CUnison::m_pMode, "Mode", nullptr, kParamKindSwitch, 0.0f, 3.0f, 0.0f),
    Param(&CUnison::m_pPhase, "Phase", "Phase Spread", kParamKnob | kParamRangeIndex, -1.0f, 1.0f, 0.0f)
        .Range(kRangeKindMultiplier, 0),
    Param(&CUnison::m_pAdv, "Adv", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CUnison::m_pAntiPhaseLfo, "AntiP.LFO", "AntiPhase LFO", kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CUnison::m_pAntiPhase, "AntiPhase", "AntiPhase", kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CUnison::m_pKybd, "Kybd", "Kybd Trk", kParamKnob | kParamRangeIndex | kParamPower, 0.0f, 1.0f, 0.5f)
        .Display(kDisplayPercent, 0.0f, 100.0f)
        .Range(kRangeKindBaseKey, 0)
        .Scale(kScaleKindBaseOctave, 0),
    Param(&CUnison::m_pSpreadCurve, "Spread", nullptr, kParamKnob, -1.0f, 1.0f, 0.0f)
        .Display(kDisplayPercent, 0.0f, 100.0f),
    Param(&CUnison::m_pLfo, "Lfo", "Lfo Phase", kParamKnob | kParamOfferPhaseOffset, -1.0f, 1.0f, 0.0f)
        .Options(kParamOptionPhaseOffset),
    Param(&CUnison::m_pLaw, "Spread", "", kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CUnison::m_pOct, "Oct", "", kParamKindSwitch, 0.0f, 3.0f, 0.0f),
    Param(&CUnison::m_pChord, "Chord", "", kParamKindSwitch, 0.0f, 3.0f, 0.0f),
    Param(&CUnison::m_pMix, "Mix", nullptr, kParamKnob | kParamLevel, 0.0f, 1.0f, 1.0f)
        .Display(kDisplayPercent, 0.0f, 100.0f),
    Param(&CUnison::m_pMonitor, "Monitor", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CUnison::m_pInvert, "Invert", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
};

}   // namespace

// ---------------------------------------------------------------------------------------

CUnison::CUnison()
    : m_iVoices(1), m_iCentre(0), m_bKeyTrack(1), m_fKeyRef(32.703f), m_bAntiPhase(1), m_bAntiPhaseLfo(1),
      m_bExpDetune(0), m_bMirror(1), m_fMix(1.0f), m_fGain(1.0f), m_iTotal(0), m_iNoteVoices(0), m_fDetune(0.5f),
      m_fVol(1.0f), m_fStereo(0.5f), m_fDetuneRange(1.0f), m_fVolRange(1.0f), m_fKybd(0.5f), m_pVoiceOut(nullptr),
      m_bOverflow(0), m_pDetune(nullptr), m_pVol(nullptr), m_pStereo(nullptr), m_pVoicesParam(nullptr),
      m_pMode(nullptr), m_pPhase(nullptr), m_pAdv(nullptr), m_pAntiPhaseLfo(nullptr), m_pAntiPhase(nullptr),
      m_pKybd(nullptr), m_pSpreadCurve(nullptr), m_pLfo(nullptr), m_pLaw(nullptr), m_pOct(nullptr), m_pChord(nullptr),
      m_pMix(nullptr), m_pMonitor(nullptr), m_pInvert(nullptr)
{
    for (int i = 0; i < kUnisonVoices; i++) {
        m_pPitch[i] = nullptr;
        m_fSpread[i] = 0.0f;
        // Every voice's pitch buffer is made with the module, so that more voices, chosen
        // while playing, take theirs without allocating.
        m_pSparePitch[i] = new (std::nothrow) CSignalBuffer;
        // A buffer that could not be allocated stays null here.
        if (m_pSparePitch[i]) m_pSparePitch[i]->Init(kBlockFrames, true, 1);
    }
    m_PhaseRamp.Init(32);
    m_LfoRamp.Init(32);
    MakeRoots(m_fRoots);

    MakeParams(kParams);
    if (m_pVol) m_pVol->m_iUnisonMark = 2;
    if (m_pPhase) m_pPhase->m_iUnisonMark = 2;
    // The root spacing is kept as bit 0x80 of the "Detune" flags, which Load also sets for old
    // patches. GetData refreshes this copy in every block it renders.
    m_bRootSpread = (m_pDetune && (m_pDetune->m_iFlags2 & 0x80)) ? 1 : 0;

    FinishModule("Unison", "Unison", kMachineStereoChoice);
    m_iVersion = kUnisonFormatVersion;
}

CUnison::~CUnison()
{
    // The module owns the buffers in use and the spare ones alike; deleting a null entry does
    // nothing.
    for (int i = 0; i < kUnisonVoices; i++) {
        delete m_pPitch[i];
        m_pPitch[i] = nullptr;
        delete m_pSparePitch[i];
        m_pSparePitch[i] = nullptr;
    }
}

void CUnison::Reset()
{
    CMachine::Reset();
    m_bOverflow = 0;
}

const char* CUnison::ModeName(int index)
{
    // An index outside the list gives an empty string, never null, so callers can print the result
    // directly. The three functions below do the same.
    return index >= 0 && index < kUnisonModeCount ? kModeNames[index] : "";
}
const char* CUnison::OctName(int index)
{
    return index >= 0 && index < 4 ? kOctNames[index] : "";
}
const char* CUnison::ChordName(int index)
{
    return index >= 0 && index < 4 ? kChordNames[index] : "";
}
const char* CUnison::LawName(int index)
{
    return index >= 0 && index < 2 ? kLawNames[index] : "";
}

void CUnison::MakeRoots(float* roots)
{
    // Collects the square roots of the whole numbers from 2 on, leaving out perfect squares:
    // 1.414, 1.732, 2.236, 2.449 and so on. Their uneven steps keep detuned voices from lying at
    // equal distances. The array needs room for kUnisonVoices values.
    int k = 0;
    for (int i = 2; k < kUnisonVoices; i++) {
        int r = (int)std::sqrt((double)i);
        if (r * r == i) continue;
        roots[k++] = (float)std::sqrt((double)i);
    }
}

void CUnison::ComputeSpread(float* t, int n, int mode, int* centre, bool rootSpread, bool mirror, const float* roots)
{
    // Fills t with the voices' positions, lowest first except in "Super", with 0 at the centre
    // index and 1 as the largest distance. Entries past n stay 0. Spaced evenly, four voices give
    // -1, -0.5, 0, 0.5 in mode 0 and 0, 0.333, 0.667, 1 in mode 1.
    n = Clamp(n, 1, kUnisonVoices);
    for (int i = 0; i < kUnisonVoices; i++) t[i] = 0.0f;
    const int c = (mode == 0 || mode == 2) ? n / 2 : 0;
    if (centre) *centre = c;
    if (mode == 3) {
        // An even count skips the 0 at b[0] and takes whole pairs; an odd count begins with it.
        // Four voices give about -0.31, 0.31, -1, 1. The centre index is 0 in this mode, and the
        // scaling below is not needed.
        const int s = (n % 2 == 0) ? 1 : 0;
        const int u = (n % 2 == 0) ? n : n - 1;
        for (int i = 0; i < n; i++) t[i] = kSuper.b[s + i] / kSuper.a[u];
        return;
    }
    if (rootSpread) {
        if (mirror) {
            // In mode 2 an even count has no middle voice, so the upper half starts one root
            // further on and mirrors the lower half. For four voices this gives -0.822, -0.318,
            // 0.318, 0.822 before the centre is moved to 0.
            const int o = (mode == 2 && n % 2 == 0) ? 1 : 0;
            for (int k = 0; k < n; k++) {
                if (c + k < n && k + o < kUnisonVoices) t[c + k] = roots[k + o] - roots[0];
                if (k >= 1 && c - k >= 0) t[c - k] = roots[0] - roots[k];
            }
        } else {
            for (int k = 0; k < n; k++) t[k] = roots[k];
        }
    } else {
        for (int i = 0; i < n; i++) t[i] = n < 2 ? 0.0f : (float)i / (float)n;
    }
    // Taken before the loop, which changes t[c] itself when it gets there.
    const float tc = t[c];
    float p = 0.0f;
    for (int i = 0; i < n; i++) {
        t[i] -= tc;
        float a = std::fabs(t[i]);
        if (a > p) p = a;
    }
    // With one voice every distance is 0, and dividing would give infinity. Otherwise t[c] is
    // already 0 here, so scale does no more than correct the rounding of p times inv.
    if (p != 0.0f) {
        const float inv = 1.0f / p;
        const float scale = 1.0f / (p * inv - t[c]);
        for (int i = 0; i < n; i++) t[i] = t[i] * inv * scale;
    }
}

// ---------------------------------------------------------------------------------------

void CUnison::Load(CStorage* storage)
{
    // The base class reads the values first; the steps below then raise them from the loaded
    // version to the present one. The steps run oldest first, since later ones expect the mode
    // numbers that earlier ones have produced.
    CMachine::Load(storage);
    const int v = m_iLoadedVersion;
    auto set = [](CParam* p, float x) {
        if (p) p->SetValue(x);
    };
    // Reads the mode afresh at each call, so it sees what an earlier step has set.
    auto modeOf = [this]() { return m_pMode ? ClampedIndex(m_pMode->m_fValue, -1, 1000) : 0; };
    if (v <= 1) {
        if (m_pVoicesParam) m_pVoicesParam->m_iFlags2 &= ~0x40;
        // Modes from 2 on move up by one. A version 1 patch with mode 2 becomes 3 here, and the
        // step for version 4 and below then turns it into "Straight" with chord "Maj".
        if (modeOf() >= 2) set(m_pMode, ValueOf(m_pMode, 0.0f) + 1.0f);
    }
    if (v <= 2) {
        set(m_pKybd, 0.0f);
        if (m_pDetune) m_pDetune->m_iFlags2 |= 0x80;
        if (m_pStereo && m_pVoicesParam) {
            float voices = ValueOf(m_pVoicesParam, 1.0f);
            // Solves the pan formula of GetData, stereo x stereo x voices / 2, for the stereo
            // value that gives the outermost voice a shift of half the old value plus a half. Four
            // voices at 0.5 give the root of 0.75 / 2, about 0.612. One voice would exceed 1 and
            // is capped there.
            float x = voices > 0.0f ? std::sqrt((ValueOf(m_pStereo, 0.5f) * 0.5f + 0.5f) / (0.5f * voices)) : 1.0f;
            set(m_pStereo, x < 1.0f ? x : 1.0f);
        }
    }
    if (v <= 3 && m_pDetune) m_pDetune->m_iFlags2 |= 0x80;
    if (v <= 4) {
        set(m_pVol, ValueOf(m_pVol, 1.0f) * 0.5f + 0.5f);
        set(m_pLaw, 0.0f);
        // Older patches kept chord and octave inside the mode number. Mode 3 becomes "Maj", 4
        // "Min", 5 to 7 "Oct+1" to "Oct+3", and 8 to 10 "P5" with octave setting 0 to 2. Modes 0
        // to 2 stay as they are.
        const int m = modeOf();
        if (m == 3) {
            set(m_pMode, 1.0f);
            set(m_pChord, 2.0f);
        } else if (m == 4) {
            set(m_pMode, 1.0f);
            set(m_pChord, 3.0f);
        } else if (m >= 5 && m <= 7) {
            set(m_pMode, 1.0f);
            set(m_pOct, (float)(m - 4));
        } else if (m >= 8 && m <= 10) {
            set(m_pMode, 1.0f);
            set(m_pOct, (float)(m - 8));
            set(m_pChord, 1.0f);
        } else if (m == 11) {
            set(m_pMode, 4.0f);
        }
    }
    // The key reference is chosen from these two lists; anything else counts as their first entry.
    if (m_pKybd) {
        // GetData adds these two as key and 12 x octave on top of note 24, so valid entries reach
        // from note 24 to note 119.
        if (m_pKybd->m_iRangeIndex < 0 || m_pKybd->m_iRangeIndex > 11) m_pKybd->m_iRangeIndex = 0;
        if (m_pKybd->m_iPower < 0 || m_pKybd->m_iPower > 7) m_pKybd->m_iPower = 0;
    }
}

// ---------------------------------------------------------------------------------------

void CUnison::MakeVoicesAhead(CVoicesAhead& walk, int n, bool movable)
{
    // This module's own clones come first; then the walk goes on to its inputs and its parameters'
    // sources with the larger count.
    if (movable) MakeClonesAhead(n);
    // Its inputs and its parameters' sources get "Voices" clones for each of its own voices
    // (GetData: the total).
    const int total = CVoicesAhead::MostOver(
        m_pVoicesParam,
        [](int voices, const void* count) {
            // The same arithmetic as m_iTotal in GetData, and the two must stay in step. With four
            // voices and n at 3, 4 x 4 voices sound, one of them the master, which leaves 15
            // clones.
            const int v = voices < 1 ? 1 : (voices > kUnisonVoices ? kUnisonVoices : voices);
            const int t = v * (*static_cast<const int*>(count) + 1);
            return t > kVoiceIndexLimit ? kVoiceIndexLimit - 1 : t - 1;
        },
        &n);
    // The count above can change when this module's own count can or when "Voices" itself can.
    const bool moves = movable || CVoicesAhead::Movable(m_pVoicesParam);
    walk.Inputs(this, total, moves);
    for (int i = 0; i < m_iParamCount && i < kMaxParams; i++)
        if (m_pParams[i] && m_pParams[i]->m_iSourceCount > 0) walk.Sources(m_pParams[i], total, moves);
}

CSignalBuffer* CUnison::GetData(int n)
{
    // A module with no master, or with itself as master, is the master; any other is a clone of
    // one. The members saved here are overwritten below, so every return after a change has to put
    // them back.
    const bool isMaster = !m_pMaster || m_pMaster == this;
    CUnison* master = isMaster ? this : static_cast<CUnison*>(m_pMaster);
    const int savedCount = m_iVoiceCount;
    CMachine* const savedMaster = m_pMaster;
    const int savedIndex = m_iVoiceIndex;

    // 1. Voice counts.
    if (isMaster) {
        m_iVoices = ClampedIndex(ValueOf(m_pVoicesParam, 1.0f), 1, kUnisonVoices);
        // Each of the notes, the master's and its m_iVoiceCount clones, gets m_iVoices voices. The
        // total leaves out the master: 3 clones with 4 voices give 15. Anything above 128 voices
        // is cut to 127 clones.
        const int total = m_iVoices * (m_iVoiceCount + 1);
        m_iNoteVoices = m_iVoiceCount;
        m_iTotal = total > kVoiceIndexLimit ? kVoiceIndexLimit - 1 : total - 1;
        for (int i = 0; i < m_iInputCount && i < kMaxInputs; i++) {
            CBox* b = m_pInputs[i];
            if (b && b->m_pMachine && b->m_pMachine != this) b->m_pMachine->SetVoiceCount(m_iTotal);
        }
        // The calls below see the enlarged count; the saved one returns on every way out.
        m_iVoiceCount = m_iTotal;
    } else {
        // A clone takes the counts from its master rather than from its own parameter, so the
        // voice indices computed below interleave without clashing.
        m_iVoices = Clamp(master->m_iVoices, 1, kUnisonVoices);
        m_iTotal = master->m_iTotal;
        m_iNoteVoices = master->m_iNoteVoices;
    }
    const int N = m_iVoices;

    // 2. The frame.
    if (CSignalBuffer* done = BeginProcess(n)) {
        m_iVoiceCount = savedCount;
        return done;
    }
    if (m_bSkippedBlock) {
        m_PhaseRamp.SetIdle();
        m_LfoRamp.SetIdle();
    }
    GetOutputBuffer(n);
    CSignalBuffer* o = m_pOutput;
    if (!o) {
        m_iVoiceCount = savedCount;
        CSignalBuffer* r = ClearOutput(n);
        EndProcess();
        return r;
    }
    // The voices are added into this buffer, so it has to start at zero.
    o->Clear();
    o->m_iLength = n;

    // 3. Pitch buffers.
    int os = 1, osLog2 = 0;
    GetSignalOversampling(&os, &osLog2);
    // An oversampling outside 1 to 16 times falls back to none, because the pitch loop below
    // shifts by this logarithm.
    if (os < 1 || osLog2 < 0 || osLog2 > 4) {
        os = 1;
        osLog2 = 0;
    }
    const CSignalBuffer* received = (m_bHasPitchSignal && m_pPitchSignal) ? m_pPitchSignal : nullptr;
    // Voices in use get a buffer for the current oversampling; those beyond the count hand theirs
    // back as the spare, ready for when "Voices" rises again.
    for (int i = 0; i < kUnisonVoices; i++) {
        if (i < N) {
            if (!m_pPitch[i] || m_pPitch[i]->m_iOversampling != os) {
                // A fresh buffer: the one in use or the kept one set up again (no allocation
                // when its size stays), else a new one.
                m_pPitch[i] = controllers::FreshSignal(m_pPitch[i], m_pSparePitch[i], os);
            }
            if (m_pPitch[i]) {
                m_pPitch[i]->m_iSignalFlags = m_iTag | (received ? received->m_iSignalFlags : 0);
                m_pPitch[i]->m_iOversampling = os;
                m_pPitch[i]->m_iOversamplingLog2 = osLog2;
            }
        } else if (m_pPitch[i]) {
            controllers::RetireSignal(m_pPitch[i], m_pSparePitch[i]);
        }
    }

    // 4. Parameter signals.
    m_iVoiceIndex = -1;
    m_fDetune = GetParamSignal(0, m_pDetune, n);
    m_fVol = GetParamSignal(1, m_pVol, n);
    m_fStereo = GetParamSignal(2, m_pStereo, n);
    float phase = GetParamSignal(3, m_pPhase, n);
    m_fKybd = GetParamSignal(4, m_pKybd, n);
    GetParamSignal(5, m_pSpreadCurve, n);
    float lfo = GetParamSignal(6, m_pLfo, n);
    m_fMix = GetParamSignal(7, m_pMix, n);
    // These pointers stay null for unmodulated slots; the loops then use the block value. They are
    // taken now because posing as a clone moves the cursors.
    const float* modDetune = m_bParamModulated[0] ? m_pParamCursor[0] : nullptr;
    const float* modVol = m_bParamModulated[1] ? m_pParamCursor[1] : nullptr;
    const float* modStereo = m_bParamModulated[2] ? m_pParamCursor[2] : nullptr;
    const float* modKybd = m_bParamModulated[4] ? m_pParamCursor[4] : nullptr;
    const float* modMix = m_bParamModulated[7] ? m_pParamCursor[7] : nullptr;
    // Phase and LFO offsets apply to a whole block, so just the first modulation sample counts.
    if (m_bParamModulated[3] && m_pParamCursor[3]) phase = ValueOf(m_pPhase, 0.0f) + m_pParamCursor[3][0];
    if (m_bParamModulated[6] && m_pParamCursor[6]) lfo = ValueOf(m_pLfo, 0.0f) + m_pParamCursor[6][0];
    float* cursors[kParamSlots];
    for (int s = 0; s < kParamSlots; s++) cursors[s] = m_pParamCursor[s];
    m_pMaster = nullptr;

    // 5. Layout.
    const int mode = ClampedIndex(ValueOf(m_pMode, 0.0f), 0, 5);
    const int oct = ClampedIndex(ValueOf(m_pOct, 0.0f), 0, 3);
    const int chord = ClampedIndex(ValueOf(m_pChord, 0.0f), 0, 3);
    const float R = N < 2 ? 0.0f : 1.0f / (float)N;
    ComputeSpread(m_fSpread, N, mode, &m_iCentre, m_bRootSpread != 0, m_bMirror != 0, m_fRoots);
    const int c = m_iCentre;
    m_fDetuneRange = RangeFactor(m_pDetune);
    m_fVolRange = RangeFactor(m_pVol);
    const float PR = RangeFactor(m_pPhase);
    m_fGain = 1.0f;
    const float VR = m_fVolRange;
    const bool oddN = (N % 2) != 0;
    // The gap between the two middle positions of an even count. ComputeSpread puts its 0 on the
    // upper one of them, and the steps below use the gap to make the halves equal again.
    const float evenShift = (!oddN && c >= 1) ? m_fSpread[c] - m_fSpread[c - 1] : 0.0f;

    // The voices in the order they play: 0, -1, 1, -2, 2 ... around the centre (0, 1, 2 ...
    // from position 0).
    int order[kUnisonVoices];
    {
        int x = 0;
        // Four voices around centre 2 take the positions 2, 1, 3, 0, so odd k lies below the
        // centre and even k at or above it.
        for (int k = 0; k < N; k++) {
            order[k] = x;
            if (c != 0)
                x = x >= 0 ? -x - 1 : -x;
            else
                x = x + 1;
        }
    }
    auto spreadOf = [&](int k) {
        int pos = c + order[k];
        return pos >= 0 && pos < N ? m_fSpread[pos] : 0.0f;
    };
    // The distance from the middle for mode 2. With an even count the lower half is shifted by the
    // gap, so both middle voices get 0: positions -1, -0.558, 0, 0.442 become -0.442, 0, 0, 0.442.
    auto modeTwoQ = [&](int k, float S) {
        if (oddN) return k >= 1 ? S : 0.0f;
        return (k % 2 == 1) ? S + evenShift : S;
    };

    // 6. Loudness normalisation.
    if (m_pVoicesParam && (m_pVoicesParam->m_iFlags2 & 0x40)) {
        // Adds up the voice levels as they would be with "Vol" at 1, with formulas that follow
        // those in the gains lambda; a change there belongs here too.
        const bool volIndexSet = m_pVol && m_pVol->m_iRangeIndex != 0;
        float sum = 0.0f;
        for (int k = 0; k < N; k++) {
            const float S = spreadOf(k);
            float u;
            if (mode == 0 && k >= 1) {
                float m =
                    volIndexSet ? (S > 0.0f ? (float)k : (float)-k) : (S > 0.0f ? (float)(k - 1) : (float)(-k - 1));
                u = (1.0f - VR) * R * m;
            } else if (mode == 2) {
                u = (1.0f - VR) * modeTwoQ(k, S);
            } else {
                u = (0.99f - 0.99f * VR) * S;
            }
            float Y = S < 0.0f ? ((k >= 1 || mode == 2) ? 1.0f + u : 1.0f) : 1.0f - u;
            sum += Clamp02(Y);
        }
        // One or two voices of full level are not reduced. Four of them sum to 4, so x is 3 and
        // the gain 0.577; the mix takes the root of it, leaving about 0.76.
        float x = sum - 1.0f;
        x = x < 1.0f ? 1.0f : (x > 16.0f ? 16.0f : x);
        float g = 1.0f / std::sqrt(x);
        m_fGain = g < 1.0f ? g : 1.0f;
    }
    // 7. Boost normalisation.
    if (m_pVol && (m_pVol->m_iFlags2 & 0x40)) {
        // t counts the main voices: one, or two for an even count in the higher modes. When other
        // voices exist and range x "Vol" exceeds 1, the total is lowered; a product of 4 halves
        // m_fGain.
        const int t = mode <= 1 ? 1 : 2 - (N % 2);
        const float a = t < N ? VR * m_fVol : 1.0f;
        if (a > 1.0f) m_fGain *= std::sqrt(1.0f / a);
    }

    // 8. Block values.
    m_PhaseRamp.SetTarget(phase);
    // Advanced once per block, not per sample, so these ramps move in block steps.
    m_PhaseRamp.Advance();
    m_LfoRamp.SetTarget(lfo);
    m_LfoRamp.Advance();
    if (m_pKybd) {
        // The reference key comes from two stored option indices: kept inside the note table.
        int index = Clamp(24 + m_pKybd->m_iRangeIndex + 12 * m_pKybd->m_iPower, 0, kMidiNoteCount - 1);
        m_fKeyRef = g_fMidiNoteFreq[index];
    }
    m_bKeyTrack = 1;
    m_bAntiPhase = ValueOf(m_pAntiPhase, 1.0f) > 0.0f ? 1 : 0;
    m_bAntiPhaseLfo = ValueOf(m_pAntiPhaseLfo, 1.0f) > 0.0f ? 1 : 0;
    m_bExpDetune = ValueOf(m_pLaw, 1.0f) == 0.0f ? 1 : 0;
    const bool invert = ValueOf(m_pInvert, 0.0f) > 0.0f;
    // Refreshed after ComputeSpread has run, so a changed option shapes the layout from the next
    // block on.
    m_bRootSpread = (m_pDetune && (m_pDetune->m_iFlags2 & 0x80)) ? 1 : 0;
    const float curve = ValueOf(m_pSpreadCurve, 0.0f);
    const bool keepLfo = m_pLfo && (m_pLfo->m_iFlags2 & 0x80);
    const bool stereoGain = m_pStereo && (m_pStereo->m_iFlags2 & 0x40);
    const bool stereoOut = o->m_iChannels == 2 && o->m_pRight && o->m_pRight != o->m_pLeft;
    const int sampleRate = g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate;
    const float limit = (float)(sampleRate / 2);
    // The context this module received. Each voice overwrites the members for its own chain, and
    // these copies restore them.
    const float inCtx0 = m_fVoiceContext[0];
    const float inCtx1 = m_fVoiceContext[1];
    // Never finer than this module's own oversampling, so the index computed from it below steps
    // forward by at most one per sample.
    const int rxLog2 = received ? Clamp(received->m_iOversamplingLog2, 0, osLog2) : 0;
    const int rxLast = received ? received->m_iCapacity - 1 : 0;
    const int samples = n * os;

    bool overflow = false;
    bool anyLoud = false;
    const int ownIndex = savedIndex;   // -1 for the master
    // A mode value of 5 runs no voice, and the block ends silent.
    for (int k = 0; k < N && mode <= 4; k++) {
        // The voices of a note lie m_iNoteVoices + 1 apart. With 3 note clones the master uses 0,
        // 4, 8, 12 and the clone of index 2 uses 3, 7, 11, 15, so no two share an index.
        const int g = (ownIndex + 1) + k * (m_iNoteVoices + 1);
        if (g >= kVoiceIndexLimit) {
            overflow = true;
            continue;
        }
        // a. Pose as the voice clone of this index.
        if (g >= 1) {
            // Index g belongs to clone g - 1; index 0 is the master itself. The modulation cursors
            // go back to the start of their signals, because an earlier voice may have moved them.
            m_pMaster = isMaster ? this : savedMaster;
            m_iVoiceIndex = g - 1;
            for (int s = 0; s < kParamSlots; s++) {
                if (m_bParamModulated[s] && m_pParamSignal[s]) {
                    m_pParamCursor[s] = m_pParamSignal[s]->m_pLeft;
                    m_pParamCursorRight[s] = m_pParamSignal[s]->m_pRight;
                }
            }
            PropagateTag(-1);
            SyncParamVoices();
            CopyMasterParams();
        } else {
            m_pMaster = nullptr;
            m_iVoiceIndex = -1;
        }
        // The first voice hands the block's events, as this module reads them with its tag, to
        // the child list its chain reads (the child list of the tag's bit; the patch's own list
        // when the tag is 0, which needs no copy).
        CMidiEvents* events = GetEvents();
        if (g == 0 && events && !events->m_bChild) {
            const int child = ChildListOfTag(m_iTag);
            if (child >= 0 && events->m_pChildren[child]) events->CopyToChildList(child, n);
        }
        PropagateTag(m_iTag);

        // b. Pitch.
        float S = spreadOf(k);
        // Keeps the unshaped position for the volume; S is reshaped for the pitch below.
        const float level = S;
        // Moves the zero from the upper middle voice to the middle of the gap and stretches the
        // result back to 1. The positions -1, -0.558, 0, 0.442 become -1, -0.387, 0.387, 1.
        if (mode == 2 && !oddN) {
            float e = evenShift * 0.5f;
            S = (S + e) / (1.0f - e);
        }
        // Bends the positions by the "Spread" curve. At 0, h is -1 and the divisor 1, so nothing
        // changes. At 1, position 0.5 moves out to about 1.04; at -1 it shrinks to about 0.05. For
        // curves within -1 to 1 the inner divisor stays between -0.95 and -0.05 and cannot reach
        // zero.
        const float h = 1.0f / (-0.45f * curve - 0.5f) + 1.0f;
        float denom = std::fabs(0.9f * S) * (1.0f + h) - h;
        float Sp = denom != 0.0f ? S / denom : S;
        if (!(Sp == Sp)) Sp = 0.0f;
        if (invert) Sp = -Sp;
        // P is the voice's interval in semitones, w how far the detune acts on it. The chord
        // branches set w to 0 for the first voices, so that a chord keeps notes that are in tune.
        float P = 0.0f, w = Sp;
        if (chord == 1) {
            if (oct > 3) {
                P = 0.0f;
            } else if (oct == 1) {
                // Every third voice rather than every second: with "Oct+1" raising the odd voices,
                // a fifth on every odd voice would be heard in the upper octave alone.
                P = (k % 3 == 1) ? 7.0f : 0.0f;
            } else {
                P = (k % 2 == 1) ? 7.0f : 0.0f;
            }
            if (k < 3) w = 0.0f;
        } else if (chord == 2 || chord == 3) {
            // The voices repeat root, third, fifth. "Maj" with six voices gives 0, 4, 7, 0, 4, 7
            // semitones, and "Oct+1" turns that into 0, 16, 7, 12, 4, 19.
            if (k % 3 == 2) {
                P = 7.0f;
                if (k == 2) w = 0.0f;
            } else if (k % 3 == 1) {
                P = chord == 2 ? 4.0f : 3.0f;
                if (k == 1 && N > 3) w = 0.0f;
            }
        }
        if (oct == 3)
            P += 12.0f * (float)(k % 4);
        else if (oct == 2)
            P += 12.0f * (float)(k % 3);
        else if (oct == 1)
            P += 12.0f * (float)(k % 2);

        CSignalBuffer* ps = m_pPitch[k];
        if (ps) {
            float* out = ps->m_pLeft;
            const int len = samples < ps->m_iCapacity ? samples : ps->m_iCapacity;
            ps->m_iLength = len;
            float lastF = -1.0f, lastD = -1.0f, lastK = -1.0f, value = 0.0f;
            const float* rx = received ? received->m_pLeft : nullptr;
            const float chordFactor = exp2a(P / 12.0f);
            for (int i = 0; i < len; i++) {
                // The modulation has one value per frame while the pitch buffer has os per frame,
                // hence the shift.
                const int frame = i >> osLog2;
                float f = kNoPitchHz;
                if (rx) {
                    int index = (i << rxLog2) >> osLog2;
                    f = rx[index < 0 ? 0 : (index > rxLast ? rxLast : index)];
                }
                const float det = modDetune ? modDetune[frame] : m_fDetune;
                const float kyb = modKybd ? modKybd[frame] : m_fKybd;
                // Computing a pitch takes two powers at worst, so it is redone only when an input
                // differs from the previous sample.
                if (f != lastF || det != lastD || kyb != lastK) {
                    lastF = f;
                    lastD = det;
                    lastK = kyb;
                    float d = m_fDetuneRange * det;
                    // Key tracking makes the detune shrink as the note rises. At full tracking, a
                    // note at twice the reference gets half the detune in semitones, which keeps
                    // the beating nearly constant. The test avoids dividing by a pitch of zero.
                    if (f > 0.0f) d = d + (m_fKeyRef * d / f - d) * kyb;
                    float freq;
                    // The exponential law shifts by equal ratios, the linear one by equal amounts
                    // in Hz. At 100 Hz, 12 semitones and w of 1 and -1, the first gives 200 and
                    // 50, the second 200 and 0.
                    if (m_bExpDetune)
                        freq = exp2a((d * w + P) / 12.0f) * f;
                    else
                        freq = chordFactor * f + std::fabs(exp2a(d / 12.0f) * f - f) * w;
                    if (!(freq == freq)) freq = 0.0f;
                    value = freq > limit ? limit : (freq < -limit ? -limit : freq);
                }
                out[i] = value;
            }
        }

        // c. Voice context.
        int p, b;
        // p is the voice's step in the phase fan, b the side it takes for phase inversion and
        // panning. Swapping low bits mixes neighbours: five voices get p 0, 2, 1, 3, 4 and b 0, 0,
        // 1, 1, 0, and four get p 0, 1, 3, 2 and b 0, 1, 1, 0.
        if (mode == 1) {
            p = k;
            b = k % 2;
        } else if (oddN) {
            p = (k & ~3) | ((k & 1) << 1) | ((k >> 1) & 1);
            b = (k >> 1) & 1;
        } else {
            p = k ^ ((k >> 1) & 1);
            b = (k & 1) ^ ((k >> 1) & 1);
        }
        float phi = m_PhaseRamp.m_fValue * (float)p * R;
        if (m_bAntiPhase && b) phi = -phi;
        m_fVoiceContext[0] = (phi + inCtx0) * PR;
        float lambda = (float)p * R * m_LfoRamp.m_fValue;
        // Voices on the second side move by half a cycle plus half a step: 0.625 with four voices.
        // The wrap below brings the sum back into 0 to 1.
        if (m_bAntiPhaseLfo && b && N >= 3) lambda += ((float)N * R + R) * 0.5f;
        float ctx1 = lambda + m_fVoiceContext[1];
        ctx1 -= std::floor(ctx1);
        if (!(ctx1 >= 0.0f && ctx1 < 1.0f)) ctx1 = 0.0f;
        m_fVoiceContext[1] = ctx1;

        // d. The chain renders this voice.
        PropagateTriggerSignals(ps, nullptr, false, m_iVoiceNumber);
        // The voice's context holds just while the triggers and pitch are passed on, and is put
        // back before the chain renders. Without the "Lfo" option the second value becomes 0, so
        // the received LFO phase reaches the first voice only.
        m_fVoiceContext[0] = inCtx0;
        m_fVoiceContext[1] = keepLfo ? inCtx1 : 0.0f;
        m_pVoiceOut = ProcessInput(n);

        // e. Its level.
        EvaluateOutputLevel(n);
        CSignalBuffer* in = m_pVoiceOut;
        float voiceLevel = 0.0f;
        if (in && !in->m_bSilent) {
            in->m_bPeakValid = 0;
            in->ComputePeak();
            voiceLevel = (in->m_fPeak[0] + (in->m_iChannels == 2 ? in->m_fPeak[1] : in->m_fPeak[0])) * 0.5f;
            in->m_bPeakValid = 0;
        }
        // Once one voice has been heard, later ones are mixed even when quiet; the flag also
        // decides whether the block is marked silent.
        if (voiceLevel > kSilentLevel) anyLoud = true;
        if (!anyLoud || !in) continue;

        // f. Mixing.
        const bool mainVoice = k == 0 || (mode >= 2 && !oddN && k == 1);
        const bool panned = stereoOut && ((mode <= 1 && k >= 1) || (mode >= 2 && (k >= 1 || !oddN)));
        float qp = 0.0f;
        if (panned) {
            // The share of the full stereo width, growing outwards in pairs. Five voices give 0.5
            // for k 1 and 2 and 1 for k 3 and 4.
            const int half = N >> 1;
            const int num = mode <= 1 ? (k + 1) >> 1 : (k + 1 + (oddN ? 0 : 1)) >> 1;
            qp = half > 0 ? (float)num / (float)half : 0.0f;
        }
        // The distance of the innermost voice in "Super": 0 for an odd count, the first pair's for
        // an even one. Subtracting it leaves the middle voices at full level.
        const float superJ = std::fabs(kSuper.b[1 - N % 2] / kSuper.a[N - N % 2]);
        auto gains = [&](float vol, float stereo, float mix, float* gl, float* gr) {
            // a is the level the outer voices tend to, and at 1 the voices are equal. In mode 1
            // with a at 0.5, the voice at position 1 gets 0.505 and the one at 0 gets 1.
            const float a = VR * vol;
            float A;
            if (mode == 0) {
                if (k == 0) {
                    A = level < 0.0f ? 1.0f : 1.0f - (1.0f - a) * 0.99f * level;
                } else {
                    float m = a > 1.0f ? (level > 0.0f ? (float)k : (float)-k)
                                       : (level > 0.0f ? (float)(k - 1) : (float)(-k - 1));
                    float u = (1.0f - a) * R * m;
                    A = level < 0.0f ? 1.0f + u : 1.0f - u;
                }
            } else if (mode == 2) {
                float q = modeTwoQ(k, level);
                A = level >= 0.0f ? 1.0f - (1.0f - a) * q : 1.0f + (1.0f - a) * q;
            } else if (mode == 3) {
                float J = std::fabs(level) - superJ;
                float u = (1.0f - a) * 0.99f * J;
                A = J < 0.0f ? (k >= 1 ? 1.0f + u : 1.0f) : 1.0f - u;
            } else {
                float u = (1.0f - a) * 0.99f * level;
                A = level < 0.0f ? (k >= 1 ? 1.0f + u : 1.0f) : 1.0f - u;
            }
            A = Clamp02(A);
            // These factors are powers, and the roots at the end turn them into amplitudes, so
            // squaring "Mix" here makes it act linearly on what is heard.
            const float M = mainVoice ? 1.0f : mix * mix;
            float w0 = 1.0f, w1 = 1.0f;
            if (panned) {
                // Four voices with stereo 0.5 and a width share of 0.5 give 0.25, so one side
                // drops to 0.75. With the "Stereo" option the other side rises to 1.25, and the
                // two powers still add up to 2.
                float e = stereo * stereo * (float)N * 0.5f * qp;
                float r = e < 1.0f ? e : 1.0f;
                if (!(r == r)) r = 0.0f;
                if (b) {
                    w0 -= r;
                    if (stereoGain) w1 += r;
                } else {
                    w1 -= r;
                    if (stereoGain) w0 += r;
                }
            }
            float x0 = M * m_fGain * A * w0, x1 = M * m_fGain * A * w1;
            *gl = x0 > 0.0f ? std::sqrt(x0) : 0.0f;
            *gr = x1 > 0.0f ? std::sqrt(x1) : 0.0f;
        };
        float gl = 0.0f, gr = 0.0f;
        gains(m_fVol, m_fStereo, m_fMix, &gl, &gr);
        // Without modulation of "Vol", "Stereo" or "Mix" the gains computed once serve the whole
        // block.
        const bool perSample = modVol || modStereo || modMix;
        const int len = n < in->m_iCapacity ? n : in->m_iCapacity;
        const float* xl = in->m_pLeft;
        const float* xr = in->m_iChannels == 2 ? in->m_pRight : in->m_pLeft;
        for (int i = 0; i < len; i++) {
            if (perSample)
                gains(modVol ? modVol[i] : m_fVol, modStereo ? modStereo[i] : m_fStereo, modMix ? modMix[i] : m_fMix,
                      &gl, &gr);
            o->m_pLeft[i] += xl[i] * gl;
            if (stereoOut) o->m_pRight[i] += xr[i] * gr;
        }
    }

    // 10. End of block.
    m_bOverflow = overflow ? 1 : 0;
    // Undoes the posing of the last voice before the block is closed, so the calls below work on
    // the real master or clone.
    m_pMaster = savedMaster;
    m_iVoiceIndex = savedIndex;
    for (int s = 0; s < kParamSlots; s++) m_pParamCursor[s] = cursors[s];
    o->m_iLength = n;
    o->m_bSilent = anyLoud ? 0 : 1;
    ApplyOutputGain(n);
    EndProcess();
    // Set again after EndProcess so that the flag tells whether a voice was heard, unless the
    // buffer is marked broken.
    if (!o->m_bBroken) o->m_bSilent = anyLoud ? 0 : 1;
    m_iVoiceCount = savedCount;
    return o;
}
