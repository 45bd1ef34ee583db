#pragma once
// The host's side of the VST 3 interface, written against the travesty C headers: objects
// that a plug-in calls back into (host application, component handler with unit handler,
// streams, event lists, parameter changes). Each is reference counted; the host holds one
// reference from creation and gives it up with unref().
#include "TravestyExtras.h"
#include "travesty/audio_processor.h"
#include "travesty/edit_controller.h"
#include "travesty/events.h"
#include "travesty/host.h"
#include "travesty/view.h"

#include "RunLoop.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace v3host {

class HostObject {
public:
    HostObject() = default;
    HostObject(const HostObject&) = delete;
    HostObject& operator=(const HostObject&) = delete;
    uint32_t ref() { return m_refs.fetch_add(1) + 1; }
    uint32_t unref();
    uint32_t refCount() const { return m_refs.load(); }

protected:
    virtual ~HostObject() = default;

private:
    std::atomic<uint32_t> m_refs{1};
};

// One interface view of a host object: what the plug-in holds is the address of a face,
// whose first word is the interface's function table.
template <class Owner>
struct Face {
    const void* vtbl;
    Owner* owner;
};

// The host context: the application, which also offers the host's run loop (Linux::IRunLoop),
// as Ardour's does, for what a plug-in registers for its whole life. The host turns it
// (loop.run) on its UI thread; the editor's view registers on the same loop.
class HostApplication : public HostObject {
public:
    explicit HostApplication(const char* name = "Velmora VST3 Test Host");
    v3_funknown** unknown() { return reinterpret_cast<v3_funknown**>(&m_face); }
    v3_run_loop** runLoop() { return reinterpret_cast<v3_run_loop**>(&m_loopFace); }
    std::string name;
    hostcommon::RunLoop loop;
    bool offerRunLoop = true;   // whether queries for IRunLoop succeed

private:
    Face<HostApplication> m_face;
    Face<HostApplication> m_loopFace;
};

// What the plug-in reported through the component handler (with IComponentHandler2) and the
// unit handler.
struct HandlerRecord {
    enum Kind { Begin, Perform, End, Restart, UnitSelection, ProgramListChange, SetDirty } kind;
    uint32_t id;   // parameter id, restart flags, unit id, list id, or the dirty state (0, 1)
    double value;   // performed value, or program index
};
// One record as text: "setDirty(true)", "notifyProgramListChange(0, -1)", "performEdit(3, 0.250000)" ...
std::string Describe(const HandlerRecord& record);

class ComponentHandler : public HostObject {
public:
    ComponentHandler();
    v3_component_handler** handler() { return reinterpret_cast<v3_component_handler**>(&m_handler); }
    std::vector<HandlerRecord> records;
    int count(HandlerRecord::Kind kind) const;
    bool answerUnitHandler = true;   // whether queries for IUnitHandler succeed
    bool answerHandler2 = true;   // whether queries for IComponentHandler2 succeed
    // Called with each record as it arrives, inside the plug-in's call (tests read the
    // plug-in's parameters there, as a host answering the notice does).
    std::function<void(const HandlerRecord&)> onRecord;

private:
    Face<ComponentHandler> m_handler;
    Face<ComponentHandler> m_unit;
    Face<ComponentHandler> m_handler2;
    friend struct ComponentHandlerCalls;
};

// A readable, writable, seekable stream in memory. For tests it can deliver reads in
// pieces of at most chunk bytes, or fail every read.
class HostStream : public HostObject {
public:
    HostStream();
    explicit HostStream(std::vector<uint8_t> bytes);
    v3_bstream** stream() { return reinterpret_cast<v3_bstream**>(&m_face); }
    std::vector<uint8_t> data;
    int64_t pos = 0;
    int32_t chunk = 0;   // 0: no limit per read
    bool failReads = false;
    bool canSeek = true;

private:
    Face<HostStream> m_face;
};

class EventList : public HostObject {
public:
    EventList();
    v3_event_list** list() { return reinterpret_cast<v3_event_list**>(&m_face); }
    std::vector<v3_event> events;

private:
    Face<EventList> m_face;
};

class ParamValueQueue : public HostObject {
public:
    explicit ParamValueQueue(v3_param_id id);
    v3_param_value_queue** queue() { return reinterpret_cast<v3_param_value_queue**>(&m_face); }
    v3_param_id id;
    struct Point {
        int32_t offset;
        double value;
    };
    std::vector<Point> points;

private:
    Face<ParamValueQueue> m_face;
};

class ParameterChanges : public HostObject {
public:
    ParameterChanges();
    v3_param_changes** changes() { return reinterpret_cast<v3_param_changes**>(&m_face); }
    // Adds a point to the queue of a parameter (made on first use).
    void add(v3_param_id id, int32_t offset, double value);
    void clear();
    ParamValueQueue* find(v3_param_id id) const;
    std::vector<ParamValueQueue*> queues;

protected:
    ~ParameterChanges() override;

private:
    Face<ParameterChanges> m_face;
};

// Releases the host's reference at the end of a scope.
template <class T>
struct HostRef {
    T* p;
    explicit HostRef(T* obj) : p(obj) {}
    ~HostRef()
    {
        if (p) p->unref();
    }
    HostRef(const HostRef&) = delete;
    HostRef& operator=(const HostRef&) = delete;
    T* operator->() const { return p; }
};

// Text helpers between the interface's 16-bit text and UTF-8.
std::string ToUtf8(const int16_t* text, int max = 128);
void FromUtf8(const char* text, int16_t* out, int units);

}   // namespace v3host
