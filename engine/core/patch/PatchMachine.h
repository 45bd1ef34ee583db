#pragma once
// The sub-patch module: runs an inner patch as one module of the outer one. It holds up to 8
// slots (each a CInstrumentBox with its patch), of which the "Patch" parameter selects one.
// Its eight control parameters drive the inner patch's automation slots 0..7; its input goes
// to the inner patch's "Input" modules; the inner Output module's block is its output.
//
// Programs have nesting level 0; a sub-patch module creates inner patches only while its owner
// patch's level is 1 or less, so sub-patches nest at most two deep. Beyond that a module
// renders silence and the inner patches stored for it are read and dropped.
#include <cstdint>

#include "EventControl.h"
#include "Machine.h"

class CInstrumentBox;

constexpr int kSubPatchSlots = 8;
constexpr int kSubPatchControls = 8;
constexpr int kSubPatchVersion = 2;

class CPatchMachine : public CMachine {
public:
    CPatchMachine();
    ~CPatchMachine() override;

    void Save(CStorage* storage) override;
    void Load(CStorage* storage) override;
    void Reset() override;
    void CopyParams(CMachine* other) override;
    void InitVoice(CMachine* master, int voiceIndex) override;
    void SetVoiceCount(int n) override;
    CMachine* CreateVoice(CMachine* master, int voiceIndex) override;
    void MakeVoicesAhead(CVoicesAhead& walk, int n, bool movable) override;
    CSignalBuffer* GetData(int n) override;

    // Puts a new default patch into slot i unless it holds one or the nesting limit forbids.
    void CreateBox(int slot);
    // The selected slot from the "Patch" value, kept within the slots; creates its patch
    // (masters only).
    void UpdateSelectedPatch();
    // The slot the "Patch" value selects, kept within the slots; writes nothing (the render
    // writes the selection memo, so the main thread asks this outside the patch-edit scope).
    int SelectedSlot() const;
    // Replaces the box of a slot (the old one is deleted); the clones follow.
    void SetSlotBox(int slot, CInstrumentBox* box);
    CInstrumentBox* GetSlotBox(int slot) const;
    int GetSlotCount() const { return m_iSlotCount; }
    // Sets the number of slots (1..8); boxes of slots beyond it are deleted.
    void SetSlotCount(int count);
    // The nesting level of the owner patch (0 without an owner).
    int OwnerLevel() const;
    // Gives every voice clone the master's slots and slot count.
    void ShareSlots();
    // Slot edits of the sub-patch panel, run on the main thread under the patch-edit lock; each
    // sets m_bChanged. An index outside the slots does nothing (false).
    // A fresh default patch in place of the slot's.
    bool ClearSlot(int slot);
    // Deletes the slot; the later ones move down. The only slot is cleared instead.
    bool RemoveSlot(int slot);
    // A new slot with a default patch after `slot` (the later ones move up); false at 8 slots.
    bool AddSlot(int slot);
    // Whether the module (or a sub-patch module among the box's candidates) read a damaged
    // inner patch during the last Load.
    static bool AnyLoadFailed(CBox* box);

    CParam* m_pControls[kSubPatchControls];
    CParam* m_pControl;   // "Control"
    CParam* m_pPatch;   // "Patch"
    CParam* m_pEdit;   // "Edit"
    CParam* m_pAdv;   // "Adv"
    CInstrumentBox* m_pSlots[kSubPatchSlots];   // owned by the master; clones share them
    int m_iSlotCount;
    float m_fControlValues[kSubPatchControls];
    int m_iSelected;   // selected-slot memo, -1
    uint8_t m_bChanged;   // read and cleared by the sub-patch panel
    uint8_t m_bLoadFailed;
    // The control parameters' own name texts (copied from the inner patch's slots, so that
    // they stay valid whatever happens to the inner patch).
    char m_szControlShort[kSubPatchControls][kControlShortNameSize];
    char m_szControlLong[kSubPatchControls][kControlLongNameSize];

protected:
    // The inner patch a new slot holds: an empty one with an Output box (generator type), or
    // "Input" into the Output box.
    void FillNewSlot(CInstrument* patch);
    void LoadSlot(CStorage* storage, int slot);
};

class CPatchMachineGenerator : public CPatchMachine {
public:
    CPatchMachineGenerator();
};

class CPatchMachineEffect : public CPatchMachine {
public:
    CPatchMachineEffect();
};

// The module's eight controls take the names and ranges of the first eight automation slots
// of the box's patch (the names as copies), and with values also their values.
void CopyControlParams(CMachine* machine, CInstrumentBox* box, bool withValues);
