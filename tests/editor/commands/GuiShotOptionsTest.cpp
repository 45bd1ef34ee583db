// guishot on the built engine and a copy of the built data (or the test skins): the Options
// menu of the right click, the window size and scale, the skin (from the main menu, then
// Control+R), the view switches, the update commands, the MPE items of the tool menu, the about
// box and the manual, as the shell sees them (menus, dialogs, host calls) and as the settings
// file keeps them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "GuiShot.h"
#include "TestSupport.h"

#ifdef GUISHOT_ENGINE

namespace {

// Checks the options of the editor from three sides: the menu items in the log, the host calls,
// and the lines of the settings file written after a run. Shoot returns the log and the settings
// together; Items walks the logged menu tree to a submenu, and Has and HasStart look up single
// lines. Changed settings carry over to the next run on the same DataCopy, so the order of runs
// within a test matters. The skin test needs the test skins and is skipped without them; the
// others use the built ones.
const std::string kBuilt = std::string(MERVANE_BINARY_DIR) + "/data";
const std::string kFixtureSkins = std::string(MERVANE_BINARY_DIR) + "/tests/gui/skin/fixtures/Skins";

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool HaveData()
{
    return Exists(kBuilt + "/Skins/Ivory.zip") && Exists(kBuilt + "/Patches/Velmora Bass");
}

// Needs the built data too, because the banks are copied from there even when the skins are the
// test ones.
bool HaveFixtures()
{
    return HaveData() && Exists(kFixtureSkins + "/Dark/res.txt") && Exists(kFixtureSkins + "/Sets/res.txt");
}

// A data folder with a copy of the built banks and a link to the built skins (or the test skins).
struct DataCopy {
    testsupport::TempDir dir;
    // Only the target of the skins link depends on `fixtures`; the banks are the same in both
    // cases.
    explicit DataCopy(bool fixtures = false)
    {
        std::error_code error;
        std::filesystem::copy(kBuilt + "/Patches", dir.file("Patches"), std::filesystem::copy_options::recursive, error);
        EXPECT_FALSE(error) << error.message();
        const std::string skins = fixtures ? kFixtureSkins : kBuilt + "/Skins";
        EXPECT_EQ(symlink(skins.c_str(), dir.file("Skins").c_str()), 0);
    }
};

struct Shot {
    GuiShotResult r;
    std::vector<std::string> settings;   // lines of the settings file after the events
};

Shot Shoot(const DataCopy& data, const std::vector<std::string>& script,
           const std::vector<std::pair<std::string, std::string>>& settings = {})
{
    GuiShotOptions o;
    o.engine = GUISHOT_ENGINE;
    o.dataFolder = data.dir.path();
    o.bank = "Velmora Bass";
    o.calls = true;
    o.settings = settings;
    o.settingsOut = data.dir.file("s.ini");
    // An earlier run on the same folder may have left this file. Without the removal, a run that
    // writes no settings would be judged by the old lines.
    std::remove(o.settingsOut.c_str());
    for (const std::string& line : script) {
        std::string error;
        EXPECT_TRUE(ParseGuiCommand(line, &o.commands.emplace_back(), &error)) << line << ": " << error;
    }
    Shot s;
    EXPECT_EQ(RunGuiShot(o, &s.r), 0) << s.r.error;
    std::ifstream in(o.settingsOut, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        // The settings file may end its lines with CR LF; the CR is cut so that tests can compare
        // plain text.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        s.settings.push_back(line);
    }
    return s;
}

bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool HasStart(const std::vector<std::string>& lines, const std::string& start)
{
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

// The printed items of the menu reached by `path` (submenu texts) in the `n`th menu shown.
std::vector<std::string> Items(const std::vector<std::string>& log, int n, const std::vector<std::string>& path)
{
    std::vector<std::string> items;
    int seen = 0;
    for (size_t i = 0; i < log.size(); i++) {
        // Only header lines raise `seen`, because the second operand is not evaluated for other
        // lines; n = 0 is the first menu shown.
        if (log[i].compare(0, 12, "AppShowMenu(") != 0 || seen++ != n) continue;
        size_t k = i + 1;
        std::string indent = "  ";
        for (const std::string& name : path) {
            // Looks for the title one level deeper on each pass. The 4 counts the two quotes, the
            // space and the ">", so text after these does not hinder the match.
            while (k < log.size() && log[k].compare(0, 12, "AppShowMenu(") != 0 &&
                   log[k].compare(0, indent.size() + name.size() + 4, indent + "\"" + name + "\" >") != 0)
                k++;
            if (k >= log.size()) return items;
            k++;
            // After {"Options"} the indent is four spaces, after {"Options", "Skin"} it is six.
            // The items are read at that depth.
            indent += "  ";
        }
        // Stops at the first line with less indent. Lines with two more spaces belong to submenus
        // of this one and are passed over, so a submenu shows up as its title only.
        for (; k < log.size() && log[k].compare(0, indent.size(), indent) == 0; k++)
            if (log[k].compare(0, indent.size() + 2, indent + "  ") != 0) items.push_back(log[k].substr(indent.size()));
        break;
    }
    return items;
}

// Mean brightness of the frame buffer in a rectangle.
double Brightness(const GuiShotResult& r, int x0, int y0, int x1, int y1)
{
    double sum = 0;
    int n = 0;
    // The right and bottom edges are clipped to the picture, the left and top are not, so x0 and
    // y0 must not be negative.
    for (int y = y0; y < y1 && y < r.height; y++)
        for (int x = x0; x < x1 && x < r.width; x++) {
            const uint32_t p = r.pixels[size_t(y) * size_t(r.width) + size_t(x)];
            // Adds up three colour bytes per pixel, hence the 3 in the divisor: 0x102030 alone
            // gives (16 + 32 + 48) / 3 = 32. A rectangle without pixels gives 0.
            sum += double((p >> 16) & 255) + double((p >> 8) & 255) + double(p & 255);
            n++;
        }
    return n ? sum / (3.0 * n) : 0.0;
}

}   // namespace

TEST(GuiShotOptions, TheOptionsMenuInItsNineteenPositions)
{
    if (!HaveData()) GTEST_SKIP() << "no built data";
    DataCopy data;
    const Shot s = Shoot(data, {"click 900 300 right"});
    // Separators count as positions. Later tests rely on this: "Show Modulation" is at 5, "Show
    // Control Panel" at 14 and "Start in Simplex Mode" at 15.
    EXPECT_EQ(Items(s.r.log, 0, {"Options"}),
              (std::vector<std::string>{"6215 \"Minimize All\"",
                                        "6216 \"Maximize All\"",
                                        "6217 \"Auto Arrange\"",
                                        "6229 \"Remove Unused\"",
                                        "-",
                                        "6271 \"Show Modulation\"",
                                        "6272 \"Hide Modulation\"",
                                        "-",
                                        "\"Window Size\" >",
                                        "\"Window Scale\" >",
                                        "\"Wire Appearance\" >",
                                        "\"Skin\" >",
                                        "\"Bank Install\" >",
                                        "-",
                                        "6218 \"Show Control Panel\" [checked]",
                                        "6219 \"Start in Simplex Mode\"",
                                        "-",
                                        "6300 \"Update Check on Startup\" [checked]",
                                        "6301 \"Check for Update Now...\""}));
    EXPECT_EQ(Items(s.r.log, 0, {"Options", "Window Size"}),
              (std::vector<std::string>{"6223 \"Default\" [checked]", "-", "6224 \"Custom...\""}));
    EXPECT_EQ(Items(s.r.log, 0, {"Options", "Window Scale"}),
              (std::vector<std::string>{"6311 \"100% Default\" [checked]", "6312 \"200% Scaled\"", "-",
                                        "6310 \"HiDPI / Retina\""}));
    EXPECT_EQ(Items(s.r.log, 0, {"Options", "Wire Appearance"}),
              (std::vector<std::string>{"6225 \"Linear\" [checked]", "6226 \"Curved\"", "6227 \"Dangling\""}));
    EXPECT_EQ(Items(s.r.log, 0, {"Options", "Skin"}), (std::vector<std::string>{"6250 \"Ivory\" [checked]"}));
}

TEST(GuiShotOptions, ACustomSizeIsStoredAndShownAndABadOneRefused)
{
    if (!HaveData()) GTEST_SKIP() << "no built data";
    DataCopy data;
    const Shot custom = Shoot(data, {"size \"1000\" \"600\"", "menu 6224", "click 900 300 right", "idle 2"});
    // Width and height share one number: 1000 * 65536 + 600 = 65536600.
    EXPECT_TRUE(Has(custom.settings, "WindowSize = 65536600"));
    EXPECT_EQ(custom.r.width, 1000);
    EXPECT_EQ(custom.r.height, 600);
    // The next menu checks "Custom...".
    const Shot again = Shoot(data, {"click 500 300 right"});
    EXPECT_EQ(Items(again.r.log, 0, {"Options", "Window Size"}),
              (std::vector<std::string>{"6223 \"Default\"", "-", "6224 \"Custom...\" [checked]"}));

    // 399 is one below the lowest width allowed. The clicks now use x = 500, because the window is
    // only 1000 wide since the first run.
    const Shot narrow = Shoot(data, {"size \"399\" \"600\"", "menu 6224", "click 500 300 right"});
    EXPECT_TRUE(Has(narrow.r.log, "AppAlert(\"Aurelith Modular\", \"Invalid window size\\x0AWidth should be between 400 "
                                  "and 8192.\\x0AHeight should be between 400 and 4096.\", [\"OK\"], 0) -> 1000"));
    // The refused size must leave the settings as the run before had them, and the window opens in
    // the earlier custom size.
    EXPECT_EQ(narrow.settings, again.settings);
    EXPECT_EQ(narrow.r.width, 1000);
}

TEST(GuiShotOptions, TheDoubledScaleResizesTheHostWindow)
{
    if (!HaveData()) GTEST_SKIP() << "no built data";
    DataCopy data;
    const Shot s = Shoot(data, {"menu 6312", "click 900 300 right", "idle 2"});
    // Only the start is compared, as the logged call may be followed by its result.
    EXPECT_TRUE(HasStart(s.r.log, "host: ResizeVSTWindow(3000, 1500)"));
    EXPECT_TRUE(Has(s.settings, "WindowScale = 1"));
    EXPECT_EQ(s.r.scale, 512);
}

// The test skins: "Classic" names after a separator, a skin's three scale sets, and a skin change
// from the main menu followed by Control+R (the reload of a folder skin): each replaces the
// window under the handler that asked for it.
TEST(GuiShotOptions, SkinsAndScaleSetsOfTheTestSkins)
{
    if (!HaveFixtures()) GTEST_SKIP() << "no test skins";
    DataCopy data(true);
    const Shot ivory = Shoot(data, {"click 900 300 right"});
    const std::vector<std::string> skins = Items(ivory.r.log, 0, {"Options", "Skin"});
    // Checked before the next line reads the entry before the last one.
    ASSERT_GE(skins.size(), 4u);
    EXPECT_EQ(skins[skins.size() - 2], "-");
    // The command is 6250 plus the position, and the separator takes up a position too: in a list
    // of five, the last entry is 6254.
    EXPECT_EQ(skins.back(), "6" + std::to_string(250 + skins.size() - 1) + " \"Classic Test [DIR]\"");
    bool ivoryChecked = false;
    for (size_t i = 0; i < skins.size(); i++) {
        if (skins[i] == "-") continue;
        EXPECT_EQ(skins[i].substr(0, 4), std::to_string(6250 + i)) << skins[i];
        ivoryChecked |= skins[i] == std::to_string(6250 + i) + " \"Ivory\" [checked]";
    }
    // Collected over the whole loop, because the test does not fix the position of "Ivory".
    EXPECT_TRUE(ivoryChecked);

    const Shot dark = Shoot(data, {"menu \"Options/Skin/Dark [DIR]\"", "click 900 300 right", "idle 2",
                                   "key r control", "idle 2"});
    // Either way of writing a name that contains a space is accepted, with or without quotes.
    EXPECT_TRUE(Has(dark.settings, "Skin = \"Dark [DIR]\"") || Has(dark.settings, "Skin = Dark [DIR]"));
    // Equal pixel counts make the two mean values comparable.
    ASSERT_EQ(dark.r.pixels.size(), ivory.r.pixels.size());
    // Dark's paper is darker than Ivory's over the whole canvas.
    EXPECT_LT(Brightness(dark.r, 0, 0, dark.r.width, dark.r.height),
              Brightness(ivory.r, 0, 0, ivory.r.width, ivory.r.height) - 40.0);

    const Shot sets = Shoot(data, {"menu 6314", "click 900 300 right", "idle 2"}, {{"Skin", "Sets [DIR]"}});
    // This menu was shown before the choice took effect, so "100% Default" still has the mark.
    EXPECT_EQ(Items(sets.r.log, 0, {"Options", "Window Scale"}),
              (std::vector<std::string>{"6311 \"100% Default\" [checked]", "-", "6313 \"120% Large\"",
                                        "6314 \"145% Larger\"", "6315 \"200% Double\"", "-", "6312 \"200% Scaled\"",
                                        "-", "6310 \"HiDPI / Retina\""}));
    // The skin's own scale sets are stored as negative numbers, and 6314 is the second of them.
    // The plain doubling, 6312, is stored as 1 instead.
    EXPECT_TRUE(Has(sets.settings, "WindowScale = -2"));
}

TEST(GuiShotOptions, TheToolMenuOffersMpe)
{
    if (!HaveData()) GTEST_SKIP() << "no built data";
    DataCopy data;
    // Shift and Control with the right click open the tool menu rather than the main one. The
    // first menu is answered with 9367, and the second shows the state after it.
    const Shot s = Shoot(data, {"menu 9367", "click 900 300 right shift control", "click 900 300 right shift control"});
    // The log writes a tab as the four characters \x09, so the backslash is doubled in the
    // expected strings. The same text is part of the submenu titles used as a path.
    EXPECT_EQ(Items(s.r.log, 0, {"MPE"}),
              (std::vector<std::string>{"9364 \"MPE Enabled\\x09[Off]\"", "\"MPE Global\\x09[Auto]\" >",
                                        "\"MPE Global PB Range\\x09[ 48]\" >"}));
    EXPECT_EQ(Items(s.r.log, 0, {"MPE", "MPE Global\\x09[Auto]"}),
              (std::vector<std::string>{"9365 \"Auto\" [checked]", "9366 \"Force On\""}));
    EXPECT_EQ(Items(s.r.log, 0, {"MPE", "MPE Global PB Range\\x09[ 48]"}),
              (std::vector<std::string>{"9367 \"2 Semitones\"", "9368 \"4 Semitones\"", "9369 \"12 Semitones\"",
                                        "9370 \"24 Semitones\"", "9371 \"48 Semitones\" [checked]",
                                        "9372 \"96 Semitones\""}));
    EXPECT_TRUE(Has(s.settings, "MPE_PB_RANGE = 2"));
    // The range is padded to three characters, so the title to look for is now "[  2]". at(0)
    // throws when the submenu is not found, which fails the test.
    EXPECT_EQ(Items(s.r.log, 1, {"MPE", "MPE Global PB Range\\x09[  2]"}).at(0), "9367 \"2 Semitones\" [checked]");
}

TEST(GuiShotOptions, ViewSwitchesAndUpdateCommands)
{
    if (!HaveData()) GTEST_SKIP() << "no built data";
    DataCopy data;
    const Shot plain = Shoot(data, {});
    // The first menu switches the panel off, and the second, number 1, is the one that shows the
    // missing mark.
    const Shot hidden = Shoot(data, {"menu 6218", "click 900 300 right", "idle 2", "click 900 300 right"});
    EXPECT_TRUE(Has(hidden.settings, "ShowControlPanel = 0"));
    EXPECT_EQ(Items(hidden.r.log, 1, {"Options"}).at(14), "6218 \"Show Control Panel\"");
    // The control panel's strip at the bottom middle is gone: the canvas shows there.
    ASSERT_EQ(hidden.r.pixels.size(), plain.r.pixels.size());
    const int W = plain.r.width, H = plain.r.height;
    int changed = 0, area = 0;
    // A band of 70 rows and 400 columns, 28000 pixels, of which more than 14000 must differ.
    for (int y = H - 80; y < H - 10; y++)
        for (int x = W / 2 - 200; x < W / 2 + 200; x++) {
            const size_t i = size_t(y) * size_t(W) + size_t(x);
            changed += (hidden.r.pixels[i] & 0xFFFFFF) != (plain.r.pixels[i] & 0xFFFFFF);
            area++;
        }
    EXPECT_GT(changed, area / 2);

    const Shot simplex = Shoot(data, {"menu 6219", "click 900 300 right", "click 900 300 right"});
    EXPECT_TRUE(Has(simplex.settings, "StartupInSimplexMode = 1"));
    EXPECT_EQ(Items(simplex.r.log, 1, {"Options"}).at(15), "6219 \"Start in Simplex Mode\" [checked]");
    // The startup check is on by default, as the menu's mark shows, so choosing 6300 once turns it
    // off. 6301 is a separate command that asks the host for a check at once.
    const Shot update = Shoot(data, {"menu 6300", "click 900 300 right", "menu 6301", "click 900 300 right"});
    EXPECT_TRUE(Has(update.settings, "AutoUpdate = 0"));
    EXPECT_TRUE(HasStart(update.r.log, "host: InitiateUpdateCheck(false)"));
    const Shot modulation = Shoot(data, {"menu 6271", "click 900 300 right", "menu 6272", "click 900 300 right"});
    // The Options menu's native number, then its "Show Modulation" mark on and off again.
    std::string options;
    for (const std::string& l : modulation.r.log) {
        const size_t at = l.find(", \"Options\", menu ");
        // The searched text is 18 characters long, so the number starts at at + 18; the length
        // leaves out the closing parenthesis. The last matching line wins.
        if (l.rfind("AppAddMenu(", 0) == 0 && at != std::string::npos) options = l.substr(at + 18, l.size() - at - 19);
    }
    ASSERT_FALSE(options.empty());
    SCOPED_TRACE("Options menu " + options);
    const auto on = std::find(modulation.r.log.begin(), modulation.r.log.end(),
                              "AppSetMenuItem(menu " + options + ", 5, 3)");
    ASSERT_NE(on, modulation.r.log.end());
    // The search starts at the line that set the mark, so clearing it counts only if it came
    // afterwards.
    EXPECT_NE(std::find(on, modulation.r.log.end(), "AppSetMenuItem(menu " + options + ", 5, 4)"),
              modulation.r.log.end());
}

TEST(GuiShotOptions, AboutAndManual)
{
    if (!HaveData()) GTEST_SKIP() << "no built data";
    DataCopy data;
    const Shot about = Shoot(data, {"menu 6210", "click 900 300 right"});
    const auto line = std::find_if(about.r.log.begin(), about.r.log.end(),
                                   [](const std::string& l) { return l.rfind("AppAboutDialog(", 0) == 0; });
    ASSERT_NE(line, about.r.log.end());
    // find must return 0: the line has to begin with this text, not merely contain it.
    EXPECT_EQ(line->find("AppAboutDialog(\"Aurelith Modular 64 bit\\x0AAudio Unit (AU), Version 2.02 \", "), 0u) << *line;
    EXPECT_NE(line->find("\\x0ABuild: 464 (Feb  8 2025) \", "), std::string::npos) << *line;
    EXPECT_NE(line->find("Audio Unit for Linux"), std::string::npos) << *line;

    // A stub opener on the path records its one argument.
    testsupport::TempDir bin;
    const std::string record = bin.file("opened");
    {
        std::ofstream stub(bin.file("xdg-open"));
        // Writes the number of arguments, a bar and the first argument. A path with spaces that
        // was split would give a count above 1.
        stub << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << record << "'\n";
    }
    // The inner block has closed the stub by now, so it is complete on disk; it still needs the
    // execute bit before it can be started.
    chmod(bin.file("xdg-open").c_str(), 0755);
    // Copied into a string, because setenv may invalidate the pointer that getenv returned. An
    // unset PATH is treated as empty.
    const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    // The stub's folder comes first, so its xdg-open is found before an installed one.
    setenv("PATH", (bin.path() + ":" + oldPath).c_str(), 1);
    Shoot(data, {"menu 6211", "click 900 300 right"});   // no manual: nothing opens
    EXPECT_FALSE(Exists(record));
    mkdir(data.dir.file("Manual").c_str(), 0755);
    std::ofstream(data.dir.file("Manual/Aurelith Modular.pdf")) << "%PDF-1.4\n";
    // The idle steps give the opener time to write its record before it is read.
    Shoot(data, {"menu 6211", "click 900 300 right", "idle 2"});
    // PATH belongs to the whole process, so it is put back for the tests that follow.
    setenv("PATH", oldPath.c_str(), 1);
    std::ifstream in(record);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), "1|" + data.dir.file("Manual/Aurelith Modular.pdf"));
    // The opener was reaped: this process has no child left.
    int status = 0;
    // With no children, waitpid returns -1. A child still running would give 0, and one that ended
    // without being waited for would give its process id.
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
}

#endif   // GUISHOT_ENGINE
