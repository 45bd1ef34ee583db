#include "gui/HostFile.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "gui/FilePanel.h"

static_assert(kAppPathSize == int(sizeof(CFileDialog::m_szPath)), "one path size for the file dialogs");

namespace {

void CopyText(char* out, size_t size, const char* text)
{
    std::snprintf(out, size, "%s", text ? text : "");
}

}   // namespace

void CHostFile::Closed(bool chosen)
{
    if (!chosen) return;
    m_szPath[sizeof m_szPath - 1] = 0;
    FileDialogRememberFolder(m_szExt, m_szPath);
}

void CHostFile::AskOpen(KGUI* root, CHostFile* dialog, const char* types, const char* defaultExt, const char* title)
{
    if (!dialog) return;
    dialog->m_bSave = false;
    // The list, entry by entry, as far as it fits with its closing empty entry.
    size_t at = 0;
    for (const char* t = types; t && *t; t += std::strlen(t) + 1) {
        const size_t n = std::strlen(t);
        if (at + n + 2 > sizeof dialog->m_szTypes) break;
        std::memcpy(dialog->m_szTypes + at, t, n + 1);
        at += n + 1;
    }
    dialog->m_szTypes[at] = 0;
    CopyText(dialog->m_szExt, sizeof dialog->m_szExt, defaultExt);
    CopyText(dialog->m_szTitle, sizeof dialog->m_szTitle, title);
    Ask(root, dialog);
}

void CHostFile::AskSave(KGUI* root, CHostFile* dialog, const char* name, const char* defaultExt, const char* title)
{
    if (!dialog) return;
    dialog->m_bSave = true;
    CopyText(dialog->m_szName, sizeof dialog->m_szName, name);
    CopyText(dialog->m_szExt, sizeof dialog->m_szExt, defaultExt);
    CopyText(dialog->m_szTitle, sizeof dialog->m_szTitle, title);
    Ask(root, dialog);
}

void CHostFile::Ask(KGUI* root, CHostFile* dialog)
{
    KGUI* r = root ? root : FilePanelRoot();
    // One question at a time in an editor.
    if (r && (r->m_pPendingForm || r->m_pPendingFile)) {
        Finish(dialog, false);
        return;
    }
    if (!dialog->m_szPath[0]) FileDialogStartFolder(dialog->m_szExt, dialog->m_szPath, sizeof dialog->m_szPath);
    const bool save = dialog->m_bSave;
    const FileDialogCallback ask = save ? SaveFileDialogCallback() : OpenFileDialogCallback();
    if (!ask) {
        Finish(dialog, false);
        return;
    }
    dialog->HoldLoads(root);
    // The dialog is the root's before the shell sees it: a shell that answers inside the call
    // through AnswerFileDialog finds it there.
    if (r) r->m_pPendingFile = dialog;
    char* second = save ? dialog->m_szName : dialog->m_szTypes;
    int answer = ask(dialog->m_szPath, second, dialog->m_szExt, dialog->m_szTitle);
    if (r && r->m_pPendingFile != dialog) return;   // answered (and gone) inside the call
    if (r && answer == kAppDialogPending) return;   // the desktop's chooser answers later
    if (r && answer == kAppFileDialogServedPanel) {
        if (dialog->OpenPanel(r)) return;
        answer = 0;
    }
    if (r) r->m_pPendingFile = nullptr;
    if (answer == kAppFileDialogOwnPanel) {
        // A shell without a run loop: the panel turns the shell's pump until it ends.
        const OwnFilePanelFn own = OwnFilePanel();
        answer = own ? own(save, dialog->m_szPath, sizeof dialog->m_szPath, save ? nullptr : dialog->m_szTypes,
                           dialog->m_szExt, save ? dialog->m_szName : nullptr, dialog->m_szTitle, ask)
                     : 0;
    }
    Finish(dialog, answer > 0);
}

bool CHostFile::OpenPanel(KGUI* root)
{
    const KFilePanelRequest request =
        FilePanelRequestFor(m_bSave, m_szPath, sizeof m_szPath, m_bSave ? nullptr : m_szTypes, m_szExt,
                            m_bSave ? m_szName : nullptr, m_szTitle);
    if (!OpenServedFilePanel(root, request, PanelEnded)) return false;
    m_bPanel = true;
    return true;
}

void CHostFile::PanelEnded(KGUI* root, bool chosen, const std::string& path)
{
    CHostFile* dialog = root ? root->m_pPendingFile : nullptr;
    if (!dialog || !dialog->m_bPanel) return;
    root->m_pPendingFile = nullptr;
    if (chosen && path.size() < sizeof dialog->m_szPath)
        std::memcpy(dialog->m_szPath, path.c_str(), path.size() + 1);
    else
        chosen = false;
    Finish(dialog, chosen);
}

void CHostFile::Answer(KGUI* root, int answered, const char* path)
{
    CHostFile* dialog = root ? root->m_pPendingFile : nullptr;
    if (!dialog) return;
    // The desktop turned out to have no chooser: the engine's own panel takes the question.
    if (answered == kAppFileDialogServedPanel && !dialog->m_bPanel && dialog->OpenPanel(root)) return;
    root->m_pPendingFile = nullptr;
    if (dialog->m_bPanel) CloseServedFilePanel(root);
    // A path that does not fit is refused, never cut into another name.
    bool chosen = answered == 1 && path && path[0];
    if (chosen) {
        const size_t n = strnlen(path, sizeof dialog->m_szPath);
        if (n >= sizeof dialog->m_szPath)
            chosen = false;
        else
            std::memcpy(dialog->m_szPath, path, n + 1);
    }
    Finish(dialog, chosen);
}

void CHostFile::RootGone(KGUI* root)
{
    CHostFile* dialog = root ? root->m_pPendingFile : nullptr;
    if (!dialog) return;
    root->m_pPendingFile = nullptr;
    if (dialog->m_bPanel) CloseServedFilePanel(root);
    delete dialog;
}

bool CHostFile::ChooserOpen(const KGUI* root)
{
    return root && root->m_pPendingFile && !root->m_pPendingFile->m_bPanel;
}
