/*
 * Loads the engine library and the plug-in module once for the whole suite, then gives each test
 * its own data folder and plug-in object. A test first installs the engine and banks, then calls
 * Create, because the plug-in looks for them while it starts. From there it drives the plug-in
 * through parameter, state and render helpers, or through hand-built process calls, and reads the
 * outcome from the shared journal. TearDown destroys the plug-in before it checks that no engine
 * or storage block is left.
 */
#pragma once
// The Tessivo bundle driven by the test host through the VST 3 function tables, on the
// stand-in engine library installed (as a symbolic link) into a temporary data folder that
// XDG_DATA_HOME points at. The test opens the stand-in library itself, so plug-in and test
// share its journal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "FakeEngine.h"
#include "KServer_Interface.h"
#include "TestSupport.h"
#include "Vst3Host.h"

namespace tessivo_test {

using namespace v3host;

constexpr double kRate = 48000.0;
// Parameter 0, then 128 engine parameters, then 130 controller parameters for each of 16 channels:
// 1 + 128 + 2080 = 2209, so the highest id is 2208.
constexpr int kParamCount = 1 + 128 + 16 * 130;
// In samples, equal to one engine block.
constexpr int kLatency = 256;

class Tessivo : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // RTLD_LOCAL keeps the library's symbols out of the global scope, so they are reached
        // through dlsym on this handle.
        s_fake = dlopen(FAKE_ENGINE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(s_fake, nullptr) << dlerror();
        auto journal = reinterpret_cast<FakeEngineJournalProc>(dlsym(s_fake, "FakeEngineJournalOf"));
        ASSERT_NE(journal, nullptr);
        s_journal = journal();
        s_module = new Module();
        std::string error;
        ASSERT_TRUE(s_module->load(TESSIVO_BUNDLE, error)) << error;
    }
    static void TearDownTestSuite()
    {
        // The module goes before the library handle is closed. s_journal points into that library
        // and must not be used afterwards.
        delete s_module;
        s_module = nullptr;
        if (s_fake) dlclose(s_fake);
        s_fake = nullptr;
    }

    void SetUp() override
    {
        res = dir.path() + "/Velmora";
        data = res + "/Aurelith";
        MakeDir(res);
        MakeDir(data);
        MakeDir(data + "/Patches");
        setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
        // Reset leaves the counts of live engines and storages alone, so a leak is still visible
        // in TearDown.
        J().Reset();
    }
    void TearDown() override
    {
        // Has to come before the count checks, since this plug-in still holds an engine. A test
        // that makes further plug-ins must destroy them itself.
        plugin.destroy();
        unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(J().liveEngines, 0) << "an engine outlived its plug-in";
        EXPECT_EQ(J().liveStorages, 0) << "a storage block was not freed";
    }

    static FakeEngineJournal& J() { return *s_journal; }
    static KServer_Interface* Server() { return s_journal->server; }

    static void MakeDir(const std::string& p) { mkdir(p.c_str(), 0755); }
    // The engine library where the plug-in looks for it.
    void InstallEngine()
    {
        MakeDir(data + "/Mervane.framework");
        // Works once per data folder: a second call finds the link in place and fails. A failed
        // assertion here leaves only this helper, and the test body continues.
        ASSERT_EQ(symlink(FAKE_ENGINE, (data + "/Mervane.framework/Mervane").c_str()), 0);
    }
    void AddBank(const std::string& name) { MakeDir(data + "/Patches/" + name); }
    // The content is only the two letters, so the file serves as a name in the bank table and not
    // as a readable archive.
    void AddArchive(const std::string& file) { std::ofstream(data + "/Patches/" + file) << "PK"; }
    // Engine and the banks Velmora Bass, Velmora Effect, Drums and the archive Extra.ZIP
    // (table order: Velmora Bass, Velmora Effect, Drums, "Extra \x03").
    void InstallStandard()
    {
        InstallEngine();
        for (const char* b : {"Velmora Effect", "Velmora Bass", "Drums"}) AddBank(b);
        AddArchive("Extra.ZIP");
    }
    void Create(Plugin& p)
    {
        std::string error;
        ASSERT_TRUE(p.create(*s_module, 0, error)) << error;
    }
    void Create() { Create(plugin); }

    std::vector<uint8_t> State(Plugin& p)
    {
        std::vector<uint8_t> s;
        std::string error;
        EXPECT_TRUE(p.getState(s, error)) << error;
        return s;
    }
    std::vector<uint8_t> State() { return State(plugin); }

    // Sets a parameter through the controller, as a host's generic editor does.
    bool SetParam(uint32_t id, double value)
    {
        return Call(plugin.controller())->set_parameter_normalised(plugin.controller(), id, value) == V3_OK;
    }

    RenderResult Render(const RenderSpec& spec)
    {
        RenderResult r;
        std::string error;
        EXPECT_TRUE(plugin.render(spec, r, error)) << error;
        return r;
    }

    // One process call built by hand.
    struct Buffers {
        std::vector<std::vector<float>> channels;
        std::vector<float*> pointers;
    };
    struct ProcessCall {
        int frames = 256;
        int inputBusses = 2, inputChannels = 2;
        int outputBusses = 1, outputChannels = 2;
        bool nullOutputPointers = false;   // busses without channel buffers
        bool context = true;
        std::vector<std::pair<uint32_t, std::pair<int32_t, double>>> changes;   // id, (offset, value)
        std::vector<v3_event> events;
        float inputLevel = 0.0f;   // constant value on every input channel
        // Results.
        std::vector<Buffers> out;
        std::vector<uint64_t> silence;
    };
    // Fills the host structures from the description, makes one process call, and leaves samples
    // and silence flags in c. The inputs of the description are not changed, so the same object
    // can be sent again to repeat the changes and events.
    v3_result Process(ProcessCall& c)
    {
        std::vector<Buffers> in((size_t)c.inputBusses);
        std::vector<v3_audio_bus_buffers> inputs((size_t)c.inputBusses), outputs((size_t)c.outputBusses);
        for (int b = 0; b < c.inputBusses; ++b) {
            in[(size_t)b].channels.assign((size_t)c.inputChannels, std::vector<float>((size_t)c.frames, c.inputLevel));
            // Pointers are taken only after all channels have their final size, because a later
            // resize would leave them dangling.
            for (auto& ch : in[(size_t)b].channels) in[(size_t)b].pointers.push_back(ch.data());
            inputs[(size_t)b].num_channels = c.inputChannels;
            inputs[(size_t)b].channel_buffers_32 = in[(size_t)b].pointers.data();
        }
        c.out.assign((size_t)c.outputBusses, Buffers());
        for (int b = 0; b < c.outputBusses; ++b) {
            Buffers& o = c.out[(size_t)b];
            // The outputs start out filled with the marker, so a sample the plug-in never wrote
            // can be told from a written zero.
            o.channels.assign((size_t)c.outputChannels, std::vector<float>((size_t)c.frames, kUnwrittenMarker));
            for (auto& ch : o.channels) o.pointers.push_back(ch.data());
            outputs[(size_t)b].num_channels = c.outputChannels;
            outputs[(size_t)b].channel_buffers_32 = c.nullOutputPointers ? nullptr : o.pointers.data();
        }
        HostRef<ParameterChanges> params(new ParameterChanges());
        for (const auto& ch : c.changes) params->add(ch.first, ch.second.first, ch.second.second);
        HostRef<EventList> events(new EventList());
        events->events = c.events;
        v3_process_context ctx{};
        ctx.state = V3_PROCESS_CTX_PLAYING | V3_PROCESS_CTX_TEMPO_VALID | V3_PROCESS_CTX_PROJECT_TIME_VALID;
        ctx.sample_rate = kRate;
        ctx.bpm = 120.0;
        v3_process_data d{};
        d.process_mode = V3_REALTIME;
        d.symbolic_sample_size = V3_SAMPLE_32;
        d.nframes = c.frames;
        d.num_input_buses = c.inputBusses;
        d.num_output_buses = c.outputBusses;
        d.inputs = inputs.empty() ? nullptr : inputs.data();
        // With no busses the plug-in is given a null array together with a count of 0.
        d.outputs = outputs.empty() ? nullptr : outputs.data();
        d.input_params = params->changes();
        d.input_events = events->list();
        d.ctx = c.context ? &ctx : nullptr;
        v3_audio_processor** proc = plugin.processor();
        v3_result r = Call(proc)->process(proc, &d);
        c.silence.clear();
        // The structures start zeroed, so a set bit was put there by the plug-in.
        for (auto& o : outputs) c.silence.push_back(o.channel_silence_bitset);
        return r;
    }
    static v3_event NoteOn(int pitch, int offset, float velocity = 0.8f, int channel = 0)
    {
        v3_event e{};
        e.type = V3_EVENT_NOTE_ON;
        e.sample_offset = offset;
        e.note_on.channel = (int16_t)channel;
        e.note_on.pitch = (int16_t)pitch;
        e.note_on.velocity = velocity;
        // -1 means that the host assigns no note id.
        e.note_on.note_id = -1;
        return e;
    }

    testsupport::TempDir dir;
    std::string res, data;
    Plugin plugin;

    static Module* s_module;
    static void* s_fake;
    static FakeEngineJournal* s_journal;
};

}   // namespace tessivo_test
