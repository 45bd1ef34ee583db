#pragma once
// KX11View: the editor view of both plug-ins on Linux. An X11 child window, on a display
// connection of its own, embedded in the window the host hands over. It owns the PluginEditor
// of one open editor, installs the host window services (X11App.h) into the engine's root,
// copies the engine's 32-bit frame buffer to the window with XPutImage (no copy at scale 256,
// nearest-neighbour at other scales), and turns X11 mouse, wheel and key events into the
// engine's four-character event codes.
//
// It has no run loop of its own: the shell registers the display connection's descriptor and
// a 33 ms timer with the host's run loop and calls OnDisplayReady and OnTimer from there. The
// engine's idle runs on every second timer tick. The forms (text, properties and size dialogs,
// the about box), the popup menus and the message boxes are windows of the view served by the
// same handlers: while one is open the editor's own input is dropped (a click into it brings the
// form back up), and the host's loop goes on turning. One is open at a time; messages that only
// inform wait their turn behind it. Close, from any thread, and the host hiding the view (its
// window or one of its ancestors unmapped) end what is open as cancelled; Close waits until the
// view's handlers have returned before it closes the editor.
//
// Coordinates: X11 counts y downward from the window's top; the engine's view convention
// counts y upward, so every crossing (invalidation, painting, mouse) flips y with the height.
// One device pixel is one view pixel here (pixel size 1).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class IPluginEditor;
class KServer_Interface;
class KChooserTask;

struct _XDisplay;
typedef struct _XDisplay Display;
union _XEvent;
typedef union _XEvent XEvent;
struct _XImage;
typedef struct _XImage XImage;

// The editor's idle period in timer ticks and the run loop timer.
constexpr int kX11TimerMs = 33;
// A second press within this time and distance counts as a double click.
constexpr int kX11DoubleClickMs = 400;
constexpr int kX11DoubleClickPixels = 4;
// A wheel notch as the engine's wheel delta (up raises a control).
constexpr int kX11WheelNotch = 120;

// A form over the editor (X11App.cpp): a window on the view's display whose events the view's
// handlers pass on.
class KX11Form {
public:
    virtual ~KX11Form() = default;
    virtual unsigned long Window() const = 0;
    // An event of the form's window; true once the form is answered.
    virtual bool Handle(XEvent& event) = 0;
    // The form's window goes, then its answer is delivered (cancelled: the view goes away).
    virtual void Finish(bool cancelled) = 0;
    // Brings the form above the editor (mapped again when it was hidden) and gives it the keyboard.
    virtual void Raise() = 0;
    // Takes a form that waits its turn off the screen.
    virtual void Hide() {}
    // True for an event the form takes: those of its window (a menu: every pointer and key event
    // of the view's connection, which it holds).
    virtual bool Owns(const XEvent& event) const;
    // A message that only informs: nothing waits for its answer, and it may wait its turn.
    virtual bool Message() const { return false; }
};

class KX11View {
public:
    KX11View();
    ~KX11View();   // closes the editor and the window
    KX11View(const KX11View&) = delete;
    KX11View& operator=(const KX11View&) = delete;

    // Called after the editor's GUI is open and before the services are installed (the Audio
    // Unit shell hands the editor to its unit there). False stops the attach.
    typedef bool (*OpenedHook)(void* context, IPluginEditor* editor);
    // Called when the engine resizes the view (device pixels).
    typedef void (*ResizedHook)(void* context, int width, int height);

    // Opens the display (null: $DISPLAY), creates the child window of `parent` (an X11 window
    // id), the editor on `server`, opens the engine's GUI with the given size, installs the
    // services and builds the engine's window. False, with nothing left open, on any failure
    // (no display, no such parent, no engine).
    bool Attach(unsigned long parent, KServer_Interface* server, int width, int height, const char* display = nullptr,
                OpenedHook opened = nullptr, void* hookContext = nullptr);
    void SetResizedHook(ResizedHook hook, void* context)
    {
        m_pResized = hook;
        m_pResizedContext = context;
    }
    // Closes the editor, destroys the window and closes the display. Harmless when not attached.
    void Close();

    // Shows a form (the view owns it); a form still open is cancelled first, a message still open
    // stays and the form waits its turn (hidden) behind it.
    void OpenForm(KX11Form* form);
    // Shows a message that only informs, or queues it (hidden) while another form is open.
    void OpenMessage(KX11Form* form);
    bool FormOpen() const { return m_pForm != nullptr; }
    // Forms and messages that wait their turn (tests).
    int QueuedForms() const { return int(m_queued.size()); }
    // Ends what is open and what waits, cancelled (the view is hidden or goes).
    void CancelForms();
    // Watches the desktop's file chooser of a file dialog the editor waits for (the view owns
    // it): its descriptor joins the view's, and its answer goes to the editor when it comes
    // (AnswerFileDialog; kAppFileDialogServedPanel when the desktop had no chooser after all).
    // A view closed or hidden ends it as cancelled (the request closed, a helper killed and
    // reaped). A chooser still open is cancelled first.
    void OpenChooser(std::unique_ptr<KChooserTask> chooser);
    bool ChooserOpen() const { return m_pChooser != nullptr; }
    // True once Close began, on any thread: the loops of menus and message boxes end cancelled.
    bool Cancelled() const { return m_bCancel.load(); }

    // The descriptor the host watches for the view, -1 when not attached: readable when the
    // display connection is, or the descriptor of an open file chooser (one descriptor that
    // holds both, so that the host registers it once).
    int Fd() const;
    // Handles every queued event and shows what became dirty.
    void OnDisplayReady();
    // The 30 Hz timer: the editor's idle on every second tick, then the dirty areas shown.
    void OnTimer();

    // Runs the editor's idle now and shows what it made dirty (modal loops of the services).
    void IdleNow();
    // Handles one event of the view's connection. Events for other windows (menus, dialogs)
    // return false unhandled; input events for the view are dropped while `modal` is set.
    bool HandleEvent(XEvent& event, bool modal = false);
    // Paints and copies what is dirty now.
    void FlushDirty();

    // For the services (user data of the engine's root).
    Display* GetDisplay() const { return m_pDisplay; }
    unsigned long ViewWindow() const { return m_window; }
    unsigned long ParentWindow() const { return m_parent; }
    IPluginEditor* Editor() const { return m_pEditor; }
    bool Attached() const { return m_pEditor != nullptr && !m_bClosing && !m_bCancel.load(); }
    int Width() const { return m_iWidth; }   // device pixels
    int Height() const { return m_iHeight; }
    // Marks a rectangle of device pixels (y upward) for repainting.
    void Invalidate(int x, int y, int w, int h);
    // New GUI size: the window, the image and the host's frame follow.
    int Resize(int width, int height, int scale);
    // 0 arrow, 1 crosshair, 2 hidden.
    void SetCursorMode(int mode);
    int CursorMode() const { return m_iCursorMode; }
    // Number of X errors seen on this view's connection.
    int ErrorCount() const { return m_iErrors; }
    void CountError() { ++m_iErrors; }

    // The mapping of keys and buttons, shared with the tests.
    // X key symbol and the text it produced -> engine key code, 0 for none.
    static int EngineKey(unsigned long keysym, const char* text, int textLength);
    // Engine modifier word (bit 0 Control, bit 1 Shift, bit 2 Super) from an X state mask.
    static int ModifierWord(unsigned int state);

    // The last view that was attached and is still open (the alerts have no view argument).
    static KX11View* Current();
    // The view whose handler runs on the calling thread (inside OnDisplayReady or OnTimer), or null.
    static KX11View* Active();
    // The view whose handler runs on this thread now (whose editor asks), else Current().
    static KX11View* Serving();

    // The last mouse events handed to the engine, oldest first (diagnostics and tests).
    struct SentEvent {
        uint32_t code;
        int x, y;
        uint32_t flags;
    };
    enum { kSentEvents = 32 };
    int SentEvents(SentEvent* out, int max) const;

    // The span of a call that works on the view's connection (its handlers OnDisplayReady and
    // OnTimer, a menu's or message box's loop): Close on another thread waits for it to end.
    // Not entered (nothing may run) once Close began.
    struct Inside {
        explicit Inside(KX11View* v) : view(v), entered(v && v->Enter())
        {
            if (entered) previous = SwapActive(view);
        }
        ~Inside()
        {
            if (!entered) return;
            SwapActive(previous);
            view->Leave();
        }
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;
        KX11View* view;
        bool entered;
        KX11View* previous = nullptr;
    };
    // The last answer a form gave the engine (1 OK, 0 cancelled), -1 before any (tests).
    int LastFormAnswer() const { return m_iLastFormAnswer; }
    void NoteFormAnswer(int answered) { m_iLastFormAnswer = answered; }
    // The last answer of a menu (the chosen id) or question (1000 + button) given to the engine,
    // -1 none; and how many were given (tests).
    int LastChoice() const { return m_iLastChoice; }
    int Choices() const { return m_iChoices; }
    void NoteChoice(int choice) { m_iLastChoice = choice, ++m_iChoices; }

private:
    static KX11View* SwapActive(KX11View* view);
    bool Enter();
    void Leave();
    // The open form goes (its answer delivered); the next that waits opens unless `cancelled`.
    void EndForm(bool cancelled);
    // The open chooser's news: its answer to the editor once it has one.
    void StepChooser();
    void EndChooser();
    void WatchChooserFd();
    // The host hid the editor (its window or one holding it was unmapped, and it is still not
    // viewable once the queued events are handled: a window moved into another one is unmapped
    // and mapped again at once): what is open ends.
    void Hidden();
    void CheckHidden();
    // Watches the windows holding the view (again after one of them moved into another).
    void WatchAncestors();
    bool IsAncestor(unsigned long window) const;
    void FreeImage();
    bool MakeImage();
    void ShowRect(int x, int y, int w, int h);   // X coordinates, y downward
    void Mouse(uint32_t code, int x, int y, uint32_t flags);
    void OnButton(XEvent& event, bool press);
    void OnKey(XEvent& event, bool press);

    Display* m_pDisplay = nullptr;
    unsigned long m_window = 0;
    unsigned long m_parent = 0;
    void* m_pGC = nullptr;
    XImage* m_pImage = nullptr;
    uint32_t* m_pScaled = nullptr;   // device-size copy when the scale is not 256
    IPluginEditor* m_pEditor = nullptr;
    bool m_bClosing = false;
    int m_iXRes = 1024, m_iYRes = 700, m_iScale = 256;
    int m_iWidth = 0, m_iHeight = 0;   // device pixels
    int m_iTimerCount = 0, m_iTimerSkip = 1;
    int m_iCursorMode = 0;
    unsigned long m_cursors[3] = {0, 0, 0};
    // Dirty area in X coordinates (one bounding rectangle).
    bool m_bDirty = false;
    int m_dirty[4] = {0, 0, 0, 0};
    // Double-click detection.
    unsigned m_lastButton = 0;
    unsigned long m_lastPressTime = 0;
    int m_lastPressX = 0, m_lastPressY = 0;
    bool m_bLastWasDouble = false;
    int m_iErrors = 0;
    SentEvent m_sent[kSentEvents] = {};
    int m_iSent = 0;   // events recorded so far
    void Record(uint32_t code, int x, int y, uint32_t flags);
    ResizedHook m_pResized = nullptr;
    void* m_pResizedContext = nullptr;
    KX11Form* m_pForm = nullptr;
    std::deque<KX11Form*> m_queued;   // waiting their turn, hidden
    // The windows holding the view, whose unmapping hides it (the host's own first).
    enum { kMaxAncestors = 16 };
    unsigned long m_ancestors[kMaxAncestors] = {};
    int m_iAncestors = 0;
    bool m_bUnmapSeen = false;
    std::unique_ptr<KChooserTask> m_pChooser;
    int m_iEpoll = -1;   // the descriptor the host watches
    int m_iChooserFd = -1;   // the chooser's descriptor in it
    int m_iLastFormAnswer = -1;
    int m_iLastChoice = -1, m_iChoices = 0;
    std::atomic<bool> m_bCancel{false};
    std::mutex m_insideLock;
    std::condition_variable m_insideDone;
    int m_iInside = 0;   // nesting of handler calls on m_insideThread
    std::thread::id m_insideThread;
};
