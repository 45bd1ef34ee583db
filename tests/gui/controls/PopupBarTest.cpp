// The connection-amount fader and the level meter.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "Box.h"
#include "ControlRig.h"
#include "Machine.h"
#include "Param.h"
#include "gui/PopupControls.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"

using namespace controltest;

TEST(PopupVolume, DragSetsTheAmount)
{
    Rig rig;
    ScopedMetrics metrics;
    SkinMetrics::CellSize = 20;   // 50 pixels high
    struct Case {
        int bipolar;
        float start;
        int dy;   // pixels down
        float want;
    } cases[] = {
        {0, 0.5f, -50, 1.0f}, {0, 0.5f, 25, 0.25f}, {0, 0.5f, 500, 0.0f},  {0, 0.2f, -20, 0.4f},
        {1, 0.0f, 50, -1.0f}, {1, 0.0f, -25, 0.5f}, {1, 0.5f, -500, 1.0f},
    };
    for (const Case& k : cases) {
        CParam target;
        target.Init("Cut", kParamModulatable, "Cutoff", 0, 1, 0);
        CBox box;
        box.m_iInputCount = 2;
        box.m_fInputAmounts[0] = box.m_fInputAmounts[1] = k.start;
        target.m_fAmounts[1] = k.start;
        // The click at (200, 300) of the patch window; its screen point.
        CPoint screen = {200, 300};
        rig.window->ClientToScreen(&screen);
        CPopupVolumeControl fader(200, 300, rig.window, k.start, 1, &box, &target, k.bipolar, screen);
        fader.m_pOwner = rig.panel;
        fader.m_uCommandId = 5000;
        fader.Start();
        EXPECT_EQ(fader.m_rcClient.bottom, 50);
        EXPECT_EQ(fader.m_rcWindow.left, 188);
        EXPECT_EQ(rig.root.m_pCaptured, &fader);
        // The press lies at y 50 of the fader; a move k.dy pixels lower.
        fader.OnMouseMove(kMouseButtonHeld, CPoint{12, 50 + k.dy});
        EXPECT_FLOAT_EQ(fader.m_fValue, k.want) << k.bipolar << " " << k.dy;
        CPixelBlock block;
        PaintAlone(&fader, block);   // painting applies the amount
        if (k.bipolar) {
            EXPECT_FLOAT_EQ(target.m_fAmounts[1], k.want);
        } else {
            EXPECT_FLOAT_EQ(box.m_fInputAmounts[1], k.want);
        }
        rig.panel->commands.clear();
        fader.OnLButtonUp(0, CPoint{12, 50 + k.dy});
        EXPECT_TRUE(fader.m_bDone);
        EXPECT_FALSE(fader.m_bVisible);
        EXPECT_EQ(rig.root.m_pCaptured, nullptr);
        EXPECT_EQ(rig.panel->commands.size(), 1u);
        fader.OnMouseLeave(0);   // after the release: nothing more
        EXPECT_EQ(rig.panel->commands.size(), 1u);
    }
}

TEST(PopupVolume, PaintsTheBarFromTheBottom)
{
    Rig rig;
    ScopedMetrics metrics;
    SkinMetrics::CellSize = 20;
    const uint32_t savedColor = g_pResource->m_WireThemes[0].color;
    g_pResource->m_WireThemes[0].color = 0x406080;
    CBox box;
    box.m_iInputCount = 1;
    CPopupVolumeControl fader(100, 100, rig.window, 0.5f, 0, &box, nullptr, 0, CPoint{0, 0});
    fader.Start();
    CPixelBlock block;
    PaintAlone(&fader, block);
    const uint32_t lowPart = Pixel(block, 1, 45), highPart = Pixel(block, 1, 5);
    EXPECT_NE(lowPart, highPart);   // bright bar below, dark field above
    EXPECT_EQ(Pixel(block, 0, 10), 0u);   // black outline
    EXPECT_EQ(Pixel(block, 1, 30), lowPart);
    EXPECT_EQ(Pixel(block, 1, 20), highPart);
    EXPECT_EQ(highPart & 0xFFFFFF, ScaleColor(0x406080, 0.8f));
    EXPECT_EQ(lowPart & 0xFFFFFF, ScaleColor(0x406080, 1.8f));
    g_pResource->m_WireThemes[0].color = savedColor;
}

TEST(Bar, SmoothsAndStaysWithinTheStrip)
{
    Rig rig;
    Strip strip(4, 20, 10);
    CBarControl bar(0, 0, &strip.pic, 0, rig.panel);
    const float want[] = {0.5f, 0.75f, 0.875f, 0.9375f};
    const int frames[] = {5, 7, 8, 9};
    for (int i = 0; i < 4; i++) {
        bar.SetValueNotify(1.0f);
        EXPECT_FLOAT_EQ(bar.m_fSmoothed, want[i]);
        EXPECT_EQ(bar.ShownFrame(), frames[i]);
    }
    for (int i = 0; i < 50; i++) bar.SetValueNotify(1.0f);
    EXPECT_EQ(bar.ShownFrame(), 9);
    CPixelBlock block;
    PaintAlone(&bar, block);
    EXPECT_EQ(Pixel(block, 1, 1), StripColor(9));
    EXPECT_TRUE(rig.panel->commands.empty());   // a meter only shows
    // Decibels as the control panel feeds them, and values that are no numbers.
    bar.m_fMin = -30;
    bar.m_fMax = 0;
    bar.m_fValuePerFrame = 3;
    for (float v : {-1000.0f, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()}) {
        for (int i = 0; i < 60; i++) bar.SetValueNotify(v);
        EXPECT_EQ(bar.ShownFrame(), 0) << v;
        EXPECT_TRUE(std::isfinite(bar.m_fSmoothed));
    }
    bar.SetValueNotify(std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isfinite(bar.m_fSmoothed));
}
