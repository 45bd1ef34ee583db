// The multiband editor on a real "MultiComp": the band under a press, the drag step, the band
// texts, the meters the module publishes and how they are drawn, solo, and the tick.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "ControlRig.h"
#include "ModuleHarness.h"
#include "Param.h"
#include "gui/editors/MultiCompControl.h"
#include "modules/effects-dynamics/MultiComp.h"

using namespace controltest;
using testsupport::ModuleHarness;
using testsupport::Signal;

namespace {

constexpr int kW = 420, kH = 160;

struct BandRig {
    CMultiComp* module;   // owned by the harness
    ModuleHarness harness;
    ControlRig<CMultiCompControl> rig;

    BandRig()
        : module(new CMultiComp), harness(module),
          rig(kW, kH, [](CWindowPanel* p) { return new CMultiCompControl(20, 30, kW, kH, 6400, p); })
    {
        CMultiCompControl* c = rig.control;
        CMultiComp* m = module;
        c->SetModule(m, m->m_pFreq1, m->m_pFreq2);
        CParam* toggles[3] = {m->m_pBand[0][CMultiComp::kToggle], m->m_pBand[1][CMultiComp::kToggle],
                              m->m_pBand[2][CMultiComp::kToggle]};
        c->SetBandParams(m->m_pLow, m->m_pMid, m->m_pHigh, m->m_pBandSelect, m->m_pSolo, toggles);
        c->SetMeters(m->m_fMeterLevel, m->m_bMeterValid);
        rig.panel->read = [c] {
            char t[64];
            std::snprintf(t, sizeof t, "%d %.3f", c->m_iSelectedBand, double(c->m_fDragStep));
            return std::string(t);
        };
    }
    CMultiCompControl* c() const { return rig.control; }
    CParam* Toggle(int b) const { return module->m_pBand[b][CMultiComp::kToggle]; }
    // The band's body top A.
    int BodyTop(float gain) const
    {
        const int G = kH / 2 - LayoutUnit(5);
        return G - int(gain * float(G));
    }
    void Render()
    {
        rig.surface.FillRect(0, 0, kW, kH, 0xFF00FF);
        c()->Render(rig.surface);
    }
};

}   // namespace

TEST(MultiCompControl, BandEdgesFollowTheCrossoversOnTheLogAxis)
{
    BandRig r;
    const int m = LayoutUnit(4);
    for (int c = 0; c < 2; c++) {
        const double hz = r.c()->CrossoverHz(c);
        ASSERT_GT(hz, 20.0);
        // 20 Hz .. 20 kHz across the plot: the edge sits at log(f / 20) / log(1000) of it.
        const double t = std::log(hz / 20.0) / std::log(1000.0);
        EXPECT_NEAR(r.c()->BandEdge(c + 1), m + t * (kW - 2 * m), 1.0) << c;
    }
    EXPECT_EQ(r.c()->BandEdge(0), m);
    EXPECT_EQ(r.c()->BandEdge(3), kW - m);
    EXPECT_LT(r.c()->BandEdge(1), r.c()->BandEdge(2));
}

TEST(MultiCompControl, APressSelectsTheBandUnderItAndADragStepsIt)
{
    struct Case {
        int x, y;
        int band;
    };
    BandRig probe;
    const int e1 = probe.c()->BandEdge(1), e2 = probe.c()->BandEdge(2);
    const Case cases[] = {
        {0, 50, 0},   // the very left of the plot
        {e1 - 1, 50, 0},
        {e1, 50, 1},
        {e2 + 3, 0, 2},
        {kW - 1, kH - 1, 0},   // right of the last band
    };
    for (const Case& k : cases) {
        BandRig r;
        r.rig.Mouse(kMouseLBDN, k.x, k.y);
        EXPECT_EQ(r.c()->m_iSelectedBand, k.band) << k.x;
        EXPECT_EQ(r.rig.root.m_pCaptured, r.c());
        ASSERT_EQ(r.rig.panel->notes.size(), 1u);
        EXPECT_EQ(r.rig.panel->notes[0].seen, std::to_string(k.band) + " 0.000");
        r.rig.Mouse(kMouseLBUP, k.x, k.y);
    }
    // Below (or above) the plot nothing is selected.
    {
        BandRig r;
        r.c()->OnLButtonDown(0, CPoint{30, kH + 1});
        EXPECT_EQ(r.c()->m_iSelectedBand, -1);
        r.c()->OnLButtonDown(0, CPoint{30, -1});
        EXPECT_EQ(r.c()->m_iSelectedBand, -1);
        EXPECT_TRUE(r.rig.panel->notes.empty());
        EXPECT_EQ(r.rig.root.m_pCaptured, nullptr);
    }
    // A drag up by 1.5 cells is a step of +1, down by 3 cells -2; each move is told.
    BandRig r;
    const int cell = SkinMetrics::CellSize;
    r.rig.Mouse(kMouseLBDN, e1 + 5, 100);
    r.rig.Mouse(kMouseMMOV, e1 + 5, 100 - cell * 3 / 2, kMouseButtonHeld);
    EXPECT_FLOAT_EQ(r.c()->m_fDragStep, 1.0f);
    r.rig.Mouse(kMouseMMOV, e1 + 5, 100 - cell * 3 / 2 + 3 * cell, kMouseButtonHeld);
    EXPECT_FLOAT_EQ(r.c()->m_fDragStep, -2.0f);
    r.rig.Mouse(kMouseLBUP, e1 + 5, 0);
    const auto& notes = r.rig.panel->notes;
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_EQ(notes[1].seen, "1 1.000");
    EXPECT_EQ(notes[2].seen, "1 -2.000");
    EXPECT_TRUE(notes[3].release);
    EXPECT_EQ(notes[3].seen, "1 0.000");
    EXPECT_FALSE(notes[2].release);
    EXPECT_EQ(r.c()->m_iSelectedBand, -1);
    EXPECT_EQ(r.rig.root.m_pCaptured, nullptr);
}

TEST(MultiCompControl, LostReleasesAndLeavingEndTheDrag)
{
    for (bool leave : {false, true}) {
        BandRig r;
        r.rig.Mouse(kMouseLBDN, 30, 50);
        if (leave)
            r.rig.root.BroadcastMouseLeave();
        else
            r.rig.Mouse(kMouseMMOV, 30, 40, 0);
        EXPECT_EQ(r.c()->m_iSelectedBand, -1) << leave;
        EXPECT_EQ(r.c()->m_fDragStep, 0.0f);
        EXPECT_EQ(r.rig.root.m_pCaptured, nullptr);
        ASSERT_EQ(r.rig.panel->notes.size(), 2u);
        EXPECT_TRUE(r.rig.panel->notes[1].release);
        // Nothing more without a selection.
        r.rig.root.BroadcastMouseLeave();
        r.rig.Mouse(kMouseLBUP, 30, 50);
        EXPECT_EQ(r.rig.panel->notes.size(), 2u);
    }
}

TEST(MultiCompControl, APressDuringADragLeavesItToItsRelease)
{
    BandRig r;
    r.rig.Mouse(kMouseLBDN, 30, 50);
    r.rig.Mouse(kMouseLBDN, 30, kH + 40);   // captured: below the plot, it reaches the control
    EXPECT_EQ(r.c()->m_iSelectedBand, 0);
    EXPECT_EQ(r.rig.root.m_pCaptured, r.c());
    r.rig.Mouse(kMouseLBUP, 30, 50);
    EXPECT_EQ(r.c()->m_iSelectedBand, -1);
    EXPECT_EQ(r.rig.root.m_pCaptured, nullptr);
    EXPECT_EQ(r.rig.root.m_iCaptureCount, 0);
}

TEST(MultiCompControl, BandTexts)
{
    struct Case {
        float gain, mode, solo;
        const char* gainText;
        const char* modeText;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {0.5f, 0.0f, 0.0f, "+6.00dB", ""},
        {-1.0f, 1.0f, 0.0f, "-12.00dB", "BYPASS"},
        {0.0f, 2.0f, 0.0f, "+0.00dB", "MUTE"},
        {0.25f, 2.0f, 1.0f, "+3.00dB", "SOLO"},
        {3.0f, 7.0f, 0.0f, "+12.00dB", "MUTE"},   // held to the ranges
        {nan, nan, 0.0f, "+0.00dB", ""},
    };
    for (const Case& k : cases) {
        BandRig r;
        r.module->m_pMid->m_fValue = k.gain;
        r.Toggle(1)->m_fValue = k.mode;
        r.module->m_pSolo->m_fValue = k.solo;
        char gain[16], mode[16];
        r.c()->BandTexts(1, gain, mode);
        EXPECT_STREQ(gain, k.gainText) << k.gain;
        EXPECT_STREQ(mode, k.modeText) << k.mode;
    }
    // "Band" is held to 0..2 before it names a band.
    BandRig r;
    const float values[] = {-4.0f, 0.0f, 1.7f, 2.0f, 9.0f, nan};
    const int named[] = {0, 0, 1, 2, 2, 0};
    for (int i = 0; i < 6; i++) {
        r.module->m_pBandSelect->m_fValue = values[i];
        EXPECT_EQ(r.c()->NamedBand(), named[i]) << values[i];
    }
}

TEST(MultiCompControl, ALoudBandPublishesItsGainReduction)
{
    BandRig r;
    r.harness.Set("Mode", 0.0f);   // peak detection
    r.Toggle(0)->m_fValue = 1.0f;   // the low band bypassed
    r.harness.SetInput(Signal::Sine(8000.0, 1.0f));   // the high band, well above its threshold
    r.harness.Render(40);
    CMultiComp* m = r.module;
    EXPECT_FALSE(m->m_bMeterValid[0].load());
    EXPECT_TRUE(m->m_bMeterValid[1].load());
    EXPECT_TRUE(m->m_bMeterValid[2].load());
    const float high = m->m_fMeterLevel[2].load();
    EXPECT_GT(high, 0.05f);
    EXPECT_LT(high, 0.9f);
    EXPECT_EQ(r.c()->MeterLevel(0), 0.0f);   // invalid: no meter
    EXPECT_EQ(r.c()->MeterLevel(2), high);

    // Drawn: a bar hanging from the high band's top, 20 log10(level) / 12 of G long; the mid
    // band's level is near 1 (a bar of a pixel or none) and the bypassed band has none.
    r.Render();
    const int G = kH / 2 - LayoutUnit(5);
    const int A = r.BodyTop(0.0f);
    const int expectedLength = -int(float(G) * 0.083333336f * 20.0f * std::log10(high));
    ASSERT_GT(expectedLength, 3);
    const int x2 = (r.c()->BandEdge(2) + r.c()->BandEdge(3)) / 2;
    // Its first row is under the body's outline.
    int length = 0, first = -1;
    for (int y = 0; y < kH; y++)
        if (r.rig.At(x2, y) == r.c()->m_uMeterColour) length++, first = first < 0 ? y : first;
    EXPECT_EQ(first, A + 1);
    EXPECT_NEAR(length, expectedLength - 1, 1);
    const int x0 = (r.c()->BandEdge(0) + r.c()->BandEdge(1)) / 2;
    for (int y = A + 1; y < kH - 10; y++) ASSERT_NE(r.rig.At(x0, y), r.c()->m_uMeterColour) << y;

    // The block after a bypass of the high band: no longer valid.
    r.Toggle(2)->m_fValue = 1.0f;
    r.harness.Render(1);
    EXPECT_FALSE(m->m_bMeterValid[2].load());
}

TEST(MultiCompControl, LevelsThatCannotBeDrawnDrawNoMeter)
{
    std::atomic<float> levels[3];
    std::atomic<bool> valid[3];
    const float cases[] = {0.0f, -0.5f, std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN()};
    for (float level : cases) {
        BandRig r;
        for (int b = 0; b < 3; b++) {
            levels[b] = level;
            valid[b] = true;
        }
        r.c()->SetMeters(levels, valid);
        EXPECT_EQ(r.c()->MeterLevel(1), 0.0f) << level;
        r.Render();
        EXPECT_EQ(r.rig.Count(r.c()->m_uMeterColour), 0) << level;
    }
}

TEST(MultiCompControl, BodiesModesAndSolo)
{
    BandRig r;
    CMultiCompControl* c = r.c();
    r.module->m_pLow->m_fValue = 0.5f;
    r.module->m_pHigh->m_fValue = -0.5f;
    r.Toggle(1)->m_fValue = 2.0f;   // mid muted
    r.module->m_pBandSelect->m_fValue = 2.0f;
    r.Render();
    const int mid[3] = {(c->BandEdge(0) + c->BandEdge(1)) / 2, (c->BandEdge(1) + c->BandEdge(2)) / 2,
                        (c->BandEdge(2) + c->BandEdge(3)) / 2};
    const float gains[3] = {0.5f, 0.0f, -0.5f};
    const uint32_t fills[3] = {c->m_uBandColour, c->m_uMutedColour, c->m_uBandColour};
    for (int b = 0; b < 3; b++) {
        const int A = r.BodyTop(gains[b]);
        EXPECT_EQ(r.rig.At(mid[b], A - 1), kTheme[0]) << b;   // the plot's background above
        EXPECT_EQ(r.rig.At(mid[b], A), kTheme[0]) << b;   // the outline
        EXPECT_EQ(r.rig.At(mid[b] - 12, A + 3), fills[b]) << b;
    }
    // The band "Band" names has its bar at the bottom, in the selected colour.
    const int bar = LayoutUnit(3);
    EXPECT_EQ(r.rig.At(mid[2] - 12, kH - bar), c->m_uSelectedColour);
    EXPECT_EQ(r.rig.At(mid[0] - 12, kH - bar), c->m_uBandColour);

    // Soloed: only that band is drawn, with its bar.
    r.module->m_pSolo->m_fValue = 1.0f;
    r.Render();
    EXPECT_EQ(r.rig.At(mid[0] - 12, kH - 20), kTheme[0]);
    EXPECT_EQ(r.rig.At(mid[1] - 12, kH - 20), kTheme[0]);
    EXPECT_EQ(r.rig.At(mid[2] - 12, kH - 20), c->m_uBandColour);
    EXPECT_EQ(r.rig.At(mid[2] - 12, kH - bar), c->m_uSelectedColour);

    // The band being dragged shows in the selected colour.
    r.module->m_pSolo->m_fValue = 0.0f;
    r.rig.Mouse(kMouseLBDN, mid[0], 100);
    r.Render();
    EXPECT_EQ(r.rig.At(mid[0] - 12, kH - 20), c->m_uSelectedColour);
    r.rig.Mouse(kMouseLBUP, mid[0], 100);
}

TEST(MultiCompControl, RedrawsOnEveryTick)
{
    BandRig r;
    r.c()->m_bDirty = false;
    r.c()->OnIdle();
    EXPECT_TRUE(r.c()->m_bDirty);
}
