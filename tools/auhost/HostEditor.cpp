/*
 * Opens a unit's editor in an X11 window and reports what it saw. RunEditor gets the view class
 * name from the unit, looks that name up as an exported function of the bundle, and has the
 * factory it returns build a view inside the host window. The view reaches the run loop through a
 * table of plain functions whose context is the host, and these forward to X11EditorHost. Each
 * round attaches, runs and removes one view; a failure fills error and returns false.
 */
#include "HostEditor.h"

#include <cstring>

#include "AUViewFactory.h"

namespace auhost {

namespace {

hostcommon::X11EditorHost* HostOf(void* context)
{
    return static_cast<hostcommon::X11EditorHost*>(context);
}

int AddFd(void* context, int fd, void (*onReady)(void*), void* user)
{
    // user serves twice: it goes back to the callback, and it is the key by which Remove later
    // drops the registration.
    HostOf(context)->addFd(
        fd, [onReady, user]() { onReady(user); }, user);
    return 0;
}

int AddTimer(void* context, uint32_t ms, void (*onTimer)(void*), void* user)
{
    HostOf(context)->addTimer(
        ms, [onTimer, user]() { onTimer(user); }, user);
    return 0;
}

void Remove(void* context, void* user)
{
    HostOf(context)->remove(user);
}

}   // namespace

bool RunEditor(Module& module, Unit& unit, const EditorOptions& options, EditorReport& report, std::string& error)
{
    AudioUnitCocoaViewInfo info = {nullptr, nullptr};
    if (unit.get(kAudioUnitProperty_CocoaUI, info) != noErr || !info.mCocoaAUViewClass) {
        error = "the unit names no editor view (property 31)";
        return false;
    }
    AUViewFactoryFunction entry = reinterpret_cast<AUViewFactoryFunction>(module.symbol(info.mCocoaAUViewClass));
    const AUViewFactory* factory = entry ? entry() : nullptr;
    if (!factory || !factory->uiViewForAudioUnit || !factory->removeFromSuperview) {
        error = std::string("the bundle has no view factory \"") + info.mCocoaAUViewClass + "\"";
        return false;
    }
    report.description = factory->description ? factory->description() : "";
    hostcommon::X11EditorHost host;
    // One run loop: what the unit registered for its whole life goes on turning.
    host.useLoop(&unit.loop);
    // The baseline for both counts in the report: with 2 registrations here and 5 once the view is
    // open, the report says 3.
    const int before = int(host.registrations());
    if (!host.open(options.width, options.height, "auhost editor", error, options.display)) return false;
    AUViewRunLoop loop = {&host, AddFd, AddTimer, Remove};
    // A count below 1 still gives one round. XTest input, whileAttached and the screenshot wait
    // for the last round; an earlier one just runs for runSeconds.
    for (int round = 0; round < std::max(1, options.attachTimes); ++round) {
        const bool last = round == std::max(1, options.attachTimes) - 1;
        void* view =
            factory->uiViewForAudioUnit(unit.pluginInterface(), host.parent(), options.width, options.height, &loop);
        if (!view) {
            error = "the view factory made no view";
            return false;
        }
        int w = 0, h = 0;
        if (factory->viewSize) factory->viewSize(view, &w, &h);
        if (w > 0 && h > 0) host.resize(w, h);
        report.width = w;
        report.height = h;
        report.registrations = int(host.registrations()) - before;
        if (!options.xtest.empty() && last) {
            host.run(0.3);
            if (!host.startXTest(options.xtest, 0, 150, error)) {
                factory->removeFromSuperview(view);
                return false;
            }
        }
        if (last && options.whileAttached)
            options.whileAttached([&host](double seconds) { host.run(seconds); });
        else
            host.run(options.runSeconds);
        if (!options.xtest.empty() && last) {
            while (!host.xtestDone()) host.run(0.1);
            host.joinXTest();
            host.run(0.3);
        }
        // Must come before removeFromSuperview, while the view is still in the window.
        if (last && !options.screenshot.empty() && !host.screenshot(options.screenshot, error)) {
            factory->removeFromSuperview(view);
            return false;
        }
        factory->removeFromSuperview(view);
        report.leftRegistrations = int(host.registrations()) - before;
    }
    return true;
}

}   // namespace auhost
