#pragma once
// auhost as a library: opens an Audio Unit bundle of ours the way a host does (reads the
// bundle's description, loads the binary, asks its factory for the unit, reaches the unit only
// through the entry points its lookup hands out), and drives it: properties, parameters,
// state, notifications, and rendering notes and host audio in blocks of any size.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "AUTypes.h"
#include "RunLoop.h"
#include "HostNotes.h"
#include "HostWav.h"

namespace auhost {

using hostcommon::Note;
using hostcommon::WavData;

// A bundle: <name>.component/Contents/x86_64-linux/<name>.so with Info.txt beside it.
class Module {
public:
    Module() = default;
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // path: the bundle folder, or the binary inside it.
    bool load(const std::string& path, std::string& error);
    const std::string& binaryPath() const { return m_binary; }
    const std::string& bundlePath() const { return m_bundle; }
    // The description's fields ("name", "type", "subtype", "manufacturer", "version",
    // "factory", "identifier").
    const std::map<std::string, std::string>& description() const { return m_desc; }
    std::string field(const std::string& key) const;
    AudioComponentDescription componentDescription() const;
    AudioComponentFactoryFunction factory() const { return m_factory; }
    // A further export of the binary (the view factory), null when absent.
    void* symbol(const char* name) const;

private:
    void* m_handle = nullptr;
    AudioComponentFactoryFunction m_factory = nullptr;
    std::string m_binary, m_bundle;
    std::map<std::string, std::string> m_desc;
};

// The value the host writes into output buffers before each render call.
constexpr float kUnwrittenMarker = 12345.f;

struct RenderSpec {
    double sampleRate = 44100.;
    int blockSize = 256;
    int64_t frames = 0;
    double tempo = 120.;
    bool playing = true;   // what the transport callback reports
    bool tempoCallback = true;   // offer the tempo callback
    bool transportCallback = true;   // offer the transport callback
    std::vector<Note> notes;
    const WavData* input = nullptr;   // host audio pulled by the unit through the render callback
};

struct RenderResult {
    std::vector<std::vector<float>> channels;   // left, right
    int renderCalls = 0;
    int64_t unwrittenSamples = 0;   // output samples the unit left as they were
};

class Unit {
public:
    Unit() = default;
    ~Unit() { close(); }
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;

    // Opens the unit and, with offerRunLoop set, hands it the host's run loop
    // (kAudioUnitProperty_HostRunLoop), which the host turns on its main thread (loop.run).
    bool open(Module& module, std::string& error);
    void close();
    hostcommon::RunLoop loop;
    bool offerRunLoop = true;
    bool isOpen() const { return m_itf != nullptr; }
    // The unit's plug-in interface (what a view factory is handed).
    AudioComponentPlugInInterface* pluginInterface() const { return m_itf; }

    OSStatus getPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, uint32_t& size,
                             bool& writable);
    OSStatus getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                         uint32_t& size);
    // The whole value, sized by the property's info.
    OSStatus getPropertyBytes(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              std::vector<uint8_t>& out);
    OSStatus setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                         uint32_t size);
    template <class T>
    OSStatus get(AudioUnitPropertyID id, T& value, AudioUnitScope scope = kAudioUnitScope_Global,
                 AudioUnitElement element = 0)
    {
        uint32_t size = sizeof(T);
        return getProperty(id, scope, element, &value, size);
    }
    template <class T>
    OSStatus set(AudioUnitPropertyID id, const T& value, AudioUnitScope scope = kAudioUnitScope_Global,
                 AudioUnitElement element = 0)
    {
        return setProperty(id, scope, element, &value, sizeof(T));
    }
    OSStatus getParameter(AudioUnitParameterID id, AudioUnitScope scope, float& value);
    OSStatus setParameter(AudioUnitParameterID id, AudioUnitScope scope, float value, uint32_t offset = 0);
    OSStatus parameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info);
    OSStatus initialize();
    OSStatus uninitialize();
    OSStatus render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, uint32_t bus, uint32_t frames,
                    AudioBufferList* io);
    OSStatus midi(uint32_t status, uint32_t data1, uint32_t data2, uint32_t offset);
    uint32_t version();
    // Host name and version (major, minor) through the host identifier property.
    OSStatus identifyHost(const char* name, int major, int minor);

    // State through the ClassInfo property.
    bool saveState(std::vector<uint8_t>& image, std::string& error);
    bool restoreState(const std::vector<uint8_t>& image, std::string& error);

    // Notifications: after listen(), every parameter event and every change of a property of
    // the list below is written into events() as text ("begin-gesture 3", "value 3 0.250000",
    // "end-gesture 3", "property 3 scope 0 element 0").
    void listen();
    std::vector<std::string>& events() { return m_events; }
    // Called with each notification as it arrives, inside the unit's call.
    std::function<void(const std::string&)> onEvent;

    // Renders what the RenderSpec asks for through the unit (sets the rate, the block size as the largest slice,
    // the host callbacks and the input callback, initialises when needed).
    bool render(const RenderSpec& spec, RenderResult& result, std::string& error);

private:
    template <class F>
    F method(AUSelector selector) const;
    static void OnEvent(void* user, const AudioUnitEvent* e, AudioUnitParameterValue value);
    static void OnProperty(void* user, AudioComponentInstance unit, AudioUnitPropertyID id, AudioUnitScope scope,
                           AudioUnitElement element);
    static OSStatus OnInput(void* user, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, uint32_t bus,
                            uint32_t frames, AudioBufferList* io);
    static OSStatus OnBeatAndTempo(void* user, double* beat, double* tempo);
    static OSStatus OnTransport(void* user, Boolean* playing, Boolean* changed, double* sample);

    AudioComponentPlugInInterface* m_itf = nullptr;
    std::vector<std::string> m_events;
    bool m_listening = false;
    // Render state seen by the callbacks.
    const RenderSpec* m_spec = nullptr;
    int64_t m_pos = 0;
};

const char* ErrorName(OSStatus err);
std::string FourCCText(uint32_t code);

}   // namespace auhost
