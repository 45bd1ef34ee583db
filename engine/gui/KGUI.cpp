/*
 * Acts as the root of an editor's window tree, between the shell's callbacks and the windows. A
 * mouse event is turned into root coordinates, goes to the captured window or down the tree, and
 * ends by sending the rectangles its handlers marked dirty. Later answers to waiting forms and
 * file dialogs take a similar path through GoOnFromAnswer. Init makes the frame and the dirty list
 * and Destroy frees them; child windows belong to others, so the root only cuts its links to them.
 */
#include "gui/KGUI.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "MsgBox.h"
#include "gui/FilePanel.h"
#include "gui/HostFile.h"
#include "gui/HostForm.h"

KGUI::KGUI()
    : m_iWidth(0), m_iHeight(0), m_pUserData(nullptr), m_iModifiers(0), m_iScale(256), m_bHighResolution(false),
      AppInvalidateCallback(nullptr), AppCreateMenu(nullptr), AppDestroyMenu(nullptr), AppAddMenuItem(nullptr),
      AppShowMenu(nullptr), AppClientToScreen(nullptr), AppScreenToClient(nullptr), AppAddMenu(nullptr),
      AppSetMenuItem(nullptr), AppClearMenu(nullptr), AppShowCursor(nullptr), AppAboutDialog(nullptr),
      AppDialogGetString(nullptr), AppDialogProperties(nullptr), AppDialogSize(nullptr), AppAlert(nullptr),
      AppOpenFileDialog(nullptr), AppSaveFileDialog(nullptr), AppResize(nullptr), AppGetPixelSize(nullptr),
      m_pCaptured(nullptr), m_CaptureStack{}, m_iCaptureCount(0), m_pHover(nullptr), m_pPendingForm(nullptr),
      m_pPendingFile(nullptr)
{
    m_szName[0] = 0;
}

KGUI::~KGUI()
{
    // Waiting requests end first, while the root is still whole, since closing a served panel
    // takes the root as argument. They end without Done, so no command runs on a root that is
    // going away.
    CHostFile::RootGone(this);
    FilePanelRootGone(this);
    CHostForm::RootGone(this);
    Destroy();
    // Windows still hanging below the root keep no pointer to it.
    for (CWnd* c = m_pFirstChild; c; c = c->m_pNext) c->m_pParent = nullptr;
    m_pFirstChild = nullptr;
}

// Overwrites m_pTarget and m_pRects without freeing them, so a second call needs Destroy first, as
// in Resize. On false one of the two may still have been made; Destroy frees it.
bool KGUI::Init(int width, int height, int scale, bool highResolution, void* userData, const char* name)
{
    m_bHighResolution = highResolution;
    m_iScale = scale > 0 ? scale : 256;
    m_iWidth = width;
    m_iHeight = height;
    m_pUserData = userData;
    m_pRoot = this;
    Create("", "", 0, CRect{0, 0, width, height}, nullptr, 0);
    m_pCaptured = nullptr;
    m_iCaptureCount = 0;
    m_pHover = nullptr;
    m_iModifiers = 0;
    // Resize passes m_szName itself, and snprintf must not copy a buffer onto itself.
    if (name != m_szName) std::snprintf(m_szName, sizeof m_szName, "%s", name ? name : "");
    CPixelBlock* frame = new (std::nothrow) CPixelBlock;
    if (frame && !frame->Create(width, height)) {
        delete frame;
        frame = nullptr;
    }
    if (frame) frame->m_nLineColor = 0xFFFFFF;
    m_pTarget = frame;
    m_pRects = new (std::nothrow) CRect[kMaxDirtyRects];
    m_iRectCount = 0;
    m_bDirtyList = false;
    return frame && m_pRects;
}

// Leaves null pointers and a zero count behind, so it may run again, as it does when the
// destructor follows an earlier call.
void KGUI::Destroy()
{
    delete[] m_pRects;
    m_pRects = nullptr;
    m_iRectCount = 0;
    m_bDirtyList = false;
    delete m_pTarget;
    m_pTarget = nullptr;
    m_pRoot = nullptr;
}

int KGUI::Resize(int width, int height, int scale, bool highResolution)
{
    if (width != m_iWidth || height != m_iHeight || scale != m_iScale || highResolution != m_bHighResolution) {
        // The root starts again with no children (their owners delete them).
        for (CWnd* c = m_pFirstChild; c; c = c->m_pNext) c->m_pParent = nullptr;
        m_pFirstChild = nullptr;
        Destroy();
        Init(width, height, scale, highResolution, m_pUserData, m_szName);
    }
    // The shell is told even when nothing changed and the tree was kept.
    return AppResize ? AppResize(width, height, scale, m_pUserData) : 0;
}

void KGUI::ShowCursor(bool)
{
    if (AppShowCursor) AppShowCursor(0, m_pUserData);
}

void KGUI::InvalidateRect(const CRect*) {}

void KGUI::SetCrosshairCursor(int on)
{
    if ((on == 0 || on == 1) && AppShowCursor) AppShowCursor(on, m_pUserData);
}

// Keeps the stored rectangles apart: no two touch or overlap. A new one swallows each it meets and
// grows to their bounding box. For example, a stored one spanning x 0 to 10 and a new one spanning
// 10 to 20 at the same height share an edge and become one from 0 to 20. A null window, or the
// root itself, means `r` is already in root coordinates.
void KGUI::AddDirtyRect(CRect r, const CWnd* window)
{
    if (!m_pRects) return;
    if (window && window != this) {
        const CPoint o = window->RootOffset();
        r.left += o.x;
        r.right += o.x;
        r.top += o.y;
        r.bottom += o.y;
    }
    for (int i = 0; i < m_iRectCount;) {
        const CRect& e = m_pRects[i];
        if (r.bottom < e.top || e.right < r.left || r.right < e.left || e.bottom < r.top) {
            ++i;
            continue;
        }
        // Touching or overlapping: merge and look again from the start.
        if (e.left < r.left) r.left = e.left;
        if (e.top < r.top) r.top = e.top;
        if (e.right > r.right) r.right = e.right;
        if (e.bottom > r.bottom) r.bottom = e.bottom;
        // The last entry fills the gap, which also overwrites what `e` refers to, so its edges are
        // read before this. The search restarts because the grown rectangle may now meet entries
        // already passed; it ends because each merge removes one.
        m_pRects[i] = m_pRects[--m_iRectCount];
        i = 0;
    }
    if (m_iRectCount >= kMaxDirtyRects) {
        // Full: the new rectangle joins the union of all, which then stands alone.
        for (int i = 0; i < m_iRectCount; ++i) {
            const CRect& e = m_pRects[i];
            if (e.left < r.left) r.left = e.left;
            if (e.top < r.top) r.top = e.top;
            if (e.right > r.right) r.right = e.right;
            if (e.bottom > r.bottom) r.bottom = e.bottom;
        }
        // Emptying the list guarantees a free slot for the store below.
        m_iRectCount = 0;
    }
    m_pRects[m_iRectCount++] = r;
    m_bDirtyList = true;
}

void KGUI::FlushDirtyRects()
{
    // A root without an alert leaves the callback set earlier in place.
    if (AppAlert) MsgBoxSetCallback(AppAlert);
    SendDirtyRects();
}

int KGUI::DispatchMouseToChildren(uint32_t code, uint32_t flags, CPoint point)
{
    // While a form or the desktop's file chooser waits for its answer the editor takes no input.
    if (m_pPendingForm || CHostFile::ChooserOpen(this)) return 0;
    if (AppAlert) MsgBoxSetCallback(AppAlert);
    SetFilePanelRoot(this);   // a dialog this event opens shows its own panel here
    // The shell's y runs opposite to the windows': at height 400, a y of 390 becomes 10.
    const CPoint p = {point.x, m_iHeight - point.y};
    // The modifiers are added, not or-ed, so `flags` must arrive without these two bits.
    if (m_iModifiers & kModControl) flags += kMouseControl;
    if (m_iModifiers & kModShift) flags += kMouseShift;
    if (code == kMouseMMOV && m_pHover) {
        const CPoint o = m_pHover->RootOffset();
        const CRect& c = m_pHover->m_rcClient;
        // The far edges still count as inside.
        if (p.x < o.x + c.left || p.x > o.x + c.right || p.y < o.y + c.top || p.y > o.y + c.bottom) m_pHover = nullptr;
    }
    int result;
    if (!m_pCaptured) {
        result = CWnd::DispatchMouseToChildren(code, flags, p);
    } else {
        // A captured window gets the event wherever the pointer is, without a search of the tree,
        // in its parent's coordinates.
        CPoint q = p;
        if (m_pCaptured->m_pParent) {
            const CPoint o = m_pCaptured->m_pParent->RootOffset();
            q.x -= o.x;
            q.y -= o.y;
        }
        result = m_pCaptured->Mouse(code, flags | kMouseCaptured, q);
    }
    // Comes after the handlers, so what they marked dirty is sent with this same event.
    FlushDirtyRects();
    return result;
}

int KGUI::MouseWheel(uint32_t flags, int delta)
{
    return DeliverWheel(flags, delta);
}

static void LeaveAll(CWnd* w)
{
    // The next sibling is read after the handler returns, so OnMouseLeave must not delete or
    // unlink its window.
    for (CWnd* c = w->m_pFirstChild; c; c = c->m_pNext) {
        c->OnMouseLeave(0);
        LeaveAll(c);
    }
}

void KGUI::BroadcastMouseLeave()
{
    OnMouseLeave(0);
    LeaveAll(this);
}

// A shell's later answer to a question of `root` that waits: the command goes on as from an
// event of this root (its messages and file dialogs here), and what it changed is drawn.
template <class GoOn>
static void GoOnFromAnswer(KGUI* root, GoOn goOn)
{
    if (root->AppAlert) MsgBoxSetCallback(root->AppAlert);
    SetFilePanelRoot(root);
    // The root is used again after this call, so the continued command must not delete it.
    goOn();
    root->FlushDirtyRects();
}

void KGUI::AnswerForm(int answered)
{
    // With no form waiting, a stray answer does not even change the message callback or the panel
    // root.
    if (m_pPendingForm) GoOnFromAnswer(this, [&] { CHostForm::Answer(this, answered); });
}

void KGUI::AnswerChoice(int choice)
{
    if (m_pPendingForm) GoOnFromAnswer(this, [&] { CHostForm::AnswerChoice(this, choice); });
}

void KGUI::AnswerFileDialog(int answered, const char* path)
{
    if (m_pPendingFile) GoOnFromAnswer(this, [&] { CHostFile::Answer(this, answered, path); });
}

void KGUI::RemoveWindow(CWnd* window)
{
    if (!window) return;
    // Cleared first, so a later answer finds a null target instead of the removed window.
    CHostForm::WindowGone(this, window);
    CHostFile::WindowGone(this, window);
    for (CWnd* c = window->m_pFirstChild; c; c = c->m_pNext) c->m_pParent = nullptr;
    if (m_bVisible && m_pRects) {
        // Must come before Unlink: AddDirtyRect asks the window for its offset from the root.
        AddDirtyRect(window->m_rcClient, window);
        window->m_bDirty = true;
    }
    window->Unlink();
    // Closes the gaps in the capture stack and keeps its order. Removing B from A, B, C leaves A,
    // C with C still capturing; removing C instead hands the capture back to B. A window that was
    // pushed twice loses both entries.
    int n = 0;
    for (int i = 0; i < m_iCaptureCount; ++i)
        if (m_CaptureStack[i] != window) m_CaptureStack[n++] = m_CaptureStack[i];
    for (int i = n; i < m_iCaptureCount; ++i) m_CaptureStack[i] = nullptr;
    m_iCaptureCount = n;
    m_pCaptured = n ? m_CaptureStack[n - 1] : nullptr;
    if (m_pHover == window) m_pHover = nullptr;
}

void KGUI::PushCapture(CWnd* window)
{
    if (m_iCaptureCount >= kMaxCaptures) return;   // a 17th capture is ignored
    m_CaptureStack[m_iCaptureCount++] = window;
    m_pCaptured = window;
}

// Takes the newest capture, whichever window pushed it, and the one below gets the mouse again.
// Returns 0 when there was none.
int KGUI::PopCapture()
{
    if (m_iCaptureCount <= 0) return 0;
    m_CaptureStack[--m_iCaptureCount] = nullptr;
    m_pCaptured = m_iCaptureCount ? m_CaptureStack[m_iCaptureCount - 1] : nullptr;
    return 1;
}
