// The update check and the bank download: the request texts, the reply and list readers, the
// archive check, and the whole exchanges against a small web service of the test's own on
// 127.0.0.1 (fixtures/update_server.py), never the real one.
#include "UpdateService.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "FakeEngine.h"
#include "IPluginEditor.h"
#include "KServer_Interface.h"
#include "UpdateTestServer.h"
#include "WaitFor.h"
#include "ZipArchive.h"

extern char** environ;

using namespace updatetest;

namespace {

// What the service showed: alerts, pages opened, progress.
struct Shown {
    struct Alert {
        std::string title, text;
        std::vector<std::string> buttons;
    };
    std::vector<Alert> alerts;
    std::vector<int> answers;   // buttons pressed in turn (index); the first button otherwise
    std::vector<std::string> opened;
    std::vector<double> progress;
    int progressOpen = 0, progressClosed = 0;
    bool openFails = false;
};
Shown* g_shown = nullptr;

int RecordAlert(const char* title, const char* text, const char** buttons, int)
{
    Shown::Alert a{title ? title : "", text ? text : "", {}};
    for (int i = 0; buttons && buttons[i]; ++i) a.buttons.push_back(buttons[i]);
    g_shown->alerts.push_back(a);
    int answer = 0;
    if (!g_shown->answers.empty()) {
        answer = g_shown->answers.front();
        g_shown->answers.erase(g_shown->answers.begin());
    }
    return 1000 + answer;
}
bool RecordOpen(const char* url)
{
    g_shown->opened.push_back(url);
    return !g_shown->openFails;
}
void* RecordProgressOpen(const char*)
{
    ++g_shown->progressOpen;
    return g_shown;
}
void RecordProgressSet(void*, double f) { g_shown->progress.push_back(f); }
void RecordProgressClose(void*) { ++g_shown->progressClosed; }

// The shell's side: its engine's current bank, and the rescans it is asked for.
class RecordingServer : public KServer_Interface {
public:
    RecordingServer() : engine(this) {}
    KSynth_Interface* GetSynth() override { return &engine; }
    void EditorClosed() override {}
    int32_t GetUpdateRequest() override { return 0; }
    char* GetBankName(int32_t index) override { return index == engine.GetBank() ? current : nullptr; }
    void UpdateDisplay() override {}
    void ForceProgramChange(int32_t, int32_t) override {}
    void BeginEdit(int32_t) override {}
    void EndEdit(int32_t) override {}
    void PerformEdit(int32_t, float) override {}
    bool ResizeVSTWindow(int32_t, int32_t) override { return false; }
    void LoadPatchDir(const char* name) override { rescans.push_back(name ? name : "(null)"); }
    void InitiateUpdateCheck(bool) override {}
    void InitiateUpdate(bool) override {}
    void InitiateBankUpdate(const char*) override {}
    void SetBankUpdate(int32_t, const char*) override {}
    FakeEngine engine;
    char current[32] = "Factory";
    std::vector<std::string> rescans;
};

class UpdateExchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_shown = &shown;
        KUpdateServices s;
        s.alert = RecordAlert;
        s.openUrl = RecordOpen;
        s.progressOpen = RecordProgressOpen;
        s.progressSet = RecordProgressSet;
        s.progressClose = RecordProgressClose;
        UpdateSetServices(s);
        server.reset(new LocalServer(home.path, UseHttps()));
        ASSERT_GT(server->port, 0);
        home.SetServer(server->base);
    }
    void TearDown() override
    {
        UpdateServiceAbort(nullptr);
        UpdateSetServices(KUpdateServices());
        g_shown = nullptr;
    }
    virtual bool UseHttps() const { return false; }

    // Runs the idle tick until the download is over; the time it took.
    double Drain(double seconds = 30)
    {
        const auto t0 = std::chrono::steady_clock::now();
        while (UpdateServiceBusy()) {
            UpdateServiceIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (std::chrono::steady_clock::now() - t0 > std::chrono::duration<double>(seconds)) break;
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    int Install(const char* bank)
    {
        char list[4096];
        std::snprintf(list, sizeof list, "%s", bank);
        return AppBankInstall(list, "someone", "secret-id", &shell);
    }
    std::string MakeZip(const std::vector<std::string>& entries)
    {
        const std::string out = home.path + "/made.zip";
        std::vector<std::string> args = {kPython, kServerScript, "--zip", out};
        args.insert(args.end(), entries.begin(), entries.end());
        EXPECT_EQ(RunProgram(args), 0);
        return ReadAll(out);
    }
    void Serve(const std::string& target, const std::string& bytes, const std::string& extra = "")
    {
        static int n = 0;
        const std::string file = home.path + "/served" + std::to_string(++n) + ".bin";
        WriteAll(file, bytes);
        server->Route(target, "\"body_file\": " + JsonText(file) + ", \"type\": \"application/zip\"" + extra);
    }

    DataHome home;
    Shown shown;
    std::unique_ptr<LocalServer> server;
    RecordingServer shell;
};

const char* const kMyBankTarget = "/banks/?bank=My_Bank&name=&id=";

}   // namespace

// ---------------------------------------------------------------------------------------
// Request texts and readers.

TEST(UpdateRequest, QueryValuesAreEncodedEachAlone)
{
    EXPECT_EQ(UpdateCheckPath("", "2.025", false), "/update/check/?id=&sys=linux&v=2.025&m=poll");
    EXPECT_EQ(UpdateCheckPath("", "2.025", true), "/update/check/?id=&sys=linux&v=2.025&m=auto");
    EXPECT_EQ(UpdatePagePath("", ""), "/update/?name=&id=&sys=linux&bits=64");
    EXPECT_EQ(UpdateBankPath("My Bank", "", ""), kMyBankTarget);
    // A value cannot add query keys of its own.
    EXPECT_EQ(UpdateBankPath("a&id=7#x", "", ""), "/banks/?bank=a%26id%3D7%23x&name=&id=");
    EXPECT_EQ(UpdatePercentEncode("A-z_0.~ /?%\xc3\xa9"), "A-z_0.~%20%2F%3F%25%C3%A9");
}

TEST(UpdateRequest, ServerAddressFromSettings)
{
    struct Case {
        const char* text;
        const char* server;
    } cases[] = {
        {"UpdateServer = http://127.0.0.1:8123\n", "http://127.0.0.1:8123"},
        {"Other=1\r\nUpdateServer=\"https://updates.velmora.example/\"\r\n", "https://updates.velmora.example"},
        {"UpdateServer=https://a.example:8443", "https://a.example:8443"},
        {"UpdateServer=http://localhost:99", "http://localhost:99"},
        {"", kUpdateDefaultServer},
        {"UpdateServer=http://velmora.example", kUpdateDefaultServer},   // plain http off loopback
        {"UpdateServer=http://127.0.0.1.evil.example", kUpdateDefaultServer},
        {"UpdateServer=https://a.example/path", kUpdateDefaultServer},
        {"UpdateServer=https://user@a.example", kUpdateDefaultServer},
        {"UpdateServer=ftp://a.example", kUpdateDefaultServer},
        {"UpdateServer=https://a.example:0", kUpdateDefaultServer},
        {"UpdateServer=https://a.example:99999", kUpdateDefaultServer},
        {"# UpdateServer=http://127.0.0.1:1\n", kUpdateDefaultServer},
        // The bracketed IPv6 loopback takes a port and nothing else.
        {"UpdateServer=http://[::1]:8123", "http://[::1]:8123"},
        {"UpdateServer=http://[::1]", "http://[::1]"},
        {"UpdateServer=\"http://[::1]:x = http://[::1]:7\"", kUpdateDefaultServer},
        {"UpdateServer=http://[::1]:80/banks?a@b", kUpdateDefaultServer},
        {"UpdateServer=http://[::1]:99999", kUpdateDefaultServer},
        {"UpdateServer=http://[::1]x", kUpdateDefaultServer},
        {"UpdateServer=https://[::2]:443", kUpdateDefaultServer},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdateServerFromSettings(c.text, std::strlen(c.text)), c.server) << c.text;
}

TEST(UpdateRequest, RedirectsStayOnTheServer)
{
    const std::string s = "https://velmora.example";
    EXPECT_TRUE(UpdateUrlOnServer("https://velmora.example/banks/", s));
    EXPECT_TRUE(UpdateUrlOnServer("https://velmora.example", s));
    EXPECT_FALSE(UpdateUrlOnServer("https://velmora.example.evil/banks/", s));
    EXPECT_FALSE(UpdateUrlOnServer("https://velmora.examplex/", s));
    EXPECT_FALSE(UpdateUrlOnServer("http://velmora.example/banks/", s));
    EXPECT_FALSE(UpdateUrlOnServer("https://evil.example/?https://velmora.example/", s));
    EXPECT_FALSE(UpdateUrlOnServer("http://127.0.0.1:80/", "http://127.0.0.1:8"));
}

TEST(UpdateReply, VersionAndNotes)
{
    struct Case {
        std::string reply;
        bool ok;
        const char* version;
        std::vector<std::string> notes;
    } cases[] = {
        {"2.03\r\nnote1\r\n#c\r\nnote2", true, "2.03", {"note1", "note2"}},
        {"2.03", true, "2.03", {}},
        {"2.03\nnote1\nnote2", true, "2.03", {}},   // no CR: no notes
        {"2.03\r\n\r\nlast\r\n", true, "2.03", {"", "last", ""}},
        {"123456.78\r\nx", true, "123456.78", {"x"}},
        {"1234567.89", false, "", {}},   // longer than 9
        {"<html><body>Not Found</body></html>", false, "", {}},
        {"2.0.1", false, "", {}},
        {"2", false, "", {}},
        {".5", false, "", {}},
        {"2.", false, "", {}},
        {"", false, "", {}},
        {"-2.0", false, "", {}},
    };
    for (const Case& c : cases) {
        KUpdateReply r;
        EXPECT_EQ(UpdateParseReply(c.reply.data(), c.reply.size(), r), c.ok) << c.reply;
        if (!c.ok) continue;
        EXPECT_EQ(r.version, c.version) << c.reply;
        EXPECT_EQ(r.notes, c.notes) << c.reply;
    }
}

TEST(UpdateReply, VersionsCompareInThousandths)
{
    EXPECT_GT(UpdateVersionValue("2.03"), UpdateVersionValue("2.025"));
    EXPECT_EQ(UpdateVersionValue("2.0"), UpdateVersionValue("2.000"));
    EXPECT_EQ(UpdateVersionValue("2.025"), 2025);
    EXPECT_EQ(UpdateVersionValue("99999999.9"), 0);   // beyond an int: never "newer"
}

TEST(UpdateReply, LongRepliesAndNotesAreCut)
{
    std::string reply = "3.1\r\n" + std::string(600, 'a') + "\r\n" + std::string(2000, 'b');
    KUpdateReply r;
    ASSERT_TRUE(UpdateParseReply(reply.data(), reply.size(), r));
    ASSERT_EQ(r.notes.size(), 2u);
    EXPECT_EQ(r.notes[0].size() + r.notes[1].size(), kUpdateReplyMax - 5 - 2);
    const std::string text = UpdateOfferText(r, "2.025");
    EXPECT_LE(text.size(), kUpdateReplyMax - 1);
    EXPECT_NE(text.find("* " + std::string(kUpdateNoteMax - 4, 'a') + "\n"), std::string::npos);
    EXPECT_EQ(text.find(std::string(kUpdateNoteMax - 3, 'a')), std::string::npos);
}

TEST(BankList, NamesAreCheckedAndEmptyOnesDropped)
{
    struct Case {
        std::string body;
        bool ok;
        std::string list;
    } cases[] = {
        {"Bank A,Bank B,,Bank C,", true, "Bank A,Bank B,Bank C,"},
        {"Bank A,Bank B\r\n", true, "Bank A,Bank B,"},
        {"../x,.hidden,a/b,a\\b,Good," + std::string(64, 'n') + "," + std::string(63, 'm'), true,
         "Good," + std::string(63, 'm') + ","},
        {"<html><body>Not Found</body></html>", false, ""},
        {std::string("A\0B,C", 5), false, ""},
        {"", true, ""},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(UpdateParseBankList(c.body.data(), c.body.size(), out), c.ok) << c.body;
        if (c.ok) {
            EXPECT_EQ(out, c.list) << c.body;
        }
    }
    // A long list keeps whole names only, within the list buffer.
    std::string many;
    for (int i = 0; i < 500; ++i) many += "Bank number " + std::to_string(i) + ",";
    std::string out;
    ASSERT_TRUE(UpdateParseBankList(many.data(), many.size(), out));
    EXPECT_LE(out.size(), kUpdateListMax);
    EXPECT_EQ(out.back(), ',');
    EXPECT_EQ(out, many.substr(0, out.size()));
}

TEST(BankList, NameRules)
{
    struct Case {
        std::string name;
        bool ok;
    } cases[] = {
        {"My Bank", true},  {"A&B (2)", true},       {std::string(63, 'x'), true}, {std::string(64, 'x'), false},
        {"", false},        {".hidden", false},      {"..", false},                {"a/b", false},
        {"a\\b", false},    {"tab\there", false},    {"caf\xc3\xa9", false},       {"x.zip", true},
    };
    for (const Case& c : cases) EXPECT_EQ(UpdateBankNameValid(c.name.c_str()), c.ok) << c.name;
}

// ---------------------------------------------------------------------------------------
// Against the local service.

TEST_F(UpdateExchange, NewerVersionIsOfferedWithItsNotes)
{
    server->Text("/update/check/?id=&sys=linux&v=2.025&m=poll", "2.03\r\nnote1\r\n#c\r\nnote2");
    shown.answers = {1};   // "Don't Update"
    AppUpdateCheck("2.025", "someone", "secret-id", 0);
    EXPECT_EQ(server->Requests(), std::vector<std::string>{"/update/check/?id=&sys=linux&v=2.025&m=poll"});
    ASSERT_EQ(shown.alerts.size(), 1u);
    const Shown::Alert& a = shown.alerts[0];
    EXPECT_EQ(a.title, "Aurelith Update");
    EXPECT_EQ(a.buttons, (std::vector<std::string>{"Update Now!", "Don't Update"}));
    EXPECT_EQ(a.text.find("An update to Aurelith is now available !\nAurelith Modular, version 2.03\n"
                          "Currently installed version is 2.02.\n\nUpdate includes:\n* note1\n* note2\n\n"
                          "FULL install and restart is required.\n"),
              0u)
        << a.text;
    EXPECT_EQ(a.text.find("#c"), std::string::npos);
    EXPECT_TRUE(shown.opened.empty());
}

TEST_F(UpdateExchange, UpdateNowOpensThePageWithXdgOpen)
{
    // A stub xdg-open first on the path writes down what it was asked to open.
    const std::string bin = home.path + "/bin", record = home.path + "/opened.txt";
    mkdir(bin.c_str(), 0755);
    WriteAll(bin + "/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + record + "'\n");
    chmod((bin + "/xdg-open").c_str(), 0755);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    KUpdateServices s = UpdateGetServices();
    s.openUrl = UpdateOpenUrlWithXdg;
    UpdateSetServices(s);

    server->Text("/update/check/?id=&sys=linux&v=2.025&m=poll", "2.03\r\nnote1");
    AppUpdateCheck("2.025", "someone", "secret-id", 0);
    setenv("PATH", oldPath.c_str(), 1);
    // The opener is waited for only briefly: its record is waited for here.
    const std::string expected = server->base + "/update/?name=&id=&sys=linux&bits=64";
    testsupport::WaitFor([&] { return ReadAll(record) == expected; }, testsupport::kWaitBound,
                         std::chrono::milliseconds(10));
    EXPECT_EQ(ReadAll(record), expected);
    ASSERT_EQ(shown.alerts.size(), 2u);
    EXPECT_EQ(shown.alerts[1].text,
              "Downloading update!\nPlease close down your host application.\nStart the installer when the download "
              "completes.");
    EXPECT_EQ(shown.alerts[1].buttons, std::vector<std::string>{"OK"});
}

// The page opener waits only briefly for xdg-open, which without a desktop session runs the
// browser in the foreground until it is closed: such an opener counts as started and is
// reaped by a later idle call once it ends, so neither the editor waits nor a zombie stays.
// One that ends at once tells success or failure by its status.
TEST(UpdateOpenPage, TheOpenerIsWaitedForBrieflyAndReapedLater)
{
    struct Case {
        const char* name;
        // The stand-in xdg-open's last line, after it wrote its process id down; null: the
        // opener is /bin/false itself, failing at once without a shell.
        const char* body;
        bool opened, runs;
    } cases[] = {
        {"hands the page over", "exit 0", true, false},
        {"fails", nullptr, false, false},
        {"runs the browser for 15 s", "exec sleep 15", true, true},
    };
    DataHome home;
    const std::string bin = home.path + "/bin", pidFile = home.path + "/pid";
    mkdir(bin.c_str(), 0755);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(pidFile.c_str());
        unlink((bin + "/xdg-open").c_str());
        if (c.body) {
            WriteAll(bin + "/xdg-open",
                     "#!/bin/sh\necho $$ > '" + pidFile + ".tmp'\n/bin/mv '" + pidFile + ".tmp' '" + pidFile + "'\n" +
                         c.body + "\n");
            chmod((bin + "/xdg-open").c_str(), 0755);
        } else {
            ASSERT_EQ(symlink("/bin/false", (bin + "/xdg-open").c_str()), 0);
        }
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(UpdateOpenUrlWithXdg("http://127.0.0.1:1/update/"), c.opened);
        const bool inTime = std::chrono::steady_clock::now() - start < std::chrono::seconds(1);
        EXPECT_TRUE(inTime);
        if (!c.body) continue;
        for (int i = 0; i < 1000 && ReadAll(pidFile).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const pid_t pid = pid_t(std::atoi(ReadAll(pidFile).c_str()));
        ASSERT_GT(pid, 0);
        // The browser is closed (an opener returned in time is still this process's child,
        // unreaped, so the id is still its); the next idle calls reap it: the process is gone.
        if (c.runs && inTime) kill(pid, SIGKILL);
        bool gone = false;
        for (int i = 0; i < 1000 && !gone; ++i) {
            UpdateServiceIdle();
            gone = kill(pid, 0) != 0 && errno == ESRCH;
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(gone) << "the opener " << pid << " was not reaped";
    }
    setenv("PATH", oldPath.c_str(), 1);
}

TEST_F(UpdateExchange, UpToDateAndFailuresByKindOfCheck)
{
    struct Case {
        const char* name;
        std::string version, reply;
        int status;
        bool automatic;
        std::string alert;   // empty: nothing shown
    } cases[] = {
        {"same version written differently", "2.000", "2.0", 200, false,
         "Aurelith is up to date.\nYou already have the latest version (version 2.00).\n"},
        {"older on the server", "2.025", "2.02\r\nx", 200, false, "Aurelith is up to date."},
        {"automatic, up to date", "2.000", "2.0", 200, true, ""},
        {"not found", "2.025", "", 404, false, "Update Failed !\nAurelith was not updated."},
        {"automatic, not found", "2.025", "", 404, true, ""},
        {"an HTML page", "2.025", "<html><body>Maintenance</body></html>", 200, false,
         "Update Failed !\nAurelith was not updated."},
        {"an empty reply", "2.025", "", 200, false, "Update Failed !\nAurelith was not updated."},
        {"a server error", "2.025", "2.5", 500, false, "Update Failed !\nAurelith was not updated."},
    };
    for (const Case& c : cases) {
        shown.alerts.clear();
        server->Text(UpdateCheckPath("", c.version.c_str(), c.automatic), c.reply, c.status);
        AppUpdateCheck(c.version.c_str(), "", "", c.automatic);
        // An automatic check ends on its thread and is shown at an idle call.
        EXPECT_TRUE(testsupport::WaitFor([] {
            UpdateServiceIdle();
            return !UpdateCheckBusy();
        })) << c.name;
        if (c.alert.empty()) {
            EXPECT_TRUE(shown.alerts.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(shown.alerts.size(), 1u) << c.name;
        EXPECT_EQ(shown.alerts[0].title, "Aurelith Update") << c.name;
        EXPECT_EQ(shown.alerts[0].text.find(c.alert), 0u) << c.name << ": " << shown.alerts[0].text;
    }
    EXPECT_TRUE(shown.opened.empty());
    EXPECT_EQ(server->Requests().back(), "/update/check/?id=&sys=linux&v=2.025&m=poll");
    EXPECT_EQ(server->Requests()[2], "/update/check/?id=&sys=linux&v=2.000&m=auto");
}

TEST_F(UpdateExchange, BankListIsFetchedAndChecked)
{
    server->Text("/banks/", "Bank A,Bank B,,Bank C,");
    char list[4096] = "";
    EXPECT_EQ(AppBankInstall(list, "someone", "secret-id", &shell), 1);
    EXPECT_STREQ(list, "Bank A,Bank B,Bank C,");
    EXPECT_TRUE(shown.alerts.empty());

    for (int status : {404, 200}) {
        server->Text("/banks/", "<html>Not here</html>", status);
        std::snprintf(list, sizeof list, "%s", "");
        shown.alerts.clear();
        EXPECT_EQ(AppBankInstall(list, "", "", &shell), -1);
        ASSERT_EQ(shown.alerts.size(), 1u);
        EXPECT_EQ(shown.alerts[0].text, "Bank List Update Failed !");
        EXPECT_STREQ(list, "");
    }
    EXPECT_EQ(server->Requests(), (std::vector<std::string>{"/banks/", "/banks/", "/banks/"}));
}

TEST_F(UpdateExchange, SlowBankDownloadInstallsWhileTheIdleTicks)
{
    const std::string zip = MakeZip({"My Bank/index.txt=Lead\nPad\n", "My Bank/Lead.vmp=@300000",
                               "My Bank/Pad.vmp=pad"});
    Serve(kMyBankTarget, zip, ", \"chunk\": 4096, \"delay\": 0.01");
    WriteAll(home.patches + "/Factory.zip", "old");

    EXPECT_EQ(Install("My Bank"), 2);
    ASSERT_EQ(shown.alerts.size(), 1u);
    EXPECT_EQ(shown.alerts[0].title, "Install \"My Bank\" Bank?");
    EXPECT_EQ(shown.alerts[0].text, "This action will download and install the bank to your local disk.");
    EXPECT_EQ(shown.alerts[0].buttons, (std::vector<std::string>{"OK", "Cancel"}));
    EXPECT_TRUE(UpdateServiceBusy());
    EXPECT_EQ(shown.progressOpen, 1);
    Drain();
    EXPECT_FALSE(UpdateServiceBusy());

    ASSERT_EQ(shown.alerts.size(), 2u);
    EXPECT_EQ(shown.alerts[1].title, "Aurelith");
    EXPECT_EQ(shown.alerts[1].text, "Bank installed successfully!");
    EXPECT_EQ(ReadAll(home.patches + "/My Bank.zip"), zip);
    EXPECT_EQ(Listing(home.patches), (std::set<std::string>{"Factory.zip", "My Bank.zip"}));
    EXPECT_EQ(shell.rescans, std::vector<std::string>{"Factory"});   // the previous bank stays selected
    EXPECT_EQ(shown.progressClosed, 1);
    // The idle ticked many times while the bytes came in, the bar rising to full.
    ASSERT_GT(shown.progress.size(), 10u);
    for (size_t i = 1; i < shown.progress.size(); ++i) EXPECT_GE(shown.progress[i], shown.progress[i - 1]);
    EXPECT_LT(shown.progress[shown.progress.size() / 2], 1.0);
    EXPECT_DOUBLE_EQ(shown.progress.back(), 1.0);
    EXPECT_EQ(server->Requests(), std::vector<std::string>{kMyBankTarget});
}

TEST_F(UpdateExchange, FailedDownloadsLeavePatchesAsTheyWere)
{
    const std::string good = MakeZip({"My Bank/index.txt=Lead\n", "My Bank/Lead.vmp=lead"});
    struct Case {
        const char* name;
        std::string extra;   // JSON members of the answer
        std::string bytes;
        const char* alert;
    } cases[] = {
        {"not found", ", \"status\": 404", good, "Download failed."},
        {"an HTML page", ", \"type\": \"text/html\"", "<html><body>Sorry</body></html>",
         "Bank Install Failed. Not a bank archive!"},
        {"truncated", ", \"length\": " + std::to_string(good.size() + 100), good, "Download failed."},
        {"oversized", ", \"length\": " + std::to_string(kBankArchiveMax + 1), good, "Download failed."},
        {"redirected off the host", ", \"status\": 302, \"location\": \"http://localhost:" + std::to_string(server->port) +
                                        "/banks/good\"",
         good, "Download failed."},
        {"outside the bank's folder", "", MakeZip({"My Bank/index.txt=x", "My Bank/../x=evil"}),
         "Bank Install Failed. Not a bank archive!"},
        {"another bank's folder", "", MakeZip({"Other/index.txt=x"}), "Bank Install Failed. Not a bank archive!"},
        {"an empty archive", "", MakeZip({}), "Bank Install Failed. Not a bank archive!"},
    };
    WriteAll(home.patches + "/Factory.zip", "old");
    Serve("/banks/good", good);
    for (const Case& c : cases) {
        shown.alerts.clear();
        Serve(kMyBankTarget, c.bytes, c.extra);
        EXPECT_EQ(Install("My Bank"), 2) << c.name;
        const double took = Drain();
        EXPECT_LT(took, 10.0) << c.name;
        ASSERT_EQ(shown.alerts.size(), 2u) << c.name;
        EXPECT_EQ(shown.alerts[1].text, c.alert) << c.name;
        EXPECT_EQ(Listing(home.patches), std::set<std::string>{"Factory.zip"}) << c.name;
        EXPECT_TRUE(shell.rescans.empty()) << c.name;
    }
    // The off-host target was never asked for.
    for (const std::string& r : server->Requests()) EXPECT_NE(r, "/banks/good");
}

TEST_F(UpdateExchange, UnwritablePatchesFolderIsReportedAndNothingIsSelected)
{
    Serve(kMyBankTarget, MakeZip({"My Bank/index.txt=Lead\n"}));
    rmdir(home.patches.c_str());
    WriteAll(home.patches, "not a folder");
    Install("My Bank");
    Drain();
    ASSERT_EQ(shown.alerts.size(), 2u);
    EXPECT_EQ(shown.alerts[1].text, "Bank Install Failed. Unable to create file!");
    EXPECT_EQ(ReadAll(home.patches), "not a folder");
    EXPECT_TRUE(shell.rescans.empty());
}

TEST_F(UpdateExchange, RedirectOnTheServerIsFollowedAtMostThreeTimes)
{
    const std::string zip = MakeZip({"My Bank/index.txt=Lead\n"});
    Serve("/banks/final", zip);
    server->Route(kMyBankTarget, "\"status\": 302, \"location\": \"" + server->base + "/banks/final\"");
    Install("My Bank");
    Drain();
    ASSERT_EQ(shown.alerts.size(), 2u);
    EXPECT_EQ(shown.alerts[1].text, "Bank installed successfully!");
    EXPECT_EQ(ReadAll(home.patches + "/My Bank.zip"), zip);

    // A loop of redirects ends after three.
    std::remove((home.patches + "/My Bank.zip").c_str());
    server->Route(kMyBankTarget, "\"status\": 302, \"location\": \"" + server->base + "/banks/loop\"");
    server->Route("/banks/loop", "\"status\": 302, \"location\": \"" + server->base + "/banks/loop\"");
    shown.alerts.clear();
    const size_t before = server->Requests().size();
    Install("My Bank");
    Drain();
    ASSERT_EQ(shown.alerts.size(), 2u);
    EXPECT_EQ(shown.alerts[1].text, "Download failed.");
    EXPECT_EQ(server->Requests().size() - before, 4u);
    EXPECT_TRUE(Listing(home.patches).empty());
}

TEST_F(UpdateExchange, NamesAreEncodedAndCheckedBeforeAnyRequest)
{
    Install("R&B Bank");
    Drain();
    ASSERT_FALSE(server->Requests().empty());
    EXPECT_EQ(server->Requests().back(), "/banks/?bank=R%26B_Bank&name=&id=");

    shown.alerts.clear();
    const size_t before = server->Requests().size();
    for (const char* bad : {"../x", ".hidden", "a/b"}) {
        EXPECT_EQ(Install(bad), 2);
        EXPECT_FALSE(UpdateServiceBusy()) << bad;
    }
    EXPECT_EQ(server->Requests().size(), before);
    ASSERT_EQ(shown.alerts.size(), 3u);
    EXPECT_EQ(shown.alerts[0].text, "Download failed.");
    EXPECT_TRUE(Listing(home.patches).empty());
}

TEST_F(UpdateExchange, CancelledSecondAndAbortedInstallsInstallNothing)
{
    const std::string zip = MakeZip({"My Bank/index.txt=Lead\n", "My Bank/Lead.vmp=@200000"});
    Serve(kMyBankTarget, zip, ", \"chunk\": 2048, \"delay\": 0.02");

    shown.answers = {1};   // Cancel
    EXPECT_EQ(Install("My Bank"), 2);
    EXPECT_FALSE(UpdateServiceBusy());
    EXPECT_TRUE(server->Requests().empty());

    Install("My Bank");
    ASSERT_TRUE(UpdateServiceBusy());
    for (int i = 0; i < 5; ++i) UpdateServiceIdle();
    // A second install while one runs is refused without a question.
    const size_t alerts = shown.alerts.size();
    EXPECT_EQ(Install("Other Bank"), 2);
    EXPECT_EQ(shown.alerts.size(), alerts);
    // Another shell's editor closing leaves it running; its own editor closing ends it.
    RecordingServer other;
    UpdateServiceAbort(&other);
    EXPECT_TRUE(UpdateServiceBusy());
    UpdateServiceAbort(&shell);
    EXPECT_FALSE(UpdateServiceBusy());
    EXPECT_EQ(shown.progressClosed, 1);
    EXPECT_EQ(shown.alerts.size(), alerts);
    EXPECT_TRUE(Listing(home.patches).empty());
    EXPECT_TRUE(shell.rescans.empty());
}

// The editor's question service answering later (a window of the view served by the host's
// run loop): each question is recorded and left open; the test answers it afterwards.
struct Asked {
    void (*answered)(int, void*) = nullptr;
    void* context = nullptr;
};
std::vector<Asked> g_asked;
int AskLater(const char* title, const char* text, const char** buttons, void (*answered)(int, void*), void* context)
{
    RecordAlert(title, text, buttons, 0);
    g_asked.push_back({answered, context});
    return kUpdateAskPending;
}
bool ServedByRunLoop()
{
    return true;
}

// Both questions shown over a view are left open (the call returns at once, nothing done yet);
// the answer given later does what the same answer given at once does, and one whose editor
// closed first does nothing.
TEST_F(UpdateExchange, QuestionsAnsweredLaterGoOnFromTheAnswer)
{
    const std::string zip = MakeZip({"My Bank/index.txt=Lead\n", "My Bank/Lead.vmp=lead"});
    Serve(kMyBankTarget, zip);
    server->Text("/update/check/?id=&sys=linux&v=2.025&m=auto", "2.03\r\nnote1");
    const std::string page = server->base + "/update/?name=&id=&sys=linux&bits=64";
    const char* const kDownloading =
        "Downloading update!\nPlease close down your host application.\nStart the installer when the download "
        "completes.";
    KUpdateServices s = UpdateGetServices();
    s.ask = AskLater;
    UpdateSetServices(s);
    enum Before { kNothing, kEditorClosed };
    struct Case {
        const char* name;
        bool bank;   // else the update offer
        int answer;   // 1000 yes, 1001 no, -1 the view went
        Before before;
        bool acts;   // the page opened / the bank installed
    } cases[] = {
        {"offer, Update Now!", false, 1000, kNothing, true},
        {"offer, Don't Update", false, 1001, kNothing, false},
        {"offer, view closed", false, -1, kNothing, false},
        {"bank, OK", true, 1000, kNothing, true},
        {"bank, Cancel", true, 1001, kNothing, false},
        {"bank, view closed", true, -1, kNothing, false},
        {"bank, OK after its editor closed", true, 1000, kEditorClosed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shown.alerts.clear();
        shown.opened.clear();
        g_asked.clear();
        unlink((home.patches + "/My Bank.zip").c_str());
        const size_t requests = server->Requests().size();
        if (c.bank) {
            EXPECT_EQ(Install("My Bank"), 2);
        } else {
            AppUpdateCheck("2.025", "", "", 1);
            ASSERT_TRUE(testsupport::WaitFor([] {
                UpdateServiceIdle();
                return !UpdateCheckBusy();
            }));
        }
        // Asked, and nothing done until the answer comes.
        ASSERT_EQ(g_asked.size(), 1u);
        ASSERT_EQ(shown.alerts.size(), 1u);
        EXPECT_EQ(shown.alerts[0].buttons,
                  c.bank ? (std::vector<std::string>{"OK", "Cancel"})
                         : (std::vector<std::string>{"Update Now!", "Don't Update"}));
        EXPECT_FALSE(UpdateServiceBusy());
        EXPECT_TRUE(shown.opened.empty());
        const size_t asked = server->Requests().size();
        if (c.bank) {
            EXPECT_EQ(asked, requests);
            // One install at a time: a second is refused while the first is asked about.
            EXPECT_EQ(Install("My Bank"), 2);
            EXPECT_EQ(g_asked.size(), 1u);
        }
        if (c.before == kEditorClosed) UpdateServiceAbort(&shell);
        g_asked[0].answered(c.answer, g_asked[0].context);
        if (c.bank) {
            EXPECT_EQ(UpdateServiceBusy(), c.acts);
            Drain();
            EXPECT_EQ(server->Requests().size(), asked + (c.acts ? 1u : 0u));
            EXPECT_EQ(Listing(home.patches).count("My Bank.zip"), c.acts ? 1u : 0u);
            ASSERT_EQ(shown.alerts.size(), c.acts ? 2u : 1u);
            if (c.acts) EXPECT_EQ(shown.alerts[1].text, "Bank installed successfully!");
        } else {
            EXPECT_EQ(shown.opened, c.acts ? std::vector<std::string>{page} : std::vector<std::string>{});
            ASSERT_EQ(shown.alerts.size(), c.acts ? 2u : 1u);
            if (c.acts) EXPECT_EQ(shown.alerts[1].text, kDownloading);
        }
        // An answer comes once: a second does nothing.
        g_asked[0].answered(1000, g_asked[0].context);
        EXPECT_FALSE(UpdateServiceBusy());
        EXPECT_EQ(shown.opened.size(), !c.bank && c.acts ? 1u : 0u);
    }
}

// A check the user asked for where the run loop serves the editor returns at once and is shown
// at a later idle call, as the automatic one is.
TEST_F(UpdateExchange, UsersCheckServedByTheRunLoopIsShownAtALaterIdle)
{
    server->Route("/update/check/?id=&sys=linux&v=2.025&m=poll",
                  "\"status\": 200, \"body\": \"2.025\", \"chunk\": 1, \"delay\": 0.1");
    KUpdateServices s = UpdateGetServices();
    s.served = ServedByRunLoop;
    UpdateSetServices(s);
    AppUpdateCheck("2.025", "", "", 0);
    EXPECT_TRUE(shown.alerts.empty());
    EXPECT_TRUE(UpdateCheckBusy());
    EXPECT_TRUE(testsupport::WaitFor([&] {
        UpdateServiceIdle();
        return !shown.alerts.empty();
    }));
    ASSERT_EQ(shown.alerts.size(), 1u);
    EXPECT_EQ(shown.alerts[0].text.find("Aurelith is up to date."), 0u) << shown.alerts[0].text;
    EXPECT_FALSE(UpdateCheckBusy());
    UpdateServiceIdle();
    EXPECT_EQ(shown.alerts.size(), 1u);   // shown once
}

class UpdateExchangeHttps : public UpdateExchange {
protected:
    bool UseHttps() const override { return true; }
};

TEST_F(UpdateExchangeHttps, UntrustedCertificateFails)
{
    server->Text("/update/check/?id=&sys=linux&v=2.025&m=poll", "2.03\r\nnote1");
    server->Text("/banks/", "Bank A,");
    AppUpdateCheck("2.025", "", "", 0);
    ASSERT_EQ(shown.alerts.size(), 1u);
    EXPECT_EQ(shown.alerts[0].text, "Update Failed !\nAurelith was not updated.");
    char list[4096] = "";
    EXPECT_EQ(AppBankInstall(list, "", "", &shell), -1);
    EXPECT_STREQ(list, "");
}

// ---------------------------------------------------------------------------------------
// The archive check and the write in steps.

namespace {

// What the archive reader itself says: every entry under "<bank>/", no "..", and each one
// extracts whole with the reader's own extraction.
bool ReaderAccepts(const std::string& bytes, const std::string& bank)
{
    KZipArchive zip;
    if (zip.OpenFromMemory(bytes.data(), bytes.size()) != 0) return false;
    bool ok = zip.GetEntryCount() > 0;
    uint64_t total = 0;
    for (int i = 0; ok && i < zip.GetEntryCount(); ++i) {
        char name[1024];
        zip.GetEntryName(i, name, sizeof name);
        const std::string n = name;
        const int size = zip.GetEntrySize(i);
        total += size < 0 ? 0 : uint64_t(size);
        if (n.compare(0, bank.size() + 1, bank + "/") != 0 || n.find('\\') != std::string::npos ||
            ("/" + n + "/").find("/../") != std::string::npos || size < 0 || total > 256u * 1024u * 1024u) {
            ok = false;
            break;
        }
        std::vector<unsigned char> out(size_t(size) + 1);
        ok = zip.ExtractEntry(i, out.data(), size_t(size)) == 0;
    }
    zip.Close();
    return ok;
}

KBankArchiveCheck::State CheckInSteps(const std::string& bytes, const char* bank, size_t budget, int* steps = nullptr)
{
    KBankArchiveCheck check;
    KBankArchiveCheck::State state = check.Begin(bytes.data(), bytes.size(), bank);
    int n = 0;
    while (state == KBankArchiveCheck::kRunning && n < 1000000) {
        state = check.Step(budget);
        ++n;
    }
    if (steps) *steps = n;
    return state;
}

}   // namespace

TEST_F(UpdateExchange, CheckInStepsAgreesWithTheArchiveReader)
{
    // Text that deflates well and bytes that do not (stored deflate blocks), several windows
    // of each, and a small entry and an empty one.
    std::string text;
    for (int i = 0; i < 10000; ++i) text += "Lead " + std::to_string(i % 97) + "\n";
    const std::string zip = MakeZip({"My Bank/index.txt=" + text, "My Bank/Lead.vmp=@300000", "My Bank/Pad.vmp=pad",
                                     "My Bank/Empty.vmp="});
    ASSERT_TRUE(ReaderAccepts(zip, "My Bank"));
    int steps = 0;
    EXPECT_EQ(CheckInSteps(zip, "My Bank", 16 * 1024, &steps), KBankArchiveCheck::kPassed);
    EXPECT_GT(steps, 5);   // no step did the whole archive (a step unpacks 64 KB at most)
    EXPECT_EQ(CheckInSteps(zip, "My Bank", 1), KBankArchiveCheck::kPassed);
    EXPECT_EQ(CheckInSteps(zip, "Other", 1 << 20), KBankArchiveCheck::kFailed);

    // Damaged copies: a byte changed all over the archive (headers, streams, directory), and
    // the archive cut short. The steps reach the reader's verdict at any budget.
    // Most changes land in the first entry's header and stream and in the directory at the end.
    const size_t second = zip.find("PK\x03\x04", 4);
    ASSERT_NE(second, std::string::npos);
    std::vector<size_t> places;
    for (size_t at = 0; at < zip.size(); at += at < second + 80 || at + 400 > zip.size() ? 7 : 30011) places.push_back(at);
    int rejected = 0;
    for (size_t at : places) {
        for (unsigned char flip : {0x01, 0xff}) {
            std::string bad = zip;
            bad[at] = char(bad[at] ^ flip);
            const bool expected = ReaderAccepts(bad, "My Bank");
            rejected += !expected;
            for (size_t budget : {size_t(1), size_t(100000)})
                EXPECT_EQ(CheckInSteps(bad, "My Bank", budget) == KBankArchiveCheck::kPassed, expected)
                    << "byte " << at << " ^ " << int(flip) << ", budget " << budget;
            EXPECT_EQ(UpdateBankArchiveValid(bad.data(), bad.size(), "My Bank"), expected) << "byte " << at;
        }
    }
    EXPECT_GT(rejected, 50);
    for (size_t keep : {zip.size() - 1, zip.size() / 2, size_t(100)})
        EXPECT_EQ(CheckInSteps(zip.substr(0, keep), "My Bank", 4096), KBankArchiveCheck::kFailed) << keep;
}

TEST_F(UpdateExchange, ClosingTheEditorWhileCheckingOrWritingInstallsNothing)
{
    // An archive several ticks long to check and to write; fast, so one tick takes only its share.
    const std::string zip = MakeZip({"My Bank/index.txt=Lead\n", "My Bank/Lead.vmp=@6000000"});
    Serve(kMyBankTarget, zip, ", \"chunk\": 262144");
    WriteAll(home.patches + "/Factory.zip", "old");
    WriteAll(home.patches + "/My Bank.zip", "the bank as it was");
    int afterReceive = 0;   // ticks after the last byte came
    for (bool installed = false; !installed && afterReceive < 40; ++afterReceive) {
        shown.alerts.clear();
        shown.progressClosed = 0;
        Install("My Bank");
        ASSERT_TRUE(UpdateServiceBusy());
        int ticks = 0;
        while (UpdateServiceBusy() && UpdateServiceProgress() < 1.0 && ticks < 20000) {
            UpdateServiceIdle();
            ++ticks;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int i = 0; i < afterReceive && UpdateServiceBusy(); ++i) UpdateServiceIdle();
        if (!UpdateServiceBusy()) {
            // This many ticks after the last byte finish the install.
            installed = true;
            ASSERT_EQ(shown.alerts.size(), 2u);
            EXPECT_EQ(shown.alerts[1].text, "Bank installed successfully!");
            EXPECT_EQ(ReadAll(home.patches + "/My Bank.zip"), zip);
            break;
        }
        UpdateServiceAbort(&shell);
        EXPECT_FALSE(UpdateServiceBusy());
        EXPECT_EQ(shown.alerts.size(), 1u) << afterReceive;   // the question only
        EXPECT_EQ(shown.progressClosed, 1);
        // Neither the bank's archive nor a temporary file: "Patches/" as it was.
        EXPECT_EQ(Listing(home.patches), (std::set<std::string>{"Factory.zip", "My Bank.zip"})) << afterReceive;
        EXPECT_EQ(ReadAll(home.patches + "/My Bank.zip"), "the bank as it was") << afterReceive;
        EXPECT_TRUE(shell.rescans.empty());
    }
    // Several ticks checked and wrote (the closes above fell into both), then it installed.
    EXPECT_GT(afterReceive, 4);
    EXPECT_LT(afterReceive, 40);
    EXPECT_EQ(shell.rescans, std::vector<std::string>{"Factory"});
}

TEST(BankArchiveWriter, WritesInStepsThenRenames)
{
    DataHome home;
    std::string bytes(5u * 1024u * 1024u + 17u, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 2654435761u >> 24);
    WriteAll(home.patches + "/B.zip", "old");
    KBankArchiveWriter writer;
    int result = writer.Begin(home.patches, "B", bytes.data(), bytes.size());
    int steps = 0;
    while (result < 0 && steps < 100) {
        // Until the rename the old archive stays, beside one temporary file.
        EXPECT_EQ(ReadAll(home.patches + "/B.zip"), "old");
        EXPECT_EQ(Listing(home.patches).size(), 2u);
        result = writer.Step(1u << 20);
        ++steps;
    }
    EXPECT_EQ(result, 0);
    EXPECT_GE(steps, 7);   // six shares of 1 MB, then sync and rename
    EXPECT_EQ(ReadAll(home.patches + "/B.zip"), bytes);
    EXPECT_EQ(Listing(home.patches), std::set<std::string>{"B.zip"});

    // Dropped half way: the temporary file goes, the archive stays.
    {
        KBankArchiveWriter dropped;
        EXPECT_EQ(dropped.Begin(home.patches, "B", "new", 3), -1);
        EXPECT_EQ(Listing(home.patches).size(), 2u);
    }
    EXPECT_EQ(Listing(home.patches), std::set<std::string>{"B.zip"});
    EXPECT_EQ(ReadAll(home.patches + "/B.zip"), bytes);
}

// ---------------------------------------------------------------------------------------
// Slow and stalled services: one deadline for a check, a floor under a download.

namespace {

// A wait of the editor's (KUpdateServices::wait): counts the rounds it kept the editor going.
int g_waitRounds = 0;
void CountingWait(bool (*done)(void*), void* context)
{
    while (!done(context)) {
        ++g_waitRounds;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

double SecondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}   // namespace

TEST_F(UpdateExchange, CheckThroughDrippingRedirectsEndsAtOneDeadline)
{
    // Every hop answers one byte a second (a 4-byte body each), through three redirects: 16 s
    // in all, each hop well within any limit of its own.
    const std::string drip = ", \"body\": \"" + std::string(4, '.') + "\", \"chunk\": 1, \"delay\": 1.0";
    server->Route("/update/check/*", "\"status\": 302, \"location\": \"" + server->base + "/hop1\"" + drip);
    server->Route("/hop1", "\"status\": 302, \"location\": \"" + server->base + "/hop2\"" + drip);
    server->Route("/hop2", "\"status\": 302, \"location\": \"" + server->base + "/hop3\"" + drip);
    server->Route("/hop3", "\"status\": 200" + drip);
    KUpdateServices s = UpdateGetServices();
    s.wait = CountingWait;
    UpdateSetServices(s);
    g_waitRounds = 0;

    // The user's check waits, the editor going on meanwhile, and fails at the deadline.
    auto t0 = std::chrono::steady_clock::now();
    AppUpdateCheck("2.025", "", "", 0);
    const double took = SecondsSince(t0);
    EXPECT_GE(took, kUpdateFetchDeadlineMs / 1000.0 - 0.5);
    EXPECT_LT(took, kUpdateFetchDeadlineMs / 1000.0 + 1.5);
    EXPECT_GT(g_waitRounds, 100);   // the caller was not held for the whole wait
    ASSERT_EQ(shown.alerts.size(), 1u);
    EXPECT_EQ(shown.alerts[0].text, "Update Failed !\nAurelith was not updated.");
    EXPECT_FALSE(UpdateCheckBusy());

    // The automatic check returns at once; the editor closing stops it without waiting it out.
    shown.alerts.clear();
    t0 = std::chrono::steady_clock::now();
    AppUpdateCheck("2.025", "", "", 1);
    EXPECT_LT(SecondsSince(t0), 0.5);
    EXPECT_TRUE(UpdateCheckBusy());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    UpdateServiceIdle();
    EXPECT_TRUE(UpdateCheckBusy());
    t0 = std::chrono::steady_clock::now();
    UpdateServiceAbort(&shell);
    EXPECT_LT(SecondsSince(t0), 1.5);
    EXPECT_FALSE(UpdateCheckBusy());
    EXPECT_TRUE(shown.alerts.empty());
}

TEST_F(UpdateExchange, AutomaticCheckIsShownAtALaterIdle)
{
    server->Text("/update/check/?id=&sys=linux&v=2.025&m=auto", "2.03\r\nnote1", 200);
    shown.answers = {1};   // "Don't Update"
    AppUpdateCheck("2.025", "", "", 1);
    EXPECT_TRUE(shown.alerts.empty());
    testsupport::WaitFor([&] {
        UpdateServiceIdle();
        return !shown.alerts.empty();
    });
    ASSERT_EQ(shown.alerts.size(), 1u);
    EXPECT_EQ(shown.alerts[0].buttons, (std::vector<std::string>{"Update Now!", "Don't Update"}));
    EXPECT_EQ(shown.alerts[0].text.find("An update to Aurelith is now available !\nAurelith Modular, version 2.03\n"),
              0u);
    EXPECT_FALSE(UpdateCheckBusy());
    UpdateServiceIdle();
    EXPECT_EQ(shown.alerts.size(), 1u);   // shown once
}

TEST(BankDownloadFloor, RealThresholdsEndAStallWithinTheWindowAndNothingElse)
{
    // The defaults: under 1 KB/s averaged over 30 s.
    EXPECT_EQ(KTransferFloor().Window(), 30.0);
    EXPECT_EQ(kBankStallWindowSeconds, 30.0);
    EXPECT_EQ(kBankStallFloorBytesPerSecond, 1024.0);
    struct Case {
        const char* name;
        double (*bytesAt)(double t);   // bytes received by time t
        double firstBelowFrom, firstBelowTo;   // -1: never below within 300 s
    } cases[] = {
        {"one byte every 0.9 s", [](double t) { return std::floor(t / 0.9); }, 30, 31},
        {"nothing at all", [](double) { return 0.0; }, 30, 31},
        {"2 KB/s", [](double t) { return 2048 * t; }, -1, -1},
        {"1.1 KB/s", [](double t) { return 1126 * t; }, -1, -1},
        {"2 KB/s, then nothing from 60 s", [](double t) { return 2048 * std::min(t, 60.0); }, 74.5, 76.5},
        {"40 KB at once, then nothing", [](double t) { return t > 0.05 ? 40000.0 : 0.0; }, 30, 31.5},
        {"bursts of 64 KB a minute", [](double t) { return 65536 * std::floor(t / 60 + 1); }, 30, 31.5},
    };
    for (const Case& c : cases) {
        KTransferFloor floor;
        floor.Start(1000);
        double first = -1;
        for (double t = 0; t <= 300 && first < 0; t += 1.0 / 15)
            if (floor.TooSlow(1000 + t, uint64_t(c.bytesAt(t)))) first = t;
        if (c.firstBelowFrom < 0) {
            EXPECT_LT(first, 0) << c.name << " ended at " << first;
        } else {
            EXPECT_GE(first, c.firstBelowFrom - 0.01) << c.name;
            EXPECT_LE(first, c.firstBelowTo) << c.name;
        }
    }
}

TEST_F(UpdateExchange, StalledDownloadEndsAndLeavesNothing)
{
    // A short window stands in for the 30 s (the logic at 30 s is tested above).
    UpdateSetStallWindowForTests(2.0);
    const std::string zip = MakeZip({"My Bank/index.txt=Lead\n", "My Bank/Lead.vmp=@2000"});
    Serve(kMyBankTarget, zip, ", \"chunk\": 1, \"delay\": 0.9");
    EXPECT_EQ(Install("My Bank"), 2);
    ASSERT_TRUE(UpdateServiceBusy());
    const double took = Drain(30);
    UpdateSetStallWindowForTests(0);
    EXPECT_FALSE(UpdateServiceBusy());
    EXPECT_LT(took, 6.0);
    ASSERT_EQ(shown.alerts.size(), 2u);
    EXPECT_EQ(shown.alerts[1].text, "Download failed.");
    EXPECT_EQ(shown.progressClosed, 1);
    EXPECT_TRUE(Listing(home.patches).empty());
    // The slot is free again.
    Serve(kMyBankTarget, zip);
    Install("My Bank");
    Drain();
    EXPECT_EQ(shown.alerts.back().text, "Bank installed successfully!");
}

TEST_F(UpdateExchange, LeftoverDownloadsAndSavesGoAtTheNextStartAndNothingElseDoes)
{
    // What a killed install left, and what must stay: other names, a link of that name (and
    // what it points at), a folder, and the file of an install that is running now.
    const std::string outside = home.path + "/outside.zip";
    WriteAll(outside, "keep me");
    auto make = [&](const std::string& name, const std::string& bytes = "part of a bank") {
        WriteAll(home.patches + "/" + name, bytes);
    };
    auto stale = [&] {
        make(".download-AbC123", std::string(100000, 'z'));
        make(".download-000000");
    };
    stale();
    make(".download-toolong1");
    make("download-abc123");
    make("Factory.zip");
    make(".download-Run123");
    ASSERT_EQ(symlink(outside.c_str(), (home.patches + "/.download-Lnk123").c_str()), 0);
    ASSERT_EQ(mkdir((home.patches + "/.download-Dir123").c_str(), 0755), 0);
    const int running = open((home.patches + "/.download-Run123").c_str(), O_RDWR);
    ASSERT_GE(running, 0);
    ASSERT_EQ(flock(running, LOCK_EX | LOCK_NB), 0);
    // What killed saves left in the bank folders (files of the engine's atomic writer), and what
    // a save that runs now (in this process) writes.
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    const std::string killedSave = ".001_Lead.vmo.tmp" + std::to_string(ended) + "_0";
    const std::string runningSave = ".002_Pad.vmo.tmp" + std::to_string(getpid()) + "_0";
    const std::string bank = home.patches + "/Factory";
    ASSERT_EQ(mkdir(bank.c_str(), 0755), 0);
    auto saves = [&] {
        WriteAll(bank + "/" + killedSave, "part of a patch");
        make(".index.txt.tmp" + std::to_string(ended) + "_1");
    };
    saves();
    WriteAll(bank + "/001_Lead.vmo", "a patch");
    WriteAll(bank + "/" + runningSave, "part of a patch");
    const std::set<std::string> keptInBank = {"001_Lead.vmo", runningSave};
    const std::set<std::string> kept = {".download-toolong1", "download-abc123",  "Factory.zip",     "Factory",
                                        ".download-Run123",   ".download-Lnk123", ".download-Dir123"};

    // An editor opening is the next start.
    IPluginEditor* editor = KCreatePluginEditor(&shell);
    ASSERT_NE(editor, nullptr);
    editor->Open(100, 100, nullptr);
    EXPECT_EQ(Listing(home.patches), kept);
    EXPECT_EQ(Listing(bank), keptInBank);
    EXPECT_EQ(ReadAll(outside), "keep me");
    editor->Close();
    delete editor;

    // So is the next download.
    stale();
    saves();
    Serve(kMyBankTarget, MakeZip({"My Bank/index.txt=Lead\n"}));
    Install("My Bank");
    Drain();
    EXPECT_EQ(shown.alerts.back().text, "Bank installed successfully!");
    std::set<std::string> after = kept;
    after.insert("My Bank.zip");
    EXPECT_EQ(Listing(home.patches), after);
    EXPECT_EQ(Listing(bank), keptInBank);
    close(running);
}
