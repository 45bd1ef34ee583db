// Speed of the own file panel's listing (ListPanelFolder) over folders far larger than its list:
// every name is read and weighed, the first 10,000 in list order kept. The folders (empty WAV
// files in a temporary folder) are made once, the first time a size is asked for.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "gui/FilePanel.h"

namespace {

struct Folders {
    std::string root;
    std::map<int, std::string> made;
    Folders()
    {
        char tmpl[] = "/tmp/mervane-bench-panel-XXXXXX";
        if (mkdtemp(tmpl)) root = tmpl;
    }
    ~Folders()
    {
        if (!root.empty())
            nftw(
                root.c_str(), [](const char* f, const struct stat*, int, struct FTW*) { return remove(f); }, 16,
                FTW_DEPTH | FTW_PHYS);
    }
    // A folder of `names` WAV files and a few folders.
    const std::string& Of(int names)
    {
        auto it = made.find(names);
        if (it != made.end()) return it->second;
        const std::string dir = root + "/" + std::to_string(names);
        mkdir(dir.c_str(), 0755);
        for (const char* f : {"Zeta", "alpha", "Mid"}) mkdir((dir + "/" + f).c_str(), 0755);
        for (int i = 0; i < names; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/f%06d.wav", i);
            const int fd = open((dir + name).c_str(), O_WRONLY | O_CREAT, 0644);
            if (fd >= 0) close(fd);
        }
        return made[names] = dir;
    }
};

Folders& TheFolders()
{
    static Folders folders;
    return folders;
}

void BM_ListPanelFolder(benchmark::State& state)
{
    const std::string& dir = TheFolders().Of(int(state.range(0)));
    KFilePanelListInfo info;
    for (auto _ : state) benchmark::DoNotOptimize(ListPanelFolder(dir, {"wav"}, &info));
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["listed"] = double(info.listed);
}
BENCHMARK(BM_ListPanelFolder)->Arg(20000)->Arg(int(kFilePanelMaxNames))->Unit(benchmark::kMillisecond);

}   // namespace
