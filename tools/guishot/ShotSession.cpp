// guishot's in-process pictures: see ShotSession.h.
#include "ShotSession.h"
#include "ShotBackdrops.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "CReg.h"
#include "KSynth.h"
#include "MsgBox.h"
#include "ShellPaths.h"
#include "gui/KGUI.h"
#include "gui/Resource.h"

namespace {

std::vector<std::string>* g_shotLog = nullptr;

}   // namespace

bool ShotDataFolder(const GuiShotOptions& o, GuiShotResult* r, char* data, size_t size)
{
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
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_shotLog->push_back(text);
}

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
    std::snprintf(g_szDataPath, kDataPathSize, "%s", data);
    CReg::SetFolder(data);
    CReg::Unload();
    g_pResource->FreeBitmaps();
    g_pResource->Init();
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
    if (const CPixelBlock* frame = root.m_pTarget)
        r->pixels.assign(frame->m_pPixels, frame->m_pPixels + size_t(width) * size_t(height));
}

int ShotLogBox(const char*, const char* text, const char**, int)
{
    ShotLog("MsgBox: %s", text);
    return 1000;
}
