// A host that restores the installed plug-ins' state with the editor open and saves at once
// (an undo point, an A/B compare, a project save) gets back the state it just set: its program,
// its bank and its data, whether or not the editor has loaded it yet. Tessivo and Aurelith with
// the real engine and banks (scripts/install.sh into a temporary folder) in the test hosts'
// libraries, their editors on an Xvfb server of the test's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "AUClassInfo.h"
#include "AUHost.h"
#include "InstalledPlugins.h"
#include "TestSupport.h"
#include "X11EditorHost.h"

#include "../../../tools/auhost/HostEditor.h"
#include "../../../tools/vst3host/HostEditor.h"

namespace {

testsupport::InstalledEditors g_installed;

class HostSaves : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_NO_FATAL_FAILURE(g_installed.Start(MERVANE_BINARY_DIR, INSTALL_SCRIPT)); }
    static void TearDownTestSuite() { g_installed.Stop(); }
};

const char* const kBanks[] = {"Velmora Bass", "Velmora Effect"};

// A VST 3 state's header program and bank name, as text for the failure messages.
std::string Describe(const std::vector<uint8_t>& s)
{
    if (s.size() < 80) return "a state of " + std::to_string(s.size()) + " bytes";
    const int32_t program = int32_t(uint32_t(s[4]) | uint32_t(s[5]) << 8 | uint32_t(s[6]) << 16 | uint32_t(s[7]) << 24);
    const char* name = reinterpret_cast<const char*>(s.data()) + 8;
    return "bank \"" + std::string(name, strnlen(name, 64)) + "\" program " + std::to_string(program) + ", " +
        std::to_string(s.size() - 80) + " bytes of data";
}

// The same state naming another bank: restored, it selects that bank.
std::vector<uint8_t> WithBank(std::vector<uint8_t> s, const char* bank)
{
    std::memset(s.data() + 8, 0, 64);
    std::memcpy(s.data() + 8, bank, std::strlen(bank));
    return s;
}

// Program 1 of the first bank and program 2 of the second, each as Tessivo saves it once loaded
// (editor closed).
void MakeStates(v3host::Plugin& plugin, std::vector<uint8_t> states[2])
{
    std::string error;
    for (int k = 0; k < 2; ++k) {
        std::vector<uint8_t> first;
        ASSERT_TRUE(plugin.getState(first, error)) << error;
        ASSERT_TRUE(plugin.setState(WithBank(first, kBanks[k]), error)) << error;
        ASSERT_TRUE(plugin.setParameter(0, double(1 + k) / 127.0));
        ASSERT_TRUE(plugin.getState(states[k], error)) << error;
        ASSERT_GT(states[k].size(), 80u);
        ASSERT_EQ(states[k][4], 1 + k);
    }
    ASSERT_NE(states[0], states[1]);
}

// Twenty restores with the editor open, each saved at once, and every other one saved again
// after the editor's timer has had time to load it: every save is the state just set.
TEST_F(HostSaves, Vst3SaveRightAfterSetStateWithTheEditorOpenHoldsTheStateJustSet)
{
    v3host::Module module;
    v3host::Plugin plugin;
    std::string error;
    ASSERT_NO_FATAL_FAILURE(testsupport::OpenTessivo(*g_installed.home, module, plugin));
    std::vector<uint8_t> states[2];
    ASSERT_NO_FATAL_FAILURE(MakeStates(plugin, states));

    v3host::EditorOptions options;
    options.whileAttached = [&](const v3host::AttachedLoop& loop) {
        loop.run(0.3);
        int wrong = 0;
        std::string first;
        for (int i = 0; i < 20; ++i) {
            const std::vector<uint8_t>& state = states[i % 2];
            std::string why;
            ASSERT_TRUE(plugin.setState(state, why)) << why;
            for (int again = 0; again < 1 + i % 2; ++again) {
                if (again) loop.run(0.1);
                std::vector<uint8_t> saved;
                ASSERT_TRUE(plugin.getState(saved, why)) << why;
                if (saved != state && wrong++ == 0)
                    first = "save " + std::to_string(i) + (again ? " (after the loop turned)" : " (at once)") + ": " +
                        Describe(saved) + " instead of " + Describe(state);
            }
        }
        EXPECT_EQ(wrong, 0) << wrong << " of 30 saves did not hold the state just set; first " << first;
    };
    v3host::EditorReport report;
    ASSERT_TRUE(v3host::RunEditor(plugin, options, report, error)) << error;
    plugin.destroy();
}

// Aurelith restored with its editor open and saved at once, in turn with two states: the save
// holds the patch data just restored, its program and its bank.
TEST_F(HostSaves, AudioUnitSaveRightAfterRestoreWithTheEditorOpenHoldsTheStateJustRestored)
{
    // The two programs' data, as Tessivo saves it.
    std::vector<uint8_t> vst3[2];
    {
        v3host::Module module;
        v3host::Plugin plugin;
        ASSERT_NO_FATAL_FAILURE(testsupport::OpenTessivo(*g_installed.home, module, plugin));
        ASSERT_NO_FATAL_FAILURE(MakeStates(plugin, vst3));
        plugin.destroy();
    }
    auhost::Module module;
    auhost::Unit unit;
    std::string error;
    ASSERT_NO_FATAL_FAILURE(testsupport::OpenAurelith(*g_installed.home, module, unit));
    // The unit's own ClassInfo with each program's record and data.
    std::vector<uint8_t> base;
    ASSERT_TRUE(unit.saveState(base, error)) << error;
    std::vector<uint8_t> images[2];
    for (int k = 0; k < 2; ++k) {
        ausdk::AUClassInfo info;
        ASSERT_TRUE(info.Parse(base.data(), base.size()));
        uint8_t pres[68] = {0};
        pres[0] = uint8_t(1 + k);
        std::snprintf(reinterpret_cast<char*>(pres + 4), 64, "%s", kBanks[k]);
        info.Set("PRES", pres, sizeof pres);
        info.Set("VMOS", std::vector<uint8_t>(vst3[k].begin() + 80, vst3[k].end()));
        images[k] = info.Serialise();
    }

    auhost::EditorOptions options;
    options.whileAttached = [&](const std::function<void(double)>& run) {
        run(0.3);
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            const int k = i % 2;
            std::string why;
            ASSERT_TRUE(unit.restoreState(images[k], why)) << why;
            std::vector<uint8_t> saved;
            ASSERT_TRUE(unit.saveState(saved, why)) << why;
            ausdk::AUClassInfo info;
            ASSERT_TRUE(info.Parse(saved.data(), saved.size()));
            const std::vector<uint8_t>* pres = info.Get("PRES");
            const std::vector<uint8_t>* vmos = info.Get("VMOS");
            ASSERT_TRUE(pres && vmos);
            ASSERT_EQ(pres->size(), 68u);
            EXPECT_EQ((*pres)[0], 1 + k) << "program";
            EXPECT_STREQ(reinterpret_cast<const char*>(pres->data() + 4), kBanks[k]);
            EXPECT_TRUE(*vmos == std::vector<uint8_t>(vst3[k].begin() + 80, vst3[k].end()))
                << "the saved data is another patch's";
            if (k) run(0.1);
        }
    };
    auhost::EditorReport report;
    ASSERT_TRUE(auhost::RunEditor(module, unit, options, report, error)) << error;
}

}   // namespace
