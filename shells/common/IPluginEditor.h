#pragma once
// The shell-side editor object that a plug-in's editor view creates for each open editor
// (through KCreatePluginEditor) and that drives the engine's GUI: opening and closing it, the
// idle call, painting into the root's frame buffer, mouse, wheel and keys, the modifier word,
// and the installation of the shell-callback block. 45 table slots in a fixed order (the
// destructor takes two).
//
// Every editor that KCreatePluginEditor makes is entered into the registry of live editors
// (PluginEditorRegistry.h) and leaves it when it is destroyed, so that a shell handed an editor
// pointer from outside (the Audio Unit's editor property) can tell a real one from anything
// else before it ever calls through it.
#include <cstdint>

#include "window/KGUI.h"

class KServer_Interface;

// The update check and the bank install (the downloader's side).
typedef void (*AppUpdateCheckFn)(const char* version, const char* name, const char* id, int automatic);
// list: kBankListSize bytes, filled with the list of installable banks when the name is empty.
typedef int (*AppBankInstallFn)(char* list, const char* name, const char* id, KServer_Interface* server);

constexpr int kInstallBankNameSize = 128;   // 127 characters and the terminator
constexpr int kBankListSize = 4096;   // 4,095 characters and the terminator

class IPluginEditor {
public:
    virtual ~IPluginEditor() = default;
    virtual KGUI* Open(int width, int height, void* view) = 0;
    virtual void Reserved() = 0;
    virtual void Start(int width, int height, void* view) = 0;
    virtual void Idle() = 0;
    virtual bool IsDirty() = 0;
    virtual void Close() = 0;
    // The shell is going away: the editor stops using its host services.
    virtual void DetachServer() = 0;
    virtual void FlushDirtyRects() = 0;
    // A rectangle of view pixels (y upward) repainted into the frame buffer.
    virtual void Paint(void* view, int x, int y, int w, int h) = 0;
    virtual int GetXRes() = 0;
    virtual int GetYRes() = 0;
    virtual int GetScale() = 0;
    virtual bool GetRetina() = 0;
    // Pixel (x, y) of the block the root paints into, rows top to bottom; null outside.
    virtual uint32_t* GetPixels(int x, int y) = 0;
    virtual void Mouse(uint32_t code, int x, int y, uint32_t flags) = 0;
    virtual int Key(uint32_t code, int key) = 0;
    virtual void SetModifiers(int word) = 0;
    virtual void SetAppInvalidateCallback(AppInvalidateCallbackFn fn) = 0;
    virtual void SetAppCreateMenu(AppCreateMenuFn fn) = 0;
    virtual void SetAppDestroyMenu(AppDestroyMenuFn fn) = 0;
    virtual void SetAppAddMenuItem(AppAddMenuItemFn fn) = 0;
    virtual void SetAppShowMenu(AppShowMenuFn fn) = 0;
    virtual void SetAppAddMenu(AppAddMenuFn fn) = 0;
    virtual void SetAppClientToScreen(AppClientToScreenFn fn) = 0;
    virtual void SetAppScreenToClient(AppScreenToClientFn fn) = 0;
    virtual void SetAppSetMenuItem(AppSetMenuItemFn fn) = 0;
    virtual void SetAppClearMenu(AppClearMenuFn fn) = 0;
    virtual void SetAppAlert(AppAlertFn fn) = 0;
    virtual void SetAppShowCursor(AppShowCursorFn fn) = 0;
    virtual void SetAppOpenFileDialog(AppOpenFileDialogFn fn) = 0;
    virtual void SetAppSaveFileDialog(AppSaveFileDialogFn fn) = 0;
    virtual void SetAppAboutDialog(AppAboutDialogFn fn) = 0;
    virtual void SetAppDialogGetString(AppDialogGetStringFn fn) = 0;
    virtual void SetAppDialogProperties(AppDialogPropertiesFn fn) = 0;
    virtual void SetAppDialogSize(AppDialogSizeFn fn) = 0;
    virtual void SetAppUpdateCheck(AppUpdateCheckFn fn) = 0;
    virtual void SetAppBankInstall(AppBankInstallFn fn) = 0;
    // The bank to install at the next idle call (empty: fetch the list of banks); at most 127
    // characters are kept.
    virtual void SetInstallBankName(const char* name) = 0;
    virtual void SetAppResize(AppResizeFn fn) = 0;
    virtual void SetAppGetPixelSize(AppGetPixelSizeFn fn) = 0;
    // The answer to the form a dialog service answered kAppDialogPending to (KGUI.h): 1 OK (the
    // texts written into the engine's buffers), 0 cancelled.
    virtual void AnswerForm(int answered) = 0;
    // The answer to the menu or question a service answered kAppDialogPending to (KGUI.h): the
    // chosen id or 1000 + the pressed button's index, -1 none.
    virtual void AnswerChoice(int choice) = 0;
    // The answer to the file dialog a dialog service answered kAppDialogPending or
    // kAppFileDialogServedPanel to (KGUI.h): 1 with the chosen path, 0 cancelled (an open file
    // panel of the engine's own is removed).
    virtual void AnswerFileDialog(int answered, const char* path) = 0;
    // A file dialog of the editor waits for the person (the desktop's chooser or the panel).
    virtual bool FileDialogPending() = 0;
};

// A new editor on the shell's host services, entered into the registry of live editors (null
// when it cannot be made or the registry is full).
IPluginEditor* KCreatePluginEditor(KServer_Interface* server);
