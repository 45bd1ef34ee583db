#pragma once
// A user's home of a test's own with the build installed in it as scripts/install.sh installs
// it (the plug-ins and the engine's data below its "share" folder), for the tests that load the
// installed plug-ins in a host, and the environment that points the plug-ins at it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace testsupport {

// `s` in single quotes, one word for the shell.
inline std::string ShellQuoted(const std::string& s)
{
    return "'" + s + "'";
}

// Installs the build tree `build` with the install script `script` into `home`, its data
// folder (XDG_DATA_HOME) `home`'s "share", and sets `*share` to that folder. The automatic
// update check of the first editor stays on this machine (nothing listens). A failed install is
// a fatal failure here (call it inside ASSERT_NO_FATAL_FAILURE).
inline void InstallBuild(const TempDir& home, const char* build, const char* script, std::string* share)
{
    *share = home.file("share");
    const std::string cmd = "BUILD=" + ShellQuoted(build) + " XDG_DATA_HOME=" + ShellQuoted(*share) +
        " HOME=" + ShellQuoted(home.path()) + " bash " + ShellQuoted(script) + " > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    if (FILE* ini = std::fopen((*share + "/Velmora/Aurelith/Aurelith.ini").c_str(), "a")) {
        std::fputs("UpdateServer=http://127.0.0.1:9\n", ini);
        std::fclose(ini);
    }
}

// This process's data folder, home and X display, as the plug-ins it loads read them.
inline void UseHome(const std::string& share, const TempDir& home, const std::string& display)
{
    setenv("XDG_DATA_HOME", share.c_str(), 1);
    setenv("HOME", home.path().c_str(), 1);
    setenv("DISPLAY", display.c_str(), 1);
}

}   // namespace testsupport
