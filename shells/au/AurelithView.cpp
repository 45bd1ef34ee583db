// Aurelith's editor view factory "Editor_ksynth": the shared X11 view inside the host's
// window, reading the unit's host services from its property 1000 and handing the editor
// back through property 1001, driven by the run loop the host passes.
#include <cstdio>
#include <cstring>
#include <new>

#include "AUViewFactory.h"
#include "AurelithPlugin.h"
#include "IPluginEditor.h"
#include "X11App.h"
#include "X11View.h"

namespace {

typedef OSStatus (*GetPropertyFn)(void*, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, void*, uint32_t*);
typedef OSStatus (*SetPropertyFn)(void*, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, const void*, uint32_t);

// A view holds its unit until the host removes the view, or until the unit lets go of it
// (the host disposed the unit first): the editor then stops using the unit's services and
// engine, and the view shows nothing new until it is removed.
struct AurelithView final : KAurelithViewLink {
    KX11View x11;
    VelmoraAU* unit = nullptr;   // null once the unit has gone
    AUViewRunLoop loop = {};
    bool registered = false;
    AudioComponentPlugInInterface* plugin = nullptr;   // the unit's entry points, while attaching

    void UnitGone() override
    {
        unit = nullptr;
        plugin = nullptr;
        // A form, menu or message still open or waiting ends cancelled: its answer would be
        // written into the engine's buffers, which go with the unit.
        x11.CancelForms();
        if (IPluginEditor* editor = x11.Editor()) editor->DetachServer();
    }
};

void OnReady(void* user)
{
    static_cast<AurelithView*>(user)->x11.OnDisplayReady();
}

void OnTimer(void* user)
{
    // The editor; what the host is owed goes out from the shell's own timer, or from here when
    // the host handed the unit no run loop.
    AurelithView* view = static_cast<AurelithView*>(user);
    view->x11.OnTimer();
    if (view->unit) view->unit->EditorIdle();
}

// The editor goes to the unit's property 1001 before the services are installed.
bool HandEditorToUnit(void* context, IPluginEditor* editor)
{
    AurelithView* view = static_cast<AurelithView*>(context);
    if (!view->plugin) return false;
    SetPropertyFn set = reinterpret_cast<SetPropertyFn>(view->plugin->Lookup(kAUSelect_SetProperty));
    return set &&
        set(view->plugin, VelmoraAU::kPluginEditorProperty, kAudioUnitScope_Global, 0, &editor,
            uint32_t(sizeof editor)) == noErr;
}

uint32_t InterfaceVersion()
{
    return 0xFFFFFFFFu;
}

const char* Description()
{
    return "Aurelith Editor";
}

void* UiViewForAudioUnit(AudioComponentPlugInInterface* unit, unsigned long parent, int width, int height,
                         const AUViewRunLoop* loop)
{
    if (!unit || !unit->Lookup || !loop || !loop->addFd || !loop->addTimer || !loop->remove) return nullptr;
    // The engine's editor opens inside the host's call: what it reports waits for the shell's
    // timer.
    const KHostCall call;
    GetPropertyFn get = reinterpret_cast<GetPropertyFn>(unit->Lookup(kAUSelect_GetProperty));
    if (!get) return nullptr;
    KServer_Interface* server = nullptr;
    uint32_t size = sizeof server;
    if (get(unit, VelmoraAU::kServerInterfaceProperty, kAudioUnitScope_Global, 0, &server, &size) != noErr ||
        size != sizeof server || !server)
        return nullptr;
    AurelithView* view = new (std::nothrow) AurelithView;
    if (!view) return nullptr;
    view->plugin = unit;
    view->loop = *loop;
    // The services are the unit's (property 1000 hands out its KServer_Interface part).
    view->unit = static_cast<VelmoraAU*>(server);
    X11SetEdition(kX11EditionSynth);
    if (!view->x11.Attach(parent, server, width, height, nullptr, HandEditorToUnit, view)) {
        delete view;
        return nullptr;
    }
    if (loop->addFd(loop->context, view->x11.Fd(), OnReady, view) != 0 ||
        loop->addTimer(loop->context, kX11TimerMs, OnTimer, view) != 0) {
        loop->remove(loop->context, view);
        view->x11.Close();
        delete view;
        return nullptr;
    }
    view->registered = true;
    view->unit->AddView(view);
    view->x11.OnDisplayReady();
    return view;
}

void ViewSize(void* handle, int* width, int* height)
{
    AurelithView* view = static_cast<AurelithView*>(handle);
    if (width) *width = view ? view->x11.Width() : 0;
    if (height) *height = view ? view->x11.Height() : 0;
}

void RemoveFromSuperview(void* handle)
{
    AurelithView* view = static_cast<AurelithView*>(handle);
    if (!view) return;
    // A load still pending completes as the editor closes; its notices go from the shell's timer.
    const KHostCall call;
    if (view->registered) view->loop.remove(view->loop.context, view);
    view->x11.Close();
    if (view->unit) view->unit->RemoveView(view);
    delete view;
}

const AUViewFactory kFactory = {InterfaceVersion, Description, UiViewForAudioUnit, ViewSize, RemoveFromSuperview};

}   // namespace

extern "C" __attribute__((visibility("default"))) const AUViewFactory* Editor_ksynth()
{
    return &kFactory;
}
