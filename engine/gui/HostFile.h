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

#include "gui/HostRequest.h"

// Make, the window and value of the command, Done (CHostRequest): Done's `answered` is true
// with the chosen path in Path(); false when the person cancelled, the host offers no dialog,
// another dialog was open or the view went away.
class CHostFile : public CHostRequest<CHostFile> {
public:
    const char* Path() const { return m_szPath; }

    // Puts the dialog to the shell (the dialog is handed over: it is deleted after its Done).
    // types: extensions without the dot, each ended by a terminator, the list ended by an empty
    // string (CFileDialog::FileOpenDlg's list); name: the proposed name of a save.
    static void AskOpen(KGUI* root, CHostFile* dialog, const char* types, const char* defaultExt, const char* title);
    static void AskSave(KGUI* root, CHostFile* dialog, const char* name, const char* defaultExt, const char* title);

    // KGUI's side: the waiting dialog ends (1 with the chosen path, 0 cancelled), the root goes
    // away (nothing runs), the dialog waits on the desktop's chooser (the editor takes no input
    // meanwhile); WindowGone (CHostRequest) clears its window.
    static void Answer(KGUI* root, int answered, const char* path);
    static void RootGone(KGUI* root);
    static bool ChooserOpen(const KGUI* root);

private:
    friend class CHostRequest<CHostFile>;
    CHostFile() = default;
    ~CHostFile() = default;
    static CHostFile* Waiting(const KGUI* root) { return root->m_pPendingFile; }
    // A chosen path is terminated and its folder remembered for the next dialog of its kind.
    void Closed(bool chosen);
    static void Ask(KGUI* root, CHostFile* dialog);
    static void PanelEnded(KGUI* root, bool chosen, const std::string& path);
    // The engine's own panel for the dialog, served by the editor; false when it cannot open.
    bool OpenPanel(KGUI* root);

    bool m_bSave = false;
    bool m_bPanel = false;   // the engine's own panel is open for it, served by the editor
    char m_szPath[kAppPathSize] = {};
    char m_szTypes[256] = {};   // open: the list of types (each ended by a terminator, then an empty one)
    char m_szName[kAppPathSize] = {};   // save: the proposed name
    char m_szExt[16] = {};
    char m_szTitle[256] = {};
};
