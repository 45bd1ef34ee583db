// The "Keyboard" panel: keys clicked on its piano reach the module's key ring, the pitch-bend
// knob springs back when let go, the notes the module and its voice clones hold light their
// keys, and the panel's two sizes.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "GuiScript.h"
#include "PanelRig.h"
#include "PanelShot.h"
#include "Param.h"
#include "modules/controllers/Keyboard.h"
#include "panels/controllers/KeyboardPanel.h"

using testsupport::Control;
using testsupport::HaveBuiltSkin;
using testsupport::Line;
using testsupport::PanelRig;
using testsupport::Shoot;

// A click on a key writes its note-on and, at the release, its note-off; a Shift-click latches
// the key (pressed, latched and armed after its release); a double click on a key plays it
// again: note-off, then a fresh note-on.
TEST(KeyboardPanel, PianoClicksReachTheKeyRing)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    const struct {
        std::vector<std::string> events;
        const char* ring;
        const char* pressed;
    } cases[] = {
        {{"piano 60"}, "ring 0x7F3C 0x003C", "pressed"},
        {{"piano 61"}, "ring 0x7F3D 0x003D", "pressed"},
        {{"piano 62 shift"}, "ring 0x7F3E", "pressed 62:0x300"},
        {{"piano 62 shift", "piano 62"}, "ring 0x7F3E 0x003E", "pressed"},
        {{"piano 64 double"}, "ring 0x7F40 0x0040 0x7F40 0x0040 0x7F40 0x0040", "pressed"},
        {{"piano 0", "piano 119"}, "ring 0x7F00 0x0000 0x7F77 0x0077", "pressed"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--module", "Keyboard", "--expanded", "0"};
        for (const std::string& e : c.events) args.insert(args.end(), {"--do", e});
        args.push_back("--dump-panel");
        SCOPED_TRACE(c.events.back());
        GuiShotResult r;
        ASSERT_EQ(Shoot(args, &r), 0) << r.error;
        EXPECT_EQ(Line(r.dump, "ring"), c.ring);
        EXPECT_EQ(Line(r.dump, "pressed"), c.pressed);
    }
    // The expanded piano starts at note 12.
    GuiShotResult low;
    EXPECT_EQ(Shoot({"--module", "Keyboard", "--expanded", "1", "--do", "piano 11"}, &low), 2);
    EXPECT_NE(low.error.find("no key 11"), std::string::npos) << low.error;
    GuiShotResult up;
    ASSERT_EQ(Shoot({"--module", "Keyboard", "--expanded", "1", "--do", "piano 107", "--dump-panel"}, &up), 0);
    EXPECT_EQ(Line(up.dump, "ring"), "ring 0x7F6B 0x006B");
}

// "Pitchb" goes back to 0 when the knob is let go after a drag; "Modw" keeps its value.
TEST(KeyboardPanel, PitchBendSpringsBack)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult bend;
    ASSERT_EQ(Shoot({"--module", "Keyboard", "--ticks", "1", "--drag", "6001:-30", "--dump-panel"}, &bend), 0)
        << bend.error;
    EXPECT_EQ(Control(bend, 6001).param, "\"Pitchb\"");
    EXPECT_EQ(Control(bend, 6001).value, 0.0f);
    GuiShotResult wheel;
    ASSERT_EQ(Shoot({"--module", "Keyboard", "--ticks", "1", "--drag", "6002:-30", "--dump-panel"}, &wheel), 0)
        << wheel.error;
    EXPECT_EQ(Control(wheel, 6002).param, "\"Modw\"");
    EXPECT_GT(Control(wheel, 6002).value, 0.02f);
}

// Notes played from the host light their keys on the next tick, with their velocities.
TEST(KeyboardPanel, HostNotesLightTheirKeys)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult r;
    ASSERT_EQ(Shoot({"--module", "Keyboard", "--blocks", "2", "--note", "60@0,100", "--note", "64@0,30", "--ticks", "1",
                     "--dump-panel"},
                    &r),
              0)
        << r.error;
    // The module and its voice clone each hold both notes.
    std::istringstream words(Line(r.dump, "sounding"));
    std::string word;
    std::set<std::string> shown;
    ASSERT_TRUE(words >> word);
    while (words >> word) shown.insert(word);
    EXPECT_EQ(shown, (std::set<std::string>{"60:100", "64:30"})) << Line(r.dump, "sounding");
    EXPECT_EQ(Line(r.dump, "ring"), "ring");
    // Without the blocks nothing sounds.
    GuiShotResult quiet;
    ASSERT_EQ(Shoot({"--module", "Keyboard", "--ticks", "1", "--dump-panel"}, &quiet), 0) << quiet.error;
    EXPECT_EQ(Line(quiet.dump, "sounding"), "sounding");
}

// The module and then each voice clone, up to 30 notes, as the render publishes them at the end
// of their blocks (the lists are set by hand here and published as a block's end does); counts
// and notes beyond their tables are held to them first.
TEST(KeyboardPanel, HeldNotesOverVoiceClones)
{
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    PanelRig rig;
    ASSERT_TRUE(rig.Open("Controller", "Keyboard"));
    auto* kb = dynamic_cast<CKeyboard*>(rig.Module());
    auto* panel = dynamic_cast<CKeyboardComponent*>(rig.Panel());
    ASSERT_TRUE(kb && panel && panel->m_pKeyboard);
    kb->SetVoiceCount(2);
    ASSERT_EQ(kb->m_iVoiceCount, 2);
    // 15 + 15 + 10 notes: 40 in all.
    CKeyboard* holders[3] = {kb, dynamic_cast<CKeyboard*>(kb->Voice(0)), dynamic_cast<CKeyboard*>(kb->Voice(1))};
    int note = 20;
    for (int h = 0; h < 3; h++) {
        ASSERT_NE(holders[h], nullptr);
        const int count = h < 2 ? 15 : 10;
        for (int i = 0; i < count; i++, note++) {
            holders[h]->m_aHeldNotes[i] = note;
            holders[h]->m_aHeldVelocity[note] = uint8_t(note);
        }
        holders[h]->m_iHeldCount = count;
    }
    auto publish = [&] {
        for (CKeyboard* h : holders) h->PublishHeld();
    };
    publish();
    rig.Tick();
    CKeyboardDisplay* d = panel->m_pKeyboard;
    ASSERT_EQ(d->m_iHeldCount, 30);
    for (int i = 0; i < 30; i++) EXPECT_EQ(d->m_uHeld[i], uint32_t((20 + i) << 8 | (20 + i))) << i;
    EXPECT_EQ(panel->m_aShownNotes[29], 49);
    EXPECT_EQ(panel->m_aShownNotes[30], -1);
    EXPECT_EQ(panel->m_aShownNotes[31], -1);

    // Torn values: a count beyond the list and notes off the velocity table show nothing wrong.
    kb->m_iHeldCount = 1000;
    for (int i = 0; i < 32; i++) kb->m_aHeldNotes[i] = i % 2 ? 300 : -5;
    kb->m_aHeldNotes[4] = 100;
    kb->m_aHeldVelocity[100] = 77;
    holders[1]->m_iHeldCount = -3;
    holders[2]->m_iHeldCount = 0;
    publish();
    rig.Tick();
    ASSERT_EQ(d->m_iHeldCount, 1);
    EXPECT_EQ(d->m_uHeld[0], (77u << 8) | 100u);

    // Nothing held: the keys go dark.
    kb->m_iHeldCount = 0;
    holders[1]->m_iHeldCount = 0;
    publish();
    rig.Tick();
    EXPECT_EQ(d->m_iHeldCount, 0);
}

// Collapsed the panel is 60 x 8 cells with the piano 57 x 7 cells; expanded 40 x 7 with 37 x 6.
// The knobs stand right of the piano.
TEST(KeyboardPanel, TwoSizes)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    for (int expanded = 0; expanded <= 1; expanded++) {
        SCOPED_TRACE(expanded);
        GuiShotResult r;
        ASSERT_EQ(Shoot({"--module", "Keyboard", "--expanded", std::to_string(expanded), "--dump-panel"}, &r), 0)
            << r.error;
        EXPECT_EQ(Line(r.dump, "cells"), expanded ? "cells 40 x 7" : "cells 60 x 8");
        int x = 0, y = 0, w = 0, h = 0;
        ASSERT_EQ(std::sscanf(Line(r.dump, "6400 ").c_str(), "6400 display %d %d %d %d", &x, &y, &w, &h), 4);
        const int u = h / (expanded ? 6 : 7);
        EXPECT_TRUE(u == 20 || u == 25) << u;
        EXPECT_EQ(h, (expanded ? 6 : 7) * u);
        EXPECT_EQ(w, (expanded ? 37 : 57) * u);
        int kx = 0, ky = 0;
        ASSERT_EQ(std::sscanf(Line(r.dump, "6001 ").c_str(), "6001 knob %d %d", &kx, &ky), 2);
        EXPECT_GT(kx, x + w);
        int mx = 0, my = 0;
        ASSERT_EQ(std::sscanf(Line(r.dump, "6002 ").c_str(), "6002 knob %d %d", &mx, &my), 2);
        EXPECT_EQ(mx, kx);
        EXPECT_GT(my, ky);
        EXPECT_EQ(Control(r, 6001).value, 0.0f);
    }
}

// guishot's "piano" event: a note 0..127, then "shift" and "double" in any order.
TEST(KeyboardPanel, PianoEventOfTheScriptLanguage)
{
    const struct {
        const char* line;
        int note, modifiers;
        bool doubleClick;
    } good[] = {
        {"piano 60", 60, 0, false},
        {"piano 0 shift", 0, 2, false},
        {"piano 127 double shift", 127, 2, true},
    };
    for (const auto& g : good) {
        GuiCommand c;
        std::string error;
        ASSERT_TRUE(ParseGuiCommand(g.line, &c, &error)) << g.line << ": " << error;
        EXPECT_EQ(c.kind, GuiCommand::kPiano) << g.line;
        EXPECT_EQ(c.amount, g.note) << g.line;
        EXPECT_EQ(c.modifiers, g.modifiers) << g.line;
        EXPECT_EQ(c.doubleClick, g.doubleClick) << g.line;
    }
    for (const char* bad : {"piano", "piano 128", "piano -1", "piano C4", "piano 60 right"}) {
        GuiCommand c;
        std::string error;
        EXPECT_FALSE(ParseGuiCommand(bad, &c, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}
