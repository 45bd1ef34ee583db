#pragma once
// One object that is at the same time the component, the audio processor and the edit
// controller of a VST 3 plug-in (with units, program lists, a connection point and
// process-context requirements). A plug-in derives from it, adds its busses, parameters,
// units and program lists in initialize, and overrides process, setState and getState.
//
// Reference counting: the object is created with one reference and deletes itself when the
// last one is released, whatever interface the references were taken through. A derived
// class that adds interfaces answers them in its queryInterface, passes every other id to
// SingleComponentEffect::queryInterface, and puts VST3_DELEGATE_REFCOUNT(SingleComponentEffect)
// in its body.
#include "Busses.h"
#include "FObject.h"
#include "Parameters.h"
#include "Units.h"

namespace Steinberg {
namespace Vst {

class SingleComponentEffect : public IComponent,
                              public IAudioProcessor,
                              public IEditController,
                              public IConnectionPoint,
                              public IUnitInfo,
                              public IProcessContextRequirements {
public:
    SingleComponentEffect();
    virtual ~SingleComponentEffect();
    SingleComponentEffect(const SingleComponentEffect&) = delete;
    SingleComponentEffect& operator=(const SingleComponentEffect&) = delete;

    // FUnknown
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return m_refs.add(); }
    uint32 release() override;
    uint32 refCount() const { return m_refs.count(); }
    // The object's identity (its FUnknown).
    FUnknown* unknown() { return static_cast<IComponent*>(this); }

    // IPluginBase: initialize answers kResultFalse when already initialised; terminate
    // removes every bus, parameter, unit and program list and forgets host context and
    // component handler, so that initialize can follow again.
    tresult initialize(FUnknown* context) override;
    tresult terminate() override;

    // IComponent
    tresult getControllerClassId(TUID classId) override;
    tresult setIoMode(IoMode mode) override;
    int32 getBusCount(MediaType type, BusDirection dir) override;
    tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) override;
    tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) override;
    tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) override;
    tresult setActive(TBool state) override;
    tresult setState(IBStream* state) override;
    tresult getState(IBStream* state) override;

    // IAudioProcessor. setBusArrangements accepts only counts equal to the audio busses and
    // arrangements that isArrangementSupported accepts, and then applies them all; otherwise
    // it answers kResultFalse and changes nothing.
    tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                               int32 numOuts) override;
    tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) override;
    tresult canProcessSampleSize(int32 symbolicSampleSize) override;
    uint32 getLatencySamples() override { return 0; }
    tresult setupProcessing(ProcessSetup& setup) override;
    tresult setProcessing(TBool state) override;
    // Writes silence to every output (a derived class renders instead).
    tresult process(ProcessData& data) override;
    uint32 getTailSamples() override { return 0; }

    // IProcessContextRequirements
    uint32 getProcessContextRequirements() override { return m_contextRequirements; }

    // IEditController. The component state carries everything, so setComponentState and the
    // controller's own state read and write nothing.
    tresult setComponentState(IBStream* state) override;
    tresult setEditorState(IBStream* state) override;
    tresult getEditorState(IBStream* state) override;
    int32 getParameterCount() override;
    tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) override;
    tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) override;
    tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) override;
    ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) override;
    ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) override;
    ParamValue getParamNormalized(ParamID id) override;
    tresult setParamNormalized(ParamID id, ParamValue value) override;
    tresult setComponentHandler(IComponentHandler* handler) override;
    IPlugView* createView(FIDString name) override;

    // IConnectionPoint. A connection to the object itself holds no reference.
    tresult connect(IConnectionPoint* other) override;
    tresult disconnect(IConnectionPoint* other) override;
    tresult notify(IMessage* message) override;

    // IUnitInfo
    int32 getUnitCount() override;
    tresult getUnitInfo(int32 unitIndex, UnitInfo& info) override;
    int32 getProgramListCount() override;
    tresult getProgramListInfo(int32 listIndex, ProgramListInfo& info) override;
    tresult getProgramName(ProgramListID listId, int32 programIndex, String128 name) override;
    tresult getProgramInfo(ProgramListID listId, int32 programIndex, CString attributeId,
                           String128 attributeValue) override;
    tresult hasProgramPitchNames(ProgramListID listId, int32 programIndex) override;
    tresult getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch, String128 name) override;
    UnitID getSelectedUnit() override { return m_selectedUnit; }
    tresult selectUnit(UnitID unitId) override;
    tresult getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel, UnitID& unitId) override;
    tresult setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) override;

    // Helpers for the derived class.
    AudioBus* addAudioInput(const char* name, SpeakerArrangement arr, BusType type = kMain,
                            int32 flags = BusInfo::kDefaultActive);
    AudioBus* addAudioOutput(const char* name, SpeakerArrangement arr, BusType type = kMain,
                             int32 flags = BusInfo::kDefaultActive);
    EventBus* addEventInput(const char* name, int32 channels = 16, BusType type = kMain,
                            int32 flags = BusInfo::kDefaultActive);
    EventBus* addEventOutput(const char* name, int32 channels = 16, BusType type = kMain,
                             int32 flags = BusInfo::kDefaultActive);
    void removeAudioBusses();
    void removeEventBusses();
    BusList* getBusList(MediaType type, BusDirection dir);

    // Takes over the caller's reference; false (and released) for a null or taken id.
    bool addUnit(Unit* unit);
    Unit* getUnit(UnitID id) const;
    bool addProgramList(ProgramList* list);
    ProgramList* getProgramList(ProgramListID id) const;
    // Tells the host (through its component handler's IUnitHandler) that programs of a list
    // changed; programIndex −1 means all of them.
    tresult notifyProgramListChange(ProgramListID listId, int32 programIndex);
    // Marks the host's document as changed (IComponentHandler2::setDirty); kResultFalse when
    // the host's handler does not offer it.
    tresult setDirty(bool state);

    // Edits and restarts reported to the host; kResultFalse while the host has given no handler.
    tresult beginEdit(ParamID id);
    tresult performEdit(ParamID id, ParamValue valueNormalized);
    tresult endEdit(ParamID id);
    tresult restartComponent(int32 flags);

    FUnknown* getHostContext() const { return m_hostContext; }
    IComponentHandler* getComponentHandler() const { return m_componentHandler; }
    bool isInitialized() const { return m_initialized; }
    bool isActive() const { return m_active; }
    bool isProcessing() const { return m_processing; }
    const ProcessSetup& getProcessSetup() const { return processSetup; }
    void setProcessContextRequirements(uint32 flags) { m_contextRequirements = flags; }

    // Writes zeros to every channel of every output bus of a process call (as far as the
    // buffers exist) and marks them silent.
    static void ClearOutputs(ProcessData& data);

protected:
    // Whether an audio bus may take an arrangement; by default only its present one.
    virtual bool isArrangementSupported(BusDirection dir, int32 index, SpeakerArrangement arr);
    // A message from the connected peer (answers kResultFalse: not understood).
    virtual tresult onMessage(IMessage* message);

    ParameterContainer parameters;
    BusList audioInputs{kAudio, kInput};
    BusList audioOutputs{kAudio, kOutput};
    BusList eventInputs{kEvent, kInput};
    BusList eventOutputs{kEvent, kOutput};
    ProcessSetup processSetup;

private:
    void releaseUnitsAndLists();

    RefCounter m_refs;
    bool m_initialized = false;
    bool m_active = false;
    bool m_processing = false;
    IoMode m_ioMode = kSimple;
    uint32 m_contextRequirements = 0;
    UnitID m_selectedUnit = kRootUnitId;
    FUnknown* m_hostContext = nullptr;
    IComponentHandler* m_componentHandler = nullptr;
    IConnectionPoint* m_peer = nullptr;
    bool m_peerReferenced = false;
    std::vector<Unit*> m_units;
    std::vector<ProgramList*> m_programLists;
};

}   // namespace Vst
}   // namespace Steinberg
