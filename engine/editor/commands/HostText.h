#pragma once
// The host's string dialog as the patch window's commands ask it: modal, with a starting text.
// Main thread only.
#include "MsgBox.h"
#include "gui/KGUI.h"

// Asks the host for a line of text: `text` holds the starting text and receives the answer,
// terminated within its size either way. False when the host offers no string dialog or the
// person cancelled it.
inline bool AskHostText(KGUI* root, const char* title, const char* prompt, char (&text)[kAppTextSize])
{
    int answered = 0;
    if (root && root->AppDialogGetString) {
        KModalScope modal;
        answered = root->AppDialogGetString(title, prompt, text, root->m_pUserData);
    }
    text[sizeof text - 1] = 0;
    return answered != 0;
}
