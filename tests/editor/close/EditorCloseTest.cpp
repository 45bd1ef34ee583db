// Closing the editor while the host's audio thread renders. The render asks the engine about
// its patch window on every process call (LockGUI, IsBusy); closing the editor must take the
// window away from the render before it is torn down, and must not free it while a process
// call that saw it still runs. The stress case is meant for ThreadSanitizer and UBSan too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "AudioThread.h"
#include "BuiltEngine.h"
#include "KSynth.h"
#include "WaitFor.h"
#include "gui/KGUI.h"

namespace {

// The built bank "Velmora Bass" and the skin "Ivory".
bool HaveBuiltData()
{
    return testsupport::HaveBuiltData({"Skins/Ivory.zip", "Patches/Velmora Bass"});
}

// An engine on the built bank "Velmora Bass", program 0, with the skin "Ivory".
struct Engine : testsupport::BuiltEngine {
    Engine() : BuiltEngine("Velmora Bass", 0) {}
};

// One host process call as the shells make it, with a note now and then.
testsupport::ShellCall Process(KSynth* synth, int block)
{
    return testsupport::ShellProcess(synth, block, {45, 64, 32});
}

}   // namespace

// A process call that runs while the editor closes has read the window: the closer takes the
// window away from the render at once (a call that starts now sees none) and frees it only
// after that call has ended.
TEST(EditorClose, TheWindowLeavesTheRenderFirstAndIsFreedAfterTheBlockThatSawIt)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "the built bank and skin are missing";
    Engine e;
    e.OpenEditor();
    ASSERT_NE(e.synth->PatchWindow(), nullptr);

    // The audio thread is inside a process call that has seen the window.
    e.synth->SetProcessing(true);
    ASSERT_TRUE(e.synth->LockGUI(true));
    ASSERT_FALSE(e.synth->IsBusy());

    std::atomic<bool> closed{false};
    std::thread closer([&] {
        e.CloseEditor();
        closed.store(true);
    });
    EXPECT_TRUE(testsupport::WaitFor([&] { return e.synth->PatchWindow() == nullptr; }))
        << "the render still sees the window while the editor closes";
    // A call that starts now finds no window; the closer is still waiting for ours.
    testsupport::GraceForAFault();
    EXPECT_FALSE(closed.load()) << "the window was freed under a process call that had seen it";
    EXPECT_TRUE(e.synth->IsBusy());   // the closer holds the engine: this call outputs silence

    e.synth->LockGUI(false);
    e.synth->SetProcessing(false);
    closer.join();
    EXPECT_TRUE(closed.load());
    EXPECT_EQ(e.synth->GetGUI(), nullptr);
    EXPECT_FALSE(e.synth->IsBusy());
}

// Hundreds of open/close rounds while a thread renders without pause: no process call may
// reach a window that is being freed, and both sides keep going.
TEST(EditorClose, OpenAndCloseHundredsOfTimesWhileAThreadRenders)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "the built bank and skin are missing";
    Engine e;
    std::atomic<int> sawWindow{0};
    testsupport::AudioThread audio([&](int block) {
        const testsupport::ShellCall c = Process(e.synth, block);
        if (c.sawWindow) sawWindow.fetch_add(1);
        return c.rendered;
    });
    const int kRounds = 200;
    for (int i = 0; i < kRounds; i++) {
        e.OpenEditor();
        ASSERT_NE(e.synth->PatchWindow(), nullptr) << "round " << i;
        if (i % 3 == 0) e.synth->EditorIdle();
        if (i % 5 == 0) std::this_thread::yield();
        e.CloseEditor();
        ASSERT_EQ(e.synth->PatchWindow(), nullptr) << "round " << i;
    }
    // The render runs on after the last close.
    EXPECT_TRUE(audio.GoesOn(2)) << "the render stopped";
    audio.Stop();

    EXPECT_GT(audio.Rendered(), 0);
    EXPECT_GT(sawWindow.load(), 0) << "no process call ran while the editor was open";
    EXPECT_FALSE(e.synth->IsBusy());
    EXPECT_EQ(e.synth->BusyCount(), 0);
}
