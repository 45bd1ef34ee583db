#pragma once
// The editor view of the VST 3 plug-in: an IPlugView that embeds the shared X11 editor view
// (KX11View) into the window the host hands over as "X11EmbedWindowID", and drives it from
// the host's run loop (Linux::IRunLoop of the view's frame): a handler on the display
// connection and a 33 ms timer.
#include <atomic>
#include <thread>

#include "FObject.h"
#include "X11View.h"

namespace Steinberg {
namespace Vst {

class VMOVst3;

// The VST 3 virtual key codes the engine knows, as engine keys; others pass unchanged.
int Vst3EngineKey(int16 keyCode);
// Engine modifier flags (8 Control, 4 Shift) of VST 3 key modifiers.
int Vst3EngineKeyFlags(int16 modifiers);

class TessivoEditorView final : public IPlugView, public Linux::IEventHandler, public Linux::ITimerHandler {
public:
    explicit TessivoEditorView(VMOVst3* controller);

    // FUnknown
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return m_refs.add(); }
    uint32 release() override;

    // IPlugView
    tresult isPlatformTypeSupported(FIDString type) override;
    tresult attached(void* parent, FIDString type) override;
    tresult removed() override;
    tresult onWheel(float) override { return kResultFalse; }
    tresult onKeyDown(char16_t key, int16 keyCode, int16 modifiers) override;
    tresult onKeyUp(char16_t key, int16 keyCode, int16 modifiers) override;
    tresult getSize(ViewRect* size) override;
    tresult onSize(ViewRect* newSize) override;
    tresult onFocus(TBool) override { return kResultOk; }
    tresult setFrame(IPlugFrame* frame) override;
    tresult canResize() override { return kResultFalse; }
    tresult checkSizeConstraint(ViewRect* rect) override;

    // Linux::IEventHandler, Linux::ITimerHandler
    void onFDIsSet(int fd) override;
    void onTimer() override;

    // The engine asks for a new size (device pixels): the frame is asked to follow.
    void ResizeVSTWindow(int width, int height);
    // The controller is going away.
    void DetachController() { m_pController = nullptr; }
    bool IsAttached() const { return m_bAttached; }
    KX11View& X11() { return m_x11; }

private:
    ~TessivoEditorView();
    void Unregister();
    // On the UI thread: the registrations a removal on another thread left are given up.
    void TakeOwedUnregister();
    static void OnResized(void* context, int width, int height);

    RefCounter m_refs;
    VMOVst3* m_pController;
    ViewRect m_rect = {0, 0, 0, 0};
    IPlugFrame* m_pFrame = nullptr;
    Linux::IRunLoop* m_pRunLoop = nullptr;
    bool m_bAttached = false;
    bool m_bTimer = false, m_bHandler = false;
    // The thread the view was attached on: the host's UI thread, the only one that calls its
    // run loop.
    std::thread::id m_uiThread;
    // Removed on another thread: the handler and timer are unregistered on the UI thread, at
    // their next call (the view keeps a reference to itself until then).
    std::atomic<bool> m_bUnregisterOwed{false};
    KX11View m_x11;
};

}   // namespace Vst
}   // namespace Steinberg
