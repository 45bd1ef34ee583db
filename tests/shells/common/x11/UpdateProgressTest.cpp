// The progress window of a bank download in the real editor: the editor's idle drives a slow
// download from the test's local service while the 400 x 100 window shows the bar; closing the
// editor ends the download with nothing installed. The window's picture goes to a PNG.
#include <lodepng.h>

#include <atomic>

#include "UpdateService.h"
#include "UpdateTestServer.h"
#include "X11Fixture.h"

using namespace x11test;

namespace {

std::vector<std::string> g_alerts;

int AnswerOk(const char*, const char* text, const char**, int)
{
    g_alerts.push_back(text ? text : "");
    return 1000;
}

// The page "Update Now!" opens: recorded, and not opened (so no message follows).
std::vector<std::string> g_opened;
bool RecordOpen(const char* url)
{
    g_opened.push_back(url ? url : "");
    return false;
}

}   // namespace

TEST_F(X11Editor, BankDownloadShowsItsProgressWindowAndEndsWithTheEditor)
{
    const std::string data = s_home->file("Velmora/Aurelith");
    updatetest::LocalServer server(s_home->path());
    ASSERT_GT(server.port, 0);
    updatetest::WriteAll(data + "/Aurelith.ini", "UpdateServer=" + server.base + "\n");
    const std::string zip = s_home->file("slow.zip");
    ASSERT_EQ(updatetest::RunProgram({updatetest::kPython, updatetest::kServerScript, "--zip", zip,
                                      "Slow Bank/index.txt=A\n", "Slow Bank/A.vmp=@400000"}),
              0);
    server.Route("/banks/?bank=Slow_Bank&name=&id=",
                 "\"body_file\": " + updatetest::JsonText(zip) + ", \"chunk\": 4096, \"delay\": 0.02");
    const std::set<std::string> before = updatetest::Listing(data + "/Patches");

    // The view installed the X11 services; the confirmation is answered here, in the call.
    KUpdateServices services = UpdateGetServices();
    ASSERT_EQ(services.progressOpen, &X11ProgressOpen);
    const KUpdateServices installed = services;
    services.alert = AnswerOk;
    services.ask = nullptr;
    UpdateSetServices(services);
    g_alerts.clear();

    view.Editor()->SetInstallBankName("Slow Bank");
    plugin.InitiateBankUpdate("Slow Bank");
    Remote remote(Display());
    ASSERT_TRUE(remote.d);
    host.run(0.6);
    ASSERT_TRUE(UpdateServiceBusy());
    const ::Window w = x11test::FindTopWindow(remote.d, "Aurelith");
    ASSERT_NE(w, 0u);
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(remote.d, w, &a));
    EXPECT_EQ(a.width, 400);
    EXPECT_EQ(a.height, 100);
    EXPECT_EQ(a.map_state, IsViewable);
    const double fraction = UpdateServiceProgress();
    EXPECT_GT(fraction, 0.0);
    EXPECT_LT(fraction, 1.0);

    XImage* img = XGetImage(remote.d, w, 0, 0, 400, 100, AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    std::vector<unsigned char> rgba(400 * 100 * 4);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 400; ++x) {
            const unsigned long p = XGetPixel(img, x, y);
            unsigned char* o = &rgba[size_t(y * 400 + x) * 4];
            o[0] = (p >> 16) & 255, o[1] = (p >> 8) & 255, o[2] = p & 255, o[3] = 255;
        }
    XDestroyImage(img);
    const std::string png = std::string(MERVANE_BINARY_DIR) + "/tests/shells/common/x11/bank-progress.png";
    EXPECT_EQ(lodepng::encode(png, rgba, 400, 100), 0u);
    auto at = [&](int x, int y) {
        const unsigned char* p = &rgba[size_t(y * 400 + x) * 4];
        return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    };
    // The bar is filled (blue) from its left end and empty (white) at its right end.
    EXPECT_EQ(at(23, 62), 0x3C6EB4u);
    EXPECT_EQ(at(376, 62), 0xFFFFFFu);
    int ink = 0;
    for (int y = 20; y < 40; ++y)
        for (int x = 20; x < 200; ++x) ink += at(x, y) == 0x202020u;
    EXPECT_GT(ink, 60) << "no text above the bar";

    // Closing the editor ends the download: nothing installed, no alert after the question.
    Detach();
    EXPECT_FALSE(UpdateServiceBusy());
    XSync(remote.d, False);
    EXPECT_EQ(x11test::FindTopWindow(remote.d, "Aurelith"), 0u);
    EXPECT_EQ(g_alerts.size(), 1u);
    EXPECT_EQ(updatetest::Listing(data + "/Patches"), before);
    Attach();
    UpdateSetServices(installed);
    updatetest::WriteAll(data + "/Aurelith.ini", "UpdateServer=http://127.0.0.1:9\n");
}

// The update offer and the bank install's question, asked from the editor's idle, are windows of
// the view: the host's loop turns while they are open, and the page opens or the download starts
// from the answer. Cancelled, or with the view closed meanwhile, nothing happens.
TEST_F(X11Editor, UpdateQuestionsLeaveTheHostsLoopTurning)
{
    const std::string data = s_home->file("Velmora/Aurelith");
    updatetest::LocalServer server(s_home->path());
    ASSERT_GT(server.port, 0);
    updatetest::WriteAll(data + "/Aurelith.ini", "UpdateServer=" + server.base + "\n");
    const std::string zip = s_home->file("asked.zip");
    ASSERT_EQ(updatetest::RunProgram({updatetest::kPython, updatetest::kServerScript, "--zip", zip,
                                      "Asked Bank/index.txt=A\n", "Asked Bank/A.vmp=@400000"}),
              0);
    const char* const target = "/banks/?bank=Asked_Bank&name=&id=";
    server.Route(target, "\"body_file\": " + updatetest::JsonText(zip) + ", \"chunk\": 4096, \"delay\": 0.02");
    const std::set<std::string> before = updatetest::Listing(data + "/Patches");
    server.Text("/update/check/*", "99.0\r\nnote");
    const std::string page = server.base + "/update/?name=&id=&sys=linux&bits=64";
    const KUpdateServices installed = UpdateGetServices();
    KUpdateServices services = installed;
    services.openUrl = RecordOpen;
    UpdateSetServices(services);
    std::atomic<int> ticks{0};
    host.addTimer(
        10, [&] { ++ticks; }, &ticks);
    enum Answer { kOk, kCancel, kViewClosed };
    const char* const kAnswerNames[] = {"OK", "Cancel", "view closed"};
    const struct {
        bool offer;   // else the bank install
        Answer answer;
    } cases[] = {{true, kOk},  {true, kCancel},  {true, kViewClosed},
                 {false, kOk}, {false, kCancel}, {false, kViewClosed}};
    for (const auto& c : cases) {
        const bool offer = c.offer;
        const Answer answer = c.answer;
        SCOPED_TRACE(std::string(offer ? "offer, " : "bank, ") + kAnswerNames[answer]);
        const char* const title = offer ? "Aurelith Update" : "Install \"Asked Bank\" Bank?";
        const size_t requests = server.Requests().size();
        g_opened.clear();
        std::atomic<int> ticksWhileOpen{-1};
        std::atomic<bool> done{false};
        if (offer) {
            plugin.InitiateUpdateCheck(true);
        } else {
            view.Editor()->SetInstallBankName("Asked Bank");
            plugin.InitiateBankUpdate("Asked Bank");
        }
        {
            RemoteThread remote(Display(), [&](Remote& r) {
                EXPECT_TRUE(r.WaitFor([&] { return r.Focused(title); })) << "no question";
                const int t0 = ticks.load();
                SleepMs(300);   // left open (a loop of its own would hold the host this long)
                ticksWhileOpen = ticks.load() - t0;
                if (answer == kOk) r.Key("Return");
                if (answer == kCancel) r.Key("Escape");
                done = true;
            });
            const auto end = std::chrono::steady_clock::now() + testsupport::kWaitBound;
            while (!done && std::chrono::steady_clock::now() < end) host.run(0.02);
            if (answer == kViewClosed) {
                Detach();
            } else {
                while (view.FormOpen() && std::chrono::steady_clock::now() < end) host.run(0.02);
            }
        }
        // The 10 ms timer went on ticking while the question was open.
        EXPECT_GE(ticksWhileOpen.load(), 10);
        if (offer) {
            EXPECT_EQ(g_opened, answer == kOk ? std::vector<std::string>{page} : std::vector<std::string>{});
            EXPECT_FALSE(UpdateCheckBusy());
        } else if (answer == kOk) {
            EXPECT_TRUE(UpdateServiceBusy());
            EXPECT_TRUE(testsupport::WaitFor([&] {
                host.run(0.02);
                return server.Requests().size() > requests;
            }));
            UpdateServiceAbort(&plugin);
        } else {
            host.run(0.1);
        }
        if (!offer) EXPECT_EQ(server.Requests().size(), requests + (answer == kOk ? 1u : 0u));
        EXPECT_FALSE(UpdateServiceBusy());
        Remote r(Display());
        EXPECT_FALSE(r.HasWindow(title));
        EXPECT_EQ(updatetest::Listing(data + "/Patches"), before);
        if (answer == kViewClosed) {
            Attach();
            UpdateSetServices(services);
        }
    }
    host.remove(&ticks);
    UpdateSetServices(installed);
    updatetest::WriteAll(data + "/Aurelith.ini", "UpdateServer=http://127.0.0.1:9\n");
}
