#pragma once
// Where the product keeps its files on this platform, shared by the engine and the shells.
// The resource folder is "$XDG_DATA_HOME/Velmora/" when XDG_DATA_HOME is set and absolute,
// else "$HOME/.local/share/Velmora/" (the password database's home when HOME is unusable).
// The data folder is the resource folder followed by "Aurelith", without a trailing slash:
// the settings file, "Patches/", "Skins/", "Presets/" and "Waveforms/" lie below it.
// Header-only, so that a shell can use it without linking the engine.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

// Writes the resource folder (ending in '/') into out; false when no home folder is known
// or the text does not fit (out is then empty).
inline bool GetResourceFolder(char* out, size_t size)
{
    if (!out || size == 0) return false;
    out[0] = 0;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    int n = -1;
    if (xdg && xdg[0] == '/') {
        n = std::snprintf(out, size, "%s/Velmora/", xdg);
    } else {
        const char* home = std::getenv("HOME");
        char pwbuf[4096];
        struct passwd pw, *found = nullptr;
        if (!home || home[0] != '/') {
            home = nullptr;
            if (getpwuid_r(getuid(), &pw, pwbuf, sizeof pwbuf, &found) == 0 && found && found->pw_dir &&
                found->pw_dir[0] == '/')
                home = found->pw_dir;
        }
        if (!home) return false;
        n = std::snprintf(out, size, "%s/.local/share/Velmora/", home);
    }
    if (n < 0 || (size_t)n >= size) {
        out[0] = 0;
        return false;
    }
    return true;
}

// Writes the data folder (resource folder + "Aurelith") into out; false as above.
inline bool GetDataFolder(char* out, size_t size)
{
    if (!out || size == 0) return false;
    out[0] = 0;
    char res[1024];
    if (!GetResourceFolder(res, sizeof res)) return false;
    int n = std::snprintf(out, size, "%s%s", res, "Aurelith");
    if (n < 0 || (size_t)n >= size) {
        out[0] = 0;
        return false;
    }
    return true;
}
