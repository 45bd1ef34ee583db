#pragma once
// KGUI: the root window of one editor. It owns the logical size and scale of the editor, the
// block of callbacks through which the engine reaches the shell's native view, and the list
// of rectangles waiting to be repainted. For now it holds only what the engine object uses;
// the window tree, drawing and event dispatch join it with the window toolkit.
#include <cstdint>

#include "MsgBox.h"

// Callbacks the shell's editor writes into the root window (null: not offered).
struct KGUIShellCallbacks {
    MsgBoxCallback msgBox;          // alert with buttons (1000 + index of the chosen one)
    FileDialogCallback openFile;    // open dialog
    FileDialogCallback saveFile;    // save dialog
    // Repaint a rectangle of the view, in host pixels (origin bottom left).
    void (*invalidate)(void* user, int x, int y, int width, int height);
    // The root window changed its size (host pixels).
    void (*resize)(void* user, int width, int height);
    // General request of the engine to the view (code, user data, argument).
    int (*window)(uint8_t code, void* user, long argument);
    void* user;                     // the view's own pointer, handed back with every call
};

constexpr int kMaxDirtyRects = 256;

class KGUI {
public:
    KGUI();
    ~KGUI();

    // Creates the root window of the logical size width x height; scale is in 1/256 (256 =
    // one host pixel per logical pixel). False for a size or scale that is not positive.
    bool Init(int width, int height, int scale, bool retina, void* parent, const char* dataFolder);
    // Applies a new size, scale or retina flag when any changed, then tells the shell the new
    // size through its resize callback.
    void Resize(int width, int height, int scale, bool retina);
    // Tears the window down; the owner then deletes the object.
    void Destroy();

    // Marks a logical rectangle for repainting (the list keeps kMaxDirtyRects; beyond that the
    // whole window is repainted).
    void Invalidate(int x, int y, int width, int height);
    bool HasDirtyRects() const { return m_bDirty; }
    // Re-installs the shell's message box, then hands every waiting rectangle to the shell's
    // invalidate callback in host pixels and empties the list.
    void FlushDirtyRects();

    // Wheel and mouse-leave entries; without windows below the root they do nothing.
    int MouseWheel(int modifiers, int delta, long pass1, long pass2);
    void BroadcastMouseLeave();

    // Host pixels of the root (logical size times scale / 256).
    int HostWidth() const { return int((int64_t)m_iWidth * m_iScale / 256); }
    int HostHeight() const { return int((int64_t)m_iHeight * m_iScale / 256); }

    int m_iWidth;
    int m_iHeight;
    int m_iScale;
    bool m_bRetina;
    void* m_pParent;
    char m_szDataFolder[1024];
    KGUIShellCallbacks m_Shell;
    struct Rect {
        int x, y, width, height;
    } m_Dirty[kMaxDirtyRects];
    int m_iDirtyCount;
    bool m_bDirty;
    uint32_t m_uKeyState;           // bit 0 shift, bit 1 control (set by the key handling)
    bool m_bInitialised;
};
