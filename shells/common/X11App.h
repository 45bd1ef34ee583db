#pragma once
// The host window services of the engine's root (the App* functions of the shell-callback
// block) as X11 windows of our own, drawn with Xlib alone and a compiled-in bitmap font, so
// that nothing clashes with the host's toolkit: popup menus, alerts, file dialogs, the text,
// properties and size dialogs, the about box, the cursor, screen coordinates and resizing.
// The user data of every function is the KX11View of the editor.
//
// Over an attached view, menus, alerts, the text, properties and size dialogs and the file
// dialogs are windows of the view (or the desktop's chooser) served by its run-loop handlers
// (KX11View::OpenForm), answered to the engine later; where no view serves them an alert or
// dialog runs a short loop of its own on the display connection that keeps the editor's idle
// running every 66 ms. Texts cross as 8-bit zero-terminated strings; results are cut to the
// sizes of KGUI.h.
#include <string>
#include <vector>

#include "window/KGUI.h"

class KX11View;

// Which shell's texts the about box shows.
enum KX11Edition { kX11EditionSynth = 0, kX11EditionVst3 = 1 };
void X11SetEdition(KX11Edition edition);

// A native menu: items in order ("-" a separator, a submenu item carries its child).
struct KX11MenuItem {
    std::string text;
    int id = 0;
    void* submenu = nullptr;
    bool separator = false;
    bool enabled = true;
    bool checked = false;
};
struct KX11Menu {
    std::vector<KX11MenuItem> items;
};

// Where a menu's items lie in its window. A menu taller than the given height is broken into
// columns, each at most that tall, as platform menus do; item rectangles are relative to the
// menu window, whose size is w x h.
struct KX11MenuRect {
    int x = 0, y = 0, w = 0, h = 0;
};
struct KX11MenuLayout {
    int w = 0, h = 0, columns = 0;
    std::vector<KX11MenuRect> items;
    std::vector<int> column;   // the column of each item
};
KX11MenuLayout X11LayoutMenu(const KX11Menu& menu, int maxHeight);
// Moves a w x h menu window asked for at (*x, *y) into the area (ax, ay, aw, ah); a window that
// would run past the right edge opens left of leftX instead, when that fits better.
void X11PlaceMenu(int* x, int* y, int w, int h, int ax, int ay, int aw, int ah, int leftX);

// Installs every service into the editor's root (in the order of the shell-callback block).
class IPluginEditor;
void X11InstallServices(IPluginEditor* editor);

void AppInvalidateCallback(void* view, int x, int y, int w, int h);
void* AppCreateMenu();
void AppDestroyMenu(void* menu);
void AppAddMenuItem(void* menu, const char* text, int id);
void AppAddMenu(void* menu, const char* text, void* submenu);
void AppSetMenuItem(void* menu, int index, int state);
void AppClearMenu(void* menu);
// Pops a copy of the menu up at the screen point (X root coordinates) as a window of the view
// and answers kAppDialogPending; the chosen item's id (or -1) goes to the editor later
// (IPluginEditor::AnswerChoice). -1 when nothing is shown (no view, no items, a form or menu
// already open).
int AppShowMenu(int x, int y, void* menu, void* view);
// View pixels with y upward <-> X root coordinates.
void AppClientToScreen(int* x, int* y, void* view);
void AppScreenToClient(int* x, int* y, void* view);
void AppShowCursor(int mode, void* view);
// 1000 + index of the pressed button: Return presses the first, Escape the last. Over a view a
// message with one button is shown and answered 1000 at once (waiting its turn behind an open
// form); a question with kAppAlertMayPend in `style`, asked from a handler of the view, answers
// kAppDialogPending and the pressed button reaches the editor later (AnswerChoice, -1 when
// cancelled). Any other question waits for its answer in a loop of its own.
int AppAlert(const char* title, const char* text, const char** buttons, int style);
// The desktop's chooser (FileChooser.h). Over an attached view it is watched by the view on the
// host's run loop (kAppDialogPending; the choice reaches the editor through AnswerFileDialog),
// and without one the engine's own panel is served by the view's handlers
// (kAppFileDialogServedPanel). Without a view it is answered in the call (1 or 0), or
// kAppFileDialogOwnPanel; a call with a null path (a turn of the engine's panel loop) ends it.
int AppOpenFileDialog(char* path, char* types, const char* ignored, const char* title);
int AppSaveFileDialog(char* path, char* fileName, const char* ignored, const char* title);
void AppAboutDialog(const char* title, const char* details, const char* text, const char* notice, void* view);
int AppDialogGetString(const char* title, const char* prompt, char* text, void* view);
int AppDialogProperties(char* name, char* author, char* description, void* view);
int AppDialogSize(char* width, char* height, const char* ignored, void* view);
int AppResize(int width, int height, int scale, void* view);
int AppGetPixelSize(int highResolution, void* view);

// The about box's title in the VST 3 edition: the part between the first line break and the
// first comma after it becomes "VST3-Plugin"; a title without both is kept.
std::string X11Vst3AboutTitle(const char* title);
// Copies text into a buffer of `size` bytes, cut at a character boundary; false when the text
// holds bytes outside printable ASCII and `asciiOnly` is set (nothing is written then).
bool X11CopyResult(char* out, size_t size, const std::string& text, bool asciiOnly);
// The progress window of a bank download (the update service's progress functions): 400 x 100,
// "Installing Bank..." over a bar; null without a display. The window's X id, for tests.
void* X11ProgressOpen(const char* text);
void X11ProgressSet(void* window, double fraction);
void X11ProgressClose(void* window);
// The wait of an update check the user asked for: the current view keeps painting and its
// idle running (its input is dropped) until done(context) is true or the view goes away.
void X11UpdateWait(bool (*done)(void* context), void* context);
// The update service's questions: asked inside a handler of the view, a window of the view (it
// waits its turn behind an open form) answered later through answered(1000 + button, context),
// -1 when the view closes or is hidden first, and the call answers kUpdateAskPending; elsewhere
// AppAlert answers in the call.
int X11UpdateAsk(const char* title, const char* text, const char** buttons, void (*answered)(int choice, void* context),
                 void* context);
// True while a handler of a view runs on the calling thread (the service's idle is served by
// the host's run loop): a check the user asked for is then shown at a later idle.
bool X11UpdateServed();
unsigned long X11ProgressWindowId(void* window);
// The home page the about box's second button opens.
constexpr const char* kX11HomePage = "https://velmora.example/";
