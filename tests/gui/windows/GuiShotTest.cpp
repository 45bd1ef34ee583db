// guishot: the event language, and a whole run on the built engine and banks.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "GuiShot.h"
#include "TestSupport.h"

namespace {

// The table drives the parser line by line, then two separate checks look at what a table row does
// not hold: the fields of a parsed click, and the line number that a whole script puts before its
// error.
TEST(GuiScript, CommandsAndTheirErrors)
{
    // The kind is compared only in rows with ok true and the error only in rows with ok false, so
    // the kNone of a refused line is a filler and says nothing about the command.
    struct Case {
        const char* line;
        bool ok;
        GuiCommand::Kind kind;
        const char* error;
    } cases[] = {
        {"click 10 20", true, GuiCommand::kClick, ""},
        {"click 10 20 right double shift control", true, GuiCommand::kClick, ""},
        {"drag 1 2 3 4 steps 5", true, GuiCommand::kDrag, ""},
        {"wheel 5 5 -2 shift", true, GuiCommand::kWheel, ""},
        {"key down", true, GuiCommand::kKey, ""},
        {"key A", true, GuiCommand::kKey, ""},
        {"idle 3", true, GuiCommand::kIdle, ""},
        {"menu 6228", true, GuiCommand::kMenu, ""},
        {"menu \"Options/Skin\"", true, GuiCommand::kMenu, ""},
        {"menu dismiss", true, GuiCommand::kMenu, ""},
        {"alert 1", true, GuiCommand::kAlert, ""},
        {"properties \"n\" \"a\" \"d\"", true, GuiCommand::kDialog, ""},
        {"# a comment", true, GuiCommand::kNone, ""},
        {"", true, GuiCommand::kNone, ""},
        {"click 10", false, GuiCommand::kNone, "click: too few values"},
        {"click 10 x", false, GuiCommand::kNone, "click: bad number \"x\""},
        {"click 1 2 sideways", false, GuiCommand::kNone, "click: unknown word \"sideways\""},
        {"click 99999999999 1", false, GuiCommand::kNone, "click: bad number \"99999999999\""},
        {"string \"open", false, GuiCommand::kNone, "quote not closed"},
        {"size \"1\"", false, GuiCommand::kNone, "size: expects 2 text(s)"},
        {"key F13", false, GuiCommand::kNone, "key: unknown key \"F13\""},
        {"fly 1 2", false, GuiCommand::kNone, "unknown command \"fly\""},
        {"select 30000000 -4", true, GuiCommand::kSelect, ""},
        {"select 4", false, GuiCommand::kNone, "select: give the two ends in frames"},
    };
    for (const Case& c : cases) {
        // The command and the error text are new for each row, so nothing left by an earlier line
        // can make a later one pass.
        GuiCommand command;
        std::string error;
        EXPECT_EQ(ParseGuiCommand(c.line, &command, &error), c.ok) << c.line;
        if (c.ok)
            EXPECT_EQ(command.kind, c.kind) << c.line;
        else
            EXPECT_EQ(error, c.error) << c.line;
    }
    GuiCommand c;
    std::string error;
    ASSERT_TRUE(ParseGuiCommand("click 3 4 right double shift control", &c, &error));
    EXPECT_EQ(c.button, 1);
    EXPECT_TRUE(c.doubleClick);
    // The modifiers are bits added together: shift alone gives 2 in the control event test, so
    // shift and control together give 3.
    EXPECT_EQ(c.modifiers, 3);
    std::vector<GuiCommand> all;
    EXPECT_FALSE(ParseGuiScript("idle 1\nclick 1\n", &all, &error));
    EXPECT_EQ(error, "line 2: click: too few values");
}

std::string BuiltData()
{
    return std::string(MERVANE_BINARY_DIR) + "/data";
}

TEST(GuiShot, OpensAndClosesTheEditorWritingItsCallsAndPicture)
{
    GuiShotOptions o;
    o.engine = GUISHOT_ENGINE;
    o.dataFolder = BuiltData();
    o.bank = "Velmora Bass";
    o.calls = true;
    std::string error;
    // The command is parsed straight into the new element at the end of the list. The pointer is
    // used only during this call, as the next emplace_back may move the elements.
    ASSERT_TRUE(ParseGuiCommand("click 40 40", &o.commands.emplace_back(), &error));
    ASSERT_TRUE(ParseGuiCommand("idle 2", &o.commands.emplace_back(), &error));
    GuiShotResult r;
    ASSERT_EQ(RunGuiShot(o, &r), 0) << r.error;
    // Only the start of a log line is compared, so a check can leave out arguments it does not
    // care about, as "AppResize(" does.
    auto has = [&](const std::string& prefix) {
        for (const std::string& l : r.log)
            if (l.compare(0, prefix.size(), prefix) == 0) return true;
        return false;
    };
    EXPECT_TRUE(has("callbacks installed"));
    // With the default skin (cell 25) the editor starts at its own size, 60 x 30 cells, so the
    // view is not asked to resize.
    EXPECT_TRUE(has("Start(1500, 750)"));
    EXPECT_FALSE(has("AppResize("));
    EXPECT_TRUE(has("host: EditorClosed()"));
    EXPECT_EQ(r.width, 1500);
    EXPECT_EQ(r.height, 750);
    ASSERT_EQ(r.pixels.size(), size_t(r.width) * size_t(r.height));
    // The stand-in patch window paints its whole area: no pixel is left at the cleared value.
    size_t cleared = 0;
    // The mask drops the top byte, so a pixel counts as cleared when its three colour bytes are
    // zero, whatever the fourth holds.
    for (uint32_t p : r.pixels) cleared += (p & 0xFFFFFF) == 0;
    EXPECT_EQ(cleared, 0u);
}

TEST(GuiShot, SettingsApplyToTheRunOnlyAndBadBanksAreRefused)
{
    GuiShotOptions o;
    o.engine = GUISHOT_ENGINE;
    o.dataFolder = BuiltData();
    o.settings.push_back({"WindowScale", "1"});
    // The file is read afresh at each call and in binary, so the comparison after the run covers
    // every byte on disk.
    auto ini = [] {
        std::ifstream in(BuiltData() + "/Aurelith.ini", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string before = ini();
    GuiShotResult r;
    ASSERT_EQ(RunGuiShot(o, &r), 0) << r.error;
    EXPECT_EQ(r.scale, 512);
    EXPECT_EQ(ini(), before);   // the data folder's own settings are untouched
    // The same options are used again with only the bank wrong, so the refusal can come from
    // nothing else. It is status 1 here, while bad module input gives 2.
    o.settings.clear();
    o.bank = "No Such Bank";
    GuiShotResult bad;
    EXPECT_EQ(RunGuiShot(o, &bad), 1);
    EXPECT_NE(bad.error.find("no bank \"No Such Bank\""), std::string::npos);
}

}   // namespace
