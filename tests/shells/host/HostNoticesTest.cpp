// What the installed plug-ins tell their host and when, on the real engine and banks: a test
// host records every notice (VST 3 component and unit handler calls, Audio Unit property
// notices and parameter events), on which thread it came and whether it came while the host
// was inside one of its own calls into the plug-in. None may: the notices of a change the host
// asked for arrive once the host's run loop has turned (the shell's timer there, whether or
// not the editor was ever opened), and what the host reads when they arrive (the 128
// parameters' names and values) is the loaded program's, as the engine answers it once idle,
// never the empty names and zero values of a busy engine. Inside every notice a thread of the
// host's own can save the plug-in's state: no notice comes while the engine holds its lock.
// The editor is shown on an Xvfb server of the test's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "AUClassInfo.h"
#include "AUHost.h"
#include "InstalledPlugins.h"
#include "KServer_Interface.h"
#include "KSynth_Interface.h"
#include "TestSupport.h"
#include "X11EditorHost.h"
#include "window/KGUI.h"

#include "../../../tools/auhost/HostEditor.h"
#include "../../../shells/common/X11View.h"
#include "../../../tools/vst3host/HostEditor.h"

namespace {

testsupport::InstalledEditors g_installed;

constexpr int kParams = 128;
// Turns of the run loop while waiting for a notice: 0.1 s each, 20 s at most.
constexpr int kLoopTurns = 200;

// The 128 host parameters as a host reads them.
struct Table {
    std::vector<std::string> names;
    std::vector<double> values;
};

std::string Differences(const Table& got, const Table& want)
{
    std::string out;
    int shown = 0, differ = 0;
    for (int i = 0; i < kParams; ++i) {
        if (got.names[i] == want.names[i] && std::abs(got.values[i] - want.values[i]) < 1e-4) continue;
        ++differ;
        if (shown++ < 6)
            out += "  " + std::to_string(i) + ": \"" + got.names[i] + "\" " + std::to_string(got.values[i]) +
                " instead of \"" + want.names[i] + "\" " + std::to_string(want.values[i]) + "\n";
    }
    return differ ? std::to_string(differ) + " of 128 differ:\n" + out : std::string();
}

// A bank of two programs whose automation slots are linked to the output's parameters under
// names of their own: a host reading them sees names no busy engine answers ("" and 0) and
// that differ from program to program.
const char* const kHostTestBank = "Host Test";
const char* const kHostTestPrograms[2][2] = {
    {"000_named_a.txt", R"(name Named A
box Generator Input
box Output
stereo Generator1
stereo Output1
at Generator1 2 2
at Output1 14 2
wire Generator1 -> Output1
power Output1 Volume = 3
set Output1 Pan = 0.5
control 0 Output1 Pan
control-name 0 Width
control 7 Output1 DC
control-name 7 Lift
)"},
    {"001_named_b.txt", R"(name Named B
box Generator Input
box Output
stereo Generator1
stereo Output1
at Generator1 2 2
at Output1 14 2
wire Generator1 -> Output1
power Output1 Volume = 3
set Output1 Pan = -0.5
control 0 Output1 Pan
control-name 0 Balance
control 3 Output1 DC
control-name 3 Spread
control-range 3 0.25 0.75
)"},
};

// Writes the descriptions and builds them into the bank folder with the patch tool.
void BuildHostTestBank(const std::string& bankFolder)
{
    testsupport::TempDir descriptions;
    for (const auto& program : kHostTestPrograms) {
        FILE* f = std::fopen(descriptions.file(program[0]).c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(program[1], f);
        std::fclose(f);
    }
    const std::string cmd = testsupport::ShellQuoted(std::string(MERVANE_BINARY_DIR) + "/tools/patchtool/patchtool") +
        " bank " + testsupport::ShellQuoted(descriptions.path()) + " " + testsupport::ShellQuoted(bankFolder);
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// A Tessivo state of program `program` of the bank "Host Test": the 80-byte header (version
// 183, program, bank name, data size), then that program's patch file as the engine data.
std::vector<uint8_t> HostTestState(int program)
{
    const char* const files[2] = {"000_Named A.vmo", "001_Named B.vmo"};
    std::vector<uint8_t> data;
    const std::string path =
        g_installed.home->file(std::string("share/Velmora/Aurelith/Patches/") + kHostTestBank + "/" + files[program]);
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.insert(data.end(), buffer, buffer + n);
        std::fclose(f);
    }
    EXPECT_FALSE(data.empty()) << path;
    std::vector<uint8_t> state(80, 0);
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) state[at + i] = uint8_t(v >> (8 * i));
    };
    put(0, 183);
    put(4, uint32_t(program));
    std::memcpy(state.data() + 8, kHostTestBank, std::strlen(kHostTestBank));
    put(72, uint32_t(data.size()));
    state.insert(state.end(), data.begin(), data.end());
    return state;
}

class HostNotices : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_NO_FATAL_FAILURE(g_installed.Start(MERVANE_BINARY_DIR, INSTALL_SCRIPT));
        BuildHostTestBank(g_installed.share + "/Velmora/Aurelith/Patches/" + kHostTestBank);
    }
    static void TearDownTestSuite() { g_installed.Stop(); }
};

// ---- VST 3 ----

// Saves of the plug-in's state by a thread of the host's own inside the plug-in's notices, each
// waited for (a bounded wait) inside its notice: a save that cannot finish there would deadlock
// a host that waits so. A rig keeps it as its last member, so that the savers are joined before
// the plug-in goes.
struct SaveProbes {
    int probes = 0;
    std::vector<std::string> stuck;   // the notices inside which the save did not finish
    std::vector<std::thread> savers;

    ~SaveProbes()
    {
        for (std::thread& t : savers) t.join();
    }
    // A few stuck saves tell enough: the rest are not waited for.
    void Probe(const std::string& notice, const std::function<void()>& save)
    {
        if (stuck.size() >= 3) return;
        ++probes;
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        savers.emplace_back([save, done] {
            save();
            done->set_value();
        });
        if (finished.wait_for(std::chrono::seconds(5)) != std::future_status::ready) stuck.push_back(notice);
    }
};

// A Tessivo instance in the test host. Host() wraps one host call into the plug-in: every
// handler call made meanwhile is re-entrant. At each restartComponent the host reads the 128
// parameters, as a host answering the notice does. With probeSaves set, inside every handler
// call a thread of the host's own saves the plug-in's state, and the handler waits for it.
struct Vst3Rig {
    v3host::Module module;
    v3host::Plugin plugin;
    int inside = 0;
    std::vector<std::string> reentrant;
    std::vector<std::string> notices;   // every handler call, in order
    std::vector<std::string> offThread;   // handler calls on another thread than the host's UI thread
    std::vector<Table> atRestart;
    const std::thread::id uiThread = std::this_thread::get_id();
    bool probeSaves = false;
    SaveProbes saves;   // inside the handler calls

    void Open(bool offerRunLoop = true)
    {
        plugin.application()->offerRunLoop = offerRunLoop;
        ASSERT_NO_FATAL_FAILURE(testsupport::OpenTessivo(*g_installed.home, module, plugin));
        plugin.handler()->onRecord = [this](const v3host::HandlerRecord& r) {
            notices.push_back(v3host::Describe(r));
            if (inside > 0) reentrant.push_back(v3host::Describe(r));
            if (std::this_thread::get_id() != uiThread) offThread.push_back(v3host::Describe(r));
            if (r.kind == v3host::HandlerRecord::Restart) atRestart.push_back(Read());
            if (probeSaves)
                saves.Probe(v3host::Describe(r), [this] {
                    std::vector<uint8_t> state;
                    std::string error;
                    plugin.getState(state, error);
                });
        };
    }
    // Turns the host's run loop (no editor) until pred holds, at most `seconds`.
    bool TurnHostLoop(const std::function<bool()>& pred, double seconds)
    {
        for (double t = 0; t < seconds && !pred(); t += 0.05) plugin.application()->loop.run(0.05);
        return pred();
    }
    void Host(const std::function<void()>& call)
    {
        ++inside;
        call();
        --inside;
    }
    // One host call after the notices so far are forgotten: none may come back inside it.
    void HostCallAnew(const std::function<void()>& call)
    {
        Clear();
        Host(call);
        EXPECT_EQ(reentrant.size(), 0u) << reentrant.front();
    }
    Table Read() const
    {
        Table t;
        std::vector<v3host::ParamDesc> params = plugin.parameters();
        for (uint32_t id = 1; id <= uint32_t(kParams); ++id) {
            std::string title = "<missing>";
            double def = -1;
            for (const v3host::ParamDesc& p : params)
                if (p.info.param_id == id) title = p.title, def = p.info.default_normalised_value;
            t.names.push_back(title);
            const double value = plugin.paramValue(id);
            // The default is the value the program was loaded with.
            t.values.push_back(std::abs(def - value) < 1e-6 ? value : -1.0);
        }
        return t;
    }
    bool ProgramChange(int program) { return plugin.setParameter(0, double(program) / 127.0); }
    void Clear()
    {
        reentrant.clear();
        notices.clear();
        atRestart.clear();
    }
    // The edits the host was told of (beginEdit, performEdit, endEdit).
    int Edits() const
    {
        int n = 0;
        for (const std::string& notice : notices)
            n += notice.rfind("performEdit(", 0) == 0 || notice.rfind("beginEdit(", 0) == 0 ||
                notice.rfind("endEdit(", 0) == 0;
        return n;
    }
    // The host was told to read the values and titles again.
    bool Restarted() const
    {
        for (const std::string& n : notices)
            if (n.find("restartComponent(20") == 0 || n.find("restartComponent(0x14") == 0) return true;
        return false;
    }
    bool Announced() const
    {
        bool list = false;
        for (const std::string& n : notices) list = list || n == "notifyProgramListChange(0, -1)";
        return list && Restarted();
    }
    void SetState(const std::vector<uint8_t>& state)
    {
        std::string error;
        EXPECT_TRUE(plugin.setState(state, error)) << error;
    }
    // After the host's own change was announced: every notice came on the UI thread, what the
    // host read at the last restart is `want`, and nothing was told as the user's edit.
    void ExpectHostsChangeAnnounced(const Table& want)
    {
        EXPECT_TRUE(offThread.empty()) << offThread.front();
        ASSERT_FALSE(atRestart.empty());
        EXPECT_EQ(Differences(atRestart.back(), want), "");
        EXPECT_EQ(Edits(), 0);
    }
};

// A change the host makes in its own call, and the program it loads.
struct HostStep {
    const char* name;
    std::function<void()> call;
    int program;
};

// The two programs of "Host Test" as the engine answers them once idle, on an instance without
// an editor: program 0 restored, then the host's change to program 1.
void ReadHostTestPrograms(Table named[2])
{
    Vst3Rig r;
    r.Open();
    std::string error;
    ASSERT_TRUE(r.plugin.setState(HostTestState(0), error)) << error;
    named[0] = r.Read();
    ASSERT_TRUE(r.ProgramChange(1));
    named[1] = r.Read();
    r.plugin.destroy();
    ASSERT_EQ(named[0].names[0], "Width");
    ASSERT_EQ(named[1].names[0], "Balance");
}

// The program's table as the engine answers it when idle: a fresh instance without an editor,
// read after its program change has returned.
struct Reference {
    int program = -1;
    Table table;
    std::vector<uint8_t> state;   // that instance's host state
};

// The shipped programs assign no automation slot: each reads "-" with the value 0.5, which a
// busy engine answers as "" and 0.
Reference LoadReference()
{
    Reference ref;
    Vst3Rig rig;
    rig.Open();
    ref.program = 5;
    EXPECT_TRUE(rig.ProgramChange(ref.program));
    ref.table = rig.Read();
    std::string error;
    EXPECT_TRUE(rig.plugin.getState(ref.state, error)) << error;
    rig.plugin.destroy();
    return ref;
}

void RunEditorLoop(v3host::Plugin& plugin, const std::function<void(const v3host::AttachedLoop&)>& body)
{
    v3host::EditorOptions options;
    options.whileAttached = body;
    v3host::EditorReport report;
    std::string error;
    ASSERT_TRUE(v3host::RunEditor(plugin, options, report, error)) << error;
}

void RunEditor(v3host::Plugin& plugin, const std::function<void(const std::function<void(double)>&)>& body)
{
    v3host::EditorOptions options;
    options.whileAttached = [&](const v3host::AttachedLoop& loop) { body(loop.run); };
    v3host::EditorReport report;
    std::string error;
    ASSERT_TRUE(v3host::RunEditor(plugin, options, report, error)) << error;
}

// Turns the loop until the notices came (bounded).
void TurnUntilAnnounced(Vst3Rig& rig, const std::function<void(double)>& run)
{
    for (int i = 0; i < kLoopTurns && !rig.Announced(); ++i) run(0.1);
}

TEST_F(HostNotices, Vst3HostCallsGetNoNoticeBackAndTheAnnouncedParametersAreTheProgramsWhole)
{
    const Reference ref = LoadReference();
    ASSERT_FALSE(ref.state.empty());
    for (const std::string& n : ref.table.names) ASSERT_FALSE(n.empty());

    struct Case {
        const char* name;
        bool editor;
        std::function<void(Vst3Rig&)> call;
        bool announces;
    };
    const Case cases[] = {
        {"program change, editor closed", false, [&](Vst3Rig& r) { EXPECT_TRUE(r.ProgramChange(ref.program)); }, true},
        {"program change, editor open", true, [&](Vst3Rig& r) { EXPECT_TRUE(r.ProgramChange(ref.program)); }, true},
        {"setState, editor closed", false, [&](Vst3Rig& r) { r.SetState(ref.state); }, true},
        {"setState, editor open", true, [&](Vst3Rig& r) { r.SetState(ref.state); }, true},
        {"host parameter, editor open", true, [](Vst3Rig& r) { EXPECT_TRUE(r.plugin.setParameter(5, 0.25)); }, false},
        {"setComponentState, setupProcessing, setActive, editor open", true,
         [&](Vst3Rig& r) {
             v3host::HostRef<v3host::HostStream> s(new v3host::HostStream(ref.state));
             v3_edit_controller** c = r.plugin.controller();
             v3host::Call(c)->set_component_state(c, s->stream());
             std::string error;
             EXPECT_TRUE(r.plugin.start(44100.0, 256, error)) << error;
             r.plugin.stop();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vst3Rig rig;
        rig.Open();
        if (c.editor) {
            RunEditor(rig.plugin, [&](const std::function<void(double)>& run) {
                run(0.5);
                rig.HostCallAnew([&] { c.call(rig); });
                if (!c.announces) return;
                TurnUntilAnnounced(rig, run);
                ASSERT_TRUE(rig.Announced()) << "no notice after the run loop turned";
                ASSERT_FALSE(rig.atRestart.empty());
                EXPECT_EQ(Differences(rig.atRestart.back(), ref.table), "");
                // The host's own change is no edit of the user's.
                EXPECT_EQ(rig.Edits(), 0);
            });
        } else {
            rig.HostCallAnew([&] { c.call(rig); });
            EXPECT_EQ(Differences(rig.Read(), ref.table), "");
            // The editor never opens: the host's run loop brings the notices, whole.
            if (c.announces) {
                ASSERT_TRUE(rig.TurnHostLoop([&] { return rig.Announced(); }, 2.0)) << "nothing from the run loop";
                ASSERT_FALSE(rig.atRestart.empty());
                EXPECT_EQ(Differences(rig.atRestart.back(), ref.table), "");
                EXPECT_EQ(rig.Edits(), 0);
            }
        }
        EXPECT_TRUE(rig.offThread.empty()) << rig.offThread.front();
        rig.plugin.destroy();
    }
}

// The control panel's lower program arrow in the editor at its default size (1500 x 750): the
// next program of the bank.
const char* const kNextProgramArrow = "click:928,666";

// The user steps to the next program with the control panel's arrow in the open editor: the
// host hears of it as the user's edits (128 performEdit) and, reading the parameters when told
// to restart, finds the new program's own names and values, not those of the program before
// nor the busy engine's empty names.
TEST_F(HostNotices, Vst3ArrowClickAnnouncesTheNextProgramsNamedParameters)
{
    // Program 1 as the engine answers it once idle, on an instance without an editor.
    Table want;
    {
        Vst3Rig r;
        r.Open();
        std::string error;
        ASSERT_TRUE(r.plugin.setState(HostTestState(0), error)) << error;
        ASSERT_TRUE(r.ProgramChange(1));
        want = r.Read();
        r.plugin.destroy();
    }
    const struct {
        int index;
        const char* name;
    } named[] = {{0, "Balance"}, {1, "-"}, {3, "Spread"}, {7, "-"}};
    for (const auto& n : named) ASSERT_EQ(want.names[n.index], n.name) << n.index;

    Vst3Rig rig;
    rig.Open();
    std::string error;
    ASSERT_TRUE(rig.plugin.setState(HostTestState(0), error)) << error;
    RunEditorLoop(rig.plugin, [&](const v3host::AttachedLoop& loop) {
        // Program 0 shown, its parameters read whole (the state's own notices have gone out).
        Table before = rig.Read();
        for (int i = 0; i < kLoopTurns && (before.names[0] != "Width" || !rig.Announced()); ++i) {
            loop.run(0.1);
            before = rig.Read();
        }
        ASSERT_EQ(before.names[0], "Width");
        ASSERT_EQ(before.names[7], "Lift");
        ASSERT_NE(before.values[0], want.values[0]);
        rig.Clear();
        std::string why;
        ASSERT_TRUE(loop.play({kNextProgramArrow}, why)) << why;
        TurnUntilAnnounced(rig, loop.run);
        ASSERT_TRUE(rig.Announced()) << "no notice after the arrow click";
        EXPECT_EQ(rig.Edits(), 128);
        ASSERT_FALSE(rig.atRestart.empty());
        for (const Table& t : rig.atRestart) EXPECT_EQ(Differences(t, want), "");
        EXPECT_NEAR(rig.plugin.paramValue(0), 1.0 / 127.0, 1e-9);
    });
    rig.plugin.destroy();
}

// The host's program change and its setState with the editor never opened (as Ardour runs a
// plug-in whose window nobody opens): within 2 s the host's run loop brings restartComponent
// with the values and titles, on the UI thread and outside the host's calls, and what the host
// reads inside it is the program's: the named parameters of "Host Test". A host that offers no
// run loop is told nothing inside or at the end of its calls (Ardour 7.3 froze on a values
// notice at the end of a call nested in its preset load): the editor's timer tells it.
TEST_F(HostNotices, Vst3WithoutEditorTheRunLoopAnnouncesTheHostsProgramChangeAndState)
{
    Table named[2];
    ASSERT_NO_FATAL_FAILURE(ReadHostTestPrograms(named));

    for (bool loop : {true, false}) {
        SCOPED_TRACE(loop ? "the host offers a run loop" : "the host offers no run loop");
        Vst3Rig rig;
        rig.Open(loop);
        const HostStep steps[] = {
            {"setState of program 0", [&] { rig.SetState(HostTestState(0)); }, 0},
            {"program change to 1", [&] { EXPECT_TRUE(rig.ProgramChange(1)); }, 1},
            {"setState of program 0 again", [&] { rig.SetState(HostTestState(0)); }, 0},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            rig.HostCallAnew(step.call);
            auto told = [&] { return rig.Restarted(); };
            if (!loop) {
                EXPECT_FALSE(told());
                RunEditor(rig.plugin, [&](const std::function<void(double)>& run) { TurnUntilAnnounced(rig, run); });
            }
            ASSERT_TRUE(rig.TurnHostLoop(told, loop ? 2.0 : 0.0)) << "no restartComponent";
            EXPECT_TRUE(rig.Announced());
            ASSERT_NO_FATAL_FAILURE(rig.ExpectHostsChangeAnnounced(named[step.program]));
        }
        rig.plugin.destroy();
    }
}

// A host whose context offers no run loop and whose editor's plug frame does (Ardour 7.3): once
// the editor has been opened and closed, the host's program change and its setState with the
// editor closed are announced within 2 s each (restartComponent with the values, on the UI
// thread, outside the host's calls, the program's named parameters read inside it). The
// shell's timer stays on the frame's loop until terminate, and goes then.
TEST_F(HostNotices, Vst3RunLoopOfferedOnlyByTheFrameAnnouncesOnceTheEditorWasOpened)
{
    Table named[2];
    ASSERT_NO_FATAL_FAILURE(ReadHostTestPrograms(named));

    Vst3Rig rig;
    rig.Open(false);
    hostcommon::RunLoop& loop = rig.plugin.application()->loop;
    ASSERT_EQ(loop.registrations(), 0u);
    RunEditor(rig.plugin, [&](const std::function<void(double)>& run) { run(0.3); });
    const HostStep steps[] = {
        {"setState of program 0", [&] { rig.SetState(HostTestState(0)); }, 0},
        {"program change to 1", [&] { EXPECT_TRUE(rig.ProgramChange(1)); }, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        rig.HostCallAnew(step.call);
        auto told = [&] { return rig.Restarted(); };
        ASSERT_TRUE(rig.TurnHostLoop(told, 2.0)) << "no restartComponent with the editor closed";
        ASSERT_NO_FATAL_FAILURE(rig.ExpectHostsChangeAnnounced(named[step.program]));
    }
    rig.plugin.destroy();
    EXPECT_EQ(loop.registrations(), 0u) << "a registration outlived terminate";
    EXPECT_EQ(loop.foreignCalls(), 0);
}

// A host that removes the editor's view on another thread than its UI thread: the plug-in makes
// no call on the host's run loop from that thread; the view's handler and timer are given up on
// the UI thread once its loop turns, and the shell's own timer stays.
TEST_F(HostNotices, Vst3ViewRemovedOnAnotherThreadLeavesTheRunLoopToTheUiThread)
{
    Vst3Rig rig;
    rig.Open();
    hostcommon::RunLoop& loop = rig.plugin.application()->loop;
    const size_t before = loop.registrations();
    ASSERT_EQ(before, 1u) << "the shell's timer";
    RunEditorLoop(rig.plugin, [&](const v3host::AttachedLoop& attached) {
        attached.run(0.3);
        ASSERT_GT(loop.registrations(), before);
        v3_plugin_view** view = attached.view;
        ASSERT_NE(view, nullptr);
        v3_result removed = V3_FALSE;
        std::thread other([&] { removed = v3host::Call(view)->removed(view); });
        other.join();
        EXPECT_EQ(removed, V3_OK);
        EXPECT_EQ(loop.foreignCalls(), 0) << "run-loop calls from the thread that removed the view";
        for (int i = 0; i < 40 && loop.registrations() > before; ++i) attached.run(0.05);
        EXPECT_EQ(loop.registrations(), before);
    });
    EXPECT_EQ(loop.foreignCalls(), 0);
    // The shell's timer still announces a program change.
    rig.Clear();
    rig.Host([&] { EXPECT_TRUE(rig.ProgramChange(1)); });
    EXPECT_TRUE(rig.TurnHostLoop([&] { return rig.Announced(); }, 2.0));
    rig.plugin.destroy();
    EXPECT_EQ(loop.registrations(), 0u);
}

// Inside every notice that a program change sends (the user's, with the control panel's arrow
// in the open editor; the host's, with the editor open), a thread of the host's own saves the
// plug-in's state and the handler waits for it: the save finishes, as no notice comes while the
// engine holds its lock.
TEST_F(HostNotices, Vst3HostThreadSavesTheStateInsideEveryNotice)
{
    Vst3Rig rig;
    rig.Open();
    std::string error;
    ASSERT_TRUE(rig.plugin.setState(HostTestState(0), error)) << error;
    RunEditorLoop(rig.plugin, [&](const v3host::AttachedLoop& loop) {
        TurnUntilAnnounced(rig, loop.run);
        const struct {
            const char* name;
            std::function<void()> change;
            bool user;
        } changes[] = {
            {"arrow click",
             [&] {
                 std::string why;
                 ASSERT_TRUE(loop.play({kNextProgramArrow}, why)) << why;
             },
             true},
            {"host program change", [&] { rig.Host([&] { EXPECT_TRUE(rig.ProgramChange(0)); }); }, false},
        };
        for (const auto& c : changes) {
            SCOPED_TRACE(c.name);
            rig.Clear();
            rig.probeSaves = true;
            rig.saves.probes = 0;
            rig.saves.stuck.clear();
            c.change();
            TurnUntilAnnounced(rig, loop.run);
            rig.probeSaves = false;
            ASSERT_TRUE(rig.Announced());
            EXPECT_EQ(rig.Edits(), c.user ? 128 : 0);
            EXPECT_GE(rig.saves.probes, c.user ? 130 : 2);
            EXPECT_TRUE(rig.saves.stuck.empty()) << rig.saves.stuck.size() << " saves stuck (of " << rig.saves.probes
                                                 << "), first inside " << rig.saves.stuck.front();
        }
    });
    rig.plugin.destroy();
}

// ---- Audio Unit ----

// An Aurelith unit in the test host. With probeSaves set, inside every listener call a thread
// of the host's own saves the unit's state (ClassInfo) and the listener waits for it.
struct AuRig {
    auhost::Module module;
    auhost::Unit unit;
    int inside = 0;
    std::vector<std::string> reentrant;
    std::vector<std::string> events;
    std::vector<Table> atNotice;
    bool probeSaves = false;
    SaveProbes saves;   // inside the listener calls

    void Open()
    {
        ASSERT_NO_FATAL_FAILURE(testsupport::OpenAurelith(*g_installed.home, module, unit));
        unit.listen();
        unit.onEvent = [this](const std::string& e) {
            events.push_back(e);
            if (inside > 0) reentrant.push_back(e);
            if (e.rfind("property " + std::to_string(kAudioUnitProperty_ParameterList) + " ", 0) == 0)
                atNotice.push_back(Read());
            if (probeSaves)
                saves.Probe(e, [this] {
                    std::vector<uint8_t> image;
                    std::string error;
                    unit.saveState(image, error);
                });
        };
    }
    void Host(const std::function<void()>& call)
    {
        ++inside;
        call();
        --inside;
    }
    Table Read()
    {
        Table t;
        for (AudioUnitParameterID id = 0; id < AudioUnitParameterID(kParams); ++id) {
            AudioUnitParameterInfo info;
            std::memset(&info, 0, sizeof info);
            t.names.push_back(unit.parameterInfo(kAudioUnitScope_Global, id, info) == noErr ? info.name : "<error>");
            float v = -1.0f;
            unit.getParameter(id, kAudioUnitScope_Global, v);
            t.values.push_back(v);
        }
        return t;
    }
    // The parameter events the host received (value changes and gestures): the user's edits.
    int Edits() const
    {
        int n = 0;
        for (const std::string& e : events)
            n += e.rfind("value ", 0) == 0 || e.rfind("begin-gesture ", 0) == 0 || e.rfind("end-gesture ", 0) == 0;
        return n;
    }
    bool Announced() const
    {
        const std::string list = "property " + std::to_string(kAudioUnitProperty_ParameterList) + " ";
        const std::string info = "property " + std::to_string(kAudioUnitProperty_ParameterInfo) + " ";
        bool a = false, b = false;
        for (const std::string& e : events) a = a || e.rfind(list, 0) == 0, b = b || e.rfind(info, 0) == 0;
        return a && b;
    }
};

// A ClassInfo image of the unit's own with the patch and program of a VST 3 state
// (80-byte header, then the engine data) of the bank "Velmora Effect".
std::vector<uint8_t> AuImage(auhost::Unit& unit, const Reference& ref)
{
    std::vector<uint8_t> image;
    std::string error;
    EXPECT_TRUE(unit.saveState(image, error)) << error;
    ausdk::AUClassInfo info;
    EXPECT_TRUE(info.Parse(image.data(), image.size()));
    uint8_t pres[68] = {0};
    pres[0] = uint8_t(ref.program);
    std::snprintf(reinterpret_cast<char*>(pres + 4), 64, "%s", "Velmora Effect");
    info.Set("PRES", pres, sizeof pres);
    info.Set("VMOS", std::vector<uint8_t>(ref.state.begin() + 80, ref.state.end()));
    return info.Serialise();
}

TEST_F(HostNotices, AudioUnitRestoreAnnouncesAfterTheCallWithTheProgramsWholeParameters)
{
    const Reference ref = LoadReference();
    ASSERT_GT(ref.state.size(), 80u);

    // The engine's answers once idle: a unit without an editor, read after its restore.
    Table want;
    std::vector<uint8_t> image;
    {
        AuRig r;
        r.Open();
        image = AuImage(r.unit, ref);
        std::string error;
        ASSERT_TRUE(r.unit.restoreState(image, error)) << error;
        want = r.Read();
    }
    for (const std::string& n : want.names) ASSERT_FALSE(n.empty());

    for (bool editor : {false, true}) {
        SCOPED_TRACE(editor ? "editor open" : "editor closed");
        AuRig rig;
        rig.Open();
        auto restore = [&] {
            std::string error;
            rig.Host([&] { EXPECT_TRUE(rig.unit.restoreState(image, error)) << error; });
            EXPECT_EQ(rig.reentrant.size(), 0u) << rig.reentrant.front();
            rig.Host([&] { EXPECT_EQ(rig.unit.setParameter(3, kAudioUnitScope_Global, 0.25f), noErr); });
            EXPECT_EQ(rig.reentrant.size(), 0u) << rig.reentrant.front();
        };
        if (!editor) {
            restore();
            Table got = rig.Read();
            got.values[3] = want.values[3];   // written by the host above
            EXPECT_EQ(Differences(got, want), "");
            // The editor is not open: the host's run loop brings the notices.
            for (int i = 0; i < 40 && !rig.Announced(); ++i) rig.unit.loop.run(0.05);
            ASSERT_TRUE(rig.Announced()) << "nothing from the run loop within 2 s";
            ASSERT_FALSE(rig.atNotice.empty());
            got = rig.atNotice.back();
            got.values[3] = want.values[3];
            EXPECT_EQ(Differences(got, want), "");
            EXPECT_EQ(rig.Edits(), 0);
            continue;
        }
        auhost::EditorOptions options;
        options.whileAttached = [&](const std::function<void(double)>& run) {
            run(0.5);
            if (editor) {
                rig.events.clear();
                rig.atNotice.clear();
                restore();
            }
            for (int i = 0; i < kLoopTurns && !rig.Announced(); ++i) run(0.1);
            ASSERT_TRUE(rig.Announced()) << "no notice after the run loop turned";
            ASSERT_FALSE(rig.atNotice.empty());
            Table got = rig.atNotice.back();
            got.values[3] = want.values[3];
            EXPECT_EQ(Differences(got, want), "");
            // The host's own restore is no edit of the user's.
            EXPECT_EQ(rig.Edits(), 0);
        };
        auhost::EditorReport report;
        std::string error;
        ASSERT_TRUE(auhost::RunEditor(rig.module, rig.unit, options, report, error)) << error;
    }
}

// Inside every listener call that a change brings (the host's restore with the editor closed
// and open, the user's step to the next program with the control panel's arrow: its value
// events and property notices), a thread of the host's own saves the unit's state and the
// listener waits for it: the save finishes, as the unit calls no listener under its mutex.
TEST_F(HostNotices, AudioUnitHostThreadSavesTheStateInsideEveryListenerCall)
{
    for (bool editor : {false, true}) {
        SCOPED_TRACE(editor ? "editor open" : "editor closed");
        AuRig rig;
        rig.Open();
        std::vector<uint8_t> image;
        std::string error;
        ASSERT_TRUE(rig.unit.saveState(image, error)) << error;
        auto restore = [&](const std::function<void(double)>& run) {
            rig.events.clear();
            rig.Host([&] { EXPECT_TRUE(rig.unit.restoreState(image, error)) << error; });
            for (int i = 0; i < kLoopTurns && !rig.Announced(); ++i) run(0.1);
            EXPECT_TRUE(rig.Announced()) << "no notice of the restore";
        };
        rig.probeSaves = true;
        if (editor) {
            auhost::EditorOptions options;
            options.xtest = {kNextProgramArrow};
            options.whileAttached = [&](const std::function<void(double)>& run) {
                for (int i = 0; i < kLoopTurns && (rig.Edits() < 128 || !rig.Announced()); ++i) run(0.1);
                EXPECT_EQ(rig.Edits(), 128) << "the arrow click's value events";
                restore(run);
            };
            auhost::EditorReport report;
            ASSERT_TRUE(auhost::RunEditor(rig.module, rig.unit, options, report, error)) << error;
        } else {
            restore([&](double seconds) { rig.unit.loop.run(seconds); });
        }
        rig.probeSaves = false;
        EXPECT_GE(rig.saves.probes, editor ? 132 : 2);
        EXPECT_TRUE(rig.saves.stuck.empty()) << rig.saves.stuck.size() << " saves stuck (of " << rig.saves.probes
                                             << "), first inside " << rig.saves.stuck.front();
    }
}

// A host disposes the unit while its editor view is up, with a form of the editor waiting for
// its answer, turns its run loop and only then removes the view: the form ends cancelled as the
// unit goes (its answer would be written into the gone engine's buffers), the view's timer and
// events reach nothing of the unit or its engine (under AddressSanitizer a use after free
// otherwise), and the removal leaves nothing registered.
TEST_F(HostNotices, AudioUnitViewOutlivesItsUnit)
{
    AuRig rig;
    rig.Open();
    char text[kAppTextSize] = "untouched";
    auhost::EditorOptions options;
    options.whileAttached = [&](const std::function<void(double)>& run) {
        run(0.3);
        // A form as the engine's rename command opens it, through the root's dialog service.
        KServer_Interface* server = nullptr;
        ASSERT_EQ(rig.unit.get(1000, server), noErr);
        KGUI* root = server && server->GetSynth() ? server->GetSynth()->GetGUI() : nullptr;
        ASSERT_NE(root, nullptr);
        ASSERT_NE(root->AppDialogGetString, nullptr);
        ASSERT_EQ(root->AppDialogGetString("Rename", "Name", text, root->m_pUserData), kAppDialogPending);
        KX11View* view = static_cast<KX11View*>(root->m_pUserData);
        ASSERT_TRUE(view->FormOpen());

        rig.unit.close();
        EXPECT_FALSE(view->FormOpen()) << "the form outlived the unit";
        EXPECT_EQ(rig.unit.loop.registrations(), 2u) << "the view's descriptor and timer";
        const int calls = rig.unit.loop.timerCalls();
        run(0.5);
        EXPECT_GE(rig.unit.loop.timerCalls() - calls, 5) << "the view's timer ran";
    };
    auhost::EditorReport report;
    std::string error;
    ASSERT_TRUE(auhost::RunEditor(rig.module, rig.unit, options, report, error)) << error;
    EXPECT_EQ(rig.unit.loop.registrations(), 0u);
    EXPECT_STREQ(text, "untouched");
}

}   // namespace
