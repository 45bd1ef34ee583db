/*
 * Holds the function tables a plug-in calls the host's objects through, and the methods of those
 * objects. A call arrives with the address of a face; the static functions take the owner from it
 * and work on its public members, which the host fills and reads directly. The constructors put
 * the table addresses into the faces, so the tables are defined ahead of them. Objects are kept
 * alive by one count per owner, whichever face was used. Two helpers at the end convert between
 * 16-bit text and UTF-8.
 */
#include "HostObjects.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace v3host {

// Once this returns 0 the object is gone, so no member may be touched afterwards. The destructor
// is protected and virtual, which makes this the way to destroy an object from outside and still
// run the derived destructor.
uint32_t HostObject::unref()
{
    // fetch_sub returns the count before the subtraction: 1 gives n = 0. Deciding on n, not on a
    // second read of m_refs, lets exactly one of several threads delete.
    uint32_t n = m_refs.fetch_sub(1) - 1;
    if (n == 0) delete this;
    return n;
}

namespace {

// The cast is unchecked: Owner must be the type the face was built for, so a table may hold only
// functions made for its own owner type.
template <class Owner>
Owner* OwnerOf(void* self)
{
    return static_cast<Face<Owner>*>(self)->owner;
}

// Counts on the owner, so faces of the same object share one count.
template <class Owner>
uint32_t V3_API Ref(void* self)
{
    return OwnerOf<Owner>(self)->ref();
}

template <class Owner>
uint32_t V3_API Unref(void* self)
{
    return OwnerOf<Owner>(self)->unref();
}

// Answers self for the given interface ids (and FUnknown).
v3_result AnswerSelf(void* self, const v3_tuid iid, void** obj, const uint8_t* own, uint32_t (*ref)(void*))
{
    // Without obj there is nowhere to put an answer. A null iid is treated as an unknown interface
    // further down: *obj becomes null and the call fails.
    if (!obj) return V3_INVALID_ARG;
    if (iid && (v3_tuid_match(iid, own) || v3_tuid_match(iid, v3_funknown_iid))) {
        // The reference is taken for the caller, who has to release it.
        ref(self);
        *obj = self;
        return V3_OK;
    }
    *obj = nullptr;
    return V3_NO_INTERFACE;
}

// ---- host application ----

v3_result V3_API AppQuery(void* self, const v3_tuid iid, void** obj)
{
    // This function stands in the tables of both faces of the application; either one leads to the
    // same owner.
    HostApplication* app = OwnerOf<HostApplication>(self);
    // The run loop lives behind another face, so self cannot be the answer here. With offerRunLoop
    // off the query goes on to AnswerSelf, which matches neither id and answers V3_NO_INTERFACE.
    if (obj && iid && app->offerRunLoop && v3_tuid_match(iid, v3_run_loop_iid)) {
        app->ref();
        *obj = app->runLoop();
        return V3_OK;
    }
    // Passes unknown() instead of self: a query for FUnknown made through the loop face must give
    // the same pointer as one made through the application face, since that pointer identifies the
    // object.
    return AnswerSelf(app->unknown(), iid, obj, v3_host_application_iid, Ref<HostApplication>);
}

// The handler's address goes along as the last argument and is the value LoopUnregisterHandler
// later hands to remove(). No reference is taken here, so the plug-in has to keep the handler
// alive until it unregisters it.
v3_result V3_API LoopRegisterHandler(void* self, v3_event_handler** handler, int fd)
{
    if (!handler) return V3_INVALID_ARG;
    OwnerOf<HostApplication>(self)->loop.addFd(
        fd, [handler, fd]() { v3_cpp_obj(handler)->on_fd_is_set(handler, fd); }, handler);
    return V3_OK;
}
// Answers V3_OK whether or not the handler was registered.
v3_result V3_API LoopUnregisterHandler(void* self, v3_event_handler** handler)
{
    OwnerOf<HostApplication>(self)->loop.remove(handler);
    return V3_OK;
}
// Works like LoopRegisterHandler, with the timer handler's address as the key for removal.
v3_result V3_API LoopRegisterTimer(void* self, v3_timer_handler** handler, uint64_t ms)
{
    if (!handler) return V3_INVALID_ARG;
    OwnerOf<HostApplication>(self)->loop.addTimer(
        uint32_t(ms), [handler]() { v3_cpp_obj(handler)->on_timer(handler); }, handler);
    return V3_OK;
}
v3_result V3_API LoopUnregisterTimer(void* self, v3_timer_handler** handler)
{
    OwnerOf<HostApplication>(self)->loop.remove(handler);
    return V3_OK;
}

// The order of entries is the binary interface: query, ref and unref first, then the methods in
// the order the interface declares them.
const v3_run_loop_cpp kAppLoopTable = {
    {AppQuery, Ref<HostApplication>, Unref<HostApplication>},
    {LoopRegisterHandler, LoopUnregisterHandler, LoopRegisterTimer, LoopUnregisterTimer},
};

// The 128 units include the closing zero, so a longer name is cut after at most 127.
v3_result V3_API AppGetName(void* self, v3_str_128 name)
{
    if (!name) return V3_INVALID_ARG;
    FromUtf8(OwnerOf<HostApplication>(self)->name.c_str(), name, 128);
    return V3_OK;
}

// The host creates no objects for the plug-in. The out pointer is still cleared, so a caller that
// ignores the result finds null and not a leftover value.
v3_result V3_API AppCreateInstance(void*, v3_tuid, v3_tuid, void** obj)
{
    if (obj) *obj = nullptr;
    return V3_NOT_IMPLEMENTED;
}

const v3_host_application_cpp kAppTable = {
    {AppQuery, Ref<HostApplication>, Unref<HostApplication>},
    {AppGetName, AppCreateInstance},
};

}   // namespace

// A null name becomes empty text, because a std::string must not be built from a null pointer.
HostApplication::HostApplication(const char* appName)
    : name(appName ? appName : ""), m_face{&kAppTable, this}, m_loopFace{&kAppLoopTable, this}
{
}

// ---- component handler and unit handler ----

struct ComponentHandlerCalls {
    // Answers for all three faces of the handler. FUnknown gives m_handler whichever face was
    // asked, so the object keeps one identity. The faces are private, which is why this sits in a
    // struct that ComponentHandler names as a friend.
    static v3_result Query(void* self, const v3_tuid iid, void** obj)
    {
        if (!obj) return V3_INVALID_ARG;
        ComponentHandler* h = OwnerOf<ComponentHandler>(self);
        void* face = nullptr;
        if (iid && (v3_tuid_match(iid, v3_component_handler_iid) || v3_tuid_match(iid, v3_funknown_iid)))
            face = &h->m_handler;
        else if (iid && h->answerUnitHandler && v3_tuid_match(iid, v3_unit_handler_iid))
            face = &h->m_unit;
        else if (iid && h->answerHandler2 && v3_tuid_match(iid, v3_component_handler2_iid))
            face = &h->m_handler2;
        // Interfaces switched off by answerUnitHandler or answerHandler2 end here as well, just
        // like unknown ids.
        if (!face) {
            *obj = nullptr;
            return V3_NO_INTERFACE;
        }
        h->ref();
        *obj = face;
        return V3_OK;
    }
    // Every notice that is recorded passes through here, in the order the plug-in makes the calls.
    static void Add(void* self, HandlerRecord::Kind kind, uint32_t id, double value)
    {
        ComponentHandler* h = OwnerOf<ComponentHandler>(self);
        h->records.push_back({kind, id, value});
        // The record is stored first, so a callback already finds it in records and in count().
        // Its argument refers into the vector and holds only until records grows or is cleared.
        if (h->onRecord) h->onRecord(h->records.back());
    }
};

namespace {

v3_result V3_API HandlerQuery(void* self, const v3_tuid iid, void** obj)
{
    return ComponentHandlerCalls::Query(self, iid, obj);
}
v3_result V3_API HandlerBegin(void* self, v3_param_id id)
{
    ComponentHandlerCalls::Add(self, HandlerRecord::Begin, id, 0.);
    return V3_OK;
}
v3_result V3_API HandlerPerform(void* self, v3_param_id id, double value)
{
    ComponentHandlerCalls::Add(self, HandlerRecord::Perform, id, value);
    return V3_OK;
}
v3_result V3_API HandlerEnd(void* self, v3_param_id id)
{
    ComponentHandlerCalls::Add(self, HandlerRecord::End, id, 0.);
    return V3_OK;
}
v3_result V3_API HandlerRestart(void* self, int32_t flags)
{
    ComponentHandlerCalls::Add(self, HandlerRecord::Restart, (uint32_t)flags, 0.);
    return V3_OK;
}
// The signed id is kept in an unsigned field and cast back by Describe(): -1 is stored as
// 4294967295 and printed as -1 again.
v3_result V3_API UnitSelection(void* self, int32_t unit)
{
    ComponentHandlerCalls::Add(self, HandlerRecord::UnitSelection, (uint32_t)unit, 0.);
    return V3_OK;
}
// The program index travels in the double, which holds every 32-bit integer exactly, negative ones
// included.
v3_result V3_API ProgramListChange(void* self, int32_t list, int32_t program)
{
    ComponentHandlerCalls::Add(self, HandlerRecord::ProgramListChange, (uint32_t)list, program);
    return V3_OK;
}

// Folds any nonzero state to 1, so records can be compared by id.
v3_result V3_API SetDirty(void* self, v3_bool state)
{
    ComponentHandlerCalls::Add(self, HandlerRecord::SetDirty, state ? 1u : 0u, 0.);
    return V3_OK;
}
// This and the two group edit calls are declined and leave no record.
v3_result V3_API RequestOpenEditor(void*, const char*)
{
    return V3_NOT_IMPLEMENTED;
}
v3_result V3_API StartGroupEdit(void*)
{
    return V3_NOT_IMPLEMENTED;
}
v3_result V3_API FinishGroupEdit(void*)
{
    return V3_NOT_IMPLEMENTED;
}

// The base supplies query, ref and unref ahead of the interface's own methods, which gives the
// layout a plug-in expects behind the first word of the face.
struct HandlerTable : v3_funknown {
    v3_component_handler handler;
};
const HandlerTable kHandlerTable = {
    {HandlerQuery, Ref<ComponentHandler>, Unref<ComponentHandler>},
    {HandlerBegin, HandlerPerform, HandlerEnd, HandlerRestart},
};
const v3_unit_handler_cpp kUnitHandlerTable = {
    {HandlerQuery, Ref<ComponentHandler>, Unref<ComponentHandler>},
    {UnitSelection, ProgramListChange},
};
struct Handler2Table : v3_funknown {
    v3_component_handler2 handler2;
};
const Handler2Table kHandler2Table = {
    {HandlerQuery, Ref<ComponentHandler>, Unref<ComponentHandler>},
    {SetDirty, RequestOpenEditor, StartGroupEdit, FinishGroupEdit},
};

}   // namespace

// Each face gets its own table but the same owner, so all three calls end up in one list of
// records.
ComponentHandler::ComponentHandler()
    : m_handler{&kHandlerTable, this}, m_unit{&kUnitHandlerTable, this}, m_handler2{&kHandler2Table, this}
{
}

// snprintf cuts text that would not fit into the buffer. Every kind has a case that fills it; a
// new kind needs one too, since text starts uninitialised.
std::string Describe(const HandlerRecord& r)
{
    char text[96];
    switch (r.kind) {
    case HandlerRecord::Begin: std::snprintf(text, sizeof text, "beginEdit(%u)", r.id); break;
    case HandlerRecord::Perform: std::snprintf(text, sizeof text, "performEdit(%u, %.6f)", r.id, r.value); break;
    case HandlerRecord::End: std::snprintf(text, sizeof text, "endEdit(%u)", r.id); break;
    case HandlerRecord::Restart: std::snprintf(text, sizeof text, "restartComponent(0x%x)", r.id); break;
    case HandlerRecord::UnitSelection: std::snprintf(text, sizeof text, "notifyUnitSelection(%d)", int32_t(r.id)); break;
    case HandlerRecord::ProgramListChange:
        std::snprintf(text, sizeof text, "notifyProgramListChange(%d, %d)", int32_t(r.id), int(r.value));
        break;
    case HandlerRecord::SetDirty: std::snprintf(text, sizeof text, "setDirty(%s)", r.id ? "true" : "false"); break;
    }
    return text;
}

int ComponentHandler::count(HandlerRecord::Kind kind) const
{
    return (int)std::count_if(records.begin(), records.end(), [&](const HandlerRecord& r) { return r.kind == kind; });
}

// ---- stream ----

namespace {

v3_result V3_API StreamQuery(void* self, const v3_tuid iid, void** obj)
{
    return AnswerSelf(self, iid, obj, v3_bstream_iid, Ref<HostStream>);
}

// Reads from pos and moves it on. Reaching the end is no error: the answer is V3_OK with a count
// of 0.
v3_result V3_API StreamRead(void* self, void* buffer, int32_t n, int32_t* got)
{
    HostStream* s = OwnerOf<HostStream>(self);
    // Cleared before the checks, so each failing return reports 0 bytes.
    if (got) *got = 0;
    if (n < 0 || (!buffer && n > 0)) return V3_INVALID_ARG;
    if (s->failReads) return V3_FALSE;
    // With 10 bytes, pos 8 and n = 4, avail is 2 and take becomes 2; a chunk of 1 lowers it to 1.
    // After a seek beyond the end avail is negative, and the max turns that into 0.
    int64_t avail = (int64_t)s->data.size() - s->pos;
    int64_t take = std::max<int64_t>(0, std::min<int64_t>(avail, n));
    if (s->chunk > 0) take = std::min<int64_t>(take, s->chunk);
    if (take > 0) std::memcpy(buffer, s->data.data() + s->pos, (size_t)take);
    s->pos += take;
    if (got) *got = (int32_t)take;
    return V3_OK;
}

// Overwrites from pos and grows the data when needed: 10 bytes, pos 8 and n = 4 give end = 12. If
// pos was beyond the end, resize fills the gap with zeros.
v3_result V3_API StreamWrite(void* self, void* buffer, int32_t n, int32_t* put)
{
    HostStream* s = OwnerOf<HostStream>(self);
    if (put) *put = 0;
    if (n < 0 || (!buffer && n > 0)) return V3_INVALID_ARG;
    size_t end = (size_t)s->pos + (size_t)n;
    if (end > s->data.size()) s->data.resize(end);
    if (n > 0) std::memcpy(s->data.data() + s->pos, buffer, (size_t)n);
    s->pos = (int64_t)end;
    if (put) *put = n;
    return V3_OK;
}

// Moves pos without touching the data, and positions beyond the end are allowed. On 10 bytes,
// V3_SEEK_END with -4 gives 6, while -11 is refused because it lies before the start.
v3_result V3_API StreamSeek(void* self, int64_t pos, int32_t mode, int64_t* result)
{
    HostStream* s = OwnerOf<HostStream>(self);
    if (!s->canSeek) return V3_NOT_IMPLEMENTED;
    int64_t base = mode == V3_SEEK_SET ? 0
        : mode == V3_SEEK_CUR          ? s->pos
        : mode == V3_SEEK_END          ? (int64_t)s->data.size()
                                       : -1;
    // Catches the -1 that stands for an unknown mode.
    if (base < 0) return V3_INVALID_ARG;
    // A forward seek may not go past the largest 32-bit signed value. The limit is tested by
    // subtraction, so the sum is not formed before it is known to fit.
    if ((pos > 0 && base > std::numeric_limits<int32_t>::max() - pos) || base + pos < 0) return V3_INVALID_ARG;
    s->pos = base + pos;
    if (result) *result = s->pos;
    return V3_OK;
}

v3_result V3_API StreamTell(void* self, int64_t* pos)
{
    HostStream* s = OwnerOf<HostStream>(self);
    if (!pos) return V3_INVALID_ARG;
    if (!s->canSeek) return V3_NOT_IMPLEMENTED;
    *pos = s->pos;
    return V3_OK;
}

const v3_bstream_cpp kStreamTable = {
    {StreamQuery, Ref<HostStream>, Unref<HostStream>},
    {StreamRead, StreamWrite, StreamSeek, StreamTell},
};

// ---- event list ----

v3_result V3_API EventsQuery(void* self, const v3_tuid iid, void** obj)
{
    return AnswerSelf(self, iid, obj, v3_event_list_iid, Ref<EventList>);
}

uint32_t V3_API EventsCount(void* self)
{
    return (uint32_t)OwnerOf<EventList>(self)->events.size();
}

// Copies the event out, so the caller's copy stays valid when the list is cleared for the next
// block.
v3_result V3_API EventsGet(void* self, int32_t index, v3_event* e)
{
    EventList* l = OwnerOf<EventList>(self);
    if (!e || index < 0 || index >= (int32_t)l->events.size()) return V3_INVALID_ARG;
    *e = l->events[(size_t)index];
    return V3_OK;
}

// Appends in call order; nothing is sorted by sample offset.
v3_result V3_API EventsAdd(void* self, v3_event* e)
{
    if (!e) return V3_INVALID_ARG;
    OwnerOf<EventList>(self)->events.push_back(*e);
    return V3_OK;
}

const v3_event_list_cpp kEventTable = {
    {EventsQuery, Ref<EventList>, Unref<EventList>},
    {EventsCount, EventsGet, EventsAdd},
};

// ---- parameter changes ----

v3_result V3_API QueueQuery(void* self, const v3_tuid iid, void** obj)
{
    return AnswerSelf(self, iid, obj, v3_param_value_queue_iid, Ref<ParamValueQueue>);
}

v3_param_id V3_API QueueId(void* self)
{
    return OwnerOf<ParamValueQueue>(self)->id;
}

int32_t V3_API QueueCount(void* self)
{
    return (int32_t)OwnerOf<ParamValueQueue>(self)->points.size();
}

// Either out pointer may be null when the caller wants only the other value.
v3_result V3_API QueueGet(void* self, int32_t index, int32_t* offset, double* value)
{
    ParamValueQueue* q = OwnerOf<ParamValueQueue>(self);
    if (index < 0 || index >= (int32_t)q->points.size()) return V3_INVALID_ARG;
    if (offset) *offset = q->points[(size_t)index].offset;
    if (value) *value = q->points[(size_t)index].value;
    return V3_OK;
}

// Appends without sorting and without replacing a point at the same offset, so the index given
// back is the last one.
v3_result V3_API QueueAdd(void* self, int32_t offset, double value, int32_t* index)
{
    ParamValueQueue* q = OwnerOf<ParamValueQueue>(self);
    q->points.push_back({offset, value});
    if (index) *index = (int32_t)q->points.size() - 1;
    return V3_OK;
}

const v3_param_value_queue_cpp kQueueTable = {
    {QueueQuery, Ref<ParamValueQueue>, Unref<ParamValueQueue>},
    {QueueId, QueueCount, QueueGet, QueueAdd},
};

v3_result V3_API ChangesQuery(void* self, const v3_tuid iid, void** obj)
{
    return AnswerSelf(self, iid, obj, v3_param_changes_iid, Ref<ParameterChanges>);
}

int32_t V3_API ChangesCount(void* self)
{
    return (int32_t)OwnerOf<ParameterChanges>(self)->queues.size();
}

// The queue is lent: no reference is added, and clear() drops the one held by the list.
v3_param_value_queue** V3_API ChangesGet(void* self, int32_t index)
{
    ParameterChanges* c = OwnerOf<ParameterChanges>(self);
    if (index < 0 || index >= (int32_t)c->queues.size()) return nullptr;
    return c->queues[(size_t)index]->queue();
}

// Keeps to one queue per parameter id: a second request for the same id gets the existing queue
// and its index.
v3_param_value_queue** V3_API ChangesAdd(void* self, v3_param_id* id, int32_t* index)
{
    ParameterChanges* c = OwnerOf<ParameterChanges>(self);
    if (!id) return nullptr;
    for (size_t i = 0; i < c->queues.size(); ++i) {
        if (c->queues[i]->id == *id) {
            if (index) *index = (int32_t)i;
            return c->queues[i]->queue();
        }
    }
    // The new queue starts with a count of 1, and that reference belongs to the list until
    // clear().
    c->queues.push_back(new ParamValueQueue(*id));
    if (index) *index = (int32_t)c->queues.size() - 1;
    return c->queues.back()->queue();
}

const v3_param_changes_cpp kChangesTable = {
    {ChangesQuery, Ref<ParameterChanges>, Unref<ParameterChanges>},
    {ChangesCount, ChangesGet, ChangesAdd},
};

}   // namespace

HostStream::HostStream() : m_face{&kStreamTable, this} {}
HostStream::HostStream(std::vector<uint8_t> bytes) : data(std::move(bytes)), m_face{&kStreamTable, this} {}

EventList::EventList() : m_face{&kEventTable, this} {}

ParamValueQueue::ParamValueQueue(v3_param_id paramId) : id(paramId), m_face{&kQueueTable, this} {}

ParameterChanges::ParameterChanges() : m_face{&kChangesTable, this} {}

ParameterChanges::~ParameterChanges()
{
    clear();
}

// The host's own way in, with the same one queue per id as ChangesAdd. Points stay in call order,
// so offsets should be given in ascending order.
void ParameterChanges::add(v3_param_id id, int32_t offset, double value)
{
    ParamValueQueue* q = find(id);
    if (!q) {
        q = new ParamValueQueue(id);
        queues.push_back(q);
    }
    q->points.push_back({offset, value});
}

// Gives up the list's references instead of deleting, so a queue the plug-in has referenced lives
// on until it is released there.
void ParameterChanges::clear()
{
    for (ParamValueQueue* q : queues) q->unref();
    queues.clear();
}

ParamValueQueue* ParameterChanges::find(v3_param_id id) const
{
    for (ParamValueQueue* q : queues)
        if (q->id == id) return q;
    return nullptr;
}

// ---- text ----

std::string ToUtf8(const int16_t* text, int max)
{
    std::string s;
    if (!text) return s;
    // Stops at a zero or after max units, so a field filled to its last unit needs no terminator.
    for (int i = 0; i < max && text[i];) {
        // The cast to uint16_t keeps units from 0x8000 up from being sign-extended into huge
        // values.
        uint32_t cp = (uint16_t)text[i++];
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A
        // surrogate without its partner becomes U+FFFD.
        if (cp >= 0xD800 && cp < 0xDC00 && i < max && (uint16_t)text[i] >= 0xDC00 && (uint16_t)text[i] < 0xE000)
            cp = 0x10000 + ((cp - 0xD800) << 10) + ((uint16_t)text[i++] - 0xDC00);
        else if (cp >= 0xD800 && cp < 0xE000)
            cp = 0xFFFD;
        // Picks the shortest UTF-8 form. For example 0xE9 takes two bytes: 0xC0 | 3 = C3 and 0x80
        // | 0x29 = A9.
        if (cp < 0x80) {
            s += (char)cp;
        } else if (cp < 0x800) {
            s += (char)(0xC0 | (cp >> 6));
            s += (char)(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            s += (char)(0xE0 | (cp >> 12));
            s += (char)(0x80 | ((cp >> 6) & 0x3F));
            s += (char)(0x80 | (cp & 0x3F));
        } else {
            s += (char)(0xF0 | (cp >> 18));
            s += (char)(0x80 | ((cp >> 12) & 0x3F));
            s += (char)(0x80 | ((cp >> 6) & 0x3F));
            s += (char)(0x80 | (cp & 0x3F));
        }
    }
    return s;
}

// Writes at most units entries including the closing zero and drops what does not fit. Null text
// gives an empty result.
void FromUtf8(const char* text, int16_t* out, int units)
{
    if (!out || units <= 0) return;
    int w = 0;
    const unsigned char* s = (const unsigned char*)(text ? text : "");
    while (*s) {
        uint32_t cp = *s++;
        int extra = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : cp >= 0xC0 ? 1 : 0;
        // Strips the length bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for one, two or
        // three following bytes.
        if (extra) cp &= (0x3F >> extra);
        // Ends early at a byte that is no continuation. A sequence cut short thus neither swallows
        // the next character nor runs over the closing zero.
        for (int k = 0; k < extra && (*s & 0xC0) == 0x80; ++k) cp = (cp << 6) | (*s++ & 0x3F);
        if (cp >= 0x10000) {
            // A pair is written whole or not at all: with units = 128 and w = 126 it would need
            // the slot of the closing zero, so the text ends there.
            if (w + 2 > units - 1) break;
            cp -= 0x10000;
            out[w++] = (int16_t)(0xD800 + (cp >> 10));
            out[w++] = (int16_t)(0xDC00 + (cp & 0x3FF));
        } else {
            if (w + 1 > units - 1) break;
            out[w++] = (int16_t)cp;
        }
    }
    out[w] = 0;
}

}   // namespace v3host
