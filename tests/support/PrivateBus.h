#pragma once
// A session bus of the test's own (dbus-daemon with a configuration in a temporary folder)
// with the stand-in file-chooser portal on it (tests/shells/common/chooser/portal), for the
// tests of the desktop file dialogs; and the small process and environment helpers they use.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"

extern char** environ;

namespace testsupport {

// Sets an environment variable for the test's life and puts back what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (old) m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_had)
            setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }

private:
    std::string m_name, m_old;
    bool m_had = false;
};

// A child process whose standard output the test reads line by line.
struct Child {
    pid_t pid = -1;
    int out = -1;
    bool Start(const std::vector<std::string>& args)
    {
        int fds[2];
        if (pipe(fds) != 0) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        out = fds[0];
        return rc == 0;
    }
    // One line of output within 10 s ("" when none came).
    std::string Line()
    {
        std::string line;
        char c;
        while (line.size() < 4096) {
            pollfd p = {out, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0 || read(out, &c, 1) != 1) return "";
            if (c == '\n') return line;
            line += c;
        }
        return line;
    }
    ~Child()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int st;
            waitpid(pid, &st, 0);
        }
        if (out >= 0) close(out);
    }
};

// A session bus of our own with the stand-in portal on it, answering as told.
class PrivateBus {
public:
    PrivateBus(const std::string& portalProgram, const std::vector<std::string>& portalMode)
    {
        m_dir.write("bus.conf",
                    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                    "<busconfig><type>session</type><listen>unix:dir=" +
                        m_dir.path() +
                        "</listen><auth>EXTERNAL</auth>"
                        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        const std::string daemon = DbusDaemon();
        EXPECT_FALSE(daemon.empty()) << "dbus-daemon is not installed (scripts/setup.sh)";
        if (daemon.empty()) return;
        EXPECT_TRUE(m_bus.Start({daemon, "--config-file=" + m_dir.file("bus.conf"), "--print-address=1", "--nofork"}));
        address = m_bus.Line();
        EXPECT_FALSE(address.empty()) << "the private bus did not start";
        m_env.reset(new ScopedEnv("DBUS_SESSION_BUS_ADDRESS", address.c_str()));
        if (portalMode.empty()) return;   // a bus without a portal
        std::vector<std::string> args = {portalProgram, record()};
        args.insert(args.end(), portalMode.begin(), portalMode.end());
        EXPECT_TRUE(m_portal.Start(args));
        EXPECT_EQ(m_portal.Line(), "ready");
    }
    std::string record() const { return m_dir.file("record.txt"); }
    std::string Recorded() const { return m_dir.read("record.txt"); }
    std::string address;

private:
    static std::string DbusDaemon()
    {
        for (const char* p : {"/usr/bin/dbus-daemon", "/bin/dbus-daemon"})
            if (access(p, X_OK) == 0) return p;
        return std::string();
    }
    testsupport::TempDir m_dir;
    Child m_bus;
    std::unique_ptr<ScopedEnv> m_env;
    Child m_portal;
};

}   // namespace testsupport
