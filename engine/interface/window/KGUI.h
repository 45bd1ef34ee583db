#pragma once
// KGUI: the root window of one editor. It owns the frame buffer every window without a back
// buffer paints into, the list of dirty rectangles that tells the shell what to redraw, the
// capture stack, the hover window and the modifier word, and it carries the shell-callback
// block: the function pointers through which the engine asks the shell for native services.
//
// Shared with the plug-in shells like Wnd.h: the field order is a binary contract (pinned at
// the end), and what the shells call is virtual or inline here.
//
// Text results of the dialog callbacks: the engine hands buffers of fixed sizes (below, each
// with its terminator), and a shell writes at most that many bytes, cutting longer answers.
#include "window/Wnd.h"

// Buffer sizes of the dialog callbacks' in/out texts, terminator included.
constexpr int kAppPathSize = 1024;   // file dialogs
constexpr int kAppNameSize = 40;   // properties: name
constexpr int kAppAuthorSize = 128;   // properties: author
constexpr int kAppDescriptionSize = 4096;   // properties: description
constexpr int kAppTextSize = 256;   // get-string and size dialogs

// Menu item states of AppSetMenuItem.
enum { kMenuDisabled = 1, kMenuEnabled = 2, kMenuChecked = 3, kMenuUnchecked = 4 };

// Size of the capture stack and the dirty list.
constexpr int kMaxCaptures = 16;
constexpr int kMaxDirtyRects = 256;

// Modifier word bits.
enum { kModControl = 1, kModShift = 2, kModCommand = 4 };

typedef void (*AppInvalidateCallbackFn)(void* user, int x, int y, int w, int h);
typedef void* (*AppCreateMenuFn)();
typedef void (*AppDestroyMenuFn)(void* menu);
typedef void (*AppAddMenuItemFn)(void* menu, const char* text, int id);
typedef int (*AppShowMenuFn)(int x, int y, void* menu, void* user);
typedef void (*AppClientToScreenFn)(int* x, int* y, void* user);
typedef void (*AppScreenToClientFn)(int* x, int* y, void* user);
typedef void (*AppAddMenuFn)(void* menu, const char* text, void* submenu);
typedef void (*AppSetMenuItemFn)(void* menu, int index, int state);
typedef void (*AppClearMenuFn)(void* menu);
typedef void (*AppShowCursorFn)(int mode, void* user);
typedef void (*AppAboutDialogFn)(const char* title, const char* details, const char* text, const char* notice,
                                 void* user);
// text: kAppTextSize bytes.
typedef int (*AppDialogGetStringFn)(const char* title, const char* prompt, char* text, void* user);
// name, author, description: kAppNameSize, kAppAuthorSize, kAppDescriptionSize bytes.
typedef int (*AppDialogPropertiesFn)(char* name, char* author, char* description, void* user);
// width and height texts: kAppTextSize bytes each.
typedef int (*AppDialogSizeFn)(char* width, char* height, const char* ignored, void* user);
typedef int (*AppAlertFn)(const char* title, const char* text, const char** buttons, int style);
// The text, properties and size dialogs may answer kAppDialogPending instead of 1 or 0: the
// shell then shows the form as a window of the editor, served by the editor view's own run-loop
// handlers, and returns at once. It keeps the text buffers it was handed, writes the answer into
// them when the person presses OK and calls KGUI::AnswerForm (1 OK, 0 cancelled); a view that
// goes away cancels its form before it closes the editor. The engine keeps the buffers until
// that answer and goes on with the command from it (gui/HostForm.h). A dialog answered at once
// (1 or 0) goes on at once, as before.
constexpr int kAppDialogPending = -2;
// Menus and questions likewise: AppShowMenu may answer kAppDialogPending, show the menu (a copy
// of it: the engine may change or free its menu after the call) as a window of the editor and
// later call KGUI::AnswerChoice with the chosen id (-1 none). AppAlert answers kAppDialogPending
// only when its style holds kAppAlertMayPend (a question whose command goes on from the answer),
// and later calls KGUI::AnswerChoice with 1000 + the pressed button's index (-1 cancelled). An
// alert with a single button may be shown over the editor and answered 1000 at once.
constexpr int kAppAlertMayPend = 0x100;
class CHostForm;
// path: kAppPathSize bytes. Answers 1 (chosen, the path set) or 0 (cancelled); a shell whose
// desktop has no file chooser answers kAppFileDialogOwnPanel, and the engine then shows its own
// file panel in the editor. While that panel is open the engine calls the same function with
// every argument null, once per turn of the panel's loop: the shell waits for its view's next
// events (at most one idle tick), hands them to the editor, runs the editor's idle when due and
// answers 0, or kAppFileDialogOwnPanel when the view went away (the panel ends, cancelled).
constexpr int kAppFileDialogOwnPanel = -1;
// A shell whose view is served by its host's run loop answers a file dialog without waiting
// for the person: kAppDialogPending while the desktop's chooser is open (the chooser's answer
// then comes through KGUI::AnswerFileDialog: 1 with the chosen path, 0 cancelled), or
// kAppFileDialogServedPanel when the desktop has no chooser: the engine shows its own file panel
// in the editor, which the view's handlers serve like the rest of the editor (nothing is called
// back per turn). A view that goes away or is hidden answers 0, which also removes the panel.
constexpr int kAppFileDialogServedPanel = -3;
class CHostFile;
typedef int (*AppOpenFileDialogFn)(char* path, char* types, const char* ignored, const char* title);
typedef int (*AppSaveFileDialogFn)(char* path, char* fileName, const char* ignored, const char* title);
typedef int (*AppResizeFn)(int width, int height, int scale, void* user);
typedef int (*AppGetPixelSizeFn)(int highResolution, void* user);

class KGUI : public CWnd {
public:
    KGUI();
    ~KGUI() override;

    // Replaces CWnd::ShowCursor: always the normal arrow.
    void ShowCursor(bool show) override;
    // Invalidating the root itself adds nothing.
    void InvalidateRect(const CRect* rect) override;
    // The shell's mouse entry (code, flags, point in GUI pixels with y upward); see OnShellMouse.
    int DispatchMouseToChildren(uint32_t code, uint32_t flags, CPoint point) override;
    // 0 arrow, 1 crosshair; other values are not passed on.
    virtual void SetCrosshairCursor(int on);
    // The answer to the form the shell answered kAppDialogPending to: 1 OK (the texts written),
    // 0 cancelled. The command the form belongs to goes on from here; nothing when no form waits.
    virtual void AnswerForm(int answered);
    // The answer to the menu or question the shell answered kAppDialogPending to: a menu's chosen
    // id (-1 none), a question's 1000 + the pressed button's index (-1 none). The command goes on
    // from here; nothing when no menu or question waits.
    virtual void AnswerChoice(int choice);
    // A form waits for the person: the editor takes no mouse input meanwhile.
    bool FormPending() const { return m_pPendingForm != nullptr; }
    // The answer to the file dialog the shell answered kAppDialogPending or
    // kAppFileDialogServedPanel to: 1 with the chosen path (refused when it does not fit
    // kAppPathSize), 0 cancelled (an open file panel is removed), or kAppFileDialogServedPanel
    // when the desktop turned out to have no chooser (the engine's own panel then asks). The
    // command goes on from here; nothing when no file dialog waits.
    virtual void AnswerFileDialog(int answered, const char* path);
    // A file dialog waits for the person (the desktop's chooser or the engine's own panel).
    bool FileDialogPending() const { return m_pPendingFile != nullptr; }

    int OnShellMouse(uint32_t code, uint32_t flags, CPoint point)
    {
        return DispatchMouseToChildren(code, flags, point);
    }

    // Creates the frame buffer and the dirty list; false when either cannot be made (the root
    // then stays without them and paints nothing).
    bool Init(int width, int height, int scale, bool highResolution, void* userData, const char* name);
    void Destroy();
    int Resize(int width, int height, int scale, bool highResolution);
    void AddDirtyRect(CRect r, const CWnd* window);
    void FlushDirtyRects();
    int MouseWheel(uint32_t flags, int delta);
    void BroadcastMouseLeave();
    void RemoveWindow(CWnd* window);
    void PushCapture(CWnd* window);
    int PopCapture();

    // The wheel steps the shells run too: flags gain 8 for Control and 4 for Shift; the delta
    // is a signed 16-bit value; the hover window gets it, else the root's first child.
    int DeliverWheel(uint32_t flags, int delta)
    {
        if (m_pPendingForm) return 0;
        if (m_iModifiers & kModControl) flags += kMouseControl;
        if (m_iModifiers & kModShift) flags += kMouseShift;
        CWnd* target = m_pHover ? m_pHover : m_pFirstChild;
        return target ? target->OnMouseWheel(flags, int(int16_t(uint16_t(delta)))) : 0;
    }
    // The flush steps the shells run too (without installing the message-box callback, which
    // is the engine's): every dirty rectangle to the shell in view pixels, y flipped.
    void SendDirtyRects()
    {
        if (!m_bDirtyList) return;
        for (int i = 0; m_pRects && i < m_iRectCount && i < kMaxDirtyRects; ++i) {
            const CRect& r = m_pRects[i];
            const int x = int((int64_t(r.left) * m_iScale) >> 8);
            const int y = int((int64_t(m_iHeight - r.bottom) * m_iScale) >> 8);
            const int w = int((int64_t(r.right - r.left) * m_iScale) >> 8);
            const int h = int((int64_t(r.bottom - r.top) * m_iScale) >> 8);
            if (AppInvalidateCallback) AppInvalidateCallback(m_pUserData, x, y, w, h);
        }
        m_iRectCount = 0;
        m_bDirtyList = false;
    }

    int32_t m_iWidth;
    int32_t m_iHeight;
    void* m_pUserData;
    int32_t m_iModifiers;   // bit 0 Control, bit 1 Shift, bit 2 Command
    int32_t m_iScale;   // 1/256 units
    bool m_bHighResolution;
    // The shell-callback block, in its fixed order.
    AppInvalidateCallbackFn AppInvalidateCallback;
    AppCreateMenuFn AppCreateMenu;
    AppDestroyMenuFn AppDestroyMenu;
    AppAddMenuItemFn AppAddMenuItem;
    AppShowMenuFn AppShowMenu;
    AppClientToScreenFn AppClientToScreen;
    AppScreenToClientFn AppScreenToClient;
    AppAddMenuFn AppAddMenu;
    AppSetMenuItemFn AppSetMenuItem;
    AppClearMenuFn AppClearMenu;
    AppShowCursorFn AppShowCursor;
    AppAboutDialogFn AppAboutDialog;
    AppDialogGetStringFn AppDialogGetString;
    AppDialogPropertiesFn AppDialogProperties;
    AppDialogSizeFn AppDialogSize;
    AppAlertFn AppAlert;
    AppOpenFileDialogFn AppOpenFileDialog;
    AppSaveFileDialogFn AppSaveFileDialog;
    AppResizeFn AppResize;
    AppGetPixelSizeFn AppGetPixelSize;
    CWnd* m_pCaptured;
    CWnd* m_CaptureStack[kMaxCaptures];
    int32_t m_iCaptureCount;
    CWnd* m_pHover;
    char m_szName[1024];
    CHostForm* m_pPendingForm;   // the form the shell shows now (gui/HostForm.h), or null
    CHostFile* m_pPendingFile;   // the file dialog open now (gui/HostFile.h), or null
};

// The block a window paints into: its back buffer, else its paint target, else the root's
// back buffer, else the root's paint target (the frame buffer).
inline CPixelBlock* TargetBlockOf(const CWnd* w)
{
    if (!w) return nullptr;
    if (w->m_pBackBuffer) return w->m_pBackBuffer;
    if (w->m_pTarget) return w->m_pTarget;
    const CWnd* root = w->m_pRoot;
    if (!root) return nullptr;
    return root->m_pBackBuffer ? root->m_pBackBuffer : root->m_pTarget;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(KGUI, m_iWidth) == 180 && offsetof(KGUI, m_iHeight) == 184, "KGUI layout");
static_assert(offsetof(KGUI, m_pUserData) == 192 && offsetof(KGUI, m_iModifiers) == 200, "KGUI layout");
static_assert(offsetof(KGUI, m_iScale) == 204 && offsetof(KGUI, m_bHighResolution) == 208, "KGUI layout");
static_assert(offsetof(KGUI, AppInvalidateCallback) == 216, "KGUI layout");
static_assert(offsetof(KGUI, AppGetPixelSize) == 216 + 19 * 8, "callback block: 20 pointers in order");
static_assert(offsetof(KGUI, m_pCaptured) == 376 && offsetof(KGUI, m_iCaptureCount) == 512, "KGUI layout");
static_assert(offsetof(KGUI, m_pHover) == 520 && offsetof(KGUI, m_szName) == 528, "KGUI layout");
static_assert(offsetof(KGUI, m_pPendingForm) == 1552 && offsetof(KGUI, m_pPendingFile) == 1560, "KGUI layout");
#pragma GCC diagnostic pop
