#pragma once
// CHostForm: a question a command puts to the person through the shell's text, properties or
// size dialog, and what the command does with the answer. The shell may answer at once, or
// show the form as a window of the editor and answer later (kAppDialogPending, KGUI.h): the
// host's run loop keeps turning meanwhile, and the command goes on from the answer. The form
// owns the dialog's text buffers, so they outlive the asking command's frame.
//
// While a form waits the engine's modal depth is raised (MsgBoxModalDepth: loads that would
// replace what the command uses wait), the root takes no mouse input, and a window that goes
// away while its form waits is cleared from the form (m_pTarget becomes null: the answer then
// does nothing). Main thread only.
#include "MsgBox.h"
#include "gui/KGUI.h"

class CHostForm {
public:
    // Runs once, after the dialog has closed and the modal depth is down again: `answered` is
    // false when the person cancelled, the host offers no such dialog or the editor closed.
    typedef void (*Done)(CHostForm& form, bool answered);
    // A new form (null when out of memory) for the command's window; `value` is the command's own.
    static CHostForm* Make(Done done, CWnd* target, int value = 0);

    CWnd* m_pTarget;   // the window whose command asked; null once it went away
    int m_iValue;
    char m_szText[kAppTextSize];   // the text dialog's text; the size dialog's width
    char m_szHeight[kAppTextSize];   // the size dialog's height
    char m_szName[kAppNameSize];   // the properties dialog
    char m_szAuthor[kAppAuthorSize];
    char m_szDescription[kAppDescriptionSize];

    // Puts the form to the shell of `root` (which takes it over) and runs its Done now when the
    // shell answers at once or offers no such dialog, else from KGUI::AnswerForm. A form asked
    // while another form or a file dialog (gui/HostFile.h) waits in the same root is cancelled.
    static void AskText(KGUI* root, const char* title, const char* prompt, CHostForm* form);
    static void AskProperties(KGUI* root, CHostForm* form);
    static void AskSize(KGUI* root, CHostForm* form);

    // KGUI's side: the waiting form ends (answered or not; the form is deleted), the window
    // `gone` leaves it, the root goes away without an answer (nothing runs).
    static void Answer(KGUI* root, int answered);
    static void WindowGone(KGUI* root, CWnd* gone);
    static void RootGone(KGUI* root);

private:
    CHostForm() = default;
    ~CHostForm();
    static void Ask(KGUI* root, CHostForm* form, int kind, const char* title, const char* prompt);
    static void Finish(CHostForm* form, bool answered);
    void Terminate();

    Done m_pDone = nullptr;
    KModalScope* m_pModal = nullptr;   // held while the shell shows the form
};
