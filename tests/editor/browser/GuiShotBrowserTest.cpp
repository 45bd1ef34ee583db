// guishot on the built engine library and a copy of the built data, "Velmora Bass" program 0:
// the control panel's Load button shows the patch browser and a second click hides it, as the
// picture and the host see it; and on the 40-bank fixture folder, a click on a program row
// loads it at the next idle.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "GuiShot.h"
#include "TestSupport.h"

#include "BrowserFixture.h"

#ifdef GUISHOT_ENGINE

namespace {

bool HaveData()
{
    struct stat st;
    const std::string d = std::string(MERVANE_BINARY_DIR) + "/data";
    return stat((d + "/Skins/Ivory.zip").c_str(), &st) == 0 && stat((d + "/Patches/Velmora Bass").c_str(), &st) == 0;
}

struct DataCopy {
    testsupport::TempDir dir;
    explicit DataCopy(bool fixture = false)
    {
        const std::string built = std::string(MERVANE_BINARY_DIR) + "/data";
        std::error_code error;
        std::filesystem::copy(built + "/Patches", dir.file("Patches"), std::filesystem::copy_options::recursive, error);
        EXPECT_FALSE(error) << error.message();
        EXPECT_EQ(symlink((built + "/Skins").c_str(), dir.file("Skins").c_str()), 0);
        if (fixture) {
            std::string problem;
            EXPECT_TRUE(browsertest::AddFixtureBanks(dir.file("Patches"), &problem)) << problem;
        }
    }
};

GuiShotResult Shoot(const DataCopy& data, const std::vector<std::string>& script, const std::string& bank)
{
    GuiShotOptions o;
    o.engine = GUISHOT_ENGINE;
    o.dataFolder = data.dir.path();
    o.bank = bank;
    o.calls = true;
    for (const std::string& line : script) {
        std::string error;
        EXPECT_TRUE(ParseGuiCommand(line, &o.commands.emplace_back(), &error)) << line << ": " << error;
    }
    GuiShotResult r;
    EXPECT_EQ(RunGuiShot(o, &r), 0) << r.error;
    return r;
}

uint32_t Pixel(const GuiShotResult& r, int x, int y)
{
    return r.pixels.at(size_t(y) * size_t(r.width) + size_t(x)) & 0xFFFFFFu;
}

int Brightness(uint32_t c)
{
    return int((c >> 16) & 255) + int((c >> 8) & 255) + int(c & 255);
}

// Pixels of the rectangle that differ between two pictures.
int Differing(const GuiShotResult& a, const GuiShotResult& b, int x0, int y0, int x1, int y1)
{
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) n += Pixel(a, x, y) != Pixel(b, x, y);
    return n;
}

size_t Count(const std::vector<std::string>& log, const std::string& prefix)
{
    return size_t(std::count_if(log.begin(), log.end(),
                                [&](const std::string& s) { return s.compare(0, prefix.size(), prefix) == 0; }));
}

}   // namespace

TEST(GuiShotBrowser, TheLoadButtonShowsTheBrowserAndASecondClickHidesIt)
{
    if (!HaveData()) GTEST_SKIP() << "no built data";
    DataCopy data;
    const GuiShotResult plain = Shoot(data, {"idle 3"}, "Velmora Bass");
    const GuiShotResult shown = Shoot(data, {"idle 3", "click 981 647", "idle 3"}, "Velmora Bass");
    const GuiShotResult hidden =
        Shoot(data, {"idle 3", "click 981 647", "idle 3", "click 981 647", "idle 3"}, "Velmora Bass");
    ASSERT_EQ(shown.width, 1500);
    ASSERT_EQ(shown.height, 750);
    EXPECT_EQ(Count(shown.log, "AppShowMenu"), 0u) << "the browser, not the Load Patch menu";
    // The browser covers 1300 pixels across from x = 100, above the control panel strip.
    const int x0 = 100, x1 = 1400, bottom = 750 - 5 * 25;
    EXPECT_GT(Differing(plain, shown, x0, bottom - 300, x1, bottom), 1300 * 300 / 2);
    EXPECT_EQ(Differing(plain, shown, 0, 0, 80, bottom), 0) << "left of it nothing changed";
    // Its shadow darkens the canvas just right of it.
    int darker = 0;
    for (int y = bottom - 250; y < bottom - 50; y++)
        darker += Brightness(Pixel(shown, x1 + 1, y)) < Brightness(Pixel(plain, x1 + 1, y));
    EXPECT_GT(darker, 150);
    // The second click hides it: the canvas is as before.
    EXPECT_EQ(Differing(plain, hidden, 0, 0, 1500, bottom), 0);
    EXPECT_EQ(Count(hidden.log, "AppShowMenu"), 0u);
}

TEST(GuiShotBrowser, RowsChooseABankOrLoadAProgramAsTheHostSeesIt)
{
    if (!HaveData()) GTEST_SKIP() << "no built data";
    DataCopy data(true);
    // Row k of a list stands one font line (14 pixels in "Ivory") below row k - 1; the first
    // program row's centre is at (407, 171), the first bank row's at (150, 171).
    const GuiShotResult opened = Shoot(data, {"idle 3", "click 981 647", "idle 2"}, "Big Bank");
    const auto open = std::find(opened.log.begin(), opened.log.end(), "event LBDN (981, 647) flags 0");
    ASSERT_NE(open, opened.log.end());
    EXPECT_EQ(Count(std::vector<std::string>(open, opened.log.end()), "host: ForceProgramChange"), 0u)
        << "opening loads nothing";
    // A click on the third program row: program 2 is loaded at the next idle and reported.
    const GuiShotResult loaded =
        Shoot(data, {"idle 3", "click 981 647", "idle 2", "click 407 199", "idle 2"}, "Big Bank");
    EXPECT_EQ(Count(loaded.log, "host: ForceProgramChange(2, 2)"), 1u);
    // A click on the second bank row makes "Velmora Effect" current: the host hears the
    // program, its 128 automation values and a display update.
    const GuiShotResult bank = Shoot(data, {"idle 3", "click 981 647", "idle 2", "click 150 185"}, "Big Bank");
    const auto click = std::find(bank.log.begin(), bank.log.end(), "event LBDN (150, 185) flags 0");
    ASSERT_NE(click, bank.log.end());
    const std::vector<std::string> after(click, bank.log.end());
    EXPECT_EQ(Count(after, "host: ForceProgramChange(0, 0)"), 1u);
    EXPECT_EQ(Count(after, "host: PerformEdit("), 128u);
    EXPECT_EQ(Count(after, "host: UpdateDisplay"), 1u);
}

#endif
