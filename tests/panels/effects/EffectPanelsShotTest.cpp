// The effect panels in their frames through guishot's --module scenes: sizes in cells, what
// each control is bound to and shows, the reverb's "early" switch, the delay's switch row, the
// chorus built again when "Adv" flips, and the repeater's beat text on the status line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "GuiShot.h"

namespace {

// Looks only for the skin archive in the build tree, without opening it. A build that has not
// packed the skin skips these tests instead of failing them.
bool HaveSkin()
{
    struct stat st;
    return stat((std::string(MERVANE_BINARY_DIR) + "/data/Skins/Ivory.zip").c_str(), &st) == 0;
}

// Takes the arguments by value because it puts the common ones in front. Returns -1 with the
// parser's message in r->error when they do not parse, otherwise what RunGuiShot returns, so
// callers compare with 0 and print r.error.
int Shoot(std::vector<std::string> args, GuiShotResult* r)
{
    args.insert(args.begin(), {"guishot", "--data", std::string(MERVANE_BINARY_DIR) + "/data", "--dump-panel"});
    std::vector<const char*> argv;
    // The pointers lead into the strings of args, so args must not change between here and the
    // parse.
    for (const std::string& a : args) argv.push_back(a.c_str());
    GuiShotOptions o;
    std::string error;
    if (!ParseGuiShotArguments(int(argv.size()), argv.data(), &o, &error)) {
        r->error = error;
        return -1;
    }
    return RunGuiShot(o, r);
}

// The first line beginning with start, or an empty string, in which a later find gives npos.
// Callers end the prefix with a space, so that "6021 " cannot match a longer id.
std::string Line(const std::vector<std::string>& lines, const std::string& start)
{
    for (const std::string& l : lines)
        if (l.compare(0, start.size(), start) == 0) return l;
    return "";
}

// One control of the dump. The tail keeps the blank after the parameter's closing quote, which is
// why a value is compared as " 1".
struct Dumped {
    std::string kind, param, tail;
    int x = 0, y = 0, w = 0, h = 0;
};

// The dump's control lines by id: "ID KIND X Y W H PARAM VALUE[ item "X"| led on|off]".
std::map<int, Dumped> Controls(const GuiShotResult& r)
{
    std::map<int, Dumped> out;
    for (const std::string& l : r.dump) {
        int id = 0, n = 0;
        char kind[32], param[64];
        Dumped d;
        // %n is not counted in the result, so 6 means the id, the kind and four numbers were read.
        // Lines such as "panel ..." already fail at the id and are passed over. The blank before
        // %n eats the spaces, so n is where the parameter starts.
        if (std::sscanf(l.c_str(), "%d %31s %d %d %d %d %n", &id, kind, &d.x, &d.y, &d.w, &d.h, &n) != 6) continue;
        d.kind = kind;
        const std::string rest = l.substr(size_t(n));
        if (!rest.empty() && rest[0] == '"') {
            // For the rest "Mod" 0 led off, the closing quote is at 4: param becomes Mod and tail
            // becomes " 0 led off".
            const size_t end = rest.find('"', 1);
            d.param = rest.substr(1, end - 1);
            d.tail = rest.substr(end + 1);
        } else {
            (void)param;
            d.param = "-";
        }
        out[id] = d;
    }
    return out;
}

}   // namespace

TEST(EffectPanelShots, ReverbControlsAndItsEarlySwitch)
{
    if (!HaveSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult r;
    ASSERT_EQ(Shoot({"--module", "Reverb", "--expanded", "0"}, &r), 0) << r.error;
    EXPECT_EQ(Line(r.dump, "panel "), "panel \"Reverb\"");
    EXPECT_EQ(Line(r.dump, "cells "), "cells 10 x 10");
    std::map<int, Dumped> c = Controls(r);
    const std::map<int, std::string> bound = {
        {6001, "Decay"}, {6002, "Size"}, {6003, "Dry"},     {6004, "Wet"},    {6005, "Pre"},
        {6006, "Fback"}, {6007, "Damp"}, {6008, "Pan"},     {6009, "LP"},     {6010, "LP Gain"},
        {6011, "HP"},    {6012, "HP Gain"}, {6172, "Early"}, {6153, "Mod"},    {6021, "Reverb Type"}};
    // An id that is not in the dump yields an empty Dumped here, so the name comparison fails and
    // prints the id.
    for (const auto& [id, name] : bound) EXPECT_EQ(c[id].param, name) << id;
    EXPECT_NE(c[6021].tail.find("item \"Hall\""), std::string::npos) << c[6021].tail;
    // "sync" and "early" one LED row above "filter" and "stereo", in two columns.
    EXPECT_LT(c[6152].y, c[6151].y);
    EXPECT_EQ(c[6153].y, c[6152].y);
    EXPECT_EQ(c[6154].y, c[6151].y);
    EXPECT_EQ(c[6153].x, c[6154].x);
    EXPECT_GT(c[6153].x, c[6152].x);

    for (const auto& [value, item] : std::vector<std::pair<std::string, std::string>>{
             {"7", "Megaverb"}, {"0", "Hall"}, {"5", "Drum box"}}) {
        GuiShotResult t;
        ASSERT_EQ(Shoot({"--module", "Reverb", "--set", "Reverb Type=" + value}, &t), 0) << t.error;
        EXPECT_NE(Line(t.dump, "6021 ").find("item \"" + item + "\""), std::string::npos) << value;
    }

    // The switch captioned "early" turns the modulation off and names it; "Early" stays.
    GuiShotResult k;
    // The tick comes before the click because the display takes status texts only after its first
    // tick.
    ASSERT_EQ(Shoot({"--module", "Reverb", "--ticks", "1", "--click", "6153"}, &k), 0) << k.error;
    c = Controls(k);
    EXPECT_NE(c[6153].tail.find("led off"), std::string::npos) << c[6153].tail;
    EXPECT_EQ(c[6172].tail.compare(0, 2, " 1"), 0) << c[6172].tail;
    const std::string status = Line(k.dump, "status ");
    EXPECT_EQ(status.compare(0, 12, "status \"Mod:"), 0) << status;
    // Four characters, since the closing quote of the dumped text is counted.
    EXPECT_EQ(status.substr(status.size() - 4), "OFF\"") << status;
}

TEST(EffectPanelShots, PanelSizesAndTheDelaySwitchRow)
{
    if (!HaveSkin()) GTEST_SKIP() << "no built skin";
    // Expanding adds two rows to the delay (7 to 9) and to the chorus (9 to 11), while the width
    // stays at ten cells.
    const struct {
        const char* module;
        const char* expanded;
        const char* cells;
    } cases[] = {{"Delay", "0", "cells 10 x 7"},      {"Delay", "1", "cells 10 x 9"},
                 {"Reverb", "1", "cells 10 x 12"},    {"Phaser", "0", "cells 10 x 5"},
                 {"PitchShift", "1", "cells 10 x 7"}, {"Repeater", "0", "cells 10 x 5"},
                 {"Chorus", "0", "cells 10 x 9"},     {"Chorus", "1", "cells 10 x 11"}};
    for (const auto& k : cases) {
        GuiShotResult r;
        ASSERT_EQ(Shoot({"--module", k.module, "--expanded", k.expanded}, &r), 0) << r.error;
        EXPECT_EQ(Line(r.dump, "cells "), k.cells) << k.module << " " << k.expanded;
    }
    // The delay's three switches on the bottom row, r(50) apart, shown by their parameters.
    GuiShotResult r;
    ASSERT_EQ(Shoot({"--module", "Delay", "--expanded", "1"}, &r), 0) << r.error;
    std::map<int, Dumped> c = Controls(r);
    EXPECT_EQ(c[6151].param, "DryOut");
    EXPECT_EQ(c[6152].param, "Filter");
    EXPECT_EQ(c[6153].param, "Antiphase");
    EXPECT_EQ(c[6151].y, c[6152].y);
    EXPECT_EQ(c[6152].y, c[6153].y);
    // Units of 20 to a cell of 25 pixels, rounded by adding half the divisor: 1260 / 20 gives 63.
    // The third switch is measured from the first, as 2510 / 20 gives 125 and not twice 63.
    const int step = (50 * 25 + 10) / 20;
    EXPECT_EQ(c[6152].x - c[6151].x, step);
    EXPECT_EQ(c[6153].x - c[6151].x, (100 * 25 + 10) / 20);
    // In the bottom cell of the panel (the frame adds a title row).
    EXPECT_GE(c[6151].y, 9 * 25);
    // Nine cells and the title row make ten rows, so the last one spans 225 to 250.
    EXPECT_LE(c[6151].y + c[6151].h, 10 * 25);
}

TEST(EffectPanelShots, ChorusIsBuiltAgainWhenAdvFlips)
{
    if (!HaveSkin()) GTEST_SKIP() << "no built skin";
    GuiShotResult on;
    ASSERT_EQ(Shoot({"--module", "Chorus", "--expanded", "0", "--click", "6155"}, &on), 0) << on.error;
    EXPECT_EQ(Line(on.dump, "cells "), "cells 10 x 12");
    std::map<int, Dumped> c = Controls(on);
    const std::map<int, std::string> advanced = {
        {6009, "XFeed"}, {6010, "Width"}, {6011, "LP"}, {6012, "HP"}, {6173, "FBD"}};
    for (const auto& [id, name] : advanced) EXPECT_EQ(c[id].param, name) << id;
    EXPECT_NE(c[6155].tail.find("led on"), std::string::npos);
    // The slider column at the display's right edge: level, phase offset, feedback delay.
    EXPECT_EQ(c[6172].x, c[6171].x);
    EXPECT_EQ(c[6173].x, c[6171].x);
    EXPECT_GE(c[6172].y, c[6171].y + c[6171].h);
    EXPECT_GE(c[6173].y, c[6172].y + c[6172].h);

    GuiShotResult off;
    // The second click has to reach the "Adv" switch of the panel that the first click built.
    ASSERT_EQ(Shoot({"--module", "Chorus", "--expanded", "0", "--click", "6155", "--click", "6155"}, &off), 0)
        << off.error;
    EXPECT_EQ(Line(off.dump, "cells "), "cells 10 x 9");
    c = Controls(off);
    // count and not c[id], which would insert the id it looks for.
    for (const auto& [id, name] : advanced) EXPECT_EQ(c.count(id), 0u) << id;
    EXPECT_NE(c[6155].tail.find("led off"), std::string::npos);
}

TEST(EffectPanelShots, RepeaterIntervalInBeats)
{
    if (!HaveSkin()) GTEST_SKIP() << "no built skin";
    // An interval of 0.3 is 19.2 steps at eight to the beat, hence 2.400; "Sync" rounds to 19
    // steps, hence 2.375. The first case leaves "Sync" unset and so relies on it being on by
    // default.
    const struct {
        std::vector<std::string> args;
        const char* status;
    } cases[] = {
        {{"--set", "Interval=0.3", "--ticks", "1", "--touch", "6001"}, "status \"Interval:2.375beat| 38\""},
        {{"--set", "Interval=0.3", "--set", "Sync=0", "--ticks", "1", "--touch", "6001"},
         "status \"Interval:2.400beat| 38\""},
        {{"--set", "Repeat=1", "--ticks", "1", "--touch", "6002"}, "status \"Repeat:|AUTO\""},
        {{"--set", "Repeat=0.5", "--ticks", "1", "--touch", "6002"}, "status \"Repeat:|  16\""},
    };
    for (const auto& k : cases) {
        std::vector<std::string> args = {"--module", "Repeater"};
        args.insert(args.end(), k.args.begin(), k.args.end());
        GuiShotResult r;
        ASSERT_EQ(Shoot(args, &r), 0) << r.error;
        EXPECT_EQ(Line(r.dump, "status "), k.status);
    }
}
