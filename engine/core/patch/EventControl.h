#pragma once
// CEventControl: one of a patch's 128 automation slots. Slot i is host parameter i and one
// control of the control panel. A slot drives any number of module parameters (its targets)
// through a sub-range [lo, hi] of their travel, and can be bound to a MIDI controller
// (0..127) or to pitch bend (128). Its own parameter holds the slot's normalised value 0..1,
// the value the host sees. Its names follow its targets' names unless the user named it.
//
// CMidiControlMap is the patch's side of the binding: the map from controllers to slots, the
// slot waiting for MIDI learn and the last completed learn.
//
// SetControlValue runs on the audio thread for MIDI and host automation (KSynth hands a write
// from another thread to the next block) and on the main thread for knobs, both at once on the
// same slot (each target's value is a relaxed word: the later write stands). The re-entry guard
// (ReentryGuard) is per thread: a call that comes back into the same slot from within its own
// call on the same thread returns at once, and neither thread turns away the other's call. The
// range and the names, which the render and a host's threads read (SetControlValue,
// KSynth::GetParameterName, GetParameter), change only while the render and the host's reads
// are held off: the patch-edit scope or a load.
#include <cstdint>

#include "Param.h"

constexpr int kMaxControlTargets = 128;
constexpr int kControlShortNameSize = 25;   // 20 characters, "+", terminator
constexpr int kControlLongNameSize = 103;   // 100 characters, "+", terminator
constexpr int kControlShortNameChars = 20;
constexpr int kControlLongNameChars = 100;
constexpr int kPitchBendControl = 128;   // the controller number of pitch bend

class CEventControl {
public:
    CEventControl();
    virtual ~CEventControl();

    // The re-entry guard of SetControlValue, which holds one for its slot while it moves the
    // targets: while a guard for a slot is open on a thread, that slot's SetControlValue on the
    // same thread returns at once (moving nothing). Calls on other threads and calls of other
    // slots go through. Guards nest; each closes in the reverse order of opening.
    class ReentryGuard {
    public:
        explicit ReentryGuard(const CEventControl* slot);
        ~ReentryGuard();
        ReentryGuard(const ReentryGuard&) = delete;
        ReentryGuard& operator=(const ReentryGuard&) = delete;
        // Whether a guard for the slot is open on the calling thread.
        static bool Held(const CEventControl* slot);

    private:
        const CEventControl* m_pSlot;
        const ReentryGuard* m_pOuter;
    };

    // Makes the own parameter the host parameter of slot `index` (automation index, control
    // and changed marks set).
    void InitSlot(int index);

    // Moves every target to lo + (hi - lo) x of its travel and the own parameter (unless it is
    // `except`) to x. Targets unlinked elsewhere (automation index -1) are passed over and stay
    // listed (the audio thread calls this: it never edits the list); targets the user holds are
    // skipped. Switch and selector targets (kind 4) take xSwitch instead, so
    // that a MIDI value can reach their top. Returns the last value given to a parameter.
    float SetControlValue(float x, CParam* except, float xSwitch);
    float SetControlValue(float x, CParam* except = nullptr) { return SetControlValue(x, except, x); }
    // Appends a target (at most 128) and links it to slot number `slot`. False when refused.
    bool AddControlLink(int slot, CParam* param);
    void RemoveTarget(CParam* param);
    void RemoveTargetAt(int index);
    // Drops the targets unlinked elsewhere (automation index -1); a slot left without targets
    // is cleared. Main thread, with the render held off (the patch-edit lock or a load).
    void PruneUnlinked();
    // No targets, empty short name, no controller, no custom name, range 0..1.
    void Clear();
    void UpdateControlName();
    // A non-empty name becomes the custom name; an empty one returns to the targets' names.
    void RenameControl(const char* name);
    // Sets the own value from the first target's position within the range; returns it
    // (0.5 without targets, and nothing changes).
    float ApplyLinkedControl();

    CParam* m_pTargets[kMaxControlTargets];   // not owned
    int m_iTargetCount;
    CParam* m_pParam;   // own parameter (owned), 0..1
    char m_szShortName[kControlShortNameSize];
    char m_szLongName[kControlLongNameSize];
    int m_iController;   // -1, 0..127, or 128 for pitch bend
    uint8_t m_bCustomName;
    float m_fRangeMin, m_fRangeMax;   // lo and hi

private:
    CEventControl(const CEventControl&) = delete;
    CEventControl& operator=(const CEventControl&) = delete;
};

constexpr int kControllerMapSize = 256;

class CMidiControlMap {
public:
    CMidiControlMap();

    // Every entry -1, no learn pending, nothing learned.
    void Reset();
    // Binds slot (or, with -1, nothing) to a controller: the slot's assigned controller
    // becomes `controller`; -1 clears the first map entry that holds the slot, otherwise
    // map[controller] = slot. With store, the binding of slots 0..31 is posted to the
    // settings ("MidiControl%02d"); the settings file is written later on a non-audio
    // thread, never here. Slots outside 0..127 (other than -1) and controllers outside
    // -1..128 change nothing.
    void SetMidiControl(CEventControl* slots, int slot, int controller, bool store);
    // One channel message of the block: status 0 and controller 123 on the first channel are
    // ignored; a controller or pitch-bend message completes a pending MIDI learn and then
    // drives its slot with value / 128 (pitch bend: 14-bit value / 16384). Switch targets
    // take value / 127 (16383 for pitch bend), so the top value turns them on.
    void HandleMessage(CEventControl* slots, uint8_t status, uint8_t data1, uint8_t data2);
    // Starts MIDI learn for a slot (-1 ends it).
    void Learn(int slot) { m_iLearnSlot = slot >= -1 && slot < kAutomationSlots ? slot : -1; }

    int m_iMap[kControllerMapSize];   // slot of controller c (0..127) and of pitch bend (128)
    int m_iLearnSlot;   // the slot waiting for MIDI learn, -1 none
    int m_iLastLearned;   // (slot << 16) | controller of the last learn
};
