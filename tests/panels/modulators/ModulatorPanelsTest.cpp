// The panels of the modulators: the decay loop's length in the status line, MIDI learn shown on
// the next tick of the "MidiData" panel, the envelope follower's detector pair, and the plain
// panels' controls bound to their parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "PanelRig.h"
#include "PanelShot.h"
#include "Param.h"
#include "modules/modulators/EnvFollow.h"
#include "modules/modulators/MidiControl.h"
#include "panels/modulators/ModulatorPanels.h"

using testsupport::Control;
using testsupport::HaveBuiltSkin;
using testsupport::HostCalls;
using testsupport::PanelRig;
using testsupport::Shoot;
using testsupport::StatusOf;

// The loop length at 44100 Hz and 120 BPM: whole sixteenths of a step over two seconds.
TEST(DecayPanel, LoopLengthText)
{
    const struct {
        float loop;
        int rate;
        float step;
        const char* text;
    } cases[] = {
        {0.5f, 44100, 5512.5f, "(16.00/16x:500ms)"},
        {1.0f, 44100, 5512.5f, "(64.00/16x:2000ms)"},
        {0.0f, 44100, 5512.5f, "(OFF)"},
        {0.05f, 44100, 5512.5f, "(OFF)"},   // below one sixteenth of a step
        {0.25f, 48000, 6000.0f, "(4.00/16x:125ms)"},
        {0.5f, 44100, 11025.0f, "(8.00/16x:500ms)"},   // 60 BPM
        // Unset words count as the defaults: nothing divides by zero.
        {0.5f, 0, 0.0f, "(16.00/16x:500ms)"},
        {0.5f, -5, std::nanf(""), "(16.00/16x:500ms)"},
        {std::nanf(""), 44100, 5512.5f, "(OFF)"},
    };
    for (const auto& c : cases) {
        char text[64];
        CDecayComponent::FormatLoop(text, int(sizeof text), c.loop, c.rate, c.step);
        EXPECT_STREQ(text, c.text) << c.loop << " " << c.rate << " " << c.step;
    }

    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    const struct {
        const char* loop;
        const char* sync;
        const char* status;   // null: the standard text
    } shots[] = {
        {"0.5", "1", "Loop:(16.00/16x:500ms)| 64"},
        {"1", "1", "Loop:(64.00/16x:2000ms)|127"},
        {"0", "1", "Loop:(OFF)|  0"},
        {"0", "0", "Loop:(OFF)|  0"},
        {"0.5", "0", nullptr},
    };
    for (const auto& s : shots) {
        SCOPED_TRACE(std::string(s.loop) + " sync " + s.sync);
        GuiShotResult r;
        ASSERT_EQ(Shoot({"--module", "Decay", "--set", std::string("Loop=") + s.loop, "--set",
                         std::string("Sync=") + s.sync, "--ticks", "1", "--touch", "6004", "--dump-panel"},
                        &r),
                  0)
            << r.error;
        if (s.status) {
            EXPECT_EQ(StatusOf(r), s.status);
        } else {
            EXPECT_EQ(StatusOf(r).find("Loop:("), std::string::npos) << StatusOf(r);
            EXPECT_NE(StatusOf(r).find('|'), std::string::npos) << StatusOf(r);
        }
    }
}

// A controller learned from incoming MIDI shows on the knob and the type combo at the next
// tick; the tick after changes nothing.
TEST(MidiDataPanel, LearnedControllerShownOnTheNextTick)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    // The module modulates an oscillator that plays into the Output, so the patch pulls it.
    const std::vector<std::string> learn = {"--module", "MidiData", "--set", "MidiLearn=1",
                                            "--patch-line", "box Output",
                                            "--patch-line", "box Generator Osc 1",
                                            "--patch-line", "wire Generator1 -> Output1",
                                            "--patch-line", "mod Modulator1 -> Generator1 PW",
                                            "--cc", "74,100@0", "--blocks", "1"};
    GuiShotResult one, two;
    std::vector<std::string> a = learn, b = learn;
    a.insert(a.end(), {"--ticks", "1", "--dump-panel"});
    b.insert(b.end(), {"--ticks", "2", "--dump-panel"});
    ASSERT_EQ(Shoot(a, &one), 0) << one.error;
    ASSERT_EQ(Shoot(b, &two), 0) << two.error;
    const auto knob = Control(one, 6002);
    EXPECT_EQ(knob.param, "\"Control\"");
    EXPECT_NEAR(knob.value, 74.0f / 127.0f, 1e-3f);
    EXPECT_EQ(Control(one, 6021).tail, " item \"Controller\"");
    for (int id : {6001, 6002, 6003, 6004, 6021, 6151, 6152, 6153, 6154})
        EXPECT_EQ(testsupport::Line(two.dump, std::to_string(id) + " "),
                  testsupport::Line(one.dump, std::to_string(id) + " "));

    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    PanelRig rig;
    ASSERT_TRUE(rig.Open("Modulator", "MidiData"));
    auto* m = dynamic_cast<CMidiControl*>(rig.Module());
    ASSERT_NE(m, nullptr);
    auto* panel = dynamic_cast<CTablePanel*>(rig.Panel());
    // Written behind the panel's back: shown once the module flags it, and the flag is taken.
    m->m_pType->m_fValue = 3.0f;
    m->m_pControl->m_fValue = 0.5f;
    m->m_bLearned = 1;
    rig.Tick();
    EXPECT_EQ(m->m_bLearned, 0);
    auto* combo = dynamic_cast<CCombo*>(panel->ControlOf(6021));
    ASSERT_NE(combo, nullptr);
    EXPECT_STREQ(combo->m_pMenu->m_szText, "Timbre");
    EXPECT_FLOAT_EQ(panel->ControlOf(6002)->GetValue(), 0.5f);
}

// The detector pair lights what the module detects ("RMS" only at "Mode" 1), writes "Mode"
// without status text or host call, and keeps a pressed lit switch lit.
TEST(EnvFollowPanel, DetectorPair)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult rms, peak, again;
    ASSERT_EQ(Shoot({"--module", "EnvFollow", "--set", "Mode=1", "--ticks", "1", "--dump-panel"}, &rms), 0)
        << rms.error;
    EXPECT_EQ(Control(rms, 6151).tail, " led off");
    EXPECT_EQ(Control(rms, 6152).tail, " led on");
    ASSERT_EQ(Shoot({"--module", "EnvFollow", "--patch-line", "control 2 Modulator1 Mode", "--set", "Mode=1",
                     "--ticks", "1", "--click", "6151", "--calls", "--dump-panel"},
                    &peak),
              0);
    EXPECT_EQ(Control(peak, 6151).tail, " led on");
    EXPECT_EQ(Control(peak, 6152).tail, " led off");
    EXPECT_EQ(StatusOf(peak), StatusOf(rms));
    EXPECT_TRUE(HostCalls(peak).empty());
    ASSERT_EQ(Shoot({"--module", "EnvFollow", "--click", "6151", "--dump-panel"}, &again), 0);
    EXPECT_EQ(Control(again, 6151).tail, " led on");
    EXPECT_EQ(Control(again, 6152).tail, " led off");

    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    PanelRig rig;
    ASSERT_TRUE(rig.Open("Modulator", "EnvFollow"));
    auto* m = dynamic_cast<CEnvFollow*>(rig.Module());
    ASSERT_NE(m, nullptr);
    rig.Command(6152);
    EXPECT_EQ(m->m_pMode->m_fValue, 1.0f);
    rig.Command(6151);
    EXPECT_EQ(m->m_pMode->m_fValue, 0.0f);
    const struct {
        float stored;
        int peakLit, rmsLit;
    } cases[] = {{0.0f, 1, 0}, {1.0f, 0, 1}, {0.9f, 1, 0}, {1.2f, 1, 0}, {std::nanf(""), 1, 0}, {-1.0f, 1, 0}};
    for (const auto& c : cases) {
        m->m_pMode->m_fValue = c.stored;
        rig.Rebuild();
        auto* p = dynamic_cast<CTablePanel*>(rig.Panel());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(rig.Lit(p->ControlOf(6151)), c.peakLit) << c.stored;
        EXPECT_EQ(rig.Lit(p->ControlOf(6152)), c.rmsLit) << c.stored;
    }
}

// The plain panels: each control on its parameter, combos with their items.
TEST(ModulatorPanels, PlainPanelsBindTheirParameters)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    const struct {
        const char* module;
        std::vector<std::pair<int, const char*>> controls;
        const char* comboItem;
    } panels[] = {
        {"MidiTrig",
         {{6001, "Note"}, {6002, "Velocity"}, {6003, "Mix"}, {6004, "Amount"}, {6151, "Trigger"}, {6152, "Bipolar"},
          {6153, "Ramp"}, {6154, "Inv"}, {6171, "Out"}},
         nullptr},
        {"Control",
         {{6001, "Scale"}, {6002, "Polarity"}, {6003, "Bias"}, {6004, "Smooth"}, {6021, "Signal"}, {6151, "Bipolar"},
          {6171, "Out"}},
         "Frequency"},
        {"Decay",
         {{6001, "Decay"}, {6002, "Amount"}, {6003, "Delay"}, {6004, "Loop"}, {6021, "Waveform"}, {6151, "Trigger"},
          {6152, "Bipolar"}, {6153, "Sync"}, {6154, "Inv"}},
         nullptr},
        {"MidiData",
         {{6001, "Value"}, {6002, "Control"}, {6003, "Bias"}, {6004, "Smooth"}, {6021, "Type"}, {6151, "Bipolar"},
          {6152, "MidiLearn"}, {6153, "Inv"}, {6154, "Delta"}},
         nullptr},
    };
    for (const auto& p : panels) {
        SCOPED_TRACE(p.module);
        GuiShotResult r;
        ASSERT_EQ(Shoot({"--module", p.module, "--expanded", "0", "--dump-panel"}, &r), 0) << r.error;
        EXPECT_EQ(testsupport::Line(r.dump, "panel "), std::string("panel \"") + p.module + "\"");
        EXPECT_EQ(testsupport::Line(r.dump, "cells "), "cells 10 x 5");
        for (const auto& c : p.controls) {
            EXPECT_EQ(Control(r, c.first).param, std::string("\"") + c.second + "\"") << c.first;
        }
        if (p.comboItem) {
            EXPECT_EQ(Control(r, 6021).tail, std::string(" item \"") + p.comboItem + "\"");
        }
    }
}
