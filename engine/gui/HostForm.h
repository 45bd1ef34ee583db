#pragma once
// CHostForm: a question a command puts to the person through the shell's text, properties or
// size dialog, a question of a message box or a popup menu, and what the command does with the
// answer. The shell may answer at once, or
// show the form as a window of the editor and answer later (kAppDialogPending, KGUI.h): the
// host's run loop keeps turning meanwhile, and the command goes on from the answer. The form
// owns the dialog's text buffers, so they outlive the asking command's frame.
//
// While a form waits the modal depth of its root's instance is raised (MsgBoxModalDepth: loads
// of that instance that would replace what the command uses wait; other instances load on), the
// root takes no mouse input, and a window that goes away while its form waits is cleared from the form (m_pTarget becomes null: the answer then
// does nothing). Main thread only.
#include "gui/HostRequest.h"

// Make, the window and value of the command, Done (CHostRequest): Done's `answered` is false
// when the person cancelled, the host offers no such dialog or the editor closed.
class CHostForm : public CHostRequest<CHostForm> {
public:
    char m_szText[kAppTextSize] = {};   // the text dialog's text; the size dialog's width
    char m_szHeight[kAppTextSize] = {};   // the size dialog's height
    char m_szName[kAppNameSize] = {};   // the properties dialog
    char m_szAuthor[kAppAuthorSize] = {};
    char m_szDescription[kAppDescriptionSize] = {};

    // Puts the form to the shell of `root` (which takes it over) and runs its Done now when the
    // shell answers at once or offers no such dialog, else from KGUI::AnswerForm. A form asked
    // while another form or a file dialog (gui/HostFile.h) waits in the same root is cancelled.
    static void AskText(KGUI* root, const char* title, const char* prompt, CHostForm* form);
    static void AskProperties(KGUI* root, CHostForm* form);
    static void AskSize(KGUI* root, CHostForm* form);
    // A question of a message box (MB_YESNO or MB_OKCANCEL of MsgBox.h, the text shown as it is):
    // Done runs with `answered` true for "Yes" or "OK". The shell may show it over the editor and
    // answer later (kAppAlertMayPend, KGUI.h); a root without an alert asks through MsgBox. A
    // message held like the render's (MsgBoxHeld) is queued for the editor's idle and answered
    // "No" or "Cancel" at once; so is a question while another form, menu or question of the
    // root waits.
    static void AskQuestion(KGUI* root, unsigned type, const char* text, CHostForm* form);
    // Shows the popup menu `native` of the root's shell at the screen point and dispatches the
    // chosen id (& 0xFFFF) to `owner` (65535 when nothing was chosen): at once when the shell
    // answers at once, else when the shell answers through KGUI::AnswerChoice (`owner` gone
    // meanwhile: nothing is dispatched). The shell's answer, kAppDialogPending, or -1 when
    // nothing is shown (no shell menus, or another form, menu or question waits).
    static int ShowMenu(KGUI* root, CWnd* owner, void* native, int x, int y);

    // KGUI's side: the waiting form ends (answered or not; the form is deleted), the root goes
    // away without an answer (nothing runs); WindowGone (CHostRequest) clears its window.
    static void Answer(KGUI* root, int answered);
    // The answer to a waiting menu (the chosen id, -1 none) or question (1000 + the pressed
    // button's index, -1 none); nothing when neither waits.
    static void AnswerChoice(KGUI* root, int choice);
    static void RootGone(KGUI* root);

private:
    friend class CHostRequest<CHostForm>;
    CHostForm() = default;
    ~CHostForm() = default;
    static CHostForm* Waiting(const KGUI* root) { return root->m_pPendingForm; }
    void Closed(bool) { TerminateTexts(); }
    static void Ask(KGUI* root, CHostForm* form, int kind, const char* title, const char* prompt);
    // The form becomes the root's before the shell sees it (a shell that answers inside the call
    // finds it there), the root's loads held.
    static void Put(KGUI* root, CHostForm* form, int kind);
    // After the shell's call: true when it answered at once, the form then taken from the root;
    // false when the form waits (kAppDialogPending) or was answered inside the call.
    static bool AnsweredAtOnce(KGUI* root, CHostForm* form, int answer);
    void TerminateTexts();
    static void MenuAnswered(CHostForm& form, bool answered);

    int m_iKind = 0;
    int m_iChoice = -1;   // a menu's chosen id, a question's button
};
