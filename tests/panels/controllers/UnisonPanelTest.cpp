// The "Unison" panel: the spread-law pair, the monitor mode that shows the voices' spread in
// the display, and the warning while the module refuses voices.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "PanelRig.h"
#include "PanelShot.h"
#include "Param.h"
#include "gui/WaveControl.h"
#include "modules/controllers/Unison.h"
#include "panels/controllers/ControllerPanels.h"

using testsupport::Control;
using testsupport::HaveBuiltSkin;
using testsupport::HostCalls;
using testsupport::PanelRig;
using testsupport::Shoot;

namespace {

// A "Unison" panel with its display expanded (so it has its wave view).
struct UnisonRig : PanelRig {
    CUnison* unison = nullptr;
    bool Open()
    {
        if (!PanelRig::Open("Controller", "Unison")) return false;
        box->m_bEditorFlag2 = 1;
        Rebuild();
        unison = dynamic_cast<CUnison*>(Module());
        return unison && Panel() && Panel()->m_pDisplay && Panel()->m_pDisplay->m_pWave;
    }
    CWaveControl* View() const { return Panel()->m_pDisplay->m_pWave; }
    CControl* Of(int id) const { return dynamic_cast<CTablePanel*>(Panel())->ControlOf(id); }
};

}   // namespace

// A fresh module detunes linearly: "lin" lit. "exp" writes 0 and swaps the lights with no host
// report; a stored law the module plays as linear shows "lin".
TEST(UnisonPanel, SpreadLawPair)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult fresh, exp;
    ASSERT_EQ(Shoot({"--module", "Unison", "--dump-panel"}, &fresh), 0) << fresh.error;
    EXPECT_EQ(Control(fresh, 6152).tail, " led on");
    EXPECT_EQ(Control(fresh, 6151).tail, " led off");
    ASSERT_EQ(Shoot({"--module", "Unison", "--patch-line", "control 1 Controller1 Spread", "--click", "6151",
                     "--dump-panel", "--calls"},
                    &exp),
              0)
        << exp.error;
    EXPECT_EQ(Control(exp, 6151).tail, " led on");
    EXPECT_EQ(Control(exp, 6152).tail, " led off");
    for (const std::string& call : HostCalls(exp)) EXPECT_EQ(call.find("PerformEdit"), std::string::npos) << call;
    // "Voices" in whole steps; the second row's "Spread" knob is the spread amount.
    EXPECT_EQ(Control(fresh, 6004).param, "\"Voices\"");
    EXPECT_EQ(Control(fresh, 6172).param, "\"Mix\"");

    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    UnisonRig rig;
    ASSERT_TRUE(rig.Open());
    EXPECT_EQ(rig.Of(6007)->GetParam(), rig.unison->m_pSpreadCurve);
    const struct {
        float law;
        int exp, lin;
    } cases[] = {{1.0f, 0, 1}, {0.0f, 1, 0}, {0.3f, 0, 1}, {-2.0f, 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.law);
        rig.unison->m_pLaw->SetValue(c.law);
        rig.Rebuild();
        EXPECT_EQ(rig.Lit(rig.Of(6151)), c.exp);
        EXPECT_EQ(rig.Lit(rig.Of(6152)), c.lin);
    }
    rig.Command(6152);
    EXPECT_EQ(rig.unison->m_pLaw->m_fValue, 1.0f);
    EXPECT_EQ(rig.Lit(rig.Of(6151)), 0);
    EXPECT_EQ(rig.Lit(rig.Of(6152)), 1);
    rig.Command(6151);
    EXPECT_EQ(rig.unison->m_pLaw->m_fValue, 0.0f);
    EXPECT_EQ(rig.Lit(rig.Of(6151)), 1);
    EXPECT_EQ(rig.Lit(rig.Of(6152)), 0);
    EXPECT_TRUE(rig.server.calls.empty());
}

// "Monitor" on: the view shows the voices' spread from the module at the next tick, through the
// module's own spread values; off: the view the display's switches chose comes back.
TEST(UnisonPanel, MonitorShowsTheSpreadView)
{
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    for (int chosen : {CWaveControl::kTime, CWaveControl::kFrequency}) {
        SCOPED_TRACE(chosen);
        UnisonRig rig;
        ASSERT_TRUE(rig.Open());
        rig.Panel()->m_pDisplay->SetMode(chosen);
        EXPECT_EQ(rig.View()->m_pfnSpread, &CUnison::SpreadForView);
        rig.Tick();
        EXPECT_EQ(rig.View()->m_iMode, chosen);
        rig.unison->m_pMonitor->SetValue(1.0f);
        rig.Tick();
        EXPECT_EQ(rig.View()->m_iMode, CWaveControl::kUnison);
        EXPECT_EQ(rig.View()->m_pUnison, rig.unison);
        rig.unison->m_pMonitor->SetValue(0.0f);
        rig.Tick();
        EXPECT_EQ(rig.View()->m_iMode, chosen);
    }
}

// The chord layout ("Super", mode 3) in the spread view is the module's own, not a ramp.
TEST(UnisonPanel, SpreadViewUsesTheModulesChordLayout)
{
    float own[16] = {}, ramp[16] = {};
    int c1 = -1, c2 = -1;
    CUnison::SpreadForView(own, 5, 3, false, true, nullptr, &c1);
    UnisonSpreadLinear(ramp, 5, 3, false, true, nullptr, &c2);
    float differ = 0.0f;
    for (int i = 0; i < 5; i++) differ += std::fabs(own[i] - ramp[i]);
    EXPECT_GT(differ, 1e-3f);
}

// While the module refuses voices the status line rests on the warning: a knob's text shows
// for its tick, then the warning comes back, and stays after every timeout; a tick after the
// flag drops the line is empty.
TEST(UnisonPanel, StatusLineRestsOnTheVoiceWarning)
{
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    UnisonRig rig;
    ASSERT_TRUE(rig.Open());
    const std::string warning = "Too many voices(<128)";
    const int64_t clock = g_lGuiClockMs;
    rig.Tick();
    EXPECT_NE(rig.Status(), warning);
    // Sixteen voices each under a sixteen-voice allocator: the module runs out of indices.
    rig.unison->m_bOverflow = 1;
    rig.Tick();
    EXPECT_EQ(rig.Status(), warning);
    EXPECT_EQ(dynamic_cast<CUnisonComponent*>(rig.Panel())->m_bVoiceWarning, 1);
    rig.Command(6001);
    EXPECT_EQ(rig.Status().compare(0, 7, "Detune:"), 0) << rig.Status();
    rig.Tick();
    EXPECT_EQ(rig.Status(), warning);
    g_lGuiClockMs += 7000;
    rig.Tick();
    EXPECT_EQ(rig.Status(), warning);
    rig.unison->m_bOverflow = 0;
    rig.Tick();
    EXPECT_EQ(rig.Status(), "");
    rig.Command(6001);
    g_lGuiClockMs += 7000;
    rig.Tick();
    EXPECT_EQ(rig.Status(), "");
    g_lGuiClockMs = clock;
}
