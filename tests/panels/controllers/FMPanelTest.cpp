// The "FM" panel: the ratio and index texts, the two layouts that "adv" switches between by
// rebuilding the panel, and the six-item mode combo against its parameter's range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "EventControl.h"
#include "PanelRig.h"
#include "PanelShot.h"
#include "Param.h"
#include "modules/controllers/FM.h"
#include "panels/controllers/ControllerPanels.h"

using testsupport::Control;
using testsupport::HaveBuiltSkin;
using testsupport::HostCalls;
using testsupport::Line;
using testsupport::PanelRig;
using testsupport::Shoot;
using testsupport::StatusOf;

namespace {

const std::vector<int> kAdvancedOnly = {6005, 6006, 6007, 6008, 6154, 6156, 6157, 6158, 6159};

}   // namespace

// The ratio 1 + 31 r above 0 and 1 / (1 - 31 r) below, whole numbers with "Harm".
TEST(FMPanel, RatioText)
{
    const struct {
        float r;
        bool harmonic;
        const char* text;
    } cases[] = {
        {0.5f, false, "16.50/1"}, {0.5f, true, "17.00/1"},   {-1.0f, true, "1/32.00"},
        {-1.0f, false, "1/32.00"}, {0.0f, true, "1.00/1"},   {0.0f, false, "1.00/1"},
        {-0.5f, false, "1/16.50"}, {0.3f, true, "10.00/1"},  {1.0f, true, "32.00/1"},
        {std::nanf(""), true, "1.00/1"},   // a value that is no number reads as 0
    };
    for (const auto& c : cases) {
        char text[64];
        CFMComponent::RatioText(c.r, c.harmonic, text, int(sizeof text));
        EXPECT_STREQ(text, c.text) << c.r << " " << c.harmonic;
    }
    char tiny[4];
    CFMComponent::RatioText(0.5f, false, tiny, int(sizeof tiny));
    EXPECT_STREQ(tiny, "16.");
}

// What a person reads in the status line while turning "Ratio" and "ModIndex".
TEST(FMPanel, StatusTextsOfRatioAndIndex)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    const struct {
        std::vector<std::string> sets;
        int knob;
        const char* status;
    } cases[] = {
        {{"Harm=0", "Ratio=0.5"}, 6001, "M/CRatio:16.50/1| 32"},
        {{"Ratio=-1", "Harm=1"}, 6001, "M/CRatio:1/32.00|-63"},
        {{"Ratio=0"}, 6001, "M/CRatio:1.00/1|  0"},
        {{"Harm=0", "Ratio=0"}, 6001, "M/CRatio:1.00/1|  0"},
        {{"ModIndex=0.25"}, 6002, "ModIndex:(1.00)| 32"},
        {{"ModIndex=1"}, 6002, "ModIndex:(4.00)|127"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--module", "FM"};
        for (const std::string& s : c.sets) args.insert(args.end(), {"--set", s});
        args.insert(args.end(), {"--ticks", "1", "--touch", std::to_string(c.knob), "--dump-panel"});
        GuiShotResult r;
        ASSERT_EQ(Shoot(args, &r), 0) << r.error;
        EXPECT_EQ(StatusOf(r), c.status);
    }
    // The other knobs keep the standard text.
    GuiShotResult freq;
    ASSERT_EQ(Shoot({"--module", "FM", "--ticks", "1", "--touch", "6003", "--dump-panel"}, &freq), 0);
    EXPECT_EQ(StatusOf(freq).find("Ratio"), std::string::npos) << StatusOf(freq);
}

// "adv" rebuilds the panel three cells taller with the second knob row and five switches, all
// bound; pressed again they are gone. The switch itself reaches no host.
TEST(FMPanel, AdvSwitchesTheLayout)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult plain, advanced, back;
    ASSERT_EQ(Shoot({"--module", "FM", "--expanded", "0", "--dump-panel"}, &plain), 0) << plain.error;
    ASSERT_EQ(Shoot({"--module", "FM", "--expanded", "0", "--click", "6155", "--dump-panel", "--calls"}, &advanced), 0)
        << advanced.error;
    ASSERT_EQ(Shoot({"--module", "FM", "--expanded", "0", "--click", "6155", "--click", "6155", "--dump-panel"}, &back),
              0)
        << back.error;
    EXPECT_EQ(Line(plain.dump, "cells "), "cells 10 x 5");
    EXPECT_EQ(Line(advanced.dump, "cells "), "cells 10 x 8");
    EXPECT_EQ(Line(back.dump, "cells "), "cells 10 x 5");
    const std::vector<std::string> params = {"\"ExtMod\"", "\"ExtMix\"", "\"Polar\"", "\"Feedback\"", "\"TZ\"",
                                             "\"Ini\"",    "\"DC\"",     "\"PMF\"",   "\"ExS\""};
    for (size_t i = 0; i < kAdvancedOnly.size(); ++i) {
        SCOPED_TRACE(kAdvancedOnly[i]);
        EXPECT_FALSE(Control(plain, kAdvancedOnly[i]).found);
        EXPECT_FALSE(Control(back, kAdvancedOnly[i]).found);
        EXPECT_EQ(Control(advanced, kAdvancedOnly[i]).param, params[i]);
    }
    EXPECT_EQ(Control(advanced, 6155).tail, " led on");
    EXPECT_EQ(Control(back, 6155).tail, " led off");
    // Both layouts keep the shared controls on their parameters.
    for (const GuiShotResult* r : {&plain, &advanced}) {
        EXPECT_EQ(Control(*r, 6001).param, "\"Ratio\"");
        EXPECT_EQ(Control(*r, 6022).param, "\"Mode\"");
        EXPECT_EQ(Control(*r, 6021).param, "\"Wave\"");
        EXPECT_EQ(Control(*r, 6153).param, "\"HQ\"");
    }
    for (const std::string& call : HostCalls(advanced)) EXPECT_EQ(call.find("PerformEdit"), std::string::npos) << call;
}

// In the advanced layout the switch rows move up by a row and the combos sit below the second
// knob row, in the picture a person sees.
TEST(FMPanel, AdvancedLayoutStacksTheRows)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult r;
    ASSERT_EQ(Shoot({"--module", "FM", "--set", "Adv=1", "--dump-panel"}, &r), 0) << r.error;
    auto top = [&](int id) {
        int x = 0, y = -1;
        std::sscanf(Line(r.dump, std::to_string(id) + " ").c_str(), "%*d %*s %d %d", &x, &y);
        return y;
    };
    EXPECT_LT(top(6151), top(6154));   // "trigger" above "fmtz"
    EXPECT_LT(top(6152), top(6151));   // "harmonic" above "trigger"
    EXPECT_EQ(top(6153), top(6152));
    EXPECT_EQ(top(6155), top(6151));
    for (int id : {6156, 6157, 6158, 6159}) EXPECT_EQ(top(id), top(6154)) << id;
    EXPECT_GT(top(6022), top(6005));   // the combos under the second knob row
    EXPECT_GT(top(6021), top(6022));
    EXPECT_GT(top(6005), top(6001));
}

// The mode combo's six items all lie in the parameter's range: "ModPM" writes 5, goes to the
// host as 1.0, and 1.0 from the host brings 5 back.
TEST(FMPanel, ModeComboCoversItsRange)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult r;
    ASSERT_EQ(Shoot({"--module", "FM", "--patch-line", "control 1 Controller1 Mode", "--combo", "6022=5",
                     "--dump-panel", "--calls"},
                    &r),
              0)
        << r.error;
    EXPECT_FLOAT_EQ(Control(r, 6022).value, 5.0f);
    EXPECT_EQ(Control(r, 6022).tail, " item \"ModPM\"");
    const auto calls = HostCalls(r);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "PerformEdit(1, 1)"), calls.end());

    CFM fm;
    CEventControl slot;
    slot.InitSlot(1);
    ASSERT_TRUE(slot.AddControlLink(1, fm.m_pMode));
    for (float x : {1.0f, 0.0f, 0.6f}) {
        slot.SetControlValue(x);
        EXPECT_FLOAT_EQ(fm.m_pMode->m_fValue, 5.0f * x) << x;
    }
    fm.m_pMode->SetValue(5.0f);
    EXPECT_FLOAT_EQ(fm.m_pMode->GetNormalizedValue(), 1.0f);
}
