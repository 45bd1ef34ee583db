#pragma once
// Tessivo, the VST 3 plug-in of the effect edition. One object, VMOVst3, is the component,
// the audio processor and the edit controller (SingleComponentEffect), and at the same time
// the host-services object (KServer_Interface, through CShellPlugin) that the engine library
// it loads at run time calls back into.
//
// What the host sees:
//   busses      "Stereo In" (stereo, main), "Stereo In" (stereo, side chain), "Stereo Out"
//               (stereo, main), "MIDI Input" (events, 1 channel); latency 256 frames;
//   parameters  0 "Bank": the program change of the program list "Bank" (128 programs);
//               1..128 the engine's 128 automatable parameters; 129 + c x 130 + k (hidden)
//               carry MIDI controller k (128 channel pressure, 129 pitch bend) of channel c;
//   unit        "Root" (id 0) with program list 0;
//   state       an 80-byte header and the engine's patch data (TessivoState.h).
//
// When the engine library cannot be loaded, the plug-in still initialises, offers its
// busses and parameters, renders silence and refuses to save or restore state.
#include <atomic>
#include <mutex>

#include "CShellPlugin.h"
#include "HostNotices.h"
#include "SingleComponentEffect.h"
#include "UpdateHandler.h"

namespace Steinberg {
namespace Vst {

// The program-change parameter: one entry per program of the list, shown by its name.
// Names that occur more than once are told apart by their number ("<free> (7)"), so that
// every value has a text of its own that reads back to it.
class ProgramChangeParameter : public Parameter {
public:
    ProgramChangeParameter(const char* title, ParamID id, int32 programs, UnitID unitId);
    // Name of program index (UTF-8); false for an index outside the list.
    bool setName(int32 index, const char* name);
    void toString(ParamValue valueNormalized, String128 string) const override;
    bool fromString(const TChar* string, ParamValue& valueNormalized) const override;

private:
    void label(int32 index, String128 string) const;
    std::vector<std::u16string> m_names;
};

class VMOVst3 : public SingleComponentEffect,
                public CShellPlugin,
                public UpdateHandler,
                public IMidiLearn,
                public IMidiMapping {
public:
    enum {
        kProgramCount = 128,
        kHostParams = 128,   // ids 1 .. 128
        kFirstHostParam = 1,
        kLatency = 256,
    };

    VMOVst3();
    ~VMOVst3() override;
    // The factory's create function: a new object as its audio-processor interface.
    static FUnknown* createInstance(void* context);

    // FUnknown
    tresult queryInterface(const TUID iid, void** obj) override;
    VST3_DELEGATE_REFCOUNT(SingleComponentEffect)

    // IPluginBase
    tresult initialize(FUnknown* context) override;
    tresult terminate() override;

    // IComponent
    tresult setActive(TBool state) override;
    tresult setState(IBStream* state) override;
    tresult getState(IBStream* state) override;

    // IAudioProcessor
    tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                               int32 numOuts) override;
    tresult canProcessSampleSize(int32 symbolicSampleSize) override;
    uint32 getLatencySamples() override { return kLatency; }
    // A patch can ring for any length after its input falls silent (releases, echoes, and the
    // 256 frames still buffered), so the host must not stop processing on silent input.
    uint32 getTailSamples() override { return kInfiniteTail; }
    tresult setupProcessing(ProcessSetup& setup) override;
    tresult process(ProcessData& data) override;

    // IEditController. A host may read parameters and program names on any thread: the
    // readers take the table lock that the refreshes hold while they rewrite them.
    tresult setComponentState(IBStream* state) override;
    tresult setEditorState(IBStream* state) override;
    tresult getEditorState(IBStream* state) override;
    tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) override;
    tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) override;
    tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) override;
    ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) override;
    ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) override;
    ParamValue getParamNormalized(ParamID id) override;
    tresult setParamNormalized(ParamID id, ParamValue value) override;
    // IUnitInfo
    tresult getProgramListInfo(int32 listIndex, ProgramListInfo& info) override;
    tresult getProgramName(ProgramListID listId, int32 programIndex, String128 name) override;
    // "editor": the X11 editor view (none without an engine).
    IPlugView* createView(FIDString name) override;
    // The open editor view registers itself here (null when it goes).
    void SetEditorView(class TessivoEditorView* view) { m_pView = view; }
    // A view attached with its frame's run loop (UI thread): the shell's timer goes there when
    // it has none yet (else on the component handler's run loop, when that offers one).
    void ViewAttached(Linux::IRunLoop* frameLoop);
    class TessivoEditorView* EditorView() const { return m_pView; }

    // IMidiLearn, IMidiMapping
    tresult onLiveMIDIControllerInput(int32 busIndex, int16 channel, CtrlNumber midiCC) override;
    tresult getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
                                        ParamID& id) override;

    // IUpdateHandler: every change of a parameter's value arrives here.
    tresult triggerUpdates(FUnknown* object, int32 message) override;

    // KServer_Interface (GetSynth, GetBankName, LoadPatchDir, EditorClosed and UpdateDisplay
    // come from CShellPlugin).
    const char* GetPluginType() override { return "VST3-Plugin"; }
    void ForceProgramChange(int32_t program, int32_t bank) override;
    void BeginEdit(int32_t index) override;
    void EndEdit(int32_t index) override;
    void PerformEdit(int32_t index, float normalised) override;
    bool ResizeVSTWindow(int32_t width, int32_t height) override;
    // The bank to install (or, empty, the list to fetch) goes to the open editor first.
    void InitiateBankUpdate(const char* bankName) override;
    // The two steps of reading the host's tables (UpdateDisplay). UpdateProgramList names host
    // program i after the engine's i-th program that is not a "-" separator (empty without an
    // engine or beyond the engine's list). UpdateParameters is false, with the parameters as they
    // were, when the engine was busy and gave no whole table.
    void UpdateProgramList();
    bool UpdateParameters();

    int32_t CurrentProgram() const { return m_iCurrentProgram.load(); }
    int32_t LastProgram() const { return m_iLastProgram.load(); }

private:
    void CreateParameters();
    // Stores the program as current and last program and shows it in the program-change
    // parameter without loading anything.
    void MirrorProgram(int32_t program);
    // Sets a parameter's value without reporting the change back to this object.
    void SetQuietly(Parameter* p, ParamValue value);
    // The host asked for program (through parameter p): loaded unless it is the last program
    // already, else the change goes on to p's dependents with message.
    void ChangeProgram(Parameter* p, int program, int32 message);
    void TakeParameterChanges(ProcessData& data, KSynth_Interface* engine);
    void TakeEvents(ProcessData& data, KSynth_Interface* engine);
    // CShellPlugin: program names and parameters read again (true when both are whole); the
    // program-list, restart and dirty notices.
    bool RefreshHostTables() override;
    void SendNotices(uint32_t notices) override;
    // The shell's timer on the run loop of the host context (initialize, else the factory's),
    // for the plug-in's whole life; false when the host offers none.
    bool StartShellTimer(FUnknown* context);
    // The shell's timer on this run loop; false when it runs already or the loop refused it.
    bool StartShellTimerOn(Linux::IRunLoop* loop);
    void StopShellTimer();

    ProgramList* m_pProgramList = nullptr;   // owned by the base
    ProgramChangeParameter* m_pProgramParam = nullptr;   // owned by the parameter container
    // Host threads change programs and save and restore states at once, and the engine reports
    // its loads from any of them: both words are atomics.
    std::atomic<int32_t> m_iLastProgram{-1};
    std::atomic<int32_t> m_iCurrentProgram{0};
    // Held while the parameters' titles, values and defaults and the program names are
    // rewritten, and by the host's reads of them.
    mutable std::recursive_mutex m_tableLock;
    Linux::IRunLoop* m_pRunLoop = nullptr;
    class ShellTimer* m_pTimer = nullptr;
    std::atomic<bool> m_bSuspended{false};
    class TessivoEditorView* m_pView = nullptr;
};

}   // namespace Vst
}   // namespace Steinberg
