#include "TessivoView.h"

#include <cstdio>
#include <cstring>

#include "HostNotices.h"
#include "KSynth_Interface.h"
#include "TessivoPlugin.h"

namespace Steinberg {
namespace Vst {

namespace {
constexpr const char* kX11Platform = "X11EmbedWindowID";
constexpr int kDefaultWidth = 1500, kDefaultHeight = 750;
// VST 3 key modifiers.
constexpr int16 kVst3Shift = 1, kVst3Control = 8;
}   // namespace

int Vst3EngineKey(int16 keyCode)
{
    switch (keyCode) {
    case 1: return 8;   // back
    case 2: return 9;   // tab
    case 4: return 13;   // return
    case 6: return 27;   // escape
    case 7: return 32;   // space
    case 11: return 37;   // left
    case 12: return 38;   // up
    case 13: return 39;   // right
    case 14: return 40;   // down
    case 19: return 13;   // enter
    default: return keyCode;
    }
}

int Vst3EngineKeyFlags(int16 modifiers)
{
    return ((modifiers & kVst3Control) ? 8 : 0) | ((modifiers & kVst3Shift) ? 4 : 0);
}

TessivoEditorView::TessivoEditorView(VMOVst3* controller) : m_pController(controller)
{
    int width = kDefaultWidth, height = kDefaultHeight;
    KSynth_Interface* synth = controller ? controller->Synth() : nullptr;
    if (synth) {
        const uint32_t stored = synth->GetStoredWindowSize();
        if (stored > 1) {
            width = int(stored >> 16);
            height = int(stored & 0xFFFF);
        }
    }
    if (width < 1 || height < 1) width = kDefaultWidth, height = kDefaultHeight;
    m_rect = {0, 0, width, height};
    if (controller) controller->addRef();
}

TessivoEditorView::~TessivoEditorView()
{
    // A view released while attached can no longer wait for its loop's next call: its
    // registrations go here, on whichever thread let it go.
    if (m_bAttached) {
        Unregister();
        removed();
    }
    if (m_pController) {
        if (m_pController->EditorView() == this) m_pController->SetEditorView(nullptr);
        m_pController->release();
    }
}

uint32 TessivoEditorView::release()
{
    const uint32 left = m_refs.remove();
    if (left == 0) delete this;
    return left;
}

tresult TessivoEditorView::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (IidEqual(iid, FUnknown::iid) || IidEqual(iid, IPlugView::iid)) {
        addRef();
        *obj = static_cast<IPlugView*>(this);
        return kResultOk;
    }
    if (QueryAs<Linux::IEventHandler>(this, iid, obj) || QueryAs<Linux::ITimerHandler>(this, iid, obj))
        return kResultOk;
    return kNoInterface;
}

tresult TessivoEditorView::isPlatformTypeSupported(FIDString type)
{
    return type && std::strcmp(type, kX11Platform) == 0 ? kResultTrue : kResultFalse;
}

void TessivoEditorView::OnResized(void* context, int width, int height)
{
    static_cast<TessivoEditorView*>(context)->ResizeVSTWindow(width, height);
}

tresult TessivoEditorView::attached(void* parent, FIDString type)
{
    // The engine's editor opens inside the host's call: what it reports waits for the shell's
    // timer.
    const KHostCall call;
    if (m_bAttached || !parent || isPlatformTypeSupported(type) != kResultTrue) return kResultFalse;
    KSynth_Interface* synth = m_pController ? m_pController->Synth() : nullptr;
    if (!synth) return kResultFalse;
    // What an earlier removal on another thread left is given up first: the registrations
    // below use the same handler.
    TakeOwedUnregister();
    IPtr<Linux::IRunLoop> loop = m_pFrame ? QueryInterfaceOf<Linux::IRunLoop>(m_pFrame) : IPtr<Linux::IRunLoop>();
    if (!loop) {
        std::fprintf(stderr, "Tessivo: the host offers no run loop for the editor\n");
        return kResultFalse;
    }
    const unsigned long window = reinterpret_cast<unsigned long>(parent);
    // The engine's resize requests reach the attached view (views that hosts make only to ask
    // whether there is an editor are never registered).
    m_pController->SetEditorView(this);
    // The engine's own GUI first; the view's editor then takes it over and leaves the closing
    // of the engine's GUI to removed().
    synth->OpenEditor(parent, 0, 1, m_rect.getWidth(), m_rect.getHeight());
    m_bAttached = true;
    m_x11.SetResizedHook(OnResized, this);
    if (!m_x11.Attach(window, m_pController, m_rect.getWidth(), m_rect.getHeight())) {
        m_bAttached = false;
        if (m_pController->EditorView() == this) m_pController->SetEditorView(nullptr);
        synth->CloseEditor();
        return kResultFalse;
    }
    m_uiThread = std::this_thread::get_id();
    m_pRunLoop = loop.get();
    m_pRunLoop->addRef();
    m_bHandler = m_pRunLoop->registerEventHandler(this, m_x11.Fd()) == kResultOk;
    m_bTimer = m_pRunLoop->registerTimer(this, kX11TimerMs) == kResultOk;
    // The shell's own timer, when the host offered it no run loop before.
    m_pController->ViewAttached(m_pRunLoop);
    // Events that queued before the handler was there.
    m_x11.OnDisplayReady();
    return kResultOk;
}

void TessivoEditorView::TakeOwedUnregister()
{
    if (!m_bUnregisterOwed.exchange(false)) return;
    Unregister();
    release();
}

void TessivoEditorView::Unregister()
{
    if (!m_pRunLoop) return;
    if (m_bTimer) m_pRunLoop->unregisterTimer(this);
    if (m_bHandler) m_pRunLoop->unregisterEventHandler(this);
    m_bTimer = m_bHandler = false;
    m_pRunLoop->release();
    m_pRunLoop = nullptr;
}

tresult TessivoEditorView::removed()
{
    // A load still pending completes as the editor closes; its notices go from the shell's timer.
    const KHostCall call;
    if (!m_bAttached) return kResultFalse;
    if (std::this_thread::get_id() == m_uiThread || !(m_bTimer || m_bHandler)) {
        Unregister();
    } else {
        // A host's run loop belongs to its UI thread: the handler and timer are unregistered
        // there, at their next call, which finds the view closed and does nothing else.
        addRef();
        m_bUnregisterOwed.store(true);
    }
    m_x11.Close();
    m_bAttached = false;
    if (m_pController && m_pController->EditorView() == this) m_pController->SetEditorView(nullptr);
    if (m_pController)
        if (KSynth_Interface* synth = m_pController->Synth()) synth->CloseEditor();
    return kResultOk;
}

tresult TessivoEditorView::onKeyDown(char16_t, int16 keyCode, int16 modifiers)
{
    // A key may change a control or the program: what the host is told of it goes from the
    // shell's timer, never from inside this call. While a form is open the key is the host's.
    const KHostCall call;
    KSynth_Interface* synth = m_pController && !m_x11.FormOpen() ? m_pController->Synth() : nullptr;
    if (!synth) return kResultFalse;
    return synth->OnKeyDown(Vst3EngineKey(keyCode), 1, Vst3EngineKeyFlags(modifiers)) ? kResultTrue : kResultFalse;
}

tresult TessivoEditorView::onKeyUp(char16_t, int16 keyCode, int16 modifiers)
{
    const KHostCall call;
    KSynth_Interface* synth = m_pController && !m_x11.FormOpen() ? m_pController->Synth() : nullptr;
    if (!synth) return kResultFalse;
    return synth->OnKeyUp(Vst3EngineKey(keyCode), 1, Vst3EngineKeyFlags(modifiers)) ? kResultTrue : kResultFalse;
}

tresult TessivoEditorView::getSize(ViewRect* size)
{
    if (!size) return kInvalidArgument;
    *size = m_rect;
    return kResultOk;
}

tresult TessivoEditorView::onSize(ViewRect* newSize)
{
    if (!newSize) return kInvalidArgument;
    m_rect = *newSize;
    return kResultOk;
}

tresult TessivoEditorView::setFrame(IPlugFrame* frame)
{
    m_pFrame = frame;
    return kResultOk;
}

tresult TessivoEditorView::checkSizeConstraint(ViewRect* rect)
{
    if (!rect) return kInvalidArgument;
    // The size is the engine's: the host's proposal is answered with it.
    rect->right = rect->left + m_rect.getWidth();
    rect->bottom = rect->top + m_rect.getHeight();
    return kResultOk;
}

void TessivoEditorView::onFDIsSet(int)
{
    if (m_bUnregisterOwed.load()) {
        TakeOwedUnregister();
        return;
    }
    m_x11.OnDisplayReady();
}

void TessivoEditorView::onTimer()
{
    if (m_bUnregisterOwed.load()) {
        TakeOwedUnregister();
        return;
    }
    // The editor; what the host is owed goes out from the shell's own timer, or from here when
    // the host offered the shell no run loop.
    m_x11.OnTimer();
    if (m_pController) m_pController->EditorIdle();
}

void TessivoEditorView::ResizeVSTWindow(int width, int height)
{
    if (width <= 0 || height <= 0) return;
    m_rect = {0, 0, width, height};
    if (m_pFrame) {
        ViewRect r = m_rect;
        m_pFrame->resizeView(this, &r);
    }
    if (m_pController)
        if (KSynth_Interface* synth = m_pController->Synth()) synth->SetWindowSize(width, height);
}

}   // namespace Vst
}   // namespace Steinberg
