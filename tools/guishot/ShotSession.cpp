// guishot's in-process pictures: see ShotSession.h.
#include "ShotSession.h"
#include "ShotBackdrops.h"

#include <poll.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CReg.h"
#include "FileChooser.h"
#include "KSynth.h"
#include "MsgBox.h"
#include "ShellPaths.h"
#include "gui/KGUI.h"
#include "gui/Resource.h"

namespace {

// The log lines of the picture being made. Borrowed from the result while a ShotLogScope lives,
// null otherwise.
std::vector<std::string>* g_shotLog = nullptr;

}   // namespace

bool ShotDataFolder(const GuiShotOptions& o, GuiShotResult* r, char* data, size_t size)
{
    // A folder given by option is taken as it stands; whether it holds a skin shows only in
    // LoadShotSkin.
    if (!o.dataFolder.empty()) {
        std::snprintf(data, size, "%s", o.dataFolder.c_str());
        return true;
    }
    if (ShellDataFolder(data, size)) return true;
    r->error = "no installed data folder; give --data";
    return false;
}

void ShotLog(const char* format, ...)
{
    if (!g_shotLog) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    // A line longer than 1023 characters is cut.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_shotLog->push_back(text);
}

// The result must outlive the scope. Scopes must not be nested, because the end of one clears the
// log and the callback instead of restoring earlier ones.
ShotLogScope::ShotLogScope(GuiShotResult* r, int (*box)(const char*, const char*, const char**, int))
{
    g_shotLog = &r->log;
    MsgBoxSetCallback(box);
}

ShotLogScope::~ShotLogScope()
{
    g_shotLog = nullptr;
    MsgBoxSetCallback(nullptr);
}

bool LoadShotSkin(const char* data, GuiShotResult* r)
{
    // The new folder is set before the settings and bitmaps are dropped, so that Init reads from
    // it and nothing of an earlier skin remains.
    std::snprintf(g_szDataPath, kDataPathSize, "%s", data);
    CReg::SetFolder(data);
    CReg::Unload();
    g_pResource->FreeBitmaps();
    g_pResource->Init();
    // Init's outcome is judged by this one bitmap.
    if (g_pResource->IsLoaded("Global.Knob")) return true;
    r->error = std::string("no skin could be loaded from ") + data + "/Skins";
    return false;
}

void TakeShotPicture(const KGUI& root, int width, int height, GuiShotResult* r)
{
    r->editorOpened = true;   // the picture is the one built here
    r->width = width;
    r->height = height;
    r->scale = 256;
    // The pixels are copied, so the root may be destroyed afterwards. The copy takes rows without
    // padding, so width must be the frame's own. Without a frame the pixels stay empty.
    if (const CPixelBlock* frame = root.m_pTarget)
        r->pixels.assign(frame->m_pPixels, frame->m_pPixels + size_t(width) * size_t(height));
}

int ShotLogBox(const char*, const char* text, const char**, int)
{
    ShotLog("MsgBox: %s", text);
    return 1000;
}

namespace {

// The headless view has nothing to keep alive while a chooser is open.
bool WaitHeadless(void*, int fd, int timeoutMs)
{
    pollfd p = {fd, POLLIN, 0};
    // Without a descriptor, poll has nothing to watch and simply waits. A negative timeout becomes
    // 66 ms, so the wait is never endless.
    poll(&p, fd >= 0 ? 1 : 0, timeoutMs < 0 ? 66 : timeoutMs);
    return true;
}

}   // namespace

int ShotDesktopDialog(bool save, char* path, const char* typesOrExt, const char* name, const char* title)
{
    KFileRequest request;
    request.save = save;
    request.title = title ? title : "";
    if (save) {
        if (typesOrExt && *typesOrExt) request.types.push_back(typesOrExt);
        request.name = name ? name : "";
    } else {
        // An open dialog's types are strings laid end to end and closed by an empty one:
        // "wav\0aif\0\0" gives two types. A save passes a single extension instead.
        for (const char* t = typesOrExt; t && *t; t += std::strlen(t) + 1) request.types.push_back(t);
    }
    const std::string start = path ? path : "";
    const size_t slash = start.rfind('/');
    // The folder keeps its slash: "/a/b/c.wav" starts in "/a/b/". A path without a slash proposes
    // no folder.
    if (slash != std::string::npos) request.folder = start.substr(0, slash + 1);
    std::string chosen;
    const KFileAnswer a = DesktopChooseFile(request, &chosen, WaitHeadless, nullptr);
    if (a == kFileUnavailable) return kAppFileDialogOwnPanel;
    // A choice that does not fit the caller's buffer with its terminator counts as cancelled, and
    // path is left untouched.
    if (a != kFileChosen || chosen.size() >= size_t(kAppPathSize) || !path) return 0;
    std::memcpy(path, chosen.c_str(), chosen.size() + 1);
    return 1;
}
