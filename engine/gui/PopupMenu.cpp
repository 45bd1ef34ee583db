/*
 * Builds a native menu through the callbacks of the owner's root window and keeps a copy of each
 * item's text. The native menu is made by the first append and given back in the destructor.
 * TrackMenuAtControl turns a point in a control into a screen point and hands it to RunPopupMenu,
 * which has the host form show the menu.
 */
#include "gui/PopupMenu.h"

#include <cstring>
#include <new>

#include "MsgBox.h"
#include "gui/HostForm.h"
#include "gui/KGUI.h"

CPopupMenu::CPopupMenu(CWnd* owner) : m_pOwner(owner), m_pNative(nullptr), m_iCount(0)
{
    std::memset(m_szItems, 0, sizeof m_szItems);
}

CPopupMenu::~CPopupMenu()
{
    KGUI* root = Root();
    if (m_pNative && root && root->AppDestroyMenu) root->AppDestroyMenu(m_pNative);
    m_pNative = nullptr;
}

KGUI* CPopupMenu::Root() const
{
    return m_pOwner ? m_pOwner->m_pRoot : nullptr;
}

bool CPopupMenu::EnsureNative()
{
    if (m_pNative) return true;
    KGUI* root = Root();
    if (!root || !root->AppCreateMenu) return false;
    m_pNative = root->AppCreateMenu();
    return m_pNative != nullptr;
}

bool CPopupMenu::AppendMenuItem(const char* text, uint32_t id, uint32_t)
{
    if (m_iCount >= kMaxPopupItems || !EnsureNative()) return false;
    if (!text) text = "";
    // strncpy writes no terminator when the text fills the field, so the next line sets one. The
    // shell still gets the uncut text.
    std::strncpy(m_szItems[m_iCount], text, kMenuItemTextSize - 1);
    m_szItems[m_iCount][kMenuItemTextSize - 1] = 0;
    KGUI* root = Root();
    if (root->AppAddMenuItem) root->AppAddMenuItem(m_pNative, text, int(id));
    ++m_iCount;
    return true;
}

bool CPopupMenu::AppendSubmenu(const char* text, CPopupMenu* child)
{
    if (m_iCount >= kMaxPopupItems || !EnsureNative()) return false;
    if (!text) text = "";
    std::strncpy(m_szItems[m_iCount], text, kMenuItemTextSize - 1);
    m_szItems[m_iCount][kMenuItemTextSize - 1] = 0;
    KGUI* root = Root();
    // An empty submenu still gets its native menu, so that the item shows as a submenu.
    if (child) child->EnsureNative();
    if (root->AppAddMenu) root->AppAddMenu(m_pNative, text, child ? child->m_pNative : nullptr);
    ++m_iCount;
    return true;
}

void CPopupMenu::Clear()
{
    KGUI* root = Root();
    if (root && root->AppClearMenu) root->AppClearMenu(m_pNative);
    m_iCount = 0;
}

void CPopupMenu::SetItemState(int index, int state)
{
    KGUI* root = Root();
    if (index >= 0 && m_pNative && root && root->AppSetMenuItem) root->AppSetMenuItem(m_pNative, index, state);
}

const char* CPopupMenu::ItemText(int index) const
{
    return index >= 0 && index < m_iCount ? m_szItems[index] : "";
}

int RunPopupMenu(CPopupMenu* menu, int x, int y)
{
    if (!menu) return -1;
    KGUI* root = menu->m_pOwner ? menu->m_pOwner->m_pRoot : nullptr;
    if (!root) return -1;
    if (root->AppAlert) MsgBoxSetCallback(root->AppAlert);
    return CHostForm::ShowMenu(root, menu->m_pOwner, menu->m_pNative, x, y);
}

int TrackMenuAtControl(CPopup_Interface* popup, CPopupMenu* menu, CPoint point)
{
    if (!popup) return 0;
    popup->m_ptLastMenu = point;
    if (!menu || menu->m_iCount == 0) return 0;
    CWnd* window = popup->m_pWindow;
    KGUI* root = window ? window->m_pRoot : nullptr;
    if (!root) return 0;
    const CPoint o = window->RootOffset();
    const int64_t ax = int64_t(o.x) + point.x, ay = int64_t(o.y) + point.y;
    // m_iScale is fixed point with 256 as 1. With a scale of 512 and a root height of 600, a point
    // at (100, 150) gives x = 200 and y = (600 - 150) * 2 = 900, y now counting from the bottom.
    // The products are taken in 64 bits so that large offsets do not overflow before the shift.
    int x = int((ax * root->m_iScale) >> 8);
    int y = int(((root->m_iHeight - ay) * root->m_iScale) >> 8);
    if (root->AppClientToScreen) root->AppClientToScreen(&x, &y, root->m_pUserData);
    return RunPopupMenu(menu, x, y);
}
