#pragma once
// CFilePanel: the engine's own file panel, for the open and save dialogs of a shell whose
// desktop has no file chooser (MsgBox.h: kFileDialogOwnPanel). It lies over the editor in the
// root window, drawn with the skin's fonts and display frames: the title, a path line, the
// folder's list (".." first, the folders, then the files of the dialog's types), a status
// line and two buttons.
//
// Up and Down (Page Up and Page Down by a page) move through the list and put the entry into
// the path line; typed characters and Backspace edit the path line; Return, the first button
// or a double click opens the folder the path line names or chooses its file; Escape or the
// second button cancels. A save that would replace a file asks first ("Replace" or "Cancel",
// the cautious answer focused; Left, Right and Tab move the focus).
//
// The panel runs modally: RunFilePanel shows it and turns the shell's pump (its file dialog
// callback with null arguments) until the panel ends; or it is served by the editor's own
// event handlers (OpenServedFilePanel), one at a time in each editor's root, so that the
// editors of several instances each have their own. It captures the mouse; the patch window
// hands it every key while it is open (FilePanelKeyWindow). Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "gui/Wnd.h"

class KGUI;

struct KFilePanelEntry {
    std::string name;
    bool folder = false;
};

// Most entries a list holds (beside ".."), and most entries of one folder weighed (names
// the list leaves out, hidden ones and files of other types, are not counted).
constexpr size_t kFilePanelMaxEntries = 10000;
constexpr size_t kFilePanelMaxNames = 200000;

// What a listing left out: the entries that belong to the list (folders and files of the
// types, ".." not counted) among the names read, how many of them it holds, and whether every
// entry of the folder was weighed.
struct KFilePanelListInfo {
    size_t found = 0;
    size_t listed = 0;
    bool allRead = true;
};

// A folder's entries as the panel lists them: ".." (but at "/"), the folders, then the regular
// files of the types (every file when none), each group in name order without regard to case
// (byte order among names that differ only by case); hidden names left out. Of a larger folder
// the first `keep` entries in that order, whatever order the folder gives its names in, out of
// at most `readMax` entries weighed.
std::vector<KFilePanelEntry> ListPanelFolder(const std::string& folder, const std::vector<std::string>& types,
                                             KFilePanelListInfo* info = nullptr, size_t keep = kFilePanelMaxEntries,
                                             size_t readMax = kFilePanelMaxNames);
// The panel's line about what a listing left out; empty when it holds everything.
std::string FilePanelLeftOutText(const KFilePanelListInfo& info);
// True when the file name ends in ".<type>" of one of the types (any case), or types is empty.
bool FileHasType(const std::string& path, const std::vector<std::string>& types);

struct KFilePanelRequest {
    bool save = false;
    std::string title;
    std::vector<std::string> types;   // extensions without the dot; empty: every file
    std::string folder;   // where it starts; a folder that cannot be listed: $HOME, else "/"
    std::string name;   // save: the proposed name
};

class CFilePanel : public CWnd {
public:
    explicit CFilePanel(const KFilePanelRequest& request);

    // Lays the panel out for the root's size and makes it the root's last child.
    bool Open(KGUI* root);

    void OnPaint() override;
    int OnLButtonDown(uint32_t flags, CPoint point) override;
    int OnLButtonDblClk(uint32_t flags, CPoint point) override;
    int OnMouseWheel(uint32_t flags, int delta) override;
    int OnKeyDown(int key, int repeat) override;

    // Opens a folder: its list, nothing selected, the path line the folder (and on save the
    // name typed so far, else the last one).
    void Enter(const std::string& folder);
    // Selects an entry (held to the list) and shows it in the path line.
    void Select(int index);
    // Return: opens the folder the path line names, or chooses its file.
    void Activate();
    void Redraw();

    bool m_bSave;
    std::string m_title;
    std::vector<std::string> m_types;
    std::string m_folder;   // absolute, ending in '/'
    std::string m_line;   // the path line
    std::string m_name;   // save: the name that goes along into another folder
    std::vector<KFilePanelEntry> m_entries;
    int m_iSelected = -1, m_iTop = 0;
    std::string m_status;
    std::string m_note;   // what the list left out of the folder, shown while no status is
    std::string m_chosen;
    bool m_bDone = false;
    // The replace question of a save: the file asked about (empty: none), the focused button.
    std::string m_asking;
    int m_iAskFocus = 1;

    // Layout, in the panel's pixels.
    int m_iRows = 16, m_iRowH = 12, m_iMargin = 10, m_iLineY = 0, m_iListY = 0, m_iStatusY = 0;
    int m_iButtonY = 0, m_iButtonW = 90, m_iButtonH = 20;
    // A panel served by the editor's own handlers: runs once it has ended (the panel is gone).
    void (*m_pEnded)(KGUI* root, bool chosen, const std::string& path) = nullptr;
    // A served panel: the root it is served in, and the next served panel (of another root).
    KGUI* m_pServedRoot = nullptr;
    CFilePanel* m_pNextServed = nullptr;
    int ButtonX(int i) const;
    int RowAt(CPoint point) const;   // the entry under a point of the list, -1 none
    int ButtonAt(CPoint point) const;   // 0, 1, or -1
    // The texts as painted: the list's row r (0 the top row shown; empty when none), the line
    // above the buttons (the replace question, else the status, else the note, else empty).
    std::string RowText(int r) const;
    std::string StatusText() const;

private:
    void Answer(int button);
    // A served panel that has ended leaves now (true: `this` is gone).
    bool EndedServed();
};

// The panel as a dialog: shown in `root`, turning pump(context) until it ends (pump answers
// false when the shell's view went away: cancelled). 1 with the chosen path, 0 cancelled.
int RunFilePanel(KGUI* root, const KFilePanelRequest& request, bool (*pump)(void*), void* context, std::string* chosen);
// The panel open in `root` (the one that gets every key of that editor), or null.
CWnd* FilePanelKeyWindow(const KGUI* root);
// The running panel, else the one served in the root of the last event; or null.
CWnd* FilePanelKeyWindow();
// The panel served by the editor's own event handlers (no loop of its own): shown in `root`
// with the mouse captured (the patch window hands it every key), and ended(root, chosen, path)
// runs once when the person chooses or cancels, after the panel has left the root. False, with
// nothing shown, when a panel is open in the same root or it cannot be made; a panel open in
// another root (another instance's editor) is no hindrance.
bool OpenServedFilePanel(KGUI* root, const KFilePanelRequest& request,
                         void (*ended)(KGUI* root, bool chosen, const std::string& path));
// Removes the served panel open in `root` without its ended call (the dialog was cancelled).
void CloseServedFilePanel(KGUI* root);
// The request of a file dialog as the core's CFileDialog asks it (OwnFilePanelFn's arguments).
KFilePanelRequest FilePanelRequestFor(bool save, const char* path, size_t size, const char* types,
                                      const char* defaultExt, const char* name, const char* title);

// The root the next panel opens in: the one that last had a mouse event (KGUI sets it). A root
// that goes away is forgotten (and a panel open in it ends without touching it).
void SetFilePanelRoot(KGUI* root);
KGUI* FilePanelRoot();
void FilePanelRootGone(KGUI* root);
// The own panel as the core's CFileDialog asks for it (MsgBox.h: OwnFilePanelFn).
int RunOwnFilePanel(bool save, char* path, size_t size, const char* types, const char* defaultExt, const char* name,
                    const char* title, int (*pump)(char*, char*, const char*, const char*));
