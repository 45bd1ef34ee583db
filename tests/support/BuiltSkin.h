#pragma once
// The build's skins in the resource manager, for tests that draw with the real skin.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "CReg.h"
#include "KSynth.h"
#include "MsgBox.h"
#include "TestSupport.h"
#include "gui/Resource.h"

namespace testsupport {

// Points the engine at `data` (a data folder whose Skins is a link to the build's, with empty
// Waveforms and Presets) and loads the skin the settings choose, message boxes going to `box`.
// False when the build has no "Ivory" skin or `probe` did not load.
inline bool LoadBuiltSkin(const TempDir& data, int (*box)(const char*, const char*, const char**, int),
                          const char* probe)
{
    const std::string skins = std::string(MERVANE_BINARY_DIR) + "/data/Skins";
    struct stat st;
    if (stat((skins + "/Ivory.zip").c_str(), &st) != 0 || symlink(skins.c_str(), data.file("Skins").c_str()) != 0)
        return false;
    mkdir(data.file("Waveforms").c_str(), 0755);
    mkdir(data.file("Presets").c_str(), 0755);
    std::strncpy(g_szDataPath, data.path().c_str(), kDataPathSize - 1);
    CReg::SetFolder(data.path().c_str());
    CReg::Unload();
    MsgBoxSetCallback(box);
    g_pResource->FreeBitmaps();
    g_pResource->Init();
    return g_pResource->IsLoaded(probe);
}

}   // namespace testsupport
