// guishot --network on the built engine and a copy of the built data, against the update
// tests' local server: the bank list reaches the Bank Install menu, a bank installs into
// "Patches/" and shows in Bank Select while the previous bank stays current, and the Options
// menu's update check offers a newer version.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "GuiShot.h"
#include "TestSupport.h"
#include "UpdateTestServer.h"

#ifdef GUISHOT_ENGINE

namespace {

// Exercises the update commands of the editor against a server in the test, so that the requests
// sent and the effect of the replies can both be checked. A test first sets the reply for an exact
// request path, then runs a script that triggers the request, idles while the reply comes in and
// opens the menu again where it needs the new items. NetworkRun ties the data folder, the server
// and the run together.
bool HaveData()
{
    struct stat st;
    const std::string d = std::string(MERVANE_BINARY_DIR) + "/data";
    return stat((d + "/Skins/Ivory.zip").c_str(), &st) == 0 && stat((d + "/Patches/Velmora Bass").c_str(), &st) == 0;
}

struct NetworkRun {
    testsupport::TempDir dir;
    // Must stay below `dir`: its initializer uses the folder's path, and members are destroyed in
    // reverse order, so the server goes before the folder.
    updatetest::LocalServer server{dir.path()};
    NetworkRun()
    {
        const std::string built = std::string(MERVANE_BINARY_DIR) + "/data";
        std::error_code error;
        std::filesystem::copy(built + "/Patches", dir.file("Patches"), std::filesystem::copy_options::recursive, error);
        EXPECT_FALSE(error) << error.message();
        EXPECT_EQ(symlink((built + "/Skins").c_str(), dir.file("Skins").c_str()), 0);
    }
    GuiShotResult Shoot(const std::vector<std::string>& script, std::vector<std::pair<std::string, std::string>> settings)
    {
        GuiShotOptions o;
        o.engine = GUISHOT_ENGINE;
        o.dataFolder = dir.path();
        o.bank = "Velmora Bass";
        o.calls = true;
        o.network = true;
        // `settings` is taken by value because the server's address is appended to it; without
        // this entry the run would not ask the local server.
        settings.emplace_back("UpdateServer", server.base);
        o.settings = settings;
        for (const std::string& line : script) {
            std::string error;
            EXPECT_TRUE(ParseGuiCommand(line, &o.commands.emplace_back(), &error)) << line << ": " << error;
        }
        GuiShotResult r;
        EXPECT_EQ(RunGuiShot(o, &r), 0) << r.error;
        return r;
    }
};

// Finds `part` anywhere in a line, since menu lines also carry native menu numbers that the tests
// do not know.
bool Logged(const std::vector<std::string>& log, const std::string& part)
{
    for (const std::string& l : log)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

// Used as a failure message, to show the whole log when an expected line is absent.
std::string Joined(const std::vector<std::string>& log)
{
    std::string all;
    for (const std::string& l : log) all += l + "\n";
    return all;
}

}   // namespace

TEST(GuiShotNetwork, BankListFillsTheBankInstallMenu)
{
    if (!HaveData()) GTEST_SKIP() << "no built data";
    NetworkRun run;
    run.server.Text("/banks/", "Bank A,Bank B,,Bank C,");
    // The first menu sends the request, the idle steps give the reply time to arrive, and the
    // second menu shows the result.
    const GuiShotResult r = run.Shoot({"menu 9385", "click 900 300 right", "idle 3", "click 900 300 right"}, {});
    EXPECT_EQ(run.server.Requests(), std::vector<std::string>{"/banks/"});
    // The empty entry between the two commas is dropped, so "Bank C" follows "Bank B" directly and
    // gets 9386 + 2 = 9388.
    EXPECT_TRUE(Logged(r.log, "SetBankUpdate(0, \"Bank A,Bank B,Bank C,\")")) << Joined(r.log);
    EXPECT_TRUE(Logged(r.log, ", \"Bank A\", 9386)")) << Joined(r.log);
    EXPECT_TRUE(Logged(r.log, ", \"Bank B\", 9387)"));
    EXPECT_TRUE(Logged(r.log, ", \"Bank C\", 9388)"));
}

TEST(GuiShotNetwork, InstalledBankShowsInBankSelectAndThePreviousStaysCurrent)
{
    if (!HaveData()) GTEST_SKIP() << "no built data";
    NetworkRun run;
    const std::string zip = run.dir.file("served.zip");
    // The archive is built by the helper script and has to exist before the route below names it
    // as the reply's body.
    ASSERT_EQ(updatetest::RunProgram({updatetest::kPython, updatetest::kServerScript, "--zip", zip,
                                      "My Bank/index.txt=Init\n", "My Bank/Init.vmp=x"}),
              0);
    // The space in the bank's name goes out as an underscore in the request.
    run.server.Route("/banks/?bank=My_Bank&name=&id=", "\"body_file\": " + updatetest::JsonText(zip));
    const GuiShotResult r =
        run.Shoot({"alert 0", "alert 0", "menu 9386", "click 900 300 right", "idle 60", "click 900 300 right"},
                  {{"Banks", "My Bank,"}});
    EXPECT_EQ(run.server.Requests(), std::vector<std::string>{"/banks/?bank=My_Bank&name=&id="});
    EXPECT_TRUE(Logged(r.log, "AppAlert(\"Install \\\"My Bank\\\" Bank?\"")) << Joined(r.log);
    EXPECT_TRUE(Logged(r.log, "\"Bank installed successfully!\"")) << Joined(r.log);
    // The download is kept as an archive, byte for byte, and not unpacked into a folder.
    EXPECT_EQ(updatetest::ReadAll(run.dir.file("Patches/My Bank.zip")), updatetest::ReadAll(zip));
    EXPECT_TRUE(Logged(r.log, "LoadPatchDir(\"Velmora Bass\")"));
    // Bank Select lists the new archive bank (the log writes its tab as \x09).
    EXPECT_TRUE(Logged(r.log, "\"My Bank\\x09[R]\", 8840)")) << Joined(r.log);
}

TEST(GuiShotNetwork, UpdateCheckOffersTheNewerVersion)
{
    if (!HaveData()) GTEST_SKIP() << "no built data";
    NetworkRun run;
    // The reply is the version on its first line and notes after it. The line "#c" does not turn
    // up among the notes offered to the user.
    run.server.Text("/update/check/?id=&sys=linux&v=2.025&m=poll", "2.03\r\nnote1\r\n#c\r\nnote2");
    // Alert 1 picks "Don't Update", so the check stays the only request the server sees.
    const GuiShotResult r = run.Shoot({"alert 1", "menu 6301", "click 900 300 right", "idle 3"}, {});
    EXPECT_EQ(run.server.Requests(), std::vector<std::string>{"/update/check/?id=&sys=linux&v=2.025&m=poll"});
    EXPECT_TRUE(Logged(r.log, "AppAlert(\"Aurelith Update\", \"An update to Aurelith is now available !\\x0AAurelith "
                              "Modular, version 2.03\\x0ACurrently installed version is 2.02.\\x0A\\x0AUpdate includes:"
                              "\\x0A* note1\\x0A* note2\\x0A\\x0AFULL"))
        << Joined(r.log);
    EXPECT_TRUE(Logged(r.log, "[\"Update Now!\", \"Don't Update\"]"));
}

#endif   // GUISHOT_ENGINE
