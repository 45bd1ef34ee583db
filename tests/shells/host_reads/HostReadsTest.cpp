// A host's threads reading the installed plug-ins (real engine and banks) while the main thread
// changes what they read: two reader threads ask for every parameter's info, value and text and
// every program name (VST 3), or every parameter's info and value (Audio Unit), in a loop, while
// the main thread changes programs and restores states, with the editor closed (the plug-in
// rewrites its tables inside the host's call) and open (the editor's timer completes the loads
// and sends the notices), and an audio thread renders. Meant for ThreadSanitizer (every report
// fails the run); in the other trees it checks that the readers kept reading and that what they
// read at the end is a whole table.
//
// Then two host threads call the VST 3 plug-in at once as hosts do from their worker threads:
// program changes, state restores (of two banks, so that a restore selects the bank again) and
// state saves against each other, with the editor opened and closed by the main thread and an
// audio thread rendering. Every saved state must hold the data of the program its header
// names (the data of that program of one of the two banks).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AUHost.h"
#include "AudioThread.h"
#include "InstalledPlugins.h"
#include "TestSupport.h"
#include "X11EditorHost.h"

#include "../../../tools/auhost/HostEditor.h"
#include "../../../tools/vst3host/HostEditor.h"

namespace {

using Clock = std::chrono::steady_clock;

testsupport::InstalledEditors g_installed;

constexpr int kParams = 128;
constexpr int kReaders = 2;

int PartSeconds()
{
    return testsupport::StressSeconds("MERVANE_HOST_READS_SECONDS", 3);
}

// How long the host threads' calls run (the host-thread stress tests share the setting).
int HostThreadsSeconds()
{
    return testsupport::StressSeconds("MERVANE_HOST_THREADS_SECONDS", 4);
}

// Reader threads running one read in a loop until stopped.
class Readers {
public:
    explicit Readers(const std::function<void()>& read)
    {
        for (int i = 0; i < kReaders; ++i)
            m_threads.emplace_back([this, read] {
                while (!m_stop.load()) {
                    read();
                    m_reads.fetch_add(1);
                }
            });
    }
    ~Readers() { Stop(); }
    long Stop()
    {
        m_stop = true;
        for (std::thread& t : m_threads)
            if (t.joinable()) t.join();
        return m_reads.load();
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_reads{0};
    std::vector<std::thread> m_threads;
};

class HostReads : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_NO_FATAL_FAILURE(g_installed.Start(MERVANE_BINARY_DIR, INSTALL_SCRIPT)); }
    static void TearDownTestSuite() { g_installed.Stop(); }
};

// ---- VST 3 ----

// Every parameter's info, value and text, and every program name, as a host reads them.
void ReadVst3(v3host::Plugin& plugin)
{
    v3_edit_controller** c = plugin.controller();
    const int32_t count = v3host::Call(c)->get_parameter_count(c);
    for (int32_t i = 0; i < count; ++i) {
        v3_param_info info{};
        if (v3host::Call(c)->get_parameter_info(c, i, &info) != V3_OK) continue;
        const double value = v3host::Call(c)->get_parameter_normalised(c, info.param_id);
        v3_str_128 text{};
        v3host::Call(c)->get_parameter_string_for_value(c, info.param_id, value, text);
    }
    plugin.programNames();
}

// The host's program change through the program parameter (id 0), on the calling thread.
void ChangeProgram(v3host::Plugin& plugin, int program)
{
    v3_edit_controller** c = plugin.controller();
    v3host::Call(c)->set_parameter_normalised(c, 0, double(program) / 127.0);
}

TEST_F(HostReads, Vst3ReadsOnHostThreadsWhileProgramsAndStatesLoad)
{
    v3host::Module module;
    v3host::Plugin plugin;
    std::string error;
    ASSERT_NO_FATAL_FAILURE(testsupport::OpenTessivo(*g_installed.home, module, plugin));
    std::vector<uint8_t> states[2];
    for (int i = 0; i < 2; ++i) {
        ChangeProgram(plugin, 2 + 3 * i);
        ASSERT_TRUE(plugin.getState(states[i], error)) << error;
    }
    v3host::RenderSpec audio;
    audio.realtime = true;
    v3host::Note note;
    note.pitch = 48;
    audio.notes.push_back(note);

    // What the main thread does for a part: program changes and state restores in turn.
    int step = 0;
    auto change = [&](const std::function<void()>& turn) {
        const Clock::time_point end = Clock::now() + std::chrono::seconds(PartSeconds());
        while (Clock::now() < end) {
            ChangeProgram(plugin, step % 8);
            turn();
            std::string why;
            EXPECT_TRUE(plugin.setState(states[step % 2], why)) << why;
            turn();
            ++step;
        }
    };

    // Editor closed: the plug-in rewrites its tables inside the host's calls.
    {
        ASSERT_TRUE(plugin.startLive(audio, error)) << error;
        Readers readers([&] { ReadVst3(plugin); });
        change([] {});
        EXPECT_GT(readers.Stop(), 0);
        v3host::RenderResult result;
        ASSERT_TRUE(plugin.stopLive(result, error)) << error;
        EXPECT_GT(result.processCalls, 0);
    }
    // Editor open: its timer completes the loads and rewrites the tables.
    v3host::EditorOptions options;
    options.audio = &audio;
    options.whileAttached = [&](const v3host::AttachedLoop& loop) {
        loop.run(0.3);
        Readers readers([&] { ReadVst3(plugin); });
        change([&] { loop.run(0.02); });
        EXPECT_GT(readers.Stop(), 0);
        loop.run(0.3);
    };
    v3host::EditorReport report;
    ASSERT_TRUE(v3host::RunEditor(plugin, options, report, error)) << error;
    EXPECT_GT(report.audio.processCalls, 0);

    // What a host reads at the end is a whole table: every host parameter named.
    int named = 0;
    for (const v3host::ParamDesc& p : plugin.parameters())
        named += p.info.param_id >= 1 && p.info.param_id <= uint32_t(kParams) && !p.title.empty();
    EXPECT_EQ(named, kParams);
    plugin.destroy();
}

// A VST 3 state's header fields and data.
struct SavedState {
    int32_t program = -1;
    std::string bank;
    std::string data;
};

bool ParseState(const std::vector<uint8_t>& s, SavedState& out)
{
    if (s.size() < 80) return false;
    out.program = int32_t(uint32_t(s[4]) | uint32_t(s[5]) << 8 | uint32_t(s[6]) << 16 | uint32_t(s[7]) << 24);
    const char* name = reinterpret_cast<const char*>(s.data()) + 8;
    out.bank.assign(name, strnlen(name, 64));
    out.data.assign(s.begin() + 80, s.end());
    return true;
}

// The same state naming another bank (as a song saved where that bank was current).
std::vector<uint8_t> WithBank(std::vector<uint8_t> s, const char* bank)
{
    std::memset(s.data() + 8, 0, 64);
    std::memcpy(s.data() + 8, bank, std::strlen(bank));
    return s;
}

TEST_F(HostReads, Vst3HostThreadsChangeProgramsSaveAndRestoreAtOnce)
{
    v3host::Module module;
    v3host::Plugin plugin;
    std::string error;
    ASSERT_NO_FATAL_FAILURE(testsupport::OpenTessivo(*g_installed.home, module, plugin));

    // Programs 0-2 of both banks, each saved as the host saves it: the data a saved state must
    // hold for its bank and program. A restore (naming the other bank) switches banks.
    constexpr int kPrograms = 3;
    const char* const kBankNames[] = {"Velmora Effect", "Velmora Bass"};
    std::map<std::pair<std::string, int>, std::string> expected;
    std::vector<std::vector<uint8_t>> states;
    for (const char* bank : kBankNames) {
        std::vector<uint8_t> first;
        ASSERT_TRUE(plugin.getState(first, error)) << error;
        ASSERT_TRUE(plugin.setState(WithBank(first, bank), error)) << error;
        for (int k = 0; k < kPrograms; ++k) {
            ChangeProgram(plugin, k);
            std::vector<uint8_t> s;
            ASSERT_TRUE(plugin.getState(s, error)) << error;
            SavedState parsed;
            ASSERT_TRUE(ParseState(s, parsed));
            ASSERT_EQ(parsed.program, k);
            ASSERT_EQ(parsed.bank, bank);
            expected[{parsed.bank, k}] = parsed.data;
            states.push_back(s);
        }
    }
    // A restored program saves as it was saved.
    for (const std::vector<uint8_t>& s : states) {
        ASSERT_TRUE(plugin.setState(s, error)) << error;
        std::vector<uint8_t> again;
        ASSERT_TRUE(plugin.getState(again, error)) << error;
        EXPECT_EQ(again, s);
    }

    std::atomic<bool> stop{false};
    std::atomic<int> changes{0}, restores{0}, saves{0}, mismatches{0};
    std::mutex firstLock;
    std::string first;
    auto save = [&] {
        std::vector<uint8_t> s;
        std::string why;
        if (!plugin.getState(s, why)) return;
        SavedState parsed;
        const bool ok = ParseState(s, parsed);
        // The program number goes with its data: the data of that program of one of the banks.
        bool holds = false;
        for (const char* bank : kBankNames) {
            const auto it = expected.find({bank, parsed.program});
            holds = holds || (it != expected.end() && it->second == parsed.data);
        }
        if (!ok || !holds) {
            if (mismatches.fetch_add(1) == 0) {
                std::string holds = "no saved program's";
                for (const auto& e : expected)
                    if (e.second == parsed.data)
                        holds = "that of bank \"" + e.first.first + "\" program " + std::to_string(e.first.second);
                std::lock_guard<std::mutex> hold(firstLock);
                first = "bank \"" + parsed.bank + "\" program " + std::to_string(parsed.program) + ", whose data is " +
                    holds;
            }
        }
        saves.fetch_add(1);
    };
    // Two host threads: program changes and saves; restores, program changes and saves.
    std::thread changer([&] {
        for (int i = 0; !stop.load(); ++i) {
            ChangeProgram(plugin, i % kPrograms);
            changes.fetch_add(1);
            if (i % 4 == 3) save();
        }
    });
    std::thread restorer([&] {
        for (int i = 0; !stop.load(); ++i) {
            std::string why;
            EXPECT_TRUE(plugin.setState(states[size_t(i * 5) % states.size()], why)) << why;
            restores.fetch_add(1);
            save();
            ChangeProgram(plugin, (i + 2) % kPrograms);
            changes.fetch_add(1);
        }
    });

    // The main thread: the editor closed, then open, in turn, with audio rendering throughout.
    v3host::RenderSpec audio;
    audio.realtime = true;
    v3host::Note note;
    note.pitch = 48;
    audio.notes.push_back(note);
    int opened = 0;
    const Clock::time_point end = Clock::now() + std::chrono::seconds(HostThreadsSeconds());
    while (Clock::now() < end || opened < 2) {
        ASSERT_TRUE(plugin.startLive(audio, error)) << error;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        v3host::RenderResult result;
        ASSERT_TRUE(plugin.stopLive(result, error)) << error;
        v3host::EditorOptions options;
        options.audio = &audio;
        options.whileAttached = [&](const v3host::AttachedLoop& loop) { loop.run(0.6); };
        v3host::EditorReport report;
        ASSERT_TRUE(v3host::RunEditor(plugin, options, report, error)) << error;
        ++opened;
    }
    stop = true;
    changer.join();
    restorer.join();

    EXPECT_GT(changes.load(), 0);
    EXPECT_GT(restores.load(), 0);
    EXPECT_GT(saves.load(), 0);
    EXPECT_EQ(mismatches.load(), 0) << "saved states whose data is not that of the program they name, of "
                                    << saves.load() << "; the first named " << first;
    std::printf("%d program changes, %d restores, %d saves (%d mismatched), editor opened %d times\n", changes.load(),
                restores.load(), saves.load(), mismatches.load(), opened);
    plugin.destroy();
}

// ---- Audio Unit ----

TEST_F(HostReads, AudioUnitReadsOnHostThreadsWhileStatesRestore)
{
    auhost::Module module;
    auhost::Unit unit;
    std::string error;
    ASSERT_NO_FATAL_FAILURE(testsupport::OpenAurelith(*g_installed.home, module, unit));
    // Two states of the unit's own: as opened, and with two parameters moved.
    std::vector<uint8_t> states[2];
    ASSERT_TRUE(unit.saveState(states[0], error)) << error;
    EXPECT_EQ(unit.setParameter(1, kAudioUnitScope_Global, 0.25f), noErr);
    EXPECT_EQ(unit.setParameter(2, kAudioUnitScope_Global, 0.75f), noErr);
    ASSERT_TRUE(unit.saveState(states[1], error)) << error;
    // A short render sets the unit up (rate, block size, callbacks, initialised); then the audio
    // thread calls the unit's render alone, as a host's audio thread does.
    {
        auhost::RenderSpec spec;
        spec.frames = 1024;
        auhost::RenderResult result;
        std::string why;
        unit.render(spec, result, why);
    }
    std::atomic<bool> stopAudio{false};
    std::atomic<long> renders{0};
    std::thread audioThread([&] {
        std::vector<float> bufs[2];
        for (auto& b : bufs) b.assign(256, 0.0f);
        std::vector<uint8_t> memory(offsetof(AudioBufferList, mBuffers) + 2 * sizeof(AudioBuffer));
        AudioBufferList* list = reinterpret_cast<AudioBufferList*>(memory.data());
        double position = 0;
        while (!stopAudio.load()) {
            list->mNumberBuffers = 2;
            for (int c = 0; c < 2; ++c) {
                list->mBuffers[c].mNumberChannels = 1;
                list->mBuffers[c].mDataByteSize = 256 * sizeof(float);
                list->mBuffers[c].mData = bufs[c].data();
            }
            AudioTimeStamp ts;
            std::memset(&ts, 0, sizeof ts);
            ts.mSampleTime = position;
            AudioUnitRenderActionFlags flags = 0;
            unit.render(&flags, &ts, 0, 256, list);
            position += 256;
            renders.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    auto read = [&] {
        for (AudioUnitParameterID id = 0; id < AudioUnitParameterID(kParams); ++id) {
            AudioUnitParameterInfo info;
            std::memset(&info, 0, sizeof info);
            unit.parameterInfo(kAudioUnitScope_Global, id, info);
            float v = 0;
            unit.getParameter(id, kAudioUnitScope_Global, v);
        }
    };
    int step = 0;
    auto restore = [&](const std::function<void()>& turn) {
        const Clock::time_point end = Clock::now() + std::chrono::seconds(PartSeconds());
        while (Clock::now() < end) {
            std::string why;
            EXPECT_TRUE(unit.restoreState(states[step++ % 2], why)) << why;
            turn();
        }
    };
    {
        Readers readers(read);
        restore([] {});
        EXPECT_GT(readers.Stop(), 0);
    }
    auhost::EditorOptions options;
    options.whileAttached = [&](const std::function<void(double)>& run) {
        run(0.3);
        Readers readers(read);
        restore([&] { run(0.02); });
        EXPECT_GT(readers.Stop(), 0);
        run(0.3);
    };
    auhost::EditorReport report;
    const bool ran = auhost::RunEditor(module, unit, options, report, error);
    stopAudio = true;
    audioThread.join();
    ASSERT_TRUE(ran) << error;
    EXPECT_GT(renders.load(), 0);
    for (AudioUnitParameterID id = 0; id < AudioUnitParameterID(kParams); ++id) {
        AudioUnitParameterInfo info;
        std::memset(&info, 0, sizeof info);
        ASSERT_EQ(unit.parameterInfo(kAudioUnitScope_Global, id, info), noErr);
        EXPECT_STRNE(info.name, "") << id;
    }
}

}   // namespace
