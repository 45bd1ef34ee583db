// guishot --module, --panels and --list-factories on the built skin: a module's panel in its
// frame with a recording host, its controls addressed by command id, the dump of the panel,
// bad input refused with exit status 2, and the control events of the script language.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "GuiScript.h"
#include "GuiShot.h"

namespace {

// Only the presence of the file is checked. Tests that draw a panel call this first and skip
// themselves when the skin has not been built.
bool HaveSkin()
{
    struct stat st;
    return stat((std::string(MERVANE_BINARY_DIR) + "/data/Skins/Ivory.zip").c_str(), &st) == 0;
}

// guishot's arguments after the data folder, parsed as the tool parses them, and run.
int Shoot(std::vector<std::string> args, GuiShotResult* r, std::string* parseError = nullptr)
{
    // The program name goes first, as in a real argv, and the data folder follows, so a test
    // passes only the options it is about.
    args.insert(args.begin(), {"guishot", "--data", std::string(MERVANE_BINARY_DIR) + "/data"});
    std::vector<const char*> argv;
    // These pointers refer to the strings inside args, so args must not change from here until the
    // parser has returned.
    for (const std::string& a : args) argv.push_back(a.c_str());
    GuiShotOptions o;
    std::string error;
    if (!ParseGuiShotArguments(int(argv.size()), argv.data(), &o, &error)) {
        // A refusal by the parser comes back as -1 with its text in parseError, and r stays
        // untouched. The statuses of RunGuiShot, such as 0 and 2, therefore tell that the
        // arguments did parse.
        if (parseError) *parseError = error;
        return -1;
    }
    return RunGuiShot(o, r);
}

// Returns the first line that begins with start, or an empty string when there is none, so tests
// use "" to assert absence. A blank at the end of start ends the word: "6171 " cannot match a
// longer number that begins with the same digits.
std::string Line(const std::vector<std::string>& lines, const std::string& start)
{
    for (const std::string& l : lines)
        if (l.compare(0, start.size(), start) == 0) return l;
    return "";
}

}   // namespace

// The fallback panel, which a module without a panel of its own would get (every editor name
// has one now: guishot empties its registry to show it).
TEST(ModuleShot, PanelDumpOfAModuleOnTheFallback)
{
    if (!HaveSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult r;
    ASSERT_EQ(Shoot({"--module", "additive", "--fallback-panel", "--dump-panel"}, &r), 0) << r.error;
    EXPECT_EQ(Line(r.dump, "panel "), "panel fallback");
    int x = 0, y = 0, w = 0, h = 0;
    char param[64] = {};
    float value = 0.0f;
    const std::string slider = Line(r.dump, "6171 ");
    // The width 63 leaves room for the terminating zero in param. %s stops at a blank and keeps
    // the quotes, which is why the name is compared as "Out" with its quotes. A missing slider
    // line is empty and fails the count of 6.
    ASSERT_EQ(std::sscanf(slider.c_str(), "6171 slider %d %d %d %d %63s %g", &x, &y, &w, &h, param, &value), 6)
        << slider;
    EXPECT_STREQ(param, "\"Out\"");
    EXPECT_FLOAT_EQ(value, 1.0f);
    // Inside the panel, below the title bar, in the picture of the frame alone.
    EXPECT_EQ(r.width, 10 * 25);
    // Six cells of 25 pixels: the five rows that the dump reports as "cells 10 x 5" and one more
    // for the title bar, which is why y must be at least 25.
    EXPECT_EQ(r.height, 6 * 25);
    EXPECT_GE(y, 25);
    EXPECT_LE(x + w, r.width);
    EXPECT_LE(y + h, r.height);
    EXPECT_EQ(Line(r.dump, "cells "), "cells 10 x 5");
    EXPECT_EQ(Line(r.dump, "status "), "status -");
    ASSERT_EQ(r.pixels.size(), size_t(r.width) * size_t(r.height));
}

TEST(ModuleShot, DraggingAnAutomatedSliderEditsThroughTheHost)
{
    if (!HaveSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult r;
    // The patch line ties automation slot 3 to the module's "Out", and that slot number is what
    // the host calls below must carry.
    ASSERT_EQ(Shoot({"--module", "Phase", "--patch-line", "control 3 Controller1 Out", "--drag", "6171:-20",
                     "--calls", "--dump-panel"},
                    &r),
              0)
        << r.error;
    std::vector<std::string> host;
    for (const std::string& l : r.log)
        if (l.compare(0, 6, "host: ") == 0) host.push_back(l.substr(6));
    // The shortest complete gesture is a begin, one value and an end. With at least three calls,
    // the index size() - 2 further down is sure to be a value report.
    ASSERT_GE(host.size(), 3u);
    EXPECT_EQ(host.front(), "BeginEdit(3)");
    EXPECT_EQ(host.back(), "EndEdit(3)");
    // The loop leaves out the first and last entries, which were checked above. Everything between
    // them must be a value for slot 3, so a second begin or end inside the gesture would fail.
    for (size_t i = 1; i + 1 < host.size(); ++i) EXPECT_EQ(host[i].compare(0, 15, "PerformEdit(3, "), 0) << host[i];
    // The last report is where the slider ended ("Out" runs 0..1).
    float value = 0.0f, reported = 0.0f;
    // Conversions with a star are read but neither stored nor counted, so the four box numbers and
    // the name pass by and the expected result is 1.
    ASSERT_EQ(std::sscanf(Line(r.dump, "6171 ").c_str(), "6171 slider %*d %*d %*d %*d %*s %g", &value), 1);
    ASSERT_EQ(std::sscanf(host[host.size() - 2].c_str(), "PerformEdit(3, %g)", &reported), 1);
    EXPECT_NEAR(reported, value, 1e-4);
    // Dragged down, the slider leaves its top.
    GuiShotResult down;
    ASSERT_EQ(Shoot({"--module", "Phase", "--drag", "6171:20", "--dump-panel"}, &down), 0) << down.error;
    ASSERT_EQ(std::sscanf(Line(down.dump, "6171 ").c_str(), "6171 slider %*d %*d %*d %*d %*s %g", &value), 1);
    // The two limits show that the drag of 20 moved the slider by a part of its travel: it neither
    // stayed at the top nor ran to the bottom.
    EXPECT_LT(value, 0.9f);
    EXPECT_GT(value, 0.1f);

    // Without an automation slot the drag reaches no host.
    GuiShotResult plain;
    ASSERT_EQ(Shoot({"--module", "Phase", "--drag", "6171:-20", "--calls"}, &plain), 0) << plain.error;
    for (const std::string& l : plain.log) EXPECT_NE(l.compare(0, 6, "host: "), 0) << l;
}

TEST(ModuleShot, AudioModulesFeedAnOutputAndSettingsReachTheModule)
{
    if (!HaveSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult r;
    // The value set on the command line has to come back through the slider in the panel dump, so
    // this covers the path from the option to the module and on to its control.
    ASSERT_EQ(Shoot({"--module", "Osc 1", "--set", "Out=0.25", "--expanded", "1", "--dump-panel"}, &r), 0)
        << r.error;
    float value = 0.0f;
    ASSERT_EQ(std::sscanf(Line(r.dump, "6171 ").c_str(), "6171 slider %*d %*d %*d %*d %*s %g", &value), 1);
    EXPECT_FLOAT_EQ(value, 0.25f);
    GuiShotResult out;
    // The type name is given in capitals here and in other cases elsewhere, such as "additive" and
    // "s&h", so the lookup must not depend on case.
    ASSERT_EQ(Shoot({"--module", "OUTPUT", "--dump-panel"}, &out), 0) << out.error;
    EXPECT_NE(Line(out.dump, "6171 slider"), "");
}

// These arguments are well formed but name something the run cannot find or use, so they pass the
// parser and are refused by RunGuiShot with 2. Shoot would return -1 if the parser had stopped
// them.
TEST(ModuleShot, BadInputIsRefusedWithStatusTwo)
{
    if (!HaveSkin()) GTEST_SKIP() << "no built skin";
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--module", "Nonesuch"}, "no module type \"Nonesuch\""},
        {{"--module", "Phase", "--click", "9999"}, "no control 9999 in the panel"},
        {{"--module", "Phase", "--do", "press keyboard:6152"}, "no window of class \"keyboard\" in the panel"},
        {{"--module", "Phase", "--combo", "6171=0"}, "the control 6171 is no combo"},
        {{"--module", "Phase", "--patch-line", "at Nobody 1 1"}, "--module:"},
        {{"--module", "Phase", "--set", "Nothing=1"}, "no parameter"},
        {{"--panels", "Phase,Nothing"}, "no editor panel \"Nothing\""},
    };
    for (const auto& c : cases) {
        GuiShotResult r;
        EXPECT_EQ(Shoot(c.args, &r), 2) << c.args.back();
        // Only a part of the message has to match, so the table can hold just the words that
        // identify the cause, such as "no parameter".
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    }
    // The tool itself: a one-line message and exit status 2.
    const std::string command = std::string(GUISHOT_EXECUTABLE) + " --data " + MERVANE_BINARY_DIR +
        "/data --module Phase --click 9999 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) output += line;
    // pclose returns a wait status, not the exit code itself. WIFEXITED tells whether the process
    // ended normally, and only then does WEXITSTATUS have a meaning.
    const int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << output;
    EXPECT_EQ(output, "guishot: no control 9999 in the panel\n");
}

TEST(ModuleShot, FactoriesAndTheSheetOfPanels)
{
    GuiShotResult list;
    // The list of factories is checked before the skin test, so this half still runs when no skin
    // has been built.
    ASSERT_EQ(Shoot({"--list-factories"}, &list), 0) << list.error;
    ASSERT_FALSE(list.dump.empty());
    // The last line is the summary. Its count of 0 on the fallback agrees with the checks below
    // that find no "fallback" line for two of the names.
    EXPECT_EQ(list.dump.back(), "61 panels, 0 on the fallback");
    for (const char* name : {"panel Clock", "panel Phase", "panel S&H", "panel SubPatch"}) EXPECT_NE(Line(list.dump, name), "") << name;
    EXPECT_EQ(Line(list.dump, "fallback SubPatch"), "");
    for (const char* name : {"panel ADSR", "panel Osc 1", "panel Output", "panel StandardFilter",
                             "panel Mid/Side", "panel Chorus", "panel Scope"})
        EXPECT_NE(Line(list.dump, name), "") << name;
    EXPECT_EQ(Line(list.dump, "fallback Instrument Bank"), "");

    if (!HaveSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult sheet;
    ASSERT_EQ(Shoot({"--panels", "frequency,Output", "--calls"}, &sheet), 0) << sheet.error;
    std::vector<std::string> tiles;
    for (const std::string& l : sheet.log)
        if (l.compare(0, 5, "tile ") == 0) tiles.push_back(l);
    // Two names give four tiles, as each panel is drawn collapsed and then expanded.
    ASSERT_EQ(tiles.size(), 4u);
    // The 18 characters reach past the closing quote to the first digit of x. The quote keeps
    // "Frequency expanded" from passing as the collapsed tile.
    EXPECT_EQ(tiles[0].compare(0, 18, "tile \"Frequency\" 1"), 0) << tiles[0];
    EXPECT_NE(tiles[1].find("\"Frequency expanded\""), std::string::npos) << tiles[1];
    EXPECT_NE(tiles[2].find("\"Output\""), std::string::npos) << tiles[2];
    // Every tile holds the frame's picture, not the sheet's ground.
    for (const std::string& t : tiles) {
        int x = 0, y = 0, w = 0, h = 0;
        // The title can contain blanks, so reading starts after its last quote, where the four
        // numbers of the tile's box follow.
        ASSERT_EQ(std::sscanf(t.c_str() + t.rfind('"') + 1, "%d %d %d %d", &x, &y, &w, &h), 4) << t;
        EXPECT_EQ(w, 250);
        int ground = 0;
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i)
                ground += (sheet.pixels[size_t(j) * sheet.width + i] & 0xFFFFFF) == 0xD9D5CB;
        // Fewer than a tenth of the tile's pixels may have the ground colour. A tile 250 wide and
        // 150 high has 37500 pixels, so it must stay below 3750, which an empty tile would far
        // exceed.
        EXPECT_LT(ground, w * h / 10) << t;
    }
}

TEST(ModuleShot, ControlEventsOfTheScriptLanguage)
{
    // Fields an event does not use must keep their defaults: control 0, an empty class and amount
    // 0. "block" without a number is the exception and gets amount 1, and an item chosen by its
    // text leaves the amount at 0.
    const struct {
        const char* line;
        GuiCommand::Kind kind;
        int control;
        const char* windowClass;
        int amount;
    } good[] = {
        {"press 6171", GuiCommand::kPress, 6171, "", 0},
        {"press display:6152 right double shift", GuiCommand::kPress, 6152, "display", 0},
        {"press display", GuiCommand::kPress, 0, "display", 0},
        {"turn 6001 -20", GuiCommand::kTurn, 6001, "", -20},
        {"roll 6171 3", GuiCommand::kRoll, 6171, "", 3},
        {"choose 6021 2", GuiCommand::kChoose, 6021, "", 2},
        {"choose 6021 \"Square\"", GuiCommand::kChoose, 6021, "", 0},
        {"touch 6151", GuiCommand::kTouch, 6151, "", 0},
        {"drop \"/tmp/a b.wav\"", GuiCommand::kDrop, 0, "", 0},
        {"block 4", GuiCommand::kBlock, 0, "", 4},
        {"block", GuiCommand::kBlock, 0, "", 1},
    };
    for (const auto& g : good) {
        GuiCommand c;
        std::string error;
        ASSERT_TRUE(ParseGuiCommand(g.line, &c, &error)) << g.line << ": " << error;
        EXPECT_EQ(c.kind, g.kind) << g.line;
        EXPECT_EQ(c.control, g.control) << g.line;
        EXPECT_EQ(c.windowClass, g.windowClass) << g.line;
        EXPECT_EQ(c.amount, g.amount) << g.line;
    }
    GuiCommand c;
    std::string error;
    ASSERT_TRUE(ParseGuiCommand("press display:6152 right double shift", &c, &error));
    EXPECT_EQ(c.button, 1);
    EXPECT_TRUE(c.doubleClick);
    // Shift alone is 2, and the words may follow a window address just as they follow the position
    // of a click.
    EXPECT_EQ(c.modifiers, 2);
    ASSERT_TRUE(ParseGuiCommand("choose 6021 \"Square\"", &c, &error));
    EXPECT_TRUE(c.byText);
    EXPECT_EQ(c.texts, std::vector<std::string>{"Square"});
    // The lines cover missing values, ids out of range (0 and 70000), a number where the colon
    // form needs a class name, a turn without a control id, too large an amount, and extra or
    // unknown words. Each must also leave an error text.
    for (const char* bad : {"press", "press 0", "press 70000", "press 6:1", "press display:x", "turn 6001",
                            "turn display 3", "roll 6171 5000", "choose 6021", "touch 6151 2", "drop", "block x", "block 1 2",
                            "press 6171 sideways"}) {
        EXPECT_FALSE(ParseGuiCommand(bad, &c, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    // The short forms are the events they stand for, in their order among --do.
    const char* argv[] = {"guishot", "--click", "6171", "--do", "idle 2", "--drag", "6001:-15", "--wheel",
                          "6171:-2", "--combo", "6021=Saw", "--rclick", "display:6152", "--touch", "6151",
                          "--ticks", "4"};
    GuiShotOptions o;
    ASSERT_TRUE(ParseGuiShotArguments(int(sizeof argv / sizeof argv[0]), argv, &o, &error)) << error;
    ASSERT_EQ(o.commands.size(), 8u);
    EXPECT_EQ(o.commands[0].kind, GuiCommand::kPress);
    EXPECT_EQ(o.commands[1].kind, GuiCommand::kIdle);
    EXPECT_EQ(o.commands[2].kind, GuiCommand::kTurn);
    EXPECT_EQ(o.commands[2].amount, -15);
    EXPECT_EQ(o.commands[3].kind, GuiCommand::kRoll);
    EXPECT_EQ(o.commands[4].kind, GuiCommand::kChoose);
    // "Saw" is not a number, so the item is looked up by its text. With "6021=3", as another test
    // uses it, the item is chosen by its number.
    EXPECT_TRUE(o.commands[4].byText);
    EXPECT_EQ(o.commands[5].button, 1);
    EXPECT_EQ(o.commands[5].windowClass, "display");
    EXPECT_EQ(o.commands[6].kind, GuiCommand::kTouch);
    EXPECT_EQ(o.commands[7].kind, GuiCommand::kIdle);
    EXPECT_EQ(o.commands[7].amount, 4);
    // Each list breaks the value of one option: no ":DY", no "=ITEM", a flag other than 0 or 1, a
    // tick count that is no number, and a setting without a value. The parser itself must refuse
    // them, before any run.
    for (const std::vector<const char*>& bad : std::vector<std::vector<const char*>>{
             {"guishot", "--drag", "6001"}, {"guishot", "--combo", "6021"}, {"guishot", "--expanded", "2"},
             {"guishot", "--ticks", "x"}, {"guishot", "--set", "Out"}}) {
        GuiShotOptions b;
        EXPECT_FALSE(ParseGuiShotArguments(int(bad.size()), bad.data(), &b, &error)) << bad[1];
    }
}

TEST(ModuleShot, BlocksRenderThePatchWithTheHostsSignals)
{
    if (!HaveSkin()) GTEST_SKIP() << "no built skin";
    // The host input through an "Input" box into the Output: a 0.5 sine comes out at 0.5, block
    // after block, and the panel still edits through the host.
    GuiShotResult r;
    // "--blocks 2" and the later "block" event, which stands for one block, make three in all. The
    // drag by 0 moves nothing but still has to open an edit on slot 5.
    ASSERT_EQ(Shoot({"--module", "Input", "--input-signal", "sine:441,0.5", "--patch-line",
                     "control 5 Generator1 Out", "--blocks", "2", "--drag", "6171:0", "--do", "block", "--calls"},
                    &r),
              0)
        << r.error;
    std::vector<std::string> blocks, host;
    for (const std::string& l : r.log) {
        if (l.compare(0, 6, "block ") == 0) blocks.push_back(l);
        if (l.compare(0, 6, "host: ") == 0) host.push_back(l);
    }
    ASSERT_EQ(blocks.size(), 3u);
    for (size_t i = 0; i < blocks.size(); ++i) {
        int n = -1;
        float left = 0.0f, right = 0.0f;
        ASSERT_EQ(std::sscanf(blocks[i].c_str(), "block %d peak %g %g", &n, &left, &right), 3) << blocks[i];
        // The numbers must run 0, 1, 2, so the block rendered by the event continues the count
        // instead of starting again.
        EXPECT_EQ(n, int(i));
        EXPECT_NEAR(left, 0.5f, 0.01f) << blocks[i];
        EXPECT_NEAR(right, 0.5f, 0.01f) << blocks[i];
    }
    ASSERT_FALSE(host.empty());
    EXPECT_EQ(host.front(), "host: BeginEdit(5)");
    // Without a signal the input is silent; host options are checked as mervane-host checks them.
    GuiShotResult quiet;
    ASSERT_EQ(Shoot({"--module", "Input", "--blocks", "1", "--calls"}, &quiet), 0) << quiet.error;
    EXPECT_EQ(Line(quiet.log, "block 0"), "block 0 peak 0.0000 0.0000");
    GuiShotResult bad;
    std::string error;
    // A malformed note is caught while parsing, so the result is -1 and the message arrives in the
    // separate string, not in the GuiShotResult.
    EXPECT_EQ(Shoot({"--module", "Input", "--note", "H9@0"}, &bad, &error), -1);
    EXPECT_FALSE(error.empty());
}

TEST(ModuleShot, HelpNamesEveryOptionAndEvent)
{
    const std::string usage = kGuiShotUsage;
    for (const char* word : {"--module TYPE", "--patch-line TEXT", "--set PARAM=V", "--expanded 0|1", "--dump-panel",
                             "--click ID", "--rclick ID", "--drag ID:DY", "--wheel ID:N", "--combo ID=ITEM",
                             "--touch ID", "--ticks N", "--panels [NAME,...]", "--list-factories", "press ID|CLASS[:ID]",
                             "turn ID DY", "roll ID N", "choose ID ITEM", "touch ID", "drop \"PATH\"", "--calls",
                             "--blocks N", "--input-signal", "block N",
                             "--wire-type N", "events (GUI pixels"})
        EXPECT_NE(usage.find(word), std::string::npos) << word;
    // The text must hold no placeholder that still waits to be filled in.
    EXPECT_EQ(usage.find("%s"), std::string::npos);
}

// The table panels as guishot shows them: the "Phase" controls and their parameters, a combo
// choice on "S&H" that changes the value but not the status line, a switch of "Clock" whose
// status ends in "OFF".
TEST(ModuleShot, TablePanelsShowTheirControls)
{
    if (!HaveSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult phase;
    ASSERT_EQ(Shoot({"--module", "Phase", "--dump-panel"}, &phase), 0) << phase.error;
    EXPECT_EQ(Line(phase.dump, "panel "), "panel \"Phase\"");
    // Each id ends in a blank so that Line matches the whole number. The names keep their quotes
    // because the dump writes them so.
    const struct {
        const char* id;
        const char* kind;
        const char* param;
    } controls[] = {
        {"6001 ", "knob", "\"Phase\""}, {"6002 ", "knob", "\"Fine\""}, {"6003 ", "knob", "\"Mod\""},
        {"6004 ", "knob", "\"Polarity\""}, {"6151 ", "switch", "\"HQ\""}, {"6152 ", "switch", "\"Neg\""},
        {"6171 ", "slider", "\"Out\""},
    };
    for (const auto& c : controls) {
        const std::string line = Line(phase.dump, c.id);
        char kind[32] = {}, param[64] = {};
        // Only the kind and the parameter are stored, so two conversions count. The widths 31 and
        // 63 fit the buffers of 32 and 64 with their terminating zero.
        ASSERT_EQ(std::sscanf(line.c_str(), "%*d %31s %*d %*d %*d %*d %63s", kind, param), 2) << c.id << line;
        EXPECT_STREQ(kind, c.kind) << line;
        EXPECT_STREQ(param, c.param) << line;
    }
    EXPECT_NE(Line(phase.dump, "6151 ").find(" led off"), std::string::npos);

    GuiShotResult plain, slew;
    // A tick first, as in an open editor: the display takes status texts from its first data on.
    ASSERT_EQ(Shoot({"--module", "s&h", "--ticks", "1", "--click", "6151", "--dump-panel"}, &plain), 0)
        << plain.error;
    // This run repeats the one before it and adds only the combo choice, so a difference between
    // the two dumps comes from that choice.
    ASSERT_EQ(Shoot({"--module", "s&h", "--ticks", "1", "--click", "6151", "--combo", "6021=3", "--dump-panel",
                     "--calls"},
                    &slew),
              0)
        << slew.error;
    const std::string combo = Line(slew.dump, "6021 ");
    EXPECT_NE(combo.find(" combo "), std::string::npos) << combo;
    EXPECT_NE(combo.find(" \"Slew\" 3 item \"None\""), std::string::npos) << combo;
    // Without the choice the combo stands at item 2, "Both". The 3 and "None" above are therefore
    // a real change and not the starting value.
    EXPECT_NE(Line(plain.dump, "6021 ").find(" \"Slew\" 2 item \"Both\""), std::string::npos);
    EXPECT_EQ(Line(plain.dump, "status "), "status \"Sync:| ON\"");
    EXPECT_EQ(Line(slew.dump, "status "), Line(plain.dump, "status "));
    // No patch line gives this module an automation slot, so the changed value must not be
    // reported to the host.
    for (const std::string& l : slew.log) EXPECT_EQ(l.find("PerformEdit"), std::string::npos) << l;

    GuiShotResult clock;
    ASSERT_EQ(Shoot({"--module", "Clock", "--ticks", "1", "--click", "6151", "--dump-panel"}, &clock), 0)
        << clock.error;
    const std::string status = Line(clock.dump, "status ");
    // The size is checked first because size() - 4 is unsigned and would wrap on a shorter text.
    // The four characters taken are OFF and the closing quote.
    ASSERT_GE(status.size(), 5u);
    EXPECT_EQ(status.substr(status.size() - 4), "OFF\"") << status;
    EXPECT_NE(Line(clock.dump, "6151 ").find(" led off"), std::string::npos);
}

// The "BigEQ" panel's bar display in the dump: the curve presets fill the module's bars and
// leave "Range" and the knobs; "Range" takes the combo's item with no status and no host edit;
// at +-12 dB ("Mode" 0) a dB stands twice as tall as at +-24 dB.
TEST(ModuleShot, BigEQBarsRangeAndGainRange)
{
    if (!HaveSkin()) GTEST_SKIP() << "no built skin";
    auto bars = [](const GuiShotResult& r) {
        std::vector<double> v;
        const std::string line = Line(r.dump, "bar values");
        const char* p = line.c_str() + std::string("bar values").size();
        char* end = nullptr;
        // strtod leaves end equal to p when it finds no further number, and that ends the loop.
        // Otherwise end is the place where the next read begins.
        for (double x = std::strtod(p, &end); end != p; x = std::strtod(p, &end)) {
            v.push_back(x);
            p = end;
        }
        return v;
    };
    auto yscale = [](const GuiShotResult& r) {
        double s = 0.0;
        const std::string line = Line(r.dump, "bars ");
        const size_t at = line.find(" yscale ");
        // A dump without a scale gives 0.0, which the later check that the wide scale is above
        // zero turns into a failure. Without that check, 0 would equal twice 0 and the comparison
        // would pass.
        return at != std::string::npos && std::sscanf(line.c_str() + at, " yscale %lf", &s) == 1 ? s : 0.0;
    };
    // The four knobs and the "Range" combo 6021 are what a curve preset must leave alone. The
    // presets themselves are chosen with the combo 6022.
    const std::vector<std::string> knobs = {"6001 ", "6002 ", "6003 ", "6004 ", "6021 "};
    GuiShotResult plain;
    ASSERT_EQ(Shoot({"--module", "EQ31", "--set", "Range=2", "--set", "Scale=0.5", "--dump-panel"}, &plain), 0)
        << plain.error;
    EXPECT_EQ(Line(plain.dump, "panel "), "panel \"BigEQ\"");

    GuiShotResult midcut;
    // "Range" and "Scale" are set as in the plain run, so comparing the control lines of both
    // dumps shows whether the preset touched them.
    ASSERT_EQ(Shoot({"--module", "EQ31", "--set", "Range=2", "--set", "Scale=0.5", "--combo", "6022=6", "--dump-panel"},
                    &midcut),
              0)
        << midcut.error;
    const std::vector<double> v = bars(midcut);
    ASSERT_EQ(v.size(), 31u);
    const double pi = std::acos(-1.0);
    // The expected curve is one cosine period over 31 bars, with k counted from 1 and the vector
    // from 0. Bar 31 has cosine 1 and stands at 0.5, while bars 15 and 16 in the middle come down
    // to about 0.25.
    for (int k = 1; k <= 31; ++k)
        EXPECT_NEAR(v[size_t(k - 1)], 0.375 + 0.125 * std::cos(2.0 * k * pi / 31.0), 1e-5) << "bar " << k;
    for (const std::string& id : knobs) EXPECT_EQ(Line(midcut.dump, id), Line(plain.dump, id)) << id;

    GuiShotResult reset;
    // Preset 6 is chosen first so that the bars are away from the middle. Preset 0 then has to
    // bring all 31 back to 0.5, instead of finding them there already.
    ASSERT_EQ(Shoot({"--module", "EQ31", "--combo", "6022=6", "--combo", "6022=0", "--dump-panel"}, &reset), 0)
        << reset.error;
    const std::vector<double> flat = bars(reset);
    ASSERT_EQ(flat.size(), 31u);
    for (double x : flat) EXPECT_EQ(x, 0.5);

    GuiShotResult low;
    ASSERT_EQ(Shoot({"--module", "EQ31", "--combo", "6021=1", "--calls", "--dump-panel"}, &low), 0) << low.error;
    EXPECT_NE(Line(low.dump, "6021 ").find("\"Range\" 1 item \"Low\""), std::string::npos) << Line(low.dump, "6021 ");
    EXPECT_EQ(Line(low.dump, "status "), "status \"\"");
    EXPECT_EQ(Line(low.log, "host: PerformEdit"), "");
    EXPECT_EQ(Line(low.log, "host: BeginEdit"), "");

    GuiShotResult narrow, wide;
    ASSERT_EQ(Shoot({"--module", "EQ31", "--set", "Mode=0", "--dump-panel"}, &narrow), 0) << narrow.error;
    ASSERT_EQ(Shoot({"--module", "EQ31", "--set", "Mode=1", "--dump-panel"}, &wide), 0) << wide.error;
    EXPECT_GT(yscale(wide), 0.0);
    // The tolerance is a fraction of the scale itself, so the check is equally strict whatever the
    // size of the display.
    EXPECT_NEAR(yscale(narrow), 2.0 * yscale(wide), 1e-4 * yscale(wide));
    EXPECT_NE(Line(narrow.dump, "bars ").find("labels 0 curve"), std::string::npos) << Line(narrow.dump, "bars ");
    EXPECT_NE(Line(narrow.dump, "bars ").find(" 12 dB"), std::string::npos);
    EXPECT_NE(Line(wide.dump, "bars ").find("labels 1 curve"), std::string::npos);
    EXPECT_NE(Line(wide.dump, "bars ").find(" 24 dB"), std::string::npos);
    // The two switches show the mode between them: 6151 is lit for "Mode" 0 and 6152 for "Mode" 1.
    EXPECT_NE(Line(narrow.dump, "6151 ").find("led on"), std::string::npos);
    EXPECT_NE(Line(wide.dump, "6152 ").find("led on"), std::string::npos);
}

// The bar display's dB labels stand on the centre line the bars grow from: at +-24 dB on the
// expanded display all five ("+24" ... "-24") show inside the display, evenly spaced, with "0"
// about half way down.
TEST(ModuleShot, BigEQLabelsStandOnTheCentreLine)
{
    if (!HaveSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult r;
    ASSERT_EQ(Shoot({"--module", "EQ31", "--set", "Mode=1", "--expanded", "1", "--dump-panel"}, &r), 0) << r.error;
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(std::sscanf(Line(r.dump, "bars ").c_str(), "bars %d %d %d %d", &x, &y, &w, &h), 4);
    ASSERT_GE(h, 120) << "a scale of 2 pixels per dB or more";
    // The box must lie inside the picture, as the scan below turns its rows and columns into
    // indices of r.pixels.
    ASSERT_LE(x + w, r.width);
    ASSERT_LE(y + h, r.height);
    // Rows of the label column that carry ink: a pixel unlike the strip left of the labels.
    auto px = [&](int cx, int cy) { return r.pixels[size_t(cy) * size_t(r.width) + size_t(cx)] & 0xFFFFFFu; };
    // Adds up the differences of the three colour bytes, with s at 0, 8 and 16. Two greys 32 apart
    // give 96 and count as different; 30 apart gives exactly 90 and does not.
    auto far = [](uint32_t a, uint32_t b) {
        int d = 0;
        for (int s = 0; s < 24; s += 8) d += std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF));
        return d > 90;
    };
    std::vector<int> tops;
    bool inside = false;
    for (int row = y; row < y + h; ++row) {
        bool ink = false;
        // Each pixel is compared with one in the same row just left of the label column, so a
        // background that changes from row to row is not taken for ink. The scan of a row stops at
        // the first hit.
        for (int col = x + w - 20; col < x + w - 6 && !ink; ++col) ink = far(px(col, row), px(x + w - 22, row));
        // Only the first inked row after a blank one is noted, so a label yields one entry however
        // tall it is: ink in rows 10 to 16 adds just 10.
        if (ink && !inside) tops.push_back(row - y);
        inside = ink;
    }
    // One entry for each of the five labels. The test stops here on another count, since the lines
    // below index the list.
    ASSERT_EQ(tops.size(), 5u);
    const int step = tops[1] - tops[0];
    EXPECT_GT(step, 0);
    // One pixel of play allows for label positions rounded to whole rows.
    for (size_t i = 1; i < tops.size(); ++i) EXPECT_NEAR(tops[i] - tops[i - 1], step, 1) << i;
    // The third label from the top is "0". Its upper edge is measured, not its middle, so the
    // margin is an eighth of the height: at 160 rows it may lie from 60 to 100.
    EXPECT_NEAR(tops[2], h / 2, h / 8) << "\"0\" half way down";
}
