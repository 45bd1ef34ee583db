// Loading the default skin as a skin or size change does: unzip, PNG decode, colour dodge and
// the script, then the derived metrics and scratch blocks. Reads the built skin from the build
// tree's data folder (build/data/Skins/Ivory.zip, made by tools/skingen).
#include "CReg.h"
#include "KSynth.h"
#include "MsgBox.h"
#include "gui/Resource.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

std::string DataFolder()
{
    char exe[PATH_MAX] = {0};
    if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return "";
    std::string s(exe);
    s = s.substr(0, s.rfind('/'));   // build/bench
    return s.substr(0, s.rfind('/')) + "/data";
}

int Quiet(const char*, const char*, const char**, int)
{
    return 1000;
}

void SkinLoad(benchmark::State& state)
{
    const std::string data = DataFolder();
    std::strncpy(g_szDataPath, data.c_str(), kDataPathSize - 1);
    CReg::SetFolder("/nonexistent-settings");
    MsgBoxSetCallback(&Quiet);
    CResource res;
    res.Init();
    int loaded = 0;
    for (int i = 0; i < res.m_iCount; i++) loaded += res.m_Entries[i].bitmap != nullptr;
    if (loaded != CResource::kNameCount) state.SkipWithError("the built Ivory skin did not load whole");
    for (auto _ : state) {
        res.SelectSkin("Ivory");
        benchmark::DoNotOptimize(res.m_Entries[0].bitmap);
    }
    res.FreeBitmaps();
    MsgBoxSetCallback(nullptr);
}
BENCHMARK(SkinLoad)->Unit(benchmark::kMillisecond);

}   // namespace
