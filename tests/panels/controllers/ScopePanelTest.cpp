// The "Scope" panel: the window of the trace it hands its display (source, sync, sweep
// position, overlay), the blinking freeze LED, the input's level meters and its two sizes.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "HostTiming.h"
#include "PanelRig.h"
#include "PanelShot.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "gui/PopupControls.h"
#include "gui/WaveControl.h"
#include "modules/controllers/Scope.h"
#include "panels/controllers/ControllerPanels.h"

using testsupport::HaveBuiltSkin;
using testsupport::Line;
using testsupport::PanelRig;
using testsupport::Shoot;

namespace {

constexpr int kFrames = 48110;   // a trace at 44100 Hz

// A "Scope" panel on a module whose four traces hold kFrames frames: the store the panel had
// made at 44.1 kHz, taken as the render takes it. Each tick first hands the panel the picture
// the render would hand over after a block.
struct ScopeRig : PanelRig {
    CScope* scope = nullptr;
    CScopeComponent* panel = nullptr;
    CScopeStore* store = nullptr;
    bool Open(bool expanded = false)
    {
        if (!PanelRig::Open("Controller", "Scope")) return false;
        box->m_bEditorFlag2 = expanded ? 1 : 0;
        Rebuild();
        scope = dynamic_cast<CScope*>(Module());
        panel = dynamic_cast<CScopeComponent*>(Panel());
        if (!scope || !panel || !panel->m_pScope || !panel->m_pScope->m_pWave) return false;
        scope->PrepareTraces(44100);
        store = scope->m_Stores.Adopt();
        if (!store || store->Frames() != kFrames) return false;
        for (int k = 0; k < CScope::kTraces; ++k) {
            scope->m_aTraces[k].m_pWave = &store->m_Rings[k];
            scope->m_aTraces[k].m_iSize = kFrames;
        }
        return true;
    }
    void Tick()
    {
        const float sync = scope->m_pSync->m_fValue;
        scope->PublishPicture(*store, sync >= 0.0f && sync < 1000.0f ? int(sync) : -1);
        PanelRig::Tick();
    }
    CWaveControl* View() const { return panel->m_pScope->m_pWave; }
    void Trace(int k, int64_t write, int64_t show)
    {
        scope->m_aTraces[k].m_lWritePos = write;
        scope->m_aTraces[k].m_lShowLength = show;
    }
    CSwitchControl* Led(int id) const
    {
        auto* s = dynamic_cast<CSwitch*>(panel->ControlOf(id));
        return s ? s->m_pButton : nullptr;
    }
};

}   // namespace

// The window's first frame: the write mark less the span (less nothing when synchronised to
// triggers or the clock), less the sweep position to the nearest sample, wrapped into the ring.
TEST(ScopePanel, WindowStart)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        int64_t mark, base;
        float sweep;
        int length, start;
    } cases[] = {
        {1000, 512, 99.6f, kFrames, 388},   // free running: n before the mark, the sweep earlier
        {100, 512, 0.0f, kFrames, 47698},   // wrapped back into the ring
        {1000, 1000, 0.0f, kFrames, 0},   // "Trigger": the mark itself
        {1000, 1000, 99.4f, kFrames, kFrames - 99},
        {0, 0, 3.0f * kFrames + 2.0f, kFrames, kFrames - 2},   // a sweep past the ring's length
        {500, 0, nan, kFrames, 500},   // no number: no shift
        {500, 0, 1e30f, kFrames, int((500 - 1000000000LL) % kFrames + kFrames)},
        {5, 0, 0.0f, 0, 0},   // no ring
    };
    for (const auto& c : cases)
        EXPECT_EQ(CScope::RingStart(c.mark, c.base, c.sweep, c.length), c.start)
            << c.mark << " " << c.base << " " << c.sweep;
    // The stored "Mode" picks one of the four traces, bounded.
    const struct {
        float mode;
        int trace;
    } modes[] = {{0.0f, 0}, {1.0f, 1}, {2.9f, 2}, {3.0f, 3}, {7.0f, 3}, {-1.0f, 0}, {nan, 0}, {1e30f, 3}};
    for (const auto& m : modes) EXPECT_EQ(CScope::TraceOf(m.mode), m.trace) << m.mode;
}

// The display gets the chosen trace's window and span, the overlay the panel's rules pick, and
// the marker while locked and not frozen.
TEST(ScopePanel, FeedsTheDisplay)
{
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    ScopeRig rig;
    ASSERT_TRUE(rig.Open());
    for (int k = 0; k < CScope::kTraces; ++k) rig.Trace(k, 1000 + k, 512);
    rig.scope->m_fSweepPos = 99.6f;
    rig.scope->m_fFillPos = 321.0f;
    rig.scope->m_pAmp->SetValue(1.5f);
    rig.Tick();
    CWaveControl* v = rig.View();
    ASSERT_NE(v->m_pData, nullptr);
    EXPECT_NE(v->m_pData, rig.scope->m_aTraces[0].m_pWave) << "the panel draws a copy";
    EXPECT_EQ(rig.panel->m_iTrace, 0);
    EXPECT_EQ(rig.panel->m_iRingStart, 388);
    EXPECT_EQ(v->m_pData->m_bRing, 1);
    EXPECT_EQ(v->m_iLength, 512);
    EXPECT_FLOAT_EQ(v->m_fGain, 1.5f);
    EXPECT_EQ(v->m_pOverlayData, nullptr);
    EXPECT_FALSE(rig.panel->m_pScope->m_bMarker);

    struct Case {
        float mode, sync, overlayInput, overlayControl, freeze;
        int trace, overlay;
        bool marker;
        int start;   // of the shown trace
    };
    const Case cases[] = {
        {0, 0, 1, 0, 0, 0, -1, false, 388},   // "Overlay Input" on "Mix": none
        {1, 0, 1, 0, 0, 1, 2, false, 389},   // on "Input1": input 2 behind
        {2, 0, 1, 1, 0, 2, 1, false, 390},   // on "Input2": input 1, before the control trace
        {0, 0, 0, 1, 0, 0, 3, false, 388},   // the control trace
        {7, 2, 0, 0, 0, 3, -1, true, kFrames - 100},   // a stored 7 shows trace 3; "Trigger": locked
        {0, 3, 0, 0, 1, 0, -1, false, kFrames - 100},   // "Clock" but frozen: no marker
        {0, 4, 0, 0, 0, 0, -1, false, 388},   // "None"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " sync " + std::to_string(c.sync));
        rig.scope->m_pMode->SetValue(c.mode);
        rig.scope->m_pSync->SetValue(c.sync);
        rig.scope->m_pOverlayInput->SetValue(c.overlayInput);
        rig.scope->m_pOverlayControl->SetValue(c.overlayControl);
        rig.scope->m_pFreeze->SetValue(c.freeze);
        rig.Tick();
        EXPECT_EQ(rig.panel->m_iTrace, c.trace);
        ASSERT_NE(v->m_pData, nullptr);
        EXPECT_EQ(rig.panel->m_iRingStart, c.start);
        EXPECT_EQ(rig.panel->m_iOverlay, c.overlay);
        EXPECT_EQ(v->m_pOverlayData != nullptr, c.overlay >= 0);
        if (c.overlay >= 0) {
            // The overlay's window: its own mark less the same base and sweep.
            const int64_t base = c.sync == 2 || c.sync == 3 ? 1000 + c.trace : 512;
            const int start = CScope::RingStart(1000 + c.overlay, base, 99.6f, kFrames);
            rig.store->m_Rings[c.overlay].m_pLeft[start] = 0.25f;
            rig.Tick();
            EXPECT_EQ(v->m_pOverlayData->m_pLeft[0], 0.25f);
            rig.store->m_Rings[c.overlay].m_pLeft[start] = 0.0f;
        }
        EXPECT_EQ(rig.panel->m_pScope->m_bMarker, c.marker);
        ASSERT_NE(rig.panel->m_pScope->m_pMarkerPosition, nullptr);
        EXPECT_FLOAT_EQ(*rig.panel->m_pScope->m_pMarkerPosition, 321.0f);
    }

    // An empty span and a trace without storage give the display nothing.
    rig.scope->m_pMode->SetValue(0.0f);
    rig.Trace(0, 1000, 0);
    rig.Tick();
    EXPECT_EQ(v->m_pData, nullptr);
    rig.scope->m_aTraces[0].Release();
    rig.scope->m_pSync->SetValue(2.0f);
    rig.Tick();
    EXPECT_EQ(v->m_pData, nullptr);
    EXPECT_FALSE(rig.panel->m_pScope->m_bMarker);
    EXPECT_EQ(rig.panel->m_pScope->m_pMarkerPosition, nullptr);
}

// The bytes the C library's allocator holds for the program.
size_t HeldBytes()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// After a change of the engine's rate the panel's ticks make the traces' storage for the new
// rate a bounded part at a time (the whole storage for 96 kHz is about 6 MB, which one tick
// made before), hand it over when it is whole and then draw the render's picture of the new
// size as they drew the old one.
TEST(ScopePanel, ARateChangeSizesTheTracesAPartAtEachTick)
{
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    ScopeRig rig;
    ASSERT_TRUE(rig.Open());
    rig.Tick();
    ASSERT_NE(rig.View()->m_pData, nullptr);
    const int saved = g_iSampleRate;
    g_iSampleRate = 96000;   // as the editor's idle publishes the host's new rate
    const int frames = CScope::TraceSize(96000);
    size_t most = 0;
    int ticks = 0;
    CScopeStore* store = nullptr;
    while (!store && ticks < 100) {
        const size_t before = HeldBytes();
        rig.PanelRig::Tick();
        const size_t after = HeldBytes();
        most = after > before && after - before > most ? after - before : most;
        ticks++;
        // The render takes the new store once it is handed over.
        CScopeStore* s = rig.scope->m_Stores.Adopt();
        if (s && s->Frames() == frames) store = s;
    }
    ASSERT_NE(store, nullptr) << "no storage for the new rate after " << ticks << " ticks";
    EXPECT_LE(most, size_t(CScopeTraceStores::kPartBytes) + (size_t(1) << 19)) << "a tick made " << most << " bytes";
    EXPECT_GT(ticks, 2);
    // The render records into it and hands a picture over; the next tick draws it.
    rig.store = store;
    for (int k = 0; k < CScope::kTraces; ++k) {
        rig.scope->m_aTraces[k].m_pWave = &store->m_Rings[k];
        rig.scope->m_aTraces[k].m_iSize = frames;
    }
    rig.Trace(0, 20000, 4000);
    store->m_Rings[0].m_pLeft[16000] = 0.5f;
    const size_t before = HeldBytes();
    rig.Tick();
    EXPECT_LE(HeldBytes(), before + (size_t(1) << 19)) << "the panel's picture was made beside the store";
    CWaveControl* v = rig.View();
    ASSERT_NE(v->m_pData, nullptr);
    EXPECT_EQ(v->m_pData->m_iAllocFrames[0], CScopeStore::WindowFrames(frames));
    EXPECT_EQ(v->m_iLength, 4000);
    EXPECT_EQ(rig.panel->m_iRingStart, 16000);
    EXPECT_EQ(v->m_pData->m_pLeft[0], 0.5f);
    g_iSampleRate = saved;
}

// While frozen the LED's other state is on in the second half of each second since the panel
// came up (33 ms a tick); "Freeze" off leaves it plainly off.
TEST(ScopePanel, FreezeLedBlinks)
{
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    ScopeRig rig;
    ASSERT_TRUE(rig.Open());
    const int64_t clock = g_lGuiClockMs;
    rig.scope->m_pFreeze->SetValue(1.0f);
    const int64_t start = rig.panel->m_lStartMs;
    CSwitchControl* led = rig.Led(6152);
    ASSERT_NE(led, nullptr);
    for (const auto& [ticks, on] : std::vector<std::pair<int, int>>{{15, 0}, {16, 1}, {31, 0}, {46, 1}}) {
        g_lGuiClockMs = start + 33 * ticks;
        rig.Tick();
        EXPECT_EQ(led->m_bShowAlternative, 1) << ticks;
        EXPECT_EQ(led->m_iAlternativeFrame, on) << ticks;
    }
    // The user switches "Freeze" off.
    led->SetState(0);
    rig.Command(6152);
    EXPECT_EQ(rig.scope->m_pFreeze->m_fValue, 0.0f);
    EXPECT_EQ(led->m_bShowAlternative, 0);
    EXPECT_EQ(led->m_iFrame, 0);
    g_lGuiClockMs = start + 33 * 16;
    rig.Tick();
    EXPECT_EQ(led->m_bShowAlternative, 0);
    g_lGuiClockMs = clock;
}

// The meters show the input's peak x 0.15 in dB: a silent block is the bottom (-1000 dB), a
// sine of amplitude 0.5 (left) and 0.25 (right) -22.5 and -28.5 dB.
TEST(ScopePanel, MetersShowTheInputLevel)
{
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    ScopeRig rig;
    ASSERT_TRUE(rig.Open());
    std::vector<CBarControl*> meters;
    for (CWnd* w = rig.panel->m_pFirstChild; w; w = w->m_pNext)
        if (auto* b = dynamic_cast<CBarControl*>(w)) meters.push_back(b);
    ASSERT_EQ(meters.size(), 2u);
    CSignalBuffer* in = rig.scope->m_pThrough;
    ASSERT_NE(in, nullptr);
    in->SetChannels(1);
    in->m_iLength = 256;
    for (int i = 0; i < 256; ++i) in->m_pLeft[i] = 0.0f;
    // -1000 dB: each meter rests at its bottom.
    for (int tick = 0; tick < 8; ++tick) rig.Tick();
    for (CBarControl* b : meters) {
        EXPECT_EQ(b->m_fValue, b->m_fMin);
        EXPECT_EQ(b->m_fMin, -30.0f);
        EXPECT_EQ(b->ShownFrame(), 0);
    }
    in->SetChannels(2);
    for (int i = 0; i < 256; ++i) {
        const float s = std::sin(2.0f * 3.14159265f * 441.0f * float(i) / 44100.0f);
        in->m_pLeft[i] = 0.5f * s;
        in->m_pRight[i] = 0.25f * s;
    }
    rig.Tick();
    EXPECT_NEAR(meters[0]->m_fValue, 20.0f * std::log10(0.5f * 0.15f), 0.05f);
    EXPECT_NEAR(meters[1]->m_fValue, 20.0f * std::log10(0.25f * 0.15f), 0.05f);
    EXPECT_LT(meters[0]->m_rcWindow.right, meters[1]->m_rcWindow.left + 1);
}

// The panel is 60 x 19 cells, 30 x 10 with the display expanded; the dump shows the feed.
TEST(ScopePanel, TwoSizesAndTheDump)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult big, small;
    ASSERT_EQ(Shoot({"--module", "Scope", "--expanded", "0", "--ticks", "1", "--dump-panel"}, &big), 0) << big.error;
    ASSERT_EQ(Shoot({"--module", "Scope", "--expanded", "1", "--ticks", "1", "--dump-panel"}, &small), 0)
        << small.error;
    EXPECT_EQ(Line(big.dump, "cells "), "cells 60 x 19");
    EXPECT_EQ(Line(small.dump, "cells "), "cells 30 x 10");
    for (const GuiShotResult* r : {&big, &small}) {
        EXPECT_EQ(Line(r->dump, "scope trace ").rfind("scope trace ", 0), 0u);
        int meters = 0;
        for (const std::string& l : r->dump) meters += l.rfind("meter ", 0) == 0;
        EXPECT_EQ(meters, 2);
        EXPECT_EQ(testsupport::Control(*r, 6021).param, "\"Mode\"");
        EXPECT_EQ(testsupport::Control(*r, 6022).param, "\"Sync\"");
        EXPECT_EQ(testsupport::Control(*r, 6023).param, "\"Control\"");
    }
}

// What the view draws of a 441 Hz sine of amplitude 0.5 in the 512-frame window: about five
// cycles across the width (ten zero crossings) at half of the view's full scale.
TEST(ScopePanel, ViewDrawsTheWindowOfTheTrace)
{
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    ScopeRig rig;
    ASSERT_TRUE(rig.Open());
    CPlaywave& t = rig.scope->m_aTraces[CScope::kTraceMix];
    float* smp = t.m_pWave->m_pLeft;
    rig.Trace(CScope::kTraceMix, 20000, 512);
    CWaveControl* v = rig.View();
    auto render = [&](float amplitude) {
        for (int i = 0; i < kFrames; ++i) smp[i] = amplitude * std::sin(2.0f * 3.14159265f * 441.0f * float(i) / 44100.0f);
        rig.Tick();
        v->Render();
        const CPixelBlock* s = v->m_pSurface;
        return std::vector<uint32_t>(s->m_pPixels, s->m_pPixels + size_t(s->m_iWidth) * size_t(s->m_iHeight));
    };
    const std::vector<uint32_t> flat = render(0.0f), sine = render(0.5f);
    ASSERT_NE(v->m_pData, nullptr);
    const CPixelBlock* s = v->m_pSurface;
    const int w = v->m_rcClient.right - v->m_rcClient.left, h = v->m_rcClient.bottom - v->m_rcClient.top;
    ASSERT_LE(w, s->m_iWidth);
    ASSERT_LE(h, s->m_iHeight);
    const float centre = float(h / 2), scale = float((h >> 2) - 2);
    // Per column, the changed row farthest from the centre line, signed.
    std::vector<float> y;
    float largest = 0.0f;
    for (int x = 2; x < w - 2; ++x) {
        float far = 0.0f;
        for (int r = 0; r < h; ++r) {
            const size_t at = size_t(r) * size_t(s->m_iWidth) + size_t(x);
            if (sine[at] == flat[at]) continue;
            const float d = centre - float(r);
            if (std::fabs(d) > std::fabs(far)) far = d;
        }
        y.push_back(far);
        largest = std::max(largest, std::fabs(far));
    }
    EXPECT_NEAR(largest, 0.5f * scale, 3.0f);
    // A column holds the steep part of a crossing, so count the sign changes between columns
    // clear of the centre: 5.12 cycles make 10 or 11.
    int signs = 0;
    float last = 0.0f;
    for (float d : y)
        if (std::fabs(d) > 2.0f) {
            if (last != 0.0f && (d > 0.0f) != (last > 0.0f)) ++signs;
            last = d;
        }
    EXPECT_GE(signs, 10);
    EXPECT_LE(signs, 11);
}
