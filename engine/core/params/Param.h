#pragma once
// CParam: one parameter of a module. A value within a range with a default, optionally a
// second (right-channel) value, a display kind that turns the value into text with units,
// up to 8 modulation sources (boxes whose modules' outputs move the value per sample) with
// amounts, MIDI modulation by controller, pressure and velocity, and an optional external
// control signal. Once per block the module base asks for the parameter's signal; for a
// modulated parameter CParam::EvaluateModulation pulls the source modules and fills a
// per-sample value buffer.
//
// Panels write values and sources on the main thread without locking; the audio thread reads
// them once per block. The value words are relaxed atomics (RelaxedWord). Source lists change only under the patch-edit lock.
#include <atomic>
#include <cstdint>

#include "DisplayHandover.h"
#include "RelaxedWord.h"
#include "Storage.h"

class CBox;
class CMachine;
class CMidiEvents;
class CSignalBuffer;

// Parameter flag bits (m_iFlags). The low byte is the parameter kind; the other bits say
// what the base saves and what the parameter menu offers (ParamKinds.h has the menu's texts).
enum : unsigned {
    kParamKindMask = 0xFF,
    kParamKindSwitch = 4,   // kind 4: never modulated (switches and mode selectors)
    kParamMidiScale = 0x01,   // GetValue answers 0..127; saved kind code 1
    kParamKindCode2 = 0x04,   // saved kind code 2
    kParamKindCode3 = 0x08,   // saved kind code 3
    kParamModulatable = 0x10,   // the menu offers sources, modulation mode and "Show Mod"
    kParamLevel = 0x20,
    kParamRangeIndex = 0x40,   // the range index is saved; the menu offers the first option list
    kParamPower = 0x80,   // the power is saved; the pitch depth curve applies; the menu
    // offers the second option list
    kParamOldFields = 0x100,   // optional fields of the oldest stored format
    kParamNoMenu = 0x200,   // its choice box offers no parameter menu
    kParamOfferPitchbend = 0x400,   // option switch "Enable Pitchbend"
    kParamOfferTempoSync = 0x800,   // option switch "Tempo Sync"
    kParamOfferAnalog = 0x1000,   // option switch "Analog"
    kParamOfferLinear = 0x2000,   // option switch "Linear"
    kParamMidiAmounts = 0x4000,   // the MIDI amounts are saved; the menu offers "Expression"
    kParamOfferPhaseInitOnly = 0x8000,   // option switch "Phase Init Only"
    kParamOfferRandomPolyPhase = 0x10000,   // option switch "Random Poly Phase"
    kParamOfferConstantPower = 0x20000,   // option switch "Constant Power" ("Power Gain" on "Amp")
    kParamOfferAntiphase = 0x40000,   // option switch "Antiphase"
    kParamMpeRange = 0x80000,   // the upper 16 bits of the range index hold an MPE range choice
    kParamOfferPhaseOffset = 0x100000,   // option switch "Enable Phase Offset"
    kParamOfferAntiPhasing = 0x200000,   // option switch "Anti Phasing"
    kParamStereo = 0x800000,   // two values (left and right)
    kParamSplit = 0x1000000,   // the two values are edited and modulated apart

    // Combinations most rows use.
    kParamKnob = kParamModulatable | kParamMidiScale,   // a modulatable knob
    kParamStereoPair = kParamStereo | kParamSplit,   // left and right values, edited apart
};

// Display kinds (m_iDisplay); the first matching bit in GetValueText's order decides.
enum : int {
    kDisplayNone = -1,
    kDisplayHz = 0x1,
    kDisplayMs = 0x2,
    kDisplayDb = 0x4,
    kDisplayBeat = 0x8,
    kDisplayMapped = 0x10,
    kDisplayHzOff = 0x20,
    kDisplayLevelOff = 0x40,
    kDisplayHzFine = 0x80,
    kDisplayMsSquared = 0x100,
    kDisplayPitch = 0x200,
    kDisplaySigned = 0x400,
    kDisplayHex = 0x800,
    kDisplayRatio = 0x1000,
    kDisplayRate = 0x2000,
    kDisplayDbFine = 0x4000,
    kDisplayHzSweep = 0x8000,
    kDisplayHzCorner = 0x10000,
    kDisplayCount = 0x20000,
    kDisplayCountSplit = 0x40000,
    kDisplayPitchDb = 0x80000,
    kDisplaySpeed = 0x100000,
    kDisplayFloat = 0x200000,
    kDisplayNote = 0x400000,
};

constexpr int kMaxModSources = 8;
constexpr int kSourceNameSize = 30;
constexpr int kModBufferFrames = 256;
constexpr int kAutomationSlots = 128;   // host automation slots of a patch
constexpr int kMaxRangeIndex = 255;   // largest stored range (first option) index accepted

// The factor by which a parameter's value is shown and by which a depth link scales: the range
// scale times the pitch-range table entry of the range kind and index (1 for other kinds).
float PitchRangeFactor(int rangeKind, int rangeIndex);

// Truncates a float to an int within [lo, hi]; NaN gives lo. For every table index computed
// from a parameter value (pan, selectors, option lists).
int ClampedIndex(float x, int lo, int hi);
// The cosine/sine table index of a constant-power pan value: trunc(1024 pan + 1024) within 0..2048.
inline int PanTableIndex(float pan)
{
    return ClampedIndex(1024.0f * pan + 1024.0f, 0, 2048);
}

// The names of a parameter's modulation sources, one per slot (at most kSourceNameSize - 1
// characters each). They live out of line: most parameters have no source and voice clones
// never name one. The first name stored makes the block and clearing the last one frees it,
// both on the main thread (where the sources are edited); the render never reads the names.
class CSourceNames {
public:
    CSourceNames() = default;
    ~CSourceNames() { ClearAll(); }
    // The name in slot i; "" where none is stored or i is no slot.
    const char* operator[](int i) const { return m_pNames && i >= 0 && i < kMaxModSources ? m_pNames[i] : ""; }
    // Stores the text (cut to kSourceNameSize - 1 characters, null as "") in slot i; false
    // when i is no slot or memory is short (the slot then reads "").
    bool Set(int i, const char* text);
    void Clear(int i) { Set(i, ""); }
    void ClearAll();
    bool Allocated() const { return m_pNames != nullptr; }

private:
    char (*m_pNames)[kSourceNameSize] = nullptr;

    CSourceNames(const CSourceNames&) = delete;
    CSourceNames& operator=(const CSourceNames&) = delete;
};

class CParam : public CObj {
public:
    CParam();
    ~CParam() override;

    // Resets every field, sets names, flags (kept when -1; 0x800000 adds 0x1000000), range,
    // default and value, no sources, voice index -1, automation index -1, display kind -1.
    // Returns the default.
    float Init(const char* name, int flags, const char* longName, float min, float max, float def);

    void SetValue(float value);
    void SetSecondValue(float value);
    // The shown value (second value when split, stereo and edited on side 2); with flag 0x01
    // scaled to 0..127 (value x 127 / (max - min) + 0.5); truncated towards zero.
    int GetValue() const;
    // (value - min) / (max - min); an empty range yields 0, its minimum.
    float GetNormalizedValue() const;
    void ResetToCentre();

    // Slot -1 clears every source; otherwise stores box, amount and the box's name in the slot.
    void SetModSource(int slot, CBox* box, float amount);
    // Removes a named source, clears all with "none", else appends it with amount 1.0 (box
    // resolved later). Returns false when a ninth source is refused.
    bool ToggleModSource(const char* name);
    // Sets the modulated flag and the changed mark; with allocate, creates the modulation
    // buffer while the parameter can be modulated and frees it otherwise, and does the same for
    // the parameter of every voice clone of the owning module (a master's parameter only).
    // Allocating is for the main thread (under the patch-edit lock) and module set-up.
    void UpdateModBuffer(bool allocate = true);
    // Takes the master's modulation state and values. The voice clones do this on the audio
    // thread every block without allocate: their buffers were made where the master's changed.
    void CopyFrom(const CParam* source, bool allocate);
    // Creates (present) or frees the modulation buffer; nothing when it is so already.
    void SetModBufferPresent(bool present);
    // Whether CopyFrom would take over nothing new from source: every field it copies is
    // already equal, bit for bit (the voice count aside, which the evaluation sets itself).
    bool SameValuesAs(const CParam* source) const;
    // Whether GetParamSignal takes the plain value: no sources, no external control signal
    // and, when the block's events are passed, no MIDI amounts.
    bool IsPlain(bool withEvents) const
    {
        return !HasSources() && !ControlOn() && !(withEvents && (m_iEventBits & 1) && m_iMidiAmounts != 0);
    }
    void SetSourceTag(int tag);
    void SetSourceSignals(CSignalBuffer* pitch, bool hasPitch, CSignalBuffer* trigger, bool hasTrigger,
                          int voiceNumber);
    // Pulls every source module for n frames into out[0..count); returns whether all were
    // silent (or absent).
    bool PullModSources(CSignalBuffer** out, int n);
    // The value as text with its unit in a shared static buffer (valid until the next call).
    const char* GetValueText(bool parenthesised = false);
    // The block's per-sample values, or null when the plain value applies.
    CSignalBuffer* EvaluateModulation(int n, CMidiEvents* events, bool eventFlag, bool noDefault, bool control,
                                      bool stereo);
    // Writes the per-sample MIDI offset into buffer; false when nothing was written.
    bool ApplyMidiModulation(CMidiEvents* events, CSignalBuffer* buffer, int n, float value);
    // The modulation view never reads the buffer the render writes: each evaluation that wrote
    // it hands the block over through a display snapshot (DisplaySnapshot.h), which the view
    // takes and draws from. Render thread (end of EvaluateModulation): the block handed over
    // when the view has made the snapshot, else nothing.
    void PublishModulation();
    // Main thread: the newest block handed over, in the snapshot's view (unchanged while none
    // is new); the snapshot is made on the first call. Null when memory is short.
    CSignalBuffer* ShownModulation();

    void Save(CStorage* storage) override;
    void Load(CStorage* storage) override;

    // Helpers of the above.
    void RequestRefresh() { m_bRefreshRequest.store(1, std::memory_order_relaxed); }
    bool RefreshRequested() const { return m_bRefreshRequest.load(std::memory_order_relaxed) != 0; }
    void ClearRefreshRequest() { m_bRefreshRequest.store(0, std::memory_order_relaxed); }
    bool IsSwitch() const { return (m_iFlags & kParamKindMask) == kParamKindSwitch; }
    bool HasSources() const { return m_iSourceCount > 0 && !IsSwitch(); }
    bool ControlOn() const { return m_bHasControl && m_pControl; }
    // Sources, MIDI modulation or an external control can move the value: the parameter
    // keeps a modulation buffer.
    bool CanModulate() const { return HasSources() || (m_iEventBits & 1) || ControlOn(); }
    // A parameter linked to an automation slot keeps its buffer too: a sub-patch hands the
    // slot's targets its control signal on the audio thread, the first time in whatever block
    // the control starts to move.
    bool KeepsModBuffer() const { return CanModulate() || m_bHasControl; }
    bool IsSplitStereo() const { return (m_iFlags & kParamSplit) && m_bStereo; }
    float ShownValue() const { return IsSplitStereo() && m_iEditSide == 2 ? m_fValue2 : m_fValue; }
    float GetPitchRange() const { return m_fRangeScale * PitchRangeFactor(m_iRangeKind, m_iRangeIndex); }
    // The selected module of source slot i, or its clone for this parameter's voice; null when absent.
    CMachine* SourceMachine(int i) const;

    const char* m_pszName;
    int m_iRangeIndex;   // first option index: pitch range, time range, curve ...
    int m_iRangeLimit;   // entries of the option list the menu offers (0 = all)
    float m_fRangeFactor;
    float m_fRangeScale;   // 1.0
    int m_iRangeKind;   // first option kind
    int m_iUnits;   // second option kind
    int m_iUnisonMark;   // set to 2 by "Unison" on its "Vol" and "Phase"
    float m_fDepth;   // modulation depth (1.0)
    int m_iPower;   // second option index: display power and depth curve
    CParam* m_pDepthParam;   // a parameter of the same module scaling this one's modulation depth
    const char* m_pszLongName;
    const char* m_pszText;   // value text of display kind -1
    // The display kind and range: modules move them while they render (a time range that
    // follows the tempo) and the editor shows them.
    RelaxedWord<int> m_iDisplay;
    RelaxedWord<float> m_fDisplayMin, m_fDisplayMax;
    CMachine* m_pMachine;   // owning module, converts frequency values (slot 4)
    CSignalBuffer* m_pControl;   // external control signal added to the modulation
    int m_iControlWord;
    unsigned m_iFlags;
    float m_fMin, m_fMax;
    float m_fDefault;
    float m_fCentre;
    float m_fHalfRange;
    CSignalBuffer* m_pModBuffer;   // the render's: EvaluateModulation writes it
    // What the modulation view draws of it (ShownModulation, PublishModulation); lives as long
    // as the parameter.
    CDisplayHandover m_ModHandover;
    int m_iVoiceIndex;   // -1 master, else the clone index
    int m_iVoiceCount;   // voice count of the module's master (to pull source clones)
    uint8_t m_bModulated;   // has sources and a kind other than 4
    int m_iAutomationIndex;   // host automation slot, -1 none
    RelaxedWord<uint8_t> m_bChanged, m_bValueChanged;
    uint8_t m_bClamp;   // modulated values are clamped to the range
    RelaxedWord<float> m_fVoiceContext[3];   // copied from the module: two floats (0) and the level factor (0.15)
    RelaxedWord<uint8_t> m_bStereo;   // the owning module's output has two channels (set every block)
    uint8_t m_bUserEdit;   // the user holds the control (two user-edit flags)
    // A control of the editor set the value since the last report (the editor writes it; the
    // render reads it to choose its steady path).
    std::atomic<uint8_t> m_bUserChanged;
    uint8_t m_bHasControl;   // assigned to an automation slot: its control signal applies
    uint8_t m_bAutomationOwn;   // the own parameter of an automation slot
    // Set where the value changes from outside the panels (host automation, MIDI, an
    // automation slot, a reset to the default or the centre, a load), possibly on the audio
    // thread; the controls read and clear it on the main thread. Never saved.
    std::atomic<uint8_t> m_bRefreshRequest;
    uint8_t m_iEventBits;   // bit 0: reacts to MIDI events
    uint8_t m_iEditSide;   // 0 both values, 1 the value, 2 the second value
    uint32_t m_iMidiState;   // latest MIDI values: controller 1, pressure, velocity, controller 74
    int32_t m_iMidiAmounts;   // four signed 8-bit amounts in the same byte order
    int m_iSourceVoice;   // the voice number received with the trigger signals
    CBox* m_pSources[kMaxModSources];
    CSourceNames m_szSources;   // the sources' box names (main thread only)
    float m_fAmounts[kMaxModSources];
    int m_iSourceCount;
    // The editor and the host write these while the render reads them: relaxed words.
    RelaxedWord<float> m_fBaseValue, m_fBaseValue2;   // the values shown while modulated
    RelaxedWord<float> m_fValue, m_fValue2;
    RelaxedWord<uint8_t> m_bOffset;   // the buffer holds offsets (no-default evaluation; the view reads it)
    uint8_t m_bNoDefault;   // of the last evaluation
    int m_iModMode;   // 0 linear, 1 range-relative
    int m_iFlags2;   // option byte toggled by the patch window's parameter menu
    int m_iFlags2Default;   // -1 until the module appends the parameter
    float m_fExpKey, m_fExpValue;   // memo of the fast power of two kept by pitch modules
    uint8_t m_bShowModulation;   // 0 or 2: the knob shows the modulated value on its ring
    uint8_t m_bQuietRefresh;   // the next refresh shows the value without notifying the panel
    CMachine* m_pOwner;   // the module whose list holds the parameter (CMachine::AddParam), or null
    // The change mark of the copies the voice clones take (CMachine::CopyMasterParams). A
    // master's mark names the values it held when a clone last copied them in full (0: none,
    // or changed since), with that clone's voice index and the block in which the master was
    // last compared with that clone; a clone's mark is the master's mark of the values it holds.
    // Marks are unique across all parameters.
    uint64_t m_iCopyMark;
    int64_t m_lCopyCheckBlock;
    uint64_t m_iCopiedMark;
    int m_iCopyHolder;

private:
    void ClearFields();
    void UpdateBaseValues();
    // The same parameter of each voice clone of the owning master gets its buffer made or freed.
    void MatchVoiceModBuffers(bool present);
    uint8_t m_bEvaluating;   // guards a depth link that would lead back to this parameter

    CParam(const CParam&) = delete;
    CParam& operator=(const CParam&) = delete;
};
