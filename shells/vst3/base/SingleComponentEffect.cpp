/*
 * Answers the host's component, processor and controller calls from one reference-counted object,
 * so parameters, busses and processing settings are shared members and nothing is copied between
 * two halves. A derived class fills the bus lists, the parameter container and the unit and
 * program lists; the host's queries then look entries up by index or id and answer an error code
 * or a neutral value when the lookup fails. Reports to the host go through the component handler
 * and answer kResultFalse until one is set. terminate empties the lists and drops the references
 * to host objects, which makes another initialize possible.
 */
#include "SingleComponentEffect.h"
#include "Vst3Strings.h"

#include <cmath>

namespace Steinberg {
namespace Vst {

SingleComponentEffect::SingleComponentEffect()
{
    // Gives getProcessSetup usable values before the host has called setupProcessing; a successful
    // setupProcessing overwrites the whole structure.
    processSetup.processMode = kRealtime;
    processSetup.symbolicSampleSize = kSample32;
    processSetup.maxSamplesPerBlock = 1024;
    processSetup.sampleRate = 44100.;
}

SingleComponentEffect::~SingleComponentEffect()
{
    // A host that released without terminate still gets everything back.
    parameters.removeAll();
    // After a terminate these lists are already empty and the pointers below are null, so nothing
    // is released twice. The bus lists need no line here, being members that are destroyed after
    // this body.
    releaseUnitsAndLists();
    if (m_peer && m_peerReferenced) m_peer->release();
    if (m_componentHandler) m_componentHandler->release();
    if (m_hostContext) m_hostContext->release();
}

uint32 SingleComponentEffect::release()
{
    // The count is kept in a local because no member may be touched once the object has deleted
    // itself.
    uint32 n = m_refs.remove();
    if (n == 0) delete this;
    return n;
}

tresult SingleComponentEffect::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    if (iid) {
        // IPluginBase and FUnknown are reachable through more than one base, so a plain conversion
        // would be ambiguous. Both go through IComponent, as unknown() does, so that a query for
        // FUnknown gives the same pointer whichever interface it was made on; hosts compare that
        // pointer to tell objects apart.
        if (QueryAs<IComponent>(this, iid, obj) || QueryAs<IAudioProcessor>(this, iid, obj) ||
            QueryAs<IEditController>(this, iid, obj) || QueryAs<IConnectionPoint>(this, iid, obj) ||
            QueryAs<IUnitInfo>(this, iid, obj) || QueryAs<IProcessContextRequirements>(this, iid, obj) ||
            QueryAs<IPluginBase>(static_cast<IComponent*>(this), iid, obj) ||
            QueryAs<FUnknown>(static_cast<IComponent*>(this), iid, obj))
            return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult SingleComponentEffect::initialize(FUnknown* context)
{
    // A derived initialize should add its busses and parameters only after kResultOk from here, or
    // a second call would add them again. A null context is accepted and leaves getHostContext
    // null.
    if (m_initialized) return kResultFalse;
    if (context) context->addRef();
    if (m_hostContext) m_hostContext->release();
    m_hostContext = context;
    m_initialized = true;
    return kResultOk;
}

tresult SingleComponentEffect::terminate()
{
    parameters.removeAll();
    releaseUnitsAndLists();
    removeAudioBusses();
    removeEventBusses();
    if (m_peer) {
        // The flag is false for a connection to this object itself, for which connect took no
        // reference; releasing one here would take away a reference that belongs to somebody else.
        if (m_peerReferenced) m_peer->release();
        m_peer = nullptr;
        m_peerReferenced = false;
    }
    if (m_componentHandler) {
        m_componentHandler->release();
        m_componentHandler = nullptr;
    }
    if (m_hostContext) {
        m_hostContext->release();
        m_hostContext = nullptr;
    }
    // The object returns to its uninitialised state, but the processing setup, the I/O mode and
    // the selected unit keep their last values.
    m_active = false;
    m_processing = false;
    m_initialized = false;
    return kResultOk;
}

void SingleComponentEffect::releaseUnitsAndLists()
{
    // One reference per entry is owned here, the one handed over to addUnit or addProgramList.
    // Clearing the vectors afterwards is what lets terminate and the destructor both call this.
    for (Unit* u : m_units) u->release();
    m_units.clear();
    for (ProgramList* l : m_programLists) l->release();
    m_programLists.clear();
}

// ---- IComponent ----

tresult SingleComponentEffect::getControllerClassId(TUID classId)
{
    // The controller is this object; there is no class of its own.
    return kNotImplemented;
}

tresult SingleComponentEffect::setIoMode(IoMode mode)
{
    if (mode < kSimple || mode > kOfflineProcessing) return kInvalidArgument;
    m_ioMode = mode;
    return kResultOk;
}

BusList* SingleComponentEffect::getBusList(MediaType type, BusDirection dir)
{
    // A media type or direction outside the known ones gives null, which callers have to check;
    // getBusCount turns it into 0 and getBusInfo into kInvalidArgument.
    if (type == kAudio) return dir == kInput ? &audioInputs : dir == kOutput ? &audioOutputs : nullptr;
    if (type == kEvent) return dir == kInput ? &eventInputs : dir == kOutput ? &eventOutputs : nullptr;
    return nullptr;
}

int32 SingleComponentEffect::getBusCount(MediaType type, BusDirection dir)
{
    BusList* list = getBusList(type, dir);
    return list ? list->size() : 0;
}

tresult SingleComponentEffect::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus)
{
    BusList* list = getBusList(type, dir);
    // There is no range check on the index here: at is relied on to answer null when no such bus
    // exists.
    Bus* b = list ? list->at(index) : nullptr;
    if (!b) return kInvalidArgument;
    b->getInfo(type, dir, bus);
    return kResultOk;
}

tresult SingleComponentEffect::getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo)
{
    return kNotImplemented;
}

tresult SingleComponentEffect::activateBus(MediaType type, BusDirection dir, int32 index, TBool state)
{
    BusList* list = getBusList(type, dir);
    Bus* b = list ? list->at(index) : nullptr;
    if (!b) return kInvalidArgument;
    b->setActive(state != 0);
    return kResultOk;
}

tresult SingleComponentEffect::setActive(TBool state)
{
    m_active = state != 0;
    // Processing cannot outlast activation, so a host that deactivates without calling
    // setProcessing(false) still leaves isProcessing false. Activating does not start processing.
    if (!m_active) m_processing = false;
    return kResultOk;
}

tresult SingleComponentEffect::setState(IBStream* state)
{
    // Refused until a derived class overrides it together with getState, whereas setComponentState
    // below answers success without reading.
    return kNotImplemented;
}
tresult SingleComponentEffect::getState(IBStream* state)
{
    return kNotImplemented;
}

// ---- IAudioProcessor ----

bool SingleComponentEffect::isArrangementSupported(BusDirection dir, int32 index, SpeakerArrangement arr)
{
    // Any direction other than kInput is looked up among the outputs. An index without a bus
    // answers false, which setBusArrangements depends on before it uses the bus pointers.
    AudioBus* bus = (dir == kInput ? audioInputs : audioOutputs).audioAt(index);
    return bus && bus->getArrangement() == arr;
}

tresult SingleComponentEffect::setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                                  int32 numOuts)
{
    // A null array is fine as long as its count is 0, as for an instrument without audio inputs.
    if (numIns < 0 || numOuts < 0 || (numIns > 0 && !inputs) || (numOuts > 0 && !outputs)) return kInvalidArgument;
    if (numIns != audioInputs.size() || numOuts != audioOutputs.size()) return kResultFalse;
    // Both directions are checked before either is changed. If the inputs fit but output 0 does
    // not, the call returns with the inputs still untouched.
    for (int32 i = 0; i < numIns; ++i)
        if (!isArrangementSupported(kInput, i, inputs[i])) return kResultFalse;
    for (int32 i = 0; i < numOuts; ++i)
        if (!isArrangementSupported(kOutput, i, outputs[i])) return kResultFalse;
    // The pointers need no check here: the counts match the lists, and each index has passed
    // isArrangementSupported. An override of that method must keep refusing indexes that have no
    // bus.
    for (int32 i = 0; i < numIns; ++i) audioInputs.audioAt(i)->setArrangement(inputs[i]);
    for (int32 i = 0; i < numOuts; ++i) audioOutputs.audioAt(i)->setArrangement(outputs[i]);
    return kResultTrue;
}

tresult SingleComponentEffect::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr)
{
    BusList* list = getBusList(kAudio, dir);
    AudioBus* bus = list ? list->audioAt(index) : nullptr;
    if (!bus) return kInvalidArgument;
    arr = bus->getArrangement();
    return kResultOk;
}

tresult SingleComponentEffect::canProcessSampleSize(int32 symbolicSampleSize)
{
    // setupProcessing asks this method too, so a derived class that also renders 64-bit samples
    // only has to override it here.
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

tresult SingleComponentEffect::setupProcessing(ProcessSetup& setup)
{
    if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue) return kResultFalse;
    // The negated comparison also catches NaN, for which every ordered comparison is false;
    // isfinite then rejects infinity. A maximum block size of 0 is accepted.
    if (!(setup.sampleRate > 0.) || !std::isfinite(setup.sampleRate) || setup.maxSamplesPerBlock < 0)
        return kInvalidArgument;
    processSetup = setup;
    return kResultOk;
}

tresult SingleComponentEffect::setProcessing(TBool state)
{
    m_processing = state != 0;
    return kResultOk;
}

void SingleComponentEffect::ClearOutputs(ProcessData& data)
{
    // Without samples or outputs the silence flags are left as the host set them.
    if (data.numSamples <= 0 || !data.outputs) return;
    for (int32 b = 0; b < data.numOutputs; ++b) {
        AudioBusBuffers& bus = data.outputs[b];
        // In VST 3 the 32-bit and 64-bit channel pointers share storage, so this one test covers
        // both sample sizes.
        if (!bus.channelBuffers32) continue;
        for (int32 c = 0; c < bus.numChannels; ++c) {
            if (data.symbolicSampleSize == kSample64) {
                if (bus.channelBuffers64[c])
                    std::memset(bus.channelBuffers64[c], 0, sizeof(double) * (size_t)data.numSamples);
            } else if (bus.channelBuffers32[c]) {
                std::memset(bus.channelBuffers32[c], 0, sizeof(float) * (size_t)data.numSamples);
            }
        }
        // One bit per channel, lowest first: 2 channels give (1 << 2) - 1 = 3. From 64 channels on
        // all bits are set directly, since shifting a 64-bit value by 64 is undefined.
        bus.silenceFlags = bus.numChannels <= 0 ? 0
            : bus.numChannels >= 64             ? ~(uint64)0
                                                : (((uint64)1 << bus.numChannels) - 1);
    }
}

tresult SingleComponentEffect::process(ProcessData& data)
{
    ClearOutputs(data);
    return kResultOk;
}

// ---- IEditController ----

tresult SingleComponentEffect::setComponentState(IBStream* state)
{
    return kResultOk;
}
tresult SingleComponentEffect::setEditorState(IBStream* state)
{
    return kResultOk;
}
tresult SingleComponentEffect::getEditorState(IBStream* state)
{
    return kResultOk;
}

int32 SingleComponentEffect::getParameterCount()
{
    return parameters.getParameterCount();
}

tresult SingleComponentEffect::getParameterInfo(int32 paramIndex, ParameterInfo& info)
{
    // The index is a position in the container, used by the host to enumerate; the methods below
    // take the ParamID instead, and the two need not be equal.
    Parameter* p = parameters.getParameterByIndex(paramIndex);
    if (!p) return kInvalidArgument;
    info = p->getInfo();
    return kResultOk;
}

tresult SingleComponentEffect::getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string)
{
    Parameter* p = parameters.getParameter(id);
    if (!p || !string) return kResultFalse;
    p->toString(valueNormalized, string);
    return kResultOk;
}

tresult SingleComponentEffect::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized)
{
    Parameter* p = parameters.getParameter(id);
    if (!p || !string) return kResultFalse;
    return p->fromString(string, valueNormalized) ? kResultOk : kResultFalse;
}

ParamValue SingleComponentEffect::normalizedParamToPlain(ParamID id, ParamValue valueNormalized)
{
    Parameter* p = parameters.getParameter(id);
    // An unknown id hands the value back unconverted, and plainParamToNormalized does the same, so
    // neither reports an error; getParamNormalized answers 0 instead.
    return p ? p->toPlain(valueNormalized) : valueNormalized;
}

ParamValue SingleComponentEffect::plainParamToNormalized(ParamID id, ParamValue plainValue)
{
    Parameter* p = parameters.getParameter(id);
    return p ? p->toNormalized(plainValue) : plainValue;
}

ParamValue SingleComponentEffect::getParamNormalized(ParamID id)
{
    Parameter* p = parameters.getParameter(id);
    return p ? p->getNormalized() : 0.;
}

tresult SingleComponentEffect::setParamNormalized(ParamID id, ParamValue value)
{
    Parameter* p = parameters.getParameter(id);
    if (!p) return kResultFalse;
    return p->setNormalized(value) ? kResultOk : kInvalidArgument;
}

tresult SingleComponentEffect::setComponentHandler(IComponentHandler* handler)
{
    // Setting the same handler again must not change its reference count. For a different one the
    // new reference is taken before the old one is dropped.
    if (handler == m_componentHandler) return kResultTrue;
    if (handler) handler->addRef();
    if (m_componentHandler) m_componentHandler->release();
    m_componentHandler = handler;
    return kResultTrue;
}

IPlugView* SingleComponentEffect::createView(FIDString name)
{
    return nullptr;
}

tresult SingleComponentEffect::beginEdit(ParamID id)
{
    // An edit is reported as beginEdit, any number of performEdit calls, then endEdit, all with
    // the same id.
    return m_componentHandler ? m_componentHandler->beginEdit(id) : kResultFalse;
}

tresult SingleComponentEffect::performEdit(ParamID id, ParamValue valueNormalized)
{
    // This only informs the host. The parameter object keeps its value, so the caller also has to
    // use setParamNormalized if getParamNormalized is to show the new one.
    return m_componentHandler ? m_componentHandler->performEdit(id, valueNormalized) : kResultFalse;
}

tresult SingleComponentEffect::endEdit(ParamID id)
{
    return m_componentHandler ? m_componentHandler->endEdit(id) : kResultFalse;
}

tresult SingleComponentEffect::restartComponent(int32 flags)
{
    return m_componentHandler ? m_componentHandler->restartComponent(flags) : kResultFalse;
}

// ---- IConnectionPoint ----

tresult SingleComponentEffect::connect(IConnectionPoint* other)
{
    if (!other) return kInvalidArgument;
    // Only one peer at a time: another connect is refused, even with the same peer, until
    // disconnect or terminate.
    if (m_peer) return kResultFalse;
    m_peer = other;
    // A reference to itself would keep the count above zero for as long as the connection lasts,
    // and the object could not delete itself.
    m_peerReferenced = other != static_cast<IConnectionPoint*>(this);
    if (m_peerReferenced) other->addRef();
    return kResultTrue;
}

tresult SingleComponentEffect::disconnect(IConnectionPoint* other)
{
    if (!other || other != m_peer) return kResultFalse;
    if (m_peerReferenced) m_peer->release();
    m_peer = nullptr;
    m_peerReferenced = false;
    return kResultTrue;
}

tresult SingleComponentEffect::notify(IMessage* message)
{
    if (!message) return kInvalidArgument;
    // onMessage overrides can rely on a non-null message when called from here.
    return onMessage(message);
}

tresult SingleComponentEffect::onMessage(IMessage* message)
{
    return kResultFalse;
}

// ---- IUnitInfo ----

bool SingleComponentEffect::addUnit(Unit* unit)
{
    if (!unit) return false;
    // The reference is used up on failure as well, so after false the caller must not touch the
    // unit unless it holds another reference. addProgramList treats a duplicate id the same way.
    if (getUnit(unit->getID())) {
        unit->release();
        return false;
    }
    m_units.push_back(unit);
    return true;
}

Unit* SingleComponentEffect::getUnit(UnitID id) const
{
    for (Unit* u : m_units)
        if (u->getID() == id) return u;
    return nullptr;
}

bool SingleComponentEffect::addProgramList(ProgramList* list)
{
    if (!list) return false;
    if (getProgramList(list->getID())) {
        list->release();
        return false;
    }
    m_programLists.push_back(list);
    return true;
}

ProgramList* SingleComponentEffect::getProgramList(ProgramListID id) const
{
    for (ProgramList* l : m_programLists)
        if (l->getID() == id) return l;
    return nullptr;
}

tresult SingleComponentEffect::notifyProgramListChange(ProgramListID listId, int32 programIndex)
{
    // The unit handler is an optional interface of the component handler, so it is queried for on
    // each call and kept only for its duration.
    IPtr<IUnitHandler> handler = QueryInterfaceOf<IUnitHandler>(m_componentHandler);
    if (!handler) return kResultFalse;
    return handler->notifyProgramListChange(listId, programIndex);
}

tresult SingleComponentEffect::setDirty(bool state)
{
    IPtr<IComponentHandler2> handler = QueryInterfaceOf<IComponentHandler2>(m_componentHandler);
    if (!handler) return kResultFalse;
    return handler->setDirty(state ? 1 : 0);
}

int32 SingleComponentEffect::getUnitCount()
{
    return (int32)m_units.size();
}

tresult SingleComponentEffect::getUnitInfo(int32 unitIndex, UnitInfo& info)
{
    if (unitIndex < 0 || unitIndex >= (int32)m_units.size()) return kInvalidArgument;
    info = m_units[(size_t)unitIndex]->getInfo();
    return kResultOk;
}

int32 SingleComponentEffect::getProgramListCount()
{
    return (int32)m_programLists.size();
}

tresult SingleComponentEffect::getProgramListInfo(int32 listIndex, ProgramListInfo& info)
{
    if (listIndex < 0 || listIndex >= (int32)m_programLists.size()) return kInvalidArgument;
    m_programLists[(size_t)listIndex]->getInfo(info);
    return kResultOk;
}

tresult SingleComponentEffect::getProgramName(ProgramListID listId, int32 programIndex, String128 name)
{
    ProgramList* l = getProgramList(listId);
    if (!l || !name) return kResultFalse;
    // An unknown list answers kResultFalse, while a known list with a program index out of range
    // answers kInvalidArgument.
    return l->getProgramName(programIndex, name) ? kResultOk : kInvalidArgument;
}

tresult SingleComponentEffect::getProgramInfo(ProgramListID listId, int32 programIndex, CString attributeId,
                                              String128 attributeValue)
{
    return kResultFalse;
}

tresult SingleComponentEffect::hasProgramPitchNames(ProgramListID listId, int32 programIndex)
{
    return kResultFalse;
}

tresult SingleComponentEffect::getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch,
                                                   String128 name)
{
    return kResultFalse;
}

tresult SingleComponentEffect::selectUnit(UnitID unitId)
{
    // The selection starts as kRootUnitId without a check, but going back to it later works only
    // if a unit with that id has been added.
    if (!getUnit(unitId)) return kResultFalse;
    m_selectedUnit = unitId;
    return kResultOk;
}

tresult SingleComponentEffect::getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel,
                                            UnitID& unitId)
{
    // unitId is not written, so a caller must look at the result before using it.
    return kResultFalse;
}

tresult SingleComponentEffect::setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data)
{
    return kNotImplemented;
}

// ---- busses ----

AudioBus* SingleComponentEffect::addAudioInput(const char* name, SpeakerArrangement arr, BusType type, int32 flags)
{
    // The list owns the bus; the returned pointer is for setup only and dangles once
    // removeAudioBusses or terminate has run. The other add methods work alike.
    return audioInputs.add(std::make_unique<AudioBus>(name, arr, type, flags));
}

AudioBus* SingleComponentEffect::addAudioOutput(const char* name, SpeakerArrangement arr, BusType type, int32 flags)
{
    return audioOutputs.add(std::make_unique<AudioBus>(name, arr, type, flags));
}

EventBus* SingleComponentEffect::addEventInput(const char* name, int32 channels, BusType type, int32 flags)
{
    return eventInputs.add(std::make_unique<EventBus>(name, channels, type, flags));
}

EventBus* SingleComponentEffect::addEventOutput(const char* name, int32 channels, BusType type, int32 flags)
{
    return eventOutputs.add(std::make_unique<EventBus>(name, channels, type, flags));
}

void SingleComponentEffect::removeAudioBusses()
{
    audioInputs.clear();
    audioOutputs.clear();
}

void SingleComponentEffect::removeEventBusses()
{
    eventInputs.clear();
    eventOutputs.clear();
}

}   // namespace Vst
}   // namespace Steinberg
