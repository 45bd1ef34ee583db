/*
 * Forms the resource folder from the environment or the password database, then appends to it for
 * the data folder and the engine library, passing each result through one length check.
 */
#include "ShellPaths.h"

#include <cstdio>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace {

bool Fits(char* out, size_t size, int written)
{
    // snprintf returns the length it needed, without the terminator: 10 characters do not fit into
    // 10 bytes. A cut path is emptied, not returned.
    if (written < 0 || size_t(written) >= size) {
        if (size) out[0] = 0;
        return false;
    }
    return true;
}

const char* HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    const struct passwd* pw = getpwuid(getuid());
    if (pw && pw->pw_dir && pw->pw_dir[0] == '/') return pw->pw_dir;
    return nullptr;
}

}   // namespace

bool ShellResourceFolder(char* out, size_t size)
{
    if (!out || !size) return false;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') {
        size_t len = 0;
        while (xdg[len]) ++len;
        // The first character was tested above, so len is at least 1 here.
        const char* sep = xdg[len - 1] == '/' ? "" : "/";
        return Fits(out, size, std::snprintf(out, size, "%s%sVelmora/", xdg, sep));
    }
    const char* home = HomeFolder();
    if (!home) {
        out[0] = 0;
        return false;
    }
    return Fits(out, size, std::snprintf(out, size, "%s/.local/share/Velmora/", home));
}

bool ShellDataFolder(char* out, size_t size)
{
    // The folder must fit this buffer too, however large out is.
    char res[kShellPathSize];
    if (!ShellResourceFolder(res, sizeof res)) {
        if (out && size) out[0] = 0;
        return false;
    }
    return Fits(out, size, std::snprintf(out, size, "%s%s", res, "Aurelith"));
}

bool ShellEngineLibraryPath(char* out, size_t size)
{
    char res[kShellPathSize];
    if (!ShellResourceFolder(res, sizeof res)) {
        if (out && size) out[0] = 0;
        return false;
    }
    return Fits(out, size, std::snprintf(out, size, "%sAurelith/Mervane.framework/Mervane", res));
}
