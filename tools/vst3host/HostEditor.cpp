/*
 * Shows a plug-in's editor view in an X11 window, once per attach round, and fills a report on how
 * it behaved. RunEditor gives each round a new view and a new HostFrame, whose function tables
 * receive the plug-in's resize, descriptor and timer requests. Resizes go to the window, and
 * registrations go to one run loop shared by the rounds. Audio, XTest input, the attached callback
 * and the screenshot belong to the last round, while key events are sent in every round. A
 * completed round removes the view, clears its frame and then drops both references.
 */
#include "HostEditor.h"

#include "travesty/view.h"

#include <cstring>

namespace v3host {

namespace {

// The plug frame with the run loop: one object, two interface faces. A plug-in may keep the
// run loop beyond the editor (as its own timer's loop, until terminate): its registrations go
// to the loop itself, the host's one loop, which outlives the editor's window.
class HostFrame : public HostObject {
public:
    explicit HostFrame(hostcommon::X11EditorHost* host);
    v3_plugin_frame** frame() { return reinterpret_cast<v3_plugin_frame**>(&m_frame); }
    v3_run_loop** loop() { return reinterpret_cast<v3_run_loop**>(&m_loop); }
    hostcommon::X11EditorHost* host;
    // Taken once at construction, so the host must have been given its loop before a frame is
    // made.
    hostcommon::RunLoop* runLoop;
    int resizeCalls = 0;

private:
    // The address of a face serves as the interface pointer, so the table pointer has to stay its
    // first member.
    Face<HostFrame> m_frame;
    Face<HostFrame> m_loop;
};

// Both faces have the same type, so one cast finds the owner whichever interface the call came
// through. That lets the two tables share the query and reference functions.
HostFrame* FrameOf(void* self)
{
    return static_cast<Face<HostFrame>*>(self)->owner;
}

// Either face answers for both interfaces. The base interface always yields the frame face, so
// identity comparisons agree, and each successful query adds a reference that the caller must
// drop.
v3_result V3_API FrameQuery(void* self, const v3_tuid iid, void** obj)
{
    if (!obj) return V3_INVALID_ARG;
    HostFrame* f = FrameOf(self);
    if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_frame_iid)) {
        f->ref();
        *obj = f->frame();
        return V3_OK;
    }
    if (v3_tuid_match(iid, v3_run_loop_iid)) {
        f->ref();
        *obj = f->loop();
        return V3_OK;
    }
    *obj = nullptr;
    return V3_NO_INTERFACE;
}
uint32_t V3_API FrameRef(void* self)
{
    return FrameOf(self)->ref();
}
uint32_t V3_API FrameUnref(void* self)
{
    return FrameOf(self)->unref();
}

v3_result V3_API ResizeView(void* self, v3_plugin_view** view, v3_view_rect* rect)
{
    HostFrame* f = FrameOf(self);
    if (!view || !rect) return V3_INVALID_ARG;
    ++f->resizeCalls;
    // The rectangle holds edges, not a size: left 10 and right 410 make a window 400 wide. The
    // window changes first, then the view is told within the same call.
    f->host->resize(rect->right - rect->left, rect->bottom - rect->top);
    Call(view)->on_size(view, rect);
    return V3_OK;
}

// The handler pointer is both the callback target and the key for removal. No reference is taken
// on it, so the plug-in must keep it alive until it unregisters it.
v3_result V3_API RegisterHandler(void* self, v3_event_handler** handler, int fd)
{
    if (!handler) return V3_INVALID_ARG;
    FrameOf(self)->runLoop->addFd(
        fd, [handler, fd]() { v3_cpp_obj(handler)->on_fd_is_set(handler, fd); }, handler);
    return V3_OK;
}
v3_result V3_API UnregisterHandler(void* self, v3_event_handler** handler)
{
    FrameOf(self)->runLoop->remove(handler);
    return V3_OK;
}
v3_result V3_API RegisterTimer(void* self, v3_timer_handler** handler, uint64_t ms)
{
    if (!handler) return V3_INVALID_ARG;
    FrameOf(self)->runLoop->addTimer(
        uint32_t(ms), [handler]() { v3_cpp_obj(handler)->on_timer(handler); }, handler);
    return V3_OK;
}
v3_result V3_API UnregisterTimer(void* self, v3_timer_handler** handler)
{
    FrameOf(self)->runLoop->remove(handler);
    return V3_OK;
}

const v3_plugin_frame_cpp kFrameTable = {{FrameQuery, FrameRef, FrameUnref}, {ResizeView}};
const v3_run_loop_cpp kLoopTable = {{FrameQuery, FrameRef, FrameUnref},
                                    {RegisterHandler, UnregisterHandler, RegisterTimer, UnregisterTimer}};

HostFrame::HostFrame(hostcommon::X11EditorHost* h) : host(h), runLoop(&h->loop())
{
    m_frame = {&kFrameTable, this};
    m_loop = {&kLoopTable, this};
}

}   // namespace

// Returns the code of a named key, or 0 with the character set for a one-byte name: "Left" gives
// 11 and no character, "a" gives 0 and 97, and an unknown longer name gives 0 for both. The
// unsigned cast stops bytes above 127 from being sign-extended.
int Vst3KeyCode(const std::string& name, char16_t* character)
{
    static const struct {
        const char* name;
        int code;
    } table[] = {{"BackSpace", 1}, {"Tab", 2}, {"Return", 4}, {"Escape", 6}, {"space", 7},
                 {"Left", 11},     {"Up", 12}, {"Right", 13}, {"Down", 14},  {"KP_Enter", 19}};
    *character = 0;
    for (const auto& k : table)
        if (name == k.name) return k.code;
    if (name.size() == 1) *character = char16_t(static_cast<unsigned char>(name[0]));
    return 0;
}

bool RunEditor(Plugin& plugin, const EditorOptions& options, EditorReport& report, std::string& error)
{
    v3_edit_controller** controller = plugin.controller();
    if (!controller) {
        error = "the plug-in has no edit controller";
        return false;
    }
    hostcommon::X11EditorHost host;
    // One run loop: what the plug-in registered through the host context goes on turning.
    if (HostApplication* app = plugin.application()) host.useLoop(&app->loop);
    // The loop may already carry registrations and timer calls from earlier, so the report holds
    // differences: 2 before and 5 after attaching count as 3.
    const int before = int(host.registrations());
    const int callsBefore = host.timerCalls();
    if (!host.open(100, 100, "vst3host editor", error, options.display)) return false;
    // A count of zero or less still gives one round.
    for (int round = 0; round < std::max(1, options.attachTimes); ++round) {
        v3_plugin_view** view = Call(controller)->create_view(controller, "editor");
        if (!view) {
            error = "the plug-in offers no \"editor\" view";
            return false;
        }
        if (Call(view)->is_platform_type_supported(view, "X11EmbedWindowID") != V3_TRUE) {
            Unref(view);
            error = "the view does not support X11EmbedWindowID";
            return false;
        }
        HostFrame* frame = new HostFrame(&host);
        // The frame is set before attaching, so the view can already ask it for the run loop while
        // it attaches.
        Call(view)->set_frame(view, frame->frame());
        v3_view_rect rect = {0, 0, 0, 0};
        Call(view)->get_size(view, &rect);
        host.resize(rect.right - rect.left, rect.bottom - rect.top);
        if (Call(view)->attached(view, reinterpret_cast<void*>(host.parent()), "X11EmbedWindowID") != V3_OK) {
            // The view never attached, so removed is not called here, unlike on the later failure
            // paths.
            Call(view)->set_frame(view, nullptr);
            Unref(view);
            frame->unref();
            error = "the view could not be attached";
            return false;
        }
        report.registrations = int(host.registrations()) - before;
        const bool last = round == std::max(1, options.attachTimes) - 1;
        RateChanger changer(plugin, last ? options.audio : nullptr, options.rateChanges);
        // The view leaves with the audio thread stopped and joined first; its process calls
        // end there.
        auto remove = [&]() {
            bool ok = true;
            if (plugin.live()) {
                std::string why;
                if (!plugin.stopLive(report.audio, why)) {
                    // An error that is already set is the first cause and is kept.
                    if (error.empty()) error = "live render: " + why;
                    ok = false;
                }
                changer.finish(report.audio);
            }
            Call(view)->removed(view);
            return ok;
        };
        if (last && options.audio && !plugin.startLive(*options.audio, error)) {
            remove();
            Call(view)->set_frame(view, nullptr);
            Unref(view);
            frame->unref();
            return false;
        }
        if (!options.xtest.empty() && last) {
            // Let the editor show itself before the input starts.
            host.run(0.3);
            if (!host.startXTest(options.xtest, 0, 150, error)) {
                remove();
                Call(view)->set_frame(view, nullptr);
                Unref(view);
                frame->unref();
                return false;
            }
        }
        bool changed = true;
        if (last && options.whileAttached) {
            AttachedLoop loop;
            loop.view = view;
            // The run stands left of the &&, so it happens even after a failure, and one false
            // result sticks for the rest of the round.
            loop.run = [&](double seconds) { changed = changer.run(host, seconds, error) && changed; };
            loop.play = [&](const std::vector<std::string>& events, std::string& why) {
                // The loop keeps turning in short slices while the input plays, so the editor can
                // react to it; the join waits until the input is done.
                if (!host.startXTest(events, 0, 150, why)) return false;
                while (!host.xtestDone()) changed = changer.run(host, 0.05, error) && changed;
                host.joinXTest();
                return true;
            };
            options.whileAttached(loop);
        } else {
            changed = changer.run(host, options.runSeconds, error);
        }
        if (!options.xtest.empty()) {
            while (!host.xtestDone()) changed = changer.run(host, 0.1, error) && changed;
            host.joinXTest();
            host.run(0.3);
        }
        if (!changed) {
            remove();
            Call(view)->set_frame(view, nullptr);
            Unref(view);
            frame->unref();
            return false;
        }
        for (const std::string& k : options.keys) {
            char16_t ch = 0;
            const int code = Vst3KeyCode(k, &ch);
            const bool used = Call(view)->on_key_down(view, int16_t(ch), int16_t(code), 0) == V3_TRUE;
            Call(view)->on_key_up(view, int16_t(ch), int16_t(code), 0);
            // Entries add up over the rounds: two keys in three rounds give six.
            report.keys.push_back({k, used});
            host.run(0.1);
        }
        // The size is read again because the view may have resized since attaching. Width and
        // height keep the latest round's values, while resize calls are summed.
        Call(view)->get_size(view, &rect);
        report.width = rect.right - rect.left;
        report.height = rect.bottom - rect.top;
        report.resizeCalls += frame->resizeCalls;
        if (last && !options.screenshot.empty() && !host.screenshot(options.screenshot, error)) {
            remove();
            Unref(view);
            frame->unref();
            return false;
        }
        if (!remove()) {
            Call(view)->set_frame(view, nullptr);
            Unref(view);
            frame->unref();
            return false;
        }
        // Counted after the view is removed but before its frame is cleared, so it shows what
        // removal alone left registered.
        report.leftRegistrations = int(host.registrations()) - before;
        Call(view)->set_frame(view, nullptr);
        Unref(view);
        frame->unref();
    }
    report.forwardedKeys = host.forwardedKeys();
    report.timerCalls = host.timerCalls() - callsBefore;
    report.longestCallMs = host.longestCallMs();
    return true;
}

}   // namespace v3host
