#include "gui/KGUI.h"

#include <cstdio>
#include <cstring>

KGUI::KGUI()
    : m_iWidth(0), m_iHeight(0), m_iScale(256), m_bRetina(false), m_pParent(nullptr),
      m_iDirtyCount(0), m_bDirty(false), m_uKeyState(0), m_bInitialised(false) {
    m_szDataFolder[0] = 0;
    std::memset(&m_Shell, 0, sizeof m_Shell);
}

KGUI::~KGUI() {}

bool KGUI::Init(int width, int height, int scale, bool retina, void* parent, const char* dataFolder) {
    if (width <= 0 || height <= 0 || scale <= 0) return false;
    m_iWidth = width;
    m_iHeight = height;
    m_iScale = scale;
    m_bRetina = retina;
    m_pParent = parent;
    std::snprintf(m_szDataFolder, sizeof m_szDataFolder, "%s", dataFolder ? dataFolder : "");
    m_iDirtyCount = 0;
    m_bDirty = false;
    m_bInitialised = true;
    return true;
}

void KGUI::Resize(int width, int height, int scale, bool retina) {
    if (width <= 0 || height <= 0 || scale <= 0) return;
    if (width != m_iWidth || height != m_iHeight || scale != m_iScale || retina != m_bRetina)
        Init(width, height, scale, retina, m_pParent, m_szDataFolder);
    if (m_Shell.resize) m_Shell.resize(m_Shell.user, HostWidth(), HostHeight());
}

void KGUI::Destroy() {
    m_iDirtyCount = 0;
    m_bDirty = false;
    m_bInitialised = false;
}

void KGUI::Invalidate(int x, int y, int width, int height) {
    if (width <= 0 || height <= 0) return;
    if (m_iDirtyCount >= kMaxDirtyRects) {
        m_Dirty[0] = {0, 0, m_iWidth, m_iHeight};
        m_iDirtyCount = 1;
    } else {
        m_Dirty[m_iDirtyCount++] = {x, y, width, height};
    }
    m_bDirty = true;
}

void KGUI::FlushDirtyRects() {
    if (m_Shell.msgBox) MsgBoxSetCallback(m_Shell.msgBox);
    if (!m_bDirty) return;
    for (int i = 0; i < m_iDirtyCount; ++i) {
        const Rect& r = m_Dirty[i];
        const int64_t s = m_iScale;
        const int x = int(r.x * s / 256), w = int(r.width * s / 256), h = int(r.height * s / 256);
        const int y = int((int64_t)(m_iHeight - r.y - r.height) * s / 256);
        if (m_Shell.invalidate) m_Shell.invalidate(m_Shell.user, x, y, w, h);
    }
    m_iDirtyCount = 0;
    m_bDirty = false;
}

int KGUI::MouseWheel(int, int, long, long) { return 0; }

void KGUI::BroadcastMouseLeave() {}
