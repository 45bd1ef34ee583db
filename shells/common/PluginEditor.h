#pragma once
// PluginEditor: the shells' bridge between a native editor view and the engine's GUI (see
// IPluginEditor.h). It reaches the engine through KServer_Interface::GetSynth and reads and
// writes the engine's window objects directly, through the shared window headers; it calls
// nothing of the engine that is not virtual or inline.
#include "IPluginEditor.h"

class KServer_Interface;

class PluginEditor : public IPluginEditor {
public:
    explicit PluginEditor(KServer_Interface* server);
    ~PluginEditor() override;

    KGUI* Open(int width, int height, void* view) override;
    void Reserved() override;
    void Start(int width, int height, void* view) override;
    void Idle() override;
    bool IsDirty() override;
    void Close() override;
    void DetachServer() override;
    void FlushDirtyRects() override;
    void Paint(void* view, int x, int y, int w, int h) override;
    int GetXRes() override;
    int GetYRes() override;
    int GetScale() override;
    bool GetRetina() override;
    uint32_t* GetPixels(int x, int y) override;
    void Mouse(uint32_t code, int x, int y, uint32_t flags) override;
    int Key(uint32_t code, int key) override;
    void SetModifiers(int word) override;
    void SetAppInvalidateCallback(AppInvalidateCallbackFn fn) override;
    void SetAppCreateMenu(AppCreateMenuFn fn) override;
    void SetAppDestroyMenu(AppDestroyMenuFn fn) override;
    void SetAppAddMenuItem(AppAddMenuItemFn fn) override;
    void SetAppShowMenu(AppShowMenuFn fn) override;
    void SetAppAddMenu(AppAddMenuFn fn) override;
    void SetAppClientToScreen(AppClientToScreenFn fn) override;
    void SetAppScreenToClient(AppScreenToClientFn fn) override;
    void SetAppSetMenuItem(AppSetMenuItemFn fn) override;
    void SetAppClearMenu(AppClearMenuFn fn) override;
    void SetAppAlert(AppAlertFn fn) override;
    void SetAppShowCursor(AppShowCursorFn fn) override;
    void SetAppOpenFileDialog(AppOpenFileDialogFn fn) override;
    void SetAppSaveFileDialog(AppSaveFileDialogFn fn) override;
    void SetAppAboutDialog(AppAboutDialogFn fn) override;
    void SetAppDialogGetString(AppDialogGetStringFn fn) override;
    void SetAppDialogProperties(AppDialogPropertiesFn fn) override;
    void SetAppDialogSize(AppDialogSizeFn fn) override;
    void SetAppUpdateCheck(AppUpdateCheckFn fn) override;
    void SetAppBankInstall(AppBankInstallFn fn) override;
    void SetInstallBankName(const char* name) override;
    void SetAppResize(AppResizeFn fn) override;
    void SetAppGetPixelSize(AppGetPixelSizeFn fn) override;
    void AnswerForm(int answered) override;
    void AnswerChoice(int choice) override;
    void AnswerFileDialog(int answered, const char* path) override;
    bool FileDialogPending() override;

    KGUI* m_pRoot;
    KServer_Interface* m_pServer;
    AppUpdateCheckFn m_pUpdateCheck;
    AppBankInstallFn m_pBankInstall;
    char m_szInstallBankName[kInstallBankNameSize];
    bool m_bServingRequest = false;   // an update check or bank install is running
};

// The editor keep-window bit of the engine's editor flags.
constexpr uint32_t kEditorKeepWindow = 0x100;

// Repaints the GUI rectangle r (GUI pixels, y downward, clamped to the root) into the blocks of
// the window tree below `root`, and returns how many windows painted.
int PaintWindowTree(KGUI* root, CRect r);
