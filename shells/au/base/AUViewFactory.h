#pragma once
// The editor view of a unit on Linux, in place of a Cocoa view class: the unit's Cocoa UI
// property names the bundle and a view-factory export (a C function of that name returning
// AUViewFactory). The host hands the view an X11 parent window and its run loop: the view
// registers its display connection's descriptor and a timer there.
#include <cstdint>

#include "AUTypes.h"

// The host's run loop (AUTypes.h).
typedef AUHostRunLoop AUViewRunLoop;

struct AUViewFactory {
    uint32_t (*interfaceVersion)();   // 0xFFFFFFFF
    const char* (*description)();
    // A view of the given size in the X11 window `parent` for the unit (its plug-in interface);
    // null when it cannot be made (no display, no engine, the unit refuses the editor).
    void* (*uiViewForAudioUnit)(AudioComponentPlugInInterface* unit, unsigned long parent, int width, int height,
                                const AUViewRunLoop* loop);
    // The view's size in pixels (after the engine's GUI has chosen it).
    void (*viewSize)(void* view, int* width, int* height);
    // The host removes the view: the editor closes, the registrations are undone, the view is freed.
    void (*removeFromSuperview)(void* view);
};

typedef const AUViewFactory* (*AUViewFactoryFunction)();
