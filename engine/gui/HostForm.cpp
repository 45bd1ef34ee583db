/*
 * Carries one question from a command to the shell and brings the answer back to the command. Ask,
 * AskQuestion and ShowMenu park the form in the root's m_pPendingForm through Put, call the shell,
 * and finish at once if AnsweredAtOnce says so. Otherwise Answer or AnswerChoice, chosen by
 * m_iKind, takes the form from the root later. Whoever clears m_pPendingForm also finishes or
 * deletes the form, so it ends once.
 */
#include "gui/HostForm.h"

namespace {
enum { kFormText, kFormProperties, kFormSize, kFormQuestion, kFormMenu };
}   // namespace

// Runs before the shell gets the buffers and again from Closed before Done reads them, because the
// shell writes into plain arrays and may fill one to its last byte.
void CHostForm::TerminateTexts()
{
    m_szText[sizeof m_szText - 1] = 0;
    m_szHeight[sizeof m_szHeight - 1] = 0;
    m_szName[sizeof m_szName - 1] = 0;
    m_szAuthor[sizeof m_szAuthor - 1] = 0;
    m_szDescription[sizeof m_szDescription - 1] = 0;
}

void CHostForm::Ask(KGUI* root, CHostForm* form, int kind, const char* title, const char* prompt)
{
    if (!form) return;
    // A kind other than text or properties is tested, and later shown, as the size dialog.
    const bool offered = root && !root->m_pPendingForm && !root->m_pPendingFile &&
        (kind == kFormText             ? root->AppDialogGetString != nullptr
             : kind == kFormProperties ? root->AppDialogProperties != nullptr
                                       : root->AppDialogSize != nullptr);
    if (!offered) {
        Finish(form, false);
        return;
    }
    form->TerminateTexts();
    Put(root, form, kind);
    int answered;
    if (kind == kFormText)
        answered = root->AppDialogGetString(title, prompt, form->m_szText, root->m_pUserData);
    else if (kind == kFormProperties)
        answered =
            root->AppDialogProperties(form->m_szName, form->m_szAuthor, form->m_szDescription, root->m_pUserData);
    else
        answered = root->AppDialogSize(form->m_szText, form->m_szHeight, "", root->m_pUserData);
    // The form may already be deleted here if the shell answered inside its call. AnsweredAtOnce
    // therefore only compares the pointer and does not look into the form.
    if (AnsweredAtOnce(root, form, answered)) Finish(form, answered != 0);
}

void CHostForm::Put(KGUI* root, CHostForm* form, int kind)
{
    form->m_iKind = kind;
    form->HoldLoads(root);
    root->m_pPendingForm = form;
}

bool CHostForm::AnsweredAtOnce(KGUI* root, CHostForm* form, int answer)
{
    // Pending, or answered already through AnswerForm or AnswerChoice, which took the form.
    if (answer == kAppDialogPending || root->m_pPendingForm != form) return false;
    // Cleared before the caller runs Finish: Done may ask the next question in this root, and Ask
    // would refuse it while the slot is taken.
    root->m_pPendingForm = nullptr;
    return true;
}

void CHostForm::AskText(KGUI* root, const char* title, const char* prompt, CHostForm* form)
{
    Ask(root, form, kFormText, title, prompt);
}

void CHostForm::AskProperties(KGUI* root, CHostForm* form)
{
    Ask(root, form, kFormProperties, nullptr, nullptr);
}

void CHostForm::AskSize(KGUI* root, CHostForm* form)
{
    Ask(root, form, kFormSize, nullptr, nullptr);
}

void CHostForm::AskQuestion(KGUI* root, unsigned type, const char* text, CHostForm* form)
{
    if (!form) return;
    if (!text) text = "";
    // A type other than MB_YESNO becomes OK and Cancel, so the tests below have two cases to tell
    // apart.
    const unsigned asked = type == MB_YESNO ? MB_YESNO : MB_OKCANCEL;
    if (MsgBoxHeld() || (root && root->m_pPendingForm)) {
        // Shown later (MsgBox queues a held text) or refused: the safe answer now.
        if (MsgBoxHeld()) MsgBox(asked, "%s", text);
        Finish(form, false);
        return;
    }
    if (!root || !root->AppAlert) {
        // No editor's alert to ask through: MsgBox's, answered at once.
        const int answer = MsgBox(asked, "%s", text);
        Finish(form, answer == (asked == MB_YESNO ? IDYES : IDOK));
        return;
    }
    // The agreeing button stands first, because the alert answers 1000 plus the button's index:
    // "Yes" or "OK" gives 1000, "No" or "Cancel" 1001. The arrays are static, so the labels
    // outlive this call when the alert stays open.
    static const char* const yesNo[] = {"Yes", "No", nullptr};
    static const char* const okCancel[] = {"OK", "Cancel", nullptr};
    Put(root, form, kFormQuestion);
    const int answer = root->AppAlert(kMsgBoxTitle, text,
                                      const_cast<const char**>(asked == MB_YESNO ? yesNo : okCancel), kAppAlertMayPend);
    if (AnsweredAtOnce(root, form, answer)) Finish(form, answer == 1000);
}

// Ignores its bool on purpose: a menu closed without a choice is dispatched too, its -1 masked to
// 65535.
void CHostForm::MenuAnswered(CHostForm& form, bool)
{
    // The owner looks up again what the chosen item changes, as with an answer given at once.
    if (form.m_pTarget) CCmdTarget::DispatchCommand(form.m_pTarget, uint32_t(form.m_iChoice) & 0xFFFF);
}

int CHostForm::ShowMenu(KGUI* root, CWnd* owner, void* native, int x, int y)
{
    if (!root || !root->AppShowMenu || !native || root->m_pPendingForm) return -1;
    CHostForm* form = Make(MenuAnswered, owner);
    if (!form) return -1;
    Put(root, form, kFormMenu);
    const int id = root->AppShowMenu(x, y, native, root->m_pUserData);
    if (AnsweredAtOnce(root, form, id)) {
        // Stored before Finish, since MenuAnswered reads the id from the form and Finish deletes
        // it.
        form->m_iChoice = id;
        Finish(form, id >= 0);
    }
    return id;
}

void CHostForm::AnswerChoice(KGUI* root, int choice)
{
    CHostForm* form = root ? root->m_pPendingForm : nullptr;
    if (!form || (form->m_iKind != kFormQuestion && form->m_iKind != kFormMenu)) return;
    root->m_pPendingForm = nullptr;
    form->m_iChoice = choice;
    // With -1 both tests are false, yet Done still runs.
    Finish(form, form->m_iKind == kFormQuestion ? choice == 1000 : choice >= 0);
}

void CHostForm::Answer(KGUI* root, int answered)
{
    CHostForm* form = root ? root->m_pPendingForm : nullptr;
    // An answer of the wrong sort leaves the form waiting for its own.
    if (!form || form->m_iKind == kFormQuestion || form->m_iKind == kFormMenu) return;
    root->m_pPendingForm = nullptr;
    Finish(form, answered != 0);
}

void CHostForm::RootGone(KGUI* root)
{
    CHostForm* form = root ? root->m_pPendingForm : nullptr;
    if (!form) return;
    root->m_pPendingForm = nullptr;
    // Deleting without Finish skips Done; the base destructor still releases the held loads.
    delete form;
}
