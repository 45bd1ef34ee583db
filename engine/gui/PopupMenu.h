#pragma once
// CPopupMenu: a builder of one native popup menu, made and shown by the shell through the root
// window's callbacks. It remembers the text of every item (cut to 63 characters) so that the
// owner can act on a chosen item by its position. A menu holds at most kMaxPopupItems items;
// further ones are ignored.
#include <cstdint>

#include "gui/Wnd.h"

constexpr int kMaxPopupItems = 268;
constexpr int kMenuItemTextSize = 64;

class CPopupMenu {
public:
    explicit CPopupMenu(CWnd* owner);
    ~CPopupMenu();   // gives the native menu back to the shell
    CPopupMenu(const CPopupMenu&) = delete;
    CPopupMenu& operator=(const CPopupMenu&) = delete;

    // "-" alone is a separator. False when the menu is full or the shell offers no menus.
    bool AppendMenuItem(const char* text, uint32_t id, uint32_t flags = 0);
    // The item carries the child's native menu; the child stays owned by its creator.
    bool AppendSubmenu(const char* text, CPopupMenu* child);
    // Removes every item; the native menu is kept for the next ones.
    void Clear();
    // States 1 disabled, 2 enabled, 3 check mark on, 4 check mark off, by item position.
    void SetItemState(int index, int state);
    const char* ItemText(int index) const;

    CWnd* m_pOwner;
    void* m_pNative;
    int32_t m_iCount;
    char m_szItems[kMaxPopupItems][kMenuItemTextSize];

private:
    KGUI* Root() const;
    bool EnsureNative();
};

// Shows the menu at the screen point and dispatches the chosen id (& 0xFFFF) to its owner
// (65535 when nothing was chosen) once it is chosen: inside the call when the shell answers at
// once, else later from the shell's run loop (kAppDialogPending is returned then), the owner's
// command looking up again what it changes. The shell keeps a copy of the menu as shown, so the
// menu may be changed or deleted after the call. Returns the shell's answer, -1 for none (also
// while another menu or form of the root waits).
int RunPopupMenu(CPopupMenu* menu, int x, int y);
// Shows the menu at a point of the window of `popup` (scaled, y flipped, converted to the
// screen by the shell); stores the point as the last menu point. 0 without menu or items.
int TrackMenuAtControl(CPopup_Interface* popup, CPopupMenu* menu, CPoint point);
