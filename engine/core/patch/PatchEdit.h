#pragma once
// The patch's edit verbs: every change of a patch's box lists, wires, modulation sources,
// automation links and sub-patch slots that the editor, the patch script and the tools make
// goes through CPatchEdit. Each verb runs inside one CPatchEditScope:
//
//   enter: the engine's busy counter and the gate's edit counter raised (no new process call
//          enters), the audio-busy word drained to 0 (the call in flight has left), the patch
//          marked as being edited, the engine lock word taken (or joined when an enclosing
//          edit or load holds it);
//   leave: the same undone in reverse order; then the host learns that the plug-in's state
//          changed (KSynth::NoteEdit) and the patch's edit counter goes up once, with those of
//          the patches that hold it through sub-patch modules.
//
// The audio thread raises the audio-busy word of the gate around each process call
// (KSynth::LockGUI) and asks IsBusy, which reads the gate's edit counter, afterwards. Without
// a gate (a bare patch in a tool or a test) no render runs beside the edit and only the
// patch's mark, the lock word and the counters are kept.
//
// A verb answers with a CPatchChange: the boxes it added and removed and whether wires
// changed. A removed box is out of the patch when the verb returns, but lives on in the record
// until the record goes, so that a view can first let go of what shows it.
// Main thread only.
#include <atomic>
#include <cstdint>

class CBox;
class CInstrument;
class CMachine;
class CParam;
class CPatchMachine;
class CStorage;
class KSynth;

class CPatchEditGate {
public:
    CPatchEditGate() = default;
    virtual ~CPatchEditGate() = default;
    // Marks (or unmarks) the patch the render must leave alone; the default sets the patch's
    // lock word.
    virtual void MarkEditing(CInstrument* patch, bool on);

    std::atomic<int> m_iAudioBusy{0};   // raised by the audio thread around each process call
    std::atomic<int> m_iEditCounter{0};   // edits under way; the render stays out while not 0

private:
    CPatchEditGate(const CPatchEditGate&) = delete;
    CPatchEditGate& operator=(const CPatchEditGate&) = delete;
};

// The two halves of the scope, for callers whose edit spans more than one function.
void PatchEditEnter(KSynth* synth, CPatchEditGate* gate, CInstrument* patch, bool take, bool editing);
// edited = false for a load: the host learns of it as a program change, not as an edit.
void PatchEditLeave(KSynth* synth, CPatchEditGate* gate, CInstrument* patch, bool release, bool editing, bool edited);
// The report of one edit: the host's "state changed" and the edit counters of the patch and
// of every patch that holds it through a sub-patch module.
void NotePatchChanged(KSynth* synth, CInstrument* patch);

class CPatchEditScope {
public:
    CPatchEditScope(KSynth* synth, CPatchEditGate* gate, CInstrument* patch);
    ~CPatchEditScope();
    // Leaves without the report (the verb found nothing to change).
    void Unchanged() { m_bEdited = false; }
    // Leaves with the patches' edit counters raised but no "state changed" for the host (what
    // changed is worked out from the stored patch).
    void NoHostReport() { m_bReportHost = false; }

private:
    KSynth* m_pSynth;
    CPatchEditGate* m_pGate;
    CInstrument* m_pPatch;
    bool m_bEdited;
    bool m_bReportHost;

    CPatchEditScope(const CPatchEditScope&) = delete;
    CPatchEditScope& operator=(const CPatchEditScope&) = delete;
};

constexpr int kPatchChangeBoxes = 2;

// What a verb did. m_iResult is the verb's own answer (see each verb).
class CPatchChange {
public:
    CPatchChange();
    // Deletes the removed boxes.
    ~CPatchChange();
    void Added(CBox* box);
    void Removed(CBox* box);
    void Moved(CBox* box);

    CBox* m_pAdded[kPatchChangeBoxes];
    int m_iAdded;
    CBox* m_pRemoved[kPatchChangeBoxes];   // out of the patch, owned by the record
    int m_iRemoved;
    CBox* m_pMoved[kPatchChangeBoxes];   // boxes whose position changed
    int m_iMoved;
    bool m_bRewired;
    int m_iResult;

private:
    CPatchChange(const CPatchChange&) = delete;
    CPatchChange& operator=(const CPatchChange&) = delete;
};

// Answers of LinkControl.
enum : int { kLinkDone = 0, kLinkSlotFull = 1, kLinkRefused = 2 };

class CPatchEdit {
public:
    explicit CPatchEdit(CInstrument* patch, KSynth* synth = nullptr, CPatchEditGate* gate = nullptr)
        : m_pPatch(patch), m_pSynth(synth), m_pGate(gate)
    {
    }
    CInstrument* Patch() const { return m_pPatch; }

    // --- Wires.
    // Connects source to target (by name) with the amount, or takes the input away when the
    // target has it already; a stereo source makes a target that may choose stereo. Result:
    // ConnectByName's answer (0 when a full input list refused it).
    void ConnectInput(const char* target, const char* source, float amount, CPatchChange* change);
    // The same without the stereo choice (the patch builders: scripts, patchtool).
    void Connect(const char* target, const char* source, float amount, CPatchChange* change);
    // CBox::Connect: adds the source with the amount, or takes it away when the target has it.
    // Result 1 when the list changed.
    void ToggleInput(CBox* target, CBox* source, float amount, CPatchChange* change);
    // The box keeps no input.
    void ClearInputs(CBox* box, CPatchChange* change);
    // Adds the source to the parameter's modulation sources or takes it away; result 0 when a
    // full list refused it. box is the box whose modulation is resolved again.
    void ToggleModSource(CParam* param, CBox* box, const char* source, CPatchChange* change);
    // The same, and the last source left after the toggle gets the depth. Result 1 when the
    // source was added.
    void ToggleModSourceDepth(CParam* param, CBox* box, const char* source, float depth, CPatchChange* change);
    // Takes one wire away: a modulation wire (param set) or an audio input.
    void RemoveWire(CBox* box, CBox* source, CParam* param, CPatchChange* change);
    // The amount of an audio input, or of a modulation source (param set).
    void SetWireAmount(CBox* box, CBox* source, CParam* param, float amount, CPatchChange* change);

    // --- Parameters.
    // A knob of a panel moves to another parameter of its module (a mode switch that changes
    // which parameter plays): target takes the source's modulation sources with their amounts,
    // the source's value mapped from the source's range into its own, and for a split target
    // the second value, the stereo state (only from a split stereo source) and the edited side;
    // the source's automation slot moves to the target and the source gives it up. The source
    // keeps its value and sources. Both are marked changed. Result 1 when copied (two different
    // parameters).
    void CopyParamSettings(CParam* target, CParam* source, CPatchChange* change);

    // --- Boxes.
    // Empties the patch, its Output box too (a patch script's program before the script names
    // its boxes).
    void ClearPatch(CPatchChange* change);
    // A box of the category word ("Output" too) as the patch builders add it: the module type
    // named selected when the box offers it, nothing else changed. Added to the record;
    // result 0 when the category is full.
    void AddBox(const char* category, const char* type, CPatchChange* change);
    // A new, unconnected box of the category word ("Generator" ...): the module type named
    // (none or unknown: the first), stereo when asked. Added to the record; result 0, and no
    // box, for a full category.
    void AddNewBox(const char* category, const char* type, bool stereo, CPatchChange* change);
    // Deletes a box (not the Output box): out of every input list and modulation source, its
    // own inputs cleared, out of the patch. The box is handed to the record.
    void DeleteBox(CBox* box, CPatchChange* change);
    // "Remove Unused" of one box: it goes (into the record) and its inputs feed what it fed.
    // inputs (16 entries) and fed (fedCapacity, at least every box's inputs) are the caller's
    // scratch lists.
    void RemoveJoiningInputs(CBox* box, CBox** inputs, CBox** fed, int fedCapacity, CPatchChange* change);
    // An unconnected copy of the box one cell right and down (x, y given by the caller): the
    // same module, its settings and display flags. Result 0, and no box, for a full category.
    void CloneBox(CBox* box, int x, int y, CPatchChange* change);

    // Bypass: the box goes (into the record) and its inputs feed what it fed, the amounts
    // multiplied; its modulation targets take its inputs as sources.
    void BypassBox(CBox* box, CPatchChange* change);
    // Replace: box (new, unconnected, of the patch) takes old's place: its inputs, every input
    // list and modulation source that named old; a stereo input makes it stereo when it may be.
    // old leaves the patch into the record.
    void ReplaceBox(CBox* old, CBox* box, CPatchChange* change);
    // Swaps the box with the first box it takes from (backward) or the first box it feeds
    // (forward, not the Output box): the two change places in the chain and on the canvas
    // (both in the record's moved boxes). Result 1 when they swapped.
    void SwapBox(CBox* box, bool backward, CPatchChange* change);
    // A new, unconnected box goes ahead of target: it takes target's inputs with their
    // amounts and feeds target; a stereo input makes it stereo when it may be. Result 1.
    void InsertAhead(CBox* box, CBox* target, CPatchChange* change);
    // A new box goes into the wire from source to `to` (an audio input, or the modulation of
    // param). Result 1 when the wire is of the patch.
    void InsertIntoWire(CBox* box, CBox* to, CBox* source, CParam* param, CPatchChange* change);

    // The title bar's module switch: the box selects its candidate `row`, is enabled or not
    // and keeps only the two lowest of its mode bits; a module without the stereo choice
    // leaves it mono. A filter box switched between two modules of a family that carries its
    // settings (the resonant filters, ModuleCarry.h) keeps them. Result 1 when the module
    // changed; a row that is the selected one or names no candidate changes nothing.
    void SwitchModule(CBox* box, int row, bool enabled, CPatchChange* change);

    // A module preset (exactly what the module's Save writes) loaded into the module: every
    // parameter keeps the modulation sources, their names and amounts it has in the patch.
    // A damaged preset (the file's error mark set by the load) leaves the module as backup
    // holds it (what its Save wrote before). Result 1 when the preset was loaded.
    void LoadModulePreset(CMachine* module, CStorage* file, CStorage* backup, CPatchChange* change);

    // --- Automation slots.
    // Links the parameter to slot (0..127), or unlinks it from every slot (slot -1). Result
    // kLinkSlotFull when the slot has its maximum of links (nothing changes).
    void LinkControl(CParam* param, int slot, CPatchChange* change);
    // Unlinks every parameter of the patch linked to slot.
    void UnlinkSlot(int slot, CPatchChange* change);
    // Drops the targets of every slot that were unlinked elsewhere; takes the scope only when
    // there is one.
    void PruneControlLinks();

    // --- Sub-patch modules (the "SubPatch" panel).
    // The selected slot from the "Patch" value, its range and the eight controls' names and
    // ranges from the selected inner patch; with `attach` also the "Patch" value within the
    // slots. Clears the module's changed mark. Result 1.
    void SyncSubPatch(CPatchMachine* module, bool attach, CPatchChange* change);
    // Selects a slot (kept within the slots) and syncs as above.
    void SelectSubPatchSlot(CPatchMachine* module, int slot, CPatchChange* change);
    // Slot edits: a fresh patch in the selected slot; a new slot after it (result 0 at 8
    // slots), selected; the selected slot removed, the selection kept within the slots.
    void ClearSubPatchSlot(CPatchMachine* module, CPatchChange* change);
    void AddSubPatchSlot(CPatchMachine* module, CPatchChange* change);
    void RemoveSubPatchSlot(CPatchMachine* module, CPatchChange* change);

private:
    CInstrument* m_pPatch;
    KSynth* m_pSynth;
    CPatchEditGate* m_pGate;
};
