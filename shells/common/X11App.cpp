#include "X11App.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "FileChooser.h"
#include "IPluginEditor.h"
#include "UpdateService.h"
#include "X11FontData.h"
#include "X11View.h"

namespace {

KX11Edition g_edition = kX11EditionSynth;

constexpr int kIdleMs = 66;
constexpr uint32_t kPaper = 0xECEAE6, kInk = 0x202020, kGrey = 0x8A8A8A, kHighlight = 0x3C6EB4, kWhite = 0xFFFFFF,
                   kBorder = 0x606060, kFieldBack = 0xFFFFFF, kFocus = 0x3C6EB4;
constexpr int kCharW = kX11FontWidth, kLineH = kX11FontHeight + 2;

int64_t NowMs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

KX11View* ViewOf(void* user)
{
    return static_cast<KX11View*>(user);
}

// ---- software drawing into a 32-bit buffer ----

struct Canvas {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    void Resize(int width, int height)
    {
        w = width, h = height;
        px.assign(size_t(w) * size_t(h), kPaper);
    }
    void Fill(int x, int y, int fw, int fh, uint32_t c)
    {
        const int x0 = std::max(x, 0), y0 = std::max(y, 0), x1 = std::min(x + fw, w), y1 = std::min(y + fh, h);
        for (int v = y0; v < y1; ++v)
            for (int u = x0; u < x1; ++u) px[size_t(v) * size_t(w) + size_t(u)] = c;
    }
    void Frame(int x, int y, int fw, int fh, uint32_t c)
    {
        Fill(x, y, fw, 1, c);
        Fill(x, y + fh - 1, fw, 1, c);
        Fill(x, y, 1, fh, c);
        Fill(x + fw - 1, y, 1, fh, c);
    }
    // One line of text; bytes outside printable ASCII show as '?'. Returns the end x.
    int Text(int x, int y, const char* s, uint32_t c, int maxChars = 1 << 20)
    {
        for (int i = 0; s && s[i] && i < maxChars; ++i, x += kCharW) {
            int ch = static_cast<unsigned char>(s[i]);
            if (ch < kX11FontFirst || ch > kX11FontLast) ch = '?';
            const uint16_t* g = kX11Font[ch - kX11FontFirst];
            for (int r = 0; r < kX11FontHeight; ++r)
                for (int b = 0; b < kX11FontWidth; ++b)
                    if (g[r] & (1u << b)) {
                        const int px_ = x + b, py = y + r;
                        if (px_ >= 0 && px_ < w && py >= 0 && py < h) px[size_t(py) * size_t(w) + size_t(px_)] = c;
                    }
        }
        return x;
    }
};

// The top-level window that holds window w (0: none): the highest of w and its ancestors that
// a window manager manages (it carries WM_STATE), else the one just below the root. A host
// embeds the editor in a window of its own window; a dialog is the transient of that window.
unsigned long TopLevelOf(Display* d, unsigned long w)
{
    if (!d || !w) return 0;
    const Atom wmState = XInternAtom(d, "WM_STATE", True);
    ::Window top = w, managed = 0;
    for (::Window at = w;;) {
        if (wmState != None) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, at, wmState, 0, 0, False, AnyPropertyType, &type, &format, &count, &after,
                                   &data) == Success &&
                type != None)
                managed = at;
            if (data) XFree(data);
        }
        ::Window root = 0, parent = 0, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, at, &root, &parent, &kids, &n)) break;
        if (kids) XFree(kids);
        top = at;
        if (!parent || parent == root) break;
        at = parent;
    }
    return managed ? managed : top;
}

std::vector<std::string> SplitLines(const std::string& s)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t nl = s.find('\n', start);
        out.push_back(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return out;
}

// ---- a window of our own and its modal loop ----

class ModalWindow {
public:
    virtual ~ModalWindow() { Destroy(); }

    bool Create(Display* d, int x, int y, int w, int h, const char* title, bool overrideRedirect, unsigned long owner)
    {
        m_d = d;
        const int screen = DefaultScreen(d);
        XSetWindowAttributes a;
        std::memset(&a, 0, sizeof a);
        a.override_redirect = overrideRedirect ? True : False;
        a.event_mask =
            ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | StructureNotifyMask;
        a.background_pixel = kPaper;
        m_w = XCreateWindow(d, RootWindow(d, screen), x, y, unsigned(w), unsigned(h), 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWEventMask | CWBackPixel, &a);
        if (!m_w) return false;
        m_canvas.Resize(w, h);
        if (title) XStoreName(d, m_w, title);
        Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(d, m_w, &del, 1);
        if (owner) {
            // A dialog of the editor's window: the window manager keeps it above that window.
            XSetTransientForHint(d, m_w, owner);
            Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False),
                 dialog = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
            XChangeProperty(d, m_w, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&dialog), 1);
        }
        if (!overrideRedirect) {
            XSizeHints hints;
            std::memset(&hints, 0, sizeof hints);
            hints.flags = PPosition | PMinSize | PMaxSize;
            hints.x = x, hints.y = y;
            hints.min_width = hints.max_width = w;
            hints.min_height = hints.max_height = h;
            XSetWMNormalHints(d, m_w, &hints);
        }
        m_gc = XCreateGC(d, m_w, 0, nullptr);
        XMapRaised(d, m_w);
        return true;
    }
    void Destroy()
    {
        if (m_d && m_w) {
            XFreeGC(m_d, m_gc);
            XDestroyWindow(m_d, m_w);
            XFlush(m_d);
        }
        m_w = 0;
    }
    void Show()
    {
        if (!m_w) return;
        Draw(m_canvas);
        XImage* img =
            XCreateImage(m_d, DefaultVisual(m_d, DefaultScreen(m_d)), unsigned(DefaultDepth(m_d, DefaultScreen(m_d))),
                         ZPixmap, 0, reinterpret_cast<char*>(m_canvas.px.data()), unsigned(m_canvas.w),
                         unsigned(m_canvas.h), 32, m_canvas.w * 4);
        if (!img) return;
        img->byte_order = LSBFirst;
        XPutImage(m_d, m_w, m_gc, img, 0, 0, 0, 0, unsigned(m_canvas.w), unsigned(m_canvas.h));
        img->data = nullptr;
        XDestroyImage(img);
        XFlush(m_d);
    }
    // True when the event belonged to this window (or the loop's grab).
    virtual bool Handle(XEvent& e) = 0;
    virtual void Draw(Canvas& c) = 0;
    bool Owns(const XEvent& e) const { return e.xany.window == m_w; }
    bool IsDeleteRequest(const XEvent& e) const
    {
        return e.type == ClientMessage && Owns(e) &&
            Atom(e.xclient.data.l[0]) == XInternAtom(m_d, "WM_DELETE_WINDOW", False);
    }

    bool done = false;
    unsigned long m_w = 0;
    Display* m_d = nullptr;
    GC m_gc = nullptr;
    Canvas m_canvas;
};

// Runs a window modally on the display until it is done: a message box or form where no view
// serves it (a question asked outside the view's handlers, or no view). Events of the view are
// still handled (painting), its input is dropped; the editor's idle keeps running every 66 ms.
void RunModal(Display* d, KX11View* view, ModalWindow& top)
{
    int64_t lastIdle = NowMs();
    const int fd = ConnectionNumber(d);
    while (!top.done) {
        while (!top.done && XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (top.Owns(e)) {
                if (e.type == Expose && e.xexpose.count == 0)
                    top.Show();
                else if (e.type != Expose)
                    top.Handle(e);
            } else if (view) {
                view->HandleEvent(e, true);
                // A click into the editor (whose input is dropped) brings the dialog back up,
                // in case the window manager raised the editor's window over it.
                if (e.type == ButtonPress && top.m_w) {
                    XRaiseWindow(d, top.m_w);
                    XSetInputFocus(d, top.m_w, RevertToParent, CurrentTime);
                }
            }
        }
        if (top.done) break;
        if (view) {
            view->FlushDirty();
            if (!view->Attached()) break;   // the editor went away under the window
        }
        const int64_t now = NowMs();
        int wait = int(kIdleMs - (now - lastIdle));
        if (wait <= 0) {
            if (view) view->IdleNow();
            lastIdle = NowMs();
            wait = kIdleMs;
        }
        pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, wait);
    }
}

// The display a service without a view works on.
struct DisplayFor {
    explicit DisplayFor(KX11View* v) : view(v && v->Attached() ? v : nullptr)
    {
        if (view) {
            d = view->GetDisplay();
        } else {
            d = XOpenDisplay(nullptr);
            own = d != nullptr;
        }
    }
    ~DisplayFor()
    {
        if (own) XCloseDisplay(d);
    }
    unsigned long Owner() const { return view ? TopLevelOf(d, view->ParentWindow()) : 0; }
    // Centre of the view (or the screen) for a window of w x h.
    void Centre(int w, int h, int* x, int* y) const
    {
        const int screen = DefaultScreen(d);
        int cx = DisplayWidth(d, screen) / 2, cy = DisplayHeight(d, screen) / 2;
        if (view) {
            ::Window child;
            int rx = 0, ry = 0;
            XTranslateCoordinates(d, view->ViewWindow(), RootWindow(d, screen), 0, 0, &rx, &ry, &child);
            cx = rx + view->Width() / 2;
            cy = ry + view->Height() / 2;
        }
        *x = std::max(0, cx - w / 2);
        *y = std::max(0, cy - h / 2);
    }
    KX11View* view;
    Display* d = nullptr;
    bool own = false;
};

// ---- forms: alerts, text, file and about dialogs ----

struct Field {
    std::string label;
    std::string text;
    size_t maxLength = 255;
    bool multiline = false;   // Return breaks the line (else Return is swallowed)
    bool submitsOnReturn = false;   // a path line: Return presses the first button
    bool selected = false;   // the whole text is selected: typing replaces it
    bool edited = false;   // typed into: the end of the text, where typing goes on, is kept in view
    int x = 0, y = 0, w = 0, h = 0;
};

// The rows a multi-line field shows its text in: each line broken before `cols` characters,
// after its last space within them when it has one.
std::vector<std::string> WrapRows(const std::string& text, size_t cols)
{
    std::vector<std::string> rows;
    for (const std::string& line : SplitLines(text)) {
        size_t start = 0;
        while (line.size() - start > cols) {
            const size_t space = line.rfind(' ', start + cols - 1);
            const size_t end = space != std::string::npos && space > start ? space + 1 : start + cols;
            rows.push_back(line.substr(start, end - start));
            start = end;
        }
        rows.push_back(line.substr(start));
    }
    return rows;
}

class FormWindow : public ModalWindow {
public:
    std::vector<std::string> lines;   // message lines above the fields
    std::vector<Field> fields;
    std::vector<std::string> buttons;
    int focus = 0;   // fields first, then buttons
    int result = -1;   // index of the pressed button
    int escapeButton = -1;   // Escape presses this button (-1: nothing)
    int keepOpenButton = -1;   // this button calls onKeepOpen and leaves the window open
    void (*onKeepOpen)() = nullptr;
    bool (*validate)(FormWindow&) = nullptr;   // false keeps the window open after the first button
    std::string status;
    bool picture = false;   // the about box's picture on top
    int width = 420;

    std::vector<std::pair<int, int>> buttonPos;   // x, y of each button
    static constexpr int kButtonW = 96, kButtonH = 24, kMargin = 14;

    int Layout()
    {
        int y = kMargin;
        if (picture) y += 96 + 8;
        y += int(lines.size()) * kLineH + (lines.empty() ? 0 : 8);
        for (Field& f : fields) {
            if (!f.label.empty()) y += kLineH;
            f.x = kMargin;
            f.y = y;
            f.w = width - 2 * kMargin;
            f.h = f.multiline ? 6 * kLineH + 6 : kLineH + 6;
            y += f.h + 8;
        }
        y += kLineH;   // status line
        buttonPos.clear();
        int bx = width - kMargin - int(buttons.size()) * (kButtonW + 8) + 8;
        for (size_t i = 0; i < buttons.size(); ++i) {
            buttonPos.push_back({bx, y});
            bx += kButtonW + 8;
        }
        return y + kButtonH + kMargin;
    }

    void Draw(Canvas& c) override
    {
        c.Fill(0, 0, c.w, c.h, kPaper);
        c.Frame(0, 0, c.w, c.h, kBorder);
        int y = kMargin;
        if (picture) {
            // The about picture: a band of the product's colours with its name.
            for (int v = 0; v < 96; ++v)
                c.Fill(kMargin, y + v, c.w - 2 * kMargin, 1, 0x1E2A44 + (uint32_t(v / 4) << 8) + uint32_t(v));
            c.Text(kMargin + 16, y + 40, "Aurelith Modular", kWhite);
            y += 96 + 8;
        }
        for (const std::string& l : lines) {
            c.Text(kMargin, y, l.c_str(), kInk, (c.w - 2 * kMargin) / kCharW);
            y += kLineH;
        }
        for (size_t i = 0; i < fields.size(); ++i) {
            const Field& f = fields[i];
            if (!f.label.empty()) c.Text(f.x, f.y - kLineH, f.label.c_str(), kInk);
            c.Fill(f.x, f.y, f.w, f.h, kFieldBack);
            c.Frame(f.x, f.y, f.w, f.h, int(i) == focus ? kFocus : kBorder);
            const size_t cols = size_t(std::max(1, (f.w - 8) / kCharW));
            const std::vector<std::string> shown =
                f.multiline ? WrapRows(f.text, cols) : std::vector<std::string>{f.text};
            const int rows = f.multiline ? (f.h - 6) / kLineH : 1;
            // The text from its start; once typed into, its end.
            const int first = f.edited ? std::max(0, int(shown.size()) - rows) : 0;
            for (int r = 0; r < rows && first + r < int(shown.size()); ++r) {
                const std::string& s = shown[size_t(first + r)];
                const size_t from = f.edited && s.size() > cols ? s.size() - cols : 0;
                const size_t count = std::min(s.size() - from, cols);
                const int tx = f.x + 4, ty = f.y + 3 + r * kLineH;
                if (f.selected && count > 0) c.Fill(tx, ty, int(count) * kCharW, kLineH - 2, kHighlight);
                c.Text(tx, ty, s.c_str() + from, f.selected ? kWhite : kInk, int(count));
            }
        }
        if (!status.empty())
            c.Text(kMargin, buttonPos.empty() ? c.h - 40 : buttonPos[0].second - kLineH, status.c_str(), 0xA02020);
        for (size_t i = 0; i < buttons.size(); ++i) {
            const int bx = buttonPos[i].first, by = buttonPos[i].second;
            const bool focused = int(fields.size() + i) == focus;
            c.Fill(bx, by, kButtonW, kButtonH, focused ? kHighlight : 0xD6D3CE);
            c.Frame(bx, by, kButtonW, kButtonH, kBorder);
            const int tw = int(buttons[i].size()) * kCharW;
            c.Text(bx + (kButtonW - tw) / 2, by + (kButtonH - kX11FontHeight) / 2, buttons[i].c_str(),
                   focused ? kWhite : kInk, kButtonW / kCharW);
        }
    }

    void Press(int button)
    {
        if (button < 0 || button >= int(buttons.size())) return;
        if (button == keepOpenButton) {
            if (onKeepOpen) onKeepOpen();
            return;
        }
        if (button == 0 && validate && !validate(*this)) {
            Show();
            return;
        }
        result = button;
        done = true;
    }

    bool Handle(XEvent& e) override
    {
        if (IsDeleteRequest(e)) {
            Press(escapeButton >= 0 ? escapeButton : int(buttons.size()) - 1);
            return true;
        }
        if (!Owns(e)) return false;
        const int count = int(fields.size() + buttons.size());
        if (e.type == ButtonPress && e.xbutton.button == 1) {
            for (size_t i = 0; i < fields.size(); ++i) {
                const Field& f = fields[i];
                if (e.xbutton.x >= f.x && e.xbutton.x < f.x + f.w && e.xbutton.y >= f.y && e.xbutton.y < f.y + f.h)
                    focus = int(i);
            }
            for (size_t i = 0; i < buttons.size(); ++i) {
                const int bx = buttonPos[i].first, by = buttonPos[i].second;
                if (e.xbutton.x >= bx && e.xbutton.x < bx + kButtonW && e.xbutton.y >= by &&
                    e.xbutton.y < by + kButtonH)
                    Press(int(i));
            }
            Show();
        } else if (e.type == KeyPress) {
            char text[8] = {0};
            KeySym sym = 0;
            const int n = XLookupString(&e.xkey, text, sizeof text - 1, &sym, nullptr);
            Field* f = focus < int(fields.size()) ? &fields[size_t(focus)] : nullptr;
            if (sym == XK_Tab || sym == XK_ISO_Left_Tab) {
                if (count > 0) focus = (focus + ((e.xkey.state & ShiftMask) ? count - 1 : 1)) % count;
            } else if (sym == XK_Escape) {
                if (escapeButton >= 0) Press(escapeButton);
            } else if (sym == XK_Return || sym == XK_KP_Enter) {
                if (f && f->multiline) {
                    if (f->selected) f->text.clear(), f->selected = false;
                    if (f->text.size() < f->maxLength) f->text += '\n';
                    f->edited = true;
                } else if (f && f->submitsOnReturn) {
                    Press(0);
                } else if (!f) {
                    Press(focus - int(fields.size()));
                }
                // Return in a single-line text field neither closes nor presses anything.
            } else if (sym == XK_space && !f) {
                Press(focus - int(fields.size()));
            } else if (f && (sym == XK_BackSpace || sym == XK_Delete)) {
                if (f->selected)
                    f->text.clear();
                else if (!f->text.empty())
                    f->text.pop_back();
                f->selected = false;
                f->edited = true;
            } else if (f && n == 1 && text[0] >= 32 && text[0] <= 126) {
                if (f->selected) f->text.clear(), f->selected = false;
                if (f->text.size() < f->maxLength) f->text += text[0];
                f->edited = true;
            }
            Show();
        }
        return true;
    }
};

// Maps a form centred over the view (or the screen) with the keyboard; false when it cannot.
bool MapForm(const DisplayFor& df, FormWindow& form, const char* title)
{
    const int h = form.Layout();
    int x, y;
    df.Centre(form.width, h, &x, &y);
    if (!form.Create(df.d, x, y, form.width, h, title, false, df.Owner())) return false;
    XSync(df.d, False);
    form.Show();
    // The keyboard goes to the form while it is open.
    XSetInputFocus(df.d, form.m_w, RevertToParent, CurrentTime);
    return true;
}

// Runs a form in a loop of its own (a question asked outside the view's handlers, and forms
// without a view); the pressed button's index, -1 when no display or the view went away.
int RunForm(KX11View* view, FormWindow& form, const char* title)
{
    // A view closing on another thread waits for the loop to end and the window to go.
    const KX11View::Inside inside(view && view->Attached() ? view : nullptr);
    if (view && view->Attached() && !inside.entered) return -1;
    DisplayFor df(inside.entered ? view : nullptr);
    if (!df.d) return -1;
    if (!MapForm(df, form, title)) return -1;
    RunModal(df.d, df.view, form);
    if (!form.done) form.result = -1;
    form.Destroy();
    return form.result;
}

// A form shown as a window of the view, served by the view's handlers (no loop of its own):
// `answer` runs once with the pressed button's index, -1 when cancelled by the view's going.
class ViewForm : public KX11Form {
public:
    ViewForm(FormWindow* form, std::function<void(FormWindow&, int)> answer, bool message = false)
        : m_form(form), m_answer(std::move(answer)), m_bMessage(message)
    {
    }
    unsigned long Window() const override { return m_form->m_w; }
    bool Handle(XEvent& e) override
    {
        if (e.type == Expose) {
            if (e.xexpose.count == 0) m_form->Show();
        } else {
            m_form->Handle(e);
        }
        return m_form->done;
    }
    void Finish(bool cancelled) override
    {
        const int pressed = cancelled || !m_form->done ? -1 : m_form->result;
        m_form->Destroy();
        if (m_answer) m_answer(*m_form, pressed);
    }
    void Raise() override
    {
        if (!m_form->m_w) return;
        XMapRaised(m_form->m_d, m_form->m_w);
        XSync(m_form->m_d, False);
        m_form->Show();
        XSetInputFocus(m_form->m_d, m_form->m_w, RevertToParent, CurrentTime);
        XFlush(m_form->m_d);
    }
    void Hide() override
    {
        if (!m_form->m_w) return;
        XUnmapWindow(m_form->m_d, m_form->m_w);
        XFlush(m_form->m_d);
    }
    bool Message() const override { return m_bMessage; }

private:
    std::unique_ptr<FormWindow> m_form;
    std::function<void(FormWindow&, int)> m_answer;
    bool m_bMessage;
};

// Shows the form over an attached view and returns at once (true); false, with nothing shown,
// when the view is not attached or the window cannot be made. A message that only informs waits
// its turn behind a form that is open.
bool ShowViewForm(KX11View* view, std::unique_ptr<FormWindow>& form, const char* title,
                  std::function<void(FormWindow&, int)> answer, bool message = false)
{
    if (!view || !view->Attached()) return false;
    DisplayFor df(view);
    if (!df.d || !MapForm(df, *form, title)) return false;
    ViewForm* shown = new ViewForm(form.release(), std::move(answer), message);
    if (message)
        view->OpenMessage(shown);
    else
        view->OpenForm(shown);
    return true;
}

// The engine's side of a form's answer: 1 OK (its texts written), 0 cancelled.
void AnswerEngine(KX11View* view, int answered)
{
    if (!view) return;
    view->NoteFormAnswer(answered);
    if (view->Editor()) view->Editor()->AnswerForm(answered);
}

// A form with OK and Cancel whose answer the engine waits for: over an attached view shown as a
// window of the view and answered later (kAppDialogPending), else run in a loop of its own and
// answered now. OK writes the fields into the engine's buffers (`copy`: false when they cannot
// be taken, which counts as cancelled).
int AskForm(KX11View* view, FormWindow& form, const char* title, std::function<bool(FormWindow&)> copy)
{
    std::unique_ptr<FormWindow> shown(new FormWindow(form));
    if (ShowViewForm(view, shown, title,
                     [view, copy](FormWindow& f, int pressed) { AnswerEngine(view, pressed == 0 && copy(f) ? 1 : 0); }))
        return kAppDialogPending;
    if (RunForm(view, form, title) != 0) return 0;
    return copy(form) ? 1 : 0;
}

// ---- menus ----

class MenuWindow;
struct MenuSession {
    KX11View* view = nullptr;
    std::vector<std::unique_ptr<MenuWindow>> open;   // open[0] is the top menu
    int chosen = -1;
    bool armed = false;   // a release chooses only after the pointer moved over an item or pressed
    bool finished = false;
};

constexpr int kItemH = 20, kSeparatorH = 7, kMenuPad = 4;

class MenuWindow : public ModalWindow {
public:
    MenuWindow(MenuSession* s, KX11Menu* m) : session(s), menu(m) {}
    MenuSession* session;
    KX11Menu* menu;
    KX11MenuLayout layout;
    int hover = -1;
    int x = 0, y = 0, w = 0, h = 0;

    int ItemAt(int px, int py) const
    {
        for (size_t i = 0; i < layout.items.size(); ++i) {
            const KX11MenuRect& r = layout.items[i];
            if (px >= r.x && px < r.x + r.w && py >= r.y && py < r.y + r.h) return int(i);
        }
        return -1;
    }
    const KX11MenuRect& Rect(int index) const { return layout.items[size_t(index)]; }
    bool Selectable(int i) const
    {
        return i >= 0 && i < int(menu->items.size()) && !menu->items[size_t(i)].separator &&
            menu->items[size_t(i)].enabled;
    }
    void Draw(Canvas& c) override
    {
        c.Fill(0, 0, c.w, c.h, kWhite);
        c.Frame(0, 0, c.w, c.h, kBorder);
        for (size_t i = 0; i < menu->items.size() && i < layout.items.size(); ++i) {
            const KX11MenuItem& it = menu->items[i];
            const KX11MenuRect& r = layout.items[i];
            if (i > 0 && layout.column[i] != layout.column[i - 1])   // a line between columns
                c.Fill(r.x - 1, 2, 1, c.h - 4, 0xC8C8C8);
            if (it.separator) {
                c.Fill(r.x + 2, r.y + kSeparatorH / 2, r.w - 4, 1, 0xC8C8C8);
                continue;
            }
            const bool lit = int(i) == hover && it.enabled;
            if (lit) c.Fill(r.x, r.y, r.w, kItemH, kHighlight);
            const uint32_t ink = !it.enabled ? kGrey : lit ? kWhite : kInk;
            if (it.checked) {   // a tick
                for (int k = 0; k < 4; ++k) c.Fill(r.x + 4 + k, r.y + 9 + k, 2, 2, ink);
                for (int k = 0; k < 7; ++k) c.Fill(r.x + 8 + k, r.y + 12 - k, 2, 2, ink);
            }
            c.Text(r.x + 20, r.y + (kItemH - kX11FontHeight) / 2, it.text.c_str(), ink);
            if (it.submenu) c.Text(r.x + r.w - 14, r.y + (kItemH - kX11FontHeight) / 2, ">", ink);
        }
    }
    bool Handle(XEvent&) override { return true; }
};

void OpenSubmenu(MenuSession& s, size_t level, int index);

void CloseFrom(MenuSession& s, size_t level)
{
    while (s.open.size() > level) s.open.pop_back();
}

// The area menus may cover: the desktop's work area when the window manager names one, else
// the screen.
void MenuArea(Display* d, int* ax, int* ay, int* aw, int* ah)
{
    const int screen = DefaultScreen(d);
    *ax = 0, *ay = 0, *aw = DisplayWidth(d, screen), *ah = DisplayHeight(d, screen);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom workArea = XInternAtom(d, "_NET_WORKAREA", True);
    if (workArea != None &&
        XGetWindowProperty(d, RootWindow(d, screen), workArea, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 32 && count >= 4) {
        const long* v = reinterpret_cast<const long*>(data);
        // Only a work area that lies on the screen and leaves room for a menu is taken.
        if (v[0] >= 0 && v[1] >= 0 && v[2] >= 100 && v[3] >= 100 && v[0] + v[2] <= *aw && v[1] + v[3] <= *ah)
            *ax = int(v[0]), *ay = int(v[1]), *aw = int(v[2]), *ah = int(v[3]);
    }
    if (data) XFree(data);
}

bool OpenMenuWindow(MenuSession& s, KX11Menu* menu, int x, int y, int leftX)
{
    Display* d = s.view->GetDisplay();
    std::unique_ptr<MenuWindow> w(new MenuWindow(&s, menu));
    int ax, ay, aw, ah;
    MenuArea(d, &ax, &ay, &aw, &ah);
    w->layout = X11LayoutMenu(*menu, ah);
    w->w = w->layout.w, w->h = w->layout.h;
    X11PlaceMenu(&x, &y, w->w, w->h, ax, ay, aw, ah, leftX);
    w->x = x, w->y = y;
    if (!w->Create(d, x, y, w->w, w->h, "menu", true, 0)) return false;
    w->Show();
    s.open.push_back(std::move(w));
    return true;
}

void OpenSubmenu(MenuSession& s, size_t level, int index)
{
    MenuWindow* parent = s.open[level].get();
    KX11Menu* sub = static_cast<KX11Menu*>(parent->menu->items[size_t(index)].submenu);
    CloseFrom(s, level + 1);
    const KX11MenuRect& r = parent->Rect(index);
    if (sub && !sub->items.empty()) OpenMenuWindow(s, sub, parent->x + r.x + r.w, parent->y + r.y, parent->x + r.x);
}

// The menu window under a root point, or -1.
int LevelAt(MenuSession& s, int rx, int ry)
{
    for (int i = int(s.open.size()) - 1; i >= 0; --i) {
        const MenuWindow* m = s.open[size_t(i)].get();
        if (rx >= m->x && rx < m->x + m->w && ry >= m->y && ry < m->y + m->h) return i;
    }
    return -1;
}

void Choose(MenuSession& s, MenuWindow* m, int index, unsigned state)
{
    const KX11MenuItem& it = m->menu->items[size_t(index)];
    if (it.separator || !it.enabled || it.submenu) return;
    // The modifiers held while choosing reach the engine with the choice.
    if (s.view->Editor()) s.view->Editor()->SetModifiers(KX11View::ModifierWord(state));
    s.chosen = it.id;
    s.finished = true;
}

void MoveHover(MenuWindow* m, int step)
{
    const int n = int(m->menu->items.size());
    if (n == 0) return;
    int i = m->hover;
    for (int k = 0; k < n; ++k) {
        i = i < 0 ? (step > 0 ? 0 : n - 1) : (i + step + n) % n;
        if (m->Selectable(i)) {
            m->hover = i;
            return;
        }
    }
}

// Left and right step between the columns of a tall menu: to the selectable item of the next
// column nearest the hovered row. False when there is no such column.
bool MoveColumn(MenuWindow* m, int step)
{
    if (m->hover < 0 || m->layout.columns < 2) return false;
    const int column = m->layout.column[size_t(m->hover)] + step;
    if (column < 0 || column >= m->layout.columns) return false;
    const int rowY = m->Rect(m->hover).y;
    int best = -1, bestDistance = 0;
    for (int i = 0; i < int(m->menu->items.size()); ++i) {
        if (m->layout.column[size_t(i)] != column || !m->Selectable(i)) continue;
        const int distance = std::abs(m->Rect(i).y - rowY);
        if (best < 0 || distance < bestDistance) best = i, bestDistance = distance;
    }
    if (best < 0) return false;
    m->hover = best;
    return true;
}

// The session's own loop: every event of the display goes through here while the menu is up.
class MenuLoop : public ModalWindow {
public:
    explicit MenuLoop(MenuSession* s) : session(s) {}
    MenuSession* session;
    void Draw(Canvas&) override {}
    bool Handle(XEvent& e) override
    {
        MenuSession& s = *session;
        switch (e.type) {
        case MotionNotify: {
            const int level = LevelAt(s, e.xmotion.x_root, e.xmotion.y_root);
            if (level < 0) break;
            MenuWindow* m = s.open[size_t(level)].get();
            const int item = m->ItemAt(e.xmotion.x_root - m->x, e.xmotion.y_root - m->y);
            if (item != m->hover) {
                m->hover = m->Selectable(item) ? item : -1;
                if (m->hover >= 0) s.armed = true;
                if (m->hover >= 0 && m->menu->items[size_t(m->hover)].submenu)
                    OpenSubmenu(s, size_t(level), m->hover);
                else
                    CloseFrom(s, size_t(level) + 1);
                m->Show();
            }
            break;
        }
        case ButtonPress: {
            const int level = LevelAt(s, e.xbutton.x_root, e.xbutton.y_root);
            if (level < 0) {
                s.finished = true;   // a click outside dismisses the menu
            } else {
                s.armed = true;
            }
            break;
        }
        case ButtonRelease: {
            const int level = LevelAt(s, e.xbutton.x_root, e.xbutton.y_root);
            if (level < 0 || !s.armed) break;
            MenuWindow* m = s.open[size_t(level)].get();
            const int item = m->ItemAt(e.xbutton.x_root - m->x, e.xbutton.y_root - m->y);
            if (m->Selectable(item)) Choose(s, m, item, e.xbutton.state);
            break;
        }
        case KeyPress: {
            KeySym sym = XLookupKeysym(&e.xkey, 0);
            MenuWindow* m = s.open.back().get();
            if (sym == XK_Escape) {
                if (s.open.size() > 1)
                    CloseFrom(s, s.open.size() - 1);
                else
                    s.finished = true;
            } else if (sym == XK_Down || sym == XK_Up) {
                MoveHover(m, sym == XK_Down ? 1 : -1);
                m->Show();
            } else if (sym == XK_Left) {
                if (MoveColumn(m, -1))
                    m->Show();
                else if (s.open.size() > 1)
                    CloseFrom(s, s.open.size() - 1);
            } else if (sym == XK_Right && !(m->hover >= 0 && m->menu->items[size_t(m->hover)].submenu)) {
                if (MoveColumn(m, 1)) m->Show();
            } else if (sym == XK_Right || sym == XK_Return || sym == XK_KP_Enter || sym == XK_space) {
                if (m->hover >= 0 && m->menu->items[size_t(m->hover)].submenu) {
                    OpenSubmenu(s, s.open.size() - 1, m->hover);
                    if (s.open.back().get() != m) {
                        MoveHover(s.open.back().get(), 1);
                        s.open.back()->Show();
                    }
                } else if (sym != XK_Right && m->hover >= 0) {
                    Choose(s, m, m->hover, e.xkey.state);
                }
            }
            break;
        }
        case Expose:
            if (e.xexpose.count == 0)
                for (auto& w : s.open)
                    if (w->Owns(e)) w->Show();
            break;
        default: return false;
        }
        done = s.finished;
        return true;
    }
};

// A copy of a menu and its submenus as they are when shown (at most 8 levels): the engine may
// change or free its own menus while the copy is open.
struct MenuCopy {
    std::vector<std::unique_ptr<KX11Menu>> menus;   // menus[0] is the top menu
    KX11Menu* Copy(const KX11Menu* from, int depth)
    {
        menus.emplace_back(new KX11Menu(*from));
        KX11Menu* to = menus.back().get();
        for (KX11MenuItem& it : to->items)
            if (it.submenu)
                it.submenu = depth < 8 ? Copy(static_cast<const KX11Menu*>(it.submenu), depth + 1) : nullptr;
        return to;
    }
};

// A popup menu as a window of the view, served by the view's handlers: the pointer and the
// keyboard are the menu's while it is open; the choice (or -1) goes to the editor when it ends.
class MenuForm : public KX11Form {
public:
    MenuForm(KX11View* view, const KX11Menu* menu) : m_loop(&m_session)
    {
        m_session.view = view;
        m_menu = m_copy.Copy(menu, 0);
    }
    ~MenuForm() override { Release(); }
    // Opens the top menu at the screen point and takes the pointer and the keyboard; false when
    // the window cannot be made.
    bool Open(int x, int y)
    {
        Display* d = m_session.view->GetDisplay();
        if (!OpenMenuWindow(m_session, m_menu, x, y, x)) return false;
        const ::Window grab = m_session.open[0]->m_w;
        XSync(d, False);
        // A window manager may hold the pointer a moment after a click: a few short tries, within
        // the 50 ms the host's loop may wait for them.
        for (int i = 0; i < 10 && !(m_bPointer && m_bKeyboard); ++i) {
            if (!m_bPointer)
                m_bPointer = XGrabPointer(d, grab, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                          GrabModeAsync, GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
            if (!m_bKeyboard)
                m_bKeyboard = XGrabKeyboard(d, grab, True, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
            if (!(m_bPointer && m_bKeyboard)) {
                timespec t = {0, 5000000};
                nanosleep(&t, nullptr);
            }
        }
        XFlush(d);
        return true;
    }
    unsigned long Window() const override { return m_session.open.empty() ? 0 : m_session.open[0]->m_w; }
    bool Owns(const XEvent& e) const override
    {
        if (e.type == MotionNotify || e.type == ButtonPress || e.type == ButtonRelease || e.type == KeyPress ||
            e.type == KeyRelease)
            return true;
        for (const auto& w : m_session.open)
            if (w->Owns(e)) return true;
        return false;
    }
    bool Handle(XEvent& e) override
    {
        m_loop.Handle(e);
        return m_session.finished;
    }
    void Finish(bool cancelled) override
    {
        Release();
        KX11View* view = m_session.view;
        const int chosen = cancelled ? -1 : m_session.chosen;
        view->NoteChoice(chosen);
        if (view->Editor()) view->Editor()->AnswerChoice(chosen);
    }
    void Raise() override {}

private:
    // The grabs and the windows go, whichever way the menu ends.
    void Release()
    {
        Display* d = m_session.view->GetDisplay();
        if (!d) return;
        if (m_bPointer) XUngrabPointer(d, CurrentTime);
        if (m_bKeyboard) XUngrabKeyboard(d, CurrentTime);
        m_bPointer = m_bKeyboard = false;
        CloseFrom(m_session, 0);
        XFlush(d);
    }

    MenuCopy m_copy;
    KX11Menu* m_menu = nullptr;
    MenuSession m_session;
    MenuLoop m_loop;
    bool m_bPointer = false, m_bKeyboard = false;
};

std::string CopyText(const char* s)
{
    return s ? std::string(s) : std::string();
}

// The file types of a list (terminated strings ended by an empty one), at most 64.
std::vector<std::string> TypeList(const char* types)
{
    std::vector<std::string> out;
    for (int i = 0; types && *types && i < 64; ++i) {
        const size_t n = strnlen(types, 256);
        out.emplace_back(types, n);
        types += n + 1;
    }
    return out;
}

// The folder of a path: the path itself when it is one, else what comes before its last '/'.
std::string DirectoryOf(const std::string& path)
{
    struct stat st;
    if (!path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return path;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void OpenHomePage()
{
    // The update service's opener: no shell, a short wait, the opener reaped later.
    UpdateOpenUrlWithXdg(kX11HomePage);
}

}   // namespace

void X11SetEdition(KX11Edition edition)
{
    g_edition = edition;
}

bool X11CopyResult(char* out, size_t size, const std::string& text, bool asciiOnly)
{
    if (!out || size == 0) return false;
    if (asciiOnly)
        for (unsigned char c : text)
            if (c < 32 || c > 126) return false;
    size_t n = std::min(text.size(), size - 1);
    // Never cut inside a UTF-8 sequence.
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(out, text.data(), n);
    out[n] = 0;
    return true;
}

std::string X11Vst3AboutTitle(const char* title)
{
    const std::string t = CopyText(title);
    const size_t nl = t.find('\n');
    if (nl == std::string::npos) return t;
    const size_t comma = t.find(',', nl + 1);
    if (comma == std::string::npos) return t;
    char out[1024];
    std::snprintf(out, sizeof out, "%s\nVST%s-Plugin%s", t.substr(0, nl).c_str(), "3", t.substr(comma).c_str());
    return out;
}

// ---- the progress window of a bank download ----

// "Installing Bank..." and a bar of the fraction received, in a small titled window centred on
// the view, kept above it. It is redrawn whole at every step of the download.
class ProgressWindow : public ModalWindow {
public:
    static constexpr int kWidth = 400, kHeight = 100;
    ~ProgressWindow() override
    {
        Destroy();
        if (ownDisplay) XCloseDisplay(ownDisplay);
    }
    bool Handle(XEvent&) override { return false; }
    void Draw(Canvas& c) override
    {
        c.Fill(0, 0, c.w, c.h, kPaper);
        c.Text(20, 24, text.c_str(), kInk, 45);
        // The bar: 360 x 16 with its top 54 pixels down (30 above the bottom edge).
        c.Fill(20, 54, 360, 16, kWhite);
        c.Frame(20, 54, 360, 16, kBorder);
        const double f = std::min(1.0, std::max(0.0, fraction));
        c.Fill(21, 55, int(358 * f + 0.5), 14, kHighlight);
    }
    std::string text;
    double fraction = 0;
    Display* ownDisplay = nullptr;
};

void* X11ProgressOpen(const char* text)
{
    KX11View* view = KX11View::Current();
    std::unique_ptr<ProgressWindow> w(new (std::nothrow) ProgressWindow);
    if (!w) return nullptr;
    Display* d = view && view->Attached() ? view->GetDisplay() : nullptr;
    if (!d) d = w->ownDisplay = XOpenDisplay(nullptr);
    if (!d) return nullptr;
    w->text = CopyText(text);
    const int screen = DefaultScreen(d);
    int x = DisplayWidth(d, screen) / 2 - ProgressWindow::kWidth / 2;
    int y = DisplayHeight(d, screen) / 2 - ProgressWindow::kHeight / 2;
    unsigned long owner = 0;
    if (d == (view ? view->GetDisplay() : nullptr)) {
        ::Window child;
        int rx = 0, ry = 0;
        XTranslateCoordinates(d, view->ViewWindow(), RootWindow(d, screen), 0, 0, &rx, &ry, &child);
        x = std::max(0, rx + view->Width() / 2 - ProgressWindow::kWidth / 2);
        y = std::max(0, ry + view->Height() / 2 - ProgressWindow::kHeight / 2);
        owner = TopLevelOf(d, view->ParentWindow());
    }
    if (!w->Create(d, x, y, ProgressWindow::kWidth, ProgressWindow::kHeight, "Aurelith", false, owner)) return nullptr;
    // Kept above the host's windows while it is open.
    Atom state = XInternAtom(d, "_NET_WM_STATE", False), above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
    XChangeProperty(d, w->m_w, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&above), 1);
    XSync(d, False);
    w->Show();
    return w.release();
}

void X11ProgressSet(void* window, double fraction)
{
    auto* w = static_cast<ProgressWindow*>(window);
    if (!w) return;
    w->fraction = fraction;
    w->Show();
}

void X11ProgressClose(void* window)
{
    delete static_cast<ProgressWindow*>(window);
}

void X11UpdateWait(bool (*done)(void*), void* context)
{
    KX11View* view = KX11View::Current();
    if (!done) return;
    if (!view || !view->Attached()) {
        while (!done(context)) poll(nullptr, 0, 20);
        return;
    }
    const KX11View::Inside inside(view);
    if (!inside.entered) return;
    Display* d = view->GetDisplay();
    const int fd = ConnectionNumber(d);
    int64_t lastIdle = NowMs();
    while (!done(context) && view->Attached()) {
        while (XPending(d) && view->Attached()) {
            XEvent e;
            XNextEvent(d, &e);
            view->HandleEvent(e, true);
        }
        if (!view->Attached()) break;
        view->FlushDirty();
        if (NowMs() - lastIdle >= kIdleMs) {
            view->IdleNow();
            lastIdle = NowMs();
        }
        // The check's thread gives no signal here: looked at again after a short wait.
        pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, 20);
    }
}

unsigned long X11ProgressWindowId(void* window)
{
    return window ? static_cast<ProgressWindow*>(window)->m_w : 0;
}

void X11InstallServices(IPluginEditor* e)
{
    if (!e) return;
    e->SetAppInvalidateCallback(AppInvalidateCallback);
    e->SetAppCreateMenu(AppCreateMenu);
    e->SetAppDestroyMenu(AppDestroyMenu);
    e->SetAppAddMenuItem(AppAddMenuItem);
    e->SetAppShowMenu(AppShowMenu);
    e->SetAppAddMenu(AppAddMenu);
    e->SetAppClientToScreen(AppClientToScreen);
    e->SetAppScreenToClient(AppScreenToClient);
    e->SetAppSetMenuItem(AppSetMenuItem);
    e->SetAppClearMenu(AppClearMenu);
    e->SetAppAlert(AppAlert);
    e->SetAppShowCursor(AppShowCursor);
    e->SetAppOpenFileDialog(AppOpenFileDialog);
    e->SetAppSaveFileDialog(AppSaveFileDialog);
    e->SetAppAboutDialog(AppAboutDialog);
    e->SetAppDialogGetString(AppDialogGetString);
    e->SetAppDialogProperties(AppDialogProperties);
    e->SetAppDialogSize(AppDialogSize);
    e->SetAppUpdateCheck(AppUpdateCheck);
    e->SetAppBankInstall(AppBankInstall);
    KUpdateServices services;
    services.alert = AppAlert;
    services.openUrl = UpdateOpenUrlWithXdg;
    services.progressOpen = X11ProgressOpen;
    services.progressSet = X11ProgressSet;
    services.progressClose = X11ProgressClose;
    services.wait = X11UpdateWait;
    services.ask = X11UpdateAsk;
    services.served = X11UpdateServed;
    UpdateSetServices(services);
    e->SetAppResize(AppResize);
    e->SetAppGetPixelSize(AppGetPixelSize);
}

void AppInvalidateCallback(void* view, int x, int y, int w, int h)
{
    if (KX11View* v = ViewOf(view)) v->Invalidate(x, y, w, h);
}

KX11MenuLayout X11LayoutMenu(const KX11Menu& menu, int maxHeight)
{
    KX11MenuLayout out;
    const size_t n = menu.items.size();
    out.items.resize(n);
    out.column.resize(n);
    // Items of a column run from kMenuPad down to at most maxHeight - kMenuPad.
    const int limit = std::max(kItemH, maxHeight - 2 * kMenuPad);
    std::vector<int> widths(1, 4);
    int column = 0, top = 0, tallest = 0;
    for (size_t i = 0; i < n; ++i) {
        const KX11MenuItem& it = menu.items[i];
        const int ih = it.separator ? kSeparatorH : kItemH;
        if (top > 0 && top + ih > limit) {   // a new column
            ++column, top = 0;
            widths.push_back(4);
        }
        out.items[i].y = kMenuPad + top;
        out.items[i].h = ih;
        out.column[i] = column;
        if (!it.separator) widths[size_t(column)] = std::max(widths[size_t(column)], int(it.text.size()));
        top += ih;
        tallest = std::max(tallest, top);
    }
    // Every column as wide as its longest text, with room for the tick and the submenu mark.
    std::vector<int> left(widths.size());
    int x = 2;
    for (size_t c = 0; c < widths.size(); ++c) {
        left[c] = x;
        widths[c] = widths[c] * kCharW + 44;
        x += widths[c] + 1;
    }
    for (size_t i = 0; i < n; ++i) {
        out.items[i].x = left[size_t(out.column[i])];
        out.items[i].w = widths[size_t(out.column[i])];
    }
    out.columns = int(widths.size());
    out.w = x + 1;
    out.h = std::max(tallest, 4) + 2 * kMenuPad;
    return out;
}

void X11PlaceMenu(int* x, int* y, int w, int h, int ax, int ay, int aw, int ah, int leftX)
{
    if (*x + w > ax + aw) *x = leftX - w >= ax ? leftX - w : ax + aw - w;
    if (*y + h > ay + ah) *y = ay + ah - h;
    *x = std::max(*x, ax);
    *y = std::max(*y, ay);
}

void* AppCreateMenu()
{
    return new (std::nothrow) KX11Menu;
}

void AppDestroyMenu(void* menu)
{
    delete static_cast<KX11Menu*>(menu);
}

void AppAddMenuItem(void* menu, const char* text, int id)
{
    KX11Menu* m = static_cast<KX11Menu*>(menu);
    if (!m) return;
    KX11MenuItem it;
    it.text = CopyText(text);
    it.id = id;
    it.separator = it.text == "-";
    m->items.push_back(it);
}

void AppAddMenu(void* menu, const char* text, void* submenu)
{
    KX11Menu* m = static_cast<KX11Menu*>(menu);
    if (!m) return;
    KX11MenuItem it;
    it.text = CopyText(text);
    it.submenu = submenu;
    m->items.push_back(it);
}

void AppSetMenuItem(void* menu, int index, int state)
{
    KX11Menu* m = static_cast<KX11Menu*>(menu);
    if (!m || index < 0 || index >= int(m->items.size())) return;
    KX11MenuItem& it = m->items[size_t(index)];
    switch (state) {
    case kMenuDisabled: it.enabled = false; break;
    case kMenuEnabled: it.enabled = true; break;
    case kMenuChecked: it.checked = true; break;
    case kMenuUnchecked: it.checked = false; break;
    default: break;
    }
}

void AppClearMenu(void* menu)
{
    if (KX11Menu* m = static_cast<KX11Menu*>(menu)) m->items.clear();
}

int AppShowMenu(int x, int y, void* menu, void* view)
{
    KX11View* v = ViewOf(view);
    KX11Menu* m = static_cast<KX11Menu*>(menu);
    if (!v || !v->Attached() || !m || m->items.empty()) return -1;
    // A view closing on another thread waits until the menu is open (and then ends it).
    const KX11View::Inside inside(v);
    if (!inside.entered) return -1;
    // One at a time: a menu asked while a form or menu is open is refused.
    if (v->FormOpen()) return -1;
    v->Editor()->SetModifiers(0);
    std::unique_ptr<MenuForm> form(new (std::nothrow) MenuForm(v, m));
    if (!form || !form->Open(x, y)) return -1;
    v->OpenForm(form.release());
    return kAppDialogPending;
}

void AppClientToScreen(int* x, int* y, void* view)
{
    KX11View* v = ViewOf(view);
    if (!v || !v->Attached() || !x || !y) return;
    Display* d = v->GetDisplay();
    ::Window child;
    int rx = *x, ry = v->Height() - *y;
    XTranslateCoordinates(d, v->ViewWindow(), DefaultRootWindow(d), *x, v->Height() - *y, &rx, &ry, &child);
    *x = rx;
    *y = ry;
}

void AppScreenToClient(int* x, int* y, void* view)
{
    KX11View* v = ViewOf(view);
    if (!v || !v->Attached() || !x || !y) return;
    Display* d = v->GetDisplay();
    ::Window child;
    int vx = *x, vy = *y;
    XTranslateCoordinates(d, DefaultRootWindow(d), v->ViewWindow(), *x, *y, &vx, &vy, &child);
    *x = vx;
    *y = v->Height() - vy;
}

void AppShowCursor(int mode, void* view)
{
    if (KX11View* v = ViewOf(view)) v->SetCursorMode(mode);
}

namespace {

// A message box's window: the title, a blank line and the text over the buttons (at most 8, "OK"
// when none); Return presses the first, Escape the last.
FormWindow AlertForm(const char* title, const char* text, const char** buttons)
{
    FormWindow form;
    form.lines = SplitLines(CopyText(title));
    form.lines.push_back("");
    for (const std::string& l : SplitLines(CopyText(text))) form.lines.push_back(l);
    for (int i = 0; buttons && buttons[i] && i < 8; ++i) form.buttons.push_back(buttons[i]);
    if (form.buttons.empty()) form.buttons.push_back("OK");
    size_t widest = 0;
    for (const std::string& l : form.lines) widest = std::max(widest, l.size());
    form.width = std::min(900, std::max(360, int(widest) * kCharW + 2 * FormWindow::kMargin));
    form.focus = 0;   // the first button
    form.escapeButton = int(form.buttons.size()) - 1;
    return form;
}

}   // namespace

int X11UpdateAsk(const char* title, const char* text, const char** buttons, void (*answered)(int, void*), void* context)
{
    // Asked from the editor's idle inside a handler of the view: a window of the view, waiting
    // its turn behind what is open, answered through `answered` (-1 when the view closes or is
    // hidden first). The host's loop goes on meanwhile.
    KX11View* active = KX11View::Active();
    if (active && active->Attached() && answered) {
        std::unique_ptr<FormWindow> shown(new FormWindow(AlertForm(title, text, buttons)));
        if (ShowViewForm(
                active, shown, CopyText(title).c_str(),
                [answered, context](FormWindow&, int pressed) { answered(pressed < 0 ? -1 : 1000 + pressed, context); },
                true))
            return kUpdateAskPending;
    }
    return AppAlert(title, text, buttons, 0);
}

bool X11UpdateServed()
{
    return KX11View::Active() != nullptr;
}

int AppAlert(const char* title, const char* text, const char** buttons, int style)
{
    // A view closing (on any thread) shows nothing more: the last (cautious) button counts.
    KX11View* active = KX11View::Active();
    if (KX11View* closing = active ? active : KX11View::Current(); closing && closing->Cancelled()) {
        int count = 0;
        while (buttons && buttons[count] && count < 8) ++count;
        return 1000 + (count > 0 ? count - 1 : 0);
    }
    FormWindow form = AlertForm(title, text, buttons);
    // Over the view whose handler asks (else the last one opened), served by its handlers: a
    // message that only informs is answered at once and waits its turn behind an open form; a
    // question whose command goes on from the answer is answered through the editor. Neither
    // holds the host's loop.
    KX11View* v = active ? active : KX11View::Current();
    const std::string shownTitle = CopyText(title);
    if (form.buttons.size() == 1) {
        std::unique_ptr<FormWindow> shown(new FormWindow(form));
        if (ShowViewForm(v, shown, shownTitle.c_str(), nullptr, true)) return 1000;
    } else if ((style & kAppAlertMayPend) && active) {
        std::unique_ptr<FormWindow> shown(new FormWindow(form));
        if (ShowViewForm(active, shown, shownTitle.c_str(), [active](FormWindow&, int pressed) {
                const int choice = pressed < 0 ? -1 : 1000 + pressed;
                active->NoteChoice(choice);
                if (active->Editor()) active->Editor()->AnswerChoice(choice);
            }))
            return kAppDialogPending;
    }
    const int pressed = RunForm(v, form, shownTitle.c_str());
    if (pressed < 0) {
        // No display: the message goes to standard error and the last (cautious) button counts.
        std::fprintf(stderr, "%s: %s\n", title ? title : "", text ? text : "");
        return 1000 + int(form.buttons.size()) - 1;
    }
    return 1000 + pressed;
}

namespace {

// A chooser answered inside the call (no view to serve it): the wait is a plain poll.
bool WaitForChooser(void*, int fd, int timeoutMs)
{
    pollfd p = {fd, POLLIN, 0};
    poll(&p, fd >= 0 ? 1 : 0, timeoutMs < 0 ? kIdleMs : timeoutMs);
    return true;
}

// The desktop's chooser for a file dialog. Over an attached view it is watched by the view's
// handlers on the host's run loop and answers later (kAppDialogPending); when the desktop has
// none, the engine's own panel, which the view's handlers serve too (kAppFileDialogServedPanel).
// Without a view: 1 chosen (path set), 0 cancelled, or kAppFileDialogOwnPanel.
int DesktopDialog(KFileRequest& request, char* path)
{
    KX11View* view = KX11View::Serving();
    if (view && view->Attached()) {
        request.parentXid = view->ViewWindow();
        std::unique_ptr<KChooserTask> chooser = StartDesktopChooser(request);
        if (!chooser) return kAppFileDialogServedPanel;
        view->OpenChooser(std::move(chooser));
        return kAppDialogPending;
    }
    std::string chosen;
    const KFileAnswer a = DesktopChooseFile(request, &chosen, WaitForChooser, nullptr);
    if (a == kFileUnavailable) return kAppFileDialogOwnPanel;
    if (a == kFileCancelled) return 0;
    // A name the buffer cannot hold whole is refused rather than cut into another name.
    if (chosen.size() >= size_t(kAppPathSize)) return 0;
    return X11CopyResult(path, kAppPathSize, chosen, true) ? 1 : 0;
}

std::string StartFolder(const char* path)
{
    std::string folder = DirectoryOf(std::string(path, strnlen(path, kAppPathSize)));
    if (folder.empty() || folder[0] != '/') return std::string();
    return folder;
}

}   // namespace

int AppOpenFileDialog(char* path, char* types, const char*, const char* title)
{
    // The engine's own panel is served by the view's handlers: no turn of a loop of ours. (An
    // engine that still turns one ends its panel here.)
    if (!path) return kAppFileDialogOwnPanel;
    KFileRequest request;
    request.title = title ? title : "Open";
    request.types = TypeList(types);
    request.folder = StartFolder(path);
    return DesktopDialog(request, path);
}

int AppSaveFileDialog(char* path, char* fileName, const char* defaultExt, const char* title)
{
    if (!path) return kAppFileDialogOwnPanel;
    KFileRequest request;
    request.save = true;
    request.title = title ? title : "Save";
    if (defaultExt && *defaultExt) request.types.push_back(std::string(defaultExt, strnlen(defaultExt, 16)));
    request.folder = StartFolder(path);
    if (fileName) request.name = std::string(fileName, strnlen(fileName, kAppPathSize));
    // Only a name is proposed, never a path of its own: the folder is the start folder.
    const size_t slash = request.name.rfind('/');
    if (slash != std::string::npos) request.name.erase(0, slash + 1);
    return DesktopDialog(request, path);
}

void AppAboutDialog(const char* title, const char* details, const char* text, const char* notice, void* view)
{
    FormWindow form;
    form.picture = true;
    std::string t = CopyText(title);
    std::string n = CopyText(notice);
    if (g_edition == kX11EditionVst3) {
        t = X11Vst3AboutTitle(title);
        char joined[256];
        std::snprintf(joined, sizeof joined, "%s\n%s", "VST Plug-In Technology by Steinberg.",
                      "VST is a trademark of Steinberg Soft- und Hardware GmbH.");
        n = joined;
    }
    for (const std::string& l : SplitLines(t)) form.lines.push_back(l);
    for (const char* part : {details, text})
        for (const std::string& l : SplitLines(CopyText(part))) form.lines.push_back(l);
    for (const std::string& l : SplitLines(n)) form.lines.push_back(l);
    form.buttons = {"OK", "Home Page"};
    form.escapeButton = 0;
    form.keepOpenButton = 1;
    form.onKeepOpen = OpenHomePage;
    form.width = 480;
    // Nothing waits for its answer: over a view it just stays open until OK.
    std::unique_ptr<FormWindow> shown(new FormWindow(form));
    if (!ShowViewForm(ViewOf(view), shown, "About Aurelith Modular", nullptr))
        RunForm(ViewOf(view), form, "About Aurelith Modular");
}

int AppDialogGetString(const char* title, const char* prompt, char* text, void* view)
{
    if (!text) return 0;
    FormWindow form;
    Field f;
    f.label = CopyText(prompt);
    f.text = std::string(text, strnlen(text, kAppTextSize));
    f.maxLength = kAppTextSize - 1;
    f.selected = true;
    form.fields.push_back(f);
    form.buttons = {"OK", "Cancel"};
    form.escapeButton = 1;
    return AskForm(ViewOf(view), form, title ? title : "",
                   [text](FormWindow& f) { return X11CopyResult(text, kAppTextSize, f.fields[0].text, false); });
}

int AppDialogProperties(char* name, char* author, char* description, void* view)
{
    if (!name || !author || !description) return 0;
    FormWindow form;
    Field n, a, d;
    n.label = "Name:";
    n.text = std::string(name, strnlen(name, kAppNameSize));
    n.maxLength = kAppNameSize - 1;
    n.selected = true;
    a.label = "Author:";
    a.text = std::string(author, strnlen(author, kAppAuthorSize));
    a.maxLength = kAppAuthorSize - 1;
    d.label = "Description:";
    d.text = std::string(description, strnlen(description, kAppDescriptionSize));
    d.maxLength = kAppDescriptionSize - 1;
    d.multiline = true;
    form.fields = {n, a, d};
    form.buttons = {"OK", "Cancel"};
    form.escapeButton = 1;
    form.width = 480;
    return AskForm(ViewOf(view), form, "Properties", [name, author, description](FormWindow& f) {
        X11CopyResult(name, kAppNameSize, f.fields[0].text, false);
        X11CopyResult(author, kAppAuthorSize, f.fields[1].text, false);
        X11CopyResult(description, kAppDescriptionSize, f.fields[2].text, false);
        return true;
    });
}

int AppDialogSize(char* width, char* height, const char*, void* view)
{
    if (!width || !height) return 0;
    FormWindow form;
    Field w, h;
    w.label = "Width:";
    w.text = std::string(width, strnlen(width, kAppTextSize));
    w.maxLength = kAppTextSize - 1;
    w.selected = true;
    h.label = "Height:";
    h.text = std::string(height, strnlen(height, kAppTextSize));
    h.maxLength = kAppTextSize - 1;
    form.fields = {w, h};
    form.buttons = {"OK", "Cancel"};
    form.escapeButton = 1;
    form.width = 320;
    return AskForm(ViewOf(view), form, "Size", [width, height](FormWindow& f) {
        X11CopyResult(width, kAppTextSize, f.fields[0].text, false);
        X11CopyResult(height, kAppTextSize, f.fields[1].text, false);
        return true;
    });
}

int AppResize(int width, int height, int scale, void* view)
{
    KX11View* v = ViewOf(view);
    return v ? v->Resize(width, height, scale) : 0;
}

int AppGetPixelSize(int, void*)
{
    return 1;
}
