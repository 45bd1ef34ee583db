#pragma once
// CHostFile: a file a command asks the person for through the shell's open or save dialog, and
// what the command does with the answer. Like CHostForm (gui/HostForm.h): the shell may answer
// at once, or answer later (kAppDialogPending while the desktop's chooser is open; or
// kAppFileDialogServedPanel, and the engine's own file panel is shown in the editor, served by
// the editor's own event handlers), and the command goes on from the answer. The dialog owns
// the path buffer, so it outlives the asking command's frame. A shell without a run loop of
// its host answers inside the call (its own panel then runs modally, as CFileDialog's).
//
// A dialog starts in FileDialogStartFolder's folder when its path is empty, and a chosen file's
// folder is remembered for the next dialog of that kind. While it waits: the loads that would
// replace what the command uses wait (the engine's modal depth is held), the editor takes no
// other input (but the panel's) and a second dialog or form in the same root is refused, and a
// window that goes away is cleared from the dialog (m_pTarget becomes null: the command then
// finds nothing to change). A root that goes away ends it without an answer. Main thread only.
#include <string>

#include "MsgBox.h"
#include "gui/KGUI.h"

class CHostFile {
public:
    // Runs once, after the dialog has closed: `chosen` with the path in Path(); false when the
    // person cancelled, the host offers no dialog, another dialog was open or the view went away.
    typedef void (*Done)(CHostFile& dialog, bool chosen);
    // A new dialog (null when out of memory) for the command's window; `value` is the command's own.
    static CHostFile* Make(Done done, CWnd* target, int value = 0);

    CWnd* m_pTarget;   // the window whose command asked; null once it went away
    int m_iValue;
    const char* Path() const { return m_szPath; }

    // Puts the dialog to the shell (the dialog is handed over: it is deleted after its Done).
    // types: extensions without the dot, each ended by a terminator, the list ended by an empty
    // string (CFileDialog::FileOpenDlg's list); name: the proposed name of a save.
    static void AskOpen(KGUI* root, CHostFile* dialog, const char* types, const char* defaultExt, const char* title);
    static void AskSave(KGUI* root, CHostFile* dialog, const char* name, const char* defaultExt, const char* title);

    // KGUI's side: the waiting dialog ends (1 with the chosen path, 0 cancelled), the window
    // `gone` leaves it, the root goes away (nothing runs), the dialog waits on the desktop's
    // chooser (the editor takes no input meanwhile).
    static void Answer(KGUI* root, int answered, const char* path);
    static void WindowGone(KGUI* root, CWnd* gone);
    static void RootGone(KGUI* root);
    static bool ChooserOpen(const KGUI* root);

private:
    CHostFile() = default;
    ~CHostFile();
    static void Ask(KGUI* root, CHostFile* dialog);
    static void Finish(CHostFile* dialog, bool chosen);
    static void PanelEnded(KGUI* root, bool chosen, const std::string& path);
    // The engine's own panel for the dialog, served by the editor; false when it cannot open.
    bool OpenPanel(KGUI* root);
    // The loads of the engine wait while the dialog is open.
    void HoldLoads(const KGUI* root);

    Done m_pDone = nullptr;
    KModalScope* m_pModal = nullptr;
    bool m_bSave = false;
    bool m_bPanel = false;   // the engine's own panel is open for it, served by the editor
    char m_szPath[kAppPathSize];
    char m_szTypes[256];   // open: the list of types (each ended by a terminator, then an empty one)
    char m_szName[kAppPathSize];   // save: the proposed name
    char m_szExt[16];
    char m_szTitle[256];
};
