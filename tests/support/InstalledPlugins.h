#pragma once
// The installed plug-ins (InstalledHome.h) as the tests load them in the test hosts: Tessivo in
// the VST 3 host, Aurelith in the Audio Unit host, and, for a suite that shows their editors, an
// Xvfb server of the suite's own with the home, made once for the suite.
#include <string>

#include <gtest/gtest.h>

#include "AUHost.h"
#include "InstalledHome.h"
#include "TestSupport.h"
#include "Vst3Host.h"
#include "X11EditorHost.h"

namespace testsupport {

// Tessivo of `home` loaded and made in the VST 3 host. A failure is fatal here (call it inside
// ASSERT_NO_FATAL_FAILURE).
inline void OpenTessivo(const TempDir& home, v3host::Module& module, v3host::Plugin& plugin)
{
    std::string error;
    ASSERT_TRUE(module.load(home.path() + "/.vst3/Tessivo.vst3", error)) << error;
    ASSERT_TRUE(plugin.create(module, module.findClass(), error)) << error;
}

// Aurelith of `home` loaded and opened in the Audio Unit host; a failure is fatal here too.
inline void OpenAurelith(const TempDir& home, auhost::Module& module, auhost::Unit& unit)
{
    std::string error;
    ASSERT_TRUE(module.load(home.file("share/Velmora/Components/Aurelith.component"), error)) << error;
    ASSERT_TRUE(unit.open(module, error)) << error;
}

// An X server and a home with the build installed, for a suite of tests that show the editors:
// Start in SetUpTestSuite, Stop in TearDownTestSuite. Start points this process at both.
struct InstalledEditors {
    hostcommon::XvfbServer* xvfb = nullptr;
    TempDir* home = nullptr;
    std::string share;   // the home's data folder

    // `build` and `script` as InstallBuild takes them. A failure is fatal here.
    void Start(const char* build, const char* script)
    {
        xvfb = new hostcommon::XvfbServer;
        ASSERT_TRUE(xvfb->start()) << "Xvfb did not start";
        home = new TempDir;
        ASSERT_NO_FATAL_FAILURE(InstallBuild(*home, build, script, &share));
        UseHome(share, *home, xvfb->name());
    }
    void Stop()
    {
        delete home;
        home = nullptr;
        delete xvfb;
        xvfb = nullptr;
    }
};

}   // namespace testsupport
