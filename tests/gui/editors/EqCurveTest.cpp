// The equaliser's response curve against the "EQ31" module itself: a setting with five bands
// moved, plotted by the bar-graph editor and measured as sound at the curve's columns, at the
// engine's rate of 44.1 and 48 kHz; and the curve as drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "HostTiming.h"
#include "ModuleHarness.h"
#include "StickRig.h"
#include "TestSupport.h"
#include "gui/editors/EqResponse.h"
#include "modules/filters/BigEQ.h"
#include "panels/filters/EqResponseBank.h"

using namespace sticktest;
using testsupport::ModuleHarness;

namespace {

// Five bands moved: up, down, up narrow, down wide, up high.
void MoveBands(CStickData* bars)
{
    bars->m_pValuesA[4] = 0.85f;
    bars->m_pValuesA[10] = 0.3f;
    bars->m_pValuesA[17] = 0.7f;
    bars->m_pValuesB[17] = 0.25f;
    bars->m_pValuesA[23] = 0.2f;
    bars->m_pValuesB[23] = 0.9f;
    bars->m_pValuesA[28] = 0.75f;
}

}   // namespace

TEST(EqCurve, FollowsTheModuleAtTheEnginesRate)
{
    for (int rate : {44100, 48000}) {
        CBigEQ* m = new CBigEQ;
        ModuleHarness h(m, rate);   // also the engine rate this thread sees
        MoveBands(&m->m_Bars);
        StickRig rig(600, 130, 31);
        CStickData bars;
        bars.CopyFrom(m->m_Bars);
        rig.stick->m_pData = &bars;
        rig.stick->m_pResponse = NewEqResponseBank(0, 24.0f);
        rig.stick->m_bCentreBaseline = true;
        ASSERT_EQ(g_iSampleRate, rate);
        for (int band : {4, 10, 17, 23, 28}) {
            // The curve's column nearest the band's centre, and the module at its frequency.
            const double centre = BandCentre(20.0f, g_BandRanges[0].fBandwidth, band);
            int x = 10;
            while (x + 1 < 600 && rig.stick->ColumnFrequency(x + 1) <= centre) x++;
            const double f = rig.stick->ColumnFrequency(x);
            const double plotted = rig.stick->ResponseDb(f);
            const double measured = testsupport::ToDb(h.GainAt(f, 16, 16));
            EXPECT_NEAR(plotted, measured, 0.5) << rate << " Hz, band " << band << " at " << f;
            EXPECT_GT(std::fabs(measured), 3.0) << "the band was moved";
        }
        EXPECT_EQ(rig.stick->m_pResponse->fComputedRate, float(rate));
    }
}

TEST(EqCurve, DrawnAboveTheAxisWhereBandsRise)
{
    g_iSampleRate = 44100;
    StickRig rig(600, 130, 31);
    CStickData bars;
    bars.SetCount(31);
    for (int i = 0; i < 31; i++) bars.m_pValuesA[i] = bars.m_pValuesB[i] = 0.5f;
    bars.m_pValuesA[15] = 1.0f;   // +24 dB at 640 Hz, less the compensation of its neighbours
    rig.stick->m_pData = &bars;
    rig.stick->m_pResponse = NewEqResponseBank(0, 24.0f);
    rig.stick->m_bCentreBaseline = true;
    rig.stick->m_fYScale = 2.0f;
    rig.stick->Render();
    const int b = 130 / 2 + 2;
    int x = 10;
    while (rig.stick->ColumnFrequency(x + 1) <= 640.0) x++;
    const double dB = rig.stick->ResponseDb(rig.stick->ColumnFrequency(x));
    EXPECT_GT(dB, 10.0);
    int top = -1;
    for (int y = 0; y < 130 && top < 0; y++)
        if (rig.At(x, y) == kCurve) top = y;
    EXPECT_NEAR(top, b - dB * 2.0, 2.0);
    // Far from the band the curve lies on the axis.
    bool onAxis = false;
    for (int y = b - 1; y <= b + 1; y++) onAxis |= rig.At(12, y) == kCurve;
    EXPECT_TRUE(onAxis);
    // The grid: the 12 dB lines in the mixed colour.
    const uint32_t grid = rig.At(3, b - 24);
    EXPECT_NE(grid, kBack);
    EXPECT_NE(grid, kAxis);
}
