/*
 * Implements the window tree: command lookup through chained message maps, creation and linking of
 * windows, mouse routing, coordinate conversion, and panels with a popup menu, a back buffer and
 * an attached panel. Siblings form a doubly linked list whose last entry is the topmost, so hit
 * tests walk it backwards. Positions are relative to the parent, and each step down the tree
 * subtracts the child's corner. Repaint requests, capture and cursor changes go up to the root,
 * and most of them do nothing for a window without one. Create must run before a window can take
 * part.
 */
#include "gui/Wnd.h"

#include <new>

#include "gui/KGUI.h"
#include "gui/PopupMenu.h"

// ---------------------------------------------------------------------------------------
// Message maps.

CCmdTarget::~CCmdTarget() {}
int CCmdTarget::NullQuery()
{
    return 0;
}
const MessageMap* CCmdTarget::GetMessageMap() const
{
    return nullptr;
}
// End of every chain: its null entries make DispatchCommand stop.
const MessageMap CCmdTarget::messageMap = {nullptr, nullptr};
const MessageMap* CCmdTarget::_GetBaseMessageMap()
{
    return nullptr;
}

// Searches the most derived map first and then its bases, so a derived entry overrides a base one
// for the same id. A caller can pass a start map to begin further up. The result tells whether a
// handler ran, not what it did.
int CCmdTarget::DispatchCommand(CCmdTarget* target, uint32_t id, const MessageMap* start)
{
    if (!target) return 0;
    const MessageMap* map = start ? start : target->GetMessageMap();
    // A chain of base maps is short; the bound only stops a map that names itself.
    for (int depth = 0; map && depth < 64; ++depth) {
        if (!map->entries) return 0;
        // A first id of 0 ends the table, so no range may start at 0. An entry that matches the id
        // but has no handler for its kind is passed over and the search goes on.
        for (const MessageMapEntry* e = map->entries; e->firstId != 0; ++e) {
            if (id < e->firstId || id > e->lastId) continue;
            if (e->kind == 0 && e->handler) {
                (target->*(e->handler))();
                return 1;
            }
            if (e->kind == 1 && e->rangeHandler) {
                (target->*(e->rangeHandler))(id);
                return 1;
            }
        }
        if (!map->getBaseMap) return 0;
        map = map->getBaseMap();
    }
    return 0;
}

// CWnd handles no command itself: its table holds only the terminator.
const MessageMap* CWnd::_GetBaseMessageMap()
{
    return &CCmdTarget::messageMap;
}
const MessageMap* CWnd::GetMessageMap() const
{
    return &CWnd::messageMap;
}
const MessageMap CWnd::messageMap = {&CWnd::_GetBaseMessageMap, &CWnd::_messageEntries[0]};
// The address of this table is all the map above needs, so the two can be defined in either order.
const MessageMapEntry CWnd::_messageEntries[] = {{0, 0, 0, nullptr, nullptr}};

// ---------------------------------------------------------------------------------------
// CWnd.

CWnd::CWnd()
    : m_pszWindowText(nullptr), m_pszClassName(nullptr), m_uKind(0), m_rcValid{0, 0, 0, 0}, m_pParent(nullptr),
      m_pPrev(nullptr), m_pNext(nullptr), m_pFirstChild(nullptr), m_rcClient{0, 0, 0, 0}, m_rcWindow{0, 0, 0, 0},
      m_pRoot(nullptr), m_rcPaint{0, 0, 0, 0}, m_bDirtyList(false), m_iRectCount(0), m_pRects(nullptr), m_bDirty(true),
      m_bVisible(false), m_bEnabled(false), m_bPaintsOverlay(false), m_pTarget(nullptr), m_pBackBuffer(nullptr),
      m_bCreated(false), m_bNoHover(false)
{
}

CWnd::~CWnd()
{
    // A window inside a tree leaves through its root, which may still refer to it. Otherwise only
    // the links are undone: the children are not deleted, they just stop pointing at a parent that
    // is going away.
    if (m_pRoot && m_pRoot != this)
        m_pRoot->RemoveWindow(this);
    else {
        // A root or a window that never joined one: its children lose their parent.
        for (CWnd* c = m_pFirstChild; c; c = c->m_pNext) c->m_pParent = nullptr;
        Unlink();
    }
    m_bCreated = false;
    delete m_pBackBuffer;
    m_pBackBuffer = nullptr;
}

// Both strings are kept as pointers, so they must outlive the window. The rectangle is in the
// parent's coordinates, while the client rectangle always starts at 0, 0.
bool CWnd::Create(const char* className, const char* windowText, uint32_t, const CRect& rect, CWnd* parent, uint32_t)
{
    m_pszClassName = className;
    m_pszWindowText = windowText;
    m_uKind = 0;
    m_rcWindow = rect;
    m_rcClient = {0, 0, rect.right - rect.left, rect.bottom - rect.top};
    m_bDirtyList = false;
    // The links are overwritten, not undone, so the window must not be in a sibling list or have
    // children at this point.
    m_pPrev = m_pNext = m_pFirstChild = nullptr;
    m_bCreated = true;
    if (parent) {
        m_pRoot = parent->m_pRoot;
        // The parent must be set before the insertion, because a first child is stored in the
        // parent's own pointer.
        m_pParent = parent;
        InsertBetween(parent->LastChild(), nullptr);
    }
    m_bVisible = m_bEnabled = true;
    m_bPaintsOverlay = false;
    // Runs once the window is linked and visible, so an override can already use its parent and
    // root, and before the first repaint request, so changes it makes are included.
    OnCreate(className, windowText);
    InvalidateRect(&m_rcClient);
    m_bDirty = true;
    return true;
}

void CWnd::OnCreate(const char*, const char*) {}
void CWnd::OnPaint() {}
void CWnd::OnPaintAfterChildren(CPixelBlock*) {}
void CWnd::OnMove(int, int) {}
void CWnd::OnPaintOverlay(CPixelBlock*) {}
int CWnd::OnDropFile(const char*)
{
    return 0;
}

// Offers the file to this window first and then to the visible children from the top down. A child
// that declines does not block the siblings beneath it. The right and bottom edges are outside
// here, and disabled children are asked too.
int CWnd::DropFileAtPoint(int x, int y, const char* path)
{
    if (OnDropFile(path)) return 1;
    for (CWnd* c = LastChild(); c; c = c->m_pPrev) {
        if (!c->m_bVisible) continue;
        const CRect& r = c->m_rcWindow;
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom && c->DropFileAtPoint(x - r.left, y - r.top, path))
            return 1;
    }
    return 0;
}

int CWnd::OnMouseMove(uint32_t, CPoint)
{
    return 0;
}
int CWnd::OnLButtonDblClk(uint32_t, CPoint)
{
    return 0;
}
int CWnd::OnLButtonDown(uint32_t, CPoint)
{
    return 0;
}
int CWnd::OnLButtonUp(uint32_t, CPoint)
{
    return 0;
}
int CWnd::OnMButtonDblClk(uint32_t, CPoint)
{
    return 0;
}
int CWnd::OnMButtonDown(uint32_t, CPoint)
{
    return 0;
}
int CWnd::OnMButtonUp(uint32_t, CPoint)
{
    return 0;
}
int CWnd::OnRButtonDblClk(uint32_t, CPoint)
{
    return 0;
}
int CWnd::OnRButtonDown(uint32_t, CPoint)
{
    return 0;
}
int CWnd::OnRButtonUp(uint32_t, CPoint)
{
    return 0;
}
int CWnd::OnMouseWheel(uint32_t, int)
{
    return 0;
}
int CWnd::OnKeyDown(int, int)
{
    return 0;
}
int CWnd::OnKeyUp(int, int)
{
    return 0;
}
void CWnd::OnMouseLeave(int) {}
void CWnd::OnSize(int, int) {}

// The root is left out because the call would otherwise recurse into itself; a root has to
// override this to change the cursor.
void CWnd::ShowCursor(bool show)
{
    if (m_pRoot && m_pRoot != this) m_pRoot->ShowCursor(show);
}

// Captures are stacked in the root. ReleaseCapture pops the top one without naming a window, so
// the calls must be paired in order.
void CWnd::SetCapture()
{
    if (m_pRoot) m_pRoot->PushCapture(this);
}

int CWnd::ReleaseCapture()
{
    return m_pRoot ? m_pRoot->PopCapture() : 0;
}

void CWnd::BringToTop()
{
    // Having no next sibling means being the topmost already, so neither relinking nor a repaint
    // is needed.
    if (!m_pParent || !m_pNext) return;   // already the last child (or no parent)
    Unlink();
    InsertBetween(m_pParent->LastChild(), nullptr);
    InvalidateRect(&m_rcClient);
    m_bDirty = true;
}

void CWnd::Reserved() {}
void CWnd::SetCursorPos(int, int) {}

void CWnd::InvalidateRect(const CRect* rect)
{
    // A null rectangle is ignored; it does not stand for the whole window. Callers pass m_rcClient
    // for that.
    if (m_pRoot && rect) m_pRoot->AddDirtyRect(*rect, this);
}

// The topmost child that accepts the event ends the walk. The point is in this window's
// coordinates, the same space as the children's rectangles.
int CWnd::DispatchMouseToChildren(uint32_t code, uint32_t flags, CPoint point)
{
    for (CWnd* c = LastChild(); c; c = c->m_pPrev) {
        if (!c->m_bVisible || !c->m_bEnabled) continue;
        if (c->Mouse(code, flags, point)) return 1;
    }
    return 0;
}

// Returns 1 when the event is used up. Unknown codes are refused before any state changes.
int CWnd::Mouse(uint32_t code, uint32_t flags, CPoint point)
{
    switch (code) {
    case kMouseLBDC:
    case kMouseLBDN:
    case kMouseLBUP:
    case kMouseMBDC:
    case kMouseMBDN:
    case kMouseMBUP:
    case kMouseMMOV:
    case kMouseRBDC:
    case kMouseRBDN:
    case kMouseRBUP: break;
    default: return 0;
    }
    if (!m_bNoHover && m_pRoot) m_pRoot->m_pHover = this;
    // A captured event goes straight to this window: it skips the bounds test and is not passed to
    // children, so a drag continues outside the window.
    const bool captured = (flags & kMouseCaptured) != 0;
    if (!captured &&
        (point.x < m_rcWindow.left || point.x > m_rcWindow.right || point.y < m_rcWindow.top ||
         point.y > m_rcWindow.bottom))
        return 0;
    // Children and handlers get the point relative to this window: (30, 40) with the corner at
    // (10, 25) becomes (20, 15).
    const CPoint local = {point.x - m_rcWindow.left, point.y - m_rcWindow.top};
    if (!captured && DispatchMouseToChildren(code, flags, local)) return 1;
    // While another window holds the capture, this one must not react, even if it lies under the
    // pointer.
    if (m_pRoot && m_pRoot->m_pCaptured && m_pRoot->m_pCaptured != this) return 0;
    // The handlers' results are not used. A window that gets this far uses up the event, and
    // siblings below it do not see it.
    switch (code) {
    case kMouseLBDC: OnLButtonDblClk(flags, local); break;
    case kMouseLBDN: OnLButtonDown(flags, local); break;
    case kMouseLBUP: OnLButtonUp(flags, local); break;
    case kMouseMBDC: OnMButtonDblClk(flags, local); break;
    case kMouseMBDN: OnMButtonDown(flags, local); break;
    case kMouseMBUP: OnMButtonUp(flags, local); break;
    case kMouseMMOV: OnMouseMove(flags, local); break;
    case kMouseRBDC: OnRButtonDblClk(flags, local); break;
    case kMouseRBDN: OnRButtonDown(flags, local); break;
    case kMouseRBUP: OnRButtonUp(flags, local); break;
    }
    return 1;
}

// The rectangle is ignored and the whole client area is repainted.
void CWnd::RedrawWindow(const CRect*)
{
    InvalidateRect(&m_rcClient);
    m_bDirty = true;
}

// Adds up the corners from this window to just below the root. A control at (10, 20) in a panel at
// (100, 50) gives (110, 70). The root's own position is not part of it.
CPoint CWnd::RootOffset() const
{
    CPoint p = {0, 0};
    for (const CWnd* w = this; w && w != (const CWnd*)m_pRoot && w->m_pParent; w = w->m_pParent) {
        p.x += w->m_rcWindow.left;
        p.y += w->m_rcWindow.top;
    }
    return p;
}

void CWnd::ClientToScreen(CPoint* point)
{
    if (!point || !m_pRoot) return;
    const CPoint o = RootOffset();
    int x = point->x + o.x;
    // The application's hook works with y counted from the bottom, so the flip comes before the
    // call: with a root height of 600, y = 70 becomes 530. Without a hook the flipped root
    // position is the result.
    int y = m_pRoot->m_iHeight - (point->y + o.y);
    if (m_pRoot->AppClientToScreen) m_pRoot->AppClientToScreen(&x, &y, m_pRoot->m_pUserData);
    point->x = x;
    point->y = y;
}

void CWnd::ScreenToClient(CPoint* point)
{
    if (!point || !m_pRoot) return;
    int x = point->x, y = point->y;
    if (m_pRoot->AppScreenToClient) m_pRoot->AppScreenToClient(&x, &y, m_pRoot->m_pUserData);
    // Undoes ClientToScreen in reverse order: first the hook, then the flip, then the offset.
    y = m_pRoot->m_iHeight - y;
    const CPoint o = RootOffset();
    point->x = x - o.x;
    point->y = y - o.y;
}

// Leaves m_pParent set, so that a caller can put the window back elsewhere under the same parent.
// On a window that is in no list it changes nothing.
void CWnd::Unlink()
{
    if (m_pPrev)
        m_pPrev->m_pNext = m_pNext;
    else if (m_pParent && m_pParent->m_pFirstChild == this)
        m_pParent->m_pFirstChild = m_pNext;
    if (m_pNext) m_pNext->m_pPrev = m_pPrev;
    m_pPrev = m_pNext = nullptr;
}

void CWnd::InsertBetween(CWnd* prev, CWnd* next)
{
    m_pPrev = prev;
    if (prev) {
        // The place after prev is taken from prev itself; the next argument counts only for a
        // window with neither a previous sibling nor a parent.
        m_pNext = prev->m_pNext;
        prev->m_pNext = this;
    } else {
        // Without a previous sibling the window becomes the parent's first child, ahead of the one
        // that was first.
        m_pNext = m_pParent ? m_pParent->m_pFirstChild : next;
        if (m_pParent) m_pParent->m_pFirstChild = this;
    }
    if (m_pNext) m_pNext->m_pPrev = this;
}

// ---------------------------------------------------------------------------------------
// CPopup_Interface, CMyCallbackClass.

CPopupMenu* CPopup_Interface::Menu()
{
    // Created at the first use, so a panel without items has no menu. A failed allocation gives
    // null; the callers check for it and drop the item.
    if (!m_pMenu) m_pMenu = new (std::nothrow) CPopupMenu(m_pWindow);
    return m_pMenu;
}

void CPopup_Interface::AppendMenuItem(const char* text, uint32_t id)
{
    if (CPopupMenu* m = Menu()) m->AppendMenuItem(text, id, 0);
}

void CPopup_Interface::AppendSubmenu(const char* text, CPopupMenu* child)
{
    if (CPopupMenu* m = Menu()) m->AppendSubmenu(text, child);
}

void CPopup_Interface::ClearMenu()
{
    if (CPopupMenu* m = Menu()) m->Clear();
}

void CPopup_Interface::Attach(CWnd* window)
{
    m_pWindow = window;
    // The menu was built for the previous window, so it is discarded; the next item added creates
    // one for the new window.
    ReleaseMenu();
}

void CPopup_Interface::ReleaseMenu()
{
    if (!m_pMenu) return;
    delete m_pMenu;   // gives its native menu back to the shell
    m_pMenu = nullptr;
}

// Translates a control into its parameter. Until it is set, GetChildParam finds nothing.
CParam* (*g_pfnControlParam)(CWnd* control) = nullptr;

int CMyCallbackClass::OnCallback(int, int)
{
    return 0;
}
const MessageMap* CMyCallbackClass::GetCallbackMessageMap() const
{
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// CWindowPanel.

CWindowPanel::CWindowPanel() : m_pAttached(nullptr), m_pZOrder(nullptr), m_pCurrentControl(nullptr), m_ptSaved{0, 0} {}

// The attached panel is owned and deleted here. The pointer is cleared first, so code that runs
// during the deletion does not find a half-destroyed panel through this one.
CWindowPanel::~CWindowPanel()
{
    CWindowPanel* attached = m_pAttached;
    m_pAttached = nullptr;
    delete attached;
    ReleaseMenu();
}

// Attach drops an existing menu, so items must be added after Create, not before. An override that
// adds items should call this first.
void CWindowPanel::OnCreate(const char*, const char*)
{
    Attach(this);
}

int CWindowPanel::OnRButtonDown(uint32_t, CPoint point)
{
    if (!m_pMenu) return 0;
    return TrackMenuAtControl(this, m_pMenu, point);
}

void CWindowPanel::OnSize(int width, int height)
{
    // The attached panel takes the new size but keeps its place and its order among siblings.
    if (m_pAttached) m_pAttached->SetWindowPos(m_pZOrder, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
}

void CWindowPanel::SetSize(int width, int height)
{
    SetWindowPos(m_pZOrder, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
}
void CWindowPanel::GetExtent(int*, int*) {}
int CWindowPanel::SetLinkHighlight()
{
    return 0;
}

// Applies only the parts that the flags do not exclude. Moving keeps the size, and resizing keeps
// the top left corner. Neither OnMove nor OnSize is called.
bool CWindowPanel::SetWindowPos(CWnd* insertAfter, int x, int y, int cx, int cy, uint32_t flags)
{
    if (!(flags & SWP_NOMOVE)) {
        m_rcWindow.left = x;
        m_rcWindow.top = y;
        m_rcWindow.right = x + m_rcClient.right;
        m_rcWindow.bottom = y + m_rcClient.bottom;
    }
    if (!(flags & SWP_NOSIZE)) {
        m_rcClient = {0, 0, cx, cy};
        m_rcWindow.right = m_rcWindow.left + cx;
        m_rcWindow.bottom = m_rcWindow.top + cy;
    }
    if (flags & SWP_SHOWWINDOW) m_bVisible = true;
    if (flags & SWP_HIDEWINDOW) m_bVisible = false;
    if (!(flags & SWP_NOZORDER) && m_pParent) {
        // The place just before insertAfter (behind it), or the end when it is no sibling.
        CWnd* next =
            (insertAfter && insertAfter != this && insertAfter->m_pParent == m_pParent) ? insertAfter : nullptr;
        if (m_pNext == next) return true;   // already there: nothing more
        Unlink();
        // With siblings A, B, C, placing C at A gives C, A, B. A has no previous sibling, so C
        // becomes the first child.
        if (next)
            InsertBetween(next->m_pPrev, next);
        else
            InsertBetween(m_pParent->LastChild(), nullptr);
    }
    m_rcWindow.right = m_rcWindow.left + m_rcClient.right;
    m_rcWindow.bottom = m_rcWindow.top + m_rcClient.bottom;
    // The buffer must match the client size, so an existing one is replaced; a panel that has none
    // does not get one here.
    if (m_pBackBuffer) CreateBackBuffer();
    InvalidateRect(&m_rcClient);
    m_bDirty = true;
    return true;
}

void CWindowPanel::MoveWindow(int x, int y, int cx, int cy)
{
    // The repaint request is made while the rectangles still describe the old place.
    InvalidateRect(&m_rcClient);
    m_bDirty = true;
    m_rcClient = {0, 0, cx, cy};
    m_rcWindow = {x, y, x + cx, y + cy};
    OnMove(x, y);
}

void CWindowPanel::FitAttachedWindow()
{
    if (m_pAttached)
        m_pAttached->SetWindowPos(m_pZOrder, 0, 0, m_rcClient.right, m_rcClient.bottom, SWP_NOMOVE | SWP_NOZORDER);
    InvalidateRect(&m_rcClient);
    m_bDirty = true;
}

// The old buffer is deleted even when the new one fails, so the panel never keeps one of the wrong
// size; it then has none and the result is false.
bool CWindowPanel::CreateBackBuffer()
{
    CPixelBlock* block = new (std::nothrow) CPixelBlock;
    if (block && !block->Create(m_rcClient.right, m_rcClient.bottom)) {
        delete block;
        block = nullptr;
    }
    delete m_pBackBuffer;
    m_pBackBuffer = block;
    if (block) block->m_bBackBuffer = true;
    // The new buffer holds no picture yet, so no part of it counts as valid.
    m_rcValid = {0, 0, 0, 0};
    return block != nullptr;
}

// Looks one level down only, topmost child first, edges included. A point on no child gives the
// panel itself, so the result is not null.
CWnd* CWindowPanel::ChildWindowFromPoint(CPoint p)
{
    for (CWnd* c = LastChild(); c; c = c->m_pPrev) {
        const CRect& r = c->m_rcWindow;
        if (c->m_bVisible && p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom) return c;
    }
    return this;
}

CParam* CWindowPanel::GetChildParam(CPoint* point)
{
    if (!point) return nullptr;
    CWnd* child = ChildWindowFromPoint(*point);
    // A marker tells "nobody answered" from a real answer. The query command lets the child's
    // handler replace it; if it is still there afterwards, the child has no such handler.
    m_pCurrentControl = kCurrentControlQuery;
    DispatchCommand(child, kChildQueryCommand);
    CWnd* answer = m_pCurrentControl;
    // Cleared before returning, so the marker, which is no real window, is not left where other
    // code could use it.
    m_pCurrentControl = nullptr;
    if (answer == kCurrentControlQuery || !answer) return nullptr;
    return g_pfnControlParam ? g_pfnControlParam(answer) : nullptr;
}
