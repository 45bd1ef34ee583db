/*
 * Loads an Audio Unit binary and drives the unit made by its factory. A Module reads Info.txt,
 * opens the shared library and finds the factory; Unit::open then asks that factory for an
 * interface, and later calls apart from Open and Close look up their entry point through method().
 * The block renderer sets the unit up, sends notes as MIDI and pulls audio, while the static
 * callbacks answer the unit from m_spec and m_pos, which the render loop keeps current. The unit's
 * code lives in the module's library, so a Unit has to be closed before its Module is destroyed.
 */
#include "AUHost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <sys/stat.h>

#include "AUClassInfo.h"

namespace auhost {

namespace {

// stat follows symbolic links, so a link to a bundle folder counts as a folder. A path that cannot
// be examined gives false.
bool IsDir(const std::string& p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The carriage return is in the set so that a description with CRLF line ends reads the same. Text
// made only of blanks becomes empty.
std::string Trim(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return std::string();
    const size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// The first character lands in the top byte: "aufx" gives 0x61756678. Text that is not exactly
// four bytes long gives 0. The uint8_t casts keep characters above 127 from being sign-extended
// over their neighbours.
uint32_t CodeOf(const std::string& s)
{
    if (s.size() != 4) return 0;
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
        uint32_t(uint8_t(s[3]));
}

// Properties whose changes listen() reports.
const AudioUnitPropertyID kWatched[] = {kAudioUnitProperty_ParameterList, kAudioUnitProperty_ParameterInfo,
                                        kAudioUnitProperty_BypassEffect,  kAudioUnitProperty_Latency,
                                        kAudioUnitProperty_StreamFormat,  kAudioUnitProperty_SampleRate,
                                        kAudioUnitProperty_ClassInfo,     kAudioUnitProperty_MaximumFramesPerSlice};

}   // namespace

// ---- module ----

Module::~Module()
{
    // This can unmap the code behind the factory and behind pointers returned by symbol(), so none
    // of them may be used afterwards.
    if (m_handle) dlclose(m_handle);
}

// A missing key and a key with no value look the same to the caller: both give an empty string.
std::string Module::field(const std::string& key) const
{
    auto it = m_desc.find(key);
    return it == m_desc.end() ? std::string() : it->second;
}

// Fields not set here, such as the flags, stay zero from the memset. A missing or malformed code
// in Info.txt becomes 0.
AudioComponentDescription Module::componentDescription() const
{
    AudioComponentDescription d;
    std::memset(&d, 0, sizeof d);
    d.componentType = CodeOf(field("type"));
    d.componentSubType = CodeOf(field("subtype"));
    d.componentManufacturer = CodeOf(field("manufacturer"));
    return d;
}

void* Module::symbol(const char* name) const
{
    return m_handle && name ? dlsym(m_handle, name) : nullptr;
}

// Works out the bundle, the binary and the folder of Info.txt from either kind of path, then reads
// the description before opening the binary, because the description names the factory symbol to
// look for.
bool Module::load(const std::string& path, std::string& error)
{
    std::string arch;
    if (IsDir(path)) {
        std::string bundle = path;
        while (bundle.size() > 1 && bundle.back() == '/') bundle.pop_back();
        m_bundle = bundle;
        arch = bundle + "/Contents/x86_64-linux";
        // "/x/Foo.component/" loses its trailing slash, gives the name Foo, and so the binary
        // /x/Foo.component/Contents/x86_64-linux/Foo.so. Only the last extension is cut. With no
        // slash in the path, rfind returns npos and npos + 1 wraps to 0, which keeps the whole
        // text.
        std::string name = bundle.substr(bundle.rfind('/') + 1);
        const size_t dot = name.rfind('.');
        if (dot != std::string::npos) name = name.substr(0, dot);
        m_binary = arch + "/" + name + ".so";
    } else {
        m_binary = path;
        const size_t slash = path.rfind('/');
        arch = slash == std::string::npos ? "." : path.substr(0, slash);
        const std::string suffix = "/Contents/x86_64-linux";
        // A binary inside the standard layout gives the folder above Contents as its bundle.
        // Anywhere else, the binary's own folder stands in for the bundle, and Info.txt is still
        // expected beside the binary.
        m_bundle = arch.size() > suffix.size() && arch.compare(arch.size() - suffix.size(), suffix.size(), suffix) == 0
            ? arch.substr(0, arch.size() - suffix.size())
            : arch;
    }
    std::ifstream desc(arch + "/Info.txt");
    if (!desc) {
        error = "no description " + arch + "/Info.txt";
        return false;
    }
    // The cap of 1000 lines bounds the work when the file is not a real description.
    int lines = 0;
    for (std::string line; std::getline(desc, line) && lines < 1000; ++lines) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // The split is at the first '=', so a value may itself contain one. When a key is
        // repeated, the last line wins.
        m_desc[Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
    }
    const std::string factory = field("factory");
    if (factory.empty()) {
        error = arch + "/Info.txt names no factory";
        return false;
    }
    // RTLD_NOW makes unresolved functions fail here with a message, not later in the middle of a
    // call. RTLD_LOCAL keeps the plug-in's symbols from being used to resolve those of libraries
    // loaded later.
    m_handle = dlopen(m_binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* e = dlerror();
        error = "cannot load " + m_binary + ": " + (e ? e : "?");
        return false;
    }
    // When the symbol is missing the library stays open until the destructor, and factory() stays
    // null, which Unit::open tests for.
    m_factory = reinterpret_cast<AudioComponentFactoryFunction>(dlsym(m_handle, factory.c_str()));
    if (!m_factory) {
        error = m_binary + " does not export " + factory;
        return false;
    }
    return true;
}

// ---- unit ----

template <class F>
F Unit::method(AUSelector selector) const
{
    // Gives null when no unit is open or when Lookup has no such entry, and the callers turn that
    // into an error or 0. The cast is unchecked: F must match the entry's real signature, with the
    // interface pointer as first argument.
    return m_itf ? reinterpret_cast<F>(m_itf->Lookup(selector)) : nullptr;
}

// Closes a unit opened earlier first, so one Unit object can be opened again and again. On failure
// m_itf is null and isOpen() is false.
bool Unit::open(Module& module, std::string& error)
{
    close();
    if (!module.factory()) {
        error = "no module loaded";
        return false;
    }
    const AudioComponentDescription d = module.componentDescription();
    m_itf = module.factory()(&d);
    if (!m_itf) {
        error = "the factory made no unit";
        return false;
    }
    // The instance handed over is this object's address used as an opaque handle. The callbacks
    // find their Unit through the separate user pointer instead.
    const OSStatus err = m_itf->Open(m_itf, reinterpret_cast<AudioComponentInstance>(this));
    if (err != noErr) {
        // The interface already exists at this point, so it is closed even though Open failed;
        // clearing the pointer then keeps close() from doing it twice.
        m_itf->Close(m_itf);
        m_itf = nullptr;
        error = "opening the unit failed: " + std::string(ErrorName(err));
        return false;
    }
    if (offerRunLoop) {
        // These lambdas capture nothing, so they convert to the plain C function pointers of the
        // struct; the loop travels as context. The result of set() is not looked at, so a unit
        // that does not know the property still opens.
        const AUHostRunLoop runLoop = {
            &loop,
            [](void* context, int fd, void (*onReady)(void*), void* user) {
                // user has two jobs: it is the argument given back to the unit's function and the
                // key under which remove() later finds the registration.
                static_cast<hostcommon::RunLoop*>(context)->addFd(
                    fd, [onReady, user]() { onReady(user); }, user);
                return 0;
            },
            [](void* context, uint32_t ms, void (*onTimer)(void*), void* user) {
                static_cast<hostcommon::RunLoop*>(context)->addTimer(
                    ms, [onTimer, user]() { onTimer(user); }, user);
                return 0;
            },
            [](void* context, void* user) { static_cast<hostcommon::RunLoop*>(context)->remove(user); },
        };
        set(kAudioUnitProperty_HostRunLoop, runLoop);
    }
    return true;
}

// Does nothing when no unit is open, so an explicit close followed by the destructor is fine.
// Clearing m_listening lets listen() register with the next unit; the events collected so far are
// kept.
void Unit::close()
{
    if (!m_itf) return;
    m_itf->Close(m_itf);
    m_itf = nullptr;
    m_listening = false;
}

// size and the local flag are zeroed first, so a unit that fails without writing them leaves 0 and
// false. When the entry point itself is missing, size and writable are not touched.
OSStatus Unit::getPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, uint32_t& size,
                               bool& writable)
{
    auto f = method<OSStatus (*)(void*, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, uint32_t*, Boolean*)>(
        kAUSelect_GetPropertyInfo);
    if (!f) return kAudio_ParamError;
    Boolean w = 0;
    size = 0;
    const OSStatus err = f(m_itf, id, scope, element, &size, &w);
    writable = w != 0;
    return err;
}

// size works both ways: the room in data on the way in, the bytes delivered on the way out.
OSStatus Unit::getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                           uint32_t& size)
{
    auto f = method<OSStatus (*)(void*, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, void*, uint32_t*)>(
        kAUSelect_GetProperty);
    return f ? f(m_itf, id, scope, element, data, &size) : kAudio_ParamError;
}

OSStatus Unit::getPropertyBytes(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                std::vector<uint8_t>& out)
{
    uint32_t size = 0;
    bool writable = false;
    OSStatus err = getPropertyInfo(id, scope, element, size, writable);
    if (err != noErr) return err;
    // At least one byte is allocated so that data() is a real pointer even for a property of size
    // 0. After the call the vector is cut to the size the unit reported.
    out.assign(size ? size : 1, 0);
    err = getProperty(id, scope, element, out.data(), size);
    if (err == noErr) out.resize(size);
    return err;
}

OSStatus Unit::setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                           uint32_t size)
{
    auto f = method<OSStatus (*)(void*, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, const void*, uint32_t)>(
        kAUSelect_SetProperty);
    return f ? f(m_itf, id, scope, element, data, size) : kAudio_ParamError;
}

// Parameters are read and written on element 0 only; the element is not offered to callers.
OSStatus Unit::getParameter(AudioUnitParameterID id, AudioUnitScope scope, float& value)
{
    auto f = method<OSStatus (*)(void*, AudioUnitParameterID, AudioUnitScope, AudioUnitElement, float*)>(
        kAUSelect_GetParameter);
    return f ? f(m_itf, id, scope, 0, &value) : kAudio_ParamError;
}

OSStatus Unit::setParameter(AudioUnitParameterID id, AudioUnitScope scope, float value, uint32_t offset)
{
    auto f = method<OSStatus (*)(void*, AudioUnitParameterID, AudioUnitScope, AudioUnitElement, float, uint32_t)>(
        kAUSelect_SetParameter);
    return f ? f(m_itf, id, scope, 0, value, offset) : kAudio_ParamError;
}

// The parameter's ID travels in the element argument, which is how this property is addressed. The
// struct is cleared first, so fields the unit does not fill read as zero.
OSStatus Unit::parameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info)
{
    uint32_t size = sizeof info;
    std::memset(&info, 0, sizeof info);
    return getProperty(kAudioUnitProperty_ParameterInfo, scope, id, &info, size);
}

OSStatus Unit::initialize()
{
    auto f = method<OSStatus (*)(void*)>(kAUSelect_Initialize);
    return f ? f(m_itf) : kAudio_ParamError;
}

OSStatus Unit::uninitialize()
{
    auto f = method<OSStatus (*)(void*)>(kAUSelect_Uninitialize);
    return f ? f(m_itf) : kAudio_ParamError;
}

OSStatus Unit::render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, uint32_t bus, uint32_t frames,
                      AudioBufferList* io)
{
    auto f = method<OSStatus (*)(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, uint32_t, uint32_t,
                                 AudioBufferList*)>(kAUSelect_Render);
    return f ? f(m_itf, flags, ts, bus, frames, io) : kAudio_ParamError;
}

OSStatus Unit::midi(uint32_t status, uint32_t data1, uint32_t data2, uint32_t offset)
{
    auto f = method<OSStatus (*)(void*, uint32_t, uint32_t, uint32_t, uint32_t)>(kAUSelect_MIDIEvent);
    return f ? f(m_itf, status, data1, data2, offset) : kAudio_ParamError;
}

// 0 also means that the unit is closed or has no version entry.
uint32_t Unit::version()
{
    auto f = method<uint32_t (*)(void*)>(kAUSelect_Version);
    return f ? f(m_itf) : 0;
}

OSStatus Unit::identifyHost(const char* name, int major, int minor)
{
    AUHostVersionIdentifier id;
    std::memset(&id, 0, sizeof id);
    id.hostName = name;
    // Major goes into the top byte and minor into the next four bits: 2.5 becomes 0x02500000. The
    // masks keep either number from spilling into the other.
    id.hostVersion = uint32_t(major & 0xFF) << 24 | uint32_t(minor & 0x0F) << 20;
    return set(kAudioUnitProperty_AUHostIdentifier, id);
}

// error is written only on failure, so a message from an earlier call is not cleared by a success.
bool Unit::saveState(std::vector<uint8_t>& image, std::string& error)
{
    const OSStatus err = getPropertyBytes(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, image);
    if (err != noErr) error = std::string("saving the state failed: ") + ErrorName(err);
    return err == noErr;
}

bool Unit::restoreState(const std::vector<uint8_t>& image, std::string& error)
{
    // The property call takes a 32-bit size. Without this test the cast below would cut a larger
    // size down and pass on only part of the state.
    if (image.size() > 0xFFFFFFFFu) {
        error = "the state is too large";
        return false;
    }
    // An empty vector may return a null data(), so an empty image is sent as a valid pointer with
    // size 0 and the unit decides what to make of it.
    const OSStatus err =
        setProperty(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0,
                    image.empty() ? "" : static_cast<const void*>(image.data()), uint32_t(image.size()));
    if (err != noErr) error = std::string("restoring the state failed: ") + ErrorName(err);
    return err == noErr;
}

// Runs inside the unit's call, with the Unit as user pointer. The text is stored before the
// handler is called, and the handler receives the stored element itself, so its argument is valid
// only until m_events changes.
void Unit::OnEvent(void* user, const AudioUnitEvent* e, AudioUnitParameterValue value)
{
    Unit* u = static_cast<Unit*>(user);
    if (!u || !e) return;
    char line[128];
    switch (e->mEventType) {
    case kAudioUnitEvent_BeginParameterChangeGesture:
        std::snprintf(line, sizeof line, "begin-gesture %u", e->mID);
        break;
    case kAudioUnitEvent_EndParameterChangeGesture: std::snprintf(line, sizeof line, "end-gesture %u", e->mID); break;
    case kAudioUnitEvent_ParameterValueChange:
        std::snprintf(line, sizeof line, "value %u %.6f", e->mID, double(value));
        break;
    default: return;   // property changes come through the property listener
    }
    u->m_events.push_back(line);
    if (u->onEvent) u->onEvent(u->m_events.back());
}

// Records only which property changed, not its value; whoever needs the value asks for it with
// getProperty.
void Unit::OnProperty(void* user, AudioComponentInstance, AudioUnitPropertyID id, AudioUnitScope scope,
                      AudioUnitElement element)
{
    Unit* u = static_cast<Unit*>(user);
    if (!u) return;
    char line[128];
    std::snprintf(line, sizeof line, "property %u scope %u element %u", id, scope, element);
    u->m_events.push_back(line);
    if (u->onEvent) u->onEvent(u->m_events.back());
}

// Registers once per opened unit, since a second registration could report a change twice. It
// needs an open unit: called earlier it does nothing and has to be called again after open().
void Unit::listen()
{
    if (m_listening || !m_itf) return;
    auto addEvent = method<OSStatus (*)(void*, AUEventListenerProc, void*)>(kAUSelect_AddEventListener);
    auto addProp = method<OSStatus (*)(void*, AudioUnitPropertyID, AudioUnitPropertyListenerProc, void*)>(
        kAUSelect_AddPropertyListener);
    if (addEvent) addEvent(m_itf, OnEvent, this);
    if (addProp)
        for (AudioUnitPropertyID id : kWatched) addProp(m_itf, id, OnProperty, this);
    m_listening = true;
}

// The unit calls this while it renders, to pull its input. Samples are taken from m_pos, the start
// of the current block, and not from the time stamp. Frames past the end of the recording are
// silence, and a buffer too small for the request is an error.
OSStatus Unit::OnInput(void* user, AudioUnitRenderActionFlags*, const AudioTimeStamp*, uint32_t, uint32_t frames,
                       AudioBufferList* io)
{
    Unit* u = static_cast<Unit*>(user);
    if (!u || !u->m_spec || !u->m_spec->input || !io) return kAudio_ParamError;
    const WavData& in = *u->m_spec->input;
    for (uint32_t b = 0; b < io->mNumberBuffers; ++b) {
        AudioBuffer& buf = io->mBuffers[b];
        float* dst = static_cast<float*>(buf.mData);
        if (!dst || buf.mDataByteSize < frames * sizeof(float)) return kAudio_ParamError;
        for (uint32_t i = 0; i < frames; ++i) {
            float v = 0.f;
            if (in.channels > 0) {
                // Output buffers beyond the recording's channels repeat its last one, so a mono
                // file feeds both left and right.
                const std::vector<float>& ch = in.samples[std::min<size_t>(b, size_t(in.channels) - 1)];
                const size_t at = size_t(u->m_pos) + i;
                if (at < ch.size()) v = ch[at];
            }
            dst[i] = v;
        }
    }
    return noErr;
}

OSStatus Unit::OnBeatAndTempo(void* user, double* beat, double* tempo)
{
    Unit* u = static_cast<Unit*>(user);
    if (!u || !u->m_spec) return kAudio_ParamError;
    if (tempo) *tempo = u->m_spec->tempo;
    // Frames to seconds to beats: frame 22050 at 44100 Hz and 120 beats a minute is 0.5 * 120 / 60
    // = 1 beat. The answer is the position at the start of the block and stays the same throughout
    // it.
    if (beat) *beat = double(u->m_pos) / u->m_spec->sampleRate * u->m_spec->tempo / 60.0;
    return noErr;
}

OSStatus Unit::OnTransport(void* user, Boolean* playing, Boolean* changed, double* sample)
{
    Unit* u = static_cast<Unit*>(user);
    if (!u || !u->m_spec) return kAudio_ParamError;
    if (playing) *playing = u->m_spec->playing ? 1 : 0;
    // The playing state comes from the spec and is fixed for the whole render, so no change is
    // ever reported.
    if (changed) *changed = 0;
    if (sample) *sample = double(u->m_pos);
    return noErr;
}

bool Unit::render(const RenderSpec& spec, RenderResult& result, std::string& error)
{
    result = RenderResult();
    // Writing the rate test as !(rate > 0) refuses NaN as well as zero and negative rates. Zero
    // frames are allowed and give empty channels.
    if (!m_itf || spec.blockSize < 1 || spec.frames < 0 || !(spec.sampleRate > 0)) {
        error = "bad render settings";
        return false;
    }
    OSStatus err = noErr;
    const uint32_t maxFrames = uint32_t(spec.blockSize);
    // Rate and slice size are set on an uninitialised unit, as an initialised one may refuse the
    // change. The result is ignored because on a first render there is nothing to undo.
    uninitialize();
    for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output})
        if ((err = set(kAudioUnitProperty_SampleRate, spec.sampleRate, scope)) != noErr) {
            error = std::string("the unit refuses the sample rate: ") + ErrorName(err);
            return false;
        }
    if ((err = set(kAudioUnitProperty_MaximumFramesPerSlice, maxFrames)) != noErr) {
        error = std::string("the unit refuses the block size: ") + ErrorName(err);
        return false;
    }
    HostCallbackInfo host;
    std::memset(&host, 0, sizeof host);
    host.hostUserData = this;
    // A null procedure tells the unit that the host does not offer that information, which is how
    // a spec tries out a host without tempo or transport.
    host.beatAndTempoProc = spec.tempoCallback ? OnBeatAndTempo : nullptr;
    host.transportStateProc = spec.transportCallback ? OnTransport : nullptr;
    set(kAudioUnitProperty_HostCallbacks, host);
    // Without input a null callback is still sent, which replaces one left by an earlier render. A
    // failure is ignored, so units that take no audio input can render too.
    AURenderCallbackStruct input = {spec.input ? OnInput : nullptr, this};
    set(kAudioUnitProperty_SetRenderCallback, input, kAudioUnitScope_Input);
    // As fast as it can: an offline bounce (a unit without the property renders on regardless).
    set(kAudioUnitProperty_OfflineRender, uint32_t(1));
    // While this runs m_spec is still null, so a unit that already calls back for tempo, transport
    // or input gets a parameter error.
    if ((err = initialize()) != noErr) {
        error = std::string("initialising the unit failed: ") + ErrorName(err);
        return false;
    }

    // Notes as MIDI messages in frame order; at equal frames note-offs come first.
    struct Timed {
        int64_t frame;
        uint32_t status, data1, data2;
    };
    std::vector<Timed> timeline;
    for (const Note& n : spec.notes) {
        // 0.8 * 127 = 101.6 is sent as 102. The clamp further down keeps the data byte within 0 to
        // 127.
        const long velocity = std::lround(n.velocity * 127.0);
        const uint32_t ch = uint32_t(n.channel & 0x0F);
        timeline.push_back(Timed{int64_t(std::llround(n.on * spec.sampleRate)), 0x90 | ch, uint32_t(n.pitch),
                                 uint32_t(std::min(127L, std::max(0L, velocity)))});
        // A note whose end is not after its start gets no note-off and is held to the end of the
        // render.
        if (n.off > n.on)
            timeline.push_back(Timed{int64_t(std::llround(n.off * spec.sampleRate)), 0x80 | ch, uint32_t(n.pitch), 0});
    }
    // When one note ends at frame 4800 and the next of the same pitch starts there, the off has to
    // go first or it would silence the new note. The stable sort keeps the spec's order among
    // messages that are otherwise equal.
    std::stable_sort(timeline.begin(), timeline.end(), [](const Timed& a, const Timed& b) {
        if (a.frame != b.frame) return a.frame < b.frame;
        return (a.status & 0xF0) == 0x80 && (b.status & 0xF0) != 0x80;
    });

    std::vector<float> bufs[2];
    for (auto& b : bufs) b.assign(maxFrames, kUnwrittenMarker);
    // AudioBufferList declares a single buffer at its end and is meant to be extended, so memory
    // for two is laid out by hand.
    std::vector<uint8_t> listMemory(offsetof(AudioBufferList, mBuffers) + 2 * sizeof(AudioBuffer));
    AudioBufferList* list = reinterpret_cast<AudioBufferList*>(listMemory.data());
    result.channels.assign(2, std::vector<float>());
    for (auto& c : result.channels) c.reserve(size_t(spec.frames));
    // The callbacks read the caller's spec through this pointer, so it is set only for the loop
    // and cleared on both ways out.
    m_spec = &spec;
    size_t next = 0;
    for (int64_t pos = 0; pos < spec.frames;) {
        // The last block may be shorter: 1000 frames in blocks of 256 are rendered as 256, 256,
        // 256 and 232.
        const uint32_t n = uint32_t(std::min<int64_t>(spec.blockSize, spec.frames - pos));
        m_pos = pos;
        // Sends the messages that fall before the end of this block, with their offset inside it:
        // frame 300 in the block starting at 256 gets offset 44. A time before 0 is moved to the
        // start, and messages at or after the last frame are never sent.
        for (; next < timeline.size() && timeline[next].frame < pos + n; ++next) {
            const Timed& t = timeline[next];
            midi(t.status, t.data1, t.data2, uint32_t(std::max<int64_t>(0, t.frame - pos)));
        }
        // The list is filled in anew for each block because the unit may change its sizes and
        // pointers during a render call.
        list->mNumberBuffers = 2;
        for (int c = 0; c < 2; ++c) {
            std::fill(bufs[c].begin(), bufs[c].begin() + n, kUnwrittenMarker);
            list->mBuffers[c].mNumberChannels = 1;
            list->mBuffers[c].mDataByteSize = n * sizeof(float);
            list->mBuffers[c].mData = bufs[c].data();
        }
        AudioTimeStamp ts;
        std::memset(&ts, 0, sizeof ts);
        ts.mSampleTime = double(pos);
        AudioUnitRenderActionFlags flags = 0;
        err = render(&flags, &ts, 0, n, list);
        if (err != noErr) {
            m_spec = nullptr;
            error = "render failed at frame " + std::to_string(pos) + ": " + ErrorName(err);
            return false;
        }
        ++result.renderCalls;
        for (int c = 0; c < 2; ++c) {
            // The pointer is read back from the list, not taken from bufs, since a unit may answer
            // with a buffer of its own.
            const float* out = static_cast<const float*>(list->mBuffers[c].mData);
            // Samples still equal to the marker count as unwritten. The marker is far outside the
            // usual range of -1 to 1, so real output is unlikely to hit it.
            result.unwrittenSamples += std::count(out, out + n, kUnwrittenMarker);
            result.channels[size_t(c)].insert(result.channels[size_t(c)].end(), out, out + n);
        }
        pos += n;
    }
    // The unit stays initialised after a render; the next one starts by undoing that.
    m_spec = nullptr;
    return true;
}

const char* ErrorName(OSStatus err)
{
    switch (err) {
    case noErr: return "no error";
    case kAudio_ParamError: return "-50 (parameter error)";
    case fnfErr: return "-43 (not found)";
    case kAudioUnitErr_InvalidProperty: return "-10879 (invalid property)";
    case kAudioUnitErr_InvalidParameter: return "-10878 (invalid parameter)";
    case kAudioUnitErr_InvalidElement: return "-10877 (invalid element)";
    case kAudioUnitErr_NoConnection: return "-10876 (no connection)";
    case kAudioUnitErr_FailedInitialization: return "-10875 (failed initialization)";
    case kAudioUnitErr_TooManyFramesToProcess: return "-10874 (too many frames)";
    case kAudioUnitErr_FormatNotSupported: return "-10868 (format not supported)";
    case kAudioUnitErr_Uninitialized: return "-10867 (uninitialized)";
    case kAudioUnitErr_InvalidScope: return "-10866 (invalid scope)";
    case kAudioUnitErr_PropertyNotWritable: return "-10865 (property not writable)";
    case kAudioUnitErr_InvalidPropertyValue: return "-10851 (invalid property value)";
    case kAudioUnitErr_Initialized: return "-10849 (initialized)";
    default: {
        // An unlisted code is printed into one buffer per thread, so the returned text lasts only
        // until the next unlisted code on that thread. Copy it if it has to be kept.
        static thread_local char text[32];
        std::snprintf(text, sizeof text, "%d", int(err));
        return text;
    }
    }
}

// The reverse of CodeOf: 0x61756678 gives "aufx". Bytes outside printable ASCII show as dots, so
// the code 0 reads "....".
std::string FourCCText(uint32_t code)
{
    std::string s;
    for (int i = 3; i >= 0; --i) {
        const char c = char((code >> (8 * i)) & 0xFF);
        s += (c >= 32 && c < 127) ? c : '.';
    }
    return s;
}

}   // namespace auhost
