// The file dialogs of the X11 shell when the desktop has no chooser (no portal on the bus, no
// zenity or kdialog on PATH): they answer that the engine's own panel is wanted, leaving the
// path as it was, and each later call with a null path is one turn of that panel's loop, which
// keeps the view's events flowing into the editor while the view is there. (The panel itself is
// the engine's: tests/gui/windows/FilePanelTest.cpp.)
#include "PrivateBus.h"
#include "X11Fixture.h"

namespace x11test {

namespace {

using testsupport::ScopedEnv;

}   // namespace

TEST_F(X11Editor, WithoutADesktopChooserTheDialogsHandOverToTheEngine)
{
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    ScopedEnv path("PATH", "/nonexistent");
    testsupport::TempDir dir;
    char file[kAppPathSize];
    std::snprintf(file, sizeof file, "%s/", dir.path().c_str());
    const std::string before = file;
    char types[] = "wav\0";
    EXPECT_EQ(AppOpenFileDialog(file, types, "wav", "Load Sample"), kAppFileDialogOwnPanel);
    EXPECT_EQ(std::string(file), before);
    char name[] = "Sine.wav";
    EXPECT_EQ(AppSaveFileDialog(file, name, "wav", "Save Sample"), kAppFileDialogOwnPanel);
    EXPECT_EQ(std::string(file), before);

    // Turns of the panel's loop while the view is there: the panel goes on.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(AppOpenFileDialog(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(AppSaveFileDialog(nullptr, nullptr, nullptr, nullptr), 0);
    // Once the view is gone the panel is told to end.
    Detach();
    EXPECT_EQ(AppOpenFileDialog(nullptr, nullptr, nullptr, nullptr), kAppFileDialogOwnPanel);
    Attach();
}

}   // namespace x11test
