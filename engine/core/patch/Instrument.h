#pragma once
// CInstrument: one patch (a program of the bank, or the inner patch of a sub-patch module).
// A module that owns a graph of boxes in six categories plus one Output box, the patch's MIDI
// event list, its 128 automation and MIDI-learn slots and the map from MIDI controllers to
// those slots. Its m_lBlock is the patch's block counter, raised by one per rendered block;
// every module of the patch compares it with its own to render once per block.
//
// A block renders by applying the block's controller and pitch-bend messages to the slots and
// pulling the Output box's module; everything else renders because something downstream pulls
// it. Graph edits, Save and Load run on the main thread while the patch does not render (the
// engine's busy counter, the per-patch lock word and the patch window's edit lock keep the
// audio thread out).
#include <atomic>
#include <cstdint>

#include "EventControl.h"
#include "HostTiming.h"
#include "Machine.h"
#include "RelaxedWord.h"

class CInstrumentBank;
class CPatchMachine;

// The MPE settings (KSynth::SetMPE) as one word: the switch, the value and the member channel
// count packed together, so that a reader takes all three from one writer even while the
// host's MIDI intake and the editor set them at once. The value keeps its 32 bits, the channel
// count 31 (bit 63 is the switch).
struct MpeSettings {
    bool on = false;
    int value = 0;
    int channels = 0;

    uint64_t Pack() const
    {
        return uint64_t(uint32_t(value)) | (uint64_t(uint32_t(channels) & 0x7FFFFFFFu) << 32) |
            (on ? uint64_t(1) << 63 : 0);
    }
    static MpeSettings Unpack(uint64_t word)
    {
        MpeSettings s;
        s.on = (word >> 63) != 0;
        s.value = int32_t(uint32_t(word));
        const uint32_t c = uint32_t(word >> 32) & 0x7FFFFFFFu;
        s.channels = (c & 0x40000000u) ? int32_t(c | 0x80000000u) : int32_t(c);   // the sign of 31 bits
        return s;
    }
};

// Box categories in the order of the box table (and of saving).
enum : int { kCatGenerator = 0, kCatFilter, kCatController, kCatAmplifier, kCatEffect, kCatModulator, kBoxCategories };
constexpr int kMaxCategoryBoxes = 16;   // boxes per category
constexpr int kNameTableEntries = 98;   // 6 x 16 category names, "Output1", "None"
constexpr int kNameTableNameSize = 32;
constexpr int kPatchNameSize = 87;   // 86 characters and a terminator
constexpr int kPatchFormatVersion = 5;
constexpr int kMaxNestingLevel = 1;   // sub-patches create inner patches up to this owner level

// The category words, indexed by the box table order ("Generator" ... "Modulator").
extern const char* const kCategoryWords[kBoxCategories];
// The box table index of a category word (exact text), or -1.
int CategoryIndex(const char* word);

// Frames of the block being rendered on this thread (set by every patch before it renders; a
// per-thread word like the host timing words of HostTiming.h).
extern MERVANE_THREAD_WORD int g_iBlockFrames;

struct CNameEntry {
    char m_szName[kNameTableNameSize];
    CBox* m_pBox;
};

class CInstrument : public CMachine {
public:
    CInstrument();
    ~CInstrument() override;

    // Virtual operations of the module base that the patch overrides.
    void Save(CStorage* storage) override;
    // Replaces the patch by the stored one. A stored patch whose structure is damaged (bad
    // counts, a box that cannot be read, a failed read of the patch's own fields) sets
    // m_bLoadFailed; callers that must not keep half a patch check it and discard the patch.
    void Load(CStorage* storage) override;
    // Load's reading of the patch, between marking it as loading and making clones ahead.
    void LoadContents(CStorage* storage);
    CBox* AddBox(const char* category) override;
    int ConnectByName(const char* target, const char* source, float amount) override;
    void ResolveModulation(CBox* box) override;
    void Reset() override;
    CSignalBuffer* GetData(int n) override;
    // Deletes the named box after taking it out of the graph (RemoveBox of the box) and clears
    // its name-table entry.
    void RemoveBox(const char* name) override;

    // Graph queries and edits.
    CBox* FindBox(const char* name);
    void GetInputBoxes(const char* name, CBox** out, int* count);
    void GetInputAmounts(const char* name, float* out);
    // out needs room for 7 x 16 x 16 entries (every box's inputs).
    void GetOutputBoxes(const char* name, CBox** out, int* count);
    void GetOutputAmounts(const char* name, float* out);
    // Every (box, parameter, amount) modulated by the named box; the outputs need room for
    // capacity entries, the count stops there.
    void GetModulationTargets(const char* name, CBox** boxes, CParam** params, float* amounts, int* count,
                              int capacity);
    void ConnectInputs(CBox* target, CBox** boxes, float* amounts, int count);
    void ConnectOutputs(CBox* box, CBox** boxes, int count);
    static void RemoveFromBoxList(CBox** boxes, float* amounts, int* count, CBox* box);
    void DisconnectBox(CBox* a, CBox* b);
    void DetachBox(const char* name);
    void ReplaceBox(CBox* oldBox, CBox* newBox);
    // Takes the box out of its category list; the caller deletes it.
    void RemoveBox(CBox* box);
    void ResolveConnections();
    void ClearPatch();
    // Builds a new patch: 0 an Output box only, 1 and 2 a chain through every category, 3 an
    // effect patch ("Input" into the Output box).
    void CreateDefaultPatch(int type);

    // Per block and transport.
    void SetInputs(float** channels, int frames, int streams);
    void SetVoiceInputs(float** channels, int frames, int streams, int voiceIndex);
    void ResetAll();
    void StartAll();
    void StopAll();
    // With the editor attached: renders the "Scope" modules the block did not reach (a scope
    // whose chain ends in no output still records what it is fed).
    void UpdateScopes();
    // The module of controller box i when it is a "Scope" (what UpdateScopes renders), else null.
    CMachine* ScopeModule(int i) const;
    void UpdateCpuMeter(bool reset);
    // Binds an automation slot to a controller (-1 none, 0..127, 128 pitch bend); with store,
    // the assignment of slots 0..31 is kept in the settings.
    void SetMidiControl(int slot, int controller, bool store);
    // Puts the controller assignments of slots 0..31 from the settings into the patch.
    void LoadMidiControls();

    // Name table and helpers.
    bool SetName(const char* name, CBox* box);
    bool ClearName(const char* name);
    void SetPatchName(const char* name);
    const char* GetPatchName() const { return m_szPatchName; }
    int GetBoxCount(int category) const;
    CBox* GetBox(int category, int index) const;
    CBox* GetOutputBox() const { return m_pOutputBox; }
    // The Output box's module, or null.
    CMachine* GetOutputMachine() const;
    // Category index of a box of this patch (-1 for the Output box or a foreign box), and its
    // index within the category.
    int FindBoxCategory(const CBox* box, int* index = nullptr) const;
    // Calls fn for every box of the patch, categories in the given order, Output last.
    template <class Fn>
    void ForEachBox(const int* order, Fn fn)
    {
        for (int k = 0; k < kBoxCategories; k++) {
            int c = order[k];
            for (int i = 0; i < m_iBoxCount[c]; i++)
                if (m_pBoxes[c][i]) fn(m_pBoxes[c][i]);
        }
        if (m_pOutputBox) fn(m_pOutputBox);
    }
    // The module of a sub-patch that holds this patch, and the bank the patch belongs to
    // (through its owners for inner patches); null when none.
    CInstrumentBank* FindBank();

    int m_iEventRead;   // read position of the next event of the block
    uint8_t m_bStarting;   // set while StartAll runs
    // Set while the editor shows the patch: modules keep the data their panels display
    // (the rotating three-block output history) only while it is set.
    uint8_t m_bEditorAttached;
    uint64_t m_lBlockStart;   // start time of the block (CPU meter)
    // MPE on for this patch and its settings, copied from the engine by the render's program
    // selection and by KSynth::SetMPE on the MIDI intake's and the editor's threads; the
    // "NotePitch" modules read the switch every block. One word (MpeSettings packed).
    RelaxedWord<uint64_t> m_uMpe;
    MpeSettings Mpe() const { return MpeSettings::Unpack(m_uMpe); }
    bool MpeOn() const { return Mpe().on; }
    void SetMpe(const MpeSettings& s) { m_uMpe = s.Pack(); }
    CNameEntry m_NameTable[kNameTableEntries];
    int m_iNameCount;
    char m_szPatchName[kPatchNameSize];
    CBox* m_pBoxes[kBoxCategories][kMaxCategoryBoxes];
    CBox* m_pOutputBox;
    CParam* m_pVolume;   // patch "Volume" (not saved)
    CInstrumentBank* m_pBank;   // the bank that owns the patch (set on activation)
    volatile int m_iLock;   // while non-zero GetData renders nothing
    CEventControl m_Controls[kAutomationSlots];
    int m_iProgram;   // program number the patch was loaded as, -1
    int m_iBoxCount[kBoxCategories];
    // The controller map (entry c: the slot MIDI controller c drives, 128: pitch bend), the
    // slot waiting for MIDI learn and the last completed learn.
    CMidiControlMap m_MidiMap;
    CPatchMachine* m_pParent;   // the sub-patch module running this patch, or null
    int m_iNestingLevel;   // 0 for programs, owner's level + 1 for inner patches
    uint8_t m_bLoadFailed;   // the last Load met a damaged structure
    uint8_t m_bLoading = 0;   // set while Load runs (clones are made ahead once it is done)
    // Events queued over all blocks so far: raised by each block's event count before the
    // block renders. Modules that follow notes compare it with their own running total to
    // notice blocks they missed.
    int64_t m_lEventTotal;
    int64_t m_lCpuTotal;   // host-clock ticks of the patch's modules (CPU meter)
    int64_t m_lCpuBlocks;   // blocks measured by the CPU meter
    uint8_t m_bNullReported;   // "machine=NULL" was shown for this patch

    // The patch's edit counter: raised once by every change of what its modules read besides
    // their input signals (a graph or parameter edit in the patch-edit scope, a parameter
    // write from any thread, a load). Code that keeps work across blocks on the promise that
    // nothing changed compares it with the value it kept. Any thread may raise or read it.
    void NoteEdited() { m_uEditCount.fetch_add(1, std::memory_order_acq_rel); }
    uint32_t EditCount() const { return m_uEditCount.load(std::memory_order_acquire); }

private:
    std::atomic<uint32_t> m_uEditCount{0};

    void ForgetBox(CBox* box);
    // SetName and ClearName: the entry of name points at box; a name not in the table is
    // reported ("Nametable <verb> failed: <name>") and gives false.
    bool PlaceName(const char* name, CBox* box, const char* verb);

    CInstrument(const CInstrument&) = delete;
    CInstrument& operator=(const CInstrument&) = delete;
};
