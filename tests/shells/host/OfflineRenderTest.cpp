// The installed Tessivo on the real engine and banks, rendered by the test host as a host's
// offline bounce (process mode offline, as fast as it can): "Pad Strings", whose tables the
// engine builds in the background, sounds from its first note on, and its later note as loud.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "InstalledPlugins.h"
#include "TestSupport.h"
#include "Vst3Host.h"

namespace {

testsupport::TempDir* g_offlineHome = nullptr;
constexpr double kRate = 44100.0;
constexpr int kLatency = 256;

class OfflineRender : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_offlineHome = new testsupport::TempDir;
        std::string share;
        ASSERT_NO_FATAL_FAILURE(testsupport::InstallBuild(*g_offlineHome, MERVANE_BINARY_DIR, INSTALL_SCRIPT, &share));
        setenv("XDG_DATA_HOME", share.c_str(), 1);
        setenv("HOME", g_offlineHome->path().c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        delete g_offlineHome;
        g_offlineHome = nullptr;
    }
};

double RmsOver(const std::vector<float>& x, double from, double to)
{
    const size_t a = size_t(from * kRate) + kLatency, b = std::min(x.size(), size_t(to * kRate) + kLatency);
    return a < b ? testsupport::Rms(x.data() + a, b - a) : 0.0;
}

}   // namespace

TEST_F(OfflineRender, Vst3PadStringsSoundsFromItsFirstNote)
{
    v3host::Module module;
    v3host::Plugin plugin;
    std::string error;
    ASSERT_NO_FATAL_FAILURE(testsupport::OpenTessivo(*g_offlineHome, module, plugin));
    // The bank "Factory" through a state naming it, then its program 7 ("Pad Strings").
    std::vector<uint8_t> state;
    ASSERT_TRUE(plugin.getState(state, error)) << error;
    ASSERT_GE(state.size(), 72u);
    std::memset(state.data() + 8, 0, 64);
    std::memcpy(state.data() + 8, "Factory", 7);
    ASSERT_TRUE(plugin.setState(state, error)) << error;
    v3_edit_controller** c = plugin.controller();
    v3host::Call(c)->set_parameter_normalised(c, 0, 7.0 / 127.0);
    const std::vector<v3host::Plugin::ProgramName> names = plugin.programNames();
    bool named = false;
    for (const v3host::Plugin::ProgramName& p : names) named = named || (p.index == 7 && p.name == "Pad Strings");
    ASSERT_TRUE(named) << "program 7 of \"Factory\" is \"Pad Strings\"";

    v3host::RenderSpec spec;   // offline: the host's default process mode
    spec.sampleRate = kRate;
    spec.frames = int64_t(4 * kRate);
    spec.notes = {v3host::Note{69, 1.0, 0.1, 0.9, 0}, v3host::Note{69, 1.0, 3.0, 3.8, 0}};
    v3host::RenderResult r;
    ASSERT_TRUE(plugin.render(spec, r, error)) << error;
    ASSERT_EQ(r.channels.size(), 2u);
    const std::vector<float>& left = r.channels[0];
    size_t onset = 0;
    while (onset < left.size() && std::fabs(left[onset]) < 1e-3f) ++onset;
    EXPECT_GE(onset, size_t(0.1 * kRate) + kLatency);
    EXPECT_LT(onset, size_t(0.12 * kRate) + kLatency) << "silent until " << double(onset) / kRate << " s";
    const double first = RmsOver(left, 0.3, 0.9), second = RmsOver(left, 3.2, 3.8);
    EXPECT_GT(first, 0.01);
    EXPECT_NEAR(20.0 * std::log10(std::max(second, 1e-9) / std::max(first, 1e-9)), 0.0, 6.0);
    plugin.stop();
}
