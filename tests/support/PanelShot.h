#pragma once
// guishot in the test's process on the build's data: a module's panel driven by the tool's
// arguments, with the dump and log read back line by line.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "GuiShot.h"
#include "TestSupport.h"

namespace testsupport {

inline bool HaveBuiltSkin()
{
    struct stat st;
    return stat((std::string(MERVANE_BINARY_DIR) + "/data/Skins/Ivory.zip").c_str(), &st) == 0;
}

// guishot's arguments after the data folder; the tool's exit status (-1: not parsed).
// A data folder of the process's own whose folders are links to the build's: what a run writes
// beside them (the settings file with the dialogs' last folders) stays out of the build's data,
// which other test processes read at the same time.
inline const std::string& ShotDataFolder()
{
    static TempDir data;
    static const bool linked = [] {
        for (const char* folder : {"Skins", "Patches", "Samples", "Waveforms"})
            if (symlink((std::string(MERVANE_BINARY_DIR) + "/data/" + folder).c_str(), data.file(folder).c_str()) != 0)
                return false;
        return true;
    }();
    (void)linked;
    return data.path();
}

inline int Shoot(std::vector<std::string> args, GuiShotResult* r)
{
    args.insert(args.begin(), {"guishot", "--data", ShotDataFolder()});
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    GuiShotOptions o;
    std::string error;
    if (!ParseGuiShotArguments(int(argv.size()), argv.data(), &o, &error)) {
        r->error = error;
        return -1;
    }
    return RunGuiShot(o, r);
}

// The first line that starts with `start`, or "".
inline std::string Line(const std::vector<std::string>& lines, const std::string& start)
{
    for (const std::string& l : lines)
        if (l.compare(0, start.size(), start) == 0) return l;
    return "";
}

// The status line's text of a dump, without its quotes ("-": no display).
inline std::string StatusOf(const GuiShotResult& r)
{
    std::string s = Line(r.dump, "status ").substr(7);
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return s;
}

// A control's line of the dump: kind, parameter (quoted), value and the tail (" led on" ...).
struct DumpedControl {
    std::string kind, param, tail;
    float value = 0.0f;
    bool found = false;
};

inline DumpedControl Control(const GuiShotResult& r, int id)
{
    DumpedControl c;
    const std::string line = Line(r.dump, std::to_string(id) + " ");
    char kind[32] = {};
    int used = 0;
    if (std::sscanf(line.c_str(), "%*d %31s %*d %*d %*d %*d %n", kind, &used) != 1 || used <= 0) return c;
    c.kind = kind;
    // The parameter's name in quotes (it may hold blanks), or "-".
    size_t at = size_t(used), end = at;
    if (at < line.size() && line[at] == '"') {
        end = line.find('"', at + 1);
        if (end == std::string::npos) return c;
        ++end;
    } else {
        end = line.find(' ', at);
        if (end == std::string::npos) return c;
    }
    c.param = line.substr(at, end - at);
    int more = 0;
    if (std::sscanf(line.c_str() + end, " %g%n", &c.value, &more) != 1) return c;
    c.tail = line.substr(end + size_t(more));
    c.found = true;
    return c;
}

// The host calls of the log ("host: ..." lines).
inline std::vector<std::string> HostCalls(const GuiShotResult& r)
{
    std::vector<std::string> calls;
    for (const std::string& l : r.log)
        if (l.compare(0, 6, "host: ") == 0) calls.push_back(l.substr(6));
    return calls;
}

}   // namespace testsupport
