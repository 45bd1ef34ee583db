// Aurelith's restore of host state (its ClassInfo image: the base's keys, "PRES" and "VMOS")
// on arbitrary bytes, with the real engine and banks of this build behind it. A restore may
// refuse an image but must never read outside it, and the unit must go on saving a state
// that it reads back itself.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "AurelithPlugin.h"
#include "InputFile.h"

namespace {

VelmoraAU* g_unit = nullptr;

// The engine library and banks of the build tree this program lies in, in a private data
// folder: <build>/fuzz/<program> next to <build>/Mervane.framework and <build>/data.
void InstallBuild()
{
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return;
    exe[n] = 0;
    std::string build = exe;
    for (int up = 0; up < 2; ++up) build = build.substr(0, build.rfind('/'));
    const std::string home = fuzzfiles::NewTempFolder("/tmp/aurelith_state_XXXXXX");
    if (home.empty()) return;
    const std::string res = home + "/Velmora";
    const std::string data = res + "/Aurelith";
    mkdir(res.c_str(), 0755);
    mkdir(data.c_str(), 0755);
    mkdir((data + "/Mervane.framework").c_str(), 0755);
    if (symlink((build + "/Mervane.framework/Mervane").c_str(), (data + "/Mervane.framework/Mervane").c_str()) != 0 ||
        symlink((build + "/data/Patches").c_str(), (data + "/Patches").c_str()) != 0)
        std::fprintf(stderr, "aurelith_state: the build's engine or banks are missing; restoring without them\n");
    setenv("XDG_DATA_HOME", home.c_str(), 1);
}

}   // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InstallBuild();
    g_unit = new VelmoraAU(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!g_unit || size > 0xFFFFFFFFu) return 0;
    // Exactly the bytes given: a copy of their own, so that a read past them is caught.
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(copy, data, size);
    g_unit->DispatchSetProperty(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, copy, uint32_t(size));
    std::free(copy);
    ausdk::AUClassInfo saved;
    if (g_unit->SaveState(saved) != noErr) std::abort();
    const std::vector<uint8_t> image = saved.Serialise();
    ausdk::AUClassInfo again;
    if (!again.Parse(image.data(), image.size()) || !(again == saved)) std::abort();
    return 0;
}
