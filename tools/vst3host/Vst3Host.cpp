/*
 * Loads a VST 3 module, creates a plug-in from one of its classes and renders audio through it.
 * Module opens the library, takes its factory and lists the classes; Plugin builds component,
 * processor and controller from that list and undoes it all in destroy(), so a plug-in has to be
 * destroyed before its module is unloaded. Parameter values set on the controller wait in a list
 * for the first block of the next render. Offline and live renders share one block loop, which a
 * live render runs on its own thread until it is told to stop.
 */
#include "Vst3Host.h"

#include "travesty/message.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>

namespace v3host {

// obj is an interface pointer: its first word is the address of a function table that begins with
// the v3_funknown entries, so this works for each interface.
uint32_t Ref(void* obj)
{
    return static_cast<v3_funknown*>(*static_cast<void**>(obj))->ref(obj);
}
uint32_t Unref(void* obj)
{
    return static_cast<v3_funknown*>(*static_cast<void**>(obj))->unref(obj);
}
v3_result Query(void* obj, const v3_tuid iid, void** out)
{
    return static_cast<v3_funknown*>(*static_cast<void**>(obj))->query_interface(obj, iid, out);
}

namespace {
// The class info fields have a fixed size; strnlen keeps a field filled to its last byte from
// being read beyond it.
std::string Field(const char* s, size_t size)
{
    return std::string(s, strnlen(s, size));
}

// A path that cannot be examined counts as no directory. stat follows links, so a link to a bundle
// folder is accepted.
bool IsDirectory(const std::string& p)
{
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The module's entry points are declared by the plug-in with its own C++ types (its factory
// interface class); the host calls them with the binary interface's C types, which is the
// same call. Clang's function-type check would take the differing names for a fault.
#if defined(__clang__)
#define V3HOST_FOREIGN_CALL __attribute__((no_sanitize("function")))
#else
#define V3HOST_FOREIGN_CALL
#endif
V3HOST_FOREIGN_CALL v3_plugin_factory** CallGetFactory(v3_plugin_factory** (*fn)())
{
    return fn();
}
V3HOST_FOREIGN_CALL bool CallEntry(bool (*fn)(void*), void* handle)
{
    return fn(handle);
}
V3HOST_FOREIGN_CALL bool CallExit(bool (*fn)())
{
    return fn();
}

// Clearing the pointer makes a second release harmless, and callers can go on testing for null.
template <class T>
void ReleaseInto(T**& p)
{
    if (p) Unref(p);
    p = nullptr;
}
}   // namespace

// ---- module ----

Module::~Module()
{
    unload();
}

// Accepts a bundle folder or the library file itself. Failures after the library is open go
// through unload(), which leaves the module empty again.
bool Module::load(const std::string& path, std::string& error)
{
    unload();
    std::string lib = path;
    while (lib.size() > 1 && lib.back() == '/') lib.pop_back();
    if (IsDirectory(lib)) {
        size_t slash = lib.find_last_of('/');
        std::string base = slash == std::string::npos ? lib : lib.substr(slash + 1);
        size_t dot = base.rfind(".vst3");
        // The extension must end the name: for "Foo.vst3" dot is 3 and 3 + 5 equals the length of
        // 8.
        if (dot == std::string::npos || dot + 5 != base.size()) {
            error = path + ": not a .vst3 bundle folder";
            return false;
        }
        // A path "/x/Foo.vst3" becomes "/x/Foo.vst3/Contents/x86_64-linux/Foo.so".
        lib += "/Contents/x86_64-linux/" + base.substr(0, dot) + ".so";
    }
    m_libraryPath = lib;
    // RTLD_NOW makes missing function symbols fail here instead of in the middle of a render;
    // RTLD_LOCAL keeps the plug-in's symbols from serving libraries loaded later.
    m_handle = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* e = ::dlerror();
        error = e ? e : ("cannot load " + lib);
        return false;
    }
    typedef bool (*EntryFn)(void*);
    typedef v3_plugin_factory** (*FactoryFn)();
    EntryFn entry = reinterpret_cast<EntryFn>(::dlsym(m_handle, "ModuleEntry"));
    FactoryFn getFactory = reinterpret_cast<FactoryFn>(::dlsym(m_handle, "GetPluginFactory"));
    if (!getFactory) {
        error = lib + ": no GetPluginFactory";
        unload();
        return false;
    }
    // ModuleEntry is optional, but where it exists it has to succeed before the factory is asked
    // for.
    if (entry) {
        if (!CallEntry(entry, m_handle)) {
            error = lib + ": ModuleEntry failed";
            unload();
            return false;
        }
        // Set only after success, so unload() calls ModuleExit just for a module that was entered.
        m_entered = true;
    }
    m_factory = CallGetFactory(getFactory);
    if (!m_factory) {
        error = lib + ": GetPluginFactory answered no factory";
        unload();
        return false;
    }
    Call(m_factory)->get_factory_info(m_factory, &m_info);

    v3_plugin_factory_2** f2 = nullptr;
    v3_plugin_factory_3** f3 = nullptr;
    Query(m_factory, v3_plugin_factory_2_iid, reinterpret_cast<void**>(&f2));
    Query(m_factory, v3_plugin_factory_3_iid, reinterpret_cast<void**>(&f3));
    // The version is the newest factory interface that answered, so it also tells which class info
    // could be read.
    m_version = f3 ? 3 : f2 ? 2 : 1;
    int32_t n = Call(m_factory)->num_classes(m_factory);
    for (int32_t i = 0; i < n && i < 1024; ++i) {
        ClassInfo c;
        v3_class_info info{};
        // Refused entries are skipped, so a position in m_classes need not be the factory's index.
        // create() therefore goes by the class id.
        if (Call(m_factory)->get_class_info(m_factory, i, &info) != V3_OK) continue;
        std::memcpy(c.cid, info.class_id, 16);
        c.cardinality = info.cardinality;
        c.category = Field(info.category, sizeof info.category);
        c.name = Field(info.name, sizeof info.name);
        v3_class_info_2 info2{};
        if (f2 && Call(f2)->get_class_info_2(f2, i, &info2) == V3_OK) {
            c.hasInfo2 = true;
            c.classFlags = info2.class_flags;
            c.subCategories = Field(info2.sub_categories, sizeof info2.sub_categories);
            c.vendor = Field(info2.vendor, sizeof info2.vendor);
            c.version = Field(info2.version, sizeof info2.version);
            c.sdkVersion = Field(info2.sdk_version, sizeof info2.sdk_version);
        }
        v3_class_info_3 info3{};
        if (f3 && Call(f3)->get_class_info_utf16(f3, i, &info3) == V3_OK) {
            c.hasUnicode = true;
            c.unicodeName = ToUtf8(info3.name, 64);
        }
        m_classes.push_back(c);
    }
    if (f3) {
        // Hosts hand the factory their application object. This one's run loop would never
        // turn: it offers none (the plug-in's own context does).
        HostApplication* app = new HostApplication();
        app->offerRunLoop = false;
        Call(f3)->set_host_context(f3, app->unknown());
        // Drops the host's own reference at once; the object lives on only if the factory took one
        // of its own.
        app->unref();
    }
    if (f2) Unref(f2);
    if (f3) Unref(f3);
    return true;
}

// Can be called with nothing loaded, and load() does so first. The factory is released before
// ModuleExit and dlclose because its code lies in the library.
void Module::unload()
{
    if (m_factory) {
        Unref(m_factory);
        m_factory = nullptr;
    }
    if (m_handle) {
        if (m_entered) {
            typedef bool (*ExitFn)();
            ExitFn exitFn = reinterpret_cast<ExitFn>(::dlsym(m_handle, "ModuleExit"));
            if (exitFn) CallExit(exitFn);
        }
        ::dlclose(m_handle);
    }
    m_handle = nullptr;
    m_entered = false;
    m_classes.clear();
    m_info = v3_factory_info{};
    m_version = 0;
}

// Asks the library again and leaves m_factory alone. The pointer comes as the plug-in returns it;
// load() treats such a pointer as a reference to be released.
v3_plugin_factory** Module::obtainFactory() const
{
    if (!m_handle) return nullptr;
    typedef v3_plugin_factory** (*FactoryFn)();
    FactoryFn getFactory = reinterpret_cast<FactoryFn>(::dlsym(m_handle, "GetPluginFactory"));
    return getFactory ? CallGetFactory(getFactory) : nullptr;
}

// Gives the first class whose category matches exactly, or -1.
int Module::findClass(const char* category) const
{
    for (size_t i = 0; i < m_classes.size(); ++i)
        if (m_classes[i].category == category) return (int)i;
    return -1;
}

// ---- plug-in ----

Plugin::Plugin() : m_app(new HostApplication()), m_handler(new ComponentHandler()) {}

// The plug-in goes first, since it may still use the handler and the application while it is being
// terminated.
Plugin::~Plugin()
{
    destroy();
    m_handler->unref();
    m_app->unref();
}

// Builds the plug-in in the order the interface asks for: component, initialize, processor,
// controller, connection, state, handler. Any earlier plug-in is destroyed first, even if the new
// one then fails.
bool Plugin::create(Module& module, int classIndex, std::string& error)
{
    destroy();
    if (!module.factory() || classIndex < 0 || classIndex >= (int)module.classes().size()) {
        error = "no such class";
        return false;
    }
    const ClassInfo& c = module.classes()[(size_t)classIndex];
    v3_plugin_factory** f = module.factory();
    if (Call(f)->create_instance(f, c.cid, v3_component_iid, reinterpret_cast<void**>(&m_component)) != V3_OK ||
        !m_component) {
        m_component = nullptr;
        error = "the factory created no component";
        return false;
    }
    if (v3_cpp_obj_initialize(m_component, m_app->unknown()) != V3_OK) {
        error = "initialize failed";
        // Released directly instead of through destroy(), which would terminate a component that
        // was not initialized.
        ReleaseInto(m_component);
        return false;
    }
    if (Query(m_component, v3_audio_processor_iid, reinterpret_cast<void**>(&m_processor)) != V3_OK || !m_processor) {
        m_processor = nullptr;
        error = "the component is no audio processor";
        destroy();
        return false;
    }
    // The controller: the component itself, or an object of the class it names.
    if (Query(m_component, v3_edit_controller_iid, reinterpret_cast<void**>(&m_controller)) == V3_OK && m_controller) {
        // Both roles are one object, already initialized as the component, so there is nothing to
        // connect and no state to hand over.
        m_single = true;
    } else {
        m_controller = nullptr;
        v3_tuid cid{};
        if (Call(m_component)->get_controller_class_id(m_component, cid) == V3_OK &&
            Call(f)->create_instance(f, cid, v3_edit_controller_iid, reinterpret_cast<void**>(&m_controller)) ==
                V3_OK &&
            m_controller) {
            // m_controllerInitialized is still false here, so destroy() releases the controller
            // without terminating it.
            if (v3_cpp_obj_initialize(m_controller, m_app->unknown()) != V3_OK) {
                error = "controller initialize failed";
                destroy();
                return false;
            }
            m_controllerInitialized = true;
            v3_connection_point** a = nullptr;
            v3_connection_point** b = nullptr;
            Query(m_component, v3_connection_point_iid, reinterpret_cast<void**>(&a));
            Query(m_controller, v3_connection_point_iid, reinterpret_cast<void**>(&b));
            // Messages run in both directions, so each side is told of the other. If either offers
            // no connection point, the two stay unconnected and creation goes on.
            if (a && b) {
                Call(a)->connect(a, b);
                Call(b)->connect(b, a);
                m_connected = true;
            }
            if (a) Unref(a);
            if (b) Unref(b);
            // Hand the component's state to the controller.
            HostStream* s = new HostStream();
            if (Call(m_component)->get_state(m_component, s->stream()) == V3_OK) {
                // get_state left the position behind the last byte written; without the rewind the
                // controller would read an empty stream.
                s->pos = 0;
                Call(m_controller)->set_component_state(m_controller, s->stream());
            }
            s->unref();
        } else {
            // Having no controller is no failure: create() still succeeds, and the parameter
            // methods then give empty or neutral answers.
            m_controller = nullptr;
        }
    }
    if (m_controller) Call(m_controller)->set_component_handler(m_controller, m_handler->handler());
    return true;
}

// Undoes create() in an order that matters: stop the audio, detach the handler, disconnect,
// terminate, release. Each step checks whether it applies, so this also cleans up a half-built
// plug-in and does nothing on an empty one.
void Plugin::destroy()
{
    if (live()) {
        RenderResult unused;
        std::string ignored;
        stopLive(unused, ignored);
    }
    stop();
    // Detached before anything is terminated, so the controller no longer holds a handler that the
    // host may give up.
    if (m_controller) Call(m_controller)->set_component_handler(m_controller, nullptr);
    if (m_connected) {
        // create() released its connection points after use, so they are queried again here.
        v3_connection_point** a = nullptr;
        v3_connection_point** b = nullptr;
        Query(m_component, v3_connection_point_iid, reinterpret_cast<void**>(&a));
        Query(m_controller, v3_connection_point_iid, reinterpret_cast<void**>(&b));
        if (a && b) {
            Call(a)->disconnect(a, b);
            Call(b)->disconnect(b, a);
        }
        if (a) Unref(a);
        if (b) Unref(b);
        m_connected = false;
    }
    // Only a separate controller is terminated here. A controller that is the component itself
    // gets its single terminate through m_component below.
    if (m_controller && m_controllerInitialized) v3_cpp_obj_terminate(m_controller);
    m_controllerInitialized = false;
    if (m_component) v3_cpp_obj_terminate(m_component);
    ReleaseInto(m_controller);
    ReleaseInto(m_processor);
    ReleaseInto(m_component);
    m_single = false;
    m_pending.clear();
}

// Reads the busses anew on each call. One the plug-in refuses to describe is left out, and at most
// 256 are read, whatever count it reports.
std::vector<BusDesc> Plugin::busses(int32_t mediaType, int32_t direction) const
{
    std::vector<BusDesc> out;
    if (!m_component) return out;
    int32_t n = Call(m_component)->get_bus_count(m_component, mediaType, direction);
    for (int32_t i = 0; i < n && i < 256; ++i) {
        v3_bus_info info{};
        if (Call(m_component)->get_bus_info(m_component, mediaType, direction, i, &info) != V3_OK) continue;
        BusDesc b;
        b.mediaType = info.media_type;
        b.direction = info.direction;
        b.channels = info.channel_count;
        b.busType = info.bus_type;
        b.flags = info.flags;
        b.name = ToUtf8(info.bus_name);
        // Only audio busses have a speaker arrangement.
        if (mediaType == V3_AUDIO && m_processor)
            Call(m_processor)->get_bus_arrangement(m_processor, direction, i, &b.arrangement);
        out.push_back(b);
    }
    return out;
}

// Entries the controller refuses are skipped, so a parameter should be addressed by the id in its
// info and not by its position here.
std::vector<ParamDesc> Plugin::parameters() const
{
    std::vector<ParamDesc> out;
    if (!m_controller) return out;
    int32_t n = Call(m_controller)->get_parameter_count(m_controller);
    for (int32_t i = 0; i < n; ++i) {
        ParamDesc p;
        std::memset(&p.info, 0, sizeof p.info);
        if (Call(m_controller)->get_parameter_info(m_controller, i, &p.info) != V3_OK) continue;
        p.title = ToUtf8(p.info.title);
        p.shortTitle = ToUtf8(p.info.short_title);
        p.units = ToUtf8(p.info.units);
        out.push_back(p);
    }
    return out;
}

// Asks the controller for the unit interface first and falls back to the component. The result is
// empty when neither has it.
std::vector<Plugin::ProgramName> Plugin::programNames() const
{
    std::vector<ProgramName> out;
    v3_unit_information** units = nullptr;
    if (!m_controller || Query(m_controller, v3_unit_information_iid, reinterpret_cast<void**>(&units)) != V3_OK ||
        !units) {
        units = nullptr;
        if (!m_component || Query(m_component, v3_unit_information_iid, reinterpret_cast<void**>(&units)) != V3_OK ||
            !units)
            return out;
    }
    const int32_t lists = Call(units)->get_program_list_count(units);
    // The caps of 64 lists and 4096 programs bound the loops when a plug-in reports an absurd
    // count.
    for (int32_t l = 0; l < lists && l < 64; ++l) {
        v3_program_list_info info{};
        if (Call(units)->get_program_list_info(units, l, &info) != V3_OK) continue;
        for (int32_t i = 0; i < info.programCount && i < 4096; ++i) {
            v3_str_128 name{};
            if (Call(units)->get_program_name(units, info.id, i, name) != V3_OK) continue;
            out.push_back({info.id, i, ToUtf8(name)});
        }
    }
    Unref(units);
    return out;
}

// Empty text means there is no controller; "?" means the controller refused the value.
std::string Plugin::paramString(uint32_t id, double normalized) const
{
    if (!m_controller) return std::string();
    v3_str_128 s{};
    if (Call(m_controller)->get_parameter_string_for_value(m_controller, id, normalized, s) != V3_OK) return "?";
    return ToUtf8(s);
}

bool Plugin::paramFromString(uint32_t id, const std::string& text, double& normalized) const
{
    if (!m_controller) return false;
    v3_str_128 s{};
    FromUtf8(text.c_str(), s, 128);
    return Call(m_controller)->get_parameter_value_for_string(m_controller, id, s, &normalized) == V3_OK;
}

double Plugin::paramValue(uint32_t id) const
{
    return m_controller ? Call(m_controller)->get_parameter_normalised(m_controller, id) : 0.;
}

// The controller only learns the value for display and queries; the processor hears of it through
// the audio call. The pair therefore waits in m_pending until the next render sends it. A value
// the controller refuses is not queued.
bool Plugin::setParameter(uint32_t id, double normalized)
{
    if (!m_controller) return false;
    if (Call(m_controller)->set_parameter_normalised(m_controller, id, normalized) != V3_OK) return false;
    m_pending.emplace_back(id, normalized);
    return true;
}

bool Plugin::getState(std::vector<uint8_t>& out, std::string& error)
{
    out.clear();
    if (!m_component) {
        error = "no plug-in";
        return false;
    }
    // HostRef releases the stream on each way out, the failing one included.
    HostRef<HostStream> s(new HostStream());
    if (Call(m_component)->get_state(m_component, s->stream()) != V3_OK) {
        error = "getState failed";
        return false;
    }
    out = s->data;
    return true;
}

bool Plugin::setState(const std::vector<uint8_t>& in, std::string& error)
{
    if (!m_component) {
        error = "no plug-in";
        return false;
    }
    HostRef<HostStream> s(new HostStream(in));
    if (Call(m_component)->set_state(m_component, s->stream()) != V3_OK) {
        error = "setState refused the state";
        return false;
    }
    // The component has already consumed its stream, so the controller gets a new one that starts
    // at position 0. A controller that is the component itself already has the state.
    if (m_controller && !m_single) {
        HostRef<HostStream> c(new HostStream(in));
        Call(m_controller)->set_component_state(m_controller, c->stream());
    }
    return true;
}

// Takes the plug-in from inactive to processing. Arrangements, set-up and bus activation must all
// come before set_active, and set_processing comes last.
bool Plugin::start(double sampleRate, int maxBlock, std::string& error, int32_t mode)
{
    if (!m_component || !m_processor) {
        error = "no plug-in";
        return false;
    }
    // A plug-in may be set up only while inactive, so a running one is stopped first.
    if (m_running) stop();
    // Offer the busses' own arrangements, as hosts do before processing.
    std::vector<v3_speaker_arrangement> ins, outs;
    for (const BusDesc& b : busses(V3_AUDIO, V3_INPUT)) ins.push_back(b.arrangement);
    for (const BusDesc& b : busses(V3_AUDIO, V3_OUTPUT)) outs.push_back(b.arrangement);
    // The answer is not checked: a plug-in may refuse the offer and keep its own arrangement.
    Call(m_processor)
        ->set_bus_arrangements(m_processor, ins.data(), (int32_t)ins.size(), outs.data(), (int32_t)outs.size());
    if (Call(m_processor)->can_process_sample_size(m_processor, V3_SAMPLE_32) != V3_OK) {
        error = "the plug-in cannot process 32-bit samples";
        return false;
    }
    v3_process_setup setup{mode, V3_SAMPLE_32, maxBlock, sampleRate};
    if (Call(m_processor)->setup_processing(m_processor, &setup) != V3_OK) {
        error = "setupProcessing failed";
        return false;
    }
    // Switches on each audio and event bus in both directions, side chains included, since busses
    // may start out inactive.
    for (int32_t type : {V3_AUDIO, V3_EVENT})
        for (int32_t dir : {V3_INPUT, V3_OUTPUT}) {
            int32_t n = Call(m_component)->get_bus_count(m_component, type, dir);
            for (int32_t i = 0; i < n; ++i) Call(m_component)->activate_bus(m_component, type, dir, i, 1);
        }
    if (Call(m_component)->set_active(m_component, 1) != V3_OK) {
        error = "setActive failed";
        return false;
    }
    // The result is not checked, as plug-ins may leave this call unimplemented and still process.
    Call(m_processor)->set_processing(m_processor, 1);
    m_mode = mode;
    m_running = true;
    return true;
}

// Reverses the last two steps of start() and does nothing when the plug-in is not running. It must
// not run while process is being called.
void Plugin::stop()
{
    if (!m_running) return;
    Call(m_processor)->set_processing(m_processor, 0);
    Call(m_component)->set_active(m_component, 0);
    m_running = false;
}

namespace {
// pointers refers to the sample storage in channels, so a copy of this struct would still point
// into the original.
struct BusBuffers {
    std::vector<std::vector<float>> channels;
    std::vector<float*> pointers;
    void make(int count, int frames)
    {
        channels.assign((size_t)std::max(count, 0), std::vector<float>((size_t)frames));
        pointers.clear();
        for (auto& c : channels) pointers.push_back(c.data());
    }
};

// frame counts from the start of the render; the offset inside a block is worked out only when the
// event is sent.
struct TimedEvent {
    int64_t frame;
    v3_event event;
};
}   // namespace

// Renders offline on the calling thread and leaves the plug-in running afterwards. The next render
// then skips start() and goes on with the set-up in force.
bool Plugin::render(const RenderSpec& spec, RenderResult& result, std::string& error)
{
    result = RenderResult();
    // Written as a negated comparison so that a rate that is not a number is refused as well.
    if (spec.blockSize < 1 || spec.frames < 0 || !(spec.sampleRate > 0.)) {
        error = "bad render settings";
        return false;
    }
    if (spec.realtime) {
        error = "a real-time render runs through startLive";
        return false;
    }
    if (live()) {
        error = "a live render is running";
        return false;
    }
    if (!m_running && !start(spec.sampleRate, spec.blockSize, error)) return false;
    return renderBlocks(spec, busses(V3_AUDIO, V3_INPUT), busses(V3_AUDIO, V3_OUTPUT), result, error);
}

// Sets the plug-in up on the calling thread and leaves only the block loop to the audio thread.
// The input files the spec points to must stay alive until stopLive().
bool Plugin::startLive(const RenderSpec& spec, std::string& error)
{
    if (live()) {
        error = "a live render is running";
        return false;
    }
    if (spec.blockSize < 1 || !(spec.sampleRate > 0.)) {
        error = "bad render settings";
        return false;
    }
    // Set up again in real-time mode: an offline set-up before does not carry over.
    if (!start(spec.sampleRate, spec.blockSize, error, V3_REALTIME)) return false;
    m_liveSpec = spec;
    m_liveSpec.realtime = true;
    m_liveResult = RenderResult();
    m_liveError.clear();
    m_liveOk = false;
    // Reset before the thread starts; left set from an earlier run, it would end the loop before
    // its first block.
    m_stopLive.store(false);
    // Read here because bus queries belong to the main thread; the audio thread works on its own
    // copies.
    std::vector<BusDesc> inBusses = busses(V3_AUDIO, V3_INPUT);
    std::vector<BusDesc> outBusses = busses(V3_AUDIO, V3_OUTPUT);
    // Until the join, m_liveSpec, m_liveResult, m_liveError and m_liveOk belong to this thread.
    // They are plain members without a lock.
    m_live = std::thread([this, inBusses, outBusses]() {
        m_liveOk = renderBlocks(m_liveSpec, inBusses, outBusses, m_liveResult, m_liveError);
    });
    return true;
}

// Hands over the result even when the render failed, so the blocks before the failure are kept;
// the return value is that of the render itself.
bool Plugin::stopLive(RenderResult& result, std::string& error)
{
    if (!live()) {
        error = "no live render";
        return false;
    }
    m_stopLive.store(true);
    // The loop looks at the flag once per block, so this waits for the block in progress. Only
    // after it may the results be read and the plug-in be deactivated.
    m_live.join();
    stop();
    result = m_liveResult;
    if (!m_liveOk) error = m_liveError;
    return m_liveOk;
}

// The loop behind render() and startLive(). All buffers are allocated once at full block size, and
// each block gives the plug-in input, events and parameter changes, then collects the output.
bool Plugin::renderBlocks(const RenderSpec& spec, const std::vector<BusDesc>& inBusses,
                          const std::vector<BusDesc>& outBusses, RenderResult& result, std::string& error)
{
    const int block = spec.blockSize;
    std::vector<BusBuffers> inBufs(inBusses.size()), outBufs(outBusses.size());
    std::vector<v3_audio_bus_buffers> inputs(inBusses.size()), outputs(outBusses.size());
    for (size_t i = 0; i < inBusses.size(); ++i) inBufs[i].make(inBusses[i].channels, block);
    for (size_t i = 0; i < outBusses.size(); ++i) outBufs[i].make(outBusses[i].channels, block);
    // Only the first output bus is kept. A live render without keepOutput leaves the channel list
    // empty, and the copy after each block then has nothing to do.
    if (!outBusses.empty() && (!spec.realtime || spec.keepOutput))
        result.channels.assign(outBufs[0].channels.size(), std::vector<float>());
    // A live render keeps growing its channels (in the audio thread's own memory, which a host
    // would not do; the tool keeps the output for its file).
    for (auto& c : result.channels) c.reserve(spec.realtime ? (size_t)(spec.sampleRate * 8) : (size_t)spec.frames);

    // Notes as events in frame order; at equal frames note-offs come first.
    std::vector<TimedEvent> timeline;
    for (const Note& n : spec.notes) {
        TimedEvent on{}, off{};
        // Seconds become the nearest frame: 0.5 s at 44100 Hz is frame 22050.
        on.frame = (int64_t)std::llround(n.on * spec.sampleRate);
        off.frame = (int64_t)std::llround(n.off * spec.sampleRate);
        on.event.type = V3_EVENT_NOTE_ON;
        on.event.note_on.channel = (int16_t)n.channel;
        on.event.note_on.pitch = (int16_t)n.pitch;
        on.event.note_on.velocity = (float)n.velocity;
        // -1 says the note has no id, so its note-off is matched by channel and pitch.
        on.event.note_on.note_id = -1;
        off.event.type = V3_EVENT_NOTE_OFF;
        off.event.note_off.channel = (int16_t)n.channel;
        off.event.note_off.pitch = (int16_t)n.pitch;
        off.event.note_off.velocity = 0.f;
        off.event.note_off.note_id = -1;
        timeline.push_back(on);
        // A note that does not end after it begins gets no note-off. In a live render the end must
        // also have been given explicitly, otherwise the note is held.
        if (n.off > n.on && (!spec.realtime || n.offGiven)) timeline.push_back(off);
    }
    // With the note-off first, a note that ends at the frame where the same pitch starts again
    // does not cut off the new one.
    std::stable_sort(timeline.begin(), timeline.end(), [](const TimedEvent& a, const TimedEvent& b) {
        if (a.frame != b.frame) return a.frame < b.frame;
        return a.event.type == V3_EVENT_NOTE_OFF && b.event.type != V3_EVENT_NOTE_OFF;
    });

    // Values from setParameter() come first and the spec's after them, so for the same parameter
    // the spec's value is the later point. The list is emptied because each value is sent once.
    std::vector<std::pair<uint32_t, double>> changes = m_pending;
    changes.insert(changes.end(), spec.startChanges.begin(), spec.startChanges.end());
    m_pending.clear();

    HostRef<EventList> events(new EventList());
    HostRef<EventList> outEvents(new EventList());
    HostRef<ParameterChanges> params(new ParameterChanges());
    HostRef<ParameterChanges> outParams(new ParameterChanges());
    v3_process_context ctx{};
    size_t next = 0;
    const auto begin = std::chrono::steady_clock::now();
    // A live render runs until m_stopLive is set, whatever spec.frames says. Offline, 1000 frames
    // in blocks of 512 give 512 and then 488.
    for (int64_t pos = 0; spec.realtime ? !m_stopLive.load() : pos < spec.frames;) {
        const int n = spec.realtime ? block : (int)std::min<int64_t>(block, spec.frames - pos);
        // Waits for a deadline counted from the start, so late wake-ups do not add up. At 48000 Hz
        // the second block of 512 is due after about 10.7 ms; a block already late starts at once.
        if (spec.realtime)
            std::this_thread::sleep_until(begin + std::chrono::duration<double>((double)pos / spec.sampleRate));
        // The first input bus gets the input and the second the side chain; further busses get
        // silence.
        const WavData* sources[2] = {spec.input, spec.sidechain};
        for (size_t b = 0; b < inBusses.size(); ++b) {
            const WavData* src = b < 2 ? sources[b] : nullptr;
            for (size_t c = 0; c < inBufs[b].channels.size(); ++c) {
                float* dst = inBufs[b].channels[c].data();
                for (int i = 0; i < n; ++i) {
                    float v = 0.f;
                    if (src && src->channels > 0) {
                        // Channels beyond those of the source repeat its last one, so a mono file
                        // feeds both sides of a stereo bus.
                        const std::vector<float>& ch = src->samples[std::min(c, (size_t)src->channels - 1)];
                        size_t at = (size_t)(pos + i);
                        // Past the end of the source the input stays at zero.
                        if (at < ch.size()) v = ch[at];
                    }
                    dst[i] = v;
                }
            }
            inputs[b].num_channels = (int32_t)inBufs[b].channels.size();
            // No channel is declared silent, even when it holds only zeros, so the plug-in has to
            // look at the samples.
            inputs[b].channel_silence_bitset = 0;
            inputs[b].channel_buffers_32 = inBufs[b].pointers.data();
        }
        for (size_t b = 0; b < outBusses.size(); ++b) {
            // The marker is written anew before each block, so samples the plug-in leaves
            // untouched can be told from real output.
            for (auto& c : outBufs[b].channels) std::fill(c.begin(), c.end(), kUnwrittenMarker);
            outputs[b].num_channels = (int32_t)outBufs[b].channels.size();
            outputs[b].channel_silence_bitset = 0;
            outputs[b].channel_buffers_32 = outBufs[b].pointers.data();
        }
        events->events.clear();
        // Takes the events that start before the end of this block. With blocks of 512, an event
        // at frame 700 goes into the second one with offset 700 - 512 = 188. The max puts an event
        // from before frame 0 at the block's start.
        while (next < timeline.size() && timeline[next].frame < pos + n) {
            v3_event e = timeline[next].event;
            e.sample_offset = (int32_t)std::max<int64_t>(0, timeline[next].frame - pos);
            events->events.push_back(e);
            ++next;
        }
        outEvents->events.clear();
        params->clear();
        outParams->clear();
        // The collected values go out only with the first block, at its first frame.
        if (pos == 0)
            for (const auto& ch : changes) params->add(ch.first, 0, ch.second);

        double seconds = (double)pos / spec.sampleRate;
        ctx.state = V3_PROCESS_CTX_PLAYING | V3_PROCESS_CTX_PROJECT_TIME_VALID | V3_PROCESS_CTX_TEMPO_VALID |
            V3_PROCESS_CTX_TIME_SIG_VALID | V3_PROCESS_CTX_CONT_TIME_VALID | V3_PROCESS_CTX_BAR_POSITION_VALID;
        ctx.sample_rate = spec.sampleRate;
        ctx.project_time_in_samples = pos;
        ctx.continuous_time_in_samples = pos;
        // At a tempo of 120, 3 s are 6 quarters; in 4/4 time the bar then began at quarter 4.
        ctx.project_time_quarters = seconds * spec.tempo / 60.;
        ctx.bar_position_quarters = std::floor(ctx.project_time_quarters / 4.) * 4.;
        ctx.bpm = spec.tempo;
        ctx.time_sig_numerator = 4;
        ctx.time_sig_denom = 4;

        v3_process_data data{};
        // The mode start() set up with, so each block agrees with the set-up.
        data.process_mode = m_mode;
        data.symbolic_sample_size = V3_SAMPLE_32;
        data.nframes = n;
        data.num_input_buses = (int32_t)inputs.size();
        data.num_output_buses = (int32_t)outputs.size();
        data.inputs = inputs.empty() ? nullptr : inputs.data();
        data.outputs = outputs.empty() ? nullptr : outputs.data();
        data.input_params = params->changes();
        data.output_params = outParams->changes();
        data.input_events = events->list();
        data.output_events = outEvents->list();
        data.ctx = &ctx;
        // On failure the result keeps the blocks before this one; the failed block is neither
        // counted nor copied.
        if (Call(m_processor)->process(m_processor, &data) != V3_OK) {
            error = "process failed at frame " + std::to_string(pos);
            return false;
        }
        ++result.processCalls;
        // Looks at the first n samples only: in a short last block the rest of the buffer still
        // holds the marker.
        for (size_t b = 0; b < outBusses.size(); ++b)
            for (const auto& c : outBufs[b].channels)
                result.unwrittenSamples += std::count(c.begin(), c.begin() + n, kUnwrittenMarker);
        if (!outBusses.empty())
            for (size_t c = 0; c < result.channels.size(); ++c)
                result.channels[c].insert(result.channels[c].end(), outBufs[0].channels[c].begin(),
                                          outBufs[0].channels[c].begin() + n);
        pos += n;
        // Updated with each block, so a live render stopped at any time reports the frames it
        // really processed.
        result.frames = pos;
    }
    return true;
}

}   // namespace v3host
