// The editor view's copy to the screen: XPutImage of a 32-bit frame buffer of 1500 x 750 (the
// engine's default editor) into a window, whole and a knob-sized rectangle, each followed by
// a round trip so that the server has drawn it. Runs under $DISPLAY, else an Xvfb of its own.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "X11EditorHost.h"

namespace {

struct Screen {
    hostcommon::XvfbServer xvfb;
    Display* d = nullptr;
    Window w = 0;
    GC gc = nullptr;
    XImage* img = nullptr;
    std::vector<uint32_t> pixels;
    static constexpr int kW = 1500, kH = 750;

    Screen()
    {
        d = XOpenDisplay(nullptr);
        if (!d && xvfb.start()) d = XOpenDisplay(xvfb.name().c_str());
        if (!d) return;
        const int s = DefaultScreen(d);
        w = XCreateSimpleWindow(d, RootWindow(d, s), 0, 0, kW, kH, 0, 0, 0);
        XMapWindow(d, w);
        gc = XCreateGC(d, w, 0, nullptr);
        pixels.resize(size_t(kW) * kH);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint32_t(i * 2654435761u) & 0xFFFFFFu;
        img = XCreateImage(d, DefaultVisual(d, s), unsigned(DefaultDepth(d, s)), ZPixmap, 0,
                           reinterpret_cast<char*>(pixels.data()), kW, kH, 32, kW * 4);
        img->byte_order = LSBFirst;
        XSync(d, False);
    }
    ~Screen()
    {
        if (!d) return;
        img->data = nullptr;
        XDestroyImage(img);
        XFreeGC(d, gc);
        XDestroyWindow(d, w);
        XCloseDisplay(d);
    }
};

Screen& TheScreen()
{
    static Screen s;
    return s;
}

void Copy(benchmark::State& state, int x, int y, int w, int h)
{
    Screen& s = TheScreen();
    if (!s.d) {
        state.SkipWithError("no X display and no Xvfb");
        return;
    }
    for (auto _ : state) {
        XPutImage(s.d, s.w, s.gc, s.img, x, y, x, y, unsigned(w), unsigned(h));
        XSync(s.d, False);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 4);
}

// The whole editor: target under 10 ms.
void BM_X11CopyWholeEditor(benchmark::State& state)
{
    Copy(state, 0, 0, Screen::kW, Screen::kH);
}
BENCHMARK(BM_X11CopyWholeEditor)->Unit(benchmark::kMillisecond);

// One knob (50 x 60): target under 0.2 ms.
void BM_X11CopyKnob(benchmark::State& state)
{
    Copy(state, 700, 300, 50, 60);
}
BENCHMARK(BM_X11CopyKnob)->Unit(benchmark::kMicrosecond);

}   // namespace
