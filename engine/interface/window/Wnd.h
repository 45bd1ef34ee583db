#pragma once
// The window toolkit: geometry, message maps (CCmdTarget), the window tree node (CWnd) and the
// panel window (CWindowPanel, with its popup-menu holder CPopup_Interface and callback base
// CMyCallbackClass).
//
// The plug-in shells read these declarations directly (their paint walk and mouse entry), so
// one header serves the engine library and the shells: the field order is a binary contract
// (pinned by the static_asserts at the end), and everything the shells call is either virtual
// or inline here. The shells must not call anything that is only defined in the engine.
#include <cstddef>
#include <cstdint>

#include "window/PixelBlock.h"

class KGUI;
class CPopupMenu;
class CCmdTarget;

struct CPoint {
    int x, y;
};

// right = left + width, bottom = top + height.
struct CRect {
    int left, top, right, bottom;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

// Message maps: tables of command ids or id ranges mapped to handlers. An entry of kind 0
// calls a handler without argument, kind 1 a handler that receives the id.
typedef void (CCmdTarget::*CmdHandler)();
typedef void (CCmdTarget::*CmdRangeHandler)(uint32_t);

struct MessageMapEntry {
    uint32_t firstId;
    uint32_t lastId;
    uint32_t kind;
    CmdHandler handler;   // kind 0
    CmdRangeHandler rangeHandler;   // kind 1
};

struct MessageMap {
    const MessageMap* (*getBaseMap)();
    const MessageMapEntry* entries;   // ends with an entry of first id 0; null: no entries
};

// In a class that handles commands (public section).
#define DECLARE_MESSAGE_MAP()                                                                                          \
    static const MessageMapEntry _messageEntries[];                                                                    \
    static const MessageMap messageMap;                                                                                \
    static const MessageMap* _GetBaseMessageMap();                                                                     \
    const MessageMap* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                                         \
    const MessageMap* theClass::_GetBaseMessageMap()                                                                   \
    {                                                                                                                  \
        return &baseClass::messageMap;                                                                                 \
    }                                                                                                                  \
    const MessageMap* theClass::GetMessageMap() const                                                                  \
    {                                                                                                                  \
        return &theClass::messageMap;                                                                                  \
    }                                                                                                                  \
    const MessageMap theClass::messageMap = {&theClass::_GetBaseMessageMap, &theClass::_messageEntries[0]};            \
    const MessageMapEntry theClass::_messageEntries[] = {
#define ON_COMMAND(id, theClass, fn) {uint32_t(id), uint32_t(id), 0, static_cast<CmdHandler>(&theClass::fn), nullptr},
#define ON_COMMAND_RANGE(first, last, theClass, fn)                                                                    \
    {uint32_t(first), uint32_t(last), 1, nullptr, static_cast<CmdRangeHandler>(&theClass::fn)},
#define END_MESSAGE_MAP()                                                                                              \
    {                                                                                                                  \
        0, 0, 0, nullptr, nullptr                                                                                      \
    }                                                                                                                  \
    }                                                                                                                  \
    ;

class CCmdTarget {
public:
    CCmdTarget() = default;
    virtual ~CCmdTarget();
    virtual int NullQuery();
    virtual const MessageMap* GetMessageMap() const;

    // Looks the id up in the map `start` (null: the target's own) and then in the maps of its
    // bases; runs the first matching handler on the target and returns 1, else 0.
    static int DispatchCommand(CCmdTarget* target, uint32_t id, const MessageMap* start = nullptr);

    static const MessageMap messageMap;
    static const MessageMap* _GetBaseMessageMap();
};

// Mouse event codes, four characters with the first in the most significant byte.
constexpr uint32_t FourCC(char a, char b, char c, char d)
{
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint8_t(d);
}
constexpr uint32_t kMouseLBDC = FourCC('L', 'B', 'D', 'C');
constexpr uint32_t kMouseLBDN = FourCC('L', 'B', 'D', 'N');
constexpr uint32_t kMouseLBUP = FourCC('L', 'B', 'U', 'P');
constexpr uint32_t kMouseMBDC = FourCC('M', 'B', 'D', 'C');
constexpr uint32_t kMouseMBDN = FourCC('M', 'B', 'D', 'N');
constexpr uint32_t kMouseMBUP = FourCC('M', 'B', 'U', 'P');
constexpr uint32_t kMouseMMOV = FourCC('M', 'M', 'O', 'V');
constexpr uint32_t kMouseRBDC = FourCC('R', 'B', 'D', 'C');
constexpr uint32_t kMouseRBDN = FourCC('R', 'B', 'D', 'N');
constexpr uint32_t kMouseRBUP = FourCC('R', 'B', 'U', 'P');
constexpr uint32_t kMouseWEEL = FourCC('W', 'E', 'E', 'L');
constexpr uint32_t kKeyDown = FourCC('K', 'Y', 'D', 'N');
constexpr uint32_t kKeyUp = FourCC('K', 'Y', 'U', 'P');

// Mouse flags.
enum : uint32_t {
    kMouseButtonHeld = 0x1,   // a button is held during a move
    kMouseShift = 0x4,
    kMouseControl = 0x8,
    kMouseCaptured = 0x100,   // captured delivery: the point may lie outside the window
};

class CWnd : public CCmdTarget {
public:
    CWnd();
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // The virtual operations, in their table order.
    virtual void OnCreate(const char* className, const char* windowText);
    virtual void OnPaint();
    virtual void OnPaintAfterChildren(CPixelBlock* target);
    virtual void OnMove(int x, int y);
    virtual void OnPaintOverlay(CPixelBlock* target);
    virtual int OnDropFile(const char* path);
    virtual int DropFileAtPoint(int x, int y, const char* path);
    virtual int OnMouseMove(uint32_t flags, CPoint point);
    virtual int OnLButtonDblClk(uint32_t flags, CPoint point);
    virtual int OnLButtonDown(uint32_t flags, CPoint point);
    virtual int OnLButtonUp(uint32_t flags, CPoint point);
    virtual int OnMButtonDblClk(uint32_t flags, CPoint point);
    virtual int OnMButtonDown(uint32_t flags, CPoint point);
    virtual int OnMButtonUp(uint32_t flags, CPoint point);
    virtual int OnRButtonDblClk(uint32_t flags, CPoint point);
    virtual int OnRButtonDown(uint32_t flags, CPoint point);
    virtual int OnRButtonUp(uint32_t flags, CPoint point);
    virtual int OnMouseWheel(uint32_t flags, int delta);
    virtual int OnKeyDown(int key, int repeat);
    virtual int OnKeyUp(int key, int repeat);
    virtual void OnMouseLeave(int flag);
    virtual void OnSize(int width, int height);
    virtual void ShowCursor(bool show);
    virtual void SetCapture();
    virtual int ReleaseCapture();
    virtual void BringToTop();
    virtual void Reserved();
    virtual void SetCursorPos(int x, int y);
    virtual void InvalidateRect(const CRect* rect);
    virtual int DispatchMouseToChildren(uint32_t code, uint32_t flags, CPoint point);
    virtual int Mouse(uint32_t code, uint32_t flags, CPoint point);

    DECLARE_MESSAGE_MAP()

    // Makes this a window of the given rectangle (in the parent's client coordinates), the last
    // child of `parent`; without parent it is a root. Style and id are not used.
    bool Create(const char* className, const char* windowText, uint32_t style, const CRect& rect, CWnd* parent,
                uint32_t id);
    void RedrawWindow(const CRect* unused = nullptr);
    // Sets the dirty flag of every descendant, depth first.
    void InvalidateChildren()
    {
        for (CWnd* c = m_pFirstChild; c; c = c->m_pNext) {
            c->m_bDirty = true;
            c->InvalidateChildren();
        }
    }
    void ClientToScreen(CPoint* point);
    void ScreenToClient(CPoint* point);
    void Unlink();
    void InsertBetween(CWnd* prev, CWnd* next);
    CWnd* LastChild() const
    {
        CWnd* c = m_pFirstChild;
        while (c && c->m_pNext) c = c->m_pNext;
        return c;
    }
    // The window's top left in root coordinates (the root's own rectangle not counted).
    CPoint RootOffset() const;

    const char* m_pszWindowText;
    const char* m_pszClassName;
    uint32_t m_uKind;
    CRect m_rcValid;
    CWnd* m_pParent;
    CWnd* m_pPrev;
    CWnd* m_pNext;
    CWnd* m_pFirstChild;
    CRect m_rcClient;
    CRect m_rcWindow;
    KGUI* m_pRoot;
    CRect m_rcPaint;
    bool m_bDirtyList;   // root only
    int32_t m_iRectCount;   // root only
    CRect* m_pRects;   // root only
    bool m_bDirty;
    bool m_bVisible;
    bool m_bEnabled;
    bool m_bPaintsOverlay;
    CPixelBlock* m_pTarget;
    CPixelBlock* m_pBackBuffer;
    bool m_bCreated;
    bool m_bNoHover;
};

// The part of every panel that holds its own context menu.
class CPopup_Interface {
public:
    CPopup_Interface() = default;
    CPopup_Interface(const CPopup_Interface&) = delete;
    CPopup_Interface& operator=(const CPopup_Interface&) = delete;

    void AppendMenuItem(const char* text, uint32_t id);
    void AppendSubmenu(const char* text, CPopupMenu* child);
    void ClearMenu();
    void Attach(CWnd* window);
    void ReleaseMenu();
    CPopupMenu* Menu();   // the pending menu, created on first use (null when that fails)

    CPoint m_ptLastMenu = {0, 0};
    CWnd* m_pWindow = nullptr;
    CPopupMenu* m_pMenu = nullptr;
};

class CMyCallbackClass {
public:
    virtual int OnCallback(int id, int value);
    virtual const MessageMap* GetCallbackMessageMap() const;

protected:
    ~CMyCallbackClass() = default;
};

// SetWindowPos flags.
enum : uint32_t {
    SWP_NOMOVE = 0x1,
    SWP_NOSIZE = 0x2,
    SWP_NOZORDER = 0x4,
    SWP_HIDEWINDOW = 0x8,
    SWP_SHOWWINDOW = 0x10,
};

class CWindowPanel : public CWnd, public CPopup_Interface, public CMyCallbackClass {
public:
    CWindowPanel();
    ~CWindowPanel() override;

    void OnCreate(const char* className, const char* windowText) override;
    int OnRButtonDown(uint32_t flags, CPoint point) override;
    void OnSize(int width, int height) override;
    virtual void SetSize(int width, int height);
    virtual void GetExtent(int* width, int* height);
    virtual int SetLinkHighlight();

    const MessageMap* GetCallbackMessageMap() const override { return GetMessageMap(); }

    bool SetWindowPos(CWnd* insertAfter, int x, int y, int cx, int cy, uint32_t flags);
    void MoveWindow(int x, int y, int cx, int cy);
    void FitAttachedWindow();
    bool CreateBackBuffer();
    CWnd* ChildWindowFromPoint(CPoint point);
    class CParam* GetChildParam(CPoint* point);

    CWindowPanel* m_pAttached;
    CWnd* m_pZOrder;
    CWnd* m_pCurrentControl;
    CPoint m_ptSaved;
};

// The parameter a control is bound to; installed by the control classes (null: none yet).
extern class CParam* (*g_pfnControlParam)(CWnd* control);

// The current-control marker of the child query.
#define kCurrentControlQuery (reinterpret_cast<CWnd*>(intptr_t(-1)))
constexpr uint32_t kChildQueryCommand = 10012;

// The shells' paint walk reads these fields at these places.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(CPoint) == 8 && sizeof(CRect) == 16, "geometry layout");
static_assert(offsetof(CWnd, m_pszWindowText) == 8, "CWnd layout");
static_assert(offsetof(CWnd, m_uKind) == 24, "CWnd layout");
static_assert(offsetof(CWnd, m_rcValid) == 28, "CWnd layout");
static_assert(offsetof(CWnd, m_pParent) == 48, "CWnd layout");
static_assert(offsetof(CWnd, m_pFirstChild) == 72, "CWnd layout");
static_assert(offsetof(CWnd, m_rcClient) == 80, "CWnd layout");
static_assert(offsetof(CWnd, m_rcWindow) == 96, "CWnd layout");
static_assert(offsetof(CWnd, m_pRoot) == 112, "CWnd layout");
static_assert(offsetof(CWnd, m_rcPaint) == 120, "CWnd layout");
static_assert(offsetof(CWnd, m_bDirtyList) == 136, "CWnd layout");
static_assert(offsetof(CWnd, m_iRectCount) == 140, "CWnd layout");
static_assert(offsetof(CWnd, m_pRects) == 144, "CWnd layout");
static_assert(offsetof(CWnd, m_bDirty) == 152, "CWnd layout");
static_assert(offsetof(CWnd, m_bVisible) == 153, "CWnd layout");
static_assert(offsetof(CWnd, m_pTarget) == 160, "CWnd layout");
static_assert(offsetof(CWnd, m_pBackBuffer) == 168, "CWnd layout");
static_assert(offsetof(CWnd, m_bCreated) == 176, "CWnd layout");
static_assert(sizeof(CWnd) == 184, "CWnd layout");
#pragma GCC diagnostic pop
