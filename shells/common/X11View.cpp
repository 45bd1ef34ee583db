#include "X11View.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "FileChooser.h"
#include "IPluginEditor.h"
#include "X11App.h"
#include "KServer_Interface.h"
#include "KSynth_Interface.h"

namespace {

// Views that are open now, for the error handler and for the services without a view argument.
constexpr int kMaxViews = 64;
std::mutex g_viewsLock;
KX11View* g_views[kMaxViews];
int g_viewCount = 0;
KX11View* g_current = nullptr;
XErrorHandler g_previousHandler = nullptr;
bool g_handlerInstalled = false;

// X errors on a view's own connection are counted there and otherwise ignored (the default
// handler would end the host); errors on other connections go to the handler that was there.
int OnXError(Display* display, XErrorEvent* error)
{
    {
        std::lock_guard<std::mutex> lock(g_viewsLock);
        for (int i = 0; i < g_viewCount; ++i)
            if (g_views[i]->GetDisplay() == display) {
                g_views[i]->CountError();
                return 0;
            }
    }
    return g_previousHandler ? g_previousHandler(display, error) : 0;
}

void AddView(KX11View* view)
{
    std::lock_guard<std::mutex> lock(g_viewsLock);
    if (g_viewCount >= kMaxViews) return;
    g_views[g_viewCount++] = view;
    g_current = view;
    if (!g_handlerInstalled) {
        g_previousHandler = XSetErrorHandler(OnXError);
        g_handlerInstalled = true;
    }
}

void RemoveView(KX11View* view)
{
    std::lock_guard<std::mutex> lock(g_viewsLock);
    for (int i = 0; i < g_viewCount; ++i)
        if (g_views[i] == view) {
            g_views[i] = g_views[--g_viewCount];
            break;
        }
    if (g_current == view) g_current = g_viewCount > 0 ? g_views[g_viewCount - 1] : nullptr;
    // The last view gives the handler back (unless someone installed another since), so that
    // nothing points into this library after it is unloaded.
    if (g_viewCount == 0 && g_handlerInstalled) {
        XErrorHandler now = XSetErrorHandler(g_previousHandler);
        if (now != OnXError) XSetErrorHandler(now);
        g_handlerInstalled = false;
        g_previousHandler = nullptr;
    }
}

constexpr long kViewEvents = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
    KeyReleaseMask | EnterWindowMask | LeaveWindowMask | StructureNotifyMask | FocusChangeMask;

}   // namespace

KX11View* KX11View::Current()
{
    std::lock_guard<std::mutex> lock(g_viewsLock);
    return g_current;
}

namespace {
thread_local KX11View* t_active = nullptr;
}   // namespace

KX11View* KX11View::Active()
{
    return t_active;
}

KX11View* KX11View::SwapActive(KX11View* view)
{
    KX11View* previous = t_active;
    t_active = view;
    return previous;
}

bool KX11Form::Owns(const XEvent& event) const
{
    return event.xany.window == Window();
}

KX11View* KX11View::Serving()
{
    KX11View* active = Active();
    if (active && active->Attached()) return active;
    return Current();
}

KX11View::KX11View() = default;

KX11View::~KX11View()
{
    Close();
}

bool KX11View::Attach(unsigned long parent, KServer_Interface* server, int width, int height, const char* display,
                      OpenedHook opened, void* hookContext)
{
    if (m_pDisplay || !server || !parent) return false;
    m_pDisplay = XOpenDisplay(display);
    if (!m_pDisplay) {
        std::fprintf(stderr, "Velmora: no X display for the editor\n");
        return false;
    }
    AddView(this);
    m_bClosing = false;
    m_bCancel.store(false);
    m_iErrors = 0;
    // The parent must exist on this display.
    XWindowAttributes pa;
    if (!XGetWindowAttributes(m_pDisplay, parent, &pa) || m_iErrors) {
        std::fprintf(stderr, "Velmora: the editor's parent window does not exist\n");
        Close();
        return false;
    }
    m_parent = parent;
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    m_iWidth = width;
    m_iHeight = height;
    const int screen = DefaultScreen(m_pDisplay);
    XSetWindowAttributes a;
    std::memset(&a, 0, sizeof a);
    a.event_mask = kViewEvents;
    a.background_pixel = BlackPixel(m_pDisplay, screen);
    a.bit_gravity = NorthWestGravity;
    m_window = XCreateWindow(m_pDisplay, parent, 0, 0, unsigned(width), unsigned(height), 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWEventMask | CWBackPixel | CWBitGravity, &a);
    m_pGC = XCreateGC(m_pDisplay, m_window, 0, nullptr);
    m_cursors[0] = XCreateFontCursor(m_pDisplay, XC_left_ptr);
    m_cursors[1] = XCreateFontCursor(m_pDisplay, XC_crosshair);
    {
        static const char empty[8] = {0};
        Pixmap blank = XCreateBitmapFromData(m_pDisplay, m_window, empty, 8, 8);
        XColor black;
        std::memset(&black, 0, sizeof black);
        m_cursors[2] = XCreatePixmapCursor(m_pDisplay, blank, blank, &black, &black, 0, 0);
        XFreePixmap(m_pDisplay, blank);
    }
    XDefineCursor(m_pDisplay, m_window, m_cursors[0]);
    WatchAncestors();
    XSync(m_pDisplay, False);
    if (m_iErrors) {
        Close();
        return false;
    }

    // The host watches one descriptor: the display connection's, and an open chooser's.
    m_iEpoll = epoll_create1(EPOLL_CLOEXEC);
    if (m_iEpoll >= 0) {
        epoll_event ev = {};
        ev.events = EPOLLIN;
        ev.data.fd = ConnectionNumber(m_pDisplay);
        if (epoll_ctl(m_iEpoll, EPOLL_CTL_ADD, ev.data.fd, &ev) != 0) {
            close(m_iEpoll);
            m_iEpoll = -1;
        }
    }

    m_iXRes = 1024;
    m_iYRes = 700;
    m_iScale = 256;
    IPluginEditor* editor = KCreatePluginEditor(server);
    if (!editor) {
        Close();
        return false;
    }
    if (!editor->Open(width, height, this)) {
        delete editor;
        Close();
        return false;
    }
    m_pEditor = editor;
    if (opened && !opened(hookContext, editor)) {
        Close();
        return false;
    }
    X11InstallServices(editor);
    m_iXRes = editor->GetXRes();
    m_iYRes = editor->GetYRes();
    m_iScale = editor->GetScale();
    editor->Start(m_iXRes, m_iYRes, this);
    // The first editor of the process asks the engine for its automatic update check (which
    // the engine makes only when the setting "AutoUpdate" allows it).
    static std::atomic<bool> s_updateChecked{false};
    if (!s_updateChecked.exchange(true)) {
        if (KSynth_Interface* synth = server ? server->GetSynth() : nullptr) synth->CheckForUpdate(2);
    }
    // The engine may have resized the GUI while it built its window.
    m_iXRes = editor->GetXRes();
    m_iYRes = editor->GetYRes();
    m_iScale = editor->GetScale() > 0 ? editor->GetScale() : 256;
    m_iWidth = int(int64_t(m_iXRes) * m_iScale / 256);
    m_iHeight = int(int64_t(m_iYRes) * m_iScale / 256);
    if (m_iWidth < 1) m_iWidth = 1;
    if (m_iHeight < 1) m_iHeight = 1;
    XResizeWindow(m_pDisplay, m_window, unsigned(m_iWidth), unsigned(m_iHeight));
    if (!MakeImage()) {
        Close();
        return false;
    }
    WatchAncestors();
    XMapWindow(m_pDisplay, m_window);
    m_iTimerCount = 0;
    m_iTimerSkip = 1;
    Invalidate(0, 0, m_iWidth, m_iHeight);
    XFlush(m_pDisplay);
    return true;
}

bool KX11View::Enter()
{
    std::lock_guard<std::mutex> lock(m_insideLock);
    if (m_bCancel.load()) return false;
    ++m_iInside;
    m_insideThread = std::this_thread::get_id();
    return true;
}

void KX11View::Leave()
{
    std::lock_guard<std::mutex> lock(m_insideLock);
    if (--m_iInside == 0) m_insideDone.notify_all();
}

void KX11View::OpenForm(KX11Form* form)
{
    if (!form) return;
    if (m_pForm && m_pForm->Message()) {
        form->Hide();
        m_queued.push_front(form);
        m_pForm->Raise();   // the keyboard stays with the one open
        return;
    }
    if (m_pForm) EndForm(true);
    m_pForm = form;
}

void KX11View::OpenMessage(KX11Form* form)
{
    if (!form) return;
    if (m_pForm) {
        form->Hide();
        m_queued.push_back(form);
        m_pForm->Raise();   // the keyboard stays with the one open
        return;
    }
    m_pForm = form;
}

void KX11View::OpenChooser(std::unique_ptr<KChooserTask> chooser)
{
    EndChooser();
    m_pChooser = std::move(chooser);
    WatchChooserFd();
}

void KX11View::WatchChooserFd()
{
    // Registered anew each time: a descriptor the chooser closed left the set by itself, and
    // its number may already belong to the chooser's next one.
    const int fd = m_pChooser ? m_pChooser->Fd() : -1;
    if (m_iEpoll < 0) return;
    if (m_iChooserFd >= 0) epoll_ctl(m_iEpoll, EPOLL_CTL_DEL, m_iChooserFd, nullptr);
    m_iChooserFd = -1;
    if (fd < 0) return;
    epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (epoll_ctl(m_iEpoll, EPOLL_CTL_ADD, fd, &ev) == 0) m_iChooserFd = fd;
}

void KX11View::StepChooser()
{
    if (!m_pChooser) return;
    KFileAnswer answer = kFileCancelled;
    std::string path;
    if (!m_pChooser->Step(&answer, &path)) {
        WatchChooserFd();   // a helper's output closed, the portal's fallback started
        return;
    }
    // Out of the view first: the answer's command may open the next dialog.
    std::unique_ptr<KChooserTask> done = std::move(m_pChooser);
    WatchChooserFd();
    int answered = 0;
    if (answer == kFileUnavailable) {
        answered = kAppFileDialogServedPanel;
    } else if (answer == kFileChosen && path.size() < size_t(kAppPathSize)) {
        // Paths that are not plain ASCII are refused; one the buffer cannot hold whole too.
        char copy[kAppPathSize];
        answered = X11CopyResult(copy, sizeof copy, path, true) ? 1 : 0;
    }
    if (m_pEditor) m_pEditor->AnswerFileDialog(answered, answered == 1 ? path.c_str() : nullptr);
}

void KX11View::EndChooser()
{
    if (!m_pChooser) return;
    std::unique_ptr<KChooserTask> chooser = std::move(m_pChooser);
    WatchChooserFd();
    chooser->Cancel();
}

void KX11View::EndForm(bool cancelled)
{
    KX11Form* form = m_pForm;
    if (!form) return;
    // Out of the view first: the answer's command may open the next form.
    m_pForm = nullptr;
    form->Finish(cancelled);
    delete form;
    if (cancelled || m_pForm || m_queued.empty() || !Attached()) return;
    m_pForm = m_queued.front();
    m_queued.pop_front();
    m_pForm->Raise();
}

void KX11View::CancelForms()
{
    while (m_pForm) EndForm(true);
    while (!m_queued.empty()) {
        KX11Form* form = m_queued.front();
        m_queued.pop_front();
        form->Finish(true);
        delete form;
    }
}

void KX11View::Close()
{
    {
        // Menus and message boxes running in a handler on another thread end cancelled (their
        // loops look every turn); the handler returns through the engine, and only then does the
        // editor close. On the handler's own thread there is nothing to wait for.
        std::unique_lock<std::mutex> lock(m_insideLock);
        m_bCancel.store(true);
        if (m_iInside > 0 && m_insideThread != std::this_thread::get_id())
            m_insideDone.wait(lock, [this] { return m_iInside == 0; });
    }
    // A form, menu, message or file dialog still open, and those waiting, end cancelled while
    // the editor is there to hear it.
    CancelForms();
    EndChooser();
    if (m_pEditor) m_pEditor->AnswerFileDialog(0, nullptr);
    m_bClosing = true;
    if (m_pEditor) {
        IPluginEditor* editor = m_pEditor;
        m_pEditor = nullptr;
        editor->Close();
        delete editor;
    }
    FreeImage();
    if (m_pDisplay) {
        if (m_window) XDestroyWindow(m_pDisplay, m_window);
        for (unsigned long& c : m_cursors)
            if (c) XFreeCursor(m_pDisplay, c), c = 0;
        if (m_pGC) XFreeGC(m_pDisplay, static_cast<GC>(m_pGC));
        XSync(m_pDisplay, False);
        RemoveView(this);
        XCloseDisplay(m_pDisplay);
    }
    if (m_iEpoll >= 0) close(m_iEpoll);
    m_iEpoll = -1;
    m_iChooserFd = -1;
    m_pGC = nullptr;
    m_window = 0;
    m_parent = 0;
    m_pDisplay = nullptr;
    m_bDirty = false;
}

int KX11View::Fd() const
{
    if (!m_pDisplay) return -1;
    return m_iEpoll >= 0 ? m_iEpoll : ConnectionNumber(m_pDisplay);
}

void KX11View::FreeImage()
{
    if (m_pImage) {
        // The pixels belong to the engine (or to m_pScaled): the image must not free them.
        m_pImage->data = nullptr;
        XDestroyImage(m_pImage);
        m_pImage = nullptr;
    }
    std::free(m_pScaled);
    m_pScaled = nullptr;
}

bool KX11View::MakeImage()
{
    FreeImage();
    if (!m_pDisplay || !m_pEditor) return false;
    const int screen = DefaultScreen(m_pDisplay);
    Visual* visual = DefaultVisual(m_pDisplay, screen);
    const int depth = DefaultDepth(m_pDisplay, screen);
    if (depth != 24 && depth != 32) {
        std::fprintf(stderr, "Velmora: the editor needs a 24-bit display\n");
        return false;
    }
    char* data;
    int w, h;
    if (m_iScale == 256) {
        data = reinterpret_cast<char*>(m_pEditor->GetPixels(0, 0));
        w = m_iXRes;
        h = m_iYRes;
    } else {
        m_pScaled = static_cast<uint32_t*>(std::calloc(size_t(m_iWidth) * size_t(m_iHeight), 4));
        data = reinterpret_cast<char*>(m_pScaled);
        w = m_iWidth;
        h = m_iHeight;
    }
    if (!data) return false;
    m_pImage = XCreateImage(m_pDisplay, visual, unsigned(depth), ZPixmap, 0, data, unsigned(w), unsigned(h), 32, w * 4);
    if (!m_pImage) return false;
    // The engine's words are 0x00RRGGBB in the machine's (little-endian) order.
    m_pImage->byte_order = LSBFirst;
    return true;
}

void KX11View::Invalidate(int x, int y, int w, int h)
{
    if (w <= 0 || h <= 0) return;
    // y upward -> X's downward rows.
    int left = x, top = m_iHeight - (y + h), right = x + w, bottom = m_iHeight - y;
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    if (right > m_iWidth) right = m_iWidth;
    if (bottom > m_iHeight) bottom = m_iHeight;
    if (right <= left || bottom <= top) return;
    if (!m_bDirty) {
        m_dirty[0] = left, m_dirty[1] = top, m_dirty[2] = right, m_dirty[3] = bottom;
        m_bDirty = true;
        return;
    }
    if (left < m_dirty[0]) m_dirty[0] = left;
    if (top < m_dirty[1]) m_dirty[1] = top;
    if (right > m_dirty[2]) m_dirty[2] = right;
    if (bottom > m_dirty[3]) m_dirty[3] = bottom;
}

void KX11View::FlushDirty()
{
    if (!m_bDirty || !Attached()) return;
    m_bDirty = false;
    ShowRect(m_dirty[0], m_dirty[1], m_dirty[2] - m_dirty[0], m_dirty[3] - m_dirty[1]);
}

void KX11View::ShowRect(int x, int y, int w, int h)
{
    if (!m_pEditor || !m_pImage || w <= 0 || h <= 0) return;
    // The engine repaints the area (view pixels, y upward) into its frame buffer.
    m_pEditor->Paint(this, x, m_iHeight - (y + h), w, h);
    // The frame buffer can move when the engine resizes: the image follows it.
    if (m_iScale == 256) {
        char* now = reinterpret_cast<char*>(m_pEditor->GetPixels(0, 0));
        if (!now) return;
        m_pImage->data = now;
        XPutImage(m_pDisplay, m_window, static_cast<GC>(m_pGC), m_pImage, x, y, x, y, unsigned(w), unsigned(h));
    } else {
        const uint32_t* src = m_pEditor->GetPixels(0, 0);
        if (!src) return;
        for (int v = y; v < y + h; ++v) {
            const int gy = int(int64_t(v) * 256 / m_iScale);
            if (gy >= m_iYRes) break;
            uint32_t* row = m_pScaled + size_t(v) * size_t(m_iWidth);
            const uint32_t* srow = src + size_t(gy) * size_t(m_iXRes);
            for (int u = x; u < x + w; ++u) {
                const int gx = int(int64_t(u) * 256 / m_iScale);
                row[u] = gx < m_iXRes ? srow[gx] : 0;
            }
        }
        XPutImage(m_pDisplay, m_window, static_cast<GC>(m_pGC), m_pImage, x, y, x, y, unsigned(w), unsigned(h));
    }
    XFlush(m_pDisplay);
}

int KX11View::Resize(int width, int height, int scale)
{
    if (!Attached() || width <= 0 || height <= 0) return 0;
    if (scale <= 0) scale = 256;
    m_iXRes = m_pEditor->GetXRes();
    m_iYRes = m_pEditor->GetYRes();
    m_iScale = m_pEditor->GetScale() > 0 ? m_pEditor->GetScale() : 256;
    m_iWidth = int(int64_t(width) * scale / 256);
    m_iHeight = int(int64_t(height) * scale / 256);
    if (m_iWidth < 1) m_iWidth = 1;
    if (m_iHeight < 1) m_iHeight = 1;
    XResizeWindow(m_pDisplay, m_window, unsigned(m_iWidth), unsigned(m_iHeight));
    MakeImage();
    if (m_pResized) m_pResized(m_pResizedContext, m_iWidth, m_iHeight);
    Invalidate(0, 0, m_iWidth, m_iHeight);
    return 1;
}

void KX11View::SetCursorMode(int mode)
{
    if (mode < 0 || mode > 2) mode = 0;
    m_iCursorMode = mode;
    if (m_pDisplay && m_window) {
        XDefineCursor(m_pDisplay, m_window, m_cursors[mode]);
        XFlush(m_pDisplay);
    }
}

void KX11View::OnDisplayReady()
{
    const Inside inside(this);
    if (!inside.entered || !m_pDisplay) return;
    StepChooser();
    while (m_pDisplay && !m_bCancel.load() && XPending(m_pDisplay)) {
        XEvent event;
        XNextEvent(m_pDisplay, &event);
        HandleEvent(event);
    }
    CheckHidden();
    FlushDirty();
}

void KX11View::OnTimer()
{
    const Inside inside(this);
    if (!inside.entered || !Attached()) return;
    // What a chooser does in time (the portal's deadline, a helper ending) is looked at here.
    StepChooser();
    if (m_iTimerCount < m_iTimerSkip) {
        ++m_iTimerCount;
        return;
    }
    m_iTimerCount = 0;
    IdleNow();
    // Events that arrived meanwhile (a host whose loop runs the timer first).
    OnDisplayReady();
}

void KX11View::IdleNow()
{
    if (!Attached()) return;
    m_pEditor->Idle();
    FlushDirty();
}

int KX11View::ModifierWord(unsigned int state)
{
    int word = 0;
    if (state & ControlMask) word |= kModControl;
    if (state & ShiftMask) word |= kModShift;
    if (state & Mod4Mask) word |= kModCommand;
    return word;
}

int KX11View::EngineKey(unsigned long keysym, const char* text, int textLength)
{
    switch (keysym) {
    case XK_BackSpace:
    case XK_Delete: return 8;
    case XK_Tab: return 9;
    case XK_Return:
    case XK_KP_Enter: return 13;
    case XK_Escape: return 27;
    case XK_Left: return 37;
    case XK_Up: return 38;
    case XK_Right: return 39;
    case XK_Down: return 40;
    case XK_Page_Up: return 33;
    case XK_Page_Down: return 34;
    default: break;
    }
    if (textLength > 0 && text) return static_cast<unsigned char>(text[0]);
    return 0;
}

void KX11View::Record(uint32_t code, int x, int y, uint32_t flags)
{
    m_sent[m_iSent % kSentEvents] = {code, x, y, flags};
    ++m_iSent;
}

int KX11View::SentEvents(SentEvent* out, int max) const
{
    const int n = m_iSent < kSentEvents ? m_iSent : kSentEvents;
    int k = 0;
    for (int i = m_iSent - n; i < m_iSent && k < max; ++i) out[k++] = m_sent[i % kSentEvents];
    return k;
}

void KX11View::Mouse(uint32_t code, int x, int y, uint32_t flags)
{
    if (!Attached()) return;
    // Device pixels (y downward) -> GUI pixels with y upward.
    const int gx = int(int64_t(x) * 256 / m_iScale);
    const int gy = int(int64_t(y) * 256 / m_iScale);
    Record(code, gx, m_iYRes - gy, flags);
    m_pEditor->Mouse(code, gx, m_iYRes - gy, flags);
}

void KX11View::OnButton(XEvent& event, bool press)
{
    XButtonEvent& b = event.xbutton;
    m_pEditor->SetModifiers(ModifierWord(b.state));
    if (b.button == 4 || b.button == 5) {
        if (press) {
            const int delta = b.button == 4 ? kX11WheelNotch : -kX11WheelNotch;
            Record(kMouseWEEL, 0, delta, 0);
            m_pEditor->Mouse(kMouseWEEL, 0, delta, 0);
        }
        return;
    }
    if (b.button > 3) return;
    if (!press) {
        Mouse(b.button == 1 ? kMouseLBUP : b.button == 2 ? kMouseMBUP : kMouseRBUP, b.x, b.y, 0);
        return;
    }
    // A second press of the same button, soon and near, is a double click (a third starts over).
    const int dx = b.x - m_lastPressX, dy = b.y - m_lastPressY;
    const bool twice = !m_bLastWasDouble && b.button == m_lastButton && b.time - m_lastPressTime <= kX11DoubleClickMs &&
        dx * dx + dy * dy <= kX11DoubleClickPixels * kX11DoubleClickPixels;
    m_bLastWasDouble = twice;
    m_lastButton = b.button;
    m_lastPressTime = b.time;
    m_lastPressX = b.x;
    m_lastPressY = b.y;
    uint32_t code;
    if (b.button == 2)
        code = kMouseMBDN;
    else if (b.button == 3 || (b.state & Mod1Mask))   // Alt with the left button: the option click
        code = twice ? kMouseRBDC : kMouseRBDN;
    else
        code = twice ? kMouseLBDC : kMouseLBDN;
    // The view takes the keyboard focus when it is clicked.
    XSetInputFocus(m_pDisplay, m_window, RevertToParent, CurrentTime);
    Mouse(code, b.x, b.y, 0);
}

void KX11View::OnKey(XEvent& event, bool press)
{
    XKeyEvent& k = event.xkey;
    // The event's state is the one before it: a modifier key's own press or release changes
    // the word here (letting go of Control ends a wire drag that it held).
    int word = ModifierWord(k.state);
    const KeySym own = XLookupKeysym(&k, 0);
    const int bit = own == XK_Control_L || own == XK_Control_R ? kModControl
        : own == XK_Shift_L || own == XK_Shift_R               ? kModShift
        : own == XK_Super_L || own == XK_Super_R               ? kModCommand
                                                               : 0;
    word = press ? (word | bit) : (word & ~bit);
    m_pEditor->SetModifiers(word);
    bool handled = false;
    if (press) {
        char text[8] = {0};
        KeySym sym = 0;
        const int n = XLookupString(&k, text, sizeof text - 1, &sym, nullptr);
        const int key = EngineKey(sym, text, n);
        if (key) handled = m_pEditor->Key(kKeyDown, key) != 0;
    }
    // Keys the engine does not use, and every release, go on to the host's window.
    if (!handled && m_parent) {
        XEvent copy = event;
        copy.xkey.window = m_parent;
        XSendEvent(m_pDisplay, m_parent, True, press ? KeyPressMask : KeyReleaseMask, &copy);
    }
}

void KX11View::WatchAncestors()
{
    // A host hides the editor by unmapping its window or one holding it: watched on each.
    m_iAncestors = 0;
    for (::Window at = m_parent; at && m_iAncestors < kMaxAncestors;) {
        ::Window rootWindow = 0, up = 0, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(m_pDisplay, at, &rootWindow, &up, &kids, &n)) break;
        if (kids) XFree(kids);
        if (at == rootWindow) break;
        XSelectInput(m_pDisplay, at, StructureNotifyMask);
        m_ancestors[m_iAncestors++] = at;
        at = up;
    }
}

bool KX11View::IsAncestor(unsigned long window) const
{
    for (int i = 0; i < m_iAncestors; ++i)
        if (m_ancestors[i] == window) return true;
    return false;
}

void KX11View::CheckHidden()
{
    if (!m_bUnmapSeen || !m_pDisplay || !m_window) return;
    m_bUnmapSeen = false;
    XWindowAttributes a;
    if (XGetWindowAttributes(m_pDisplay, m_window, &a) && a.map_state != IsViewable) Hidden();
}

void KX11View::Hidden()
{
    // Nothing stays on screen alone, and nothing it would have written is written.
    CancelForms();
    EndChooser();
    if (m_pEditor) m_pEditor->AnswerFileDialog(0, nullptr);
}

bool KX11View::HandleEvent(XEvent& event, bool modal)
{
    if (!m_pDisplay) return false;
    if (event.type == UnmapNotify && (event.xunmap.window == m_window || IsAncestor(event.xunmap.window))) {
        m_bUnmapSeen = true;   // looked at once the queued events are handled
        return true;
    }
    if (event.type == ReparentNotify && IsAncestor(event.xreparent.window)) {
        WatchAncestors();
        return true;
    }
    if (m_pForm && m_pForm->Owns(event)) {
        if (m_pForm->Handle(event)) EndForm(false);
        return true;
    }
    if (event.xany.window != m_window) return false;
    if (!Attached()) return true;
    if (m_pForm) {
        // The editor's own input waits for the form; a click into it brings the form back up,
        // in case the window manager raised the editor's window over it.
        if (event.type == ButtonPress) m_pForm->Raise();
        modal = true;
    }
    if (m_pChooser) modal = true;   // and for the desktop's chooser
    switch (event.type) {
    case Expose: {
        const XExposeEvent& e = event.xexpose;
        Invalidate(e.x, m_iHeight - (e.y + e.height), e.width, e.height);
        break;
    }
    case ButtonPress:
    case ButtonRelease:
        if (!modal) OnButton(event, event.type == ButtonPress);
        break;
    case MotionNotify:
        if (!modal) {
            // Only the newest position of a run of moves matters.
            while (XCheckTypedWindowEvent(m_pDisplay, m_window, MotionNotify, &event)) {}
            const XMotionEvent& m = event.xmotion;
            m_pEditor->SetModifiers(ModifierWord(m.state));
            const bool left = (m.state & Button1Mask) != 0;
            m_iTimerSkip = left ? 6 : 1;
            Mouse(kMouseMMOV, m.x, m.y, left ? uint32_t(kMouseButtonHeld) : 0u);
        }
        break;
    case KeyPress:
    case KeyRelease:
        if (!modal) OnKey(event, event.type == KeyPress);
        break;
    case DestroyNotify:
        // The host destroyed its window first: the view goes quiet.
        if (event.xdestroywindow.window == m_window) m_window = 0, m_bClosing = true;
        break;
    default: break;
    }
    return true;
}
