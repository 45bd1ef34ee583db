// What the installed plug-ins tell their host and when, on the real engine and banks: a test
// host records every notice (VST 3 component and unit handler calls, Audio Unit property
// notices and parameter events) and whether it came while the host was inside one of its own
// calls into the plug-in. None may: the notices of a change the host asked for arrive once
// the run loop has turned (the editor's timer), and what the host reads when they arrive (the
// 128 parameters' names and values) is the loaded program's, as the engine answers it once
// idle, never the empty names and zero values of a busy engine. The editor is shown on an
// Xvfb server of the test's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "AUClassInfo.h"
#include "AUHost.h"
#include "TestSupport.h"
#include "X11EditorHost.h"

#include "../../../tools/auhost/HostEditor.h"
#include "../../../tools/vst3host/HostEditor.h"

namespace {

testsupport::TempDir* g_home = nullptr;
hostcommon::XvfbServer* g_xvfb = nullptr;

constexpr int kParams = 128;
// Turns of the run loop while waiting for a notice: 0.1 s each, 20 s at most.
constexpr int kLoopTurns = 200;

std::string Quoted(const std::string& s)
{
    return "'" + s + "'";
}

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

class HostNotices : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_xvfb = new hostcommon::XvfbServer;
        ASSERT_TRUE(g_xvfb->start()) << "Xvfb did not start";
        g_home = new testsupport::TempDir;
        const std::string share = g_home->file("share");
        const std::string cmd = "BUILD=" + Quoted(MERVANE_BINARY_DIR) + " XDG_DATA_HOME=" + Quoted(share) +
            " HOME=" + Quoted(g_home->path()) + " bash " + Quoted(INSTALL_SCRIPT) + " > /dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        // The automatic update check of the first editor stays on this machine (nothing listens).
        if (FILE* ini = std::fopen((share + "/Velmora/Aurelith/Aurelith.ini").c_str(), "a")) {
            std::fputs("UpdateServer=http://127.0.0.1:9\n", ini);
            std::fclose(ini);
        }
        setenv("XDG_DATA_HOME", share.c_str(), 1);
        setenv("HOME", g_home->path().c_str(), 1);
        setenv("DISPLAY", g_xvfb->name().c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        delete g_home;
        g_home = nullptr;
        delete g_xvfb;
        g_xvfb = nullptr;
    }
};

// ---- VST 3 ----

// A Tessivo instance in the test host. Host() wraps one host call into the plug-in: every
// handler call made meanwhile is re-entrant. At each restartComponent the host reads the 128
// parameters, as a host answering the notice does.
struct Vst3Rig {
    v3host::Module module;
    v3host::Plugin plugin;
    int inside = 0;
    std::vector<std::string> reentrant;
    std::vector<std::string> notices;   // every handler call, in order
    std::vector<Table> atRestart;

    void Open()
    {
        std::string error;
        ASSERT_TRUE(module.load(g_home->path() + "/.vst3/Tessivo.vst3", error)) << error;
        ASSERT_TRUE(plugin.create(module, module.findClass(), error)) << error;
        plugin.handler()->onRecord = [this](const v3host::HandlerRecord& r) {
            notices.push_back(v3host::Describe(r));
            if (inside > 0) reentrant.push_back(v3host::Describe(r));
            if (r.kind == v3host::HandlerRecord::Restart) atRestart.push_back(Read());
        };
    }
    void Host(const std::function<void()>& call)
    {
        ++inside;
        call();
        --inside;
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
    bool Announced() const
    {
        bool list = false, restart = false;
        for (const std::string& n : notices) {
            list = list || n == "notifyProgramListChange(0, -1)";
            restart = restart || n.find("restartComponent(20") == 0 || n.find("restartComponent(0x14") == 0;
        }
        return list && restart;
    }
};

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

void RunEditor(v3host::Plugin& plugin, const std::function<void(const std::function<void(double)>&)>& body)
{
    v3host::EditorOptions options;
    options.whileAttached = body;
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
        {"setState, editor closed", false,
         [&](Vst3Rig& r) {
             std::string error;
             EXPECT_TRUE(r.plugin.setState(ref.state, error)) << error;
         },
         true},
        {"setState, editor open", true,
         [&](Vst3Rig& r) {
             std::string error;
             EXPECT_TRUE(r.plugin.setState(ref.state, error)) << error;
         },
         true},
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
                rig.Clear();
                rig.Host([&] { c.call(rig); });
                EXPECT_EQ(rig.reentrant.size(), 0u) << rig.reentrant.front();
                if (!c.announces) return;
                TurnUntilAnnounced(rig, run);
                ASSERT_TRUE(rig.Announced()) << "no notice after the run loop turned";
                ASSERT_FALSE(rig.atRestart.empty());
                EXPECT_EQ(Differences(rig.atRestart.back(), ref.table), "");
            });
        } else {
            rig.Clear();
            rig.Host([&] { c.call(rig); });
            EXPECT_EQ(rig.reentrant.size(), 0u) << rig.reentrant.front();
            // Without an editor nothing is announced; the host reads the values after its call.
            EXPECT_EQ(Differences(rig.Read(), ref.table), "");
            // The editor's opening sends what was owed, whole.
            RunEditor(rig.plugin, [&](const std::function<void(double)>& run) {
                TurnUntilAnnounced(rig, run);
                EXPECT_TRUE(rig.Announced()) << "the opening editor sent nothing";
                ASSERT_FALSE(rig.atRestart.empty());
                EXPECT_EQ(Differences(rig.atRestart.back(), ref.table), "");
            });
        }
        rig.plugin.destroy();
    }
}

// ---- Audio Unit ----

struct AuRig {
    auhost::Module module;
    auhost::Unit unit;
    int inside = 0;
    std::vector<std::string> reentrant;
    std::vector<std::string> events;
    std::vector<Table> atNotice;

    void Open()
    {
        std::string error;
        ASSERT_TRUE(module.load(g_home->file("share/Velmora/Components/Aurelith.component"), error)) << error;
        ASSERT_TRUE(unit.open(module, error)) << error;
        unit.listen();
        unit.onEvent = [this](const std::string& e) {
            events.push_back(e);
            if (inside > 0) reentrant.push_back(e);
            if (e.rfind("property " + std::to_string(kAudioUnitProperty_ParameterList) + " ", 0) == 0)
                atNotice.push_back(Read());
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
        };
        auhost::EditorReport report;
        std::string error;
        ASSERT_TRUE(auhost::RunEditor(rig.module, rig.unit, options, report, error)) << error;
    }
}

}   // namespace
