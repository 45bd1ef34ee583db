#pragma once
// CPatchComponent: the editor panel of both sub-patch module types ("SubPatch"). It shows the
// module's display, four knobs (eight with "Adv") for the module's control parameters, which
// take the names and ranges of the selected inner patch's first automation controls, the LEDs
// "Edit", "Control" and "Adv", the "patch" selector of the slots and, while "Edit" is on, the
// buttons "Edit", "Load", "Rename", "Clear", "Add" and "Remove".
//
// The buttons only set a pending flag; the next idle tick (PollMachine) runs at most one of
// them, outside the mouse handling, so that dialogs, the patch-edit lock and slot changes never
// run inside a control's own handler. Switching "Edit" or "Adv" rebuilds the panel on the next
// idle tick for the same reason (the LED that reported would otherwise be deleted under its own
// mouse handler). Main thread only.
#include <cstdint>

#include "PatchEdit.h"
#include "PatchMachine.h"
#include "gui/Component.h"

class CHostForm;
class CFrame;
class CInstrumentWindowComponent;

// Command ids of the panel's controls.
enum : uint32_t {
    kSubPatchKnobFirst = 6001,   // 6001-6008
    kSubPatchSelector = 6021,
    kSubPatchEditButton = 6151,
    kSubPatchLoadButton = 6152,
    kSubPatchRenameButton = 6153,
    kSubPatchClearButton = 6154,
    kSubPatchAddButton = 6155,
    kSubPatchRemoveButton = 6156,
    kSubPatchEditLed = 6157,
    kSubPatchControlLed = 6158,
    kSubPatchAdvLed = 6159,
};

// The slot names the selector lists: copies, so that no list item points into a box that a
// slot edit deletes.
constexpr int kSubPatchNameCopySize = 32;
// The longest patch name a rename keeps.
constexpr int kSubPatchRenameLength = 29;

class CPatchComponent : public CStandardComponent {
public:
    CPatchComponent();
    // Clears the patch window's sub-patch target when it is this panel's frame and hides the
    // patch browser.
    ~CPatchComponent() override;

    DECLARE_MESSAGE_MAP()

    const char* GetTypeName() override { return "SubPatch"; }
    int OnCallback(int id, int value) override;
    void CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame) override;
    void AttachMachine() override;
    void OnIdle() override;
    void PollMachine() override;
    void OnSwitchCommand(uint32_t id) override;
    void OnPatchSelector();

    // The selected slot's inner patch shown in the patch window (the deferred "Edit").
    void EnterSubPatch();
    // Brings the panel in line with the module: the selected slot, the knob names and ranges
    // when the slots changed (through the edit verb), the selector's list when it is dirty.
    void UpdatePanel();
    // The edit verbs on the module's owner patch (through the patch window's scope when the
    // panel sits on one).
    CPatchEdit Edit() const;

    // The patch window when the panel sits on one (null on a bare canvas).
    CInstrumentWindowComponent* Window() const;

    CPatchMachine* m_pPatchMachine;
    int m_iLayoutY;
    int m_iLoadMarker;   // -1 once "Load" ran
    uint8_t m_bPendingEdit, m_bPendingLoad, m_bPendingRename, m_bPendingClear, m_bPendingAdd, m_bPendingRemove;
    uint8_t m_bPatchChanged;   // the selector changed the "Patch" value
    uint8_t m_bListDirty;   // the selector's items must be rebuilt
    uint8_t m_bRebuildPending;   // "Edit" or "Adv" switched: the frame rebuilds the panel
    int m_iKnobCount;
    char m_szSlotNames[kSubPatchSlots][kSubPatchNameCopySize];

private:
    // One pending command; slot changes go through the edit verbs.
    // Each after its question, which may be answered after the call.
    enum SlotEdit { kSlotClear, kSlotRemove };   // of the selected slot, asked with AskSlotEdit
    void AskSlotEdit(SlotEdit edit, const char* question);
    static void SlotEditAnswered(CHostForm& form, bool answered);
    void RunAdd();
    void RunRename();
    static void RenameAnswered(CHostForm& form, bool answered);
    void RunLoad();
    void RebuildList();
    // Selects a slot through the edit verb and shows its controls.
    void SetSelected(int slot);
    // The knob captions and the lights drawn again after the controls changed.
    void ShowControls();
};
