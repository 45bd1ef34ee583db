// The file panel of our own, used when the desktop has no chooser (no portal on the bus, no
// zenity or kdialog on PATH): the folder's list (folders first, then the files of the type),
// opening a folder and choosing a file with the keys, and the question before a save replaces
// a file. The panel's picture goes to a PNG.
#include <lodepng.h>

#include "PrivateBus.h"
#include "X11Fixture.h"

#include <sys/stat.h>

namespace x11test {

namespace {

using testsupport::ScopedEnv;

// The window's picture as RGB words (and a PNG at `png`).
std::vector<uint32_t> Picture(::Display* d, ::Window w, int* width, int* height, const std::string& png)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a)) return {};
    XImage* img = XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!img) return {};
    std::vector<uint32_t> px(size_t(a.width * a.height));
    std::vector<unsigned char> rgba(px.size() * 4);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const unsigned long p = XGetPixel(img, x, y);
            px[size_t(y * a.width + x)] = uint32_t(p & 0xFFFFFF);
            unsigned char* o = &rgba[size_t(y * a.width + x) * 4];
            o[0] = (p >> 16) & 255, o[1] = (p >> 8) & 255, o[2] = p & 255, o[3] = 255;
        }
    XDestroyImage(img);
    lodepng::encode(png, rgba, unsigned(a.width), unsigned(a.height));
    *width = a.width;
    *height = a.height;
    return px;
}

// Lines of text in the list box (below the path line, above the buttons): runs of pixel rows
// that hold the ink colour, counted.
int RowsWithText(const std::vector<uint32_t>& px, int w, int h)
{
    auto ink = [&](int y) {
        for (int x = 16; x < w - 20; ++x)
            if (px[size_t(y * w + x)] == 0x202020) return true;
        return false;
    };
    int y0 = 0;
    // The list box: the first grey frame line from the top at the left margin.
    int frames = 0;
    for (int y = 1; y < h && frames < 1; ++y)
        if (px[size_t(y * w + 14)] != px[size_t((y - 1) * w + 14)] && px[size_t(y * w + 14)] == 0x606060) {
            ++frames;
            y0 = y + 1;
        }
    int rows = 0;
    bool was = false;
    for (int y = y0; y < h - 60; ++y) {
        const bool now = ink(y);
        if (now && !was) ++rows;
        was = now;
    }
    return rows;
}

}   // namespace

TEST(X11FilePanel, TheListHoldsFoldersFirstThenFilesOfTheTypes)
{
    testsupport::TempDir dir;
    mkdir(dir.file("Snares").c_str(), 0755);
    mkdir(dir.file("kicks").c_str(), 0755);
    mkdir(dir.file(".hidden").c_str(), 0755);
    dir.write("b.WAV", "RIFF");
    dir.write("a.wav", "RIFF");
    dir.write("notes.txt", "x");
    dir.write(".secret.wav", "RIFF");
    EXPECT_EQ(X11ListFolder(dir.path(), {"wav"}),
              (std::vector<std::string>{"..", "kicks/", "Snares/", "a.wav", "b.WAV"}));
    EXPECT_EQ(X11ListFolder(dir.path(), {}),
              (std::vector<std::string>{"..", "kicks/", "Snares/", "a.wav", "b.WAV", "notes.txt"}));
    EXPECT_EQ(X11ListFolder("/", {"wav"}).front() == "..", false);
}

TEST_F(X11Editor, TheOwnPanelOpensAFolderAndChoosesAFile)
{
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    ScopedEnv path("PATH", "/nonexistent");
    testsupport::TempDir dir;
    mkdir(dir.file("Kicks").c_str(), 0755);
    mkdir(dir.file("Snares").c_str(), 0755);
    dir.write("Kicks/kick 1.wav", "RIFF");
    dir.write("Kicks/kick 2.WAV", "RIFF");
    dir.write("Kicks/readme.txt", "x");
    dir.write("loop.wav", "RIFF");
    dir.write("notes.txt", "x");
    char file[kAppPathSize];
    std::snprintf(file, sizeof file, "%s/", dir.path().c_str());
    char types[] = "wav\0\0";
    const std::string png = std::string(MERVANE_BINARY_DIR) + "/tests/shells/common/x11/file-panel.png";
    std::atomic<int> rowsTop{-1}, rowsKicks{-1};
    int result;
    {
        RemoteThread remote(Display(), [&](Remote& r) {
            ASSERT_TRUE(r.WaitFor([&] { return r.Focused("Load Sample"); }));
            SleepMs(100);
            int w = 0, h = 0;
            const std::vector<uint32_t> top = Picture(r.d, FindTopWindow(r.d, "Load Sample"), &w, &h, png + ".top.png");
            rowsTop = RowsWithText(top, w, h);
            r.Key("Down");   // ..
            r.Key("Down");   // Kicks/
            r.Key("Return");
            SleepMs(150);
            const std::vector<uint32_t> kicks = Picture(r.d, FindTopWindow(r.d, "Load Sample"), &w, &h, png);
            rowsKicks = RowsWithText(kicks, w, h);
            r.Key("Down");   // ..
            r.Key("Down");   // kick 1.wav
            r.Key("Down");   // kick 2.WAV
            r.Key("Return");
        });
        result = AppOpenFileDialog(file, types, "wav", "Load Sample");
    }
    // "..", "Kicks/", "Snares/", "loop.wav"; then "..", "kick 1.wav", "kick 2.WAV".
    EXPECT_EQ(rowsTop.load(), 4);
    EXPECT_EQ(rowsKicks.load(), 3);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(std::string(file), dir.file("Kicks/kick 2.WAV"));
}

TEST_F(X11Editor, TheOwnSavePanelAsksBeforeReplacingAFile)
{
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    ScopedEnv path("PATH", "/nonexistent");
    testsupport::TempDir dir;
    dir.write("Sine.wav", "RIFF");
    char file[kAppPathSize];
    std::snprintf(file, sizeof file, "%s/", dir.path().c_str());
    char name[] = "Sine.wav";
    std::atomic<bool> asked{false}, stillOpen{false};
    int result;
    {
        RemoteThread remote(Display(), [&](Remote& r) {
            ASSERT_TRUE(r.WaitFor([&] { return r.Focused("Save Sample"); }));
            r.Key("Return");
            asked = r.WaitFor([&] { return r.Focused("Replace"); }, 3000);
            r.Key("Return");   // "Cancel" has the focus
            SleepMs(150);
            stillOpen = r.HasWindow("Save Sample") && !r.HasWindow("Replace");
            r.Key("Return");
            ASSERT_TRUE(r.WaitFor([&] { return r.Focused("Replace"); }));
            r.Key("Tab");   // to "Replace"
            r.Key("Return");
        });
        result = AppSaveFileDialog(file, name, "wav", "Save Sample");
    }
    EXPECT_TRUE(asked.load());
    EXPECT_TRUE(stillOpen.load());
    EXPECT_EQ(result, 1);
    EXPECT_EQ(std::string(file), dir.file("Sine.wav"));
}

}   // namespace x11test
