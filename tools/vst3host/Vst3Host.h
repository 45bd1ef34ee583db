#pragma once
// A VST 3 test host on the travesty C headers: loads a bundle, creates a plug-in from its
// factory the way hosts do, reads busses and parameters, sets parameters, saves and
// restores state, and renders notes and host audio through process() at any block size.
#include "HostObjects.h"
#include "HostNotes.h"
#include "HostWav.h"
#include "travesty/component.h"
#include "travesty/factory.h"
#include "travesty/unit.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace v3host {

// The WAV code and the note syntax are shared with the other test hosts.
using hostcommon::Note;
using hostcommon::ParseNote;
using hostcommon::ParsePitch;
using hostcommon::ParseWav;
using hostcommon::ReadWav;
using hostcommon::WavData;
using hostcommon::WriteWavFloat;

struct ClassInfo {
    uint8_t cid[16];
    int32_t cardinality = 0;
    std::string category, name;
    bool hasInfo2 = false;   // the fields below come from the factory's second version
    uint32_t classFlags = 0;
    std::string subCategories, vendor, version, sdkVersion;
    bool hasUnicode = false;   // the unicode name, from the third version
    std::string unicodeName;
};

// A loaded plug-in module. The library stays loaded while the object lives.
class Module {
public:
    Module() = default;
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Path of a NAME.vst3 bundle folder (loads Contents/x86_64-linux/NAME.so) or of a
    // shared object. Calls ModuleEntry, then GetPluginFactory.
    bool load(const std::string& path, std::string& error);
    void unload();

    v3_plugin_factory** factory() const { return m_factory; }
    const v3_factory_info& factoryInfo() const { return m_info; }
    const std::vector<ClassInfo>& classes() const { return m_classes; }
    const std::string& libraryPath() const { return m_libraryPath; }
    int factoryVersion() const { return m_version; }
    // Index of the first class of the category, or −1.
    int findClass(const char* category = "Audio Module Class") const;
    void* handle() const { return m_handle; }
    // Calls the module's GetPluginFactory again: the answer carries a reference of its own.
    v3_plugin_factory** obtainFactory() const;

private:
    void* m_handle = nullptr;
    bool m_entered = false;
    v3_plugin_factory** m_factory = nullptr;
    v3_factory_info m_info{};
    std::vector<ClassInfo> m_classes;
    std::string m_libraryPath;
    int m_version = 0;
};

struct BusDesc {
    int32_t mediaType = 0, direction = 0, channels = 0, busType = 0;
    uint32_t flags = 0;
    std::string name;
    uint64_t arrangement = 0;   // audio busses
};

struct ParamDesc {
    v3_param_info info;
    std::string title, shortTitle, units;
};

// The value the host writes into output buffers before each process call.
constexpr float kUnwrittenMarker = 12345.f;

struct RenderSpec {
    double sampleRate = 44100.;
    int blockSize = 256;
    int64_t frames = 0;   // frames to render
    double tempo = 120.;
    std::vector<Note> notes;
    const WavData* input = nullptr;   // main audio input (first input bus)
    const WavData* sidechain = nullptr;   // second audio input bus
    // Parameter changes handed to the first process call at offset 0.
    std::vector<std::pair<uint32_t, double>> startChanges;
    // Real time (a live render): process calls of blockSize frames in V3_REALTIME mode, each
    // one no earlier than its first frame's time since the start, until the render is stopped;
    // frames is not used, and a note is released at its off time when that was given
    // (Note::offGiven), else held to the end. The output is kept when keepOutput is set.
    bool realtime = false;
    bool keepOutput = false;
};

struct RenderResult {
    std::vector<std::vector<float>> channels;   // main output bus
    int processCalls = 0;
    int64_t frames = 0;
    // Output samples that process left as they were (the host fills them with a marker value
    // first); a plug-in must write every output sample it is given.
    int64_t unwrittenSamples = 0;
};

class Plugin {
public:
    Plugin();
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // Creates class classIndex of the module and initialises it (and its controller when it
    // is a separate object, connected to the component as hosts do).
    bool create(Module& module, int classIndex, std::string& error);
    // Deactivates, terminates and releases everything.
    void destroy();

    v3_component** component() const { return m_component; }
    v3_audio_processor** processor() const { return m_processor; }
    v3_edit_controller** controller() const { return m_controller; }
    bool singleObject() const { return m_single; }
    HostApplication* application() const { return m_app; }
    ComponentHandler* handler() const { return m_handler; }

    std::vector<BusDesc> busses(int32_t mediaType, int32_t direction) const;
    std::vector<ParamDesc> parameters() const;
    std::string paramString(uint32_t id, double normalized) const;
    bool paramFromString(uint32_t id, const std::string& text, double& normalized) const;
    double paramValue(uint32_t id) const;
    // The names of every program of every program list, asked of the plug-in now (IUnitInfo of
    // the controller, else of the component): list id, program index, name. Empty without one.
    struct ProgramName {
        int32_t list;
        int32_t index;
        std::string name;
    };
    std::vector<ProgramName> programNames() const;
    // Sets the controller's value; the next render also hands it to the processor.
    bool setParameter(uint32_t id, double normalized);

    // Component state (and the controller's own state when it is a separate object).
    bool getState(std::vector<uint8_t>& out, std::string& error);
    bool setState(const std::vector<uint8_t>& in, std::string& error);

    // Offers the busses' own arrangements, sets up processing, activates every bus and the
    // component and starts processing.
    bool start(double sampleRate, int maxBlock, std::string& error, int32_t mode = V3_OFFLINE);
    void stop();
    bool running() const { return m_running; }
    bool render(const RenderSpec& spec, RenderResult& result, std::string& error);

    // A live render on a thread of its own, as a host's audio thread: processing is set up
    // (realtime mode) and the busses are read on the calling thread, then only process is
    // called on the audio thread, paced by the block length at the sample rate, until
    // stopLive(), which joins the thread, stops processing and hands back what it did.
    bool startLive(const RenderSpec& spec, std::string& error);
    bool stopLive(RenderResult& result, std::string& error);
    bool live() const { return m_live.joinable(); }

private:
    bool renderBlocks(const RenderSpec& spec, const std::vector<BusDesc>& inBusses,
                      const std::vector<BusDesc>& outBusses, RenderResult& result, std::string& error);
    int32_t m_mode = V3_OFFLINE;   // the process mode processing was set up with
    std::thread m_live;
    std::atomic<bool> m_stopLive{false};
    RenderSpec m_liveSpec;
    RenderResult m_liveResult;
    std::string m_liveError;
    bool m_liveOk = false;
    v3_component** m_component = nullptr;
    v3_audio_processor** m_processor = nullptr;
    v3_edit_controller** m_controller = nullptr;
    bool m_single = false;
    bool m_controllerInitialized = false;
    bool m_connected = false;
    HostApplication* m_app = nullptr;
    ComponentHandler* m_handler = nullptr;
    bool m_running = false;
    std::vector<std::pair<uint32_t, double>> m_pending;
};

// Calls through the plug-in's interface tables (the host's view of a plug-in object).
template <class I>
I* Call(I** obj)
{
    return v3_cpp_obj(obj);
}
uint32_t Ref(void* obj);
uint32_t Unref(void* obj);
v3_result Query(void* obj, const v3_tuid iid, void** out);

}   // namespace v3host
