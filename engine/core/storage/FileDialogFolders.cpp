// Where the file dialogs start: the folder last used for that kind of file (the setting
// "LastFolder_<extension>"), else the data folder's folder for it, else the home folder.
// Declared with the dialogs in MsgBox.h.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "CReg.h"
#include "DataFolder.h"
#include "MsgBox.h"

namespace {

// The kind of file: its default extension, letters and digits only, at most 8; "" for none.
bool KindKey(const char* defaultExt, char* key, size_t size)
{
    char ext[9];
    size_t n = 0;
    for (; defaultExt && defaultExt[n] && n < 8; ++n) {
        char c = defaultExt[n];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
        ext[n] = c;
    }
    if (n == 0 || (defaultExt[n] != 0)) return false;
    ext[n] = 0;
    return std::snprintf(key, size, "LastFolder_%s", ext) < int(size);
}

// An absolute folder that exists and can be listed, without control bytes, that fits.
bool UsableFolder(const char* folder, size_t size)
{
    if (!folder || folder[0] != '/') return false;
    const size_t n = strnlen(folder, size);
    if (n == 0 || n + 2 > size) return false;
    for (size_t i = 0; i < n; ++i)
        if ((unsigned char)folder[i] < 0x20 || folder[i] == 0x7F) return false;
    struct stat st;
    return stat(folder, &st) == 0 && S_ISDIR(st.st_mode) && access(folder, R_OK | X_OK) == 0;
}

void WithSlash(char* out, size_t size, const char* folder)
{
    const size_t n = std::strlen(folder);
    std::snprintf(out, size, "%s%s", folder, n && folder[n - 1] == '/' ? "" : "/");
}

const char* DataSubfolder(const char* defaultExt)
{
    if (!defaultExt) return nullptr;
    if (strcasecmp(defaultExt, "wav") == 0) return "Waveforms/";
    if (strcasecmp(defaultExt, "txt") == 0) return "Patches/";
    return nullptr;
}

}   // namespace

void FileDialogStartFolder(const char* defaultExt, char* out, size_t size)
{
    if (!out || size == 0) return;
    out[0] = 0;
    char key[32];
    if (KindKey(defaultExt, key, sizeof key)) {
        CReg reg;
        const char* last = reg.GetString(key, "");
        if (UsableFolder(last, size)) {
            WithSlash(out, size, last);
            return;
        }
    }
    char folder[1024];
    if (const char* sub = DataSubfolder(defaultExt)) {
        const char* data = CReg::GetFolder();
        char fallback[1024];
        if (!data || !data[0]) data = GetDataFolder(fallback, sizeof fallback) ? fallback : "";
        if (data[0] && std::snprintf(folder, sizeof folder, "%s/%s", data, sub) < int(sizeof folder) &&
            UsableFolder(folder, size)) {
            WithSlash(out, size, folder);
            return;
        }
    }
    const char* home = std::getenv("HOME");
    if (UsableFolder(home, size)) WithSlash(out, size, home);
}

void FileDialogRememberFolder(const char* defaultExt, const char* chosen)
{
    char key[32];
    if (!chosen || !KindKey(defaultExt, key, sizeof key)) return;
    const char* slash = std::strrchr(chosen, '/');
    if (!slash || slash == chosen) return;
    const size_t n = size_t(slash - chosen);
    char folder[kRegValueSize];
    if (n >= sizeof folder) return;   // not kept: a longer value would not read back whole
    std::memcpy(folder, chosen, n);
    folder[n] = 0;
    if (!UsableFolder(folder, sizeof folder)) return;
    CReg reg;
    if (std::strcmp(reg.GetString(key, ""), folder) != 0) reg.SetString(key, folder);
}
