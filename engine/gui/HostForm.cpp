#include "gui/HostForm.h"

#include <new>

namespace {
enum { kFormText, kFormProperties, kFormSize, kFormQuestion, kFormMenu };
}   // namespace

CHostForm* CHostForm::Make(Done done, CWnd* target, int value)
{
    CHostForm* form = new (std::nothrow) CHostForm;
    if (!form) return nullptr;
    form->m_pDone = done;
    form->m_pTarget = target;
    form->m_iValue = value;
    form->m_szText[0] = form->m_szHeight[0] = 0;
    form->m_szName[0] = form->m_szAuthor[0] = form->m_szDescription[0] = 0;
    return form;
}

CHostForm::~CHostForm()
{
    delete m_pModal;
}

void CHostForm::TerminateTexts()
{
    m_szText[sizeof m_szText - 1] = 0;
    m_szHeight[sizeof m_szHeight - 1] = 0;
    m_szName[sizeof m_szName - 1] = 0;
    m_szAuthor[sizeof m_szAuthor - 1] = 0;
    m_szDescription[sizeof m_szDescription - 1] = 0;
}

void CHostForm::Finish(CHostForm* form, bool answered)
{
    delete form->m_pModal;
    form->m_pModal = nullptr;
    form->TerminateTexts();
    if (form->m_pDone) form->m_pDone(*form, answered);
    delete form;
}

void CHostForm::Ask(KGUI* root, CHostForm* form, int kind, const char* title, const char* prompt)
{
    if (!form) return;
    const bool offered = root && !root->m_pPendingForm && !root->m_pPendingFile &&
        (kind == kFormText             ? root->AppDialogGetString != nullptr
             : kind == kFormProperties ? root->AppDialogProperties != nullptr
                                       : root->AppDialogSize != nullptr);
    if (!offered) {
        Finish(form, false);
        return;
    }
    form->m_iKind = kind;
    form->TerminateTexts();
    // The form is the root's before the shell sees it: a shell that answers inside the call
    // through AnswerForm finds it there.
    form->m_pModal = new (std::nothrow) KModalScope(root);
    root->m_pPendingForm = form;
    int answered;
    if (kind == kFormText)
        answered = root->AppDialogGetString(title, prompt, form->m_szText, root->m_pUserData);
    else if (kind == kFormProperties)
        answered =
            root->AppDialogProperties(form->m_szName, form->m_szAuthor, form->m_szDescription, root->m_pUserData);
    else
        answered = root->AppDialogSize(form->m_szText, form->m_szHeight, "", root->m_pUserData);
    if (answered == kAppDialogPending) return;
    // Answered at once (or already through AnswerForm, which took the form).
    if (root->m_pPendingForm != form) return;
    root->m_pPendingForm = nullptr;
    Finish(form, answered != 0);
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
    static const char* const yesNo[] = {"Yes", "No", nullptr};
    static const char* const okCancel[] = {"OK", "Cancel", nullptr};
    form->m_iKind = kFormQuestion;
    form->m_pModal = new (std::nothrow) KModalScope(root);
    root->m_pPendingForm = form;
    const int answer = root->AppAlert(kMsgBoxTitle, text,
                                      const_cast<const char**>(asked == MB_YESNO ? yesNo : okCancel), kAppAlertMayPend);
    if (answer == kAppDialogPending) return;
    if (root->m_pPendingForm != form) return;   // answered inside the call
    root->m_pPendingForm = nullptr;
    Finish(form, answer == 1000);
}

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
    form->m_iKind = kFormMenu;
    form->m_pModal = new (std::nothrow) KModalScope(root);
    root->m_pPendingForm = form;
    const int id = root->AppShowMenu(x, y, native, root->m_pUserData);
    if (id == kAppDialogPending) return id;
    if (root->m_pPendingForm == form) {
        root->m_pPendingForm = nullptr;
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
    Finish(form, form->m_iKind == kFormQuestion ? choice == 1000 : choice >= 0);
}

void CHostForm::Answer(KGUI* root, int answered)
{
    CHostForm* form = root ? root->m_pPendingForm : nullptr;
    if (!form || form->m_iKind == kFormQuestion || form->m_iKind == kFormMenu) return;
    root->m_pPendingForm = nullptr;
    Finish(form, answered != 0);
}

void CHostForm::WindowGone(KGUI* root, CWnd* gone)
{
    if (root && root->m_pPendingForm && root->m_pPendingForm->m_pTarget == gone)
        root->m_pPendingForm->m_pTarget = nullptr;
}

void CHostForm::RootGone(KGUI* root)
{
    CHostForm* form = root ? root->m_pPendingForm : nullptr;
    if (!form) return;
    root->m_pPendingForm = nullptr;
    delete form;
}
