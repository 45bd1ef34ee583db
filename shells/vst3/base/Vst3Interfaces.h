/*
 * Declares the function tables through which a host and the plug-in call each other, with FUnknown
 * at the root of each. A host gets objects from the factory, asks them for further interfaces by
 * identifier, and hands in its own objects (streams, frames, handlers, parameter and event lists)
 * as arguments. The position of a method is its contract: a method inserted, moved or removed
 * shifts the slots behind it, and a virtual destructor would add slots of its own. QueryAs and the
 * reference-count macro at the end are what implementing classes use to answer queries and count
 * references.
 */
#pragma once
// The VST 3 interfaces as C++ abstract classes. Each class has no data and declares its
// operations in the order of the interface's function table (the travesty C headers and
// TravestyExtras.h give the same tables in C), so an object of a class implementing them
// can be handed to any host. Where two interfaces name an operation alike with the same
// arguments (the component's and the controller's state), the controller's slots carry
// their own names here so that one object can implement both.
#include "Vst3Types.h"
#include "TravestyExtras.h"
#include "travesty/audio_processor.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/events.h"
#include "travesty/factory.h"
#include "travesty/host.h"
#include "travesty/message.h"
#include "travesty/unit.h"
#include "travesty/view.h"

// The identifier of an interface, as a static member of its class.
#define VST3_INTERFACE_ID(travestyIid) static constexpr TUID iid = V3_ID_COPY(travestyIid)

namespace Steinberg {

// Fills slots 0 to 2 of each table: queryInterface, addRef, release. There is no virtual
// destructor, so an object is given up through release and not deleted through an interface
// pointer.
class FUnknown {
public:
    // Each interface declares its own iid, which hides the one of its base. Without it, I::iid in
    // QueryAs would silently find the identifier of the base and answer for the wrong interface.
    VST3_INTERFACE_ID(v3_funknown_iid);
    // A successful query hands the caller a reference that it has to release. The parameter iid
    // hides the static member of the same name inside an implementation.
    virtual tresult queryInterface(const TUID iid, void** obj) = 0;
    virtual uint32 addRef() = 0;
    virtual uint32 release() = 0;
};

// Adds slots 3 and 4, so the methods of IComponent and IEditController start at slot 5. A class
// deriving from both contains this base twice; one override of initialize fills both tables, and
// the call can arrive through either.
class IPluginBase : public FUnknown {
public:
    VST3_INTERFACE_ID(v3_plugin_base_iid);
    // The context is the host's object, to be queried for interfaces such as IHostApplication. The
    // call precedes other use of the object, and terminate is its counterpart before the last
    // release.
    virtual tresult initialize(FUnknown* context) = 0;
    virtual tresult terminate() = 0;
};

class IPluginFactory : public FUnknown {
public:
    VST3_INTERFACE_ID(v3_plugin_factory_iid);
    virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;
    virtual int32 countClasses() = 0;
    // Valid indices run from 0 to countClasses() - 1; the same index serves getClassInfo2 and
    // getClassInfoUnicode.
    virtual tresult getClassInfo(int32 index, PClassInfo* info) = 0;
    // cid selects the class to create and iid the interface of it that is returned in obj, with a
    // reference owned by the caller.
    virtual tresult createInstance(const uint8* cid, const uint8* iid, void** obj) = 0;
};

// Extends the first factory's table at slot 7, and IPluginFactory3 goes on at slot 8. One object
// can thus serve hosts of all three levels through the same pointer, since the older slots keep
// their places.
class IPluginFactory2 : public IPluginFactory {
public:
    VST3_INTERFACE_ID(v3_plugin_factory_2_iid);
    virtual tresult getClassInfo2(int32 index, PClassInfo2* info) = 0;
};

class IPluginFactory3 : public IPluginFactory2 {
public:
    VST3_INTERFACE_ID(v3_plugin_factory_3_iid);
    virtual tresult getClassInfoUnicode(int32 index, PClassInfoW* info) = 0;
    virtual tresult setHostContext(FUnknown* context) = 0;
};

class IBStream : public FUnknown {
public:
    VST3_INTERFACE_ID(v3_bstream_iid);
    enum IStreamSeekMode : int32 { kIBSeekSet = 0, kIBSeekCur = 1, kIBSeekEnd = 2 };
    // A call may succeed with fewer bytes than asked for, so the count has to be looked at as well
    // as the result; ReadExactly and WriteExactly do that.
    virtual tresult read(void* buffer, int32 numBytes, int32* numBytesRead) = 0;
    virtual tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) = 0;
    virtual tresult seek(int64 pos, int32 mode, int64* result) = 0;
    virtual tresult tell(int64* pos) = 0;
};

// Declared ahead because the frame and the view take pointers to each other.
class IPlugView;

class IPlugFrame : public FUnknown {
public:
    VST3_INTERFACE_ID(v3_plugin_frame_iid);
    // The view asks here for a new size; the host passes the size to the view through onSize.
    virtual tresult resizeView(IPlugView* view, ViewRect* newSize) = 0;
};

class IPlugView : public FUnknown {
public:
    VST3_INTERFACE_ID(v3_plugin_view_iid);
    virtual tresult isPlatformTypeSupported(FIDString type) = 0;
    // parent is a native window handle whose meaning depends on type, hence the untyped pointer.
    // The view may use it until removed is called.
    virtual tresult attached(void* parent, FIDString type) = 0;
    virtual tresult removed() = 0;
    virtual tresult onWheel(float distance) = 0;
    virtual tresult onKeyDown(char16_t key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult onKeyUp(char16_t key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult getSize(ViewRect* size) = 0;
    virtual tresult onSize(ViewRect* newSize) = 0;
    virtual tresult onFocus(TBool state) = 0;
    virtual tresult setFrame(IPlugFrame* frame) = 0;
    virtual tresult canResize() = 0;
    // The rectangle is passed for change: the view can correct a proposed size in place.
    virtual tresult checkSizeConstraint(ViewRect* rect) = 0;
};

// Not a part of IPlugView but an interface the host queries the view for, so a view that does not
// scale simply does not answer to this iid.
class IPlugViewContentScaleSupport : public FUnknown {
public:
    VST3_INTERFACE_ID(v3_plugin_view_content_scale_iid);
    virtual tresult setContentScaleFactor(float factor) = 0;
};

// The host's run loop on Linux, reached through the frame of a view.
namespace Linux {
// Called back by the host's loop when a registered descriptor is ready. Like onTimer it returns
// nothing, so a handler cannot report a failure to the loop.
class IEventHandler : public FUnknown {
public:
    VST3_INTERFACE_ID(v3_event_handler_iid);
    virtual void onFDIsSet(int fd) = 0;
};

class ITimerHandler : public FUnknown {
public:
    VST3_INTERFACE_ID(v3_timer_handler_iid);
    virtual void onTimer() = 0;
};

class IRunLoop : public FUnknown {
public:
    VST3_INTERFACE_ID(v3_run_loop_iid);
    virtual tresult registerEventHandler(IEventHandler* handler, int fd) = 0;
    // Names the handler alone, without a descriptor. Unregister before the handler goes away, or
    // the loop would call a dead object; the same holds for timers.
    virtual tresult unregisterEventHandler(IEventHandler* handler) = 0;
    virtual tresult registerTimer(ITimerHandler* handler, uint64 milliseconds) = 0;
    virtual tresult unregisterTimer(ITimerHandler* handler) = 0;
};
}   // namespace Linux

namespace Vst {

class IAttributeList : public FUnknown {
public:
    VST3_INTERFACE_ID(v3_attribute_list_iid);
    virtual tresult setInt(AttrID id, int64 value) = 0;
    // References in these signatures occupy a slot like the pointers of the C table, so a
    // reference must not be turned into a value: the caller passes an address.
    virtual tresult getInt(AttrID id, int64& value) = 0;
    virtual tresult setFloat(AttrID id, double value) = 0;
    virtual tresult getFloat(AttrID id, double& value) = 0;
    virtual tresult setString(AttrID id, const TChar* string) = 0;
    // The size counts bytes, not characters: a String128 buffer is 256, not 128.
    virtual tresult getString(AttrID id, TChar* string, uint32 sizeInBytes) = 0;
    virtual tresult setBinary(AttrID id, const void* data, uint32 sizeInBytes) = 0;
    // Hands out a pointer to the data instead of filling a buffer of the caller, unlike getString.
    // Copy what is needed before the list changes or is released.
    virtual tresult getBinary(AttrID id, const void*& data, uint32& sizeInBytes) = 0;
};

class IMessage : public FUnknown {
public:
    VST3_INTERFACE_ID(v3_message_iid);
    virtual FIDString getMessageID() = 0;
    virtual void setMessageID(FIDString id) = 0;
    // The list belongs to the message, so it must not be used after the message is released.
    virtual IAttributeList* getAttributes() = 0;
};

class IConnectionPoint : public FUnknown {
public:
    VST3_INTERFACE_ID(v3_connection_point_iid);
    virtual tresult connect(IConnectionPoint* other) = 0;
    virtual tresult disconnect(IConnectionPoint* other) = 0;
    virtual tresult notify(IMessage* message) = 0;
};

class IHostApplication : public FUnknown {
public:
    VST3_INTERFACE_ID(v3_host_application_iid);
    virtual tresult getName(String128 name) = 0;
    // Lets the plug-in obtain objects the host implements, such as an IMessage, by passing that
    // interface's identifier as both cid and iid.
    virtual tresult createInstance(TUID cid, TUID iid, void** obj) = 0;
};

class IComponent : public IPluginBase {
public:
    VST3_INTERFACE_ID(v3_component_iid);
    // An output: a TUID parameter is a pointer to the caller's 16 bytes, which the component fills
    // in. String128 parameters work the same way.
    virtual tresult getControllerClassId(TUID classId) = 0;
    virtual tresult setIoMode(IoMode mode) = 0;
    virtual int32 getBusCount(MediaType type, BusDirection dir) = 0;
    virtual tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) = 0;
    virtual tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
    virtual tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;
    virtual tresult setActive(TBool state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
};

class IParamValueQueue : public FUnknown {
public:
    VST3_INTERFACE_ID(v3_param_value_queue_iid);
    virtual ParamID getParameterId() = 0;
    virtual int32 getPointCount() = 0;
    // sampleOffset is the position within the current block, and index runs from 0 to
    // getPointCount() - 1.
    virtual tresult getPoint(int32 index, int32& sampleOffset, ParamValue& value) = 0;
    virtual tresult addPoint(int32 sampleOffset, ParamValue value, int32& index) = 0;
};

class IParameterChanges : public FUnknown {
public:
    VST3_INTERFACE_ID(v3_param_changes_iid);
    virtual int32 getParameterCount() = 0;
    virtual IParamValueQueue* getParameterData(int32 index) = 0;
    // The id travels by address even though it is only read, because the C table takes a pointer
    // in this slot. index receives the position of the queue in the list.
    virtual IParamValueQueue* addParameterData(const ParamID& id, int32& index) = 0;
};

class IEventList : public FUnknown {
public:
    VST3_INTERFACE_ID(v3_event_list_iid);
    virtual int32 getEventCount() = 0;
    // The host may copy a whole event into e, which is why Vst3Abi.cpp insists that Event is not
    // smaller than v3_event.
    virtual tresult getEvent(int32 index, Event& e) = 0;
    virtual tresult addEvent(Event& e) = 0;
};

class IAudioProcessor : public FUnknown {
public:
    VST3_INTERFACE_ID(v3_audio_processor_iid);
    // The two arrays have numIns and numOuts elements, one arrangement per bus.
    virtual tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                       int32 numOuts) = 0;
    virtual tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) = 0;
    virtual tresult canProcessSampleSize(int32 symbolicSampleSize) = 0;
    virtual uint32 getLatencySamples() = 0;
    virtual tresult setupProcessing(ProcessSetup& setup) = 0;
    virtual tresult setProcessing(TBool state) = 0;
    // Everything for one block arrives in data: the buses, the parameter changes and events as
    // IParameterChanges and IEventList, and the process context.
    virtual tresult process(ProcessData& data) = 0;
    virtual uint32 getTailSamples() = 0;
};

class IProcessContextRequirements : public FUnknown {
public:
    VST3_INTERFACE_ID(v3_process_context_requirements_iid);
    virtual uint32 getProcessContextRequirements() = 0;
};

class IComponentHandler : public FUnknown {
public:
    VST3_INTERFACE_ID(v3_component_handler_iid);
    // An edit is bracketed: beginEdit, any number of performEdit calls with normalized values,
    // then endEdit for the same id. The host relies on the pair to know where a gesture starts and
    // ends.
    virtual tresult beginEdit(ParamID id) = 0;
    virtual tresult performEdit(ParamID id, ParamValue valueNormalized) = 0;
    virtual tresult endEdit(ParamID id) = 0;
    virtual tresult restartComponent(int32 flags) = 0;
};

// Does not derive from IComponentHandler, so it has to be queried from the handler; casting the
// pointer would call through the wrong table.
class IComponentHandler2 : public FUnknown {
public:
    VST3_INTERFACE_ID(v3_component_handler2_iid);
    virtual tresult setDirty(TBool state) = 0;
    virtual tresult requestOpenEditor(FIDString name) = 0;
    virtual tresult startGroupEdit() = 0;
    virtual tresult finishGroupEdit() = 0;
};

// The controller side. Slots 2 and 3 after the plug-in base are the controller's own state
// (named setEditorState/getEditorState here so that they stay apart from the component's).
class IEditController : public IPluginBase {
public:
    VST3_INTERFACE_ID(v3_edit_controller_iid);
    virtual tresult setComponentState(IBStream* state) = 0;
    // Under the shared name setState, a single override in a class with both bases would fill the
    // component's slot and this one, and the two kinds of state could not be told apart.
    virtual tresult setEditorState(IBStream* state) = 0;
    virtual tresult getEditorState(IBStream* state) = 0;
    virtual int32 getParameterCount() = 0;
    virtual tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) = 0;
    virtual tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) = 0;
    virtual tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) = 0;
    virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
    virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
    virtual ParamValue getParamNormalized(ParamID id) = 0;
    virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
    virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
    // Returns the view with a reference for the caller, or null when there is no view of that
    // name.
    virtual IPlugView* createView(FIDString name) = 0;
};

class IMidiMapping : public FUnknown {
public:
    VST3_INTERFACE_ID(v3_midi_mapping_iid);
    // id is meaningful only when the call succeeds; the result code tells whether the controller
    // is assigned.
    virtual tresult getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
                                                ParamID& id) = 0;
};

class IMidiLearn : public FUnknown {
public:
    VST3_INTERFACE_ID(v3_midi_learn_iid);
    virtual tresult onLiveMIDIControllerInput(int32 busIndex, int16 channel, CtrlNumber midiCC) = 0;
};

class IUnitInfo : public FUnknown {
public:
    VST3_INTERFACE_ID(v3_unit_information_iid);
    virtual int32 getUnitCount() = 0;
    virtual tresult getUnitInfo(int32 unitIndex, UnitInfo& info) = 0;
    virtual int32 getProgramListCount() = 0;
    // Takes a position from 0 to getProgramListCount() - 1, whereas getProgramName and the other
    // program calls take the list's id. The id comes from the ProgramListInfo filled in here.
    virtual tresult getProgramListInfo(int32 listIndex, ProgramListInfo& info) = 0;
    virtual tresult getProgramName(ProgramListID listId, int32 programIndex, String128 name) = 0;
    virtual tresult getProgramInfo(ProgramListID listId, int32 programIndex, CString attributeId,
                                   String128 attributeValue) = 0;
    virtual tresult hasProgramPitchNames(ProgramListID listId, int32 programIndex) = 0;
    virtual tresult getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch, String128 name) = 0;
    virtual UnitID getSelectedUnit() = 0;
    virtual tresult selectUnit(UnitID unitId) = 0;
    virtual tresult getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel, UnitID& unitId) = 0;
    virtual tresult setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) = 0;
};

// The opposite direction of IUnitInfo: the plug-in tells the host about a changed selection or
// program list.
class IUnitHandler : public FUnknown {
public:
    VST3_INTERFACE_ID(v3_unit_handler_iid);
    virtual tresult notifyUnitSelection(UnitID unitId) = 0;
    virtual tresult notifyProgramListChange(ProgramListID listId, int32 programIndex) = 0;
};

class IProgramListData : public FUnknown {
public:
    VST3_INTERFACE_ID(v3_program_list_data_iid);
    virtual tresult programDataSupported(ProgramListID listId) = 0;
    virtual tresult getProgramData(ProgramListID listId, int32 programIndex, IBStream* data) = 0;
    virtual tresult setProgramData(ProgramListID listId, int32 programIndex, IBStream* data) = 0;
};

}   // namespace Vst

// Answers a query for interface I of object self: when iid names I, stores the I view of
// self in *obj, adds a reference and answers true.
template <class I, class T>
inline bool QueryAs(T* self, const uint8* iid, void** obj)
{
    // On a mismatch *obj stays untouched, so that calls for several interfaces can be chained with
    // ||; the caller sets it to null after the last one.
    if (!IidEqual(iid, I::iid)) return false;
    I* p = static_cast<I*>(self);
    p->addRef();
    *obj = p;
    return true;
}

// A class that adds interfaces to a reference-counted base puts this in its body so that
// the reference count of every interface it adds is the base's.
#define VST3_DELEGATE_REFCOUNT(Base)                                                                                   \
    Steinberg::uint32 addRef() override                                                                                \
    {                                                                                                                  \
        return Base::addRef();                                                                                         \
    }                                                                                                                  \
    Steinberg::uint32 release() override                                                                               \
    {                                                                                                                  \
        return Base::release();                                                                                        \
    }

}   // namespace Steinberg
