/*
 * Holds one parameter of a patch: its two side values, its modulation sources, its display text
 * and its stored form. Edits go through SetValue, SetModSource, ToggleModSource or Load, which
 * raise the patch's edit counter. UpdateModBuffer then creates or frees the modulation buffer, for
 * this parameter and for its counterparts in the voice clones. Per block, EvaluateModulation pulls
 * the source blocks, adds MIDI and control offsets, and returns a filled buffer, or null when the
 * plain value applies. CopyFrom carries a master's state to a clone without allocating, and Save
 * and Load must agree on field order.
 */
#include "Param.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "Box.h"
#include "DisplaySnapshot.h"
#include "FastMath.h"
#include "HostTiming.h"
#include "Machine.h"
#include "MidiEvents.h"
#include "SignalBuffer.h"
#include "AvxScans.h"
#include "SteadyBlock.h"
#include "Tables.h"

namespace {

// Format version written by Save.
constexpr float kParamVersion = 1.7f;

// The frequency limits of the engine's exponential frequency map.
constexpr float kMapMinHz = 10.0f;
// Together with kMapMinHz this spans a ratio of 2200, or about 11.1 octaves, which is why
// ModLinkFactor multiplies its log2 by 0.09004249 to land near 1 at the top.
constexpr float kMapMaxHz = 22000.0f;

// A NaN fails both comparisons and comes back unchanged, so callers that need a finite result must
// test for it themselves.
float Clamp(float x, float lo, float hi)
{
    return x < lo ? lo : (x > hi ? hi : x);
}

bool IsFinite(float x)
{
    return std::isfinite(x);
}

// Every text of GetValueText is formatted here; the text is valid until the next call.
char s_szValueText[256];

}   // namespace

// Returns false only for a bad index or when memory is short. The block exists only while at least
// one name is stored: the first non-empty name allocates it and clearing the last one frees it.
bool CSourceNames::Set(int i, const char* text)
{
    if (i < 0 || i >= kMaxModSources) return false;
    if (!text) text = "";
    if (!text[0]) {
        // Without a block there is no name to clear, so an empty text costs no allocation and
        // still counts as success.
        if (!m_pNames) return true;
        m_pNames[i][0] = 0;
        for (int k = 0; k < kMaxModSources; k++)
            if (m_pNames[k][0]) return true;
        ClearAll();   // no name left
        return true;
    }
    if (!m_pNames) {
        // The trailing parentheses zero the whole block, so the slots not written yet hold empty
        // strings.
        m_pNames = new (std::nothrow) char[kMaxModSources][kSourceNameSize]();
        if (!m_pNames) return false;
    }
    // The text may be another slot of this block.
    const size_t len = strnlen(text, kSourceNameSize - 1);
    // The length was measured first and cut to kSourceNameSize - 1, which leaves room for the
    // terminator. memmove also copes with a slot being set to its own text.
    std::memmove(m_pNames[i], text, len);
    m_pNames[i][len] = 0;
    return true;
}

void CSourceNames::ClearAll()
{
    delete[] m_pNames;
    m_pNames = nullptr;
}

// Turns an option index into a multiplier, for example kind 1 with index 3 gives 12. An index
// outside the list, or an unknown kind, gives 1, so a damaged setting leaves the range unscaled.
// Kind 4 is the one whose index 0 is not 1 but 4.
float PitchRangeFactor(int kind, int index)
{
    switch (kind) {
    case 0: return index == 1 ? 2.0f : index == 2 ? 4.0f : index == 3 ? 6.0f : 1.0f;
    case 1: return index == 1 ? 2.0f : index == 2 ? 6.0f : index == 3 ? 12.0f : 1.0f;
    case 2: return index == 2 ? 15.0f : index == 1 ? 3.0f : 1.0f;
    case 3: return index == 1 ? 2.0f : index == 2 ? 4.0f : index == 3 ? 8.0f : 1.0f;
    case 4: return index == 0 ? 4.0f : index == 1 ? 8.0f : index == 2 ? 16.0f : index == 3 ? 32.0f : 1.0f;
    default: return 1.0f;
    }
}

// The limits are tested as floats before the cast, because casting a float that does not fit an
// int is undefined. The cast drops the fraction toward zero, so 2.9 gives 2.
int ClampedIndex(float x, int lo, int hi)
{
    if (!(x >= (float)lo)) return lo;   // also NaN
    if (x >= (float)hi) return hi;
    int i = (int)x;
    // Needed because a large limit can round when it becomes a float. With lo = -2147483647,
    // (float)lo is -2147483648, so x = -2147483648 passes the first test and is only brought back
    // to lo here.
    return i < lo ? lo : (i > hi ? hi : i);
}

// ClearFields leaves the buffer and the owner alone, so both need a defined value before anything
// else looks at them.
CParam::CParam()
{
    m_pModBuffer = nullptr;
    m_pOwner = nullptr;
    ClearFields();
}

CParam::~CParam()
{
    delete m_pModBuffer;
    m_pModBuffer = nullptr;
}

// Resets all but m_pModBuffer and m_pOwner. Init calls this on a live parameter, so the buffer
// must survive here and is kept or freed later by UpdateModBuffer.
void CParam::ClearFields()
{
    m_pszName = m_pszLongName = "";
    m_pszText = nullptr;
    m_pDepthParam = nullptr;
    m_pMachine = nullptr;
    m_pControl = nullptr;
    // Option kinds and indices, counts, words and flags: 0; no voice, slot or source voice.
    m_iRangeIndex = m_iRangeLimit = m_iRangeKind = m_iUnits = m_iUnisonMark = m_iPower = 0;
    m_iControlWord = m_iVoiceCount = m_iSourceCount = m_iModMode = m_iFlags2 = 0;
    m_iFlags = 0;
    m_iMidiState = 0;
    m_iMidiAmounts = 0;
    m_iVoiceIndex = m_iAutomationIndex = m_iSourceVoice = m_iFlags2Default = -1;
    m_iDisplay = kDisplayNone;
    m_bClamp = 1;
    m_bModulated = m_bChanged = m_bValueChanged = m_bStereo = m_bUserEdit = m_bHasControl = m_bAutomationOwn = 0;
    m_bShowModulation = m_bQuietRefresh = m_iEventBits = m_iEditSide = m_bOffset = m_bNoDefault = m_bEvaluating = 0;
    m_bUserChanged = 0;
    ClearRefreshRequest();
    // No sources, amounts 0 (block fills: every patch clears the parameters of its 128 slots
    // twice, when it makes them and when it sets them up).
    std::memset(m_pSources, 0, sizeof m_pSources);
    std::memset(m_fAmounts, 0, sizeof m_fAmounts);
    m_szSources.ClearAll();
    // The copy marks of voice clones: none taken yet.
    m_iCopyMark = m_iCopiedMark = 0;
    m_lCopyCheckBlock = INT64_MIN;
    m_iCopyHolder = -1;
    // Range 0 .. 1 around 0.5 with default 0; depth and range scale 1.
    m_fMin = m_fDefault = m_fRangeFactor = 0.0f;
    m_fMax = m_fRangeScale = m_fDepth = 1.0f;
    m_fCentre = m_fHalfRange = 0.5f;
    m_fDisplayMin = m_fDisplayMax = -1.0f;
    m_fBaseValue = m_fBaseValue2 = m_fValue = m_fValue2 = m_fExpValue = 0.0f;
    m_fExpKey = -1000.0f;
    m_fVoiceContext[0] = m_fVoiceContext[1] = 0.0f;
    m_fVoiceContext[2] = 0.15f;
}

// A null name keeps the present name and flags of -1 keep the present flags. Both are saved in
// locals first, because ClearFields wipes them. Sources, MIDI amounts, voice index and display
// settings are lost, so callers set those after Init.
float CParam::Init(const char* name, int flags, const char* longName, float min, float max, float def)
{
    const char* keepName = m_pszName;
    unsigned keepFlags = m_iFlags;
    ClearFields();
    m_pszName = name ? name : (keepName ? keepName : "");
    m_pszLongName = longName ? longName : m_pszName;
    m_iFlags = flags == -1 ? keepFlags : (unsigned)flags;
    // A stereo parameter is also a split one, so SetValue can hold its sides apart and Save writes
    // its second value.
    if (m_iFlags & kParamStereo) m_iFlags |= kParamSplit;
    m_fMin = min;
    m_fMax = max;
    m_fCentre = min + (max - min) * 0.5f;
    m_fHalfRange = (max - min) * 0.5f;
    m_fDefault = def;
    SetValue(def);
    m_fBaseValue = m_fValue;
    m_fBaseValue2 = m_fValue2;
    // Runs last, when the sources are already cleared, so the buffer is judged by the new state.
    UpdateModBuffer(true);
    return def;
}

// The base values are what is shown. They follow the plain value only on the patch's own parameter
// (voice index -1) while nothing modulates it; otherwise EvaluateModulation writes them from the
// end of each block.
void CParam::UpdateBaseValues()
{
    if (m_iVoiceIndex == -1 && !HasSources() && !ControlOn()) {
        m_fBaseValue = m_fValue;
        m_fBaseValue2 = m_fValue2;
    }
}

// A change of what the patch's modules read raises the owning patch's edit counter.
static void NoteParamEdited(const CParam* p)
{
    // The owner takes precedence over m_pMachine. A parameter with neither has no patch to notify,
    // and the edit goes uncounted.
    if (const CMachine* m = p->m_pOwner ? p->m_pOwner : p->m_pMachine) m->NotePatchEdited();
}

// Writes both sides unless the parameter is split, is in stereo and has edit side 1 or 2. With
// side 2, a new value of 0.7 over 0.3 and 0.3 gives 0.3 and 0.7.
void CParam::SetValue(float value)
{
    const float before = m_fValue, before2 = m_fValue2;
    if (!(m_iFlags & kParamSplit) || !m_bStereo) {
        m_fValue = m_fValue2 = value;
    } else if (m_iEditSide == 1) {
        m_fValue = value;
    } else if (m_iEditSide == 2) {
        m_fValue2 = value;
    } else {
        m_fValue = m_fValue2 = value;
    }
    UpdateBaseValues();
    m_bValueChanged = 1;
    // Bits are compared rather than floats, so writing the same NaN again is no edit, while a
    // change from 0.0 to -0.0 is one. Setting an equal value therefore does not raise the edit
    // counter.
    if (BitsFromFloat(before) != BitsFromFloat(m_fValue) || BitsFromFloat(before2) != BitsFromFloat(m_fValue2))
        NoteParamEdited(this);
}

// Writes the second side whatever the edit side or the split flag says. The comparison has to come
// before the assignment, or no change would ever be seen.
void CParam::SetSecondValue(float value)
{
    if (BitsFromFloat(m_fValue2) != BitsFromFloat(value)) NoteParamEdited(this);
    m_fValue2 = value;
    if (m_iVoiceIndex == -1 && !HasSources() && !ControlOn()) m_fBaseValue2 = m_fValue2;
    m_bValueChanged = 1;
}

// With the MIDI scale flag the value is stretched to 127 steps and rounded by adding 0.5 before
// truncation: for a span of 1, a value of 0.5 gives 63.5 + 0.5 = 64. Without the flag the fraction
// is simply dropped.
int CParam::GetValue() const
{
    float v = ShownValue();
    if (m_iFlags & kParamMidiScale) {
        float span = m_fMax - m_fMin;
        if (span == 0.0f) return 0;   // an empty range stays at its minimum
        v = v * 127.0f / span + 0.5f;
    }
    return ClampedIndex(v, -2147483647 - 1, 2147483647);
}

// An empty or non-finite range gives 0 instead of a division that yields NaN or infinity. The
// result is not clamped, so a value outside the range gives less than 0 or more than 1.
float CParam::GetNormalizedValue() const
{
    float span = m_fMax - m_fMin;
    if (span == 0.0f || !IsFinite(span)) return 0.0f;
    return (ShownValue() - m_fMin) / span;
}

// Goes to the middle of the range, not to the default, and through SetValue, so a selected edit
// side limits the reset to that side.
void CParam::ResetToCentre()
{
    RequestRefresh();
    SetValue(m_fCentre);
    m_bChanged = 1;
}

// Slot -1 empties all slots and the count. A single slot is written without touching
// m_iSourceCount, so the caller is responsible for the count covering it; the loops over sources
// stop at that count. The name is taken from the box, and a null box leaves an empty name.
void CParam::SetModSource(int slot, CBox* box, float amount)
{
    if (slot == -1) {
        for (int i = 0; i < kMaxModSources; i++) {
            m_pSources[i] = nullptr;
            m_fAmounts[i] = 0.0f;
        }
        m_szSources.ClearAll();
        m_iSourceCount = 0;
    } else if (slot >= 0 && slot < kMaxModSources) {
        m_pSources[slot] = box;
        m_fAmounts[slot] = amount;
        m_szSources.Set(slot, box ? box->m_szName : "");
    }
    NoteParamEdited(this);
    UpdateModBuffer(true);
}

// Removes the source if its name is already listed, otherwise appends it with amount 1. Because
// the list is searched first, "none" clears everything only when no source carries that name.
// Returns false when all slots are taken or the name cannot be stored.
bool CParam::ToggleModSource(const char* name)
{
    NoteParamEdited(this);
    if (!name) name = "";
    bool accepted = true;
    int found = -1;
    for (int i = 0; i < m_iSourceCount && i < kMaxModSources; i++) {
        // Only as many characters are compared as Set can store, so a long name still matches the
        // shortened copy made of it earlier.
        if (std::strncmp(m_szSources[i], name, kSourceNameSize - 1) == 0) {
            found = i;
            break;
        }
    }
    if (found >= 0) {
        // Names, amounts and boxes move down together, so the used slots stay contiguous from 0
        // and in order. Removing slot 0 of three moves slots 1 and 2 to 0 and 1, and the old slot
        // 2 is then cleared.
        for (int i = found; i + 1 < m_iSourceCount; i++) {
            m_szSources.Set(i, m_szSources[i + 1]);
            m_fAmounts[i] = m_fAmounts[i + 1];
            m_pSources[i] = m_pSources[i + 1];
        }
        m_iSourceCount--;
        m_szSources.Clear(m_iSourceCount);
        m_fAmounts[m_iSourceCount] = 0.0f;
        m_pSources[m_iSourceCount] = nullptr;
    } else if (std::strcmp(name, "none") == 0) {
        SetModSource(-1, nullptr, 0.0f);
    } else if (m_iSourceCount < kMaxModSources) {
        // The name goes first: if it cannot be stored, the count has not been raised and no
        // half-made slot is left behind.
        if (!m_szSources.Set(m_iSourceCount, name)) return false;   // memory is short
        m_fAmounts[m_iSourceCount] = 1.0f;
        // Only the name is known here, so the slot gives no signal until its box pointer is filled
        // in; PullModSources skips null boxes.
        m_pSources[m_iSourceCount] = nullptr;
        m_iSourceCount++;
    } else {
        accepted = false;
    }
    // With the last source gone the shown values would otherwise stay at the end of the last
    // modulated block.
    if (m_iSourceCount == 0) {
        m_fBaseValue = m_fValue;
        m_fBaseValue2 = m_fValue2;
    }
    UpdateModBuffer(true);
    return accepted;
}

// With allocate false only the flags are refreshed, with no memory work and no edit counted. With
// true the buffer follows KeepsModBuffer, here and in the voice clones.
void CParam::UpdateModBuffer(bool allocate)
{
    m_bModulated = HasSources() ? 1 : 0;
    if (allocate) {
        NoteParamEdited(this);   // the main thread's: sources, links or MIDI amounts changed
        const bool keep = KeepsModBuffer();
        SetModBufferPresent(keep);
        MatchVoiceModBuffers(keep);
    }
    m_bChanged = 1;
}

// Does nothing when the buffer already matches the request. A failed allocation leaves the pointer
// null, and EvaluateModulation tries again when it needs the buffer.
void CParam::SetModBufferPresent(bool present)
{
    if (present && !m_pModBuffer) {
        CSignalBuffer* b = new (std::nothrow) CSignalBuffer;
        if (b) {
            b->Init(kModBufferFrames, false, 1);
            m_pModBuffer = b;
        }
    } else if (!present && m_pModBuffer) {
        delete m_pModBuffer;
        m_pModBuffer = nullptr;
    }
}

void CParam::MatchVoiceModBuffers(bool present)
{
    // A clone copies its master's sources, MIDI amounts and control every block (CopyFrom), so
    // it can be modulated exactly when the master's parameter can: its buffer is made or freed
    // here, where the master's sources change, and the audio thread's copy allocates nothing.
    CMachine* owner = m_pOwner;
    // Only the patch's own parameter passes on its state: a clone's parameter, one without an
    // owner, or one whose owner has another machine as master stops here.
    if (m_iVoiceIndex != -1 || !owner || (owner->m_pMaster && owner->m_pMaster != owner)) return;
    int index = -1;
    // A clone's parameter is found by position, so the parameter lists of master and clone must
    // have the same order. The index is searched by pointer, and a parameter not in the owner's
    // list has no counterparts to update.
    for (int i = 0; i < owner->m_iParamCount && i < kMaxParams; i++) {
        if (owner->m_pParams[i] == this) {
            index = i;
            break;
        }
    }
    if (index < 0) return;
    for (int k = 0; k < kMaxVoices; k++) {
        CMachine* v = owner->m_pVoices[k];
        // Spares are not skipped, so a spare clone already has matching buffers when it comes into
        // use.
        if (!v || v == owner || index >= v->m_iParamCount) continue;
        CParam* p = v->m_pParams[index];
        if (p && p != this) p->SetModBufferPresent(present);
    }
}

// Names, range limits, display settings and the edit side are not copied, as only what shapes the
// signal is needed. The source count is limited to the slots, so a bad count in the source
// parameter cannot spread.
void CParam::CopyFrom(const CParam* src, bool allocate)
{
    if (!src || src == this) return;
    int count = src->m_iSourceCount;
    if (count < 0) count = 0;
    if (count > kMaxModSources) count = kMaxModSources;
    std::memcpy(m_pSources, src->m_pSources, sizeof m_pSources);
    std::memcpy(m_fAmounts, src->m_fAmounts, sizeof m_fAmounts);
    m_iSourceCount = count;
    m_iEventBits = src->m_iEventBits;
    m_iMidiAmounts = src->m_iMidiAmounts;
    m_iVoiceCount = src->m_iVoiceCount;
    m_fValue = src->m_fValue;
    m_fValue2 = src->m_fValue2;
    m_iRangeIndex = src->m_iRangeIndex;
    m_iPower = src->m_iPower;
    m_fRangeScale = src->m_fRangeScale;
    m_iModMode = src->m_iModMode;
    m_iFlags2 = src->m_iFlags2;
    m_bHasControl = src->m_bHasControl;
    m_pControl = src->m_pControl;
    if (allocate) {
        UpdateModBuffer(true);
    } else {   // the voice clones' copy on the audio thread: UpdateModBuffer(false)
        m_bModulated = HasSources() ? 1 : 0;
        m_bChanged = 1;
    }
}

// Compares what CopyFrom would write, apart from m_iVoiceCount. The source count is limited the
// same way first, otherwise an out-of-range count would never match its own copy.
bool CParam::SameValuesAs(const CParam* src) const
{
    if (!src) return false;
    if (src == this) return true;
    int count = src->m_iSourceCount;
    if (count < 0) count = 0;
    if (count > kMaxModSources) count = kMaxModSources;
    // Compares bits, so a NaN equals the same NaN. With == it would differ from itself, and such a
    // parameter would look changed each time.
    auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    return m_iSourceCount == count && std::memcmp(m_pSources, src->m_pSources, sizeof m_pSources) == 0 &&
        std::memcmp(m_fAmounts, src->m_fAmounts, sizeof m_fAmounts) == 0 && m_iEventBits == src->m_iEventBits &&
        m_iMidiAmounts == src->m_iMidiAmounts && same(m_fValue, src->m_fValue) && same(m_fValue2, src->m_fValue2) &&
        m_iRangeIndex == src->m_iRangeIndex && m_iPower == src->m_iPower && same(m_fRangeScale, src->m_fRangeScale) &&
        m_iModMode == src->m_iModMode && m_iFlags2 == src->m_iFlags2 && m_bHasControl == src->m_bHasControl &&
        m_pControl == src->m_pControl;
}

// For the patch's own parameter this is the source's machine itself; for a voice's parameter it is
// that machine's clone for the same voice. Null means the slot gives nothing now: no box, no
// machine, or no clone in use for the voice.
CMachine* CParam::SourceMachine(int i) const
{
    if (i < 0 || i >= kMaxModSources) return nullptr;
    CBox* box = m_pSources[i];
    if (!box || !box->m_pMachine) return nullptr;
    CMachine* m = box->m_pMachine;
    if (m_iVoiceIndex < 0) return m;
    CMachine* v = m_iVoiceIndex < kMaxVoices ? m->m_pVoices[m_iVoiceIndex] : nullptr;
    return v && !v->m_bSpare ? v : nullptr;   // a spare made ahead is no clone yet
}

void CParam::SetSourceTag(int tag)
{
    for (int i = 0; i < m_iSourceCount && i < kMaxModSources; i++) {
        if (CMachine* m = SourceMachine(i)) m->m_iTag = tag;
    }
}

void CParam::SetSourceSignals(CSignalBuffer* pitch, bool hasPitch, CSignalBuffer* trigger, bool hasTrigger,
                              int voiceNumber)
{
    // Kept because ApplyMidiModulation matches events by it: an event meant for voice v carries
    // the number v + 1.
    m_iSourceVoice = voiceNumber;
    for (int i = 0; i < m_iSourceCount && i < kMaxModSources; i++) {
        CMachine* m = SourceMachine(i);
        if (!m) continue;
        m->TakeVoiceSignals(pitch, hasPitch, trigger, hasTrigger, voiceNumber);
    }
}

// Fills out[] with one block per used slot, null where a source gives none, and returns true if no
// block carries a signal. A silent block is still handed over, and the summing loop skips it.
bool CParam::PullModSources(CSignalBuffer** out, int n)
{
    bool allSilent = true;
    int count = m_iSourceCount < kMaxModSources ? m_iSourceCount : kMaxModSources;
    for (int i = 0; i < count; i++) {
        out[i] = nullptr;
        CBox* box = m_pSources[i];
        if (!box || !box->m_pMachine) continue;
        // The voice count is given to the box's own machine, before the machine of this voice is
        // looked up from it.
        box->m_pMachine->SetVoiceCount(m_iVoiceCount);
        CMachine* m = SourceMachine(i);
        if (!m) continue;
        // The target range and voice context have to be in place before GetData, which computes
        // the block.
        m->m_fTargetMin = m_fMin;
        m->m_fTargetMax = m_fMax;
        const float context[3] = {m_fVoiceContext[0], m_fVoiceContext[1], m_fVoiceContext[2]};
        m->TakeVoiceContext(context);
        out[i] = m->GetData(n);
        if (out[i] && !out[i]->m_bSilent) allSilent = false;
    }
    return allSilent;
}

namespace {

// Writes o[0] into o[0] .. o[n - 1] and returns whether x[0] .. x[n - 1] hold one value (the
// same bits) throughout: IsSteadyBlock and FillTail in one pass. The block is filled either way.
bool FillWhileSteady(float* o, const float* x, int n)
{
    // Also needs n of at least 1, since x[0] is read as the reference before any loop. Equality is
    // by bits: 0.0 and -0.0 count as movement, a repeated NaN does not.
    const float v = o[0];
    uint32_t first;
    std::memcpy(&first, x, sizeof first);
    int i = 0;
#if defined(__SSE2__)
    const __m128 f = _mm_set1_ps(v);
    const __m128i xf = _mm_set1_epi32((int)first);
    // Comparing a register with itself sets all bits, the neutral start for the AND that follows.
    // Sixteen frames go per pass, so of 70 frames 64 are handled here and 6 in the tail loop.
    __m128i same = _mm_cmpeq_epi32(xf, xf);
    for (; i + 16 <= n; i += 16) {
        const __m128i* q = reinterpret_cast<const __m128i*>(x + i);
        const __m128i a = _mm_cmpeq_epi32(_mm_loadu_si128(q), xf);
        const __m128i b = _mm_cmpeq_epi32(_mm_loadu_si128(q + 1), xf);
        const __m128i c = _mm_cmpeq_epi32(_mm_loadu_si128(q + 2), xf);
        const __m128i d = _mm_cmpeq_epi32(_mm_loadu_si128(q + 3), xf);
        same = _mm_and_si128(same, _mm_and_si128(_mm_and_si128(a, b), _mm_and_si128(c, d)));
        _mm_storeu_ps(o + i, f);
        _mm_storeu_ps(o + i + 4, f);
        _mm_storeu_ps(o + i + 8, f);
        _mm_storeu_ps(o + i + 12, f);
    }
    // One differing sample leaves a zero in the mask. The frames after the last group of 16 are
    // then not written, which does no harm because EvaluateModulation recomputes the whole block
    // on false.
    if (_mm_movemask_epi8(same) != 0xFFFF) return false;
#endif
    uint32_t diff = 0;
    for (; i < n; i++) {
        uint32_t b;
        std::memcpy(&b, x + i, sizeof b);
        diff |= b ^ first;
        o[i] = v;
    }
    return diff == 0;
}

// The factor by which a "Mod Link" curve bends a linked depth, for the parameter's value p.
float ModLinkFactor(const CParam* p, float value)
{
    // The low 4 bits hold the strength and bits 8 to 15 the curve, so 0x20A means strength 10 with
    // curve 2.
    int strength = p->m_iPower & 0xF;
    int curve = (p->m_iPower >> 8) & 0xFF;
    // Moves a value whose square is mapped linearly to frequency onto the logarithmic scale. For
    // 0.5 the frequency is 0.25 * 21990 + 10 = 5507.5, 550.75 times the minimum, and the result is
    // about 0.82.
    if (p->m_iRangeIndex == 1)
        value = log2a((value * value * (kMapMaxHz - kMapMinHz) + kMapMinHz) / kMapMinHz) * 0.09004249f;
    float k = (float)strength * 0.1f * (curve == 0 ? 1.05f : 1.25f);
    // x is 0 at value 1 and for strength 0, and there each of the three curves gives about 1. So a
    // strength of 0 leaves the depth unbent, and bending grows as the value falls.
    float x = (value - 1.0f) * k;
    float e;
    if (curve == 2) {
        // At strength 10 and value 0, x is -1.25 and the factor is e to the power -3.2, about
        // 0.04; it never reaches 0.
        e = std::exp(2.56f * x + 1.0f) * 0.36787954f;
    } else if (curve == 0) {
        // The clamp matters at the low end: strength 10 and value 0 give x = -1.05 and a line
        // value of about -0.14, which becomes 0.
        e = Clamp((x + 1.0f) * 1.0900425f - 0.09004249f, 0.0f, 1.0f);
    } else {
        // Strength 10 and value 0 give y = -0.25 * 0.76 + 0.24 = 0.05 and a factor of 0.0025.
        float y = (x + 1.0f) * 0.76f + 0.24f;
        e = y * y;
    }
    if (p->m_iRangeIndex == 1) e *= e;
    return e;
}

}   // namespace

CSignalBuffer* CParam::EvaluateModulation(int n, CMidiEvents* events, bool eventFlag, bool noDefault, bool control,
                                          bool stereo)
{
    // The buffer holds kModBufferFrames, and later steps read frame n - 1, so n must lie between 1
    // and that size.
    if (n < 1) n = 1;
    if (n > kModBufferFrames) n = kModBufferFrames;

    // 1. The sources' blocks; the plain value applies when nothing moves it.
    CSignalBuffer* src[kMaxModSources] = {};
    int count = m_iSourceCount < 0 ? 0 : (m_iSourceCount > kMaxModSources ? kMaxModSources : m_iSourceCount);
    bool allSilent = true;
    if (HasSources()) allSilent = PullModSources(src, n);
    bool midi = eventFlag && events && m_iMidiAmounts != 0;
    bool controlOn = control && m_pControl;
    // Null tells the caller to use the plain value. Only the patch's own parameter shows its
    // value, so a voice's parameter leaves the base values alone.
    if (!midi && allSilent && !controlOn) {
        if (m_iVoiceIndex == -1) {
            m_fBaseValue = m_fValue;
            m_fBaseValue2 = m_fValue2;
        }
        return nullptr;
    }

    // 2. The buffer (both channels are allocated with it, so a later stereo block allocates nothing).
    // A missing one is a last resort (an external control that came on inside a block): it is
    // made here, for this parameter alone.
    if (!m_pModBuffer) {
        m_bModulated = HasSources() ? 1 : 0;
        m_bChanged = 1;
        SetModBufferPresent(true);
        if (!m_pModBuffer) return nullptr;
    }
    CSignalBuffer* buf = m_pModBuffer;
    // Without the default the block holds only the movement around the value, unclamped, and
    // m_bOffset marks it so at the end.
    m_bNoDefault = noDefault ? 1 : 0;
    // Guards against depth links that form a loop. If A takes its depth from B and B from A, B
    // finds A evaluating and falls back to its own m_fDepth. It is set after the early returns, so
    // none of them has to reset it.
    m_bEvaluating = 1;

    // 3. Stereo.
    bool two = stereo;
    if (!two && m_bStereo) {
        if (m_iFlags & kParamStereo) {
            for (int i = 0; i < count; i++)
                if (src[i] && src[i]->m_iChannels == 2) two = true;
        }
        // Both sides need their own block only when they are edited apart and really differ.
        if (m_iEditSide != 0 && m_fValue != m_fValue2) two = true;
    }
    if (!two && controlOn && m_pControl->m_iChannels == 2) two = true;

    // 4. Depth.
    float depth[2] = {m_fDepth, m_fDepth};
    // Half the range per unit: a source swinging from -1 to 1 at full amount and depth moves a
    // centred value from end to end.
    float h2 = (m_fMax - m_fMin) * 0.5f;
    const float* link[2] = {nullptr, nullptr};
    float linkFactor[2] = {1.0f, 1.0f};
    float linkScale = 1.0f;
    CParam* dp = m_pDepthParam;
    if (dp && dp != this && !dp->m_bEvaluating) {
        float v = dp->GetPitchRange();
        bool curve = (m_iFlags & kParamPower) && m_iUnits == 8;
        float e[2] = {1.0f, 1.0f};
        if (curve) {
            e[0] = ModLinkFactor(this, m_fValue);
            // The factor of the second side is computed anew only when its value differs, as the
            // curve may cost an exponential.
            e[1] = KRamp::SameBits(m_fValue2, m_fValue) ? e[0] : ModLinkFactor(this, m_fValue2);
        }
        CSignalBuffer* ls = nullptr;
        if (dp->HasSources() || (dp->m_iEventBits & 3)) {
            bool linkEvents = (dp->m_iEventBits & 1) && events;
            if (dp->HasSources() || (linkEvents && dp->m_iMidiAmounts != 0) || dp->ControlOn()) {
                // The depth parameter is evaluated with its default included, so the block holds
                // the complete depth per frame and not just its movement. A null result means its
                // plain value applies.
                ls = dp->EvaluateModulation(n, linkEvents ? events : nullptr, linkEvents, false, dp->ControlOn(), stereo);
            } else if (dp->m_iVoiceIndex == -1) {
                // Nothing moves the depth: its evaluation would only show the plain values.
                dp->m_fBaseValue = dp->m_fValue;
                dp->m_fBaseValue2 = dp->m_fValue2;
            }
        }
        if (ls) {
            link[0] = ls->m_pLeft;
            link[1] = ls->m_pRight;
            linkFactor[0] = e[0];
            linkFactor[1] = e[1];
            // The depth now comes per frame from the linked block, so the fixed depth becomes
            // neutral. The range factor v moves into linkScale for mode 1, which does not use h2,
            // and into h2 otherwise; it must enter only once.
            depth[0] = depth[1] = 1.0f;
            if (m_iModMode == 1)
                linkScale = v;
            else
                h2 *= v;
        } else {
            // A depth that does not move is one number per side. With v = 2 and a depth value of
            // 0.5 it is about 1. The tiny addend keeps the depth of a value of 0 just above zero.
            for (int side = 0; side < 2; side++) {
                float lv = side ? dp->m_fValue2 : dp->m_fValue;
                if (curve)
                    depth[side] = Clamp(e[side] * lv, 0.0f, 1.0f) * v + 0.000001f;
                else
                    depth[side] = v * lv + 0.000001f;
            }
            // Different depths give different sides even when the sources are mono.
            if (depth[0] != depth[1]) two = true;
        }
    }
    buf->SetChannels(two ? 2 : 1);
    buf->m_iLength = n;
    // The side count is read back from the buffer rather than from the request, so the loops below
    // follow what the buffer really has.
    int sides = buf->m_iChannels == 2 ? 2 : 1;

    // 5. MIDI offset.
    bool haveOffset = false;
    // When this returns true the buffer already holds the offset for all n frames; on false it is
    // untouched and its old content must not be added to.
    if (midi) haveOffset = ApplyMidiModulation(events, buf, n, m_fValue);

    // 6. External control.
    if (controlOn) {
        float range = m_fMax - m_fMin;
        // The control may be shorter than the block. Frames beyond its capacity keep the MIDI
        // offset alone, or 0.
        int cn = n < m_pControl->m_iCapacity ? n : m_pControl->m_iCapacity;
        for (int side = 0; side < sides; side++) {
            const float* c = side ? m_pControl->m_pRight : m_pControl->m_pLeft;
            float* o = side ? buf->m_pRight : buf->m_pLeft;
            if (!c) continue;
            // The control is scaled by the whole range, not half of it: over a range of 0 to 10, a
            // control value of 0.3 adds 3.
            for (int i = 0; i < cn; i++) o[i] = (haveOffset ? o[i] : 0.0f) + c[i] * range;
            for (int i = cn; i < n; i++) o[i] = haveOffset ? o[i] : 0.0f;
        }
        haveOffset = true;
    }

    // 7. Sum of base, offset and source terms. When every term holds one value over the block
    // (envelopes at sustain, finished decays), the first sample is computed and copied. Where a
    // single source is the only term that moves, its scan for one value fills the block as it
    // goes; a source that turns out to move has the whole block computed after all.
    for (int side = 0; side < sides; side++) {
        float* o = side ? buf->m_pRight : buf->m_pLeft;
        float value = side ? m_fValue2 : m_fValue;
        float base = noDefault ? 0.0f : value;
        const float* l = link[side];
        // Mode 1 scales by the room left on each side, so a term of 1 or -1 just reaches a limit.
        // In a range of 0 to 1 with value 0.8, a term of 0.5 adds 0.1 and one of -0.5 takes away
        // 0.4.
        const float up = m_fMax - value;
        const float down = value - m_fMin;
        // Frames 0 .. frames - 1 of the sum.
        auto sum = [&](int frames) {
            // With an offset the base is added to what the buffer holds, so the lambda may run
            // only once for such a block. Without one the buffer is overwritten and the sum can be
            // repeated.
            if (haveOffset) {
                for (int i = 0; i < frames; i++) o[i] += base;
            } else {
                for (int i = 0; i < frames; i++) o[i] = base;
            }
            for (int s = 0; s < count; s++) {
                const CSignalBuffer* sb = src[s];
                if (!sb || sb->m_bSilent) continue;
                const float* x = side ? sb->m_pRight : sb->m_pLeft;
                if (!x) continue;
                float a = m_fAmounts[s];
                if (m_iModMode == 0) {
                    // Over a range of 0 to 10, h2 is 5, so amount 0.5 at depth 1 lets a source
                    // value of 1 add 2.5.
                    float k = a * depth[side] * h2;
                    if (l) {
                        float kf = k * linkFactor[side];
                        for (int i = 0; i < frames; i++) o[i] += x[i] * kf * l[i];
                    } else {
                        for (int i = 0; i < frames; i++) o[i] += x[i] * k;
                    }
                } else if (m_iModMode == 1) {
                    float k = a * depth[side];
                    if (l) {
                        float kf = k * linkFactor[side] * linkScale;
                        for (int i = 0; i < frames; i++) {
                            float t = x[i] * kf * l[i];
                            o[i] += t >= 0.0f ? t * up : t * down;
                        }
                    } else {
                        for (int i = 0; i < frames; i++) {
                            float t = x[i] * k;
                            o[i] += t >= 0.0f ? t * up : t * down;
                        }
                    }
                }
                // Other modes add no source terms: the value (and any offset) stands.
            }
            // Limits are applied after all terms are added, so opposing sources can cancel first.
            // An offset without its base is not a parameter value, and the limits do not apply to
            // it.
            if (m_bClamp && !noDefault) {
                float lo = m_fMin, hi = m_fMax;
                for (int i = 0; i < frames; i++) o[i] = o[i] < lo ? lo : (o[i] > hi ? hi : o[i]);
            }
        };
        // An offset rules out the shortcut, because computing frame 0 and then the whole block
        // would add the base to frame 0 twice.
        bool flat = !haveOffset && (!l || IsSteadyBlock(l, n));
        const float* single = nullptr;   // the one live source, when it is the only term
        if (flat && !l) {
            int live = 0;
            for (int s = 0; s < count; s++) {
                const CSignalBuffer* sb = src[s];
                if (!sb || sb->m_bSilent) continue;
                const float* x = side ? sb->m_pRight : sb->m_pLeft;
                if (!x) continue;
                single = x;
                live++;
            }
            // With no live source or several, the loop below decides by scanning each of them;
            // with exactly one, that scan is left to FillWhileSteady.
            if (live != 1) single = nullptr;
        }
        for (int s = 0; s < count && flat && !single; s++) {
            const CSignalBuffer* sb = src[s];
            if (!sb || sb->m_bSilent) continue;
            const float* x = side ? sb->m_pRight : sb->m_pLeft;
            if (x && !IsSteadyBlock(x, n)) flat = false;
        }
        if (!flat) {
            sum(n);
        } else {
            sum(1);
            // Frame 0 is ready at this point. If the single source turns out to move, sum(n)
            // starts again from the base, so the frames filled so far are simply overwritten.
            if (!single)
                FillTail(o, 1, n, o[0]);
            else if (!(avxscans::g_bEnabled ? avxscans::FillWhileSteady(o, single, n) : FillWhileSteady(o, single, n)))
                sum(n);
        }
    }

    // 8. The values shown while modulated.
    if (m_iVoiceIndex == -1) {
        // The last frame stands for the block. Where the block holds only the movement, the plain
        // value is added back, so the shown number is comparable in both cases.
        m_fBaseValue = (noDefault ? m_fValue : 0.0f) + buf->m_pLeft[n - 1];
        m_fBaseValue2 = (noDefault ? m_fValue2 : 0.0f) + buf->m_pRight[n - 1];
    }
    m_bOffset = noDefault ? 1 : 0;
    buf->m_bSilent = 0;
    m_bEvaluating = 0;
    // Comes after the block and its flags are complete, so that what is published is a finished
    // block.
    PublishModulation();
    return buf;
}

// The giving end of the handover; ShownModulation is the taking end. Publishing goes through
// m_ModHandover, so the display does not read m_pModBuffer directly.
void CParam::PublishModulation()
{
    m_ModHandover.Publish(m_pModBuffer);
}

CSignalBuffer* CParam::ShownModulation()
{
    return m_ModHandover.Take(kModBufferFrames);
}

// Writes the offset caused by modulation wheel, pressure, velocity and controller 74, changing at
// the exact frame of each event. Returns false, with the buffer untouched, when the offset is 0
// and the block has no event. Otherwise all n frames are written.
bool CParam::ApplyMidiModulation(CMidiEvents* events, CSignalBuffer* buffer, int n, float value)
{
    if (!events || !buffer) return false;
    if (n < 1) return false;
    if (n > kModBufferFrames) n = kModBufferFrames;
    auto offset = [&]() -> float {
        // The four amounts are signed bytes. For the first three, amount 64 and a controller value
        // of 127 give 127 * 64 * 0.0001230315, which is 1. Controller 74 works around its centre
        // of 64: amount 64 gives -1 at value 0 and about 0.98 at 127.
        int8_t a0 = (int8_t)(m_iMidiAmounts & 0xFF);
        int8_t a1 = (int8_t)((m_iMidiAmounts >> 8) & 0xFF);
        int8_t a2 = (int8_t)((m_iMidiAmounts >> 16) & 0xFF);
        int8_t a3 = (int8_t)((m_iMidiAmounts >> 24) & 0xFF);
        float cc1 = (float)(m_iMidiState & 0xFF);
        float pressure = (float)((m_iMidiState >> 8) & 0xFF);
        float velocity = (float)((m_iMidiState >> 16) & 0xFF);
        float cc74 = (float)((m_iMidiState >> 24) & 0xFF);
        float v = (velocity * (float)a2 + pressure * (float)a1 + cc1 * (float)a0) * 0.0001230315f +
            (float)a3 * (1.0f / 4096.0f) * (cc74 - 64.0f);
        // Scaled by the room toward the limit on that side, like modulation mode 1.
        return v * (v > 0.0f ? m_fMax - value : value - m_fMin);
    };
    // Replaces one byte and keeps the other three. The state is a member, so a controller position
    // holds over the following blocks until another event changes it.
    auto setByte = [&](int byte, int v) {
        uint32_t shift = (uint32_t)byte * 8;
        m_iMidiState = (m_iMidiState & ~(0xFFu << shift)) | ((uint32_t)(v & 0xFF) << shift);
    };

    float off = offset();
    int cursor = 0;
    int first = events->GetNextEventOffset(cursor, 0, n, true);
    if (first >= n && off == 0.0f) return false;

    float* left = buffer->m_pLeft;
    float* right = buffer->m_iChannels == 2 ? buffer->m_pRight : nullptr;
    int s = 0;
    // Each pass fills up to the next event with the current offset, then applies the event. With n
    // = 64 and an event at frame 20, frames 0 to 19 get the old offset and 20 to 63 the new one.
    while (s < n) {
        int d = events->GetNextEventOffset(cursor, s, n, true);
        // Limiting d to 0 .. n - s keeps the writes inside the block, whatever distance is
        // reported.
        if (d < 0) d = 0;
        if (d > n - s) d = n - s;
        for (int i = s; i < s + d; i++) {
            left[i] = off;
            if (right) right[i] = off;
        }
        s += d;
        if (s >= n) break;
        uint8_t d1 = 0, flags = 0, status = 0;
        int8_t d2 = 0, kind = 0;
        // If no event can be read the loop ends early, and the loop after it fills the remaining
        // frames with the last offset.
        if (!events->GetEvent(cursor, &d1, &d2, &kind, &flags, &status)) break;
        int type = status & 0xF0;
        bool voiceNote = (flags & 2) != 0;
        // Per-voice events count only for the voice whose number plus 1 they carry, so a bend of
        // one note does not move the others. Kind -2 reaches all voices.
        bool forVoice = (flags & 0xC) != 0 && kind == m_iSourceVoice + 1;
        bool hostCtl = kind == -2;
        if (type == 0xA0 && (hostCtl || forVoice)) {
            // Polyphonic pressure has its amount in the second data byte, after the note number,
            // while channel pressure has it in the first.
            setByte(1, d2);
        } else if (type == 0xD0 && (hostCtl || forVoice)) {
            setByte(1, d1);
        } else if (type == 0xB0 && (d1 == 1 || d1 == 74) && (hostCtl || forVoice)) {
            setByte(d1 == 1 ? 0 : 3, d2);
        } else if (type == 0x90 || status == 0) {
            bool mine = voiceNote ? kind == m_iSourceVoice + 1 : kind == -1;
            // A note-on with velocity 0 is a note-off in MIDI, so it must not wipe the velocity of
            // the sounding note.
            if (mine && d2 > 0) setByte(2, d2);
        }
        off = offset();
    }
    for (int i = s; i < n; i++) {
        left[i] = off;
        if (right) right[i] = off;
    }
    return true;
}

// The display kinds are bits tested from top to bottom, and the first match decides.
// kDisplayMapped is a modifier that can accompany other kinds, so its plain form comes near the
// end. The text is built locally and copied to the shared buffer last.
const char* CParam::GetValueText(bool parenthesised)
{
    char text[200];
    text[0] = 0;
    float v = ShownValue();
    int disp = m_iDisplay;
    float dmin = m_fDisplayMin, dmax = m_fDisplayMax;
    // Scales 0 .. 1 to the display range only when the mapped bit is set: with limits 10 and 210,
    // 0.5 becomes 110.
    auto map = [&](float x) { return (disp & kDisplayMapped) ? x * (dmax - dmin) + dmin : x; };
    auto db = [&](float x, const char* fmt) {
        // The logarithm has no finite result for 0 or below, so silence gets its own text. A gain
        // of 0.5 shows as -6.0dB.
        if (x <= 0.0f || !IsFinite(x))
            std::snprintf(text, sizeof text, "-oodB");
        else
            std::snprintf(text, sizeof text, fmt, 20.0 * std::log10((double)x));
    };
    int sampleRate = g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate;

    if (disp == kDisplayNone) {
        std::snprintf(text, sizeof text, "%s", m_pszText ? m_pszText : "");
    } else if (disp & kDisplayHz) {
        float hz = m_pMachine ? m_pMachine->ParamToValue(this, v) : map(v * v);
        std::snprintf(text, sizeof text, "%1.0fHz", hz);
    } else if (disp & kDisplayHzFine) {
        std::snprintf(text, sizeof text, "%2.1fHz", map(v * v));
    } else if (disp & kDisplayPitch) {
        // Unless the unit is 8, r counts octaves: 0.5 shows as 600cents, as 6semi, or as 0octaves,
        // since the fraction is dropped.
        float r = v * GetPitchRange();
        int power = m_iPower;
        if (m_iUnits == 8) {
            int t = ClampedIndex(r, -2147483647, 2147483647);
            std::snprintf(text, sizeof text, power == 2 ? "%dsemi" : power == 3 ? "%doctaves" : "%dcents", t);
        } else {
            if (m_iUnits == 1) power = 0;
            if (power == 0 || power == 1)
                std::snprintf(text, sizeof text, "%dcents", ClampedIndex(1200.0f * r, -2147483647, 2147483647));
            else if (power == 2)
                std::snprintf(text, sizeof text, "%dsemi", ClampedIndex(12.0f * r, -2147483647, 2147483647));
            else if (power == 3)
                std::snprintf(text, sizeof text, "%doctaves", ClampedIndex(r, -2147483647, 2147483647));
            else
                std::snprintf(text, sizeof text, "%dcents", ClampedIndex(r / 1200.0f, -2147483647, 2147483647));
        }
    } else if (disp & kDisplaySigned) {
        std::snprintf(text, sizeof text, "%+d", ClampedIndex(v, -2147483647, 2147483647));
    } else if (disp & kDisplayRate) {
        // The value picks a step on an exponential curve. The curve's first entry is subtracted,
        // so value 0 gives exactly 0 before mapping. The formula stands in for the table while
        // that is not built.
        int k = ClampedIndex(v * 8191.0f, 0, kLookupSize);
        float f;
        if (g_LookupTables.IsBuilt())
            f = g_LookupTables.m_pExpCurve[k] - g_LookupTables.m_pExpCurve[0];
        else
            f = (k >= kLookupSize - 1 ? 1.0f : std::exp((float)k * (8.0f / kLookupSize) - 8.0f)) - std::exp(-8.0f);
        f = map(f);
        char prefix[40] = "";
        if (m_iPower != 0) {
            // Snaps the rate to a whole multiple or whole fraction of R / (4 * S). With R = 48000
            // and S = 12000 that unit is 1 Hz: 2.7 Hz becomes 2 Hz, shown as "2.0x:2.0Hz", and 0.4
            // Hz becomes a third, shown as "1/3x:0.3Hz".
            float S = SafeStepLength();
            float R = (float)sampleRate;
            float t = 2048.0f / S;
            float u = 8192.0f / R;
            // The lower bound keeps t / w finite when the rate is 0. The divisor is also limited
            // to 64, so the slowest snapped rate is 1/64 of the unit.
            float w = f * u > 1e-8f ? f * u : 1e-8f;
            if (t > w) {
                float q = std::ceil(t / w);
                q = q < 1.0f ? 1.0f : (q > 64.0f ? 64.0f : q);
                t = t / q;
            } else {
                t = t * std::floor(w / t);
            }
            f = t / u;
            float o = 4.0f * S * f / R;
            if (o >= 1.0f)
                std::snprintf(prefix, sizeof prefix, "%1.1fx:", o);
            else if (t > 1e-8f)
                std::snprintf(prefix, sizeof prefix, "1/%1.0fx:", 1.0f / o);
            else
                std::snprintf(prefix, sizeof prefix, "1/oox:");
        }
        std::snprintf(text, sizeof text, "%s%2.1fHz", prefix, f);
    } else if (disp & kDisplayMs) {
        std::snprintf(text, sizeof text, "%2.1fms", map(v));
    } else if (disp & kDisplayMsSquared) {
        std::snprintf(text, sizeof text, "%2.1fms", map(v * v));
    } else if (disp & kDisplayBeat) {
        float b = v;
        // Snaps to steps of 1 / dmax beat: with dmax = 4 and v = 0.3, floor(4.8) / 4 shows
        // 1.000beat. The test for 0 avoids a division by zero.
        if ((disp & kDisplayMapped) && dmax != 0.0f) b = std::floor(dmax * dmax * v) / dmax;
        std::snprintf(text, sizeof text, "%1.3fbeat", b);
    } else if (disp & kDisplayDb) {
        db(map(v), "%3.1fdB");
    } else if (disp & kDisplayHzOff) {
        float hz = map(v * v);
        if (hz < 0.06f)
            std::snprintf(text, sizeof text, "OFF");
        else
            std::snprintf(text, sizeof text, "%2.2fHz", hz);
    } else if (disp & kDisplayLevelOff) {
        float m = map(v);
        if (m >= dmax)
            std::snprintf(text, sizeof text, "OFF");
        else
            db(m * m_fVoiceContext[2], "%3.1fdB");
    } else if (disp & kDisplayHex) {
        // A value of 1 becomes 127 and shows as "0x7f R"; the suffix marks the top seven steps,
        // 121 to 127.
        int x = ClampedIndex(v * 127.0f + 0.5f, -2147483647, 2147483647);
        std::snprintf(text, sizeof text, "0x%x%s", (unsigned)x, x >= 121 && x <= 127 ? " R" : "");
    } else if (disp & kDisplayRatio) {
        // Runs from 1.05:1 at value 0 up to 21, as 2 to the power 8.643856 is about 400. The text
        // stops at 20.
        float r = std::pow(2.0f, v * 8.643856f) * 0.05f + 1.0f;
        std::snprintf(text, sizeof text, "%3.2f:1", r < 20.0f ? r : 20.0f);
    } else if (disp & kDisplayDbFine) {
        std::snprintf(text, sizeof text, "%2.2fdB", map(v));
    } else if (disp & kDisplayHzSweep) {
        float x = v < 1.0f ? v : 1.0f;
        // The power of two runs from 1 to about 1000, so the sweep ends at dmax and starts a
        // thousandth of the span above dmin.
        std::snprintf(text, sizeof text, "%2.1fHz", dmin + (dmax - dmin) * 0.001f * std::pow(2.0f, x * 9.965784f));
    } else if (disp & kDisplaySpeed) {
        if (v >= 1.0f) {
            // Value 1 is normal speed and each 1/31 above it adds one step: 2 shows 32.0x, and
            // below, 0 shows 1/32x. The upper limit is one short of the largest int because 1 is
            // added afterwards.
            int k = ClampedIndex(std::floor(31.0f * (v - 1.0f)), -2147483647, 2147483646) + 1;
            std::snprintf(text, sizeof text, "%1.1fx", (double)k);
        } else {
            int k = ClampedIndex(std::floor(31.0f * (1.0f - v)), -2147483647, 2147483646) + 1;
            if (k == 1)
                std::snprintf(text, sizeof text, "%1.1fx", 1.0);
            else
                std::snprintf(text, sizeof text, "1/%1.0fx", (double)k);
        }
    } else if (disp & kDisplayHzCorner) {
        float rate = (float)sampleRate;
        // At a sample rate of 48000 this shows about 22.1Hz for value 0 and about 5437Hz for value
        // 1.
        float a = 1.0f - 0.94f * v;
        std::snprintf(text, sizeof text, "%2.1fHz", rate / (a * a * 0.04530612f * rate + 1.0f));
    } else if (disp & kDisplayNote) {
        const char* note = GetNoteString(ClampedIndex(v, -1, 2147483647));
        std::snprintf(text, sizeof text, "%s", note ? note : "");
    } else if (disp & kDisplayCount) {
        std::snprintf(text, sizeof text, "%d$", ClampedIndex(v * dmax + dmin, -2147483647, 2147483647));
    } else if (disp & kDisplayCountSplit) {
        // Two straight pieces meet at value 1: below it the count runs from 0 to dmin, above it on
        // to dmax at value 2. With 16 and 64, a value of 1.5 shows 40.
        float c = v < 1.0f ? v * dmin : dmin + (v - 1.0f) * (dmax - dmin);
        std::snprintf(text, sizeof text, "%d$", ClampedIndex(c, -2147483647, 2147483647));
    } else if (disp & kDisplayFloat) {
        std::snprintf(text, sizeof text, "%3.3f", v * (dmax - dmin) + dmin);
    } else if (disp & kDisplayMapped) {
        std::snprintf(text, sizeof text, "%d", ClampedIndex(map(v), -2147483647, 2147483647));
    } else if (disp & kDisplayPitchDb) {
        // The scaled value is taken as a change around gain 1, so 0 shows 0.0dB.
        db(v * GetPitchRange() + 1.0f, "%3.1fdB");
    }

    if (parenthesised)
        std::snprintf(s_szValueText, sizeof s_szValueText, "(%s)", text);
    else
        std::snprintf(s_szValueText, sizeof s_szValueText, "%s", text);
    return s_szValueText;
}

// The order here is the format: version, value, automation index, source count, a name and amount
// per source, the flag word, then the optional fields. Load reads them in the same order, so a
// changed layout needs a new version number and a branch there.
void CParam::Save(CStorage* s)
{
    s->m_pszParam = m_pszName;
    s->m_iParamIndex++;
    float version = kParamVersion;
    s->WriteFloat(&version);
    float value = m_fValue;
    s->WriteFloat(&value);
    s->WriteInt(&m_iAutomationIndex);
    int count = m_iSourceCount < 0 ? 0 : (m_iSourceCount > kMaxModSources ? kMaxModSources : m_iSourceCount);
    s->WriteInt(&count);
    for (int i = 0; i < count; i++) {
        s->WriteString(m_szSources[i]);
        s->WriteFloat(&m_fAmounts[i]);
    }
    // Two bits hold one kind, so if several of these flags are set the first match wins and the
    // others are not stored.
    unsigned kind = (m_iFlags & kParamKindCode3) ? 3
        : (m_iFlags & kParamKindCode2)           ? 2
        : (m_iFlags & kParamMidiScale)           ? 1
                                                 : 0;
    // Bits 0 to 7 hold the modulation mode, 8 to 15 the second flags, 16 and 17 the kind, 18 and
    // 19 the edit side. The single bits above announce which optional fields follow.
    unsigned w = ((unsigned)m_iModMode & 0xFF) | (((unsigned)m_iFlags2 & 0xFF) << 8) | (kind << 16) |
        (((unsigned)m_iEditSide & 3) << 18);
    if (m_iFlags & kParamSplit) w |= 1u << 20;
    if (m_iFlags & kParamStereo) w |= 1u << 21;
    if (m_iFlags & kParamRangeIndex) w |= 1u << 22;
    if (m_iFlags & kParamPower) w |= 1u << 23;
    if (m_iFlags & kParamMidiAmounts) w |= 1u << 30;
    s->WriteUInt(&w);
    if (m_iFlags & kParamRangeIndex) s->WriteInt(&m_iRangeIndex);
    if (m_iFlags & kParamPower) s->WriteInt(&m_iPower);
    if (m_iFlags & kParamMidiAmounts) s->WriteInt(&m_iMidiAmounts);
    // Written for the same two flags that Load tests in the stored word, so writer and reader
    // agree on whether the field is there.
    if (m_iFlags & (kParamStereo | kParamSplit)) {
        float value2 = m_fValue2;
        s->WriteFloat(&value2);
    }
}

// Reads in stages and checks for failure after each, so a damaged chunk keeps what arrived whole
// and leaves later fields as they were. The parameter's own m_iFlags are not changed by the stored
// ones. The edit is counted even if nothing is taken.
void CParam::Load(CStorage* s)
{
    NoteParamEdited(this);
    s->m_pszParam = m_pszName;
    s->m_iParamIndex++;
    float version = 0.0f;
    s->ReadFloat(&version);
    // Written as a negated comparison so that a NaN version is rejected as well.
    if (!(version >= 1.0f)) return;   // unknown (or unreadable) format: the parameter keeps its state

    float value = 0.0f;
    int automation = -1;
    int countWord = 0;
    s->ReadFloat(&value);
    s->ReadInt(&automation);
    s->ReadInt(&countWord);
    if (s->ReadFailed()) return;   // a damaged header changes nothing
    if (!IsFinite(value)) value = m_fDefault;
    // An index outside the automation slots becomes -1, meaning none, so it cannot be used as an
    // array index later.
    if (automation < -1 || automation >= kAutomationSlots) automation = -1;
    m_iAutomationIndex = automation;
    // Both sides take the first value for now; a split parameter receives its own second value at
    // the end.
    m_fValue = m_fValue2 = value;
    m_fBaseValue = m_fBaseValue2 = value;

    // Sources beyond the 8 slots are read and dropped; a damaged list ends at the chunk.
    int stored = countWord & 0xFF;
    int kept = 0;
    for (int i = 0; i < stored; i++) {
        char name[256];
        s->ReadString(name, sizeof name);
        float amount = 1.0f;
        // Before version 1.1 no amounts were stored, and each source counts in full.
        if (version >= 1.1f) s->ReadFloat(&amount);
        if (s->ReadFailed()) break;
        if (!IsFinite(amount)) amount = 0.0f;
        if (i < kMaxModSources) {
            m_szSources.Set(i, name);
            m_fAmounts[i] = amount;
            // Only names are stored, so the box pointers stay null and the slots silent until they
            // are resolved.
            m_pSources[i] = nullptr;
            kept = i + 1;
        }
    }
    m_iSourceCount = kept;
    // Clears what the previous state left in the slots above, so no old source comes back when the
    // count grows.
    for (int i = kept; i < kMaxModSources; i++) {
        m_szSources.Clear(i);
        m_fAmounts[i] = 0.0f;
        m_pSources[i] = nullptr;
    }
    m_bModulated = HasSources() ? 1 : 0;

    unsigned w = 0;
    s->ReadUInt(&w);
    if (s->ReadFailed()) return;
    unsigned bits;
    int side;
    // The f suffix matters: 1.6f is slightly larger than the double 1.6, so a stored 1.6 would
    // fail the test against an unsuffixed literal.
    if (version <= 1.6f) {
        // In these versions the flags are split: their low 16 bits sit in the upper half of this
        // word and their high 16 bits in bits 8 to 23 of the count word. The edit side is in bits
        // 2 to 7.
        bits = ((w >> 16) & 0xFFFF) | ((((unsigned)countWord >> 8) & 0xFFFF) << 16);
        side = (int)((w >> 2) & 0x3F);
    } else {
        unsigned kind = (w >> 16) & 3;
        bits = kind == 1 ? kParamMidiScale : kind == 2 ? kParamKindCode2 : kind == 3 ? (unsigned)kParamKindCode3 : 0u;
        if (w & (1u << 22)) bits |= kParamRangeIndex;
        if (w & (1u << 23)) bits |= kParamPower;
        if (w & (1u << 30)) bits |= kParamMidiAmounts;
        if (w & (1u << 20)) bits |= kParamSplit;
        if (w & (1u << 21)) bits |= kParamStereo;
        side = (int)((w >> 18) & 3);
    }
    // SetValue knows sides 0, 1 and 2; anything else is taken as both sides together.
    if (side > 2) side = 0;
    m_iModMode = (int)(w & 3);
    m_iFlags2 = (int)((w >> 8) & 0xFF);

    // Starting from the present settings means that a field the chunk does not hold stays as it
    // is.
    int rangeIndex = m_iRangeIndex, power = m_iPower, amounts = m_iMidiAmounts;
    if (version == 1.2f) {
        // For version 1.2 the parameter's own flags decide which fields follow, not the stored
        // word; later versions go by the word.
        if ((m_iFlags & kParamOldFields) && (m_iFlags & kParamRangeIndex)) s->ReadInt(&rangeIndex);
        if ((m_iFlags & kParamOldFields) && (m_iFlags & kParamPower)) s->ReadInt(&power);
    } else if (version >= 1.3f) {
        if (bits & kParamRangeIndex) s->ReadInt(&rangeIndex);
        if (bits & kParamPower) s->ReadInt(&power);
    }
    if (version >= 1.5f && (bits & kParamMidiAmounts)) s->ReadInt(&amounts);
    float second = value;
    if (version >= 1.6f && (bits & (kParamStereo | kParamSplit))) s->ReadFloat(&second);
    if (s->ReadFailed()) return;   // the optional fields are taken only when all arrived
    // No option list has more entries than this; modules bound the index to their own list.
    // A parameter that keeps an MPE range choice in the upper 16 bits keeps them for its
    // module, which bounds that choice itself; only the option index below is bounded here.
    if (m_iFlags & kParamMpeRange) {
        // Only the lower half is reset when it is out of bounds: 0x30000 plus a bad index becomes
        // 0x30000, and the choice in the upper half survives.
        if ((rangeIndex & 0xFFFF) > kMaxRangeIndex) rangeIndex &= ~0xFFFF;
    } else if (rangeIndex < 0 || rangeIndex > kMaxRangeIndex) {
        rangeIndex = 0;
    }
    m_iRangeIndex = rangeIndex;
    m_iPower = power;
    m_iMidiAmounts = amounts;
    // Chunks older than 1.4 do not decide the option for range kinds 6 and 7; whatever was read is
    // replaced by a fixed index.
    if (version < 1.4f && (m_iFlags & kParamRangeIndex)) {
        if (m_iRangeKind == 7) m_iRangeIndex = 0;
        if (m_iRangeKind == 6) m_iRangeIndex = 1;
    }

    // The second value: its own for a split parameter, else the value.
    if (version >= 1.6f) {
        if (bits & kParamSplit) {
            m_iEditSide = (uint8_t)side;
            // If the second value is not finite, the one set from the first value stays in place.
            if (IsFinite(second)) m_fValue2 = second;
        } else {
            m_iEditSide = 0;
        }
    }
    // With edit side 0 the two sides move together, so they must be equal, even if the chunk held
    // a different second value.
    if (m_iEditSide == 0) m_fValue2 = m_fValue;
    m_fBaseValue = m_fValue;
    m_fBaseValue2 = m_fValue2;
}
