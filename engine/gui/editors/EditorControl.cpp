/*
 * Gives the editors a mouse capture that is taken at most once, released only while the root still
 * names this control, and dropped on destruction so that the root keeps no pointer to a dead
 * control.
 */
#include "gui/editors/EditorControl.h"

#include "gui/ControlPlace.h"
#include "gui/KGUI.h"

CEditorControl::~CEditorControl()
{
    Uncapture();
}

void CEditorControl::Redraw()
{
    InvalidateRect(&m_rcClient);
    m_bDirty = true;
}

void CEditorControl::Place(const char* className, int x, int y, int width, int height, uint32_t id,
                           CWindowPanel* parent)
{
    PlaceControl(*this, className, x, y, width, height, id, parent);
}

void CEditorControl::Capture()
{
    if (m_bCaptured) return;
    SetCapture();
    m_bCaptured = m_pRoot && m_pRoot->m_pCaptured == this;
}

void CEditorControl::Uncapture()
{
    if (!m_bCaptured) return;
    // Cleared first, so a nested call during the release does nothing.
    m_bCaptured = false;
    if (m_pRoot && m_pRoot->m_pCaptured == this) ReleaseCapture();
}

void CEditorControl::NotifyRelease()
{
    const bool saved = m_bReleaseNotify;
    m_bReleaseNotify = true;
    NotifyOwner(0);
    m_bReleaseNotify = saved;
}
