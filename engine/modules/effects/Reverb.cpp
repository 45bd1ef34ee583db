#include "Reverb.h"

#include "ModuleResources.h"

#include <cmath>
#include <initializer_list>
#include <new>

#include "FdnReverb.h"
#include "HostTiming.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "modules/controllers/ControllerUtil.h"
#include "modules/effects/ShelfUnit.h"

namespace {

// "LP" and "HP" choose their cutoff curve, "Exponential" (0) or "Parabolic" (1), and are shown
// in Hz through the module; "Decay" shows 0..10 s and "Pre" 0..500 ms.
constexpr ParamTableRow kParams[] = {
    Param(&CReverb::m_pDecay, "Decay", nullptr, kParamKnob, 0.0f, 1.0f, 0.2f).Display(kDisplayMsMapped, 0.0f, 10000.0f),
    Param(&CReverb::m_pWet, "Wet", nullptr, kParamKnob, 0.0f, 1.0f, 0.09f).Display(kDisplayDb),
    Param(&CReverb::m_pDry, "Dry", nullptr, kParamKnob, 0.0f, 1.0f, 1.0f).Display(kDisplayDb),
    Param(&CReverb::m_pType, "Reverb Type", nullptr, kParamKindSwitch, 0.0f, 7.0f, 0.0f),
    Param(&CReverb::m_pPre, "Pre", "Predelay", kParamKnob, 0.0f, 1.0f, 0.0f).Display(kDisplayMsMapped, 0.0f, 500.0f),
    Param(&CReverb::m_pFeedback, "Fback", "Feedback", kParamKnob, 0.0f, 1.0f, 0.0f),
    Param(&CReverb::m_pDamp, "Damp", nullptr, kParamKnob, 0.0f, 1.0f, 0.0f),
    Param(&CReverb::m_pPan, "Pan", nullptr, kParamKnob, -1.0f, 1.0f, 0.0f),
    Param(&CReverb::m_pLP, "LP", "Lowpass", kParamKnob | kParamRangeIndex, 0.0f, 1.0f, 1.0f)
        .Range(kRangeKindCurve, 0)
        .Converts()
        .Display(kDisplayHz),
    Param(&CReverb::m_pHP, "HP", "Highpass", kParamKnob | kParamRangeIndex, 0.0f, 1.0f, 0.0f)
        .Range(kRangeKindCurve, 0)
        .Converts()
        .Display(kDisplayHz),
    Param(&CReverb::m_pLPGain, "LP Gain", nullptr, kParamKnob, 0.0f, 1.0f, 1.0f).Display(kDisplayDb),
    Param(&CReverb::m_pHPGain, "HP Gain", nullptr, kParamKnob, 0.0f, 1.0f, 1.0f).Display(kDisplayDb),
    Param(&CReverb::m_pSize, "Size", nullptr, kParamMidiScale, 0.0f, 1.0f, 1.0f),
    Param(&CReverb::m_pFilter, "Filter", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CReverb::m_pSync, "Sync", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CReverb::m_pEarly, "Early", "Early", kParamKnob | kParamLevel, 0.0f, 1.0f, 1.0f).Display(kDisplayDb),
    Param(&CReverb::m_pMod, "Mod", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CReverb::m_pStereo, "Stereo", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
};

// Modulation slots, in the order the block reads them.
enum {
    kSlotWet,
    kSlotDry,
    kSlotPre,
    kSlotPan,
    kSlotDamp,
    kSlotDecay,
    kSlotFback,
    kSlotLP,
    kSlotHP,
    kSlotLPGain,
    kSlotHPGain,
    kSlots
};

// The line memory is sized for at least this rate.
constexpr int kLeastSizedRate = 48000;

// A switch is on above 0.
bool On(const CParam* p)
{
    return p && p->m_fValue > 0.0f;
}

// n calls of Advance (a ramp at rest stays as it is).
inline void AdvanceRamp(KRamp& r, int n)
{
    for (int i = 0; i < n && r.m_iRemaining != 0; i++) r.Advance();
}

// The filter values of one sample into the units of an engine.
inline void SetFilters(AFdnReverb* e, float lp, float hp, float lpGain, float hpGain)
{
    for (int u : {KReverb::kLowA, KReverb::kLowB}) {
        effects::SetShelfCutoff(e->m_Unit[u], lp);
        e->m_Unit[u].m_GainRamp.SetTarget(1.0f - lpGain);
    }
    for (int u : {KReverb::kHighA, KReverb::kHighB}) {
        effects::SetShelfCutoff(e->m_Unit[u], hp);
        e->m_Unit[u].m_GainRamp.SetTarget(1.0f - hpGain);
    }
}

}   // namespace

const CReverb::TypeInfo CReverb::kTypeInfo[kTypes] = {
    {0, 8, 8, 6, 6, 2.0f, 2.0f},   // "Hall"
    {0, 4, 4, 6, 10, 0.2f, 1.0f},   // "Smallroom"
    {3, 8, 8, 6, 6, 0.2f, 0.3f},   // "Ambience"
    {9, 12, 12, 6, 12, 1.0f, 0.2f},   // "BigHall"
    {5, 8, 8, 6, 8, 2.0f, 3.0f},   // "Live"
    {6, 8, 8, 6, 8, 3.0f, 4.0f},   // "Drum box"
    {1, 8, 8, 6, 8, 1.0f, 2.0f},   // "Cathedral"
    {3, 8, 8, 6, 20, 0.2f, 0.3f},   // "Megaverb"
};

CReverb::CReverb()
    : m_pInput(nullptr), m_pWet(nullptr), m_pType(nullptr), m_pDecay(nullptr), m_pDry(nullptr), m_pSize(nullptr),
      m_pPan(nullptr), m_pFeedback(nullptr), m_pDamp(nullptr), m_pPre(nullptr), m_pLP(nullptr), m_pLPGain(nullptr),
      m_pHPGain(nullptr), m_pHP(nullptr), m_pSync(nullptr), m_pEarly(nullptr), m_pMod(nullptr), m_pStereo(nullptr),
      m_pFilter(nullptr), m_iType(-1), m_pLeft(nullptr), m_pRight(nullptr), m_pLines(nullptr), m_lLineFloats(0),
      m_iLentType(-1), m_iLentRate(0)
{
    for (KRamp& r : m_Ramp) r.Init(64);
    for (auto& pair : m_pPair) pair[0] = pair[1] = nullptr;
    if (ModuleResourcesDeferred()) {
        m_bResourcesReleased = 1;
    } else {
        MakeEngines();
        MakeLines();
    }
    MakeParams(kParams);
    controllers::FinishStereoController(this, "Reverb");
    m_iType = -1;
}

CReverb::~CReverb()
{
    FreeEngines();
    delete[] m_pLines;
}

void CReverb::MakeEngines()
{
    for (int side = 0; side < 2; side++)
        for (int t = 0; t < kTypes; t++) {
            if (m_pPair[t][side]) continue;
            const TypeInfo& k = kTypeInfo[t];
            m_pPair[t][side] =
                new AFdnReverb(k.mode, k.lines, k.modulated, k.minDepth, k.maxDepth, k.minRate, k.maxRate);
        }
}

void CReverb::FreeEngines()
{
    for (auto& pair : m_pPair)
        for (AFdnReverb*& e : pair) {
            delete e;
            e = nullptr;
        }
    m_pLeft = m_pRight = nullptr;
}

const KReverb* CReverb::MapEngine() const
{
    if (const AFdnReverb* e = m_pPair[TypeOf()][0]) return e;
    // Every engine's units build the same maps in their constructors.
    static const AFdnReverb s_Maps(kTypeInfo[0].mode, kTypeInfo[0].lines, kTypeInfo[0].modulated, kTypeInfo[0].minDepth,
                                   kTypeInfo[0].maxDepth, kTypeInfo[0].minRate, kTypeInfo[0].maxRate);
    return &s_Maps;
}

void CReverb::MakeLines()
{
    // Zeroed here, so that its pages are in place before the audio thread uses them.
    const int rate = g_iSampleRate > kLeastSizedRate ? g_iSampleRate : kLeastSizedRate;
    int64_t need = 0;
    for (int t = 0; t < kTypes; t++) {
        if (!m_pPair[t][0] || !m_pPair[t][1]) continue;
        const int64_t pair = m_pPair[t][0]->StorageFloats((float)rate) + m_pPair[t][1]->StorageFloats((float)rate);
        need = pair > need ? pair : need;
    }
    delete[] m_pLines;
    m_pLines = new (std::nothrow) float[(size_t)need]();
    m_lLineFloats = m_pLines ? need : 0;
}

void CReverb::ReleaseResources()
{
    FreeEngines();
    delete[] m_pLines;
    m_pLines = nullptr;
    m_lLineFloats = 0;
    m_iLentType = -1;
    m_iLentRate = 0;
    m_iType = -1;
}

void CReverb::PrepareResources()
{
    MakeEngines();
    MakeLines();
    // The next block starts the selected type from silence in the new memory.
    m_iLentType = -1;
    m_iLentRate = 0;
    Reset();
}

void CReverb::Reset()
{
    m_iType = -1;
    CMachine::Reset();
}

int CReverb::TypeOf() const
{
    return m_pType ? ClampedIndex(m_pType->m_fValue, 0, kTypes - 1) : 0;
}

const KShelfSection* CReverb::CutoffUnit(const CParam* param)
{
    const KReverb* e = MapEngine();
    if (param == m_pLP) return &e->m_Unit[KReverb::kLowA];
    if (param == m_pHP) return &e->m_Unit[KReverb::kHighA];
    return nullptr;
}

float CReverb::SyncedPredelay(float p, float rate, float step, bool sync)
{
    if (!sync || !std::isfinite(step) || !(rate > 0.0f)) return p;
    float d = p * 0.5f * rate;
    // Values far outside the range end up clamped below; they are bounded first so that their
    // integer part exists.
    if (!(d > -1.0e9f)) d = d != d ? 0.0f : -1.0e9f;
    if (d > 1.0e9f) d = 1.0e9f;
    const float s = step > 0.0f ? (step < 1.0e9f ? step : 1.0e9f) : 0.0f;
    int64_t q = (int64_t)(int)s >> 2;
    if (q < 1) q = 1;   // a step below four samples (no host tempo gives one)
    d = d - (float)((int64_t)d % q);
    float f = d / rate;
    f = f > 0.0f ? (f < 0.5f ? f : 0.5f) : 0.0f;
    return 2.0f * f;
}

void CReverb::LendLines(int t, int rate)
{
    AFdnReverb* left = m_pPair[t][0];
    AFdnReverb* right = m_pPair[t][1];
    if (!left || !right) return;
    const int64_t needLeft = left->StorageFloats((float)rate);
    const int64_t needRight = right->StorageFloats((float)rate);
    // Only the engines given the memory now may hold lines in it.
    for (auto& pair : m_pPair)
        for (AFdnReverb* e : pair)
            if (e && e->m_pStorage) e->LendStorage(nullptr, 0);
    if (needLeft + needRight > m_lLineFloats) {
        // A rate whose lines do not fit: the block grows once (a sample-rate change rebuilds
        // every line anyway).
        delete[] m_pLines;
        m_pLines = new (std::nothrow) float[(size_t)(needLeft + needRight)]();
        m_lLineFloats = m_pLines ? needLeft + needRight : 0;
    }
    if (m_pLines) {
        left->LendStorage(m_pLines, needLeft);
        right->LendStorage(m_pLines + needLeft, m_lLineFloats - needLeft);
    }
    m_iLentType = t;
    m_iLentRate = rate;
}

CSignalBuffer* CReverb::GetData(int n)
{
    if (CSignalBuffer* done = BeginProcess(n)) return done;
    if (!m_bParamsMade || m_bResourcesReleased) {
        ClearOutput(n);
        return EndProcess();
    }
    const int rate = g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate;
    const float fRate = (float)rate;

    CSignalBuffer* in = ProcessInput(n);
    m_pInput = in;
    // Ten seconds of silent input (at least 256 samples) stop the processing.
    const int64_t tenSeconds = 10 * (int64_t)rate;
    const int threshold = tenSeconds <= 255 ? 256 : (tenSeconds > 2000000000 ? 2000000000 : (int)tenSeconds);
    if (CSignalBuffer* quiet = CheckInputSilence(in, n, threshold, false)) return quiet;

    // The reverb type: the previous pair lets go of its lines, the new pair starts from silence.
    const int t = TypeOf();
    bool firstOfType = false;
    if (t != m_iType) {
        if (m_iType != -1)
            for (AFdnReverb* e : m_pPair[m_iType])
                if (e) e->FreeLines();
        for (AFdnReverb* e : m_pPair[t])
            if (e) e->Clear();
        m_iType = t;
        firstOfType = true;
    }
    if (t != m_iLentType || rate != m_iLentRate) LendLines(t, rate);

    float* out = GetOutputBuffer(n);
    CSignalBuffer* o = m_pOutput;
    AFdnReverb* const left = m_pPair[t][0];
    AFdnReverb* const right = m_pPair[t][1];
    if (!out || !o || !in || !in->m_pLeft || !left || !right) {
        ClearOutput(n);
        return EndProcess();
    }
    if (n > o->m_iCapacity) n = o->m_iCapacity;
    if (n > in->m_iCapacity) n = in->m_iCapacity;
    o->m_iLength = n;
    const float* inL = in->m_pLeft;
    const float* inR = in->m_iChannels == 2 && in->m_pRight ? in->m_pRight : in->m_pLeft;

    // Block values.
    CParam* const params[kSlots] = {m_pWet,      m_pDry, m_pPre, m_pPan,    m_pDamp,  m_pDecay,
                                    m_pFeedback, m_pLP,  m_pHP,  m_pLPGain, m_pHPGain};
    static const int kRampOf[kSlots] = {kWet, kDry, kPre, kPan, kDamp, kDecay, kFback, kLP, kHP, kLPGain, kHPGain};
    const float* mod[kSlots];
    float values[kSlots];
    for (int k = 0; k < kSlots; k++) {
        values[k] = GetParamSignal(k, params[k], n);
        mod[k] = controllers::ModCursor(this, k);
    }
    for (int k = 0; k < kSlots; k++) {
        KRamp& r = m_Ramp[kRampOf[k]];
        if (k == kSlotDry || k == kSlotPre || k == kSlotPan)
            r.m_fValue = values[k];
        else
            r.SetTarget(values[k]);
    }
    EvaluateOutputLevel(n);

    const bool stereo = On(m_pStereo);
    const bool filter = On(m_pFilter);
    const float p = SyncedPredelay(m_Ramp[kPre].m_fValue, fRate, g_fStepLength, On(m_pSync));
    AFdnReverb* const inUse[2] = {left, stereo ? right : nullptr};
    for (AFdnReverb* e : inUse) {
        if (!e) continue;
        const float d = m_Ramp[kDamp].m_fValue;
        const float decay = 10.0f * m_Ramp[kDecay].m_fValue;
        e->SetLengthOffset(0);
        e->SetGain(1.0f);
        e->SetStereoGains(1.0f, 1.0f);
        e->SetSampleRate(fRate);
        e->SetEarly(m_pEarly ? m_pEarly->m_fValue : 1.0f);
        e->SetRoomSize(m_pSize ? m_pSize->m_fValue : 1.0f);
        e->SetPredelay(p);
        e->SetWet(m_Ramp[kWet].m_fValue);
        e->SetDry(m_Ramp[kDry].m_fValue);
        e->SetPan(m_Ramp[kPan].m_fValue);
        e->SetDamping(1.0f - d * d, d * d);
        e->SetFeedback(m_Ramp[kFback].m_fValue);
        e->SetModulation(On(m_pMod));
        e->Update(decay > 0.01f ? decay : 0.01f);
        e->m_bFilter = filter ? 1 : 0;
    }
    m_pLeft = left;
    m_pRight = right;

    // The input filters: high shelves on the lowpass units, low shelves on the highpass units,
    // each on the curve its parameter's option chooses, designed for the current rate.
    for (AFdnReverb* e : {left, right}) {
        for (int u = 0; u < 4; u++) {
            KShelfSection& unit = e->m_Unit[u];
            const bool low = u == KReverb::kLowA || u == KReverb::kLowB;
            unit.m_iModeIndex = low ? 1 : 0;
            const CParam* cp = low ? m_pLP : m_pHP;
            const int option = cp ? cp->m_iRangeIndex : 0;
            const int mode =
                option == 0 ? KFilterUtil::MapExponential : (option == 1 ? KFilterUtil::MapQuadratic : option);
            if (unit.m_iMapMode != mode) unit.RebuildMap(mode, false);
            if (unit.m_iSampleRate != rate) {
                unit.m_iSampleRate = rate;
                unit.m_bChanged = 1;
            }
        }
    }

    const bool engineModulated = mod[kSlotWet] || mod[kSlotDry] || mod[kSlotPre] || mod[kSlotPan] || mod[kSlotDamp] ||
        mod[kSlotDecay] || mod[kSlotFback];
    const bool filterModulated = mod[kSlotLP] || mod[kSlotHP] || mod[kSlotLPGain] || mod[kSlotHPGain];
    KRamp* const filterRamps[4] = {&m_Ramp[kLP], &m_Ramp[kHP], &m_Ramp[kLPGain], &m_Ramp[kHPGain]};
    const int filterSlots[4] = {kSlotLP, kSlotHP, kSlotLPGain, kSlotHPGain};
    const bool stereoOut = o->m_iChannels == 2 && o->m_pRight;
    float* const outR = stereoOut ? o->m_pRight : nullptr;
    uint32_t peakL = 0, peakR = 0;

    // The engines' values of sample i from the modulation signals, except the decay time (and
    // with it the damping), which the engines take for a whole piece.
    const bool decayMoves = mod[kSlotDecay] != nullptr;
    const bool outputModulated = mod[kSlotWet] || mod[kSlotDry] || mod[kSlotPre] || mod[kSlotPan] || mod[kSlotFback];
    auto setEngineValues = [&](int i) {
        for (AFdnReverb* e : inUse) {
            if (!e) continue;
            if (mod[kSlotWet]) e->SetWet(mod[kSlotWet][i]);
            if (mod[kSlotDry]) e->SetDry(mod[kSlotDry][i]);
            if (mod[kSlotPre]) e->SetPredelay(mod[kSlotPre][i]);
            if (mod[kSlotPan]) e->SetPan(mod[kSlotPan][i]);
            if (mod[kSlotDamp] && !decayMoves) {
                const float v = mod[kSlotDamp][i];
                e->SetDamping(1.0f - v * v, v * v);
            }
            // The pre-delay read is placed again whenever the decay time moves (Update did it).
            if (decayMoves) e->PlacePredelays();
            if (mod[kSlotFback]) e->SetFeedback(mod[kSlotFback][i]);
        }
    };

    // The block runs in pieces: the input filters for the piece, then the engines for the
    // piece, then the output stage sample by sample, where the values the modulation signals
    // move are set.
    int limit = left->PieceLimit();
    if (stereo && right->PieceLimit() < limit) limit = right->PieceLimit();
    alignas(16) float xa[AFdnReverb::kPiece], xb[AFdnReverb::kPiece];
    alignas(16) float bL[AFdnReverb::kPiece], bR[AFdnReverb::kPiece];
    alignas(16) float cL[AFdnReverb::kPiece], cR[AFdnReverb::kPiece];
    float decay[AFdnReverb::kPiece], damping[AFdnReverb::kPiece];
    alignas(16) float movedA[AFdnReverb::kPiece * AFdnReverb::kMaxLines];
    alignas(16) float movedB[AFdnReverb::kPiece * AFdnReverb::kMaxLines];

    for (int start = 0; start < n;) {
        const int piece = n - start < limit ? n - start : limit;
        if (decayMoves) {
            for (int j = 0; j < piece; j++) {
                const float v = 10.0f * mod[kSlotDecay][start + j];
                decay[j] = v > 0.001f ? v : 0.001f;
                if (mod[kSlotDamp]) {
                    const float d = mod[kSlotDamp][start + j];
                    damping[j] = 1.0f - d * d;
                }
            }
        }
        const float* const dampingOf = decayMoves && mod[kSlotDamp] ? damping : nullptr;
        // The input filters; while nothing moves them, each unit's biquad alone.
        const bool filtersRest = !filter ||
            (!filterModulated && !firstOfType && m_Ramp[kLP].m_iRemaining == 0 && m_Ramp[kHP].m_iRemaining == 0 &&
             m_Ramp[kLPGain].m_iRemaining == 0 && m_Ramp[kHPGain].m_iRemaining == 0 && left->FiltersRest());
        if (filtersRest) {
            left->FilterBlock(inL + start, inR + start, xa, xb, piece);
            if (!stereo)
                for (int j = 0; j < piece; j++) xa[j] = 0.25f * (xa[j] + xb[j]);
        } else {
            for (int j = 0; j < piece; j++) {
                const int i = start + j;
                if (filter) {
                    float v[4];
                    bool moved = filterModulated || firstOfType;
                    for (int k = 0; k < 4; k++) {
                        if (mod[filterSlots[k]]) {
                            v[k] = mod[filterSlots[k]][i];
                        } else {
                            KRamp& r = *filterRamps[k];
                            moved = moved || r.m_iRemaining != 0;
                            r.Advance();
                            v[k] = r.m_fValue;
                        }
                    }
                    if (moved)
                        for (AFdnReverb* e : inUse)
                            if (e) SetFilters(e, v[0], v[1], v[2], v[3]);
                }
                left->m_fWork[0] = inL[i];
                left->m_fWork[1] = inR[i];
                left->FilterInput();
                if (stereo) {
                    xa[j] = left->m_fWork[0];
                    xb[j] = left->m_fWork[1];
                } else {
                    xa[j] = 0.25f * (left->m_fWork[0] + left->m_fWork[1]);
                }
            }
        }
        if (stereo) {
            if (decayMoves) {
                // The two engines of a type move to the same gains: the left one takes the
                // right one's when they are alike.
                const bool twin = left->GainsLike(*right);
                right->MoveGains(decay, dampingOf, piece, movedA, movedB);
                right->Render(xb, piece, cL, cR, movedA, movedB);
                if (twin)
                    left->TakeGains(*right);
                else
                    left->MoveGains(decay, dampingOf, piece, movedA, movedB);
                left->Render(xa, piece, bL, bR, movedA, movedB);
            } else {
                right->Render(xb, piece, cL, cR);
                left->Render(xa, piece, bL, bR);
            }
            for (int j = 0; j < piece; j++) {
                const float l = 0.707f * bL[j] + 0.293f * cL[j];
                const float r = 0.707f * cR[j] + 0.293f * bR[j];
                bL[j] = l;
                bR[j] = r;
            }
        } else if (decayMoves) {
            left->MoveGains(decay, dampingOf, piece, movedA, movedB);
            left->Render(xa, piece, bL, bR, movedA, movedB);
        } else {
            left->Render(xa, piece, bL, bR);
        }

        // The output stage; while no value moves, with its values held for the piece.
        if (!outputModulated && left->OutputRests()) {
            // Of the values set per sample only the damping (its last value stands, used by
            // the next Update) and the pre-delay reads placed again while the decay time moves.
            if (mod[kSlotDamp] && !decayMoves) {
                const float v = mod[kSlotDamp][start + piece - 1];
                for (AFdnReverb* e : inUse)
                    if (e) e->SetDamping(1.0f - v * v, v * v);
            }
            left->OutputBlock(bL, bR, inL + start, inR + start, piece, !stereo, decayMoves);
            // The right engine's pre-delay lines do not run: their reads stay where placed.
            if (decayMoves && inUse[1]) inUse[1]->PlacePredelays();
        } else {
            for (int j = 0; j < piece; j++) {
                if (engineModulated) setEngineValues(start + j);
                left->ApplyOutputStage(bL + j, bR + j, inL[start + j], inR[start + j], !stereo);
            }
        }

        if (outR) {
            for (int j = 0; j < piece; j++) {
                const float l = bL[j], r = bR[j];
                out[start + j] = l;
                outR[start + j] = r;
                const uint32_t ml = controllers::MagnitudeBits(l), mr = controllers::MagnitudeBits(r);
                peakL = ml > peakL ? ml : peakL;
                peakR = mr > peakR ? mr : peakR;
            }
        } else {
            for (int j = 0; j < piece; j++) {
                const float m = (bL[j] + bR[j]) * 0.5f;
                out[start + j] = m;
                const uint32_t mm = controllers::MagnitudeBits(m);
                peakL = mm > peakL ? mm : peakL;
            }
        }
        for (int k : {kWet, kDamp, kDecay, kFback}) AdvanceRamp(m_Ramp[k], piece);
        start += piece;
    }

    return controllers::CloseBlock(this, n, peakL, peakR);
}
